/*
 * Keeps one video picture as a packed device-independent bitmap (header, colour table, bottom-up
 * rows) and paints it with a frame line, an optional label and an optional no-video text. A
 * decoded picture is announced by TookPendingPicture, which only rewrites the header and sets two
 * flags. The pixels are pulled from the decoder through m_writer lazily, first into the 32-bit
 * live image m_live and then, via syncRows, into the packed rows. DrawPicture and WritePicture use
 * the live image or the decoder directly when the draw rectangle matches the picture size, and
 * fall back to the packed rows otherwise. Bits, ResizePicture and the fallback paths call syncRows
 * first, so the packed rows always match the latest picture when read.
 */
#include "trennick/video/video_dib.h"

#include "common/lumo_deb.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_resources.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Capacity of the no-video text: the constructor's buffer holds two more bytes and is cut at this
// index, so at most 126 characters are kept.
constexpr DWORD kNoVideoTextChars = 126;

// COLORREF holds red in the low byte, then green, then blue; for example 0x0000FF gives pure red.
QColor colour(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Only 4-, 8- and 24-bit pictures up to the fixed maximum size are accepted, since the one
// allocated block is sized for that maximum.
bool pictureSizeTaken(int width, int height, int bits) {
    return width > 0 && height > 0 && width <= kMaxPictureWidth && height <= kMaxPictureHeight &&
           (bits == 24 || bits == 8 || bits == 4);
}

}  // namespace

