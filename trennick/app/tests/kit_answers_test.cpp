// The kit's answers tell what the recorder did: a kit client on the real kit
// channel sets a remote property of the program connected to the stand-in
// site (another process, on loopback) and reads it back at once; a serial-out
// write's acknowledgement carries the write's data index; a dial that the
// station's line cannot place is told to the kit as a failed call; a window
// of the recorder's own that the kit names to host the video is never one
// that hosting takes away; the end of a call reads as a sentence; a relay
// switched on stays on when the call is made again.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/kit_proxy.h"
#include "trennick/app/testing/listen_ports.h"
#include "common/tess_block.h"
#include "tavicore/db_lumo.h"
#include "tavicore/ui/ui_toolbar.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/night_tess_integration.h"
#include "trennick/link/packet_connection.h"
#include "trennick/station/station.h"
#include "trennick/station/station_messages.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"

#include <gtest/gtest.h>

#include <QSlider>
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace trennick;
using namespace apptest;

namespace {

void set16(std::vector<BYTE>& p, std::size_t at, WORD v) { std::memcpy(p.data() + at, &v, 2); }
void set32(std::vector<BYTE>& p, std::size_t at, DWORD v) { std::memcpy(p.data() + at, &v, 4); }
void setText(std::vector<BYTE>& p, std::size_t at, const std::string& text) {
    std::memcpy(p.data() + at, text.c_str(), text.size() + 1);
}

// The remote record's fields (the kit's offsets).
constexpr std::size_t kRelay = 822, kRelayValue = 824, kQuality = 836, kProperty = 840, kSequence = 844;
constexpr WORD kGetRemote = 26, kSetRemote = 27, kRemoteAction = 28, kSerialOutWrite = 50;
constexpr WORD kAfterDisconnect = 6, kSerialOutWriteAck = 19;
// The kit's reason of a call that could not start.
constexpr WORD kSystemError = 4;


// The operator's program (instance `instance`) calling `site`, and a kit
// client on its kit channel.
struct KitOnProgram {
    AnsweringUi ui;
    std::unique_ptr<CKivApp> app;
    CMainFrame* frame = nullptr;
    KitProxy kit;

