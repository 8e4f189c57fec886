// The connected site's name through the real program: the stand-in site (in
// its own process, over TCP on loopback) gives a name that its profile's
// 30-byte field cuts, its site info whole; the window title and the activity
// log name the site whole, as far as the log's fields hold, at the call's
// start and at its end.

#include "trennick/app/testing/activity_log.h"
#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"
#include "trennick/station/station.h"
#include "trennick/station/station_events.h"
#include "trennick/station/station_messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace trennick;
using namespace apptest;

namespace {

// 30 letters, which the site sends in as many bytes (Windows-1252): more than
// the profile's 30-byte field holds with its end.
constexpr const char* kSiteName = "Café „Zum Löwen“ – Bahnhof Süd";

// The notes of the log's entries of one event that begin with one of
// `starts`.
std::set<std::string> notesOf(const std::string& path, short event, const std::vector<std::string>& starts) {
    std::set<std::string> notes;
    for (const ActivityEntry& entry : activityEntries(path)) {
        for (const std::string& start : starts) {
            if (entry.event == event && entry.info.rfind(start, 0) == 0) notes.insert(entry.info);
        }
    }
    return notes;
}

}  // namespace

TEST(ConnectedSiteName, TheTitleNamesTheSiteWholeAndTheLogItsFirst30Letters) {
    LoggedSite site(std::string("--no-video --name '") + kSiteName + "'");
    ASSERT_TRUE(site.valid()) << site.log();

    AnsweringUi ui;
    CKivApp app({"/NOSPLASH", "/I", "/U97", "/P=*", "/D=" + site.address(), "/C"}, "", quietServices(&ui));
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        frame = app.MainFrame();
        return frame != nullptr && frame->PostCreateDone() && frame->Connection()->IsConnected();
    })) << site.log();
    const std::string title = app.Title() + "-" + kSiteName;
    EXPECT_TRUE(pumpUntil([&] { return frame->windowTitle().toStdString() == title; }))
        << frame->windowTitle().toStdString();

    const std::string log = currentLogPath();
    ASSERT_FALSE(log.empty());
    // A note keeps its first 30 letters.
    const std::set<std::string> expected = {"Connection with Café „Zum Löwe", "Profiles of Café „Zum Löwen“ –"};
    std::set<std::string> notes;
    EXPECT_TRUE(pumpUntil([&] {
        return (notes = notesOf(log, LOGEVENTID_CONNECT, {"Connection with ", "Profiles of "})) == expected;
    })) << "the log's notes: " << ::testing::PrintToString(notes);
    // Once the profile with its cut name is in, the title still names the site whole.
    EXPECT_EQ(frame->windowTitle().toStdString(), title);

    // The operator hangs up: the end of the call is logged once, naming the
    // site. The station tells the call's end after all it logs of it.
    struct CallEnd : StationObserver {
        bool told = false;
        void onCallStateChanged(const CallStateChanged& event) override {
            told = told || event.state == CallState::Disconnected;
        }
    } callEnd;
    frame->Station().AddObserver(&callEnd);
    frame->OnCommand(ID_CONNECT_DISCONNECT);
    EXPECT_TRUE(pumpUntil([&] { return callEnd.told && !notesOf(log, LOGEVENTID_DISCONNECT, {kSiteName}).empty(); }))
        << "the log's notes: " << ::testing::PrintToString(notesOf(log, LOGEVENTID_DISCONNECT, {""}));
    frame->Station().RemoveObserver(&callEnd);
    std::vector<std::string> ends;
    for (const ActivityEntry& entry : activityEntries(log)) {
        if (entry.event == LOGEVENTID_DISCONNECT) ends.push_back(entry.info);
    }
    EXPECT_EQ(ends, std::vector<std::string>{kSiteName});
}