// Rows are padded to four bytes: width 5 at 24 bits is 15 bytes, rounded to 16, so height 2 gives
// biSizeImage 32. 4- and 8-bit pictures get 16 and 256 table entries; 24-bit gets none.
void FillPictureHeader(BITMAPINFOHEADER& header, int width, int height, int bits) {
    header = BITMAPINFOHEADER{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = WORD(bits);
    header.biSizeImage = DWORD(((width * bits / 8 + 3) & ~3) * height);
    header.biClrUsed = bits == 4 ? 16 : bits == 8 ? 256 : 0;
}

CDib::CDib() {
    m_labelFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    m_labelFont.setBold(true);
    m_secondFont = m_labelFont;
    m_secondFont.setPixelSize(18);
    // The no-video text and its visibility come from the "Video" product key; the buffer starts
    // with the default text.
    CKcReg reg = ProductKey("Video");
    char text[kNoVideoTextChars + 2] = "NO VIDEO";
    DWORD size = sizeof text;
    reg.GetStringDefault(nullptr, "NoVideoText", text, &size);
    text[kNoVideoTextChars] = '\0';
    m_noVideoText = text;
    reg.GetDwordDefault(nullptr, "NoVideoTextVisible", &m_noVideoVisible);
}

CDib::~CDib() { FreePicture(); }

// The block is allocated once at its fixed size and reused by later calls; only the header and
// table change with the size.
BOOL CDib::CreatePicture(int width, int height, int bits, QWidget* target) {
    if (!pictureSizeTaken(width, height, bits)) return FALSE;
    if (m_picture == nullptr) m_picture = AllocDIB(kPictureBlockBytes);
    if (m_picture == nullptr) return FALSE;
    m_target = target;
    return ResizePicture(width, height, bits);
}

BOOL CDib::ResizePicture(int width, int height, int bits) {
    if (m_picture == nullptr || !pictureSizeTaken(width, height, bits)) return FALSE;
    syncRows();  // the rows keep the picture they had, as the header changes
    BITMAPINFOHEADER header;
    FillPictureHeader(header, width, height, bits);
    std::memcpy(m_picture, &header, sizeof header);
    // The 16 standard colours, repeated to fill the table.
    static const BYTE kColours[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                         {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                         {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                         {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    // Table entries follow the header in blue, green, red, reserved order; for 24 bits biClrUsed
    // is 0 and the loop writes nothing.
    BYTE* table = m_picture + sizeof header;
    for (DWORD i = 0; i < header.biClrUsed; ++i) {
        const BYTE* c = kColours[i % 16];
        table[i * 4] = c[2];
        table[i * 4 + 1] = c[1];
        table[i * 4 + 2] = c[0];
        table[i * 4 + 3] = 0;
    }
    // Starting a new draw sequence marks the next paint as the first one again.
    BeginDraw();
    return TRUE;
}

void CDib::FreePicture() {
    if (m_picture != nullptr) DestroyDIB(m_picture);
    m_picture = nullptr;
    // Clearing both flags keeps syncRows and liveRowsFromDecoder from touching a freed block.
    m_liveNewer = false;
    m_liveHeld = false;
}

// Only the header changes here; the rows stay stale until syncRows or a direct draw pulls the
// picture the decoder holds.
void CDib::TookPendingPicture(int width, int height) {
    if (m_picture == nullptr || !pictureSizeTaken(width, height, 24)) return;
    BITMAPINFOHEADER header;
    FillPictureHeader(header, width, height, 24);
    std::memcpy(m_picture, &header, sizeof header);
    m_liveNewer = true;
    m_liveHeld = true;
}

// Const but changes cached state. The held flag is cleared before the pull, so a failed pull is
// not retried and m_live keeps the previous picture.
void CDib::liveRowsFromDecoder() const {
    if (!m_liveHeld) return;
    m_liveHeld = false;
    // The live image is allocated once at the maximum size and reused, so its stride does not
    // depend on the current picture size.
    if (m_live.isNull()) m_live = QImage(kMaxPictureWidth, kMaxPictureHeight, QImage::Format_RGB32);
    if (m_live.isNull() || !m_writer ||
        !m_writer(m_live.bits(), int(m_live.bytesPerLine()), Width(), Height())) {
        LUMO_TRACE(3, "CDib: the decoder no longer holds the picture taken; the live rows keep the one before");
    }
}

// Converts the live 32-bit rows into packed 24-bit blue, green, red rows: live row 0 becomes the
// last packed row, height - 1.
void CDib::syncRows() const {
    if (!m_liveNewer) return;
    liveRowsFromDecoder();
    m_liveNewer = false;
    const int width = Width();
    const int height = Height();
    const std::size_t stride = DIBRowBytes(width, 24);
    BYTE* rows = FindDIBBits(m_picture);
    for (int y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(m_live.constScanLine(y));
        BYTE* to = rows + std::size_t(height - 1 - y) * stride;  // bottom-up
        for (int x = 0; x < width; ++x) {
            to[3 * x] = BYTE(qBlue(from[x]));
            to[3 * x + 1] = BYTE(qGreen(from[x]));
            to[3 * x + 2] = BYTE(qRed(from[x]));
        }
    }
}

void CDib::DrawPicture(QPainter& dc, BOOL noVideo) {
    const int width = Width();
    const int height = Height();
    // RECT right and bottom are exclusive, so a 320-wide picture matches a rectangle with right -
    // left of 320.
    const bool ownSize = m_drawRect.right - m_drawRect.left == width && m_drawRect.bottom - m_drawRect.top == height;
    if (!m_liveNewer || !ownSize || !m_bEnablePainting) {
        DrawVideoBitmap(Picture(), dc, noVideo);
        return;
    }
    // This fast path leaves m_liveNewer set, so the packed rows are still synced later when
    // something reads them.
    liveRowsFromDecoder();
    dc.drawImage(QPoint(m_drawRect.left, m_drawRect.top), m_live, QRect(0, 0, width, height));
    m_firstDraw = false;
    drawMarks(dc, noVideo);
}

// Window point p lands at image pixel p + origin. Returns false before writing anything when the
// image is not plain 32-bit, unshared and at scale 1, or when a label or no-video text needs the
// painter.
bool CDib::WritePicture(QImage& image, const QPoint& origin, const QRegion& region, BOOL noVideo) {
    const int width = Width();
    const int height = Height();
    const QRect draw(m_drawRect.left, m_drawRect.top, m_drawRect.right - m_drawRect.left,
                     m_drawRect.bottom - m_drawRect.top);
    const QImage::Format format = image.format();
    const bool plainImage = (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                             format == QImage::Format_ARGB32_Premultiplied) &&
                            image.devicePixelRatio() == 1.0 && image.isDetached();
    if (!plainImage || m_picture == nullptr || !m_bEnablePainting || draw.width() < 2 || draw.height() < 2 ||
        width < 2 || height < 2 || !m_label.empty() || (noVideo && m_noVideoVisible == 1)) {
        return false;
    }
    const QRect target = image.rect().translated(-origin);  // the image in window coordinates
    const bool ownSize = draw.width() == width && draw.height() == height;
    if (m_liveNewer && ownSize) {
        // A picture the decoder still holds, painted whole, goes straight
        // from the decoder into the image: no copy through the live rows.
        if (m_liveHeld && region.rectCount() == 1 && region.boundingRect().contains(draw) && target.contains(draw) &&
            writeHeldPicture(image, draw.translated(origin))) {
            m_firstDraw = false;
            return true;
        }
        liveRowsFromDecoder();
        // Each piece is clipped to the draw rectangle and the image before copying, so every row
        // read from m_live lies within the picture.
        for (const QRect& piece : region) {
            const QRect r = piece & draw & target;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                auto* to = reinterpret_cast<QRgb*>(image.scanLine(y + origin.y())) + (r.left() + origin.x());
                const auto* from = reinterpret_cast<const QRgb*>(m_live.constScanLine(y - draw.top())) +
                                   (r.left() - draw.left());
                std::memcpy(to, from, std::size_t(r.width()) * sizeof(QRgb));
            }
        }
    } else {
        // The packed rows (a picture of another size stretched within the
        // frame's right line, as DrawVideoBitmap paints it) straight into
        // the image; a depth the canvas does not write goes to the painter.
        syncRows();
        QRect to = draw;
        // QRect right is inclusive; dropping one pixel matches the RECT right -= 1 in
        // DrawVideoBitmap.
        if (!ownSize) to.setRight(to.right() - 1);
        for (const QRect& piece : region) {
            if (!m_canvas.Write(image, to.translated(origin), (piece & draw & target).translated(origin),
                                m_picture)) {
                // A refusal here can come after earlier pieces were written.
                return false;
            }
        }
    }
    // The frame line goes last so it covers the picture's edge pixels, as drawMarks does after
    // painting.
    writeFrameLine(image, origin, region & draw & target, draw);
    m_firstDraw = false;
    return true;
}

// The frame line over the draw rectangle's edges, within `region` (window
// coordinates, inside the image), as DrawFrameRect paints it. Opaque pixels
// in all three formats.
void CDib::writeFrameLine(QImage& image, const QPoint& origin, const QRegion& region, const QRect& draw) {
    // Horizontal edges fill the whole span of a piece; on other rows a side pixel is set only when
    // the piece reaches that edge of the draw rectangle.
    const QRgb line = colour(kVideoFrameColour).rgb();
    for (const QRect& r : region) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y + origin.y())) + origin.x();
            if (y == draw.top() || y == draw.bottom()) {
                std::fill(row + r.left(), row + r.right() + 1, line);
                continue;
            }
            if (r.left() == draw.left()) row[r.left()] = line;
            if (r.right() == draw.right()) row[r.right()] = line;
        }
    }
}

