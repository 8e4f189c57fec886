// The remote views through the real program connected to the stand-in site in
// another process: the camera sequence of the split view switches the site's
// cameras on the sequence clock (an injected clock); a snapshot asked of the
// site comes back and is shown, a save into a folder that cannot be written is
// reported, the fast snapshot is stored as an event; the link profile window
// shows the live link. Screenshots of each window are saved.

#include "trennick/app/testing/app_test_support.h"
#include "common/ansi_text.h"
#include "common/product_registry.h"
#include "common/wave_device_map.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/testing/kit_client.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "tavicore/db_lumo.h"
#include "tavicore/event_file.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/testing/x_display.h"
#include "tavicore/ui/ui_toolbar.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/station/station_messages.h"
#include "trennick/app/frame_buttons.h"
#include "trennick/app/frame_panels.h"
#include "trennick/app/frame_remote_views.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/received_video.h"
#include "trennick/image/image_wnd.h"
#include "trennick/image/snapshot_wnd.h"
#include "tavicore/ui/frm_wnd.h"
#include "trennick/panels/profile_wnd.h"
#include "trennick/panels/statistics_dlg.h"
#include "trennick/panels/receive_snapshot.h"
#include "trennick/panels/remote_quad_dlg.h"
#include "trennick/record/remote_quad.h"
#include "trennick/station/remote_requests.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"
#include "trennick/video/video_wnd.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QLineEdit>
#include <QMenu>
#include <QAction>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QHelpEvent>
#include <QApplication>
#include <QScreen>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace trennick;
using namespace apptest;
namespace fs = std::filesystem;

namespace {


// The stand-in site (H.263, four cameras, no quad input of its own: the
// program's quad view is its split view) with its log, and the operator's
// program calling it, on a clock the test moves.
class RemoteViews : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::getenv("VELMOOR_HOME");
        site = std::make_unique<LoggedSite>(siteOptions() + " --name " + siteName());
        ASSERT_TRUE(site->valid()) << site->log();
        siteLog = site->logPath();
        AppServices services = quietServices(&ui);
        services.clock = [this] { return clock.load(); };
        app = std::make_unique<CKivApp>(callSiteArgs(instance(), *site), "", services);
        ASSERT_TRUE(app->InitInstance());
        frame = app->MainFrame();
        ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
        remote = frame->VideoMain()->RemoteWnd();
        ASSERT_NE(remote, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return remote->FramesDecoded() >= 3; }, std::chrono::seconds(90)))
            << readAll(siteLog);
    }
    void TearDown() override {
        if (app != nullptr) {
            platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
            EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60)));
            app->ExitInstance();
            app.reset();
        }
        site.reset();
    }
    virtual const char* instance() const = 0;
    virtual std::string siteOptions() const { return "--cameras 4 --no-quad"; }
    // The site's name as a shell word.
    virtual std::string siteName() const { return "'Views site'"; }
    // The video child shows whole inside the remote window's picture area, at
    // the size `expected` (the split picture, or the single one).
    bool pictureShownWhole(QSize expected) {
        return pumpUntil([&] {
            const QWidget* child = frame->VideoMain()->VideoMgr().VideoWindow();
            return child != nullptr && child->size() == expected &&
                   remote->VideoArea()->rect().contains(child->geometry());
        });
    }
    QSize splitPictureSize(CRemoteQuad& quad) {
        int width = 0, height = 0;
        quad.rqGetQuadSize(width, height);
        return QSize(width, height);
    }
    // Asks the site for its snapshot (it comes as a file) and waits until the
    // snapshot window shows it.
    void askSiteForSnapshot() {
        SnapshotChoice stored = ReadSnapshotChoice();
        stored.fast = 0;
        WriteSnapshotChoice(stored);
        remote->OnCommand(ID_RW_SNAPSHOT);
        CFrameRemoteViews* views = frame->RemoteViews();
        ASSERT_TRUE(pumpUntil([&] { return views->SnapshotWindow() != nullptr && views->SnapshotWindow()->isVisible(); },
                              std::chrono::seconds(60)))
            << readAll(siteLog);
    }
    bool framesMore(DWORD n) {
        const DWORD seen = remote->FramesDecoded();
        return pumpUntil([&] { return remote->FramesDecoded() >= seen + n; }, std::chrono::seconds(60));
    }

    fs::path home, siteLog;
    std::unique_ptr<LoggedSite> site;
    AnsweringUi ui;
    std::atomic<DWORD> clock{100000};
    std::unique_ptr<CKivApp> app;
    CMainFrame* frame = nullptr;
    CRemoteWnd* remote = nullptr;
};

class QuadView : public RemoteViews {
protected:
    const char* instance() const override { return "31"; }
    QToolButton* toolbarButton(UINT id) { return UiControl<QToolButton>(remote->LumoraBar(), int(id)); }

