// The AVI exporter's export of one event of 30 JPEG stills of 704 x 576 to a
// Motion JPEG AVI file: its engine opens the event through the frame engine,
// reads and decodes every picture and writes it through the AVI file library.
// Two baselines in the same run, each libavcodec's Motion JPEG encoder and
// libavformat's AVI muxer with the same settings, used through FFmpeg's own
// API: "encode" writes the same 30 pictures already decoded (one conversion
// to the encoder's pixel format each, libswscale's fastest); "transcode" does
// the exporter's whole work from the same stored JPEG pictures (libavcodec
// decodes them to the encoder's pixel format, so no conversion and no RGB
// picture, which the frame engine must make to show each still). The three
// run in turn in each iteration, timed in the process's processor time.
// Counters, medians of the iterations: "export_fps", "ffmpeg_encode_fps" and
// "ffmpeg_transcode_fps" (pictures per processor second), and
// "export_vs_encode" and "export_vs_transcode", the exporter's speed as a
// share of each, iteration by iteration (1.0 = as fast; the goal is at least
// 0.8 of "encode"; "transcode" has none).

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

// The event of the pictures, stored as JPEG stills; its path. `jpegs` gets
// the JPEG pictures as stored.
std::string storeEvent(const std::vector<std::vector<BYTE>>& pictures, std::vector<std::vector<BYTE>>& jpegs) {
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
        jpegs.emplace_back(jpeg.begin() + 40, jpeg.begin() + 40 + std::ptrdiff_t(h->biSizeImage));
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

// An AVI file of Motion JPEG pictures through FFmpeg's API: the encoder set
// up as the AVI file library sets it up, then the muxer.
class FfmpegAvi {
public:
    explicit FfmpegAvi(const std::string& avi) {
        if (avformat_alloc_output_context2(&m_format, nullptr, "avi", avi.c_str()) < 0) return;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
        m_encoder = avcodec_alloc_context3(codec);
        m_encoder->width = kWidth;
        m_encoder->height = kHeight;
        m_encoder->time_base = AVRational{1, kFramesPerSecond};
        m_encoder->framerate = AVRational{kFramesPerSecond, 1};
        m_encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
        m_encoder->gop_size = 1;
        m_encoder->qmin = 2;
        m_encoder->qmax = 6;
        m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        m_ok = avcodec_open2(m_encoder, codec, nullptr) == 0;
        m_stream = m_ok ? avformat_new_stream(m_format, nullptr) : nullptr;
        m_ok = m_stream != nullptr && avcodec_parameters_from_context(m_stream->codecpar, m_encoder) >= 0;
        if (m_ok) m_stream->time_base = m_encoder->time_base;
        m_ok = m_ok && avio_open(&m_format->pb, avi.c_str(), AVIO_FLAG_WRITE) >= 0 &&
               avformat_write_header(m_format, nullptr) >= 0;
        m_packet = av_packet_alloc();
    }
    ~FfmpegAvi() {
        av_packet_free(&m_packet);
        avcodec_free_context(&m_encoder);
        if (m_format != nullptr && m_format->pb != nullptr) avio_closep(&m_format->pb);
        avformat_free_context(m_format);
    }
    AVPixelFormat pixelFormat() const { return m_encoder->pix_fmt; }
    bool write(AVFrame* frame) {
        frame->pts = m_frames++;
        m_ok = m_ok && avcodec_send_frame(m_encoder, frame) >= 0;
        while (m_ok && avcodec_receive_packet(m_encoder, m_packet) == 0) {
            m_packet->stream_index = m_stream->index;
            av_packet_rescale_ts(m_packet, m_encoder->time_base, m_stream->time_base);
            m_packet->flags |= AV_PKT_FLAG_KEY;
            m_ok = av_write_frame(m_format, m_packet) >= 0;
            av_packet_unref(m_packet);
        }
        return m_ok;
    }
    bool finish() { return m_ok && av_write_trailer(m_format) >= 0; }

private:
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_encoder = nullptr;
    AVStream* m_stream = nullptr;
    AVPacket* m_packet = nullptr;
    int m_frames = 0;
    bool m_ok = false;
};

// The same pictures the exporter writes, already decoded (bottom-up BGR
// rows): one conversion to the encoder's pixel format each, then encoded.
bool ffmpegEncode(const std::vector<std::vector<BYTE>>& pictures, const std::string& avi) {
    FfmpegAvi file(avi);
    AVFrame* frame = av_frame_alloc();
    frame->format = file.pixelFormat();
    frame->width = kWidth;
    frame->height = kHeight;
    bool ok = av_frame_get_buffer(frame, 0) >= 0;
    // Point sampling: libswscale's fastest conversion between these formats.
    SwsContext* scale = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, file.pixelFormat(),
                                       SWS_POINT, nullptr, nullptr, nullptr);
    const int stride = kWidth * 3;
    for (std::size_t i = 0; ok && i < pictures.size(); ++i) {
        // Bottom-up rows, read from the last with a negative stride.
        const uint8_t* rows[1] = {pictures[i].data() + 40 + std::size_t(kHeight - 1) * stride};
        const int strides[1] = {-stride};
        ok = av_frame_make_writable(frame) >= 0;
        sws_scale(scale, rows, strides, 0, kHeight, frame->data, frame->linesize);
        ok = ok && file.write(frame);
    }
    sws_freeContext(scale);
    av_frame_free(&frame);
    return file.finish() && ok;
}

