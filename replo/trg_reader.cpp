/*
 * Reads one event file through a descriptor using positioned reads, keeping its own file position
 * so that every read can be checked against the size taken at open. Open must come first.
 * ReadEventHeader then checks the header by its byte sum, lets the event file class describe it
 * afresh, and walks the snapshot chain once to count the frames the file holds. Only after that do
 * the seek calls and ReadNext follow the header's offsets. ReadNext moves the position in
 * recording order and sends it back at the wrap offset and at the latest snapshot, so a caller
 * stepping forward comes round instead of reaching an end. Close resets the descriptor, the
 * position and the current-snapshot flag, but keeps the header and both frame counts.
 */
#include "replo/trg_reader.h"

#include "common/lumo_deb.h"

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CTrgReader::CTrgReader() = default;

CTrgReader::~CTrgReader() { Close(); }

// Adds the header's leading bytes as unsigned values into a DWORD. ReadEventHeader and the player
// compare the result with the stored dwChkSum, so changing the count or the layout changes every
// sum compared against stored files.
DWORD CTrgReader::HeaderSum(const tagEventHeader& header) {
    DWORD sum = 0;
    const auto* bytes = reinterpret_cast<const BYTE*>(&header);
    for (std::size_t i = 0; i < 82; ++i) sum += bytes[i];
    return sum;
}

// Works the same way as HeaderSum over the snapshot header. The player's callers also refuse a sum
// of zero as no snapshot.
DWORD CTrgReader::SnapshotSum(const tagEventSnapshot& snapshot) {
    DWORD sum = 0;
    const auto* bytes = reinterpret_cast<const BYTE*>(&snapshot);
    for (std::size_t i = 0; i < 28; ++i) sum += bytes[i];
    return sum;
}

// Any earlier file is closed first, so a failed Open leaves the reader closed rather than still on
// the old file. The size is taken once here, and seek and read judge every span against it, so
// bytes appended later are not seen until the next Open.
bool CTrgReader::Open(const std::string& path) {
    Close();
    m_path = path;
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // S_ISREG refuses anything but a regular file, whose st_size is the byte count that the bounds
    // checks rely on.
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        LUMO_TRACE(1, "CTrgReader::evOpen Failed Event name %s", m_path.c_str());
        Close();
        m_error = kOpen;
        return false;
    }
    m_size = std::uint64_t(st.st_size);
    m_error = kNone;
    return true;
}

