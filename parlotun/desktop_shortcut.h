#pragma once
// The wizard's desktop shortcut: a desktop entry ("Ambrel Parlotun.desktop")
// in the user's desktop folder that starts this program in the folder the
// wizard was started in. It counts as existing when the file can be read as a
// desktop entry.
//
// Any thread; failures are reported by result.

#include <filesystem>
#include <string>

namespace parlotun {

std::filesystem::path ShortcutPath();
bool ShortcutExists();
// Writes the entry for `program` with `workingFolder`; false when it cannot
// be written.
bool CreateShortcut(const std::filesystem::path& program, const std::filesystem::path& workingFolder);

}  // namespace parlotun
