/*
 * Implements the decoders and the JPEG encoder declared in the header. A decoder takes each
 * snapshot's bytes through AddData. GetImage then writes a bottom-up 24-bit picture with
 * 4-byte-padded rows into the caller's buffer, or returns kNotReady while nothing is available.
 * TrgDecoderKindOf picks a kind from an event type, and MakeTrgDecoder creates and configures the
 * matching component; the decoder object then holds the component's only reference and releases it
 * when destroyed. Every width and height, whether read from a record or reported by a component,
 * passes fits before any row is copied.
 */
#include "replo/trg_decoder.h"

#include "common/lumo_deb.h"
#include "h263tmn/h263tmn_lib.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "ranvic/ranvic_lib.h"
#include "replo/replo_lib.h"
#include "tavicore/stills_devices.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kJpegCompression = 0x4745504A;  // "JPEG"
constexpr LONG kMaxSide = 4096;
constexpr HRESULT kNotReady = ReploError(ZO_PLAYENG_ERR_NOT_READY);
constexpr HRESULT kDecode = ReploError(ZO_PLAYENG_ERR_DECODE);
constexpr std::size_t kHeader = sizeof(BITMAPINFOHEADER);

// The header every output picture starts with; biSizeImage counts padded rows, e.g. width 5,
// height 2: 15 bytes per row round up to 16, so 32.
BITMAPINFOHEADER pictureHeader(LONG width, LONG height) {
    BITMAPINFOHEADER h{};
    h.biSize = kHeader;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(TrgRowBytes(width) * std::size_t(height));
    return h;
}

// Both sides must lie in 1..4096, and the header plus padded rows must fit the capacity; width 5,
// height 2 needs 40 + 32 = 72 bytes.
bool fits(LONG width, LONG height, DWORD capacity) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           kHeader + TrgRowBytes(width) * std::size_t(height) <= capacity;
}

