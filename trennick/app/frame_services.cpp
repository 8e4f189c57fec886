// The main frame's small services: the tool tips of its buttons, the texts of
// call results and status codes, this station's identity for its card, and
// the player window of a received event.

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "platform/time_convert.h"
#include "resources/glossel_ids.h"
#include "tavicore/db_lumo.h"
#include "tavicore/frame_rtv.h"
#include "tavicore/product_key.h"
#include "tavicore/station_identity.h"
#include "tavicore/ui/frm_wnd.h"
#include "tavicore/ui/ui_resources.h"
#include "trennick/station/station_messages.h"
#include "trennick/app/frame_panels.h"
#include "trennick/app/frame_remote_views.h"
#include "trennick/app/kiv_app.h"
#include "trennick/record/remote_quad.h"
#include "trennick/app/main_frame.h"
#include "trennick/kit/tess_integration.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/station_info.h"
#include "trennick/ui/window_text.h"
#include "trennick/video/remote_wnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstring>
#include <vector>

namespace trennick {

namespace {

// A tool tip shows at most this many characters.
constexpr std::size_t kToolTipChars = 80;

}  // namespace

namespace {

// Moves `place` down past each of `taken` it would cover, until it covers
// none; `passedRight` gets the rightmost edge of those it passed.
QRect belowTaken(QRect place, const std::vector<QRect>& taken, int* passedRight) {
    constexpr int kWindowGap = 8;
    // Each step moves the place down past a window: it ends.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QRect& other : taken) {
            if (!other.intersects(place)) continue;
            if (passedRight != nullptr) *passedRight = std::max(*passedRight, other.right());
            place.moveTop(other.bottom() + 1 + kWindowGap);
            moved = true;
        }
    }
    return place;
}

}  // namespace

QPoint CMainFrame::PlaceBeside(const QWidget& window) const {
    constexpr int kColumnGap = 8;
    const QRect main = frameGeometry();
    const POINT beside = CFrameSettings::BesideMainWindow(main.x(), main.y(), main.width());
    const QRect start(QPoint(beside.x, beside.y), window.frameGeometry().size());
    // The open transfer window counts while it hides itself for a file the
    // site sends (a snapshot, an event), as it shows again after it.
    const QWidget* transfer = m_panels != nullptr ? m_panels->TransferWindow() : nullptr;
    std::vector<QRect> taken;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == &window || other == this || (!other->isVisible() && other != transfer)) continue;
        taken.push_back(other->frameGeometry());
    }
    int passedRight = start.right();
    QRect place = belowTaken(start, taken, &passedRight);
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return place.topLeft();
    // The window lies whole on the screen: where the column beside the main
    // window is full, in the next column right of the windows it passed;
    // where that has no room either, in the first column, moved up so that
    // its foot is on the screen, over a window if it must. A window taller
    // than the screen has its top at the screen's top.
    const QRect room = screen->availableGeometry();
    if (!room.contains(place)) {
        QRect next = start;
        next.moveLeft(passedRight + 1 + kColumnGap);
        next = belowTaken(next, taken, nullptr);
        if (room.contains(next)) return next.topLeft();
    }
    if (place.bottom() > room.bottom()) place.moveBottom(room.bottom());
    if (place.right() > room.right()) place.moveRight(room.right());
    if (place.top() < room.top()) place.moveTop(room.top());
    if (place.left() < room.left()) place.moveLeft(room.left());
    return place.topLeft();
}

// resource strings: 1186 29122 29123 32801 32802 32805 32811 32827 32909 65261 65262
std::string CMainFrame::OnToolTipText(WPARAM id) const {
    UINT stringId = 0;
    switch (id) {
    case ID_DEBRIEF_BUTTON:
    case ID_COLLAPSE:
    case ID_EXPAND:
    case ID_CONNECT_DISCONNECT:
    case ID_OPTIONS:
    case ID_CONNECT_CONNECT:
    case ID_TOGGLE_ARM:
        stringId = static_cast<UINT>(id);
        break;
    case ID_HOLD_CALL:
        stringId = m_pConnection != nullptr && (m_pConnection->GetHoldStatus() & kHoldLocal) != 0 ? kStrCallHeld
                                                                                                  : kStrHoldCall;
        break;
    case ID_TALK:
        if (!m_talkUnavailable.empty()) return m_talkUnavailable;
        stringId = m_audioOutMuted ? kStrAudioOutOff : kStrAudioOutOn;
        break;
    default:
        return {};
    }
    std::string text = UiString(stringId);
    if (text.size() > kToolTipChars) text.resize(kToolTipChars);
    return text;
}