    KitOnProgram(std::vector<std::string> line) {
        app = std::make_unique<CKivApp>(std::move(line), "", quietServices(&ui));
        EXPECT_TRUE(app->InitInstance());
        frame = app->MainFrame();
        EXPECT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
        EXPECT_EQ(kit.attach(app->GetTessIntegration()->hwnd()), 0);
    }
    ~KitOnProgram() {
        kit.Disconnect();
        app->ExitInstance();
    }
    bool connectedTo(const LoggedSite& site) {
        return pumpUntil(
            [&] {
                tagHWProfile profile{};
                return frame->Connection()->IsConnected() && frame->RemoteDB()->GetHWProfiles(&profile, 0) != 0 &&
                       profile.adapters[0].camerasNumber == 4 && site.said("hardware profile sent");
            },
            std::chrono::seconds(60));
    }
    // Kit remote action 0: dial `target`.
    LRESULT dial(const std::string& target) {
        std::vector<BYTE> p(kTessPayloadBytes, 0);
        set16(p, 0, 0);
        setText(p, 2, target);
        setText(p, 52, "opérateur");
        setText(p, 82, "secret");
        return kit.request(kRemoteAction, p);
    }
    // Kit remote action 1: hang up.
    LRESULT hangUp() {
        std::vector<BYTE> p(kTessPayloadBytes, 0);
        set16(p, 0, 1);
        return kit.request(kRemoteAction, p);
    }
    // A remote property: set with the fields `fill` writes, or read.
    LRESULT set(WORD property, const std::function<void(std::vector<BYTE>&)>& fill) {
        std::vector<BYTE> p(kTessPayloadBytes, 0);
        fill(p);
        set16(p, kProperty, property);
        return kit.request(kSetRemote, p);
    }
    std::vector<BYTE> get(WORD property, const std::function<void(std::vector<BYTE>&)>& fill = {}) {
        std::vector<BYTE> p(kTessPayloadBytes, 0);
        if (fill) fill(p);
        set16(p, kProperty, property);
        EXPECT_EQ(kit.request(kGetRemote, p), 0) << "property " << property;
        return p;
    }
};

// Four cameras with the site's quad input; no live video is needed.
TEST(KitAnswers, AGetAfterASetReadsWhatTheSiteWasAsked) {
    LoggedSite site("--no-video --cameras 4 --name 'Café Rössli'");
    ASSERT_TRUE(site.valid()) << site.log();
    KitOnProgram program(callSiteArgs("73", site));
    ASSERT_TRUE(program.connectedTo(site)) << site.log();
    CRemoteWnd* window = program.frame->VideoMain()->RemoteWnd();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return window->LumoraBar() != nullptr; })) << "the site's toolbar";

    // Relay 2 on, then off: each read straight after its set, and the
    // toolbar's button shows it.
    for (WORD on : {1, 0}) {
        SCOPED_TRACE(on);
        const std::size_t told = countOf(site.log(), "relay 2 set to " + std::to_string(on));
        ASSERT_EQ(program.set(14, [&](std::vector<BYTE>& p) { set16(p, kRelay, 2), set16(p, kRelayValue, on); }), 0);
        const std::vector<BYTE> read = program.get(14, [](std::vector<BYTE>& p) { set16(p, kRelay, 2); });
        EXPECT_EQ(at32(read, kRelayValue), DWORD(on));
        EXPECT_TRUE(pumpUntil([&] { return countOf(site.log(), "relay 2 set to " + std::to_string(on)) > told; }))
            << site.log();
        EXPECT_EQ(window->LumoraBar()->GetToolBar()->IsButtonChecked(kCmdFirstRelay + 2), on != 0);
    }
    // Relay 1 was never set: it reads off.
    EXPECT_EQ(at32(program.get(14, [](std::vector<BYTE>& p) { set16(p, kRelay, 1); }), kRelayValue), 0u);

    // The video quality, on the kit's scale (1 to 10), whatever sets it.
    for (WORD quality : {5, 10, 1}) {
        SCOPED_TRACE(quality);
        ASSERT_EQ(program.set(12, [&](std::vector<BYTE>& p) { set16(p, kQuality, quality); }), 0);
        EXPECT_EQ(at16(program.get(12), kQuality), quality);
    }
    auto* slider = qobject_cast<QSlider*>(window->Control(ID_RW_SLIDER));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), 0) << "quality 1 is the rate 0";
    slider->setValue(55);  // the operator's own choice, between two steps
    EXPECT_EQ(at16(program.get(12), kQuality), 7);

    // The quad view: the site's quad input asked for, then the camera shown
    // before it; asking for the state it is in asks the site nothing.
    ASSERT_EQ(at32(program.get(19), kSequence), 0u);
    for (DWORD on : {1u, 1u, 0u, 0u}) {
        SCOPED_TRACE(on);
        ASSERT_EQ(program.set(19, [&](std::vector<BYTE>& p) { set32(p, kSequence, on); }), 0);
        EXPECT_EQ(at32(program.get(19), kSequence), on);
        const std::string asked = on != 0 ? "quad input selected (page 1)" : "camera 0 selected";
        EXPECT_TRUE(pumpUntil([&] { return site.said(asked); })) << site.log();
    }
    // A last request, so that what came before has surely reached the site.
    ASSERT_EQ(program.set(14, [&](std::vector<BYTE>& p) { set16(p, kRelay, 3), set16(p, kRelayValue, 1); }), 0);
    ASSERT_TRUE(pumpUntil([&] { return site.said("relay 3 set to 1"); })) << site.log();
    EXPECT_EQ(countOf(site.log(), "quad input selected (page 1)"), 1u) << site.log();
    EXPECT_EQ(countOf(site.log(), "camera 0 selected"), 1u) << site.log();
}

