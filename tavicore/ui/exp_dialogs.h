#pragma once
// The event explorer's two small dialogs: the camera information (dialog 242:
// adapter and camera names and the number of stored events) and the options
// (whether camera items with events start expanded), which report their values
// to the explorer with 0x5A29 (the second settings field goes back unchanged:
// no option of the explorer uses it).
//
// Threads: the user-interface thread only.

#include "platform/message_window.h"
#include "platform/types.h"
#include "tavicore/ui/tavicore_ui_api.h"
#include "tavicore/ui/ui_window.h"

#include <QDialog>
#include <string>

class TAVICORE_UI_API CExpCameraInfoDlg : public QDialog {
public:
    static constexpr UINT kDialogId = 242;
    static constexpr int kAdapterId = 1121, kCameraId = 1122, kCountId = 1136;

    CExpCameraInfoDlg(const std::string& adapter, const std::string& camera, DWORD events);
    QString ControlText(int id) const;
};

class TAVICORE_UI_API CExpOptionsDlg : public QDialog {
public:
    static constexpr UINT kDialogId = 244;
    static constexpr int kExpandId = 1001;

    // The first two settings fields; `explorer` hears 0x5A29 on OK.
    CExpOptionsDlg(DWORD expandMode, DWORD second, platform::HWND explorer, QWidget* parent);
    int DoModal() { return exec(); }
    void OnOK();

private:
    platform::HWND m_explorer;
    DWORD m_second;
};
