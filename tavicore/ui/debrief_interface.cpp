#include "tavicore/ui/debrief_interface.h"

#include "common/lumo_deb.h"
#include "tavicore/ui/event_exp.h"

namespace {

// Asks the user-interface thread to make the explorer window (wParam: the
// window of the explorer's jobs).
constexpr UINT kMsgCreateExplorer = 0xA201;

}  // namespace

// Thread mode 0: the jobs are served on the caller's thread by this window.
class CDebriefInterface::JobWindow : public platform::MessageWindow {
public:
    explicit JobWindow(CDebriefInterface& owner) : m_owner(owner) {}

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        return m_owner.OnThreadMessage(msg, wParam, lParam);
    }

private:
    CDebriefInterface& m_owner;
};

CDebriefInterface::CDebriefInterface(const std::string& title, CDBLumo* db, QWidget* parent, const char* station,
                                     int connected, int lapseForRemote, int threadMode)
    : CMxThread(threadMode), m_strTitle(title), m_pDB(db), m_pParent(parent), m_bConnected(connected),
      m_bLapseForRemote(lapseForRemote), m_shared(std::make_shared<ExplorerShared>()) {
    if (station != nullptr) m_szStation.assign(station, ::strnlen(station, kStationChars));
    m_guiTarget = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return onGuiMessage(msg, wParam, lParam); });
}

CDebriefInterface::~CDebriefInterface() {
    // A thread that outlived both waits still serves a job with the worker:
    // it is waited for before the worker goes.
    if (!MxTerminate()) JoinThread();
    // The window goes with its handle; it stores its place and logs its end.
    delete m_pExplorer.data();
    m_localJobs.reset();
    m_worker.reset();
}

bool CDebriefInterface::WindowExists() const { return m_pExplorer != nullptr && m_pExplorer->MessageHandle() != 0; }

void CDebriefInterface::PrecreateThread() {
    if (m_pExplorer == nullptr) {
        m_shared->closing = false;
        m_shared->terminateLoading = false;
        m_pExplorer = new CEventExp(m_strTitle, m_pDB, nullptr, m_szStation.c_str(), m_bConnected, m_bLapseForRemote,
                                    m_shared);
    }
}

BOOL CDebriefInterface::InitInstance() {
    // The worker makes this thread's stations directory before the start is
    // told: the first job finds it ready.
    m_worker = std::make_unique<CExplorerWorker>(m_shared);
    platform::HWND jobs = ThreadWindow();
    if (GetThreadMode() == 0) {
        m_localJobs = std::make_unique<JobWindow>(*this);
        m_localJobs->create();
        jobs = m_localJobs->hwnd();
    }
    CMxThread::InitInstance();
    platform::PostMessage(m_guiTarget->hwnd(), kMsgCreateExplorer, jobs, 0);
    return TRUE;
}

int CDebriefInterface::ExitInstance() {
    // The lists are saved and the directory released on the thread that made
    // them. The window pointer is the user-interface thread's: it clears
    // itself when the window goes.
    m_worker.reset();
    return CMxThread::ExitInstance();
}

LRESULT CDebriefInterface::OnThreadMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_worker != nullptr) m_worker->Handle(msg, wParam, lParam);
    return 0;
}

LRESULT CDebriefInterface::onGuiMessage(UINT msg, WPARAM wParam, LPARAM) {
    if (msg == kMsgCreateExplorer) createWindow(platform::HWND(wParam));
    return 0;
}

void CDebriefInterface::createWindow(platform::HWND jobs) {
    if (m_pExplorer != nullptr && m_pExplorer->MessageHandle() != 0) return;
    PrecreateThread();
    CEventExp* explorer = m_pExplorer.data();
    explorer->SetMainWindow(m_mainFrame);
    explorer->SetClosedCallback([this] {
        // Closing the window ends the explorer's thread.
        if (GetThreadMode() != 0) QuitThread();
    });
    explorer->Create(jobs);
    // Answers other than a build's go to the window; the worker hears it on
    // its own thread before any job the window can post.
    platform::PostMessage(jobs, kJobExpReplyWindow, explorer->MessageHandle(), 0);
    m_hMainWindow = explorer->MessageHandle();
    explorer->activateWindow();
}

BOOL CDebriefInterface::MxExitThread() {
    m_shared->closing = true;
    m_shared->terminateLoading = true;
    if (WindowExists()) platform::PostMessage(m_pExplorer->MessageHandle(), platform::WM_CLOSE, 0, 0);
    return CMxThread::MxExitThread();
}

BOOL CDebriefInterface::MxSecondInstance() {
    if (WindowExists()) bringExplorerBack();
    return TRUE;
}

BOOL CDebriefInterface::DoModless() {
    if (!WindowExists()) return MxCreate();
    bringExplorerBack();
    return TRUE;
}

// The running explorer comes to the front, back from the task bar where the
// user minimised it.
void CDebriefInterface::bringExplorerBack() {
    if (m_pExplorer->isMinimized()) m_pExplorer->showNormal();
    m_pExplorer->raise();
    m_pExplorer->activateWindow();
}

int CDebriefInterface::DoModal() { return m_pExplorer != nullptr ? m_pExplorer->exec() : IDCANCEL; }

void CDebriefInterface::PostMessageToDebrief(UINT message, WPARAM wParam, LPARAM lParam) {
    if (WindowExists()) platform::PostMessage(m_pExplorer->MessageHandle(), message, wParam, lParam);
}

void CDebriefInterface::PostMessageToDebrief(UINT message, WPARAM wParam, std::unique_ptr<platform::PostedData> block) {
    // Without a window nobody takes the block: it goes with this call.
    if (WindowExists()) platform::PostMessageData(m_pExplorer->MessageHandle(), message, wParam, std::move(block));
}

BOOL CDebriefInterface::SelectCamera(DWORD kind, const char* station, WORD adapter, WORD camera) {
    if (m_pExplorer != nullptr) m_pExplorer->SelectCamera(kind, station, adapter, camera);
    return TRUE;
}

void CDebriefInterface::SetStationIsConnected(int connected, const char* station) {
    m_bConnected = connected;
    if (station != nullptr) m_szStation.assign(station, ::strnlen(station, kStationChars));
    if (m_pExplorer != nullptr) m_pExplorer->SetStationIsConnected(connected, station);
}

void CDebriefInterface::RefreshDebrief(int) {
    if (WindowExists()) platform::PostMessage(m_pExplorer->MessageHandle(), WM_COMMAND, CEventExp::kCmdRefresh, 0);
}

void CDebriefInterface::SetWndHandle(platform::HWND window) {
    if (m_pExplorer != nullptr) m_pExplorer->SetWndHandle(window);
}

void CDebriefInterface::SetMainFrmHwnd(platform::HWND window) {
    m_mainFrame = window;
    if (m_pExplorer != nullptr) m_pExplorer->SetMainWindow(window);
}
