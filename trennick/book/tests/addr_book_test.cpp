// The address book: its file read and written byte for byte, a received card
// merged into it, its dialogs' commands and the card window's layout.

#include "common/ansi_text.h"
#include "platform/folders.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/book/addr_book_dialogs.h"
#include "trennick/book/addr_book_file.h"
#include "trennick/book/bc_wnd.h"
#include "trennick/book/tests/book_test_support.h"
#include "trennick/image/my_controls.h"
#include "trennick/link/common_base.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QComboBox>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeWidget>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace trennick;

namespace {

std::string bookPath(const char* name) {
    const auto dir = platform::homeFolder() / "data";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string groupRecord(const std::string& name) {
    std::string record = "0:" + name;
    record.resize(34, '\0');
    return record;
}

std::string entryRecord(char prefix, const std::string& name, const std::string& phone, const std::string& info,
                        const std::string& picture) {
    return std::string{prefix, ':'} + name + '\x01' + phone + '\x01' + info + '\x01' + picture + '\x01';
}

tagBusinessCard card(const char* name, const char* phone, const char* info = "") {
    tagBusinessCard c{};
    std::snprintf(c.name, sizeof c.name, "%s", name);
    std::snprintf(c.text2, sizeof c.text2, "%s", phone);
    std::snprintf(c.text3, sizeof c.text3, "%s", info);
    return c;
}

std::vector<std::string> groupNames(const CAddrBookFile& book) {
    std::vector<std::string> names;
    for (const auto& g : book.Groups()) names.push_back(g.name);
    return names;
}

// Answers every message box with `answer` and keeps the string ids asked.
struct Presenter {
    explicit Presenter(int answer) {
        CCommon::setMessagePresenter([this, answer](UINT id, UINT, const std::string&) {
            asked.push_back(id);
            return answer;
        });
    }
    ~Presenter() { CCommon::setMessagePresenter(nullptr); }
    std::vector<UINT> asked;
};

}  // namespace

TEST(AddrBookFile, FilesThatHoldNoBookGiveTheDefaultGroup) {
    struct Case {
        const char* what;
        std::string bytes;
        AddrBookLoad result;
        bool told;  // message 4240
    };
    const Case cases[] = {
        {"only magic and version", "KEAB1000", AddrBookLoad::Empty, false},
        {"magic in another case", "keab1000" + groupRecord("Depots"), AddrBookLoad::Loaded, false},
        {"a foreign file", "GIF89a....", AddrBookLoad::NotAnAddressBook, true},
        {"another version", "KEAB2000" + groupRecord("Depots"), AddrBookLoad::WrongVersion, false},
        {"shorter than its header", "KEA", AddrBookLoad::NotAnAddressBook, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Presenter presenter(0);
        const std::string path = bookPath("AddrBook.kiv");
        writeBytes(path, c.bytes);
        CAddrBookFile book;
        book.SetFileName(path, 0);
        book.SetUi(&AddrBookDialogUi());
        EXPECT_EQ(book.Load(), c.result);
        EXPECT_EQ(presenter.asked, c.told ? std::vector<UINT>{4240} : std::vector<UINT>{});
        if (c.result != AddrBookLoad::Loaded) {
            EXPECT_EQ(groupNames(book), std::vector<std::string>{"Sites"});
        }
    }
    CAddrBookFile missing;
    missing.SetFileName(bookPath("Missing.kiv"), 0);
    EXPECT_EQ(missing.Load(), AddrBookLoad::NoFile);
    EXPECT_EQ(groupNames(missing), std::vector<std::string>{"Sites"});
}

TEST(AddrBookFile, SavesRecordByRecordAndKeepsTheGroupOrderAcrossLoads) {
    const std::string path = bookPath("AddrBook.kiv");
    const std::string file = std::string("KEAB1000") + groupRecord("North") +
                             entryRecord('1', "Gate", "", "", "") +
                             entryRecord('3', "Depot", "555-0101", "Two cameras", "/pics/depot.bmp") +
                             groupRecord("South") + entryRecord('2', "Yard", "555-0199", "", "");
    writeBytes(path, file);
    CAddrBookFile book;
    book.SetFileName(path, 0);
    ASSERT_EQ(book.Load(), AddrBookLoad::Loaded);
    EXPECT_EQ(groupNames(book), (std::vector<std::string>{"North", "South"}));
    const AddrBookEntry& depot = *book.Groups()[0].entries[1];
    EXPECT_EQ(depot.Phone(), "555-0101");
    EXPECT_EQ(depot.Info(), "Two cameras");
    EXPECT_EQ(depot.Picture(), "/pics/depot.bmp");
    EXPECT_EQ(depot.viewState, 2);
    EXPECT_EQ(book.Groups()[1].entries[0]->viewState, 1);

    // Saved and loaded twice, the book is byte for byte what it was, its
    // groups in their first order; an entry with empty fields keeps its four
    // field ends.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(book.Save());
        EXPECT_EQ(readBytes(path), file);
        ASSERT_EQ(book.Load(), AddrBookLoad::Loaded);
    }

    // A group the dialog deleted (nameless) is not written.
    book.Groups()[0].name.clear();
    ASSERT_TRUE(book.Save());
    EXPECT_EQ(readBytes(path), std::string("KEAB1000") + groupRecord("South") + entryRecord('2', "Yard", "555-0199", "", ""));
}

TEST(AddrBookFile, DamagedRecordsNeverOverrunAnEntry) {
    const std::string path = bookPath("AddrBook.kiv");
    const std::string longName(100, 'N'), longInfo(700, 'i'), longGroup(40, 'G');
    const std::string file = std::string("KEAB1000") +
                             entryRecord('1', "Orphan", "1", "", "") +          // before any group
                             groupRecord(longGroup.substr(0, 32)) +              // 32 characters, no terminator
                             entryRecord('1', longName, "2", "", "") +          // name cut to its field
                             entryRecord('1', "Huge", "3", longInfo + longInfo, "") +  // longer than a record
                             entryRecord('1', "After", "4", "", "") +
                             "1:Torn\x01" "5";                                   // ends inside a record
    writeBytes(path, file);
    CAddrBookFile book;
    book.SetFileName(path, 0);
    ASSERT_EQ(book.Load(), AddrBookLoad::Loaded);
    ASSERT_EQ(book.Groups().size(), 1u);
    EXPECT_EQ(book.Groups()[0].name, longGroup.substr(0, kAbGroupNameChars));
    const auto& entries = book.Groups()[0].entries;
    ASSERT_EQ(entries.size(), 2u);  // the orphan, the huge and the torn record are passed over
    EXPECT_EQ(entries[0]->Name(), longName.substr(0, kAbNameBytes - 1));
    EXPECT_EQ(entries[1]->Name(), "After");
    EXPECT_EQ(book.FindEntry("ORPHAN"), nullptr);
}

// A group record without a name (as another program may have left one) holds
// sites: they are read under the default group's name and saved with it, not
// dropped at the next save as the sites of a group the dialog deleted.
TEST(AddrBookFile, TheSitesOfAGroupWithoutANameAreKeptBySaving) {
    const std::string path = bookPath("AddrBook.kiv");
    writeBytes(path, std::string("KEAB1000") + groupRecord("") + entryRecord('1', "Café Rössli", "555-0101", "", "") +
                         groupRecord("Zürich") + entryRecord('2', "Depot", "555-0102", "", ""));
    CAddrBookFile book;
    book.SetFileName(path, 0);
    ASSERT_EQ(book.Load(), AddrBookLoad::Loaded);
    EXPECT_EQ(groupNames(book), (std::vector<std::string>{"Sites", "Zürich"}));
    ASSERT_TRUE(book.Save());
    EXPECT_EQ(readBytes(path), std::string("KEAB1000") + groupRecord("Sites") +
                                   entryRecord('1', "Café Rössli", "555-0101", "", "") + groupRecord("Zürich") +
                                   entryRecord('2', "Depot", "555-0102", "", ""));
}

TEST(AddrBookFile, AFailedSaveLeavesTheBookOnDiskWhole) {
    const std::string path = bookPath("AddrBook.kiv");
    CAddrBookFile book;
    book.SetFileName(path, 0);
    book.Load();
    ASSERT_TRUE(book.Save());
    const std::string saved = readBytes(path);
    book.SetFileName((std::filesystem::path(path).parent_path() / "no such folder" / "AddrBook.kiv").string(), 0);
    book.AddGroup("Lost");
    EXPECT_FALSE(book.Save());
    EXPECT_EQ(readBytes(path), saved);
}

namespace {

// The files of a folder whose names begin with `prefix`, by name.
std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        if (item.path().filename().string().rfind(prefix, 0) == 0) found.push_back(item.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// A file the book cannot read is the user's all the same: the book starts
// anew over it, and the save that writes the book first keeps the file aside,
// whole, under its name with ".unread-" and the date; a file of another
// kind than a book is told when it is loaded. A file with nothing in it is taken as no
// book at all, and a book is written over. Both the dialog's OK and a card filed while nobody is there
// save the book.
TEST(AddrBookFile, AFileThatIsNoBookIsKeptAsideByTheSaveThatWritesTheBook) {
    ASSERT_FALSE(AddrBookCanAsk());
    const tagBusinessCard received = card("Gare \x84S\xFC" "d\x93 \x96 \x80 \x8C \x9A", "555\x96" "0101", "Quai 5");
    const struct {
        const char* what;
        std::string bytes;
        bool kept;
        bool told;  // message 4240, with the file's name
    } cases[] = {
        {"another program's text", "Adressen: Caf\xC3\xA9 R\xC3\xB6ssli \xE2\x80\x93 555-0101 \xE2\x82\xAC\n", true, true},
        {"a book of another version", "KEAB2000" + groupRecord("D\xE9p\xF4ts") + entryRecord('1', "Yard", "", "", ""),
         true, false},
        {"shorter than a book's header", "KEA", true, true},
        {"an empty file", "", false, false},
        {"a book", "KEAB1000" + groupRecord("Depots"), false, false},
    };
    for (const bool attended : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (attended ? ", the dialog's OK" : ", a card filed unattended"));
            const std::filesystem::path folder = platform::homeFolder() / "data" / "Bücher";
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            const std::string path = (folder / "AddrBook.kiv").string();
            writeBytes(path, c.bytes);
            CAddrBookFile book;
            book.SetFileName(path, 0);
            book.SetUi(&AddrBookDialogUi());
            std::vector<UINT> told;
            CCommon::setMessagePresenter([&](UINT id, UINT, const std::string&) {
                told.push_back(id);
                return 0;
            });
            if (attended) {
                book.Load();
                book.FileCard(EntryFromCard(received), "Sites");
                EXPECT_TRUE(book.Save());
            } else {
                EXPECT_EQ(book.AddReceivedCard(nullptr, received), IDOK);
            }
            CCommon::setMessagePresenter(nullptr);
            // A foreign file is told when it loads; the name it is kept under, when it is kept.
            std::vector<UINT> expected;
            if (c.told) expected.push_back(4240);
            if (c.kept) expected.push_back(4270);
            EXPECT_EQ(told, expected);
            // The book holds the card; the file it replaced is kept beside it.
            CAddrBookFile reread;
            reread.SetFileName(path, 0);
            ASSERT_EQ(reread.Load(), AddrBookLoad::Loaded);
            ASSERT_NE(reread.FindEntry(received), nullptr);
            EXPECT_EQ(reread.FindEntry(received)->Phone(), "555\x96" "0101");
            const auto kept = filesStartingWith(folder, "AddrBook.kiv.unread-");
            ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
            if (c.kept) {
                EXPECT_EQ(readBytes(kept[0].string()), c.bytes);
            }
            // The next save writes over the book it wrote, keeping nothing more.
            EXPECT_TRUE(book.Save());
            EXPECT_EQ(filesStartingWith(folder, "AddrBook.kiv.unread-").size(), kept.size());
        }
    }
}

// A book that breaks off (cut short by a crash or a full disk) or holds a
// damaged record keeps the sites read before the damage. The user is told
// once, when it is loaded, and not again when it is loaded anew; the save
// that writes the book first keeps the whole file beside it, so the sites
// after the damage are not lost. Both the dialog's OK and a card filed while
// nobody is there save the book.
TEST(AddrBookFile, ABookThatBreaksOffIsKeptAsideWholeByTheSaveThatWritesTheBook) {
    ASSERT_FALSE(AddrBookCanAsk());
    // The messages' texts, as the program loads them.
    uitest::installLanguage();
    CCommon::setStringLoader([](UINT id) { return UiString(id); });
    const struct Unload {
        ~Unload() { CCommon::setStringLoader(nullptr); }
    } unload;
    const std::filesystem::path folder = platform::homeFolder() / "data" / "Bücher";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "AddrBook.kiv").string();
    // The book as the program writes it (its 8-bit texts, Windows-1252).
    const std::string bakery = "B\xE4" "ckerei S\xFC" "d", station = "Gare \x84Nord\x93", depot = "D\xE9p\xF4t Est";
    {
        CAddrBookFile writer;
        writer.SetFileName(path, 0);
        writer.Load();
        writer.Groups().clear();
        writer.FileCard(EntryFromCard(card(bakery.c_str(), "555-0101", "Hauptstra\xDF" "e 5")), "Filialen");
        writer.FileCard(EntryFromCard(card(station.c_str(), "555-0102", "Quai 5")), "Filialen");
        writer.FileCard(EntryFromCard(card(depot.c_str(), "555-0103", "Hangar \x96 3")), "Z\xFCrich");
        ASSERT_TRUE(writer.Save());
    }
    const std::string whole = readBytes(path);
    const std::size_t secondGroup = whole.find("0:Z\xFCrich");
    const std::size_t stationInfo = whole.find("Quai 5");
    ASSERT_NE(secondGroup, std::string::npos);
    ASSERT_NE(stationInfo, std::string::npos);
    std::string lostSeparator = whole;
    lostSeparator[stationInfo + 6] = 'X';  // the separator behind the station's information
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> sitesBefore;  // the sites read before the damage
    } cases[] = {
        {"cut inside a site's record", whole.substr(0, stationInfo + 2), {bakery}},
        {"cut inside a group's header", whole.substr(0, secondGroup + 5), {bakery, station}},
        {"one byte short", whole.substr(0, whole.size() - 1), {bakery, station}},
        {"a record's separator overwritten", lostSeparator, {bakery, station}},
    };
    const tagBusinessCard received = card("Neue Filiale \xDC" "berlingen", "555-0199");
    const std::unique_ptr<AddrBookUi> someoneThere = MakeAddrBookDialogUi([] { return true; });
    for (const bool attended : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (attended ? ", the dialog's OK" : ", a card filed unattended"));
            for (const auto& item : std::filesystem::directory_iterator(folder)) std::filesystem::remove(item.path());
            writeBytes(path, c.bytes);
            CAddrBookFile book;
            book.SetFileName(path, 0);
            book.SetUi(attended ? someoneThere.get() : &AddrBookDialogUi());
            std::vector<std::string> told;
            CCommon::setMessagePresenter([&](UINT id, UINT, const std::string& text) {
                told.push_back(std::to_string(id) + " " + text);
                return 0;
            });
            if (attended) {
                // Cancel loads the book anew and writes nothing; OK saves it.
                uitest::whenModal([](QWidget* w) { UiControl<QPushButton>(w, IDCANCEL)->click(); });
                EXPECT_EQ(book.ShowDialog(nullptr, nullptr, nullptr), IDCANCEL);
                EXPECT_TRUE(filesStartingWith(folder, "AddrBook.kiv.unread-").empty());
                EXPECT_EQ(readBytes(path), c.bytes);
                uitest::whenModal([](QWidget* w) { UiControl<QPushButton>(w, IDOK)->click(); });
                EXPECT_EQ(book.ShowDialog(nullptr, nullptr, nullptr), IDOK);
            } else {
                EXPECT_EQ(book.AddReceivedCard(nullptr, received), IDOK);
            }
            CCommon::setMessagePresenter(nullptr);
            // The damage once when the book loads, the name the file is kept under once it is kept.
            ASSERT_EQ(told.size(), 2u) << "told " << told.size() << " times";
            EXPECT_EQ(told[0].rfind("4250 ", 0), 0u) << told[0];
            EXPECT_NE(told[0].find(path + " is damaged"), std::string::npos) << told[0];
            // The whole file is kept beside the book, once.
            const auto kept = filesStartingWith(folder, "AddrBook.kiv.unread-");
            ASSERT_EQ(kept.size(), 1u) << "the damaged book was written over";
            EXPECT_EQ(readBytes(kept[0].string()), c.bytes);
            EXPECT_EQ(told[1], "4270 The file the address book could not use is kept as " + kept[0].string() +
                                   "; the address book is saved in its place.");
            // The book written holds the sites read before the damage, and the card.
            CAddrBookFile reread;
            reread.SetFileName(path, 0);
            ASSERT_EQ(reread.Load(), AddrBookLoad::Loaded);
            for (const std::string& site : c.sitesBefore) EXPECT_NE(reread.FindEntry(site), nullptr) << site;
            EXPECT_EQ(reread.FindEntry(received) != nullptr, !attended);
            // That book is whole: the next save keeps nothing more.
            EXPECT_TRUE(book.Save());
            EXPECT_EQ(filesStartingWith(folder, "AddrBook.kiv.unread-").size(), 1u);
        }
    }
    // The book as the program wrote it is no damaged book.
    writeBytes(path, whole);
    std::vector<UINT> asked;
    CCommon::setMessagePresenter([&](UINT id, UINT, const std::string&) {
        asked.push_back(id);
        return 0;
    });
    CAddrBookFile book;
    book.SetFileName(path, 0);
    book.SetUi(&AddrBookDialogUi());
    EXPECT_EQ(book.AddReceivedCard(nullptr, received), IDOK);
    CCommon::setMessagePresenter(nullptr);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(filesStartingWith(folder, "AddrBook.kiv.unread-").size(), 1u);  // only the last case's
}

