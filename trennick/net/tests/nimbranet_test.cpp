#include "trennick/net/nimbranet.h"

#include "trennick/net/testing/net_test_util.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <fstream>
#include <sys/types.h>

using namespace trennick;
using namespace nettest;

namespace {

// A Nimbranet listening on a free port with one raw client accepted.
struct AcceptedPair {
    Nimbranet net{0, 0, TRUE};
    int client = -1;
    WORD port = 0;

    bool setUp() {
        if (!net.Open()) return false;
        if (!net.SetListenOn(TRUE, 0)) return false;
        port = net.BoundListenPort();
        if (port == 0) return false;
        client = connectRaw(port);
        if (client < 0) return false;
        return pumpUntil([&] { return net.GetStatus() == NIMINT_CS_CONNECTED; });
    }
    ~AcceptedPair() {
        if (client >= 0) ::close(client);
    }
};

std::vector<BYTE> block(BYTE tag, std::size_t length) {
    std::vector<BYTE> b(length);
    for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<BYTE>(tag + i % 7);
    return b;
}

bool isBlock(const std::vector<unsigned char>& bytes, std::size_t at, BYTE tag, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[at + i] != static_cast<BYTE>(tag + i % 7)) return false;
    }
    return true;
}

// The station's end of the call the raw client made: the descriptor whose
// peer is the client's own address; -1 when there is none.
int acceptedEnd(int client) {
    sockaddr_in own{};
    socklen_t ownLength = sizeof own;
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) return -1;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        if (fd != client && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
            peerLength == ownLength && std::memcmp(&peer, &own, ownLength) == 0) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

TEST(Nimbranet, KeepsTheListeningSocketThroughACallUntilSwitchedOff) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.setUp());
    // The listening socket stays bound while the call is up: a second caller
    // is queued (to be taken when this call ends), not refused.
    const int queued = connectRaw(pair.port);
    EXPECT_GE(queued, 0) << "a second caller must find the station listening";
    if (queued >= 0) ::close(queued);
    // Switching listening off closes it and leaves the call alone.
    EXPECT_TRUE(pair.net.SetListenOn(FALSE, pair.port));
    EXPECT_EQ(pair.net.GetStatus(), NIMINT_CS_CONNECTED);
    EXPECT_LT(connectRaw(pair.port), 0) << "switched off: nobody listens";

    const char hello[] = "both ways";
    ASSERT_EQ(pair.net.Write(2, reinterpret_cast<const BYTE*>(hello), sizeof hello), static_cast<LONG>(sizeof hello));
    std::vector<unsigned char> got;
    ASSERT_TRUE(readExactly(pair.client, got, sizeof hello));
    EXPECT_EQ(std::memcmp(got.data(), hello, sizeof hello), 0);

    ASSERT_TRUE(writeAll(pair.client, "back", 4));
    BYTE buffer[16] = {};
    LONG n = 0;
    ASSERT_TRUE(pumpUntil([&] { return (n = pair.net.Read(buffer, sizeof buffer)) > 0; }));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::memcmp(buffer, "back", 4), 0);
}

TEST(Nimbranet, SwitchingListeningOnTwiceKeepsTheSocket) {
    Nimbranet net(0, 0, TRUE);
    ASSERT_TRUE(net.Open());
    ASSERT_TRUE(net.SetListenOn(TRUE, 0));
    const WORD port = net.BoundListenPort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(net.SetListenOn(TRUE, 0));
    EXPECT_EQ(net.BoundListenPort(), port);
    EXPECT_EQ(net.GetStatus(), NIMINT_CS_LISTENING);
}

TEST(Nimbranet, ReadKeepsABlockThatDoesNotFitAtTheHead) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.setUp());
    ASSERT_TRUE(writeAll(pair.client, "0123456789", 10));
    ASSERT_TRUE(pumpUntil([&] { return pair.net.QueueSize(0, nullptr) == 10; }));
    BYTE small[4];
    EXPECT_EQ(pair.net.Read(small, sizeof small), 0);
    DWORD nodes = 0;
    EXPECT_EQ(pair.net.QueueSize(0, &nodes), 10u);
    EXPECT_EQ(nodes, 1u);
    BYTE large[32];
    EXPECT_EQ(pair.net.Read(large, sizeof large), 10);
    EXPECT_EQ(pair.net.QueueSize(0, nullptr), 0u);
}

