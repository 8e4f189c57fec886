// The TCP link's throughput: video-sized buckets from one link to another over
// loopback (queues, write and read threads, gathering writes, bucket parsing),
// against a plain TCP socket pair on loopback moving the same bytes with one
// send per bucket.
//
// And how the link awaits the answer to a reply it just wrote: a peer sends
// one byte, the link's owner reads it and writes it back at once, and the
// peer answers that answer. The owner should await each next byte asleep in
// the socket's read (one system call), as a plain blocking socket does, not
// by a refused read, a wait for the socket and a turn of its event loop.
// Both report the time of a round and the share of rounds in which the
// owner's thread was found asleep in the socket's read before the peer
// answered; the plain socket is the baseline.

#include "bench/bench_support.h"
#include "trennick/link/bucket.h"
#include "trennick/net/inet_connection.h"
#include "trennick/net/nimbranet.h"
#include "trennick/net/testing/net_test_util.h"

#include <QCoreApplication>
#include <cstdio>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace trennick;

constexpr DWORD kFrameBytes = 15000;  // the largest video payload the link sends
constexpr int kFramesPerIteration = 256;

void prepareProcess() {
    static const bool done = [] {
        bench::temporaryHome();
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "velmoor_bench";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        return true;
    }();
    (void)done;
}

LinkServices quietServices() {
    LinkServices services;
    services.settings = LinkSettings{};
    return services;
}

// A link that counts the video buckets it receives.
class CountingLink : public CInetConnection {
public:
    using CInetConnection::CInetConnection;
    std::uint64_t frames = 0;

protected:
    void StoreNewFrame(const DecodedBucket&) override { ++frames; }
};

void pass(CountingLink& link) {
    if (link.TimeToRead() == -3 && link.SendHello() == 0) {
        std::fprintf(stderr, "tcp_bench: the hello was not written\n");
    }
}

void BM_LinkToLinkVideoBuckets(benchmark::State& state) {
    prepareProcess();
    CountingLink listener(quietServices(), InetOptions{"*", "", nullptr});
    CountingLink caller(quietServices(), InetOptions{"*", "", nullptr});
    listener.SetMaxReadQueueBytes(64u << 20);
    if (!listener.ConnectToLan() || !caller.ConnectToLan() || listener.SetListenOn(0) != 1) {
        state.SkipWithError("cannot open the links");
        return;
    }
    const WORD port = listener.GetListenPortSetting();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    caller.ConnectToRemote(address.c_str(), "");
    const bool connected = nettest::pumpUntil(
        [&] {
            pass(listener);
            pass(caller);
            return listener.IsConnected() && caller.IsConnected();
        },
        std::chrono::seconds(10));
    if (!connected) {
        state.SkipWithError("the links did not connect");
        return;
    }
    // The two stations are two machines: the caller's sender runs on a thread
    // of its own (a link's senders may run on any thread), the listener's read
    // pass on this one.
    // The sender stays one iteration ahead, so the pipe never runs dry
    // between iterations.
    std::atomic<std::uint64_t> budget{kFramesPerIteration};
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::vector<BYTE> frame(kFrameBytes);
        for (DWORD i = 0; i < kFrameBytes; ++i) frame[i] = static_cast<BYTE>(i * 31);
        std::uint64_t sent = 0;
        while (!stop) {
            if (sent < budget && caller.GetQueueSize(1) < (4u << 20)) {
                if (caller.SendBucket(kVideoBucket, frame.data(), kFrameBytes) == 0) {
                    std::fprintf(stderr, "tcp_bench: a frame was not written\n");
                    break;
                }
                ++sent;
            } else {
                std::this_thread::yield();
            }
        }
    });
    for (auto _ : state) {
        const std::uint64_t target = listener.frames + kFramesPerIteration;
        budget += kFramesPerIteration;
        while (listener.frames < target) listener.TimeToRead();
    }
    stop = true;
    sender.join();
    state.SetBytesProcessed(state.iterations() * kFramesPerIteration * kFrameBytes);
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    caller.SetNotConnected(TRUE);
}
BENCHMARK(BM_LinkToLinkVideoBuckets)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawSocketPairSameBytes(benchmark::State& state) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(server, 1);
    socklen_t len = sizeof a;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    const int writer = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(writer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    const int reader = ::accept(server, nullptr, nullptr);
    ::close(server);

    // The same bytes as the link puts on the wire for one bucket.
    std::vector<BYTE> payload(kFrameBytes, 0x5A);
    std::vector<BYTE> bucket(kFrameBytes + 64);
    const DWORD wireBytes = buildBucket(bucket, kVideoBucket, payload.data(), kFrameBytes, 8, 0,
                                        static_cast<DWORD>(bucket.size()));
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::vector<BYTE> buffer(65536);
        while (!stop) {
            const ssize_t n = ::recv(reader, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            received += static_cast<std::uint64_t>(n);
        }
    });
    std::uint64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerIteration; ++i) nettest::writeAll(writer, bucket.data(), wireBytes);
        expected += static_cast<std::uint64_t>(kFramesPerIteration) * wireBytes;
        while (received < expected) std::this_thread::yield();
    }
    state.SetBytesProcessed(state.iterations() * kFramesPerIteration * kFrameBytes);
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    stop = true;
    ::shutdown(writer, SHUT_RDWR);
    ::close(writer);
    drain.join();
    ::close(reader);
}
BENCHMARK(BM_RawSocketPairSameBytes)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kRoundsPerIteration = 100;

