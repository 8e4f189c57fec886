/*
 * Answers an automation client's browsing of one camera's recorded events at the connected site.
 * Open records the station, camera, adapter and kind, after checking that they name the connected
 * station. DownloadEventList asks the link for the list. LoadEventList reads the resulting file
 * into m_events, and FindFirstEvent and FindNextEvent walk it by position. GetEventInfo copies one
 * header by handle. GetEvent asks the site for one event file, taking the events that share a
 * start time in turn.
 */
#include "trennick/app/debrief.h"

#include "common/fixed_text.h"
#include "common/lumo_deb.h"
#include "trennick/link/event_requests.h"
#include "trennick/link/packet_connection.h"

#include <cstring>
#include <strings.h>

namespace trennick {

namespace {

// The kind flag of the opened kind that a requested kind must carry.
DWORD kindBit(DWORD opened) {
    // The returned bit equals the kind itself for 2, 0x20 and 0x40, and is 1 for anything else.
    // With 0x20 opened, a request of kind 0x21 passes and kind 0x01 fails.
    switch (opened) {
    case 2: return 1u << 1;
    case 0x20: return 1u << 5;
    case 0x40: return 1u << 6;
    default: return 1u << 0;
    }
}

}  // namespace

bool CDebrief::connected() const { return m_link != nullptr && m_link->IsConnected(); }

int CDebrief::Open(const char* connectedStationId, const char* stationId, DWORD kind, WORD camera, WORD adapter,
                   const char* folderStation) {
    if (!connected()) return kDebriefNoLink;
    // The comparison ignores case; a null on either side counts as another station.
    if (connectedStationId == nullptr || stationId == nullptr ||
        ::strcasecmp(connectedStationId, stationId) != 0) {
        return kDebriefOtherStation;
    }
    m_station = fixed_text::Read(stationId, MAX_PATH - 1);
    m_folderStation = folderStation != nullptr ? folderStation : "";
    m_camera = camera;
    m_adapter = adapter;
    // Any other kind becomes 1, so 4 is stored as 1.
    m_kind = kind == 2 || kind == 0x20 || kind == 0x40 ? kind : 1;
    return kDebriefDone;
}

// Resets to the values of a new object; the link and the progress sink stay.
int CDebrief::Close() {
    m_station.clear();
    m_folderStation.clear();
    m_kind = 1;
    m_camera = 0;
    m_adapter = 0;
    m_events.Clear();
    m_askedAtTime.clear();
    m_cursorSet = false;
    return kDebriefDone;
}

int CDebrief::DownloadEventList() {
    if (!connected()) return kDebriefNoLink;
    EventListRequest request;
    request.eventType = m_kind;
    request.adapter = m_adapter;
    request.selectedInput = m_camera;
    // A request the line did not take is no download under way.
    if (m_link->SendEventDirListCameraRequest(request) == 0) return kDebriefNoLink;
    return kDebriefDone;
}

int CDebrief::LoadEventList(const char* stationId, DWORD kind, WORD adapter, WORD camera) {
    // Kind, camera, then station are checked; the adapter is not compared with the opened one and
    // only chooses the folder.
    if ((kind & kindBit(m_kind)) == 0) return kDebriefOtherKind;
    if (camera != m_camera) return kDebriefOtherCamera;
    if (stationId == nullptr || m_station.empty() || ::strcasecmp(stationId, m_station.c_str()) != 0) {
        return kDebriefOtherStation;
    }
    tagEventHeader key{};
    key.dwType = m_kind;
    key.wAdapter = adapter;
    key.wCamera = camera;
    char folder[MAX_PATH] = {};
    // The folder is found by the filing name given to Open, not by the station id.
    if (!CEventFile::evMakePathName(m_folderStation.c_str(), &key, folder, sizeof folder)) return kDebriefNoFolder;
    const std::string path = std::string(folder) + "/EventsRemote.hdr";
    // The cursor is dropped before the load, whatever it answers, so FindNextEvent gives NoEvent
    // until FindFirstEvent runs again.
    m_cursorSet = false;
    switch (m_events.LoadFile(path, m_progress)) {
    case RemoteEventList::Load::NoFile:
        return kDebriefNoListFile;
    case RemoteEventList::Load::NoHead:
        return kDebriefNoListHead;
    case RemoteEventList::Load::Loaded:
        break;
    }
    m_askedAtTime.clear();
    LUMO_TRACE(5, "CDebrief::LoadEventList %zu events from %s", m_events.Count(), path.c_str());
    return kDebriefDone;
}

int CDebrief::FindFirstEvent(DWORD& handle) {
    if (m_events.Count() == 0) return kDebriefNoEvent;
    handle = m_events.HandleAt(0);
    // The cursor starts at 1 because handle 0 has just been given out.
    m_cursor = 1;
    m_cursorSet = true;
    return kDebriefDone;
}

int CDebrief::FindNextEvent(DWORD& handle) {
    if (!m_cursorSet || m_cursor >= m_events.Count()) return kDebriefNoEvent;
    handle = m_events.HandleAt(m_cursor++);
    return kDebriefDone;
}

int CDebrief::FindClose() {
    m_cursorSet = false;
    m_cursor = 0;
    return kDebriefDone;
}

int CDebrief::GetEventInfo(tagEventHeader& out, DWORD handle) const {
    // An empty list answers NoSuchEvent; an unknown handle in a filled list answers NoLink.
    if (m_events.Count() == 0) return kDebriefNoSuchEvent;
    const tagEventHeader* found = m_events.Find(handle);
    if (found == nullptr) return kDebriefNoLink;
    out = *found;
    return kDebriefDone;
}

int CDebrief::GetEvent(DWORD timeLow, DWORD timeHigh) {
    if (!connected()) return kDebriefNoLink;
    const FILETIME start{timeLow, timeHigh};
    const std::size_t alike = m_events.CountByStartTime(start);
    if (alike == 0) return kDebriefNoSuchEvent;
    // The key is the 64-bit time: high 1 and low 2 give 0x100000002. A new time starts its counter
    // at 0.
    std::size_t& asked = m_askedAtTime[(ULONGLONG(timeHigh) << 32) | timeLow];
    // With three events at one time, asks 0, 1 and 2 pick positions 0, 1, 2, then 0 again.
    const tagEventHeader* found = m_events.FindByStartTime(start, asked % alike);
    // The counter only advances after a send that succeeds, so a failed ask repeats the same event
    // next time.
    if (!m_link->IsLinkUp()) return kDebriefNoLink;
    if (m_link->SendEventRequest(found) == 0) return kDebriefNoLink;
    ++asked;
    return kDebriefDone;
}

}  // namespace trennick
