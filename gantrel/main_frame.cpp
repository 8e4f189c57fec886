/*
 * Runs the watchdog's message window. A periodic watch timer checks whether the supervised program
 * lives, has stalled or has sent its heartbeat, and relaunches it after the watchdog has
 * terminated it. Heartbeats arrive as WM_COPYDATA text and stall verdicts as WM_WINDOW_STALLED. A
 * WM_FATAL_EXCEPTION starts a mail-slot report that may repeat until programRecovered stops it.
 * m_reload links these steps: it is set by a successful terminate, a reload atom or a failed
 * hand-over, and it makes the next watch tick launch the program. A shell restart starts a new
 * watchdog and hands over to it once that watchdog publishes its window.
 */
#include "gantrel/main_frame.h"

#include "common/lumo_deb.h"
#include "gantrel/command_line.h"
#include "gantrel/gantrel_dialogs.h"
#include "gantrel/log_time.h"
#include "gantrel/tool_help_app.h"
#include "gantrel/tray_icon.h"
#include "platform/folders.h"
#include "platform/global_atom.h"
#include "platform/last_error.h"
#include "platform/local_bus.h"
#include "platform/process.h"
#include "platform/time_convert.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>

namespace gantrel {
namespace {

// BuildTip cuts each tip to this many characters.
constexpr std::size_t kMaxTip = 63;
constexpr std::string_view kAlive = "IAMALIVE";
constexpr std::string_view kDead = "IAMDEAD";
// Polling period of the hand-over timer while this watchdog waits for its successor.
constexpr UINT kHandOverCheckMs = 100;
// A restarted watchdog shows its window within seconds; one that has not
// after this long is taken for one that cannot come up.
constexpr DWORD kHandOverLimitMs = 60000;

// The fastest a timer runs.
UINT timerPeriod(DWORD ms) { return std::max<DWORD>(ms, 10); }

void traceWithTime(const char* text) { LUMO_TRACE(5, "%s %s %s", text, DateText().c_str(), TimeText().c_str()); }

}  // namespace

CMainFrame::CMainFrame(CToolHelpApp& app) : m_app(app) {}

CMainFrame::~CMainFrame() = default;

// OnCreate sets a timer on the window's handle, so it runs only after create succeeds.
bool CMainFrame::Create() {
    if (!create(kWatchdogClass, kWatchdogTitle)) return false;
    OnCreate();
    return true;
}

// Settings are read in two parts, one before and one after the tray icon is created; m_messageWD
// and m_forceReboot come only from the second part.
void CMainFrame::OnCreate() {
    m_app.SetHooked(false);
    m_settings.ReadUpToMenu();
    m_serverWatchState = static_cast<WORD>(m_settings.serverWatchState);
    m_tray = std::make_unique<CTrayIcon>(*this);
    m_settings.ReadRest();
    m_messageWD = m_settings.isMessageWD != 0;
    m_forceReboot = m_settings.forceReboot != 0;
    // The tip shows the debug mode, known only now.
    refreshTip();
    // A reload atom left by a watchdog that restarted the shell means this one must relaunch the
    // program. The atom is deleted so that a later start does not relaunch again.
    if (platform::GlobalFindAtom(kReloadAtom)) {
        platform::GlobalDeleteAtom(kReloadAtom);
        m_reload = true;
    }
    platform::SetTimer(hwnd(), kWatchTimer, timerPeriod(m_settings.idleLoopSlice));
}

void CMainFrame::OnDestroy() {
    // Guarded so that a second call does nothing.
    if (m_destroyed) return;
    m_destroyed = true;
    m_tray.reset();
    // The spy state, which ID_SPY may have toggled, is written back through WriteServerWatchState.
    WriteServerWatchState(m_serverWatchState.load());
    platform::KillTimer(hwnd(), kWatchTimer);
    platform::KillTimer(hwnd(), kReportTimer);
}

LRESULT CMainFrame::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case platform::WM_TIMER:
        OnTimer(static_cast<platform::UINT_PTR>(wParam));
        return 0;
    case platform::WM_COPYDATA:
        return OnCopyData(lParam);
    case WM_WINDOW_STALLED:
        OnWindowStalled(wParam);
        return 0;
    case WM_SHELL_RESTART:
        OnShellRestart();
        return 0;
    case WM_FATAL_EXCEPTION:
        OnFatalException();
        return 0;
    case WM_HOOKED_CHANGED:
        OnHookedChanged();
        return 0;
    case WM_COMMAND:
        // Only the low 16 bits of wParam carry the command id.
        OnCommand(static_cast<UINT>(wParam & 0xFFFF));
        return 0;
    // Closing the window takes the same path as the Exit command.
    case platform::WM_CLOSE:
        OnCommand(ID_APP_EXIT);
        return 0;
    case platform::WM_DESTROY:
        OnDestroy();
        return 0;
    default:
        return platform::MessageWindow::WindowProc(msg, wParam, lParam);
    }
}

