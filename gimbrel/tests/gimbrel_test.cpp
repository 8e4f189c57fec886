// The PTZ joystick control hosted as a container hosts it, driving the real
// PTZ engine, whose commands go through the real kit to a recorder stand-in:
// the protocol "Echo" writes each command as a letter and its speed, preset
// or camera byte, so what the stand-in receives tells which engine call the
// pad made and with what.

#include "gimbrel/gimbrel_ctrl.h"
#include "gimbrel/gimbrel_host.h"
#include "gimbrel/gimbrel_pad.h"
#include "platform/com/com.h"
#include "platform/folders.h"
#include "tessaly/kit_records.h"
#include "tessaly/testing/kit_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <filesystem>
#include <fstream>

using gimbrel::CMainGimbrel;
using kittest::RecorderDouble;

namespace {

constexpr const char kEcho[] = R"([General]
ProtocolName=Echo
MinSpeed_Range=0
MaxSpeed_Range=100
MinCameraID_Range=0
MaxCameraID_Range=9
MinPreset_Range=0
MaxPreset_Range=9
MinTour_Range=0
MaxTour_Range=2
[Commands]
Active=CA%I
Init=CI
Term=CT
LeftStart=CL%LS
LeftStop=Cl
RightStart=CR%LS
RightStop=Cr
UpStart=CU%LS
UpStop=Cu
DownStart=CD%LS
DownStop=Cd
ZoomInStart=CZ%LS
ZoomInStop=Cz
LampsOn=CM
LampsOff=Cm
WashOn=CW%LS
WashOff=Cw
SeekToPreset=CP%P
ProgramPreset=CS%P
)";

// A command as the stand-in receives it: its letter and, escaped, its byte.
std::string sent(char letter, int value = -1) {
    std::string text(1, letter);
    if (value == 0) text += "\\0";
    else if (value > 0) text += static_cast<char>(value);
    return text;
}

class GimbrelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        platform::com::ensureServersRegistered();
        std::filesystem::create_directories(platform::programFolder() / "PtzData");
        std::ofstream(platform::programFolder() / "PtzData" / "Echo.ini") << kEcho;
        recorder = std::make_unique<RecorderDouble>("G1");
        recorder->activeProtocol = "Echo";
        container = std::make_unique<QWidget>();
        container->resize(kGimbrelPadWidth, kGimbrelPadHeight);
        ASSERT_TRUE(host->Create());
        ASSERT_NE(host->CreateControlWindow(container.get()), nullptr);
        container->show();
        pad = container->findChild<CMainGimbrel*>("gimbrelPad");
        ASSERT_NE(pad, nullptr);
        ASSERT_NE(pad->Engine(), nullptr);
    }
    void TearDown() override {
        container.reset();
        host.reset();
        recorder.reset();
        CoUninitialize();
    }

    void link() {
        ASSERT_EQ(host->LinkReceiverID("G1"), 0);
        ASSERT_EQ(host->SetCamera(0, "Gate"), 0);
        recorder->requests.clear();
    }
    // What the stand-in received since the last look.
    std::vector<std::string> received() {
        std::vector<std::string> texts;
        for (const auto& r : recorder->requests) {
            if (r.code != tessaly::kReqSerialOutDataWrite) continue;
            const char* text = reinterpret_cast<const char*>(r.payload.data() + 4);
            texts.emplace_back(text, strnlen(text, 1000));
        }
        recorder->requests.clear();
        return texts;
    }
    gimbrel::CJSBall* ball() const { return pad->Page(0)->Ball(); }
    QPoint centre() const { return QPoint(kGimbrelBallSize / 2, kGimbrelBallSize / 2); }

    std::unique_ptr<RecorderDouble> recorder;
    std::unique_ptr<QWidget> container;
    std::unique_ptr<CGimbrelHost> host = std::make_unique<CGimbrelHost>();
    CMainGimbrel* pad = nullptr;
};

using Sent = std::vector<std::string>;

}  // namespace