    // Takes the sequence dialog with the cameras `ticked` (0-based) in the
    // cycle; `taken` runs at once after its OK, before the loop runs again.
    bool settingsOk(CFrameRemoteViews* views, std::initializer_list<int> ticked,
                    const std::function<void()>& taken = {}) {
        frame->OnCommand(ID_QUAD_SETTINGS);
        CRemoteQuadDlg* dialog = views->QuadDialog();
        if (dialog == nullptr) return false;
        for (int c = 0; c < dialog->CameraList()->count(); ++c) {
            const bool on = std::find(ticked.begin(), ticked.end(), c) != ticked.end();
            dialog->CameraList()->item(c)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
        dialog->accept();
        if (taken) taken();
        return pumpUntil([&] { return views->QuadDialog() == nullptr; });
    }

    // Takes the sequence dialog with the third camera alone ticked: the split
    // view ends, the site shows its first camera, and the toolbar and the
    // title say camera 1 with Quad up.
    void endSplitViewWithOneCamera(CRemoteQuadDlg* dialog, std::size_t zeroSelectedBefore) {
        for (int c = 0; c < dialog->CameraList()->count(); ++c) {
            dialog->CameraList()->item(c)->setCheckState(c == 2 ? Qt::Checked : Qt::Unchecked);
        }
        dialog->accept();
        ASSERT_TRUE(pumpUntil([&] { return frame->RemoteViews()->QuadDialog() == nullptr; }));
        EXPECT_FALSE(frame->ReceivedVideo()->Recorder().IsSplitOrAutoSwitchMode());
        ASSERT_TRUE(pumpUntil([&] { return countOf(readAll(siteLog), "camera 0 selected") > zeroSelectedBefore; },
                              std::chrono::seconds(30)))
            << readAll(siteLog);
        EXPECT_TRUE(pumpUntil([&] { return toolbarButton(kCmdFirstCamera)->isChecked(); }));
        EXPECT_FALSE(toolbarButton(kCmdQuad)->isChecked());
        EXPECT_NE(remote->windowTitle().toStdString().find("- Camera 1"), std::string::npos);
    }
};
class Snapshots : public RemoteViews {
    const char* instance() const override { return "32"; }
};
class LinkProfile : public RemoteViews {
    const char* instance() const override { return "33"; }
};
class RemoteWindowViews : public RemoteViews {
    const char* instance() const override { return "34"; }
};
class WindowPlaces : public RemoteViews {
    const char* instance() const override { return "141"; }
    std::string siteName() const override { return "'Grenzübergang Nord'"; }
};
// Run only in a child on a screen of a size of its own (SmallScreens).
class DISABLED_WindowPlacesOnASmallScreen : public RemoteViews {
    const char* instance() const override { return "148"; }
    std::string siteName() const override { return "'Grenzübergang Süd'"; }
};
// The file transfer window, opened by the operator or by the program for a
// file of the site's, and a snapshot asked of the site.
struct TransferOpener {
    const char* what;
    bool byOperator;
};
class TransferWindowReturns : public RemoteViews, public ::testing::WithParamInterface<TransferOpener> {
    const char* instance() const override { return "142"; }
    std::string siteName() const override { return "'Außenstelle Süd-Öst'"; }
};
// The talk button on a call to a site with or without audio, the program's
// sound device one that opens (the file device) or one that does not.
struct TalkCase {
    const char* what;
    const char* instance;
    bool siteAudio;
    bool soundDevice;
    bool enabled;
    const char* tip;  // null: the audio-on string
    // Back to listening: null, enabled with the audio-on string; else greyed
    // with this reason.
    const char* tipOutsideCall;
};
class TalkButton : public RemoteViews, public ::testing::WithParamInterface<TalkCase> {
protected:
    void SetUp() override {
        if (GetParam().soundDevice) {
            ASSERT_TRUE(WriteFileWaveDevice("", ""));
        } else {
            ASSERT_TRUE(CommonKey("Audio").SetString(nullptr, "Device", "velmoor_kein_Gerät"));
        }
        RemoteViews::SetUp();
    }
    const char* instance() const override { return GetParam().instance; }
    std::string siteOptions() const override { return GetParam().siteAudio ? "--cameras 1 --audio" : "--cameras 1"; }
};
// A site whose adapter has a quad input of its own.
class QuadInput : public RemoteViews {
    const char* instance() const override { return "35"; }
    std::string siteOptions() const override { return "--cameras 4"; }
};

// "Zentrale Süd", its first camera "Café Tür Nordseite" (more letters than a
// toolbar button shows), the camera kept by the site in UTF-8 or, as an older
// site keeps it, in 8-bit text (Windows-1252); the site's name and phone, sent
// in Windows-1252 as a site sends them. Or a name longer than the profile's
// field, whose UTF-8 spelling is longer than the statistics show of it: sent
// in Windows-1252, or in UTF-8 (it holds letters Windows-1252 has not), which
// the site's field cuts inside a letter.
struct SiteSpelling {
    const char* what;
    bool eightBit;
    const char* instance;
    const char* site = "Zentrale Süd";
};
// The site's phone: more letters than the statistics show of it (28), the
// 28th byte of its UTF-8 spelling inside a letter.
constexpr const char* kSitePhone = "Pikett Zürich Süd, Türe Ölhafen";

class SiteNames : public RemoteViews, public ::testing::WithParamInterface<SiteSpelling> {
protected:
    static std::string spelled(const char* utf8) {
        return GetParam().eightBit ? ansi_text::ToWindows1252(utf8) : std::string(utf8);
    }
    const char* instance() const override { return GetParam().instance; }
    std::string siteOptions() const override {
        return "--cameras 4 --no-quad --camera-name '" + spelled("Café Tür Nordseite") + "' --phone '" +
               spelled(kSitePhone) + "'";
    }
    std::string siteName() const override { return "'" + spelled(GetParam().site) + "'"; }
};

// What a user reads and the text it must read by its letters: the whole
// text, how it begins (followed by a date, a time or a number) or how it ends.
struct Shown {
    enum Match { kWhole, kBegins, kEnds };
    const char* place;
    std::string text;
    std::string expected;
    Match match = kWhole;
    std::string compared() const {
        const std::size_t n = std::min(text.size(), expected.size());
        return match == kWhole ? text : match == kBegins ? text.substr(0, n) : text.substr(text.size() - n);
    }
};

std::string toolTipOver(QWidget* widget) {
    QToolTip::hideText();
    const QPoint at(widget->width() / 2, widget->height() / 2);
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
    return QToolTip::text().toStdString();
}

// Where a window of the program lies, for a failure's message.
std::string where(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

}  // namespace

// Every place the program shows the names of the site's profile shows them by
// their letters, whether the site keeps them in UTF-8 or in 8-bit text: the
// main window's title, the toolbar's camera button and its tool tip, the
// camera window's title, the camera sequence dialog, the card picture's text,
// the link statistics (the phone's first 28 letters), the snapshot window's
// title and the event player's title; a snapshot kept at once is filed in the
// folder of the site's name in UTF-8.
TEST_P(SiteNames, EveryPlaceShowsTheNamesByTheirLetters) {
    const std::string site = GetParam().site, camera = "Café Tür Nordseite", adapter = "Synthetic camera card";
    std::vector<Shown> shown;
    ASSERT_TRUE(pumpUntil([&] { return frame->windowTitle().contains('-'); }));
    // The titles of the main window and the snapshot window name the site
    // whole from its site information, also where the profile's field cuts
    // it.
    shown.push_back({"main window", frame->windowTitle().toStdString(), app->Title() + "-" + site});
    ASSERT_TRUE(pumpUntil([&] { return remote->windowTitle().toStdString().find(" - ") != std::string::npos; }));
    shown.push_back({"camera window", remote->windowTitle().toStdString(), adapter + " - " + camera, Shown::kEnds});
    uitest::saveScreenshot(remote, (std::string("remote_window_site_names_") + GetParam().what).c_str());

    ASSERT_NE(remote->LumoraBar(), nullptr);
    auto* button = UiControl<QToolButton>(remote->LumoraBar(), int(kCmdFirstCamera));
    ASSERT_NE(button, nullptr);
    shown.push_back({"toolbar button", button->text().toStdString(), " Café Tür Nor.."});
    char tip[kToolTipTextBytes];
    remote->LumoraBar()->GetToolBar()->GetToolTipText(kCmdFirstCamera, tip);
    shown.push_back({"tool tip text", tip, camera});
    shown.push_back({"tool tip shown", toolTipOver(button), camera});

    CFrameRemoteViews* views = frame->RemoteViews();
    ASSERT_NE(views, nullptr);
    frame->OnCommand(ID_QUAD_SETTINGS);
    CRemoteQuadDlg* sequence = views->QuadDialog();
    ASSERT_NE(sequence, nullptr);
    ASSERT_GE(sequence->CameraList()->count(), 1);
    shown.push_back({"camera sequence title", sequence->windowTitle().toStdString(), "Camera sequence - " + adapter});
    shown.push_back({"camera sequence list", sequence->CameraList()->item(0)->text().toStdString(), camera});
    sequence->reject();
    ASSERT_TRUE(pumpUntil([&] { return views->QuadDialog() == nullptr; }));

    frame->OnCommand(ID_STATISTICS);
    CStatistics* statistics = frame->Panels()->Statistics();
    ASSERT_NE(statistics, nullptr);
    shown.push_back({"statistics site", statistics->Text(kStatSiteName), site});
    shown.push_back({"statistics phone", statistics->Text(kStatSitePhone), "Pikett Zürich Süd, Türe Ölha"});
    uitest::saveScreenshot(statistics, (std::string("link_statistics_site_names_") + GetParam().what).c_str());
    statistics->close();

    shown.push_back({"split view pane", CameraName(frame->RemoteDB(), 0, 0), camera});
    shown.push_back({"card picture", CardPictureTexts::Now(frame->RemoteDB()).text, adapter + " - " + camera + " ", Shown::kBegins});

    SnapshotChoice stored = ReadSnapshotChoice();
    stored.fast = 1;  // the picture shown, kept at once among the site's events
    WriteSnapshotChoice(stored);
    remote->OnCommand(ID_RW_SNAPSHOT);
    tagEventHeader kept{};
    kept.dwType = EVENT_TYPE_MANUAL;
    kept.dwEventNumber = 1;
    char keptFolder[MAX_PATH] = {};
    ASSERT_TRUE(CEventFile::evMakePathName(site.c_str(), &kept, keptFolder, sizeof keptFolder));
    EXPECT_TRUE(pumpUntil([&] { return fs::is_directory(keptFolder) && !fs::is_empty(keptFolder); }))
        << "nothing kept in " << keptFolder;
    for (const std::string& text : ui.messages) EXPECT_EQ(text.find("not stored"), std::string::npos) << text;

    stored.fast = 0;  // asked of the site, shown in the snapshot window
    WriteSnapshotChoice(stored);
    remote->OnCommand(ID_RW_SNAPSHOT);
    ASSERT_TRUE(pumpUntil([&] { return views->SnapshotWindow() != nullptr && views->SnapshotWindow()->isVisible(); },
                          std::chrono::seconds(60)))
        << readAll(siteLog);
    shown.push_back({"snapshot window", views->SnapshotWindow()->windowTitle().toStdString(),
                     site + " - " + camera + " ", Shown::kBegins});
    uitest::saveScreenshot(views->SnapshotWindow(), (std::string("snapshot_window_site_names_") + GetParam().what).c_str());

    frame->OnCommand(ID_RECORD_START);
    ASSERT_TRUE(framesMore(5));
    frame->OnCommand(ID_RECORD_STOP);
    CReceivedVideo* video = frame->ReceivedVideo();
    ASSERT_TRUE(pumpUntil([&] { return !video->RecordedFiles().empty(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(frame->OpenEventPlayer(video->RecordedFiles().front(), 0, 0));
    ASSERT_NE(frame->EventPlayer(), nullptr);
    shown.push_back({"event player", frame->EventPlayer()->windowTitle().toStdString(), adapter + " " + camera + " ", Shown::kBegins});

    const std::string replacement = "\xef\xbf\xbd";  // U+FFFD
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.place);
        EXPECT_EQ(s.compared(), s.expected) << s.text;
        EXPECT_EQ(s.text.find(replacement), std::string::npos) << s.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Spellings, SiteNames,
                         ::testing::Values(SiteSpelling{"utf8", false, "38"}, SiteSpelling{"eight_bit", true, "39"},
                                           SiteSpelling{"long", false, "98",
                                                        "Außenposten Süd – Tor Großhändler Über Ölwerk Nordmühle"},
                                           SiteSpelling{"utf8_cut", false, "96", "Außenposten Łódź Tor Großhändler"}),
                         [](const ::testing::TestParamInfo<SiteSpelling>& info) { return std::string(info.param.what); });

// Where no window manager places windows, the file transfer window and the
// snapshot window of an instance's first start open right of the main
// window, below the site's video, so that no window of the program hides
// another (before, each opened over the main window). The test's screen
// (800x800) has no free place for the snapshot window that lies whole on it:
// a window whole on the screen wins over one that covers none, so it lies
// over the transfer window alone, moved up no further than the screen's foot
// asks (before, its foot ran past the screen's). A screen with a free place
// is SmallScreens' "1280x1024_free".
TEST_F(WindowPlaces, TheTransferAndSnapshotWindowsOpenBesideTheMainWindow) {
    ASSERT_TRUE(pumpUntil([&] { return remote->isVisible(); }));
    QWidget* transfer = frame->Panels()->OpenFileTransfer();
    ASSERT_NE(transfer, nullptr);
    // Asked of the site: its picture comes as a file, for which the transfer
    // window hides itself until it is in.
    ASSERT_NO_FATAL_FAILURE(askSiteForSnapshot());
    CFrameRemoteViews* views = frame->RemoteViews();
    QWidget* snapshot = views->SnapshotWindow();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    uitest::saveScreenshot(transfer, "transfer_window_first_place");
    const struct {
        const char* name;
        QWidget* window;
    } windows[] = {{"main", frame}, {"video", remote}, {"transfer", transfer}, {"snapshot", snapshot}};
    for (std::size_t a = 0; a < std::size(windows); ++a) {
        for (std::size_t b = a + 1; b < std::size(windows); ++b) {
            const QRect first = windows[a].window->frameGeometry(), second = windows[b].window->frameGeometry();
            // The one overlap the screen leaves no way around.
            if (windows[a].window == transfer && windows[b].window == snapshot) continue;
            EXPECT_FALSE(first.intersects(second)) << windows[a].name << " window " << where(first) << " and "
                                                   << windows[b].name << " window " << where(second);
        }
    }
    const QRect room = frame->screen()->availableGeometry();
    ASSERT_EQ(room.size(), QSize(800, 800)) << "not the screen this case is about";
    const QRect placed = snapshot->frameGeometry(), below = transfer->frameGeometry();
    EXPECT_TRUE(room.contains(placed)) << "snapshot window at " << where(placed) << " on a screen of 800x800";
    EXPECT_EQ(placed.bottom(), room.bottom()) << "snapshot window at " << where(placed)
                                              << " moved further up than the screen's foot asks";
    EXPECT_GT(placed.top(), below.top()) << "snapshot window at " << where(placed) << " covers the transfer window "
                                         << where(below) << " more than it must";
    const QRect main = frame->frameGeometry();
    for (QWidget* w : {transfer, snapshot}) {
        EXPECT_GT(w->frameGeometry().left(), main.right()) << where(w->frameGeometry());
        EXPECT_LE(w->frameGeometry().left() - main.right(), 25) << where(w->frameGeometry());
    }
}

// With the chat and the file transfer window open, the snapshot window's
// place beside the main window lies below the screen's foot; it opens whole
// on the screen (before, it opened below the screen, out of reach).
TEST_F(WindowPlaces, TheSnapshotWindowOpensOnTheScreenWhenWindowsFillTheColumnBesideTheMainWindow) {
    ASSERT_TRUE(pumpUntil([&] { return remote->isVisible(); }));
    QWidget* transfer = frame->Panels()->OpenFileTransfer();
    ASSERT_NE(transfer, nullptr);
    ASSERT_NE(frame->Panels()->OpenChat(), nullptr);
    ASSERT_NE(frame->Panels()->Chat(), nullptr);
    ASSERT_NO_FATAL_FAILURE(askSiteForSnapshot());
    QWidget* snapshot = frame->RemoteViews()->SnapshotWindow();
    ASSERT_NE(snapshot, nullptr);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const QRect room = frame->screen()->availableGeometry();
    const QRect placed = snapshot->frameGeometry();
    EXPECT_TRUE(room.contains(placed)) << "snapshot window at " << placed.x() << "," << placed.y() << " "
                                       << placed.width() << "x" << placed.height() << " on a screen of "
                                       << room.width() << "x" << room.height();
}

// Run by SmallScreens below in a child whose screen is of the size given in
// VELMOOR_TEST_SCREEN ("1024x768"): the main window, the transfer window
// and, with VELMOOR_TEST_CHAT set, the chat open; the snapshot window comes.
// Each lies whole on the screen (before, the snapshot window's foot ran past
// the screen's, and the chat's first place did on a screen 600 high). With
// VELMOOR_TEST_FREE_SPOT set the screen has a free place for each beside the
// main window: no window covers another.
TEST_F(DISABLED_WindowPlacesOnASmallScreen, TheWindowsOpenedBesideTheMainWindowLieWholeOnTheScreen) {
    const std::string size = std::getenv("VELMOOR_TEST_SCREEN") != nullptr ? std::getenv("VELMOOR_TEST_SCREEN") : "";
    const QRect screen = frame->screen()->geometry();
    ASSERT_EQ(std::to_string(screen.width()) + "x" + std::to_string(screen.height()), size)
        << "the screen is not of the size asked";
    ASSERT_TRUE(pumpUntil([&] { return remote->isVisible(); }));
    const auto isSet = [](const char* name) { return std::getenv(name) != nullptr && *std::getenv(name) != '\0'; };
    std::vector<std::pair<const char*, QWidget*>> windows{{"transfer", frame->Panels()->OpenFileTransfer()}};
    if (isSet("VELMOOR_TEST_CHAT")) {
        ASSERT_NE(frame->Panels()->OpenChat(), nullptr);
        windows.emplace_back("chat", frame->Panels()->Chat());
    }
    ASSERT_NO_FATAL_FAILURE(askSiteForSnapshot());
    windows.emplace_back("snapshot", frame->RemoteViews()->SnapshotWindow());
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const QRect room = frame->screen()->availableGeometry();
    for (const auto& [name, window] : windows) {
        ASSERT_NE(window, nullptr) << name;
        EXPECT_TRUE(room.contains(window->frameGeometry()))
            << name << " window at " << where(window->frameGeometry()) << " on a screen of " << room.width() << "x"
            << room.height();
    }
    if (isSet("VELMOOR_TEST_FREE_SPOT")) {
        windows.emplace_back("main", frame);
        windows.emplace_back("video", remote);
        for (std::size_t a = 0; a < windows.size(); ++a) {
            for (std::size_t b = a + 1; b < windows.size(); ++b) {
                const QRect first = windows[a].second->frameGeometry(), second = windows[b].second->frameGeometry();
                EXPECT_FALSE(first.intersects(second)) << windows[a].first << " window " << where(first) << " and "
                                                       << windows[b].first << " window " << where(second);
            }
        }
    }
    uitest::saveScreenshot(frame->RemoteViews()->SnapshotWindow(), ("snapshot_window_on_screen_" + size).c_str());
}

// A screen's size, whether the chat opens too, and whether the screen has a
// free place beside the main window for each window.
struct SmallScreen {
    const char* size;
    bool chat;
    bool freeSpot;
};
class SmallScreens : public ::testing::TestWithParam<SmallScreen> {};

TEST_P(SmallScreens, TheWindowsOpenedBesideTheMainWindowLieWholeOnTheScreen) {
    const std::string size = GetParam().size;
    const auto x = size.find('x');
    // Qt reads the platform's options before the locale is set: the file's name in ASCII.
    const fs::path config = fs::path(std::getenv("VELMOOR_HOME")) / "screen.json";
    {
        std::ofstream out(config);
        out << R"({"screens": [{"name": "Bildschirm Süd", "x": 0, "y": 0, "width": )" << size.substr(0, x)
            << R"(, "height": )" << size.substr(x + 1) << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    }
    const uitest::ScopedEnvironment childEnvironment({{"QT_QPA_PLATFORM", "offscreen:configfile=" + config.string()},
                                               {"VELMOOR_TEST_SCREEN", size},
                                               {"VELMOOR_TEST_CHAT", GetParam().chat ? "1" : ""},
                                               {"VELMOOR_TEST_FREE_SPOT", GetParam().freeSpot ? "1" : ""}});
    platform::Process child = platform::Process::start(
        "/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_shuffle=0",
                           "--gtest_filter=DISABLED_WindowPlacesOnASmallScreen.*"});
    ASSERT_TRUE(child.valid());
    const platform::ProcessExit exit = child.wait(300000);
    ASSERT_EQ(exit.kind, platform::ProcessExit::Kind::Exited) << "signal or still running: " << exit.code;
    EXPECT_EQ(exit.code, 0) << "a window beside the main window ran past the screen of " << size
                            << (GetParam().freeSpot ? " or covered another" : "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallScreens,
                         ::testing::Values(SmallScreen{"1024x768", true, false}, SmallScreen{"800x600", true, false},
                                           SmallScreen{"1024x768", false, false}, SmallScreen{"800x600", false, false},
                                           SmallScreen{"1280x720", false, false}, SmallScreen{"1280x1024", false, true}),
                         [](const ::testing::TestParamInfo<SmallScreen>& info) {
                             return std::string(info.param.size) + (info.param.chat ? "_chat" : "") +
                                    (info.param.freeSpot ? "_free" : "");
                         });

// Counts the times a window was hidden.
class HideCounter : public QObject {
public:
    int hidden = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) ++hidden;
        return false;
    }
};

// Counts the times a file transfer window of the program was shown.
class TransferShowCounter : public QObject {
public:
    int shown = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && dynamic_cast<CFileTransfer*>(watched) != nullptr) ++shown;
        return false;
    }
};

