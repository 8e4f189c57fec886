// The roads of the program that open the address book and this station's
// card, run through the program's own main frame as a user takes them: the
// Cards button and the File menu's "Address book...", the card's own editor;
// what each shows is looked at in its window and what it keeps is read back
// from the files and the settings.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/asking_program.h"
#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "common/product_registry.h"
#include "platform/folders.h"
#include "platform/testing/child_process.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/app/frame_buttons.h"
#include "trennick/app/frame_menu.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/book/addr_book_dialogs.h"
#include "trennick/book/addr_book_file.h"
#include "trennick/image/bitmap_button.h"
#include "trennick/image/my_controls.h"
#include "trennick/link/cards.h"
#include "trennick/station/station_messages.h"
#include "trennick/video/video_main.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace trennick;
using namespace apptest;
namespace fs = std::filesystem;

namespace {

std::string groupRecord(const std::string& name) {
    std::string record = "0:" + name;
    record.resize(34, '\0');
    return record;
}

std::string entryRecord(char prefix, const std::string& name, const std::string& phone, const std::string& info) {
    return std::string{prefix, ':'} + name + '\x01' + phone + '\x01' + info + '\x01' + '\x01';
}

tagBusinessCard siteCard(const char* name, const char* phone, const char* info) {
    tagBusinessCard c{};
    fixed_text::Write(c.name, name);
    fixed_text::Write(c.text2, phone);
    fixed_text::Write(c.text3, info);
    return c;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The tree as the dialog shows it: each group, then its sites indented.
QStringList treeLines(const QTreeWidget* tree) {
    QStringList lines;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = tree->topLevelItem(g);
        lines << group->text(0);
        for (int e = 0; e < group->childCount(); ++e) lines << "  " + group->child(e)->text(0);
    }
    return lines;
}

// Opens the book by the File menu and answers its dialog with OK; the tree
// the dialog showed (empty when the road opened no book).
QStringList okInTheBookOfTheFileMenu(CMainFrame& frame) {
    QStringList shown;
    bool answered = false;
    uitest::whenModal([&](QWidget* w) {
        if (auto* dialog = dynamic_cast<CAddressBook*>(w)) shown = treeLines(dialog->Tree());
        UiControl<QPushButton>(w, IDOK)->click();
        answered = true;
    });
    frame.Menu()->Action(ID_ADDRESS_BOOK)->trigger();
    EXPECT_TRUE(pumpUntil([&] { return answered; })) << "the road opened no book";
    return shown;
}

// The files kept aside beside the book at `path`, by the save that wrote it.
std::vector<fs::path> keptBeside(const fs::path& path) {
    std::vector<fs::path> kept;
    for (const auto& item : fs::directory_iterator(path.parent_path())) {
        if (item.path().filename().string().rfind(path.filename().string() + ".unread-", 0) == 0) {
            kept.push_back(item.path());
        }
    }
    return kept;
}

// What the user is told once the book's file is kept aside as `kept`.
std::string keptAsText(const fs::path& kept) {
    return "The file the address book could not use is kept as " + kept.string() +
           "; the address book is saved in its place.";
}

}  // namespace

// Another instance of the program on the same home, as it files what a site
// sends when nobody is there to ask: a site's card, or the picture of a card
// it filed ("picture"), into the book at the path given. The texts are given
// as UTF-8. args: path, "card" or "picture", name, phone, information, picture.
VELMOOR_TEST_CHILD(another_instance_files) {
    CAddrBookFile book;
    book.SetFileName(args.at(0), 0);
    tagBusinessCard card{};
    fixed_text::Write(card.name, ansi_text::ToWindows1252(args.at(2)));
    fixed_text::Write(card.text2, ansi_text::ToWindows1252(args.at(3)));
    fixed_text::Write(card.text3, ansi_text::ToWindows1252(args.at(4)));
    fixed_text::Write(card.picture, ansi_text::ToWindows1252(args.at(5)));
    if (args.at(1) == "picture") return book.AddReceivedPicture(card) ? 0 : 1;
    return book.AddReceivedCard(nullptr, card) == IDOK ? 0 : 1;
}

// Each test runs a program of its own instance, with this station's card,
// whose windows can be asked of the user; a guard ends a window that hangs.
class AddressBookRoads : public ::testing::Test {
protected:
    void SetUp() override { uitest::installLanguage(); }
    // Starts the program; null when it did not start.
    AskingProgram* start(const std::string& instance, const std::string& name, const std::string& phone) {
        storeCard(instance, name, phone);
        m_program = std::make_unique<AskingProgram>(std::vector<std::string>{"/NOSPLASH", "/I", "/U" + instance, "/P=*"});
        return m_program->start() ? m_program.get() : nullptr;
    }

private:
    uitest::Guard m_guard{60};
    std::unique_ptr<AskingProgram> m_program;
};