// The peer's side of `rounds` rounds on `fd`: before each answer after the
// first it waits until the owner's thread sleeps and notes where. Counts the
// rounds whose owner slept in `readSleep`; false when the exchange broke.
bool answerRounds(int fd, int rounds, pid_t owner, const std::string& readSleep, int& awaitedInTheRead) {
    for (int i = 0; i < rounds; ++i) {
        if (i > 0) {
            std::string where;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (where.empty() && std::chrono::steady_clock::now() < until) where = nettest::sleepingIn(owner);
            awaitedInTheRead += where == readSleep ? 1 : 0;
        }
        const char byte = static_cast<char>('a' + i % 26);
        std::vector<unsigned char> reply;
        if (!nettest::writeAll(fd, &byte, 1) || !nettest::readExactly(fd, reply, 1) ||
            reply[0] != static_cast<unsigned char>(byte)) {
            return false;
        }
    }
    return true;
}

void report(benchmark::State& state, int awaitedInTheRead) {
    const double rounds = double(state.iterations()) * kRoundsPerIteration;
    state.SetItemsProcessed(std::int64_t(rounds));
    state.counters["awaited_in_read"] = rounds > 0 ? awaitedInTheRead / rounds : 0;
}

void BM_NimbranetAnswerToAReply(benchmark::State& state) {
    prepareProcess();
    const std::string readSleep = nettest::whereAReadSleeps();
    Nimbranet net(0, 0, TRUE);
    if (readSleep.empty() || !net.Open() || !net.SetListenOn(TRUE, 0)) {
        state.SkipWithError("no listening link");
        return;
    }
    const int client = nettest::connectRaw(net.BoundListenPort());
    if (client < 0 || !nettest::pumpUntil([&] { return net.GetStatus() == NIMINT_CS_CONNECTED; })) {
        state.SkipWithError("no call");
        if (client >= 0) ::close(client);
        return;
    }
    net.SetReceiveNotice([&] {
        BYTE buffer[64];
        for (LONG n; (n = net.Read(buffer, sizeof buffer)) > 0;) net.Write(2, buffer, static_cast<DWORD>(n));
    });
    const pid_t owner = ::gettid();
    int awaitedInTheRead = 0;
    for (auto _ : state) {
        std::atomic<bool> finished{false};
        bool whole = false;
        std::thread peer([&] {
            whole = answerRounds(client, kRoundsPerIteration, owner, readSleep, awaitedInTheRead);
            finished = true;
        });
        nettest::pumpUntil([&] { return finished.load(); });
        peer.join();
        if (!whole) {
            state.SkipWithError("the exchange broke");
            break;
        }
    }
    report(state, awaitedInTheRead);
    ::close(client);
}
BENCHMARK(BM_NimbranetAnswerToAReply)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline: the owner is a thread that reads the plain socket blocking
// and writes each byte back.
void BM_PlainSocketAnswerToAReply(benchmark::State& state) {
    prepareProcess();
    const std::string readSleep = nettest::whereAReadSleeps();
    sockaddr_in address{};
    const int listener = bench::listenOnLoopback(address);
    const int client = listener >= 0 ? nettest::connectRaw(ntohs(address.sin_port)) : -1;
    const int server = client >= 0 ? ::accept(listener, nullptr, nullptr) : -1;
    if (listener >= 0) ::close(listener);
    if (readSleep.empty() || server < 0) {
        state.SkipWithError("no plain socket pair");
        if (client >= 0) ::close(client);
        return;
    }
    std::atomic<pid_t> owner{0};
    std::thread echo([&] {
        owner = ::gettid();
        char byte = 0;
        while (::recv(server, &byte, 1, 0) == 1 && nettest::writeAll(server, &byte, 1)) {
        }
    });
    while (owner == 0) std::this_thread::yield();
    int awaitedInTheRead = 0;
    for (auto _ : state) {
        if (!answerRounds(client, kRoundsPerIteration, owner, readSleep, awaitedInTheRead)) {
            state.SkipWithError("the exchange broke");
            break;
        }
    }
    report(state, awaitedInTheRead);
    ::shutdown(client, SHUT_RDWR);
    echo.join();
    ::close(client);
    ::close(server);
}
BENCHMARK(BM_PlainSocketAnswerToAReply)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
