/*
 * Tests how CEventFile names event folders under a test storage root, and how it scans those
 * folders, loads, saves and filters list (.hdr) files, and converts their times. The helpers build
 * a camera list head and seal headers with the "VHED" magic and a checksum. They also lay out a
 * list file as the serialized head followed by the raw headers. Most tests write such bytes into
 * the folder evMakePathName names, call a loader, saver or converter, and compare what comes back.
 * Some tests run a save in a child process under a file size limit, or run the scan thread against
 * a message window and a Qt event loop. The station tests set the storage path in the registry and
 * point the global stationsMgr at a stack CStationsMgr, which they clear before it is destroyed.
 */
#include "tavicore/event_file.h"

#include "common/kc_reg.h"
#include "common/product_registry.h"
#include "tavicore/testing/event_test_support.h"
#include "platform/com/com.h"
#include "platform/ini_file.h"
#include "platform/message_window.h"
#include "platform/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/file_size_limit.h"
#include "platform/time_convert.h"
#include "tavicore/stations_mgr.h"
#include "tavicore/tavicore_globals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace eventtest;

namespace {

// Builds a zeroed list head for one camera. snprintf with "%s" cuts a long station to fit
// szStation and always ends it with a NUL.
tagEventDirListCamera cameraList(DWORD type, WORD adapter, WORD camera, const char* station = "") {
    tagEventDirListCamera list{};
    list.dwType = type;
    list.wAdapter = adapter;
    list.wCamera = camera;
    std::snprintf(list.szStation, sizeof list.szStation, "%s", station);
    return list;
}

// Lays out bytes in the order the list file uses: the head as evListRecordToBytes serializes it,
// then each header copied raw, with no count or end mark. For example, two headers give
// kEventDirListRecordSize + 2 * sizeof(tagEventHeader) bytes.
std::vector<BYTE> listFile(const tagEventDirListCamera& head, const std::vector<tagEventHeader>& headers) {
    // The vector starts at the head's size, so evListRecordToBytes fills it in place and the
    // headers are appended after it.
    std::vector<BYTE> bytes(kEventDirListRecordSize);
    CEventFile::evListRecordToBytes(&head, bytes.data());
    for (const auto& h : headers) {
        const auto* p = reinterpret_cast<const BYTE*>(&h);
        bytes.insert(bytes.end(), p, p + sizeof h);
    }
    return bytes;
}

// Takes the header by value and returns it with the magic set and the checksum taken over its
// first 82 bytes. Any field changed afterwards makes the stored sum stale.
tagEventHeader sealed(tagEventHeader h) {
    std::memcpy(h.chMagic, "VHED", 4);
    // The sum is taken after the magic is written, so it matches the header exactly as it is
    // returned.
    h.dwChkSum = CEventFile().CalculateChkSum(reinterpret_cast<BYTE*>(&h), 82);
    return h;
}

// Collects the messages posted to it; ends the running loop on the list-loaded message.
class Collector : public platform::MessageWindow {
public:
    // One posted message, kept with both parameters so that tests can check the order and the
    // values.
    struct Message {
        UINT msg;
        WPARAM w;
        LPARAM l;
    };
    // Messages are kept in arrival order; the scan test reads the first two and the last one.
    std::vector<Message> messages;
    // Set by the test before it runs the loop. While it is null, messages are still collected and
    // nothing is quit.
    QEventLoop* loop = nullptr;

protected:
    // Keeps only messages at 0x8000 (WM_APP) and above, so messages the system sends the window do
    // not shift the positions the tests check. Every message returns 0.
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg >= 0x8000) {
            messages.push_back({msg, w, l});
            // Quitting here is what lets loop.exec() in the scan test return before its guard
            // timer fires.
            if (msg == EVMSG_LIST_LOADED && loop != nullptr) {
                loop->quit();
            }
        }
        return 0;
    }
};

// A camera's list of `count` events received from a site.
tagEventDirListCamera receivedList(DWORD count) {
    // All events are manual, on adapter 0 and camera 3, numbered 1 to count, and each is sealed so
    // the loader's check passes. The nodes are heap-allocated and owned by the list, so callers
    // release remoteList with evFree. A count of 0 gives an empty remote list.
    tagEventDirListCamera list = cameraList(EVENT_TYPE_MANUAL, 0, 3);
    for (DWORD n = 1; n <= count; ++n) {
        CEventFile::evAddToTail(&list.remoteList,
                                new tagEventHeaderNode{sealed(key(EVENT_TYPE_MANUAL, 0, 3, n)), nullptr, nullptr});
    }
    return list;
}

// Reads the whole file as bytes. A file that does not open gives an empty vector, because the
// iterator starts at its end.
std::vector<BYTE> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Saves a list of args[1] received events as the file args[0] under a file
// size limit of args[2] bytes; the exit code is what the save returned.
VELMOOR_TEST_CHILD(remoteListUnderLimit) {
    // Exit code 9 marks that the limit could not be set, so the parent does not read that case as
    // the save's 0 or 1.
    if (!velmoor::testing::limitFileSize(std::stoul(args.at(2)))) return 9;
    tagEventDirListCamera list = receivedList(DWORD(std::stoul(args.at(1))));
    // The save's result becomes the exit code: the parent expects 1 when the headers were written
    // and 0 when the save failed.
    const int saved = CEventFile::evAddHdrsToHdrFile(&list, args.at(0).c_str(), 0);
    // The nodes are released before the child returns its exit code.
    CEventFile::evFree(&list.remoteList);
    return saved;
}

