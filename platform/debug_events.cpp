/*
 * Maps Linux signals to the platform's exception status codes and runs a ptrace-seized process as
 * a stream of debug events. attach seizes every thread that /proc lists and queues the
 * announcement events in m_pending. waitForEvent hands out that queue first, then polls waitpid
 * and passes each status to translate, which may queue follow-up events of its own. A stop that
 * needs an answer leaves its thread in m_stoppedThread with its signal in m_stopSignal;
 * continueEvent, detach or terminate resumes it. forget clears that state once the process is
 * known to be gone.
 */
#include "platform/debug_events.h"

#include "platform/last_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <elf.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
// A timeout equal to this makes waitForEvent poll with no deadline.
constexpr DWORD kInfinite = 0xFFFFFFFF;
// Each seized thread also reports its clones, its own exit before it is reaped, and exec as event
// stops; translate handles each of these.
constexpr long kSeizeOptions = PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC;

// The status codes a fault signal stands for.
constexpr DWORD kAccessViolation = 0xC0000005;
constexpr DWORD kInPageError = 0xC0000006;
constexpr DWORD kIllegalInstruction = 0xC000001D;
constexpr DWORD kPrivilegedInstruction = 0xC0000096;
constexpr DWORD kDatatypeMisalignment = 0x80000002;
constexpr DWORD kBreakpoint = 0x80000003;
constexpr DWORD kSingleStep = 0x80000004;
constexpr DWORD kControlC = 0x40010005;
constexpr DWORD kArrayBoundsExceeded = 0xC000008C;
constexpr DWORD kFloatDivideByZero = 0xC000008E;
constexpr DWORD kFloatInexactResult = 0xC000008F;
constexpr DWORD kFloatInvalidOperation = 0xC0000090;
constexpr DWORD kFloatOverflow = 0xC0000091;
constexpr DWORD kFloatUnderflow = 0xC0000093;
constexpr DWORD kIntegerDivideByZero = 0xC0000094;
constexpr DWORD kIntegerOverflow = 0xC0000095;

// A nullopt code, which a death by SIGFPE passes, becomes 0 and so takes the default branch. The
// subscript-range code maps to the array-bounds status.
DWORD floatingPointCode(std::optional<int> code) {
    switch (code.value_or(0)) {
    case FPE_INTOVF: return kIntegerOverflow;
    case FPE_FLTDIV: return kFloatDivideByZero;
    case FPE_FLTOVF: return kFloatOverflow;
    case FPE_FLTUND: return kFloatUnderflow;
    case FPE_FLTRES: return kFloatInexactResult;
    case FPE_FLTINV: return kFloatInvalidOperation;
    case FPE_FLTSUB: return kArrayBoundsExceeded;
    default: return kIntegerDivideByZero;  // FPE_INTDIV, and one sent by a process
    }
}

// The threads of a process as /proc lists them now.
std::vector<pid_t> threadsOf(pid_t processId) {
    std::vector<pid_t> threads;
    const std::string folder = "/proc/" + std::to_string(processId) + "/task";
    DIR* dir = ::opendir(folder.c_str());
    // An unreadable folder, as when the process is gone, gives an empty list rather than an error.
    if (dir == nullptr) return threads;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        // Entries such as "." and "..", and any name with trailing text, fail this check. Only
        // whole positive numbers count as thread ids.
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && tid > 0) threads.push_back(static_cast<pid_t>(tid));
    }
    ::closedir(dir);
    // Sorted ascending, since readdir gives no defined order.
    std::sort(threads.begin(), threads.end());
    return threads;
}

// False for a tid of another process or one that /proc no longer lists.
bool threadOfProcess(pid_t processId, pid_t tid) {
    const std::string path = "/proc/" + std::to_string(processId) + "/task/" + std::to_string(tid);
    return ::access(path.c_str(), F_OK) == 0;
}

// The job-control stop signals: a stop by one of these is a group stop, not a fault or an ordinary
// signal.
bool isStopSignal(int signal) {
    return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// Kernel-raised faults carry the faulting address; a signal one process sent
// another carries the sender instead.
bool carriesAddress(const siginfo_t& info) {
    // For example, SIGSEGV from a bad load has a positive si_code such as SEGV_MAPERR, so its
    // si_addr is reported. kill(pid, SIGSEGV) gives SI_USER (0), so it reports no address.
    return info.si_code > 0 && (info.si_signo == SIGSEGV || info.si_signo == SIGBUS || info.si_signo == SIGILL ||
                                info.si_signo == SIGFPE || info.si_signo == SIGTRAP);
}

}  // namespace

