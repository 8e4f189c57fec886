#pragma once
// CGimbrelCtrl: the PTZ joystick control (GIMBREL.GimbrelCtrl.1). Its window
// is the pad (gimbrel/gimbrel_pad.h), made for the host to place; the pad
// owns the PTZ engine. The host selects the camera with SetCamera and the
// recorder instance the engine's kit drives with LinkReceiverID. It raises no
// events.
//
// GUI thread only. Nothing throws: without the pad or its engine SetCamera
// answers -1 and nothing is sent.

#include "gimbrel/gimbrel_lib.h"
#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/control_window.h"
#include "platform/com/dispatch.h"

#include <QCursor>
#include <QPointer>
#include <array>
#include <optional>
#include <span>

namespace gimbrel {
class CMainGimbrel;
}

class CGimbrelCtrl
    : public platform::com::ComObject<CGimbrelCtrl, platform::com::DispatchImpl<CGimbrelCtrl, _DGimbrel>,
                                      IControlWindow, platform::com::ConnectionPointContainerImpl<CGimbrelCtrl>> {
public:
    CGimbrelCtrl() = default;
    ~CGimbrelCtrl() override;

    static std::span<const platform::com::DispatchMember<CGimbrelCtrl>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT SetCamera(SHORT nCamIdx, BSTR* szCamName, LONG* result);
    HRESULT SetDragCursor(SHORT nActive);
    HRESULT LinkReceiverID(BSTR* sID, LONG* result);
    HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override;

    gimbrel::CMainGimbrel* Pad() const;

private:
    QPointer<QWidget> m_window;
    QPointer<gimbrel::CMainGimbrel> m_pad;
    std::optional<QCursor> m_replacedCursor;

    platform::com::ConnectionPoint m_events{*this, DIID__DGimbrelEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};
