#include "trennick/app/event_sound.h"

#include "common/fixed_text.h"
#include "common/lumo_deb.h"
#include "common/wave_device_map.h"
#include "platform/folders.h"

#include <cmath>
#include <filesystem>
#include <strings.h>

namespace trennick {

namespace {

// The ring is sampled as the talk channel is: 16-bit mono at 8 kHz.
constexpr DWORD kRingRate = platform::speechFormat().nSamplesPerSec;

// The ring: two bursts of a telephone's two tones (440 and 480 Hz), 16-bit
// mono at 8 kHz, each burst faded in and out.
std::vector<BYTE> ringSound() {
    constexpr double kPi = 3.14159265358979323846;
    std::vector<std::int16_t> samples;
    for (int burst = 0; burst < 2; ++burst) {
        const int length = int(kRingRate * 4 / 10);
        for (int i = 0; i < length; ++i) {
            const double t = double(i) / kRingRate;
            const double fade = std::min({1.0, i / 400.0, (length - i) / 400.0});
            const double v = 0.35 * fade * (std::sin(2 * kPi * 440 * t) + std::sin(2 * kPi * 480 * t));
            samples.push_back(std::int16_t(std::lround(v * 32767)));
        }
        samples.insert(samples.end(), kRingRate / 5, 0);
    }
    const std::array<BYTE, 44> header = platform::wavFileHeader(platform::speechFormat(), DWORD(samples.size() * 2));
    std::vector<BYTE> wav(header.begin(), header.end());
    for (std::int16_t s : samples) {
        wav.push_back(BYTE(std::uint16_t(s)));
        wav.push_back(BYTE(std::uint16_t(s) >> 8));
    }
    return wav;
}

platform::WaveDevice playbackDevice() { return ReadWaveDevice(WaveDirection::Playback, platform::WAVE_MAPPER); }

}  // namespace

std::vector<BYTE> ProgramSoundResource(UINT id) {
    if (id != kRingSoundResource) return {};
    static const std::vector<BYTE> ring = ringSound();
    return ring;
}

bool CEventSound::Play(int kind, const tagSBProfiles& settings) {
    if (kind == 1 && settings.alarmEnable != 0) {
        playFile(fixed_text::Read(settings.alarmFile, sizeof settings.alarmFile));
        return true;
    }
    if (kind == 2 && settings.ringEnable != 0) {
        const std::string name = fixed_text::Read(settings.ringFile, sizeof settings.ringFile);
        if (::strcasecmp(name.c_str(), "Resource") != 0) {
            playFile(name);
        } else if (m_player.playImage(playbackDevice(), ProgramSoundResource(kRingSoundResource)) !=
                   platform::WaveResult::Ok) {
            defaultSound(name);
        }
        return true;
    }
    return false;
}

// A name without a folder is looked for in the current folder, then in the
// system's folder, as the system's sounds are.
void CEventSound::playFile(const std::string& name) {
    std::filesystem::path path(name);
    std::error_code error;
    if (path.is_relative() && !std::filesystem::exists(path, error)) path = platform::windowsFolder() / path;
    if (m_player.playFile(playbackDevice(), path.string()) != platform::WaveResult::Ok) defaultSound(name);
}

void CEventSound::defaultSound(const std::string& name) {
    LUMO_TRACE(3, "CMainFrame::PlayEventSound() %s cannot be played: the default sound instead", name.c_str());
    if (m_beep) m_beep();
}

}  // namespace trennick
