/*
 * Exercises the UI layer by driving dialogs, the program manager, the exception reporter and the
 * engine's startup entry through Qt's event loop, then checking visible state, timers, files or
 * messages. Recorder windows stand in for parents and the trace viewer and keep every message they
 * receive. Modal dialogs are answered by a zero-delay QTimer set up before the blocking call, so
 * the callback runs inside that call's own event loop. waitUntil keeps the loop turning until a
 * condition holds and has no timeout of its own.
 */
#include "tavicore/ui_engine.h"
#include "tavicore/frame_rtv.h"
#include "tavicore/ui/ui_prog_manager.h"
#include "tavicore/ui/ui_time_msg_box.h"
#include "tavicore/ui/ui_window.h"

#include "platform/folders.h"
#include "platform/local_bus.h"
#include "platform/testing/child_process.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "common/kc_ini.h"
#include "common/version_stamp.h"
#include "tavicore/testing/card_test_support.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTextLayout>
#include <chrono>
#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Records the messages it gets.
class Recorder : public platform::MessageWindow {
public:
    // One received message; data holds the copied payload for WM_COPYDATA and stays empty for any
    // other message.
    struct Message {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        std::string data;
    };
    std::vector<Message> messages;

protected:
    // Copies exactly cbData bytes, so a terminating NUL sent by the sender stays in data, which
    // the reporter tests rely on. Every message is answered with 1.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        Message m{msg, wParam, lParam, {}};
        if (msg == platform::WM_COPYDATA) {
            const auto* copy = reinterpret_cast<const platform::COPYDATASTRUCT*>(lParam);
            m.data.assign(static_cast<const char*>(copy->lpData), copy->cbData);
        }
        messages.push_back(m);
        return 1;
    }
};

// Blocks in the event loop, waking at least every 20 ms to recheck done, so timers, posted
// messages and file checks all get a chance to progress.
void waitUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

// Creates or truncates the file with one byte; only its existence matters to the tests.
void touch(const fs::path& file) {
    std::ofstream(file) << "x";
}

}  // namespace

// Runs in a child process; its return value becomes the exit code that the parent reads through
// wait. It uses the same folder as the parent but a different second argument, yet it still sees
// the parent's instance.
VELMOOR_TEST_CHILD(second_instance) {
    CProgManager manager("/tmp/", "child");
    return manager.IsSecondInstance();
}

// A 40 ms time makes the box hide itself quickly; with an empty caption the title falls back to
// UiString(10000).
TEST(TimeMsgBox, ShowsStringTenThousandForAnEmptyCaptionAndHidesAfterItsTime) {
    uitest::installLanguage();
    uitest::Guard guard;
    CTimeMsgBox box;
    EXPECT_FALSE(box.isVisible());  // hidden until the first message
    // The arguments are the text, the caption, 0 and the display time in milliseconds; a shown
    // message returns 1.
    EXPECT_EQ(box.DisplayMessage("Recording stopped: the disk is full.", "", 0, 40), 1);
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.windowTitle().toStdString(), UiString(10000));
    // Control 1047 carries the message text; control 65535 only has to exist as a label.
    EXPECT_EQ(UiControl<QLabel>(&box, 1047)->text(), "Recording stopped: the disk is full.");
    EXPECT_NE(UiControl<QLabel>(&box, 65535), nullptr);
    uitest::saveScreenshot(&box, "timed_message_box");
    waitUntil([&] { return !box.isVisible(); });

    // Shown again by the same object, with its own caption.
    box.DisplayMessage("Second", "Notice", 0, 60000);
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.windowTitle(), "Notice");
}

TEST(TimeMsgBox, SecondMessageReplacesTheTextAndRestartsTheTimer) {
    uitest::installLanguage();
    uitest::Guard guard;
    CTimeMsgBox box;
    box.DisplayMessage("first", "A", 0, 600000);
    box.DisplayMessage("second", "B", 0, 30);  // the new, short time counts
    EXPECT_EQ(UiControl<QLabel>(&box, 1047)->text(), "second");
    // Only the latest time applies; if the 600000 ms timer had stayed in force, the wait below
    // would not end within the test.
    EXPECT_EQ(box.displayTimeMs(), 30u);
    waitUntil([&] { return !box.isVisible(); });
}

