#pragma once
// The frame engine's decoders and its JPEG encoder. A decoder turns the data
// of one snapshot into a 24-bit bottom-up picture (a BITMAPINFOHEADER and its
// rows, padded to 4 bytes); which one an event needs follows the kind bits of
// its type, whatever flag bits sit above them: stills (bitmaps or JPEG
// records) through the stills codec, block-stream movies through the H.263
// decoder server, H.263 movies through the H.263 decoder component. The
// encoder turns such a picture into a JPEG record (its header, whose image
// size counts the JPEG bytes that follow).
//
// Every size a component reports is checked against the caller's room.
// Threads: one thread at a time (the engine locks around them). Results are
// HRESULTs of the playback server (ReploError); nothing throws.

#include "platform/types.h"
#include "tavicore/event_file.h"

#include <memory>
#include <vector>

class TrgDecoder {
public:
    virtual ~TrgDecoder() = default;
    // One snapshot's data; the decoder keeps what it needs of it.
    virtual HRESULT AddData(const BYTE* data, DWORD size) = 0;
    // The newest picture into `out`; ReploError(26) while none is ready.
    virtual HRESULT GetImage(BYTE* out, DWORD capacity) = 0;
};

// H263Stream: pieces of a live H.263 stream, cut anywhere, not snapshots.
enum class TrgDecoderKind { Stills, BlockStream, H263, H263Stream };

// The decoder an event type needs; false for a type of no known kind.
bool TrgDecoderKindOf(DWORD type, TrgDecoderKind* kind);

// Creates and configures the decoder of `kind` for pictures of the header's
// size; null when it cannot be made (its component is missing or refuses).
std::unique_ptr<TrgDecoder> MakeTrgDecoder(TrgDecoderKind kind, const tagEventHeader& header);

class TrgJpegEncoder {
public:
    TrgJpegEncoder();
    ~TrgJpegEncoder();
    bool Ready() const;
    // The picture as a JPEG record; false when it is no 24-bit picture or the
    // codec refuses it.
    bool Encode(const BITMAPINFOHEADER* image, DWORD imageBytes, int quality, std::vector<BYTE>& record);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Bytes of one row of a 24-bit picture `width` wide.
inline std::size_t TrgRowBytes(LONG width) { return ((std::size_t(width) * 24 + 31) / 32) * 4; }
