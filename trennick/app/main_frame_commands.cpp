// The main frame's commands (the command table and the state of each command
// for its menu item or button), its services to the automation kit and the
// operator's commands on the connected site that live outside the frame's loop.

#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "common/product_registry.h"
#include "platform/process.h"
#include "resources/glossel_ids.h"
#include "tavicore/log_write.h"
#include "tavicore/stations_mgr.h"
#include "tavicore/tavicore_globals.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/station/station_messages.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/night_tess_integration.h"
#include "trennick/station/modem_link.h"
#include "trennick/station/site_token.h"
#include "trennick/app/mx_help.h"
#include "tavicore/explorer_tree.h"
#include "trennick/app/setup_wizard.h"
#include "trennick/app/tollven_dlg.h"
#include "trennick/audio/aud_comp.h"
#include "trennick/app/frame_panels.h"
#include "trennick/app/frame_remote_views.h"
#include "trennick/book/addr_book_dialogs.h"
#include "trennick/book/addr_book_file.h"
#include "trennick/book/bc_wnd.h"
#include "trennick/image/image_wnd.h"
#include "trennick/kit/tess_integration.h"
#include "trennick/ui/lcd_panel.h"
#include "trennick/ui/about_dlg.h"
#include "trennick/link/common_base.h"
#include "trennick/link/serial_out_command.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/prot_list.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/remset/remote_set_mgr.h"
#include "tavicore/ui/ui_toolbar.h"
#include "trennick/video/video_main.h"
#include "trennick/video/video_wnd.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstring>
#include <filesystem>

