// What the address book's editors refuse, with a word to the user: a name
// another site or group has, in any capitals (a site's name is the book's
// key, a group's name how the user tells groups apart), and a picture whose
// path an entry cannot keep.

#include "common/ansi_text.h"
#include "platform/folders.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/book/addr_book_dialogs.h"
#include "trennick/book/addr_book_file.h"
#include "trennick/book/tests/book_test_support.h"
#include "trennick/link/common_base.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace trennick;

using booktest::bookLines;
using booktest::groupOf;
using booktest::siteOf;

// In the book's own dialog, over a real book file: a site added or renamed
// to the name of another site in other capitals is refused with a word that
// names that site and its group, and its editor stays open; a site renamed
// to its own name in other capitals, and a site of a name a file already
// holds twice, edited, are kept (the file loads and saves as it was). A group
// renamed to another group's name is refused with that group's name as the
// book has it, not as typed.
TEST(AddressBook, ANameAnotherSiteOrGroupHasIsRefusedAndQuotedAsTheBookHasIt) {
    uitest::Guard guard(120);
    const std::string path = (platform::homeFolder() / "data" / "AddrBook Namen Zürich.kiv").string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::unique_ptr<AddrBookUi> someoneThere = MakeAddrBookDialogUi([] { return true; });
    const std::string start = "KEAB1000" + groupOf("Gare „Nord“ – Café") + siteOf("Jürgen Öz", "555-0101") +
                              siteOf("Bäckerei Süd", "555-0102") + groupOf("Zürich Süd") +
                              siteOf("Tor „Ost“", "555-0103") + siteOf("TOR „OST“", "555-0104");
    const std::vector<std::string> untouched = {"Gare „Nord“ – Café", "  Jürgen Öz 555-0101", "  Bäckerei Süd 555-0102",
                                                "Zürich Süd",         "  Tor „Ost“ 555-0103",  "  TOR „OST“ 555-0104"};
    struct Case {
        const char* what;
        std::string select;  // the item the command is given on
        int command;
        std::string typed;   // the name typed in the editor
        std::string told;    // what the user is told; empty: nothing
        std::vector<std::string> kept;
    };
    const std::string siteTaken = "4330 The address book already has a site named ";
    const std::string groupTaken = "4320 The address book already has a group named ";
    const Case cases[] = {
        {"a site added under another's name in other capitals", "Zürich Süd", CAddressBook::kCmdAddSite, "JÜRGEN ÖZ",
         siteTaken + "\"Jürgen Öz\", in the group \"Gare „Nord“ – Café\". Two sites of one name cannot be told "
                     "apart: please give this site another name.",
         untouched},
        {"a site renamed to another's name in other capitals", "Tor „Ost“", CAddressBook::kCmdEditSite,
         "bäckerei süd",
         siteTaken + "\"Bäckerei Süd\", in the group \"Gare „Nord“ – Café\". Two sites of one name cannot be told "
                     "apart: please give this site another name.",
         untouched},
        {"a site renamed to its own name in other capitals", "Jürgen Öz", CAddressBook::kCmdEditSite, "JÜRGEN öz", "",
         {"Gare „Nord“ – Café", "  JÜRGEN öz 555-0199", "  Bäckerei Süd 555-0102", "Zürich Süd", "  Tor „Ost“ 555-0103",
          "  TOR „OST“ 555-0104"}},
        {"a site of a name the file holds twice, its name kept", "TOR „OST“", CAddressBook::kCmdEditSite, "TOR „OST“",
         "",
         {"Gare „Nord“ – Café", "  Jürgen Öz 555-0101", "  Bäckerei Süd 555-0102", "Zürich Süd", "  Tor „Ost“ 555-0103",
          "  TOR „OST“ 555-0199"}},
        {"a group renamed to another's name in other capitals", "Zürich Süd", CAddressBook::kCmdRenameGroup,
         "GARE „NORD“ – CAFÉ", groupTaken + "\"Gare „Nord“ – Café\". The group keeps its name.", untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << start;
        CAddrBookFile book;
        book.SetFileName(path, 0);
        book.SetUi(someoneThere.get());
        booktest::ToldMessages messages;
        bool edited = false;
        booktest::commandInTheBook(c.select, c.command, [&](QWidget* editor) {
            const int nameId = c.command == CAddressBook::kCmdRenameGroup ? CEditName::kNameId : CEditAddrBook::kNameId;
            UiControl<QLineEdit>(editor, nameId)->setText(QString::fromStdString(c.typed));
            if (auto* phone = UiControl<QLineEdit>(editor, CEditAddrBook::kPhoneId)) phone->setText("555-0199");
            UiControl<QPushButton>(editor, IDOK)->click();
            // Refused by the site's editor: it stays open with what was typed.
            const bool refusedHere = c.command != CAddressBook::kCmdRenameGroup && !c.told.empty();
            EXPECT_EQ(editor->isVisible(), refusedHere);
            if (editor->isVisible()) UiControl<QPushButton>(editor, IDCANCEL)->click();
            edited = true;
        });
        EXPECT_EQ(book.ShowDialog(nullptr, nullptr, nullptr), IDOK);
        EXPECT_TRUE(edited) << "the editor did not open";
        EXPECT_EQ(messages.told, c.told.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.told});
        EXPECT_EQ(bookLines(path), c.kept);
    }
    std::filesystem::remove(path);
}

// A picture whose path is longer than the 259 bytes an entry keeps is refused
// when it is chosen, with a word to the user, and the entry keeps the picture
// it had, where the path was cut at its field and the entry named a file that
// is not there.
TEST(EditAddrBook, APictureWhosePathTheEntryCannotKeepIsRefused) {
    uitest::Guard guard;
    booktest::ToldMessages messages;
    const std::filesystem::path base = platform::homeFolder() / "Bilder Zürich";
    std::filesystem::path deep = base;
    while (deep.string().size() < 280) deep /= "Überwachung „Einfahrt Süd“ – Standbilder";
    std::filesystem::create_directories(deep);
    QImage bitmap(16, 12, QImage::Format_RGB32);
    bitmap.fill(Qt::darkGreen);
    const std::filesystem::path kept = base / "Tor Ost.bmp", tooLong = deep / "Einfahrt – Süd.bmp";
    ASSERT_TRUE(bitmap.save(QString::fromStdString(kept.string()), "BMP"));
    ASSERT_TRUE(bitmap.save(QString::fromStdString(tooLong.string()), "BMP"));

    AddrBookEntry entry;
    entry.SetTexts(ansi_text::ToWindows1252("Jürgen Öz"), "555-0101", "", kept.string());
    CEditAddrBook dialog("Edit Address Book", entry, nullptr, nullptr);
    std::vector<uitest::FileDialogSeen> seen;
    uitest::chooseInNextFileDialog(seen, QString::fromStdString(tooLong.string()), &dialog);
    UiControl<QPushButton>(&dialog, CEditAddrBook::kBrowseId)->click();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(messages.told, std::vector<std::string>{"4340 The picture " + tooLong.string() +
                                                      " cannot be kept: its path is longer than the 259 bytes a "
                                                      "card keeps for its picture. Choose a picture in a folder "
                                                      "with a shorter path."});
    EXPECT_EQ(dialog.PicturePath().toStdString(), kept.string());
    UiControl<QPushButton>(&dialog, IDOK)->click();
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(entry.Picture(), kept.string());
    std::filesystem::remove_all(base);
}
