#pragma once
// CSpreadSheet: the grid of the settings pages, a Qt table in the place of the
// outside grid control. The pages address it as the grid control was
// addressed: columns and rows count from 1 (row 0 holds the column titles,
// column 0 the row titles), and each cell is text, a number, a static text, a
// check cell (text "1" or "0") or a combo cell of two texts. When the user
// leaves a cell whose content changed, onCellChanged reports its column and
// row; a double click reports its row through onRowActivated.
//
// GUI thread only.

#include <QStringList>
#include <QTableWidget>
#include <functional>

namespace ferrant {

class CSpreadSheet : public QTableWidget {
public:
    // A Name cell is a text cell that fills a record's field: its limit counts
    // the field's bytes of UTF-8, where a Text cell's counts letters.
    enum class Cell { Text, Number, Static, Combo, Check, Name };

    explicit CSpreadSheet(int controlId, QWidget* parent);

    // The set-up of a grid page: redraw off, the columns with their titles
    // and widths (in the grid's units, 1/15 of a pixel; never narrower than
    // the title), no rows, redraw on. A combo cell widens its column to its
    // longer text.
    void Setup(const QStringList& titles, const std::vector<int>& widths);
    // Row titles in a column 0 of `width` (0: none).
    void SetRowTitleWidth(int width);
    void SetRowTitle(int row, const QString& title);

    void SetRowCount(int rows);
    int RowCount() const { return rowCount(); }
    int ColumnCount() const { return columnCount(); }

    // Fills cell (column, row) with its kind and text; `maxLength` 0 is no
    // limit; a locked cell cannot be edited; a hidden cell shows "*" for each
    // character.
    void SetCell(int column, int row, const QString& text, Cell kind = Cell::Text, int maxLength = 0,
                 bool locked = false, bool hidden = false);
    void SetCheck(int column, int row, bool checked);
    void SetCombo(int column, int row, const QStringList& entries, const QString& current);
    void SetBackground(int column, int row, const QColor& colour);
    QString CellText(int column, int row) const;

    // The active cell (from 1; 0 when none).
    void SetActiveCell(int column, int row);
    int ActiveColumn() const { return currentColumn() + 1; }
    int ActiveRow() const { return currentRow() + 1; }

    // While filling, no change is reported.
    void SetRedraw(bool on);

    std::function<void(int column, int row)> onCellChanged;
    std::function<void(int row)> onRowActivated;

private:
    QTableWidgetItem* itemAt(int column, int row);
    void report(int column, int row);

    bool m_filling = false;
};

// The grid's width units as pixels.
inline int GridPixels(int width) { return width / 15; }

}  // namespace ferrant
