// The operator's program connected to the stand-in site (another process on
// loopback), with a kit client listening: the line meter follows the link's
// own rates while video runs, video that carries no camera counts as the
// camera the operator selected, a command to forward reaches the site, an
// input alarm reaches the kit for an input the site has, and an event the
// site sends after an alarm is filed, told to the kit and announced.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/kit_proxy.h"
#include "trennick/app/testing/listen_ports.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "tavicore/db_lumo.h"
#include "tavicore/testing/event_test_support.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/received_video.h"
#include "trennick/kit/tess_integration.h"
#include "trennick/link/packet_connection.h"
#include "trennick/station/remote_requests.h"
#include "trennick/ui/lcd_panel.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

using namespace trennick;
using namespace apptest;
namespace fs = std::filesystem;

namespace {

std::size_t countOf(const KitProxy& kit, WORD code) {
    std::size_t n = 0;
    for (const auto& r : kit.received) n += r.code == code ? 1 : 0;
    return n;
}

// Closes the program's window, ends the program and the site.
void closeProgramAndSite(std::unique_ptr<CKivApp>& app, LoggedSite& site) {
    CMainFrame* frame = app->MainFrame();
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
    app->ExitInstance();
    app.reset();
    site.process().kill(SIGTERM);
    EXPECT_NE(site.process().wait(20000).kind, platform::ProcessExit::Kind::Running);
}

TEST(SiteRequests, TheProgramsRoadsForTheSitesVideoCommandsAlarmsAndEvents) {
    // Pictures other than key frames come without their camera.
    LoggedSite site("--stream h263 --cameras 4 --cameraless");
    ASSERT_TRUE(site.valid()) << site.log();

    AnsweringUi ui;
    auto app = std::make_unique<CKivApp>(callSiteArgs("73", site), "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    // The kit channel is made as the window shows.
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
    KitProxy kit;
    ASSERT_EQ(kit.attach(app->GetTessIntegration()->hwnd()), 0);
    // Connected, the site's profile stored and its video shown.
    ASSERT_TRUE(pumpUntil(
        [&] {
            tagHWProfile profile{};
            CRemoteWnd* remote = frame->VideoMain() != nullptr ? frame->VideoMain()->RemoteWnd() : nullptr;
            return frame->PostCreateDone() && frame->Connection()->IsConnected() &&
                   frame->RemoteDB()->GetHWProfiles(&profile, 0) != 0 && profile.adapters[0].camerasNumber == 4 &&
                   remote != nullptr && remote->FramesDecoded() >= 5;
        },
        std::chrono::seconds(90)))
        << site.log();

    // The line meter shows the link's rates: video alone moves it.
    ASSERT_TRUE(pumpUntil([&] { return frame->LcdPanel()->MeterLevel(LcdElement::LineMeter) > 0; }))
        << "no file moves; the meter stayed at 0 during video";

    // The operator selects camera 3 of the site's only adapter: this program's
    // settings hold the selection, and the command forwarded to the site
    // makes it send that camera.
    {
        auto profile = std::make_unique<tagHWProfile>();
        frame->RemoteDB()->GetHWProfiles(profile.get(), 0);
        profile->adapters[0].selectedInput = 2;
        frame->RemoteDB()->UpdateHWProfiles(profile.get(), nullptr);
    }
    ASSERT_TRUE(platform::PostMessageOwned(frame->Hwnd(), kMsgCmdToDispatch, 0, std::make_unique<std::string>("< 1>< 0>< 2>")));
    ASSERT_TRUE(pumpUntil([&] { return site.said("camera 2 selected"); }, std::chrono::seconds(30))) << site.log();
    // Every picture from then on, those without a camera among them, is of camera 3.
    EXPECT_EQ(camerasOfNextFrames(*frame->ReceivedVideo(), 15), std::set<WORD>{2});

    // An input alarm of an input the site has reaches the kit: the input
    // (code 7), then the alarm with source 0 (code 4); one it has not, nothing.
    platform::PostMessage(frame->Hwnd(), kMsgInputAlarm, 0, 9);
    platform::PostMessage(frame->Hwnd(), kMsgInputAlarm, 0, 1);
    ASSERT_TRUE(pumpUntil([&] { return kit.heard(7) != nullptr && kit.heard(4) != nullptr; }));
    EXPECT_EQ(countOf(kit, 7), 1u);
    EXPECT_EQ(at16(kit.heard(7)->payload, 0), 0);
    EXPECT_EQ(at16(kit.heard(7)->payload, 2), 1);
    EXPECT_EQ(at16(kit.heard(4)->payload, 4), 1);  // the input
    EXPECT_EQ(at16(kit.heard(4)->payload, 6), 0);  // source 0: an input

    // An alarm at the site: its event comes and is filed; the kit hears of it
    // once (code 28: the filed path, the event's time, by which the kit asks
    // for an event and finds it in its list, and no error) and the frame
    // announces it.
    EXPECT_EQ(kit.heard(28), nullptr);
    EXPECT_EQ(frame->EventsAnnounced(), 0);
    site.process().kill(SIGUSR1);
    ASSERT_TRUE(pumpUntil([&] { return kit.heard(28) != nullptr; }, std::chrono::seconds(60))) << site.log();
    EXPECT_EQ(frame->EventsAnnounced(), 1);
    EXPECT_EQ(countOf(kit, 28), 1u);
    const std::vector<BYTE> told = kit.heard(28)->payload;
    const std::string filed(reinterpret_cast<const char*>(told.data()), strnlen(reinterpret_cast<const char*>(told.data()), 260));
    ASSERT_TRUE(fs::is_regular_file(filed)) << filed;
    const tagEventHeader header = eventtest::headerOf(filed);
    const DWORD startLow = header.ftStartTime.dwLowDateTime, startHigh = header.ftStartTime.dwHighDateTime;
    EXPECT_NE(startLow | startHigh, 0u);
    EXPECT_EQ(at32(told, 260), startLow);
    EXPECT_EQ(at32(told, 264), startHigh);
    EXPECT_EQ(at32(told, 276), 0u) << "the download ended well";

    // An event the site does not have: the kit hears that its download ended
    // with "event not found" (2), without a path.
    {
        auto request = std::make_unique<EventFileRequest>();
        request->station = frame->Station().ConnectedStationId();
        request->header = header;
        request->header.dwEventNumber = 77;
        ASSERT_TRUE(platform::PostMessageOwned(frame->Hwnd(), kMsgRequestEvent, 0, std::move(request)));
    }
    ASSERT_TRUE(pumpUntil([&] { return countOf(kit, 28) == 2; }, std::chrono::seconds(30))) << site.log();
    std::vector<BYTE> notFound;
    for (const auto& n : kit.received) {
        if (n.code == 28) notFound = n.payload;
    }
    EXPECT_TRUE(site.said("event file asked for: not found")) << site.log();
    EXPECT_EQ(notFound[0], 0) << "no path";
    EXPECT_EQ(at32(notFound, 276), 2u);

    closeProgramAndSite(app, site);
}

// An event from the site that the event folders cannot take (a file lies
// where the site's event folder goes) is told to the user once it came,
// naming the site and where its received file still is, with no cause it
// does not know; the call goes on.
TEST(SiteRequests, AnEventTheEventFoldersCannotTakeIsToldNamingTheSiteAndItsFile) {
    const std::string name = "Gare „Nord“ – Café";
    LoggedSite site("--stream h263 --cameras 4 --name '" + name + "'");
    ASSERT_TRUE(site.valid()) << site.log();
    AnsweringUi ui;
    auto app = std::make_unique<CKivApp>(callSiteArgs("75", site), "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone() && frame->Connection()->IsConnected() &&
                                       !frame->Station().ConnectedStationId().empty(); },
                          std::chrono::seconds(90)))
        << site.log();
    char work[MAX_PATH] = {};
    const std::string id = frame->Station().ConnectedStationId();
    ASSERT_TRUE(CEventFile::getWorkDirForEvents(work, id.c_str()));
    const fs::path blocked = fs::path(work) / "TriggersMoviesDB" / id;
    fs::remove_all(blocked);
    fs::create_directories(blocked.parent_path());
    std::ofstream(blocked) << "not a folder";

