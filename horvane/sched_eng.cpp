/*
 * A weekly scheduler engine exposed through IHorvane: it loads a timetable of tasks from an INI
 * source file, lets callers add, remove and enumerate tasks, saves the timetable back, and, while
 * running, fires a TaskTime event for each task whose day, hour and minute match the clock. The
 * constructor reads its limits and tick interval from the registry, sizes the timetable and makes
 * a hidden window whose timer drives onTick. Every change to the timetable is followed by
 * reposition, which sets m_next, the timetable position for the clock's current minute. m_ticked
 * and m_lastTick hold the last minute handled, so that a minute's tasks fire once even across
 * repeated ticks, a stop and start, or a clock set back a little. The clock is injected, so a
 * fixed time can stand in for the local time.
 */
#include "horvane/sched_eng.h"

#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/time_convert.h"

#include <algorithm>
#include <filesystem>

using horvane::kDays;
using horvane::SchedTask;
using platform::com::Variant;

namespace {

// One week's minutes; minute-of-week values are taken modulo this so that they wrap from the
// week's last minute back to Sunday 00:00.
constexpr int kMinutesPerWeek = kDays * 24 * 60;

// Day is a 0-based index counted from Sunday, as wDayOfWeek is. Example: day 2, 13:05 gives 2*1440
// + 13*60 + 5 = 3665.
int minuteOfWeek(int day, LONG hour, LONG minute) { return day * 24 * 60 + int(hour) * 60 + int(minute); }

// The minutes from 1 January 1601 to a local time; -1 for a time that is no date.
long long minuteOfTime(const SYSTEMTIME& time) {
    FILETIME file{};
    // A SYSTEMTIME that names no real date fails the conversion; callers such as onTick test for
    // the -1.
    if (!platform::systemTimeToFileTime(time, file)) return -1;
    // A FILETIME counts 100-nanosecond units, so 600000000 of them are one minute (10^7 per second
    // times 60).
    return static_cast<long long>(platform::fileTimeValue(file) / 600000000ULL);
}

// The minute of the week (from Sunday 00:00) of such a minute: 1 January 1601 was a Monday.
int minuteOfWeek(long long minute) { return int((minute + 24 * 60) % kMinutesPerWeek); }

// A text handed out as a new string; false when memory runs out.
bool giveText(const std::string& text, BSTR* out) {
    // A null out pointer means the caller wants no text, which counts as success.
    if (out == nullptr) return true;
    *out = SysAllocStringLen(text.data(), UINT(text.size()));
    // SysAllocStringLen gives null only when the allocation fails, which the callers turn into
    // E_OUTOFMEMORY.
    return *out != nullptr;
}

std::string textOf(BSTR text) {
    // The text is cut at its first embedded NUL. Every caller tests the BSTR for null before this.
    std::string_view view = platform::com::bstrView(text);
    return std::string(view.substr(0, view.find('\0')));
}

}  // namespace

// The engine's hidden window: its timer 1 is the engine's tick.
class CZoSchedEng::TickWindow : public platform::MessageWindow {
public:
    // The engine owns this window and resets it in its destructor, so the reference never outlives
    // the engine.
    explicit TickWindow(CZoSchedEng& engine) : m_engine(engine) {}

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        // Only the engine's own timer id reaches onTick; every other message goes to the base
        // window procedure.
        if (msg == platform::WM_TIMER && wParam == kTimerId) {
            m_engine.onTick();
            return 0;
        }
        return MessageWindow::WindowProc(msg, wParam, lParam);
    }

private:
    CZoSchedEng& m_engine;
};

// The default engine reads the local time; the other constructor takes any clock, such as the
// fixed one the fuzz harness hands in.
CZoSchedEng::CZoSchedEng() : CZoSchedEng([] { return platform::currentLocalTime(); }) {}

CZoSchedEng::CZoSchedEng(Clock clock) : m_clock(std::move(clock)) {
    // The limits have to be read first, because the timetable is sized from m_maxOperations and
    // m_maxDayTasks.
    readLimits();
    m_timetable = horvane::SchedTimetable(m_maxOperations, m_maxDayTasks);
    m_window = std::make_unique<TickWindow>(*this);
    // A failed window is only traced: WindowHandle then returns 0, Start answers E_FAIL and Stop
    // does nothing.
    if (!m_window->create()) {
        LUMO_TRACE(1, "[E] CZoSchedEng: the engine's window SchedEngWindow could not be made; it cannot run");
    }
}

