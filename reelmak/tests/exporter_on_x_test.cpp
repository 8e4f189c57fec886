// What the user sees of the exporter on a real X server (Xvfb, no window
// manager, no compositor): the box by which the save dialog refuses a folder
// that does not exist lies over the save dialog and the exporter's dialog,
// and a grab of the whole screen (xwd, which reads the screen window by
// window) shows its text, not a black rectangle.
//
// The exporter runs as the program runs, in a child process of its own on
// the test's display; the test skips, saying why, where no X server or no
// xwd can be had.

#include "reelmak/exporter_program.h"
#include "reelmak/reelmak_dlg.h"

#include "platform/process.h"
#include "platform/testing/child_process.h"
#include "replo/testing/replo_test_support.h"
#include "tavicore/testing/explorer_test_support.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/testing/x_display.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

fs::path home() { return std::getenv("VELMOOR_HOME"); }

// The exporter on the test's display, given the event args[3] to export: at
// its save dialog a film in the folder args[0] (which does not exist) is chosen; once
// the refusing box shows, the whole screen is grabbed with xwd into args[1]
// and the places of the box and of the save dialog go to args[2] ("x y w h"
// twice). Then the box is answered, the save dialog cancelled and the
// exporter closed. Exit 0 when it got that far.
VELMOOR_TEST_CHILD(refused_folder_on_x) {
    if (args.size() < 4) return 90;
    int failure = 0;
    bool typed = false, grabbed = false;
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog != nullptr && uitest::shownOnScreen(dialog)) {
            if (typed) {
                dialog->reject();
                return;
            }
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name == nullptr) {
                failure = 93;
                dialog->reject();
                return;
            }
            typed = true;
            name->setText(QString::fromStdString((fs::path(args[0]) / "Einfahrt Öst.Avi").string()));
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && uitest::shownOnScreen(box)) {
            if (!grabbed) {
                grabbed = true;
                uitest::settleOnScreen();
                platform::Process grab = platform::Process::start("xwd", {"-root", "-silent", "-out", args[1]});
                if (!grab.valid() || grab.wait(30000).code != 0) failure = 94;
                uitest::writePlaces(args[2], {box, box->parentWidget()});
            }
            box->close();
        } else if (auto* exporter = dynamic_cast<reelmak::CReelmakDlg*>(modal); exporter != nullptr && typed) {
            // The exporter's own dialog, back after the save dialog.
            exporter->reject();
        }
    });
    user.start();
    const int code = reelmak::RunExporter({args[3]});
    if (!grabbed) return failure != 0 ? failure : 92;
    return failure != 0 ? failure : code;
}

TEST(ExporterOnX, TheBoxRefusingAMissingFolderShowsItsTextOverTheSaveDialog) {
    std::string why;
    std::unique_ptr<uitest::XDisplay> display = uitest::XDisplay::start(why);
    if (display == nullptr) GTEST_SKIP() << why;
    if (uitest::findOnPath("xwd").empty()) GTEST_SKIP() << "no screen grabber (xwd is not installed)";
    const std::string grab = (home() / "refused.xwd").string();
    const std::string places = (home() / "refused.places").string();
    const fs::path missing = home() / "Filme Größe" / "fehlt été";
    replotest::startComAndStorage();
    const std::string event = explorertest::storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, explorertest::at(8, 0, 0), 4);
    evSetEventsStorageRoot(nullptr);
    CoUninitialize();
    {
        uitest::ScopedEnvironment environment(uitest::ScopedEnvironment::onDisplay(display->name()));
        auto child =
            velmoor::testing::ChildProcess::start("refused_folder_on_x", {missing.string(), grab, places, event});
        ASSERT_EQ(child.wait(std::chrono::seconds(120)), 0) << "the exporter on the display stopped early";
    }
    const std::vector<QRect> placed = uitest::readPlaces(places);
    ASSERT_EQ(placed.size(), 2u);
    const QRect box = placed[0], saveDialog = placed[1];
    const QImage screen = uitest::readXwd(grab, why);
    ASSERT_FALSE(screen.isNull()) << why;
    ASSERT_FALSE(box.isEmpty());
    // What made the grab black: a window wholly inside another of the program's.
    ASSERT_TRUE(saveDialog.contains(box)) << "the box lies outside the save dialog";
    const uitest::Ink ink = uitest::inkOf(screen, box.adjusted(2, 2, -2, -2));
    EXPECT_GT(ink.light, 0.5) << "the screen grab shows the box black";
    EXPECT_GT(ink.dark, 40) << "no text of the box on the screen grab";
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    fs::create_directories(VELMOOR_SCREENSHOT_DIR);
    screen.copy(box).save(QString(VELMOOR_SCREENSHOT_DIR) + "/x_exporter_refused_folder.png");
}

}  // namespace
