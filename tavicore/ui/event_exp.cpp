// The event explorer window: its controls, its messages and the builds of its
// tree. Its commands are in event_exp_commands.cpp.

#include "tavicore/ui/event_exp.h"

#include "common/lumo_deb.h"
#include "resources/glossel_ids.h"
#include "tavicore/db_lumo.h"
#include "tavicore/log_write.h"
#include "tavicore/tavicore_globals.h"
#include "tavicore/ui/event_filter.h"
#include "tavicore/ui/exp_status_bar.h"
#include "tavicore/ui/frm_wnd.h"
#include "tavicore/ui/properties_wnd.h"
#include "tavicore/ui/ui_resources.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// Indexed by tab: the text, tooltip, fallback and image tables are read with the same tab index,
// so all four must keep one order and kExpTabCount entries each.
constexpr UINT kTabTextIds[kExpTabCount] = {65001, 65002, 65004, 65005, 65003};
constexpr UINT kTabTipIds[kExpTabCount] = {59420, 59421, 65004, 65005, 65003};
// Used as the text when UiString is given a tab's id together with its fallback, both for tab
// captions and for tooltips.
constexpr const char* kTabFallbacks[kExpTabCount] = {"Alarms", "Manual", "Lapse alarms", "Lapse manual", "Movies"};
constexpr UINT kTabImages[kExpTabCount] = {IDB_TRIGGER_AUTO, IDB_TRIGGER_MANUAL, IDB_TRIGGER_LAPSE,
                                            IDB_TRIGGER_MANUAL_LAPSE, IDB_REMOTE_MOVIE};
// Tree images by ExpImage index.
constexpr UINT kTreeImages[] = {IDB_SMALL_ADAPTER, IDB_SMALL_CAMERA, IDB_SMALL_EVENT,
                                IDB_SMALL_MOVIE, IDB_SMALL_STATION, IDB_SMALL_LOCAL_STATION,
                                IDB_SMALL_PHONE, IDB_SMALL_IQ_CAMERA, IDB_SMALL_IQ_EVENT};
constexpr UINT kCaptionString = 10000;
constexpr UINT kQuadString = 65266;
constexpr short kLogOpened = 21;
constexpr short kLogClosed = 22;
// The most characters read from a station string; strnlen stops there, so a station with no
// terminator within 256 characters is cut to 256.
constexpr std::size_t kStationChars = 256;

// Turns the model's image and bold roles into an icon and a font.
class TreeDelegate : public QStyledItemDelegate {
public:
    // One icon per kTreeImages entry, pushed in order, so an icon's index in m_icons equals its
    // ExpImage index.
    explicit TreeDelegate(QObject* parent) : QStyledItemDelegate(parent) {
        for (UINT id : kTreeImages) m_icons.push_back(QIcon(UiMaskedBitmap(id)));
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // An image role outside m_icons, or one whose icon is null, keeps whatever decoration the
        // base class set up.
        const int image = index.data(CExplorerTreeModel::kImageRole).toInt();
        if (image >= 0 && std::size_t(image) < m_icons.size() && !m_icons[std::size_t(image)].isNull()) {
            option->icon = m_icons[std::size_t(image)];
            option->features |= QStyleOptionViewItem::HasDecoration;
        }
        if (index.data(CExplorerTreeModel::kBoldRole).toBool()) option->font.setBold(true);
    }

private:
    std::vector<QIcon> m_icons;
};

}  // namespace

// The tree: hands the start of a drag and a release during one to the explorer.
class CEventExp::TreeView : public QTreeView {
public:
    // The explorer is the Qt parent, so the view is destroyed with it and m_owner stays valid for
    // the view's whole life.
    TreeView(CEventExp& owner) : QTreeView(&owner), m_owner(owner) {}

protected:
    // Qt's own drag is not started; the explorer's BeginDrag takes the node under the current
    // index instead.
    void startDrag(Qt::DropActions) override {
        m_owner.BeginDrag(m_owner.m_model.NodeOf(currentIndex()));
    }
    // While the explorer is dragging, the release ends the drag at its screen position and is kept
    // from QTreeView, so it is not also taken as a click.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (m_owner.m_dragging) {
            m_owner.EndDrag(event->globalPosition().toPoint());
            return;
        }
        QTreeView::mouseReleaseEvent(event);
    }

