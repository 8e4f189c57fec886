/*
 * Turns received video frames into a picture that can be drawn, copied to the clipboard or saved
 * as a BMP or JPEG file. PrepareFrame picks m_imageType from a format's compression and sizes
 * m_image: 3 and 4 go through the COM decoder, JPEG through the stills codec, and anything else is
 * an uncompressed DIB shown in place. DecodeFrame checks each frame against its byte size, then
 * either fills m_image or points m_frame at the caller's block. DrawFrame, copyPicture and the
 * save paths read whichever of the two Picture returns for the current type. The decoder, the
 * stills codec and the settings from the product key are set up once, in the constructor.
 */
#include "tavicore/ui/drawer.h"

#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "platform/com/com.h"
#include "platform/replace_file.h"
#include "tavicore/product_key.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr COLORREF kNoVideoColour = 0x2B15FD;
constexpr std::size_t kHeaderBytes = sizeof(BITMAPINFOHEADER);

// The number of rows of a DIB height (negative: top-down), the lowest height
// included.
std::size_t rowsOf(LONG height) {
    return height < 0 ? std::size_t(-std::int64_t(height)) : std::size_t(height);
}

// DIB rows are padded to whole 4-byte words: width 101 gives (2424 + 31) / 32 * 4 = 304 bytes, one
// more than the 303 packed bytes.
std::size_t rowBytes24(int width) { return ((std::size_t(width) * 24 + 31) / 32) * 4; }

BYTE* pixelsOf(BITMAPINFOHEADER* dib) { return reinterpret_cast<BYTE*>(dib) + kHeaderBytes; }

// Bytes of a DIB's pixels by its header (biSizeImage may be 0 for BI_RGB).
std::size_t dibImageBytes(const BITMAPINFOHEADER* dib) {
    const std::size_t stride = DibRowBytes(dib);
    // biSizeImage is not consulted; the size is the stride times the row count only.
    const std::size_t computed = stride * rowsOf(dib->biHeight);
    return computed;
}

// Whether a frame of `size` bytes holds what its header says: a header of its
// own size inside the frame, then the JPEG bytes, or the pixels of a 24- or
// 32-bit picture.
bool frameFitsItsSize(const BITMAPINFOHEADER* frame, DWORD size) {
    // The header must lie wholly inside the block and declare at least a BITMAPINFOHEADER, so
    // later reads of its fields and the skip past biSize stay within the frame.
    if (size < kHeaderBytes || frame->biSize < kHeaderBytes || frame->biSize > size) {
        return false;
    }
    const std::size_t room = size - frame->biSize;
    if (frame->biCompression == kCompressionJpeg) {
        // For JPEG, only the compressed byte count has to fit after the header.
        return frame->biSizeImage <= room;
    }
    const std::size_t stride = DibRowBytes(frame);
    // A zero stride is refused here, before it is used as a divisor below.
    if (stride == 0 || frame->biHeight == 0) {
        return false;
    }
    const std::size_t rows = rowsOf(frame->biHeight);
    // Dividing the room by the stride, rather than multiplying rows by stride, cannot overflow:
    // 480 rows of 1920 bytes pass only if room is at least 921600.
    return rows <= room / stride;
}

// A top-down QImage of a 24- or 32-bit DIB.
QImage imageOfDib(const BITMAPINFOHEADER* dib) {
    const std::size_t stride = DibRowBytes(dib);
    if (stride == 0 || dib->biHeight == 0) {
        return {};
    }
    const int height = std::abs(dib->biHeight);
    // The QImage wraps the DIB's own pixels without copying, starting biSize bytes in; any bit
    // count other than 24 is read as 32-bit.
    const QImage rows(reinterpret_cast<const uchar*>(dib) + dib->biSize, dib->biWidth, height,
                      qsizetype(stride),
                      dib->biBitCount == 24 ? QImage::Format_BGR888 : QImage::Format_RGB32);
    // A positive height means bottom-up rows, so they are flipped; on either path the result is a
    // deep copy that no longer refers to the DIB.
    return dib->biHeight > 0 ? rows.mirrored(false, true) : rows.copy();
}

