// The options sheet, the setup wizard and the site book, run through the
// program's own main frame: each is opened by its command (or at the first
// start), answered as a user would, and what it changed is looked for in the
// frame's settings, the registry and the link (the site book's station is
// called: the stand-in site runs beside the program).

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/asking_program.h"
#include "trennick/app/testing/listen_ports.h"
#include "common/fixed_text.h"
#include "common/kc_ini.h"
#include "common/kc_reg.h"
#include "common/product_registry.h"
#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tavicore/station_identity.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "trennick/station/station_messages.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/setup_wizard.h"
#include "trennick/app/tollven_dlg.h"
#include "trennick/app/visual_settings.h"
#include "trennick/book/bc_wnd.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace trennick;
using namespace apptest;

namespace {

using Program = AskingProgram;

std::vector<std::string> tcpLine(const char* instance) {
    return {"/NOSPLASH", "/I", std::string("/U") + instance, "/P=*"};
}

DWORD storedDword(const std::string& instance, const char* section, const char* name) {
    CKcReg reg = InstanceKey("\\Velmoor" + instance, section);
    DWORD value = 0xFFFFFFFF;
    reg.GetDword(nullptr, name, &value);
    return value;
}

std::string storedText(CKcReg& reg, const char* name) {
    char text[512] = {};
    DWORD size = sizeof text;
    reg.GetString(nullptr, name, text, &size);
    return text;
}

// Runs the frame's command as its menu does; `answer` acts on the window it opens.
void runCommand(CMainFrame& frame, WPARAM id, std::function<void(QWidget*)> answer) {
    bool answered = false;
    uitest::whenModal([&](QWidget* w) {
        answer(w);
        answered = true;
    });
    frame.OnCommand(id);
    EXPECT_TRUE(answered) << "the command opened no window";
}

template <typename T = QWidget>
T* on(CVisualSettings* sheet, int page, int id) {
    T* control = UiControl<T>(sheet->Page(page), id);
    EXPECT_NE(control, nullptr) << "page " << page << " control " << id;
    return control;
}

std::string storedStorageFolder() {
    CKcReg storage = CommonKey("Storage");
    return storedText(storage, "DefaultPath");
}

// The storage folder is every instance's: the one before comes back.
struct RestoredStorageFolder {
    std::string folder = storedStorageFolder();
    ~RestoredStorageFolder() { CommonKey("Storage").SetString(nullptr, "DefaultPath", folder.c_str()); }
};

std::vector<int> templates(CVisualSettings* sheet) {
    std::vector<int> ids;
    for (int i = 0; i < sheet->Pages()->count(); ++i) ids.push_back(sheet->Page(i)->TemplateId());
    return ids;
}

}  // namespace

struct FolderCase {
    const char* typed;
    const char* stored;
};
constexpr FolderCase kFolders[] = {
    {"/srv/Events", "/srv/Events/"},
    {"/srv/Events/", "/srv/Events/"},
    {"C:\\Events\\", "C:\\Events\\"},  // a folder in the Windows form keeps its separator
    {"", ""},                          // never the root of the disk
};

TEST(OptionsSheet, StorageFolderEndsWithOneSeparator) {
    for (const FolderCase& c : kFolders) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(CKivSetup::StoredFolder(c.typed), c.stored);
    }
}

// On a TCP station: the sheet has the TCP page and no modem page; Cancel
// keeps everything; OK stores every page's change, and the link kind that
// changes is told to take effect at the next start.
TEST(OptionsSheet, TcpStationStoresWhatEachPageChanged) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    storeCard("41", "Control Room", "555-0141");
    // The stored link is TCP too.
    const DWORD tcp = 1;
    InstanceKey("\\Velmoor41", "Comms").SetDword(nullptr, "NetInUse", &tcp);
    Program p(tcpLine("41"));
    ASSERT_TRUE(p.start());
    CMainFrame& frame = p.frame();
    const std::string home = std::getenv("VELMOOR_HOME");

    runCommand(frame, ID_OPTIONS, [&](QWidget* w) {
        auto* sheet = dynamic_cast<CVisualSettings*>(w);
        ASSERT_NE(sheet, nullptr);
        on<QCheckBox>(sheet, 0, 1272)->setChecked(false);
        on<QLineEdit>(sheet, 3, 344)->setText("/nowhere");
        QTest::mouseClick(UiControl<QPushButton>(sheet, IDCANCEL), Qt::LeftButton);
    });
    EXPECT_EQ(frame.Settings().comms.PlayRings, 1u);
    EXPECT_EQ(storedDword("41", "Comms", "PlayRings"), 1u);

    const std::string events = home + "/Events";
    runCommand(frame, ID_OPTIONS, [&](QWidget* w) {
        auto* sheet = dynamic_cast<CVisualSettings*>(w);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(templates(sheet), (std::vector<int>{202, 357, 163, 330}));
        EXPECT_EQ(sheet->Pages()->currentIndex(), 0);
        // The display page's two hidden switches are carried, not shown.
        EXPECT_TRUE(on(sheet, 0, 1083)->isHidden());
        EXPECT_TRUE(on(sheet, 0, 1237)->isHidden());
        on<QCheckBox>(sheet, 0, 1272)->setChecked(false);
        on<QCheckBox>(sheet, 0, 1286)->setChecked(true);
        uitest::saveScreenshot(sheet, "options_sheet_display");
        sheet->Pages()->setCurrentIndex(1);
        // Without dial-up functions the local network is the only choice.
        EXPECT_TRUE(on<QRadioButton>(sheet, 1, 1002)->isChecked());
        EXPECT_FALSE(on(sheet, 1, 1008)->isEnabled());
        EXPECT_EQ(on<QLineEdit>(sheet, 1, 1004)->maxLength(), 127);
        EXPECT_FALSE(on<QCheckBox>(sheet, 1, 1010)->isChecked());
        on<QCheckBox>(sheet, 1, 1010)->setChecked(true);  // the modem from the next start
        uitest::saveScreenshot(sheet, "options_sheet_tcp");
        sheet->Pages()->setCurrentIndex(2);
        on<QLineEdit>(sheet, 2, 1035)->setText("120");
        on<QCheckBox>(sheet, 2, 1238)->setChecked(true);
        sheet->Pages()->setCurrentIndex(3);
        on<QLineEdit>(sheet, 3, 344)->setText(QString::fromStdString(events));
        on<QRadioButton>(sheet, 3, 1245)->setChecked(true);
        on<QCheckBox>(sheet, 3, 1081)->setChecked(true);
        uitest::saveScreenshot(sheet, "options_sheet_storage");
        // Enter in a field leaves the sheet open.
        QTest::keyClick(on(sheet, 3, 344), Qt::Key_Return);
        QTest::keyClick(sheet, Qt::Key_Enter);
        EXPECT_TRUE(sheet->isVisible());
        QTest::mouseClick(UiControl<QPushButton>(sheet, IDOK), Qt::LeftButton);
    });

    // The frame took the copies over and stored them.
    const CFrameSettings& s = frame.Settings();
    EXPECT_EQ(s.comms.PlayRings, 0u);
    EXPECT_EQ(storedDword("41", "Comms", "PlayRings"), 0u);
    EXPECT_EQ(storedDword("41", "Comms", "NetInUse"), 0u);
    EXPECT_EQ(storedDword("41", "Video", "rParam_imagewidth"), 120u);
    EXPECT_EQ(storedDword("41", "Video", "rParam_mono"), 1u);
    CKcReg general = InstanceKey("\\Velmoor41", "General");
    std::array<BYTE, 877> card{};
    DWORD size = card.size();
    ASSERT_TRUE(general.GetBinary(nullptr, "Business Card", card.data(), &size));
    EXPECT_EQ(card[876], 1);
    CKcReg storage = CommonKey("Storage");
    EXPECT_EQ(storedText(storage, "DefaultPath"), events + "/");
    BYTE options[3] = {};
    DWORD optionBytes = sizeof options;
    ASSERT_TRUE(storage.GetBinary(nullptr, "Options", options, &optionBytes));
    EXPECT_EQ(options[1], 1);
    EXPECT_EQ(options[2], 2);
    // The picture size reaches what the link tells a peer.
    EXPECT_EQ(s.video.rParam_imagewidth, 120u);
    // The link kind changes at the next start: the user is told.
    ASSERT_FALSE(p.ui.messages.empty());
    EXPECT_EQ(p.ui.messages.back(), UiString(5310));
}

