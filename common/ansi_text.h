#pragma once
// Text of the older 8-bit world, kept as UTF-8. Files and settings written by
// older programs hold their texts in the Western Windows code page
// (Windows-1252); the stores of this system keep UTF-8. A text that already
// is valid UTF-8 is taken as it is, so a text converted once is never
// converted twice (an 8-bit text that happens to read as UTF-8, such as
// "Ã©", is taken as UTF-8). Thread-safe (no state).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ansi_text {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsUtf8(std::string_view text);

// Windows-1252 bytes as UTF-8. The five bytes the code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their values as code points,
// as Windows maps them, so every byte has a character and none is lost.
std::string FromWindows1252(std::string_view bytes);

// The text as UTF-8: valid UTF-8 as it is, anything else read as Windows-1252.
std::string ToUtf8(std::string_view text);

// UTF-8 as Windows-1252 bytes, the inverse of FromWindows1252; a character
// the code page has not (or a byte that is no UTF-8) becomes '?'.
std::string ToWindows1252(std::string_view utf8);

// The characters of a UTF-8 text that Windows-1252 has not, each once, in the
// order they first come (a byte that is no UTF-8 as U+FFFD); empty when
// ToWindows1252 keeps every character of the text.
std::string NotInWindows1252(std::string_view utf8);

// The text with every capital letter made small, to compare names without
// regard to case: the ASCII letters and every other letter that has a small
// form (so "CAFÉ" and "Café" fold alike). A letter outside ASCII never folds
// into an ASCII one (the Kelvin sign stays, as "İ" does), so an ASCII name
// matches exactly the names it matched when only ASCII was folded. Bytes that
// are no UTF-8 are kept as they are.
std::string FoldCase(std::string_view utf8);

// Whether two names a user typed are one name without regard to the case of
// any letter; each is read as ToUtf8 reads it, so a name kept in 8-bit text
// and its UTF-8 spelling are one name too.
bool SameName(std::string_view a, std::string_view b);

// Where `names` holds the name `name` spells, each read as ToUtf8 reads it
// (exact, case and all): the name with the same bytes first, else the first
// with the same letters, so a name kept in 8-bit text finds its UTF-8
// spelling; names.size() when none.
std::size_t FindByLetters(std::span<const std::string> names, std::string_view name);

// Where `names` holds the name a field of `fieldBytes` bytes keeps as
// `stored`: as FindByLetters finds it, else the one name longer than the field
// that the field keeps cut (CutText) to `stored`; names.size() when none, or
// when the cut is the start of more than one name and so names none.
std::size_t FindKeptName(std::span<const std::string> names, std::string_view stored, std::size_t fieldBytes);

// A UTF-8 name that a fixed field cut inside its last letter, without the
// cut letter's bytes: the bytes before them must be UTF-8 holding at least one
// letter outside ASCII, so an 8-bit name that ends in a letter such as 'é' is
// never taken for one. Any other text as it is.
std::string_view DropCutLetter(std::string_view text);

// The longest start of a UTF-8 text that takes at most `maxBytes` bytes
// without cutting a character in two.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

// The longest start of a text that takes at most `maxBytes` bytes, cut between
// letters: a UTF-8 text between characters, an 8-bit text (one byte a letter)
// at `maxBytes`.
std::string_view CutText(std::string_view text, std::size_t maxBytes);

// The longest start of a text that holds at most `maxLetters` letters: a UTF-8
// text counted by its characters, an 8-bit text by its bytes (one a letter).
std::string_view FirstLetters(std::string_view text, std::size_t maxLetters);

}  // namespace ansi_text
