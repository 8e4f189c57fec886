#include "trennick/book/bc_wnd.h"

#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kTextSize = 10;
constexpr char kTextFace[] = "MS Serif 8,10,12,14,18,24";
constexpr int kFieldHeight = 20;
constexpr int kField3Height = 50;

// The height a text window needs to show `lines` lines whole in its own font:
// the window lays each line out in the whole pixels its ascent, descent and
// leading (none when negative) take, within the document's margins and the
// window's frame.
int linesHeight(const CTextEditWnd& window, int lines) {
    const QFontMetricsF metrics(window.font());
    const qreal line = std::ceil(metrics.height() + std::max<qreal>(0, metrics.leading()));
    const qreal text = lines * line + 2 * window.document()->documentMargin();
    const QMargins frame = window.contentsMargins();
    return static_cast<int>(std::ceil(text)) + frame.top() + frame.bottom();
}

// The lines the window's text takes when it wraps, as the window wraps it, at
// `width` pixels: each paragraph at least one.
int wrappedLines(const CTextEditWnd& window, int width) {
    QTextOption wrapping;
    wrapping.setWrapMode(window.wordWrapMode());
    int lines = 0;
    for (const QString& paragraph : window.toPlainText().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, window.font());
        layout.setTextOption(wrapping);
        layout.beginLayout();
        int taken = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++taken;
        }
        layout.endLayout();
        lines += std::max(1, taken);
    }
    return lines;
}

// A field's height: its own, or higher when its text needs more lines, so a
// site's information shows whole and the card scrolls to its end.
int fieldHeight(const CTextEditWnd& window, int width, int height) {
    return std::max(height, linesHeight(window, wrappedLines(window, width)));
}
}  // namespace

CBCWnd::CBCWnd(COLORREF background, int margin, int spacing)
    : CScrlWnd(background), m_margin(margin), m_spacing(spacing) {
    setWindowTitle(QStringLiteral("Site Information"));
    m_captionWnd = UiSetControlId(new CTextEditWnd("", kTextSize, kTextFace, this), kCaptionId);
    const int ids[3] = {kField1Id, kField2Id, kField3Id};
    for (int i = 0; i < 3; ++i) m_fieldWnd[i] = UiSetControlId(new CTextEditWnd("", kTextSize, kTextFace, this), ids[i]);
}

void CBCWnd::Create(int left, int top, int width, int height, QWidget* parent, bool framed) {
    setParent(parent);
    if (framed) {
        setGeometry(left + m_margin, top + m_margin, std::max(0, width - 2 * m_margin),
                    std::max(0, height - 2 * m_margin));
    } else {
        setGeometry(left, top, width, height);
    }
    show();
    Layout();
}

void CBCWnd::SetCaption(const std::string& text) {
    m_line1 = text;
    showCaption();
}

void CBCWnd::SetCaption2(const std::string& text) {
    m_line2 = text;
    showCaption();
}

void CBCWnd::showCaption() {
    if (!m_line1.empty() && !m_line2.empty()) {
        m_caption = m_line1 + "\r\n" + m_line2;
    } else {
        m_caption = m_line1.empty() ? m_line2 : m_line1;
    }
    m_captionWnd->SetText(m_caption);
}

void CBCWnd::setField(int index, const std::string& text) {
    m_fields[index] = text;
    m_fieldWnd[index]->SetText(text);
}

void CBCWnd::SetField1Text(const std::string& text) { setField(0, text); }
void CBCWnd::SetField2Text(const std::string& text) { setField(1, text); }
void CBCWnd::SetField3Text(const std::string& text) { setField(2, text); }

void CBCWnd::Layout(const RECT* area) {
    const RECT client{0, 0, width(), height()};
    const RECT r = area != nullptr ? *area : client;
    const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int left = r.left + m_spacing;
    const int textWidth = std::max(0, (r.right - scrollBar - 2 * m_spacing) - left);
    const int captionTop = r.top + m_spacing + m_margin;
    // The caption box is at least the margin and a field's height, and as high
    // as its two lines need in the font they are drawn with; the fields below
    // move down with it.
    const int captionHeight = std::max(m_margin + kFieldHeight, linesHeight(*m_captionWnd, 2));
    const int field1Top = captionTop + captionHeight + m_margin;
    const int field1Height = fieldHeight(*m_fieldWnd[0], textWidth, kFieldHeight);
    const int field2Height = fieldHeight(*m_fieldWnd[1], textWidth, kFieldHeight);
    const int field2Top = field1Top + field1Height + m_margin;
    const int field3Top = field2Top + field2Height + m_margin;
    m_captionWnd->setGeometry(left, captionTop, textWidth, captionHeight);
    m_fieldWnd[0]->setGeometry(left, field1Top, textWidth, field1Height);
    m_fieldWnd[1]->setGeometry(left, field2Top, textWidth, field2Height);
    const int field3Height = fieldHeight(*m_fieldWnd[2], textWidth, kField3Height);
    m_fieldWnd[2]->setGeometry(left, field3Top, textWidth, field3Height);
    ThumbTo(0);
    // What field 3 took beyond its own height is scrolled to as well.
    const int end = field3Top + field3Height - kField3Height;
    m_scrollRange = end >= r.bottom ? (end - r.bottom) / kStepPixels + 1 : 0;
    SetContentHeight(m_scrollRange > 0 ? height() + m_scrollRange * kStepPixels : 0);
    update();
}

void CBCWnd::resizeEvent(QResizeEvent* event) {
    CScrlWnd::resizeEvent(event);
    Layout();
}
