/*
 * Tests serial-out escaping. A zero byte becomes backslash-0 and a backslash becomes two
 * backslashes. The text stops before any escape that would not fit in the room minus one
 * terminator byte. The piece splitter must produce pieces that join back into the same text,
 * without splitting a pair or going over its character or byte limits.
 */
#include "common/serial_out_escape.h"

#include <gtest/gtest.h>

TEST(SerialOutEscape, ZeroAndEscapeBytesAreEscapedWithinTheRoom) {
    const BYTE bytes[] = {0x41, 0x00, 0x5C, 0x42};
    EXPECT_EQ(EscapeSerialOutData(bytes, 4, 520), std::string("A\\0\\\\B"));
    // A byte whose escape does not fit ends the text, a terminator's room kept.
    EXPECT_EQ(EscapeSerialOutData(bytes, 4, 4), std::string("A\\0"));
    // With a room of 3 only two characters fit, so the "\0" pair after "A" is dropped as a whole.
    EXPECT_EQ(EscapeSerialOutData(bytes, 4, 3), std::string("A"));
    const std::vector<BYTE> zeros(300, 0);
    // 300 zeros escape to 600 characters. A room of 520 leaves 519, and half a pair is never kept,
    // so 259 pairs give 518.
    EXPECT_EQ(EscapeSerialOutData(zeros.data(), zeros.size(), 520).size(), 518u);
}

TEST(SerialOutEscape, PiecesKeepEveryByteAndSplitNoPair) {
    std::vector<BYTE> bytes;
    for (int i = 0; i < 2500; ++i) bytes.push_back(static_cast<BYTE>(i % 7 == 0 ? 0 : i % 11 == 0 ? '\\' : 'a' + i % 26));
    const std::vector<std::string> pieces = EscapeSerialOutPieces(bytes.data(), bytes.size(), 1000);
    std::string joined;
    for (const std::string& piece : pieces) {
        EXPECT_LE(piece.size(), 1000u);
        std::size_t at = 0;
        while (at < piece.size()) at += piece[at] == '\\' ? 2 : 1;
        EXPECT_EQ(at, piece.size()) << "an escape pair split at the piece's end";
        joined += piece;
    }
    // A room of 100000 holds the whole escaped text, so the joined pieces must equal it exactly.
    EXPECT_EQ(joined, EscapeSerialOutData(bytes.data(), bytes.size(), 100000));
    EXPECT_TRUE(EscapeSerialOutPieces(bytes.data(), 0, 1000).empty());
}

TEST(SerialOutEscape, PiecesHoldNoMoreBytesThanOneWriteCarries) {
    // Plain bytes fill a piece's bytes before its characters; escaped ones
    // its characters first.
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        std::size_t pieceBytes;
        std::vector<std::size_t> sizes;  // each piece's characters
    };
    // The 600 zeros escape to 1200 characters. The 1000-character limit takes 500 bytes, and the
    // remaining 100 bytes make 200. With one byte a piece, the zero becomes a two-character piece
    // between two one-character pieces.
    const Case cases[] = {
        {"a burst of 3,072 plain bytes", std::vector<BYTE>(3072, 'k'), kSerialOutWriteDataBytes, {963, 963, 963, 183}},
        {"zeros", std::vector<BYTE>(600, 0), kSerialOutWriteDataBytes, {1000, 200}},
        {"one byte a piece", std::vector<BYTE>{1, 0, 2}, 1, {1, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> sizes;
        std::string joined;
        // The 1000 is each piece's character limit; c.pieceBytes limits how many input bytes one
        // piece may carry.
        for (const std::string& piece : EscapeSerialOutPieces(c.bytes.data(), c.bytes.size(), 1000, c.pieceBytes)) {
            sizes.push_back(piece.size());
            joined += piece;
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(joined, EscapeSerialOutData(c.bytes.data(), c.bytes.size(), 100000));
    }
}