// The site's acknowledgement of a write names its port only; each one the
// kit hears carries the data index its write was given.
TEST(KitAnswers, SerialOutWriteAcknowledgementsCarryTheirWritesDataIndex) {
    LoggedSite site("--no-video --cameras 4");
    ASSERT_TRUE(site.valid()) << site.log();
    KitOnProgram program(callSiteArgs("74", site));
    ASSERT_TRUE(program.connectedTo(site)) << site.log();
    struct Write {
        WORD port, index;
        DWORD ack;
        const char* data;
    };
    const Write writes[] = {{1, 7, 1, "AB"}, {1, 0x1234, 1, "O'Brien"}, {2, 9, 1, "50% off"}, {1, 3, 0, "quiet"}};
    for (const Write& w : writes) {
        std::vector<BYTE> p(kTessPayloadBytes, 0);
        set16(p, 0, w.port);
        setText(p, 4, w.data);
        set16(p, 1006, w.index);
        set32(p, 1008, w.ack);
        ASSERT_EQ(program.kit.request(kSerialOutWrite, p), 0) << w.data;
    }
    auto acks = [&] {
        std::multiset<std::pair<WORD, WORD>> heard;
        for (const KitProxy::Received& n : program.kit.received) {
            if (n.code == kSerialOutWriteAck) heard.insert({at16(n.payload, 0), at16(n.payload, 2)});
        }
        return heard;
    };
    ASSERT_TRUE(pumpUntil([&] { return acks().size() == 3; })) << site.log();
    // Notifications travel on sending threads of their own: their order is not kept.
    EXPECT_EQ(acks(), (std::multiset<std::pair<WORD, WORD>>{{1, 7}, {1, 0x1234}, {2, 9}}));
    EXPECT_TRUE(site.said("serial out port 1: 5 bytes")) << "the quiet write went, unacknowledged";
}

// A station whose line is the modem's never dials a network address as
// digits: the kit hears at once that the call failed, as a system error and
// not as a call that ended normally, and the operator reads why.
TEST(KitAnswers, ADialTheLineCannotPlaceIsToldAsAFailedCall) {
    LoggedSite site("--no-video --cameras 4");
    ASSERT_TRUE(site.valid()) << site.log();
    KitOnProgram program({"/NOSPLASH", "/M", "/U75"});
    ASSERT_TRUE(program.frame->Station().CallsThroughModem());
    std::vector<BYTE> p(kTessPayloadBytes, 0);
    set16(p, 0, 0);  // Dial
    setText(p, 2, site.address());
    setText(p, 52, "operator");
    setText(p, 82, "secret");
    ASSERT_EQ(program.kit.request(kRemoteAction, p), 0);
    ASSERT_TRUE(pumpUntil([&] { return program.kit.heard(kAfterDisconnect) != nullptr; }));
    EXPECT_EQ(at16(program.kit.heard(kAfterDisconnect)->payload, 0), kSystemError);
    EXPECT_NE(program.frame->LastNotice().find(site.address()), std::string::npos) << program.frame->LastNotice();
    EXPECT_NE(program.frame->LastNotice().find("network address"), std::string::npos) << program.frame->LastNotice();
    EXPECT_FALSE(program.frame->Connection()->IsConnecting());
    // An empty number is no call either.
    program.kit.received.clear();
    p.assign(kTessPayloadBytes, 0);
    ASSERT_EQ(program.kit.request(kRemoteAction, p), 0);
    ASSERT_TRUE(pumpUntil([&] { return program.kit.heard(kAfterDisconnect) != nullptr; }));
    EXPECT_EQ(at16(program.kit.heard(kAfterDisconnect)->payload, 0), kSystemError);
    EXPECT_FALSE(site.said("operator logged in")) << site.log();
}

