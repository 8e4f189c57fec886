// Whole recorder programs (velmoor_transfer_peer, beside this program, runs
// each one whole): two of them over loopback, one at rest, one starting.
//
// BM_TransferBetweenPrograms/<MB>/<load>: one program sends a file of 1, 10
// or 100 MB to the other (1 KB blocks, each answered before the next goes),
// on a call that has been up a second, as a user sends a file on a call that
// is up (the ping-pong, too, starts on a connection that is up). Timed from
// the send to its confirmed end, as the sending program sees it; each program
// hears the end from its station, as its windows do (the script itself looks
// at the program only each 50 ms); the received file is compared with the
// sent one. Taking turns with it, the baseline holds the same exchange bare
// between two processes, each blocking on its socket, with the link's work on
// each block: the sender escapes the block and sums its bytes, the receiver
// unescapes it and checks the sum before it answers (pingPong; its received
// file is compared too). Load 1 keeps every processor busy with a spinning
// process during both. Counters, medians of the pairs: program_MBps,
// pingpong_MBps and vs_pingpong (ping-pong time / program time, pair by pair);
// program_cpu_ms_per_MB and pingpong_cpu_ms_per_MB (the processor time of both
// sides over the transfer) and cpu_vs_pingpong, their ratio pair by pair.
//
// BM_ProgramIdle/<0|1>: the processor share of a core the program uses while
// it rests, listening alone (0) or connected to another program and silent
// (1), from its own processor time (the scheduler's run time of all its
// threads) over a fixed window in which the script does not wake it. Baseline
// in the same run, measured the same way: a minimal Qt program with a
// listening socket. Counters: program_pct and baseline_pct (per cent of one
// core).

#include "bench/bench_support.h"
#include "platform/folders.h"
#include "trennick/link/bucket.h"
#include "trennick/link/file_transfer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The port a program started by the bench listens on, from its
// "<out>.listening" file; empty when it never said one within a minute.
std::string listeningPort(const std::string& out) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::string port;
    while (Clock::now() < deadline) {
        std::ifstream in(out + ".listening");
        if (in >> port && port != "0") return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

// Starts a program that lies beside this one.
pid_t spawnProgram(const char* name, const std::vector<std::string>& args) {
    const std::string program = (platform::executableFolder() / name).string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

pid_t spawnPeer(const std::vector<std::string>& args) { return spawnProgram("velmoor_transfer_peer", args); }

bool waitPeer(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool sameContent(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 16), by(1 << 16);
    for (;;) {
        x.read(bx.data(), std::streamsize(bx.size()));
        y.read(by.data(), std::streamsize(by.size()));
        if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), std::size_t(x.gcount())) != 0) return false;
        if (x.gcount() == 0) return x.eof() && y.eof();
    }
}

std::string sampleFile(const std::string& folder, std::size_t bytes) {
    const std::string path = folder + "/sample-" + std::to_string(bytes) + ".bin";
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 16);
    std::uint32_t x = 12345;
    for (std::size_t done = 0; done < bytes; done += block.size()) {
        for (auto& c : block) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        out.write(block.data(), std::streamsize(std::min(block.size(), bytes - done)));
    }
    return path;
}

// The exchange the programs hold, bare, with the work the link does on each
// block: between this process (which reads the file and sends) and a child
// (which writes it and answers), both blocking on their sockets. Each block
// carries up to 1 KB of the file escaped as the link escapes it (every 0x01
// doubled), framed as a file block bucket (start marker, type, length,
// number, the check header holding the wire checksum of the file bytes, end
// marker, the 0 behind it); the child unescapes it, sums the bytes and
// compares the sum with the check header before it answers with a reply as
// short as the link's answer, and the next block goes only once the answer
// is in. The seconds from the first block to the last answer and the
// processor seconds of both sides; seconds -1 on failure.
constexpr std::size_t kWireBlockHeaderBytes = 23;  // marker, type, length, number, check header
constexpr std::size_t kWireBlockTrailerBytes = 2;  // end marker, the 0 behind it
constexpr DWORD kFileBlockChunk = 1024;            // the link's file block, as the TCP line asks
constexpr std::size_t kWireAnswerBytes = 32;       // the answer's token bucket

