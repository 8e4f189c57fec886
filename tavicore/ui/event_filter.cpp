/*
 * Keeps the event explorer's date filter in the product's settings, edits it in a dialog, and
 * builds the explorer's toolbar. Free functions read and write the filter switch and two moments,
 * converting between SYSTEMTIME and a slash-and-colon text form. CEventFilter loads these values
 * in OnInitDialog, which DoModal runs before exec. It mirrors each moment across a calendar, a
 * date picker and a time picker whose handlers write back into m_from or m_to, and on OK it stores
 * them only when from is not after to. Reset rewrites the stored values and reloads the controls,
 * while CEvntExpTB turns a fixed list of command ids into actions that call back with their id.
 */
#include "tavicore/ui/event_filter.h"

#include "common/kc_reg.h"
#include "platform/time_convert.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_resources.h"

#include <QAction>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>

#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace {

constexpr const char* kFilterSection = "Filter";
constexpr const char* kDateSection = "Filter\\DateFilter";
constexpr const char* kRangeRefused = "From Date >>> To Date !!!!!!!!\npls. Select different date range";

// Drops milliseconds so a moment held here matches what its stored text reads back as, since the
// text form keeps whole seconds only.
SYSTEMTIME nowToTheSecond() {
    SYSTEMTIME now = platform::currentLocalTime();
    now.wMilliseconds = 0;
    return now;
}

QDate dateOf(const SYSTEMTIME& t) { return QDate(t.wYear, t.wMonth, t.wDay); }
QTime timeOf(const SYSTEMTIME& t) { return QTime(t.wHour, t.wMinute, t.wSecond); }

// Gives a count usable for ordering; a moment the conversion refuses yields 0 and so compares as
// earlier than any converted one.
ULONGLONG ticksOf(const SYSTEMTIME& t) {
    FILETIME f{};
    return platform::systemTimeToFileTime(t, f) ? platform::fileTimeValue(f) : 0;
}

}  // namespace

// A missing or unreadable value reads as 0, the switch's off state.
DWORD EventFilterType() {
    DWORD type = 0;
    CKcReg reg = ProductKey(kFilterSection);
    if (!reg.GetDword(kFilterSection, "Filter Type", &type)) type = 0;
    return type;
}

void SetEventFilterType(DWORD type) {
    CKcReg reg = ProductKey(kFilterSection);
    reg.SetDword(kFilterSection, "Filter Type", &type);
}

// Example: "5/3/2021 14:7:9" gives day 5, month 3, year 2021, hour 14, minute 7, second 9, while
// "5/3/2021" sets only day, month and year and keeps base's time. Runs of separators give empty
// pieces, which are skipped without taking a slot, so "5//3" sets day 5 and month 3.
SYSTEMTIME ParseFilterDate(const std::string& text, const SYSTEMTIME& base) {
    long fields[6] = {base.wDay, base.wMonth, base.wYear, base.wHour, base.wMinute, base.wSecond};
    int taken = 0;
    std::size_t at = 0;
    // After a trailing separator `at` equals text.size(); substr then yields an empty piece and
    // find returns npos, which ends the loop.
    while (at <= text.size() && taken < 6) {
        const std::size_t end = text.find_first_of("/ :", at);
        const std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!piece.empty()) {
            fields[taken++] = std::strtol(piece.c_str(), nullptr, 10);
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    SYSTEMTIME out = base;
    out.wDay = WORD(fields[0]);
    out.wMonth = WORD(fields[1]);
    out.wYear = WORD(fields[2]);
    out.wHour = WORD(fields[3]);
    out.wMinute = WORD(fields[4]);
    out.wSecond = WORD(fields[5]);
    return out;
}

// Writes the form ParseFilterDate reads, without zero padding: 5 March 2021 14:07:09 becomes
// "5/3/2021 14:7:9".
std::string FormatFilterDate(const SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%ld/%ld/%ld %ld:%ld:%ld", long(t.wDay), long(t.wMonth), long(t.wYear),
                  long(t.wHour), long(t.wMinute), long(t.wSecond));
    return text;
}

// A stored value fills the fields it has and takes the rest from now, so a value holding only a
// date gets the current time of day.
SYSTEMTIME ReadFilterDate(const char* valueName, bool* found) {
    char text[CKcReg::kTextBytes] = {};
    DWORD size = sizeof text;
    CKcReg reg = ProductKey(kDateSection);
    const bool stored = reg.GetString(kDateSection, valueName, text, &size) != FALSE;
    if (found != nullptr) *found = stored;
    const SYSTEMTIME now = nowToTheSecond();
    return stored ? ParseFilterDate(text, now) : now;
}

