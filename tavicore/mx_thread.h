#pragma once
// CMxThread: a reusable thread with a message queue of its own. MxCreate starts
// it and waits (bounded) until it has initialised; MxTerminate asks it to end
// and waits (bounded) for the thread itself; every outcome is recorded as a
// code of the thread error table (CMxException, 200 to 213).
//
// The thread runs a platform message loop: what is posted to ThreadWindow()
// reaches OnThreadMessage on the thread, in order. WM_QUIT posted there ends
// the loop; ExitInstance then runs on the thread and the terminated state is
// set. In thread mode 0 there is no thread: InitInstance runs on the caller's
// thread and MxTerminate has nothing to wait for.
//
// Threads: construction, MxCreate, MxTerminate and the destructor run on the
// owner's thread; InitInstance, OnThreadMessage and ExitInstance on the thread.
// The terminated, initialised and stop states are safe from both. A thread that
// does not end within both waits of MxTerminate is still joined by the
// destructor, so it never outlives the object (a body that ignores the stop
// state makes the owner's delete wait rather than run on freed memory).

#include "platform/message_window.h"
#include "platform/types.h"
#include "tavicore/tavicore_api.h"
#include "tavicore/ui_engine.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The thread error table's codes (their texts are CMxException's).
enum MxThread_Error : int {
    MXERR_OK = 200,
    MXERR_CREATE_THREAD = 201,
    MXERR_CREATE_QUEUE = 202,
    MXERR_GETMESSAGE = 203,
    MXERR_INIT_THREAD = 204,
    MXERR_SEND_TIMEOUT = 205,
    MXERR_SYSTEM = 206,
    MXERR_TERMINATION_TIMEOUT = 207,
    MXERR_NO_MAIN_WINDOW = 208,
    MXERR_CLOSE_NOT_ENDED = 209,
    MXERR_BRUTAL_END = 210,
    MXERR_RANGE = 211,
    MXERR_QUIT_NOT_ENDED = 212,
    MXERR_QUIT_RECEIVED = 213,
};

// A manual-reset event: set stays set until reset; waits are bounded.
class TAVICORE_API CMxEvent {
public:
    explicit CMxEvent(bool initiallySet);
    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is (or becomes) set within timeoutMs.
    bool Wait(DWORD timeoutMs) const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_set;
};

class TAVICORE_API CMxThread {
public:
    static constexpr DWORD kStartTimeoutMs = 30000;
    static constexpr DWORD kStopTimeoutMs = 20000;

    explicit CMxThread(int threadMode);
    virtual ~CMxThread();
    CMxThread(const CMxThread&) = delete;
    CMxThread& operator=(const CMxThread&) = delete;

    // Run by MxCreate on the caller's thread before the thread starts.
    virtual void PrecreateThread() {}
    virtual BOOL MxTerminate();
    virtual BOOL MxCreate();
    // Asks the thread's work to end; records 200.
    virtual BOOL MxExitThread();
    // MxCreate found the thread running.
    virtual BOOL MxSecondInstance() { return TRUE; }

    // The window of the thread's queue while it runs (0 otherwise).
    platform::HWND ThreadWindow() const { return m_threadWindow.load(); }
    // True while a started thread runs (the terminated state is clear).
    bool IsRunning() const { return !m_terminated.IsSet(); }
    // True once MxTerminate gave up its first wait: work in progress should end.
    bool StopRequested() const { return m_stop.IsSet(); }
    int GetThreadMode() const { return m_nThreadMode; }
    CMxException* Error() const { return m_pError.get(); }
    // Shorter waits, for tests.
    void SetTimeouts(DWORD startMs, DWORD stopMs);

protected:
    // On the thread: signals the initialised state (thread mode); TRUE.
    virtual BOOL InitInstance();
    // On the thread after its loop: signals the terminated state; 0.
    virtual int ExitInstance();
    // A message posted to ThreadWindow(), on the thread.
    virtual LRESULT OnThreadMessage(UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/) { return 0; }
    // Ends the thread's loop from the thread itself.
    void QuitThread();
    // Tells a thread still running to stop and waits for it, however long it
    // takes: a derived destructor calls it before freeing what the thread uses.
    void JoinThread();

    platform::HWND m_hMainWindow = 0;  // the thread's main window once made
    std::unique_ptr<CMxException> m_pError;

private:
    class QueueWindow;
    void threadMain();
    void joinIfEnded();

    const int m_nThreadMode;
    CMxEvent m_terminated{true};
    CMxEvent m_initialised{false};
    CMxEvent m_stop{false};
    std::thread m_thread;
    std::atomic<platform::HWND> m_threadWindow{0};
    DWORD m_startTimeoutMs = kStartTimeoutMs;
    DWORD m_stopTimeoutMs = kStopTimeoutMs;
};
