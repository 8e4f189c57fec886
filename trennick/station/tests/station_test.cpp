// The station without a window: two stations call each other on loopback and
// their observers hear the call come up and end, a file go across, and the
// arming follow the site's answers; a modem station runs its modem's set-up
// script on a pseudo-terminal.

#include "trennick/station/station.h"

#include "common/fixed_text.h"
#include "platform/folders.h"
#include "platform/serial_port.h"
#include "tavicore/product_key.h"
#include "trennick/link/file_transfer.h"
#include "trennick/net/inet_connection.h"
#include "trennick/net/testing/net_test_util.h"
#include "trennick/station/station_messages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <unistd.h>
#include <vector>

using namespace trennick;
using nettest::pumpUntil;

namespace {

// Keeps every event a station tells, in order.
struct Recorder : StationObserver {
    std::vector<CallStateChanged> calls;
    std::vector<TransferEnded> transfers;
    std::vector<ArmChanged> arms;
    std::vector<std::string> notices;
    std::vector<PeerCard> cards;
    void onPeerCard(const PeerCard& e) override { cards.push_back(e); }
    void onCallStateChanged(const CallStateChanged& e) override { calls.push_back(e); }
    void onTransferEnded(const TransferEnded& e) override { transfers.push_back(e); }
    void onArmChanged(const ArmChanged& e) override { arms.push_back(e); }
    void onNotice(const std::string& text) override { notices.push_back(text); }
    int count(CallState state) const {
        int n = 0;
        for (const auto& c : calls) n += c.state == state;
        return n;
    }
};

// A TCP station as the program starts one, with its loop running; it
// listens on a port the system picks.
struct RunningStation {
    Recorder events;
    Station station;
    explicit RunningStation(std::function<DWORD()> now = {})
        : station(StationConfig{1, "*", "", std::move(now), {}, 0}) {
        station.AddObserver(&events);
        station.ReadSettings();
        station.StartLink();
        station.SetLoopActive(true);
        station.ConnectToInternet();
    }
};

std::vector<char> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Calls the listener from the caller and waits until both see the call up.
void connect(RunningStation& listener, RunningStation& caller) {
    listener.station.SetListenOn(0);
    const WORD port = listener.station.Inet()->GetListenPortSetting();
    ASSERT_NE(port, 0);
    caller.station.Call("127.0.0.1:" + std::to_string(port), "listener");
    ASSERT_TRUE(pumpUntil([&] {
        return listener.events.count(CallState::Connected) == 1 && caller.events.count(CallState::Connected) == 1;
    }));
}

}  // namespace

TEST(Station, ObserversHearTheCallComeUpAndEnd) {
    RunningStation listener;
    RunningStation caller;
    connect(listener, caller);
    EXPECT_TRUE(caller.station.Link().IsOutgoingCall());
    EXPECT_FALSE(listener.station.Link().IsOutgoingCall());

    // The caller hangs up: both hear the call end.
    ASSERT_TRUE(caller.station.MakeDisconnect(kReasonNone, 0));
    ASSERT_TRUE(pumpUntil([&] {
        return listener.events.count(CallState::Disconnected) == 1 && caller.events.count(CallState::Disconnected) == 1;
    }));
    for (const auto& c : caller.events.calls) {
        if (c.state == CallState::Disconnected) {
            EXPECT_TRUE(c.localHangUp);
        }
    }
    // Going back to listening is told too, and the listener listens again.
    EXPECT_GE(listener.events.count(CallState::Listening), 1);
    EXPECT_TRUE(pumpUntil([&] { return listener.station.Link().IsListeningFor(2) != FALSE; }));
}

TEST(Station, TheCallersCardReachesTheListenersObservers) {
    RunningStation listener;
    RunningStation caller;
    // The General switch that sends this station's card once a call is up.
    CFrameSettings& settings = caller.station.Settings();
    settings.general.Flags[0] |= 1;
    tagBusinessCard card{};
    fixed_text::Write(card.name, sizeof card.name, "Night desk");
    fixed_text::Write(card.text2, sizeof card.text2, "555 0199");
    static_assert(sizeof card == sizeof settings.general.BusinessCard);
    std::memcpy(settings.general.BusinessCard, &card, sizeof card);
    connect(listener, caller);

    ASSERT_TRUE(pumpUntil([&] { return !listener.events.cards.empty(); }));
    const PeerCard& got = listener.events.cards.front();
    EXPECT_NE(got.status & kCardReceived, 0);
    EXPECT_EQ(fixed_text::Read(got.card.name, sizeof got.card.name), "Night desk");
    EXPECT_EQ(fixed_text::Read(got.card.text2, sizeof got.card.text2), "555 0199");
    EXPECT_EQ(listener.station.PeerCardName(), "Night desk");
    EXPECT_TRUE(caller.station.CardSentThisConnection());
    EXPECT_TRUE(caller.events.cards.empty()) << "the listener sends no card of its own";
}