TEST(Nimbranet, QueueNumbersOutsideOneToFourAreRefused) {
    Nimbranet net(0, 0, TRUE);
    const BYTE b[3] = {1, 2, 3};
    for (int queue : {0, 5, -1}) EXPECT_EQ(net.Write(queue, b, 3), 0) << queue;
    EXPECT_EQ(net.QueueSize(1, nullptr), 0u);
    EXPECT_EQ(net.Write(2, b, 3), 3);
    DWORD nodes = 0;
    EXPECT_EQ(net.QueueSize(1, &nodes), 3u);
    EXPECT_EQ(nodes, 1u);
}

// The peer does not read, so a large block goes out only in part. A block of
// higher priority queued meanwhile must wait until the rest is out, and every
// byte must arrive exactly once.
TEST(Nimbranet, APartlySentBlockIsFinishedBeforeAnyOther) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.setUp());
    constexpr std::size_t kBig = 24u << 20;
    constexpr std::size_t kSmall = 1000;
    const auto big = block(10, kBig);
    ASSERT_EQ(pair.net.Write(2, big.data(), static_cast<DWORD>(kBig)), static_cast<LONG>(kBig));
    // Wait until the socket has taken part of it and would block.
    ASSERT_TRUE(pumpUntil([&] {
        const DWORD left = pair.net.QueueSize(1, nullptr);
        return left > 0 && left < kBig;
    }));
    const auto urgent = block(100, kSmall);
    const auto later = block(200, kSmall);
    ASSERT_EQ(pair.net.Write(1, urgent.data(), kSmall), static_cast<LONG>(kSmall));
    ASSERT_EQ(pair.net.Write(2, later.data(), kSmall), static_cast<LONG>(kSmall));

    std::vector<unsigned char> got;
    ASSERT_TRUE(readExactly(pair.client, got, kBig + 2 * kSmall));
    EXPECT_TRUE(isBlock(got, 0, 10, kBig)) << "the big block was cut into";
    EXPECT_TRUE(isBlock(got, kBig, 100, kSmall));
    EXPECT_TRUE(isBlock(got, kBig + kSmall, 200, kSmall));
    EXPECT_TRUE(pumpUntil([&] { return pair.net.QueueSize(1, nullptr) == 0; }));
}

TEST(Nimbranet, SendsPriorityOneThenFourThreeTwo) {
    // Everything queued before the call is up goes out in one round.
    AcceptedPair pair;
    ASSERT_TRUE(pair.net.Open());
    ASSERT_TRUE(pair.net.SetListenOn(TRUE, 0));
    pair.port = pair.net.BoundListenPort();
    pair.client = connectRaw(pair.port);
    ASSERT_GE(pair.client, 0);
    // Queue while the accept notice is still on its way: the write thread
    // does not run yet.
    const BYTE order[] = {2, 3, 4, 1};
    for (BYTE q : order) ASSERT_EQ(pair.net.Write(q, &q, 1), 1);
    ASSERT_TRUE(pumpUntil([&] { return pair.net.GetStatus() == NIMINT_CS_CONNECTED; }));
    std::vector<unsigned char> got;
    ASSERT_TRUE(readExactly(pair.client, got, 4));
    EXPECT_EQ(got, (std::vector<unsigned char>{1, 4, 3, 2}));
}

TEST(Nimbranet, PeerCloseIsReportedAsNotConnected) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.setUp());
    ::close(pair.client);
    pair.client = -1;
    EXPECT_TRUE(pumpUntil([&] { return pair.net.GetStatus() == NIMINT_CS_NOT_CONNECTED; }));
}

