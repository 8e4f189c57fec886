// The event explorer's commands: opening events into players, moving, deleting,
// properties, requests to the connected station, the export, the date filter,
// the options, dragging and the right-click menus.

#include "tavicore/ui/event_exp.h"

#include "common/lumo_deb.h"
#include "platform/time_convert.h"
#include "resources/glossel_ids.h"
#include "tavicore/db_lumo.h"
#include "tavicore/event_file.h"
#include "tavicore/frame_rtv.h"
#include "tavicore/ui/event_filter.h"
#include "tavicore/ui/exp_dialogs.h"
#include "tavicore/ui/exp_status_bar.h"
#include "tavicore/ui/frm_wnd.h"
#include "tavicore/ui/properties_wnd.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"

#include <QAction>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTreeView>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

namespace {

// Guards the hook shared by every explorer. OnCommand copies it under the lock and calls the copy
// outside it, so a hook that shows a modal box, or sets a new hook, never runs while this
// non-recursive mutex is held.
std::mutex g_openHookLock;
ExplorerOpenDialogHook g_openHook;

// Object names for the three right-click menus (station, camera, event), the kind a moved event
// goes to, and the index of the tab that a dragged event is dropped on to move it there.
constexpr UINT kStationMenu = 1053, kCameraMenu = 284, kEventMenu = 238;
constexpr DWORD kMoveTargetKind = 64;
constexpr int kMoveTab = 2;

// The texts of the commands where the resource library has none.
const char* commandFallback(UINT id) {
    // Used only when UiString finds no text for the id. Ids not listed here, such as kCmdGreyed
    // and kCmdHelp2, fall back to an empty string.
    switch (id) {
    case CEventExp::kCmdOpenFile: return "Open event file...";
    case CEventExp::kCmdProperties:
    case CEventExp::kCmdItemProperties: return "Properties";
    case CEventExp::kCmdDelete: return "Delete";
    case CEventExp::kCmdMove: return "Move to lapse alarms";
    case CEventExp::kCmdClosePlayer: return "Close the player";
    case CEventExp::kCmdCascade: return "Cascade players";
    case CEventExp::kCmdCloseAll: return "Close all players";
    case CEventExp::kCmdRefresh: return "Refresh";
    case CEventExp::kCmdOptions: return "Options...";
    case CEventExp::kCmdAskRemote: return "Ask the station";
    case CEventExp::kCmdDateFilter: return "Date filter...";
    case CEventExp::kCmdShowAll: return "Show all events";
    case CEventExp::kCmdExport: return "Export to AVI";
    case CEventExp::kCmdOpen: return "Play";
    case CEventExp::kCmdHelp: return "Help";
    case CEventExp::kCmdClose: return "Close";
    default: return "";
    }
}

// Every menu and context-menu caption goes through here, so a resource text, when present, always
// wins over the fallback.
QString commandText(UINT id) { return QString::fromStdString(UiString(id, commandFallback(id))); }

}  // namespace

// Static, so one hook serves every explorer window. Passing an empty function brings back the file
// dialog, or nothing at all when unattended.
void CEventExp::SetOpenDialogHook(ExplorerOpenDialogHook hook) {
    std::lock_guard lock(g_openHookLock);
    g_openHook = std::move(hook);
}

// Each action's object name is its command's UiControlName. CommandEnabled, updateCommands,
// flipFilterChecks and ContextMenuFor find actions through findChild by that name, so a command
// added here must keep that naming. Every action routes to OnCommand.
void CEventExp::buildMenu() {
    m_menuBar = new QMenuBar(this);
    auto add = [this](QMenu* menu, UINT id) {
        QAction* action = menu->addAction(commandText(id));
        action->setObjectName(UiControlName(int(id)));
        QObject::connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        return action;
    };
    QMenu* file = m_menuBar->addMenu(UiDialogText(kDialogId, 2001, "&Event"));
    for (UINT id : {kCmdOpenFile, kCmdOpen, kCmdProperties, kCmdDelete, kCmdExport}) add(file, id);
    file->addSeparator();
    add(file, kCmdClose);
    QMenu* view = m_menuBar->addMenu(UiDialogText(kDialogId, 2002, "&View"));
    for (UINT id : {kCmdRefresh, kCmdAskRemote, kCmdClosePlayer, kCmdCascade, kCmdCloseAll, kCmdOptions}) add(view, id);
    // kCmdGreyed is also forced to false in commandStates, so updateCommands never turns it on.
    add(view, kCmdGreyed)->setEnabled(false);
    // The third submenu: the date filter's two items, one checked at a time.
    QMenu* filter = m_menuBar->addMenu(UiDialogText(kDialogId, 2003, "&Filter"));
    add(filter, kCmdDateFilter)->setCheckable(true);
    add(filter, kCmdShowAll)->setCheckable(true);
    // The menus start with the date filter checked and Show all unchecked. flipFilterChecks later
    // toggles the pair together.
    filter->findChild<QAction*>(UiControlName(int(kCmdDateFilter)))->setChecked(true);
    QMenu* help = m_menuBar->addMenu(UiDialogText(kDialogId, 2004, "&Help"));
    add(help, kCmdHelp);
}

