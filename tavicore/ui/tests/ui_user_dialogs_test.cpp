#include "tavicore/ui/ui_user_dialogs.h"

#include "common/ansi_text.h"
#include "common/kc_reg.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/folders.h"
#include "tavicore/log_write.h"
#include "tavicore/ui/testing/ui_test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVariant>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr const char* kProductKey = "software\\Quennel\\Velmoor\\1.000.0";

std::string usersFolder() {
    auto folder = platform::homeFolder() / "users";
    std::filesystem::create_directories(folder);
    return folder.string();
}

_tag_user makeUser(const char* name, const char* password, DWORD rights) {
    _tag_user u{};
    std::strncpy(u.name, name, sizeof u.name - 1);
    std::strncpy(u.password, password, sizeof u.password - 1);
    u.rights = rights;
    return u;
}

struct LogLine {
    DWORD id;
    std::string name;
};

class UserDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::installLanguage();
        SetUserDialogLogWriter([this](DWORD id, const std::string& name) { log.push_back({id, name}); });
    }
    void TearDown() override { SetUserDialogLogWriter(nullptr); }

    std::vector<LogLine> log;
    uitest::Guard guard;
};

// A users file with the administrator and one operator.
std::unique_ptr<CUsersManager> managerWithUsers() {
    auto manager = std::make_unique<CUsersManager>(usersFolder().c_str(), kProductKey);
    manager->Load();
    manager->DiscardUserList();
    auto admin = makeUser("admin", "secret", 1);
    auto mia = makeUser("mia", "pw1", 2);
    EXPECT_EQ(manager->AddUser(&mia), USER_OK);
    EXPECT_EQ(manager->AddUser(&admin), USER_OK);
    EXPECT_EQ(manager->Save(), USER_OK);
    return manager;
}

std::vector<std::string> listNames(QWidget* dialog) {
    std::vector<std::string> names;
    auto* list = UiControl<QTreeWidget>(dialog, 1061);
    for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i) {
        names.push_back(list->topLevelItem(i)->text(0).toStdString());
    }
    return names;
}

// The centre of a user's row in the list, where a user clicks it.
QPoint rowCentre(QWidget* dialog, const char* name) {
    auto* list = UiControl<QTreeWidget>(dialog, 1061);
    auto items = list->findItems(name, Qt::MatchExactly, 0);
    EXPECT_EQ(items.size(), 1);
    return items.isEmpty() ? QPoint() : list->visualItemRect(items.front()).center();
}

void selectRow(QWidget* dialog, const char* name) {
    auto* list = UiControl<QTreeWidget>(dialog, 1061);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(dialog, name));
    ASSERT_NE(list->currentItem(), nullptr);
    ASSERT_EQ(list->currentItem()->text(0), name);
}

void clickControl(QWidget* dialog, int id) {
    auto* b = UiControl<QAbstractButton>(dialog, id);
    ASSERT_NE(b, nullptr) << "control " << id;
    QTest::mouseClick(b, Qt::LeftButton);
}

}  // namespace

