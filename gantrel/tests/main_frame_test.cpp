// The watchdog's application and main window in this process, with real
// processes to watch: its settings at first start, the heartbeat and its
// silence, the supervised program's heartbeat among another instance's, the
// stall count, the relaunch after a termination (and again after a failed
// one), the fault report that repeats until the program runs again, the
// termination politely and by force, the command line and its dialog, the
// tray's commands, the shown window's state line, and the timed message box.

#include "gantrel/tests/watchdog_test_support.h"

#include "common/kc_reg.h"
#include "gantrel/command_line.h"
#include "gantrel/gantrel_dialogs.h"
#include "gantrel/main_frame.h"
#include "gantrel/tool_help_app.h"
#include "gantrel/tray_icon.h"
#include "platform/global_atom.h"
#include "platform/local_bus.h"
#include "platform/process.h"
#include "platform/testing/child_process.h"
#include "tavicore/ui/testing/ui_test_support.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>

using namespace gantrel;
using namespace wdtest;
namespace fs = std::filesystem;

namespace {

std::string storedString(const char* name) {
    CKcReg reg(kCompany, kProduct, nullptr, kSection);
    char text[256] = {};
    DWORD size = sizeof text;
    return reg.GetString(nullptr, name, text, &size) ? text : "<missing>";
}

void sendText(platform::HWND window, const void* data, DWORD bytes) {
    platform::COPYDATASTRUCT record{0, bytes, const_cast<void*>(data)};
    platform::SendMessage(window, platform::WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
}

// Every report waiting in the slot now.
int drain(ReportReader& reader) {
    int count = 0;
    while (!reader.next(0).empty()) ++count;
    return count;
}

// Runs the loop for `ms` and counts the reports that came meanwhile.
int reportsDuring(ReportReader& reader, int ms) {
    int count = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pumpUntil([&] {
        while (!reader.next(0).empty()) ++count;
        return std::chrono::steady_clock::now() >= end;
    });
    return count;
}

// Sends each text to the watchdog's window as the recorder sends its
// heartbeat (args: the instance switch it runs with, the window, the texts);
// 0 when each was taken.
VELMOOR_TEST_CHILD(heartbeat) {
    const auto window = static_cast<platform::HWND>(std::stoull(args.at(1)));
    for (std::size_t i = 2; i < args.size(); ++i) {
        std::string text = args[i];
        platform::COPYDATASTRUCT record{0, static_cast<DWORD>(text.size() + 1), text.data()};
        platform::DWORD_PTR answer = 0;
        if (platform::SendMessageTimeout(window, platform::WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record),
                                         platform::SMTO_BLOCK, 30000, &answer) == 0) {
            return 1;
        }
    }
    return 0;
}

// What the window's status bar shows: its temporary message while there is
// one, else its labels.
std::string shownStatus(QMainWindow& window) {
    QStatusBar* bar = window.statusBar();
    if (!bar->currentMessage().isEmpty()) return bar->currentMessage().toStdString();
    std::string shown;
    for (QLabel* label : bar->findChildren<QLabel*>()) {
        if (label->isVisible()) shown += label->text().toStdString();
    }
    return shown;
}

// This test program's own file: started again, it is a program of its name.
fs::path thisProgram() { return fs::read_symlink("/proc/self/exe"); }

// An application whose kill is refused (a process the watchdog may not end).
class RefusedKillApp : public CToolHelpApp {
public:
    using CToolHelpApp::CToolHelpApp;

protected:
    bool KillProcess(pid_t) override { return true; }  // "done", yet the process lives on
};

class Watchdog : public ::testing::Test {
protected:
    void SetUp() override { UiSetUnattended(true); }
    void TearDown() override {
        if (app) app->ExitInstance();
        app.reset();
        endAll({"wdtarget", "pallomar", "trennick"});
        UiSetUnattended(false);
    }
    void start(std::vector<std::string> args = {}) {
        app = std::make_unique<CToolHelpApp>(std::move(args));
        ASSERT_TRUE(app->InitInstance());
    }
    CMainFrame& frame() { return *app->MainFrame(); }
    // The text sent to the watchdog by a program of this test program's name
    // run with the instance switch, while the watchdog's loop runs.
    void heartbeatFrom(const std::string& instanceSwitch, const std::string& text) {
        platform::Process sender = platform::Process::start(
            thisProgram().string(),
            {"--velmoor-child=heartbeat", instanceSwitch, std::to_string(frame().hwnd()), text});
        ASSERT_TRUE(sender.valid());
        platform::ProcessExit end;
        ASSERT_TRUE(pumpUntil([&] { return (end = sender.wait(0)).kind != platform::ProcessExit::Kind::Running; }));
        EXPECT_EQ(end.kind, platform::ProcessExit::Kind::Exited);
        EXPECT_EQ(end.code, 0);
    }