// Rows of w x 3 bytes (the stills codec's records) spread to padded DIB rows,
// in place; the buffer holds the padded size.
void padRows(BYTE* pixels, int width, int height) {
    const std::size_t packed = std::size_t(width) * 3;
    const std::size_t padded = rowBytes24(width);
    // When the width is a multiple of 4, packed rows already equal padded ones and nothing moves.
    if (packed == padded) {
        return;
    }
    // Rows move from last to first because each padded row lies at or after its packed source, and
    // going the other way would overwrite rows not yet moved. At width 101, row 1 moves from
    // offset 303 to 304.
    for (int row = height - 1; row >= 0; --row) {
        std::memmove(pixels + std::size_t(row) * padded, pixels + std::size_t(row) * packed, packed);
        std::memset(pixels + std::size_t(row) * padded + packed, 0, padded - packed);
    }
}

// A 24-bit record without row padding, as the stills codec reads it.
std::vector<BYTE> packedRecord(const BITMAPINFOHEADER* dib) {
    const int width = dib->biWidth;
    const int height = std::abs(dib->biHeight);
    const std::size_t packed = std::size_t(width) * 3;
    const std::size_t stride = DibRowBytes(dib);
    // The record holds only a plain header followed by height rows of width * 3 bytes, with no
    // padding.
    std::vector<BYTE> out(kHeaderBytes + packed * height);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(out.data());
    *header = *dib;
    header->biSize = kHeaderBytes;
    // The height is made positive, marking the record bottom-up whatever order the source used.
    header->biHeight = height;
    header->biBitCount = 24;
    header->biCompression = BI_RGB;
    header->biSizeImage = DWORD(packed * height);
    const BYTE* from = reinterpret_cast<const BYTE*>(dib) + dib->biSize;
    // Bytes per pixel is 3 or 4; only the first three bytes of each pixel are copied, which drops
    // the fourth byte of a 32-bit picture.
    const int bytesPerPixel = dib->biBitCount / 8;
    for (int y = 0; y < height; ++y) {
        // Records are bottom-up: row 0 is the bottom row.
        const int sourceRow = dib->biHeight > 0 ? y : height - 1 - y;
        const BYTE* src = from + std::size_t(sourceRow) * stride;
        BYTE* dst = out.data() + kHeaderBytes + std::size_t(y) * packed;
        for (int x = 0; x < width; ++x) {
            std::memcpy(dst + 3 * x, src + bytesPerPixel * x, 3);
        }
    }
    return out;
}

CKcReg mainSettings(const char* section) { return ProductKey(section); }

}  // namespace

CDrawer::CDrawer() {
    // Whether COM started is remembered, so the destructor uninitialises it only when this
    // constructor succeeded.
    m_comInitialised = SUCCEEDED(CoInitialize(nullptr));
    void* decoder = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_ZOH263DEC, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IZOH263DEC, &decoder);
    // A failure leaves m_decoder null, and the type 3 and 4 paths of PrepareFrame and DecodeFrame
    // then skip decoding.
    if (FAILED(hr) || decoder == nullptr) {
        LUMO_TRACE(5, "CDrawer::CDrawer()  Failed!!! CoCreateInstance CLSID_ZOH263 Failed!!!");
        if (hr == REGDB_E_CLASSNOTREG) {
            LUMO_TRACE(5, "CDrawer::CDrawer()  #2 Failed!!! CoCreateInstance CLSID_ZOH263 Failed!!!! REGDB_E_CLASSNOTREG !!!");
        } else if (hr == CLASS_E_NOAGGREGATION) {
            LUMO_TRACE(5, "CDrawer::CDrawer()  #3 Failed!!! CoCreateInstance CLSID_ZOH263 Failed!!! CLASS_E_NOAGGREGATION ");
        } else if (hr == E_NOINTERFACE) {
            LUMO_TRACE(5, "CDrawer::CDrawer()  #3 Failed!!! CoCreateInstance CLSID_ZOH263 Failed!!! E_NOINTERFACE");
        }
    } else {
        m_decoder = static_cast<IZOH263DEC*>(decoder);
    }

    const tagSTILLCODEC kind = STILLCODEC_JPEG;
    // Only the JPEG stills codec is loaded; a failure is logged, and the JPEG decode and save
    // paths check that codec for null before they use it.
    if (m_stills.InitDevices(&kind, 1) != STILLS_NO_ERROR) {
        char text[513] = {};
        m_stills.GetLastError(text, sizeof text);
        LUMO_TRACE(5, "CDrawer::CDrawer()->Error Loading Stills Devices %s", text);
    }

    CKcReg general = mainSettings("General");
    // Each default is set before its read, so a value missing from the settings keeps it; for the
    // string read, size passes in the buffer's length.
    m_stampDateWhenSaving = 1;
    general.GetDwordDefault(nullptr, "StampDateWhenSaveStill", &m_stampDateWhenSaving);
    CKcReg video = mainSettings("Video");
    std::snprintf(m_noVideoText, sizeof m_noVideoText, "%s", "NO VIDEO");
    DWORD size = sizeof m_noVideoText;
    video.GetStringDefault(nullptr, "NoVideoText", m_noVideoText, &size);
    // The last byte is forced to a terminator so the text stays a C string however the setting was
    // stored.
    m_noVideoText[sizeof m_noVideoText - 1] = '\0';
    m_noVideoTextVisible = 1;
    video.GetDwordDefault(nullptr, "NoVideoTextVisible", &m_noVideoTextVisible);
}