// Sends or receives exactly `bytes` on a blocking socket.
bool transferAll(int fd, char* data, std::size_t bytes, bool sending) {
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t n = sending ? ::send(fd, data + done, bytes - done, MSG_NOSIGNAL) : ::recv(fd, data + done, bytes - done, 0);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Receives one block bucket whole on a blocking socket (as many reads as it
// takes; the sender's one write usually arrives in one); its payload length,
// -1 on failure.
long receiveBlock(int fd, BYTE* bucket, std::size_t capacity) {
    std::size_t have = 0;
    for (;;) {
        if (have >= kWireBlockHeaderBytes) {
            const std::size_t length = std::size_t(bucket[3]) | std::size_t(bucket[4]) << 8;
            const std::size_t whole = kWireBlockHeaderBytes + length + kWireBlockTrailerBytes;
            if (whole > capacity) return -1;
            if (have >= whole) return long(length);
        }
        const ssize_t n = ::recv(fd, bucket + have, capacity - have, 0);
        if (n > 0) {
            have += std::size_t(n);
        } else if (n == 0 || errno != EINTR) {
            return -1;
        }
    }
}

double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

struct Exchange {
    double seconds = -1;
    double cpu = -1;
};

// The child's side: each block unescaped, checked against its check header,
// answered, then written to the file. Exit code 0 when every block was whole.
[[noreturn]] void pingPongReceiver(const sockaddr_in& a, const std::string& target, std::size_t bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) ::_exit(1);
    std::FILE* out = std::fopen(target.c_str(), "wb");
    std::vector<BYTE> bucket(kWireBlockHeaderBytes + 2 * kFileBlockChunk + kWireBlockTrailerBytes);
    std::vector<BYTE> data(2 * kFileBlockChunk);
    std::vector<char> answer(kWireAnswerBytes, 'k');
    for (std::size_t received = 0; out != nullptr && received < bytes;) {
        const long length = receiveBlock(fd, bucket.data(), bucket.size());
        if (length <= 0) ::_exit(1);
        LONG checksum = 0;
        const DWORD n = trennick::unescapeBlock(bucket.data() + kWireBlockHeaderBytes, DWORD(length), data.data(), checksum);
        char check[trennick::kCheckHeaderBytes + 1] = {};
        std::memcpy(check, bucket.data() + 7, trennick::kCheckHeaderBytes);
        if (std::strtol(check, nullptr, 10) != checksum) ::_exit(1);
        if (!transferAll(fd, answer.data(), answer.size(), true)) ::_exit(1);
        std::fwrite(data.data(), 1, n, out);
        received += n;
    }
    if (out == nullptr || std::fclose(out) != 0) ::_exit(1);
    ::close(fd);
    ::_exit(0);
}

Exchange pingPong(const std::string& source, const std::string& target) {
    sockaddr_in a{};
    const int listener = bench::listenOnLoopback(a);
    if (listener < 0) return {};
    const std::size_t bytes = std::size_t(std::filesystem::file_size(source));
    const pid_t child = ::fork();
    if (child == 0) pingPongReceiver(a, target, bytes);
    const int fd = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::FILE* in = std::fopen(source.c_str(), "rb");
    // The file's bytes not yet sent: a block takes what its escaped form
    // holds, the rest waits for the next.
    std::vector<BYTE> file(64 * 1024);
    std::size_t fileStart = 0, fileEnd = 0;
    std::vector<BYTE> bucket(kWireBlockHeaderBytes + kFileBlockChunk + kWireBlockTrailerBytes);
    std::vector<char> answer(kWireAnswerBytes);
    bool ok = fd >= 0 && in != nullptr;
    const auto start = Clock::now();
    const double startCpu = threadSeconds();
    for (std::size_t sent = 0; ok && sent < bytes;) {
        if (fileEnd - fileStart < kFileBlockChunk) {
            std::memmove(file.data(), file.data() + fileStart, fileEnd - fileStart);
            fileEnd -= fileStart;
            fileStart = 0;
            fileEnd += std::fread(file.data() + fileEnd, 1, file.size() - fileEnd, in);
        }
        DWORD used = 0;
        LONG checksum = 0;
        const DWORD length = trennick::escapeBlock(file.data() + fileStart, DWORD(std::min<std::size_t>(fileEnd - fileStart, kFileBlockChunk)),
                                                   kFileBlockChunk - 2, bucket.data() + kWireBlockHeaderBytes, used, checksum);
        if (used == 0) break;
        fileStart += used;
        sent += used;
        bucket[0] = 0x01;
        bucket[1] = trennick::kFileBlockBucket;
        bucket[2] = 0;
        bucket[3] = BYTE(length);
        bucket[4] = BYTE(length >> 8);
        char check[trennick::kCheckHeaderBytes] = {};
        trennick::fileBlockCheckText(checksum, check);
        std::memcpy(bucket.data() + 7, check, trennick::kCheckHeaderBytes);
        bucket[kWireBlockHeaderBytes + length] = 0x01;
        bucket[kWireBlockHeaderBytes + length + 1] = 0;
        ok = transferAll(fd, reinterpret_cast<char*>(bucket.data()), kWireBlockHeaderBytes + length + kWireBlockTrailerBytes, true) &&
             transferAll(fd, answer.data(), answer.size(), false);
    }
    Exchange exchange;
    exchange.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    exchange.cpu = threadSeconds() - startCpu;
    if (in != nullptr) std::fclose(in);
    ::close(fd);
    ::close(listener);
    // The child does nothing but its side of the exchange: its whole time.
    int status = 0;
    rusage usage{};
    const bool childOk = ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    exchange.cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (!childOk || !ok) return {};
    return exchange;
}

// The processor seconds a peer's result file gives on its "cpu" line; -1
// when it has none.
double peerCpu(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("cpu ", 0) == 0) return std::stod(line.substr(4));
    }
    return -1;
}

