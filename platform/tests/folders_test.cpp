/*
 * Checks where the platform's folders lie. The home follows VELMOOR_HOME, and without it
 * XDG_DATA_HOME with a velmoor subfolder. The windows, program and runtime folders sit directly
 * under the home and exist. The desktop comes from XDG_DESKTOP_DIR, else the user-dirs.dirs file
 * under XDG_CONFIG_HOME, else HOME's Desktop. The tests change this process's environment as they
 * go.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(Folders, LieUnderTheHomeAndExist) {
    fs::path home = std::getenv("VELMOOR_HOME");
    EXPECT_EQ(platform::homeFolder(), home);
    for (const auto& folder : {platform::windowsFolder(), platform::programFolder(), platform::runtimeFolder()}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(folder.parent_path(), home);
        EXPECT_TRUE(fs::is_directory(folder));
    }
}

TEST(Folders, FollowTheEnvironment) {
    fs::path saved = std::getenv("VELMOOR_HOME");
    ::unsetenv("VELMOOR_HOME");
    ::setenv("XDG_DATA_HOME", (saved / "xdg").c_str(), 1);
    // With VELMOOR_HOME unset the home is XDG_DATA_HOME/velmoor; the variable is set back
    // afterwards so the later checks and tests see the same home.
    EXPECT_EQ(platform::homeFolder(), saved / "xdg" / "velmoor");
    ::setenv("VELMOOR_HOME", saved.c_str(), 1);
    EXPECT_EQ(platform::homeFolder(), saved);
}

TEST(Folders, TheDesktopIsTheUsersAsTheXdgSettingsSayIt) {
    const fs::path home = std::getenv("VELMOOR_HOME");
    ::unsetenv("XDG_DESKTOP_DIR");
    ::setenv("HOME", (home / "user").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    EXPECT_EQ(platform::desktopFolder(), home / "user" / "Desktop");
    fs::create_directories(home / "config");
    // The $HOME in the file's value is taken from HOME, so Bureau lands under home/user.
    std::ofstream(home / "config" / "user-dirs.dirs") << "# a comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    EXPECT_EQ(platform::desktopFolder(), home / "user" / "Bureau");
    ::setenv("XDG_DESKTOP_DIR", (home / "elsewhere").c_str(), 1);
    EXPECT_EQ(platform::desktopFolder(), home / "elsewhere");
}
