/*
 * Makes the program's small controls. CMyImageCtrl reads a DIB from a file or resource, keeps the
 * geometry it had at its first load as its home, shrinks and centres itself inside that home, and
 * paints the whole DIB stretched into itself with an optional white overlay. CMyStaticText keeps
 * its shaped text and measured width between paints and repaints only when the text, style or font
 * changes. The slider and animation controls only get a light-grey palette, and CCutTextCtrl keeps
 * the full text but shows a prefix of it. Each context menu is built fresh on a right click and
 * deleted once exec returns.
 */
#include "trennick/image/my_controls.h"

#include "tavicore/ui/ui_resources.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

const QColor kLightGrey(192, 192, 192);

// Both the Window and Button roles are set; without auto-fill the Window colour would not be
// painted under the widget.
void paintLightGrey(QWidget* widget) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, kLightGrey);
    p.setColor(QPalette::Button, kLightGrey);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

// The family and point size come from user-interface strings 311 and 321; a size that atoi reads
// as zero, negative or not a number falls back to 8.
QFont languageFont() {
    QFont font(QString::fromStdString(UiString(311, "DejaVu Sans")));
    const int points = std::atoi(UiString(321, "8").c_str());
    font.setPointSize(points > 0 ? points : 8);
    font.setWeight(QFont::Normal);
    return font;
}

}  // namespace

// ---- CMyImageCtrl ---------------------------------------------------------------

CMyImageCtrl::CMyImageCtrl(QWidget* parent) : QWidget(parent) {}

CMyImageCtrl::~CMyImageCtrl() { DestroyDIB(m_dib); }

// The home is taken only once, before the first picture shrinks the control; taking it again at a
// later load would shrink the home each time.
void CMyImageCtrl::noteHome() {
    if (m_home.isNull()) m_home = geometry();
}

// An empty name means nothing is shown, so that case always loads. The old picture is freed before
// the read, so an unreadable file leaves the control empty at its current geometry.
void CMyImageCtrl::LoadImageFile(const std::string& fileName) {
    if (!m_name.empty() && ::strcasecmp(fileName.c_str(), m_name.c_str()) == 0) return;
    noteHome();
    FreeImage(false);
    m_dib = ReadDIBFile(fileName.c_str());
    if (m_dib == nullptr) return;
    m_name = fileName;
    buildPalette();
    fit();
}

// A resource that gives no bitmap returns before anything changes, so the old picture stays. The
// non-empty name is needed because paintEvent draws nothing without one.
void CMyImageCtrl::LoadImageResource(UINT bitmapId) {
    const QPixmap bitmap = UiBitmap(bitmapId);
    if (bitmap.isNull()) return;
    noteHome();
    FreeImage(false);
    m_dib = BitmapToDIB(bitmap.toImage());
    if (m_dib == nullptr) return;
    m_name = "A";
    buildPalette();
    fit();
}

// The overlay is cleared here, and every load calls this first, so an overlay set before a load is
// lost.
void CMyImageCtrl::FreeImage(bool restore) {
    DestroyDIB(m_dib);
    m_dib = nullptr;
    m_name.clear();
    m_palette.clear();
    if (restore && !m_home.isNull()) setGeometry(m_home);
    m_overlay.clear();
    update();
}

void CMyImageCtrl::SetOverlayText(const QString& text, const QPoint& at) {
    m_overlay = text;
    m_overlayAt = at;
    update();
}

// The first DWORD of the block is the header's size, which tells a core header from the others.
// Entries are stored blue, green, red, so e[2] is red. A DIB with no colour table, such as a
// 24-bit one, leaves the palette empty.
void CMyImageCtrl::buildPalette() {
    m_palette.clear();
    const WORD colours = DIBNumColors(m_dib);
    if (colours == 0) return;
    DWORD headerBytes = 0;
    std::memcpy(&headerBytes, m_dib, sizeof headerBytes);
    // Three-byte entries after a core header, four-byte after the others.
    const std::size_t entryBytes = headerBytes == sizeof(BITMAPCOREHEADER) ? 3 : 4;
    const BYTE* table = DIBColorTable(m_dib);
    for (WORD i = 0; i < colours; ++i) {
        const BYTE* e = table + i * entryBytes;
        m_palette.push_back(qRgb(e[2], e[1], e[0]));
    }
}

// DIBSize packs the width in the low 16 bits and the height in the high 16. Example: a home of 200
// x 150 and a picture of 176 x 144 give a 176 x 144 control at 12 pixels right of the home's left
// and 3 below its top; a 352 x 288 picture gives the whole 200 x 150 home.
void CMyImageCtrl::fit() {
    const DWORD size = DIBSize(m_dib);
    const int width = std::min<int>(size & 0xFFFF, m_home.width());
    const int height = std::min<int>(size >> 16, m_home.height());
    const QRect shown(m_home.left() + (m_home.width() - width) / 2, m_home.top() + (m_home.height() - height) / 2,
                      width, height);
    if (shown != geometry()) setGeometry(shown);
    update();
}

void CMyImageCtrl::paintEvent(QPaintEvent*) {
    if (m_dib == nullptr || m_name.empty()) return;
    QPainter painter(this);
    // The DIB is converted anew at every paint.
    const QImage image = DIBToBitmap(this, m_dib);
    if (image.isNull()) return;
    // The whole picture, stretched into the control (its size is the
    // picture's, each side cut to the home's), never only its corner.
    painter.drawImage(rect(), image);
    if (!m_overlay.isEmpty()) {
        painter.setPen(Qt::white);
        // drawText with a point places the text's baseline there.
        painter.drawText(m_overlayAt, m_overlay);
    }
}

