/*
 * Drives CPacketConnection through loopback links: a LinkPair joins two links over a shared fake
 * clock, each with its own fake window and host, and pump or deliver move the bytes one side wrote
 * into the other's read pass. The fixture installs the string loader and message presenter the
 * links use for their version text and boxes. Most tests first run the hello and site-info
 * exchange both ways, since until a peer's hello has checked out only that exchange is acted on.
 * Others cover line syncs, retries, token effects, hostile input, statistics and the token search.
 */
#include "trennick/link/link_trace.h"
#include "trennick/link/login_refusal.h"
#include "trennick/link/testing/link_fakes.h"

#include <gtest/gtest.h>
#include <cctype>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace linktest;


class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The loader is asked when a link needs a string, so setting version before a LinkPair is
        // built changes the "Velmoor <version>" text both sides announce; any other id yields an
        // empty string.
        CCommon::setStringLoader([this](UINT id) -> std::string {
            if (id == kStrProgramTitle) return "Velmoor";
            if (id == kStrProgramVersion) return version;
            if (id == kStrStopSending) return "stop";
            if (id == kStrDoNotSend) return "refused";
            return {};
        });
        // Boxes are not shown: their ids are recorded in shown and 0 is given back as the answer,
        // so tests can check that nothing was shown where a notice must be posted instead.
        CCommon::setMessagePresenter([this](UINT id, UINT, const std::string&) {
            shown.push_back(id);
            return 0;
        });
    }
    // Both hooks capture this, so they are cleared before the fixture goes away; left in place
    // they would reach a destroyed fixture in later tests.
    void TearDown() override {
        CCommon::setStringLoader(nullptr);
        CCommon::setMessagePresenter(nullptr);
    }
public:
    std::string version = "1.0";
    std::vector<UINT> shown;
};

// Resetting both links picks the block layout of the hello: ResetLinkState gives the 1609-byte
// block and InitializePakconnState the 1612-byte one.
TEST_F(LinkTest, HelloAndOkHelloBothWaysInBothBlockForms) {
    struct Form {
        const char* name;
        std::function<void(CPacketConnection&)> reset;
        std::size_t blockBytes;
    };
    const Form forms[] = {
        {"after ResetLinkState: current layout", [](CPacketConnection& l) { l.ResetLinkState(); }, 1609},
        {"after InitializePakconnState: older layout", [](CPacketConnection& l) { l.InitializePakconnState(); }, 1612},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        LinkPair p;
        FakeRemoteView viewB;
        p.b->SetRemoteView(&viewB);
        form.reset(*p.a);
        form.reset(*p.b);
        EXPECT_NE(p.a->SendHello(), 0);
        // The hello bucket is the block plus 5 + 12 + 4 + 1 + 1 = 23 bytes around it, so 1632
        // bytes for the 1609-byte layout and 1635 for the 1612-byte one.
        EXPECT_EQ(p.a->wire.size(), 5 + 12 + 4 + form.blockBytes + 1 + 1);
        EXPECT_NE(p.a->SendSiteInfo(), 0);
        EXPECT_NE(p.b->SendHello(), 0);
        EXPECT_NE(p.b->SendSiteInfo(), 0);
        p.pump();

        EXPECT_TRUE(p.a->IsConnected());
        EXPECT_TRUE(p.b->IsConnected());
        // A learns B's protocol number 8, B settles on protocol version 2, and B's remote view is
        // told that version once.
        EXPECT_EQ(p.a->GetPeerProtocolNumber(), 8);
        EXPECT_EQ(p.b->GetProtocolVersion(), 2);
        EXPECT_EQ(viewB.versions, std::vector<int>{2});

        // The peer's station data reached the main frame.
        BYTE expected[kStationDataBytes];
        // localStationData gives the bytes and station byte A's host hands its link, to compare
        // with what B's host received.
        BYTE stationByte = 0;
        p.hostA.localStationData(expected, stationByte);
        EXPECT_EQ(p.hostB.remoteData, std::vector<BYTE>(expected, expected + kStationDataBytes));
        EXPECT_EQ(p.hostB.remoteStationByte, stationByte);

        // The user record travels scrambled; the older layout does not carry it over.
        const StationInfoBlock peer = p.b->GetRemoteStationInfo();
        // The version text is the loader's title and version joined by one space.
        EXPECT_STREQ(peer.versionText, "Velmoor 1.0");
        const std::string scrambled = p.identityA.encrypt("admin");
        // Only the 1609-byte layout carries the user record, scrambled by A's identity; in the
        // 1612-byte one it arrives all zero.
        if (form.blockBytes == 1609) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(peer.userRecord), scrambled.size()), scrambled);
        } else {
            for (BYTE b : peer.userRecord) ASSERT_EQ(b, 0);
        }

        // Site info both ways.
        ASSERT_EQ(p.hostB.sites.size(), 1u);
        EXPECT_STREQ(p.hostB.sites[0].siteName, "North Gate");
        EXPECT_STREQ(p.hostB.sites[0].guid, p.identityA.guid.c_str());
        ASSERT_EQ(p.hostA.sites.size(), 1u);
        EXPECT_STREQ(p.hostA.sites[0].siteName, "Control Room");

        // Nothing but traffic notices reached either window.
        EXPECT_TRUE(p.windowA.notices().empty());
        EXPECT_TRUE(p.windowB.notices().empty());
        // Traffic still shows: A's window counts written bytes and B's host lit its activity lamp.
        EXPECT_GT(p.windowA.count(kMsgBytesWritten), 0);
        EXPECT_GT(p.hostB.activityLamps, 0);
    }
}

// A function-local static, so the sink lambdas below reach it without capturing anything.
std::vector<std::string>& errorTraces() {
    static std::vector<std::string> lines;
    return lines;
}

