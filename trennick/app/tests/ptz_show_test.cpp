// The PTZ road through the real program: the operator's program calls the
// stand-in site (another process), whose hardware profile names its PTZ
// protocol; the remote window's PTZ panel starts the PTZ box program (a third
// process) with the joystick control, whose engine takes the protocol from the
// program through the automation kit; the box stands beside the window. A press on the joystick ball writes the
// pan command through the kit, the program and the link to the site's serial
// out, which prints the bytes it got; the release writes the stops.

#include "common/product_registry.h"
#include "gimbrel/gimbrel_lib.h"
#include "platform/local_bus.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "tavicore/ui/ui_toolbar.h"
#include "tavicore/ui/ui_window.h"
#include "tools/tiltcab/ptz_box.h"
#include "trennick/clients/zo_ptz_ui.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QToolButton>

#include <csignal>
#include <filesystem>

using namespace trennick;
using namespace apptest;
namespace fs = std::filesystem;

namespace {



}  // namespace

TEST(PtzShow, AJoystickPanReachesTheSitesSerialOutThroughTheKitAndTheLink) {
    const char* instance = "43";
    DWORD on = 1;
    InstanceKey("\\Velmoor" + std::string(instance), "Ptz").SetDword(nullptr, "PtzEnabled", &on);
    const fs::path home = std::getenv("VELMOOR_HOME");
    const fs::path siteLog = home / "site.log";
    const auto program = platform::findProgram("velmoor-site");
    ASSERT_TRUE(program.has_value());
    platform::Process site = platform::Process::start(
        "sh", {"-c", "exec \"" + program->string() + "\" --port 0" +
                         " --cameras 4 --no-quad --ptz-protocol PelcoD --name 'PTZ site' > \"" + siteLog.string() +
                         "\" 2>&1"});
    ASSERT_TRUE(site.valid());
    const WORD sitePort = waitForSaidPort(siteLog);
    ASSERT_NE(sitePort, 0) << readAll(siteLog);

    AnsweringUi ui;
    auto app = std::make_unique<CKivApp>(
        std::vector<std::string>{"/NOSPLASH", "/I", "/U" + std::string(instance),
                                 "/P=*",
                                 "/D=127.0.0.1:" + std::to_string(sitePort), "/C"},
        "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
    CRemoteWnd* remote = frame->VideoMain()->RemoteWnd();
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return remote->FramesDecoded() >= 3; }, std::chrono::seconds(90)))
        << readAll(siteLog);

    // The panel started the box; it is shown with the current camera.
    const std::string title = "Ptz-" + std::string(instance);
    ASSERT_NE(remote->PtzPanel(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return platform::FindWindow(nullptr, title.c_str()) != 0; }, std::chrono::seconds(60)));
    remote->OnCommand(ID_RW_PTZ);
    ASSERT_TRUE(remote->PtzPanelShown());
    // Showing the camera initialises it: the protocol's stop frame, camera 1 at address 1.
    const std::string stop = "serial out port 0: 7 bytes FF 01 00 00 00 00 01";
    ASSERT_TRUE(pumpUntil([&] { return countOf(readAll(siteLog), stop) >= 1; }, std::chrono::seconds(60)))
        << readAll(siteLog);
    const std::size_t stopsBefore = countOf(readAll(siteLog), stop);

    // A press 40 pixels right of the ball's centre: a pan right at 40 x 2 / 120
    // of the full speed (66 of 100), which Pelco-D scales to 1 + 66 x 62 / 100 = 0x29.
    const platform::HWND box = platform::FindWindow(nullptr, title.c_str());
    const int centreX = kGimbrelBallLeft + kGimbrelBallSize / 2, centreY = kGimbrelBallTop + kGimbrelBallSize / 2;
    ASSERT_TRUE(platform::PostMessage(box, 0x0201, 0, mousePoint(centreX + 40, centreY)));
    ASSERT_TRUE(pumpUntil(
        [&] { return readAll(siteLog).find("serial out port 0: 7 bytes FF 01 00 02 29 00 2C") != std::string::npos; },
        std::chrono::seconds(60)))
        << readAll(siteLog);
    // The release stops every axis.
    ASSERT_TRUE(platform::PostMessage(box, 0x0202, 0, mousePoint(centreX + 40, centreY)));
    ASSERT_TRUE(pumpUntil([&] { return countOf(readAll(siteLog), stop) >= stopsBefore + 4; }, std::chrono::seconds(60)))
        << readAll(siteLog);

    // Closing the program closes the box.
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60)));
    app->ExitInstance();
    app.reset();
    EXPECT_TRUE(pumpUntil([&] { return platform::FindWindow(nullptr, title.c_str()) == 0; }, std::chrono::seconds(30)));
    site.kill(SIGTERM);
    site.wait(20000);
}

