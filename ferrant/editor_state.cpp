/*
 * Keeps the settings record, the host's counts and the option flags as function-local statics, so
 * each is built on first use and shared by every caller in the process. Counts are clamped as they
 * are set, and ApplyEditorDefaults reads the adapter count to decide how many adapters get names
 * and recording values, so the counts need to be set before it runs. The resource library is
 * loaded on the first text request; every text, caption and format call goes through
 * LoadEditorResources and gives an empty result while the library or either of its two exports is
 * missing.
 */
#include "ferrant/editor_state.h"

#include "common/lumo_deb.h"
#include "platform/library.h"
#include "resources/setlorn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ferrant {

namespace {

// The record is large (35 KB): it lives on the heap for the process.
tagRemSettings& record() {
    // Allocated once on first call and not freed here, so the reference handed out stays valid for
    // every later caller.
    static auto* settings = new tagRemSettings{};
    return *settings;
}

struct Resources {
    HMODULE library = nullptr;
    SetLoadStringFn loadString = nullptr;
    SetLoadDialogCaptionFn loadCaption = nullptr;
};

Resources& resources() {
    static Resources loaded;
    return loaded;
}

// A negative value gives 0 and one above `most` gives `most`; the result always fits an int since
// `most` does.
int clampCount(LONG value, int most) { return int(std::clamp<LONG>(value, 0, most)); }

}  // namespace

tagRemSettings& EditorRecord() { return record(); }

EditorCounts& Counts() {
    static EditorCounts counts;
    return counts;
}

EditorOptions& Options() {
    static EditorOptions options;
    return options;
}

void SetAdapterCount(LONG value) { Counts().adapters = clampCount(value, RS_MAX_ADAPTERS); }
void SetCameraCount(LONG value) { Counts().cameras = clampCount(value, RS_MAX_CAMERAS); }
void SetRelayCount(LONG value) { Counts().relays = clampCount(value, RS_MAX_RELAYS); }
void SetAlarmCount(LONG value) { Counts().alarms = clampCount(value, RS_MAX_ALARMS); }

void ApplyEditorDefaults() {
    tagRemSettings& r = record();
    // The whole record is zeroed first, so adapters past the count and every field not set below
    // stay zero.
    std::memset(&r, 0, sizeof r);
    // The loop counts from 1 so the number filled into each name starts at 1 while the slot is n -
    // 1 (adapter 1 fills slot 0); cameras, relays and alarms get names for every slot of the
    // array, not only the counted ones.
    for (int n = 1; n <= Counts().adapters; ++n) {
        tagRemSetAdapter& adapter = r.Adapter[n - 1];
        SetField(adapter.szName, EditorFormat(165, n));
        for (int i = 1; i <= RS_MAX_CAMERAS; ++i) SetField(adapter.Camera[i - 1].szName, EditorFormat(166, i));
        for (int i = 1; i <= RS_MAX_RELAYS; ++i) SetField(adapter.Relay[i - 1].szName, EditorFormat(167, i));
        for (int i = 1; i <= RS_MAX_ALARMS; ++i) SetField(adapter.Alarm[i - 1].szName, EditorFormat(168, i));
        adapter.StillsFormat.wCompressionType = 1;
        adapter.StillsFormat.wCompressionQuality = 70;
        adapter.StillsFormat.wRecordingResolution = 1;
        adapter.RecCameras.dwFramesDelay = 120;
        for (auto& phone : adapter.RecDialOnAlarm.szPhoneList) SetField(phone, "0");
    }
}

bool LoadEditorResources() {
    Resources& r = resources();
    // Only a successful load is kept, so a failed one is tried again (and traced again) on the
    // next call.
    if (r.library != nullptr) return true;
    platform::LibraryError error;
    HMODULE library = platform::loadLibrary("setlorn.DLL", &error);
    if (library == nullptr) {
        LUMO_TRACE(1, "[E] the settings editor's resource library setlorn.DLL is missing (%u: %s)", unsigned(error.code),
                   error.text.c_str());
        return false;
    }
    auto loadString = reinterpret_cast<SetLoadStringFn>(platform::librarySymbol(library, "setLoadString"));
    auto loadCaption = reinterpret_cast<SetLoadDialogCaptionFn>(platform::librarySymbol(library, "setLoadDialogCaption"));
    if (loadString == nullptr || loadCaption == nullptr) {
        LUMO_TRACE(1, "[E] setlorn.DLL lacks its exports");
        // Released when either export is missing, so the kept resources stay empty and a non-null
        // library always comes with both functions set.
        platform::freeLibrary(library);
        return false;
    }
    r = {library, loadString, loadCaption};
    return true;
}

std::string EditorTextStd(UINT id) {
    if (!LoadEditorResources()) return {};
    char buffer[512] = {};
    // The buffer starts zeroed, so a loader that writes nothing gives an empty string.
    resources().loadString(id, buffer, int(sizeof buffer));
    return buffer;
}

QString EditorText(UINT id) { return QString::fromLocal8Bit(EditorTextStd(id)); }

QString EditorCaption(UINT id) {
    if (!LoadEditorResources()) return {};
    char buffer[256] = {};
    resources().loadCaption(id, buffer, int(sizeof buffer));
    return QString::fromLocal8Bit(buffer);
}

std::string EditorFormat(UINT id, long a) {
    const std::string format = EditorTextStd(id);
    char buffer[512] = {};
    // The library's formats take one number here ("Camera %d").
    std::snprintf(buffer, sizeof buffer, format.c_str(), int(a));
    return buffer;
}

std::string EditorFormatText(UINT id, const std::string& text) {
    const std::string format = EditorTextStd(id);
    char buffer[512] = {};
    std::snprintf(buffer, sizeof buffer, format.c_str(), text.c_str());
    return buffer;
}

}  // namespace ferrant
