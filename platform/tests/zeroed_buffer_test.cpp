#include "platform/zeroed_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>

using platform::ZeroedBuffer;

namespace {

bool allZero(const ZeroedBuffer& buffer) {
    return std::all_of(buffer.data(), buffer.data() + buffer.size(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// Sizes on and off page bounds: the buffer starts zero, keeps what is written
// at both ends and in between, and reads zero again after clear().
TEST(ZeroedBuffer, StartsZeroKeepsWritesAndClearsBackToZero) {
    for (std::size_t size : {std::size_t(1), std::size_t(4095), std::size_t(4096), std::size_t(1024001)}) {
        SCOPED_TRACE(size);
        ZeroedBuffer buffer(size);
        ASSERT_EQ(buffer.size(), size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 16, 0u);
        EXPECT_TRUE(allZero(buffer));
        std::span<std::uint8_t> view = buffer;
        for (std::size_t at = 0; at < size; at += 997) view[at] = std::uint8_t(at | 1);
        buffer[size - 1] = 0xAB;
        for (std::size_t at = 0; at < size - 1; at += 997) EXPECT_EQ(buffer[at], std::uint8_t(at | 1));
        EXPECT_EQ(buffer[size - 1], 0xAB);
        buffer.clear();
        EXPECT_TRUE(allZero(buffer));
        buffer[0] = 7;  // pages given back are made again on the next write
        EXPECT_EQ(buffer[0], 7);
    }
}

TEST(ZeroedBuffer, NothingAskedOrNothingToHaveIsEmpty) {
    EXPECT_TRUE(ZeroedBuffer(0).empty());
    EXPECT_TRUE(ZeroedBuffer(SIZE_MAX / 2).empty());
    ZeroedBuffer none;
    none.clear();
    EXPECT_EQ(none.data(), nullptr);
}

TEST(ZeroedBuffer, MovingHandsTheSamePagesOn) {
    ZeroedBuffer first(10000);
    first[9999] = 3;
    std::uint8_t* const pages = first.data();
    ZeroedBuffer second(std::move(first));
    EXPECT_TRUE(first.empty());
    ASSERT_EQ(second.data(), pages);
    EXPECT_EQ(second[9999], 3);
    ZeroedBuffer third(5);
    third = std::move(second);
    EXPECT_EQ(third.size(), 10000u);
    EXPECT_EQ(third[9999], 3);
}

// Running off the end stops the program at the first byte past the last
// 16-byte step, in every build.
TEST(ZeroedBufferDeathTest, WritingPastTheEndStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ZeroedBuffer buffer(4096 * 3);
            volatile std::uint8_t* end = buffer.data() + buffer.size();
            end[0] = 1;
        },
        "");
}
