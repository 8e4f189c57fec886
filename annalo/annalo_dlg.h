#pragma once
// CAnnaloDlg: the log viewer control's main dialog, filling the control. A
// report-style list of an activity log's entries in five columns (date, time,
// event type, user, notes), newest first, with four buttons: print, export
// ("Save as..."), refresh and open. It reads the log through the log engine's
// reader (Scrivane.zo_LogRead), made when the dialog starts.
//
// The captions of the columns and buttons are looked up in log.ini of the
// program folder, section [Names], keyed by their default texts (and written
// back, so the file lists every key), as the event names are.
//
// GUI thread only. Every failure is shown to the user in a message box and
// leaves the list as it was; nothing is returned to the host.

#include "platform/com/com_ptr.h"
#include "scrivane/scrivane_lib.h"

#include <QAbstractTableModel>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

class QPrinter;
class QTreeView;
class QPushButton;

namespace annalo {

// One row of the list, as it shows: date "yyyy-mm-dd", time "hh:mm:ss".
struct LogRow {
    QString date, time, event, user, notes;
    int sequence = 0;     // the order in which it was read
    long long when = 0;   // yyyymmddhhmmss, the sort key
};

// The list's rows and captions.
class LogListModel : public QAbstractTableModel {
public:
    static constexpr int kColumns = 5;
    explicit LogListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setCaptions(const QStringList& captions) { m_captions = captions; }
    // Replaces every row, newest first (by "<date> <time>", descending).
    void setRows(std::vector<LogRow> rows);
    const LogRow& row(int r) const { return m_rows[std::size_t(r)]; }
    QString cell(int r, int column) const;

private:
    std::vector<LogRow> m_rows;
    QStringList m_captions;
};

// The texts of the viewer by string id (201 to 210), from log.ini [Names].
QString annaloText(int stringId);

// The export's tab count after an event type of `length` characters.
int exportTabs(int length);

class CAnnaloDlg : public QWidget {
public:
    static constexpr int kDialogId = 201;
    static constexpr int kListId = 1000;
    static constexpr int kPrintId = 1001;
    static constexpr int kSaveAsId = 1002;
    static constexpr int kRefreshId = 1003;
    static constexpr int kOpenId = 1004;
    static constexpr int kColumnWidths[LogListModel::kColumns] = {80, 80, 220, 98, 150};

    explicit CAnnaloDlg(QWidget* parent = nullptr);
    ~CAnnaloDlg() override;

    // Opens and shows that log (the control's ReadLogFile and the open button).
    void ReadLogFile(const std::string& path);
    void OnPrint();
    void OnSaveAs();
    void OnRefresh();
    void OnOpen();

    // Writes the list, in its order, as the export's text file; false (after
    // telling the user) when the file cannot be made or written.
    bool ExportTo(std::string path);

    bool HasReader() const { return static_cast<bool>(m_reader); }
    const std::string& LogPath() const { return m_path; }
    const LogListModel& List() const { return *m_model; }
    // The printer the print dialog edits; it keeps its settings between jobs.
    QPrinter& Printer() { return *m_printer; }

private:
    void fillList();
    // The display name of an event id, asked of the reader once per id.
    const QString& eventName(short eventId);

    platform::com::ComPtr<Izo_LogRead> m_reader;
    std::string m_path;
    LogListModel* m_model = nullptr;
    QTreeView* m_list = nullptr;
    QPushButton* m_refresh = nullptr;
    std::unique_ptr<QPrinter> m_printer;
    std::vector<std::pair<short, QString>> m_eventNames;
};

}  // namespace annalo
