#include "common/ansi_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TextCase {
    const char* what;
    std::string stored;
    std::string utf8;
};

// Old 8-bit texts become UTF-8; UTF-8 stays as it is.
TEST(AnsiText, OldTextsBecomeUtf8AndUtf8StaysAsItIs) {
    const TextCase cases[] = {
        {"plain ASCII", "O'Brien \"Depot\" 50% off_store", "O'Brien \"Depot\" 50% off_store"},
        {"Latin letters", "Caf\xE9 R\xF6ssli Stra\xDF" "e", "Café Rössli Straße"},
        {"the code page's own marks", "\x93Yard\x94 \x80 5 \x96 \x85", "“Yard” € 5 – …"},
        {"unassigned bytes keep their values", "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
        {"already UTF-8", "Café Rössli “Yard”", "Café Rössli “Yard”"},
        {"a lone lead byte", "Gate \xC3", "Gate Ã"},
        {"an overlong slash", "\xC0\xAF", "À¯"},
        {"a surrogate", "\xED\xA0\x80", "í\u00A0€"},
        {"empty", "", ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ansi_text::ToUtf8(c.stored), c.utf8);
        EXPECT_TRUE(ansi_text::IsUtf8(ansi_text::ToUtf8(c.stored)));
        // Converting twice changes nothing.
        EXPECT_EQ(ansi_text::ToUtf8(ansi_text::ToUtf8(c.stored)), c.utf8);
    }
}

// Every byte of the code page comes back from its character; a character
// the code page has not becomes '?'.
TEST(AnsiText, Windows1252RoundTripsEveryByte) {
    std::string bytes;
    for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
    EXPECT_EQ(ansi_text::ToWindows1252(ansi_text::FromWindows1252(bytes)), bytes);
    EXPECT_EQ(ansi_text::ToWindows1252("Zoë’s “Café” 5 € – ✓ 漢"), "Zo\xEB\x92s \x93" "Caf\xE9\x94 5 \x80 \x96 ? ?");
    EXPECT_EQ(ansi_text::ToWindows1252("bad \xC3 byte"), "bad ? byte");
}

// What the code page cannot keep is named, each character once, so that a
// user can be told before a text is stored with '?' in their place.
TEST(AnsiText, NamesTheCharactersTheCodePageCannotKeep) {
    const struct {
        const char* text;
        const char* missing;
    } cases[] = {
        {"Café Rössli “Yard” 50% € – off_store", ""},
        {"Łódź Zentrale", "Łź"},
        {"Łódź – Łask ✓ 漢 ✓", "Łź✓漢"},
        {"bad \xC3 byte", "\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ansi_text::NotInWindows1252(c.text), c.missing);
        // A text with nothing missing is kept whole by the code page.
        EXPECT_EQ(ansi_text::NotInWindows1252(c.text).empty(),
                  ansi_text::ToWindows1252(c.text).find('?') == std::string::npos);
    }
}

TEST(AnsiText, ACutNeverSplitsACharacter) {
    const std::string text = "Rö€x";  // 1 + 2 + 3 + 1 bytes
    EXPECT_EQ(ansi_text::CutUtf8(text, 10), text);
    EXPECT_EQ(ansi_text::CutUtf8(text, 7), text);
    EXPECT_EQ(ansi_text::CutUtf8(text, 6), "Rö€");
    EXPECT_EQ(ansi_text::CutUtf8(text, 5), "Rö");
    EXPECT_EQ(ansi_text::CutUtf8(text, 3), "Rö");
    EXPECT_EQ(ansi_text::CutUtf8(text, 2), "R");
    EXPECT_EQ(ansi_text::CutUtf8(text, 0), "");
}

// A text of either kind is cut between its letters: UTF-8 between characters,
// 8-bit text (whose bytes 0x80 to 0xBF are letters too) at the limit.
TEST(AnsiText, ACutOfEitherKindOfTextKeepsWholeLetters) {
    const struct {
        std::string text;
        std::size_t maxBytes;
        std::string kept;
    } kCases[] = {
        {"Łucja Żółć", 8, "Łucja "},            // the "Ż" across byte 8 is left out whole
        {"Łucja Żółć", 9, "Łucja Ż"},
        {"Łucja Żółć", 40, "Łucja Żółć"},
        {"J\xFCrgen \x8C\x80\x9A", 9, "J\xFCrgen \x8C\x80"},  // 8-bit "Jürgen Œ€š": byte for byte
        {"J\xFCrgen", 3, "J\xFCr"},
        {"", 5, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ansi_text::CutText(c.text, c.maxBytes), c.kept);
    }
}

// A UTF-8 name a field cut inside its last letter loses that letter's bytes;
// a whole name, an 8-bit name (even one ending in a byte that starts a UTF-8
// letter) and a name with nothing but ASCII before the cut stay as they are.
TEST(AnsiText, ANameCutInsideItsLastLetterLosesThatLetter) {
    const struct {
        std::string text;
        std::string kept;
    } kCases[] = {
        {"Au\xC3\x9F" "enposten S\xC3\xBC" "d Tor Gro\xC3\x9F" "h\xC3", "Außenposten Süd Tor Großh"},
        {"Stra\xC3\x9F" "e \xE2\x82", "Straße "},            // two bytes of "€"
        {"Stra\xC3\x9F" "e \xF0\x9F\x93", "Straße "},        // three bytes of a four-byte letter
        {"Stra\xC3\x9F" "e \xE2", "Straße "},
        {"Straße €", "Straße €"},                              // whole
        {"Caf\xE9 Piazza G\xE9", "Caf\xE9 Piazza G\xE9"},  // 8-bit "Café Piazza Gé"
        {"Piazza Castell\xE9", "Piazza Castell\xE9"},        // 8-bit, ASCII before the 'é'
        {"Lagerhalle S\xC3", "Lagerhalle S\xC3"},              // no letter outside ASCII before the cut
        {"Stra\xC3\x9F" "e \x9F\x9F\x9F\x9F", "Stra\xC3\x9F" "e \x9F\x9F\x9F\x9F"},  // no letter's start
        {"\xC3", "\xC3"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ansi_text::DropCutLetter(c.text), c.kept);
    }
}

}  // namespace

// Folding makes every capital small, ASCII or not, keeps what is no letter
// or no UTF-8, and never folds a letter outside ASCII into an ASCII one.
TEST(AnsiText, FoldCaseMakesEveryCapitalSmall) {
    struct Case {
        const char* text;
        const char* folded;
    };
    const Case cases[] = {
        {"CAFÉ", "café"},
        {"ÄRZTE Übersee", "ärzte übersee"},
        {"ŁÓDŹ ŚRODEK", "łódź środek"},
        {"ΑΘΗΝΑ", "αθηνα"},
        {"Main Group 7 %_*", "main group 7 %_*"},
        {"\xE2\x84\xAA", "\xE2\x84\xAA"},      // the Kelvin sign stays (its small form is "k")
        {"\xC4\xB0stanbul", "\xC4\xB0stanbul"},  // "İ" too (its small form is "i")
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // a capital beyond the first plane (Deseret)
        {"Caf\xC9 \xFF", "caf\xC9 \xFF"},          // bytes that are no UTF-8 kept
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ansi_text::FoldCase(c.text), c.folded);
    }
}

