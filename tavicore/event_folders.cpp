// The event folder tree: folder and file names, "LastEvnt.idx", erasing folders,
// copying events into the tree and out of it.

#include "tavicore/event_file.h"

#include "common/event_folder_names.h"
#include "common/kc_reg.h"
#include "platform/replace_file.h"
#include "tavicore/event_file_internal.h"
#include "tavicore/product_key.h"
#include "tavicore/stations_mgr.h"
#include "tavicore/tavicore_globals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace eventfile;

namespace {

// Maps an event header to its folder in the event tree and its file name, keeps each folder's
// last-number file, erases folders without following links, and copies events out of a folder or
// files a copy into the tree. getWorkDirForEvents picks the root, evMakePathName builds the
// folder, and MakeFileName stores it and the file path in m_folderPath and m_filePath, which
// MakePath, CopyAllEventsToFolder and the filing steps then use. HandleCopyToDataBaseMode reads a
// source header, takes the latest number, stages a copy in the destination folder and renames it
// onto a free number.
std::mutex gRootLock;
// Empty means unset, and getWorkDirForEvents then asks the stations manager.
std::string gStorageRoot;  // guarded by gRootLock

// Holds a folder's newest event number as four little-endian bytes, read by evGetLstIdx and
// rewritten by evUpdateLstIdx.
constexpr const char* kIndexFileName = "LastEvnt.idx";

// The kind folder of an event type, or null for a type the tree has no place for.
bool kindFolder(DWORD type, const char** group, const char** kind, bool* quad) {
    *quad = false;
    // Only the low 16 bits choose the folder; the quad case alone looks at the whole type, so type
    // 512 goes under a Quad_ folder only when it equals EVENT_TYPE_QUAD.
    switch (type & 0xFFFF) {
    case 1: *group = eventfolders::kTriggers; *kind = "Automatic_Trigger"; return true;
    case 2: *group = eventfolders::kTriggers; *kind = "Manual_Trigger"; return true;
    case 8: *group = eventfolders::kTriggers; *kind = "DOA_Trigger"; return true;
    case 16: *group = eventfolders::kTriggers; *kind = "Remote_Manual_Trigger"; return true;
    case 32: *group = eventfolders::kTriggers; *kind = "Lapse_Manual_Trigger"; return true;
    case 64: *group = eventfolders::kTriggers; *kind = "Lapse_Automatic_Trigger"; return true;
    case 4:
    case 256:
    case 260:
    case 772: *group = eventfolders::kMovies; *kind = "Manual_Trigger"; return true;
    case 512:
        *group = eventfolders::kMovies;
        *kind = "Manual_Trigger";
        *quad = type == EVENT_TYPE_QUAD;
        return true;
    default: return false;
    }
}

// Reports a component that is exactly "..": "a/../b" and ".." match, "a..b" and "..." do not. The
// loop runs while start equals the size too, so the last component is checked even after a
// trailing '/'.
bool hasParentStep(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (path.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Removes everything inside the folder open as `dirFd`, never following a link
// (a link is removed itself). Subfolders whose names begin with "." stay.
void eraseInside(int dirFd, const std::string& shownPath) {
    // On success fdopendir takes over dirFd and the closedir at the end closes it; on failure the
    // descriptor is closed here instead.
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return;
    }
    // All names are gathered before any removal so unlinking does not disturb the readdir stream.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    for (const auto& name : names) {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW makes a link describe itself, so a link to a folder is unlinked
        // below like a file and its target is left alone.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(dirFd, name.c_str(), 0);
            continue;
        }
        // A dot-named folder keeps its contents, so the removal of its parent then fails and is
        // only traced.
        if (name[0] == '.') {
            continue;
        }
        std::string child = shownPath + "/" + name;
        // Opening relative to dirFd with O_NOFOLLOW fails if the entry was replaced by a link
        // after the fstatat.
        int childFd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd >= 0) {
            // The child call takes over childFd and closes it.
            eraseInside(childFd, child);
        }
        trace(5, "CEventFile::EraseDir(%s): RemoveDirectory(%s)", shownPath.c_str(), child.c_str());
        // A failure, such as a folder that still holds entries, is only traced; the next name is
        // handled anyway.
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
            trace(5, "CEventFile::EraseDir(): RemoveDirectory(%s) failed err=%s", child.c_str(),
                  CEventFile::zoGetLastError().c_str());
        }
    }
    ::closedir(dir);
}

struct FolderEntry {
    std::string name;
    struct stat st;
};

