// The operator's program calls a site over a serial cable: two pseudo-terminals
// joined by a relay in this process, the operator's program here and the
// site's recorder program in a child process. The site ends the call as the
// program does, its farewell and then its hang-up: the operator is told at
// once that the call ended normally and can call again. Then the cable is cut
// under a call: both ports hang up, and the operator is told of a fault of the
// line, never of a call that ended normally.

#include "trennick/app/testing/app_test_support.h"
#include "platform/testing/child_process.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/link_trace.h"
#include "trennick/serial/testing/pty_cable.h"
#include "trennick/station/station_events.h"
#include "trennick/station/station_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace trennick;
using namespace apptest;

namespace {

const std::string kSiteName = "Ærø Nord – vaktbod";
const std::string kDeskName = "Leitstelle Süd";

// The instance's link is the modem link on the cable line `line`
// ("Direct to comN"), with no wait between two calls.
void useCableLine(const std::string& instance, const char* line) {
    CKcReg comms = InstanceKey("\\Velmoor" + instance, "Comms");
    const DWORD none = 0;
    comms.SetString(nullptr, "TapiLine", line);
    comms.SetDword(nullptr, "NetInUse", &none);
    comms.SetDword(nullptr, "MinTimeBetweenConnect", &none);
}

// Calls the site by its card: true once the call is up and the site's card,
// with its name, has come over.
bool callTheSite(CMainFrame& frame) {
    frame.OnTVN_DoConnect(kSiteName.c_str(), "");
    return pumpUntil([&] { return frame.Connection()->IsConnected() && frame.PeerCardName() == kSiteName; },
                     std::chrono::seconds(60));
}

// True once the station has run `more` passes after this one.
bool passesFromNow(CMainFrame& frame, DWORD more) {
    const DWORD passes = frame.Station().LoopPasses();
    return pumpUntil([&] { return frame.Station().LoopPasses() > passes + more; });
}

// The instance's link is the modem link on the cable at `device`, driven by
// the shipped cable script (no telephony line).
void useScriptCable(const std::string& instance, const std::string& device) {
    CKcReg comms = InstanceKey("\\Velmoor" + instance, "Comms");
    const DWORD none = 0;
    comms.SetString(nullptr, "TapiLine", "");
    comms.SetString(nullptr, "ModemFile", "Serial Cable.ini");
    comms.SetString(nullptr, "PortName", device.c_str());
    comms.SetDword(nullptr, "NetInUse", &none);
}

bool told(const std::filesystem::path& commands, const char* what) {
    return std::filesystem::exists(commands / what);
}

void tell(const std::filesystem::path& commands, const char* what) { std::ofstream(commands / what) << what; }

// The listens that found the cable's port could not be opened.
std::atomic<int> g_refusedListens{0};
void countRefusedListens(unsigned, const char* line) {
    if (std::strstr(line, "CNULLModem::SetListenOn() the port") != nullptr) ++g_refusedListens;
}

// Counts the peer's cards the station took.
struct PeerCards : StationObserver {
    void onPeerCard(const PeerCard&) override { ++taken; }
    int taken = 0;
};

}  // namespace

// The site: listens on its end of the cable; hangs up the call (farewell,
// then the line) when told "hang-up", and closes when told "close".
VELMOOR_TEST_CHILD(cable_site) {
    const std::filesystem::path commands = args.at(0);
    if (getenv("SERIAL_DEBUG")) setLinkTraceSink([](unsigned l, const char* t) { fprintf(stderr, "SITE %u %s\n", l, t); });
    AnsweringUi ui;
    CKivApp app({"/NOSPLASH", "/M", "/U1"}, "", quietServices(&ui));
    bool listening = false, hungUp = false, closing = false;
    const int code = runScripted(app, [&] {
        CMainFrame* frame = app.MainFrame();
        if (frame == nullptr || !frame->PostCreateDone() || frame->IsDestroyed()) return;
        if (!listening && frame->Connection()->IsTargetListeningFor(2)) {
            listening = true;
            tell(commands, "listening");
        }
        if (!hungUp && frame->Connection()->IsConnected() && told(commands, "hang-up")) {
            hungUp = frame->MakeDisconnect(kReasonAskDisconnect, 0) != FALSE;
            if (hungUp) tell(commands, "hung-up");
        }
        if (!closing && told(commands, "close")) {
            closing = true;
            platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
        }
    }, 150);
    return hungUp ? code : 20 + code;
}