// ---- enabling ----

bool CEventExp::CommandEnabled(UINT id) const {
    // Before Create has built the menu bar, every command reads as disabled.
    if (m_menuBar == nullptr) return false;
    // The commands that follow the selection, whichever menu shows them.
    const std::map<UINT, bool> states = commandStates();
    // Selection-dependent commands are answered from commandStates. Any other id takes the current
    // enabled state of its menu-bar action, and an id with no action there (kCmdHelp2, for one)
    // reads as disabled.
    if (const auto state = states.find(id); state != states.end()) return state->second;
    const QAction* action = m_menuBar->findChild<QAction*>(UiControlName(int(id)));
    return action != nullptr && action->isEnabled();
}

// With nothing selected, type becomes 0xFFFF, so every selection flag and every state below is
// false. For example, a stored event on the first tab (kind 1) with no player enables Delete, both
// Properties, Move, Export and Open. ClosePlayer stays off, and AskRemote stays off because the
// event is not remote. A station node is deletable only when it is not the connected station.
std::map<UINT, bool> CEventExp::commandStates() const {
    const NodeId node = SelectedNode();
    const ExpTreeNode* n = m_model.Node(node);
    const WORD type = n != nullptr ? n->type : WORD(0xFFFF);
    const bool isEvent = type == EXP_NODE_EVENT;
    const bool isCamera = type == EXP_NODE_CAMERA;
    const bool remote = isEvent && ExpIsRemoteEvent(n->header);
    // The node's owning station is compared with the connected station; AskRemote and station
    // deletion depend on this.
    const bool ofConnected = n != nullptr && isConnectedStation(m_model.StationOf(node));
    const bool hasEvents = isCamera && !m_model.ChildrenOf(node).empty();
    const bool playerOpen = isEvent && n->player != 0;
    return {
        {kCmdDelete, isEvent || hasEvents || (type == EXP_NODE_STATION && !ofConnected)},
        {kCmdProperties, isEvent || isCamera},
        {kCmdItemProperties, isEvent || isCamera},
        {kCmdClosePlayer, playerOpen},
        // A received event is not stored here: there is nothing to move.
        {kCmdMove, isEvent && !remote && (m_kind & 1) != 0},
        {kCmdAskRemote, (isEvent || isCamera) && ofConnected && (m_kind & kExpStreamKinds) == 0 &&
                            (!isEvent || remote)},
        {kCmdExport, isEvent && !remote},
        {kCmdOpen, isEvent && !playerOpen},
        {kCmdGreyed, false},
    };
}

// Pushes the same states to both the menu bar and the toolbar. It does nothing until both exist.
void CEventExp::updateCommands() {
    if (m_menuBar == nullptr || m_toolbar == nullptr) return;
    for (const auto& [id, on] : commandStates()) {
        if (QAction* action = m_menuBar->findChild<QAction*>(UiControlName(int(id)))) action->setEnabled(on);
        if (QAction* button = m_toolbar->Button(id)) button->setEnabled(on);
    }
}