// The kit names the window the site's video is to be shown in (remote action
// 5). A window of the recorder's own that hosting takes away, the site's
// camera toolbar or a window inside it, is refused: the video stays in the
// remote window, which keeps its toolbar (the toolbar was destroyed while it
// was being made the host and the video child was then given to the freed
// window). A client's window hosts the video and a record without a window
// gives it back.
TEST(KitAnswers, TheVideoIsNeverPutIntoAWindowThatHostingTakesAway) {
    LoggedSite site("--no-video --cameras 4 --name 'Zürich Süd'");
    ASSERT_TRUE(site.valid()) << site.log();
    KitOnProgram program(callSiteArgs("77", site));
    ASSERT_TRUE(program.connectedTo(site)) << site.log();
    CVideoMain* video = program.frame->VideoMain();
    CRemoteWnd* window = video->RemoteWnd();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return window->LumoraBar() != nullptr; })) << "the site's toolbar";
    // The record the kit's text becomes is posted to the frame and handled there.
    auto hostIn = [&](WId host) {
        std::vector<BYTE> p(kTessPayloadBytes, 0);
        set16(p, 0, 5);
        setText(p, 2, std::to_string(host) + "|0|0|352|288");
        EXPECT_EQ(program.kit.request(kRemoteAction, p), 0);
        EXPECT_TRUE(pumpUntil([&] { return !platform::HasPostedMessages(program.frame->Hwnd()); }));
    };
    auto refused = [&](QWidget* host) {
        const CLumoraToolBarControl* bar = window->LumoraBar();
        const CVideoWnd* child = video->VideoMgr().VideoWindow();
        hostIn(host->winId());
        EXPECT_EQ(window->HostedCount(), 0u);
        EXPECT_EQ(window->LumoraBar(), bar) << "the toolbar stays";
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(video->VideoMgr().VideoWindow(), child);
        EXPECT_EQ(child->parentWidget(), window->VideoArea());
    };
    {
        SCOPED_TRACE("the camera toolbar");
        refused(window->LumoraBar());
    }
    {
        SCOPED_TRACE("a window inside the camera toolbar");
        QWidget* inside = window->LumoraBar()->findChild<QWidget*>();
        ASSERT_NE(inside, nullptr);
        refused(inside);
    }
    QWidget client;
    client.setWindowTitle(QString::fromUtf8("Leitstelle Zürich Süd"));
    client.resize(352, 288);
    client.show();
    hostIn(client.winId());
    ASSERT_EQ(window->HostedCount(), 1u);
    ASSERT_NE(video->VideoMgr().VideoWindow(), nullptr);
    EXPECT_EQ(video->VideoMgr().VideoWindow()->parentWidget(), &client);
    EXPECT_EQ(window->LumoraBar(), nullptr);
    hostIn(0);
    EXPECT_EQ(window->HostedCount(), 0u);
    ASSERT_NE(video->VideoMgr().VideoWindow(), nullptr);
    EXPECT_EQ(video->VideoMgr().VideoWindow()->parentWidget(), window->VideoArea());
    ASSERT_NE(window->LumoraBar(), nullptr) << "the toolbar is back";
    {
        SCOPED_TRACE("the camera toolbar made again");
        refused(window->LumoraBar());
    }
}