// Stills: a bitmap record (24 or 32 bits) or a JPEG record.
class StillsDecoder : public TrgDecoder {
public:
    // A failed codec setup is only traced: bitmap records still decode, and decodeJpeg fails on
    // its null codec check.
    StillsDecoder() {
        const tagSTILLCODEC kind = STILLCODEC_JPEG;
        if (m_stills.InitDevices(&kind, 1) != STILLS_NO_ERROR) {
            LUMO_TRACE(3, "CTrgMain: no stills codec: JPEG stills will not decode");
        }
    }
    // Replaces any earlier record with a copy. m_ready is never cleared, so repeated GetImage
    // calls decode the same record until the next AddData.
    HRESULT AddData(const BYTE* data, DWORD size) override {
        if (data == nullptr || size < kHeader) return kDecode;
        m_record.assign(data, data + size);
        m_ready = true;
        return S_OK;
    }
    HRESULT GetImage(BYTE* out, DWORD capacity) override {
        if (!m_ready) return kNotReady;
        auto* record = reinterpret_cast<BITMAPINFOHEADER*>(m_record.data());
        // Bytes behind the record's header; the min keeps the subtraction from wrapping when
        // biSize claims more than the record holds, a case the next check rejects.
        const std::size_t room = m_record.size() - std::min<std::size_t>(record->biSize, m_record.size());
        const LONG width = record->biWidth, height = std::abs(record->biHeight);
        if (record->biSize < kHeader || record->biSize > m_record.size() || !fits(width, height, capacity)) {
            return kDecode;
        }
        if (record->biCompression == kJpegCompression) return decodeJpeg(out, room);
        if (record->biCompression != BI_RGB || (record->biBitCount != 24 && record->biBitCount != 32)) return kDecode;
        // Source row length padded to 4 bytes; width 5 gives 20 bytes at 32 bits and 16 at 24
        // bits.
        const std::size_t stride = ((std::size_t(width) * record->biBitCount + 31) / 32) * 4;
        // Dividing instead of multiplying stride by height cannot overflow.
        if (room / stride < std::size_t(height)) return kDecode;
        const BITMAPINFOHEADER h = pictureHeader(width, height);
        std::memcpy(out, &h, kHeader);
        // Rows start biSize bytes in, so a header longer than 40 bytes is skipped whole.
        const BYTE* from = m_record.data() + record->biSize;
        for (LONG y = 0; y < height; ++y) {
            // Bottom-up out; a top-down record (negative height) is turned over.
            const BYTE* row = from + stride * std::size_t(record->biHeight > 0 ? y : height - 1 - y);
            BYTE* to = out + kHeader + TrgRowBytes(width) * std::size_t(y);
            // Only the first three bytes of each pixel are kept, dropping the fourth byte of
            // 32-bit pixels.
            for (LONG x = 0; x < width; ++x) std::memcpy(to + 3 * x, row + std::size_t(x) * (record->biBitCount / 8), 3);
        }
        return S_OK;
    }

private:
    HRESULT decodeJpeg(BYTE* out, std::size_t room) {
        CStillsCodecInterface* codec = m_stills[STILLCODEC_JPEG];
        auto* record = reinterpret_cast<BITMAPINFOHEADER*>(m_record.data());
        // Here biSizeImage counts the JPEG bytes, which must lie within the record; only positive
        // heights are taken.
        if (codec == nullptr || record->biSizeImage > room || record->biHeight <= 0) return kDecode;
        const LONG width = record->biWidth, height = record->biHeight;
        // The codec writes packed rows. Where a row's bytes fill whole 4-byte
        // words, packed and padded rows lie alike: it writes straight into
        // the picture (the caller checked its room), else into a buffer of
        // its own whose rows are then spread out.
        const std::size_t packedRow = std::size_t(width) * 3;
        // Width 4 gives 12 packed bytes, equal to the padded 12, so it is direct; width 5 gives 15
        // against 16 and goes through m_packed.
        const bool direct = packedRow == TrgRowBytes(width);
        if (!direct) m_packed.resize(kHeader + packedRow * std::size_t(height));
        BYTE* target = direct ? out : m_packed.data();
        // The header is saved and restored around the call, so the stored record keeps its JPEG
        // fields and a later GetImage takes this path again.
        BITMAPINFOHEADER source = *record;
        record->biBitCount = 24;
        record->biCompression = BI_RGB;
        const tagSTILLSERROR result = codec->Decompress(record, reinterpret_cast<BITMAPINFOHEADER*>(target));
        *record = source;
        const auto* got = reinterpret_cast<const BITMAPINFOHEADER*>(target);
        // The codec writes its own header at target; a size other than the record's is refused
        // because all room checks were made for the record's size.
        if (result != STILLS_NO_ERROR || got->biWidth != width || got->biHeight != height) return kDecode;
        if (!direct) {
            for (LONG y = 0; y < height; ++y) {
                std::memcpy(out + kHeader + TrgRowBytes(width) * std::size_t(y), target + kHeader + std::size_t(y) * packedRow,
                            packedRow);
            }
        }
        // Written last, over whatever header the codec left at out in direct mode.
        const BITMAPINFOHEADER h = pictureHeader(width, height);
        std::memcpy(out, &h, kHeader);
        return S_OK;
    }

    CStillsDevices m_stills;
    // The last snapshot, header first; decodeJpeg rewrites its header only for the length of one
    // call.
    std::vector<BYTE> m_record;
    std::vector<BYTE> m_packed;  // packed rows of a width that needs padding
    bool m_ready = false;
};

// Block-stream movies: the H.263 decoder server in its block-transform mode.
class BlockDecoder : public TrgDecoder {
public:
    explicit BlockDecoder(IZOH263DEC* decoder) : m_decoder(decoder) {}
    // Finish comes before Release, which drops the reference handed over by MakeTrgDecoder.
    ~BlockDecoder() override {
        m_decoder->Finish();
        m_decoder->Release();
    }
    HRESULT AddData(const BYTE* data, DWORD size) override {
        if (data == nullptr || size == 0) return kDecode;
        return FAILED(m_decoder->AddBuffer(const_cast<BYTE*>(data), size)) ? kDecode : S_OK;
    }
    HRESULT GetImage(BYTE* out, DWORD capacity) override {
        DWORD updated = 0;
        // The result is not checked: if the call leaves updated at 0, the outcome is kNotReady.
        m_decoder->IsUpdated(&updated);
        if (updated == 0) return kNotReady;
        // A fresh buffer of kZoImageBytes per call; the server's picture lands here and is then
        // repacked into out.
        std::vector<BYTE> picture(kZoImageBytes);
        if (FAILED(m_decoder->GetData(picture.data(), DWORD(picture.size())))) return kDecode;
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(picture.data());
        const LONG width = h->biWidth, height = std::abs(h->biHeight);
        // The server gives packed 24-bit rows behind its header.
        if (!fits(width, height, capacity) || kHeader + std::size_t(width) * height * 3 > picture.size()) return kDecode;
        const BITMAPINFOHEADER made = pictureHeader(width, height);
        std::memcpy(out, &made, kHeader);
        for (LONG y = 0; y < height; ++y) {
            // A negative height marks top-down rows, which are read from the bottom so that out
            // stays bottom-up.
            const LONG from = h->biHeight > 0 ? y : height - 1 - y;
            std::memcpy(out + kHeader + TrgRowBytes(width) * std::size_t(y), picture.data() + kHeader + std::size_t(from) * width * 3,
                        std::size_t(width) * 3);
        }
        return S_OK;
    }

private:
    IZOH263DEC* m_decoder;
};

