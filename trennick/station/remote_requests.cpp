/*
 * Handles the frame's messages about events, event lists, commands, refusals and alarms exchanged
 * with the connected station. RegisterRows routes those messages to Handle, which takes any posted
 * record and calls one handler. A received event is checked whole by CheckReceivedEventFile,
 * converted to local times when the peer counts in seconds, and filed under the sender's
 * identifier. A failure is queued in m_unfiled and told later, one per posted message.
 * m_receivedPath is shared by ExpandTheEventRecieved, showIfSnapshot and DisplayHisCard: it names
 * the last file expanded, then the picture written from it.
 */
#include "trennick/station/remote_requests.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/lumo_deb.h"
#include "platform/message_window.h"
#include "tavicore/db_lumo.h"
#include "tavicore/stills_devices.h"
#include "trennick/link/common_base.h"
#include "trennick/link/event_requests.h"
#include "trennick/link/file_transfer.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/prot_list.h"
#include "trennick/station/site_token.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace trennick {

namespace {

// Adapters and cameras are numbered from 0, so a header's adapter must be below 6 and its camera
// below 16.
constexpr WORD kMaxAdapters = 6;
constexpr WORD kMaxCameras = 16;

// Reads exactly `bytes` from `offset`, looping over short reads. A read interrupted by a signal is
// retried. End of file before all bytes arrive gives false.
bool readAll(int fd, void* out, std::size_t bytes, off_t offset) {
    auto* at = static_cast<BYTE*>(out);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, at, bytes, offset);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        at += n;
        bytes -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Writes the bytes over the start of an existing file.
bool writeHead(const std::string& path, const void* bytes, std::size_t length) {
    // Opened for update, so the file must already exist and every byte past `length` is kept. The
    // result is false unless both the write and the close succeed.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes, 1, length, file) == length;
    return std::fclose(file) == 0 && written;
}

// The sum is a DWORD, so it wraps modulo 2^32 on long or large input.
DWORD byteSum(const void* bytes, std::size_t length) {
    DWORD sum = 0;
    const auto* b = static_cast<const BYTE*>(bytes);
    for (std::size_t i = 0; i < length; ++i) sum += b[i];
    return sum;
}

// Only the low 16 bits are tested, so a kind with extra marks in its high word still passes when
// the low word is listed.
bool knownKind(DWORD type) {
    switch (type & 0xFFFF) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 256: case 260: case 512: case 772:
        return true;
    default:
        return false;
    }
}

// A snapshot is accepted only with one of these three four-byte marks. No terminating zero is
// compared.
bool knownMark(const char (&mark)[4]) {
    return std::memcmp(mark, "LUMA", 4) == 0 || std::memcmp(mark, "LPRE", 4) == 0 ||
           std::memcmp(mark, "NVID", 4) == 0;
}

// The lengths are compared first, so strncasecmp covers the whole of both strings. Two empty
// strings match.
bool sameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// `sizes[i]` must give the byte count of `parts[i]`. The file is created or truncated. Writing
// stops at the first short write, and false comes back when any write or the close fails.
bool writeFile(const std::string& path, const std::vector<const void*>& parts, const std::vector<std::size_t>& sizes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = true;
    for (std::size_t i = 0; i < parts.size() && ok; ++i) {
        ok = std::fwrite(parts[i], 1, sizes[i], file) == sizes[i];
    }
    return std::fclose(file) == 0 && ok;
}

BITMAPFILEHEADER bitmapFileHeader(DWORD dataBytes, DWORD pixelOffset) {
    BITMAPFILEHEADER h{};
    h.bfType = 0x4D42;  // "BM"
    // bfSize counts the data plus this header itself. The reserved fields stay zero from the
    // value-initialisation.
    h.bfSize = dataBytes + sizeof(BITMAPFILEHEADER);
    h.bfOffBits = pixelOffset;
    return h;
}

}  // namespace

// ---- the whole-file check ----

