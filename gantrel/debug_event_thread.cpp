/*
 * Runs the watchdog's debugger loop on its own std::thread. DebugEventThreadProc alternates pause
 * with a search for the supervised program; once it is found, the thread attaches and hands
 * control to followProcess until the program exits, the wait fails or a stop is seen.
 * followProcess keeps m_threads in step with thread creation and exit and sends exceptions to
 * onException. onException has the app classify each one, then passes it on, reports it, or calls
 * recover. Stop requests go through m_stop under m_mutex and are signalled on m_wake, while
 * m_ended and m_threadId are atomics read from other threads.
 */
#include "gantrel/debug_event_thread.h"

#include "common/lumo_deb.h"
#include "gantrel/exception_names.h"
#include "gantrel/log_time.h"
#include "gantrel/main_frame.h"
#include "gantrel/tool_help_app.h"
#include "platform/message_window.h"

#include <chrono>

namespace gantrel {

using platform::DebugEvent;

CDebugEventThread::CDebugEventThread(CToolHelpApp& app, CMainFrame& frame) : m_app(app), m_frame(frame) {}

CDebugEventThread::~CDebugEventThread() { Stop(); }

bool CDebugEventThread::Start() {
    // Start returns false when a thread is already running or the thread cannot be created.
    if (m_thread.joinable()) return false;
    try {
        m_thread = std::thread([this] { DebugEventThreadProc(); });
    } catch (...) {
        return false;
    }
    return true;
}

void CDebugEventThread::Stop() {
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the mutex before the notify, so a pause between its check and its
        // wait cannot miss it.
        m_stop = true;
    }
    m_wake.notify_all();
    // The join waits for the loop to see the flag: at most one 100 ms event wait, or one 100 ms
    // pause step.
    if (m_thread.joinable()) m_thread.join();
}

bool CDebugEventThread::pause(DWORD ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock lock(m_mutex);
    for (;;) {
        // While attached the event loop reaps: reaping here would take the
        // program's own end from it.
        if (!m_debugger.attached()) platform::ProcessDebugger::reapEndedChildren();
        if (m_stop) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        // The wait is cut into steps of at most 100 ms, so ended children are reaped about that
        // often. A 5000 ms pause loops about 50 times.
        m_wake.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                            std::chrono::milliseconds(100)));
    }
}

bool CDebugEventThread::TerminateDebugged(pid_t pid, DWORD timeoutMs) {
    // Only the debugger thread itself, attached to exactly this pid, may terminate it. Every other
    // call returns false.
    if (!OnItsThread() || !m_debugger.attached() || m_debugger.processId() != pid) return false;
    return m_debugger.terminate(timeoutMs);
}

void CDebugEventThread::DebugEventThreadProc() {
    // The id is stored first, so OnItsThread is true for every call made from the loop.
    m_threadId = std::this_thread::get_id();
    const std::string name = m_app.ProgramName();
    for (;;) {
        if (!pause(kSearchPeriodMs)) break;
        if (!m_app.FindSupervised()) continue;
        const pid_t pid = m_app.ProcessId();
        m_threads.Clear();
        LUMO_TRACE(5, "DebugEventThreadProc() : The process attaches... %ld %s %s", static_cast<long>(pid),
                   DateText().c_str(), TimeText().c_str());
        if (!m_debugger.attach(pid)) {
            LUMO_TRACE(5, "DebugEventThreadProc() : The process exists Attaching Debug failed... %s %s",
                       DateText().c_str(), TimeText().c_str());
            // After a failed attach, the search simply resumes after the next pause.
            m_app.MyGetLastError();
            continue;
        }
        LUMO_TRACE(5, "DebugEventThreadProc() : The process exists Attaching Debug ... %s %s", DateText().c_str(),
                   TimeText().c_str());
        m_app.SetHooked(true);
        if (!followProcess(name)) {
            // followProcess returns false only after a recovery, so Ended reports that case.
            m_ended = true;
            break;
        }
        LUMO_TRACE(5, "DebugEventThreadProc() : Exit WaitForDebugEvent()... %s %s", DateText().c_str(),
                   TimeText().c_str());
        m_app.SetHooked(false);
    }
    // The program is let go (or already gone) before the thread that debugs it ends.
    m_debugger.detach();
}