// Both roads to the book (the Cards button and the File menu) show every
// group and entry the file holds, and OK writes the book back as it was:
// nothing of it is lost. The names are the book's 8-bit texts.
TEST_F(AddressBookRoads, TheCardsButtonAndTheMenuShowTheBookAndOkKeepsIt) {
    AskingProgram* program = start("55", "Control Room", "555-0155");
    ASSERT_NE(program, nullptr);
    AskingProgram& p = *program;
    CMainFrame& frame = p.frame();
    // Depots closed; Gates open with its second site selected.
    const std::string book = "KEAB1000" + groupRecord("Depots") +
                             entryRecord('1', "Caf\xE9 R\xF6ssli", "555-0101", "Stra\xDF" "e 5") +
                             entryRecord('1', "O'Brien \"Depot\"", "555-0102", "") + groupRecord("Gates") +
                             entryRecord('2', "North Gate", "", "Main entrance") +
                             entryRecord('3', "50% off_store", "555-0104", "");
    const fs::path path = frame.AddressBookPath();
    writeBytes(path, book);

    const QStringList expected = {"Depots",    QString::fromUtf8("  Café Rössli"), "  O'Brien \"Depot\"",
                                  "Gates",     "  North Gate",                   "  50% off_store"};
    const auto openAndOk = [&](const std::function<void()>& road, const char* what) {
        SCOPED_TRACE(what);
        bool answered = false;
        QStringList shown;
        std::string selected = "none";
        uitest::whenModal([&](QWidget* w) {
            if (auto* dialog = dynamic_cast<CAddressBook*>(w)) {
                shown = treeLines(dialog->Tree());
                if (dialog->ShownEntry() != nullptr) selected = dialog->ShownEntry()->Name();
                uitest::saveScreenshot(dialog, "address_book_opened");
            }
            UiControl<QPushButton>(w, IDOK)->click();
            answered = true;
        });
        road();
        ASSERT_TRUE(pumpUntil([&] { return answered; })) << "the road opened no book";
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(selected, "50% off_store");
        EXPECT_EQ(readAll(path), book);
    };
    CBitmapButton* cards = frame.ButtonRow()->Button(ID_ADDRESS_BOOK);
    ASSERT_NE(cards, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return cards->isEnabled(); }));
    openAndOk([&] { cards->click(); }, "the Cards button");
    openAndOk([&] { frame.Menu()->Action(ID_ADDRESS_BOOK)->trigger(); }, "File, Address book...");
}

// Two instances of the program keep one address book. A card the other
// files while this one's book dialog is open, and a picture it files into a
// site the user left as it was, are kept by the dialog's OK beside the user's
// change (a site deleted), and the user is told which sites were kept.
TEST_F(AddressBookRoads, WhatAnotherInstanceFilesWhileTheBookIsOpenIsKeptByItsOk) {
    AskingProgram* program = start("56", "Leitstelle S\xFC" "d", "555-0156");
    ASSERT_NE(program, nullptr);
    CMainFrame& frame = program->frame();
    const fs::path path = frame.AddressBookPath();
    const std::string roessli = "Caf\xE9 R\xF6ssli", depot = "O'Brien \"Depot\"";
    writeBytes(path, "KEAB1000" + groupRecord("Depots") + entryRecord('1', roessli, "555-0101", "Stra\xDF" "e 5") +
                         entryRecord('1', depot, "555-0102", ""));
    const auto anotherInstanceFiles = [&](std::vector<std::string> what) {
        what.insert(what.begin(), path.string());
        auto other = velmoor::testing::ChildProcess::start("another_instance_files", what);
        EXPECT_EQ(other.wait(std::chrono::seconds(30)), 0) << what.at(2);
    };
    bool answered = false, deleted = false;
    uitest::whenModal([&](QWidget* w) {
        if (auto* dialog = dynamic_cast<CAddressBook*>(w)) {
            // The user deletes a site (the question answered yes).
            QTreeWidgetItem* depots = dialog->Tree()->topLevelItem(0);
            if (depots != nullptr && depots->childCount() == 2) dialog->Tree()->setCurrentItem(depots->child(1));
            deleted = dialog->DeleteSelected();
            // Meanwhile the other instance files a new site's card, and the
            // pictures of the two sites' cards.
            anotherInstanceFiles({"card", "Gare \u201eNord\u201c \u2013 Caf\u00e9", "555-0177", "", ""});
            anotherInstanceFiles({"picture", "Caf\u00e9 R\u00f6ssli", "555-0101", "Stra\u00dfe 5", "R\u00f6ssli.bmp"});
            anotherInstanceFiles({"picture", "O'Brien \"Depot\"", "555-0102", "", "Depot.bmp"});
        }
        UiControl<QPushButton>(w, IDOK)->click();
        answered = true;
    });
    frame.Menu()->Action(ID_ADDRESS_BOOK)->trigger();
    ASSERT_TRUE(pumpUntil([&] { return answered; })) << "the road opened no book";
    EXPECT_TRUE(deleted) << "the user's change was not made in the dialog";
    CAddrBookFile kept;
    kept.SetFileName(path.string(), 0);
    ASSERT_EQ(kept.Load(), AddrBookLoad::Loaded);
    EXPECT_EQ(kept.FindEntry(depot), nullptr) << "the site the user deleted is back";
    const AddrBookEntry* filed = kept.FindEntry("Gare \x84Nord\x93 \x96 Caf\xE9");
    ASSERT_NE(filed, nullptr) << "the card the other instance filed is gone";
    EXPECT_EQ(filed->Phone(), "555-0177");
    ASSERT_NE(kept.FindEntry(roessli), nullptr);
    EXPECT_EQ(kept.FindEntry(roessli)->Picture(), "R\xF6ssli.bmp") << "the picture the other instance filed is gone";
    const std::string toldText =
        "While the address book was open here, another instance of the program filed or changed these sites in it: "
        "Caf\u00e9 R\u00f6ssli, Gare \u201eNord\u201c \u2013 Caf\u00e9. They are kept beside your changes.";
    const auto& told = program->ui.messages;
    EXPECT_EQ(std::count(told.begin(), told.end(), toldText), 1) << "the user was not told once which sites were kept";
}

