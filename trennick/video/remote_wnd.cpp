/*
 * Shows the remote side's video and drives its stream from the connection's video status. The
 * window binds to a video manager, whose pipeline calls admitFrame and pictureReady as its view,
 * and to a packet connection, which reports holds, profiles and new settings by posting messages
 * to Handle() or by storing them under m_settingsLock. Each call of ProcessRemoteVideo reads the
 * status: on open it starts the picture and answers the peer, while in process it drains the
 * pipeline and refreshes the statistics, and on close it tears the picture down. Button and menu
 * commands meet in OnCommand, which hands the ids of kForwardedCommands to the host's
 * frameCommand. The window's place is kept both in the product key and in the settings'
 * windowRect.
 */
#include "trennick/video/remote_wnd.h"

#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "resources/glossel_ids.h"
#include "tavicore/capture_base.h"
#include "tavicore/db_lumo.h"
#include "tavicore/log_write.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_toolbar.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/clients/zo_ptz_ui.h"
#include "trennick/image/animate_ctrl.h"
#include "trennick/image/my_controls.h"
#include "trennick/image/bitmap_button.h"
#include "trennick/link/hw_profile_list.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/prot_list.h"
#include "trennick/ui/window_text.h"
#include "trennick/video/video_mgr.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QShowEvent>
#include <QSlider>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace trennick {

namespace {

// The test in ProcessRemoteVideo is elapsed > 999, so the statistics refresh once at least 1000 ms
// have passed since the period began.
constexpr DWORD kStatisticsPeriodMs = 999;
// The activity log's entry of a video opened by the other side's call.
constexpr short kLogVideoOpened = 37;
// The client area the window keeps at its destruction: the idle picture and
// the button row below it.
constexpr int kClosedClientWidth = 176;
constexpr int kClosedClientHeight = 177;

// The background of the idle window, set through the palette in the constructor.
QColor lightGrey() { return QColor(0xC0, 0xC0, 0xC0); }

// The window's commands that the main window serves, with the command it gets
// and when it is handed on.
enum class ForwardWhen { Always, LinkUp, Connected, QuadSettingsAllowed, Receiving, ReceivingSinglePicture };
// `frameCommand` is what the host's frameCommand receives, the same as `id` except for the title;
// `when` is checked by forwardToFrame at the moment the command arrives.
struct ForwardedCommand {
    WPARAM id;
    WPARAM frameCommand;
    ForwardWhen when;
};
// An id listed here never reaches OnCommand's own switch, even when its condition fails:
// ID_RW_QUAD_SETTINGS with quad settings not allowed is taken and dropped, and
// OnCommand(ID_RW_STOP) always goes to the host.
constexpr ForwardedCommand kForwardedCommands[] = {
    {ID_RW_TITLE, 57347, ForwardWhen::Always},
    {ID_RW_STOP, ID_RW_STOP, ForwardWhen::Always},
    {ID_RW_FRAME_32104, ID_RW_FRAME_32104, ForwardWhen::Connected},
    {ID_RW_HELP, ID_RW_HELP, ForwardWhen::Always},
    {ID_RW_SNAPSHOT, ID_RW_SNAPSHOT, ForwardWhen::Always},
    {ID_RW_SNAPSHOT_DIALOG, ID_RW_SNAPSHOT_DIALOG, ForwardWhen::LinkUp},
    {ID_RW_QUAD_SETTINGS, ID_RW_QUAD_SETTINGS, ForwardWhen::QuadSettingsAllowed},
    {ID_RW_FRAME_32826, ID_RW_FRAME_32826, ForwardWhen::Receiving},
    {ID_RW_FRAME_32822, ID_RW_FRAME_32822, ForwardWhen::ReceivingSinglePicture},
};

}  // namespace

// With CustomizeWindowHint and only the title hint, the title bar carries no buttons of its own.
CRemoteWnd::CRemoteWnd() : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
    setWindowTitle("Remote Camera");
    setObjectName("RemoteCamera");
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, lightGrey());
    setPalette(grey);
    setAcceptDrops(true);
    setMouseTracking(true);
    // Messages posted to Handle() come back through this target into OnMessage; until it exists,
    // and after the destructor resets it, Handle() returns 0.
    m_target = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return OnMessage(msg, wParam, lParam); });
    // The auto-track value read here is written back by the destructor, so a change made with
    // ID_RW_TRACKING lasts to the next window.
    CKcReg quad = ProductKey("RemoteQuad");
    quad.GetDwordDefault(nullptr, "IsEnableQuadMode", &m_quadMode);
    CKcReg ptz = ProductKey("Ptz");
    ptz.GetDwordDefault(nullptr, "PtzEnabled", &m_ptzEnabled);
    CKcReg alarm = ProductKey("Alarm");
    alarm.GetDwordDefault(nullptr, "AutoTriggerTrack", &m_autoTrack);
    buildControls();
    // The window starts at the idle picture's size until StartVideoWnd lays it out around the
    // video child.
    layOut(kIdleWidth, kIdleHeight);
}

// The connection and the pipeline are detached before anything else, so neither calls into this
// window once its parts are being torn down.
CRemoteWnd::~CRemoteWnd() {
    if (m_connection != nullptr) {
        m_connection->SetVideoTarget(nullptr);
        m_connection->SetVideoWindow(nullptr);
        m_connection->SetRemoteView(nullptr);
    }
    destroyLumoraBar();
    if (m_videoMgr != nullptr) {
        m_videoMgr->Pipeline().setView(nullptr);
        m_videoMgr->SetResizeListener({});
        m_videoMgr->DestroyVideoWindow();
    }
    // Both savePosition and storeWindowRect do nothing while NotCreated or minimised, so a window
    // that never opened leaves the stored place as it was.
    savePosition();
    // The next window opens at this corner with the idle picture's size.
    const QSize decoration = frameGeometry().size() - size();
    // The outer size is the closed client size plus the frame decoration, e.g. 176x177 with a
    // 2-pixel border and a 30-pixel title becomes 180x209.
    storeWindowRect(QSize(kClosedClientWidth, kClosedClientHeight) + decoration);
    CKcReg alarm = ProductKey("Alarm");
    alarm.SetDword(nullptr, "AutoTriggerTrack", &m_autoTrack);
    // Reset last: up to here Handle() still names the window.
    m_target.reset();
}