// The first hello each side sends comes in the older block layout (the sender
// does not know the peer's yet); taking it is no error. Every bucket goes to
// one of the transport's write queues 1-4.
TEST_F(LinkTest, HelloExchangeTracesNoErrorAndUsesAWriteQueue) {
    errorTraces().clear();
    // Only level-1 lines are kept; the previous sink is put back after each run so other tests see
    // no change.
    const LinkTraceSink previous = setLinkTraceSink([](unsigned level, const char* line) {
        if (level == 1) errorTraces().emplace_back(line);
    });
    LinkPair p;
    p.helloBothWays();
    EXPECT_NE(p.a->SendGetMonkey(), 0);
    p.pump();
    setLinkTraceSink(previous);
    EXPECT_TRUE(p.a->IsConnected());
    EXPECT_TRUE(p.b->IsConnected());
    EXPECT_EQ(errorTraces(), std::vector<std::string>{});
    // Each link records the write queue of every bucket it sent, and all of them must lie in 1 to
    // 4.
    for (const auto* link : {p.a.get(), p.b.get()}) {
        ASSERT_FALSE(link->queues.empty());
        for (LONG q : link->queues) EXPECT_TRUE(q >= 1 && q <= 4) << q;
    }

    // A hello that passes neither layout's check is still reported.
    errorTraces().clear();
    setLinkTraceSink([](unsigned level, const char* line) {
        if (level == 1) errorTraces().emplace_back(line);
    });
    // With 1700 bytes after the token the bucket passes neither layout's check, so it is dropped
    // once and an "Invalid CRC" line is traced.
    p.b->feedToken(std::string("<HELLO V1.2>") + std::string(1700, 'x'));
    setLinkTraceSink(previous);
    EXPECT_EQ(p.b->dropped, 1);
    ASSERT_FALSE(errorTraces().empty());
    EXPECT_NE(errorTraces()[0].find("Invalid CRC"), std::string::npos);
}

TEST_F(LinkTest, HelloSurvivesAnySplitOfTheStream) {
    // From one byte per read up to 1700, more than a whole hello bucket of 1632 or 1635 bytes, so
    // both cut and whole buckets are decoded.
    for (std::size_t chunk : {1u, 7u, 500u, 1700u}) {
        SCOPED_TRACE(chunk);
        LinkPair p;
        EXPECT_NE(p.a->SendHello(), 0);
        EXPECT_NE(p.a->SendSiteInfo(), 0);
        EXPECT_NE(p.b->SendHello(), 0);
        EXPECT_NE(p.b->SendSiteInfo(), 0);
        p.pump(chunk);
        EXPECT_TRUE(p.a->IsConnected());
        EXPECT_TRUE(p.b->IsConnected());
        EXPECT_EQ(p.hostB.sites.size(), 1u);
    }
}

TEST_F(LinkTest, GuardedBucketsCarryBucketNoOnlyAfterTheHello) {
    // Before the hello the read pass acts on no data bucket; the layout is
    // seen by cutting the bytes with the receiver's own decoder.
    auto cutOne = [](LoopbackLink& from, LoopbackLink& to) {
        // Swapping the wire out keeps a later pump from delivering these bytes too.
        std::vector<BYTE> bytes;
        bytes.swap(from.wire);
        const DWORD length = static_cast<DWORD>(bytes.size());
        // Sixteen zero bytes follow the data, while cursor.dataLength keeps the decoder to the
        // real length.
        bytes.resize(bytes.size() + 16);
        ParseCursor cursor;
        cursor.dataLength = length;
        EXPECT_TRUE(to.GetBucket(bytes.data(), static_cast<DWORD>(bytes.size()), cursor));
        // copy makes a Frame the test owns from the receiver's current bucket.
        return LoopbackLink::copy(to.CurrBucket());
    };
    LinkPair p;
    const BYTE block[] = {'b', 'l', 'k'};
    EXPECT_NE(p.a->SendBucket(kFileBlockBucket, block, 3, 17), 0);
    LoopbackLink::Frame early = cutOne(*p.a, *p.b);
    // Before the hello the number is left out: 17 was passed, yet 0 comes back while the checksum
    // still matches.
    EXPECT_EQ(early.bucketNo, 0u);
    EXPECT_TRUE(early.checksumOk);
    EXPECT_NE(p.a->SendBucket(kFileBlockBucket, block, 3, 17), 0);
    p.pump();
    // A data bucket that arrives before the hello yields no frame.
    EXPECT_TRUE(p.b->frames.empty());

    p.helloBothWays();
    EXPECT_NE(p.a->SendBucket(kFileBlockBucket, block, 3, 17), 0);
    EXPECT_NE(p.a->SendBucket(0x0506, block, 3, 18), 0);  // key frame of camera 5
    p.pump();
    // After the exchange both buckets carry the numbers passed, 17 and 18, with the payload
    // intact.
    ASSERT_EQ(p.b->frames.size(), 2u);
    EXPECT_EQ(p.b->frames[0].bucketNo, 17u);
    EXPECT_TRUE(p.b->frames[0].checksumOk);
    EXPECT_EQ(p.b->frames[1].type, 0x0506u);
    EXPECT_EQ(p.b->frames[1].bucketNo, 18u);
    EXPECT_EQ(p.b->frames[1].payload, std::vector<BYTE>(block, block + 3));

    // A reset forgets the peer's number: back to the layout without BucketNo.
    p.a->ResetLinkState();
    // With both sides reset the next bucket goes out without its number again, so 19 arrives as 0.
    p.b->ResetLinkState();
    EXPECT_NE(p.a->SendBucket(kAudioBucket, block, 3, 19), 0);
    early = cutOne(*p.a, *p.b);
    EXPECT_EQ(early.bucketNo, 0u);
    EXPECT_TRUE(early.checksumOk);
}

// A line sync is due once more than 20000 ms have passed since the last one, and the line is lost
// once more than 60000 ms pass without hearing one.
TEST_F(LinkTest, LineSyncEvery20SecondsAndLossAfter60) {
    LinkPair p;
    p.helloBothWays();
    const DWORD t0 = p.clock.ms;
    // Right after the hello the sync check passes.
    EXPECT_EQ(p.a->CheckSync(), 1);

    p.clock.ms = t0 + 20001;
    EXPECT_EQ(p.a->SendLineSync(), 1);
    // Sending sets the last-sync time, so a second call at the same instant sends nothing.
    EXPECT_EQ(p.a->SendLineSync(), 0);  // not due again yet
    EXPECT_EQ(tokenTexts(p.a->wire), std::vector<std::string>{"<Line Sync>"});
    p.pump();

    // At t0 + 40001 exactly 20000 ms have passed since the sync at t0 + 20001, which is not more,
    // so none is sent; one millisecond later it is due.
    p.clock.ms = t0 + 40001;
    EXPECT_EQ(p.a->SendLineSync(), 0);
    p.clock.ms = t0 + 40002;
    EXPECT_EQ(p.a->SendLineSync(), 1);
    p.a->wire.clear();  // this one is lost on the way

    // B last heard a sync at t0 + 20001; A heard none since the hello at t0.
    p.clock.ms = t0 + 20001 + 60000;
    // B's gap is exactly 60000 ms and still passes, A's gap of 80001 ms since the hello fails, and
    // at 60001 ms B fails too.
    EXPECT_EQ(p.b->CheckSync(), 1);
    EXPECT_EQ(p.a->CheckSync(), 0);
    p.clock.ms = t0 + 20001 + 60001;
    EXPECT_EQ(p.b->CheckSync(), 0);
}