// The plain entries of a folder (no "." and ".."), in name order so that every
// listing of the same folder comes out the same.
bool listFolder(const std::string& folder, std::vector<FolderEntry>* out) {
    // Entries whose fstatat fails, such as ones removed during the scan, are left out; false only
    // when the folder cannot be opened.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return false;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return false;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        FolderEntry e{name, {}};
        if (::fstatat(dirFd, name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) == 0) {
            out->push_back(std::move(e));
        }
    }
    ::closedir(dir);
    // Plain byte order puts "Event_10.trg" before "Event_9.trg".
    std::sort(out->begin(), out->end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

// The header a copy filed as number `number` carries, for comparing: number
// and checksum, the two fields the filing changes, left out.
tagEventHeader comparableHeader(tagEventHeader header) {
    header.dwEventNumber = 0;
    header.dwChkSum = 0;
    return header;
}

// Whether the two open files hold the same bytes from `offset` to their end.
bool sameTail(int a, int b, std::uint64_t offset, std::uint64_t size) {
    // Compares 64 KiB at a time at the same offsets in both files; a short read in either, such as
    // a file shorter than `size`, counts as a difference.
    std::vector<BYTE> left(65536), right(65536);
    while (offset < size) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(left.size(), size - offset));
        if (!preadAll(a, left.data(), n, offset) || !preadAll(b, right.data(), n, offset) ||
            std::memcmp(left.data(), right.data(), n) != 0) {
            return false;
        }
        offset += n;
    }
    return true;
}

// An event already in the tree: its file and its header.
struct FiledEvent {
    std::string path;
    tagEventHeader header{};
};

// The event file of `folder` that already holds the event of `source`, to be
// filed with the header `filed` but for its number: the same header, the same
// length and the same snapshots. No path when there is none (the source
// itself does not count).
FiledEvent filedCopyOf(const std::string& folder, const tagEventHeader& filed, const std::string& source) {
    // An empty path is the answer on every failure, including a source that cannot be opened or
    // stat'ed.
    FiledEvent found;
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        return found;
    }
    struct stat sourceStat {};
    std::vector<FolderEntry> entries;
    if (::fstat(from, &sourceStat) == 0 && listFolder(folder, &entries)) {
        const tagEventHeader wanted = comparableHeader(filed);
        for (const FolderEntry& e : entries) {
            // More than 10 characters means at least one sits between "Event_" and ".trg"; the
            // case is compared exactly here.
            const bool eventName = e.name.size() > 10 && e.name.compare(0, 6, "Event_") == 0 &&
                                   e.name.compare(e.name.size() - 4, 4, ".trg") == 0;
            // The same device and inode mean this entry is the source file itself, possibly under
            // another name.
            const bool itself = e.st.st_dev == sourceStat.st_dev && e.st.st_ino == sourceStat.st_ino;
            // Cheap tests come first: a candidate of another size cannot hold the same bytes, so
            // its header is never read.
            if (!eventName || itself || !S_ISREG(e.st.st_mode) || e.st.st_size != sourceStat.st_size) {
                continue;
            }
            const std::string path = folder + "/" + e.name;
            // A link in the folder is not opened as a candidate.
            const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (other < 0) {
                continue;
            }
            tagEventHeader header{};
            bool same = preadAll(other, &header, sizeof header, 0);
            if (same) {
                const tagEventHeader comparable = comparableHeader(header);
                // The headers are compared with number and checksum zeroed on both sides; only a
                // match goes on to compare the bytes after the header.
                same = std::memcmp(&wanted, &comparable, sizeof comparable) == 0 &&
                       sameTail(from, other, sizeof header, std::uint64_t(sourceStat.st_size));
            }
            ::close(other);
            // The first match in name order is the one returned.
            if (same) {
                found = FiledEvent{path, header};
                break;
            }
        }
    }
    ::close(from);
    return found;
}

// The header of `source` as the events database files it.
tagEventHeader filingHeader(tagEventHeader source) {
    // Only the type changes; the number stays until the filing sets one.
    source.dwType = CEventFile::evFilingKind(source.dwType);
    return source;
}

}  // namespace

// DOA events are filed as automatic and remote manual ones as manual; every other type files as
// itself.
DWORD CEventFile::evFilingKind(DWORD type) {
    switch (type) {
    case EVENT_TYPE_DOA: return EVENT_TYPE_AUTOMATIC;
    case EVENT_TYPE_REMOTE_MANUAL: return EVENT_TYPE_MANUAL;
    default: return type;
    }
}

// The inverse for the two remapped types only: EVENT_TYPE_AUTOMATIC gives the DOA type,
// EVENT_TYPE_MANUAL the remote manual type, any other kind an empty list. The kind itself is never
// in the list.
std::vector<DWORD> CEventFile::evKindsFiledUnder(DWORD kind) {
    std::vector<DWORD> kinds;
    for (DWORD other : {EVENT_TYPE_DOA, EVENT_TYPE_REMOTE_MANUAL}) {
        if (evFilingKind(other) == kind) {
            kinds.push_back(other);
        }
    }
    return kinds;
}

const char* eventfile::kindFolderName(DWORD type) {
    const char* group = nullptr;
    const char* kind = nullptr;
    bool quad = false;
    return kindFolder(type, &group, &kind, &quad) ? kind : nullptr;
}

void evSetEventsStorageRoot(const char* folder) {
    std::lock_guard<std::mutex> lock(gRootLock);
    // A null folder clears the root, so getWorkDirForEvents asks the stations manager again.
    gStorageRoot = folder != nullptr ? folder : "";
}