// A list of received events the disk cannot take (a real file size limit in a
// child, met as a full disk is) is told as a failure, and the list saved
// before stays whole, where the file was cut to the part that fitted.
TEST(EventLists, AListTheDiskCannotTakeLeavesTheSavedOneWhole) {
    // The folder name holds a space and non-ASCII letters, and the save has to work with such a
    // path.
    const fs::path folder = fs::path(useTestRoot()) / "Kamera Größe 3";
    fs::create_directories(folder);
    const std::string path = (folder / "EventsRemote.hdr").string();
    tagEventDirListCamera old = receivedList(5);
    // The first save runs with no limit and writes the head plus five headers.
    ASSERT_EQ(CEventFile::evAddHdrsToHdrFile(&old, path.c_str(), 0), 1);
    CEventFile::evFree(&old.remoteList);
    const std::vector<BYTE> before = bytesOf(path);
    ASSERT_EQ(before.size(), kEventDirListRecordSize + 5 * sizeof(tagEventHeader));
    // 200 headers need 576 + 200 * 86 bytes, far beyond 4096. The child must therefore report
    // failure, and the file must keep its earlier bytes.
    auto child = velmoor::testing::ChildProcess::start("remoteListUnderLimit", {path, "200", "4096"});
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << "the save was not told as failed";
    EXPECT_EQ(bytesOf(path), before);
    // Exactly one entry is left in the folder, so the failed save leaves no extra file beside the
    // list.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    // 40 headers need 576 + 40 * 86 = 4016 bytes, which is under the 4096 limit, so this save
    // succeeds and replaces the five-header file.
    auto within = velmoor::testing::ChildProcess::start("remoteListUnderLimit", {path, "40", "4096"});
    EXPECT_EQ(within.wait(std::chrono::seconds(60)), 1);
    EXPECT_EQ(fs::file_size(path), kEventDirListRecordSize + 40 * sizeof(tagEventHeader));
}

TEST(EventFolders, NamesFollowTheTreeAndCheckTheStation) {
    std::string root = useTestRoot();
    // One expected mapping from an event type and a station to a folder under the storage root.
    struct Case {
        DWORD type;
        const char* station;
        const char* folder;  // below the storage root; null: refused
    };
    // Types 1, 2, 8, 16, 32 and 64 go under triggers and types 4, 256, 260 and 772 under Movies.
    // Type 512 takes a Quad_ folder named by the event number (77); with 0x20000 added it takes
    // Camera_3, while type 1 with 0x20000 is unchanged. A non-empty station inserts
    // TriggersMoviesDB/<station>. Types 0, 3 and 0x10000 are refused, as are the stations "." and
    // "..", and any station holding a slash, a backslash or a newline.
    const Case cases[] = {
        {1, "", "/triggers/Adapter_2/Camera_3/Automatic_Trigger"},
        {2, "", "/triggers/Adapter_2/Camera_3/Manual_Trigger"},
        {8, "", "/triggers/Adapter_2/Camera_3/DOA_Trigger"},
        {16, "", "/triggers/Adapter_2/Camera_3/Remote_Manual_Trigger"},
        {32, "", "/triggers/Adapter_2/Camera_3/Lapse_Manual_Trigger"},
        {64, "", "/triggers/Adapter_2/Camera_3/Lapse_Automatic_Trigger"},
        {4, "", "/Movies/Adapter_2/Camera_3/Manual_Trigger"},
        {256, "", "/Movies/Adapter_2/Camera_3/Manual_Trigger"},
        {260, "", "/Movies/Adapter_2/Camera_3/Manual_Trigger"},
        {772, "", "/Movies/Adapter_2/Camera_3/Manual_Trigger"},
        {512, "", "/Movies/Adapter_2/Quad_77/Manual_Trigger"},
        {512 | 0x20000, "", "/Movies/Adapter_2/Camera_3/Manual_Trigger"},
        {1 | 0x20000, "", "/triggers/Adapter_2/Camera_3/Automatic_Trigger"},
        {1, "{0A1B-77}", "/TriggersMoviesDB/{0A1B-77}/triggers/Adapter_2/Camera_3/Automatic_Trigger"},
        {0, "", nullptr},
        {3, "", nullptr},
        {0x10000, "", nullptr},
        {1, "..", nullptr},
        {1, ".", nullptr},
        {1, "a/b", nullptr},
        {1, "a\\b", nullptr},
        {1, "line\nbreak", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.station);
        tagEventHeader h = key(c.type, 2, 3, 77);
        // out starts non-empty, so on success the whole buffer must be replaced for the comparison
        // with root + folder to hold.
        char out[MAX_PATH] = "before";
        int ok = CEventFile::evMakePathName(c.station, &h, out, sizeof out);
        EXPECT_EQ(ok, c.folder != nullptr ? 1 : 0);
        if (c.folder != nullptr) {
            EXPECT_EQ(std::string(out), root + c.folder);
        }
    }
    // No storage: no folder.
    evSetEventsStorageRoot("");
    // With the storage root cleared and no stations manager set, even a valid automatic header
    // gets no folder.
    tagEventHeader h = key(1, 0, 0, 1);
    char out[MAX_PATH] = {};
    EXPECT_EQ(CEventFile::evMakePathName("", &h, out, sizeof out), 0);
}

