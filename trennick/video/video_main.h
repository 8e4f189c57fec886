#pragma once
// CVideoMain: the video coordinator of the operator's station. The one
// instance (owned by the main frame) holds the video manager and the remote
// station window, binds them to the link and builds snapshot file names.
//
// Threads: the user-interface thread only. Failures: operations that need the
// remote station window do nothing while it does not exist.

#include "platform/message_window.h"
#include "platform/types.h"
#include "trennick/video/hosted_video_view.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_mgr.h"

#include <QWindow>

#include <functional>
#include <memory>
#include <string>

class CLumora;
class CDBLumoRemote;
class CDebriefInterface;
class QWidget;
class UiForeignWindowWatch;

namespace trennick {

class CPacketConnection;

// Room of a snapshot folder or file name, with its terminating zero.
inline constexpr std::size_t kSnapshotPathBytes = 260;
// Snapshot flags.
inline constexpr DWORD kSnapshotOfSite = 1;       // an empty folder means the connected site's
inline constexpr DWORD kSnapshotNeedsWindow = 2;  // only while the video child window exists
// The remote window's first adapter button; PostRemoteCommand counts from it.
inline constexpr WPARAM kRemoteCommandBase = 0x807C;
// The main window's message when a snapshot needs the video window and it is not open.
inline constexpr UINT kStrNoVideoWindow = 4230;

#pragma pack(push, 1)
// The event to show when the event explorer starts (the 264-byte record of
// the explorer's start message): its kind, station, adapter and camera.
struct DebriefEvent {
    DWORD kind;
    char station[256];
    WORD adapter;
    WORD camera;
};
static_assert(sizeof(DebriefEvent) == 264);
#pragma pack(pop)

class CVideoMain {
public:
    CVideoMain();
    ~CVideoMain();
    CVideoMain(const CVideoMain&) = delete;
    CVideoMain& operator=(const CVideoMain&) = delete;

    // Binds the coordinator to the main frame's window, the link, the video
    // settings, the remote capture object and the remote settings database.
    // The snapshot folders are those of the connected site and of this station.
    void Attach(QWidget* mainFrame, CPacketConnection* connection, RemoteVideoSettings* settings, CLumora* capture,
                CDBLumoRemote* database, DWORD value);
    void SetSnapshotFolders(const std::string& siteFolder, const std::string& localFolder);
    // The main window's services for the remote station window.
    void SetRemoteHost(RemoteWndHost* host);

    BOOL CreateRemoteWindow();
    void CloseRemoteWindow();
    BOOL ProcessRemoteVideo();
    void SetVideoState(BOOL local, BOOL remote);
    void ShowRemoteWindow(BOOL show);

    // Builds the name of a new snapshot file (both buffers of 260 characters):
    // "<folder>/<name>[n].bmp" or "<folder>/snapshot<n>.bmp", the first that
    // does not exist. FALSE when no name fits, or with kSnapshotNeedsWindow
    // while the video child window does not exist (the user is told so).
    BOOL MakeSnapshotFileName(DWORD flags, char* folder, char* name);

    // Kit hosting: the remote station window goes to hosted mode, its
    // toolbar goes and the video child is shown inside the client's window
    // `host` (a window of this process or of the window system), where the
    // received video goes on being decoded. `child` receives the video
    // child's window id. FALSE when the host window is unknown (an id the
    // window system does not know, or one of a destroyed window), the
    // platform cannot embed into it, or it is a window of this program (or
    // one that goes) rather than a client's. When a foreign host goes later,
    // hosting ends as UnhostVideo ends it.
    BOOL HostVideo(WId host, WId* child);
    // Ends hosting: the video child returns to the remote station window,
    // which is rebuilt with its toolbars while the link is up, and the video
    // is asked for again.
    void UnhostVideo();
    // The kit's window-and-rectangle record: a window hosts the video (drawn
    // into the rectangle, when it has one), none ends hosting.
    void SetVideoWindowRecord(LONG window, const RECT& rect);

    // The event explorer. The connected site's identifier (empty: none).
    void SetSiteSource(std::function<std::string()> siteId) { m_siteId = std::move(siteId); }
    // Opens the explorer (on its own thread) or brings it to the front; with
    // an event, its camera is selected. FALSE when it could not start.
    BOOL DebriefStart(platform::HWND mainWindow, const DebriefEvent* event);
    // Ends the explorer's thread and forgets it.
    void CloseDebrief();
    // A message for the explorer; the block it carries is freed when there
    // is no explorer to take it.
    void PostToDebrief(UINT message, WPARAM wParam, std::unique_ptr<platform::PostedData> block);
    // Tells the explorer the connected site and whether the link is up.
    void UpdateStationConnected();
    // The link's state or the connected site changed: the explorer hears it
    // and refreshes.
    void SelectDebriefCamera(bool connected);
    CDebriefInterface* Debrief() const { return m_debrief.get(); }

    BOOL SetStreamVersion(WORD version) { return m_videoMgr.SetStreamVersion(version); }
    BOOL SetStreamKind(WORD kind) { return m_videoMgr.SetStreamKind(kind); }
    BOOL SetDecoderAttribute(DWORD value) { return m_videoMgr.SetDecoderAttribute(value); }
    void SetDrawTarget(QWidget* window, const RECT& rectangle) { m_videoMgr.SetDrawTarget(window, rectangle); }
    // Posts the remote station window the command 0x807C + n (its adapter
    // buttons: n is the adapter), when the window exists.
    void PostRemoteCommand(WPARAM n);

    CVideoMgr& VideoMgr() { return m_videoMgr; }
    CRemoteWnd* RemoteWnd() const { return m_remoteWnd.get(); }

private:
    void reclaimVideoWindow();
    // A foreign host was destroyed, and the video child's window with it.
    void foreignHostGone();
    // Why a window of this process cannot host the video; null when it can.
    const char* refusedHost(const QWidget* host) const;

    CLumora* m_capture = nullptr;
    CDBLumoRemote* m_database = nullptr;
    RemoteWndHost* m_host = nullptr;
    std::unique_ptr<CRemoteWnd> m_remoteWnd;
    QWidget* m_mainFrame = nullptr;
    CPacketConnection* m_connection = nullptr;
    RemoteVideoSettings* m_settings = nullptr;
    std::string m_siteSnapshots;
    std::string m_localSnapshots;
    CVideoMgr m_videoMgr;
    std::unique_ptr<QWindow> m_foreignHost;  // the kit client's window while it hosts the video
    std::unique_ptr<UiForeignWindowWatch> m_foreignHostWatch;
    HostedVideoView m_hostedView{m_videoMgr};  // the pipeline's view while the video is hosted
    std::function<std::string()> m_siteId;
    std::unique_ptr<CDebriefInterface> m_debrief;
    bool m_debriefConnected = false;  // the link state the explorer was told last
    std::string m_debriefSite;        // the connected site it was told last (empty: none)
};

}  // namespace trennick
