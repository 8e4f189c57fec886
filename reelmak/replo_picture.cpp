/*
 * Turns posted 24-bit DIB bytes into a QImage and shows the latest one. The constructor routes the
 * message target's calls to onMessage, which converts each WM_REPLO_PAINT picture, keeps and
 * counts it, and asks for a repaint; paintEvent draws the kept image and Clear drops it.
 */
#include "reelmak/replo_picture.h"

#include "replo/replo_lib.h"

#include <QPainter>
#include <cstring>

QImage ReploDibImage(const std::vector<BYTE>& dib) {
    if (dib.size() < sizeof(BITMAPINFOHEADER)) return {};
    BITMAPINFOHEADER h{};
    std::memcpy(&h, dib.data(), sizeof h);
    // The 8192 limits keep stride times height well within size_t, so the length check below
    // cannot overflow.
    if (h.biSize < sizeof h || h.biBitCount != 24 || h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 8192 ||
        h.biHeight > 8192 || h.biHeight < -8192) {
        return {};
    }
    const int width = h.biWidth;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // Rows are padded to four bytes: a width of 5 gives 15 bytes, rounded to 16.
    const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
    const std::size_t offset = h.biSize;
    if (dib.size() < offset + stride * std::size_t(height)) return {};
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        // A positive height means bottom-up, so screen row 0 is the last stored row.
        const int row = h.biHeight < 0 ? y : height - 1 - y;
        const BYTE* from = dib.data() + offset + stride * std::size_t(row);
        uchar* to = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // DIB pixels are stored blue, green, red; RGB888 wants them reversed.
            to[3 * x] = from[3 * x + 2];
            to[3 * x + 1] = from[3 * x + 1];
            to[3 * x + 2] = from[3 * x];
        }
    }
    return image;
}

CReploPicture::CReploPicture(int controlId, QWidget* parent) : QWidget(parent) {
    UiSetControlId(this, controlId);
    setMinimumSize(176, 144);
    setAutoFillBackground(false);
    m_target = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return onMessage(msg, wParam, lParam); });
}

CReploPicture::~CReploPicture() = default;

void CReploPicture::Clear() {
    m_image = QImage();
    update();
}

LRESULT CReploPicture::onMessage(UINT msg, WPARAM, LPARAM lParam) {
    if (msg != WM_REPLO_PAINT) return 0;
    if (auto picture = platform::TakePostedData<std::vector<BYTE>>(lParam)) {
        QImage image = ReploDibImage(*picture);
        // Bytes that are not such a DIB are dropped, and the last picture and the count stay as
        // they were.
        if (!image.isNull()) {
            m_image = std::move(image);
            ++m_painted;
            update();
        }
    }
    return 0;
}

void CReploPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_image.isNull()) return;
    // A 64 x 48 image in a 200 x 100 control becomes 133 x 100, centred 33 pixels from the left.
    const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_image);
}
