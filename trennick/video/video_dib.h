#pragma once
// CDib: the renderer of the live video view. It keeps the decoded picture as
// one packed 24-bit bitmap with room for the largest picture (352 x 288),
// whose header describes the picture's actual size (a live picture, held by
// the decoder until it is painted straight into the backing store or read,
// or decoded into 32-bit rows, is written into it only when it is read), and
// paints it into a draw rectangle with a frame line, an optional camera label
// and, for a frame the site marked as having no signal, the no-video text. A
// picture of the rectangle's size is painted pixel for pixel; others are
// stretched through one image of the rectangle's size, reused from picture to
// picture.
//
// Threads: the user-interface thread only. Failures: a picture that cannot be
// allocated leaves the renderer without one, and painting then does nothing.

#include "platform/types.h"
#include "trennick/image/dib.h"

#include <QFont>
#include <QImage>

#include <functional>
#include <string>

class QPainter;
class QPoint;
class QRect;
class QRegion;
class QWidget;

// The largest picture the view takes.
inline constexpr int kMaxPictureWidth = 352;
inline constexpr int kMaxPictureHeight = 288;
// Header and colour table room, then the 24-bit rows of the largest picture.
inline constexpr DWORD kPictureHeadBytes = 1064;
inline constexpr DWORD kPictureBitsBytes = kMaxPictureWidth * kMaxPictureHeight * 3;
inline constexpr DWORD kPictureBlockBytes = kPictureHeadBytes + kPictureBitsBytes;

inline constexpr COLORREF kVideoFrameColour = 0x26A0F7;   // RGB(247, 160, 38)
inline constexpr COLORREF kNoVideoTextColour = 0x2B15FD;  // RGB(253, 21, 43)
inline constexpr int kVideoLogoBitmap = 476;

class CDib {
public:
    CDib();
    ~CDib();
    CDib(const CDib&) = delete;
    CDib& operator=(const CDib&) = delete;

    // Allocates the picture block (when absent) and describes width x height
    // at `bits` bits; FALSE when the size is not a picture the view takes.
    BOOL CreatePicture(int width, int height, int bits, QWidget* target);
    // Refills the header of the existing block for a new size; FALSE (and the
    // header unchanged) for a size beyond 352 x 288 or not positive.
    BOOL ResizePicture(int width, int height, int bits);
    void FreePicture();
    void BeginDraw();
    void EndDraw();
    // Zeroes the rows of the current size.
    void ClearPicture();
    void SetDrawRect(const RECT& rectangle, const char* label);
    void DrawFrameRect(QPainter& dc, const RECT& rectangle, int penWidth, COLORREF colour);
    // Paints a packed bitmap (the picture or a tile) into the draw rectangle.
    void DrawVideoBitmap(HDIB picture, QPainter& dc, BOOL noVideo);
    // Paints a packed bitmap into another rectangle with its own label (a
    // pane of the split view), keeping the draw rectangle and label.
    void DrawVideoBitmapIn(HDIB picture, QPainter& dc, const RECT& rectangle, const std::string& label,
                           BOOL noVideo);
    // The logo in the rectangle, keeping the draw rectangle and label.
    void DrawLogo(QPainter& dc, const RECT& rectangle);

    // The picture block; a live picture taken since is written into its rows
    // first.
    HDIB Picture() const {
        syncRows();
        return m_picture;
    }
    BYTE* Bits() const;
    bool HasPicture() const { return m_picture != nullptr; }

    // What writes a picture the decoder holds: 32-bit rows (0xFFRRGGBB,
    // top-down), exactly width x height, `stride` bytes apart; false when it
    // no longer holds that picture. The live rows it writes have room for the
    // largest picture.
    using PictureWriter = std::function<bool(BYTE* rows, int stride, int width, int height)>;
    void SetPictureWriter(PictureWriter writer) { m_writer = std::move(writer); }
    // The decoder holds a new picture of that size, written nowhere yet: the
    // header says so at once; the writer puts it straight into the backing
    // store when the whole picture is painted (WritePicture), and into the
    // live rows only when anything else reads them.
    void TookPendingPicture(int width, int height);
    // Paints the picture into the draw rectangle: the live picture pixel for
    // pixel when it is the newest and has the rectangle's size, else the
    // packed bitmap (DrawVideoBitmap).
    void DrawPicture(QPainter& dc, BOOL noVideo);
    // The same picture written straight into a 32-bit image (the window's
    // backing store during its paint event, the window's point (0, 0) at
    // `origin` in it), within `region` (window coordinates): the live picture
    // pixel for pixel, or the packed rows stretched, and the frame line, the
    // same pixels DrawPicture gives, without a painter. False, and nothing
    // written, when the picture needs more than that (a label, the no-video
    // mark, a depth other than 24 bits) or the image is not one it writes
    // (format, pixel ratio, shared).
    bool WritePicture(QImage& image, const QPoint& origin, const QRegion& region, BOOL noVideo);
    int Width() const;
    int Height() const;
    void SetTarget(QWidget* target) { m_target = target; }
    QWidget* Target() const { return m_target; }
    const RECT& DrawRect() const { return m_drawRect; }
    const std::string& NoVideoText() const { return m_noVideoText; }

    BOOL m_bEnablePainting = TRUE;

private:
    // Writes the live picture into the packed rows when it is newer.
    void syncRows() const;
    // Has the writer put a picture still held by the decoder into the live rows.
    void liveRowsFromDecoder() const;
    // The held picture straight into the image at the draw rectangle (`at`,
    // in the image), with its frame line; false when the writer could not.
    bool writeHeldPicture(QImage& image, const QRect& at);
    // The frame line over the draw rectangle's edges, within `region`.
    static void writeFrameLine(QImage& image, const QPoint& origin, const QRegion& region, const QRect& draw);
    // The frame line, the label and the no-video mark over the picture.
    void drawMarks(QPainter& dc, BOOL noVideo);

    QFont m_labelFont;
    QFont m_secondFont;
    RECT m_drawRect{};
    std::string m_label;
    bool m_drawing = false;
    bool m_firstDraw = true;
    HDIB m_picture = nullptr;
    DIBCanvas m_canvas;  // what each picture is painted through
    mutable QImage m_live;  // the live picture's rows, largest picture size
    mutable bool m_liveNewer = false;  // m_live holds a picture the packed rows do not
    mutable bool m_liveHeld = false;   // the newest picture is still the decoder's, not in m_live
    PictureWriter m_writer;
    QWidget* m_target = nullptr;
    std::string m_noVideoText;
    DWORD m_noVideoVisible = 1;
};

// Fills a 40-byte header for a picture of that size and depth (the colour
// count and image size as a packed bitmap has them).
void FillPictureHeader(BITMAPINFOHEADER& header, int width, int height, int bits);
