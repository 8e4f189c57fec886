#pragma once
// CLoopBack: the audio test's loop-back thread (below-normal priority). Every
// 30 ms it takes a coded frame from the codec (unless "ReadDataFromFile"
// plays the recording file instead), writes it to the recording file when
// "WriteDataToFile" is set, plays it back, and reports the input level (the
// codec's level / 65, 0 to 100) to the audio page.
//
// Start opens the codec's recording and playback and starts recording; the
// thread closes them itself when it is stopped. Threads: Start and Stop on
// the window thread; the level goes to the page as a posted message; the
// counters may be read from any thread.

#include "parlotun/audio_codec.h"
#include "parlotun/aud_file.h"
#include "parlotun/wizard_settings.h"
#include "platform/message_window.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace parlotun {

inline constexpr DWORD kLoopPeriodMs = 30;
inline constexpr DWORD kFilePlayPauseMs = 100;

class CLoopBack {
public:
    // Why a start failed: the string resource of the box to show.
    enum class StartResult { Started, NoHardware = 25, NoMemory = 21, NoRecord = 22, NoPlayback = 23, NoEvent = 20,
                             NoThread = 19 };

    CLoopBack(AudioCodec& codec, WizardSettings settings, platform::HWND levelTarget, UINT levelMessage);
    ~CLoopBack();
    CLoopBack(const CLoopBack&) = delete;
    CLoopBack& operator=(const CLoopBack&) = delete;

    StartResult Start();
    // Sets the stop event and waits for the thread, which closes the codec.
    void Stop();
    bool Running() const { return m_thread.joinable(); }

    long FramesPlayed() const { return m_played.load(); }
    long FramesRecorded() const { return m_recorded.load(); }

private:
    void run();
    // Waits up to ms for the stop event; true when it is set.
    bool stopped(DWORD ms);

    AudioCodec& m_codec;
    WizardSettings m_settings;
    platform::HWND m_levelTarget;
    UINT m_levelMessage;
    std::unique_ptr<CAudRecordWriter> m_writer;
    std::unique_ptr<CAudRecordReader> m_reader;
    std::vector<BYTE> m_buffer;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<long> m_played{0};
    std::atomic<long> m_recorded{0};
};

}  // namespace parlotun