// A root set with evSetEventsStorageRoot wins for every station, local or remote; otherwise a
// local request gets the manager's default storage and a remote one the working folder the
// stations directory reports for it. 1 on success, 0 on any failure or a folder that does not fit
// MAX_PATH.
int CEventFile::getWorkDirForEvents(char* out, const char* station) {
    if (out == nullptr) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(gRootLock);
        if (!gStorageRoot.empty()) {
            return copyText(out, MAX_PATH, gStorageRoot) ? 1 : 0;
        }
    }
    CStationsMgr* manager = CurrentStationsMgr();
    IZoStationsMgr* directory = manager != nullptr ? manager->Get() : nullptr;
    if (directory == nullptr) {
        trace(5, "[E] getWorkDirForEvents() failed!!! (no Nordel interface)");
        return 0;
    }
    if (station == nullptr || station[0] == '\0') {
        // This station's own events lie in the default storage folder. The
        // directory's current record is whichever station was asked last,
        // and is no record of this station.
        return copyText(out, MAX_PATH, manager->DefaultStorage()) ? 1 : 0;
    }
    // StartQueryStation selects the station whose record GetStorageWorkingFolder reads next, so
    // the two calls must stay in this order.
    if (FAILED(directory->StartQueryStation(station))) {
        trace(1, "CEventFile::getWorkDirForEvents  pSM->StartQueryStation failed");
        return 0;
    }
    // One byte beyond MAX_PATH, forced to a terminator, keeps even a full unterminated answer a
    // string; copyText then refuses one that needs all MAX_PATH bytes.
    char folder[MAX_PATH + 1] = {};
    if (FAILED(directory->GetStorageWorkingFolder(folder))) {
        trace(5, "CEventFile::getWorkDirForEvents pSM->GetStorageWorkingFolder failed");
        return 0;
    }
    folder[MAX_PATH] = '\0';
    return copyText(out, MAX_PATH, folder) ? 1 : 0;
}

// Accepts any argument and changes nothing.
int CEventFile::setWorkDirForEvents(const char*) { return 1; }