void CMainFrame::OnTimer(platform::UINT_PTR id) {
    // The hand-over timer is handled outside the try block and skips the heartbeat test.
    if (id == kHandOverTimer) {
        handOverTick();
        return;
    }
    try {
        heartbeatTest();
        watchTick(id);
    } catch (...) {
        // Any exception during a tick shows a 30-second box. Type 0 gives a single OK button,
        // which also answers Escape.
        TimedMessageBox(nullptr, "Severe Error!!!", "ToolHelp", 0, 30000);
    }
}

// Acts only while the message watchdog is on and the last marker received was IAMALIVE. For
// example, with wdDelayMs at 5000, a heartbeat 6000 ms ago makes a report, but one exactly 5000 ms
// ago does not, because the test is strictly greater.
void CMainFrame::heartbeatTest() {
    if (!m_messageWD || m_aliveState != AliveState::Alive) return;
    const DWORD silence = platform::tickCountMs() - m_lastAliveTime;
    if (silence <= m_settings.wdDelayMs) return;
    // Nothing is reset: every tick reports again until a heartbeat comes.
    m_app.reportToMailSlot(kFatalReport);
    LUMO_TRACE(5, "CMainFrame::OnTimer() Msg WD: Report Fatal Exception to mail slot!!!! \n");
    if (m_forceReboot) {
        LUMO_TRACE(1, "rebooting!!!! Fatal Exception!!!!");
        m_app.Reboot();
    }
}

// With spying off (state not 1), the program is only checked for stalls and is never relaunched.
// With spying on, a dead program clears the hook flag and the stall count, and is relaunched only
// when m_reload shows the watchdog ended it.
void CMainFrame::watchTick(platform::UINT_PTR id) {
    if (id == kReportTimer) {
        m_app.reportToMailSlot(kFatalReport);
        return;
    }
    if (id != kWatchTimer) return;
    const bool checkStall = m_settings.checkStallMode == 1;
    if (m_serverWatchState.load() != 1) {
        if (m_app.IsAlive() && checkStall) m_app.isProcessStalled();
        return;
    }
    if (m_app.IsAlive()) {
        if (checkStall) m_app.isProcessStalled();
        return;
    }
    LUMO_TRACE(5, "CMainFrame::OnTimer() Process Not Exists \n");
    if (m_app.Hooked()) m_app.SetHooked(false);
    m_app.SetStallCount(0);
    if (!m_reload) return;
    LUMO_TRACE(5, "CMainFrame::OnTimer() I terminated it,so now loading... %s %s", DateText().c_str(),
               TimeText().c_str());
    // The watch timer is stopped during Launch and started again whatever the outcome.
    platform::KillTimer(hwnd(), kWatchTimer);
    const bool started = m_app.Launch();
    platform::SetTimer(hwnd(), kWatchTimer, timerPeriod(m_settings.idleLoopSlice));
    // A launch that failed is tried again on the next tick.
    if (started) {
        m_reload = false;
        programRecovered();
    }
}