CZoSchedEng::~CZoSchedEng() {
    // Sinks are unadvised and the window destroyed before the other members go, so no event or
    // timer tick reaches a half-destroyed engine.
    m_events.unadviseAll();
    m_window.reset();
}

std::span<const platform::com::DispatchMember<CZoSchedEng>> CZoSchedEng::dispatchMembers() {
    using platform::com::dispatchMethod;
    static const platform::com::DispatchMember<CZoSchedEng> table[] = {
        {"Start", DISPID_Horvane_Start, &dispatchMethod<&CZoSchedEng::Start>},
        {"Stop", DISPID_Horvane_Stop, &dispatchMethod<&CZoSchedEng::Stop>},
        {"OpenSource", DISPID_Horvane_OpenSource, &dispatchMethod<&CZoSchedEng::OpenSource>},
        {"AddTask", DISPID_Horvane_AddTask, &dispatchMethod<&CZoSchedEng::AddTask>},
        {"RemoveTask", DISPID_Horvane_RemoveTask, &dispatchMethod<&CZoSchedEng::RemoveTask>},
        {"FindFirstOperation", DISPID_Horvane_FindFirstOperation, &dispatchMethod<&CZoSchedEng::FindFirstOperation>},
        {"FindNextOperation", DISPID_Horvane_FindNextOperation, &dispatchMethod<&CZoSchedEng::FindNextOperation>},
        {"FindCloseOperation", DISPID_Horvane_FindCloseOperation, &dispatchMethod<&CZoSchedEng::FindCloseOperation>},
        {"FindFirstTask", DISPID_Horvane_FindFirstTask, &dispatchMethod<&CZoSchedEng::FindFirstTask>},
        {"FindNextTask", DISPID_Horvane_FindNextTask, &dispatchMethod<&CZoSchedEng::FindNextTask>},
        {"FindCloseTask", DISPID_Horvane_FindCloseTask, &dispatchMethod<&CZoSchedEng::FindCloseTask>},
        {"SaveAs", DISPID_Horvane_SaveAs, &dispatchMethod<&CZoSchedEng::SaveAs>},
        {"Save", DISPID_Horvane_Save, &dispatchMethod<&CZoSchedEng::Save>},
        {"CloseSource", DISPID_Horvane_CloseSource, &dispatchMethod<&CZoSchedEng::CloseSource>},
        {"GetLastErr", DISPID_Horvane_GetLastErr, &dispatchMethod<&CZoSchedEng::GetLastErr>},
        {"State", DISPID_Horvane_State, &dispatchMethod<&CZoSchedEng::get_State>,
         WORD(DISPATCH_PROPERTYGET | DISPATCH_METHOD)},
    };
    return table;
}

void CZoSchedEng::readLimits() {
    CKcReg reg("Quennel", "ZoSchedEng", nullptr, "General", platform::HKEY_LOCAL_MACHINE);
    reg.GetDwordDefault(nullptr, "Interval", &m_intervalMs);
    reg.GetDwordDefault(nullptr, "MaxSuppOperations", &m_maxOperations);
    reg.GetDwordDefault(nullptr, "MaxDayTasks", &m_maxDayTasks);
    // Only the interval is range-checked; the two list limits are used as read. Example: a stored
    // Interval of 5 becomes 10 and is traced.
    const DWORD stored = m_intervalMs;
    m_intervalMs = std::clamp<DWORD>(m_intervalMs, 10, kMaxIntervalMs);
    if (m_intervalMs != stored) {
        LUMO_TRACE(1, "[W] CZoSchedEng: Interval %u ms is out of 10 to %u; %u is used", unsigned(stored),
                   unsigned(kMaxIntervalMs), unsigned(m_intervalMs));
    }
}

// 0 when the window is missing or could not be made.
platform::HWND CZoSchedEng::WindowHandle() const { return m_window ? m_window->hwnd() : 0; }