// The menu is parented to `owner`; the caller deletes it. The action's data carries kCmdCopy so a
// caller can find it among others.
QMenu* CMyImageCtrl::BuildContextMenu(QWidget* owner) {
    auto* menu = new QMenu(owner);
    QAction* copy = menu->addAction(QStringLiteral("Copy"), this, [this] { CopyToClipboard(); });
    copy->setData(kCmdCopy);
    copy->setEnabled(HasPicture());
    return menu;
}

void CMyImageCtrl::CopyToClipboard() {
    if (m_dib == nullptr) return;
    // The wait cursor covers the conversion and the clipboard write, and is restored even when the
    // clipboard takes the image at once.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QGuiApplication::clipboard()->setImage(DIBToBitmap(this, m_dib));
    QGuiApplication::restoreOverrideCursor();
}

void CMyImageCtrl::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = BuildContextMenu(this);
    menu->exec(event->globalPos());
    delete menu;
}

// ---- CMyStaticText --------------------------------------------------------------

CMyStaticText::CMyStaticText(QWidget* parent) : QWidget(parent) {
    setFont(languageFont());
    // Every style fills the whole rectangle under its text: a new text
    // repaints the control alone, not the window behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Plain text, so a text that looks like markup shows as typed.
    m_shaped.setTextFormat(Qt::PlainText);
}

void CMyStaticText::SetText(const QString& text) {
    // Figures given again each period, as a rule unchanged, paint nothing.
    if (text == m_text) return;
    m_text = text;
    m_shaped.setText(text);
    // -1 makes the next paint measure the new text.
    m_advance = -1;
    // An empty text paints nothing: the window behind it shows.
    setAttribute(Qt::WA_OpaquePaintEvent, !text.isEmpty());
    update();
}

void CMyStaticText::changeEvent(QEvent* event) {
    // The cached width belongs to the old font, so it is measured again.
    if (event->type() == QEvent::FontChange) m_advance = -1;
    QWidget::changeEvent(event);
}

void CMyStaticText::SetStyle(int style) {
    m_style = style;
    update();
}

// The line where drawText puts it in `area`: centred, or at the left edge,
// and centred in height, to the fraction of a pixel.
void CMyStaticText::paintShaped(QPainter& painter, const QRect& area, int alignment) {
    const QFontMetricsF metrics(painter.font());
    // Only AlignHCenter is tested; any other alignment puts the text at the area's left edge.
    // Example: an area 100 wide and a text 40 wide give x = 30.
    if (m_advance < 0) m_advance = metrics.horizontalAdvance(m_text);
    const QSizeF size(m_advance, metrics.height());
    const qreal x = (alignment & Qt::AlignHCenter) != 0 ? (area.width() - size.width()) / 2 : 0;
    painter.drawStaticText(QPointF(area.left() + x, area.top() + (area.height() - size.height()) / 2), m_shaped);
}

void CMyStaticText::paintEvent(QPaintEvent*) {
    if (m_text.isEmpty()) return;
    QPainter painter(this);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    // Each branch fills the whole rectangle first, as the opaque-paint attribute set for a
    // non-empty text requires.
    switch (m_style) {
    case 1:
        painter.fillRect(rect(), QColor(128, 128, 128));
        painter.setPen(Qt::black);
        paintShaped(painter, rect(), flags);
        painter.setPen(Qt::white);
        // The second pass, one pixel right and down, is painted over the first.
        paintShaped(painter, rect().translated(1, 1), flags);
        break;
    case 2:
        painter.fillRect(rect(), Qt::black);
        painter.setPen(QColor(0, 255, 0));
        paintShaped(painter, rect(), flags);
        break;
    default:
        painter.fillRect(rect(), kLightGrey);
        painter.setPen(Qt::black);
        paintShaped(painter, rect(), Qt::AlignLeft | Qt::AlignVCenter);
        break;
    }
}

// ---- light-grey controls ----------------------------------------------------------

CMyAnimCtrl::CMyAnimCtrl(QWidget* parent) : CAnimateCtrl(parent) { paintLightGrey(this); }

CMySliderCtrl::CMySliderCtrl(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    paintLightGrey(this);
}

// ---- CCutTextCtrl ------------------------------------------------------------------

CCutTextCtrl::CCutTextCtrl(int maxShownChars, QWidget* parent) : QLabel(parent), m_maxShown(std::max(0, maxShownChars)) {}

// QString::left returns the whole string when it is no longer than the limit. The full text is
// kept for FullText and for enabling Clear; the second text is only stored.
void CCutTextCtrl::SetText(const QString& text, const QString& second) {
    m_full = text;
    m_second = second;
    setText(m_full.left(m_maxShown));
}

QMenu* CCutTextCtrl::BuildContextMenu(QWidget* owner) {
    auto* menu = new QMenu(owner);
    // OnDo does nothing in this class; a derived control gives the command its meaning.
    QAction* act = menu->addAction(QStringLiteral("Open"), this, [this] { OnDo(); });
    act->setData(kCmdDo);
    QAction* clear = menu->addAction(QStringLiteral("Clear"), this, [this] { SetText(QString(), QString()); });
    clear->setData(kCmdClear);
    clear->setEnabled(!m_full.isEmpty());
    return menu;
}

void CCutTextCtrl::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = BuildContextMenu(this);
    menu->exec(event->globalPos());
    delete menu;
}