LRESULT CMainFrame::OnCopyData(LPARAM lParam) {
    LUMO_TRACE(5, "CMainFrame::OnCopyData()\n");
    const auto* data = reinterpret_cast<const platform::COPYDATASTRUCT*>(lParam);
    // Empty data returns 1, the same as accepted data; only a message from a foreign sender
    // returns 0.
    if (data == nullptr || data->lpData == nullptr) return 1;
    // Another program's word says nothing about the supervised one: only its
    // own process counts, as the system names the sender. A watchdog whose
    // command line names no program hears whoever speaks (also once its
    // Terminate Night Mode named the night program it looked for).
    if (!m_app.CommandLine().empty() && !m_app.IsSupervised(static_cast<pid_t>(platform::senderProcessId()))) {
        LUMO_TRACE(5, "CMainFrame::OnCopyData() not from the supervised program: ignored\n");
        return 0;
    }
    // The text is read within the size it came with: a sender's missing
    // terminator must not make the search run on past the data.
    const std::string_view text(static_cast<const char*>(data->lpData), data->cbData);
    // The two markers are searched for separately, so text holding both ends in Dead, because that
    // check runs second.
    if (text.find(kAlive) != std::string_view::npos) {
        m_aliveState = AliveState::Alive;
        m_lastAliveTime = platform::tickCountMs();
        LUMO_TRACE(5, "CMainFrame::OnCopyData() Process Alive\n");
        programRecovered();
    }
    if (text.find(kDead) != std::string_view::npos) {
        m_aliveState = AliveState::Dead;
        LUMO_TRACE(5, "CMainFrame::OnCopyData() Process Dead\n");
    }
    return 1;
}

// It takes two stall verdicts in a row to act. The first sets the count to 1; the second resets
// it, reports, and terminates the program when spying. A verdict of 0 (not stalled) in between
// resets the count.
void CMainFrame::OnWindowStalled(WPARAM stalled) {
    platform::KillTimer(hwnd(), kWatchTimer);
    bool restartTimer = true;
    try {
        if (stalled == 0) {
            m_app.SetStallCount(0);
        } else if (m_app.StallCount() == 0) {
            m_app.SetStallCount(1);
            traceWithTime("CMainFrame::OnWindowStalled() process is Stalled first time");
        } else {
            m_app.SetStallCount(0);
            traceWithTime("CMainFrame::OnWindowStalled() process is Stalled second time");
            m_app.reportToMailSlot(kFatalReport);
            if (m_serverWatchState.load() != 1) {
                traceWithTime("CMainFrame::OnWindowStalled() NSM(Not Spy Mode) process is Stalled");
            } else if (TerminateStep(false)) {
                restartTimer = false;  // the terminate step has started the tick again
            } else {
                traceWithTime("CMainFrame::OnWindowStalled() processTerminate() failed");
            }
        }
    } catch (...) {
        LUMO_TRACE(5, "CMainFrame::OnWindowStalled()\nSevere Error!!!");
    }
    if (restartTimer) restartWatchTimer();
}

// Returns whether the program was terminated; on success, m_reload makes the next watch tick
// relaunch it. force is passed straight to processTerminate.
bool CMainFrame::TerminateStep(bool force) {
    platform::KillTimer(hwnd(), kWatchTimer);
    const bool done = m_app.processTerminate(force);
    if (done) {
        LUMO_TRACE(5, "CMainFrame::OnWindowStalled() processTerminate success");
        m_reload = true;
    }
    restartWatchTimer();
    return done;
}

void CMainFrame::restartWatchTimer() {
    platform::SetTimer(hwnd(), kWatchTimer, timerPeriod(m_settings.idleLoopSlice));
}