// The caller has checked that the rectangle lies inside the image, so the decoder writes straight
// into the image rows at the image's own stride.
bool CDib::writeHeldPicture(QImage& image, const QRect& at) {
    auto* rows = reinterpret_cast<QRgb*>(image.scanLine(at.top())) + at.left();
    const int stride = int(image.bytesPerLine());
    if (!m_writer || !m_writer(reinterpret_cast<BYTE*>(rows), stride, at.width(), at.height())) return false;
    // The frame line over the picture's edges, as the copy writes it.
    const QRgb line = colour(kVideoFrameColour).rgb();
    for (int y = 0; y < at.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(reinterpret_cast<BYTE*>(rows) + std::ptrdiff_t(y) * stride);
        if (y == 0 || y == at.height() - 1) {
            std::fill(row, row + at.width(), line);
        } else {
            row[0] = line;
            row[at.width() - 1] = line;
        }
    }
    return true;
}

void CDib::BeginDraw() {
    // EndDraw runs first so a new sequence always starts from a closed one.
    EndDraw();
    m_drawing = true;
    m_firstDraw = true;
}

void CDib::EndDraw() { m_drawing = false; }

// Syncing first makes the returned rows hold the latest picture, not one left stale by
// TookPendingPicture.
BYTE* CDib::Bits() const {
    syncRows();
    return m_picture != nullptr ? FindDIBBits(m_picture) : nullptr;
}

int CDib::Width() const {
    if (m_picture == nullptr) return 0;
    BITMAPINFOHEADER header;
    // The header is copied out rather than cast, so the block's alignment does not matter.
    std::memcpy(&header, m_picture, sizeof header);
    return header.biWidth;
}

int CDib::Height() const {
    if (m_picture == nullptr) return 0;
    BITMAPINFOHEADER header;
    std::memcpy(&header, m_picture, sizeof header);
    return header.biHeight;
}

void CDib::ClearPicture() {
    if (m_picture == nullptr) return;
    std::memset(Bits(), 0, std::size_t(Width()) * std::size_t(Height()) * 3);
}

void CDib::SetDrawRect(const RECT& rectangle, const char* label) {
    m_drawRect = rectangle;
    // A null label clears it; longer labels are cut to 256 characters.
    m_label = label != nullptr ? std::string(label).substr(0, 256) : std::string();
}

