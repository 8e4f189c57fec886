/*
 * Walks UTF-8 text one code point at a time and folds it to small letters for comparing names.
 * sequenceLength accepts only well-formed sequences by checking the lead byte and the range its
 * second byte may take. decode and append convert between bytes and code points, and foldCase
 * joins the three, passing bytes that start no valid sequence through unchanged. Letters outside
 * ASCII are lowered with the character classes of a UTF-8 locale made once per process, so the
 * result does not depend on the locale the program runs in.
 */
#include "platform/utf8_text.h"

#include <algorithm>
#include <cstdint>
#include <locale.h>
#include <wctype.h>

namespace platform::utf8 {

namespace {

// The Unicode character classes of the C library, whatever locale the
// process runs in; null when the C library has none.
locale_t unicodeCharacters() {
    // Made once on first use, since a function-local static is initialized only once even across
    // threads, and never freed. A null result stays null, and foldCase then folds only ASCII.
    static const locale_t characters = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return characters;
}

}  // namespace

std::size_t sequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start an overlong two-byte form of an
    // ASCII character.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Only the second byte has a range that depends on the lead. For example, E0 A0 80 (U+0800)
    // passes, while the overlong E0 9F BF fails because 0x9F is below 0xA0.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

char32_t decode(std::string_view text, std::size_t length) {
    const auto byte = [&](std::size_t i) { return char32_t(static_cast<std::uint8_t>(text[i])); };
    // The lead keeps its low 7 - length bits, for example 0xFF >> 4 = 0x0F for a three-byte lead.
    // Each continuation byte then adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    char32_t c = length == 1 ? byte(0) : byte(0) & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

// Picks the shortest form by the code point's range. For example, U+00E9 is below 0x800 and gives
// 0xC0|0x03 = C3, then 0x80|0x29 = A9.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string foldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t characters = unicodeCharacters();
    while (!text.empty()) {
        const std::size_t length = sequenceLength(text);
        // A byte that starts no well-formed sequence is copied alone and scanning resumes at the
        // next byte, so malformed input keeps every byte.
        if (length == 0) {
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        char32_t c = decode(text, length);
        text.remove_prefix(length);
        if (c < 0x80) {
            // ASCII is folded without the locale, so ASCII text folds the same way whether or not
            // the UTF-8 locale exists.
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        } else if (characters != locale_t(nullptr)) {
            const auto lower = char32_t(towlower_l(wint_t(c), characters));
            if (lower >= 0x80) c = lower;  // no letter outside ASCII becomes an ASCII one
        }
        append(out, c);
    }
    return out;
}

bool hasNonAscii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; });
}

}  // namespace platform::utf8