private:
    CEventExp& m_owner;
};

// Settings are read before the kind is chosen. A stored kind of 0 falls back to the first tab's
// kind; mapping kind to tab and back turns any stored kind into the kind of the tab that
// ExpTabOfKind picks for it.
CEventExp::CEventExp(const std::string& title, CDBLumo* db, QWidget* parent, const char* station, int connected,
                     int lapseForRemote, std::shared_ptr<ExplorerShared> shared)
    : QDialog(parent), m_title(title), m_db(db), m_shared(std::move(shared)), m_connected(connected),
      m_lapseForRemote(lapseForRemote) {
    readSettings();
    for (int tab = 0; tab < kExpTabCount; ++tab) {
        m_tabTexts[tab] = UiString(kTabTextIds[tab], kTabFallbacks[tab]);
    }
    if (station != nullptr) m_chGUID.assign(station, ::strnlen(station, kStationChars));
    // A station is kept only while connected; when not connected, requestBuild sends an empty
    // connected id.
    if (m_connected == 0) m_chGUID.clear();
    LUMO_TRACE(5, "CEventExp::CEventExp() m_chGUID=%s\n!!!!!", m_chGUID.c_str());
    m_kind = m_settings.values[10] != 0 ? m_settings.values[10] : kExpTabKinds[0];
    m_tab = ExpTabOfKind(m_kind);
    m_kind = ExpKindOfTab(m_tab);
    m_model.SetQuadText(UiString(kQuadString, "Quad"));
}

// Closing work runs only when Create ran and finishClose has not. The shared flags tell the worker
// to stop loading before the players close.
CEventExp::~CEventExp() {
    if (m_created && !m_closedDone) {
        if (m_shared != nullptr) {
            m_shared->closing = true;
            m_shared->terminateLoading = true;
        }
        closeAllPlayers();
        finishClose();
    }
}

void CEventExp::readSettings() {
    if (m_db != nullptr) m_db->GetDebriefProfiles(&m_settings, 0);
}

void CEventExp::writeSettings(std::initializer_list<std::pair<int, DWORD>> values) {
    // The record is shared with the properties window: only the fields named
    // here change, on the record as it is stored now.
    readSettings();
    // Field indices as this file uses them: 0 expanded tree, 2 to 5 the window's frame rectangle,
    // 10 the kind shown.
    for (const auto& [field, value] : values) m_settings.values[field] = value;
    if (m_db != nullptr) m_db->UpdateDebriefProfiles(&m_settings, 0);
}

// m_target must exist before OnInitDialog, which posts the first build to its handle; m_created is
// set last so the destructor skips close work for a window that never got this far. Always returns
// TRUE.
BOOL CEventExp::Create(platform::HWND jobs) {
    m_jobs = jobs;
    m_target = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return onMessage(msg, wParam, lParam); });
    OnInitDialog();
    m_created = true;
    return TRUE;
}

