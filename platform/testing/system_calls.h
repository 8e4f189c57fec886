#pragma once
// Following a child test process's system calls (x86-64): the child asks to
// be traced and stops itself,
//
//   if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return kCannotBeTraced;
//   ::raise(SIGSTOP);
//
// and the test sees each call as the child enters it, with its registers.

#include <csignal>
#include <functional>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>

namespace velmoor::testing {

// The exit code of a child that could not ask to be traced.
inline constexpr int kCannotBeTraced = 5;

enum class Followed {
    ToTheEnd,      // the child ended; `status` says how
    Stopped,       // onEntry asked to stop following (the child stays stopped)
    NotPermitted,  // the child could not be traced here
    Failed,        // a wait or a trace request failed
};

// Hands each system call the child enters to `onEntry` until the child ends
// or onEntry returns false.
inline Followed followSystemCalls(pid_t pid, const std::function<bool(const user_regs_struct&)>& onEntry,
                                  int* status) {
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return Followed::Failed;
    if (WIFEXITED(st) && WEXITSTATUS(st) == kCannotBeTraced) return Followed::NotPermitted;
    if (!WIFSTOPPED(st) || WSTOPSIG(st) != SIGSTOP) return Followed::Failed;
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        return Followed::Failed;
    }
    bool entering = false;
    int deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) return Followed::Failed;
        deliver = 0;
        if (::waitpid(pid, &st, 0) != pid) return Followed::Failed;
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            *status = st;
            return Followed::ToTheEnd;
        }
        if (!WIFSTOPPED(st)) return Followed::Failed;
        if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(st);  // a signal of the child's own, passed on
            continue;
        }
        entering = !entering;
        if (!entering) continue;
#if defined(__x86_64__)
        user_regs_struct regs{};
        if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return Followed::Failed;
        if (!onEntry(regs)) return Followed::Stopped;
#else
        return Followed::Failed;
#endif
    }
}

}  // namespace velmoor::testing
