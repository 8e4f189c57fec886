// The operator's program calls a site over the fake modem, the site's program
// in a child process; the site's program then ends without a word (SIGKILL).
// The caller leaves the call whichever way it learns of the end: the modem's
// carrier going off, or, where the stations see no carrier line (the fake
// modem keeps its lines under another home, as a modem that holds its carrier
// signal on), the keep-alive finding the site silent. Its modem hangs up, the
// frame is back to idle with the chat closed, and the end is told once, also
// when nobody answers the program's own box that tells it.

#include "trennick/app/testing/app_test_support.h"
#include "platform/testing/child_process.h"
#include "trennick/app/frame_buttons.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"
#include "trennick/serial/testing/fake_modem_process.h"
#include "trennick/station/station_messages.h"
#include "tavicore/ui/testing/ui_test_support.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace trennick;
using namespace apptest;

namespace {

const std::string kSiteName = "Ærø Nord – vaktbod";
constexpr DWORD kKeepAliveMs = 1000;

// The instance's link is the modem link on the modem at `device`, driven by
// the shipped standard modem script.
void useModem(const std::string& instance, const std::string& device) {
    CKcReg comms = InstanceKey("\\Velmoor" + instance, "Comms");
    const DWORD none = 0;
    comms.SetString(nullptr, "TapiLine", "");
    comms.SetString(nullptr, "ModemFile", "Standard Modem.ini");
    comms.SetString(nullptr, "PortName", device.c_str());
    comms.SetDword(nullptr, "NetInUse", &none);
    comms.SetDword(nullptr, "MinTimeBetweenConnect", &none);
}

bool told(const std::filesystem::path& commands, const char* what) {
    return std::filesystem::exists(commands / what);
}

void tell(const std::filesystem::path& commands, const char* what) { std::ofstream(commands / what) << what; }

}  // namespace

// The site: listens on its modem and says when it listens and when a call
// is up; it runs until it is killed.
VELMOOR_TEST_CHILD(modem_site) {
    const std::filesystem::path commands = args.at(0);
    AnsweringUi ui;
    AppServices services = quietServices(&ui);
    services.keepAlivePeriodMs = kKeepAliveMs;
    CKivApp app({"/NOSPLASH", "/M", "/U" + args.at(1)}, "", services);
    bool listening = false, connected = false;
    return runScripted(app, [&] {
        CMainFrame* frame = app.MainFrame();
        if (frame == nullptr || !frame->PostCreateDone() || frame->IsDestroyed()) return;
        if (!listening && frame->Connection()->IsTargetListeningFor(2)) {
            listening = true;
            tell(commands, "listening");
        }
        if (!connected && frame->Connection()->IsConnected()) {
            connected = true;
            tell(commands, "connected");
        }
    }, 150);
}