// An injected clock wins. The steady clock's milliseconds are cut to DWORD and wrap after about
// 49.7 days, but the unsigned differences the callers take, such as now() - m_periodStartMs, stay
// right across a wrap.
DWORD CRemoteWnd::now() const {
    if (m_clock) return m_clock();
    return DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count());
}

platform::HWND CRemoteWnd::Handle() const { return m_target != nullptr ? m_target->hwnd() : 0; }

// ---- binding ----

void CRemoteWnd::SetConnection(CVideoMgr* videoManager, CPacketConnection* connection, RemoteVideoSettings* settings) {
    // Only a connection or manager that is being replaced is detached; binding the same one again
    // leaves it attached.
    if (m_connection != nullptr && m_connection != connection) m_connection->SetRemoteView(nullptr);
    if (m_videoMgr != nullptr && m_videoMgr != videoManager) {
        m_videoMgr->Pipeline().setView(nullptr);
        m_videoMgr->SetResizeListener({});
    }
    m_videoMgr = videoManager;
    // The pipeline's pictures are shown here, and the window follows the
    // video child's size while it receives (a split picture grows it).
    if (m_videoMgr != nullptr) {
        m_videoMgr->Pipeline().setView(this);
        m_videoMgr->SetResizeListener([this](int width, int height) {
            // A size change reported while hosted, or while not receiving, does not move this
            // window's layout.
            if (receiving() && m_hosted == 0) layOut(width, height);
        });
    }
    m_connection = connection;
    m_settings = settings;
    if (m_connection != nullptr) m_connection->SetRemoteView(this);
    if (m_settings != nullptr) {
        // The blocker keeps setValue from emitting valueChanged back as a user change; the stored
        // rate shows capped at 100.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(int(std::min<DWORD>(m_settings->frameRate, 100)));
    }
    // Binding anew while a picture runs applies the stored size and rate at once and tells the
    // peer.
    if (m_state == RemoteState::Receiving && m_settings != nullptr) {
        applyNewSettings(m_settings->params.imagewidth, m_settings->params.imageheight, m_settings->params.frameRate);
        sendVideoSettings();
    }
}

void CRemoteWnd::SetHost(RemoteWndHost* host, CLumora* capture, CDBLumoRemote* database) {
    m_host = host;
    m_capture = capture;
    m_database = database;
}

// Paused counts as receiving for the menu, the resize listener and forwardToFrame.
bool CRemoteWnd::receiving() const { return m_state == RemoteState::Receiving || m_state == RemoteState::Paused; }

bool CRemoteWnd::linkUp() const { return m_connection != nullptr && m_connection->IsLinkUp(); }

// linkUp() is checked first, so IsConnected is called only on a non-null connection.
bool CRemoteWnd::connected() const { return linkUp() && m_connection->IsConnected(); }

