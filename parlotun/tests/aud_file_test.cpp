// The recording file: records back in the order written, the ring of 200
// that goes back to the start, records of any size the codec gives read
// whole, and torn or cut records that end the pass instead of the reading.

#include "parlotun/aud_file.h"
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace parlotun;

namespace {

std::string audPath() { return (platform::homeFolder() / "test_1.aud").string(); }

std::vector<BYTE> frameOf(int number, std::size_t bytes) {
    std::vector<BYTE> frame(bytes);
    for (std::size_t i = 0; i < bytes; ++i) frame[i] = static_cast<BYTE>(number + i);
    return frame;
}

void write(CAudRecordWriter& writer, int number, std::size_t bytes) {
    const auto frame = frameOf(number, bytes);
    ASSERT_TRUE(writer.Write(frame.data(), static_cast<DWORD>(frame.size())));
}

std::vector<BYTE> next(CAudRecordReader& reader) {
    std::vector<BYTE> frame;
    EXPECT_EQ(reader.Next(frame), CAudRecordReader::Result::Frame);
    return frame;
}

}  // namespace

TEST(AudFile, RecordsComeBackInOrderThenFromTheStart) {
    std::ofstream(audPath()) << "old content that the first record replaces";
    CAudRecordWriter writer(audPath());
    write(writer, 1, 24);
    write(writer, 2, 300);  // larger than any fixed room but the codec's own
    write(writer, 3, kMaxFrameBytes);
    CAudRecordReader reader(audPath());
    EXPECT_EQ(next(reader), frameOf(1, 24));
    EXPECT_EQ(next(reader), frameOf(2, 300));
    EXPECT_EQ(next(reader), frameOf(3, kMaxFrameBytes));
    std::vector<BYTE> frame;
    EXPECT_EQ(reader.Next(frame), CAudRecordReader::Result::Empty);
    EXPECT_EQ(next(reader), frameOf(1, 24));
    // Records written meanwhile are read as they come.
    write(writer, 4, 20);
    EXPECT_EQ(next(reader), frameOf(2, 300));
    EXPECT_EQ(next(reader), frameOf(3, kMaxFrameBytes));
    EXPECT_EQ(next(reader), frameOf(4, 20));
}

TEST(AudFile, TheTwoHundredAndFirstRecordLandsAtTheStartAndCutsATornRest) {
    CAudRecordWriter writer(audPath());
    for (int n = 1; n <= kRecordsPerRound; ++n) write(writer, n, 24);
    EXPECT_EQ(std::filesystem::file_size(audPath()), 200u * 28u);
    write(writer, 201, 24);  // over record 1, the same size: the rest stays
    EXPECT_EQ(std::filesystem::file_size(audPath()), 200u * 28u);
    {
        CAudRecordReader reader(audPath());
        EXPECT_EQ(next(reader), frameOf(201, 24));
        EXPECT_EQ(next(reader), frameOf(2, 24));
    }
    write(writer, 202, 20);  // shorter than record 2: what follows would be torn
    EXPECT_EQ(std::filesystem::file_size(audPath()), 28u + 24u);
    CAudRecordReader reader(audPath());
    EXPECT_EQ(next(reader), frameOf(201, 24));
    EXPECT_EQ(next(reader), frameOf(202, 20));
    std::vector<BYTE> frame;
    EXPECT_EQ(reader.Next(frame), CAudRecordReader::Result::Empty);
    EXPECT_EQ(next(reader), frameOf(201, 24));
}

TEST(AudFile, ATornOrCutRecordEndsThePassAndTheReadingGoesOn) {
    struct Case {
        const char* name;
        DWORD length;     // as the record's header says
        std::size_t bytes;  // as the file holds
    };
    const Case cases[] = {
        {"longer than any frame", kMaxFrameBytes + 1, 8},
        {"cut short", 100, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CAudRecordWriter writer(audPath());
            write(writer, 7, 24);
        }
        {
            std::ofstream append(audPath(), std::ios::binary | std::ios::app);
            const BYTE header[4] = {BYTE(c.length), BYTE(c.length >> 8), BYTE(c.length >> 16), BYTE(c.length >> 24)};
            append.write(reinterpret_cast<const char*>(header), 4);
            append.write(std::string(c.bytes, 'x').data(), static_cast<std::streamsize>(c.bytes));
        }
        CAudRecordReader reader(audPath());
        EXPECT_EQ(next(reader), frameOf(7, 24));
        std::vector<BYTE> frame;
        EXPECT_EQ(reader.Next(frame), CAudRecordReader::Result::Failed);
        EXPECT_TRUE(frame.empty());
        EXPECT_EQ(next(reader), frameOf(7, 24));  // back at the start
    }
    CAudRecordReader missing((platform::homeFolder() / "none.aud").string());
    std::vector<BYTE> frame;
    EXPECT_EQ(missing.Next(frame), CAudRecordReader::Result::Failed);
}
