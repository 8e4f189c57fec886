// The address database through its interface, created by class id as the site
// book creates it, on a real SQLite file in a fresh home.

#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "nordel/nordel_lib.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/folders.h"
#include "platform/uuid.h"

#include <sqlite3.h>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's count of the heap in use (its allocator_interface.h).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::com::ComPtr;

namespace {

STATION_SHORT_INFO station(const std::string& name, const std::string& group, const std::string& number,
                           const std::string& id = {}) {
    STATION_SHORT_INFO r{};
    fixed_text::Write(r.StationName, name);
    fixed_text::Write(r.GroupName, group);
    fixed_text::Write(r.CommPath, number);
    fixed_text::Write(r.StationID, id);
    return r;
}

// The bytes the process's heap holds in use.
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

class AddressMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        platform::com::ensureServersRegistered();
        folder = platform::programFolder() / "StationsDB";
        mgr = make();
        ASSERT_TRUE(mgr);
    }
    void TearDown() override {
        mgr.reset();
        CoUninitialize();
    }
    static ComPtr<Izo_AddressMgr> make() {
        ComPtr<Izo_AddressMgr> m;
        EXPECT_EQ(platform::com::createInstance(CLSID_zo_AddressMgr, m), S_OK);
        return m;
    }
    // Makes the database as the site book does at its start: an empty one
    // answers that it has no groups.
    void start() {
        char group[kAddrGroupNameBytes];
        ASSERT_EQ(mgr->GetEnum_FirstGroup(group), kAddrErrNoMore);
        mgr->ResetEnum_Gourps();
    }
    // Every station the filter lists.
    std::vector<STATION_SHORT_INFO> list(const std::string& name = {}, const std::string& group = {}) {
        std::vector<STATION_SHORT_INFO> out;
        STATION_SHORT_INFO r = station(name, group, "");
        for (HRESULT hr = mgr->GetEnum_FirstStationInfo(&r); hr == S_OK; hr = mgr->GetEnum_NextStationInfo(&r)) {
            out.push_back(r);
        }
        mgr->ResetEnum_StationInfo();
        return out;
    }
    std::vector<std::string> names(const std::string& name = {}, const std::string& group = {}) {
        std::vector<std::string> out;
        for (const auto& r : list(name, group)) out.push_back(fixed_text::Read(r.StationName));
        return out;
    }
    std::vector<std::string> groups() {
        std::vector<std::string> out;
        char g[kAddrGroupNameBytes];
        for (HRESULT hr = mgr->GetEnum_FirstGroup(g); hr == S_OK; hr = mgr->GetEnum_NextGroup(g)) out.push_back(g);
        mgr->ResetEnum_Gourps();
        return out;
    }
    fs::path dbFile() const { return folder / "stationsdb.mdb"; }
    // Runs SQL on the file beside the server, as another program would.
    void sql(const std::string& text) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbFile().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    fs::path folder;
    ComPtr<Izo_AddressMgr> mgr;
};

