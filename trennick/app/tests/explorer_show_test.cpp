// The operator's program against the stand-in site (another process on
// loopback), driven as an operator drives it: an alarm raised at the site and
// the operator's own recording appear in the event explorer (opened by the
// Events command) under the site, its adapter and camera; the date filter
// narrows them; the alarm's stills play both ways frame by frame and the H.263
// and block-stream recordings forwards (their timer driven by the test); a
// frame saved from the player opens as a picture; the site's event list is
// asked for and its event fetched, which opens in the program's player; the
// Export command hands each kind of event (stills, H.263 and block-stream
// movies) to the AVI exporter program, whose files ffprobe counts frame by
// frame and ffmpeg decodes whole, and the alarm's last picture exported as a
// JPEG file by the playback tool reads back with djpeg; a damaged event shows
// an error and the explorer goes on.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"

#include "replo/testing/replo_test_support.h"

#include "platform/time_convert.h"
#include "tavicore/db_lumo.h"
#include "tavicore/explorer_tree.h"
#include "tavicore/explorer_tree_model.h"
#include "tavicore/product_key.h"
#include "tavicore/tavicore_globals.h"
#include "tavicore/testing/explorer_test_support.h"
#include "tavicore/ui/debrief_interface.h"
#include "tavicore/ui/event_exp.h"
#include "tavicore/ui/event_filter.h"
#include "tavicore/ui/frm_wnd.h"
#include "tavicore/ui/testing/player_watch.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "trennick/app/debrief.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/night_tess_integration.h"
#include "trennick/app/received_video.h"
#include "trennick/link/packet_connection.h"
#include "trennick/station/station_messages.h"
#include "trennick/video/video_main.h"

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTreeView>

#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace trennick;
using namespace apptest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSiteId = "{5A17E000-0000-4000-8000-000000000001}";  // the stand-in site's

// The frames 0 to count - 1 in order, then `after`.
std::vector<DWORD> framesInOrder(DWORD first, DWORD count, std::optional<DWORD> after = std::nullopt) {
    std::vector<DWORD> out;
    for (DWORD i = 0; i < count; ++i) out.push_back(first + i);
    if (after) out.push_back(*after);
    return out;
}

// Plays a movie at the fastest speed until frame `frame` or later shows, then
// pauses: every frame on the way was shown, in order.
void playForwardsTo(CFrmWnd* player, DWORD frame) {
    player->Slider()->setValue(10);
    uitest::PlayerWatch watch(player);
    player->OnPlayFwdButton();
    ASSERT_TRUE(watch.PumpUntil([&] { return watch.Last() >= frame; }));
    player->OnPauseButton();
    EXPECT_EQ(watch.Indexes(), framesInOrder(0, watch.Last() + 1));
}

void answer(QWidget* box, int id) {
    if (auto* button = UiControl<QPushButton>(box, id)) button->click();
}

// Whether the player's picture holds something other than black.
bool showsAPicture(CFrmWnd* player) {
    const QImage shot = player->Picture()->grab().toImage();
    for (int y = 0; y < shot.height(); y += 4) {
        for (int x = 0; x < shot.width(); x += 4) {
            if (qGray(shot.pixel(x, y)) > 16) return true;
        }
    }
    return false;
}

// The operator's program connected to the stand-in site.
class ExplorerShow : public ::testing::Test {
protected:
    void start(const std::string& options, const SiteCommands* commands = nullptr) {
        // The exporter runs unattended: its files go to the exports folder.
        exports = platform::homeFolder() / "exports";
        fs::create_directories(exports);
        ::setenv("VELMOOR_REELMAK_AUTO", (exports.string() + "/|Motion JPEG").c_str(), 1);
        gcsVlmInsID.clear();
        evSetEventsStorageRoot(nullptr);
        site = std::make_unique<LoggedSite>(options, commands);
        ASSERT_TRUE(site->valid()) << site->log();
        AppServices services = quietServices(&ui);
        services.shellOpen = [this](const std::string& path) {
            shellOpened.push_back(path);
            return true;
        };
        app = std::make_unique<CKivApp>(callSiteArgs("", *site), "", services);
        ASSERT_TRUE(app->InitInstance());
        frame = app->MainFrame();
        ASSERT_TRUE(pumpUntil(
            [&] {
                tagHWProfile profile{};
                return frame->PostCreateDone() && frame->Connection()->IsConnected() &&
                       frame->RemoteDB()->GetHWProfiles(&profile, 0) != 0 && profile.adapters[0].camerasNumber > 0 &&
                       frame->ReceivedVideo() != nullptr && frame->ReceivedVideo()->FramesTaken() >= 3;
            },
            std::chrono::seconds(90)))
            << site->log();
    }

    void TearDown() override {
        ::unsetenv("VELMOOR_REELMAK_AUTO");
        if (app == nullptr) return;
        platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
        EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
        app->ExitInstance();
        app.reset();
        site->process().kill(SIGTERM);
        site->process().wait(20000);
    }

    // The operator records the site's video until `frames` were written.
    std::string record(DWORD frames) {
        CReceivedVideo& video = *frame->ReceivedVideo();
        const std::size_t before = video.RecordedFiles().size();
        platform::PostMessage(frame->Hwnd(), trennick::WM_COMMAND, ID_RECORD_START, 0);
        const DWORD written = video.FramesWritten();
        EXPECT_TRUE(pumpUntil([&] { return video.FramesWritten() >= written + frames; }, std::chrono::seconds(60)));
        platform::PostMessage(frame->Hwnd(), trennick::WM_COMMAND, ID_RECORD_STOP, 0);
        EXPECT_TRUE(pumpUntil([&] { return video.RecordedFiles().size() > before; }, std::chrono::seconds(30)));
        return video.RecordedFiles().empty() ? std::string() : video.RecordedFiles().back();
    }

