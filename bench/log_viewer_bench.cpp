// Opening a long activity log in the log viewer control: a cycled log of
// 100,000 entries (the newest in the middle of the file, as a log that has
// wrapped holds them) read through the control's ReadLogFile into its list,
// newest first. Reported per entry ("ns_per_entry"), against its baseline in
// the same run: the log engine's reader handing out the same entries alone
// ("reader_ns_per_entry"), the least the viewer has to wait for. The counter
// "viewer_vs_reader" is viewer time / reader time.
//
// The control lives in an off-screen widget application made here when the
// program has none yet.

#include "annalo/annalo_host.h"
#include "bench/bench_support.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "scrivane/scrivane_lib.h"

#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QTreeView>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kEntries = 100000;
constexpr int kNewestLine = 60000;  // the lines before it were written after the wrap

// A log that has cycled: every line an entry, ids and times rising to the
// newest at kNewestLine - 1, the oldest after it.
std::string cycledLog() {
    const std::string path = (std::filesystem::path(bench::temporaryHome()) / "cycled.log").string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "VLM\r\n1.0.0\r\nActivities Log\r\n1\r\n" << (kEntries + kNewestLine) << "\r\n13000\r\n1\r\n0\r\n\r\n";
    char line[160];
    for (int i = 0; i < kEntries; ++i) {
        const int id = i < kNewestLine ? kEntries + i + 1 : i + 1;
        const int second = id % 86400;
        std::snprintf(line, sizeof line, "%d,%d,%d,%02d%02d%02d,0,0,operator %d,entry %d", id, id % 47,
                      20240101 + (id / 86400), second / 3600, (second / 60) % 60, second % 60, id % 7, id);
        std::string text(line);
        text.resize(121, ' ');
        out << text << "\r\n";
    }
    return path;
}

// The reader alone: every entry handed out once.
int readAll(Izo_LogRead* reader, const std::string& path) {
    platform::com::Bstr file(path);
    if (FAILED(reader->OpenLogFile(file.get()))) return 0;
    short eventId = 0, flags = 0, status = 0;
    platform::com::Bstr date, time, user, info;
    int count = 0;
    for (HRESULT hr = reader->GetFirstLogEntry(&eventId, date.put(), time.put(), &flags, user.put(), &status,
                                               info.put());
         SUCCEEDED(hr);
         hr = reader->GetNextLogEntry(&eventId, date.put(), time.put(), &flags, user.put(), &status, info.put())) {
        ++count;
    }
    return count;
}

void BM_LogViewerOpen(benchmark::State& state) {
    bench::temporaryHome();
    if (bench::widgetApplication() == nullptr) {
        state.SkipWithError("the program runs without a widget application");
        return;
    }
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    const std::string path = cycledLog();
    platform::com::ComPtr<Izo_LogRead> reader;
    auto host = std::make_unique<CAnnaloHost>();
    auto window = std::make_unique<QWidget>();
    QWidget* viewer = host->Create() ? host->CreateControlWindow(window.get()) : nullptr;
    if (viewer == nullptr || FAILED(platform::com::createInstance(CLSID_zo_LogRead, reader))) {
        state.SkipWithError("the log viewer control or the log reader is not installed");
        return;
    }
    auto* list = viewer->findChild<QTreeView*>();
    double viewerSeconds = 0, readerSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        host->ReadLogFile(path);
        const auto shown = std::chrono::steady_clock::now();
        const int read = readAll(reader.get(), path);
        const auto end = std::chrono::steady_clock::now();
        if (list == nullptr || list->model()->rowCount() != kEntries || read != kEntries) {
            state.SkipWithError("the log was not read whole");
            break;
        }
        const double opened = std::chrono::duration<double>(shown - start).count();
        viewerSeconds += opened;
        readerSeconds += std::chrono::duration<double>(end - shown).count();
        state.SetIterationTime(opened);
    }
    const double iterations = double(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["ns_per_entry"] = viewerSeconds * 1e9 / (iterations * kEntries);
    state.counters["reader_ns_per_entry"] = readerSeconds * 1e9 / (iterations * kEntries);
    state.counters["viewer_vs_reader"] = readerSeconds > 0 ? viewerSeconds / readerSeconds : 0;
    state.SetItemsProcessed(state.iterations() * kEntries);
    host.reset();
    window.reset();
    reader.reset();
    CoUninitialize();
}
BENCHMARK(BM_LogViewerOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