// With both settings off no sync is sent and the check passes even 100000 ms after the hello.
TEST_F(LinkTest, LineSyncsFollowSettingsAndTheReadQueue) {
    FakeClock clock;
    FakeWindow window;
    LinkSettings settings;
    settings.sendSyncs = false;
    settings.syncsVerification = false;
    // A single link with no peer: the hello and "<OKHello>" are fed straight into its read pass to
    // make it connected.
    LoopbackLink link({&window, nullptr, nullptr, clock.fn(), settings, 4096, {}}, true);
    StationInfoBlock peer{};
    peer.length = kStationInfoBytes;
    peer.protocolNumber = 8;
    peer.capabilities = kCapNewLayout;
    // The hello carries protocol number 8 and kCapNewLayout and checks out as a peer's hello.
    const auto hello = buildHelloPayload("<HELLO V1.2>", peer, true);
    link.feedToken(std::string_view(reinterpret_cast<const char*>(hello.data()), hello.size()));
    link.feedToken("<OKHello>");
    // The answer to the hello is cleared so the wire shows only what the sync calls write.
    link.wire.clear();
    clock.ms += 100000;
    EXPECT_EQ(link.SendLineSync(), 0);
    EXPECT_EQ(link.CheckSync(), 1);
    EXPECT_TRUE(link.wire.empty());
}

// A peer announcing protocol number 3 gets no line syncs and is never checked for them, even
// 1000000 ms on.
TEST_F(LinkTest, PeerWithProtocolNumber3GetsNoSyncsAndNoSyncCheck) {
    LinkPair p;
    StationInfoBlock peer{};
    peer.length = kStationInfoBytes;
    peer.protocolNumber = 3;
    peer.capabilities = kCapNewLayout;
    const auto hello = buildHelloPayload("<HELLO V1.2>", peer, true);
    p.b->feedToken(std::string_view(reinterpret_cast<const char*>(hello.data()), hello.size()));
    p.b->feedToken("<OKHello>");
    ASSERT_TRUE(p.b->IsConnected());
    p.b->wire.clear();
    p.clock.ms += 1000000;
    EXPECT_EQ(p.b->SendLineSync(), 0);
    EXPECT_EQ(p.b->CheckSync(), 1);
    EXPECT_TRUE(p.b->wire.empty());
}

// Peers of versions 4.8.4, 4.6.2 and 4.1.9 get a line sync back at once.
TEST_F(LinkTest, SomePeerVersionsGetTheirSyncAnswered) {
    for (const char* peerVersion : {"4.6.2", "1.0"}) {
        SCOPED_TRACE(peerVersion);
        // Both links announce their version through the shared loader, so each sees the other as
        // peerVersion.
        version = peerVersion;
        LinkPair p;
        p.helloBothWays();
        const DWORD t0 = p.clock.ms;
        p.clock.ms = t0 + 20001;
        EXPECT_NE(p.a->SendLineSync(), 0);
        p.pump();
        p.clock.ms = t0 + 60001;
        // A 4.6.2 peer answers the sync at t0 + 20001, so A's gap at t0 + 60001 is 40000 ms and
        // passes; with 1.0 no answer comes and A's 60001 ms since the hello fails.
        EXPECT_EQ(p.a->CheckSync(), version == "1.0" ? 0 : 1);
    }
}

TEST_F(LinkTest, DisconnectEndsTheLink) {
    LinkPair p;
    p.helloBothWays();
    // Moving the clock sets the disconnect apart from the hello time.
    p.clock.ms += 500;
    EXPECT_NE(p.a->SendDisconnect(), 0);
    p.pump();
    EXPECT_EQ(p.lastB, -1);  // the transport closes
    // B records the moment it heard the disconnect, taken from the shared clock.
    EXPECT_EQ(p.b->GetDisconnectTime(), p.clock.ms);
    EXPECT_EQ(p.b->GetFileReceiveStatus(), REC_USER_DISCONNECTING);
    EXPECT_EQ(p.b->GetFileSendStatus(), SEND_IDLE);  // idle stays idle
    EXPECT_EQ(p.b->GetLocalVideoStatus(), VIDEO_CLOSED);
    EXPECT_EQ(p.windowB.notices(), (std::vector<Posted>{{kMsgTokenDone, ID_DSVD_DISCONNECT, 0, false}}));
    // ClearDisconnectTime puts the recorded time back to 0.
    p.b->ClearDisconnectTime();
    EXPECT_EQ(p.b->GetDisconnectTime(), 0u);
}