    // The Events command; the explorer once its first tree is built.
    CEventExp* openExplorer() {
        frame->OnCommand(ID_OPEN_DEBRIEF);
        EXPECT_TRUE(pumpUntil([&] {
            CDebriefInterface* debrief = frame->VideoMain()->Debrief();
            return debrief != nullptr && debrief->Explorer() != nullptr && debrief->Explorer()->TreeBuilt() &&
                   !debrief->Explorer()->BuildRunning();
        }));
        return frame->VideoMain()->Debrief()->Explorer();
    }

    bool showTab(CEventExp* explorer, int tab) {
        explorer->Tabs()->setCurrentIndex(tab);
        return pumpUntil([&] { return explorer->CurrentKind() == ExpKindOfTab(tab) && !explorer->BuildRunning(); });
    }

    CFrmWnd* play(CEventExp* explorer, CExplorerTreeModel::NodeId event) {
        explorer->SelectNode(event);
        explorer->OnCommand(CEventExp::kCmdOpen);
        return explorer->PlayerOf(event);
    }

    // The Export command on `event`: the AVI file the exporter made of it.
    std::string exportToAvi(CEventExp* explorer, CExplorerTreeModel::NodeId event) {
        std::set<fs::path> before;
        for (const auto& entry : fs::directory_iterator(exports)) before.insert(entry.path());
        explorer->SelectNode(event);
        explorer->OnCommand(CEventExp::kCmdExport);
        fs::path made;
        pumpUntil(
            [&] {
                for (const auto& entry : fs::directory_iterator(exports)) {
                    if (entry.path().extension() == ".avi" && before.count(entry.path()) == 0) made = entry.path();
                }
                return !made.empty();
            },
            std::chrono::seconds(120));
        return made.string();
    }

    // The file holds every picture of the event `player` plays, of the size
    // the player drew, and every one decodes.
    void expectWholeAvi(const std::string& avi, CFrmWnd* player) {
        ASSERT_FALSE(avi.empty()) << "the exporter made no file";
        const BITMAPINFOHEADER* picture = player->Drawer().Picture();
        ASSERT_NE(picture, nullptr);
        const std::string size = std::to_string(picture->biWidth) + "," + std::to_string(std::abs(picture->biHeight));
        const DWORD frames = player->Retriever()->rtvGetSnapshotNumber();
        EXPECT_EQ(replotest::probe(avi), "mjpeg," + size + "," + std::to_string(frames));
        std::string said;
        EXPECT_TRUE(replotest::decodesWhole(avi, &said)) << said;
    }

    AnsweringUi ui;
    std::vector<std::string> shellOpened;  // what the program opened by the shell (its help)
    fs::path exports;
    std::unique_ptr<LoggedSite> site;
    std::unique_ptr<CKivApp> app;
    CMainFrame* frame = nullptr;
};

