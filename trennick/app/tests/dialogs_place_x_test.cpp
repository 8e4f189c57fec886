// The program's dialogs open over its main window, on a real X server of the
// test's own (Xvfb), without a window manager and under one (openbox): the
// operator's program runs in a child process on a call to the stand-in site,
// its main window left in the middle of the screen; the user opens the
// remote settings editor and the link statistics (the View menu's). Read from the X server:
// each one's frame is centred over the main window (its centre lies in the
// main window's frame), within the screen, as the program's other dialogs
// (a dialog of the main window) are.
//
// The test skips, saying why, where no X server or no openbox can be had.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/program_on_x.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/testing/settings_editor_pages.h"
#include "platform/message_window.h"
#include "platform/testing/child_process.h"
#include "tavicore/db_lumo.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/testing/x_client.h"
#include "tavicore/ui/testing/x_display.h"
#include "trennick/station/frame_settings.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/station/station_messages.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace trennick;
using namespace apptest;
using uitest::waitFor;
namespace fs = std::filesystem;

namespace {

constexpr const char* kInstance = "64";

fs::path home() { return std::getenv("VELMOOR_HOME"); }

}  // namespace

// The program on the test's display, on a call to a stand-in site of its own.
// args: the folder it talks with the test through, and the stored place of
// the main window's frame ("x y"). It opens the settings editor, then the
// link statistics, writes the ids of its main window, the editor and the
// statistics into "windows", then waits for "done" and ends; "failed" says
// why it could not.
VELMOOR_TEST_CHILD(dialogs_place_on_x) {
    if (args.size() < 2) return 90;
    const fs::path exchange = args[0];
    const auto fail = [&](const std::string& why) {
        std::ofstream(exchange / "failed") << why << '\n';
        return 1;
    };
    storeCard(kInstance, "Leitstelle – Mühlweg", "555-0164");
    if (!storeMainWindowPlace(kInstance, args[1])) return fail("the main window's place could not be stored");
    LoggedSite site("--no-video --cameras 2 --name 'Œresund Süd – Wache'");
    if (!site.valid()) return fail("the site did not start: " + site.log());
    AnsweringUi ui;
    AppServices services = quietServices(&ui);
    services.showWindows = true;
    CKivApp app(callSiteArgs(kInstance, site), "", std::move(services));
    if (!app.InitInstance()) return fail("the program did not start");
    CMainFrame* frame = app.MainFrame();
    if (!shownOnCall(frame)) return fail("the call did not come up: " + site.log());
    frame->OnCommand(ID_REMOTE_SETTINGS);
    QWidget* editor = nullptr;
    if (!pumpUntil([&] { return uitest::shownOnScreen(editor = editorSheet()); })) {
        return fail("the settings editor did not show");
    }
    // The View menu's Link statistics.
    frame->OnCommand(ID_START_PROFILE);
    QWidget* statistics = nullptr;
    if (!pumpUntil([&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->windowTitle() == QStringLiteral("Link profile")) statistics = window;
            }
            return uitest::shownOnScreen(statistics);
        })) {
        return fail("the link statistics did not show");
    }
    std::ofstream(exchange / "windows.part") << frame->winId() << ' ' << editor->winId() << ' '
                                             << statistics->winId() << '\n';
    fs::rename(exchange / "windows.part", exchange / "windows");
    pumpUntil([&] { return fs::exists(exchange / "done"); }, std::chrono::seconds(300));
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    if (!pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60))) return fail("the program did not close");
    app.ExitInstance();
    return 0;
}

namespace {

class DialogsPlaceOnX : public ::testing::TestWithParam<bool> {};

std::string placeText(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
           std::to_string(r.y());
}

TEST_P(DialogsPlaceOnX, TheSettingsEditorAndTheStatisticsOpenOverTheMainWindow) {
    const bool underWindowManager = GetParam();
    std::string why;
    const std::unique_ptr<uitest::XDisplay> display = uitest::XDisplay::start(why, 1280, 900);
    if (display == nullptr) GTEST_SKIP() << why;
    uitest::XClient client(display->name());
    ASSERT_TRUE(client.valid());
    std::unique_ptr<uitest::XProgram> manager;
    if (underWindowManager) {
        if (uitest::findOnPath("openbox").empty()) GTEST_SKIP() << "no window manager to frame the windows (openbox)";
        manager = uitest::XProgram::start(display->name(), {"openbox", "--sm-disable"});
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(waitFor([&] { return client.windowManagerRuns(); }, std::chrono::seconds(30)))
            << "openbox did not take the display";
    }
    const fs::path exchange = home() / (std::string("dialogs – Übergabe ") + (underWindowManager ? "openbox" : "bare"));
    fs::remove_all(exchange);
    fs::create_directories(exchange);
    uitest::ScopedEnvironment environment(uitest::ScopedEnvironment::onDisplay(display->name()));
    auto program = velmoor::testing::ChildProcess::start("dialogs_place_on_x", {exchange.string(), "640 420"});
    struct Done {
        fs::path file;
        ~Done() { std::ofstream(file) << "done\n"; }
    } done{exchange / "done"};
    const auto failed = [&] { return fs::exists(exchange / "failed"); };
    ASSERT_TRUE(waitFor([&] { return fs::exists(exchange / "windows") || failed(); }, std::chrono::seconds(240)));
    ASSERT_FALSE(failed()) << readAll(exchange / "failed");
    std::uint32_t mainWindow = 0, editor = 0, statistics = 0;
    std::ifstream(exchange / "windows") >> mainWindow >> editor >> statistics;
    const QRect screen(0, 0, 1280, 900);
    const QRect main = client.frameOf(mainWindow);
    ASSERT_TRUE(screen.contains(main.center())) << "the main window is off the screen: " << placeText(main);

    const std::pair<const char*, std::uint32_t> dialogs[] = {{"the settings editor", editor},
                                                             {"the statistics", statistics}};
    for (const auto& [name, window] : dialogs) {
        SCOPED_TRACE(name);
        // The window manager, when there is one, places it once it framed it.
        EXPECT_TRUE(waitFor([&, window = window] {
            const QRect frame = client.frameOf(window);
            return main.contains(frame.center()) && screen.contains(frame);
        }, std::chrono::seconds(30)))
            << name << " opened " << placeText(client.frameOf(window)) << ", the main window is "
            << placeText(main);
    }
    std::ofstream(exchange / "done") << "done\n";
    EXPECT_EQ(program.wait(std::chrono::seconds(120)), 0) << (failed() ? readAll(exchange / "failed") : "");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, DialogsPlaceOnX, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "UnderOpenbox" : "WithoutWindowManager");
                         });

}  // namespace
