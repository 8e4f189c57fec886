// Painting the changed blocks of the decoded picture into the caller's image
// (24-bit BGR, 8-bit palette index, 16-bit UYVY), the nearest-colour table of
// the palette mode and the palette calculation.

#include "kcexpand/kc_context.h"
#include "platform/vector_shuffle.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kcexpand {

namespace {

// Lookup terms for turning a luma value and two chroma bytes into BGR, in units of 1/65536. Chroma
// is centred first (c = i - 128). The red and blue entries are already rounded and shifted. The
// two green entries are kept unshifted so that they can be summed before a single shift. For
// example, cb = 255 gives c = 127, so blue = (116130 * 127 + 32768) >> 16 = 225.
struct ConversionTables {
    std::array<int, 256> red{}, blue{}, greenCb{}, greenCr{};
    ConversionTables() {
        for (int i = 0; i < 256; ++i) {
            const int c = i - 128;
            red[std::size_t(i)] = (91881 * c + 32768) >> 16;
            blue[std::size_t(i)] = (116130 * c + 32768) >> 16;
            greenCb[std::size_t(i)] = -22554 * c;
            // Only the Cr term carries the +32768 rounding, so greenCb + greenCr is rounded
            // exactly once when convertPixel shifts the sum.
            greenCr[std::size_t(i)] = -46802 * c + 32768;
        }
    }
};

// Built once on first use; function-local static initialisation is thread-safe in C++11 and later.
const ConversionTables& conversion() {
    static const ConversionTables tables;
    return tables;
}

inline std::uint8_t clampByte(int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Pointers to one 8x8 block's samples (rows of 8 bytes) in storeA. For 4:2:0, a single 8x8 chroma
// block serves four luma blocks, so each luma block reads its own 4x4 quarter of it.
struct BlockPixels {
    const std::uint8_t* y;
    const std::uint8_t* cb;  // null for grey
    const std::uint8_t* cr;
    bool chroma420;
    int chromaRow0, chromaCol0;  // 4:2:0: the block's quarter of the macroblock's chroma
    // In 4:2:0 each chroma sample covers 2x2 pixels. For example, r = 5, c = 3 with chromaRow0 =
    // 4, chromaCol0 = 0 reads (4 + 2) * 8 + 0 + 1 = 49. Otherwise chroma has the same 8x8 grid as
    // luma.
    std::uint8_t cbAt(int r, int c) const {
        return chroma420 ? cb[(chromaRow0 + r / 2) * 8 + chromaCol0 + c / 2] : cb[r * 8 + c];
    }
    std::uint8_t crAt(int r, int c) const {
        return chroma420 ? cr[(chromaRow0 + r / 2) * 8 + chromaCol0 + c / 2] : cr[r * 8 + c];
    }
};

// Locates block `index` in storeA. Luma blocks are 64 bytes apart. Chroma is left null when bit 2
// of conversionFlags is set. In 4:2:0, bit 0 of the index picks the left or right half of chroma
// block index / 4, and bit 1 picks the top or bottom half. For example, index 6 gives macroblock
// 1, chromaRow0 = 4, chromaCol0 = 0.
BlockPixels blockPixels(const KcExpandContextData& ctx, int index) {
    const Layout& l = ctx.layout;
    BlockPixels p{ctx.storeA + std::size_t(index) * 64, nullptr, nullptr, l.chroma420, 0, 0};
    if ((ctx.conversionFlags & 2) == 0) {
        if (l.chroma420) {
            const int m = index / 4;
            p.cb = ctx.storeA + l.cbOffset + m * 64;
            p.cr = ctx.storeA + l.crOffset + m * 64;
            p.chromaRow0 = ((index >> 1) & 1) * 4;
            p.chromaCol0 = (index & 1) * 4;
        } else {
            p.cb = ctx.storeA + l.cbOffset + index * 64;
            p.cr = ctx.storeA + l.crOffset + index * 64;
        }
    }
    return p;
}

bool blockChanged(const KcExpandContextData& ctx, int index) {
    const Layout& l = ctx.layout;
    if (l.kind == kKindH263 || l.kind == kKindH261) {
        return (ctx.changed[std::size_t(index / 4)] & 1) != 0;
    }
    if (ctx.changed[std::size_t(index)] & 1) {
        return true;
    }
    if (!l.colour || ctx.settings.grey) {
        return false;
    }
    const int c = l.chroma420 ? index / 4 : index;
    const int cb = l.lumaBlocks + c;
    const int cr = l.lumaBlocks + l.chromaBlocks + c;
    return ((ctx.changed[std::size_t(cb)] | ctx.changed[std::size_t(cr)]) & 1) != 0;
}

// Palette index of the closest entry by the sum of per-component distances from halvedSquares,
// scanning only the window of entries sorted near `y`. The +255 offset lets differences from -255
// to 255 index the table directly. Because the test is `<=`, a tie goes to the later entry. An
// empty table returns index 0.
int nearest(const ColourTable& table, int y, int cb, int cr) {
    const std::uint16_t* hs = halvedSquares() + 255;
    const int start = table.windowStart[std::size_t(y)];
    const int end = std::min(table.count, start + table.window);
    int best = 0x7FFFFFFF;
    int index = 0;
    for (int i = start; i < end; ++i) {
        const NearestEntry& e = table.entries[std::size_t(i)];
        const int d = hs[y - e.y] + hs[cb - e.cb] + hs[cr - e.cr];
        if (d <= best) {
            best = d;
            index = e.index;
        }
    }
    return index;
}

}  // namespace

// cb and cr must be 0..255 because they index the tables directly. Each channel is clamped, so
// out-of-gamut combinations saturate instead of wrapping.
void convertPixel(int y, int cb, int cr, std::uint8_t* bgr) {
    const ConversionTables& t = conversion();
    bgr[0] = clampByte(y + t.blue[std::size_t(cb)]);
    bgr[1] = clampByte(y + ((t.greenCb[std::size_t(cb)] + t.greenCr[std::size_t(cr)]) >> 16));
    bgr[2] = clampByte(y + t.red[std::size_t(cr)]);
}

namespace {

// One 8x8 block of a 4:2:0 colour picture as 24-bit BGR, a row of eight
// pixels at a time in 32-bit vector lanes: the same terms as the tables
// (each chroma value's three worked out once for its 2x2 pixels), clamped
// to 0..255 and laid out as blue, green, red.
using Lanes = std::int32_t __attribute__((vector_size(32)));
using Bytes8 = std::uint8_t __attribute__((vector_size(8)));
using Bytes32 = std::uint8_t __attribute__((vector_size(32)));

// Adds the three chroma terms to eight luma values and clamps the results to bytes. It then packs
// the blue, green, red and zero planes into 32 bytes. The shuffle interleaves them so that output
// byte 0 is lane 0 (blue of pixel 0), byte 1 is lane 8 (green), byte 2 is lane 16 (red), and so
// on. Only the first 24 bytes are stored; lane 24 is zero padding.
[[gnu::always_inline]] inline void paintRow420(const Lanes& y, const Lanes& db, const Lanes& dg, const Lanes& dr,
                                               std::uint8_t* out) {
    auto clamped = [](Lanes v) {
        v = v < 0 ? 0 : v;
        v = v > 255 ? 255 : v;
        return __builtin_convertvector(v, Bytes8);
    };
    const Bytes8 parts[4] = {clamped(y + db), clamped(y + dg), clamped(y + dr), Bytes8{}};
    Bytes32 planar;
    std::memcpy(&planar, parts, sizeof planar);
    const Bytes32 interleave = {0, 8,  16, 1, 9,  17, 2, 10, 18, 3, 11, 19, 4, 12, 20, 5,
                                13, 21, 6, 14, 22, 7, 15, 23, 24, 24, 24, 24, 24, 24, 24, 24};
    const Bytes32 pixels = platform::shuffleLanes(planar, interleave);
    std::memcpy(out, &pixels, 24);
}

// Each chroma row of the block's quarter covers two pixel rows. Its four samples are each
// duplicated for two adjacent pixels, and the terms are computed once for both rows. The results
// equal those of convertPixel. rows[0..7] must each have 24 writable bytes.
__attribute__((target_clones("avx2", "default"))) void paintBlock420(const BlockPixels& p,
                                                                     std::uint8_t* const* rows) {
    for (int r = 0; r < 8; r += 2) {
        // The same quarter-block addressing as cbAt: chroma row chromaRow0 + r / 2, starting at
        // column chromaCol0.
        const std::uint8_t* cbRow = p.cb + (p.chromaRow0 + r / 2) * 8 + p.chromaCol0;
        const std::uint8_t* crRow = p.cr + (p.chromaRow0 + r / 2) * 8 + p.chromaCol0;
        const Lanes cb = Lanes{cbRow[0], cbRow[0], cbRow[1], cbRow[1], cbRow[2], cbRow[2], cbRow[3], cbRow[3]} - 128;
        const Lanes cr = Lanes{crRow[0], crRow[0], crRow[1], crRow[1], crRow[2], crRow[2], crRow[3], crRow[3]} - 128;
        const Lanes db = (116130 * cb + 32768) >> 16;
        const Lanes dg = (-22554 * cb + (-46802 * cr + 32768)) >> 16;
        const Lanes dr = (91881 * cr + 32768) >> 16;
        Bytes8 y0, y1;
        std::memcpy(&y0, p.y + r * 8, sizeof y0);
        std::memcpy(&y1, p.y + r * 8 + 8, sizeof y1);
        paintRow420(__builtin_convertvector(y0, Lanes), db, dg, dr, rows[r]);
        paintRow420(__builtin_convertvector(y1, Lanes), db, dg, dr, rows[r + 1]);
    }
}

// A whole 4:2:0 macroblock as 24-bit BGR, a row of sixteen pixels at a time
// in 16-bit lanes: the chroma terms of each chroma row are worked out once,
// in 32 bits as the tables have them, for the two rows of pixels they cover.
using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using I16x16 = std::int16_t __attribute__((vector_size(32)));

// Saturates 16-bit sums to 0..255 before narrowing, so negative or large values cannot wrap.
[[gnu::always_inline]] inline U8x16 clampBytes(const I16x16& v) {
    I16x16 c = v < 0 ? 0 : v;
    c = c > 255 ? 255 : c;
    return __builtin_convertvector(c, U8x16);
}

// Sixteen pixels' blue, green and red bytes interleaved into 48 bytes.
[[gnu::always_inline]] inline void storeBgr16(const U8x16& b, const U8x16& g, const U8x16& r, std::uint8_t* out) {
    // Each part is built in two shuffles. The first takes blue (indices 0..15) and green (16..31),
    // leaving slots at index 0 as placeholders. The second keeps indices 0..15 of that result and
    // fills the placeholders from red (16..31). Together the three parts form B,G,R for pixels
    // 0..15 in order.
    const U8x16 bg0 = {0, 16, 0, 1, 17, 0, 2, 18, 0, 3, 19, 0, 4, 20, 0, 5};
    const U8x16 r0 = {0, 1, 16, 3, 4, 17, 6, 7, 18, 9, 10, 19, 12, 13, 20, 15};
    const U8x16 bg1 = {21, 0, 6, 22, 0, 7, 23, 0, 8, 24, 0, 9, 25, 0, 10, 26};
    const U8x16 r1 = {0, 21, 2, 3, 22, 5, 6, 23, 8, 9, 24, 11, 12, 25, 14, 15};
    const U8x16 bg2 = {0, 11, 27, 0, 12, 28, 0, 13, 29, 0, 14, 30, 0, 15, 31, 0};
    const U8x16 r2 = {26, 1, 2, 27, 4, 5, 28, 7, 8, 29, 10, 11, 30, 13, 14, 31};
    const U8x16 parts[3] = {platform::shuffleLanes(platform::shuffleLanes(b, g, bg0), r, r0),
                            platform::shuffleLanes(platform::shuffleLanes(b, g, bg1), r, r1),
                            platform::shuffleLanes(platform::shuffleLanes(b, g, bg2), r, r2)};
    // Writes all 48 bytes; the destination row must have room for sixteen pixels.
    std::memcpy(out, parts, sizeof parts);
}

using I16x8 = std::int16_t __attribute__((vector_size(16)));
using I32x8 = std::int32_t __attribute__((vector_size(32)));

// Lanes 0..7 of a 16-lane vector, which hold the first of the two chroma rows loaded together.
[[gnu::always_inline]] inline I16x8 firstHalf(const I16x16& v) {
    return platform::pickLanes<0, 1, 2, 3, 4, 5, 6, 7>(v, v);
}
[[gnu::always_inline]] inline I16x8 secondHalf(const I16x16& v) {
    return platform::pickLanes<8, 9, 10, 11, 12, 13, 14, 15>(v, v);
}
// Each of eight values twice over: a chroma row's terms for the sixteen pixels.
[[gnu::always_inline]] inline I16x16 doubled(const I16x8& v) {
    // Each chroma term is repeated for the two horizontally adjacent pixels it covers.
    return platform::pickLanes<0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7>(v, v);
}

// Pixel rows `row` and `row` + 1 (even: both lie in the same blocks) of the
// macroblock from its luma blocks and the chroma row that covers them (less 128).
[[gnu::always_inline]] inline void paintRowPair(const std::uint8_t* luma, int row, const I16x8& cb, const I16x8& cr,
                                                std::uint8_t* const* rows) {
    // Terms are computed in 32 bits to match the tables' intermediate precision. They are then
    // narrowed to 16 bits; after the shift they lie within roughly -230..230, so luma plus term
    // fits an int16.
    const I32x8 u = __builtin_convertvector(cb, I32x8);
    const I32x8 v = __builtin_convertvector(cr, I32x8);
    const I16x16 db = doubled(__builtin_convertvector((116130 * u + 32768) >> 16, I16x8));
    const I16x16 dg = doubled(__builtin_convertvector((-22554 * u + (-46802 * v + 32768)) >> 16, I16x8));
    const I16x16 dr = doubled(__builtin_convertvector((91881 * v + 32768) >> 16, I16x8));
    // The macroblock's luma is four 64-byte blocks: top-left, top-right, bottom-left,
    // bottom-right. (row >> 3) * 128 picks the top or bottom pair, and (row & 7) * 8 picks the row
    // within the block. For example, row 10 starts at 128 + 16 = 144, and the matching right block
    // starts at 208.
    const std::uint8_t* left = luma + (row >> 3) * 128 + (row & 7) * 8;
    U8x16 leftRows, rightRows;
    // Sixteen bytes are two consecutive rows of the left block (and likewise for the right block).
    // This is why `row` must be even, so that row + 1 lies in the same blocks.
    std::memcpy(&leftRows, left, sizeof leftRows);
    std::memcpy(&rightRows, left + 64, sizeof rightRows);
    // Joins left and right halves into two full 16-pixel rows: row `row` from bytes 0..7 of each
    // load, and row + 1 from bytes 8..15.
    const U8x16 pixelRows[2] = {
        platform::pickLanes<0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23>(leftRows, rightRows),
        platform::pickLanes<8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31>(leftRows, rightRows)};
    for (int half = 0; half < 2; ++half) {
        const I16x16 y = __builtin_convertvector(pixelRows[half], I16x16);
        storeBgr16(clampBytes(y + db), clampBytes(y + dg), clampBytes(y + dr), rows[row + half]);
    }
}

// `luma` the macroblock's four blocks, `cb` and `cr` its chroma blocks,
// rows[0..15] where its rows of pixels go.
__attribute__((target_clones("avx2", "default"))) void paintMacroblock420(const std::uint8_t* luma,
                                                                          const std::uint8_t* cb,
                                                                          const std::uint8_t* cr,
                                                                          std::uint8_t* const* rows) {
    // Two rows of chroma at a time, and the four rows of pixels they cover.
    for (int k = 0; k < 8; k += 2) {
        // Sixteen bytes are chroma rows k and k + 1. The first half covers pixel rows 2k and 2k +
        // 1, and the second half covers rows 2k + 2 and 2k + 3. For example, k = 2 paints pixel
        // rows 4 to 7.
        U8x16 cbBytes, crBytes;
        std::memcpy(&cbBytes, cb + 8 * k, sizeof cbBytes);
        std::memcpy(&crBytes, cr + 8 * k, sizeof crBytes);
        const I16x16 cbRows = __builtin_convertvector(cbBytes, I16x16) - 128;
        const I16x16 crRows = __builtin_convertvector(crBytes, I16x16) - 128;
        paintRowPair(luma, 2 * k, firstHalf(cbRows), firstHalf(crRows), rows);
        paintRowPair(luma, 2 * k + 2, secondHalf(cbRows), secondHalf(crRows), rows);
    }
}

// Paints the changed macroblocks of an H.263 or H.261 colour picture in
// 24-bit BGR that lie wholly inside the output; true when the picture is of
// that kind (the blocks of a macroblock partly outside are left to the caller).
bool paintWholeMacroblocks(const KcExpandContextData& ctx, std::uint8_t* output, std::size_t stride) {
    // Only H.263 or H.261 pictures in BGR24 mode, with chroma present and in 4:2:0, take this
    // path. Anything else returns false so that paint handles every block itself.
    const Settings& s = ctx.settings;
    const Layout& l = ctx.layout;
    if ((l.kind != kKindH263 && l.kind != kKindH261) || s.mode != KCMODE_BGR24 || (ctx.conversionFlags & 2) != 0 ||
        !l.chroma420) {
        return false;
    }
    // Only macroblocks fully inside both the picture and the output are counted. For example,
    // outHeight 40 with heightBlocks 6 gives min(3, 2) = 2 macroblock rows.
    const int mbRows = std::min(l.heightBlocks / 2, s.outHeight / 16);
    const int mbColumns = std::min(l.widthBlocks / 2, s.outWidth / 16);
    for (int mby = 0; mby < mbRows; ++mby) {
        std::uint8_t* rows[16];
        for (int r = 0; r < 16; ++r) {
            const int row = mby * 16 + r;
            // When not topDown the image is bottom-up, so picture row 0 lands on the last output
            // row.
            rows[r] = output + std::size_t(s.topDown ? row : s.outHeight - 1 - row) * stride;
        }
        for (int mbx = 0; mbx < mbColumns; ++mbx) {
            // Macroblocks are indexed with mbWidth, which can differ from the clipped column count
            // used by the loop.
            const int mb = mby * l.mbWidth + mbx;
            if (ctx.changed[std::size_t(mb)] & 1) {
                paintMacroblock420(ctx.storeA + macroblockLuma(ctx, mb), ctx.storeA + macroblockCb(ctx, mb),
                                   ctx.storeA + macroblockCr(ctx, mb), rows);
            }
            // Every row pointer advances by one macroblock width (16 pixels * 3 bytes), even when
            // the macroblock was skipped as unchanged.
            for (std::uint8_t*& row : rows) row += 48;
        }
    }
    return true;
}

}  // namespace

// Writes only changed 8x8 blocks that lie wholly inside the output, leaving unchanged pixels as
// the caller left them. Nothing is written when output is null, when no picture kind is set, or
// when the mode is outside BGR24..UYVY16. Rows are packed with no padding: stride is outWidth *
// bytes per pixel.
void paint(KcExpandContextData& ctx, std::uint8_t* output) {
    const Settings& s = ctx.settings;
    const Layout& l = ctx.layout;
    if (output == nullptr || l.kind == 0 || s.mode < KCMODE_BGR24 || s.mode > KCMODE_UYVY16) {
        return;
    }
    const int bpp = s.mode == KCMODE_BGR24 ? 3 : s.mode == KCMODE_PALETTE8 ? 1 : 2;
    const std::size_t stride = std::size_t(s.outWidth) * std::size_t(bpp);
    // Rows and columns of blocks already painted a macroblock at a time.
    int wholeRows = 0, wholeColumns = 0;
    if (paintWholeMacroblocks(ctx, output, stride)) {
        // Converts the macroblock counts into block counts so that the loop below skips exactly
        // what was already painted. For example, 2 macroblock rows become block rows 0..3, and
        // block row 4 is still painted here.
        wholeRows = 2 * std::min(l.heightBlocks / 2, s.outHeight / 16);
        wholeColumns = 2 * std::min(l.widthBlocks / 2, s.outWidth / 16);
    }
    for (int br = 0; br < l.heightBlocks && br * 8 + 8 <= s.outHeight; ++br) {
        for (int bc = 0; bc < l.widthBlocks && bc * 8 + 8 <= s.outWidth; ++bc) {
            const int raster = br * l.widthBlocks + bc;
            // blockOrder maps a raster position to the block's storage index. Raster positions at
            // or beyond kMaxLumaBlocks have no entry and are skipped.
            if (raster >= kMaxLumaBlocks || (br < wholeRows && bc < wholeColumns)) {
                continue;
            }
            const int index = ctx.blockOrder[std::size_t(raster)];
            if (!blockChanged(ctx, index)) {
                continue;
            }
            const BlockPixels p = blockPixels(ctx, index);
            // A colour 4:2:0 block in BGR24 mode takes the vector path. Grey blocks, other chroma
            // layouts and the other modes take the per-pixel loop.
            if (s.mode == KCMODE_BGR24 && p.cb != nullptr && p.chroma420) {
                std::uint8_t* rows[8];
                for (int r = 0; r < 8; ++r) {
                    const int row = br * 8 + r;
                    const int outRow = s.topDown ? row : s.outHeight - 1 - row;
                    // Each block column is 8 pixels * 3 bytes = 24 bytes wide in BGR24.
                    rows[r] = output + std::size_t(outRow) * stride + std::size_t(bc) * 24;
                }
                paintBlock420(p, rows);
                continue;
            }
            for (int r = 0; r < 8; ++r) {
                const int row = br * 8 + r;
                const int outRow = s.topDown ? row : s.outHeight - 1 - row;
                std::uint8_t* dst = output + std::size_t(outRow) * stride + std::size_t(bc) * 8 * std::size_t(bpp);
                const std::uint8_t* y = p.y + r * 8;
                switch (s.mode) {
                case KCMODE_BGR24:
                    if (p.cb == nullptr) {
                        // Grey pixels copy luma into all three channels unchanged.
                        for (int c = 0; c < 8; ++c) dst[3 * c] = dst[3 * c + 1] = dst[3 * c + 2] = y[c];
                    } else {
                        for (int c = 0; c < 8; ++c) convertPixel(y[c], p.cbAt(r, c), p.crAt(r, c), dst + 3 * c);
                    }
                    break;
                case KCMODE_UYVY16:
                    // One UYVY quad per pixel pair: U and V come from the chroma of the even
                    // pixel, followed by both lumas. Grey blocks use the neutral value 128.
                    for (int c = 0; c < 8; c += 2) {
                        dst[2 * c] = p.cb == nullptr ? 128 : p.cbAt(r, c);
                        dst[2 * c + 1] = y[c];
                        dst[2 * c + 2] = p.cr == nullptr ? 128 : p.crAt(r, c);
                        dst[2 * c + 3] = y[c + 1];
                    }
                    break;
                default:
                    // Palette mode maps each pixel to the nearest entry of ctx.colours, which
                    // buildColourTable must have filled. Grey blocks use neutral chroma 128.
                    for (int c = 0; c < 8; ++c) {
                        dst[c] = std::uint8_t(nearest(ctx.colours, y[c], p.cb == nullptr ? 128 : p.cbAt(r, c),
                                                      p.cr == nullptr ? 128 : p.crAt(r, c)));
                    }
                    break;
                }
            }
        }
    }
}

namespace {

// Sorts ascending by key, using gaps that halve from n / 2. It is not stable, and it does nothing
// for n of 0 or 1.
template <typename T, typename Key>
void shellSort(T* items, int n, Key key) {
    for (int gap = n / 2; gap > 0; gap /= 2) {
        for (int i = gap; i < n; ++i) {
            for (int j = i; j >= gap && key(items[j - gap]) > key(items[j]); j -= gap) {
                std::swap(items[j - gap], items[j]);
            }
        }
    }
}

}  // namespace

// Converts each palette colour to Y, Cb and Cr in fixed point, keeping its original position in
// `index`. It then sorts the entries by Y so that nearest need only search a window around the
// pixel's luma. Counts outside 0..256 are clamped.
void buildColourTable(ColourTable& table, const RGBQUAD* palette, int count) {
    count = std::clamp(count, 0, 256);
    table.count = count;
    for (int i = 0; i < count; ++i) {
        const int r = palette[i].rgbRed, g = palette[i].rgbGreen, b = palette[i].rgbBlue;
        NearestEntry& e = table.entries[std::size_t(i)];
        e.y = std::uint8_t((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
        e.cb = std::uint8_t(std::clamp((-2765 * r - 5427 * g + 8192 * b + 2105343) >> 14, 0, 255));
        e.cr = std::uint8_t(std::clamp((8192 * r - 6860 * g - 1332 * b + 2105343) >> 14, 0, 255));
        e.index = std::uint8_t(i);
    }
    // The sort reorders entries, but `index` still gives the palette position that paint writes.
    shellSort(table.entries.data(), count, [](const NearestEntry& e) { return e.y; });
    // The search window holds 13 entries, or all of them when the palette is smaller.
    table.window = std::min(count, 13);
    for (int v = 0; v < 256; ++v) {
        int k = 0;
        while (k < count && table.entries[std::size_t(k)].y < v) ++k;
        // k is the first entry with Y >= v. The window k - 6 .. k + 6 is clamped inside the table.
        // For example, with count = 20, k = 3 gives a start of 0 (entries 0..12), and k = 18 gives
        // a start of 7 (entries 7..19). With count <= 256 the start stays below 256, so it fits
        // the byte.
        table.windowStart[std::size_t(v)] = count < 13 ? 0 : std::uint8_t(std::clamp(k, 6, count - 7) - 6);
    }
}

namespace {

// One distinct colour, its pixel count, and `next`, the index of the following colour in the same
// hash chain (-1 ends the chain).
struct PaletteColour {
    std::uint8_t rgb[3];  // red, green, blue with the two low bits cleared
    int count;
    int next;
};

// A run [first, end) of the `order` array. It holds the total pixel count of those colours and the
// per-component lower and upper bounds that measure fills in.
struct Box {
    int first, end;
    long count;
    std::uint8_t lo[3], hi[3];
};

constexpr int kMaxColours = 5000;

// Recomputes count and bounds from scratch over the box's range. An empty range would leave lo =
// 255 and hi = 0.
void measure(Box& box, const std::vector<PaletteColour>& colours, const std::vector<int>& order) {
    box.count = 0;
    for (int k = 0; k < 3; ++k) {
        box.lo[k] = 255;
        box.hi[k] = 0;
    }
    for (int i = box.first; i < box.end; ++i) {
        const PaletteColour& c = colours[std::size_t(order[std::size_t(i)])];
        box.count += c.count;
        for (int k = 0; k < 3; ++k) {
            box.lo[k] = std::min(box.lo[k], c.rgb[k]);
            box.hi[k] = std::max(box.hi[k], c.rgb[k]);
        }
    }
}

// The picture's colours, cut to 6 bits a component, with how many pixels
// have each; past kMaxColours a new colour counts towards the last one of its
// hash chain.
std::vector<PaletteColour> countColours(KcExpandContextData& ctx) {
    // Every block up to the smallest of the three limits is read, including pixels that fall
    // outside the output.
    const Layout& l = ctx.layout;
    std::vector<PaletteColour> colours;
    colours.reserve(kMaxColours);
    std::array<int, 512> heads;
    heads.fill(-1);
    const int blocks = std::min({l.lumaBlocks, l.widthBlocks * l.heightBlocks, kMaxLumaBlocks});
    for (int raster = 0; raster < blocks; ++raster) {
        const BlockPixels p = blockPixels(ctx, ctx.blockOrder[std::size_t(raster)]);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                std::uint8_t bgr[3];
                const int y = p.y[r * 8 + c];
                if (p.cb == nullptr) {
                    bgr[0] = bgr[1] = bgr[2] = std::uint8_t(y);
                } else {
                    convertPixel(y, p.cbAt(r, c), p.crAt(r, c), bgr);
                }
                const std::uint8_t rgb[3] = {std::uint8_t(bgr[2] & 0xFC), std::uint8_t(bgr[1] & 0xFC),
                                             std::uint8_t(bgr[0] & 0xFC)};
                // Components are at most 252 each, so the sum reaches 756 and is folded into the
                // 512 buckets.
                const int bucket = (rgb[0] + rgb[1] + rgb[2]) % 512;
                int found = -1, last = -1;
                // `last` ends on the chain's tail, which is its oldest colour, since new colours
                // are pushed at the head.
                for (int i = heads[std::size_t(bucket)]; i >= 0; i = colours[std::size_t(i)].next) {
                    last = i;
                    if (std::memcmp(colours[std::size_t(i)].rgb, rgb, 3) == 0) {
                        found = i;
                        break;
                    }
                }
                if (found >= 0) {
                    ++colours[std::size_t(found)].count;
                } else if (int(colours.size()) < kMaxColours) {
                    colours.push_back(PaletteColour{{rgb[0], rgb[1], rgb[2]}, 1, heads[std::size_t(bucket)]});
                    heads[std::size_t(bucket)] = int(colours.size()) - 1;
                } else if (last >= 0) {
                    ++colours[std::size_t(last)].count;
                }
            }
        }
    }
    return colours;
}

}  // namespace

// Median-cut reduction of the picture's colours to at most `limit` entries. A maximum of 256 or
// more still yields 255 entries. Writes nothing when out is null, limit is below 1 or no picture
// is set. The number of entries written equals the final box count.
void calculatePalette(KcExpandContextData& ctx, int maximum, RGBQUAD* out) {
    const Layout& l = ctx.layout;
    const int limit = maximum < 256 ? maximum : 255;
    if (out == nullptr || limit < 1 || l.kind == 0) {
        return;
    }
    const std::vector<PaletteColour> colours = countColours(ctx);
    const int n = int(colours.size());
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[std::size_t(i)] = i;
    std::vector<Box> boxes;
    if (n <= limit) {
        // When the distinct colours already fit, each one gets its own box and no splitting
        // happens.
        for (int i = 0; i < n; ++i) boxes.push_back(Box{i, i + 1, 0, {}, {}});
    } else {
        boxes.push_back(Box{0, n, 0, {}, {}});
        measure(boxes[0], colours, order);
        while (int(boxes.size()) < limit) {
            int pick = -1;
            for (int b = 0; b < int(boxes.size()); ++b) {
                const Box& box = boxes[std::size_t(b)];
                // The box to split is the one with the most pixels among those holding more than
                // one colour. An earlier box wins ties.
                if (box.end - box.first > 1 && (pick < 0 || box.count > boxes[std::size_t(pick)].count)) {
                    pick = b;
                }
            }
            if (pick < 0) {
                break;
            }
            Box& box = boxes[std::size_t(pick)];
            int component = 0;
            for (int k = 1; k < 3; ++k) {
                if (box.hi[k] - box.lo[k] > box.hi[component] - box.lo[component]) component = k;
            }
            // If even the widest component has no spread, the chosen box cannot be split, so all
            // further splitting stops.
            if (box.hi[component] == box.lo[component]) {
                break;
            }
            shellSort(order.data() + box.first, box.end - box.first,
                      [&](int i) { return colours[std::size_t(i)].rgb[component]; });
            const long half = box.count / 2;
            long running = 0;
            int kept = box.first, stop = -1;
            long keptRunning = 0, stopRunning = 0;
            int previous = -1;
            for (int i = box.first; i < box.end; ++i) {
                const PaletteColour& c = colours[std::size_t(order[std::size_t(i)])];
                running += c.count;
                // Only the first position of each new component value is a candidate. Splitting
                // there keeps equal values in one box.
                if (c.rgb[component] <= previous) {
                    continue;  // not a split candidate
                }
                previous = c.rgb[component];
                // kept is the last candidate whose running count is below half, and stop is the
                // first at or above half. For example, with counts 5, 3, 4 and 8 on rising values
                // (half = 10), kept = 1 (running 8) and stop = 2 (running 12).
                if (running < half) {
                    kept = i;
                    keptRunning = running;
                } else {
                    stop = i;
                    stopRunning = running;
                    break;
                }
            }
            int split = kept;
            // The closer of the two to half wins, and stop wins ties. In the example, 12 - 10 <=
            // 10 - 8, so the split is at 2, giving boxes of 8 and 12 pixels.
            if (stop >= 0 && (stopRunning - half <= half - keptRunning || kept == box.first)) {
                split = stop;
            } else if (stop < 0 && kept == box.first) {
                break;
            }
            if (split == box.first) {
                // Never leave an empty box: split at the next larger value.
                const int value = colours[std::size_t(order[std::size_t(split)])].rgb[component];
                // Moves past every entry sharing the first value. If that reaches the end, the box
                // is uniform on this component and splitting stops.
                while (split < box.end && colours[std::size_t(order[std::size_t(split)])].rgb[component] == value) {
                    ++split;
                }
                if (split >= box.end) {
                    break;
                }
            }
            Box added{split, box.end, 0, {}, {}};
            // The chosen box keeps [first, split) and the new box takes [split, end). Both are
            // re-measured before the next pick.
            box.end = split;
            measure(box, colours, order);
            measure(added, colours, order);
            boxes.push_back(added);
        }
    }
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        // Each palette entry is the first colour in its box's part of `order`, not an average. Its
        // components keep their low two bits cleared.
        const PaletteColour& c = colours[std::size_t(order[std::size_t(boxes[b].first)])];
        out[b].rgbBlue = c.rgb[2];
        out[b].rgbGreen = c.rgb[1];
        out[b].rgbRed = c.rgb[0];
    }
}

}  // namespace kcexpand