EventFileCheck CheckReceivedEventFile(const std::string& path) {
    // `why` is set only on failure, and `ok` stays false until every check has passed.
    EventFileCheck result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.why = "cannot be opened";
        return result;
    }
    // The descriptor is closed on each return below, early or late.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.why = "not a file";
        return result;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    tagEventHeader& h = result.header;
    // The header is read only when the file is at least that long, so a short file is reported as
    // short and not as unreadable.
    if (size < sizeof h || !readAll(fd, &h, sizeof h, 0)) {
        result.why = "shorter than an event header";
        return result;
    }
    // The checksum is the byte sum of the header's first 82 bytes, compared with the stored
    // dwChkSum.
    if (std::memcmp(h.chMagic, "VHED", 4) != 0 || byteSum(&h, 82) != h.dwChkSum) {
        result.why = "event header damaged";
        return result;
    }
    if (h.wState != 2) {
        result.why = "event file not closed";
        return result;
    }
    // The message gives the kind in hex and the adapter and camera in decimal, so the log shows
    // which value was out of range.
    if (!knownKind(h.dwType) || h.wAdapter >= kMaxAdapters || h.wCamera >= kMaxCameras) {
        char text[96];
        std::snprintf(text, sizeof text, "kind %lx, adapter %u, camera %u out of range",
                      static_cast<unsigned long>(h.dwType), unsigned(h.wAdapter), unsigned(h.wCamera));
        result.why = text;
        return result;
    }
    // Each snapshot needs at least one tagEventSnapshot after the header. For example, a file
    // holding the header plus room for 3 snapshot headers allows counts 1 to 3; a count of 4, or
    // of 0, is refused before any read.
    if (h.dwSnapShotNum == 0 || h.dwSnapShotNum > (size - sizeof h) / sizeof(tagEventSnapshot)) {
        result.why = "snapshot count does not fit the file";
        return result;
    }
    // Walk the chain the way a reader will, checking every snapshot header.
    tagEventHeader readerHeader{};
    // The file is opened with the same arguments ExpandTheEventRecieved uses, so a file that
    // passes here opens the same way there.
    CEventFile reader(9, &readerHeader, const_cast<char*>(path.c_str()), nullptr);
    WORD code = 0;
    reader.GetLastError(&code);
    if (code != 0) {
        result.why = "cannot be read as an event";
        return result;
    }
    // Every snapshot must give its header, carry a known mark and pass the data step. The first
    // failure is named by its 1-based place, e.g. "snapshot 2 of 5 damaged".
    for (DWORD i = 0; i < h.dwSnapShotNum; ++i) {
        tagEventSnapshot snap{};
        if (!reader.ReadSnapShotHeader(&snap) || !knownMark(snap.chMagic) ||
            !reader.ReadSnapShotData(nullptr, 0, 1)) {
            char text[64];
            std::snprintf(text, sizeof text, "snapshot %lu of %lu damaged", static_cast<unsigned long>(i + 1),
                          static_cast<unsigned long>(h.dwSnapShotNum));
            result.why = text;
            return result;
        }
    }
    result.ok = true;
    return result;
}

// ---- message map ----

bool CRemoteRequests::Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // Messages that need no answer return 0. Every listed message returns true, even when its
    // posted record is missing, so none of them falls through to other handlers.
    result = 0;
    switch (message) {
    case kMsgTokenRefused:
        OnUserActionRej(wParam);
        return true;
    case kMsgEventReceived:
        OnEventRecived();
        return true;
    case kMsgEventListReceived:
        OnEventListReceived();
        return true;
    case kMsgEventFilingFailed:
        tellNextEventNotFiled();
        return true;
    case kMsgCmdToDispatch:
        // The posted record is taken out of lParam here. A missing record is traced and dropped,
        // never dispatched.
        if (auto command = platform::TakePostedData<std::string>(lParam)) {
            OnCmdToDispatch(wParam, *command);
        } else {
            LUMO_TRACE(3, "CMainFrame: command to dispatch without its text: ignored");
        }
        return true;
    case kMsgRequestEventList:
        if (auto block = platform::TakePostedData<EventListRequestBlock>(lParam)) OnRequestEventList(*block);
        return true;
    case kMsgRequestEvent:
        if (auto request = platform::TakePostedData<EventFileRequest>(lParam)) OnRequestEvent(*request);
        return true;
    case kMsgSendEventToRemote:
        if (auto header = platform::TakePostedData<tagEventHeader>(lParam)) OnSendEventToRemote(*header);
        return true;
    case kMsgAlarmToTess:
        // The alarm handlers' own results are returned to the sender: 0 for a site alarm and 1 for
        // an input alarm.
        result = OnAlarmToTess(wParam, lParam);
        return true;
    case kMsgInputAlarm:
        result = OnInputAlarm(wParam, lParam);
        return true;
    case kMsgPeerEventListRequest:
        if (auto record = platform::TakePostedData<EventListRequestBlock>(lParam)) {
            OnPeerEventListRequest(*record);
        } else {
            LUMO_TRACE(3, "CMainFrame: the station's event list request came without its record: ignored");
        }
        return true;
    case kMsgSettingsErrorReport:
    case kMsgSettingsErrorReport2: {
        // wParam is traced as the report's byte count when the report is missing or the host does
        // not take it.
        auto report = platform::TakePostedData<SettingsReport>(lParam);
        if (report == nullptr ||
            !m_host.settingsErrorReport(message, report->data(), static_cast<DWORD>(report->size()))) {
            LUMO_TRACE(3, "CMainFrame: settings error report 0x%X of %lu bytes not taken", message,
                       static_cast<unsigned long>(wParam));
        }
        return true;
    }
    default:
        return false;
    }
}

void CRemoteRequests::RegisterRows(MessageRows& rows, std::function<bool()> live) {
    // Every message the frame routes here is registered in this one row, matching the cases in
    // Handle.
    rows.add({kMsgTokenRefused, kMsgEventReceived, kMsgEventListReceived, kMsgCmdToDispatch, kMsgRequestEventList,
              kMsgRequestEvent, kMsgSendEventToRemote, kMsgAlarmToTess, kMsgInputAlarm, kMsgPeerEventListRequest,
              kMsgSettingsErrorReport, kMsgSettingsErrorReport2, kMsgEventFilingFailed},
             [this, live](UINT msg, WPARAM wParam, LPARAM lParam) {
                 LRESULT result = 0;
                 // `live` is asked on every message, so a message still queued after the window
                 // went is traced and answered 0, never handled.
                 if (!live()) {
                     LUMO_TRACE(3, "CRemoteRequests: message 0x%X after the window went: ignored", msg);
                 } else {
                     Handle(msg, wParam, lParam, result);
                 }
                 return result;
             });
}

// ---- refusals ----

