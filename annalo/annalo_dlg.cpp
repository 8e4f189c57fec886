/*
 * Builds the log viewer's widget: a five-column table model filled from the log engine's reader,
 * captions looked up by id in log.ini, and the open, refresh, export and print handlers.
 * ReadLogFile opens a file through the reader, keeps its path and enables Refresh. fillList then
 * walks the reader's first and next entries into LogRows, which setRows sorts newest first. Event
 * names are cached per id. Export and print both take the model's rows in their current order, and
 * print uses the column widths the tree view shows.
 */
#include "annalo/annalo_dlg.h"

#include "annalo/annalo_print.h"
#include "common/ansi_text.h"
#include "common/lumo_deb.h"
#include "platform/com/com.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/replace_file.h"
#include "platform/time_convert.h"
#include "tavicore/ui/ui_whole_letter_rows.h"
#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace annalo {

namespace {

constexpr const char* kCaption = "Log viewer";
// Captions are cut to this many by CutText before conversion to UTF-8.
constexpr std::size_t kNameChars = 127;

struct NamedText {
    int id;
    const char* text;
};
// Each id's default text is also its key in log.ini [Names].
constexpr std::array<NamedText, 10> kTexts = {{
    {201, "Couldn't find log engine"},
    {202, "Date"},
    {203, "Time"},
    {204, "Event type"},
    {205, "User"},
    {206, "Notes"},
    {207, "Export"},
    {208, "Load Log file"},
    {209, "Print Log"},
    {210, "Refresh"},
}};

std::string logIniPath() { return (platform::programFolder() / "log.ini").string(); }

// Shown while the text is in the wait cursor's care.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

void tell(QWidget* parent, const std::string& text) { UiMessageBox(parent, text, kCaption, MB_OK | MB_ICONEXCLAMATION); }

std::string textOf(const platform::com::Bstr& text) {
    std::string_view view = text.view();
    return std::string(view.substr(0, view.find('\0')));
}

// The window that shows how far printing is and lets the user stop it.
class PrintProgressWindow : public QDialog {
public:
    explicit PrintProgressWindow(QWidget* parent) : QDialog(parent) {
        setWindowTitle(QString::fromLatin1(kCaption));
        auto* layout = new QVBoxLayout(this);
        m_label = new QLabel(QStringLiteral("0 %"), this);
        layout->addWidget(m_label);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        layout->addWidget(cancel);
        // Cancel only sets the flag; the next call to step reads it.
        connect(cancel, &QPushButton::clicked, this, [this] { m_cancelled = true; });
    }
    // Shows the percentage and keeps the message loop running; false once cancelled.
    bool step(int percent) {
        m_label->setText(QStringLiteral("%1 %").arg(percent));
        // Running the event loop here is what lets a click on Cancel be handled while printing
        // goes on.
        QApplication::processEvents();
        return !m_cancelled;
    }

private:
    QLabel* m_label;
    bool m_cancelled = false;
};

}  // namespace

QString annaloText(int stringId) {
    for (const NamedText& named : kTexts) {
        if (named.id != stringId) continue;
        // The ini file is read on every call; a missing key is written back with its default text,
        // while the default is still what is shown.
        const std::optional<std::string> found = platform::iniReadValue(logIniPath(), "Names", named.text);
        if (!found) {
            platform::iniWriteString(logIniPath(), "Names", named.text, named.text);
        }
        // Cut between letters: a UTF-8 caption cut inside a letter would read as 8-bit text.
        std::string_view value = found ? std::string_view(*found) : std::string_view(named.text);
        value = value.substr(0, value.find('\0'));
        return QString::fromStdString(ansi_text::ToUtf8(ansi_text::CutText(value, kNameChars)));
    }
    // An id outside 201 to 210 gives an empty string.
    return {};
}

// Fewer tabs follow longer event names: length 0 gives 5, 10 gives 4, 20 gives 3, 25 gives 2 and
// 30 gives 1.
int exportTabs(int length) {
    if (length == 0) return 5;
    if (length <= 13) return 4;
    if (length <= 21) return 3;
    if (length <= 28) return 2;
    return 1;
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    // Other roles, invalid indexes and rows past the end give an empty QVariant.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    return cell(index.row(), index.column());
}

QVariant LogListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
    // A column with no caption shows an empty header.
    if (role == Qt::DisplayRole) return section < m_captions.size() ? m_captions[section] : QString();
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QString LogListModel::cell(int r, int column) const {
    // The row is not range-checked here; data() checks it before calling.
    const LogRow& row = m_rows[std::size_t(r)];
    switch (column) {
    case 0: return row.date;
    case 1: return row.time;
    case 2: return row.event;
    case 3: return row.user;
    case 4: return row.notes;
    default: return {};
    }
}

