/*
 * Tests for the LCD status panel. They cover meter levels and bitmaps by rate, the line-speed
 * mark, held lamps and meters going out on a timer tick, the timer running only while something is
 * held, lamps set from other threads, and pictures loaded once the panel shows. The fixture
 * replaces the panel's clock with `clockMs`, so time moves only when a test adds to it. `tick`
 * sends WM_TIMER synchronously, so the checks after it see the tick's effect. `drain` processes
 * the queued events that calls from other threads depend on.
 */
#include "trennick/ui/lcd_panel.h"

#include "tavicore/ui/testing/ui_test_support.h"

#include "tavicore/ui/ui_resources.h"

#include <QLabel>
#include <thread>

namespace {

class LcdPanel : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::installLanguage();
        panel = std::make_unique<CLcdPanel>();
        panel->SetClock([this] { return clockMs; });
        panel->show();
    }
    // SendMessage instead of a post: the timer handler has finished before tick returns.
    void tick() { platform::SendMessage(panel->messageHandle(), platform::WM_TIMER, CLcdPanel::kTimerId, 0); }
    // Runs five rounds of event processing, so messages posted from other threads are handled
    // before the checks that follow.
    void drain() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Tests only move this forward by hand, for example by 201 ms to pass a 200 ms hold.
    DWORD clockMs = 100000;
    std::unique_ptr<CLcdPanel> panel;
};

}  // namespace

// A line rate of 33600 or more gives level 10. Each level below that covers 3360, so 3360 is level
// 1 and 3359 is level 0, and negatives count as 0. Level n shows bitmap 378+n, and level 0 shows
// 400. Frame levels step by 1.5 fps, with bitmaps listed per case: 14.9 fps is level 9 and 15 fps
// is level 10, yet both show 397.
TEST_F(LcdPanel, MeterLevelsFollowTheTableOfRates) {
    struct LineCase {
        long rate;
        int level;
    } lines[] = {{33600, 10}, {3360, 1}, {3359, 0}, {0, 0}, {30240, 9}, {336000, 10}, {-5, 0}};
    for (const auto& c : lines) {
        SCOPED_TRACE(c.rate);
        panel->SetLineRateMeter(c.rate, 2000);
        EXPECT_EQ(panel->MeterLevel(LcdElement::LineMeter), c.level);
        EXPECT_EQ(panel->ElementBitmap(LcdElement::LineMeter), c.level == 0 ? 400u : 378u + c.level);
        EXPECT_TRUE(panel->IsElementShown(LcdElement::LineMeter));
    }
    struct FrameCase {
        double fps;
        int level;
        UINT bitmap;
    } frames[] = {{7.5, 5, 393}, {15, 10, 397}, {0, 0, 399}, {1.4, 0, 399}, {1.5, 1, 389}, {14.9, 9, 397},
                  {-1, 0, 399}};
    for (const auto& c : frames) {
        SCOPED_TRACE(c.fps);
        panel->SetFrameRateMeter(c.fps, 2000);
        EXPECT_EQ(panel->MeterLevel(LcdElement::FrameRateMeter), c.level);
        EXPECT_EQ(panel->ElementBitmap(LcdElement::FrameRateMeter), c.bitmap);
    }
}

// Each rate shows only its listed mark and hides the other four. A rate of -1 shows the network
// mark, and 0 shows none, written as Count.
TEST_F(LcdPanel, LineSpeedShowsOneMark) {
    struct Case {
        long rate;
        LcdElement mark;  // Count: none
    } cases[] = {
        {110, LcdElement::Speed9600},      {9600, LcdElement::Speed9600},     {9601, LcdElement::Speed28800},
        {14400, LcdElement::Speed28800},   {28800, LcdElement::Speed28800},   {38400, LcdElement::Speed28800},
        {33600, LcdElement::Speed57600},   {40000, LcdElement::Speed57600},   {57600, LcdElement::Speed57600},
        {115200, LcdElement::Speed115200}, {-1, LcdElement::SpeedNetwork},   {0, LcdElement::Count},
    };
    const LcdElement marks[] = {LcdElement::Speed9600, LcdElement::Speed28800, LcdElement::Speed57600,
                                LcdElement::Speed115200, LcdElement::SpeedNetwork};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        panel->ShowLineSpeed(c.rate);
        for (LcdElement mark : marks) {
            EXPECT_EQ(panel->IsElementShown(mark), mark == c.mark) << static_cast<int>(mark);
        }
    }
}

