#pragma once
// CDebugEventThread: the watchdog's debugger thread (debug mode 1). Every
// 5000 ms it looks for the supervised program; found, it attaches as its
// debugger, keeps the table of its threads and answers each debug event: a
// fatal fault is reported, and in watch state 1 the program is terminated and
// the watchdog restarted (the thread then ends); other faults and signals go
// on to the program. When the program ends (or the wait fails) it looks again.
//
// Thread: its own. Stop() (any thread but its own) ends it promptly and
// detaches; what the window must hear is posted, never waited for. The
// watchdog's children are reaped here while it runs (see
// platform/debug_events.h).

#include "gantrel/thread_table.h"
#include "platform/debug_events.h"
#include "platform/types.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace gantrel {

class CToolHelpApp;
class CMainFrame;

inline constexpr DWORD kSearchPeriodMs = 5000;

class CDebugEventThread {
public:
    CDebugEventThread(CToolHelpApp& app, CMainFrame& frame);
    ~CDebugEventThread();
    CDebugEventThread(const CDebugEventThread&) = delete;
    CDebugEventThread& operator=(const CDebugEventThread&) = delete;

    bool Start();
    void Stop();
    // True once the thread has ended by itself (after a recovery).
    bool Ended() const { return m_ended.load(); }
    // True on the debugger thread itself.
    bool OnItsThread() const { return std::this_thread::get_id() == m_threadId.load(); }
    // On the debugger thread: ends the process it debugs and takes its end
    // (nobody else can let a debugged process finish ending). False when it
    // does not debug `pid` or the process did not end within timeoutMs.
    bool TerminateDebugged(pid_t pid, DWORD timeoutMs);

private:
    void DebugEventThreadProc();
    // Waits up to ms for Stop, reaping the watchdog's ended children; false
    // when stopped.
    bool pause(DWORD ms);
    // The event loop while attached; false when the thread must end.
    bool followProcess(const std::string& programName);
    // One exception event; false when the thread must end (recovery).
    bool onException(const platform::DebugEvent& event);
    void recover();

    CToolHelpApp& m_app;
    CMainFrame& m_frame;
    platform::ProcessDebugger m_debugger;
    CThreadTable m_threads;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_ended{false};
    std::atomic<std::thread::id> m_threadId{};
};

}  // namespace gantrel
