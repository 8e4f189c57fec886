// The event explorer's work that is not painting: its thread, its tree of
// stations, adapters, cameras and events built from the stations directory and
// the event folders, received lists and events, erasing, and the export.

#include "tavicore/explorer_export.h"
#include "tavicore/explorer_store.h"
#include "tavicore/explorer_tree.h"
#include "tavicore/explorer_tree_model.h"
#include "tavicore/mx_thread.h"
#include "tavicore/product_key.h"
#include "tavicore/testing/explorer_test_support.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <tuple>

using namespace explorertest;
namespace fs = std::filesystem;

namespace {

// ---- the thread ----

constexpr UINT kMsgBlock = 0xB001;    // the handler waits until released (or the stop state, when told)
constexpr UINT kMsgCount = 0xB002;

class TestThread : public CMxThread {
public:
    using CMxThread::CMxThread;
    std::atomic<int> inits{0}, exits{0}, seconds{0}, counted{0};
    std::atomic<bool> release{false};
    std::atomic<bool> obeyStop{true};

    BOOL MxSecondInstance() override {
        ++seconds;
        return TRUE;
    }

protected:
    BOOL InitInstance() override {
        ++inits;
        return CMxThread::InitInstance();
    }
    int ExitInstance() override {
        ++exits;
        return CMxThread::ExitInstance();
    }
    LRESULT OnThreadMessage(UINT msg, WPARAM, LPARAM) override {
        if (msg == kMsgCount) ++counted;
        if (msg == kMsgBlock) {
            while (!release && !(obeyStop && StopRequested())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }
};

TEST(MxThread, CreateRunsOneThreadAndTerminateWaitsForIt) {
    TestThread thread(1);
    EXPECT_TRUE(thread.MxTerminate());  // never started: at once
    EXPECT_FALSE(thread.IsRunning());
    ASSERT_TRUE(thread.MxCreate());
    EXPECT_EQ(thread.Error()->LastCode(), MXERR_OK);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_NE(thread.ThreadWindow(), 0u);
    // A second create finds it running: no second thread.
    ASSERT_TRUE(thread.MxCreate());
    EXPECT_EQ(thread.seconds.load(), 1);
    EXPECT_EQ(thread.inits.load(), 1);
    for (int i = 0; i < 3; ++i) platform::PostMessage(thread.ThreadWindow(), kMsgCount, 0, 0);
    ASSERT_TRUE(thread.MxTerminate());
    // Terminate returned after the thread itself: its messages were served,
    // its exit ran and its queue is gone.
    EXPECT_EQ(thread.counted.load(), 3);
    EXPECT_EQ(thread.exits.load(), 1);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.ThreadWindow(), 0u);
    // It can be started again.
    ASSERT_TRUE(thread.MxCreate());
    EXPECT_EQ(thread.inits.load(), 2);
    EXPECT_TRUE(thread.MxTerminate());
}

TEST(MxThread, ModeZeroRunsOnTheCallersThread) {
    TestThread thread(0);
    ASSERT_TRUE(thread.MxCreate());
    EXPECT_EQ(thread.inits.load(), 1);
    EXPECT_EQ(thread.ThreadWindow(), 0u);
    EXPECT_TRUE(thread.MxTerminate());
}

// A thread busy past the first wait is asked to stop (209 recorded); one that
// stops then has ended when terminate returns TRUE.
TEST(MxThread, BusyThreadIsAskedToStopWithinTheSecondWait) {
    TestThread thread(1);
    thread.SetTimeouts(10000, 50);
    ASSERT_TRUE(thread.MxCreate());
    platform::PostMessage(thread.ThreadWindow(), kMsgBlock, 0, 0);
    EXPECT_TRUE(thread.MxTerminate());
    EXPECT_EQ(thread.Error()->LastCode(), MXERR_CLOSE_NOT_ENDED);
    EXPECT_EQ(thread.exits.load(), 1);
}

// One that does not stop either gives 210 and FALSE; the object still never
// leaves it running: its end is waited for before the object goes.
TEST(MxThread, ThreadThatIgnoresStopFailsTerminateButNeverOutlivesTheObject) {
    auto thread = std::make_unique<TestThread>(1);
    thread->obeyStop = false;
    thread->SetTimeouts(10000, 30);
    ASSERT_TRUE(thread->MxCreate());
    platform::PostMessage(thread->ThreadWindow(), kMsgBlock, 0, 0);
    EXPECT_FALSE(thread->MxTerminate());
    EXPECT_EQ(thread->Error()->LastCode(), MXERR_BRUTAL_END);
    EXPECT_TRUE(thread->StopRequested());
    std::atomic<bool>& release = thread->release;
    std::thread releaser([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    thread.reset();  // waits for the thread, which uses the object until released
    releaser.join();
}

// ---- tabs, kinds and helpers ----

TEST(ExplorerKinds, TabsKindsSelectorsAndStationIds) {
    struct KindCase {
        DWORD kind;
        int tab;
    };
    for (const KindCase& c : {KindCase{1, 0}, {2, 1}, {64, 2}, {32, 3}, {4, 4}, {256, 4}, {512, 4}, {772, 4},
                               {8, 0}, {0x20001, 0}}) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(ExpTabOfKind(c.kind), c.tab);
    }
    EXPECT_EQ(ExpKindOfTab(2), 64u);
    EXPECT_EQ(ExpKindOfTab(5), 1u);
    EXPECT_EQ(ExpSelectorsOfKind(128).eventType, 999);
    EXPECT_EQ(ExpSelectorsOfKind(1 | EVENT_TYPE_FROM_REMOTE).streamType, 1);
    EXPECT_EQ(ExpSelectorsOfKind(3).streamType, 999);
    EXPECT_TRUE(ExpIsStationUuid(kStationA));
    EXPECT_TRUE(ExpIsStationUuid("5A17E000-0000-4000-8000-0000000000A1"));
    for (const char* bad : {"", "..", "Stand-in site", "{5A17E000-0000-4000-8000-0000000000A1", "../x", "{ST-9}"}) {
        EXPECT_FALSE(ExpIsStationUuid(bad)) << bad;
    }
}

TEST(ExplorerKinds, EventsSortNewestFirstAndEqualTimesPutTheSecondFirst) {
    std::vector<tagEventHeader> events(4);
    const FILETIME times[] = {at(8, 0, 0), at(9, 0, 0), at(8, 0, 0), at(7, 0, 0)};
    for (DWORD i = 0; i < 4; ++i) {
        events[i].ftStartTime = times[i];
        events[i].dwEventNumber = i;
    }
    ExpSortNewestFirst(events);
    std::vector<DWORD> order;
    for (const auto& e : events) order.push_back(+e.dwEventNumber);
    EXPECT_EQ(order, (std::vector<DWORD>{1, 2, 0, 3}));
    tagEventHeader h{};
    h.ftStartTime = at(7, 8, 9);
    h.ftEndTime = at(17, 0, 1);
    EXPECT_EQ(ExpEventLabel(h), "07:08:09 05/03/2024 - 17:00:01 05/03/2024");
}

// ---- the store ----

class ExplorerStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory = std::make_unique<Directory>();
        addStation(directory->get(), kStationA, "North gate", {{"Front", {"Door", "Yard"}}, {"Back", {"Dock"}}});
        addStation(directory->get(), kStationB, "South", {{"Only", {"Lobby"}}});
    }
    void TearDown() override { directory.reset(); }

