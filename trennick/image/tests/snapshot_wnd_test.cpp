// The snapshot window's "Save as bitmap": the picture file moved where the
// user chooses in the save dialog.

#include "trennick/image/snapshot_wnd.h"

#include "platform/folders.h"
#include "tavicore/ui/testing/ui_test_support.h"

#include <QImage>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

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