namespace trennick {

void CMainFrame::command(std::initializer_list<WPARAM> ids, const std::function<void(WPARAM)>& action) {
    for (WPARAM id : ids) m_commands[id] = action;
}

void CMainFrame::OnCommand(WPARAM id) {
    if (id >= ID_TOOLBAR_FIRST && id < ID_TOOLBAR_FIRST + kToolbarButtons) {
        // The adapters toolbar: the remote station window shows the adapter chosen.
        LUMO_TRACE(5, "CMainFrame: toolbar entry %u", static_cast<unsigned>(id - ID_TOOLBAR_FIRST));
        OpenVideoDisplay();
        m_videoMain->PostRemoteCommand(id - ID_TOOLBAR_FIRST);
        return;
    }
    if (id == ID_START_PROFILE) {
        LUMO_TRACE(5, "CMainFrame::OnStartprofile() commsSettings.ModemName = %s, %s, LINE %d",
                   m_settings.comms.ModemName, "MainFrm", __LINE__);
    }
    if (m_views != nullptr && m_views->OnCommand(id)) return;
    const auto row = m_commands.find(id);
    if (row == m_commands.end()) {
        LUMO_TRACE(5, "CMainFrame::OnCommand %u: no action", static_cast<unsigned>(id));
        return;
    }
    // A copy: the command may run the loop, which may change the table.
    const std::function<void(WPARAM)> action = row->second;
    action(id);
}

// The commands of the call and of the connected site.
void CMainFrame::registerCallCommands() {
    command({ID_CONNECT_CONNECT}, [this](WPARAM) { OnConnectConnect(); });
    command({ID_CONNECT_DISCONNECT}, [this](WPARAM) {
        LUMO_TRACE(3, "ENTER %s", "CMainFrame::OnConnectDisconnect()");
        MakeDisconnect(kReasonAskDisconnect, 0);
    });
    command({ID_LISTEN}, [this](WPARAM) { SetListenOn(0); });
    command({ID_TOGGLE_ARM}, [this](WPARAM) { OnTogglePollTriggers(); });
    command({ID_DIAL_40}, [this](WPARAM) { placeCall("40"); });
    command({ID_SEND_SITE_INFO}, [this](WPARAM) { OnSendSiteInfo(); });
    command({ID_HOLD_CALL}, [this](WPARAM) { ToggleHold(); });
    command({ID_CALL_STORED}, [this](WPARAM) {
        CPacketConnection& link = *m_pConnection;
        if (m_inet != nullptr) {
            OnConnectConnect();
        } else if (!link.IsLinkUp() && m_settings.comms.NumbersDialed[0][0] != '\0') {
            placeCall(fixed_text::Read(m_settings.comms.NumbersDialed[0], 32));
        }
    });
    command({ID_LINK_REQUEST}, [this](WPARAM id) {
        if (m_pConnection->IsLinkUp()) LUMO_TRACE(3, "CMainFrame: link request %u", static_cast<unsigned>(id));
    });
    command({ID_RECORD_START}, [this](WPARAM) { OnMovieRecordStart(); });
    command({ID_RECORD_STOP}, [this](WPARAM) {
        m_recording = false;
        if (m_video != nullptr) m_video->SetRecordingStatus(FALSE, 1);
        if (m_pAudComp != nullptr) m_pAudComp->StopAudioRecording(0);
    });
    command({ID_UNLOCK_SITE}, [this](WPARAM) { SendTokenToSite(*m_pConnection, kTokUnlockServer); });
    command({ID_LOCK_SITE}, [this](WPARAM) { SendTokenToSite(*m_pConnection, kTokLockServer); });
    command({ID_UPGRADE_SITE}, [this](WPARAM) {
        if (Login(1) && message(kStrUpgradeSite, kMsgKindInfo, "Upgrade the site?") == kAnswerYes) {
            SendTokenToSite(*m_pConnection, kTokUpgradeVersion);
        }
    });
    command({ID_GET_LOG_FILES}, [this](WPARAM) { SendTokenToSite(*m_pConnection, kTokGetLogFiles); });
    command({ID_TALK}, [this](WPARAM) { OnAudioOutToggle(); });
    command({ID_ARM, ID_DISARM}, [this](WPARAM) { OnTogglePollTriggers(); });
    // The picture size (CIF, QCIF) is the remote station window's to ask the site for.
    command({ID_RW_CIF, ID_RW_QCIF}, [this](WPARAM id) {
        CRemoteWnd* remote = m_videoMain != nullptr ? m_videoMain->RemoteWnd() : nullptr;
        if (remote != nullptr) remote->OnCommand(id);
    });
}

// The commands that open the program's windows and dialogs.
void CMainFrame::registerWindowCommands() {
    command({ID_OPEN_CHAT}, [this](WPARAM) { OnOpenChat(ChatOpener::User); });
    command({ID_FILE_TRANSFER}, [this](WPARAM) {
        if (!m_app.Windows().OpenFileTransfer(*this) && m_panels->OpenFileTransfer() == nullptr) {
            notAvailable("The file transfer window");
        }
    });
    command({ID_OPEN_DEBRIEF}, [this](WPARAM) {
        if (Login(1) && !m_app.Windows().OpenEventExplorer(*this) && !m_videoMain->DebriefStart(Hwnd(), nullptr)) {
            notAvailable("The event explorer");
        }
    });
    command({ID_OPTIONS}, [this](WPARAM) { if (Login(1) && !m_app.Windows().ShowOptions(*this, 0)) ShowOptions(0); });
    command({ID_OPTIONS_PAGE4}, [this](WPARAM) {
        // Page 4 is the storage page.
        if (!m_app.Windows().ShowOptions(*this, 4)) ShowOptions(3);
    });
    command({ID_SETUP_WIZARD}, [this](WPARAM) { if (!m_app.Windows().RunSetupWizard(*this)) RunSetupWizard(); });
    command({ID_REMOTE_SETTINGS}, [this](WPARAM) { OnRemoteSettings(); });
    command({ID_APP_EXIT_CMD}, [this](WPARAM) { OnClose(); });
    command({ID_APP_ABOUT}, [this](WPARAM) {
        // The version text of the installation, the same key for every instance.
        CKcReg reg = InstanceKey(product_registry::kFirstInstance, nullptr);
        char version[256] = {};
        DWORD size = sizeof version;
        reg.GetString(nullptr, "VersionClient", version, &size);
        LUMO_TRACE(5, "CMainFrame::OnAppAbout() VersionClient = %s", version);
        // No parent: DoActivate disables the frame, and a box the frame owned
        // would be disabled with it and could not be closed.
        CAboutDlg about(nullptr, Hwnd(), nullptr);
        m_aboutShown = true;
        if (m_app.Services().showWindows) {
            DoActivate(FALSE);
            about.DoModal();
            DoActivate(TRUE);
        }
    });
    command({ID_RESTART_VIDEO, ID_DISPLAY_ON, ID_FULL_SCREEN}, [this](WPARAM) { OpenVideoDisplay(); });
    command({ID_DISPLAY_OFF}, [this](WPARAM) { m_videoMain->ShowRemoteWindow(FALSE); });
    command({ID_SITE_BOOK}, [this](WPARAM) { if (!m_app.Windows().OpenSiteBook(*this)) OpenSiteBook(); });
    command({ID_COLLAPSE, ID_EXPAND}, [this](WPARAM id) {
        const bool expand = id == ID_EXPAND;
        if ((m_settings.screen.expanded != 0) == expand) return;
        setButtonShown(ID_COLLAPSE, expand);
        setButtonShown(ID_EXPAND, !expand);
        m_settings.screen.expanded = expand ? 1 : 0;
        if (CLocalImage* picture = expand ? localImage() : m_localImage) picture->setVisible(expand);
        if (m_hisCard != nullptr) m_hisCard->setVisible(expand && m_hisCardHeld);
        fitHeight();
        UpdateCaption(true);
    });
    command({ID_ADDRESS_BOOK}, [this](WPARAM) {
        if (m_bookShown) return;
        CAddrBookFile book;
        openAddressBook(book);
        const QPointer<CMainFrame> frame(this);
        m_bookShown = true;
        book.ShowDialog(this, nullptr, nullptr);
        if (frame.isNull()) return;
        m_bookShown = false;
        // The cards that came meanwhile are filed into the book as it is now.
        if (!m_destroyed) fileReceivedCards();
    });
    command({ID_MY_CARD}, [this](WPARAM) { EditOwnCard(); });
    command({ID_STATISTICS}, [this](WPARAM) { m_panels->ShowStatistics(); });
    command({ID_USERS}, [this](WPARAM) {
        if (Login(1)) {
            if (CUsersManager* users = m_app.UsersManager()) users->DoUsersDialog();
        }
    });
    command({ID_HELP}, [this](WPARAM) { OnHelp(); });
    command({ID_CHRONVIEW}, [this](WPARAM) { OnChronview(); });
    command({ID_AUTO_TRIGGER}, [this](WPARAM) { OnAutoTrigger(); });
    command({ID_DEBRIEF_BUTTON}, [this](WPARAM) { OnCommand(ID_OPEN_DEBRIEF); });
    // Commands of the menus and buttons that have nothing to do here.
    command({ID_PHONE, 32796, 32840, 29129, 32860, 32876, 32877, 32872}, [](WPARAM) {});
}

CommandUi CMainFrame::UpdateCommand(WPARAM id) {
    CPacketConnection& link = *m_pConnection;
    const bool up = link.IsLinkUp() != FALSE;
    const bool connected = up && link.IsConnected() != FALSE;
    CommandUi ui;
    switch (id) {
    case ID_OPEN_CHAT:
    case ID_CONNECT_DISCONNECT:
    case ID_LINK_REQUEST:
    case ID_FILE_TRANSFER:
    case ID_SEND_SITE_INFO:
        ui.enabled = up;
        break;
    case ID_CONNECT_CONNECT:
        ui.text = link.HasSpeakerphone() ? "Ph&one" : UiString(kStrConnectText, "&Connect");
        ui.enabled = !up;
        break;
    case ID_HOLD_CALL:
        ui.enabled = up;
        ui.checkable = true;
        ui.checked = (link.GetHoldStatus() & kHoldLocal) != 0;
        break;
    case ID_LISTEN:
        ui.text = UiString(link.IsListeningFor(2) ? kStrListenOn : kStrListenOff);
        ui.enabled = !link.IsTargetConnected();
        break;
    case ID_CALL_STORED:
        ui.enabled = m_inet == nullptr;
        break;
    case ID_RECORD_START:
        ui.enabled = connected && !m_recording;
        break;
    case ID_RECORD_STOP:
        ui.enabled = m_recording;
        break;
    case ID_UNLOCK_SITE:
        ui.enabled = connected;
        ui.checkable = connected;
        ui.checked = m_station.SiteLocked();
        break;
    case ID_LOCK_SITE:
        ui.enabled = connected;
        break;
    case ID_UPGRADE_SITE:
        ui.enabled = false;
        break;
    case ID_TOGGLE_ARM:
        ui.enabled = connected && !m_station.WaitingForArmAck() && !m_station.SiteArmed();
        break;
    case ID_ARM:
    case ID_DISARM:
        ui.enabled = connected && !m_station.WaitingForArmAck() && (m_station.IsSystemArmed()) == (id == ID_DISARM) &&
                     !IsOldSiteVersion();
        break;
    case ID_REMOTE_SETTINGS:
        ui.enabled = !IsOldSiteVersion();
        break;
    case ID_OPTIONS:
        ui.enabled = !(up || link.IsTargetConnected());
        break;
    case ID_DIAL_40:
    case 32872:
        ui.enabled = !up && !link.IsTargetConnected();
        break;
    case ID_COLLAPSE:
        ui.enabled = m_settings.screen.expanded != 0;
        break;
    case ID_AUTO_TRIGGER: {
        const CRemoteWnd* remote = m_videoMain->RemoteWnd();
        ui.enabled = remote != nullptr;
        ui.checkable = true;
        ui.checked = remote != nullptr && remote->AutoTriggerTracking();
        break;
    }
    case ID_EXPAND:
        ui.enabled = m_settings.screen.expanded == 0;
        break;
    case ID_TALK:
        ui.enabled = m_talkUnavailable.empty();
        break;
    case ID_REQUEST_SNAPSHOT:
    case ID_SNAPSHOT_STORED:
        // As the remote window's snapshot button and request: a site to ask
        // is there only while the link is up.
        ui.enabled = up;
        break;
    default:
        break;
    }
    return ui;
}

void CMainFrame::fitHeight() {
    // The layout takes the panels just shown or hidden now, so that its size
    // and its minimum are theirs.
    centralWidget()->layout()->activate();
    layout()->activate();
    const LONG wanted =
        CFrameSettings::ScreenHeight(m_settings.screen.expanded != 0, kCaptionHeight, kMenuHeight, kFrameHeight);
    // Only the panels size the frame: the user can neither drag its edges
    // nor maximise it.
    setFixedHeight(std::max(int(wanted), sizeHint().height()));
    // Grown low on the screen, it moves up: all of it stays on the screen.
    if (isVisible()) UiKeepOnScreen(this);
}

// The PTZ panel keeps clear of the window wherever it moves or grows: without
// a window manager neither can be moved out of the other's way.
void CMainFrame::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    keepPtzPanelClear();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    keepPtzPanelClear();
}

