#pragma once
// CZoRemoteSettingsCtl: the remote settings editor control
// (Ferrant.ZoRemoteSettingsCtl.1). It owns the main settings sheet, whose
// pages edit the editor's one settings record; it reaches the site's record
// through the settings-profile store its host hands it (SetRSDB), takes the
// station's counts and option values from its host (UpdateData), shows the
// host's messages (UserMessage), and tells the host by events when the user
// wants the settings sent (Upload), fetched (DownLoad) or the transfer
// stopped (Cancel). The sheet is a window of its own; the control gives no
// window to place.
//
// The control cannot be made without its resource library (setlorn.DLL) or
// without a widget application.
//
// GUI thread only. Nothing throws.

#include "ferrant/ferrant_lib.h"
#include "ferrant/main_sheet.h"
#include "morvel/morvel_lib.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/control_window.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"

#include <QPointer>
#include <array>
#include <memory>
#include <span>

class UiMessageTarget;

class CZoRemoteSettingsCtl
    : public platform::com::ComObject<CZoRemoteSettingsCtl,
                                      platform::com::DispatchImpl<CZoRemoteSettingsCtl, IZoRemoteSettingsCtl>,
                                      IControlWindow, platform::com::ConnectionPointContainerImpl<CZoRemoteSettingsCtl>> {
    using Base = platform::com::ComObject<CZoRemoteSettingsCtl,
                                          platform::com::DispatchImpl<CZoRemoteSettingsCtl, IZoRemoteSettingsCtl>,
                                          IControlWindow, platform::com::ConnectionPointContainerImpl<CZoRemoteSettingsCtl>>;

public:
    CZoRemoteSettingsCtl();
    ~CZoRemoteSettingsCtl() override;

    // The class factory's way in: refused without the resource library or a
    // widget application.
    static HRESULT createInstance(REFIID riid, void** object);

    static std::span<const platform::com::DispatchMember<CZoRemoteSettingsCtl>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT SetRSDB(IUnknown* pDBUnknown, LONG* result) override;
    HRESULT Refresh(LONG* result) override;
    HRESULT UpdateData(LONG dataType, LONG dataVal, LONG* result) override;
    HRESULT UserMessage(LONG MsgType, BSTR bstrMsg, LONG nMsgData1, LONG nMsgData2, LONG* result) override;
    HRESULT CreateUI(LONG* result) override;
    HRESULT DestroyUI(LONG* result) override;
    // The host's window owns the sheet: the sheet stays a window of its own
    // and opens over that window, as a dialog of it does. `window` is the sheet.
    HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override;

    ferrant::CMainSheet* Sheet() const { return m_sheet.data(); }
    IRemSetDB* Store() const { return m_store.get(); }

private:
    LRESULT onMessage(UINT msg);
    void refreshActive();

    QPointer<ferrant::CMainSheet> m_sheet;
    platform::com::ComPtr<IRemSetDB> m_store;
    std::unique_ptr<UiMessageTarget> m_target;
    platform::com::ConnectionPoint m_events{*this, DIID__IZoRemoteSettingsCtlEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};
