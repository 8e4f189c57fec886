/*
 * Lets a test binary run itself as a child in a named role. Bodies are registered in a name table,
 * and runChildRole dispatches on the --velmoor-child= flag. ChildProcess::start spawns the same
 * executable with that flag and records its own pid in the environment, so the child can tell
 * whether its starter still runs.
 */
#include "platform/testing/child_process.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmoor::testing {
namespace {

// A function-local static is built on first use, so registrations from static initialisers in any
// file find it ready; a repeated name replaces the earlier body.
std::map<std::string, ChildBody>& roles() {
    static std::map<std::string, ChildBody> table;
    return table;
}

constexpr const char* kRoleFlag = "--velmoor-child=";

// The variable that names, in a child role, the process that started it; the
// test program sets it at its start.
constexpr const char* kStarterVariable = "VELMOOR_TEST_CHILD_OF";

}  // namespace

// Returns true only so that VELMOOR_TEST_CHILD can call it in a static bool's initialiser.
bool registerChild(const char* name, ChildBody body) {
    roles()[name] = body;
    return true;
}

bool runChildRole(int argc, char** argv, int& exitCode) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kRoleFlag, std::strlen(kRoleFlag)) == 0) {
            auto found = roles().find(argv[i] + std::strlen(kRoleFlag));
            if (found == roles().end()) {
                // A flag that names no registered role still counts as run, with exit code 99.
                exitCode = 99;
                return true;
            }
            // Only the arguments after the flag reach the body.
            std::vector<std::string> args(argv + i + 1, argv + argc);
            exitCode = found->second(args);
            return true;
        }
    }
    return false;
}

// An orphan is given another parent: the one named is then gone.
bool startingTestRuns() {
    const char* starter = std::getenv(kStarterVariable);
    return starter != nullptr && std::to_string(::getppid()) == starter;
}

ChildProcess ChildProcess::start(const std::string& role, const std::vector<std::string>& args) {
    // Linux's link to the running executable, so the child is this same test program.
    std::string self = "/proc/self/exe";
    std::string flag = std::string(kRoleFlag) + role;
    std::vector<char*> argv;
    argv.push_back(self.data());
    argv.push_back(flag.data());
    // Copied because argv needs mutable char pointers.
    std::vector<std::string> copies(args);
    for (auto& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // A child role that starts one of its own is that one's starter.
    const std::string ownPid = std::to_string(::getpid());
    const char* starter = std::getenv(kStarterVariable);
    if (starter == nullptr || ownPid != starter) ::setenv(kStarterVariable, ownPid.c_str(), 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start child role " + role);
    }
    return ChildProcess(pid);
}

// Leaves other at -1 so that its destructor kills nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }

ChildProcess::~ChildProcess() { kill(); }

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) {
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill();
            return -1;
        }
        // Polls every 5 ms, since waitpid itself takes no timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// SIGKILL followed by a blocking waitpid reaps the child, so it leaves no zombie; setting m_pid to
// -1 makes later calls do nothing.
void ChildProcess::kill() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

}  // namespace velmoor::testing
