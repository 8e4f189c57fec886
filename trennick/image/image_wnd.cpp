/*
 * Shows one still picture held as a DIB and lets the user save or copy it. CImageWnd owns the
 * block it is given (dropImage frees it before each load and on destruction), can write caption
 * and no-video text into the pixels as an image is taken, and on every paint converts the block
 * with DIBToBitmap and stretches it over the widget. CLocalImage wraps a CImageWnd with Save and
 * Copy buttons, as a tool window sized to the picture or, after MakePanel, a fixed-size panel; it
 * reads its text options from the settings once at construction and writes BMP through SaveDIB or
 * JPEG through the stills codec.
 */
#include "trennick/image/image_wnd.h"

#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "platform/replace_file.h"
#include "tavicore/product_key.h"
#include "tavicore/stills_devices.h"
#include "tavicore/ui/text_bitmap.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// COLORREF keeps red in the low byte, then green, then blue.
QColor colourOf(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

CKcReg mainSettings(const char* section) { return ProductKey(section); }

}  // namespace

// ---- CImageWnd

CImageWnd::CImageWnd(int maxWidth, int maxHeight, QWidget* parent)
    : CCntrlWnd(parent), m_maxWidth(maxWidth), m_maxHeight(maxHeight) {
    setWindowTitle("Event Image");
    // paintEvent fills the whole widget itself before drawing.
    setAutoFillBackground(false);
}

CImageWnd::~CImageWnd() { dropImage(); }

// DestroyDIB accepts null, so this serves whether or not an image is held; zeroing the sizes makes
// FitToImage and layOut see no picture.
void CImageWnd::dropImage() {
    DestroyDIB(m_dib);
    m_dib = nullptr;
    m_imageWidth = 0;
    m_imageHeight = 0;
}

void CImageWnd::SetNoVideoText(const char* text) {
    // Copies at most the buffer less one byte and always terminates it; null becomes an empty
    // text.
    std::snprintf(m_noVideoText, sizeof m_noVideoText, "%s", text != nullptr ? text : "");
}

// Text stamped into pixels is taken only when the next image is loaded, so with stamping on this
// must come before the load; otherwise paintEvent draws it on every repaint.
void CImageWnd::SetImageText(int x, int y, const char* text, COLORREF colour) {
    m_textX = x;
    m_textY = y;
    m_text = text != nullptr ? text : "";
    m_textColour = colour;
    update();
}

// Takes ownership of dib; it is freed by the next dropImage. The size is read after any stamping,
// then the no-video text is placed from it.
void CImageWnd::takeImage(HDIB dib, BOOL noVideo) {
    m_dib = dib;
    m_noVideo = noVideo;
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(m_dib);
    if (!m_text.empty() && m_stampIntoImage) {
        TextFont font;
        font.face = "DejaVu Sans";
        font.height = 8;
        font.weight = 400;
        if (!CopyTextToBitmap(header, this, m_text.c_str(), m_textX, m_textY, &font, m_textColour)) {
            LUMO_TRACE(1, "CImageWnd::SetImageText CopyTextToBitmap failed");
        }
    }
    const DWORD size = DIBSize(m_dib);
    m_imageWidth = int(size & 0xFFFF);
    m_imageHeight = int(size >> 16);
    if (m_noVideoOption && m_noVideo) {
        TextFont font;
        font.face = "verdana";
        font.italic = true;
        font.height = 20;
        font.width = 12;
        const int length = int(std::strlen(m_noVideoText));
        // Centres by character count: "NO VIDEO" (8 characters) on a 176-wide picture starts at 88
        // - 4 x 14 = 32.
        if (!CopyTextToBitmap(header, this, m_noVideoText, m_imageWidth / 2 - (length / 2) * 14,
                              m_imageHeight / 2 - 10, &font, 0x2B15FD)) {
            LUMO_TRACE(1, "CImageWnd::SetNoVidOnFrame CopyTextToBitmap failed");
        }
    }
    update();
}

BOOL CImageWnd::LoadImageFile(const char* fileName, BOOL noVideo) {
    // Dropping first means a failed load leaves no picture, and update repaints the empty window.
    dropImage();
    HDIB dib = ReadDIBFile(fileName);
    if (dib == nullptr) {
        update();
        return FALSE;
    }
    takeImage(dib, noVideo);
    return TRUE;
}