CDrawer::~CDrawer() {
    // The poll timer goes first, because its callback uses m_decoder, which is released just
    // below.
    m_latePicture.reset();
    if (m_decoder != nullptr) {
        m_decoder->Finish();
        m_decoder->Release();
        m_decoder = nullptr;
    }
    if (m_comInitialised) {
        CoUninitialize();
    }
}

void CDrawer::SetDrawWindow(QWidget* owner, QWidget* picture) {
    m_owner = owner;
    m_picture = picture;
}

void CDrawer::ResizeWindow(const SIZE* size) {
    if (size == nullptr) {
        return;
    }
    m_width = size->cx;
    m_height = size->cy;
    if (m_picture != nullptr) {
        // The picture widget is placed at the owner's top-left corner at the new size and shown.
        m_picture->setGeometry(0, 0, m_width, m_height);
        m_picture->show();
    }
}

BITMAPINFOHEADER* CDrawer::imageBlock() {
    return m_image.size() >= kHeaderBytes ? reinterpret_cast<BITMAPINFOHEADER*>(m_image.data())
                                          : nullptr;
}

const BITMAPINFOHEADER* CDrawer::Picture() const {
    // For an uncompressed frame the caller's checked block is the picture; otherwise it is the
    // decoded block in m_image, once that holds at least a header.
    if (m_imageType == 1) {
        return m_frame;
    }
    return m_image.size() >= kHeaderBytes ? reinterpret_cast<const BITMAPINFOHEADER*>(m_image.data())
                                          : nullptr;
}

bool CDrawer::AllocDIBMem(std::size_t size) {
    try {
        // Building a new vector and swapping it in leaves m_image with exactly size zeroed bytes;
        // on failure it is emptied, so callers can test empty().
        std::vector<BYTE>(size, 0).swap(m_image);
        return true;
    } catch (const std::bad_alloc&) {
        m_image.clear();
        return false;
    }
}