// The site's snapshot comes as a file, for which the file transfer window
// hides itself. The window the operator had open shows again where it stood
// once the picture is in (before, it stayed hidden until Files was pressed
// again); one the program opened only for that file is never shown, not even
// for an instant before it hides (before, it was shown as it was made).
TEST_P(TransferWindowReturns, AfterTheSitesSnapshotTheWindowTheOperatorHadOpenShowsAgain) {
    ASSERT_TRUE(pumpUntil([&] { return remote->isVisible(); }));
    CFramePanels* panels = frame->Panels();
    HideCounter counter;
    QRect place;
    if (GetParam().byOperator) {
        QWidget* opened = panels->OpenFileTransfer();
        ASSERT_NE(opened, nullptr);
        // Moved by the operator, to a place of its own.
        opened->move(opened->x() + 37, opened->y() + 23);
        const DWORD passes = frame->LoopPasses();
        ASSERT_TRUE(pumpUntil([&] { return frame->LoopPasses() >= passes + 5; }));
        place = opened->frameGeometry();
        opened->installEventFilter(&counter);
    }
    TransferShowCounter shows;
    qApp->installEventFilter(&shows);
    ASSERT_NO_FATAL_FAILURE(askSiteForSnapshot());
    CFrameRemoteViews* views = frame->RemoteViews();
    EXPECT_NE(views->SnapshotWindow()->windowTitle().toStdString().find("Außenstelle Süd-Öst"), std::string::npos);
    CFileTransfer* transfer = panels->TransferWindow();
    if (GetParam().byOperator) {
        ASSERT_NE(transfer, nullptr);
        EXPECT_GE(counter.hidden, 1) << "the window did not hide for the site's file";
        EXPECT_TRUE(pumpUntil([&] { return transfer->isVisible(); }, std::chrono::seconds(10)))
            << "the window stayed hidden after the snapshot";
    }
    // The loop goes on well past the file's end: the window stays as it is.
    const DWORD passes = frame->LoopPasses();
    ASSERT_TRUE(pumpUntil([&] { return frame->LoopPasses() >= passes + 20; }));
    transfer = panels->TransferWindow();
    if (GetParam().byOperator) {
        ASSERT_NE(transfer, nullptr);
        EXPECT_TRUE(transfer->isVisible());
        EXPECT_FALSE(transfer->isMinimized());
        EXPECT_EQ(transfer->frameGeometry(), place);
        uitest::saveScreenshot(transfer, "transfer_window_after_snapshot");
    } else {
        EXPECT_TRUE(transfer == nullptr || !transfer->isVisible());
        EXPECT_EQ(shows.shown, 0) << "the window opened for the site's file was shown";
    }
    qApp->removeEventFilter(&shows);
}

