/*
 * Builds a modeless notice with an information icon, a word-wrapped text and an OK button, and
 * runs its time-out through a platform message target. DisplayMessage fills in the text and grows
 * the window to fit it with fitText. It then shows the window and starts a timer on the target's
 * handle. When the timer fires, it posts WM_COMMAND IDOK back to that same handle, and onMessage
 * turns that into OnOK, which stops the timer and hides the window. Close, Escape, Return and
 * Enter also end in OnOK, so the object is only hidden and can show the next message.
 */
#include "tavicore/ui/ui_time_msg_box.h"

#include "tavicore/ui/ui_resources.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

CTimeMsgBox::CTimeMsgBox(QWidget* parent) : QDialog(parent) {
    setModal(false);
    setFixedSize(360, 150);
    // The icon: a 32 x 32 picture at (30, 30) with the system's information icon.
    m_icon = UiSetControlId(new QLabel(this), kIconId);
    m_icon->setGeometry(30, 30, 32, 32);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    m_text = UiSetControlId(new QLabel(this), kTextId);
    m_text->setGeometry(80, 24, 260, 70);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_ok = UiSetControlId(new QPushButton(UiDialogText(kDialogId, IDOK, "OK"), this), IDOK);
    m_ok->setGeometry(140, 108, 80, 28);
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    // The destructor and every timer call use m_target->hwnd(), so the target must exist for the
    // object's whole life; the lambda routes each message arriving at it to onMessage.
    m_target = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return onMessage(msg, wParam, lParam); });
    setWindowTitle(QString::fromStdString(UiString(kDefaultCaptionId)));
    UiCentreOnDesktop(this);
}

CTimeMsgBox::~CTimeMsgBox() {
    platform::KillTimer(m_target->hwnd(), kTimerId);
}

int CTimeMsgBox::DisplayMessage(const QString& text, const QString& caption, UINT, DWORD milliseconds) {
    m_message = text;
    // The caption is reset on every call, so an empty caption gives string 10000 again rather than
    // the previous message's caption.
    m_caption = QString::fromStdString(UiString(kDefaultCaptionId));
    if (!caption.isEmpty()) {
        m_caption = caption;
    }
    setWindowTitle(m_caption);
    m_displayMs = milliseconds;
    m_text->setText(UiWrappableText(m_message));
    // The window is sized before show(), so it appears at its final height.
    fitText();
    show();
    raise();
    // Restarts a timer already running under the same id.
    platform::SetTimer(m_target->hwnd(), kTimerId, milliseconds);
    return 1;
}

void CTimeMsgBox::fitText() {
    constexpr int kWidth = 360, kHeight = 150, kTextHeight = 70;
    const QRect text = m_text->geometry();
    // Example: a text that needs 100 px at width 260 gives grow 30, so the label becomes 100 px
    // tall, OK moves to y 138 and the window becomes 180 px tall.
    int grow = std::max(0, m_text->heightForWidth(text.width()) - kTextHeight);
    if (const QScreen* screen = this->screen()) {
        // Growth is capped at the screen's available height less 150, so the window is never
        // taller than that area.
        grow = std::min(grow, std::max(0, screen->availableGeometry().height() - kHeight));
    }
    m_text->setGeometry(text.x(), text.y(), text.width(), kTextHeight + grow);
    m_ok->move(m_ok->x(), 108 + grow);
    setFixedSize(kWidth, kHeight + grow);
}

void CTimeMsgBox::HideMessage() {
    hide();
}

void CTimeMsgBox::OnOK() {
    platform::KillTimer(m_target->hwnd(), kTimerId);
    hide();  // not destroyed: the object shows the next message
}

void CTimeMsgBox::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the dialog from closing by itself; OnOK stops the timer and hides
    // it instead.
    event->ignore();
    OnOK();
}

void CTimeMsgBox::keyPressEvent(QKeyEvent* event) {
    // Without this, Escape would go to QDialog's reject and leave the timer running; all three
    // keys take the OK path.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnOK();
        return;
    }
    QDialog::keyPressEvent(event);
}

LRESULT CTimeMsgBox::onMessage(UINT msg, WPARAM wParam, LPARAM) {
    // Timers with other ids and other commands are ignored.
    if (msg == platform::WM_TIMER && wParam == kTimerId) {
        // The time-out takes the same road as the OK button.
        platform::PostMessage(m_target->hwnd(), WM_COMMAND, IDOK, 0);
    } else if (msg == WM_COMMAND && wParam == static_cast<WPARAM>(IDOK)) {
        OnOK();
    }
    return 0;
}
