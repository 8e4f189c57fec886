#pragma once
// Debugging a running process: attaching to it, taking its debug events one at
// a time and continuing each, over ptrace.
//
// The events are the system's: the process and each of its threads are
// announced (at attach for those already there, then as they come), threads
// and the process are reported as they end, and a fault is an exception event
// with the platform's status code. A fault is a signal the kernel raises for a
// bad instruction or access, or the few signals a program can raise at itself
// that stand for one (SIGTRAP a breakpoint, SIGINT a console break):
//  - first chance: the signal is about to be delivered; continuing the event
//    "not handled" delivers it (the program's own handler runs, or the signal's
//    default action ends it), continuing it "handled" discards it;
//  - second chance: the process is ending because of it (a death by a fault
//    signal); reported once, on the thread that reports its end first.
// Every other signal is an event of kind Other, delivered when continued "not
// handled". Attaching stops nothing: the process is seized without the stop an
// attach would otherwise send it. A stop the program gets (SIGSTOP) keeps it
// stopped until it is continued by a signal, as without a debugger.
//
// Threads: the thread that attaches is the debugger (the kernel ties a traced
// thread to the thread that traces it); only it may call the object, and its
// end detaches the process. Waiting reaps every child of this process that
// ends meanwhile, so a program that debugs lets this object reap its children
// (platform::Process objects it starts are forgotten, not released). Failures
// set the thread's last error and are reported by result; nothing throws.

#include "platform/types.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <sys/types.h>

namespace platform {

// Continue statuses of a debug event.
inline constexpr DWORD DBG_CONTINUE = 0x00010002;
inline constexpr DWORD DBG_EXCEPTION_NOT_HANDLED = 0x80010001;

struct DebugEvent {
    enum class Kind { CreateProcess, CreateThread, ExitThread, ExitProcess, Exception, Other };
    Kind kind = Kind::Other;
    DWORD processId = 0;
    DWORD threadId = 0;
    // Exception events: the status code, whether this is the first chance, and
    // the faulting address (0 when a signal sent by a process has none).
    DWORD exceptionCode = 0;
    bool firstChance = true;
    std::uint64_t exceptionAddress = 0;
    // The signal behind an exception or an Other event.
    int signal = 0;
};

// The status code of a fault signal with its si_code (first chance), or, with
// a code of nullopt, of a death by that signal; nullopt when the signal stands
// for no fault.
std::optional<DWORD> exceptionCodeOfSignal(int signal, std::optional<int> signalCode);

class ProcessDebugger {
public:
    ProcessDebugger() = default;
    ~ProcessDebugger();
    ProcessDebugger(const ProcessDebugger&) = delete;
    ProcessDebugger& operator=(const ProcessDebugger&) = delete;

    // Attaches to every thread of the process. The first events then announce
    // the process (its main thread) and each other thread.
    bool attach(pid_t processId);
    bool attached() const { return m_processId > 0; }
    pid_t processId() const { return m_processId; }

    enum class Wait { Event, TimedOut, Failed };
    // The next debug event within timeoutMs. The thread that reported it stays
    // stopped until continueEvent (announcements and ends stop nothing). After
    // ExitProcess the object is detached. Failed: not attached.
    Wait waitForEvent(DebugEvent& event, DWORD timeoutMs);

    // Continues the thread of the last event: DBG_CONTINUE or
    // DBG_EXCEPTION_NOT_HANDLED (see the header comment). False when no
    // thread waits for it.
    bool continueEvent(DWORD status);

    // The instruction pointer of a stopped thread of the process.
    std::optional<std::uint64_t> instructionPointer(pid_t threadId) const;

    // Lets the process go: every thread is released and runs on; a signal
    // that was about to be delivered is delivered.
    void detach();

    // Ends the process at once (SIGKILL) and takes its end here: the last
    // stops of its threads are the debugger's to continue, so a process
    // killed by the thread that debugs it would otherwise never end while
    // that thread waits for it. A signal that was about to be delivered is
    // dropped. Detached once the process has ended; false when it was not
    // attached, the kill was refused, or it had not ended within timeoutMs.
    bool terminate(DWORD timeoutMs);

    // Reaps children of this process that have ended and are not debugged
    // (for the time no process is attached). Never waits.
    static void reapEndedChildren();

private:
    // Turns one wait status of a thread into an event; false when the status
    // was handled here (continued, or not ours).
    bool translate(pid_t tid, int status, DebugEvent& event);
    bool ownsThread(pid_t tid) const;
    void forget();

    pid_t m_processId = 0;
    std::set<pid_t> m_threads;
    std::deque<DebugEvent> m_pending;
    // The thread that waits for continueEvent and the signal its stop holds.
    pid_t m_stoppedThread = 0;
    int m_stopSignal = 0;
    bool m_stoppedAtExit = false;
    bool m_secondChanceReported = false;
};

}  // namespace platform
