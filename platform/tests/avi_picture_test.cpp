// The AVI file library's pictures: the conversion into the encoders' planar
// pictures (colours as JPEG and MPEG define them, chroma the mean of its
// 2 x 2 pixels, bottom-up rows, odd edges), and files whose frames, decoded
// by ffmpeg, show the colours that were written; a film on the disk before
// it takes its name.

#include "platform/avi/avi_file.h"
#include "platform/avi/yuv_convert.h"
#include "platform/testing/child_process.h"
#include "platform/testing/system_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using platform::avi::BgrToYuv420;
using platform::avi::PlanarPicture;
using platform::avi::YuvRange;

namespace {

struct Bgr {
    int b, g, r;
};

// The reference conversion in floating point: JPEG's full-range YCbCr, or
// the same values scaled into MPEG's studio range.
struct Yuv {
    double y, cb, cr;
};
Yuv reference(Bgr c, YuvRange range) {
    const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    const double cb = 128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
    const double cr = 128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
    const auto clamp = [](double v) { return std::clamp(v, 0.0, 255.0); };
    if (range == YuvRange::Full) return {clamp(y), clamp(cb), clamp(cr)};
    return {16 + y * 219 / 255, 128 + (clamp(cb) - 128) * 224 / 255, 128 + (clamp(cr) - 128) * 224 / 255};
}

// A converted picture with planes of exactly their size, so that a write
// past one is caught.
struct Planes {
    int width, height;
    std::vector<std::uint8_t> y, cb, cr;
    Planes(int w, int h)
        : width(w), height(h), y(std::size_t(w) * h), cb(std::size_t((w + 1) / 2) * ((h + 1) / 2)), cr(cb.size()) {}
    PlanarPicture picture() { return {{y.data(), cb.data(), cr.data()}, {width, (width + 1) / 2, (width + 1) / 2}}; }
    int lumaAt(int x, int row) const { return y[std::size_t(row) * width + x]; }
    int cbAt(int x, int row) const { return cb[std::size_t(row) * ((width + 1) / 2) + x]; }
    int crAt(int x, int row) const { return cr[std::size_t(row) * ((width + 1) / 2) + x]; }
};

// Top-down rows of `width` pixels coloured by `colour(x, y)`.
template <typename Colour>
std::vector<std::uint8_t> draw(int width, int height, Colour colour) {
    std::vector<std::uint8_t> rows(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Bgr c = colour(x, y);
            std::uint8_t* p = rows.data() + (std::size_t(y) * width + x) * 3;
            p[0] = std::uint8_t(c.b), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.r);
        }
    }
    return rows;
}

}  // namespace

// Each colour in both ranges, a uniform 4 x 2 picture: every sample within
// one step of the reference (JPEG's own rounding).
TEST(AviPictureConversion, ColoursFollowTheJpegAndStudioRanges) {
    const Bgr colours[] = {{0, 0, 0},   {255, 255, 255}, {0, 0, 255},   {0, 255, 0},  {255, 0, 0},
                           {0, 255, 255}, {128, 128, 128}, {30, 200, 90}, {250, 5, 120}};
    for (const YuvRange range : {YuvRange::Full, YuvRange::Studio}) {
        for (const Bgr c : colours) {
            SCOPED_TRACE(testing::Message() << "range " << int(range) << " bgr " << c.b << "," << c.g << "," << c.r);
            const auto rows = draw(4, 2, [&](int, int) { return c; });
            Planes out(4, 2);
            BgrToYuv420(rows.data(), 12, 4, 2, range, out.picture());
            const Yuv want = reference(c, range);
            for (const std::uint8_t v : out.y) EXPECT_NEAR(v, want.y, 1.0);
            for (const std::uint8_t v : out.cb) EXPECT_NEAR(v, want.cb, 1.0);
            for (const std::uint8_t v : out.cr) EXPECT_NEAR(v, want.cr, 1.0);
        }
    }
}

// A chroma sample is the mean of its four pixels, whose luma stays their own;
// a bottom-up picture read with a negative stride comes out top-down.
TEST(AviPictureConversion, ChromaIsTheMeanOfItsBlockAndBottomUpRowsTurn) {
    const Bgr red{0, 0, 255}, blue{255, 0, 0};
    // Top row red, bottom row blue, stored bottom-up: blue first in memory.
    const auto stored = draw(2, 2, [&](int, int y) { return y == 0 ? blue : red; });
    Planes out(2, 2);
    BgrToYuv420(stored.data() + 6, -6, 2, 2, YuvRange::Full, out.picture());
    EXPECT_NEAR(out.lumaAt(0, 0), reference(red, YuvRange::Full).y, 1.0);
    EXPECT_NEAR(out.lumaAt(1, 0), reference(red, YuvRange::Full).y, 1.0);
    EXPECT_NEAR(out.lumaAt(0, 1), reference(blue, YuvRange::Full).y, 1.0);
    const Yuv mean = reference(Bgr{128, 0, 128}, YuvRange::Full);  // (red + blue) / 2, to half a step
    EXPECT_NEAR(out.cbAt(0, 0), mean.cb, 1.0);
    EXPECT_NEAR(out.crAt(0, 0), mean.cr, 1.0);
}

