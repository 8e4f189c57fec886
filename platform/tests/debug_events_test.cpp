// Debugging a real child process: its announcements at attach, threads as
// they come and go, faults at their first and second chance, the program's
// own signals delivered or discarded as the debugger says, a stop that stays a
// stop, and a detach that lets it run on.

#include "platform/debug_events.h"
#include "platform/folders.h"
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using platform::DebugEvent;
using platform::ProcessDebugger;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

fs::path homeFile(const std::string& name) { return platform::homeFolder() / name; }

std::atomic<int> gTraps{0};

void onTrap(int) { gTraps.fetch_add(1); }

// Writes a file whole under its final name.
void writeFile(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".tmp";
    std::ofstream(temporary) << text;
    fs::rename(temporary, path);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// Drives the debugger until `done` holds: every event is kept and continued
// with what `answer` says. A guard ends a hang.
struct Session {
    ProcessDebugger debugger;
    std::vector<DebugEvent> events;
    std::function<DWORD(const DebugEvent&)> answer = [](const DebugEvent&) {
        return platform::DBG_EXCEPTION_NOT_HANDLED;
    };

    bool runUntil(const std::function<bool()>& done, std::chrono::seconds guard = std::chrono::seconds(20)) {
        const auto deadline = Clock::now() + guard;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            DebugEvent event;
            if (debugger.waitForEvent(event, 5) != ProcessDebugger::Wait::Event) continue;
            events.push_back(event);
            if (event.kind == DebugEvent::Kind::Exception || event.kind == DebugEvent::Kind::Other) {
                debugger.continueEvent(answer(event));
            }
        }
        return true;
    }

    int count(DebugEvent::Kind kind) const {
        int n = 0;
        for (const auto& e : events) n += e.kind == kind;
        return n;
    }

    const DebugEvent* first(DebugEvent::Kind kind) const {
        for (const auto& e : events) {
            if (e.kind == kind) return &e;
        }
        return nullptr;
    }
};

// Sends the target a command and waits (running the debugger) for its answer.
bool command(Session& session, int number, const std::string& what) {
    writeFile(homeFile("cmd." + std::to_string(number)), what);
    const fs::path ack = homeFile("ack." + std::to_string(number));
    return session.runUntil([&] { return fs::exists(ack); });
}

}  // namespace

// The target: one helper thread that sleeps, a SIGTRAP handler that counts,
// and commands read from numbered files in the home, each answered by an ack
// file: "echo"; "thread" (a thread that starts and ends); "trap" (raises
// SIGTRAP; the ack says how many traps the handler saw); "fault" (writes to
// a page it may only read, with the signal's default action); "exit".
VELMOOR_TEST_CHILD(debugTarget) {
    struct sigaction trap {};
    trap.sa_handler = onTrap;
    ::sigaction(SIGTRAP, &trap, nullptr);
    std::thread([] {
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }).detach();
    writeFile(homeFile("ready"), "ready");
    for (int number = 1;; ++number) {
        const fs::path cmd = homeFile("cmd." + std::to_string(number));
        while (!fs::exists(cmd)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::string what = readFile(cmd);
        std::string answer = "ok";
        if (what == "thread") {
            std::thread([] {}).join();
        } else if (what == "trap") {
            ::raise(SIGTRAP);
            answer = std::to_string(gTraps.load());
        } else if (what == "fault") {
            // A write to a page that may only be read: the kernel's fault.
            void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            writeFile(homeFile("fault.address"), std::to_string(reinterpret_cast<std::uintptr_t>(page)));
            ::signal(SIGSEGV, SIG_DFL);
            *static_cast<volatile int*>(page) = 1;
        } else if (what == "exit") {
            writeFile(homeFile("ack." + std::to_string(number)), answer);
            // Ends at once: the leak checker cannot work under a debugger.
            std::_Exit(0);
        }
        writeFile(homeFile("ack." + std::to_string(number)), answer);
    }
}

class Debugging : public ::testing::Test {
protected:
    void SetUp() override {
        child.emplace(velmoor::testing::ChildProcess::start("debugTarget"));
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!fs::exists(homeFile("ready")) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(fs::exists(homeFile("ready")));
        ASSERT_TRUE(session.debugger.attach(child->pid()));
    }
    void TearDown() override {
        session.debugger.detach();
        child.reset();
    }
    std::optional<velmoor::testing::ChildProcess> child;
    Session session;
};

TEST_F(Debugging, AttachAnnouncesTheProcessAndItsThreadsAndStopsNothing) {
    // The target answers while attached: nothing was stopped. The attach's
    // announcements may still wait to be read when the answer is there.
    ASSERT_TRUE(command(session, 1, "echo"));
    ASSERT_TRUE(session.runUntil([&] { return session.events.size() >= 2u; }));
    EXPECT_EQ(session.events[0].kind, DebugEvent::Kind::CreateProcess);
    EXPECT_EQ(session.events[0].processId, static_cast<DWORD>(child->pid()));
    EXPECT_EQ(session.events[0].threadId, static_cast<DWORD>(child->pid()));
    EXPECT_GE(session.count(DebugEvent::Kind::CreateThread), 1);  // the helper (and any runtime thread)

    // A thread that comes and goes is announced and reported ended.
    const int createdBefore = session.count(DebugEvent::Kind::CreateThread);
    ASSERT_TRUE(command(session, 2, "thread"));
    ASSERT_TRUE(session.runUntil([&] { return session.count(DebugEvent::Kind::ExitThread) >= 1; }));
    EXPECT_EQ(session.count(DebugEvent::Kind::CreateThread), createdBefore + 1);

    // Detached, it runs on; a second attach finds it again.
    session.debugger.detach();
    EXPECT_FALSE(session.debugger.attached());
    ASSERT_TRUE(command(session, 3, "echo"));
    ASSERT_TRUE(session.debugger.attach(child->pid()));
    ASSERT_TRUE(command(session, 4, "exit"));
    ASSERT_TRUE(session.runUntil([&] { return session.count(DebugEvent::Kind::ExitProcess) == 1; }));
    EXPECT_FALSE(session.debugger.attached());
}

TEST_F(Debugging, TheProgramsOwnSignalIsDeliveredOrDiscardedAsTheDebuggerSays) {
    // Not handled: the program's handler runs.
    ASSERT_TRUE(command(session, 1, "trap"));
    EXPECT_EQ(readFile(homeFile("ack.1")), "1");
    const DebugEvent* trap = session.first(DebugEvent::Kind::Exception);
    ASSERT_NE(trap, nullptr);
    EXPECT_EQ(trap->exceptionCode, 0x80000003u);
    EXPECT_TRUE(trap->firstChance);
    // Handled: the debugger took it, the handler never hears of it.
    session.answer = [](const DebugEvent&) { return platform::DBG_CONTINUE; };
    ASSERT_TRUE(command(session, 2, "trap"));
    EXPECT_EQ(readFile(homeFile("ack.2")), "1");

    // Any other signal is an event of its own, delivered when not handled.
    session.answer = [](const DebugEvent&) { return platform::DBG_EXCEPTION_NOT_HANDLED; };
    ASSERT_EQ(::kill(child->pid(), SIGSTOP), 0);
    ASSERT_TRUE(session.runUntil([&] {
        return session.first(DebugEvent::Kind::Other) != nullptr && processState(child->pid()) == 't';
    }));
    const DebugEvent* stop = session.first(DebugEvent::Kind::Other);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->signal, SIGSTOP);
    // The stop stays a stop under the debugger until a SIGCONT.
    ASSERT_EQ(::kill(child->pid(), SIGCONT), 0);
    ASSERT_TRUE(command(session, 3, "echo"));
}