    static const ExpStationItem* station(const ExplorerSnapshot& s, const char* id) {
        for (const auto& item : s.stations) {
            if (item.id == id) return &item;
        }
        return nullptr;
    }

    std::unique_ptr<Directory> directory;
};

TEST_F(ExplorerStoreTest, BuildsStationsAdaptersCamerasAndTheirEventsNewestFirst) {
    storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 1, 1, at(8, 0, 0));
    storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 1, 2, at(9, 0, 0));
    storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 1, 0, 1, at(7, 0, 0));
    storeEvent(kStationA, EVENT_TYPE_MANUAL, 0, 0, 1, at(6, 0, 0));   // another tab
    storeEvent(kStationB, EVENT_TYPE_MOVIE, 0, 0, 1, at(5, 0, 0));

    CExplorerStore store(directory->get());
    ExpBuildOptions options;
    options.kind = 1;
    options.connectedId = "{5a17e000-0000-4000-8000-0000000000a1}";  // another letter case
    auto tree = store.BuildStationTree(options);
    ASSERT_EQ(tree->stations.size(), 2u);
    EXPECT_FALSE(tree->cancelled);
    EXPECT_EQ(tree->eventCount, 3u);
    const ExpStationItem* a = station(*tree, kStationA);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->connected);
    EXPECT_EQ(a->label, "North gate");
    ASSERT_EQ(a->adapters.size(), 2u);
    EXPECT_EQ(a->adapters[0].label, "Front");
    ASSERT_EQ(a->adapters[0].cameras.size(), 2u);  // no quad items on this tab
    const ExpCameraItem& yard = a->adapters[0].cameras[1];
    EXPECT_EQ(yard.label, "Yard");
    ASSERT_EQ(yard.events.size(), 2u);
    EXPECT_EQ(+yard.events[0].dwEventNumber, 2u);  // 9 o'clock first
    EXPECT_EQ(+yard.events[1].dwEventNumber, 1u);
    EXPECT_EQ(yard.diskCount, 2u);
    EXPECT_EQ(a->adapters[1].cameras[0].events.size(), 1u);
    EXPECT_FALSE(station(*tree, kStationB)->connected);

    // The movie tab: each adapter ends in two quad items; the movie is listed.
    options.kind = kExpMovieKinds;
    tree = store.BuildStationTree(options);
    const ExpStationItem* b = station(*tree, kStationB);
    ASSERT_EQ(b->adapters[0].cameras.size(), 3u);
    EXPECT_TRUE(b->adapters[0].cameras[1].quad);
    EXPECT_EQ(b->adapters[0].cameras[1].camera, 1);
    EXPECT_EQ(b->adapters[0].cameras[2].camera, 2);
    EXPECT_EQ(b->adapters[0].cameras[0].events.size(), 1u);
}

