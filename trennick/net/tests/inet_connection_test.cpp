#include "trennick/net/inet_connection.h"

#include "trennick/net/testing/link_station.h"
#include "platform/folders.h"
#include "platform/testing/child_process.h"
#include "trennick/link/bucket.h"
#include "trennick/link/file_transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <thread>

using namespace trennick;
using namespace nettest;

namespace {

struct FakeClock {
    std::shared_ptr<std::atomic<DWORD>> ms = std::make_shared<std::atomic<DWORD>>(1000);
    LinkClock clock() const {
        auto t = ms;
        return [t] { return t->load(); };
    }
    void advance(DWORD by) { *ms += by; }
};

// A clock that runs with real time and can be moved on: the session's
// set-up keeps its real retries (a hello the peer missed goes again), and
// a jump stands for a long idle time.
struct RunningClock {
    std::shared_ptr<std::atomic<DWORD>> offset = std::make_shared<std::atomic<DWORD>>(0);
    LinkClock clock() const {
        auto extra = offset;
        return [extra] {
            const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
            return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count()) +
                   extra->load();
        };
    }
    void advance(DWORD by) { *offset += by; }
};

// A listening station with one raw caller accepted (the call is up, no hello yet).
struct ListenerWithRawCaller {
    FakeClock clock;
    Station station{true, clock.clock()};
    int caller = -1;

    bool setUp() {
        if (!station.open()) return false;
        caller = connectRaw(station.port());
        if (caller < 0) return false;
        return station.runUntil([&] { return station.callsUp == 1; });
    }
    ~ListenerWithRawCaller() {
        if (caller >= 0) ::close(caller);
    }
};

}  // namespace

struct AddressCase {
    const char* address;
    WORD port;
    const char* host;
};