void CRemoteRequests::OnUserActionRej(WPARAM token) {
    const char* prefix = "CMainFrame::OnUserActionRej() ";
    // Locking, unlocking and alarm refusals all show the same lock message. A missing event, or no
    // events at all, also tells the kit so that it stops waiting. A missing movie is only shown.
    switch (token) {
    case kTokLockRefused:
        LUMO_TRACE(5, "%sThe locking of server was rejected by the Night Server\n", prefix);
        m_host.showMessage(kStrLockRefused, {});
        break;
    case kTokUnlockRefused:
        LUMO_TRACE(5, "%sThe UnLocking of server was rejected by the Night Server\n", prefix);
        m_host.showMessage(kStrLockRefused, {});
        break;
    case kTokAlarmRefused:
        LUMO_TRACE(5, "%sThe Enable Disable alarms was rejected buy night server\n", prefix);
        m_host.showMessage(kStrLockRefused, {});
        break;
    case kTokCantTransferFile:
        LUMO_TRACE(5, "%sThe file transfer rejected\n", prefix);
        m_host.showMessage(kStrTransferRefused, {});
        break;
    case kTokNoEvents:
        LUMO_TRACE(5, "%sNo events recorded\n", prefix);
        m_host.kitNoEvents();
        m_host.showMessage(kStrNoEvents, {});
        break;
    case kTokEventNotFound:
        LUMO_TRACE(5, "%sEvent Not Found\n", prefix);
        m_host.kitEventNotFound();
        m_host.showTimedMessage(kStrEventNotFound);
        break;
    case kTokMovieNotFound:
        LUMO_TRACE(5, "%sEvent Not Found", prefix);
        m_host.showTimedMessage(kStrMovieNotFound);
        break;
    default:
        LUMO_TRACE(5, "%sUknown rejectment", prefix);
        break;
    }
}

// ---- received events and lists ----

BOOL CRemoteRequests::DispatchEventToFolder(const std::string& received, const std::string& station,
                                            std::string& newPath, tagEventHeader& header) {
    // Both Damaged and NotTaken give FALSE, so callers of this form cannot tell a damaged event
    // from one that was not filed.
    return fileIntoFolder(received, station, newPath, header) == Filing::Filed;
}

CRemoteRequests::Filing CRemoteRequests::fileIntoFolder(const std::string& received, const std::string& station,
                                                        std::string& newPath, tagEventHeader& header) {
    LUMO_TRACE(3, "ENTER %s", "CMainFrame::DispatchEventToFolder");
    // newPath is cleared at once, so it is empty on every outcome but Filed.
    newPath.clear();
    Filing result = Filing::NotTaken;
    // Only a whole, sound event is filed: a damaged one would sit among the
    // station's events and fail every reader later.
    const EventFileCheck check = CheckReceivedEventFile(received);
    if (!check.ok) {
        LUMO_TRACE(5, "DispatchEventToFolder(%s) Failed!!! %s\n", received.c_str(), check.why.c_str());
        // Damaged comes only from the whole-file check. An empty sender or a failed copy leaves
        // NotTaken.
        result = Filing::Damaged;
    } else if (station.empty()) {
        LUMO_TRACE(5, "DispatchEventToFolder(%s) Failed!!! no station sent it\n", received.c_str());
    } else if (fileEvent(received, station, check.header, newPath, header)) {
        std::error_code ignored;
        // The received file is removed only after it was filed, so a failed filing keeps it for
        // the report that FileReceivedEvent queues.
        std::filesystem::remove(received, ignored);
        m_host.kitEventFiled(newPath);
        result = Filing::Filed;
    }
    LUMO_TRACE(3, "LEAVE %s", "CMainFrame::DispatchEventToFolder");
    return result;
}

bool CRemoteRequests::fileEvent(const std::string& received, const std::string& station, const tagEventHeader& came,
                                std::string& newPath, tagEventHeader& header) {
    // An event the site sends unasked is always filed anew: two of its alarms
    // in one second may be alike to the byte. Only the answer to a request of
    // this station may be an event that came before (an alarm asked for from
    // the site's list), whose copy filed already then stands for it.
    CPacketConnection* link = m_host.link();
    char path[MAX_PATH] = {};
    // TakeAskedEvent is asked first, so the search for a filed copy runs only for an event this
    // station requested. An unasked event always goes to the fresh copy below.
    if (link != nullptr && link->TakeAskedEvent(came) &&
        CEventFile::evFindFiledCopy(station.c_str(), received.c_str(), path, sizeof path, &header)) {
        newPath = path;
        return true;
    }
    auto event = std::make_unique<CEventFile>(7, const_cast<char*>(received.c_str()), nullptr, station.c_str(),
                                              m_host.remoteSettings());
    WORD code = 0;
    event->GetLastError(&code);
    // A nonzero error code after construction means the copy into the event folders failed.
    // newPath then stays empty.
    if (code != 0) {
        LUMO_TRACE(5, "DispatchEventToFolder(%s) Failed!!! Copy to data base failed\n", received.c_str());
        return false;
    }
    // The header and the file name come from the copy just made, so the caller announces the filed
    // event and not the received file.
    event->evGetLastDestinationHeader(&header);
    event->evGetLastFileName(path, sizeof path);
    newPath = path;
    return true;
}