void CRemoteWnd::CreateVideoWnd() {
    // admitFrame refuses every frame until applyNewSettings or the open branch of
    // ProcessRemoteVideo clears this.
    m_sizeChangePending = true;
    // Only the first call moves the window out of NotCreated and posts its setup; later calls only
    // rebuild the video child.
    if (m_state == RemoteState::NotCreated) {
        m_state = RemoteState::Idle;
        // The stored rectangle places the window until its saved position is restored.
        if (m_settings != nullptr && m_settings->windowRect.right > m_settings->windowRect.left) {
            move(m_settings->windowRect.left, m_settings->windowRect.top);
        }
        // The lower panel opens and the saved place is restored once the
        // window's creation is over.
        platform::PostMessage(Handle(), WM_COMMAND, ID_RW_PANEL_OPEN, 0);
        platform::PostMessage(Handle(), kMsgRestorePosition, 0, 0);
    }
    if (m_videoMgr != nullptr && m_settings != nullptr) {
        m_videoMgr->CreateVideoWindow(0, 0, m_settings->params, m_videoArea);
        m_videoMgr->AllocateFrameBitmaps();
        if (m_settings->alwaysOnTop != 0) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
}

void CRemoteWnd::StartVideoWnd() {
    // A held window does not start the picture; the hold clip stays in its place.
    if (m_holdFlags != 0 || m_videoMgr == nullptr || m_settings == nullptr) return;
    if (m_state == RemoteState::NotCreated) CreateVideoWnd();
    m_idle->hide();
    CPARAMS params = m_settings->params;
    // While hosted the child is made at the largest picture size; otherwise the stored size is
    // bounded to 1..max and then doubled, e.g. a stored width of 0 becomes 1, and 2 with double
    // size on.
    if (m_hosted > 0) {
        params.imagewidth = kMaxPictureWidth;
        params.imageheight = kMaxPictureHeight;
    } else {
        params.imagewidth = std::clamp<DWORD>(params.imagewidth, 1, kMaxPictureWidth);
        params.imageheight = std::clamp<DWORD>(params.imageheight, 1, kMaxPictureHeight);
        if (m_settings->doubleSize != 0) {
            params.imagewidth *= 2;
            params.imageheight *= 2;
        }
    }
    QWidget* child = m_videoMgr->CreateVideoWindow(0, 0, params, m_videoArea);
    // The settings keep the palette value the manager returns for the display.
    m_settings->params.palette8 = m_videoMgr->SetDisplayParams(TRUE, FALSE);
    m_videoArea->show();
    // The layout follows the child's real size, which may differ from the requested params.
    layOut(child->width(), child->height());
    m_videoMgr->ResizeVideoWindow(TRUE, TRUE, TRUE);
    m_videoMgr->ShowVideoWindow(TRUE, TRUE);
    m_state = RemoteState::Receiving;
    m_lastBlinkMs = 0;
    showSizeButtons();
    show();
}

// Only a running or paused picture is torn down; the statistics text, the counters, the title and
// the host's lamps are reset in every state.
void CRemoteWnd::StopVideoWnd() {
    destroyLumoraBar();
    if (m_state == RemoteState::Receiving || m_state == RemoteState::Paused) {
        if (m_connection != nullptr) {
            VideoSettingsRecord record{};
            // The peer's video status becomes closed only when the connection still holds its
            // video settings.
            if (m_connection->GetVideoSettings(1, record) != 0) m_connection->SetVideoStatus(1, kVideoStateClosed);
        }
        if (m_videoMgr != nullptr) {
            m_videoMgr->StopVideo(TRUE);
            m_videoMgr->ShowVideoWindow(TRUE, FALSE);
        }
        m_videoArea->hide();
        m_state = RemoteState::Idle;
        // Stopping ends any hold, so the idle picture is not covered by the hold clip.
        if (m_holdFlags != 0) {
            endHoldClip();
            m_holdFlags = 0;
        }
        m_idle->show();
        layOut(kIdleWidth, kIdleHeight);
        showStatusPicture();
    }
    m_statistics->SetText("  ");
    m_periodFrames = 0;
    m_periodBytes = 0;
    SetWindowTextIfChanged(this, "Remote Camera");
    if (m_host != nullptr) {
        m_host->showVideoLamp(false);
        m_host->showRemoteImage(false);
    }
}

void CRemoteWnd::SetHoldState(int side, BOOL on) {
    if (m_state == RemoteState::NotCreated || m_connection == nullptr) return;
    VideoSettingsRecord record{};
    if (m_connection->GetVideoSettings(1, record) == 0) return;
    const BYTE before = m_holdFlags;
    // Side 0 owns bit 1 and any other side bit 2, so both sides can hold at once: local on gives
    // 1, remote on gives 3, local off gives 2 and the clip stays.
    const BYTE bit = side == 0 ? 1 : 2;
    m_holdFlags = on ? BYTE(m_holdFlags | bit) : BYTE(m_holdFlags & ~bit);
    const bool recording = m_host != nullptr && m_host->isRecording();
    m_controls[ID_RW_STOP]->setVisible(recording);
    m_controls[ID_RW_START]->setVisible(!recording);
    // The blink button shows only while recording and while this call releases a hold.
    m_controls[ID_RW_BLINK]->setVisible(recording && !on);
    // Pictures are swapped only when the flags cross between zero and non-zero, not on every
    // change of side.
    if (before == 0 && m_holdFlags != 0) {
        // The hold starts: the hold clip takes the picture's place.
        m_idle->hide();
        m_videoArea->hide();
        playHoldClip();
    } else if (before != 0 && m_holdFlags == 0) {
        endHoldClip();
        if (m_state == RemoteState::Receiving || m_state == RemoteState::Paused) {
            m_videoArea->show();
        } else {
            m_idle->show();
        }
    }
    showStatusPicture();
}

void CRemoteWnd::playHoldClip() {
    const std::string folder = m_host != nullptr ? m_host->holdClipFolder() : std::string();
    std::string why = "no folder for it";
    // A missing folder or a failed Open logs the reason; the clip widget is shown either way and
    // carries the hold notice.
    if (!folder.empty() && m_holdClip->Open((std::filesystem::path(folder) / kHoldClipFile).string(), &why)) {
        m_holdClip->Play(0, -1, -1);
    } else {
        LUMO_TRACE(3, "CRemoteWnd: the hold clip is not played (%s); the hold notice shows", why.c_str());
    }
    m_holdClip->show();
    m_holdClip->raise();
}

void CRemoteWnd::endHoldClip() {
    m_holdClip->Close();
    m_holdClip->hide();
}

// A counter, so nested on/off pairs balance; an off at zero is ignored and the count never goes
// negative.
void CRemoteWnd::SetHostedMode(BOOL on) {
    if (on) {
        ++m_hosted;
    } else if (m_hosted > 0) {
        --m_hosted;
    }
}

BOOL CRemoteWnd::IsCifSize() const {
    // A width above 180 counts as CIF; a QCIF width of 176 does not.
    return m_settings != nullptr && m_settings->params.imagewidth > 180 ? TRUE : FALSE;
}

// ---- the link's remote view ----

void CRemoteWnd::holdChanged(int side, bool on) {
    // wParam is 0 for the local side and 1 otherwise, the same `side` that SetHoldState maps to
    // bits 1 and 2.
    platform::PostMessage(Handle(), kMsgRemoteHold, side == kHoldLocal ? 0 : 1, on ? 1 : 0);
}

void CRemoteWnd::postMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    platform::PostMessage(Handle(), message, wParam, lParam);
}

void CRemoteWnd::hwProfilesReceived(int adapters) {
    // OnMessage handles this with onReceivedProfile and does not read the count.
    platform::PostMessage(Handle(), kMsgRemoteProfile, WPARAM(adapters), 0);
}

void CRemoteWnd::dropQueuedFrames() {
    // Drops the frames waiting for the pipeline's drain(), so none from the closed stream is
    // decoded later.
    if (m_videoMgr != nullptr) m_videoMgr->Pipeline().clear();
}

// Only the latest report is kept: a second one before applyPendingSettings replaces the first. The
// first argument is not used.
void CRemoteWnd::OnNewVideoSettings(WORD, DWORD width, DWORD height, DWORD frameRateWord) {
    std::lock_guard lock(m_settingsLock);
    m_newSettings = NewSettings{width, height, frameRateWord};
}

