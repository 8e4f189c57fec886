// The stand-in site (a process of its own) ends a call the operator's program
// placed: the operator is told at once, once, whether the site said goodbye
// before it closed the line (its "quit" command, SIGTERM) or died without a
// word (SIGKILL), and the program is back to listening for calls. A question
// about the call that is up when the site ends it goes with the call.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"
#include "trennick/station/station_messages.h"
#include "trennick/ui/message.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace trennick;
using namespace apptest;

namespace {

struct SiteEnd {
    const char* how;
    const char* command;  // a line for the site's standard input, or none
    int signal;           // a signal to the site's process, or 0
    bool farewell;        // the site said "<Disconnect>" before it closed the line
};

const SiteEnd kSiteEnds[] = {
    {"quit", "quit\n", 0, true},
    {"SIGTERM", nullptr, SIGTERM, true},
    {"SIGKILL", nullptr, SIGKILL, false},
};

// The program's own box for its questions; every other message is noted and
// answered as AnsweringUi answers it.
class QuestionBoxUi : public AnsweringUi {
public:
    int ShowMessage(const std::string& text, const std::string& caption, int kind) override {
        if (kind != int(kMessageKindQuestion)) return AnsweringUi::ShowMessage(text, caption, kind);
        questions.push_back(text);
        return m_boxes->ShowMessage(text, caption, kind);
    }
    std::vector<std::string> questions;

private:
    std::unique_ptr<AppUi> m_boxes = makeDefaultAppUi();
};

// A road by which the operator is asked about the call, and what is true once
// the site has ended that call while the question was up.
struct CallQuestionRoad {
    const char* name;
    std::function<void(CMainFrame&)> ask;
    std::function<bool(CMainFrame&, CPacketConnection&)> done;
    const char* doneSays;
};

const CallQuestionRoad kCallQuestionRoads[] = {
    {"Hang up",
     [](CMainFrame& frame) { frame.OnCommand(ID_CONNECT_DISCONNECT); },
     [](CMainFrame&, CPacketConnection& link) { return link.IsListeningFor(2) != FALSE; },
     "listening for calls again"},
    {"Exit",
     [](CMainFrame& frame) { frame.OnClose(); },
     [](CMainFrame& frame, CPacketConnection&) { return frame.IsDestroyed(); },
     "the program closed, as the user asked"},
};

}  // namespace

// The operator asks to disconnect, or to exit during the call; while the
// question is up the site ends the call itself. The question goes with the
// call: nobody is asked about a call that is gone, and what the operator
// asked for goes on: the program listens for calls again, or closes.
TEST(SiteHangUp, TheDisconnectQuestionGoesWithTheCallTheSiteEnded) {
    int instance = 140;
    for (const CallQuestionRoad& road : kCallQuestionRoads) {
        SCOPED_TRACE(road.name);
        SiteCommands commands(std::filesystem::path(std::getenv("VELMOOR_HOME")) /
                              ("commands-question-" + std::to_string(instance)));
        ASSERT_TRUE(commands.valid());
        LoggedSite site("--no-video --cameras 2 --name 'Œresund Süd – Wache'", &commands);
        ASSERT_TRUE(site.valid()) << site.log();
        QuestionBoxUi ui;
        auto app = std::make_unique<CKivApp>(callSiteArgs(std::to_string(instance++), site), "", quietServices(&ui));
        ASSERT_TRUE(app->InitInstance());
        CMainFrame* frame = app->MainFrame();
        CPacketConnection* link = frame->Connection();
        ASSERT_TRUE(pumpUntil([&] { return link->IsConnected() && site.said("hardware profile sent"); },
                              std::chrono::seconds(60)))
            << site.log();

        bool asked = false;
        bool wentWithTheCall = false;
        uitest::whenModal([&](QWidget* modal) {
            auto* question = dynamic_cast<CMessage*>(modal);
            ASSERT_NE(question, nullptr) << modal->metaObject()->className();
            asked = true;
            ASSERT_TRUE(commands.send("quit\n"));
            // Well within the box's own time-out (30 s), which would end it too.
            wentWithTheCall = pumpUntil([&] { return !question->isVisible(); }, std::chrono::seconds(15));
            // A user still seeing the question says yes.
            if (!wentWithTheCall) QTest::mouseClick(UiControl<QPushButton>(question, IDYES), Qt::LeftButton);
        });
        road.ask(*frame);

        ASSERT_TRUE(asked);
        ASSERT_EQ(ui.questions.size(), 1u);
        EXPECT_EQ(ui.questions.front(), "Disconnect from the site?");
        EXPECT_TRUE(wentWithTheCall) << "the question stayed up after the site had ended the call";
        EXPECT_TRUE(site.said("call ended: the site closed")) << site.log();
        EXPECT_TRUE(pumpUntil([&] { return road.done(*frame, *link); })) << road.doneSays;
        EXPECT_FALSE(link->IsConnected());
        app->ExitInstance();
        app.reset();
    }
}

