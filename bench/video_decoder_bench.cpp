// The block-transform decoder against libavcodec on the same H.263 streams
// (24 pictures, a key frame every 12), whole stream per iteration, timed in
// the thread's processor time, both to
// the same output: 24-bit BGR rows, bottom-up, as the video window paints
// them (libavcodec's planes converted by libswscale, the way the H.263
// decoder library does). Counters: "fps" of this decoder, "libavcodec_fps",
// "speed_vs_libavcodec" (this decoder's frame rate / libavcodec's; 1.0 = as
// fast), and "decode_only_vs_libavcodec" (the same against libavcodec
// stopping at its planes).

#include "bench/bench_support.h"
#include "kcexpand/kcexpand.h"
#include "kcexpand/testing/ffmpeg_streams.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>

namespace {

using namespace kcexpand::testing;
// The benchmark thread's processor time: the figures hold on a busy machine.
struct Clock {
    using time_point = std::chrono::duration<double>;
    static time_point now() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return time_point(double(t.tv_sec) + double(t.tv_nsec) / 1e9);
    }
};

const std::vector<Bytes>& pictures(const std::string& size) {
    static std::map<std::string, std::vector<Bytes>> cache;
    auto it = cache.find(size);
    if (it == cache.end()) {
        static const std::string folder = bench::temporaryFolder("video-bench");
        it = cache.emplace(size, splitPictures(encodeStream(folder, "h263", size, 4, 24), false)).first;
    }
    return it->second;
}

void decodeH263(benchmark::State& state, const std::string& size, int width, int height) {
    const std::vector<Bytes>& stream = pictures(size);
    if (stream.empty()) {
        state.SkipWithError("the ffmpeg program did not encode the stream");
        return;
    }
    KcExpandContext* ctx = KcExpandOpen();
    BITMAPINFOHEADER format{40, width, height, 1, 24, 0, 0, 0, 0, 0, 0};
    const MetaItem items[] = {{KCATTR_FORMAT, 40, reinterpret_cast<std::uintptr_t>(&format)},
                              {KCATTR_OUTPUT_MODE, 2, KCMODE_BGR24}};
    KcExpandSetAttributes(ctx, items, 2);
    Bytes image(std::size_t(width) * std::size_t(height) * 3);
    Bytes theirImage(image.size());
    SwsContext* scaler = nullptr;
    double ours = 0, theirs = 0, theirDecoding = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        AvDecoder reference(false), decodeOnly(false);
        const auto a = Clock::now();
        for (const Bytes& p : stream) {
            benchmark::DoNotOptimize(KcExpandBuffer(ctx, p.data(), std::uint32_t(p.size()), image.data()));
        }
        const auto b = Clock::now();
        for (const Bytes& p : stream) {
            const AVFrame* frame = reference.decode(p);
            if (frame == nullptr) continue;
            scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format), width,
                                          height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
            // Bottom-up rows, as the window's picture has them.
            std::uint8_t* rows[1] = {theirImage.data() + std::ptrdiff_t(width) * 3 * (height - 1)};
            const int strides[1] = {-width * 3};
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, rows, strides);
        }
        const auto c = Clock::now();
        for (const Bytes& p : stream) {
            benchmark::DoNotOptimize(decodeOnly.decode(p));
        }
        const auto d = Clock::now();
        ours += (b - a).count();
        theirs += (c - b).count();
        theirDecoding += (d - c).count();
        frames += stream.size();
    }
    sws_freeContext(scaler);
    KcExpandClose(ctx);
    state.counters["fps"] = ours > 0 ? double(frames) / ours : 0;
    state.counters["libavcodec_fps"] = theirs > 0 ? double(frames) / theirs : 0;
    state.counters["speed_vs_libavcodec"] = ours > 0 ? theirs / ours : 0;
    state.counters["decode_only_vs_libavcodec"] = ours > 0 ? theirDecoding / ours : 0;
}

void BM_VideoDecodeH263Cif(benchmark::State& state) { decodeH263(state, "cif", 352, 288); }
void BM_VideoDecodeH263Qcif(benchmark::State& state) { decodeH263(state, "qcif", 176, 144); }
BENCHMARK(BM_VideoDecodeH263Cif)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoDecodeH263Qcif)->Unit(benchmark::kMillisecond);

}  // namespace
