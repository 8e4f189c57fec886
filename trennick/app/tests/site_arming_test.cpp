// The operator's program arms and disarms the stand-in site (a process of its
// own on loopback), hangs up and closes; a new program calls the same site:
// its LCD shows the triggers as the site keeps them, armed (MK-A) or
// disarmed (MK-B).

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"
#include "trennick/station/station_messages.h"
#include "trennick/ui/lcd_panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace trennick;
using namespace apptest;

namespace {

const QString kSiteName = QString::fromUtf8("Ærø Nord – vaktbod");

int callsEnded(const LoggedSite& site) {
    const std::string log = site.log();
    int n = 0;
    for (std::size_t at = log.find("call ended"); at != std::string::npos; at = log.find("call ended", at + 1)) ++n;
    return n;
}

// The program of one instance, called to the site and shown its profile.
struct CallingProgram {
    AnsweringUi ui;
    std::unique_ptr<CKivApp> app;
    CMainFrame* frame = nullptr;

    ::testing::AssertionResult call(const std::string& instance, const LoggedSite& site) {
        app = std::make_unique<CKivApp>(callSiteArgs(instance, site), "", quietServices(&ui));
        if (!app->InitInstance()) return ::testing::AssertionFailure() << "the program did not start";
        frame = app->MainFrame();
        const bool called = pumpUntil(
            [&] { return frame->Connection()->IsConnected() && frame->windowTitle().endsWith(kSiteName); },
            std::chrono::seconds(60));
        if (!called) return ::testing::AssertionFailure() << site.log();
        return ::testing::AssertionSuccess();
    }
    bool showsArmed() const {
        return frame->LcdPanel()->IsElementShown(LcdElement::MarkA) &&
               !frame->LcdPanel()->IsElementShown(LcdElement::MarkB);
    }
    bool showsDisarmed() const {
        return frame->LcdPanel()->IsElementShown(LcdElement::MarkB) &&
               !frame->LcdPanel()->IsElementShown(LcdElement::MarkA);
    }
    // Asks the site and waits for its answer on the LCD.
    ::testing::AssertionResult request(UINT message, bool armed, const LoggedSite& site) {
        platform::PostMessage(frame->Hwnd(), message, 0, 0);
        const bool answered = pumpUntil([&] {
            return !frame->Station().WaitingForArmAck() && frame->Station().IsSystemArmed() == armed &&
                   (armed ? showsArmed() : showsDisarmed());
        });
        if (!answered) return ::testing::AssertionFailure() << site.log();
        return ::testing::AssertionSuccess();
    }
    void close() {
        app->ExitInstance();
        app.reset();
        frame = nullptr;
    }
};

struct ArmingRoad {
    const char* name;
    std::vector<UINT> requests;  // in the first call
    bool armed;                  // what the site keeps, and the next call shows
};

const ArmingRoad kRoads[] = {
    {"armed", {kMsgTessArm}, true},
    {"armed then disarmed", {kMsgTessArm, kMsgTessDisarm}, false},
};

}  // namespace

TEST(SiteArming, ANewCallShowsTheTriggersAsTheSiteKeepsThem) {
    int instance = 61;
    for (const ArmingRoad& road : kRoads) {
        SCOPED_TRACE(road.name);
        LoggedSite site("--no-video --cameras 4 --name 'Ærø Nord – vaktbod'");
        ASSERT_TRUE(site.valid()) << site.log();

        CallingProgram first;
        ASSERT_TRUE(first.call(std::to_string(++instance), site));
        // A site called for the first time has its triggers off.
        ASSERT_TRUE(pumpUntil([&] { return first.showsDisarmed(); }));
        bool armed = false;
        for (UINT message : road.requests) {
            armed = message == kMsgTessArm;
            ASSERT_TRUE(first.request(message, armed, site));
        }
        platform::PostMessage(first.frame->Hwnd(), kMsgTessDisconnect, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return callsEnded(site) == 1; })) << site.log();
        first.close();

        CallingProgram next;
        ASSERT_TRUE(next.call(std::to_string(++instance), site));
        const bool shown = pumpUntil([&] { return road.armed ? next.showsArmed() : next.showsDisarmed(); });
        EXPECT_TRUE(shown) << "MK-A " << next.frame->LcdPanel()->IsElementShown(LcdElement::MarkA) << ", MK-B "
                           << next.frame->LcdPanel()->IsElementShown(LcdElement::MarkB) << "\n"
                           << site.log();
        EXPECT_EQ(next.frame->Station().IsSystemArmed(), road.armed);
        // The program takes the site's word as its own: it disarms an armed
        // site with one request, as it armed it.
        if (road.armed) {
            ASSERT_TRUE(next.request(kMsgTessDisarm, false, site));
        }
        next.close();
        EXPECT_TRUE(pumpUntil([&] { return callsEnded(site) == 2; })) << site.log();
    }
}
