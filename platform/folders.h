#pragma once
// The folders every program of the system works in. All of them live under one
// per-user home, $VELMOOR_HOME (default $XDG_DATA_HOME/velmoor, then
// ~/.local/share/velmoor). Each call re-reads the environment, so a test that
// points VELMOOR_HOME at a fresh folder gets fresh folders. Folders are created
// on first use; a folder that cannot be created is still returned, and the
// operation that uses it reports the failure.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The per-user home of the system's settings and data, as a whole path (a
// relative $VELMOOR_HOME is taken from the working folder).
std::filesystem::path homeFolder();

// The home that an environment names (the same rules; nothing is created).
// `variable` answers a variable's value, empty when it is not set.
std::filesystem::path homeFolderOfEnvironment(const std::function<std::string(const char*)>& variable);

// Why the home cannot hold the system's files; empty when it can. Tells a
// path too long for the stored folder names (MAX_PATH), a file where a folder
// belongs, a folder that cannot be written and one that cannot be made; makes
// the home and its folders when missing, and only once none of those there
// already is in the way.
std::string homeFolderProblem();

// What a user is told when the home cannot be used: the home, the reason and
// what to do; empty when it can be used (see homeFolderProblem).
std::string homeFolderUnusableText();

// For a program started from a command line, before it uses the home: true
// when the home can be used; else the reason goes to standard error behind
// the program's name ("velmoor-reg: ...") and the result is false, and the
// program is to end with a non-zero exit code.
bool homeFolderUsable(std::string_view program);

// Where bare ini file names ("LUMODEBWIN.INI", "Quennel.ini") are resolved.
std::filesystem::path windowsFolder();

// The program's data folder: shipped defaults are copied in at first start.
std::filesystem::path programFolder();

// Locks, bus sockets and mailslots of running processes.
std::filesystem::path runtimeFolder();

// The user's desktop folder: $XDG_DESKTOP_DIR, else the XDG_DESKTOP_DIR line
// of user-dirs.dirs in $XDG_CONFIG_HOME (or ~/.config), else ~/Desktop. Not
// created.
std::filesystem::path desktopFolder();

// The folder that holds the running executable (where its libraries lie too).
std::filesystem::path executableFolder();

}  // namespace platform
