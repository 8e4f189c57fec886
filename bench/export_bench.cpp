// The AVI exporter's export of one event of 30 JPEG stills of 704 x 576 to a
// Motion JPEG AVI file: its engine opens the event through the frame engine,
// reads and decodes every picture and writes it through the AVI file library.
// The baseline in the same run: libavcodec's Motion JPEG encoder and
// libavformat's AVI muxer writing the same 30 pictures (already decoded) with
// the same settings, the way FFmpeg's own API offers: one conversion to the
// encoder's pixel format per picture, one packet per picture. Counters:
// "export_fps" and "ffmpeg_fps" (pictures a second), "export_vs_ffmpeg" their
// ratio (1.0 = as fast; the goal is at least 0.8).

#include "bench/bench_support.h"
#include "platform/com/com.h"
#include "qel/qel.h"
#include "reelmak/export_engine.h"
#include "tavicore/event_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kPictures = 30;
constexpr int kQuality = 75;
constexpr int kFramesPerSecond = 5;

using Clock = std::chrono::steady_clock;

// A 24-bit bottom-up record with texture and a square that moves with `n`.
std::vector<BYTE> picture(int n) {
    std::vector<BYTE> record(40 + std::size_t(kWidth) * kHeight * 3);
    *reinterpret_cast<BITMAPINFOHEADER*>(record.data()) =
        BITMAPINFOHEADER{40, kWidth, kHeight, 1, 24, 0, DWORD(kWidth * kHeight * 3), 0, 0, 0, 0};
    BYTE* p = record.data() + 40;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x, p += 3) {
            const bool square = x >= 20 * n && x < 20 * n + 64 && y >= 200 && y < 264;
            p[0] = square ? 240 : BYTE((x * 7 + y * 3 + n) & 0xFF);
            p[1] = square ? 30 : BYTE((x ^ y) & 0xFF);
            p[2] = square ? 30 : BYTE(y / 3);
        }
    }
    return record;
}

// The event of the pictures, stored as JPEG stills; its path.
std::string storeEvent(const std::vector<std::vector<BYTE>>& pictures) {
    tagEventHeader header{};
    header.dwType = EVENT_TYPE_AUTOMATIC;
    header.dwEventNumber = 1;
    CEventFile file(1, &header, static_cast<char*>(nullptr), "");
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        std::vector<BYTE> source = pictures[i];
        std::vector<BYTE> jpeg(source.size() + 40);
        char* text = nullptr;
        QEL_Compress(reinterpret_cast<BITMAPINFOHEADER*>(source.data()),
                     reinterpret_cast<BITMAPINFOHEADER*>(jpeg.data()), &text, kQuality);
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(jpeg.data());
        h->biCompression = 0x4745504A;  // "JPEG"
        tagEventSnapshot snap{};
        std::memcpy(snap.chMagic, "LUMA", 4);
        snap.ftTime.dwLowDateTime = DWORD(i * 10000000 / kFramesPerSecond);
        file.AddSnapShot(&snap, h, jpeg.data() + 40, 0);
    }
    char path[MAX_PATH] = {};
    file.evGetFileName(path, sizeof path);
    file.CloseEvent(1);
    return path;
}

// The exporter's engine, as the exporter runs it, without its windows.
bool exportEvent(const std::string& event, const std::string& avi) {
    CExportEngine engine;
    const auto motionJpeg = [](int, int, int) { return std::optional(platform::avi::Compressor::MotionJpeg); };
    if (engine.Open(event, avi, 0, 0, motionJpeg) != CExportEngine::OpenResult::Ready) return false;
    const bool done = engine.Run() == 0 && engine.Written() == kPictures;
    engine.Release();
    return done;
}

// The same pictures through FFmpeg's API: the encoder as the AVI file
// library sets it up, then the muxer.
bool ffmpegEncode(const std::vector<std::vector<BYTE>>& pictures, const std::string& avi) {
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "avi", avi.c_str()) < 0) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = kWidth;
    encoder->height = kHeight;
    encoder->time_base = AVRational{1, kFramesPerSecond};
    encoder->framerate = AVRational{kFramesPerSecond, 1};
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder->gop_size = 1;
    encoder->qmin = 2;
    encoder->qmax = 6;
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    bool ok = avcodec_open2(encoder, codec, nullptr) == 0;
    AVStream* stream = avformat_new_stream(format, nullptr);
    ok = ok && stream != nullptr && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
    if (ok) stream->time_base = encoder->time_base;
    ok = ok && avio_open(&format->pb, avi.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(format, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    frame->format = encoder->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    ok = ok && av_frame_get_buffer(frame, 0) >= 0;
    SwsContext* scale = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, encoder->pix_fmt,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVPacket* packet = av_packet_alloc();
    const int stride = kWidth * 3;
    for (int i = 0; ok && i < int(pictures.size()); ++i) {
        // Bottom-up rows, read from the last with a negative stride.
        const uint8_t* rows[1] = {pictures[std::size_t(i)].data() + 40 + std::size_t(kHeight - 1) * stride};
        const int strides[1] = {-stride};
        ok = av_frame_make_writable(frame) >= 0;
        sws_scale(scale, rows, strides, 0, kHeight, frame->data, frame->linesize);
        frame->pts = i;
        ok = ok && avcodec_send_frame(encoder, frame) >= 0;
        while (ok && avcodec_receive_packet(encoder, packet) == 0) {
            packet->stream_index = stream->index;
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->flags |= AV_PKT_FLAG_KEY;
            ok = av_write_frame(format, packet) >= 0;
            av_packet_unref(packet);
        }
    }
    ok = ok && av_write_trailer(format) >= 0;
    av_packet_free(&packet);
    sws_freeContext(scale);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    if (format->pb != nullptr) avio_closep(&format->pb);
    avformat_free_context(format);
    return ok;
}

void BM_ExportMotionJpeg704x576(benchmark::State& state) {
    const std::string& home = bench::temporaryHome();
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    const std::string storage = home + "/export-storage";
    std::filesystem::create_directories(storage);
    evSetEventsStorageRoot(storage.c_str());
    std::vector<std::vector<BYTE>> pictures;
    for (int i = 0; i < kPictures; ++i) pictures.push_back(picture(i));
    const std::string event = storeEvent(pictures);
    const std::string ours = home + "/export.avi";
    const std::string theirs = home + "/ffmpeg.avi";
    double exportSeconds = 0;
    double ffmpegSeconds = 0;
    for (auto _ : state) {
        const auto a = Clock::now();
        if (!exportEvent(event, ours)) {
            state.SkipWithError("the exporter did not export the event");
            break;
        }
        const auto b = Clock::now();
        if (!ffmpegEncode(pictures, theirs)) {
            state.SkipWithError("FFmpeg did not encode the pictures");
            break;
        }
        const auto c = Clock::now();
        exportSeconds += std::chrono::duration<double>(b - a).count();
        ffmpegSeconds += std::chrono::duration<double>(c - b).count();
    }
    const double frames = double(kPictures) * double(state.iterations());
    state.counters["export_fps"] = exportSeconds > 0 ? frames / exportSeconds : 0;
    state.counters["ffmpeg_fps"] = ffmpegSeconds > 0 ? frames / ffmpegSeconds : 0;
    state.counters["export_vs_ffmpeg"] = exportSeconds > 0 ? ffmpegSeconds / exportSeconds : 0;
    evSetEventsStorageRoot(nullptr);
    CoUninitialize();
}
BENCHMARK(BM_ExportMotionJpeg704x576)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
