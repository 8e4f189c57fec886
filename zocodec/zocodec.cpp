// zocodec over libavcodec's H.263 decoder: each call decodes one whole
// picture and converts it to 24-bit BGR of the configured size, bottom-up;
// or decodes it and keeps it, to be converted later straight into the
// caller's picture.

#include "zocodec/zocodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <new>

namespace {

class ZoCodec final : public IZoCodecApi {
public:
    ZoCodec() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
        m_context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        if (m_context != nullptr) {
            m_context->thread_count = 1;
            if (avcodec_open2(m_context, codec, nullptr) < 0) {
                avcodec_free_context(&m_context);
            }
        }
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        m_kept = av_frame_alloc();
    }
    ~ZoCodec() {
        sws_freeContext(m_scaler32);
        sws_freeContext(m_scaler);
        av_frame_free(&m_kept);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }

    DWORD Version() override { return kZoCodecApiVersion; }
    void Release() override;

    SHORT Decode(const BYTE* picture, LONG length, BYTE* pixels) override {
        if (pixels == nullptr) return 0;
        return DecodeAndKeep(picture, length) != 0 ? ConvertKept(pixels) : SHORT(0);
    }

    SHORT DecodeAndKeep(const BYTE* picture, LONG length) override {
        if (m_context == nullptr || m_packet == nullptr || m_kept == nullptr || picture == nullptr || length <= 0) {
            return 0;
        }
        if (!fillPacket(picture, length)) return 0;
        if (avcodec_send_packet(m_context, m_packet) < 0) {
            return 0;
        }
        av_frame_unref(m_frame);
        if (avcodec_receive_frame(m_context, m_frame) != 0) {
            return 0;
        }
        av_frame_unref(m_kept);
        av_frame_move_ref(m_kept, m_frame);
        return 1;
    }

    SHORT ConvertKept(BYTE* pixels) override {
        if (pixels == nullptr || m_kept == nullptr || m_kept->data[0] == nullptr) {
            return 0;
        }
        m_scaler = sws_getCachedContext(m_scaler, m_kept->width, m_kept->height, AVPixelFormat(m_kept->format),
                                        m_width, m_height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (m_scaler == nullptr) {
            return 0;
        }
        // Bottom-up rows: start at the last row and step backwards.
        const int stride = ((m_width * 3) + 3) & ~3;
        std::uint8_t* rows[4] = {pixels + std::ptrdiff_t(stride) * (m_height - 1), nullptr, nullptr, nullptr};
        const int strides[4] = {-stride, 0, 0, 0};
        sws_scale(m_scaler, m_kept->data, m_kept->linesize, 0, m_kept->height, rows, strides);
        return 1;
    }

    SHORT ConvertKept32(BYTE* pixels, LONG stride) override {
        if (pixels == nullptr || stride < m_width * 4 || m_kept == nullptr || m_kept->data[0] == nullptr) {
            return 0;
        }
        m_scaler32 = sws_getCachedContext(m_scaler32, m_kept->width, m_kept->height, AVPixelFormat(m_kept->format),
                                          m_width, m_height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (m_scaler32 == nullptr) {
            return 0;
        }
        std::uint8_t* rows[4] = {pixels, nullptr, nullptr, nullptr};
        const int strides[4] = {int(stride), 0, 0, 0};
        sws_scale(m_scaler32, m_kept->data, m_kept->linesize, 0, m_kept->height, rows, strides);
        return 1;
    }

    LONG SetFormat(LONG code) override {
        m_width = code == kZoCodecCif ? 352 : 176;
        m_height = code == kZoCodecCif ? 288 : 144;
        return 1;
    }

private:
    // The picture goes to the decoder in the packet's own counted buffer,
    // reused from picture to picture while the decoder holds no reference to
    // it: the decoder then takes a reference instead of copying the bytes into
    // a buffer it allocates and frees at every picture.
    bool fillPacket(const BYTE* picture, LONG length) {
        const std::size_t needed = std::size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE;
        AVBufferRef*& bytes = m_packet->buf;
        if (bytes == nullptr || !av_buffer_is_writable(bytes) || bytes->size < needed) {
            av_buffer_unref(&bytes);
            bytes = av_buffer_alloc(needed);
            if (bytes == nullptr) return false;
        }
        std::memcpy(bytes->data, picture, std::size_t(length));
        std::memset(bytes->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        m_packet->data = bytes->data;
        m_packet->size = int(length);
        return true;
    }

    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;  // what the decoder gives
    AVFrame* m_kept = nullptr;   // the last picture decoded, until it is converted or replaced
    SwsContext* m_scaler = nullptr;
    SwsContext* m_scaler32 = nullptr;
    int m_width = 176;
    int m_height = 144;
};

void ZoCodec::Release() { delete this; }

}  // namespace

ZOCODEC_EXPORT DWORD DLLGetApiVer() { return kZoCodecApiVersion; }

// Each call gives a decoder of its own: every server object binds its own.
ZOCODEC_EXPORT IZoCodecApi* DLLGetApi() { return new (std::nothrow) ZoCodec; }