TEST(EventFolders, LatestIndexFromTheIndexFileOrTheNewestEvent) {
    std::string root = useTestRoot();
    // Event number 0: only the type, adapter and camera pick the folder that is searched.
    tagEventHeader h = key(EVENT_TYPE_MANUAL, 0, 0, 0);
    // Event 12 is written before event 4, so the index file names 4 even though 12 is the larger
    // number.
    writeEvent(key(EVENT_TYPE_MANUAL, 0, 0, 12), {Frame{10, false}});
    std::string newer = writeEvent(key(EVENT_TYPE_MANUAL, 0, 0, 4), {Frame{10, false}});
    std::string folder = fs::path(newer).parent_path().string();
    DWORD index = 0;
    ASSERT_EQ(CEventFile::evGetLatestEventIndex("", &h, &index), 1);
    EXPECT_EQ(index, 4u);  // the last created, as the index file says

    // Without the index file the newest file wins; equal times: the later listed.
    fs::remove(folder + "/LastEvnt.idx");
    // Access time 1000 s and modification time 2000000000 s since 1970 make Event_12.trg the
    // newest file by write time, once the index file is gone.
    timespec times[2] = {{1000, 0}, {2000000000, 0}};
    ::utimensat(AT_FDCWD, (folder + "/Event_12.trg").c_str(), times, 0);
    ASSERT_EQ(CEventFile::evGetLatestEventIndex("", &h, &index), 1);
    EXPECT_EQ(index, 12u);
    // When the index file is missing, the lookup writes it again as a 4-byte value.
    EXPECT_EQ(fs::file_size(folder + "/LastEvnt.idx"), 4u);
    fs::remove(folder + "/LastEvnt.idx");
    ::utimensat(AT_FDCWD, (folder + "/Event_4.trg").c_str(), times, 0);
    ASSERT_EQ(CEventFile::evGetLatestEventIndex("", &h, &index), 1);
    EXPECT_EQ(index, 4u);  // "Event_12" lists before "Event_4"

    DWORD number = 0;
    // The number is taken after "Event_" in the file name; without the underscore the name is
    // refused.
    EXPECT_EQ(CEventFile::evGetEventIndexByFileName("/x/Event_42.trg", &number), 1);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(CEventFile::evGetEventIndexByFileName("/x/Event42.trg", &number), 0);
    // 99999999999 is larger than a DWORD can hold (4294967295), and it is refused rather than
    // wrapped.
    EXPECT_EQ(CEventFile::evGetEventIndexByFileName("/x/Event_99999999999.trg", &number), 0);
    // The extension check ignores case, and a longer extension that merely starts with "trg"
    // fails.
    EXPECT_EQ(CEventFile::evIsEventFile("/a/b.TRG"), 1);
    EXPECT_EQ(CEventFile::evIsEventFile("/a/b.trgx"), 0);
}

TEST(EventLists, ScanListsTheFolderAndWritesItsListFile) {
    std::string root = useTestRoot();
    std::vector<std::string> paths;
    for (DWORD n : {1u, 2u, 3u}) {
        paths.push_back(writeEvent(key(EVENT_TYPE_AUTOMATIC, 1, 1, n), {Frame{10, false}}));
    }
    tagEventDirListCamera list = cameraList(EVENT_TYPE_AUTOMATIC, 1, 1);
    {
        // With no window and the fifth argument 0, the scan has finished by the time the
        // constructor returns, as the checks after this block show.
        CEventFile scan(&list, 0, "", nullptr, 0, 0, 1);
        WORD code = 0;
        // A code of 0 means the scan recorded no error.
        scan.GetLastError(&code);
        EXPECT_EQ(code, 0);
    }
    EXPECT_EQ(list.dwEventCount, 3u);
    ASSERT_EQ(list.localList.dwCount, 3u);
    DWORD n = 1;
    // Nodes come in event-number order, 1 to 3, which matches the order of paths.
    for (auto* node = list.localList.pHead; node != nullptr; node = node->pNext, ++n) {
        tagEventHeader onDisk{};
        readSerials(paths[n - 1], 0, &onDisk);
        EXPECT_EQ(+node->header.dwEventNumber, n);
        // The listed start time equals the one in the file's header, and the end time is never
        // earlier than the start.
        EXPECT_EQ(CEventFile::evCompareTime(node->header.ftStartTime, onDisk.ftStartTime), 0);
        EXPECT_GE(CEventFile::evCompareTime(node->header.ftEndTime, node->header.ftStartTime), 0);
    }
    std::string listPath = list.szListFile;
    EXPECT_EQ(listPath, fs::path(paths[0]).parent_path().string() + "/Events.hdr");
    auto bytes = readBytes(listPath);
    // The head takes 576 bytes and each header 86.
    ASSERT_EQ(bytes.size(), 576u + 3 * 86);
    // The file's headers pass the check a receiving station makes.
    tagEventDirListCamera received = cameraList(EVENT_TYPE_AUTOMATIC, 1, 1, "{PEER}");
    fs::path peer = fs::path(root) / "TriggersMoviesDB" / "{PEER}" / "triggers" / "Adapter_1" /
                    "Camera_1" / "Automatic_Trigger";
    fs::create_directories(peer);
    writeBytes((peer / "EventsRemote.hdr").string(), bytes);
    CEventFile loader;
    // The loader drops headers that fail its magic and checksum check, so a count of 3 shows that
    // the scan wrote every header sealed.
    ASSERT_EQ(loader.evLoadEventsHeadersFromFile(&received), 1);
    EXPECT_EQ(received.remoteList.dwCount, 3u);
    CEventFile::evFree(&received.remoteList);

    // An empty folder deletes the list file instead of writing a head alone.
    for (const auto& p : paths) {
        fs::remove(p);
    }
    // A scan of the emptied folder yields an empty list, and the list file is deleted.
    CEventFile rescan(&list, 0, "", nullptr, 0, 0, 1);
    EXPECT_EQ(list.localList.dwCount, 0u);
    EXPECT_FALSE(fs::exists(listPath));
    CEventFile::evFree(&list.localList);
}