// A present signalCode means a signal about to be delivered; nullopt means the process died by it.
// Only SIGINT treats the two differently. The other signals map by the same rules, and a nullopt
// code takes their default branch: a death by SIGTRAP gives the breakpoint code, by SIGILL the
// illegal-instruction code.
std::optional<DWORD> exceptionCodeOfSignal(int signal, std::optional<int> signalCode) {
    switch (signal) {
    case SIGSEGV: return kAccessViolation;
    // nullopt compares unequal to BUS_ADRALN, so a death by SIGBUS reports the in-page code.
    case SIGBUS: return signalCode == BUS_ADRALN ? kDatatypeMisalignment : kInPageError;
    case SIGILL:
        return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? kPrivilegedInstruction : kIllegalInstruction;
    case SIGFPE: return floatingPointCode(signalCode);
    case SIGTRAP: return signalCode == TRAP_TRACE ? kSingleStep : kBreakpoint;
    // A console break is an event while the program runs; an end by it is an
    // ordinary end, not a fault.
    case SIGINT: return signalCode ? std::optional<DWORD>(kControlC) : std::nullopt;
    // Signals such as SIGTERM or SIGUSR1 stand for no fault. translate reports them as Other, and
    // a death by them ends the process with no second chance.
    default: return std::nullopt;
    }
}

// This must run on the thread that attached, because the kernel accepts ptrace requests only from
// the tracing thread.
ProcessDebugger::~ProcessDebugger() { detach(); }