int CDrawer::PrepareFrame(BITMAPINFOHEADER* format) {
    if (format == nullptr) {
        return 1;
    }
    // A negative width counts as 0, so the buffer allocated for it holds only a header.
    const std::size_t width = std::size_t(std::max<LONG>(format->biWidth, 0));
    const std::size_t height = rowsOf(format->biHeight);
    if (format->biCompression == 3 || format->biCompression == 4) {
        m_imageType = int(format->biCompression);
        // The buffer is four bytes per pixel plus a header: a 352 x 288 picture needs 405504 + 40
        // bytes.
        AllocDIBMem(width * height * 4 + kHeaderBytes);
        if (m_decoder != nullptr && !m_image.empty()) {
            // A movie's frames are whole pictures.
            m_decoder->Init(m_imageType == 3 ? kZoStreamStandardH263Pictures : kZoStreamBlockTransform);
            m_decoder->SetAttribute(SHORT(width), SHORT(height));
            m_decoder->Go();
            // Only the header is fetched now, so m_image starts with the decoder's description of
            // the picture.
            m_decoder->GetData(m_image.data(), DWORD(kHeaderBytes));
        }
        m_imageSize = width * height * 4;
    } else if (format->biCompression == kCompressionJpeg) {
        m_imageType = 2;
        AllocDIBMem(width * height * 4 + kHeaderBytes);
        m_imageSize = format->biSizeImage;
    } else {
        m_imageType = 1;
        // Nothing is allocated for an uncompressed frame; its size comes from the header, or from
        // stride times rows when biSizeImage is 0.
        m_imageSize = format->biSizeImage != 0 ? format->biSizeImage : dibImageBytes(format);
    }
    // The result is 1 on every path, including a null format.
    return 1;
}

int CDrawer::DecodeFrame(BITMAPINFOHEADER* frame, DWORD size, int* ready) {
    int unused = 0;
    // Writes to isReady go to a local when the caller passes no pointer, so the body never has to
    // test ready again.
    int& isReady = ready != nullptr ? *ready : unused;
    isReady = 1;
    if (frame == nullptr) {
        isReady = 0;
        return 1;
    }
    // Types 1 and 2 are checked frames handled here; types 3 and 4 go to the decoder below.
    if (m_imageType != 3 && m_imageType != 4) {
        // The frame's own header is believed only as far as the frame's real
        // size holds what it claims: nothing is copied or drawn past the block.
        if (!frameFitsItsSize(frame, size)) {
            LUMO_TRACE(5, "CDrawer::DecodeFrame() the frame's header claims more than its %lu bytes",
                       static_cast<unsigned long>(size));
            m_frame = nullptr;
            m_imageSize = 0;
            m_jpegSize = 0;
            isReady = 0;
            return 1;
        }
        m_frame = frame;
        if (frame->biCompression != kCompressionJpeg) {
            if (m_imageType == 1) {
                // The size is recomputed from this frame's own header, which may differ from the
                // prepared format.
                m_imageSize = dibImageBytes(frame);
            }
            return 1;
        }
        m_jpegSize = frame->biSizeImage;
        CStillsCodecInterface* codec = m_stills[STILLCODEC_JPEG];
        if (codec == nullptr || frame->biWidth <= 0 || frame->biHeight <= 0) {
            return 1;
        }
        // The picture must fit the block: grow it for a frame larger than the
        // prepared format (the codec itself refuses a stream larger than the
        // frame's header says).
        const std::size_t width = std::size_t(frame->biWidth);
        const std::size_t height = std::size_t(frame->biHeight);
        const std::size_t needed = kHeaderBytes + rowBytes24(int(width)) * height;
        // The check uses padded 24-bit rows, but the allocation uses four bytes per pixel, which
        // is never smaller for any positive width.
        if (m_image.size() < needed && !AllocDIBMem(width * height * 4 + kHeaderBytes)) {
            LUMO_TRACE(5, "CDrawer::DecodeFrame->Memory Allocation Failed");
            return 1;
        }
        // The codec reads the frame as a 24-bit record; the caller's header is
        // given back unchanged afterwards.
        const BITMAPINFOHEADER saved = *frame;
        frame->biBitCount = 24;
        frame->biCompression = BI_RGB;
        // Decompress writes into m_image through imageBlock, and the caller's header is restored
        // whatever the result.
        const tagSTILLSERROR result = codec->Decompress(frame, imageBlock());
        *frame = saved;
        BITMAPINFOHEADER* block = imageBlock();
        if (result != STILLS_NO_ERROR) {
            // A failed decode clears the header and the size, so the block describes no picture.
            std::memset(block, 0, kHeaderBytes);
            m_imageSize = 0;
            return 1;
        }
        // The codec's packed rows are spread to 4-byte-aligned rows before the header is rewritten
        // to describe a plain 24-bit DIB.
        padRows(pixelsOf(block), block->biWidth, block->biHeight);
        block->biSize = kHeaderBytes;
        block->biBitCount = 24;
        block->biCompression = BI_RGB;
        // A 640 x 480 picture gives 1920 bytes a row and 921600 bytes in all.
        m_imageSize = rowBytes24(block->biWidth) * std::size_t(block->biHeight);
        block->biSizeImage = DWORD(m_imageSize);
        return 1;
    }
    if (m_decoder == nullptr || m_image.empty()) {
        isReady = 0;
        return 1;
    }
    // For types 3 and 4 the block is handed to the decoder as it stands, together with its size.
    m_decoder->AddBuffer(reinterpret_cast<BYTE*>(frame), size);
    if (!takeDecodedPicture()) {
        isReady = 0;
        // When no picture is ready yet, a timer keeps looking for it, and ready tells the caller
        // that nothing new is shown now.
        watchForLatePicture();
    }
    return 1;
}

