// Live H.263 video from the stand-in site to the operator's screen, through
// the whole program: the stand-in site (velmoor-site) sends its camera at 30
// pictures a second, and the operator's program (velmoor_transfer_peer video)
// takes it through its link, the video pipeline, the H.263 decoder component
// and its video window, which paints each picture (off-screen). Measured: the
// operator's processor time (every thread of its process) over a window,
// per picture its video window painted in it.
//
// Baseline in the same run: libavcodec alone decoding the same stream (the
// site's coder on the same pattern at the same size) to 24-bit BGR into one
// reused buffer, on one thread, measured as that thread's processor time per
// picture.
//
// BM_SiteVideoToScreen/<size>/<load>: size 0 QCIF, 1 CIF; load 1 runs a
// spinning thread on every core during both measurements. Counters, medians
// of the iterations: program_ms and baseline_ms per picture, vs_baseline
// (their ratio), shown_fps (pictures painted a second) and decoded_per_shown.

#include "bench/bench_support.h"
#include "platform/com/com.h"
#include "platform/folders.h"
#include "tools/site/h263_coder.h"
#include "platform/test_pattern.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


namespace {

using Bytes = std::vector<BYTE>;

constexpr int kFrameRate = 30;
constexpr int kWindowMs = 4000;
constexpr int kBaselinePictures = 120;
constexpr int kBaselinePasses = 5;

bool waitExit(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A spinning thread on every core while it lives.
class Load {
public:
    explicit Load(bool on) {
        if (!on) return;
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
            m_threads.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!m_stop.load(std::memory_order_relaxed)) ++spin;
            });
        }
    }
    ~Load() {
        m_stop = true;
        for (auto& t : m_threads) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The site's stream at that size: its coder on its camera's pattern, the
// first picture an intra picture.
std::vector<Bytes> siteStream(int width, int height) {
    static const bool comReady = [] {
        bench::temporaryHome();
        CoInitialize(nullptr);
        platform::com::ensureServersRegistered();
        return true;
    }();
    (void)comReady;
    site::H263Coder coder;
    std::vector<Bytes> pictures;
    if (!coder.open(width, height, kFrameRate)) return pictures;
    coder.askKeyFrame();
    const std::time_t now = std::time(nullptr);
    for (unsigned n = 0; n < unsigned(kBaselinePictures); ++n) {
        Bytes coded = coder.code(platform::drawTestPattern(width, height, n, now));
        if (coded.empty()) return {};
        pictures.push_back(std::move(coded));
    }
    return pictures;
}

// libavcodec alone: the stream decoded on one thread into one reused 24-bit
// BGR buffer; the thread's processor seconds per picture.
double libavcodecSecondsPerPicture(const std::vector<Bytes>& stream, int width, int height) {
    Bytes bgr(std::size_t(width) * std::size_t(height) * 3);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    double seconds = 0;
    int pictures = 0;
    for (int pass = 0; pass < kBaselinePasses; ++pass) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->thread_count = 1;
        avcodec_open2(context, codec, nullptr);
        const double start = threadSeconds();
        for (const Bytes& picture : stream) {
            packet->data = const_cast<BYTE*>(picture.data());
            packet->size = int(picture.size());
            if (avcodec_send_packet(context, packet) < 0 || avcodec_receive_frame(context, frame) != 0) continue;
            scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format), width,
                                          height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
            std::uint8_t* rows[1] = {bgr.data()};
            const int strides[1] = {width * 3};
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, rows, strides);
            benchmark::DoNotOptimize(bgr.data());
            ++pictures;
        }
        seconds += threadSeconds() - start;
        avcodec_free_context(&context);
    }
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    return pictures > 0 ? seconds / pictures : -1;
}

struct ProgramFigures {
    double secondsPerShown = -1;
    double shownPerSecond = 0;
    double decodedPerShown = 0;
    std::string failure;
};

// The stand-in site and the operator's program for one window.
ProgramFigures watchSite(bool cif) {
    ProgramFigures figures;
    const std::string folder = bench::temporaryHome();
    static int run = 0;
    const std::string out = folder + "/video-" + std::to_string(++run);
    const pid_t site = bench::spawnLogged(
        "velmoor-site", {"--port", "0", "--stream", "h263", "--rate", std::to_string(kFrameRate)}, out + ".site.log");
    const unsigned short port = site > 0 ? bench::saidPort(out + ".site.log") : 0;
    if (port == 0) {
        if (site > 0) ::kill(site, SIGTERM);
        waitExit(site);
        figures.failure = "the stand-in site did not say its port";
        return figures;
    }
    const std::string sitePort = std::to_string(port);
    const pid_t program = bench::spawnLogged(
        "velmoor_transfer_peer", {"video", "*", sitePort, cif ? "cif" : "qcif", std::to_string(kWindowMs), out},
        out + ".log");
    const bool programOk = waitExit(program);
    if (site > 0) ::kill(site, SIGTERM);
    waitExit(site);
    std::ifstream in(out);
    std::string word;
    double seconds = 0;
    long shown = 0, decoded = 0;
    in >> word >> seconds >> shown >> decoded;
    if (!programOk || word != "video" || shown <= 0) {
        std::ifstream again(out);
        std::getline(again, figures.failure);
        figures.failure = "the operator's program: '" + figures.failure + "'";
        return figures;
    }
    figures.secondsPerShown = seconds / double(shown);
    figures.shownPerSecond = double(shown) / (kWindowMs / 1000.0);
    figures.decodedPerShown = double(decoded) / double(shown);
    return figures;
}

void BM_SiteVideoToScreen(benchmark::State& state) {
    const bool cif = state.range(0) == 1;
    const int width = cif ? 352 : 176;
    const int height = cif ? 288 : 144;
    const std::vector<Bytes> stream = siteStream(width, height);
    if (stream.empty()) {
        state.SkipWithError("the video encoder component is missing");
        return;
    }
    std::vector<double> program, baseline, ratio, fps, decodedPerShown;
    for (auto _ : state) {
        Load load(state.range(1) == 1);
        const ProgramFigures watched = watchSite(cif);
        if (watched.secondsPerShown < 0) {
            state.SkipWithError(watched.failure.c_str());
            return;
        }
        const double alone = libavcodecSecondsPerPicture(stream, width, height);
        if (alone <= 0) {
            state.SkipWithError("libavcodec decoded nothing");
            return;
        }
        program.push_back(watched.secondsPerShown);
        baseline.push_back(alone);
        ratio.push_back(watched.secondsPerShown / alone);
        fps.push_back(watched.shownPerSecond);
        decodedPerShown.push_back(watched.decodedPerShown);
        state.SetIterationTime(watched.secondsPerShown);
    }
    state.counters["program_ms"] = 1e3 * median(program);
    state.counters["baseline_ms"] = 1e3 * median(baseline);
    state.counters["vs_baseline"] = median(ratio);
    state.counters["shown_fps"] = median(fps);
    state.counters["decoded_per_shown"] = median(decodedPerShown);
}
BENCHMARK(BM_SiteVideoToScreen)
    ->ArgNames({"cif", "load"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    // Each iteration starts both programs and watches a 4 s window (about 6 s
    // in all): three a run keep the four cases, repeated five times, within
    // ten minutes.
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
