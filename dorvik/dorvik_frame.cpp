/*
 * Builds the notification-area menu from the stored configurations and keeps m_settings as the
 * line and configuration name in use. Choosing a configuration, or accepting the line dialog,
 * updates m_settings, re-checks the matching menu item and passes the line to the keyboard bridge.
 * The bridge reports status through a callback that updates the status bar and the tray tooltip.
 * CLineDialog maps a LineSettings to five combo indices and Line() maps them back. On destruction
 * the bridge is released before the settings are written back.
 */
#include "dorvik/dorvik_frame.h"

#include "common/lumo_deb.h"

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QStyle>
#include <strings.h>

namespace dorvik {

namespace {

// Line() turns the baud box's index back into a rate through this table, and the constructor's
// loop reads exactly six entries from it.
const int kBauds[] = {9600, 14400, 19200, 38400, 56000, 115200};
const char* const kParities[] = {"None", "Odd", "Even", "Mark", "Space"};
const char* const kStops[] = {"1", "1.5", "2"};

// An out-of-range selection falls back to the first item; for example, port 0 gives index -1 and
// shows COM1.
QComboBox* box(const QStringList& items, int selected, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->addItems(items);
    combo->setCurrentIndex(selected >= 0 && selected < items.size() ? selected : 0);
    return combo;
}

}  // namespace

CLineDialog::CLineDialog(const LineSettings& line, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Manual");
    auto* form = new QFormLayout(this);
    QStringList bauds, parities, stops, dataBits;
    // If line.baud is not in the table, baudAt stays 0 and the box shows 9600.
    int baudAt = 0;
    for (int i = 0; i < 6; ++i) {
        bauds << QString::number(kBauds[i]);
        if (kBauds[i] == line.baud) baudAt = i;
    }
    for (const char* p : kParities) parities << p;
    for (const char* s : kStops) stops << s;
    for (int d = 5; d <= 8; ++d) dataBits << QString::number(d);
    // Ports 1 to 4 map to indices 0 to 3.
    m_boxes[0] = box({"COM1", "COM2", "COM3", "COM4"}, line.port - 1, this);
    m_boxes[1] = box(bauds, baudAt, this);
    m_boxes[2] = box(parities, line.parity, this);
    m_boxes[3] = box(stops, line.stopBits, this);
    // Data bits 5 to 8 map to indices 0 to 3; for example, 8 selects index 3.
    m_boxes[4] = box(dataBits, line.dataBits - 5, this);
    const char* labels[] = {"Port", "Baud rate", "Parity", "Stop bits", "Data bits"};
    for (int i = 0; i < 5; ++i) form->addRow(labels[i], m_boxes[std::size_t(i)]);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Reverses the constructor's mapping: for example, baud index 5 gives 115200 and data-bits index 3
// gives 8.
LineSettings CLineDialog::Line() const {
    LineSettings line;
    line.port = m_boxes[0]->currentIndex() + 1;
    line.baud = kBauds[m_boxes[1]->currentIndex()];
    line.parity = m_boxes[2]->currentIndex();
    line.stopBits = m_boxes[3]->currentIndex();
    line.dataBits = m_boxes[4]->currentIndex() + 5;
    return line;
}

// Order matters: the stored configurations must be read before buildMenu creates their items and
// checkActive compares names, and the menu must exist before the tray icon takes it as its context
// menu.
CDorvikFrame::CDorvikFrame(CommsSettings settings) : m_settings(std::move(settings)) {
    setWindowTitle("Dorvik");
    statusBar()->showMessage("None");
    m_configs = ReadStoredConfigs(ConfigFilePath());
    m_bridge = std::make_unique<CKeyboardBridge>(m_settings.line, [this](const std::string& s) { showStatus(s); });
    buildMenu();
    m_tray.setIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    m_tray.setToolTip("Dorvik");
    m_tray.setContextMenu(m_menu.get());
    if (QSystemTrayIcon::isSystemTrayAvailable()) m_tray.show();
}

// The bridge is destroyed before the settings are written, so the port is released first, and the
// configuration and line in use last are the ones kept for the next start.
CDorvikFrame::~CDorvikFrame() {
    m_tray.hide();
    m_bridge.reset();
    WriteCommsSettings(m_settings);
}

// m_configItems is filled in the same order as m_configs, so index i refers to the same
// configuration in ChooseConfig and in checkActive.
void CDorvikFrame::buildMenu() {
    m_menu = std::make_unique<QMenu>();
    QMenu* configs = m_menu->addMenu("&Configuration");
    auto* group = new QActionGroup(configs);
    // At most one checked: an ActiveConfig that names no item checks none.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (std::size_t i = 0; i < m_configs.size(); ++i) {
        QAction* item = configs->addAction(QString::fromStdString(m_configs[i].name));
        item->setCheckable(true);
        item->setActionGroup(group);
        // The index is captured by value, so each item calls ChooseConfig with its own position.
        QObject::connect(item, &QAction::triggered, this, [this, i] { ChooseConfig(i); });
        m_configItems.push_back(item);
    }
    if (!m_configs.empty()) configs->addSeparator();
    m_manualItem = configs->addAction("&Manual ...");
    m_manualItem->setCheckable(true);
    m_manualItem->setActionGroup(group);
    QObject::connect(m_manualItem, &QAction::triggered, this, [this] { openManualDialog(); });
    checkActive();
    m_menu->addAction("&About", this, [this] {
        QMessageBox::about(this, "About Dorvik", "Dorvik: PTZ keyboard bridge, version 1.0");
    });
    m_menu->addAction("E&xit", qApp, &QApplication::quit);
}

// Names match case-insensitively and the first match wins. The manual item is checked only when no
// configuration matches and the active name is exactly "Manual".
void CDorvikFrame::checkActive() {
    // The group's exclusion clears the others; with no match none is checked.
    for (QAction* item : m_configItems) item->setChecked(false);
    m_manualItem->setChecked(false);
    for (std::size_t i = 0; i < m_configs.size(); ++i) {
        if (::strcasecmp(m_configs[i].name.c_str(), m_settings.activeConfig.c_str()) == 0) {
            m_configItems[i]->setChecked(true);
            return;
        }
    }
    m_manualItem->setChecked(m_settings.activeConfig == "Manual");
}

QString CDorvikFrame::StatusLine() const { return statusBar()->currentMessage(); }

// Called through the bridge's status callback, this updates both the status bar and the tray
// tooltip.
void CDorvikFrame::showStatus(const std::string& status) {
    statusBar()->showMessage(QString::fromStdString(status));
    m_tray.setToolTip(QString("Dorvik  %1").arg(QString::fromStdString(status)));
}

// An out-of-range index is ignored. The stored port is clamped to 1 to 4 (7 becomes 4); the stored
// baud rate is used as read.
void CDorvikFrame::ChooseConfig(std::size_t index) {
    if (index >= m_configs.size()) return;
    m_settings.activeConfig = m_configs[index].name;
    m_settings.line = m_configs[index].line;
    m_settings.line.port = limitPort(m_settings.line.port);
    checkActive();
    m_bridge->Apply(m_settings.line);
}

// The line is used as the dialog returns it, since its boxes only offer ports 1 to 4 and listed
// values.
void CDorvikFrame::ChooseManual(const LineSettings& line) {
    m_settings.activeConfig = "Manual";
    m_settings.line = line;
    checkActive();
    m_bridge->Apply(m_settings.line);
}

// Triggering the checkable manual item toggles its check before the dialog opens, so after a
// cancel checkActive restores the check to the active configuration.
void CDorvikFrame::openManualDialog() {
    CLineDialog dialog(m_settings.line, this);
    if (dialog.exec() == QDialog::Accepted) {
        ChooseManual(dialog.Line());
    } else {
        // Cancelled: the line in use is still the active configuration's.
        checkActive();
    }
}

}  // namespace dorvik