bool CDrawer::takeDecodedPicture() {
    DWORD updated = 0;
    m_decoder->IsUpdated(&updated);
    const BITMAPINFOHEADER* block = imageBlock();
    // The size is reckoned at 3 bytes per pixel from the header the decoder last wrote, and the
    // copy below is clamped to m_image's length.
    m_imageSize = std::size_t(std::max<LONG>(block->biWidth, 0)) * rowsOf(block->biHeight) * 3;
    if (updated == 0) {
        return false;
    }
    m_decoder->GetData(m_image.data(), DWORD(std::min(m_imageSize + kHeaderBytes, m_image.size())));
    return true;
}

void CDrawer::watchForLatePicture() {
    // The picture asked for is shown whenever it comes: a decoder thread held
    // back by a busy machine must not leave the picture before it (or none)
    // on the screen. Looked for often at first, then at a slower pace.
    constexpr int kPollMs = 10;
    constexpr int kSlowPollMs = 100;
    // 100 polls at 10 ms cover about the first second; after that the timer ticks every 100 ms
    // until a picture comes.
    constexpr int kQuickPolls = 100;
    if (!m_latePicture) {
        m_latePicture = std::make_unique<QTimer>();
        // The timer is made once and reused; each new wait restarts the poll count and the quick
        // pace.
        QObject::connect(m_latePicture.get(), &QTimer::timeout, [this] {
            const bool taken = m_decoder != nullptr && !m_image.empty() && takeDecodedPicture();
            if (taken && m_picture != nullptr) m_picture->update();
            if (taken) {
                m_latePicture->stop();
            } else if (++m_latePolls == kQuickPolls) {
                m_latePicture->setInterval(kSlowPollMs);
            }
        });
    }
    m_latePolls = 0;
    m_latePicture->setInterval(kPollMs);
    m_latePicture->start();
}

void CDrawer::DrawFrame(QPainter* dc, BITMAPINFOHEADER* frame, QWidget* window) {
    if (m_imageType == 0) {
        LUMO_TRACE(5, "CDrawer::DrawFrame()->Not A Valid Image Type");
        return;
    }
    if (dc == nullptr) {
        return;
    }
    // An uncompressed frame is drawn only as the one whose size was checked.
    const BITMAPINFOHEADER* picture = m_imageType == 1 ? m_frame : imageBlock();
    // An uncompressed frame is drawn only when the caller passes the very block DecodeFrame last
    // checked, since m_frame points into memory the caller owns.
    if (picture == nullptr || (m_imageType == 1 && frame != m_frame)) {
        LUMO_TRACE(5, "CDrawer::DrawFrame()->no checked frame to draw");
        return;
    }
    const QImage image = imageOfDib(picture);
    if (image.isNull()) {
        return;
    }
    // With neither a window nor a device, the target stays an empty rectangle.
    QRect target;
    if (window != nullptr) {
        target = window->rect();
    } else if (dc->device() != nullptr) {
        target = QRect(0, 0, dc->device()->width(), dc->device()->height());
    }
    dc->drawImage(target, image);
    // The border is sized to the picture widget when there is one, otherwise to the target.
    if (m_border) {
        const int width = m_picture != nullptr ? m_picture->width() : target.width();
        const int height = m_picture != nullptr ? m_picture->height() : target.height();
        DrawBorder(dc, width, height, m_borderColour);
    }
}

