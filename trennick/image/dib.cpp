/*
 * Builds, checks, reads, writes and draws packed DIBs held in blocks that carry their own size.
 * AllocDIB stores the block's length in a 16-byte prefix ahead of the pointer it returns, so
 * DIBBlockBytes and wholeDIB can check that the header, masks, colour table and rows a header
 * names all lie inside the block before any pixel is read. shapeOf parses either header form into
 * width, positive height, bit count and row order, and the offset helpers step through header,
 * masks, table and rows in that order. DIBCanvas keeps a column map and one converted row between
 * calls, so repeated 24-bit stretches at one size reuse them.
 */
#include "trennick/image/dib.h"

#include "platform/replace_file.h"
#include "platform/vector_shuffle.h"

#include <QPainter>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string>

namespace {

// Each block remembers its size ahead of the bytes the caller sees.
constexpr std::size_t kPrefix = 16;

// Closes the stream through fclose when a File goes out of scope, so each early return in
// ReadDIBFile closes the file.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads the header's leading size field; memcpy avoids an unaligned DWORD read through a byte
// pointer, and the caller must know that 4 bytes are there.
DWORD headerBytes(const BYTE* dib) {
    DWORD size;
    std::memcpy(&size, dib, 4);
    return size;
}

// The info header and its longer forms, which begin with its 40 bytes: with
// the colour masks (52), with an alpha mask too (56), and the version 4 (108)
// and 5 (124) headers that current editors write.
bool isInfo(const BYTE* dib) {
    switch (headerBytes(dib)) {
    case sizeof(BITMAPINFOHEADER): case 52: case 56: case 108: case 124:
        return true;
    default:
        return false;
    }
}

// True only for the 12-byte core header, whose width, height and bit count are 16-bit words rather
// than the info header's 32-bit fields.
bool isCore(const BYTE* dib) {
    DWORD size;
    std::memcpy(&size, dib, 4);
    return size == sizeof(BITMAPCOREHEADER);
}

// The parsed form shared by both header kinds: height is kept positive, and topDown keeps the sign
// that an info header's height carried.
struct Shape {
    int width = 0;
    int height = 0;  // absolute
    int bitCount = 0;
    bool topDown = false;
};

// Refuses anything it cannot lay out: an unknown header size, zero or negative width, zero height,
// a compression other than plain or masks, a bit count outside 1, 4, 8, 16, 24 and 32, or a side
// above 32767. That limit keeps each side within the 16 bits DIBSize packs it into.
bool shapeOf(const BYTE* dib, Shape& shape) {
    if (dib == nullptr) {
        return false;
    }
    if (isInfo(dib)) {
        BITMAPINFOHEADER h;
        std::memcpy(&h, dib, sizeof h);
        // Colour masks describe 16- and 32-bit pixels only.
        if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN ||
            (h.biCompression != BI_RGB &&
             (h.biCompression != BI_BITFIELDS || (h.biBitCount != 16 && h.biBitCount != 32)))) {
            return false;
        }
        // INT32_MIN is refused above because std::abs cannot represent its positive; a height of
        // -100 gives height 100 with topDown set.
        shape = {h.biWidth, std::abs(h.biHeight), h.biBitCount, h.biHeight < 0};
    } else if (isCore(dib)) {
        BITMAPCOREHEADER h;
        std::memcpy(&h, dib, sizeof h);
        // Core sizes are unsigned words, so only zero needs refusing; core DIBs are always taken
        // as bottom-up.
        if (h.bcWidth == 0 || h.bcHeight == 0) {
            return false;
        }
        shape = {h.bcWidth, h.bcHeight, h.bcBitCount, false};
    } else {
        return false;
    }
    switch (shape.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32:
        return shape.width <= 32767 && shape.height <= 32767;
    default:
        return false;
    }
}

// Only an info header can declare BI_BITFIELDS, so a core header never has masks.
bool hasMasks(const BYTE* dib) {
    if (!isInfo(dib)) return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    return h.biCompression == BI_BITFIELDS;
}

