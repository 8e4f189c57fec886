/*
 * Implements the log viewer control's COM side: a dispatch table that exposes only ReadLogFile, a
 * dialog made on first need, and the window hook that hands that dialog to the host. Both COM
 * methods run inside `guarded` and reach the dialog through Dialog(), which makes it only when the
 * running application is a QApplication. Without one, ReadLogFile still answers S_OK and does
 * nothing, while CreateControlWindow fails with E_FAIL.
 */
#include "annalo/annalo_ctrl.h"

#include "platform/com/guarded.h"

#include <QApplication>

CAnnaloCtrl::~CAnnaloCtrl() {
    // Event sinks are let go before the dialog is deleted; the QPointer reads null once the dialog
    // has been deleted elsewhere, and deleting null does nothing.
    m_events.unadviseAll();
    delete m_dialog.data();
}

std::span<const platform::com::DispatchMember<CAnnaloCtrl>> CAnnaloCtrl::dispatchMembers() {
    static const platform::com::DispatchMember<CAnnaloCtrl> table[] = {
        {"ReadLogFile", DISPID_Annalo_ReadLogFile, &platform::com::dispatchMethod<&CAnnaloCtrl::ReadLogFile>},
    };
    return table;
}

annalo::CAnnaloDlg* CAnnaloCtrl::Dialog() {
    if (m_dialog.isNull() && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        m_dialog = new annalo::CAnnaloDlg;
    }
    return m_dialog.data();
}

HRESULT CAnnaloCtrl::ReadLogFile(BSTR szLogPath, LONG* result) {
    return platform::com::guarded("CAnnaloCtrl::ReadLogFile", [&] {
        if (result != nullptr) *result = 0;
        std::string_view path = platform::com::bstrView(szLogPath);
        // The path is cut at its first NUL, so a string with an embedded terminator opens only the
        // part before it.
        if (annalo::CAnnaloDlg* dialog = Dialog()) dialog->ReadLogFile(std::string(path.substr(0, path.find('\0'))));
        return S_OK;
    });
}

HRESULT CAnnaloCtrl::CreateControlWindow(QWidget* parent, QWidget** window) {
    return platform::com::guarded("CAnnaloCtrl::CreateControlWindow", [&] {
        if (window == nullptr) return E_POINTER;
        *window = nullptr;
        annalo::CAnnaloDlg* dialog = Dialog();
        if (dialog == nullptr) return E_FAIL;
        dialog->setParent(parent);
        dialog->show();
        *window = dialog;
        return S_OK;
    });
}