// Widgets stack top to bottom as menu, toolbar, tree (which takes the spare height), tabs and
// status bar. The tree gets its model before anything reads its selection model.
void CEventExp::OnInitDialog() {
    logEntry(kLogOpened, "");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    buildMenu();
    layout->setMenuBar(m_menuBar);
    m_toolbar = new CEvntExpTB(this, [this](UINT id) { OnCommand(id); });
    layout->addWidget(m_toolbar);
    auto* tree = new TreeView(*this);
    m_tree = UiSetControlId(tree, kTreeId);
    m_tree->setModel(&m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setItemDelegate(new TreeDelegate(m_tree));
    m_tree->setDragEnabled(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_tree, 1);
    buildTabs();
    layout->addWidget(m_tabs);
    LUMO_TRACE(5, "CEventExp::CreateStatusBar() Before m_pStatusBar->Create");
    // The status bar is handed the shared terminate flag so its cancel can stop a load; it gets
    // null when there is no shared state.
    m_statusBar = new CExpStatusBar(m_shared != nullptr ? &m_shared->terminateLoading : nullptr, this);
    LUMO_TRACE(5, "CEventExp::CreateStatusBar() After m_pStatusBar->Create");
    layout->addWidget(m_statusBar);
    // selectionModel() exists only after setModel, so this connection has to come after the model
    // is set.
    QObject::connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                     [this] { updateCommands(); });
    QObject::connect(m_tree, &QTreeView::doubleClicked, this, [this] { openSelectedEvent(); });
    // A right click on empty space (node 0) shows nothing. Otherwise the node is selected first,
    // so the menu's commands act on it. The menu is deleted when exec returns, and commands are
    // updated afterwards.
    QObject::connect(m_tree, &QTreeView::customContextMenuRequested, this, [this](const QPoint& at) {
        const NodeId node = m_model.NodeOf(m_tree->indexAt(at));
        if (node == 0) return;
        SelectNode(node);
        std::unique_ptr<QMenu> menu(ContextMenuFor(node));
        if (menu != nullptr) menu->exec(m_tree->viewport()->mapToGlobal(at));
        updateCommands();
    });
    if (EventFilterType() == 0) {
        flipFilterChecks();
        m_showAll = true;
    }
    // The first build is posted rather than run here, so placing the window and building the tree
    // wait until Create has returned and the event loop delivers it.
    platform::PostMessage(m_target->hwnd(), kMsgExpFirstBuild, 0, 0);
}

// Tab images and tooltips come from the same per-tab tables as the texts read in the constructor.
void CEventExp::buildTabs() {
    m_tabs = UiSetControlId(new QTabBar(this), kTabId);
    m_tabs->setShape(QTabBar::RoundedSouth);
    for (int tab = 0; tab < kExpTabCount; ++tab) {
        const int index = m_tabs->addTab(QIcon(UiMaskedBitmap(kTabImages[tab])), QString::fromStdString(m_tabTexts[tab]));
        m_tabs->setTabToolTip(index, QString::fromStdString(UiString(kTabTipIds[tab], kTabFallbacks[tab])));
    }
    // A tab change is posted as its kind, not applied here. Index -1 and the current tab are
    // ignored, and code that sets the index blocks signals, so only the user's clicks rebuild.
    QObject::connect(m_tabs, &QTabBar::currentChanged, this, [this](int tab) {
        if (tab >= 0 && tab != m_tab) platform::PostMessage(MessageHandle(), kMsgExpTabChanged, ExpKindOfTab(tab), 0);
    });
}

// With no primary screen, a 1024x768 screen is assumed. Example: a stored 100,50,460,530 on a
// 1920x1080 screen moves the window to 100,50 at 360x480. An empty rectangle or one entirely off
// screen gives the default size, centred.
void CEventExp::placeWindow() {
    const QRect screen = QGuiApplication::primaryScreen() != nullptr ? QGuiApplication::primaryScreen()->geometry()
                                                                     : QRect(0, 0, 1024, 768);
    const LONG left = LONG(m_settings.values[2]), top = LONG(m_settings.values[3]);
    const LONG right = LONG(m_settings.values[4]), bottom = LONG(m_settings.values[5]);
    if (right > left && bottom > top && right > 0 && left < screen.width() && bottom > 0 && top < screen.height()) {
        // The window's frame goes where it was, at the size it had (see finishClose).
        move(left, top);
        resize(right - left, bottom - top);
        show();
        UiKeepOnScreen(this);
    } else {
        resize(360, 480);
        show();
        UiCentreOnDesktop(this);
    }
}

// The caption is the base string, then " Debriefing - ", then the text of the tab for the current
// kind.
void CEventExp::setCaption() {
    const std::string base = UiString(kCaptionString, "Velmoor");
    setWindowTitle(QString::fromStdString(base + " Debriefing - " + m_tabTexts[ExpTabOfKind(m_kind)]));
}