void CRemoteWnd::applyPendingSettings() {
    std::optional<NewSettings> settings;
    {
        std::lock_guard lock(m_settingsLock);
        // The swap takes the stored value and leaves it empty under the lock; the settings are
        // applied outside it.
        settings.swap(m_newSettings);
    }
    if (settings) applyNewSettings(settings->width, settings->height, settings->frameRateWord);
}

void CRemoteWnd::SetFrameRate(int rate) {
    if (m_settings == nullptr) return;
    // Only the low 16 bits count, and above 100 the default 50 is used: 0x10064 gives 100, 150
    // gives 50.
    DWORD value = DWORD(rate) & 0xFFFF;
    if (value > 100) {
        LUMO_TRACE(5, "CRemoteWnd::SetFrameRate Framerate %d out of range setting to default %d ", int(value), 50);
        value = 50;
    }
    // The stored rate and the slider change only when the value differs from what the slider
    // shows.
    if (int(value) != m_slider->value()) {
        m_settings->frameRate = value;
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(int(value));
    }
}

// Hands the video manager the picture as the window shows it (doubled when
// asked) and lays the window out around the video child.
void CRemoteWnd::applyShownSize() {
    // Callers have checked that m_settings and m_videoMgr are set.
    CPARAMS shown = m_settings->params;
    if (m_settings->doubleSize != 0) {
        shown.imagewidth *= 2;
        shown.imageheight *= 2;
    }
    m_videoMgr->SetFrameSize(shown, FALSE);
    if (CVideoWnd* child = m_videoMgr->VideoWindow()) {
        layOut(child->width(), child->height());
        m_videoMgr->ResizeVideoWindow(TRUE, TRUE, TRUE);
    }
}

void CRemoteWnd::applyNewSettings(DWORD width, DWORD height, DWORD frameRateWord) {
    // Applied only while Receiving; while paused a new size waits in nothing and is lost, since
    // applyPendingSettings has already taken it.
    if (m_state != RemoteState::Receiving || m_videoMgr == nullptr || m_settings == nullptr) return;
    // The site's size is bounded to the largest picture the view holds.
    width = std::clamp<DWORD>(width, 1, kMaxPictureWidth);
    height = std::clamp<DWORD>(height, 1, kMaxPictureHeight);
    m_settings->params.imagewidth = width;
    m_settings->params.imageheight = height;
    m_settings->params.frameRate = frameRateWord;
    // Clearing the pending mark last lets admitFrame take frames only once the child has its new
    // size.
    applyShownSize();
    showSizeButtons();
    m_sizeChangePending = false;
}

void CRemoteWnd::sendVideoSettings() {
    if (m_connection == nullptr || m_settings == nullptr) return;
    // A connection limited to QCIF always announces 176x144, whatever the stored size.
    const bool qcifOnly = m_connection->Settings().useOnlyQcif;
    const DWORD width = qcifOnly ? 176 : m_settings->params.imagewidth;
    const DWORD height = qcifOnly ? 144 : m_settings->params.imageheight;
    VideoSettingsRecord record{};
    // The record starts as a copy of the params; width, height and rate are then written over it
    // at byte offsets 12, 16 and 36.
    std::memcpy(record.data(), &m_settings->params, record.size());
    std::memcpy(record.data() + 12, &width, 4);
    std::memcpy(record.data() + 16, &height, 4);
    std::memcpy(record.data() + 36, &m_settings->frameRate, 4);
    // The short form is four DWORDs: width, height, rate and 0.
    const DWORD shortForm[4] = {width, height, m_settings->frameRate, 0};
    // A failed write is only logged; the next call of sendVideoSettings sends the whole state
    // again.
    if (m_connection->SendVideoSettings(1, reinterpret_cast<const BYTE*>(shortForm), record) == 0) {
        LUMO_TRACE(3, "CRemoteWnd: the video settings were not written; the next change sends them again");
    }
}

// ---- the video road ----

void CRemoteWnd::restartStatistics() {
    m_periodStartMs = now();
    // The stall check counts from the restart, not from a frame of the earlier stream.
    m_lastFrameMs = m_periodStartMs;
    m_periodFrames = 0;
    m_periodBytes = 0;
    setStalled(false);
}

void CRemoteWnd::GetStatistics(DWORD& elapsedMs, DWORD& frames, DWORD& bytes) const {
    elapsedMs = frames = bytes = 0;
    // A paused or stopped window reports all zeros.
    if (m_state != RemoteState::Receiving) return;
    elapsedMs = now() - m_periodStartMs;
    frames = m_periodFrames;
    bytes = m_periodBytes;
}

void CRemoteWnd::GetVideoSettings(RemoteVideoSettings& out) const {
    if (m_settings != nullptr) out = *m_settings;
}

std::string CRemoteWnd::StatisticsText() const { return m_statistics->Text().toStdString(); }

void CRemoteWnd::refreshStatistics(DWORD elapsedMs) {
    // With no time passed nothing changes; a period without frames turns the lamp off and sets the
    // last rate to 0.
    if (elapsedMs == 0 || m_periodFrames == 0) {
        if (elapsedMs != 0 && m_host != nullptr) m_host->showVideoLamp(false);
        if (elapsedMs != 0) m_lastRate = 0;
        return;
    }
    // Frames per second to hundredths, rounded: 7 frames in 1500 ms give 4.667, so 467 hundredths
    // print as "4.67"; 50000 bytes over 25 frames print as 2000 bytes per frame.
    const double rate = double(m_periodFrames) / (double(elapsedMs) * 0.001);
    const unsigned hundredths = unsigned(rate * 100.0 + 0.5);
    const unsigned bytesPerFrame = unsigned(m_periodBytes / m_periodFrames);
    if (m_host != nullptr) {
        m_host->showVideoLamp(true);
        m_host->setFrameRateMeter(rate);
    }
    // The text is written only while the panel is open; the rate still reaches the host's meter.
    if (m_panelOpen) {
        char text[64];
        std::snprintf(text, sizeof text, "Fp/s: %u.%02u   Bp/f: %u", hundredths / 100, hundredths % 100,
                      bytesPerFrame);
        // The static text paints only when its text changes.
        m_statistics->SetText(QString::fromLatin1(text));
    }
    m_lastRate = rate;
}