std::string CZoSchedEng::ResolveSource(const std::string& name) {
    // A bare name is placed in the program folder, e.g. "Schedule.ini" becomes that folder's
    // Schedule.ini; a name with any separator is used as a path with backslashes turned into
    // slashes, e.g. "C:\x\s.ini" becomes "C:/x/s.ini".
    if (name.find('\\') == std::string::npos && name.find('/') == std::string::npos) {
        return (platform::programFolder() / name).string();
    }
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

HRESULT CZoSchedEng::fail(int code) const {
    LUMO_TRACE(3, "[E] CZoSchedEng error %d", code);
    // Example: code 14 gives 0x8004000E.
    return schedEngError(code);
}

HRESULT CZoSchedEng::Start() {
    // Without a window there is no timer, so the state stays as it was.
    if (WindowHandle() == 0) return E_FAIL;
    m_state = SCHEDENG_STATE_RUNNING;
    // The last tick's minute is kept while it has not passed (a stop and start
    // within it, or the clock set back since), so its tasks do not fire again;
    // the minutes that went by while stopped are not missed ones.
    if (m_ticked && minuteOfTime(m_clock()) > m_lastTick) m_ticked = false;
    // m_next has to reflect the current minute before the first tick comes.
    reposition();
    // A second Start while running only sets the same timer again.
    platform::SetTimer(WindowHandle(), kTimerId, m_intervalMs);
    return S_OK;
}

HRESULT CZoSchedEng::Stop() {
    if (WindowHandle() != 0) {
        platform::KillTimer(WindowHandle(), kTimerId);
        m_state = SCHEDENG_STATE_STOPPED;
    }
    return S_OK;
}

HRESULT CZoSchedEng::OpenSource(BSTR bstrSource) {
    return platform::com::guarded("CZoSchedEng::OpenSource", [&] {
        if (bstrSource == nullptr) return fail(SCHEDENG_ERR_INVALID_SOURCE_VALUE);
        // m_source is kept even when the file turns out to be missing, so a later Save writes to
        // this path.
        m_source = ResolveSource(textOf(bstrSource));
        Stop();
        // The engine is stopped and the old timetable dropped before anything is checked, so a
        // failed open leaves an empty, stopped engine that the caller has to Start again.
        m_timetable.clear();
        std::error_code error;
        if (!std::filesystem::is_regular_file(m_source, error)) return fail(SCHEDENG_ERR_SOURCE_NOT_EXIST);
        const int result = m_timetable.load(platform::iniReadFile(m_source));
        reposition();
        // A load error code is returned as its HRESULT, but m_timetable keeps and repositions
        // whatever the load left in it.
        return result == 0 ? S_OK : fail(result);
    });
}

HRESULT CZoSchedEng::AddTask(LONG OperationID, LONG day, LONG hour, LONG minute, LONG second, LONG lParam,
                             BSTR bstrParam, LONG* pTaskID) {
    return platform::com::guarded("CZoSchedEng::AddTask", [&] {
        // Day runs 1 (Sunday) to 7 (Saturday) here and becomes index 0 to 6 for the timetable.
        if (!horvane::validDay(day)) return fail(SCHEDENG_ERR_INVALID_DAY_OF_WEEK);
        if (hour < 0 || hour > horvane::kLastHour) return fail(SCHEDENG_ERR_INVALID_HOUR);
        if (minute < 0 || minute > horvane::kLastMinute) return fail(SCHEDENG_ERR_INVALID_MINUTES);
        if (second < 0 || second > horvane::kLastSecond) return fail(SCHEDENG_ERR_INVALID_SECONDS);
        if (bstrParam == nullptr) return fail(SCHEDENG_ERR_INVALID_STRING_PARAM);
        SchedTask task{0, OperationID, hour, minute, second, lParam, textOf(bstrParam)};
        LONG taskId = 0;
        // The timetable picks the task id; the 0 in the task is replaced by it and handed back
        // through pTaskID.
        const int result = m_timetable.insertTask(int(day) - 1, std::move(task), taskId);
        if (result != 0) return fail(result);
        if (pTaskID != nullptr) *pTaskID = taskId;
        reposition();
        return S_OK;
    });
}

HRESULT CZoSchedEng::RemoveTask(LONG day, LONG nTaskID) {
    if (!horvane::validDay(day)) return fail(SCHEDENG_ERR_INVALID_DAY_OF_WEEK);
    const int result = m_timetable.removeTask(int(day) - 1, nTaskID);
    if (result != 0) return fail(result);
    reposition();
    return S_OK;
}

// The enumeration cursor lives in the timetable, so FindNextOperation continues from this call
// until FindCloseOperation.
HRESULT CZoSchedEng::FindFirstOperation(LONG* pOperationID, BSTR* bstrDesc) {
    horvane::SchedOperation op;
    const int result = m_timetable.findFirstOperation(op);
    if (result != 0) return fail(result);
    if (pOperationID != nullptr) *pOperationID = op.id;
    return giveText(op.description, bstrDesc) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZoSchedEng::FindNextOperation(LONG* pOperationID, BSTR* bstrDesc) {
    horvane::SchedOperation op;
    const int result = m_timetable.findNextOperation(op);
    if (result != 0) return fail(result);
    if (pOperationID != nullptr) *pOperationID = op.id;
    return giveText(op.description, bstrDesc) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZoSchedEng::FindCloseOperation() {
    m_timetable.findCloseOperation();
    return S_OK;
}

HRESULT CZoSchedEng::giveTask(int result, const SchedTask& task, LONG* pOperationID, LONG* pHour, LONG* pMinute,
                              LONG* pSecond, LONG* plParam, BSTR* pBstrParam, LONG* pTaskID) const {
    // On a failed lookup no output is written, so the caller's variables keep their earlier
    // values.
    if (result != 0) return fail(result);
    if (pOperationID != nullptr) *pOperationID = task.operationId;
    if (pHour != nullptr) *pHour = task.hour;
    if (pMinute != nullptr) *pMinute = task.minute;
    if (pSecond != nullptr) *pSecond = task.second;
    if (plParam != nullptr) *plParam = task.lParam;
    if (pTaskID != nullptr) *pTaskID = task.taskId;
    return giveText(task.param, pBstrParam) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZoSchedEng::FindFirstTask(LONG day, LONG* pOperationID, LONG* pHour, LONG* pMinute, LONG* pSecond,
                                   LONG* plParam, BSTR* pBstrParam, LONG* pTaskID) {
    if (!horvane::validDay(day)) return fail(SCHEDENG_ERR_INVALID_DAY_OF_WEEK);
    SchedTask task;
    const int result = m_timetable.findFirstTask(int(day) - 1, task);
    return giveTask(result, task, pOperationID, pHour, pMinute, pSecond, plParam, pBstrParam, pTaskID);
}

HRESULT CZoSchedEng::FindNextTask(LONG day, LONG* pOperationID, LONG* pHour, LONG* pMinute, LONG* pSecond,
                                  LONG* plParam, BSTR* pBstrParam, LONG* pTaskID) {
    if (!horvane::validDay(day)) return fail(SCHEDENG_ERR_INVALID_DAY_OF_WEEK);
    SchedTask task;
    const int result = m_timetable.findNextTask(int(day) - 1, task);
    return giveTask(result, task, pOperationID, pHour, pMinute, pSecond, plParam, pBstrParam, pTaskID);
}

HRESULT CZoSchedEng::FindCloseTask(LONG day) {
    if (!horvane::validDay(day)) return fail(SCHEDENG_ERR_INVALID_DAY_OF_WEEK);
    m_timetable.findCloseTask(int(day) - 1);
    return S_OK;
}

HRESULT CZoSchedEng::writeSource(const std::string& path) {
    // The whole file is replaced in one step (a temporary file renamed over
    // it), so sections of an earlier, longer timetable never linger and a
    // failed write leaves the old file whole.
    if (!platform::iniWriteFile(path, m_timetable.sections())) {
        LUMO_TRACE(1, "[E] CZoSchedEng: the timetable could not be written to %s", path.c_str());
        return fail(SCHEDENG_ERR_NO_DATA_SAVED);
    }
    return S_OK;
}

// SaveAs stops the engine and writes to the new path but leaves m_source as it was, so a later
// Save still writes to the opened source.
HRESULT CZoSchedEng::SaveAs(BSTR bstrSource) {
    return platform::com::guarded("CZoSchedEng::SaveAs", [&] {
        if (bstrSource == nullptr) return fail(SCHEDENG_ERR_INVALID_SOURCE_VALUE);
        Stop();
        return writeSource(ResolveSource(textOf(bstrSource)));
    });
}

HRESULT CZoSchedEng::Save() {
    return platform::com::guarded("CZoSchedEng::Save", [&] {
        // Save neither stops the engine nor needs it stopped.
        if (m_source.empty()) return fail(SCHEDENG_ERR_SOURCE_NOT_DEFINED);
        return writeSource(m_source);
    });
}

HRESULT CZoSchedEng::CloseSource() {
    // m_source is kept, so a Save after this writes an empty timetable over the source.
    m_timetable.clear();
    reposition();
    return S_OK;
}

HRESULT CZoSchedEng::GetLastErr(LONG* pErr) {
    // This method always fails with code 13, which it also puts in *pErr.
    if (pErr != nullptr) *pErr = SCHEDENG_ERR_NOT_IMPLEMENTED;
    return schedEngError(SCHEDENG_ERR_NOT_IMPLEMENTED);
}

HRESULT CZoSchedEng::get_State(LONG* pState) {
    if (pState == nullptr) return E_POINTER;
    *pState = m_state;
    return S_OK;
}

void CZoSchedEng::reposition() {
    const SYSTEMTIME now = m_clock();
    // wDayOfWeek counts from 0 for Sunday, matching the timetable's day index.
    m_next = m_timetable.positionFrom(now.wDayOfWeek % kDays, now.wHour, now.wMinute);
}

void CZoSchedEng::traceSkipped(long long minute) const {
    // Before the first tick there is no earlier minute to measure a gap from.
    if (!m_ticked) return;
    const int last = minuteOfWeek(m_lastTick);
    const long long gap = minute - m_lastTick;
    int skipped = 0;
    for (int day = 0; day < kDays; ++day) {
        for (const SchedTask& task : m_timetable.tasks(day)) {
            // Minutes from the last tick forward to the task, wrapped around the week. Example:
            // last tick Monday 10:00 and a gap of 3; a task at 10:01 has since 1 and counts as
            // skipped, while one at 10:03 has since 3, is not below the gap, and fires on this
            // tick.
            const int since = (minuteOfWeek(day, task.hour, task.minute) - last + kMinutesPerWeek) % kMinutesPerWeek;
            if (since > 0 && since < gap) ++skipped;
        }
    }
    if (skipped > 0) {
        LUMO_TRACE(1, "[W] CZoSchedEng: %d task(s) skipped: their minute passed without a tick (%lld minutes unseen)",
                   skipped, gap - 1);
    }
}

void CZoSchedEng::onTick() {
    if (m_state != SCHEDENG_STATE_RUNNING) return;
    const SYSTEMTIME now = m_clock();
    const int today = now.wDayOfWeek % kDays;
    const long long minute = minuteOfTime(now);
    if (minute < 0) {
        LUMO_TRACE(1, "[E] CZoSchedEng: the clock reads no valid time; the tick is left out");
        return;
    }
    if (m_ticked && minute <= m_lastTick) {
        // The same minute again, or the clock set back: every minute up to
        // the latest one seen had its tasks already.
        if (m_lastTick - minute <= kLongestStepBackMinutes) return;
        LUMO_TRACE(1, "[W] CZoSchedEng: the clock went back %lld minutes; the week starts again from it",
                   m_lastTick - minute);
        m_ticked = false;
    }
    // This has to run before m_lastTick moves to the current minute, since it measures the gap
    // from the old one.
    traceSkipped(minute);
    m_ticked = true;
    m_lastTick = minute;

    // The tasks of this minute, copied first: a sink may change the timetable
    // while it handles the event.
    std::vector<SchedTask> due;
    // m_next comes from the timetable; the loop below reads only tasks of today whose hour and
    // minute equal the clock's. Task seconds are not compared, so every task of a minute fires on
    // its first tick.
    m_next = m_timetable.positionFrom(today, now.wHour, now.wMinute);
    while (m_next.valid && m_next.day == today) {
        const SchedTask& task = m_timetable.tasks(m_next.day)[m_next.index];
        if (task.hour != now.wHour || task.minute != now.wMinute) break;
        due.push_back(task);
        m_next = m_timetable.advance(m_next);
        // When the timetable comes round the week back to the start of today (only today has
        // tasks), this stops the loop before the same tasks are collected twice.
        if (m_next.valid && m_next.day == today && m_next.index == 0) break;  // came round to today again
    }
    for (const SchedTask& task : due) {
        // The event's first argument is the task's operation id, then its lParam and its text.
        const Variant args[] = {Variant::i4(task.operationId), Variant::i4(task.lParam), Variant::text(task.param)};
        m_events.fire(DISPID_Horvane_TaskTime, std::span<const Variant>(args));
    }
}
