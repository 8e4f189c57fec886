#pragma once
// CZoSchedEng: the weekly scheduler engine object (Horvane.ZoSchedEng). It
// holds a timetable (horvane/sched_timetable.h), loads and saves it as a source
// file, and while running checks the clock on a timer of its own hidden window
// ("SchedEngWindow", timer 1, every Interval milliseconds): each new minute it
// raises TaskTime to every sink for each task of that very minute, in list
// order.
//
// A task whose minute passed without a tick (the process was held up) is
// skipped, not fired late and not left in the way: every tick finds the next
// task from the clock again, so one missed minute never holds back the rest
// of the week. A minute's tasks fire once: the engine keeps the latest minute
// a tick looked at, across a stop and start within it and while the clock is
// set back (the end of summer time, a correction), so minutes seen already do
// not fire again. Tasks at hour 24 or minute 60 are accepted and never come
// due.
//
// The limits Interval, MaxSuppOperations and MaxDayTasks are read at
// construction from HKEY_LOCAL_MACHINE\Software\Quennel\ZoSchedEng\General
// (and written back with their defaults when missing).
//
// Threads: the creating thread (the object's window and timer live there; the
// tick, the event and every method run on it). Failures return 0x80040000 OR
// a SCHEDENG_ERR code; nothing throws.

#include "horvane/horvane_lib.h"
#include "horvane/sched_timetable.h"
#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/message_window.h"
#include "platform/types.h"

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>

class CZoSchedEng
    : public platform::com::ComObject<CZoSchedEng, platform::com::DispatchImpl<CZoSchedEng, IHorvane>,
                                      platform::com::ConnectionPointContainerImpl<CZoSchedEng>> {
public:
    // The local time now; tests hand in a clock of their own.
    using Clock = std::function<SYSTEMTIME()>;

    static constexpr platform::UINT_PTR kTimerId = 1;
    static constexpr DWORD kDefaultIntervalMs = 30000;
    static constexpr DWORD kDefaultMaxOperations = 200;
    static constexpr DWORD kDefaultMaxDayTasks = 200;
    // The tick must come at least once a minute, or minutes go by unseen.
    static constexpr DWORD kMaxIntervalMs = 59000;
    // A step back of the clock longer than this means the clock was wrong
    // before: the week starts again from the new time.
    static constexpr long long kLongestStepBackMinutes = 24 * 60;

    CZoSchedEng();
    explicit CZoSchedEng(Clock clock);
    ~CZoSchedEng() override;

    static std::span<const platform::com::DispatchMember<CZoSchedEng>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT OpenSource(BSTR bstrSource) override;
    HRESULT AddTask(LONG OperationID, LONG day, LONG hour, LONG minute, LONG second, LONG lParam, BSTR bstrParam,
                    LONG* pTaskID) override;
    HRESULT RemoveTask(LONG day, LONG nTaskID) override;
    HRESULT FindFirstOperation(LONG* pOperationID, BSTR* bstrDesc) override;
    HRESULT FindNextOperation(LONG* pOperationID, BSTR* bstrDesc) override;
    HRESULT FindCloseOperation() override;
    HRESULT FindFirstTask(LONG day, LONG* pOperationID, LONG* pHour, LONG* pMinute, LONG* pSecond, LONG* plParam,
                          BSTR* pBstrParam, LONG* pTaskID) override;
    HRESULT FindNextTask(LONG day, LONG* pOperationID, LONG* pHour, LONG* pMinute, LONG* pSecond, LONG* plParam,
                         BSTR* pBstrParam, LONG* pTaskID) override;
    HRESULT FindCloseTask(LONG day) override;
    HRESULT SaveAs(BSTR bstrSource) override;
    HRESULT Save() override;
    HRESULT CloseSource() override;
    HRESULT GetLastErr(LONG* pErr) override;
    HRESULT get_State(LONG* pState) override;

    // The hidden window whose timer drives the tick (0 when it could not be made).
    platform::HWND WindowHandle() const;
    DWORD IntervalMs() const { return m_intervalMs; }
    const std::string& SourceName() const { return m_source; }
    // The task the engine waits for now (invalid when the week is empty).
    horvane::TaskPosition NextTask() const { return m_next; }

    // The source file a name stands for: a name without a folder separator
    // lies in the program folder; backslashes are folder separators.
    static std::string ResolveSource(const std::string& name);

private:
    class TickWindow;

    void readLimits();
    void onTick();
    // Finds the next task from the clock again (after Start and every change).
    void reposition();
    void traceSkipped(long long minute) const;
    HRESULT writeSource(const std::string& path);
    HRESULT fail(int code) const;
    HRESULT giveTask(int result, const horvane::SchedTask& task, LONG* pOperationID, LONG* pHour, LONG* pMinute,
                     LONG* pSecond, LONG* plParam, BSTR* pBstrParam, LONG* pTaskID) const;

    Clock m_clock;
    DWORD m_intervalMs = kDefaultIntervalMs;
    DWORD m_maxOperations = kDefaultMaxOperations;
    DWORD m_maxDayTasks = kDefaultMaxDayTasks;
    horvane::SchedTimetable m_timetable{kDefaultMaxOperations, kDefaultMaxDayTasks};
    std::unique_ptr<TickWindow> m_window;
    LONG m_state = SCHEDENG_STATE_STOPPED;
    std::string m_source;
    horvane::TaskPosition m_next;
    // The latest minute (local, counted from 1601) a tick looked at the
    // timetable in; m_ticked is false while there is none to keep.
    bool m_ticked = false;
    long long m_lastTick = 0;

    platform::com::ConnectionPoint m_events{*this, DIID__IHorvaneEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};
