#pragma once
// The date filter of the event explorer and the explorer's toolbar.
//
// CEventFilter (dialog 1539) lets the user pick a "from" and a "to" moment
// (the date by calendar or date picker, the time of day by time picker) and
// stores the range with the filter switch in the instance's settings
// ("Filter\Filter Type", "Filter\DateFilter\From Date" and "To Date"); the
// event lists read them back whenever they are built. A reversed range is
// refused with a message and writes nothing.
//
// CEvntExpTB is the explorer's toolbar (control 436): its buttons carry the
// explorer's command ids and their tool tips are the string resources of those
// ids, cut to 79 characters.
//
// Threads: the user-interface thread only.

#include "platform/types.h"
#include "tavicore/ui/tavicore_ui_api.h"
#include "tavicore/ui/ui_window.h"

#include <QDialog>
#include <QToolBar>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QCalendarWidget;
class QDateEdit;
class QTimeEdit;

// The stored filter switch: 1 the date filter is on, 0 every event is shown.
TAVICORE_UI_API DWORD EventFilterType();
TAVICORE_UI_API void SetEventFilterType(DWORD type);
// A stored moment ("%ld/%ld/%ld %ld:%ld:%ld": day, month, year, hour, minute,
// second); a missing value reads as now (seconds). `missingAsEmpty` gives
// "found" false for a missing value instead.
TAVICORE_UI_API SYSTEMTIME ReadFilterDate(const char* valueName, bool* found = nullptr);
TAVICORE_UI_API void WriteFilterDate(const char* valueName, const SYSTEMTIME& moment);
// Reads the stored form: pieces split at '/', ' ' and ':', each a decimal
// number (0 when it is not one), the first six taken as day, month, year,
// hour, minute and second; fields without a piece keep `base`'s value.
TAVICORE_UI_API SYSTEMTIME ParseFilterDate(const std::string& text, const SYSTEMTIME& base);
TAVICORE_UI_API std::string FormatFilterDate(const SYSTEMTIME& moment);

class TAVICORE_UI_API CEventFilter : public QDialog {
public:
    static constexpr UINT kDialogId = 1539;
    static constexpr int kFromCalendar = 1002, kToCalendar = 1003;
    static constexpr int kFromTime = 1000, kToTime = 1001;
    static constexpr int kFromDate = 1010, kToDate = 1011;
    static constexpr int kOk = 1009, kReset = 1012, kCancel = 1008;

    explicit CEventFilter(QWidget* parent = nullptr);
    ~CEventFilter() override;

    // Runs the dialog: IDOK after OK (also when the range was refused),
    // IDCANCEL after Cancel or the close box.
    int DoModal();

    const SYSTEMTIME& From() const { return m_from; }
    const SYSTEMTIME& To() const { return m_to; }
    int FilterTypeShown() const { return m_filterType; }

protected:
    void closeEvent(class QCloseEvent* event) override;

private:
    void OnInitDialog();
    void OnOK();
    void OnReset();
    void showMoment(const SYSTEMTIME& moment, int calendar, int date, int time);
    void takeDate(SYSTEMTIME& moment, const class QDate& date);

    SYSTEMTIME m_from{};
    SYSTEMTIME m_to{};
    int m_filterType = 0;
};

class TAVICORE_UI_API CEvntExpTB : public QToolBar {
public:
    static constexpr int kControlId = 436;
    static constexpr UINT kBitmapId = 436;
    static constexpr int kTipChars = 79;

    // Builds the buttons; a click runs `command` with the button's id.
    CEvntExpTB(QWidget* parent, std::function<void(UINT)> command);

    QAction* Button(UINT id) const;
    // The tool tip of a command as the toolbar shows it.
    static QString TipText(UINT id);

private:
    std::vector<std::pair<UINT, QAction*>> m_buttons;
};
