/*
 * Wraps a QTreeWidget as a flat list of rows with index-based helpers. Columns come only from
 * InsertColumn, since the constructor starts with none. The image list starts with one program
 * icon and grows by one for each non-null icon given at insert and for each icon passed to
 * SetItemIcon, with no check for repeats. DeleteItems removes one row or every selected row, then
 * uses SelectItem to move the selection.
 */
#include "trennick/panels/w95_list_view.h"

#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>

namespace trennick {

CW95ListView::CW95ListView(QWidget* parent) : QTreeWidget(parent) {
    UiSetControlId(this, kListViewId);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setColumnCount(0);
    header()->setStretchLastSection(false);
    InitImageList();
}

void CW95ListView::Create(QWidget* parent, const QRect& rect) {
    if (parent != nullptr && parentWidget() != parent) setParent(parent);
    setGeometry(rect);
    setVisible(true);
}

void CW95ListView::InitImageList() {
    m_images.clear();
    m_images.push_back(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
}

void CW95ListView::InsertColumn(int column, int width, const std::string& text) {
    const int count = columnCount();
    // An out-of-range column appends. Only the header texts shift right: with "A","B", inserting
    // "X" at 0 copies B to 2 and A to 1, then writes X at 0.
    if (column < 0 || column > count) column = count;
    setColumnCount(count + 1);
    QTreeWidgetItem* head = headerItem();
    for (int c = count; c > column; --c) head->setText(c, head->text(c - 1));
    head->setText(column, QString::fromStdString(text));
    head->setTextAlignment(column, Qt::AlignLeft);
    setColumnWidth(column, width);
}

int CW95ListView::InsertItemWithIcon(int row, const std::string& text, const QIcon& icon) {
    // A row inserted without its icon takes its image when SetItemIcon gives it.
    if (!icon.isNull()) m_images.push_back(icon);
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(text));
    item->setIcon(0, icon);
    // A negative or too-large row appends, so callers must use the returned index rather than the
    // one they passed.
    if (row < 0 || row > topLevelItemCount()) row = topLevelItemCount();
    insertTopLevelItem(row, item);
    return row;
}

void CW95ListView::SetItemText(int row, int column, const std::string& text) {
    if (QTreeWidgetItem* item = topLevelItem(row); item != nullptr && column >= 0 && column < columnCount()) {
        item->setText(column, QString::fromStdString(text));
    }
}

bool CW95ListView::ItemHasIcon(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr && !item->icon(0).isNull();
}

void CW95ListView::SetItemIcon(int row, const QIcon& icon) {
    if (QTreeWidgetItem* item = topLevelItem(row); item != nullptr) {
        m_images.push_back(icon);
        item->setIcon(0, icon);
    }
}

std::string CW95ListView::GetItemText(int row, int column) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr ? item->text(column).toStdString() : std::string();
}

void CW95ListView::DeleteItems(int row) {
    if (row >= 0) {
        delete takeTopLevelItem(row);
        return;
    }
    // Nothing selected: nothing to delete, and the selection stays as it is.
    if (GetSelectedCount() == 0) return;
    int last = -1;
    // Walking from the bottom keeps the lower indexes valid while rows are removed. last is the
    // highest deleted row, lowered once per deletion below it. For a,b,c,d with b and c selected:
    // c goes and last becomes 2, b goes and last becomes 1, so d, now at row 1, is selected.
    for (int r = topLevelItemCount() - 1; r >= 0; --r) {
        if (topLevelItem(r)->isSelected()) {
            if (last < 0) last = r;
            delete takeTopLevelItem(r);
            if (r < last) --last;
        }
    }
    // When last is past the end, SelectItem clears the selection and selects nothing.
    SelectItem(last);
}

int CW95ListView::GetNextSelected(int start) const {
    // A start of -1 finds the first selected row. The result is -1 when no selected row follows
    // start.
    for (int r = start + 1; r < topLevelItemCount(); ++r) {
        if (topLevelItem(r)->isSelected()) return r;
    }
    return -1;
}

void CW95ListView::SelectItem(int row) {
    clearSelection();
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr) return;
    setCurrentItem(item);
    item->setSelected(true);
}

int CW95ListView::GetSelectedCount() const {
    int count = 0;
    for (int r = 0; r < topLevelItemCount(); ++r) count += topLevelItem(r)->isSelected() ? 1 : 0;
    return count;
}

QRect CW95ListView::GetItemRect(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr ? visualItemRect(item) : QRect();
}

}  // namespace trennick
