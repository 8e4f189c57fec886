#pragma once
// CTollvenCtrl: the site book control (TOLLVEN.TollvenCtrl.1). Its window,
// made inside the host's widget, holds the site book's dialog (CMainDlg); its
// dispatch interface hands the host the selected station and two display
// flags, and its events tell the host to call a number (DoConnect) or to
// close (DoExit).
//
// GUI thread only (apartment-threaded). The window goes with the host's
// widget, or with the control when the control goes first. Nothing throws.

#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/control_window.h"
#include "platform/com/dispatch.h"
#include "tollven/tollven_lib.h"

#include <QPointer>
#include <array>
#include <span>
#include <string>

class QWidget;

namespace tollven {
class CMainDlg;
}

struct _DTollven : IDispatch {
    static constexpr IID iid = DIID__DTollven;
    using Base = IDispatch;

protected:
    ~_DTollven() = default;
};

class CTollvenCtrl
    : public platform::com::ComObject<CTollvenCtrl, platform::com::DispatchImpl<CTollvenCtrl, _DTollven>,
                                      platform::com::ConnectionPointContainerImpl<CTollvenCtrl>, IControlWindow> {
public:
    CTollvenCtrl();
    ~CTollvenCtrl() override;

    static std::span<const platform::com::DispatchMember<CTollvenCtrl>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    // _DTollven (tollven_lib.h).
    HRESULT SetDB(BSTR* bstrDBname, LONG* result);
    HRESULT GetCurStation(BSTR* bstrStationID, BSTR* bstrStationName, BSTR* bstrCommNum, LONG* nAccessType,
                          LONG* nAutoConnect, BSTR* bstrCommPrefix, BSTR* bstrFixedIP, BSTR* bstrPW,
                          BSTR* bstrCustomerID, LONG* result);
    HRESULT ShowStaionInfo(LONG nShow);
    HRESULT ShowDialBtn(LONG nShow);

    HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override;

private:
    void fireDoConnect(const std::string& number);
    void fireDoExit();

    QPointer<QWidget> m_window;
    QPointer<tollven::CMainDlg> m_dialog;
    LONG m_showStationInfo = 0;
    LONG m_showDialBtn = 1;
    platform::com::ConnectionPoint m_events{*this, DIID__DTollvenEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};
