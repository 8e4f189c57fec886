#include "trennick/image/image_wnd.h"

#include "common/kc_reg.h"
#include "platform/folders.h"
#include "tavicore/ui/testing/ui_test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path home() { return fs::path(std::getenv("VELMOOR_HOME")); }

std::vector<BYTE> dib24(int width, int height, BYTE grey) {
    const std::size_t stride = DIBRowBytes(width, 24);
    std::vector<BYTE> out(40 + stride * height, grey);
    *reinterpret_cast<BITMAPINFOHEADER*>(out.data()) =
        BITMAPINFOHEADER{40, width, height, 1, 24, 0, DWORD(stride * height), 0, 0, 0, 0};
    return out;
}

int countNot(const QImage& image, QRgb colour, QRect area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += image.pixel(x, y) != colour;
        }
    }
    return n;
}

}  // namespace

// The save button's dialog starts in the program folder, the working folder
// of the programs, not in whatever folder the program was started in: a bare
// name chosen there saves the picture in it.
TEST(LocalImage, TheSaveDialogStartsInTheProgramFolder) {
    uitest::Guard guard;
    CLocalImage window;
    std::vector<BYTE> frame = dib24(160, 120, 0x50);
    ASSERT_TRUE(window.ShowImageData(reinterpret_cast<BITMAPINFOHEADER*>(frame.data()), "T\xC3\xBCr", FALSE));
    std::vector<uitest::FileDialogSeen> seen;
    uitest::chooseInNextFileDialog(seen, QString::fromUtf8("Einfahrt \xE2\x80\x93 S\xC3\xBC" "d.bmp"), &window);
    window.OnSave();
    const fs::path folder = platform::programFolder();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].folder, folder.string());
    const fs::path saved = folder / "Einfahrt \xE2\x80\x93 S\xC3\xBC" "d.bmp";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(fs::file_size(saved), 54u + 160 * 120 * 3);
}