LRESULT CEventExp::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Worker answers and player messages are tried first. Returning 1 marks a message handled; 0
    // leaves it to the caller.
    if (onWorkerAnswer(msg, wParam, lParam) || onPlayerMessage(msg, wParam, lParam)) return 1;
    switch (msg) {
    case kMsgExpFirstBuild:
        // Settings are read again because they may have changed since construction. The tab index
        // is set with signals blocked so it posts no tab change.
        readSettings();
        {
            const QSignalBlocker quiet(m_tabs);
            m_tabs->setCurrentIndex(m_tab);
        }
        placeWindow();
        setWindowIcon(QIcon(UiMaskedBitmap(IDI_ICON_EVENT)));
        setCaption();
        requestBuild(false);
        return 1;
    case kMsgExpSelectCamera:
        // m_stored is filled by SelectCamera after Create. A request of kind 0 or of the current
        // kind waits for a build that is running or has not finished; one of another kind switches
        // tabs, and the flag is applied once that tab's tree is built.
        m_pending = m_stored;
        if (m_pending.kind == 0 || (m_pending.kind & m_kind) != 0) {
            if (!m_treeBuilt || BuildRunning()) {
                m_selectionRequested = true;
            } else {
                selectRequestedCamera();
            }
        } else {
            m_selectionRequested = true;
            switchKind(m_pending.kind);
        }
        return 1;
    case kMsgExpTabChanged:
        switchKind(DWORD(wParam));
        return 1;
    case kMsgExpReceivedEvent:
        // Ownership of the posted data passes to the jobs thread. A message with no data posts
        // nothing.
        if (auto event = platform::TakePostedData<ExpReceivedEvent>(lParam)) {
            platform::PostMessageOwned(m_jobs, kJobExpReceivedEvent, 0, std::move(event));
        }
        return 1;
    case kMsgExpReceivedList:
        if (auto head = platform::TakePostedData<ExpListHead>(lParam)) {
            platform::PostMessageOwned(m_jobs, kJobExpReceivedList, 0, std::move(head));
        }
        return 1;
    case kMsgExpReselect:
        selectRequestedCamera();
        return 1;
    case WM_COMMAND:
        // Only the low 16 bits of wParam carry the command id.
        OnCommand(UINT(wParam & 0xFFFF));
        return 1;
    case platform::WM_CLOSE:
        close();
        return 1;
    default:
        return 0;
    }
}

// Returns true for every message it owns, even when its payload is missing. A null snapshot still
// reaches onTreeBuilt so the count of pending builds stays right.
bool CEventExp::onWorkerAnswer(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case kMsgExpTreeBuilt:
        onTreeBuilt(platform::TakePostedData<ExplorerSnapshot>(lParam));
        return true;
    case kMsgExpCameraUpdated:
        if (auto update = platform::TakePostedData<ExpCameraUpdate>(lParam)) onCameraUpdated(*update);
        return true;
    case kMsgExpStationRemoved:
        if (auto outcome = platform::TakePostedData<ExpStationRemoval>(lParam)) onStationRemoved(*outcome);
        return true;
    case kMsgExpCamerasErased:
        updateCommands();
        return true;
    case kMsgExpExported:
        if (auto outcome = platform::TakePostedData<ExpExportOutcome>(lParam)) {
            // The reason is always kept, but it is reported only when the export did not start.
            m_lastExportReport = outcome->reason;
            if (outcome->result != ExpExportResult::Started) report(outcome->reason);
        }
        return true;
    default:
        return false;
    }
}