// The PTZ panel's box (here in this process, as the box program hosts it)
// names the site's camera by its letters and stands beside the remote window
// without covering its video and within the screen, on whichever side has
// room; the camera toolbar, as wide as its ten buttons, wraps to the screen's
// width and stays on it.
TEST(PtzShow, ThePanelStandsBesideTheWindowWithinTheScreenAndTheToolbarFitsIt) {
    const char* instance = "47";
    DWORD on = 1;
    InstanceKey("\\Velmoor" + std::string(instance), "Ptz").SetDword(nullptr, "PtzEnabled", &on);
    // The box's control is a component of this thread (which an earlier
    // test of the program may have set up already).
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    platform::com::ensureServersRegistered();
    {
        tiltcab::CPtzBox box(instance);
        ASSERT_TRUE(box.Start());
        LoggedSite site("--cameras 4 --no-quad --ptz-protocol PelcoD --name 'Côte est' --camera-name 'Kuppel Süd ☎'");
        ASSERT_TRUE(site.valid()) << site.log();
        AnsweringUi ui;
        auto app = std::make_unique<CKivApp>(callSiteArgs(instance, site), "", quietServices(&ui));
        ASSERT_TRUE(app->InitInstance());
        CMainFrame* frame = app->MainFrame();
        ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
        CRemoteWnd* remote = frame->VideoMain()->RemoteWnd();
        ASSERT_NE(remote, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return remote->FramesDecoded() >= 3 && remote->LumoraBar() != nullptr; },
                              std::chrono::seconds(90)))
            << site.log();
        ASSERT_NE(remote->PtzPanel(), nullptr);
        const QRect area = UiAvailableArea(remote->frameGeometry());
        ASSERT_FALSE(area.isEmpty());

        // Four cameras, the mode button, four relays and the PTZ button.
        CLumoraToolBarControl* bar = remote->LumoraBar();
        ASSERT_TRUE(pumpUntil([&] { return bar->isVisible(); }));
        EXPECT_TRUE(area.contains(bar->frameGeometry())) << "the toolbar leaves the screen";
        EXPECT_GE(bar->GetToolBar()->RowCount(), 2) << "ten large buttons are wider than the screen";
        QToolButton* ptzButton = UiControl<QToolButton>(bar, int(kCmdPtz));
        ASSERT_NE(ptzButton, nullptr);
        EXPECT_TRUE(area.contains(QRect(ptzButton->mapToGlobal(QPoint(0, 0)), ptzButton->size())));

        struct Place {
            const char* name;
            int windowLeft;  // the remote window's frame's left edge
            bool onTheLeft;  // the box stands on its left
        };
        const int width = remote->frameGeometry().width();
        const Place places[] = {
            {"the window at the screen's left edge", area.left(), false},
            {"the window at the screen's right edge", area.right() + 1 - width, true},
        };
        for (const Place& place : places) {
            SCOPED_TRACE(place.name);
            remote->move(place.windowLeft, area.top() + 40);
            if (!remote->PtzPanelShown()) remote->OnCommand(ID_RW_PTZ);
            ASSERT_TRUE(pumpUntil([&] { return box.Window()->isVisible(); }));
            pumpUntil([] { return false; }, std::chrono::milliseconds(100));
            // The panel names the site's camera by its letters.
            const auto* caption = box.Window()->findChild<QLabel*>(QStringLiteral("caption"));
            ASSERT_NE(caption, nullptr);
            EXPECT_EQ(caption->text().toStdString(), "Kuppel Süd ☎");
            const QRect window = remote->frameGeometry();
            const QRect panel = box.Window()->frameGeometry();
            EXPECT_TRUE(area.contains(panel)) << "the panel leaves the screen";
            EXPECT_FALSE(panel.intersects(window)) << "the panel covers the window";
            // Level with the window, or, where the camera toolbar under the
            // window is in the way and the screen has room, just under it.
            const QRect toolbar = bar->frameGeometry();
            EXPECT_TRUE(panel.top() == window.top() || (panel.top() == toolbar.bottom() + 1 && !panel.intersects(toolbar)))
                << "the panel's top " << panel.top() << ", the window's " << window.top() << ", the toolbar's bottom "
                << toolbar.bottom();
            EXPECT_EQ(place.onTheLeft ? panel.right() + 1 : panel.left(), place.onTheLeft ? window.left() : window.right() + 1);
        }
        QDir().mkpath(VELMOOR_SCREENSHOT_DIR);
        remote->grab().save(QString(VELMOOR_SCREENSHOT_DIR) + "/remote_window_with_ptz.png");

        platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
        EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60)));
        app->ExitInstance();
    }
    CoUninitialize();
}
