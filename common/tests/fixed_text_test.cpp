#include "common/fixed_text.h"

#include "common/ansi_text.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

TEST(FixedText, ReadStopsAtTheTerminatorOrAtTheFieldsEnd) {
    const char terminated[8] = {'a', 'b', '\0', 'x', 'x', 'x', 'x', 'x'};
    const char full[4] = {'w', 'x', 'y', 'z'};  // a peer's field with no terminator
    EXPECT_EQ(fixed_text::Read(terminated), "ab");
    EXPECT_EQ(fixed_text::Read(full), "wxyz");
    EXPECT_EQ(fixed_text::Read(full, 2), "wx");
    EXPECT_EQ(fixed_text::Read(nullptr, 4), "");
}

TEST(FixedText, WriteCutsToLeaveATerminatorAndZeroesTheRest) {
    struct Case {
        std::string text;
        std::string kept;
    };
    for (const Case& c : {Case{"", ""}, Case{"abc", "abc"}, Case{"abcdefg", "abcdefg"}, Case{"abcdefgh", "abcdefg"},
                          Case{"abcdefghijk", "abcdefg"}}) {
        char field[8];
        std::memset(field, 'Q', sizeof field);  // stale bytes of an earlier text
        fixed_text::Write(field, c.text);
        EXPECT_EQ(std::string(field), c.kept) << c.text;
        for (std::size_t i = c.kept.size(); i < sizeof field; ++i) EXPECT_EQ(field[i], '\0') << c.text << " at " << i;
    }
    char emptied[4] = {'Q', 'Q', 'Q', 'Q'};
    fixed_text::Write(emptied, std::string_view{});  // a view that holds no pointer at all
    EXPECT_EQ(std::string(emptied, sizeof emptied), std::string(4, '\0'));
    char untouched = 'Q';
    fixed_text::Write(&untouched, 0, "abc");  // no room at all: nothing written
    EXPECT_EQ(untouched, 'Q');
}

// A name longer than its field is cut between letters, whatever the width of
// its last letter and whether the letters before it are ASCII: what the field
// keeps reads back as the name's start, never with a stray byte of a letter.
// An 8-bit name (one byte a letter) is cut at the field's edge.
TEST(FixedText, WriteCutsANameBetweenLetters) {
    const struct {
        std::string name;
        std::string kept;  // in a field of 16 bytes: 15 and the terminator
    } kCases[] = {
        {"Lagerhalle Nord-Ost", "Lagerhalle Nord"},        // ASCII
        {"Lagerhalle Noräd", "Lagerhalle Nor"},           // ASCII, then "ä" across the edge
        {"Lagerhalle Nor€", "Lagerhalle Nor"},            // ASCII, then "€" (three bytes) across it
        {"Lagerhalle N€ Ost", "Lagerhalle N€"},           // "€" ends at the edge
        {"Lagerhalle No\U0001F4F7", "Lagerhalle No"},    // a four-byte letter across it
        {"Łódź Żółć Ślęża", "Łódź Żół"},                 // two-byte letters all along
        {"Außenposten Süd", "Außenposten S"},
        {"Lagerhalle Caf\xE9 Nord", "Lagerhalle Caf\xE9"},  // 8-bit text, byte for byte
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char field[16];
        std::memset(field, 'Q', sizeof field);
        fixed_text::Write(field, c.name);
        const std::string stored = fixed_text::Read(field);
        EXPECT_EQ(stored, c.kept);
        EXPECT_EQ(ansi_text::ToUtf8(stored), ansi_text::ToUtf8(c.kept)) << "the name reads back with a stray letter";
    }
}

}  // namespace