// The site answers a snapshot request with an event file named "DOAEvent.TRG"
// ("HDEvent.TRG" for the large picture): its picture is shown; the event is
// filed like any other.
void CRemoteRequests::showIfSnapshot(const std::string& received) {
    const std::string name = std::filesystem::path(received).filename().string();
    // The names are compared without regard to case. Any other received file is left to the filing
    // alone.
    if (::strcasecmp(name.c_str(), "DOAEvent.TRG") != 0 && ::strcasecmp(name.c_str(), "HDEvent.TRG") != 0) return;
    if (!ExpandTheEventRecieved(received)) {
        LUMO_TRACE(3, "CMainFrame: the snapshot in %s could not be read", received.c_str());
        return;
    }
    // After a successful expansion m_receivedPath names the picture written beside the event, not
    // the event file.
    std::filesystem::path picture(m_receivedPath);
    if (::strcasecmp(picture.extension().c_str(), ".jpg") == 0) {
        const std::filesystem::path bitmap = std::filesystem::path(picture).replace_extension(".BMP");
        // When the JPEG cannot be converted, nothing is shown and the JPEG is kept.
        if (!JpegFileToDIBFile(picture.string(), bitmap.string())) return;
        std::error_code ignored;
        std::filesystem::remove(picture, ignored);
        picture = bitmap;
    }
    m_host.showSnapshot(picture.string());
}

void CRemoteRequests::OnEventRecived() {
    LUMO_TRACE(5, "ENTER %s", "CMainFrame::OnEventRecived");
    // The beep sounds before the file is fetched, so it sounds even when no file can be had.
    m_host.beep();
    CPacketConnection* link = m_host.link();
    ReceivedFile received;
    if (link == nullptr || !link->GetReceivedFile(received)) {
        LUMO_TRACE(1, "CMainFrame::OnEventRecived->GetRecivingFileName(szFileNameRecieved) Failed");
        return;
    }
    FileReceivedEvent(received);
    LUMO_TRACE(5, "LEAVE %s", "CMainFrame::OnEventRecived");
}

ReceivedFile CRemoteRequests::fromConnected(const std::string& path) {
    // Times are converted only when the peer's time kind is 2. The sender is the station connected
    // now.
    return ReceivedFile{path, m_host.connectedStationId(), m_host.connectedStationName(), m_host.peerTimeKind() == 2};
}

void CRemoteRequests::FileReceivedEvent(ReceivedFile file) {
    std::string& received = file.path;
    // The snapshot is shown from the file as received, before any time conversion.
    showIfSnapshot(received);
    if (file.timesInSeconds) {
        const std::string converted = received + ".cvt";
        CEventFile convert;
        // The converted copy replaces the original only when the conversion succeeds. Otherwise
        // the original is filed as it came.
        if (convert.evEventFileTimeConvert(received.c_str(), converted.c_str(), 1)) {
            std::error_code ignored;
            std::filesystem::remove(received, ignored);
            received = converted;
        }
    }
    std::string newPath;
    tagEventHeader header{};
    const Filing filing = fileIntoFolder(received, file.senderId, newPath, header);
    if (filing == Filing::Filed) {
        // The kit and the announcement hear of the event only when the host accepts it for
        // showing.
        if (m_host.eventToBeShown(newPath, header)) {
            m_host.kitEventReceived(header);
            m_host.announceEvent(file.senderId, header);
        }
    } else {
        std::error_code ignored;
        const bool kept = std::filesystem::is_regular_file(received, ignored);
        const std::string name = ansi_text::ToUtf8(file.senderName);
        // A file that is gone is no damaged one: it is told as lost.
        m_unfiled.push_back({name.empty() ? file.senderId : name, kept ? received : std::string(),
                             kept && filing == Filing::Damaged});
        // One message is posted for each queued report, and tellNextEventNotFiled takes one report
        // for each, so reports are told in the order they came.
        m_host.postToFrame(kMsgEventFilingFailed, 0, 1);
        // A kit waiting for this event hears that none came, instead of
        // waiting for ever: a damaged event is as good as one not there.
        m_host.kitEventNotFound();
        LUMO_TRACE(5, "CMainFrame::OnEventRecived->DispatchEventToFolder Failed");
    }
}

void CRemoteRequests::tellNextEventNotFiled() {
    // A message that finds the queue empty does nothing.
    if (m_unfiled.empty()) return;
    const UnfiledEvent event = m_unfiled.front();
    m_unfiled.pop_front();
    m_host.tellEventNotFiled(event);
}

void CRemoteRequests::OnEventListReceived() {
    CPacketConnection* link = m_host.link();
    ReceivedFile received;
    if (link == nullptr || !link->GetReceivedFile(received)) {
        LUMO_TRACE(5, "CMainFrame::OnEventListReceived() GetRecivingFileName(szFileName) Failed\n");
        // The refusal is still reported, naming the connected station since no file says who sent
        // it.
        refuseEventList(fromConnected(std::string()), "its file cannot be found");
        return;
    }
    FileReceivedEventList(received);
}

void CRemoteRequests::refuseEventList(const ReceivedFile& file, const std::string& why) {
    const std::string name = ansi_text::ToUtf8(file.senderName);
    // The site is shown by name, then by identifier, then by a generic phrase when both are empty.
    const std::string site = !name.empty() ? name : !file.senderId.empty() ? file.senderId : "the connected station";
    LUMO_TRACE(1, "CMainFrame::OnEventListReceived() the list of %s was not taken: %s", site.c_str(), why.c_str());
    m_host.eventListNotTaken(site, why);
}