void WriteFilterDate(const char* valueName, const SYSTEMTIME& moment) {
    CKcReg reg = ProductKey(kDateSection);
    reg.SetString(kDateSection, valueName, FormatFilterDate(moment).c_str());
}

// Builds two identical columns, from in column 0 and to in column 1. Each handler captures a
// pointer to the member its column edits, so the controls write into m_from or m_to as they change
// rather than being read when OK is pressed.
CEventFilter::CEventFilter(QWidget* parent) : QDialog(parent) {
    setWindowTitle(UiDialogText(kDialogId, 0, "Date filter"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(UiDialogText(kDialogId, 1004, "From"), this), 0, 0);
    grid->addWidget(new QLabel(UiDialogText(kDialogId, 1005, "To"), this), 0, 1);
    int column = 0;
    for (auto [calendarId, dateId, timeId] : {std::tuple{kFromCalendar, kFromDate, kFromTime},
                                              std::tuple{kToCalendar, kToDate, kToTime}}) {
        auto* calendar = UiSetControlId(new QCalendarWidget(this), calendarId);
        auto* date = UiSetControlId(new QDateEdit(this), dateId);
        date->setCalendarPopup(true);
        date->setDisplayFormat("dd/MM/yyyy");
        auto* time = UiSetControlId(new QTimeEdit(this), timeId);
        time->setDisplayFormat("HH:mm:ss");
        grid->addWidget(calendar, 1, column);
        grid->addWidget(date, 2, column);
        grid->addWidget(time, 3, column);
        SYSTEMTIME* moment = column == 0 ? &m_from : &m_to;
        // A calendar pick changes only the moment's year, month and day, and copies the date into
        // the date edit so both controls agree.
        QObject::connect(calendar, &QCalendarWidget::selectionChanged, this, [this, calendar, date, moment] {
            takeDate(*moment, calendar->selectedDate());
            date->setDate(calendar->selectedDate());
        });
        // A date typed or picked in the picker counts once its drop-down
        // closes or the typing ends; the calendar follows it.
        auto fromPicker = [this, calendar, date, moment] {
            if (!date->date().isValid()) return;
            takeDate(*moment, date->date());
            calendar->setSelectedDate(date->date());
        };
        QObject::connect(date->calendarWidget(), &QCalendarWidget::clicked, this, fromPicker);
        QObject::connect(date, &QDateEdit::editingFinished, this, fromPicker);
        // Only hour, minute and second change here, so date and time edits never overwrite each
        // other's fields.
        QObject::connect(time, &QTimeEdit::timeChanged, this, [moment](const QTime& t) {
            if (!t.isValid()) return;
            moment->wHour = WORD(t.hour());
            moment->wMinute = WORD(t.minute());
            moment->wSecond = WORD(t.second());
        });
        ++column;
    }
    auto* buttons = new QHBoxLayout();
    for (auto [id, text] : {std::pair{kOk, "OK"}, std::pair{kReset, "Reset"}, std::pair{kCancel, "Cancel"}}) {
        auto* b = UiSetControlId(new QPushButton(UiDialogText(kDialogId, UINT(id), text), this), id);
        // Keeps a focused button from becoming the default, so Enter in a date or time edit does
        // not press OK or Reset.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        QObject::connect(b, &QPushButton::clicked, this, [this, id = id] {
            if (id == kOk) OnOK();
            else if (id == kReset) OnReset();
            else done(IDCANCEL);
        });
    }
    grid->addLayout(buttons, 4, 0, 1, 2);
}

CEventFilter::~CEventFilter() = default;

// The controls are loaded before exec so the dialog opens on the stored range; exec returns the
// code later passed to done.
int CEventFilter::DoModal() {
    OnInitDialog();
    return exec();
}

// The close box ends the dialog as Cancel does, writing no settings.
void CEventFilter::closeEvent(QCloseEvent* event) {
    event->accept();
    done(IDCANCEL);
}

// An invalid date leaves the moment unchanged.
void CEventFilter::takeDate(SYSTEMTIME& moment, const QDate& date) {
    if (!date.isValid()) return;
    moment.wYear = WORD(date.year());
    moment.wMonth = WORD(date.month());
    moment.wDay = WORD(date.day());
}