bool ProcessDebugger::attach(pid_t processId) {
    if (attached()) {
        SetLastError(ERROR_BUSY);
        return false;
    }
    if (processId <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Only the thread-group leader (tid == pid) is seized here; the loop below seizes the rest.
    // PTRACE_SEIZE attaches without stopping the thread.
    if (::ptrace(PTRACE_SEIZE, processId, nullptr, kSeizeOptions) != 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    m_processId = processId;
    m_threads.insert(processId);
    // Threads that start while the others are seized are found by the next
    // pass (those started by a seized thread are seized with it).
    for (bool grew = true; grew;) {
        grew = false;
        for (pid_t tid : threadsOf(processId)) {
            if (m_threads.count(tid) != 0) continue;
            // A seize that fails, as for a thread that ended meanwhile, is skipped. ownsThread can
            // still claim that tid later through /proc.
            if (::ptrace(PTRACE_SEIZE, tid, nullptr, kSeizeOptions) == 0) {
                m_threads.insert(tid);
                grew = true;
            }
        }
    }
    // Events left from an earlier attachment are dropped, so the first event is always this
    // process's CreateProcess.
    m_pending.clear();
    DebugEvent created;
    created.kind = DebugEvent::Kind::CreateProcess;
    created.processId = static_cast<DWORD>(processId);
    // The main thread's id is the process id.
    created.threadId = static_cast<DWORD>(processId);
    m_pending.push_back(created);
    // m_threads is a std::set, so the CreateThread events follow CreateProcess in ascending thread
    // id.
    for (pid_t tid : m_threads) {
        if (tid == processId) continue;
        DebugEvent thread = created;
        thread.kind = DebugEvent::Kind::CreateThread;
        thread.threadId = static_cast<DWORD>(tid);
        m_pending.push_back(thread);
    }
    // Reset so that a fault death of this process is reported as a second chance once.
    m_secondChanceReported = false;
    return true;
}

ProcessDebugger::Wait ProcessDebugger::waitForEvent(DebugEvent& event, DWORD timeoutMs) {
    // Queued events are returned before any check of attachment. The ExitProcess queued behind a
    // second-chance exception is therefore still delivered after forget has run.
    if (!m_pending.empty()) {
        event = m_pending.front();
        m_pending.pop_front();
        return Wait::Event;
    }
    if (!attached()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return Wait::Failed;
    }
    // With kInfinite the deadline is computed but never checked.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
    // Polling backoff: the sleeps between empty polls go 1, 2, 4, 8, then 10 ms, and reset to 1 ms
    // whenever a status is taken.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // waitpid(-1) with __WALL takes any child or traced thread, clone threads included.
        // WNOHANG keeps it a poll, so the timeout can be honoured.
        const pid_t tid = ::waitpid(-1, &status, __WALL | WNOHANG);
        if (tid > 0) {
            // A status of a thread that is not this process's is consumed and dropped.
            if (ownsThread(tid) && translate(tid, status, event)) return Wait::Event;
            // Events that translate queued are handed out in order before polling again.
            if (!m_pending.empty()) {
                event = m_pending.front();
                m_pending.pop_front();
                return Wait::Event;
            }
            pause = std::chrono::milliseconds(1);
            continue;
        }
        // An interrupted waitpid is retried at once, without sleeping.
        if (tid < 0 && errno == EINTR) continue;
        // kill with signal 0 only probes whether the process exists. ESRCH with no status to take
        // means the process was reaped elsewhere, so ExitProcess is made up here.
        if (tid <= 0 && ::kill(m_processId, 0) != 0 && errno == ESRCH) {
            // The process is gone and its end was taken by another waiter.
            event = DebugEvent{};
            event.kind = DebugEvent::Kind::ExitProcess;
            event.processId = event.threadId = static_cast<DWORD>(m_processId);
            forget();
            return Wait::Event;
        }
        if (timeoutMs != kInfinite && Clock::now() >= deadline) {
            SetLastError(ERROR_TIMEOUT);
            return Wait::TimedOut;
        }
        std::this_thread::sleep_for(pause);
        // The doubled pause is capped at 10 ms: 1, 2, 4, 8, 10, 10.
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
}

// A tid not yet in m_threads still counts if /proc lists it under the process. This covers a new
// thread whose first stop arrives before its creator's clone event.
bool ProcessDebugger::ownsThread(pid_t tid) const {
    return m_threads.count(tid) != 0 || threadOfProcess(m_processId, tid);
}

bool ProcessDebugger::translate(pid_t tid, int status, DebugEvent& event) {
    event = DebugEvent{};
    event.processId = static_cast<DWORD>(m_processId);
    event.threadId = static_cast<DWORD>(tid);
    // The thread has exited or been killed and is no longer traced, so it leaves m_threads before
    // any event is built.
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
        m_threads.erase(tid);
        // Only the leader's end (tid == process id) ends the process; the end of any other thread
        // is just ExitThread.
        if (tid != m_processId) {
            event.kind = DebugEvent::Kind::ExitThread;
            return true;
        }
        DebugEvent ended = event;
        ended.kind = DebugEvent::Kind::ExitProcess;
        // A death carries no si_code, so nullopt is passed, and a death by SIGINT therefore yields
        // no fault.
        const std::optional<DWORD> fault =
            WIFSIGNALED(status) ? exceptionCodeOfSignal(WTERMSIG(status), std::nullopt) : std::nullopt;
        // State is cleared before returning, so the object is detached and the queued ExitProcess
        // is served from m_pending.
        forget();
        // m_secondChanceReported is set at the exit stop and kept by forget. A SIGSEGV death whose
        // PTRACE_EVENT_EXIT was already reported yields only ExitProcess here.
        if (fault && !m_secondChanceReported) {
            // Its end was not seen on the way (a thread's exit stop can be
            // skipped): the death by the signal is the second chance.
            event.kind = DebugEvent::Kind::Exception;
            event.exceptionCode = *fault;
            // m_stoppedThread stays 0, because the thread is already gone and nothing waits for
            // continueEvent.
            event.firstChance = false;
            event.signal = WTERMSIG(status);
            m_pending.push_back(ended);
            return true;
        }
        event = ended;
        return true;
    }
    // Other statuses, such as a continued one, produce no event.
    if (!WIFSTOPPED(status)) return false;
    const int signal = WSTOPSIG(status);
    // The bits above 16 hold the ptrace event number; it is 0 for a plain signal-delivery stop.
    const int stopEvent = status >> 16;
    if (m_threads.count(tid) == 0) {
        // A new thread's first stop can come before its creator's report.
        m_threads.insert(tid);
        const DebugEvent created = [&] {
            DebugEvent e = event;
            e.kind = DebugEvent::Kind::CreateThread;
            return e;
        }();
        // The startup stop of a seized thread, a PTRACE_EVENT_STOP without a stop signal, is
        // simply resumed. Any other first stop is translated now and its event queued behind the
        // CreateThread.
        if (stopEvent == PTRACE_EVENT_STOP && !isStopSignal(signal)) {
            ::ptrace(PTRACE_CONT, tid, nullptr, nullptr);
        } else {
            DebugEvent next;
            if (translate(tid, status, next)) m_pending.push_back(next);
        }
        // The announcement is returned first, and the thread's own event follows from m_pending.
        event = created;
        return true;
    }
    switch (stopEvent) {
    case PTRACE_EVENT_CLONE: {
        // The creator's clone stop is resumed at once; the new thread's id comes from the event
        // message.
        unsigned long created = 0;
        ::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &created);
        ::ptrace(PTRACE_CONT, tid, nullptr, nullptr);
        const auto newThread = static_cast<pid_t>(created);
        // An id of zero, or a thread already announced through its own early stop, produces no
        // second CreateThread.
        if (newThread <= 0 || m_threads.count(newThread) != 0) return false;
        m_threads.insert(newThread);
        event.kind = DebugEvent::Kind::CreateThread;
        event.threadId = static_cast<DWORD>(newThread);
        return true;
    }
    case PTRACE_EVENT_EXEC: {
        // A new program in the same process: its threads are those there now.
        m_threads.clear();
        for (pid_t thread : threadsOf(m_processId)) m_threads.insert(thread);
        ::ptrace(PTRACE_CONT, tid, nullptr, nullptr);
        // exec yields no event to the caller.
        return false;
    }
    case PTRACE_EVENT_EXIT: {
        unsigned long exitStatus = 0;
        ::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &exitStatus);
        // The event message is the wait status the thread is exiting with, so the W macros decode
        // it again.
        const int ended = static_cast<int>(exitStatus);
        const std::optional<DWORD> fault =
            WIFSIGNALED(ended) ? exceptionCodeOfSignal(WTERMSIG(ended), std::nullopt) : std::nullopt;
        // Normal exits, deaths by non-fault signals and deaths already reported resume the thread
        // without an event.
        if (!fault || m_secondChanceReported) {
            ::ptrace(PTRACE_CONT, tid, nullptr, nullptr);
            return false;
        }
        m_secondChanceReported = true;
        event.kind = DebugEvent::Kind::Exception;
        event.exceptionCode = *fault;
        event.firstChance = false;
        event.signal = WTERMSIG(ended);
        // The dying thread stays stopped for continueEvent. With m_stopSignal 0 and
        // m_stoppedAtExit set, continuing delivers nothing.
        m_stoppedThread = tid;
        m_stopSignal = 0;
        m_stoppedAtExit = true;
        return true;
    }
    case PTRACE_EVENT_STOP:
        // A group stop stays a stop (listening lets a SIGCONT end it); any
        // other is one of ours and runs on.
        ::ptrace(isStopSignal(signal) ? PTRACE_LISTEN : PTRACE_CONT, tid, nullptr, nullptr);
        return false;
    // Event 0 is a signal-delivery stop and falls through to the code below.
    case 0:
        break;
    // Any other event stop is resumed without an event.
    default:
        ::ptrace(PTRACE_CONT, tid, nullptr, nullptr);
        return false;
    }
    // A signal about to be delivered.
    siginfo_t info{};
    // When siginfo cannot be read, code 0 is passed and no address is set.
    const bool haveInfo = ::ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) == 0;
    // A code is always present here, so SIGINT maps to the console-break code whatever its
    // si_code.
    const std::optional<DWORD> fault =
        exceptionCodeOfSignal(signal, haveInfo ? std::optional<int>(info.si_code) : std::optional<int>(0));
    event.signal = signal;
    if (fault) {
        event.kind = DebugEvent::Kind::Exception;
        event.exceptionCode = *fault;
        event.firstChance = true;
        if (haveInfo && carriesAddress(info)) {
            event.exceptionAddress = reinterpret_cast<std::uintptr_t>(info.si_addr);
        }
    } else {
        // A non-fault signal still stops the thread; continuing it not handled passes the signal
        // on.
        event.kind = DebugEvent::Kind::Other;
    }
    // Records the stop, so that continueEvent knows which thread to resume and which signal that
    // thread holds.
    m_stoppedThread = tid;
    m_stopSignal = signal;
    m_stoppedAtExit = false;
    return true;
}