bool CRemoteWnd::admitFrame(DWORD frameBytes) {
    // The peer's new picture size comes before the frames that follow it.
    if (m_hosted == 0) applyPendingSettings();
    // Bytes and the frame mark count even for a frame refused below, so the statistics show what
    // arrived.
    m_framesSincePass = true;
    setStalled(false);
    m_periodBytes += frameBytes;
    // Refused while paused, while a size change is pending, without a manager, or while hosted.
    return m_state == RemoteState::Receiving && !m_sizeChangePending && m_videoMgr != nullptr && m_hosted == 0;
}

void CRemoteWnd::pictureReady(DWORD frameBytes, DWORD decodeMs) {
    // m_periodFrames counts only decoded frames, so Fp/s in refreshStatistics is the decoded rate.
    ++m_periodFrames;
    ++m_totalDecoded;
    // The stall check in ProcessRemoteVideo measures from this time.
    m_lastFrameMs = now();
    if (m_host != nullptr) m_host->frameDecoded(frameBytes, decodeMs);
    if (CVideoWnd* child = m_videoMgr != nullptr ? m_videoMgr->VideoWindow() : nullptr) child->DrawExpandedFrames();
}

// Returns 0 only when the user refuses the peer's video; every other pass returns 1.
int CRemoteWnd::ProcessRemoteVideo() {
    if (m_connection == nullptr) return 1;
    VideoSettingsRecord record{};
    const WORD status = m_connection->GetVideoSettings(1, record);
    // While hosted the received frames are the hosted video child's (the
    // video main object has them decoded there); this window leaves them be.
    if (m_state != RemoteState::NotCreated && !m_connection->IsLinkUp()) {
        if (m_hosted == 0) StopVideoWnd();
        UpdateVideoButtons(FALSE);
        m_controls[ID_RW_SNAPSHOT]->setEnabled(false);
        m_controls[ID_RW_HOLD]->setEnabled(false);
        setStalled(false);
        dropQueuedFrames();
        return 1;
    }
    if (m_state != RemoteState::NotCreated) {
        UpdateVideoButtons(m_host != nullptr && m_host->isRecording() ? TRUE : FALSE);
        m_controls[ID_RW_HOLD]->setEnabled(true);
        m_controls[ID_RW_SNAPSHOT]->setEnabled(m_host == nullptr || !m_host->splitMode());
    }
    // While hosted the status is not acted on, and the pending settings stay stored for later.
    if (m_hosted > 0) return 1;
    applyPendingSettings();

    switch (status) {
    case kVideoStateOpen: {
        if (m_settings != nullptr && m_settings->askBeforeVideo != 0) {
            m_connection->SetVideoStatus(1, 4);
            // The peer is told no and the status is reset only when the question is asked and
            // answers 16; without m_askVideo the video opens.
            if (m_askVideo && m_askVideo() == 16) {
                if (m_connection->SendAcknowledgment(ID_DSVD_NOVIDEOOPEN, 1) == 0) {
                    LUMO_TRACE(3, "CRemoteWnd: the refusal of the video was not written");
                }
                m_connection->SetVideoStatus(1, 0);
                return 0;
            }
        }
        LUMO_TRACE(5,
                   "CRemoteWnd::ProcessRemoteVideo() 1.Status VIDEO_OPEN 2. SendAcknowledgment(IDS_DSVD_OKVOPEN) "
                   "3.Call StartVideoWnd(), %s, LINE %d",
                   "Remwnd", __LINE__);
        // The stream version is set before the window starts, so the first frames are checked
        // against this peer's version.
        if (m_videoMgr != nullptr) m_videoMgr->SetStreamVersion(WORD(m_connection->GetProtocolVersion()));
        StartVideoWnd();
        // Cleared after StartVideoWnd, so the first frames are admitted without waiting for a
        // settings report.
        m_sizeChangePending = false;
        if (m_connection->SendAcknowledgment(ID_DSVD_OKVIDEOOPEN, 1) == 0) {
            LUMO_TRACE(3, "CRemoteWnd: the acceptance of the video was not written");
        }
        m_connection->SetVideoStatus(1, kVideoStateInProcess);
        if (m_connection->GetRemoteAdapterCount() > 0) {
            CreateLumoraBar();
            UpdateLumoraBar();
            UpdateAdaptersToolBar();
        }
        LUMO_TRACE(5, "CPacketConnection::CheckAcknowledgment() call pMainFrame->PostMessage( WM_USER_VIDEO_OPEN ");
        if (m_host != nullptr) m_host->videoOpened();
        if (!m_connection->IsOutgoingCall()) {
            // The other side placed the call: its video opens in single view
            // and the activity log keeps that it opened.
            if (m_host != nullptr) m_host->setSplitMode(false);
            if (logWrite != nullptr) logWrite->AddEntryEx(nullptr, kLogVideoOpened, 0, "", 0, "");
        }
        sendVideoSettings();
        // The connection gets the pipeline as its frame target only after the window is started
        // and the settings are sent.
        m_connection->SetVideoTarget(m_videoMgr != nullptr ? &m_videoMgr->Pipeline() : nullptr);
        m_connection->SetVideoWindow(this);
        restartStatistics();
        if (m_host != nullptr) m_host->videoStreamChanged(true);
        break;
    }
    case kVideoStateInProcess: {
        // Frames decode as they arrive; those that came from another thread
        // are delivered now. The stall mark shows when none came for a while.
        if (m_videoMgr != nullptr) m_videoMgr->Pipeline().drain();
        // The stall mark is judged only in passes with no frame admitted since the last one;
        // unsigned subtraction keeps it right across a clock wrap.
        if (!m_framesSincePass) setStalled(now() - m_lastFrameMs > kStallAfterMs);
        m_framesSincePass = false;
        const DWORD elapsed = now() - m_periodStartMs;
        // The counters start a new period only after a refresh, so a short pass keeps adding to
        // the same period.
        if (elapsed > kStatisticsPeriodMs) {
            refreshStatistics(elapsed);
            m_periodStartMs = now();
            m_periodFrames = 0;
            m_periodBytes = 0;
        }
        break;
    }
    case kVideoStateClosed:
        StopVideoWnd();
        if (m_state != RemoteState::NotCreated) {
            // ID_RW_STOP is in kForwardedCommands, so this hands the stop to the host and never
            // reaches OnCommand's own switch.
            OnCommand(ID_RW_STOP);
            UpdateVideoButtons(FALSE);
            m_controls[ID_RW_BLINK]->hide();
            m_controls[ID_RW_QCIF]->hide();
            m_controls[ID_RW_QCIF]->setEnabled(false);
            m_controls[ID_RW_CIF]->show();
            m_controls[ID_RW_CIF]->setEnabled(false);
        }
        m_connection->SetVideoStatus(1, 0);
        setStalled(false);
        if (m_host != nullptr) m_host->videoStreamChanged(false);
        // Frames that came in before the close are dropped rather than decoded into the idle
        // window.
        dropQueuedFrames();
        break;
    default:
        break;
    }
    return 1;
}