// A moment whose date or time Qt rejects, such as one parsed from a malformed stored value, is
// shown as now; the moment itself is not changed here.
void CEventFilter::showMoment(const SYSTEMTIME& moment, int calendarId, int dateId, int timeId) {
    SYSTEMTIME shown = moment;
    if (!dateOf(shown).isValid() || !timeOf(shown).isValid()) {
        shown = nowToTheSecond();  // a stored moment that is no date shows as now
    }
    const SYSTEMTIME keep = shown;
    UiControl<QCalendarWidget>(this, calendarId)->setSelectedDate(dateOf(keep));
    UiControl<QDateEdit>(this, dateId)->setDate(dateOf(keep));
    UiControl<QTimeEdit>(this, timeId)->setTime(timeOf(keep));
}

// Switch 0 shows the first event's date through now, while any other switch value shows the stored
// From Date and To Date. m_filterType is then set to 1, so pressing OK stores the switch as on.
void CEventFilter::OnInitDialog() {
    const DWORD type = EventFilterType();
    m_from = ReadFilterDate(type == 0 ? "First Event Date" : "From Date");
    m_to = type == 0 ? nowToTheSecond() : ReadFilterDate("To Date");
    // Showing a moment moves the controls, whose handlers write it back: the
    // moments are kept aside while the controls take them.
    const SYSTEMTIME from = m_from, to = m_to;
    showMoment(from, kFromCalendar, kFromDate, kFromTime);
    showMoment(to, kToCalendar, kToDate, kToTime);
    // Restoring discards what the handlers wrote, so an invalid stored moment stays as read
    // instead of becoming the now its controls display.
    m_from = from;
    m_to = to;
    m_filterType = 1;
}

void CEventFilter::OnOK() {
    // Equal moments count as a valid range. Example: from 5/3/2021 10:0:0 and to 5/3/2021 9:0:0
    // gives from the larger count, so the message is shown.
    if (ticksOf(m_from) <= ticksOf(m_to)) {
        SetEventFilterType(DWORD(m_filterType));
        WriteFilterDate("From Date", m_from);
        WriteFilterDate("To Date", m_to);
    } else {
        // A refused range changes nothing: neither the dates nor the switch.
        UiMessageBox(this, kRangeRefused, UiString(10000, "Velmoor"), MB_OK);
    }
    done(IDOK);
}

// Turns the switch off, copies the stored First Event Date text unchanged into From Date (empty
// text when it is missing) and sets To Date to now. It then reloads the controls, which under
// switch 0 show the first event's date through now.
void CEventFilter::OnReset() {
    SetEventFilterType(0);
    char text[CKcReg::kTextBytes] = {};
    DWORD size = sizeof text;
    CKcReg reg = ProductKey(kDateSection);
    if (!reg.GetString(kDateSection, "First Event Date", text, &size)) text[0] = '\0';
    reg.SetString(kDateSection, "From Date", text);
    WriteFilterDate("To Date", nowToTheSecond());
    OnInitDialog();
}

// ---- the explorer's toolbar ----

namespace {
// This order fixes both the button order and which 16-pixel slice of the bitmap each button takes.
constexpr UINT kToolbarCommands[] = {32127, 32128, 32129, 32132, 32147, 32915, 32913, 32130};
}  // namespace

// Keeps at most kTipChars (79) characters; shorter strings pass unchanged.
QString CEvntExpTB::TipText(UINT id) {
    return QString::fromStdString(UiString(id)).left(kTipChars);
}

CEvntExpTB::CEvntExpTB(QWidget* parent, std::function<void(UINT)> command) : QToolBar(parent) {
    UiSetControlId(this, kControlId);
    setIconSize(QSize(16, 15));
    const QPixmap strip = UiMaskedBitmap(kBitmapId);
    addSeparator();
    int image = 0;
    for (UINT id : kToolbarCommands) {
        QAction* action = addAction(TipText(id));
        action->setToolTip(TipText(id));
        action->setObjectName(UiControlName(int(id)));
        // Slices are 16 by 15 at x = image * 16, so the fourth command takes x 48. image advances
        // even without a strip, keeping icons matched to command order.
        if (!strip.isNull()) action->setIcon(QIcon(strip.copy(image * 16, 0, 16, 15)));
        ++image;
        QObject::connect(action, &QAction::triggered, this, [command, id] { command(id); });
        m_buttons.emplace_back(id, action);
        // Separators follow the second and third commands, setting them apart from their
        // neighbours.
        if (id == 32128 || id == 32129) addSeparator();
    }
    // Both ids are in kToolbarCommands, so Button finds them here; they stay hidden until shown
    // through Button.
    Button(32132)->setVisible(false);
    Button(32147)->setVisible(false);
}

// Searches in insertion order; an id not on the toolbar gives nullptr.
QAction* CEvntExpTB::Button(UINT id) const {
    for (const auto& [commandId, action] : m_buttons) {
        if (commandId == id) return action;
    }
    return nullptr;
}