TEST_F(GimbrelTest, TheBallPansAndTiltsByItsOffsetWithADeadZone) {
    link();
    struct Case {
        const char* name;
        QPoint offset;
        Sent starts;
    };
    // Speed: |offset| x 2 / 120 x 100, truncated; up is positive.
    const Case cases[] = {
        {"inside the dead zone", {9, -9}, {}},
        {"ten pixels right", {10, 0}, {sent('R', 16)}},
        {"the right edge", {60, 0}, {sent('R', 100)}},
        {"up and left", {-30, -45}, {sent('L', 50), sent('U', 75)}},
        {"down", {0, 12}, {sent('D', 20)}},
    };
    const Sent stops{sent('u'), sent('d'), sent('l'), sent('r')};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mousePress(ball(), Qt::LeftButton, Qt::NoModifier, centre() + c.offset);
        EXPECT_EQ(received(), c.starts);
        EXPECT_TRUE(ball()->Dragging());
        QTest::mouseRelease(ball(), Qt::LeftButton, Qt::NoModifier, centre() + c.offset);
        EXPECT_EQ(received(), stops) << "every axis is stopped, whatever moved";
    }
}

TEST_F(GimbrelTest, DragsShiftPressesAndRightClicks) {
    link();
    // A drag sends new starts with the new speeds, no stop between them.
    QTest::mousePress(ball(), Qt::LeftButton, Qt::NoModifier, centre() + QPoint(12, 0));
    QTest::mouseMove(ball(), centre() + QPoint(36, 0));
    EXPECT_EQ(received(), (Sent{sent('R', 20), sent('R', 60)}));
    QTest::mouseRelease(ball(), Qt::LeftButton, Qt::NoModifier, centre() + QPoint(36, 0));
    received();
    // Shift: each start followed at once by its stop; the release still stops all.
    QTest::mousePress(ball(), Qt::LeftButton, Qt::ShiftModifier, centre() + QPoint(-24, 0));
    EXPECT_EQ(received(), (Sent{sent('L', 40), sent('l')}));
    QTest::mouseRelease(ball(), Qt::LeftButton, Qt::ShiftModifier, centre() + QPoint(-24, 0));
    EXPECT_EQ(received().size(), 4u);
    // A right click is one step: start and stop, and no release stops.
    QTest::mousePress(ball(), Qt::RightButton, Qt::NoModifier, centre() + QPoint(0, -24));
    QTest::mouseRelease(ball(), Qt::RightButton, Qt::NoModifier, centre() + QPoint(0, -24));
    EXPECT_EQ(received(), (Sent{sent('U', 40), sent('u')}));
}

TEST_F(GimbrelTest, LeavingTheBallAfterItsPressTimeStopsOncePerPress) {
    link();
    const Sent stops{sent('u'), sent('d'), sent('l'), sent('r')};
    QTest::mousePress(ball(), Qt::LeftButton, Qt::NoModifier, centre() + QPoint(30, 0));
    EXPECT_EQ(received(), Sent{sent('R', 50)});
    // The press's time (500 ms) runs out, then the pointer leaves with the button down.
    QTest::qWait(520);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(ball(), &leave);
    EXPECT_EQ(received(), stops);
    EXPECT_FALSE(ball()->Dragging());
    QApplication::sendEvent(ball(), &leave);
    EXPECT_EQ(received(), Sent{}) << "once per press";
    // The button-up still sends its own four stops.
    QTest::mouseRelease(ball(), Qt::LeftButton, Qt::NoModifier, centre() + QPoint(30, 0));
    EXPECT_EQ(received(), stops);
}

