// The notice of a call's end opens over the window the user is in, on a real
// X server of the test's own (Xvfb), without a window manager and under one
// (openbox): the operator's program runs in a child process on a call to the
// stand-in site, with its transfer window and the remote settings editor
// open; the user fetches the site's settings (the transfer window comes to
// the front while the list comes, and goes with the call); the site ends the
// call, and the user clicks in the editor. Read from the X server: the notice
// is stacked above the editor and belongs to it (or to a window of the
// program above it); the user clicks its OK where the screen shows it, and
// then the editor's Close.
//
// The test skips, saying why, where no X server, no openbox or no xdotool
// can be had.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/program_on_x.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/testing/settings_editor_pages.h"
#include "platform/message_window.h"
#include "platform/testing/child_process.h"
#include "tavicore/db_lumo.h"
#include "tavicore/ui/testing/x_client.h"
#include "tavicore/ui/testing/x_display.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/frame_panels.h"
#include "trennick/app/main_frame.h"
#include "trennick/remset/remote_set_mgr.h"
#include "trennick/panels/file_transfer_wnd.h"
#include "trennick/station/station_messages.h"
#include "trennick/ui/message.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace trennick;
using namespace apptest;
using uitest::waitFor;
namespace fs = std::filesystem;

namespace {

constexpr const char* kInstance = "63";

fs::path home() { return std::getenv("VELMOOR_HOME"); }

// Writes `text` into `name` of the exchange folder at once (the reader never
// sees half of it).
void tell(const fs::path& exchange, const std::string& name, const std::string& text) {
    std::ofstream(exchange / (name + ".part")) << text << '\n';
    fs::rename(exchange / (name + ".part"), exchange / name);
}

// The screen's centre of a control, as "x y".
std::string centreOf(const QWidget* control) {
    const QPoint at = control->mapToGlobal(control->rect().center());
    return std::to_string(at.x()) + " " + std::to_string(at.y());
}

// The program's own boxes, each answer noted.
class NotedBoxesUi : public MessageBoxesUi {
public:
    int ShowMessage(const std::string& text, const std::string& caption, int kind) override {
        const int answer = MessageBoxesUi::ShowMessage(text, caption, kind);
        answers.push_back(answer);
        return answer;
    }
    std::vector<int> answers;
};

}  // namespace