TEST(Nimbranet, ConnectToAClosedPortFails) {
    Nimbranet net(0, 0, TRUE);
    ASSERT_TRUE(net.Open());
    const ClosedPort closed;
    const WORD port = closed.port();
    // Refused at once or reported by the notice as a fault.
    if (net.Connect("127.0.0.1", port)) {
        EXPECT_TRUE(pumpUntil([&] { return net.GetStatus() == NIMINT_CS_FAULT; }));
    }
    EXPECT_EQ(net.GetStatus(), NIMINT_CS_NOT_CONNECTED);
}

TEST(Nimbranet, ReceiveQueueStopsGrowingAtItsCap) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.setUp());
    // A writer that never stops; the queue holds at most the cap plus one chunk.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<unsigned char> junk(1 << 16, 0x55);
        while (!stop) {
            if (::send(pair.client, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    ASSERT_TRUE(pumpUntil([&] { return pair.net.QueueSize(0, nullptr) >= Nimbranet::kReceiveQueueCapBytes; }));
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_LE(pair.net.QueueSize(0, nullptr), Nimbranet::kReceiveQueueCapBytes + Nimbranet::kReadChunkBytes);
    }
    stop = true;
    writer.join();
}

TEST(Nimbranet, AFarewellQueuedJustBeforeAHangUpGoesOut) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        AcceptedPair pair;
        ASSERT_TRUE(pair.setUp());
        const char bye[] = "<Disconnect>";
        ASSERT_EQ(pair.net.Write(2, reinterpret_cast<const BYTE*>(bye), sizeof bye), static_cast<LONG>(sizeof bye));
        pair.net.Disconnect();
        std::vector<unsigned char> got;
        ASSERT_TRUE(readExactly(pair.client, got, sizeof bye));
        EXPECT_EQ(std::memcmp(got.data(), bye, sizeof bye), 0);
        char more;
        EXPECT_EQ(::recv(pair.client, &more, 1, 0), 0);
    }
}

// The owner answers each byte it reads at once and the peer answers each
// answer: every byte of the exchange arrives, in order, each round's answer
// taken while the owner awaits it after its reply. (Where the owner's thread
// awaits it, asleep in the socket's read, is measured by the benchmark
// BM_NimbranetAnswerToAReply against a plain socket's.)
TEST(Nimbranet, EachAnswerToAReplyArrivesInOrder) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.setUp());
    std::string received;
    pair.net.SetReceiveNotice([&] {
        BYTE buffer[64];
        for (LONG n; (n = pair.net.Read(buffer, sizeof buffer)) > 0;) {
            received.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
            pair.net.Write(2, buffer, static_cast<DWORD>(n));
        }
    });
    constexpr int kRounds = 20;
    std::string sent;
    std::thread peer([&] {
        for (int i = 0; i < kRounds; ++i) {
            const char byte = static_cast<char>('a' + i);
            std::vector<unsigned char> reply;
            if (!writeAll(pair.client, &byte, 1)) break;
            sent += byte;
            if (!readExactly(pair.client, reply, 1) || reply[0] != static_cast<unsigned char>(byte)) break;
        }
    });
    EXPECT_TRUE(pumpUntil([&] { return received.size() >= static_cast<std::size_t>(kRounds); }));
    peer.join();
    EXPECT_EQ(received, sent);
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(kRounds));
}

TEST(Nimbranet, AnExchangeThatNeverPausesStillLetsTheLoopRun) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.setUp());
    // The owner answers each read at once and the peer answers each answer,
    // for a second: the socket is never quiet for long, so the owner waits
    // for the peer's bytes instead of sleeping; its timers must still run.
    long answered = 0;
    pair.net.SetReceiveNotice([&] {
        BYTE buffer[Nimbranet::kReadChunkBytes];
        while (pair.net.Read(buffer, sizeof buffer) > 0) {
            ++answered;
            pair.net.Write(2, buffer, 1);
        }
    });
    std::atomic<bool> exchanging{true};
    std::thread peer([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        char byte = 'x';
        while (std::chrono::steady_clock::now() < end && writeAll(pair.client, &byte, 1)) {
            pollfd wait{pair.client, POLLIN, 0};
            if (::poll(&wait, 1, 1000) != 1 || ::recv(pair.client, &byte, 1, 0) != 1) break;
        }
        exchanging = false;
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks += exchanging ? 1 : 0; });
    timer.start(10);
    EXPECT_TRUE(pumpUntil([&] { return !exchanging; }));
    peer.join();
    EXPECT_GT(answered, 100) << "the exchange ran";
    EXPECT_GE(ticks, 10) << "a timer of 10 ms fired " << ticks << " times in the second of the exchange";
}