// The link page shows the link the program uses, whatever the start's /I or
// /M made of the stored choice: an OK that leaves it alone (other settings
// changed) tells nothing and keeps the stored choice; changing it is told.
TEST(OptionsSheet, TheLinkInUseIsShownAndOnlyItsChangeIsTold) {
    uitest::installLanguage();
    uitest::Guard guard(90);
    struct Case {
        const char* instance;
        const char* link;  // "/I" or "/M"
        DWORD stored;      // NetInUse before the start
        int page;          // the link page
        int check;         // its check: the other link from the next start
    };
    const Case cases[] = {{"56", "/I", 0, 1, 1010}, {"57", "/M", 1, 1, 1001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        storeCard(c.instance, "Control Room", "555-0156");
        InstanceKey(std::string("\\Velmoor") + c.instance, "Comms").SetDword(nullptr, "NetInUse", &c.stored);
        Program p({"/NOSPLASH", c.link, std::string("/U") + c.instance});
        ASSERT_TRUE(p.start());
        CMainFrame& frame = p.frame();
        const std::size_t told = p.ui.messages.size();
        runCommand(frame, ID_OPTIONS, [&](QWidget* w) {
            auto* sheet = dynamic_cast<CVisualSettings*>(w);
            ASSERT_NE(sheet, nullptr);
            EXPECT_FALSE(on<QCheckBox>(sheet, c.page, c.check)->isChecked());
            on<QCheckBox>(sheet, 0, 1272)->setChecked(false);
            QTest::mouseClick(UiControl<QPushButton>(sheet, IDOK), Qt::LeftButton);
        });
        EXPECT_EQ(storedDword(c.instance, "Comms", "PlayRings"), 0u);
        EXPECT_EQ(storedDword(c.instance, "Comms", "NetInUse"), c.stored);
        EXPECT_EQ(p.ui.messages.size(), told) << (p.ui.messages.empty() ? "" : p.ui.messages.back());

        runCommand(frame, ID_OPTIONS, [&](QWidget* w) {
            auto* sheet = dynamic_cast<CVisualSettings*>(w);
            ASSERT_NE(sheet, nullptr);
            on<QCheckBox>(sheet, c.page, c.check)->setChecked(true);
            QTest::mouseClick(UiControl<QPushButton>(sheet, IDOK), Qt::LeftButton);
        });
        EXPECT_EQ(storedDword(c.instance, "Comms", "NetInUse"), c.link == std::string("/I") ? 0u : 1u);
        EXPECT_EQ(p.ui.messages.size(), told + 1);
        EXPECT_EQ(p.ui.messages.empty() ? "" : p.ui.messages.back(), UiString(5310));
    }
}

// The remote page's picture size: its spins step within 80 to 176 and 60 to
// 144, a typed size may leave that but keeps to the picture the program keeps
// (1 to 352 by 1 to 288): a key beyond it is refused, a size below it is
// raised when the field is left, and the next opening shows what was stored.
TEST(OptionsSheet, ATypedPictureSizeKeepsToThePictureTheProgramKeeps) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    storeCard("61", "Café Rössli", "555-0161");
    Program p(tcpLine("61"));
    ASSERT_TRUE(p.start());
    CMainFrame& frame = p.frame();
    struct Case {
        const char* width;
        const char* height;
        DWORD storedWidth, storedHeight;  // what is shown and kept
    };
    const Case cases[] = {{"999", "0", 99, 1}, {"352", "300", 352, 30}, {"200", "", 200, 1}, {"3520", "288", 352, 288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " x " + c.height);
        runCommand(frame, ID_OPTIONS, [&](QWidget* w) {
            auto* sheet = dynamic_cast<CVisualSettings*>(w);
            ASSERT_NE(sheet, nullptr);
            sheet->Pages()->setCurrentIndex(2);
            sheet->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
            for (auto [id, typed] : {std::pair{1035, c.width}, std::pair{1100, c.height}}) {
                QLineEdit* field = on<QLineEdit>(sheet, 2, id);
                ASSERT_TRUE(field->isEnabled());
                field->setFocus();
                field->selectAll();
                QTest::keyClick(field, Qt::Key_Delete);
                QTest::keyClicks(field, QString::fromLatin1(typed));
            }
            on<QLineEdit>(sheet, 2, 1035)->setFocus();  // the height field is left
            EXPECT_EQ(on<QLineEdit>(sheet, 2, 1035)->text().toUInt(), c.storedWidth);
            EXPECT_EQ(on<QLineEdit>(sheet, 2, 1100)->text().toUInt(), c.storedHeight);
            QTest::mouseClick(UiControl<QPushButton>(sheet, IDOK), Qt::LeftButton);
        });
        EXPECT_EQ(frame.Settings().video.rParam_imagewidth, c.storedWidth);
        EXPECT_EQ(frame.Settings().video.rParam_imageheight, c.storedHeight);
        EXPECT_EQ(storedDword("61", "Video", "rParam_imagewidth"), c.storedWidth);
        runCommand(frame, ID_OPTIONS, [&](QWidget* w) {
            auto* sheet = dynamic_cast<CVisualSettings*>(w);
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(on<QLineEdit>(sheet, 2, 1035)->text().toUInt(), c.storedWidth);
            EXPECT_EQ(on<QLineEdit>(sheet, 2, 1100)->text().toUInt(), c.storedHeight);
            QTest::mouseClick(UiControl<QPushButton>(sheet, IDCANCEL), Qt::LeftButton);
        });
    }
}