    std::unique_ptr<CToolHelpApp> app;
};

}  // namespace

TEST_F(Watchdog, AFirstStartWritesEveryValueWithItsDefault) {
    start();
    struct Value {
        const char* name;
        DWORD value;
    };
    const Value values[] = {
        {"Server Watch State", 0}, {"Type Of Menu", 2},    {"Debug Mode", 0},        {"IsMessageWD", 1},
        {"WDDelayMS", 120000},     {"Force Reboot", 0},    {"Check Stall Mode", 0},  {"Idle Loop Slice", 60000},
        {"Mail Slot Mode", 1},     {"Mail Slot Timeout", 10000}, {"Show Main Window", 0}, {"CloseWaitMS", 60000},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(storedDword(v.name), v.value);
    }
    EXPECT_EQ(storedString("Mail Slot"), "\\\\.\\mailslot\\YwEngineMsgSlot");
    EXPECT_EQ(storedString("Reboot Command"), "systemctl reboot");
    EXPECT_EQ(app->MailSlotName(), "\\\\.\\mailslot\\YwEngineMsgSlot");
    EXPECT_EQ(frame().BuildTip(), "Watch Dog Is Active...");
    // The recorder finds the window by its class.
    EXPECT_EQ(platform::FindWindow(kWatchdogClass, nullptr), frame().hwnd());
    // The program is stamped in the maker's ini file (this test program carries no version).
    EXPECT_NE(readAll(platform::windowsFolder() / "Quennel.ini").find("Gantrel=N/A"), std::string::npos);
}

TEST_F(Watchdog, AHeartbeatSilenceIsReportedOnEveryTickUntilTheNextHeartbeat) {
    setDword("WDDelayMS", 1000);
    setDword("Idle Loop Slice", 50);
    ReportReader reader;
    ASSERT_TRUE(reader.isOpen());
    start();
    // Never heard from: the silence is not watched.
    EXPECT_EQ(reportsDuring(reader, 1300), 0);

    // The text is read within the size it came with (no terminator here).
    const std::unique_ptr<char[]> alive(new char[8]);
    std::memcpy(alive.get(), "IAMALIVE", 8);
    sendText(frame().hwnd(), alive.get(), 8);
    EXPECT_EQ(frame().Alive(), CMainFrame::AliveState::Alive);
    const std::unique_ptr<char[]> cut(new char[7]);
    std::memcpy(cut.get(), "IAMALIV", 7);
    sendText(frame().hwnd(), cut.get(), 7);  // not a heartbeat
    EXPECT_EQ(reportsDuring(reader, 300), 0);

    // Past the delay: a report on every tick.
    std::string report;
    ASSERT_TRUE(pumpUntil([&] { return !(report = reader.next(0)).empty(); }));
    EXPECT_EQ(report, fatalReport());
    int more = 0;
    ASSERT_TRUE(pumpUntil([&] {
        more += drain(reader);
        return more >= 3;
    }));
    // A heartbeat stops them until the delay has passed again.
    sendText(frame().hwnd(), "IAMALIVE", 9);
    drain(reader);
    EXPECT_EQ(reportsDuring(reader, 300), 0);
    // "IAMDEAD": the program said goodbye, its silence is not a fault.
    sendText(frame().hwnd(), "IAMDEAD", 8);
    EXPECT_EQ(frame().Alive(), CMainFrame::AliveState::Dead);
    EXPECT_EQ(reportsDuring(reader, 1500), 0);
}