TEST_F(AddressMgrTest, FirstGroupEnumerationMakesTheDatabaseWithEveryTable) {
    EXPECT_TRUE(fs::is_directory(folder));
    // Before the file exists, only the enumerations may make it.
    STATION_SHORT_INFO r = station("Depot", "Main Group", "555-0100");
    EXPECT_EQ(mgr->SetStationInfo(&r), kAddrErrOpenDb);
    EXPECT_EQ(mgr->SetGroup("Main Group"), kAddrErrOpenDb);
    EXPECT_FALSE(fs::exists(dbFile()));
    start();
    ASSERT_TRUE(fs::exists(dbFile()));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbFile().c_str(), &db), SQLITE_OK);
    auto columns = [&](const char* table) {
        std::string out;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, (std::string("PRAGMA table_info(") + table + ")").c_str(), -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))) + ":" +
                   reinterpret_cast<const char*>(sqlite3_column_text(s, 2)) + " ";
        }
        sqlite3_finalize(s);
        return out;
    };
    EXPECT_EQ(columns("DBInfo"), "DBver:INTEGER ");
    EXPECT_EQ(columns("StationsInfo"),
              "StationID:TEXT StationName:TEXT AccessType:INTEGER CommPath:TEXT FixedIP:TEXT AutoConnect:INTEGER "
              "Password:TEXT GroupName:TEXT CommDevice:TEXT SubscriberID:TEXT CommPrefix:TEXT ");
    EXPECT_EQ(columns("Groups"), "GroupName:TEXT ");
    for (const char* adapter : {"Adapter1", "Adapter2", "Adapter3", "Adapter4", "Adapter5"}) {
        EXPECT_EQ(columns(adapter),
                  "StationID:TEXT AdaptName:TEXT MaxCam:INTEGER ExInfo:INTEGER CamName1:TEXT CamName2:TEXT "
                  "CamName3:TEXT CamName4:TEXT CamName5:TEXT CamName6:TEXT CamName7:TEXT CamName8:TEXT ")
            << adapter;
    }
    EXPECT_EQ(columns("Subscribers"),
              "SubscriberID:TEXT Name:TEXT Address:TEXT Contact1:TEXT Contact2:TEXT Email:TEXT Notes:TEXT ");
    EXPECT_EQ(columns("ExInfo"),
              "AdaptID:INTEGER AdaptName:TEXT MaxCam:INTEGER CamName9:TEXT CamName10:TEXT CamName11:TEXT "
              "CamName12:TEXT CamName13:TEXT CamName14:TEXT CamName15:TEXT CamName16:TEXT ");
    sqlite3_close(db);

    // An empty table lists nothing; a new object opens the file as it is.
    EXPECT_EQ(list().size(), 0u);
    EXPECT_EQ(mgr->SetStationInfo(&r), S_OK);
    mgr = make();
    EXPECT_EQ(names(), std::vector<std::string>{"Depot"});
}

// Quotes, brackets and the wildcards of both dialects are data: they are
// stored and read back as they are, and a name filter takes them literally.
TEST_F(AddressMgrTest, QuotesAndWildcardsInNamesRoundTrip) {
    start();
    const std::string odd = "O'Brien \"Yard\" [1] 100%_*?#";
    const std::string oddGroup = "Gate \"A\" 'b' %_*";
    STATION_SHORT_INFO r = station(odd, oddGroup, "127.0.0.1:4599");
    fixed_text::Write(r.Password, "p\"w'%");
    r.AccessType = 2;
    r.AutoConnect = 1;
    ASSERT_EQ(mgr->SetStationInfo(&r), S_OK);
    ASSERT_EQ(mgr->SetGroup(oddGroup.c_str()), S_OK);
    for (const char* plain : {"100 Yard", "Yard 1000", "OXBrien", "Any"}) {
        STATION_SHORT_INFO other = station(plain, "Main Group", "555");
        ASSERT_EQ(mgr->SetStationInfo(&other), S_OK);
    }
    EXPECT_EQ(groups(), std::vector<std::string>{oddGroup});

    const auto found = list({}, oddGroup);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(fixed_text::Read(found[0].StationName), odd);
    EXPECT_EQ(fixed_text::Read(found[0].GroupName), oddGroup);
    EXPECT_EQ(fixed_text::Read(found[0].Password), "p\"w'%");
    EXPECT_EQ(found[0].AccessType, 2);
    EXPECT_EQ(found[0].AutoConnect, 1);
    STATION_SHORT_INFO back{};
    ASSERT_EQ(mgr->GetStationInfo(found[0].StationID, &back), S_OK);
    EXPECT_EQ(fixed_text::Read(back.StationName), odd);
    EXPECT_EQ(fixed_text::Read(back.CommPath), "127.0.0.1:4599");

    struct Filter {
        const char* name;
        std::vector<std::string> expected;
    };
    const Filter filters[] = {
        {"100%", {odd}},             // not "1000"
        {"_", {odd}},                // one underscore, not any character
        {"*", {odd}},                // not everything
        {"'Brien", {odd}},           // not "OXBrien"
        {"\"Yard\"", {odd}},
        {"yard", {odd, "100 Yard", "Yard 1000"}},  // names match without regard to case
    };
    for (const Filter& f : filters) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(names(f.name), f.expected);
    }
}

