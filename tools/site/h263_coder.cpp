/*
 * Drives the video encoder component through COM: open creates it, opens it and sets the picture
 * format and then the bit rate; code wraps each RGB picture in a bitmap header, hands it to
 * AddImage, collects the result with GetData and strips the header the component puts in front.
 * m_encoder is set only after the whole of open succeeded, so every other method does nothing
 * until then.
 */
#include "tools/site/h263_coder.h"

#include "platform/com/com.h"
#include "zoenc/zoenc_lib.h"

#include <cstring>

namespace site {

namespace {

// Anything wider than QCIF's 176 gets the higher rate: a width of 352 gives 400000, 176 gives
// 160000.
LONG bitRateOf(int width) { return width > 176 ? 400000 : 160000; }

}  // namespace

H263Coder::H263Coder() = default;
H263Coder::~H263Coder() = default;

bool H263Coder::open(int width, int height, int frameRate) {
    platform::com::ComPtr<IZoEncoder> encoder;
    if (CoCreateInstance(CLSID_ZoVideoEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_IZoEncoder, encoder.putVoid()) !=
            S_OK ||
        encoder->Open() != S_OK || encoder->SetAttribute(ZOENC_ATTR_FORMAT, width, height, frameRate) != S_OK) {
        return false;
    }
    encoder->SetAttribute(ZOENC_ATTR_BITRATE, bitRateOf(width), 0, 0);
    m_encoder = std::move(encoder);
    return true;
}

void H263Coder::setFormat(int width, int height, int frameRate) {
    if (!m_encoder) return;
    m_encoder->SetAttribute(ZOENC_ATTR_FORMAT, width, height, frameRate);
    m_encoder->SetAttribute(ZOENC_ATTR_BITRATE, bitRateOf(width), 0, 0);
}

void H263Coder::askKeyFrame() {
    if (m_encoder) m_encoder->SetAttribute(ZOENC_ATTR_KEYFRAME, 0, 0, 0);
}

std::vector<BYTE> H263Coder::code(const platform::RgbPicture& picture) {
    if (!m_encoder) return {};
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = picture.width;
    header.biHeight = -picture.height;  // rows top-down
    header.biPlanes = 1;
    header.biBitCount = 24;
    std::vector<BYTE> image(sizeof header + picture.bgr.size());
    std::memcpy(image.data(), &header, sizeof header);
    std::memcpy(image.data() + sizeof header, picture.bgr.data(), picture.bgr.size());
    if (m_encoder->AddImage(image.data(), ULONG(image.size())) != S_OK) return {};
    std::vector<BYTE> out(kZoEncOutputBytes);
    ULONG length = 0;
    // Output no longer than the header holds no picture and counts as a failure.
    if (m_encoder->GetData(out.data(), ULONG(out.size()), &length) != S_OK || length <= sizeof header) return {};
    return std::vector<BYTE>(out.begin() + sizeof header, out.begin() + length);
}

}  // namespace site
