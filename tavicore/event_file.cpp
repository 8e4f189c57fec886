// Event files: creating, writing, closing, reading, checking and erasing one file.

#include "tavicore/event_file.h"

#include "tavicore/event_file_internal.h"
#include "tavicore/record_convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

using namespace eventfile;

namespace {

// Snapshots begin right after the file header at offset 0, so every offset below this one is
// header bytes and is never read as a snapshot.
constexpr DWORD kFirstSnapshotOffset = kEventHeaderSize;

// Accepts the three tags a writer stores in a snapshot header; recovery and the chain checks use
// it to reject bytes that pass a checksum only by chance.
bool isKnownMagic(const char* magic) {
    return magicIs(magic, "LUMA") || magicIs(magic, "LPRE") || magicIs(magic, "NVID");
}

// The error a mode's operation reports when its file name could not be built.
WORD nameFailureCode(WORD mode) {
    // Used only when MakeFileName failed without setting its own error code. Modes 1 and 10 report
    // a create error, 2 and 4 an erase error, 6 a path error, 7 a mode error, and every other
    // mode, 0, 8 and 9 included, reports a read error.
    switch (mode) {
    case 1:
    case 10: return EVERR_CREATE;
    case 2:
    case 4: return EVERR_ERASE;
    case 6: return EVERR_MAKE_PATH;
    case 7: return EVERR_MODE;
    default: return EVERR_OPEN_READ;
    }
}

}  // namespace

// --- construction ---------------------------------------------------------------

CEventFile::CEventFile() { InitializeMembers(); }

// The source header's name is written into the local buffer kept, and that buffer reaches
// HandleMode as its path argument. The target's call passes no buffer, and HandleMode then acts in
// the given mode on the target header.
CEventFile::CEventFile(WORD mode, tagEventHeader* target, tagEventHeader* source,
                       const char* station) {
    InitializeMembers();
    setStationName(station);
    m_mode = mode;
    // With either header missing no name can be built, so the object stays unopened and carries
    // EVERR_NO_HEADER.
    if (target == nullptr || source == nullptr) {
        m_lastError = EVERR_NO_HEADER;
        return;
    }
    char kept[MAX_PATH] = {};
    if (!MakeFileName(mode, source, m_station, kept) ||
        !MakeFileName(mode, target, m_station, nullptr)) {
        // A specific code left by MakeFileName is kept; only a bare failure falls back to the
        // mode's generic code.
        if (m_lastError == 0) {
            m_lastError = nameFailureCode(mode);
        }
        return;
    }
    HandleMode(mode, target, kept);
}

CEventFile::CEventFile(WORD mode, tagEventHeader* header, char* fileName, const char* station) {
    InitializeMembers();
    evHandleEvents(mode, header, fileName, station);
}

// Every mode except 7 is turned into 8, so this constructor either runs the database copy or opens
// the named file, reads its header and closes it again. A null header skips name building and
// passes fileName through unchanged.
CEventFile::CEventFile(WORD mode, char* fileName, tagEventHeader* header, const char* station,
                       CDBLumo*) {
    InitializeMembers();
    if (mode != 7) {
        mode = 8;
    }
    m_mode = mode;
    setStationName(station);
    if (header != nullptr && !MakeFileName(mode, header, m_station, nullptr)) {
        if (m_lastError == 0) {
            m_lastError = nameFailureCode(mode);
        }
        return;
    }
    HandleMode(mode, header, fileName);
}

// Only type, adapter and camera are copied from the list entry, and every other header field stays
// zero. The name is then built from this partial header.
CEventFile::CEventFile(WORD mode, tagEventDirListCamera* list, char* path, const char* station) {
    InitializeMembers();
    if (list == nullptr) {
        m_mode = mode;
        m_lastError = EVERR_NO_HEADER;
        return;
    }
    char listStation[sizeof list->szStation] = {};
    if (station == nullptr) {
        // The list's station text must end inside its array. If strnlen returns the full array
        // size, for example 16 non-zero bytes in a 16-byte array, there is no terminator, and the
        // object fails with the mode's name error instead of reading past the array.
        std::size_t n = ::strnlen(list->szStation, sizeof list->szStation);
        if (n == sizeof list->szStation) {
            m_mode = mode;
            m_lastError = nameFailureCode(mode);
            return;
        }
        // listStation has the same size and starts zeroed, and n is below that size, so the copy
        // always stays terminated.
        std::memcpy(listStation, list->szStation, n);
        station = listStation;
    }
    tagEventHeader header{};
    header.dwType = list->dwType;
    header.wAdapter = list->wAdapter;
    header.wCamera = list->wCamera;
    evHandleEvents(mode, &header, path, station);
}

// Closing with the mode the object was opened in lets a write-mode object finish its header, or
// erase an empty file, before the read-ahead thread is stopped.
CEventFile::~CEventFile() {
    CloseEvent(m_mode);
    evCloseLoadThread();
}

void CEventFile::setStationName(const char* station) {
    // A null station is stored as empty text, so later name building never receives a null
    // pointer.
    copyText(m_station, sizeof m_station, station != nullptr ? station : "");
}

void CEventFile::evHandleEvents(WORD mode, tagEventHeader* header, char* fileName,
                                const char* station) {
    setStationName(station);
    m_mode = mode;
    // Modes 9 and 10 work on the path argument exactly as given, since HandleMode copies it into
    // m_filePath, so no name is built for them.
    if (mode != 9 && mode != 10) {
        if (!MakeFileName(mode, header, m_station, nullptr)) {
            // Without its own name the operation would act on whatever the
            // path argument or an empty folder names: stop here.
            if (m_lastError == 0) {
                m_lastError = nameFailureCode(mode);
            }
            return;
        }
    }
    HandleMode(mode, header, fileName);
}

void CEventFile::InitializeMembers() {
    m_mode = 0;
    m_lastError = 0;
    m_readState = 0;
    m_stopEvent = nullptr;
    m_filePath.clear();
    m_folderPath.clear();
    m_destFolder.clear();
    m_station[0] = '\0';
    std::memset(&m_header, 0, sizeof m_header);
    std::memset(&m_snapshot, 0, sizeof m_snapshot);
    std::memset(&m_lastDestHeader, 0, sizeof m_lastDestHeader);
    m_filterFrom = FILETIME{};
    m_filterTo = FILETIME{};
    m_filterType = 0;
    m_earliestDate = SYSTEMTIME{};
    m_wrapIndex = m_earliestIndex = m_prevOffset = m_currentOffset = 0;
    m_lastAction = 0;
    m_written = 0;
    m_filePos = 0;
    m_fileSize = 0;
    m_params = tagParamsForLoadThread{};
}

