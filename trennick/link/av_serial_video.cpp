/*
 * Collects received H.263 pieces into whole pictures and hands each to the serial port. A piece
 * starting a new picture flushes the one being built. SerialVideoOutput feeds the assembler only
 * while a port is set and the peer's version is not 1.
 */
#include "trennick/link/av_serial_video.h"

#include "trennick/link/link_trace.h"
#include "trennick/link/prot_list.h"

#include <cstring>

namespace trennick {

bool startsH263Picture(const BYTE* piece, DWORD length) {
    // For example, 00 00 82 starts a picture and 00 00 84 does not.
    return piece != nullptr && length >= 3 && piece[0] == 0 && piece[1] == 0 && piece[2] >= 0x80 &&
           piece[2] <= 0x83;
}

void H263PictureAssembler::add(const BYTE* piece, DWORD length,
                               const std::function<void(const BYTE*, DWORD)>& complete) {
    if (piece == nullptr || length == 0) {
        return;
    }
    // The last picture is sent only when the next start arrives.
    if (startsH263Picture(piece, length) && m_fill > 0) {
        complete(m_buffer.data(), m_fill);
        m_fill = 0;
    }
    // Subtracting avoids overflow: with fill 65,000, a 600-byte piece exceeds the 536 left and is
    // dropped.
    if (length > kH263PictureBufferBytes - m_fill) {
        // Never write past the buffer: the picture in it cannot be finished.
        linkTrace(3, "AssembleH263Picture() piece of %lu bytes does not fit behind %lu: picture dropped",
                  static_cast<unsigned long>(length), static_cast<unsigned long>(m_fill));
        m_fill = 0;
        return;
    }
    if (m_buffer.empty()) m_buffer.resize(kH263PictureBufferBytes);
    std::memcpy(m_buffer.data() + m_fill, piece, length);
    m_fill += length;
}

void SerialVideoOutput::AddSerialVideoFrame(const BYTE* frame, DWORD length, bool formatChanged,
                                            bool cameraChanged) {
    if (m_port == nullptr || m_link.protocolVersion() == 1) {
        return;
    }
    // The token goes out only for a key frame that arrives with a camera or format change.
    if ((formatChanged || cameraChanged) && m_common.IsKeyFrameH263(frame, length)) {
        m_link.sendToken(ID_DSVD_ERRORKVFRAME);
    }
    // The port's return value is ignored.
    m_assembler.add(frame, length, [this](const BYTE* picture, DWORD bytes) { m_port->AddBuffer(picture, bytes); });
}

}  // namespace trennick
