// The capture drivers: the machine's devices, then the synthetic source,
// which moves from one picture to the next; a device that is not there
// opens no source.

#include "platform/video_capture.h"

#include "platform/test_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

TEST(VideoCapture, TheSyntheticSourceComesLastAndGivesMovingPictures) {
    unsigned index = 0;
    std::optional<platform::CaptureDriver> last;
    while (auto driver = platform::captureDriver(index)) {
        last = driver;
        ++index;
    }
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(last->device.empty());
    EXPECT_EQ(last->name, "Velmoor test pattern");
    EXPECT_FALSE(platform::captureDriver(index).has_value());

    auto source = platform::CaptureSource::open(*last);
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(source->capabilities().overlay);
    EXPECT_FALSE(source->capabilities().formatDialog);
    platform::RgbPicture first;
    platform::RgbPicture second;
    ASSERT_TRUE(source->grab(first));
    ASSERT_TRUE(source->grab(second));
    EXPECT_EQ(first.width, 320);
    EXPECT_EQ(first.height, 240);
    EXPECT_EQ(first.bgr.size(), 320u * 240u * 3u);
    EXPECT_NE(first.bgr, second.bgr);  // the square has moved

    EXPECT_EQ(platform::CaptureSource::open({"No such camera", "1.0", "/dev/video-none"}), nullptr);
}

namespace {

// The clock's white dots in the picture's strip: their leftmost and
// rightmost columns and the height of a glyph's dot (the glyphs are 7 dots
// high).
struct ClockExtent {
    int left = -1, right = -1, dot = 0;
};

ClockExtent clockExtent(const platform::RgbPicture& picture) {
    ClockExtent extent;
    int top = -1, bottom = -1;
    for (int y = platform::clockStripTop(picture.height); y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (picture.pixel(x, y)[1] != 235) continue;
            if (extent.left < 0 || x < extent.left) extent.left = x;
            extent.right = std::max(extent.right, x);
            if (top < 0) top = y;
            bottom = y;
        }
    }
    extent.dot = top < 0 ? 0 : (bottom - top + 1) / 7;
    return extent;
}

}  // namespace

// The clock shows whole across the picture, a margin on either side, at every
// size the cameras give (the capture service's, the stand-in site's, a quarter
// of its quad picture), for every camera and the longest frame number: its
// dots span the whole text, glyph cells of 6 dots less the last one's gap.
TEST(VideoCapture, TheSyntheticClockShowsWholeAcrossThePicture) {
    // The synthetic source: the last driver.
    std::optional<platform::CaptureDriver> synthetic;
    for (unsigned index = 0; auto driver = platform::captureDriver(index); ++index) synthetic = driver;
    ASSERT_TRUE(synthetic.has_value());
    auto source = platform::CaptureSource::open(*synthetic);
    ASSERT_NE(source, nullptr);
    platform::RgbPicture grabbed;
    ASSERT_TRUE(source->grab(grabbed));
    struct Case {
        platform::RgbPicture picture;
        const char* text;
    };
    std::vector<Case> cases = {{grabbed, "C1 hh:mm:ss 0"}};
    for (const auto& [width, height] : {std::pair{320, 240}, {176, 144}, {352, 288}, {704, 576}, {160, 120}}) {
        cases.push_back({platform::drawTestPattern(width, height, 99999, 0, 0), "C1 hh:mm:ss 99999"});
        cases.push_back({platform::drawTestPattern(width, height, 123456, 0, 11), "C12 hh:mm:ss 23456"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width) + " x " + std::to_string(c.picture.height) + " " + c.text);
        const ClockExtent clock = clockExtent(c.picture);
        ASSERT_GT(clock.dot, 0);
        EXPECT_EQ(clock.right - clock.left + 1, (6 * int(std::strlen(c.text)) - 1) * clock.dot);
        EXPECT_GE(clock.left, clock.dot);
        EXPECT_LT(clock.right, c.picture.width - clock.dot);
    }
}
