#pragma once
// CAnnaloCtrl: the log viewer control (ANNALO.AnnaloCtrl.1). Its window is the
// main dialog (annalo/annalo_dlg.h), made for the host to place; its one
// method, ReadLogFile, opens and shows a log. It raises no events (its event
// interface is empty).
//
// GUI thread only; without a widget application it has no window and
// ReadLogFile does nothing.

#include "annalo/annalo_dlg.h"
#include "annalo/annalo_lib.h"
#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/control_window.h"
#include "platform/com/dispatch.h"

#include <QPointer>
#include <array>
#include <span>

class CAnnaloCtrl
    : public platform::com::ComObject<CAnnaloCtrl, platform::com::DispatchImpl<CAnnaloCtrl, _DAnnalo>,
                                      IControlWindow, platform::com::ConnectionPointContainerImpl<CAnnaloCtrl>> {
public:
    CAnnaloCtrl() = default;
    ~CAnnaloCtrl() override;

    static std::span<const platform::com::DispatchMember<CAnnaloCtrl>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    // Always answers 0 in `result`; failures are shown to the user.
    HRESULT ReadLogFile(BSTR szLogPath, LONG* result);
    HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override;

    // The dialog, made on first need; null without a widget application.
    annalo::CAnnaloDlg* Dialog();

private:
    QPointer<annalo::CAnnaloDlg> m_dialog;
    platform::com::ConnectionPoint m_events{*this, DIID__DAnnaloEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};
