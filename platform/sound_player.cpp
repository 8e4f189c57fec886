/*
 * Plays one WAV sound at a time. playFile and playImage stop the current sound, parse their source
 * into a format and PCM samples, and hand them to play, which opens the device and writes all the
 * samples as one buffer.
 */
#include "platform/sound_player.h"

#include <algorithm>

namespace platform {

SoundPlayer::~SoundPlayer() { stop(); }

WaveResult SoundPlayer::playFile(const WaveDevice& device, const std::string& path) {
    // Stopped first, so a source that fails to parse leaves nothing playing.
    stop();
    WAVEFORMATEX format{};
    std::vector<BYTE> samples;
    if (!readWavFile(path, format, samples)) {
        return WaveResult::BadFormat;
    }
    return play(device, format, std::move(samples));
}

WaveResult SoundPlayer::playImage(const WaveDevice& device, const std::vector<BYTE>& image) {
    stop();
    WAVEFORMATEX format{};
    std::vector<BYTE> samples;
    if (!readWavImage(image.data(), image.size(), format, samples)) {
        return WaveResult::BadFormat;
    }
    return play(device, format, std::move(samples));
}

void SoundPlayer::stop() {
    if (m_out) {
        m_out->reset();
        m_out.reset();
    }
    m_samples.clear();
}

WaveResult SoundPlayer::play(const WaveDevice& device, const WAVEFORMATEX& format, std::vector<BYTE> samples) {
    WaveResult result = WaveResult::Ok;
    // Whole blocks only: a device takes no part of a sample frame.
    samples.resize(samples.size() - samples.size() % std::max<WORD>(format.nBlockAlign, 1));
    m_out = openWaveOut(device, format, {}, result);
    if (!m_out) {
        return result;
    }
    // Moved into the member before the write, since the device reads these bytes through m_buffer
    // until stop resets it.
    m_samples = std::move(samples);
    m_buffer = WaveBuffer{m_samples.data(), DWORD(m_samples.size()), 0, 0};
    result = m_samples.empty() ? WaveResult::Ok : m_out->write(m_buffer);
    if (result != WaveResult::Ok) {
        stop();
    }
    return result;
}

}  // namespace platform