BOOL CImageWnd::LoadImageData(const BITMAPINFOHEADER* dib, BOOL noVideo) {
    dropImage();
    // Only plain 40-byte, 24-bit headers with no table are taken, so the copy is header plus rows.
    if (dib == nullptr || dib->biSize != sizeof(BITMAPINFOHEADER) || dib->biBitCount != 24 ||
        dib->biWidth <= 0 || dib->biHeight == 0) {
        update();
        return FALSE;
    }
    // Header and padded rows: what a 24-bit DIB of that size holds.
    const std::size_t bytes = sizeof(BITMAPINFOHEADER) +
                              DIBRowBytes(dib->biWidth, 24) * std::size_t(std::abs(dib->biHeight));
    HDIB copy = AllocDIB(bytes);
    if (copy == nullptr) {
        return FALSE;
    }
    std::memcpy(copy, dib, bytes);
    takeImage(copy, noVideo);
    return TRUE;
}

void CImageWnd::FitToImage(const RECT* rectangle) {
    // The window never grows beyond the maximum size given at construction.
    const int width = std::min(m_imageWidth, m_maxWidth);
    const int height = std::min(m_imageHeight, m_maxHeight);
    if (rectangle != nullptr) {
        setGeometry(rectangle->left, rectangle->top, width, height);
    } else {
        resize(width, height);
    }
}

void CImageWnd::CopyToClipboard() {
    const QImage image = DIBToBitmap(this, m_dib);
    // The clipboard is only reached in a GUI application; otherwise, or with no picture, nothing
    // is copied.
    if (image.isNull() || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    // A wait cursor covers setImage and is restored right after.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QGuiApplication::clipboard()->setImage(image);
    QApplication::restoreOverrideCursor();
}

void CImageWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colourOf(kBackground));
    // The DIB is converted anew on every paint and stretched over the whole widget.
    const QImage image = DIBToBitmap(this, m_dib);
    if (image.isNull()) {
        return;
    }
    painter.drawImage(rect(), image);
    if (!m_text.empty() && !m_stampIntoImage) {
        painter.setPen(colourOf(m_textColour));
        painter.setBackgroundMode(Qt::TransparentMode);
        // Adding the ascent makes m_textY the top of the text rather than its baseline.
        painter.drawText(m_textX, m_textY + painter.fontMetrics().ascent(), QString::fromLocal8Bit(m_text.c_str()));
    }
}

// ---- CLocalImage

CLocalImage::CLocalImage(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle("Event");
    move(200, 100);
    setStyleSheet("background-color: rgb(192, 192, 192);");
    m_image = new CImageWnd(kMaxWidth, kMaxHeight, this);

    // Stamping, the text and its visibility start as 1, "NO VIDEO" and 1, and keep those values
    // unless the settings reads change them.
    DWORD stamp = 1;
    mainSettings("General").GetDwordDefault(nullptr, "StampDateWhenSaveStill", &stamp);
    char text[128] = "NO VIDEO";
    DWORD size = sizeof text;
    CKcReg video = mainSettings("Video");
    video.GetStringDefault(nullptr, "NoVideoText", text, &size);
    // Keeps the buffer terminated whatever the settings read left in it.
    text[sizeof text - 1] = '\0';
    DWORD visible = 1;
    video.GetDwordDefault(nullptr, "NoVideoTextVisible", &visible);
    m_image->SetStampIntoImage(stamp != 0);
    m_image->SetNoVideoText(text);
    // These are set before any image is loaded, since takeImage reads them.
    m_image->SetNoVideoOption(visible != 0);

    m_save = new QPushButton("Save", this);
    m_copy = new QPushButton("Copy", this);
    m_save->setToolTip("Save the picture");
    m_copy->setToolTip("Copy the picture");
    connect(m_save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(m_copy, &QPushButton::clicked, this, [this] { OnCopy(); });
    // With no picture yet, the window is as wide as the button row.
    layOut();
}

CLocalImage::~CLocalImage() = default;

namespace {

// A button wide enough for its label within the style's frame and margins,
// never narrower than the bitmap button it stands for.
int labelledWidth(const QPushButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    const QStyle* style = button.style();
    const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &button);
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, &button);
    const int label = button.fontMetrics().horizontalAdvance(button.text());
    // The result is at least kButtonSize, however short the label.
    return std::max(CLocalImage::kButtonSize, label + 2 * (frame + margin));
}

}  // namespace