// What each received token does: notices to the main window, tokens sent in
// answer, handlers called, and state.
TEST_F(LinkTest, TokenEffects) {
    // Each case lists the posted notices, the token texts written in reply, the token ids recorded
    // in handled, and an optional extra check given the link and the fixture.
    struct Case {
        std::string payload;
        std::vector<Posted> notices;
        std::vector<std::string> replies;
        std::vector<WORD> handled;
        std::function<void(LoopbackLink&, LinkTest&)> check;
    };
    // cmd wraps a command id in kMsgCommand; post gives any other message with its wParam and
    // lParam.
    auto cmd = [](WPARAM id) { return Posted{kMsgCommand, id, 0, false}; };
    auto post = [](UINT m, WPARAM w, LPARAM l = 0) { return Posted{m, w, l, false}; };
    const std::vector<Case> cases = {
        {"<GetMonkey>", {cmd(kCmdGetMonkey)}, {}, {}, {}},
        {"<CANTTRANSFERFILEACK>", {post(kMsgTokenRefused, 74)}, {}, {}, {}},
        {"<NOEVENTSREC>", {post(kMsgTokenRefused, 75)}, {}, {}, {}},
        {"<EVTNOTFOUND>", {post(kMsgTokenRefused, 87)}, {}, {}, {}},
        {"<UPGRADEVER>", {post(kMsgFileRequest, 76)}, {}, {}, {}},
        {"<GETLOGFILES>", {post(kMsgFileRequest, 77)}, {}, {}, {}},
        {"<UNLOCKSERVERREJECT>", {post(kMsgTokenRefused, 62)}, {}, {}, {}},
        {"<LOCKSERVERREJECT>", {post(kMsgTokenRefused, 61)}, {}, {}, {}},
        {"<LOCKSERVERACK>", {post(kMsgTokenDone, 54)}, {}, {}, {}},
        {"<UNLOCKSERVERACK>", {post(kMsgTokenDone, 56)}, {}, {}, {}},
        {"<RECORDEVENT>", {cmd(kCmdRecordEvent)}, {}, {}, {}},
        {"<RECORDEVENTACK>", {post(kMsgTokenDone, 64)}, {}, {}, {}},
        {"<RECORDFINISH>", {cmd(kCmdRecordFinish)}, {}, {}, {}},
        {"<RECORDFINISHACK>", {post(kMsgTokenDone, 66)}, {}, {}, {}},
        {"<AUDIOOUTMUTEACK>", {post(kMsgTokenDone, 107)}, {}, {}, {}},
        {"<AUDIOOUTUNMUTEACK>", {post(kMsgTokenDone, 108)}, {}, {}, {}},
        {"<ENABLEPOLLTRIGGERS>", {post(kMsgTokenDone, 67)}, {}, {}, {}},
        {"<DISABLEPOLLTRIGGERS>", {post(kMsgTokenDone, 68)}, {}, {}, {}},
        {"<SETRECMODEFIX>", {post(kMsgRecordModeFixed, 96)}, {}, {}, {}},
        {"<MEMORYFULL>", {post(kMsgMemoryFull, 98)}, {}, {}, {}},
        {"<MEMORYFREE>", {post(kMsgMemoryFree, 99)}, {}, {}, {}},
        {"<REMREJREM>", {cmd(kCmdCallRefused)}, {}, {}, {}},
        {"<LOCREJLOC>", {cmd(kCmdCallRefused)}, {}, {}, {}},
        {"<Disconnect>", {post(kMsgTokenDone, 7)}, {}, {}, {}},
        {"<WrongUser>", {post(kMsgLoginRefused, 0, kWrongUserStringId)}, {}, {},
         [](LoopbackLink& l, LinkTest&) { EXPECT_EQ(l.GetFailedLogins(), 1u); }},
        {"<WrongPwd>", {post(kMsgLoginRefused, 0, kWrongPasswordStringId)}, {}, {},
         [](LoopbackLink& l, LinkTest&) { EXPECT_EQ(l.GetFailedLogins(), 1u); }},
        // Posted, never sent: the window's 30-second question must not hold
        // the read pass or the bucket lock.
        {"<Attend TIMEOUT>", {post(kMsgAttendTimeout, 0)}, {"<ATTENDTIMEOUTACK>"}, {}, {}},
        {"<Attend TIMEOUT Reject>", {post(kMsgAttendTimeoutReject, 0)}, {}, {}, {}},
        // Our default video quality goes back; the video was not running, so
        // it is marked open and no "<OkVideoOpen>" is sent.
        {"<VideoOpen>", {}, {"<YourVideoSettings>"}, {ID_DSVD_VIDEOOPEN},
         [](LoopbackLink& l, LinkTest&) { EXPECT_EQ(l.GetRemoteVideoStatus(), VIDEO_OPEN); }},
        {"<HOLDCALL>", {}, {}, {}, [](LoopbackLink& l, LinkTest&) { EXPECT_EQ(l.GetHoldStatus(), 2); }},
        {"<CANCELHOLDCALL>", {}, {}, {}, [](LoopbackLink& l, LinkTest&) { EXPECT_EQ(l.GetHoldStatus(), 0); }},
        {"<okhello>", {}, {}, {}, [](LoopbackLink& l, LinkTest&) { EXPECT_EQ(l.GetHelloAccepted(), 1); }},
        {"<Line Sync><GetMonkey>", {}, {}, {}, {}},  // a line sync only
        // Told by a posted notice, never by a box inside the read pass.
        {"<Stop Sending>", {post(kMsgUserNotice, kStrStopSending)}, {}, {},
         [](LoopbackLink& l, LinkTest& t) {
             EXPECT_EQ(l.GetFileReceiveStatus(), REC_STOPPED);
             EXPECT_TRUE(t.shown.empty());
         }},
        {"<Do Not Send>", {post(kMsgUserNotice, kStrDoNotSend)}, {}, {},
         [](LoopbackLink& l, LinkTest& t) {
             EXPECT_EQ(l.GetFileSendStatus(), SEND_REFUSED);
             EXPECT_TRUE(t.shown.empty());
         }},
        {"<FinishSending>", {}, {}, {},
         [](LoopbackLink& l, LinkTest&) { EXPECT_EQ(l.GetFileReceiveStatus(), REC_COMPLETE); }},
        {"<CRCOK>", {}, {}, {}, {}},  // no file being sent: traced only
        {"<GETSETTINGS>", {}, {}, {}, {}},
        {"<Send NF><Name>a.txt<Size>3", {}, {"<Do Not Send>"}, {ID_DSVD_SEND_NF}, {}},  // no size: refused
        {"<FCRC>", {}, {}, {ID_DSVD_FCRC}, {}},
        // The site's control panel, alarm and record-mode answers.
        {"<CPISENABLED>", {post(kMsgCpEnabled, 0)}, {}, {}, {}},
        {"<CPISDISABLED>", {post(kMsgCpDisabled, 0)}, {}, {}, {}},
        {"<CPISARMED>", {post(kMsgCpArmed, 0)}, {}, {}, {}},
        {"<CPISDISARMED>", {post(kMsgCpDisarmed, 0)}, {}, {}, {}},
        {"<ENABLEDISABLEALARMREJECT>", {post(kMsgTokenRefused, 69)}, {}, {}, {}},
        {"<RPCDISARMISIGNORED>", {post(kMsgTokenDone, 93)}, {}, {}, {}},
        {"<RPCDISARMISACCEPT>", {post(kMsgTokenDone, 94)}, {}, {}, {}},
        {"<SETRECMODECYC>", {post(kMsgRecModeCyclic, 95)}, {}, {}, {}},
        // The peer's requests about our video are obeyed and told.
        {"<VIDEOPALETTE>", {post(kMsgPeerVideoRequest, ID_DSVD_VIDEOPALETTE)}, {}, {}, {}},
        {"<VIDEORPAUSE>", {post(kMsgPeerVideoRequest, ID_DSVD_VIDEORPAUSE)}, {}, {},
         [](LoopbackLink& l, LinkTest&) {
             const BYTE frame[16] = {};
             // Video at status 3 is paused by the request and sends no frames; resuming restores 3
             // and frames go out again.
             l.SetVideoStatus(0, 3);
             l.feedToken("<VIDEORPAUSE>");
             EXPECT_EQ(l.GetLocalVideoStatus(), kVideoStatePaused);
             EXPECT_EQ(l.SendFrame(kVideoBucket, frame, sizeof frame), 0);
             l.feedToken("<VIDEORRESUME>");
             EXPECT_EQ(l.GetLocalVideoStatus(), 3);
             EXPECT_GT(l.SendFrame(kVideoBucket, frame, sizeof frame), 0);
         }},
        {"<VIDEORRESUME>", {post(kMsgPeerVideoRequest, ID_DSVD_VIDEORRESUME)}, {}, {},
         [](LoopbackLink& l, LinkTest&) { EXPECT_EQ(l.GetLocalVideoStatus(), 1); }},  // nothing was paused
        {"<CloseYourVideo>", {post(kMsgPeerVideoRequest, ID_DSVD_CLOSEYOURVIDEO)}, {}, {},
         [](LoopbackLink& l, LinkTest&) {
             const BYTE frame[16] = {};
             EXPECT_EQ(l.GetLocalVideoStatus(), VIDEO_CLOSED);
             // A closed video sends no frames.
             EXPECT_EQ(l.SendFrame(kVideoBucket, frame, sizeof frame), 0);
             l.feedToken("<VIDEORRESUME>");  // a closed video stays closed
             EXPECT_EQ(l.GetLocalVideoStatus(), VIDEO_CLOSED);
         }},
        {"<SETTINGS ERROR>", {}, {}, {ID_DSVD_SETTINGS_ERROR}, {}},
        {"<TriggerNotification>", {}, {}, {ID_DSVD_TRIGGERNOTIFICATION}, {}},
        {"<HWProfile V1.2>", {}, {}, {ID_DSVD_HWPROFILE_V1_2}, {}},
        {"no token in here", {}, {}, {}, {}},
    };
    // Every case gets a new link, window, host and view, so counts such as failed logins start at
    // zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        shown.clear();
        FakeClock clock;
        FakeWindow window;
        FakeHost host;
        FakeRemoteView view;
        // Tokens fed to this link take effect without any hello first, as the expected notices
        // show.
        LoopbackLink link({&window, &host, nullptr, clock.fn(), LinkSettings{}, 4096, {}}, false);
        link.SetRemoteView(&view);
        link.feedToken(c.payload);
        EXPECT_EQ(window.notices(), c.notices);
        EXPECT_EQ(tokenTexts(link.wire), c.replies);
        EXPECT_EQ(link.handled, c.handled);
        if (c.check) c.check(link, *this);
        // The attend question also writes one attend log at the host, and its rejection also
        // reaches the remote view.
        if (c.payload == "<Attend TIMEOUT>") {
            EXPECT_EQ(host.attendLogs, 1);
        }
        if (c.payload == "<Attend TIMEOUT Reject>") {
            EXPECT_EQ(view.posts, (std::vector<Posted>{{kMsgAttendTimeoutReject, 0, 0, false}}));
        }
    }
}

