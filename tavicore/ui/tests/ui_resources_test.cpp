#include "tavicore/ui/ui_resources.h"

#include "tavicore/ui/testing/ui_test_support.h"

#include <cstring>

TEST(LanguageLibrary, MissingLibraryOrExportIsRefusedAndLeavesNothingInstalled) {
    struct Case {
        const char* file;
        int result;
    } cases[] = {
        {"NOSUCHLANG.DLL", 0},
        {"velmoor_platform.dll", 0},  // a library, but without lngSetResourceDLL
        {"GLOSSEL.DLL", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(UiInstallLanguageLibrary(c.file), c.result);
        EXPECT_EQ(UiIsLanguageInstalled(), c.result != 0);
        EXPECT_EQ(UiString(59406).empty(), c.result == 0);
    }
    UiFreeLanguageLibrary();
    EXPECT_TRUE(UiString(10000).empty());
    EXPECT_EQ(UiString(10000, "fallback"), "fallback");
    EXPECT_TRUE(UiBitmap(129).isNull());
}

TEST(LanguageLibrary, ServesStringsDialogTextsAndBitmaps) {
    uitest::installLanguage();
    EXPECT_EQ(UiString(65120), "This is not allowed for your user.");
    EXPECT_TRUE(UiString(1).empty());
    EXPECT_EQ(UiDialogText(103, 1), "OK");
    EXPECT_EQ(UiDialogText(103, 4242, "none"), "none");
    // The toolbar strip holds at least 24 images of 16 x 15.
    const QPixmap strip = UiBitmap(129);
    EXPECT_GE(strip.width(), 24 * 16);
    EXPECT_EQ(strip.height(), 15);
    // Every bitmap the panels and dialogs name is there.
    for (UINT id : {114u, 115u, 116u, 167u, 168u, 170u, 171u, 172u, 174u, 324u, 366u, 367u, 368u, 369u, 370u,
                    371u, 372u, 373u, 374u, 375u, 376u, 377u, 379u, 388u, 389u, 397u, 399u, 400u, 463u, 464u,
                    465u, 493u, 496u, 497u, 502u}) {
        EXPECT_FALSE(UiBitmap(id).isNull()) << id;
    }
    EXPECT_TRUE(UiBitmap(398).isNull());  // the frame-rate meter has no tenth bitmap
    const QImage masked = UiMaskedBitmap(171).toImage();
    EXPECT_EQ(qAlpha(masked.pixel(0, 0)), 0);  // the magenta corner is transparent
}

TEST(LanguageLibrary, LengthsTheLibraryReportsAreKeptToWhatItCopied) {
    // The library copies "short" but reports a length beyond the room it got,
    // and a bitmap larger than it holds.
    ASSERT_EQ(UiInstallLanguageLibrary("OVERLONG_LANGUAGE.DLL"), 1);
    EXPECT_EQ(UiString(59406), "short");
    EXPECT_EQ(UiDialogText(103, 1), "short");
    EXPECT_TRUE(UiBitmap(129).isNull());
    UiFreeLanguageLibrary();
}

namespace {

// A bitmap file of `bits`-bit pixels (8: a grey palette) with `height` rows
// (negative: the top row first); pixel (x, y) has the colour (x*40, y*50, x+y).
QByteArray bitmapFileOf(int width, int height, int bits) {
    const int rows = height < 0 ? -height : height;
    const int stride = (width * bits / 8 + 3) & ~3;
    const int palette = bits == 8 ? 256 * 4 : 0;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    file.bfType = kBitmapFileType;
    file.bfOffBits = DWORD(sizeof file + sizeof info + palette);
    file.bfSize = DWORD(file.bfOffBits + stride * rows);
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = WORD(bits);
    info.biCompression = BI_RGB;
    QByteArray bytes(qsizetype(file.bfSize), '\x55');  // padding bytes not zero
    std::memcpy(bytes.data(), &file, sizeof file);
    std::memcpy(bytes.data() + sizeof file, &info, sizeof info);
    for (int i = 0; i < palette / 4; ++i) {
        const char grey[4] = {char(i), char(i), char(i), 0};
        std::memcpy(bytes.data() + sizeof file + sizeof info + 4 * i, grey, 4);
    }
    for (int y = 0; y < rows; ++y) {
        char* row = bytes.data() + file.bfOffBits + (height > 0 ? rows - 1 - y : y) * stride;
        for (int x = 0; x < width; ++x) {
            if (bits == 8) {
                row[x] = char(x * 10 + y);
            } else {
                row[3 * x] = char(x + y);
                row[3 * x + 1] = char(y * 50);
                row[3 * x + 2] = char(x * 40);
            }
        }
    }
    return bytes;
}

QImage qtRead(const QByteArray& bytes) { return QImage::fromData(bytes, "BMP").convertToFormat(QImage::Format_RGB32); }

}  // namespace

// Bitmap files are read as Qt's own reader reads them: 24-bit pixels bottom-up
// and top-down at widths with and without row padding, and files of other
// kinds. A file too short for its pixels, or with a damaged header, gives no
// picture (Qt's reader would fill the missing rows with whatever its memory
// held).
TEST(LanguageLibrary, BitmapFilesReadAsQtReadsThem) {
    for (int width : {1, 3, 4, 5}) {
        for (int height : {2, -2, 3}) {
            for (int bits : {24, 8}) {
                SCOPED_TRACE(testing::Message() << width << " x " << height << ", " << bits << " bits");
                const QByteArray file = bitmapFileOf(width, height, bits);
                const QImage read = UiReadBitmapFile(reinterpret_cast<const BYTE*>(file.constData()), file.size());
                ASSERT_FALSE(read.isNull());
                EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32), qtRead(file));
            }
        }
    }
    for (int bits : {24, 8}) {
        for (int height : {3, -3}) {
            SCOPED_TRACE(testing::Message() << "cut, " << height << " rows of " << bits << " bits");
            const QByteArray file = bitmapFileOf(5, height, bits);
            const auto* bytes = reinterpret_cast<const BYTE*>(file.constData());
            // The last row short by one byte, and the pixels missing altogether.
            EXPECT_TRUE(UiReadBitmapFile(bytes, file.size() - 1).isNull());
            EXPECT_TRUE(UiReadBitmapFile(bytes, file.size() - 5 * bits / 8 - 1).isNull());
        }
    }
    const QByteArray whole = bitmapFileOf(5, 3, 24);
    const auto* data = reinterpret_cast<const BYTE*>(whole.constData());
    EXPECT_TRUE(UiReadBitmapFile(data, 20).isNull());
    QByteArray noMagic = whole;
    noMagic[0] = 'X';
    EXPECT_TRUE(UiReadBitmapFile(reinterpret_cast<const BYTE*>(noMagic.constData()), noMagic.size()).isNull());
}
