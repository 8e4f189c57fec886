// The library object of ambrel32 (one per process, counted), its entry point
// and the module's own trace object.

#include "ambrel32/ambrel_dll.h"
#include "ambrel32/wave_in.h"
#include "ambrel32/wave_out.h"
#include "common/lumo_deb.h"
#include "common/version_stamp.h"
#include "common/wave_device_map.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace {

// Runs once at static initialisation of the module, and its destructor at static teardown. It
// records the module's version against the address of DLLGetAPI and creates the trace object from
// its file configuration. It then sets the prefix, so that every trace line from here on, this
// first one included, begins "AMBRELSB: ". The trace object must exist before SetPrefix or
// LUMO_TRACE touch gpLumoDeb.
struct ModuleStart {
    ModuleStart() {
        RecordModuleVersion("AMBRELSB", reinterpret_cast<const void*>(&DLLGetAPI));
        LumoDebCreate(kLumoDebFromFile);
        gpLumoDeb->SetPrefix("AMBRELSB: ");
        LUMO_TRACE(5, "AMBRELSB Started...");
    }
    ~ModuleStart() { LumoDebDestroy(); }
};
ModuleStart gModule;

// Device ids are kept in 16 bits; 0xFFFF is the wave mapper.
UINT deviceOf(LONG id) {
    // Only the low 16 bits count. 0x0001FFFF and the fields' default of -1 both give 0xFFFF and so
    // the wave mapper, while 3 stays device 3.
    const WORD low = WORD(id & 0xFFFF);
    return low == 0xFFFF ? platform::WAVE_MAPPER : UINT(low);
}

// A percentage from the low 16 bits of an argument, at most 100.
LONG percentOf(LONG argument) { return std::min<LONG>(LONG(WORD(argument & 0xFFFF)), 100); }

// Serves the IAmbrelDll slots with one CWaveIn for recording and one CWaveOut for playback. Many
// slots answer a fixed 0 or 1 without touching either device. Device ids set through the interface
// only take effect at the next open.
class CAmbrelDll final : public IAmbrelDll {
public:
    ~CAmbrelDll() override = default;