bool CDebugEventThread::followProcess(const std::string&) {
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            // The stop flag is checked each time a 100 ms event wait ends, and the debugger
            // detaches before returning true. pause then sees the flag and the outer loop ends.
            if (m_stop) {
                m_debugger.detach();
                return true;
            }
        }
        DebugEvent event;
        const auto wait = m_debugger.waitForEvent(event, 100);
        if (wait == platform::ProcessDebugger::Wait::TimedOut) continue;
        // A failed wait is treated like the program's end, so the outer loop searches again.
        if (wait == platform::ProcessDebugger::Wait::Failed) return true;
        const DWORD thread = event.threadId;
        switch (event.kind) {
        case DebugEvent::Kind::CreateThread:
            LUMO_TRACE(5,
                       "DebugEventThreadProc() : event.dwDebugEventCode= CREATE_THREAD_DEBUG_EVENT received... "
                       "ThreadID = %ld, %s %s",
                       static_cast<long>(thread), DateText().c_str(), TimeText().c_str());
            m_threads.Add(thread, static_cast<pid_t>(thread));
            break;
        case DebugEvent::Kind::CreateProcess:
            LUMO_TRACE(5,
                       "DebugEventThreadProc() : event.dwDebugEventCode= CREATE_PROCESS_DEBUG_EVENT received... "
                       "ThreadID = %ld, %s %s",
                       static_cast<long>(thread), DateText().c_str(), TimeText().c_str());
            m_threads.Add(thread, static_cast<pid_t>(thread));
            break;
        case DebugEvent::Kind::ExitThread:
            LUMO_TRACE(5, "DebugEventThreadProc() : event.dwDebugEventCode= EXIT_THREAD_DEBUG_EVENT received... %s %s",
                       DateText().c_str(), TimeText().c_str());
            m_threads.Remove(thread);
            break;
        case DebugEvent::Kind::ExitProcess:
            LUMO_TRACE(5,
                       "DebugEventThreadProc() : event.dwDebugEventCode= EXIT_PROCESS_DEBUG_EVENT received... %s %s",
                       DateText().c_str(), TimeText().c_str());
            m_threads.Remove(thread);
            // The loop returns to the search without detaching here. The next attach follows on
            // the same debugger.
            return true;
        case DebugEvent::Kind::Exception:
            if (!onException(event)) return false;
            break;
        case DebugEvent::Kind::Other:
            // Signals that stand for no fault are the program's own: passed on.
            m_debugger.continueEvent(platform::DBG_EXCEPTION_NOT_HANDLED);
            break;
        }
    }
}

bool CDebugEventThread::onException(const DebugEvent& event) {
    const int kind = m_app.Handle_EXCEPTION_DEBUG_EVENT(event, m_threads, m_debugger);
    const bool fatal = kind == static_cast<int>(ExceptionClass::Fatal);
    // In watch state 1, only a fatal fault is acted on, and it ends the thread through recover.
    if (m_frame.WatchState() == 1) {
        if (!fatal) {
            m_debugger.continueEvent(platform::DBG_EXCEPTION_NOT_HANDLED);
            return true;
        }
        recover();
        return false;
    }
    // Report only. A fault that is not fatal is the program's own business and
    // goes on to it, as every first chance does: the debugger swallows nothing.
    if (!fatal) {
        m_debugger.continueEvent(platform::DBG_EXCEPTION_NOT_HANDLED);
        return true;
    }
    if (event.firstChance) {
        m_app.Beep3();
        m_debugger.continueEvent(platform::DBG_EXCEPTION_NOT_HANDLED);
        return true;
    }
    LUMO_TRACE(5, "Not First chance exception!!!!!!... Reporting to Mail Slot\n");
    // The event is passed on before the window is told, so the program is not held while the
    // message is posted.
    m_debugger.continueEvent(platform::DBG_EXCEPTION_NOT_HANDLED);
    if (const platform::HWND window = m_app.MainWindow(); platform::IsWindow(window)) {
        platform::PostMessage(window, WM_FATAL_EXCEPTION, 0, 0);
    }
    m_app.Beep3();
    // The second beep follows one second later unless Stop arrives first. The result is true
    // either way.
    if (!pause(1000)) return true;
    m_app.Beep3();
    return true;
}

void CDebugEventThread::recover() {
    // Messages are only posted, so this thread never waits for the window.
    if (const platform::HWND window = m_app.MainWindow(); platform::IsWindow(window)) {
        platform::PostMessage(window, WM_FATAL_EXCEPTION, 0, 0);
    }
    LUMO_TRACE(5, "DebugEventThreadProc() : Fatal exeption ... %s %s", DateText().c_str(), TimeText().c_str());
    if (m_frame.ForceReboot()) {
        LUMO_TRACE(5, "%s performed illegal exception %s !!!!!Rebooting the system ... %s %s",
                   m_app.ProgramName().c_str(), m_app.ExceptionName().c_str(), DateText().c_str(),
                   TimeText().c_str());
        m_app.Reboot();
    }
    LUMO_TRACE(5, "DebugEventThreadProc() : Terminating Process ... %s %s", DateText().c_str(), TimeText().c_str());
    // This runs on the debugger thread while it is still attached, the one context in which
    // TerminateDebugged acts.
    m_frame.TerminateStep(true);
    LUMO_TRACE(5, "DebugEventThreadProc() : Restarting The Shell ... %s %s", DateText().c_str(), TimeText().c_str());
    if (const platform::HWND window = m_app.MainWindow(); platform::IsWindow(window)) {
        platform::PostMessage(window, WM_SHELL_RESTART, 0, 0);
    }
}

}  // namespace gantrel
