#pragma once
// Following a child test process's system calls (x86-64): the child asks to
// be traced and stops itself,
//
//   if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return kCannotBeTraced;
//   ::raise(SIGSTOP);
//
// and the test sees each call as the child enters it, with its registers.
// followDiskSteps reads from them what the child asks of the disk.

#include "platform/testing/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <vector>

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

#if defined(__x86_64__)

// The file or folder an open file descriptor of a process names.
inline std::string openPathOf(pid_t pid, unsigned long long fd) {
    std::error_code error;
    const std::filesystem::path target =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
    return error ? std::string() : target.string();
}

// The text at `address` in a stopped child's memory.
inline std::string textAt(pid_t pid, unsigned long long address) {
    std::ifstream memory("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
    memory.seekg(std::streamoff(address));
    std::string text;
    std::getline(memory, text, '\0');
    return text;
}

// Follows the child until it asks for a file whose path begins with
// `pathStart` to reach the disk, and leaves it stopped there (Stopped):
// mid-save, with its file written.
inline Followed stopAtSyncOf(pid_t pid, const std::string& pathStart) {
    int status = 0;
    return followSystemCalls(
        pid,
        [&](const user_regs_struct& regs) {
            return !((regs.orig_rax == SYS_fsync || regs.orig_rax == SYS_fdatasync) &&
                     openPathOf(pid, regs.rdi).rfind(pathStart, 0) == 0);
        },
        &status);
}

// Follows the child to its end, noting in `steps` what it asked of the disk,
// in order: "sync <path>" for a file or folder written to the disk, and
// "rename <from> > <to>" for a rename (a link is how a rename that never
// replaces falls back). The paths are the ones the child gave, or the ones
// its open files had when it asked.
inline Followed followDiskSteps(pid_t pid, std::vector<std::string>& steps, int* status) {
    return followSystemCalls(
        pid,
        [&](const user_regs_struct& regs) {
            if (regs.orig_rax == SYS_fsync || regs.orig_rax == SYS_fdatasync) {
                steps.push_back("sync " + openPathOf(pid, regs.rdi));
            } else if (regs.orig_rax == SYS_renameat || regs.orig_rax == SYS_renameat2 ||
                       regs.orig_rax == SYS_linkat) {
                steps.push_back("rename " + textAt(pid, regs.rsi) + " > " + textAt(pid, regs.r10));
            } else if (regs.orig_rax == SYS_rename || regs.orig_rax == SYS_link) {
                steps.push_back("rename " + textAt(pid, regs.rdi) + " > " + textAt(pid, regs.rsi));
            }
            return true;
        },
        status);
}

// Runs the child role `role` with `args` to its end, noting in `steps` what
// it asked of the disk (see followDiskSteps). Skips the test where a child
// cannot be traced; a child that did not end with exit code 0 fails it.
// Callers go on only when neither happened:
//
//   ASSERT_NO_FATAL_FAILURE(followChildsDiskSteps("copier", {...}, steps));
//   if (::testing::Test::IsSkipped()) return;
inline void followChildsDiskSteps(const std::string& role, const std::vector<std::string>& args,
                                  std::vector<std::string>& steps) {
    auto child = ChildProcess::start(role, args);
    int status = 0;
    const Followed followed = followDiskSteps(child.pid(), steps, &status);
    if (followed == Followed::NotPermitted) GTEST_SKIP() << "tracing a child process is not permitted here";
    ASSERT_EQ(followed, Followed::ToTheEnd);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

// How a file took the name `to` in steps noted by followDiskSteps.
struct Naming {
    std::string from;             // the name it had before
    bool onTheDiskBefore = false;  // it was synced before it took the name
    bool nameOnTheDisk = false;    // the folder of `to` was synced after
};

// The last rename to `to` in `steps`; none when the file never took it.
inline std::optional<Naming> namingIn(const std::vector<std::string>& steps, const std::string& to) {
    const std::string ending = " > " + to;
    const auto renamed = std::find_if(steps.rbegin(), steps.rend(), [&](const std::string& step) {
        return step.rfind("rename ", 0) == 0 && step.size() > ending.size() &&
               step.compare(step.size() - ending.size(), ending.size(), ending) == 0;
    });
    if (renamed == steps.rend()) return std::nullopt;
    const auto at = std::prev(renamed.base());
    Naming naming;
    naming.from = at->substr(7, at->size() - ending.size() - 7);
    naming.onTheDiskBefore = std::find(steps.begin(), at, "sync " + naming.from) != at;
    naming.nameOnTheDisk =
        std::find(at, steps.end(), "sync " + std::filesystem::path(to).parent_path().string()) != steps.end();
    return naming;
}

#endif

}  // namespace velmoor::testing
