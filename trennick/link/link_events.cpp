// The link's event requests and trigger notifications: the lists and files
// of recorded events asked of the site, and the cameras its alarms marked.
// Each runs under the bucket lock; the receiving ones inside the token
// dispatch.

#include "trennick/link/packet_connection.h"

#include "trennick/link/link_payloads.h"
#include "trennick/link/link_trace.h"
#include "trennick/link/trigger_list.h"

#include <cstring>

namespace trennick {

namespace {

// These are the exact trigger payload lengths ReceiveTriggerNotification requires: the old layout
// for peers whose protocol number is 5 or less, and the current layout when GetProtocolVersion is
// 1.
constexpr DWORD kOldTriggerBytes = sizeof(tagTrigger_VER_0);
constexpr DWORD kTriggerBytes = sizeof(tagTrigger);

}  // namespace

// ---- event requests and trigger notifications ----

LONG CPacketConnection::SendEventDirListCameraRequest(const EventListRequest& request) {
    std::lock_guard lock(m_bucketLock);
    linkTrace(5, "CPacketConnection::SendEventDirListCameraRequest\n");
    // The request body depends on the negotiated protocol version. The send result goes to
    // askedFor together with the event-list file kind, and askedFor's result is what the caller
    // gets.
    const std::vector<BYTE> payload =
        buildTokenPayload(ID_DSVD_REFRESHDEBRIEF, buildEventListRequest(request, GetProtocolVersion()));
    linkTrace(5, "CPacketConnection::SendEventDirListCameraRequest");
    return askedFor(kFileKindEventList, SendBucket(kTokenBucket, payload.data(), static_cast<DWORD>(payload.size())));
}

LONG CPacketConnection::SendEventRequest(const tagEventHeader* header) {
    std::lock_guard lock(m_bucketLock);
    linkTrace(5, "CPacketConnection::SendEventDirListCameraRequest\n");
    if (header == nullptr) {
        linkTrace(1, "CPacketConnection::SendEventRequest pEventHeader is NULL\n");
        return 0;
    }
    // The caller's header is copied so the version-2 conversion below never changes it.
    tagEventHeader h = *header;
    if (GetProtocolVersion() == 2) {
        CEventFile eventFile;
        // When the time conversion fails, the request is still sent with whatever the header then
        // holds.
        if (!eventFile.evEventHeaderTimeConvert(&h, 2)) {
            linkTrace(1, "CPacketConnection::SendEventRequest evEventHeaderTimeConverte FAILED !!!\n");
        }
        // Under protocol version 2 only the low byte of the event type goes on the wire.
        h.dwType &= 0xFFu;
    }
    const std::vector<BYTE> payload = buildTokenPayload(ID_DSVD_GETEVNTFILE, buildEventFileRequest(h));
    const LONG sent = SendBucket(kTokenBucket, payload.data(), static_cast<DWORD>(payload.size()));
    // The caller's unconverted header is remembered, and only when SendBucket wrote something.
    // TakeAskedEvent later matches an arriving event against it.
    if (sent != 0) m_askedEvents.Add(*header);
    return askedFor(kFileKindEvent, sent);
}

bool CPacketConnection::TakeAskedEvent(const tagEventHeader& arrived) {
    std::lock_guard lock(m_bucketLock);
    return m_askedEvents.Take(arrived);
}

LONG CPacketConnection::DispatchEventDirListCameraRequest(const BYTE* body, DWORD length) {
    std::lock_guard lock(m_bucketLock);
    linkTrace(5, "CPacketConnection::DispatchEventDirListCameraRequest() %s\n", linkTraceText(body, length).c_str());
    // Returns 0 only for a malformed request. With no window the parsed request is dropped and 1
    // is still returned.
    const auto request = parseEventListRequest(body, length);
    if (!request) {
        linkTrace(1, "CPacketConnection::DispatchEventDirListCameraRequest() malformed request dropped");
        return 0;
    }
    linkTrace(5, "CPacketConnection::DispatchEventDirListCameraRequest() dwEventType=%lx wAdapter=%ld wSelectedInput=%ld\n",
              static_cast<unsigned long>(request->eventType), static_cast<long>(request->adapter),
              static_cast<long>(request->selectedInput));
    if (m_window == nullptr) {
        return 1;
    }
    auto record = std::make_unique<EventListRequestBlock>();
    record->fill(0);
    // EVENT_TYPE_FROM_REMOTE is OR-ed in so the event-list request posted to the window carries it
    // along with the peer's event type.
    const DWORD type = request->eventType | EVENT_TYPE_FROM_REMOTE;
    // Fields are written at their tagEventDirListCamera offsets in a zeroed byte block, so every
    // field not set here is zero. Ownership of the block passes to the window with the post.
    std::memcpy(record->data() + offsetof(tagEventDirListCamera, dwType), &type, sizeof type);
    std::memcpy(record->data() + offsetof(tagEventDirListCamera, wAdapter), &request->adapter, sizeof(WORD));
    std::memcpy(record->data() + offsetof(tagEventDirListCamera, wCamera), &request->selectedInput, sizeof(WORD));
    m_window->postOwned(kMsgEventListRequest, 0, std::move(record));
    return 1;
}

LONG CPacketConnection::DispatchEventRequest(const BYTE* body, DWORD length) {
    std::lock_guard lock(m_bucketLock);
    linkTrace(5, "CPacketConnection::DispatchEventRequest() %s\n", linkTraceText(body, length).c_str());
    const auto header = parseEventFileRequest(body, length);
    if (!header) {
        linkTrace(1, "CPacketConnection::DispatchEventRequest() malformed request dropped");
        return 0;
    }
    linkTrace(5, "CPacketConnection::DispatchEventRequest() dwEventType=%lx wAdapter=%ld wCamera=%ld wIndex=%ld\n",
              static_cast<unsigned long>(header->dwType), static_cast<long>(header->wAdapter),
              static_cast<long>(header->wCamera), static_cast<long>(header->dwEventNumber));
    if (m_window == nullptr) {
        return 1;
    }
    m_window->postOwned(kMsgEventFileRequest, 0, std::make_unique<tagEventHeader>(*header));
    return 1;
}

LONG CPacketConnection::ReceiveTriggerNotification(const BYTE* body, DWORD length) {
    std::lock_guard lock(m_bucketLock);
    const char* token = tokenText(ID_DSVD_TRIGGERNOTIFICATION).data();
    linkTrace(3, "CPacketConnection::ReceiveTriggerNotification()");
    const GuardedRecord record = parseGuardedPayload(body, length);
    // Length rule: a peer at protocol number 5 or less must send exactly the old trigger size, and
    // protocol version 1 exactly the current size. Other versions take any length the guarded
    // parse accepts and leave it to CTRiggerList. For example, a peer at number 6 on version 2 is
    // not held to either size.
    const bool oldPeer = m_peerProtocolNumber <= 5;
    const int protocol = GetProtocolVersion();
    const bool lengthOk = record.result != GuardedResult::Short && record.result != GuardedResult::BadLength &&
                          (oldPeer ? record.length == kOldTriggerBytes
                                   : (protocol != 1 || record.length == kTriggerBytes));
    if (!lengthOk) {
        linkTrace(1, "%s Receive ERROR: Invalid trigger length", token);
        // Only a length error lights the error lamp; a checksum error below returns 0 without it.
        errorLamp();
        return 0;
    }
    if (record.result == GuardedResult::BadChecksum) {
        linkTrace(1, "%s ERROR: Invalid CRC, read: %ld, calc: %ld", token, static_cast<long>(record.readChecksum),
                  static_cast<long>(record.calcChecksum));
        return 0;
    }
    // Each notification stands alone: triggers of an earlier one are not repeated.
    m_triggerNotification = tagTrigger{};
    if (oldPeer) {
        tagTrigger_VER_0 old{};
        std::memcpy(&old, record.bytes, sizeof old);
        CStructConvertor().ConverteTrigger(&old, &m_triggerNotification);
    } else if (protocol == 1) {
        std::memcpy(&m_triggerNotification, record.bytes, sizeof m_triggerNotification);
    } else {
        CTRiggerList list;
        // The flag passed to DispatchTriggerList is TRUE only when the peer's version matches one
        // of these four strings.
        const BOOL flag = peerVersionHoldsAny({"2.6", "2.7", "2.8", "2.81"}) ? TRUE : FALSE;
        if (!list.DispatchTriggerList(record.bytes, record.length, &m_triggerNotification, flag)) {
            linkTrace(1, "CPacketConnection::ReceiveTriggerNotification->Error DispatchTriggerList");
        }
    }
    if (m_remoteView != nullptr) {
        m_remoteView->postMessage(kMsgTriggerNotified, 0, 0);
    }
    // One kMsgTrigger goes out for each adapter and camera whose entry starts with 1, with the
    // adapter in wParam and the camera in lParam.
    for (int a = 0; a < kMaxAdapters; ++a) {
        for (int c = 0; c < kCamerasPerAdapter; ++c) {
            if (m_triggerNotification.entries[a][c][0] == 1) {
                linkTrace(3, "PostMessage WM_TESS_TRIGGR Adapter %d Camere %d", a, c);
                post(kMsgTrigger, static_cast<WPARAM>(a), static_cast<LPARAM>(c));
            }
        }
    }
    return 1;
}

// Returns a copy taken under the lock, so a notification arriving at the same time cannot be seen
// half written.
tagTrigger CPacketConnection::GetTriggerNotification() {
    std::lock_guard lock(m_bucketLock);
    return m_triggerNotification;
}

}  // namespace trennick
