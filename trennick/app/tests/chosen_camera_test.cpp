// The camera the operator picks, through the real program connected to the
// stand-in site (another process), which answers each camera it selects:
// the site's profile as the program keeps it selects the camera at once, so
// the PTZ panel's box (a third process) steers that camera, the pictures that
// carry no camera are filed under it, the toolbar, the window's title and the
// kit read it, and the site's answer leaves this station's own profile alone.
// A site of sixteen cameras showing its quad inputs has each page recorded in
// a file of its own.

#include "common/product_registry.h"
#include "gimbrel/gimbrel_lib.h"
#include "platform/local_bus.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "platform/folders.h"
#include "platform/replace_file.h"
#include "platform/serial_port.h"
#include "platform/shipped_defaults.h"
#include "tavicore/db_lumo.h"
#include "tavicore/testing/event_test_support.h"
#include "tavicore/ui/ui_toolbar.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/received_video.h"
#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/kit_client.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/link/hw_profile_list.h"
#include "trennick/station/station_messages.h"
#include "trennick/video/lumora_remote.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

using namespace trennick;
using namespace apptest;
namespace fs = std::filesystem;

namespace {



// The operator's program (instance `instance`) calling the site, with its
// video flowing.
class OperatorCall {
public:
    OperatorCall(const std::string& instance, const LoggedSite& site) {
        app = std::make_unique<CKivApp>(callSiteArgs(instance, site), "", quietServices(&ui));
        if (!app->InitInstance()) return;
        frame = app->MainFrame();
        if (!pumpUntil([&] { return frame->PostCreateDone(); })) return;
        remote = frame->VideoMain()->RemoteWnd();
        ready = remote != nullptr &&
                pumpUntil([&] { return remote->FramesDecoded() >= 3 && remote->LumoraBar() != nullptr; },
                          std::chrono::seconds(90));
    }
    ~OperatorCall() {
        if (frame == nullptr) return;
        platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
        pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60));
        app->ExitInstance();
    }
    // The adapter's block of the site's profile as the program keeps it.
    tagAdapterBlock siteAdapter() const {
        auto profile = std::make_unique<tagHWProfile>();
        frame->RemoteDB()->GetHWProfiles(profile.get(), 0);
        return profile->adapters[0];
    }
    QToolButton* toolbarButton(UINT id) const { return UiControl<QToolButton>(remote->LumoraBar(), int(id)); }

    AnsweringUi ui;
    std::unique_ptr<CKivApp> app;
    CMainFrame* frame = nullptr;
    CRemoteWnd* remote = nullptr;
    bool ready = false;
};

}  // namespace