// With lapseForRemote set, a kind with bit 4 or 256 becomes 32, for example m_kind 4 becomes 32.
// Tabs stay disabled and cancel stays shown until the answer arrives; if the jobs thread takes no
// build, both are restored at once.
void CEventExp::requestBuild(bool reloadAll) {
    DWORD kind = m_kind;
    if (m_lapseForRemote != 0 && (kind & (4 | 256)) != 0) {
        kind = 32;
        m_kind = kind;
    }
    m_tabs->setEnabled(false);
    LUMO_TRACE(5, "CEventExp::ThreadBuildTree() before m_pStatusBar->ShowCancel()");
    m_statusBar->ShowCancel();
    LUMO_TRACE(5, "CEventExp::ThreadBuildTree() After m_pStatusBar->ShowCancel()");
    auto job = std::make_unique<ExpBuildJob>();
    job->options.kind = kind;
    job->options.reloadAll = reloadAll;
    job->options.connectedId = m_connected != 0 ? m_chGUID : std::string();
    job->options.expanded = m_settings.values[0] != 0;
    job->options.progress = m_statusBar->MessageHandle();
    job->reply = MessageHandle();
    if (platform::PostMessageOwned(m_jobs, kJobExpBuild, 0, std::move(job))) {
        // Counts builds whose answer has not come; onTreeBuilt and closeEvent depend on it.
        ++m_buildsPending;
    } else {
        LUMO_TRACE(1, "CEventExp: the explorer's thread takes no build");
        m_tabs->setEnabled(true);
        m_statusBar->HideCancel();
    }
}

void CEventExp::onTreeBuilt(std::unique_ptr<ExplorerSnapshot> snapshot) {
    // Example: the tab is switched twice quickly, so two builds are pending. The first answer
    // drops the count to 1 and is thrown away; the second reaches 0 and is shown.
    if (m_buildsPending > 0) --m_buildsPending;
    ++m_buildsDone;
    if (m_closeRequested) {
        if (m_buildsPending == 0) close();
        return;
    }
    // Only the newest build shows: an older one's tab is no longer asked for.
    if (snapshot == nullptr || m_buildsPending > 0) return;
    // Players are closed before the model is reset, because the nodes they are tied to are
    // replaced.
    closeAllPlayers();
    m_model.Reset(*snapshot);
    // When expanded, three levels under the root are opened, the third only where it has children;
    // otherwise only the root's children are opened.
    if (snapshot->expanded) {
        for (NodeId s : m_model.ChildrenOf(0)) {
            m_tree->expand(m_model.IndexOf(s));
            for (NodeId a : m_model.ChildrenOf(s)) {
                m_tree->expand(m_model.IndexOf(a));
                for (NodeId c : m_model.ChildrenOf(a)) {
                    if (!m_model.ChildrenOf(c).empty()) m_tree->expand(m_model.IndexOf(c));
                }
            }
        }
    } else {
        for (NodeId s : m_model.ChildrenOf(0)) m_tree->expand(m_model.IndexOf(s));
    }
    m_tabs->setEnabled(true);
    m_statusBar->HideCancel();
    m_statusBar->HideProgress();
    m_tree->setFocus();
    // Choice of selection: a posted reselect first, then none, then the root item.
    if (m_reselect) {
        platform::PostMessage(MessageHandle(), kMsgExpReselect, 0, 0);
        m_reselect = false;
    } else if (m_leaveUnselected) {
        m_leaveUnselected = false;
        SelectNode(0);
    } else {
        SelectNode(m_model.RootItem());
    }
    m_treeBuilt = true;
    // A pending camera request runs after the default selection, so it overrides it.
    if (m_selectionRequested) applySelectionRequest();
    updateCommands();
}

// The flag is cleared first. A request whose kind no longer matches the tab is dropped.
void CEventExp::applySelectionRequest() {
    m_selectionRequested = false;
    if (m_pending.kind == 0 || (m_pending.kind & m_kind) != 0) selectRequestedCamera();
}

bool CEventExp::selectRequestedCamera() {
    // FindCamera gives 0 when no such camera is in the tree; the selection is then left unchanged
    // and false is returned.
    const NodeId camera = m_model.FindCamera(m_pending.station, m_pending.adapter, m_pending.camera);
    if (camera == 0) return false;
    m_tree->expand(m_model.IndexOf(camera));
    SelectNode(camera);
    m_tree->scrollTo(m_model.IndexOf(camera));
    return true;
}

