#include "platform/staged_file.h"

#include "platform/replace_file.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr int kMostMakings = 100;

bool lockRetrying(int fd, int operation) {
    int locked = 0;
    while ((locked = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return locked == 0;
}

// Removes the files of `prefix` in `folder` whose writers died before they
// finished (a program killed mid-save). A live writer holds the lock on its
// file, so only a file whose lock is free is removed, and only while this
// holds that lock and the name is still on the same file.
void removeDeadStagedFiles(const std::string& folder, std::string_view prefix) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::string_view(entry->d_name).substr(0, prefix.size()) != prefix) continue;
        const std::string name = folder + "/" + entry->d_name;
        Fd file(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {}, named {};
        if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        if (!lockRetrying(file.get(), LOCK_EX | LOCK_NB)) continue;
        if (::lstat(name.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            ::unlink(name.c_str());
        }
    }
}

}  // namespace

StagedFile StagedFile::create(const std::filesystem::path& folder, std::string_view prefix, mode_t mode) {
    const std::string at = folder.empty() ? std::string(".") : folder.string();
    removeDeadStagedFiles(at, prefix);
    StagedFile staged;
    // The lock is taken after the file is made: a file that a sweep removed
    // in between has no name left, and another is made.
    for (int tries = 0; tries < kMostMakings; ++tries) {
        std::string name;
        Fd file(CreateTemporaryFile(at, prefix, name, mode));
        if (!file.valid()) return staged;
        struct stat st {};
        if (lockRetrying(file.get(), LOCK_EX) && ::fstat(file.get(), &st) == 0 && st.st_nlink == 0) continue;
        Fd lock(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
        if (!lock.valid()) {
            const int error = errno;
            ::unlink(name.c_str());
            errno = error;
            return staged;
        }
        staged.m_file = std::move(file);
        staged.m_lock = std::move(lock);
        staged.m_path = std::move(name);
        return staged;
    }
    errno = EAGAIN;
    return staged;
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_file = std::move(other.m_file);
        m_lock = std::move(other.m_lock);
        m_path = std::exchange(other.m_path, std::string());
    }
    return *this;
}

int StagedFile::close() {
    if (!m_file.valid()) return EBADF;
    return ::close(m_file.release()) == 0 ? 0 : errno;
}

void StagedFile::taken() {
    m_file.reset();
    m_lock.reset();
    m_path.clear();
}

void StagedFile::discard() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
    taken();
}

}  // namespace platform
