/*
 * Converts texts between Windows-1252 and UTF-8, finds names kept in either form or cut short by
 * fixed fields, and cuts texts between characters. A text is checked with IsUtf8 first: valid
 * UTF-8 is kept as it is, and anything else is read one byte per letter as Windows-1252. The
 * 32-entry table maps the bytes 0x80 to 0x9F both ways, and forEachIn1252 holds the reverse
 * mapping that ToWindows1252 and NotInWindows1252 share. FindKeptName builds on FindByLetters and
 * CutText, so a name matches the way a field cut it.
 */
#include "common/ansi_text.h"

#include "platform/utf8_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

namespace ansi_text {

namespace {

// The characters of the bytes 0x80 to 0x9F; the rest of the code page is
// Latin-1, whose bytes are their own code points.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = platform::utf8::sequenceLength(text);
        // A zero length marks an ill-formed sequence; otherwise whole sequences are skipped, so an
        // empty text counts as UTF-8.
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string FromWindows1252(std::string_view bytes) {
    std::string out;
    // A byte below 0x80 stays one byte, but others grow to two or three (0x80 becomes U+20AC,
    // three bytes), so the reserve is only a starting size.
    out.reserve(bytes.size() * 2);
    for (const char b : bytes) {
        const auto byte = static_cast<std::uint8_t>(b);
        // For example, 0x80 takes kHighControls[0] = 0x20AC, while 0xE9 stays U+00E9.
        platform::utf8::append(out, byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : char32_t(byte));
    }
    return out;
}

std::string ToUtf8(std::string_view text) { return IsUtf8(text) ? std::string(text) : FromWindows1252(text); }

namespace {

// Walks a UTF-8 text character by character and hands each one to `each`
// with its Windows-1252 byte, or with none when the code page has no such
// character (or the bytes are no UTF-8).
template <typename Each>
void forEachIn1252(std::string_view utf8, Each each) {
    while (!utf8.empty()) {
        const std::size_t length = platform::utf8::sequenceLength(utf8);
        if (length == 0) {
            // A byte that starts no valid sequence is handed on alone with no mapping, so the walk
            // goes on at the next byte.
            each(utf8.substr(0, 1), std::optional<char>());
            utf8.remove_prefix(1);
            continue;
        }
        const char32_t c = platform::utf8::decode(utf8, length);
        std::optional<char> mapped;
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            mapped = static_cast<char>(c);
        } else {
            // The table's entries differ, so at most one matches; U+0081 finds index 1 and gives
            // back byte 0x81, so FromWindows1252's output round-trips.
            for (std::size_t i = 0; i < std::size(kHighControls); ++i) {
                if (kHighControls[i] == c) mapped = static_cast<char>(0x80 + i);
            }
        }
        each(utf8.substr(0, length), mapped);
        utf8.remove_prefix(length);
    }
}

}  // namespace

std::string ToWindows1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    forEachIn1252(utf8, [&out](std::string_view, std::optional<char> mapped) { out += mapped.value_or('?'); });
    return out;
}

std::string NotInWindows1252(std::string_view utf8) {
    std::string missing;
    forEachIn1252(utf8, [&missing](std::string_view character, std::optional<char> mapped) {
        if (mapped) return;
        // The lone byte of a broken sequence is shown as U+FFFD so the result stays UTF-8.
        const std::string shown = IsUtf8(character) ? std::string(character) : std::string("\xEF\xBF\xBD");
        if (missing.find(shown) == std::string::npos) missing += shown;
    });
    return missing;
}

std::string FoldCase(std::string_view utf8) { return platform::utf8::foldCase(utf8); }

bool SameName(std::string_view a, std::string_view b) { return FoldCase(ToUtf8(a)) == FoldCase(ToUtf8(b)); }

std::size_t FindByLetters(std::span<const std::string> names, std::string_view name) {
    const auto same = std::find(names.begin(), names.end(), name);
    // Exact bytes win, so a list holding both spellings returns the identical one.
    if (same != names.end()) return static_cast<std::size_t>(same - names.begin());
    const std::string letters = ToUtf8(name);
    const auto spelled =
        std::find_if(names.begin(), names.end(), [&](const std::string& n) { return ToUtf8(n) == letters; });
    // With no match, find_if gives end, so the result is names.size().
    return static_cast<std::size_t>(spelled - names.begin());
}

std::size_t FindKeptName(std::span<const std::string> names, std::string_view stored, std::size_t fieldBytes) {
    const std::size_t spelled = FindByLetters(names, stored);
    // A text already found, an empty text or a zero-size field has no cut name to look for.
    if (spelled < names.size() || stored.empty() || fieldBytes == 0) return spelled;
    std::size_t found = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The cut leaves room for the terminator as fixed_text::Write does: with an 8-byte field,
        // "Cameraman" is kept as "Cameram".
        if (names[i].size() < fieldBytes || CutText(names[i], fieldBytes - 1) != stored) continue;
        if (found < names.size()) return names.size();  // two names begin alike
        found = i;
    }
    return found;
}

std::string_view DropCutLetter(std::string_view text) {
    // The start of the last letter: at most three continuation bytes back.
    std::size_t start = text.size();
    // The loop stops after at most three continuation bytes, the most one letter has.
    while (start > 0 && text.size() - start < 3 && (static_cast<std::uint8_t>(text[start - 1]) & 0xC0) == 0x80) {
        --start;
    }
    if (start == 0) return text;
    --start;
    const auto lead = static_cast<std::uint8_t>(text[start]);
    // Only 0xC2 to 0xF4 can lead a multi-byte letter, so any other byte means nothing was cut.
    if (lead < 0xC2 || lead > 0xF4) return text;
    const std::size_t whole = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::string_view head = text.substr(0, start);
    // If the last letter is whole, or the bytes before it are no UTF-8, nothing was cut.
    if (text.size() - start >= whole || !IsUtf8(head)) return text;
    const bool hasLetterOutsideAscii =
        std::any_of(head.begin(), head.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; });
    // "Jos\xC3" keeps its last byte: "Jos" is all ASCII, so the text may be 8-bit.
    return hasLetterOutsideAscii ? head : text;
}

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Back to the start of the character the cut falls in.
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string_view CutText(std::string_view text, std::size_t maxBytes) {
    return IsUtf8(text) ? CutUtf8(text, maxBytes) : text.substr(0, maxBytes);
}

std::string_view FirstLetters(std::string_view text, std::size_t maxLetters) {
    if (!IsUtf8(text)) return text.substr(0, maxLetters);
    std::size_t letters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool startsALetter = (static_cast<std::uint8_t>(text[i]) & 0xC0) != 0x80;
        // The check is true at the start of letter maxLetters + 1, so the cut falls before it.
        if (startsALetter && letters++ == maxLetters) return text.substr(0, i);
    }
    return text;
}

}  // namespace ansi_text
