/*
 * Captures speech from a wave input device and hands it out as coded frames. Open creates the
 * codec and the device and marks all ten buffers free. Start starts the device and the capture
 * thread, whose Run loop passes free buffers to the device through RecordBlock. The device returns
 * each filled buffer to DoneRecordBlock, which pushes the recorded bytes into m_queue and frees
 * the buffer. ReadData pops 480 bytes, updates the level and encodes them, and Stop and Close take
 * this down again.
 */
#include "ambrel32/wave_in.h"

#include "common/lumo_deb.h"
#include "common/wave_device_map.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The mean magnitude of 16-bit little-endian samples.
WORD meanMagnitude(const BYTE* pcm, DWORD bytes) {
    const DWORD samples = bytes / 2;
    if (samples == 0) return 0;
    std::uint64_t sum = 0;
    for (DWORD i = 0; i < samples; ++i) {
        // Bytes 0x00,0x80 form 0x8000, which reads as -32768. Its magnitude 32768 is taken through
        // int, where it fits. The 64-bit sum cannot overflow for any DWORD length.
        const auto sample = static_cast<std::int16_t>(std::uint16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
        sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(sample)));
    }
    return static_cast<WORD>(sum / samples);
}

}  // namespace

// Each header points at its own slice of the single 40,960-byte block. It carries its index in
// user, which DoneRecordBlock uses to find the slot's state.
CWaveIn::CWaveIn() : m_data(size_t(kHeaderCount) * kBufferBytes) {
    for (int i = 0; i < kHeaderCount; ++i) {
        m_headers[i].data = m_data.data() + size_t(i) * kBufferBytes;
        m_headers[i].bufferBytes = kBufferBytes;
        m_headers[i].user = std::uintptr_t(i);
        m_state[i] = kFree;
    }
}

CWaveIn::~CWaveIn() {
    Close();
    Destroy();
}

LONG CWaveIn::Open() {
    // Closing first lets Open be called again, since the old device, codec, queue and states are
    // dropped before new ones are made. If the codec fails to open, 0 is returned with no device.
    Close();
    m_codec = std::make_unique<CAudioCodec>();
    if (!m_codec->Open()) {
        return 0;
    }
    platform::WaveResult result{};
    m_device = platform::openWaveIn(ReadWaveDevice(WaveDirection::Record, m_deviceId), platform::speechFormat(),
                                    [this](platform::WaveBuffer& b) { DoneRecordBlock(b); }, result);
    if (m_device == nullptr) {
        LUMO_TRACE(1, "CWaveIn::Open() waveInOpen Failed Err %d", int(result));
        return 0;
    }
    for (int i = 0; i < kHeaderCount; ++i) {
        m_headers[i].bufferBytes = kBufferBytes;
        m_headers[i].bytesRecorded = 0;
        m_state[i] = kFree;
    }
    return 1;
}

LONG CWaveIn::Start() {
    if (m_device == nullptr) {
        LUMO_TRACE(1, "CWaveIn::Start() failed m_hWaveIn = NULL");
        return 0;
    }
    const platform::WaveResult result = m_device->start();
    if (result != platform::WaveResult::Ok) {
        LUMO_TRACE(3, "CWaveIn::Start() waveInStart Failed Err %d", int(result));
        return 0;
    }
    // The device is started before the thread is created, so a failed Create returns 0 with the
    // device already running.
    return Create() ? 1 : 0;
}

DWORD CWaveIn::Run() {
    SignalEvent();
    while (m_stop == 0) {
        RecordBlock();
        WaitEvent(kPauseMs);
    }
    return 0;
}