void CMainFrame::keepPtzPanelClear() {
    if (CRemoteWnd* remote = m_videoMain != nullptr ? m_videoMain->RemoteWnd() : nullptr) remote->MovePtzPanel();
}

void CMainFrame::Dial(const std::string& number, const std::string& user, const std::string& password) {
    CPacketConnection& link = *m_pConnection;
    if (link.IsLinkUp() && link.IsConnected()) return;
    if (number.empty() || (m_station.NetInUse() != 0 && !ConnectToInternet())) {
        callNotStarted(number);
        return;
    }
    // The site's login for this call is the one given, not the local user's.
    m_loginRecord = _tag_user{};
    std::strncpy(m_loginRecord.name, user.c_str(), sizeof m_loginRecord.name - 1);
    std::strncpy(m_loginRecord.password, password.c_str(), sizeof m_loginRecord.password - 1);
    placeCall(number);
}

void CMainFrame::placeCall(const std::string& target, const std::string& name) {
    // Every call goes through the station, which tells that it dials: the
    // call's end is then told to the kit whether or not it comes up.
    if (!m_station.Call(target, name)) callNotStarted(target);
}

void CMainFrame::callNotStarted(const std::string& target) {
    // The line is chosen once a run (the options take a change at the next
    // start): the modem line never dials a network address as digits.
    const std::string why =
        m_station.CallsThroughModem() && NamesNetworkAddress(target)
            ? "\"" + target + "\" is a network address, and this station calls through its modem line. "
                                 "Choose TCP/IP in the options to call it (taken at the next start)."
            : "The call to \"" + target + "\" could not be started.";
    ShowLinkNotice(why);
    NotifyCallFailed(kKitDisconnectSystemError);
}

