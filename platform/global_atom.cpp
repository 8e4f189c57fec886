/*
 * Keeps global atoms as empty files under the runtime folder's atoms directory, so an atom exists
 * exactly while its file does. atomFile checks the name and turns it into a file name. Adding
 * creates the file, finding tests for it and deleting unlinks it.
 */
#include "platform/global_atom.h"

#include "platform/folders.h"
#include "platform/last_error.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::size_t kMaxAtomBytes = 255;

// The atom's file: the lower-cased name in hexadecimal, so any byte is safe
// in a file name.
std::optional<std::filesystem::path> atomFile(std::string_view name) {
    // Empty names and names over 255 bytes fail with ERROR_INVALID_PARAMETER before any file is
    // touched.
    if (name.empty() || name.size() > kMaxAtomBytes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string file;
    for (unsigned char c : name) {
        // Lower-casing before encoding makes differently cased names the same file: "Ab" and "AB"
        // both become "6162".
        c = static_cast<unsigned char>(std::tolower(c));
        file += kHex[c >> 4];
        file += kHex[c & 15];
    }
    std::filesystem::path folder = runtimeFolder() / "atoms";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder / file;
}

}  // namespace

bool GlobalAddAtom(std::string_view name) {
    auto file = atomFile(name);
    if (!file) return false;
    // Without O_TRUNC or O_EXCL, adding an atom that exists succeeds and leaves its file as it is.
    const int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    ::close(fd);
    return true;
}

bool GlobalFindAtom(std::string_view name) {
    auto file = atomFile(name);
    return file && ::access(file->c_str(), F_OK) == 0;
}

bool GlobalDeleteAtom(std::string_view name) {
    auto file = atomFile(name);
    if (!file) return false;
    // A missing atom fails here, with ENOENT as the last error.
    if (::unlink(file->c_str()) != 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

}  // namespace platform
