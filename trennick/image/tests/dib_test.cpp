/*
 * Tests the DIB helpers against Qt: turning a QImage into a packed DIB, saving it and reading it
 * back as a bitmap file, refusing malformed files, and painting through PaintDIB and DIBCanvas,
 * where each stretched pixel is the source pixel under its centre. Every file is written under the
 * directory named by VELMOOR_HOME, so the tests that write files need it set to a writable
 * directory.
 */
#include "trennick/image/dib.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path home() { return fs::path(std::getenv("VELMOOR_HOME")); }

void writeFile(const fs::path& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<BYTE> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Frees the block through DestroyDIB, so a failed ASSERT that leaves the test early still frees
// it.
struct DibFree {
    void operator()(BYTE* dib) const { DestroyDIB(dib); }
};
using Dib = std::unique_ptr<BYTE, DibFree>;

// Red grows by 20 per column and green by 30 per row. qRgb keeps only the low eight bits, so in
// pictures wider than 13 columns red wraps.
QImage picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x * 20, y * 30, 100));
        }
    }
    return image;
}

}  // namespace

TEST(Dib, RowsArePaddedAndSaveThenReadGivesTheSameBlock) {
    // Seven pixels at 3 bytes are 21 bytes, rounded up to the 4-byte multiple 24; five rows give
    // 120 bytes of bits.
    const QImage image = picture(7, 5);  // 21-byte rows padded to 24
    Dib dib(BitmapToDIB(image));
    ASSERT_TRUE(dib);
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib.get(), 40);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biSizeImage, 24u * 5);
    EXPECT_EQ(DIBRowBytes(7, 24), 24u);
    EXPECT_EQ(DIBSize(dib.get()), (5u << 16) | 7u);
    EXPECT_EQ(DIBNumColors(dib.get()), 0);  // bits follow the header directly
    EXPECT_EQ(FindDIBBits(dib.get()), dib.get() + 40);
    // Bottom-up: the first stored row is the bottom row of the picture.
    EXPECT_EQ(FindDIBBits(dib.get())[2], BYTE(0));
    EXPECT_EQ(FindDIBBits(dib.get())[1], BYTE(120));

    const fs::path path = home() / "pic.bmp";
    ASSERT_TRUE(SaveDIB(path.c_str(), dib.get()));
    const std::vector<BYTE> file = readFile(path);
    // 14 bytes of file header, 40 of info header and 120 of rows: 174 in all.
    ASSERT_EQ(file.size(), 14u + 40 + 24 * 5);
    Dib again(ReadDIBFile(path.c_str()));
    ASSERT_TRUE(again);
    EXPECT_EQ(std::memcmp(again.get(), dib.get(), 40 + 24 * 5), 0);
    // Qt's own reader reading the same pixels shows the file is a standard bitmap.
    QImage byQt(QString::fromStdString(path.string()));
    ASSERT_FALSE(byQt.isNull());
    EXPECT_EQ(byQt.pixel(3, 2), image.pixel(3, 2));
    EXPECT_EQ(DIBToBitmap(nullptr, again.get()).pixel(6, 4), image.pixel(6, 4));
}

TEST(Dib, IndexedImagesKeepTheirColourTable) {
    QImage indexed(9, 3, QImage::Format_Indexed8);
    QVector<QRgb> table;
    for (int i = 0; i < 256; ++i) {
        table.push_back(qRgb(i, 255 - i, 7));
    }
    indexed.setColorTable(table);
    indexed.fill(200);
    // A 256-entry table at 4 bytes each is 1024 bytes, placed between the header and the bits.
    // Index 200 maps to qRgb(200, 55, 7).
    Dib dib(BitmapToDIB(indexed));
    ASSERT_TRUE(dib);
    EXPECT_EQ(DIBNumColors(dib.get()), 256);
    EXPECT_EQ(PaletteSize(dib.get()), 1024);
    EXPECT_EQ(FindDIBBits(dib.get()), dib.get() + 40 + 1024);
    EXPECT_EQ(DIBToBitmap(nullptr, dib.get()).pixel(4, 1), qRgb(200, 55, 7));
}