TEST(TimeMsgBox, OkBeforeTheTimeHidesAndStopsTheTimer) {
    uitest::installLanguage();
    CTimeMsgBox box;
    box.DisplayMessage("text", "", 0, 600000);
    QTest::mouseClick(UiControl<QPushButton>(&box, IDOK), Qt::LeftButton);
    EXPECT_FALSE(box.isVisible());
    // KillTimer fails when no timer with that id exists on the handle, which shows that the OK
    // click removed it.
    EXPECT_FALSE(platform::KillTimer(box.messageHandle(), CTimeMsgBox::kTimerId));  // none left

    // HideMessage leaves the timer running; its tick only hides again.
    box.DisplayMessage("text", "", 0, 600000);
    box.HideMessage();
    EXPECT_FALSE(box.isVisible());
    // Succeeding here proves that the timer outlived HideMessage, and it also removes the timer.
    EXPECT_TRUE(platform::KillTimer(box.messageHandle(), CTimeMsgBox::kTimerId));
}

TEST(ProgManager, InstalledModesByTheProgramsInTheFolder) {
    const fs::path folder = platform::homeFolder() / "suite";
    fs::create_directories(folder);
    // The folder is passed with a trailing separator, as "/tmp/" is elsewhere.
    CProgManager manager((folder.string() + "/").c_str(), "1");
    // An empty folder gives 0, and each program file adds its own bit: pallomar.exe gives
    // kModeDayRecorder, and trennick then ORs in kModeMainRecorder.
    EXPECT_EQ(manager.GetInstalledModes(), 0);
    touch(folder / "pallomar.exe");
    EXPECT_EQ(manager.GetInstalledModes(), kModeDayRecorder);
    touch(folder / "trennick");  // our programs carry no extension
    EXPECT_EQ(manager.GetInstalledModes(), kModeDayRecorder | kModeMainRecorder);
    // A missing path gives 0 from both FindFile and LaunchApp, while DoVideoSource with only null
    // arguments still returns 1.
    EXPECT_EQ(manager.FindFile((folder / "missing").c_str()), 0);
    EXPECT_EQ(manager.LaunchApp(0, (folder / "missing").c_str()), 0);
    EXPECT_EQ(manager.DoVideoSource(nullptr, nullptr, 0, nullptr), 1);
}

TEST(ProgManager, SecondInstanceWhileTheFirstLives) {
    {
        // While first is in scope the child reports 1; after its destruction a new child reports
        // 0, so the instance mark lasts only as long as the object. Each wait is bounded by 10 s.
        CProgManager first("/tmp/", "1");
        EXPECT_EQ(first.IsSecondInstance(), 0);
        EXPECT_EQ(velmoor::testing::ChildProcess::start("second_instance").wait(10s), 1);
    }
    EXPECT_EQ(velmoor::testing::ChildProcess::start("second_instance").wait(10s), 0);
}

TEST(ProgManager, LaunchAppStartsAProgram) {
    const fs::path folder = platform::homeFolder() / "suite";
    fs::create_directories(folder);
    const fs::path script = folder / "helper.sh";
    const fs::path mark = folder / "started";
    // The script only creates the mark file; owner_all makes it executable. LaunchApp returns 1
    // without waiting, so the test watches for the mark instead.
    std::ofstream(script) << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    uitest::Guard guard;
    CProgManager manager((folder.string() + "/").c_str(), "1");
    EXPECT_EQ(manager.LaunchApp(0, script.c_str()), 1);
    waitUntil([&] { return fs::exists(mark); });
}

TEST(Options, OkPostsTheTwoChoicesToTheParent) {
    uitest::installLanguage();
    uitest::Guard guard;
    Recorder parent;
    ASSERT_TRUE(parent.create());
    struct Case {
        int first, second;
        bool flip;
        WPARAM w;
        LPARAM l;
    } cases[] = {{1, 0, false, 1, 0}, {0, 3, false, 0, 1}, {1, 0, true, 0, 1}};
    for (const auto& c : cases) {
        parent.messages.clear();
        COptions options(c.first, c.second, parent.hwnd());
        EXPECT_EQ(UiControl<QRadioButton>(&options, c.first > 0 ? 1005 : 1043)->isChecked(), true);
        EXPECT_EQ(UiControl<QRadioButton>(&options, c.second > 0 ? 1138 : 1139)->isChecked(), true);
        // Queued before DoModal so it runs inside the dialog's modal loop; without it DoModal
        // would never return.
        QTimer::singleShot(0, [&] {
            if (c.flip) {
                QTest::mouseClick(UiControl<QRadioButton>(&options, 1043), Qt::LeftButton, {}, QPoint(5, 5));
                QTest::mouseClick(UiControl<QRadioButton>(&options, 1138), Qt::LeftButton, {}, QPoint(5, 5));
            }
            uitest::saveScreenshot(&options, "options_dialog");
            QTest::mouseClick(UiControl<QPushButton>(&options, IDOK), Qt::LeftButton);
        });
        EXPECT_EQ(options.DoModal(), IDOK);
        // The choices arrive as a message some time after DoModal returns, so the loop runs until
        // the parent has one.
        waitUntil([&] { return !parent.messages.empty(); });
        EXPECT_EQ(parent.messages[0].msg, COptions::kChoicesMessage);
        EXPECT_EQ(parent.messages[0].wParam, c.w);
        EXPECT_EQ(parent.messages[0].lParam, c.l);
    }
}

