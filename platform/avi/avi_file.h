#pragma once
// The AVI file library: writes one video stream into an AVI file through
// libavformat's AVI muxer, each picture a key-frame sample. Pictures come as
// 24-bit bottom-up DIBs (a BITMAPINFOHEADER and its rows, padded to 4 bytes)
// and are stored uncompressed (bottom-up rows, as the stream's format says)
// or compressed by one of libavcodec's encoders (Motion JPEG, MPEG-4 Visual);
// already compressed JPEG pictures can be written as Motion-JPEG samples as
// they are.
//
// The file is written under a hidden name of its own in the same folder
// (".part." and six random letters, taken in the step that creates it, so no
// user's file is ever written over) and takes its name only when Close
// succeeds, once it is on the disk: a failed or abandoned file never lies
// under the name asked for, and a program ended by a signal leaves no hidden
// file behind when it asked for that (platform/unfinished_file.h).
//
// Threads: one writer is used by one thread at a time. Failures are returned
// (false, with the reason), never thrown.

#include "platform/types.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>

struct AVPacket;

namespace platform::avi {

enum class Compressor { Uncompressed, MotionJpeg, Mpeg4 };

struct CompressorInfo {
    Compressor id;
    const char* name;    // as the user picks it
    const char* fourcc;  // the stream's handler
};

// The compressors offered, in the order they are shown.
std::span<const CompressorInfo> Compressors();

class AviWriter {
public:
    AviWriter();
    ~AviWriter();  // an open file is abandoned
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Starts a file of `width` x `height` pictures at `framesPerSecond` (1 to
    // 1000).
    bool Open(const std::string& path, Compressor compressor, int width, int height, int framesPerSecond,
              std::string* error = nullptr);
    // One picture: header and rows; it must have the size the file was opened with.
    bool WriteImage(const BITMAPINFOHEADER* image, std::size_t bytes, std::string* error = nullptr);
    // One JPEG picture as it is (Motion JPEG files only).
    bool WriteJpeg(const BYTE* data, std::size_t size, std::string* error = nullptr);
    // Finishes the file and gives it its name; false (and no file) when it
    // cannot be finished.
    bool Close(std::string* error = nullptr);
    // Drops the file.
    void Abort();

    bool IsOpen() const;
    int FramesWritten() const { return m_frames; }

private:
    struct State;
    bool fail(std::string* error, const std::string& why);
    bool partName(State& s, std::string* error);
    bool writePacket(const BYTE* data, std::size_t size, std::string* error);
    bool writeSample(AVPacket& packet, std::string* error);  // unrefs the packet

    std::unique_ptr<State> m_state;
    int m_frames = 0;
};

}  // namespace platform::avi