INSTANTIATE_TEST_SUITE_P(Openers, TransferWindowReturns,
                         ::testing::Values(TransferOpener{"operator", true}, TransferOpener{"program", false}),
                         [](const ::testing::TestParamInfo<TransferOpener>& info) { return std::string(info.param.what); });

// A greyed talk button says why in its tool tip: no sound device, or a site
// that offers no audio (before, it said that audio out was on). An enabled
// one keeps its own tip.
TEST_P(TalkButton, AGreyedTalkButtonSaysWhy) {
    CBitmapButton* talk = frame->ButtonRow()->Button(ID_TALK);
    ASSERT_NE(talk, nullptr);
    ASSERT_NE(frame->AudComp(), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return talk->isEnabled() == GetParam().enabled; })) << readAll(siteLog);
    const std::string expected = GetParam().tip != nullptr ? GetParam().tip : UiString(kStrAudioOutOn);
    EXPECT_EQ(frame->OnToolTipText(ID_TALK), expected);
    // The tip the user sees, asked for as it shows.
    talk->setToolTip("stale");
    QHelpEvent tip(QEvent::ToolTip, QPoint(1, 1), talk->mapToGlobal(QPoint(1, 1)));
    QCoreApplication::sendEvent(talk, &tip);
    EXPECT_EQ(talk->toolTip().toStdString(), expected);
    uitest::saveScreenshot(frame, (std::string("talk_button_") + GetParam().what).c_str());
}

// Back to listening after the call, the talk button is enabled again with its
// own tip when the call's site greyed it; a sound device of this station's
// that refused keeps it greyed with its reason (talk could do nothing), in
// the button and in the menu.
TEST_P(TalkButton, ReturningToListenKeepsOnlyThisStationsReason) {
    CBitmapButton* talk = frame->ButtonRow()->Button(ID_TALK);
    ASSERT_NE(talk, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return talk->isEnabled() == GetParam().enabled; })) << readAll(siteLog);
    frame->OnCommand(ID_LISTEN);
    ASSERT_TRUE(pumpUntil([&] { return frame->Connection()->IsListeningFor(2); })) << readAll(siteLog);
    const char* reason = GetParam().tipOutsideCall;
    EXPECT_EQ(talk->isEnabled(), reason == nullptr);
    EXPECT_EQ(frame->UpdateCommand(ID_TALK).enabled, reason == nullptr);
    EXPECT_EQ(frame->OnToolTipText(ID_TALK), reason != nullptr ? reason : UiString(kStrAudioOutOn));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, TalkButton,
    ::testing::Values(
        TalkCase{"no_sound_device", "142", true, false, false, kTalkWithoutSoundDevice, kTalkWithoutSoundDevice},
        TalkCase{"site_without_audio", "143", false, true, false, kTalkWithoutSiteAudio, nullptr},
        TalkCase{"site_with_audio", "144", true, true, true, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<TalkCase>& info) { return std::string(info.param.what); });