// The names of a station's record show by their letters in the tree, whether
// the record holds them in UTF-8 or, as an older program kept them (a site's
// 8-bit names, filed as they came), in 8-bit text (Windows-1252).
TEST_F(ExplorerStoreTest, StationAdapterAndCameraNamesShowByTheirLetters) {
    const struct {
        const char* what;
        std::string station, adapter, camera;
    } kCases[] = {
        {"utf-8", "Zentrale Süd Straße", "Kärtchen", "Café Tür Nordseite"},
        {"8-bit", "Zentrale S\xFC" "d Stra\xDF" "e", "K\xE4rtchen", "Caf\xE9 T\xFCr Nordseite"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        addStation(directory->get(), kStationB, c.station, {{c.adapter, {c.camera}}});
        CExplorerStore store(directory->get());
        ExpBuildOptions options;
        options.kind = 1;
        auto tree = store.BuildStationTree(options);
        const ExpStationItem* b = station(*tree, kStationB);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->label, "Zentrale Süd Straße");
        ASSERT_EQ(b->adapters.size(), 1u);
        EXPECT_EQ(b->adapters[0].label, "Kärtchen");
        ASSERT_EQ(b->adapters[0].cameras.size(), 1u);
        EXPECT_EQ(b->adapters[0].cameras[0].label, "Café Tür Nordseite");
    }
}

TEST_F(ExplorerStoreTest, TheDateFilterNarrowsAndACachedListIsReadAgainOnlyOnReload) {
    storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));
    storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 2, at(12, 0, 0));
    CExplorerStore store(directory->get());
    ExpBuildOptions options;
    options.kind = 1;
    EXPECT_EQ(store.BuildStationTree(options)->eventCount, 2u);

    CKcReg filter = ProductKey("Filter");
    DWORD on = 1;
    filter.SetDword("Filter", "Filter Type", &on);
    CKcReg dates = ProductKey("Filter\\DateFilter");
    dates.SetString("Filter\\DateFilter", "From Date", "5/3/2024 10:0:0");
    dates.SetString("Filter\\DateFilter", "To Date", "5/3/2024 12:0:0");  // both ends included
    auto tree = store.BuildStationTree(options);
    ASSERT_EQ(tree->eventCount, 1u);
    EXPECT_EQ(+station(*tree, kStationA)->adapters[0].cameras[0].events[0].dwEventNumber, 2u);

    // A new file is seen only when the lists are read again.
    storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 3, at(11, 0, 0));
    EXPECT_EQ(store.BuildStationTree(options)->eventCount, 1u);
    options.reloadAll = true;
    EXPECT_EQ(store.BuildStationTree(options)->eventCount, 2u);
}

TEST_F(ExplorerStoreTest, AStoppedBuildKeepsWhatItBuiltAndSaysSo) {
    storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));
    CExplorerStore store(directory->get());
    EventStopFlag stop{true};
    ExpBuildOptions options;
    options.kind = 1;
    options.stop = &stop;
    auto tree = store.BuildStationTree(options);
    EXPECT_TRUE(tree->cancelled);
    EXPECT_EQ(tree->eventCount, 0u);
    // The next build (not stopped) reads the list that the stop left unread.
    stop = false;
    EXPECT_EQ(store.BuildStationTree(options)->eventCount, 1u);
}

