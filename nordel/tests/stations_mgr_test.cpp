/*
 * Exercises the stations manager COM object end to end through its interface and checks its
 * effects on the station files under a temporary home folder. Each test works on the `mgr` that
 * SetUp creates, or on a second manager from `make()` that reads what the first one wrote. The
 * tests cover station records and their defaults, record versions, event folder paths and file
 * identifiers, enumeration of events and stations, deletion, storage folders, event header times
 * and saves that are refused whole. One test starts a child process so the library starts afresh
 * there. Every manager is released before COM is uninitialised, and TearDown keeps that order.
 */
#include "nordel/nordel_lib.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/testing/child_process.h"
#include "platform/time_convert.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using platform::com::ComPtr;

namespace {

// Station id shared by most tests; it is used both as the ini file name and as a folder name under
// TriggersMoviesDB.
constexpr const char* kStation = "{0B7A31C2-5D1E-4C8F-9A66-2E4F00A1B2C3}";

// Fixture that sets up COM and a manager whose station files live under `root` and whose default
// storage is `storage`, both inside the home folder.
class StationsMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // COM must be initialised before any object is created; a failure here stops the test
        // before `make()` runs.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        platform::com::ensureServersRegistered();
        // Only `root` is created here; tests that expect events create their own folders under
        // `storage`.
        root = (platform::homeFolder() / "data").string();
        storage = (platform::homeFolder() / "storage").string();
        fs::create_directories(root);
        mgr = make();
    }
    void TearDown() override {
        mgr.reset();
        CoUninitialize();
    }

    // Creates a manager and points it at the fixture's folders. A failed creation is recorded as a
    // test failure, but a null pointer is still returned so that callers can check it.
    ComPtr<IZoStationsMgr> make() {
        ComPtr<IZoStationsMgr> m;
        EXPECT_EQ(platform::com::createInstance(CLSID_ZoStationsMgr, m), S_OK);
        if (m) {
            // The default storage folder is set before any station is queried, so new stations and
            // stations with a blank Storage entry report `storage`.
            m->SetDefaultStorageWorkFolder(storage.c_str());
            m->SetStationsDBFolder((root + "/").c_str());  // one trailing separator is dropped
        }
        return m;
    }
    LONG error(IZoStationsMgr* m = nullptr) {
        // Starts at -1 so that a GetLatestError call that writes nothing shows up as a mismatch
        // rather than as a stale success value.
        LONG e = -1;
        (m ? m : mgr.get())->GetLatestError(&e);
        return e;
    }
    std::string iniPath(const std::string& id) { return root + "/StationsDB/" + id + ".ini"; }
    // Gives a zeroed record of the version the manager accepts (10). The caller's vector owns the
    // memory, so the pointer is valid only while that vector is neither resized nor destroyed.
    static ZoStationRecord* fresh(std::vector<char>& block) {
        // Zeroing makes every string empty and every count zero, so any field the manager does not
        // fill reads back as zero; test one relies on this for `reserved`.
        block.assign(sizeof(ZoStationRecord), 0);
        auto* r = reinterpret_cast<ZoStationRecord*>(block.data());
        r->version = 10;
        return r;
    }
    // The station's record as another manager, made into `other`, reads it
    // from the file; null when it cannot.
    ZoStationRecord* readByAnother(ComPtr<IZoStationsMgr>& other, std::vector<char>& block) {
        // A fresh manager has no cached state, so what it returns comes from the ini file alone.
        other = make();
        ZoStationRecord* record = fresh(block);
        // Short-circuit evaluation keeps a null manager or a failed query from reaching
        // GetStationInfo.
        const bool read = other && other->StartQueryStation(kStation) == S_OK && other->GetStationInfo(record) == S_OK;
        EXPECT_TRUE(read);
        return read ? record : nullptr;
    }
    // Creates the parent folders and writes one byte, so the file exists and is not empty.
    void touch(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "x";
    }

    std::string root, storage;
    ComPtr<IZoStationsMgr> mgr;
};

}  // namespace

