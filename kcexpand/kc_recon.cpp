// Reconstruction: the 8x8 inverse transform, the picture layout of the frame
// stores, H.263 and H.261 prediction and the reference upkeep.
//
// The stores are block-linear: every 8x8 block is 64 consecutive bytes;
// luma macroblock by macroblock (four blocks each), then the Cb and the Cr
// plane. Sample (x, y) of a plane lies at row[y] + col[x], tables built at
// layout time, so a prediction reads any window with clamped coordinates.

#include "kcexpand/kc_context.h"
#include "platform/vector_shuffle.h"

#include <algorithm>
#include <cstring>

namespace kcexpand {

namespace {

// Accurate integer inverse DCT with 13-bit constants, two passes.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr std::int64_t kFix0298631336 = 2446;
constexpr std::int64_t kFix0390180644 = 3196;
constexpr std::int64_t kFix0541196100 = 4433;
constexpr std::int64_t kFix0765366865 = 6270;
constexpr std::int64_t kFix0899976223 = 7373;
constexpr std::int64_t kFix1175875602 = 9633;
constexpr std::int64_t kFix1501321110 = 12299;
constexpr std::int64_t kFix1847759065 = 15137;
constexpr std::int64_t kFix1961570560 = 16069;
constexpr std::int64_t kFix2053119869 = 16819;
constexpr std::int64_t kFix2562915447 = 20995;
constexpr std::int64_t kFix3072711026 = 25172;

inline std::int64_t descale(std::int64_t x, int n) { return (x + (std::int64_t(1) << (n - 1))) >> n; }

inline std::uint8_t clampByte(std::int64_t v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// One 1-D pass over 8 values at stride `step`, results to out[0..7 * outStep].
// T is the accumulator: 32 bits hold the first pass (coefficients stay within
// 8 x 255 + 4 and the dequantised range of 31 x 257), the second takes 64.
template <typename T, typename In, typename Out>
inline void idct1d(const In* in, int step, Out* out, int outStep, int shift, T even0, T even4) {
    T z2 = in[2 * step];
    T z3 = in[6 * step];
    T z1 = (z2 + z3) * T(kFix0541196100);
    T tmp2 = z1 - z3 * T(kFix1847759065);
    T tmp3 = z1 + z2 * T(kFix0765366865);
    T tmp0 = (even0 + even4) * T(1 << kConstBits);
    T tmp1 = (even0 - even4) * T(1 << kConstBits);
    const T tmp10 = tmp0 + tmp3;
    const T tmp13 = tmp0 - tmp3;
    const T tmp11 = tmp1 + tmp2;
    const T tmp12 = tmp1 - tmp2;

    tmp0 = in[7 * step];
    tmp1 = in[5 * step];
    tmp2 = in[3 * step];
    tmp3 = in[1 * step];
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    T z4 = tmp1 + tmp3;
    const T z5 = (z3 + z4) * T(kFix1175875602);
    tmp0 *= T(kFix0298631336);
    tmp1 *= T(kFix2053119869);
    tmp2 *= T(kFix3072711026);
    tmp3 *= T(kFix1501321110);
    z1 *= -T(kFix0899976223);
    z2 *= -T(kFix2562915447);
    z3 *= -T(kFix1961570560);
    z4 *= -T(kFix0390180644);
    z3 += z5;
    z4 += z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;

    const T round = T(1) << (shift - 1);
    out[0 * outStep] = Out((tmp10 + tmp3 + round) >> shift);
    out[7 * outStep] = Out((tmp10 - tmp3 + round) >> shift);
    out[1 * outStep] = Out((tmp11 + tmp2 + round) >> shift);
    out[6 * outStep] = Out((tmp11 - tmp2 + round) >> shift);
    out[2 * outStep] = Out((tmp12 + tmp1 + round) >> shift);
    out[5 * outStep] = Out((tmp12 - tmp1 + round) >> shift);
    out[3 * outStep] = Out((tmp13 + tmp0 + round) >> shift);
    out[4 * outStep] = Out((tmp13 - tmp0 + round) >> shift);
}

}  // namespace

// The transform into a work array of 64 output values (before clamping).
void idct(const std::int16_t* in, std::int64_t* result) {
    std::int32_t ws[64];
    for (int c = 0; c < 8; ++c) {
        const std::int16_t* col = in + c;
        if (col[8] == 0 && col[16] == 0 && col[24] == 0 && col[32] == 0 && col[40] == 0 && col[48] == 0 &&
            col[56] == 0) {
            const std::int32_t dc = std::int32_t(col[0]) * (1 << kPass1Bits);
            for (int r = 0; r < 8; ++r) ws[r * 8 + c] = dc;
            continue;
        }
        idct1d<std::int32_t>(col, 8, ws + c, 8, kConstBits - kPass1Bits, col[0], col[32]);
    }
    for (int r = 0; r < 8; ++r) {
        const std::int32_t* row = ws + r * 8;
        std::int64_t* out = result + r * 8;
        if (row[1] == 0 && row[2] == 0 && row[3] == 0 && row[4] == 0 && row[5] == 0 && row[6] == 0 &&
            row[7] == 0) {
            const std::int64_t v = descale(row[0], kPass1Bits + 3);
            for (int c = 0; c < 8; ++c) out[c] = v;
            continue;
        }
        idct1d<std::int64_t>(row, 1, out, 1, kConstBits + kPass1Bits + 3, row[0], row[4]);
    }
}

namespace {

// A block with only its DC coefficient transforms to 64 equal samples.
inline bool dcOnly(const std::int16_t* coefficients) {
    std::uint64_t words[16];
    std::memcpy(words, coefficients, sizeof words);
    std::uint64_t any = words[0] & ~std::uint64_t(0xFFFF);
    for (int i = 1; i < 16; ++i) any |= words[i];
    return any == 0;
}

inline std::int64_t dcValue(const std::int16_t* coefficients) {
    return descale(std::int64_t(coefficients[0]) * (1 << kPass1Bits), kPass1Bits + 3);
}

}  // namespace

namespace {

// The same transform, eight 1-D transforms side by side in the lanes of
// 32-bit vectors: the first pass takes the block's rows (lane k the column
// k), the second the columns of its result (lane k the row k). Its results
// equal the scalar transform's: the first pass fits 32 bits for any input,
// and the second does while every value of the first lies within 16 bits
// (its largest intermediate is then below 2^31); a block beyond that says
// so and is left to the scalar transform.
using Lanes = std::int32_t __attribute__((vector_size(32)));
using Shorts8 = std::int16_t __attribute__((vector_size(16)));
using Quads = std::uint64_t __attribute__((vector_size(32)));
using Shorts16 = std::int16_t __attribute__((vector_size(32)));
using RowPair = std::uint8_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline void idctLanes(const Lanes* in, Lanes* out, int shift) {
    Lanes z2 = in[2];
    Lanes z3 = in[6];
    Lanes z1 = (z2 + z3) * std::int32_t(kFix0541196100);
    Lanes tmp2 = z1 - z3 * std::int32_t(kFix1847759065);
    Lanes tmp3 = z1 + z2 * std::int32_t(kFix0765366865);
    Lanes tmp0 = (in[0] + in[4]) * (1 << kConstBits);
    Lanes tmp1 = (in[0] - in[4]) * (1 << kConstBits);
    const Lanes tmp10 = tmp0 + tmp3;
    const Lanes tmp13 = tmp0 - tmp3;
    const Lanes tmp11 = tmp1 + tmp2;
    const Lanes tmp12 = tmp1 - tmp2;

    tmp0 = in[7];
    tmp1 = in[5];
    tmp2 = in[3];
    tmp3 = in[1];
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    Lanes z4 = tmp1 + tmp3;
    const Lanes z5 = (z3 + z4) * std::int32_t(kFix1175875602);
    tmp0 *= std::int32_t(kFix0298631336);
    tmp1 *= std::int32_t(kFix2053119869);
    tmp2 *= std::int32_t(kFix3072711026);
    tmp3 *= std::int32_t(kFix1501321110);
    z1 *= -std::int32_t(kFix0899976223);
    z2 *= -std::int32_t(kFix2562915447);
    z3 *= -std::int32_t(kFix1961570560);
    z4 *= -std::int32_t(kFix0390180644);
    z3 += z5;
    z4 += z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;

    const std::int32_t round = std::int32_t(1) << (shift - 1);
    out[0] = (tmp10 + tmp3 + round) >> shift;
    out[7] = (tmp10 - tmp3 + round) >> shift;
    out[1] = (tmp11 + tmp2 + round) >> shift;
    out[6] = (tmp11 - tmp2 + round) >> shift;
    out[2] = (tmp12 + tmp1 + round) >> shift;
    out[5] = (tmp12 - tmp1 + round) >> shift;
    out[3] = (tmp13 + tmp0 + round) >> shift;
    out[4] = (tmp13 - tmp0 + round) >> shift;
}

// Rows become columns: lane c of out[r] is lane r of in[c].
[[gnu::always_inline]] inline void transpose(const Lanes* in, Lanes* out) {
    const Lanes lo32 = {0, 8, 1, 9, 4, 12, 5, 13}, hi32 = {2, 10, 3, 11, 6, 14, 7, 15};
    const Lanes lo64 = {0, 1, 8, 9, 4, 5, 12, 13}, hi64 = {2, 3, 10, 11, 6, 7, 14, 15};
    const Lanes lo128 = {0, 1, 2, 3, 8, 9, 10, 11}, hi128 = {4, 5, 6, 7, 12, 13, 14, 15};
    Lanes t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = platform::shuffleLanes(in[i], in[i + 1], lo32);
        t[i + 1] = platform::shuffleLanes(in[i], in[i + 1], hi32);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = platform::shuffleLanes(t[i], t[i + 2], lo64);
        u[i + 1] = platform::shuffleLanes(t[i], t[i + 2], hi64);
        u[i + 2] = platform::shuffleLanes(t[i + 1], t[i + 3], lo64);
        u[i + 3] = platform::shuffleLanes(t[i + 1], t[i + 3], hi64);
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = platform::shuffleLanes(u[i], u[i + 4], lo128);
        out[i + 4] = platform::shuffleLanes(u[i], u[i + 4], hi128);
    }
}

// The transform's rows of results (before clamping); false, and nothing
// written, when the block needs the scalar transform.
[[gnu::always_inline]] inline bool idctVector(const std::int16_t* coefficients, Lanes* rows) {
    Lanes in[8], pass1[8], columns[8], out[8];
    for (int r = 0; r < 8; ++r) {
        Shorts8 row;
        std::memcpy(&row, coefficients + 8 * r, sizeof row);
        in[r] = __builtin_convertvector(row, Lanes);
    }
    idctLanes(in, pass1, kConstBits - kPass1Bits);
    Lanes outside = {};
    for (int r = 0; r < 8; ++r) outside |= (pass1[r] > 32767) | (pass1[r] < -32768);
    const Quads anyOutside = reinterpret_cast<Quads>(outside);
    if ((anyOutside[0] | anyOutside[1] | anyOutside[2] | anyOutside[3]) != 0) {
        return false;
    }
    transpose(pass1, columns);
    idctLanes(columns, out, kConstBits + kPass1Bits + 3);
    transpose(out, rows);
    return true;
}

// A row of results within lo..hi, in 16 bits. Vectors by reference, and
// only 16-byte ones returned: a wider vector passed by value to or from the
// clone without AVX would change how it is passed (clang refuses it).
[[gnu::always_inline]] inline Shorts8 narrowRow(const Lanes& row, int lo, int hi) {
    Lanes v = row < lo ? lo : row;
    v = v > hi ? hi : v;
    return __builtin_convertvector(v, Shorts8);
}

// Two rows of results side by side as samples, each added to the samples in
// `old` when it is given (16-bit lanes narrow to bytes in few instructions,
// 32-bit lanes do not).
[[gnu::always_inline]] inline RowPair rowPairSamples(const Lanes& first, const Lanes& second,
                                                     const RowPair* old) {
    // Beyond -256..511 a result clamps the same whatever the sample it is added to.
    const int lo = old != nullptr ? -256 : 0;
    const int hi = old != nullptr ? 511 : 255;
    Shorts16 v = platform::pickLanes<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(
        narrowRow(first, lo, hi), narrowRow(second, lo, hi));
    if (old != nullptr) {
        v += __builtin_convertvector(*old, Shorts16);
    }
    v = v < 0 ? 0 : v;
    v = v > 255 ? 255 : v;
    return __builtin_convertvector(v, RowPair);
}

}  // namespace

__attribute__((target_clones("avx2", "default"))) void inverseTransformReplace(const std::int16_t* coefficients,
                                                                               std::uint8_t* out) {
    if (dcOnly(coefficients)) {
        std::memset(out, clampByte(dcValue(coefficients)), 64);
        return;
    }
    Lanes rows[8];
    if (idctVector(coefficients, rows)) {
        for (int r = 0; r < 8; r += 2) {
            const RowPair bytes = rowPairSamples(rows[r], rows[r + 1], nullptr);
            std::memcpy(out + 8 * r, &bytes, sizeof bytes);
        }
        return;
    }
    std::int64_t v[64];
    idct(coefficients, v);
    for (int i = 0; i < 64; ++i) out[i] = clampByte(v[i]);
}

__attribute__((target_clones("avx2", "default"))) void inverseTransformAdd(const std::int16_t* coefficients,
                                                                           std::uint8_t* out) {
    if (dcOnly(coefficients)) {
        const std::int64_t dc = dcValue(coefficients);
        for (int i = 0; i < 64; ++i) out[i] = clampByte(dc + out[i]);
        return;
    }
    Lanes rows[8];
    if (idctVector(coefficients, rows)) {
        for (int r = 0; r < 8; r += 2) {
            RowPair old;
            std::memcpy(&old, out + 8 * r, sizeof old);
            const RowPair bytes = rowPairSamples(rows[r], rows[r + 1], &old);
            std::memcpy(out + 8 * r, &bytes, sizeof bytes);
        }
        return;
    }
    std::int64_t v[64];
    idct(coefficients, v);
    for (int i = 0; i < 64; ++i) out[i] = clampByte(v[i] + out[i]);
}

void computeConversionLayout(KcExpandContextData& ctx) {
    const Layout& l = ctx.layout;
    const bool grey = !l.colour || ctx.settings.grey;
    ctx.conversionFlags = (grey ? 2 : 0) | (l.chroma420 ? 1 : 0);
}

bool layOut(KcExpandContextData& ctx, int kind, int widthBlocks, int heightBlocks, bool colour, bool chroma420,
            bool raw) {
    if (widthBlocks <= 0 || heightBlocks <= 0) {
        return false;
    }
    const int mbWidth = (widthBlocks + 1) / 2;
    const int mbHeight = (heightBlocks + 1) / 2;
    const int macroblocks = mbWidth * mbHeight;
    const int lumaBlocks = 4 * macroblocks;
    const int chromaBlocks = colour ? (chroma420 ? macroblocks : lumaBlocks) : 0;
    const int totalBlocks = lumaBlocks + 2 * chromaBlocks;
    // The stores hold one CIF picture: refuse anything larger.
    if (lumaBlocks > kMaxLumaBlocks || totalBlocks > kMaxBlocks || mbWidth * 16 > 352 || mbHeight * 16 > 288) {
        return false;
    }
    Layout& l = ctx.layout;
    // Only the raw flag of a block picture changing keeps every block where
    // it was: the marks of blocks not yet painted stay.
    const bool sameBlocks = l.kind == kind && l.widthBlocks == widthBlocks && l.heightBlocks == heightBlocks &&
                            l.colour == colour && l.chroma420 == chroma420;
    l.kind = kind;
    l.widthBlocks = widthBlocks;
    l.heightBlocks = heightBlocks;
    l.mbWidth = mbWidth;
    l.mbHeight = mbHeight;
    l.macroblocks = macroblocks;
    l.lumaBlocks = lumaBlocks;
    l.chromaBlocks = chromaBlocks;
    l.totalBlocks = totalBlocks;
    l.cbOffset = lumaBlocks * 64;
    l.crOffset = l.cbOffset + chromaBlocks * 64;
    l.colour = colour;
    l.chroma420 = chroma420;
    l.raw = raw;

    ctx.blockOrder.fill(0);
    for (int r = 0; r < heightBlocks; ++r) {
        for (int c = 0; c < widthBlocks; ++c) {
            const int raster = r * widthBlocks + c;
            if (raster < kMaxLumaBlocks) {
                ctx.blockOrder[std::size_t(raster)] =
                    std::uint16_t(4 * ((r / 2) * mbWidth + (c / 2)) + 2 * (r % 2) + (c % 2));
            }
        }
    }
    for (int y = 0; y < mbHeight * 16; ++y) {
        ctx.lumaRow[std::size_t(y)] = (y >> 4) * mbWidth * 256 + ((y >> 3) & 1) * 128 + (y & 7) * 8;
    }
    for (int x = 0; x < mbWidth * 16; ++x) {
        ctx.lumaCol[std::size_t(x)] = (x >> 4) * 256 + ((x >> 3) & 1) * 64 + (x & 7);
    }
    for (int y = 0; y < mbHeight * 8; ++y) {
        ctx.chromaRow[std::size_t(y)] = (y >> 3) * mbWidth * 64 + (y & 7) * 8;
    }
    for (int x = 0; x < mbWidth * 8; ++x) {
        ctx.chromaCol[std::size_t(x)] = (x >> 3) * 64 + (x & 7);
    }
    if (!sameBlocks) {
        ctx.changed.fill(0);
    }
    computeConversionLayout(ctx);
    return true;
}

namespace {

// Copies a w x h window of a plane whose top-left sample is (x0, y0) into
// `out` (rows of w), coordinates clamped to the plane.
void fetch(const std::uint8_t* plane, const int* rowPart, const int* colPart, int planeWidth, int planeHeight, int x0,
           int y0, int w, int h, std::uint8_t* out, int outStride) {
    int cols[17];
    if (x0 >= 0 && x0 + w <= planeWidth && y0 >= 0 && y0 + h <= planeHeight) {
        for (int c = 0; c < w; ++c) cols[c] = colPart[x0 + c];
        for (int r = 0; r < h; ++r) {
            const std::uint8_t* row = plane + rowPart[y0 + r];
            for (int c = 0; c < w; ++c) out[r * outStride + c] = row[cols[c]];
        }
        return;
    }
    for (int c = 0; c < w; ++c) {
        cols[c] = colPart[std::clamp(x0 + c, 0, planeWidth - 1)];
    }
    for (int r = 0; r < h; ++r) {
        const std::uint8_t* row = plane + rowPart[std::clamp(y0 + r, 0, planeHeight - 1)];
        for (int c = 0; c < w; ++c) {
            out[r * outStride + c] = row[cols[c]];
        }
    }
}

// The (n + 1) square window of a half-pixel prediction whose top-left sample
// is (x0, y0), in rows of kWindowStride: from the whole 8-sample rows of the
// blocks it crosses when it lies inside the plane (the row starts at
// `window` + the returned offset), else sample by sample with clamped
// coordinates (offset 0). `window` holds (n + 1) rows, zeroed by the caller.
constexpr int kWindowStride = 24;

int fetchWindow(const std::uint8_t* plane, const int* rowPart, const int* colPart, int planeWidth, int planeHeight,
                int x0, int y0, int n, std::uint8_t* window) {
    const int w = n + 1;
    if (x0 < 0 || x0 + w > planeWidth || y0 < 0 || y0 + w > planeHeight) {
        fetch(plane, rowPart, colPart, planeWidth, planeHeight, x0, y0, w, w, window, kWindowStride);
        return 0;
    }
    // The window's rows lie in 8-sample block rows from column x0 - offset
    // (a multiple of 8, as the plane's width is): two of them for 9 samples,
    // three for 17.
    const int offset = x0 & 7;
    const int segments = n == 16 ? 3 : 2;
    int cols[3];
    for (int k = 0; k < segments; ++k) cols[k] = colPart[x0 - offset + 8 * k];
    for (int r = 0; r < w; ++r) {
        const std::uint8_t* row = plane + rowPart[y0 + r];
        for (int k = 0; k < segments; ++k) std::memcpy(window + r * kWindowStride + 8 * k, row + cols[k], 8);
    }
    return offset;
}

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Words16 = std::int16_t __attribute__((vector_size(32)));
using Halves = std::uint64_t __attribute__((vector_size(16)));

// Sixteen samples of a window row from `at`, each with its right neighbour
// added when `hx`. Vectors by reference: a 32-byte one returned by value
// from the clone without AVX would change how it is passed.
[[gnu::always_inline]] inline void windowRow(const std::uint8_t* at, int hx, Words16& out) {
    Bytes16 v;
    std::memcpy(&v, at, sizeof v);
    out = __builtin_convertvector(v, Words16);
    if (hx) {
        std::memcpy(&v, at + 1, sizeof v);
        out += __builtin_convertvector(v, Words16);
    }
}

// Half-pixel interpolation of an n x n prediction (n 16 or 8) from its window
// (rows of kWindowStride, 16 bytes readable from each sample), sixteen samples
// a row in 16-bit lanes. Row r goes to rows[r >> 3] + (r & 7) * 8: for 16,
// its left half there and its right half 64 bytes on (the next block).
__attribute__((target_clones("avx2", "default"))) void interpolate(const std::uint8_t* win, int n, int hx, int hy,
                                                                   std::uint8_t* const* rows) {
    Words16 below;
    windowRow(win, hx, below);
    for (int r = 0; r < n; ++r) {
        const Words16 above = below;
        Words16 p;
        if (!hy) {
            p = hx ? (above + 1) >> 1 : above;
        } else {
            windowRow(win + (r + 1) * kWindowStride, hx, below);
            p = hx ? (above + below + 2) >> 2 : (above + below + 1) >> 1;
        }
        const Halves halves = reinterpret_cast<Halves>(__builtin_convertvector(p, Bytes16));
        std::uint8_t* dst = rows[r >> 3] + (r & 7) * 8;
        const std::uint64_t left = halves[0];
        std::memcpy(dst, &left, 8);
        if (n == 16) {
            const std::uint64_t right = halves[1];
            std::memcpy(dst + 64, &right, 8);
        }
        if (!hy && r + 1 < n) {
            windowRow(win + (r + 1) * kWindowStride, hx, below);
        }
    }
}

// Writes a 16x16 raster prediction into the macroblock's four luma blocks.
void storeLuma(std::uint8_t* mb, const std::uint8_t* pred) {
    for (int r = 0; r < 16; ++r) {
        std::uint8_t* block = mb + ((r >> 3) * 2) * 64 + (r & 7) * 8;
        std::memcpy(block, pred + r * 16, 8);
        std::memcpy(block + 64, pred + r * 16 + 8, 8);
    }
}

// The H.261 loop filter on one 8x8 block in place: vertical, then horizontal,
// each pass truncating.
void filterBlock(std::uint8_t* b) {
    std::uint8_t t[64];
    std::memcpy(t, b, 64);
    for (int r = 1; r < 7; ++r) {
        for (int c = 0; c < 8; ++c) {
            t[r * 8 + c] = std::uint8_t((b[(r - 1) * 8 + c] + 2 * b[r * 8 + c] + b[(r + 1) * 8 + c]) / 4);
        }
    }
    for (int r = 0; r < 8; ++r) {
        b[r * 8] = t[r * 8];
        b[r * 8 + 7] = t[r * 8 + 7];
        for (int c = 1; c < 7; ++c) {
            b[r * 8 + c] = std::uint8_t((t[r * 8 + c - 1] + 2 * t[r * 8 + c] + t[r * 8 + c + 1]) / 4);
        }
    }
}

// The ITU form of the filter: both directions at full precision, one rounding.
void filterBlockItu(std::uint8_t* b) {
    int t[64];
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int s = b[r * 8 + c];
            t[r * 8 + c] = c == 0 || c == 7 ? 4 * s : b[r * 8 + c - 1] + 2 * s + b[r * 8 + c + 1];
        }
    }
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int s = t[r * 8 + c];
            const int v = r == 0 || r == 7 ? 4 * s : t[(r - 1) * 8 + c] + 2 * s + t[(r + 1) * 8 + c];
            b[r * 8 + c] = std::uint8_t((v + 8) >> 4);
        }
    }
}

}  // namespace