TEST_F(ExplorerStoreTest, ReceivedListsAndEventsUpdateTheirCamera) {
    storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));
    CExplorerStore store(directory->get());
    ExpBuildOptions options;
    options.kind = 1;
    store.BuildStationTree(options);

    // A list the station sent lies in the camera's folder: its events come
    // as remote ones, one of them the event stored here already.
    tagEventDirListCamera sent{};
    sent.dwType = 1;
    sent.wAdapter = 0;
    sent.wCamera = 0;
    std::snprintf(sent.szStation, sizeof sent.szStation, "%s", kStationA);
    for (auto [number, time] : {std::pair{7u, at(6, 0, 0)}, std::pair{1u, at(8, 0, 0)}}) {
        tagEventHeader h = eventtest::key(1, 0, 0, number);
        std::memcpy(h.chMagic, "VHED", 4);
        h.ftStartTime = time;
        DWORD sum = 0;
        for (std::size_t i = 0; i < 82; ++i) sum += reinterpret_cast<const BYTE*>(&h)[i];
        h.dwChkSum = sum;
        CEventFile::evAddToTail(&sent.remoteList, new tagEventHeaderNode{h, nullptr, nullptr});
    }
    ASSERT_EQ(CEventFile::evSaveRemoteListToFile(&sent), 1);
    CEventFile::evFree(&sent.remoteList);
    ExpListHead head{};
    CEventFile::evListRecordToBytes(&sent, head.data());
    ExpCameraUpdate update = store.LoadReceivedList(head);
    ASSERT_TRUE(update.loaded);
    EXPECT_TRUE(update.fromList);
    EXPECT_EQ(update.station, kStationA);
    ASSERT_EQ(update.camera.events.size(), 2u);
    EXPECT_FALSE(ExpIsRemoteEvent(update.camera.events[0]));  // the stored one, 8 o'clock
    EXPECT_TRUE(ExpIsRemoteEvent(update.camera.events[1]));
    EXPECT_EQ(+update.camera.events[1].dwEventNumber, 7u);

    // A received event joins the stored events of its camera.
    const std::string filed = storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 2, at(9, 0, 0));
    update = store.AddReceivedEvent(kStationA, eventtest::headerOf(filed));
    ASSERT_TRUE(update.loaded);
    EXPECT_EQ(update.camera.events.size(), 3u);
    EXPECT_EQ(+update.camera.events[0].dwEventNumber, 2u);

    // Forgetting the remote one leaves two; a build shows the same.
    store.ForgetEvent(kStationA, 1, update.camera.events[2]);
    EXPECT_EQ(store.BuildStationTree(options)->eventCount, 2u);

    // A list for a station whose head names no folder is refused.
    std::snprintf(sent.szStation, sizeof sent.szStation, "%s", "../elsewhere");
    CEventFile::evListRecordToBytes(&sent, head.data());
    EXPECT_FALSE(store.LoadReceivedList(head).loaded);
}

// A site's list of a camera is its own record of what it holds: the explorer
// shows it and leaves it as filed. Closing the explorer keeps every event in
// it, each as it came: the one filed here already (shown once, as the stored
// one), the one removed from the tree, a damaged one, and the list's head.
TEST_F(ExplorerStoreTest, ClosingLeavesTheSitesListOfACameraAsFiled) {
    addStation(directory->get(), kStationA, "Gare „Nord“ – Café", {{"Quai Süd", {"Tür Öst"}}});
    storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));  // asked of the site and filed here
    tagEventDirListCamera sent{};
    sent.dwType = EVENT_TYPE_AUTOMATIC;
    sent.dwEventCount = 4;
    std::snprintf(sent.szStation, sizeof sent.szStation, "%s", kStationA);
    std::vector<BYTE> filed(kEventDirListRecordSize);
    CEventFile::evListRecordToBytes(&sent, filed.data());
    filed[0] = 0x5A;  // a byte of the site's own
    CEventFile sum;
    for (auto [number, time] : {std::pair{4u, at(8, 0, 0)}, std::pair{5u, at(9, 0, 0)}, std::pair{6u, at(10, 0, 0)},
                                std::pair{7u, at(11, 0, 0)}}) {
        tagEventHeader h = eventtest::key(EVENT_TYPE_AUTOMATIC, 0, 0, number);
        std::memcpy(h.chMagic, "VHED", 4);
        h.ftStartTime = time;
        h.dwChkSum = sum.CalculateChkSum(reinterpret_cast<const BYTE*>(&h), 82) + (number == 7 ? 1 : 0);
        const auto* bytes = reinterpret_cast<const BYTE*>(&h);
        filed.insert(filed.end(), bytes, bytes + sizeof h);
    }
    char folder[MAX_PATH] = {};
    const tagEventHeader key = eventtest::key(EVENT_TYPE_AUTOMATIC, 0, 0, 0);
    ASSERT_TRUE(CEventFile::evMakePathName(kStationA, &key, folder, sizeof folder));
    const std::string list = std::string(folder) + "/EventsRemote.hdr";
    eventtest::writeBytes(list, filed);
    ExpBuildOptions alarms;
    alarms.kind = EVENT_TYPE_AUTOMATIC;
    {
        CExplorerStore store(directory->get());
        const auto tree = store.BuildStationTree(alarms);
        const ExpStationItem* a = station(*tree, kStationA);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->label, "Gare „Nord“ – Café");
        const std::vector<tagEventHeader>& shown = a->adapters[0].cameras[0].events;
        std::vector<std::pair<DWORD, bool>> numbers;  // number, remote
        for (const tagEventHeader& h : shown) numbers.emplace_back(+h.dwEventNumber, ExpIsRemoteEvent(h));
        ASSERT_EQ(numbers, (std::vector<std::pair<DWORD, bool>>{{6, true}, {5, true}, {1, false}}));
        store.ForgetEvent(kStationA, 1, shown[0]);
        EXPECT_EQ(store.BuildStationTree(alarms)->eventCount, 2u);
    }
    const std::vector<BYTE> after = eventtest::readBytes(list);
    EXPECT_EQ((after.size() - kEventDirListRecordSize) / sizeof(tagEventHeader), 4u) << "events in the site's list";
    EXPECT_TRUE(after == filed) << "the site's list changed when the explorer closed";
}

