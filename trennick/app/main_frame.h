#pragma once
// CMainFrame: the recorder's main window. It shows the station (the link, its
// loop pass, the call and the arming live in the headless Station it holds a
// reference to): its buttons, lamps and status follow the station's events,
// its own parts of a loop pass (the video road, the windows' steps) run when
// the station asks, and the private messages it owns are rows it registers in
// the station's message table. Commands of its buttons and menus arrive here.
//
// Threads: everything runs on the user-interface thread. Failures:
// OnCreate returns -1 to stop the start-up; handlers that find a part missing
// skip it (a later window that does not exist is reported to the user as not
// available); nothing throws.

#include "platform/com/com_ptr.h"
#include "platform/com/oleauto.h"
#include "platform/message_window.h"
#include "platform/types.h"
#include "tavicore/users_manager.h"
#include "trennick/app/app_services.h"
#include "trennick/app/frame_buttons.h"
#include "trennick/station/station_messages.h"
#include "trennick/app/frame_menu.h"
#include "trennick/app/mx_help.h"
#include "trennick/station/frame_settings.h"
#include "trennick/station/station.h"
#include "trennick/app/received_video.h"
#include "trennick/app/visual_settings.h"
#include "trennick/book/received_cards.h"
#include "trennick/link/comms_settings_record.h"
#include "trennick/link/link_host.h"
#include "trennick/link/packet_connection.h"

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <unordered_map>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CDBLumoLocal;
class CDBLumoRemote;
class CLocalImage;
class CBCWnd;
class CFrmWnd;
class QToolBar;
class QVBoxLayout;
class CTimeMsgBox;
class CLcdPanel;
class QLabel;
class QPushButton;
class UiMessageTarget;

namespace trennick {

class CAudComp;

class CKivApp;
class CAddrBookFile;
class AddrBookUi;
class CLumoraRemote;
class CVideoMain;
class CRemoteQuad;
struct RemoteVideoSettings;
class CFramePanels;
class CFrameRemoteViews;
class CTessIntegration;
class FrameStationHost;
class FrameAudioHost;
class FrameRequestsHost;
class FrameRemoteView;
class CKeepAliveThread;
class CDdeServer;
class CEventSound;
class CRemoteRequests;
class CRemoteSetMgr;
class FrameRemoteSetHost;
class CPacketConnection;
class CInetConnection;
class LinkIdentity;
struct LinkChoice;

inline constexpr DWORD kStatusPeriodMs = 300;
inline constexpr DWORD kCaptionPeriodMs = 1001;

// Progress of a transfer in percent (at most 100; 0 for an empty total) and
// its rate in bytes per second, in 64-bit arithmetic.
DWORD TransferPercent(ULONGLONG done, ULONGLONG total);
DWORD TransferRate(ULONGLONG bytes, DWORD elapsedMs);

class CMainFrame : public QMainWindow {
public:
    CMainFrame(CKivApp& app, Station& station);
    ~CMainFrame() override;
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // Creates the window with the title (the first creation stage runs inside).
    BOOL Create(const std::string& title);
    platform::HWND Hwnd() const;

    // A command as the buttons and menus send it.
    void OnCommand(WPARAM id);

    // Creation stages and life.
    int OnCreate();
    void PostCreate();
    BOOL DoActivate(BOOL on);
    void OnDestroy();
    void OnClose();
    // Closes as OnClose does, without a login and without asking: the peer is
    // told <Disconnect> at once (a request to end from outside, a signal).
    void CloseWithoutAsking();

    // The loop.
    void DoLoopProcess() { m_station.DoLoopProcess(); }
    void WakeLoop() { m_station.WakeLoop(); }
    void RunPassNow() { m_station.RunPassNow(); }
    void DoIdleStep();
    void UpdateStatus();
    void UpdateCaption(bool force);

    // Connections.
    BOOL MakeDisconnect(LONG reason, LONG listen) { return m_station.MakeDisconnect(reason, listen); }
    BOOL Login(DWORD flags, const char* prompt = nullptr);
    LONG SetListenOn(LONG mode) { return m_station.SetListenOn(mode); }
    BOOL ConnectToInternet() { return m_station.ConnectToInternet(); }
    void AutoConnect(const std::string& target);
    void OnConnectConnect();
    void CleanupAfterDisconnect(BOOL flag);
    void OnTVN_DoConnect(const char* name, const char* number);
    // The login before a call: fills the login record the hello carries.
    bool LoginForCall();

