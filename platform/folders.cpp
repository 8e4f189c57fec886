#include "platform/folders.h"

#include "platform/types.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

std::filesystem::path ensured(std::filesystem::path folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::filesystem::path fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value && *value) ? std::filesystem::path(value) : std::filesystem::path();
}

// The home our environment names; a relative name is taken from the
// working folder now, so that every folder of the home, and every path to
// one that is stored, names the same folder wherever a program of the home
// is started next.
std::filesystem::path namedHome() {
    const std::filesystem::path home =
        homeFolderOfEnvironment([](const char* name) { return fromEnv(name).string(); });
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(home, error);
    return error ? home : whole;
}

}  // namespace

std::filesystem::path homeFolderOfEnvironment(const std::function<std::string(const char*)>& variable) {
    if (auto home = variable("VELMOOR_HOME"); !home.empty()) {
        return home;
    }
    if (auto data = variable("XDG_DATA_HOME"); !data.empty()) {
        return std::filesystem::path(data) / "velmoor";
    }
    if (auto user = variable("HOME"); !user.empty()) {
        return std::filesystem::path(user) / ".local" / "share" / "velmoor";
    }
    return std::filesystem::temp_directory_path() / "velmoor";
}

std::filesystem::path homeFolder() { return ensured(namedHome()); }

std::string homeFolderProblem() {
    const std::filesystem::path home = namedHome();
    // Stored folder names (the program folder among them, with its closing
    // '/') are held in MAX_PATH bytes: a longer home would be cut short.
    if ((home / "program/").string().size() >= MAX_PATH) {
        return "its path is too long (the folder \"program\" in it must fit in " + std::to_string(MAX_PATH - 1) +
               " bytes)";
    }
    const std::filesystem::path folders[] = {home, home / "windows", home / "program", home / "run"};
    // Those already there are looked at before any is made, so that a home
    // refused is left as it was found.
    for (const std::filesystem::path& folder : folders) {
        std::error_code error;
        if (!std::filesystem::exists(folder, error)) continue;
        if (!std::filesystem::is_directory(folder, error)) return folder.string() + " is not a folder";
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            return "the folder " + folder.string() + " cannot be written (" + std::strerror(errno) + ")";
        }
    }
    for (const std::filesystem::path& folder : folders) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) return "the folder " + folder.string() + " cannot be made (" + error.message() + ")";
    }
    return {};
}

std::string homeFolderUnusableText() {
    const std::string problem = homeFolderProblem();
    if (problem.empty()) return {};
    return "The settings and data folder " + namedHome().string() + " cannot be used: " + problem +
           ". Set VELMOOR_HOME to a folder that can be written.";
}

bool homeFolderUsable(std::string_view program) {
    const std::string text = homeFolderUnusableText();
    if (text.empty()) return true;
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), text.c_str());
    return false;
}

std::filesystem::path windowsFolder() { return ensured(homeFolder() / "windows"); }

std::filesystem::path programFolder() { return ensured(homeFolder() / "program"); }

std::filesystem::path runtimeFolder() { return ensured(homeFolder() / "run"); }

std::filesystem::path desktopFolder() {
    if (auto desktop = fromEnv("XDG_DESKTOP_DIR"); !desktop.empty()) {
        return desktop;
    }
    const std::filesystem::path user = fromEnv("HOME");
    std::filesystem::path config = fromEnv("XDG_CONFIG_HOME");
    if (config.empty()) config = user / ".config";
    // Lines such as XDG_DESKTOP_DIR="$HOME/Desktop".
    std::ifstream dirs(config / "user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
        if (line.rfind(kKey, 0) != 0 || line.size() < kKey.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
        if (value.rfind("$HOME", 0) == 0) value = user.string() + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return user / "Desktop";
}

std::filesystem::path executableFolder() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace platform