bool CRemoteRequests::FileReceivedEventList(const ReceivedFile& file) {
    const std::string& path = file.path;
    CEventFile events;
    // A failed time conversion is only traced, and the list is still filed with its times as they
    // came.
    if (file.timesInSeconds && !events.evEventFileHeaderListTimeConvert(path.c_str(), 1)) {
        LUMO_TRACE(5, "CMainFrame::OnEventListReceived() cEventFile.evEventFileTimeConverte FAILED\n");
    }
    const std::string& station = file.senderId;
    // The identifier must fit szStation with room for a terminating zero. For example, with a
    // 32-byte field at most 31 characters are taken.
    if (station.empty() || station.size() >= sizeof(tagEventDirListCamera::szStation)) {
        refuseEventList(file, "the site did not say who it is");
        return false;
    }
    // The list's head may name a station; it must be the one that sent it,
    // by its identifier or by its site name (as other sites' programs write
    // it), or the peer could place a list among another station's events.
    BYTE head[kEventDirListRecordSize] = {};
    {
        // The descriptor is closed before any refusal, so no path below leaves it open.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = fd >= 0 && readAll(fd, head, sizeof head, 0);
        if (fd >= 0) ::close(fd);
        if (!read) {
            refuseEventList(file, "it holds no list head");
            return false;
        }
    }
    tagEventDirListCamera named{};
    CEventFile::evListRecordFromBytes(head, &named);
    const std::string listStation = fixed_text::Read(named.szStation, sizeof named.szStation);
    // An empty station in the head is accepted as it is. A differing one must match the sender's
    // site name, and is then rewritten to the identifier before filing.
    if (!listStation.empty() && !sameNoCase(listStation, station)) {
        if (file.senderName.empty() || !ansi_text::SameName(listStation, file.senderName)) {
            refuseEventList(file, "it names another site, \"" + ansi_text::ToUtf8(listStation) + "\"");
            return false;
        }
        // Named by its site name: filed under its identifier, beside the
        // rest of its events, and announced so.
        fixed_text::Write(named.szStation, sizeof named.szStation, station);
        CEventFile::evListRecordToBytes(&named, head);
        if (!writeHead(path, head, sizeof head)) {
            refuseEventList(file, "its file cannot be written");
            return false;
        }
    }
    tagEventDirListCamera list{};
    // `list` was zero-filled and the identifier is shorter than the field, so szStation ends with
    // a zero.
    std::memcpy(list.szStation, station.c_str(), station.size());
    if (!events.evCopyEventListHeaderFileToDataBase(path.c_str(), &list)) {
        refuseEventList(file, "it could not be filed in the event folders");
        return false;
    }
    m_host.kitEventListReceived(station, list);
    m_host.announceEventList(list);
    return true;
}

// ---- requests to the connected station ----

bool CRemoteRequests::stationMatches(const std::string& requested, bool& connected) {
    CPacketConnection* link = m_host.link();
    connected = link != nullptr && link->IsConnected();
    if (!connected) {
        m_host.showMessage(kStrNotConnected, {});
        return false;
    }
    // The comparison ignores case. An empty request never matches, even when the connected
    // identifier is empty too.
    if (!sameNoCase(requested, m_host.connectedStationId()) || requested.empty()) {
        m_host.showMessage(kStrOtherStation, requested);
        return false;
    }
    return true;
}

void CRemoteRequests::OnCmdToDispatch(WPARAM kind, const std::string& text) {
    // The command is cut to at most 1024 characters before it is read as fixed text.
    const std::string command = fixed_text::Read(text.c_str(), std::min<std::size_t>(text.size(), 1024));
    LUMO_TRACE(5, "CMainFrame::OnCmdToDispatch received %s\n", command.c_str());
    CPacketConnection* link = m_host.link();
    // The command goes out only while the link is up and the target is connected. Otherwise it is
    // traced and dropped.
    if (link != nullptr && link->IsLinkUp() && link->IsTargetConnected()) {
        m_host.dispatchCommand(kind, command);
    } else {
        LUMO_TRACE(5, "CMainFrame::OnCmdToDispatch Station not connected can't dispatch command\n");
    }
}

void CRemoteRequests::OnRequestEventList(const EventListRequestBlock& block) {
    tagEventDirListCamera request{};
    CEventFile::evListRecordFromBytes(block.data(), &request);
    const std::string station = fixed_text::Read(request.szStation, sizeof request.szStation);
    bool connected = false;
    // stationMatches shows its own message on a mismatch, and a true result means the link exists,
    // so link() is not null below.
    if (!stationMatches(station, connected)) return;
    EventListRequest wire;
    wire.eventType = request.dwType;
    wire.adapter = request.wAdapter;
    wire.selectedInput = request.wCamera;
    // Only the kind, adapter and camera go on the wire. A write failure is only traced.
    if (m_host.link()->SendEventDirListCameraRequest(wire) == 0) {
        LUMO_TRACE(3, "CRemoteRequests: the event list request was not written to the line");
    }
}

