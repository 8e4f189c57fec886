// The watchdog program and the recorder, each a process of its own, as a
// person runs them: the watchdog starts the recorder and debugs it without
// stopping it; a crash is reported to the mailslot and a new watchdog brings
// the recorder back; a recorder that stops answering is terminated and
// started again; its heartbeat's silence is reported; the program's own
// signals reach it; and the README's commands start the operator's program
// under the watchdog.

#include "gantrel/tests/watchdog_test_support.h"

#include "gantrel/main_frame.h"
#include "gantrel/tool_help_app.h"
#include "platform/local_bus.h"
#include "platform/message_window.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace wdtest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The recorder's kit window: a window of its own that answers while it runs.
constexpr const char* kRecorderWindowClass = "TessIntegrationWnd";

// Waits (without the Qt loop: nothing of this process takes part) until
// `done` holds.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds guard) {
    const auto deadline = Clock::now() + guard;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The one recorder of this home, 0 while there is none or more than one.
pid_t recorder() {
    const auto found = running("trennick");
    return found.size() == 1 ? found.front() : 0;
}

// The watchdog's main window's process (0 while there is none).
pid_t watchdogProcess() {
    const platform::HWND window = platform::FindWindow(gantrel::kWatchdogClass, nullptr);
    return window != 0 ? static_cast<pid_t>(platform::windowProcessId(window)) : 0;
}

// True when a window of the process answers a probe.
bool answers(pid_t pid) {
    for (const platform::HWND window : platform::publishedWindows()) {
        if (platform::windowProcessId(window) != static_cast<DWORD>(pid)) continue;
        platform::DWORD_PTR result = 0;
        return platform::SendMessageTimeout(window, platform::WM_NULL, 0, 0, platform::SMTO_BLOCK, 5000, &result) != 0;
    }
    return false;
}

bool recorderWindowUp(pid_t pid) {
    const platform::HWND window = platform::FindWindow(kRecorderWindowClass, nullptr);
    return window != 0 && platform::windowProcessId(window) == static_cast<DWORD>(pid);
}

class Supervision : public ::testing::Test {
protected:
    void SetUp() override {
        // Crashes here leave no core files behind.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        port = "*";  // the recorder listens on a port the system picks
    }
    void TearDown() override {
        endAll({"gantrel", "trennick", "wdtarget"});
        if (watchdog.valid()) watchdog.wait(20000);
    }

    // Starts the watchdog program with these words as its command line.
    void startWatchdog(const std::vector<std::string>& args) {
        watchdog = platform::Process::start("gantrel", args);
        ASSERT_TRUE(watchdog.valid());
    }

    // Traces go to standard error from here on; the file that will hold the
    // watchdog's.
    static fs::path traceWatchdog() {
        std::ofstream(platform::windowsFolder() / "LUMODEBWIN.INI") << "[LumoDeb]\nOutput=1\nLevel=5\n";
        return platform::homeFolder() / "gantrel.trace";
    }

    // The same, its standard error (and its children's) kept in `trace`.
    void startWatchdogTraced(const std::vector<std::string>& args, const fs::path& trace) {
        const auto gantrel = platform::findProgram("gantrel");
        ASSERT_TRUE(gantrel.has_value());
        std::string command = "exec '" + gantrel->string() + "'";
        for (const auto& word : args) command += " '" + word + "'";
        watchdog = platform::Process::start("sh", {"-c", command + " 2>'" + trace.string() + "'"});
        ASSERT_TRUE(watchdog.valid());
    }

    // Waits for a recorder of this home that runs, shows its window and is
    // debugged by the watchdog (the process `debugger`, or any when 0).
    pid_t debuggedRecorder(pid_t debugger, std::chrono::seconds guard = std::chrono::seconds(90)) {
        pid_t pid = 0;
        const bool found = waitFor(
            [&] {
                pid = recorder();
                const pid_t tracer = pid != 0 ? tracerOf(pid) : 0;
                return pid != 0 && recorderWindowUp(pid) && tracer != 0 && (debugger == 0 || tracer == debugger);
            },
            guard);
        return found ? pid : 0;
    }

