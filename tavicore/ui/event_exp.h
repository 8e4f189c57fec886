#pragma once
// CEventExp: the event explorer window (dialog 229). For one kind of event at a
// time (chosen on a tab strip under the tree) it shows every known station's
// adapters, cameras and events; events open in player windows, and the
// toolbar, menus and right-click menus delete, move, export, ask the connected
// station for lists and events, filter by date and show properties.
//
// The window lives on the user-interface thread. What is not painting (reading
// the stations directory, scanning event folders, filtering and sorting,
// erasing folders, the export) is done by the explorer's own thread: the window
// posts a job to JobWindow() and takes the answer as a message, so a station of
// tens of thousands of events never stops the window, and the status bar's
// Cancel stops a build at the next camera or inside a folder scan.
//
// Closing (close box, OK, Cancel, 32154) stops a build that runs, closes every
// player, and once no build answer is outstanding stores the window's place,
// logs its end and destroys the window; the owner hears of it through the
// closed callback. Nothing the main program posts opens a modal box.
//
// Threads: the user-interface thread only; JobWindow()'s thread serves jobs.

#include "platform/message_window.h"
#include "platform/types.h"
#include "tavicore/explorer_tree.h"
#include "tavicore/explorer_tree_model.h"
#include "tavicore/explorer_worker.h"
#include "tavicore/settings_records.h"
#include "tavicore/ui/tavicore_ui_api.h"
#include "tavicore/ui/ui_window.h"

#include <QDialog>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDBLumo;
class CEvntExpTB;
class CExpStatusBar;
class CFrmWnd;
class CPropertiesWnd;
class QMenu;
class QMenuBar;
class QTabBar;
class QTreeView;

// Asks for an event file to open (32127): its path; false when cancelled.
using ExplorerOpenDialogHook = std::function<bool(QString* path)>;

class TAVICORE_UI_API CEventExp : public QDialog {
public:
    using NodeId = CExplorerTreeModel::NodeId;
    static constexpr UINT kDialogId = 229;
    static constexpr int kTabId = 1105;
    static constexpr int kTreeId = 1107;
    static constexpr UINT kPlayerDialog = 219;

    // Commands.
    static constexpr UINT kCmdOpenFile = 32127, kCmdProperties = 32128, kCmdDelete = 32129, kCmdMove = 32106;
    static constexpr UINT kCmdClosePlayer = 32119, kCmdCascade = 32125, kCmdCloseAll = 32126;
    static constexpr UINT kCmdRefresh = 32143, kCmdOptions = 32144, kCmdItemProperties = 32145;
    static constexpr UINT kCmdAskRemote = 32913, kCmdDateFilter = 32915, kCmdShowAll = 32918;
    static constexpr UINT kCmdExport = 32927, kCmdOpen = 32931, kCmdHelp = 32130, kCmdHelp2 = 57670;
    static constexpr UINT kCmdClose = 32154, kCmdGreyed = 32123;

    // The constructor runs on the thread that starts the explorer: it reads
    // the settings record and the tab texts. `shared` is the stop flags the
    // explorer's thread watches.
    CEventExp(const std::string& title, CDBLumo* db, QWidget* parent, const char* station, int connected,
              int lapseForRemote, std::shared_ptr<ExplorerShared> shared);
    ~CEventExp() override;

    // Creates the window; `jobs` is the explorer thread's window.
    BOOL Create(platform::HWND jobs);
    platform::HWND MessageHandle() const { return m_target != nullptr ? m_target->hwnd() : 0; }
    platform::HWND JobWindow() const { return m_jobs; }
    // Told once, when the window has closed.
    void SetClosedCallback(std::function<void()> closed) { m_closed = std::move(closed); }
    // The main program's window: the requests to the connected station and
    // the help go there.
    void SetMainWindow(platform::HWND window) { m_mainWindow = window; }

    // From the main program.
    void SelectCamera(DWORD kind, const char* station, WORD adapter, WORD camera);
    void SetStationIsConnected(int connected, const char* station);
    // The remote view window that players hand their frame to.
    void SetWndHandle(platform::HWND window);
    platform::HWND GetSnapWinHandle() const { return 0; }

    void OnCommand(UINT id);
    // Opens an event file by path in a player; false when it cannot be shown.
    bool OpenEventFile(const std::string& path);

