/*
 * Tests for the About dialog and the identity page. They write registration values to the
 * registry, build the dialogs, and check three things: the text the controls show, the record the
 * page fills on close, and the command the About button sends. A fixture installs the UI language
 * before each test and holds a uitest guard while the test runs. A stub source decides whether the
 * About box's button 1002 is enabled, and a message window records the commands it receives. The
 * identity tests first create and store a key in the identity store, so the page has a current key
 * to read.
 */
#include "trennick/ui/about_dlg.h"

#include "platform/registry.h"
#include "tavicore/station_identity.h"
#include "tavicore/ui/testing/ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstring>

namespace {

// Creates the product's registry key if needed and stores the two names as REG_SZ values. The size
// passed counts the closing NUL, so a 3-letter name takes 4 bytes. A failed create marks the test
// failed and returns from this helper before any value is written.
void writeRegistration(const char* user, const char* company) {
    platform::HKEY key = 0;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, "software\\Quennel\\Velmoor\\1.000.0", 0,
                                       nullptr, 0, 0xF003F, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(platform::RegSetValueEx(key, "UserName", 0, platform::REG_SZ, reinterpret_cast<const BYTE*>(user),
                                      static_cast<DWORD>(std::strlen(user) + 1)),
              ERROR_SUCCESS);
    EXPECT_EQ(platform::RegSetValueEx(key, "CompanyName", 0, platform::REG_SZ, reinterpret_cast<const BYTE*>(company),
                                      static_cast<DWORD>(std::strlen(company) + 1)),
              ERROR_SUCCESS);
    platform::RegCloseKey(key);
}

// The value that QueryButtonEnabled returns is whatever the test puts in `enabled`. The default of
// 0 leaves button 1002 disabled.
class Source : public CAboutSource {
public:
    int enabled = 0;
    int QueryButtonEnabled() override { return enabled; }
};

// Keeps the wParam of each WM_COMMAND and answers 0 to every message. A test can then check which
// commands the About box sent to its owner window.
class MainWindow : public platform::MessageWindow {
public:
    std::vector<WPARAM> commands;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM) override {
        if (msg == WM_COMMAND) {
            commands.push_back(wParam);
        }
        return 0;
    }
};

// Reads the current key into a zeroed buffer. Comparing two reads shows whether OnApply wrote a
// new key.
std::string thisKey(CUUIDdb& identity) {
    char key[256] = {};
    identity.dbGUIDThisReadKey(key, sizeof key);
    return key;
}

class AboutAndIdentity : public ::testing::Test {
protected:
    void SetUp() override { uitest::installLanguage(); }
    uitest::Guard guard;
};

}  // namespace

TEST_F(AboutAndIdentity, AboutShowsUnknownWithoutRegistration) {
    Source source;
    CAboutDlg about(&source, 0);
    EXPECT_EQ(UiControl<QLabel>(&about, 1093)->text(), "Unknown");
    EXPECT_EQ(UiControl<QLabel>(&about, 1184)->text(), "Unknown");
    EXPECT_EQ(UiControl<QLabel>(&about, 336)->text().toStdString(), UiString(10000) + " " + UiString(501));
    EXPECT_FALSE(UiControl<QPushButton>(&about, 1002)->isEnabled());
}