// The menu is parented to the window, so it also goes away with the window if the caller never
// deletes it. Unknown node types get no menu.
QMenu* CEventExp::ContextMenuFor(NodeId node) {
    const ExpTreeNode* n = m_model.Node(node);
    if (n == nullptr) return nullptr;
    std::vector<UINT> ids;
    UINT menuId = 0;
    switch (n->type) {
    case EXP_NODE_STATION: menuId = kStationMenu; ids = {kCmdRefresh, kCmdDelete}; break;
    case EXP_NODE_CAMERA: menuId = kCameraMenu; ids = {kCmdAskRemote, kCmdProperties, kCmdDelete}; break;
    case EXP_NODE_EVENT:
        menuId = kEventMenu;
        ids = {kCmdOpen, kCmdClosePlayer, kCmdItemProperties, kCmdMove, kCmdExport, kCmdAskRemote, kCmdDelete};
        break;
    default: return nullptr;
    }
    // This runs first so the menu bar and toolbar match the states that CommandEnabled reports for
    // this menu.
    updateCommands();
    auto* menu = new QMenu(this);
    menu->setObjectName(UiControlName(int(menuId)));
    for (UINT id : ids) {
        QAction* action = menu->addAction(commandText(id));
        action->setObjectName(UiControlName(int(id)));
        // Refresh is not in commandStates and has no selection rule, so it is always enabled here.
        action->setEnabled(id == kCmdRefresh || CommandEnabled(id));
        QObject::connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    // The event menu's move also needs the first tab: the current kind must be 1.
    if (n->type == EXP_NODE_EVENT && m_kind > 1) {
        menu->findChild<QAction*>(UiControlName(int(kCmdMove)))->setEnabled(false);
    }
    return menu;
}

// One entry point for menus, toolbar, context menus and accelerators. Ids not listed are ignored.
void CEventExp::OnCommand(UINT id) {
    switch (id) {
    case kCmdOpenFile: {
        QString path;
        ExplorerOpenDialogHook hook;
        {
            std::lock_guard lock(g_openHookLock);
            hook = g_openHook;
        }
        // The hook, if set, decides. Otherwise the .TRG file dialog is shown, unless unattended,
        // in which case nothing opens. An empty path from the dialog counts as cancelled.
        const bool chosen = hook ? hook(&path)
                                 : !UiUnattended() &&
                                       !(path = QFileDialog::getOpenFileName(this, QString(), UiFileDialogStart("*.TRG"),
                                                                             " TRG files (*.TRG)")).isEmpty();
        if (chosen) OpenEventFile(path.toStdString());
        break;
    }
    case kCmdOpen: openSelectedEvent(); break;
    case kCmdMove: moveSelectedEvent(); break;
    // Closing the selected node's player changes the ClosePlayer and Open states, so the commands
    // are refreshed at once.
    case kCmdClosePlayer: closePlayerOf(SelectedNode()); updateCommands(); break;
    case kCmdCascade: recascade(); break;
    case kCmdCloseAll: closeAllPlayers(); break;
    case kCmdProperties:
    case kCmdItemProperties: showProperties(); break;
    case kCmdDelete: deleteSelected(); break;
    case kCmdRefresh: refresh(); break;
    case kCmdOptions: showOptions(); break;
    case kCmdAskRemote: askRemote(); break;
    case kCmdDateFilter:
    case kCmdShowAll: dateFilter(id); break;
    case kCmdExport: exportSelected(); break;
    case kCmdHelp:
    case kCmdHelp2:
        // Help is asked of the main program's window. Without one set, the command does nothing.
        if (m_mainWindow != 0) platform::PostMessage(m_mainWindow, WM_PLAYER_HELP, kHelpTopicExplorer, 0);
        break;
    case kCmdClose:
    case IDOK:
    // close() goes through closeEvent, which carries out the shutdown order described for the
    // window.
    case IDCANCEL: close(); break;
    default: break;
    }
}

// ---- players ----

CFrmWnd* CEventExp::PlayerOf(NodeId node) const {
    // The node's player field holds the CFrmWnd pointer as an integer, or 0 for none. openPlayer
    // sets it and onPlayerClosed clears it.
    const ExpTreeNode* n = m_model.Node(node);
    return n != nullptr ? reinterpret_cast<CFrmWnd*>(n->player) : nullptr;
}

// A node that already has a player is raised and focused rather than opened twice. A remote event
// has no local file, so Open asks the station for it instead.
void CEventExp::openSelectedEvent() {
    const NodeId node = SelectedNode();
    const ExpTreeNode* n = m_model.Node(node);
    if (n == nullptr || n->type != EXP_NODE_EVENT) return;
    if (CFrmWnd* player = PlayerOf(node)) {
        player->raise();
        player->activateWindow();
        return;
    }
    if (ExpIsRemoteEvent(n->header)) {
        askRemote();  // a remote event is fetched from its station, not played
        return;
    }
    openPlayer(node);
}

// The event's parent is its camera and the camera's parent is its adapter; their texts label the
// player. The node id goes to the player as its item, so its close and click messages to
// MessageHandle() name this node.
void CEventExp::openPlayer(NodeId node) {
    ExpTreeNode* n = m_model.MutableNode(node);
    const std::string station = m_model.StationOf(node);
    const NodeId camera = m_model.ParentOf(node);
    const std::string cameraText = m_model.TextOf(camera);
    const std::string adapterText = m_model.TextOf(m_model.ParentOf(camera));
    auto* retriever = new CFrmRtvZO(n->adapter, n->camera, n->eventNumber, m_kind, station.c_str());
    auto* player = new CFrmWnd(retriever, WPARAM(node), MessageHandle(), 0, adapterText, cameraText, nullptr,
                               &m_players);
    // An error code of 1 after construction means the player could not be built. It is deleted and
    // the node keeps no player.
    if (player->GetLastError() == 1) {
        LUMO_TRACE(5, "CEventExp::OpenEvent() CFrmWnd constructor failed\n");
        delete player;
        return;
    }
    // The pointer is recorded before Create, so PlayerOf finds the player from here on.
    n->player = reinterpret_cast<std::uintptr_t>(player);
    player->Create();
    player->SethRemWnd(m_remoteWindow);
    cascade(player);
    player->setWindowTitle(QString::fromStdString(adapterText + " " + cameraText + " " + m_model.TextOf(node)));
    player->setWindowIcon(QIcon(UiMaskedBitmap(IDI_ICON_EVENT)));
    updateCommands();
}

// Returns false only when the player cannot be constructed. The player's item is 0, so it is tied
// to no tree node. The caption is built from the header's start time and the file name.
bool CEventExp::OpenEventFile(const std::string& path) {
    auto* player = new CFrmWnd(new CFrmRtvZO(path.c_str()), 0, MessageHandle(), 0, "", "", nullptr, &m_players);
    if (player->GetLastError() == 1) {
        LUMO_TRACE(5, "CEventExp::OpenEvent() CFrmWnd constructor failed\n");
        delete player;
        return false;
    }
    tagEventHeader header{};
    player->Retriever()->rtvGetEventHeader(&header);
    player->Create();
    player->SethRemWnd(m_remoteWindow);
    cascade(player);
    SYSTEMTIME start{};
    platform::fileTimeToSystemTime(header.ftStartTime, start);
    const std::filesystem::path file(path);
    std::string extension = file.extension().string();
    // Drops the leading dot, so ".TRG" becomes "TRG" before the format adds its own dot.
    if (!extension.empty()) extension.erase(0, 1);
    char caption[400];
    // The caption reads hour:minute:second, then day/month/year, then the name: a file a.TRG gives
    // the start time and date followed by "a.TRG". snprintf truncates the text to the 400-byte
    // buffer.
    std::snprintf(caption, sizeof caption, "%.2d:%.2d:%.2d %.2d/%.2d/%.4d %s.%s", start.wHour, start.wMinute,
                  start.wSecond, start.wDay, start.wMonth, start.wYear, file.stem().c_str(), extension.c_str());
    player->setWindowTitle(caption);
    player->setWindowIcon(QIcon(UiMaskedBitmap(IDI_ICON_EVENT)));
    return true;
}

// Players start to the right of the explorer when the room to its right is at least its left
// offset; otherwise they start at x 0, level with its top. For example, a 1920-wide screen with
// the explorer at left 100 and width 600 gives right 700; 1920-700=1220 ≥ 100, so the start is
// (700, top). 1024x768 is assumed when there is no primary screen.
void CEventExp::resetCascade() {
    const QRect screen = QGuiApplication::primaryScreen() != nullptr ? QGuiApplication::primaryScreen()->geometry()
                                                                     : QRect(0, 0, 1024, 768);
    const QRect me = frameGeometry();
    const int right = me.left() + me.width();
    m_cascade = screen.width() - right >= me.left() ? QPoint(right, me.top()) : QPoint(0, me.top());
}

// With at most one player listed, the cascade restarts. Each player steps one title-bar height
// right and down: with a 20-pixel title bar, the positions go (700,50), (720,70), and so on.
void CEventExp::cascade(CFrmWnd* player) {
    if (m_players.size() <= 1) resetCascade();
    player->SetFrameWindow(m_cascade.x(), m_cascade.y());
    const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    m_cascade += QPoint(caption, caption);
}

// Re-lays every open player from the start point, stepping 10 pixels right and one title bar down
// each time, unlike cascade's diagonal step.
void CEventExp::recascade() {
    resetCascade();
    const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    for (CFrmWnd* player : m_players) {
        player->SetFrameWindow(m_cascade.x(), m_cascade.y());
        m_cascade += QPoint(10, caption);
    }
}

void CEventExp::closeAllPlayers() {
    // Iterates a copy, so the loop stays valid if a closing player changes the list.
    for (CFrmWnd* player : std::vector<CFrmWnd*>(m_players)) player->DestroyWindow();
    resetCascade();
    // Selection moves to the root so no event with a closed player stays selected.
    if (m_tree != nullptr && m_model.RootItem() != 0) SelectNode(m_model.RootItem());
}

void CEventExp::closePlayerOf(NodeId node) {
    if (CFrmWnd* player = PlayerOf(node)) player->DestroyWindow();
}

// Closes the node's own player, then recurses through its descendants. Each child list is copied
// before the walk.
void CEventExp::closePlayersUnder(NodeId node) {
    closePlayerOf(node);
    for (NodeId child : std::vector<NodeId>(m_model.ChildrenOf(node))) closePlayersUnder(child);
}

// Item 0 (a player opened from a file) matches no node to clear. The cascade point steps back one
// title bar and restarts once it reaches the screen's left or top edge.
void CEventExp::onPlayerClosed(WPARAM item) {
    if (ExpTreeNode* n = m_model.MutableNode(NodeId(item))) n->player = 0;
    const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    m_cascade -= QPoint(caption, caption);
    if (m_cascade.x() <= 0 || m_cascade.y() <= 0) resetCascade();
    // The properties window is closed along with the last player.
    if (m_players.empty() && m_properties != nullptr) m_properties->DestroyWindow();
    updateCommands();
}

// Returns true for the messages it handles, so onMessage knows not to pass them on.
bool CEventExp::onPlayerMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PLAYER_CLOSED: onPlayerClosed(wParam); return true;
    case WM_PLAYER_CLICKED:
        if (wParam != 0 && m_model.Node(NodeId(wParam)) != nullptr) SelectNode(NodeId(wParam));
        return true;
    case WM_PROPERTIES_CLOSED: m_properties = nullptr; return true;
    case kMsgExpOptionsChanged:
        // Options that arrive before the first tree is built are dropped. Otherwise values 0 and 1
        // of the settings record take wParam and lParam, and the tree is rebuilt.
        if (!m_treeBuilt) return true;
        writeSettings({{0, DWORD(wParam)}, {1, DWORD(lParam)}});
        refresh();
        return true;
    case kMsgExpShowProperties:
    case kMsgExpOpenProperties:
        // The posted payload is always taken from lParam, even when the message is ignored. Show
        // only updates a properties window that is already open; Open creates one when needed. The
        // station text is the camera's grandparent and the adapter text is its parent.
        if (auto request = platform::TakePostedData<ExpPropertiesRequest>(lParam)) {
            if (m_properties == nullptr && msg == kMsgExpShowProperties) return true;
            const NodeId camera = m_model.FindCamera(request->station, request->adapter, request->camera);
            const std::string station = m_model.TextOf(m_model.ParentOf(m_model.ParentOf(camera)));
            const std::string adapter = m_model.TextOf(m_model.ParentOf(camera));
            if (m_properties == nullptr) {
                m_properties = new CPropertiesWnd(0, station, adapter, &request->header, 0, m_db, MessageHandle());
                m_properties->Create();
            }
            m_properties->SetEventInfo(&request->header, station, adapter, 0);
            if (request->haveSnapshot) m_properties->SetSnapshotInfo(&request->snapshot);
        }
        return true;
    default: return false;
    }
}