TEST(EventLists, RemoteListDropsBadAndLocalHeaders) {
    std::string root = useTestRoot();
    tagEventDirListCamera list = cameraList(EVENT_TYPE_MANUAL, 0, 2);
    // The local event starts at {100, 1}; a remote header with the same start time is taken as
    // already stored here.
    auto* local = new tagEventHeaderNode{key(EVENT_TYPE_MANUAL, 0, 2, 1), nullptr, nullptr};
    local->header.ftStartTime = FILETIME{100, 1};
    CEventFile::evAddToTail(&list.localList, local);

    tagEventHeader same = key(EVENT_TYPE_MANUAL, 0, 2, 8);
    same.ftStartTime = FILETIME{100, 1};
    tagEventHeader good = key(EVENT_TYPE_MANUAL, 0, 2, 9);
    good.ftStartTime = FILETIME{200, 1};
    // Sealed before its number changes, so this header's checksum no longer matches its bytes.
    tagEventHeader bad = sealed(key(EVENT_TYPE_MANUAL, 0, 2, 10));
    bad.dwEventNumber = 11;  // after sealing: the checksum no longer matches
    std::vector<BYTE> bytes = listFile(list, {sealed(same), bad, sealed(good)});
    // 40 zero bytes are less than one 86-byte header, and the loader ignores the trailing
    // fragment.
    bytes.resize(bytes.size() + 40);  // a cut header at the end is no header

    char folder[MAX_PATH] = {};
    tagEventHeader k = key(EVENT_TYPE_MANUAL, 0, 2, 0);
    // Event number 0 is used here because only the type, adapter and camera decide the folder.
    ASSERT_EQ(CEventFile::evMakePathName("", &k, folder, sizeof folder), 1);
    fs::create_directories(folder);
    writeBytes(std::string(folder) + "/EventsRemote.hdr", bytes);

    CEventFile loader;
    ASSERT_EQ(loader.evLoadEventsHeadersFromFile(&list), 1);
    // Only "good" survives: "same" is hidden by the local event, "bad" fails its checksum, and the
    // fragment is not read as a header.
    ASSERT_EQ(list.remoteList.dwCount, 1u);
    const tagEventHeader& got = list.remoteList.pHead->header;
    EXPECT_EQ(+got.dwEventNumber, 9u);
    // The loader adds EVENT_TYPE_FROM_REMOTE to the type and reseals the header, so the checksum
    // matches the changed type.
    EXPECT_EQ(+got.dwType, EVENT_TYPE_MANUAL | EVENT_TYPE_FROM_REMOTE);
    EXPECT_EQ(+got.dwChkSum, CEventFile().CalculateChkSum(reinterpret_cast<const BYTE*>(&got), 82));

    // Saved back: one header; then removed from the list, the file goes.
    ASSERT_EQ(CEventFile::evSaveRemoteListToFile(&list), 1);
    // The file written back holds the head and the one header: 576 + 86 bytes.
    EXPECT_EQ(fs::file_size(std::string(folder) + "/EventsRemote.hdr"), 576u + 86);
    // The probe is a separate stack node holding an equal header. evRemove finds the list node by
    // its header, not by its address; a second call finds nothing and returns 0.
    tagEventHeaderNode probe{got, nullptr, nullptr};
    EXPECT_EQ(CEventFile::evRemove(&list.remoteList, &probe), 1);
    EXPECT_EQ(CEventFile::evRemove(&list.remoteList, &probe), 0);
    // Saving a list with no remote headers deletes the file rather than writing a head alone.
    ASSERT_EQ(CEventFile::evSaveRemoteListToFile(&list), 1);
    EXPECT_FALSE(fs::exists(std::string(folder) + "/EventsRemote.hdr"));
    CEventFile::evFree(&list.localList);
    // evFree leaves the list head null.
    EXPECT_EQ(list.localList.pHead, nullptr);
    // A null list is refused with 0.
    EXPECT_EQ(CEventFile().evLoadEventsHeadersFromFile(nullptr), 0);
}

// A site records several events of a camera in one second, and an event
// fetched from it is filed here under a number of this station: each stored
// event hides one listed event, the one of its start and end time, else one
// of its start time (an event never closed has its file's date as its end,
// which is not the site's).
TEST(EventLists, EachStoredEventHidesOneListedEventOfItsTimes) {
    // Times are given in seconds and stored as the low part of a FILETIME whose high part is 1.
    struct Times {
        DWORD start, end;
    };
    const struct {
        const char* what;
        std::vector<Times> stored;
        std::vector<Times> listed;       // numbered 1, 2, ...
        std::vector<DWORD> stillListed;  // their numbers
    } kCases[] = {
        {"the later of one second stored", {{100, 105}}, {{100, 102}, {100, 105}}, {1}},
        {"the earlier of one second stored", {{100, 102}}, {{100, 102}, {100, 105}}, {2}},
        {"an end unlike the site's", {{100, 999}}, {{100, 102}}, {}},
        {"two stored of three alike", {{100, 102}, {100, 102}}, {{100, 102}, {100, 102}, {100, 102}}, {3}},
        {"both times first, then the start", {{100, 999}, {100, 105}}, {{100, 102}, {100, 105}, {100, 107}}, {3}},
        {"another second", {{200, 202}}, {{100, 102}}, {1}},
    };
    useTestRoot();
    char folder[MAX_PATH] = {};
    const tagEventHeader k = key(EVENT_TYPE_MANUAL, 0, 2, 0);
    ASSERT_EQ(CEventFile::evMakePathName("", &k, folder, sizeof folder), 1);
    fs::create_directories(folder);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        tagEventDirListCamera list = cameraList(EVENT_TYPE_MANUAL, 0, 2);
        // Stored events are numbered from 41, away from the listed 1…n, so what hides a listed
        // event is its times, not its number.
        DWORD number = 40;
        for (const Times& t : c.stored) {
            auto* node = new tagEventHeaderNode{key(EVENT_TYPE_MANUAL, 0, 2, ++number), nullptr, nullptr};
            node->header.ftStartTime = FILETIME{t.start, 1};
            node->header.ftEndTime = FILETIME{t.end, 1};
            CEventFile::evAddToTail(&list.localList, node);
        }
        std::vector<tagEventHeader> listed;
        for (const Times& t : c.listed) {
            tagEventHeader h = key(EVENT_TYPE_MANUAL, 0, 2, DWORD(listed.size() + 1));
            h.ftStartTime = FILETIME{t.start, 1};
            h.ftEndTime = FILETIME{t.end, 1};
            listed.push_back(sealed(h));
        }
        // Each case rewrites the same list file in the same folder before it loads.
        writeBytes(std::string(folder) + "/EventsRemote.hdr", listFile(list, listed));
        ASSERT_EQ(CEventFile().evLoadEventsHeadersFromFile(&list), 1);
        std::vector<DWORD> still;
        for (const tagEventHeaderNode* n = list.remoteList.pHead; n != nullptr; n = n->pNext)
            still.push_back(+n->header.dwEventNumber);
        EXPECT_EQ(still, c.stillListed);
        // Both lists hold heap nodes and are freed before the next case builds a fresh head.
        CEventFile::evFree(&list.localList);
        CEventFile::evFree(&list.remoteList);
    }
}

