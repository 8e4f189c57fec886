// Live video from the stand-in site to the operator's screen, through the
// whole program: the stand-in site (velmoor-site) sends its camera at 30
// pictures a second, and the operator's program (velmoor_transfer_peer video)
// takes it through its link, the video pipeline, the decoder and its video
// window, which paints each picture (off-screen). Measured: the operator's
// processor time (every thread of its process) over a window, per picture its
// video window painted in it.
//
// Baseline, taking turns with it: velmoor_minimal_video, a Qt Widgets program
// that reads the same coder's pictures from a TCP socket (sent here at the
// same rate), decodes each (H.263 with libavcodec, the block stream with the
// block-transform decoder), converts it with libswscale into one image and
// paints it once; measured the same way over a window of the same length.
//
// BM_SiteVideoToScreen/<stream>/<load>: stream 0 H.263 QCIF, 1 H.263 CIF, 2
// the block stream (320 x 240); load 1 keeps every processor busy with a
// spinning process during both. Counters, medians of the pairs: program_ms and
// baseline_ms per picture shown, vs_baseline (their ratio, pair by pair),
// shown_fps (pictures the program painted a second) and decoded_per_shown.

#include "bench/bench_support.h"
#include "platform/com/com.h"
#include "platform/test_pattern.h"
#include "tools/site/block_encoder.h"
#include "tools/site/h263_coder.h"
#include "tools/site/site_station.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using Clock = std::chrono::steady_clock;

constexpr int kFrameRate = 30;
// Long enough to hold the program's work that comes once a second or less
// often in proportion, not by where the window falls.
constexpr int kWindowMs = 8000;
// Pictures coded ahead for the baseline, sent again from the first (a key
// picture) for as long as it runs: ten seconds of the site's camera. They are
// taken after as many pictures again, as the program's window comes long after
// the site's coder started: its rate control gives its first seconds fewer
// bytes (about 600 a QCIF picture against 700 once settled).
constexpr unsigned kStreamPictures = 10 * kFrameRate;
constexpr unsigned kSettlingPictures = 10 * kFrameRate;

enum class Stream { Qcif, Cif, Block };

struct Shape {
    int width;
    int height;
    const char* programSize;  // the operator's size argument
    const char* siteStream;   // the stand-in site's --stream
    const char* decoder;      // the baseline's
};

Shape shapeOf(Stream stream) {
    switch (stream) {
    case Stream::Qcif: return {176, 144, "qcif", "h263", "h263"};
    case Stream::Cif: return {352, 288, "cif", "h263", "h263"};
    case Stream::Block: break;
    }
    return {site::kBlockStreamWidth, site::kBlockStreamHeight, "block", "block", "block"};
}