void CLocalImage::placeButtons(int right, int top) {
    const int copy = labelledWidth(*m_copy);
    const int save = labelledWidth(*m_save);
    // The gap between buttons is what the pitch leaves beyond one button's size.
    const int gap = kButtonPitch - kButtonSize;
    // Copy sits flush with the right edge and Save to its left, one gap apart.
    m_copy->setGeometry(right - copy, top, copy, kButtonSize);
    m_save->setGeometry(right - copy - gap - save, top, save, kButtonSize);
}

void CLocalImage::layOut() {
    if (m_panel) {
        layOutPanel();
        return;
    }
    const int buttons = labelledWidth(*m_save) + (kButtonPitch - kButtonSize) + labelledWidth(*m_copy);
    // The window is as wide as the capped picture or the button row, whichever is wider; the
    // buttons sit 4 pixels below the picture.
    const int width = std::max(std::min(m_image->ImageWidth(), kMaxWidth), buttons);
    const int height = std::min(m_image->ImageHeight(), kMaxHeight);
    m_image->setGeometry(0, 0, std::min(m_image->ImageWidth(), kMaxWidth), height);
    placeButtons(width, height + 4);
    setFixedSize(width, height + kButtonRowHeight);
}

void CLocalImage::MakePanel(int width, int height) {
    // Qt::Widget makes the tool window a plain child widget, and m_panel sends later layOut calls
    // to layOutPanel.
    setWindowFlags(Qt::Widget);
    m_panel = true;
    setFixedSize(width, height);
    layOut();
}

void CLocalImage::layOutPanel() {
    placeButtons(width(), 0);
    // The picture keeps its shape: at most 176 x 144, within the panel's
    // height and left of the buttons.
    const QSize room(std::max(0, m_save->x() - 4), height());
    QSize picture(std::min(m_image->ImageWidth(), kMaxWidth), std::min(m_image->ImageHeight(), kMaxHeight));
    if (picture.width() > room.width() || picture.height() > room.height()) {
        picture.scale(room, Qt::KeepAspectRatio);
    }
    m_image->setGeometry(0, 0, picture.width(), picture.height());
}

BOOL CLocalImage::ShowImageFile(const char* fileName, const char* caption, BOOL noVideo) {
    const BOOL ok = m_image->LoadImageFile(fileName, noVideo);
    // Layout runs even after a failed load, so the window shrinks to the button row; the load's
    // result is returned.
    layOut();
    setWindowTitle(QString::fromLocal8Bit(caption != nullptr ? caption : ""));
    show();
    return ok;
}

BOOL CLocalImage::ShowImageData(const BITMAPINFOHEADER* dib, const char* caption, BOOL noVideo) {
    const BOOL ok = m_image->LoadImageData(dib, noVideo);
    layOut();
    setWindowTitle(QString::fromLocal8Bit(caption != nullptr ? caption : ""));
    show();
    return ok;
}

BOOL CLocalImage::WriteBMPFrame(const char* path) {
    HDIB dib = m_image->Dib();
    // DIBTotalBytes is 0 for a header it refuses, so only a DIB with a usable header goes to
    // SaveDIB.
    if (dib == nullptr || DIBTotalBytes(dib) == 0) {
        LUMO_TRACE(5, "CLocalImage::WriteBMPFrame->Invalid Data pointer pImage");
        return FALSE;
    }
    if (!SaveDIB(path, dib)) {
        LUMO_TRACE(5, "CLocalImage::WriteBMPFrame->Error Writing BMP Frame to Disk ");
        return FALSE;
    }
    return TRUE;
}