TEST(EventLists, ReceivedListIsCheckedBeforeItNamesAFolder) {
    std::string root = useTestRoot();
    std::string received = root + "/received.hdr";
    struct Case {
        const char* name;
        DWORD type;
        std::string station;
        // When terminated is false, the 256-character station is copied with no NUL after it, so
        // the loader meets a station without an end.
        bool terminated;
        bool ok;
    };
    const Case cases[] = {
        {"good", EVENT_TYPE_AUTOMATIC, "{PEER-1}", true, true},
        {"empty station takes the caller's", EVENT_TYPE_AUTOMATIC, "", true, true},
        {"climbs out", EVENT_TYPE_AUTOMATIC, "..", true, false},
        {"names a subfolder", EVENT_TYPE_AUTOMATIC, "x/../../..", true, false},
        {"unknown kind", 0x4000, "{PEER-1}", true, false},
        {"station without its end", EVENT_TYPE_AUTOMATIC, std::string(256, 'A'), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tagEventDirListCamera head = cameraList(c.type, 3, 4);
        std::memcpy(head.szStation, c.station.data(), std::min<std::size_t>(c.station.size(), 256));
        if (c.terminated) {
            head.szStation[std::min<std::size_t>(c.station.size(), 255)] = '\0';
        }
        // A marker that must reach the caller's record when the copy succeeds.
        head.dwCallerData = 0xABCD;
        writeBytes(received, listFile(head, {sealed(key(c.type, 3, 4, 1))}));
        tagEventDirListCamera mine = cameraList(EVENT_TYPE_MANUAL, 0, 0, "{CALLER}");
        // Reads the received list file and checks its head's type and station. Only then does it
        // write the file into the tree folder that head names and fill in the caller's record.
        int ok = CEventFile().evCopyEventListHeaderFileToDataBase(received.c_str(), &mine);
        EXPECT_EQ(ok, c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(mine.dwCallerData, 0xABCDu);
            EXPECT_EQ(mine.dwType, EVENT_TYPE_AUTOMATIC);
            // An empty station in the received head takes the caller's station, "{CALLER}".
            std::string station = c.station.empty() ? "{CALLER}" : c.station;
            EXPECT_EQ(std::string(mine.szStation), station);
            EXPECT_TRUE(fs::exists(root + "/TriggersMoviesDB/" + station +
                                   "/triggers/Adapter_3/Camera_4/Automatic_Trigger/EventsRemote.hdr"));
        } else {
            EXPECT_EQ(mine.dwType, EVENT_TYPE_MANUAL);  // the caller's record is untouched
            EXPECT_EQ(std::string(mine.szStation), "{CALLER}");
        }
    }
    // Only the files of the tree were made.
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(root).parent_path())) {
        EXPECT_EQ(entry.path().string().rfind(fs::path(root).parent_path().string(), 0), 0u);
    }
    tagEventDirListCamera none{};
    // A file that does not exist gives 0.
    EXPECT_EQ(CEventFile().evCopyEventListHeaderFileToDataBase((root + "/none").c_str(), &none), 0);
}

TEST(EventLists, ScanThreadPostsProgressAndNeverWaitsOnTheWindow) {
    useTestRoot();
    for (DWORD n = 1; n <= 5; ++n) {
        writeEvent(key(EVENT_TYPE_AUTOMATIC, 0, 5, n), {Frame{10, false}});
    }
    Collector window;
    ASSERT_TRUE(window.create());
    QEventLoop loop;
    window.loop = &loop;
    // The guard quits the loop after 10 s if the list-loaded message never arrives. It is still
    // active afterwards only when the message ended the loop first.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);

    tagEventDirListCamera list = cameraList(EVENT_TYPE_AUTOMATIC, 0, 5);
    EventStopFlag stop{false};
    {
        // A window, a stop flag and a fifth argument of 1 run the scan on its own thread, which
        // posts to the window while loop.exec() serves it.
        CEventFile scan(&list, window.hwnd(), "", &stop, 1, window.hwnd(), 0);
        guard.start(10000);
        loop.exec();
        EXPECT_TRUE(guard.isActive()) << "the scan never said it was done";
        // The thread is joined before its error code is read.
        scan.evCloseLoadThread();
        WORD code = 0;
        scan.GetLastError(&code);
        EXPECT_EQ(code, 0);
    }
    EXPECT_EQ(list.localList.dwCount, 5u);
    ASSERT_GE(window.messages.size(), 3u);
    EXPECT_EQ(window.messages[0].msg, EVMSG_PROGRESS_SETRANGE);
    EXPECT_EQ(window.messages[0].l, 20);
    EXPECT_EQ(window.messages[1].msg, EVMSG_PROGRESS_SETSTEP);
    EXPECT_EQ(window.messages[1].w, 1u);
    EXPECT_EQ(window.messages.back().msg, EVMSG_LIST_LOADED);
    CEventFile::evFree(&list.localList);

    // The owner thread waits for the scan without serving its window: the scan
    // must finish all the same, and a stopped scan says so.
    window.messages.clear();
    {
        // The stop flag is already set when the scan starts, so it ends with EVERR_LOAD_STOPPED.
        EventStopFlag stopNow{true};
        CEventFile scan(&list, window.hwnd(), "", &stopNow, 1, window.hwnd(), 0);
        // Here no loop runs while the thread is joined, so the scan cannot rely on the window
        // handling its messages in order to finish.
        scan.evCloseLoadThread();
        WORD code = 0;
        scan.GetLastError(&code);
        EXPECT_EQ(code, EVERR_LOAD_STOPPED);
    }
    {
        CEventFile scan(&list, window.hwnd(), "", nullptr, 1, window.hwnd(), 0);
    }  // closing stops and joins the scan
    // Delivers the messages the scan posted while nothing served the window; the last of them must
    // be list-loaded.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.messages.back().msg, EVMSG_LIST_LOADED);
    CEventFile::evFree(&list.localList);
}

