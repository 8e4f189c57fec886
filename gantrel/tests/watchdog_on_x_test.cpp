// What a user sees of the watchdog on a real X server (Xvfb, no window
// manager, no compositor): a box it opens over its main window shows its text
// in a grab of the whole screen (xwd, which reads the screen window by
// window), a home it cannot use is told in a stop box before it ends, and
// after a crash of the recorder the new watchdog comes up on the display and
// brings the recorder back.
//
// The watchdog runs as the program runs, in a child process of its own on
// the test's display; the tests skip, saying why, where no X server (or for
// the grab no xwd) can be had.

#include "gantrel/gantrel_dialogs.h"
#include "gantrel/tests/watchdog_test_support.h"
#include "gantrel/watchdog_program.h"

#include "platform/testing/child_process.h"
#include "tavicore/ui/testing/x_display.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <xcb/xcb.h>

namespace fs = std::filesystem;

namespace {

fs::path home() { return std::getenv("VELMOOR_HOME"); }

// The watchdog's main window once it shows on the screen, else null.
gantrel::CGantrelWnd* shownMainWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* main = dynamic_cast<gantrel::CGantrelWnd*>(window);
        if (main != nullptr && uitest::shownOnScreen(main)) return main;
    }
    return nullptr;
}

// Chooses the menu item of that text in the window's menus, as a click does.
bool choose(QWidget* window, const QString& item) {
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text() == item) {
            QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
            return true;
        }
    }
    return false;
}

// The watchdog on the test's display with its main window shown and moved to
// the middle of the screen: its about box is opened from the Help menu; once
// it shows, the whole screen is
// grabbed with xwd into args[0] and the places of the box and of the main
// window go to args[1] ("x y w h" twice). Then the box is closed and the
// watchdog ended from its File menu. Exit 0 when it got that far.
VELMOOR_TEST_CHILD(about_box_on_x) {
    if (args.size() < 2) return 90;
    wdtest::setDword("Show Main Window", 1);
    wdtest::setDword("Debug Mode", 0);
    int failure = 0;
    bool asked = false, grabbed = false;
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        gantrel::CGantrelWnd* main = shownMainWindow();
        if (main == nullptr) return;
        auto* about = dynamic_cast<gantrel::CAboutDlg*>(QApplication::activeModalWidget());
        if (about != nullptr && uitest::shownOnScreen(about)) {
            if (!grabbed) {
                grabbed = true;
                uitest::settleOnScreen();
                platform::Process grab = platform::Process::start("xwd", {"-root", "-silent", "-out", args[0]});
                if (!grab.valid() || grab.wait(30000).code != 0) failure = 94;
                uitest::writePlaces(args[1], {about, main});
            }
            about->accept();
            if (!choose(main, QStringLiteral("E&xit"))) failure = 93;
        } else if (!asked) {
            asked = true;
            // Moved to the middle of the screen, where the box comes.
            QRect middle(0, 0, 640, 400);
            middle.moveCenter(main->screen()->geometry().center());
            main->setGeometry(middle);
            if (!choose(main, QStringLiteral("&About ToolHelp..."))) failure = 93;
        }
    });
    user.start();
    const int code = gantrel::RunWatchdog({});
    if (!grabbed) return failure != 0 ? failure : 92;
    return failure != 0 ? failure : code;
}

// The watchdog on the test's display in the home args[0]: the caption and
// the text of the box it shows go to args[1], and the box is answered.
// Exit: the watchdog's own code.
VELMOOR_TEST_CHILD(unusable_home_on_x) {
    if (args.size() < 2) return 90;
    ::setenv("VELMOOR_HOME", args[0].c_str(), 1);
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !uitest::shownOnScreen(box)) return;
        QString text = box->text();
        text.remove(QChar(0x200B));  // the places to wrap a long path
        std::ofstream(args[1]) << box->windowTitle().toStdString() << '\n' << text.toStdString();
        box->accept();
    });
    user.start();
    return gantrel::RunWatchdog({});
}

