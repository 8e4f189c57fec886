// The roads of the program that open the address book and this station's
// card, run through the program's own main frame as a user takes them: the
// Cards button and the File menu's "Address book...", the card's own editor;
// what each shows is looked at in its window and what it keeps is read back
// from the files and the settings.

#include "trennick/app/testing/app_test_support.h"
#include "platform/folders.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/app/frame_buttons.h"
#include "trennick/app/frame_menu.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/book/addr_book_dialogs.h"
#include "trennick/book/addr_book_file.h"
#include "trennick/image/bitmap_button.h"
#include "trennick/station/station_messages.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

using namespace trennick;
using namespace apptest;
namespace fs = std::filesystem;

namespace {

// A program whose windows can be asked of the user (they show off-screen).
struct Program {
    explicit Program(const char* instance) {
        AppServices services = quietServices(&ui);
        services.showWindows = true;
        app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/I", instance, "/P=*"}, "", services);
    }
    bool start() { return app->InitInstance() && pumpUntil([&] { return app->MainFrame()->PostCreateDone(); }); }
    CMainFrame& frame() { return *app->MainFrame(); }
    ~Program() {
        if (app->MainFrame() != nullptr) app->MainFrame()->CloseWithoutAsking();
        pumpUntil([&] { return app->MainFrame() == nullptr || app->MainFrame()->IsDestroyed(); });
        app->ExitInstance();
    }
    AnsweringUi ui;
    std::unique_ptr<CKivApp> app;
};

std::string groupRecord(const std::string& name) {
    std::string record = "0:" + name;
    record.resize(34, '\0');
    return record;
}

std::string entryRecord(char prefix, const std::string& name, const std::string& phone, const std::string& info) {
    return std::string{prefix, ':'} + name + '\x01' + phone + '\x01' + info + '\x01' + '\x01';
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

}  // namespace

// Both roads to the book (the Cards button and the File menu) show every
// group and entry the file holds, and OK writes the book back as it was:
// nothing of it is lost. The names are the book's 8-bit texts.
TEST(AddressBookRoads, TheCardsButtonAndTheMenuShowTheBookAndOkKeepsIt) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    storeCard("55", "Control Room", "555-0155");
    Program p("/U55");
    ASSERT_TRUE(p.start());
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
            QTest::mouseClick(UiControl<QPushButton>(w, IDOK), Qt::LeftButton);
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