    ASSERT_TRUE(site.alarmOnceTheOperatorIsIn()) << site.log();
    const std::string told =
        "An event came from " + name + " but could not be filed in the event folders. Its file is still in ";
    ASSERT_TRUE(pumpUntil([&] { return frame->LastNotice().find("An event came from") == 0; }, std::chrono::seconds(60)))
        << frame->LastNotice() << site.log();
    const std::string notice = frame->LastNotice();
    ASSERT_EQ(notice.substr(0, told.size()), told) << notice;
    ASSERT_EQ(notice.back(), '.') << notice;
    const std::string kept = notice.substr(told.size(), notice.size() - told.size() - 1);
    EXPECT_TRUE(CheckReceivedEventFile(kept).ok) << kept;
    EXPECT_TRUE(fs::is_regular_file(blocked)) << "nothing filed";
    EXPECT_TRUE(frame->Connection()->IsConnected());

    // A received file that is damaged is told as such, one that is gone as lost.
    const std::string damaged = kept + ".damaged";
    fs::copy_file(kept, damaged);
    fs::resize_file(damaged, 40);
    const struct {
        std::string path;
        std::string told;
    } fates[] = {
        {damaged, "An event came from Jürgen Öz but its file is damaged and was not filed. The file is still in " +
                      damaged + "."},
        {kept + ".gone", "An event came from Jürgen Öz but could not be filed in the event folders, and its file is lost."},
    };
    for (const auto& fate : fates) {
        frame->Requests()->FileReceivedEvent(ReceivedFile{fate.path, id, "Jürgen Öz"});
        EXPECT_TRUE(pumpUntil([&] { return frame->LastNotice() == fate.told; })) << frame->LastNotice();
    }

