/*
 * Rebased returns an absolute stored path that lies under an earlier home with that home replaced
 * by the current one, asking isFormerHome about each candidate prefix; any other path comes back
 * unchanged.
 */
#include "common/home_path.h"

#include "platform/folders.h"

#include <filesystem>
#include <system_error>

namespace home_path {

namespace {

namespace fs = std::filesystem;

// The settings store that marks a folder as a home of this system.
constexpr const char* kSettingsStore = "registry.db";

bool isFormerHome(const fs::path& folder) {
    std::error_code error;
    // A path that is no directory, or that cannot be checked, counts as a home that was moved
    // away.
    const bool exists = fs::is_directory(folder, error);
    return !exists || fs::exists(folder / kSettingsStore, error);
}

}  // namespace

std::string Rebased(std::string_view stored) {
    if (stored.empty() || stored.front() != '/') return std::string(stored);
    const std::string home = platform::homeFolder().lexically_normal().string();
    // Trailing slashes are dropped for the prefix test: a home of "/srv/h/" gives the base
    // "/srv/h".
    const std::string_view base = std::string_view(home).substr(0, home.find_last_not_of('/') + 1);
    if (stored.substr(0, base.size()) == base && (stored.size() == base.size() || stored[base.size()] == '/')) {
        return std::string(stored);
    }
    // "program": the program folder's place in a home.
    const std::string program = "/" + platform::programFolder().filename().string();
    for (std::size_t at = stored.find(program); at != std::string_view::npos; at = stored.find(program, at + 1)) {
        const std::size_t end = at + program.size();
        // Passed over: a name at the very start, with no home before it, or a name that runs on,
        // as in "/program2".
        if (at == 0 || (end < stored.size() && stored[end] != '/')) continue;
        if (isFormerHome(fs::path(stored.substr(0, at)))) return std::string(base) + std::string(stored.substr(at));
    }
    return std::string(stored);
}

}  // namespace home_path
