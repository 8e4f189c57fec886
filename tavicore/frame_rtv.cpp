// Frame-by-frame reading of one event file for a player window.

#include "tavicore/frame_rtv.h"

#include "tavicore/event_file_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace eventfile;

namespace {

// Maps each of the four player message numbers to its text; any other number gives an empty text,
// which report still traces and passes to the presenter.
const char* messageText(UINT id) {
    switch (id) {
    case IDS_RTV_READ_FAILED: return "The frame could not be read from the event file.";
    case IDS_RTV_OPEN_FAILED: return "The event file could not be opened.";
    case IDS_RTV_EMPTY_EVENT: return "The event holds no frames.";
    case IDS_RTV_NO_MEMORY: return "There is not enough memory to show the frame.";
    default: return "";
    }
}

// Whether two event files carry the same frames: equal length and equal bytes
// behind their headers (the copy's header is rewritten with its new number).
bool sameFrames(const char* a, const char* b) {
    // Both files are opened before any check, so the single cleanup at the end closes whichever of
    // them opened; a failed open leaves same false and the loop never runs.
    int fa = ::open(a, O_RDONLY | O_CLOEXEC);
    int fb = ::open(b, O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    struct stat sa {}, sb {};
    if (same) {
        // Files of different sizes, or shorter than a header, are never compared byte by byte; two
        // files of exactly header size compare equal without any read.
        same = ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && sa.st_size == sb.st_size &&
               sa.st_size >= off_t(kEventHeaderSize);
    }
    std::uint64_t offset = kEventHeaderSize;
    static constexpr std::size_t kChunk = 1 << 16;
    std::vector<BYTE> x(kChunk), y(kChunk);
    // Compares 64 KiB at a time from the end of the header: e.g. 150000 bytes past the header are
    // read as 65536, 65536 and 18928, and the loop stops at the first failed read or mismatch.
    while (same && offset < std::uint64_t(sa.st_size)) {
        std::size_t n = std::size_t(std::min<std::uint64_t>(kChunk, std::uint64_t(sa.st_size) - offset));
        same = preadAll(fa, x.data(), n, offset) && preadAll(fb, y.data(), n, offset) &&
               std::memcmp(x.data(), y.data(), n) == 0;
        offset += n;
    }
    if (fa >= 0) {
        ::close(fa);
    }
    if (fb >= 0) {
        ::close(fb);
    }
    return same;
}

}  // namespace

CFrameRtv::~CFrameRtv() = default;

// Only records the name; nothing is read until rtvOpenEvent() builds the CEventFile from it, and a
// null name leaves m_fileName empty.
CFrmRtvZO::CFrmRtvZO(const char* fileName) : m_mode(9) {
    if (fileName != nullptr) {
        m_fileName = fileName;
    }
}

// Records the event's identity in m_header for rtvOpenEvent; a station name longer than the buffer
// is cut to fit, and a null one leaves it empty.
CFrmRtvZO::CFrmRtvZO(WORD adapter, WORD camera, DWORD eventNumber, DWORD type, const char* station)
    : m_mode(0) {
    m_header.wAdapter = adapter;
    m_header.wCamera = camera;
    m_header.dwEventNumber = eventNumber;
    m_header.dwType = type;
    if (station != nullptr) {
        std::snprintf(m_station, sizeof m_station, "%s", station);
    }
}

CFrmRtvZO::~CFrmRtvZO() = default;

namespace {
// Atomic, so a presenter set on another thread is seen whole by the player thread; null means
// failures are only traced.
std::atomic<RtvNoticePresenter> g_rtvPresenter{nullptr};
}  // namespace

void SetRtvNoticePresenter(RtvNoticePresenter presenter) { g_rtvPresenter = presenter; }

RtvNoticePresenter GetRtvNoticePresenter() { return g_rtvPresenter; }

// Always traces the text first, then shows it through whichever presenter is set at that moment.
void CFrmRtvZO::report(UINT textId) {
    trace(1, "CFrmRtvZO: %s", messageText(textId));
    if (RtvNoticePresenter show = g_rtvPresenter.load()) {
        show(textId, messageText(textId));
    }
}

int CFrmRtvZO::rtvOpenEvent(const char*) { return 1; }

// Drops any open event and shown frame first, so a failed reopen leaves nothing stale; the header
// fields are used only after CEventFile has reported no error code.
int CFrmRtvZO::rtvOpenEvent() {
    m_event.reset();
    m_open = 0;
    m_haveFrame = false;
    m_event = std::make_unique<CEventFile>(m_mode, &m_header, m_fileName.data(), m_station);
    WORD code = 0;
    m_event->GetLastError(&code);
    if (code != 0) {
        m_event.reset();
        report(IDS_RTV_OPEN_FAILED);
        return 0;
    }
    // An event that opened but holds no frames keeps m_event, so the frame getters still reach it,
    // while m_open stays 0 and 0 is returned.
    if (m_header.dwSnapShotNum == 0) {
        m_open = 0;
        report(IDS_RTV_EMPTY_EVENT);
        return 0;
    }
    m_camera = m_header.wCamera;
    m_adapter = m_header.wAdapter;
    m_eventNumber = m_header.dwEventNumber;
    m_type = m_header.dwType;
    m_info.wAdapter = m_adapter;
    m_info.wCamera = m_camera;
    // The event number is cut to 16 bits here: e.g. 70000 shows as 4464.
    m_info.wEventNumber = WORD(m_eventNumber);
    m_info.dwType = m_type;
    m_info.pStation = m_station;
    m_event->evGetFileName(m_info.szFilePath, sizeof m_info.szFilePath);
    m_open = 1;
    return 1;
}

// The buffer never shrinks and is never smaller than kFrameBufferBytes: a 2500000-byte frame grows
// it to 2500000, and later smaller frames reuse it; a failed growth is reported and leaves the
// existing buffer in place.
bool CFrmRtvZO::ensureBuffer(DWORD bytes) {
    std::size_t want = std::max<std::size_t>(kFrameBufferBytes, bytes);
    if (m_frame.size() >= want) {
        return true;
    }
    try {
        m_frame.resize(want);
    } catch (const std::bad_alloc&) {
        report(IDS_RTV_NO_MEMORY);
        return false;
    }
    return true;
}

// Reads the next snapshot's header, then its data into m_frame; with keep false the frame is only
// passed over, moving the file position without changing the shown frame's info.
bool CFrmRtvZO::readOneForward(bool keep) {
    tagEventSnapshot snap{};
    if (!m_event->ReadSnapShotHeader(&snap)) {
        report(IDS_RTV_READ_FAILED);
        return false;
    }
    // The header read has checked the size against the file, so the buffer is
    // only ever made as large as a frame that is really there.
    if (!ensureBuffer(snap.dwSize)) {
        return false;
    }
    if (!m_event->ReadSnapShotData(m_frame.data(), snap.dwSize, 1)) {
        report(IDS_RTV_READ_FAILED);
        return false;
    }
    if (keep) {
        m_frameInfo = snap;
        m_haveFrame = true;
    }
    return true;
}

int CFrmRtvZO::NextSnapshotReadAndPaint() {
    if (m_event == nullptr) {
        return 0;
    }
    if (m_event->evGetLastAction() == 2) {
        // After a backward step the file stands two snapshots behind the one
        // that follows the shown frame.
        if (!readOneForward(false) || !readOneForward(false)) {
            return 0;
        }
    }
    // 1 only when a frame was read and kept; a null event gives 0 without any report.
    return readOneForward(true) ? 1 : 0;
}

int CFrmRtvZO::PrevSnapshotReadAndPaint() {
    if (m_event == nullptr) {
        return 0;
    }
    tagEventSnapshot snap{};
    // The seek fills snap, so the buffer size and the data read both come from that frame's own
    // header.
    if (!m_event->evSeekToPreviousFrame(&snap)) {
        report(IDS_RTV_READ_FAILED);
        return 0;
    }
    if (!ensureBuffer(snap.dwSize)) {
        return 0;
    }
    if (!m_event->ReadSnapShotData(m_frame.data(), snap.dwSize, 0)) {
        report(IDS_RTV_READ_FAILED);
        return 0;
    }
    m_frameInfo = snap;
    m_haveFrame = true;
    return 1;
}

// Both step getters return the same reused buffer, whose contents change with the next step; a
// caller copies whatever it must keep.
BYTE* CFrmRtvZO::rtvGetNextFrame() { return NextSnapshotReadAndPaint() ? m_frame.data() : nullptr; }

BYTE* CFrmRtvZO::rtvGetPrevFrame() { return PrevSnapshotReadAndPaint() ? m_frame.data() : nullptr; }

BYTE* CFrmRtvZO::rtvGetCurrFrame() { return nullptr; }

BYTE* CFrmRtvZO::rtvGetFirstFrame() {
    if (m_event == nullptr) {
        return nullptr;
    }
    // Going to the first frame starts a fresh forward walk, whatever the last
    // step was.
    if (!m_event->evReadEventHeaderAndSeekToEarliestFrame(nullptr)) {
        report(IDS_RTV_READ_FAILED);
        return nullptr;
    }
    return NextSnapshotReadAndPaint() ? m_frame.data() : nullptr;
}

int CFrmRtvZO::rtvGetFrameSize(SIZE* size) {
    if (m_event == nullptr || size == nullptr) {
        return 0;
    }
    // Width and height come from the event header, so every frame of one event reports the same
    // size.
    size->cx = LONG(m_header.dwWidth);
    size->cy = LONG(m_header.dwHeight);
    return 1;
}

// Null until a frame has been read since the last open, move or erase.
tagEventSnapshot* CFrmRtvZO::rtvGetFrameInfo() { return m_haveFrame ? &m_frameInfo : nullptr; }

tagRtvEventInfo* CFrmRtvZO::rtvGetEventInfo() { return &m_info; }

// Reads m_frameInfo without checking m_haveFrame: zero before the first frame is read, otherwise
// the values of the last frame read.
DWORD CFrmRtvZO::rtvGetImageSize() { return m_frameInfo.dwSize; }

DWORD CFrmRtvZO::rtvGetFrameIndex() {
    if (m_event == nullptr || !m_haveFrame) {
        return 0;
    }
    // The index counts from the event's earliest frame.
    return m_event->evGetCurrentSnapshotIndexFromEarliest();
}

FILETIME CFrmRtvZO::rtvGetFrameTime() { return m_frameInfo.ftTime; }

DWORD CFrmRtvZO::rtvGetSnapshotNumber() { return m_header.dwSnapShotNum; }

int CFrmRtvZO::rtvGetFileName(char* out, DWORD size) {
    if (m_event == nullptr) {
        return 0;
    }
    return m_event->evGetFileName(out, size);
}

DWORD CFrmRtvZO::rtvGetEventType() { return m_event != nullptr ? m_header.dwType : 0x80; }

int CFrmRtvZO::rtvIsLastPreFrame() {
    // 1 only for a shown frame whose snapshot magic matches this four-character tag.
    return m_haveFrame && magicIs(m_frameInfo.chMagic, "LPRE") ? 1 : 0;
}

int CFrmRtvZO::rtvGetEventHeader(tagEventHeader* out) {
    if (m_event == nullptr || out == nullptr) {
        return 0;
    }
    return m_event->GetEventHeader(out);
}

WORD CFrmRtvZO::rtvGetEventSize() { return m_event != nullptr ? m_event->GetEventSize() : 0; }

namespace {

// Gives the event file at `path` another kind in its header (flag bits kept,
// checksum made again).
bool retypeEvent(const std::string& path, DWORD toKind) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so only
    // the staged file itself is rewritten.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    tagEventHeader header{};
    bool ok = preadAll(fd, &header, sizeof header, 0);
    if (ok) {
        // Only the low 16 bits take the new kind: e.g. type 0x00030005 retyped to kind 2 becomes
        // 0x00030002; the checksum is computed after the change.
        header.dwType = (header.dwType & 0xFFFF0000u) | (toKind & 0xFFFFu);
        header.dwChkSum = headerChecksum(header);
        ok = pwriteAll(fd, &header, sizeof header, 0);
    }
    // Close is attempted in every case; true only when the read, the write and the close all
    // succeeded.
    return ::close(fd) == 0 && ok;
}

}  // namespace