// Odd widths and heights: the last column and row make chroma of their own
// pixels alone, and nothing is written past the planes (a wider picture
// checks the long rows' vector code against the short ones').
TEST(AviPictureConversion, OddEdgesUseTheirOwnPixels) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1, 1}, Size{5, 3}, Size{3, 4}, Size{71, 37}}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        // Left of the last column green, the last column blue; the last row white.
        const int w = size.width, h = size.height;
        const Bgr green{0, 255, 0}, blue{255, 0, 0}, white{255, 255, 255};
        const auto colour = [&](int x, int y) { return y == h - 1 && h % 2 == 1 ? white : x == w - 1 ? blue : green; };
        const auto rows = draw(w, h, colour);
        Planes out(w, h);
        BgrToYuv420(rows.data(), std::ptrdiff_t(w) * 3, w, h, YuvRange::Full, out.picture());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) EXPECT_NEAR(out.lumaAt(x, y), reference(colour(x, y), YuvRange::Full).y, 1.0);
        }
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        if (w % 2 == 1 && h > 1) {
            EXPECT_NEAR(out.cbAt(cw - 1, 0), reference(blue, YuvRange::Full).cb, 1.0);
            if (w > 1) {
                EXPECT_NEAR(out.cbAt(0, 0), reference(green, YuvRange::Full).cb, 1.0);
            }
        }
        if (h % 2 == 1) {
            for (int x = 0; x < cw; ++x) EXPECT_NEAR(out.crAt(x, ch - 1), 128.0, 1.0);
        }
    }
}

namespace {

// The frames of a video file as ffmpeg decodes them: top-down BGR rows.
std::vector<std::uint8_t> decodeFrames(const std::string& path) {
    std::vector<std::uint8_t> pixels;
    const std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt bgr24 - 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return pixels;
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) pixels.insert(pixels.end(), buffer, buffer + n);
    ::pclose(pipe);
    return pixels;
}

}  // namespace

// Colour bars written through each encoder, bottom-up and top-down, come
// back from ffmpeg in their colours and the right way up.
TEST(AviFilePictures, EncodedFramesKeepTheirColoursAndOrientation) {
    constexpr int kWidth = 96, kHeight = 64, kBars = 6;
    const Bgr bars[kBars] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 200, 0}, {200, 0, 200}, {0, 0, 0}};
    // Bars across the top half; the bottom half grey.
    const auto colour = [&](int x, int y) { return y < kHeight / 2 ? bars[x / (kWidth / kBars)] : Bgr{90, 90, 90}; };
    const auto topDown = draw(kWidth, kHeight, colour);
    const std::size_t stride = kWidth * 3;
    for (const auto compressor : {platform::avi::Compressor::MotionJpeg, platform::avi::Compressor::Mpeg4}) {
        for (const bool bottomUp : {true, false}) {
            SCOPED_TRACE(testing::Message() << "compressor " << int(compressor)
                                            << (bottomUp ? " bottom-up" : " top-down"));
            std::vector<std::uint8_t> image(sizeof(BITMAPINFOHEADER) + topDown.size());
            const BITMAPINFOHEADER header{40, kWidth, bottomUp ? kHeight : -kHeight, 1, 24, 0, DWORD(topDown.size()),
                                          0, 0, 0, 0};
            std::memcpy(image.data(), &header, sizeof header);
            for (int y = 0; y < kHeight; ++y) {
                const int stored = bottomUp ? kHeight - 1 - y : y;
                std::memcpy(image.data() + sizeof header + stride * stored, topDown.data() + stride * y, stride);
            }
            const std::string path = std::string(std::getenv("VELMOOR_HOME")) + "/bars.avi";
            platform::avi::AviWriter writer;
            std::string error;
            ASSERT_TRUE(writer.Open(path, compressor, kWidth, kHeight, 5, &error)) << error;
            for (int i = 0; i < 2; ++i) {
                const auto* written = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
                ASSERT_TRUE(writer.WriteImage(written, image.size(), &error)) << error;
            }
            ASSERT_TRUE(writer.Close(&error)) << error;
            const auto frames = decodeFrames(path);
            ASSERT_EQ(frames.size(), 2 * topDown.size());
            // Away from the edges of the bars and halves, each pixel within a
            // few steps of what was written.
            for (int y = 4; y < kHeight - 4; ++y) {
                if (std::abs(y - kHeight / 2) < 4) continue;
                for (int x = 0; x < kWidth; ++x) {
                    const int inBar = x % (kWidth / kBars);
                    if (y < kHeight / 2 && (inBar < 3 || inBar > kWidth / kBars - 4)) continue;
                    for (int c = 0; c < 3; ++c) {
                        const int got = frames[stride * y + 3 * x + c];
                        const int want = topDown[stride * y + 3 * x + c];
                        ASSERT_NEAR(got, want, 8) << "at " << x << "," << y << " channel " << c;
                    }
                }
            }
        }
    }
}