TEST(MxException, ReportsToTheTraceViewerWhenItRuns) {
    CMxException report;
    // With no viewer window, Report still returns 1 and keeps the code for LastCode.
    EXPECT_EQ(report.Report(205), 1);  // no viewer: stored, nothing sent
    EXPECT_EQ(report.LastCode(), 205);
    // Codes on either side of the range, such as 199 and 214, give only the prefix, while 200 and
    // 213 give an "ERR:" text.
    EXPECT_EQ(report.ReportText(199), "MxException ");
    EXPECT_EQ(report.ReportText(214), "MxException ");
    EXPECT_EQ(report.ReportText(200), "MxException ERR: Ok");

    Recorder viewer;
    // The reporter looks for a window with this class and title; each Report after this sends it
    // one WM_COPYDATA carrying the text with its NUL.
    ASSERT_TRUE(viewer.create("LUMODEBWIN-CLASS", "LumoDebWin"));
    EXPECT_EQ(report.Report(213), 1);
    EXPECT_EQ(report.Report(199), 1);
    ASSERT_EQ(viewer.messages.size(), 2u);
    EXPECT_EQ(viewer.messages[0].msg, platform::WM_COPYDATA);
    EXPECT_EQ(viewer.messages[0].data, std::string("MxException ERR: WM_QUIT message was received") + '\0');
    EXPECT_EQ(viewer.messages[1].data, std::string("MxException ") + '\0');
    EXPECT_EQ(report.LastCode(), 199);
}

TEST(EngineStartup, RecordsItsVersionAndBuildsItsTrace) {
    // Process attach writes a Tavicore= key into Quennel.ini in the Windows folder; on failure the
    // file's text is printed to show what was written.
    EXPECT_EQ(TavicoreDllMain(DLL_PROCESS_ATTACH), 1);
    std::ifstream ini(platform::windowsFolder() / "Quennel.ini");
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find("Tavicore="), std::string::npos) << text.str();
    EXPECT_EQ(TavicoreDllMain(DLL_THREAD_ATTACH), 1);
    EXPECT_EQ(TavicoreDllMain(DLL_PROCESS_DETACH), 1);
}

// The program's exit command (32154) passing through a capture object's yield
// is told in the engine's trace.
TEST(EngineStartup, YieldTracesTheExitCommandAsItPasses) {
    // The viewer and the INI settings must exist before attach so that the engine picks them up;
    // the ini object is scoped so it is closed before that call.
    Recorder viewer;
    ASSERT_TRUE(viewer.create("LUMODEBWIN-CLASS", "LumoDebWin"));
    {
        CKcIni ini("LUMODEBWIN.INI", "LumoDeb");
        ASSERT_TRUE(ini.WriteInt("Output", 2));
        ASSERT_TRUE(ini.WriteInt("Level", 5));
    }
    ASSERT_EQ(TavicoreDllMain(DLL_PROCESS_ATTACH), 1);
    Recorder target;
    ASSERT_TRUE(target.create());
    cardtest::FakeCard card;
    auto told = [&] {
        for (const auto& m : viewer.messages) {
            if (m.data.find("CLumora::YieldProcess Message ID_EXIT Received") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    // The first posted id must not produce the trace line and only 32154 does; each YieldProcess
    // call dispatches what is pending to target.
    platform::PostMessage(target.hwnd(), 32153, 0, 0);
    card.YieldProcess(0);
    EXPECT_FALSE(told());
    platform::PostMessage(target.hwnd(), 32154, 0, 0);
    card.YieldProcess(0);
    EXPECT_TRUE(told());
    ASSERT_EQ(target.messages.size(), 2u);  // both handled as usual
    EXPECT_EQ(target.messages[1].msg, 32154u);
    // Detaching lets later tests attach again from a clean start.
    TavicoreDllMain(DLL_PROCESS_DETACH);
}

// With the window part loaded, a player's failure is a box with its text.
TEST(FrameRtv, FailureOpensABoxWithItsText) {
    std::string root = platform::homeFolder().string();
    // The box is modal, so its text is read and Ok is clicked from inside its loop; text stays
    // empty if no box opened.
    ASSERT_NE(GetRtvNoticePresenter(), nullptr);
    std::string text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr) {
            text = box->text().toStdString();
            box->button(QMessageBox::Ok)->click();
        }
    });
    // A path to a .trg file that does not exist under the home folder, so opening it fails and
    // returns 0.
    CFrmRtvZO missing((root + "/none.trg").c_str());
    EXPECT_EQ(missing.rtvOpenEvent(), 0);
    EXPECT_FALSE(text.empty());
}