void CMainFrame::GetCallResultText(UINT stringId, std::string* text, int* code) {
    struct CallResult {
        UINT stringId;
        const char* text;
        int code;
    };
    static constexpr CallResult kResults[] = {
        {65010, "Normal", 3}, {65015, "Line is Busy", 0}, {65022, "No dial tone", 1}, {65016, "No answer", 2}};
    for (const CallResult& r : kResults) {
        if (r.stringId != stringId) continue;
        if (text != nullptr) *text = r.text;
        if (code != nullptr) *code = r.code;
        return;
    }
}

// resource strings: 65251-65258
int CMainFrame::FormatStatusText(int code, std::string* text) {
    const UINT stringId = code >= 1 && code <= 6 ? static_cast<UINT>(65251 + code) : 65251u;
    if (text != nullptr) *text = UiString(65258) + ":" + UiString(stringId);
    return 1;
}

DWORD CMainFrame::Quality() const {
    // The window keeps the rate in the settings it was given (m_videoView).
    if (m_videoView != nullptr) return m_videoView->frameRate;
    return std::min<DWORD>(m_settings.video.RemotePreferRate, 100);
}

void CMainFrame::NotifyCallFailed(WORD reason) {
    if (m_pTessIntegration != nullptr) {
        m_pTessIntegration->NotifyAfterDisconnect(reason);
        m_pTessIntegration->NotifyCode8();
        m_pTessIntegration->NotifyDownloadsCut();
    }
}

void CMainFrame::notifyDownloadCut(LONG kind) {
    CTessIntegration* kit = m_pTessIntegration;
    if (kit == nullptr) return;
    // The call's end may have told the download's end already: it is told once.
    if (kind == kFileKindEventList) kit->NotifyListDownloadCut();
    if (kind == kFileKindEvent) kit->NotifyEventDownloadCut();
}

void CMainFrame::notifySendEnded(LONG kind, const std::string& path, LONG result) {
    if (m_pTessIntegration == nullptr || kind != kFileKindAny) return;
    m_pTessIntegration->NotifyFileAccepted(static_cast<WORD>(result), path.c_str());
}

int CMainFrame::LinkStatusCode() const {
    CPacketConnection& link = *m_pConnection;
    if (link.IsLinkUp() && link.IsConnected()) return 4;
    if (link.IsLinkUp() || link.IsTargetConnected()) return 3;
    if (link.IsConnecting()) return 2;
    if (link.IsListeningFor(2)) return 5;
    return 1;
}

int CMainFrame::ReadGenSettings() {
    CUUIDdb ids;
    char guid[256] = {};
    tagSiteInfo info{};
    const bool keyExisted = ids.dbGUIDThisReadKey(guid, sizeof guid) != 0;
    if (!keyExisted) {
        // The first start of this station: it gets its own key.
        if (ids.dbGUIDCreateKey(guid, sizeof guid)) ids.dbGUIDThisWriteKey(guid);
    }
    if (ids.dbGUIDThisReadInfo(&info) == 0) {
        if (keyExisted) LUMO_TRACE(5, "CMainFrame::ReadGenSettings() uuidb.dbGUIDThisReadInfo() failed..\n");
        m_myCard = {};
        return 0;
    }
    m_myCard.name = fixed_text::Read(info.name, kMyCardNameChars);
    m_myCard.phone = fixed_text::Read(info.phone, kMyCardPhoneChars);
    if (keyExisted && m_myCard.name.empty()) {
        LUMO_TRACE(5, "CMainFrame::ReadGenSettings() uuidb.dbGUIDThisReadInfo() success.. but strlen Mycard.Name=0\n");
    }
    if (keyExisted && m_myCard.phone.empty()) {
        LUMO_TRACE(5, "CMainFrame::ReadGenSettings() uuidb.dbGUIDThisReadInfo() success.. but strlen Mycard.Phone=0\n");
    }
    return 0;
}