namespace {

bool isFolder(const char* path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    return path != nullptr && path[0] != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

CKcReg generalSettings() { return ProductKey("General"); }

}  // namespace

// Uses the stored EventsWorkDir setting when present, otherwise the process's current folder, and
// writes the choice back so the setting exists afterwards. Fails if the chosen path is not an
// existing folder.
int CEventFile::ReadWorkDirForEvents(char* out) {
    if (out == nullptr) {
        return 0;
    }
    char current[MAX_PATH] = {};
    // A failing getcwd, such as for a path longer than MAX_PATH, leaves an empty string, which
    // isFolder rejects.
    if (::getcwd(current, sizeof current) == nullptr) {
        current[0] = '\0';
    }
    char stored[CKcReg::kTextBytes] = {};
    DWORD size = sizeof stored;
    CKcReg reg = generalSettings();
    const char* dir = reg.GetString("General", "EventsWorkDir", stored, &size) ? stored : current;
    if (!isFolder(dir)) {
        trace(5, "CEventFile::getWorkDirForEvents %s not found", dir);
        return 0;
    }
    reg.SetString("General", "EventsWorkDir", dir);
    return copyText(out, MAX_PATH, dir) ? 1 : 0;
}

int CEventFile::WriteWorkDirForEvents(const char* dir) {
    // Only a folder that exists now is stored.
    if (!isFolder(dir)) {
        trace(5, "CEventFile::setWorkDirForEvents %s not found", dir != nullptr ? dir : "");
        return 0;
    }
    CKcReg reg = generalSettings();
    return reg.SetString("General", "EventsWorkDir", dir) ? 1 : 0;
}

int CEventFile::getWorkDirForEvents(char* out) {
    // The current folder written into out is only a first answer: ReadWorkDirForEvents overwrites
    // out with the stored setting, or with that same folder when there is none.
    if (out == nullptr || ::getcwd(out, MAX_PATH) == nullptr) {
        trace(5, "CEventFile::getWorkDirForEvents %s not found", "the current folder");
        return 0;
    }
    return ReadWorkDirForEvents(out);
}

// Builds root[/stations tree/station]/group/Adapter_a/Camera_c/kind, with Quad_ and the event
// number in place of the camera for a quad movie. Example: root "/data", no station, type 8,
// adapter 2, camera 5 give "/data/", eventfolders::kTriggers, then
// "/Adapter_2/Camera_5/DOA_Trigger".
int CEventFile::evMakePathName(const char* station, const tagEventHeader* header, char* out,
                               DWORD size) {
    if (header == nullptr) {
        trace(5, "CEventFile::evMakePathName() Failed!!! pEventHeader=NULL");
        return 0;
    }
    if (out == nullptr || size == 0) {
        return 0;
    }
    const char* group = nullptr;
    const char* kind = nullptr;
    bool quad = false;
    // A type without a folder fails: an empty folder would send erasing and
    // listing to wherever the caller's buffer happened to point.
    if (!kindFolder(header->dwType, &group, &kind, &quad)) {
        trace(5, "CEventFile::evMakePathName() Failed!!! unknown event type %lx",
              static_cast<unsigned long>(header->dwType));
        return 0;
    }
    const bool local = station == nullptr || station[0] == '\0';
    // A remote name becomes one path component, so it must be a plain folder name.
    if (!local && !isSafeStationName(station)) {
        trace(1, "CEventFile::evMakePathName() Failed!!! station name is not a folder name");
        return 0;
    }
    char work[MAX_PATH] = {};
    // An empty root is refused too, since the path would then start at "/".
    if (!getWorkDirForEvents(work, station) || work[0] == '\0') {
        trace(1, "CEventFile::evMakePathName() getWorkDirForEvents() Failed!!!");
        return 0;
    }
    char base[MAX_PATH] = {};
    if (local) {
        copyText(base, sizeof base, work);
    } else if (!formatText(base, sizeof base, "%s/%s/%s", work, eventfolders::kStationsTree, station)) {
        return 0;
    }
    char folder[MAX_PATH] = {};
    // Each step is bounded: a path too long for MAX_PATH fails instead of being cut.
    bool fits = quad ? formatText(folder, sizeof folder, "%s/%s/Adapter_%u/Quad_%u/%s", base, group,
                                  unsigned(header->wAdapter), unsigned(header->dwEventNumber), kind)
                     : formatText(folder, sizeof folder, "%s/%s/Adapter_%u/Camera_%u/%s", base,
                                  group, unsigned(header->wAdapter), unsigned(header->wCamera),
                                  kind);
    if (!fits || !copyText(out, size, folder)) {
        return 0;
    }
    return 1;
}

// Resets the error, read state, header and snapshot, keeps a copy of *header, and on success sets
// m_folderPath and m_filePath for later calls on this object. Mode 4 gives a "*.*" pattern, modes
// 5 and 6 an "Event_*.trg" pattern, and any other mode the single file Event_n.trg.
int CEventFile::MakeFileName(WORD mode, tagEventHeader* header, const char* station, char* out) {
    trace(5, "ENTER %s", "CEventFile::MakeFileName()");
    m_lastError = 0;
    m_readState = 0;
    std::memset(&m_header, 0, sizeof m_header);
    std::memset(&m_snapshot, 0, sizeof m_snapshot);
    if (header == nullptr) {
        m_lastError = EVERR_NO_HEADER;
        trace(5, "LEAVE %s", "CEventFile::MakeFileName()");
        return 0;
    }
    m_header = *header;
    // Both paths are cleared before the new ones are built, so a failure leaves none from an
    // earlier call.
    m_folderPath.clear();
    m_filePath.clear();
    char folder[MAX_PATH] = {};
    if (!evMakePathName(station, header, folder, sizeof folder)) {
        trace(5, "CEventFile::MakeFileName() evMakePathName() Failed!!!!");
        trace(5, "LEAVE %s", "CEventFile::MakeFileName()");
        return 0;
    }
    trace(5, "CEventFile::MakeFileName() Path=%s", folder);
    char name[MAX_PATH] = {};
    bool fits;
    if (mode == 4) {
        fits = formatText(name, sizeof name, "%s/*.*", folder);
    } else if (mode == 5 || mode == 6) {
        fits = formatText(name, sizeof name, "%s/Event_*.trg", folder);
    } else {
        fits = formatText(name, sizeof name, "%s/Event_%u.trg", folder, unsigned(header->dwEventNumber));
    }
    if (!fits) {
        trace(5, "LEAVE %s", "CEventFile::MakeFileName()");
        return 0;
    }
    m_folderPath = folder;
    m_filePath = name;
    if (out != nullptr) {
        // out must hold MAX_PATH bytes.
        copyText(out, MAX_PATH, m_filePath);
    }
    trace(5, "LEAVE %s", "CEventFile::MakeFileName()");
    return 1;
}

// Creates each level of the folder from the top: "a/b/c/Event_1.trg" makes "a", "a/b", then
// "a/b/c". Starting at index 1 keeps a leading '/' from giving an empty first level.
int CEventFile::MakePath(const char* filePath) {
    if (filePath == nullptr) {
        m_lastError = EVERR_MAKE_PATH;
        return 0;
    }
    std::string folder = folderOf(filePath);
    if (folder.empty()) {
        return 1;  // a bare name lies in the current folder
    }
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/') {
            std::string level = folder.substr(0, at);
            // A level that exists is fine; any other error stops the loop and the check below
            // decides.
            if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) {
                break;
            }
        }
    }
    struct stat st {};
    // The final stat is the real test; it also catches a level that exists as a file, whose EEXIST
    // the loop let pass.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        trace(5, "CEventFile::MakePath(%s) Failed!!!!", filePath);
        m_lastError = EVERR_MAKE_PATH;
        return 0;
    }
    return 1;
}