// The road of a site's list: the site lists a camera's events of one kind
// (its own folder scan), the list is filed here under the kind it names, one
// event of it is fetched and filed here among the events of its filing kind,
// and the explorer shows the list on that kind's tab. The site recorded two
// of the events in the same second: the one fetched shows once, as the stored
// one, and the other stays listed, to be fetched.
TEST_F(ExplorerStoreTest, ASitesListShowsWithItsKindsEventsAndHidesOnlyTheEventFetched) {
    const struct {
        DWORD listKind;
        DWORD tabKind;
    } kCases[] = {
        {EVENT_TYPE_AUTOMATIC, EVENT_TYPE_AUTOMATIC},
        {EVENT_TYPE_MANUAL, EVENT_TYPE_MANUAL},
        {EVENT_TYPE_DOA, EVENT_TYPE_AUTOMATIC},
        {EVENT_TYPE_REMOTE_MANUAL, EVENT_TYPE_MANUAL},
    };
    addStation(directory->get(), kStationA, "Gare „Nord“ – Café", {{"Quai Süd", {"Tür Öst"}}});
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.listKind);
        fs::remove_all(fs::path(directory->storage) / "triggers");
        fs::remove_all(fs::path(directory->storage) / "TriggersMoviesDB");
        // The site's own events are those of the storage folder's station.
        evSetEventsStorageRoot(directory->storage.c_str());
        struct RootCleared {
            ~RootCleared() { evSetEventsStorageRoot(""); }
        } rootCleared;
        const FILETIME second = at(8, 0, 0);
        const auto later = [&](int seconds) {
            return platform::fileTimeFrom(platform::fileTimeValue(second) + seconds * platform::kFileTicksPerSecond);
        };
        storeEvent("", c.listKind, 0, 0, 1, second);
        const std::string fetched = storeEvent("", c.listKind, 0, 0, 2, second);
        setTimes(fetched, second, later(5));
        storeEvent("", c.listKind, 0, 0, 3, at(9, 0, 0));
        tagEventDirListCamera served{};
        served.dwType = c.listKind;
        CEventFile siteScan;
        ASSERT_EQ(siteScan.evFillEventDirList(&served, 0, "", nullptr, 0, 0, 1), 1);
        CEventFile::evFree(&served.localList);
        CEventFile::evFree(&served.remoteList);

        const auto shown = [](const std::vector<tagEventHeader>& events) {
            std::multiset<std::tuple<DWORD, bool, ULONGLONG>> out;  // number, listed, end
            for (const tagEventHeader& h : events)
                out.emplace(+h.dwEventNumber, ExpIsRemoteEvent(h), platform::fileTimeValue(h.ftEndTime));
            return out;
        };
        CExplorerStore store(directory->get());
        ExpBuildOptions options;
        options.kind = c.tabKind;
        store.BuildStationTree(options);

        // The list arrives while the explorer shows the tab.
        tagEventDirListCamera received{};
        std::snprintf(received.szStation, sizeof received.szStation, "%s", kStationA);
        ASSERT_EQ(CEventFile().evCopyEventListHeaderFileToDataBase(served.szListFile, &received), 1);
        ExpListHead head{};
        CEventFile::evListRecordToBytes(&received, head.data());
        ExpCameraUpdate update = store.LoadReceivedList(head);
        ASSERT_TRUE(update.loaded);
        EXPECT_EQ(update.kind, c.tabKind);
        EXPECT_EQ(shown(update.camera.events),
                  (std::multiset<std::tuple<DWORD, bool, ULONGLONG>>{
                      {1, true, platform::fileTimeValue(later(2))},
                      {2, true, platform::fileTimeValue(later(5))},
                      {3, true, platform::fileTimeValue(at(9, 0, 2))}}));

        // The second of the same second is fetched and filed. Shown: it as
        // stored (numbered here), the site's other two as listed (numbered
        // there).
        CEventFile filing(7, const_cast<char*>(fetched.c_str()), nullptr, kStationA, nullptr);
        WORD error = 0;
        filing.GetLastError(&error);
        ASSERT_EQ(error, 0);
        tagEventHeader filed{};
        filing.evGetLastDestinationHeader(&filed);
        const std::multiset<std::tuple<DWORD, bool, ULONGLONG>> expected = {
            {1, false, platform::fileTimeValue(later(5))},
            {1, true, platform::fileTimeValue(later(2))},
            {3, true, platform::fileTimeValue(at(9, 0, 2))},
        };
        update = store.AddReceivedEvent(kStationA, filed);
        EXPECT_EQ(update.kind, c.tabKind);
        EXPECT_EQ(shown(update.camera.events), expected);

        options.reloadAll = true;
        const auto tree = store.BuildStationTree(options);
        const ExpStationItem* a = station(*tree, kStationA);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(shown(a->adapters[0].cameras[0].events), expected);

        // Erasing the camera's events of the tab leaves none of them shown.
        store.EraseCameraEvents(kStationA, c.tabKind, 0, 0);
        EXPECT_EQ(store.BuildStationTree(options)->eventCount, 0u);
    }
}