void CDrawer::DrawBorder(QPainter* dc, int width, int height, COLORREF colour) {
    // A COLORREF holds red in its low byte, then green, then blue.
    QPen pen(QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)));
    pen.setWidth(4);
    dc->save();
    dc->setPen(pen);
    dc->setBrush(Qt::NoBrush);
    QPolygon box;
    // The corners are inset by 2 pixels, half the pen width, so the 4-pixel line stays inside the
    // area.
    box << QPoint(2, 2) << QPoint(width - 2, 2) << QPoint(width - 2, height - 2)
        << QPoint(2, height - 2);
    dc->drawPolygon(box);
    dc->restore();
}

void CDrawer::SetBorder(int enabled, COLORREF colour) {
    m_border = enabled;
    m_borderColour = colour;
}

void CDrawer::SetFrameTime(SYSTEMTIME time) {
    m_frameTime = time;
    // Milliseconds are dropped, so the stamp shows whole seconds only.
    m_frameTime.wMilliseconds = 0;
}

const TextFont* CDrawer::getTimeFont() {
    // The font description is built on first use and kept for the drawer's life, so the null check
    // below never fires.
    if (!m_timeFontMade) {
        m_timeFont.face = "DejaVu Sans";
        m_timeFont.height = 12;
        m_timeFont.weight = 900;  // the heaviest weight there is
        m_timeFont.italic = false;
        m_timeFontMade = true;
    }
    return &m_timeFont;
}

int CDrawer::SetDateOnFrame(BITMAPINFOHEADER* image, int mode) {
    char text[64];
    // The stamp reads hour:minute:second, then day/month and a four-digit year, each field
    // zero-padded.
    std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d %.2d/%.2d/%.4d", m_frameTime.wHour,
                  m_frameTime.wMinute, m_frameTime.wSecond, m_frameTime.wDay, m_frameTime.wMonth,
                  m_frameTime.wYear);
    const TextFont* font = getTimeFont();
    if (font == nullptr) {
        LUMO_TRACE(5, "CDrawer::SetDateOnFrame getTimeFont failed\n");
    }
    // Mode 1 draws with explicit colours through CopyTextToBitmap2, and any other mode uses
    // CopyTextToBitmap; a failure is only logged, and 1 is returned in every case.
    BOOL ok = mode == 1 ? CopyTextToBitmap2(image, m_picture, text, 5, 5, font, 0xFAFAFA, 0xF0F0F0, 0)
                        : CopyTextToBitmap(image, m_picture, text, 5, 5, font);
    if (!ok) {
        LUMO_TRACE(5, "CDrawer::SetDateOnFrame CopyTextToBitmap failed\n");
    }
    return 1;
}

void CDrawer::SetNoVidOnFrame(BITMAPINFOHEADER* image) {
    if (image == nullptr) {
        return;
    }
    TextFont font;
    font.face = "verdana";
    font.height = 20;
    font.width = 12;
    font.italic = true;
    // The whole picture is filled with colour 0 before the text is drawn.
    FillBmpWithColor(image, m_picture, 0);
    if (m_noVideoTextVisible) {
        const int length = int(std::strlen(m_noVideoText));
        // The text is centred on an estimate of 14 pixels per character: 8 characters put it 56
        // pixels left of the middle.
        const int x = image->biWidth / 2 - (length / 2) * 14;
        const int y = std::abs(image->biHeight) / 2 - 10;
        if (!CopyTextToBitmap2(image, m_picture, m_noVideoText, x, y, &font, 0, kNoVideoColour, 0)) {
            LUMO_TRACE(1, "CDrawer::SetNoVidOnFrame CopyTextToBitmap failed");
        }
    }
}