// A station that has no file yet reads as defaults, no file is created until WriteStationInfo, and
// a saved record reads back in full through another manager.
TEST_F(StationsMgrTest, NewStationGetsDefaultsAndRecordRoundTrips) {
    // S_FALSE together with ZO_SM_ERR_STATION_NOT_EXIST means the station is missing; the
    // following GetStationInfo still succeeds because the query has made it current.
    EXPECT_EQ(mgr->StartQueryStation(kStation), S_FALSE);
    EXPECT_EQ(error(), ZO_SM_ERR_STATION_NOT_EXIST);
    std::vector<char> block;
    ZoStationRecord* r = fresh(block);
    ASSERT_EQ(mgr->GetStationInfo(r), S_OK);
    EXPECT_STREQ(r->stationId, kStation);
    EXPECT_EQ(r->adapterNum, 6u);
    for (const auto& adapter : r->adapters) {
        EXPECT_EQ(adapter.cameraNum, 16u);
        EXPECT_STREQ(adapter.name, "");
    }
    // The default storage folder set in `make()` fills the Storage field of a new record.
    EXPECT_EQ(std::string(r->storage), storage);
    // Querying and reading a new station writes nothing to disk.
    EXPECT_FALSE(fs::exists(iniPath(kStation)));

    std::strcpy(r->name, "Harbour gate");
    std::strcpy(r->phone, "+44 20 7946 0000");
    std::strcpy(r->details, "north side");
    std::strcpy(r->stationId, "{another station}");  // cannot move the record
    r->group = 4;
    r->subGroup = -2;
    r->reserved[0] = 0x5A;
    r->adapterNum = 2;
    std::strcpy(r->adapters[0].name, "Front");
    r->adapters[0].cameraNum = 3;
    std::strcpy(r->adapters[0].cameraNames[2], "Gate cam");
    r->adapters[1].cameraNum = 0;
    // SetStationInfo only hands the record to the manager. The file is written by the
    // WriteStationInfo call that follows, so both calls are needed.
    ASSERT_EQ(mgr->SetStationInfo(r), S_OK);
    ASSERT_EQ(mgr->WriteStationInfo(), S_OK);
    // The changed stationId inside the record is ignored: no file appears under that id, and the
    // file is written under the queried station.
    EXPECT_FALSE(fs::exists(iniPath("{another station}")));
    EXPECT_EQ(platform::iniReadValue(iniPath(kStation), "General", "Name"), "Harbour gate");
    EXPECT_EQ(platform::iniReadValue(iniPath(kStation), "Adapter_0", "CameraNum"), "3");
    EXPECT_EQ(platform::iniReadValue(iniPath(kStation), "Camera_0_2", "Name"), "Gate cam");

    ComPtr<IZoStationsMgr> other;
    std::vector<char> block2;
    // Reading through a second manager proves that the values came from the file and not from the
    // first manager's memory.
    ZoStationRecord* back = readByAnother(other, block2);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->name, "Harbour gate");
    EXPECT_STREQ(back->phone, "+44 20 7946 0000");
    EXPECT_STREQ(back->stationId, kStation);
    EXPECT_EQ(back->group, 4);
    EXPECT_EQ(back->subGroup, -2);
    // `reserved[0]` was set to 0x5A before the save but reads back as the zero from `fresh`, so
    // that field is not written to the file.
    EXPECT_EQ(back->reserved[0], 0);  // never stored
    EXPECT_EQ(back->adapterNum, 2u);
    EXPECT_EQ(back->adapters[0].cameraNum, 3u);
    EXPECT_STREQ(back->adapters[0].cameraNames[2], "Gate cam");
    EXPECT_EQ(back->adapters[1].cameraNum, 0u);

    // A block of another version is refused and changes nothing.
    back->version = 9;
    // A block that carries version 9 is refused, and the version field is left as the caller set
    // it.
    EXPECT_EQ(other->GetStationInfo(back), S_FALSE);
    EXPECT_EQ(error(other.get()), ZO_SM_ERR_SI_VER_NOT_COMPATIBLE);
    EXPECT_EQ(back->version, 9u);
    std::vector<char> block3;
    ZoStationRecord* changed = fresh(block3);
    changed->version = 11;
    std::strcpy(changed->name, "changed");
    // Version 11 is refused as well, so only version 10 is accepted in either direction; the check
    // after this one shows the stored name did not change.
    EXPECT_EQ(other->SetStationInfo(changed), S_FALSE);
    back->version = 10;
    ASSERT_EQ(other->GetStationInfo(back), S_OK);
    EXPECT_STREQ(back->name, "Harbour gate");
}

// Counts outside the record's limits are replaced when the file is read: 99 adapters gives 6, 500
// cameras gives 16 and -3 gives 0.
TEST_F(StationsMgrTest, CountsFromTheFileAreKeptInsideTheRecord) {
    ASSERT_TRUE(platform::iniWriteString(iniPath("big"), "General", "AdapterNum", "99"));
    ASSERT_TRUE(platform::iniWriteString(iniPath("big"), "Adapter_0", "CameraNum", "500"));
    ASSERT_TRUE(platform::iniWriteString(iniPath("big"), "Adapter_1", "CameraNum", "-3"));
    ASSERT_EQ(mgr->StartQueryStation("big"), S_OK);
    std::vector<char> block;
    ZoStationRecord* r = fresh(block);
    ASSERT_EQ(mgr->GetStationInfo(r), S_OK);
    // An adapter count above the limit falls back to the default of 6, not to the largest value
    // the record holds.
    EXPECT_EQ(r->adapterNum, 6u);
    EXPECT_EQ(r->adapters[0].cameraNum, 16u);
    // A negative camera count becomes zero rather than the default of 16, unlike the too-large
    // count on adapter 0.
    EXPECT_EQ(r->adapters[1].cameraNum, 0u);
    // A record that claims more than it holds is written within its bounds.
    r->adapterNum = 1000;
    ASSERT_EQ(mgr->SetStationInfo(r), S_OK);
    ASSERT_EQ(mgr->WriteStationInfo(), S_OK);
    // With adapterNum set to 1000, the value written is capped at 6.
    EXPECT_EQ(platform::iniReadValue(iniPath("big"), "General", "AdapterNum"), "6");
}