// Each end of a call reads as a sentence: a dial whose host cannot be found,
// the results a modem line reports, and a failed line of a call that was up,
// told after the sentence that names the called station by its name.
TEST(KitAnswers, TheEndOfACallReadsAsASentence) {
    LoggedSite site("--no-video --cameras 4 --name 'Ærø Nord'");
    ASSERT_TRUE(site.valid()) << site.log();
    KitOnProgram program({"/NOSPLASH", "/I", "/U78", "/P=*"});
    ASSERT_FALSE(program.frame->Station().CallsThroughModem());
    ASSERT_EQ(program.dial("nowhere.invalid:4601"), 0);
    ASSERT_TRUE(pumpUntil([&] { return !program.ui.messages.empty(); }));
    EXPECT_EQ(program.ui.messages, std::vector<std::string>{"The remote station cannot be reached."});
    EXPECT_TRUE(pumpUntil([&] { return program.kit.heard(kAfterDisconnect) != nullptr; }));

    // A modem line posts the result's string id alone.
    struct Result {
        WPARAM id;
        const char* shown;
    };
    const Result results[] = {{65015, "The line is busy."},
                              {65016, "There is no answer."},
                              {65018, "The connection timed out."},
                              {65023, "There is a problem with the line."}};
    for (const Result& r : results) {
        SCOPED_TRACE(r.id);
        program.frame->Station().SetDisconnectShown(false);  // as a new call does
        program.ui.messages.clear();
        platform::PostMessage(program.frame->Hwnd(), kMsgDisconnectMessage, r.id, 0);
        ASSERT_TRUE(pumpUntil([&] { return !program.ui.messages.empty(); }));
        EXPECT_EQ(program.ui.messages, std::vector<std::string>{r.shown});
    }

    // A call this station placed is up when its line fails: the transport's
    // notice carries the cause's text.
    program.ui.messages.clear();
    ASSERT_EQ(program.dial(site.address()), 0);
    ASSERT_TRUE(program.connectedTo(site)) << site.log();
    platform::PostMessageOwned(program.frame->Hwnd(), kMsgDisconnectMessage, 65023,
                               std::make_unique<std::string>("There is a problem with the line."));
    ASSERT_TRUE(pumpUntil([&] { return !program.ui.messages.empty(); }));
    EXPECT_EQ(program.ui.messages, std::vector<std::string>{"The connection with the called station Ærø Nord ended. "
                                                            "There is a problem with the line."});
}

// A relay the kit switches stays so at the site: when the call is made again
// the site's profile reports it as it was left, a toggle relay still, and the
// kit and the toolbar read it so.
TEST(KitAnswers, ARelayReadsAsItWasLeftWhenTheCallIsMadeAgain) {
    LoggedSite site("--no-video --cameras 4 --name 'Søndre Port'");
    ASSERT_TRUE(site.valid()) << site.log();
    KitOnProgram program(callSiteArgs("79", site));
    ASSERT_TRUE(program.connectedTo(site)) << site.log();
    auto relay = [&](WORD r) { return at32(program.get(14, [&](std::vector<BYTE>& p) { set16(p, kRelay, r); }), kRelayValue); };
    for (WORD on : {1, 0}) {
        SCOPED_TRACE(on);
        const std::string told = "relay 2 set to " + std::to_string(on);
        ASSERT_EQ(program.set(14, [&](std::vector<BYTE>& p) { set16(p, kRelay, 2), set16(p, kRelayValue, on); }), 0);
        ASSERT_TRUE(pumpUntil([&] { return site.said(told); })) << site.log();
        EXPECT_EQ(relay(2), DWORD(on));

        const std::size_t profiles = countOf(site.log(), "hardware profile sent");
        ASSERT_EQ(program.hangUp(), 0);
        ASSERT_TRUE(pumpUntil([&] { return !program.frame->Connection()->IsConnected(); })) << site.log();
        ASSERT_EQ(program.dial(site.address()), 0);
        ASSERT_TRUE(pumpUntil([&] { return countOf(site.log(), "hardware profile sent") > profiles; },
                              std::chrono::seconds(60)))
            << site.log();
        ASSERT_TRUE(program.connectedTo(site)) << site.log();

        tagHWProfile profile{};
        ASSERT_NE(program.frame->RemoteDB()->GetHWProfiles(&profile, 0), 0);
        EXPECT_EQ(profile.adapters[0].relays[2].status, DWORD(on));
        EXPECT_EQ(profile.adapters[0].relays[2].state, 0) << "a toggle relay";
        EXPECT_EQ(relay(2), DWORD(on));
        EXPECT_EQ(relay(1), 0u) << "never set";
        CRemoteWnd* window = program.frame->VideoMain()->RemoteWnd();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return window->LumoraBar() != nullptr; })) << "the site's toolbar";
        EXPECT_EQ(window->LumoraBar()->GetToolBar()->IsButtonChecked(kCmdFirstRelay + 2), on != 0);
    }
    EXPECT_EQ(countOf(site.log(), "relay 2 set to"), 2u) << site.log();
}

}  // namespace