int transfers = 0;  // names each run's result files

void BM_TransferBetweenPrograms(benchmark::State& state) {
    const std::size_t bytes = std::size_t(state.range(0)) << 20;
    const std::string folder = bench::temporaryHome();
    const std::string source = sampleFile(bench::temporaryFolder("vlm-transfer"), bytes);
    const double megabytes = double(bytes) / 1e6;
    std::vector<double> program, bare, ratio, programCpu, bareCpu, cpuRatio;
    bench::Load load(state.range(1) == 1);
    for (auto _ : state) {
        const std::string run = std::to_string(++transfers);
        const std::string listenerOut = folder + "/listener-" + run;
        const std::string callerOut = folder + "/caller-" + run;
        const pid_t listener = spawnPeer({"listener", "*", listenerOut});
        // The caller calls once: it starts when the listener said its port.
        const std::string listenerPort = listeningPort(listenerOut);
        const pid_t caller = spawnPeer({"caller", "*", listenerPort.empty() ? "1" : listenerPort, source, callerOut});
        const bool callerOk = waitPeer(caller);
        const bool listenerOk = waitPeer(listener);
        const std::string sent = firstLine(callerOut);
        const std::string received = firstLine(listenerOut);
        if (!callerOk || !listenerOk || sent.rfind("sent ", 0) != 0 || received.rfind("received ", 0) != 0) {
            state.SkipWithError(("the transfer failed: caller '" + sent + "', listener '" + received + "'").c_str());
            return;
        }
        if (!sameContent(source, received.substr(9))) {
            state.SkipWithError("the received file differs from the sent one");
            return;
        }
        std::remove(received.substr(9).c_str());
        const double seconds = std::stod(sent.substr(5));
        const double cpu = peerCpu(callerOut) + peerCpu(listenerOut);
        const Exchange baseline = pingPong(source, folder + "/ping-pong.bin");
        if (baseline.seconds <= 0 || !sameContent(source, folder + "/ping-pong.bin")) {
            state.SkipWithError("the bare ping-pong failed");
            return;
        }
        state.SetIterationTime(seconds);
        program.push_back(seconds);
        bare.push_back(baseline.seconds);
        ratio.push_back(baseline.seconds / seconds);
        programCpu.push_back(cpu);
        bareCpu.push_back(baseline.cpu);
        cpuRatio.push_back(cpu / baseline.cpu);
    }
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
    state.counters["program_MBps"] = megabytes / bench::median(program);
    state.counters["pingpong_MBps"] = megabytes / bench::median(bare);
    state.counters["vs_pingpong"] = bench::median(ratio);
    state.counters["program_cpu_ms_per_MB"] = 1e3 * bench::median(programCpu) / megabytes;
    state.counters["pingpong_cpu_ms_per_MB"] = 1e3 * bench::median(bareCpu) / megabytes;
    state.counters["cpu_vs_pingpong"] = bench::median(cpuRatio);
}
BENCHMARK(BM_TransferBetweenPrograms)
    ->ArgNames({"MB", "load"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({10, 1})
    ->Args({100, 1})
    // A pair's ratio swings widely on a busy machine (where the scheduler
    // stalls either side for a few milliseconds at a time): eleven pairs.
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

constexpr int kIdleWindowMs = 5000;

double cpuShare(const std::string& line) { return line.rfind("cpu ", 0) == 0 ? std::stod(line.substr(4)) : -1; }

int idleRuns = 0;  // names each run's result files

void BM_ProgramIdle(benchmark::State& state) {
    const bool connected = state.range(0) != 0;
    const std::string folder = bench::temporaryHome();
    const std::string window = std::to_string(kIdleWindowMs);
    double program = 0;
    double baseline = 0;
    for (auto _ : state) {
        const std::string run = std::to_string(++idleRuns);
        const std::string out = folder + "/idle-" + run;
        const std::string baseOut = folder + "/idle-base-" + run;
        // The baseline runs at the same time, so both see the same machine.
        const pid_t base = spawnPeer({"baseline", window, baseOut});
        pid_t other = -1;
        std::string otherOut;
        pid_t measured;
        if (connected) {
            otherOut = folder + "/idle-caller-" + run;
            measured = spawnPeer({"idle", "*", "wait", window, out});
            // The caller calls once: it starts when the measured program said its port.
            const std::string port = listeningPort(out);
            // The caller measures longer, so its hang-up falls after the
            // measured program's window.
            other = spawnPeer(
                {"idle", "*", port.empty() ? "1" : port, std::to_string(kIdleWindowMs + 1500), otherOut});
        } else {
            measured = spawnPeer({"idle", "*", "none", window, out});
        }
        const bool ok = waitPeer(measured) && (other < 0 || waitPeer(other)) && waitPeer(base);
        const double share = cpuShare(firstLine(out));
        const double baseShare = cpuShare(firstLine(baseOut));
        if (!ok || share < 0 || baseShare < 0) {
            state.SkipWithError(("the idle run failed: '" + firstLine(out) + "'").c_str());
            return;
        }
        program += share;
        baseline += baseShare;
        state.SetIterationTime(kIdleWindowMs / 1000.0);
    }
    state.counters["program_pct"] = 100 * program / double(state.iterations());
    state.counters["baseline_pct"] = 100 * baseline / double(state.iterations());
}
BENCHMARK(BM_ProgramIdle)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A start: the seconds from its spawn to its window shown, and the
// processor seconds the program had used by then.
struct StartUp {
    double seconds = -1;
    double processor = -1;
};

// A program's result line "shown <ns> <processor seconds>", seen from the
// moment it was spawned; seconds -1 when its window was not shown.
StartUp shownAfter(Clock::time_point spawned, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    long long shownNs = 0;
    StartUp start;
    if (!(in >> word >> shownNs >> start.processor) || word != "shown") return {};
    const Clock::time_point shown{std::chrono::nanoseconds(shownNs)};
    start.seconds = std::chrono::duration<double>(shown - spawned).count();
    return start;
}

// Starts `program` (beside this one) and waits for its window shown.
StartUp startUp(const char* program, std::vector<std::string> args, const std::string& out) {
    args.push_back(out);
    const Clock::time_point spawned = Clock::now();
    const pid_t pid = spawnProgram(program, args);
    return waitPeer(pid) ? shownAfter(spawned, firstLine(out)) : StartUp{};
}

constexpr int kStartUps = 9;

// BM_ProgramStartUp: the recorder program (the whole program, as
// velmoor_transfer_peer runs it) from its start to its main window shown
// (off-screen), in a home that has been started before. Baseline in the same
// run, taking turns with it: velmoor_minimal_window, a Qt Widgets program that
// shows one window. Counters, medians of the starts: program_ms and
// baseline_ms (from the spawn to the window shown) and vs_baseline, their
// ratio; program_cpu_ms, baseline_cpu_ms and vs_baseline_cpu, the same in
// the processor time each program had used when its window was shown (its
// loading included), which a busy machine changes less. A second baseline
// takes its turn too: the same minimal window holding one line of text, which
// sets up the fonts as every window that shows a word must (the minimal
// window without text never does): text_baseline_cpu_ms and
// vs_text_baseline_cpu.
void BM_ProgramStartUp(benchmark::State& state) {
    const std::string folder = bench::temporaryHome();
    std::vector<double> program, baseline, programCpu, baselineCpu, textBaselineCpu;
    int run = 0;
    enum class Starter { Program, Baseline, TextBaseline };
    auto start = [&](Starter who, bool counted) {
        const std::string out = folder + "/start-up-" + std::to_string(++run);
        const StartUp started = who == Starter::Program    ? startUp("velmoor_transfer_peer", {"startup", "*"}, out)
                                : who == Starter::Baseline ? startUp("velmoor_minimal_window", {}, out)
                                                           : startUp("velmoor_minimal_window", {"text"}, out);
        if (started.seconds < 0) {
            state.SkipWithError(("a start failed: '" + firstLine(out) + "'").c_str());
            return false;
        }
        if (!counted) return true;
        switch (who) {
        case Starter::Program:
            program.push_back(started.seconds);
            programCpu.push_back(started.processor);
            break;
        case Starter::Baseline:
            baseline.push_back(started.seconds);
            baselineCpu.push_back(started.processor);
            break;
        case Starter::TextBaseline: textBaselineCpu.push_back(started.processor); break;
        }
        return true;
    };
    // The first start of a home writes its defaults and registers the servers.
    if (!start(Starter::Program, false) || !start(Starter::Baseline, false)) return;
    for (auto _ : state) {
        for (int i = 0; i < kStartUps; ++i) {
            if (!start(Starter::Program, true) || !start(Starter::Baseline, true) ||
                !start(Starter::TextBaseline, true)) {
                return;
            }
        }
        state.SetIterationTime(bench::median(program));
    }
    state.counters["program_ms"] = 1e3 * bench::median(program);
    state.counters["baseline_ms"] = 1e3 * bench::median(baseline);
    state.counters["vs_baseline"] = bench::median(baseline) > 0 ? bench::median(program) / bench::median(baseline) : 0;
    state.counters["program_cpu_ms"] = 1e3 * bench::median(programCpu);
    state.counters["baseline_cpu_ms"] = 1e3 * bench::median(baselineCpu);
    state.counters["vs_baseline_cpu"] = bench::median(baselineCpu) > 0 ? bench::median(programCpu) / bench::median(baselineCpu) : 0;
    state.counters["text_baseline_cpu_ms"] = 1e3 * bench::median(textBaselineCpu);
    state.counters["vs_text_baseline_cpu"] =
        bench::median(textBaselineCpu) > 0 ? bench::median(programCpu) / bench::median(textBaselineCpu) : 0;
}
BENCHMARK(BM_ProgramStartUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