TEST(Dib, ReadRefusesWhatIsNotAWholeBitmap) {
    Dib good(BitmapToDIB(picture(8, 8)));
    ASSERT_TRUE(SaveDIB((home() / "good.bmp").c_str(), good.get()));
    const std::vector<BYTE> file = readFile(home() / "good.bmp");
    struct Case { const char* name; std::vector<BYTE> bytes; };
    std::vector<BYTE> notBm = file;
    notBm[0] = 'X';
    std::vector<BYTE> cut(file.begin(), file.end() - 10);
    std::vector<BYTE> hugeWidth = file;
    const LONG width = 30000;
    // Offset 14 + 4 is biWidth; a width of 30000 needs far more row bytes than the file holds.
    std::memcpy(hugeWidth.data() + 14 + 4, &width, 4);
    std::vector<BYTE> badSize = file;
    // The header's size byte becomes 99, matching neither header kind the other tests use.
    badSize[14] = 99;
    // The header's size says 40 bytes, the file holds 12 behind its header.
    std::vector<BYTE> shortInfo(file.begin(), file.begin() + 14 + 12);
    const Case cases[] = {
        {"not BM", notBm}, {"cut short", cut}, {"rows missing for the width", hugeWidth},
        {"unknown header", badSize}, {"empty", {}}, {"header longer than the file", shortInfo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(home() / "bad.bmp", c.bytes);
        EXPECT_EQ(ReadDIBFile((home() / "bad.bmp").c_str()), nullptr);
    }
    EXPECT_EQ(ReadDIBFile((home() / "missing.bmp").c_str()), nullptr);
    EXPECT_EQ(DIBSize(nullptr), 0u);
    EXPECT_FALSE(DestroyDIB(nullptr));
}

TEST(Dib, PaintStretchesInfoHeadersAndRefusesCoreHeaders) {
    Dib dib(BitmapToDIB(picture(4, 4)));
    QImage canvas(8, 8, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    const RECT to{0, 0, 8, 8};
    {
        QPainter painter(&canvas);
        EXPECT_TRUE(PaintDIB(&painter, &to, dib.get(), nullptr, 0));
    }
    // Painting 4 x 4 into 8 x 8 doubles each pixel, so the corner pixel (7, 7) comes from source
    // pixel (3, 3).
    EXPECT_EQ(canvas.pixel(7, 7), picture(4, 4).pixel(3, 3));
    // A 12-byte core header, a table of two 3-byte entries, then two rows of a 1-bit, 2-pixel
    // picture, each padded to 4 bytes.
    HDIB core = AllocDIB(12 + 2 * 3 + 4 * 2);
    const BITMAPCOREHEADER header{12, 2, 2, 1, 1};
    std::memcpy(core, &header, sizeof header);
    EXPECT_EQ(DIBNumColors(core), 2);
    EXPECT_EQ(PaletteSize(core), 6);
    {
        QPainter painter(&canvas);
        EXPECT_FALSE(PaintDIB(&painter, &to, core, nullptr, 0));
    }
    DestroyDIB(core);
}

// The canvas paints what the plain painting paints: each destination pixel
// the source pixel under its centre, for bottom-up and top-down rows, at the
// picture's size, a column less (the live picture's draw) and larger. The
// blocks hold exactly header and rows, so a read past the last pixel would be
// caught; a second paint at the same size reuses the canvas's image.
TEST(Dib, CanvasPaintsEachPixelFromUnderItsCentre) {
    const QImage source = picture(23, 9);  // 69-byte rows padded to 72
    Dib bottomUp(BitmapToDIB(source));
    ASSERT_TRUE(bottomUp);
    const std::size_t rowsBytes = DIBRowBytes(23, 24) * 9;
    // A negative height marks the rows as stored top-down; row y here is bottom-up row 8 - y.
    Dib topDown(AllocDIB(40 + rowsBytes));
    BITMAPINFOHEADER header;
    std::memcpy(&header, bottomUp.get(), 40);
    header.biHeight = -9;
    std::memcpy(topDown.get(), &header, 40);
    for (int y = 0; y < 9; ++y) {
        std::memcpy(topDown.get() + 40 + std::size_t(y) * DIBRowBytes(23, 24),
                    bottomUp.get() + 40 + std::size_t(8 - y) * DIBRowBytes(23, 24), DIBRowBytes(23, 24));
    }
    DIBCanvas canvas;
    for (HDIB dib : {bottomUp.get(), topDown.get()}) {
        // The picture's own size, one column less, larger and smaller.
        for (const QSize size : {QSize(23, 9), QSize(22, 9), QSize(40, 13), QSize(7, 4)}) {
            for (int again = 0; again < 2; ++again) {
                QImage shown(size.width() + 2, size.height() + 2, QImage::Format_RGB32);
                shown.fill(Qt::black);
                const RECT to{1, 1, 1 + size.width(), 1 + size.height()};
                {
                    QPainter painter(&shown);
                    ASSERT_TRUE(canvas.Paint(painter, to, dib));
                }
                for (int y = 0; y < size.height(); ++y) {
                    for (int x = 0; x < size.width(); ++x) {
                        // The centre of destination pixel x maps to source column (2x + 1) * 23 /
                        // (2 * width), rounded down. Example: at width 22, x = 21 gives 989 / 44 =
                        // 22, the last column; x = 0 gives 0.
                        const int fromX = (2 * x + 1) * 23 / (2 * size.width());
                        const int fromY = (2 * y + 1) * 9 / (2 * size.height());
                        ASSERT_EQ(shown.pixel(1 + x, 1 + y), source.pixel(fromX, fromY))
                            << size.width() << "x" << size.height() << " at " << x << "," << y;
                    }
                }
                EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0)) << "nothing painted outside the rectangle";
                // Written within a clip that cuts the stretch's columns and
                // rows: the same pixels inside it, nothing outside it.
                QImage clipped(size.width() + 2, size.height() + 2, QImage::Format_RGB32);
                clipped.fill(Qt::black);
                // The clip starts one pixel inside the rectangle and is shorter in both
                // directions; std::max keeps it at least one pixel for the 7 x 4 size, which gives
                // a 4 x 2 clip.
                const QRect clip(2, 2, std::max(1, size.width() - 3), std::max(1, size.height() - 2));
                ASSERT_TRUE(canvas.Write(clipped, QRect(1, 1, size.width(), size.height()), clip, dib));
                for (int y = 0; y < clipped.height(); ++y) {
                    for (int x = 0; x < clipped.width(); ++x) {
                        ASSERT_EQ(clipped.pixel(x, y), clip.contains(x, y) ? shown.pixel(x, y) : qRgb(0, 0, 0))
                            << size.width() << "x" << size.height() << " clipped, at " << x << "," << y;
                    }
                }
            }
        }
    }
    // What is not a whole info-header DIB is refused.
    HDIB cut = AllocDIB(40 + rowsBytes - 1);
    std::memcpy(cut, bottomUp.get(), 40);
    QImage shown(23, 9, QImage::Format_RGB32);
    QPainter painter(&shown);
    EXPECT_FALSE(canvas.Paint(painter, RECT{0, 0, 23, 9}, cut));
    DestroyDIB(cut);
}
