// Filling the site book control with 500 and with 5,000 stations of one group:
// the control made by its class and its window made inside a widget, which
// opens the address database, lists the groups and lists the group's
// stations, as when the operator opens the site book. Baseline, taken in
// turns with it in each iteration: the same stations' names read by one plain
// SQLite query into a plain list widget. Counters: per_station_us and
// plain_per_station_us, the time per station listed by each, and vs_plain,
// the control's time over the baseline's. Each count has an address folder
// of its own under the run's home, filled once.

#include "bench/bench_support.h"
#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "nordel/nordel_lib.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/control_window.h"
#include "platform/sqlite_handles.h"
#include "tollven/tollven_lib.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>
#include <QWidget>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr const char* kGroup = "Main Group";

void useAddressFolder(const std::string& folder) {
    CKcReg reg("Quennel", "Velmoor", "Common", "AddressBook");
    reg.SetString(nullptr, "Path", folder.c_str());
}

// The address folder holding `count` stations of the main group; empty when
// it could not be filled.
const std::string& addressFolder(int count) {
    static std::map<int, std::string> made;
    std::string& folder = made[count];
    if (!folder.empty()) return folder;
    const std::string candidate = bench::temporaryFolder("vlm-site-book");
    useAddressFolder(candidate);
    platform::com::ComPtr<Izo_AddressMgr> mgr;
    char group[kAddrGroupNameBytes] = {};
    if (FAILED(platform::com::createInstance(CLSID_zo_AddressMgr, mgr)) ||
        mgr->GetEnum_FirstGroup(group) != kAddrErrNoMore || FAILED(mgr->SetGroup(kGroup))) {
        return folder;
    }
    for (int n = 0; n < count; ++n) {
        STATION_SHORT_INFO record{};
        fixed_text::Write(record.StationName, "Site " + std::to_string(n));
        fixed_text::Write(record.GroupName, kGroup);
        fixed_text::Write(record.CommPath, "10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250));
        if (FAILED(mgr->SetStationInfo(&record))) return folder;
    }
    folder = candidate;
    return folder;
}

bool prepare(benchmark::State& state) {
    bench::temporaryHome();
    static const bool ready = [] {
        CoInitialize(nullptr);
        platform::com::ensureServersRegistered();
        bench::widgetApplication();
        return true;
    }();
    (void)ready;
    const std::string& folder = addressFolder(int(state.range(0)));
    if (folder.empty()) {
        state.SkipWithError("the address database could not be filled");
        return false;
    }
    useAddressFolder(folder);
    return true;
}

// The site book control made by its class and its window made inside `host`,
// listing the group's stations; false when it could not be made or did not
// list all `count`.
bool fillControl(QWidget& host, int count) {
    platform::com::ComPtr<IControlWindow> control;
    QWidget* window = nullptr;
    if (FAILED(platform::com::createInstance(CLSID_Tollven, control)) ||
        FAILED(control->CreateControlWindow(&host, &window))) {
        return false;
    }
    // The window goes with its control, released on return.
    auto* stations = window->findChild<QListWidget*>(QStringLiteral("stationList"));
    return stations != nullptr && stations->count() == count;
}

// The same names by one prepared query into a plain list widget; false when
// it did not list all `count`.
bool fillPlainList(const std::string& file, int count) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    platform::Database db(raw);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT StationName FROM StationsInfo WHERE GroupName = ?1 ORDER BY rowid", -1,
                       &statement, nullptr);
    platform::Statement query(statement);
    sqlite3_bind_text(query.get(), 1, kGroup, -1, SQLITE_STATIC);
    QStringList names;
    while (sqlite3_step(query.get()) == SQLITE_ROW) {
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0)));
    }
    QListWidget list;
    list.addItems(names);
    return list.count() == count;
}

// Each iteration fills the control, then the plain list (the baseline), in
// turns, so both meet the same load of the machine. The iteration's time is
// the control's; the counters give both per station and their ratio.
void BM_SiteBookFill(benchmark::State& state) {
    if (!prepare(state)) return;
    const int count = int(state.range(0));
    const std::string file = addressFolder(count) + "/stationsdb.mdb";
    QWidget host;
    double control = 0;
    double plain = 0;
    for (auto _ : state) {
        const auto a = std::chrono::steady_clock::now();
        const bool listed = fillControl(host, count);
        const auto b = std::chrono::steady_clock::now();
        const bool plainListed = fillPlainList(file, count);
        const auto c = std::chrono::steady_clock::now();
        if (!listed || !plainListed) {
            state.SkipWithError(!listed ? "the control did not list every station"
                                        : "the query did not list every station");
            return;
        }
        const double seconds = std::chrono::duration<double>(b - a).count();
        state.SetIterationTime(seconds);
        control += seconds;
        plain += std::chrono::duration<double>(c - b).count();
    }
    const double stations = double(count) * double(state.iterations());
    state.counters["per_station_us"] = 1e6 * control / stations;
    state.counters["plain_per_station_us"] = 1e6 * plain / stations;
    state.counters["vs_plain"] = plain > 0 ? control / plain : 0;
}
BENCHMARK(BM_SiteBookFill)->Arg(500)->Arg(5000)->ArgName("stations")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
