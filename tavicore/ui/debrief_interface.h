#pragma once
// CDebriefInterface: the handle by which the main program holds the event
// explorer. It is the explorer's own thread (CMxThread): the thread makes the
// explorer's worker (its stations directory, with the thread's COM, and its
// event lists) and serves its jobs; the explorer window itself (CEventExp) is
// made on the user-interface thread once the thread runs, as Qt keeps every
// window there. MxCreate therefore returns before the window exists.
//
// The main program's requests are forwarded to the window: messages (blocks
// they carry are owned by the message and freed with it when there is no
// window to take them), the camera to select, the connected station, a
// refresh. Closing the window ends the thread; MxTerminate closes both.
//
// Threads: construction, the forwarding calls, MxCreate, MxTerminate and the
// destructor on the user-interface thread; the worker on the explorer's
// thread. What both use is the stop flags of ExplorerShared (atomic); every
// other field belongs to the user-interface thread.

#include "platform/message_window.h"
#include "tavicore/explorer_worker.h"
#include "tavicore/mx_thread.h"
#include "tavicore/ui/event_exp.h"
#include "tavicore/ui/tavicore_ui_api.h"
#include "tavicore/ui/ui_window.h"

#include <QPointer>
#include <memory>
#include <string>

class CDBLumo;
class QWidget;

class TAVICORE_UI_API CDebriefInterface : public CMxThread {
public:
    static constexpr std::size_t kStationChars = 260;

    CDebriefInterface(const std::string& title, CDBLumo* db, QWidget* parent, const char* station, int connected,
                      int lapseForRemote, int threadMode);
    ~CDebriefInterface() override;

    void PrecreateThread() override;
    BOOL MxExitThread() override;
    BOOL MxSecondInstance() override;
    int DoModal();
    BOOL DoModless();

    BOOL CloseDebrief() { return MxTerminate(); }
    // A plain message to the explorer window; dropped without one.
    void PostMessageToDebrief(UINT message, WPARAM wParam, LPARAM lParam);
    // A message with the block it owns; without a window the block is freed.
    void PostMessageToDebrief(UINT message, WPARAM wParam, std::unique_ptr<platform::PostedData> block);
    BOOL SelectCamera(DWORD kind, const char* station, WORD adapter, WORD camera);
    void SetStationIsConnected(int connected, const char* station);
    void RefreshDebrief(int);
    void SetWndHandle(platform::HWND window);
    // The main program's window: the explorer's requests and help go there.
    void SetMainFrmHwnd(platform::HWND window);
    platform::HWND GetSnapWinHandle() const { return 0; }

    // The explorer window while it exists.
    CEventExp* Explorer() const { return m_pExplorer.data(); }
    bool WindowExists() const;
    const std::string& StationName() const { return m_szStation; }

protected:
    BOOL InitInstance() override;
    int ExitInstance() override;
    LRESULT OnThreadMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    class JobWindow;
    void createWindow(platform::HWND jobs);
    void bringExplorerBack();
    LRESULT onGuiMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    std::string m_strTitle;
    CDBLumo* m_pDB;
    QWidget* m_pParent;
    std::string m_szStation;
    int m_bConnected;
    int m_bLapseForRemote;
    platform::HWND m_mainFrame = 0;
    QPointer<CEventExp> m_pExplorer;
    std::shared_ptr<ExplorerShared> m_shared;
    std::unique_ptr<CExplorerWorker> m_worker;      // the explorer's thread's
    std::unique_ptr<JobWindow> m_localJobs;         // thread mode 0: jobs on this thread
    std::unique_ptr<UiMessageTarget> m_guiTarget;   // the user-interface thread's
};
