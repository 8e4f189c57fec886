/*
 * Implements the COM control that hosts the main settings sheet and relays between the sheet and
 * its host. Host calls arrive through the dispatch table, and all but SetRSDB and DestroyUI run
 * inside platform::com::guarded. The sheet's requests come back through m_target to onMessage,
 * which fires the matching event to the host's sinks. m_store holds the store's reference and the
 * sheet gets only its raw pointer, so SetRSDB must succeed before the profile page can do
 * anything. UpdateData feeds counts and options into the editor state and usually reloads the open
 * page afterwards.
 */
#include "ferrant/remote_settings_ctl.h"

#include "common/lumo_deb.h"
#include "ferrant/adapter_pages.h"
#include "ferrant/editor_state.h"
#include "ferrant/profiles_page.h"
#include "platform/com/guarded.h"
#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <cstdio>

using namespace ferrant;

namespace {

// Highest message type UserMessage shows; negative types and anything above this are dropped.
constexpr int kLastMessageType = 104;
// At most this many characters of a host message are kept, counted after the cut at the first NUL.
constexpr std::size_t kMessageChars = 253;

}  // namespace

CZoRemoteSettingsCtl::CZoRemoteSettingsCtl() {
    // Messages the sheet posts reach onMessage through this target's window.
    m_target = std::make_unique<UiMessageTarget>([this](UINT msg, WPARAM, LPARAM) { return onMessage(msg); });
    m_sheet = new CMainSheet;
    // The sheet requests upload, download or cancel by message id, and this lambda posts that id
    // to the target's window.
    m_sheet->request = [this](UINT message) { platform::PostMessage(m_target->hwnd(), message, 0, 0); };
    // When the sheet ends, sinks hear Destructed with the value 1.
    m_sheet->onEnded = [this] {
        const platform::com::Variant success[] = {platform::com::Variant::i4(1)};
        m_events.fire(DISPID_Ferrant_Destructed, std::span<const platform::com::Variant>(success));
    };
}

CZoRemoteSettingsCtl::~CZoRemoteSettingsCtl() {
    m_events.unadviseAll();
    // The callback captures this, so it is cleared before the sheet is deleted and cannot run
    // against a control that is going away.
    if (!m_sheet.isNull()) m_sheet->onEnded = nullptr;
    delete m_sheet.data();
    m_target.reset();
}

HRESULT CZoRemoteSettingsCtl::createInstance(REFIID riid, void** object) {
    // The out pointer is nulled first, so every refusal leaves it null.
    if (object != nullptr) *object = nullptr;
    // A plain QCoreApplication is not enough, because the sheet is made of widgets.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return E_FAIL;
    if (!LoadEditorResources()) return E_FAIL;
    return Base::createInstance(riid, object);
}

std::span<const platform::com::DispatchMember<CZoRemoteSettingsCtl>> CZoRemoteSettingsCtl::dispatchMembers() {
    using platform::com::dispatchMethod;
    // Maps each host-visible method name and DISPID to its member; the connection point's events
    // are separate.
    static const platform::com::DispatchMember<CZoRemoteSettingsCtl> table[] = {
        {"SetRSDB", DISPID_Ferrant_SetRSDB, &dispatchMethod<&CZoRemoteSettingsCtl::SetRSDB>},
        {"Refresh", DISPID_Ferrant_Refresh, &dispatchMethod<&CZoRemoteSettingsCtl::Refresh>},
        {"UpdateData", DISPID_Ferrant_UpdateData, &dispatchMethod<&CZoRemoteSettingsCtl::UpdateData>},
        {"UserMessage", DISPID_Ferrant_UserMessage, &dispatchMethod<&CZoRemoteSettingsCtl::UserMessage>},
        {"CreateUI", DISPID_Ferrant_CreateUI, &dispatchMethod<&CZoRemoteSettingsCtl::CreateUI>},
        {"DestroyUI", DISPID_Ferrant_DestroyUI, &dispatchMethod<&CZoRemoteSettingsCtl::DestroyUI>},
    };
    return table;
}

LRESULT CZoRemoteSettingsCtl::onMessage(UINT msg) {
    switch (msg) {
    case kMsgUploadRequest:
        // The store gets the editor's record before the host sends it.
        if (!m_sheet.isNull() && m_sheet->Profiles() != nullptr) m_sheet->Profiles()->GiveToStore();
        m_events.fire(DISPID_Ferrant_Upload);
        break;
    case kMsgDownloadRequest: m_events.fire(DISPID_Ferrant_DownLoad); break;
    case kMsgCancelRequest: m_events.fire(DISPID_Ferrant_Cancel); break;
    default: break;
    }
    return 0;
}