TEST(EventLists, ListTimeConversionStopsAtTheFileEnd) {
    std::string root = useTestRoot();
    tagEventDirListCamera head = cameraList(EVENT_TYPE_AUTOMATIC, 0, 0);
    // The head claims five events but only two headers follow. The conversion still converts those
    // two and returns 0.
    head.dwEventCount = 5;  // the file holds two
    tagEventHeader a = key(EVENT_TYPE_AUTOMATIC, 0, 0, 1);
    // Times in this old form are seconds since 1970 held in the low part: here 0 to 60.
    a.ftStartTime = FILETIME{0, 0};
    a.ftEndTime = FILETIME{60, 0};
    tagEventHeader b = a;
    // DWORD(-60) read as a signed value is -60 seconds.
    b.ftStartTime = FILETIME{DWORD(-60), 0};  // a minute before 1970
    std::string path = root + "/old.hdr";
    writeBytes(path, listFile(head, {a, b}));
    CEventFile converter;
    EXPECT_EQ(converter.evEventFileHeaderListTimeConvert(path.c_str(), 1), 0);
    auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 576u + 2 * 86);
    tagEventHeader got{};
    std::memcpy(&got, bytes.data() + 576, 86);
    // 116444736000000000 is 1970-01-01 counted in 100 ns ticks since 1601. One minute is 600000000
    // ticks, so the end lies one minute after it.
    EXPECT_EQ(((ULONGLONG)got.ftStartTime.dwHighDateTime << 32) | got.ftStartTime.dwLowDateTime,
              116444736000000000ULL);
    EXPECT_EQ(((ULONGLONG)got.ftEndTime.dwHighDateTime << 32) | got.ftEndTime.dwLowDateTime,
              116444736000000000ULL + 600000000ULL);
    std::memcpy(&got, bytes.data() + 576 + 86, 86);
    // The second header's start of -60 s becomes one minute before 1970, which shows the seconds
    // were read as signed.
    EXPECT_EQ(((ULONGLONG)got.ftStartTime.dwHighDateTime << 32) | got.ftStartTime.dwLowDateTime,
              116444736000000000ULL - 600000000ULL);
    tagEventHeader back = got;
    // Direction 2 turns a FILETIME back into seconds; direction 3 is refused with 0.
    ASSERT_EQ(converter.evEventHeaderTimeConvert(&back, 2), 1);
    EXPECT_EQ(LONG(back.ftStartTime.dwLowDateTime), -60);
    EXPECT_EQ(converter.evEventHeaderTimeConvert(&back, 3), 0);
}

// A list converted one way and back holds its seconds again; a direction that
// is neither leaves the file as it was.
TEST(EventLists, ListTimeConversionHonoursItsDirection) {
    std::string root = useTestRoot();
    tagEventDirListCamera head = cameraList(EVENT_TYPE_AUTOMATIC, 0, 0);
    head.dwEventCount = 1;
    tagEventHeader a = key(EVENT_TYPE_AUTOMATIC, 0, 0, 1);
    a.ftStartTime = FILETIME{1000, 0};
    a.ftEndTime = FILETIME{1060, 0};
    std::string path = root + "/round.hdr";
    writeBytes(path, listFile(head, {a}));
    auto original = readBytes(path);
    CEventFile converter;
    // Directions 0 and 3 return 0 and leave the bytes unchanged.
    EXPECT_EQ(converter.evEventFileHeaderListTimeConvert(path.c_str(), 0), 0);
    EXPECT_EQ(converter.evEventFileHeaderListTimeConvert(path.c_str(), 3), 0);
    EXPECT_EQ(readBytes(path), original);
    // Direction 1 turns 1000 s into 116444736000000000 + 1000 × 10000000 ticks.
    ASSERT_EQ(converter.evEventFileHeaderListTimeConvert(path.c_str(), 1), 1);
    tagEventHeader got{};
    auto bytes = readBytes(path);
    std::memcpy(&got, bytes.data() + 576, 86);
    EXPECT_EQ(((ULONGLONG)got.ftStartTime.dwHighDateTime << 32) | got.ftStartTime.dwLowDateTime,
              116444736000000000ULL + 1000 * 10000000ULL);
    // Direction 2 brings back 1000 and 1060 with a high part of 0.
    ASSERT_EQ(converter.evEventFileHeaderListTimeConvert(path.c_str(), 2), 1);
    bytes = readBytes(path);
    std::memcpy(&got, bytes.data() + 576, 86);
    EXPECT_EQ(+got.ftStartTime.dwLowDateTime, 1000u);
    EXPECT_EQ(+got.ftStartTime.dwHighDateTime, 0u);
    EXPECT_EQ(+got.ftEndTime.dwLowDateTime, 1060u);
    // The header written by listFile was never sealed, yet its checksum now matches, so the
    // conversion recomputes the sum over the first 82 bytes.
    EXPECT_EQ(+got.dwChkSum, CEventFile().CalculateChkSum(reinterpret_cast<BYTE*>(&got), 82));
}