TEST(SiteHangUp, TheOperatorIsToldAtOnceHowTheSiteEndedTheCall) {
    int instance = 93;
    for (const SiteEnd& end : kSiteEnds) {
        SCOPED_TRACE(end.how);
        SiteCommands commands(std::filesystem::path(std::getenv("VELMOOR_HOME")) /
                              ("commands-" + std::string(end.how)));
        ASSERT_TRUE(commands.valid());
        LoggedSite site("--no-video --cameras 4 --name 'Ærø Nord – vaktbod'", &commands);
        ASSERT_TRUE(site.valid()) << site.log();
        AnsweringUi ui;
        auto app = std::make_unique<CKivApp>(callSiteArgs(std::to_string(++instance), site), "", quietServices(&ui));
        ASSERT_TRUE(app->InitInstance());
        CMainFrame* frame = app->MainFrame();
        CPacketConnection* link = frame->Connection();
        // The site's name, told in its site information, is in the window's
        // title. The call may end before the program's next pass: the notice
        // must not wait for a pass to have seen the call.
        const QString siteName = QString::fromUtf8("Ærø Nord – vaktbod");
        ASSERT_TRUE(pumpUntil(
            [&] {
                return link->IsConnected() && site.said("hardware profile sent") &&
                       frame->windowTitle().endsWith(siteName);
            },
            std::chrono::seconds(60)))
            << site.log() << frame->windowTitle().toStdString();
        ASSERT_TRUE(ui.messages.empty()) << ui.messages.front();
        // While the notice of the call's end is up, the title is the
        // program's own, as when no call runs.
        std::vector<std::string> titlesWhileShown;
        ui.whileShown = [&] { titlesWhileShown.push_back(frame->windowTitle().toStdString()); };

        if (end.command != nullptr) {
            ASSERT_TRUE(commands.send(end.command));
        } else {
            site.process().kill(end.signal);
        }
        ASSERT_TRUE(pumpUntil([&] { return !ui.messages.empty(); })) << site.log();
        // The notice names the site by its name, not by its address.
        const std::string ended = "The connection with the called station " + siteName.toStdString() + " ended.";
        const std::string normally = ended + " The call ended normally.";
        if (end.farewell) {
            EXPECT_EQ(ui.messages.front(), normally);
        } else {
            // The killed site's line closes or fails, as the system found it
            // at the kill: the cause, when one is given, follows the sentence,
            // and it is never a call that ended normally.
            EXPECT_EQ(ui.messages.front().substr(0, ended.size()), ended) << ui.messages.front();
            EXPECT_NE(ui.messages.front(), normally);
        }
        ASSERT_EQ(titlesWhileShown.size(), 1u);
        EXPECT_EQ(titlesWhileShown.front(), app->Title());
        EXPECT_TRUE(pumpUntil([&] { return link->IsListeningFor(2) != FALSE; })) << "listening for calls again";
        EXPECT_FALSE(link->IsConnected());
        // The passes after the end have handled what the end posted.
        const DWORD passes = frame->Station().LoopPasses();
        ASSERT_TRUE(pumpUntil([&] { return frame->Station().LoopPasses() > passes + 3; }));
        EXPECT_EQ(ui.messages.size(), 1u) << "told once";
        if (end.farewell) {
            EXPECT_TRUE(site.said("call ended: the site closed")) << site.log();
        }

        app->ExitInstance();
        app.reset();
    }
}