// A book file that is no book (another program's text of the same name):
// the user is told which file it is, the book opens anew, and OK writes the
// book without losing that file, kept whole beside it.
TEST_F(AddressBookRoads, OkOverAFileThatIsNoBookKeepsThatFileAside) {
    AskingProgram* program = start("56", "Control Room", "555-0156");
    ASSERT_NE(program, nullptr);
    AskingProgram& p = *program;
    CMainFrame& frame = p.frame();
    const fs::path path = frame.AddressBookPath();
    const std::string theirs = "Adressen f\xC3\xBCr Gr\xC3\xBC\xC3\x9F" "e: Caf\xC3\xA9 \xE2\x80\x93 555-0101 \xE2\x82\xAC\n";
    writeBytes(path, theirs);
    const std::size_t before = p.ui.messages.size();
    const QStringList shown = okInTheBookOfTheFileMenu(frame);
    EXPECT_EQ(shown, QStringList{"Sites"});
    ASSERT_EQ(p.ui.messages.size(), before + 2);
    EXPECT_NE(p.ui.messages[before].find(path.string() + " is not an address book"), std::string::npos)
        << p.ui.messages[before];
    const std::vector<fs::path> kept = keptBeside(path);
    ASSERT_EQ(kept.size(), 1u) << "the file that was no book is lost";
    EXPECT_EQ(readAll(kept[0]), theirs);
    EXPECT_EQ(p.ui.messages.back(), keptAsText(kept[0]));
    EXPECT_EQ(readAll(path), "KEAB1000" + groupRecord("Sites"));
}

// A folder in the book file's place (a file that is there but cannot be
// read): the user is told that the book cannot be read, the book opens anew,
// and OK writes the book once the folder is kept aside whole, under the name
// the user is told.
TEST_F(AddressBookRoads, OkOverAFolderInTheBooksPlaceKeepsThatFolderAside) {
    AskingProgram* program = start("58", "Control Room", "555-0158");
    ASSERT_NE(program, nullptr);
    AskingProgram& p = *program;
    const fs::path path = p.frame().AddressBookPath();
    const std::string sites = "B\xC3\xA4" "ckerei S\xC3\xBC" "d 555-0101, Gare \xE2\x80\x9ENord\xE2\x80\x9C 555-0102\n";
    writeBytes(path / "Filialen Z\xC3\xBCrich.txt", sites);
    const std::size_t before = p.ui.messages.size();
    const QStringList shown = okInTheBookOfTheFileMenu(p.frame());
    EXPECT_EQ(shown, QStringList{"Sites"});
    ASSERT_EQ(p.ui.messages.size(), before + 2);
    EXPECT_EQ(p.ui.messages[before], "The address book " + path.string() +
                                         " cannot be read. The address book starts anew; the file is kept beside it "
                                         "when the book is saved.");
    const std::vector<fs::path> kept = keptBeside(path);
    ASSERT_EQ(kept.size(), 1u) << "the folder was not kept aside";
    EXPECT_EQ(readAll(kept[0] / "Filialen Z\xC3\xBCrich.txt"), sites);
    EXPECT_EQ(p.ui.messages.back(), keptAsText(kept[0]));
    EXPECT_EQ(readAll(path), "KEAB1000" + groupRecord("Sites"));
}

