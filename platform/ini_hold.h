#pragma once
// Held ini writes: while an IniWriteHold lives anywhere in the process, the
// changes given to iniWriteOrHold are kept, and when the last hold ends they
// are written together, each file rewritten once. The store lives in this
// shared library, one for the process, so the changes of every library (each
// with its own copy of the static helpers that make them) join the same
// holds. A rewrite that a file refuses (a value that would break its line) is
// retried change by change, so that a bad line costs that line only.
//
// Threads: any; holds may nest and may end on another thread than the one
// that made them. Failures: a change that cannot be written is dropped, as
// iniWriteStrings drops it.

#include "platform/ini_file.h"

#include <span>
#include <string_view>

namespace platform {

class IniWriteHold {
public:
    IniWriteHold();
    ~IniWriteHold();
    IniWriteHold(const IniWriteHold&) = delete;
    IniWriteHold& operator=(const IniWriteHold&) = delete;
};

// Writes `changes` to `file` in one rewrite now, or keeps them (copied, in
// order) while a hold lives.
void iniWriteOrHold(std::string_view file, std::span<const IniChange> changes);

}  // namespace platform