TEST_F(Debugging, AFaultIsSeenAtItsFirstChanceAndAgainAsTheProcessDiesOfIt) {
    std::optional<std::uint64_t> instruction;
    session.answer = [&](const DebugEvent& event) {
        // The faulting thread waits for the answer: its registers can be read.
        if (event.kind == DebugEvent::Kind::Exception && !instruction) {
            instruction = session.debugger.instructionPointer(static_cast<pid_t>(event.threadId));
        }
        return platform::DBG_EXCEPTION_NOT_HANDLED;
    };
    writeFile(homeFile("cmd.1"), "fault");
    ASSERT_TRUE(session.runUntil([&] { return session.count(DebugEvent::Kind::ExitProcess) == 1; }));
    std::vector<DebugEvent> faults;
    for (const auto& e : session.events) {
        if (e.kind == DebugEvent::Kind::Exception) faults.push_back(e);
    }
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].exceptionCode, 0xC0000005u);
    EXPECT_TRUE(faults[0].firstChance);
    EXPECT_EQ(std::to_string(faults[0].exceptionAddress), readFile(homeFile("fault.address")));
    EXPECT_EQ(faults[0].signal, SIGSEGV);
    EXPECT_EQ(faults[1].exceptionCode, 0xC0000005u);
    EXPECT_FALSE(faults[1].firstChance);
    ASSERT_TRUE(instruction.has_value());
    EXPECT_NE(*instruction, 0u);
    EXPECT_EQ(session.events.back().kind, DebugEvent::Kind::ExitProcess);
}

TEST_F(Debugging, TheDebuggerEndsTheProcessItHoldsAtAFault) {
    // The faulting thread waits for an answer that never comes: the debugger
    // ends the process instead, and the end does not wait for anybody else.
    writeFile(homeFile("cmd.1"), "fault");
    DebugEvent event;
    const auto guard = Clock::now() + std::chrono::seconds(20);
    while (event.kind != DebugEvent::Kind::Exception && Clock::now() < guard) {
        session.debugger.waitForEvent(event, 5);
    }
    ASSERT_EQ(event.kind, DebugEvent::Kind::Exception);
    const pid_t pid = child->pid();
    ASSERT_EQ(processState(pid), 't');
    ASSERT_TRUE(session.debugger.terminate(10000));
    EXPECT_FALSE(session.debugger.attached());
    EXPECT_EQ(processState(pid), '?');  // ended and reaped
    EXPECT_FALSE(session.debugger.terminate(1000));  // nothing is attached
}

TEST(DebugEvents, SignalsStandForTheirStatusCodes) {
    struct Case {
        int signal;
        std::optional<int> code;
        std::optional<DWORD> status;
    };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0xC0000005},     {SIGSEGV, std::nullopt, 0xC0000005},
        {SIGBUS, BUS_ADRERR, 0xC0000006},       {SIGBUS, BUS_ADRALN, 0x80000002},
        {SIGILL, ILL_ILLOPC, 0xC000001D},       {SIGILL, ILL_PRVOPC, 0xC0000096},
        {SIGFPE, FPE_INTDIV, 0xC0000094},       {SIGFPE, FPE_FLTDIV, 0xC000008E},
        {SIGFPE, FPE_FLTSUB, 0xC000008C},       {SIGFPE, SI_USER, 0xC0000094},
        {SIGTRAP, TRAP_BRKPT, 0x80000003},      {SIGTRAP, TRAP_TRACE, 0x80000004},
        {SIGINT, SI_USER, 0x40010005},          {SIGINT, std::nullopt, std::nullopt},
        {SIGTERM, SI_USER, std::nullopt},       {SIGABRT, SI_USER, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        EXPECT_EQ(platform::exceptionCodeOfSignal(c.signal, c.code), c.status);
    }
}
