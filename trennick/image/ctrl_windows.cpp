/*
 * CCntrlWnd paints its background colour, unless a content change has asked it to skip the next
 * erase. CScrlWnd keeps a vertical scroll position within the content height minus the widget's
 * height. It scrolls the pixels by the difference and skips that erase. CTextEditWnd is a
 * read-only plain text view with no frame or scroll bars and a grey base. It shows 8-bit text with
 * each CRLF turned into LF.
 */
#include "trennick/image/ctrl_windows.h"

#include "tavicore/ui/ui_window.h"

#include <QPainter>
#include <QPalette>
#include <algorithm>

namespace {
// A COLORREF holds red in its low byte, then green, then blue: 0x000080FF gives red 255, green
// 128, blue 0.
QColor fromColorRef(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
}  // namespace

CCntrlWnd::CCntrlWnd(QWidget* parent) : QWidget(parent) {}

void CCntrlWnd::OnContentChanged() { m_skipErase = true; }

bool CCntrlWnd::EraseBackground(QPainter& painter) {
    // The flag skips one erase only and is cleared here.
    if (m_skipErase) {
        m_skipErase = false;
        return false;
    }
    painter.fillRect(rect(), fromColorRef(m_background));
    return true;
}

void CCntrlWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    EraseBackground(painter);
}

CScrlWnd::CScrlWnd(COLORREF background, QWidget* parent) : CCntrlWnd(parent) { SetBackground(background); }

void CScrlWnd::SetContentHeight(int pixels) {
    m_contentHeight = std::max(0, pixels);
    // Clamps the current position to the new range. With a content height of 250 and a height of
    // 200 the range is 50, so a position of 300 drops to 50.
    scrollTo(m_position);
}

int CScrlWnd::Range() const { return std::max(0, m_contentHeight - height()); }

// At least one step, even when the widget is shorter than kStepPixels.
int CScrlWnd::pageSteps() const { return std::max(1, height() / kStepPixels); }

void CScrlWnd::scrollTo(int position) {
    const int bounded = std::clamp(position, 0, Range());
    if (bounded == m_position) return;
    // Moving from 120 to 80 gives a delta of 40, and the content shifts down 40 pixels.
    const int delta = m_position - bounded;
    m_position = bounded;
    // scroll() has already moved the pixels, so the following paint must not erase them.
    OnContentChanged();
    scroll(0, delta);
    update();
}

CTextEditWnd::CTextEditWnd(const std::string& text, int pointSize, const char* faceName, QWidget* parent)
    : QPlainTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(0);
    QFont font(QString::fromLatin1(faceName != nullptr ? faceName : ""));
    font.setPointSize(std::max(1, pointSize));
    setFont(font);
    QPalette p = palette();
    p.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
    setPalette(p);
    SetText(text);
}

void CTextEditWnd::SetText(const std::string& text) {
    m_text = text;
    // The program's texts (a card's among them) are 8-bit (Windows-1252).
    const QString shown = UiFromAnsi(text);
    // Each Windows line break becomes a single line break.
    setPlainText(QString(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void CTextEditWnd::MoveToRect(const RECT* rectangle) {
    if (rectangle != nullptr) {
        setGeometry(rectangle->left, rectangle->top, rectangle->right - rectangle->left,
                    rectangle->bottom - rectangle->top);
    } else if (QWidget* p = parentWidget()) {
        setGeometry(p->rect());
    }
    update();
}