// Working folder naming, StationsDB creation, and how the stream type and event type map to folder
// names in GetPathEvent.
TEST_F(StationsMgrTest, FoldersAndEventPaths) {
    char text[260];
    ASSERT_EQ(mgr->SetWorkingFolder("/srv/data"), S_OK);
    ASSERT_EQ(mgr->GetWorkingFolder(text), S_OK);
    // The working folder given is reported with StationsDB appended.
    EXPECT_STREQ(text, "/srv/data/StationsDB");
    // Replacing the manager undoes SetWorkingFolder, so the rest of the test uses the fixture's
    // `root` again.
    mgr = make();
    // The test itself created only `root`, yet a StationsDB folder now exists under it.
    EXPECT_TRUE(fs::is_directory(root + "/StationsDB"));

    // Each case gives the stream type, adapter, camera, event type, expected result, expected
    // latest error and the expected path after the station folder (null when the call fails).
    struct Case { LONG zost; ULONG adapter; ULONG camera; LONG zoet; HRESULT hr; LONG error; const char* tail; };
    const Case cases[] = {
        {1, 2, 3, 1, S_OK, 0, "triggers/Adapter_2/Camera_3/Automatic_Trigger"},
        {0, 0, 15, 0, S_OK, 0, "Movies/Adapter_0/Camera_15/Manual_Trigger"},
        {2, 0, 0, 0, S_FALSE, ZO_SM_ERR_ILLEGAL_STREAM_TYPE, nullptr},
        {0, 0, 0, 2, S_FALSE, ZO_SM_ERR_ILLEGAL_EVENT_TYPE, nullptr},
    };
    for (const auto& c : cases) {
        // The error code labels each case; both successful cases carry 0 and so share the label.
        SCOPED_TRACE(c.error);
        EXPECT_EQ(mgr->GetPathEvent("/st", kStation, c.zost, c.adapter, c.camera, c.zoet, text), c.hr);
        // Successful calls report 0 as the latest error, so a success clears the error left by an
        // earlier failure.
        EXPECT_EQ(error(), c.error);
        if (c.tail) {
            EXPECT_EQ(std::string(text), std::string("/st/TriggersMoviesDB/") + kStation + "/" + c.tail);
        }
    }
    // A station id that climbs out of the folder fails with the general error and no path is
    // checked.
    EXPECT_EQ(mgr->GetPathEvent("/st", "../../etc", 1, 0, 0, 1, text), S_FALSE);
    EXPECT_EQ(error(), ZO_SM_ERR_GENERAL);
}

// Converting event file identifiers to file names and to full paths, and refusing identifiers that
// contain path parts.
TEST_F(StationsMgrTest, FileIdentifiersTranslateBack) {
    char text[260];
    ASSERT_EQ(mgr->TranslateFileName("l160507", text), S_OK);
    EXPECT_STREQ(text, "Event_7.trg");
    mgr->StartQueryStation(kStation);
    // The path is built from the current station's storage, which is the default `storage` because
    // this station has no file.
    ASSERT_EQ(mgr->GetEventFilePath("L160507", text), S_OK);
    EXPECT_EQ(std::string(text),
              storage + "/TriggersMoviesDB/" + kStation + "/Movies/Adapter_5/Camera_15/Manual_Trigger/Event_7.trg");
    ASSERT_EQ(mgr->TranslateFileName("T0112112", text), S_OK);
    EXPECT_STREQ(text, "Event_12.trg");
    ASSERT_EQ(mgr->TranslateFileName("X0101042", text), S_OK);
    EXPECT_STREQ(text, "42.trg");
    // An identifier whose number would lead out of the event folder is refused.
    EXPECT_EQ(mgr->TranslateFileName("X0101../..", text), S_FALSE);
    // GetEventFilePath refuses the same identifier that TranslateFileName refuses, and also one
    // that carries slashes.
    EXPECT_EQ(mgr->GetEventFilePath("X0101../..", text), S_FALSE);
    EXPECT_EQ(mgr->GetEventFilePath("L0101/etc/", text), S_FALSE);
}