// A file larger than any book the program reads (64 MiB) is not read, and
// the save that writes the book keeps it aside whole, however large.
TEST(AddrBookFile, AFileLargerThanAnyBookIsKeptAsideWhole) {
    const std::filesystem::path folder = platform::homeFolder() / "data" / "Gro\xC3\x9F";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "AddrBook.kiv").string();
    const std::string head = "KEAB1000" + groupRecord("Gr\xFC\xDF" "e") + entryRecord('1', "Caf\xE9", "555\x96" "0101", "", "");
    const std::uintmax_t size = (std::uintmax_t(64) << 20) + 1;
    writeBytes(path, head);
    std::filesystem::resize_file(path, size);  // the rest reads as NUL bytes
    CAddrBookFile book;
    book.SetFileName(path, 0);
    book.SetUi(&AddrBookDialogUi());
    EXPECT_EQ(book.Load(), AddrBookLoad::WrongVersion);
    EXPECT_EQ(groupNames(book), std::vector<std::string>{"Sites"});
    ASSERT_TRUE(book.Save());
    EXPECT_EQ(readBytes(path), "KEAB1000" + groupRecord("Sites"));
    const auto kept = filesStartingWith(folder, "AddrBook.kiv.unread-");
    ASSERT_EQ(kept.size(), 1u) << "the large file was written over";
    EXPECT_EQ(std::filesystem::file_size(kept[0]), size);
    std::ifstream in(kept[0], std::ios::binary);
    std::string start(head.size(), '\0');
    in.read(start.data(), std::streamsize(start.size()));
    EXPECT_EQ(start, head);
    std::filesystem::remove_all(folder);
}

namespace {

using booktest::ToldMessages;

// While it lives, this thread opens, makes and renames files as the user
// "nobody" and no longer as root, so the kernel's permission checks stop it
// as they stop any user who is not root. The folders from the home down to
// `folder` are opened to that user, and `folder` is made its own.
class AsAnotherUser {
public:
    static constexpr uid_t kNobody = 65534;
    explicit AsAnotherUser(const std::filesystem::path& folder) {
        for (auto at = folder.parent_path(); at != at.parent_path(); at = at.parent_path()) {
            std::filesystem::permissions(at, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
            if (at == platform::homeFolder()) break;
        }
        EXPECT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ::setfsgid(kNobody);
        ::setfsuid(kNobody);
        // An invalid id changes nothing and answers the one in force.
        EXPECT_EQ(static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))), kNobody);
    }
    ~AsAnotherUser() {
        ::setfsuid(0);
        ::setfsgid(0);
    }
    AsAnotherUser(const AsAnotherUser&) = delete;
    AsAnotherUser& operator=(const AsAnotherUser&) = delete;
};

// A book as the program writes it, its sites named in Windows-1252.
std::string bakeryBook() {
    return "KEAB1000" + groupRecord("Filialen") +
           entryRecord('1', "B\xE4" "ckerei S\xFC" "d", "555-0101", "Hauptstra\xDF" "e 5", "") +
           entryRecord('1', "Gare \x84Nord\x93", "555-0102", "Quai 5", "");
}

