// Two instances of the program keep one address book file. Each edits the
// book in its own address book dialog; what one saves while the other's
// dialog is open must survive the other's OK, and the other's changes too.

#include "common/ansi_text.h"
#include "platform/com/com.h"
#include "platform/folders.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/book/addr_book_dialogs.h"
#include "trennick/app/testing/activity_log.h"
#include "trennick/book/addr_book_file.h"
#include "trennick/book/tests/book_test_support.h"
#include "trennick/link/common_base.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace trennick;

namespace {

using booktest::ansi;
using booktest::bookLines;
using booktest::groupOf;
using booktest::siteOf;

// The book both instances start from.
std::string startingBook() {
    return "KEAB1000" + groupOf("Bahnhöfe") + siteOf("Gare „Nord“ – Café", "555-0101") +
           siteOf("Bäckerei Süd", "555-0102") + groupOf("Depots") + siteOf("Jürgen Öz", "555-0103") +
           siteOf("O'Brien", "555-0104");
}

QTreeWidgetItem* itemShowing(CAddressBook& dialog, const std::string& utf8) {
    const auto found = dialog.Tree()->findItems(QString::fromStdString(utf8), Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_EQ(found.size(), 1) << utf8;
    return found.isEmpty() ? nullptr : found.first();
}

void select(CAddressBook& dialog, const std::string& utf8) {
    if (QTreeWidgetItem* item = itemShowing(dialog, utf8)) dialog.Tree()->setCurrentItem(item);
}

// What a user does in the book's dialog over `book`. Deleting goes through
// the dialog's own command; what the OK of its editors of a name or a site
// does to the book is done here.
using Edit = std::function<void(CAddressBook&, CAddrBookFile&)>;

Edit deleteItem(std::string utf8) {
    return [utf8](CAddressBook& dialog, CAddrBookFile&) {
        select(dialog, utf8);
        EXPECT_TRUE(dialog.DeleteSelected()) << utf8;
    };
}

Edit renameGroup(std::string from, std::string to) {
    return [from, to](CAddressBook&, CAddrBookFile& book) {
        AddrBookGroup* group = book.FindGroup(ansi(from));
        ASSERT_NE(group, nullptr) << from;
        group->name = ansi(to);
    };
}

Edit addSite(std::string group, std::string name, std::string phone) {
    return [group, name, phone](CAddressBook&, CAddrBookFile& book) {
        AddrBookGroup* into = book.FindGroup(ansi(group));
        ASSERT_NE(into, nullptr) << group;
        into->entries.push_back(std::make_unique<AddrBookEntry>());
        into->entries.back()->SetTexts(ansi(name), phone, "", "");
    };
}

Edit editPhone(std::string site, std::string phone) {
    return [site, phone](CAddressBook&, CAddrBookFile& book) {
        AddrBookEntry* entry = book.FindEntry(ansi(site));
        ASSERT_NE(entry, nullptr) << site;
        entry->SetTexts(entry->Name(), phone, entry->Info(), entry->Picture());
    };
}

Edit addGroup(std::string name) {
    return [name](CAddressBook&, CAddrBookFile& book) { book.AddGroup(ansi(name)); };
}

// Answers every question yes (512) and keeps what the book told, by id.
struct Messages {
    Messages() {
        CCommon::setMessagePresenter([this](UINT id, UINT, const std::string& text) {
            told.push_back(std::to_string(id) + " " + text);
            return 512;
        });
    }
    ~Messages() { CCommon::setMessagePresenter(nullptr); }
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;
    std::vector<std::string> told;
};

Edit nothing() {
    return [](CAddressBook&, CAddrBookFile&) {};
}

// Opens `book`'s dialog, does `edit` in it and answers OK; `except` is the
// dialog already open, over which this one comes.
void editAndOk(CAddrBookFile& book, const Edit& edit, QWidget* except = nullptr) {
    bool done = false;
    uitest::whenModal(
        [&](QWidget* w) {
            auto* dialog = dynamic_cast<CAddressBook*>(w);
            ASSERT_NE(dialog, nullptr);
            edit(*dialog, book);
            UiControl<QPushButton>(w, IDOK)->click();
            done = true;
        },
        except);
    EXPECT_EQ(book.ShowDialog(nullptr, nullptr, nullptr), IDOK);
    EXPECT_TRUE(done);
}

// What each instance does, and the book the file holds after both saved.
struct Case {
    const char* what;
    Edit other;
    Edit here;
    std::vector<std::string> kept;
};

// Two instances over the book file `path`, which holds `start`: while this
// one's dialog is open, the other does `other` in its own and saves; then
// this one does `here` and saves; then, when given, the other does
// `otherAfter` and saves again. The book the file holds then.
std::vector<std::string> eachEditsAndSaves(const std::string& path, const std::string& start, const Edit& other,
                                           const Edit& here, const Edit& otherAfter = {}) {
    static const std::unique_ptr<AddrBookUi> someoneThere = MakeAddrBookDialogUi([] { return true; });
    std::ofstream(path, std::ios::binary | std::ios::trunc) << start;
    CAddrBookFile mine, theirs;
    for (CAddrBookFile* book : {&mine, &theirs}) {
        book->SetFileName(path, 0);
        book->SetUi(someoneThere.get());
    }
    Messages messages;
    editAndOk(mine, [&](CAddressBook& dialog, CAddrBookFile& book) {
        editAndOk(theirs, other, &dialog);
        here(dialog, book);
    });
    if (otherAfter) editAndOk(theirs, otherAfter);
    return bookLines(path);
}

}  // namespace

// While this instance's book dialog is open, the other instance changes the
// book in its own dialog and saves it; then this one's OK saves. The file
// keeps both instances' changes: a site or a group the other deleted does not
// come back, a group it renamed is there once, under its new name, with every
// site filed under either name.
TEST(AddrBookTwoInstances, EachInstancesChangesSurviveTheOthersSave) {
    uitest::Guard guard(120);
    const std::string path = (platform::homeFolder() / "data" / "AddrBook Zürich.kiv").string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::vector<std::string> untouched = {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "  Bäckerei Süd 555-0102",
                                                "Depots",   "  Jürgen Öz 555-0103",           "  O'Brien 555-0104"};
    const Case cases[] = {
        {"the other deletes a site", deleteItem("Gare „Nord“ – Café"), nothing(),
         {"Bahnhöfe", "  Bäckerei Süd 555-0102", "Depots", "  Jürgen Öz 555-0103", "  O'Brien 555-0104"}},
        {"each deletes a site", deleteItem("Jürgen Öz"), deleteItem("Bäckerei Süd"),
         {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "Depots", "  O'Brien 555-0104"}},
        {"the other deletes a group", deleteItem("Depots"), nothing(),
         {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "  Bäckerei Süd 555-0102"}},
        {"the other deletes a site this one changed", deleteItem("O'Brien"), editPhone("O'Brien", "555-0199"),
         {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "  Bäckerei Süd 555-0102", "Depots", "  Jürgen Öz 555-0103",
          "  O'Brien 555-0199"}},
        {"the other renames a group", renameGroup("Depots", "Lager Zürich"), nothing(),
         {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "  Bäckerei Süd 555-0102", "Lager Zürich",
          "  Jürgen Öz 555-0103", "  O'Brien 555-0104"}},
        {"the other renames a group and files a site into it",
         [](CAddressBook& d, CAddrBookFile& b) {
             renameGroup("Depots", "Lager Zürich")(d, b);
             addSite("Lager Zürich", "Tor „Ost“", "555-0105")(d, b);
         },
         addSite("Depots", "Jürgen's Hof", "555-0106"),
         {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "  Bäckerei Süd 555-0102", "Lager Zürich",
          "  Jürgen Öz 555-0103", "  O'Brien 555-0104", "  Jürgen's Hof 555-0106", "  Tor „Ost“ 555-0105"}},
        {"this one renames a group the other files a site into", addSite("Depots", "Tor „Ost“", "555-0105"),
         renameGroup("Depots", "Lager Zürich"),
         {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "  Bäckerei Süd 555-0102", "Lager Zürich",
          "  Jürgen Öz 555-0103", "  O'Brien 555-0104", "  Tor „Ost“ 555-0105"}},
        {"each renames a group, and the other files a site into it",
         [](CAddressBook& d, CAddrBookFile& b) {
             renameGroup("Depots", "Lager Zürich")(d, b);
             addSite("Lager Zürich", "Tor „Ost“", "555-0105")(d, b);
         },
         renameGroup("Depots", "Höfe"),
         {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "  Bäckerei Süd 555-0102", "Höfe", "  Jürgen Öz 555-0103",
          "  O'Brien 555-0104", "  Tor „Ost“ 555-0105"}},
        {"the other renames a group to a name this one gave a new group in other capitals",
         renameGroup("Depots", "Lager Süd"),
         [](CAddressBook& d, CAddrBookFile& b) {
             addGroup("LAGER SÜD")(d, b);
             addSite("LAGER SÜD", "Tor „Ost“", "555-0105")(d, b);
         },
         {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "  Bäckerei Süd 555-0102", "LAGER SÜD",
          "  Tor „Ost“ 555-0105", "  Jürgen Öz 555-0103", "  O'Brien 555-0104"}},
        {"the other adds a group", addGroup("Neue Häfen"), nothing(), [&] {
             auto lines = untouched;
             lines.push_back("Neue Häfen");
             return lines;
         }()},
        {"the other renames a group to a name this one gave a new group", renameGroup("Depots", "Lager"),
         [](CAddressBook& d, CAddrBookFile& b) {
             addGroup("Lager")(d, b);
             addSite("Lager", "Tor „Ost“", "555-0105")(d, b);
         },
         {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "  Bäckerei Süd 555-0102", "Lager", "  Tor „Ost“ 555-0105",
          "  Jürgen Öz 555-0103", "  O'Brien 555-0104"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(eachEditsAndSaves(path, startingBook(), c.other, c.here), c.kept);
    }
}

// A group without sites that the other instance renamed (or deleted, and
// added another in its place) stands where the other instance's file has it
// once this one's OK saves, not moved to the end; a group the other added
// after one this instance deleted goes where the nearest group before it is.
TEST(AddrBookTwoInstances, AGroupWithoutSitesTheOtherRenamedKeepsItsPlace) {
    uitest::Guard guard(120);
    const std::string path = (platform::homeFolder() / "data" / "AddrBook Leer Zürich.kiv").string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string start = "KEAB1000" + groupOf("Bahnhöfe") + siteOf("Gare „Nord“ – Café", "555-0101") +
                              groupOf("Leer „Süd“") + groupOf("Depots") + siteOf("Jürgen Öz", "555-0103");
    const Case cases[] = {
        {"the other renames it", renameGroup("Leer „Süd“", "Höfe Zürich"), nothing(),
         {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "Höfe Zürich", "Depots", "  Jürgen Öz 555-0103"}},
        {"the other renames it while this one adds a group", renameGroup("Leer „Süd“", "Höfe Zürich"),
         addGroup("Lager Öst"),
         {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "Höfe Zürich", "Depots", "  Jürgen Öz 555-0103", "Lager Öst"}},
        {"the other renames it while this one deletes the group before it", renameGroup("Leer „Süd“", "Höfe Zürich"),
         deleteItem("Bahnhöfe"), {"Höfe Zürich", "Depots", "  Jürgen Öz 555-0103"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(eachEditsAndSaves(path, start, c.other, c.here), c.kept);
    }
    std::filesystem::remove(path);
}

// A book written before names were kept apart may hold two sites of one name
// in other capitals. What the other instance does to one of them is done to
// that one here, by their order, never to its twin: the other's change of
// the second does not overwrite the first, and its deletion of the second
// does not come back.
TEST(AddrBookTwoInstances, SitesOfOneNameAreToldApartByTheirOrder) {
    uitest::Guard guard(120);
    const std::string path = (platform::homeFolder() / "data" / "AddrBook Zwillinge Zürich.kiv").string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string start = "KEAB1000" + groupOf("Depots") + siteOf("Tor „Ost“", "555-0103") +
                              siteOf("Jürgen Öz", "555-0104") + siteOf("TOR „OST“", "555-0105");
    const auto editSecondTwin = [](CAddressBook&, CAddrBookFile& book) {
        AddrBookEntry& twin = *book.FindGroup("Depots")->entries[2];
        ASSERT_EQ(twin.Name(), ansi("TOR „OST“"));
        twin.SetTexts(twin.Name(), "555-0199", twin.Info(), twin.Picture());
    };
    const Case cases[] = {
        {"the other changes the second", editSecondTwin, nothing(),
         {"Depots", "  Tor „Ost“ 555-0103", "  Jürgen Öz 555-0104", "  TOR „OST“ 555-0199"}},
        {"the other deletes the second", deleteItem("TOR „OST“"), nothing(),
         {"Depots", "  Tor „Ost“ 555-0103", "  Jürgen Öz 555-0104"}},
        {"the other changes the second while this one changes the first", editSecondTwin,
         editPhone("Tor „Ost“", "555-0198"),
         {"Depots", "  Tor „Ost“ 555-0198", "  Jürgen Öz 555-0104", "  TOR „OST“ 555-0199"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(eachEditsAndSaves(path, start, c.other, c.here), c.kept);
    }
    std::filesystem::remove(path);
}

// Both instances file a site of one name (in any capitals) while both
// dialogs are open. Neither site is lost at this one's OK: the file holds
// both, this instance's first, unless they are alike in every text; and the
// activity log names each site the book now holds twice.
TEST(AddrBookTwoInstances, ASiteOfOneNameFiledByBothIsKeptTwice) {
    uitest::Guard guard(120);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    const std::string logs = (platform::homeFolder() / "Protokolle Zürich").string();
    std::filesystem::create_directories(logs);
    const std::string path = (platform::homeFolder() / "data" / "AddrBook Beide Zürich.kiv").string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string start = "KEAB1000" + groupOf("Bahnhöfe") + siteOf("Gare „Nord“ – Café", "555-0101") +
                              groupOf("Depots") + siteOf("O'Brien", "555-0104");
    const std::string longName = "Zweigstelle „Süd“ – Jürgen Öz und Söhne";
    const struct {
        Case c;
        std::vector<std::string> notes;
    } cases[] = {
        {{"in other capitals", addSite("Depots", "Jürgen Öz", "555-0103"), addSite("Depots", "JÜRGEN ÖZ", "555-0107"),
          {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "Depots", "  O'Brien 555-0104", "  JÜRGEN ÖZ 555-0107",
           "  Jürgen Öz 555-0103"}},
         {"Jürgen Öz (twice)"}},
        {{"in the same capitals, another phone", addSite("Depots", longName, "555-0103"),
          addSite("Depots", longName, "555-0107"),
          {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "Depots", "  O'Brien 555-0104", "  " + longName + " 555-0107",
           "  " + longName + " 555-0103"}},
         {"Zweigstelle „Süd“ – Jü (twice)"}},
        {{"in another group", addSite("Bahnhöfe", "Jürgen Öz", "555-0103"), addSite("Depots", "JÜRGEN ÖZ", "555-0107"),
          {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "  Jürgen Öz 555-0103", "Depots", "  O'Brien 555-0104",
           "  JÜRGEN ÖZ 555-0107"}},
         {"Jürgen Öz (twice)"}},
        {{"alike in every text", addSite("Depots", "Jürgen Öz", "555-0103"), addSite("Depots", "Jürgen Öz", "555-0103"),
          {"Bahnhöfe", "  Gare „Nord“ – Café 555-0101", "Depots", "  O'Brien 555-0104", "  Jürgen Öz 555-0103"}},
         {}},
    };
    for (const auto& [c, notes] : cases) {
        SCOPED_TRACE(c.what);
        const std::string logName = std::string("Aktivität ") + c.what + ".log";
        {
            CLogWrite log(logs.c_str(), logName.c_str(), "Büro");
            logWrite = &log;
            EXPECT_EQ(eachEditsAndSaves(path, start, c.other, c.here), c.kept);
            logWrite = nullptr;
        }
        std::vector<std::string> logged;
        for (const auto& entry : apptest::activityEntries((std::filesystem::path(logs) / logName).string())) {
            EXPECT_EQ(entry.event, LOGEVENTID_ADRBOOK_ADD) << entry;
            logged.push_back(entry.info);
        }
        EXPECT_EQ(logged, notes);
    }
    std::filesystem::remove(path);
    std::filesystem::remove_all(logs);
    CoUninitialize();
}

// Once this instance kept both sites of one name, the other instance's next
// save keeps them too, each with its own name and texts: whether the other
// changed its own site meanwhile or not.
TEST(AddrBookTwoInstances, BothSitesOfOneNameOutliveTheOthersNextSave) {
    uitest::Guard guard(120);
    const std::string path = (platform::homeFolder() / "data" / "AddrBook Danach Zürich.kiv").string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string start = "KEAB1000" + groupOf("Depots") + siteOf("O'Brien", "555-0104");
    const Case cases[] = {
        {"the other changes nothing", nothing(), {},
         {"Depots", "  O'Brien 555-0104", "  Jürgen Öz 555-0103", "  JÜRGEN ÖZ 555-0107"}},
        {"the other changes its site", editPhone("Jürgen Öz", "555-0199"), {},
         {"Depots", "  O'Brien 555-0104", "  Jürgen Öz 555-0199", "  JÜRGEN ÖZ 555-0107"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(eachEditsAndSaves(path, start, addSite("Depots", "Jürgen Öz", "555-0103"),
                                    addSite("Depots", "JÜRGEN ÖZ", "555-0107"), c.other),
                  c.kept);
    }
    std::filesystem::remove(path);
}