std::string CMainFrame::RecordingStation() const {
    BYTE site[kSiteInfoBytes] = {};
    if (!GetSiteInfo(site)) return {};
    return fixed_text::Read(reinterpret_cast<const char*>(site), 256);
}

std::string CMainFrame::ConnectedSiteName(const tagHWProfile& profile) const {
    // The profile's field and the site info are compared as the site sent
    // them: an 8-bit name is cut to its field by bytes, which its UTF-8
    // spelling is not.
    const std::string name = fixed_text::Read(profile.siteName, sizeof profile.siteName);
    const std::string whole = m_station.ConnectedStationName();
    return ansi_text::ToUtf8(isProfileCut(name, whole) ? whole : name);
}

void CMainFrame::nameStationInTitle() {
    if (m_callProfileIn) return;
    const std::string name = ansi_text::ToUtf8(m_station.ConnectedStationName());
    if (!name.empty()) SetWindowTextIfChanged(this, m_app.Title() + "-" + name);
}

CRemoteQuad* CMainFrame::SplitView() const { return m_views != nullptr ? m_views->SplitView() : nullptr; }

bool CMainFrame::SetSequenceDelay(DWORD seconds) {
    LUMO_TRACE(5, "ENTER %s", "CMainFrame::SetSequenceDelay");
    CRemoteQuad* quad = SplitView();
    if (quad != nullptr) quad->SetSequenceDelay(seconds);
    LUMO_TRACE(5, "LEAVE %s", "CMainFrame::SetSequenceDelay");
    return quad != nullptr;
}

}  // namespace trennick

namespace trennick {

BOOL CMainFrame::OpenEventPlayer(const std::string& path, WORD adapter, WORD camera) {
    CKcReg reg = ProductKey("Player");
    DWORD x = 0, y = 0;
    if (!reg.GetDword("Player", "xPos", &x)) x = 0;
    if (!reg.GetDword("Player", "yPos", &y)) y = 0;
    closeEventPlayer();
    std::string adapterName, cameraName;
    auto profile = std::make_unique<tagHWProfile>();
    if (RemoteDB() != nullptr && RemoteDB()->GetHWProfiles(profile.get(), 0) && adapter < kMaxAdapters) {
        const auto& block = profile->adapters[adapter];
        adapterName = ProfileName(block.name);
        if (camera < std::size(block.cameras)) cameraName = ProfileName(block.cameras[camera].name);
    }
    auto* player = new CFrmWnd(new CFrmRtvZO(path.c_str()), 0, 0, 0, adapterName, cameraName, nullptr, nullptr);
    if (player->GetLastError() == 1) {
        LUMO_TRACE(5, "CEventExp::OpenEvent() CFrmWnd constructor failed\n");
        delete player;
        return FALSE;
    }
    tagEventHeader header{};
    player->Retriever()->rtvGetEventHeader(&header);
    player->Create();
    player->SetFrameWindow(LONG(x), LONG(y));
    SYSTEMTIME start{};
    platform::fileTimeToSystemTime(header.ftStartTime, start);
    char title[600];
    std::snprintf(title, sizeof title, "%s %s %.2d:%.2d:%.2d %.2d/%.2d/%.4d", adapterName.c_str(), cameraName.c_str(),
                  start.wHour, start.wMinute, start.wSecond, start.wDay, start.wMonth, start.wYear);
    player->setWindowTitle(title);
    player->setWindowIcon(QIcon(UiMaskedBitmap(IDI_ICON_EVENT)));
    m_player = player;
    return TRUE;
}

CFrmWnd* CMainFrame::EventPlayer() const { return m_player.data(); }

void CMainFrame::closeEventPlayer() {
    if (CFrmWnd* player = m_player.data()) player->DestroyWindow();
    m_player = nullptr;
}

}  // namespace trennick
