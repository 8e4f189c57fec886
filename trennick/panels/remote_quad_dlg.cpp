/*
 * Lets the operator choose which of an adapter's cameras are in the cycle and how many seconds
 * pass between them. It works on its own copy of QuadDialogValues, fixes that copy up first, then
 * builds a checkable camera list and a spin box limited to the allowed seconds. accept() copies
 * the delay and the check states back into that copy, and the caller reads the result through
 * Values().
 */
#include "trennick/panels/remote_quad_dlg.h"
#include "tavicore/ui/ui_help.h"

#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace trennick {

CRemoteQuadDlg::CRemoteQuadDlg(QWidget* parent, const QuadDialogValues& values) : QDialog(parent), m_values(values) {
    // The template's caption, and the adapter whose cameras it lists.
    QString title = UiDialogText(kQuadDialogTemplate, 0, "Camera sequence");
    if (!m_values.adapterName.empty()) title += " - " + QString::fromStdString(m_values.adapterName);
    setWindowTitle(title);
    UiGiveHelp(this, help_topic::kCameraSequence);
    // Pads inCycle with false, or drops its extra entries, so that it has one entry per camera and
    // the list rows can index it.
    m_values.inCycle.resize(m_values.cameras.size(), false);
    // Raises the largest delay to at least the smallest, so the range is never inverted; a minimum
    // of 5 and a maximum of 3 becomes 5 to 5.
    m_values.maxSeconds = std::max(m_values.maxSeconds, m_values.minSeconds);
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel("Cameras", this));
    m_list = UiSetControlId(new QListWidget(this), kQuadCameraList);
    for (std::size_t i = 0; i < m_values.cameras.size(); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(m_values.cameras[i]), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m_values.inCycle[i] ? Qt::Checked : Qt::Unchecked);
    }
    column->addWidget(m_list);
    column->addWidget(new QLabel("Seconds between cameras", this));
    // The seconds show in a read-only edit that the spin control's arrows set.
    m_delay = UiSetControlId(new QSpinBox(this), kQuadDelaySpin);
    m_delay->setRange(int(m_values.minSeconds), int(m_values.maxSeconds));
    // The clamp is valid because the range was made ordered above. A delay of 20 with limits of 1
    // to 10 shows as 10.
    m_delay->setValue(int(std::clamp(m_values.delaySeconds, m_values.minSeconds, m_values.maxSeconds)));
    // The spin box's inner edit gets its own id and is made read-only, if it is found.
    if (auto* edit = m_delay->findChild<QLineEdit*>()) UiSetControlId(edit, kQuadDelayEdit)->setReadOnly(true);
    column->addWidget(m_delay);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

void CRemoteQuadDlg::accept() {
    const int seconds = m_delay->value();
    // Returning without calling the base keeps the dialog open.
    if (seconds < int(m_values.minSeconds) || seconds > int(m_values.maxSeconds)) return;
    m_values.delaySeconds = DWORD(seconds);
    for (int i = 0; i < m_list->count(); ++i) {
        // Each row i comes from camera i, so the list's count equals the size of inCycle.
        m_values.inCycle[std::size_t(i)] = m_list->item(i)->checkState() == Qt::Checked;
    }
    QDialog::accept();
}

}  // namespace trennick