// Dispatches on the mode: 0 reads, 1 creates folders then a new file, 2 erases one file, 4 erases
// every match, 5 does nothing, 6 copies to a folder, 7 copies to the database, 8 to 10 act on an
// explicit path, and 11 hands back the current path. It returns 1 on success and 0 on failure.
int CEventFile::HandleMode(WORD mode, tagEventHeader* header, char* path) {
    m_mode = mode;
    switch (mode) {
    case 0:
        return OpenEventRead(header);
    case 1: {
        // The folders named in the built path must exist before open can create the file in them.
        if (!MakePath(m_filePath.c_str())) {
            trace(5, "CEventFile::HandleMode() MakePath(%s) failed", m_filePath.c_str());
            return 0;
        }
        return OpenEventWrite();
    }
    case 2:
        return OpenEventErase();
    case 4:
        return OpenEventEraseAll();
    case 5:
        return 1;
    case 6: {
        if (path == nullptr) {
            m_lastError = EVERR_MAKE_PATH;
            return 0;
        }
        m_destFolder = path;
        // The destination is passed to MakePath in the same form as mode 1's file path, as a name
        // inside the folder that is to exist.
        std::string probe = m_destFolder + "/x";
        if (!MakePath(probe.c_str())) {
            return 0;
        }
        return CopyAllEventsToFolder();
    }
    case 7:
        return HandleCopyToDataBaseMode(header, path);
    case 8:
    case 9:
    case 10: {
        if (path == nullptr) {
            m_lastError = mode == 10 ? EVERR_CREATE : EVERR_OPEN_READ;
            return 0;
        }
        m_filePath = path;
        if (mode == 10) {
            return OpenEventWrite(header);
        }
        // Mode 8 only needs the header, so it closes at once. Mode 9 keeps the descriptor open for
        // the snapshot reads that follow.
        int ok = OpenEventRead(header);
        if (mode == 8) {
            closeFile();
        }
        return ok;
    }
    case 11:
        if (path != nullptr) {
            // The caller's buffer is taken to hold MAX_PATH bytes.
            copyText(path, MAX_PATH, m_filePath);
        }
        return 1;
    default:
        m_lastError = EVERR_MODE;
        return 0;
    }
}

// Always returns 1. Reading the error also clears it, so each error is reported once, and the
// stored value is narrowed to a WORD.
int CEventFile::GetLastError(WORD* code) {
    if (code != nullptr) {
        *code = WORD(m_lastError);
    }
    m_lastError = 0;
    return 1;
}

DWORD CEventFile::CalculateChkSum(const BYTE* bytes, DWORD length) {
    return bytes == nullptr ? 0 : byteSum(bytes, length);
}

int CEventFile::GetEventHeader(tagEventHeader* out) {
    if (out == nullptr) {
        return 0;
    }
    *out = m_header;
    return 1;
}

// Fails when no file is open. With a null buffer or a zero size it serves only as an "is open"
// test and returns 1.
int CEventFile::evGetFileName(char* out, DWORD size) {
    if (m_fd < 0) {
        return 0;
    }
    if (out != nullptr && size > 0) {
        return copyText(out, size, m_filePath) ? 1 : 0;
    }
    return 1;
}

// Unlike evGetFileName this works whether or not a file is open, so the path of a file that has
// just been closed can still be read.
int CEventFile::evGetLastFileName(char* out, DWORD size) {
    if (out == nullptr || size == 0) {
        return 0;
    }
    return copyText(out, size, m_filePath) ? 1 : 0;
}

DWORD CEventFile::evGetNumOfPreAlarmFrames() { return m_header.dwPreAlarmFrames; }
DWORD CEventFile::evGetMaxNumOfPostAlarmFrames() { return m_header.dwPostAlarmFrames; }
void CEventFile::evSetNumOfPostAlarmFrames(DWORD frames) { m_header.dwPostAlarmFrames = frames; }
WORD CEventFile::evGetLastAction() { return m_lastAction; }
// After a write this holds the index the next snapshot will get. After ReadSnapShotHeader it holds
// the index of the snapshot just read.
DWORD CEventFile::evGetCurrentSnapshotIndex() { return m_snapshot.dwIndex; }

// The time is local clock ticks, not UTC. evSetFileTime converts them back before it touches the
// file system.
void CEventFile::ZoGetTime(FILETIME* out) {
    if (out != nullptr) {
        *out = fileTime(localNowTicks());
    }
}

