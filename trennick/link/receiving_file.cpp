#include "trennick/link/receiving_file.h"

#include "trennick/link/link_trace.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trennick {

namespace {

namespace fs = std::filesystem;

constexpr int kMostFilesOfAName = 100;
constexpr int kMostFolderMakings = 100;

// The open file is the one under the name.
bool isNamed(int fd, const fs::path& path) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Removes a file or a link that no receive holds; a folder stays. The lock is
// taken on the file under the name itself, and kept until it is gone, so a
// receive cannot make a new file under the name in between.
bool removeLeftover(const fs::path& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || S_ISDIR(named.st_mode)) return false;
    platform::Fd held;
    if (!S_ISLNK(named.st_mode)) {
        held.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!held.valid() || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0 || !isNamed(held.get(), path)) return false;
    }
    return ::unlink(path.c_str()) == 0;
}

// Removes the hidden folder when no receive has a file in it any more (the
// system refuses to remove a folder that holds anything).
void removeWhenEmpty(const fs::path& work) { ::rmdir(work.c_str()); }

}  // namespace

fs::path receivingFolderOf(const fs::path& folder) { return folder / kReceivingFolderName; }

void clearUnfinishedReceives(const fs::path& folder) {
    if (folder.empty()) return;
    const fs::path work = receivingFolderOf(folder);
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(work, error))) return;
    for (fs::directory_iterator it(work, error), end; !error && it != end; it.increment(error)) {
        if (removeLeftover(it->path())) {
            linkTrace(3, "CPacketConnection::SetReceiveFolders() %s: left by a receive that never finished, removed",
                      it->path().c_str());
        }
    }
    removeWhenEmpty(work);
}

int ReceivingFile::create(const fs::path& finalPath) {
    discard();
    const fs::path work = receivingFolderOf(finalPath.parent_path());
    // A receive that ends removes the hidden folder when it is empty, even
    // between this one's making of it and of its file: the file's creation
    // then fails for the missing folder, and the folder is made again.
    int error = ENOENT;
    for (int n = 0; n < kMostFolderMakings && error == ENOENT; ++n) error = createIn(work, finalPath.filename().string());
    return error;
}

int ReceivingFile::createIn(const fs::path& work, const std::string& name) {
    if (::mkdir(work.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    // Only a folder of its own: never a link to one elsewhere, nor a file.
    struct stat st {};
    if (::lstat(work.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // A receive of the same name under way into the folder holds its file:
    // this one takes the next free name.
    for (int n = 1; n <= kMostFilesOfAName; ++n) {
        const fs::path path = work / (n == 1 ? name : name + "~" + std::to_string(n));
        removeLeftover(path);
        platform::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file.valid() && errno == EEXIST) continue;
        if (!file.valid()) return errno;
        // Between its making and its lock a clearing may take the new file
        // for a leftover and remove it: the next name is tried then. (On a
        // file system without locks the file goes unguarded, and no clearing
        // there removes anything.)
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        if (!isNamed(file.get(), path)) continue;
        m_file = std::move(file);
        m_writtenOutTo = 0;
        m_path = path.string();
        return 0;
    }
    return EEXIST;
}

bool ReceivingFile::writeAt(const BYTE* data, std::size_t bytes, off_t offset) {
    if (!m_file.valid()) {
        errno = EBADF;
        return false;
    }
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(m_file.get(), data + done, bytes - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The system is asked to start writing out what came since the last
    // time, without waiting for it: the disk works while the rest arrives.
    // A failure here changes nothing; the flush at the end reports any.
    const off_t end = offset + static_cast<off_t>(bytes);
    if (end > m_writtenOutTo && static_cast<std::size_t>(end - m_writtenOutTo) >= kWriteOutBytes) {
        ::sync_file_range(m_file.get(), m_writtenOutTo, end - m_writtenOutTo, SYNC_FILE_RANGE_WRITE);
        m_writtenOutTo = end;
    }
    return true;
}

int ReceivingFile::close() {
    if (!m_file.valid()) return EBADF;
    // A second descriptor of the same open file keeps the lock past the close.
    platform::Fd lock(::fcntl(m_file.get(), F_DUPFD_CLOEXEC, 0));
    if (!lock.valid()) return errno;
    m_lock = std::move(lock);
    return ::close(m_file.release()) == 0 ? 0 : errno;
}

void ReceivingFile::taken() {
    m_file.reset();
    m_lock.reset();
    if (!m_path.empty()) removeWhenEmpty(fs::path(m_path).parent_path());
    m_path.clear();
}

void ReceivingFile::discard() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
    taken();
}

}  // namespace trennick
