/*
 * Prints a list model as a ruled table across the pages of one print job. layoutPages works out,
 * from the printable area and the list's column widths, the title strip, the column edges, how
 * many rows fit a page and how many pages there are; it touches no printer, so it can run on its
 * own. printTable measures the fonts on the printer, calls layoutPages once, then for each page
 * reports progress, starts a new page after the first and calls drawPage. drawPage reads only that
 * layout and takes its slice of rows from pageRows.
 */
#include "annalo/annalo_print.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <numeric>

namespace annalo {

PageLayout layoutPages(int rowCount, const std::vector<int>& widths, const QRect& area, int rowHeight,
                       int headerHeight) {
    PageLayout layout;
    // Clamped to 1 so the division by the row pitch below never divides by zero.
    layout.rowHeight = std::max(1, rowHeight);
    layout.header = QRect(area.left(), area.top(), area.width(), headerHeight);
    layout.table = QRect(area.left(), area.top() + headerHeight, area.width(), area.height() - headerHeight);
    // Column edges: the running sums of the list's widths scaled to the page.
    const long long total = std::accumulate(widths.begin(), widths.end(), 0LL);
    long long sum = 0;
    layout.columnEdges.push_back(area.left());
    for (int width : widths) {
        sum += std::max(0, width);
        // Example: widths {80,80,220,98,150} sum to 628; on a 628-pixel area starting at x 100 the
        // edges are 100, 180, 260, 480, 578 and 728.
        layout.columnEdges.push_back(area.left() + int(total > 0 ? sum * area.width() / total : 0));
    }
    // The heading row takes one row; one row is kept spare below the last.
    const int left = layout.table.height() - layout.rowHeight;
    // Each row takes its height plus one pixel of grid line. Example: a table 252 high with rows
    // of 20 leaves 232; 232 / 21 is 11, less the spare row gives 10.
    layout.rowsPerPage = std::max(1, left / (layout.rowHeight + 1) - 1);
    // Rounds up: 30 rows at 10 a page make 3 pages, 31 make 4.
    layout.pageCount = rowCount > 0 ? (rowCount + layout.rowsPerPage - 1) / layout.rowsPerPage : 0;
    return layout;
}

namespace {

Qt::Alignment columnAlignment(const QAbstractItemModel& model, int column) {
    const QVariant align = model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole);
    const Qt::Alignment horizontal =
        align.isValid() ? Qt::Alignment(align.toInt()) & Qt::AlignHorizontal_Mask : Qt::AlignLeft;
    return horizontal | Qt::AlignVCenter;
}

// One page: the heading row, then its rows with a line on the left and top of
// every cell and on the right of every row; slots past the last row get the
// grid alone; a line closes the page's last row.
void drawPage(QPainter& painter, const QAbstractItemModel& model, const PageLayout& layout, int page,
              const QFont& titleFont, const QFont& rowFont) {
    const int columns = model.columnCount();
    const int pad = std::max(2, layout.rowHeight / 8);
    painter.setFont(titleFont);
    painter.drawText(layout.header, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, kPrintTitle);
    painter.drawText(layout.header, Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("Page %1 of %2").arg(page).arg(layout.pageCount));
    painter.setFont(rowFont);
    const int top = layout.table.top();
    const int right = layout.columnEdges.back();
    for (int c = 0; c < columns; ++c) {
        const QRect box(layout.columnEdges[c], top, layout.columnEdges[c + 1] - layout.columnEdges[c],
                        layout.rowHeight);
        painter.drawRect(box);
        painter.drawText(box.adjusted(pad, 0, -pad, 0), columnAlignment(model, c),
                         model.headerData(c, Qt::Horizontal).toString());
    }
    const auto [first, end] = pageRows(layout, page, model.rowCount());
    // The rows start one pixel below the heading row, past its grid line.
    int y = top + layout.rowHeight + 1;
    for (int slot = 0; slot < layout.rowsPerPage; ++slot, y += layout.rowHeight + 1) {
        const int row = first + slot;
        for (int c = 0; c < columns; ++c) {
            const int x = layout.columnEdges[c];
            painter.drawLine(x, y, x, y + layout.rowHeight);
            painter.drawLine(x, y, layout.columnEdges[c + 1], y);
            if (row < end) {
                const QRect cell(x + pad, y, layout.columnEdges[c + 1] - x - 2 * pad, layout.rowHeight);
                painter.drawText(cell, columnAlignment(model, c), model.index(row, c).data().toString());
            }
        }
        painter.drawLine(right, y, right, y + layout.rowHeight);
    }
    // After the loop, y is the top of the slot below the last one, so this line closes the bottom
    // of the grid.
    painter.drawLine(layout.columnEdges.front(), y, right, y);
}

}  // namespace

bool printTable(QPrinter& printer, const QAbstractItemModel& model, const std::vector<int>& widths,
                const PrintProgress& progress) {
    const int rows = model.rowCount();
    const int columns = model.columnCount();
    // Each shown column needs a width; the check comes before the painter starts, so an empty list
    // opens no print job.
    if (rows == 0 || columns == 0 || int(widths.size()) < columns) return false;
    // Full-page mode makes the painter's coordinates match the paper rectangle, from which the
    // margins are then taken.
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // Millimetres to device pixels: at 600 dpi, 10 mm is 236 pixels.
    const int margin = int(kPageMarginMm * printer.resolution() / 25.4);
    const QRect paper = printer.pageLayout().fullRectPixels(printer.resolution());
    const QRect area = paper.adjusted(margin, margin, -margin, -margin);
    const QFont titleFont(QStringLiteral("Arial"), 12, QFont::Bold);
    const QFont rowFont(QStringLiteral("Arial"), 8);
    const int rowHeight = QFontMetrics(rowFont, &printer).boundingRect(QLatin1Char('X')).height() + 4;
    const int headerHeight = QFontMetrics(titleFont, &printer).height() * 2;
    const PageLayout layout = layoutPages(
        rows, std::vector<int>(widths.begin(), widths.begin() + columns), area, rowHeight, headerHeight);
    for (int page = 1; page <= layout.pageCount; ++page) {
        // The percentage reported is of pages already done: with 3 pages it is 0, 33 and 66, and
        // then 100 once all are drawn.
        const bool goOn = !progress || progress((page - 1) * 100 / layout.pageCount);
        if (!goOn || (page > 1 && !printer.newPage())) {
            printer.abort();
            painter.end();
            return false;
        }
        drawPage(painter, model, layout, page, titleFont, rowFont);
    }
    if (progress) progress(100);
    return painter.end();
}

}  // namespace annalo