TEST_F(LinkTest, FileTransferTokensMoveTheSendState) {
    FakeClock clock;
    // The link runs with no window, host or view.
    LoopbackLink link({nullptr, nullptr, nullptr, clock.fn(), LinkSettings{}, 4096, {}}, true);
    link.feedToken("<OK for Send>");
    EXPECT_EQ(link.GetFileSendStatus(), SEND_IDLE);  // only an announced file starts sending
}

TEST_F(LinkTest, HelloRetriesEndAfterTheLimit) {
    LinkPair p;
    EXPECT_NE(p.a->SendHello(), 0);
    // B has A's hello but A never gets B's answer, so B keeps resending its own.
    deliver(*p.a, *p.b, p.pendingB);  // B has A's hello; A never hears B
    p.b->wire.clear();
    int hellos = 0;
    LONG result = 1;
    // Each step moves the clock 3001 ms; CheckTimeOuts returns 1 while retrying and -2 once the
    // retries are used up, and 40 steps bound the loop.
    for (int step = 0; step < 40 && result == 1; ++step) {
        p.clock.ms += 3001;
        result = p.b->CheckTimeOuts();
        const auto tokens = tokenTexts(p.b->wire);
        hellos += static_cast<int>(std::count(tokens.begin(), tokens.end(), "<HELLO V1.2>"));
        p.b->wire.clear();
    }
    EXPECT_EQ(result, -2);
    // The default limit lets 20 hellos be resent before -2.
    EXPECT_EQ(hellos, 20);

    // Within the retry period nothing is resent.
    LinkPair q;
    q.b->SetHelloRetry(1000, 3);
    EXPECT_NE(q.a->SendHello(), 0);
    deliver(*q.a, *q.b, q.pendingB);
    EXPECT_NE(q.b->SendHello(), 0);
    q.b->wire.clear();
    // Exactly 1000 ms is not past the period, so nothing goes; at 1001 ms the hello and site info
    // are resent together.
    q.clock.ms += 1000;
    EXPECT_EQ(q.b->CheckTimeOuts(), 1);
    EXPECT_TRUE(q.b->wire.empty());
    q.clock.ms += 1;
    EXPECT_EQ(q.b->CheckTimeOuts(), 1);
    EXPECT_EQ(tokenTexts(q.b->wire), (std::vector<std::string>{"<HELLO V1.2>", "<SiteInfo>"}));
    // A second resend at 2002 ms still returns 1; the next due check, at 3003 ms, ends the retries
    // with -2.
    q.clock.ms += 1001;
    EXPECT_EQ(q.b->CheckTimeOuts(), 1);
    q.clock.ms += 1001;
    EXPECT_EQ(q.b->CheckTimeOuts(), -2);
}

// A refused login leaves B waiting, neither resending nor giving up, even 100000 ms on.
TEST_F(LinkTest, LoginRefusalStopsHelloRetries) {
    LinkPair p;
    EXPECT_NE(p.a->SendHello(), 0);
    deliver(*p.a, *p.b, p.pendingB);
    p.b->feedToken("<WrongPwd>");
    p.b->wire.clear();
    p.clock.ms += 100000;
    EXPECT_EQ(p.b->CheckTimeOuts(), 1);
    EXPECT_TRUE(p.b->wire.empty());
}

TEST_F(LinkTest, CallerThatTakesNoStationCallsIsRefused) {
    LinkPair p(/*aOutgoing=*/false);  // B places the call
    // With B's host refusing station calls, B's hello is not taken: A records no hello, B never
    // connects, and B's window gets a call-refused command.
    p.hostB.capabilityFlags = kCapRefusesStationCalls;
    EXPECT_NE(p.b->SendHello(), 0);
    p.pump();
    EXPECT_EQ(p.a->GetHelloReceived(), 0);
    EXPECT_FALSE(p.b->IsConnected());
    EXPECT_EQ(p.windowB.notices(), std::vector<Posted>{(Posted{kMsgCommand, kCmdCallRefused, 0, false})});
}

