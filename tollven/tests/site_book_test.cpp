// The site book control as a host uses it: created by its class, its window
// made inside the host's widget and driven by its buttons, its events sunk,
// on the real address database in a fresh home.

#include "common/fixed_text.h"
#include "common/kc_ini.h"
#include "nordel/nordel_lib.h"
#include "platform/com/com.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/control_window.h"
#include "platform/com/dispatch.h"
#include "platform/folders.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tollven/tollven_lib.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::com::ComPtr;

namespace {

struct ITollvenEvents : IDispatch {
    static constexpr IID iid = DIID__DTollvenEvents;
    using Base = IDispatch;

protected:
    ~ITollvenEvents() = default;
};

// What a host hears from the control.
class EventSink : public platform::com::ComObject<EventSink, platform::com::DispatchImpl<EventSink, ITollvenEvents>> {
public:
    static std::span<const platform::com::DispatchMember<EventSink>> dispatchMembers() {
        using platform::com::dispatchMethod;
        static const platform::com::DispatchMember<EventSink> table[] = {
            {"DoConnect", kDispDoConnect, &dispatchMethod<&EventSink::DoConnect>},
            {"DoExit", kDispDoExit, &dispatchMethod<&EventSink::DoExit>},
        };
        return table;
    }
    HRESULT DoConnect(BSTR* number) {
        numbers.emplace_back(number != nullptr ? platform::com::bstrView(*number) : std::string_view("<null>"));
        return S_OK;
    }
    HRESULT DoExit() {
        ++exits;
        return S_OK;
    }
    std::vector<std::string> numbers;
    int exits = 0;
};

std::string groupRecord(const std::string& name) {
    std::string record = "0:" + name;
    record.resize(34, '\0');
    return record;
}

std::string entryRecord(char kind, const std::string& name, const std::string& number) {
    return std::string(1, kind) + ":" + name + "\x01" + number + "\x01" + "notes\x01" + "\x01";
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

fs::path oldBookPath() { return platform::programFolder() / "data" / "AddrBook.kiv"; }
std::string iniPath() { return (platform::programFolder() / "StationBook.ini").string(); }

// One control hosted in a widget, with its event sink.
class SiteBook : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        platform::com::ensureServersRegistered();
    }
    void TearDown() override {
        close();
        CoUninitialize();
    }
    // Creates the control and its window, as a host does when it opens.
    void open(LONG showStationInfo = 1) {
        close();
        ASSERT_EQ(platform::com::createInstance(CLSID_Tollven, control), S_OK);
        host = std::make_unique<QWidget>();
        auto* events = new EventSink;
        events->AddRef();
        sink = ComPtr<EventSink>::adopt(events);
        ASSERT_EQ(connection.connect(control.get(), DIID__DTollvenEvents, sink.get()), S_OK);
        ComPtr<IControlWindow> widget;
        ASSERT_EQ(control.queryInterface(widget), S_OK);
        ASSERT_EQ(widget->CreateControlWindow(host.get(), &window), S_OK);
        ASSERT_NE(window, nullptr);
        call(kDispShowStaionInfo, {platform::com::Variant::i4(showStationInfo)});
        call(kDispShowDialBtn, {platform::com::Variant::i4(1)});
        window->resize(560, 380);
        host->resize(560, 380);
        host->show();
    }
    void close() {
        connection.disconnect();
        control.reset();
        host.reset();
        window = nullptr;
    }
    HRESULT call(DISPID id, std::initializer_list<platform::com::Variant> args, VARIANT* answer = nullptr) {
        return platform::com::invokeByDispid(control.get(), id, std::span<const platform::com::Variant>(args), answer);
    }
    template <typename T>
    T* child(const char* name) {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QStringList items(const char* list) {
        QStringList out;
        auto* w = child<QListWidget>(list);
        for (int r = 0; r < w->count(); ++r) out << w->item(r)->text();
        return out;
    }
    void selectGroup(const QString& name) {
        auto* groups = child<QListWidget>("groupList");
        const auto found = groups->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        groups->setCurrentItem(found.front());
    }
    void selectStation(int row) { child<QListWidget>("stationList")->setCurrentRow(row); }
    void type(const char* field, const std::string& text) { child<QLineEdit>(field)->setText(QString::fromStdString(text)); }
    void click(const char* name) { child<QPushButton>(name)->click(); }
    // Fills the fields of a new station and saves it.
    void saveNew(const std::string& name, const std::string& number, const std::string& group) {
        click("newButton");
        type("nameEdit", name);
        type("numberEdit", number);
        type("groupEdit", group);
        click("saveButton");
    }
    // The selected station as GetCurStation gives it: {result, id, name, number}.
    std::vector<std::string> current() {
        BSTR texts[7] = {};
        LONG access = 0, automatic = 0;
        using platform::com::Variant;
        VARIANT answer{};
        EXPECT_EQ(call(kDispGetCurStation,
                       {Variant::ref(VT_BSTR, &texts[0]), Variant::ref(VT_BSTR, &texts[1]),
                        Variant::ref(VT_BSTR, &texts[2]), Variant::ref(VT_I4, &access),
                        Variant::ref(VT_I4, &automatic), Variant::ref(VT_BSTR, &texts[3]),
                        Variant::ref(VT_BSTR, &texts[4]), Variant::ref(VT_BSTR, &texts[5]),
                        Variant::ref(VT_BSTR, &texts[6])},
                       &answer),
                  S_OK);
        std::vector<std::string> out{std::to_string(answer.lVal)};
        for (int i = 0; i < 3; ++i) out.emplace_back(platform::com::bstrView(texts[i]));
        for (BSTR t : texts) SysFreeString(t);
        return out;
    }
    // Every station of the database, read beside the control.
    std::vector<STATION_SHORT_INFO> stored(const std::string& group = {}) {
        ComPtr<Izo_AddressMgr> mgr;
        EXPECT_EQ(platform::com::createInstance(CLSID_zo_AddressMgr, mgr), S_OK);
        std::vector<STATION_SHORT_INFO> out;
        STATION_SHORT_INFO r{};
        fixed_text::Write(r.GroupName, group);
        for (HRESULT hr = mgr->GetEnum_FirstStationInfo(&r); hr == S_OK; hr = mgr->GetEnum_NextStationInfo(&r)) {
            out.push_back(r);
        }
        return out;
    }
    // The message box the control shows now (boxes closed before may linger
    // until their deletion).
    QMessageBox* shownMessage() {
        for (QMessageBox* box : window->findChildren<QMessageBox*>(QStringLiteral("siteBookMessage"))) {
            if (box->isVisible()) return box;
        }
        return nullptr;
    }

    ComPtr<IDispatch> control;
    ComPtr<EventSink> sink;
    platform::com::SinkConnection connection;
    std::unique_ptr<QWidget> host;
    QWidget* window = nullptr;
};

// An empty book takes the older address book (every entry into the main
// group, each a station of its own even where names repeat) and the default
// stations of StationBook.ini, then lists the groups.
TEST_F(SiteBook, EmptyBookImportsTheOldBookAndTheDefaultStations) {
    writeFile(oldBookPath(), "KEAB1000" + groupRecord("North") + entryRecord('1', "Depot", "555-0101") +
                                 entryRecord('3', "Yard \"B\"", "555-0102") + groupRecord("South") +
                                 entryRecord('2', "Depot", "555-0201"));
    CKcIni ini(iniPath().c_str(), "DefaultStation#1");
    ini.WriteString("Group", "Depots");
    ini.WriteString("Name", "North Gate");
    ini.WriteString("Number", "555-0301");
    ini.SetSection("DefaultStation#3");
    ini.WriteString("Name", "No Number");  // saves nothing
    ini.SetSection("DefaultStation#10");
    ini.WriteString("Name", "Last Gate");
    ini.WriteString("Number", "555-0310");
    open();
    EXPECT_EQ(items("groupList"), (QStringList{"Main Group", "Depots"}));
    EXPECT_EQ(items("stationList"), (QStringList{"Depot", "Yard \"B\"", "Depot", "Last Gate"}));
    EXPECT_EQ(current(), (std::vector<std::string>{"0", fixed_text::Read(stored()[0].StationID), "Depot", "555-0101"}));
    selectGroup("Depots");
    EXPECT_EQ(items("stationList"), QStringList{"North Gate"});
    EXPECT_EQ(stored().size(), 5u);
    uitest::saveScreenshot(host.get(), "site_book_control");

    // The import is done once: a book with groups is not filled again.
    open();
    EXPECT_EQ(stored().size(), 5u);
}

// An old book of 5,000 stations keeps every one of them.
TEST_F(SiteBook, ImportOfFiveThousandStationsKeepsThemAll) {
    std::string book = "KEAB1000";
    for (int g = 0; g < 10; ++g) {
        book += groupRecord("Region " + std::to_string(g));
        for (int n = 0; n < 500; ++n) {
            // Every name twice over: names do not tell stations apart.
            book += entryRecord('1', "Site " + std::to_string(n), "10.0." + std::to_string(g) + "." + std::to_string(n));
        }
    }
    writeFile(oldBookPath(), book);
    open();
    EXPECT_EQ(items("groupList"), QStringList{"Main Group"});
    EXPECT_EQ(child<QListWidget>("stationList")->count(), 5000);
    const auto all = stored();
    ASSERT_EQ(all.size(), 5000u);
    EXPECT_EQ(fixed_text::Read(all[4999].CommPath), "10.0.9.499");
}

// The reader stops at the first record it cannot read whole, keeping what
// came before it; a book that is not one gives nothing.
TEST_F(SiteBook, OldBookReaderStopsAtAMalformedRecord) {
    struct Case {
        const char* what;
        std::string bytes;
        QStringList expected;
    };
    const std::string good = groupRecord("G") + entryRecord('1', "A", "1") + entryRecord('1', "B", "2");
    const Case cases[] = {
        {"well formed, magic in another case", "keab1000" + good, {"A", "B"}},
        {"another magic", "KEAX1000" + good, {}},
        {"another version", "KEAB2000" + good, {}},
        {"an entry before any group", "KEAB1000" + entryRecord('1', "A", "1") + good, {}},
        {"a text without its end byte", "KEAB1000" + good + "1:C" + std::string(900, 'x'), {"A", "B"}},
        {"a name longer than its field", "KEAB1000" + good + entryRecord('1', std::string(65, 'n'), "3") +
                                             entryRecord('1', "D", "4"), {"A", "B"}},
        {"a number longer than its field", "KEAB1000" + good + entryRecord('1', "C", std::string(33, '5')) +
                                               entryRecord('1', "D", "4"), {"A", "B"}},
        {"a group record cut short", "KEAB1000" + good + "0:Tail", {"A", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        close();
        fs::remove_all(platform::programFolder() / "StationsDB");
        writeFile(oldBookPath(), c.bytes);
        open();
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(items("groupList").isEmpty());
        } else {
            EXPECT_EQ(items("groupList"), QStringList{"Main Group"});
            EXPECT_EQ(items("stationList"), c.expected);
        }
    }
}

// A station typed in and saved comes back as it was typed, quotes and
// wildcards included; saving with the name or the number missing says so and
// saves nothing; an empty group is the main group.
TEST_F(SiteBook, SavedStationRoundTripsWithQuotesAndWildcards) {
    open();
    EXPECT_TRUE(items("groupList").isEmpty());
    const std::string odd = "O'Brien \"Yard\" [1] 100%_*?";
    saveNew(odd, "127.0.0.1:4599", "");
    EXPECT_EQ(items("groupList"), QStringList{"Main Group"});
    EXPECT_EQ(items("stationList"), QStringList{QString::fromStdString(odd)});

    saveNew("", "555", "Main Group");
    ASSERT_TRUE(uitest::pumpUntil([&] { return shownMessage() != nullptr; }));
    EXPECT_EQ(shownMessage()->text(), "Missing parameter: Station name");
    shownMessage()->close();
    saveNew("Gate", "", "Main Group");
    ASSERT_TRUE(uitest::pumpUntil([&] { return shownMessage() != nullptr; }));
    EXPECT_EQ(shownMessage()->text(), "Missing parameter: Station number");
    EXPECT_EQ(stored().size(), 1u);

    open();
    EXPECT_EQ(current()[2], odd);
    EXPECT_EQ(current()[3], "127.0.0.1:4599");
    EXPECT_EQ(child<QLineEdit>("groupEdit")->text(), "Main Group");
}

// A save with a station selected updates that station only; a new station of
// a known name is a station of its own; deleting a group's last station
// deletes the group.
TEST_F(SiteBook, SaveUpdatesTheSelectedStationAndDeleteRemovesEmptyGroups) {
    open();
    saveNew("Depot", "555-0001", "North");
    saveNew("Depot", "555-0002", "North");
    saveNew("Yard", "555-0003", "South");
    EXPECT_EQ(items("groupList"), (QStringList{"North", "South"}));
    selectGroup("North");
    EXPECT_EQ(items("stationList"), (QStringList{"Depot", "Depot"}));

    selectStation(0);
    type("numberEdit", "555-0009");
    click("saveButton");
    auto north = stored("North");
    ASSERT_EQ(north.size(), 2u);
    EXPECT_EQ(fixed_text::Read(north[0].CommPath), "555-0009");
    EXPECT_EQ(fixed_text::Read(north[1].CommPath), "555-0002");
    // The saved station stays selected.
    EXPECT_EQ(current()[3], "555-0009");

    selectGroup("South");
    selectStation(0);
    click("deleteButton");
    EXPECT_EQ(items("groupList"), QStringList{"North"});
    EXPECT_EQ(stored().size(), 2u);
    selectStation(1);
    click("deleteButton");
    EXPECT_EQ(items("groupList"), QStringList{"North"});
    EXPECT_EQ(items("stationList"), QStringList{"Depot"});

    // A group typed in another case is the group there is: the book shows it
    // with the station just saved selected.
    saveNew("Yard", "555-0005", "South");
    saveNew("Yard West", "555-0006", "south");
    EXPECT_EQ(items("groupList"), (QStringList{"North", "South"}));
    ASSERT_NE(child<QListWidget>("groupList")->currentItem(), nullptr);
    EXPECT_EQ(child<QListWidget>("groupList")->currentItem()->text(), "South");
    EXPECT_EQ(items("stationList"), (QStringList{"Yard", "Yard West"}));
    EXPECT_EQ(current()[2], "Yard West");
}

// Dial calls the selected station's number (the one just saved), or the
// number typed when none is selected; Close asks the host to close; the station called is selected
// again next time. GetCurStation with none selected touches nothing.
TEST_F(SiteBook, DialAndCloseFireTheirEvents) {
    open();
    VARIANT answer{};
    BSTR name = SysAllocString("unchanged");
    EXPECT_EQ(call(kDispSetDB, {platform::com::Variant::ref(VT_BSTR, &name)}, &answer), S_OK);
    EXPECT_EQ(answer.lVal, 0);
    // With none selected the outputs stay as they were.
    BSTR kept = SysAllocString("kept");
    LONG access = 7;
    {
        using platform::com::Variant;
        BSTR* t = &kept;
        VARIANT none{};
        EXPECT_EQ(call(kDispGetCurStation,
                       {Variant::ref(VT_BSTR, t), Variant::ref(VT_BSTR, t), Variant::ref(VT_BSTR, t),
                        Variant::ref(VT_I4, &access), Variant::ref(VT_I4, &access), Variant::ref(VT_BSTR, t),
                        Variant::ref(VT_BSTR, t), Variant::ref(VT_BSTR, t), Variant::ref(VT_BSTR, t)},
                       &none),
                  S_OK);
        EXPECT_EQ(none.lVal, -1);
    }
    EXPECT_EQ(platform::com::bstrView(kept), "kept");
    EXPECT_EQ(access, 7);
    SysFreeString(kept);
    saveNew("North Gate", "555-0101", "Gates");
    saveNew("South Gate", "555-0102", "Gates");
    // The station just saved is the one selected: Dial calls it.
    click("dialButton");
    ASSERT_TRUE(uitest::pumpUntil([&] { return sink->numbers.size() == 1; }));
    EXPECT_EQ(sink->numbers[0], "555-0102");

    click("newButton");
    EXPECT_EQ(current()[0], "-1");
    // Nothing to call: the book says so, stays open and calls nobody.
    click("dialButton");
    ASSERT_TRUE(uitest::pumpUntil([&] { return shownMessage() != nullptr; }));
    EXPECT_EQ(shownMessage()->text(), "Missing parameter: Station number");
    shownMessage()->close();
    type("numberEdit", "127.0.0.1:4600");
    click("dialButton");
    ASSERT_TRUE(uitest::pumpUntil([&] { return sink->numbers.size() == 2; }));
    EXPECT_EQ(sink->numbers[1], "127.0.0.1:4600");
    click("closeButton");
    ASSERT_TRUE(uitest::pumpUntil([&] { return sink->exits == 1; }));

    // The last station called comes back selected.
    open();
    EXPECT_EQ(current()[2], "South Gate");
    // The dial button and the information switch follow the host's flags.
    call(kDispShowDialBtn, {platform::com::Variant::i4(0)});
    EXPECT_FALSE(child<QPushButton>("dialButton")->isVisible());
    call(kDispShowStaionInfo, {platform::com::Variant::i4(0)});
    EXPECT_TRUE(child<QPushButton>("infoSwitch")->isVisible());
    EXPECT_FALSE(child<QWidget>("infoArea")->isVisible());
    click("infoSwitch");
    EXPECT_TRUE(child<QWidget>("infoArea")->isVisible());
    SysFreeString(name);
}

// The older book's names are 8-bit (Windows-1252): they come in as the
// letters they are, show so in the lists and through GetCurStation, and a
// save that changes only the number leaves the name as it was stored.
TEST_F(SiteBook, OldBookNamesKeepTheirLettersThroughImportListEditAndSave) {
    writeFile(oldBookPath(), "KEAB1000" + groupRecord("Z\xFCrich") + entryRecord('1', "Caf\xE9 R\xF6ssli", "555-0101") +
                                 entryRecord('2', "Stra\xDF" "enbahn \x93" "Depot\x94", "555-0102") +
                                 entryRecord('1', "O'Brien \"Yard\"", "555-0103") +
                                 entryRecord('1', "50% off_store", "555-0104"));
    CKcIni ini(iniPath().c_str(), "DefaultStation#1");
    ini.WriteString("Group", "Gr\xFCne Zone 100%");
    ini.WriteString("Name", "M\xFChle_1");
    ini.WriteString("Number", "555-0105");
    open();
    EXPECT_EQ(items("groupList"), (QStringList{"Main Group", QString::fromUtf8("Grüne Zone 100%")}));
    const QStringList names = {QString::fromUtf8("Café Rössli"), QString::fromUtf8("Straßenbahn “Depot”"),
                               "O'Brien \"Yard\"", "50% off_store"};
    EXPECT_EQ(items("stationList"), names);
    selectStation(0);
    EXPECT_EQ(child<QLineEdit>("nameEdit")->text(), QString::fromUtf8("Café Rössli"));
    EXPECT_EQ(current()[2], "Café Rössli");
    uitest::saveScreenshot(host.get(), "site_book_old_names");

    // Only the number changes.
    type("numberEdit", "555-0199");
    click("saveButton");
    EXPECT_EQ(items("stationList"), names);
    const auto main = stored("Main Group");
    ASSERT_EQ(main.size(), 4u);
    EXPECT_EQ(fixed_text::Read(main[0].StationName), "Café Rössli");
    EXPECT_EQ(fixed_text::Read(main[0].CommPath), "555-0199");
    EXPECT_EQ(fixed_text::Read(main[1].StationName), "Straßenbahn “Depot”");
    selectGroup(QString::fromUtf8("Grüne Zone 100%"));
    EXPECT_EQ(items("stationList"), QStringList{QString::fromUtf8("Mühle_1")});
    // A group of that name with other wildcard letters is another group.
    saveNew("Gate", "555-0106", "Grxne Zone 1000");
    selectGroup(QString::fromUtf8("Grüne Zone 100%"));
    EXPECT_EQ(items("stationList"), QStringList{QString::fromUtf8("Mühle_1")});

    // Typed names are kept as typed, and the next start shows all of them so.
    saveNew("Zoë’s “Café”", "555-0107", "Zürich");
    open();
    selectGroup(QString::fromUtf8("Zürich"));
    EXPECT_EQ(items("stationList"), QStringList{QString::fromUtf8("Zoë’s “Café”")});
    selectGroup("Main Group");
    EXPECT_EQ(items("stationList"), names);
}

// A database written by an earlier build holds the names it imported as
// their 8-bit bytes beside the UTF-8 of names typed in: it opens with every
// name right, its stations found by their group, and a save of one station
// leaves the others' rows as they were.
TEST_F(SiteBook, AnEarlierBuildsDatabaseOpensAndShowsItsNamesRight) {
    open();  // an empty database of this build, as the earlier one made it
    close();
    const fs::path db = platform::programFolder() / "StationsDB" / "stationsdb.mdb";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
        const std::string rows =
            "DELETE FROM DBInfo;"
            "INSERT INTO Groups (GroupName) VALUES ('Caf\xE9'), ('Caf\xC3\xA9');"
            "INSERT INTO StationsInfo (StationID, StationName, CommPath, GroupName, Password) VALUES "
            "('{A}', 'R\xF6ssli \x84" "Bahnhof\x93', '555-0101', 'Caf\xE9', 'p\xE4ss'),"
            "('{B}', 'Z\xC3\xBCrich', '555-0102', 'Caf\xC3\xA9', 'x'),"
            "('{C}', 'O''Brien', '555-0103', 'Caf\xE9', 'y');";
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(raw, rows.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(raw);
    }
    open();
    EXPECT_EQ(items("groupList"), QStringList{QString::fromUtf8("Café")});
    const QStringList names = {QString::fromUtf8("Rössli „Bahnhof“"), QString::fromUtf8("Zürich"), "O'Brien"};
    EXPECT_EQ(items("stationList"), names);
    selectStation(0);
    type("numberEdit", "555-0199");
    click("saveButton");
    EXPECT_EQ(items("stationList"), names);
    const auto all = stored(std::string("Café"));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(fixed_text::Read(all[0].StationName), "Rössli „Bahnhof“");
    EXPECT_EQ(fixed_text::Read(all[0].CommPath), "555-0199");
    // A password is the site's secret: its bytes stay.
    EXPECT_EQ(fixed_text::Read(all[0].Password), "p\xE4ss");
    EXPECT_EQ(fixed_text::Read(all[2].CommPath), "555-0103");
}

// A database file that cannot be opened is said at the start, without
// waiting for an answer, and left as it was.
TEST_F(SiteBook, ADatabaseThatCannotBeOpenedIsSaid) {
    const fs::path db = platform::programFolder() / "StationsDB" / "stationsdb.mdb";
    writeFile(db, std::string(2048, 'J'));
    open();
    ASSERT_TRUE(uitest::pumpUntil([&] { return shownMessage() != nullptr; }));
    EXPECT_TRUE(shownMessage()->text().startsWith("There was an error connecting to Station manager Data base"));
    EXPECT_TRUE(items("groupList").isEmpty());
    EXPECT_EQ(fs::file_size(db), 2048u);
}

}  // namespace
