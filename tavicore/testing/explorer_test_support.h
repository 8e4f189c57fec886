#pragma once
// Helpers of the event explorer's tests: a stations directory in the test's
// home (its storage and station files there, the real stations manager
// server), stations with adapters and cameras, and stored events whose start
// times the test chooses.

#include "common/kc_reg.h"
#include "common/product_registry.h"
#include "nordel/nordel_lib.h"
#include "platform/com/com.h"
#include "platform/folders.h"
#include "platform/time_convert.h"
#include "tavicore/event_file.h"
#include "tavicore/stations_mgr.h"
#include "tavicore/stills_devices.h"
#include "tavicore/tavicore_globals.h"
#include "tavicore/testing/event_test_support.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace explorertest {

namespace fs = std::filesystem;

inline constexpr const char* kStationA = "{5A17E000-0000-4000-8000-0000000000A1}";
inline constexpr const char* kStationB = "{5A17E000-0000-4000-8000-0000000000B2}";

// Points the stations directory's storage and station files at the test's home
// (before any stations manager is made).
inline std::string useTestStorage() {
    const fs::path storage = platform::homeFolder() / "storage";
    fs::create_directories(storage);
    CKcReg reg = CommonKey("Storage");
    reg.SetString(nullptr, "DefaultPath", storage.c_str());
    reg.SetString(nullptr, "StationsDBFolder", storage.c_str());
    evSetEventsStorageRoot("");
    return storage.string();
}

struct AdapterShape {
    std::string name;
    std::vector<std::string> cameras;
};

// Adds (or replaces) a station record.
inline void addStation(IZoStationsMgr* directory, const char* id, const std::string& name,
                       const std::vector<AdapterShape>& adapters) {
    ASSERT_NE(directory, nullptr);
    directory->StartQueryStation(id);
    auto record = std::make_unique<ZoStationRecord>();
    std::memset(record.get(), 0, sizeof *record);
    record->version = kZoStationRecordVersion;
    ASSERT_EQ(directory->GetStationInfo(record.get()), S_OK);
    std::snprintf(record->name, sizeof record->name, "%s", name.c_str());
    record->adapterNum = DWORD(adapters.size());
    for (std::size_t a = 0; a < adapters.size(); ++a) {
        std::snprintf(record->adapters[a].name, sizeof record->adapters[a].name, "%s", adapters[a].name.c_str());
        record->adapters[a].cameraNum = DWORD(adapters[a].cameras.size());
        for (std::size_t c = 0; c < adapters[a].cameras.size(); ++c) {
            std::snprintf(record->adapters[a].cameraNames[c], 260, "%s", adapters[a].cameras[c].c_str());
        }
    }
    ASSERT_EQ(directory->SetStationInfo(record.get()), S_OK);
    ASSERT_EQ(directory->WriteStationInfo(), S_OK);
}

// The local time of day `hour`:`minute`:`second` on 5 March 2024 as stored.
inline FILETIME at(WORD hour, WORD minute, WORD second) {
    SYSTEMTIME st{};
    st.wYear = 2024;
    st.wMonth = 3;
    st.wDay = 5;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    FILETIME ft{};
    platform::systemTimeToFileTime(st, ft);
    return ft;
}