TEST_F(LinkTest, HoldReachesBothSidesAndTheRemoteViews) {
    LinkPair p;
    FakeRemoteView viewA, viewB;
    p.a->SetRemoteView(&viewA);
    p.b->SetRemoteView(&viewB);
    p.helloBothWays();
    // A's local hold reads 1 on A and 2 on B, and each remote view hears that code with the on and
    // then off state.
    p.a->SetHoldCall(kHoldLocal, true);
    p.pump();
    EXPECT_EQ(p.a->GetHoldStatus(), 1);
    EXPECT_EQ(p.b->GetHoldStatus(), 2);
    p.a->SetHoldCall(kHoldLocal, false);
    p.pump();
    EXPECT_EQ(p.b->GetHoldStatus(), 0);
    EXPECT_EQ(viewA.holds, (std::vector<std::pair<int, bool>>{{1, true}, {1, false}}));
    EXPECT_EQ(viewB.holds, (std::vector<std::pair<int, bool>>{{2, true}, {2, false}}));
}

// Reports a fixed flag and records only the length of each remote audio frame it is given.
class FakeAudio : public LinkAudioClient {
public:
    explicit FakeAudio(bool flag) : m_flag(flag) {}
    bool audioFlag() const override { return m_flag; }
    void ProcessRemoteAudio(const BYTE*, DWORD length) override { received.push_back(length); }
    std::vector<DWORD> received;

private:
    bool m_flag;
};

TEST_F(LinkTest, AudioFollowsThePeersBitAndOldVersions) {
    struct Case {
        const char* version;
        bool aHasAudio;
        bool bFlag;
        BOOL expected;
    };
    // With a 1.0 peer audio follows whether A has an audio client; with a 2.6 peer it is enabled
    // only while B's own client flag is clear.
    const Case cases[] = {
        {"1.0", true, true, 1},
        {"1.0", false, true, 0},
        {"2.6", true, true, 0},   // an old peer while our client's flag is set
        {"2.6", true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.aHasAudio ? " audio" : " no audio"));
        version = c.version;
        LinkPair p;
        FakeAudio audioA(false), audioB(c.bFlag);
        if (c.aHasAudio) p.a->SetAudComp(&audioA);
        p.b->SetAudComp(&audioB);
        // 7 is neither answer, and before the hello IsAudioEnabled returns false.
        BOOL enabled = 7;
        EXPECT_FALSE(p.b->IsAudioEnabled(enabled));
        p.helloBothWays();
        ASSERT_TRUE(p.b->IsAudioEnabled(enabled));
        EXPECT_EQ(enabled, c.expected);

        // Audio goes out only while the peer announced it, and reaches the
        // peer's codec through its link.
        BOOL aEnabled = 0;
        ASSERT_TRUE(p.a->IsAudioEnabled(aEnabled));
        // With frame capture off, A's audio bucket reaches audioB instead.
        p.b->captureFrames = false;
        const BYTE frame[24] = {1, 2, 3, 4, 5, 6, 7, 8};
        // SendAudioFrame reports whether it sent, which must match A's own answer about audio.
        EXPECT_EQ(p.a->SendAudioFrame(frame, sizeof frame), aEnabled != 0);
        p.pump();
        EXPECT_EQ(audioB.received, aEnabled ? std::vector<DWORD>{24} : std::vector<DWORD>{});
    }
}

// The admin name is matched without regard to case and only on the side that placed the call; a
// longer name is not admin.
TEST_F(LinkTest, AdminConnectedOnlyOnOurOwnCall) {
    LinkPair p;
    p.hostA.user = "AdMiN";
    p.hostB.user = "admin";
    EXPECT_TRUE(p.a->IsAdminConnected());
    EXPECT_FALSE(p.b->IsAdminConnected());  // B did not place the call
    p.hostA.user = "administrator";
    EXPECT_FALSE(p.a->IsAdminConnected());
}

TEST_F(LinkTest, ResetsReturnToIdle) {
    LinkPair p;
    p.helloBothWays();
    p.a->SetHoldCall(kHoldLocal, true);
    // ResetLinkState ends the call and hold, forgets the peer's protocol number and remote info,
    // and keeps protocol version 2.
    p.a->ResetLinkState();
    EXPECT_FALSE(p.a->IsConnected());
    EXPECT_EQ(p.a->GetHoldStatus(), 0);
    EXPECT_EQ(p.a->GetPeerProtocolNumber(), 0);
    EXPECT_EQ(p.a->GetProtocolVersion(), 2);
    EXPECT_EQ(p.a->GetFileReceiveStatus(), REC_READY);
    EXPECT_FALSE(p.a->GetRemoteInfo().has_value());
    // InitializePakconnState goes to protocol version 1 with remote info present, and its hello
    // uses the 1612-byte block.
    p.a->InitializePakconnState();
    EXPECT_EQ(p.a->GetProtocolVersion(), 1);
    EXPECT_TRUE(p.a->GetRemoteInfo().has_value());
    p.a->wire.clear();
    EXPECT_NE(p.a->SendHello(), 0);
    EXPECT_EQ(p.a->wire.size(), 5 + 12 + 4 + 1612 + 1 + 1u);

    // ResetHelloState forgets the answer and the sync times only.
    p.b->ResetHelloState();
    // After ResetHelloState B forgets the answer to its hello but still counts the peer's hello as
    // received.
    EXPECT_EQ(p.b->GetHelloAccepted(), 0);
    EXPECT_EQ(p.b->GetHelloReceived(), 1);
}

TEST_F(LinkTest, SetDisconnectStatusStopsTransfersAndVideo) {
    LinkPair p;
    p.helloBothWays();
    p.b->feedToken("<VideoOpen>");
    // Once set, both transfers read as user-disconnecting and both videos as closed.
    p.b->SetDisconnectStatus();
    EXPECT_EQ(p.b->GetFileReceiveStatus(), REC_USER_DISCONNECTING);
    EXPECT_EQ(p.b->GetFileSendStatus(), SEND_USER_DISCONNECTING);
    EXPECT_EQ(p.b->GetRemoteVideoStatus(), VIDEO_CLOSED);
    EXPECT_EQ(p.b->GetLocalVideoStatus(), VIDEO_CLOSED);
    // Any token bucket now makes the transport close.
    EXPECT_NE(p.a->SendGetMonkey(), 0);
    p.pump();
    EXPECT_EQ(p.lastB, -1);
}

