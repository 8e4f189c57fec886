#include "tavicore/mx_thread.h"

#include "common/lumo_deb.h"

#include <chrono>

CMxEvent::CMxEvent(bool initiallySet) : m_set(initiallySet) {}

void CMxEvent::Set() {
    {
        std::lock_guard lock(m_lock);
        m_set = true;
    }
    m_changed.notify_all();
}

void CMxEvent::Reset() {
    std::lock_guard lock(m_lock);
    m_set = false;
}

bool CMxEvent::IsSet() const {
    std::lock_guard lock(m_lock);
    return m_set;
}

bool CMxEvent::Wait(DWORD timeoutMs) const {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; });
}

// The window of the thread's queue: hands every message to the thread object.
class CMxThread::QueueWindow : public platform::MessageWindow {
public:
    explicit QueueWindow(CMxThread& owner) : m_owner(owner) {}

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        return m_owner.OnThreadMessage(msg, wParam, lParam);
    }

private:
    CMxThread& m_owner;
};

CMxThread::CMxThread(int threadMode) : m_pError(std::make_unique<CMxException>()), m_nThreadMode(threadMode) {}

CMxThread::~CMxThread() {
    // The owner normally ended the thread; a thread still running now is told
    // to stop and waited for, however long it takes.
    JoinThread();
}

void CMxThread::JoinThread() {
    if (m_thread.joinable()) {
        m_stop.Set();
        if (const platform::HWND window = m_threadWindow.load()) {
            platform::PostMessage(window, platform::WM_QUIT, 0, 0);
        }
        m_thread.join();
    }
}

void CMxThread::SetTimeouts(DWORD startMs, DWORD stopMs) {
    m_startTimeoutMs = startMs;
    m_stopTimeoutMs = stopMs;
}

BOOL CMxThread::InitInstance() {
    if (m_nThreadMode != 0) {
        // The terminated state clears before MxCreate hears of the start, so a
        // thread that ends at once is never taken for a running one.
        m_terminated.Reset();
        m_initialised.Set();
    }
    return TRUE;
}

int CMxThread::ExitInstance() {
    m_terminated.Set();
    return 0;
}

void CMxThread::QuitThread() {
    if (const platform::HWND window = m_threadWindow.load()) {
        platform::PostMessage(window, platform::WM_QUIT, 0, 0);
    }
}

void CMxThread::threadMain() {
    platform::MessageLoop loop;
    QueueWindow window(*this);
    if (!window.create()) {
        LUMO_TRACE(1, "CMxThread: the thread's queue could not be made");
        m_pError->Report(MXERR_CREATE_QUEUE);
        return;  // MxCreate times out and reports the failed start
    }
    m_threadWindow = window.hwnd();
    if (InitInstance()) {
        loop.run();
    }
    ExitInstance();
    m_threadWindow = 0;
}

void CMxThread::joinIfEnded() {
    if (m_thread.joinable() && m_terminated.IsSet()) {
        m_thread.join();
    }
}

BOOL CMxThread::MxCreate() {
    if (m_nThreadMode == 0) {
        InitInstance();
        m_pError->Report(MXERR_OK);
        return TRUE;
    }
    PrecreateThread();
    if (!m_terminated.IsSet()) {
        return MxSecondInstance();
    }
    joinIfEnded();
    if (m_thread.joinable()) {
        // A thread that never initialised is still there: it must end first.
        m_pError->Report(MXERR_CREATE_THREAD);
        return FALSE;
    }
    m_initialised.Reset();
    m_stop.Reset();
    try {
        m_thread = std::thread([this] { threadMain(); });
    } catch (...) {
        m_pError->Report(MXERR_CREATE_THREAD);
        return FALSE;
    }
    if (!m_initialised.Wait(m_startTimeoutMs)) {
        m_pError->Report(MXERR_CREATE_THREAD);
        return FALSE;
    }
    m_pError->Report(MXERR_OK);
    return TRUE;
}

BOOL CMxThread::MxExitThread() {
    m_pError->Report(MXERR_OK);
    return TRUE;
}

BOOL CMxThread::MxTerminate() {
    if (m_nThreadMode == 0) {
        return TRUE;
    }
    if (m_terminated.IsSet() && !m_thread.joinable()) {
        return TRUE;
    }
    if (!m_terminated.IsSet()) {
        MxExitThread();
        QuitThread();
    }
    // The wait is on the thread's end, then on the thread itself: nothing of
    // it runs once this returns TRUE.
    if (m_terminated.Wait(m_stopTimeoutMs)) {
        joinIfEnded();
        return TRUE;
    }
    m_pError->Report(MXERR_CLOSE_NOT_ENDED);
    m_stop.Set();
    QuitThread();
    if (m_terminated.Wait(m_stopTimeoutMs)) {
        joinIfEnded();
        return TRUE;
    }
    m_pError->Report(MXERR_BRUTAL_END);
    return FALSE;
}