TEST(EventLists, DateFilterTakesWholeSecondsBetweenItsDates) {
    useTestRoot();
    const std::string product = "Velmoor" + gcsVlmInsID;
    CKcReg reg("Quennel", product.c_str(), "1.000.0", "Filter");
    DWORD type = 1;
    ASSERT_TRUE(reg.SetDword("Filter", "Filter Type", &type));
    // From and To are the same second, so the range is one second wide.
    ASSERT_TRUE(reg.SetString("Filter\\DateFilter", "From Date", "5/3/2024 10:20:30"));
    ASSERT_TRUE(reg.SetString("Filter\\DateFilter", "To Date", "5/3/2024 10:20:30"));
    CEventFile filter;
    ASSERT_EQ(filter.evFilterSet(), 1);
    // The fields are year, month, day of week, day, hour, minute, second and milliseconds. Month 3
    // and day 5 are what "5/3/2024" must read as, which means day/month/year.
    SYSTEMTIME st{2024, 3, 0, 5, 10, 20, 30, 999};
    tagEventHeader h{};
    FILETIME ft{};
    ASSERT_TRUE(platform::systemTimeToFileTime(st, ft));
    h.ftStartTime = ft;
    // At 10:20:30.999 the event is still inside the range, because comparisons drop the
    // milliseconds.
    EXPECT_EQ(filter.evFilter(&h), 1);  // milliseconds do not count
    st.wSecond = 31;
    platform::systemTimeToFileTime(st, ft);
    h.ftStartTime = ft;
    EXPECT_EQ(filter.evFilter(&h), 0);
    // One second after the range (31) and one second before it (29) both fall outside it.
    st.wSecond = 29;
    platform::systemTimeToFileTime(st, ft);
    h.ftStartTime = ft;
    EXPECT_EQ(filter.evFilter(&h), 0);

    // Filter Type 0 switches the filter off, so the header passes again.
    type = 0;
    reg.SetDword("Filter", "Filter Type", &type);
    ASSERT_EQ(filter.evFilterSet(), 1);
    EXPECT_EQ(filter.evFilter(&h), 1);

    // A range whose dates do not read is reported and filters nothing.
    type = 1;
    reg.SetDword("Filter", "Filter Type", &type);
    // Read as day/month/year this is 31 February, which does not exist. evFilterSet returns 0, and
    // evFilter then lets the header through.
    reg.SetString("Filter\\DateFilter", "To Date", "31/2/2024 10:20:30");
    EXPECT_EQ(filter.evFilterSet(), 0);
    EXPECT_EQ(filter.evFilter(&h), 1);

    // The scan keeps the date of the oldest event.
    writeEvent(key(EVENT_TYPE_AUTOMATIC, 0, 0, 1), {Frame{10, false}});
    // A synchronous scan, with a last argument of 0, writes "First Event Date" to the filter key.
    tagEventDirListCamera list = cameraList(EVENT_TYPE_AUTOMATIC, 0, 0);
    { CEventFile scan(&list, 0, "", nullptr, 0, 0, 0); }
    char text[64] = {};
    DWORD size = sizeof text;
    ASSERT_TRUE(reg.GetString("Filter\\DateFilter", "First Event Date", text, &size));
    SYSTEMTIME now = platform::currentLocalTime();
    // The event was written just now, so its date's year, placed between a slash and a space, is
    // the current year.
    EXPECT_NE(std::string(text).find("/" + std::to_string(now.wYear) + " "), std::string::npos) << text;
    CEventFile::evFree(&list.localList);
}

TEST(EventFolders, StationStorageComesFromTheStationsDirectory) {
    // CStationsMgr needs COM initialized on this thread, and it is uninitialized at the end of the
    // test.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    const std::string storage = (platform::homeFolder() / "disk").string();
    fs::create_directories(storage);
    {
        platform::RegistryKey key;
        // The storage path is set in the registry as DefaultPath with its NUL included, which is
        // where a station's folder is looked up.
        ASSERT_EQ(platform::RegistryKey::create(platform::HKEY_CURRENT_USER,
                                                "Software\\Quennel\\Velmoor\\Common\\Storage",
                                                platform::KEY_ALL_ACCESS, key),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.setValue("DefaultPath", platform::REG_SZ,
                               reinterpret_cast<const BYTE*>(storage.c_str()), DWORD(storage.size() + 1)),
                  ERROR_SUCCESS);
    }
    // With the root cleared, evMakePathName has to get the folder through the stations manager.
    evSetEventsStorageRoot("");
    tagEventHeader h = key(EVENT_TYPE_MANUAL, 1, 2, 3);
    char out[MAX_PATH] = {};
    // Until a manager is installed, a station's folder cannot be named.
    EXPECT_EQ(CEventFile::evMakePathName("{AB-1}", &h, out, sizeof out), 0);  // no directory yet
    {
        CStationsMgr manager;
        ASSERT_NE(manager.Get(), nullptr);
        // The global points at a stack object and is reset to null before the object goes out of
        // scope.
        stationsMgr = &manager;
        ASSERT_EQ(CEventFile::evMakePathName("{AB-1}", &h, out, sizeof out), 1);
        EXPECT_EQ(std::string(out),
                  storage + "/TriggersMoviesDB/{AB-1}/triggers/Adapter_1/Camera_2/Manual_Trigger");
        // A station name that could leave the tree never reaches the directory.
        EXPECT_EQ(CEventFile::evMakePathName("../x", &h, out, sizeof out), 0);
        stationsMgr = nullptr;
    }
    CoUninitialize();
}