// The program on the test's display, on a call to a stand-in site of its own,
// the settings editor open. args: the folder it talks with the test through.
// It writes "windows" (the main window's and the editor's ids, the screen
// points of the editor's Close and Fetch), "fetched" once the site's
// settings came, ends the call from the site's side on
// "end call", writes "box" (the notice's id, the screen point of its OK, its
// text) while the notice is up, "answered" once it went, "editor closed"
// once the editor went, and ends on "done"; "failed" says why it could not.
VELMOOR_TEST_CHILD(call_end_box_on_x) {
    if (args.empty()) return 90;
    const fs::path exchange = args[0];
    const auto fail = [&](const std::string& why) {
        tell(exchange, "failed", why);
        return 1;
    };
    storeCard(kInstance, "Leitstelle – Mühlweg", "555-0163");
    // The notice closes itself only long after the test has acted.
    const DWORD boxTime = 180000;
    InstanceKey("\\Velmoor" + std::string(kInstance), "General").SetDword(nullptr, "TimeOutForMesageBoxesMS", &boxTime);
    LoggedSite site("--no-video --cameras 2 --name 'Œresund Süd – Wache'");
    if (!site.valid()) return fail("the site did not start: " + site.log());
    NotedBoxesUi ui;
    AppServices services = quietServices(&ui);
    services.showWindows = true;
    CKivApp app(callSiteArgs(kInstance, site), "", std::move(services));
    if (!app.InitInstance()) return fail("the program did not start");
    CMainFrame* frame = app.MainFrame();
    if (!shownOnCall(frame)) return fail("the call did not come up: " + site.log());
    // The user has the transfer window open, then opens the editor.
    frame->OnCommand(ID_FILE_TRANSFER);
    if (!pumpUntil([&] { return uitest::shownOnScreen(frame->Panels()->TransferWindow()); })) {
        return fail("the transfer window did not show");
    }
    frame->OnCommand(ID_REMOTE_SETTINGS);
    QWidget* editor = nullptr;
    if (!pumpUntil([&] { return uitest::shownOnScreen(editor = editorSheet()); })) {
        return fail("the settings editor did not show");
    }
    uitest::settleOnScreen();
    tell(exchange, "windows",
         std::to_string(frame->winId()) + " " + std::to_string(editor->winId()) + " " +
             centreOf(UiControl<QPushButton>(editor, 1522)) + " " + centreOf(UiControl<QPushButton>(editor, 1520)));
    CRemoteSetMgr* settings = frame->GetRemoteSetMgr();
    if (!pumpUntil([&] { return settings->ListsStored() == 1 && UiControl<QPushButton>(editor, 1521)->isVisible(); },
                   std::chrono::seconds(120))) {
        return fail("the site's settings were not fetched: " + site.log());
    }
    tell(exchange, "fetched", "fetched");
    if (!pumpUntil([&] { return fs::exists(exchange / "end call"); }, std::chrono::seconds(200))) {
        return fail("the test never asked for the call's end");
    }
    // While the notice is up (its own event loop runs), what the test needs
    // of it is written down once the screen shows it.
    QTimer watch;
    bool boxTold = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = dynamic_cast<CMessage*>(QApplication::activeModalWidget());
        // A test that gave up leaves nobody to answer.
        if (box != nullptr && fs::exists(exchange / "done")) box->close();
        if (boxTold || box == nullptr || !uitest::shownOnScreen(box)) return;
        boxTold = true;
        uitest::settleOnScreen();
        tell(exchange, "box",
             std::to_string(box->winId()) + " " + centreOf(UiControl<QPushButton>(box, IDOK)) + " " +
                 ui.messages.back());
    });
    watch.start(50);
    site.process().kill(SIGTERM);
    if (!pumpUntil([&] { return !ui.answers.empty(); }, std::chrono::seconds(240))) {
        return fail("the notice of the call's end was never answered");
    }
    watch.stop();
    tell(exchange, "answered", std::to_string(ui.answers.front()));
    if (pumpUntil([&] { return editorSheet() == nullptr || fs::exists(exchange / "done"); },
                  std::chrono::seconds(120)) &&
        editorSheet() == nullptr) {
        tell(exchange, "editor closed", "closed");
    }
    pumpUntil([&] { return fs::exists(exchange / "done"); }, std::chrono::seconds(200));
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    if (!pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60))) return fail("the program did not close");
    app.ExitInstance();
    return 0;
}