// Lighting an already lit lamp before a tick posts no second message. A 200 ms hold set at time T
// still shows at T+200 and goes out at the first tick after it. The 2000 ms meters keep level 10
// until a tick past T+2000.
TEST_F(LcdPanel, HeldLampsAndMetersGoOutAtTheFirstTickAfterTheirTime) {
    panel->SetReceiveLamp(1, 200);
    panel->SetReceiveLamp(1, 200);  // before the tick: no second message
    EXPECT_EQ(panel->postedLampMessages(), 1);
    drain();
    EXPECT_TRUE(panel->IsElementShown(LcdElement::ReceiveLamp));
    panel->SetHeldLampA(1, 200);
    panel->SetLineRateMeter(33600, 2000);
    panel->SetFrameRateMeter(15, 2000);
    panel->ShowLinkLamp(1);
    panel->ShowMarkC(1);
    panel->ShowLineSpeed(-1);
    panel->ShowNetConnectedLamp(1);
    uitest::saveScreenshot(panel.get(), "lcd_panel");

    clockMs += 200;  // not yet past the hold
    tick();
    EXPECT_TRUE(panel->IsElementShown(LcdElement::ReceiveLamp));
    EXPECT_TRUE(panel->IsElementShown(LcdElement::HeldLampA));
    // One millisecond past the hold, this tick puts out both held lamps while the meters keep
    // their level.
    clockMs += 1;
    tick();
    EXPECT_FALSE(panel->IsElementShown(LcdElement::ReceiveLamp));
    EXPECT_FALSE(panel->IsElementShown(LcdElement::HeldLampA));
    EXPECT_EQ(panel->MeterLevel(LcdElement::LineMeter), 10);
    clockMs += 2000;
    tick();
    EXPECT_EQ(panel->MeterLevel(LcdElement::LineMeter), 0);
    EXPECT_EQ(panel->MeterLevel(LcdElement::FrameRateMeter), 0);
    EXPECT_TRUE(panel->IsElementShown(LcdElement::LineMeter));  // back to slot 0, still shown
    EXPECT_TRUE(panel->IsElementShown(LcdElement::LinkLamp));  // not held: stays

    // Lit again after going out: a new message.
    panel->SetReceiveLamp(1, 200);
    EXPECT_EQ(panel->postedLampMessages(), 2);
}

// A lamp lit from another thread shows only after drain, while clearing it on the UI thread takes
// effect at once. Lighting and then clearing from other threads ends dark once the events are
// processed.
TEST_F(LcdPanel, SendLampFromAnotherThreadAndOffAtOnce) {
    std::thread([&] { panel->SetSendLamp(1, 200); }).join();
    drain();
    EXPECT_TRUE(panel->IsElementShown(LcdElement::SendLamp));
    panel->SetSendLamp(0, 0);
    EXPECT_FALSE(panel->IsElementShown(LcdElement::SendLamp));
    std::thread([&] { panel->SetSendLamp(1, 200); }).join();
    std::thread([&] { panel->SetSendLamp(0, 0); }).join();
    drain();
    EXPECT_FALSE(panel->IsElementShown(LcdElement::SendLamp));
}

