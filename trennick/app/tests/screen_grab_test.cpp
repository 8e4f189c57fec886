// What the user sees on a real X server (Xvfb, no window manager, no
// compositor): the main window's menus and the box that files a peer's card
// lie wholly inside the main window, and a grab of the whole screen (xwd, the
// grab that composes the screen window by window) shows their texts.
//
// The program runs in a child process of its own on the test's display; the
// test skips, saying why, where no X server or no xwd can be had.

#include "trennick/app/testing/app_test_support.h"
#include "platform/process.h"
#include "platform/testing/child_process.h"
#include "tavicore/ui/testing/x_display.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/book/addr_book_dialogs.h"
#include "trennick/book/addr_book_file.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/station/station_messages.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using namespace trennick;
using namespace apptest;

namespace {

std::filesystem::path home() { return std::getenv("VELMOOR_HOME"); }

// The program on the test's display: shows what args[0] names ("tools",
// "help" or "card") inside its main window, grabs the whole screen with xwd
// into args[1] and writes where the shown window and the main window lie into
// args[2] ("x y w h" twice). Exit 0 when it got that far.
VELMOOR_TEST_CHILD(shown_on_x) {
    if (args.size() < 3) return 90;
    storeCard("38", "Contrôle Nord", "555-0138");
    AnsweringUi ui;
    AppServices services = quietServices(&ui);
    services.showWindows = true;
    CKivApp app({"/NOSPLASH", "/I", "/U38", "/P=*"}, "", std::move(services));
    if (!app.InitInstance()) return 91;
    CMainFrame* frame = app.MainFrame();
    if (!pumpUntil([&] { return frame->PostCreateDone() && uitest::shownOnScreen(frame); })) return 92;
    // The remote video window shows itself once the frame is up: a window
    // shown after the menu would close it.
    uitest::settleOnScreen();
    QWidget* shown = nullptr;
    std::optional<CAddrBookFile> book;
    std::optional<CAddBCDlg> box;
    if (args[0] == "card") {
        // The box comes up over the main window when a peer's card arrives;
        // the main window shows its lower part meanwhile.
        frame->OnCommand(ID_EXPAND);
        book.emplace();
        AddrBookEntry card;
        std::strcpy(card.name, "Caf\xe9 R\xf6ssli");  // the book keeps 8-bit text
        std::strcpy(card.phone, "555-0199");
        box.emplace(*book, card, std::string(), frame);
        box->show();
        shown = &*box;
    } else {
        const QString title = args[0] == "tools" ? "&Tools" : "&Help";
        // A press on the menu's title opens it, as the user does.
        QMenuBar* bar = frame->menuBar();
        for (QAction* action : bar->actions()) {
            if (action->text() == title) {
                QTest::mousePress(bar, Qt::LeftButton, {}, bar->actionGeometry(action).center());
                shown = action->menu();
            }
        }
    }
    if (!pumpUntil([&] { return uitest::shownOnScreen(shown); })) return 93;
    uitest::settleOnScreen();
    platform::Process grab = platform::Process::start("xwd", {"-root", "-silent", "-out", args[1]});
    if (!grab.valid() || grab.wait(30000).code != 0) return 94;
    std::ofstream out(args[2]);
    for (const QRect r : {shown->frameGeometry(), frame->frameGeometry()}) {
        out << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << '\n';
    }
    out.close();
    box.reset();  // before the main window, its parent, goes
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    pumpUntil([&] { return frame->IsDestroyed(); });
    app.ExitInstance();
    return 0;
}

// Runs the child on a display of its own; the child's environment is this
// process's with the display and the X11 platform named.
class ScreenGrab : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        m_display = uitest::XDisplay::start(why);
        if (m_display == nullptr) GTEST_SKIP() << why;
        if (uitest::findOnPath("xwd").empty()) GTEST_SKIP() << "no screen grabber (xwd is not installed)";
    }

    // The screen with `what` shown, the shown window's place and the main window's.
    QImage showAndGrab(const std::string& what, QRect& shown, QRect& frame) {
        const std::string grab = (home() / (what + ".xwd")).string();
        const std::string places = (home() / (what + ".places")).string();
        uitest::ScopedEnvironment environment(uitest::ScopedEnvironment::onDisplay(m_display->name()));
        auto child = velmoor::testing::ChildProcess::start("shown_on_x", {what, grab, places});
        const int code = child.wait(std::chrono::seconds(120));
        EXPECT_EQ(code, 0) << "the program on the display stopped early";
        std::ifstream in(places);
        int v[8] = {};
        for (int& n : v) in >> n;
        shown = QRect(v[0], v[1], v[2], v[3]);
        frame = QRect(v[4], v[5], v[6], v[7]);
        std::string why;
        QImage screen = uitest::readXwd(grab, why);
        EXPECT_FALSE(screen.isNull()) << why;
        return screen;
    }

    std::unique_ptr<uitest::XDisplay> m_display;
};

TEST_F(ScreenGrab, MenusAndTheCardBoxInsideTheMainWindowShowTheirTexts) {
    for (const std::string what : {"tools", "help", "card"}) {
        SCOPED_TRACE(what);
        QRect shown, frame;
        const QImage screen = showAndGrab(what, shown, frame);
        if (screen.isNull()) continue;
        ASSERT_FALSE(shown.isEmpty());
        // What made the grab black: a window wholly inside another of the program's.
        ASSERT_TRUE(frame.contains(shown)) << "the " << what << " window lies outside the main window";
        const uitest::Ink ink = uitest::inkOf(screen, shown.adjusted(2, 2, -2, -2));
        EXPECT_GT(ink.light, 0.5) << "the screen grab shows the " << what << " window black";
        EXPECT_GT(ink.dark, 40) << "no text of the " << what << " window on the screen grab";
        std::filesystem::create_directories(VELMOOR_SCREENSHOT_DIR);
        screen.copy(shown).save(QString::fromStdString(std::string(VELMOOR_SCREENSHOT_DIR) + "/x_" + what + ".png"));
    }
}

}  // namespace
