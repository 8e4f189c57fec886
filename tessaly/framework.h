#pragma once
// CTessFramework: the kit's root object (TESSALY.TessFramework). A client
// creates it, chooses which recorder instance it drives (ReceiverInstanceID),
// switches the recorder's mode (starting the program of that mode when none
// runs), locks the mode or the user interface, logs a user in silently, runs
// scheduler operations, and reaches the rest of the object model through it.
// It owns the kit channel and turns the recorder's notifications into its own
// events and those of its sub-objects (or into C-style window messages when
// hWndEvents is set).
//
// Thread: apartment; every member and every event runs on the creating
// thread, which runs its message loop (Mode put pumps it while it waits).
// Failures are HRESULTs: 0x80040000 OR a TESS_ERROR code.

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "tessaly/kit_channel.h"
#include "tessaly/kit_object.h"
#include "tessaly/kit_records.h"
#include "tessaly/tessaly_lib.h"

#include <array>
#include <memory>
#include <span>
#include <string>

namespace tessaly {

class CTessGroups;
class CTessDay;
class CTessNight;
class CTessRemote;
class CTessSerialOut;
class CTessEventExp;

// "Change Mode Timeout" under the kit's settings key, and its default.
inline constexpr DWORD kDefaultChangeModeTimeoutMs = 30000;

// The result of reading Mode for a recorder of this version: S_OK, or the
// failure of a version that cannot be trusted with a mode.
HRESULT modeReadResult(LONG mode, WORD major, WORD minor, WORD build);

class CTessFramework
    : public platform::com::ComObject<CTessFramework, platform::com::DispatchImpl<CTessFramework, ITessFramework>,
                                      platform::com::ConnectionPointContainerImpl<CTessFramework>> {
public:
    CTessFramework();
    ~CTessFramework() override;

    static std::span<const platform::com::DispatchMember<CTessFramework>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT get_Mode(LONG* mode) override;
    HRESULT put_Mode(LONG mode) override;
    HRESULT get_hWndEvents(LONG* hwnd) override;
    HRESULT put_hWndEvents(LONG hwnd) override;
    HRESULT get_IDMessageEvents(LONG* message) override;
    HRESULT put_IDMessageEvents(LONG message) override;
    HRESULT get_Version(BSTR* version) override;
    HRESULT get_SnapResolution(LONG* resolution) override;
    HRESULT put_SnapResolution(LONG resolution) override;
    HRESULT get_SnapAsJPEG(VARIANT_BOOL* jpeg) override;
    HRESULT put_SnapAsJPEG(VARIANT_BOOL jpeg) override;
    HRESULT get_Groups(ITessGroups** groups) override;
    HRESULT LockMode(VARIANT_BOOL* fRC) override;
    HRESULT UnlockMode(VARIANT_BOOL* fRC) override;
    HRESULT LockInterfaces() override;
    HRESULT UnlockInterfaces() override;
    HRESULT SilentLogin(BSTR sName, BSTR sPassword, VARIANT_BOOL* fRC) override;
    HRESULT SilentLogout() override;
    HRESULT get_Day(ITessDay** day) override;
    HRESULT get_Night(ITessNight** night) override;
    HRESULT get_Remote(ITessRemote** remote) override;
    HRESULT get_SerialOut(ITessSerialOut** serialOut) override;
    HRESULT ActivateTask(LONG nEvent, LONG nParam, BSTR bstrParam) override;
    HRESULT get_EventExp(ITessEventExp** eventExp) override;
    HRESULT get_ReceiverInstanceID(BSTR* id) override;
    HRESULT put_ReceiverInstanceID(BSTR id) override;

    // ---- for the objects of the kit ----
    CKitChannel& Channel();
    // The recorder's mode as last announced (0 when none is held).
    LONG CurrentMode() const;
    // A recorder is held.
    bool IsConnected() const;
    // The groups the kit shows: the recorder's count, at most the objects kept.
    LONG GroupCount() const;
    // With an event window set: sends it event `number` with `record` (valid
    // during the call) and returns true; the COM event is then not raised.
    bool SendWindowEvent(WPARAM number, const void* record);
    // The change-mode time-out in ms (tests shorten it).
    void SetChangeModeTimeout(DWORD timeoutMs) { m_changeModeTimeoutMs = timeoutMs; }

    // A notification of the recorder (the channel's handler).
    LRESULT OnNotification(WORD code, const BYTE* payload, platform::HWND sender);

private:
    class ChannelImpl;

    // Rereads the recorder's group count (request 4 with the index -1).
    void rereadGroups();
    // After a (re)connection: the identity record and its mode taken.
    void takeIdentity();
    void raiseAfterModeChanged(LONG announcedMode, LONG newMode);
    void onAnnounce(const BYTE* payload, platform::HWND sender);
    void onGoodbye(const BYTE* payload);
    void onAlarm(const BYTE* payload);
    // Routes codes 5 to 33 to the sub-object that raises them.
    LRESULT routeToObjects(WORD code, const BYTE* payload);
    LONG readSnapshot(SnapshotRecord& record);
    // True when the one reference left is the running call's own: a sink let
    // go of the framework while the call waited, and what the call would do
    // next is left undone.
    bool onlyThisCallHoldsIt();
    // Reads the snapshot settings, lets `change` alter them and writes them
    // back. A sink may let go of the framework while the read waits: it lives
    // to the end of the call, and the write is not sent, the call failing as
    // one of a framework that is gone.
    template <class Change>
    HRESULT changeSnapshot(Change change);
    // Pumps this thread's messages until the connected flag is `wanted` or the
    // change-mode time-out passes; true when it got there.
    bool waitForConnectedFlag(bool wanted);
    bool sameInstanceId(const BYTE* payload) const;

    std::unique_ptr<ChannelImpl> m_channel;
    KitLinkPtr m_link;
    LONG m_mode = 0;
    bool m_connectedFlag = false;
    WORD m_version[3] = {};
    std::string m_receiverId;
    std::string m_userName;
    std::string m_password;
    LONG m_eventWindow = 0;
    LONG m_eventMessage = 0;
    DWORD m_changeModeTimeoutMs = kDefaultChangeModeTimeoutMs;
    LONG m_recorderGroups = 0;

    platform::com::ComPtr<CTessGroups> m_groups;
    platform::com::ComPtr<CTessDay> m_day;
    platform::com::ComPtr<CTessNight> m_night;
    platform::com::ComPtr<CTessRemote> m_remote;
    platform::com::ComPtr<CTessSerialOut> m_serialOut;
    platform::com::ComPtr<CTessEventExp> m_eventExp;

    platform::com::ConnectionPoint m_events{*this, DIID__TessFrameworkEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};

}  // namespace tessaly