// A null handle is ignored. The handle goes to every open player now, and openPlayer and
// OpenEventFile pass it to later ones.
void CEventExp::SetWndHandle(platform::HWND window) {
    if (window == 0) return;
    m_remoteWindow = window;
    for (CFrmWnd* player : m_players) player->SethRemWnd(window);
}

// ---- moving and deleting ----

int CEventExp::ask(UINT stringId, const char* fallback, UINT type) {
    // Returns the box's answer (IDYES and so on). Both text and title come from resources, with
    // fallbacks.
    return UiMessageBox(this, UiString(stringId, fallback), UiString(10000, "Velmoor"), type);
}

void CEventExp::report(const std::string& text) {
    UiMessageBox(this, text, UiString(10000, "Velmoor"), MB_OK | MB_ICONEXCLAMATION);
}

// Checks the same conditions that enable kCmdMove, so a call from a drop is checked too. The
// player is closed before the file is moved. When the move fails, the tree is left as it was.
void CEventExp::moveSelectedEvent() {
    const NodeId node = SelectedNode();
    const ExpTreeNode* n = m_model.Node(node);
    if (n == nullptr || n->type != EXP_NODE_EVENT || ExpIsRemoteEvent(n->header) || (m_kind & 1) == 0) return;
    if (ask(65030, "Move the event to the lapse alarms?", MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return;
    closePlayerOf(node);
    const std::string station = m_model.StationOf(node);
    // The event goes to the lapse alarms, the tab it is moved to.
    CFrmRtvZO event(n->adapter, n->camera, n->eventNumber, m_kind, station.c_str());
    if (!event.MoveEvent(kMoveTargetKind)) {
        report(UiString(65039, "The event could not be moved; it stays where it was."));
        return;
    }
    // On success, the explorer's thread is told the event's old kind, header and new kind, so its
    // lists stop holding it. The node is then removed and the window switches to the target kind.
    auto forget = std::make_unique<ExpForgetJob>();
    forget->station = station;
    forget->kind = m_kind;
    forget->header = n->header;
    forget->movedTo = kMoveTargetKind;
    platform::PostMessageOwned(m_jobs, kJobExpForgetEvent, 0, std::move(forget));
    m_model.RemoveNode(node);
    switchKind(kMoveTargetKind);
    // The lapse alarms are shown with nothing selected.
    m_leaveUnselected = true;
    SelectNode(0);
}

// The row above is looked up before removal. Deleting a camera's first event therefore selects the
// camera itself.
void CEventExp::removeEventItem(NodeId node) {
    const QModelIndex above = m_tree->indexAbove(m_model.IndexOf(node));
    const NodeId aboveNode = m_model.NodeOf(above);
    m_model.RemoveNode(node);
    SelectNode(aboveNode);
}

// A remote event has no file here, so it is only forgotten and removed. For a stored event, the
// player is closed and the file erased. If erasing fails, the node stays and the forget job is
// dropped with its unique_ptr.
void CEventExp::deleteEvent(NodeId node) {
    const ExpTreeNode* n = m_model.Node(node);
    const std::string station = m_model.StationOf(node);
    auto forget = std::make_unique<ExpForgetJob>();
    forget->station = station;
    forget->kind = m_kind;
    forget->header = n->header;
    if (!ExpIsRemoteEvent(n->header)) {
        closePlayerOf(node);
        CFrmRtvZO event(n->adapter, n->camera, n->eventNumber, m_kind, station.c_str());
        if (event.EraseTheEventFromDisk() == 0) {
            report(UiString(65034, "The event file could not be deleted."));
            return;
        }
    }
    platform::PostMessageOwned(m_jobs, kJobExpForgetEvent, 0, std::move(forget));
    removeEventItem(node);
}

// A camera node erases itself. For any other node, its leading camera children are taken, stopping
// at the first child that is not a camera. The tree is emptied and players are closed at once,
// while the disk work goes to the explorer's thread as adapter/camera pairs.
void CEventExp::eraseCameras(NodeId node) {
    std::vector<NodeId> cameras;
    if (m_model.Node(node)->type == EXP_NODE_CAMERA) {
        cameras.push_back(node);
    } else {
        for (NodeId child : m_model.ChildrenOf(node)) {
            if (m_model.Node(child)->type != EXP_NODE_CAMERA) break;
            cameras.push_back(child);
        }
    }
    auto job = std::make_unique<ExpEraseJob>();
    job->station = m_model.StationOf(node);
    job->kind = m_kind;
    for (NodeId camera : cameras) {
        closePlayersUnder(camera);
        m_model.ReplaceEvents(camera, {}, 0);
        job->cameras.emplace_back(m_model.Node(camera)->adapter, m_model.Node(camera)->camera);
    }
    platform::PostMessageOwned(m_jobs, kJobExpEraseCameras, 0, std::move(job));
}

// Refuses whatever kCmdDelete does not enable. The top ancestor (the node whose parent is 0)
// labels the log entries, each written as, for example, "St:Home,Adapt:1,Cam:2,Ev:17". Each level
// uses its own log id (23 to 26).
void CEventExp::deleteSelected() {
    const NodeId node = SelectedNode();
    const ExpTreeNode* n = m_model.Node(node);
    if (n == nullptr || !CommandEnabled(kCmdDelete)) return;
    const NodeId stationNode = [&] {
        NodeId s = node;
        while (m_model.ParentOf(s) != 0) s = m_model.ParentOf(s);
        return s;
    }();
    const std::string stationLabel = m_model.TextOf(stationNode);
    char info[600];
    switch (n->type) {
    case EXP_NODE_STATION:
        if (ask(65038, "Delete the station and all its events?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
        logEntry(26, stationLabel);
        // Removing a station is left to the explorer's thread; its answer comes back through
        // onStationRemoved.
        platform::PostMessageOwned(m_jobs, kJobExpRemoveStation, 0, std::make_unique<std::string>(n->station));
        break;
    case EXP_NODE_ADAPTER:
        if (ask(65031, "Delete the events of every camera of the adapter?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
        std::snprintf(info, sizeof info, "St:%s,Ad:%s", stationLabel.c_str(), m_model.TextOf(node).c_str());
        logEntry(25, info);
        eraseCameras(node);
        break;
    case EXP_NODE_CAMERA:
        if (ask(65032, "Delete the events of the camera?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
        std::snprintf(info, sizeof info, "St:%s,Cam:%s", stationLabel.c_str(), m_model.TextOf(node).c_str());
        logEntry(24, info);
        eraseCameras(node);
        break;
    // A remote event is deleted without asking and without a log entry, since nothing on disk is
    // touched.
    case EXP_NODE_EVENT:
        if (!ExpIsRemoteEvent(n->header)) {
            if (ask(65033, "Delete the event?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
            std::snprintf(info, sizeof info, "St:%s,Adapt:%d,Cam:%d,Ev:%d", stationLabel.c_str(), int(n->adapter),
                          int(n->camera), int(n->eventNumber));
            logEntry(23, info);
        }
        deleteEvent(node);
        break;
    default: break;
    }
    updateCommands();
}

// A removed station leaves the tree; a refusal is told with its reason.
void CEventExp::onStationRemoved(const ExpStationRemoval& outcome) {
    if (!outcome.removed) {
        report(UiString(65040, "The station could not be removed:") + " " + outcome.why + ".");
        return;
    }
    // Iterates a copy of the top-level nodes, because removing nodes changes that list. Every
    // top-level node of the removed station goes.
    for (NodeId s : std::vector<NodeId>(m_model.ChildrenOf(0))) {
        if (m_model.Node(s)->station == outcome.station) {
            closePlayersUnder(s);
            m_model.RemoveNode(s);
        }
    }
    updateCommands();
}

// ---- properties, requests, export ----

void CEventExp::showProperties() {
    const NodeId node = SelectedNode();
    const ExpTreeNode* n = m_model.Node(node);
    if (n == nullptr) return;
    if (n->type == EXP_NODE_EVENT && ExpIsRemoteEvent(n->header)) return;
    if (n->type != EXP_NODE_CAMERA && n->type != EXP_NODE_EVENT) return;
    if (m_cameraInfo != nullptr) {
        m_cameraInfo->close();
        m_cameraInfo = nullptr;
    }
    if (m_properties != nullptr) m_properties->DestroyWindow();
    m_properties = nullptr;
    if (n->type == EXP_NODE_CAMERA) {
        auto* info = new CExpCameraInfoDlg(m_model.TextOf(m_model.ParentOf(node)), m_model.TextOf(node),
                                           m_model.DiskCountOf(node));
        // The pointer is cleared when the dialog is destroyed, but only while it is still the
        // current one, so a newer dialog is never forgotten.
        QObject::connect(info, &QObject::destroyed, this, [this, info] {
            if (m_cameraInfo == info) m_cameraInfo = nullptr;
        });
        m_cameraInfo = info;
        info->show();
        UiCentreOnDesktop(info);
        return;
    }
    // The tree's header copy names the event; its file holds the whole header.
    const std::string station = m_model.StationOf(node);
    tagEventHeader header = n->header;
    // The file is looked up under the current tab's kind. If it cannot be read, the tree's header
    // is shown with size 0.
    header.dwType = m_kind;
    char name[MAX_PATH] = {};
    CEventFile file(0, &header, name, station.c_str());
    WORD error = 0;
    file.GetLastError(&error);
    const WORD size = error == 0 ? file.GetEventSize() : 0;
    if (error != 0) header = n->header;
    const NodeId camera = m_model.ParentOf(node);
    const std::string cameraText = m_model.TextOf(m_model.ParentOf(camera)) + " - " + m_model.TextOf(camera);
    m_properties = new CPropertiesWnd(0, m_model.TextOf(m_model.ParentOf(m_model.ParentOf(camera))), cameraText,
                                      &header, size, m_db, MessageHandle());
    m_properties->Create();
}

// Nothing is sent without a connection and a main window. A camera asks for its event list, sent
// as the serialized list record; a remote event asks for the event itself. Other node types send
// nothing.
void CEventExp::askRemote() {
    const NodeId node = SelectedNode();
    const ExpTreeNode* n = m_model.Node(node);
    if (n == nullptr || m_connected == 0 || m_mainWindow == 0) return;
    const std::string station = m_model.StationOf(node);
    if (n->type == EXP_NODE_CAMERA) {
        tagEventDirListCamera head{};
        head.dwType = m_kind;
        head.wAdapter = n->adapter;
        head.wCamera = n->camera;
        // snprintf truncates the station to the record's field and always terminates it.
        std::snprintf(head.szStation, sizeof head.szStation, "%s", station.c_str());
        auto block = std::make_unique<ExpListHead>();
        CEventFile::evListRecordToBytes(&head, block->data());
        platform::PostMessageOwned(m_mainWindow, kMsgExpAskEventList, 0, std::move(block));
    } else if (n->type == EXP_NODE_EVENT && ExpIsRemoteEvent(n->header)) {
        auto ask = std::make_unique<ExpEventAsk>();
        ask->station = station;
        ask->header = n->header;
        platform::PostMessageOwned(m_mainWindow, kMsgExpAskEvent, 0, std::move(ask));
    }
}

// Only event nodes are exported. The work runs on the explorer's thread and its result comes back
// later as a message.
void CEventExp::exportSelected() {
    const NodeId node = SelectedNode();
    const ExpTreeNode* n = m_model.Node(node);
    if (n == nullptr) {
        LUMO_TRACE(1, "CEventExp::OnEventExport No tree Item found");
        return;
    }
    if (n->type != EXP_NODE_EVENT) {
        LUMO_TRACE(1, "CEventExp::OnEventExport Tree Item is not event.");
        return;
    }
    auto job = std::make_unique<ExpExportJob>();
    job->station = m_model.StationOf(node);
    job->header = n->header;
    job->exporter = ExpExporterPath();
    platform::PostMessageOwned(m_jobs, kJobExpExport, 0, std::move(job));
}

// ---- date filter, options, dragging ----

void CEventExp::flipFilterChecks() {
    QAction* showAll = m_menuBar->findChild<QAction*>(UiControlName(int(kCmdShowAll)));
    QAction* filter = m_menuBar->findChild<QAction*>(UiControlName(int(kCmdDateFilter)));
    QAction* button = m_toolbar != nullptr ? m_toolbar->Button(kCmdDateFilter) : nullptr;
    if (!showAll->isChecked()) {
        showAll->setChecked(true);
        if (button != nullptr) button->setChecked(false);
    } else {
        showAll->setChecked(false);
    }
    if (filter->isChecked()) {
        filter->setChecked(false);
    } else {
        filter->setChecked(true);
        if (button != nullptr) {
            button->setCheckable(true);
            button->setChecked(true);
        }
    }
}

// Show all sets filter type 0 and rebuilds with the selection kept. For the date filter, the
// checks are flipped first when Show all was on, so the filter shows as checked while the dialog
// is open.
void CEventExp::dateFilter(UINT id) {
    if (id == kCmdShowAll) {
        flipFilterChecks();
        SetEventFilterType(0);
        m_showAll = true;
        m_reselect = true;
        refresh();
        return;
    }
    const bool wasShowingAll = m_showAll;
    if (m_showAll) {
        flipFilterChecks();
        m_showAll = false;
    }
    CEventFilter dialog(this);
    const bool taken = dialog.DoModal() == IDOK;
    // The checks follow the stored switch: a cancelled dialog or a refused
    // range leaves the filter off when it was, and a reset turns it off.
    const bool off = EventFilterType() != 1;
    if (off) {
        flipFilterChecks();
        m_showAll = true;
    }
    // For example: the filter was on and the dialog is cancelled with the stored type no longer 1.
    // The checks flip back and the tree is rebuilt. A dialog cancelled while Show all was already
    // on rebuilds nothing.
    if (taken || (off && !wasShowingAll)) refresh();
}

// The dialog starts from settings values 0 and 1 and is given the window's message handle. The
// kMsgExpOptionsChanged handler stores the two values and rebuilds.
void CEventExp::showOptions() {
    CExpOptionsDlg dialog(m_settings.values[0], m_settings.values[1], MessageHandle(), this);
    dialog.DoModal();
}

// Dragging is allowed only for event nodes while the kind is below 2. The tree grabs the mouse, so
// the release reaches it wherever the pointer is.
void CEventExp::BeginDrag(NodeId node) {
    const ExpTreeNode* n = m_model.Node(node);
    if (m_kind >= 2 || n == nullptr || n->type != EXP_NODE_EVENT) return;
    SelectNode(node);
    m_dragged = node;
    m_dragging = true;
    m_tree->grabMouse(Qt::DragMoveCursor);
}

void CEventExp::EndDrag(const QPoint& globalPos) {
    if (!m_dragging) return;
    m_dragging = false;
    m_tree->releaseMouse();
    // The move tab's rectangle is mapped to screen coordinates so it can be compared with the
    // global drop point. A drop there moves the event, through its usual question; any other drop
    // just keeps it selected. The node is checked first because it may have left the tree during
    // the drag.
    const QRect target(m_tabs->mapToGlobal(m_tabs->tabRect(kMoveTab).topLeft()), m_tabs->tabRect(kMoveTab).size());
    if (target.contains(globalPos) && m_model.Node(m_dragged) != nullptr) {
        SelectNode(m_dragged);
        moveSelectedEvent();
    } else {
        SelectNode(m_dragged);
    }
    m_dragged = 0;
}