void CWaveIn::RecordBlock() {
    if (m_device == nullptr) {
        LUMO_TRACE(1, "CWaveIn::RecordBlock() failed m_hWaveIn = NULL");
        return;
    }
    for (int i = 0; i < kHeaderCount; ++i) {
        if (m_state[i] != kFree) {
            LUMO_TRACE(3, "CWaveIn::RecordBlock() Block %d is Busy", i);
            continue;
        }
        LUMO_TRACE(3, "CWaveIn::RecordBlock() index of Block is %d", i);
        // The slot is marked busy before addBuffer, so a callback that returns the buffer at once
        // cannot have its kFree overwritten afterwards. A failed add frees the slot again, and
        // only the first free slot is tried per call.
        m_state[i] = kBusy;
        m_headers[i].bufferBytes = kBufferBytes;
        const platform::WaveResult result = m_device->addBuffer(m_headers[i]);
        if (result != platform::WaveResult::Ok) {
            LUMO_TRACE(1, "CWaveIn::PlayBlock() waveInWrite  failed error %d ", int(result));
            m_state[i] = kFree;
        }
        return;
    }
}

void CWaveIn::DoneRecordBlock(platform::WaveBuffer& buffer) {
    const std::uintptr_t index = buffer.user;
    if (index >= std::uintptr_t(kHeaderCount)) {
        return;
    }
    if (buffer.bytesRecorded > 0 && !m_queue.Push(buffer.data, buffer.bytesRecorded)) {
        LUMO_TRACE(1, "CWaveIn::DoneRecordBlock m_pAudioQue->Push failed Fifo size is %d ", int(m_queue.Size()));
    }
    // The slot is freed only after the push, so RecordBlock cannot hand the buffer back to the
    // device while its bytes are still being read. A failed push drops those bytes but still frees
    // the slot.
    m_state[index] = kFree;
}

LONG CWaveIn::ReadData(AmbrelFrame* frame) {
    if (m_codec == nullptr) {
        LUMO_TRACE(1, "CWaveIn::WriteData  m_pAudioCodec = NULL");
        return 0;
    }
    // The frame must have room for what one call produces.
    if (frame == nullptr || frame->lpData == nullptr || frame->dwBufferLength < kSx5363FrameBytes) {
        LUMO_TRACE(1, "CWaveIn::ReadData frame buffer too small");
        return 0;
    }
    if (m_queue.Size() < kPcmFrameBytes) {
        return 0;
    }
    if (m_queue.Pop(m_pcm.data(), kPcmFrameBytes) != kPcmFrameBytes) {
        LUMO_TRACE(1, "CWaveIn::ReadData m_pAudioQue->Pop Failed FIFO size is %d ", int(m_queue.Size()));
        return 0;
    }
    LUMO_TRACE(3, "CWaveIn::ReadData m_pAudioQue size is %d ", int(m_queue.Size()));
    m_level = meanMagnitude(m_pcm.data(), kPcmFrameBytes);
    DWORD produced = 0;
    if (!m_codec->Encode(m_pcm.data(), frame->lpData, produced)) {
        // A failed encode still answers 1, with dwBytesRecorded 0, and the 480 popped bytes are
        // not returned to the queue.
        produced = 0;
    }
    frame->dwBytesRecorded = produced;
    return 1;
}

LONG CWaveIn::Stop() {
    m_level = 0;
    if (m_device == nullptr) {
        LUMO_TRACE(1, "CWaveIn::Stop() failed m_hWaveIn = NULL");
        return 1;
    }
    Destroy();
    platform::WaveResult result = m_device->stop();
    if (result != platform::WaveResult::Ok) {
        LUMO_TRACE(3, "CWaveIn::Stop() waveInStop Failed Err %d", int(result));
    }
    result = m_device->reset();
    if (result != platform::WaveResult::Ok) {
        LUMO_TRACE(3, "CWaveIn::Stop() waveInReset Failed Err %d", int(result));
    }
    m_queue.Clear();
    return 1;
}

LONG CWaveIn::Close() {
    // Stop has already reset the device, and it is reset once more before being destroyed. All
    // states are then freed because no buffer is left with any device.
    Stop();
    if (m_device != nullptr) {
        m_device->reset();
        m_device.reset();
    }
    m_codec.reset();
    m_queue.Clear();
    for (auto& s : m_state) s = kFree;
    return 1;
}