TEST(CableCall, TheSitesFarewellIsANormalEndAndACutCableAFaultOfTheLine) {
    serialtest::PtyCable cable;
    ASSERT_TRUE(cable.ok());
    cable.mapCom(1, cable.endA());  // the site's end
    cable.mapCom(2, cable.endB());  // the operator's end
    useCableLine("1", "Direct to com1");
    useCableLine("2", "Direct to com2");
    storeCard("1", kSiteName, "555-0101");
    storeCard("2", kDeskName, "555-0102");
    const std::filesystem::path commands = platform::homeFolder() / "site-commands";
    std::filesystem::create_directories(commands);
    auto site = velmoor::testing::ChildProcess::start("cable_site", {commands.string()});

    if (getenv("SERIAL_DEBUG")) setLinkTraceSink([](unsigned l, const char* t) { fprintf(stderr, "DESK %u %s\n", l, t); });
    AnsweringUi ui;
    auto app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/M", "/U2"}, "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    CPacketConnection* link = frame->Connection();

    ASSERT_TRUE(pumpUntil([&] { return link->IsTargetListeningFor(2) != FALSE && told(commands, "listening"); },
                          std::chrono::seconds(60)))
        << "both ends of the cable listen";
    ASSERT_TRUE(callTheSite(*frame)) << "up " << link->IsLinkUp() << " connected " << link->IsConnected() << " connecting " << link->IsConnecting()  << " card " << frame->PeerCardName() << " msgs " << (ui.messages.empty() ? std::string() : ui.messages.front()) << " stops " << ui.stops.size();
    ASSERT_TRUE(ui.messages.empty()) << ui.messages.front();

    // The site says goodbye and hangs up: the operator is told at once, once.
    tell(commands, "hang-up");
    ASSERT_TRUE(pumpUntil([&] { return told(commands, "hung-up"); }));
    // The text tells the farewell from a silence that timed out.
    ASSERT_TRUE(pumpUntil([&] { return !ui.messages.empty(); }));
    EXPECT_EQ(ui.messages.front(), "The call ended normally.");
    EXPECT_FALSE(link->IsConnected());
    ASSERT_TRUE(passesFromNow(*frame, 3));
    EXPECT_EQ(ui.messages.size(), 1u) << "told once";

    // Ready for the next call: the line listens again and the site is called.
    ASSERT_TRUE(pumpUntil([&] { return link->IsTargetListeningFor(2) != FALSE; })) << "listening for calls again";
    ASSERT_TRUE(callTheSite(*frame)) << "a second call over the cable";
    ASSERT_EQ(ui.messages.size(), 1u) << ui.messages.back();

    // The cable is cut under the call: both ports hang up, and the operator
    // is told of the line's fault at once, once.
    cable.cut();
    ASSERT_TRUE(pumpUntil([&] { return ui.messages.size() > 1; }));
    EXPECT_EQ(ui.messages.back(), "There is a problem with the line.");
    EXPECT_FALSE(link->IsConnected());
    ASSERT_TRUE(passesFromNow(*frame, 3));
    EXPECT_EQ(ui.messages.size(), 2u) << ui.messages.back();

    tell(commands, "close");
    EXPECT_EQ(site.wait(std::chrono::seconds(60)), 0);
    app->ExitInstance();
    app.reset();
}

