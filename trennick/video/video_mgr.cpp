/*
 * Connects a frame pipeline to one video child window and keeps the two parameter records that
 * size that window. Frames enter through StoreNewFrame or the pipeline itself, and the pipeline
 * calls back decodeFrame, which hands each frame to the window when one exists. CreateVideoWindow
 * makes the window or takes it back from a host, and the AttachVideoWindow overloads move it into
 * a host; each ends by sizing it, through ResizeVideoWindow or showInHost. Stream version, kind
 * and split view are stored here as well as pushed to the window, so a window made later starts
 * with them.
 */
#include "trennick/video/video_mgr.h"

#include "common/lumo_deb.h"
#include "tavicore/product_key.h"
#include "trennick/link/packet_connection.h"
#include "trennick/record/remote_quad.h"
#include "trennick/video/pipeline/tmn_expand.h"

#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace trennick {

namespace {

// Sizes between the two picture formats snap to the nearer standard one.
int snapWidth(int width) {
    // Widths below 176 become 176 and widths from 181 to 351 become 352, so 200 gives 352; 176 to
    // 180 and anything from 352 up pass unchanged.
    if (width < 176) return 176;
    if (width > 180 && width < 352) return 352;
    return width;
}
int snapHeight(int height) {
    // Heights below 144 become 144 and heights from 181 to 287 become 288, so 240 gives 288; 144
    // to 180 and anything from 288 up pass unchanged.
    if (height < 144) return 144;
    if (height > 180 && height < 288) return 288;
    return height;
}

}  // namespace

// Any nonzero IsDecodeVideo turns pipeline decoding on; the pipeline's decoder is this object, so
// its frames reach decodeFrame.
CVideoMgr::CVideoMgr() : m_pTMNExpand(std::make_unique<CTMNExpand>()) {
    CKcReg reg = ProductKey("Video");
    reg.GetDwordDefault(nullptr, "IsDecodeVideo", &m_isDecodeVideo);
    m_pipeline.setDecoding(m_isDecodeVideo != 0);
    m_pipeline.setDecoder(this);
}

// The window holds a raw pointer to the expander, so it is closed and dropped before the expander
// is freed.
CVideoMgr::~CVideoMgr() {
    DestroyVideoWindow();
    m_pTMNExpand.reset();
}

// The pointers are kept, not owned; of them only the connection is read in this file, for its hold
// status.
void CVideoMgr::Attach(CPacketConnection* connection, CLumora* capture, CDBLumoRemote* database, DWORD value) {
    m_connection = connection;
    m_capture = capture;
    m_database = database;
    m_attachValue = value;
}

BOOL CVideoMgr::StoreNewFrame(std::unique_ptr<VideoFrame> frame) {
    return m_pipeline.deliver(std::move(frame), FrameEntry::Posted) ? TRUE : FALSE;
}

// Without a window every frame reports failure to the pipeline.
bool CVideoMgr::decodeFrame(const VideoFrame& frame) { return m_window != nullptr && m_window->DecodeFrame(frame); }

QWidget* CVideoMgr::CreateVideoWindow(int x, int y, const CPARAMS& params, QWidget* parent) {
    m_current = params;
    // Taking back a hosted window: a foreign host holds the native handle, so that handle is
    // detached first, then the widget gets the new parent.
    if (m_window != nullptr) {
        if (m_hostedWindow && m_window->windowHandle() != nullptr) m_window->windowHandle()->setParent(nullptr);
        m_window->setParent(parent);
        m_hostedWindow = false;
    } else {
        m_window = std::make_unique<CVideoWnd>(m_pTMNExpand.get(), parent);
        // A host window of the kit that goes first takes the child with it.
        QObject::connect(m_window.get(), &QObject::destroyed, m_window.get(), [this](QObject* gone) {
            if (static_cast<QObject*>(m_window.get()) == gone) (void)m_window.release();
        });
        // The first window is named VideoWindow4300, the next VideoWindow4301.
        m_window->setObjectName(QString("VideoWindow%1").arg(m_nextWindowId++));
        m_window->SetStreamVersion(m_streamVersion);
        m_window->SetStreamKind(m_streamKind);
        m_window->SetSplitView(m_quad, m_splitDatabase);
    }
    m_window->move(x, y);
    m_window->resize(int(m_current.imagewidth), int(m_current.imageheight));
    m_current.palette8 = 0;  // the display is never a palette display here
    // m_hostedWindow is false at this point, so the full snapping and centring path runs.
    ResizeVideoWindow(TRUE, TRUE, TRUE);
    return m_window.get();
}