// H.263 movies and streams: the H.263 decoder component.
class H263Decoder : public TrgDecoder {
public:
    // wholePictures is true for H263 and false for H263Stream, as MakeTrgDecoder passes it.
    H263Decoder(IH263Tmn* decoder, bool wholePictures) : m_decoder(decoder), m_wholePictures(wholePictures) {}
    ~H263Decoder() override {
        m_decoder->Close();
        m_decoder->Release();
    }
    HRESULT AddData(const BYTE* data, DWORD size) override {
        if (data == nullptr || size == 0) return kDecode;
        // A stream's pieces are cut anywhere: the component joins them and
        // hands a picture out when the next one begins.
        if (!m_wholePictures) {
            return FAILED(m_decoder->AddData(const_cast<BYTE*>(data), size)) ? kDecode : S_OK;
        }
        // A snapshot holds one whole picture: it is decoded at once, so each
        // snapshot gives its own picture (the last one of the event too).
        if (FAILED(m_decoder->AddData(const_cast<BYTE*>(data), size))) return kDecode;
        return FAILED(m_decoder->SetAttribute(kH263TmnAttrPictureEnd, 0, 0, 0)) ? kDecode : S_OK;
    }
    HRESULT GetImage(BYTE* out, DWORD capacity) override {
        // The component writes header and rows straight into out; its header is checked
        // afterwards, and only 24-bit pictures that fit are accepted.
        const HRESULT hr = m_decoder->GetImageData(out, capacity);
        if (hr == H263TMN_E_NOT_READY) return kNotReady;
        if (FAILED(hr)) return kDecode;
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(out);
        return fits(h->biWidth, std::abs(h->biHeight), capacity) && h->biBitCount == 24 ? S_OK : kDecode;
    }

private:
    IH263Tmn* m_decoder;
    bool m_wholePictures;  // each AddData is one whole picture (a snapshot)
};

}  // namespace

bool TrgDecoderKindOf(DWORD type, TrgDecoderKind* kind) {
    const DWORD bits = type & 0xFFFF;  // the flags above say nothing of the kind
    // MOVIE_256 is tested first, so a type carrying both movie bits gets H263. H263Stream is never
    // chosen here.
    if ((bits & EVENT_TYPE_MOVIE_256) != 0) {
        *kind = TrgDecoderKind::H263;
    } else if ((bits & EVENT_TYPE_MOVIE) != 0) {
        *kind = TrgDecoderKind::BlockStream;
    } else if ((bits & (1u | 2u | 8u | 16u | 32u | 64u)) != 0) {
        *kind = TrgDecoderKind::Stills;
    } else {
        return false;
    }
    return true;
}

