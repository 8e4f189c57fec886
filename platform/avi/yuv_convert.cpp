#include "platform/avi/yuv_convert.h"

#include <vector>

namespace platform::avi {

namespace {

// Weights in 1/65536 (the JPEG conversion's own fixed point); studio range
// folds its 219/255 and 224/255 into them. Each chroma row sums to nothing,
// so grey stays grey.
struct Weights {
    std::int32_t yr, yg, yb, yOffset;
    std::int32_t br, bg, bb;
    std::int32_t rr, rg, rb;
};

constexpr Weights kFull{19595, 38470, 7471, 1 << 15, -11059, -21709, 32768, 32768, -27439, -5329};
constexpr Weights kStudio{16829, 33039, 6416, (16 << 16) + (1 << 15), -9714, -19070, 28784, 28784, -24103, -4681};

// Chroma from the sums of four pixels: two more bits of fraction; rounded
// half down, as JPEG does, so that 255 never becomes 256.
constexpr std::int32_t kChromaOffset = (128 << 18) + (1 << 17) - 1;

// One row's luma. Plain loops over whole rows, which the compiler turns
// into vector code; a copy for AVX2 is taken where the processor has it.
[[gnu::target_clones("avx2", "default")]] void lumaRow(const Weights w, const std::uint8_t* __restrict row, int width,
                                                       std::uint8_t* __restrict out) {
    for (int x = 0; x < width; ++x) {
        out[x] = std::uint8_t((w.yb * row[3 * x] + w.yg * row[3 * x + 1] + w.yr * row[3 * x + 2] + w.yOffset) >> 16);
    }
}

// The chroma of each column of a pair of rows (`a` above `b`, the same row
// at an odd bottom edge), weighted but not yet scaled: the sum of the two
// pixels' contributions.
[[gnu::target_clones("avx2", "default")]] void chromaColumns(const Weights w, const std::uint8_t* __restrict a,
                                                             const std::uint8_t* __restrict b, int width,
                                                             std::int32_t* __restrict cb, std::int32_t* __restrict cr) {
    for (int x = 0; x < width; ++x) {
        const std::int32_t sb = a[3 * x] + b[3 * x];
        const std::int32_t sg = a[3 * x + 1] + b[3 * x + 1];
        const std::int32_t sr = a[3 * x + 2] + b[3 * x + 2];
        cb[x] = w.br * sr + w.bg * sg + w.bb * sb;
        cr[x] = w.rr * sr + w.rg * sg + w.rb * sb;
    }
}

// One row of chroma samples: each the mean of two columns.
[[gnu::target_clones("avx2", "default")]] void chromaSamples(const std::int32_t* __restrict cbColumns,
                                                             const std::int32_t* __restrict crColumns, int samples,
                                                             std::uint8_t* __restrict cb, std::uint8_t* __restrict cr) {
    for (int x = 0; x < samples; ++x) {
        cb[x] = std::uint8_t((cbColumns[2 * x] + cbColumns[2 * x + 1] + kChromaOffset) >> 18);
        cr[x] = std::uint8_t((crColumns[2 * x] + crColumns[2 * x + 1] + kChromaOffset) >> 18);
    }
}

void convert(const Weights& w, const std::uint8_t* top, std::ptrdiff_t stride, int width, int height,
             const PlanarPicture& out) {
    // One more column for an odd width: the last column stands in for it.
    const int samples = (width + 1) / 2;
    std::vector<std::int32_t> columns(4 * std::size_t(samples));
    std::int32_t* cbColumns = columns.data();
    std::int32_t* crColumns = cbColumns + 2 * samples;
    for (int y = 0; y < height; y += 2) {
        const bool last = y + 1 >= height;
        const std::uint8_t* a = top + stride * y;
        const std::uint8_t* b = last ? a : a + stride;
        std::uint8_t* ya = out.planes[0] + std::ptrdiff_t(out.strides[0]) * y;
        lumaRow(w, a, width, ya);
        if (!last) lumaRow(w, b, width, ya + out.strides[0]);
        chromaColumns(w, a, b, width, cbColumns, crColumns);
        if ((width & 1) != 0) {
            cbColumns[width] = cbColumns[width - 1];
            crColumns[width] = crColumns[width - 1];
        }
        chromaSamples(cbColumns, crColumns, samples, out.planes[1] + std::ptrdiff_t(out.strides[1]) * (y / 2),
                      out.planes[2] + std::ptrdiff_t(out.strides[2]) * (y / 2));
    }
}

}  // namespace

void BgrToYuv420(const std::uint8_t* top, std::ptrdiff_t stride, int width, int height, YuvRange range,
                 const PlanarPicture& out) {
    if (top == nullptr || width <= 0 || height <= 0) return;
    convert(range == YuvRange::Studio ? kStudio : kFull, top, stride, width, height, out);
}

}  // namespace platform::avi