void predictH263(KcExpandContextData& ctx, int mbx, int mby, int mvx, int mvy) {
    const Layout& l = ctx.layout;
    const int mb = mby * l.mbWidth + mbx;
    std::uint8_t win[17 * kWindowStride] = {};
    const int lumaW = l.mbWidth * 16;
    const int lumaH = l.mbHeight * 16;
    int offset = fetchWindow(ctx.storeB, ctx.lumaRow.data(), ctx.lumaCol.data(), lumaW, lumaH,
                             mbx * 16 + (mvx >> 1), mby * 16 + (mvy >> 1), 16, win);
    std::uint8_t* const luma = ctx.storeA + macroblockLuma(ctx, mb);
    std::uint8_t* const lumaRows[2] = {luma, luma + 128};
    interpolate(win + offset, 16, mvx & 1, mvy & 1, lumaRows);
    if (!l.colour) {
        return;
    }
    // Chroma: half the luma vector, quarter positions taken as half positions.
    const int cx = (mvx >> 1) | (mvx & 1);
    const int cy = (mvy >> 1) | (mvy & 1);
    const int chromaW = l.mbWidth * 8;
    const int chromaH = l.mbHeight * 8;
    for (int plane = 0; plane < 2; ++plane) {
        const int planeOffset = plane == 0 ? l.cbOffset : l.crOffset;
        offset = fetchWindow(ctx.storeB + planeOffset, ctx.chromaRow.data(), ctx.chromaCol.data(), chromaW, chromaH,
                             mbx * 8 + (cx >> 1), mby * 8 + (cy >> 1), 8, win);
        std::uint8_t* const block = ctx.storeA + planeOffset + mb * 64;
        interpolate(win + offset, 8, cx & 1, cy & 1, &block);
    }
}