// ---- commands ----

bool CRemoteWnd::forwardToFrame(WPARAM id) {
    const auto* entry = std::find_if(std::begin(kForwardedCommands), std::end(kForwardedCommands),
                                     [id](const ForwardedCommand& c) { return c.id == id; });
    if (entry == std::end(kForwardedCommands)) return false;
    bool allowed = true;
    switch (entry->when) {
    case ForwardWhen::Always: break;
    case ForwardWhen::LinkUp: allowed = linkUp(); break;
    case ForwardWhen::Connected: allowed = connected(); break;
    case ForwardWhen::QuadSettingsAllowed: allowed = quadSettingsAllowed(); break;
    case ForwardWhen::Receiving: allowed = receiving(); break;
    case ForwardWhen::ReceivingSinglePicture:
        allowed = receiving() && !(connected() && m_host != nullptr && m_host->splitMode());
        break;
    }
    if (allowed && m_host != nullptr) m_host->frameCommand(entry->frameCommand);
    // True for every listed id, whether or not the host was called.
    return true;
}

void CRemoteWnd::OnCommand(WPARAM id) {
    if (forwardToFrame(id)) return;
    // Adapter and camera buttons map to a zero-based index: ID_RW_CAMERA_FIRST + 2 selects camera
    // 2.
    if (id >= ID_RW_ADAPTER_FIRST && id < ID_RW_ADAPTER_FIRST + kRwAdapterButtons) {
        selectAdapter(WORD(id - ID_RW_ADAPTER_FIRST));
        return;
    }
    if (id >= ID_RW_CAMERA_FIRST && id < ID_RW_CAMERA_FIRST + kCamerasPerAdapter) {
        SelectCamera(WORD(id - ID_RW_CAMERA_FIRST));
        return;
    }
    switch (id) {
    case ID_RW_PANEL_CLOSE:
        closePanel();
        break;
    case ID_RW_PANEL_OPEN:
        openPanel((QApplication::keyboardModifiers() & Qt::ControlModifier) != 0);
        break;
    case ID_RW_MENU: {
        QWidget* button = m_controls[ID_RW_MENU];
        std::unique_ptr<QMenu> menu = BuildContextMenu();
        // Ownership passes to Qt: with WA_DeleteOnClose the menu deletes itself once it closes.
        QMenu* shown = menu.release();
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->popup(button->mapToGlobal(QPoint(button->width(), button->height())));
        break;
    }
    case ID_RW_PAUSE:
        togglePause();
        break;
    case ID_RW_HOLD:
        if (m_host != nullptr && linkUp()) m_host->toggleHold();
        break;
    case ID_RW_ON_TOP:
        toggleOnTop();
        break;
    case ID_RW_DOUBLE:
        toggleDoubleSize();
        break;
    case ID_RW_CIF:
    case ID_RW_QCIF:
        askPictureSize(id);
        break;
    case ID_RW_START:
        // Start is the same command as record.
        OnCommand(ID_RW_RECORD);
        break;
    case ID_RW_RECORD:
        // Recording asks only while connected, and sends the current settings first so the peer
        // has them.
        if (connected()) {
            sendVideoSettings();
            if (m_host != nullptr) m_host->frameCommand(ID_RW_RECORD);
        }
        break;
    case ID_RW_QUAD:
    case ID_RW_QUAD2:
        quadView(id);
        break;
    case ID_RW_PTZ:
        togglePtzPanel();
        break;
    case ID_RW_TRACKING:
        m_autoTrack = m_autoTrack != 0 ? 0 : 1;
        break;
    case ID_RW_AUTO_SWITCH:
        // Taken so it is not logged as unhandled; it does nothing.
        break;
    default:
        LUMO_TRACE(5, "CRemoteWnd::OnCommand %u not handled", unsigned(id));
        break;
    }
}