// A group filter lists the stations of that group only, not of every group
// whose name contains it.
TEST_F(AddressMgrTest, GroupFilterMatchesTheWholeGroupName) {
    start();
    for (auto [name, group] : {std::pair{"North", "Main"}, {"South", "Main Group"}, {"East", "Domain"},
                               {"West", "main"}}) {
        STATION_SHORT_INFO r = station(name, group, "555");
        ASSERT_EQ(mgr->SetStationInfo(&r), S_OK);
    }
    EXPECT_EQ(names({}, "Main"), (std::vector<std::string>{"North", "West"}));
    EXPECT_EQ(names({}, "Main Group"), std::vector<std::string>{"South"});
    EXPECT_EQ(names("o", "Main Group"), std::vector<std::string>{"South"});
    EXPECT_EQ(names("x", "Main Group"), std::vector<std::string>{});
    // Neither filter: every station, in the order they were added.
    EXPECT_EQ(names(), (std::vector<std::string>{"North", "South", "East", "West"}));
}

// Names are the same name whatever the case of any of their letters: a group
// is kept once, lists its stations and is deleted by either spelling, a
// station found by its name is updated, and a name filter finds it; an ASCII
// name matches what it matched before (not "Café", not the Kelvin sign).
TEST_F(AddressMgrTest, NamesMatchWithoutRegardToTheCaseOfAnyLetter) {
    struct Case {
        const char* stored;
        const char* asked;
        bool same;
    };
    const Case cases[] = {
        {"Café", "CAFÉ", true},  {"ÄRZTE", "Ärzte", true}, {"Łódź Środek", "ŁÓDŹ śRODEK", true},
        {"Main", "MAIN", true},  {"Cafe", "Café", false}, {"k", "\xE2\x84\xAA", false},
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.asked);
        ASSERT_EQ(mgr->SetDBFile(("fold " + std::to_string(++file) + ".mdb").c_str()), S_OK);
        start();
        ASSERT_EQ(mgr->SetGroup(c.stored), S_OK);
        ASSERT_EQ(mgr->SetGroup(c.asked), S_OK);
        EXPECT_EQ(groups().size(), c.same ? 1u : 2u);
        EXPECT_EQ(groups().front(), c.stored);
        STATION_SHORT_INFO r = station(c.stored, c.stored, "555-0001");
        ASSERT_EQ(mgr->SetStationInfo(&r), S_OK);
        const std::vector<std::string> found = c.same ? std::vector<std::string>{c.stored} : std::vector<std::string>{};
        EXPECT_EQ(names({}, c.asked), found);
        EXPECT_EQ(names(c.asked), found);
        // A record without an identifier names its station by its name.
        STATION_SHORT_INFO update = station(c.asked, c.stored, "555-0002");
        ASSERT_EQ(mgr->SetStationInfo(&update), S_OK);
        const auto all = list();
        ASSERT_EQ(all.size(), c.same ? 1u : 2u);
        EXPECT_EQ(fixed_text::Read(all[0].CommPath), c.same ? "555-0002" : "555-0001");
        EXPECT_EQ(mgr->DelGroup(c.asked), S_OK);
        EXPECT_EQ(groups(), c.same ? std::vector<std::string>{} : std::vector<std::string>{c.stored});
    }
}