// A zero hold, and a meter held at level 0, give nothing to put out and start no timer. The timer
// stops at the tick that clears the last held item, even while unheld lamps stay lit.
TEST_F(LcdPanel, TimerRunsOnlyWhileSomethingIsHeld) {
    EXPECT_FALSE(panel->TimerRunning());
    panel->ShowLinkLamp(1);
    panel->SetHeldLampA(1, 0);  // lit without a hold: nothing to put out
    panel->SetLineRateMeter(0, 2000);  // held at slot 0: nothing to put out
    EXPECT_FALSE(panel->TimerRunning());
    panel->SetHeldLampB(1, 200);
    panel->SetFrameRateMeter(15, 2000);
    EXPECT_TRUE(panel->TimerRunning());
    clockMs += 201;
    tick();
    EXPECT_FALSE(panel->IsElementShown(LcdElement::HeldLampB));
    EXPECT_TRUE(panel->TimerRunning());  // the meter is still held
    clockMs += 2000;
    tick();
    EXPECT_EQ(panel->MeterLevel(LcdElement::FrameRateMeter), 0);
    EXPECT_FALSE(panel->TimerRunning());
    // A lamp lit from another thread starts it again, and goes out with it.
    std::thread([&] { panel->SetReceiveLamp(1, 200); }).join();
    drain();
    EXPECT_TRUE(panel->TimerRunning());
    EXPECT_TRUE(panel->IsElementShown(LcdElement::ReceiveLamp));
    clockMs += 201;
    tick();
    EXPECT_FALSE(panel->IsElementShown(LcdElement::ReceiveLamp));
    EXPECT_FALSE(panel->TimerRunning());
    EXPECT_TRUE(panel->IsElementShown(LcdElement::LinkLamp));
    EXPECT_TRUE(panel->IsElementShown(LcdElement::HeldLampA));
}

// While the modem image is off, the line meter is hidden even though a rate was set. Turning the
// image on shows slot 0 (bitmap 400) rather than the rate's level, and the remote image sets the
// frame meter to its slot-0 bitmap 399.
TEST_F(LcdPanel, ModemAndRemoteImagesStartAtSlotZero) {
    panel->SetLineRateMeter(33600, 0);
    panel->ShowModemConnectedImage(0);
    EXPECT_FALSE(panel->IsElementShown(LcdElement::LineMeter));
    panel->ShowModemConnectedImage(1);
    EXPECT_TRUE(panel->IsElementShown(LcdElement::LineMeter));
    EXPECT_EQ(panel->ElementBitmap(LcdElement::LineMeter), 400u);
    panel->ShowRemoteImage(1);
    EXPECT_EQ(panel->ElementBitmap(LcdElement::FrameRateMeter), 399u);
    EXPECT_TRUE(panel->IsElementShown(LcdElement::Background));
}

// The pictures are loaded as the panel and each element first show: a panel
// made hidden holds none, and once it shows every element seen holds the
// picture of its bitmap, including one lit or changed afterwards.
TEST(LcdPanelPictures, EachElementShowsItsBitmapOnceSeen) {
    // The panel is a hidden child of a shown window, so nothing is drawn until setVisible(true)
    // shows it.
    uitest::installLanguage();
    QWidget window;
    auto* panel = new CLcdPanel(&window);
    panel->setVisible(false);
    window.show();
    // Element labels are found by object name: "lcd" followed by the element's number.
    auto label = [&](LcdElement e) {
        return panel->findChild<QLabel*>(QStringLiteral("lcd%1").arg(static_cast<int>(e)));
    };
    auto showsItsBitmap = [&](LcdElement e) {
        QLabel* shown = label(e);
        const QPixmap wanted = UiBitmap(panel->ElementBitmap(e));
        return shown != nullptr && !wanted.isNull() && shown->pixmap().toImage() == wanted.toImage();
    };
    ASSERT_NE(label(LcdElement::Background), nullptr);
    EXPECT_TRUE(label(LcdElement::Background)->pixmap().isNull());  // nothing drawn while hidden

    panel->ShowLinkLamp(1);  // lit while the panel is hidden
    panel->setVisible(true);
    EXPECT_TRUE(showsItsBitmap(LcdElement::Background));
    EXPECT_TRUE(showsItsBitmap(LcdElement::LinkLamp));
    EXPECT_TRUE(label(LcdElement::MarkA)->pixmap().isNull());  // not lit: not loaded

    panel->ShowMarkA(1);  // lit while the panel shows
    EXPECT_TRUE(showsItsBitmap(LcdElement::MarkA));
    panel->SetFrameRateMeter(7.5, 2000);  // a meter changes its picture while shown
    EXPECT_EQ(panel->ElementBitmap(LcdElement::FrameRateMeter), 393u);
    EXPECT_TRUE(showsItsBitmap(LcdElement::FrameRateMeter));
}
