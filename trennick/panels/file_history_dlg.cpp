/*
 * Shows a history file of sent or received files and lets the operator remove entries, open the
 * files or add them to the transfer queue. Each history line holds path, type, station and stamp
 * separated by ';'. ParseHistoryLine reads such a line and FormatHistoryLine writes one. load
 * keeps each row's raw line in m_rowLines at the row's index, and removeSelected moves the
 * selected rows' lines into m_removed. The file itself is changed only when the dialog ends,
 * through done and SaveAndClose. That step also writes the column widths back into the caller's
 * array, and m_saved ensures it happens only once.
 */
#include "trennick/panels/file_history_dlg.h"

#include "common/ansi_text.h"
#include "common/lumo_deb.h"
#include "platform/replace_file.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/panels/file_transfer_wnd.h"
#include "trennick/panels/w95_list_view.h"

#include <QContextMenuEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

namespace trennick {

namespace {

// Limits in letters: the whole line, then path, type, station and stamp.
constexpr std::size_t kLineChars = 510;
constexpr std::size_t kFieldChars[] = {255, 63, 63, 31};

// Strips any trailing CR and LF; for example "a;b\r\n" becomes "a;b".
std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

// Lines and fields hold so many letters, counted in UTF-8 as the history
// writes them, never cut inside a letter.
bool ParseHistoryLine(const std::string& text, HistoryLine& out) {
    // The line is cut to 510 letters and split into at most four fields on ';'. Missing fields are
    // left empty, so "x.txt" gives a path and three empty fields.
    const std::string line = withoutLineEnd(std::string(ansi_text::FirstLetters(text, kLineChars)));
    std::vector<std::string> fields;
    CCommon::SplitFields(line, fields, 4, ';');
    fields.resize(4);
    for (std::size_t i = 0; i < 4; ++i) fields[i] = std::string(ansi_text::FirstLetters(fields[i], kFieldChars[i]));
    out = {fields[0], fields[1], fields[2], fields[3]};
    // A line with an empty path, such as a blank line, is refused.
    return !out.path.empty();
}

std::string FormatHistoryLine(const HistoryLine& line) {
    // Each formatted line ends with CR LF.
    return line.path + ";" + line.type + ";" + line.station + ";" + line.stamp + "\r\n";
}

CFileHistory::CFileHistory(QWidget* parent, std::string historyFile, bool received, CW95ListView& queue,
                           std::array<LONG, 4>& widths)
    : QDialog(parent), m_file(std::move(historyFile)), m_received(received), m_queue(queue), m_widths(widths) {
    setWindowTitle(QString::fromStdString(UiString(received ? 310 : 309, received ? "Received files" : "Sent files")));
    m_list = new CW95ListView(this);
    UiSetControlId(m_list, kHistoryListId);
    m_list->setContextMenuPolicy(Qt::DefaultContextMenu);
    m_remove = UiSetControlId(new QPushButton("&Remove", this), ID_HIST_REMOVE);
    m_toQueue = UiSetControlId(new QPushButton("&Queue", this), ID_HIST_QUEUE);
    m_open = UiSetControlId(new QPushButton("&Open", this), ID_HIST_OPEN);
    auto* close = UiSetControlId(new QPushButton("&Close", this), ID_HIST_CLOSE);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {m_remove, m_toQueue, m_open, close}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    connect(m_remove, &QPushButton::clicked, this, [this] { OnCommand(ID_HIST_REMOVE); });
    connect(m_toQueue, &QPushButton::clicked, this, [this] { OnCommand(ID_HIST_QUEUE); });
    connect(m_open, &QPushButton::clicked, this, [this] { OnCommand(ID_HIST_OPEN); });
    connect(close, &QPushButton::clicked, this, [this] { OnCommand(ID_HIST_CLOSE); });
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int last = m_list->GetItemCount() - 1;
        // No menu opens for a click below the last row or in an empty list.
        if (last < 0 || at.y() > m_list->GetItemRect(last).bottom()) return;
        QMenu menu;
        menu.addAction("&Remove", [this] { OnCommand(ID_HIST_REMOVE); });
        menu.addAction("&Open", [this] { OnCommand(ID_HIST_OPEN); });
        menu.addAction("Add to &queue", [this] { OnCommand(ID_HIST_QUEUE); });
        menu.exec(m_list->viewport()->mapToGlobal(at));
    });
    resize(560, 300);
    load();
}