TEST(InetConnection, AddressPicksThePort) {
    RecordingWindow window;
    InetOptions options;
    options.connectPortText = "4700";
    CInetConnection link(servicesFor(&window), options);
    const AddressCase cases[] = {
        {"10.1.2.3:5000", 5000, "10.1.2.3"},
        {"station.example", 4700, "station.example"},
        {"10.1.2.3:", 4700, "10.1.2.3"},  // keeps the port of the call before
        {"10.9.9.9:6000", 6000, "10.9.9.9"},
        {"10.9.9.9:", 6000, "10.9.9.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(link.ConnectToRemote(c.address, ""), 0);
        EXPECT_EQ(link.GetConnectState(), CS_CONNECTING);
        EXPECT_EQ(link.GetCallPort(), c.port);
        EXPECT_EQ(link.GetCallHost(), c.host);
        EXPECT_TRUE(link.IsOutgoingCall());
    }
}

TEST(InetConnection, AddressWithABadPortPlacesNoCall) {
    RecordingWindow window;
    CInetConnection link(servicesFor(&window));
    for (const char* address : {"host:0", "host:70000", "host:abc"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(link.ConnectToRemote(address, ""), 0);
        EXPECT_EQ(link.GetConnectState(), CS_NOT_CONNECTED);
    }
}

TEST(InetConnection, SettingsAreWrittenBackAndCommandLinePortsWin) {
    RecordingWindow window;
    {
        CInetConnection link(servicesFor(&window));
        EXPECT_EQ(link.GetListenPortSetting(), 4599);
        EXPECT_EQ(link.GetConnectToPortSetting(), 4599);
        EXPECT_TRUE(link.GetUseTcp());
    }
    InetOptions options;
    options.listenPortText = "5100";
    options.connectPortText = "5200";
    CInetConnection link(servicesFor(&window), options);
    EXPECT_EQ(link.GetListenPortSetting(), 5100);
    EXPECT_EQ(link.GetConnectToPortSetting(), 5200);
}

TEST(InetConnection, StopListeningWhenNotListeningChangesNothing) {
    RecordingWindow window;
    CInetConnection link(servicesFor(&window), InetOptions{"*", "", nullptr});
    ASSERT_TRUE(link.ConnectToLan());
    EXPECT_EQ(link.StopListening(), 16);
    EXPECT_TRUE(link.IsLinkDown());
    ASSERT_EQ(link.SetListenOn(0), 1);
    EXPECT_TRUE(link.IsListeningFor(2));
    EXPECT_EQ(link.StopListening(), 0);
    EXPECT_TRUE(link.IsLinkDown());
    EXPECT_EQ(link.StopListening(), 16);
}

TEST(InetConnection, ListenPortZeroIsRefused) {
    RecordingWindow window;
    CInetConnection link(servicesFor(&window), InetOptions{"0", "", nullptr});
    ASSERT_TRUE(link.ConnectToLan());
    EXPECT_EQ(link.SetListenOn(0), 0);
    EXPECT_TRUE(link.IsLinkDown());
}

// A caller that connects and says nothing holds the line only until the
// hello should have been done; then the listener drops it and listens again.
TEST(InetConnection, AcceptedCallKnowsTheCallersAddress) {
    ListenerWithRawCaller t;
    ASSERT_TRUE(t.setUp());
    EXPECT_EQ(t.station.link.GetPeerAddress(), "127.0.0.1");
}

TEST(InetConnection, SilentCallerIsDroppedAndListeningResumes) {
    ListenerWithRawCaller t;
    ASSERT_TRUE(t.setUp());
    EXPECT_TRUE(t.station.link.IsLinkUp());
    EXPECT_EQ(t.station.window.count(kMsgIncomingAccepted, 2), 1);
    EXPECT_GE(t.station.pass(), 0);
    t.clock.advance(kSessionSetupLimitMs + 1);
    EXPECT_EQ(t.station.pass(), -5);
    EXPECT_EQ(t.station.window.count(kMsgLinkNotice, kStrLinkTimedOut), 1);
    EXPECT_TRUE(t.station.link.IsListeningFor(2));
    // The caller reads our hello, then the end of the stream.
    char bytes[4096];
    ssize_t got = 0;
    for (int i = 0; i < 100 && (got = ::recv(t.caller, bytes, sizeof bytes, 0)) > 0; ++i) {
    }
    EXPECT_EQ(got, 0);
    // And the next caller is taken.
    const int next = connectRaw(t.station.port());
    ASSERT_GE(next, 0);
    EXPECT_TRUE(t.station.runUntil([&] { return t.station.callsUp == 2; }));
    ::close(next);
}

// Noise costs bounded memory: the read pass parses what arrives and the
// queue never holds more than its cap; the hello limit ends the call.
TEST(InetConnection, GarbageCallerCostsBoundedMemoryAndIsDropped) {
    ListenerWithRawCaller t;
    ASSERT_TRUE(t.setUp());
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sent{0};
    std::thread noise([&] {
        std::mt19937 random(7);
        std::vector<unsigned char> junk(1 << 15);
        while (!stop) {
            for (auto& b : junk) b = static_cast<unsigned char>(random());
            const ssize_t n = ::send(t.caller, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(t.station.runUntil([&] { return sent > (8u << 20); }));
    for (int i = 0; i < 100; ++i) {
        const LONG r = t.station.pass();
        EXPECT_GE(r, 0);
        EXPECT_LE(t.station.link.GetQueueSize(0), Nimbranet::kReceiveQueueCapBytes + Nimbranet::kReadChunkBytes);
    }
    EXPECT_FALSE(t.station.link.IsConnected());
    t.clock.advance(kSessionSetupLimitMs + 1);
    EXPECT_TRUE(t.station.runUntil([&] { return t.station.drops == 1; }));
    stop = true;
    noise.join();
    EXPECT_TRUE(t.station.link.IsListeningFor(2));
}

TEST(InetConnection, CallerVanishingMidBucketEndsTheCall) {
    ListenerWithRawCaller t;
    ASSERT_TRUE(t.setUp());
    std::vector<BYTE> bucket(2000);
    const std::string text(1500, 'x');
    const DWORD bytes = buildBucket(bucket, kChatBucket, reinterpret_cast<const BYTE*>(text.data()),
                                    static_cast<DWORD>(text.size()), 0, 0, static_cast<DWORD>(bucket.size()));
    ASSERT_GT(bytes, 1000u);
    ASSERT_TRUE(writeAll(t.caller, bucket.data(), bytes / 2));
    ASSERT_TRUE(t.station.runUntil([&] { return t.station.link.GetQueueSize(0) == 0; }));
    // The half bucket waits in the buffer; passes end at once.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.station.link.TimeToRead(), 1);
    ::close(t.caller);
    t.caller = -1;
    EXPECT_TRUE(t.station.runUntil([&] { return t.station.drops == 1; }));
    EXPECT_TRUE(t.station.chat.texts.empty());
    EXPECT_TRUE(t.station.link.IsListeningFor(2));
}

// The bytes of address space the process holds now (its VmSize); 0 when unknown.
rlim_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
    }
    return 0;
}

// A listener made while the system gives the process no room for its read
// buffers (its address space held at what it uses, and half a megabyte more)
// takes a call: the call ends at its first read, and the owner is told that
// there was no memory to read the line, not that the call ended normally.
VELMOOR_TEST_CHILD(inet_listener_without_read_memory) {
    rlimit before{};
    if (::getrlimit(RLIMIT_AS, &before) != 0) return 90;
    const rlim_t inUse = addressSpaceInUse();
    if (inUse == 0) return 91;
    rlimit tight = before;
    tight.rlim_cur = inUse + 512 * 1024;
    if (::setrlimit(RLIMIT_AS, &tight) != 0) return 92;
    auto t = std::make_unique<ListenerWithRawCaller>();
    if (::setrlimit(RLIMIT_AS, &before) != 0) return 93;
    if (!t->setUp()) return 94;
    if (!t->station.runUntil([&] { return t->station.drops == 1; })) return 95;
    if (t->station.window.count(kMsgLinkNotice, kStrNoReadMemory) != 1) return 96;
    if (t->station.window.count(kMsgLinkNotice, kStrCallEndedNormally) != 0) return 97;
    return 0;
}

TEST(InetConnection, AListenerWithoutReadBuffersTellsWhyTheCallEnded) {
    auto child = velmoor::testing::ChildProcess::start("inet_listener_without_read_memory");
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0);
}

TEST(InetConnection, ReadQueueAboveTheLimitIsFlushed) {
    ListenerWithRawCaller t;
    ASSERT_TRUE(t.setUp());
    t.station.link.SetMaxReadQueueBytes(1000);
    std::vector<unsigned char> junk(5000, 0x33);
    ASSERT_TRUE(writeAll(t.caller, junk.data(), junk.size()));
    ASSERT_TRUE(pumpUntil([&] { return t.station.link.GetQueueSize(0) >= junk.size(); }));
    EXPECT_EQ(t.station.link.TimeToRead(), 1);
    EXPECT_EQ(t.station.link.GetQueueSize(0), 0u);
    EXPECT_TRUE(t.station.link.IsLinkUp());
}

TEST(InetConnection, RefusedCallEndsDown) {
    RecordingWindow window;
    Station caller(false);
    ASSERT_TRUE(caller.open());
    const ClosedPort closed;
    const std::string address = "127.0.0.1:" + std::to_string(closed.port());
    caller.link.ConnectToRemote(address.c_str(), "");
    ASSERT_TRUE(caller.runUntil([&] { return caller.link.IsLinkDown(); }));
    // Refused at once (the connect notice) or by the stack a moment later (a fault).
    EXPECT_EQ(caller.window.count(kMsgLinkNotice, kStrConnectFailed) + caller.window.count(kMsgLinkNotice, kStrLinkFault), 1);
    EXPECT_EQ(caller.callsUp, 0);
}

// A listener whose backlog is full never answers a further caller: the call
// stays pending until the connect time-out ends it.
TEST(InetConnection, UnansweredCallTimesOut) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(server, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    const WORD port = ntohs(a.sin_port);
    // Callers that fill the backlog; they are never accepted.
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }

    Station caller(false);
    ASSERT_TRUE(caller.open());
    caller.link.SetConnectTimeout(300);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    caller.link.ConnectToRemote(address.c_str(), "");
    caller.pass();
    EXPECT_TRUE(caller.link.IsConnecting());
    ASSERT_TRUE(caller.runUntil([&] { return caller.drops == 1; }));
    EXPECT_EQ(caller.window.count(kMsgLinkNotice, kStrLinkFault), 1);
    EXPECT_TRUE(caller.link.IsLinkDown());
    EXPECT_EQ(caller.callsUp, 0);
    for (int fd : fillers) if (fd >= 0) ::close(fd);
    ::close(server);
}

TEST(InetConnection, WritesGoOutOnlyWhileConnected) {
    RecordingWindow window;
    CInetConnection link(servicesFor(&window));
    const BYTE b[4] = {1, 2, 3, 4};
    EXPECT_EQ(link.ConnectWrite(b, 4, 0, 2), 0);
    EXPECT_EQ(link.GetQueueSize(1), 0u);
    EXPECT_TRUE(link.IsReadyToSend());
    EXPECT_EQ(link.GetMaxChunk(), 1024u);
}

// The caller's last bucket, sent just before it closes, still reaches the
// link although the close is noticed first.
TEST(InetConnection, LastWordsBeforeACloseAreRead) {
    ListenerWithRawCaller t;
    ASSERT_TRUE(t.setUp());
    // The caller's hello, then its last words.
    StationInfoBlock block{};
    block.length = kStationInfoBytes;
    const std::vector<BYTE> hello = buildHelloPayload("<HELLO V1.2>", block, true);
    std::vector<BYTE> bucket(4096);
    DWORD bytes = buildBucket(bucket, kTokenBucket, hello.data(), static_cast<DWORD>(hello.size()), 0, 0,
                              static_cast<DWORD>(bucket.size()));
    ASSERT_GT(bytes, 0u);
    ASSERT_TRUE(writeAll(t.caller, bucket.data(), bytes));
    const std::string text = "last words";
    bytes = buildBucket(bucket, kChatBucket, reinterpret_cast<const BYTE*>(text.data()),
                        static_cast<DWORD>(text.size()), 0, 0, static_cast<DWORD>(bucket.size()));
    ASSERT_GT(bytes, 0u);
    ASSERT_TRUE(writeAll(t.caller, bucket.data(), bytes));
    // An orderly close (a close with our unread hello in its buffer would
    // reset the call instead).
    ::shutdown(t.caller, SHUT_WR);
    // Only the event loop runs: the close notice arrives before any read pass.
    ASSERT_TRUE(pumpUntil([&] { return t.station.link.Sockets().GetStatus() == NIMINT_CS_NOT_CONNECTED; }));
    EXPECT_EQ(t.station.pass(), -5);
    ASSERT_EQ(t.station.chat.texts.size(), 1u);
    EXPECT_EQ(t.station.chat.texts[0], text);
}

// A block read from the socket in its notice is cut into buckets where the
// socket put it, and only a partial bucket behind it is kept for the next
// read. Wherever two reads split two buckets, both arrive whole, once and in
// order.
TEST(InetConnection, BucketsSplitAnywhereBetweenTwoReadsArriveWhole) {
    ListenerWithRawCaller t;
    ASSERT_TRUE(t.setUp());
    int readsInNotice = 0;
    t.station.window.onDataReady = [&] {
        ++readsInNotice;
        (void)t.station.link.TimeToRead();
    };
    StationInfoBlock block{};
    block.length = kStationInfoBytes;
    const std::vector<BYTE> hello = buildHelloPayload("<HELLO V1.2>", block, true);
    std::vector<BYTE> bucket(4096);
    const DWORD helloBytes = buildBucket(bucket, kTokenBucket, hello.data(), static_cast<DWORD>(hello.size()), 0, 0,
                                         static_cast<DWORD>(bucket.size()));
    ASSERT_GT(helloBytes, 0u);
    ASSERT_TRUE(writeAll(t.caller, bucket.data(), helloBytes));
    // Two chat lines, the first with a byte that looks like a start marker;
    // each split sends other lines, so no bytes of an earlier one can stand in.
    auto chatLines = [](std::size_t split, std::string& first, std::string& second) {
        const std::string tag = std::to_string(10000 + split);
        first = "first \x01 line " + tag + std::string(40, 'a');
        second = "second line " + tag;
        std::vector<BYTE> stream(4096);
        const DWORD bytes = buildBucket(stream, kChatBucket, reinterpret_cast<const BYTE*>(first.data()),
                                        static_cast<DWORD>(first.size()), 0, 0, static_cast<DWORD>(stream.size()));
        const DWORD more = buildBucket(std::span<BYTE>(stream).subspan(bytes), kChatBucket,
                                       reinterpret_cast<const BYTE*>(second.data()),
                                       static_cast<DWORD>(second.size()), 0, 0, static_cast<DWORD>(stream.size()));
        stream.resize(bytes != 0 && more != 0 ? bytes + more : 0);
        return stream;
    };
    std::string first, second;
    const std::size_t streamBytes = chatLines(0, first, second).size();
    ASSERT_GT(streamBytes, 0u);
    for (std::size_t split = 1; split < streamBytes; ++split) {
        SCOPED_TRACE(split);
        const std::vector<BYTE> stream = chatLines(split, first, second);
        ASSERT_EQ(stream.size(), streamBytes);
        t.station.chat.texts.clear();
        ASSERT_TRUE(writeAll(t.caller, stream.data(), split));
        ASSERT_TRUE(t.station.runUntil([&] { return t.station.link.GetQueueSize(0) == 0; }));
        ASSERT_TRUE(writeAll(t.caller, stream.data() + split, stream.size() - split));
        ASSERT_TRUE(t.station.runUntil([&] { return t.station.chat.texts.size() >= 2; }));
        t.station.pass();
        ASSERT_EQ(t.station.chat.texts.size(), 2u);
        EXPECT_EQ(t.station.chat.texts[0], first);
        EXPECT_EQ(t.station.chat.texts[1], second);
    }
    EXPECT_GE(readsInNotice, static_cast<int>(streamBytes));
}

// The link's figures are handed on once a second by the read pass, also on
// a quiet line: a pass that reads nothing still gives the figures of the
// second that ended.
TEST(InetConnection, APassThatReadsNothingStillGivesTheFigures) {
    struct Figures : LinkFiguresSink {
        void linkFigures(const LinkFigures&) override { ++count; }
        int count = 0;
    } sink;
    ListenerWithRawCaller t;
    ASSERT_TRUE(t.setUp());
    t.station.link.SetFiguresSink(&sink);
    ASSERT_TRUE(t.station.runUntil([&] { return t.station.link.GetQueueSize(0) == 0; }));
    t.station.pass();
    EXPECT_EQ(sink.count, 0);
    t.clock.advance(1000);
    ASSERT_EQ(t.station.link.GetQueueSize(0), 0u);
    t.station.pass();
    EXPECT_EQ(sink.count, 1);
    t.station.link.SetFiguresSink(nullptr);
}

TEST(InetConnection, StatusFollowsTheCall) {
    CCommon::setStringLoader([](UINT id) { return "text " + std::to_string(id); });
    ListenerWithRawCaller t;
    CInetConnection& link = t.station.link;
    LONG seen = -1;
    ASSERT_TRUE(t.station.open());
    EXPECT_TRUE(link.HasStateChanged(&seen));
    EXPECT_EQ(seen, CS_LISTENING);
    EXPECT_FALSE(link.HasStateChanged(&seen));
    EXPECT_EQ(link.GetStatusText(), "text 61303");
    EXPECT_EQ(link.GetStatusCode(), 4);
    EXPECT_TRUE(link.IsTargetListeningFor(0));
    EXPECT_FALSE(link.IsListeningFor(0));

    t.caller = connectRaw(t.station.port());
    ASSERT_GE(t.caller, 0);
    ASSERT_TRUE(t.station.runUntil([&] { return t.station.callsUp == 1; }));
    EXPECT_TRUE(link.HasStateChanged(&seen));
    EXPECT_EQ(seen, CS_CONNECTED);
    EXPECT_EQ(link.GetStatusText(), "text 61307");
    EXPECT_EQ(link.GetStatusCode(), 1);
    EXPECT_EQ(t.station.window.count(kMsgLinkUp, 0), 1);
    EXPECT_EQ(t.station.window.count(kMsgCommMessage, kCommStatusTextIndex), 2);

    // Listening asked for while a call is up: the owner is told, the call ends.
    EXPECT_EQ(link.SetListenOn(0), 1);
    EXPECT_EQ(t.station.window.count(kMsgLinkNotice, 0), 1);
    EXPECT_TRUE(link.IsListeningFor(2));
}

// A file block that comes once the receive has been idle past its limit finds
// the receive timed out, also when a read notice takes it between two passes
// (as the program's station reads, ReadArrived): the pass's timed checks run
// in such a read while a file moves.
TEST(InetConnection, ABlockAfterTheIdleLimitFindsTheReceiveTimedOutWhicheverReadTakesIt) {
    const std::filesystem::path folder = platform::homeFolder() / "idle-limit-Überweisung";
    std::filesystem::create_directories(folder / "incoming");
    const std::filesystem::path file = folder / "Prüfbericht.bin";
    std::ofstream(file, std::ios::binary) << std::string(200000, '\x02');

    RunningClock clock;
    Station receiver(true, clock.clock());
    receiver.link.SetReceiveFolders((folder / "incoming").c_str(), (folder / "incoming").c_str());
    receiver.window.onDataReady = [&] { (void)receiver.link.ReadArrived(); };
    ASSERT_TRUE(receiver.open());
    Station sender(false);
    ASSERT_TRUE(sender.open());
    const std::string address = "127.0.0.1:" + std::to_string(receiver.port());
    sender.link.ConnectToRemote(address.c_str(), "");
    const auto both = [&](const std::function<bool()>& done) {
        return sender.runUntil([&] {
            receiver.pass();
            return done();
        });
    };
    ASSERT_TRUE(both([&] { return sender.link.IsConnected() && receiver.link.IsConnected(); }));
    ASSERT_EQ(sender.link.SetSendStatus(1, kFileKindAny, file.c_str()), 1);
    const auto receivedBytes = [&] {
        ULONGLONG total = 0, received = 0;
        (void)receiver.link.GetReceiveStatus(&total, &received, nullptr, nullptr, nullptr);
        return received;
    };
    ASSERT_TRUE(both([&] { return receivedBytes() >= 4096; }));

    // The sender stops (its passes no longer run); the receiver takes what
    // is on its way and answers it, then stays idle past its limit.
    for (int i = 0; i < 20; ++i) receiver.pass();
    ASSERT_EQ(receiver.link.GetFileReceiveStatus(), REC_RECEIVING);
    const ULONGLONG before = receivedBytes();
    clock.advance(60001);
    // The sender takes the answer and sends its next block, which only a read
    // notice of the receiver takes: no pass of the receiver runs.
    CPacketConnection::LinkStatistics sent;
    sender.link.GetLinkStatistics(sent);
    const DWORD bucketsBefore = sent.bucketsSent;
    ASSERT_TRUE(sender.runUntil([&] {
        sender.link.GetLinkStatistics(sent);
        return sent.bucketsSent > bucketsBefore;
    }));
    ASSERT_TRUE(pumpUntil([&] { return receiver.link.GetFileReceiveStatus() != REC_RECEIVING; }));
    EXPECT_EQ(receiver.link.GetFileReceiveStatus(), REC_TIMED_OUT);
    EXPECT_EQ(receivedBytes(), before);
    EXPECT_EQ(receiver.window.count(kMsgUserNotice, kStrReceiveTimedOut), 1);
}