// A book an earlier build kept, which told apart the cases of letters outside
// ASCII, opens with its rows: its groups of one name in two spellings become
// one group listing the stations of both, and the file stays one that SQLite
// alone reads and checks whole (its indexes are the plain NOCASE ones).
TEST_F(AddressMgrTest, AnEarlierBooksGroupsOfOneNameBecomeOneGroup) {
    start();
    mgr.reset();
    sql("INSERT INTO Groups (GroupName) VALUES ('CAFÉ'), ('Zürich'), ('Café');"
        "INSERT INTO StationsInfo (StationID, StationName, GroupName) VALUES"
        " ('{1}', 'Tür Ost', 'CAFÉ'), ('{2}', 'Tür West', 'Café'), ('{3}', 'Tor', 'Zürich');");
    mgr = make();
    EXPECT_EQ(groups(), (std::vector<std::string>{"CAFÉ", "Zürich"}));
    EXPECT_EQ(names({}, "café"), (std::vector<std::string>{"Tür Ost", "Tür West"}));
    EXPECT_EQ(names("TÜR"), (std::vector<std::string>{"Tür Ost", "Tür West"}));
    STATION_SHORT_INFO back{};
    ASSERT_EQ(mgr->GetStationInfo("{2}", &back), S_OK);
    EXPECT_EQ(fixed_text::Read(back.StationName), "Tür West");
    mgr.reset();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbFile().c_str(), &db), SQLITE_OK);
    auto one = [&](const char* query) {
        sqlite3_stmt* s = nullptr;
        std::string text;
        if (sqlite3_prepare_v2(db, query, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        }
        sqlite3_finalize(s);
        return text;
    };
    EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(one("SELECT count(*) FROM Groups"), "2");
    // SQLite alone folds ASCII only, through the file's own indexes.
    EXPECT_EQ(one("SELECT StationName FROM StationsInfo WHERE GroupName = 'zÜRICH' COLLATE NOCASE"), "");
    EXPECT_EQ(one("SELECT StationName FROM StationsInfo WHERE GroupName = 'zürICH' COLLATE NOCASE"), "Tor");
    sqlite3_close(db);
}

// A station saved without an identifier gets a fresh UUID of its own, so two
// stations of one name stay two; a record with an identifier updates that
// station only; one without updates the first station of its name and keeps
// that station's identifier.
TEST_F(AddressMgrTest, EveryStationHasAnIdentifierOfItsOwn) {
    start();
    STATION_SHORT_INFO first = station("Depot", "North", "555-0001");
    ASSERT_EQ(mgr->SetStationInfo(&first), S_OK);
    auto all = list();
    ASSERT_EQ(all.size(), 1u);
    const std::string id = fixed_text::Read(all[0].StationID);
    EXPECT_TRUE(platform::uuidFromString(id).has_value()) << id;
    EXPECT_EQ(id.front(), '{');

    // Same name, no identifier: the row of that name, its identifier kept.
    STATION_SHORT_INFO renumbered = station("depot", "North", "555-0002");
    ASSERT_EQ(mgr->SetStationInfo(&renumbered), S_OK);
    all = list();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(fixed_text::Read(all[0].StationID), id);
    EXPECT_EQ(fixed_text::Read(all[0].CommPath), "555-0002");

    // Same name, identifiers of their own: three stations.
    for (int n = 0; n < 2; ++n) {
        GUID fresh{};
        ASSERT_TRUE(platform::newUuid(fresh));
        STATION_SHORT_INFO twin = station("Depot", "South", "555-01" + std::to_string(n), platform::uuidToString(fresh));
        ASSERT_EQ(mgr->SetStationInfo(&twin), S_OK);
    }
    all = list();
    ASSERT_EQ(all.size(), 3u);
    std::set<std::string> ids;
    for (const auto& r : all) ids.insert(fixed_text::Read(r.StationID));
    EXPECT_EQ(ids.size(), 3u);

    // An update by identifier touches that station only.
    STATION_SHORT_INFO moved = all[2];
    fixed_text::Write(moved.StationName, "Depot East");
    ASSERT_EQ(mgr->SetStationInfo(&moved), S_OK);
    EXPECT_EQ(names(), (std::vector<std::string>{"depot", "Depot", "Depot East"}));
    EXPECT_EQ(mgr->IsStationInDB(moved.StationID), S_OK);

    // A blank identifier (how stations without one were once stored) names no
    // station: the record goes by its name.
    STATION_SHORT_INFO blank = station("Yard", "North", "555-0003", " ");
    ASSERT_EQ(mgr->SetStationInfo(&blank), S_OK);
    EXPECT_EQ(list().size(), 4u);
    EXPECT_NE(mgr->IsStationInDB(" "), S_OK);

    STATION_SHORT_INFO none = station("", "North", "555");
    EXPECT_EQ(mgr->SetStationInfo(&none), E_FAIL);
    EXPECT_EQ(mgr->SetStationInfo(nullptr), E_FAIL);
}