// The reload atom is created anew for the new watchdog, whose OnCreate finds it, deletes it and
// sets m_reload.
void CMainFrame::OnShellRestart() {
    if (platform::GlobalFindAtom(kReloadAtom)) platform::GlobalDeleteAtom(kReloadAtom);
    platform::GlobalAddAtom(kReloadAtom);
    LUMO_TRACE(5, "CMainFrame::OnShellRestart() Restarting the shell...");
    // The new watchdog relaunches the program; this one does not meanwhile.
    platform::KillTimer(hwnd(), kWatchTimer);
    // The watchdog's own program file, beside it.
    platform::SetLastError(0);
    // The successor starts in a new session; a result of 0 means it did not start.
    const pid_t successor =
        m_app.StartProgram((platform::executableFolder() / kWatchdogProgram).string(), {}, platform::ProcessGroup::NewSession);
    if (successor == 0) {
        m_app.MyGetLastError();
        goOnAfterFailedRestart("could not be started");
        return;
    }
    // This watchdog ends once the new one is up, not before: on a display
    // that only the two use, the last client's leaving makes the X server
    // start afresh, and the new one's connection made meanwhile fails.
    m_successor = successor;
    // Start time of the hand-over, checked against kHandOverLimitMs in handOverTick.
    m_handOverStartMs = platform::tickCountMs();
    platform::SetTimer(hwnd(), kHandOverTimer, kHandOverCheckMs);
}

// Hand-over succeeds only when a published window belongs to the successor's pid and that process
// still runs. The exit is then posted, so it happens after this timer message has returned.
void CMainFrame::handOverTick() {
    if (m_successor == 0) return;
    for (const platform::HWND window : platform::publishedWindows()) {
        if (platform::windowProcessId(window) == static_cast<DWORD>(m_successor) &&
            platform::processRuns(m_successor)) {
            platform::KillTimer(hwnd(), kHandOverTimer);
            m_successor = 0;
            platform::PostMessage(hwnd(), WM_COMMAND, ID_APP_EXIT, 0);
            return;
        }
    }
    // A successor that has ended without publishing a window is given up at once. One that runs
    // but shows no window for more than 60000 ms is killed first and then given up.
    if (!platform::processRuns(m_successor)) {
        goOnAfterFailedRestart("ended before it came up");
    } else if (platform::tickCountMs() - m_handOverStartMs > kHandOverLimitMs) {
        ::kill(m_successor, SIGKILL);
        goOnAfterFailedRestart("did not come up in time and was ended");
    }
}

// Undoes the hand-over: no new watchdog will use the reload atom, so it is deleted. This watchdog
// then sets m_reload itself and restarts the watch timer that OnShellRestart stopped.
void CMainFrame::goOnAfterFailedRestart(const char* why) {
    platform::KillTimer(hwnd(), kHandOverTimer);
    m_successor = 0;
    // No watchdog takes the reload over: this one relaunches the program.
    if (platform::GlobalFindAtom(kReloadAtom)) platform::GlobalDeleteAtom(kReloadAtom);
    const std::string program = m_app.ProgramName();
    LUMO_TRACE(1, "CMainFrame::OnShellRestart() the new watchdog %s: this watchdog goes on and starts %s again", why,
               program.c_str());
    std::fprintf(stderr, "gantrel: the restarted watchdog %s; this watchdog goes on and starts %s again\n", why,
                 program.c_str());
    m_reload = true;
    m_app.RestartDebugger();
    restartWatchTimer();
}

// In mail-slot mode 1, the report repeats on kReportTimer every mailSlotTimeout ms (at least 10)
// until programRecovered runs; in any other mode it is sent once.
void CMainFrame::OnFatalException() {
    m_app.reportToMailSlot(kFatalReport);
    if (m_settings.mailSlotMode == 1) {
        platform::SetTimer(hwnd(), kReportTimer, timerPeriod(m_settings.mailSlotTimeout));
        m_reportRepeating = true;
    }
}

// Runs on a heartbeat, after a successful relaunch and when the program is hooked; it does nothing
// while no report is repeating.
void CMainFrame::programRecovered() {
    // The report repeats while the fault lasts: the program runs again.
    if (!m_reportRepeating) return;
    platform::KillTimer(hwnd(), kReportTimer);
    m_reportRepeating = false;
}