// Another instance of the supervised program runs beside it: its heartbeat
// and its farewell are not the supervised program's.
TEST_F(Watchdog, OnlyTheSupervisedProgramsHeartbeatAndFarewellCount) {
    start({thisProgram().filename().string(), "/U2"});
    ASSERT_TRUE(app->handleCommandLine());
    heartbeatFrom("/U5", "IAMALIVE");
    EXPECT_EQ(frame().Alive(), CMainFrame::AliveState::NothingHeard);
    heartbeatFrom("/U2", "IAMALIVE");
    EXPECT_EQ(frame().Alive(), CMainFrame::AliveState::Alive);
    heartbeatFrom("/U5", "IAMDEAD");
    EXPECT_EQ(frame().Alive(), CMainFrame::AliveState::Alive);
    heartbeatFrom("/U2", "IAMDEAD");
    EXPECT_EQ(frame().Alive(), CMainFrame::AliveState::Dead);
}

// A watchdog given no program hears whichever program speaks, also once its
// Terminate Night Mode looked for the night program by name.
TEST_F(Watchdog, WithoutAProgramEveryHeartbeatCountsAlsoAfterTerminateNightMode) {
    start();
    heartbeatFrom("/U2", "IAMALIVE");
    EXPECT_EQ(frame().Alive(), CMainFrame::AliveState::Alive);
    platform::SendMessage(frame().hwnd(), WM_COMMAND, ID_TERMINATE_NIGHT_MODE, 0);
    ASSERT_EQ(app->ProgramName(), "TRENNICK.EXE");
    heartbeatFrom("/U2", "IAMDEAD");
    EXPECT_EQ(frame().Alive(), CMainFrame::AliveState::Dead);
}

TEST_F(Watchdog, TwoStalledProbesInARowAreReported) {
    ReportReader reader;
    start();
    const platform::HWND window = frame().hwnd();
    for (WPARAM answer : {1, 0, 1}) platform::PostMessage(window, WM_WINDOW_STALLED, answer, 0);
    ASSERT_TRUE(pumpUntil([&] { return app->StallCount() == 1; }));
    EXPECT_EQ(reportsDuring(reader, 100), 0);  // an answer between them started the count again
    platform::PostMessage(window, WM_WINDOW_STALLED, 1, 0);
    std::string report;
    ASSERT_TRUE(pumpUntil([&] { return !(report = reader.next(0)).empty(); }));
    EXPECT_EQ(report, fatalReport());
    EXPECT_EQ(app->StallCount(), 0);
    EXPECT_FALSE(frame().ReloadFlag());  // watch state 0: reported only
}

TEST_F(Watchdog, AFailedRelaunchIsTriedAgainOnTheNextTick) {
    // The watchdog restarted itself: its first tick relaunches the program.
    setDword("Server Watch State", 1);
    setDword("Idle Loop Slice", 50);
    ASSERT_TRUE(platform::GlobalAddAtom(kReloadAtom));
    const fs::path target = platform::homeFolder() / "wdtarget";
    setString("CmdLine", target.string() + " 600");
    start();
    EXPECT_FALSE(platform::GlobalFindAtom(kReloadAtom));
    ASSERT_TRUE(frame().ReloadFlag());
    app->handleCommandLine();
    // The program file is not there yet: the launches fail, the flag stays.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(frame().ReloadFlag());
    EXPECT_TRUE(running("wdtarget").empty());
    makeTarget("wdtarget");
    ASSERT_TRUE(pumpUntil([&] { return running("wdtarget").size() == 1; }));
    EXPECT_FALSE(frame().ReloadFlag());
    // A program that then ends by itself is not relaunched.
    ::kill(running("wdtarget").front(), SIGTERM);
    ASSERT_TRUE(pumpUntil([&] { return running("wdtarget").empty(); }));
    EXPECT_EQ(reportsDuring(*std::make_unique<ReportReader>(), 300), 0);
    EXPECT_TRUE(running("wdtarget").empty());
}

