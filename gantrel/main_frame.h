#pragma once
// CMainFrame: the watchdog's hidden main window, of class "GANTREL-CLASS", which
// the recorder finds to send its heartbeat. It holds the watch state, runs
// the watch tick (timer 101) and the fault report's repeat (timer 102), hears
// the heartbeat, the stall probe's answers and the debugger thread's fatal
// fault, restarts the watchdog, carries out the tray menu's commands and keeps
// the tray icon's tip.
//
// Threads: created, driven and destroyed on the window thread. The watch
// state and the force-reboot switch are read by the debugger thread too
// (atomics); everything else is the window thread's. Nothing throws out of a
// handler: an exception inside the tick shows the timed "Severe Error!!!" box.

#include "gantrel/watch_settings.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "platform/types.h"
#include "tavicore/ui/ui_window.h"

#include <atomic>
#include <memory>
#include <string>

namespace gantrel {

class CToolHelpApp;
class CTrayIcon;

inline constexpr char kWatchdogClass[] = "GANTREL-CLASS";
inline constexpr char kWatchdogTitle[] = "GANTREL";
inline constexpr char kReloadAtom[] = "Reload The Server";
// The watchdog's program file, which its restart starts again.
inline constexpr char kWatchdogProgram[] = "gantrel";

// Commands of the tray menu and the main menu.
enum : UINT {
    ID_WD_FINISH = 103,
    ID_WD_START = 104,
    ID_LOAD_DAY_MODE = 32771,
    ID_LOAD_NIGHT_MODE = 32772,
    ID_TERMINATE_DAY_MODE = 32773,
    ID_TERMINATE_NIGHT_MODE = 32775,
    ID_SWITCH_MODE = 32776,
    ID_LOOK_FOR_NIGHT = 32777,
    ID_SPY = 32778,
    ID_NOTHING = 32779,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
};

inline constexpr char kDayModeProgram[] = "pallomar.exe";
inline constexpr char kNightModeProgram[] = "trennick.exe";

class CMainFrame : public platform::MessageWindow {
public:
    static constexpr platform::UINT_PTR kWatchTimer = 101;
    static constexpr platform::UINT_PTR kReportTimer = 102;
    // While the restarted watchdog comes up: whether it is there yet.
    static constexpr platform::UINT_PTR kHandOverTimer = 103;
    enum class AliveState { NothingHeard = 0, Alive = 1, Dead = 2 };

    explicit CMainFrame(CToolHelpApp& app);
    ~CMainFrame() override;

    // Creates the window on the bus and runs its creation (OnCreate).
    bool Create();

    // The window's terminate step: the watch tick is held while the program
    // is terminated; a success sets the reload flag. Also called by the
    // debugger thread (timers and the flag may be touched from any thread).
    bool TerminateStep(bool force);
    // The watchdog started the program itself: a relaunch the reload flag
    // still asked for has been made.
    void ProgramStarted() { m_reload = false; }

    // --- the watch state, as the tray and the tests see it ---
    WORD WatchState() const { return m_serverWatchState.load(); }
    bool ForceReboot() const { return m_forceReboot; }
    const WatchSettings& Settings() const { return m_settings; }
    bool MessageWatchdogOn() const { return m_messageWD; }
    bool ReloadFlag() const { return m_reload.load(); }
    AliveState Alive() const { return m_aliveState; }
    DWORD LastAliveTime() const { return m_lastAliveTime; }
    bool ReportRepeating() const { return m_reportRepeating; }
    // The tray tip as it is built now (at most 63 characters).
    std::string BuildTip() const;
    CTrayIcon* Tray() const { return m_tray.get(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void OnCreate();
    void OnDestroy();
    void OnTimer(platform::UINT_PTR id);
    void watchTick(platform::UINT_PTR id);
    void heartbeatTest();
    LRESULT OnCopyData(LPARAM lParam);
    void OnWindowStalled(WPARAM stalled);
    void OnShellRestart();
    // The restarted watchdog's progress: once its window is there this one
    // ends; when it ended first (or never came up) this one goes on.
    void handOverTick();
    void goOnAfterFailedRestart(const char* why);
    void OnFatalException();
    void OnHookedChanged();
    // The program runs again: a repeated fault report stops.
    void programRecovered();
    void OnCommand(UINT id);
    void refreshTip();
    void restartWatchTimer();
    void terminateDayMode();
    void terminateNightMode();
    void startMode(const char* program, platform::ProcessGroup group);

    CToolHelpApp& m_app;
    WatchSettings m_settings;
    std::atomic<WORD> m_serverWatchState{0};
    bool m_forceReboot = false;
    bool m_messageWD = true;
    std::atomic<bool> m_reload{false};
    AliveState m_aliveState = AliveState::NothingHeard;
    DWORD m_lastAliveTime = 0xFFFFFFFF;
    bool m_reportRepeating = false;
    bool m_destroyed = false;
    pid_t m_successor = 0;        // the restarted watchdog, until it is up
    DWORD m_handOverStartMs = 0;  // when it was started
    std::unique_ptr<CTrayIcon> m_tray;
};

}  // namespace gantrel