bool CMainFrame::IsOldSiteVersion() {
    int kind = 0;
    char version[256] = {};
    if (GetRemoteVersion(&kind, version, sizeof version) == 0 || !m_pConnection->IsConnected()) return false;
    for (const char* old : {"4.8.4", "4.6.2", "4.1.9"}) {
        if (CCommon::FindStringNoCase(old, version) >= 0) return true;
    }
    return false;
}

void CMainFrame::showTalk(std::string unavailable) {
    m_talkUnavailable = std::move(unavailable);
    enableButton(ID_TALK, m_talkUnavailable.empty());
    if (m_buttonRow != nullptr) m_buttonRow->RefreshToolTip(ID_TALK);
}

void CMainFrame::OnAudioOutToggle() {
    CBitmapButton* talk = m_buttonRow != nullptr ? m_buttonRow->Button(ID_TALK) : nullptr;
    CPacketConnection& link = *m_pConnection;
    const bool connected = link.IsLinkUp() && link.IsConnected();
    if (m_audioOutMuted) {
        if (talk != nullptr) talk->LoadBitmaps({IDB_BTN_AUDU, IDB_BTN_AUDD, 0, IDB_BTN_AUDX});
        if (m_pAudComp != nullptr) m_pAudComp->StopSendAudio(0);
        if (connected) SendTokenToSite(link, ID_DSVD_AUDIOOUTUNMUTEACK);
        m_audioOutMuted = false;
    } else {
        if (talk != nullptr) talk->LoadBitmaps({IDB_BTN_AUDD, IDB_BTN_AUDU, 0, IDB_BTN_AUDX});
        if (m_pAudComp != nullptr) m_pAudComp->StopSendAudio(1);
        if (connected) SendTokenToSite(link, ID_DSVD_AUDIOOUTMUTEACK);
        m_audioOutMuted = true;
    }
    if (talk != nullptr) {
        m_buttonRow->RefreshToolTip(ID_TALK);
        talk->update();
    }
}

void CMainFrame::ToggleHold() { SetHold((m_pConnection->GetHoldStatus() & kHoldLocal) == 0); }

void CMainFrame::SetHold(bool on) {
    CPacketConnection& link = *m_pConnection;
    if (!link.IsLinkUp() || ((link.GetHoldStatus() & kHoldLocal) != 0) == on) return;
    link.SetHoldCall(kHoldLocal, on);
}

void CMainFrame::OnChronview() {
    // A viewer placed in the program folder is the one started; else the one
    // that came with the recorder, beside it (where the build puts it).
    const std::filesystem::path folder = m_app.ProgramFolder();
    std::filesystem::path program = folder / "chronview";
    std::error_code error;
    if (!std::filesystem::exists(program, error)) program = platform::findProgram("chronview").value_or(program);
    std::vector<std::string> parameters;
    if (logWrite != nullptr) {
        char log[260] = {};
        logWrite->GetLogFileName(log);
        if (log[0] != '\0') parameters.emplace_back(log);
    }
    platform::Process viewer;
    if (std::filesystem::exists(program, error)) {
        viewer = platform::Process::start(program.string(), parameters, folder.string());
    }
    if (!viewer.valid()) {
        LUMO_TRACE(5, "CMainFrame::OnChronview() Error Failed to launch log Viewer");
        m_app.Ui().ShowMessage("Error Failed to launch log Viewer", m_app.Title(), kMsgKindError);
        return;
    }
    // The viewer runs on by itself.
    viewer.release();
}

void CMainFrame::CloseFileTransferWindow() {
    m_app.Windows().CloseFileTransfer(*this);
    if (m_panels != nullptr) m_panels->CloseFileTransfer();
}

void CMainFrame::OnAutoTrigger() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) {
        LUMO_TRACE(1, "CMainFrame::OnAutoTrigger() GetCurrentDirectory Failed");
    } else {
        LUMO_TRACE(3, "CMainFrame::OnAutoTrigger() current directory %s", folder.c_str());
    }
    // The remote window keeps the switch (and stores it when it goes).
    if (CRemoteWnd* remote = m_videoMain->RemoteWnd()) remote->OnCommand(ID_RW_TRACKING);
}

void CMainFrame::OnRemoteSettings() {
    if (m_pRemoteSetMgr == nullptr) return;
    CPacketConnection& link = *m_pConnection;
    // The site's video and its cameras' toolbar take no command while the
    // settings open; the main window stays usable. Either may go meanwhile
    // (the call may end while the box asks).
    std::vector<QPointer<QWidget>> held;
    if (QWidget* video = m_videoMain->VideoMgr().VideoWindow()) held.emplace_back(video);
    if (CRemoteWnd* remote = m_videoMain->RemoteWnd(); remote != nullptr && remote->LumoraBar() != nullptr) {
        held.emplace_back(remote->LumoraBar());
    }
    for (const QPointer<QWidget>& window : held) window->setEnabled(false);
    bool go = true;
    if (link.IsAdminConnected() && m_station.IsSystemArmed() && link.IsLinkUp() && link.IsConnected() &&
        link.GetProtocolVersion() == 1) {
        // A box ended without OK (its close box, its time-out: 16) opens nothing.
        go = message(kStrSettingsWhileArmed, kMsgKindInfo, "The site is armed.") == kAnswerYes;
    }
    if (go && !m_pRemoteSetMgr->InitSettingsControl()) notAvailable("The remote settings editor");
    for (const QPointer<QWidget>& window : held) {
        if (window != nullptr) window->setEnabled(true);
    }
}