void CDrawer::DrawMessageText(QPainter* dc) {
    if (dc == nullptr) {
        return;
    }
    QRect client;
    if (m_picture != nullptr) {
        client = m_picture->rect();
    } else if (dc->device() != nullptr) {
        client = QRect(0, 0, dc->device()->width(), dc->device()->height());
    }
    dc->fillRect(client, Qt::black);
    // Without a QGuiApplication, or with the text hidden or empty, the area is left plain black.
    if (!m_noVideoTextVisible || m_noVideoText[0] == '\0' ||
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;  // text needs the fonts of a GUI application
    }
    QFont font("verdana");
    font.setPixelSize(20);
    font.setItalic(true);
    dc->save();
    dc->setFont(font);
    dc->setBackgroundMode(Qt::OpaqueMode);
    dc->setBackground(Qt::black);
    dc->setPen(QColor(0xFD, 0x15, 0x2B));
    // At most 100 characters are drawn.
    const QString text = QString::fromLocal8Bit(m_noVideoText).left(100);
    dc->drawText(QRect(client.left(), client.height() / 2 - 10, client.width(), client.height()),
                 Qt::AlignHCenter | Qt::AlignTop, text);
    dc->restore();
}

bool CDrawer::copyPicture(std::vector<BYTE>& out) const {
    const BITMAPINFOHEADER* picture = Picture();
    // Nothing is copied without a picture whose rows have a size.
    if (picture == nullptr || DibRowBytes(picture) == 0 || picture->biHeight == 0) {
        return false;
    }
    // bytes is the header plus stride times rows, so the copy holds padded pixels whatever
    // biSizeImage says.
    const std::size_t bytes = picture->biSize + dibImageBytes(picture);
    if (picture == m_frame) {
        // The caller's frame: its header says how much is there.
        out.assign(reinterpret_cast<const BYTE*>(picture), reinterpret_cast<const BYTE*>(picture) + bytes);
    } else {
        // The decoded block may be shorter than its header claims, and the copy is then refused.
        if (bytes > m_image.size()) {
            return false;
        }
        out.assign(m_image.begin(), m_image.begin() + long(bytes));
    }
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(out.data());
    // The copy's biSizeImage is set from its rows, so the file header built from it agrees with
    // the pixels.
    header->biSizeImage = DWORD(dibImageBytes(header));
    return true;
}

void CDrawer::CopyToClipboard(int noVideo) {
    std::vector<BYTE> copy;
    if (!copyPicture(copy)) {
        LUMO_TRACE(5, "CDrawer::CopyToClipboard()->Buff Null");
        return;
    }
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    QClipboard* clipboard = gui != nullptr ? QGuiApplication::clipboard() : nullptr;
    if (clipboard == nullptr) {
        LUMO_TRACE(5, "CDrawer::CopyToClipboard()->Can't Open ClipBoardn");
        return;
    }
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(copy.data());
    // The no-video fill and the date stamp change only the copy, never the picture on screen.
    if (noVideo) {
        SetNoVidOnFrame(header);
    }
    if (!SetDateOnFrame(header, 1)) {
        LUMO_TRACE(5, "CDrawer::CopyToClipboard->SetDateOnFrame failed");
    }
    clipboard->setImage(imageOfDib(header));
}

BOOL CDrawer::SaveFrame(const char* path, WORD format) {
    if (format == kFormatBmp) {
        return WriteBMPFrame(path, 0);
    }
    if (format == kFormatJpeg) {
        return WriteJPEGFrame(path, 0);
    }
    LUMO_TRACE(5, "CDrawer::SaveFrame->Unsupported FORMAT");
    return FALSE;
}

BOOL CDrawer::SaveNoVideoFrame(const char* path, WORD format) {
    if (format == kFormatBmp) {
        return WriteBMPFrame(path, 1);
    }
    if (format == kFormatJpeg) {
        return WriteJPEGFrame(path, 1);
    }
    LUMO_TRACE(5, "CDrawer::SaveFrame->Unsupported FORMAT");
    return FALSE;
}

// Puts the picture's bytes under `path` whole or not at all: a file already
// there stays as it was when they cannot all be written (errno then says why).
BOOL CDrawer::writeWhole(const char* path, std::string_view bytes, const char* what) {
    // A null or empty path fails as ENOENT without touching any file.
    const int error = path != nullptr && path[0] != '\0' ? platform::ReplaceFileContent(path, bytes) : ENOENT;
    if (error != 0) {
        LUMO_TRACE(5, "CDrawer::%s->Error Writing Frame to %s - %s", what, path != nullptr ? path : "",
                   std::strerror(error));
        errno = error;
        return FALSE;
    }
    return TRUE;
}

