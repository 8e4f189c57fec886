#include "h263tmn/h263tmn.h"

#include "common/lumo_deb.h"
#include "ranvic/picture_collector.h"
#include "ranvic/zocodec_binding.h"

#include <cstring>

namespace {

constexpr std::size_t rowBytes(int width) { return (std::size_t(width) * 3 + 3) & ~std::size_t(3); }

}  // namespace

CH263Tmn::CH263Tmn() = default;
CH263Tmn::~CH263Tmn() = default;

std::span<const platform::com::DispatchMember<CH263Tmn>> CH263Tmn::dispatchMembers() {
    using platform::com::dispatchMethod;
    static const platform::com::DispatchMember<CH263Tmn> table[] = {
        {"Open", 1, &dispatchMethod<&CH263Tmn::Open>},
        {"Close", 2, &dispatchMethod<&CH263Tmn::Close>},
        {"SetAttribute", 3, &dispatchMethod<&CH263Tmn::SetAttribute>},
    };
    return table;
}

HRESULT CH263Tmn::Open() {
    if (m_decoder == nullptr) {
        auto decoder = std::make_unique<ZoCodecBinding>();
        if (!decoder->bound()) {
            LUMO_TRACE(1, "CH263Tmn::Open() the standard H.263 decoder library is missing");
            return H263TMN_E_NOT_OPEN;
        }
        m_decoder = std::move(decoder);
    }
    m_collector = std::make_unique<CPictureCollector>();
    m_ready = false;
    m_taken = false;
    return S_OK;
}

HRESULT CH263Tmn::Close() {
    m_collector.reset();
    m_decoder.reset();
    m_ready = false;
    m_taken = false;
    return S_OK;
}

HRESULT CH263Tmn::SetAttribute(LONG id, LONG, LONG, LONG) {
    if (id != kH263TmnAttrNewStream && id != kH263TmnAttrPictureEnd) return E_INVALIDARG;
    if (m_collector == nullptr) return H263TMN_E_NOT_OPEN;
    if (id == kH263TmnAttrPictureEnd) {
        m_collector->Finish([this](const BYTE* picture, int bytes) { decode(picture, bytes); });
        return S_OK;
    }
    m_collector->Reset();
    m_ready = false;
    return S_OK;
}

HRESULT CH263Tmn::Reserved() { return E_NOTIMPL; }

HRESULT CH263Tmn::AddData(BYTE* data, ULONG length) {
    if (data == nullptr) return E_POINTER;
    if (m_collector == nullptr) return H263TMN_E_NOT_OPEN;
    m_collector->Add(data, length, [this](const BYTE* picture, int bytes) { decode(picture, bytes); });
    return S_OK;
}

void CH263Tmn::decode(const BYTE* picture, int length) {
    // Source format in the picture header: 1 sub-QCIF, 2 QCIF, 3 CIF. The
    // library gives QCIF or CIF; a sub-QCIF picture is shown as QCIF.
    const int format = length >= 5 ? (picture[4] >> 2) & 7 : 0;
    const int width = format == 3 ? 352 : 176;
    const int height = format == 3 ? 288 : 144;
    m_decoder->SetFormat(width, height);
    // The picture is kept as decoded and converted only when it is fetched,
    // straight into the caller's bitmap. A picture that fails leaves the last
    // one kept whole.
    const std::size_t bytes = rowBytes(width) * std::size_t(height);
    if (m_decoder->DecodeAndKeep(picture, length) == 0) {
        LUMO_TRACE(3, "CH263Tmn: a picture of %d bytes did not decode", length);
        return;
    }
    m_pictureBytes = bytes;
    m_width = width;
    m_height = height;
    m_ready = true;
    m_taken = false;  // the picture taken before is no longer the one kept
}

HRESULT CH263Tmn::GetImageData(BYTE* picture, ULONG size) {
    if (picture == nullptr) return E_POINTER;
    if (!m_ready) return H263TMN_E_NOT_READY;
    if (size < sizeof(BITMAPINFOHEADER) + m_pictureBytes) return H263TMN_E_ROOM;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = m_width;
    header.biHeight = m_height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biSizeImage = DWORD(m_pictureBytes);
    // The size of the kept picture, whatever a picture that failed since set.
    m_decoder->SetFormat(m_width, m_height);
    if (m_decoder->ConvertKept(picture + sizeof header) == 0) return H263TMN_E_NOT_READY;
    std::memcpy(picture, &header, sizeof header);
    m_ready = false;
    m_taken = true;
    return S_OK;
}

HRESULT CH263Tmn::TakeImage(LONG* width, LONG* height) {
    if (width == nullptr || height == nullptr) return E_POINTER;
    if (!m_ready) return H263TMN_E_NOT_READY;
    *width = m_width;
    *height = m_height;
    m_ready = false;
    m_taken = true;
    return S_OK;
}

HRESULT CH263Tmn::ConvertTaken32(BYTE* pixels, LONG stride, LONG width, LONG height) {
    if (pixels == nullptr) return E_POINTER;
    if (m_decoder == nullptr) return H263TMN_E_NOT_OPEN;
    if (!m_taken || width != m_width || height != m_height) return H263TMN_E_NOT_READY;
    if (stride < LONG(m_width) * 4) return H263TMN_E_ROOM;
    // The size of the kept picture, whatever a picture that failed since set.
    m_decoder->SetFormat(m_width, m_height);
    return m_decoder->ConvertKept32(pixels, int(stride)) != 0 ? S_OK : H263TMN_E_NOT_READY;
}
