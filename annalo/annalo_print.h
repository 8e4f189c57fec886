#pragma once
// Printing of the log viewer's list: the rows as the list shows them, as a
// ruled table of one print job, page by page under a heading row with the
// column captions, each page headed by the title and its page number.
//
// The page layout is worked out apart from the painting, so it can be checked
// without a printer: at least one row fits a page however small the page
// (never a division by zero), and a row count that fills its pages exactly
// prints no page without rows.
//
// GUI thread only. Failures: printTable answers false (nothing printed, a
// page the printer refused, or the user's cancel) and the job is aborted.

#include <QRect>
#include <QString>
#include <functional>
#include <vector>

class QAbstractItemModel;
class QPrinter;

namespace annalo {

inline constexpr const char* kPrintTitle = "VELMOOR - LOG FILE";
// The page is inset by 10 mm on every side.
inline constexpr double kPageMarginMm = 10.0;

struct PageLayout {
    int rowHeight = 0;     // a row, its grid line apart
    int rowsPerPage = 0;   // at least 1 once there is a row to print
    int pageCount = 0;     // 0 when there is nothing to print
    QRect header;          // the title and the page number
    QRect table;           // the heading row and the rows
    std::vector<int> columnEdges;  // left edge of each column, then the right edge of the last
};

// The layout of `rowCount` rows whose columns are `widths` wide on the list,
// on a page whose printable area (margins taken off) is `area`.
PageLayout layoutPages(int rowCount, const std::vector<int>& widths, const QRect& area, int rowHeight,
                       int headerHeight);

// The rows of page `page` (from 1): first and one past the last.
inline std::pair<int, int> pageRows(const PageLayout& layout, int page, int rowCount) {
    const int first = (page - 1) * layout.rowsPerPage;
    const int end = first + layout.rowsPerPage < rowCount ? first + layout.rowsPerPage : rowCount;
    return {first, end};
}

// Told the percentage of pages done before each page; false stops the job.
using PrintProgress = std::function<bool(int percent)>;

// Prints every row of `model` with the column widths of the list. False when
// there is nothing to print, the printer cannot start or take a page, or the
// progress callback stops the job.
bool printTable(QPrinter& printer, const QAbstractItemModel& model, const std::vector<int>& widths,
                const PrintProgress& progress);

}  // namespace annalo