    // Site and kit services.
    void OnTogglePollTriggers() { m_station.OnTogglePollTriggers(); }
    void OnUserActionAck(WPARAM token) { m_station.OnUserActionAck(token); }
    // The link's file-receive state with its figures; the percent is left as
    // it was while the total is 0. Outputs may be null. Returns 0.
    DWORD GetFileStatus(std::string* fileName, LONG* status, DWORD* percent, ULONGLONG* total, ULONGLONG* done,
                        LONG* kind, LONG* rate);
    int GetRemoteVersion(int* kind, char* text, std::size_t size);
    BOOL GetSiteInfo(BYTE (&out)[kSiteInfoBytes]) const { return m_station.GetSiteInfo(out); }
    void SetSiteInfo(const BYTE (&in)[kSiteInfoBytes]) { m_station.SetSiteInfo(in); }
    void InitializeSiteInfo() { m_station.InitializeSiteInfo(); }
    void OnHardwareProfilesReceived(WPARAM wParam);
    // The link ended or failed (wParam: the string id of the cause, lParam: its
    // text or 0): tells the kit how the call ended, retitles the chat, closes
    // the file transfer window and tells the user once per connection.
    void OnDisconnectMessage(WPARAM cause, LPARAM text);
    // The kit's reasons of a call's end without a call result: one that ended
    // (normal), and one the station could not start (system error).
    static constexpr WORD kKitDisconnectSystemError = 4, kKitDisconnectNormal = 5;
    // A call ended without a call result: the kit hears it ended with
    // `reason` (6) and that the site's groups are gone (8). An event or event
    // list download a client asked for and the call's end cut is told failed
    // once, here or as the link reports the cut transfer (notifyDownloadCut).
    void NotifyCallFailed(WORD reason);
    void OnConnectDisconnectAttendedTimeout() { m_station.OnConnectDisconnectAttendedTimeout(); }
    // Stops a file that is arriving; 0 when the link agreed, 1 otherwise.
    LRESULT CancleFileReceiving() { return m_station.CancleFileReceiving(); }

