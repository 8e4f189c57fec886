#include "trennick/video/video_main.h"

#include "common/lumo_deb.h"
#include "platform/message_window.h"
#include "tavicore/db_lumo.h"
#include "tavicore/ui/debrief_interface.h"
#include "tavicore/ui/foreign_window.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/link/packet_connection.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

namespace trennick {

namespace {

// Candidates tried before giving up: a folder full of snapshots must not
// keep the program counting for ever.
constexpr int kMaxSnapshotCandidates = 100000;

bool exists(const char* path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

CVideoMain::CVideoMain() = default;

CVideoMain::~CVideoMain() {
    CloseDebrief();
    CloseRemoteWindow();
}

BOOL CVideoMain::DebriefStart(platform::HWND mainWindow, const DebriefEvent* event) {
    LUMO_TRACE(5, "ENTER %s", "CVideoMain::DebriefStart");
    const std::string site = m_siteId ? m_siteId() : std::string();
    const bool connected = m_connection != nullptr && m_connection->IsLinkUp();
    if (m_debrief == nullptr) {
        m_debrief = std::make_unique<CDebriefInterface>("", m_database, m_mainFrame, site.c_str(), connected ? 1 : 0,
                                                        0, 1);
    }
    BOOL started = TRUE;
    if (mainWindow != 0) {
        started = m_debrief->MxCreate();
        m_debrief->SetMainFrmHwnd(mainWindow);
        m_debriefConnected = connected;
        m_debriefSite = connected ? site : std::string();
        m_debrief->SetStationIsConnected(connected ? 1 : 0, site.c_str());
    }
    if (event != nullptr) {
        char station[sizeof event->station + 1] = {};
        std::memcpy(station, event->station, sizeof event->station);
        m_debrief->SelectCamera(event->kind, station, event->adapter, event->camera);
    }
    LUMO_TRACE(5, "LEAVE %s", "CVideoMain::DebriefStart");
    return started;
}

void CVideoMain::CloseDebrief() {
    if (m_debrief == nullptr) return;
    m_debrief->MxTerminate();
    m_debrief.reset();
}

void CVideoMain::PostToDebrief(UINT message, WPARAM wParam, std::unique_ptr<platform::PostedData> block) {
    if (m_debrief != nullptr) m_debrief->PostMessageToDebrief(message, wParam, std::move(block));
}

void CVideoMain::UpdateStationConnected() {
    if (m_debrief == nullptr) return;
    const std::string site = m_siteId ? m_siteId() : std::string();
    m_debriefConnected = m_connection != nullptr && m_connection->IsLinkUp();
    m_debriefSite = m_debriefConnected ? site : std::string();
    m_debrief->SetStationIsConnected(m_debriefConnected ? 1 : 0, site.c_str());
}

void CVideoMain::SelectDebriefCamera(bool connected) {
    if (m_debrief == nullptr) return;
    // The tree marks the connected site as it is built. The link comes up
    // before the site has said who it is: the site named later (its profile)
    // is a change too, or the tree built in between would stay unmarked.
    const std::string site = connected && m_siteId ? m_siteId() : std::string();
    if (connected == m_debriefConnected && site == m_debriefSite) return;
    UpdateStationConnected();
    m_debrief->RefreshDebrief(0);
}

void CVideoMain::Attach(QWidget* mainFrame, CPacketConnection* connection, RemoteVideoSettings* settings,
                        CLumora* capture, CDBLumoRemote* database, DWORD value) {
    m_mainFrame = mainFrame;
    m_connection = connection;
    m_settings = settings;
    m_capture = capture;
    m_database = database;
    m_videoMgr.Attach(connection, capture, database, value);
    if (m_remoteWnd != nullptr) {
        m_remoteWnd->SetConnection(&m_videoMgr, connection, settings);
        m_remoteWnd->SetHost(m_host, capture, database);
    }
}

void CVideoMain::SetSnapshotFolders(const std::string& siteFolder, const std::string& localFolder) {
    m_siteSnapshots = siteFolder;
    m_localSnapshots = localFolder;
}

void CVideoMain::SetRemoteHost(RemoteWndHost* host) {
    m_host = host;
    if (m_remoteWnd != nullptr) m_remoteWnd->SetHost(host, m_capture, m_database);
}

BOOL CVideoMain::CreateRemoteWindow() {
    if (m_remoteWnd == nullptr) {
        m_remoteWnd = std::make_unique<CRemoteWnd>();
        m_remoteWnd->SetHost(m_host, m_capture, m_database);
        m_remoteWnd->SetConnection(&m_videoMgr, m_connection, m_settings);
        m_remoteWnd->CreateVideoWnd();
    }
    return TRUE;
}

void CVideoMain::CloseRemoteWindow() {
    if (m_remoteWnd == nullptr) return;
    m_remoteWnd->StopVideoWnd();
    m_videoMgr.DestroyVideoWindow();
    m_remoteWnd.reset();
    m_foreignHostWatch.reset();
    m_foreignHost.reset();
}

BOOL CVideoMain::ProcessRemoteVideo() {
    if (m_remoteWnd == nullptr) return TRUE;
    m_remoteWnd->ProcessRemoteVideo();
    // While hosted the remote window leaves the received frames to the hosted child.
    if (m_remoteWnd->HostedCount() > 0) m_videoMgr.Pipeline().drain();
    return TRUE;
}

void CVideoMain::SetVideoState(BOOL local, BOOL remote) {
    if (m_remoteWnd == nullptr) return;
    m_remoteWnd->SetHoldState(0, local);
    m_remoteWnd->SetHoldState(1, remote);
}

void CVideoMain::ShowRemoteWindow(BOOL show) {
    if (m_remoteWnd != nullptr) m_remoteWnd->setVisible(show != FALSE);
}

BOOL CVideoMain::HostVideo(WId host, WId* child) {
    if (child != nullptr) *child = 0;
    CreateRemoteWindow();
    QWidget* ownHost = QWidget::find(host);
    QWindow* foreignHost = nullptr;
    // The window system is asked first: the platform wraps any number as a
    // foreign window, even one of a destroyed window or one never made.
    const std::optional<QSize> foreignArea = ownHost == nullptr ? UiForeignWindowArea(host) : std::nullopt;
    if (ownHost == nullptr) {
        foreignHost = foreignArea ? QWindow::fromWinId(host) : nullptr;  // null where the platform cannot embed
        if (foreignHost == nullptr) {
            LUMO_TRACE(1, "CVideoMain::HostVideo no window 0x%llX to show the video in",
                       static_cast<unsigned long long>(host));
            return FALSE;
        }
    } else if (const char* refusal = refusedHost(ownHost)) {
        LUMO_TRACE(1, "CVideoMain::HostVideo window 0x%llX refused: %s", static_cast<unsigned long long>(host),
                   refusal);
        return FALSE;
    }
    const QPointer<QWidget> ownHostAlive(ownHost);
    m_remoteWnd->SetHostedMode(TRUE);
    m_remoteWnd->ShowLumoraBar(FALSE);
    // A window of another program that hosts the video now gives it back
    // before its wrapper goes: the child's own window hangs under it.
    if (m_foreignHost != nullptr) reclaimVideoWindow();
    if (m_videoMgr.VideoWindow() == nullptr) m_remoteWnd->CreateVideoWnd();
    // The steps above must leave the host alone; should one take it, the
    // video is not put into a freed window.
    const BOOL attached = ownHost != nullptr ? m_videoMgr.AttachVideoWindow(ownHostAlive.data())
                                             : m_videoMgr.AttachVideoWindow(foreignHost, *foreignArea);
    if (!attached) {
        m_remoteWnd->SetHostedMode(FALSE);
        delete foreignHost;
        return FALSE;
    }
    m_videoMgr.Pipeline().setView(&m_hostedView);
    m_foreignHost.reset(foreignHost);
    if (foreignHost != nullptr) {
        m_foreignHostWatch = std::make_unique<UiForeignWindowWatch>(host, [this] { foreignHostGone(); });
    }
    if (child != nullptr) *child = m_videoMgr.VideoWindow()->winId();
    return TRUE;
}

const char* CVideoMain::refusedHost(const QWidget* host) const {
    // A client's window hosts the video, no window of this program: the
    // video cannot go inside itself (the widget tree would loop), into the
    // camera toolbar that goes when hosting starts, into the windows that
    // hold it or into the main frame, nor into a window that goes by itself
    // (a menu, a tool tip, a dialog) or one that is not shown (a closed
    // window may be on its way out).
    if (m_videoMgr.HoldsWindow(host)) return "the video cannot be shown inside itself";
    if (m_remoteWnd->GoesWhenHosted(host)) return "it goes when the video is hosted";
    if (WidgetWithin(host, m_remoteWnd.get()) || WidgetWithin(host, m_mainFrame)) return "it is this program's own";
    if (host->window()->windowType() != Qt::Window) return "it is no lasting window";
    if (!host->isVisible()) return "it is not shown";
    return nullptr;
}

void CVideoMain::UnhostVideo() {
    if (m_remoteWnd == nullptr || m_remoteWnd->HostedCount() == 0) return;
    const bool linkUp = m_connection != nullptr && m_connection->IsLinkUp();
    if (linkUp) {
        VideoSettingsRecord record{};
        m_connection->GetVideoSettings(1, record);
    }
    m_remoteWnd->SetHostedMode(FALSE);
    if (m_remoteWnd->HostedCount() == 0) {
        reclaimVideoWindow();
        if (m_remoteWnd->State() == RemoteState::Receiving) m_remoteWnd->StartVideoWnd();
        if (linkUp) {
            m_remoteWnd->ShowLumoraBar(TRUE);
            m_remoteWnd->UpdateAdaptersToolBar();
            m_connection->SetVideoStatus(1, 7);
        }
    }
}

void CVideoMain::reclaimVideoWindow() {
    // Takes the child back into the remote window before the host window goes.
    CPARAMS params{};
    m_videoMgr.GetDisplayParams(0, params);
    if (m_videoMgr.VideoWindow() != nullptr) m_videoMgr.CreateVideoWindow(0, 0, params, m_remoteWnd->VideoArea());
    m_videoMgr.Pipeline().setView(m_remoteWnd.get());
    m_foreignHostWatch.reset();
    m_foreignHost.reset();
}

void CVideoMain::foreignHostGone() {
    LUMO_TRACE(3, "CVideoMain: the window that hosted the video is gone; the video returns to the remote window");
    // The child's window went with its host: the child goes too, and the
    // remote window makes a new one when the video returns to it.
    m_videoMgr.DestroyVideoWindow();
    m_foreignHostWatch.reset();
    m_foreignHost.reset();
    while (m_remoteWnd != nullptr && m_remoteWnd->HostedCount() > 0) UnhostVideo();
}

void CVideoMain::SetVideoWindowRecord(LONG window, const RECT& rect) {
    LUMO_TRACE(5, "CVideoMain::SetVideoWindowRecord window=%ld left=%ld top=%ld right=%ld bottom=%ld", long(window),
               long(rect.left), long(rect.top), long(rect.right), long(rect.bottom));
    if (window == 0) {
        UnhostVideo();
        return;
    }
    if (!HostVideo(static_cast<WId>(static_cast<unsigned long>(window)), nullptr)) return;
    // The child fills the host from its top left: the host's rectangle is the child's.
    if (rect.right > rect.left && rect.bottom > rect.top) SetDrawTarget(nullptr, rect);
}

void CVideoMain::PostRemoteCommand(WPARAM n) {
    if (m_remoteWnd != nullptr) platform::PostMessage(m_remoteWnd->Handle(), WM_COMMAND, kRemoteCommandBase + n, 0);
}

BOOL CVideoMain::MakeSnapshotFileName(DWORD flags, char* folder, char* name) {
    if (folder == nullptr || name == nullptr) return FALSE;
    if (folder[0] == '\0') {
        const std::string& chosen = (flags & kSnapshotOfSite) != 0 ? m_siteSnapshots : m_localSnapshots;
        if (chosen.size() >= kSnapshotPathBytes) return FALSE;
        std::memcpy(folder, chosen.c_str(), chosen.size() + 1);
    }
    // A name is a file name in the folder, never a path of its own (the kit's
    // clients pass names too).
    if (std::strpbrk(name, "/\\") != nullptr || std::strcmp(name, "..") == 0) return FALSE;
    const std::string base = std::string(folder) + "/" + (name[0] != '\0' ? std::string(name) : "snapshot");
    const bool named = name[0] != '\0';
    char candidate[kSnapshotPathBytes];
    bool found = false;
    for (int n = 0; n < kMaxSnapshotCandidates && !found; ++n) {
        // A given name is tried first without a number, then with 1, 2, ...
        const int length = named && n == 0 ? std::snprintf(candidate, sizeof candidate, "%s.bmp", base.c_str())
                                           : std::snprintf(candidate, sizeof candidate, "%s%d.bmp", base.c_str(), n);
        if (length < 0 || std::size_t(length) >= sizeof candidate) {
            LUMO_TRACE(1, "CVideoMain::MakeSnapshotFileName name too long for %zu characters: %s", sizeof candidate,
                       base.c_str());
            return FALSE;
        }
        found = !exists(candidate);
    }
    if (!found) return FALSE;
    std::memcpy(name, candidate, std::strlen(candidate) + 1);
    if ((flags & kSnapshotNeedsWindow) != 0 && m_videoMgr.VideoWindow() == nullptr) {
        if (m_host != nullptr) m_host->showMessage(kStrNoVideoWindow, "The video window is not open.");
        return FALSE;
    }
    return TRUE;
}

}  // namespace trennick