void CFileHistory::load() {
    // Stored widths: type, station, path, date. The date column keeps the
    // width it had, so it does not grow each time the dialog opens.
    int type = m_widths[0], station = m_widths[1], path = m_widths[2], date = m_widths[3];
    // -1 means no stored widths. The client width is then split 4:4:2:2 over twelfths; for example
    // 520 gives path 173, station 173, type 86, and date takes the rest, 88.
    if (type == -1) {
        // A viewport 100 pixels wide or less counts as not laid out yet, and 520 is used instead;
        // the result is never below 120.
        const int client = std::max(120, m_list->viewport()->width() > 100 ? m_list->viewport()->width() : 520);
        path = station = client * 4 / 12;
        type = client * 2 / 12;
        date = client - path - station - type;
    }
    // Columns are shown as path, type, station, date, an order that differs from the stored one.
    m_list->InsertColumn(0, path, UiString(300, "File"));
    m_list->InsertColumn(1, type, UiString(301, "Type"));
    m_list->InsertColumn(2, station, UiString(m_received ? 305 : 304, m_received ? "From" : "To"));
    m_list->InsertColumn(3, date, UiString(m_received ? 303 : 302, m_received ? "Received" : "Sent"));
    std::ifstream in(m_file, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
        HistoryLine line;
        // Refused lines get neither a row nor an entry in m_rowLines, so row r always matches
        // m_rowLines[r].
        if (!ParseHistoryLine(text, line)) continue;
        m_rowLines.push_back(withoutLineEnd(text));
        const int row = m_list->InsertItemWithIcon(-1, line.path, ShellIcon(line.path));
        // The type column shows the shell's type name for the path; the stored type field is not
        // displayed.
        m_list->SetItemText(row, 1, ShellTypeName(line.path));
        m_list->SetItemText(row, 2, line.station);
        m_list->SetItemText(row, 3, line.stamp);
    }
    enableButtons();
}

void CFileHistory::enableButtons() {
    const bool any = m_list->GetItemCount() > 0;
    for (QPushButton* b : {m_remove, m_toQueue, m_open}) b->setEnabled(any);
}

void CFileHistory::OnCommand(WPARAM id) {
    switch (id) {
    case ID_HIST_CLOSE:
        done(IDOK);
        break;
    case ID_HIST_REMOVE:
    case ID_FT_REMOVE_CTX:
    case ID_FT_REMOVE:
        removeSelected();
        break;
    case ID_HIST_QUEUE:
    case ID_HIST_QUEUE_CTX: {
        const int selected = m_list->GetSelectedCount();
        if (selected == 0) break;
        // The selection is queued only when the message returns 512.
        if (m_common.ShowMessage(kStrAddSelectedToQueue, 2, selected) != 512) break;
        for (int r = m_list->GetNextSelected(-1); r >= 0; r = m_list->GetNextSelected(r)) {
            const std::string path = m_list->GetItemText(r, 0);
            // A queued entry gets only the path and its shell type name.
            const int row = m_queue.InsertItemWithIcon(-1, path, ShellIcon(path));
            m_queue.SetItemText(row, 1, ShellTypeName(path));
        }
        break;
    }
    case ID_HIST_OPEN:
    case ID_FT_OPEN_CTX:
        for (int r = m_list->GetNextSelected(-1); r >= 0; r = m_list->GetNextSelected(r)) {
            CCommon::ShellOpen(m_list->GetItemText(r, 0));
        }
        break;
    case ID_HIST_HELP:
        if (m_help) m_help();
        break;
    default:
        break;
    }
}

void CFileHistory::removeSelected() {
    // Stores the raw lines of the selected rows; the file is not changed until the dialog ends.
    for (int r = m_list->GetNextSelected(-1); r >= 0; r = m_list->GetNextSelected(r)) {
        if (static_cast<std::size_t>(r) < m_rowLines.size()) m_removed.push_back(m_rowLines[std::size_t(r)]);
    }
    std::vector<std::string> kept;
    // The lines of unselected rows are kept in row order, so the indices match the rows that stay.
    for (int r = 0; r < m_list->GetItemCount(); ++r) {
        if (!m_list->topLevelItem(r)->isSelected() && std::size_t(r) < m_rowLines.size()) {
            kept.push_back(m_rowLines[std::size_t(r)]);
        }
    }
    m_list->DeleteItems(-1);
    m_rowLines = std::move(kept);
    enableButtons();
}

bool CFileHistory::SaveAndClose() {
    if (m_saved) return true;
    m_saved = true;
    // Stored as type, station, path, date, read from list columns 1, 2, 0 and 3.
    m_widths = {m_list->GetColumnWidth(1), m_list->GetColumnWidth(2), m_list->GetColumnWidth(0),
                m_list->GetColumnWidth(3)};
    // With nothing removed, the file is left untouched.
    return m_removed.empty() || rewriteWithoutRemoved();
}

bool CFileHistory::rewriteWithoutRemoved() {
    // The file as it is now: the transfer window may have appended lines since
    // the dialog loaded it. Each removed line takes out one line equal to it.
    std::vector<std::string> lines;
    {
        std::ifstream in(m_file, std::ios::binary);
        std::string text;
        while (std::getline(in, text)) {
            text = withoutLineEnd(std::move(text));
            // Each removed line cancels one equal line in the file, so of two identical lines only
            // one goes. Empty lines are dropped as well.
            const auto removed = std::find(m_removed.begin(), m_removed.end(), text);
            if (removed != m_removed.end()) {
                m_removed.erase(removed);
            } else if (!text.empty()) {
                lines.push_back(std::move(text));
            }
        }
    }
    std::string content;
    for (const std::string& line : lines) content += line + "\r\n";
    // A failure leaves the old history as it was.
    const int error = platform::ReplaceFileContent(m_file, content);
    if (error != 0) {
        m_common.ShowMessage(error == EMFILE || error == ENFILE ? 4110 : 4080, 0, m_file.c_str());
        return false;
    }
    return true;
}

void CFileHistory::done(int result) {
    // Every way out that goes through done saves first, including Close and QDialog's own reject.
    SaveAndClose();
    QDialog::done(result);
}

}  // namespace trennick