// On a modem station: the modem page lists the lines, refuses a rings count
// outside 1 to 255 and hands the chosen line and rings to the link.
TEST(OptionsSheet, ModemStationRefusesRingsOutOfRangeAndSetsTheLine) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    storeCard("42", "Control Room", "555-0142");
    Program p({"/NOSPLASH", "/M", "/U42"});
    ASSERT_TRUE(p.start());
    CMainFrame& frame = p.frame();
    runCommand(frame, ID_OPTIONS_PAGE4, [&](QWidget* w) {
        auto* sheet = dynamic_cast<CVisualSettings*>(w);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(templates(sheet), (std::vector<int>{202, 356, 163, 330}));
        EXPECT_EQ(sheet->Pages()->currentIndex(), 3);  // the storage page
        sheet->Pages()->setCurrentIndex(1);
        auto* lines = on<QComboBox>(sheet, 1, 349);
        ASSERT_GE(lines->findText("Direct to com2"), 0);
        lines->setCurrentIndex(lines->findText("Direct to com2"));
        // A direct line needs no telephony check: its buttons are usable.
        EXPECT_TRUE(on(sheet, 1, 3)->isEnabled());
        uitest::saveScreenshot(sheet, "options_sheet_modem");
        for (const char* refused : {"0", "256", "", "two"}) {
            SCOPED_TRACE(refused);
            sheet->Pages()->setCurrentIndex(0);
            const std::size_t before = p.ui.messages.size();
            on<QLineEdit>(sheet, 1, 1264)->setText(refused);
            QTest::mouseClick(UiControl<QPushButton>(sheet, IDOK), Qt::LeftButton);
            EXPECT_TRUE(sheet->isVisible());
            EXPECT_EQ(sheet->Pages()->currentIndex(), 1);
            ASSERT_EQ(p.ui.messages.size(), before + 1);
            EXPECT_EQ(p.ui.messages.back(), kRingsRangeText);
        }
        on<QLineEdit>(sheet, 1, 1264)->setText("255");
        QTest::mouseClick(UiControl<QPushButton>(sheet, IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(frame.Settings().comms.RingsCount, 255u);
    EXPECT_STREQ(frame.Settings().comms.ModemName, "Direct to com2");
    EXPECT_EQ(storedDword("42", "Comms", "RingsCount"), 255u);
    // The link's record now carries them.
    EXPECT_EQ(frame.LinkComms().RingsCount, 255u);
    EXPECT_STREQ(frame.LinkComms().TapiLine, "Direct to com2");
}

// With the saved modem line missing from the list (its modem unplugged), OK
// in the options sheet and Finish in the setup wizard keep the saved line for
// the settings and the link.
TEST(OptionsSheet, OkWhileTheSavedLineIsMissingKeepsIt) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    storeCard("45", "Control Room", "555-0145");
    {
        CKcReg comms = InstanceKey("\\Velmoor45", "Comms");
        comms.SetString(nullptr, "ModemName", "USB Modem 7");
        comms.SetString(nullptr, "TapiLine", "USB Modem 7");
    }
    Program p({"/NOSPLASH", "/M", "/U45"});
    ASSERT_TRUE(p.start());
    CMainFrame& frame = p.frame();
    ASSERT_STREQ(frame.Settings().comms.ModemName, "USB Modem 7");
    runCommand(frame, ID_OPTIONS_PAGE4, [&](QWidget* w) {
        auto* sheet = dynamic_cast<CVisualSettings*>(w);
        ASSERT_NE(sheet, nullptr);
        sheet->Pages()->setCurrentIndex(1);
        auto* lines = on<QComboBox>(sheet, 1, 349);
        EXPECT_GT(lines->count(), 0);
        EXPECT_EQ(lines->currentIndex(), -1);
        QTest::mouseClick(UiControl<QPushButton>(sheet, IDOK), Qt::LeftButton);
    });
    EXPECT_STREQ(frame.Settings().comms.ModemName, "USB Modem 7");
    EXPECT_STREQ(frame.LinkComms().TapiLine, "USB Modem 7");
    runCommand(frame, ID_SETUP_WIZARD, [&](QWidget* w) {
        auto* wizard = dynamic_cast<CSetupWizard*>(w);
        ASSERT_NE(wizard, nullptr);
        QTest::mouseClick(UiControl<QPushButton>(wizard, kWizNextId), Qt::LeftButton);
        ASSERT_EQ(wizard->Page(1)->TemplateId(), 159);
        EXPECT_EQ(UiControl<QComboBox>(wizard->Page(1), 349)->currentIndex(), -1);
        QTest::mouseClick(UiControl<QPushButton>(wizard, kWizNextId), Qt::LeftButton);
        QTest::mouseClick(UiControl<QPushButton>(wizard, kWizFinishId), Qt::LeftButton);
    });
    EXPECT_STREQ(frame.Settings().comms.ModemName, "USB Modem 7");
    EXPECT_STREQ(frame.LinkComms().TapiLine, "USB Modem 7");
    CKcReg stored = InstanceKey("\\Velmoor45", "Comms");
    EXPECT_EQ(storedText(stored, "ModemName"), "USB Modem 7");
    EXPECT_EQ(storedText(stored, "TapiLine"), "USB Modem 7");
}

// ---- setup wizard -----------------------------------------------------------

namespace {

// The installation's names, as an installer leaves them.
void storeInstallation(const char* user, const char* company) {
    platform::HKEY key = 0;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, "Software\\Quennel\\Velmoor\\1.000.0", 0, nullptr,
                                       0, platform::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    auto set = [&](const char* name, const char* text) {
        if (text == nullptr) {
            const LONG removed = platform::RegDeleteValue(key, name);
            EXPECT_TRUE(removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND) << removed;
        } else {
            EXPECT_EQ(platform::RegSetValueEx(key, name, 0, platform::REG_SZ, reinterpret_cast<const BYTE*>(text),
                                              static_cast<DWORD>(std::strlen(text) + 1)),
                      ERROR_SUCCESS);
        }
    };
    set("UserName", user);
    set("CompanyName", company);
    platform::RegCloseKey(key);
}

std::string cardText(CWelPage*, QWidget* page, int id) { return UiControl<QLineEdit>(page, id)->text().toStdString(); }

// The wizard's card page, reached from its welcome page by Next.
COptionsPage* nextToTheCardPage(QWidget* window) {
    auto* wizard = dynamic_cast<CSetupWizard*>(window);
    if (wizard == nullptr) return nullptr;
    QTest::mouseClick(UiControl<QPushButton>(wizard, kWizNextId), Qt::LeftButton);
    COptionsPage* page = wizard->Page(wizard->CurrentPage());
    return page != nullptr && page->TemplateId() == 238 ? page : nullptr;
}

}  // namespace

// The first start of a TCP station runs the wizard: welcome and card pages,
// the installation's names proposed; Finish stores the card, and the next
// start runs no wizard.
TEST(SetupWizard, FirstStartOnTcpStoresTheCard) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    storeInstallation("Ada Byron", "Analytical Engines");
    bool ran = false;
    uitest::whenModal([&](QWidget* w) {
        auto* wizard = dynamic_cast<CSetupWizard*>(w);
        ASSERT_NE(wizard, nullptr);
        ran = true;
        ASSERT_EQ(wizard->PageCount(), 2);
        EXPECT_EQ(wizard->CurrentPage(), 0);
        EXPECT_EQ(wizard->WizardButtons(), PSWIZB_NEXT);
        uitest::saveScreenshot(wizard, "setup_wizard_welcome");
        QTest::mouseClick(UiControl<QPushButton>(wizard, kWizNextId), Qt::LeftButton);
        EXPECT_EQ(wizard->Page(wizard->CurrentPage())->TemplateId(), 238);
        EXPECT_EQ(wizard->WizardButtons(), PSWIZB_BACK | PSWIZB_FINISH);
        QWidget* card = wizard->Page(1);
        EXPECT_EQ(cardText(nullptr, card, 353), "Ada Byron");
        EXPECT_EQ(cardText(nullptr, card, 1088), "Analytical Engines");
        QTest::mouseClick(UiControl<QPushButton>(wizard, kWizBackId), Qt::LeftButton);
        EXPECT_EQ(wizard->CurrentPage(), 0);
        QTest::mouseClick(UiControl<QPushButton>(wizard, kWizNextId), Qt::LeftButton);
        UiControl<QLineEdit>(card, 1193)->setText("555-0143");
        UiControl<QCheckBox>(card, 1250)->setChecked(true);
        uitest::saveScreenshot(wizard, "setup_wizard_card");
        QTest::mouseClick(UiControl<QPushButton>(wizard, kWizFinishId), Qt::LeftButton);
    });
    {
        Program p(tcpLine("43"));
        ASSERT_TRUE(p.start());
        EXPECT_TRUE(ran);
        const BYTE* card = p.frame().Settings().general.BusinessCard;
        EXPECT_STREQ(reinterpret_cast<const char*>(card + 8), "Ada Byron");
        EXPECT_STREQ(reinterpret_cast<const char*>(card + 72), "555-0143");
        EXPECT_EQ(card[876], 1);
    }
    // Stored: this station's identity carries the name, and a second start
    // of the set-up station asks nothing.
    CKcReg general = InstanceKey("\\Velmoor43", "General");
    std::array<char, 877> stored{};
    DWORD size = stored.size();
    ASSERT_TRUE(general.GetBinary(nullptr, "Business Card", reinterpret_cast<BYTE*>(stored.data()), &size));
    EXPECT_STREQ(stored.data() + 616 - 512, "Analytical Engines");
    bool again = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            again = true;
            w->close();
        }
    });
    watch.start(5);
    Program second(tcpLine("43"));
    ASSERT_TRUE(second.start());
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(again);
}