    std::string port;
    platform::Process watchdog;
};

}  // namespace

TEST_F(Supervision, ACrashIsReportedAndTheRecorderIsBackUnderANewWatchdog) {
    setDword("Debug Mode", 1);
    setDword("Server Watch State", 1);
    setDword("Idle Loop Slice", 500);
    ReportReader reader;
    ASSERT_TRUE(reader.isOpen());
    // The watchdogs' trace tells how the termination went.
    const fs::path trace = traceWatchdog();
    startWatchdogTraced({"trennick", "/NOSPLASH", "/P=" + port}, trace);

    // The watchdog started the recorder and debugs it; attaching stopped
    // nothing: it still answers.
    const pid_t first = debuggedRecorder(watchdog.pid());
    ASSERT_NE(first, 0);
    EXPECT_TRUE(answers(first));

    ASSERT_EQ(::kill(first, SIGSEGV), 0);
    const auto crashed = Clock::now();
    EXPECT_EQ(reader.next(30000), fatalReport());
    // The debugger itself ends the program it debugs: the termination
    // succeeds at once, it does not wait out its time for a program that
    // only its debugger can let go.
    ASSERT_TRUE(waitFor([&] { return readAll(trace).find("Restarting The Shell") != std::string::npos; },
                        std::chrono::seconds(60)));
    EXPECT_NE(readAll(trace).find("processTerminate success"), std::string::npos);
    EXPECT_EQ(readAll(trace).find("failed on timeout"), std::string::npos);
    EXPECT_FALSE(platform::processRuns(first));
    // The old watchdog terminated the recorder and ended; a new one (started
    // by it) relaunched the recorder on its first tick. The bound: the
    // termination (1 s, 3 s, at most 10 s more), the first tick of the new
    // watchdog (the idle loop slice), and the recorder's own start.
    const platform::ProcessExit oldEnd = watchdog.wait(60000);
    EXPECT_EQ(oldEnd.kind, platform::ProcessExit::Kind::Exited);
    EXPECT_EQ(oldEnd.code, 0);
    const pid_t second = debuggedRecorder(0);
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_LT(Clock::now() - crashed, std::chrono::seconds(14 + 1 + 60));
    const pid_t newWatchdog = watchdogProcess();
    EXPECT_NE(newWatchdog, 0);
    EXPECT_NE(newWatchdog, watchdog.pid());
    EXPECT_EQ(tracerOf(second), newWatchdog);
    EXPECT_TRUE(answers(second));
}

TEST_F(Supervision, ARecorderThatStopsAnsweringIsTerminatedAndStartedAgain) {
    setDword("Debug Mode", 1);
    setDword("Server Watch State", 1);
    setDword("Check Stall Mode", 1);
    setDword("Idle Loop Slice", 500);
    setDword("CloseWaitMS", 1000);
    ReportReader reader;
    startWatchdog({"trennick", "/NOSPLASH", "/P=" + port});
    const pid_t first = debuggedRecorder(watchdog.pid());
    ASSERT_NE(first, 0);

    // Stopped, it answers no probe and sends no heartbeat.
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    EXPECT_EQ(reader.next(60000), fatalReport());
    ASSERT_TRUE(waitFor([&] { return !platform::processRuns(first); }, std::chrono::seconds(60)));
    const pid_t second = debuggedRecorder(watchdog.pid());
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(answers(second));
    // The same watchdog goes on.
    EXPECT_EQ(watchdog.wait(0).kind, platform::ProcessExit::Kind::Running);
}

