// The stand-in site and the operator's program in two processes on loopback:
// the site opens its live video, the operator's program decodes and shows it
// in the remote station window, and a picture of that window (saved under the
// screenshots folder) shows the moving test pattern. Both of the site's
// streams: standard H.263 (second protocol) and the block-transform stream.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "trennick/station/station_messages.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/night_tess_integration.h"
#include "trennick/book/addr_book_dialogs.h"
#include "trennick/book/addr_book_file.h"
#include "trennick/image/animate_ctrl.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/video/lumora_remote.h"
#include "trennick/video/video_main.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_toolbar.h"
#include "tavicore/ui/ui_window.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QToolButton>
#include <functional>
#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>

using namespace trennick;
using namespace apptest;

namespace {

// Distinct colours in a grid of sample points: a blank or flat window has one or two.
int distinctColours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 4; y < image.height(); y += 7) {
        for (int x = 4; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

// Waits until the site's video runs and a few frames were shown (the
// program calls the site once at its start, the site listening already).
bool watchSiteVideo(CRemoteWnd& remote) {
    return pumpUntil([&] { return remote.FramesDecoded() >= 5; }, std::chrono::seconds(90));
}

struct StreamCase {
    const char* stream;
    const char* instance;
    int width;  // the picture the operator sees
};

class VideoDisplay : public ::testing::TestWithParam<StreamCase> {};

TEST_P(VideoDisplay, SiteVideoIsDecodedAndShownInTheRemoteWindow) {
    const StreamCase c = GetParam();
    LoggedSite loggedSite(std::string("--stream ") + c.stream);
    ASSERT_TRUE(loggedSite.valid()) << loggedSite.log();
    platform::Process& site = loggedSite.process();
    AnsweringUi ui;
    {
        CKivApp app(callSiteArgs(c.instance, loggedSite), "", quietServices(&ui));
        ASSERT_TRUE(app.InitInstance());
        CMainFrame* frame = app.MainFrame();
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
        CVideoMain* video = frame->VideoMain();
        ASSERT_NE(video, nullptr);
        CRemoteWnd* remote = video->RemoteWnd();
        ASSERT_NE(remote, nullptr);
        ASSERT_TRUE(watchSiteVideo(*remote)) << "frames decoded: " << remote->FramesDecoded();
        EXPECT_EQ(remote->State(), RemoteState::Receiving);
        CVideoWnd* child = video->VideoMgr().VideoWindow();
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->Dib().Width(), c.width);
        // The capture object standing for the site's card sends on the link.
        EXPECT_TRUE(frame->RemoteCapture()->SetVideoInput(0, 1, 0));

        QDir().mkpath(VELMOOR_SCREENSHOT_DIR);
        const QImage first = remote->grab().toImage();
        first.save(QString(VELMOOR_SCREENSHOT_DIR) + "/video_window_" + c.stream + ".png");
        EXPECT_GT(distinctColours(first), 20) << "the test pattern, not a blank window";
        const DWORD seen = remote->FramesDecoded();
        ASSERT_TRUE(pumpUntil([&] { return remote->FramesDecoded() >= seen + 3; }, std::chrono::seconds(30)));
        const QImage later = remote->grab().toImage();
        EXPECT_NE(first, later) << "the pattern moves from frame to frame";

        // A size the site announces beyond the largest picture is bounded.
        remote->OnNewVideoSettings(3, 5000, 4000, 10);
        const DWORD before = remote->FramesDecoded();
        ASSERT_TRUE(pumpUntil([&] { return remote->FramesDecoded() >= before + 2; }, std::chrono::seconds(30)));
        EXPECT_LE(child->Dib().Width(), 352);
        EXPECT_LE(child->Dib().Height(), 288);
        EXPECT_LE(child->width(), 352);

        // The main frame's video display commands hide and show the window.
        frame->OnCommand(ID_DISPLAY_OFF);
        EXPECT_FALSE(remote->isVisible());
        frame->OnCommand(ID_DISPLAY_ON);
        EXPECT_TRUE(remote->isVisible());
        for (const std::string& text : ui.messages) EXPECT_EQ(text.find("not available"), std::string::npos) << text;

        // Capture takes the picture the display shows into a new file of the
        // site's snapshots; the address book's entry editor uses it.
        const std::string captured = frame->CaptureVideoPicture(kCaptureSiteEntry);
        ASSERT_FALSE(captured.empty());
        const QImage picture(QString::fromStdString(captured));
        EXPECT_EQ(picture.width(), child->width());
        EXPECT_GT(distinctColours(picture), 20) << "the test pattern, not a blank picture";
        {
            AddrBookEntry entry;
            CEditAddrBook editor("Edit", entry, nullptr, nullptr);
            auto* capture = UiControl<QPushButton>(&editor, CEditAddrBook::kCaptureId);
            ASSERT_NE(capture, nullptr);
            EXPECT_TRUE(capture->isEnabled());
            QTest::mouseClick(capture, Qt::LeftButton);
            EXPECT_FALSE(editor.PicturePath().isEmpty());
            EXPECT_NE(editor.PicturePath().toStdString(), captured) << "each capture is a file of its own";
            EXPECT_TRUE(QImage(editor.PicturePath()).width() > 0);
        }
        // In a home whose path holds letters outside ASCII (as the frame names
        // its snapshots' folder after it), this station's card's capture
        // lands in that folder, by its file system name.
        {
            const std::filesystem::path folder = platform::homeFolder() / "Z\xC3\xBCrich \xE2\x82\xAC" / "Snapshots";
            std::filesystem::create_directories(folder);
            video->SetSnapshotFolders(folder.string(), folder.string());
            const std::string own = frame->CaptureVideoPicture(kCaptureOwnCard);
            ASSERT_FALSE(own.empty());
            EXPECT_EQ(std::filesystem::path(own).parent_path(), folder);
            EXPECT_TRUE(std::filesystem::is_regular_file(own));
            EXPECT_EQ(QImage(QString::fromStdString(own)).width(), child->width());
        }


        platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
        app.ExitInstance();
        // Without the video display there is nothing to capture.
        AddrBookEntry entry;
        CEditAddrBook editor("Edit", entry, nullptr, nullptr);
        EXPECT_FALSE(UiControl<QPushButton>(&editor, CEditAddrBook::kCaptureId)->isEnabled());
    }
    site.kill(SIGTERM);
    EXPECT_NE(site.wait(20000).kind, platform::ProcessExit::Kind::Running);
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoDisplay,
                         ::testing::Values(StreamCase{"h263", "21", 176}, StreamCase{"block", "22", 320}),
                         [](const auto& info) { return std::string(info.param.stream); });

// The operator's program on a call to the stand-in site, the site's video
// running in the remote window; the program closes and the site ends after
// the test.
class VideoHosting : public ::testing::Test {
protected:
    void watch(const char* instance) {
        ASSERT_TRUE(m_site.valid()) << m_site.log();
        m_app = std::make_unique<CKivApp>(callSiteArgs(instance, m_site), "", quietServices(&ui));
        ASSERT_TRUE(m_app->InitInstance());
        frame = m_app->MainFrame();
        ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
        video = frame->VideoMain();
        remote = video->RemoteWnd();
        ASSERT_NE(remote, nullptr);
        ASSERT_TRUE(watchSiteVideo(*remote));
    }
    void TearDown() override {
        if (m_app != nullptr && frame != nullptr) {
            platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
            EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
            m_app->ExitInstance();
        }
        m_app.reset();
        m_site.process().kill(SIGTERM);
        EXPECT_NE(m_site.process().wait(20000).kind, platform::ProcessExit::Kind::Running);
    }

    AnsweringUi ui;
    CMainFrame* frame = nullptr;
    CVideoMain* video = nullptr;
    CRemoteWnd* remote = nullptr;

private:
    LoggedSite m_site{""};
    std::unique_ptr<CKivApp> m_app;
};

// A kit client names a window of the program itself, one that goes when
// the video is hosted, or one that is going: each is refused on the kit's own
// road, the widget tree keeps no loop, and the video goes on in the remote
// window with its camera toolbar.
struct ForeignHandleCase {
    const char* what;
    // Makes (or finds) the window the record names; fixtures it makes are kept in `keep`.
    std::function<QWidget*(CMainFrame&, CRemoteWnd&, CVideoWnd& child, std::vector<std::unique_ptr<QWidget>>& keep)>
        window;
};

// True when walking up from `widget` across window boundaries ends: no loop.
bool endsAtTheTop(const QWidget* widget) {
    for (int steps = 0; widget != nullptr; ++steps, widget = widget->parentWidget()) {
        if (steps > 64) return false;
    }
    return true;
}

TEST_F(VideoHosting, AWindowOfTheProgramOrOneThatGoesIsRefusedAndTheVideoGoesOn) {
    const ForeignHandleCase cases[] = {
        {"the main frame", [](CMainFrame& frame, CRemoteWnd&, CVideoWnd&, auto&) -> QWidget* { return &frame; }},
        {"the remote window", [](CMainFrame&, CRemoteWnd& remote, CVideoWnd&, auto&) -> QWidget* { return &remote; }},
        {"the video area", [](CMainFrame&, CRemoteWnd& remote, CVideoWnd&, auto&) { return remote.VideoArea(); }},
        {"the camera toolbar",
         [](CMainFrame&, CRemoteWnd& remote, CVideoWnd&, auto&) -> QWidget* { return remote.LumoraBar(); }},
        {"a window of a camera button",
         [](CMainFrame&, CRemoteWnd& remote, CVideoWnd&, auto&) -> QWidget* {
             QToolButton* button = remote.LumoraBar()->GetToolBar()->buttonWidget(kCmdFirstCamera);
             if (button == nullptr) return nullptr;
             auto* menu = new QMenu(button);  // goes with the toolbar
             menu->setTitle(QString::fromUtf8("Kamera Zürich Süd"));
             menu->addAction(QString::fromUtf8("Süd"));
             menu->popup(QPoint(10, 10));
             return menu;
         }},
        {"a window inside the video window",
         [](CMainFrame&, CRemoteWnd&, CVideoWnd& child, auto& keep) -> QWidget* {
             // A window whose parent is the video window is a window of its
             // own: the video would go under a window it holds.
             auto inside = std::make_unique<QWidget>(&child, Qt::Tool);
             inside->setWindowTitle(QString::fromUtf8("Innen – Zürich"));
             inside->show();
             keep.push_back(std::move(inside));
             return keep.back().get();
         }},
        {"a dialog of the main frame",
         [](CMainFrame& frame, CRemoteWnd&, CVideoWnd&, auto& keep) -> QWidget* {
             auto dialog = std::make_unique<QDialog>(&frame);
             dialog->setWindowTitle(QString::fromUtf8("Öffnen – Zürich"));
             dialog->show();
             keep.push_back(std::move(dialog));
             return keep.back().get();
         }},
        {"the remote window's menu",
         [](CMainFrame&, CRemoteWnd& remote, CVideoWnd&, auto& keep) -> QWidget* {
             keep.push_back(remote.BuildContextMenu());
             static_cast<QMenu*>(keep.back().get())->popup(QPoint(20, 20));
             return keep.back().get();
         }},
        {"a window that was closed",
         [](CMainFrame&, CRemoteWnd&, CVideoWnd&, auto& keep) -> QWidget* {
             auto closed = std::make_unique<QWidget>();
             closed->setWindowTitle(QString::fromUtf8("Geschlossen – Zürich Süd"));
             closed->resize(200, 150);
             closed->show();
             closed->close();
             keep.push_back(std::move(closed));
             return keep.back().get();
         }},
    };
    watch("25");
    ASSERT_TRUE(pumpUntil([&] { return remote->LumoraBar() != nullptr; }));
    for (const ForeignHandleCase& c : cases) {
        SCOPED_TRACE(c.what);
        CVideoWnd* child = video->VideoMgr().VideoWindow();
        ASSERT_NE(child, nullptr);
        std::vector<std::unique_ptr<QWidget>> keep;
        QWidget* named = c.window(*frame, *remote, *child, keep);
        ASSERT_NE(named, nullptr);
        const LONG handle = LONG(named->winId());
        ASSERT_TRUE(platform::PostMessageOwned(frame->Hwnd(), kMsgVideoWindowRecord, 0,
                                               std::make_unique<VideoWindowRecord>(
                                                   VideoWindowRecord{handle, 0, 0, 160, 120})));
        ASSERT_TRUE(pumpUntil([&] { return !platform::HasPostedMessages(frame->Hwnd()); }));
        EXPECT_EQ(remote->HostedCount(), 0u);
        ASSERT_EQ(video->VideoMgr().VideoWindow(), child) << "the video window stays";
        EXPECT_EQ(child->parentWidget(), remote->VideoArea());
        EXPECT_TRUE(endsAtTheTop(child));
        EXPECT_NE(remote->LumoraBar(), nullptr) << "the camera toolbar stays";
        const DWORD before = remote->FramesDecoded();
        EXPECT_TRUE(pumpUntil([&] { return remote->FramesDecoded() >= before + 3; }, std::chrono::seconds(30)))
            << "the video goes on in the remote window";
        // Each case starts from the video in the remote window with its toolbar.
        video->SetVideoWindowRecord(0, RECT{});
        ASSERT_TRUE(pumpUntil([&] { return remote->LumoraBar() != nullptr; }));
    }
}

// The operator's controls on the site's video, each state photographed: the
// two picture sizes, the pause, the hold, a trigger from the site lighting its
// camera on the video toolbar, and the video closing when the site goes.
// The kit's client gives a window of its own: the video child goes into it,
// sized to its client area, the remote window stops decoding and drops its
// toolbar; a record without a window gives the video back and it runs again.
TEST_F(VideoHosting, AKitWindowHostsTheSitesVideoAndGivesItBack) {
    watch("24");
    CVideoWnd* child = video->VideoMgr().VideoWindow();
    ASSERT_NE(child, nullptr);

    QWidget host;
    host.resize(240, 180);
    host.show();
    // The picture goes into the record's rectangle of the host.
    auto hostRecord = std::make_unique<VideoWindowRecord>(
        VideoWindowRecord{LONG(host.winId()), 20, 10, 180, 130});
    ASSERT_TRUE(platform::PostMessageOwned(frame->Hwnd(), kMsgVideoWindowRecord, 0, std::move(hostRecord)));
    ASSERT_TRUE(pumpUntil([&] { return remote->HostedCount() == 1; }));
    EXPECT_EQ(child->parentWidget(), &host);
    EXPECT_EQ(child->size(), QSize(240, 183)) << "the host's client area plus 3 pixels of height";
    const RECT drawn = child->Dib().DrawRect();
    EXPECT_EQ(std::vector<LONG>({drawn.left, drawn.top, drawn.right, drawn.bottom}),
              std::vector<LONG>({20, 10, 180, 130}));
    EXPECT_TRUE(child->isVisible());
    EXPECT_EQ(remote->LumoraBar(), nullptr);
    const DWORD decodedWhileHosted = remote->FramesDecoded();
    pumpUntil([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_EQ(remote->FramesDecoded(), decodedWhileHosted) << "the remote window does not decode while hosted";

    // An unknown window hosts nothing.
    video->SetVideoWindowRecord(LONG(0x7FFFFF00), RECT{0, 0, 10, 10});
    EXPECT_EQ(remote->HostedCount(), 1u);

    ASSERT_TRUE(platform::PostMessageOwned(frame->Hwnd(), kMsgVideoWindowRecord, 0,
                                           std::make_unique<VideoWindowRecord>(VideoWindowRecord{})));
    ASSERT_TRUE(pumpUntil([&] { return remote->HostedCount() == 0; }));
    EXPECT_EQ(child->parentWidget(), remote->VideoArea());
    // The video child named as its own host is refused; the window keeps its toolbar.
    const auto* toolbar = remote->LumoraBar();
    video->SetVideoWindowRecord(LONG(child->winId()), RECT{0, 0, 10, 10});
    EXPECT_EQ(remote->HostedCount(), 0u);
    EXPECT_EQ(child->parentWidget(), remote->VideoArea());
    EXPECT_EQ(remote->LumoraBar(), toolbar);
    const DWORD back = remote->FramesDecoded();
    EXPECT_TRUE(pumpUntil([&] { return remote->FramesDecoded() >= back + 3; }, std::chrono::seconds(30)))
        << "the video runs in the remote window again";

    // A host window that goes while it hosts takes the child with it; the
    // window makes a new one when the video comes back.
    auto doomed = std::make_unique<QWidget>();
    doomed->resize(200, 150);
    doomed->show();
    video->SetVideoWindowRecord(LONG(doomed->winId()), RECT{0, 0, 200, 150});
    ASSERT_EQ(remote->HostedCount(), 1u);
    doomed.reset();
    EXPECT_EQ(video->VideoMgr().VideoWindow(), nullptr);
    // A picture asked of the video window meanwhile is told to be missing.
    const std::size_t told = ui.messages.size();
    EXPECT_EQ(frame->CaptureVideoPicture(kCaptureSiteEntry), "");
    ASSERT_EQ(ui.messages.size(), told + 1);
    EXPECT_EQ(ui.messages.back(), UiString(4230, "The video window is not open."));
    video->SetVideoWindowRecord(0, RECT{});
    EXPECT_EQ(remote->HostedCount(), 0u);
    const DWORD again = remote->FramesDecoded();
    EXPECT_TRUE(pumpUntil([&] { return remote->FramesDecoded() >= again + 3; }, std::chrono::seconds(30)));
    ASSERT_NE(video->VideoMgr().VideoWindow(), nullptr);
    EXPECT_EQ(video->VideoMgr().VideoWindow()->parentWidget(), remote->VideoArea());

}

TEST(RemoteWindow, ControlsDriveTheSitesVideoAndATriggerLightsItsCamera) {
    LoggedSite loggedSite("--stream h263 --cameras 4 --alarm-camera 3");
    ASSERT_TRUE(loggedSite.valid()) << loggedSite.log();
    platform::Process& site = loggedSite.process();
    AnsweringUi ui;
    {
        CKivApp app(callSiteArgs("23", loggedSite), "", quietServices(&ui));
        ASSERT_TRUE(app.InitInstance());
        CMainFrame* frame = app.MainFrame();
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
        CRemoteWnd* remote = frame->VideoMain()->RemoteWnd();
        ASSERT_NE(remote, nullptr);
        ASSERT_TRUE(watchSiteVideo(*remote)) << "frames decoded: " << remote->FramesDecoded();
        CVideoWnd* child = frame->VideoMain()->VideoMgr().VideoWindow();
        ASSERT_NE(child, nullptr);

        QDir().mkpath(VELMOOR_SCREENSHOT_DIR);
        auto shot = [&](QWidget* window, const char* name) {
            window->grab().toImage().save(QString(VELMOOR_SCREENSHOT_DIR) + "/" + name + ".png");
        };
        auto shown = [&](WPARAM id) {
            QWidget* control = UiControl(remote, int(id));
            return control != nullptr && control->isVisible();
        };
        auto decodedMore = [&](DWORD count) {
            const DWORD seen = remote->FramesDecoded();
            return pumpUntil([&] { return remote->FramesDecoded() >= seen + count; }, std::chrono::seconds(30));
        };

        // Receiving a QCIF picture: the lower panel is open with the
        // statistics, the button row offers CIF and the recording start.
        ASSERT_TRUE(pumpUntil([&] { return remote->StatisticsText().rfind("Fp/s: ", 0) == 0; }))
            << remote->StatisticsText();
        EXPECT_TRUE(remote->PanelOpen());
        EXPECT_EQ(remote->size(), remote->MaximumWindowSize());
        EXPECT_EQ(remote->height(), kIdleHeight + kButtonRowHeight + kPanelHeight);
        EXPECT_TRUE(shown(ID_RW_CIF));
        EXPECT_FALSE(shown(ID_RW_QCIF));
        EXPECT_TRUE(shown(ID_RW_START));
        EXPECT_TRUE(UiControl(remote, int(ID_RW_START))->isEnabled());
        EXPECT_TRUE(UiControl(remote, int(ID_RW_HOLD))->isEnabled());
        EXPECT_FALSE(shown(ID_RW_IDLE_PICTURE));
        shot(remote, "remote_window_receiving");

        // CIF: the site changes its picture and the window grows to it; QCIF
        // brings it back.
        struct SizeStep {
            WPARAM command;
            int width, height;
            WPARAM offered;  // the size button shown afterwards
            const char* shot;
        };
        for (const SizeStep& step : {SizeStep{ID_RW_CIF, 352, 288, ID_RW_QCIF, "remote_window_cif"},
                                     SizeStep{ID_RW_QCIF, 176, 144, ID_RW_CIF, "remote_window_qcif"}}) {
            SCOPED_TRACE(step.shot);
            remote->OnCommand(step.command);
            ASSERT_TRUE(pumpUntil([&] { return child->Dib().Width() == step.width && !remote->SizeChangePending(); },
                                  std::chrono::seconds(30)));
            ASSERT_TRUE(decodedMore(3));
            EXPECT_EQ(remote->size(), QSize(step.width, step.height + kButtonRowHeight + kPanelHeight));
            EXPECT_TRUE(shown(step.offered));
            EXPECT_FALSE(shown(step.offered == ID_RW_CIF ? ID_RW_QCIF : ID_RW_CIF));
            shot(remote, step.shot);
        }

        // Pause: the site stops, the paused picture shows; resume brings the
        // pictures back.
        remote->OnCommand(ID_RW_PAUSE);
        EXPECT_EQ(remote->State(), RemoteState::Paused);
        EXPECT_TRUE(shown(ID_RW_PAUSED));
        {
            std::unique_ptr<QMenu> menu = remote->BuildContextMenu();
            bool ticked = false;
            for (QAction* action : menu->actions()) {
                if (action->data().toULongLong() == ID_RW_PAUSE) ticked = action->isChecked();
            }
            EXPECT_TRUE(ticked);
        }
        shot(remote, "remote_window_paused");
        remote->OnCommand(ID_RW_PAUSE);
        EXPECT_EQ(remote->State(), RemoteState::Receiving);
        EXPECT_FALSE(shown(ID_RW_PAUSED));
        ASSERT_TRUE(decodedMore(3)) << "the site's pictures come again";

        // Hold: the link holds the call, the hold clip takes the picture's place.
        remote->OnCommand(ID_RW_HOLD);
        ASSERT_TRUE(pumpUntil([&] { return (remote->HoldFlags() & 1) != 0; }));
        EXPECT_EQ(frame->Connection()->GetHoldStatus() & 1, 1);
        EXPECT_TRUE(shown(ID_RW_HOLD_CLIP));
        // The shipped hold clip plays in the picture's place.
        ASSERT_TRUE(remote->HoldClip()->IsOpen());
        EXPECT_TRUE(remote->HoldClip()->IsPlaying());
        const DWORD clipFrames = remote->HoldClip()->FramesShown();
        ASSERT_TRUE(pumpUntil([&] { return remote->HoldClip()->FramesShown() >= clipFrames + 3; }));
        EXPECT_TRUE(shown(ID_RW_HOLDING));
        EXPECT_FALSE(remote->VideoArea()->isVisible());
        EXPECT_EQ(remote->ToolTipText(ID_RW_HOLD), UiString(32805, ""));
        ASSERT_TRUE(pumpUntil([&] { return !shown(ID_RW_CIF) && !UiControl(remote, int(ID_RW_START))->isEnabled(); }));
        shot(remote, "remote_window_hold");
        remote->OnCommand(ID_RW_HOLD);
        ASSERT_TRUE(pumpUntil([&] { return remote->HoldFlags() == 0; }));
        EXPECT_EQ(frame->Connection()->GetHoldStatus() & 1, 0);
        EXPECT_FALSE(shown(ID_RW_HOLD_CLIP));
        EXPECT_FALSE(remote->HoldClip()->IsPlaying());
        EXPECT_TRUE(remote->VideoArea()->isVisible());
        ASSERT_TRUE(pumpUntil([&] { return shown(ID_RW_CIF); })) << "the size button comes back after the hold";
        ASSERT_TRUE(decodedMore(3));

        // The recording buttons go to the main window: start shows the stop
        // button and the recording mark, stop brings the start button back.
        remote->OnCommand(ID_RW_START);
        ASSERT_TRUE(pumpUntil([&] { return frame->IsRecording() && shown(ID_RW_STOP) && shown(ID_RW_BLINK); }));
        EXPECT_FALSE(shown(ID_RW_START));
        shot(remote, "remote_window_recording");
        remote->OnCommand(ID_RW_STOP);
        ASSERT_TRUE(pumpUntil([&] { return !frame->IsRecording() && shown(ID_RW_START); }));
        EXPECT_FALSE(shown(ID_RW_STOP));

        // Double size shows the QCIF picture at 352 x 288, and back.
        remote->OnCommand(ID_RW_DOUBLE);
        ASSERT_TRUE(decodedMore(2));
        EXPECT_EQ(child->width(), 352);
        EXPECT_EQ(remote->width(), 352);
        shot(remote, "remote_window_double");
        remote->OnCommand(ID_RW_DOUBLE);
        ASSERT_TRUE(decodedMore(2));
        EXPECT_EQ(remote->width(), kIdleWidth);

        // A trigger of the site's third camera lights that camera's button.
        ASSERT_TRUE(pumpUntil([&] { return remote->LumoraBar() != nullptr; }));
        site.kill(SIGUSR1);
        ASSERT_TRUE(pumpUntil([&] { return remote->TriggersHandled() >= 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(remote->LastTriggeredCameras(), (std::vector<std::pair<int, int>>{{0, 2}}));
        CQbBar* bar = remote->LumoraBar()->GetToolBar();
        ASSERT_NE(bar, nullptr);
        UINT id = 0, style = 0;
        int image = 0;
        bar->GetButtonInfo(bar->CommandToIndex(kCmdFirstCamera + 2), id, style, image);
        EXPECT_EQ(image, kImageTriggered);
        bar->GetButtonInfo(bar->CommandToIndex(kCmdFirstCamera + 0), id, style, image);
        EXPECT_NE(image, kImageTriggered);
        shot(remote, "remote_window_trigger");
        shot(remote->LumoraBar(), "remote_toolbar_trigger");

        // The site goes: the video closes and the idle picture returns.
        site.kill(SIGTERM);
        ASSERT_TRUE(pumpUntil([&] { return remote->State() == RemoteState::Idle; }, std::chrono::seconds(30)));
        EXPECT_TRUE(shown(ID_RW_IDLE_PICTURE));
        EXPECT_FALSE(remote->VideoArea()->isVisible());
        EXPECT_EQ(remote->width(), kIdleWidth);
        EXPECT_EQ(remote->LumoraBar(), nullptr);
        EXPECT_EQ(remote->windowTitle(), QString("Remote Camera"));
        shot(remote, "remote_window_closed");
        for (const std::string& text : ui.messages) EXPECT_EQ(text.find("not available"), std::string::npos) << text;

        platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
        app.ExitInstance();
    }
    EXPECT_NE(site.wait(20000).kind, platform::ProcessExit::Kind::Running);
}

// Live video needs no pass of the loop: its pictures are decoded and shown as
// they arrive. While it runs the loop rests at its shorter period (the status
// and the rate meter go on) but never at the deep rest, and every picture is
// still shown.
TEST(VideoDisplayLoop, LiveVideoLetsTheLoopRestButNotDeeply) {
    LoggedSite loggedSite("--rate 10");
    ASSERT_TRUE(loggedSite.valid()) << loggedSite.log();
    platform::Process& site = loggedSite.process();
    AnsweringUi ui;
    {
        CKivApp app(callSiteArgs("25", loggedSite), "", quietServices(&ui));
        ASSERT_TRUE(app.InitInstance());
        CMainFrame* frame = app.MainFrame();
        ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
        CRemoteWnd* remote = frame->VideoMain()->RemoteWnd();
        ASSERT_NE(remote, nullptr);
        ASSERT_TRUE(watchSiteVideo(*remote)) << "frames decoded: " << remote->FramesDecoded();
        ASSERT_TRUE(pumpUntil([&] { return frame->LoopPeriodMs() == kRestTimerPeriodMs; }, std::chrono::seconds(30)))
            << "the loop went on at " << frame->LoopPeriodMs() << " ms";
        // Longer than the quiet passes that lead to the deep rest.
        const DWORD decoded = remote->FramesDecoded();
        const DWORD passes = frame->LoopPasses();
        UINT longest = 0;
        pumpUntil(
            [&] {
                longest = std::max(longest, frame->LoopPeriodMs());
                return false;
            },
            std::chrono::milliseconds(2500));
        EXPECT_EQ(longest, kRestTimerPeriodMs);
        EXPECT_GT(frame->LoopPasses(), passes) << "resting, the loop still runs its passes";
        EXPECT_GE(remote->FramesDecoded(), decoded + 10) << "the pictures go on";
        platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
        app.ExitInstance();
    }
    site.kill(SIGTERM);
    EXPECT_NE(site.wait(20000).kind, platform::ProcessExit::Kind::Running);
}

}  // namespace