// Events come back in a fixed order, and only files named as events in folders within the
// station's counts are listed.
TEST_F(StationsMgrTest, EventsAreEnumeratedInCursorOrder) {
    ASSERT_EQ(mgr->StartQueryStation(kStation), S_FALSE);
    std::vector<char> block;
    ZoStationRecord* r = fresh(block);
    mgr->GetStationInfo(r);
    r->adapterNum = 2;
    r->adapters[0].cameraNum = 2;
    // With zero cameras on adapter 1, Event_9.trg under Adapter_1 must not be listed.
    r->adapters[1].cameraNum = 0;  // contributes nothing
    mgr->SetStationInfo(r);
    ASSERT_EQ(mgr->WriteStationInfo(), S_OK);

    const std::string base = storage + "/TriggersMoviesDB/" + kStation;
    // Event_4 is created before Event_3, but the expected list puts Event_3 first, so creation
    // order does not decide the order.
    touch(base + "/triggers/Adapter_0/Camera_1/Automatic_Trigger/Event_4.trg");
    touch(base + "/triggers/Adapter_0/Camera_1/Automatic_Trigger/Event_3.trg");
    // A file that is not named as an event is expected to be skipped.
    touch(base + "/triggers/Adapter_0/Camera_1/Automatic_Trigger/notes.txt");
    touch(base + "/Movies/Adapter_0/Camera_0/Manual_Trigger/Event_1.trg");
    touch(base + "/triggers/Adapter_1/Camera_0/Manual_Trigger/Event_9.trg");

    auto other = make();
    ZoStationEventInfo untouched{};
    untouched.adapter = 77;
    // FindNext before any FindFirstEvent returns S_OK and leaves the caller's struct untouched;
    // the adapter value 77 shows this.
    EXPECT_EQ(other->FindNext(&untouched), S_OK);  // no search yet
    EXPECT_EQ(untouched.adapter, 77u);

    std::vector<std::string> seen;
    ZoStationEventInfo ev{};
    // Each entry in `seen` joins the stream type, adapter, camera and event type digits with the
    // file name, so one string checks the folder and the name at once.
    HRESULT hr = other->FindFirstEvent(kStation, 0, &ev);
    while (hr == S_OK) {
        seen.push_back(std::to_string(ev.streamType) + std::to_string(ev.adapter) + std::to_string(ev.camera) +
                       std::to_string(ev.eventType) + ":" + ev.fileName);
        // A nonzero high word shows that a real file time was filled in, not a zero default.
        EXPECT_NE(ev.lastWriteTime.dwHighDateTime, 0u);
        hr = other->FindNext(&ev);
    }
    EXPECT_EQ(hr, S_FALSE);
    // The end of the search is reported as S_FALSE with ZO_SM_ERR_NO_EVENT_FILES_FOUND.
    EXPECT_EQ(error(other.get()), ZO_SM_ERR_NO_EVENT_FILES_FOUND);
    // Stream 0 (Movies) comes before stream 1 (triggers), then files follow by name within a
    // folder.
    EXPECT_EQ(seen, (std::vector<std::string>{"0000:Event_1.trg", "1011:Event_3.trg", "1011:Event_4.trg"}));

    // The same as file identifiers.
    WIN32_FIND_DATA fd{};
    std::vector<std::string> ids;
    // The same three events, visited in the same order, come back as file identifiers in
    // `cFileName`.
    for (hr = other->QueryFirstEvent(0, &fd); hr == S_OK; hr = other->QueryNextEvent(0, &fd)) {
        ids.push_back(fd.cFileName);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"L010001", "T021013", "T021014"}));

    ZoStationEventInfo in{}, out{};
    in.streamType = 1;
    in.camera = 1;
    in.eventType = 1;
    std::strcpy(in.fileName, "Event_4.trg");
    // The zeroed `in` fields give adapter 0 and, with camera 1 and event type 1, they name the
    // folder that holds Event_4.trg; `out` then describes that file.
    ASSERT_EQ(other->GetEventInfo(&in, &out), S_OK);
    EXPECT_STREQ(out.fileName, "Event_4.trg");
    EXPECT_EQ(out.camera, 1u);
    std::strcpy(in.fileName, "../../../StationsDB/x.ini");
    // A file name that climbs back to the station files is refused.
    EXPECT_EQ(other->GetEventInfo(&in, &out), S_FALSE);

    // No event folders at all, or no adapters: nothing found.
    EXPECT_EQ(other->FindFirstEvent("{empty}", 0, &ev), S_FALSE);  // no ini yet
    ASSERT_TRUE(platform::iniWriteString(iniPath("none"), "General", "AdapterNum", "0"));
    EXPECT_EQ(other->FindFirstEvent("none", 0, &ev), S_FALSE);
    EXPECT_EQ(error(other.get()), ZO_SM_ERR_NO_EVENT_FILES_FOUND);
}