std::unique_ptr<QMenu> CRemoteWnd::BuildContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName("RemoteCameraMenu");
    const bool receiving = this->receiving();
    const bool held = m_holdFlags != 0;
    const bool up = linkUp();
    // A ticked value makes the item checkable; std::nullopt leaves it a plain item. Each item
    // calls OnCommand with its own id.
    auto add = [&](WPARAM id, const char* text, bool enabled, std::optional<bool> ticked) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setData(QVariant::fromValue<qulonglong>(id));
        action->setEnabled(enabled);
        if (ticked) {
            action->setCheckable(true);
            action->setChecked(*ticked);
        }
        QObject::connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    };
    tagHWProfile hw{};
    // Quad settings are offered only in quad mode, when the current adapter has no quad inputs of
    // its own, and when the peer's version allows them.
    const bool quadInputsHere = profile(hw) && quadInputs(hw, currentAdapter()) > 0;
    add(ID_RW_QUAD_SETTINGS, "&Quad Settings...", m_quadMode != 0 && !quadInputsHere && quadSettingsAllowed(),
        std::nullopt);
    menu->addSeparator();
    add(ID_RW_PAUSE, "&Pause", receiving && !held, m_state == RemoteState::Paused);
    add(ID_RW_ON_TOP, "Always on &Top", true, m_settings != nullptr && m_settings->alwaysOnTop != 0);
    add(ID_RW_DOUBLE, "&Double Size", !held, m_settings != nullptr && m_settings->doubleSize != 0);
    add(ID_RW_FRAME_32826, "P&icture", receiving, std::nullopt);
    add(ID_RW_FRAME_32822, "&Full Screen", receiving && !(connected() && m_host != nullptr && m_host->splitMode()),
        std::nullopt);
    add(ID_RW_HOLD, "&Hold", up, held);
    add(ID_RW_SNAPSHOT_DIALOG, "&Snapshot Request...", up, std::nullopt);
    menu->addSeparator();
    add(ID_RW_TRACKING, "&Auto Trigger Tracking", true, m_autoTrack != 0);
    return menu;
}

bool CRemoteWnd::quadSettingsAllowed() {
    int kind = 0;
    std::string version;
    // With no host, or no version from it, quad settings are refused.
    if (m_host == nullptr || !m_host->remoteVersion(kind, version)) return false;
    if (kind == 2) {
        // The match is by substring, so any version text containing one of these is refused.
        for (const char* old : {"2.1", "1.12", "1.07"}) {
            if (version.find(old) != std::string::npos) return false;
        }
    } else if (kind == 1 && version.find("4.1.9") != std::string::npos) {
        return false;
    }
    return true;
}

WORD PictureSizeToken(WPARAM command, bool qcifOnly, std::string_view peerVersion) {
    // A peer version containing "3.0.9" swaps the two tokens. CIF sends CIFF when neither or both
    // of QCIF-only and the swap hold, else QCIF; QCIF sends QCIF, or CIFF when swapped.
    const bool reversed = peerVersion.find("3.0.9") != std::string_view::npos;
    if (command == ID_RW_CIF) {
        const bool cif = qcifOnly ? reversed : !reversed;
        return cif ? kTokCiff : kTokQcif;
    }
    return reversed ? kTokCiff : kTokQcif;
}

void CRemoteWnd::askPictureSize(WPARAM command) {
    if (m_connection == nullptr || !linkUp()) return;
    const StationInfoBlock info = m_connection->GetRemoteStationInfo();
    const std::string version = fixed_text::Read(info.versionText, sizeof info.versionText);
    const WORD token = PictureSizeToken(command, m_connection->Settings().useOnlyQcif, version);
    if (command == ID_RW_CIF && token == kTokQcif) {
        LUMO_TRACE(5, "CRemoteWnd::OnCiff() tInfo.RemoteVerName=%s sending IDS_DSVD_QCIF", version.c_str());
    } else if (command == ID_RW_QCIF && token == kTokCiff) {
        LUMO_TRACE(5, "CRemoteWnd::OnCiff() tInfo.RemoteVerName=%s sending IDS_DSVD_CIFF", version.c_str());
    }
    // Only a request that was written marks the size change pending, so frames stop only when new
    // settings will follow.
    if (m_connection->SendAcknowledgment(token, 1) == 0) {
        LUMO_TRACE(3, "CRemoteWnd: the picture size request was not written");
        return;
    }
    m_sizeChangePending = true;
}

void CRemoteWnd::togglePause() {
    if (m_connection == nullptr) return;
    // Only Paused and Receiving swap; in any other state only the status picture is redrawn.
    if (m_state == RemoteState::Paused) {
        m_state = RemoteState::Receiving;
        m_connection->SetVideoStatus(1, 7);
    } else if (m_state == RemoteState::Receiving) {
        m_state = RemoteState::Paused;
        m_connection->SetVideoStatus(1, 6);
    }
    showStatusPicture();
}

void CRemoteWnd::toggleDoubleSize() {
    if (m_settings == nullptr || m_holdFlags != 0) return;
    // The flag flips in any state not held and takes effect at the next StartVideoWnd when no
    // picture runs.
    m_settings->doubleSize = m_settings->doubleSize != 0 ? 0 : 1;
    if (m_state != RemoteState::Receiving && m_state != RemoteState::Paused) return;
    applyShownSize();
}

void CRemoteWnd::toggleOnTop() {
    if (m_settings == nullptr) return;
    m_settings->alwaysOnTop = m_settings->alwaysOnTop != 0 ? 0 : 1;
    const bool visible = isVisible();
    // Changing a window flag hides a visible Qt widget, so it is shown again when it was visible.
    setWindowFlag(Qt::WindowStaysOnTopHint, m_settings->alwaysOnTop != 0);
    if (visible) show();
    if (m_lumoraBar != nullptr) m_lumoraBar->SetAlwaysOnTop(int(m_settings->alwaysOnTop));
}

// ---- private messages ----