std::string CEventFile::zoGetFileExceptionError(int cause, char* buffer, DWORD size) {
    std::string text = platform::fileCauseText(cause);
    if (buffer != nullptr && size > 0) {
        // At most size - 1 characters are copied, then a terminator is added. For example, a
        // 20-character text with size 8 gives 7 characters plus the NUL.
        std::size_t n = std::min<std::size_t>(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text;
}

std::string CEventFile::zoGetLastError(char* buffer) {
    // errno is read first, before any other call can change it. The buffer is taken to hold
    // MAX_PATH bytes.
    std::string text = std::strerror(errno);
    if (buffer != nullptr) {
        copyText(buffer, MAX_PATH, text.substr(0, MAX_PATH - 1));
    }
    return text;
}

// --- file handling --------------------------------------------------------------

void CEventFile::closeFile() {
    // Positions and the read state are reset with the descriptor, so reading again must start with
    // a fresh header read.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_filePos = 0;
    m_fileSize = 0;
    m_readState = 0;
}

void CEventFile::closeAndErase(const char* why) {
    trace(5, "%s", why);
    // The descriptor is closed before the path is unlinked, because OpenEventErase closes and
    // removes by m_filePath.
    closeFile();
    if (!OpenEventErase()) {
        trace(5, "!!!!!!!! Could not erase the file");
    }
}

bool CEventFile::refreshFileSize() {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        return false;
    }
    // The cached size lets readAt skip an fstat on each read; it is refreshed only when a read
    // seems to pass the end.
    m_fileSize = std::uint64_t(st.st_size);
    return true;
}

bool CEventFile::readAt(std::uint64_t offset, void* out, std::size_t bytes) {
    if (m_fd < 0) {
        return false;
    }
    // A file still being written grows: look again before calling a read short.
    if (offset + bytes > m_fileSize && (!refreshFileSize() || offset + bytes > m_fileSize)) {
        // A read past the end is reported with errno 0, which callers turn into kCauseEndOfFile.
        // For example, with 1000 bytes cached and no growth, 64 bytes at 980 need 1044 and fail
        // here.
        errno = 0;
        return false;
    }
    return preadAll(m_fd, out, bytes, offset);
}

bool CEventFile::readSnapshotHeaderAt(std::uint64_t offset, tagEventSnapshot* out) {
    // Offset 0 is what a first snapshot stores as its back-link, and this check rejects it along
    // with every other offset inside the header.
    return offset >= kFirstSnapshotOffset && readAt(offset, out, sizeof *out);
}

WORD CEventFile::GetEventSize() {
    std::uint64_t length = 0;
    // An open file is measured through its descriptor, so the size a writer has reached counts.
    // Otherwise only an existing regular file at the path is measured.
    if (m_fd >= 0 && refreshFileSize()) {
        length = m_fileSize;
    } else {
        struct stat st {};
        if (m_filePath.empty() || ::stat(m_filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return 0;
        }
        length = std::uint64_t(st.st_size);
    }
    // Files beyond 65,535,000 bytes report the largest size rather than a wrapped one.
    return WORD(std::min<std::uint64_t>(length / 1000, 0xFFFF));
}

int CEventFile::EventExist() {
    std::string path = m_filePath;
    if (path.empty()) {
        return 0;
    }
    // A path without '*' counts only as a regular file. With '*' the name part becomes a pattern
    // matched in its folder, or in the current folder when there is none.
    if (path.find('*') == std::string::npos) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
    }
    std::string folder = folderOf(path);
    std::string pattern = fileNameOf(path);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    int found = 0;
    while (dirent* entry = ::readdir(dir)) {
        // Names starting with '.' never match, so hidden entries and . and .. are skipped.
        if (entry->d_name[0] != '.' && matchesPattern(entry->d_name, pattern)) {
            found = 1;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// --- writing --------------------------------------------------------------------

int CEventFile::OpenEventWrite(tagEventHeader* header) {
    // The caller's header is kept, but startEventFile still resets its bookkeeping. O_TRUNC
    // empties an existing file, and O_NOFOLLOW refuses a symbolic link as the last part of the
    // path.
    closeFile();
    if (header != nullptr) {
        m_header = *header;
    }
    const int fd = ::open(m_filePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    return startEventFile(fd, errno);
}

int CEventFile::OpenEventWrite() {
    closeFile();
    // A numbered event of the tree is created only under a number no file has.
    const int fd = m_folderPath.empty()
                       ? ::open(m_filePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)
                       : createUnderUnfiledNumber();
    // errno is saved here because evUpdateLstIdx and trace run before startEventFile reports the
    // open error.
    const int createError = errno;
    // A failure to record the event number is only traced; the new file is still used.
    if (fd >= 0 && !m_folderPath.empty() && !evUpdateLstIdx(m_folderPath.c_str(), m_header.dwEventNumber)) {
        trace(5, "CEventFile::OpenEventWrite() could not record the event number in %s",
              m_folderPath.c_str());
    }
    // A new recording has no pre-alarm frames yet; AddSnapShot counts them as they arrive.
    m_header.dwPreAlarmFrames = 0;
    std::memcpy(m_header.chMagic, "VHED", 4);
    ZoGetTime(&m_header.ftStartTime);
    int ok = startEventFile(fd, createError);
    m_written = 0;
    return ok;
}

int CEventFile::startEventFile(int fd, int openError) {
    // The file is new, so its bookkeeping starts fresh whatever the given header
    // carried from the file it was taken from.
    m_header.dwSnapShotNum = 0;
    m_header.dwLastIndex = 0;
    m_header.dwLastOffset = 0;
    m_header.dwEarliestOffset = kFirstSnapshotOffset;
    m_header.dwWrapOffset = 0;
    m_header.dwEarliestIndex = 0;
    m_header.dwWrapIndex = 0;
    m_header.dwWrapped = 0;
    // The checksum is taken after the bookkeeping resets, so the header written at offset 0
    // matches what readers compute.
    m_header.dwChkSum = headerChecksum(m_header);
    m_fd = fd;
    if (m_fd < 0) {
        trace(5, "CEventFile::OpenEventWrite() %s",
              zoGetFileExceptionError(platform::fileCauseFromErrno(openError)).c_str());
        // A full disk gets its own code; every other open error reads as a create failure.
        m_lastError = platform::fileCauseFromErrno(openError) == kCauseDiskFull ? EVERR_DISK_FULL : EVERR_CREATE;
        return 0;
    }
    m_readOnly = false;
    if (!pwriteAll(m_fd, &m_header, sizeof m_header, 0)) {
        int err = errno;
        trace(5, "CEventFile::OpenEventWrite() %s",
              zoGetFileExceptionError(platform::fileCauseFromErrno(err)).c_str());
        m_lastError = platform::fileCauseFromErrno(err) == kCauseDiskFull ? EVERR_DISK_FULL : EVERR_WRITE_HEADER;
        // A file without its whole header holds no event: it must not stand in
        // the folder's list as one.
        closeFile();
        ::unlink(m_filePath.c_str());
        return 0;
    }
    // The first snapshot goes right behind the header, and no previous snapshot exists, so the
    // first one's back-link is 0.
    m_filePos = kFirstSnapshotOffset;
    m_fileSize = kFirstSnapshotOffset;
    m_snapshot = tagEventSnapshot{};
    m_prevOffset = 0;
    m_wrapIndex = 0;
    m_earliestIndex = 0;
    m_written = 0;
    return 1;
}

int CEventFile::AddSnapShot(tagEventSnapshot* snapshot, BITMAPINFOHEADER* bitmap, BYTE* data,
                            int wrapAfter) {
    if (m_fd < 0 || m_readOnly) {
        trace(1, "CEventFile::AddSnapShot Error m_cFile.m_hFile == CFile::hFileNull");
        return 0;
    }
    if (snapshot == nullptr) {
        m_lastError = EVERR_WRITE_SNAPSHOT;
        return 0;
    }
    tagEventSnapshot snap = *snapshot;
    // The stored index comes from the running counter, not from the caller. A pre-alarm tag, LPRE
    // or NVID, is kept; any other tag becomes LUMA.
    const DWORD counter = m_snapshot.dwIndex;
    snap.dwIndex = counter;
    bool preAlarm = magicIs(snap.chMagic, "LPRE") || magicIs(snap.chMagic, "NVID");
    if (!preAlarm) {
        std::memcpy(snap.chMagic, "LUMA", 4);
    }
    if (snap.ftTime.dwLowDateTime == 0 && snap.ftTime.dwHighDateTime == 0) {
        ZoGetTime(&snap.ftTime);
    }
    // Readers step over a snapshot by its size, so the size always says what follows.
    std::uint64_t dataBytes = bitmap != nullptr ? std::uint64_t(sizeof *bitmap) + bitmap->biSizeImage
                                                : snap.dwSize;
    const std::uint64_t imageBytes = bitmap != nullptr ? bitmap->biSizeImage : snap.dwSize;
    const std::uint64_t offset = m_filePos;
    // Every offset is stored in 32 bits. For example, a snapshot at 0xFFFF0000 with 0x20000 data
    // bytes would end past 0xFFFFFFFF, so it is refused before anything is written. An image
    // without a data pointer is refused too.
    if (dataBytes > 0xFFFFFFFFu - sizeof snap ||
        offset + sizeof snap + dataBytes > 0xFFFFFFFFu || (imageBytes > 0 && data == nullptr)) {
        trace(5, "CEventFile::AddSnapshot %s", "snapshot does not fit the file's 32-bit offsets");
        m_lastError = EVERR_WRITE_SNAPSHOT;
        return 0;
    }
    snap.dwSize = DWORD(dataBytes);
    // Each snapshot links back to the one written before it. That link is 0 for the first of a
    // file; after a wrap the first snapshot points at the wrap snapshot.
    snap.dwPrevOffset = m_prevOffset;
    // The checksum is taken last, once every field it covers is final.
    snap.dwChkSum = snapshotChecksum(snap);

    // Three steps, so that a writer killed at any point never leaves a header
    // that vouches for bytes it does not describe: first the header marked
    // pending (its checksum complemented, which no reader accepts) replaces
    // whatever lay at this offset, an older cycle's header included; then the
    // data; the whole header last. The pending header keeps the real previous
    // offset, so a reader can still find the cycle before it.
    iovec parts[2];
    int count = 0;
    std::size_t dataTotal = 0;
    if (bitmap != nullptr) {
        parts[count++] = iovec{bitmap, sizeof *bitmap};
        dataTotal += sizeof *bitmap;
        if (bitmap->biSizeImage > 0) {
            parts[count++] = iovec{data, bitmap->biSizeImage};
            dataTotal += bitmap->biSizeImage;
        }
    } else if (snap.dwSize > 0) {
        parts[count++] = iovec{data, snap.dwSize};
        dataTotal += snap.dwSize;
    }
    auto fail = [&](int err) {
        trace(5, "CEventFile::AddSnapshot %s", zoGetFileExceptionError(platform::fileCauseFromErrno(err)).c_str());
        m_lastError = platform::fileCauseFromErrno(err) == kCauseDiskFull ? EVERR_DISK_FULL : EVERR_WRITE_SNAPSHOT;
        // The header keeps describing the snapshots that are whole; the next
        // snapshot overwrites what was partly written.
        return 0;
    };
    tagEventSnapshot pending = snap;
    pending.dwChkSum = ~snap.dwChkSum;
    if (!pwriteAll(m_fd, &pending, sizeof pending, offset)) {
        // A write that stops without an errno is treated as a full disk.
        return fail(errno == 0 ? ENOSPC : errno);
    }
    const std::uint64_t dataOffset = offset + sizeof snap;
    if (!pwritevAll(m_fd, parts, count, dataOffset)) {
        return fail(errno == 0 ? ENOSPC : errno);
    }
    if (!pwriteAll(m_fd, &snap, sizeof snap, offset)) {
        return fail(errno == 0 ? ENOSPC : errno);
    }
    const std::size_t total = sizeof snap + dataTotal;

    if (preAlarm) {
        // A pre-alarm snapshot sets the count to every frame up to and including it. For example,
        // index 4 gives 5 pre-alarm frames.
        m_header.dwPreAlarmFrames = counter + 1;
    }
    m_header.dwLastIndex = counter;
    m_header.dwLastOffset = DWORD(offset);
    m_prevOffset = DWORD(offset);
    m_filePos = offset + total;
    // After a wrap the position moves back, but the file keeps the older cycle's bytes, so its
    // known size never shrinks.
    m_fileSize = std::max(m_fileSize, m_filePos);
    // When wrapAfter is zero the counter just advances. dwSnapShotNum grows only while the file
    // has never wrapped, and the close works out the true count later.
    if (wrapAfter == 0) {
        if (!m_header.dwWrapped) {
            ++m_header.dwSnapShotNum;
        }
        m_snapshot.dwIndex = counter + 1;
    } else {
        // This snapshot ends a cycle. Its index and offset are recorded, and the next one is
        // written as index 0 at the first offset with a back-link to here. For example, a wrap at
        // index 9 and offset X makes the next snapshot index 0 at kFirstSnapshotOffset, pointing
        // back to X.
        m_header.dwWrapIndex = counter;
        m_wrapIndex = counter;
        m_header.dwWrapOffset = DWORD(offset);
        m_snapshot.dwIndex = 0;
        if (!m_header.dwWrapped) {
            ++m_header.dwSnapShotNum;
        }
        m_header.dwWrapped = 1;
        m_filePos = kFirstSnapshotOffset;
    }
    if (bitmap != nullptr) {
        m_header.dwWidth = DWORD(bitmap->biWidth);
        m_header.dwHeight = DWORD(bitmap->biHeight);
    }
    m_written = 1;
    // m_snapshot keeps the header just written but carries the next index, which is what
    // evGetCurrentSnapshotIndex reports to a writer.
    DWORD runningIndex = m_snapshot.dwIndex;
    m_snapshot = snap;
    m_snapshot.dwIndex = runningIndex;
    *snapshot = snap;
    return 1;
}

int CEventFile::CloseEvent(WORD mode) {
    // Write modes finish the header. The lstat afterwards shows whether that step erased the file,
    // and times are set only on a file that is still there.
    if (mode == 1 || mode == 10) {
        if (m_fd < 0 || m_readOnly) {
            closeFile();
            return 1;
        }
        evCloseEventForWriteMode(mode);
        // The file is gone when the close found nothing worth keeping.
        struct stat st {};
        if (::lstat(m_filePath.c_str(), &st) == 0 && !UpdateEventFileTime()) {
            trace(1, "CEventFile::CloseEvent Error UpdateEventFileTime");
        }
        return 1;
    }
    // For mode 7 the times are set only when a file was actually open.
    if (mode == 7) {
        bool wasOpen = m_fd >= 0;
        closeFile();
        if (wasOpen && !UpdateEventFileTime()) {
            trace(1, "CEventFile::CloseEvent Error UpdateEventFileTime");
        }
        return 1;
    }
    closeFile();
    return 1;
}

void CEventFile::evCloseEventForWriteMode(WORD mode) {
    if (m_fd < 0) {
        trace(5, "CEventFile::evCloseEventForWriteMode File handle =NULL!!!!!!!");
        return;
    }
    // A file with no snapshot holds no event and is removed rather than left behind as an empty
    // recording.
    if (!m_written) {
        closeAndErase(
            "CEventFile::evCloseEventForWriteMode Failed!!! The file is empty..Erasing the file");
        return;
    }
    if (!evUpdateEarliestSnapshot()) {
        closeAndErase("CEventFile::evCloseEventForWriteMode Failed!!! evUpdateEarliestSnapshot() "
                      "failed...Erasing the file");
        return;
    }
    // State 2 marks a header that was finished by a close; a reader rebuilds any header without it
    // from the snapshots.
    m_header.wState = 2;
    // Mode 10 keeps the end time from the header it was given; other write modes stamp the moment
    // of closing.
    if (mode != 10) {
        ZoGetTime(&m_header.ftEndTime);
    }
    if (evCompareTime(m_header.ftStartTime, m_header.ftEndTime) > 0) {
        // The clock went back while recording: the frames are good, only the
        // times disagree. Keep the recording and let it end where it starts.
        trace(5, "CEventFile::evCloseEventForWriteMode() Start time greater then finish time..."
                 "end time set to the start time");
        m_header.ftEndTime = m_header.ftStartTime;
    }
    // If the last snapshot written is the wrap snapshot itself, no newer cycle began, so the file
    // reads straight.
    if (m_header.dwWrapped && m_header.dwWrapOffset == m_header.dwLastOffset) {
        m_header.dwWrapped = 0;
        trace(5, "CEventFile::evCloseEventForWriteMode()  cyclic was not accomplished!!!!");
    }
    if (!m_header.dwWrapped) {
        m_header.dwWrapOffset = 0;
    }
    m_header.dwChkSum = headerChecksum(m_header);
    // A failed header write is only traced, and the file is closed either way.
    if (!pwriteAll(m_fd, &m_header, sizeof m_header, 0)) {
        trace(1, "CEventFile::evCloseEventForWriteMode() writing the header failed: %s",
              std::strerror(errno));
    }
    closeFile();
}

bool CEventFile::findEarliestAfter(DWORD lastOffset, DWORD wrapOffset, DWORD wrapIndex,
                                   DWORD* earliestOffset, tagEventSnapshot* earliest) {
    tagEventSnapshot last{};
    if (!readSnapshotHeaderAt(lastOffset, &last)) {
        return false;
    }
    // The search starts at the first byte behind the newest snapshot's data. For example, a newest
    // snapshot at 5000 with 3000 data bytes starts the search at 8000 plus the snapshot header
    // size.
    return findEarliestFrom(std::uint64_t(lastOffset) + sizeof last + last.dwSize, wrapOffset,
                            wrapIndex, earliestOffset, earliest);
}

bool CEventFile::findEarliestFrom(std::uint64_t start, DWORD wrapOffset, DWORD wrapIndex,
                                  DWORD* earliestOffset, tagEventSnapshot* earliest) {
    refreshFileSize();
    // A start behind the wrap offset leaves no room for survivors, and the wrap snapshot's header
    // itself must lie inside the file.
    if (start > wrapOffset || std::uint64_t(wrapOffset) + sizeof(tagEventSnapshot) > m_fileSize) {
        return false;
    }
    // Checks that the snapshots from `at` run without a gap, index after index,
    // to the snapshot at the wrap offset: only then is `at` a survivor of the
    // cycle that ended there, not image bytes that look like a header or a frame
    // left from an older cycle.
    auto chainReachesWrap = [&](std::uint64_t at, const tagEventSnapshot& first) {
        tagEventSnapshot s = first;
        std::uint64_t pos = at;
        while (pos != wrapOffset) {
            std::uint64_t next = pos + sizeof s + s.dwSize;
            if (next > wrapOffset) {
                return false;
            }
            tagEventSnapshot n{};
            if (!readSnapshotHeaderAt(next, &n) || snapshotChecksum(n) != n.dwChkSum ||
                !isKnownMagic(n.chMagic) || n.dwIndex != s.dwIndex + 1 || n.dwPrevOffset != pos) {
                return false;
            }
            s = n;
            pos = next;
        }
        return s.dwIndex == wrapIndex;
    };

    // The scan goes byte by byte, since the old data need not line up with the
    // new snapshot boundaries; it reads the region in large blocks.
    constexpr std::size_t kBlock = 1 << 20;
    std::vector<BYTE> block;
    std::uint64_t endCandidate = wrapOffset;  // the last position a survivor can start at
    // Each block is read with extra bytes so a candidate near its end can still be copied whole.
    // base then advances only by the positions actually tested, so no position is tested twice or
    // skipped.
    for (std::uint64_t base = start; base <= endCandidate;) {
        std::size_t want = std::size_t(
            std::min<std::uint64_t>(kBlock + sizeof(tagEventSnapshot), endCandidate + 32 - base));
        block.resize(want);
        if (!preadAll(m_fd, block.data(), want, base)) {
            return false;
        }
        std::size_t positions = want >= 32 ? want - 31 : 0;
        positions = std::min<std::size_t>(positions, kBlock);
        for (std::size_t i = 0; i < positions; ++i) {
            const BYTE* p = block.data() + i;
            // Only LUMA and LPRE tags start a candidate here, though the chain behind a candidate
            // also accepts NVID.
            if (!(std::memcmp(p, "LUMA", 4) == 0 || std::memcmp(p, "LPRE", 4) == 0)) {
                continue;
            }
            tagEventSnapshot s{};
            std::memcpy(&s, p, sizeof s);
            // An index above wrapIndex cannot belong to the cycle that ended at wrapIndex.
            if (snapshotChecksum(s) != s.dwChkSum || s.dwIndex > wrapIndex) {
                continue;
            }
            // The first candidate whose chain reaches the wrap is taken. The scan runs upward from
            // the newest data, so that candidate is the oldest snapshot still whole.
            if (chainReachesWrap(base + i, s)) {
                *earliestOffset = DWORD(base + i);
                *earliest = s;
                return true;
            }
        }
        base += positions;
        if (positions == 0) {
            break;
        }
    }
    return false;
}

int CEventFile::evUpdateEarliestSnapshot() {
    if (!m_header.dwWrapped || m_header.dwWrapOffset == m_header.dwLastOffset) {
        // Never wrapped, or the last cycle ended on the last snapshot: the file
        // reads straight from its first snapshot.
        m_header.dwEarliestOffset = kFirstSnapshotOffset;
        m_earliestIndex = 0;
        m_header.dwEarliestIndex = 0;
        m_header.dwSnapShotNum = m_header.dwLastIndex + 1;
    } else {
        DWORD offset = 0;
        tagEventSnapshot earliest{};
        if (findEarliestAfter(m_header.dwLastOffset, m_header.dwWrapOffset, m_header.dwWrapIndex,
                              &offset, &earliest)) {
            m_earliestIndex = earliest.dwIndex;
            // The count is the survivors of the older cycle plus the newer cycle. For example, an
            // old cycle 0 to 9 (wrapIndex 9), new snapshots 0 to 3 (lastIndex 3) and earliest
            // survivor 6 give 9 + 3 - 6 + 2 = 8, that is 6 to 9 and 0 to 3.
            m_header.dwSnapShotNum =
                m_header.dwWrapIndex + m_header.dwLastIndex - earliest.dwIndex + 2;
            trace(5, "evUpdateEarliestSnapshot() success dwSnapShotNum = %ld",
                  long(m_header.dwSnapShotNum));
            m_header.dwEarliestOffset = offset;
            m_header.dwEarliestIndex = earliest.dwIndex;
        } else {
            // The last cycle overwrote every snapshot of the one before: what is
            // left reads straight, and the old wrap position means nothing now.
            trace(5, "evSeektoEarliestSnapshot not found EOF");
            m_header.dwWrapIndex = m_header.dwLastIndex;
            m_wrapIndex = m_header.dwLastIndex;
            m_earliestIndex = 0;
            m_header.dwSnapShotNum = m_header.dwLastIndex + 1;
            m_header.dwEarliestOffset = kFirstSnapshotOffset;
            m_header.dwEarliestIndex = 0;
            m_header.dwWrapped = 0;
            m_header.dwWrapOffset = 0;
        }
    }
    tagEventSnapshot first{};
    // The header's start time becomes that of the earliest snapshot still readable. If that header
    // cannot be read, 0 is returned and the close erases the file.
    if (!readSnapshotHeaderAt(m_header.dwEarliestOffset, &first)) {
        trace(5, "evUpdateEarliestSnapshot() Failed!!!!! m_cFile.Read failed m_cause=%ld!!!",
              long(platform::fileCauseFromErrno(errno == 0 ? EIO : errno)));
        return 0;
    }
    m_header.ftStartTime = first.ftTime;
    return 1;
}

// Nothing is read here. The header already in m_header is written back to offset 0 with the VHED
// tag and a fresh checksum, and the descriptor stays open for writing.
int CEventFile::EditEventFile() {
    closeFile();
    // A file that cannot be opened is left as it is: it may be a good recording
    // that is only busy or unreadable for the moment.
    m_fd = ::open(m_filePath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0) {
        m_lastError = EVERR_CREATE;
        return 0;
    }
    m_readOnly = false;
    refreshFileSize();
    std::memcpy(m_header.chMagic, "VHED", 4);
    m_header.dwChkSum = headerChecksum(m_header);
    if (!pwriteAll(m_fd, &m_header, sizeof m_header, 0)) {
        m_lastError = EVERR_WRITE_HEADER;
        return 0;
    }
    return 1;
}

int CEventFile::UpdateEventFileTime() {
    // A file in the old form (evEventFileTimeConvert, direction 2) holds its
    // times as seconds since 1970 in the low half; its date on disk is still
    // the real one, not a moment of 1601 that the file system cannot keep.
    const auto real = [](FILETIME time) {
        if (time.dwHighDateTime == 0) CStructConvertor().Time_tToFileTime(LONG(time.dwLowDateTime), &time);
        return time;
    };
    const FILETIME start = real(m_header.ftStartTime);
    const FILETIME end = real(m_header.ftEndTime);
    // The creation time is passed but not applied by evSetFileTime; the access time is left as it
    // is.
    return evSetFileTime(m_filePath.c_str(), &start, nullptr, &end);
}

int CEventFile::evSetFileTime(const char* path, const FILETIME* creation, const FILETIME* access,
                              const FILETIME* lastWrite) {
    // The file system keeps no creation time that can be set: the start of an
    // event is read from its header instead. Access and last-write are set.
    (void)creation;
    // Opening for writing means a file without write permission gets no new times.
    int fd = path != nullptr ? ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW) : -1;
    if (fd < 0) {
        trace(1, "CEventFile::evSetFileTime Error open File Sys Error %d", errno);
        return 0;
    }
    // UTIME_OMIT leaves a time untouched when none is given or its ticks cannot be converted.
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    auto put = [](const FILETIME* ft, timespec* out) {
        std::int64_t seconds = 0;
        long nanoseconds = 0;
        if (ft != nullptr && localTicksToUtc(ticks(*ft), &seconds, &nanoseconds)) {
            out->tv_sec = time_t(seconds);
            out->tv_nsec = nanoseconds;
        }
    };
    put(access, &times[0]);
    put(lastWrite, &times[1]);
    // A failed futimens is only traced. The result depends only on whether the descriptor closes.
    if (::futimens(fd, times) != 0) {
        trace(5, "CEventFile::evSetFileTime Error SetFileTime Sys error%d", errno);
    }
    if (::close(fd) != 0) {
        trace(5, "CEventFile::evSetFileTime Error open File %d", errno);
        return 0;
    }
    return 1;
}

// --- erasing --------------------------------------------------------------------

int CEventFile::OpenEventErase() {
    // The file is closed before unlinking, so this object holds no descriptor to it afterwards.
    closeFile();
    struct stat st {};
    // Only a file (or a link, which is removed itself) is erased; never a folder.
    if (m_filePath.empty() || ::lstat(m_filePath.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
        ::unlink(m_filePath.c_str()) != 0) {
        trace(5, "CEventFile::OpenEventErase() %s: %s", m_filePath.c_str(), std::strerror(errno));
        m_lastError = EVERR_ERASE;
        return 0;
    }
    return 1;
}

int CEventFile::OpenEventEraseAll() {
    closeFile();
    std::string folder = m_folderPath;
    std::string pattern = fileNameOf(m_filePath);
    // The pattern is the name part of m_filePath, applied in m_folderPath. An empty folder, the
    // root or an empty pattern is refused before any entry is read.
    if (folder.empty() || folder == "/" || pattern.empty()) {
        m_lastError = EVERR_ERASE;
        return 0;
    }
    // Each lookup and removal below goes through this one opened folder by its descriptor, and
    // O_NOFOLLOW refuses a folder reached through a symbolic link.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr;
    if (dir == nullptr) {
        if (dirFd >= 0) {
            ::close(dirFd);
        }
        return 0;
    }
    int matched = 0;
    bool allErased = true;
    while (dirent* entry = ::readdir(dir)) {
        // Only . and .. are skipped here; other names starting with '.' are matched, unlike in
        // EventExist.
        if (entry->d_name[0] == '.' && (entry->d_name[1] == '\0' ||
                                        (entry->d_name[1] == '.' && entry->d_name[2] == '\0'))) {
            continue;
        }
        if (!matchesPattern(entry->d_name, pattern)) {
            continue;
        }
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
            continue;
        }
        ++matched;
        if (::unlinkat(dirFd, entry->d_name, 0) != 0) {
            allErased = false;
        }
    }
    ::closedir(dir);
    // It returns 0 when nothing matched, with the error code left as it was, or when any removal
    // failed, which sets EVERR_ERASE.
    if (matched == 0 || !allErased) {
        if (!allErased) {
            m_lastError = EVERR_ERASE;
        }
        return 0;
    }
    return 1;
}

// --- reading --------------------------------------------------------------------

int CEventFile::ReadEventHeader(tagEventHeader* out) {
    tagEventHeader header{};
    if (!readAt(0, &header, sizeof header)) {
        trace(5, "CEventFile::ReadEventHeader() %s",
              zoGetFileExceptionError(errno == 0 ? kCauseEndOfFile : platform::fileCauseFromErrno(errno)).c_str());
        m_lastError = EVERR_READ_HEADER;
        return 0;
    }
    // The header is stored and handed out before the checksum is tested, so a caller that gets 0
    // still sees the bytes that failed.
    m_header = header;
    if (out != nullptr) {
        *out = header;
    }
    m_filePos = kFirstSnapshotOffset;
    m_readState = 1;
    if (headerChecksum(header) != header.dwChkSum) {
        trace(5, "CEventFile::ReadEventHeader() checksum mismatch");
        m_lastError = EVERR_HEADER_CHKSUM;
        return 0;
    }
    return 1;
}

// Checks, without reading any snapshot, that the header's offsets can describe the file. A wrapped
// file must have its newest snapshot before the earliest one, and the earliest at or before the
// wrap. For example, last 3000, earliest 7000 and wrap 9000 pass.
bool CEventFile::headerLooksConsistent() const {
    const tagEventHeader& h = m_header;
    auto fits = [&](DWORD offset) {
        // An offset fits when it lies behind the file header and a whole snapshot header ends
        // inside the file.
        return offset >= kFirstSnapshotOffset &&
               std::uint64_t(offset) + kEventSnapshotHeaderSize <= m_fileSize;
    };
    if (h.dwSnapShotNum == 0 || !fits(h.dwLastOffset) || !fits(h.dwEarliestOffset)) {
        return false;
    }
    if (h.dwWrapped) {
        return fits(h.dwWrapOffset) && h.dwLastOffset < h.dwEarliestOffset &&
               h.dwEarliestOffset <= h.dwWrapOffset;
    }
    // An unwrapped file must start at the first snapshot offset, with its newest snapshot at or
    // after it.
    return h.dwEarliestOffset == kFirstSnapshotOffset && h.dwLastOffset >= h.dwEarliestOffset;
}

void CEventFile::recoverHeaderFromSnapshots() {
    // A file that was never closed (the recorder died) has the header of its
    // creation: rebuild the bookkeeping from the snapshots that are whole.
    tagEventHeader& h = m_header;
    refreshFileSize();
    std::uint64_t pos = kFirstSnapshotOffset;
    std::uint64_t lastPos = 0;
    tagEventSnapshot first{}, last{};
    DWORD expected = 0;
    while (true) {
        tagEventSnapshot s{};
        // The walk stops at the first snapshot that fails a test: a pending header (its checksum
        // complemented), an index other than the next in 0, 1, 2 and so on, a back-link not
        // pointing at the snapshot before, or data running past the end.
        if (!readSnapshotHeaderAt(pos, &s) || snapshotChecksum(s) != s.dwChkSum ||
            !isKnownMagic(s.chMagic) || s.dwIndex != expected ||
            (expected > 0 && s.dwPrevOffset != lastPos) ||
            pos + sizeof s + s.dwSize > m_fileSize) {
            break;
        }
        if (expected == 0) {
            first = s;
        }
        last = s;
        lastPos = pos;
        ++expected;
        pos += sizeof s + s.dwSize;
        // Offsets are kept in 32 bits, so the walk stops where the next one could not be stored.
        if (pos > 0xFFFFFFFFu) {
            break;
        }
    }
    h.dwWrapped = 0;
    h.dwWrapOffset = 0;
    h.dwWrapIndex = 0;
    h.dwEarliestIndex = 0;
    h.dwEarliestOffset = kFirstSnapshotOffset;
    // When no snapshot is whole, the file may still hold a complete older cycle behind a pending
    // first snapshot.
    if (expected == 0 && recoverCycleBeforePending()) {
        return;
    }
    if (expected == 0) {
        h.dwSnapShotNum = 0;
        h.dwLastIndex = 0;
        h.dwLastOffset = 0;
        h.dwChkSum = headerChecksum(h);
        return;
    }
    h.dwLastIndex = last.dwIndex;
    h.dwLastOffset = DWORD(lastPos);
    h.dwSnapShotNum = last.dwIndex + 1;
    h.ftStartTime = first.ftTime;
    h.ftEndTime = last.ftTime;
    // The first snapshot of a later cycle points back at the last one of the
    // cycle before: its survivors lie behind the newest snapshot.
    tagEventSnapshot wrap{};
    // The first snapshot of a file's first cycle links back to 0, which is never beyond lastPos,
    // so that file reads straight. Only a snapshot written after a wrap points beyond the newest
    // one.
    DWORD wrapOffset = first.dwPrevOffset;
    if (wrapOffset > lastPos && readSnapshotHeaderAt(wrapOffset, &wrap) &&
        snapshotChecksum(wrap) == wrap.dwChkSum && isKnownMagic(wrap.chMagic)) {
        DWORD earliestOffset = 0;
        tagEventSnapshot earliest{};
        if (findEarliestAfter(DWORD(lastPos), wrapOffset, wrap.dwIndex, &earliestOffset,
                              &earliest)) {
            h.dwWrapped = 1;
            h.dwWrapOffset = wrapOffset;
            h.dwWrapIndex = wrap.dwIndex;
            h.dwEarliestOffset = earliestOffset;
            h.dwEarliestIndex = earliest.dwIndex;
            // The same count as at a close: older-cycle survivors plus newer-cycle snapshots.
            h.dwSnapShotNum = wrap.dwIndex + last.dwIndex - earliest.dwIndex + 2;
            h.ftStartTime = earliest.ftTime;
        }
    }
    h.dwChkSum = headerChecksum(h);
}

bool CEventFile::recoverCycleBeforePending() {
    // The writer died while the first snapshot of a new cycle was pending: no
    // snapshot of the new cycle is whole, but the pending header still points
    // at the last snapshot of the cycle before, whose survivors read on their own.
    tagEventHeader& h = m_header;
    tagEventSnapshot pending{};
    // The pending header must be index 0 at the first offset, carry a complemented checksum, and
    // point back beyond the first offset to where the older cycle ended.
    if (!readSnapshotHeaderAt(kFirstSnapshotOffset, &pending) ||
        pending.dwChkSum != ~snapshotChecksum(pending) || pending.dwIndex != 0 ||
        pending.dwPrevOffset <= kFirstSnapshotOffset) {
        return false;
    }
    const DWORD wrapOffset = pending.dwPrevOffset;
    tagEventSnapshot wrap{};
    if (!readSnapshotHeaderAt(wrapOffset, &wrap) || snapshotChecksum(wrap) != wrap.dwChkSum ||
        !isKnownMagic(wrap.chMagic)) {
        return false;
    }
    DWORD earliestOffset = 0;
    tagEventSnapshot earliest{};
    // The scan starts right behind the pending header, because its data may be only partly
    // written.
    if (!findEarliestFrom(kFirstSnapshotOffset + sizeof pending, wrapOffset, wrap.dwIndex,
                          &earliestOffset, &earliest)) {
        return false;
    }
    // Read as one wrapped cycle whose newest snapshot is the one it wrapped at.
    h.dwWrapped = 1;
    h.dwWrapOffset = wrapOffset;
    h.dwWrapIndex = wrap.dwIndex;
    h.dwLastOffset = wrapOffset;
    h.dwLastIndex = wrap.dwIndex;
    h.dwEarliestOffset = earliestOffset;
    h.dwEarliestIndex = earliest.dwIndex;
    // Only the older cycle remains. For example, wrap index 9 and earliest survivor 4 give 6
    // snapshots.
    h.dwSnapShotNum = wrap.dwIndex - earliest.dwIndex + 1;
    h.ftStartTime = earliest.ftTime;
    h.ftEndTime = wrap.ftTime;
    h.dwChkSum = headerChecksum(h);
    return true;
}

int CEventFile::OpenEventRead(tagEventHeader* out) {
    m_lastAction = 1;
    closeFile();
    m_fd = ::open(m_filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        m_openCause = platform::fileCauseFromErrno(errno);
        trace(5, "CEventFile::OpenEventRead() %s: %s", m_filePath.c_str(),
              zoGetFileExceptionError(m_openCause).c_str());
        m_lastError = EVERR_OPEN_READ;
        return 0;
    }
    // A descriptor opened for reading is marked so that AddSnapShot and the write-mode close
    // refuse it.
    m_readOnly = true;
    refreshFileSize();
    if (!evReadEventHeaderAndSeekToEarliestFrame(out)) {
        return 0;
    }
    return 1;
}

int CEventFile::evReadEventHeaderAndSeekToEarliestFrame(tagEventHeader* out) {
    if (!ReadEventHeader(out)) {
        return 0;
    }
    refreshFileSize();
    // A header that no close finished, or whose offsets cannot describe the file, is rebuilt from
    // the snapshots, and the caller's copy is replaced with the rebuilt one.
    if (m_header.wState != 2 || !headerLooksConsistent()) {
        recoverHeaderFromSnapshots();
        if (out != nullptr) {
            *out = m_header;
        }
    }
    m_wrapIndex = m_header.dwWrapIndex;
    m_earliestIndex = m_header.dwEarliestIndex;
    // Reading always begins at the earliest snapshot still readable, not at the first offset.
    m_filePos = m_header.dwEarliestOffset;
    m_currentOffset = m_header.dwEarliestOffset;
    m_lastAction = 1;
    m_readState = 1;
    return 1;
}

int CEventFile::evSeekToEarliestSnapshot() {
    trace(5, "ENTER %s", "CEventFile::evSeekToEarliestSnapshot()");
    m_filePos = m_header.dwEarliestOffset;
    // Dropping state 2 back to 1 lets ReadSnapShotHeader accept the next call without a data read
    // in between.
    if (m_readState == 2) {
        m_readState = 1;
    }
    trace(5, "LEAVE %s", "CEventFile::evSeekToEarliestSnapshot()");
    return 1;
}

int CEventFile::ReadSnapShotHeader(tagEventSnapshot* out) {
    // The read state runs 1 (positioned), 2 (snapshot header read) and 3 (its data read). A header
    // cannot follow a header: state 2 must first be passed by ReadSnapShotData or a seek.
    if (m_readState == 2 || m_fd < 0) {
        return 0;
    }
    tagEventSnapshot s{};
    const std::uint64_t at = m_filePos;
    if (!readSnapshotHeaderAt(at, &s)) {
        trace(5, "CEventFile::ReadSnapShotHeader() no snapshot header at %llu",
              static_cast<unsigned long long>(at));
        m_lastError = EVERR_SNAPSHOT_HEADER;
        return 0;
    }
    if (snapshotChecksum(s) != s.dwChkSum) {
        trace(5, "CEventFile::ReadSnapShotHeader() checksum mismatch at %llu",
              static_cast<unsigned long long>(at));
        m_lastError = EVERR_SNAPSHOT_HEADER;
        return 0;
    }
    // The data must lie inside the file before anyone sizes a read by it.
    if (at + sizeof s + s.dwSize > m_fileSize &&
        (!refreshFileSize() || at + sizeof s + s.dwSize > m_fileSize)) {
        trace(5, "CEventFile::ReadSnapShotHeader() snapshot of %lu bytes at %llu passes the end",
              static_cast<unsigned long>(s.dwSize), static_cast<unsigned long long>(at));
        m_lastError = EVERR_SNAPSHOT_HEADER;
        return 0;
    }
    m_currentOffset = DWORD(at);
    m_snapshot = s;
    // The ordinal depends on m_currentOffset and m_snapshot, so both are set first.
    DWORD ordinal = evGetCurrentSnapshotIndexFromEarliest();
    if (out != nullptr) {
        *out = s;
        out->dwOrdinal = ordinal;
    }
    // m_currentOffset keeps the snapshot's start for the data read, and the file position moves
    // past its header.
    m_filePos = at + sizeof s;
    m_readState = 2;
    return 1;
}

std::uint64_t CEventFile::forwardNext(std::uint64_t current, const tagEventSnapshot& snap) const {
    const tagEventHeader& h = m_header;
    const std::uint64_t next = current + sizeof snap + snap.dwSize;
    // Reading forward from the newest snapshot shows it again, so a reader waiting at the end
    // stays there.
    if (current == h.dwLastOffset) {
        return h.dwLastOffset;  // past the newest the newest comes again
    }
    if (h.dwWrapped) {
        // In a wrapped file the step after the wrap snapshot jumps to the newer cycle at the first
        // offset. For example, with last 3000, earliest 7000 and wrap 9000, the step from 9000
        // goes to the first offset, while from 2000 it goes to the next snapshot as long as that
        // is at or below 3000.
        if (current == h.dwWrapOffset) {
            return kFirstSnapshotOffset;
        }
        if (current >= h.dwEarliestOffset) {
            // The older cycle ends at the wrap offset; stepping over it means the
            // chain is broken, and the newer cycle starts behind the header.
            return next > h.dwWrapOffset ? kFirstSnapshotOffset : next;
        }
    }
    // Never beyond the newest: a walk that steps over it (the chain and the
    // header disagree) stays on the last snapshot it could read.
    return next > h.dwLastOffset ? current : next;
}

int CEventFile::ReadSnapShotData(BYTE* buffer, DWORD length, int forward) {
    if (m_readState != 2 || m_fd < 0) {
        return 0;
    }
    // A shorter read than the snapshot's size is allowed and reads its leading bytes. The data is
    // always read from the current snapshot's start, whatever m_filePos holds.
    if (length > m_snapshot.dwSize || (length > 0 && buffer == nullptr)) {
        trace(5, "CEventFile::ReadSnapShotData() %lu bytes asked, the snapshot holds %lu",
              static_cast<unsigned long>(length), static_cast<unsigned long>(m_snapshot.dwSize));
        m_lastError = EVERR_SNAPSHOT_DATA;
        return 0;
    }
    if (length > 0 && !readAt(std::uint64_t(m_currentOffset) + sizeof m_snapshot, buffer, length)) {
        trace(5, "CEventFile::ReadSnapShotData() %s",
              zoGetFileExceptionError(errno == 0 ? kCauseEndOfFile : platform::fileCauseFromErrno(errno)).c_str());
        m_lastError = EVERR_SNAPSHOT_DATA;
        return 0;
    }
    if (!forward) {
        if (m_currentOffset == m_header.dwEarliestOffset) {
            // Nothing lies before the earliest snapshot: stand where a forward
            // read would have left the file, so the next forward step shows the
            // frame after it.
            m_filePos = forwardNext(m_currentOffset, m_snapshot);
            m_lastAction = 1;
        } else {
            // Stepping back follows the current snapshot's back-link.
            m_filePos = m_snapshot.dwPrevOffset;
            m_lastAction = 2;
        }
    } else {
        // Before crossing from the older cycle to the newer one, the file header is read again and
        // must still pass its checksum.
        if (m_header.dwWrapped && m_currentOffset == m_header.dwWrapOffset) {
            tagEventHeader check{};
            if (!readAt(0, &check, sizeof check) || headerChecksum(check) != check.dwChkSum) {
                m_lastError = EVERR_HEADER_CHKSUM;
                return 0;
            }
        }
        m_filePos = forwardNext(m_currentOffset, m_snapshot);
        m_lastAction = 1;
    }
    m_readState = 3;
    return 1;
}

int CEventFile::evSeekToPreviousFrame(tagEventSnapshot* out) {
    // At the earliest snapshot there is nothing before it, so the same snapshot is read again.
    // Otherwise the current snapshot's back-link is followed.
    if (m_currentOffset == m_header.dwEarliestOffset) {
        m_filePos = m_header.dwEarliestOffset;
    } else {
        m_filePos = m_snapshot.dwPrevOffset;
    }
    if (m_readState == 2) {
        m_readState = 1;
    }
    if (!ReadSnapShotHeader(out)) {
        trace(5, "CEventFile::evSeekToPreviousFrame() Failed!!!! ReadSnapshotHeader failed");
        return 0;
    }
    return 1;
}

// Counts from the earliest snapshot as 0. In a wrapped file, older-cycle survivors come first. For
// example, with wrap index 9 and earliest index 6, indexes 6 to 9 are ordinals 0 to 3, and
// newer-cycle index 0 (found before the earliest offset) becomes 4.
DWORD CEventFile::evGetCurrentSnapshotIndexFromEarliest() {
    const DWORD i = m_snapshot.dwIndex;
    DWORD ordinal;
    if (!m_header.dwWrapped) {
        ordinal = i;
    } else if (m_currentOffset < m_header.dwEarliestOffset) {
        ordinal = m_wrapIndex - m_earliestIndex + 1 + i;
    } else {
        // An older-cycle snapshot counts from the earliest survivor; for example, index 8 with
        // earliest 6 is ordinal 2.
        ordinal = i - m_earliestIndex;
    }
    m_snapshot.dwOrdinal = ordinal;
    trace(5, "CEventFile::evGetCurrentSnapshotIndexFromEarliest() dwIndex = %ld", long(ordinal));
    return ordinal;
}
