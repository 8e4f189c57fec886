#include "tavicore/ui/ui_whole_letter_rows.h"

#include <QFontMetrics>

#include <algorithm>

QSize UiWholeLetterRows::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QFontMetrics metrics(item.font);
    // How far the marks over capitals rise above the font's ascent. The text
    // stands centred in its row, so the row grows by as much above and below.
    const int rise = -metrics.tightBoundingRect(QStringLiteral(u"ÄÅÖÜÉ")).top() - metrics.ascent();
    if (rise > 0) size.setHeight(std::max(size.height(), metrics.height() + 2 * rise));
    return size;
}
