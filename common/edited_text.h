#pragma once
// A text of a record's fixed field shown in an edit and stored back when the
// edit's dialog is confirmed. Records an older program kept hold their texts
// in 8-bit text (Windows-1252); the edit shows them by their letters. A text
// the user left as it showed keeps the field's bytes, so the older program
// (which compares a name or a password byte for byte) still knows it; a text
// the user changed is stored as UTF-8.

#include "common/ansi_text.h"
#include "common/fixed_text.h"

#include <QString>
#include <algorithm>
#include <cstddef>
#include <string>

namespace edited_text {

// Stores the text of an edit that showed `field` as `shown`: unchanged, the
// field keeps its bytes; changed, it takes the text as UTF-8 cut between
// letters to at most `chars` bytes (and never past the field), the rest of
// the field zero.
template <std::size_t N>
void StoreEdited(char (&field)[N], const QString& text, const QString& shown, std::size_t chars = N - 1) {
    if (text == shown) return;
    const std::string utf8 = text.toUtf8().toStdString();
    fixed_text::Write(field, ansi_text::CutText(utf8, std::min(chars, N - 1)));
}

}  // namespace edited_text
