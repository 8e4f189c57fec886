#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/local_bus.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <chrono>
#include <unistd.h>

using platform::Process;
using platform::ProcessExit;

namespace {

bool holds(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

void writeScript(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// Starts this test program again in a child role, through Process::start.
Process startRole(const std::string& role) {
    return Process::start("/proc/self/exe", {"--velmoor-child=" + role});
}

}  // namespace

VELMOOR_TEST_CHILD(publishReady) {
    platform::MessageWindow window;
    if (!window.create("READY-CLASS", "ready")) {
        return 3;
    }
    for (;;) {
        ::pause();
    }
}

VELMOOR_TEST_CHILD(endWithoutWindow) { return 4; }

TEST(Process, ExitCodesAndSignalsAreTold) {
    struct Case {
        const char* script;
        ProcessExit::Kind kind;
        int code;
    };
    const Case cases[] = {
        {"exit 0", ProcessExit::Kind::Exited, 0},
        {"exit 3", ProcessExit::Kind::Exited, 3},
        {"kill -SEGV $$", ProcessExit::Kind::Signaled, SIGSEGV},
        {"kill -KILL $$", ProcessExit::Kind::Signaled, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Process process = Process::start("sh", {"-c", c.script});
        ASSERT_TRUE(process.valid());
        ProcessExit exit = process.wait(20000);
        EXPECT_EQ(exit.kind, c.kind);
        EXPECT_EQ(exit.code, c.code);
        ProcessExit again = process.wait(0);  // the same answer once ended
        EXPECT_EQ(again.kind, c.kind);
        EXPECT_EQ(again.code, c.code);
    }
}

TEST(Process, RunningProcessIsFoundByNameUntilItEnds) {
    Process process = Process::start("sleep", {"60"});
    ASSERT_TRUE(process.valid());
    EXPECT_EQ(process.wait(0).kind, ProcessExit::Kind::Running);
    EXPECT_TRUE(holds(platform::findProcesses("sleep"), process.pid()));
    EXPECT_TRUE(holds(platform::findProcesses("SLEEP.EXE"), process.pid()));
    EXPECT_FALSE(holds(platform::findProcesses("slee"), process.pid()));
    EXPECT_FALSE(holds(platform::findProcesses("sleeper"), process.pid()));
    EXPECT_TRUE(holds(platform::findProcesses("/usr/bin/Sleep"), process.pid()));
    EXPECT_TRUE(platform::processRuns(process.pid()));
    // A process of another home of the system is not one of ours.
    Process other = Process::start("env", {"VELMOOR_HOME=" + (platform::homeFolder() / "other").string(), "sleep", "60"});
    ASSERT_TRUE(other.valid());
    const auto ownSleeps = [] { return platform::findProcesses("sleep").size(); };
    // Once it runs sleep itself (env has replaced itself with it).
    const auto exeOf = [](pid_t pid) {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    };
    const auto runsSleep = [&] { return exeOf(other.pid()) == exeOf(process.pid()); };
    for (int i = 0; i < 20000 && !runsSleep(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(runsSleep());
    EXPECT_EQ(ownSleeps(), 1u);
    EXPECT_TRUE(other.kill(SIGKILL));
    other.wait(20000);
    EXPECT_TRUE(process.kill(SIGTERM));
    ProcessExit exit = process.wait(20000);
    EXPECT_EQ(exit.kind, ProcessExit::Kind::Signaled);
    EXPECT_EQ(exit.code, SIGTERM);
    EXPECT_FALSE(holds(platform::findProcesses("sleep"), process.pid()));
    EXPECT_FALSE(platform::processRuns(process.pid()));
    EXPECT_FALSE(process.kill(SIGTERM));
    EXPECT_TRUE(platform::findProcesses("").empty());
}

// A home named relative to a working folder is the one reached from the
// working folder of the process whose environment names it, not from ours:
// each case is a real process started in its own folder.
TEST(Process, ARelativeHomeIsReachedFromTheWorkingFolderOfItsProcess) {
    namespace fs = std::filesystem;
    const fs::path home = fs::weakly_canonical(platform::homeFolder());
    ASSERT_NE(fs::weakly_canonical(fs::current_path()), home);
    const fs::path branch = home / "Gare \xE2\x80\x9ENord\xE2\x80\x9C \xE2\x80\x93 Caf\xC3\xA9";
    // As deep below the branch as we run below the root: the way up to our
    // home from our folder leads from there to a folder inside the branch.
    const fs::path deep = branch / fs::current_path().relative_path();
    fs::create_directories(deep);
    struct Case {
        fs::path workingFolder;
        std::string home;
        bool ours;
    };
    const Case cases[] = {
        {home, ".", true},
        {branch, "..", true},
        {home.parent_path(), home.filename().string(), true},
        {branch, ".", false},
        // Our home as reached from our own folder: another from its folder.
        {deep, fs::relative(home, fs::current_path()).string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workingFolder.string() + " with VELMOOR_HOME=" + c.home);
        Process process = Process::start("env", {"VELMOOR_HOME=" + c.home, "sleep", "60"}, c.workingFolder.string());
        ASSERT_TRUE(process.valid());
        const auto runsSleep = [&] {
            std::error_code error;
            return fs::read_symlink("/proc/" + std::to_string(process.pid()) + "/exe", error).filename() == "sleep";
        };
        for (int i = 0; i < 20000 && !runsSleep(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(runsSleep());
        EXPECT_EQ(holds(platform::findProcesses("sleep"), process.pid()), c.ours);
        EXPECT_TRUE(process.kill(SIGKILL));
        process.wait(20000);
    }
}

// A process is ours from the moment it runs its program: one caught in the
// middle of its exec, its program already named but its arguments and
// environment not yet laid out, is not taken for a process of another home.
// A long argument list (sleep adds its numbers up; each "0" takes 2 bytes
// and a pointer of 8, in half the room the system allows) keeps the kernel
// laying them out for some milliseconds; each round looks for the process as
// soon as it runs sleep.
TEST(Process, AProcessCaughtAsItStartsItsProgramIsFoundAsOurs) {
    std::vector<std::string> arguments = {"VELMOOR_HOME=" + platform::homeFolder().string(), "sleep", "60"};
    arguments.resize(arguments.size() + static_cast<std::size_t>(::sysconf(_SC_ARG_MAX) / 20), "0");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Process process = Process::start("env", arguments);
        ASSERT_TRUE(process.valid());
        const std::string exe = "/proc/" + std::to_string(process.pid()) + "/exe";
        std::error_code error;
        for (int i = 0; i < 10000000 && std::filesystem::read_symlink(exe, error).filename() != "sleep"; ++i) {
        }
        ASSERT_EQ(std::filesystem::read_symlink(exe, error).filename(), "sleep");
        EXPECT_TRUE(holds(platform::findProcesses("sleep"), process.pid()));
        EXPECT_TRUE(process.kill(SIGKILL));
        process.wait(20000);
    }
}

TEST(Process, AForgottenChildIsNotReapedAndANewSessionIsItsOwn) {
    Process process = Process::start("sleep", {"60"}, std::string(), platform::ProcessGroup::NewSession);
    ASSERT_TRUE(process.valid());
    const pid_t pid = process.pid();
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_EQ(::getsid(pid), pid);
    process.forget();
    EXPECT_FALSE(process.valid());
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Nobody reaps it but us: it stays an ended process until waited for.
    for (int i = 0; i < 20000 && platform::processRuns(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(platform::processRuns(pid));
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(Process, TheArgumentsOfARunningProcessAreReadBack) {
    Process process = Process::start("sh", {"-c", "sleep 60; :", "x", "Caf\xC3\xA9 R\xC3\xB6ssli", "", "/U=7"});
    ASSERT_TRUE(process.valid());
    // The start returns once the new program replaces the copy of ours, a
    // moment before the system has laid out its arguments: until then none
    // can be read.
    std::vector<std::string> args;
    for (int i = 0; i < 20000 && args.empty(); ++i) {
        args = platform::processArguments(process.pid());
        if (args.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(args, (std::vector<std::string>{"-c", "sleep 60; :", "x", "Caf\xC3\xA9 R\xC3\xB6ssli", "", "/U=7"}));
    process.kill(SIGKILL);
    process.wait(20000);
    EXPECT_TRUE(platform::processArguments(process.pid()).empty());  // gone: nothing to read
}

TEST(Process, BareNamesLookBesideTheProgramThenOnPath) {
    auto folder = platform::homeFolder() / "bin";
    std::filesystem::create_directories(folder);
    writeScript(folder / "velmoor-viewer", "exit 7");
    auto self = platform::executableFolder() / "platform_tests";
    ASSERT_TRUE(std::filesystem::exists(self));
    writeScript(folder / "platform_tests", "exit 8");  // loses to the program's own folder
    ::setenv("PATH", (folder.string() + ":/usr/bin:/bin").c_str(), 1);

    EXPECT_EQ(platform::findProgram("velmoor-viewer"), folder / "velmoor-viewer");
    EXPECT_EQ(platform::findProgram("velmoor-viewer.exe"), folder / "velmoor-viewer");
    EXPECT_EQ(platform::findProgram("platform_tests"), self);
    EXPECT_FALSE(platform::findProgram("no-such-program").has_value());
    EXPECT_FALSE(platform::findProgram("").has_value());

    Process viewer = Process::start("velmoor-viewer.exe");
    ASSERT_TRUE(viewer.valid());
    EXPECT_EQ(viewer.wait(20000).code, 7);

    Process missing = Process::start("no-such-program");
    EXPECT_FALSE(missing.valid());
    EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(missing.wait(0).kind, ProcessExit::Kind::Failed);
}

TEST(Process, ReadyWhenItsWindowAppears) {
    Process ready = startRole("publishReady");
    ASSERT_TRUE(ready.valid());
    EXPECT_EQ(platform::waitUntilReady(ready, "READY-CLASS", 20000), platform::ReadyResult::Ready);
    EXPECT_NE(platform::FindWindow("READY-CLASS", nullptr), 0u);
    // Not the class it publishes: the wait runs out.
    EXPECT_EQ(platform::waitUntilReady(ready, "OTHER-CLASS", 30), platform::ReadyResult::TimedOut);
    ready.kill(SIGKILL);
    EXPECT_EQ(ready.wait(20000).kind, ProcessExit::Kind::Signaled);

    Process quitter = startRole("endWithoutWindow");
    ASSERT_TRUE(quitter.valid());
    EXPECT_EQ(platform::waitUntilReady(quitter, "NEVER-CLASS", 20000), platform::ReadyResult::Ended);
    EXPECT_EQ(quitter.wait(0).code, 4);
}

TEST(Process, ReleasedProcessRunsOnAndLeavesNoZombie) {
    pid_t pid = -1;
    {
        Process process = Process::start("sh", {"-c", "exit 0"});
        ASSERT_TRUE(process.valid());
        pid = process.pid();
    }  // released unwaited
    // The layer reaps it: soon it is no process of ours at all.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::kill(pid, 0) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "left a zombie";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A child started in another working folder works in the same home when the
// home is named relative to this process's working folder.
TEST(Process, AChildInAnotherFolderKeepsARelativeHome) {
    namespace fs = std::filesystem;
    const fs::path base = platform::homeFolder() / "Arbeitsplätze";
    const fs::path other = base / "anderer Ordner";
    fs::create_directories(base / "Heim ü");
    fs::create_directories(other);
    const fs::path told = base / "told.txt";
    const fs::path before = fs::current_path();
    const std::string home = ::getenv("VELMOOR_HOME");
    fs::current_path(base);
    ::setenv("VELMOOR_HOME", "Heim ü", 1);
    Process child = Process::start("/bin/sh", {"-c", "printf %s \"$VELMOOR_HOME\" > \"$0\"", told.string()},
                                   other.string());
    ::setenv("VELMOOR_HOME", home.c_str(), 1);
    fs::current_path(before);
    ASSERT_TRUE(child.valid());
    const ProcessExit end = child.wait(10000);
    EXPECT_EQ(end.kind, ProcessExit::Kind::Exited);
    EXPECT_EQ(end.code, 0);
    std::ifstream in(told);
    const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fs::path(seen), base / "Heim ü");
}
