// The operator opens the about box in the middle of a call with the stand-in
// site (a process of its own on loopback): the box can be answered, its OK
// closes it, and an alarm the site raises meanwhile is filed and announced
// while the box is up. The frame is disabled while the box runs, so a box
// that the frame owned was disabled with it and could not be closed.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "tavicore/db_lumo.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"
#include "trennick/station/station_messages.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

using namespace trennick;
using namespace apptest;

namespace {

// What the test saw of the box while it was up.
struct BoxSeen {
    bool shown = false;
    bool okEnabled = false;
    bool alarmFiledWhileUp = false;
    bool closedByOk = false;
};

}  // namespace

TEST(AboutBoxInACall, TheBoxClosesByItsOkAndAnAlarmMeanwhileIsFiled) {
    SiteCommands commands(std::filesystem::path(std::getenv("VELMOOR_HOME")) / "site-commands");
    ASSERT_TRUE(commands.valid());
    LoggedSite site("--cameras 4 --name 'Ærø Nord – vaktbod' --camera-name 'Tür Ost'", &commands);
    ASSERT_TRUE(site.valid()) << site.log();
    AnsweringUi ui;
    AppServices services = quietServices(&ui);
    services.showWindows = true;  // the box really runs (off-screen)
    // A station that is set up: the shown frame runs no setup wizard.
    storeCard("57", "Leitstelle Süd", "555-0157");
    auto app = std::make_unique<CKivApp>(callSiteArgs("57", site), "", services);
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    // The site raises an alarm only for an operator it let in: the test waits
    // for the site to take the login and for its profile (4 cameras) to
    // arrive, not for a connection whose profile is still the default one
    // (16 cameras) while the site checks the login.
    ASSERT_TRUE(pumpUntil(
        [&] {
            tagHWProfile profile{};
            return frame->PostCreateDone() && frame->Connection()->IsConnected() && site.said("operator logged in") &&
                   frame->RemoteDB()->GetHWProfiles(&profile, 0) != 0 && profile.adapters[0].camerasNumber == 4;
        },
        std::chrono::seconds(90)))
        << site.log();

    const int announced = frame->EventsAnnounced();
    BoxSeen seen;
    uitest::whenModal([&](QWidget* box) {
        seen.shown = true;
        auto* ok = UiControl<QPushButton>(box, IDOK);
        seen.okEnabled = ok != nullptr && ok->isEnabled() && box->isEnabled();
        EXPECT_TRUE(commands.send("alarm 2\n"));
        // While the box is up: wait for the alarm's event, then answer the box
        // as the operator does; a box that stays up is ended so the test goes on.
        auto* watch = new QTimer(box);  // ends with the box at the latest
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        QObject::connect(watch, &QTimer::timeout, [&, watch, box, ok, deadline] {
            const bool filed = frame->EventsAnnounced() > announced;
            if (!filed && std::chrono::steady_clock::now() < deadline) return;
            watch->stop();
            watch->deleteLater();
            seen.alarmFiledWhileUp = filed;
            if (ok != nullptr) ok->click();
            seen.closedByOk = !box->isVisible();
            if (box->isVisible()) box->close();
        });
        watch->start(10);
    });
    platform::PostMessage(frame->Hwnd(), trennick::WM_COMMAND, ID_APP_ABOUT, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->AboutShown() && QApplication::activeModalWidget() == nullptr; },
                          std::chrono::seconds(90)));

    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(seen.okEnabled) << "the about box is disabled";
    EXPECT_TRUE(seen.closedByOk) << "the about box's OK did not close it";
    EXPECT_TRUE(seen.alarmFiledWhileUp) << site.log();
    EXPECT_TRUE(site.said("alarm on camera 2")) << site.log();
    // The frame takes the operator's commands again, and the call goes on.
    EXPECT_TRUE(frame->isEnabled());
    EXPECT_TRUE(frame->Connection()->IsConnected());

    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
    app->ExitInstance();
}
