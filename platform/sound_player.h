#pragma once
// A sound played without waiting for it, as the system's PlaySound plays one:
// a WAV file or a WAV image in memory, on one wave device, one sound at a
// time. Starting a sound stops the one that plays; the device stays open until
// the sound is stopped or replaced or the player goes.
//
// Threads: one owning thread calls it. Failures are returned; nothing throws.

#include "platform/types.h"
#include "platform/wave_audio.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class SoundPlayer {
public:
    SoundPlayer() = default;
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // Stops what plays and starts the WAV file's sound on the device;
    // BadFormat when the file is no PCM WAV (nothing plays then).
    WaveResult playFile(const WaveDevice& device, const std::string& path);
    // The same with a WAV image in memory.
    WaveResult playImage(const WaveDevice& device, const std::vector<BYTE>& image);
    void stop();

private:
    WaveResult play(const WaveDevice& device, const WAVEFORMATEX& format, std::vector<BYTE> samples);

    std::vector<BYTE> m_samples;  // held by the device while it plays
    WaveBuffer m_buffer;
    std::unique_ptr<WaveOut> m_out;
};

}  // namespace platform