// A reply after which the owner asks for its loop back (nothing answers it,
// or the loop has work that comes first) is not followed by a watch on the
// socket: the notice returns to the loop at once, so work posted meanwhile
// runs before the peer's next bytes are read, even bytes that come at once.
// Without that the owner would read them first.
TEST(Nimbranet, AReplyAfterWhichTheOwnerAsksForItsLoopLeavesTheSocketToIt) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.setUp());
    std::vector<std::string> order;
    pair.net.SetReceiveNotice([&] {
        BYTE buffer[64];
        while (pair.net.Read(buffer, sizeof buffer) > 0) {
            order.push_back("read");
            pair.net.Write(2, buffer, 1);
            pair.net.ReturnToLoop();
            QTimer::singleShot(0, [&] { order.push_back("loop"); });
        }
    });
    constexpr int kRounds = 5;
    std::thread peer([&] {
        // Each reply is answered as soon as it arrives.
        char byte = 'x';
        for (int i = 0; i < kRounds && writeAll(pair.client, &byte, 1); ++i) {
            pollfd wait{pair.client, POLLIN, 0};
            if (::poll(&wait, 1, 5000) != 1 || ::recv(pair.client, &byte, 1, 0) != 1) break;
        }
    });
    EXPECT_TRUE(pumpUntil([&] { return order.size() >= 2 * kRounds; }));
    peer.join();
    std::vector<std::string> expected;
    for (int i = 0; i < kRounds; ++i) {
        expected.push_back("read");
        expected.push_back("loop");
    }
    EXPECT_EQ(order, expected);
}

// A request for the loop holds for the notice it is made in: one made before
// (outside any notice, as a pass of the owner may) leaves the next reply
// watched, so the peer's answer, already waiting, is read before work posted
// meanwhile; one made in a notice lets that work run first.
TEST(Nimbranet, ARequestForTheLoopHoldsForTheNoticeItIsMadeIn) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.setUp());
    const int station = acceptedEnd(pair.client);
    ASSERT_GE(station, 0);
    pair.net.ReturnToLoop();
    std::vector<std::string> order;
    pair.net.SetReceiveNotice([&] {
        BYTE buffer[64];
        while (pair.net.Read(buffer, sizeof buffer) > 0) {
            const char got = static_cast<char>(buffer[0]);
            order.push_back(std::string("read ") + got);
            pair.net.Write(2, buffer, 1);
            if (got == 'b') pair.net.ReturnToLoop();
            QTimer::singleShot(0, [&] { order.push_back("loop"); });
            if (got == 'c') continue;
            // The peer answers at once: its answer waits in the socket when
            // the notice returns.
            const char next = static_cast<char>(got + 1);
            ASSERT_TRUE(writeAll(pair.client, &next, 1));
            pollfd waiting{station, POLLIN, 0};
            ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
        }
    });
    ASSERT_TRUE(writeAll(pair.client, "a", 1));
    EXPECT_TRUE(pumpUntil([&] { return order.size() >= 6; }));
    EXPECT_EQ(order, (std::vector<std::string>{"read a", "read b", "loop", "loop", "read c", "loop"}));
}