TEST_F(Watchdog, AProgramStartedByARestartedWatchdogIsNotStartedAgainWhenItEndsByItself) {
    // The watchdog restarted itself and starts the program at once: that
    // start is the relaunch the reload flag asked for.
    setDword("Debug Mode", 1);
    setDword("Server Watch State", 1);
    setDword("Idle Loop Slice", 50);
    ASSERT_TRUE(platform::GlobalAddAtom(kReloadAtom));
    const std::string target = makeTarget("wdtarget");
    start({target, "600"});
    ASSERT_TRUE(pumpUntil([&] { return running("wdtarget").size() == 1; }));
    EXPECT_FALSE(frame().ReloadFlag());
    // It ends by itself, before the debugger holds it: not started again.
    ::kill(running("wdtarget").front(), SIGTERM);
    ASSERT_TRUE(pumpUntil([&] { return running("wdtarget").empty(); }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(running("wdtarget").empty());
}

TEST_F(Watchdog, TheFaultReportRepeatsUntilTheProgramRunsAgain) {
    setDword("Debug Mode", 1);
    setDword("Mail Slot Timeout", 100);
    ReportReader reader;
    const std::string target = makeTarget("wdtarget");
    start({target, "600"});
    // Started by the watchdog, then debugged by it.
    ASSERT_TRUE(pumpUntil([&] { return running("wdtarget").size() == 1; }));
    const pid_t first = running("wdtarget").front();
    ASSERT_TRUE(pumpUntil([&] { return tracerOf(first) == ::getpid() && app->Hooked(); }));
    ASSERT_TRUE(pumpUntil([&] { return frame().BuildTip().find("WDTARGET is Hooked") != std::string::npos; }));
    EXPECT_EQ(frame().BuildTip(), "Not Spying....WDTARGET is Hooked...Watch Dog Is Active...");

    // Report only (watch state 0): the fault kills it; its death is the
    // second chance, reported once, then every mail slot timeout.
    ASSERT_EQ(::kill(first, SIGSEGV), 0);
    int reports = 0;
    ASSERT_TRUE(pumpUntil([&] {
        reports += drain(reader);
        return reports >= 3;
    }));
    EXPECT_TRUE(frame().ReportRepeating());
    EXPECT_NE(app->ExceptionName(), "");
    EXPECT_EQ(app->ExceptionName(), "STATUS_ACCESS_VIOLATION");
    EXPECT_TRUE(running("wdtarget").empty());  // not relaunched in watch state 0

    // Somebody starts it again: once the debugger holds it, the repeat stops.
    platform::Process again = platform::Process::start(target, {"600"});
    ASSERT_TRUE(again.valid());
    const pid_t second = again.pid();
    again.forget();  // the debugger thread reaps the watchdog's children
    ASSERT_TRUE(pumpUntil([&] { return !frame().ReportRepeating(); }, std::chrono::seconds(30)));
    EXPECT_EQ(tracerOf(second), ::getpid());
    drain(reader);
    EXPECT_EQ(reportsDuring(reader, 400), 0);
}

TEST_F(Watchdog, AProgramIsTerminatedPolitelyThenByForce) {
    setDword("CloseWaitMS", 1500);
    const std::string target = makeTarget("wdtarget");
    start();
    app->SetProgramName("WDTARGET");
    // One that closes when asked.
    platform::Process polite = platform::Process::start(target, {"600"});
    ASSERT_TRUE(pumpUntil([&] { return running("wdtarget").size() == 1; }));
    EXPECT_TRUE(frame().TerminateStep(false));
    EXPECT_EQ(polite.wait(0).kind, platform::ProcessExit::Kind::Signaled);
    EXPECT_EQ(polite.wait(0).code, SIGTERM);
    EXPECT_TRUE(frame().ReloadFlag());
    // One that ignores the request: killed once the close wait is over.
    platform::Process stubborn = platform::Process::start("sh", {"-c", "trap '' TERM; exec '" + target + "' 600"});
    ASSERT_TRUE(pumpUntil([&] { return running("wdtarget").size() == 1; }));
    EXPECT_TRUE(app->processTerminate(false));
    EXPECT_EQ(stubborn.wait(0).kind, platform::ProcessExit::Kind::Signaled);
    EXPECT_EQ(stubborn.wait(0).code, SIGKILL);
    // Nothing to terminate is done at once.
    EXPECT_TRUE(app->processTerminate(true));
}

TEST_F(Watchdog, ATerminationThatLeavesTheProgramRunningFails) {
    app = std::make_unique<RefusedKillApp>(std::vector<std::string>{});
    ASSERT_TRUE(app->InitInstance());
    const std::string target = makeTarget("wdtarget");
    app->SetProgramName("wdtarget");
    platform::Process survivor = platform::Process::start("sh", {"-c", "trap '' TERM; exec '" + target + "' 600"});
    ASSERT_TRUE(pumpUntil([&] { return running("wdtarget").size() == 1; }));
    EXPECT_FALSE(frame().TerminateStep(true));
    EXPECT_FALSE(frame().ReloadFlag());
    EXPECT_EQ(survivor.wait(0).kind, platform::ProcessExit::Kind::Running);
    survivor.kill(SIGKILL);
    survivor.wait(20000);
}

// The watchdog watches the program of its home whatever folder the program
// was started in: a home named relative to a working folder is reached from
// the program's own. A program whose relative home reads as the watchdog's
// only from the watchdog's folder is of another home, and not watched.
TEST_F(Watchdog, TheProgramOfItsHomeIsWatchedWhateverFolderItWasStartedIn) {
    const std::string target = makeTarget("wdtarget");
    start();
    app->SetProgramName("wdtarget");
    const fs::path home = fs::weakly_canonical(platform::homeFolder());
    ASSERT_NE(fs::weakly_canonical(fs::current_path()), home);
    const fs::path branch = home / "Filiale J\xC3\xBCrgen \xC3\x96z";
    // As deep below the branch as the watchdog runs below the root.
    const fs::path deep = branch / fs::current_path().relative_path();
    fs::create_directories(deep);
    struct Case {
        fs::path workingFolder;
        std::string home;
        bool watched;
    };
    const Case cases[] = {
        {branch, "..", true},
        {deep, fs::relative(home, fs::current_path()).string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workingFolder.string() + " with VELMOOR_HOME=" + c.home);
        platform::Process program =
            platform::Process::start("env", {"VELMOOR_HOME=" + c.home, target, "600"}, c.workingFolder.string());
        ASSERT_TRUE(program.valid());
        const auto runsTarget = [&] {
            std::error_code error;
            return fs::read_symlink("/proc/" + std::to_string(program.pid()) + "/exe", error) == target;
        };
        ASSERT_TRUE(pumpUntil(runsTarget));
        EXPECT_EQ(app->IsAlive(), c.watched);
        EXPECT_TRUE(program.kill(SIGKILL));
        program.wait(20000);
    }
}

TEST_F(Watchdog, TheCommandLineComesFromTheWatchdogTheRegistryOrTheDialog) {
    setDword("Debug Mode", 0);
    start({"/opt/my dir/trennick", "/U2"});
    ASSERT_TRUE(app->handleCommandLine());
    EXPECT_EQ(app->ProgramName(), "/OPT/MY DIR/TRENNICK");
    EXPECT_EQ(app->CommandLine(), "\"/opt/my dir/trennick\" /U2");
    EXPECT_EQ(storedString("CmdLine"), "\"/opt/my dir/trennick\" /U2");
    app->ExitInstance();

    // Without one of its own: the saved one.
    start();
    ASSERT_TRUE(app->handleCommandLine());
    EXPECT_EQ(app->ProgramName(), "/OPT/MY DIR/TRENNICK");
    app->ExitInstance();

    // A switch names no program.
    start({"-x"});
    EXPECT_FALSE(app->handleCommandLine());
    EXPECT_EQ(app->ProgramName(), "");
    app->ExitInstance();

    // Nothing saved either: the dialog asks; "Exit Gantrel" ends the start.
    setString("CmdLine", "");
    start();
    UiSetUnattended(false);
    uitest::Guard guard;
    uitest::whenModal([](QWidget* dialog) {
        UiControl<QLineEdit>(dialog, CCommandLineDlg::kEditId)->setText("trennick /U3");
        QTest::mouseClick(UiControl<QPushButton>(dialog, CCommandLineDlg::kOkId), Qt::LeftButton);
    });
    ASSERT_TRUE(app->handleCommandLine());
    EXPECT_EQ(app->ProgramName(), "TRENNICK");
    setString("CmdLine", "");
    uitest::whenModal([](QWidget* dialog) {
        QTest::mouseClick(UiControl<QPushButton>(dialog, CCommandLineDlg::kExitId), Qt::LeftButton);
    });
    EXPECT_FALSE(app->handleCommandLine());
    // Without a display nobody can answer: the dialog does not wait.
    UiSetUnattended(true);
    setString("CmdLine", "");
    EXPECT_FALSE(app->handleCommandLine());
}

TEST_F(Watchdog, TheTrayCommandsChangeTheStateAndTheWatchStateIsWrittenAtTheEnd) {
    setDword("Debug Mode", 1);
    setDword("Type Of Menu", 1);
    start({"wdtarget-not-there"});
    ASSERT_NE(frame().Tray(), nullptr);
    EXPECT_EQ(frame().Tray()->Tip(), "Not Spying....Watch Dog Is Active...");
    auto menu = frame().Tray()->MakeMenu();
    ASSERT_EQ(menu->actions().size(), 10);
    EXPECT_EQ(menu->actions()[8]->text(), QStringLiteral("Start Spying"));
    // Choosing "Start Spying" and "Finish Watch Dog" as a user would.
    menu->actions()[8]->trigger();
    menu->actions()[9]->trigger();
    ASSERT_TRUE(pumpUntil([&] { return frame().WatchState() == 1 && !frame().MessageWatchdogOn(); }));
    EXPECT_EQ(frame().Tray()->Tip(), "Spying....Watch Dog Is Not Active...");
    EXPECT_EQ(storedDword("Server Watch State"), 0u);  // not written until the window goes
    app->ExitInstance();
    EXPECT_EQ(storedDword("Server Watch State"), 1u);
    EXPECT_EQ(storedDword("IsMessageWD"), 1u);  // a tray change is not written
}

TEST_F(Watchdog, TheModeCommandsStartAndEndTheDayAndTheNightPrograms) {
    // The day-mode program is not part of the system: a stand-in on the path.
    const fs::path bin = platform::homeFolder() / "bin";
    fs::create_directories(bin);
    fs::copy_file(platform::executableFolder() / "gantrel-test-idle", bin / "pallomar");
    ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    setDword("Type Of Menu", 1);
    setDword("Show Main Window", 1);
    start();
    const platform::HWND window = frame().hwnd();
    // The shown main window offers the mode commands in its menu.
    ASSERT_NE(app->VisibleWindow(), nullptr);
    QAction* loadDay = nullptr;
    for (QAction* menu : app->VisibleWindow()->menuBar()->actions()) {
        for (QAction* item : menu->menu() != nullptr ? menu->menu()->actions() : QList<QAction*>{}) {
            if (item->text() == QStringLiteral("Load Day Mode")) loadDay = item;
        }
    }
    ASSERT_NE(loadDay, nullptr);
    loadDay->trigger();
    ASSERT_TRUE(pumpUntil([] { return running("pallomar").size() == 1; }));
    // Day to night: the day program is asked to close, the recorder starts.
    platform::PostMessage(window, WM_COMMAND, ID_SWITCH_MODE, 0);
    ASSERT_TRUE(pumpUntil([] { return running("pallomar").empty() && running("trennick").size() == 1; },
                          std::chrono::seconds(60)));
    platform::PostMessage(window, WM_COMMAND, ID_TERMINATE_NIGHT_MODE, 0);
    ASSERT_TRUE(pumpUntil([] { return running("trennick").empty(); }, std::chrono::seconds(90)));
    EXPECT_EQ(app->ProgramName(), "TRENNICK.EXE");
}

// The shown window is the only place the state shows without a notification
// area: a menu, or a message over the status bar, hides it only while it shows.
TEST_F(Watchdog, TheShownWindowShowsItsStateAgainOnceAMenuHasClosed) {
    setDword("Show Main Window", 1);
    start();
    CGantrelWnd* window = app->VisibleWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(shownStatus(*window), "Watch Dog Is Active...");

    // The Load/Terminate menu opened with the mouse, its first item pointed
    // at, then closed with Escape.
    QMenuBar* bar = window->menuBar();
    QAction* loadTerminate = nullptr;
    for (QAction* action : bar->actions()) {
        if (action->text() == QStringLiteral("Load/Terminate")) loadTerminate = action;
    }
    ASSERT_NE(loadTerminate, nullptr);
    QMenu* menu = loadTerminate->menu();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(loadTerminate).center());
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
    QTest::mouseMove(menu, menu->actionGeometry(menu->actions().front()).center());
    ASSERT_TRUE(pumpUntil([&] { return menu->activeAction() == menu->actions().front(); }));
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !menu->isVisible(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(shownStatus(*window), "Watch Dog Is Active...");

    // A message over the status bar covers the state until it goes.
    window->statusBar()->showMessage(QStringLiteral("Ready"));
    EXPECT_EQ(shownStatus(*window), "Ready");
    window->statusBar()->clearMessage();
    EXPECT_EQ(shownStatus(*window), "Watch Dog Is Active...");

    // A new state shows at once.
    platform::PostMessage(frame().hwnd(), WM_COMMAND, ID_WD_FINISH, 0);
    ASSERT_TRUE(pumpUntil([&] { return !frame().MessageWatchdogOn(); }));
    EXPECT_EQ(shownStatus(*window), "Watch Dog Is Not Active...");
}

TEST_F(Watchdog, ATimedOutBoxAnswersZeroAndTheWatchdogGoesOn) {
    start();
    UiSetUnattended(false);
    uitest::Guard guard;
    EXPECT_EQ(TimedMessageBox(nullptr, "Severe Error!!!", "ToolHelp", 0, 50), 0);
    EXPECT_EQ(TimedMessageBox("Severe Error!!!", 0, 50), 0);
    uitest::whenModal([](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); });
    EXPECT_EQ(TimedMessageBox(nullptr, "Answered", "ToolHelp", 0, 20000), 1);
    EXPECT_TRUE(platform::IsWindow(frame().hwnd()));
    UiSetUnattended(true);
    EXPECT_EQ(TimedMessageBox(nullptr, "Nobody answers", "ToolHelp", 0, 20000), 0);
}

// A long path in a box wraps inside it: the box stays on the screen and no
// unbreakable part of its text is wider than the text's place in the box.
TEST(TimedMessageBox, ALongPathWrapsInsideTheBox) {
    const std::string path = "/home/wächter/Überwachung/Bericht_Kamera_Eingang_Nord_" + std::string(160, 'x') + ".log";
    UiSetUnattended(false);
    uitest::Guard guard;
    int widest = -1, room = 0, boxWidth = 0;
    QString shown;
    uitest::whenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            widest = label->minimumSizeHint().width();
            room = label->width();
            shown = label->text();
        }
        boxWidth = box->frameGeometry().width();
        box->reject();
    });
    TimedMessageBox(nullptr, "Cannot write " + path, "ToolHelp", 0, 60000);
    EXPECT_GE(widest, 0);
    EXPECT_LE(widest, room);
    EXPECT_LE(boxWidth, QGuiApplication::primaryScreen()->availableGeometry().width());
    shown.remove(QChar(0x200B));
    EXPECT_EQ(shown.toStdString(), "Cannot write " + path);
}

