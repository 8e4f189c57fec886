// The PTZ panel and the camera toolbar on a real X server (Xvfb), without a
// window manager and under one (openbox), as a user has them: the operator's
// program, on a call to the stand-in site, runs in a child process on the
// test's display, and its PTZ panel is the PTZ box program (a third process).
// Read from the X server: the panel, the toolbar and the file transfer
// window stand within the screen where they cover neither the main window,
// nor the video window, nor each other, and keep so when the main window
// grows (its More button), which stays on the screen. F1 in the panel opens
// the program's help at the panel's topic. The automation kit's client
// (another process) hides the program's user interface: every window of it
// goes, the panel among them; shown again, they come back, the panel too.
//
// The test skips, saying why, where no X server or no xdotool (which presses
// F1) can be had.

#include "platform/folders.h"
#include "platform/local_bus.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "platform/testing/child_process.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_help.h"
#include "tavicore/ui/testing/x_display.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/testing/program_on_x.h"
#include "trennick/app/frame_panels.h"
#include "trennick/panels/file_transfer_wnd.h"
#include "trennick/station/frame_settings.h"
#include "trennick/station/station_messages.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"
#include "tavicore/ui/ui_toolbar.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QToolButton>
#include <QUrl>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace trennick;
using namespace apptest;
using uitest::waitFor;
namespace fs = std::filesystem;

namespace {

constexpr const char* kInstance = "49";
const std::string kBoxTitle = std::string("Ptz-") + kInstance;

fs::path home() { return std::getenv("VELMOOR_HOME"); }

// What the X server knows of the top-level windows: for each window of the
// root (a frame of the window manager, or a client without one), its place,
// whether it is seen, and the names of the clients in it.
class XScreen {
public:
    explicit XScreen(const std::string& display) : m_c(xcb_connect(display.c_str(), nullptr)) {}
    ~XScreen() {
        if (m_c != nullptr) xcb_disconnect(m_c);
    }
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;
    bool valid() const { return m_c != nullptr && xcb_connection_has_error(m_c) == 0; }

    QRect screen() {
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        return QRect(0, 0, s->width_in_pixels, s->height_in_pixels);
    }

    struct TopLevel {
        QRect frame;
        bool viewable = false;
    };
    // The top-level that holds `window` (itself, or the frame around it).
    std::optional<TopLevel> topLevelOf(std::uint32_t window) {
        const xcb_window_t root = rootWindow();
        for (int depth = 0; depth < 8; ++depth) {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr));
            if (tree == nullptr) return std::nullopt;
            if (tree->parent == root) return describe(window);
            window = tree->parent;
        }
        return std::nullopt;
    }
    // The top-level holding a client named `name` (its _NET_WM_NAME).
    std::optional<TopLevel> topLevelNamed(const std::string& name) {
        const std::optional<std::uint32_t> client = find(rootWindow(), name, 0);
        return client ? topLevelOf(*client) : std::nullopt;
    }

private:
    struct FreeReply {
        void operator()(void* reply) const { std::free(reply); }
    };
    template <typename T>
    using Reply = std::unique_ptr<T, FreeReply>;

    xcb_window_t rootWindow() { return xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root; }
    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
        return reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    std::string nameOf(xcb_window_t window) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 256), nullptr));
        if (reply == nullptr) return {};
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           std::size_t(xcb_get_property_value_length(reply.get())));
    }
    std::optional<std::uint32_t> find(xcb_window_t window, const std::string& name, int depth) {
        if (depth > 0 && nameOf(window) == name) return window;
        if (depth > 3) return std::nullopt;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr));
        if (tree == nullptr) return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (auto found = find(children[i], name, depth + 1)) return found;
        }
        return std::nullopt;
    }
    std::optional<TopLevel> describe(xcb_window_t window) {
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, window), nullptr));
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr));
        if (geometry == nullptr || attributes == nullptr) return std::nullopt;
        const int border = geometry->border_width;
        return TopLevel{QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border),
                        attributes->map_state == XCB_MAP_STATE_VIEWABLE};
    }

    xcb_connection_t* m_c;
};