int CEventFile::evGetLstIdx(const char* folder, DWORD* index) {
    if (folder == nullptr || index == nullptr) {
        return 0;
    }
    std::string path = std::string(folder) + "/" + kIndexFileName;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        trace(5, "CEventFile::evGetLstIdx() Failed!!! CreateFile(%s, GENERIC_READ) failed!!! GLE=%ld",
              path.c_str(), long(errno));
        return 0;
    }
    // Exactly four bytes must come back; a shorter file fails.
    BYTE bytes[4];
    bool ok = preadAll(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    if (!ok) {
        trace(5, "CEventFile::evGetLstIdx() Failed!!! ReadFile(%s) failed, dwGLE=%ld", path.c_str(),
              long(errno));
        return 0;
    }
    *index = DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
    return 1;
}

int CEventFile::evUpdateLstIdx(const char* folder, DWORD index) {
    if (folder == nullptr || folder[0] == '\0') {
        return 0;
    }
    std::string path = std::string(folder) + "/" + kIndexFileName;
    // O_TRUNC rewrites the file in place; a rewrite cut off before the write leaves fewer than
    // four bytes, which evGetLstIdx refuses, sending evGetLatestEventIndex back to a scan.
    // O_NOFOLLOW refuses to write through a link under this name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        trace(5, "CEventFile::evUpdateLstIdx() Failed!!! CreateFile(%s, GENERIC_WRITE) failed!!! "
                 "GLE=%ld",
              path.c_str(), long(errno));
        return 0;
    }
    BYTE bytes[4] = {BYTE(index), BYTE(index >> 8), BYTE(index >> 16), BYTE(index >> 24)};
    bool ok = pwriteAll(fd, bytes, sizeof bytes, 0);
    // A failing close counts as a failed write.
    if (::close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        trace(5, "CEventFile::evUpdateLstIdx() Failed!!! WriteFile(%s) failed!!! GLE = %ld",
              path.c_str(), long(errno));
        return 0;
    }
    return 1;
}

// Takes the number from the index file when it reads; otherwise picks the number of the event file
// written last and records it. Returns 1 even when the folder holds no event or cannot be listed,
// with index 0.
int CEventFile::evGetLatestEventIndex(const char* station, const tagEventHeader* header,
                                      DWORD* index) {
    if (index == nullptr) {
        return 0;
    }
    *index = 0;
    char folder[MAX_PATH] = {};
    if (!evMakePathName(station, header, folder, sizeof folder)) {
        trace(5, "CEventFile::evGetLatestEventIndex Failed!!! evMakePathName() Failed");
        return 0;
    }
    trace(5, "CEventFile::evGetLatestEventIndex evMakePathName() Success: Path = %s", folder);
    if (evGetLstIdx(folder, index)) {
        trace(5, "CEventFile::evGetLatestEventIndex The last index is found in the %s = %ld",
              kIndexFileName, long(*index));
        return 1;
    }
    std::vector<FolderEntry> entries;
    listFolder(folder, &entries);
    bool any = false;
    timespec best{};
    for (const auto& e : entries) {
        DWORD number = 0;
        std::string path = std::string(folder) + "/" + e.name;
        if (!S_ISREG(e.st.st_mode) || !evIsEventFile(path.c_str()) ||
            !evGetEventIndexByFileName(path.c_str(), &number)) {
            continue;
        }
        const timespec& t = e.st.st_mtim;
        // Ties in modification time go to the later entry in name order because of >=:
        // Event_10.trg and Event_9.trg written at the same moment give 9.
        if (!any || t.tv_sec > best.tv_sec || (t.tv_sec == best.tv_sec && t.tv_nsec >= best.tv_nsec)) {
            best = t;
            *index = number;
            any = true;
        }
    }
    evUpdateLstIdx(folder, *index);
    return 1;
}

namespace {

// How many taken numbers a new event steps over before it gives up.
constexpr int kMostTakenNumbers = 1000;

// Overwrites the header at the start of an existing file; fails on a missing file, a link, a short
// write or a failing close.
bool writeHeaderInto(const std::string& path, const tagEventHeader& header) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    bool written = fd >= 0 && pwriteAll(fd, &header, sizeof header, 0);
    if (fd >= 0 && ::close(fd) != 0) {
        written = false;
    }
    return written;
}

}  // namespace

// The held header's number moves on by one, and the file's path with it;
// false when the name no longer fits the callers' buffers.
bool CEventFile::takeNextEventNumber() {
    ++m_header.dwEventNumber;
    char name[MAX_PATH] = {};
    if (!formatText(name, sizeof name, "%s/Event_%u.trg", m_folderPath.c_str(),
                    unsigned(m_header.dwEventNumber))) {
        return false;
    }
    m_filePath = name;
    return true;
}