// ---- untrusted input ----

// A token inside the peer's own text (here its site name) is data, not a token.
TEST_F(LinkTest, TokenTextInsidePeerDataIsNotDispatched) {
    LinkPair p;
    // A site name spelled as a token travels inside the site info and comes out as plain text,
    // with no disconnect recorded.
    p.identityA.name = "<Disconnect>";
    p.helloBothWays();
    ASSERT_EQ(p.hostB.sites.size(), 1u);
    EXPECT_STREQ(p.hostB.sites[0].siteName, "<Disconnect>");
    EXPECT_EQ(p.b->GetDisconnectTime(), 0u);
    EXPECT_TRUE(p.b->IsConnected());
}

TEST_F(LinkTest, MalformedHelloOrSiteInfoDropsTheLink) {
    struct Case {
        const char* name;
        std::string payload;
        bool lamp;
    };
    // Six given bytes followed by 767 filler bytes after the token.
    std::string shortSite = "<SiteInfo>";
    shortSite += std::string("\x01\x02\x03\x04\xff\x02", 6) + std::string(767, 'x');
    const Case cases[] = {
        {"hello cut short", "<HELLO V1.2>" + std::string(100, 'h'), false},
        {"hello with no body", "<HELLO V1.2>", false},
        {"site info of 767 bytes", shortSite, true},
        {"site info with no body", "<SiteInfo>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeWindow window;
        FakeHost host;
        LoopbackLink link({&window, &host, nullptr, clock.fn(), LinkSettings{}, 4096, {}}, false);
        link.feedToken(c.payload);
        EXPECT_EQ(link.dropped, 1);
        EXPECT_EQ(link.GetHelloReceived(), 0);
        EXPECT_TRUE(tokenTexts(link.wire).empty());
        EXPECT_TRUE(host.sites.empty());
        // Each case drops the bucket without taking a hello, replying or storing a site; only the
        // site-info cases light the host's lamp, once with 3000.
        EXPECT_EQ(host.lamps, c.lamp ? std::vector<DWORD>{3000} : std::vector<DWORD>{});
    }
}

TEST_F(LinkTest, ChatTextReachesTheChatWindow) {
    struct Chat : LinkChatWindow {
        void chatText(std::string_view t) override { texts.emplace_back(t); }
        void UpdateTitle(std::string_view n) override { titles.emplace_back(n); }
        std::vector<std::string> texts, titles;
    } chat;
    LinkPair p;
    p.helloBothWays();
    p.b->SetChatWindow(&chat);
    EXPECT_NE(p.a->SendChatString("good evening"), 0);
    p.pump();
    EXPECT_EQ(chat.texts, std::vector<std::string>{"good evening"});
    // A reset also sets the chat window's title to an empty string.
    p.b->ResetLinkState();
    EXPECT_EQ(chat.titles, std::vector<std::string>{""});
}

}  // namespace

namespace {

// Records chat text only; title updates are ignored.
struct RecordingChat : LinkChatWindow {
    void chatText(std::string_view t) override { texts.emplace_back(t); }
    void UpdateTitle(std::string_view) override {}
    std::vector<std::string> texts;
};

}  // namespace

// Until the peer's own hello has arrived and checked out, nothing it sends
// but the hello exchange is acted on: no notice, no command, no chat, no state.
TEST_F(LinkTest, BeforeThePeersHelloOnlyTheHelloExchangeIsActedOn) {
    // Sends six tokens from A, each with a visible effect once accepted, then a chat line, and
    // delivers them all to B.
    auto speakOutOfTurn = [](LinkPair& p) {
        for (WORD token : {ID_DSVD_STOP_SENDING, ID_DSVD_DO_NOT_SEND, ID_DSVD_GETMONKEY, ID_DSVD_HOLDCALL,
                           ID_DSVD_ATTEND_TIMEOUT, ID_DSVD_RECORDEVENT}) {
            EXPECT_NE(p.a->SendAcknowledgment(token), 0);
        }
        EXPECT_NE(p.a->SendChatString("too early"), 0);
        p.pump();
    };
    for (bool badHello : {false, true}) {
        SCOPED_TRACE(badHello ? "after a hello that fails its check" : "before any hello");
        LinkPair p;
        RecordingChat chat;
        p.b->SetChatWindow(&chat);
        // A hello bucket of the full block length whose byte 20 is flipped, so B's check fails.
        if (badHello) {
            StationInfoBlock block{};
            block.length = kStationInfoBytes;
            auto hello = buildHelloPayload("<HELLO V1.2>", block, true);
            hello[20] ^= 0x55;  // the checksum no longer matches
            EXPECT_NE(p.a->SendBucket(kTokenBucket, hello.data(), static_cast<DWORD>(hello.size())), 0);
            p.pump();
            EXPECT_EQ(p.b->GetHelloReceived(), 0);
            // Whatever the failed hello caused is cleared, so the checks below count only the
            // out-of-turn tokens.
            p.windowB.messages.clear();
            p.hostB.activityLamps = 0;
        }
        speakOutOfTurn(p);
        // None of the six tokens or the chat may reach B's window, host or chat, or change its
        // state.
        EXPECT_TRUE(p.windowB.notices().empty());
        EXPECT_EQ(p.b->GetFileReceiveStatus(), REC_READY);
        EXPECT_EQ(p.b->GetFileSendStatus(), SEND_IDLE);
        EXPECT_EQ(p.b->GetHoldStatus(), 0);
        EXPECT_EQ(p.hostB.attendLogs, 0);
        EXPECT_TRUE(chat.texts.empty());
        EXPECT_EQ(p.hostB.activityLamps, 0);  // nothing was dispatched
    }

    // The exchange itself goes through, and then the peer is heard.
    LinkPair p;
    RecordingChat chat;
    p.b->SetChatWindow(&chat);
    p.helloBothWays();
    ASSERT_TRUE(p.a->IsConnected());
    ASSERT_TRUE(p.b->IsConnected());
    EXPECT_EQ(p.hostB.sites.size(), 1u);
    p.windowB.messages.clear();
    speakOutOfTurn(p);
    // After the exchange the same tokens act: both file notices, the attend question, hold status
    // 2 and the chat line.
    EXPECT_EQ(p.windowB.userNotices(), (std::vector<UINT>{kStrStopSending, kStrDoNotSend}));
    EXPECT_EQ(p.windowB.count(kMsgAttendTimeout), 1);
    EXPECT_EQ(p.b->GetHoldStatus(), 2);
    EXPECT_EQ(chat.texts, std::vector<std::string>{"too early"});
}

