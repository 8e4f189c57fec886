// The snapshot window's "Save as bitmap": the picture file moved where the
// user chooses in the save dialog.

#include "trennick/image/snapshot_wnd.h"

#include "platform/folders.h"
#include "platform/testing/child_process.h"
#include "platform/testing/system_calls.h"
#include "tavicore/ui/testing/ui_test_support.h"

#include <QImage>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A name typed without an extension is saved as "<name>.bmp": when that file
// exists, the dialog asks about it by that name first; No leaves both files
// where they were, Yes moves the snapshot over it.
TEST(SnapshotWnd, ATypedNameAsksBeforeReplacingItsBitmap) {
    uitest::Guard guard(60);
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    const fs::path home = platform::homeFolder();
    const fs::path shown = home / "Schnappschuss Gel\xC3\xA4nde.bmp";
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(QString::fromStdString(shown.string()), "BMP"));
    const std::string bytes = readAll(shown);
    const fs::path folder = home / "Bilder M\xC3\xBCnchen";
    fs::create_directories(folder);
    const fs::path earlier = folder / "Tor S\xC3\xBC" "d.bmp";
    std::ofstream(earlier, std::ios::binary) << "ein fr\xC3\xBCheres Bild";

    CSnapshotWnd window;
    ASSERT_TRUE(window.ShowSnapshot(shown.string(), "Stra\xC3\x9F" "e - Kamera 1", "12:00"));
    const QString typed = QString::fromStdString((folder / "Tor S\xC3\xBC" "d").string());
    {
        uitest::SaveDialogUser user(typed, false);
        window.OnSaveAsBitmap();
        EXPECT_TRUE(user.asked.contains(QString::fromUtf8("Tor S\xC3\xBC" "d.bmp"))) << user.asked.toStdString();
    }
    EXPECT_EQ(window.CurrentFile(), shown.string());
    EXPECT_TRUE(readAll(earlier) == "ein fr\xC3\xBCheres Bild") << "the earlier bitmap was replaced";
    EXPECT_TRUE(readAll(shown) == bytes);
    {
        uitest::SaveDialogUser user(typed, true);
        window.OnSaveAsBitmap();
        EXPECT_TRUE(user.asked.contains(QString::fromUtf8("Tor S\xC3\xBC" "d.bmp"))) << user.asked.toStdString();
    }
    EXPECT_EQ(window.CurrentFile(), earlier.string());
    EXPECT_TRUE(readAll(earlier) == bytes) << "the snapshot is not where it was saved";
    EXPECT_FALSE(fs::exists(shown));
    EXPECT_FALSE(fs::exists(folder / "Tor S\xC3\xBC" "d"));
    UiSetUnattended(unattended);
}

// Shows the bitmap args[0] and, once the parent traces it, saves it as args[1].
VELMOOR_TEST_CHILD(snapshotSaverUnderTrace) {
    CSnapshotWnd window;
    if (!window.ShowSnapshot(args.at(0), "Stra\xC3\x9F" "e - Kamera 2", "12:00")) return 3;
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return velmoor::testing::kCannotBeTraced;
    ::raise(SIGSTOP);
    std::string why;
    const bool saved = window.SaveAs(args.at(1), why);
    // Ends at once: the leak check at exit cannot run while traced.
    ::_exit(saved ? 0 : 4);
}

// A saved snapshot is on the disk before it takes the chosen name, replacing
// the file there, and the name before the save returns: a power cut leaves
// the earlier file or the whole picture, never the name on an empty file.
// The saver is a child process whose system calls are stopped and read.
TEST(SnapshotWnd, ASavedSnapshotIsOnTheDiskBeforeItTakesItsName) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the calls are read from x86-64 registers";
#else
    const fs::path shown = platform::homeFolder() / "Schnappschuss Einfahrt \xC3\x96st.bmp";
    QImage picture(32, 24, QImage::Format_RGB888);
    picture.fill(Qt::darkBlue);
    ASSERT_TRUE(picture.save(QString::fromStdString(shown.string()), "BMP"));
    const std::string bytes = readAll(shown);
    const fs::path folder = platform::homeFolder() / "Bilder K\xC3\xB6ln";
    fs::create_directories(folder);
    const fs::path target = folder / "Einfahrt \xE2\x80\x9EOst\xE2\x80\x9C.bmp";
    std::ofstream(target, std::ios::binary) << "ein fr\xC3\xBCheres Bild";
    std::vector<std::string> steps;
    ASSERT_NO_FATAL_FAILURE(
        velmoor::testing::followChildsDiskSteps("snapshotSaverUnderTrace", {shown.string(), target.string()}, steps));
    if (::testing::Test::IsSkipped()) return;
    const auto naming = velmoor::testing::namingIn(steps, target.string());
    ASSERT_TRUE(naming.has_value()) << "the snapshot never took its name";
    EXPECT_TRUE(naming->onTheDiskBefore) << "the snapshot was not on the disk when it took its name";
    EXPECT_TRUE(naming->nameOnTheDisk) << "the name was not on the disk when the save returned";
    EXPECT_TRUE(readAll(target) == bytes) << "the snapshot is not where it was saved";
    EXPECT_FALSE(fs::exists(shown));
#endif
}