// The folder's index file can be behind its events (emptied by a writer that
// died, lost, or brought back from an older copy), and another writer of the
// folder may have chosen the same number at the same moment: a new event is
// created only where no file is, in one step, and a number taken moves it on
// to the next. The open file, or -1 with errno set.
int CEventFile::createUnderUnfiledNumber() {
    // The callback names the candidate for try `taken`: try 0 uses the path already held, later
    // tries move the number on first, and an empty string comes back once the name no longer fits.
    const int fd = platform::CreateUnderFreeName(kMostTakenNumbers, [this](int taken) {
        return taken == 0 || takeNextEventNumber() ? m_filePath : std::string();
    });
    if (fd < 0 && errno == EEXIST) {
        trace(1, "CEventFile::createUnderUnfiledNumber() no free event number in %s", m_folderPath.c_str());
        // trace may change errno, so the caller's value is set again.
        errno = EEXIST;  // the caller tells the creation's error
    }
    return fd;
}

// Gives the copy `staged` (beside the folder's events) the held number, or
// the first one after it that no file has, with the header `filed` carrying
// that number: the name is taken in one step, never over another event, and
// only once the copy is on the disk.
bool CEventFile::fileUnderUnfiledNumber(platform::StagedFile& staged, tagEventHeader filed) {
    // Each try stamps the candidate number and its checksum into the staged copy's header, then
    // renames without replacing; EEXIST moves on to the next number, any other error stops.
    // Example: held number 7 with Event_7.trg present writes 8 and tries Event_8.trg.
    for (int tries = 0; tries < kMostTakenNumbers; ++tries) {
        filed.dwEventNumber = m_header.dwEventNumber;
        // Recomputed on every try, after the number has changed.
        filed.dwChkSum = headerChecksum(filed);
        if (!writeHeaderInto(staged.path(), filed)) {
            break;
        }
        const int error = platform::RenameNoReplaceDurably(staged.path(), m_filePath);
        if (error == 0) {
            // The file now lives under m_filePath, and m_header carries the number actually used.
            staged.taken();
            m_header = filed;
            return true;
        }
        if (error != EEXIST || !takeNextEventNumber()) {
            break;
        }
    }
    // Reached on every failure path, so no staged copy is kept.
    staged.discard();
    return false;
}

int CEventFile::evUpdateLatestEventIndex(const char* station, tagEventHeader header) {
    char folder[MAX_PATH] = {};
    if (!evMakePathName(station, &header, folder, sizeof folder)) {
        return 0;
    }
    // The header is a copy; its number goes into the index file of the folder it maps to.
    return evUpdateLstIdx(folder, header.dwEventNumber);
}

// Tests only the last extension, ignoring case: "a.TRG" and "x.y.trg" pass, "a.trgx" and a name
// with no dot fail.
int CEventFile::evIsEventFile(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    std::string name = fileNameOf(path);
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos) {
        return 0;
    }
    std::string ext = name.substr(dot);
    // OR with 0x20 turns 'T', 'R' and 'G' into lower case, so only these letters in either case
    // match.
    return ext.size() == 4 && (ext[1] | 0x20) == 't' && (ext[2] | 0x20) == 'r' &&
                   (ext[3] | 0x20) == 'g'
               ? 1
               : 0;
}

// Reads the digits after the first '_' of the name without its extension: "Event_42.trg" gives 42,
// "Event_12a.trg" gives 12, "Event_.trg" gives 0 and succeeds, and a digit run above 4294967295
// fails.
int CEventFile::evGetEventIndexByFileName(const char* path, DWORD* index) {
    if (path == nullptr || index == nullptr) {
        return 0;
    }
    std::string name = fileNameOf(path);
    auto dot = name.find_last_of('.');
    if (dot != std::string::npos) {
        name.resize(dot);
    }
    auto underscore = name.find('_');
    if (underscore == std::string::npos) {
        return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = underscore + 1; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        value = value * 10 + std::uint64_t(name[i] - '0');
        if (value > 0xFFFFFFFFu) {
            return 0;  // not a number a file of ours carries
        }
    }
    *index = DWORD(value);
    return 1;
}

int CEventFile::EraseDir(const char* folder) {
    if (folder == nullptr) {
        return 0;
    }
    std::string path = folder;
    // Trailing slashes go so "dir/" and "dir" are treated alike; a size of 1 keeps "/" itself,
    // which is then refused.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // Only a real folder named plainly is erased: never the root, never a path
    // that climbs out with "..", never through a link.
    if (path.empty() || path == "/" || path == "." || hasParentStep(path)) {
        trace(1, "CEventFile::EraseDir(%s) refused", folder);
        return 0;
    }
    int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        trace(5, "CEventFile::EraseDir(%s) cannot list the folder", folder);
        return 0;
    }
    // eraseInside takes over dirFd and closes it.
    eraseInside(dirFd, path);
    // Fails while a dot-named subfolder remains; 1 is returned anyway once the contents were
    // walked.
    if (::rmdir(path.c_str()) != 0) {
        trace(5, "CEventFile::EraseDir(): RemoveDirectory(%s) failed err=%s", path.c_str(),
              zoGetLastError().c_str());
    }
    return 1;
}

