// The operator's program calls the stand-in site (a process of its own) as a
// user the site does not take: the operator is told which of the two the site
// refused, the name or the password, though the site hangs up at once, and is
// not left in a call. The activity log keeps the refusal, why, and who was
// refused.

#include "common/ansi_text.h"
#include "trennick/app/testing/activity_log.h"
#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace trennick;
using namespace apptest;

namespace {

struct SiteLogin {
    const char* siteUser;      // the one login the site takes; the fresh
    const char* sitePassword;  // program calls as "admin" without a password
    const char* siteSays;
    const char* operatorIsTold;
};

const SiteLogin kRefusedLogins[] = {
    {"Jürgen Öz", "Paßwört", "login refused: unknown user", "The site refused the user name."},
    {"ADMIN", "Paßwört", "login refused: wrong password", "The site refused the password."},
};

// The login the operator types for a call, and why the site refuses it: the
// site takes "Jürgen Öz" with "Paßwört" alone.
struct TypedLogin {
    const char* user;
    const char* password;
    const char* logSays;
};

const TypedLogin kTypedRefusedLogins[] = {
    {"Zoë Brontë", "Paßwört", "Site refused the user name"},
    {"Jürgen Öz", "falsch", "Site refused the password"},
};

// A login dialog that the operator fills in.
class TypingUi : public AnsweringUi {
public:
    struct Typing : AnsweringUsersUi {
        int RunLoginDialog(_tag_user* typed, const char*) override {
            std::strcpy(typed->name, login->user);
            std::strcpy(typed->password, login->password);
            return 1;
        }
        const TypedLogin* login = nullptr;
    };
    explicit TypingUi(const TypedLogin& login) { typing.login = &login; }
    CUsersManagerUi* UsersUi() override { return &typing; }
    Typing typing;
};

}  // namespace

// The program of the default instance (no instance id) calls the site as a
// user who must type a login. The log keeps, under that user, the site's
// address with the refusal and what was refused; its user field names the
// computer, the program and the user. A call start the log names has its
// end named too, and no end is named without its start.
TEST(SiteLogin, TheLogKeepsWhomTheSiteRefusedAndWhy) {
    // The site holds the login of a second call from the refused address a
    // while: that call is up, unrefused, for the program's passes to see.
    LoggedSite site("--no-video --cameras 2 --name 'Gare „Nord“ – Café' --user 'Jürgen Öz' --password 'Paßwört'");
    ASSERT_TRUE(site.valid()) << site.log();
    for (const TypedLogin& login : kTypedRefusedLogins) {
        SCOPED_TRACE(login.logSays);
        TypingUi ui(login);
        auto app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/I", "/P=*"}, "",
                                             quietServices(&ui));
        ASSERT_TRUE(app->InitInstance());
        CMainFrame* frame = app->MainFrame();
        ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone() && logWrite != nullptr; }));
        // A user with a password: the call asks for a login.
        _tag_user user{};
        std::strcpy(user.name, "Jürgen Öz");
        std::strcpy(user.password, "Paßwört");
        user.rights = 2;
        CUsersManager* users = app->UsersManager();
        if (users->GetUser(user.name, &user) != USER_OK) {
            ASSERT_EQ(users->AddUser(&user), USER_OK);
        }
        const std::string log = currentLogPath();
        const std::size_t before = activityEntries(log).size();

        frame->AutoConnect(site.address());
        std::vector<ActivityEntry> entries;
        const auto refusalLogged = [&] {
            entries = activityEntries(log);
            entries.erase(entries.begin(), entries.begin() + std::ptrdiff_t(std::min(before, entries.size())));
            return std::any_of(entries.begin(), entries.end(), [](const ActivityEntry& e) { return e.event == 43; });
        };
        ASSERT_TRUE(pumpUntil([&] { return !frame->Connection()->IsConnected() && refusalLogged(); },
                              std::chrono::seconds(60)))
            << site.log() << ::testing::PrintToString(entries);
        // The passes after the call's end have logged what they log.
        const DWORD passes = frame->Station().LoopPasses();
        ASSERT_TRUE(pumpUntil([&] { return frame->Station().LoopPasses() > passes + 3; }));
        refusalLogged();

        char computer[260] = {};
        ASSERT_EQ(logWrite->GetComputerID(computer), 1);
        // The log's user field holds 30 letters.
        const std::string who(ansi_text::FirstLetters(std::string("\\") + computer + "\\Velmoor\\" + login.user, 30));
        const std::vector<ActivityEntry> refusal = {{10, 2, who, "Refused by " + site.address()},
                                                    {43, 2, who, login.logSays}};
        std::vector<ActivityEntry> errors;
        std::size_t starts = 0, ends = 0;
        for (const ActivityEntry& e : entries) {
            EXPECT_EQ(e.user, who);
            if (e.status == 2) errors.push_back(e);
            if (e.event == 10 && e.status == 0) ++starts;
            if (e.event == 11) ++ends;
        }
        EXPECT_EQ(errors, refusal);
        EXPECT_EQ(ends, starts) << ::testing::PrintToString(entries);
        app->ExitInstance();
        app.reset();
    }
}

TEST(SiteLogin, TheOperatorIsToldWhatTheSiteRefused) {
    int instance = 1200;
    for (const SiteLogin& login : kRefusedLogins) {
        SCOPED_TRACE(login.siteSays);
        LoggedSite site(std::string("--no-video --cameras 2 --name 'Gare „Nord“ – Café' --user '") + login.siteUser +
                        "' --password '" + login.sitePassword + "'");
        ASSERT_TRUE(site.valid()) << site.log();
        AnsweringUi ui;
        auto app = std::make_unique<CKivApp>(callSiteArgs(std::to_string(instance++), site), "", quietServices(&ui));
        ASSERT_TRUE(app->InitInstance());
        CPacketConnection* link = app->MainFrame()->Connection();
        ASSERT_TRUE(pumpUntil([&] { return site.said(login.siteSays) && !ui.messages.empty(); },
                              std::chrono::seconds(60)))
            << site.log();
        EXPECT_TRUE(pumpUntil([&] { return !link->IsConnected() && site.said("call ended"); })) << site.log();
        // The refusal is the one notice of the call's end.
        EXPECT_FALSE(pumpUntil([&] { return ui.messages.size() > 1; }, std::chrono::seconds(2)));
        EXPECT_EQ(ui.messages, std::vector<std::string>{login.operatorIsTold});
        EXPECT_FALSE(site.said("operator logged in")) << site.log();
        app->ExitInstance();
        app.reset();
    }
}
