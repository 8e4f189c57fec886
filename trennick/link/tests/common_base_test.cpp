#include "trennick/link/common_base.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

std::span<const BYTE> bytesOf(std::string_view s) {
    return {reinterpret_cast<const BYTE*>(s.data()), s.size()};
}

TEST(WireChecksum, MatchesKnownVectors) {
    EXPECT_EQ(WireChecksum(bytesOf("")), -1);
    EXPECT_EQ(WireChecksum(bytesOf("abc")), -1821220162);
}

// The sum adds each step; CRC-32 assigns it. Peers compute the added form,
// so the two must differ as soon as there is more than one byte.
TEST(WireChecksum, IsNotCrc32) {
    const std::string_view text = "abc";
    const LONG crcNoFinalXor = static_cast<LONG>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())) ^ 0xFFFFFFFFu);
    EXPECT_NE(WireChecksum(bytesOf(text)), crcNoFinalXor);
}

TEST(WireChecksum, StepIsAddedToTheSum) {
    DWORD sum = 0xFFFFFFFFu;
    for (char c : std::string_view("abc")) {
        sum += CCommon::UpdateCrc32(sum, static_cast<BYTE>(c));
    }
    EXPECT_EQ(static_cast<LONG>(sum), -1821220162);
    EXPECT_EQ(CCommon::UpdateCrc32(0, 1), 0x77073096u);
}

// WireChecksum takes a shorter path from byte to byte than the step-by-step
// sum; over any range the two must agree to the bit (the sum is on the wire).
// Random ranges of every length up to two blocks, and runs of one byte value
// (each value, so every row of the step table and every carry is taken).
TEST(WireChecksum, EqualsTheStepByStepSumOverAnyRange) {
    auto stepByStep = [](std::span<const BYTE> bytes) {
        DWORD sum = 0xFFFFFFFFu;
        for (BYTE b : bytes) sum += CCommon::UpdateCrc32(sum, b);
        return static_cast<LONG>(sum);
    };
    std::vector<BYTE> bytes(2100);
    DWORD x = 12345;
    for (BYTE& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<BYTE>(x >> 24);
    }
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        const std::span<const BYTE> range(bytes.data() + bytes.size() - length, length);
        ASSERT_EQ(WireChecksum(range), stepByStep(range)) << "random, length " << length;
    }
    for (int value = 0; value < 256; ++value) {
        const std::vector<BYTE> run(1024, static_cast<BYTE>(value));
        ASSERT_EQ(WireChecksum(run), stepByStep(run)) << "a run of " << value;
    }
}

TEST(CCommon, FindStringNoCase) {
    struct Case {
        const char* pattern;
        const char* text;
        LONG index;
    };
    constexpr Case kCases[] = {
        {"<okhello>", "xx<OKHello>", 2},
        {"<OKHello>", "<OKHello>", 0},
        {"<OKHello>x", "<OKHello>", -1},  // longer than the text
        {"<Line Sync>", "<Line Syn", -1},
        {"b", "aab", 2},
        {"<SiteInfo>", "<siteinfo><SITEINFO>", 0},
        {"abd", "ababd", 2},  // a false start is passed over
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
        EXPECT_EQ(CCommon::FindStringNoCase(c.pattern, c.text), c.index);
    }
}

TEST(CCommon, FindDataNoCaseStaysWithinTheBuffer) {
    const BYTE buffer[] = {'x', '<', 'o', 'k', 0, '>', 'z'};
    const BYTE pattern[] = {'<', 'O', 'K', 0, '>'};
    EXPECT_EQ(CCommon::FindDataNoCase(pattern, buffer, 5, 7), 1);
    EXPECT_EQ(CCommon::FindDataNoCase(pattern, buffer, 5, 5), -1);  // would run past the given length
    EXPECT_EQ(CCommon::FindDataNoCase(pattern, buffer, 5, 3), -1);  // buffer shorter than pattern
}

TEST(CCommon, SplitFieldsKeepsEmptyFieldsAndStopsAtTheCount) {
    std::vector<std::string> fields;
    EXPECT_EQ(CCommon::SplitFields("one;;three", fields, 8, 0), 3);
    EXPECT_EQ(fields, (std::vector<std::string>{"one", "", "three"}));
    EXPECT_EQ(CCommon::SplitFields("a,b,c,d", fields, 2, ','), 2);
    EXPECT_EQ(fields, (std::vector<std::string>{"a", "b,c,d"}));  // the last field takes the rest
}

TEST(CCommon, GetFileNameFromPathSelectsParts) {
    const char* path = "C:\\Events\\Cam 1\\alarm.trigger";
    EXPECT_EQ(CCommon::GetFileNameFromPath(path, CCommon::kDrive), "C:");
    EXPECT_EQ(CCommon::GetFileNameFromPath(path, CCommon::kFolder), "\\Events\\Cam 1\\");
    EXPECT_EQ(CCommon::GetFileNameFromPath(path, CCommon::kBaseName | CCommon::kExtension), "alarm.tri");
    EXPECT_EQ(CCommon::GetFileNameFromPath("name", CCommon::kBaseName | CCommon::kExtension), "name");
}

TEST(CCommon, ClipboardNamesMapBothWays) {
    EXPECT_EQ(CCommon::AppendClipboardFileName(1), "Text.clp");
    EXPECT_EQ(CCommon::AppendClipboardFileName(131), "DMETPICT.clp");
    EXPECT_EQ(CCommon::AppendClipboardFileName(77), "private.clp");
    EXPECT_EQ(CCommon::GetClipboardFormatOfFile("C:\\dump\\dib.CLP"), 8u);
    EXPECT_EQ(CCommon::GetClipboardFormatOfFile("wave.clp"), 12u);
}