LRESULT CRemoteWnd::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
        // OnCommand gets the low 32 bits of wParam.
        OnCommand(wParam & 0xFFFF'FFFF);
        return 0;
    case kMsgRemoteProfile:
        onReceivedProfile();
        return 0;
    case kMsgRemoteFrame: {
        // The posted vector is taken over here; an empty or missing one, or no manager, ends the
        // message.
        auto bytes = platform::TakePostedData<std::vector<BYTE>>(lParam);
        if (bytes == nullptr || bytes->empty() || m_videoMgr == nullptr) return 0;
        auto frame = std::make_unique<VideoFrame>();
        frame->data = std::move(*bytes);
        m_periodBytes += DWORD(frame->data.size());
        // A posted frame marks the window receiving and goes to StoreNewFrame, not through the
        // pipeline's view checks.
        m_state = RemoteState::Receiving;
        m_videoMgr->StoreNewFrame(std::move(frame));
        return 0;
    }
    case kMsgRemoteVideoState:
    case kMsgRemoteVideoState2:
        LUMO_TRACE(5, "CRemoteWnd: video state 0x%X (%u)", msg, unsigned(wParam));
        return 0;
    case kMsgTriggerNotified:
        onReceivedTrigger();
        return 0;
    case kMsgRpcDone:
        onRpcDone(wParam);
        return 0;
    case kMsgRemoteFrameRate:
        SetFrameRate(int(wParam));
        if (connected()) sendVideoSettings();
        return 0;
    case kMsgRestorePosition: {
        CKcReg reg = ProductKey("VideoWindow");
        DWORD x = 0, y = 0;
        reg.GetDwordDefault(nullptr, "XPos", &x);
        reg.GetDwordDefault(nullptr, "YPos", &y);
        // The DWORDs go back through LONG, so a negative place round-trips: -20 is stored as
        // 0xFFFFFFEC and read back as -20.
        UiShowAtPlace(this, QPoint(int(LONG(x)), int(LONG(y))));
        return 0;
    }
    case kMsgRemoteQuery:
        // The only message that returns 1; every other one returns 0.
        return 1;
    case kMsgRemoteHold:
        SetHoldState(int(wParam), lParam != 0 ? TRUE : FALSE);
        return 0;
    default:
        return 0;
    }
}

// ---- window events ----

void CRemoteWnd::contextMenuEvent(QContextMenuEvent* event) {
    // The same ownership as the menu button: Qt deletes the menu when it closes.
    QMenu* menu = BuildContextMenu().release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// A double click toggles the double size like the menu item.
void CRemoteWnd::mouseDoubleClickEvent(QMouseEvent*) { OnCommand(ID_RW_DOUBLE); }

// A mouse action is told to the main window only while it asks for it; a
// click is no request to end the split view.
void CRemoteWnd::notePointer() {
    // Sent only while connected and only while the host asks for such notices.
    if (m_host != nullptr && connected() && m_host->activityNoticesAsked()) m_host->pointerActivity();
}

void CRemoteWnd::mousePressEvent(QMouseEvent* event) {
    notePointer();
    QWidget::mousePressEvent(event);
}

void CRemoteWnd::mouseReleaseEvent(QMouseEvent* event) {
    notePointer();
    QWidget::mouseReleaseEvent(event);
}

void CRemoteWnd::mouseMoveEvent(QMouseEvent* event) {
    notePointer();
    QWidget::mouseMoveEvent(event);
}

void CRemoteWnd::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The outer frame size is stored, not the client size, matching the destructor's rectangle.
    storeWindowRect(frameGeometry().size());
    // The camera toolbar keeps to the frame (a window manager's frame comes
    // after the window is shown), then the panel takes its place.
    if (m_lumoraBar != nullptr && m_lumoraBar->isVisible()) m_lumoraBar->AlignBottom(this);
    MovePtzPanel();
}

// The PTZ panel belongs to this window: hidden with it (the kit's "hide the
// user interface", a minimised window), it comes back with it when it was
// shown, in the place it had (the windows come back in theirs).
void CRemoteWnd::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_ptz != nullptr && m_ptzShown) m_ptz->SetCamera(1);
}

void CRemoteWnd::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_ptz != nullptr && m_ptzShown) m_ptz->SetCamera(0);
}

void CRemoteWnd::storeWindowRect(const QSize& outer) {
    // A minimised window stores nothing, so the last normal place is kept.
    if (m_settings == nullptr || m_state == RemoteState::NotCreated || isMinimized()) return;
    const QPoint at = frameGeometry().topLeft();
    m_settings->windowRect = RECT{at.x(), at.y(), at.x() + outer.width(), at.y() + outer.height()};
}

void CRemoteWnd::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CRemoteWnd::dropEvent(QDropEvent* event) {
    // Only local files are passed on, and only when at least one is; the drop is accepted either
    // way.
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
    if (!paths.empty() && m_host != nullptr) m_host->filesDropped(paths);
    event->acceptProposedAction();
}

void CRemoteWnd::closeEvent(QCloseEvent* event) {
    // The window has no close box of its own; the main window hides it.
    savePosition();
    QWidget::closeEvent(event);
}

bool CRemoteWnd::event(QEvent* event) {
    // A close also goes through closeEvent, so the place is saved there as well.
    if (event->type() == QEvent::Hide || event->type() == QEvent::Close) savePosition();
    // The title bar of a picture 176 pixels wide cuts the title short: the
    // window's tip, shown where no control has its own, carries it whole.
    if (event->type() == QEvent::WindowTitleChange) setToolTip(windowTitle());
    return QWidget::event(event);
}

void CRemoteWnd::savePosition() {
    // Nothing is saved before the window is created or while it is minimised; x and y are stored
    // as DWORD and read back through LONG by kMsgRestorePosition.
    if (m_state == RemoteState::NotCreated || isMinimized()) return;
    const QPoint at = pos();
    CKcReg reg = ProductKey("VideoWindow");
    const DWORD x = DWORD(at.x()), y = DWORD(at.y());
    reg.SetDword(nullptr, "XPos", &x);
    reg.SetDword(nullptr, "YPos", &y);
}

}  // namespace trennick