// Names are one name without regard to the case of any letter, each read as
// UTF-8 when it is and as Windows-1252 when it is not.
TEST(AnsiText, SameNameIgnoresTheCaseOfEveryLetterInEitherText) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Jürgen", "JÜRGEN", true},
        {"J\xFCrgen", "J\xDCRGEN", true},  // 8-bit both
        {"J\xFCrgen", "JÜRGEN", true},      // 8-bit and UTF-8
        {"\x8Atefan", "štefan", true},       // the code page's Š
        {"Jürgen", "Jurgen", false},
        {"admin", "ADMIN", true},
        {"admın", "ADMIN", false},  // the dotless ı is no i
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(ansi_text::SameName(c.a, c.b), c.same);
        EXPECT_EQ(ansi_text::SameName(c.b, c.a), c.same);
    }
}

// A name is found by its letters: a name kept in 8-bit text finds its UTF-8
// spelling, a name with the same bytes comes before one that only reads alike,
// and the case of a letter counts.
TEST(AnsiText, FindByLettersFindsTheNameEitherSpellingSpells) {
    const std::vector<std::string> names = {"Alpha Łódź", "Büro", "B\xFCro", "Größe"};
    struct Case {
        const char* name;
        std::size_t at;
    };
    const Case cases[] = {
        {"Büro", 1},        {"B\xFCro", 2},          {"Gr\xF6\xDF" "e", 3}, {"Alpha Łódź", 0},
        {"BÜRO", names.size()}, {"Alpha Lodz", names.size()}, {"", names.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ansi_text::FindByLetters(names, c.name), c.at);
    }
    EXPECT_EQ(ansi_text::FindByLetters({}, "Büro"), 0u);
    EXPECT_EQ(ansi_text::FindByLetters(std::vector<std::string>{"Zoë", "B\xFCro"}, "Büro"), 1u);
}