// A window placed partly or wholly off its screen is moved back onto it; one
// larger than the screen keeps its top-left corner (its title bar) on it.
TEST(KeepOnScreen, MovesAFrameBackInsideTheScreenItOpensOn) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    struct Case {
        const char* name;
        QRect placed;
        QPoint expectedTopLeft;
    };
    // For the right and bottom case a 200×100 window is moved so that its last column and row lie
    // on the area's edge: left = right - 199, top = bottom - 99, because QRect's right() is left +
    // width - 1.
    const Case cases[] = {
        {"inside stays", QRect(area.left() + 10, area.top() + 20, 200, 100), {area.left() + 10, area.top() + 20}},
        {"past the left and top", QRect(area.left() - 151, area.top() - 30, 200, 100), area.topLeft()},
        {"past the right and bottom", QRect(area.right() - 50, area.bottom() - 20, 200, 100),
         {area.right() - 199, area.bottom() - 99}},
        {"larger than the screen", QRect(area.left() + 40, area.top() + 40, area.width() + 300, area.height() + 200),
         area.topLeft()},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.setGeometry(c.placed);
        UiKeepOnScreen(&window);
        EXPECT_EQ(window.frameGeometry().topLeft(), c.expectedTopLeft) << c.name;
        // Only the position may change; the size must stay as placed.
        EXPECT_EQ(window.size(), c.placed.size()) << c.name;
    }
}

namespace {

// How far the widest line of a label's text, laid out as the label lays it
// out at its width, or the label itself, runs past `box`'s right edge; 0 or
// less when everything fits.
int Overflow(const QLabel& label, const QWidget& box) {
    // Lays out the text at the label's contents width with word wrap. A word longer than that
    // width cannot break, so naturalTextWidth exceeds it. For example, a widest line of 412.3 at
    // width 400 gives 413 - 400 = 13.
    const int width = label.contentsRect().width();
    QTextLayout layout(label.text(), label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // The larger of the text's overshoot and the label's own right edge past the box's right edge
    // is returned.
    return std::max(static_cast<int>(std::ceil(widest)) - width, label.geometry().right() - box.rect().right());
}

struct BoxCase {
    const char* name;
    std::string text;
};

std::vector<BoxCase> BoxCases() {
    const std::string folder = "/home/wächter/Überwachung Zentrale/Berichte für Süd/";
    // The name alone is 40 + 170 + 4 characters, over the 200 bytes the text mentions; the umlauts
    // take two bytes each in the UTF-8 string.
    const std::string longName = "Überwachungsbericht_Kamera_Eingang_Nord_" + std::string(170, 'x') + ".txt";
    std::string deep;
    // Builds 30 short folders with no spaces, so the only places to wrap are the separators.
    for (int i = 0; i < 30; ++i) deep += "örtlich" + std::to_string(i) + "/";
    return {
        {"a long name in a folder with spaces",
         "The file " + folder + longName + " cannot be sent: its name is longer than the 200 bytes a receiving station takes."},
        {"a deep path of short folders", "Cannot open /" + deep + "Ereignis.trg"},
        {"a short text", "Camera 1 is armed."},
    };
}

// What the user reads is the text itself, only with places to wrap.
std::string WithoutWrapMarks(QString shown) {
    // U+200B zero-width spaces are the only marks removed; with them gone, the text must match the
    // original exactly.
    shown.remove(QChar(0x200B));
    return shown.toStdString();
}

}  // namespace

// A box's text stays inside the box: a long path without spaces is wrapped
// at its separators (and, for a name longer than a line, within it) rather
// than running past the right edge; a short text is shown as it stands.
TEST(MessageBox, ALongPathWrapsInsideTheBox) {
    for (const BoxCase& c : BoxCases()) {
        QString shown;
        // Starts at the maximum so that the check fails if the box or its label is never found.
        int overflow = std::numeric_limits<int>::max();
        QRect boxRect;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            // qt_msgbox_label is the object name Qt gives the text label of a QMessageBox.
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                shown = label->text();
                overflow = Overflow(*label, *box);
            }
            boxRect = box->frameGeometry();
            box->button(QMessageBox::Ok)->click();
        });
        UiMessageBox(nullptr, c.text, "Velmoor", MB_OK | MB_ICONEXCLAMATION);
        EXPECT_LE(overflow, 0) << c.name;
        // Wrapping must also keep the whole box no wider than the screen's available area.
        EXPECT_LE(boxRect.width(), QGuiApplication::primaryScreen()->availableGeometry().width()) << c.name;
        EXPECT_EQ(WithoutWrapMarks(shown), c.text) << c.name;
    }
}