    LONG GetVersion() override { return kAmbrelVersion; }
    LONG Release() override;
    // The argument is ignored. The device is closed first and its id set before Open, because Open
    // takes no id and would otherwise reuse the previous one.
    LONG RecordOpen(LONG) override {
        m_in.Close();
        m_in.SetDeviceId(deviceOf(m_recordDevice));
        return m_in.Open();
    }
    LONG RecordClose() override { return m_in.Close(); }
    LONG PlaybackOpen() override { return m_out.Open(deviceOf(m_playbackDevice)); }
    LONG PlaybackClose() override { return m_out.Close(); }
    // Fixed answers: the Is-full queries and PlaybackReset report 1, RecordReset 0.
    LONG GetRecordIsFull() override { return 1; }
    LONG GetPlaybackIsFull() override { return 1; }
    LONG PlaybackReset() override { return 1; }
    LONG RecordReset() override { return 0; }
    LONG RecordStop() override { return m_in.Stop(); }
    LONG RecordStart() override { return m_in.Start(); }
    LONG RecordGetFrame(AmbrelFrame* frame) override { return m_in.ReadData(frame); }
    LONG PlaybackPutFrame(AmbrelFrame* frame) override { return m_out.WriteData(frame); }
    LONG GetRecordSignalLevel(WORD* level) override {
        // A null pointer is skipped, yet the call still reports 1.
        if (level != nullptr) *level = m_in.SignalLevel();
        return 1;
    }
    LONG PutPlaybackVolume(LONG percent) override {
        // With the device closed this answers 0 and nothing is written to the mixer.
        return m_out.IsOpen() ? putVolume(WaveDirection::Playback, m_playbackDevice, percent) : 0;
    }
    LONG PutRecordVolume(LONG percent) override {
        return m_in.IsOpen() ? putVolume(WaveDirection::Record, m_recordDevice, percent) : 0;
    }
    LONG GetPlaybackVolume(WORD* percent) override {
        DWORD value = 0;
        // A null pointer, a closed device or a failed read all give 0 and leave *percent
        // untouched.
        if (percent == nullptr || !m_out.IsOpen() || !m_out.Volume(value)) {
            return 0;
        }
        *percent = WORD(std::min<DWORD>(value, 0xFFFF) * 100 / 0xFFFF);
        return 1;
    }
    LONG GetRecordVolume(WORD* percent) override {
        if (percent == nullptr || !m_in.IsOpen()) {
            return 0;
        }
        platform::WaveResult result{};
        // The mixer control is opened afresh on each call, for the record line of the device id
        // mapped as in deviceOf.
        auto control = platform::openMixerVolume(ReadWaveDevice(WaveDirection::Record, deviceOf(m_recordDevice)),
                                                 platform::MixerVolume::Line::Record, result);
        LONG value = 0;
        if (!control || control->get(value) != platform::WaveResult::Ok) {
            return 0;
        }
        // A control without a range reads as 0 rather than dividing by zero.
        const long long span = (long long)control->maximum() - control->minimum();
        *percent = WORD(span <= 0 ? 0 : std::clamp<long long>((value - control->minimum()) * 100 / span, 0, 100));
        return 1;
    }
    LONG PopupConfigDialog() override { return 1; }
    LONG PutRecordFormat(LONG) override { return 1; }
    LONG PutVAD(LONG, LONG) override { return 1; }
    LONG GetVAD() override { return 1; }
    LONG PutAEC(LONG, LONG) override { return 1; }
    LONG GetAEC() override { return 1; }
    LONG DetectHardware() override { return 1; }
    LONG Serialize() override { return 1; }
    LONG RecordSetDeviceID(LONG id) override {
        // Keeps only the low 16 bits, so the later deviceOf sees the same value whether the caller
        // passed -1 or 0xFFFF.
        m_recordDevice = LONG(id & 0xFFFF);
        return 1;
    }
    LONG PlayBackSetDeviceID(LONG id) override {
        m_playbackDevice = LONG(id & 0xFFFF);
        return 1;
    }
    LONG PutMixerInput(LONG, LONG) override { return 1; }
    LONG PutMixerInputsBits(LONG) override { return 1; }
    LONG GetMixerInput(LONG, WORD* value) override {
        if (value != nullptr) *value = 0;
        return 1;
    }
    LONG GetMixerInputsBits(WORD* bits) override {
        if (bits != nullptr) *bits = 1;
        return 1;
    }
    LONG PutRemoteSpeaker(LONG) override { return 1; }
    LONG GetRemoteSpeaker(WORD* value) override {
        if (value != nullptr) *value = 0;
        return 1;
    }
    LONG PutAutoGain(LONG) override { return 1; }
    LONG GetAutoGain(WORD* value) override {
        if (value != nullptr) *value = 0;
        return 1;
    }
    LONG RefreshHardwareTree() override { return 0; }
    LONG PutFilename(const char*) override { return 1; }
    LONG Reserved40() override { return 1; }
    LONG GetMemory(WORD*, LONG) override { return 1; }
    LONG PutMemory(LONG, LONG) override { return 1; }

private:
    // Scales the clamped percentage into the control's own range. For a range of -100 to 100 and
    // 25 percent, it gives -100 + 200 * 25 / 100 = -50. A negative span is treated as 0, which
    // leaves the value at the minimum. The long long arithmetic keeps span times percent from
    // overflowing.
    LONG putVolume(WaveDirection direction, LONG deviceId, LONG percent) {
        platform::WaveResult result{};
        auto control = platform::openMixerVolume(
            ReadWaveDevice(direction, deviceOf(deviceId)),
            direction == WaveDirection::Record ? platform::MixerVolume::Line::Record
                                               : platform::MixerVolume::Line::Playback,
            result);
        if (!control) {
            return 0;
        }
        const long long span = (long long)control->maximum() - control->minimum();
        const LONG value = LONG(control->minimum() + std::max<long long>(span, 0) * percentOf(percent) / 100);
        return control->set(value) == platform::WaveResult::Ok ? 1 : 0;
    }

    CWaveOut m_out;
    CWaveIn m_in;
    // -1 maps to the wave mapper until a Set...DeviceID call stores another id.
    LONG m_recordDevice = -1;
    LONG m_playbackDevice = -1;
};

// gLock guards gObject and gReferences together, for both DLLGetAPI and Release.
std::mutex gLock;
CAmbrelDll* gObject = nullptr;
LONG gReferences = 0;

// Only the call that takes the count from 1 to 0 detaches the object, and the delete runs after
// the lock is released. A Release with no references left changes nothing, and every call returns
// 0.
LONG CAmbrelDll::Release() {
    CAmbrelDll* last = nullptr;
    {
        std::lock_guard lock(gLock);
        if (gReferences > 0 && --gReferences == 0) {
            last = gObject;
            gObject = nullptr;
        }
    }
    delete last;
    return 0;
}

}  // namespace

// Every caller gets the same object until its count falls to zero. Each non-null return adds one
// reference that a Release must match. An allocation failure returns null without counting.
AMBREL32_EXPORT IAmbrelDll* DLLGetAPI() {
    LUMO_TRACE(5, "IAmbrelDll* DLLGetAPI");
    std::lock_guard lock(gLock);
    if (gObject == nullptr) {
        gObject = new (std::nothrow) CAmbrelDll;
        if (gObject == nullptr) {
            return nullptr;
        }
    }
    ++gReferences;
    return gObject;
}