BOOL CDrawer::WriteBMPFrame(const char* path, int noVideo) {
    std::vector<BYTE> copy;
    if (!copyPicture(copy)) {
        LUMO_TRACE(5, "CDrawer::WriteBMPFrame()->Memory Allocation Failed");
        // ENOMEM is reported for any failed copy, including when there is no picture at all.
        errno = ENOMEM;
        return FALSE;
    }
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(copy.data());
    if (noVideo == 1) {
        SetNoVidOnFrame(header);
    }
    if (!SetDateOnFrame(header, noVideo)) {
        LUMO_TRACE(5, "CDrawer::WriteBMPFrame->SetDateOnFrame failed");
    }
    BITMAPFILEHEADER fileHeader{};
    fileHeader.bfType = kBitmapFileType;
    // The pixels start after the file header and the info header; the file size adds the image
    // bytes to that offset.
    fileHeader.bfOffBits = DWORD(sizeof(BITMAPFILEHEADER) + header->biSize);
    fileHeader.bfSize = DWORD(fileHeader.bfOffBits + header->biSizeImage);
    std::string bytes(reinterpret_cast<const char*>(&fileHeader), sizeof fileHeader);
    bytes.append(reinterpret_cast<const char*>(copy.data()), copy.size());
    return writeWhole(path, bytes, "WriteBMPFrame");
}

BOOL CDrawer::WriteJPEGFrame(const char* path, int noVideo) {
    // The received JPEG bytes are written unchanged only when nothing has to be drawn on them: no
    // date stamp and no no-video fill.
    if (m_imageType == 2 && !m_stampDateWhenSaving && !noVideo && m_frame != nullptr &&
        m_frame->biCompression == kCompressionJpeg) {
        // The received stream as it came.
        return writeWhole(path, std::string_view(reinterpret_cast<const char*>(pixelsOf(m_frame)), m_jpegSize),
                          "WriteJPEGFrame");
    }
    std::vector<BYTE> copy;
    CStillsCodecInterface* codec = m_stills[STILLCODEC_JPEG];
    if (codec == nullptr || !copyPicture(copy)) {
        LUMO_TRACE(5, "CDrawer::WriteJPEGFrame->Memory Allocation for Still JPEG Failed\n");
        errno = ENOMEM;
        return FALSE;
    }
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(copy.data());
    if (noVideo) {
        SetNoVidOnFrame(header);
    }
    if (!SetDateOnFrame(header, noVideo)) {
        LUMO_TRACE(5, "CDrawer::WriteJPEGFrame SetDateOnFrame failed\n");
    }
    // The codec reads unpadded bottom-up rows, so the stamped copy is repacked first.
    std::vector<BYTE> source = packedRecord(header);
    // The output buffer takes a header and then room for the uncompressed size; only the
    // biSizeImage bytes after the header go to the file.
    std::vector<BYTE> compressed(source.size() + kHeaderBytes);
    auto* target = reinterpret_cast<BITMAPINFOHEADER*>(compressed.data());
    if (codec->Compress(reinterpret_cast<BITMAPINFOHEADER*>(source.data()), target, kJpegQuality) !=
        STILLS_NO_ERROR) {
        errno = EINVAL;
        return FALSE;
    }
    return writeWhole(
        path, std::string_view(reinterpret_cast<const char*>(compressed.data()) + kHeaderBytes, target->biSizeImage),
        "WriteJPEGFrame");
}

void CDrawer::ResetFrame() {
    if (m_decoder != nullptr) {
        m_decoder->Clean();
        m_decoder->Go();
    }
    if (m_image.size() > kHeaderBytes) {
        // Only the pixels are cleared, at most m_imageSize bytes of them; the header stays, so the
        // picture keeps its size but shows black.
        const std::size_t bytes = std::min(m_imageSize, m_image.size() - kHeaderBytes);
        std::memset(m_image.data() + kHeaderBytes, 0, bytes);
    }
}