// A picture that cannot be written whole (the file size limit stands for a
// full disk) leaves the file already under the chosen name as it was, with
// nothing beside it, and the user is told why; with room it replaces it.
TEST(LocalImage, APictureThatCannotBeSavedWholeKeepsTheOldFileAndSaysSo) {
    uitest::Guard guard(60);
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    CLocalImage window;
    std::vector<BYTE> frame = dib24(160, 120, 0x50);
    ASSERT_TRUE(window.ShowImageData(reinterpret_cast<BITMAPINFOHEADER*>(frame.data()), "T\xC3\xBCr", FALSE));
    const fs::path folder = home() / "Bilder K\xC3\xB6ln";
    fs::create_directories(folder);
    const fs::path earlier = folder / "Einfahrt \xE2\x80\x93 S\xC3\xBC" "d.bmp";
    const std::string before = "ein fr\xC3\xBCheres Bild";
    std::ofstream(earlier, std::ios::binary) << before;
    const auto readAll = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const QString chosen = QString::fromStdString(earlier.string());
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit saved = limit;
    limit.rlim_cur = 4096;  // far less than the picture
    {
        uitest::SaveDialogUser user(chosen, true);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        window.OnSave();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_TRUE(user.told.contains(QString::fromUtf8(std::strerror(EFBIG)))) << user.told.toStdString();
        EXPECT_TRUE(user.told.contains(chosen)) << user.told.toStdString();
    }
    EXPECT_EQ(readAll(earlier), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    {
        uitest::SaveDialogUser user(chosen, true);
        window.OnSave();
        EXPECT_EQ(user.told.toStdString(), "");
    }
    EXPECT_EQ(fs::file_size(earlier), 54u + 160 * 120 * 3);
    UiSetUnattended(unattended);
}

// A picture shown in the window, saved by a user at the save dialog.
class LocalImageSave : public ::testing::Test {
protected:
    void SetUp() override {
        UiSetUnattended(false);
        ASSERT_TRUE(window.ShowImageData(reinterpret_cast<BITMAPINFOHEADER*>(frame.data()), "T\xC3\xBCr", FALSE));
    }
    void TearDown() override { UiSetUnattended(unattended); }

    uitest::Guard guard{60};
    const bool unattended = UiUnattended();
    std::vector<BYTE> frame = dib24(160, 120, 0x50);
    CLocalImage window;
};

// A name typed without an extension is saved with the extension of the file
// type chosen: when that file exists, the dialog asks about it by that name
// first; No leaves it as it was, Yes replaces it with the picture in the
// chosen format. Nothing is written under the bare name.
TEST_F(LocalImageSave, ATypedNameGetsTheChosenTypesExtensionBeforeTheReplaceQuestion) {
    const fs::path folder = home() / "Bilder D\xC3\xBCsseldorf";
    fs::create_directories(folder);
    const struct {
        const char* filter;  // as the dialog lists it
        const char* file;    // the file the typed name stands for
        const char* format;  // what is written there
    } cases[] = {
        {"JPEG Files (*.JPG)", "Einfahrt S\xC3\xBC" "d.jpg", "jpeg"},
        {"BMP files (*.BMP)", "Einfahrt S\xC3\xBC" "d.bmp", "bmp"},
    };
    const QString typed = QString::fromStdString((folder / "Einfahrt S\xC3\xBC" "d").string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const fs::path earlier = folder / c.file;
        std::ofstream(earlier, std::ios::binary) << "ein fr\xC3\xBCheres Bild";
        for (const bool replace : {false, true}) {
            uitest::SaveDialogUser user(typed, replace, QString::fromUtf8(c.filter));
            window.OnSave();
            EXPECT_TRUE(user.asked.contains(QString::fromUtf8(c.file))) << user.asked.toStdString();
            EXPECT_EQ(user.told.toStdString(), "");
        }
        QImageReader reader(QString::fromStdString(earlier.string()));
        EXPECT_EQ(reader.format().toStdString(), c.format);
        EXPECT_EQ(reader.size(), QSize(160, 120));
        EXPECT_FALSE(fs::exists(folder / "Einfahrt S\xC3\xBC" "d"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// A name in a folder that does not exist is refused in the dialog, which
// says so and stays open: nothing is written, no folder made.
TEST_F(LocalImageSave, ANameInAFolderThatDoesNotExistIsRefusedWhereItIsChosen) {
    const fs::path missing = home() / "Bilder Gr\xC3\xB6\xC3\x9F" "e" / "fehlt \xC3\xA9t\xC3\xA9";
    QString told;
    {
        uitest::SaveDialogUser user(QString::fromStdString((missing / "Einfahrt S\xC3\xBC" "d").string()), false,
                                    QStringLiteral("JPEG Files (*.JPG)"));
        window.OnSave();
        told = user.told;
        EXPECT_TRUE(user.asked.isEmpty()) << user.asked.toStdString();
    }
    told.remove(QChar(0x200B));  // the box's places to wrap a long path
    EXPECT_TRUE(told.contains(QString::fromStdString("The folder " + missing.string() + " does not exist.")))
        << "told: " << told.toStdString();
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// Save on a panel that shows no picture says so at once, without asking for
// a name: it wrote nothing and blamed the disk ("Input/output error").
TEST(LocalImage, SaveWithNoPictureSaysThereIsNoneWithoutAskingForAName) {
    uitest::Guard guard{60};
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    CLocalImage window;
    const fs::path chosen = home() / "Einfahrt S\xC3\xBC" "d.bmp";
    QString told;
    {
        uitest::SaveDialogUser user(QString::fromStdString(chosen.string()), true, QStringLiteral("BMP files (*.BMP)"));
        window.OnSave();
        told = user.told;
        EXPECT_TRUE(user.asked.isEmpty()) << user.asked.toStdString();
    }
    UiSetUnattended(unattended);
    EXPECT_EQ(told.toStdString(), "There is no picture to save.");
    EXPECT_FALSE(fs::exists(chosen));
}

TEST(LocalImage, LargePictureShownAtMost176By144AndSavedAsBmpAndJpeg) {
    CLocalImage window;
    std::vector<BYTE> frame = dib24(352, 288, 0x50);
    ASSERT_TRUE(window.ShowImageData(reinterpret_cast<BITMAPINFOHEADER*>(frame.data()), "cam 1", FALSE));
    EXPECT_EQ(window.windowTitle(), QString("cam 1"));
    EXPECT_LE(window.ImageWindow()->width(), 176);
    EXPECT_LE(window.ImageWindow()->height(), 144);
    EXPECT_EQ(window.ImageWindow()->ImageWidth(), 352);

    const fs::path bmp = home() / "local.bmp";
    ASSERT_TRUE(window.WriteBMPFrame(bmp.c_str()));
    EXPECT_EQ(fs::file_size(bmp), 54u + 352 * 288 * 3);
    QImage saved(QString::fromStdString(bmp.string()));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.pixel(100, 100), qRgb(0x50, 0x50, 0x50));

    const fs::path jpg = home() / "local.jpg";
    ASSERT_TRUE(window.WriteJPEGFrame(jpg.c_str()));
    QImage jpeg(QString::fromStdString(jpg.string()));
    ASSERT_FALSE(jpeg.isNull());
    EXPECT_EQ(jpeg.width(), 352);
    EXPECT_NEAR(qRed(jpeg.pixel(200, 200)), 0x50, 4);
}

TEST(LocalImage, NoVideoTextIsStampedInTheMiddle) {
    CLocalImage window;  // NoVideoTextVisible defaults to 1, the text to "NO VIDEO"
    std::vector<BYTE> frame = dib24(176, 144, 0);
    ASSERT_TRUE(window.ShowImageData(reinterpret_cast<BITMAPINFOHEADER*>(frame.data()), "x", TRUE));
    const QImage shown = DIBToBitmap(nullptr, window.ImageWindow()->Dib());
    ASSERT_FALSE(shown.isNull());
    EXPECT_GT(countNot(shown, qRgb(0, 0, 0), QRect(30, 55, 116, 35)), 20);
    EXPECT_EQ(countNot(shown, qRgb(0, 0, 0), QRect(0, 110, 176, 34)), 0);
    EXPECT_EQ(frame, dib24(176, 144, 0));  // the caller's picture is copied, not stamped
}

TEST(ImageWnd, StampsTheTextAndCopiesToTheClipboard) {
    CImageWnd window(160, 120);
    window.SetImageText(2, 2, "CAM", 0xFFFFFF);
    std::vector<BYTE> frame = dib24(30, 20, 0);  // rows need padding
    ASSERT_TRUE(window.LoadImageData(reinterpret_cast<BITMAPINFOHEADER*>(frame.data()), FALSE));
    const QImage shown = DIBToBitmap(nullptr, window.Dib());
    EXPECT_GT(countNot(shown, qRgb(0, 0, 0), QRect(0, 0, 30, 14)), 5);
    window.FitToImage();
    EXPECT_EQ(window.width(), 30);
    EXPECT_EQ(window.height(), 20);
    window.CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(30, 20));
    EXPECT_FALSE(window.LoadImageFile((home() / "missing.bmp").c_str(), FALSE));
    EXPECT_EQ(window.Dib(), nullptr);
    window.FitToImage();
    EXPECT_EQ(window.width(), 0);
}
