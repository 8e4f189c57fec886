/*
 * Decodes runs of coded speech into a byte queue and plays the bytes through a wave output device.
 * Open creates the codec and the device, frees all forty buffers and starts the playback thread at
 * once, with no separate start call. WriteData measures a run with walkRun before decoding it,
 * checks the queue's room and only then decodes. Run pops queued bytes and PlayBlock copies them
 * into a free buffer, which DonePlayBlock frees when the device returns it.
 */
#include "ambrel32/wave_out.h"

#include "common/lumo_deb.h"
#include "common/wave_device_map.h"

#include <cstring>

// m_pcm holds 100 x 480 = 48,000 bytes, the most that one WriteData call can decode.
CWaveOut::CWaveOut() : m_data(size_t(kHeaderCount) * kBufferBytes), m_pcm(size_t(kMaxFrames) * kPcmFrameBytes) {
    for (int i = 0; i < kHeaderCount; ++i) {
        m_headers[i].data = m_data.data() + size_t(i) * kBufferBytes;
        m_headers[i].bufferBytes = kBufferBytes;
        m_headers[i].user = std::uintptr_t(i);
        m_state[i] = kFree;
    }
}

CWaveOut::~CWaveOut() {
    Close();
    Destroy();
}

LONG CWaveOut::Open(UINT deviceId) {
    Close();
    m_codec = std::make_unique<CAudioCodec>();
    if (!m_codec->Open()) {
        return 0;
    }
    platform::WaveResult result{};
    m_device = platform::openWaveOut(ReadWaveDevice(WaveDirection::Playback, deviceId), platform::speechFormat(),
                                     [this](platform::WaveBuffer& b) { DonePlayBlock(b); }, result);
    if (m_device == nullptr) {
        LUMO_TRACE(1, "CWaveOut::Open() waveOutOpen Failed Err %d", int(result));
        return 0;
    }
    for (int i = 0; i < kHeaderCount; ++i) {
        m_headers[i].bufferBytes = kBufferBytes;
        m_state[i] = kFree;
    }
    return Create() ? 1 : 0;
}

LONG CWaveOut::WriteData(const AmbrelFrame* frame) {
    if (m_device == nullptr) {
        return 0;
    }
    if (m_codec == nullptr) {
        LUMO_TRACE(1, "CWaveOut::WriteData  m_pAudioCodec = NULL");
        return 0;
    }
    // A null pointer with length 0 passes this check. walkRun then takes nothing, pcmBytes is 0,
    // nothing is pushed and the call answers 1.
    if (frame == nullptr || (frame->lpData == nullptr && frame->dwBufferLength > 0)) {
        return 0;
    }
    // The run is measured before anything is decoded: the decoder carries each
    // frame's state into the next, so a refused call must leave it untouched
    // for the same frames offered again to play as if offered once.
    DWORD takenBytes = 0;
    DWORD speechFrames = 0;
    if (!walkRun(frame->lpData, frame->dwBufferLength, takenBytes, speechFrames)) {
        LUMO_TRACE(1, "CWaveOut::WriteData  m_pAudioCodec->Decode() Failed ");
        return 0;
    }
    // Only this call pushes into the queue, so its room can but grow until the push.
    const DWORD pcmBytes = speechFrames * kPcmFrameBytes;
    // For example, 100 speech frames need 48,000 bytes. With less room the call answers 0 before
    // the decoder has seen any frame.
    if (pcmBytes > m_queue.Room()) {
        LUMO_TRACE(3, "CWaveOut::WriteData m_pAudioQue->Push failed Fifo size is %d ", int(m_queue.Size()));
        return 0;
    }
    const BYTE* p = frame->lpData;
    DWORD decoded = 0;
    BYTE out[kSx5363DecodeBytes];
    // The step recomputes each frame's size from its first byte, exactly as walkRun did, so the
    // loop ends at takenBytes. Bytes past takenBytes are not decoded by this call.
    for (DWORD at = 0; at < takenBytes; at += Sx5363FrameSize(p[at])) {
        if (Sx5363FrameSize(p[at]) == 4) {  // silence description: no speech of its own
            continue;
        }
        // Only the first 480 bytes of each decoded frame are copied into m_pcm, at the offset
        // decoded.
        std::memset(out, 0, sizeof out);
        DWORD used = 0;
        if (!m_codec->Decode(p + at, out, used)) {
            LUMO_TRACE(1, "CWaveOut::WriteData  m_pAudioCodec->Decode() Failed ");
            return 0;
        }
        std::memcpy(m_pcm.data() + decoded, out, kPcmFrameBytes);
        decoded += kPcmFrameBytes;
    }
    if (decoded > 0 && !m_queue.Push(m_pcm.data(), decoded)) {
        LUMO_TRACE(1, "CWaveOut::WriteData m_pAudioQue->Push failed Fifo size is %d ", int(m_queue.Size()));
        return 0;
    }
    return 1;
}