// A file in the book's place that cannot be read, made at `path`.
struct UnreadableFile {
    const char* what;
    bool asAnotherUser;  // only a user who is not root is kept from reading it
    std::function<void(const std::filesystem::path&)> make;
    // Whether `kept` is that file, whole.
    std::function<bool(const std::filesystem::path&)> isWhole;
};

const std::string kInFolder = "B\xC3\xA4" "ckerei S\xC3\xBC" "d.txt";

std::vector<UnreadableFile> unreadableFiles() {
    namespace fs = std::filesystem;
    return {
        {"a folder", false,
         [](const fs::path& path) {
             fs::create_directories(path);
             writeBytes((path / kInFolder).string(), bakeryBook());
         },
         [](const fs::path& kept) { return fs::is_directory(kept) && readBytes((kept / kInFolder).string()) == bakeryBook(); }},
        {"a pipe", false, [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         [](const fs::path& kept) { return fs::is_fifo(kept); }},
        {"a book this user may not read", true,
         [](const fs::path& path) {
             writeBytes(path.string(), bakeryBook());
             fs::permissions(path, fs::perms::owner_write);
         },
         [](const fs::path& kept) { return readBytes(kept.string()) == bakeryBook(); }},
    };
}

// Saves `book` by a road its user takes: the dialog's OK (after a Cancel,
// which must keep nothing aside, when `cancelFirst`), or the card `received`
// filed while nobody is there. As the user "nobody" when `asAnotherUser`,
// the book's `folder` made that user's. The road's result.
int saveByRoad(CAddrBookFile& book, bool attended, bool cancelFirst, const tagBusinessCard& received,
               bool asAnotherUser, const std::filesystem::path& folder) {
    static const std::unique_ptr<AddrBookUi> someoneThere = MakeAddrBookDialogUi([] { return true; });
    book.SetUi(attended ? someoneThere.get() : &AddrBookDialogUi());
    std::optional<AsAnotherUser> user;
    if (asAnotherUser) user.emplace(folder);
    if (!attended) return book.AddReceivedCard(nullptr, received);
    if (cancelFirst) {
        uitest::whenModal([](QWidget* w) { UiControl<QPushButton>(w, IDCANCEL)->click(); });
        EXPECT_EQ(book.ShowDialog(nullptr, nullptr, nullptr), IDCANCEL);
        EXPECT_TRUE(filesStartingWith(folder, std::filesystem::path(book.FileName()).filename().string() + ".unread-")
                        .empty());
    }
    uitest::whenModal([](QWidget* w) { UiControl<QPushButton>(w, IDOK)->click(); });
    return book.ShowDialog(nullptr, nullptr, nullptr);
}

}  // namespace

// A file that is there in the book's place but cannot be read is not taken
// for a missing book: the user is told once, when it loads, and the save that
// writes the book first keeps it aside whole and tells the name it is kept
// under. Both the dialog's OK (after a Cancel, which writes nothing) and a
// card filed while nobody is there save the book.
TEST(AddrBookFile, AFileThatCannotBeReadIsKeptAsideByTheSaveThatWritesTheBook) {
    ASSERT_FALSE(AddrBookCanAsk());
    const std::filesystem::path folder = platform::homeFolder() / "data" / "B\xC3\xBC" "cher";
    const std::string path = (folder / "AddrBook.kiv").string();
    const tagBusinessCard received = card("Gare \x84Nord\x93", "555-0102", "Quai 5");
    for (const bool attended : {true, false}) {
        for (const UnreadableFile& c : unreadableFiles()) {
            SCOPED_TRACE(std::string(c.what) + (attended ? ", the dialog's OK" : ", a card filed unattended"));
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            c.make(path);
            CAddrBookFile book;
            book.SetFileName(path, 0);
            ToldMessages messages;
            // The user is told the book is saved in the file's place once it is.
            std::string bookWhenTold;
            messages.whenTold = [&](UINT id) {
                if (id == 4270) bookWhenTold = readBytes(path);
            };
            EXPECT_EQ(saveByRoad(book, attended, true, received, c.asAnotherUser, folder), IDOK);
            EXPECT_EQ(bookWhenTold.substr(0, 8), "KEAB1000");
            const auto kept = filesStartingWith(folder, "AddrBook.kiv.unread-");
            ASSERT_EQ(kept.size(), 1u) << "the file was written over";
            EXPECT_TRUE(c.isWhole(kept[0]));
            ASSERT_EQ(messages.told.size(), 2u) << "told " << messages.told.size() << " times";
            EXPECT_EQ(messages.told[0], "4260 The address book " + path +
                                            " cannot be read. The address book starts anew; the file is kept beside "
                                            "it when the book is saved.");
            EXPECT_EQ(messages.told[1], "4270 The file the address book could not use is kept as " +
                                            kept[0].string() + "; the address book is saved in its place.");
            // The book written in its place: the default book, or the card filed.
            CAddrBookFile reread;
            reread.SetFileName(path, 0);
            ASSERT_EQ(reread.Load(), AddrBookLoad::Loaded);
            EXPECT_EQ(groupNames(reread), std::vector<std::string>{"Sites"});
            EXPECT_EQ(reread.FindEntry(received) != nullptr, !attended);
            // That book is read: the next save keeps nothing more.
            EXPECT_TRUE(book.Save());
            EXPECT_EQ(filesStartingWith(folder, "AddrBook.kiv.unread-").size(), 1u);
        }
    }
}

// When the file that the book cannot use cannot be kept aside either (here
// the name it would be kept under is longer than a file's name may be), the
// save does not write the book over it: the file stays as it was, nothing is
// left beside it, and the user is told.
TEST(AddrBookFile, ASaveThatCannotKeepTheFileAsideLeavesItAndTellsTheUser) {
    ASSERT_FALSE(AddrBookCanAsk());
    const std::filesystem::path folder = platform::homeFolder() / "data" / "Z\xC3\xBCrich";
    std::filesystem::create_directories(folder);
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    ASSERT_GE(nameMax, 64);
    // Room for the book's temporary name (8 more bytes), none for its kept name (23 more).
    std::string name;
    while (name.size() + 15 + 4 <= static_cast<std::size_t>(nameMax) - 10) name += "B\xC3\xA4" "ckerei S\xC3\xBC" "d ";
    name.resize(static_cast<std::size_t>(nameMax) - 10 - 4, '_');
    name += ".kiv";
    const std::string path = (folder / name).string();
    const struct {
        const char* what;
        std::string bytes;
        bool asAnotherUser;  // and may not read it
        const char* loadTold;
    } cases[] = {
        {"a book this user may not read", bakeryBook(), true, "4260 The address book "},
        {"another program's text", "Adressen: Caf\xC3\xA9 R\xC3\xB6ssli \xE2\x80\x93 555-0101\n", false,
         "4240 The file "},
        {"a book that breaks off", bakeryBook().substr(0, bakeryBook().size() - 3), false, "4250 The address book "},
    };
    const tagBusinessCard received = card("Neue Filiale \xDC" "berlingen", "555-0199");
    for (const bool attended : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (attended ? ", the dialog's OK" : ", a card filed unattended"));
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            writeBytes(path, c.bytes);
            if (c.asAnotherUser) std::filesystem::permissions(path, std::filesystem::perms::owner_write);
            CAddrBookFile book;
            book.SetFileName(path, 0);
            ToldMessages messages;
            // The dialog's OK closes it whether or not the book was written; a card is not filed.
            EXPECT_EQ(saveByRoad(book, attended, false, received, c.asAnotherUser, folder), attended ? IDOK : IDCANCEL);
            if (attended) {
                EXPECT_FALSE(book.Save());
            }
            EXPECT_EQ(readBytes(path), c.bytes) << "the file was written over";
            std::vector<std::string> inFolder;
            for (const auto& item : std::filesystem::directory_iterator(folder)) {
                inFolder.push_back(item.path().filename().string());
            }
            EXPECT_EQ(inFolder, std::vector<std::string>{name});
            const std::string refused = "4300 The file " + path +
                                        " cannot be kept aside, so the address book was not saved over it. Move the "
                                        "file away, then save the address book again.";
            std::vector<std::string> expected{refused};
            if (attended) expected.push_back(refused);  // the dialog's OK, then the book's own save
            ASSERT_EQ(messages.told.size(), expected.size() + 1) << "told " << messages.told.size() << " times";
            EXPECT_EQ(messages.told[0].rfind(c.loadTold + path, 0), 0u) << messages.told[0];
            EXPECT_EQ(std::vector<std::string>(messages.told.begin() + 1, messages.told.end()), expected);
        }
    }
    std::filesystem::remove_all(folder);
}

TEST(AddrBookFile, AReceivedCardIsFiledOnceAndAKnownSiteUpdatedOnlyWhenTheUserAgrees) {
    // Offscreen nobody can answer the filing dialog: the card goes into the
    // group it proposes, the first one.
    ASSERT_FALSE(AddrBookCanAsk());
    const std::string path = bookPath("AddrBook.kiv");
    writeBytes(path, std::string("KEAB1000") + groupRecord("Depots") + groupRecord("Gates"));
    CAddrBookFile book;
    book.SetFileName(path, 0);
    book.SetUi(&AddrBookDialogUi());
    book.AddReceivedCard(nullptr, card("North Gate", "555-0101", "Main entrance"));
    CAddrBookFile reread;
    reread.SetFileName(path, 0);
    ASSERT_EQ(reread.Load(), AddrBookLoad::Loaded);
    ASSERT_EQ(reread.Groups()[0].entries.size(), 1u);
    EXPECT_EQ(reread.Groups()[0].entries[0]->Info(), "Main entrance");

    {
        // The same site in another letter case and with the same card: no question, nothing new.
        Presenter presenter(512);
        book.AddReceivedCard(nullptr, card("NORTH GATE", "555-0101", "MAIN ENTRANCE"));
        EXPECT_TRUE(presenter.asked.empty());
        reread.Load();
        EXPECT_EQ(reread.Groups()[0].entries.size(), 1u);
    }
    {
        // A changed card, and the user says no.
        Presenter presenter(16);
        book.AddReceivedCard(nullptr, card("North Gate", "555-0199"));
        EXPECT_EQ(presenter.asked, std::vector<UINT>{5130});
        reread.Load();
        EXPECT_EQ(reread.FindEntry("north gate")->Phone(), "555-0101");
    }
    {
        // A changed card, and the user says yes.
        Presenter presenter(512);
        book.AddReceivedCard(nullptr, card("North Gate", "555-0199"));
        reread.Load();
        EXPECT_EQ(reread.FindEntry("north gate")->Phone(), "555-0199");
        EXPECT_EQ(reread.Groups()[0].entries.size(), 1u);
    }
}