// Rewrites an event file's start and end times (header checksum kept right).
inline void setTimes(const std::string& path, FILETIME start, FILETIME end) {
    std::vector<BYTE> bytes = eventtest::readBytes(path);
    ASSERT_GE(bytes.size(), sizeof(tagEventHeader));
    tagEventHeader h{};
    std::memcpy(&h, bytes.data(), sizeof h);
    h.ftStartTime = start;
    h.ftEndTime = end;
    DWORD sum = 0;
    const auto* raw = reinterpret_cast<const BYTE*>(&h);
    for (std::size_t i = 0; i < 82; ++i) sum += raw[i];
    h.dwChkSum = sum;
    std::memcpy(bytes.data(), &h, sizeof h);
    eventtest::writeBytes(path, bytes);
    // The folder scan takes an event's end from its file's last write.
    FILETIME utc{};
    ASSERT_TRUE(platform::localFileTimeToFileTime(end, utc));
    const ULONGLONG ticks = platform::fileTimeValue(utc) - platform::kFileTimeOf1970;
    const timespec times[2] = {{time_t(ticks / platform::kFileTicksPerSecond), 0},
                               {time_t(ticks / platform::kFileTicksPerSecond), long(ticks % platform::kFileTicksPerSecond) * 100}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A stored event of the station with `frames` frames of `frameBytes` each,
// starting at `start`; its path.
inline std::string storeEvent(const char* station, DWORD type, WORD adapter, WORD camera, DWORD number,
                              FILETIME start, int frames = 2, std::size_t frameBytes = 64) {
    std::vector<eventtest::Frame> shape(std::size_t(frames), eventtest::Frame{frameBytes, false});
    const std::string path = eventtest::writeEvent(eventtest::key(type, adapter, camera, number), shape, station);
    FILETIME end = platform::fileTimeFrom(platform::fileTimeValue(start) + 2 * platform::kFileTicksPerSecond);
    setTimes(path, start, end);
    return path;
}

// The JPEG frame record of a uniform w x h picture (B, G, R): its bitmap
// header with compression "JPEG" and the JPEG bytes. A non-zero header size
// makes the header claim another size than the JPEG holds.
inline std::vector<BYTE> jpegFrame(int width, int height, BYTE b, BYTE g, BYTE r, int headerWidth = 0,
                                   int headerHeight = 0) {
    std::vector<BYTE> source(40 + std::size_t(width) * height * 3);
    *reinterpret_cast<BITMAPINFOHEADER*>(source.data()) =
        BITMAPINFOHEADER{40, width, height, 1, 24, 0, DWORD(width * height * 3), 0, 0, 0, 0};
    for (std::size_t i = 40; i < source.size(); i += 3) {
        source[i] = b;
        source[i + 1] = g;
        source[i + 2] = r;
    }
    std::vector<BYTE> frame(source.size() + 40);
    CStillsDevices devices;
    const tagSTILLCODEC kind = STILLCODEC_JPEG;
    EXPECT_EQ(devices.InitDevices(&kind, 1), STILLS_NO_ERROR);
    EXPECT_EQ(devices[STILLCODEC_JPEG]->Compress(reinterpret_cast<BITMAPINFOHEADER*>(source.data()),
                                                 reinterpret_cast<BITMAPINFOHEADER*>(frame.data()), 90),
              STILLS_NO_ERROR);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(frame.data());
    frame.resize(40 + h->biSizeImage);
    h = reinterpret_cast<BITMAPINFOHEADER*>(frame.data());
    h->biCompression = 0x4745504A;  // "JPEG"
    if (headerWidth != 0) {
        h->biWidth = headerWidth;
        h->biHeight = headerHeight;
    }
    return frame;
}

// A stored JPEG event of `frames` pictures, one a second from `start` (all in
// the same second when `spreadSeconds` is false), picture `preAlarm` (1-based;
// 0: none) the last pre-alarm one, of width x height pictures; its path.
inline std::string storeJpegEvent(const char* station, DWORD type, WORD adapter, WORD camera, DWORD number,
                                  FILETIME start, int frames, bool spreadSeconds = true, int preAlarm = 0,
                                  int width = 32, int height = 24) {
    tagEventHeader header = eventtest::key(type, adapter, camera, number);
    CEventFile file(1, &header, static_cast<char*>(nullptr), station);
    for (int i = 0; i < frames; ++i) {
        std::vector<BYTE> frame = jpegFrame(width, height, BYTE(40 * i), 80, BYTE(200 - 20 * i));
        BITMAPINFOHEADER bitmap = *reinterpret_cast<BITMAPINFOHEADER*>(frame.data());
        tagEventSnapshot snap{};
        std::memcpy(snap.chMagic, i + 1 == preAlarm ? "LPRE" : "LUMA", 4);
        const ULONGLONG step = spreadSeconds ? platform::kFileTicksPerSecond : 1;
        snap.ftTime = platform::fileTimeFrom(platform::fileTimeValue(start) + ULONGLONG(i) * step);
        EXPECT_EQ(file.AddSnapShot(&snap, &bitmap, frame.data() + 40, 0), 1);
    }
    char path[MAX_PATH] = {};
    file.evGetFileName(path, sizeof path);
    file.CloseEvent(1);
    const ULONGLONG last =
        platform::fileTimeValue(start) + (spreadSeconds ? ULONGLONG(frames - 1) * platform::kFileTicksPerSecond : 0);
    setTimes(path, start, platform::fileTimeFrom(last));
    return path;
}

// The stations directory of the test's thread, with the servers registered:
// the object the thread's event files find their folders through, and the
// explorer's own (get()), whose walk through the stations the event files'
// queries must not disturb. Its storage and station files lie in the test's
// folder "storage", or with `homeFolders` where the home's settings name
// them (by default its program folder).
class Directory {
public:
    explicit Directory(bool homeFolders = false) {
        if (homeFolders) {
            evSetEventsStorageRoot("");
        } else {
            storage = useTestStorage();
        }
        CoInitialize(nullptr);
        platform::com::ensureServersRegistered();
        files = std::make_unique<CStationsMgr>();
        if (homeFolders) storage = files->DefaultStorage();
        SetThreadStationsMgr(files.get());
        explorer = std::make_unique<CStationsMgr>();
    }
    ~Directory() {
        SetThreadStationsMgr(nullptr);
        explorer.reset();
        files.reset();
        CoUninitialize();
    }
    IZoStationsMgr* get() const { return explorer->Get(); }

    std::string storage;
    std::unique_ptr<CStationsMgr> files;
    std::unique_ptr<CStationsMgr> explorer;
};

}  // namespace explorertest