TEST_F(ExplorerStoreTest, RemovingAStationActsOnlyOnThatStation) {
    const std::string a = storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));
    const std::string b = storeEvent(kStationB, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));
    CExplorerStore store(directory->get());
    // No UUID: nothing is erased, nothing removed, and the reason is given.
    EXPECT_FALSE(store.RemoveStation("..").removed);
    const ExpStationRemoval named = store.RemoveStation("Stand-in site");
    EXPECT_FALSE(named.removed);
    EXPECT_EQ(named.why, "its identifier names no station folder");
    // A UUID the directory does not know: its record is not taken for
    // another's (the current station stays).
    directory->get()->StartQueryStation(kStationB);
    const ExpStationRemoval unknown = store.RemoveStation("{5A17E000-0000-4000-8000-0000000000C3}");
    EXPECT_FALSE(unknown.removed);
    EXPECT_EQ(unknown.why, "the stations directory does not know it");
    EXPECT_TRUE(fs::exists(b));
    ASSERT_TRUE(store.RemoveStation(kStationA).removed);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    ExpBuildOptions options;
    options.kind = 1;
    auto tree = store.BuildStationTree(options);
    ASSERT_EQ(tree->stations.size(), 1u);
    EXPECT_EQ(tree->stations[0].id, kStationB);
}

// This station (the empty identifier) has no record in the directory: its
// removal erases its own alarm and movie folders in the storage folder, and
// nothing of the stations'.
TEST_F(ExplorerStoreTest, RemovingThisStationErasesItsOwnTriggersAndMovies) {
    // This station's events go to the storage folder that the event files are
    // told of (the stations directory gives no folder for it).
    evSetEventsStorageRoot(directory->storage.c_str());
    const std::string alarm = storeEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));
    const std::string movie = storeEvent("", EVENT_TYPE_MOVIE, 1, 2, 1, at(9, 0, 0));
    const std::string other = storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));
    const fs::path storage = directory->storage;
    ASSERT_TRUE(fs::exists(storage / "triggers"));
    ASSERT_TRUE(fs::exists(storage / "Movies"));
    // A note the user keeps beside them stays.
    std::ofstream(storage / "Notizen über Kameras.txt") << "Tür";
    CExplorerStore store(directory->get());
    ExpBuildOptions options;
    options.kind = 1;
    EXPECT_EQ(store.BuildStationTree(options)->eventCount, 1u);

    const ExpStationRemoval local = store.RemoveStation("");
    EXPECT_TRUE(local.removed) << local.why;
    EXPECT_FALSE(fs::exists(alarm));
    EXPECT_FALSE(fs::exists(movie));
    EXPECT_FALSE(fs::exists(storage / "triggers"));
    EXPECT_FALSE(fs::exists(storage / "Movies"));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(storage / "Notizen über Kameras.txt"));
    auto tree = store.BuildStationTree(options);
    ASSERT_EQ(tree->stations.size(), 2u);
    EXPECT_EQ(tree->eventCount, 1u);
    // Again, with nothing left: nothing to erase, nothing refused.
    EXPECT_TRUE(store.RemoveStation("").removed);
    evSetEventsStorageRoot("");
}