// Stations are enumerated by name from the ini files, and ids that could leave the stations folder
// are refused by every call that takes an id.
TEST_F(StationsMgrTest, StationsAreEnumeratedAndHostileIdsRefused) {
    for (const char* id : {"b-station", "a-station", "c-station"}) {
        mgr->StartQueryStation(id);
        ASSERT_EQ(mgr->WriteStationInfo(), S_OK);
    }
    // An ini file with an empty base name is not expected to appear among the enumerated stations.
    touch(root + "/StationsDB/.ini");  // a file no station id names
    auto other = make();
    // NextStation before StartEnumStations fails with its own error, not with the general one.
    EXPECT_EQ(other->NextStation(), S_FALSE);
    EXPECT_EQ(error(other.get()), ZO_SM_ERR_ENUM_STATION_NOT_STARTED);
    std::vector<std::string> ids;
    std::vector<char> block;
    ZoStationRecord* r = fresh(block);
    // Each step makes the next station current, so GetStationInfo reads that station's id.
    for (HRESULT hr = other->StartEnumStations(); hr == S_OK; hr = other->NextStation()) {
        other->GetStationInfo(r);
        ids.push_back(r->stationId);
    }
    // The end of the enumeration leaves ZO_SM_ERR_STATION_NOT_EXIST as the latest error.
    EXPECT_EQ(error(other.get()), ZO_SM_ERR_STATION_NOT_EXIST);
    // The stations were written in the order b, a, c but come back in sorted order.
    EXPECT_EQ(ids, (std::vector<std::string>{"a-station", "b-station", "c-station"}));
    other->FinishEnumStations();
    // After FinishEnumStations, NextStation fails again as if no enumeration had started.
    EXPECT_EQ(other->NextStation(), S_FALSE);

    // Ids that would leave the stations folder select nothing and write nothing.
    ASSERT_EQ(other->StartQueryStation("a-station"), S_OK);
    // Each id contains a parent reference, a separator of either kind, a bare dot or a line break.
    const char* hostile[] = {"../evil", "a/b", "a\\b", "..", ".", "x\n"};
    for (const char* id : hostile) {
        SCOPED_TRACE(id);
        EXPECT_EQ(other->StartQueryStation(id), S_FALSE);
        EXPECT_EQ(error(other.get()), ZO_SM_ERR_GENERAL);
        EXPECT_EQ(other->SetActiveStation(id), E_FAIL);
        char out[260];
        EXPECT_EQ(other->Get_NAStationStorage(id, out), E_FAIL);
    }
    // An empty id is refused too, yet the record still shows a-station as the last station made
    // current.
    EXPECT_EQ(other->StartQueryStation(""), S_FALSE);
    other->GetStationInfo(r);
    EXPECT_STREQ(r->stationId, "a-station");
    ASSERT_EQ(other->WriteStationInfo(), S_OK);
    // The final write goes to a-station's file only: no file is created outside StationsDB or at
    // the `a` prefix of the `a/b` id.
    EXPECT_FALSE(fs::exists(root + "/evil.ini"));
    EXPECT_FALSE(fs::exists(root + "/StationsDB/a"));
}

// DeleteStation removes only the file of a station that a query has made current, and otherwise
// deletes nothing.
TEST_F(StationsMgrTest, DeleteRemovesOnlyTheCurrentStationsFile) {
    mgr->StartQueryStation("keep");
    mgr->WriteStationInfo();
    touch(root + "/StationsDB/.ini");
    auto other = make();
    // A manager that has not queried any station returns S_FALSE, and neither file on disk is
    // touched.
    EXPECT_EQ(other->DeleteStation(), S_FALSE);  // no station: nothing deleted
    EXPECT_TRUE(fs::exists(iniPath("keep")));
    EXPECT_TRUE(fs::exists(root + "/StationsDB/.ini"));

    other->StartQueryStation("gone");
    ASSERT_EQ(other->WriteStationInfo(), S_OK);
    ASSERT_TRUE(fs::exists(iniPath("gone")));
    // Deletion works on a station whose file this same manager wrote.
    EXPECT_EQ(other->DeleteStation(), S_OK);
    EXPECT_FALSE(fs::exists(iniPath("gone")));
    EXPECT_TRUE(fs::exists(iniPath("keep")));

    // A query for an empty id after a station was current (the explorer's
    // removal of a station without an id): the delete that follows deletes
    // nothing, least of all the station queried before.
    ASSERT_EQ(other->StartQueryStation("keep"), S_OK);
    EXPECT_EQ(other->StartQueryStation(""), S_FALSE);
    EXPECT_EQ(other->DeleteStation(), S_FALSE);
    EXPECT_TRUE(fs::exists(iniPath("keep")));
    EXPECT_TRUE(fs::exists(root + "/StationsDB/.ini"));
}

// Get_NAStationStorage reads another station's storage folder without changing the current
// station.
TEST_F(StationsMgrTest, StorageOfAnyStationWithoutMakingItCurrent) {
    ASSERT_TRUE(platform::iniWriteString(iniPath("far"), "General", "Storage", "/mnt/far"));
    ASSERT_TRUE(platform::iniWriteString(iniPath("blank"), "General", "Storage", ""));
    mgr->StartQueryStation("near");
    char out[260];
    // A stored folder is returned exactly as it is in the file.
    ASSERT_EQ(mgr->Get_NAStationStorage("far", out), S_OK);
    EXPECT_STREQ(out, "/mnt/far");
    ASSERT_EQ(mgr->Get_NAStationStorage("blank", out), S_OK);
    EXPECT_EQ(std::string(out), storage);
    // A blank Storage entry and a station without a file both give the default storage folder.
    ASSERT_EQ(mgr->Get_NAStationStorage("unknown", out), S_OK);
    EXPECT_EQ(std::string(out), storage);
    // Only the empty id fails here; an unknown id succeeds with the default.
    EXPECT_EQ(mgr->Get_NAStationStorage("", out), E_FAIL);
    std::vector<char> block;
    ZoStationRecord* r = fresh(block);
    mgr->GetStationInfo(r);
    // The look-ups above left `near` current.
    EXPECT_STREQ(r->stationId, "near");
}