int CFrmRtvZO::MoveEvent(DWORD toKind) {
    // The event is closed before it is copied and erased.
    m_event.reset();
    m_open = 0;
    m_haveFrame = false;
    char source[MAX_PATH] = {};
    {
        CEventFile names(11, &m_header, source, m_station);
    }
    // The scoped CEventFile is expected to have written the event's path into source; if source is
    // still empty, nothing is moved.
    if (source[0] == '\0') {
        return 0;
    }
    // The copy is made from a staged file beside the original that carries
    // the kind to file it under, so the events database files it there. The
    // staged file has a name of its own: another move of the same event at
    // once stages its own.
    platform::StagedFile staged = copyBeside(source, folderOf(source));
    char copy[MAX_PATH] = {};
    // toKind 0 skips the rewrite, so the copy keeps the original's kind.
    bool copied = staged.valid() && (toKind == 0 || retypeEvent(staged.path(), toKind));
    if (copied) {
        CEventFile mover(7, const_cast<char*>(staged.path().c_str()), static_cast<tagEventHeader*>(nullptr),
                         m_station, nullptr);
        WORD code = 0;
        mover.GetLastError(&code);
        // The copy counts only with no error code and a nonempty new file name, which sameFrames
        // then compares against the source.
        copied = code == 0 && mover.evGetLastFileName(copy, sizeof copy) && copy[0] != '\0';
    }
    // The staged file is discarded whether or not the copy succeeded.
    staged.discard();
    if (!copied) {
        trace(1, "CFrmRtvZO::MoveEvent() the copy failed; the event stays");
        return 0;
    }
    // The original goes only once its copy is known to hold the same frames.
    if (!sameFrames(source, copy)) {
        trace(1, "CFrmRtvZO::MoveEvent() the copy %s does not match %s; the event stays", copy, source);
        ::unlink(copy);
        return 0;
    }
    // Erasure goes by the event's header; a 0 result here means the verified copy and the original
    // both remain.
    CEventFile eraser(2, &m_header, static_cast<char*>(nullptr), m_station);
    WORD code = 0;
    eraser.GetLastError(&code);
    return code == 0 ? 1 : 0;
}

int CFrmRtvZO::EraseTheEventFromDisk() {
    // The event is closed before the erase, so this object holds no open handle on the file.
    m_event.reset();
    m_open = 0;
    m_haveFrame = false;
    CEventFile eraser(2, &m_header, static_cast<char*>(nullptr), m_station);
    WORD code = 0;
    eraser.GetLastError(&code);
    return code == 0 ? 1 : 0;
}
