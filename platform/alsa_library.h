#pragma once
// The ALSA library (libasound), bound when a sound device or mixer is first
// opened rather than by the loader when the program starts: most starts play
// and record nothing, and every library mapped at start delays the first
// window. Only the wave audio facility uses it.
//
// Threads: alsaLibrary() may be called from any thread; the first call loads.

#include <alsa/asoundlib.h>

namespace platform {

// The ALSA calls the wave audio facility makes, each as the library exports it.
#define VELMOOR_ALSA_CALLS(X)                                                                            \
    X(snd_pcm_open) X(snd_pcm_close) X(snd_pcm_set_params) X(snd_pcm_prepare) X(snd_pcm_start)           \
    X(snd_pcm_drop) X(snd_pcm_wait) X(snd_pcm_readi) X(snd_pcm_writei) X(snd_pcm_recover)                \
    X(snd_mixer_open) X(snd_mixer_close) X(snd_mixer_attach) X(snd_mixer_load) X(snd_mixer_handle_events) \
    X(snd_mixer_first_elem) X(snd_mixer_elem_next) X(snd_mixer_selem_register) X(snd_mixer_selem_get_name) \
    X(snd_mixer_selem_has_capture_volume) X(snd_mixer_selem_has_playback_volume)                         \
    X(snd_mixer_selem_get_capture_volume_range) X(snd_mixer_selem_get_playback_volume_range)             \
    X(snd_mixer_selem_get_capture_volume) X(snd_mixer_selem_get_playback_volume)                         \
    X(snd_mixer_selem_set_capture_volume) X(snd_mixer_selem_set_playback_volume)

struct AlsaLibrary {
#define VELMOOR_ALSA_MEMBER(name) decltype(&::name) name = nullptr;
    VELMOOR_ALSA_CALLS(VELMOOR_ALSA_MEMBER)
#undef VELMOOR_ALSA_MEMBER
};

// The bound library; null when libasound cannot be loaded or lacks one of the
// calls. The first failure writes the loader's reason to standard error once
// (as the loader would have at start), and every open then fails as for a
// device that is not there.
const AlsaLibrary* alsaLibrary();

}  // namespace platform
