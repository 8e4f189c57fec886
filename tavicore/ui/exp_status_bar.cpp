/*
 * Runs the event explorer's status bar, which holds a hidden Cancel button and a hidden progress
 * bar side by side. The constructor builds both widgets, styles them from the resource font, and
 * last creates the message target whose messages all go through onMessage. Progress is driven only
 * by the four private messages. Position and stepping messages show the bar, and it hides again
 * only through HideProgress. Cancel only raises the caller's flag and leaves acting on it to
 * whoever holds the flag.
 */
#include "tavicore/ui/exp_status_bar.h"

#include "tavicore/ui/ui_resources.h"

#include <QFont>
#include <QProgressBar>

#include <cstdlib>

CExpStatusBar::CExpStatusBar(std::atomic<bool>* cancel, QWidget* parent)
    : QStatusBar(parent), m_cancelEvent(cancel) {
    // Fonts are Unicode here: no character set has to be picked by language.
    const std::string face = UiString(kFontFaceString);
    const std::string height = UiString(kFontHeightString);
    QFont font(face.empty() ? QString("DejaVu Sans") : QString::fromStdString(face));
    // A missing height, or one that atoi cannot read or that is not positive, falls back to 8
    // points: "abc" gives 0 and "-3" gives -3, and both end up as 8.
    const int points = height.empty() ? 8 : std::atoi(height.c_str());
    font.setPointSize(points > 0 ? points : 8);
    font.setWeight(QFont::Normal);
    setFont(font);
    m_cancel = UiSetControlId(new CMxNfsBtn(this), kCancelId);
    m_cancel->setText("Cancel");
    m_cancel->setFont(font);
    m_cancel->hide();
    m_progress = UiSetControlId(new QProgressBar(this), kProgressId);
    m_progress->setTextVisible(false);
    m_progress->hide();
    addWidget(m_cancel);
    addWidget(m_progress, 1);
    QObject::connect(m_cancel, &QPushButton::clicked, [this] { OnCancel(); });
    // The target is created after both widgets exist, so onMessage never runs with a null button
    // or bar.
    m_target = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return onMessage(msg, wParam, lParam); });
}

CExpStatusBar::~CExpStatusBar() = default;

void CExpStatusBar::HideProgress() { m_progress->hide(); }

void CExpStatusBar::ShowCancel() { m_cancel->show(); }

void CExpStatusBar::HideCancel() { m_cancel->hide(); }

void CExpStatusBar::OnCancel() {
    if (m_cancelEvent != nullptr) {
        *m_cancelEvent = true;
    }
}

// Returns 1 for each of the four progress messages and 0 for any other message.
LRESULT CExpStatusBar::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_STATUS_PROGRESS_RANGE:
        // Both ends are 16-bit numbers.
        m_progress->setRange(int(WORD(wParam)), int(WORD(lParam)));
        return 1;
    case WM_STATUS_PROGRESS_STEP:
        // Stored only for later STEPIT messages; the bar itself is left unchanged, and the step
        // starts at 1.
        m_step = int(wParam);
        return 1;
    case WM_STATUS_PROGRESS_POS:
        m_progress->show();
        m_progress->setValue(int(wParam));
        return 1;
    case WM_STATUS_PROGRESS_STEPIT: {
        m_progress->show();
        int next = m_progress->value() + m_step;
        // A stepping bar wraps back to its low end, as a progress control does.
        if (next > m_progress->maximum()) next = m_progress->minimum() + (next - m_progress->maximum()) - 1;
        m_progress->setValue(next);
        return 1;
    }
    default:
        return 0;
    }
}