bool waitExit(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The site's stream at that shape, coded as the stand-in site codes its
// camera: picture numbers counted from its start, its clock a second on every
// kFrameRate pictures; the kept pictures begin with a key picture.
std::vector<Bytes> siteStream(Stream stream) {
    static const bool comReady = [] {
        bench::temporaryHome();
        CoInitialize(nullptr);
        platform::com::ensureServersRegistered();
        return true;
    }();
    (void)comReady;
    const Shape shape = shapeOf(stream);
    const std::time_t start = std::time(nullptr);
    auto camera = [&](unsigned n) {
        return platform::drawTestPattern(shape.width, shape.height, n, start + std::time_t(n / kFrameRate));
    };
    std::vector<Bytes> pictures;
    if (stream == Stream::Block) {
        // The block coder has no rate to settle: it starts at the same point.
        site::BlockEncoder encoder;
        for (unsigned n = kSettlingPictures; n < kSettlingPictures + kStreamPictures; ++n) {
            const bool key = n == kSettlingPictures;
            Bytes coded = encoder.encode(platform::toYuv420(camera(n)), key, site::kMaxVideoFrameBytes);
            if (coded.empty()) return {};
            pictures.push_back(std::move(coded));
        }
        return pictures;
    }
    site::H263Coder coder;
    if (!coder.open(shape.width, shape.height, kFrameRate)) return pictures;
    for (unsigned n = 0; n < kSettlingPictures + kStreamPictures; ++n) {
        if (n == kSettlingPictures) coder.askKeyFrame();
        Bytes coded = coder.code(camera(n));
        if (coded.empty()) return {};
        if (n >= kSettlingPictures) pictures.push_back(std::move(coded));
    }
    return pictures;
}

struct Figures {
    double secondsPerShown = -1;
    double shownPerSecond = 0;
    double decodedPerShown = 0;
    std::string failure;
};

// A result line "video <processor seconds> <painted> <decoded>".
Figures readFigures(const std::string& path, bool ran, const std::string& who) {
    Figures figures;
    std::ifstream in(path);
    std::string word;
    double seconds = 0;
    long shown = 0, decoded = 0;
    in >> word >> seconds >> shown >> decoded;
    if (!ran || word != "video" || shown <= 0) {
        std::ifstream again(path);
        std::getline(again, figures.failure);
        figures.failure = who + ": '" + figures.failure + "'";
        return figures;
    }
    figures.secondsPerShown = seconds / double(shown);
    figures.shownPerSecond = double(shown) / (kWindowMs / 1000.0);
    figures.decodedPerShown = double(decoded) / double(shown);
    return figures;
}

std::string nextOut() {
    static int run = 0;
    return bench::temporaryHome() + "/video-" + std::to_string(++run);
}

// The stand-in site and the operator's program for one window.
Figures watchSite(Stream stream) {
    const Shape shape = shapeOf(stream);
    const std::string out = nextOut();
    const pid_t site = bench::spawnLogged(
        "velmoor-site", {"--port", "0", "--stream", shape.siteStream, "--rate", std::to_string(kFrameRate)},
        out + ".site.log");
    const unsigned short port = site > 0 ? bench::saidPort(out + ".site.log") : 0;
    if (port == 0) {
        if (site > 0) ::kill(site, SIGTERM);
        waitExit(site);
        Figures failed;
        failed.failure = "the stand-in site did not say its port";
        return failed;
    }
    const pid_t program = bench::spawnLogged(
        "velmoor_transfer_peer",
        {"video", "*", std::to_string(port), shape.programSize, std::to_string(kWindowMs), out}, out + ".log");
    const bool programOk = waitExit(program);
    if (site > 0) ::kill(site, SIGTERM);
    waitExit(site);
    return readFigures(out, programOk, "the operator's program");
}

// The minimal player for one window: the pictures go to it over loopback, each
// framed by its 32-bit little-endian length, at the site's rate, until it ends.
Figures watchMinimal(Stream stream, const std::vector<Bytes>& pictures) {
    const Shape shape = shapeOf(stream);
    const std::string out = nextOut();
    Figures failed;
    sockaddr_in address{};
    const int listener = bench::listenOnLoopback(address);
    if (listener < 0) {
        failed.failure = "no listening socket for the baseline";
        return failed;
    }
    const pid_t player = bench::spawnLogged(
        "velmoor_minimal_video",
        {std::to_string(ntohs(address.sin_port)), shape.decoder, std::to_string(shape.width),
         std::to_string(shape.height), std::to_string(kWindowMs), out},
        out + ".log");
    pollfd waiting{listener, POLLIN, 0};
    const int fd = player > 0 && ::poll(&waiting, 1, 60000) == 1 ? ::accept(listener, nullptr, nullptr) : -1;
    ::close(listener);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto next = Clock::now();
    for (std::size_t n = 0; fd >= 0; ++n) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(1000000 / kFrameRate);
        const Bytes& picture = pictures[n % pictures.size()];
        Bytes framed(4 + picture.size());
        const std::uint32_t size = std::uint32_t(picture.size());
        std::memcpy(framed.data(), &size, 4);
        std::memcpy(framed.data() + 4, picture.data(), picture.size());
        if (::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) != ssize_t(framed.size())) break;
    }
    if (fd >= 0) ::close(fd);
    return readFigures(out, waitExit(player), "the minimal player");
}

void BM_SiteVideoToScreen(benchmark::State& state) {
    const Stream stream = Stream(state.range(0));
    const std::vector<Bytes> pictures = siteStream(stream);
    if (pictures.empty()) {
        state.SkipWithError("the site's coder made no stream");
        return;
    }
    std::vector<double> program, baseline, ratio, fps, decodedPerShown;
    bench::Load load(state.range(1) == 1);
    for (auto _ : state) {
        const Figures watched = watchSite(stream);
        const Figures minimal = watchMinimal(stream, pictures);
        for (const Figures* f : {&watched, &minimal}) {
            if (f->secondsPerShown < 0) {
                state.SkipWithError(f->failure.c_str());
                return;
            }
        }
        program.push_back(watched.secondsPerShown);
        baseline.push_back(minimal.secondsPerShown);
        ratio.push_back(watched.secondsPerShown / minimal.secondsPerShown);
        fps.push_back(watched.shownPerSecond);
        decodedPerShown.push_back(watched.decodedPerShown);
        state.SetIterationTime(watched.secondsPerShown);
    }
    state.counters["program_ms"] = 1e3 * bench::median(program);
    state.counters["baseline_ms"] = 1e3 * bench::median(baseline);
    state.counters["vs_baseline"] = bench::median(ratio);
    state.counters["shown_fps"] = bench::median(fps);
    state.counters["decoded_per_shown"] = bench::median(decodedPerShown);
}
BENCHMARK(BM_SiteVideoToScreen)
    ->ArgNames({"stream", "load"})
    ->ArgsProduct({{int(Stream::Qcif), int(Stream::Cif), int(Stream::Block)}, {0, 1}})
    // Each pair starts the site, the program and the player and watches two
    // 8 s windows (about 21 s in all): seven pairs a stream.
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
