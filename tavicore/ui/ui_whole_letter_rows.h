#pragma once
// UiWholeLetterRows: the delegate of an item view whose rows are tall enough
// for the whole letters of their texts. A row is as tall as its font's line
// by default, and a font may draw the marks over capitals ("Ü", "Ö", "Å")
// above its line: the row would cut them to a pixel, or off. Rows with an
// icon taller than that are left as they are.
//
// Threads: the user-interface thread, as the view it belongs to.

#include "tavicore/ui/tavicore_ui_api.h"

#include <QStyledItemDelegate>

class TAVICORE_UI_API UiWholeLetterRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
