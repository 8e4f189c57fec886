// The decoder server's asynchronous mode through the program's received video:
// the settings tool (a process of its own) switches the machine's decoder to
// decoding on its thread through its FIFO; the program records the stand-in
// site's video (another process) and plays the recording in its player, whose
// frame drawer decodes through the decoder server.

#include "common/kc_reg.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tavicore/frame_rtv.h"
#include "tavicore/ui/drawer.h"
#include "tavicore/ui/frm_wnd.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/received_video.h"
#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/station/station_messages.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"

#include <gtest/gtest.h>

#include <QApplication>

using namespace trennick;
using namespace apptest;

namespace {

// Runs the settings tool; its exit code.
int settingsTool(const std::vector<std::string>& args) {
    const auto tool = platform::findProgram("velmoor-reg");
    if (!tool) return -1;
    platform::Process process = platform::Process::start(tool->string(), args);
    const platform::ProcessExit exit = process.wait(30000);
    return exit.kind == platform::ProcessExit::Kind::Exited ? exit.code : -1;
}

// A value of the machine's decoder key, or 0xFFFFFFFF when it has none.
DWORD machineDecoderValue(const char* name) {
    DWORD value = 0;
    CKcReg reg("Quennel", "ZOH263DEC", nullptr, "", platform::HKEY_LOCAL_MACHINE);
    return reg.GetDword(nullptr, name, &value) ? value : 0xFFFFFFFF;
}

// The header and pixels of the drawer's picture (empty without one).
std::vector<BYTE> pictureOf(const CDrawer& drawer) {
    const BITMAPINFOHEADER* p = drawer.Picture();
    if (p == nullptr) return {};
    const std::size_t bytes = 40 + std::size_t(std::max<LONG>(p->biWidth, 0)) * std::size_t(std::abs(p->biHeight)) * 3;
    const BYTE* at = reinterpret_cast<const BYTE*>(p);
    return std::vector<BYTE>(at, at + bytes);
}

}  // namespace

// The machine's decoder is switched to its asynchronous mode by the settings
// tool; a recording of the site's video then plays in the player step by step
// with, at every step, the picture that the synchronous mode shows for it,
// each taken when the decoder's thread has made it.
TEST(DecoderServerShow, ReceivedVideoPlaysAlikeOnTheDecodersThread) {
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Quennel\\ZOH263DEC";
    ASSERT_EQ(settingsTool({"set", key, "WorkMode", "dword", "1"}), 0);
    EXPECT_EQ(machineDecoderValue("WorkMode"), 1u);

    LoggedSite site("--cameras 4 --name 'Décodeur Süd'");
    ASSERT_TRUE(site.valid()) << site.log();
    AnsweringUi ui;
    auto app = std::make_unique<CKivApp>(callSiteArgs("47", site), "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
    CRemoteWnd* remote = frame->VideoMain()->RemoteWnd();
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return remote->FramesDecoded() >= 3; }, std::chrono::seconds(90))) << site.log();
    frame->OnCommand(ID_RECORD_START);
    const auto shown = remote->FramesDecoded();
    ASSERT_TRUE(pumpUntil([&] { return remote->FramesDecoded() >= shown + 15; }, std::chrono::seconds(90)));
    frame->OnCommand(ID_RECORD_STOP);
    // The recording's file is closed and named once its last picture is in.
    CReceivedVideo* video = frame->ReceivedVideo();
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !video->RecordedFiles().empty(); }, std::chrono::seconds(60)));
    const std::vector<std::string> recorded(video->RecordedFiles().begin(), video->RecordedFiles().end());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_NE(recorded[0].find("/Movies/"), std::string::npos) << recorded[0];

    // The player's decoder took the machine's settings (it writes them back).
    ASSERT_TRUE(frame->OpenEventPlayer(recorded[0], 0, 0));
    CFrmWnd* player = frame->EventPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->Drawer().HasDecoder());
    EXPECT_EQ(machineDecoderValue("H263FifoZise"), 1000000u);
    // The same recording decoded by the synchronous mode, frame by frame.
    ASSERT_EQ(settingsTool({"set", key, "WorkMode", "dword", "0"}), 0);
    CFrmRtvZO frames(recorded[0].c_str());
    ASSERT_TRUE(frames.rtvOpenEvent());
    SIZE size{};
    frames.rtvGetFrameSize(&size);
    CDrawer reference;
    // As the player prepares its drawer: 3 for the standard stream, 4 for the block stream.
    BITMAPINFOHEADER format{40, size.cx, size.cy, 1, 24, (frames.rtvGetEventType() & 0x100) != 0 ? 3u : 4u,
                            0, 0, 0, 0, 0};
    reference.PrepareFrame(&format);
    const DWORD count = frames.rtvGetSnapshotNumber();
    ASSERT_GE(count, 10u);
    BYTE* data = frames.rtvGetFirstFrame();
    std::size_t pictures = 0;
    for (DWORD i = 0; i < count && data != nullptr; ++i, data = frames.rtvGetNextFrame()) {
        if (i > 0) player->OnNextButton();
        ASSERT_EQ(player->GetSnapshotIndex(), i);
        int ready = 0;
        reference.DecodeFrame(reinterpret_cast<BITMAPINFOHEADER*>(data), frames.rtvGetImageSize(), &ready);
        const std::vector<BYTE> expected = pictureOf(reference);
        pictures += ready;
        EXPECT_TRUE(pumpUntil([&] { return pictureOf(player->Drawer()) == expected; }, std::chrono::seconds(10)))
            << "frame " << i;
    }
    EXPECT_GE(pictures, count - 1);

    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60)));
    app->ExitInstance();
}