TEST(ModemCallEnd, TheCallerLeavesTheCallWhenTheSitesProgramEnds) {
    struct Road {
        const char* name;
        bool carrierSeen;  // the stations see the fake modem's carrier line
        bool noticeLeftUp;  // the end is told in the program's own box, which nobody answers for a while
    };
    int instance = 171;
    // Any box but the one left up is closed as it comes.
    std::function<void(QWidget*)> closeOthers = [&](QWidget* kept) {
        uitest::whenModal([&, kept](QWidget* other) {
            closeOthers(kept);
            other->close();
        }, kept);
    };
    for (const Road road : {Road{"carrier", true, false}, Road{"silence", false, false},
                            Road{"silence, the notice left unanswered", false, true}}) {
        SCOPED_TRACE(road.name);
        const std::string siteInstance = std::to_string(instance++);
        const std::string deskInstance = std::to_string(instance++);
        const std::filesystem::path home = std::getenv("VELMOOR_HOME");
        // The calling modem lets the site's ring for 30 s, as a modem waits
        // for the answer, where 5 rings of 200 ms gave a loaded site 1 s.
        const std::vector<std::string> bank{"--number", "5550101", "--number", "5550102",
                                            "--ring-ms", "1000", "--max-rings", "30"};
        std::optional<serialtest::FakeModemProcess> modems;
        if (road.carrierSeen) {
            modems.emplace(bank);
        } else {
            const std::filesystem::path apart = home / "modem-home";
            std::filesystem::create_directories(apart);
            ::setenv("VELMOOR_HOME", apart.c_str(), 1);
            modems.emplace(bank);
            ::setenv("VELMOOR_HOME", home.c_str(), 1);
        }
        ASSERT_TRUE(modems->ok());
        useModem(siteInstance, modems->device("5550101"));
        useModem(deskInstance, modems->device("5550102"));
        storeCard(siteInstance, kSiteName, "555-0101");
        const std::filesystem::path commands = home / ("site-commands-" + std::string(road.name));
        std::filesystem::create_directories(commands);
        auto site = velmoor::testing::ChildProcess::start("modem_site", {commands.string(), siteInstance});

        ASSERT_TRUE(pumpUntil([&] { return told(commands, "listening"); }, std::chrono::seconds(60)));

        AnsweringUi answering;
        MessageBoxesUi boxes;
        AnsweringUi& ui = road.noticeLeftUp ? boxes : answering;
        AppServices services = quietServices(&ui);
        services.keepAlivePeriodMs = kKeepAliveMs;
        // The program dials the site itself, as started with its number.
        auto app = std::make_unique<CKivApp>(
            std::vector<std::string>{"/NOSPLASH", "/M", "/U" + deskInstance, "/D=5550101", "/C"}, "", services);
        ASSERT_TRUE(app->InitInstance());
        CMainFrame* frame = app->MainFrame();
        CPacketConnection* link = frame->Connection();
        ASSERT_TRUE(pumpUntil([&] { return link->IsConnected() && told(commands, "connected"); },
                              std::chrono::seconds(60)))
            << (ui.messages.empty() ? std::string("no message") : ui.messages.front());
        frame->OnOpenChat(CMainFrame::ChatOpener::User);
        ASSERT_TRUE(pumpUntil([&] { return frame->ChatWindow() != nullptr; }));
        ASSERT_TRUE(ui.messages.empty()) << ui.messages.front();

        // Nobody answers the notice: while it is up, the call is left and the
        // silence is not told again.
        bool leftWhileUp = false;
        bool disconnectingWhileUp = true;
        std::size_t toldWhileUp = 0;
        if (road.noticeLeftUp) {
            uitest::whenModal([&](QWidget* notice) {
                closeOthers(notice);
                leftWhileUp = pumpUntil([&] { return link->IsListeningFor(2) != FALSE; }, std::chrono::seconds(30));
                // A close that does not ask (the kit's, the session's end)
                // is held while a disconnect is under way: not by the notice.
                disconnectingWhileUp = frame->Station().Disconnecting();
                const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kKeepAliveMs);
                pumpUntil([&] { return std::chrono::steady_clock::now() >= settle; });
                toldWhileUp = ui.messages.size();
                notice->close();
            });
        }
        // The site's program ends without a farewell. Without a carrier to
        // lose, the link gives the silent site up after a minute.
        site.kill();
        ASSERT_TRUE(pumpUntil([&] { return !ui.messages.empty(); }, std::chrono::seconds(120)));
        EXPECT_TRUE(pumpUntil([&] { return link->IsListeningFor(2) != FALSE; }, std::chrono::seconds(30)))
            << "the modem was not hung up: link up " << link->IsLinkUp();
        EXPECT_FALSE(link->IsConnected());
        EXPECT_FALSE(frame->ButtonRow()->IsEnabled(ID_CONNECT_DISCONNECT)) << "the frame still offers Hang up";
        EXPECT_EQ(frame->ChatWindow(), nullptr) << "the chat window stayed open";
        // Three keep-alive periods more: the end is not told again.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kKeepAliveMs);
        pumpUntil([&] { return std::chrono::steady_clock::now() >= settle; });
        EXPECT_EQ(ui.messages.size(), 1u) << ui.messages.back();
        if (road.noticeLeftUp) {
            EXPECT_TRUE(leftWhileUp) << "the modem was not hung up while the notice was up";
            EXPECT_EQ(toldWhileUp, 1u) << "the silence was told again while its notice was up";
            EXPECT_FALSE(disconnectingWhileUp) << "the notice held the disconnect open, and with it any close";
        }
        app->ExitInstance();
        app.reset();
    }
}