// A modem station's wizard has the modem page between the two; without the
// installation's names the card proposes single spaces; Cancel stores
// nothing, and the wizard's command opens it again.
TEST(SetupWizard, ModemStationHasTheModemPageAndCancelStoresNothing) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    storeInstallation(nullptr, nullptr);
    auto answer = [](bool finish) {
        return [finish](QWidget* w) {
            auto* wizard = dynamic_cast<CSetupWizard*>(w);
            ASSERT_NE(wizard, nullptr);
            ASSERT_EQ(wizard->PageCount(), 3);
            QTest::mouseClick(UiControl<QPushButton>(wizard, kWizNextId), Qt::LeftButton);
            EXPECT_EQ(wizard->Page(1)->TemplateId(), 159);
            EXPECT_EQ(wizard->WizardButtons(), PSWIZB_BACK | PSWIZB_NEXT);
            UiControl<QLineEdit>(wizard->Page(1), 1264)->setText("4");
            uitest::saveScreenshot(wizard, "setup_wizard_modem");
            QTest::mouseClick(UiControl<QPushButton>(wizard, kWizNextId), Qt::LeftButton);
            QWidget* card = wizard->Page(2);
            EXPECT_EQ(UiControl<QLineEdit>(card, 353)->text(), " ");
            EXPECT_EQ(UiControl<QLineEdit>(card, 1088)->text(), " ");
            UiControl<QLineEdit>(card, 353)->setText("East Depot");
            QTest::mouseClick(UiControl<QPushButton>(wizard, finish ? kWizFinishId : IDCANCEL), Qt::LeftButton);
        };
    };
    uitest::whenModal(answer(false));
    Program p({"/NOSPLASH", "/M", "/U44"});
    ASSERT_TRUE(p.start());
    EXPECT_EQ(p.frame().Settings().general.BusinessCard[8], 0);
    EXPECT_NE(p.frame().Settings().comms.RingsCount, 4u);
    runCommand(p.frame(), ID_SETUP_WIZARD, answer(true));
    EXPECT_STREQ(reinterpret_cast<const char*>(p.frame().Settings().general.BusinessCard + 8), "East Depot");
    EXPECT_EQ(p.frame().Settings().comms.RingsCount, 4u);
    EXPECT_EQ(storedDword("44", "Comms", "RingsCount"), 4u);
}