// A process that starts the library by making one object.
VELMOOR_TEST_CHILD(stations_object) {
    // Distinct exit codes show which step failed: 2 for COM initialisation and 3 for object
    // creation.
    if (CoInitialize(nullptr) != S_OK) return 2;
    ComPtr<IZoStationsMgr> mgr;
    if (platform::com::createInstance(CLSID_ZoStationsMgr, mgr) != S_OK) return 3;
    mgr.reset();
    CoUninitialize();
    return 0;
}

// Starting the library writes its version and a last-access entry into Quennel.ini in the Windows
// folder.
TEST_F(StationsMgrTest, LibraryStampsTheVersionItsFileCarries) {
    // The library stamps once per process, when it starts: a process of its
    // own starts it afresh, whatever this process has done with it before.
    fs::remove(platform::windowsFolder() / "Quennel.ini");
    // The child process makes one object and exits, so the library starts within that process
    // after the file has been removed.
    auto child = velmoor::testing::ChildProcess::start("stations_object");
    ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(platform::iniReadValue("Quennel.ini", "Version", "Nordel"), "1.0.0.0");
    EXPECT_TRUE(platform::iniReadValue("Quennel.ini", "Last Access", "Nordel").has_value());
}

namespace {

// An event file's 86-byte header: magic, the local start time at byte 6, the
// byte sum of bytes 0..81 at byte 82.
std::string eventHeader(const char* magic, ULONGLONG localStart, int checksumError = 0) {
    // Bytes 4 and 5, and every byte not set below, stay zero.
    std::string bytes(86, '\0');
    std::memcpy(bytes.data(), magic, 4);
    for (int i = 0; i < 8; ++i) {
        // The eight time bytes are stored lowest byte first, at offsets 6 to 13.
        bytes[6 + i] = char(localStart >> (8 * i));
    }
    // Without this byte the sum would come only from the magic and the time.
    bytes[14] = 3;  // an adapter number, so the sum covers more than the time
    DWORD sum = 0;
    // The sum covers bytes 0 to 81 as unsigned values, so bytes above 127 add their full value.
    for (int i = 0; i < 82; ++i) {
        sum += BYTE(bytes[i]);
    }
    // A nonzero `checksumError` moves the stored sum away from the true one; 1 makes it one too
    // large.
    sum += DWORD(checksumError);
    for (int i = 0; i < 4; ++i) {
        // The sum is stored lowest byte first, at offsets 82 to 85, which ends the 86 bytes.
        bytes[82 + i] = char(sum >> (8 * i));
    }
    return bytes;
}

}  // namespace

// An event's creation time comes from a valid header (local time turned into UTC); otherwise it
// falls back to the file's last write time.
TEST_F(StationsMgrTest, EventStartTimeComesFromTheEventHeader) {
    ASSERT_EQ(mgr->StartQueryStation(kStation), S_FALSE);
    std::vector<char> block;
    ZoStationRecord* r = fresh(block);
    mgr->GetStationInfo(r);
    // Writing the default record gives the station 6 adapters of 16 cameras, so Adapter_0/Camera_0
    // is searched later in this test.
    mgr->SetStationInfo(r);
    ASSERT_EQ(mgr->WriteStationInfo(), S_OK);

    SYSTEMTIME st{};
    st.wYear = 2020;
    st.wMonth = 5;
    st.wDay = 6;
    st.wHour = 7;
    st.wMinute = 8;
    st.wSecond = 9;
    FILETIME localStart{};
    // The header holds local time, so the expected creation time is that local FILETIME converted
    // to UTC.
    ASSERT_TRUE(platform::systemTimeToFileTime(st, localStart));
    FILETIME utcStart{};
    ASSERT_TRUE(platform::localFileTimeToFileTime(localStart, utcStart));
    // `start` is the local time that goes into the header, not the UTC value that is expected
    // back.
    const ULONGLONG start = platform::fileTimeValue(localStart);

    struct Case {
        const char* name;
        std::string content;
        bool fromHeader;
    };
    const Case cases[] = {
        {"Event_1.trg", eventHeader("VHED", start) + "snapshots follow", true},
        {"Event_2.trg", eventHeader("VHED", start), true},                       // header only
        {"Event_3.trg", eventHeader("VHED", start, 1), false},                   // checksum off by one
        {"Event_4.trg", eventHeader("LUMA", start), false},                      // not an event header
        {"Event_5.trg", eventHeader("VHED", start).substr(0, 85), false},        // cut short
        {"Event_6.trg", eventHeader("VHED", 0), false},                          // no start time yet
        {"Event_7.trg", "", false},
        {"Event_8.trg", eventHeader("VHED", ~0ULL), false},                      // no calendar time
    };
    // The files are in the triggers/Manual_Trigger folder, which matches stream type 1 and the
    // zero event type used in the look-ups.
    const std::string folder = storage + "/TriggersMoviesDB/" + kStation + "/triggers/Adapter_0/Camera_0/Manual_Trigger/";
    fs::create_directories(folder);
    for (const auto& c : cases) {
        std::ofstream(folder + c.name, std::ios::binary) << c.content;
        // A last write far from the header's time, so each source is told apart.
        const timespec old[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01 UTC
        // utimensat sets both the access and modify times to `old`; the modify time becomes the
        // expected lastWriteTime.
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder + c.name).c_str(), old, 0), 0);
    }
    // The same moment in FILETIME form: the Unix seconds times the ticks per second, added to the
    // FILETIME of the Unix epoch.
    const FILETIME oldWrite = platform::fileTimeFrom(platform::kFileTimeOf1970 + 978307200ULL * platform::kFileTicksPerSecond);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZoStationEventInfo in{}, out{};
        in.streamType = 1;
        std::strcpy(in.fileName, c.name);
        // Every case succeeds, including the empty and broken files; only the time source changes.
        ASSERT_EQ(mgr->GetEventInfo(&in, &out), S_OK);
        EXPECT_EQ(platform::fileTimeValue(out.lastWriteTime), platform::fileTimeValue(oldWrite));
        // Only the six-byte-short file, the wrong magic, the bad checksum, the zero or all-ones
        // time and the empty file fall back to the last write time.
        EXPECT_EQ(platform::fileTimeValue(out.creationTime),
                  platform::fileTimeValue(c.fromHeader ? utcStart : oldWrite));
    }

    // The search reports the same time as the single look-up.
    ZoStationEventInfo first{};
    // The search lists Event_1.trg first and gives it the header's UTC time, not the file time.
    ASSERT_EQ(mgr->FindFirstEvent(kStation, 0, &first), S_OK);
    EXPECT_STREQ(first.fileName, "Event_1.trg");
    EXPECT_EQ(platform::fileTimeValue(first.creationTime), platform::fileTimeValue(utcStart));
    WIN32_FIND_DATA fd{};
    ASSERT_EQ(mgr->QueryFirstEvent(0, &fd), S_OK);
    EXPECT_EQ(platform::fileTimeValue(fd.ftCreationTime), platform::fileTimeValue(utcStart));
}

