/*
 * Adapts a QTableWidget to 1-based column and row addressing. Each cell's kind, length limit and
 * hidden flag are kept in item data roles, and CellDelegate reads them when it paints or edits the
 * cell. The setters raise m_filling while they change items, so itemChanged signals caused by code
 * never reach onCellChanged. User edits go through report, which also brings a check cell's text
 * in line with its mark. A combo cell is a QComboBox placed over the item, and the combo copies
 * each user choice into the item's text.
 */
#include "ferrant/spread_sheet.h"

#include "ferrant/field_limit.h"
#include "tavicore/ui/ui_window.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyledItemDelegate>

namespace ferrant {

namespace {

// Custom data roles above Qt::UserRole that carry the setters' limit, hidden flag and kind to
// CellDelegate, CellText and report.
constexpr int kMaxLengthRole = Qt::UserRole + 1;
constexpr int kHiddenRole = Qt::UserRole + 2;
constexpr int kKindRole = Qt::UserRole + 3;

// Cell editors keep the cell's length limit (a name cell's in bytes) and hide a hidden cell's text.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            const int limit = index.data(kMaxLengthRole).toInt();
            // A limit of 0 means no limit. A Name cell's limit counts UTF-8 bytes through
            // HoldToFieldBytes, and any other kind's limit counts characters.
            if (limit > 0 && index.data(kKindRole).toInt() == int(CSpreadSheet::Cell::Name)) {
                HoldToFieldBytes(line, limit);
            } else if (limit > 0) {
                line->setMaxLength(limit);
            }
            if (index.data(kHiddenRole).toBool()) line->setEchoMode(QLineEdit::Password);
        }
        return editor;
    }
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // One star per character, so "abc" is painted as "***".
        if (index.data(kHiddenRole).toBool()) option->text = QString(option->text.size(), QLatin1Char('*'));
        // A check cell's "1"/"0" text is not painted, so only its check box shows.
        if (index.data(kKindRole).toInt() == int(CSpreadSheet::Cell::Check)) option->text.clear();
    }
};

}  // namespace

CSpreadSheet::CSpreadSheet(int controlId, QWidget* parent) : QTableWidget(parent) {
    UiSetControlId(this, controlId);
    setItemDelegate(new CellDelegate(this));
    verticalHeader()->setVisible(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Converts Qt's 0-based indexes, so the item at row 0, column 2 reports column 3, row 1.
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        report(item->column() + 1, item->row() + 1);
    });
    connect(this, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (onRowActivated) onRowActivated(row + 1);
    });
}

void CSpreadSheet::Setup(const QStringList& titles, const std::vector<int>& widths) {
    // SetRedraw(false) also raises m_filling, so clearing the rows is not reported.
    // SetRedraw(true) lowers it again.
    SetRedraw(false);
    setColumnCount(int(titles.size()));
    setRowCount(0);
    setHorizontalHeaderLabels(titles);
    // A column is never narrower than its title.
    for (int c = 0; c < int(titles.size()) && c < int(widths.size()); ++c) {
        // The loop stops at the shorter of the two lists, so extra columns keep Qt's default
        // width. For example, width 1500 gives 100 pixels, but a title needing 120 pixels widens
        // the column to 120.
        setColumnWidth(c, std::max(GridPixels(widths[std::size_t(c)]), horizontalHeader()->sectionSizeHint(c)));
    }
    SetRedraw(true);
}

void CSpreadSheet::SetRowTitleWidth(int width) {
    verticalHeader()->setVisible(width > 0);
    verticalHeader()->setFixedWidth(GridPixels(width));
}

void CSpreadSheet::SetRowTitle(int row, const QString& title) {
    // Rows count from 1, and a row outside the grid is ignored.
    if (row < 1 || row > rowCount()) return;
    setVerticalHeaderItem(row - 1, new QTableWidgetItem(title));
}

// A negative count clears the grid, the same as 0.
void CSpreadSheet::SetRowCount(int rows) { setRowCount(std::max(0, rows)); }

QTableWidgetItem* CSpreadSheet::itemAt(int column, int row) {
    // Returns null outside the grid, so every setter does nothing there. Inside the grid, a
    // missing item is created on first use.
    if (column < 1 || column > columnCount() || row < 1 || row > rowCount()) return nullptr;
    QTableWidgetItem* cell = item(row - 1, column - 1);
    if (cell == nullptr) {
        cell = new QTableWidgetItem;
        setItem(row - 1, column - 1, cell);
    }
    return cell;
}

