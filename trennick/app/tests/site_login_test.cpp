// The operator's program calls the stand-in site (a process of its own) as a
// user the site does not take: the operator is told which of the two the site
// refused, the name or the password, though the site hangs up at once, and is
// not left in a call.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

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

}  // namespace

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