// A window manager (openbox) on the display, ended with the object; null
// when none can be had, with the reason.
class WindowManager {
public:
    static std::unique_ptr<WindowManager> start(const std::string& display, std::string& why) {
        const std::string openbox = uitest::findOnPath("openbox");
        if (openbox.empty()) {
            why = "no window manager to run (openbox is not installed)";
            return nullptr;
        }
        uitest::ScopedEnvironment environment({{"DISPLAY", display}});
        platform::Process process = platform::Process::start(openbox, {"--sm-disable"});
        if (!process.valid()) {
            why = "openbox could not be started";
            return nullptr;
        }
        auto manager = std::unique_ptr<WindowManager>(new WindowManager(std::move(process)));
        // Managing once it owns the screen's window manager selection.
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        bool managing = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!managing && std::chrono::steady_clock::now() < until) {
            const char* name = "WM_S0";
            std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> selection(
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr),
                &std::free);
            std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection->atom), nullptr), &std::free);
            managing = owner != nullptr && owner->owner != XCB_NONE;
            if (!managing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        xcb_disconnect(c);
        if (!managing) {
            why = "openbox did not take the screen within 30 s";
            return nullptr;
        }
        return manager;
    }
    ~WindowManager() {
        m_process.kill(SIGTERM);
        m_process.wait(10000);
    }

private:
    explicit WindowManager(platform::Process process) : m_process(std::move(process)) {}
    platform::Process m_process;
};

}  // namespace

// The program on the test's display, on a call to a stand-in site of its own,
// its file transfer window open and its PTZ panel shown. args: the folder it
// talks with the test through, and the stored place of the main window's
// frame ("x y"); the video window's is beside the main window's first place.
// It writes the ids of its main window, video window, camera toolbar and
// transfer window into "windows", then waits for "done" and ends; "failed"
// says why it could not. Meanwhile "move" moves the video window's frame to
// the screen's right edge, at the height it holds; "moved" says it was asked;
// "move main" moves the main window down to the height "move main.at"
// holds, "main moved" says it was; "expand" presses the main window's More
// button, "expanded" says it was.
// The help it opens is written into "help".
VELMOOR_TEST_CHILD(ptz_panel_on_x) {
    if (args.size() < 2) return 90;
    const fs::path exchange = args[0];
    const auto fail = [&](const std::string& why) {
        std::ofstream(exchange / "failed") << why << '\n';
        return 1;
    };
    storeCard(kInstance, "Leitstelle Nord – Mühlweg", "555-0149");
    if (!storeMainWindowPlace(kInstance, args[1])) return fail("the main window's place could not be stored");
    {
        // The video window where it first opened, beside the main window's
        // first place, wherever the main window was moved since.
        CFrameSettings settings;
        settings.ReadScreenSettings(kCaptionHeight, kMenuHeight, kFrameHeight);
        const POINT video = CFrameSettings::BesideMainWindow(10, 0, settings.screen.width);
        CKcReg window = InstanceKey(gcsVlmInsID, "VideoWindow");
        const DWORD x = DWORD(video.x), y = DWORD(video.y);
        window.SetDword(nullptr, "XPos", &x);
        window.SetDword(nullptr, "YPos", &y);
    }
    const DWORD on = 1;
    InstanceKey("\\Velmoor" + std::string(kInstance), "Ptz").SetDword(nullptr, "PtzEnabled", &on);
    LoggedSite site("--cameras 4 --no-quad --ptz-protocol PelcoD --name 'Schleuse Süd' --camera-name 'Kuppel Ost ☎'");
    if (!site.valid()) return fail("the site did not start: " + site.log());
    AnsweringUi ui;
    AppServices services = quietServices(&ui);
    services.showWindows = true;
    services.shellOpen = [&](const std::string& opened) {
        std::ofstream(exchange / "help.part") << opened;
        fs::rename(exchange / "help.part", exchange / "help");
        return true;
    };
    CKivApp app(callSiteArgs(kInstance, site), "", std::move(services));
    if (!app.InitInstance()) return fail("the program did not start");
    CMainFrame* frame = app.MainFrame();
    if (!pumpUntil([&] { return frame->PostCreateDone(); })) return fail("the main window did not come up");
    CRemoteWnd* remote = frame->VideoMain()->RemoteWnd();
    if (remote == nullptr) return fail("no video window");
    if (!pumpUntil([&] { return remote->FramesDecoded() >= 3 && remote->LumoraBar() != nullptr; },
                   std::chrono::seconds(90))) {
        return fail("the site's video did not run: " + site.log());
    }
    if (!pumpUntil([&] { return platform::FindWindow(nullptr, kBoxTitle.c_str()) != 0; }, std::chrono::seconds(60))) {
        return fail("the PTZ box did not come up");
    }
    // The operator opens the file transfer window, then presses the
    // toolbar's PTZ button.
    frame->OnCommand(ID_FILE_TRANSFER);
    QWidget* transfer = frame->Panels()->TransferWindow();
    if (!pumpUntil([&] { return uitest::shownOnScreen(transfer); })) return fail("the transfer window did not show");
    QToolButton* ptz = UiControl<QToolButton>(remote->LumoraBar(), int(kCmdPtz));
    if (ptz == nullptr) return fail("the toolbar has no PTZ button");
    ptz->click();
    if (!pumpUntil([&] { return remote->PtzPanelShown(); })) return fail("the PTZ panel was not shown");
    std::ofstream(exchange / "windows.part") << frame->winId() << ' ' << remote->winId() << ' '
                                             << remote->LumoraBar()->winId() << ' ' << transfer->winId() << '\n';
    fs::rename(exchange / "windows.part", exchange / "windows");
    const auto asked = [&] {
        return fs::exists(exchange / "done") || fs::exists(exchange / "move") ||
               fs::exists(exchange / "move main") || fs::exists(exchange / "expand");
    };
    while (pumpUntil(asked, std::chrono::seconds(300)) && !fs::exists(exchange / "done")) {
        if (fs::remove(exchange / "move main")) {
            frame->move(frame->x(), std::stoi(readAll(exchange / "move main.at")));
            std::ofstream(exchange / "main moved") << "moved\n";
            continue;
        }
        if (fs::remove(exchange / "expand")) {
            frame->ButtonRow()->Button(ID_EXPAND)->click();
            std::ofstream(exchange / "expanded") << "expanded\n";
            continue;
        }
        fs::remove(exchange / "move");
        const QRect screen = remote->screen()->availableGeometry();
        remote->move(screen.right() + 1 - remote->frameGeometry().width(), std::stoi(readAll(exchange / "move.at")));
        std::ofstream(exchange / "moved") << "moved\n";
    }
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60));
    app.ExitInstance();
    return 0;
}