void CVideoMgr::DestroyVideoWindow() {
    if (m_window == nullptr) return;
    m_window->CloseVideo();
    m_window.reset();
}

bool CVideoMgr::HoldsWindow(const QWidget* window) const {
    return WidgetWithin(window, m_window.get());
}

BOOL CVideoMgr::AttachVideoWindow(QWidget* host) {
    // A host that is the child or lies inside it would make the window its own ancestor.
    if (m_window == nullptr || host == nullptr || HoldsWindow(host)) return FALSE;
    m_window->setParent(host);
    showInHost(host->width(), host->height());
    return TRUE;
}

BOOL CVideoMgr::AttachVideoWindow(QWindow* foreignHost, QSize area) {
    if (m_window == nullptr || foreignHost == nullptr || area.isEmpty()) return FALSE;
    // Clearing the widget parent makes it top level, so winId gives it a native window that the
    // foreign host can adopt.
    m_window->setParent(nullptr);
    m_window->winId();  // the child needs a window of its own to be re-parented
    m_window->windowHandle()->setParent(foreignHost);
    showInHost(area.width(), area.height());
    return TRUE;
}

void CVideoMgr::showInHost(int width, int height) {
    m_hostedWindow = true;
    m_window->move(0, 0);
    m_window->resize(width, height + 3);
    m_window->show();
    // The picture keeps the stream's size, so the decoder goes on with the
    // picture it has; the host's area is where it is stretched to.
    m_window->Dib().SetTarget(m_window.get());
    // The draw rectangle takes the host's size while the picture keeps the stream's, so the
    // picture is stretched.
    m_window->SetParams(m_current);
    m_window->Dib().SetDrawRect(RECT{0, 0, width, height}, nullptr);
    m_window->update();
    LUMO_TRACE(5, "CVideoMgr::AttachVideoWindow hosted in %dx%d", width, height);
}

void CVideoMgr::ResizeVideoWindow(BOOL enable, BOOL, BOOL) {
    if (!enable || m_window == nullptr) return;
    // A hosted child keeps the host's area and the kit's rectangle: a picture
    // of another size is stretched into them.
    if (m_hostedWindow && !m_window->IsSplitView()) {
        m_window->update();
        return;
    }
    // For example a 320x240 record is laid out as 352x288.
    int width = snapWidth(int(m_current.imagewidth));
    int height = snapHeight(int(m_current.imageheight));
    if (m_window->IsSplitView()) {
        // The panes are laid out for pictures of that size; the window takes
        // the whole split picture and paints each pane itself.
        // The split picture stays within the screen the window is on.
        const QScreen* screen = m_window->screen();
        // Without a screen the room is three of the largest pictures each way plus 100 pixels.
        const QSize room = screen != nullptr ? screen->size()
                                             : QSize(kMaxPictureWidth * 3 + 100, kMaxPictureHeight * 3 + 100);
        m_quad->rqCalcLayout(width, height, room.width(), room.height());
        int quadWidth = 0, quadHeight = 0;
        m_quad->rqGetQuadSize(quadWidth, quadHeight);
        // A zero quad size from the layout keeps the snapped single-pane size.
        if (quadWidth > 0 && quadHeight > 0) {
            width = quadWidth;
            height = quadHeight;
        }
    }
    m_window->resize(width, height);
    m_window->Dib().SetDrawRect(RECT{0, 0, width, height}, nullptr);
    // The remote station window takes that size (a split picture is larger
    // than one pane) before the child is centred in its picture area.
    if (m_resized && !m_hostedWindow) m_resized(width, height);
    if (QWidget* area = m_window->parentWidget()) {
        // Centring in the parent: a 352x288 window in a 640x480 area moves to (144,96); a parent
        // smaller than the window puts it at 0.
        m_window->move(std::max(0, (area->width() - width) / 2), std::max(0, (area->height() - height) / 2));
    }
    // While bit 0 of the connection's hold status is set the window is not shown, but it is still
    // updated.
    const bool localHold = m_connection != nullptr && (m_connection->GetHoldStatus() & 1) != 0;
    if (!localHold) m_window->show();
    m_window->update();
}

DWORD CVideoMgr::SetDisplayParams(BOOL enable, BOOL halfSize) {
    CPARAMS params = m_current;
    // Halving works on a copy; m_current keeps the full size, and the returned word is the one
    // CreateVideoWindow set to 0.
    if (halfSize) {
        params.imagewidth /= 2;
        params.imageheight /= 2;
    }
    if (enable && m_window != nullptr) m_window->OpenVideo(kDisplayDecode, params);
    return m_current.palette8;
}