// Compares the device and inode of the open descriptor with those of the named path. Two spellings
// of one file match, while a path that cannot be stat'ed gives false.
bool CTrgReader::IsTheFileAt(const std::string& path) const {
    struct stat opened {};
    struct stat named {};
    return m_fd >= 0 && ::fstat(m_fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Can be called again on a closed reader, because the descriptor is only closed when it is valid.
void CTrgReader::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_haveSnapshot = false;
    m_position = 0;
}

// Only moves the stored position, since read passes the offset to pread itself. Example: with a
// size of 1000, offset 1000 is allowed and 1001 is refused.
bool CTrgReader::seek(std::uint64_t offset) {
    if (m_fd < 0 || offset > m_size) {
        LUMO_TRACE(1, "CTrgReader::Seek  SetFilePointer to Offset %llu  from %d Failed ",
                   static_cast<unsigned long long>(offset), 0);
        return false;
    }
    m_position = offset;
    return true;
}

// The span is refused before the file is touched if it ends past the size taken at open. pread is
// repeated for short reads and restarted on EINTR. A zero return or any other error fails. The
// position advances only when every byte has arrived, so a failed read leaves it where it was.
bool CTrgReader::read(void* out, std::size_t bytes) {
    if (m_fd < 0 || m_position + bytes > m_size) return false;
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(m_fd, static_cast<BYTE*>(out) + done, bytes - done, off_t(m_position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    m_position += bytes;
    return true;
}

bool CTrgReader::ReadEventHeader() {
    tagEventHeader header{};
    // Example: a file shorter than tagEventHeader fails here with kHeader, because read refuses
    // the span.
    if (!seek(0) || !read(&header, sizeof header)) {
        LUMO_TRACE(1, "CTrgReader::ReadEventHeader Failed SYS Error %d", errno);
        m_error = kHeader;
        return false;
    }
    if (HeaderSum(header) != header.dwChkSum) {
        LUMO_TRACE(1, "CTrgReader::ReadEventHeader Failed Invalid check Sum");
        m_error = kHeader;
        return false;
    }
    // The on-disk header is kept aside because GetEventHeader overwrites header below; its wState
    // and count decide m_counted.
    const tagEventHeader onDisk = header;
    // The event file class reads the header as the player does: a file that
    // was never closed (its recorder died) still has the header of its
    // creation, which counts no snapshot, and is described from the
    // snapshots that are whole instead.
    CEventFile event(8, const_cast<char*>(m_path.c_str()), nullptr, "", nullptr);
    // The class's own error is checked as well as the call's result, and either failure marks
    // kHeader.
    WORD failure = 0;
    event.GetLastError(&failure);
    if (failure != 0 || !event.GetEventHeader(&header)) {
        LUMO_TRACE(1, "CTrgReader::ReadEventHeader Failed: the event file reads as error %u", unsigned(failure));
        m_error = kHeader;
        return false;
    }
    // A closed file counts its frames in its own header, which the event
    // file class describes afresh when the file was cut: that count is what
    // the file should hold.
    m_counted = onDisk.wState == 2 ? DWORD{onDisk.dwSnapShotNum} : DWORD{header.dwSnapShotNum};
    m_header = header;
    // Counting moves the position through the whole chain, which is why the method ends with a
    // seek back behind the header.
    m_held = countHeldFrames();
    if (Damaged()) {
        LUMO_TRACE(1, "CTrgReader::ReadEventHeader the file holds %lu of the %lu frames it counts",
                   static_cast<unsigned long>(m_held), static_cast<unsigned long>(m_counted));
    }
    // The file position stays behind the header: the first snapshot after it.
    return seek(sizeof(tagEventHeader));
}

// The set of visited offsets stops a chain that loops back on itself. A snapshot counts only if
// its sum matches and its data fits both kMaxSnapshotBytes and the file, which are the same tests
// ReadNext applies.
DWORD CTrgReader::countHeldFrames() {
    // The snapshots' headers alone are read, and their data skipped, in the
    // order ReadNext reads them.
    std::unordered_set<std::uint64_t> seen;
    DWORD held = 0;
    bool more = SeekToEarliest();
    while (more && seen.insert(m_position).second) {
        const std::uint64_t at = m_position;
        tagEventSnapshot snapshot{};
        if (!read(&snapshot, sizeof snapshot) || SnapshotSum(snapshot) != snapshot.dwChkSum ||
            snapshot.dwSize > kMaxSnapshotBytes || m_position + snapshot.dwSize > m_size) {
            break;
        }
        ++held;
        // Counting stops at the latest snapshot, because ReadNext would go on from there to the
        // earliest, which was already counted.
        if (at == m_header.dwLastOffset) break;
        // Example: with dwWrapOffset 5000, the snapshot at 5000 is followed by the one right
        // behind the header, not by the bytes after its data. A wrap offset of 0 means no wrap.
        const bool wraps = m_header.dwWrapOffset != 0 && at == m_header.dwWrapOffset;
        more = seek(wraps ? sizeof(tagEventHeader) : m_position + snapshot.dwSize);
    }
    return held;
}

bool CTrgReader::SeekToEarliest() {
    // The seek succeeds for any offset within the file, so the second test is what refuses an
    // offset inside the header, which would read header bytes as a snapshot.
    if (!seek(m_header.dwEarliestOffset) || m_header.dwEarliestOffset < sizeof(tagEventHeader)) {
        LUMO_TRACE(1, "CTrgReader::evSeekToEarliestSnapshot() From:FILE_BEGIN  Offset: %lu ",
                   static_cast<unsigned long>(m_header.dwEarliestOffset));
        return false;
    }
    return true;
}

bool CTrgReader::SeekToLatest() {
    if (!seek(m_header.dwLastOffset) || m_header.dwLastOffset < sizeof(tagEventHeader)) {
        LUMO_TRACE(1, "CTrgReader::evSeekToLatestSnapshot() Failed");
        return false;
    }
    return true;
}

bool CTrgReader::SeekToPrevious() {
    // With no snapshot read yet, previous is 0, which fails the header-size test.
    const DWORD previous = m_haveSnapshot ? m_snapshot.dwPrevOffset : 0;
    if (previous < sizeof(tagEventHeader) || !seek(previous)) {
        LUMO_TRACE(1, "CTrgReader::evSeekToPreviousSnapshot() Failed ");
        return false;
    }
    return true;
}

// m_current records where this snapshot's header starts, before read advances the position.
// ReadTheLatest and the wrap tests below compare it with the header's offsets.
bool CTrgReader::ReadNext(bool* dataFailed) {
    *dataFailed = false;
    m_current = m_position;
    tagEventSnapshot snapshot{};
    if (!read(&snapshot, sizeof snapshot) || SnapshotSum(snapshot) != snapshot.dwChkSum) {
        LUMO_TRACE(1, "CTrgReader::ReadSnapShotHeader Failed SYS Error %d", errno);
        m_error = kSnapshot;
        return false;
    }
    // The header is stored before the size test, so after a data failure Snapshot() and
    // HaveSnapshot describe the snapshot whose data could not be read.
    m_snapshot = snapshot;
    m_haveSnapshot = true;
    // The size is believed only within the file and the engine's room.
    if (snapshot.dwSize > kMaxSnapshotBytes || m_position + snapshot.dwSize > m_size) {
        LUMO_TRACE(1, "CTrgReader::ReadSnapShotData Failed: %lu bytes claimed", static_cast<unsigned long>(snapshot.dwSize));
        *dataFailed = true;
        return false;
    }
    m_data.resize(snapshot.dwSize);
    if (!read(m_data.data(), m_data.size())) {
        *dataFailed = true;
        return false;
    }
    // The wrap offset is tested before the latest offset, so a snapshot at both goes on right
    // behind the header. Example: a snapshot read at dwLastOffset with dwWrapOffset 0 sends the
    // position to dwEarliestOffset. Any other snapshot leaves it right after its data.
    bool wrapped = true;
    if (m_header.dwWrapOffset != 0 && m_current == m_header.dwWrapOffset) {
        wrapped = seek(sizeof(tagEventHeader));  // the snapshot right behind the header
    } else if (m_current == m_header.dwLastOffset) {
        wrapped = SeekToEarliest();
    }
    if (!wrapped) {
        LUMO_TRACE(1, "CTrgReader::ReadSnapShotData Failed ");
        *dataFailed = true;
        return false;
    }
    return true;
}