// The three colour masks follow a 40-byte header; a longer header holds them.
std::size_t maskBytes(const BYTE* dib) { return hasMasks(dib) && headerBytes(dib) == 40 ? 12 : 0; }

// One colour of a pixel: its bits under the mask, brought to 8 bits.
struct Channel {
    DWORD mask = 0;
    // Position of the mask's lowest set bit.
    int shift = 0;
    // Count of contiguous set bits from shift upward.
    int bits = 0;

    // Example: mask 0x03E0 gives shift 5 and bits 5. The second loop stops below bit 32 so no
    // shift reaches 32, and a zero mask leaves bits at 0, which makes of() return 0.
    explicit Channel(DWORD m) : mask(m) {
        if (mask == 0) return;
        while (((mask >> shift) & 1) == 0) ++shift;
        while (bits < 32 - shift && ((mask >> (shift + bits)) & 1) != 0) ++bits;
    }
    // Scales the field to 8 bits: narrower fields shift left, wider ones drop their low bits.
    // Under 0x03E0 a field of 31 becomes 248; a 10-bit field of 1023 becomes 255.
    int of(DWORD pixel) const {
        if (bits == 0) return 0;
        const DWORD value = (pixel & mask) >> shift;
        return int(bits >= 8 ? value >> (bits - 8) : value << (8 - bits)) & 0xFF;
    }
};

// The red, green and blue masks of 16- and 32-bit pixels: the DIB's own, else
// 5-5-5 and 8-8-8.
std::array<Channel, 3> channelsOf(const BYTE* dib, int bitCount) {
    // The masks sit right after the first 40 header bytes whether they follow a 40-byte header or
    // belong to a longer one, so one offset serves both.
    if (hasMasks(dib)) {
        DWORD masks[3];
        std::memcpy(masks, dib + sizeof(BITMAPINFOHEADER), sizeof masks);
        return {Channel(masks[0]), Channel(masks[1]), Channel(masks[2])};
    }
    if (bitCount == 16) return {Channel(0x7C00), Channel(0x03E0), Channel(0x001F)};
    return {Channel(0xFF0000), Channel(0x00FF00), Channel(0x0000FF)};
}

// A DIB whose header and rows lie inside its block, and its shape.
bool wholeDIB(HDIB dib, Shape& shape);

}  // namespace

// The caller receives the pointer past the prefix, so only pointers made here may go to
// DIBBlockBytes and DestroyDIB, which step back by kPrefix; calloc leaves every byte zero.
HDIB AllocDIB(std::size_t bytes) {
    auto* raw = static_cast<BYTE*>(std::calloc(1, kPrefix + bytes));
    if (raw == nullptr) {
        return nullptr;
    }
    std::memcpy(raw, &bytes, sizeof bytes);
    return raw + kPrefix;
}

std::size_t DIBBlockBytes(HDIB dib) {
    if (dib == nullptr) {
        return 0;
    }
    std::size_t bytes;
    std::memcpy(&bytes, dib - kPrefix, sizeof bytes);
    return bytes;
}

// Frees the whole allocation, prefix included; null returns FALSE without freeing anything.
BOOL DestroyDIB(HDIB dib) {
    if (dib == nullptr) {
        return FALSE;
    }
    std::free(dib - kPrefix);
    return TRUE;
}

// Rounds bits up to whole 32-bit words: width 5 at 24 bits is 120 bits, (120 + 31) / 32 = 4 words,
// 16 bytes; width 10 at 1 bit takes 4 bytes.
std::size_t DIBRowBytes(int width, int bitCount) {
    return ((std::size_t(width) * std::size_t(bitCount) + 31) / 32) * 4;
}