// Column values longer than a record's field are cut to the field, never
// written over the fields after it; a caller's field without a terminator is
// read to the field's end only.
TEST_F(AddressMgrTest, ValuesAreCopiedWithinTheirFields) {
    start();
    const std::string longText(255, 'x');
    sql("INSERT INTO StationsInfo (StationID, StationName, AccessType, CommPath, FixedIP, AutoConnect, Password, "
        "GroupName, CommDevice, SubscriberID, CommPrefix) VALUES ('{id}', 'Long', 7, '" + longText + "', '" +
        longText + "', 1, '" + longText + "', '" + longText + "', '" + longText + "', '" + longText + "', '" +
        longText + "')");
    STATION_SHORT_INFO r{};
    std::memset(&r, 0x55, sizeof r);
    ASSERT_EQ(mgr->GetStationInfo("{id}", &r), S_OK);
    EXPECT_EQ(fixed_text::Read(r.CommPrefix), std::string(11, 'x'));
    EXPECT_EQ(r.CommPrefix[11], '\0');
    EXPECT_EQ(r.AccessType, 7);
    EXPECT_EQ(fixed_text::Read(r.FixedIP), std::string(31, 'x'));
    EXPECT_EQ(r.AutoConnect, 1);
    EXPECT_EQ(fixed_text::Read(r.Password), std::string(29, 'x'));
    EXPECT_EQ(fixed_text::Read(r.CommDevice), std::string(49, 'x'));
    EXPECT_EQ(fixed_text::Read(r.GroupName), std::string(99, 'x'));
    EXPECT_EQ(fixed_text::Read(r.CommPath), longText);
    EXPECT_EQ(r.reserved, 0x55555555u);  // not the server's

    // A full field without its terminator: the text ends at the field.
    STATION_SHORT_INFO full = station("Full", "Main Group", "555");
    std::memset(full.CommPrefix, '9', sizeof full.CommPrefix);
    full.AccessType = 3;
    ASSERT_EQ(mgr->SetStationInfo(&full), S_OK);
    const auto stored = list("Full");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(fixed_text::Read(stored[0].CommPrefix), std::string(11, '9'));
    EXPECT_EQ(stored[0].AccessType, 3);
}

