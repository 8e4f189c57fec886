/*
 * Implements the control object behind the _DTollven dispatch interface and its DoConnect/DoExit
 * events. A static table maps each dispatch name and id to a member method. CreateControlWindow
 * builds, only once, a frame widget filled by the dialog and keeps both in QPointers, which clear
 * themselves when Qt deletes the widgets. The dispatch methods read the dialog's selected station
 * or store display flags; the flags take effect at once when a dialog exists, or when the window
 * is built. The dialog's dial and close hooks become events sent through the single connection
 * point.
 */
#include "tollven/tollven_ctrl.h"

#include "common/fixed_text.h"
#include "common/lumo_deb.h"
#include "platform/com/guarded.h"
#include "tollven/main_dlg.h"

#include <QApplication>
#include <QVBoxLayout>

CTollvenCtrl::CTollvenCtrl() = default;

CTollvenCtrl::~CTollvenCtrl() {
    m_events.unadviseAll();
    // When the host's widget has already deleted the frame, the QPointer is null and this delete
    // does nothing.
    delete m_window.data();
}

std::span<const platform::com::DispatchMember<CTollvenCtrl>> CTollvenCtrl::dispatchMembers() {
    using platform::com::dispatchMethod;
    // Built once, on first use; the ids come from tollven_lib.h and must match the interface's
    // dispatch ids.
    static const platform::com::DispatchMember<CTollvenCtrl> table[] = {
        {"SetDB", kDispSetDB, &dispatchMethod<&CTollvenCtrl::SetDB>},
        {"GetCurStation", kDispGetCurStation, &dispatchMethod<&CTollvenCtrl::GetCurStation>},
        {"ShowStaionInfo", kDispShowStaionInfo, &dispatchMethod<&CTollvenCtrl::ShowStaionInfo>},
        {"ShowDialBtn", kDispShowDialBtn, &dispatchMethod<&CTollvenCtrl::ShowDialBtn>},
    };
    return table;
}

// The database is where the address database keeps it; the name changes nothing.
HRESULT CTollvenCtrl::SetDB(BSTR*, LONG* result) {
    if (result != nullptr) *result = 0;
    return S_OK;
}

HRESULT CTollvenCtrl::GetCurStation(BSTR* bstrStationID, BSTR* bstrStationName, BSTR* bstrCommNum, LONG* nAccessType,
                                    LONG* nAutoConnect, BSTR* bstrCommPrefix, BSTR* bstrFixedIP, BSTR* bstrPW,
                                    BSTR* bstrCustomerID, LONG* result) try {
    // With no window made yet, or its dialog already deleted, there is no station, so the result
    // is -1 and no output is touched.
    const std::optional<STATION_SHORT_INFO> station =
        m_dialog ? m_dialog->SelectedStation() : std::optional<STATION_SHORT_INFO>();
    if (!station) {
        if (result != nullptr) *result = -1;
        return S_OK;
    }
    // Each text is a new string for the caller, replacing what it held.
    auto give = [](BSTR* out, const char* field, std::size_t size) {
        if (out == nullptr) return;
        const std::string text = fixed_text::Read(field, size);
        // Frees whatever string the caller passed in; SysFreeString ignores a null BSTR.
        SysFreeString(*out);
        *out = SysAllocStringLen(text.data(), UINT(text.size()));
    };
    give(bstrStationID, station->StationID, sizeof station->StationID);
    give(bstrStationName, station->StationName, sizeof station->StationName);
    give(bstrCommNum, station->CommPath, sizeof station->CommPath);
    if (nAccessType != nullptr) *nAccessType = station->AccessType;
    if (nAutoConnect != nullptr) *nAutoConnect = station->AutoConnect;
    give(bstrCommPrefix, station->CommPrefix, sizeof station->CommPrefix);
    give(bstrFixedIP, station->FixedIP, sizeof station->FixedIP);
    give(bstrPW, station->Password, sizeof station->Password);
    give(bstrCustomerID, station->SubscriberID, sizeof station->SubscriberID);
    // Zero is set only after every non-null output has been filled.
    if (result != nullptr) *result = 0;
    return S_OK;
} catch (...) {
    // Any exception becomes an HRESULT here rather than leaving the method.
    return platform::com::entryFault("CTollvenCtrl::GetCurStation");
}

HRESULT CTollvenCtrl::ShowStaionInfo(LONG nShow) {
    // The flag is kept even without a dialog so that CreateControlWindow can apply it later;
    // nonzero means show.
    m_showStationInfo = nShow;
    if (m_dialog) m_dialog->ShowStationInfo(nShow != 0);
    return S_OK;
}

HRESULT CTollvenCtrl::ShowDialBtn(LONG nShow) {
    // The default of 1 shows the dial button until the host says otherwise.
    m_showDialBtn = nShow;
    if (m_dialog) m_dialog->ShowDialButton(nShow != 0);
    return S_OK;
}

HRESULT CTollvenCtrl::CreateControlWindow(QWidget* parent, QWidget** window) try {
    if (window == nullptr) return E_POINTER;
    *window = nullptr;
    // Widgets need a QApplication; a process with only a QCoreApplication gets E_FAIL and no
    // window.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return E_FAIL;
    if (m_window) {
        // Asked again: the window it has moves under the new parent.
        m_window->setParent(parent);
        *window = m_window;
        return S_OK;
    }
    // The control's window, with the dialog filling it; the focus it gets
    // goes on to the dialog.
    auto* frame = new QWidget(parent);
    frame->setObjectName(QStringLiteral("Tollven"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    tollven::MainDlgHooks hooks;
    hooks.dial = [this](const std::string& number) { fireDoConnect(number); };
    hooks.close = [this] { fireDoExit(); };
    auto* dialog = new tollven::CMainDlg(frame, std::move(hooks));
    layout->addWidget(dialog);
    frame->setFocusProxy(dialog);
    m_window = frame;
    m_dialog = dialog;
    dialog->OnInitDialog();
    // Applies flags that the host set before the window existed.
    dialog->ShowStationInfo(m_showStationInfo != 0);
    dialog->ShowDialButton(m_showDialBtn != 0);
    *window = frame;
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CTollvenCtrl::CreateControlWindow");
}

void CTollvenCtrl::fireDoConnect(const std::string& number) {
    // The host may keep a reference past its sinks' return: hold ours meanwhile.
    AddRef();
    BSTR text = SysAllocStringLen(number.data(), UINT(number.size()));
    // The string is passed by reference, so a sink may replace it; the free below releases
    // whatever the variable holds once the sinks return.
    const platform::com::Variant args[] = {platform::com::Variant::ref(VT_BSTR, &text)};
    m_events.fire(kDispDoConnect, std::span<const platform::com::Variant>(args));
    SysFreeString(text);
    // Balances the AddRef above, after every sink has returned.
    Release();
}

void CTollvenCtrl::fireDoExit() {
    AddRef();
    m_events.fire(kDispDoExit);
    Release();
}
