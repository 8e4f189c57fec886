#pragma once
// CTrayIcon: the watchdog's icon in the notification area (identifier 128),
// with the watch state as its tip and its menu on a click: "E&xit",
// "About...", the mode commands when "Type Of Menu" is 1, the spying switch in
// debug mode 1, and the heartbeat switch. A chosen entry is posted to the
// main window as its command.
//
// Thread: the window thread. Without a notification area it keeps its tip and
// shows nothing.

#include "platform/types.h"

#include <QObject>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace gantrel {

class CMainFrame;

inline constexpr UINT kTrayIconId = 128;

struct TrayMenuItem {
    std::string text;
    UINT command = 0;  // 0: a separator
};

// The tray menu for this state, entries in order.
std::vector<TrayMenuItem> BuildTrayMenu(DWORD typeOfMenu, DWORD debugMode, WORD watchState, bool messageWD);

class CTrayIcon : public QObject {
public:
    explicit CTrayIcon(CMainFrame& frame);
    ~CTrayIcon() override;

    void SetTip(const std::string& tip);
    const std::string& Tip() const { return m_tip; }
    // Builds the menu of the frame's state now (what a click shows).
    std::unique_ptr<QMenu> MakeMenu();

private:
    void OnNotify();

    CMainFrame& m_frame;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::string m_tip;
};

}  // namespace gantrel
