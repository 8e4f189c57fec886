#pragma once
// The characters of UTF-8 text one at a time, and the text folded to compare
// names without regard to case. Thread-safe (no state).

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

// The length of the well-formed UTF-8 sequence at the start of `text` (no
// overlong form, no surrogate, nothing above U+10FFFF), or 0.
std::size_t sequenceLength(std::string_view text);

// The code point of the well-formed sequence of `length` bytes at the start of `text`.
char32_t decode(std::string_view text, std::size_t length);

// Appends the UTF-8 form of a code point.
void append(std::string& out, char32_t c);

// The text with every capital letter made small: the ASCII letters and every
// other letter that has a small form (so "CAFÉ" and "Café" fold alike). A
// letter outside ASCII never folds into an ASCII one (the Kelvin sign stays,
// as "İ" does), so an ASCII name matches exactly the names it matched when
// only ASCII was folded. Bytes that are no UTF-8 are kept as they are.
std::string foldCase(std::string_view text);

// Whether the text holds a byte outside ASCII: only such a name can fold
// equal to a name that differs from it in more than ASCII case.
bool hasNonAscii(std::string_view text);

}  // namespace platform::utf8