// A card's picture follows the card as a file. A card that came before its
// picture differs from a known site's by its texts only and keeps the known
// picture; the picture that comes later is filed into the entry that holds
// its card, and into no other.
TEST(AddrBookFile, APictureThatComesAfterItsCardIsFiledWithTheCard) {
    ASSERT_FALSE(AddrBookCanAsk());
    const std::string path = bookPath("Pictures.kiv");
    writeBytes(path, std::string("KEAB1000") + groupRecord("Gates") +
                         entryRecord('1', "Caf\xE9 \x84Nord\x93", "555-0101", "Quai", "") +
                         entryRecord('1', "Yard", "555-0100", "", "/srv/old/yard.bmp"));
    CAddrBookFile book;
    book.SetFileName(path, 0);
    book.SetUi(&AddrBookDialogUi());
    const auto entryPicture = [&](const char* name) {
        CAddrBookFile reread;
        reread.SetFileName(path, 0);
        reread.Load();
        const AddrBookEntry* entry = reread.FindEntry(name);
        return entry != nullptr ? entry->Picture() : std::string("<none>");
    };
    const auto withPicture = [](tagBusinessCard c, const std::string& picture) {
        std::snprintf(c.picture, sizeof c.picture, "%s", picture.c_str());
        return c;
    };
    {
        // The known card again, its picture still to come: nothing to ask,
        // the known picture stays.
        Presenter presenter(512);
        book.AddReceivedCard(nullptr, card("YARD", "555-0100"));
        EXPECT_TRUE(presenter.asked.empty());
        // Changed texts, agreed to: the texts change, the picture stays.
        book.AddReceivedCard(nullptr, card("Yard", "555-0177"));
        EXPECT_EQ(presenter.asked, std::vector<UINT>{5130});
        EXPECT_EQ(entryPicture("Yard"), "/srv/old/yard.bmp");
    }
    const std::string received = (platform::homeFolder() / "Empfang für Karten" / "nord.bmp").string();
    const struct {
        const char* what;
        tagBusinessCard card;
        bool filed;
        const char* entry;
        std::string picture;
    } cases[] = {
        {"the card's own entry, another letter case",
         withPicture(card("CAF\xE9 \x84NORD\x93", "555-0101", "quai"), received), true, "Caf\xE9 \x84Nord\x93",
         received},
        {"the same picture again", withPicture(card("Caf\xE9 \x84Nord\x93", "555-0101", "Quai"), received), true,
         "Caf\xE9 \x84Nord\x93", received},
        {"an entry that holds other texts", withPicture(card("Yard", "555-0100"), "/tmp/yard-new.bmp"), false, "Yard",
         "/srv/old/yard.bmp"},
        {"no entry", withPicture(card("Gate 9", "555-0109"), "/tmp/gate9.bmp"), false, "Gate 9", "<none>"},
        {"no picture", card("Yard", "555-0177"), false, "Yard", "/srv/old/yard.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = readBytes(path);
        EXPECT_EQ(book.AddReceivedPicture(c.card), c.filed);
        EXPECT_EQ(entryPicture(c.entry), c.picture);
        if (!c.filed) {
            EXPECT_EQ(readBytes(path), before);
        }
    }
}

// A peer's card whose texts hold the book's field separator is filed
// without it: reloading gives the genuine groups and entry, no forged one,
// and saving again loses nothing.
TEST(AddrBookFile, SeparatorsInACardsTextsAreNotStored) {
    ASSERT_FALSE(AddrBookCanAsk());
    const std::string path = bookPath("Separators.kiv");
    writeBytes(path, std::string("KEAB1000") + groupRecord("Depots") +
                         entryRecord('1', "Yard", "555-0100", "", "") + groupRecord("Gates"));
    tagBusinessCard hostile = card("North\x01Gate", "555\x01\x01", "x\x01" "1:Forged\x01\x01\x01\x01");
    CAddrBookFile book;
    book.SetFileName(path, 0);
    book.SetUi(&AddrBookDialogUi());
    book.AddReceivedCard(nullptr, hostile);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CAddrBookFile reread;
        reread.SetFileName(path, 0);
        ASSERT_EQ(reread.Load(), AddrBookLoad::Loaded);
        EXPECT_EQ(groupNames(reread), (std::vector<std::string>{"Depots", "Gates"}));
        ASSERT_EQ(reread.Groups()[0].entries.size(), 2u);
        EXPECT_TRUE(reread.Groups()[1].entries.empty());
        EXPECT_EQ(reread.Groups()[0].entries[0]->Name(), "Yard");
        const AddrBookEntry& filed = *reread.Groups()[0].entries[1];
        EXPECT_EQ(filed.Name(), "NorthGate");
        EXPECT_EQ(filed.Phone(), "555");
        EXPECT_EQ(filed.Info(), "x1:Forged");
        EXPECT_EQ(reread.FindEntry("Forged"), nullptr);
        ASSERT_TRUE(reread.Save());
    }
    // The same card again is the known site, not a new entry.
    book.AddReceivedCard(nullptr, hostile);
    book.Load();
    EXPECT_EQ(book.Groups()[0].entries.size(), 2u);
}

// The book itself makes no window and shows no message: without a UI handed
// to it, a foreign file and a received card are handled without asking anyone.
TEST(AddrBookFile, WithoutAUiTheBookOpensNoWindowAndStillFilesACard) {
    Presenter presenter(512);
    const auto windowsBefore = QApplication::allWidgets().size();
    const std::string path = bookPath("NoUi.kiv");
    writeBytes(path, "GIF89a....");
    CAddrBookFile book;
    book.SetFileName(path, 0);
    EXPECT_EQ(book.Load(), AddrBookLoad::NotAnAddressBook);
    writeBytes(path, std::string("KEAB1000") + groupRecord("Depots") + entryRecord('1', "Yard", "555-0100", "", ""));
    EXPECT_EQ(book.AddReceivedCard(nullptr, card("North Gate", "555-0101")), IDOK);
    EXPECT_EQ(book.AddReceivedCard(nullptr, card("Yard", "555-0199")), IDCANCEL);  // known: left as it was
    EXPECT_EQ(book.ShowDialog(nullptr, nullptr, nullptr), IDCANCEL);
    EXPECT_TRUE(presenter.asked.empty());
    EXPECT_EQ(QApplication::allWidgets().size(), windowsBefore);
    CAddrBookFile reread;
    reread.SetFileName(path, 0);
    ASSERT_EQ(reread.Load(), AddrBookLoad::Loaded);
    ASSERT_EQ(reread.Groups()[0].entries.size(), 2u);
    EXPECT_EQ(reread.Groups()[0].entries[1]->Name(), "North Gate");
    EXPECT_EQ(reread.FindEntry("Yard")->Phone(), "555-0100");
}

TEST(AddBCDlg, ACardFiledUnderANewGroupNameCreatesThatGroupAtTheEnd) {
    CAddrBookFile book;
    book.SetFileName(bookPath("AddrBook.kiv"), 0);
    book.Load();
    const AddrBookEntry received = EntryFromCard(card("Yard", "555-0123"));
    CAddBCDlg dialog(book, received, "Sites", nullptr);
    auto* group = dialog.findChild<QComboBox*>(UiControlName(CAddBCDlg::kGroupId));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->currentText(), "Sites");
    group->setEditText("A group name much longer than thirty-one characters");
    EXPECT_EQ(dialog.AcceptAsProposed(), IDOK);
    EXPECT_EQ(groupNames(book), (std::vector<std::string>{"Sites", "A group name much longer than t"}));
    EXPECT_EQ(book.Groups()[1].entries[0]->Name(), "Yard");
}

TEST(AddressBook, CommandsEditTheBookAndDeletingAGroupDropsItsSites) {
    CAddrBookFile book;
    book.SetFileName(bookPath("AddrBook.kiv"), 0);
    book.Load();
    AddrBookGroup& sites = book.Groups()[0];
    sites.entries.push_back(std::make_unique<AddrBookEntry>(EntryFromCard(card("Gate", "1", "Front"))));
    sites.entries.push_back(std::make_unique<AddrBookEntry>(EntryFromCard(card("Depot", "2"))));
    book.AddGroup("Empty");

    AddrBookEntry chosen;
    CAddressBook dialog(book, sites.entries[1].get(), &chosen, nullptr);
    QTreeWidget* tree = dialog.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    // The start entry is selected and its card shown.
    EXPECT_EQ(dialog.ShownEntry(), sites.entries[1].get());
    EXPECT_EQ(dialog.Card()->CaptionText(), "Depot\r\n2");
    auto* edit = dialog.findChild<QPushButton*>(UiControlName(CAddressBook::kEditId));
    EXPECT_TRUE(edit->isEnabled());

    // Enter does not close the book.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &enter);
    EXPECT_FALSE(dialog.result() == IDOK || dialog.result() == IDCANCEL);

    // A group selected: its card is cleared and editing is off.
    dialog.SelectGroup(1);
    EXPECT_EQ(dialog.ShownEntry(), nullptr);
    EXPECT_FALSE(edit->isEnabled());

    // Deleting the first group (the user agrees) drops both its sites.
    {
        Presenter presenter(512);
        dialog.SelectGroup(0);
        EXPECT_TRUE(dialog.DeleteSelected());
        EXPECT_EQ(presenter.asked, std::vector<UINT>{5150});
    }
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_TRUE(book.Groups()[0].entries.empty());
    ASSERT_TRUE(book.Save());
    book.Load();
    EXPECT_EQ(groupNames(book), std::vector<std::string>{"Empty"});
}

// The book and the dialog that files a received card open centred on the
// screen, as the program's boxes do, not pushed into the screen's corner over
// the small main window that owns them there.
TEST(AddressBook, ItsDialogsOpenCentredOnTheScreen) {
    uitest::Guard guard(60);
    const std::string path = bookPath("AddrBook.kiv");
    std::filesystem::remove(path);
    const std::unique_ptr<AddrBookUi> someoneThere = MakeAddrBookDialogUi([] { return true; });
    QWidget owner;
    owner.setGeometry(10, 0, 322, 150);  // the main window as it opens
    owner.show();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        std::function<int(CAddrBookFile&)> open;
    };
    const Case cases[] = {
        {"the book", [&](CAddrBookFile& book) { return book.ShowDialog(&owner, nullptr, nullptr); }},
        {"a received card",
         [&](CAddrBookFile& book) { return book.AddReceivedCard(&owner, card("Tor Süd – Zürich", "555-0199")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAddrBookFile book;
        book.SetFileName(path, 0);
        book.SetUi(someoneThere.get());
        QRect frame;
        uitest::whenModal([&frame](QWidget* dialog) {
            frame = dialog->frameGeometry();
            UiControl<QPushButton>(dialog, IDCANCEL)->click();
        });
        EXPECT_EQ(c.open(book), IDCANCEL);
        ASSERT_FALSE(frame.isEmpty());
        // Within the frame's border, which is not known before a window shows.
        EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 4) << frame.x() << "," << frame.y();
        EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 4) << frame.x() << "," << frame.y();
    }
}