TEST_F(Supervision, TheRecordersHeartbeatSilenceIsReported) {
    // The recorder says "IAMALIVE" every 10 s; a silence over 12 s is a fault.
    setDword("WDDelayMS", 12000);
    setDword("Idle Loop Slice", 500);
    ReportReader reader;
    // The watchdog's trace shows what it heard; the recorder's is not kept.
    const fs::path trace = traceWatchdog();
    startWatchdogTraced({}, trace);
    ASSERT_TRUE(waitFor([&] { return watchdogProcess() == watchdog.pid(); }, std::chrono::seconds(30)));
    const auto trennick = platform::findProgram("trennick");
    ASSERT_TRUE(trennick.has_value());
    platform::Process program = platform::Process::start(
        "sh", {"-c", "exec '" + trennick->string() + "' /NOSPLASH '/P=" + port + "' 2>/dev/null"});
    ASSERT_TRUE(program.valid());
    // Heard once, then silent.
    ASSERT_TRUE(waitFor([&] { return readAll(trace).find("OnCopyData() Process Alive") != std::string::npos; },
                        std::chrono::seconds(90)));
    ASSERT_EQ(::kill(program.pid(), SIGSTOP), 0);
    EXPECT_EQ(reader.next(40000), fatalReport());
    EXPECT_EQ(reader.next(5000), fatalReport());  // and again on the next tick
    EXPECT_NE(readAll(trace).find("Msg WD: Report Fatal Exception to mail slot"), std::string::npos);
    program.kill(SIGKILL);
    program.wait(20000);
}

TEST_F(Supervision, TheProgramsOwnSignalsReachItWhileItIsDebugged) {
    // Report only: a console break is the program's, not the watchdog's.
    setDword("Debug Mode", 1);
    const std::string target = makeTarget("wdtarget");
    startWatchdog({target, "600"});
    pid_t pid = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto found = running("wdtarget");
            pid = found.size() == 1 ? found.front() : 0;
            return pid != 0 && tracerOf(pid) == watchdog.pid();
        },
        std::chrono::seconds(60)));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    EXPECT_TRUE(waitFor([&] { return !platform::processRuns(pid); }, std::chrono::seconds(30)));
    EXPECT_EQ(watchdog.wait(0).kind, platform::ProcessExit::Kind::Running);
}

TEST_F(Supervision, TheReadmesCommandsStartTheOperatorsProgramUnderTheWatchdog) {
    const auto reg = platform::findProgram("velmoor-reg");
    ASSERT_TRUE(reg.has_value());
    for (const char* name : {"Debug Mode", "Server Watch State"}) {
        platform::Process set =
            platform::Process::start(reg->string(), {"set", "Software\\Quennel\\Gantrel\\Config", name, "dword", "1"});
        const platform::ProcessExit end = set.wait(30000);
        ASSERT_EQ(end.kind, platform::ProcessExit::Kind::Exited);
        ASSERT_EQ(end.code, 0);
    }
    startWatchdog({"trennick", "/U2", "/I", "/P=" + port});
    const pid_t operatorProgram = debuggedRecorder(watchdog.pid());
    ASSERT_NE(operatorProgram, 0);
    // Instance 2: its windows carry the instance id.
    EXPECT_NE(platform::FindWindow(kRecorderWindowClass, "TESS integration module2"), 0u);
    EXPECT_EQ(gantrel::ReadCmdLine(), "trennick /U2 /I /P=" + port);
    // The watchdog's version is stamped in the maker's ini file.
    EXPECT_NE(readAll(platform::windowsFolder() / "Quennel.ini").find("Gantrel=1.3.0.0"), std::string::npos);
}

namespace {

// The state letter of /proc/<pid>/stat: 'T' stopped, 't' stopped by its
// debugger, 'S' or 'R' running; '?' when the process is gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return '?';
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

}  // namespace

