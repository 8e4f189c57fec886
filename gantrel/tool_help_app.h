#pragma once
// CToolHelpApp: the watchdog's application object. It keeps the supervised
// program's name and command line, finds it among the running processes of
// this home, probes its windows, starts it, terminates it, reports faults to
// the mailslot and classifies the faults the debugger thread sees; it starts
// the program shell (main window, tray, debugger thread) and ends it.
//
// Threads: the window thread and the debugger thread call it. The process
// lock (a recursive lock, as the operations nest) serialises the process
// search, the liveness test, the stall probe, the termination, the launch and
// the system-error logger; whoever holds it never waits for the window thread
// (what the window must hear is posted). The exception name is touched by the
// debugger thread alone. Failures are traced and reported by result.

#include "gantrel/thread_table.h"
#include "platform/debug_events.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "platform/types.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace gantrel {

class CMainFrame;
class CDebugEventThread;
class CGantrelWnd;

inline constexpr UINT WM_WINDOW_STALLED = platform::WM_USER + 1;
inline constexpr UINT WM_SHELL_RESTART = platform::WM_USER + 2;
inline constexpr UINT WM_FATAL_EXCEPTION = platform::WM_USER + 3;
inline constexpr UINT WM_TRAY_NOTIFY = platform::WM_USER + 100;
// The hooked flag changed (posted by the debugger thread, which never waits
// for the window): refresh the tray tip.
inline constexpr UINT WM_HOOKED_CHANGED = platform::WM_APP + 1;

inline constexpr DWORD kProbeTimeoutMs = 5000;
inline constexpr char kFatalReport[] = "FatalExp";

class CToolHelpApp {
public:
    // `args`: the watchdog's own command line, word by word.
    explicit CToolHelpApp(std::vector<std::string> args);
    virtual ~CToolHelpApp();
    CToolHelpApp(const CToolHelpApp&) = delete;
    CToolHelpApp& operator=(const CToolHelpApp&) = delete;

    // The start: trace, main window, settings, and with debug mode 1 the
    // command line, the program's start when it does not run yet, and the
    // debugger thread. False when the start fails (the program then ends).
    bool InitInstance();
    int ExitInstance();
    // InitInstance, the message loop, ExitInstance; the exit code. While it
    // runs, SIGTERM and SIGINT end the watchdog as Exit does.
    int Run();
    // Ends the message loop (the standard close of the application).
    void Exit();

    // --- the supervised program ---

    // Under the lock: the first running process of this home whose program
    // has exactly this name (without regard to case) gives the process id;
    // with closeWindows it is then asked to close. An empty name matches none.
    bool FindProcess(const std::string& name, bool closeWindows);
    // Under the lock: the supervised program, found as FindProcess finds it
    // by its name, and of the instance its command line names (another
    // instance of the same program is not it); of several such, the one the
    // watchdog started. Its id becomes the process id.
    bool FindSupervised();
    bool IsAlive();
    // Under the lock: whether the process is the supervised program (as
    // FindSupervised finds it now).
    bool IsSupervised(pid_t pid);
    // Under the lock: when the program is found, probes its windows (each
    // answer is posted to the main window). Result: found.
    bool isProcessStalled();
    // Under the lock: starts the command line in a session of its own; a
    // failure logs the system's text. Result: started.
    bool Launch();
    // Under the lock: terminates the program, politely first unless forced.
    // Result: done (the program is gone), or failed.
    bool processTerminate(bool force);
    // The text (with its terminating zero) as one message of the mailslot.
    bool reportToMailSlot(const char* text);
    // Classifies an exception event: 1 fatal, 2 known, 0 other; a fatal one's
    // name is kept and traced with the thread's instruction pointer.
    int Handle_EXCEPTION_DEBUG_EVENT(const platform::DebugEvent& event, const CThreadTable& threads,
                                     const platform::ProcessDebugger& debugger);
    // Under the lock: traces the thread's last system error, if any.
    bool MyGetLastError();
    // The process table can be read; until then no process is ever found.
    bool BindSnapshotFunctions();

    // Starts a program by name with its words (in a session of its own, or in
    // the watchdog's group); children are reaped by the debugger thread while
    // it runs (so none is waited for twice), else by the platform. The new
    // process's id, 0 when it could not be started.
    pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                       platform::ProcessGroup group);
    // The configured machine restart (the "Reboot Command" setting).
    void Reboot();
    // Three beeps.
    void Beep3();

    // handleCommandLine: takes the supervised program from the watchdog's
    // command line, else "CmdLine", else the dialog; false when it names none.
    bool handleCommandLine();

    // --- state ---
    std::string ProgramName() const;
    void SetProgramName(const std::string& name);
    std::string CommandLine() const;
    // The instance the command line names ("" for none).
    std::string Instance() const;
    pid_t ProcessId() const { return m_processId.load(); }
    const std::string& ExceptionName() const { return m_exceptionName; }
    const std::string& MailSlotName() const { return m_mailSlot; }
    bool Hooked() const { return m_hooked.load(); }
    // Sets the hooked flag; the tray tip is refreshed through a post.
    void SetHooked(bool hooked);
    int StallCount() const { return m_stallCount; }
    void SetStallCount(int count) { m_stallCount = count; }
    CMainFrame* MainFrame() const { return m_frame.get(); }
    platform::HWND MainWindow() const { return m_mainWindow.load(); }
    CDebugEventThread* DebugThread() const { return m_debugThread.get(); }
    // In debug mode: a debugger thread that ended after a recovery is
    // replaced by a new one, which looks for the program again.
    void RestartDebugger();
    CGantrelWnd* VisibleWindow() const { return m_visible.get(); }

    // Whether another probe send is under way (a probe never overlaps itself).
    std::atomic<bool>& ProbeSending() { return m_probeSending; }

protected:
    // The termination's last resort: the process is killed (no exit code can
    // be given here). False when the kill was refused.
    virtual bool KillProcess(pid_t pid);

private:
    // Sends `msg` to each window of the process; with notify, posts each
    // answer to the main window. Stops at the first stalled window.
    void probeWindows(pid_t pid, UINT msg, bool notify);
    // Asks the program to close (its windows' close).
    void closeWindows(pid_t pid);

    std::vector<std::string> m_args;
    mutable std::recursive_mutex m_lock;
    std::string m_programName;
    std::string m_commandLine;
    std::string m_instance;
    std::atomic<pid_t> m_launchedPid{0};
    std::atomic<pid_t> m_processId{0};
    std::string m_exceptionName;
    std::string m_mailSlot;
    std::atomic<bool> m_hooked{false};
    std::atomic<bool> m_probeSending{false};
    std::atomic<bool> m_debuggerReaps{false};
    int m_stallCount = 0;
    bool m_snapshotBound = false;
    std::atomic<platform::HWND> m_mainWindow{0};
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<CDebugEventThread> m_debugThread;
    std::unique_ptr<CGantrelWnd> m_visible;
    bool m_initialised = false;
};

}  // namespace gantrel