// A box over a window keeps that window waiting and no other: a window of
// its own beside it (an exchange that runs meanwhile) still takes a press
// from the window system. A box without a parent keeps every window waiting.
TEST(MessageBox, ABoxOverAWindowBlocksThatWindowOnly) {
    const struct {
        const char* what;
        bool overOwner;
        bool otherTakesPresses;
    } cases[] = {{"over its window", true, true}, {"without a parent", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget owner, other;
        owner.setWindowTitle(QStringLiteral("Übersicht"));
        other.setWindowTitle(QStringLiteral("Visitenkarte – Café"));
        owner.setGeometry(0, 0, 200, 100);
        other.setGeometry(300, 0, 200, 100);
        owner.show();
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
        struct Presses : QObject {
            int onOther = 0;
            QWidget* other = nullptr;
            // Counts presses that reach other and returns false so that event delivery goes on
            // unchanged; a window blocked by the box receives none.
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::MouseButtonPress && watched == other) ++onOther;
                return false;
            }
        } presses;
        presses.other = &other;
        qApp->installEventFilter(&presses);
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // The press and release go to the window handle, so the window system path, including
            // modal blocking, decides whether other gets them.
            QTest::mousePress(other.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
            QTest::mouseRelease(other.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
            box->button(QMessageBox::Ok)->click();
        });
        UiMessageBox(c.overOwner ? &owner : nullptr, "Die Karte von Café Nord ist angekommen.", "Velmoor", MB_OK);
        // Removed before presses goes out of scope at the end of the iteration.
        qApp->removeEventFilter(&presses);
        EXPECT_EQ(presses.onOther > 0, c.otherTakesPresses);
    }
}

TEST(TimeMsgBox, ALongPathWrapsInsideTheBox) {
    uitest::installLanguage();
    CTimeMsgBox box;
    for (const BoxCase& c : BoxCases()) {
        // The same box is reused for every case, so each call must resize it for its own text.
        box.DisplayMessage(QString::fromStdString(c.text), "", 0, 600000);
        const QLabel* label = UiControl<QLabel>(&box, 1047);
        ASSERT_NE(label, nullptr);
        EXPECT_LE(Overflow(*label, box), 0) << c.name;
        // All its lines show: the text is as tall as it needs and stands
        // above the OK button, the window grown to hold both.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << c.name;
        const auto* ok = UiControl<QPushButton>(&box, IDOK);
        ASSERT_NE(ok, nullptr);
        // The label's bottom must lie above the OK button, and the button must fit inside the box.
        EXPECT_LT(label->geometry().bottom(), ok->geometry().top()) << c.name;
        EXPECT_LE(ok->geometry().bottom(), box.rect().bottom()) << c.name;
        EXPECT_EQ(WithoutWrapMarks(label->text()), c.text) << c.name;
    }
    // A short text after a long one: the window takes its first size again.
    EXPECT_EQ(box.size(), QSize(360, 150));
    box.HideMessage();
}