TEST(AddressBook, OkKeepsTheViewStateAndCopiesTheSelectedSite) {
    CAddrBookFile book;
    book.SetFileName(bookPath("AddrBook.kiv"), 0);
    book.Load();
    AddrBookGroup& sites = book.Groups()[0];
    sites.entries.push_back(std::make_unique<AddrBookEntry>(EntryFromCard(card("Gate", "1"))));
    sites.entries.push_back(std::make_unique<AddrBookEntry>(EntryFromCard(card("Depot", "2"))));
    AddrBookEntry chosen;
    {
        CAddressBook dialog(book, sites.entries[0].get(), &chosen, nullptr);
        auto* ok = dialog.findChild<QPushButton*>(UiControlName(IDOK));
        ok->click();
        EXPECT_EQ(dialog.result(), IDOK);
    }
    EXPECT_EQ(chosen.Name(), "Gate");
    EXPECT_EQ(chosen.treeItem, nullptr);
    EXPECT_EQ(sites.entries[0]->viewState, 2);
    EXPECT_EQ(sites.entries[1]->viewState, 1);  // its group stood open
}

TEST(EditAddrBook, OkNeedsANameAndFieldsKeepTheirLengths) {
    AddrBookEntry entry;
    CEditAddrBook dialog("Add Address Book - Sites", entry, nullptr, nullptr);
    auto* ok = dialog.findChild<QPushButton*>(UiControlName(IDOK));
    auto* name = dialog.findChild<QLineEdit*>(UiControlName(CEditAddrBook::kNameId));
    auto* phone = dialog.findChild<QLineEdit*>(UiControlName(CEditAddrBook::kPhoneId));
    auto* info = dialog.findChild<QPlainTextEdit*>(UiControlName(CEditAddrBook::kInfoId));
    EXPECT_FALSE(ok->isEnabled());
    name->setText(QString(80, 'n'));
    phone->setText(QString(40, '5'));
    info->setPlainText(QString(600, 'i'));
    EXPECT_TRUE(ok->isEnabled());
    ok->click();
    EXPECT_EQ(entry.Name().size(), 60u);
    EXPECT_EQ(entry.Phone().size(), 28u);
    EXPECT_EQ(entry.Info().size(), 511u);
}

TEST(BCWnd, CaptionLinesAndScrollRange) {
    QWidget parent;
    auto& card = *new CBCWnd(0xC0C0C0, 10, 5);  // owned by its parent once created
    card.SetCaption2("555-0101");
    EXPECT_EQ(card.CaptionText(), "555-0101");
    card.SetCaption("North Gate");
    EXPECT_EQ(card.CaptionText(), "North Gate\r\n555-0101");
    card.SetCaption("");
    card.SetCaption2("");
    EXPECT_EQ(card.CaptionText(), "");

    // Field 3 starts at top + s + m + (m + 20) + m + 20 + m = 115 with m 10
    // and s 5: 45 pixels below a bottom of 70 gives the range 0 to 3.
    card.Create(0, 0, 300, 200, &parent, false);
    const RECT area{0, 0, 300, 70};
    card.Layout(&area);
    EXPECT_EQ(card.ScrollRange(), 3);
    const RECT tall{0, 0, 300, 400};
    card.Layout(&tall);
    EXPECT_EQ(card.ScrollRange(), 0);
    QDir().mkpath(VELMOOR_SCREENSHOT_DIR);
    card.SetCaption("North Gate");
    card.SetCaption2("555-0101");
    card.SetField1Text("Main entrance, two cameras");
    card.Layout();
    card.grab().save(QString(VELMOOR_SCREENSHOT_DIR) + "/business_card.png");
}

// The caption's two lines (the name and the phone) show whole in the font the
// card draws them with, at the size each panel gives its card (the main
// window's, margin 5 in a strip 316 by 120; the address book's, margin 10 in
// 260 by 240): the phone line lies inside the caption box, above the first
// field, whose line lies whole inside the card.
TEST(BCWnd, TheCaptionsTwoLinesShowWholeAboveTheFirstField) {
    struct Panel {
        int margin;
        int width;
        int height;
    };
    for (const Panel& panel : {Panel{5, 316, 120}, Panel{10, 260, 240}}) {
        SCOPED_TRACE("margin " + std::to_string(panel.margin));
        QWidget parent;
        parent.resize(panel.width, panel.height);
        auto& card = *new CBCWnd(0xC0C0C0, panel.margin, 5);
        card.Create(0, 0, panel.width, panel.height, &parent, false);
        card.SetCaption(ansi_text::ToWindows1252("Poste \u20ac \u0152 \u0161 \u2013 \u00fc"));
        card.SetCaption2(ansi_text::ToWindows1252("555 \u2013 0103 S\u00fcd"));
        card.SetField1Text(ansi_text::ToWindows1252("Entr\u00e9e principale, deux cam\u00e9ras"));
        card.Layout();
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        auto* caption = card.findChild<QPlainTextEdit*>(UiControlName(CBCWnd::kCaptionId));
        auto* field = card.findChild<QPlainTextEdit*>(UiControlName(CBCWnd::kField1Id));
        ASSERT_NE(caption, nullptr);
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(caption->document()->blockCount(), 2);
        EXPECT_EQ(caption->document()->lastBlock().text(), QString::fromUtf8("555 \u2013 0103 S\u00fcd"));
        EXPECT_EQ(caption->document()->lastBlock().layout()->lineCount(), 1);

        // Each line's rectangle in the card, as the text window lays it out.
        auto lineIn = [&](QPlainTextEdit* edit, const QTextBlock& block) {
            QTextCursor at(block);
            const QRect line = edit->cursorRect(at);
            return QRect(edit->viewport()->mapTo(&card, line.topLeft()), line.size());
        };
        const QRect captionBox(caption->viewport()->mapTo(&card, QPoint(0, 0)), caption->viewport()->size());
        const QRect phone = lineIn(caption, caption->document()->lastBlock());
        const QRect info = lineIn(field, field->document()->firstBlock());
        const QRect fieldBox(field->viewport()->mapTo(&card, QPoint(0, 0)), field->viewport()->size());
        EXPECT_GE(phone.top(), captionBox.top());
        EXPECT_LE(phone.bottom(), captionBox.bottom()) << "the phone line ends at " << phone.bottom()
                                                       << ", the caption box at " << captionBox.bottom();
        EXPECT_LT(captionBox.bottom(), fieldBox.top());
        EXPECT_LT(phone.bottom(), info.top());
        EXPECT_LE(info.bottom(), fieldBox.bottom());
        EXPECT_LE(fieldBox.bottom(), card.rect().bottom());
    }
}

// In the book's own dialog over a real book file: a site whose phone alone
// is edited keeps every other field byte for byte, its information's CR LF
// and its picture's 8-bit name among them (before, "\r\n" became "\n" and the
// byte E9 of "Caf\xE9.bmp" became EF BF BD), and the site's next card, alike
// in every text, asks nothing (before, it asked to update the site).
TEST(AddressBook, AnEditWritesBackOnlyTheFieldsTheUserChanged) {
    uitest::Guard guard(60);
    const std::string path = bookPath("Adressbuch Z\xC3\xBCrich.kiv");
    const std::unique_ptr<AddrBookUi> someoneThere = MakeAddrBookDialogUi([] { return true; });
    const std::unique_ptr<AddrBookUi> nobodyThere = MakeAddrBookDialogUi([] { return false; });
    const std::string name = "Caf\xE9 R\xF6ssli", info = "Line one\r\nLine two", picture = "C:\\Bilder\\Caf\xE9.bmp";
    writeBytes(path, "KEAB1000" + groupRecord("Gare \x84Nord\x93") + entryRecord('1', name, "555-0101", info, picture));
    CAddrBookFile book;
    book.SetFileName(path, 0);
    book.SetUi(someoneThere.get());
    booktest::ToldMessages messages;
    bool edited = false;
    booktest::commandInTheBook("Café Rössli", CAddressBook::kCmdEditSite, [&](QWidget* editor) {
        UiControl<QLineEdit>(editor, CEditAddrBook::kPhoneId)->setText("555-0199");
        UiControl<QPushButton>(editor, IDOK)->click();
        edited = !editor->isVisible();
    });
    EXPECT_EQ(book.ShowDialog(nullptr, nullptr, nullptr), IDOK);
    EXPECT_TRUE(edited) << "the editor did not take the edit";
    const std::string kept = readBytes(path);
    EXPECT_NE(kept.find(':' + name + '\x01' + "555-0199" + '\x01' + info + '\x01' + picture + '\x01'), std::string::npos)
        << kept;
    EXPECT_EQ(messages.told, std::vector<std::string>{});

    CAddrBookFile later;
    later.SetFileName(path, 0);
    later.SetUi(nobodyThere.get());
    later.AddReceivedCard(nullptr, card(name.c_str(), "555-0199", info.c_str()));
    EXPECT_EQ(messages.told, std::vector<std::string>{}) << "a card alike in every text asks nothing";
    EXPECT_EQ(readBytes(path), kept);
}