// A record of no station holds the whole default folder: the program's folder
// at creation, then the folder it is given.
TEST_F(StationsMgrTest, ARecordOfNoStationHoldsTheWholeDefaultFolder) {
    // Created directly rather than through `make()`, so no folders are set yet.
    ComPtr<IZoStationsMgr> m;
    ASSERT_EQ(platform::com::createInstance(CLSID_ZoStationsMgr, m), S_OK);
    char out[260] = {};
    ASSERT_EQ(m->GetStorageWorkingFolder(out), S_OK);
    // Before any folder is set, the storage folder is the program's folder.
    EXPECT_EQ(std::string(out), platform::programFolder().string());
    const std::string chosen = (platform::homeFolder() / "Aufnahmen für Übersee").string();
    ASSERT_EQ(m->SetDefaultStorageWorkFolder(chosen.c_str()), S_OK);
    // After the empty query, the folder comes back whole, including the non-ASCII characters.
    EXPECT_EQ(m->StartQueryStation(""), S_FALSE);
    ASSERT_EQ(m->GetStorageWorkingFolder(out), S_OK);
    EXPECT_EQ(std::string(out), chosen);
    // A station's record keeps its own folder when the default changes.
    ASSERT_TRUE(platform::iniWriteString(iniPath("far"), "General", "Storage", "/mnt/far"));
    // No trailing separator here, unlike `make()`, and the far station's file is still found.
    ASSERT_EQ(m->SetStationsDBFolder(root.c_str()), S_OK);
    ASSERT_EQ(m->StartQueryStation("far"), S_OK);
    // Changing the default after the query does not replace the stored folder of the current
    // station.
    ASSERT_EQ(m->SetDefaultStorageWorkFolder(storage.c_str()), S_OK);
    ASSERT_EQ(m->GetStorageWorkingFolder(out), S_OK);
    EXPECT_STREQ(out, "/mnt/far");
}

