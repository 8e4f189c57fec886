/*
 * Draws a clock as one to three pairs of seven-segment digits, with colon dots between pairs,
 * painted as plain QPainter rectangles. Create clamps the pair count and then runs the two layout
 * steps in order: RecalcLayout takes the digit size from the current height, then SizeToContent
 * fixes the widget size from that digit size. SetTime stores the values and schedules a repaint.
 * paintEvent then walks the pairs from left to right, moving one x position forward past each
 * colon and digit.
 */
#include "tavicore/ui/digit_panel.h"

#include "tavicore/ui/ui_window.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cstdio>

namespace {

// Segments a to g of each digit, as bits 0 to 6.
constexpr unsigned char kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
constexpr int kMargin = 3;
constexpr int kColonWidth = 5;

}  // namespace

CDigitPanel::CDigitPanel() = default;

CDigitPanel::~CDigitPanel() = default;

BOOL CDigitPanel::Create(QWidget* parent, UINT id, int groups, int style) {
    setParent(parent);
    UiSetControlId(this, int(id));
    // Clamping keeps m_groups usable as the last index into paintEvent's three values: 0 shows
    // hours only, 2 shows hours, minutes and seconds, and any larger argument becomes 2.
    m_groups = std::clamp(groups, 0, 2);
    m_style = style;
    RecalcLayout();
    SizeToContent();
    show();
    return TRUE;
}

void CDigitPanel::SetTime(WORD hour, WORD minute, WORD second) {
    // Each value is kept under 100, so its tens digit (value / 10) stays a valid index 0 to 9 into
    // kSegments; an hour of 123 is shown as 23.
    m_hour = hour % 100;
    m_minute = minute % 100;
    m_second = second % 100;
    update();
}

void CDigitPanel::RecalcLayout() {
    // The digit height is the panel's height less both margins, held between 12 and 24, starting
    // from 16 while there is no height yet. A 40-pixel panel gives min(34, 24) = 24, and a width
    // of 24 * 9 / 16 = 13.
    m_digitHeight = std::max(12, std::min(height() > 0 ? height() - 2 * kMargin : 16, 24));
    m_digitWidth = std::max(7, m_digitHeight * 9 / 16);
}

void CDigitPanel::SizeToContent() {
    const int pairs = 1 + m_groups;
    // Each pair takes two digits, each followed by 2 pixels, and colons sit only between pairs.
    // Three pairs at width 9 and height 16 give 6 + 3 * 2 * 11 + 2 * 5 = 82 wide by 22 high.
    setFixedSize(2 * kMargin + pairs * 2 * (m_digitWidth + 2) + (pairs - 1) * kColonWidth,
                 m_digitHeight + 2 * kMargin);
}

void CDigitPanel::DestroyPanel() {
    hide();
    setParent(nullptr);
}

QString CDigitPanel::Text() const {
    char text[32];
    // Any group count other than 2 gives the shorter hh:mm form.
    if (m_groups == 2) {
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(m_hour), unsigned(m_minute), unsigned(m_second));
    } else {
        std::snprintf(text, sizeof text, "%02u:%02u", unsigned(m_hour), unsigned(m_minute));
    }
    return QString::fromLatin1(text);
}

void CDigitPanel::drawDigit(QPainter& p, int x, int digit) const {
    // The segment thickness is an eighth of the height but at least 2; at height 16 it is 2, so a
    // horizontal segment is w - 4 wide and each vertical half is h / 2 - t tall.
    const int w = m_digitWidth, h = m_digitHeight, t = std::max(2, h / 8), y = kMargin;
    const int mid = y + h / 2;
    const QRect segments[7] = {
        {x + t, y, w - 2 * t, t},               // a
        {x + w - t, y + t, t, h / 2 - t},       // b
        {x + w - t, mid, t, h / 2 - t},         // c
        {x + t, y + h - t, w - 2 * t, t},       // d
        {x, mid, t, h / 2 - t},                 // e
        {x, y + t, t, h / 2 - t},               // f
        {x + t, mid - t / 2, w - 2 * t, t},     // g
    };
    const QColor lit = m_style == 1 ? QColor(255, 48, 32) : QColor(32, 32, 32);
    const QColor dark = m_style == 1 ? QColor(60, 16, 12) : QColor(200, 200, 200);
    for (int s = 0; s < 7; ++s) {
        // Bit s of the digit's table entry picks lit or dark for segment s, so unlit segments are
        // still drawn, in the dark colour, rather than skipped.
        p.fillRect(segments[s], (kSegments[digit] >> s) & 1 ? lit : dark);
    }
}

void CDigitPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), m_style == 1 ? QColor(16, 16, 16) : QColor(230, 230, 230));
    const int values[3] = {m_hour, m_minute, m_second};
    int x = kMargin;
    // The loop runs m_groups + 1 times, matching the pair count that SizeToContent sized the panel
    // for.
    for (int pair = 0; pair <= m_groups; ++pair) {
        if (pair > 0) {
            const QColor dot = m_style == 1 ? QColor(255, 48, 32) : QColor(32, 32, 32);
            // The colon's two dots sit at one third and two thirds of the digit height, inside the
            // kColonWidth gap that x then skips.
            p.fillRect(x + 1, kMargin + m_digitHeight / 3, 2, 2, dot);
            p.fillRect(x + 1, kMargin + 2 * m_digitHeight / 3, 2, 2, dot);
            x += kColonWidth;
        }
        drawDigit(p, x, values[pair] / 10);
        x += m_digitWidth + 2;
        drawDigit(p, x, values[pair] % 10);
        x += m_digitWidth + 2;
    }
}