// A cable whose port cannot be opened (no such device) leaves the line down,
// so the station asks it to listen on every pass: the window's thread never
// waits on the port, the listen is tried again about once a second, and once
// the port is there the line listens.
TEST(CableCall, APortThatCannotBeOpenedIsRetriedWithoutHoldingTheWindow) {
    const std::filesystem::path missing = platform::homeFolder() / "Kabel Süd – ttyÆ0";
    ::setenv("VELMOOR_COM3", missing.c_str(), 1);
    useCableLine("2", "Direct to com3");
    AnsweringUi ui;
    auto app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/M", "/U2"}, "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    CPacketConnection* link = frame->Connection();
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));

    // The loop is kept awake, as news would keep it, so that the station
    // asks on every 10 ms pass.
    g_refusedListens = 0;
    const LinkTraceSink before = setLinkTraceSink(&countRefusedListens);
    const DWORD passesBefore = frame->Station().LoopPasses();
    const auto start = std::chrono::steady_clock::now();
    auto longest = std::chrono::steady_clock::duration::zero();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
        frame->Station().WakeLoop();
        const auto t = std::chrono::steady_clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, std::chrono::steady_clock::now() - t);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    setLinkTraceSink(before);
    const DWORD passes = frame->Station().LoopPasses() - passesBefore;
    EXPECT_LT(longest, std::chrono::milliseconds(1000)) << "a pass held the window's thread";
    EXPECT_GT(passes, 20u);
    EXPECT_FALSE(link->IsTargetListeningFor(2));
    EXPECT_GE(g_refusedListens.load(), 2) << "tried again";
    EXPECT_LE(g_refusedListens.load(), 3) << "once a second, not on every one of " << passes << " passes";

    auto pty = platform::openPseudoTerminal();
    ASSERT_TRUE(pty);
    ::setenv("VELMOOR_COM3", pty->device.c_str(), 1);
    EXPECT_TRUE(pumpUntil([&] { return link->IsTargetListeningFor(2) != FALSE; })) << "the port came: it listens";
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front();

    app->ExitInstance();
    app.reset();
    ::close(pty->master);
    ::unsetenv("VELMOOR_COM3");
}

// The same call over a cable line that its script drives: the operator calls
// the site by its card (a cable has no number to dial), the site answers, says
// goodbye and hangs up, the operator is told the call ended normally and calls
// again.
TEST(CableCall, ACableLineDrivenByItsScriptCallsTheSiteAndCallsAgain) {
    serialtest::PtyCable cable;
    ASSERT_TRUE(cable.ok());
    useScriptCable("1", cable.endA());
    useScriptCable("2", cable.endB());
    storeCard("1", kSiteName, "");
    storeCard("2", kDeskName, "");
    const std::filesystem::path commands = platform::homeFolder() / "site-commands";
    std::filesystem::create_directories(commands);
    auto site = velmoor::testing::ChildProcess::start("cable_site", {commands.string()});
    if (getenv("SERIAL_DEBUG")) setLinkTraceSink([](unsigned l, const char* t) { fprintf(stderr, "DESK %u %s\n", l, t); });

    AnsweringUi ui;
    auto app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/M", "/U2"}, "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    CPacketConnection* link = frame->Connection();
    ASSERT_TRUE(pumpUntil([&] { return link->IsTargetListeningFor(2) != FALSE && told(commands, "listening"); },
                          std::chrono::seconds(60)))
        << "both ends of the cable listen";
    ASSERT_TRUE(callTheSite(*frame)) << (ui.messages.empty() ? std::string() : ui.messages.front());
    ASSERT_TRUE(ui.messages.empty()) << ui.messages.front();

    // The operator calls again while the notice of the end is still up: the
    // station's own notice of that end, which follows the line's, is no news
    // of the new call.
    bool calledAgain = false;
    ui.whileShown = [&] {
        if (calledAgain) return;
        calledAgain = true;
        EXPECT_FALSE(link->IsConnected());
        // The site listens again once it said it hung up (its own process).
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!told(commands, "hung-up") && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        frame->OnTVN_DoConnect(kSiteName.c_str(), "");
    };
    PeerCards cards;
    frame->Station().AddObserver(&cards);
    tell(commands, "hang-up");
    ASSERT_TRUE(pumpUntil([&] { return !ui.messages.empty(); }));
    EXPECT_EQ(ui.messages.front(), "The call ended normally.");
    ASSERT_TRUE(calledAgain);

    // Up once the site's card came over again.
    ASSERT_TRUE(pumpUntil([&] { return link->IsConnected() && cards.taken > 0; },
                          std::chrono::seconds(60)))
        << "a second call over the cable";
    ASSERT_TRUE(passesFromNow(*frame, 3));
    EXPECT_EQ(ui.messages.size(), 1u) << ui.messages.back();
    EXPECT_TRUE(link->IsConnected());
    frame->Station().RemoveObserver(&cards);

    tell(commands, "close");
    EXPECT_EQ(site.wait(std::chrono::seconds(60)), 0);
    app->ExitInstance();
    app.reset();
}
