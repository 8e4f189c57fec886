/*
 * Implements the joystick control's dispatch methods and its window. The static table maps each
 * dispatch id to its member. CreateControlWindow makes a holder widget and the pad once, and on
 * later calls only moves them to the new parent. SetCamera and LinkReceiverID reach the PTZ engine
 * through the pad, so both do nothing until the window exists. The destructor unadvises sinks and
 * deletes the holder, and the pad goes with it as its child.
 */
#include "gimbrel/gimbrel_ctrl.h"

#include "common/ansi_text.h"
#include "common/lumo_deb.h"
#include "gimbrel/gimbrel_pad.h"
#include "platform/com/guarded.h"

#include <QApplication>

using platform::com::bstrView;

CGimbrelCtrl::~CGimbrelCtrl() {
    // Sinks are unadvised before the window and its engine-owning pad are deleted.
    m_events.unadviseAll();
    // If the widget is already gone, the QPointer is null and this delete does nothing.
    delete m_window.data();
}

std::span<const platform::com::DispatchMember<CGimbrelCtrl>> CGimbrelCtrl::dispatchMembers() {
    using platform::com::dispatchMethod;
    // Built once; its three ids match the DISPID enum in gimbrel_lib.h.
    static const platform::com::DispatchMember<CGimbrelCtrl> table[] = {
        {"SetCamera", DISPID_Gimbrel_SetCamera, &dispatchMethod<&CGimbrelCtrl::SetCamera>},
        {"SetDragCursor", DISPID_Gimbrel_SetDragCursor, &dispatchMethod<&CGimbrelCtrl::SetDragCursor>},
        {"LinkReceiverID", DISPID_Gimbrel_LinkReceiverID, &dispatchMethod<&CGimbrelCtrl::LinkReceiverID>},
    };
    return table;
}

gimbrel::CMainGimbrel* CGimbrelCtrl::Pad() const { return m_pad.data(); }

HRESULT CGimbrelCtrl::CreateControlWindow(QWidget* parent, QWidget** window) {
    return platform::com::guarded("CGimbrelCtrl::CreateControlWindow", [&] {
        if (window == nullptr) return E_POINTER;
        *window = nullptr;
        // Widgets need a QApplication; under a core-only application the window cannot be made, so
        // the call returns E_FAIL.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return E_FAIL;
        // On a repeat call the same window is reparented, so the pad and its engine keep their
        // state.
        if (m_window.isNull()) {
            m_window = new QWidget(parent);
            m_window->setObjectName("gimbrel");
            m_window->resize(kGimbrelPadWidth, kGimbrelPadHeight);
            // The pad is a child of the holder, so m_pad turns null when the holder is destroyed.
            m_pad = new gimbrel::CMainGimbrel(m_window);
        } else {
            m_window->setParent(parent);
        }
        m_window->show();
        *window = m_window.data();
        return S_OK;
    });
}

HRESULT CGimbrelCtrl::SetCamera(SHORT nCamIdx, BSTR* szCamName, LONG* result) {
    if (result == nullptr) return E_POINTER;
    *result = -1;
    Izo_Tiltwork* engine = m_pad ? m_pad->Engine() : nullptr;
    if (engine == nullptr) return S_OK;
    // The engine refuses a camera its protocol cannot address (with success,
    // as ever; selecting or initialising it tells it, whichever the protocol
    // has): the caption says why nothing will move, the name stays in its
    // tool tip.
    LONG selected = 0, initialised = 0;
    // Order: end the current session, select the camera and read its error, initialise, then read
    // the error again.
    engine->SetTerm();
    engine->SetCamera(nCamIdx);
    engine->GetEngLastError(&selected);
    engine->SetInit();
    engine->GetEngLastError(&initialised);
    // Example: selected 9 gives 9; selected 0 with initialised 9 gives 9; both 0 give 0, and the
    // caption shows just the name.
    const LONG refused = selected == kGimbrelCameraRefused ? selected : initialised;
    // The name shows by its letters: UTF-8, or the Western 8-bit text of an
    // older recorder.
    const auto letters = [](std::string_view bytes) { return QString::fromStdString(ansi_text::ToUtf8(bytes)); };
    // A null name pointer gives an empty caption.
    const QString cameraName = letters(szCamName != nullptr ? bstrView(*szCamName) : std::string_view());
    if (refused == kGimbrelCameraRefused) {
        platform::com::Bstr why;
        engine->GetLastErrDescript(refused, why.put());
        // The caption shows the engine's reason, and the camera name moves to the tool tip.
        m_pad->SetCaption(letters(bstrView(why.get())), cameraName);
    } else {
        m_pad->SetCaption(cameraName);
    }
    *result = 0;
    return S_OK;
}

HRESULT CGimbrelCtrl::SetDragCursor(SHORT nActive) {
    // An nActive of 0 changes nothing, and the cursor is not restored here.
    if (m_pad.isNull() || nActive == 0) return S_OK;
    // Only the first activation records the pad's cursor, so repeat calls do not overwrite it with
    // the closed hand.
    if (!m_replacedCursor) m_replacedCursor = m_pad->cursor();
    m_pad->setCursor(Qt::ClosedHandCursor);
    return S_OK;
}

HRESULT CGimbrelCtrl::LinkReceiverID(BSTR* sID, LONG* result) {
    if (result == nullptr) return E_POINTER;
    *result = 0;
    Izo_Tiltwork* engine = m_pad ? m_pad->Engine() : nullptr;
    if (engine == nullptr) return S_OK;
    // The ID is copied into a Bstr this call owns; a null pointer gives an empty ID.
    platform::com::Bstr id(sID != nullptr ? bstrView(*sID) : std::string_view());
    engine->LinkReceiverInstanceID(id.get());
    // The receiver's protocol is known now: its presets and tours are listed.
    m_pad->Page(1)->FillLists();
    return S_OK;
}