TEST_F(ExplorerShow, AlarmsAndRecordingsOfTheSiteAppearPlayFilterAndComeFromTheSite) {
    // An event the site keeps that the operator has not had: the site lists it.
    {
        evSetEventsStorageRoot((platform::homeFolder() / "site-events").c_str());
        explorertest::storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 40, explorertest::at(6, 30, 0), 3);
        evSetEventsStorageRoot(nullptr);
    }
    start("--stream h263 --cameras 2 --alarm-camera 2");
    if (HasFatalFailure()) return;

    // An alarm at the site, and the operator's recording of the site's video.
    const int announced = frame->EventsAnnounced();
    site->process().kill(SIGUSR1);
    ASSERT_TRUE(pumpUntil([&] { return frame->EventsAnnounced() > announced; }, std::chrono::seconds(60))) << site->log();
    const std::string movie = record(12);
    ASSERT_FALSE(movie.empty());

    // The Events command: the site under its name, its adapter, its cameras.
    CEventExp* explorer = openExplorer();
    ASSERT_NE(explorer, nullptr);
    CExplorerTreeModel& model = explorer->Model();
    EXPECT_EQ(explorer->ConnectedStation(), kSiteId);
    const auto alarmCamera = model.FindCamera(kSiteId, 0, 1);
    ASSERT_NE(alarmCamera, 0) << "no camera 2 of the site in the tree";
    const auto siteNode = model.ParentOf(model.ParentOf(alarmCamera));
    EXPECT_EQ(model.TextOf(siteNode), "Stand-in site");
    EXPECT_TRUE(model.IndexOf(siteNode).data(CExplorerTreeModel::kBoldRole).toBool());
    ASSERT_EQ(model.ChildrenOf(alarmCamera).size(), 1u);
    // The alarm's times are the site's own, as it recorded them today.
    const SYSTEMTIME today = platform::currentLocalTime();
    SYSTEMTIME start{};
    platform::fileTimeToSystemTime(model.Node(model.ChildrenOf(alarmCamera)[0])->header.ftStartTime, start);
    EXPECT_EQ(start.wYear, today.wYear);
    explorer->Tree()->expandAll();
    uitest::saveScreenshot(explorer, "explorer_site_alarms");

    // A second alarm while the explorer is open joins the camera's events.
    site->process().kill(SIGUSR1);
    ASSERT_TRUE(pumpUntil([&] { return model.ChildrenOf(model.FindCamera(kSiteId, 0, 1)).size() == 2; },
                          std::chrono::seconds(60)))
        << site->log();

    // The alarm's stills play forward and backward frame by frame.
    const auto alarm = model.ChildrenOf(model.FindCamera(kSiteId, 0, 1))[1];
    CFrmWnd* stills = play(explorer, alarm);
    ASSERT_NE(stills, nullptr);
    EXPECT_EQ(stills->CompressionKind(), CFrmWnd::Kind::Jpeg);
    const DWORD frames = stills->Retriever()->rtvGetSnapshotNumber();
    ASSERT_GE(frames, 2u);
    EXPECT_TRUE(showsAPicture(stills));
    stills->Slider()->setValue(10);  // the fastest
    {
        uitest::PlayerWatch watch(stills);
        stills->OnPlayFwdButton();
        ASSERT_TRUE(watch.PumpUntil([&] { return !stills->IsPlaying(); }));
        EXPECT_EQ(watch.Indexes(), framesInOrder(0, frames, 0));  // to the end, then rewound
    }
    for (DWORD i = 1; i < frames; ++i) stills->OnNextButton();
    {
        uitest::PlayerWatch watch(stills);
        stills->OnPlayBwdButton();
        ASSERT_TRUE(watch.PumpUntil([&] { return !stills->IsPlaying(); }));
        std::vector<DWORD> back = framesInOrder(0, frames);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(watch.Indexes(), back);
    }
    EXPECT_EQ(stills->GetSnapshotIndex(), 0u);
    uitest::saveScreenshot(stills, "explorer_player_stills");
    // A frame saved from the player opens as a picture of the event's size.
    const fs::path saved = platform::homeFolder() / "alarm.bmp";
    {
        uitest::SaveDialogUser user(QString::fromStdString(saved.string()), true, QStringLiteral("BMP files (*.BMP)"));
        stills->OnSaveButton();
        EXPECT_EQ(user.told.toStdString(), "");
    }
    QImageReader picture(QString::fromStdString(saved.string()));
    EXPECT_EQ(picture.format().toStdString(), "bmp");
    EXPECT_EQ(picture.size(), QSize(176, 144));
    // The alarm exported: an AVI file of its stills.
    expectWholeAvi(exportToAvi(explorer, alarm), stills);
    // Its last picture as a JPEG file, by the playback tool, that djpeg reads.
    {
        char folder[MAX_PATH] = {};
        tagEventHeader key = model.Node(alarm)->header;
        ASSERT_TRUE(CEventFile::evMakePathName(kSiteId, &key, folder, sizeof folder));
        const std::string event = std::string(folder) + "/Event_" + std::to_string(key.dwEventNumber) + ".trg";
        const std::string jpeg = (exports / "alarm.jpg").string(), ppm = (exports / "alarm.ppm").string();
        const std::string tool = (platform::executableFolder() / "velmoor-replo").string();
        replotest::Ran ran = replotest::run("'" + tool + "' export '" + event + "' '" + jpeg + "' --format jpeg --at last");
        ASSERT_EQ(ran.status, 0) << ran.out;
        ran = replotest::run("djpeg -pnm -outfile '" + ppm + "' '" + jpeg + "'");
        ASSERT_EQ(ran.status, 0) << ran.out;
        const std::vector<BYTE> decoded = eventtest::readBytes(ppm);
        EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + std::min<std::ptrdiff_t>(15, std::ptrdiff_t(decoded.size()))),
                  "P6\n176 144\n255\n");
    }

    // The recording is on the movie tab under its camera, an H.263 movie that
    // plays forwards through the decoder server.
    ASSERT_TRUE(showTab(explorer, 4));
    const auto movieCamera = model.FindCamera(kSiteId, 0, 0);
    ASSERT_EQ(model.ChildrenOf(movieCamera).size(), 1u);
    CFrmWnd* h263 = play(explorer, model.ChildrenOf(movieCamera)[0]);
    ASSERT_NE(h263, nullptr);
    EXPECT_TRUE(h263->IsStream());
    EXPECT_EQ(h263->CompressionKind(), CFrmWnd::Kind::Zo10);
    EXPECT_FALSE(h263->Button(CFrmWnd::ID_PLAYER_PLAY_BACKWARD)->isEnabled());
    playForwardsTo(h263, 8);
    EXPECT_TRUE(pumpUntil([&] { return h263->Drawer().Picture() != nullptr && showsAPicture(h263); }));
    uitest::saveScreenshot(h263, "explorer_player_h263");
    // The recording exported: every picture of the movie.
    expectWholeAvi(exportToAvi(explorer, model.ChildrenOf(movieCamera)[0]), h263);

    // The date filter narrows the lists: a range before the events hides them.
    ASSERT_TRUE(showTab(explorer, 0));
    SYSTEMTIME long_ago{2001, 1, 0, 1, 0, 0, 0, 0};
    WriteFilterDate("From Date", long_ago);
    long_ago.wYear = 2002;
    WriteFilterDate("To Date", long_ago);
    SetEventFilterType(1);
    explorer->OnCommand(CEventExp::kCmdRefresh);
    ASSERT_TRUE(pumpUntil([&] { return explorer->TreeBuilt() && !explorer->BuildRunning(); }));
    EXPECT_EQ(model.EventCount(), 0u);
    explorer->OnCommand(CEventExp::kCmdShowAll);
    ASSERT_TRUE(pumpUntil([&] { return !explorer->BuildRunning() && model.EventCount() == 2; }));

    // The site's list of camera 1: its own event comes as a remote one.
    const auto firstCamera = model.FindCamera(kSiteId, 0, 0);
    explorer->SelectNode(firstCamera);
    ASSERT_TRUE(explorer->CommandEnabled(CEventExp::kCmdAskRemote));
    explorer->OnCommand(CEventExp::kCmdAskRemote);
    ASSERT_TRUE(pumpUntil([&] { return !model.ChildrenOf(model.FindCamera(kSiteId, 0, 0)).empty(); },
                          std::chrono::seconds(60)))
        << site->log();
    const auto listed = model.ChildrenOf(model.FindCamera(kSiteId, 0, 0))[0];
    EXPECT_TRUE(ExpIsRemoteEvent(model.Node(listed)->header));
    EXPECT_TRUE(model.IndexOf(listed).data(CExplorerTreeModel::kBoldRole).toBool());
    // Opening it asks the site for the file; once it came, it plays.
    explorer->SelectNode(listed);
    explorer->OnCommand(CEventExp::kCmdOpen);
    ASSERT_TRUE(pumpUntil([&] { return frame->EventPlayer() != nullptr; }, std::chrono::seconds(60))) << site->log();
    EXPECT_EQ(frame->EventPlayer()->Retriever()->rtvGetSnapshotNumber(), 3u);
    uitest::saveScreenshot(frame->EventPlayer(), "program_event_player");
    // Its help is the program's help.
    frame->EventPlayer()->OnCommand(CFrmWnd::ID_PLAYER_HELP);
    ASSERT_TRUE(pumpUntil([&] { return !shellOpened.empty(); }));
    ASSERT_TRUE(pumpUntil([&] {
        const auto camera = model.FindCamera(kSiteId, 0, 0);
        return !model.ChildrenOf(camera).empty() && !ExpIsRemoteEvent(model.Node(model.ChildrenOf(camera)[0])->header);
    }));

    // A damaged event shows an error; the explorer goes on.
    {
        char path[MAX_PATH] = {};
        tagEventHeader key = model.Node(model.ChildrenOf(model.FindCamera(kSiteId, 0, 1))[0])->header;
        ASSERT_TRUE(CEventFile::evMakePathName(kSiteId, &key, path, sizeof path));
        const std::string file = std::string(path) + "/Event_" + std::to_string(key.dwEventNumber) + ".trg";
        std::vector<BYTE> bytes = eventtest::readBytes(file);
        ASSERT_GT(bytes.size(), 86u);
        bytes[82] ^= 0xFF;
        eventtest::writeBytes(file, bytes);
    }
    int errors = 0;
    uitest::whenModal([&errors](QWidget* box) {
        ++errors;
        answer(box, IDOK);
    });
    const std::size_t open = explorer->Players().size();
    EXPECT_EQ(play(explorer, model.ChildrenOf(model.FindCamera(kSiteId, 0, 1))[0]), nullptr);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(explorer->Players().size(), open);
    explorer->OnCommand(CEventExp::kCmdRefresh);
    ASSERT_TRUE(pumpUntil([&] { return explorer->TreeBuilt() && !explorer->BuildRunning(); }));
    EXPECT_NE(model.FindCamera(kSiteId, 0, 1), 0);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The event files of one camera of the site that this program filed.