// A book cut short inside its last site (a crash or a full disk while it was
// written): the user is told once which book is damaged, the book shows the
// sites read before the break, and OK writes them without losing the file,
// kept whole beside the book.
TEST_F(AddressBookRoads, OkOverABookThatBreaksOffKeepsThatBookAside) {
    AskingProgram* program = start("57", "Control Room", "555-0157");
    ASSERT_NE(program, nullptr);
    const fs::path path = program->frame().AddressBookPath();
    fs::create_directories(path.parent_path());
    {
        // The book as the program writes it (its 8-bit texts, Windows-1252).
        CAddrBookFile writer;
        writer.SetFileName(path.string(), 0);
        writer.Load();
        writer.Groups().clear();
        writer.FileCard(EntryFromCard(siteCard("B\xE4" "ckerei S\xFC" "d", "555-0101", "Hauptstra\xDF" "e 5")), "Filialen");
        writer.FileCard(EntryFromCard(siteCard("Gare \x84Nord\x93", "555-0102", "Quai 5")), "Filialen");
        writer.FileCard(EntryFromCard(siteCard("D\xE9p\xF4t Est", "555-0103", "Hangar \x96 3")), "Z\xFC" "rich");
        ASSERT_TRUE(writer.Save());
    }
    const std::string whole = readAll(path);
    const std::size_t lastSite = whole.find("1:D\xE9p\xF4t");
    ASSERT_NE(lastSite, std::string::npos);
    const std::string cut = whole.substr(0, whole.size() - 4);  // inside the last site's record
    writeBytes(path, cut);
    const std::size_t before = program->ui.messages.size();
    const QStringList shown = okInTheBookOfTheFileMenu(program->frame());
    EXPECT_EQ(shown, (QStringList{"Filialen", QString::fromUtf8("  Bäckerei Süd"), QString::fromUtf8("  Gare „Nord“"),
                                  QString::fromUtf8("Zürich")}));
    ASSERT_EQ(program->ui.messages.size(), before + 2);
    EXPECT_NE(program->ui.messages[before].find("The address book " + path.string() + " is damaged"), std::string::npos)
        << program->ui.messages[before];
    const std::vector<fs::path> kept = keptBeside(path);
    ASSERT_EQ(kept.size(), 1u) << "the damaged book was written over";
    EXPECT_EQ(readAll(kept[0]), cut);
    EXPECT_EQ(program->ui.messages.back(), keptAsText(kept[0]));
    EXPECT_EQ(readAll(path), whole.substr(0, lastSite));  // the sites before the break, as they were written
}

namespace {

// This station's card as the settings keep it, with the flag behind it.
tagBusinessCard storedCard(const std::string& instance, BYTE& flag) {
    std::array<BYTE, 877> block{};
    DWORD size = block.size();
    EXPECT_TRUE(InstanceKey("\\Velmoor" + instance, "General").GetBinary(nullptr, "Business Card", block.data(), &size));
    tagBusinessCard card{};
    std::memcpy(&card, block.data(), sizeof card);
    flag = block[876];
    return card;
}

}  // namespace

