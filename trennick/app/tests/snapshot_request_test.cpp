// The snapshot commands of the main window's Site menu against what is at the
// other end: greyed while no call is up; in a call with another operator's
// station (a process of its own on loopback, which has no cameras and never
// answers a snapshot request) the user is told at once that it cannot send
// one, and nothing is asked of it.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "platform/testing/child_process.h"
#include "trennick/app/frame_menu.h"
#include "trennick/app/frame_remote_views.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/panels/receive_snapshot.h"
#include "trennick/link/packet_connection.h"
#include "trennick/station/station_messages.h"

#include <QAction>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace trennick;
using namespace apptest;

namespace {

// The calling operator's instance; the listening one is kListener.
constexpr const char* kCaller = "146";
constexpr const char* kListener = "147";

// Both snapshot commands of the Site menu, greyed or not as the menu shows them.
void expectSnapshotItems(CMainFrame& frame, bool enabled) {
    frame.Menu()->UpdateAll();
    for (WPARAM id : {ID_REQUEST_SNAPSHOT, ID_SNAPSHOT_STORED}) {
        SCOPED_TRACE(id);
        QAction* item = frame.Menu()->Action(id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->isEnabled(), enabled) << item->text().toStdString();
    }
}

}  // namespace

// Another operator's station: calls the port given and stays in the call
// until the call ends or it is ended.
VELMOOR_TEST_CHILD(calling_operator) {
    storeCard(kCaller, "Salle de contrôle Øst", "555-0146");
    AnsweringUi ui;
    CKivApp app({"/NOSPLASH", "/I", std::string("/U") + kCaller, "/P=*", "/D=127.0.0.1:" + args.at(0), "/C"}, "",
                quietServices(&ui));
    if (!app.InitInstance()) return 91;
    bool called = false;
    pumpUntil(
        [&] {
            CMainFrame* frame = app.MainFrame();
            const bool connected = frame != nullptr && frame->Connection()->IsConnected();
            called = called || connected;
            return called && !connected;
        },
        std::chrono::seconds(120));
    app.ExitInstance();
    return 0;
}

TEST(SnapshotRequest, GreyedWithoutACallAndToldAtOnceThatAnOperatorStationSendsNone) {
    storeCard(kListener, "Zentrale Süd – Leitstand", "555-0147");
    AnsweringUi ui;
    CKivApp app({"/NOSPLASH", "/I", std::string("/U") + kListener, "/P=*"}, "", quietServices(&ui));
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    const WORD port = listeningPort(*frame);
    ASSERT_NE(port, 0) << frame->StatusText();
    CPacketConnection* link = frame->Connection();

    // Listening, no call: nobody to ask.
    expectSnapshotItems(*frame, false);

    auto caller = velmoor::testing::ChildProcess::start("calling_operator", {std::to_string(port)});
    ASSERT_TRUE(pumpUntil([&] { return link->IsLinkUp() && link->IsConnected(); }, std::chrono::seconds(60)))
        << frame->StatusText();
    expectSnapshotItems(*frame, true);

    // The request as the user makes it: the dialog, the site asked, OK.
    CFrameRemoteViews* views = frame->RemoteViews();
    ASSERT_NE(views, nullptr);
    const std::size_t messages = ui.messages.size();
    frame->Menu()->Action(ID_REQUEST_SNAPSHOT)->trigger();
    CReceiveSnapshot* dialog = views->SnapshotDialog();
    ASSERT_NE(dialog, nullptr);
    static_cast<QRadioButton*>(dialog->Control(kSnapRemote))->setChecked(true);
    dialog->accept();
    ASSERT_TRUE(pumpUntil([&] { return views->SnapshotDialog() == nullptr; }));
    ASSERT_EQ(ui.messages.size(), messages + 1) << "the request ended without a word";
    EXPECT_EQ(ui.messages.back(), "The connected station has told no cameras: it cannot send a snapshot.");
    EXPECT_EQ(views->SnapshotsRequested(), 0u) << "a station that never answers was asked";
    // So does the snapshot with the stored choice.
    frame->Menu()->Action(ID_SNAPSHOT_STORED)->trigger();
    ASSERT_EQ(ui.messages.size(), messages + 2);
    EXPECT_EQ(ui.messages.back(), ui.messages[messages]);
    EXPECT_EQ(views->SnapshotsRequested(), 0u);
    EXPECT_TRUE(link->IsConnected()) << "the call stays up";

    caller.kill();
    ASSERT_TRUE(pumpUntil([&] { return !link->IsConnected(); }, std::chrono::seconds(60)));
    expectSnapshotItems(*frame, false);
    // Reached all the same (the remote window's button): the user is told.
    const std::size_t before = ui.messages.size();
    frame->OnCommand(ID_SNAPSHOT_STORED);
    ASSERT_EQ(ui.messages.size(), before + 1);
    EXPECT_EQ(ui.messages.back(), "No site is connected: there is nobody to ask for a snapshot.");
    app.ExitInstance();
}
