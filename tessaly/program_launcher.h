#pragma once
// Starting the recorder program of a mode, as the installations recorded
// their folders under HKEY_CURRENT_USER "Software\Quennel": the day-mode
// program "pallomar" (mode 1) and the night recorder (mode 2) from
// "MxlLastInstall", the remote station (mode 3) from "LastInstall" with the
// switches "/r /U=<receiver id>". The program runs in its install folder.

#include "platform/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The registry key and values the installations write.
inline constexpr const char kInstallKey[] = "Software\\Quennel";
inline constexpr const char kInstallFolderValue[] = "LastInstall";
inline constexpr const char kDayNightInstallFolderValue[] = "MxlLastInstall";

struct ProgramForMode {
    std::string folder;
    std::string file;
    std::vector<std::string> args;
};

// What starts the program of `mode`; false for mode 0, an unknown mode, or a
// folder the registry does not hold.
bool programForMode(LONG mode, std::string_view receiverId, ProgramForMode& out);

// Starts it; false when it cannot be found or started.
bool startProgramForMode(LONG mode, std::string_view receiverId);

}  // namespace tessaly