TEST_F(Supervision, EndingTheWatchdogLeavesAStoppedRecorderStopped) {
    // The watchdog ended by a signal and by its own Exit command.
    enum class End { Signal, ExitCommand };
    for (const End end : {End::Signal, End::ExitCommand}) {
        SCOPED_TRACE(end == End::Signal ? "SIGTERM" : "Exit");
        setDword("Debug Mode", 1);
        startWatchdog({"trennick", "/NOSPLASH", "/P=" + port});
        const pid_t pid = debuggedRecorder(watchdog.pid());
        ASSERT_NE(pid, 0);
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        ASSERT_TRUE(waitFor([&] { return std::tolower(processState(pid)) == 't'; }, std::chrono::seconds(30)));
        if (end == End::Signal) {
            ASSERT_EQ(::kill(watchdog.pid(), SIGTERM), 0);
        } else {
            const platform::HWND window = platform::FindWindow(gantrel::kWatchdogClass, nullptr);
            ASSERT_NE(window, 0u);
            platform::PostMessage(window, WM_COMMAND, gantrel::ID_APP_EXIT, 0);
        }
        ASSERT_NE(watchdog.wait(30000).kind, platform::ProcessExit::Kind::Running);
        // Let go, the recorder is there and still stopped, as it was, for as
        // long as nobody continues it.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        EXPECT_EQ(processState(pid), 'T');
        EXPECT_EQ(tracerOf(pid), 0);
        // Continued, it runs and answers again.
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        EXPECT_TRUE(waitFor([&] { return processState(pid) == 'S' || processState(pid) == 'R'; },
                            std::chrono::seconds(30)));
        EXPECT_TRUE(answers(pid));
        endAll({"gantrel", "trennick"});
        ASSERT_TRUE(waitFor([] { return running("trennick").empty(); }, std::chrono::seconds(30)));
    }
}

namespace {

// The recorder of instance `id` (its kit window carries the instance), 0
// while there is none.
pid_t recorderOfInstance(const std::string& id) {
    const platform::HWND window = platform::FindWindow(kRecorderWindowClass, ("TESS integration module" + id).c_str());
    return window != 0 ? static_cast<pid_t>(platform::windowProcessId(window)) : 0;
}

// Starts a recorder of instance `id` by itself (not by the watchdog) and
// waits for its window; its process id, 0 when it did not come up.
pid_t startRecorder(const std::string& id, std::vector<platform::Process>& started) {
    started.push_back(platform::Process::start("trennick", {"/NOSPLASH", "/U" + id, "/P=*"}));
    pid_t pid = 0;
    waitFor([&] { return (pid = recorderOfInstance(id)) == started.back().pid(); }, std::chrono::seconds(90));
    return pid == started.back().pid() ? pid : 0;
}

}  // namespace

TEST_F(Supervision, TheWatchdogStartsTheInstanceItIsGivenBesideAnotherAndRecoversOnlyThatOne) {
    setDword("Debug Mode", 1);
    setDword("Server Watch State", 1);
    setDword("Idle Loop Slice", 500);
    ReportReader reader;
    ASSERT_TRUE(reader.isOpen());
    std::vector<platform::Process> started;
    const pid_t other = startRecorder("7", started);
    ASSERT_NE(other, 0);

    // Instance 7 runs; the watchdog given instance 6 starts it and debugs it.
    startWatchdog({"trennick", "/NOSPLASH", "/U6", "/P=" + port});
    pid_t ours = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            ours = recorderOfInstance("6");
            return ours != 0 && tracerOf(ours) == watchdog.pid();
        },
        std::chrono::seconds(90)));
    EXPECT_EQ(tracerOf(other), 0);
    EXPECT_EQ(running("trennick").size(), 2u);

    // A fault of instance 6: reported, ended, and instance 6 is back under a
    // new watchdog; instance 7 is left alone.
    ASSERT_EQ(::kill(ours, SIGSEGV), 0);
    EXPECT_EQ(reader.next(30000), fatalReport());
    EXPECT_EQ(watchdog.wait(60000).kind, platform::ProcessExit::Kind::Exited);
    pid_t again = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            again = recorderOfInstance("6");
            return again != 0 && again != ours && tracerOf(again) != 0 && tracerOf(again) == watchdogProcess();
        },
        std::chrono::seconds(90)));
    EXPECT_TRUE(platform::processRuns(other));
    EXPECT_EQ(recorderOfInstance("7"), other);
    EXPECT_EQ(tracerOf(other), 0);
    EXPECT_TRUE(answers(other));

    // A fault of instance 7 is not the watchdog's: it neither reports it nor
    // touches instance 6.
    ASSERT_EQ(::kill(other, SIGSEGV), 0);
    // (Under the address sanitizer the fault ends it by an exit of its own.)
    EXPECT_NE(started.front().wait(30000).kind, platform::ProcessExit::Kind::Running);
    EXPECT_EQ(reader.next(5000), "");
    EXPECT_EQ(recorderOfInstance("6"), again);
    EXPECT_EQ(tracerOf(again), watchdogProcess());
    EXPECT_EQ(running("trennick").size(), 1u);
}