TEST_F(ExplorerStoreTest, ErasingACamerasEventsLeavesTheOthers) {
    const std::string door = storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));
    const std::string yard = storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 1, 1, at(8, 0, 0));
    CExplorerStore store(directory->get());
    store.EraseCameraEvents(kStationA, 1, 0, 0);
    EXPECT_FALSE(fs::exists(door));
    EXPECT_TRUE(fs::exists(yard));
    ExpBuildOptions options;
    options.kind = 1;
    EXPECT_EQ(store.BuildStationTree(options)->eventCount, 1u);
}

// ---- the model ----

TEST(ExplorerTreeModel, NodesKeepTheirIdsThroughRemovalsAndReplacements) {
    ExplorerSnapshot snapshot;
    snapshot.kind = 1;
    ExpStationItem station;
    station.id = kStationA;
    station.label = "North gate";
    station.connected = true;
    ExpAdapterItem adapter;
    adapter.label = "Front";
    for (WORD c = 0; c < 2; ++c) {
        ExpCameraItem camera;
        camera.camera = c;
        camera.label = c == 0 ? "Door" : "Yard";
        for (DWORD n = 1; n <= 3; ++n) {
            tagEventHeader h = eventtest::key(1, 0, c, n);
            h.ftStartTime = at(WORD(10 - n), 0, 0);
            camera.events.push_back(h);
        }
        adapter.cameras.push_back(camera);
    }
    station.adapters.push_back(adapter);
    snapshot.stations.push_back(station);
    snapshot.eventCount = 6;

    CExplorerTreeModel model;
    model.Reset(snapshot);
    EXPECT_EQ(model.EventCount(), 6u);
    const auto s = model.RootItem();
    EXPECT_EQ(model.data(model.IndexOf(s), CExplorerTreeModel::kImageRole).toInt(), EXP_IMAGE_PHONE);
    EXPECT_TRUE(model.data(model.IndexOf(s), CExplorerTreeModel::kBoldRole).toBool());
    const auto yard = model.FindCamera(kStationA, 0, 1);
    ASSERT_NE(yard, 0);
    EXPECT_EQ(model.TextOf(yard), "Yard");
    EXPECT_EQ(model.FindCamera("{other}", 0, 1), 0);
    const std::vector<CExplorerTreeModel::NodeId> events = model.ChildrenOf(yard);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(model.StationOf(events[1]), kStationA);
    EXPECT_EQ(model.rowCount(model.IndexOf(yard)), 3);

    model.RemoveNode(events[1]);
    EXPECT_EQ(model.Node(events[1]), nullptr);
    EXPECT_EQ(model.Node(events[2])->eventNumber, 3u);  // the same node, now row 1
    EXPECT_EQ(model.IndexOf(events[2]).row(), 1);
    EXPECT_EQ(model.parent(model.IndexOf(events[2])), model.IndexOf(yard));
    EXPECT_EQ(model.EventCount(), 5u);

    std::vector<tagEventHeader> remote(1, eventtest::key(1 | EVENT_TYPE_FROM_REMOTE, 0, 1, 9));
    model.ReplaceEvents(yard, remote, 0);
    ASSERT_EQ(model.ChildrenOf(yard).size(), 1u);
    const auto r = model.ChildrenOf(yard)[0];
    EXPECT_TRUE(model.data(model.IndexOf(r), CExplorerTreeModel::kBoldRole).toBool());
    EXPECT_EQ(model.Node(events[0]), nullptr);
    EXPECT_EQ(model.EventCount(), 4u);

    model.RemoveNode(model.ParentOf(yard));  // the adapter with everything under it
    EXPECT_EQ(model.Node(yard), nullptr);
    EXPECT_EQ(model.EventCount(), 0u);
    EXPECT_EQ(model.rowCount(model.IndexOf(s)), 0);
}

// ---- the directory's event search over the stored tree ----