void predictH261(KcExpandContextData& ctx, int mbx, int mby, int mvx, int mvy, bool filter) {
    const Layout& l = ctx.layout;
    const int mb = mby * l.mbWidth + mbx;
    if (mvx != 0 || mvy != 0) {
        std::uint8_t win[16 * 16];
        fetch(ctx.storeB, ctx.lumaRow.data(), ctx.lumaCol.data(), l.mbWidth * 16, l.mbHeight * 16, mbx * 16 + mvx,
              mby * 16 + mvy, 16, 16, win, 16);
        storeLuma(ctx.storeA + macroblockLuma(ctx, mb), win);
        if (l.colour) {
            // Chroma moves by (v + 1) / 2, truncated toward zero (v / 2 in the
            // ITU reconstruction).
            const int round = ctx.ituH261 ? 0 : 1;
            const int cx = (mvx + round) / 2;
            const int cy = (mvy + round) / 2;
            for (int plane = 0; plane < 2; ++plane) {
                const int offset = plane == 0 ? l.cbOffset : l.crOffset;
                fetch(ctx.storeB + offset, ctx.chromaRow.data(), ctx.chromaCol.data(), l.mbWidth * 8,
                      l.mbHeight * 8, mbx * 8 + cx, mby * 8 + cy, 8, 8, ctx.storeA + offset + mb * 64, 8);
            }
        }
    }
    if (filter) {
        void (*const apply)(std::uint8_t*) = ctx.ituH261 ? filterBlockItu : filterBlock;
        for (int b = 0; b < 4; ++b) apply(ctx.storeA + macroblockLuma(ctx, mb) + b * 64);
        if (l.colour) {
            apply(ctx.storeA + macroblockCb(ctx, mb));
            apply(ctx.storeA + macroblockCr(ctx, mb));
        }
    }
}

void updateReference(KcExpandContextData& ctx) {
    const Layout& l = ctx.layout;
    if (l.kind != kKindH263 && l.kind != kKindH261) {
        return;  // block pictures have no reference
    }
    for (int mb = 0; mb < l.macroblocks; ++mb) {
        std::uint8_t& mark = ctx.changed[std::size_t(mb)];
        if ((mark & (kChangedSincePaint | kNotInReference)) == 0) {
            continue;
        }
        mark &= std::uint8_t(~kNotInReference);
        std::memcpy(ctx.storeB + macroblockLuma(ctx, mb), ctx.storeA + macroblockLuma(ctx, mb), 256);
        if (l.colour) {
            std::memcpy(ctx.storeB + macroblockCb(ctx, mb), ctx.storeA + macroblockCb(ctx, mb), 64);
            std::memcpy(ctx.storeB + macroblockCr(ctx, mb), ctx.storeA + macroblockCr(ctx, mb), 64);
        }
    }
}

}  // namespace kcexpand