void CMainFrame::OnShowHideUi(WPARAM hide) {
    m_uiHidden = static_cast<int>(hide);
    m_pConnection->SetUserInterfaceHidden(m_uiHidden);
    if (hide > 1) return;
    const bool show = hide == 0;
    if (m_app.Services().showWindows) setVisible(show);
    m_videoMain->ShowRemoteWindow(show ? TRUE : FALSE);
    if (show) {
        for (const QPointer<QWidget>& window : m_hiddenWithUi) {
            if (window != nullptr) window->show();
        }
        m_hiddenWithUi.clear();
        return;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Menus and tool tips close by themselves.
        if (window == this || !window->isVisible() || window->windowType() == Qt::Popup ||
            window->windowType() == Qt::ToolTip) {
            continue;
        }
        window->hide();
        m_hiddenWithUi.emplace_back(window);
    }
}

void CMainFrame::MarkUiHidden() {
    m_uiHidden = 1;
    m_pConnection->SetUserInterfaceHidden(1);
}

void CMainFrame::OnPointerActivity() {
    m_pointerActivity = 1;
    CReceivedVideo* video = ReceivedVideo();
    if (video == nullptr || video->Recorder().IsSplitOrAutoSwitchMode() == FALSE) return;
    video->Recorder().SetSplitMode(FALSE);
    if (CRemoteWnd* remote = m_videoMain != nullptr ? m_videoMain->RemoteWnd() : nullptr) remote->SplitViewEnded();
}

void CMainFrame::OnHelpKey(WPARAM topic) {
    switch (topic) {
    case kHelpTopicExplorer: OnHelp(help_topic::kEventExplorer); break;
    case kHelpTopicPlayer: OnHelp(help_topic::kPlayer); break;
    default: OnHelp(help_topic::kMainWindow); break;
    }
}

void CMainFrame::OnHelp(std::string_view topic) {
    CMxHelp* help = CMxHelp::Instance();
    if (help == nullptr) {
        notAvailable("The help file");
        return;
    }
    if (!help->LoadHelpFile(topic)) {
        m_app.Ui().ShowMessage("The help \"" + help->LastOpened() + "\" could not be opened.", m_app.Title(),
                               kMsgKindError);
    }
}

}  // namespace trennick