// The ball holds the pointer while its button is down, so a drag off the
// ball arrives as moves beyond it, not as a leave: once the press's 500 ms
// timer has run out, going off the ball stops the camera (once per press),
// and a point off the ball steers nothing.
TEST_F(GimbrelTest, DraggingOffTheBallWithTheButtonDownStopsTheCamera) {
    link();
    const Sent stops{sent('u'), sent('d'), sent('l'), sent('r')};
    struct Case {
        const char* name;
        int waitBeforeMs;  // the press's age when the pointer goes off
    };
    const Case cases[] = {{"off before the timer ran out", 100}, {"off after it", 650}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mousePress(ball(), Qt::LeftButton, Qt::NoModifier, centre() + QPoint(30, 0));
        EXPECT_EQ(received(), Sent{sent('R', 50)});
        QTest::qWait(c.waitBeforeMs);
        // Off the ball's circle (radius 60), the button still down.
        QTest::mouseMove(ball(), centre() + QPoint(75, 0));
        if (c.waitBeforeMs < 500) {
            EXPECT_EQ(received(), Sent{}) << "no start off the ball";
            ASSERT_TRUE(QTest::qWaitFor([&] { return !ball()->Dragging(); }, 2000)) << "the timer's end finds it off";
        }
        EXPECT_EQ(received(), stops);
        EXPECT_FALSE(ball()->Dragging());
        // Back on the ball the drag is over; the button-up still stops all.
        QTest::mouseMove(ball(), centre() + QPoint(30, 0));
        EXPECT_EQ(received(), Sent{});
        QTest::mouseRelease(ball(), Qt::LeftButton, Qt::NoModifier, centre() + QPoint(30, 0));
        EXPECT_EQ(received(), stops);
    }
}

// Each page's controls stand apart and within the page.
TEST_F(GimbrelTest, NoControlOfAPageCoversAnother) {
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const gimbrel::CPageView* page = pad->Page(index);
        std::vector<const QWidget*> controls;
        for (const QObject* child : page->children()) {
            if (const auto* widget = qobject_cast<const QWidget*>(child); widget != nullptr && !widget->isWindow()) {
                controls.push_back(widget);
            }
        }
        ASSERT_GE(controls.size(), 5u);
        for (std::size_t i = 0; i < controls.size(); ++i) {
            EXPECT_TRUE(page->rect().contains(controls[i]->geometry()))
                << controls[i]->objectName().toStdString() << " leaves the page";
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                    << controls[i]->objectName().toStdString() << " and " << controls[j]->objectName().toStdString();
            }
        }
    }
}

TEST_F(GimbrelTest, ButtonsMakeTheirEngineCalls) {
    link();
    QPushButton* zoomIn = pad->Page(0)->Button(gimbrel::kZoomIn);
    QTest::mousePress(zoomIn, Qt::LeftButton);
    QTest::mouseRelease(zoomIn, Qt::LeftButton);
    EXPECT_EQ(received(), (Sent{sent('Z', 50), sent('z')})) << "half the pad's speed, then the stop";
    QTest::mouseClick(pad->Page(0)->Button(gimbrel::kQuickPreset1 + 2), Qt::LeftButton);
    EXPECT_EQ(received(), Sent{sent('P', 3)});
    // The lamps latch: on at one press, off at the next.
    pad->ShowPage(gimbrel::kTabLens);
    QPushButton* lamps = pad->Page(2)->Button(gimbrel::kLamps);
    QTest::mouseClick(lamps, Qt::LeftButton);
    QTest::mouseClick(lamps, Qt::LeftButton);
    EXPECT_EQ(received(), (Sent{sent('M'), sent('m')}));
    QPushButton* wash = pad->Page(2)->Button(gimbrel::kWash);
    QTest::mouseClick(wash, Qt::LeftButton);
    EXPECT_EQ(received(), (Sent{sent('W', 100), sent('w')})) << "the full speed";
}

TEST_F(GimbrelTest, APresetIsProgrammedOnlyFromANumber) {
    link();
    QLineEdit* edit = pad->Page(0)->PresetEdit();
    QPushButton* set = pad->Page(0)->Button(gimbrel::kProgramPresetButton);
    edit->setText("7");
    QTest::mouseClick(set, Qt::LeftButton);
    EXPECT_EQ(received(), Sent{sent('S', 7)});
    // Not a number: nothing is programmed (not the protocol's first preset).
    for (const char* text : {"", "x2", "99999999"}) {
        SCOPED_TRACE(text);
        edit->setText(text);
        QTest::mouseClick(set, Qt::LeftButton);
        EXPECT_EQ(received(), Sent{});
    }
}