TEST(Station, TransferEndedCarriesKindPathAndResult) {
    RunningStation listener;
    RunningStation caller;
    connect(listener, caller);

    const std::filesystem::path file = std::filesystem::path(std::getenv("VELMOOR_HOME")) / "report.bin";
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 50000; ++i) out.put(static_cast<char>(i * 7));
    }
    ASSERT_TRUE(caller.station.SendFile(file.string(), ""));
    ASSERT_TRUE(pumpUntil([&] { return !caller.events.transfers.empty() && !listener.events.transfers.empty(); },
                          std::chrono::seconds(60)));

    const TransferEnded& sent = caller.events.transfers.front();
    EXPECT_EQ(sent.direction, TransferDirection::Send);
    EXPECT_EQ(sent.path, file.string());
    EXPECT_EQ(sent.result, caller.station.LastSendResult());
    EXPECT_EQ(sent.result, SEND_COMPLETE);

    const TransferEnded& received = listener.events.transfers.front();
    EXPECT_EQ(received.direction, TransferDirection::Receive);
    EXPECT_EQ(received.fileKind, sent.fileKind);
    EXPECT_EQ(received.result, REC_COMPLETE);
    EXPECT_EQ(received.path, listener.station.LastReceivedFile());
    EXPECT_EQ(fileBytes(received.path), fileBytes(file));

    // Each end is told once, however many passes follow.
    const DWORD passes = caller.station.LoopPasses() + listener.station.LoopPasses();
    ASSERT_TRUE(pumpUntil([&] { return caller.station.LoopPasses() + listener.station.LoopPasses() > passes + 10; }));
    EXPECT_EQ(caller.events.transfers.size(), 1u);
    EXPECT_EQ(listener.events.transfers.size(), 1u);
}

TEST(Station, ArmingFollowsTheSitesAnswers) {
    DWORD nowMs = 1000;
    RunningStation station([&] { return nowMs; });
    Station& s = station.station;
    const platform::HWND hwnd = s.Hwnd();
    DWORD armed = 7;
    ASSERT_EQ(platform::SendMessage(hwnd, kMsgIsSysArm, 0, reinterpret_cast<LPARAM>(&armed)), 0);
    EXPECT_EQ(armed, 0u);

    struct Step {
        const char* what;
        UINT msg;
        WPARAM wParam;
        ArmCause cause;
        bool systemArmed;
        bool waiting;
        bool toggleAllowed;
    };
    const Step steps[] = {
        {"the kit asks to arm", kMsgTessArm, 0, ArmCause::Requested, false, true, false},
        {"the site armed", kMsgUserActionAck, kTokEnablePollTriggers, ArmCause::Acknowledged, true, false, true},
        {"the kit asks to disarm", kMsgTessDisarm, 0, ArmCause::Requested, true, true, false},
        {"the site ignored it", kMsgUserActionAck, kTokDisarmIgnored, ArmCause::Ignored, true, false, true},
        {"the kit asks again", kMsgTessDisarm, 0, ArmCause::Requested, true, true, false},
        {"the site disarmed", kMsgUserActionAck, kTokDisarmAccepted, ArmCause::Acknowledged, false, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::size_t before = station.events.arms.size();
        platform::SendMessage(hwnd, step.msg, step.wParam, 0);
        ASSERT_EQ(station.events.arms.size(), before + 1);
        const ArmChanged& e = station.events.arms.back();
        EXPECT_EQ(e.cause, step.cause);
        EXPECT_EQ(e.systemArmed, step.systemArmed);
        EXPECT_EQ(e.toggleAllowed, step.toggleAllowed);
        EXPECT_EQ(s.IsSystemArmed(), step.systemArmed);
        EXPECT_EQ(s.WaitingForArmAck(), step.waiting);
        platform::SendMessage(hwnd, kMsgIsSysArm, 0, reinterpret_cast<LPARAM>(&armed));
        EXPECT_EQ(armed, step.systemArmed ? 1u : 0u);
    }

    // The site's alarm panel: armed only while enabled, armed, and the triggers armed.
    platform::SendMessage(hwnd, kMsgCpEnabled, 0, 0);
    platform::SendMessage(hwnd, kMsgCpArmed, 0, 0);
    EXPECT_FALSE(s.SiteArmed());
    platform::SendMessage(hwnd, kMsgUserActionAck, kTokEnablePollTriggers, 0);
    platform::SendMessage(hwnd, kMsgCpArmed, 0, 0);
    EXPECT_TRUE(s.SiteArmed());
    EXPECT_EQ(station.events.arms.back().cause, ArmCause::SiteArmChanged);
    EXPECT_TRUE(station.events.arms.back().siteArmed);
    // Going back to listening forgets the site's arming.
    s.SetListenOn(0);
    EXPECT_FALSE(s.IsSystemArmed());
}

TEST(Station, UnansweredArmRequestGivesTheCommandBackAfterItsTimeOut) {
    // The peer here is another recorder: it takes the arm token and never answers.
    std::atomic<DWORD> nowMs{1000};
    RunningStation listener;
    RunningStation caller([&] { return nowMs.load(); });
    connect(listener, caller);
    Station& s = caller.station;
    s.OnTogglePollTriggers();
    ASSERT_TRUE(s.WaitingForArmAck());
    s.OnTogglePollTriggers();  // a second request before an answer: nothing goes
    ASSERT_EQ(caller.events.arms.size(), 1u);
    EXPECT_EQ(caller.events.arms[0].cause, ArmCause::Requested);
    EXPECT_FALSE(caller.events.arms[0].toggleAllowed);

    nowMs += kArmAckTimeoutMs - 1;
    const DWORD passes = s.LoopPasses();
    ASSERT_TRUE(pumpUntil([&] { return s.LoopPasses() > passes + 2; }));
    EXPECT_TRUE(s.WaitingForArmAck());
    nowMs += 1;
    ASSERT_TRUE(pumpUntil([&] { return !s.WaitingForArmAck(); }));
    EXPECT_EQ(caller.events.arms.back().cause, ArmCause::AckTimedOut);
    EXPECT_TRUE(caller.events.arms.back().toggleAllowed) << "the call is up: another request may go";
    EXPECT_FALSE(s.IsSystemArmed());
}

namespace {

struct TargetCase {
    const char* target;
    bool network;
};
constexpr TargetCase kTargets[] = {
    {"127.0.0.1:4599", true},
    {"127.0.0.1", true},
    {"site.example.org", true},
    {"café-rössli:4600", true},  // a host name with its port
    {"[::1]:4600", true},
    {"5550100", false},
    {"+41 (44) 555-01 00", false},
    {"9W5550100", false},
    {"555.010.0100", false},  // a number written with dots: three groups, no letter
    {"256.1.1.1", false},
    {"host:", false},
    {":4600", false},
    {"host:70000", false},
    {"", false},
};

TEST(Station, CallTargetsAreToldNetworkAddressesOrPhoneNumbers) {
    for (const TargetCase& c : kTargets) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(NamesNetworkAddress(c.target), c.network);
    }
}

// A station whose line is the modem's does not dial a network address: the
// call does not start.
TEST(Station, AModemStationDoesNotDialANetworkAddress) {
    Station station(StationConfig{0, "", "", {}, {}, 0});
    station.ReadSettings();
    station.StartLink();
    ASSERT_TRUE(station.CallsThroughModem());
    EXPECT_FALSE(station.Call("127.0.0.1:4599", "site"));
    EXPECT_FALSE(station.Link().IsConnecting());
}

// What a station sent to the modem at the pseudo-terminal's master within
// `ms` milliseconds, its loop running all the while.
std::string sentWithin(int master, int ms) {
    std::string sent;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 1) <= 0 || !(p.revents & POLLIN)) continue;
        char buffer[64];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) sent.append(buffer, static_cast<std::size_t>(n));
    }
    return sent;
}