TEST_F(Supervision, TheWatchdogWatchesTheRunningInstanceItIsGivenAndNoOther) {
    setDword("Debug Mode", 1);
    setDword("Idle Loop Slice", 500);
    // Instance 7 first (the older, lower process id), then instance 6.
    std::vector<platform::Process> started;
    const pid_t other = startRecorder("7", started);
    ASSERT_NE(other, 0);
    const pid_t ours = startRecorder("6", started);
    ASSERT_NE(ours, 0);
    startWatchdog({"trennick", "/NOSPLASH", "/U=6", "/P=" + port});
    ASSERT_TRUE(waitFor([&] { return tracerOf(ours) == watchdog.pid(); }, std::chrono::seconds(60)));
    EXPECT_EQ(tracerOf(other), 0);
    // It started no second instance 6.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(running("trennick").size(), 2u);
    EXPECT_EQ(recorderOfInstance("6"), ours);
}

// Ended by a signal, the watchdog ends as its own Exit command ends it: its
// window goes, so the watch state the tray changed is written, and it exits
// with status 0.
TEST_F(Supervision, EndingTheWatchdogBySignalSavesItsWatchStateAsItsExitDoes) {
    struct Case {
        const char* end;
        int signal;  // 0: the Exit command
        DWORD stateBefore;
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM, 0}, Case{"SIGTERM", SIGTERM, 1}, Case{"SIGINT", SIGINT, 0},
                          Case{"Exit", 0, 0}, Case{"Exit", 0, 1}}) {
        SCOPED_TRACE(std::string(c.end) + " from watch state " + std::to_string(c.stateBefore));
        setDword("Debug Mode", 0);
        setDword("Server Watch State", c.stateBefore);
        startWatchdog({});
        ASSERT_TRUE(waitFor([&] { return watchdogProcess() == watchdog.pid(); }, std::chrono::seconds(30)));
        const platform::HWND window = platform::FindWindow(gantrel::kWatchdogClass, nullptr);
        ASSERT_NE(window, 0u);
        // "Start Spying" or "Finish Spying" from the tray: the state flips,
        // and is not written yet.
        platform::DWORD_PTR result = 0;
        ASSERT_NE(platform::SendMessageTimeout(window, WM_COMMAND, gantrel::ID_SPY, 0, platform::SMTO_BLOCK, 5000,
                                               &result),
                  0);
        EXPECT_EQ(storedDword("Server Watch State"), c.stateBefore);
        if (c.signal != 0) {
            ASSERT_EQ(::kill(watchdog.pid(), c.signal), 0);
        } else {
            platform::PostMessage(window, WM_COMMAND, gantrel::ID_APP_EXIT, 0);
        }
        const platform::ProcessExit end = watchdog.wait(30000);
        EXPECT_EQ(end.kind, platform::ProcessExit::Kind::Exited);
        EXPECT_EQ(end.code, 0);
        EXPECT_EQ(storedDword("Server Watch State"), 1 - c.stateBefore);
        EXPECT_EQ(platform::FindWindow(gantrel::kWatchdogClass, nullptr), 0u);
    }
}