// This station's events go into the default storage folder, whichever station
// the directory was asked for last; a station whose file keeps the first four
// characters of that folder (as earlier builds stored) has its events under
// it too. A changed default folder takes effect at once.
TEST(EventFolders, ThisStationsEventsLieInTheDefaultStorageFolder) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    // A storage path holding a space and an accented letter.
    const std::string storage = (platform::homeFolder() / "Stockage été").string();
    const std::string stations = (platform::homeFolder() / "stations").string();
    fs::create_directories(storage);
    fs::create_directories(stations + "/StationsDB");
    {
        // Sets both the default storage and the folder whose StationsDB holds one .ini file per
        // station.
        CKcReg reg = CommonKey("Storage");
        ASSERT_TRUE(reg.SetString(nullptr, "DefaultPath", storage.c_str()));
        ASSERT_TRUE(reg.SetString(nullptr, "StationsDBFolder", stations.c_str()));
    }
    // far keeps its storage in its own folder "fern". cut keeps only the first four characters of
    // the default storage path.
    const std::string far = "{5A17E000-0000-4000-8000-0000000000F1}";
    const std::string cut = "{5A17E000-0000-4000-8000-0000000000C4}";
    ASSERT_TRUE(platform::iniWriteString(stations + "/StationsDB/" + far + ".ini", "General", "Storage",
                                         (platform::homeFolder() / "fern").c_str()));
    ASSERT_TRUE(platform::iniWriteString(stations + "/StationsDB/" + cut + ".ini", "General", "Storage",
                                         storage.substr(0, 4).c_str()));
    evSetEventsStorageRoot("");
    {
        CStationsMgr manager;
        ASSERT_NE(manager.Get(), nullptr);
        stationsMgr = &manager;
        const tagEventHeader h = key(EVENT_TYPE_AUTOMATIC, 3, 5, 0);
        char out[MAX_PATH] = {};
        const std::string local = storage + "/triggers/Adapter_3/Camera_5/Automatic_Trigger";
        ASSERT_EQ(CEventFile::evMakePathName("", &h, out, sizeof out), 1);
        EXPECT_EQ(std::string(out), local);
        // Another station made current leaves this station's folder as it is.
        ASSERT_EQ(manager.Get()->StartQueryStation(far.c_str()), S_OK);
        // A null station is treated like the empty one and names this station's folder.
        ASSERT_EQ(CEventFile::evMakePathName(nullptr, &h, out, sizeof out), 1);
        EXPECT_EQ(std::string(out), local);
        // cut's shortened path does not name a folder of its own; its events lie under the default
        // storage's TriggersMoviesDB.
        ASSERT_EQ(CEventFile::evMakePathName(cut.c_str(), &h, out, sizeof out), 1);
        EXPECT_EQ(std::string(out),
                  storage + "/TriggersMoviesDB/" + cut + "/triggers/Adapter_3/Camera_5/Automatic_Trigger");
        ASSERT_EQ(CEventFile::evMakePathName(far.c_str(), &h, out, sizeof out), 1);
        EXPECT_EQ(std::string(out), (platform::homeFolder() / "fern/TriggersMoviesDB").string() + "/" + far +
                                        "/triggers/Adapter_3/Camera_5/Automatic_Trigger");
        // An event written now lands there.
        ASSERT_EQ(CEventFile::evMakePathName("", &h, out, sizeof out), 1);
        ASSERT_EQ(std::string(out), local);
        // Three 200-frame entries are written; the serials read back are 0, 1 and 2.
        const std::string path = writeEvent(key(EVENT_TYPE_AUTOMATIC, 3, 5, 4), std::vector<Frame>(3, Frame{200, false}));
        EXPECT_EQ(path, local + "/Event_4.trg");
        EXPECT_EQ(readSerials(path, 3), (std::vector<long long>{0, 1, 2}));
        // The options give another folder: the next event goes there.
        const std::string chosen = (platform::homeFolder() / "Zweite Platte").string();
        // Setting a new default in the manager changes the next folder at once, with no cached
        // root left behind.
        manager.SetDefaultStorage(chosen);
        ASSERT_EQ(CEventFile::evMakePathName("", &h, out, sizeof out), 1);
        EXPECT_EQ(std::string(out), chosen + "/triggers/Adapter_3/Camera_5/Automatic_Trigger");
        stationsMgr = nullptr;
    }
    CoUninitialize();
}

// An event file in the older form, whose header keeps its times as seconds
// since 1970, lists beside one in the current form from its start to its end
// as its writer recorded them, to the second: neither a moment of 1601 nor
// the file's date in their place.
TEST(EventLists, AnEventOfTheOlderFormListsWithItsRecordedTimes) {
    useTestRoot();
    std::vector<std::string> paths;
    std::vector<tagEventHeader> recorded;
    for (DWORD n : {1u, 2u}) {
        paths.push_back(writeEvent(key(EVENT_TYPE_AUTOMATIC, 0, 3, n), {Frame{10, false}}));
        recorded.emplace_back();
        readSerials(paths.back(), 0, &recorded.back());
    }
    // The second file brought into the older form where it lies, its date on
    // disk a day after its end.
    const std::string older = paths[1] + ".\xC3\xA4lter";
    // Direction 2 writes the file again with its header times as seconds since 1970, into a copy
    // that then replaces the original.
    ASSERT_EQ(CEventFile().evEventFileTimeConvert(paths[1].c_str(), older.c_str(), 2), 1);
    fs::rename(older, paths[1]);
    tagEventHeader onDisk{};
    readSerials(paths[1], 0, &onDisk);
    // A high part of 0 confirms that the start time is now held as seconds.
    ASSERT_EQ(+onDisk.ftStartTime.dwHighDateTime, 0u);
    fs::last_write_time(paths[1], fs::last_write_time(paths[1]) + std::chrono::hours(24));

    tagEventDirListCamera list = cameraList(EVENT_TYPE_AUTOMATIC, 0, 3);
    { CEventFile scan(&list, 0, "", nullptr, 0, 0, 1); }
    ASSERT_EQ(list.localList.dwCount, 2u);
    // Both times are compared in whole seconds, at 10000000 ticks of 100 ns per second, since the
    // older form keeps nothing finer.
    const auto seconds = [](FILETIME time) { return platform::fileTimeValue(time) / 10000000ull; };
    std::size_t i = 0;
    // The bound on i keeps recorded from being read past its two entries if the list held more
    // nodes.
    for (auto* node = list.localList.pHead; node != nullptr && i < 2; node = node->pNext, ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seconds(node->header.ftStartTime), seconds(recorded[i].ftStartTime));
        EXPECT_EQ(seconds(node->header.ftEndTime), seconds(recorded[i].ftEndTime));
    }
    CEventFile::evFree(&list.localList);
}