TEST(ChosenCamera, TheToolbarsCameraIsWhatThePtzPanelTheVideoTheTitleAndTheKitFollow) {
    const std::string instance = "44";
    DWORD on = 1;
    InstanceKey("\\Velmoor" + instance, "Ptz").SetDword(nullptr, "PtzEnabled", &on);
    // Pictures other than key frames come without their camera.
    LoggedSite site("--cameras 4 --no-quad --cameraless --ptz-protocol PelcoD --name 'Yard gate Ĺódź'");
    ASSERT_TRUE(site.valid()) << site.log();
    OperatorCall call(instance, site);
    ASSERT_TRUE(call.ready) << site.log();
    CRemoteWnd* remote = call.remote;

    // The panel's box is up and shows camera 1 (address 1 of Pelco-D).
    const std::string boxTitle = "Ptz-" + instance;
    ASSERT_TRUE(pumpUntil([&] { return platform::FindWindow(nullptr, boxTitle.c_str()) != 0; }, std::chrono::seconds(60)));
    remote->OnCommand(ID_RW_PTZ);
    ASSERT_TRUE(remote->PtzPanelShown());
    ASSERT_TRUE(pumpUntil([&] { return site.said("serial out port 0: 7 bytes FF 01 00 00 00 00 01"); },
                          std::chrono::seconds(60)))
        << site.log();
    EXPECT_NE(remote->windowTitle().toStdString().find("- Camera 1"), std::string::npos);

    // The operator presses the toolbar's "Camera 3".
    QToolButton* camera3 = call.toolbarButton(kCmdFirstCamera + 2);
    ASSERT_NE(camera3, nullptr);
    camera3->click();
    ASSERT_TRUE(pumpUntil([&] { return site.said("camera 2 selected"); }, std::chrono::seconds(30))) << site.log();
    EXPECT_EQ(call.siteAdapter().selectedInput, 2) << "the site's profile selects the camera asked for";
    // The button stays down; the title names the camera.
    EXPECT_TRUE(call.toolbarButton(kCmdFirstCamera + 2)->isChecked());
    EXPECT_FALSE(call.toolbarButton(kCmdFirstCamera)->isChecked());
    const std::string title = remote->windowTitle().toStdString();
    EXPECT_NE(title.find("- Camera 3"), std::string::npos) << title;

    // The site answered with its selection: the site's profile holds it, and
    // this station's own profile was never read for it.
    ASSERT_TRUE(pumpUntil([&] { return call.frame->Connection()->TextRequestsReceived() >= 1; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(call.siteAdapter().selectedInput, 2);
    EXPECT_EQ(call.frame->LocalDB(), nullptr) << "the answer went into this station's own profile";

    // Every picture from then on, those without a camera among them, is of camera 3.
    EXPECT_EQ(camerasOfNextFrames(*call.frame->ReceivedVideo(), 15), std::set<WORD>{2});

    // The PTZ pad steers camera 3: a press right of the ball's centre pans
    // address 3 (checksum 03 + 00 + 02 + 29 + 00).
    const platform::HWND box = platform::FindWindow(nullptr, boxTitle.c_str());
    const int centreX = kGimbrelBallLeft + kGimbrelBallSize / 2, centreY = kGimbrelBallTop + kGimbrelBallSize / 2;
    ASSERT_TRUE(platform::PostMessage(box, 0x0201, 0, mousePoint(centreX + 40, centreY)));
    EXPECT_TRUE(pumpUntil([&] { return site.said("serial out port 0: 7 bytes FF 03 00 02 29 00 2E"); },
                          std::chrono::seconds(60)))
        << site.log();
    ASSERT_TRUE(platform::PostMessage(box, 0x0202, 0, mousePoint(centreX + 40, centreY)));
    EXPECT_EQ(countOf(site.log(), "7 bytes FF 01 00 02 29 00 2C"), 0u) << "camera 1 was panned";

    // The kit's client puts camera 2 and reads it back at once.
    const std::string kitSaid = runKitClient(instance, {"put Remote.CurrentCamera 1", "get Remote.CurrentCamera"});
    EXPECT_NE(kitSaid.find("Remote.CurrentCamera = 1"), std::string::npos) << kitSaid;
    // The request is on its way to the site when the client ends.
    EXPECT_TRUE(pumpUntil([&] { return site.said("camera 1 selected"); }, std::chrono::seconds(30))) << site.log();
    // The toolbar and the title follow the kit's pick.
    EXPECT_TRUE(call.toolbarButton(kCmdFirstCamera + 1)->isChecked());
    EXPECT_FALSE(call.toolbarButton(kCmdFirstCamera + 2)->isChecked());
    EXPECT_NE(remote->windowTitle().toStdString().find("- Camera 2"), std::string::npos)
        << remote->windowTitle().toStdString();
}

namespace {

// Asks the site for split page `page` (counted from 1) while recording, and
// waits for the page's file (slot 15 + page) and five more pictures written.
void showPageWhileRecording(LoggedSite& site, CLumoraRemote& capture, CReceivedVideo& video, WORD page) {
    ASSERT_TRUE(capture.SetVideoInput(0, page, 1));
    ASSERT_TRUE(pumpUntil([&] { return site.said("quad input selected (page " + std::to_string(page) + ")"); },
                          std::chrono::seconds(30)))
        << site.log();
    const WORD slot = WORD(15 + page);
    ASSERT_TRUE(pumpUntil([&] { return !video.Recorder().OpenFileName(0, slot).empty(); }, std::chrono::seconds(30)));
    const DWORD written = video.FramesWritten();
    ASSERT_TRUE(pumpUntil([&] { return video.FramesWritten() >= written + 5; }, std::chrono::seconds(30)));
}

}  // namespace

// A site of sixteen cameras with a quad input for every four of them, whose
// quad inputs' pictures come as split pages: each page shown while the
// operator records is filed as a camera of its own behind the sixteen, the
// last page among them, and recording stays on.
TEST(ChosenCamera, EachSplitPageOfASixteenCameraSiteIsRecordedInAFileOfItsOwn) {
    LoggedSite site("--cameras 16 --split-pages --name 'Sixteen Ĺódź'");
    ASSERT_TRUE(site.valid()) << site.log();
    OperatorCall call("45", site);
    ASSERT_TRUE(call.ready) << site.log();
    ASSERT_EQ(readDeviceData(call.siteAdapter()).quadInputCount, 4);
    CReceivedVideo& video = *call.frame->ReceivedVideo();
    CLumoraRemote* capture = call.frame->RemoteCapture();
    ASSERT_NE(capture, nullptr);

    platform::PostMessage(call.frame->Hwnd(), trennick::WM_COMMAND, ID_RECORD_START, 0);
    ASSERT_TRUE(pumpUntil([&] { return video.Recorder().HasEventFiles(); }, std::chrono::seconds(30)));
    // Pages 1 and 4, counted as the site counts them (from 1): slots 16 and 19.
    for (WORD page : {WORD(1), WORD(4)}) {
        SCOPED_TRACE(page);
        showPageWhileRecording(site, *capture, video, page);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_TRUE(call.frame->IsRecording()) << "recording was switched off";
    }
    platform::PostMessage(call.frame->Hwnd(), trennick::WM_COMMAND, ID_RECORD_STOP, 0);
    ASSERT_TRUE(pumpUntil([&] { return !video.Recorder().HasEventFiles(); }, std::chrono::seconds(30)));

    // Each page's file holds its own pictures, the first a key picture.
    std::map<WORD, std::string> byCamera;
    for (const std::string& path : video.RecordedFiles()) byCamera[WORD{eventtest::headerOf(path).wCamera}] = path;
    for (WORD slot : {WORD(16), WORD(19)}) {
        SCOPED_TRACE(slot);
        ASSERT_EQ(byCamera.count(slot), 1u);
        const std::vector<std::vector<BYTE>> pictures = eventtest::playBack(byCamera[slot]);
        ASSERT_GE(pictures.size(), 5u);
        EXPECT_EQ(pictures[0][4] & 0x02, 0) << "the page's file begins with a key picture";
    }
}

// The operator's program is busy when it asks for the next page (held for a
// second without taking what the link brings): the pictures of the page
// before, which name no page, are still on their way when the request has
// already changed the page in the site's profile. They go into no page's
// file: each file of the recording, the camera's shown first and each page's,
// begins with a key picture of its own input, so every picture in it decodes.
TEST(ChosenCamera, PicturesOfThePageBeforeStillOnTheirWayGoIntoNoPagesFile) {
    LoggedSite site("--cameras 16 --split-pages --name 'Sechzehn Ĺódź'");
    ASSERT_TRUE(site.valid()) << site.log();
    OperatorCall call("46", site);
    ASSERT_TRUE(call.ready) << site.log();
    CReceivedVideo& video = *call.frame->ReceivedVideo();
    CLumoraRemote* capture = call.frame->RemoteCapture();
    ASSERT_NE(capture, nullptr);

    platform::PostMessage(call.frame->Hwnd(), trennick::WM_COMMAND, ID_RECORD_START, 0);
    ASSERT_TRUE(pumpUntil([&] { return video.Recorder().HasEventFiles(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(pumpUntil([&] { return !video.Recorder().OpenFileName(0, 0).empty(); }, std::chrono::seconds(30)));
    for (WORD page : {WORD(2), WORD(3)}) {
        SCOPED_TRACE(page);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        showPageWhileRecording(site, *capture, video, page);
        if (::testing::Test::HasFatalFailure()) return;
    }
    platform::PostMessage(call.frame->Hwnd(), trennick::WM_COMMAND, ID_RECORD_STOP, 0);
    ASSERT_TRUE(pumpUntil([&] { return !video.Recorder().HasEventFiles(); }, std::chrono::seconds(30)));

    std::map<WORD, std::string> byCamera;
    for (const std::string& path : video.RecordedFiles()) byCamera[WORD{eventtest::headerOf(path).wCamera}] = path;
    for (WORD slot : {WORD(0), WORD(17), WORD(18)}) {
        SCOPED_TRACE(slot);
        ASSERT_EQ(byCamera.count(slot), 1u);
        const std::vector<std::vector<BYTE>> pictures = eventtest::playBack(byCamera[slot]);
        ASSERT_GE(pictures.size(), 2u);
        EXPECT_EQ(pictures[0][4] & 0x02, 0) << "the file begins with a picture that refers to one it does not hold";
    }
}

namespace {

// The VISCA commands that reached the line: each from its header byte to its
// terminator (0xFF).
std::vector<std::vector<BYTE>> viscaCommands(const std::vector<BYTE>& line) {
    std::vector<std::vector<BYTE>> commands(1);
    for (BYTE b : line) {
        commands.back().push_back(b);
        if (b == 0xFF) commands.emplace_back();
    }
    commands.pop_back();
    return commands;
}

std::string hexOf(const std::vector<BYTE>& bytes) {
    std::string out;
    char two[4];
    for (BYTE b : bytes) {
        std::snprintf(two, sizeof two, "%02X", unsigned(b));
        out += (out.empty() ? "" : " ") + std::string(two);
    }
    return out;
}

}  // namespace

// A site's PTZ cameras speak VISCA, the shipped protocol, on the site's serial
// line (a pty pair stands for the cable). Each camera the operator picks gets
// its interface cleared, addressed to it alone: nothing on the line is for
// every camera at once (address 8, 0x88), also when the pick is camera 8, past
// the protocol's seven addresses, which gets nothing. A pick reaches the PTZ
// box once: the camera picked is cleared once, not again when the site's
// answer comes. The home kept the protocol file as the earlier release
// shipped it, unchanged: the program's start brought it up to date.
TEST(ChosenCamera, AViscaCameraPickClearsThePickedCameraAloneOnTheSitesLine) {
    const std::string instance = "48";
    DWORD on = 1;
    InstanceKey("\\Velmoor" + instance, "Ptz").SetDword(nullptr, "PtzEnabled", &on);
    // The earlier release's file: the interface clear to every camera.
    const fs::path shipped = platform::shippedDataFolder() / "PtzData" / "Visca.ini";
    std::string old = readAll(shipped);
    const std::string mended =
        "; Power on (02) and off (03). A camera pick clears the interface of the\n"
        "; camera picked (8x 01 00 01 FF), never of every camera at once (88).\n"
        "Init=I%N1%N0%N1%N255\n";
    ASSERT_NE(old.find(mended), std::string::npos);
    old.replace(old.find(mended), mended.size(),
                "; Power on (02) and off (03); the interface clear to every camera.\nInit=N136%N1%N0%N1%N255\n");
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(old), QCryptographicHash::Sha256);
    ASSERT_EQ(digest.toHex().toStdString(), std::string(platform::shippedBefore()[0].sha256))
        << "not the file as the earlier release shipped it";
    const fs::path kept = platform::programFolder() / "PtzData" / "Visca.ini";
    fs::create_directories(kept.parent_path());
    ASSERT_EQ(platform::ReplaceFileContent(kept, old), 0);

    auto pty = platform::openPseudoTerminal();
    ASSERT_TRUE(pty);
    ::fcntl(pty->master, F_SETFL, ::fcntl(pty->master, F_GETFL) | O_NONBLOCK);
    std::vector<BYTE> line;
    // The line holds `command` at or after `from`.
    const auto lineHolds = [&](const std::vector<BYTE>& command, std::size_t from) {
        BYTE buffer[256];
        for (ssize_t got; (got = ::read(pty->master, buffer, sizeof buffer)) > 0;) line.insert(line.end(), buffer, buffer + got);
        return from <= line.size() &&
               std::search(line.begin() + std::ptrdiff_t(from), line.end(), command.begin(), command.end()) != line.end();
    };
    LoggedSite site("--cameras 8 --no-quad --ptz-protocol Visca --name 'Hafen Süd – Kräne' --serial-line '" +
                    pty->device.string() + "'");
    ASSERT_TRUE(site.valid()) << site.log();
    OperatorCall call(instance, site);
    ASSERT_TRUE(call.ready) << site.log();
    EXPECT_EQ(readAll(kept), readAll(shipped)) << "the earlier release's unchanged file was kept";
    const std::string boxTitle = "Ptz-" + instance;
    ASSERT_TRUE(pumpUntil([&] { return platform::FindWindow(nullptr, boxTitle.c_str()) != 0; }, std::chrono::seconds(60)));
    call.remote->OnCommand(ID_RW_PTZ);
    ASSERT_TRUE(call.remote->PtzPanelShown());

    // Camera 3, then camera 8 (no address of its own), then camera 2, then
    // camera 1. Each pick stops the camera before it and clears the one
    // picked, in that order; what a pick sends is on the line before what the
    // next one sends.
    struct Pick {
        WORD camera;                   // counted from 1
        std::vector<BYTE> lastOnLine;  // the pick's last command on the line
    };
    const Pick picks[] = {
        {3, {0x83, 0x01, 0x00, 0x01, 0xFF}},
        {8, {0x83, 0x01, 0x06, 0x01, 0x01, 0x01, 0x03, 0x03, 0xFF}},  // camera 3's stop, and nothing for camera 8
        {2, {0x82, 0x01, 0x00, 0x01, 0xFF}},
        {1, {0x81, 0x01, 0x00, 0x01, 0xFF}},
    };
    for (const Pick& pick : picks) {
        SCOPED_TRACE("camera " + std::to_string(pick.camera));
        const std::size_t from = line.size();
        QToolButton* button = call.toolbarButton(kCmdFirstCamera + pick.camera - 1);
        ASSERT_NE(button, nullptr);
        const DWORD answers = call.frame->Connection()->TextRequestsReceived();
        button->click();
        // The site selected the camera and its answer reached the program.
        ASSERT_TRUE(pumpUntil([&] {
            return site.said("camera " + std::to_string(pick.camera - 1) + " selected") &&
                   call.frame->Connection()->TextRequestsReceived() > answers;
        }, std::chrono::seconds(30)))
            << site.log();
        ASSERT_TRUE(pumpUntil([&] { return lineHolds(pick.lastOnLine, from); }, std::chrono::seconds(60)))
            << "the line got " << hexOf(line) << "\n" << site.log();
    }
    // Every command on the line went to one camera (addresses 1 to 7), and
    // every interface clear to a camera picked, once for each pick.
    std::map<BYTE, int> clears;
    for (const std::vector<BYTE>& command : viscaCommands(line)) {
        SCOPED_TRACE(hexOf(command));
        ASSERT_FALSE(command.empty());
        EXPECT_TRUE(command[0] >= 0x81 && command[0] <= 0x87) << "a command not for one camera";
        if (command.size() == 5 && command[1] == 0x01 && command[2] == 0x00 && command[3] == 0x01) {
            EXPECT_TRUE(command[0] == 0x81 || command[0] == 0x83 || command[0] == 0x82);
            ++clears[command[0]];
        }
    }
    EXPECT_EQ(clears[0x83], 1) << "camera 3, picked once, was cleared so often; the line got " << hexOf(line);
    EXPECT_EQ(clears[0x82], 1) << "camera 2, picked once, was cleared so often; the line got " << hexOf(line);
}