TEST_F(AddressMgrTest, EnumerationsAndDeletions) {
    start();
    for (auto [name, group] : {std::pair{"A", "North"}, {"B", "North"}, {"C", "South"}}) {
        STATION_SHORT_INFO r = station(name, group, "555");
        ASSERT_EQ(mgr->SetStationInfo(&r), S_OK);
        ASSERT_EQ(mgr->SetGroup(group), S_OK);
    }
    EXPECT_EQ(groups(), (std::vector<std::string>{"North", "South"}));
    EXPECT_EQ(mgr->SetGroup("north"), S_OK);  // there already
    EXPECT_EQ(groups(), (std::vector<std::string>{"North", "South"}));
    EXPECT_EQ(mgr->SetGroup(""), E_FAIL);
    EXPECT_EQ(mgr->SetGroup(nullptr), E_FAIL);
    // No record or buffer to fill is a bad argument.
    EXPECT_EQ(mgr->GetEnum_FirstStationInfo(nullptr), E_FAIL);
    EXPECT_EQ(mgr->GetEnum_NextStationInfo(nullptr), E_FAIL);
    EXPECT_EQ(mgr->GetEnum_FirstGroup(nullptr), E_FAIL);
    EXPECT_EQ(mgr->GetEnum_NextGroup(nullptr), E_FAIL);

    // One enumeration at a time, until it is reset; its end is 3.
    STATION_SHORT_INFO r = station("", "", "");
    EXPECT_EQ(mgr->GetEnum_NextStationInfo(&r), E_FAIL);
    ASSERT_EQ(mgr->GetEnum_FirstStationInfo(&r), S_OK);
    STATION_SHORT_INFO again = station("", "", "");
    EXPECT_EQ(mgr->GetEnum_FirstStationInfo(&again), E_FAIL);
    EXPECT_EQ(mgr->GetEnum_NextStationInfo(&r), S_OK);
    EXPECT_EQ(mgr->GetEnum_NextStationInfo(&r), S_OK);
    EXPECT_EQ(mgr->GetEnum_NextStationInfo(&r), kAddrErrNoMore);
    EXPECT_EQ(mgr->ResetEnum_StationInfo(), S_OK);
    EXPECT_EQ(mgr->GetEnum_FirstStationInfo(&again), S_OK);
    mgr->ResetEnum_StationInfo();

    // Deleting removes the one station named, by identifier or by name.
    auto north = list({}, "North");
    ASSERT_EQ(north.size(), 2u);
    EXPECT_EQ(mgr->DelStationInfo(&north[1]), S_OK);
    EXPECT_EQ(mgr->DelStationInfo(&north[1]), E_FAIL);
    STATION_SHORT_INFO byName = station("C", "", "");
    EXPECT_EQ(mgr->DelStationInfo(&byName), S_OK);
    EXPECT_EQ(names(), std::vector<std::string>{"A"});
    EXPECT_EQ(mgr->GetStationInfo(north[1].StationID, &r), E_FAIL);

    EXPECT_EQ(mgr->DelGroup("South"), S_OK);
    EXPECT_EQ(mgr->DelGroup("South"), E_FAIL);
    EXPECT_EQ(mgr->DelGroup(""), E_FAIL);
    EXPECT_EQ(groups(), std::vector<std::string>{"North"});
    // A group stored as a blank is listed as an empty name.
    sql("INSERT INTO Groups (GroupName) VALUES (' ')");
    EXPECT_EQ(groups(), (std::vector<std::string>{"North", ""}));
}