void CMainFrame::OnHookedChanged() {
    refreshTip();
    if (m_app.Hooked()) programRecovered();
}

// For example, with debug mode 1, spying on and the program hooked, the tip joins "Spying....",
// the program's title with " is Hooked...", and "Watch Dog Is Active...", cut to 63 characters if
// longer.
std::string CMainFrame::BuildTip() const {
    std::string tip;
    const WORD state = m_serverWatchState.load();
    if (m_settings.debugMode == 1) tip += state == 1 ? LoadString(kStrSpying) : LoadString(kStrNotSpying);
    // The hooked part appears only when the state is 0 or 1.
    if (m_app.Hooked() && (state == 0 || state == 1)) tip += ProgramTitle(m_app.ProgramName()) + " is Hooked...";
    tip += m_messageWD ? LoadString(kStrWatchDogActive) : LoadString(kStrWatchDogNotActive);
    if (tip.size() > kMaxTip) tip.resize(kMaxTip);
    return tip;
}

void CMainFrame::refreshTip() {
    const std::string tip = BuildTip();
    if (m_tray) m_tray->SetTip(tip);
    if (CGantrelWnd* window = m_app.VisibleWindow()) window->SetTip(tip);
}

void CMainFrame::OnCommand(UINT id) {
    switch (id) {
    case ID_SPY:
        // Toggles spying: 1 becomes 0, and any other value becomes 1.
        m_serverWatchState = m_serverWatchState.load() == 1 ? 0 : 1;
        refreshTip();
        break;
    case ID_WD_FINISH:
        m_messageWD = false;
        refreshTip();
        break;
    case ID_WD_START:
        m_messageWD = true;
        refreshTip();
        break;
    case ID_APP_ABOUT:
        CAboutDlg::Show();
        break;
    case ID_APP_EXIT:
        m_app.Exit();
        break;
    case ID_LOAD_DAY_MODE:
        startMode(kDayModeProgram, platform::ProcessGroup::Inherit);
        break;
    case ID_LOAD_NIGHT_MODE:
        startMode(kNightModeProgram, platform::ProcessGroup::NewSession);
        break;
    case ID_TERMINATE_DAY_MODE:
        terminateDayMode();
        break;
    case ID_TERMINATE_NIGHT_MODE:
        terminateNightMode();
        break;
    // Night Mode is checked first; if neither program runs, nothing happens.
    case ID_SWITCH_MODE:
        if (m_app.FindProcess(kNightModeProgram, false)) {
            terminateNightMode();
            startMode(kDayModeProgram, platform::ProcessGroup::Inherit);
        } else if (m_app.FindProcess(kDayModeProgram, false)) {
            terminateDayMode();
            startMode(kNightModeProgram, platform::ProcessGroup::NewSession);
        }
        break;
    case ID_LOOK_FOR_NIGHT:
        m_app.FindProcess(kNightModeProgram, true);
        break;
    default:
        break;  // ID_NOTHING and anything unknown
    }
}

void CMainFrame::startMode(const char* program, platform::ProcessGroup group) {
    platform::SetLastError(0);
    if (!m_app.StartProgram(program, {}, group)) m_app.MyGetLastError();
}

// Asks Day Mode to end once, then checks once a second for up to ten seconds, blocking the window
// thread meanwhile. A stop box appears only if it still runs after that.
void CMainFrame::terminateDayMode() {
    m_app.FindProcess(kDayModeProgram, true);
    for (int i = 0; i < 10; ++i) {
        if (!m_app.FindProcess(kDayModeProgram, false)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    if (m_app.FindProcess(kDayModeProgram, false)) ShowStopBox("Day Mode was not terminated.");
}

void CMainFrame::terminateNightMode() {
    // The program name stays changed afterwards, so later checks and heartbeats concern this
    // program.
    m_app.SetProgramName("TRENNICK.EXE");
    m_app.processTerminate(false);
}

}  // namespace gantrel