namespace trennick {

namespace {

constexpr UINT kStrLinkChangesAtRestart = 5310;
constexpr UINT kStrCaption = 10000;

// The picture size the frame keeps, as its reader repairs it.
DWORD sizeOr(DWORD value, DWORD high, DWORD otherwise) { return value >= 1 && value <= high ? value : otherwise; }

}  // namespace

// Nobody answers a frame that is going: what it still files, it files
// without asking.
bool CMainFrame::canAsk() const { return m_app.Services().showWindows && !UiUnattended() && !m_destroyed; }

OptionsData CMainFrame::OptionsCopies() const {
    OptionsData data;
    data.comms = m_settings.comms;
    // The pages show the link this run uses (a start's /I or /M may differ
    // from the stored choice).
    data.comms.NetInUse = m_app.GetLinkChoice().NetInUse;
    data.stationByte = m_settings.general.BusinessCard[kStationDataBytes];
    const VideoRecord& video = m_settings.video;
    data.remote.width = video.rParam_imagewidth;
    data.remote.height = video.rParam_imageheight;
    data.remote.editFlag = video.rParam_AllowChangeSize;
    data.remote.option1239 = video.rParam_StarStart;
    data.remote.option1237 = static_cast<WORD>(video.rParam_use256pal);
    data.remote.option1238 = static_cast<WORD>(video.rParam_mono);
    data.storage = m_settings.storage;
    return data;
}

void CMainFrame::TakeOptions(const OptionsData& data) {
    // The link choice shown was the one in use: left as it was, the stored
    // choice stays, and only a choice the user changed takes effect at the
    // next start.
    const bool linkChanged = data.comms.NetInUse != m_app.GetLinkChoice().NetInUse;
    const DWORD storedLink = m_settings.comms.NetInUse;
    m_settings.comms = data.comms;
    if (!linkChanged) m_settings.comms.NetInUse = storedLink;
    m_settings.general.BusinessCard[kStationDataBytes] = data.stationByte;
    VideoRecord& video = m_settings.video;
    video.rParam_imagewidth = sizeOr(data.remote.width, 352, 176);
    video.rParam_imageheight = sizeOr(data.remote.height, 288, 144);
    video.rParam_StarStart = data.remote.option1239;
    video.rParam_use256pal = data.remote.option1237;
    video.rParam_mono = data.remote.option1238;
    // An empty folder keeps the one in use.
    const StorageRecord previous = m_settings.storage;
    m_settings.storage = data.storage;
    if (data.storage.folder[0] == '\0') {
        std::memcpy(m_settings.storage.folder, previous.folder, sizeof previous.folder);
    }
    bool stored = m_settings.WriteCommsSettings();
    stored &= m_settings.WriteGenSettings();
    stored &= m_settings.WriteVideoSettings();
    stored &= m_settings.WriteStorageSettings();
    tellIfNotStored(stored);
    // The rings, the line and the dial-up choice take effect on the next call.
    applyLinkSettings();
    if (stationsMgr != nullptr) stationsMgr->SetDefaultStorage(m_settings.storage.folder);
    LUMO_TRACE(3, "CMainFrame: the options were stored (storage %s, rings %lu, NetInUse %lu)",
               m_settings.storage.folder, static_cast<unsigned long>(m_settings.comms.RingsCount),
               static_cast<unsigned long>(m_settings.comms.NetInUse));
    if (linkChanged) {
        message(kStrLinkChangesAtRestart, kMsgKindInfo,
                "The new link settings take effect when the program is started again.");
    }
}

void CMainFrame::tellIfNotStored(bool stored) {
    if (stored) return;
    LUMO_TRACE(1, "CMainFrame: the settings could not all be stored");
    m_app.Ui().ShowMessage("The settings could not all be saved: the disk may be full. The changes apply until "
                           "the program ends.",
                           m_app.Title(), kMsgKindError);
}

bool CMainFrame::ShowOptions(int firstPage) {
    if (!canAsk()) {
        LUMO_TRACE(3, "CMainFrame::ShowOptions() nobody can answer the options sheet");
        return false;
    }
    OptionsData data = OptionsCopies();
    OptionsLinks links;
    links.tapi = ModemTapi(*m_pConnection);
    links.inet = m_inet;
    OptionsHooks hooks;
    hooks.help = [this] { OnHelp(help_topic::kOptions); };
    hooks.complain = [this](const std::string& text) { m_app.Ui().ShowMessage(text, m_app.Title(), kMsgKindError); };
    // No parent: DoActivate disables the frame, and a disabled frame would
    // disable the windows it owns.
    CVisualSettings sheet(UiString(kStrCaption, "Velmoor"), nullptr, firstPage, m_inet != nullptr);
    sheet.SetData(data, links, hooks);
    DoActivate(FALSE);
    const int result = sheet.DoModal();
    DoActivate(TRUE);
    if (result == IDOK) TakeOptions(data);
    return true;
}

bool CMainFrame::RunSetupWizard() {
    if (!canAsk()) {
        LUMO_TRACE(3, "CMainFrame::RunSetupWizard() nobody can answer the setup wizard");
        return false;
    }
    m_app.CloseLogoWindow();
    OptionsData data = OptionsCopies();
    WizardCard card;
    static_assert(sizeof card.card == kBusinessCardBytes);
    std::memcpy(&card.card, m_settings.general.BusinessCard, sizeof card.card);
    card.flag1250 = data.stationByte;
    OptionsHooks hooks;
    hooks.help = [this] { OnHelp(help_topic::kSetupWizard); };
    hooks.complain = [this](const std::string& text) { m_app.Ui().ShowMessage(text, m_app.Title(), kMsgKindError); };
    CSetupWizard wizard(UiString(kStrCaption, "Velmoor"), nullptr, 0, m_inet != nullptr);
    wizard.SetData(card, data.comms, ModemTapi(*m_pConnection), hooks);
    DoActivate(FALSE);
    const int result = wizard.DoModal();
    DoActivate(TRUE);
    if (result != kWizFinish) return true;
    data.stationByte = card.flag1250;
    std::memcpy(m_settings.general.BusinessCard, &card.card, sizeof card.card);
    m_settings.general.BusinessCard[kStationDataBytes] = card.flag1250;
    TakeOptions(data);
    return true;
}

std::string CMainFrame::CaptureVideoPicture(DWORD kind) {
    if (m_videoMain == nullptr) return {};
    CRemoteWnd* remote = m_videoMain->RemoteWnd();
    CVideoWnd* child = m_videoMain->VideoMgr().VideoWindow();
    // Without the video window the name's maker tells the user so.
    if (remote == nullptr || (child != nullptr && remote->FramesDecoded() == 0)) return {};
    char folder[kSnapshotPathBytes] = {};
    char name[kSnapshotPathBytes] = {};
    if (!m_videoMain->MakeSnapshotFileName(kind, folder, name) || child == nullptr) {
        return {};
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // The name is the file system's (its folder is the home's, whatever letters it holds).
    if (!child->grab().toImage().save(QFile::decodeName(name), "BMP")) {
        LUMO_TRACE(1, "CMainFrame::CaptureVideoPicture() could not write %s", name);
        return {};
    }
    return name;
}

bool CMainFrame::EditOwnCard() {
    if (!canAsk()) {
        LUMO_TRACE(3, "CMainFrame::EditOwnCard() nobody can answer the card's editor");
        return false;
    }
    tagBusinessCard card{};
    static_assert(sizeof card == kBusinessCardBytes);
    std::memcpy(&card, m_settings.general.BusinessCard, sizeof card);
    AddrBookEntry entry = EntryFromCard(card);
    // The flag behind the card (the setup wizard's check 1250).
    bool flag = m_settings.general.BusinessCard[kStationDataBytes] != 0;
    // No parent: DoActivate disables the frame and the windows it owns.
    CEditAddrBook editor(QString::fromLatin1(kOwnCardTitle), entry, &flag, nullptr);
    DoActivate(FALSE);
    const int result = editor.exec();
    DoActivate(TRUE);
    if (result != IDOK && result != kAddrBookApply) return true;
    fixed_text::Write(card.name, entry.Name());
    fixed_text::Write(card.text2, entry.Phone());
    fixed_text::Write(card.text3, entry.Info());
    fixed_text::Write(card.picture, entry.Picture());
    std::memcpy(m_settings.general.BusinessCard, &card, sizeof card);
    m_settings.general.BusinessCard[kStationDataBytes] = flag ? 1 : 0;
    tellIfNotStored(m_settings.WriteGenSettings());
    LUMO_TRACE(3, "CMainFrame: this station's card was stored (picture %s)", card.picture);
    return true;
}

bool CMainFrame::OpenSiteBook() {
    if (!canAsk()) {
        LUMO_TRACE(3, "CMainFrame::OpenSiteBook() nobody can choose a station");
        return false;
    }
    CTollvenDlg dialog(nullptr, Hwnd());
    dialog.SetBuffers(&m_siteBookName, &m_siteBookNumber);
    if (m_siteBookControl) dialog.UseControl(m_siteBookControl.get());
    DoActivate(FALSE);
    dialog.DoModal();
    DoActivate(TRUE);
    return true;
}

// The site's news that the automation kit hears of (and the lamps that go with it).
void CMainFrame::registerKitRows() {
    MessageRows& t = *m_rows;
    t.add(kMsgSerialOutMessage, [this](WPARAM, LPARAM data) {
        if (auto bytes = platform::TakePostedData<std::vector<BYTE>>(data); bytes != nullptr) {
            serialOutMessage(bytes->data(), static_cast<DWORD>(bytes->size()));
        }
        return LRESULT{0};
    });
    t.add(kMsgLineRing, [this](WPARAM, LPARAM) {
        if (m_pTessIntegration != nullptr) m_pTessIntegration->NotifyLineRing(0, "");
        PlayEventSound(2);
        return LRESULT{0};
    });
    t.add({kMsgLineConnected, kMsgVideoStreaming, kMsgFileOfferConfirmed, kMsgListDownloadStarted,
           kMsgEventDownloadStarted},
          [this](UINT msg, WPARAM, LPARAM) {
              CTessIntegration* kit = m_pTessIntegration;
              if (kit == nullptr) return LRESULT{0};
              if (msg == kMsgLineConnected) kit->NotifyLineConnected(0, "");
              if (msg == kMsgVideoStreaming) kit->NotifyVideoIsStreaming();
              if (msg == kMsgFileOfferConfirmed) kit->NotifyFileStarted();
              if (msg == kMsgListDownloadStarted) kit->NotifyListDownloadStarted();
              if (msg == kMsgEventDownloadStarted) kit->NotifyEventDownloadStarted();
              return LRESULT{0};
          });
    t.add(kMsgRecModeCyclic, [this](WPARAM, LPARAM) {
        if (m_pTessIntegration != nullptr) m_pTessIntegration->NotifyEventModeChanged(0);
        m_recordMode = 1;
        LUMO_TRACE(5, "CMainFrame::OnAckRecModeCyc %d", 1);
        m_pLcdPanel->ShowMarkD(0);
        m_pLcdPanel->ShowMarkE(0);
        return LRESULT{0};
    });
    t.add(kMsgRecordModeFixed, [this](WPARAM, LPARAM) {
        if (m_pTessIntegration != nullptr) m_pTessIntegration->NotifyEventModeChanged(1);
        m_recordMode = 2;
        LUMO_TRACE(5, "CMainFrame::OnAckRecModeFix %d", 2);
        m_pLcdPanel->ShowMarkD(1);
        return LRESULT{0};
    });
    t.add(kMsgMemoryFull, [this](WPARAM, LPARAM) {
        m_pLcdPanel->ShowMarkE(1);
        if (m_pTessIntegration != nullptr) m_pTessIntegration->NotifyFullEvents();
        return LRESULT{0};
    });
    t.add(kMsgMemoryFree, [this](WPARAM, LPARAM) {
        m_pLcdPanel->ShowMarkE(0);
        LUMO_TRACE(5, "CMainFrame::OnAckRecBufFree %d", m_recordMode);
        if (m_pTessIntegration != nullptr) m_pTessIntegration->NotifyMemoryFree();
        return LRESULT{0};
    });
}

// The answers of the peer's serial-out device become the kit's serial-out
// notifications.
void CMainFrame::serialOutMessage(const BYTE* message, DWORD length) {
    if (message == nullptr || length == 0) return;
    ++m_serialOutMessages;
    CSerialOutCommand parser;
    SerialOutMessage answer;
    if (!parser.DispatchSerialOutMessage(message, length, answer)) {
        LUMO_TRACE(3, "CMainFrame::SerialOutMessage() a message of %lu bytes without a known command",
                   static_cast<unsigned long>(length));
        return;
    }
    if (auto* kit = dynamic_cast<CNightTessIntegration*>(m_pTessIntegration)) {
        kit->OnSerialOutReply(answer);
    } else if (m_pTessIntegration != nullptr) {
        NotifySerialOutReply(*m_pTessIntegration, answer, 0);
    }
}

int CMainFrame::GetFileDetails(const char* path, WORD* adapter, WORD* camera, DWORD* snapshots,
                               DWORD (&eventTime)[2], DWORD (&endValues)[2]) {
    if (path == nullptr) return 1;
    std::string name = path;
    tagEventHeader header{};
    auto file = std::make_unique<CEventFile>(9, &header, name.data(), nullptr);
    WORD error = 0;
    file->GetLastError(&error);
    if (error != 0) {
        LUMO_TRACE(1, "CMainFrame::GetFileDetails [E] Failed to create CEventFile");
        return 1;
    }
    file->GetEventHeader(&header);
    LUMO_TRACE(5, "CMainFrame::GetFileDetails [I] FileName %s", path);
    if (adapter != nullptr) *adapter = header.wAdapter;
    if (camera != nullptr) *camera = header.wCamera;
    if (snapshots != nullptr) *snapshots = header.dwSnapShotNum;
    eventTime[0] = header.ftStartTime.dwLowDateTime;
    eventTime[1] = header.ftStartTime.dwHighDateTime;
    endValues[0] = header.ftEndTime.dwLowDateTime;
    endValues[1] = header.ftEndTime.dwHighDateTime;
    LUMO_TRACE(5, "CMainFrame::GetFileDetails [I] Adapter %d Camera %d Snapshots %d ", header.wAdapter,
               header.wCamera, static_cast<int>(header.dwSnapShotNum));
    return 0;
}

namespace {
DWORD recordKind(DWORD kind) { return kind == 1 ? 2 : kind == 2 ? 41 : 0; }
}  // namespace

int CMainFrame::NotifyRecordStart(const char* fileName, DWORD type, DWORD kind) {
    if ((type == 1 || type == 2) && m_pTessIntegration != nullptr) {
        m_pTessIntegration->NotifyRecordStart(fileName != nullptr ? fileName : "", type, recordKind(kind));
    }
    return 1;
}

int CMainFrame::NotifyRecordFinish(const char* fileName, DWORD type, DWORD kind) {
    if ((type == 1 || type == 2) && m_pTessIntegration != nullptr) {
        m_pTessIntegration->NotifyRecordFinish(fileName != nullptr ? fileName : "", type, recordKind(kind));
    }
    return 1;
}

int CMainFrame::NotifyGetProfileDone(const char* profile, WORD result) {
    if (m_pTessIntegration != nullptr) m_pTessIntegration->NotifyGetProfileDone(profile, result);
    return 1;
}

int CMainFrame::NotifySetProfileDone(const char* profile, WORD result) {
    if (m_pTessIntegration != nullptr) m_pTessIntegration->NotifySetProfileDone(profile, result);
    return 1;
}

// The windows under the buttons are made at their first use, hidden: the
// local picture shows while the frame is expanded or a card picture arrives,
// the peer's card once a card arrives. Most starts show neither. In the
// frame's column they sit before the closing stretch, the picture first.
QVBoxLayout* CMainFrame::frameColumn() const {
    QWidget* central = centralWidget();
    return central != nullptr ? qobject_cast<QVBoxLayout*>(central->layout()) : nullptr;
}

CLocalImage* CMainFrame::localImage() {
    if (m_localImage != nullptr || m_destroyed) return m_localImage;
    QVBoxLayout* column = frameColumn();
    if (column == nullptr) return nullptr;
    m_localImage = new CLocalImage(centralWidget());
    // A panel of the frame, not a floating window: 3 pixels in from the left,
    // 23 short of the frame's width, 115 high.
    m_localImage->MakePanel(frameWidth() - kPanelLeft - 23, 115);
    m_localImage->setVisible(false);
    column->insertWidget(m_hisCard != nullptr ? column->indexOf(m_hisCard) : column->count() - 1, m_localImage, 0,
                         Qt::AlignLeft);
    return m_localImage;
}

CBCWnd* CMainFrame::hisCard() {
    if (m_hisCard != nullptr || m_destroyed) return m_hisCard;
    QVBoxLayout* column = frameColumn();
    if (column == nullptr) return nullptr;
    m_hisCard = new CBCWnd(0xC0C0C0, 5, 5);
    m_hisCard->Create(0, 0, 316, 120, centralWidget(), false);
    m_hisCard->setFixedHeight(120);
    m_hisCard->setVisible(false);
    column->insertWidget(column->count() - 1, m_hisCard);
    return m_hisCard;
}

// The video toolbar: six check buttons (commands 32892 to 32897) over the
// strip of toolbar bitmap 433; it starts hidden.
void CMainFrame::buildToolBar() {
    if (m_wndToolBar != nullptr) return;
    m_wndToolBar = new QToolBar(this);
    m_wndToolBar->setObjectName("VideoToolBar");
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
    for (int i = 0; i < kToolbarButtons; ++i) {
        const WPARAM id = ID_TOOLBAR_FIRST + static_cast<WPARAM>(i);
        QAction* action = m_wndToolBar->addAction(QString::number(i + 1));
        action->setCheckable(true);
        action->setData(QVariant::fromValue<qulonglong>(id));
        QObject::connect(action, &QAction::triggered, action, [this, id] { OnCommand(id); });
    }
    m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_wndToolBar->hide();
    // The buttons' pictures are cut from the strip when the toolbar first shows.
    QObject::connect(m_wndToolBar, &QToolBar::visibilityChanged, m_wndToolBar, [bar = m_wndToolBar](bool visible) {
        if (!visible || bar->property("pictured").toBool()) return;
        bar->setProperty("pictured", true);
        const QPixmap strip = UiBitmap(IDR_VIDEO_TOOLBAR);
        if (strip.isNull()) return;
        const QList<QAction*> actions = bar->actions();
        for (int i = 0; i < actions.size() && i < kToolbarButtons; ++i) {
            actions[i]->setIcon(QIcon(strip.copy(i * 16, 0, 16, 15)));
        }
    });
}

}  // namespace trennick
