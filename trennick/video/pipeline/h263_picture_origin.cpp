#include "trennick/video/pipeline/h263_picture_origin.h"

namespace trennick {

void H263PictureOrigin::frameArrives(const VideoFrame& frame) {
    const WORD camera = WORD(frame.camera & 0xFFFF);
    const DWORD length = DWORD(frame.data.size());
    int format = 0;
    m_lastBegan = CCommon::GetH263SourceFormat(frame.data.data(), length, format);
    if (m_lastBegan) {
        // A picture begins: the one being collected is whole now. One that
        // the decoder never handed out failed, and what its reference holds
        // since is not known.
        if (m_completed.known) m_referenceCamera = -1;
        m_completed = m_collecting;
        m_collecting = Begun{camera, frame.kind, m_h263.IsKeyFrameH263(frame.data.data(), length), false, true};
        return;
    }
    if (m_collecting.known && camera != m_collecting.camera) m_collecting.mixed = true;
}

H263PictureOrigin::Origin H263PictureOrigin::pictureTaken() {
    // A picture handed out for a piece that began none had its start code
    // inside the piece: neither it nor the one begun there is of a known
    // frame.
    const Begun picture = m_lastBegan ? m_completed : Begun{};
    if (!m_lastBegan) m_collecting = Begun{};
    m_completed = Begun{};
    const bool alone = picture.known && !picture.mixed && (picture.key || m_referenceCamera == int(picture.camera));
    m_referenceCamera = alone ? int(picture.camera) : -1;
    return Origin{picture.camera, picture.kind, alone};
}

void H263PictureOrigin::reset() {
    m_collecting = Begun{};
    m_completed = Begun{};
    m_referenceCamera = -1;
    m_lastBegan = false;
}

}  // namespace trennick