TEST_F(GimbrelTest, SetCameraEndsTheOldCameraAndStartsTheNewOne) {
    ASSERT_EQ(host->LinkReceiverID("G1"), 0);
    recorder->requests.clear();
    EXPECT_EQ(host->SetCamera(3, "Gate"), 0);
    EXPECT_EQ(received(), (Sent{sent('T'), sent('A', 3), sent('I')}));
    EXPECT_EQ(pad->Caption().toStdString(), "Gate");
    // The receiver's presets and tours are listed, as many tours as presets at most.
    QListWidget* presets = pad->Page(1)->Presets();
    QListWidget* tours = pad->Page(1)->Tours();
    ASSERT_EQ(presets->count(), 9);
    EXPECT_EQ(presets->item(0)->text().toStdString(), "Preset 001");
    EXPECT_EQ(tours->count(), 2);
    EXPECT_EQ(tours->item(1)->text().toStdString(), "Tour 002");
}

// A camera's name shows by its letters, whether the site named it in UTF-8
// or, as an older recorder does, in Western 8-bit text.
TEST_F(GimbrelTest, TheCamerasNameShowsByItsLetters) {
    ASSERT_EQ(host->LinkReceiverID("G1"), 0);
    const struct {
        std::string name;
        std::string shown;
    } kCases[] = {
        {"Kuppel Süd", "Kuppel Süd"},
        {"Łódź Brama ☎", "Łódź Brama ☎"},
        {"Kuppel S\xFC" "d \x80", "Kuppel Süd €"},  // 8-bit text
        {"Gate", "Gate"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(host->SetCamera(3, c.name), 0);
        EXPECT_EQ(pad->Caption().toStdString(), c.shown);
    }
}

TEST_F(GimbrelTest, ACameraTheProtocolCannotAddressIsToldOnThePad) {
    link();
    EXPECT_EQ(host->SetCamera(12, "Dôme Nord"), 0);
    EXPECT_EQ(received(), Sent{sent('T')}) << "the last camera is ended, the new one neither selected nor begun";
    EXPECT_EQ(pad->Caption().toStdString(), "The camera ID out of range");
    // The name stays with it, by its letters.
    EXPECT_EQ(pad->CaptionToolTip().toStdString(), "Dôme Nord");
    // Nothing moves it: the ball's press builds no command.
    QTest::mousePress(ball(), Qt::LeftButton, Qt::NoModifier, centre() + QPoint(30, 0));
    QTest::mouseRelease(ball(), Qt::LeftButton, Qt::NoModifier, centre() + QPoint(30, 0));
    EXPECT_EQ(received(), Sent{});
    // A camera it can address takes the caption back.
    EXPECT_EQ(host->SetCamera(9, "Gate"), 0);
    EXPECT_EQ(pad->Caption().toStdString(), "Gate");
    EXPECT_TRUE(pad->CaptionToolTip().isEmpty());
}

TEST(GimbrelPad, WithoutAReceiverTheListsHoldTheirDefaults) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    {
        CGimbrelHost host;
        QWidget container;
        ASSERT_TRUE(host.Create());
        host.CreateControlWindow(&container);
        auto* pad = container.findChild<CMainGimbrel*>("gimbrelPad");
        ASSERT_NE(pad, nullptr);
        EXPECT_EQ(pad->Caption().toStdString(), "No Camera");
        EXPECT_EQ(pad->Page(1)->Presets()->count(), 127);
        EXPECT_EQ(pad->Page(1)->Presets()->item(126)->text().toStdString(), "Preset 127");
        EXPECT_EQ(pad->Page(1)->Tours()->count(), 8);
        EXPECT_TRUE(pad->Tab(gimbrel::kTabGeneral)->isChecked());
        QTest::mouseClick(pad->Tab(gimbrel::kTabLens), Qt::LeftButton);
        EXPECT_FALSE(pad->Page(0)->isVisibleTo(&container));
        EXPECT_TRUE(pad->Page(2)->isVisibleTo(&container));
    }
    CoUninitialize();
}