// The entry's picture shows whole in the editor's preview, whatever form of
// bitmap header its file has: the classic info header (Qt), the same with
// 5-6-5 colour masks after it (ffmpeg), and the version 4 and 5 headers that
// ImageMagick writes, in 24 bits, in 32 bits with masks and with a colour
// table. Before, the version 4 and 5 pictures left the preview empty, the
// 5-6-5 one showed skewed colours, and every picture larger than the preview
// (a captured snapshot) showed only its top-left corner.
TEST(EditAddrBook, ThePreviewShowsTheWholePictureWhateverItsBitmapHeader) {
    const std::filesystem::path folder = platform::homeFolder() / "Bilder Z\xC3\xBCrich";
    std::filesystem::create_directories(folder);
    // A snapshot's size, a colour in each quarter.
    QImage quarters(352, 288, QImage::Format_RGB32);
    const QRgb colours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
    for (int y = 0; y < quarters.height(); ++y) {
        for (int x = 0; x < quarters.width(); ++x) {
            quarters.setPixel(x, y, colours[(y < 144 ? 0 : 2) + (x < 176 ? 0 : 1)]);
        }
    }
    const QString source = QString::fromStdString((folder / "Vorlage S\xC3\xBC" "d.png").string());
    ASSERT_TRUE(quarters.save(source, "PNG"));
    const struct {
        const char* what;
        const char* tool;  // empty: Qt saves it
        QStringList arguments;  // between the source and the bitmap
        DWORD headerBytes;
    } cases[] = {
        {"Qt, info header", "", {}, 40},
        {"ffmpeg, 5-6-5 masks after the info header", "ffmpeg", {"-pix_fmt", "rgb565le"}, 40},
        {"ImageMagick, version 4 header", "convert", {"-intent", "Undefined"}, 108},
        {"ImageMagick, version 5 header", "convert", {}, 124},
        {"ImageMagick, version 5 header, 32 bits with masks", "convert", {"-alpha", "on"}, 124},
        {"ImageMagick, version 5 header, colour table", "convert", {"-type", "palette"}, 124},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bitmap = (folder / ("Einfahrt \xE2\x80\x93 Tor " + std::to_string(++n) + ".bmp")).string();
        const QString target = QString::fromStdString(bitmap);
        if (std::string(c.tool).empty()) {
            ASSERT_TRUE(quarters.save(target, "BMP"));
        } else {
            const QStringList arguments = std::string(c.tool) == "ffmpeg"
                                              ? QStringList{"-v", "error", "-y", "-i", source} + c.arguments + QStringList{target}
                                              : QStringList{source} + c.arguments + QStringList{target};
            ASSERT_EQ(QProcess::execute(c.tool, arguments), 0) << c.tool << " did not write the bitmap";
        }
        const std::string bytes = readBytes(bitmap);
        ASSERT_GT(bytes.size(), 18u);
        DWORD headerBytes = 0;
        std::memcpy(&headerBytes, bytes.data() + 14, sizeof headerBytes);
        ASSERT_EQ(headerBytes, c.headerBytes) << "the tool wrote another header than the case is about";

        AddrBookEntry entry;
        entry.SetTexts("Tor S\xFC" "d", "", "", bitmap);
        CEditAddrBook dialog("Edit", entry, nullptr, nullptr);
        auto* preview = dialog.findChild<CMyImageCtrl*>(UiControlName(CEditAddrBook::kPictureId));
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(preview->HasPicture());
        if (!preview->HasPicture()) continue;
        EXPECT_EQ(preview->size(), QSize(96, 72)) << "the picture's size cut to the preview's frame";
        const QImage shown = preview->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), QSize(96, 72));
        for (int q = 0; q < 4; ++q) {
            const QRgb seen = shown.pixel(q % 2 == 0 ? 24 : 72, q < 2 ? 18 : 54);
            EXPECT_LE(std::abs(qRed(seen) - qRed(colours[q])) + std::abs(qGreen(seen) - qGreen(colours[q])) +
                          std::abs(qBlue(seen) - qBlue(colours[q])),
                      24)
                << "quarter " << q << " shows " << std::hex << seen;
        }
        if (n == 4) uitest::saveScreenshot(&dialog, "edit_entry_preview_v5");
    }
}

TEST(EditAddrBook, ShowsTheEntrysPictureSizedToItsFrame) {
    QImage bitmap(40, 20, QImage::Format_RGB888);
    bitmap.fill(Qt::darkGreen);
    const std::string path = bookPath("gate.bmp");
    ASSERT_TRUE(bitmap.save(QString::fromStdString(path), "BMP"));
    AddrBookEntry entry;
    entry.SetTexts("Gate", "", "", path);
    CEditAddrBook dialog("Edit", entry, nullptr, nullptr);
    auto* picture = dialog.findChild<CMyImageCtrl*>(UiControlName(CEditAddrBook::kPictureId));
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->HasPicture());
    EXPECT_EQ(picture->size(), QSize(40, 20));
}

// The picture's browse dialog starts at the entry's picture, and in the
// program folder, the working folder of the programs, when the entry has none
// (before, in whatever folder the program was started in): a bare name chosen
// there is the picture of that name in the folder the dialog showed.
TEST(EditAddrBook, ThePicturesDialogStartsAtThePictureOrInTheProgramFolder) {
    const std::filesystem::path elsewhere = platform::homeFolder() / "Bilder für Tore";
    std::filesystem::create_directories(elsewhere);
    const struct {
        const char* what;
        std::filesystem::path picture;
        std::filesystem::path folder;
    } cases[] = {
        {"no picture", {}, platform::programFolder()},
        {"a picture elsewhere", elsewhere / "Tor Nord.bmp", elsewhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uitest::Guard guard;
        QImage bitmap(40, 20, QImage::Format_RGB888);
        bitmap.fill(Qt::darkGreen);
        const std::filesystem::path chosen = c.folder / "Einfahrt – Süd.bmp";
        ASSERT_TRUE(bitmap.save(QString::fromStdString(chosen.string()), "BMP"));
        if (!c.picture.empty()) {
            ASSERT_TRUE(bitmap.save(QString::fromStdString(c.picture.string()), "BMP"));
        }
        AddrBookEntry entry;
        entry.SetTexts("Gate", "", "", c.picture.string());
        CEditAddrBook dialog("Edit", entry, nullptr, nullptr);
        std::vector<uitest::FileDialogSeen> seen;
        uitest::chooseInNextFileDialog(seen, QString::fromUtf8("Einfahrt – Süd.bmp"), &dialog);
        dialog.findChild<QPushButton*>(UiControlName(CEditAddrBook::kBrowseId))->click();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].folder, c.folder.string());
        EXPECT_TRUE(dialog.findChild<CMyImageCtrl*>(UiControlName(CEditAddrBook::kPictureId))->HasPicture());
        dialog.findChild<QPushButton*>(UiControlName(IDOK))->click();
        EXPECT_EQ(dialog.result(), IDOK);
        EXPECT_EQ(entry.Picture(), chosen.string());
    }
}

// A card's texts are the program's 8-bit texts: the card window shows their
// letters, as the book's tree does, not replacement marks.
TEST(BCWnd, ShowsTheLettersOfACardsEightBitTexts) {
    QWidget parent;
    auto& card = *new CBCWnd(0xC0C0C0, 10, 5);
    card.Create(0, 0, 300, 200, &parent, false);
    card.SetCaption("Caf\xE9 R\xF6ssli");
    card.SetCaption2("555-0101");
    card.SetField1Text("\x93O'Brien\x94 50% off_store, Stra\xDF" "e 5");
    auto* caption = card.findChild<QPlainTextEdit*>(UiControlName(65244));
    auto* field = card.findChild<QPlainTextEdit*>(UiControlName(65247));
    ASSERT_NE(caption, nullptr);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(caption->toPlainText(), QString::fromUtf8("Café Rössli\n555-0101"));
    EXPECT_EQ(field->toPlainText(), QString::fromUtf8("“O'Brien” 50% off_store, Straße 5"));
    // What the window keeps is the card's own text.
    EXPECT_EQ(card.CaptionText(), "Caf\xE9 R\xF6ssli\r\n555-0101");
}