// The stations are read one at a time as the enumeration goes: however many
// the book holds, an open enumeration holds the heap of a few records (the
// database's page cache apart), never a copy of every record, and it lists
// the rows of the moment it started whatever is written meanwhile.
TEST_F(AddressMgrTest, EnumerationReadsOneStationAtATime) {
    start();
    constexpr int kStations = 20000;
    const std::string group = "Zürich Süd";
    sql("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kStations) +
        ") INSERT INTO StationsInfo (StationID, StationName, AccessType, CommPath, GroupName) "
        "SELECT printf('{%08d}', i), 'Café ' || i, 1, '555-' || i, '" + group + "' FROM n; COMMIT;");
    STATION_SHORT_INFO other = station("Gare Ouest", "Genève", "555-9");
    ASSERT_EQ(mgr->SetStationInfo(&other), S_OK);

    const std::size_t before = heapInUse();
    const auto grown = [before] {
        const std::size_t now = heapInUse();
        return now > before ? now - before : 0;
    };
    STATION_SHORT_INFO r = station("", group, "");
    r.reserved = 0xC0FFEE;
    ASSERT_EQ(mgr->GetEnum_FirstStationInfo(&r), S_OK);
    const std::size_t records = kStations * sizeof(STATION_SHORT_INFO);
    // The page cache of the file (2 MiB at most) is what may be held.
    const std::size_t allowed = std::size_t(3) << 20;
    EXPECT_LT(grown(), allowed) << "held for " << records << " bytes of records";
    // Stations written meanwhile, into the same group, are not listed.
    STATION_SHORT_INFO added = station("Café neu", group, "555-0");
    ASSERT_EQ(mgr->SetStationInfo(&added), S_OK);
    int count = 0;
    HRESULT hr = S_OK;
    for (; hr == S_OK; hr = mgr->GetEnum_NextStationInfo(&r)) {
        ++count;
        ASSERT_EQ(fixed_text::Read(r.StationName), "Café " + std::to_string(count));
        ASSERT_EQ(fixed_text::Read(r.CommPath), "555-" + std::to_string(count));
        ASSERT_EQ(fixed_text::Read(r.GroupName), group);
        ASSERT_EQ(r.AccessType, 1);
        ASSERT_EQ(r.reserved, 0xC0FFEEu);
        if (count == kStations / 2) {
            EXPECT_LT(grown(), allowed);
        }
    }
    EXPECT_EQ(hr, kAddrErrNoMore);
    EXPECT_EQ(count, kStations);
    EXPECT_EQ(mgr->GetEnum_NextStationInfo(&r), kAddrErrNoMore);
    EXPECT_EQ(mgr->ResetEnum_StationInfo(), S_OK);
    EXPECT_EQ(list({}, group).size(), std::size_t(kStations + 1));
    EXPECT_EQ(names("neu"), std::vector<std::string>{"Café neu"});
}

// The address folder is the registry's Path, written back when absent; the
// database file is the one SetDBFile names inside it, a plain name only.
TEST_F(AddressMgrTest, FolderFromTheRegistryAndFileFromSetDBFile) {
    char path[256] = {};
    DWORD size = sizeof path;
    CKcReg reg("Quennel", "Velmoor", "Common", "AddressBook");
    ASSERT_TRUE(reg.GetString(nullptr, "Path", path, &size));
    EXPECT_EQ(fs::path(path), folder);

    const fs::path other = platform::homeFolder() / "book";
    ASSERT_TRUE(reg.SetString(nullptr, "Path", other.c_str()));
    mgr = make();
    EXPECT_TRUE(fs::is_directory(other));
    EXPECT_EQ(mgr->SetDBFile(""), E_FAIL);
    EXPECT_EQ(mgr->SetDBFile("../outside.db"), E_FAIL);
    ASSERT_EQ(mgr->SetDBFile("second.db"), S_OK);
    start();
    EXPECT_TRUE(fs::exists(other / "second.db"));
    EXPECT_FALSE(fs::exists(other / "stationsdb.mdb"));
}

// A Path that names the stations folder of a home moved away (as settings
// copied from there name it) is this home's stations folder, and is stored
// so; another folder of this home, even one in a folder named "program", is
// kept.
TEST_F(AddressMgrTest, AFolderOfAHomeMovedAwayIsThisHomes) {
    CKcReg reg("Quennel", "Velmoor", "Common", "AddressBook");
    const fs::path gone = platform::homeFolder().parent_path() / "velmoor-home-moved-away";
    ASSERT_FALSE(fs::exists(gone));
    ASSERT_TRUE(reg.SetString(nullptr, "Path", (gone / "program" / "StationsDB").c_str()));
    mgr = make();
    start();
    EXPECT_TRUE(fs::exists(dbFile()));
    EXPECT_FALSE(fs::exists(gone));
    char path[256] = {};
    DWORD size = sizeof path;
    ASSERT_TRUE(reg.GetString(nullptr, "Path", path, &size));
    EXPECT_EQ(fs::path(path), folder);

    const fs::path chosen = platform::homeFolder() / "chosen" / "program" / "book";
    fs::create_directories(chosen.parent_path());
    ASSERT_TRUE(reg.SetString(nullptr, "Path", chosen.c_str()));
    mgr = make();
    start();
    EXPECT_TRUE(fs::exists(chosen / "stationsdb.mdb"));
}

