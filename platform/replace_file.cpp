#include "platform/replace_file.h"

#include "platform/fd.h"
#include "platform/staged_file.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

// Writes the folder's entries to the disk, so that a name just given in it
// lasts. A folder that cannot be synced (some file systems refuse) leaves the
// name as the file system keeps it.
void syncFolder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

// Gives `from` the name `to`, or one beside it; 0, or the errno.
using RenameStep = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

int renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Gives the file open as `fd` under `from` the name `to` by `rename`. The
// content reaches the disk before its name does: renamed first, a power cut
// could leave the name on an empty file. Then the name reaches the disk.
int renameSynced(int fd, const std::filesystem::path& from, const std::filesystem::path& to,
                 const RenameStep& rename) {
    if (::fsync(fd) != 0) return errno;
    const int error = rename(from, to);
    if (error == 0) syncFolder(to.parent_path());
    return error;
}

// renameSynced for a file that is not open.
int renameFileSynced(const std::filesystem::path& from, const std::filesystem::path& to, const RenameStep& rename) {
    Fd file(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) return errno;
    return renameSynced(file.get(), from, to, rename);
}

// Makes a new file under the first free name of the row, with `mode` less
// the umask (see CreateUnderFreeName).
int createUnderFreeName(int tries, const std::function<std::string(int taken)>& nameAfter, mode_t mode) {
    for (int taken = 0; taken < tries; ++taken) {
        const std::string name = nameAfter(taken);
        if (name.empty()) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Makes a new file in `folder` under `prefix` and six random letters, with
// `mode` less the umask.
int createUnderRandomName(const std::filesystem::path& folder, std::string_view prefix, mode_t mode,
                          std::string& name) {
    constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 draw{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, kLetters.size() - 1);
    const std::string start = ((folder.empty() ? std::filesystem::path(".") : folder) / prefix).string();
    const int fd = createUnderFreeName(
        100,
        [&](int) {
            name = start;
            for (int i = 0; i < 6; ++i) name += kLetters[letter(draw)];
            return name;
        },
        mode);
    if (fd < 0) name.clear();
    return fd;
}

constexpr std::string_view kReplacingPrefix = ".replacing.";
constexpr std::string_view kCopyingPrefix = ".copying.";

}  // namespace

int ReplaceFileContent(const std::filesystem::path& path, std::string_view content, Readers readers) {
    // A short name of its own, so that it fits beside a file whose name is
    // as long as a name may be. Owner-only from its creation: a reader that
    // opened it before a later chmod would keep its open file.
    StagedFile temp =
        StagedFile::create(path.parent_path(), kReplacingPrefix, readers == Readers::OwnerOnly ? 0600 : 0666);
    if (!temp.valid()) return errno != 0 ? errno : EIO;
    int error = 0;
    struct stat old {};
    if (readers == Readers::OwnerOnly) {
        error = ::fchmod(temp.fd(), 0600) == 0 ? 0 : errno;
    } else if (::stat(path.c_str(), &old) == 0) {
        error = ::fchmod(temp.fd(), old.st_mode & 07777) == 0 ? 0 : errno;
    }
    if (error == 0) error = writeAll(temp.fd(), content);
    if (error == 0) error = renameSynced(temp.fd(), temp.path(), path, renameReplacing);
    if (error == 0) temp.taken();
    return error;
}

std::string KeepFileAside(const std::filesystem::path& file, std::string_view why) {
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = file.string() + "." + std::string(why) + "-" + stamp;
    std::string kept = base;
    for (int n = 2; ::access(kept.c_str(), F_OK) == 0; ++n) kept = base + "-" + std::to_string(n);
    if (::rename(file.c_str(), kept.c_str()) != 0) return {};
    return kept;
}

int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system that cannot rename without replacing: a second link is
    // refused as well when the name is taken, then the first goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // Nor links: the name is looked at first.
    if (::access(to.c_str(), F_OK) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RenameNoReplaceDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
    return renameFileSynced(from, to, RenameNoReplace);
}

int RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
    return renameFileSynced(from, to, renameReplacing);
}

int CopyFileDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return errno;
    struct stat source {};
    if (::fstat(in.get(), &source) != 0) return errno;
    if (S_ISDIR(source.st_mode)) return EISDIR;
    // A short name of its own, so that it fits beside a file whose name is
    // as long as a name may be, and two copies at once never share it.
    StagedFile out = StagedFile::create(to.parent_path(), kCopyingPrefix, 0666);
    if (!out.valid()) return errno != 0 ? errno : EIO;
    struct stat copy {};
    int error = ::fstat(out.fd(), &copy) == 0 ? 0 : errno;
    if (error == 0 && ::fchmod(out.fd(), copy.st_mode & source.st_mode & 07777) != 0) error = errno;
    char buffer[1 << 16];
    while (error == 0) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        error = writeAll(out.fd(), std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    if (error == 0) error = renameSynced(out.fd(), out.path(), to, renameReplacing);
    if (error == 0) out.taken();
    return error;
}

int CreateUnderFreeName(int tries, const std::function<std::string(int taken)>& nameAfter) {
    return createUnderFreeName(tries, nameAfter, 0666);
}

int CreateTemporaryFile(const std::filesystem::path& folder, std::string_view prefix, std::string& name, mode_t mode) {
    return createUnderRandomName(folder, prefix, mode, name);
}


std::filesystem::path RenameToFreeNameDurably(const std::filesystem::path& from, const std::filesystem::path& wanted,
                                              int& error, std::size_t longestPathBytes) {
    constexpr int kMostNumbers = 10000;
    std::filesystem::path taken;
    // Every free name is beside the wanted one, in the folder renameSynced
    // writes to the disk.
    const auto toFreeName = [&taken, longestPathBytes](const std::filesystem::path& file,
                                                       const std::filesystem::path& name) {
        for (int n = 1; n <= kMostNumbers; ++n) {
            std::filesystem::path tried = name;
            if (n > 1) {
                tried.replace_filename(name.stem().string() + " (" + std::to_string(n) + ")" +
                                       name.extension().string());
            }
            if (tried.native().size() > longestPathBytes) return ENAMETOOLONG;
            const int renameError = RenameNoReplace(file, tried);
            if (renameError == 0) taken = tried;
            if (renameError != EEXIST) return renameError;
        }
        return EEXIST;
    };
    error = renameFileSynced(from, wanted, toFreeName);
    return error == 0 ? taken : std::filesystem::path();
}

}  // namespace platform
