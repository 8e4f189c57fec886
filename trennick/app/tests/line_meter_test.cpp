// The LCD panel's line meter and a call shorter than a status period: the
// operator's program calls the stand-in site (a process of its own) on a
// clock the test holds still, so no status falls inside the call; the call
// comes and goes, and the first status after it shows the bytes it moved.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"
#include "trennick/ui/lcd_panel.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace trennick;
using namespace apptest;

TEST(LineMeter, ACallThatCameAndWentBetweenTwoStatusesMovesTheMeter) {
    LoggedSite site("--no-video --name 'Zählerstation'");
    ASSERT_TRUE(site.valid()) << site.log();
    std::atomic<DWORD> clock{500000};
    AnsweringUi ui;
    AppServices services = quietServices(&ui);
    services.clock = [&clock] { return clock.load(); };
    CKivApp app(callSiteArgs("76", site), "", services);
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
    CPacketConnection& link = *frame->Connection();
    // The status ran once, before the call; the clock stands, so it runs no
    // more until the test moves it.
    ASSERT_TRUE(pumpUntil([&] { return link.IsConnected(); }, std::chrono::seconds(60))) << site.log();
    EXPECT_EQ(frame->LcdPanel()->MeterLevel(LcdElement::LineMeter), 0);
    ASSERT_TRUE(frame->MakeDisconnect(kReasonAskDisconnect, 0));
    ASSERT_TRUE(pumpUntil([&] {
        CPacketConnection::LinkStatistics call;
        link.GetLinkStatistics(call);
        return !link.IsConnected() && call.bytesSent + call.bytesReceived == 0;
    })) << "the call's figures were not cleared at its end";
    EXPECT_EQ(frame->LcdPanel()->MeterLevel(LcdElement::LineMeter), 0);

    clock += kStatusPeriodMs;
    EXPECT_TRUE(pumpUntil([&] { return frame->LcdPanel()->MeterLevel(LcdElement::LineMeter) > 0; }))
        << "the call's bytes never showed";

    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60)));
    app.ExitInstance();
}