// The wizard reads and writes the card's texts in the code page the card
// keeps them in (Windows-1252), as the card's editor does: typographic
// quotes, dashes and € stay themselves. A card without a name is proposed
// the installation's names (stored as UTF-8), then this station's identity
// (which keeps the card's texts).
TEST(SetupWizard, TheCardsTextsKeepTheirLettersThroughTheWizard) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    storeInstallation("Zoë Ærøskøbing", "Bäckerei „Süd“ – € 5");
    const auto cardPage = [](QWidget* w) -> QWidget* {
        auto* wizard = dynamic_cast<CSetupWizard*>(w);
        if (wizard == nullptr) return nullptr;
        QTest::mouseClick(UiControl<QPushButton>(wizard, kWizNextId), Qt::LeftButton);
        return wizard->Page(wizard->CurrentPage());
    };
    const auto finish = [](QWidget* w) { QTest::mouseClick(UiControl<QPushButton>(w, kWizFinishId), Qt::LeftButton); };
    const auto shown = [](QWidget* page, int id) { return UiControl<QLineEdit>(page, id)->text().toStdString(); };
    const auto stored = [](const BYTE* card, std::size_t offset, std::size_t size) {
        return fixed_text::Read(reinterpret_cast<const char*>(card + offset), size);
    };

    // The first start proposes the installation's names as they read.
    std::string proposedName, proposedText;
    uitest::whenModal([&](QWidget* w) {
        QWidget* page = cardPage(w);
        ASSERT_NE(page, nullptr);
        proposedName = shown(page, 353);
        proposedText = shown(page, 1088);
        finish(w);
    });
    Program p(tcpLine("47"));
    ASSERT_TRUE(p.start());
    CMainFrame& frame = p.frame();
    EXPECT_EQ(proposedName, "Zoë Ærøskøbing");
    EXPECT_EQ(proposedText, "Bäckerei „Süd“ – € 5");
    const BYTE* card = frame.Settings().general.BusinessCard;
    EXPECT_EQ(stored(card, 8, 64), "Zo\xEB \xC6r\xF8sk\xF8" "bing");
    EXPECT_EQ(stored(card, 104, 512), "B\xE4" "ckerei \x84S\xFC" "d\x93 \x96 \x80 5");

    // A card the editor wrote shows by its letters; what is typed is stored
    // in the card's code page.
    storeCard("47", "Caf\xE9 \x84Nord\x93 \x80 5", "555\x96" "0147");
    frame.Settings().ReadGenSettings();
    std::string shownName, shownPhone;
    runCommand(frame, ID_SETUP_WIZARD, [&](QWidget* w) {
        QWidget* page = cardPage(w);
        ASSERT_NE(page, nullptr);
        shownName = shown(page, 353);
        shownPhone = shown(page, 1193);
        UiControl<QLineEdit>(page, 353)->setText("Gare „Süd“ – 5 €");
        UiControl<QLineEdit>(page, 1088)->setText("‘Quai’ … ™");
        uitest::saveScreenshot(w, "setup_wizard_card_letters");
        finish(w);
    });
    EXPECT_EQ(shownName, "Café „Nord“ € 5");
    EXPECT_EQ(shownPhone, "555–0147");
    EXPECT_EQ(stored(card, 8, 64), "Gare \x84S\xFC" "d\x93 \x96 5 \x80");
    EXPECT_EQ(stored(card, 104, 512), "\x91Quai\x92 \x85 \x99");
    CKcReg general = InstanceKey("\\Velmoor47", "General");
    std::array<char, 877> kept{};
    DWORD size = kept.size();
    ASSERT_TRUE(general.GetBinary(nullptr, "Business Card", reinterpret_cast<BYTE*>(kept.data()), &size));
    EXPECT_EQ(fixed_text::Read(kept.data() + 8, 64), "Gare \x84S\xFC" "d\x93 \x96 5 \x80");

    // The card's editor shows what the wizard stored.
    std::string edited;
    runCommand(frame, ID_MY_CARD, [&](QWidget* w) {
        edited = UiControl<QLineEdit>(w, 353)->text().toStdString();
        QTest::mouseClick(UiControl<QPushButton>(w, IDCANCEL), Qt::LeftButton);
    });
    EXPECT_EQ(edited, "Gare „Süd“ – 5 €");

    // A card without a name is proposed this station's identity, which the
    // card's name and phone went into.
    frame.Settings().general.BusinessCard[8] = 0;
    runCommand(frame, ID_SETUP_WIZARD, [&](QWidget* w) {
        QWidget* page = cardPage(w);
        ASSERT_NE(page, nullptr);
        proposedName = shown(page, 353);
        QTest::mouseClick(UiControl<QPushButton>(w, IDCANCEL), Qt::LeftButton);
    });
    EXPECT_EQ(proposedName, "Gare „Süd“ – 5 €");
}

// ---- site book --------------------------------------------------------------

