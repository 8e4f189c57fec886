// The event explorer's tree of one station whose four cameras hold 10,000 and
// 100,000 stored events, built as its thread builds it after a refresh: every
// event folder read again, the headers filtered and sorted newest first, the
// tree model filled. Both counts in the same iterations, each in a home of
// its own made once. Counters: "us_per_event_10k" and "us_per_event_100k",
// the time per event; "growth_per_event", their ratio (1.0 = flat: an event
// costs the same whatever the count).

#include "bench/bench_support.h"
#include "common/kc_reg.h"
#include "common/product_registry.h"
#include "nordel/nordel_lib.h"
#include "platform/com/com.h"
#include "platform/time_convert.h"
#include "tavicore/event_file.h"
#include "tavicore/explorer_store.h"
#include "tavicore/explorer_tree_model.h"
#include "tavicore/stations_mgr.h"
#include "tavicore/tavicore_globals.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kStation = "{5A17E000-0000-4000-8000-00000000BE4C}";
constexpr int kCameras = 4;

// One home: its storage, its station and the two stations directory objects
// of the thread (the event files' and the explorer's own).
struct Home {
    std::string folder;
    std::unique_ptr<CStationsMgr> files;
    std::unique_ptr<CStationsMgr> explorer;
    std::size_t events = 0;
};

bool writeAll(const std::string& path, const std::vector<BYTE>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return ::close(fd) == 0 && ok;
}

// A home whose station has `count` events spread over its cameras; false when
// it could not be made.
bool makeHome(Home& home, std::size_t count) {
    home.folder = bench::temporaryFolder("vlm-explorer");
    ::setenv("VELMOOR_HOME", home.folder.c_str(), 1);
    platform::com::ensureServersRegistered();  // each home's registry knows its servers
    CKcReg storage = CommonKey("Storage");
    storage.SetString(nullptr, "DefaultPath", home.folder.c_str());
    storage.SetString(nullptr, "StationsDBFolder", home.folder.c_str());
    home.files = std::make_unique<CStationsMgr>();
    home.explorer = std::make_unique<CStationsMgr>();
    IZoStationsMgr* directory = home.explorer->Get();
    if (home.files->Get() == nullptr || directory == nullptr) return false;
    SetThreadStationsMgr(home.files.get());
    directory->StartQueryStation(kStation);
    auto record = std::make_unique<ZoStationRecord>();
    std::memset(record.get(), 0, sizeof *record);
    record->version = kZoStationRecordVersion;
    directory->GetStationInfo(record.get());
    std::snprintf(record->name, sizeof record->name, "Bench station");
    record->adapterNum = 1;
    record->adapters[0].cameraNum = kCameras;
    if (directory->SetStationInfo(record.get()) != S_OK || directory->WriteStationInfo() != S_OK) return false;
    // One real event file, copied under every number with its own start time.
    tagEventHeader header{};
    header.dwType = EVENT_TYPE_AUTOMATIC;
    std::vector<BYTE> bytes;
    for (int camera = 0; camera < kCameras; ++camera) {
        header.wCamera = WORD(camera);
        header.dwEventNumber = 1;
        CEventFile file(1, &header, static_cast<char*>(nullptr), kStation);
        std::vector<BYTE> data(64, BYTE(camera));
        tagEventSnapshot snap{};
        snap.dwSize = DWORD(data.size());
        if (!file.AddSnapShot(&snap, nullptr, data.data(), 0)) return false;
        char path[MAX_PATH] = {};
        file.evGetFileName(path, sizeof path);
        file.CloseEvent(1);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        bytes.assign(86 + 32 + 64, 0);
        const bool read = fd >= 0 && ::read(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        if (fd >= 0) ::close(fd);
        if (!read) return false;
        const std::string folder = std::string(path).substr(0, std::string(path).rfind('/'));
        for (std::size_t n = 1; n <= count / kCameras; ++n) {
            tagEventHeader h{};
            std::memcpy(&h, bytes.data(), sizeof h);
            h.dwEventNumber = DWORD(n);
            h.ftStartTime = platform::fileTimeFrom(platform::fileTimeValue(h.ftStartTime) -
                                                   ULONGLONG((n * 7919) % 100000) * platform::kFileTicksPerSecond);
            DWORD sum = 0;
            for (std::size_t i = 0; i < 82; ++i) sum += reinterpret_cast<const BYTE*>(&h)[i];
            h.dwChkSum = sum;
            std::memcpy(bytes.data(), &h, sizeof h);
            if (!writeAll(folder + "/Event_" + std::to_string(n) + ".trg", bytes)) return false;
        }
    }
    home.events = count;
    SetThreadStationsMgr(nullptr);
    return true;
}

// Seconds for one build of the home's tree, after a refresh.
double timeBuild(Home& home, benchmark::State& state) {
    ::setenv("VELMOOR_HOME", home.folder.c_str(), 1);
    SetThreadStationsMgr(home.files.get());
    CExplorerStore store(home.explorer->Get());
    CExplorerTreeModel model;
    ExpBuildOptions options;
    options.kind = EVENT_TYPE_AUTOMATIC;
    options.reloadAll = true;
    const auto start = std::chrono::steady_clock::now();
    const auto snapshot = store.BuildStationTree(options);
    model.Reset(*snapshot);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (model.EventCount() != home.events) state.SkipWithError("the tree does not hold every event");
    SetThreadStationsMgr(nullptr);
    return seconds;
}

void BM_ExplorerBuildTree10kAnd100k(benchmark::State& state) {
    static Home small, large;
    static const bool made = [] {
        CoInitialize(nullptr);
        return makeHome(small, 10000) && makeHome(large, 100000);
    }();
    if (!made) {
        state.SkipWithError("the homes with their events could not be made");
        return;
    }
    double smallSeconds = 0, largeSeconds = 0;
    for (auto _ : state) {
        smallSeconds += timeBuild(small, state);
        largeSeconds += timeBuild(large, state);
    }
    const double runs = double(state.iterations());
    const double perSmall = smallSeconds / runs / double(small.events) * 1e6;
    const double perLarge = largeSeconds / runs / double(large.events) * 1e6;
    state.counters["us_per_event_10k"] = perSmall;
    state.counters["us_per_event_100k"] = perLarge;
    state.counters["growth_per_event"] = perSmall > 0 ? perLarge / perSmall : 0;
}
BENCHMARK(BM_ExplorerBuildTree10kAnd100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