// The stations directory names each event's folder as the event writer made
// it: the folder it gives for an event holds the stored file, and its search
// over a station lists every stored event of each kind.
TEST_F(ExplorerStoreTest, TheDirectoryFindsStoredEventsInTheFoldersItNames) {
    const char* station = "Gare „Nord“ – Café";
    IZoStationsMgr* d = directory->get();
    addStation(d, station, "Jürgen Öz", {{"Eingang", {"Tür", "Hof"}}});
    char storage[MAX_PATH + 1] = {};
    ASSERT_EQ(d->Get_NAStationStorage(station, storage), S_OK);

    struct Stored {
        DWORD type;
        WORD camera;
        DWORD number;
        LONG stream;
        LONG kind;
    };
    const Stored stored[] = {{EVENT_TYPE_AUTOMATIC, 1, 3, ZOST_EVENT, ZOET_AUTOMATIC},
                             {EVENT_TYPE_MANUAL, 0, 2, ZOST_EVENT, ZOET_MANUAL},
                             {EVENT_TYPE_MOVIE, 1, 1, ZOST_LIVE, ZOET_MANUAL}};
    std::set<std::string> paths;
    for (const Stored& s : stored) {
        SCOPED_TRACE(s.type);
        const std::string path = storeEvent(station, s.type, 0, s.camera, s.number, at(8, 0, 0));
        char folder[MAX_PATH + 1] = {};
        ASSERT_EQ(d->GetPathEvent(storage, station, s.stream, 0, s.camera, s.kind, folder), S_OK);
        EXPECT_EQ(fs::path(folder), fs::path(path).parent_path());
        paths.insert(path);
    }

    std::set<std::string> found;
    ZoStationEventInfo event{};
    for (HRESULT hr = d->FindFirstEvent(station, 0, &event); hr == S_OK; hr = d->FindNext(&event)) {
        char folder[MAX_PATH + 1] = {};
        ASSERT_EQ(d->GetPathEvent(storage, station, LONG(event.streamType), event.adapter, event.camera,
                                  LONG(event.eventType), folder),
                  S_OK);
        found.insert((fs::path(folder) / event.fileName).string());
    }
    EXPECT_EQ(found, paths);
}

// ---- the export ----

class ExplorerExportTest : public ExplorerStoreTest {};

TEST_F(ExplorerExportTest, EachStepThatFailsEndsTheExportWithItsReason) {
    const std::string stored = storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 1, 4, at(8, 0, 0));
    tagEventHeader header = eventtest::key(1, 0, 1, 4);
    const std::string missing = (platform::homeFolder() / "bin" / "reelmak").string();

    EXPECT_EQ(ExpExportEvent(nullptr, kStationA, header, missing).result, ExpExportResult::NoStationsMgr);
    ExpExportOutcome outcome = ExpExportEvent(directory->get(), kStationA, header, missing);
    EXPECT_EQ(outcome.result, ExpExportResult::NoExporter);
    EXPECT_EQ(outcome.eventPath, stored);
    EXPECT_NE(outcome.reason.find("missing"), std::string::npos);
    // A folder stored with other capitals (copied from a file system where
    // names have no case) is still found.
    const fs::path kindFolder = fs::path(stored).parent_path().parent_path().parent_path().parent_path();
    const fs::path otherCase = kindFolder.parent_path() / "TRIGGERS";
    fs::rename(kindFolder, otherCase);
    outcome = ExpExportEvent(directory->get(), kStationA, header, missing);
    EXPECT_EQ(outcome.result, ExpExportResult::NoExporter);
    EXPECT_EQ(fs::canonical(outcome.eventPath), fs::canonical(otherCase / fs::relative(stored, kindFolder)));
    fs::rename(otherCase, kindFolder);
    // A received flag on the type does not change the kind's folder.
    header.dwType = 1 | EVENT_TYPE_FROM_REMOTE;
    EXPECT_EQ(ExpExportEvent(directory->get(), kStationA, header, missing).result, ExpExportResult::NoExporter);
    header.dwType = 128;
    EXPECT_EQ(ExpExportEvent(directory->get(), kStationA, header, missing).result, ExpExportResult::NoFolder);
    header = eventtest::key(1, 0, 1, 5);
    EXPECT_EQ(ExpExportEvent(directory->get(), kStationA, header, missing).result, ExpExportResult::NoEventFile);

    // An exporter that is there is started with the event file's path.
    const fs::path exporter = platform::homeFolder() / "bin" / "reelmak";
    const fs::path told = platform::homeFolder() / "told.txt";
    fs::create_directories(exporter.parent_path());
    {
        std::ofstream script(exporter);
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << told.string() << ".tmp' && mv '" << told.string()
               << ".tmp' '" << told.string() << "'\n";
    }
    fs::permissions(exporter, fs::perms::owner_all);
    header = eventtest::key(1, 0, 1, 4);
    outcome = ExpExportEvent(directory->get(), kStationA, header, exporter.string());
    ASSERT_EQ(outcome.result, ExpExportResult::Started) << outcome.reason;
    for (int i = 0; i < 5000 && !fs::exists(told); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::ifstream in(told);
    std::string path((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(path, outcome.eventPath);
}

}  // namespace