std::vector<fs::path> filedEvents(WORD camera) {
    char folder[MAX_PATH] = {};
    const tagEventHeader key = eventtest::key(EVENT_TYPE_AUTOMATIC, 0, camera, 0);
    std::vector<fs::path> files;
    if (!CEventFile::evMakePathName(kSiteId, &key, folder, sizeof folder) || !fs::is_directory(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".trg") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// An event file's bytes without the two fields filing gives it: its number
// and the header's checksum.
std::vector<BYTE> withoutFilingFields(const fs::path& file) {
    std::vector<BYTE> bytes = eventtest::readBytes(file.string());
    if (bytes.size() >= sizeof(tagEventHeader)) {
        std::fill_n(bytes.begin() + offsetof(tagEventHeader, dwEventNumber), sizeof(DWORD), BYTE(0));
        std::fill_n(bytes.begin() + offsetof(tagEventHeader, dwChkSum), sizeof(DWORD), BYTE(0));
    }
    return bytes;
}

// Two alarms of one camera told at once at the site: it records two events,
// which come to this peer alike to the byte (their times in whole seconds,
// the same picture). Both are filed and listed under the camera. Asked for
// again from the site's list, each is an event filed already and is filed no
// more.
TEST_F(ExplorerShow, TwoAlarmsOfOneCameraInOneSecondAreBothFiledAndFiledOnceWhenAskedAgain) {
    SiteCommands commands(platform::homeFolder() / "site-commands");
    ASSERT_TRUE(commands.valid());
    start("--stream h263 --cameras 3 --name 'Wache Süd'", &commands);
    if (HasFatalFailure()) return;

    // At the start of a second, both alarms of camera 3 in one write.
    const int announced = frame->EventsAnnounced();
    const std::time_t before = std::time(nullptr);
    while (std::time(nullptr) == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(commands.send("alarm 3\nalarm 3\n"));
    ASSERT_TRUE(pumpUntil([&] { return frame->EventsAnnounced() >= announced + 2; }, std::chrono::seconds(60)))
        << site->log();
    const std::string said = site->log();
    ASSERT_NE(said.find("Camera_2/Automatic_Trigger/Event_1.trg"), std::string::npos) << said;
    ASSERT_NE(said.find("Camera_2/Automatic_Trigger/Event_2.trg"), std::string::npos) << said;

    // Two events filed, alike but for what filing gave them.
    const std::vector<fs::path> filed = filedEvents(2);
    ASSERT_EQ(filed.size(), 2u);
    EXPECT_EQ(withoutFilingFields(filed[0]), withoutFilingFields(filed[1]));

    // The explorer lists both under the site's camera 3.
    CEventExp* explorer = openExplorer();
    ASSERT_NE(explorer, nullptr);
    CExplorerTreeModel& model = explorer->Model();
    const auto camera = model.FindCamera(kSiteId, 0, 2);
    ASSERT_NE(camera, 0) << "no camera 3 of the site in the tree";
    EXPECT_EQ(model.ChildrenOf(camera).size(), 2u);
    explorer->Tree()->expandAll();
    uitest::saveScreenshot(explorer, "explorer_two_alarms_of_one_second");

    // The site's list of the camera holds its two events, which the explorer
    // shows as the two filed (their start times are stored here).
    explorer->SelectNode(camera);
    explorer->OnCommand(CEventExp::kCmdAskRemote);
    auto* kit = dynamic_cast<CNightTessIntegration*>(frame->TessIntegration());
    ASSERT_NE(kit, nullptr);
    CDebrief& siteList = *kit->EventList();
    ASSERT_EQ(siteList.Open(kSiteId, kSiteId, EVENT_TYPE_AUTOMATIC, 2, 0, kSiteId), kDebriefDone);
    ASSERT_TRUE(pumpUntil(
        [&] { return siteList.LoadEventList(kSiteId, EVENT_TYPE_AUTOMATIC, 0, 2) == kDebriefDone && siteList.Count() == 2; },
        std::chrono::seconds(60)))
        << site->log();
    ASSERT_TRUE(pumpUntil([&] { return !explorer->BuildRunning(); }));
    EXPECT_EQ(model.ChildrenOf(model.FindCamera(kSiteId, 0, 2)).size(), 2u);

    // The kit asks for each event of the list (by its start time): each comes
    // and is one filed already.
    std::vector<tagEventHeader> asked;
    DWORD handle = 0;
    for (int r = siteList.FindFirstEvent(handle); r == kDebriefDone; r = siteList.FindNextEvent(handle)) {
        tagEventHeader header{};
        ASSERT_EQ(siteList.GetEventInfo(header, handle), kDebriefDone);
        asked.push_back(header);
    }
    ASSERT_EQ(asked.size(), 2u);
    const int announcedBefore = frame->EventsAnnounced();
    for (const tagEventHeader& header : asked) {
        EXPECT_EQ(siteList.GetEvent(header.ftStartTime.dwLowDateTime, header.ftStartTime.dwHighDateTime), kDebriefDone);
    }
    ASSERT_TRUE(pumpUntil([&] { return frame->EventsAnnounced() >= announcedBefore + 2; }, std::chrono::seconds(60)))
        << site->log();
    EXPECT_EQ(occurrences(site->log(), "event file asked for: /"), 2u) << site->log();
    EXPECT_EQ(filedEvents(2), filed);
    explorer->OnCommand(CEventExp::kCmdRefresh);
    ASSERT_TRUE(pumpUntil([&] { return explorer->TreeBuilt() && !explorer->BuildRunning(); }));
    EXPECT_EQ(model.ChildrenOf(model.FindCamera(kSiteId, 0, 2)).size(), 2u);
}

// An alarm's event of a site that sends its times in whole seconds is filed
// here with its real date (the start its first frame's time, the end no
// earlier than its last frame's) and each frame with its own time, a second
// apart, up to the moment of the alarm: the player's rate and the explorer's
// dates come from these times.
TEST_F(ExplorerShow, AnAlarmsEventIsFiledWithItsRealDateAndEachFrameWithItsOwnTime) {
    SiteCommands commands(platform::homeFolder() / "site-commands");
    ASSERT_TRUE(commands.valid());
    start("--stream h263 --cameras 2 --name 'Tor Süd – Einfahrt'", &commands);
    if (HasFatalFailure()) return;
    ASSERT_EQ(frame->Connection()->GetProtocolVersion(), 2) << "a site that sends whole seconds";
    auto seconds = [](const FILETIME& time) {
        return static_cast<long long>(platform::fileTimeValue(time) / 10000000ull);
    };
    FILETIME now{};
    CEventFile::ZoGetTime(&now);
    const long long before = seconds(now);
    const std::time_t sentFrom = std::time(nullptr);
    const int announced = frame->EventsAnnounced();
    ASSERT_TRUE(commands.send("alarm 2\n"));
    ASSERT_TRUE(pumpUntil([&] { return frame->EventsAnnounced() > announced; }, std::chrono::seconds(60)))
        << site->log();
    CEventFile::ZoGetTime(&now);
    const long long after = seconds(now);

    const std::vector<fs::path> filed = filedEvents(1);
    ASSERT_EQ(filed.size(), 1u);
    std::string path = filed[0].string();
    CEventFile event(9, nullptr, path.data(), "");
    tagEventHeader header{};
    ASSERT_EQ(event.GetEventHeader(&header), 1);
    ASSERT_GE(+header.dwSnapShotNum, 3u);
    SYSTEMTIME start{};
    ASSERT_TRUE(platform::fileTimeToSystemTime(header.ftStartTime, start));
    SYSTEMTIME today{};
    ASSERT_TRUE(platform::fileTimeToSystemTime(now, today));
    EXPECT_EQ(start.wYear, today.wYear) << "the event's date";
    std::vector<long long> times;
    for (DWORD i = 0; i < header.dwSnapShotNum; ++i) {
        tagEventSnapshot snapshot{};
        ASSERT_EQ(event.ReadSnapShotHeader(&snapshot), 1) << i;
        times.push_back(seconds(snapshot.ftTime));
        std::vector<BYTE> data(snapshot.dwSize);
        ASSERT_EQ(event.ReadSnapShotData(data.data(), snapshot.dwSize, 1), 1) << i;
    }
    EXPECT_EQ(seconds(header.ftStartTime), times.front()) << "the start is the first frame's time";
    EXPECT_GE(seconds(header.ftEndTime), times.back()) << "the end is no earlier than the last frame";
    EXPECT_LE(seconds(header.ftEndTime), after);
    // The last frame is the alarm's moment; each before it a second earlier.
    EXPECT_GE(times.back(), before);
    EXPECT_LE(times.back(), after);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 1) << "frame " << i;

    // The copy the site sent in that form is dated on disk as the event is
    // (the transfer announces the file's date), not in 1901.
    const fs::path sent = platform::homeFolder() / "site-events" / "ToPeer" / "Event_1.trg";
    struct stat copy {};
    ASSERT_EQ(::stat(sent.c_str(), &copy), 0) << sent;
    EXPECT_GE(copy.st_mtime, sentFrom - std::time_t(header.dwSnapShotNum)) << sent;
    EXPECT_LE(copy.st_mtime, std::time(nullptr)) << sent;
}

// The time zone of this process for as long as it lives, then the one before.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* was = std::getenv("TZ")) m_was = was;
        set(zone);
    }
    ~TimeZone() { set(m_was ? m_was->c_str() : nullptr); }
    static void set(const char* zone) {
        if (zone != nullptr) {
            ::setenv("TZ", zone, 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> m_was;
};

// An alarm's event filed while the station kept one time zone is listed in
// the explorer, after the zone changed, from its start to its end as the
// event recorded them: a few seconds long, not an hour longer or shorter
// because its end was read from the file's date in the new zone.
TEST_F(ExplorerShow, AnAlarmsEventKeepsItsLengthInTheListAfterTheTimeZoneChanged) {
    TimeZone utc("UTC0");
    SiteCommands commands(platform::homeFolder() / "site-commands");
    ASSERT_TRUE(commands.valid());
    start("--stream h263 --cameras 2 --name 'Pförtnerhaus Nord' --camera-name 'Zufahrt Ost – Schranke'", &commands);
    if (HasFatalFailure()) return;
    const int announced = frame->EventsAnnounced();
    ASSERT_TRUE(commands.send("alarm 1\n"));
    ASSERT_TRUE(pumpUntil([&] { return frame->EventsAnnounced() > announced; }, std::chrono::seconds(60)))
        << site->log();
    const std::vector<fs::path> filed = filedEvents(0);
    ASSERT_EQ(filed.size(), 1u);
    std::string path = filed[0].string();
    tagEventHeader header{};
    {
        CEventFile event(9, nullptr, path.data(), "");
        ASSERT_EQ(event.GetEventHeader(&header), 1);
    }

    // The station's zone is now an hour east of the one the event was filed in.
    TimeZone east("XYZ-1");
    CEventExp* explorer = openExplorer();
    ASSERT_NE(explorer, nullptr);
    CExplorerTreeModel& model = explorer->Model();
    const auto camera = model.FindCamera(kSiteId, 0, 0);
    ASSERT_NE(camera, 0) << "no camera 1 of the site in the tree";
    EXPECT_EQ(model.TextOf(camera), "Zufahrt Ost – Schranke");
    ASSERT_EQ(model.ChildrenOf(camera).size(), 1u);
    const tagEventHeader& listed = model.Node(model.ChildrenOf(camera)[0])->header;
    EXPECT_EQ(platform::fileTimeValue(listed.ftStartTime), platform::fileTimeValue(header.ftStartTime));
    EXPECT_EQ(platform::fileTimeValue(listed.ftEndTime) / 10000000ull,
              platform::fileTimeValue(header.ftEndTime) / 10000000ull)
        << ExpEventLabel(listed) << " was recorded as " << ExpEventLabel(header);
}

// The explorer stays open while the operator hangs up and calls the site
// again: the site is shown as the connected station (bold) during each call
// and as any other station between the calls, and an alarm of the second
// call joins its camera.
TEST_F(ExplorerShow, TheOpenExplorerShowsTheSiteConnectedAgainWhenTheOperatorCallsItAgain) {
    SiteCommands commands(platform::homeFolder() / "site-commands");
    ASSERT_TRUE(commands.valid());
    start("--stream h263 --cameras 2 --name 'Wachstation Süd-Ölberg'", &commands);
    if (HasFatalFailure()) return;
    CEventExp* explorer = openExplorer();
    ASSERT_NE(explorer, nullptr);
    CExplorerTreeModel& model = explorer->Model();
    // Whether the tree, built and settled, shows the site bold.
    auto siteShown = [&](bool bold) {
        return pumpUntil(
            [&] {
                const auto camera = model.FindCamera(kSiteId, 0, 0);
                if (camera == 0 || !explorer->TreeBuilt() || explorer->BuildRunning()) return false;
                const auto station = model.ParentOf(model.ParentOf(camera));
                return model.TextOf(station) == "Wachstation Süd-Ölberg" &&
                       model.IndexOf(station).data(CExplorerTreeModel::kBoldRole).toBool() == bold;
            },
            std::chrono::seconds(30));
    };
    ASSERT_TRUE(siteShown(true)) << "connected at the first call";

    platform::PostMessage(frame->Hwnd(), kMsgTessDisconnect, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !frame->Connection()->IsConnected(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(siteShown(false)) << "hung up";

    platform::PostMessage(frame->Hwnd(), trennick::WM_COMMAND, ID_CONNECT_CONNECT, 0);
    ASSERT_TRUE(pumpUntil(
        [&] {
            tagHWProfile profile{};
            return frame->Connection()->IsConnected() && frame->RemoteDB()->GetHWProfiles(&profile, 0) != 0 &&
                   explorer->ConnectedStation() == kSiteId;
        },
        std::chrono::seconds(60)))
        << site->log();
    EXPECT_TRUE(siteShown(true)) << "connected at the second call";
    explorer->Tree()->expandAll();
    uitest::saveScreenshot(explorer, "explorer_site_called_again");

    const int announced = frame->EventsAnnounced();
    ASSERT_TRUE(commands.send("alarm 1\n"));
    ASSERT_TRUE(pumpUntil([&] { return frame->EventsAnnounced() > announced; }, std::chrono::seconds(60)))
        << site->log();
    EXPECT_TRUE(pumpUntil([&] {
        const auto camera = model.FindCamera(kSiteId, 0, 0);
        return camera != 0 && model.ChildrenOf(camera).size() == 1u;
    }));
}

// Runs the program's loop one round of events at a time until `done`; false
// when it did not come within the guard.
template <typename Done>
bool stepUntil(Done done, std::chrono::seconds guard = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits without running the program's loop, as while it is busy with other
// work; false when `done` did not come within the guard.
template <typename Done>
bool busyUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The file named `name` arrives whole; the program is busy then while the site
// tells it delivered (its `delivered`th file) and hangs up: once free again, the
// program reads the end of the delivery and of the call in one go.
::testing::AssertionResult deliveredAsTheSiteHangsUp(CMainFrame& frame, LoggedSite& site, SiteCommands& commands,
                                                      const std::string& name, std::size_t delivered) {
    std::string path;
    if (!stepUntil([&] { return frame.Connection()->GetReceivedFileName(path) && fs::path(path).filename() == name; })) {
        return ::testing::AssertionFailure() << name << " did not arrive\n" << site.log();
    }
    if (!busyUntil([&] { return occurrences(site.log(), "file delivered: ") == delivered; }) ||
        !commands.send("quit\n") || !busyUntil([&] { return site.said("call ended"); })) {
        return ::testing::AssertionFailure() << "the site did not deliver and hang up\n" << site.log();
    }
    if (!pumpUntil([&] { return !frame.Connection()->IsConnected(); }, std::chrono::seconds(30))) {
        return ::testing::AssertionFailure() << "the program did not see the call end";
    }
    return ::testing::AssertionSuccess();
}

// The site delivers an alarm's event and hangs up at once, while this program
// is busy: the transfer and the end of the call run in its loop passes before
// the file's arrival is handled. The event is filed all the same, under the
// site and the camera that sent it and with its real date (the site sends
// whole seconds), and the open explorer lists it under the site's camera.
TEST_F(ExplorerShow, AnEventThatArrivesAsTheSiteHangsUpIsFiledUnderTheSiteWithItsDate) {
    SiteCommands commands(platform::homeFolder() / "site-commands");
    ASSERT_TRUE(commands.valid());
    start("--stream h263 --cameras 2 --name 'Gare „Nord“ – Café'", &commands);
    if (HasFatalFailure()) return;
    ASSERT_EQ(frame->Connection()->GetProtocolVersion(), 2) << "a site that sends whole seconds";
    CEventExp* explorer = openExplorer();
    ASSERT_NE(explorer, nullptr);
    const int announced = frame->EventsAnnounced();

    ASSERT_TRUE(commands.send("alarm 2\n"));
    ASSERT_TRUE(deliveredAsTheSiteHangsUp(*frame, *site, commands, "Event_1.trg", 1));
    EXPECT_TRUE(frame->Station().ConnectedStationId().empty()) << "the call's end was taken";

    ASSERT_TRUE(pumpUntil([&] { return frame->EventsAnnounced() > announced; }, std::chrono::seconds(30)))
        << "the event was not filed";
    const std::vector<fs::path> filed = filedEvents(1);
    ASSERT_EQ(filed.size(), 1u);
    const tagEventHeader header = eventtest::headerOf(filed[0].string());
    EXPECT_EQ(header.wCamera, 1);
    SYSTEMTIME start{};
    ASSERT_TRUE(platform::fileTimeToSystemTime(header.ftStartTime, start));
    FILETIME now{};
    CEventFile::ZoGetTime(&now);
    SYSTEMTIME today{};
    ASSERT_TRUE(platform::fileTimeToSystemTime(now, today));
    EXPECT_EQ(start.wYear, today.wYear) << "the event's date";

    CExplorerTreeModel& model = explorer->Model();
    EXPECT_TRUE(pumpUntil([&] {
        const auto camera = model.FindCamera(kSiteId, 0, 1);
        return camera != 0 && model.ChildrenOf(camera).size() == 1u;
    })) << "the explorer lists the event under the site's camera 2";
    const auto local = model.FindCamera("", 0, 1);
    EXPECT_TRUE(local == 0 || model.ChildrenOf(local).empty()) << "nothing under this station's own camera";
}

// The same for the site's event list of a camera: asked for while this
// program is busy, it arrives as the site hangs up and is filed as the site's
// list of that camera, its event dated as the event filed here.
TEST_F(ExplorerShow, AnEventListThatArrivesAsTheSiteHangsUpIsFiledAsTheSitesList) {
    SiteCommands commands(platform::homeFolder() / "site-commands");
    ASSERT_TRUE(commands.valid());
    start("--stream h263 --cameras 2 --name 'Gare „Nord“ – Café'", &commands);
    if (HasFatalFailure()) return;
    const int announced = frame->EventsAnnounced();
    ASSERT_TRUE(commands.send("alarm 2\n"));
    ASSERT_TRUE(pumpUntil([&] { return frame->EventsAnnounced() > announced; }, std::chrono::seconds(60)))
        << site->log();
    const std::vector<fs::path> filed = filedEvents(1);
    ASSERT_EQ(filed.size(), 1u);

    EventListRequest request;
    request.eventType = EVENT_TYPE_AUTOMATIC;
    request.selectedInput = 1;
    ASSERT_NE(frame->Connection()->SendEventDirListCameraRequest(request), 0);
    ASSERT_TRUE(deliveredAsTheSiteHangsUp(*frame, *site, commands, "Events.hdr", 2));

    char folder[MAX_PATH] = {};
    const tagEventHeader key = eventtest::key(EVENT_TYPE_AUTOMATIC, 0, 1, 0);
    ASSERT_TRUE(CEventFile::evMakePathName(kSiteId, &key, folder, sizeof folder));
    const fs::path list = fs::path(folder) / "EventsRemote.hdr";
    const std::size_t wholeList = kEventDirListRecordSize + sizeof(tagEventHeader);
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(list) && fs::file_size(list) == wholeList; }))
        << "the site's list was not filed";
    const std::vector<BYTE> bytes = eventtest::readBytes(list.string());
    ASSERT_EQ(bytes.size(), wholeList);
    tagEventHeader listed{};
    std::memcpy(&listed, bytes.data() + kEventDirListRecordSize, sizeof listed);
    EXPECT_EQ(listed.wCamera, 1);
    EXPECT_EQ(platform::fileTimeValue(listed.ftStartTime),
              platform::fileTimeValue(eventtest::headerOf(filed[0].string()).ftStartTime))
        << "listed with the time of the event filed here";
}

// The operator asks for an event the site does not have: nothing is left
// waiting, so a later alarm is announced and opens no player.
TEST_F(ExplorerShow, AnAlarmAfterAnEventTheSiteDidNotHaveOpensNoPlayer) {
    start("--cameras 1");
    if (HasFatalFailure()) return;
    auto ask = std::make_unique<ExpEventAsk>();
    ask->station = kSiteId;
    ask->header = eventtest::key(EVENT_TYPE_AUTOMATIC | EVENT_TYPE_FROM_REMOTE, 0, 0, 77);
    ask->header.ftStartTime = explorertest::at(3, 0, 0);
    platform::PostMessageOwned(frame->Hwnd(), kMsgExpAskEvent, 0, std::move(ask));
    ASSERT_TRUE(pumpUntil([&] { return site->log().find("event file asked for: not found") != std::string::npos; },
                          std::chrono::seconds(60)))
        << site->log();
    const int announced = frame->EventsAnnounced();
    site->process().kill(SIGUSR1);
    ASSERT_TRUE(pumpUntil([&] { return frame->EventsAnnounced() > announced; }, std::chrono::seconds(60))) << site->log();
    EXPECT_EQ(frame->EventPlayer(), nullptr);
}

// The explorer's start message naming a camera: the explorer opens on that
// kind's tab with the camera selected.
TEST_F(ExplorerShow, TheStartMessageOpensTheExplorerOnTheCameraItNames) {
    start("--cameras 1");
    if (HasFatalFailure()) return;
    DebriefEvent named{};
    named.kind = EVENT_TYPE_MANUAL;
    std::snprintf(named.station, sizeof named.station, "%s", kSiteId);
    platform::PostMessageOwned(frame->Hwnd(), kMsgDebriefStart, 0, std::make_unique<DebriefEvent>(named));
    ASSERT_TRUE(pumpUntil([&] {
        CDebriefInterface* debrief = frame->VideoMain()->Debrief();
        return debrief != nullptr && debrief->Explorer() != nullptr && debrief->Explorer()->TreeBuilt() &&
               !debrief->Explorer()->BuildRunning();
    }));
    CEventExp* explorer = frame->VideoMain()->Debrief()->Explorer();
    EXPECT_EQ(explorer->CurrentKind(), DWORD(EVENT_TYPE_MANUAL));
    EXPECT_EQ(explorer->Tabs()->currentIndex(), 1);
    EXPECT_NE(explorer->Model().FindCamera(kSiteId, 0, 0), 0);
    EXPECT_EQ(explorer->SelectedNode(), explorer->Model().FindCamera(kSiteId, 0, 0));
}

TEST_F(ExplorerShow, ABlockStreamRecordingPlaysForwards) {
    start("--stream block --cameras 1");
    if (HasFatalFailure()) return;
    const std::string movie = record(8);
    ASSERT_FALSE(movie.empty());
    CEventExp* explorer = openExplorer();
    ASSERT_TRUE(showTab(explorer, 4));
    CExplorerTreeModel& model = explorer->Model();
    const auto camera = model.FindCamera(kSiteId, 0, 0);
    ASSERT_EQ(model.ChildrenOf(camera).size(), 1u);
    CFrmWnd* player = play(explorer, model.ChildrenOf(camera)[0]);
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->IsStream());
    EXPECT_EQ(player->CompressionKind(), CFrmWnd::Kind::H263);  // the kind-4 speeds
    playForwardsTo(player, 5);
    EXPECT_TRUE(pumpUntil([&] { return player->Drawer().Picture() != nullptr && showsAPicture(player); }));
    uitest::saveScreenshot(player, "explorer_player_block");
    // Exported: every picture of the movie.
    expectWholeAvi(exportToAvi(explorer, model.ChildrenOf(camera)[0]), player);
}

}  // namespace