void CEventExp::onCameraUpdated(const ExpCameraUpdate& update) {
    // A failed load is only traced; the tree stays as it is.
    if (!update.loaded) {
        LUMO_TRACE(5, "CEventExp::OnWmRemoteReceivedEventList() failed!!! evLoadEventsHeadersFromFile() failed\n");
        if (update.error == 18) {
            LUMO_TRACE(5, "CEventExp::OnWmRemoteReceivedEventList() failed!!! evLoadEventsHeadersFromFile() failed No "
                          "Events at the local server\n");
        }
        return;
    }
    const SelectionRequest camera{update.kind, update.station, update.camera.adapter, update.camera.camera};
    // An update for another kind switches tabs. Only an update that comes from a list also asks
    // for its camera to be selected in the new tree.
    if (update.kind != m_kind) {
        // The list's tab is built from the lists the thread keeps, the new one among them.
        if (update.fromList) {
            m_pending = camera;
            m_selectionRequested = true;
        }
        switchKind(update.kind);
        return;
    }
    const NodeId item = m_model.FindCamera(update.station, update.camera.adapter, update.camera.camera);
    // When the camera has no item yet, the whole tree is rebuilt so it appears.
    if (item == 0) {
        LUMO_TRACE(5, "CEventExp::OnWmRemoteReceivedEventList() failed!!! hItemCamera = NULL\n");
        if (update.fromList) {
            m_pending = camera;
            m_selectionRequested = true;
        }
        requestBuild(false);
        return;
    }
    // Players of the camera's events play on, tied to their events' new items.
    std::vector<std::pair<CFrmWnd*, tagEventHeader>> playing;
    for (NodeId child : m_model.ChildrenOf(item)) {
        if (CFrmWnd* player = PlayerOf(child)) playing.emplace_back(player, m_model.Node(child)->header);
    }
    m_model.ReplaceEvents(item, update.camera.events, update.camera.diskCount);
    for (const auto& [player, header] : playing) {
        NodeId kept = 0;
        for (NodeId child : m_model.ChildrenOf(item)) {
            const ExpTreeNode* n = m_model.Node(child);
            // Events are matched by number, remote flag and the exact bytes of the start time;
            // when several items match, the last one is kept.
            const bool sameEvent = n->eventNumber == header.dwEventNumber &&
                                   ExpIsRemoteEvent(n->header) == ExpIsRemoteEvent(header) &&
                                   std::memcmp(&n->header.ftStartTime, &header.ftStartTime,
                                               sizeof header.ftStartTime) == 0;
            if (sameEvent) {
                kept = child;
            }
        }
        // A player whose event is gone from the new list is destroyed.
        if (kept == 0) {
            player->DestroyWindow();
            continue;
        }
        // The node keeps the player's pointer as an integer, and the player learns its new item,
        // so later lookups find it again.
        m_model.MutableNode(kept)->player = reinterpret_cast<std::uintptr_t>(player);
        player->SetTreeItem(WPARAM(kept));
    }
    m_tree->expand(m_model.IndexOf(item));
    if (update.fromList) SelectNode(item);
    m_tree->setFocus();
    updateCommands();
}

// The kind is normalised through its tab. Properties, camera info and players go before the model
// is cleared, the kind is saved to field 10, and a build is requested. The tab is set with signals
// blocked so it does not post a second switch.
void CEventExp::switchKind(DWORD kind) {
    m_tab = ExpTabOfKind(kind);
    m_kind = ExpKindOfTab(m_tab);
    setCaption();
    if (m_properties != nullptr) m_properties->DestroyWindow();
    if (m_cameraInfo != nullptr) {
        m_cameraInfo->deleteLater();
        m_cameraInfo = nullptr;
    }
    closeAllPlayers();
    m_model.Clear();
    writeSettings({{10, m_kind}});
    requestBuild(false);
    const QSignalBlocker quiet(m_tabs);
    m_tabs->setCurrentIndex(m_tab);
}

// The kind comes from the tab shown, and reloadAll asks the thread to load everything again.
void CEventExp::refresh() {
    closeAllPlayers();
    m_model.Clear();
    m_tab = m_tabs->currentIndex();
    m_kind = ExpKindOfTab(m_tab);
    requestBuild(true);
}