    closeProgramAndSite(app, site);
}

// The alarms filed in a home's event folders, by path.
std::set<std::string> filedAlarms(const fs::path& home) {
    std::set<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(home / "program" / "TriggersMoviesDB", error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".trg") found.insert(it->path().string());
    }
    return found;
}

// The program's home moved (renamed) while it was stopped: the site's next
// alarm is filed in the moved home, beside the site's events that moved with
// it, and the home's old place is not made again.
TEST(SiteRequests, AnAlarmAfterTheHomeWasMovedIsFiledInTheMovedHome) {
    LoggedSite site("--stream h263 --cameras 4 --name 'Gare \xE2\x80\x9ENord\xE2\x80\x9C'");
    ASSERT_TRUE(site.valid()) << site.log();
    const auto program = platform::findProgram("trennick");
    ASSERT_TRUE(program.has_value());
    const fs::path first = platform::homeFolder() / "rev Zo\xC3\xAB" / "op home J\xC3\xBCrgen \xC3\x96z";
    const fs::path moved = first.parent_path() / "Verschoben home \xE2\x80\x9ES\xC3\xBC" "d\xE2\x80\x9C";
    fs::create_directories(first);
    auto waitFor = [](const std::function<bool()>& seen) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!seen()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    // Runs the program in `home` until the site's alarm is filed somewhere
    // (`filed`), then ends it.
    auto alarmWhileRunningIn = [&](const fs::path& home, const std::function<bool()>& filed) {
        const std::string line =
            "VELMOOR_HOME=\"$2\" exec \"$0\" /NOSPLASH /I /U2 /P=* \"/D=$1\" /C </dev/null >/dev/null 2>&1";
        const std::size_t loginsBefore = site.log().size();
        platform::Process station =
            platform::Process::start("bash", {"-c", line, program->string(), site.address(), home.string()});
        ASSERT_TRUE(station.valid());
        ASSERT_TRUE(waitFor([&] { return site.log().find("operator logged in", loginsBefore) != std::string::npos; }))
            << site.log();
        site.process().kill(SIGUSR1);
        EXPECT_TRUE(waitFor(filed)) << site.log();
        ASSERT_TRUE(station.kill(SIGTERM));
        EXPECT_EQ(station.wait(60000).kind, platform::ProcessExit::Kind::Exited);
    };
    alarmWhileRunningIn(first, [&] { return filedAlarms(first).size() == 1; });
    const std::set<std::string> before = filedAlarms(first);
    ASSERT_EQ(before.size(), 1u);

    ASSERT_EQ(::rename(first.c_str(), moved.c_str()), 0);
    alarmWhileRunningIn(moved, [&] { return filedAlarms(moved).size() == 2 || !filedAlarms(first).empty(); });
    EXPECT_EQ(filedAlarms(moved).size(), 2u) << "the moved event and the new one";
    EXPECT_TRUE(filedAlarms(moved).count(moved.string() + before.begin()->substr(first.string().size())));
    EXPECT_FALSE(fs::exists(first)) << "filed under the old place: " << ::testing::PrintToString(filedAlarms(first));
}