// Counts table entries: biClrUsed when set, capped at 256, else the full table of a 1-, 4- or
// 8-bit DIB. A deeper DIB has no table unless biClrUsed names one, which PaletteSize then counts
// too.
WORD DIBNumColors(const BYTE* dib) {
    if (dib == nullptr) {
        return 0;
    }
    int bits = 0;
    if (isInfo(dib)) {
        BITMAPINFOHEADER h;
        std::memcpy(&h, dib, sizeof h);
        if (h.biClrUsed != 0) {
            return WORD(std::min<DWORD>(h.biClrUsed, 256));
        }
        bits = h.biBitCount;
    } else {
        BITMAPCOREHEADER h;
        std::memcpy(&h, dib, sizeof h);
        bits = h.bcBitCount;
    }
    switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

WORD PaletteSize(const BYTE* dib) {
    if (dib == nullptr) {
        return 0;
    }
    // Info entries are 4-byte RGBQUADs and core entries 3 bytes: an 8-bit info DIB carries 256 x 4
    // = 1024 bytes of table, an 8-bit core DIB 768.
    return WORD(DIBNumColors(dib) * (isInfo(dib) ? sizeof(RGBQUAD) : 3));
}

const BYTE* DIBColorTable(const BYTE* dib) {
    if (dib == nullptr) {
        return nullptr;
    }
    // Skips the header and, for a 40-byte bitfields header only, the 12 mask bytes.
    return dib + headerBytes(dib) + maskBytes(dib);
}

BYTE* FindDIBBits(BYTE* dib) {
    if (dib == nullptr) {
        return nullptr;
    }
    // The offset is only as good as the header's fields; callers that need it inside the block
    // check with wholeDIB or DIBTotalBytes first.
    return dib + headerBytes(dib) + maskBytes(dib) + PaletteSize(dib);
}

std::size_t DIBTotalBytes(const BYTE* dib) {
    Shape shape;
    if (!shapeOf(dib, shape)) {
        return 0;
    }
    // Example: 40-byte header, 24 bits, 5 x 3 pixels, no table: 40 + 0 + 0 + 16 x 3 = 88. Any
    // header shapeOf refuses gives 0, which callers treat as no DIB.
    return headerBytes(dib) + maskBytes(dib) + PaletteSize(dib) + DIBRowBytes(shape.width, shape.bitCount) * shape.height;
}

DWORD DIBSize(HDIB dib) {
    Shape shape;
    if (!shapeOf(dib, shape)) {
        return 0;
    }
    // shapeOf keeps both sides below 32768, so the 0xFFFF masks lose nothing.
    return (DWORD(shape.height & 0xFFFF) << 16) | DWORD(shape.width & 0xFFFF);
}

HDIB BitmapToDIB(const QImage& bitmap) {
    if (bitmap.isNull()) {
        return nullptr;
    }
    // Depth follows the image: monochrome stays 1 bit, indexed images take 4 bits with up to 16
    // colours and 8 bits otherwise, and anything else is converted to 24-bit RGB.
    int bits = 24;
    QImage source;
    if (bitmap.format() == QImage::Format_Mono || bitmap.format() == QImage::Format_MonoLSB) {
        bits = 1;
        // Format_Mono keeps the leftmost pixel in the high bit, as DIB rows do, so its rows copy
        // over unchanged.
        source = bitmap.convertToFormat(QImage::Format_Mono);
    } else if (bitmap.format() == QImage::Format_Indexed8) {
        bits = bitmap.colorCount() <= 16 ? 4 : 8;
        source = bitmap;
    } else {
        source = bitmap.convertToFormat(QImage::Format_RGB888);
    }
    const int width = source.width();
    const int height = source.height();
    const std::size_t stride = DIBRowBytes(width, bits);
    // A full table for the depth (2, 16 or 256 entries) to agree with the header's zero biClrUsed;
    // entries past the image's own colours are written black.
    const int colours = bits <= 8 ? (1 << bits) : 0;
    const std::size_t bytes = sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD) + stride * height;
    HDIB dib = AllocDIB(bytes);
    if (dib == nullptr) {
        return nullptr;
    }
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(stride * height);
    std::memcpy(dib, &h, sizeof h);
    auto* table = reinterpret_cast<RGBQUAD*>(dib + sizeof h);
    for (int i = 0; i < colours; ++i) {
        const QRgb c = i < source.colorCount() ? source.color(i) : qRgb(0, 0, 0);
        table[i] = RGBQUAD{BYTE(qBlue(c)), BYTE(qGreen(c)), BYTE(qRed(c)), 0};
    }
    BYTE* rows = FindDIBBits(dib);
    for (int y = 0; y < height; ++y) {
        // DIB rows are stored bottom-up, so DIB row 0 takes the image's last scan line.
        const uchar* from = source.constScanLine(height - 1 - y);
        BYTE* to = rows + std::size_t(y) * stride;
        // RGB888 stores red, green, blue; DIB pixels store blue, green, red.
        if (bits == 24) {
            for (int x = 0; x < width; ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
        } else if (bits == 4) {
            for (int x = 0; x < width; ++x) {
                // Even pixels fill the high nibble and odd ones the low, so pixel 3 lands in byte
                // 1's low nibble; the OR relies on calloc having zeroed the block.
                to[x / 2] |= BYTE((from[x] & 0x0F) << (x % 2 == 0 ? 4 : 0));
            }
        } else {
            // 1- and 8-bit rows share the DIB layout; the copy stops at the shorter of the padded
            // DIB row and the image's line.
            std::memcpy(to, from, std::min<std::size_t>(stride, std::size_t(source.bytesPerLine())));
        }
    }
    return dib;
}

namespace {

bool wholeDIB(HDIB dib, Shape& shape) {
    // The block may hold fewer bytes than a header (a peer's clipboard file
    // of a few bytes): its size field and the header it names must lie inside
    // the block before either is read.
    const std::size_t block = DIBBlockBytes(dib);
    // This order keeps every read inside the block: the size field needs 4 bytes, the header it
    // names must fit before shapeOf reads it, and only then may DIBTotalBytes add table and rows.
    // A null block has size 0 and fails at once.
    if (block < sizeof(DWORD) || headerBytes(dib) > block || !shapeOf(dib, shape)) {
        return false;
    }
    const std::size_t total = DIBTotalBytes(dib);
    return total != 0 && total <= block;
}

}  // namespace

QImage DIBToBitmap(QWidget*, HDIB dib) {
    Shape shape;
    if (!wholeDIB(dib, shape)) {
        return {};
    }
    const std::size_t stride = DIBRowBytes(shape.width, shape.bitCount);
    const BYTE* rows = FindDIBBits(dib);
    const int colours = DIBNumColors(dib);
    // Table entries are 4 bytes after an info header and 3 after a core header; blue comes first
    // in both.
    const std::size_t entryBytes = isInfo(dib) ? 4 : 3;
    QVector<QRgb> table;
    for (int i = 0; i < colours; ++i) {
        const BYTE* entry = DIBColorTable(dib) + entryBytes * i;
        table.push_back(qRgb(entry[2], entry[1], entry[0]));
    }
    const std::array<Channel, 3> channels = channelsOf(dib, shape.bitCount);
    // 1-bit DIBs become Format_Mono, 4- and 8-bit ones indexed images with the table, and 16, 24
    // and 32 bits RGB32.
    QImage image(shape.width, shape.height,
                 shape.bitCount == 1 ? QImage::Format_Mono
                 : shape.bitCount <= 8 ? QImage::Format_Indexed8
                                       : QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    if (shape.bitCount <= 8) {
        image.setColorTable(table);
    }
    for (int y = 0; y < shape.height; ++y) {
        // Image row 0 is the last stored row of a bottom-up DIB and the first of a top-down one.
        const BYTE* from = rows + std::size_t(shape.topDown ? y : shape.height - 1 - y) * stride;
        uchar* to = image.scanLine(y);
        auto* to32 = reinterpret_cast<QRgb*>(to);
        for (int x = 0; x < shape.width; ++x) {
            switch (shape.bitCount) {
            case 1:
                // 1-bit rows are copied whole after this loop instead of pixel by pixel.
                break;
            case 4:
                // The even pixel is in the high nibble, as BitmapToDIB packs it.
                to[x] = (from[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
                break;
            case 8:
                to[x] = from[x];
                break;
            case 16: {
                // 16-bit pixels are little-endian words, assembled here from their two bytes.
                const DWORD p = from[2 * x] | (DWORD(from[2 * x + 1]) << 8);
                to32[x] = qRgb(channels[0].of(p), channels[1].of(p), channels[2].of(p));
                break;
            }
            case 24:
                to32[x] = qRgb(from[3 * x + 2], from[3 * x + 1], from[3 * x]);
                break;
            // 32-bit pixels, the only depth shapeOf leaves for this branch; memcpy avoids an
            // unaligned read.
            default: {
                DWORD p;
                std::memcpy(&p, from + 4 * x, sizeof p);
                to32[x] = qRgb(channels[0].of(p), channels[1].of(p), channels[2].of(p));
                break;
            }
            }
        }
        if (shape.bitCount == 1) {
            // Format_Mono and DIB rows share one bit order, and the table set above maps bits 0
            // and 1 to their colours.
            std::memcpy(to, from, std::min<std::size_t>(stride, std::size_t(image.bytesPerLine())));
        }
    }
    return image;
}

// Every failure below frees what it holds and returns null; only a block that passes all checks
// reaches the caller.
HDIB ReadDIBFile(const char* fileName) {
    if (fileName == nullptr) {
        return nullptr;
    }
    File file(std::fopen(fileName, "rb"));
    if (!file) {
        return nullptr;
    }
    BITMAPFILEHEADER fileHeader;
    if (std::fread(&fileHeader, sizeof fileHeader, 1, file.get()) != 1 ||
        fileHeader.bfType != kBitmapFileType) {
        return nullptr;
    }
    // The rest of the file, by the file's own length (the header's may lie).
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        return nullptr;
    }
    const long fileBytes = std::ftell(file.get());
    // A file shorter than the file header plus a core header could not hold the size field and
    // smallest header the checks below read.
    if (fileBytes < long(sizeof fileHeader + sizeof(BITMAPCOREHEADER)) ||
        std::fseek(file.get(), sizeof fileHeader, SEEK_SET) != 0) {
        return nullptr;
    }
    // The block is sized by the bytes actually present, so a bfSize that overstates or understates
    // them cannot make the read run long.
    const std::size_t bytes = std::size_t(fileBytes) - sizeof fileHeader;
    HDIB dib = AllocDIB(bytes);
    if (dib == nullptr) {
        return nullptr;
    }
    std::size_t done = 0;
    while (done < bytes) {
        // Reads in pieces of at most 32768 bytes; a short read on any piece fails the whole load.
        const std::size_t chunk = std::min<std::size_t>(32768, bytes - done);
        if (std::fread(dib + done, 1, chunk, file.get()) != chunk) {
            DestroyDIB(dib);
            return nullptr;
        }
        done += chunk;
    }
    // The header's own size must lie inside what the file holds before the
    // header is read at that size.
    if (headerBytes(dib) > bytes) {
        DestroyDIB(dib);
        return nullptr;
    }
    // Header, masks, table and rows must all fit in what was read; trailing bytes stay in the
    // block unused.
    const std::size_t needed = DIBTotalBytes(dib);
    if (needed == 0 || needed > bytes) {
        DestroyDIB(dib);
        return nullptr;
    }
    return dib;
}

BOOL SaveDIB(const char* fileName, HDIB dib) {
    // DIBTotalBytes of null is 0, so null, refused headers and blocks shorter than their header
    // claims all end here with EINVAL.
    const std::size_t total = DIBTotalBytes(dib);
    if (fileName == nullptr || total == 0 || total > DIBBlockBytes(dib)) {
        errno = EINVAL;
        return FALSE;
    }
    BITMAPFILEHEADER fileHeader{};
    fileHeader.bfType = kBitmapFileType;
    fileHeader.bfSize = DWORD(sizeof fileHeader + total);
    // bfOffBits counts from the file's start: 14 bytes of file header plus the rows' offset in the
    // block, 14 + 40 = 54 for a 24-bit DIB with a 40-byte header.
    fileHeader.bfOffBits = DWORD(sizeof fileHeader + (FindDIBBits(dib) - dib));
    std::string bytes(reinterpret_cast<const char*>(&fileHeader), sizeof fileHeader);
    // Only the counted bytes are written, never slack at the block's end.
    bytes.append(reinterpret_cast<const char*>(dib), total);
    if (const int error = platform::ReplaceFileContent(fileName, bytes); error != 0) {
        errno = error;
        return FALSE;
    }
    return TRUE;
}

// Converts with DIBToBitmap and lets QPainter::drawImage scale the source rectangle onto the
// destination; the last argument goes unused.
BOOL PaintDIB(QPainter* dc, const RECT* destination, HDIB dib, const RECT* source, DWORD) {
    if (dc == nullptr || destination == nullptr || dib == nullptr || !isInfo(dib)) {
        return FALSE;
    }
    const QImage image = DIBToBitmap(nullptr, dib);
    if (image.isNull()) {
        return FALSE;
    }
    // RECT right and bottom lie one past the area: left 10, right 30 gives width 20.
    const QRect to(destination->left, destination->top, destination->right - destination->left,
                   destination->bottom - destination->top);
    const QRect from = source != nullptr ? QRect(source->left, source->top, source->right - source->left,
                                                 source->bottom - source->top)
                                         : image.rect();
    dc->drawImage(to, image, from);
    return TRUE;
}

namespace {

// Pixels of 24-bit rows (blue, green, red) as 0xFFRRGGBB words, four at a
// time where the processor shuffles bytes; every byte read lies inside the
// `count` pixels.
__attribute__((target_clones("avx2", "default"))) void bgrToRgb32(const BYTE* from, std::uint32_t* to, int count) {
    using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
    // Read as a little-endian word, each finished lane is blue, green, red, then the 255 that
    // opaque ORs over the fourth byte, which is 0xFFRRGGBB.
    const Bytes16 spread = {0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0};
    const Bytes16 opaque = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    // target_clones builds an AVX2 copy and a default copy of this function, and the one matching
    // the running processor is picked when the program loads.
    int x = 0;
    // Example: count 6 runs the vector step once at x 0, reading bytes 0 to 15 of the 18 six
    // pixels hold and writing four pixels; pixels 4 and 5 go through the scalar loop below.
    for (; x + 6 <= count; x += 4) {  // 16 bytes read: up to the sixth pixel
        Bytes16 bytes;
        std::memcpy(&bytes, from + 3 * x, sizeof bytes);
        const Bytes16 pixels = platform::shuffleLanes(bytes, spread) | opaque;
        std::memcpy(to + x, &pixels, sizeof pixels);
    }
    for (; x < count; ++x) to[x] = qRgb(from[3 * x + 2], from[3 * x + 1], from[3 * x]);
}

}  // namespace

// Each destination column takes the source column under its centre; the
// columns are kept as runs of neighbouring source columns.
void DIBCanvas::mapColumns(int fromWidth, int toWidth) {
    // Redone only when the source or destination width changes (see Write); m_columnOf and m_runs
    // describe one mapping and are rebuilt together.
    m_runs.clear();
    m_columnOf.resize(std::size_t(toWidth));
    for (int x = 0; x < toWidth; ++x) {
        // Centre sampling in integers: destination column x has centre (2x + 1) / 2, scaled by
        // fromWidth / toWidth. Stretching 4 to 8 gives 0,0,1,1,2,2,3,3; equal widths map each x to
        // itself.
        const int from = int((2 * std::int64_t(x) + 1) * fromWidth / (2 * std::int64_t(toWidth)));
        m_columnOf[std::size_t(x)] = from;
        // A run grows only while neighbouring destination columns take neighbouring source
        // columns, so 0,0,1,1 splits into runs {0,0,1}, {1,0,2}, {3,1,1}; any repeat or skip
        // starts a new run.
        if (!m_runs.empty() && m_runs.back().from + m_runs.back().count == from) {
            ++m_runs.back().count;
        } else {
            m_runs.push_back(Run{x, from, 1});
        }
    }
    m_columnsFrom = fromWidth;
    m_columnsTo = toWidth;
}

// Stretches 24-bit info DIBs itself into m_image; other depths, and empty or inverted rectangles,
// fall back to PaintDIB.
BOOL DIBCanvas::Paint(QPainter& dc, const RECT& destination, HDIB dib) {
    Shape shape;
    if (!wholeDIB(dib, shape) || !isInfo(dib)) {
        return FALSE;
    }
    const int width = destination.right - destination.left;
    const int height = destination.bottom - destination.top;
    if (shape.bitCount != 24 || width <= 0 || height <= 0) {
        return PaintDIB(&dc, &destination, dib, nullptr, 0);
    }
    // A new image only when the size changes, so paints at one size reuse its pixels.
    if (m_image.width() != width || m_image.height() != height) {
        m_image = QImage(width, height, QImage::Format_RGB32);
        if (m_image.isNull()) {
            return FALSE;
        }
    }
    // Write fills all of m_image, which is then drawn unscaled at the destination's top-left
    // corner.
    if (!Write(m_image, m_image.rect(), m_image.rect(), dib)) return FALSE;
    dc.drawImage(QPoint(destination.left, destination.top), m_image);
    return TRUE;
}

bool DIBCanvas::Write(QImage& image, const QRect& destination, const QRect& clip, HDIB dib) {
    Shape shape;
    const QImage::Format format = image.format();
    if (!wholeDIB(dib, shape) || !isInfo(dib) || shape.bitCount != 24 || destination.isEmpty() ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied)) {
        return false;
    }
    const QRect area = destination & clip & image.rect();
    // The destination may lie partly outside the image; with no overlap of destination, clip and
    // image nothing is written and the call still succeeds.
    if (area.isEmpty()) return true;
    const int width = destination.width();
    const int height = destination.height();
    // The column map survives between calls and is rebuilt only when the DIB width or destination
    // width differs from the last one.
    if (m_columnsFrom != shape.width || m_columnsTo != width) {
        mapColumns(shape.width, width);
    }
    const std::size_t stride = DIBRowBytes(shape.width, 24);
    const BYTE* rows = FindDIBBits(dib);
    const int first = area.left() - destination.left();  // the area's columns in the stretch
    const int last = area.right() - destination.left();
    // A stretch repeats or skips source columns, in runs of a pixel or a
    // few: the source columns the area shows are converted once per source
    // row, at full speed, and each destination pixel taken from its column.
    const bool stretched = m_runs.size() > 1;
    // The map never decreases, so these two source columns bound every column the area needs, and
    // only they are converted for a stretched row.
    const int columnFrom = m_columnOf[std::size_t(first)];
    const int columnTo = m_columnOf[std::size_t(last)];
    if (stretched && m_row.size() < std::size_t(shape.width)) m_row.resize(std::size_t(shape.width));
    int converted = -1;  // the source row m_row holds
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const int line = y - destination.top();
        // Rows use the same centre rule: 3 source rows onto 6 lines give 0,0,1,1,2,2.
        const int row = int((2 * std::int64_t(line) + 1) * shape.height / (2 * std::int64_t(height)));
        const BYTE* from = rows + std::size_t(shape.topDown ? row : shape.height - 1 - row) * stride;
        // to is indexed by destination column, so to[x] is image column destination.left() + x.
        auto* to = reinterpret_cast<std::uint32_t*>(image.scanLine(y)) + destination.left();
        // Lines that sample the same source row as the last one skip conversion and reuse m_row.
        if (stretched && row != converted) {
            bgrToRgb32(from + 3 * std::size_t(columnFrom), m_row.data() + columnFrom, columnTo - columnFrom + 1);
            converted = row;
        }
        if (stretched) {
            for (int x = first; x <= last; ++x) to[x] = m_row[std::size_t(m_columnOf[std::size_t(x)])];
            continue;
        }
        // The picture's own width: one run, cut to the area.
        for (const Run& run : m_runs) {
            // Only a single run reaches here; it is clipped to first through last, and run.from
            // shifts the source read for that clipped start.
            const int begin = std::max(run.to, first);
            const int end = std::min(run.to + run.count - 1, last);
            if (begin > end) continue;
            bgrToRgb32(from + 3 * std::size_t(run.from + (begin - run.to)), to + begin, end - begin + 1);
        }
    }
    return true;
}
