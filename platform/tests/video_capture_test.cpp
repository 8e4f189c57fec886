// The capture drivers: the machine's devices, then the synthetic source,
// which moves from one picture to the next; a device that is not there
// opens no source.

#include "platform/video_capture.h"

#include <gtest/gtest.h>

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