// A character the 8-bit book has not is refused with a word to the user, in
// any field: the dialog stays open and nothing is stored, where before the
// entry was stored with '?' in its place ("?\xF3d? Zentrale"). Written without
// it, the text goes into the book and comes back from the file whole.
TEST(EditAddrBook, ACharacterTheBookCannotKeepIsRefusedNotStoredAsAQuestionMark) {
    const struct {
        const char* what;
        int field;
        const char* typed;
        const char* named;
    } cases[] = {
        {"name", CEditAddrBook::kNameId, "Łódź Zentrale", "Ł ź"},
        {"phone", CEditAddrBook::kPhoneId, "555 ☎ 0101", "☎"},
        {"information", CEditAddrBook::kInfoId, "Café Rössli ✓ 漢", "✓ 漢"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uitest::Guard guard;
        CAddrBookFile book;
        book.SetFileName(bookPath("Zürich Bücher.kiv"), 0);
        book.Load();
        AddrBookEntry entry = EntryFromCard(card("O'Brien \"Depot\"", "555-0101", "50% off_store"));
        CEditAddrBook dialog("Edit Address Book", entry, nullptr, nullptr);
        auto* name = dialog.findChild<QLineEdit*>(UiControlName(CEditAddrBook::kNameId));
        auto* phone = dialog.findChild<QLineEdit*>(UiControlName(CEditAddrBook::kPhoneId));
        auto* info = dialog.findChild<QPlainTextEdit*>(UiControlName(CEditAddrBook::kInfoId));
        const QString typed = QString::fromUtf8(c.typed);
        if (c.field == CEditAddrBook::kNameId) name->setText(typed);
        if (c.field == CEditAddrBook::kPhoneId) phone->setText(typed);
        if (c.field == CEditAddrBook::kInfoId) info->setPlainText(typed);

        QString told;
        uitest::answerMessageBox(told);
        dialog.findChild<QPushButton*>(UiControlName(IDOK))->click();
        EXPECT_TRUE(told.contains(QString::fromUtf8(c.named))) << told.toStdString();
        EXPECT_NE(dialog.result(), IDOK);
        EXPECT_EQ(entry.Name(), "O'Brien \"Depot\"");
        EXPECT_EQ(entry.Phone(), "555-0101");
        EXPECT_EQ(entry.Info(), "50% off_store");

        // Written with letters the book has, it is stored and kept on disk.
        name->setText(QString::fromUtf8("Café Rössli – Lask"));
        phone->setText("555-0199");
        info->setPlainText(QString::fromUtf8("Straße 5 € “Yard”"));
        dialog.findChild<QPushButton*>(UiControlName(IDOK))->click();
        EXPECT_EQ(dialog.result(), IDOK);
        book.Groups()[0].entries.push_back(std::make_unique<AddrBookEntry>(entry));
        ASSERT_TRUE(book.Save());
        CAddrBookFile again;
        again.SetFileName(bookPath("Zürich Bücher.kiv"), 0);
        ASSERT_EQ(again.Load(), AddrBookLoad::Loaded);
        const AddrBookEntry& kept = *again.Groups()[0].entries.back();
        EXPECT_EQ(UiFromAnsi(kept.Name()), QString::fromUtf8("Café Rössli – Lask"));
        EXPECT_EQ(UiFromAnsi(kept.Info()), QString::fromUtf8("Straße 5 € “Yard”"));
        std::filesystem::remove(bookPath("Zürich Bücher.kiv"));
    }
}

// A group's name is refused the same way, in the group dialog and when a
// received card is filed under a group typed by the user.
TEST(EditName, AGroupNameTheBookCannotKeepIsRefused) {
    uitest::Guard guard;
    std::string group = "Zürich";
    CEditName dialog(group, nullptr);
    dialog.findChild<QLineEdit*>(UiControlName(CEditName::kNameId))->setText(QString::fromUtf8("Łódź"));
    QString told;
    uitest::answerMessageBox(told);
    dialog.findChild<QPushButton*>(UiControlName(IDOK))->click();
    EXPECT_TRUE(told.contains(QString::fromUtf8("Ł ź"))) << told.toStdString();
    EXPECT_NE(dialog.result(), IDOK);
    EXPECT_EQ(group, "Zürich");

    CAddrBookFile book;
    book.SetFileName(bookPath("Łódź Bücher.kiv"), 0);
    book.Load();
    CAddBCDlg filing(book, EntryFromCard(card("Yard", "555-0123")), "Sites", nullptr);
    filing.findChild<QComboBox*>(UiControlName(CAddBCDlg::kGroupId))->setEditText(QString::fromUtf8("Łask"));
    told.clear();
    uitest::answerMessageBox(told);
    filing.findChild<QPushButton*>(UiControlName(IDOK))->click();
    EXPECT_TRUE(told.contains(QString::fromUtf8("Ł"))) << told.toStdString();
    EXPECT_NE(filing.result(), IDOK);
    EXPECT_EQ(groupNames(book), (std::vector<std::string>{"Sites"}));
}

// The book's 8-bit texts are Windows-1252: the tree and the entry editor
// show the code page's quotes, and OK keeps every byte of what the user did
// not change.
TEST(AddressBook, TheBooksEightBitTextsShowTheirLettersAndKeepTheirBytes) {
    CAddrBookFile book;
    book.SetFileName(bookPath("Quotes.kiv"), 0);
    book.Load();
    book.Groups()[0].name = "Z\xFCrich";
    AddrBookEntry yard = EntryFromCard(card("O'Brien \x93" "Depot\x94", "555-0101", "50% \x80 off_store"));
    book.Groups()[0].entries.push_back(std::make_unique<AddrBookEntry>(yard));
    {
        CAddressBook dialog(book, nullptr, nullptr, nullptr);
        ASSERT_EQ(dialog.Tree()->topLevelItemCount(), 1);
        EXPECT_EQ(dialog.Tree()->topLevelItem(0)->text(0), QString::fromUtf8("Zürich"));
        EXPECT_EQ(dialog.Tree()->topLevelItem(0)->child(0)->text(0), QString::fromUtf8("O'Brien “Depot”"));
    }
    AddrBookEntry& entry = *book.Groups()[0].entries[0];
    CEditAddrBook editor("Edit Address Book", entry, nullptr, nullptr);
    auto* name = editor.findChild<QLineEdit*>(UiControlName(CEditAddrBook::kNameId));
    auto* info = editor.findChild<QPlainTextEdit*>(UiControlName(CEditAddrBook::kInfoId));
    EXPECT_EQ(name->text(), QString::fromUtf8("O'Brien “Depot”"));
    EXPECT_EQ(info->toPlainText(), QString::fromUtf8("50% € off_store"));
    editor.findChild<QPushButton*>(UiControlName(IDOK))->click();
    EXPECT_EQ(entry.Name(), "O'Brien \x93" "Depot\x94");
    EXPECT_EQ(entry.Info(), "50% \x80 off_store");
}

// The book's card shows the whole of a site's information in its first field,
// as the window lays it out: two lines, a line too long for the card that
// wraps, and the longest information the book keeps, whose end the card
// scrolls to. Every line lies inside the field, and the field inside what
// the card shows or scrolls to.
TEST(AddressBook, TheCardShowsEveryLineOfTheSitesInformation) {
    constexpr std::size_t kLongestInfo = 511;  // what the entry's editor takes
    std::string longest;
    while (longest.size() < kLongestInfo) longest += "Kamera \xFC" "ber T\xFCr " + std::to_string(longest.size()) + "\r\n";
    longest.resize(kLongestInfo);
    const std::string infos[] = {
        "Zeile eins \x96 T\xFCr\r\nZeile zwei \x80",
        "Haupteingang mit zwei Kameras, eine \xFC" "ber dem Tor und eine im Hof hinter der Stra\xDF" "e",
        longest,
    };
    for (const std::string& info : infos) {
        SCOPED_TRACE(info.substr(0, 40));
        CAddrBookFile book;
        book.SetFileName(bookPath("Lines.kiv"), 0);
        book.Load();
        book.Groups()[0].entries.push_back(
            std::make_unique<AddrBookEntry>(EntryFromCard(card("Wache S\xFC" "d", "555\x96" "0107", ""))));
        AddrBookEntry& site = *book.Groups()[0].entries[0];
        site.SetTexts(site.Name(), site.Phone(), info, std::string());
        CAddressBook dialog(book, &site, nullptr, nullptr);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        CBCWnd& cardWnd = *dialog.Card();
        auto* field = cardWnd.findChild<QPlainTextEdit*>(UiControlName(CBCWnd::kField1Id));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->toPlainText(), UiFromAnsi(info).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        const QRect fieldBox(field->viewport()->mapTo(&cardWnd, QPoint(0, 0)), field->viewport()->size());
        int lines = 0;
        for (QTextBlock block = field->document()->firstBlock(); block.isValid(); block = block.next()) {
            for (int i = 0; i < block.layout()->lineCount(); ++i, ++lines) {
                QTextCursor at(block);
                at.setPosition(block.position() + block.layout()->lineAt(i).textStart());
                const QRect line = field->cursorRect(at);
                const QRect inCard(field->viewport()->mapTo(&cardWnd, line.topLeft()), line.size());
                EXPECT_GE(inCard.top(), fieldBox.top()) << "line " << lines;
                EXPECT_LE(inCard.bottom(), fieldBox.bottom()) << "line " << lines << " is cut off";
            }
        }
        EXPECT_GE(lines, 2);
        EXPECT_LE(fieldBox.bottom(), cardWnd.height() + cardWnd.Range()) << "the card never scrolls to the end";
    }
}

// Books as the program writes them are never taken for damaged ones, however
// full their fields: each loads without a word and its next save keeps
// nothing aside.
TEST(AddrBookFile, ABookAsTheProgramWritesItIsNeverTakenForDamage) {
    const std::string path = bookPath("Vollständig.kiv");
    const std::string longest1252 = std::string(200, '\xE9');                // é in Windows-1252, past every field
    std::string longestUtf8;
    for (int i = 0; i < 300; ++i) longestUtf8 += "\xC3\xBC";                 // ü in UTF-8, cut inside a letter
    const std::string picture = platform::homeFolder().string() + "/Business Cards/" + std::string(300, 'p') + ".bmp";
    struct Site {
        const char* group;
        std::string name, phone, info, picture;
        BYTE viewState;
    };
    const struct {
        const char* what;
        std::vector<const char*> emptyGroups;  // groups made before the sites, left without one
        std::vector<Site> sites;
    } cases[] = {
        {"every field at its longest, 8-bit",
         {},
         {{"Filialen", longest1252, longest1252, longest1252 + longest1252 + longest1252, longest1252, 0}}},
        {"every field at its longest, UTF-8 cut inside a letter",
         {},
         {{"Z\xC3\xBCrich \xE2\x80\x93 Depots und Lager", longestUtf8, longestUtf8, longestUtf8, longestUtf8, 2}}},
        {"empty groups around the sites, every view state",
         {"Leer \xE2\x80\x9E" "eins\xE2\x80\x9C", "\xC3\x86r\xC3\xB8 Nord \xE2\x80\x93 tomme gruppe 123456"},
         {{"B\xE4" "ckerei", "B\xE4" "ckerei S\xFC" "d", "555-0101", "Hauptstra\xDF" "e 5", picture, 0},
          {"B\xE4" "ckerei", "Gare \x84Nord\x93", "", "", "", 1},
          {"B\xE4" "ckerei", "D\xE9p\xF4t Est", "555-0103", "Hangar \x96 3\r\nTor 2", picture, 2}}},
        {"only empty groups", {"Sites", "Z\xFCrich", "Gruppe mit einem Namen von mehr als einunddrei\xDFig Zeichen"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        for (const auto& item : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
            if (item.path().filename().string().rfind("Vollst\xC3\xA4ndig.kiv.unread-", 0) == 0) {
                std::filesystem::remove(item.path());
            }
        }
        CAddrBookFile writer;
        writer.SetFileName(path, 0);
        writer.Load();
        writer.Groups().clear();
        for (const char* group : c.emptyGroups) writer.AddGroup(group);
        for (const Site& site : c.sites) {
            AddrBookEntry entry;
            entry.SetTexts(site.name, site.phone, site.info, site.picture);
            entry.viewState = site.viewState;
            writer.FileCard(entry, site.group);
        }
        ASSERT_TRUE(writer.Save());
        const std::string written = readBytes(path);

        Presenter presenter(0);
        CAddrBookFile book;
        book.SetFileName(path, 0);
        book.SetUi(&AddrBookDialogUi());
        ASSERT_EQ(book.Load(), AddrBookLoad::Loaded);
        EXPECT_TRUE(presenter.asked.empty()) << "told " << presenter.asked.front();
        EXPECT_EQ(groupNames(book), groupNames(writer));
        for (const Site& site : c.sites) {
            AddrBookEntry expected;
            expected.SetTexts(site.name, site.phone, site.info, site.picture);
            const AddrBookEntry* read = book.FindEntry(expected.Name());
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->Phone(), expected.Phone());
            EXPECT_EQ(read->Info(), expected.Info());
            EXPECT_EQ(read->Picture(), expected.Picture());
            EXPECT_EQ(read->viewState, site.viewState);
        }
        ASSERT_TRUE(book.Save());
        EXPECT_EQ(readBytes(path), written);
        for (const auto& item : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
            EXPECT_NE(item.path().filename().string().rfind("Vollst\xC3\xA4ndig.kiv.unread-", 0), 0u) << item.path();
        }
    }
}

// A site's card fills its name and phone further than the entry editor types
// (64 and 32 bytes, against 60 and 28 letters). Opening such a site in the
// editor and changing only its information keeps the name and the phone
// whole: the site's card, arriving again, finds its entry unchanged, with no
// question and no second entry.
TEST(EditAddrBook, ASitesNameAndPhoneLongerThanTheEditorTypesAreKeptWhole) {
    uitest::Guard guard;
    const std::string path = bookPath("\xC3\x84mter \xE2\x80\x9ENord\xE2\x80\x9C.kiv");
    std::filesystem::remove(path);
    std::string name = ansi_text::ToWindows1252("B\xC3\xA4" "ckerei S\xC3\xBC" "d \xE2\x80\x93 Gare \xE2\x80\x9ENord\xE2\x80\x9C, "
                                                "Eingang am Hauptbahnhof, Gleise 12 bis 14");
    std::string phone = "+49 621 555 0101 Durchwahl 2345";
    name.resize(63, '.');
    ASSERT_EQ(phone.size(), 31u);
    const tagBusinessCard siteCard = card(name.c_str(), phone.c_str(), "Backstube");

    CAddrBookFile book;
    book.SetFileName(path, 0);
    book.SetUi(&AddrBookDialogUi());
    ASSERT_EQ(book.AddReceivedCard(nullptr, siteCard), IDOK);  // filed unattended
    book.Load();
    AddrBookEntry* entry = book.FindEntry(siteCard);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->Name(), name);

    CEditAddrBook dialog("Edit Address Book", *entry, nullptr, nullptr);
    EXPECT_EQ(UiControl<QLineEdit>(&dialog, CEditAddrBook::kNameId)->text().toStdString(), ansi_text::ToUtf8(name));
    EXPECT_EQ(UiControl<QLineEdit>(&dialog, CEditAddrBook::kPhoneId)->text().toStdString(), phone);
    UiControl<QPlainTextEdit>(&dialog, CEditAddrBook::kInfoId)->setPlainText(QString::fromUtf8("Backstube \xE2\x80\x93 Hof"));
    UiControl<QPushButton>(&dialog, IDOK)->click();
    ASSERT_EQ(dialog.result(), IDOK);
    ASSERT_TRUE(book.Save());

    CAddrBookFile reread;
    reread.SetFileName(path, 0);
    ASSERT_EQ(reread.Load(), AddrBookLoad::Loaded);
    ASSERT_EQ(reread.Groups()[0].entries.size(), 1u);
    EXPECT_EQ(reread.Groups()[0].entries[0]->Name(), name);
    EXPECT_EQ(reread.Groups()[0].entries[0]->Phone(), phone);
    EXPECT_EQ(UiFromAnsi(reread.Groups()[0].entries[0]->Info()), QString::fromUtf8("Backstube \xE2\x80\x93 Hof"));

    // The same site's card again, its information as the user wrote it.
    const tagBusinessCard again = card(name.c_str(), phone.c_str(), ansi_text::ToWindows1252("Backstube \xE2\x80\x93 Hof").c_str());
    Presenter presenter(512);
    book.AddReceivedCard(nullptr, again);
    EXPECT_TRUE(presenter.asked.empty()) << "asked " << presenter.asked.front();
    reread.Load();
    EXPECT_EQ(reread.Groups()[0].entries.size(), 1u);
    std::filesystem::remove(path);
}

// A card is the known site's when its name is the entry's in another letter
// case, letters outside ASCII too (the book's 8-bit texts): the card of the
// same site is not filed a second time, and a changed card is asked about.
TEST(AddrBookFile, ACardNamedInOtherCapitalsOutsideAsciiIsTheKnownSite) {
    const struct {
        const char* known;  // UTF-8, kept in the book as Windows-1252
        const char* card;
    } cases[] = {
        {"B\xC3\xA4" "ckerei S\xC3\xBC" "d", "B\xC3\x84" "CKEREI S\xC3\x9C" "D"},
        {"Gare \xE2\x80\x9ENord\xE2\x80\x9C \xE2\x80\x93 Caf\xC3\xA9", "GARE \xE2\x80\x9ENORD\xE2\x80\x9C \xE2\x80\x93 CAF\xC3\x89"},
        {"\xC3\x86r\xC3\xB8 \xC5\x93uvre \xC5\xA1kola \xC3\xBF", "\xC3\x86R\xC3\x98 \xC5\x92UVRE \xC5\xA0KOLA \xC5\xB8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        const std::string path = bookPath("Z\xC3\xBCrich Karten.kiv");
        const std::string known = ansi_text::ToWindows1252(c.known);
        writeBytes(path, std::string("KEAB1000") + groupRecord("Filialen") + entryRecord('1', known, "555-0101", "Hof", ""));
        const std::string name = ansi_text::ToWindows1252(c.card);
        ASSERT_NE(name, known);
        CAddrBookFile book;
        book.SetFileName(path, 0);
        book.SetUi(&AddrBookDialogUi());
        {
            // The same card: nothing asked, nothing filed.
            Presenter presenter(512);
            book.AddReceivedCard(nullptr, card(name.c_str(), "555-0101", "Hof"));
            EXPECT_TRUE(presenter.asked.empty());
        }
        {
            // A changed card: asked, and the known entry takes it.
            Presenter presenter(512);
            book.AddReceivedCard(nullptr, card(name.c_str(), "555-0199", "Hof"));
            EXPECT_EQ(presenter.asked, std::vector<UINT>{5130});
        }
        CAddrBookFile reread;
        reread.SetFileName(path, 0);
        ASSERT_EQ(reread.Load(), AddrBookLoad::Loaded);
        ASSERT_EQ(reread.Groups().size(), 1u);
        ASSERT_EQ(reread.Groups()[0].entries.size(), 1u);
        EXPECT_EQ(reread.Groups()[0].entries[0]->Name(), known);
        EXPECT_EQ(reread.Groups()[0].entries[0]->Phone(), "555-0199");
        std::filesystem::remove(path);
    }
}

// A group name in other capitals, outside ASCII too, is the group the user
// sees by that name: a received card filed under it, a group added by it and
// a group renamed to it find that group, and no second group of the name is
// made.
TEST(AddrBookFile, AGroupNamedInOtherCapitalsIsThatGroup) {
    const std::string nord = "Gare \x84Nord\x93 \x96 Caf\xE9", zuerich = "Z\xFCrich S\xFC" "d";
    const std::string path = bookPath("Gruppen \xC3\x84rzte.kiv");
    const auto loadBook = [&](CAddrBookFile& book) {
        writeBytes(path, "KEAB1000" + groupRecord(nord) + entryRecord('1', "J\xFCrgen \xD6z", "555-0101", "", "") +
                             groupRecord(zuerich));
        book.SetFileName(path, 0);
        ASSERT_EQ(book.Load(), AddrBookLoad::Loaded);
    };
    const struct {
        const char* typed;  // UTF-8, as the user types it
        const std::string& group;
    } filed[] = {
        {"GARE \xE2\x80\x9ENORD\xE2\x80\x9C \xE2\x80\x93 CAF\xC3\x89", nord},
        {"gare \xE2\x80\x9Enord\xE2\x80\x9C \xE2\x80\x93 caf\xC3\xA9", nord},
        {"Z\xC3\x9CRICH S\xC3\x9C" "D", zuerich},
    };
    for (const auto& c : filed) {
        SCOPED_TRACE(c.typed);
        CAddrBookFile book;
        loadBook(book);
        CAddBCDlg filing(book, EntryFromCard(card("Tor \x84Ost\x93", "555-0102")), "", nullptr);
        filing.findChild<QComboBox*>(UiControlName(CAddBCDlg::kGroupId))->setEditText(QString::fromUtf8(c.typed));
        filing.findChild<QPushButton*>(UiControlName(IDOK))->click();
        ASSERT_EQ(filing.result(), IDOK);
        EXPECT_EQ(filing.ChosenGroup(), c.group);
        EXPECT_EQ(groupNames(book), (std::vector<std::string>{nord, zuerich}));
        ASSERT_NE(book.FindGroup(c.group), nullptr);
        EXPECT_EQ(book.FindGroup(c.group)->entries.back()->Name(), "Tor \x84Ost\x93");

        bool added = true;
        EXPECT_EQ(&book.GroupNamed(ansi_text::ToWindows1252(c.typed), added), book.FindGroup(c.group));
        EXPECT_FALSE(added);
    }
    CAddrBookFile book;
    loadBook(book);
    AddrBookGroup& first = book.Groups()[0];
    AddrBookGroup& second = book.Groups()[1];
    // Renamed to another group's name in other capitals: refused.
    EXPECT_FALSE(book.RenameGroup(second, "GARE \x84NORD\x93 \x96 CAF\xC9"));
    EXPECT_EQ(second.name, zuerich);
    // The group's own name in other capitals: its new spelling.
    EXPECT_TRUE(book.RenameGroup(first, "GARE \x84NORD\x93 \x96 CAF\xC9"));
    EXPECT_EQ(groupNames(book), (std::vector<std::string>{"GARE \x84NORD\x93 \x96 CAF\xC9", zuerich}));
    std::filesystem::remove(path);
}

// Enter in a field of the small dialogs answers OK, as a user types a name
// and presses Enter; the book itself still does not close on Enter.
TEST(AddressBook, EnterInTheFieldsOfItsSmallDialogsAnswersOk) {
    uitest::Guard guard;
    const std::string typed = "Gare \xE2\x80\x9ENord\xE2\x80\x9C \xE2\x80\x93 Caf\xC3\xA9";
    CAddrBookFile book;
    book.SetFileName(bookPath("Eingabe Z\xC3\xBCrich.kiv"), 0);
    book.Load();
    std::string groupName;
    AddrBookEntry entry;
    const AddrBookEntry card = EntryFromCard(::card(ansi_text::ToWindows1252("B\xC3\xA4" "ckerei S\xC3\xBC" "d").c_str(), "555-0101"));
    struct Case {
        const char* what;
        std::function<QDialog*()> make;
        std::function<QWidget*(QDialog*)> field;  // where the user types and presses Enter
        std::function<std::string()> kept;        // what OK kept, as UTF-8
    };
    const Case cases[] = {
        {"the group's name", [&] { return new CEditName(groupName, nullptr); },
         [](QDialog* d) { return UiControl<QLineEdit>(d, CEditName::kNameId); },
         [&] { return ansi_text::ToUtf8(groupName); }},
        {"the site's entry", [&] { return new CEditAddrBook("Add Address Book - Sites", entry, nullptr, nullptr); },
         [](QDialog* d) { return UiControl<QLineEdit>(d, CEditAddrBook::kNameId); },
         [&] { return ansi_text::ToUtf8(entry.Name()); }},
        {"the card's group", [&] { return new CAddBCDlg(book, card, std::string(), nullptr); },
         [](QDialog* d) { return UiControl<QComboBox>(d, CAddBCDlg::kGroupId)->lineEdit(); },
         [&] { return ansi_text::ToUtf8(book.Groups().back().name); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QDialog> dialog(c.make());
        dialog->show();
        QWidget* field = c.field(dialog.get());
        ASSERT_NE(field, nullptr);
        field->setFocus();
        auto* edit = qobject_cast<QLineEdit*>(field);
        edit->setText(QString::fromUtf8(typed));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(dialog->result(), IDOK);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(c.kept(), typed);
    }

    // The book: Enter in its tree leaves it open.
    CAddressBook dialog(book, nullptr, nullptr, nullptr);
    dialog.show();
    dialog.Tree()->setFocus();
    QTest::keyClick(dialog.Tree(), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), IDOK);
}