// A block the owner is told of usually stays where the socket put it until the
// owner takes it. Whatever the owner does in its notice (takes nothing, runs
// the loop so that more bytes arrive, reads from another thread), every block
// must be read once, whole and in the order it came.
TEST(Nimbranet, BlocksKeepTheirOrderWhateverTheNoticeDoes) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.setUp());
    auto readString = [&] {
        BYTE buffer[64];
        const LONG n = pair.net.Read(buffer, sizeof buffer);
        return std::string(reinterpret_cast<const char*>(buffer), n > 0 ? static_cast<std::size_t>(n) : 0);
    };
    int notices = 0;
    std::function<void()> onNotice;
    pair.net.SetReceiveNotice([&] {
        ++notices;
        if (onNotice) onNotice();
    });

    // The notice takes nothing but runs the loop until the next block came.
    onNotice = [&] {
        if (notices != 1) return;
        ASSERT_TRUE(writeAll(pair.client, "BBBB", 4));
        EXPECT_TRUE(pumpUntil([&] { return notices == 2; }));
    };
    ASSERT_TRUE(writeAll(pair.client, "AAAA", 4));
    ASSERT_TRUE(pumpUntil([&] { return pair.net.QueueSize(0, nullptr) == 8; }));
    EXPECT_EQ(readString(), "AAAA");
    EXPECT_EQ(readString(), "BBBB");
    EXPECT_EQ(readString(), "");

    // Another thread takes the block told of, inside the notice.
    std::string fromThread;
    onNotice = [&] { std::thread([&] { fromThread = readString(); }).join(); };
    ASSERT_TRUE(writeAll(pair.client, "CCCC", 4));
    ASSERT_TRUE(pumpUntil([&] { return notices == 3; }));
    EXPECT_EQ(fromThread, "CCCC");
    EXPECT_EQ(pair.net.QueueSize(0, nullptr), 0u);

    // Two blocks told of and left: the first is not overwritten by the second.
    onNotice = nullptr;
    ASSERT_TRUE(writeAll(pair.client, "DDDD", 4));
    ASSERT_TRUE(pumpUntil([&] { return notices == 4; }));
    ASSERT_TRUE(writeAll(pair.client, "EEEE", 4));
    ASSERT_TRUE(pumpUntil([&] { return notices == 5; }));
    DWORD nodes = 0;
    EXPECT_EQ(pair.net.QueueSize(0, &nodes), 8u);
    EXPECT_EQ(nodes, 2u);
    EXPECT_EQ(readString(), "DDDD");
    EXPECT_EQ(readString(), "EEEE");
    EXPECT_EQ(readString(), "");
}

// A block lent where the socket put it (in the notice, before it joins the
// queue) stays as it is while the socket reads on, and the blocks behind it
// are read once each, in order: a second loan waits until the first is handed
// back, and Read takes the blocks meanwhile.
TEST(Nimbranet, ALentBlockStaysAsItIsWhileTheSocketReadsOn) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.setUp());
    auto text = [](std::span<const BYTE> bytes) {
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    int notices = 0;
    std::span<BYTE> lent;
    std::string secondLoan = "none tried";
    pair.net.SetReceiveNotice([&] {
        ++notices;
        if (notices == 1 || notices == 3) lent = pair.net.LendStaged();
        if (notices == 2) secondLoan = text(pair.net.LendStaged());
    });
    ASSERT_TRUE(writeAll(pair.client, "AAAA", 4));
    ASSERT_TRUE(pumpUntil([&] { return notices == 1; }));
    EXPECT_EQ(text(lent), "AAAA");
    EXPECT_EQ(pair.net.QueueSize(0, nullptr), 0u);

    ASSERT_TRUE(writeAll(pair.client, "BBBB", 4));
    ASSERT_TRUE(pumpUntil([&] { return notices == 2; }));
    EXPECT_EQ(secondLoan, "");
    EXPECT_EQ(text(lent), "AAAA");
    BYTE buffer[16];
    ASSERT_EQ(pair.net.Read(buffer, sizeof buffer), 4);
    EXPECT_EQ(text({buffer, 4}), "BBBB");
    pair.net.ReturnLent();

    ASSERT_TRUE(writeAll(pair.client, "CCCC", 4));
    ASSERT_TRUE(pumpUntil([&] { return notices == 3; }));
    EXPECT_EQ(text(lent), "CCCC");
    pair.net.ReturnLent();
    EXPECT_EQ(pair.net.QueueSize(0, nullptr), 0u);
    EXPECT_EQ(pair.net.Read(buffer, sizeof buffer), 0);
}
