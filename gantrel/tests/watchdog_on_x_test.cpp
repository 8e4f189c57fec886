// What a user sees of the watchdog on a real X server (Xvfb, no window
// manager, no compositor): a box it opens over its main window shows its text
// in a grab of the whole screen (xwd, which reads the screen window by
// window), and a home it cannot use is told in a stop box before it ends.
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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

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

}  // namespace
