#pragma once
// The sounds of events, as the remote station's sound settings ask for them:
// kind 1 (an alarm) plays the alarm file, kind 2 (a ring, a received event)
// the ring file, or the program's own ring sound (sound resource 286) when the
// ring file is named "Resource". Each plays on the product's playback device
// without waiting; a new sound stops the one playing. A file that cannot be
// played sounds the default beep instead, so that the event is still heard.
//
// Thread: the user-interface thread.

#include "platform/sound_player.h"
#include "tavicore/settings_records.h"

#include <functional>
#include <string>
#include <vector>

namespace trennick {

inline constexpr UINT kRingSoundResource = 286;

// The program's sound resource `id` as the bytes of a WAV file; empty for an
// id it does not hold.
std::vector<BYTE> ProgramSoundResource(UINT id);

class CEventSound {
public:
    explicit CEventSound(std::function<void()> beep) : m_beep(std::move(beep)) {}
    // Plays the sound of the event kind when the settings switch it on; false
    // when nothing was to be played.
    bool Play(int kind, const tagSBProfiles& settings);
    void Stop() { m_player.stop(); }

private:
    void playFile(const std::string& name);
    void defaultSound(const std::string& name);

    std::function<void()> m_beep;
    platform::SoundPlayer m_player;
};

}  // namespace trennick