// The program under a file size limit: an event from the site that does not
// fit fails its write and is refused to the site, and the program stays in
// the call until it is told to end.
TEST(SiteRequests, AnEventBeyondTheFileSizeLimitIsRefusedAndTheProgramStaysInTheCall) {
    LoggedSite site("--stream h263 --cameras 4 --name 'S\xC3\xAFte \xC3\x98st'");
    ASSERT_TRUE(site.valid()) << site.log();
    const auto program = platform::findProgram("trennick");
    ASSERT_TRUE(program.has_value());
    auto logins = [&] {
        const std::string log = site.log();
        int n = 0;
        for (std::size_t at = log.find("operator logged in"); at != std::string::npos;
             at = log.find("operator logged in", at + 1)) {
            ++n;
        }
        return n;
    };
    auto siteSays = [&](const std::function<bool()>& seen) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!seen()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    // A first run without the limit sets the instance up (its first settings
    // are more than the limit leaves room for).
    const std::string line = "exec \"$0\" /NOSPLASH /I /U74 /P=* \"/D=$1\" /C </dev/null >/dev/null 2>&1";
    {
        platform::Process first = platform::Process::start("bash", {"-c", line, program->string(), site.address()});
        ASSERT_TRUE(siteSays([&] { return logins() == 1; })) << site.log();
        ASSERT_TRUE(first.kill(SIGTERM));
        ASSERT_EQ(first.wait(60000).kind, platform::ProcessExit::Kind::Exited);
    }
    // bash's 300 blocks of 1,024 bytes: less than an alarm's event of five 76 KB pictures.
    const auto previous = ::signal(SIGXFSZ, SIG_DFL);
    platform::Process recorder =
        platform::Process::start("bash", {"-c", "ulimit -f 300; " + line, program->string(), site.address()});
    ::signal(SIGXFSZ, previous);
    ASSERT_TRUE(recorder.valid());
    ASSERT_TRUE(siteSays([&] { return logins() == 2; })) << site.log();
    site.process().kill(SIGUSR1);
    ASSERT_TRUE(siteSays([&] { return site.said("a file was not taken by the operator"); })) << site.log();
    const std::string log = site.log();
    EXPECT_EQ(log.find("call ended", log.find("alarm on camera 1")), std::string::npos) << log;
    EXPECT_EQ(recorder.wait(0).kind, platform::ProcessExit::Kind::Running);
    ASSERT_TRUE(recorder.kill(SIGTERM));
    const platform::ProcessExit end = recorder.wait(60000);
    EXPECT_EQ(end.kind, platform::ProcessExit::Kind::Exited) << end.code;
}

}  // namespace