void CRemoteRequests::OnRequestEvent(const EventFileRequest& request) {
    bool connected = false;
    // The requested station is cut to 256 characters before it is compared.
    if (!stationMatches(fixed_text::Read(request.station.c_str(), std::min<std::size_t>(request.station.size(), 256)),
                        connected)) {
        return;
    }
    // The whole header travels: the serving station finds the file by kind,
    // adapter, camera, number and start time, which the link puts on the wire.
    // A listed event carries this station's mark of a remote event, which is
    // no kind of the serving station's.
    tagEventHeader sent = request.header;
    // Only the sent copy loses the remote mark. The header recorded by eventAsked keeps it.
    sent.dwType &= ~EVENT_TYPE_FROM_REMOTE;
    if (m_host.link()->SendEventRequest(&sent) == 0) {
        LUMO_TRACE(3, "CRemoteRequests: the event request was not written to the line");
        return;
    }
    // The request is recorded only once it was written to the line, so a failed write leaves no
    // pending request.
    m_host.eventAsked(request.header);
}

void CRemoteRequests::OnSendEventToRemote(const tagEventHeader& header) {
    // The event is found by the request's kind, adapter, camera and number and
    // checked by its start time: the whole header the peer sent is needed.
    tagEventHeader request = header;
    std::string guid;
    // Without this station's identifier no file is made and the peer is not told.
    if (!m_host.thisStationGuid(guid)) {
        LUMO_TRACE(5, "CMainFrame::OnSendEventToRemote() Failed!!! Read this GUID failed\n");
        return;
    }
    CEventFile event;
    char path[MAX_PATH] = {};
    if (!event.evMakeFileForDispatch(&request, guid.c_str(), path)) {
        LUMO_TRACE(5, "CMainFrame::OnSendEventToRemote() Failed!!! eventfile.evMakeFileForDispatch failed \n");
        // The peer hears that no file can be transferred only when a link still exists. The
        // sendFile result below is not checked.
        if (CPacketConnection* link = m_host.link()) SendTokenToSite(*link, kTokCantTransferFile);
        return;
    }
    m_host.sendFile(path, "Event File");
}

void CRemoteRequests::OnPeerEventListRequest(const EventListRequestBlock& record) {
    CPacketConnection* link = m_host.link();
    if (link == nullptr || !link->IsConnected()) {
        LUMO_TRACE(5, "CMainFrame: an event list request without a connection: ignored");
        return;
    }
    const ServedEventList list = PrepareServedEventList(record.data());
    LUMO_TRACE(5, "CMainFrame: event list asked for kind %lu, adapter %u, camera %u: %lu events",
               static_cast<unsigned long>(list.kind), unsigned(list.adapter), unsigned(list.camera),
               static_cast<unsigned long>(list.count));
    // An empty list, or one with no file, is answered with the no-events token instead of a
    // transfer.
    if (list.count == 0 || list.path.empty()) {
        (void)SendTokenToSite(*link, ID_DSVD_NOEVENTSREC);  // traced when not written
    } else if (!m_host.sendFile(list.path, "Event List")) {
        // Another file is going: the peer may ask again.
        (void)SendTokenToSite(*link, kTokCantTransferFile);  // traced when not written
    }
}

void CRemoteRequests::OnReceiveStopped(LONG fileKind) {
    // Only stopped event and event-list downloads concern the kit; other kinds are ignored.
    if (fileKind == kFileKindEventList || fileKind == kFileKindEvent) m_host.kitDownloadStopped(fileKind);
}

// ---- alarm time stamps ----

std::string CRemoteRequests::AlarmTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    // The month is 1-based and the year is in full. Hours, minutes and seconds are padded with
    // spaces, not zeros, so nine minutes shows as " 9".
    std::snprintf(text, sizeof text, "%d/%d/%d %2d:%2d:%2d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

LRESULT CRemoteRequests::OnAlarmToTess(WPARAM wParam, LPARAM lParam) {
    m_host.kitAlarm(wParam, lParam, 1, AlarmTimeStamp());
    return 0;
}

LRESULT CRemoteRequests::OnInputAlarm(WPARAM adapter, LPARAM input) {
    const std::string stamp = AlarmTimeStamp();
    // The stamp is taken before the check. The kit hears of the input only when that input's alarm
    // is enabled, yet 1 is returned either way.
    if (m_host.inputAlarmEnabled(adapter, input)) {
        m_host.kitInput(adapter, input);
        m_host.kitAlarm(adapter, input, 0, stamp);
    }
    return 1;
}

// ---- snapshots and cards ----

CardPictureTexts CardPictureTexts::Now(CDBLumo* settings) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[64] = {}, time[64] = {};
    // %x and %X give the date and time in the locale's own form.
    std::strftime(date, sizeof date, "%x", &local);
    std::strftime(time, sizeof time, "%X", &local);
    std::string adapter, camera;
    auto profile = std::make_unique<tagHWProfile>();
    WORD current = 0;
    // Without settings, or when no profile can be had, the names stay empty and the text begins "
    // - ".
    if (settings != nullptr && settings->GetHWProfiles(profile.get()) != 0) {
        settings->GetCurrentAdapter(&current);  // it fills; its result says nothing
        // The current adapter and its selected input are each checked against their bounds before
        // they index the profile.
        const tagAdapterBlock* a = current < kMaxAdapters ? &profile->adapters[current] : nullptr;
        if (a != nullptr) adapter = ProfileName(a->name);
        if (a != nullptr && a->selectedInput < kCamerasPerAdapter) {
            camera = ProfileName(a->cameras[a->selectedInput].name);
        }
    }
    CardPictureTexts texts;
    texts.caption = std::string(date) + ", " + time;
    // The text joins the adapter and camera names with the date and time, e.g. "A - C date time";
    // the caption holds only the date and time.
    texts.text = adapter + " - " + camera + " " + date + " " + time;
    return texts;
}

