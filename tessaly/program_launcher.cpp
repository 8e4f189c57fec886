/*
 * Maps a recorder mode to the program that serves it and starts that program. programForMode picks
 * the registry value and program file for modes 1 to 3, adding the receiver-id switches for mode
 * 3. It then reads the install folder from the current user's installation key and joins folder
 * and file. startProgramForMode runs the result with that folder as working directory, then
 * releases the process so the caller does not keep or wait on it.
 */
#include "tessaly/program_launcher.h"

#include "common/lumo_deb.h"
#include "platform/process.h"
#include "platform/registry.h"

#include <cstring>

namespace tessaly {

namespace {

// A text value of the installations' key, read into the 255-byte room the
// install folder has; empty when the key or the value is missing.
std::string installFolder(const char* value) {
    platform::HKEY key = 0;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, kInstallKey, 0, platform::KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    char text[255] = {};
    // One byte of the 255 is held back, so the text stays terminated even when the stored value
    // fills the room without a NUL.
    DWORD bytes = sizeof text - 1;
    DWORD type = 0;
    const LONG result =
        platform::RegQueryValueEx(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    platform::RegCloseKey(key);
    // A value of any type other than REG_SZ is treated as missing, just like an absent key.
    if (result != ERROR_SUCCESS || type != platform::REG_SZ) {
        return {};
    }
    return std::string(text, strnlen(text, sizeof text));
}

}  // namespace

bool programForMode(LONG mode, std::string_view receiverId, ProgramForMode& out) {
    const char* value = nullptr;
    const char* program = nullptr;
    // Args are cleared first, so a reused ProgramForMode does not keep the switches of an earlier
    // mode 3 call, even when this call fails.
    out.args.clear();
    switch (mode) {
    case 1:
        value = kDayNightInstallFolderValue;
        program = "pallomar.exe";
        break;
    case 2:
        value = kDayNightInstallFolderValue;
        program = "trennick.exe";
        break;
    case 3:
        value = kInstallFolderValue;
        program = "trennick.exe";
        out.args = {"/r", "/U=" + std::string(receiverId)};
        break;
    default:
        return false;
    }
    out.folder = installFolder(value);
    // An empty folder means the key or value was missing or unreadable, and the mode cannot be
    // started.
    if (out.folder.empty()) {
        LUMO_TRACE(1, "CTessFramework: [E] no install folder (%s) for mode %ld", value, static_cast<long>(mode));
        return false;
    }
    out.file = out.folder;
    // A separator is added only when the folder lacks one: folder "C:/App" gives "C:/App/"
    // followed by the program, and "C:/App/" is used as it is.
    if (out.file.back() != '/') out.file += '/';
    out.file += program;
    return true;
}

bool startProgramForMode(LONG mode, std::string_view receiverId) {
    ProgramForMode program;
    if (!programForMode(mode, receiverId, program)) {
        return false;
    }
    // A program file named with ".exe" is started without it when that is how it is installed.
    platform::Process process = platform::Process::start(program.file, program.args, program.folder);
    if (!process.valid()) {
        LUMO_TRACE(1, "CTessFramework: [E] cannot start %s", program.file.c_str());
        return false;
    }
    LUMO_TRACE(3, "CTessFramework: [I] started %s for mode %ld", program.file.c_str(), static_cast<long>(mode));
    // The process is released so the started program runs on its own; the launcher keeps no hold
    // on it.
    process.release();
    return true;
}

}  // namespace tessaly