// The same work from the same stored pictures: the event's JPEG pictures
// decoded by libavcodec (to the encoder's own pixel format, no conversion)
// and encoded again.
bool ffmpegTranscode(const std::vector<std::vector<BYTE>>& jpegs, const std::string& avi) {
    FfmpegAvi file(avi);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    bool ok = avcodec_open2(decoder, codec, nullptr) == 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (std::size_t i = 0; ok && i < jpegs.size(); ++i) {
        ok = av_new_packet(packet, int(jpegs[i].size())) == 0;
        if (!ok) break;
        std::memcpy(packet->data, jpegs[i].data(), jpegs[i].size());
        ok = avcodec_send_packet(decoder, packet) >= 0 && avcodec_receive_frame(decoder, frame) >= 0 &&
             frame->format == file.pixelFormat() && file.write(frame);
        av_packet_unref(packet);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return file.finish() && ok;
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
    std::vector<std::vector<BYTE>> jpegs;
    const std::string event = storeEvent(pictures, jpegs);
    const std::string ours = home + "/export.avi";
    const std::string encoded = home + "/ffmpeg-encoded.avi";
    const std::string transcoded = home + "/ffmpeg-transcoded.avi";
    // Each iteration runs the three in turn: a pair of ratios, measured in the
    // processor time of the whole process (the exporter's own threads too).
    std::vector<double> exportSeconds, encodeSeconds, transcodeSeconds, vsEncode, vsTranscode;
    for (auto _ : state) {
        const double a = bench::processSeconds();
        if (!exportEvent(event, ours)) {
            state.SkipWithError("the exporter did not export the event");
            break;
        }
        const double b = bench::processSeconds();
        if (!ffmpegEncode(pictures, encoded)) {
            state.SkipWithError("FFmpeg did not encode the pictures");
            break;
        }
        const double c = bench::processSeconds();
        if (!ffmpegTranscode(jpegs, transcoded)) {
            state.SkipWithError("FFmpeg did not transcode the pictures");
            break;
        }
        const double d = bench::processSeconds();
        exportSeconds.push_back(b - a);
        encodeSeconds.push_back(c - b);
        transcodeSeconds.push_back(d - c);
        vsEncode.push_back((c - b) / (b - a));
        vsTranscode.push_back((d - c) / (b - a));
    }
    const auto perSecond = [](const std::vector<double>& seconds) {
        const double m = bench::median(seconds);
        return m > 0 ? kPictures / m : 0;
    };
    state.counters["export_fps"] = perSecond(exportSeconds);
    state.counters["ffmpeg_encode_fps"] = perSecond(encodeSeconds);
    state.counters["ffmpeg_transcode_fps"] = perSecond(transcodeSeconds);
    state.counters["export_vs_encode"] = bench::median(vsEncode);
    state.counters["export_vs_transcode"] = bench::median(vsTranscode);
    evSetEventsStorageRoot(nullptr);
    CoUninitialize();
}
BENCHMARK(BM_ExportMotionJpeg704x576)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