TEST(WatchdogOnX, ItsAboutBoxOverItsMainWindowShowsItsTextInAScreenGrab) {
    std::string why;
    std::unique_ptr<uitest::XDisplay> display = uitest::XDisplay::start(why);
    if (display == nullptr) GTEST_SKIP() << why;
    if (uitest::findOnPath("xwd").empty()) GTEST_SKIP() << "no screen grabber (xwd is not installed)";
    const std::string grab = (home() / "\xC3\x9C" "ber Gantrel.xwd").string();
    const std::string places = (home() / "\xC3\x9C" "ber Gantrel.places").string();
    {
        uitest::ScopedEnvironment environment(uitest::ScopedEnvironment::onDisplay(display->name()));
        auto child = velmoor::testing::ChildProcess::start("about_box_on_x", {grab, places});
        ASSERT_EQ(child.wait(std::chrono::seconds(120)), 0) << "the watchdog on the display stopped early";
    }
    const std::vector<QRect> placed = uitest::readPlaces(places);
    ASSERT_EQ(placed.size(), 2u);
    const QRect box = placed[0], mainWindow = placed[1];
    const QImage screen = uitest::readXwd(grab, why);
    ASSERT_FALSE(screen.isNull()) << why;
    ASSERT_FALSE(box.isEmpty());
    // What made the grab black: a window wholly inside another of the program's.
    ASSERT_TRUE(mainWindow.contains(box)) << "the box lies outside the main window";
    const uitest::Ink ink = uitest::inkOf(screen, box.adjusted(2, 2, -2, -2));
    EXPECT_GT(ink.light, 0.5) << "the screen grab shows the box black";
    EXPECT_GT(ink.dark, 40) << "no text of the box on the screen grab";
    fs::create_directories(VELMOOR_SCREENSHOT_DIR);
    screen.copy(box).save(QString(VELMOOR_SCREENSHOT_DIR) + "/x_watchdog_about_box.png");
}

TEST(WatchdogOnX, AHomeItCannotUseIsToldInAStopBoxAndItEndsWithoutWriting) {
    std::string why;
    std::unique_ptr<uitest::XDisplay> display = uitest::XDisplay::start(why);
    if (display == nullptr) GTEST_SKIP() << why;
    const fs::path unusable = home() / "Zentrale Gr\xC3\xBC\xC3\x9F" "e.txt";
    std::ofstream(unusable) << "a file, not a folder";
    const fs::path told = home() / "told.txt";
    {
        uitest::ScopedEnvironment environment(uitest::ScopedEnvironment::onDisplay(display->name()));
        auto child = velmoor::testing::ChildProcess::start("unusable_home_on_x", {unusable.string(), told.string()});
        const int code = child.wait(std::chrono::seconds(120));
        EXPECT_NE(code, -1) << "the watchdog ran on in a home it cannot use";
        EXPECT_EQ(code, 1);
    }
    std::ifstream in(told);
    const std::string box((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(box, "gantrel\nThe settings and data folder " + unusable.string() + " cannot be used: " +
                       unusable.string() + " is not a folder. Set VELMOOR_HOME to a folder that can be written.");
    std::ifstream file(unusable);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()),
              "a file, not a folder");
}

