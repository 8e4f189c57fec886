// What a user sees of the watchdog on a real X server (Xvfb, no window
// manager, no compositor): a home it cannot use is told in a stop box before
// it ends.
//
// The watchdog runs as the program runs, in a child process of its own on
// the test's display; the tests skip, saying why, where no X server can be
// had.

#include "gantrel/watchdog_program.h"

#include "platform/testing/child_process.h"
#include "tavicore/ui/testing/x_display.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

fs::path home() { return std::getenv("VELMOOR_HOME"); }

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