// A file that is not a database cannot be opened, and is left as it was.
TEST_F(AddressMgrTest, AFileThatIsNoDatabaseIsNotOpenedNorReplaced) {
    fs::create_directories(folder);
    const std::string junk(4096, 'J');
    std::ofstream(dbFile(), std::ios::binary) << junk;
    char group[kAddrGroupNameBytes];
    EXPECT_EQ(mgr->GetEnum_FirstGroup(group) & 0xFFFF, 1);
    STATION_SHORT_INFO r = station("", "", "");
    EXPECT_EQ(mgr->GetEnum_FirstStationInfo(&r), kAddrErrOpenDb);
    std::ifstream in(dbFile(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
}

// The dispatch interface reaches the same methods, records by address.
TEST_F(AddressMgrTest, DispatchInterfaceTakesRecordsByAddress) {
    start();
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(mgr.queryInterface(dispatch), S_OK);
    STATION_SHORT_INFO r = station("Dispatched", "Main Group", "555-0199");
    const platform::com::Variant address[] = {
        platform::com::Variant::i8(static_cast<LONGLONG>(reinterpret_cast<std::intptr_t>(&r)))};
    EXPECT_EQ(platform::com::invokeByDispid(dispatch.get(), 2, address), S_OK);
    const platform::com::Variant group[] = {platform::com::Variant::text("Main Group")};
    EXPECT_EQ(platform::com::invokeByDispid(dispatch.get(), 9, group), S_OK);
    EXPECT_EQ(names({}, "Main Group"), std::vector<std::string>{"Dispatched"});
    EXPECT_EQ(groups(), std::vector<std::string>{"Main Group"});
}

}  // namespace

// A record's 8-bit texts (an older caller's) are kept as UTF-8 and found by
// either form; a name longer than its column is cut between characters.
TEST_F(AddressMgrTest, EightBitTextsAreKeptAsUtf8) {
    start();
    ASSERT_EQ(mgr->SetGroup("Caf\xE9"), S_OK);
    ASSERT_EQ(mgr->SetGroup("Café"), S_OK);  // the same group
    EXPECT_EQ(groups(), std::vector<std::string>{"Café"});
    STATION_SHORT_INFO r = station("R\xF6ssli \x93Yard\x94", "Caf\xE9", "555-0101");
    fixed_text::Write(r.Password, "p\xE4ss");
    ASSERT_EQ(mgr->SetStationInfo(&r), S_OK);
    const auto stored = list({}, "Café");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(fixed_text::Read(stored[0].StationName), "Rössli “Yard”");
    EXPECT_EQ(fixed_text::Read(stored[0].GroupName), "Café");
    EXPECT_EQ(fixed_text::Read(stored[0].Password), "p\xE4ss");
    EXPECT_EQ(names({}, "Caf\xE9"), std::vector<std::string>{"Rössli “Yard”"});

    // 127 two-byte letters and one more: the column keeps 127 of them whole.
    std::string umlauts;
    for (int i = 0; i < 128; ++i) umlauts += "\xFC";
    STATION_SHORT_INFO longName = station(umlauts, "Café", "555-0102");
    ASSERT_EQ(mgr->SetStationInfo(&longName), S_OK);
    std::string kept;
    for (int i = 0; i < 127; ++i) kept += "ü";
    EXPECT_EQ(names({}, "Café").back(), kept);
    EXPECT_EQ(mgr->DelGroup("CAF\xE9"), S_OK);  // ASCII letters in either case
    EXPECT_TRUE(groups().empty());
}
