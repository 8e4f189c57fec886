// The connected site's name through the real program: the stand-in site (in
// its own process, over TCP on loopback) gives a name that its profile's
// 30-byte field cuts, its site info whole; the window title and the activity
// log name the site whole, as far as the log's fields hold.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "scrivane/scrivane_lib.h"
#include "tavicore/log_write.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace trennick;
using namespace apptest;

namespace {

// 34 bytes: more than the profile's 30-byte field holds.
constexpr const char* kSiteName = "Café „Zum Löwen“ – Bahnhof";

// The notes of the log's entries of one event that begin with one of
// `starts`, as its reader gives them.
std::set<std::string> notesOf(const std::string& path, short event, const std::vector<std::string>& starts) {
    platform::com::ComPtr<Izo_LogRead> reader;
    std::set<std::string> notes;
    if (FAILED(platform::com::createInstance(CLSID_zo_LogRead, reader)) ||
        FAILED(reader->OpenLogFile(platform::com::Bstr(path).get()))) {
        return notes;
    }
    short eventId = 0, flags = 0, status = 0;
    platform::com::Bstr date, time, user, info;
    HRESULT hr = reader->GetFirstLogEntry(&eventId, date.put(), time.put(), &flags, user.put(), &status, info.put());
    for (; SUCCEEDED(hr);
         hr = reader->GetNextLogEntry(&eventId, date.put(), time.put(), &flags, user.put(), &status, info.put())) {
        const std::string note = info.str();
        for (const std::string& start : starts) {
            if (eventId == event && note.rfind(start, 0) == 0) notes.insert(note);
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

    ASSERT_NE(logWrite, nullptr);
    char folder[260] = {}, name[260] = {};
    logWrite->GetLogWorkingDir(folder);
    logWrite->GetLogFileName(name);
    const std::string log = (std::filesystem::path(folder) / name).string();
    // A note keeps its first 30 letters.
    const std::set<std::string> expected = {"Connection with Café „Zum Löwe", "Profiles of Café „Zum Löwen“ –"};
    std::set<std::string> notes;
    EXPECT_TRUE(pumpUntil([&] {
        return (notes = notesOf(log, LOGEVENTID_CONNECT, {"Connection with ", "Profiles of "})) == expected;
    })) << "the log's notes: " << ::testing::PrintToString(notes);
}