// Writes a film of two grey pictures under args[0] once the parent traces it.
VELMOOR_TEST_CHILD(filmUnderTrace) {
    constexpr int kWidth = 32, kHeight = 24;
    std::vector<std::uint8_t> image(sizeof(BITMAPINFOHEADER) + kWidth * kHeight * 3, 0x80);
    const BITMAPINFOHEADER header{40, kWidth, kHeight, 1, 24, 0, DWORD(kWidth * kHeight * 3), 0, 0, 0, 0};
    std::memcpy(image.data(), &header, sizeof header);
    platform::avi::AviWriter writer;
    if (!writer.Open(args.at(0), platform::avi::Compressor::MotionJpeg, kWidth, kHeight, 5)) return 3;
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return velmoor::testing::kCannotBeTraced;
    ::raise(SIGSTOP);
    bool written = true;
    for (int i = 0; i < 2 && written; ++i) {
        written = writer.WriteImage(reinterpret_cast<const BITMAPINFOHEADER*>(image.data()), image.size());
    }
    written = written && writer.Close();
    // Ends at once: the leak check at exit cannot run while traced.
    ::_exit(written ? 0 : 4);
}

// A finished film is on the disk before it takes its name, replacing an
// earlier film of that name, and the name before Close returns: a power cut
// leaves the earlier film or the whole new one, never a name on an empty
// file. The film is written under a hidden name of its own, so that a user's
// file named as the film with ".part" behind is never written over. The
// writer is a child process whose system calls are stopped and read.
TEST(AviFilePictures, AFilmIsOnTheDiskBeforeItTakesItsName) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the calls are read from x86-64 registers";
#else
    const std::filesystem::path folder =
        std::filesystem::path(std::getenv("VELMOOR_HOME")) / "Filme Gr\xC3\xBC\xC3\x9F" "e";
    std::filesystem::create_directories(folder);
    const std::string film = (folder / "Einfahrt \xC3\x96st.avi").string();
    std::FILE* earlier = std::fopen(film.c_str(), "wb");
    ASSERT_NE(earlier, nullptr);
    std::fputs("ein fr\xC3\xBCherer Film", earlier);
    std::fclose(earlier);
    const std::string usersPart = film + ".part";
    const std::string usersText = "Notizen zur Einfahrt \xE2\x80\x93 nicht l\xC3\xB6schen";
    std::FILE* users = std::fopen(usersPart.c_str(), "wb");
    ASSERT_NE(users, nullptr);
    std::fputs(usersText.c_str(), users);
    std::fclose(users);
    std::vector<std::string> steps;
    ASSERT_NO_FATAL_FAILURE(velmoor::testing::followChildsDiskSteps("filmUnderTrace", {film}, steps));
    if (::testing::Test::IsSkipped()) return;
    const auto naming = velmoor::testing::namingIn(steps, film);
    ASSERT_TRUE(naming.has_value()) << "the film never took its name";
    EXPECT_EQ(std::filesystem::path(naming->from).parent_path(), folder);
    EXPECT_EQ(std::filesystem::path(naming->from).filename().string().rfind(".part.", 0), 0u) << naming->from;
    EXPECT_TRUE(naming->onTheDiskBefore) << "the film was not on the disk when it took its name";
    EXPECT_TRUE(naming->nameOnTheDisk) << "the name was not on the disk when Close returned";
    EXPECT_EQ(decodeFrames(film).size(), 2u * 32 * 24 * 3);
    std::ifstream kept(usersPart, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), usersText)
        << "the user's own file was written over";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
#endif
}