// After Create, the request is handed over through m_stored and a posted message. Before Create,
// it goes straight into m_pending; an empty station keeps the station already pending, and a kind
// of 0 leaves the tab as it is.
void CEventExp::SelectCamera(DWORD kind, const char* station, WORD adapter, WORD camera) {
    SelectionRequest request{kind, station != nullptr ? std::string(station, ::strnlen(station, kStationChars)) : "",
                             adapter, camera};
    if (m_created) {
        m_stored = request;
        platform::PostMessage(MessageHandle(), kMsgExpSelectCamera, 0, 0);
        return;
    }
    if (!request.station.empty()) m_pending.station = request.station;
    m_pending.kind = request.kind;
    m_pending.adapter = request.adapter;
    m_pending.camera = request.camera;
    if (kind != 0) {
        m_tab = ExpTabOfKind(kind);
        m_kind = ExpKindOfTab(m_tab);
        m_settings.values[10] = m_kind;
    }
    m_selectionRequested = true;
}

void CEventExp::SetStationIsConnected(int connected, const char* station) {
    m_chGUID.clear();
    // The station is kept only when connected is non-zero; otherwise m_chGUID stays empty.
    if (station != nullptr && connected != 0) m_chGUID.assign(station, ::strnlen(station, kStationChars));
    m_connected = connected;
    if (m_created) updateCommands();
}

bool CEventExp::isConnectedStation(const std::string& station) const {
    // Stations are compared without regard to case, and never match while disconnected.
    return m_connected != 0 && ::strcasecmp(m_chGUID.c_str(), station.c_str()) == 0;
}

CEventExp::NodeId CEventExp::SelectedNode() const {
    // Gives 0 before the tree is made, or when nothing is current.
    return m_tree != nullptr ? m_model.NodeOf(m_tree->currentIndex()) : 0;
}

void CEventExp::SelectNode(NodeId node) {
    if (m_tree == nullptr) return;
    // Node 0 clears both the current index and the selection.
    if (node == 0) {
        m_tree->setCurrentIndex(QModelIndex());
        m_tree->clearSelection();
    } else {
        m_tree->setCurrentIndex(m_model.IndexOf(node));
    }
    updateCommands();
}

void CEventExp::logEntry(short eventId, const std::string& info) {
    // Nothing is logged while logWrite is null.
    if (logWrite != nullptr) logWrite->AddEntryEx(nullptr, eventId, 0, "", 0, info.c_str());
}

void CEventExp::keyPressEvent(QKeyEvent* event) {
    // Enter never closes the explorer.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Escape goes through close() so closeEvent does the closing work; it does not reject the
    // dialog.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CEventExp::closeEvent(QCloseEvent* event) {
    // Qt's close is always ignored: the window hides itself and deletes itself later. A second
    // close after the work is done does nothing.
    event->ignore();
    if (m_closedDone) return;
    if (m_shared != nullptr) {
        m_shared->closing = true;
        m_shared->terminateLoading = true;
    }
    closeAllPlayers();
    // A close requested during a build waits for that build's answer; onTreeBuilt then calls close
    // again once no build is pending.
    if (m_buildsPending > 0) {
        // The window goes once the running build has stopped: its answer
        // closes it (see onTreeBuilt).
        m_closeRequested = true;
        return;
    }
    finishClose();
    hide();
    deleteLater();
}

// Guarded by m_closedDone, so the destructor and closeEvent do the work only once between them.
void CEventExp::finishClose() {
    if (m_closedDone) return;
    m_closedDone = true;
    if (m_properties != nullptr) m_properties->DestroyWindow();
    // The frame's corner and the window's own size: reopened with them, the
    // window comes back as it was whatever its frame's decoration.
    const QPoint corner = frameGeometry().topLeft();
    writeSettings({{2, DWORD(corner.x())},
                   {3, DWORD(corner.y())},
                   {4, DWORD(corner.x() + width())},
                   {5, DWORD(corner.y() + height())}});
    logEntry(kLogClosed, "");
    // Dropping m_target stops any further posted messages from reaching onMessage.
    m_target.reset();
    if (m_closed) {
        // The callback is moved out before it is called, so it runs at most once, even if it
        // re-enters.
        auto closed = std::move(m_closed);
        closed();
    }
}
