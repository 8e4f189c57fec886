/*
 * Two small dialogs of the event explorer. The camera info dialog shows an adapter, a camera and
 * an event count in labels with control ids, stays above other windows, and closes and deletes
 * itself on OK; ControlText reads a label back by id. The options dialog shows one check box for
 * the expand mode and, on OK, posts the check state and the second value to the explorer window
 * before closing. Cancel posts nothing.
 */
#include "tavicore/ui/exp_dialogs.h"

#include "tavicore/explorer_tree.h"
#include "tavicore/ui/ui_resources.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CExpCameraInfoDlg::CExpCameraInfoDlg(const std::string& adapter, const std::string& camera, DWORD events) {
    setWindowTitle(UiDialogText(kDialogId, 0, "Camera"));
    auto* form = new QFormLayout(this);
    form->addRow(UiDialogText(kDialogId, 1113, "Adapter:"),
                 UiSetControlId(new QLabel(QString::fromStdString(adapter), this), kAdapterId));
    form->addRow(UiDialogText(kDialogId, 1120, "Camera:"),
                 UiSetControlId(new QLabel(QString::fromStdString(camera), this), kCameraId));
    form->addRow(UiDialogText(kDialogId, 1137, "Events:"),
                 UiSetControlId(new QLabel(QString::number(long(events)), this), kCountId));
    auto* ok = UiSetControlId(new QPushButton(UiDialogText(kDialogId, IDOK, "OK"), this), IDOK);
    form->addRow(ok);
    // With WA_DeleteOnClose, close frees the dialog, so no pointer to it may be used after OK.
    QObject::connect(ok, &QPushButton::clicked, this, [this] { close(); });
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowStaysOnTopHint);
}

// Gives an empty string when no label is found for id.
QString CExpCameraInfoDlg::ControlText(int id) const {
    const QLabel* label = UiControl<QLabel>(this, id);
    return label != nullptr ? label->text() : QString();
}

CExpOptionsDlg::CExpOptionsDlg(DWORD expandMode, DWORD second, platform::HWND explorer, QWidget* parent)
    : QDialog(parent), m_explorer(explorer), m_second(second) {
    setWindowTitle(UiDialogText(kDialogId, 0, "Explorer options"));
    auto* layout = new QVBoxLayout(this);
    auto* expand = UiSetControlId(
        new QCheckBox(UiDialogText(kDialogId, kExpandId, "Show the events of every camera"), this), kExpandId);
    expand->setChecked(expandMode != 0);
    layout->addWidget(expand);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(IDCANCEL); });
}

void CExpOptionsDlg::OnOK() {
    const bool expand = UiControl<QCheckBox>(this, kExpandId)->isChecked();
    // The message is posted, not sent, so the explorer handles it after this returns. wParam is 1
    // when the box is checked and 0 otherwise, and lParam is the constructor's second value
    // unchanged.
    platform::PostMessage(m_explorer, kMsgExpOptionsChanged, expand ? 1 : 0, LPARAM(m_second));
    done(IDOK);
}
