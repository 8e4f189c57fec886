// The main window keeps its place under a window manager: openbox on a real X
// server of the test's own (Xvfb) frames the operator's program, which runs in
// a child process on a call to the stand-in site. Its first start puts the
// frame, title bar included, on the screen; the user drags it by its title
// bar, and each of the next starts opens it where it was left.
//
// The test skips, saying why, where no X server or no openbox can be had.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "platform/message_window.h"
#include "platform/testing/child_process.h"
#include "tavicore/ui/testing/x_client.h"
#include "tavicore/ui/testing/x_display.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/video/video_main.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using namespace trennick;
using namespace apptest;
using uitest::waitFor;

namespace {

std::filesystem::path home() { return std::getenv("VELMOOR_HOME"); }

// The program on the test's display, on a call to a stand-in site of its
// own. args: the folder it talks with the test through. Once its window is
// shown and the site's video runs, it writes the window's id into
// "frame.id", and then into "place" where its window is as it knows it (the
// place it stores as it closes) each time that changes; it closes when the
// test writes "close".
VELMOOR_TEST_CHILD(main_window_on_x) {
    if (args.empty()) return 90;
    const std::filesystem::path exchange = args[0];
    storeCard("58", "Wächter Süd", "555-0158");  // the station is set up: no first-start wizard
    LoggedSite site("");
    if (!site.valid()) return 91;
    AnsweringUi ui;
    AppServices services = quietServices(&ui);
    services.showWindows = true;
    CKivApp app(callSiteArgs("58", site), "", std::move(services));
    if (!app.InitInstance()) return 92;
    CMainFrame* frame = app.MainFrame();
    if (!pumpUntil([&] { return frame->PostCreateDone() && uitest::shownOnScreen(frame); })) return 93;
    CRemoteWnd* remote = frame->VideoMain()->RemoteWnd();
    if (remote == nullptr || !pumpUntil([&] { return remote->FramesDecoded() >= 3; }, std::chrono::seconds(90))) {
        return 94;
    }
    std::ofstream(exchange / "frame.part") << frame->winId() << '\n';
    std::filesystem::rename(exchange / "frame.part", exchange / "frame.id");
    std::optional<QPoint> told;
    pumpUntil([&] {
        if (told != frame->pos()) {
            told = frame->pos();
            std::ofstream(exchange / "place.part") << told->x() << ' ' << told->y() << '\n';
            std::filesystem::rename(exchange / "place.part", exchange / "place");
        }
        return std::filesystem::exists(exchange / "close");
    }, std::chrono::seconds(200));
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    if (!pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60))) return 95;
    app.ExitInstance();
    return 0;
}

// Where the program knows its window to be (its "place"); nullopt before it
// told.
std::optional<QPoint> placeKnown(const std::filesystem::path& exchange) {
    int x = 0, y = 0;
    if (std::ifstream(exchange / "place") >> x >> y) return QPoint(x, y);
    return std::nullopt;
}

// One start of the program: its window's frame once the window manager
// framed it and the program's start is over (the site's video runs), then
// the test's `meanwhile` with the window up, then the program's close.
template <typename F>
QRect startShowAndClose(uitest::XClient& client, const std::filesystem::path& exchange, F meanwhile) {
    std::filesystem::remove_all(exchange);
    std::filesystem::create_directories(exchange);
    auto program = velmoor::testing::ChildProcess::start("main_window_on_x", {exchange.string()});
    std::uint32_t window = 0;
    waitFor([&] {
        std::ifstream(exchange / "frame.id") >> window;
        return window != 0;
    }, std::chrono::seconds(200));
    QRect frame;
    if (window != 0) {
        frame = client.frameOf(window);
        meanwhile(window, frame);
        frame = client.frameOf(window);
    }
    std::ofstream(exchange / "close") << "close\n";
    EXPECT_EQ(program.wait(std::chrono::seconds(120)), 0) << "the program did not end well";
    return frame;
}