namespace {

// With and without a window manager; the main window at its first place
// (left of the video window) or left low, where the panel's place beside
// the video window meets it and the toolbar keeps the other side; the video
// window beside the main window, or at the screen's right edge, where the
// toolbar moves left of the window and under the panel's place beside it;
// the main window moved down onto the panel's place under it; the main
// window grown under the panel, at its first place or so low that it would
// leave the screen.
struct PanelCase {
    bool underWindowManager;
    int mainX, mainY;
    const char* name;
    int videoToTheRightEdgeAt = -1;  // then the video window moves to the right edge at this height
    bool expand = false;             // then the main window's More button is pressed
    int mainDownTo = -1;             // then the main window moves down to this height
};
void PrintTo(const PanelCase& panelCase, std::ostream* out) { *out << panelCase.name; }
class PtzPanelOnX : public ::testing::TestWithParam<PanelCase> {};

// What the screen shows of a top-level, for the messages.
std::string placeText(const std::optional<XScreen::TopLevel>& window) {
    if (!window) return "gone";
    std::ostringstream text;
    text << window->frame.x() << ", " << window->frame.y() << " " << window->frame.width() << " x "
         << window->frame.height() << (window->viewable ? "" : " (not shown)");
    return text.str();
}

// A display of the test's own, under openbox or none; false, with why,
// where one cannot start.
struct OwnDisplay {
    std::unique_ptr<uitest::XDisplay> display;
    std::unique_ptr<WindowManager> manager;
};
bool startOwnDisplay(OwnDisplay& own, int width, int height, bool underWindowManager, std::string& why) {
    own.display = uitest::XDisplay::start(why, width, height);
    if (own.display == nullptr) return false;
    if (underWindowManager) {
        own.manager = WindowManager::start(own.display->name(), why);
        if (own.manager == nullptr) return false;
    }
    return true;
}

TEST_P(PtzPanelOnX, ThePanelAndTheToolbarCoverNoWindowAndGoAndComeBackWithTheUserInterface) {
    const bool underWindowManager = GetParam().underWindowManager;
    if (uitest::findOnPath("xdotool").empty()) GTEST_SKIP() << "nothing to press F1 with (xdotool)";
    std::string why;
    OwnDisplay own;
    if (!startOwnDisplay(own, 1280, 900, underWindowManager, why)) GTEST_SKIP() << why;
    const std::unique_ptr<uitest::XDisplay>& display = own.display;
    XScreen x(display->name());
    ASSERT_TRUE(x.valid());
    const fs::path exchange = home() / (std::string("ptz x – Übergabe ") + GetParam().name);
    fs::remove_all(exchange);
    fs::create_directories(exchange);
    uitest::ScopedEnvironment environment(uitest::ScopedEnvironment::onDisplay(display->name()));
    auto program = velmoor::testing::ChildProcess::start(
        "ptz_panel_on_x",
        {exchange.string(), std::to_string(GetParam().mainX) + " " + std::to_string(GetParam().mainY)});
    struct Done {
        fs::path file;
        ~Done() { std::ofstream(file) << "done\n"; }
    } done{exchange / "done"};

    std::uint32_t ids[4] = {};
    ASSERT_TRUE(waitFor([&] { return fs::exists(exchange / "windows") || fs::exists(exchange / "failed"); },
                        std::chrono::seconds(240)));
    ASSERT_FALSE(fs::exists(exchange / "failed")) << readAll(exchange / "failed");
    std::ifstream(exchange / "windows") >> ids[0] >> ids[1] >> ids[2] >> ids[3];
    const char* names[] = {"the main window", "the video window", "the camera toolbar", "the PTZ panel",
                           "the transfer window"};
    // The kit's user interface switch takes the first four (the transfer
    // window is the user's to close).
    std::optional<XScreen::TopLevel> seen[5];
    const auto look = [&] {
        for (int i = 0; i < 3; ++i) seen[i] = x.topLevelOf(ids[i]);
        seen[3] = x.topLevelNamed(kBoxTitle);
        seen[4] = x.topLevelOf(ids[3]);
    };
    // The four are on the screen, and the window manager (when there is one)
    // has framed them and settled their places: two looks apart alike. The
    // panel, the toolbar and the transfer window then lie on the screen and
    // cover no window of the program.
    const QRect screen = x.screen();
    const auto settledCoverNone = [&](const std::string& when) {
        SCOPED_TRACE(when);
        std::string before;
        const bool settled = waitFor(
            [&] {
                look();
                std::string now;
                bool shown = true;
                for (const auto& window : seen) {
                    shown = shown && window && window->viewable;
                    now += placeText(window) + "; ";
                }
                const bool same = shown && now == before;
                before = now;
                if (!same) std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return same;
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(settled) << before;
        if (!settled) return false;
        fs::create_directories(VELMOOR_SCREENSHOT_DIR);
        const std::string shot = std::string(VELMOOR_SCREENSHOT_DIR) + "/x_ptz_panel_" + GetParam().name + when;
        platform::Process::start("sh",
                                 {"-c", "xwd -silent -root -display " + display->name() + " -out '" + shot + ".xwd'"})
            .wait(20000);
        const QImage grabbed = uitest::readXwd(shot + ".xwd", why);
        if (!grabbed.isNull()) grabbed.save(QString::fromStdString(shot + ".png"));
        fs::remove(shot + ".xwd");
        EXPECT_TRUE(screen.contains(seen[0]->frame)) << "the main window at " << placeText(seen[0])
                                                     << " leaves the screen";
        for (int mine : {2, 3, 4}) {
            SCOPED_TRACE(names[mine]);
            EXPECT_TRUE(screen.contains(seen[mine]->frame)) << placeText(seen[mine]) << " leaves the screen";
            for (int other = 0; other < 5; ++other) {
                if (other == mine) continue;
                EXPECT_FALSE(seen[mine]->frame.intersects(seen[other]->frame))
                    << placeText(seen[mine]) << " covers " << names[other] << " at " << placeText(seen[other]);
            }
        }
        return true;
    };
    ASSERT_TRUE(settledCoverNone(""));
    // F1 in the panel opens the help at the panel's topic.
    {
        const auto key = uitest::XProgram::start(display->name(), {"xdotool", "search", "--name", "^" + kBoxTitle + "$",
                                                                   "windowfocus", "--sync", "key", "F1"});
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->wait(std::chrono::seconds(30)), 0);
        const bool opened = waitFor([&] { return fs::exists(exchange / "help"); }, std::chrono::seconds(60));
        EXPECT_TRUE(opened) << "F1 in the panel opened no help";
        const fs::path document = platform::programFolder() / "Help" / "Velmoor.htm";
        QUrl help = QUrl::fromLocalFile(QString::fromStdString(document.string()));
        help.setFragment(QString::fromLatin1(help_topic::kPtzPanel));
        if (opened) EXPECT_EQ(readAll(exchange / "help"), help.toEncoded().toStdString());
    }
    // The user moves the video window to the screen's right edge: the
    // toolbar moves left of it, the panel beside it clear of them all.
    if (GetParam().videoToTheRightEdgeAt >= 0) {
        std::ofstream(exchange / "move.at") << GetParam().videoToTheRightEdgeAt << '\n';
        std::ofstream(exchange / "move") << "move\n";
        ASSERT_TRUE(waitFor([&] { return fs::exists(exchange / "moved"); }, std::chrono::seconds(60)));
        ASSERT_TRUE(settledCoverNone("_moved"));
    }
    // The user moves the main window down where the panel stands: the panel
    // moves clear of it.
    if (GetParam().mainDownTo >= 0) {
        std::ofstream(exchange / "move main.at") << GetParam().mainDownTo << '\n';
        std::ofstream(exchange / "move main") << "move\n";
        ASSERT_TRUE(waitFor([&] { return fs::exists(exchange / "main moved"); }, std::chrono::seconds(60)));
        ASSERT_TRUE(settledCoverNone("_main_moved"));
    }
    // The user presses More: the main window grows, on the screen, and the
    // panel moves clear of it.
    if (GetParam().expand) {
        std::ofstream(exchange / "expand") << "expand\n";
        ASSERT_TRUE(waitFor([&] { return fs::exists(exchange / "expanded"); }, std::chrono::seconds(60)));
        ASSERT_TRUE(settledCoverNone("_expanded"));
    }

    // The kit hides the user interface: every window goes, the panel too.
    const auto kit = [&](const std::string& call) {
        const auto program = platform::findProgram("velmoor-kit");
        if (!program) return std::string("no kit client");
        const fs::path log = exchange / "kit.log";
        platform::Process client = platform::Process::start(
            "sh", {"-c", "exec \"" + program->string() + "\" --instance " + kInstance + " '" + call + "' > \"" +
                             log.string() + "\" 2>&1"});
        client.wait(60000);
        return readAll(log);
    };
    const std::string hidden = kit("call Remote.ShowUI 0");
    ASSERT_NE(hidden.find("Remote.ShowUI -> true"), std::string::npos) << hidden;
    EXPECT_TRUE(waitFor(
        [&] {
            look();
            for (int i = 0; i < 4; ++i) {
                if (seen[i] && seen[i]->viewable) return false;
            }
            return true;
        },
        std::chrono::seconds(30)))
        << "still shown: the main window " << placeText(seen[0]) << ", the video window " << placeText(seen[1])
        << ", the toolbar " << placeText(seen[2]) << ", the PTZ panel " << placeText(seen[3]);
    // Shown again, they come back, the panel beside the video window.
    const std::string shown = kit("call Remote.ShowUI 1");
    ASSERT_NE(shown.find("Remote.ShowUI -> true"), std::string::npos) << shown;
    EXPECT_TRUE(waitFor(
        [&] {
            look();
            for (int i = 0; i < 4; ++i) {
                if (!seen[i] || !seen[i]->viewable) return false;
            }
            return true;
        },
        std::chrono::seconds(30)))
        << "not back: the main window " << placeText(seen[0]) << ", the video window " << placeText(seen[1])
        << ", the toolbar " << placeText(seen[2]) << ", the PTZ panel " << placeText(seen[3]);
    EXPECT_FALSE(seen[3]->frame.intersects(seen[0]->frame) || seen[3]->frame.intersects(seen[1]->frame))
        << "the panel came back over a window: " << placeText(seen[3]);

    std::ofstream(exchange / "done") << "done\n";
    EXPECT_EQ(program.wait(std::chrono::seconds(120)), 0) << readAll(exchange / "failed");
}

INSTANTIATE_TEST_SUITE_P(
    WithAndWithoutAWindowManager, PtzPanelOnX,
    ::testing::Values(PanelCase{false, 10, 0, "WithoutWindowManager"}, PanelCase{true, 10, 0, "UnderOpenbox"},
                      PanelCase{false, 20, 300, "WithoutWindowManagerMainWindowLeftLow"},
                      PanelCase{true, 20, 300, "UnderOpenboxMainWindowLeftLow"},
                      PanelCase{false, 10, 0, "WithoutWindowManagerVideoMovedToTheRightEdge", 0},
                      PanelCase{true, 10, 0, "UnderOpenboxVideoMovedToTheRightEdge", 0},
                      PanelCase{false, 10, 0, "WithoutWindowManagerMainWindowExpanded", -1, true},
                      PanelCase{true, 10, 0, "UnderOpenboxMainWindowExpanded", -1, true},
                      PanelCase{false, 20, 600, "WithoutWindowManagerMainWindowExpandedLow", -1, true},
                      PanelCase{true, 20, 600, "UnderOpenboxMainWindowExpandedLow", -1, true},
                      PanelCase{false, 10, 0, "WithoutWindowManagerMainWindowMovedOntoThePanel", -1, false, 430},
                      PanelCase{true, 10, 0, "UnderOpenboxMainWindowMovedOntoThePanel", -1, false, 430}),
    [](const ::testing::TestParamInfo<PanelCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The user moved the main window under the video window (its stored place,
// where the next start opens it): at that start the camera toolbar takes a
// place beside the video window that covers neither, within the screen.
class CameraToolbarOnX : public ::testing::TestWithParam<bool> {};

TEST_P(CameraToolbarOnX, CoversNoMainWindowMovedUnderTheVideoWindow) {
    const bool underWindowManager = GetParam();
    std::string why;
    OwnDisplay own;
    if (!startOwnDisplay(own, 1280, 1024, underWindowManager, why)) GTEST_SKIP() << why;
    const std::unique_ptr<uitest::XDisplay>& display = own.display;
    XScreen x(display->name());
    ASSERT_TRUE(x.valid());
    const fs::path exchange = home() / "Werkzeugleiste – Übergabe";
    fs::create_directories(exchange);
    uitest::ScopedEnvironment environment(uitest::ScopedEnvironment::onDisplay(display->name()));
    // A first start put the video window beside the main window's default
    // place; the user then left the main window at (250, 250).
    auto program = velmoor::testing::ChildProcess::start("ptz_panel_on_x", {exchange.string(), "250 250"});
    struct Done {
        fs::path file;
        ~Done() { std::ofstream(file) << "done\n"; }
    } done{exchange / "done"};
    ASSERT_TRUE(waitFor([&] { return fs::exists(exchange / "windows") || fs::exists(exchange / "failed"); },
                        std::chrono::seconds(240)));
    ASSERT_FALSE(fs::exists(exchange / "failed")) << readAll(exchange / "failed");
    std::uint32_t ids[3] = {};
    std::ifstream(exchange / "windows") >> ids[0] >> ids[1] >> ids[2];
    // The three framed and settled: two looks apart alike.
    std::optional<XScreen::TopLevel> main, video, bar;
    std::string before;
    ASSERT_TRUE(waitFor(
        [&] {
            main = x.topLevelOf(ids[0]), video = x.topLevelOf(ids[1]), bar = x.topLevelOf(ids[2]);
            const std::string now = placeText(main) + "; " + placeText(video) + "; " + placeText(bar);
            const bool settled = main && main->viewable && video && video->viewable && bar && bar->viewable &&
                                 now == before;
            before = now;
            if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return settled;
        },
        std::chrono::seconds(60)))
        << before;
    fs::create_directories(VELMOOR_SCREENSHOT_DIR);
    const std::string shot = std::string(VELMOOR_SCREENSHOT_DIR) + "/x_toolbar_main_moved_" +
                             (underWindowManager ? "openbox" : "bare");
    platform::Process::start("sh", {"-c", "xwd -silent -root -display " + display->name() + " -out '" + shot + ".xwd'"})
        .wait(20000);
    const QImage grabbed = uitest::readXwd(shot + ".xwd", why);
    if (!grabbed.isNull()) grabbed.save(QString::fromStdString(shot + ".png"));
    fs::remove(shot + ".xwd");

    EXPECT_EQ(main->frame.topLeft(), QPoint(250, 250)) << "the main window opened at " << placeText(main);
    EXPECT_TRUE(x.screen().contains(bar->frame)) << "the toolbar at " << placeText(bar) << " leaves the screen";
    EXPECT_FALSE(bar->frame.intersects(main->frame))
        << "the toolbar at " << placeText(bar) << " covers the main window at " << placeText(main);
    EXPECT_FALSE(bar->frame.intersects(video->frame))
        << "the toolbar at " << placeText(bar) << " covers the video window at " << placeText(video);

    std::ofstream(exchange / "done") << "done\n";
    EXPECT_EQ(program.wait(std::chrono::seconds(120)), 0) << readAll(exchange / "failed");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, CameraToolbarOnX, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "UnderOpenbox" : "WithoutWindowManager");
                         });

}  // namespace
