/*
 * Runs one event-export session against the recorder and reports its progress through the
 * connection point's events. Open looks up the station's group, checks the camera against that
 * group's camera count, and stores the session record. Cancel and GetDownloadState reuse a copy of
 * that record. DownloadEventList and GetEvent raise a pending flag before their request.
 * OnNotification acts only while that flag is up: it moves m_state through the started and
 * finished states and fires the matching event. m_state starts changing only after these calls,
 * and GetState just reads it back.
 */
#include "tessaly/event_exp.h"

#include "tessaly/cameras_relays.h"
#include "tessaly/framework.h"

namespace tessaly {

namespace {

using platform::com::DispatchMember;
using platform::com::dispatchMethod;
using platform::com::Variant;

// Source name that fail passes to kitError with each error this object reports.
constexpr const char* kSource = "TessEventExp";
// Where the first step of Open answers the station's group (0-based).
constexpr std::size_t kOpenGroupAt = 816;

}  // namespace

// Drops the advised event sinks when the object is destroyed.
CTessEventExp::~CTessEventExp() { m_events.unadviseAll(); }

std::span<const DispatchMember<CTessEventExp>> CTessEventExp::dispatchMembers() {
    using E = CTessEventExp;
    // Name, dispatch id and handler for each of the eleven methods; built once and returned as a
    // span over the static array.
    static const DispatchMember<E> table[] = {
        {"Open", 1, &dispatchMethod<&E::Open>},
        {"Close", 2, &dispatchMethod<&E::Close>},
        {"DownloadEventList", 3, &dispatchMethod<&E::DownloadEventList>},
        {"FindFirstEvent", 4, &dispatchMethod<&E::FindFirstEvent>},
        {"FindNextEvent", 5, &dispatchMethod<&E::FindNextEvent>},
        {"FindClose", 6, &dispatchMethod<&E::FindClose>},
        {"GetEvent", 7, &dispatchMethod<&E::GetEvent>},
        {"GetEventInfo", 8, &dispatchMethod<&E::GetEventInfo>},
        {"GetState", 9, &dispatchMethod<&E::GetState>},
        {"Cancel", 10, &dispatchMethod<&E::Cancel>},
        {"GetDownloadState", 11, &dispatchMethod<&E::GetDownloadState>},
    };
    return table;
}

HRESULT CTessEventExp::fail(LONG code) const { return kitError(code, IID_ITessEventExp, kSource); }

// Every method except GetState calls this first. It returns EVTEXP_ERR_FRAMEWORK when there is no
// link or no framework, and EVTEXP_ERR_MXMODE_NONE when the framework is not connected.
HRESULT CTessEventExp::ready() const {
    CTessFramework* kit = m_link ? m_link->framework : nullptr;
    if (kit == nullptr) return fail(EVTEXP_ERR_FRAMEWORK);
    if (!kit->IsConnected()) return fail(EVTEXP_ERR_MXMODE_NONE);
    return S_OK;
}

// The same buffer is both the request and the answer, so the recorder's answer overwrites the
// record in place. A return of 0 means success, and any other value is the error code passed to
// fail.
LONG CTessEventExp::request(WORD code, void* record, std::size_t bytes) {
    return kitRequest(m_link, EVTEXP_ERR_FRAMEWORK, code, record, bytes, record, bytes);
}

HRESULT CTessEventExp::Open(BSTR bstrStationID, LONG nCamera, LONG nType) {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    // Only types from EVTEXP_TYPE_ALARM through EVTEXP_TYPE_QUAD_ALARM are accepted, and this is
    // checked before anything is sent.
    if (nType < EVTEXP_TYPE_ALARM || nType > EVTEXP_TYPE_QUAD_ALARM) return fail(EVTEXP_ERR_INVALID_PARAM);
    BYTE first[kTessPayloadBytes] = {};
    if (const LONG answer = request(kReqEventExpOpen, first, sizeof first); answer != 0) return fail(answer);
    // The first step's answer carries the station's 0-based group as a word at byte kOpenGroupAt.
    const WORD group = payloadWord(first, kOpenGroupAt);
    CameraRecord cameras{};
    cameras.group = group;
    // A failed camera request gives a count of 0, so every camera is then refused. The count is
    // capped at kMaxMembers. For example, a group of 6 cameras accepts nCamera 1 to 6, which is
    // stored as 0 to 5.
    const LONG cameraCount =
        request(kReqGetCamera, &cameras, sizeof cameras) == 0 ? std::min<LONG>(cameras.count, kMaxMembers) : 0;
    if (nCamera < 1 || nCamera > cameraCount) return fail(EVTEXP_ERR_INVALID_CAMERA_ID);
    // The record is reset so nothing from an earlier session carries over. m_record is replaced
    // even when the next request fails.
    m_record = EventExpRecord{};
    m_record.camera = static_cast<DWORD>(nCamera - 1);
    m_record.type = static_cast<DWORD>(nType);
    putText(m_record.stationId, platform::com::bstrView(bstrStationID));
    // A copy is sent so the answer written into it leaves m_record holding the caller's values.
    EventExpRecord sent = m_record;
    if (const LONG answer = request(kReqEventExpOpenList, &sent, sizeof sent); answer != 0) return fail(answer);
    m_state = EVTEXP_STATE_SESSION_OPEN;
    return S_OK;
}

HRESULT CTessEventExp::Close() {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    if (const LONG answer = request(kReqEventExpClose); answer != 0) return fail(answer);
    m_state = EVTEXP_STATE_SESSION_CLOSE;
    return S_OK;
}

HRESULT CTessEventExp::DownloadEventList() {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    // A closed session is the only state refused, so a download can start before any Open.
    if (m_state == EVTEXP_STATE_SESSION_CLOSE) return fail(EVTEXP_ERR_SESSION_CLOSED);
    // Pending before the request: the recorder may say it started before it answers.
    m_listPending = true;
    if (const LONG answer = request(kReqDownloadEventList); answer != 0) {
        m_listPending = false;
        return fail(answer);
    }
    // If the finished notification arrived during the request, it has already cleared the flag and
    // set the state. In that case the state is left alone rather than set back to LIST_DOWNLOAD.
    if (m_listPending) m_state = EVTEXP_STATE_LIST_DOWNLOAD;
    return S_OK;
}

// Shared by FindFirstEvent and FindNextEvent. The event id comes back in the record's DWORD and is
// passed out as a LONG.
HRESULT CTessEventExp::find(WORD code, LONG* eventId) {
    if (eventId == nullptr) return E_POINTER;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    DwordRecord found{};
    if (const LONG answer = request(code, &found, sizeof found); answer != 0) return fail(answer);
    *eventId = static_cast<LONG>(found.value);
    return S_OK;
}

HRESULT CTessEventExp::FindFirstEvent(LONG* pEventID) { return find(kReqFindFirstEvent, pEventID); }
HRESULT CTessEventExp::FindNextEvent(LONG* pEventID) { return find(kReqFindNextEvent, pEventID); }

HRESULT CTessEventExp::FindClose() {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    const LONG answer = request(kReqFindClose);
    return answer == 0 ? S_OK : fail(answer);
}

HRESULT CTessEventExp::GetEvent(LONG LLDateTime, LONG LHDateTime) {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    EventRecord event{};
    event.startLow = static_cast<DWORD>(LLDateTime);
    event.startHigh = static_cast<DWORD>(LHDateTime);
    // Uses the same pending pattern as DownloadEventList, so a finished notification that arrives
    // during the request keeps its state.
    m_eventPending = true;
    if (const LONG answer = request(kReqGetEvent, &event, sizeof event); answer != 0) {
        m_eventPending = false;
        return fail(answer);
    }
    if (m_eventPending) m_state = EVTEXP_STATE_EVT_DOWNLOAD;
    return S_OK;
}

HRESULT CTessEventExp::GetEventInfo(LONG eType, LONG lEventID, LONG* lParam1, LONG* lParam2) {
    if (lParam1 == nullptr || lParam2 == nullptr) return E_POINTER;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    // Types outside this range are refused. Any type in range that is not named below falls to
    // default, which reports the snapshot count. lParam2 is left untouched for the event type and
    // for default.
    if (eType < EVTEXP_INF_TYPE_EVENT_TYPE || eType > EVTEXP_INF_TYPE_NUM_SNAPSHOT) {
        return fail(EVTEXP_ERR_INVALID_PARAM);
    }
    EventRecord event{};
    event.id = static_cast<DWORD>(lEventID);
    if (const LONG answer = request(kReqGetEventInfo, &event, sizeof event); answer != 0) return fail(answer);
    switch (eType) {
    case EVTEXP_INF_TYPE_EVENT_TYPE:
        *lParam1 = static_cast<LONG>(event.type);
        break;
    case EVTEXP_INF_TYPE_START_TIME:
        *lParam1 = static_cast<LONG>(event.startLow);
        *lParam2 = static_cast<LONG>(event.startHigh);
        break;
    case EVTEXP_INF_TYPE_FINISH_TIME:
        *lParam1 = static_cast<LONG>(event.finishLow);
        *lParam2 = static_cast<LONG>(event.finishHigh);
        break;
    default:
        *lParam1 = static_cast<LONG>(event.snapshots);
        break;
    }
    return S_OK;
}

HRESULT CTessEventExp::GetState(LONG* state) {
    if (state == nullptr) return E_POINTER;
    *state = m_state;
    return S_OK;
}

HRESULT CTessEventExp::Cancel(LONG nType) {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    if (nType != EVTEXP_DOWNLOAD_TYPE_LIST && nType != EVTEXP_DOWNLOAD_TYPE_EVENT) return fail(EVTEXP_ERR_INVALID_PARAM);
    // Copies the Open record, so the recorder sees that session's camera, type and station along
    // with the download type.
    EventExpRecord record = m_record;
    record.downloadType = static_cast<DWORD>(nType);
    const LONG answer = request(kReqEventExpCancel, &record, sizeof record);
    return answer == 0 ? S_OK : fail(answer);
}

HRESULT CTessEventExp::GetDownloadState(LONG nType, LONG* lParam1, LONG* lParam2) {
    if (lParam1 == nullptr || lParam2 == nullptr) return E_POINTER;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    if (nType != EVTEXP_DOWNLOAD_TYPE_LIST && nType != EVTEXP_DOWNLOAD_TYPE_EVENT) return fail(EVTEXP_ERR_INVALID_PARAM);
    EventExpRecord record = m_record;
    record.downloadType = static_cast<DWORD>(nType);
    // The two answers are read back from the same record after the recorder has overwritten it.
    if (const LONG answer = request(kReqDownloadState, &record, sizeof record); answer != 0) return fail(answer);
    *lParam1 = static_cast<LONG>(record.answer1);
    *lParam2 = static_cast<LONG>(record.answer2);
    return S_OK;
}

// Notifications whose pending flag is down are ignored. A started notification sets its state
// outright, while a finished one clears the flag before setting its state.
LRESULT CTessEventExp::OnNotification(WORD code, const BYTE* payload) {
    // The state of a finished download: its own, unless the session was closed meanwhile.
    auto finished = [this](LONG state) {
        if (m_state != EVTEXP_STATE_SESSION_CLOSE) m_state = state;
    };
    switch (code) {
    case kTessListDownloadStarted:
        if (!m_listPending) return 0;
        m_state = EVTEXP_STATE_LIST_DOWNLOAD_START;
        m_events.fire(DISPID_ListDownloadStarted);
        return 0;
    case kTessListDownloadFinished:
        if (!m_listPending) return 0;
        m_listPending = false;
        finished(EVTEXP_STATE_LIST_DOWNLOAD_FINISHED);
        // The single event argument is the payload's first DWORD.
        m_events.fire(DISPID_ListDownloadFinished,
                      std::array{argLong(static_cast<LONG>(payloadDword(payload, 0)))});
        return 0;
    case kTessEventDownloadStarted:
        if (!m_eventPending) return 0;
        m_state = EVTEXP_STATE_EVT_DOWNLOAD_STARTED;
        m_events.fire(DISPID_EventDownloadStarted);
        return 0;
    case kTessEventDownloadFinished:
        if (!m_eventPending) return 0;
        m_eventPending = false;
        finished(EVTEXP_STATE_EVT_DOWNLOAD_FINISHED);
        // The payload holds text in its first 260 bytes, then DWORDs at bytes 260, 264 and 276,
        // which become the event's four arguments.
        m_events.fire(DISPID_EventDownloadFinished,
                      std::array{argText(payloadText(payload, 0, 260)),
                                 argLong(static_cast<LONG>(payloadDword(payload, 260))),
                                 argLong(static_cast<LONG>(payloadDword(payload, 264))),
                                 argLong(static_cast<LONG>(payloadDword(payload, 276)))});
        return 0;
    // Other codes change nothing and return 0.
    default:
        return 0;
    }
}

}  // namespace tessaly