namespace {

class CallEndBoxOnX : public ::testing::TestWithParam<bool> {};

// A click of the user at a point of the screen.
void clickAt(const std::string& display, int x, int y) {
    const auto tool = uitest::XProgram::start(
        display, {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3", "click", "1"});
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->wait(std::chrono::seconds(30)), 0);
}

TEST_P(CallEndBoxOnX, TheNoticeOpensAboveTheSettingsEditorAndTheEditorIsUsableAfterIt) {
    const bool underWindowManager = GetParam();
    std::string why;
    const std::unique_ptr<uitest::XDisplay> display = uitest::XDisplay::start(why, 1280, 900);
    if (display == nullptr) GTEST_SKIP() << why;
    if (uitest::findOnPath("xdotool").empty()) GTEST_SKIP() << "nothing to click with (xdotool)";
    uitest::XClient client(display->name());
    ASSERT_TRUE(client.valid());
    std::unique_ptr<uitest::XProgram> manager;
    if (underWindowManager) {
        if (uitest::findOnPath("openbox").empty()) GTEST_SKIP() << "no window manager to frame the windows (openbox)";
        manager = uitest::XProgram::start(display->name(), {"openbox", "--sm-disable"});
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(waitFor([&] { return client.windowManagerRuns(); }, std::chrono::seconds(30)))
            << "openbox did not take the display";
    }
    const fs::path exchange =
        home() / (std::string("call end – Übergabe ") + (underWindowManager ? "openbox" : "bare"));
    fs::remove_all(exchange);
    fs::create_directories(exchange);
    uitest::ScopedEnvironment environment(uitest::ScopedEnvironment::onDisplay(display->name()));
    auto program = velmoor::testing::ChildProcess::start("call_end_box_on_x", {exchange.string()});
    struct Done {
        fs::path file;
        ~Done() { std::ofstream(file) << "done\n"; }
    } done{exchange / "done"};
    const auto failed = [&] { return fs::exists(exchange / "failed"); };

    ASSERT_TRUE(waitFor([&] { return fs::exists(exchange / "windows") || failed(); }, std::chrono::seconds(240)));
    ASSERT_FALSE(failed()) << readAll(exchange / "failed");
    std::uint32_t mainWindow = 0, editor = 0;
    QPoint editorClose, editorFetch;
    std::ifstream(exchange / "windows") >> mainWindow >> editor >> editorClose.rx() >> editorClose.ry() >>
        editorFetch.rx() >> editorFetch.ry();

    // The user fetches the site's settings in the editor; then the site ends
    // the call, and the user goes on clicking in the editor.
    clickAt(display->name(), editorFetch.x(), editorFetch.y());
    ASSERT_TRUE(waitFor([&] { return fs::exists(exchange / "fetched") || failed(); }, std::chrono::seconds(150)));
    ASSERT_FALSE(failed()) << readAll(exchange / "failed");
    const QRect editorFrame = client.frameOf(editor);
    const QPoint inEditor = editorFrame.topLeft() + QPoint(60, editorFrame.height() * 3 / 5);
    std::ofstream(exchange / "end call") << "end call\n";
    ASSERT_TRUE(waitFor([&] { return fs::exists(exchange / "box") || failed(); }, std::chrono::seconds(120)))
        << "no notice of the call's end came";
    ASSERT_FALSE(failed()) << readAll(exchange / "failed");
    std::uint32_t box = 0;
    QPoint ok;
    std::string text;
    {
        std::ifstream in(exchange / "box");
        in >> box >> ok.rx() >> ok.ry();
        std::getline(in >> std::ws, text);
    }
    EXPECT_EQ(text.rfind("The connection with the called station Œresund Süd – Wache ended.", 0), 0u) << text;

    ASSERT_FALSE(client.frameOf(box).contains(inEditor)) << "the notice opened over the point clicked in the editor";
    clickAt(display->name(), inEditor.x(), inEditor.y());

    // The notice is stacked above the editor, and belongs to it or to a
    // window of the program that is itself above the editor.
    const std::vector<std::uint32_t> stack = client.stacking();
    const auto level = [&](std::uint32_t window) {
        return int(std::find(stack.begin(), stack.end(), window) - stack.begin());
    };
    const std::uint32_t owner = client.transientFor(box);
    const std::string shot =
        std::string(VELMOOR_SCREENSHOT_DIR) + "/x_call_end_box_" + (underWindowManager ? "openbox" : "bare");
    fs::create_directories(VELMOOR_SCREENSHOT_DIR);
    if (auto grab = uitest::XProgram::start(display->name(), {"xwd", "-silent", "-root", "-out", shot + ".xwd"})) {
        grab->wait(std::chrono::seconds(20));
        const QImage screen = uitest::readXwd(shot + ".xwd", why);
        if (!screen.isNull()) screen.save(QString::fromStdString(shot + ".png"));
        fs::remove(shot + ".xwd");
    }
    std::ostringstream told;
    told << "stacked (bottom to top) as the main window " << level(mainWindow) << ", the editor " << level(editor)
         << ", the notice " << level(box) << " of " << stack.size() << "; the notice belongs to "
         << (owner == editor ? "the editor" : owner == mainWindow ? "the main window" : std::to_string(owner));
    ASSERT_LT(level(box), int(stack.size())) << told.str();
    EXPECT_GT(level(box), level(editor)) << told.str();
    EXPECT_TRUE(owner == editor || (owner == mainWindow && level(mainWindow) > level(editor))) << told.str();
    EXPECT_TRUE(client.frameOf(box).contains(ok)) << told.str();

    // The user clicks the notice's OK where the screen shows it; then the
    // editor's Close.
    clickAt(display->name(), ok.x(), ok.y());
    ASSERT_TRUE(waitFor([&] { return fs::exists(exchange / "answered") || failed(); }, std::chrono::seconds(60)))
        << "the click on the notice's OK did not answer it; " << told.str();
    EXPECT_EQ(readAll(exchange / "answered"), std::to_string(kMsgResultPositive) + "\n");
    clickAt(display->name(), editorClose.x(), editorClose.y());
    EXPECT_TRUE(waitFor([&] { return fs::exists(exchange / "editor closed") || failed(); }, std::chrono::seconds(60)))
        << "the click on the editor's Close did not close it";
    EXPECT_FALSE(failed()) << readAll(exchange / "failed");

    std::ofstream(exchange / "done") << "done\n";
    EXPECT_EQ(program.wait(std::chrono::seconds(120)), 0) << readAll(exchange / "failed");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, CallEndBoxOnX, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "UnderOpenbox" : "WithoutWindowManager");
                         });

}  // namespace