namespace {

// {5B7C9D2E-1F3A-4B6C-8D9E-0A1B2C3D4E5F}
constexpr IID IID_IFakeTollven = {0x5B7C9D2E, 0x1F3A, 0x4B6C, {0x8D, 0x9E, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
struct IFakeTollven : IDispatch {
    static constexpr IID iid = IID_IFakeTollven;
    using Base = IDispatch;

protected:
    ~IFakeTollven() = default;
};

// Stands for the site book control, which is not part of this program: it
// holds one selected station and fires its events when told.
class FakeTollven
    : public platform::com::ComObject<FakeTollven, platform::com::DispatchImpl<FakeTollven, IFakeTollven>,
                                      platform::com::ConnectionPointContainerImpl<FakeTollven>> {
public:
    FakeTollven(std::string name, std::string number) : m_name(std::move(name)), m_number(std::move(number)) {}
    ~FakeTollven() override { m_events.unadviseAll(); }
    static std::span<const platform::com::DispatchMember<FakeTollven>> dispatchMembers() {
        using platform::com::dispatchMethod;
        static const platform::com::DispatchMember<FakeTollven> table[] = {
            {"GetCurStation", 2, &dispatchMethod<&FakeTollven::GetCurStation>},
            {"ShowStaionInfo", 3, &dispatchMethod<&FakeTollven::ShowStaionInfo>},
            {"ShowDialBtn", 4, &dispatchMethod<&FakeTollven::ShowDialBtn>},
        };
        return table;
    }
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT GetCurStation(BSTR* id, BSTR* name, BSTR* number, LONG* access, LONG* automatic, BSTR* prefix, BSTR* ip,
                          BSTR* password, BSTR* customer) {
        *id = SysAllocString("{station}");
        *name = SysAllocString(m_name.c_str());
        *number = SysAllocString(m_number.c_str());
        *access = 1;
        *automatic = 0;
        for (BSTR* empty : {prefix, ip, password, customer}) *empty = nullptr;
        return S_OK;
    }
    HRESULT ShowStaionInfo(LONG flag) {
        stationInfo = flag;
        return S_OK;
    }
    HRESULT ShowDialBtn(LONG flag) {
        dialButton = flag;
        return S_OK;
    }
    void connect(const char* number) {
        BSTR text = number != nullptr ? SysAllocString(number) : nullptr;
        const platform::com::Variant args[] = {platform::com::Variant::ref(VT_BSTR, &text)};
        m_events.fire(kDispDoConnect, std::span<const platform::com::Variant>(args));
        SysFreeString(text);
    }
    void exit() { m_events.fire(kDispDoExit); }

    LONG stationInfo = -1, dialButton = -1;

private:
    std::string m_name, m_number;
    platform::com::ConnectionPoint m_events{*this, DIID__DTollvenEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};

// A listening socket on loopback that notices a caller.
struct Listener {
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    bool called() const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
    int fd;
    unsigned short port;
};

}  // namespace

// The connect command without a station opens the site book; where its
// control is not installed the book says so, and closing it calls nobody.
TEST(SiteBook, ConnectWithoutAStationSaysWhenTheControlIsMissing) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    storeCard("45", "Control Room", "555-0145");
    Program p(tcpLine("45"));
    ASSERT_TRUE(p.start());
    // The program registered the control at its start; it is taken away.
    const std::string control = platform::com::inprocServerPath(CLSID_Tollven);
    ASSERT_FALSE(control.empty());
    ASSERT_EQ(platform::com::unregisterServerLibrary(control), S_OK);
    runCommand(p.frame(), ID_CONNECT_CONNECT, [&](QWidget* w) {
        auto* dialog = dynamic_cast<CTollvenDlg*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->Control().Exists());
        const QString text = UiControl<QLabel>(dialog, CTollvenDlg::kControlId)->text();
        EXPECT_TRUE(text.contains("not installed")) << text.toStdString();
        uitest::saveScreenshot(dialog, "site_book_not_installed");
        QTest::mouseClick(UiControl<QPushButton>(dialog, IDCANCEL), Qt::LeftButton);
    });
    for (const std::string& m : p.ui.messages) EXPECT_EQ(m.find("not available"), std::string::npos) << m;
    EXPECT_TRUE(p.frame().SiteBookName().empty());
}

// The site book with the control standing in: the control's DoConnect calls
// the chosen station, by the number the event carries when it carries one,
// else by the station's own number; DoExit closes the book and calls nobody.
enum class SiteBookEnd { EventNumber, StoredNumber, Exit };

void runSiteBook(const char* instance, SiteBookEnd end) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    storeCard(instance, "Control Room", "555-0146");
    Listener stored, given;
    const std::string storedNumber = "127.0.0.1:" + std::to_string(stored.port);
    const std::string givenNumber = "127.0.0.1:" + std::to_string(given.port);
    Program p(tcpLine(instance));
    ASSERT_TRUE(p.start());
    auto* control = new FakeTollven("North Gate", storedNumber);
    control->AddRef();
    p.frame().UseSiteBookControl(control);
    runCommand(p.frame(), ID_SITE_BOOK, [&](QWidget* w) {
        auto* dialog = dynamic_cast<CTollvenDlg*>(w);
        ASSERT_NE(dialog, nullptr);
        // The dialog passed its flags on when it opened.
        EXPECT_EQ(control->dialButton, 1);
        EXPECT_EQ(control->stationInfo, 0);
        if (end == SiteBookEnd::Exit) {
            control->exit();
        } else {
            control->connect(end == SiteBookEnd::EventNumber ? givenNumber.c_str() : nullptr);
        }
        EXPECT_FALSE(dialog->isVisible());
    });
    if (end == SiteBookEnd::Exit) {
        EXPECT_TRUE(p.frame().SiteBookName().empty());
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_FALSE(stored.called() || given.called());
    } else {
        EXPECT_EQ(p.frame().SiteBookName(), "North Gate");
        const bool inEvent = end == SiteBookEnd::EventNumber;
        EXPECT_EQ(p.frame().SiteBookNumber(), inEvent ? givenNumber : storedNumber);
        EXPECT_TRUE(pumpUntil([&] { return (inEvent ? given : stored).called(); }));
        EXPECT_FALSE((inEvent ? stored : given).called());
    }
    p.frame().UseSiteBookControl(nullptr);
    control->Release();
}

TEST(SiteBook, DoConnectCallsTheNumberTheEventCarries) { runSiteBook("46", SiteBookEnd::EventNumber); }
TEST(SiteBook, DoConnectWithoutANumberCallsTheStationsNumber) { runSiteBook("47", SiteBookEnd::StoredNumber); }
TEST(SiteBook, DoExitClosesTheBookAndCallsNobody) { runSiteBook("48", SiteBookEnd::Exit); }

// The older address book of the program folder and the default stations of
// the site book's ini file, as a new installation has them.
void layOldBookAndDefaultStations(const std::string& siteNumber, const std::string& decoyNumber) {
    auto group = [](const std::string& name) {
        std::string record = "0:" + name;
        record.resize(34, '\0');
        return record;
    };
    auto entry = [](const std::string& name, const std::string& number) {
        return "1:" + name + "\x01" + number + "\x01\x01\x01";
    };
    const std::filesystem::path folder = platform::programFolder();
    std::filesystem::create_directories(folder / "data");
    std::ofstream(folder / "data" / "AddrBook.kiv", std::ios::binary)
        << "KEAB1000" + group("Depots") + entry("Old depot", decoyNumber);
    CKcIni ini((folder / "StationBook.ini").string().c_str(), "DefaultStation#1");
    ini.WriteString("Group", "Sites");
    ini.WriteString("Name", "Decoy gate");
    ini.WriteString("Number", decoyNumber.c_str());
    ini.SetSection("DefaultStation#2");
    ini.WriteString("Group", "Sites");
    ini.WriteString("Name", "Book site");
    ini.WriteString("Number", siteNumber.c_str());
}

