/*
 * Draws a push button from resource bitmaps. LoadBitmaps loads the up face at once and fixes the
 * button to its size, and records the other faces' ids so face() loads each one on first use.
 * paintEvent picks the disabled face, then the down face (pressed or checked), then the focus
 * face, and falls back to the up face when the chosen one is missing. Without an up face,
 * QPushButton draws its text.
 */
#include "trennick/image/bitmap_button.h"

#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"

#include <QPainter>

namespace trennick {

CBitmapButton::CBitmapButton(WPARAM id, const char* fallbackText, QWidget* parent)
    : QPushButton(QString::fromLatin1(fallbackText), parent), m_id(id) {
    UiSetControlId(this, static_cast<int>(id));
    // The tooltip is the resource string for the id, or the fallback text.
    setToolTip(QString::fromStdString(UiString(static_cast<UINT>(id), fallbackText)));
}

bool CBitmapButton::LoadBitmaps(const ButtonBitmaps& bitmaps) {
    m_bitmaps = bitmaps;
    // The up face sets the button's size; the others wait for their first use.
    m_up = bitmaps.up != 0 ? UiBitmap(bitmaps.up) : QPixmap();
    // Clearing loaded makes a repeated LoadBitmaps reload these faces instead of keeping the old
    // pixmaps.
    m_down = Face{bitmaps.down, false, QPixmap()};
    m_focus = Face{bitmaps.focus, false, QPixmap()};
    m_disabled = Face{bitmaps.disabled, false, QPixmap()};
    if (!m_up.isNull()) setFixedSize(m_up.size());
    update();
    return !m_up.isNull();
}

QSize CBitmapButton::sizeHint() const { return m_up.isNull() ? QPushButton::sizeHint() : m_up.size(); }

const QPixmap& CBitmapButton::face(Face& face) {
    if (!face.loaded) {
        // loaded is set even when the bitmap is missing, so a missing face is tried only once and
        // stays a null pixmap.
        face.loaded = true;
        if (face.id != 0) face.pixmap = UiBitmap(face.id);
    }
    return face.pixmap;
}

void CBitmapButton::paintEvent(QPaintEvent* event) {
    if (m_up.isNull()) {
        QPushButton::paintEvent(event);
        return;
    }
    const QPixmap* shown = &m_up;
    // The checks short-circuit, so a face is only loaded once its state applies.
    if (!isEnabled() && !face(m_disabled).isNull()) {
        shown = &m_disabled.pixmap;
    } else if ((isDown() || isChecked()) && !face(m_down).isNull()) {
        shown = &m_down.pixmap;
    } else if (hasFocus() && !face(m_focus).isNull()) {
        shown = &m_focus.pixmap;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, *shown);
}

}  // namespace trennick