// `result` is 1 when the interface cannot be had and 0 when the store is taken. The call returns
// S_OK either way, so the host must read `result`.
HRESULT CZoRemoteSettingsCtl::SetRSDB(IUnknown* pDBUnknown, LONG* result) {
    *result = 1;
    platform::com::ComPtr<IRemSetDB> store;
    if (pDBUnknown == nullptr || FAILED(pDBUnknown->QueryInterface(IID_IRemSetDB, store.putVoid())) || !store) {
        return S_OK;
    }
    // A later successful call replaces the store and passes the new pointer to the sheet.
    m_store = std::move(store);
    if (!m_sheet.isNull()) m_sheet->SetStore(m_store.get());
    *result = 0;
    return S_OK;
}

void CZoRemoteSettingsCtl::refreshActive() {
    // Does nothing while the sheet is closed. Otherwise it re-enables the sheet, which a transfer
    // may have disabled, and reloads the active page.
    if (m_sheet.isNull() || !m_sheet->IsOpen()) return;
    m_sheet->setEnabled(true);
    m_sheet->ReloadActive();
}

HRESULT CZoRemoteSettingsCtl::Refresh(LONG* result) {
    return platform::com::guarded("CZoRemoteSettingsCtl::Refresh", [&] {
        *result = 0;
        // The site list is taken even when the sheet is closed; only the page reload needs it
        // open.
        if (!m_sheet.isNull()) m_sheet->TakeSitesList();
        refreshActive();
        return S_OK;
    });
}

HRESULT CZoRemoteSettingsCtl::UpdateData(LONG dataType, LONG dataVal, LONG* result) {
    return platform::com::guarded("CZoRemoteSettingsCtl::UpdateData", [&] {
        *result = 0;
        EditorOptions& o = Options();
        CMainSheet* sheet = m_sheet.data();
        // Any nonzero dataVal turns an option on: both 1 and -1 give true.
        const bool on = dataVal != 0;
        bool refresh = true;
        switch (dataType) {
        case 1: SetCameraCount(dataVal); break;
        case 2: SetRelayCount(dataVal); break;
        case 3: SetAlarmCount(dataVal); break;
        // Type 4 changes nothing but still reloads the open page.
        case 4: break;
        case 5: o.preAlarmDelayColumn = on; break;
        case 6: o.postAlarmDelayColumn = on; break;
        case 7:
            if (sheet != nullptr) sheet->SetProgress(int(dataVal));
            refresh = false;
            break;
        case 8:
            if (sheet != nullptr) sheet->EndTransfer();
            break;
        case 9: SetAdapterCount(dataVal); break;
        // A value outside 0..RS_MAX_RELAY_MATRIX is clamped: -3 gives 0.
        case 10: o.relayMatrixExtraRows = int(std::clamp<LONG>(dataVal, 0, RS_MAX_RELAY_MATRIX)); refresh = false; break;
        case 11: o.onePreAlarmCamera = on; refresh = false; break;
        case 12: o.audioLocked = on; refresh = false; break;
        case 26: o.noAudioDisableBox = on; refresh = false; break;
        case 14: o.codesLocked = on; refresh = false; break;
        case 15: o.commonEntryDelay = on; refresh = false; break;
        case 16: o.alarmsOption16 = on; refresh = false; break;
        case 23: o.panicControls = on; refresh = false; break;
        case 17:
            if (sheet != nullptr && sheet->Adapters() != nullptr) {
                if (on) sheet->Adapters()->Sheet().AddPage(CAdapterSheet::kPtzKind);
                else sheet->Adapters()->Sheet().RemovePage(CAdapterSheet::kPtzKind);
            }
            refresh = false;
            break;
        case 18:
            if (sheet != nullptr) (on ? sheet->AddPage(CMainSheet::kRemoteControl) : sheet->RemovePage(CMainSheet::kRemoteControl));
            refresh = false;
            break;
        case 19:
            if (sheet != nullptr) sheet->SetUploadEnabled(on);
            refresh = false;
            break;
        case 20:
            if (sheet != nullptr) sheet->SetDownloadEnabled(on);
            refresh = false;
            break;
        case 22: o.dialOnNoVideoColumn = on; refresh = false; break;
        case 24: o.frameDelayGroup = on; refresh = false; break;
        case 28: o.thirdResolution = on; refresh = false; break;
        case 25:
            if (sheet != nullptr) (on ? sheet->AddPage(CMainSheet::kScheduler) : sheet->RemovePage(CMainSheet::kScheduler));
            refresh = false;
            break;
        default:
            // An unknown type shows a box and returns without a reload.
            UiMessageBox(sheet, EditorTextStd(190), EditorTextStd(101), MB_OK | MB_ICONEXCLAMATION);
            return S_OK;
        }
        // A refresh happens only for the count types 1, 2, 3 and 9, the column options 5 and 6,
        // and type 4. Type 8 never refreshes, even though its case leaves `refresh` true.
        if (refresh && dataType != 8) refreshActive();
        return S_OK;
    });
}

