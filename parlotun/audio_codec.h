#pragma once
// The setup wizard's use of the audio codec server (Ambrel.Ambrel): the calls
// of its audio test and the seven settings of its audio page. CAmbrelCodec is
// the server itself, created in-process; each member reports what the server
// answered in its out-parameter (a failed call counts as "no").
//
// Threads: the window thread and the loop-back thread share it (the server
// takes calls from any thread); the settings belong to the window thread.

#include "ambrelapi/ambrelapi_lib.h"
#include "platform/com/com_ptr.h"
#include "platform/types.h"

#include <array>
#include <memory>

namespace parlotun {

// The audio page's settings, in the order the page shows them.
enum class AudioSetting { Aec, Vad, RecordVolume, PlaybackVolume, Inputs, AutoGain, RemoteSpeaker };
inline constexpr std::size_t kAudioSettings = 7;
using AudioSettings = std::array<LONG, kAudioSettings>;

// The "Default" button's values: no echo cancellation, no voice detection,
// both volumes 25, input 1 only, no automatic gain, no remote speaker.
inline constexpr AudioSettings kDefaultAudioSettings = {0, 0, 25, 25, 1, 0, 0};

class AudioCodec {
public:
    virtual ~AudioCodec() = default;
    virtual bool DetectHardware() = 0;
    virtual bool RecordOpen() = 0;  // format 0
    virtual bool RecordStart() = 0;
    virtual bool RecordStop() = 0;
    virtual bool RecordClose() = 0;
    virtual bool PlaybackOpen() = 0;
    virtual bool PlaybackClose() = 0;
    // One coded frame into `buffer`; the status (1: a frame was delivered).
    virtual LONG RecordGetFrame(BYTE* buffer, LONG capacity, LONG& length) = 0;
    virtual bool PlaybackPutFrame(const BYTE* data, LONG length) = 0;
    virtual LONG RecordSignalLevel() = 0;
    virtual LONG Get(AudioSetting which) = 0;
    virtual void Put(AudioSetting which, LONG value) = 0;
    // Stores the codec's settings so that they survive a restart.
    virtual void Serialize() = 0;

    AudioSettings GetAll();
    void PutAll(const AudioSettings& values);
};

class CAmbrelCodec final : public AudioCodec {
public:
    // Creates the server; null with `failure` set when it cannot be.
    static std::unique_ptr<CAmbrelCodec> Create(HRESULT& failure);

    bool DetectHardware() override;
    bool RecordOpen() override;
    bool RecordStart() override;
    bool RecordStop() override;
    bool RecordClose() override;
    bool PlaybackOpen() override;
    bool PlaybackClose() override;
    LONG RecordGetFrame(BYTE* buffer, LONG capacity, LONG& length) override;
    bool PlaybackPutFrame(const BYTE* data, LONG length) override;
    LONG RecordSignalLevel() override;
    LONG Get(AudioSetting which) override;
    void Put(AudioSetting which, LONG value) override;
    void Serialize() override;

private:
    explicit CAmbrelCodec(platform::com::ComPtr<IAmbrel> server) : m_server(std::move(server)) {}
    platform::com::ComPtr<IAmbrel> m_server;
};

}  // namespace parlotun