// File → "Your site information..." edits this station's card: its texts,
// the flag behind it and its picture, chosen with Browse from a folder of a
// non-ASCII name. Apply comes once the flag changed and stores the card as
// OK does; Cancel stores nothing.
TEST_F(AddressBookRoads, TheOwnCardsEditorGivesTheCardItsPicture) {
    AskingProgram* program = start("65", "Caf\xE9 R\xF6ssli", "555-0165");
    ASSERT_NE(program, nullptr);
    AskingProgram& p = *program;
    CMainFrame& frame = p.frame();
    const fs::path picture = platform::homeFolder() / "Zürich Tor" / "Tor 50% off_1.bmp";
    fs::create_directories(picture.parent_path());
    QImage bitmap(48, 32, QImage::Format_RGB888);
    bitmap.fill(Qt::darkCyan);
    ASSERT_TRUE(bitmap.save(QString::fromStdString(picture.string()), "BMP"));

    // Cancel keeps the card as it was.
    bool answered = false;
    uitest::whenModal([&](QWidget* w) {
        auto* editor = dynamic_cast<CEditAddrBook*>(w);
        ASSERT_NE(editor, nullptr);
        UiControl<QLineEdit>(editor, CEditAddrBook::kPhoneId)->setText("999");
        UiControl<QPushButton>(editor, IDCANCEL)->click();
        answered = true;
    });
    frame.Menu()->Action(ID_MY_CARD)->trigger();
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    BYTE flag = 0xFF;
    EXPECT_STREQ(storedCard("65", flag).text2, "555-0165");

    answered = false;
    std::string title, name;
    bool applyShown = false, applyAtFirst = true, pictureShown = false;
    uitest::whenModal([&](QWidget* w) {
        auto* editor = dynamic_cast<CEditAddrBook*>(w);
        ASSERT_NE(editor, nullptr);
        title = editor->windowTitle().toStdString();
        name = UiControl<QLineEdit>(editor, CEditAddrBook::kNameId)->text().toStdString();
        auto* apply = UiControl<QPushButton>(editor, CEditAddrBook::kApplyId);
        applyShown = apply->isVisible();
        applyAtFirst = apply->isEnabled();
        uitest::whenModal(
            [&](QWidget* chooser) {
                auto* files = qobject_cast<QFileDialog*>(chooser);
                ASSERT_NE(files, nullptr);
                files->selectFile(QString::fromStdString(picture.string()));
                QMetaObject::invokeMethod(files, "accept");
            },
            editor);
        UiControl<QPushButton>(editor, CEditAddrBook::kBrowseId)->click();
        pictureShown = UiControl<CMyImageCtrl>(editor, CEditAddrBook::kPictureId)->HasPicture();
        UiControl<QCheckBox>(editor, CEditAddrBook::kFlagId)->setChecked(true);
        uitest::saveScreenshot(editor, "own_card_editor");
        apply->click();
        answered = true;
    });
    frame.Menu()->Action(ID_MY_CARD)->trigger();
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    EXPECT_EQ(title, kOwnCardTitle);
    EXPECT_EQ(name, "Café Rössli");
    EXPECT_TRUE(applyShown);
    EXPECT_FALSE(applyAtFirst) << "Apply before anything changed";
    EXPECT_TRUE(pictureShown);

    const tagBusinessCard card = storedCard("65", flag);
    EXPECT_EQ(fixed_text::Read(card.name), "Caf\xE9 R\xF6ssli");
    EXPECT_EQ(fixed_text::Read(card.text2), "555-0165");
    EXPECT_EQ(fixed_text::Read(card.picture), picture.string());
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(fixed_text::Read(reinterpret_cast<const char*>(frame.Settings().general.BusinessCard + 616), 260),
              picture.string());
}

// Capture asks the video display for the snapshot of the editor's kind:
// while the video window is not open, this station's card (kind 1) quietly
// gets no picture, a site's entry (kind 3) is told so.
TEST_F(AddressBookRoads, CaptureAsksForTheSnapshotOfTheEditorsKind) {
    AskingProgram* program = start("66", "Control Room", "555-0166");
    ASSERT_NE(program, nullptr);
    AskingProgram& p = *program;
    // A window that hosted the video went, and the video window with it.
    CVideoMain* video = p.frame().VideoMain();
    ASSERT_NE(video, nullptr);
    {
        QWidget doomed;
        doomed.resize(200, 150);
        doomed.show();
        video->SetVideoWindowRecord(LONG(doomed.winId()), RECT{0, 0, 200, 150});
    }
    ASSERT_EQ(video->VideoMgr().VideoWindow(), nullptr);
    const std::string notOpen = UiString(4230, "The video window is not open.");
    struct Case {
        const char* title;
        bool told;
    };
    const Case cases[] = {{kOwnCardTitle, false}, {"Edit Address Book", true}, {"Add Address Book - Sites", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        AddrBookEntry entry;
        bool flag = false;
        CEditAddrBook editor(QString::fromLatin1(c.title), entry, &flag, &p.frame());
        const std::size_t before = p.ui.messages.size();
        auto* capture = UiControl<QPushButton>(&editor, CEditAddrBook::kCaptureId);
        ASSERT_TRUE(capture->isEnabled());
        capture->click();
        EXPECT_EQ(p.ui.messages.size(), before + (c.told ? 1 : 0));
        if (c.told && p.ui.messages.size() > before) {
            EXPECT_EQ(p.ui.messages.back(), notOpen);
        }
        EXPECT_FALSE(UiControl<CMyImageCtrl>(&editor, CEditAddrBook::kPictureId)->HasPicture());
    }
}