TEST_F(AboutAndIdentity, AboutShowsTheRegistrationAndItsButtonCommandsTheMainWindow) {
    writeRegistration("Ada Lovelace", "Analytical Engines Ltd");
    Source source;
    source.enabled = 1;
    MainWindow main;
    ASSERT_TRUE(main.create());
    CAboutDlg about(&source, main.hwnd());
    EXPECT_EQ(UiControl<QLabel>(&about, 1093)->text(), "Ada Lovelace");
    EXPECT_EQ(UiControl<QLabel>(&about, 1184)->text(), "Analytical Engines Ltd");
    // Queued with a zero delay so the clicks run inside DoModal's event loop. Button 1002 sends
    // one command, then OK makes DoModal return IDOK.
    QTimer::singleShot(0, [&] {
        uitest::saveScreenshot(&about, "about_box");
        QTest::mouseClick(UiControl<QPushButton>(&about, 1002), Qt::LeftButton);
        QTest::mouseClick(UiControl<QPushButton>(&about, IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(about.DoModal(), IDOK);
    EXPECT_EQ(main.commands, (std::vector<WPARAM>{CAboutDlg::kCmdButton}));
}

// A zeroed record opens as "Anonymous" with one space in field 1193. Closing the page writes the
// retyped field into the record, and a second page on that record shows it again.
TEST_F(AboutAndIdentity, IdentityPageStartsAnonymousAndFillsTheRecord) {
    CUUIDdb identity;
    tagIdentityRecord record{};
    CIdentifyPage page(&record, identity);
    page.OnInitDialog();
    EXPECT_EQ(UiControl<QLineEdit>(&page, 353)->text(), "Anonymous");
    EXPECT_EQ(UiControl<QLineEdit>(&page, 1193)->text(), " ");
    page.show();
    uitest::saveScreenshot(&page, "identity_page");
    UiControl<QLineEdit>(&page, 1193)->clear();
    QTest::keyClicks(UiControl<QLineEdit>(&page, 1193), "+44 20 7946 0000");
    page.OnClose();
    EXPECT_STREQ(record.name, "Anonymous");
    EXPECT_STREQ(record.phone, "+44 20 7946 0000");
    EXPECT_STREQ(record.description, " ");

    // Opened again on the filled record, it shows the record.
    CIdentifyPage again(&record, identity);
    again.OnInitDialog();
    EXPECT_EQ(UiControl<QLineEdit>(&again, 1193)->text(), "+44 20 7946 0000");
}

TEST_F(AboutAndIdentity, NewNameAsksForANewIdentity) {
    CUUIDdb identity;
    char key[256] = {};
    ASSERT_NE(identity.dbGUIDCreateKey(key, sizeof key), 0);
    ASSERT_NE(identity.dbGUIDThisWriteKey(key), 0);
    const std::string original = thisKey(identity);
    tagIdentityRecord record{};
    std::strcpy(record.name, "North gate");
    std::strcpy(record.phone, "555");

    // A changed description alone asks nothing and keeps the key. A new name asks string 65008:
    // the test clicks the answer's button id in the box, and only IDYES replaces the key.
    struct Case {
        const char* name;
        const char* description;
        int answer;  // 0: no question expected
        bool newKey;
    } cases[] = {
        {"North gate", "changed text only", 0, false},
        {"South gate", "", IDNO, false},
        {"East gate", "", IDYES, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = thisKey(identity);
        CIdentifyPage page(&record, identity);
        page.OnInitDialog();
        UiControl<QLineEdit>(&page, 353)->setText(c.name);
        UiControl<QPlainTextEdit>(&page, 1088)->setPlainText(c.description);
        std::string asked;
        if (c.answer != 0) {
            // Registered before OnApply, so the callback reads and answers the modal box while
            // OnApply waits on it.
            uitest::whenModal([&](QWidget* box) {
                asked = static_cast<QMessageBox*>(box)->text().toStdString();
                QTest::mouseClick(UiControl<QPushButton>(box, c.answer), Qt::LeftButton);
            });
        }
        EXPECT_TRUE(page.OnApply());
        EXPECT_EQ(asked, c.answer != 0 ? UiString(65008) : std::string());
        EXPECT_EQ(thisKey(identity) != before, c.newKey);
        EXPECT_EQ(UiControl<QLineEdit>(&page, 353)->text(), c.name);  // stays in the page
        page.OnClose();
    }
    EXPECT_NE(thisKey(identity), original);
}

// With an empty record, the page proposes the stored site name and phone. The empty company gives
// field 1088 its one-space default.
TEST_F(AboutAndIdentity, IdentityPageTakesTheStationsIdentityWhenTheRecordIsEmpty) {
    writeRegistration("Ada Lovelace", "");
    CUUIDdb identity;
    char key[256] = {};
    ASSERT_NE(identity.dbGUIDCreateKey(key, sizeof key), 0);
    ASSERT_NE(identity.dbGUIDThisWriteKey(key), 0);
    tagSiteInfo info{};
    std::strcpy(info.name, "Harbour office");
    std::strcpy(info.phone, "0123");
    ASSERT_NE(identity.dbGUIDThisWriteInfo(&info), 0);
    tagIdentityRecord record{};
    CIdentifyPage page(&record, identity);
    page.OnInitDialog();
    EXPECT_EQ(UiControl<QLineEdit>(&page, 353)->text(), "Harbour office");
    EXPECT_EQ(UiControl<QLineEdit>(&page, 1193)->text(), "0123");
    EXPECT_EQ(UiControl<QPlainTextEdit>(&page, 1088)->toPlainText(), " ");  // no company: its default
}

// The record and the identity keep a business card's 8-bit texts
// (Windows-1252): the page shows typographic quotes, dashes and € as
// themselves and writes what is typed back in that code page.
TEST_F(AboutAndIdentity, IdentityPageKeepsTheCardsCodePage) {
    CUUIDdb identity;
    char key[256] = {};
    ASSERT_NE(identity.dbGUIDCreateKey(key, sizeof key), 0);
    ASSERT_NE(identity.dbGUIDThisWriteKey(key), 0);
    tagSiteInfo info{};
    std::strcpy(info.name, "Gare \x84S\xFC" "d\x93");
    std::strcpy(info.phone, "555\x96" "01");
    ASSERT_NE(identity.dbGUIDThisWriteInfo(&info), 0);
    tagIdentityRecord record{};
    {
        // Scoped so that this page's OnClose writes the record before the checks below and before
        // the second page reads it.
        CIdentifyPage page(&record, identity);
        page.OnInitDialog();
        EXPECT_EQ(UiControl<QLineEdit>(&page, 353)->text().toStdString(), "Gare „Süd“");
        EXPECT_EQ(UiControl<QLineEdit>(&page, 1193)->text().toStdString(), "555–01");
        page.OnClose();
    }
    EXPECT_STREQ(record.name, "Gare \x84S\xFC" "d\x93");
    EXPECT_STREQ(record.phone, "555\x96" "01");
    CIdentifyPage page(&record, identity);
    page.OnInitDialog();
    UiControl<QLineEdit>(&page, 353)->setText("Quai ‘Est’ – 5 €");
    UiControl<QPlainTextEdit>(&page, 1088)->setPlainText("Ouvert … ™");
    page.OnClose();
    EXPECT_STREQ(record.name, "Quai \x91" "Est\x92 \x96 5 \x80");
    EXPECT_STREQ(record.description, "Ouvert \x85 \x99");
}

// The installation's names read by their letters, as the setup wizard reads
// them: UTF-8 as it is, an older installer's 8-bit text as Windows-1252. The
// About box shows them; the identity page proposes them and keeps them in the
// card's code page.
TEST_F(AboutAndIdentity, TheInstallationsNamesShowByTheirLetters) {
    // Each case gives the registry bytes, the text expected on screen, and the 8-bit bytes the
    // record must hold after OnClose.
    const struct {
        const char* id;
        const char* user;
        const char* company;
        std::string shownUser, shownCompany;
        const char* recordName;
    } cases[] = {
        {"utf-8", "Zoë Ærøskøbing", "Bäckerei „Süd“ – € 5", "Zoë Ærøskøbing", "Bäckerei „Süd“ – € 5",
         "Zo\xEB \xC6r\xF8sk\xF8" "bing"},
        {"8-bit", "Caf\xE9 \x84Nord\x93", "M\xFChle \x96 \x80", "Café „Nord“", "Mühle – €", "Caf\xE9 \x84Nord\x93"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Rewritten in each case, so the second case replaces the first case's values under the
        // same key.
        writeRegistration(c.user, c.company);
        Source source;
        CAboutDlg about(&source, 0);
        EXPECT_EQ(UiControl<QLabel>(&about, 1093)->text().toStdString(), c.shownUser);
        EXPECT_EQ(UiControl<QLabel>(&about, 1184)->text().toStdString(), c.shownCompany);
        CUUIDdb identity;
        tagIdentityRecord record{};
        CIdentifyPage page(&record, identity);
        page.OnInitDialog();
        EXPECT_EQ(UiControl<QLineEdit>(&page, 353)->text().toStdString(), c.shownUser);
        EXPECT_EQ(UiControl<QPlainTextEdit>(&page, 1088)->toPlainText().toStdString(), c.shownCompany);
        page.OnClose();
        EXPECT_STREQ(record.name, c.recordName);
    }
}