bool CWaveOut::walkRun(const BYTE* p, DWORD left, DWORD& takenBytes, DWORD& speechFrames) {
    takenBytes = 0;
    speechFrames = 0;
    // The loop stops at the 100th speech frame, so silence descriptions after it are not taken.
    // Example: a frame of size 24, a 4-byte silence description, then 10 bytes of another frame of
    // size 24 give takenBytes 28 and speechFrames 1.
    while (left > 0 && speechFrames < kMaxFrames) {
        const DWORD size = Sx5363FrameSize(p[0]);
        // A size of 0 means the first byte is no frame type, and the whole run is then refused.
        if (size == 0) {
            return false;
        }
        // A frame cut short by the end of the data is not speech: it is dropped.
        if (size > left) {
            LUMO_TRACE(3, "CWaveOut::WriteData partial frame of %lu bytes dropped", static_cast<unsigned long>(left));
            break;
        }
        if (size != 4) {
            ++speechFrames;
        }
        p += size;
        left -= size;
        takenBytes += size;
    }
    return true;
}

DWORD CWaveOut::Run() {
    SignalEvent();
    while (m_stop == 0) {
        const DWORD n = m_queue.Pop(m_block.data(), kBlockBytes);
        if (n > 0) {
            PlayBlock(m_block.data(), n);
        }
        WaitEvent(kPauseMs);
    }
    return 0;
}

void CWaveOut::PlayBlock(const BYTE* data, DWORD n) {
    for (int i = 0; i < kHeaderCount; ++i) {
        if (m_state[i] != kFree) {
            continue;
        }
        // Busy is set before write, so a callback that frees the buffer is never overwritten
        // afterwards. A failed write frees the slot again. Each n fits, being at most 4,096
        // against a 19,200-byte buffer.
        m_state[i] = kBusy;
        std::memcpy(m_headers[i].data, data, n);
        m_headers[i].bufferBytes = n;
        const platform::WaveResult result = m_device->write(m_headers[i]);
        if (result != platform::WaveResult::Ok) {
            LUMO_TRACE(1, "CWaveOut::PlayBlock() waveOutWrite  failed error %d ", int(result));
            m_state[i] = kFree;
        }
        return;
    }
    LUMO_TRACE(3, "CWaveOut::PlayBlock() no free block: %lu bytes dropped", static_cast<unsigned long>(n));
}

void CWaveOut::DonePlayBlock(platform::WaveBuffer& buffer) {
    if (buffer.user < std::uintptr_t(kHeaderCount)) {
        m_state[buffer.user] = kFree;
    }
}

bool CWaveOut::Volume(DWORD& value) {
    return m_device != nullptr && m_device->volume(value) == platform::WaveResult::Ok;
}

LONG CWaveOut::Close() {
    // The thread is destroyed before the device is reset and dropped. States are freed afterwards
    // because no buffer remains with the device.
    Destroy();
    if (m_device != nullptr) {
        const platform::WaveResult result = m_device->reset();
        if (result != platform::WaveResult::Ok) {
            LUMO_TRACE(3, "CWaveOut::Close() waveOutReset Failed Err %d", int(result));
        }
        m_device.reset();
    }
    m_codec.reset();
    m_queue.Clear();
    for (auto& s : m_state) s = kFree;
    return 1;
}