BOOL CLocalImage::WriteJPEGFrame(const char* path) {
    CStillsDevices devices;
    const tagSTILLCODEC kind = STILLCODEC_JPEG;
    if (devices.InitDevices(&kind, 1) != STILLS_NO_ERROR) {
        LUMO_TRACE(5, "CLocalImage::WriteJPEGFrame()->Error Loading Stills Devices ");
        return FALSE;
    }
    // Going through DIBToBitmap lets a DIB of any depth be encoded.
    const QImage image = DIBToBitmap(this, m_image->Dib());
    if (image.isNull()) {
        LUMO_TRACE(5, "CLocalImage::WriteJPEGFrame->Memory Allocation for Still JPEG Failed\n");
        return FALSE;
    }
    // The stills codec reads bottom-up 24-bit rows without padding.
    const int width = image.width();
    const int height = image.height();
    // Unpadded rows: width 5 takes 15 bytes a row here against 16 in a DIB.
    std::vector<BYTE> source(sizeof(BITMAPINFOHEADER) + std::size_t(width) * height * 3);
    *reinterpret_cast<BITMAPINFOHEADER*>(source.data()) =
        BITMAPINFOHEADER{40, width, height, 1, 24, BI_RGB, DWORD(width * height * 3), 0, 0, 0, 0};
    for (int y = 0; y < height; ++y) {
        BYTE* row = source.data() + 40 + std::size_t(height - 1 - y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const QRgb c = image.pixel(x, y);
            row[3 * x] = BYTE(qBlue(c));
            row[3 * x + 1] = BYTE(qGreen(c));
            row[3 * x + 2] = BYTE(qRed(c));
        }
    }
    // The target holds a 40-byte header followed by the compressed bytes, whose length is read
    // back from biSizeImage in that header.
    std::vector<BYTE> target(source.size() + 40);
    auto* compressed = reinterpret_cast<BITMAPINFOHEADER*>(target.data());
    if (devices[STILLCODEC_JPEG]->Compress(reinterpret_cast<BITMAPINFOHEADER*>(source.data()), compressed,
                                           70) != STILLS_NO_ERROR) {
        LUMO_TRACE(5, "CLocalImage::WriteJPEGFrame->Error Write JPEG Frame to Disk ");
        return FALSE;
    }
    // Whole or not at all: a file already under the name stays as it was.
    const int error = path != nullptr ? platform::ReplaceFileContent(
                                            path, std::string_view(reinterpret_cast<const char*>(target.data()) + 40,
                                                                   compressed->biSizeImage))
                                      : EINVAL;
    if (error != 0) {
        LUMO_TRACE(5, "CLocalImage::WriteJPEGFrame->Error Write JPEG Frame to Disk ");
        errno = error;
        return FALSE;
    }
    return TRUE;
}

void CLocalImage::OnSave() {
    // With no picture there is nothing to write: say so before asking for a name.
    HDIB dib = m_image->Dib();
    if (dib == nullptr || DIBTotalBytes(dib) == 0) {
        UiMessageBox(this, "There is no picture to save.", UiString(10000, "Velmoor"), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // The window that holds this widget, or its parent when this widget is itself the window, is
    // disabled while the dialog is open.
    QWidget* main = window() != this ? window() : parentWidget();
    if (main != nullptr) {
        main->setEnabled(false);
    }
    // A name typed without an extension gets the chosen filter's, before the
    // dialog asks whether to replace a file of that name.
    int filter = 1;
    const QString path =
        UiSaveFileName(this, QString(), UiFileDialogStart(), " BMP files (*.BMP);; JPEG Files (*.JPG)", QString(), &filter);
    if (main != nullptr) {
        main->setEnabled(true);
    }
    if (path.isEmpty()) {
        return;
    }
    const std::string file = path.toStdString();
    // errno is cleared so a failure that sets none is reported as EIO.
    errno = 0;
    const BOOL saved = filter == 2 ? WriteJPEGFrame(file.c_str()) : WriteBMPFrame(file.c_str());
    if (!saved) {
        const int error = errno != 0 ? errno : EIO;
        UiMessageBox(this, "The picture could not be saved as \"" + path.toStdString() + "\": " + std::strerror(error) + ".",
                     UiString(10000, "Velmoor"), MB_OK | MB_ICONEXCLAMATION);
    }
}

// Copying does nothing when there is no picture.
void CLocalImage::OnCopy() { m_image->CopyToClipboard(); }