    // The state of a command for its menu item or button (its update handler).
    CommandUi UpdateCommand(WPARAM id);
    // Received snapshots: the pictures and event files a connection left in
    // the Snapshots folder, and those beside a received file.
    void SnapshotIsRemove() { m_station.SnapshotIsRemove(); }
    void RemoveRemoteSnap(const std::string& receivedPath) { m_station.RemoveRemoteSnap(receivedPath); }
    // Services of the main window for the kit and the remote view.
    int GetFileDetails(const char* path, WORD* adapter, WORD* camera, DWORD* snapshots, DWORD (&eventTime)[2],
                       DWORD (&endValues)[2]);
    int NotifyRecordStart(const char* fileName, DWORD type, DWORD kind);
    int NotifyRecordFinish(const char* fileName, DWORD type, DWORD kind);
    int NotifyGetProfileDone(const char* profile, WORD result);
    int NotifySetProfileDone(const char* profile, WORD result);
    // The remote settings manager (null before the second start-up stage) and
    // the remote settings command: the editor for the connected site.
    CRemoteSetMgr* GetRemoteSetMgr() const { return m_pRemoteSetMgr.get(); }
    void OnRemoteSettings();
    // The kit's profile requests, served by the remote settings manager: fetch
    // the site's list into a file, send a file to the site, the progress in
    // percent (0xFFFF while none runs) and the cancel of a transfer (upload
    // nonzero: the sending direction). 0 when refused or without a manager.
    int RemoteGetProfile(const char* path);
    int RemoteSetProfile(const char* path);
    int RemoteGetProfileState(WORD upload, DWORD* percent);
    int RemoteCancelProfile(WORD upload);
    int GetAudioState(int kind, DWORD* value);
    int SetAudioOutMute(int muted);
    int GetProtocolVersion();
    // Hands the remote station window the quality as its frame rate (0 to
    // 100, the window's slider), served at once so that a read that follows
    // sees it; false when there is no remote window to take it.
    bool SetQuality(WPARAM quality);
    // The quality the remote station window asks the site for (0 to 100).
    DWORD Quality() const;
    int PlayEventSound(int kind);
    void OnMovieRecordStart();
    void OnTessDisconnect(WPARAM reason) { m_station.MakeDisconnect(static_cast<LONG>(reason), 1); }
    void OnSendSiteInfo() { m_station.OnSendSiteInfo(); }
    // The peer's "<CloseYourVideo>", "<VIDEORPAUSE>", "<VIDEORRESUME>" or "<VIDEOPALETTE>".
    void OnPeerVideoRequest(WPARAM token) { m_station.OnPeerVideoRequest(token); }
    // Whether the peer asked to pause this station's video (and not yet to resume).
    bool MyVideoPausedByPeer() const { return m_station.MyVideoPausedByPeer(); }
    // Puts the call on hold on this side while the link is up, or takes it
    // off hold (the command 32802 of the buttons and the remote window).
    void ToggleHold();
    // Holds the call on this side (true) or releases it while the link is up;
    // nothing when it already is so.
    void SetHold(bool on);
    // The text of a button's tool tip (at most 80 characters; empty for a
    // button without one).
    std::string OnToolTipText(WPARAM id) const;
    // A call result's text and the kit's disconnect reason for the result's
    // string id; other ids leave both outputs as they were.
    static void GetCallResultText(UINT stringId, std::string* text, int* code);
    // "<status>:<text of the code>"; returns 1. The status text's tool tip.
    static int FormatStatusText(int code, std::string* text);
    // The link's state as a status code: 1 disconnected, 2 connecting, 3
    // connected (the peer's hello awaited), 4 online, 5 waiting for a call.
    int LinkStatusCode() const;
    // This station's identity for its card: its GUID key (made at the first
    // start) and the name and phone stored with it. Returns 0.
    int ReadGenSettings();
    // The connected site's folder of recorded event and talk files (the
    // site's identifier, as the stations directory names it); empty while no
    // site information is kept.
    std::string RecordingStation() const;
    // The connected site's name as its profile gives it (UTF-8), whole where
    // the profile's field cut the name the site's own site info gave.
    std::string ConnectedSiteName(const tagHWProfile& profile) const;
    // Opens the player window on an event file (one at a time: an open one
    // goes), placed where the last player was, titled with the adapter and
    // camera of the site's profile and the event's time. FALSE when the
    // event cannot be shown.
    BOOL OpenEventPlayer(const std::string& path, WORD adapter, WORD camera);
    CFrmWnd* EventPlayer() const;
    // The split view's cycle delay (seconds); false without a split view.
    bool SetSequenceDelay(DWORD seconds);
    // The split view of the site's cameras; null before the second start-up stage.
    CRemoteQuad* SplitView() const;
    struct MyCardRecord {
        std::string name;   // at most kMyCardNameChars
        std::string phone;  // at most kMyCardPhoneChars
    };
    static constexpr std::size_t kMyCardNameChars = 64;
    static constexpr std::size_t kMyCardPhoneChars = 32;
    const MyCardRecord& MyCard() const { return m_myCard; }
    CommsRecord* GetCommsSettings() { return &m_settings.comms; }
    VideoRecord* GetVideoSettings() { return &m_settings.video; }