namespace {

// The answer a box's button stands for (its control id), -1 for none.
int answerOf(const QAbstractButton* button) {
    for (int id = 1; id <= 11; ++id) {
        if (button->objectName() == UiControlName(id)) return id;
    }
    return -1;
}

}  // namespace

TEST(TimedMessageBox, ShowsTheButtonsItsTypeAsksForAndAnswersThePressedOne) {
    struct Case {
        UINT type;
        std::vector<int> buttons;  // the answers of the buttons shown
        QMessageBox::Icon textFormIcon;
    };
    const Case cases[] = {
        {kMbOk, {IDOK}, QMessageBox::Warning},
        {kMbOkCancel, {IDOK, IDCANCEL}, QMessageBox::Warning},
        {kMbAbortRetryIgnore, {3, 4, 5}, QMessageBox::NoIcon},
        {kMbYesNoCancel, {IDYES, IDNO, IDCANCEL}, QMessageBox::Warning},
        {kMbYesNo, {IDYES, IDNO}, QMessageBox::Warning},
        {kMbRetryCancel, {4, IDCANCEL}, QMessageBox::NoIcon},
        {kMbCancelTryContinue, {IDCANCEL, 10, 11}, QMessageBox::NoIcon},
        {kMbYesNo | kMbIconStop, {IDYES, IDNO}, QMessageBox::Critical},
    };
    UiSetUnattended(false);
    uitest::Guard guard(120);
    for (const Case& c : cases) {
        for (const int pressed : c.buttons) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << ", pressing " << pressed);
            std::vector<int> shown;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            std::string caption;
            uitest::whenModal([&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                ASSERT_NE(box, nullptr);
                icon = box->icon();
                caption = box->windowTitle().toStdString();
                for (QAbstractButton* button : box->buttons()) shown.push_back(answerOf(button));
                std::sort(shown.begin(), shown.end());
                QAbstractButton* button = UiControl<QAbstractButton>(box, pressed);
                if (button == nullptr) {
                    box->reject();  // no such button: the answer shows it
                    return;
                }
                QTest::mouseClick(button, Qt::LeftButton);
            });
            // The text form, with the application's name and the type's icon.
            EXPECT_EQ(TimedMessageBox("Caf\xC3\xA9 R\xC3\xB6ssli: go on?", c.type, 60000), pressed);
            EXPECT_EQ(icon, c.textFormIcon);
            EXPECT_EQ(caption, "ToolHelp");
            std::vector<int> expected = c.buttons;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(shown, expected);
        }
    }
    // Escape answers Cancel where there is one.
    uitest::whenModal([](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(TimedMessageBox(nullptr, "Stop?", "ToolHelp", kMbYesNoCancel, 60000), IDCANCEL);
    // A box that is not answered still times out with 0 whatever its buttons.
    EXPECT_EQ(TimedMessageBox(nullptr, "Nobody answers", "ToolHelp", kMbYesNo, 50), 0);
    UiSetUnattended(true);
}