// The operator opens the site book by the connect command on a new
// installation: the book has taken in the older address book and the default
// stations. The operator picks the stand-in site's station in its group and
// dials it: the book ends and the program calls the site through it, whose
// video then arrives; no other station is called.
TEST(SiteBook, OperatorPicksAStationAndTheProgramCallsTheSite) {
    uitest::installLanguage();
    uitest::Guard guard(180);
    storeCard("49", "Control Room", "555-0149");
    LoggedSite bookSite("--cameras 1 --name 'Book site'");
    ASSERT_TRUE(bookSite.valid()) << bookSite.log();
    const std::filesystem::path siteLog = bookSite.logPath();
    platform::Process& siteProcess = bookSite.process();
    const std::string number = bookSite.address();
    Listener decoy;
    layOldBookAndDefaultStations(number, "127.0.0.1:" + std::to_string(decoy.port));
    {
        Program p(tcpLine("49"));
        ASSERT_TRUE(p.start());
        runCommand(p.frame(), ID_CONNECT_CONNECT, [&](QWidget* w) {
            auto* dialog = dynamic_cast<CTollvenDlg*>(w);
            ASSERT_NE(dialog, nullptr);
            QWidget* book = UiControl<QWidget>(dialog, CTollvenDlg::kControlId);
            ASSERT_NE(book, nullptr);
            auto* groups = book->findChild<QListWidget*>(QStringLiteral("groupList"));
            auto* stations = book->findChild<QListWidget*>(QStringLiteral("stationList"));
            auto* dial = book->findChild<QPushButton*>(QStringLiteral("dialButton"));
            ASSERT_TRUE(groups != nullptr && stations != nullptr && dial != nullptr);
            // The dialog opens the book with its information area closed.
            EXPECT_FALSE(book->findChild<QWidget*>(QStringLiteral("infoArea"))->isVisible());
            // The older book's entry went into the main group, the default
            // stations into their own.
            ASSERT_EQ(groups->count(), 2);
            EXPECT_EQ(groups->item(0)->text(), "Main Group");
            EXPECT_EQ(groups->item(1)->text(), "Sites");
            EXPECT_EQ(stations->item(0)->text(), "Old depot");
            auto clickItem = [](QListWidget* list, int row) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
            };
            clickItem(groups, 1);
            ASSERT_EQ(stations->count(), 2);
            EXPECT_EQ(stations->item(0)->text(), "Decoy gate");
            EXPECT_EQ(stations->currentRow(), 0);
            clickItem(stations, 1);
            EXPECT_EQ(stations->currentRow(), 1);
            uitest::saveScreenshot(dialog, "site_book_dialog");
            QTest::mouseClick(dial, Qt::LeftButton);
        });
        EXPECT_EQ(p.frame().SiteBookName(), "Book site");
        EXPECT_EQ(p.frame().SiteBookNumber(), number);
        CPacketConnection& link = *p.frame().Connection();
        EXPECT_TRUE(pumpUntil([&] { return link.IsLinkUp() && link.IsConnected(); }, std::chrono::seconds(60)))
            << readAll(siteLog);
        CRemoteWnd* remote = p.frame().VideoMain() != nullptr ? p.frame().VideoMain()->RemoteWnd() : nullptr;
        ASSERT_NE(remote, nullptr);
        EXPECT_TRUE(pumpUntil([&] { return remote->FramesDecoded() >= 1; }, std::chrono::seconds(60)))
            << readAll(siteLog);
        EXPECT_FALSE(decoy.called());
    }
    siteProcess.kill(SIGTERM);
    siteProcess.wait(20000);
}

// The card page shows the card's 8-bit letters (é, typographic quotes, €) as
// themselves, and what is typed there is kept in the card's code page: a
// typed dash or euro sign is no question mark, and an unchanged name keeps
// every byte.
TEST(SetupWizard, TheCardPageShowsAndKeepsTheCardsLetters) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    const std::string name = "Caf\xE9 \x93Nord\x94 \x80", phone = "555-0193", text = "Stra\xDF" "e 5";
    BYTE card[877] = {};
    std::memcpy(card + 8, name.data(), name.size());
    std::memcpy(card + 72, phone.data(), phone.size());
    std::memcpy(card + 104, text.data(), text.size());
    BYTE flags[100] = {1};
    CKcReg general = InstanceKey("\\Velmoor93", "General");
    general.SetBinary(nullptr, "Business Card", card, sizeof card);
    general.SetBinary(nullptr, "Flags", flags, sizeof flags);
    Program p(tcpLine("93"));
    ASSERT_TRUE(p.start());
    runCommand(p.frame(), ID_SETUP_WIZARD, [&](QWidget* wizard) {
        COptionsPage* page = nextToTheCardPage(wizard);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(UiControl<QLineEdit>(page, 353)->text(), QString::fromUtf8("Café “Nord” €"));
        EXPECT_EQ(UiControl<QLineEdit>(page, 1088)->text(), QString::fromUtf8("Straße 5"));
        QLineEdit* details = UiControl<QLineEdit>(page, 1088);
        details->end(false);
        details->insert(QString::fromUtf8(" – €5 “ö”"));  // as typed at the end
        uitest::saveScreenshot(wizard, "setup_wizard_card_letters");
        QTest::mouseClick(UiControl<QPushButton>(wizard, kWizFinishId), Qt::LeftButton);
    });
    std::array<char, 877> stored{};
    DWORD size = stored.size();
    ASSERT_TRUE(general.GetBinary(nullptr, "Business Card", reinterpret_cast<BYTE*>(stored.data()), &size));
    EXPECT_EQ(std::string(stored.data() + 8), name);
    EXPECT_EQ(std::string(stored.data() + 72), phone);
    EXPECT_EQ(std::string(stored.data() + 104), "Stra\xDF" "e 5 \x96 \x80" "5 \x93\xF6\x94");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.frame().Settings().general.BusinessCard) + 104),
              std::string(stored.data() + 104));
}