BOOL CRemoteRequests::ExpandTheEventRecieved(const std::string& path, BOOL* isVideo) {
    LUMO_TRACE(3, "CMainFrame::ExpandTheEventRecieved->File recived is %s\n", path.c_str());
    // m_receivedPath holds the source until the target is chosen, so an early failure leaves it
    // naming the event file.
    m_receivedPath = path;
    tagEventHeader header{};
    CEventFile event(9, &header, const_cast<char*>(path.c_str()), nullptr);
    WORD code = 0;
    event.GetLastError(&code);
    if (code != 0) {
        LUMO_TRACE(3, "CMainFrame::ExpandTheEventRecieved() Cant open %s for reading", path.c_str());
        return FALSE;
    }
    tagEventSnapshot snap{};
    // Only the first snapshot is read; the rest of the event is not expanded.
    if (!event.ReadSnapShotHeader(&snap)) {
        LUMO_TRACE(5, "CMainFrame::ExpandTheEventRecieved() Cant read header of %s", path.c_str());
        return FALSE;
    }
    if (isVideo != nullptr) {
        *isVideo = std::memcmp(snap.chMagic, "NVID", 4) == 0;
    }
    // The snapshot's size comes from the file: bounded by the buffer and by
    // the file (the reader checked that the data lies inside it).
    if (snap.dwSize > kMaxSnapshotBytes || snap.dwSize < 24) {
        LUMO_TRACE(3, "CMainFrame::ExpandTheEventRecieved() Cant read snapshot data of %s", path.c_str());
        return FALSE;
    }
    std::vector<BYTE> data(snap.dwSize);
    if (!event.ReadSnapShotData(data.data(), snap.dwSize, 1)) {
        LUMO_TRACE(3, "CMainFrame::ExpandTheEventRecieved() Cant read snapshot data of %s", path.c_str());
        return FALSE;
    }
    const bool jpeg = std::memcmp(data.data() + 16, "JPEG", 4) == 0;
    const std::filesystem::path source(path);
    const bool hd = ::strcasecmp(source.stem().c_str(), "HDEvent") == 0;
    // The picture is written beside the event, HDSnap for an HDEvent file and QbSnap otherwise,
    // with its extension chosen by the JPEG check.
    std::filesystem::path target = source.parent_path() / (std::string(hd ? "HDSnap" : "QbSnap") + (jpeg ? ".JPG" : ".BMP"));
    LUMO_TRACE(3, "CMainFrame::ExpandTheEventRecieved()\n\tThe new file is %s", target.c_str());
    m_receivedPath = target.string();
    bool written;
    if (jpeg) {
        DWORD streamBytes = 0;
        std::memcpy(&streamBytes, data.data() + 20, sizeof streamBytes);
        // The stream starts 40 bytes in and must fit inside the snapshot. For example, a 1000-byte
        // snapshot allows a stream of at most 960 bytes.
        if (data.size() < 40 || streamBytes > data.size() - 40) {
            LUMO_TRACE(5, "CMainFrame::ExpandTheEventRecieved() JPEG stream of %lu bytes passes the snapshot",
                       static_cast<unsigned long>(streamBytes));
            return FALSE;
        }
        written = writeFile(m_receivedPath, {data.data() + 40}, {streamBytes});
    } else {
        // The data is written as it is behind a file header whose pixel offset points just past
        // one info header, so the data is taken to begin with one.
        const BITMAPFILEHEADER file = bitmapFileHeader(static_cast<DWORD>(data.size()),
                                                       sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER));
        written = writeFile(m_receivedPath, {&file, data.data()}, {sizeof file, data.size()});
    }
    if (!written) {
        LUMO_TRACE(5, "CMainFrame::ExpandTheEventRecieved() Cant open file for writing %s", m_receivedPath.c_str());
        return FALSE;
    }
    return TRUE;
}

