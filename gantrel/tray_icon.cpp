/*
 * Builds the tray menu as a list of text and command pairs from the settings and the frame's watch
 * state, and shows it at the pointer when the icon is clicked. MakeMenu turns each entry into an
 * action that posts WM_COMMAND with its command id to the frame's window; an entry with command 0
 * becomes a separator. The menu is rebuilt on every click, so it always matches the frame's state
 * at that moment, and a WM_NULL is posted once it closes.
 */
#include "gantrel/tray_icon.h"

#include "common/lumo_deb.h"
#include "gantrel/gantrel_dialogs.h"
#include "gantrel/main_frame.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace gantrel {

// Example: typeOfMenu 1, debugMode 1, watchState 0 and messageWD false give the eight fixed
// entries, then start spying, then start watchdog (ten in all). Typical settings of 2, 0 and true
// give Exit, About..., the separator and finish watchdog.
std::vector<TrayMenuItem> BuildTrayMenu(DWORD typeOfMenu, DWORD debugMode, WORD watchState, bool messageWD) {
    // Menu 130, with the mode commands that "Type Of Menu" 1 keeps.
    std::vector<TrayMenuItem> items = {
        {"E&xit", ID_APP_EXIT},
        {"About...", ID_APP_ABOUT},
        {"", 0},
        {"Load Day Mode", ID_LOAD_DAY_MODE},
        {"Load Night Mode", ID_LOAD_NIGHT_MODE},
        {"Terminate Day Mode", ID_TERMINATE_DAY_MODE},
        {"Terminate Night Mode", ID_TERMINATE_NIGHT_MODE},
        {"Switch Mode", ID_SWITCH_MODE},
    };
    // Keeps Exit, About and the separator, and drops the five mode commands.
    if (typeOfMenu != 1) items.resize(3);
    if (debugMode == 1) {
        // Watch states other than 0 and 1 add no spying entry.
        if (watchState == 0) {
            LUMO_TRACE(5, "I am here 2...");
            items.push_back({LoadString(kStrStartSpying), ID_SPY});
        } else if (watchState == 1) {
            LUMO_TRACE(5, "I am here...");
            items.push_back({LoadString(kStrFinishSpying), ID_SPY});
        }
    }
    // The heartbeat switch always comes last and offers the opposite of the current state.
    items.push_back(messageWD ? TrayMenuItem{LoadString(kStrFinishWatchDog), ID_WD_FINISH}
                              : TrayMenuItem{LoadString(kStrStartWatchDog), ID_WD_START});
    return items;
}

CTrayIcon::CTrayIcon(CMainFrame& frame) : m_frame(frame) {
    m_icon = std::make_unique<QSystemTrayIcon>(GantrelIcon());
    // Only a plain click (Trigger) opens the menu; other activation reasons are ignored.
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) OnNotify();
    });
    // Without a notification area the icon is never shown, but SetTip still records the tip.
    if (QSystemTrayIcon::isSystemTrayAvailable()) m_icon->show();
}

CTrayIcon::~CTrayIcon() {
    if (m_icon) m_icon->hide();
}

void CTrayIcon::SetTip(const std::string& tip) {
    m_tip = tip;
    m_icon->setToolTip(QString::fromStdString(tip));
}

std::unique_ptr<QMenu> CTrayIcon::MakeMenu() {
    auto menu = std::make_unique<QMenu>();
    const auto& settings = m_frame.Settings();
    for (const TrayMenuItem& item : BuildTrayMenu(settings.typeOfMenu, settings.debugMode, m_frame.WatchState(),
                                                  m_frame.MessageWatchdogOn())) {
        if (item.command == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(item.text));
        const UINT id = item.command;
        // The window and id are captured by value, so the action posts to the window known when
        // the menu was built.
        const platform::HWND window = m_frame.hwnd();
        connect(action, &QAction::triggered, this, [window, id] { platform::PostMessage(window, WM_COMMAND, id, 0); });
    }
    return menu;
}

void CTrayIcon::OnNotify() {
    std::unique_ptr<QMenu> menu = MakeMenu();
    menu->activateWindow();
    menu->exec(QCursor::pos());
    // exec blocks until the menu closes, so this post follows the user's choice.
    platform::PostMessage(m_frame.hwnd(), platform::WM_NULL, 0, 0);
}

}  // namespace gantrel