void CDib::DrawFrameRect(QPainter& dc, const RECT& r, int penWidth, COLORREF c) {
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    // For r from (0,0) to (4,3) the strips cover rows 0 and 2 and columns 0 and 3, because right
    // and bottom are exclusive.
    if (penWidth == 1 && width >= 2 && height >= 2) {
        // The four one-pixel sides as filled strips: the same pixels as the
        // closed one-pixel outline, without stroking a path at each picture.
        const QColor line = colour(c);
        dc.fillRect(r.left, r.top, width, 1, line);
        dc.fillRect(r.left, r.bottom - 1, width, 1, line);
        dc.fillRect(r.left, r.top, 1, height, line);
        dc.fillRect(r.right - 1, r.top, 1, height, line);
        return;
    }
    // Wider pens stroke the closed outline through the same inclusive corners.
    dc.setPen(QPen(colour(c), penWidth));
    dc.setBrush(Qt::NoBrush);
    const QPoint points[5] = {{r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1},
                              {r.left, r.bottom - 1}, {r.left, r.top}};
    dc.drawPolyline(points, 5);
}

void CDib::DrawVideoBitmap(HDIB picture, QPainter& dc, BOOL noVideo) {
    if (picture == nullptr) return;
    if (!m_bEnablePainting) {
        LUMO_TRACE(1, "CDib::DrawVideoBitmap() m_bEnablePainting = FALSE");
        return;
    }
    // A picture of the rectangle's size goes pixel for pixel (the frame line
    // covers its edges); others are stretched within the frame's right line.
    RECT to = m_drawRect;
    BITMAPINFOHEADER header;
    std::memcpy(&header, picture, sizeof header);
    // The height is compared as an absolute value because a DIB may store a negative height for
    // top-down rows.
    if (header.biWidth != to.right - to.left || std::abs(header.biHeight) != to.bottom - to.top) to.right -= 1;
    m_canvas.Paint(dc, to, picture);
    m_firstDraw = false;
    drawMarks(dc, noVideo);
}

void CDib::drawMarks(QPainter& dc, BOOL noVideo) {
    DrawFrameRect(dc, m_drawRect, 1, kVideoFrameColour);
    if (!m_label.empty()) {
        dc.setFont(m_labelFont);
        const QString text = QString::fromStdString(m_label);
        const int baseline = m_drawRect.top + 5 + dc.fontMetrics().ascent();
        dc.setPen(Qt::white);
        // Sixteen white copies at offsets -1 to 2 form a halo, then the black text is drawn over
        // them at offset 0.
        for (int dx = -1; dx <= 2; ++dx) {
            for (int dy = -1; dy <= 2; ++dy) dc.drawText(m_drawRect.left + 5 + dx, baseline + dy, text);
        }
        dc.setPen(Qt::black);
        dc.drawText(m_drawRect.left + 5, baseline, text);
    }
    if (noVideo && m_noVideoVisible == 1) {
        QFont font("verdana");
        font.setItalic(true);
        font.setPixelSize(20);
        dc.setFont(font);
        dc.setPen(colour(kNoVideoTextColour));
        const int cx = (m_drawRect.left + m_drawRect.right) / 2;
        const int cy = (m_drawRect.top + m_drawRect.bottom) / 2;
        // A rough centring at 14 pixels per character: the default "NO VIDEO" starts 56 pixels
        // left of centre, with its top 10 pixels above centre.
        const int x = cx - int(m_noVideoText.size() / 2) * 14;
        dc.drawText(x, cy - 10 + dc.fontMetrics().ascent(), QString::fromStdString(m_noVideoText));
    }
}

void CDib::DrawVideoBitmapIn(HDIB picture, QPainter& dc, const RECT& rectangle, const std::string& label,
                             BOOL noVideo) {
    // The object's own rectangle and label are set aside and restored afterwards, so only this
    // call uses the given ones; the label is truncated by SetDrawRect.
    const RECT keptRect = m_drawRect;
    std::string keptLabel = std::move(m_label);
    SetDrawRect(rectangle, label.c_str());
    DrawVideoBitmap(picture, dc, noVideo);
    m_drawRect = keptRect;
    m_label = std::move(keptLabel);
}

void CDib::DrawLogo(QPainter& dc, const RECT& r) {
    const QPixmap logo = UiBitmap(kVideoLogoBitmap);
    const QRect to(r.left, r.top, r.right - r.left, r.bottom - r.top);
    // A missing logo bitmap is replaced by a plain grey fill, and the frame is drawn either way.
    if (logo.isNull()) {
        dc.fillRect(to, QColor(0xC0, 0xC0, 0xC0));
    } else {
        dc.drawPixmap(to, logo);
    }
    DrawFrameRect(dc, r, 1, kVideoFrameColour);
}