HRESULT CZoRemoteSettingsCtl::UserMessage(LONG MsgType, BSTR bstrMsg, LONG nMsgData1, LONG nMsgData2, LONG* result) {
    return platform::com::guarded("CZoRemoteSettingsCtl::UserMessage", [&] {
        // Nothing shows while the sheet is closed or for a type outside the
        // sheet's; the host knows both (it opens the sheet and hears it end).
        *result = 0;
        const bool showing = !m_sheet.isNull() && m_sheet->IsOpen() && MsgType >= 0 && MsgType <= kLastMessageType;
        if (!showing) return S_OK;
        std::string_view given = platform::com::bstrView(bstrMsg);
        // The message is cut at its first NUL and then to kMessageChars, so a 300-character
        // message keeps 253.
        std::string text(given.substr(0, std::min(given.find('\0'), kMessageChars)));
        // Types 4 to 12 are shown as given and also move the sheet's user step. Other types with
        // data get the data worked into the text.
        const bool plain = MsgType > 3 && MsgType <= 12;
        std::string shown = text;
        // With nMsgData2 nonzero, text 191 formats the message with both values; otherwise text
        // 193 uses it with nMsgData1 only. When both values are 0 the text is left as it is. The
        // 512-byte buffer caps the result.
        if (!plain && (nMsgData1 != 0 || nMsgData2 != 0)) {
            char buffer[512] = {};
            if (nMsgData2 != 0) {
                std::snprintf(buffer, sizeof buffer, EditorTextStd(191).c_str(), text.c_str(), int(nMsgData1),
                              int(nMsgData2));
            } else {
                std::snprintf(buffer, sizeof buffer, EditorTextStd(193).c_str(), text.c_str(), int(nMsgData1));
            }
            shown = buffer;
        }
        if (plain) m_sheet->ShowUserStep(int(MsgType), int(nMsgData1));
        m_sheet->ShowMessage(int(MsgType), shown, int(nMsgData1), int(nMsgData2));
        return S_OK;
    });
}

HRESULT CZoRemoteSettingsCtl::CreateUI(LONG* result) {
    return platform::com::guarded("CZoRemoteSettingsCtl::CreateUI", [&] {
        *result = 0;
        if (m_sheet.isNull()) return S_OK;
        if (m_sheet->IsOpen()) {
            // Asked again while the operator edits (the command chosen twice):
            // the edits stay and the sheet only comes to the front.
            m_sheet->raise();
            m_sheet->activateWindow();
            return S_OK;
        }
        // Defaults are applied only when the sheet opens, so reopening an open sheet keeps the
        // edits.
        ApplyEditorDefaults();
        m_sheet->Open();
        m_events.fire(DISPID_Ferrant_Created);
        return S_OK;
    });
}

HRESULT CZoRemoteSettingsCtl::CreateControlWindow(QWidget* parent, QWidget** window) {
    return platform::com::guarded("CZoRemoteSettingsCtl::CreateControlWindow", [&] {
        if (window == nullptr) return E_POINTER;
        *window = nullptr;
        if (m_sheet.isNull()) return E_FAIL;
        // The sheet is parented to the host's top-level window but keeps Qt::Window, so it stays a
        // separate window.
        m_sheet->setParent(parent != nullptr ? parent->window() : nullptr, Qt::Window);
        *window = m_sheet.data();
        return S_OK;
    });
}

HRESULT CZoRemoteSettingsCtl::DestroyUI(LONG* result) {
    *result = 0;
    // The Destructed event is fired later through the sheet's onEnded, not here.
    if (!m_sheet.isNull()) m_sheet->End();
    return S_OK;
}
