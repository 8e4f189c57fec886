/*
 * Adapts the in-process IAmbrel server to the AudioCodec interface and moves the audio page's
 * seven settings to and from it. Most calls go through answered, so a failed HRESULT and a zero
 * answer both come back as false. GetAll and PutAll walk the settings by index in the enum's
 * order, using the Get and Put switches. The frame calls pass raw buffers and limit the length the
 * server reports.
 */
#include "parlotun/audio_codec.h"

#include "platform/com/com.h"

namespace parlotun {
namespace {

// The answer of a call that reports through an out-parameter.
template <class Call>
bool answered(Call call) {
    // This starts at 0, so a call that fails before setting the out-parameter reads as no.
    LONG ok = 0;
    // Both conditions must hold. A successful HRESULT with ok at 0 is false, and a failed HRESULT
    // is false whatever ok holds.
    return SUCCEEDED(call(&ok)) && ok != 0;
}

}  // namespace

AudioSettings AudioCodec::GetAll() {
    AudioSettings values{};
    // Index i is cast to enum value i, so values[2] is RecordVolume. This relies on the enum order
    // matching kAudioSettings.
    for (std::size_t i = 0; i < kAudioSettings; ++i) values[i] = Get(static_cast<AudioSetting>(i));
    return values;
}

void AudioCodec::PutAll(const AudioSettings& values) {
    for (std::size_t i = 0; i < kAudioSettings; ++i) Put(static_cast<AudioSetting>(i), values[i]);
}

std::unique_ptr<CAmbrelCodec> CAmbrelCodec::Create(HRESULT& failure) {
    platform::com::ComPtr<IAmbrel> server;
    // On failure, `failure` keeps the HRESULT for the caller and no codec is made.
    failure = CoCreateInstance(CLSID_Ambrel, nullptr, CLSCTX_INPROC_SERVER, IID_IAmbrel, server.putVoid());
    if (FAILED(failure)) return nullptr;
    return std::unique_ptr<CAmbrelCodec>(new CAmbrelCodec(std::move(server)));
}

bool CAmbrelCodec::DetectHardware() { return answered([&](LONG* ok) { return m_server->DetectHardware(ok); }); }
// Recording is opened in the AB_FORMAT_64KPBS format.
bool CAmbrelCodec::RecordOpen() { return answered([&](LONG* ok) { return m_server->RecordOpen(AB_FORMAT_64KPBS, ok); }); }
bool CAmbrelCodec::RecordStart() { return answered([&](LONG* ok) { return m_server->RecordStart(ok); }); }
bool CAmbrelCodec::RecordStop() { return answered([&](LONG* ok) { return m_server->RecordStop(ok); }); }
bool CAmbrelCodec::RecordClose() { return answered([&](LONG* ok) { return m_server->RecordClose(ok); }); }
bool CAmbrelCodec::PlaybackOpen() { return answered([&](LONG* ok) { return m_server->PlaybackOpen(ok); }); }
bool CAmbrelCodec::PlaybackClose() { return answered([&](LONG* ok) { return m_server->PlaybackClose(ok); }); }

LONG CAmbrelCodec::RecordGetFrame(BYTE* buffer, LONG capacity, LONG& length) {
    // The server's method takes a BSTR pointer, so the caller's buffer is passed in that form with
    // `capacity` as its room.
    BSTR data = reinterpret_cast<BSTR>(buffer);
    LONG status = 0;
    length = 0;
    // A failed call reports status 0 and length 0.
    if (FAILED(m_server->RecordGetFrame(&data, capacity, &length, &status))) return 0;
    // With a capacity of 1024, a reported length of -1 or 2000 becomes 0, so callers never read
    // past the buffer.
    if (length < 0 || length > capacity) length = 0;  // never more than the room given
    return status;
}

bool CAmbrelCodec::PlaybackPutFrame(const BYTE* data, LONG length) {
    // The cast matches the server's non-const parameter.
    return answered([&](LONG* ok) { return m_server->PlaybackPutFrame(const_cast<BYTE*>(data), length, ok); });
}

LONG CAmbrelCodec::RecordSignalLevel() {
    LONG level = 0;
    // A failed read reports level 0.
    return SUCCEEDED(m_server->get_RecordSignalLevel(&level)) ? level : 0;
}

LONG CAmbrelCodec::Get(AudioSetting which) {
    // The getters' HRESULTs are ignored, so a getter that fails without writing leaves 0 for that
    // setting.
    LONG value = 0;
    switch (which) {
    case AudioSetting::Aec: m_server->get_AEC(&value); break;
    case AudioSetting::Vad: m_server->get_VAD(&value); break;
    case AudioSetting::RecordVolume: m_server->get_RecordVolume(&value); break;
    case AudioSetting::PlaybackVolume: m_server->get_PlaybackVolume(&value); break;
    case AudioSetting::Inputs: m_server->get_MixerInputsBits(&value); break;
    case AudioSetting::AutoGain: m_server->get_AutoGain(&value); break;
    case AudioSetting::RemoteSpeaker: m_server->get_RemoteSpeaker(&value); break;
    }
    return value;
}

void CAmbrelCodec::Put(AudioSetting which, LONG value) {
    // The setters' HRESULTs are not checked, so a rejected value goes unreported.
    switch (which) {
    case AudioSetting::Aec: m_server->put_AEC(value); break;
    case AudioSetting::Vad: m_server->put_VAD(value); break;
    case AudioSetting::RecordVolume: m_server->put_RecordVolume(value); break;
    case AudioSetting::PlaybackVolume: m_server->put_PlaybackVolume(value); break;
    case AudioSetting::Inputs: m_server->put_MixerInputsBits(value); break;
    case AudioSetting::AutoGain: m_server->put_AutoGain(value); break;
    case AudioSetting::RemoteSpeaker: m_server->put_RemoteSpeaker(value); break;
    }
}

// The HRESULT of Serialize is not checked.
void CAmbrelCodec::Serialize() { m_server->Serialize(); }

}  // namespace parlotun