    // What the window shows, for the program and tests.
    CExplorerTreeModel& Model() { return m_model; }
    QTreeView* Tree() const { return m_tree; }
    QTabBar* Tabs() const { return m_tabs; }
    CExpStatusBar* StatusBar() const { return m_statusBar; }
    CEvntExpTB* ToolBar() const { return m_toolbar; }
    QMenuBar* MenuBar() const { return m_menuBar; }
    DWORD CurrentKind() const { return m_kind; }
    const std::vector<CFrmWnd*>& Players() const { return m_players; }
    CFrmWnd* PlayerOf(NodeId node) const;
    CPropertiesWnd* Properties() const { return m_properties; }
    QDialog* CameraInfo() const { return m_cameraInfo; }
    int BuildsDone() const { return m_buildsDone; }
    bool BuildRunning() const { return m_buildsPending > 0; }
    bool TreeBuilt() const { return m_treeBuilt; }
    const std::string& ConnectedStation() const { return m_chGUID; }
    bool IsConnected() const { return m_connected != 0; }
    NodeId SelectedNode() const;
    void SelectNode(NodeId node);
    // Whether a command is enabled now (toolbar, menus).
    bool CommandEnabled(UINT id) const;
    // The last thing the export reported (empty after a start).
    const std::string& LastExportReport() const { return m_lastExportReport; }
    // Dragging an event: begun on the item, dropped at a point of the screen.
    void BeginDrag(NodeId node);
    void EndDrag(const QPoint& globalPos);
    // The menu a right click on the item shows (null for none); the caller owns it.
    QMenu* ContextMenuFor(NodeId node);

    static void SetOpenDialogHook(ExplorerOpenDialogHook hook);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class TreeView;
    friend class TreeView;

    void OnInitDialog();
    void buildMenu();
    void buildTabs();
    void placeWindow();
    void setCaption();
    LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    bool onWorkerAnswer(UINT msg, WPARAM wParam, LPARAM lParam);
    bool onPlayerMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    // Builds.
    void requestBuild(bool reloadAll);
    void onTreeBuilt(std::unique_ptr<ExplorerSnapshot> snapshot);
    void onCameraUpdated(const ExpCameraUpdate& update);
    void onStationRemoved(const ExpStationRemoval& outcome);
    void switchKind(DWORD kind);
    void refresh();
    void applySelectionRequest();
    bool selectRequestedCamera();
    void readSettings();
    void writeSettings(std::initializer_list<std::pair<int, DWORD>> values);

    // Commands.
    // Whether each command that follows the selection is enabled now.
    std::map<UINT, bool> commandStates() const;
    void updateCommands();
    void openSelectedEvent();
    void openPlayer(NodeId node);
    void cascade(CFrmWnd* player);
    void resetCascade();
    void recascade();
    void closeAllPlayers();
    void closePlayerOf(NodeId node);
    void closePlayersUnder(NodeId node);
    void moveSelectedEvent();
    void deleteSelected();
    void deleteEvent(NodeId node);
    void eraseCameras(NodeId node);
    void showProperties();
    void askRemote();
    void exportSelected();
    void dateFilter(UINT id);
    void flipFilterChecks();
    void showOptions();
    void onPlayerClosed(WPARAM item);
    void removeEventItem(NodeId node);
    void finishClose();
    bool isConnectedStation(const std::string& station) const;
    void logEntry(short eventId, const std::string& info);
    int ask(UINT stringId, const char* fallback, UINT type);
    void report(const std::string& text);

    std::string m_title;
    CDBLumo* m_db;
    std::shared_ptr<ExplorerShared> m_shared;
    tagDebriefSettings m_settings{};
    std::string m_tabTexts[kExpTabCount];
    int m_tab = 0;
    DWORD m_kind = 1;
    std::string m_chGUID;
    int m_connected = 0;
    int m_lapseForRemote = 0;
    // The selection asked from outside: kind, station, adapter, camera.
    struct SelectionRequest {
        DWORD kind = 0;
        std::string station;
        WORD adapter = 0;
        WORD camera = 0;
    };
    SelectionRequest m_stored, m_pending;
    bool m_selectionRequested = false;
    bool m_reselect = false;
    bool m_leaveUnselected = false;  // the next build selects nothing (after a move)
    bool m_treeBuilt = false;
    int m_buildsPending = 0;
    int m_buildsDone = 0;
    bool m_closeRequested = false;
    bool m_closedDone = false;
    bool m_created = false;
    bool m_showAll = false;

    CExplorerTreeModel m_model;
    QTreeView* m_tree = nullptr;
    QTabBar* m_tabs = nullptr;
    QMenuBar* m_menuBar = nullptr;
    CEvntExpTB* m_toolbar = nullptr;
    CExpStatusBar* m_statusBar = nullptr;
    std::vector<CFrmWnd*> m_players;
    QPoint m_cascade;
    CPropertiesWnd* m_properties = nullptr;
    QDialog* m_cameraInfo = nullptr;
    NodeId m_dragged = 0;
    bool m_dragging = false;
    platform::HWND m_jobs = 0;
    platform::HWND m_mainWindow = 0;
    platform::HWND m_remoteWindow = 0;
    std::string m_lastExportReport;
    std::function<void()> m_closed;
    std::unique_ptr<UiMessageTarget> m_target;
};