void CSpreadSheet::SetCell(int column, int row, const QString& text, Cell kind, int maxLength, bool locked,
                           bool hidden) {
    // std::exchange keeps the earlier state, so a setter called between SetRedraw(false) and
    // SetRedraw(true) leaves filling raised when it returns.
    const bool filling = std::exchange(m_filling, true);
    if (QTableWidgetItem* cell = itemAt(column, row)) {
        // Drops any combo an earlier SetCombo placed on this cell.
        removeCellWidget(row - 1, column - 1);
        cell->setData(kKindRole, int(kind));
        cell->setData(kMaxLengthRole, maxLength);
        cell->setData(kHiddenRole, hidden);
        // Text is cut to maxLength characters, so with 5, "abcdefg" is stored as "abcde".
        cell->setText(maxLength > 0 ? text.left(maxLength) : text);
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Only cells that are neither locked nor Static can be typed into. Combo and check cells
        // change through their own widgets.
        if (!locked && kind != Cell::Static) flags |= Qt::ItemIsEditable;
        cell->setFlags(flags);
    }
    m_filling = filling;
}

void CSpreadSheet::SetCheck(int column, int row, bool checked) {
    const bool filling = std::exchange(m_filling, true);
    if (QTableWidgetItem* cell = itemAt(column, row)) {
        removeCellWidget(row - 1, column - 1);
        cell->setData(kKindRole, int(Cell::Check));
        cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // The text mirrors the mark, and CellText and report read the mark itself.
        cell->setText(checked ? QStringLiteral("1") : QStringLiteral("0"));
        cell->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    m_filling = filling;
}

void CSpreadSheet::SetCombo(int column, int row, const QStringList& entries, const QString& current) {
    const bool filling = std::exchange(m_filling, true);
    if (QTableWidgetItem* cell = itemAt(column, row)) {
        cell->setData(kKindRole, int(Cell::Combo));
        cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        cell->setText(current);
        auto* combo = new QComboBox;
        combo->addItems(entries);
        combo->setCurrentText(current);
        setCellWidget(row - 1, column - 1, combo);
        // The column shows the longer of the two texts whole.
        setColumnWidth(column - 1, std::max(columnWidth(column - 1), combo->sizeHint().width()));
        // Connected after setCurrentText, so the first choice is not copied. A later user choice
        // sets the item's text, which raises itemChanged and reaches onCellChanged through report.
        connect(combo, &QComboBox::currentTextChanged, this, [this, column, row](const QString& text) {
            if (QTableWidgetItem* changed = item(row - 1, column - 1)) changed->setText(text);
        });
    }
    m_filling = filling;
}

void CSpreadSheet::SetBackground(int column, int row, const QColor& colour) {
    const bool filling = std::exchange(m_filling, true);
    if (QTableWidgetItem* cell = itemAt(column, row)) cell->setBackground(colour);
    m_filling = filling;
}

QString CSpreadSheet::CellText(int column, int row) const {
    if (column < 1 || column > columnCount() || row < 1 || row > rowCount()) return {};
    const QTableWidgetItem* cell = item(row - 1, column - 1);
    if (cell == nullptr) return {};
    // A check cell reads from its check state, so its text can lag without effect here.
    if (cell->data(kKindRole).toInt() == int(Cell::Check)) {
        return cell->checkState() == Qt::Checked ? QStringLiteral("1") : QStringLiteral("0");
    }
    return cell->text();
}

void CSpreadSheet::SetActiveCell(int column, int row) {
    // Out-of-range or zero coordinates leave the current cell unchanged.
    if (column >= 1 && row >= 1 && column <= columnCount() && row <= rowCount()) setCurrentCell(row - 1, column - 1);
}

void CSpreadSheet::SetRedraw(bool on) {
    // Sets the flag outright rather than restoring an earlier state, so SetRedraw(true) ends any
    // filling in progress.
    m_filling = !on;
    setUpdatesEnabled(on);
}

void CSpreadSheet::report(int column, int row) {
    // Nothing is reported while filling, or when no handler is set.
    if (m_filling || !onCellChanged) return;
    QTableWidgetItem* cell = item(row - 1, column - 1);
    // A check cell's text follows its mark before the page reads it.
    if (cell != nullptr && cell->data(kKindRole).toInt() == int(Cell::Check)) {
        const QString mark = cell->checkState() == Qt::Checked ? QStringLiteral("1") : QStringLiteral("0");
        if (cell->text() != mark) {
            const bool filling = std::exchange(m_filling, true);
            cell->setText(mark);
            m_filling = filling;
        }
    }
    onCellChanged(column, row);
}

}  // namespace ferrant