// The card keeps 8-bit texts: Finish with a character the card has not is
// refused with a word to the user and the wizard stays on the card page,
// where before the card was stored with '?' in its place ("?\xF3d?").
TEST(SetupWizard, ACharacterTheCardCannotKeepIsRefusedNotStoredAsAQuestionMark) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    const std::string name = "Caf\xE9 \x93Nord\x94";
    BYTE card[877] = {};
    std::memcpy(card + 8, name.data(), name.size());
    CKcReg general = InstanceKey("\\Velmoor130", "General");
    general.SetBinary(nullptr, "Business Card", card, sizeof card);
    Program p(tcpLine("130"));
    ASSERT_TRUE(p.start());
    QString told;
    bool stayed = false;
    runCommand(p.frame(), ID_SETUP_WIZARD, [&](QWidget* wizard) {
        COptionsPage* page = nextToTheCardPage(wizard);
        ASSERT_NE(page, nullptr);
        UiControl<QLineEdit>(page, 353)->setText(QString::fromUtf8("Łódź Zentrale"));
        UiControl<QLineEdit>(page, 1088)->setText(QString::fromUtf8("Café ✓"));
        uitest::answerMessageBox(told, wizard);
        QTest::mouseClick(UiControl<QPushButton>(wizard, kWizFinishId), Qt::LeftButton);
        stayed = wizard->isVisible() && page->isVisible();
        std::array<char, 877> kept{};
        DWORD size = kept.size();
        ASSERT_TRUE(general.GetBinary(nullptr, "Business Card", reinterpret_cast<BYTE*>(kept.data()), &size));
        EXPECT_EQ(std::string(kept.data() + 8), name);
        UiControl<QLineEdit>(page, 353)->setText(QString::fromUtf8("Lodz Zentrale – Café"));
        UiControl<QLineEdit>(page, 1088)->setText(QString::fromUtf8("Straße 5"));
        QTest::mouseClick(UiControl<QPushButton>(wizard, kWizFinishId), Qt::LeftButton);
    });
    EXPECT_TRUE(told.contains(QString::fromUtf8("Ł ź ✓"))) << told.toStdString();
    EXPECT_TRUE(stayed);
    std::array<char, 877> stored{};
    DWORD size = stored.size();
    ASSERT_TRUE(general.GetBinary(nullptr, "Business Card", reinterpret_cast<BYTE*>(stored.data()), &size));
    EXPECT_EQ(std::string(stored.data() + 8), "Lodz Zentrale \x96 Caf\xE9");
    EXPECT_EQ(std::string(stored.data() + 104), "Stra\xDF" "e 5");
}

// The storage page keeps a folder as the file system names it: a folder of
// a name with ü and € chosen there is the folder stored, and the page shows
// it as it is when opened again.
TEST(OptionsSheet, AFolderOfANonAsciiNameIsStoredAsTheFileSystemNamesIt) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    storeCard("94", "Control Room", "555-0194");
    const std::string folder = (platform::homeFolder() / "Aufnahmen \xC3\xBC \xE2\x82\xAC").string();
    const RestoredStorageFolder restore;
    std::filesystem::create_directories(folder);
    Program p(tcpLine("94"));
    ASSERT_TRUE(p.start());
    runCommand(p.frame(), ID_OPTIONS, [&](QWidget* w) {
        auto* sheet = dynamic_cast<CVisualSettings*>(w);
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(sheet->Page(3)->TemplateId(), 330);
        on<QLineEdit>(sheet, 3, 344)->setText(QString::fromStdString(folder));
        QTest::mouseClick(UiControl<QPushButton>(sheet, IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(std::string(p.frame().Settings().storage.folder), folder + "/");
    EXPECT_TRUE(std::filesystem::is_directory(p.frame().Settings().storage.folder));
    CKcReg storage = CommonKey("Storage");
    EXPECT_EQ(storedText(storage, "DefaultPath"), folder + "/");
    runCommand(p.frame(), ID_OPTIONS, [&](QWidget* w) {
        auto* sheet = dynamic_cast<CVisualSettings*>(w);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(on<QLineEdit>(sheet, 3, 344)->text(), QString::fromStdString(folder + "/"));
        QTest::mouseClick(UiControl<QPushButton>(sheet, IDCANCEL), Qt::LeftButton);
    });
}

// The record keeps a folder of at most 259 bytes with its separator, and a
// letter outside ASCII takes two or more of them while the edit counts
// characters: a longer folder is refused with its reason and the sheet stays
// open, where it was cut to another folder without its separator; one that
// just fits is kept whole.
struct LongFolderCase {
    std::size_t letters;  // two-byte letters after the parent folder
    bool fits;
};

TEST(OptionsSheet, AFolderTooLongForTheRecordIsRefusedNotCut) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    storeCard("95", "Control Room", "555-0195");
    const RestoredStorageFolder restore;
    const std::string parent = (platform::homeFolder() / "Aufnahmen").string() + "/";
    // Room left for the letters once the separator and the terminating zero are counted.
    const std::size_t room = sizeof(StorageRecord::folder) - 2 - parent.size();
    const LongFolderCase cases[] = {
        {room / 2 + 1, false},  // one byte over
        {kPathChars - 2, false},  // as many letters as the edit takes
        {room / 2, true},         // within the record
    };
    Program p(tcpLine("95"));
    ASSERT_TRUE(p.start());
    for (const LongFolderCase& c : cases) {
        SCOPED_TRACE(c.letters);
        std::string folder = parent;
        for (std::size_t i = 0; i < c.letters; ++i) folder += "\xC3\xBC";  // ü
        const std::string before = p.frame().Settings().storage.folder;
        const std::string storedBefore = storedStorageFolder();
        runCommand(p.frame(), ID_OPTIONS, [&](QWidget* w) {
            auto* sheet = dynamic_cast<CVisualSettings*>(w);
            ASSERT_NE(sheet, nullptr);
            sheet->Pages()->setCurrentIndex(0);
            on<QLineEdit>(sheet, 3, 344)->setText(QString::fromStdString(folder));
            const std::size_t told = p.ui.messages.size();
            QTest::mouseClick(UiControl<QPushButton>(sheet, IDOK), Qt::LeftButton);
            if (c.fits) {
                EXPECT_FALSE(sheet->isVisible());
                EXPECT_EQ(p.ui.messages.size(), told);
                return;
            }
            EXPECT_TRUE(sheet->isVisible());
            EXPECT_EQ(sheet->Pages()->currentIndex(), 3);
            ASSERT_EQ(p.ui.messages.size(), told + 1);
            EXPECT_EQ(p.ui.messages.back(), kFolderTooLongText);
            QTest::mouseClick(UiControl<QPushButton>(sheet, IDCANCEL), Qt::LeftButton);
        });
        EXPECT_EQ(std::string(p.frame().Settings().storage.folder), c.fits ? folder + "/" : before);
        EXPECT_EQ(storedStorageFolder(), c.fits ? folder + "/" : storedBefore);
    }
}