bool ProcessDebugger::continueEvent(DWORD status) {
    if (m_stoppedThread == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const pid_t tid = m_stoppedThread;
    // Only DBG_EXCEPTION_NOT_HANDLED passes the signal on; any other status, DBG_CONTINUE
    // included, discards it. At an exit stop nothing is passed either way.
    const int deliver = status == DBG_EXCEPTION_NOT_HANDLED && !m_stoppedAtExit ? m_stopSignal : 0;
    // State is cleared before PTRACE_CONT, so even a failed continue leaves no thread waiting.
    m_stoppedThread = 0;
    m_stopSignal = 0;
    m_stoppedAtExit = false;
    // The signal number travels in ptrace's data argument.
    if (::ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(deliver))) != 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

std::optional<std::uint64_t> ProcessDebugger::instructionPointer(pid_t threadId) const {
#if defined(__x86_64__) || defined(__aarch64__)
    // PTRACE_GETREGSET with NT_PRSTATUS fills the general registers. The thread must be a seized
    // one in a ptrace-stop, or the call fails and sets the last error.
    user_regs_struct registers{};
    iovec vector{&registers, sizeof registers};
    if (::ptrace(PTRACE_GETREGSET, threadId, reinterpret_cast<void*>(NT_PRSTATUS), &vector) != 0) {
        setLastErrorFromErrno(errno);
        return std::nullopt;
    }
#if defined(__x86_64__)
    return registers.rip;
#else
    return registers.pc;
#endif
#else
    (void)threadId;
    // On other architectures the call fails as unsupported.
    SetLastError(ERROR_NOT_SUPPORTED);
    return std::nullopt;
#endif
}

void ProcessDebugger::detach() {
    if (!attached()) return;
    // PTRACE_DETACH needs each thread to be in a ptrace-stop first.
    for (pid_t tid : m_threads) {
        int deliver = 0;
        if (tid == m_stoppedThread) {
            // The thread that waits for continueEvent is already stopped. Its pending signal is
            // passed on unless the stop was an exit stop.
            deliver = m_stoppedAtExit ? 0 : m_stopSignal;
        } else {
            // A thread must be stopped to be let go: interrupt it and take
            // its stop (a signal it was about to get is passed on).
            if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) continue;
            // Each thread gets at most one second to report its interrupt stop; a thread that does
            // not stop in time is skipped.
            const auto deadline = Clock::now() + std::chrono::seconds(1);
            bool stopped = false;
            while (!stopped && Clock::now() < deadline) {
                int status = 0;
                const pid_t got = ::waitpid(tid, &status, __WALL | WNOHANG);
                if (got == tid && WIFSTOPPED(status)) {
                    stopped = true;
                    // A plain signal-delivery stop (event 0) means a signal arrived first; it is
                    // delivered at detach instead of lost.
                    if ((status >> 16) == 0) deliver = WSTOPSIG(status);
                } else if (got == tid || (got < 0 && errno != EINTR)) {
                    break;  // it ended
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            if (!stopped) continue;
        }
        ::ptrace(PTRACE_DETACH, tid, nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(deliver)));
    }
    // The object ends up detached even when some threads were skipped.
    forget();
}

bool ProcessDebugger::terminate(DWORD timeoutMs) {
    if (!attached()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // ESRCH means the process is already gone; the loop below still collects its end.
    if (::kill(m_processId, SIGKILL) != 0 && errno != ESRCH) {
        setLastErrorFromErrno(errno);
        return false;
    }
    // The stop that waited for an answer is over: the kill ends that thread.
    m_stoppedThread = 0;
    m_stopSignal = 0;
    m_stoppedAtExit = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Events are taken until ExitProcess calls forget and ends the loop. With timeoutMs 500 and
    // 200 ms spent, the next wait gets 300 ms.
    while (attached()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        DebugEvent event;
        // A negative remainder is clamped to 0, which makes a single poll.
        const Wait wait = waitForEvent(event, static_cast<DWORD>(std::max<long long>(left, 0)));
        if (wait == Wait::TimedOut) return false;
        if (wait == Wait::Failed) break;
        // A stop that came before the kill took effect: let the kill end it.
        if (m_stoppedThread != 0) continueEvent(DBG_CONTINUE);
    }
    // Leftover events, such as the ExitProcess queued behind a second-chance exception, are
    // discarded.
    m_pending.clear();
    return true;
}

void ProcessDebugger::forget() {
    // Only the process and stop state are dropped. m_pending and m_secondChanceReported are kept,
    // so queued events can still be returned.
    m_processId = 0;
    m_threads.clear();
    m_stoppedThread = 0;
    m_stopSignal = 0;
    m_stoppedAtExit = false;
}

void ProcessDebugger::reapEndedChildren() {
    int status = 0;
    // __WALL includes clone children. The loop ends at 0 (children still running) or -1 (no
    // children left).
    while (::waitpid(-1, &status, __WALL | WNOHANG) > 0) {
    }
}

}  // namespace platform