// A station file of an earlier build may hold the first four characters of
// the default folder (or of the program's folder) as its storage: it names
// the default folder, for the station made current and asked from afar, and
// its events are found there. Other folders stay as stored.
TEST_F(StationsMgrTest, AStorageCutToFourCharactersNamesTheDefaultFolder) {
    // The first four bytes of this path form /mnt, which many other folders share.
    const std::string chosen = "/mnt/Bänder/velmoor";
    ASSERT_EQ(mgr->SetDefaultStorageWorkFolder(chosen.c_str()), S_OK);
    const std::string program = platform::programFolder().string();
    const struct {
        const char* id;
        std::string stored;
        std::string named;
    } cases[] = {
        {"cut-default", chosen.substr(0, 4), chosen},
        {"cut-program", program.substr(0, 4), chosen},
        {"empty", "", chosen},
        {"whole-default", chosen, chosen},
        {"elsewhere", "/srv/été", "/srv/été"},
        {"shorter", chosen.substr(0, 3), chosen.substr(0, 3)},
        {"longer", chosen.substr(0, 5), chosen.substr(0, 5)},
    };
    // Each case is checked twice: once through the look-up from afar and once as the current
    // station's folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(platform::iniWriteString(iniPath(c.id), "General", "Storage", c.stored.c_str()));
        char out[260] = {};
        // Only a stored value equal to the first four bytes of the default or program folder is
        // widened; three or five bytes stay as stored.
        ASSERT_EQ(mgr->Get_NAStationStorage(c.id, out), S_OK);
        EXPECT_EQ(std::string(out), c.named);
        // Each query makes a station with a file current, so each one returns S_OK.
        ASSERT_EQ(mgr->StartQueryStation(c.id), S_OK);
        ASSERT_EQ(mgr->GetStorageWorkingFolder(out), S_OK);
        EXPECT_EQ(std::string(out), c.named);
    }
    // The cut station's events lie under the default folder.
    ASSERT_EQ(mgr->SetDefaultStorageWorkFolder(storage.c_str()), S_OK);
    // The cut value is taken from `storage`, which is again the default after the call just before
    // this one.
    ASSERT_TRUE(platform::iniWriteString(iniPath(kStation), "General", "Storage", storage.substr(0, 4).c_str()));
    ASSERT_TRUE(platform::iniWriteString(iniPath(kStation), "General", "AdapterNum", "1"));
    ASSERT_TRUE(platform::iniWriteString(iniPath(kStation), "Adapter_0", "CameraNum", "1"));
    touch(storage + "/TriggersMoviesDB/" + kStation + "/triggers/Adapter_0/Camera_0/Automatic_Trigger/Event_3.trg");
    ZoStationEventInfo event{};
    ASSERT_EQ(mgr->FindFirstEvent(kStation, 0, &event), S_OK);
    EXPECT_STREQ(event.fileName, "Event_3.trg");
}

// A station's record is written whole or not at all: a save whose camera name
// holds a line break (which the file cannot hold) is refused and leaves every
// field of the file as the last save left it, the changed phone and name too.
// A whole station of six adapters of sixteen cameras reads back whole.
TEST_F(StationsMgrTest, ARecordIsSavedWholeOrNotAtAll) {
    // The new station starts from the default record, which holds all 6 by 16 cameras.
    EXPECT_EQ(mgr->StartQueryStation(kStation), S_FALSE);
    std::vector<char> block;
    ZoStationRecord* r = fresh(block);
    ASSERT_EQ(mgr->GetStationInfo(r), S_OK);
    std::strcpy(r->name, "Pförtnerhaus Süd");
    std::strcpy(r->phone, "+49 30 1234");
    for (int a = 0; a < kZoMaxAdapters; ++a) {
        for (int c = 0; c < kZoMaxCameras; ++c) {
            // Every camera gets a distinct name with non-ASCII characters, so the read-back below
            // can catch any single lost or shifted field.
            std::snprintf(r->adapters[a].cameraNames[c], 260, "Kamera %d.%d Tür", a, c);
        }
    }
    ASSERT_EQ(mgr->SetStationInfo(r), S_OK);
    // `saved` keeps the file's raw bytes so that the refused save can be compared against them
    // byte for byte.
    ASSERT_EQ(mgr->WriteStationInfo(), S_OK);
    std::ifstream in(iniPath(kStation), std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(platform::iniReadValue(iniPath(kStation), "Camera_5_15", "Name"), "Kamera 5.15 Tür");

    std::strcpy(r->name, "Pförtnerhaus Nord");
    std::strcpy(r->phone, "+49 30 9999");
    // The line break is in one camera name only; the name and phone changes above it are valid on
    // their own.
    std::strcpy(r->adapters[3].cameraNames[7], "Tor\nHof");
    ASSERT_EQ(mgr->SetStationInfo(r), S_OK);
    // SetStationInfo accepted the record, and the refusal comes from WriteStationInfo with the
    // general error.
    EXPECT_EQ(mgr->WriteStationInfo(), S_FALSE);
    EXPECT_EQ(error(), ZO_SM_ERR_GENERAL);
    std::ifstream again(iniPath(kStation), std::ios::binary);
    // The file is compared byte for byte, so no partial write of any section can pass.
    EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()) == saved)
        << "the refused save changed the file";

    // Every field as the first save left it.
    ComPtr<IZoStationsMgr> reader;
    std::vector<char> readBlock;
    // A second manager reads the file, so the first manager's cached record cannot hide a change
    // on disk.
    const ZoStationRecord* read = readByAnother(reader, readBlock);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(read->name) + " / " + read->phone, "Pförtnerhaus Süd / +49 30 1234");
    for (int a = 0; a < kZoMaxAdapters; ++a) {
        for (int c = 0; c < kZoMaxCameras; ++c) {
            EXPECT_EQ(std::string(read->adapters[a].cameraNames[c]),
                      "Kamera " + std::to_string(a) + "." + std::to_string(c) + " Tür");
        }
    }
}