// The one recorder of this home and the process that debugs it; {0, 0}
// while there is none or more than one.
std::pair<pid_t, pid_t> debuggedRecorder() {
    const std::vector<pid_t> found = wdtest::running("trennick");
    if (found.size() != 1) return {0, 0};
    return {found.front(), wdtest::tracerOf(found.front())};
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Connections that take every place an X server has left for clients, and
// each place that comes free, until released.
class ServerFiller {
public:
    explicit ServerFiller(std::string display) : m_display(std::move(display)) {}
    ~ServerFiller() { release(); }
    // Connects until the server refuses; the number it took.
    std::size_t fill() {
        std::size_t taken = 0;
        for (;;) {
            xcb_connection_t* connection = xcb_connect(m_display.c_str(), nullptr);
            if (xcb_connection_has_error(connection) != 0) {
                xcb_disconnect(connection);
                return taken;
            }
            m_held.push_back(connection);
            ++taken;
        }
    }
    void release() {
        for (xcb_connection_t* connection : m_held) xcb_disconnect(connection);
        m_held.clear();
    }

private:
    std::string m_display;
    std::vector<xcb_connection_t*> m_held;
};

// Starts the watchdog in debug mode and watch state 1 on `display`, its (and
// its successors' and the recorders') standard error and trace in `trace`.
platform::Process startWatchdogOn(const std::string& display, const fs::path& trace) {
    const rlimit noCores{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCores);
    wdtest::setDword("Debug Mode", 1);
    wdtest::setDword("Server Watch State", 1);
    wdtest::setDword("Idle Loop Slice", 500);
    std::ofstream(platform::windowsFolder() / "LUMODEBWIN.INI") << "[LumoDeb]\nOutput=1\nLevel=5\n";
    const auto gantrel = platform::findProgram("gantrel");
    if (!gantrel) return {};
    uitest::ScopedEnvironment environment(uitest::ScopedEnvironment::onDisplay(display));
    return platform::Process::start(
        "sh", {"-c", "exec '" + gantrel->string() + "' trennick /NOSPLASH '/P=*' 2>'" + trace.string() + "'"});
}

// The watchdog and the recorder on an X server of their own, which nothing
// else uses: an X server starts afresh whenever its last client leaves, and
// refuses a connection made meanwhile. The recorder crashes three times; each
// time the watchdog ends it, a new watchdog comes up on the display (the old
// one is the server's last client while the new one connects) and brings the
// recorder back, debugging it.
TEST(WatchdogOnX, AfterEachCrashANewWatchdogComesUpOnTheDisplayAndBringsTheRecorderBack) {
    std::string why;
    std::unique_ptr<uitest::XDisplay> display = uitest::XDisplay::start(why);
    if (display == nullptr) GTEST_SKIP() << why;
    const fs::path trace = home() / "Wachhund \xC3\x9C" "berwachung.trace";
    platform::Process first = startWatchdogOn(display->name(), trace);
    ASSERT_TRUE(first.valid());
    std::pair<pid_t, pid_t> recorder{0, 0};
    ASSERT_TRUE(waitFor([&] { return (recorder = debuggedRecorder()).second == first.pid(); }, std::chrono::seconds(90)))
        << "the first watchdog did not start and debug the recorder";
    for (int crash = 1; crash <= 3; ++crash) {
        const auto [crashed, watchdog] = recorder;
        ASSERT_EQ(::kill(crashed, SIGSEGV), 0);
        const bool back = waitFor(
            [&] {
                recorder = debuggedRecorder();
                return recorder.first != 0 && recorder.first != crashed && recorder.second != 0 &&
                       recorder.second != watchdog && platform::processRuns(recorder.second);
            },
            std::chrono::seconds(120));
        const std::string said = wdtest::readAll(trace);
        EXPECT_EQ(said.find("could not connect to display"), std::string::npos) << "after crash " << crash;
        ASSERT_TRUE(back) << "after crash " << crash << " the recorder was not brought back by a new watchdog";
        EXPECT_FALSE(platform::processRuns(watchdog)) << "the old watchdog still runs after crash " << crash;
        EXPECT_FALSE(platform::processRuns(crashed));
    }
    wdtest::endAll({"gantrel", "trennick"});
    first.wait(20000);
}

// The watchdog restarted after a crash cannot come up: the X server takes no
// more clients, so it cannot connect to the display. The old watchdog does not
// leave the recorder down: it says so and goes on, brings the recorder back
// once the display takes it, and debugs it.
TEST(WatchdogOnX, WhenTheRestartedWatchdogCannotComeUpTheOldOneSaysSoAndBringsTheRecorderBack) {
    std::string why;
    std::unique_ptr<uitest::XDisplay> display = uitest::XDisplay::start(why, 1024, 768, {"-maxclients", "64"});
    if (display == nullptr) GTEST_SKIP() << why;
    const fs::path trace = home() / "Wachhund voll \xC3\x9C" "berwachung.trace";
    platform::Process watchdog = startWatchdogOn(display->name(), trace);
    ASSERT_TRUE(watchdog.valid());
    std::pair<pid_t, pid_t> recorder{0, 0};
    ASSERT_TRUE(waitFor([&] { return (recorder = debuggedRecorder()).second == watchdog.pid(); },
                        std::chrono::seconds(90)));
    // Every place left is taken, and the recorder's once it ended.
    ServerFiller filler(display->name());
    ASSERT_GT(filler.fill(), 0u);
    const pid_t crashed = recorder.first;
    ASSERT_EQ(::kill(crashed, SIGSEGV), 0);
    ASSERT_TRUE(waitFor([&] { return !platform::processRuns(crashed); }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitFor([&] { return filler.fill() != 0; }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitFor([&] { return wdtest::readAll(trace).find("could not connect to display") != std::string::npos; },
                        std::chrono::seconds(60)))
        << "the restarted watchdog connected to a full display";
    filler.release();
    // The old watchdog goes on, says why, and brings the recorder back itself.
    EXPECT_TRUE(waitFor([&] {
        recorder = debuggedRecorder();
        return recorder.first != 0 && recorder.first != crashed && recorder.second == watchdog.pid();
    }, std::chrono::seconds(60))) << "the recorder was left down";
    EXPECT_EQ(watchdog.wait(0).kind, platform::ProcessExit::Kind::Running);
    EXPECT_NE(wdtest::readAll(trace).find("gantrel: the restarted watchdog ended before it came up; this watchdog "
                                          "goes on and starts TRENNICK again"),
              std::string::npos);
    wdtest::endAll({"gantrel", "trennick"});
    watchdog.wait(20000);
}

}  // namespace