TEST_F(QuadView, SequenceSwitchesTheSitesCamerasOnItsClock) {
    CFrameRemoteViews* views = frame->RemoteViews();
    ASSERT_NE(views, nullptr);
    CRemoteQuad* quad = views->SplitView();
    ASSERT_NE(quad, nullptr);
    // Cameras 1 and 3 (0 and 2) in the cycle, two seconds apart.
    for (WORD c = 0; c < kQuadCameras; ++c) quad->SetCameraInSequence(c, c == 0 || c == 2);
    quad->SetSequenceDelay(2);
    quad->AssignPanes();
    frame->OnCommand(ID_SEQUENCE_ON);
    CVideoRecorder& recorder = frame->ReceivedVideo()->Recorder();
    ASSERT_TRUE(pumpUntil([&] { return recorder.IsSplitOrAutoSwitchMode() != FALSE; }));
    EXPECT_EQ(quad->rqGetPaneCount(), 2);
    // The window grows to hold both panes side by side.
    EXPECT_EQ(splitPictureSize(*quad), QSize(2 * 176, 144));
    EXPECT_TRUE(pictureShownWhole(splitPictureSize(*quad)))
        << "picture area " << remote->VideoArea()->width() << "x" << remote->VideoArea()->height();

    // The first switch is due at once: the site is asked for camera 2 (input
    // 2), and its pictures come.
    ASSERT_TRUE(pumpUntil([&] { return readAll(siteLog).find("camera 2 selected") != std::string::npos; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);
    ASSERT_TRUE(pumpUntil([&] { return recorder.CurrentCamera() == 2; }, std::chrono::seconds(30)));
    // With the clock held, no further switch however many pictures come.
    const std::size_t backToZero = countOf(readAll(siteLog), "camera 0 selected");
    ASSERT_TRUE(framesMore(10));
    EXPECT_EQ(countOf(readAll(siteLog), "camera 0 selected"), backToZero);
    EXPECT_EQ(recorder.CurrentCamera(), 2);
    // Just under the delay: still none; past it: the cycle goes on to camera 0.
    clock += 2000;
    ASSERT_TRUE(framesMore(5));
    EXPECT_EQ(countOf(readAll(siteLog), "camera 0 selected"), backToZero);
    clock += 1;
    ASSERT_TRUE(pumpUntil([&] { return countOf(readAll(siteLog), "camera 0 selected") > backToZero; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);
    ASSERT_TRUE(pumpUntil([&] { return recorder.CurrentCamera() == 0; }, std::chrono::seconds(30)));
    uitest::saveScreenshot(remote, "remote_quad_sequence");

    // The sequence settings dialog: one camera left in the cycle ends the
    // split view and brings camera 0 back.
    frame->OnCommand(ID_QUAD_SETTINGS);
    CRemoteQuadDlg* dialog = views->QuadDialog();
    ASSERT_NE(dialog, nullptr);
    uitest::saveScreenshot(dialog, "remote_quad_settings");
    dialog->reject();
    ASSERT_TRUE(pumpUntil([&] { return views->QuadDialog() == nullptr; }));
    EXPECT_TRUE(recorder.IsSplitOrAutoSwitchMode()) << "a cancelled dialog changes nothing";
}

// The quad settings dialog's OK: with the split view off, one camera ticked
// selects no camera; more than one switches the split view on; one camera
// ticked while it is on ends it and brings camera 0 back (through the remote
// window's camera command, which enables the snapshot button again). The main
// window's adapter button ends the split view as well.
TEST_F(QuadView, SettingsOkFollowsTheSplitViewItFindsAndTheAdapterButtonEndsIt) {
    CFrameRemoteViews* views = frame->RemoteViews();
    CRemoteQuad* quad = views->SplitView();
    ASSERT_NE(quad, nullptr);
    CVideoRecorder& recorder = frame->ReceivedVideo()->Recorder();
    QWidget* snapshot = remote->Control(ID_RW_SNAPSHOT);
    ASSERT_NE(snapshot, nullptr);
    ASSERT_FALSE(recorder.IsSplitOrAutoSwitchMode());
    const std::size_t zeroBefore = countOf(readAll(siteLog), "camera 0 selected");
    ASSERT_TRUE(settingsOk(views, {2}));
    ASSERT_TRUE(framesMore(5));
    EXPECT_FALSE(recorder.IsSplitOrAutoSwitchMode());
    EXPECT_EQ(countOf(readAll(siteLog), "camera 0 selected"), zeroBefore) << "no camera is chosen";
    EXPECT_TRUE(snapshot->isEnabled());

    ASSERT_TRUE(settingsOk(views, {0, 1, 3}));
    EXPECT_TRUE(recorder.IsSplitOrAutoSwitchMode());
    EXPECT_EQ(quad->rqGetPaneCount(), 4);
    EXPECT_TRUE(pictureShownWhole(splitPictureSize(*quad)));
    ASSERT_TRUE(pumpUntil([&] { return !snapshot->isEnabled(); }));
    // The cycle's first switch is due at once: the site leaves camera 0.
    ASSERT_TRUE(pumpUntil([&] { return readAll(siteLog).find("camera 1 selected") != std::string::npos; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);

    ASSERT_TRUE(settingsOk(views, {3}));
    EXPECT_FALSE(recorder.IsSplitOrAutoSwitchMode());
    // The single picture again, and the window back to its size.
    EXPECT_TRUE(pictureShownWhole(QSize(176, 144)));
    EXPECT_EQ(remote->VideoArea()->size(), QSize(176, 144));
    ASSERT_TRUE(pumpUntil([&] { return countOf(readAll(siteLog), "camera 0 selected") > zeroBefore; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);
    ASSERT_TRUE(pumpUntil([&] { return snapshot->isEnabled(); }));

    // The main window's first adapter button: the split view ends.
    for (WORD c = 0; c < kQuadCameras; ++c) quad->SetCameraInSequence(c, c < 2);
    quad->AssignPanes();
    frame->OnCommand(ID_SEQUENCE_ON);
    ASSERT_TRUE(pumpUntil([&] { return recorder.IsSplitOrAutoSwitchMode() != FALSE; }));
    ASSERT_NE(remote->LumoraBar(), nullptr);
    frame->OnCommand(ID_TOOLBAR_FIRST);
    ASSERT_TRUE(pumpUntil([&] { return recorder.IsSplitOrAutoSwitchMode() == FALSE; }));
    EXPECT_TRUE(snapshot->isEnabled());
}

// The toolbar's Quad button runs the split view; the sequence settings
// dialog (its title naming the adapter, its controls their numbers, the
// seconds shown read-only) ending it with one camera presses camera 1 on the
// toolbar and lets the Quad button up.
TEST_F(QuadView, SettingsOkThatEndsTheSplitViewShowsCameraOneOnTheToolbar) {
    CFrameRemoteViews* views = frame->RemoteViews();
    CVideoRecorder& recorder = frame->ReceivedVideo()->Recorder();
    ASSERT_NE(remote->LumoraBar(), nullptr);
    auto button = [&](UINT id) { return toolbarButton(id); };
    ASSERT_NE(button(kCmdQuad), nullptr);
    button(kCmdQuad)->click();
    ASSERT_TRUE(pumpUntil([&] { return recorder.IsSplitOrAutoSwitchMode() != FALSE; }));
    EXPECT_TRUE(button(kCmdQuad)->isChecked());
    // The cycle (cameras 1 and 2) leaves camera 1 at once.
    ASSERT_TRUE(pumpUntil([&] { return readAll(siteLog).find("camera 1 selected") != std::string::npos; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);
    const std::size_t zeroBefore = countOf(readAll(siteLog), "camera 0 selected");

    frame->OnCommand(ID_QUAD_SETTINGS);
    CRemoteQuadDlg* dialog = views->QuadDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Camera sequence - Synthetic camera card");
    EXPECT_EQ(UiControl<QListWidget>(dialog, kQuadCameraList), dialog->CameraList());
    EXPECT_EQ(UiControl<QSpinBox>(dialog, kQuadDelaySpin), dialog->Delay());
    QLineEdit* seconds = UiControl<QLineEdit>(dialog, kQuadDelayEdit);
    ASSERT_NE(seconds, nullptr);
    EXPECT_TRUE(seconds->isReadOnly());
    const int delay = dialog->Delay()->value();
    QTest::keyClicks(seconds, "7");
    EXPECT_EQ(dialog->Delay()->value(), delay) << "the seconds are set through the arrows only";
    endSplitViewWithOneCamera(dialog, zeroBefore);
}

// Mouse actions on the remote window (moves, the left and the middle button,
// the right click that opens its menu) leave the split view on and its Quad
// button pressed; the sequence dialog taken from that menu, ending the split
// view with one camera, then shows camera 1 on the toolbar with Quad up. The
// modem link's notice of pointer activity ends the split view and lets the
// Quad button up.
TEST_F(QuadView, MouseActionsKeepTheSplitViewAndTheModemLinksNoticeEndsIt) {
    CFrameRemoteViews* views = frame->RemoteViews();
    CVideoRecorder& recorder = frame->ReceivedVideo()->Recorder();
    ASSERT_NE(remote->LumoraBar(), nullptr);
    auto button = [&](UINT id) { return toolbarButton(id); };
    ASSERT_NE(button(kCmdQuad), nullptr);
    // The Quad button's command is handled after the click: a change of the
    // bar before it (the site's profile or answer arriving) must not leave the
    // split view shown with its Quad button up.
    auto splitView = [&] {
        button(kCmdQuad)->click();
        remote->UpdateLumoraBar();
        return pumpUntil([&] { return recorder.IsSplitOrAutoSwitchMode() != FALSE; });
    };
    auto handled = [&] { return pumpUntil([&] { return !platform::HasPostedMessages(frame->Hwnd()); }); };
    ASSERT_TRUE(splitView());
    EXPECT_TRUE(button(kCmdQuad)->isChecked()) << "the split view began with its Quad button up";
    // The cycle (cameras 1 and 2) leaves camera 1 at once.
    ASSERT_TRUE(pumpUntil([&] { return readAll(siteLog).find("camera 1 selected") != std::string::npos; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);
    const QPoint at = remote->rect().center();
    QTest::mouseMove(remote, at);
    QTest::mouseMove(remote, at + QPoint(3, 2));
    for (Qt::MouseButton pressed : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton}) {
        QTest::mouseClick(remote, pressed, {}, at);
    }
    QContextMenuEvent asked(QContextMenuEvent::Mouse, at, remote->mapToGlobal(at));
    QApplication::sendEvent(remote, &asked);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "the window's menu did not open";
    ASSERT_TRUE(handled());
    EXPECT_TRUE(recorder.IsSplitOrAutoSwitchMode()) << "a mouse action ended the split view";
    EXPECT_TRUE(button(kCmdQuad)->isChecked());
    QAction* settings = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->data().toULongLong() == ID_RW_QUAD_SETTINGS) settings = action;
    }
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(settings->isEnabled());
    const std::size_t zeroBefore = countOf(readAll(siteLog), "camera 0 selected");
    settings->trigger();
    menu->close();
    ASSERT_TRUE(pumpUntil([&] { return views->QuadDialog() != nullptr; }));
    CRemoteQuadDlg* dialog = views->QuadDialog();
    const int cameras = dialog->CameraList()->count();
    endSplitViewWithOneCamera(dialog, zeroBefore);

    // The modem link's notice: the split view ends, the toolbar follows.
    for (int c = 0; c < cameras; ++c) {
        views->SplitView()->SetCameraInSequence(WORD(c), c < 2);
    }
    views->SplitView()->AssignPanes();
    ASSERT_TRUE(splitView());
    ASSERT_TRUE(button(kCmdQuad)->isChecked());
    platform::PostMessage(frame->Hwnd(), kMsgPointerActivity, 0, 0);
    ASSERT_TRUE(handled());
    EXPECT_FALSE(recorder.IsSplitOrAutoSwitchMode());
    EXPECT_FALSE(button(kCmdQuad)->isChecked()) << "the split view ended with its Quad button pressed";
    EXPECT_TRUE(remote->Control(ID_RW_SNAPSHOT)->isEnabled());
}

// Each pane of the split view shows a picture of the camera it names: when
// the cycle changes, a pane whose camera is new to it shows the logo until a
// picture of its camera comes, not the picture of the camera it showed before.
TEST_F(QuadView, APaneShowsOnlyThePictureOfTheCameraItNames) {
    CFrameRemoteViews* views = frame->RemoteViews();
    CRemoteQuad* quad = views->SplitView();
    ASSERT_NE(quad, nullptr);
    // The video child is made again when the picture's size changes.
    auto window = [&] { return frame->VideoMain()->VideoMgr().VideoWindow(); };
    auto paneHasPicture = [&](int pane) { return window() != nullptr && window()->PaneHasPicture(pane); };
    ASSERT_NE(window(), nullptr);
    // Cameras 2 and 3 in the cycle: their pictures fill the two panes.
    ASSERT_TRUE(settingsOk(views, {1, 2}));
    ASSERT_TRUE(frame->ReceivedVideo()->Recorder().IsSplitOrAutoSwitchMode());
    ASSERT_TRUE(pumpUntil([&] { return paneHasPicture(0); }, std::chrono::seconds(30))) << readAll(siteLog);
    clock += quad->SplitDelayMs() + 1;
    ASSERT_TRUE(pumpUntil([&] { return paneHasPicture(1); }, std::chrono::seconds(30))) << readAll(siteLog);
    const std::size_t zeroBefore = countOf(readAll(siteLog), "camera 0 selected");

    // Cameras 1 and 2: the first pane now names camera 1, the second camera 2.
    bool firstPaneFilled = true;
    std::vector<CVideoWnd::SplitPane> panes;
    ASSERT_TRUE(settingsOk(views, {0, 1}, [&] {
        panes = window()->SplitPanes();
        firstPaneFilled = paneHasPicture(0);
    }));
    ASSERT_EQ(panes.size(), 2u);
    EXPECT_EQ(panes[0].camera, 0);
    EXPECT_FALSE(firstPaneFilled) << "the pane of camera 1 shows the picture of camera 2";
    uitest::saveScreenshot(window(), "remote_quad_new_cycle");
    // Once the site shows camera 1, its pane has its picture.
    clock += quad->SplitDelayMs() + 1;
    ASSERT_TRUE(pumpUntil([&] { return countOf(readAll(siteLog), "camera 0 selected") > zeroBefore; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);
    EXPECT_TRUE(pumpUntil([&] { return paneHasPicture(0); }, std::chrono::seconds(30)));
}

// The kit's camera pick ends the split view as the toolbar's camera button
// does: the Quad button comes up and the toolbar and the title show the
// camera picked.
TEST_F(QuadView, TheKitsCameraPickEndsTheSplitViewAndLetsTheQuadButtonUp) {
    CVideoRecorder& recorder = frame->ReceivedVideo()->Recorder();
    ASSERT_NE(remote->LumoraBar(), nullptr);
    ASSERT_NE(toolbarButton(kCmdQuad), nullptr);
    toolbarButton(kCmdQuad)->click();
    ASSERT_TRUE(pumpUntil([&] { return recorder.IsSplitOrAutoSwitchMode() != FALSE; }));
    ASSERT_TRUE(toolbarButton(kCmdQuad)->isChecked());
    ASSERT_FALSE(remote->Control(ID_RW_SNAPSHOT)->isEnabled());
    const std::size_t thirdBefore = countOf(readAll(siteLog), "camera 2 selected");

    // From the pick on, the toolbar never tells of a split view that is off,
    // whether or not the site has answered the pick yet.
    bool quadPressedAfterTheSplitView = false;
    const std::string kitSaid =
        runKitClient(instance(), {"put Remote.CurrentCamera 2", "get Remote.CurrentCamera"}, [&] {
            if (!recorder.IsSplitOrAutoSwitchMode() && toolbarButton(kCmdQuad)->isChecked()) {
                quadPressedAfterTheSplitView = true;
            }
        });
    EXPECT_NE(kitSaid.find("Remote.CurrentCamera = 2"), std::string::npos) << kitSaid;
    EXPECT_FALSE(quadPressedAfterTheSplitView) << "the split view ended with its Quad button pressed";
    EXPECT_TRUE(pumpUntil([&] { return countOf(readAll(siteLog), "camera 2 selected") > thirdBefore; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);
    EXPECT_FALSE(recorder.IsSplitOrAutoSwitchMode());
    EXPECT_FALSE(toolbarButton(kCmdQuad)->isChecked()) << "the split view ended with its Quad button pressed";
    EXPECT_TRUE(toolbarButton(kCmdFirstCamera + 2)->isChecked());
    EXPECT_FALSE(toolbarButton(kCmdFirstCamera)->isChecked());
    EXPECT_NE(remote->windowTitle().toStdString().find("- Camera 3"), std::string::npos)
        << remote->windowTitle().toStdString();
    EXPECT_TRUE(remote->Control(ID_RW_SNAPSHOT)->isEnabled());
}

// The split view started while the site sends a camera of the cycle other
// than its first: that camera's pane is shown, and after the delay the cycle
// goes on to the next camera, where it asked the site for the camera it
// already sent again and again and never left it.
TEST_F(QuadView, StartedOnTheSecondCameraOfTheCycleItGoesOnToTheFirst) {
    CFrameRemoteViews* views = frame->RemoteViews();
    CVideoRecorder& recorder = frame->ReceivedVideo()->Recorder();
    CRemoteQuad* quad = views->SplitView();
    ASSERT_NE(quad, nullptr);
    ASSERT_NE(remote->LumoraBar(), nullptr);
    // The operator picks camera 2 on the toolbar; its pictures come.
    toolbarButton(kCmdFirstCamera + 1)->click();
    ASSERT_TRUE(pumpUntil([&] { return readAll(siteLog).find("camera 1 selected") != std::string::npos; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);
    ASSERT_TRUE(pumpUntil([&] { return recorder.CurrentCamera() == 1; }, std::chrono::seconds(30)));
    // Cameras 1 and 2 in the cycle, two seconds apart; Quad on the toolbar.
    for (WORD c = 0; c < kQuadCameras; ++c) quad->SetCameraInSequence(c, c < 2);
    quad->SetSequenceDelay(2);
    quad->AssignPanes();
    const std::size_t zeroBefore = countOf(readAll(siteLog), "camera 0 selected");
    toolbarButton(kCmdQuad)->click();
    ASSERT_TRUE(pumpUntil([&] { return recorder.IsSplitOrAutoSwitchMode() != FALSE; }));
    ASSERT_TRUE(framesMore(10));
    EXPECT_EQ(recorder.CurrentCamera(), 1);
    // Past the delay the site is asked for camera 1 (input 0), and its
    // pictures take the first pane.
    clock += 2001;
    ASSERT_TRUE(pumpUntil([&] { return countOf(readAll(siteLog), "camera 0 selected") > zeroBefore; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);
    ASSERT_TRUE(pumpUntil([&] { return recorder.CurrentCamera() == 0; }, std::chrono::seconds(30)));
    RECT pane{-1, -1, -1, -1};
    EXPECT_TRUE(quad->rqGetCurrentPane(pane));
    EXPECT_EQ(pane.left, 0) << "camera 1's pictures are not in the first pane";
    EXPECT_TRUE(recorder.IsSplitOrAutoSwitchMode());
}

// A site with a quad input: the camera sequence commands ask for its first
// and its second quad view; the program's split view stays off.
TEST_F(QuadInput, SequenceCommandsAskForTheSitesQuadViews) {
    frame->OnCommand(ID_SEQUENCE_SECOND);
    ASSERT_TRUE(pumpUntil([&] { return readAll(siteLog).find("quad input selected (page 2)") != std::string::npos; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);
    frame->OnCommand(ID_SEQUENCE_ON);
    ASSERT_TRUE(pumpUntil([&] { return readAll(siteLog).find("quad input selected (page 1)") != std::string::npos; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);
    EXPECT_FALSE(frame->ReceivedVideo()->Recorder().IsSplitOrAutoSwitchMode());
}

TEST_F(Snapshots, SiteSnapshotIsShownAndAnUnwritableSaveIsReported) {
    CFrameRemoteViews* views = frame->RemoteViews();
    ASSERT_NE(views, nullptr);
    frame->OnCommand(ID_REQUEST_SNAPSHOT);
    CReceiveSnapshot* dialog = views->SnapshotDialog();
    ASSERT_NE(dialog, nullptr);
    static_cast<QRadioButton*>(dialog->Control(kSnapRes1))->setChecked(true);
    static_cast<QRadioButton*>(dialog->Control(kSnapRemote))->setChecked(true);
    static_cast<QCheckBox*>(dialog->Control(kSnapCompress))->setChecked(true);
    static_cast<QLineEdit*>(dialog->Control(kSnapQuality))->setText("60");
    dialog->accept();
    ASSERT_TRUE(pumpUntil([&] { return views->SnapshotDialog() == nullptr; }));
    EXPECT_EQ(views->SnapshotsRequested(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return readAll(siteLog).find("snapshot of camera") != std::string::npos; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);
    EXPECT_NE(readAll(siteLog).find("352x288 JPEG quality 60"), std::string::npos) << readAll(siteLog);
    ASSERT_TRUE(pumpUntil([&] { return views->SnapshotWindow() != nullptr && views->SnapshotWindow()->isVisible(); },
                          std::chrono::seconds(60)));
    CSnapshotWnd* window = views->SnapshotWindow();
    EXPECT_EQ(window->ImageWindow()->ImageWidth(), 352);
    EXPECT_EQ(window->ImageWindow()->ImageHeight(), 288);
    EXPECT_NE(window->windowTitle().toStdString().find("Views site - "), std::string::npos);
    EXPECT_FALSE(window->TextLine().empty());
    uitest::saveScreenshot(window, "snapshot_window");
    const std::string shown = window->CurrentFile();
    ASSERT_TRUE(fs::exists(shown));

    // A folder that cannot hold it: reported, the picture stays.
    const fs::path blocker = home / "not-a-folder";
    std::ofstream(blocker) << "x";
    window->SetPathChooser([&](const std::string&) { return (blocker / "gate.bmp").string(); });
    window->OnSaveAsBitmap();
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_NE(ui.messages.back().find("was not saved"), std::string::npos) << ui.messages.back();
    EXPECT_EQ(window->CurrentFile(), shown);
    EXPECT_TRUE(fs::exists(shown));
    // A folder that can: moved there whole.
    const auto bytes = readAll(shown);
    const fs::path target = home / "saved" / "gate.bmp";
    fs::create_directories(target.parent_path());
    window->SetPathChooser([&](const std::string&) { return target.string(); });
    window->OnSaveAsBitmap();
    EXPECT_EQ(window->CurrentFile(), target.string());
    EXPECT_EQ(readAll(target), bytes);
    EXPECT_FALSE(fs::exists(shown));

    // The fast snapshot, from the stored choice: the picture shown here is
    // kept as a manual event of the site, and shown; nothing is asked.
    SnapshotChoice fast = ReadSnapshotChoice();
    fast.fast = 1;
    WriteSnapshotChoice(fast);
    const std::size_t asked = countOf(readAll(siteLog), "snapshot of camera");
    const std::size_t messages = ui.messages.size();
    frame->OnCommand(ID_SNAPSHOT_STORED);
    EXPECT_EQ(views->SnapshotsRequested(), 1u);
    EXPECT_EQ(ui.messages.size(), messages) << ui.messages.back();
    EXPECT_EQ(window->ImageWindow()->ImageWidth(), frame->VideoMain()->VideoMgr().VideoWindow()->Dib().Width());
    ASSERT_TRUE(framesMore(3));
    EXPECT_EQ(countOf(readAll(siteLog), "snapshot of camera"), asked);
}

TEST_F(LinkProfile, WindowShowsTheLiveLinkOnceAndGoesWhenClosed) {
    CFrameRemoteViews* views = frame->RemoteViews();
    ASSERT_NE(views, nullptr);
    frame->OnCommand(ID_START_PROFILE);
    CProfile* window = views->Profile();
    ASSERT_NE(window, nullptr);
    frame->OnCommand(ID_START_PROFILE);
    EXPECT_EQ(views->Profile(), window) << "one window at most";
    // Each second of its clock the link pushes its figures: bytes, buckets,
    // frames. The window's own second shows the status text.
    ASSERT_TRUE(pumpUntil(
        [&] {
            clock += 50;
            return window->Text(kProfCps).find("cps") != std::string::npos && window->Text(kProfCount1) != "0" &&
                   window->Text(kProfFps) != "0.00 fps";
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(pumpUntil([&] { return !window->Text(kProfStatusText).empty(); }));
    EXPECT_EQ(window->Text(kProfLinkState).rfind("0x", 0), 0u);
    EXPECT_EQ(window->Text(kProfVideoStatus).rfind("W0,", 0), 0u);
    uitest::saveScreenshot(window, "link_profile");
    // The remote window hands over each decoded frame's length.
    ASSERT_TRUE(pumpUntil([&] { return window->Figures().lastFrameLength > 0; }));
    // The stream opened before the window: its video timer does not run. A
    // new call's stream starts it.
    EXPECT_EQ(window->RunningTimers() & kProfileVideoTimer, 0u);
    const std::size_t listened = countOf(readAll(siteLog), "listening on port");
    frame->OnCommand(ID_CONNECT_DISCONNECT);
    ASSERT_TRUE(pumpUntil([&] { return !frame->Connection()->IsLinkUp(); }, std::chrono::seconds(30)));
    // The site says it listens again once it has seen the call end.
    ASSERT_TRUE(pumpUntil([&] { return countOf(readAll(siteLog), "listening on port") > listened; }, std::chrono::seconds(30)))
        << readAll(siteLog);
    frame->AutoConnect(site->address());
    ASSERT_TRUE(pumpUntil([&] { return (window->RunningTimers() & kProfileVideoTimer) != 0; }, std::chrono::seconds(60)))
        << readAll(siteLog);
    ASSERT_TRUE(framesMore(3));
    // "Set" keeps the tuning in the program's video settings.
    window->SetEdit(kProfBlock, 777);
    window->Apply();
    EXPECT_EQ(frame->Settings().video.BytesPerFrame, 777u);
    window->close();
    ASSERT_TRUE(pumpUntil([&] { return views->Profile() == nullptr; }));
    frame->OnCommand(ID_START_PROFILE);
    EXPECT_NE(views->Profile(), nullptr) << "a new one after the first closed";
}

// The remote window's own entry points open the program's windows: its quad
// settings item the sequence settings dialog, its quad button the split view
// (a camera button ends it), its snapshot request item the snapshot dialog
// and its snapshot button a snapshot with the stored choice.
TEST_F(RemoteWindowViews, QuadAndSnapshotEntryPointsOpenTheProgramsWindows) {
    CFrameRemoteViews* views = frame->RemoteViews();
    ASSERT_NE(views, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return frame->Connection()->IsConnected(); }));
    auto snapshotButton = [&] { return UiControl(remote, int(ID_RW_SNAPSHOT)); };

    remote->OnCommand(ID_RW_QUAD_SETTINGS);
    ASSERT_TRUE(pumpUntil([&] { return views->QuadDialog() != nullptr; }));
    views->QuadDialog()->reject();
    ASSERT_TRUE(pumpUntil([&] { return views->QuadDialog() == nullptr; }));

    CVideoRecorder& recorder = frame->ReceivedVideo()->Recorder();
    ASSERT_FALSE(recorder.IsSplitOrAutoSwitchMode());
    remote->OnCommand(ID_RW_QUAD);
    EXPECT_TRUE(recorder.IsSplitOrAutoSwitchMode());
    EXPECT_FALSE(snapshotButton()->isEnabled()) << "no snapshot of a split picture";
    auto menuItemEnabled = [&](WPARAM id) {
        std::unique_ptr<QMenu> menu = remote->BuildContextMenu();
        for (QAction* action : menu->actions()) {
            if (action->data().toULongLong() == id) return action->isEnabled();
        }
        ADD_FAILURE() << "no menu item " << id;
        return false;
    };
    EXPECT_TRUE(menuItemEnabled(ID_RW_FRAME_32826));
    EXPECT_FALSE(menuItemEnabled(ID_RW_FRAME_32822)) << "a single picture's command, not in split view";
    ASSERT_TRUE(framesMore(3));
    EXPECT_TRUE(pictureShownWhole(splitPictureSize(*views->SplitView())));
    uitest::saveScreenshot(remote, "remote_window_split");
    remote->OnCommand(ID_RW_CAMERA_FIRST + 1);
    EXPECT_FALSE(recorder.IsSplitOrAutoSwitchMode());
    EXPECT_TRUE(snapshotButton()->isEnabled());
    EXPECT_TRUE(menuItemEnabled(ID_RW_FRAME_32822));
    EXPECT_TRUE(menuItemEnabled(ID_RW_FRAME_32826));
    ASSERT_TRUE(pumpUntil([&] { return readAll(siteLog).find("camera 1 selected") != std::string::npos; },
                          std::chrono::seconds(30)))
        << readAll(siteLog);

    remote->OnCommand(ID_RW_SNAPSHOT_DIALOG);
    ASSERT_TRUE(pumpUntil([&] { return views->SnapshotDialog() != nullptr; }));
    views->SnapshotDialog()->reject();
    ASSERT_TRUE(pumpUntil([&] { return views->SnapshotDialog() == nullptr; }));
    EXPECT_EQ(views->SnapshotsRequested(), 0u) << "a cancelled request asks nothing";

    // The stored choice asks the site; its picture is shown.
    SnapshotChoice stored = ReadSnapshotChoice();
    stored.fast = 0;
    WriteSnapshotChoice(stored);
    remote->OnCommand(ID_RW_SNAPSHOT);
    ASSERT_TRUE(pumpUntil([&] { return views->SnapshotsRequested() == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return views->SnapshotWindow() != nullptr && views->SnapshotWindow()->isVisible(); },
                          std::chrono::seconds(60)))
        << readAll(siteLog);
    for (const std::string& text : ui.messages) EXPECT_EQ(text.find("not available"), std::string::npos) << text;
}

// The link statistics dialog shows the received video's figures that the
// remote window gives: a frame rate, an average frame size, a line use.
TEST_F(RemoteWindowViews, StatisticsDialogShowsTheReceivedVideosFigures) {
    CFramePanels* panels = frame->Panels();
    ASSERT_NE(panels, nullptr);
    // The figures are those of the window's current period, which restarts
    // every second: the dialog is opened again until the period holds frames.
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (panels->Statistics() != nullptr) panels->Statistics()->close();
            frame->OnCommand(ID_STATISTICS);
            CStatistics* dialog = panels->Statistics();
            return dialog != nullptr && dialog->Text(kStatReceiveFrameSize) != "0";
        },
        std::chrono::seconds(30)));
    CStatistics* dialog = panels->Statistics();
    EXPECT_NE(dialog->Text(kStatReceiveFrameRate), "0");
    EXPECT_NE(dialog->Text(kStatReceiveFrameRate), "0.00");
    EXPECT_GT(std::stoul(dialog->Text(kStatReceiveFrameSize)), 0ul);
    EXPECT_EQ(dialog->Text(kStatSendFrameRate), "0") << "the send side has no frame count";
    uitest::saveScreenshot(dialog, "link_statistics_video");
    DWORD elapsedMs = 0, frames = 0, bytes = 0;
    remote->GetStatistics(elapsedMs, frames, bytes);
    EXPECT_GE(bytes, frames);
}

// The operator's choices in the remote window (always on top, double size,
// frame rate) are kept with the program's video settings when it closes.
// This station placed the call: the video that opened is not the activity
// log's entry 37, which marks video of a call the other side placed.
TEST_F(RemoteWindowViews, VideoOfACallThisStationPlacedIsNotLoggedAsTheOtherSides) {
    ASSERT_EQ(remote->State(), RemoteState::Receiving);
    std::vector<std::string> ids;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (entry.path().filename() != "Velmoor.log") continue;
        std::ifstream in(entry.path());
        // An entry's line starts "<index>,<event id>,".
        for (std::string line; std::getline(in, line);) {
            const auto first = line.find(',');
            if (first != std::string::npos) ids.push_back(line.substr(first + 1, line.find(',', first + 1) - first - 1));
        }
    }
    EXPECT_NE(std::find(ids.begin(), ids.end(), "10"), ids.end()) << "the connection is logged";
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "37"), ids.end());
}

TEST_F(RemoteWindowViews, OperatorsWindowChoicesAreKeptWithTheVideoSettings) {
    const VideoRecord before = frame->Settings().video;
    remote->OnCommand(ID_RW_ON_TOP);
    remote->OnCommand(ID_RW_DOUBLE);
    const DWORD rate = before.RemotePreferRate == 30 ? 40 : 30;
    platform::PostMessage(remote->Handle(), kMsgRemoteFrameRate, rate, 0);
    ASSERT_TRUE(pumpUntil([&] {
        RemoteVideoSettings shown;
        remote->GetVideoSettings(shown);
        return shown.frameRate == rate;
    }));
    // A move is kept as the window's rectangle; at its destruction the
    // rectangle keeps the corner with the idle picture's client area.
    remote->move(123, 77);
    ASSERT_TRUE(pumpUntil([&] {
        RemoteVideoSettings shown;
        remote->GetVideoSettings(shown);
        return shown.windowRect.left == remote->frameGeometry().left();
    }));
    const QRect moved = remote->frameGeometry();
    const QSize decoration = moved.size() - remote->size();
    {
        RemoteVideoSettings shown;
        remote->GetVideoSettings(shown);
        EXPECT_EQ(shown.windowRect.top, moved.top());
        EXPECT_EQ(shown.windowRect.right - shown.windowRect.left, moved.width());
        EXPECT_EQ(shown.windowRect.bottom - shown.windowRect.top, moved.height());
    }
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60)));
    const VideoRecord& kept = frame->Settings().video;
    RECT stored{};
    std::memcpy(&stored, kept.rPos, sizeof stored);
    EXPECT_EQ(stored.left, moved.left());
    EXPECT_EQ(stored.top, moved.top());
    EXPECT_EQ(stored.right - stored.left, 176 + decoration.width());
    EXPECT_EQ(stored.bottom - stored.top, 177 + decoration.height());
    EXPECT_EQ(kept.RemoteAlwaysOnTop, before.RemoteAlwaysOnTop != 0 ? 0u : 1u);
    EXPECT_EQ(kept.RemoteDoubleSize, before.RemoteDoubleSize != 0 ? 0u : 1u);
    EXPECT_EQ(kept.RemotePreferRate, rate);
}
