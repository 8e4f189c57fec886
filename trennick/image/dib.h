#pragma once
// Packed DIBs: one block holding a bitmap header (the 40-byte info header or
// one of its longer forms, version 4 and 5 among them, or the 12-byte core
// header), the colour masks of a 40-byte header that has them, the colour
// table and the pixel rows, bottom-up unless the height is negative, each
// row padded to 4 bytes. A block is made by the functions here and freed by
// DestroyDIB. Any thread; a block belongs to one thread at a time.

#include "platform/types.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <vector>

class QPainter;
class QWidget;

// A packed DIB block; null when there is none.
using HDIB = BYTE*;

#pragma pack(push, 1)
struct BITMAPCOREHEADER {
    DWORD bcSize;
    WORD bcWidth;
    WORD bcHeight;
    WORD bcPlanes;
    WORD bcBitCount;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPCOREHEADER) == 12);

// A zero-filled block of `bytes`; null when it cannot be had.
HDIB AllocDIB(std::size_t bytes);
// The size of a block made here; 0 for null.
std::size_t DIBBlockBytes(HDIB dib);

// The DIB of an image: 1, 4 or 8 bits with its colour table for indexed
// images of that depth, else 24 bits. Null on failure.
HDIB BitmapToDIB(const QImage& bitmap);
BOOL DestroyDIB(HDIB dib);
// Height in the high 16 bits, width in the low 16 bits; 0 for no block.
DWORD DIBSize(HDIB dib);
// The image of a DIB (monochrome DIBs give a monochrome image); a null image
// for no block or one that does not hold what its header says.
QImage DIBToBitmap(QWidget* window, HDIB dib);
// Reads a bitmap file ("BM" header, then the rest of the file) into a new
// block, checking that the header, colour table and rows are all there.
HDIB ReadDIBFile(const char* fileName);
// Writes a bitmap file: the 14-byte header, then the block's header, colour
// table and rows; whole or not at all (a file already under the name stays
// as it was, and errno says why).
BOOL SaveDIB(const char* fileName, HDIB dib);
// Stretches the source rectangle (rows counted from the top) of an info-header
// DIB onto the destination rectangle; FALSE for a core header.
BOOL PaintDIB(QPainter* dc, const RECT* destination, HDIB dib, const RECT* source, DWORD rop);
BYTE* FindDIBBits(BYTE* dib);
// The colour table: four-byte entries (blue, green, red, reserved) after an
// info header and its colour masks, three-byte ones after a core header.
const BYTE* DIBColorTable(const BYTE* dib);

// Paints DIBs stretched onto a rectangle again and again, as a window paints
// its live picture: it keeps the image it paints, so painting at the same
// size allocates nothing, and stretches a 24-bit DIB's rows straight into it
// (each destination pixel takes the source pixel under its centre, a stretch
// without smoothing). Other depths go through PaintDIB. Write puts a 24-bit
// DIB's stretched pixels straight into a 32-bit image (a window's backing
// store) without a painter or a copy between. One per window, on the thread
// that paints it.
class DIBCanvas {
public:
    // FALSE when the block is not a whole info-header DIB.
    BOOL Paint(QPainter& dc, const RECT& destination, HDIB dib);
    // The pixels Paint gives for a 24-bit DIB stretched onto `destination`
    // (in the image), written into the image only within `clip`; false, and
    // nothing written, when the block is not a whole 24-bit info-header DIB
    // or the image's pixels are not 32-bit words.
    bool Write(QImage& image, const QRect& destination, const QRect& clip, HDIB dib);

private:
    void mapColumns(int fromWidth, int toWidth);

    // Destination columns [to, to + count) show source columns [from, from + count).
    struct Run {
        int to;
        int from;
        int count;
    };

    QImage m_image;
    std::vector<Run> m_runs;  // the columns of a stretch from m_columnsFrom to m_columnsTo
    int m_columnsFrom = 0;
    int m_columnsTo = 0;
    std::vector<int> m_columnOf;       // the source column of each destination column
    std::vector<std::uint32_t> m_row;  // a source row as 32-bit pixels, for a stretch
};
WORD DIBNumColors(const BYTE* dib);
WORD PaletteSize(const BYTE* dib);
// Bytes of one pixel row: ((bits x width + 31) / 32) x 4.
std::size_t DIBRowBytes(int width, int bitCount);
// Bytes the header, colour table and rows of a DIB take; 0 when the header
// makes no sense (unknown size, bit count or dimensions).
std::size_t DIBTotalBytes(const BYTE* dib);