TEST_F(UserDialogs, LoginAcceptsTypedNameAndPasswordAndRemembersTheName) {
    _tag_user typed{};
    {
        CUserLoginDlg dialog(&typed, "Log in to Velmoor");
        EXPECT_EQ(dialog.windowTitle(), "Log in to Velmoor");
        auto* name = UiControl<QLineEdit>(&dialog, 353);
        auto* password = UiControl<QLineEdit>(&dialog, 1003);
        auto* ok = UiControl<QPushButton>(&dialog, IDOK);
        ASSERT_TRUE(name && password && ok);
        EXPECT_EQ(name->text(), "admin");  // the first time
        EXPECT_TRUE(password->text().isEmpty());
        QTimer::singleShot(0, [&] {
            uitest::saveScreenshot(&dialog, "login_dialog");
            name->selectAll();
            QTest::keyClick(name, Qt::Key_Delete);
            EXPECT_FALSE(ok->isEnabled());  // nothing typed: OK is off
            QTest::keyClicks(name, "operator-with-a-name-longer-than-29");
            EXPECT_TRUE(ok->isEnabled());
            QTest::keyClick(name, Qt::Key_Return);  // moves on to the password
            EXPECT_EQ(dialog.focusWidget(), password);
            QTest::keyClicks(password, "pw");
            QTest::keyClick(password, Qt::Key_Return);  // acts as OK
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
    EXPECT_STREQ(typed.name, "operator-with-a-name-longer-t");  // cut to 29
    EXPECT_STREQ(typed.password, "pw");
    // A typed password is no login yet: the users manager logs it once checked.
    EXPECT_TRUE(log.empty());

    CUserLoginDlg again(&typed, nullptr);
    EXPECT_EQ(UiControl<QLineEdit>(&again, 353)->text(), "operator-with-a-name-longer-than-29");
}

// Answers each login dialog that appears, while it lives, with the next
// password of its list; when the list is used up it cancels.
class LoginAnswerer {
public:
    explicit LoginAnswerer(std::vector<const char*> passwords, QString name = QStringLiteral("mia"))
        : m_passwords(std::move(passwords)), m_name(std::move(name)) {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
        m_poll.start();
    }
    int shown() const { return m_shown; }

private:
    void poll() {
        QWidget* dialog = QApplication::activeModalWidget();
        // Marked on the window itself: a later dialog may reuse the same address.
        if (dialog == nullptr || !dialog->isVisible() || dialog->property("answered").toBool()) {
            return;
        }
        dialog->setProperty("answered", true);
        ++m_shown;
        if (m_next >= m_passwords.size()) {
            clickControl(dialog, IDCANCEL);
            return;
        }
        auto* name = UiControl<QLineEdit>(dialog, 353);
        name->clear();
        name->insert(m_name);  // typed as one input: the key clicks of QTest know ASCII only
        UiControl<QLineEdit>(dialog, 1003)->insert(QString::fromUtf8(m_passwords[m_next++]));
        clickControl(dialog, IDOK);
    }

    std::vector<const char*> m_passwords;
    QString m_name;
    std::size_t m_next = 0;
    int m_shown = 0;
    QTimer m_poll;
};

TEST_F(UserDialogs, LoginThroughTheManagerSucceedsOrFails) {
    auto manager = managerWithUsers();
    CUserDialogs ui;
    manager->SetUi(&ui);
    struct Case {
        std::vector<const char*> passwords;
        int result;
        int dialogs;
    } cases[] = {
        {{"pw1"}, USER_OK, 1},
        {{"wrong", "pw1"}, USER_OK, 2},  // a refused password asks again
        {{"wrong"}, E_USER_REFUSED, 2},  // then cancelled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialogs);
        LoginAnswerer answerer(c.passwords);
        EXPECT_EQ(manager->DoLoginDialog("Login"), c.result);
        EXPECT_EQ(answerer.shown(), c.dialogs);
        _tag_user user{};
        EXPECT_EQ(manager->GetLoginUser(&user) == USER_OK && std::strcmp(user.name, "mia") == 0,
                  c.result == USER_OK);
    }
}

// A user added through the user dialog logs in through the login dialog with
// the name typed in other capitals, any letter's; the password's case counts.
TEST_F(UserDialogs, LoginTakesTheNameTypedInOtherCapitals) {
    struct Case {
        const char* added;
        const char* typed;
        const char* password;
        int result;
    } cases[] = {
        {"Jürgen", "JÜRGEN", "Pw", USER_OK},
        {"Élodie", "éLODIE", "Pw", USER_OK},
        {"Jürgen", "JÜRGEN", "PW", E_USER_REFUSED},
        {"Jürgen", "JURGEN", "Pw", E_USER_REFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto manager = managerWithUsers();
        _tag_user added{};
        CUserDlg dialog(&added, CUserDlg::kModeNew);
        QTimer::singleShot(0, [&] {
            UiControl<QLineEdit>(&dialog, 353)->insert(QString::fromUtf8(c.added));
            QTest::keyClicks(UiControl<QLineEdit>(&dialog, 1003), "Pw");
            QTest::keyClicks(UiControl<QLineEdit>(&dialog, 1002), "Pw");
            clickControl(&dialog, IDOK);
        });
        ASSERT_EQ(dialog.DoModal(), IDOK);
        ASSERT_EQ(manager->AddUser(&added), USER_OK);
        _tag_user twin = added;
        std::strcpy(twin.name, UiControl<QLineEdit>(&dialog, 353)->text().toUpper().toLatin1().constData());
        EXPECT_EQ(manager->AddUser(&twin), E_USER_EXISTS);  // no second user in other capitals

        CUserDialogs ui;
        manager->SetUi(&ui);
        LoginAnswerer answerer({c.password}, QString::fromUtf8(c.typed));
        EXPECT_EQ(manager->DoLoginDialog("Login"), c.result);
        _tag_user user{};
        EXPECT_EQ(manager->GetLoginUser(&user) == 1 && std::strcmp(user.name, added.name) == 0, c.result == USER_OK);
    }
}

TEST_F(UserDialogs, LoginCancelsItselfWhenNobodyAnswers) {
    _tag_user typed{};
    CUserLoginDlg dialog(&typed, nullptr);
    dialog.SetTimeoutMs(50);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(typed.name[0], '\0');
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(CUserLoginDlg::kTimeoutMs, 45000u);
}

TEST_F(UserDialogs, LoginEscapeAndCloseBoxCancel) {
    for (bool closeBox : {false, true}) {
        _tag_user typed{};
        CUserLoginDlg dialog(&typed, nullptr);
        QTimer::singleShot(0, [&] {
            if (closeBox) {
                dialog.close();
            } else {
                QTest::keyClick(&dialog, Qt::Key_Escape);
            }
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
}

TEST_F(UserDialogs, WarningEndsByTimerAndRemembersTheCheckBox) {
    {
        CUserPwdWarn warning;
        warning.SetTimeoutMs(50);
        QTimer::singleShot(0, [&] {
            uitest::saveScreenshot(&warning, "default_password_warning");
            QTest::mouseClick(UiControl<QCheckBox>(&warning, 1007), Qt::LeftButton,
                              {}, QPoint(5, 5));
        });
        EXPECT_EQ(warning.DoModal(), IDOK);  // ended by its timer
        EXPECT_FALSE(warning.isVisible());
    }
    DWORD stored = 0;
    CKcReg reg("Quennel", "Velmoor", "1.000.0", "Users");
    ASSERT_TRUE(reg.GetDword(nullptr, "DontShowWarning", &stored));
    EXPECT_EQ(stored, 1u);

    CUserPwdWarn again;
    again.SetTimeoutMs(60000);
    EXPECT_EQ(again.DoModal(), IDOK);  // switched off: ends at once, never shown
    EXPECT_FALSE(again.isVisible());
}

TEST_F(UserDialogs, UserDialogNeedsMatchingPasswordsAndIgnoresReturnAndEscape) {
    _tag_user user = makeUser("stale", "stale", 4);
    CUserDlg dialog(&user, CUserDlg::kModeNew);
    EXPECT_EQ(user.name[0], '\0');  // new mode clears the record
    EXPECT_TRUE(UiControl<QRadioButton>(&dialog, 1007)->isChecked());
    QTimer::singleShot(0, [&] {
        auto* ok = UiControl<QPushButton>(&dialog, IDOK);
        QTest::keyClicks(UiControl<QLineEdit>(&dialog, 353), "bob");
        QTest::keyClicks(UiControl<QLineEdit>(&dialog, 1003), "abc");
        QTest::keyClicks(UiControl<QLineEdit>(&dialog, 1002), "abd");
        EXPECT_FALSE(ok->isEnabled());
        QTest::keyClick(UiControl<QLineEdit>(&dialog, 1002), Qt::Key_Backspace);
        QTest::keyClicks(UiControl<QLineEdit>(&dialog, 1002), "c");
        EXPECT_TRUE(ok->isEnabled());
        QTest::keyClick(UiControl<QLineEdit>(&dialog, 1002), Qt::Key_Return);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible());  // neither key ended it
        QTest::mouseClick(UiControl<QRadioButton>(&dialog, 1008), Qt::LeftButton, {}, QPoint(5, 5));
        uitest::saveScreenshot(&dialog, "user_dialog");
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_STREQ(user.name, "bob");
    EXPECT_STREQ(user.password, "abc");
    EXPECT_EQ(user.rights, 4u);
}

TEST_F(UserDialogs, EditingTheAdministratorCannotChangeItsRights) {
    _tag_user admin = makeUser("admin", "secret", 1);
    CUserDlg dialog(&admin, CUserDlg::kModeEdit);
    EXPECT_FALSE(UiControl<QLineEdit>(&dialog, 353)->isEnabled());
    EXPECT_EQ(UiControl<QLineEdit>(&dialog, 1003)->text(), "secret");
    EXPECT_EQ(UiControl<QLineEdit>(&dialog, 1002)->text(), "secret");
    for (int id : {1005, 1007, 1008}) {
        EXPECT_FALSE(UiControl<QRadioButton>(&dialog, id)->isEnabled()) << id;
    }
    EXPECT_TRUE(UiControl<QRadioButton>(&dialog, 1005)->isChecked());
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(UiControl<QRadioButton>(&dialog, 1008), Qt::LeftButton, {}, QPoint(5, 5));
        clickControl(&dialog, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(admin.rights, 1u);
}

TEST_F(UserDialogs, UsersListAddsEditsAndRemovesButKeepsTheAdministrator) {
    auto manager = managerWithUsers();
    CUsersDlg dialog(*manager);
    EXPECT_EQ(listNames(&dialog), (std::vector<std::string>{"admin", "mia"}));
    std::vector<std::string> boxes;
    // Each scripted step runs inside the list's modal loop.
    QTimer::singleShot(0, [&] {
        uitest::saveScreenshot(&dialog, "users_list");
        // Add "zoe".
        uitest::whenModal([&](QWidget* user) {
            QTest::keyClicks(UiControl<QLineEdit>(user, 353), "zoe");
            QTest::keyClicks(UiControl<QLineEdit>(user, 1003), "z");
            QTest::keyClicks(UiControl<QLineEdit>(user, 1002), "z");
            clickControl(user, IDOK);
        }, &dialog);
        clickControl(&dialog, 3);
        EXPECT_EQ(listNames(&dialog), (std::vector<std::string>{"admin", "mia", "zoe"}));

        // Adding "mia" again is refused with string 59404.
        uitest::whenModal([&](QWidget* user) {
            QTest::keyClicks(UiControl<QLineEdit>(user, 353), "mia");
            clickControl(user, IDOK);
        }, &dialog);
        bool refusedShown = false;
        {
            auto* poll = new QTimer(&dialog);
            poll->setInterval(5);
            QObject::connect(poll, &QTimer::timeout, [&, poll] {
                auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (mb != nullptr) {
                    refusedShown = mb->text().toStdString() == UiString(59404);
                    poll->stop();
                    mb->button(QMessageBox::Ok)->click();
                }
            });
            poll->start();
        }
        clickControl(&dialog, 3);
        EXPECT_TRUE(refusedShown);

        // Edit "mia" by a double click on its row: rights to viewer.
        uitest::whenModal([&](QWidget* user) {
            if (auto* box = qobject_cast<QMessageBox*>(user)) {
                ADD_FAILURE() << box->text().toStdString();
                box->button(QMessageBox::Ok)->click();
                return;
            }
            EXPECT_EQ(UiControl<QLineEdit>(user, 353)->text(), "mia");
            QTest::mouseClick(UiControl<QRadioButton>(user, 1008), Qt::LeftButton, {}, QPoint(5, 5));
            clickControl(user, IDOK);
        }, &dialog);
        {
            QWidget* viewport = UiControl<QTreeWidget>(&dialog, 1061)->viewport();
            const QPoint at = rowCentre(&dialog, "mia");
            QTest::mousePress(viewport, Qt::LeftButton, {}, at);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        }

        // Remove the administrator: asked, refused with string 65120, the row stays.
        selectRow(&dialog, "admin");
        uitest::whenModal([&](QWidget* box) {
            boxes.push_back(static_cast<QMessageBox*>(box)->text().toStdString());
            static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
            uitest::whenModal([&](QWidget* refusal) {
                boxes.push_back(static_cast<QMessageBox*>(refusal)->text().toStdString());
                static_cast<QMessageBox*>(refusal)->button(QMessageBox::Ok)->click();
            }, &dialog);
        }, &dialog);
        clickControl(&dialog, 4);
        EXPECT_EQ(listNames(&dialog), (std::vector<std::string>{"admin", "mia", "zoe"}));

        // Remove "zoe": asked, answered Yes, gone.
        selectRow(&dialog, "zoe");
        uitest::whenModal([&](QWidget* box) {
            static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
        }, &dialog);
        clickControl(&dialog, 4);
        EXPECT_EQ(listNames(&dialog), (std::vector<std::string>{"admin", "mia"}));
        clickControl(&dialog, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], UiString(59406));
    EXPECT_EQ(boxes[1], UiString(65120));

    CUsersManager reloaded(usersFolder().c_str(), kProductKey);
    ASSERT_EQ(reloaded.Load(), USER_OK);
    _tag_user mia{};
    ASSERT_EQ(reloaded.GetUser("mia", &mia), USER_OK);
    EXPECT_EQ(mia.rights, 4u);
    EXPECT_NE(reloaded.GetUser("admin", &mia), E_USER_NOTFOUND);
    EXPECT_EQ(reloaded.GetUser("zoe", &mia), E_USER_NOTFOUND);
    std::vector<DWORD> ids;
    for (const auto& line : log) {
        ids.push_back(line.id);
    }
    // Adding and editing users are no logins.
    EXPECT_EQ(ids, (std::vector<DWORD>{kLogUsersOpened, kLogUserAdded, kLogUserEdited, kLogUserRemoved}));
}

TEST_F(UserDialogs, UsersListCancelDropsAdditions) {
    auto manager = managerWithUsers();
    CUsersDlg dialog(*manager);
    QTimer::singleShot(0, [&] {
        uitest::whenModal([&](QWidget* user) {
            QTest::keyClicks(UiControl<QLineEdit>(user, 353), "temp");
            clickControl(user, IDOK);
        }, &dialog);
        clickControl(&dialog, 3);
        EXPECT_EQ(listNames(&dialog).size(), 3u);
        clickControl(&dialog, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    _tag_user temp{};
    EXPECT_EQ(manager->GetUser("temp", &temp), E_USER_NOTFOUND);
}

namespace {

// A name as older programs kept it: 8-bit text (Windows-1252).
std::string eightBit(const char* utf8) { return ansi_text::ToWindows1252(utf8); }

// Adds a user through the users list's Add button and the user dialog.
void addThroughTheList(QWidget* list, const std::string& name, const char* password) {
    uitest::whenModal([&](QWidget* user) {
        UiControl<QLineEdit>(user, 353)->insert(QString::fromStdString(name));  // one input: any letter
        UiControl<QLineEdit>(user, 1003)->insert(QString::fromUtf8(password));
        UiControl<QLineEdit>(user, 1002)->insert(QString::fromUtf8(password));
        clickControl(user, IDOK);
    }, list);
    clickControl(list, 3);
}

// Notes and answers every message box shown while it lives.
class BoxWatch {
public:
    BoxWatch() {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text().toStdString());
                box->button(QMessageBox::Ok)->click();
            }
        });
        m_poll.start();
    }
    std::vector<std::string> texts;

private:
    QTimer m_poll;
};

// Logs in through the manager's login dialog with a name and password typed.
int loginAs(CUsersManager& manager, const std::string& name, const char* password) {
    CUserDialogs ui;
    manager.SetUi(&ui);
    LoginAnswerer answerer({password}, QString::fromStdString(name));
    const int result = manager.DoLoginDialog("Login");
    manager.SetUi(nullptr);
    return result;
}

}  // namespace

// Names with letters outside Latin-1 keep every letter: added through the users
// list, written to the users file, read back, shown in the list, the user
// dialog and the login dialog, logged and logged in by their letters. A name
// is cut to 29 bytes before a letter, never inside one.
TEST_F(UserDialogs, EveryLetterOfANameIsKept) {
    const std::string a27 = "abcdefghijklmnopqrstuvwxyzA";
    ASSERT_EQ(a27.size(), 27u);
    struct Case {
        std::string typed, kept;
    };
    const Case kCases[] = {
        {"Łucja", "Łucja"},
        {"Żucja", "Żucja"},  // not the same user as "Łucja"
        {"Šárka", "Šárka"},
        {"Œdipe €", "Œdipe €"},
        {"Jürgen", "Jürgen"},
        {a27 + "ż", a27 + "ż"},   // 29 bytes, the last letter of two
        {a27 + "Bż", a27 + "B"},  // the letter across byte 29 is left out whole
    };
    auto manager = managerWithUsers();
    {
        BoxWatch boxes;
        CUsersDlg dialog(*manager);
        QTimer::singleShot(0, [&] {
            for (const Case& c : kCases) {
                addThroughTheList(&dialog, c.typed, "Hasło");
            }
            uitest::saveScreenshot(&dialog, "users_list_letters");
            clickControl(&dialog, IDOK);
        });
        ASSERT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(boxes.texts, std::vector<std::string>{});  // no name refused as another's
    }
    std::vector<std::string> logged;
    for (const auto& line : log) {
        if (line.id == kLogUserAdded) logged.push_back(line.name);
    }
    std::vector<std::string> kept;
    for (const Case& c : kCases) kept.push_back(c.kept);
    EXPECT_EQ(logged, kept);

    CUsersManager reloaded(usersFolder().c_str(), kProductKey);
    ASSERT_EQ(reloaded.Load(), USER_OK);
    EXPECT_EQ(reloaded.GetUserCount(), 2 + int(std::size(kCases)));
    {
        CUsersDlg list(reloaded);
        std::vector<std::string> shown = listNames(&list);
        for (const Case& c : kCases) {
            EXPECT_NE(std::find(shown.begin(), shown.end(), c.kept), shown.end()) << c.kept;
        }
    }
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.typed);
        _tag_user stored{};
        ASSERT_EQ(reloaded.GetUser(c.kept.c_str(), &stored), USER_OK);
        EXPECT_EQ(std::string(stored.name), c.kept);  // UTF-8 in the file
        EXPECT_EQ(std::string(stored.password), "Hasło");
        {
            CUserDlg edit(&stored, CUserDlg::kModeEdit);
            EXPECT_EQ(UiControl<QLineEdit>(&edit, 353)->text().toStdString(), c.kept);
            EXPECT_EQ(UiControl<QLineEdit>(&edit, 1003)->text().toStdString(), "Hasło");
        }
        ASSERT_EQ(loginAs(reloaded, c.typed, "Hasło"), USER_OK);
        _tag_user in{};
        ASSERT_EQ(reloaded.GetLoginUser(&in), 1);
        EXPECT_EQ(std::string(in.name), c.kept);
        // A password that differs in a letter outside Latin-1 is no password.
        EXPECT_EQ(loginAs(reloaded, c.typed, "Hasżo"), E_USER_REFUSED);
        // The login dialog opens with the name last typed.
        _tag_user none{};
        CUserLoginDlg again(&none, nullptr);
        EXPECT_EQ(UiControl<QLineEdit>(&again, 353)->text().toStdString(), c.typed);
    }
}

// Users kept in 8-bit text by older programs are shown by their letters, keep
// their names when edited, and log in by the names typed.
TEST_F(UserDialogs, NamesKeptIn8BitTextAreShownEditedAndLogInByTheirLetters) {
    const std::string longName = "Šárka-" + std::string(23, 'x');  // 29 letters, 29 bytes in 8 bits
    const std::string kNames[] = {"Œdipe €", "Šárka", "Jürgen", longName};
    auto manager = managerWithUsers();
    for (const std::string& name : kNames) {
        _tag_user user = makeUser(eightBit(name.c_str()).c_str(), eightBit("€uro-Paß").c_str(), 2);
        ASSERT_EQ(manager->AddUser(&user), USER_OK);
    }
    ASSERT_EQ(manager->Save(), USER_OK);
    {
        CUsersDlg dialog(*manager);
        QTimer::singleShot(0, [&] {
            for (const std::string& name : kNames) {
                SCOPED_TRACE(name);
                uitest::whenModal([&](QWidget* user) {
                    if (auto* box = qobject_cast<QMessageBox*>(user)) {
                        ADD_FAILURE() << box->text().toStdString();
                        box->button(QMessageBox::Ok)->click();
                        return;
                    }
                    EXPECT_EQ(UiControl<QLineEdit>(user, 353)->text().toStdString(), name);
                    EXPECT_EQ(UiControl<QLineEdit>(user, 1003)->text().toStdString(), "€uro-Paß");
                    QTest::mouseClick(UiControl<QRadioButton>(user, 1008), Qt::LeftButton, {}, QPoint(5, 5));
                    clickControl(user, IDOK);
                }, &dialog);
                selectRow(&dialog, name.c_str());
                clickControl(&dialog, 5);
            }
            clickControl(&dialog, IDOK);
        });
        ASSERT_EQ(dialog.DoModal(), IDOK);
    }
    CUsersManager reloaded(usersFolder().c_str(), kProductKey);
    ASSERT_EQ(reloaded.Load(), USER_OK);
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        _tag_user stored{};
        ASSERT_EQ(reloaded.GetUser(name.c_str(), &stored), USER_OK);
        EXPECT_EQ(stored.rights, 4u);
        EXPECT_EQ(std::string(stored.name), eightBit(name.c_str()));  // the name as it was
        ASSERT_EQ(loginAs(reloaded, name, "€uro-Paß"), USER_OK);
        EXPECT_EQ(loginAs(reloaded, name, "€uro-Pas"), E_USER_REFUSED);
    }
}

// A password an older program kept in 8-bit text keeps its bytes in the users
// file when the user dialog's OK is pressed without changing it, so that
// program, which compares passwords byte for byte, still takes it; a password
// changed is written as UTF-8. Each logs in by its letters.
TEST_F(UserDialogs, AnUnchangedPasswordKeptIn8BitTextKeepsItsBytes) {
    const std::string longPassword = "€" + std::string(28, 'x');  // 29 letters, 29 bytes in 8 bits
    struct Case {
        const char* what;
        std::string password;  // as the older program kept it, in letters
        const char* typed;     // null: left as it showed
        bool changeRights;
        std::string kept;      // the bytes in the users file
    };
    const Case kCases[] = {
        {"nothing changed", "Grüße€", nullptr, false, eightBit("Grüße€")},
        {"the rights changed", "Grüße€", nullptr, true, eightBit("Grüße€")},
        {"a password longer in UTF-8 than a field keeps", longPassword, nullptr, false, eightBit(longPassword.c_str())},
        {"the password changed", "Grüße€", "Straße", false, "Straße"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        auto manager = managerWithUsers();
        _tag_user user = makeUser(eightBit("Jürgen Müß").c_str(), eightBit(c.password.c_str()).c_str(), 2);
        ASSERT_EQ(manager->AddUser(&user), USER_OK);
        ASSERT_EQ(manager->Save(), USER_OK);
        {
            CUsersDlg dialog(*manager);
            QTimer::singleShot(0, [&] {
                uitest::whenModal([&](QWidget* edit) {
                    EXPECT_EQ(UiControl<QLineEdit>(edit, 1003)->text().toStdString(), c.password);
                    if (c.typed != nullptr) {
                        UiControl<QLineEdit>(edit, 1003)->setText(QString::fromUtf8(c.typed));
                        UiControl<QLineEdit>(edit, 1002)->setText(QString::fromUtf8(c.typed));
                    }
                    if (c.changeRights) {
                        QTest::mouseClick(UiControl<QRadioButton>(edit, 1008), Qt::LeftButton, {}, QPoint(5, 5));
                    }
                    clickControl(edit, IDOK);
                }, &dialog);
                selectRow(&dialog, "Jürgen Müß");
                clickControl(&dialog, 5);
                clickControl(&dialog, IDOK);
            });
            ASSERT_EQ(dialog.DoModal(), IDOK);
        }
        CUsersManager reloaded(usersFolder().c_str(), kProductKey);
        ASSERT_EQ(reloaded.Load(), USER_OK);
        _tag_user stored{};
        ASSERT_EQ(reloaded.GetUser("Jürgen Müß", &stored), USER_OK);
        EXPECT_EQ(std::string(stored.name), eightBit("Jürgen Müß"));
        EXPECT_EQ(std::string(stored.password), c.kept);  // as an older program compares it
        EXPECT_EQ(stored.rights, c.changeRights ? 4u : 2u);
        const std::string letters = c.typed != nullptr ? c.typed : c.password;
        EXPECT_EQ(loginAs(reloaded, "Jürgen Müß", letters.c_str()), USER_OK);
    }
}

// A login through the login dialog is logged by the users manager through the
// log client into the real activity log: event 43 with the user's name, which
// the log engine's reader gives back by its letters, cut between letters where
// the 30 bytes of the user field end.
TEST_F(UserDialogs, ALoginIsLoggedWithTheLettersOfTheName) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    const std::string typed = "Łucja Żółć-Świętokrzyska";  // 31 bytes
    const std::string stored = "Łucja Żółć-Świętokrzys";    // the first 29 bytes, whole letters
    auto manager = managerWithUsers();
    _tag_user user{};
    SetUserText(user.name, typed);
    SetUserText(user.password, "Hasło");
    user.rights = 2;
    ASSERT_EQ(manager->AddUser(&user), USER_OK);
    ASSERT_EQ(manager->Save(), USER_OK);

    const std::string folder = (platform::homeFolder() / "Dzienniki").string();
    std::filesystem::create_directories(folder);
    std::string field;
    {
        CLogWrite probe(folder.c_str(), "Dziennik-Łódź.log", "R");
        char computer[MAX_PATH] = "";
        ASSERT_EQ(probe.GetComputerID(computer), 1);
        // The log client puts "\<computer>\<source>\" before the name. A source
        // whose length makes byte 30 of the field fall inside a letter of two
        // bytes of the name (at byte 1, 8, 10, 12, 14 or 17 of it).
        std::string source = "R";
        for (std::size_t inName : {17u, 14u, 12u, 10u, 8u, 1u}) {
            const std::size_t fixed = 3 + std::strlen(computer) + inName;
            if (fixed < 30) {
                source = std::string(30 - fixed, 'r');
                break;
            }
        }
        CLogWrite sourced(folder.c_str(), "Dziennik-Łódź.log", source.c_str());
        field = std::string("\\") + computer + "\\" + source + "\\" + stored;
        logWrite = &sourced;
        const int result = loginAs(*manager, typed, "Hasło");
        logWrite = nullptr;
        ASSERT_EQ(result, USER_OK);
    }
    const std::string kept(ansi_text::CutUtf8(field, 30));
    ASSERT_LT(kept.size(), 30u) << "the cut falls between letters in this test's setting";

    platform::com::ComPtr<Izo_LogRead> reader;
    ASSERT_EQ(platform::com::createInstance(CLSID_zo_LogRead, reader), S_OK);
    ASSERT_EQ(reader->OpenLogFile(platform::com::Bstr((folder + "/Dziennik-Łódź.log").c_str()).get()), S_OK);
    short id = -1, flags = -1, status = -1;
    platform::com::Bstr date, time, name, info;
    ASSERT_EQ(reader->GetFirstLogEntry(&id, date.put(), time.put(), &flags, name.put(), &status, info.put()), S_OK);
    EXPECT_EQ(id, 43);
    EXPECT_EQ(std::string(name.view()), kept);
    EXPECT_TRUE(ansi_text::IsUtf8(name.view()));
    EXPECT_EQ(info.view(), "");
    EXPECT_EQ(reader->GetNextLogEntry(&id, date.put(), time.put(), &flags, name.put(), &status, info.put()),
              hresult(0x80040014));  // the one login, logged once
    reader.reset();
    CoUninitialize();
}

// The login dialog's title is the caption given (a text of the language
// library) by its letters: UTF-8, or 8-bit text of an older library.
TEST_F(UserDialogs, TheLoginTitleShowsTheCaptionByItsLetters) {
    auto manager = managerWithUsers();
    CUserDialogs ui;
    manager->SetUi(&ui);
    const struct {
        std::string caption, title;
    } kCases[] = {
        {"Anmeldung – Büro Łódź", "Anmeldung – Büro Łódź"},
        {ansi_text::ToWindows1252("Connexion – Société Œuvre €"), "Connexion – Société Œuvre €"},
        {"Login", "Login"},
    };
    for (const auto& c : kCases) {
        QString shown;
        uitest::whenModal([&](QWidget* dialog) {
            shown = dialog->windowTitle();
            clickControl(dialog, IDCANCEL);
        });
        EXPECT_EQ(manager->DoLoginDialog(c.caption.c_str()), E_USER_REFUSED);
        EXPECT_EQ(shown.toStdString(), c.title);
    }
    manager->SetUi(nullptr);
}