// A modem's set-up script runs once for one listen. While it waits for the
// modem's answers the line is down, and each pass of the station's loop asks a
// line that is down to listen: those passes leave the running script alone,
// so each command goes out once and the station listens once the modem
// answered them all. A listen asked of the modem that listens sends it nothing.
TEST(Station, AModemsSetUpScriptRunsOnceWhileTheLoopWaitsForItsAnswers) {
    auto pty = platform::openPseudoTerminal();
    ASSERT_TRUE(pty);
    const std::filesystem::path scripts = platform::programFolder() / "modems";
    std::filesystem::create_directories(scripts);
    const std::string script = "Modem Größe Ünal.ini";
    std::ofstream(scripts / script) << "[Modem]\nType=DATA\n[Init Commands]\nCommand1=ATZ|\nCommand2=ATE0|\n"
                                       "[Init Commands Success]\nCommand1=OK\nCommand2=OK\n"
                                       "[Init Commands TimeOut]\nCommand1=20\nCommand2=20\n"
                                       "[Listen Commands]\nWaitCommand=RING\n";
    CKcReg comms = ProductKey("Comms");
    ASSERT_TRUE(comms.SetString(nullptr, "ModemFile", script.c_str()));
    ASSERT_TRUE(comms.SetString(nullptr, "PortName", pty->device.c_str()));

    Station station(StationConfig{0, "", "", {}, {}, 0});
    station.ReadSettings();
    station.StartLink();
    station.SetLoopActive(true);
    ASSERT_EQ(station.SetListenOn(0), 1);
    // The modem answers each command only after many passes of the loop.
    EXPECT_EQ(sentWithin(pty->master, 600), "ATZ\r");
    EXPECT_TRUE(station.Link().IsLinkDown());
    ASSERT_EQ(::write(pty->master, "OK\r\n", 4), 4);
    EXPECT_EQ(sentWithin(pty->master, 600), "ATE0\r");
    ASSERT_EQ(::write(pty->master, "OK\r\n", 4), 4);
    EXPECT_TRUE(pumpUntil([&] { return station.Link().IsListeningFor(2) != FALSE; }));
    EXPECT_EQ(sentWithin(pty->master, 300), "");
    // Asked to listen again (the user's Listen), the listening modem is left
    // as it is: its set-up script does not run again.
    EXPECT_EQ(station.SetListenOn(0), 1);
    EXPECT_EQ(sentWithin(pty->master, 300), "");
    EXPECT_TRUE(station.Link().IsListeningFor(2));
    station.Stop();
    ::close(pty->master);
}

}  // namespace