namespace {

// The time of an event, to order events by: its header's end time (the start
// time of a file that was never closed; 0 when the header does not read), then
// the file's last write.
std::pair<std::uint64_t, std::uint64_t> eventTimeOf(const std::string& path,
                                                    const struct stat& st) {
    tagEventHeader h{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A header counts only with a matching checksum and the "VHED" magic; otherwise its time is 0
    // and the file's modification time alone decides.
    bool ok = fd >= 0 && preadAll(fd, &h, sizeof h, 0) && headerChecksum(h) == h.dwChkSum &&
              magicIs(h.chMagic, "VHED");
    if (fd >= 0) {
        ::close(fd);
    }
    std::uint64_t headerTime = 0;
    if (ok) {
        headerTime = ticks(h.ftEndTime) != 0 ? ticks(h.ftEndTime) : ticks(h.ftStartTime);
    }
    // Nanoseconds since 1970 from the modification time.
    std::uint64_t written = std::uint64_t(st.st_mtim.tv_sec) * 1000000000ULL +
                            std::uint64_t(st.st_mtim.tv_nsec);
    // Pairs compare in order, so the header time decides and the write time only breaks ties.
    return {headerTime, written};
}

}  // namespace

// Copies the files of m_folderPath whose names match the file part MakeFileName left in
// m_filePath, such as "Event_*.trg", into m_destFolder. Returns 1 only if at least one matched and
// every chosen copy succeeded.
int CEventFile::CopyAllEventsToFolder() {
    std::string pattern = fileNameOf(m_filePath);
    std::vector<FolderEntry> entries;
    if (m_folderPath.empty() || m_destFolder.empty() || !listFolder(m_folderPath, &entries)) {
        return 0;
    }
    std::vector<const FolderEntry*> events;
    for (const auto& e : entries) {
        if (S_ISREG(e.st.st_mode) && matchesPattern(e.name, pattern)) {
            events.push_back(&e);
        }
    }
    const int matched = int(events.size());
    // These kinds keep one file under a fixed name: it must be the newest event,
    // chosen by its time, since name order puts "Event_9" after "Event_10".
    const bool singleTarget =
        m_header.dwType == EVENT_TYPE_DOA || m_header.dwType == EVENT_TYPE_REMOTE_MANUAL;
    if (singleTarget && events.size() > 1) {
        auto newer = [&](const FolderEntry* a, const FolderEntry* b) {
            return eventTimeOf(m_folderPath + "/" + a->name, a->st) < eventTimeOf(m_folderPath + "/" + b->name, b->st);
        };
        // max_element keeps the first of equal maxima, so among events with equal times the
        // earliest name wins.
        events = {*std::max_element(events.begin(), events.end(), newer)};
    }
    bool allCopied = true;
    for (const FolderEntry* entry : events) {
        const FolderEntry& e = *entry;
        std::string target = e.name;
        if (m_header.dwType == EVENT_TYPE_DOA) {
            target = "DOAEvent.trg";
        } else if (m_header.dwType == EVENT_TYPE_REMOTE_MANUAL) {
            target = "HDEvent.trg";
        }
        std::string from = m_folderPath + "/" + e.name;
        std::string to = m_destFolder + "/" + target;
        // copyFile replaces an existing target, so each DOA or remote manual copy overwrites the
        // one before.
        if (!copyFile(from.c_str(), to.c_str())) {
            trace(5, "CEventFile::CopyAllEventsToFolder() copying %s to %s failed", from.c_str(),
                  to.c_str());
            allCopied = false;
        }
    }
    if (!allCopied) {
        m_lastError = EVERR_MODE;
    }
    // matched counts every match, including those dropped by the single-file choice.
    return matched > 0 && allCopied ? 1 : 0;
}

// With a header, the source is this object's own event file for it in the station's tree;
// otherwise the file at sourcePath, read through a temporary reader. Either way sourceHeader's
// filing type then chooses the destination folder.
int CEventFile::HandleCopyToDataBaseMode(tagEventHeader* header, const char* sourcePath) {
    std::string source;
    tagEventHeader sourceHeader{};
    if (header != nullptr) {
        if (!MakeFileName(7, header, m_station, nullptr) || !OpenEventRead(&sourceHeader)) {
            closeFile();
            trace(5, "CEventFile::HandleCopyToDataBaseMode() Failed!!! Source file is not read");
            m_lastError = EVERR_MODE;
            return 0;
        }
        sourceHeader = m_header;
        closeFile();
        source = m_filePath;
    } else {
        if (sourcePath == nullptr || sourcePath[0] == '\0') {
            m_lastError = EVERR_MODE;
            return 0;
        }
        source = sourcePath;
        // The reader is built with mode 8, and its success is read through GetLastError rather
        // than a return value.
        CEventFile reader(8, const_cast<char*>(sourcePath), nullptr, m_station, nullptr);
        WORD code = 0;
        reader.GetLastError(&code);
        if (code != 0) {
            trace(5, "CEventFile::HandleCopyToDataBaseMode() Failed!!! Source file is not read");
            m_lastError = EVERR_MODE;
            return 0;
        }
        reader.GetEventHeader(&sourceHeader);
    }

    tagEventHeader dest = filingHeader(sourceHeader);
    DWORD latest = 0;
    if (!evGetLatestEventIndex(m_station, &dest, &latest)) {
        trace(5, "CEventFile::HandleCopyToDataBaseMode() evGetLatestEventIndex Failed!!!");
        m_lastError = EVERR_NO_LATEST_INDEX;
        return 0;
    }
    // Starts one past the latest known number; fileUnderUnfiledNumber moves on from here while
    // that name is taken.
    dest.dwEventNumber = latest + 1;
    // MakeFileName points m_folderPath and m_filePath at the destination, and MakePath creates the
    // folder levels.
    if (!MakeFileName(7, &dest, m_station, nullptr) || !MakePath(m_filePath.c_str())) {
        m_lastError = EVERR_MODE;
        return 0;
    }
    // The copy is staged in the destination folder itself, so the final rename stays within one
    // folder.
    platform::StagedFile staged = copyBeside(source.c_str(), m_folderPath);
    if (!staged.valid() || !fileUnderUnfiledNumber(staged, dest)) {
        trace(5, "CEventFile::HandleCopyToDataBaseMode() Failed!!! CopyFile() failed");
        m_lastError = EVERR_MODE;
        return 0;
    }
    // m_header holds the number actually taken, which may be above latest + 1.
    dest = m_header;
    evUpdateLstIdx(m_folderPath.c_str(), dest.dwEventNumber);
    m_header = dest;
    m_lastDestHeader = dest;
    UpdateEventFileTime();
    trace(5, "CEventFile::evGetLatestEventIndex exit");
    return 1;
}

// Finds a file already in the tree holding the same event as sourcePath, in the folder its filing
// header maps to. On success the found path goes to out and, when asked, its header to *filed.
int CEventFile::evFindFiledCopy(const char* station, const char* sourcePath, char* out, DWORD size,
                                tagEventHeader* filed) {
    if (sourcePath == nullptr || sourcePath[0] == '\0' || out == nullptr || size == 0) {
        return 0;
    }
    tagEventHeader sourceHeader{};
    {
        // Scoped so the reader is gone before the folder is scanned.
        CEventFile reader(8, const_cast<char*>(sourcePath), nullptr, station, nullptr);
        WORD code = 0;
        reader.GetLastError(&code);
        if (code != 0 || !reader.GetEventHeader(&sourceHeader)) {
            return 0;
        }
    }
    const tagEventHeader dest = filingHeader(sourceHeader);
    char folder[MAX_PATH] = {};
    if (!evMakePathName(station, &dest, folder, sizeof folder)) {
        return 0;
    }
    // The number in dest does not matter here: comparableHeader zeroes it on both sides.
    const FiledEvent found = filedCopyOf(folder, dest, sourcePath);
    if (found.path.empty() || !copyText(out, size, found.path)) {
        return 0;
    }
    if (filed != nullptr) {
        *filed = found.header;
    }
    trace(5, "CEventFile::evFindFiledCopy() %s is filed already as %s", sourcePath, found.path.c_str());
    return 1;
}

// Checks that the event file the header names exists and carries the same start time; out receives
// the path from MakeFileName.
int CEventFile::evMakeFileForDispatch(const tagEventHeader* header, const char* station, char* out) {
    if (header == nullptr) {
        return 0;
    }
    tagEventHeader copy = *header;
    if (!MakeFileName(7, &copy, station, out)) {
        trace(5, "CEventFile::evMakeFileForDispatch() Failed!!! MakeFileName() failed");
        return 0;
    }
    int fd = ::open(m_filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        trace(5, "CEventFile::evMakeFileForDispatch Failed!!! Open the file failed reason=%s",
              zoGetFileExceptionError(platform::fileCauseFromErrno(errno)).c_str());
        return 0;
    }
    tagEventHeader onDisk{};
    bool ok = preadAll(fd, &onDisk, sizeof onDisk, 0);
    ::close(fd);
    if (!ok) {
        trace(5, "CEventFile::evMakeFileForDispatch Failed!!! Read event header failed");
        return 0;
    }
    // Only the start time is compared; a nonzero result means the times differ.
    if (evCompareTime(onDisk.ftStartTime, header->ftStartTime) != 0) {
        trace(5, "CEventFile::evMakeFileForDispatch Failed!!! The event file times not equal");
        return 0;
    }
    return 1;
}

// The header of the event last filed by HandleCopyToDataBaseMode on this object.
int CEventFile::evGetLastDestinationHeader(tagEventHeader* out) {
    if (out == nullptr) {
        return 0;
    }
    *out = m_lastDestHeader;
    return 1;
}