// A file is a clipboard file only by its whole name, in any capitals; a name
// that merely starts like one is an ordinary file (0).
TEST(CCommon, AClipboardFileIsKnownByItsWholeName) {
    struct Case {
        const char* path;
        UINT format;
    };
    constexpr Case kCases[] = {
        {"/home/\xc3\xbc" "ber/Temp/Text.clp", 1},  // ".../über/Temp/Text.clp"
        {"TEXT.CLP", 1},
        {"C:\\Temp\\DMETPICT.clp", 131},
        {"/home/velmoor/Temp/Text.clpx", 0},
        {"Text.clp.bak", 0},
        {"DIB.clp \xe2\x80\x93 \xc3\x9c" "bersicht.pdf", 0},  // "DIB.clp – Übersicht.pdf"
        {"wave.clp\xc3\xa9", 0},  // "wave.clpé"
        {"MyText.clp", 0},
        {"Text", 0},
        {"private.clp", 0},
        {"Temp/Text.clp/", 0},
        {"", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CCommon::GetClipboardFormatOfFile(c.path), c.format);
    }
}

TEST(CCommon, H263KeyFrameAndSourceFormat) {
    CCommon common;
    const BYTE key[] = {0, 0, 0x81, 0x00, 0x08 /* format 2, intra */};
    const BYTE inter[] = {0, 0, 0x81, 0x00, 0x0A};
    EXPECT_TRUE(common.IsKeyFrameH263(key, 5));
    EXPECT_FALSE(common.IsKeyFrameH263(key, 4));  // 4 bytes are never a key frame
    EXPECT_FALSE(common.IsKeyFrameH263(inter, 5));
    int format = -1;
    EXPECT_TRUE(CCommon::GetH263SourceFormat(inter, 5, format));
    EXPECT_EQ(format, 2);
    const BYTE noStart[] = {0, 1, 0x81, 0, 0};
    EXPECT_FALSE(CCommon::GetH263SourceFormat(noStart, 5, format));
}

TEST(CCommon, ShowMessageFormatsThroughThePresenterUnlessSwitchedOff) {
    std::vector<std::string> shown;
    CCommon::setStringLoader([](UINT id) { return id == 5000 ? std::string("stopped after %d blocks") : std::string(); });
    CCommon::setMessagePresenter([&](UINT id, UINT, const std::string& text) {
        shown.push_back(std::to_string(id) + ":" + text);
        return 16;
    });
    CCommon common;
    EXPECT_EQ(common.ShowMessage(5000, 0, 12), 16);
    common.m_nEnableMessage = FALSE;
    EXPECT_EQ(common.ShowMessage(5000, 0, 13), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"5000:stopped after 12 blocks"}));
    CCommon::setMessagePresenter(nullptr);
    CCommon::setStringLoader(nullptr);
}

// Paths are shortened at the system's separator, then, when the name alone
// is too wide, at whole characters of the name; a backslash is part of a
// name here. The width is counted in characters, as a fixed-width font would.
TEST(CCommon, CompactPathDropsLeadingFolders) {
    auto width = [](std::string_view text) {
        int characters = 0;
        for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return characters;
    };
    const std::string path = "/home/jürgen/Velmoor/Ereignisse/Kamera 01/alarm_grüße.trg";
    struct Case {
        std::string path;
        int width;
        std::string shown;
    };
    const Case cases[] = {
        {path, 100, path},
        {path, 30, "/.../Kamera 01/alarm_grüße.trg"},
        {path, 29, "/.../alarm_grüße.trg"},
        {path, 10, "...üße.trg"},
        {path, 3, "...g"},  // nothing fits: the shortest
        {"Ereignisse/Kamera 01/alarm_grüße.trg", 25, ".../alarm_grüße.trg"},
        {"Bericht über alles.pdf", 12, "...alles.pdf"},
        {"C:\\Velmoor\\alarm.trg", 12, "...alarm.trg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " in " + std::to_string(c.width));
        const std::string shown = CCommon::CompactPathToWindow(c.path, c.width, width);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(width(shown) <= c.width || c.width < 4);
    }
}

TEST(CCommon, LanguageFontFromResources) {
    CCommon::setStringLoader([](UINT id) { return id == 311 ? std::string("Sans") : id == 321 ? std::string("11") : std::string(); });
    const auto font = CCommon::CreateLanguageFont(0, true);
    EXPECT_EQ(font.face, "Sans");
    EXPECT_EQ(font.height, 11);
    EXPECT_EQ(font.weight, 700);
    EXPECT_EQ(CCommon::CreateLanguageFont(14, false).height, 14);
    CCommon::setStringLoader(nullptr);
    EXPECT_EQ(CCommon::CreateLanguageFont(0, false).height, 8);
}

TEST(CCommon, FileExceptionTexts) {
    EXPECT_STREQ(GetFileExceptionText(0), "No Error Occured");
    EXPECT_STREQ(GetFileExceptionText(13), "The disk is full.");
    std::string out;
    EXPECT_STREQ(GetFileExceptionText(99, &out), "Uknown error");
    EXPECT_EQ(out, "Uknown error");
}

TEST(CCommon, GlobalMemoryBlocks) {
    auto* block = static_cast<BYTE*>(GlobalMemReAlloc(nullptr, 64));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0);
    block[63] = 7;
    block = static_cast<BYTE*>(GlobalMemReAlloc(block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[63], 7);
    EXPECT_EQ(GlobalMemReAlloc(block, 0), nullptr);
}

}  // namespace
