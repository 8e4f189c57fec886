/*
 * Writes one video stream into an AVI file through libavformat's muxer. Open checks the size and
 * rate, creates the hidden part file, and sets up the muxer and stream; for compressed output it
 * also sets up a libavcodec encoder and a reusable frame, then writes the header. WriteImage
 * checks a DIB and either sends its rows as one raw sample (flipping a top-down picture) or
 * converts it to YUV 4:2:0 and drains the encoder; WriteJpeg sends a JPEG as it is. Every sample
 * passes through writeSample, which stamps it with m_frames. Close writes the trailer, closes the
 * file and gives it its name; any failure goes through fail, which abandons everything via Abort.
 */
#include "platform/avi/avi_file.h"

#include "platform/avi/yuv_convert.h"
#include "platform/unfinished_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace platform::avi {

namespace {

// Compressors() returns these entries in this order, and the user sees them in it.
constexpr CompressorInfo kCompressors[] = {
    {Compressor::Uncompressed, "Full frames (uncompressed)", "DIB "},
    {Compressor::MotionJpeg, "Motion JPEG", "MJPG"},
    {Compressor::Mpeg4, "MPEG-4 Visual", "FMP4"},
};

// The buffer starts zeroed, so the returned text is terminated whatever av_strerror writes.
std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Bytes per row of a 24-bit DIB, padded to a multiple of 4: a width of 5 gives 120 bits, (120 +
// 31) / 32 = 4 words, so 16 bytes.
std::size_t dibStride(int width) { return ((std::size_t(width) * 24 + 31) / 32) * 4; }

// Deleters for State's pointers. FormatFree closes the output file itself when avio_open opened
// it, because avformat_free_context leaves pb open.
struct FormatFree {
    void operator()(AVFormatContext* c) const {
        if (c->pb != nullptr) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

std::span<const CompressorInfo> Compressors() { return kCompressors; }

// Everything an open file needs. Its lifetime is the file's, so resetting m_state abandons the
// file; members are destroyed in reverse order.
struct AviWriter::State {
    UnfinishedFile part;  // first, so the file is closed before it goes
    std::unique_ptr<AVFormatContext, FormatFree> format;
    std::unique_ptr<AVCodecContext, CodecFree> encoder;  // null: samples go as they come
    std::unique_ptr<AVFrame, FrameFree> frame;
    std::unique_ptr<AVPacket, PacketFree> packet;   // a sample as it comes
    std::unique_ptr<AVPacket, PacketFree> encoded;  // the encoder's sample
    YuvRange range = YuvRange::Full;                // of the encoder's pictures
    AVStream* stream = nullptr;
    Compressor compressor = Compressor::Uncompressed;
    int width = 0;
    int height = 0;
    // The denominator of the time base every timestamp is stated in before writeSample rescales
    // it.
    int framesPerSecond = 1;
    std::string path;
};

AviWriter::AviWriter() = default;

// A writer dropped without Close leaves nothing under the asked-for path.
AviWriter::~AviWriter() { Abort(); }

bool AviWriter::IsOpen() const { return m_state != nullptr; }

// Every failure after Open has begun ends here: the reason is stored if asked for and the file is
// abandoned, so IsOpen is false afterwards.
bool AviWriter::fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    Abort();
    return false;
}

void AviWriter::Abort() {
    if (m_state == nullptr) return;
    m_state.reset();  // closes the file and removes it
    // FramesWritten reports zero for an abandoned file.
    m_frames = 0;
}

// A new file of its own beside the film, under a hidden name that no user's
// file holds (a user's own "<film>.part" is never written over), and short
// enough to fit beside a film whose name is as long as a name may be.
bool AviWriter::partName(State& s, std::string* error) {
    // Only the last component is checked against NAME_MAX; create is left to reject the rest of
    // the path.
    const std::filesystem::path path(s.path);
    if (path.filename().native().size() > NAME_MAX) {
        return fail(error, s.path + " cannot be written: " + std::strerror(ENAMETOOLONG));
    }
    // create gives an errno value, 0 when the hidden file has been made in the film's own folder.
    if (const int made = s.part.create(path.parent_path(), ".part."); made != 0) {
        return fail(error, s.path + " cannot be written: " + std::strerror(made));
    }
    return true;
}

bool AviWriter::Open(const std::string& path, Compressor compressor, int width, int height, int framesPerSecond,
                     std::string* error) {
    // A file already open is abandoned, never finished, when Open is called again.
    Abort();
    // Bounds are checked before anything is allocated or created, so a rejected call leaves the
    // disk untouched.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || framesPerSecond < 1 ||
        framesPerSecond > 1000) {
        if (error != nullptr) *error = "the picture size or the frame rate is out of range";
        return false;
    }
    auto state = std::make_unique<State>();
    state->compressor = compressor;
    state->width = width;
    state->height = height;
    state->framesPerSecond = framesPerSecond;
    state->path = path;
    // State is installed before the first step that can fail, so fail and Abort release whatever
    // has been made so far.
    m_state = std::move(state);
    State& s = *m_state;
    if (!partName(s, error)) return false;
    AVFormatContext* raw = nullptr;
    // The muxer is named rather than guessed from the file name, because that name is the hidden
    // part name.
    int result = avformat_alloc_output_context2(&raw, av_guess_format("avi", nullptr, nullptr), nullptr,
                                                s.part.name().c_str());
    if (result < 0 || raw == nullptr) return fail(error, "the AVI muxer cannot be had: " + avError(result));
    s.format.reset(raw);
    s.stream = avformat_new_stream(raw, nullptr);
    s.packet.reset(av_packet_alloc());
    s.encoded.reset(av_packet_alloc());
    if (s.stream == nullptr || s.packet == nullptr || s.encoded == nullptr) return fail(error, "out of memory");
    // One tick per frame. The muxer may replace this when it writes the header, which is why
    // writeSample rescales.
    s.stream->time_base = AVRational{1, framesPerSecond};
    AVCodecParameters* par = s.stream->codecpar;
    // With no encoder, the stream is described directly as raw BGR24, matching the DIB's blue,
    // green, red byte order.
    if (compressor == Compressor::Uncompressed) {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->codec_tag = 0;
        par->format = AV_PIX_FMT_BGR24;
        par->bits_per_coded_sample = 24;
        par->width = width;
        par->height = height;
    } else {
        const AVCodec* codec = avcodec_find_encoder(compressor == Compressor::MotionJpeg ? AV_CODEC_ID_MJPEG
                                                                                         : AV_CODEC_ID_MPEG4);
        if (codec == nullptr) return fail(error, "no encoder for this compressor");
        s.encoder.reset(avcodec_alloc_context3(codec));
        AVCodecContext& c = *s.encoder;
        c.width = width;
        c.height = height;
        c.time_base = AVRational{1, framesPerSecond};
        c.framerate = AVRational{framesPerSecond, 1};
        c.pix_fmt = compressor == Compressor::MotionJpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
        c.gop_size = 1;  // every picture a key frame
        c.qmin = 2;
        // The quantiser bounds cap how coarse a picture may get; MPEG-4 is allowed a coarser limit
        // than Motion JPEG.
        c.qmax = compressor == Compressor::MotionJpeg ? 6 : 10;
        // The encoder puts its header data in extradata, which avcodec_parameters_from_context
        // below copies into the stream's parameters.
        c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (compressor == Compressor::Mpeg4) c.codec_tag = MKTAG('F', 'M', 'P', '4');
        if ((result = avcodec_open2(&c, codec, nullptr)) < 0) {
            return fail(error, "the encoder cannot be opened: " + avError(result));
        }
        // This must follow avcodec_open2, since the encoder fills its extradata only when opened.
        avcodec_parameters_from_context(par, &c);
        s.frame.reset(av_frame_alloc());
        if (s.frame == nullptr) return fail(error, "out of memory");
        // One frame is reused for every picture. av_frame_get_buffer picks the line sizes, which
        // may exceed the width, so BgrToYuv420 is given them.
        s.frame->format = c.pix_fmt;
        s.frame->width = width;
        s.frame->height = height;
        if (av_frame_get_buffer(s.frame.get(), 0) < 0) return fail(error, "out of memory");
        // Motion JPEG takes JPEG's full-range pictures, MPEG-4 studio range.
        s.range = compressor == Compressor::MotionJpeg ? YuvRange::Full : YuvRange::Studio;
    }
    // The part file is opened for writing only once the muxer and any encoder are ready.
    if ((result = avio_open(&raw->pb, s.part.name().c_str(), AVIO_FLAG_WRITE)) < 0) {
        return fail(error, s.part.name() + " cannot be written: " + avError(result));
    }
    // Uncompressed rows go in as they come, bottom-up, and the stream's
    // format says so (a positive height); the muxer would otherwise declare
    // them top-down and every reader would show the picture upside down.
    AVDictionary* options = nullptr;
    if (compressor == Compressor::Uncompressed) av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    result = avformat_write_header(raw, &options);
    // avformat_write_header removes the options it used from the dictionary. An option left over
    // means flipped_raw_rgb was not understood, so the file is refused.
    const bool unknownOption = av_dict_count(options) > 0;
    av_dict_free(&options);
    if (result < 0) return fail(error, "the AVI header cannot be written: " + avError(result));
    if (unknownOption) return fail(error, "the AVI muxer cannot store bottom-up rows");
    m_frames = 0;
    return true;
}

// Copies the caller's bytes into the reusable packet. The size is capped so that it plus the
// padding libav adds still fits in an int.
bool AviWriter::writePacket(const BYTE* data, std::size_t size, std::string* error) {
    AVPacket& p = *m_state->packet;
    av_packet_unref(&p);
    if (size > std::size_t(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) || av_new_packet(&p, int(size)) < 0) {
        return fail(error, "out of memory");
    }
    std::memcpy(p.data, data, size);
    return writeSample(p, error);
}

// Each sample is one frame: pts and dts are the count written so far, the duration is one tick,
// and each sample is marked key because every picture stands alone.
bool AviWriter::writeSample(AVPacket& p, std::string* error) {
    State& s = *m_state;
    p.stream_index = s.stream->index;
    p.pts = p.dts = m_frames;
    p.duration = 1;
    p.flags |= AV_PKT_FLAG_KEY;
    // The muxer may have chosen the stream's time base when it wrote the header.
    av_packet_rescale_ts(&p, AVRational{1, s.framesPerSecond}, s.stream->time_base);
    const int result = av_write_frame(s.format.get(), &p);
    // The packet is emptied whether or not the write worked, so it can be reused by the next
    // picture.
    av_packet_unref(&p);
    // A failed write to the file is recorded in pb->error, and it may not show in av_write_frame's
    // result.
    if (result < 0 || (s.format->pb != nullptr && s.format->pb->error < 0)) {
        return fail(error, "a frame cannot be written: " +
                               avError(result < 0 ? result : s.format->pb->error));
    }
    // m_frames counts only samples written, and it is the next sample's timestamp.
    ++m_frames;
    return true;
}

bool AviWriter::WriteImage(const BITMAPINFOHEADER* image, std::size_t bytes, std::string* error) {
    if (m_state == nullptr) {
        if (error != nullptr) *error = "no file is open";
        return false;
    }
    State& s = *m_state;
    const std::size_t stride = dibStride(s.width);
    // The header must lie within `bytes`, the width must match, and the height must match in
    // either sign (positive bottom-up, negative top-down). There must be 24 bits and room for
    // height padded rows after the header: a 5 x 3 picture needs biSize + 48. Dividing rather than
    // multiplying keeps that test from overflowing.
    if (image == nullptr || bytes < sizeof *image || image->biWidth != s.width ||
        (image->biHeight != s.height && image->biHeight != -s.height) || image->biBitCount != 24 ||
        image->biSize < sizeof *image || image->biSize > bytes || (bytes - image->biSize) / stride < std::size_t(s.height)) {
        return fail(error, "the picture is not a 24-bit picture of the file's size");
    }
    // The rows start biSize bytes in, so a longer header version still finds them.
    const BYTE* rows = reinterpret_cast<const BYTE*>(image) + image->biSize;
    const bool bottomUp = image->biHeight > 0;
    // The raw stream is declared bottom-up. A bottom-up picture goes as it is; a top-down one is
    // reversed into a copy, its row 0 becoming row height - 1.
    if (s.encoder == nullptr) {
        if (bottomUp) return writePacket(rows, stride * std::size_t(s.height), error);
        std::vector<BYTE> flipped(stride * std::size_t(s.height));
        for (int y = 0; y < s.height; ++y) {
            std::memcpy(flipped.data() + stride * std::size_t(s.height - 1 - y), rows + stride * std::size_t(y), stride);
        }
        return writePacket(flipped.data(), flipped.size(), error);
    }
    // The encoders take pictures top-down: a bottom-up picture is read from
    // its last row with a negative stride.
    const BYTE* top = bottomUp ? rows + stride * std::size_t(s.height - 1) : rows;
    const std::ptrdiff_t topStride = bottomUp ? -std::ptrdiff_t(stride) : std::ptrdiff_t(stride);
    // The encoder may still hold the last picture's buffers; av_frame_make_writable gives fresh
    // ones rather than overwriting them.
    if (av_frame_make_writable(s.frame.get()) < 0) return fail(error, "out of memory");
    AVFrame& f = *s.frame;
    BgrToYuv420(top, topStride, s.width, s.height, s.range,
                PlanarPicture{{f.data[0], f.data[1], f.data[2]}, {f.linesize[0], f.linesize[1], f.linesize[2]}});
    // writeSample restamps each packet with its own count anyway.
    f.pts = m_frames;
    int result = avcodec_send_frame(s.encoder.get(), &f);
    if (result < 0) return fail(error, "the encoder refused the picture: " + avError(result));
    // The encoder's samples go to the muxer as they are, without a copy.
    bool wrote = false;
    // Samples are taken until the encoder asks for more input or ends. A picture that yields no
    // sample at all is treated as a failure.
    while ((result = avcodec_receive_packet(s.encoder.get(), s.encoded.get())) == 0) {
        if (!writeSample(*s.encoded, error)) return false;
        wrote = true;
    }
    if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
        return fail(error, "the encoder failed: " + avError(result));
    }
    return wrote || fail(error, "the encoder gave no picture");
}

bool AviWriter::WriteJpeg(const BYTE* data, std::size_t size, std::string* error) {
    if (m_state == nullptr || m_state->compressor != Compressor::MotionJpeg) {
        if (error != nullptr) *error = "no Motion JPEG file is open";
        return false;
    }
    // Only the start-of-image marker FF D8 is checked; the rest is written as it comes.
    if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return fail(error, "the picture is not a JPEG picture");
    }
    return writePacket(data, size, error);
}

bool AviWriter::Close(std::string* error) {
    if (m_state == nullptr) {
        if (error != nullptr) *error = "no file is open";
        return false;
    }
    State& s = *m_state;
    // The trailer finishes the container's index and header counts; a write error left in pb fails
    // the file as well.
    int result = av_write_trailer(s.format.get());
    if (result < 0 || s.format->pb->error < 0) {
        return fail(error, "the AVI file cannot be finished: " + avError(result < 0 ? result : s.format->pb->error));
    }
    // The flush and close are explicit, and the close result is checked, so a late write error
    // fails Close instead of being lost. avio_closep also nulls pb, so FormatFree does not close
    // it again.
    avio_flush(s.format->pb);
    result = avio_closep(&s.format->pb);
    if (result < 0) return fail(error, "the AVI file cannot be closed: " + avError(result));
    // On the disk before it takes its name: a power cut never leaves the
    // name on an empty or partial film.
    if (const int renamed = s.part.finish(s.path); renamed != 0) {
        return fail(error, s.path + " cannot be named: " + std::strerror(renamed));
    }
    // IsOpen becomes false, while FramesWritten still reports the finished file's count because
    // m_frames is kept.
    m_state.reset();
    return true;
}

}  // namespace platform::avi