std::unique_ptr<TrgDecoder> MakeTrgDecoder(TrgDecoderKind kind, const tagEventHeader& header) {
    switch (kind) {
    // Stills need no header values.
    case TrgDecoderKind::Stills: return std::make_unique<StillsDecoder>();
    case TrgDecoderKind::BlockStream: {
        void* object = nullptr;
        if (FAILED(CoCreateInstance(CLSID_ZOH263DEC, nullptr, CLSCTX_INPROC_SERVER, IID_IZOH263DEC, &object)) ||
            object == nullptr) {
            return nullptr;
        }
        auto* decoder = static_cast<IZOH263DEC*>(object);
        // Copies first: the header is packed, its fields unaligned.
        const DWORD headerWidth = header.dwWidth, headerHeight = header.dwHeight;
        // Clamping keeps both sides within SHORT, e.g. a header width of 1000 becomes 720 and 0
        // becomes 16.
        const SHORT width = SHORT(std::clamp<DWORD>(headerWidth, 16, 720));
        const SHORT height = SHORT(std::clamp<DWORD>(headerHeight, 16, 576));
        if (FAILED(decoder->Init(kZoStreamBlockTransform)) || FAILED(decoder->SetAttribute(width, height)) ||
            FAILED(decoder->Go())) {
            // The reference is released on any failed step; only after all three succeed does
            // BlockDecoder take it over.
            decoder->Release();
            return nullptr;
        }
        return std::make_unique<BlockDecoder>(decoder);
    }
    case TrgDecoderKind::H263:
    case TrgDecoderKind::H263Stream: {
        void* object = nullptr;
        if (FAILED(CoCreateInstance(CLSID_H263Tmn, nullptr, CLSCTX_INPROC_SERVER, IID_IH263Tmn, &object)) ||
            object == nullptr) {
            return nullptr;
        }
        auto* decoder = static_cast<IH263Tmn*>(object);
        // As with the block decoder, a failed step releases the only reference and yields null.
        if (FAILED(decoder->Open()) || FAILED(decoder->SetAttribute(kH263TmnAttrNewStream, 0, 0, 0))) {
            decoder->Release();
            return nullptr;
        }
        return std::make_unique<H263Decoder>(decoder, kind == TrgDecoderKind::H263);
    }
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

// ready is true only when setup succeeded and the JPEG codec exists; Encode refuses everything
// otherwise.
struct TrgJpegEncoder::State {
    CStillsDevices stills;
    bool ready = false;
};

TrgJpegEncoder::TrgJpegEncoder() : m_state(std::make_unique<State>()) {
    const tagSTILLCODEC kind = STILLCODEC_JPEG;
    m_state->ready = m_state->stills.InitDevices(&kind, 1) == STILLS_NO_ERROR &&
                     m_state->stills[STILLCODEC_JPEG] != nullptr;
}

TrgJpegEncoder::~TrgJpegEncoder() = default;

bool TrgJpegEncoder::Ready() const { return m_state->ready; }

bool TrgJpegEncoder::Encode(const BITMAPINFOHEADER* image, DWORD imageBytes, int quality, std::vector<BYTE>& record) {
    // Only bottom-up pictures (positive height) are taken, and their padded rows must lie within
    // imageBytes.
    if (!m_state->ready || image == nullptr || imageBytes < kHeader || image->biBitCount != 24 || image->biHeight <= 0 ||
        !fits(image->biWidth, image->biHeight, imageBytes)) {
        return false;
    }
    const LONG width = image->biWidth, height = image->biHeight;
    // The codec reads packed rows; the JPEG's room is the picture's own size.
    std::vector<BYTE> packed(kHeader + std::size_t(width) * height * 3);
    BITMAPINFOHEADER source = pictureHeader(width, height);
    // Reset from the padded size that pictureHeader set to the packed size the codec reads.
    source.biSizeImage = DWORD(std::size_t(width) * height * 3);
    std::memcpy(packed.data(), &source, kHeader);
    // Source rows begin biSize bytes into the picture, not at a fixed 40.
    const BYTE* rows = reinterpret_cast<const BYTE*>(image) + image->biSize;
    for (LONG y = 0; y < height; ++y) {
        std::memcpy(packed.data() + kHeader + std::size_t(y) * width * 3, rows + TrgRowBytes(width) * std::size_t(y),
                    std::size_t(width) * 3);
    }
    // The room for the output header plus JPEG bytes; a JPEG whose reported size would not fit is
    // refused below.
    record.assign(kHeader + packed.size(), 0);
    auto* target = reinterpret_cast<BITMAPINFOHEADER*>(record.data());
    if (m_state->stills[STILLCODEC_JPEG]->Compress(reinterpret_cast<BITMAPINFOHEADER*>(packed.data()), target,
                                                   quality) != STILLS_NO_ERROR ||
        target->biSizeImage == 0 || kHeader + target->biSizeImage > record.size()) {
        return false;
    }
    // Trims the record to its header plus the JPEG bytes the codec reported in biSizeImage.
    record.resize(kHeader + target->biSizeImage);
    return true;
}
