#pragma once
// TessEventExp: a remote station's event list for one camera, reached through
// the framework's EventExp. A client opens the list of a station's camera and
// event type, downloads it, walks it, reads each event's details and fetches
// single events; downloads report their start and end as events while one of
// that kind is pending. Errors are EVTEXP_ERR codes (or the recorder's
// answer), as 0x80040000 OR the code; parameters are checked before any
// request.
//
// Thread: the framework's. Failures through the error object.

#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "tessaly/kit_object.h"
#include "tessaly/kit_records.h"

#include <array>
#include <span>

namespace tessaly {

class CTessEventExp
    : public platform::com::ComObject<CTessEventExp, platform::com::DispatchImpl<CTessEventExp, ITessEventExp>,
                                      platform::com::ConnectionPointContainerImpl<CTessEventExp>> {
public:
    explicit CTessEventExp(KitLinkPtr link) : m_link(std::move(link)) {}
    ~CTessEventExp() override;

    static std::span<const platform::com::DispatchMember<CTessEventExp>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT Open(BSTR bstrStationID, LONG nCamera, LONG nType) override;
    HRESULT Close() override;
    HRESULT DownloadEventList() override;
    HRESULT FindFirstEvent(LONG* pEventID) override;
    HRESULT FindNextEvent(LONG* pEventID) override;
    HRESULT FindClose() override;
    HRESULT GetEvent(LONG LLDateTime, LONG LHDateTime) override;
    HRESULT GetEventInfo(LONG eType, LONG lEventID, LONG* lParam1, LONG* lParam2) override;
    HRESULT GetState(LONG* state) override;
    HRESULT Cancel(LONG nType) override;
    HRESULT GetDownloadState(LONG nType, LONG* lParam1, LONG* lParam2) override;

    // Notifications 25 to 28.
    LRESULT OnNotification(WORD code, const BYTE* payload);

private:
    HRESULT ready() const;
    HRESULT fail(LONG code) const;
    LONG request(WORD code, void* record = nullptr, std::size_t bytes = 0);
    HRESULT find(WORD code, LONG* eventId);

    KitLinkPtr m_link;
    LONG m_state = EVTEXP_STATE_SESSION_CLOSE;
    bool m_listPending = false;
    bool m_eventPending = false;
    EventExpRecord m_record{};
    platform::com::ConnectionPoint m_events{*this, DIID__ITessEventExpEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};

}  // namespace tessaly
