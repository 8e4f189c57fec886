// The live-video benchmark's baseline: the least a Qt Widgets program does to
// show a stream of coded pictures read from a TCP socket. It reads pictures
// framed as <32-bit little-endian length><coded picture>, decodes each one
// (H.263 with libavcodec; the block stream with the block-transform decoder,
// the only one that reads it), converts it with libswscale into one image and
// paints that image once per picture in a window. Once `settle` pictures are
// decoded it measures its own processor time (every thread) over the window
// and writes "video <processor seconds> <pictures painted> <pictures decoded>"
// to the result file, then ends; "failed <why>" otherwise.
//
//   velmoor_minimal_video <port> h263|block <width> <height> <window ms> <result file>

#include "bench/bench_support.h"
#include "trennick/video/pipeline/block_stream_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr long kSettlePictures = 30;

// One picture decoded into `image`; false when it showed nothing.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual bool decode(const std::uint8_t* data, std::size_t length, QImage& image) = 0;
};

class H263Decoder : public Decoder {
public:
    H263Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
        m_context = avcodec_alloc_context3(codec);
        m_context->thread_count = 1;
        avcodec_open2(m_context, codec, nullptr);
    }
    ~H263Decoder() override {
        sws_freeContext(m_scaler);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }
    bool decode(const std::uint8_t* data, std::size_t length, QImage& image) override {
        // libavcodec reads up to its padding past the end of a packet.
        m_padded.assign(data, data + length);
        m_padded.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        m_packet->data = m_padded.data();
        m_packet->size = int(length);
        if (avcodec_send_packet(m_context, m_packet) < 0 || avcodec_receive_frame(m_context, m_frame) != 0) {
            return false;
        }
        m_scaler = sws_getCachedContext(m_scaler, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format),
                                        image.width(), image.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr);
        std::uint8_t* rows[1] = {image.bits()};
        const int strides[1] = {int(image.bytesPerLine())};
        sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, rows, strides);
        return true;
    }

private:
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = av_packet_alloc();
    AVFrame* m_frame = av_frame_alloc();
    SwsContext* m_scaler = nullptr;
    std::vector<std::uint8_t> m_padded;
};

// The block stream is painted by its decoder into 24-bit bottom-up rows, then
// converted into the image.
class BlockDecoder : public Decoder {
public:
    BlockDecoder(int width, int height) : m_width(width), m_height(height) {
        m_bgr.resize(std::size_t(width) * std::size_t(height) * 3);
        BITMAPINFOHEADER header{40, width, height, 1, 24, 0, 0, 0, 0, 0, 0};
        std::memcpy(m_format, &header, sizeof header);
        m_decoder.open();
        m_decoder.describeOutput(m_format, false);
        m_scaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                  nullptr, nullptr, nullptr);
    }
    ~BlockDecoder() override { sws_freeContext(m_scaler); }
    bool decode(const std::uint8_t* data, std::size_t length, QImage& image) override {
        if (!m_decoder.decodeFrame(data, DWORD(length), m_bgr.data(), {})) return false;
        const int stride = m_width * 3;
        const std::uint8_t* rows[1] = {m_bgr.data() + std::size_t(m_height - 1) * std::size_t(stride)};
        const int strides[1] = {-stride};
        std::uint8_t* out[1] = {image.bits()};
        const int outStrides[1] = {int(image.bytesPerLine())};
        sws_scale(m_scaler, rows, strides, 0, m_height, out, outStrides);
        return true;
    }

private:
    int m_width;
    int m_height;
    BYTE m_format[sizeof(BITMAPINFOHEADER)]{};
    std::vector<std::uint8_t> m_bgr;
    trennick::BlockStreamDecoder m_decoder;
    SwsContext* m_scaler = nullptr;
};

// Paints its image once per update.
class PictureWidget : public QWidget {
public:
    PictureWidget(int width, int height) : image(width, height, QImage::Format_RGB32) {
        image.fill(Qt::black);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(width, height);
    }
    QImage image;
    long paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(0, 0, image);
        ++paints;
    }
};

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc != 7) return 2;
    QApplication application(argc, argv);
    const std::string kind = argv[2];
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const int windowMs = std::atoi(argv[5]);
    const std::string resultPath = argv[6];
    std::string result = "failed no pictures";
    const int fd = connectTo(std::atoi(argv[1]));
    if (fd < 0 || width <= 0 || height <= 0) {
        std::ofstream(resultPath) << "failed no connection\n";
        return 1;
    }
    std::unique_ptr<Decoder> decoder;
    if (kind == "block") {
        decoder = std::make_unique<BlockDecoder>(width, height);
    } else {
        decoder = std::make_unique<H263Decoder>();
    }
    PictureWidget widget(width, height);
    widget.show();

    std::vector<std::uint8_t> received;
    long decoded = 0;
    long decodedAtStart = 0;
    long paintsAtStart = 0;
    double cpuAtStart = 0;
    bool measuring = false;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        std::uint8_t chunk[65536];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got <= 0) {
            notifier.setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        received.insert(received.end(), chunk, chunk + got);
        std::size_t at = 0;
        bool shown = false;
        for (;;) {
            std::uint32_t length = 0;
            if (received.size() - at < sizeof length) break;
            std::memcpy(&length, received.data() + at, sizeof length);
            if (received.size() - at - sizeof length < length) break;
            shown |= decoder->decode(received.data() + at + sizeof length, length, widget.image);
            ++decoded;
            at += sizeof length + length;
        }
        received.erase(received.begin(), received.begin() + long(at));
        if (shown) widget.update();
        if (!measuring && decoded >= kSettlePictures) {
            measuring = true;
            decodedAtStart = decoded;
            paintsAtStart = widget.paints;
            cpuAtStart = bench::processSeconds();
            QTimer::singleShot(windowMs, [&] {
                result = "video " + std::to_string(bench::processSeconds() - cpuAtStart) + " " +
                         std::to_string(widget.paints - paintsAtStart) + " " + std::to_string(decoded - decodedAtStart);
                QCoreApplication::exit(0);
            });
        }
    });
    QApplication::exec();
    ::close(fd);
    std::ofstream(resultPath) << result << "\n";
    return result.rfind("video", 0) == 0 ? 0 : 1;
}
