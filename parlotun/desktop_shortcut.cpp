/*
 * Writes and recognizes a desktop entry that starts the program, kept in the user's desktop
 * folder. ShortcutPath builds the file name from the loaded shortcut name. CreateShortcut fills in
 * the entry's keys and sets its permissions. ShortcutExists reads the file back and looks only at
 * the first meaningful line.
 */
#include "parlotun/desktop_shortcut.h"

#include "parlotun/parlotun_strings.h"
#include "platform/folders.h"

#include <fstream>
#include <system_error>

namespace parlotun {
namespace {

constexpr char kEntryGroup[] = "[Desktop Entry]";

// A value as a desktop entry's Exec line takes it: quoted, with its
// reserved characters escaped.
std::string quotedArgument(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Example: the text a$b becomes "a\$b" with the quotes included. Spaces need no escape
        // because the whole value is quoted.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::filesystem::path ShortcutPath() {
    return platform::desktopFolder() / (LoadString(kStrShortcutName) + ".desktop");
}

bool ShortcutExists() {
    std::ifstream entry(ShortcutPath());
    for (std::string line; std::getline(entry, line);) {
        // Blank lines and comments are skipped. The first other line decides, so a file that
        // starts with a different group counts as no shortcut.
        if (line.empty() || line.front() == '#') continue;
        return line == kEntryGroup;
    }
    return false;
}

bool CreateShortcut(const std::filesystem::path& program, const std::filesystem::path& workingFolder) {
    std::error_code ignored;
    // Errors here are ignored. If the folder is still missing, the write below fails and the
    // function returns false.
    std::filesystem::create_directories(platform::desktopFolder(), ignored);
    const std::filesystem::path path = ShortcutPath();
    std::string text = std::string(kEntryGroup) + "\n";
    text += "Type=Application\n";
    text += "Name=" + LoadString(kStrShortcutName) + "\n";
    text += "Comment=Shortcut to " + LoadString(kStrProgramFile) + "\n";
    text += "Exec=" + quotedArgument(program.string()) + "\n";
    text += "Path=" + workingFolder.string() + "\n";
    text += "Terminal=false\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // close flushes the stream, so this check also catches failures during the flush.
    if (!out) return false;
    // Desktops start only entries their owner may run.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read,
                                 ignored);
    // A failure to set the permissions is ignored, so the result is still true once the entry has
    // been written.
    return true;
}

}  // namespace parlotun