void LogListModel::setRows(std::vector<LogRow> rows) {
    // Newest first: of two entries of the same second, the later in the file
    // is the newer one.
    std::sort(rows.begin(), rows.end(), [](const LogRow& a, const LogRow& b) {
        // Sorted on `when`, descending; on a tie the higher sequence comes first, so of two rows
        // with the same `when` and sequences 3 and 7, row 7 is listed first.
        return a.when != b.when ? a.when > b.when : a.sequence > b.sequence;
    });
    // The reset makes attached views drop every row they cached.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

CAnnaloDlg::CAnnaloDlg(QWidget* parent) : QWidget(parent), m_printer(std::make_unique<QPrinter>()) {
    UiSetControlId(this, kDialogId);
    m_model = new LogListModel(this);
    QStringList captions;
    // Ids 202 to 206 are the five column captions, in column order.
    for (int id = 202; id <= 206; ++id) captions << annaloText(id);
    m_model->setCaptions(captions);

    m_list = UiSetControlId(new QTreeView(this), kListId);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setItemDelegate(new UiWholeLetterRows(m_list));
    m_list->setAllColumnsShowFocus(true);
    m_list->setModel(m_model);
    for (int c = 0; c < LogListModel::kColumns; ++c) m_list->setColumnWidth(c, kColumnWidths[c]);

    auto* print = UiSetControlId(new QPushButton(annaloText(209), this), kPrintId);
    auto* saveAs = UiSetControlId(new QPushButton(annaloText(207), this), kSaveAsId);
    m_refresh = UiSetControlId(new QPushButton(annaloText(210), this), kRefreshId);
    auto* open = UiSetControlId(new QPushButton(annaloText(208), this), kOpenId);
    // Refresh stays disabled until ReadLogFile has opened a log.
    m_refresh->setEnabled(false);
    connect(print, &QPushButton::clicked, this, [this] { OnPrint(); });
    connect(saveAs, &QPushButton::clicked, this, [this] { OnSaveAs(); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
    connect(open, &QPushButton::clicked, this, [this] { OnOpen(); });

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {print, saveAs, m_refresh, open}) buttons->addWidget(button);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);

    // The reader lives as long as the dialog.
    if (FAILED(platform::com::createInstance(CLSID_zo_LogRead, m_reader)) || !m_reader) {
        m_reader.reset();
        UiMessageBox(this, "Failed to load LogWrite interface", kCaption, MB_OK | MB_ICONSTOP);
    }
}

CAnnaloDlg::~CAnnaloDlg() = default;

void CAnnaloDlg::ReadLogFile(const std::string& path) {
    if (!m_reader) {
        tell(this, annaloText(201).toStdString());
        return;
    }
    // When the open fails only a trace is written; the path, the Refresh button and the list stay
    // as they were.
    if (FAILED(m_reader->OpenLogFile(platform::com::Bstr(path).get()))) {
        LUMO_TRACE(3, "CAnnaloDlg::ReadLogFile %s could not be opened", path.c_str());
        return;
    }
    m_path = path;
    m_refresh->setEnabled(true);
    fillList();
}

const QString& CAnnaloDlg::eventName(short eventId) {
    for (const auto& [id, name] : m_eventNames) {
        if (id == eventId) return name;
    }
    platform::com::Bstr name;
    // The answer is cached, so each id is asked of the reader once per dialog.
    m_reader->GetEventName(eventId, name.put());
    m_eventNames.emplace_back(eventId, QString::fromStdString(textOf(name)));
    // The reference stays valid only until a new id is added, since emplace_back can reallocate;
    // fillList copies it at once.
    return m_eventNames.back().second;
}

namespace {

// The digits of a field as a number (a field the reader gives is all digits).
long long digitsOf(std::string_view text) {
    long long value = 0;
    // A non-digit still takes a place, counting as 0: "12a4" gives 1204.
    for (char c : text) value = c >= '0' && c <= '9' ? value * 10 + (c - '0') : value * 10;
    return value;
}

}  // namespace

void CAnnaloDlg::fillList() {
    WaitCursor wait;
    std::vector<LogRow> rows;
    short eventId = 0, flags = 0, status = 0;
    platform::com::Bstr date, time, user, info;
    HRESULT hr = m_reader->GetFirstLogEntry(&eventId, date.put(), time.put(), &flags, user.put(), &status, info.put());
    // The loop stops at the first failed HRESULT, so a log with no first entry gives an empty
    // list; sequence counts entries in read order.
    for (int sequence = 0; SUCCEEDED(hr); ++sequence) {
        const std::string d = textOf(date), t = textOf(time);
        LogRow row;
        // An 8-character date becomes "dddd-dd-dd". std::min keeps each substr start within the
        // string, so a 3-character date gives those three characters followed by "--" instead of
        // throwing.
        row.date = QString::fromLatin1(d.substr(0, 4) + '-' + d.substr(std::min<std::size_t>(4, d.size()), 2) + '-' +
                                       d.substr(std::min<std::size_t>(6, d.size()), 2));
        row.time = QString::fromLatin1(t.substr(0, 2) + ':' + t.substr(std::min<std::size_t>(2, t.size()), 2) + ':' +
                                       t.substr(std::min<std::size_t>(4, t.size()), 2));
        row.event = eventName(eventId);
        // The reader gives every text as UTF-8, whichever way it was written.
        row.user = QString::fromStdString(textOf(user));
        row.notes = QString::fromStdString(textOf(info));
        row.sequence = sequence;
        // The date's digits are shifted past six time digits: date digits 5 and time 123456 give
        // 5123456.
        row.when = digitsOf(d) * 1000000 + digitsOf(t);
        rows.push_back(std::move(row));
        hr = m_reader->GetNextLogEntry(&eventId, date.put(), time.put(), &flags, user.put(), &status, info.put());
    }
    m_model->setRows(std::move(rows));
}

void CAnnaloDlg::OnRefresh() {
    if (!m_reader || m_path.empty()) return;
    // The reader reads the file again from its start, so entries written
    // since the last fill are seen.
    if (FAILED(m_reader->OpenLogFile(platform::com::Bstr(m_path).get()))) return;
    fillList();
}

void CAnnaloDlg::OnOpen() {
    QFileDialog dialog(this, QString(), UiFileDialogStart(),
                       QStringLiteral(" LOG files (*.LOG *.log)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // A cancelled dialog, or one with no file selected, changes nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    ReadLogFile(dialog.selectedFiles().front().toStdString());
}

void CAnnaloDlg::OnSaveAs() {
    // A name typed without an extension is exported as "<name>.log".
    const QString chosen = UiSaveFileName(this, QString(), UiFileDialogStart(QStringLiteral("log.txt")),
                                          QStringLiteral(" LOG files (*.txt)"), QStringLiteral("log"));
    if (!chosen.isEmpty()) ExportTo(chosen.toStdString());
}

bool CAnnaloDlg::ExportTo(std::string path) {
    // "report" is exported as "report.log"; "report.txt" keeps its name.
    if (std::filesystem::path(path).extension().empty()) path += ".log";
    // Text mode as the export was written: every line ends with CR LF.
    std::string text;
    auto line = [&text](const std::string& part) { text += part + "\r\n"; };
    const SYSTEMTIME now = platform::currentLocalTime();
    char stamp[64];
    // %.4d and %.2d pad with zeros, so each field has a fixed width.
    std::snprintf(stamp, sizeof stamp, "%.4d/%.2d/%.2d  %.2d:%.2d:%.2d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    line(std::string(44, ' ') + stamp);
    line(std::string(65, '-'));
    line(" VELMOOR - LOG FILE");
    line(std::string(65, '-'));
    line("");
    line("");
    line("Date:       Time:         Event type:                           User:           Notes:");
    line(std::string(88, '-'));
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const LogRow& row = m_model->row(r);
        // The letters the list shows, as UTF-8; the tabs go by the event type's letters.
        line(row.date.toStdString() + "  " + row.time.toStdString() + "      " + row.event.toStdString() +
             std::string(std::size_t(exportTabs(int(row.event.size()))), '\t') + row.user.toStdString() + "\t" +
             row.notes.toStdString());
    }
    // Written whole beside the name, then renamed over it: an export that
    // cannot be finished (a full disk) keeps the file already there.
    if (const int error = platform::ReplaceFileContent(path, text); error != 0) {
        // A nonzero result is an errno value, and strerror gives its text for the message box.
        tell(this, std::strerror(error));
        return false;
    }
    return true;
}

void CAnnaloDlg::OnPrint() {
    std::vector<int> widths;
    // The widths are taken from the view, so the printout follows the columns as they are sized on
    // screen.
    for (int c = 0; c < m_model->columnCount(); ++c) widths.push_back(m_list->columnWidth(c));
    // An empty list prints nothing and says nothing.
    if (m_model->rowCount() == 0 || widths.empty()) return;
    if (UiUnattended()) {
        // Nobody can choose a printer: the command ends as if cancelled.
        UiReportBox("Printing needs somebody to choose the printer", kCaption);
        return;
    }
    QPrintDialog chooser(m_printer.get(), this);
    if (chooser.exec() != QDialog::Accepted) return;
    PrintProgressWindow progress(this);
    progress.show();
    // The callback returns step's answer, so a click on Cancel stops printTable at its next
    // progress call.
    if (!printTable(*m_printer, *m_model, widths, [&progress](int percent) { return progress.step(percent); })) {
        LUMO_TRACE(3, "CAnnaloDlg::OnPrint the print job was stopped or refused");
    }
}

}  // namespace annalo