    // Accessors for the other parts and tests.
    CPacketConnection* Connection() const { return m_pConnection; }
    // The station this window shows.
    trennick::Station& Station() const { return m_station; }
    // The audio client (talk over the link); null before the second start-up stage.
    CAudComp* AudComp() const { return m_pAudComp.get(); }
    bool IsInetLink() const { return m_inet != nullptr; }
    CFrameSettings& Settings() { return m_settings; }
    CommsSettingsRecord& LinkComms() { return m_station.LinkComms(); }
    CDBLumoRemote* RemoteDB() const { return m_station.RemoteDB(); }
    // The road of the site's video to its recording; null before the second stage.
    CReceivedVideo* ReceivedVideo() const { return m_video.get(); }
    // This station's settings database once a peer's text request has read it; null before.
    CDBLumoLocal* LocalDB() const { return m_station.LocalDB(); }
    CFrameMenu* Menu() const { return m_menu.get(); }
    CFrameButtonRow* ButtonRow() const { return m_buttonRow.get(); }
    QToolBar* ToolBar() const { return m_wndToolBar; }
    CLcdPanel* LcdPanel() const { return m_pLcdPanel; }
    CLocalImage* LocalImage() { return localImage(); }
    // The connected site's card in the expanded part of the window; it shows
    // once the site's card arrived and is cleared when the call ends.
    // The peer's card under the buttons, made when first asked for.
    CBCWnd* HisCardWindow() { return hisCard(); }
    bool HisCardShown() const { return m_hisCardHeld; }
    CTessIntegration* TessIntegration() const { return m_pTessIntegration; }
    // The last timed notice shown and how many serial-out messages the link handed over.
    const std::string& LastNotice() const { return m_lastNotice; }
    // How many received events the frame announced.
    int EventsAnnounced() const { return m_eventsAnnounced; }
    DWORD SerialOutMessages() const { return m_serialOutMessages; }
    bool SiteLocked() const { return m_station.SiteLocked(); }
    int RecordMode() const { return m_recordMode; }
    bool CardSentThisConnection() const { return m_station.CardSentThisConnection(); }
    bool AboutShown() const { return m_aboutShown; }
    // The name on the card the peer sent in this program's life; empty while none came.
    const std::string& PeerCardName() const { return m_station.PeerCardName(); }
    // The peer card's picture shown in the local picture window; empty while none.
    const std::string& CardPicture() const { return m_cardPicture; }
    CRemoteRequests* Requests() const { return m_station.Requests(); }
    // The video coordinator and the capture object that stands for the site's card.
    CVideoMain* VideoMain() const { return m_videoMain.get(); }
    CLumoraRemote* RemoteCapture() const { return m_pLumora.get(); }
    // The collaboration windows (file transfer, chat, statistics, card exchange).
    CFramePanels* Panels() const { return m_panels.get(); }
    // The snapshot, link profile and camera sequence windows.
    CFrameRemoteViews* RemoteViews() const { return m_views.get(); }
    // Where `window` (a window of the program with no place of its own yet)
    // opens: right of the main window, a little apart, below the program's
    // windows already shown there (the site's video), so that none hides
    // another.
    QPoint PlaceBeside(const QWidget& window) const;
    CKivApp& App() { return m_app; }
    _tag_user& LoginRecord() { return m_loginRecord; }
    CKeepAliveThread* KeepAlive() const { return m_station.KeepAlive(); }
    bool WaitingForArmAck() const { return m_station.WaitingForArmAck(); }
    bool IsDestroyed() const { return m_destroyed; }
    bool PostCreateDone() const { return m_postCreateDone; }
    DWORD LoopPasses() const { return m_station.LoopPasses(); }
    // The period the main timer runs at now (10 ms, or longer while resting).
    UINT LoopPeriodMs() const { return m_station.LoopPeriodMs(); }
    void SetLoginGrace(int count) { m_loginGrace = count; }
    // Text of the status control and its tool tip.
    std::string StatusText() const;
    std::string StatusToolTip() const;
    // Queues a file for the peer: through the file transfer window when it
    // exists, else straight on the link as an ordinary file. False when the
    // link refuses (another send is under way).
    BOOL SendFile(const std::string& path, const std::string& typeText) { return m_station.SendFile(path, typeText); }
    // Closes the file transfer window without asking (its queue is kept).
    void CloseFileTransferWindow();
    // The file transfer step of a loop pass while no transfer window drives it.
    void FileTransferStep() { m_station.FileTransferStep(); }
    // A card (or its picture) the peer sent: shown through the requests' DisplayHisCard.
    void CardStep() { m_station.CardStep(); }
    // Names the address book's file and the user its log entries carry.
    void openAddressBook(CAddrBookFile& book);
    // The last send that ended (the link's final state, 0 while none ended) and
    // the path of the last file that arrived whole.
    LONG LastSendResult() const { return m_station.LastSendResult(); }
    const std::string& LastReceivedFile() const { return m_station.LastReceivedFile(); }
    // The chat window handed to the link, when one is open.
    LinkChatWindow* ChatWindow() const { return m_chat; }
    // Who asks for the chat window: the user (told when there is none) or the
    // peer's text (kept in the capture file, quietly).
    enum class ChatOpener { User, Peer };
    void OnOpenChat(ChatOpener opener);
    // Where the peer's chat text is kept while no chat window shows it.
    std::string ChatCapturePath() const { return m_station.ChatCapturePath(); }
    // <home folder>/data/AddrBook.kiv: the address book of received cards.
    std::string AddressBookPath() const;
    // The engine's self-closing notice, when the frame window exists.
    void ShowTimedMessage(const std::string& text, const std::string& title, DWORD ms);
    // A notice the link posted: shown in the self-closing notice, which one
    // at a time replaces the one shown; nothing waits for it.
    void ShowLinkNotice(const std::string& text);
    int LinkNoticesShown() const { return m_linkNotices; }
    // A DDE conversation ended: the link's user interface counts as hidden.
    // The kit's show (0) or hide (1) of the user interface: the frame, the
    // program's other windows that show (chat, transfer, ...) and the remote
    // video window; a show brings back what the hide took. The value goes to
    // the link.
    void OnShowHideUi(WPARAM hide);
    // The end of a DDE conversation marks the user interface hidden.
    void MarkUiHidden();
    // The modem link saw the operator's pointer: the split view and its
    // automatic switching stop.
    void OnPointerActivity();
    int PointerActivity() const { return m_pointerActivity; }
    int UiHidden() const { return m_uiHidden; }
    CDdeServer* DdeServer() const { return m_dde.get(); }
    // Whether the operator's recording is on.
    bool IsRecording() const { return m_recording; }
    // Who this station is talking to, as the status shows it.
    std::string CurrentConnectionText() const { return m_station.PeerText(); }
    // Calls a number with the site's login given (the kit's dial); nothing
    // happens while a call is up. A call that does not start is told to the
    // kit's clients as a failed call and to the operator by a notice.
    void Dial(const std::string& number, const std::string& user, const std::string& password);
    // The operator's commands on the site and the program's services.
    void OnAudioOutToggle();
    bool AudioOutMuted() const { return m_audioOutMuted; }
    // Starts the log viewer on the current log, in the program folder: the
    // chronview placed there, else the one beside the recorder.
    void OnChronview();
    // Opens the help; a help that cannot be opened is told.
    // The help key's message: wParam names the asking window's topic (the
    // explorer's, the player's; 0 the main window's).
    void OnHelpKey(WPARAM topic);
    // Opens the help at a topic (help_topic, ui_help.h).
    void OnHelp(std::string_view topic = help_topic::kMainWindow);
    // Switches the remote window's automatic trigger tracking on or off.
    void OnAutoTrigger();
    // The options sheet, opened on page `firstPage` (0 to 3); when it ends
    // with OK its copies become the frame's settings, are stored and reach
    // the link. False when it was not shown (the program runs hidden).
    bool ShowOptions(int firstPage);
    // The copies the options sheet opens with, and their taking over.
    OptionsData OptionsCopies() const;
    void TakeOptions(const OptionsData& data);
    // The setup wizard: the modem line (modem link only) and this station's
    // card; on Finish they are stored. False when it was not shown.
    bool RunSetupWizard();
    // The video display's current picture of the site, written to a new
    // picture file in the site's snapshot folder; its path, or empty while
    // no picture is shown. `kind` is the snapshot's (the video display's
    // name flags): with kSnapshotNeedsWindow the user is told when the video
    // window is not open.
    std::string CaptureVideoPicture(DWORD kind);
    // This station's card in its editor ("Your Site Information"): name,
    // phone, information, picture and the flag behind the card; OK and Apply
    // store them. False when it was not shown.
    bool EditOwnCard();
    // The site book: the chosen station is called. False when not shown.
    bool OpenSiteBook();
    // The site book control the dialog hosts instead of creating one.
    void UseSiteBookControl(IDispatch* control) { m_siteBookControl = platform::com::ComPtr<IDispatch>::addRef(control); }
    // The station name and number the site book chose last.
    const std::string& SiteBookName() const { return m_siteBookName; }
    const std::string& SiteBookNumber() const { return m_siteBookNumber; }
    // Whether the connected site runs one of the versions whose settings and
    // arming this program cannot drive.
    bool IsOldSiteVersion();
    // The peer of this call sent its hardware profile: it is a site with
    // cameras, which answers requests about them (a snapshot).
    bool PeerProfileIn() const { return m_callProfileIn; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Starts a call through the station; one that cannot start is told.
    void placeCall(const std::string& target, const std::string& name = "");
    // A call to `target` that did not start: the operator reads why, the
    // kit's clients hear at once that the call failed with a system error.
    void callNotStarted(const std::string& target);
    friend class CFramePanels;
    friend class FrameStationHost;
    friend class FrameAudioHost;
    friend class FrameRequestsHost;
    friend class FrameRemoteView;

    void buildWidgets();
    // The command table: each command's action, registered by its group.
    void command(std::initializer_list<WPARAM> ids, const std::function<void(WPARAM)>& action);
    void registerCallCommands();
    void registerWindowCommands();
    // The rows of the private messages the frame owns, in the station's table.
    void registerRows();
    void registerLampRows();
    void registerKitRows();
    // Names the connected station in the title by the identity it sent after
    // its hello, while no hardware profile (which names a site) has come:
    // another operator's station sends none.
    void nameStationInTitle();
    std::string peerText() const { return m_station.PeerText(); }
    void notAvailable(const char* what);
    // Shows the remote station window with the site's live video.
    void OpenVideoDisplay();
    void attachVideo();
    // Copies the remote window's video settings into the frame's video record.
    void keepRemoteVideoSettings();
    int message(UINT stringId, int kind, const std::string& fallback);
    // Tells the user, when settings just changed were not all stored (a full
    // disk), that the changes hold only until the program ends.
    void tellIfNotStored(bool stored);
    void logEntry(short eventId, const std::string& info) { m_station.LogEntry(eventId, info); }
    DWORD now() const;
    void destroyWindow();
    void buildToolBar();
    QVBoxLayout* frameColumn() const;
    // The frame's fixed width, and the inset of what its column holds.
    int frameWidth() const { return m_settings.screen.width > 0 ? m_settings.screen.width : 322; }
    static constexpr int kPanelLeft = 3;
    CLocalImage* localImage();
    CBCWnd* hisCard();
    void showTimedString(UINT stringId);
    void serialOutMessage(const BYTE* message, DWORD length);
    void onConnectionStarted(WPARAM value);
    void setButtonShown(WPARAM id, bool on);
    // Gives the window the height of its expand state, collapsed or expanded,
    // whichever way it came to it, or the height its shown panels need
    // when that is more.
    void fitHeight();
    // Places the PTZ panel again beside the video window, clear of this one.
    void keepPtzPanelClear();
    void enableButton(WPARAM id, bool on);
    // Enables the talk button when there is no reason against it, else greys
    // it with the reason as its tool tip.
    void showTalk(std::string unavailable);
    // What the frame shows of the station's events.
    void showArm(const ArmChanged& event);
    void showPeerCard(const PeerCard& event);
    // Files the cards received from sites, oldest first.
    // Files the received cards that wait; on the `lastChance` (the frame
    // goes) a card that cannot be filed is told as lost.
    void fileReceivedCards(bool lastChance = false);
    void closeChat();
    // A download of an event (kFileKindEvent) or an event list the end of the
    // call cut: the kit waiting for it hears it ended (4).
    void notifyDownloadCut(LONG fileKind);
    // An ordinary file this station sent ended: the kit hears FileAccepted
    // with the send's end (6 the site took it whole, 4 the site stopped or
    // refused it, 7 failed, 8 stopped here) and the file's path.
    void notifySendEnded(LONG fileKind, const std::string& path, LONG result);
    bool m_lineEndTold = false;             // the kit heard that the line of the last call went
    void closeEventPlayer();

    CKivApp& m_app;
    trennick::Station& m_station;
    CFrameSettings& m_settings;
    _tag_user& m_loginRecord;
    CPacketConnection* m_pConnection;
    CInetConnection* m_inet;
    std::unique_ptr<FrameStationHost> m_stationHost;
    std::unique_ptr<MessageRows> m_rows;
    std::unordered_map<WPARAM, std::function<void(WPARAM)>> m_commands;
    std::unique_ptr<FrameAudioHost> m_audioHost;
    std::unique_ptr<CAudComp> m_pAudComp;
    std::unique_ptr<CTimeMsgBox> m_pTimeMsgBox;
    std::unique_ptr<CEventSound> m_eventSound;
    std::unique_ptr<FrameRequestsHost> m_requestsHost;
    // The video view goes before the link it is bound to.
    std::unique_ptr<FrameRemoteView> m_remoteView;
    std::unique_ptr<CLumoraRemote> m_pLumora;
    std::unique_ptr<RemoteVideoSettings> m_videoView;
    std::unique_ptr<CVideoMain> m_videoMain;
    CTessIntegration* m_pTessIntegration = nullptr;
    std::unique_ptr<CReceivedVideo> m_video;
    std::unique_ptr<CDdeServer> m_dde;
    std::unique_ptr<FrameRemoteSetHost> m_remoteSetHost;
    std::unique_ptr<CRemoteSetMgr> m_pRemoteSetMgr;
    std::unique_ptr<CFramePanels> m_panels;
    std::unique_ptr<CFrameRemoteViews> m_views;
    QPointer<CFrmWnd> m_player;  // the event player window; it deletes itself once closed
    LinkChatWindow* m_chat = nullptr;
    std::string m_strTitle;

    // Widgets.
    QLabel* m_status = nullptr;
    CLcdPanel* m_pLcdPanel = nullptr;
    std::unique_ptr<CFrameButtonRow> m_buttonRow;
    std::unique_ptr<CFrameMenu> m_menu;
    QToolBar* m_wndToolBar = nullptr;
    CLocalImage* m_localImage = nullptr;
    CBCWnd* m_hisCard = nullptr;
    bool m_hisCardHeld = false;
    void showHisCard(const std::string& name, const std::string& phone, const std::string& details);
    std::string m_lastNotice;
    // Cards confirmed to the peer and not yet in the address book.
    CReceivedCards m_receivedCards;
    // The address book's dialogs as the user's commands open them.
    std::unique_ptr<AddrBookUi> m_bookUi;
    // While the user's address book dialog is open, received cards wait:
    // its OK writes the book it holds, over a card filed meanwhile.
    bool m_bookShown = false;
    int m_eventsAnnounced = 0;
    DWORD m_serialOutMessages = 0;

    // The status texts' clocks.
    DWORD m_lastStatusMs = 0;
    bool m_statusClockStarted = false;
    ULONGLONG m_lineBytesSeen = 0;  // the link's byte count at the last status
    DWORD m_lastCaptionMs = 0;
    bool m_captionClockStarted = false;

    // The window's life.
    bool m_closeWithoutAsking = false;
    bool m_destroyed = false;
    bool m_postCreateDone = false;
    bool m_firstPass = true;
    int m_loginGrace = 0;
    int m_uiHidden = 0;
    // The program's other windows that the last hide took off the screen.
    std::vector<QPointer<QWidget>> m_hiddenWithUi;
    bool m_loggedStart = false;
    MyCardRecord m_myCard;
    bool m_audioOutMuted = false;
    // Why the talk button is greyed (its tool tip then); empty while it is not.
    std::string m_talkUnavailable;
    // The peer's hardware profile arrived in this call and said whether it
    // can talk; it may come before the call is told as up.
    bool m_callProfileIn = false;
    int m_pointerActivity = 0;
    // Where the frame opens: the stored place of its top-left corner.
    QPoint m_openAt;
    int m_recordMode = 0;
    bool m_recording = false;
    bool m_restoreFlag = true;
    bool m_aboutShown = false;
    platform::com::ComPtr<IDispatch> m_siteBookControl;
    std::string m_siteBookName, m_siteBookNumber;
    // Windows can be asked of the user (shown, and somebody to answer).
    bool canAsk() const;
    void applyLinkSettings() { m_station.ApplyLinkSettings(); }
    std::string m_cardPicture;
    DWORD m_receivedEvents = 0;
    DWORD m_receivedEventLists = 0;
    int m_linkNotices = 0;
};

}  // namespace trennick