void CVideoMgr::StopVideo(BOOL) {
    if (m_window != nullptr) m_window->CloseVideo();
}

void CVideoMgr::SetFrameSize(const CPARAMS& params, BOOL halfSize) {
    // The size change is judged before m_current is overwritten; m_previous receives the whole old
    // record, but only size, frame rate and word13 are taken from params.
    const bool changed = params.imagewidth != m_current.imagewidth || params.imageheight != m_current.imageheight;
    m_previous = m_current;
    m_current.imagewidth = params.imagewidth;
    m_current.imageheight = params.imageheight;
    m_current.frameRate = params.frameRate;
    m_current.word13 = params.word13;
    if (m_window == nullptr) return;
    CPARAMS applied = m_current;
    // A 352x288 record halved gives the window 176x144, while the resize still uses the full
    // 352x288.
    if (halfSize) {
        applied.imagewidth /= 2;
        applied.imageheight /= 2;
    }
    m_window->SetParams(applied);
    if (changed) ResizeVideoWindow(TRUE, TRUE, TRUE);
}

// Any nonzero which selects the previous record.
void CVideoMgr::GetDisplayParams(int which, CPARAMS& out) const { out = which == 0 ? m_current : m_previous; }

void CVideoMgr::ShowVideoWindow(BOOL enable, BOOL show) {
    if (enable && m_window != nullptr) m_window->setVisible(show != FALSE);
}

void CVideoMgr::ReapplyParams() {
    if (m_window == nullptr) return;
    m_window->Dib().SetTarget(m_window.get());
    m_window->SetParams(m_current);
}

void CVideoMgr::SetDrawTarget(QWidget* window, const RECT& rectangle) {
    if (m_window == nullptr) return;
    RECT rect = rectangle;
    if (window != nullptr && window != m_window.get()) {
        // Host coordinates become child coordinates: with the child at (5,5) in the host, a
        // rectangle from (10,20) to (110,100) becomes (5,15) to (105,95).
        if (window->isAncestorOf(m_window.get())) {
            const QPoint at = m_window->mapFrom(window, QPoint(rect.left, rect.top));
            rect = RECT{at.x(), at.y(), at.x() + (rect.right - rect.left), at.y() + (rect.bottom - rect.top)};
        } else {
            LUMO_TRACE(3, "CVideoMgr::SetDrawTarget a window that does not hold the video child: drawn in the child");
        }
    }
    m_window->Dib().SetTarget(m_window.get());
    m_window->SetParams(m_current);
    m_window->Dib().SetDrawRect(rect, nullptr);
    m_window->update();
}

void CVideoMgr::AllocateFrameBitmaps() {
    if (m_window != nullptr) m_window->AllocateTiles();
}

void CVideoMgr::FreeFrameBitmaps() {
    if (m_window != nullptr) m_window->FreeTiles();
}

// Null when there is no window.
HDIB CVideoMgr::GetPicture() const { return m_window != nullptr ? m_window->Dib().Picture() : nullptr; }

BOOL CVideoMgr::IsNoVideo() const { return m_window != nullptr ? m_window->IsNoVideo(0) : FALSE; }

BOOL CVideoMgr::SetStreamVersion(WORD version) {
    // Stored so a window made later by CreateVideoWindow receives it too.
    m_streamVersion = version;
    m_pipeline.setStreamVersion(version);
    if (m_window != nullptr) m_window->SetStreamVersion(version);
    return TRUE;
}

BOOL CVideoMgr::SetStreamKind(WORD kind) {
    m_streamKind = kind;
    if (m_window != nullptr) m_window->SetStreamKind(kind);
    return TRUE;
}

void CVideoMgr::SetSplitView(CRemoteQuad* quad, CDBLumo* database) {
    m_quad = quad;
    m_splitDatabase = database;
    // Without a window the split view waits in the members until CreateVideoWindow applies it.
    if (m_window != nullptr) {
        m_window->SetSplitView(quad, database);
        ResizeVideoWindow(TRUE, TRUE, TRUE);
    }
}

BOOL CVideoMgr::SetDecoderAttribute(DWORD value) {
    // The expander is the one shared with the window, so the attribute reaches the window's
    // decoding.
    if (m_pTMNExpand != nullptr) m_pTMNExpand->SetAttribute(int(value));
    return TRUE;
}

}  // namespace trennick