BOOL CRemoteRequests::JpegFileToDIBFile(const std::string& jpegPath, const std::string& bmpPath) {
    CStillsDevices stills;
    const tagSTILLCODEC kind = STILLCODEC_JPEG;
    // Only the JPEG codec is loaded, and it must be present after loading.
    if (stills.InitDevices(&kind, 1) != STILLS_NO_ERROR || stills[STILLCODEC_JPEG] == nullptr) {
        LUMO_TRACE(3, "CDrawer::CDrawer()->Error Loading Stills Devices %s \n", stills.GetLastError());
        LUMO_TRACE(5, "CDrawer::CDrawer()->Error Loading Stills Devices");
        return FALSE;
    }
    CStillsCodecInterface* codec = stills[STILLCODEC_JPEG];
    BITMAPINFOHEADER info{};
    // A zero height or a width of 0 or less is refused. A negative height is taken by its size
    // below.
    if (codec->GetInfo(jpegPath.c_str(), &info) != STILLS_NO_ERROR || info.biWidth <= 0 || info.biHeight == 0) {
        LUMO_TRACE(3, " CMainFrame::JpegFileToDIBFile->Cant Open File %s\n", jpegPath.c_str());
        return FALSE;
    }
    std::error_code error;
    const auto streamBytes = std::filesystem::file_size(jpegPath, error);
    const std::uint64_t width = static_cast<std::uint64_t>(info.biWidth);
    const std::uint64_t height = static_cast<std::uint64_t>(std::llabs(info.biHeight));
    // The stream and the decoded 24-bit image must each stay within 0x7FFFFFFF bytes, so the DWORD
    // sizes below cannot overflow.
    if (error || streamBytes > 0x7FFFFFFF || width * height * 3 > 0x7FFFFFFF) {
        LUMO_TRACE(5, "CMainFrame::JpegFileToDIBFile->Memeory Allocation Failed\n");
        return FALSE;
    }
    // The codec takes an info header followed at once by the stream, with biSizeImage set to the
    // stream length.
    std::vector<BYTE> source(sizeof info + streamBytes);
    {
        std::FILE* file = std::fopen(jpegPath.c_str(), "rb");
        const bool read = file != nullptr && std::fread(source.data() + sizeof info, 1, streamBytes, file) == streamBytes;
        if (file != nullptr) std::fclose(file);
        if (!read) {
            LUMO_TRACE(3, " CMainFrame::JpegFileToDIBFile->Cant Open File %s\n", jpegPath.c_str());
            return FALSE;
        }
    }
    info.biSizeImage = static_cast<DWORD>(streamBytes);
    std::memcpy(source.data(), &info, sizeof info);
    // The decoder's output is taken as an info header followed by unpadded 24-bit rows, width * 3
    // bytes each.
    std::vector<BYTE> target(sizeof info + width * height * 3);
    if (codec->Decompress(reinterpret_cast<BITMAPINFOHEADER*>(source.data()),
                          reinterpret_cast<BITMAPINFOHEADER*>(target.data())) != STILLS_NO_ERROR) {
        LUMO_TRACE(5, "CMainFrame::JpegFileToDIBFile->Error Writing BMP Frame to Disk\n");
        return FALSE;
    }
    // Rows of a bitmap file are padded to four bytes.
    const std::uint64_t rowBytes = width * 3;
    // For example, width 101 gives rows of 303 bytes padded to a stride of 304, one zero byte per
    // row.
    const std::uint64_t stride = (rowBytes + 3) & ~std::uint64_t{3};
    std::vector<BYTE> pixels(stride * height, 0);
    for (std::uint64_t row = 0; row < height; ++row) {
        std::memcpy(pixels.data() + row * stride, target.data() + sizeof info + row * rowBytes, rowBytes);
    }
    BITMAPINFOHEADER out{};
    // The decoder's header is kept for its dimensions, and the fields a bitmap file needs are then
    // set to 24 bits uncompressed.
    std::memcpy(&out, target.data(), sizeof out);
    out.biSize = sizeof out;
    out.biPlanes = 1;
    out.biBitCount = 24;
    out.biCompression = 0;
    out.biSizeImage = static_cast<DWORD>(pixels.size());
    const BITMAPFILEHEADER file = bitmapFileHeader(static_cast<DWORD>(sizeof out + pixels.size()),
                                                   sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER));
    if (!writeFile(bmpPath, {&file, &out, pixels.data()}, {sizeof file, sizeof out, pixels.size()})) {
        LUMO_TRACE(5, "CMainFrame::JpegFileToDIBFile->Error Writing BMP Frame to Disk\n");
        return FALSE;
    }
    return TRUE;
}

void CRemoteRequests::DisplayHisCard(DWORD flags) {
    // Nothing is shown unless flag bit 0x04 is set and a received file is known.
    if ((flags & 0x04) == 0 || m_receivedPath.empty()) {
        return;
    }
    for (int i = 0; i < 3; ++i) m_host.beep();
    // The received path is cut to MAX_PATH characters before it is expanded and filed.
    const std::string received = m_receivedPath.substr(0, MAX_PATH);
    if (!ExpandTheEventRecieved(received)) {
        LUMO_TRACE(5, "CMainFrame::DisplayHisCard() ExpandTheEventRecieved() failed");
        return;
    }
    // Expansion moved m_receivedPath to the picture, so the picture's path is kept here before
    // filing.
    const std::string expanded = m_receivedPath;
    std::string filed;
    tagEventHeader header{};
    // A filing failure is only traced; the card picture is still shown.
    if (!DispatchEventToFolder(received, m_host.connectedStationId(), filed, header)) {
        LUMO_TRACE(5, "CMainFrame::DisplayHisCard() DispatchEventToFolder failed");
    }
    std::filesystem::path picture(expanded);
    const std::string extension = picture.extension().string();
    picture.replace_extension(".BMP");
    // A JPEG picture is converted to a BMP of the same stem. A picture already in BMP form is used
    // as it is.
    if (::strcasecmp(extension.c_str(), ".jpg") == 0 && !JpegFileToDIBFile(expanded, picture.string())) {
        LUMO_TRACE(5, "CMainFrame::DisplayHisCard->Can't Decompress and Write %s\n", expanded.c_str());
        return;
    }
    // The picture is shown only when card display is on, but it is removed below either way.
    if (m_host.cardDisplayOn()) {
        const CardPictureTexts texts = CardPictureTexts::Now(m_host.remoteSettings());
        m_host.showCardPicture(picture.string(), texts.caption, texts.text);
    }
    // The pictures beside the received file go once shown.
    std::error_code ignored;
    const auto folder = picture.parent_path();
    // All four snapshot names are removed, whichever of them were written, and errors are ignored.
    for (const char* name : {"HDSnap.JPG", "HDSnap.BMP", "QbSnap.JPG", "QbSnap.BMP"}) {
        std::filesystem::remove(folder / name, ignored);
    }
}

}  // namespace trennick