TEST(MainWindowOnX, UnderAWindowManagerItOpensWhereItWasLeftWithItsTitleBarOnTheScreen) {
    std::string why;
    const std::unique_ptr<uitest::XDisplay> display = uitest::XDisplay::start(why);
    if (display == nullptr) GTEST_SKIP() << why;
    if (uitest::findOnPath("openbox").empty()) GTEST_SKIP() << "no window manager to frame the windows (openbox)";
    if (uitest::findOnPath("xdotool").empty()) GTEST_SKIP() << "nothing to drag a window with (xdotool)";
    uitest::XClient client(display->name());
    ASSERT_TRUE(client.valid());
    const auto manager = uitest::XProgram::start(display->name(), {"openbox", "--sm-disable"});
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(waitFor([&] { return client.windowManagerRuns(); }, std::chrono::seconds(30)))
        << "openbox did not take the display";
    uitest::ScopedEnvironment environment(uitest::ScopedEnvironment::onDisplay(display->name()));
    const std::filesystem::path exchange = home() / "place – Übergabe";

    // The first start, on the default place: the frame lies on the screen,
    // title bar included. The user drags it by its title bar; each step
    // waits for what it does: the pointer on the title bar, the frame at the
    // drop, and once the button is up, the program told where its window now
    // is (the manager's ConfigureNotify, sent at the drag's end), the place
    // it stores as it closes.
    const QPoint left(250, 250);
    QRect opened;
    const auto xdotool = [&](std::vector<std::string> words) {
        words.insert(words.begin(), "xdotool");
        const auto tool = uitest::XProgram::start(display->name(), words);
        return tool != nullptr && tool->wait(std::chrono::seconds(30)) == 0;
    };
    const auto x = [](QPoint p) { return std::to_string(p.x()); };
    const auto y = [](QPoint p) { return std::to_string(p.y()); };
    const QRect first = startShowAndClose(client, exchange, [&](std::uint32_t window, QRect frame) {
        opened = frame;
        const QPoint grip = frame.topLeft() + QPoint(frame.width() / 3, 8);
        const QPoint moved = grip + QPoint(20, 20);
        const QPoint drop = grip + (left - frame.topLeft());
        const auto frameAt = [&](QPoint place) {
            return waitFor([&] { return client.frameOf(window).topLeft() == place; }, std::chrono::seconds(30));
        };
        ASSERT_TRUE(xdotool({"mousemove", x(grip), y(grip)}));
        ASSERT_TRUE(waitFor([&] { return client.pointer() == grip; }, std::chrono::seconds(30)))
            << "the pointer did not come to the title bar";
        // Pressed and moved past the manager's drag threshold: the move
        // starts, and the frame follows the pointer's next motions (a
        // nudge until it does), on to the drop.
        ASSERT_TRUE(xdotool({"mousedown", "1", "mousemove", x(moved), y(moved)}));
        int nudges = 0;
        ASSERT_TRUE(waitFor([&] {
            const QPoint at = moved + QPoint(++nudges % 2, 0);
            xdotool({"mousemove", x(at), y(at)});
            return client.frameOf(window).topLeft() != frame.topLeft();
        }, std::chrono::seconds(30))) << "the frame did not follow the pointer";
        ASSERT_TRUE(xdotool({"mousemove", x(drop), y(drop)}));
        ASSERT_TRUE(frameAt(left)) << "the drag left the frame at " << client.frameOf(window).x() << ","
                                   << client.frameOf(window).y();
        ASSERT_TRUE(xdotool({"mouseup", "1"}));
        EXPECT_TRUE(waitFor([&] { return placeKnown(exchange) == left; }, std::chrono::seconds(30)))
            << "the program keeps its window at " << placeKnown(exchange).value_or(QPoint(-1, -1)).x() << ","
            << placeKnown(exchange).value_or(QPoint(-1, -1)).y();
    });
    ASSERT_FALSE(first.isEmpty()) << "the program never showed its window";
    EXPECT_EQ(opened.topLeft(), QPoint(10, 0)) << "the first start's frame opened at " << opened.x() << ","
                                               << opened.y();
    EXPECT_EQ(first.topLeft(), left) << "the window manager did not move the frame";

    // Each next start opens the frame where the user left it.
    for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE(start);
        const QRect frame = startShowAndClose(client, exchange, [](std::uint32_t, QRect) {});
        ASSERT_FALSE(frame.isEmpty()) << "the program never showed its window";
        EXPECT_EQ(frame.topLeft(), left) << "the frame opened at " << frame.x() << "," << frame.y();
    }
}

}  // namespace