// A peer's refusal of our hello and its hanging up arrive before its hello.
TEST_F(LinkTest, RefusalsOfOurHelloArriveBeforeThePeersHello) {
    // Each of these is acted on before the peer's own hello and gives B exactly one notice.
    for (WORD token : {ID_DSVD_WRONGPWD, ID_DSVD_REMREJREM, ID_DSVD_DISCONNECT}) {
        SCOPED_TRACE(tokenName(token));
        LinkPair p;
        EXPECT_NE(p.a->SendAcknowledgment(token), 0);
        p.pump();
        EXPECT_EQ(p.windowB.notices().size(), 1u);
    }
}

// The statistics count what crossed the line: every byte each side wrote is
// a byte the other read, noise included, however the reads cut the stream.
TEST(LinkStatistics, CountExactlyWhatCrossedTheLineBothWays) {
    LinkPair p;
    ULONGLONG writtenByA = 0, writtenByB = 0;
    // Each side's writes are counted as they go out.
    auto move = [&](std::size_t chunk) {
        // Sizes are added before each deliver, so they count what each side wrote in that round;
        // the loop relies on deliver emptying each wire it moves.
        while (!p.a->wire.empty() || !p.b->wire.empty()) {
            writtenByA += p.a->wire.size();
            deliver(*p.a, *p.b, p.pendingB, chunk);
            writtenByB += p.b->wire.size();
            deliver(*p.b, *p.a, p.pendingA, chunk);
        }
    };
    EXPECT_NE(p.a->SendHello(), 0);
    EXPECT_NE(p.a->SendSiteInfo(), 0);
    EXPECT_NE(p.b->SendHello(), 0);
    EXPECT_NE(p.b->SendSiteInfo(), 0);
    move(7);  // buckets cut across reads
    ASSERT_TRUE(p.a->IsConnected());
    const std::string noise = "line noise";
    // The noise goes straight onto A's wire, so A never counts it as sent but B reads it:
    // a.bytesSent + 10 equals writtenByA.
    p.a->wire.insert(p.a->wire.end(), noise.begin(), noise.end());
    EXPECT_NE(p.a->SendChatString("from A"), 0);
    EXPECT_NE(p.b->SendChatString("from B, a little longer"), 0);
    // The clock moves 1234 ms before the rest is delivered, and that is the elapsed time A
    // reports.
    p.clock.ms += 1234;
    move(0);

    CPacketConnection::LinkStatistics a, b;
    p.a->GetLinkStatistics(a);
    p.b->GetLinkStatistics(b);
    EXPECT_EQ(a.bytesSent + noise.size(), writtenByA);
    EXPECT_EQ(b.bytesSent, writtenByB);
    EXPECT_EQ(b.bytesReceived, writtenByA);
    EXPECT_EQ(a.bytesReceived, writtenByB);
    // Every bucket one side sent the other received; the noise adds bytes but no bucket.
    EXPECT_EQ(b.bucketsReceived, a.bucketsSent);
    EXPECT_EQ(a.bucketsReceived, b.bucketsSent);
    EXPECT_GE(a.bucketsSent, 4u);  // hello, site info, "<OKHello>", chat
    EXPECT_EQ(a.elapsedMs, 1234u);

    // A new call starts from nothing.
    p.a->ResetLinkState();
    // After ResetLinkState all four counts are zero.
    p.a->GetLinkStatistics(a);
    EXPECT_EQ(a.bytesSent + a.bytesReceived + a.bucketsSent + a.bucketsReceived, 0u);
}

namespace trennick {

// The token search as the link runs it, and its plain form that tries every
// token at every place; both give (token, bytes up to its body).
struct TokenSearchProbe {
    // findRoute returns the matched row or null and sets skip; a miss gives id 0.
    static std::pair<WORD, DWORD> fast(const std::string& payload) {
        DWORD skip = 0;
        const auto* route = CPacketConnection::findRoute(reinterpret_cast<const BYTE*>(payload.data()),
                                                         static_cast<DWORD>(payload.size()), skip);
        return {route != nullptr ? route->id : WORD{0}, skip};
    }
    static std::pair<WORD, DWORD> plain(const std::string& payload) {
        DWORD skip = 0;
        // The plain search tries every row at every place, folding case with CCommon::UpperCase.
        CCommon::UpperCase upper;
        const auto* route = CPacketConnection::findRouteAnywhere(CPacketConnection::tokenTable(),
                                                                 reinterpret_cast<const BYTE*>(payload.data()),
                                                                 static_cast<DWORD>(payload.size()), skip, upper);
        return {route != nullptr ? route->id : WORD{0}, skip};
    }
    // The text of every row of the token table, in table order.
    static std::vector<std::string> tokenTexts() {
        std::vector<std::string> texts;
        for (const auto& route : CPacketConnection::tokenTable()) texts.emplace_back(tokenText(route.id));
        return texts;
    }
};

}  // namespace trennick

// The token search tries only the places where a token can start; it must
// pick the same row, and the same body, as trying every token at every place:
// each token alone, in lower case, inside other bytes, after the data of a
// token that takes a body, after another token, and behind more places than
// the search keeps.
TEST(TokenSearch, PicksTheRowThatTryingEveryPlaceWouldPick) {
    using trennick::TokenSearchProbe;
    const std::vector<std::string> texts = TokenSearchProbe::tokenTexts();
    ASSERT_FALSE(texts.empty());
    // Fixed cases: empty, a lone "<", no token, only brackets, and tokens with a body, in lower
    // case and after a leading byte.
    std::vector<std::string> payloads = {"", "<", "no token", "<<<<", "<CRCOK><4995>", "<crcok><12>", "x<CRCNOTOK><7>"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        // A partner token picked by a fixed spread: for i = 1 it is row 10 modulo the table size.
        const std::string& other = texts[(i * 7 + 3) % texts.size()];
        std::string lower = text;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        payloads.push_back(text);
        payloads.push_back(lower);
        // The text cut one character short.
        payloads.push_back(text.substr(0, text.size() - 1));
        payloads.push_back("ab<" + text + "<yz");
        payloads.push_back(text + "<data>" + other);
        payloads.push_back(other + text);
        // Seventy '<' before the token, each one a place where a token could start.
        payloads.push_back(std::string(70, '<') + text);
    }
    for (const std::string& payload : payloads) {
        SCOPED_TRACE(payload);
        // Both the token id, 0 for none, and the skip must agree.
        EXPECT_EQ(TokenSearchProbe::fast(payload), TokenSearchProbe::plain(payload));
    }
}
