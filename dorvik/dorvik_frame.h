#pragma once
// CDorvikFrame: the PTZ keyboard program's hidden frame: its status bar, the
// notification-area icon with its menu (the stored configurations of
// Dorvik.ini, "&Manual ..." with the line dialog, About, Exit), and the
// keyboard bridge it drives. Choosing a configuration reopens the port with
// its line and makes it the active one.
//
// GUI thread only.

#include "dorvik/dorvik_settings.h"
#include "dorvik/keyboard_bridge.h"

#include <QDialog>
#include <QMainWindow>
#include <QSystemTrayIcon>

#include <array>
#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QMenu;

namespace dorvik {

// The line dialog: port, baud rate, parity, stop bits and data bits.
class CLineDialog : public QDialog {
public:
    CLineDialog(const LineSettings& line, QWidget* parent);
    LineSettings Line() const;
    QComboBox* Box(int index) const { return m_boxes[std::size_t(index)]; }

private:
    std::array<QComboBox*, 5> m_boxes{};
};

class CDorvikFrame : public QMainWindow {
public:
    explicit CDorvikFrame(CommsSettings settings);
    ~CDorvikFrame() override;

    CKeyboardBridge& Bridge() { return *m_bridge; }
    const CommsSettings& Settings() const { return m_settings; }
    QMenu* TrayMenu() const { return m_menu.get(); }
    QString StatusLine() const;
    // A stored configuration's item (0-based), or the manual dialog's result.
    void ChooseConfig(std::size_t index);
    void ChooseManual(const LineSettings& line);

private:
    void buildMenu();
    // The radio check on the active configuration's item ("&Manual ..." for Manual).
    void checkActive();
    void showStatus(const std::string& status);
    void openManualDialog();

    CommsSettings m_settings;
    std::vector<StoredConfig> m_configs;
    std::unique_ptr<QMenu> m_menu;
    std::vector<QAction*> m_configItems;
    QAction* m_manualItem = nullptr;
    QSystemTrayIcon m_tray;
    std::unique_ptr<CKeyboardBridge> m_bridge;
};

}  // namespace dorvik
