/*
 * Runs the watchdog. It reads its settings, creates the main frame and, if asked, a visible
 * window; in debug mode 1 it also fixes the supervised command line, starts the program when it is
 * not running and starts the debugger thread. The supervised process is found by name, keeping
 * only those whose instance matches m_instance, and the pid the watchdog launched is preferred.
 * The program name, command line, instance and current pid are shared under m_lock. Ending the
 * program goes from SIGTERM through a timed wait to SIGKILL, and the kill is left to the debugger
 * thread when that thread is the caller.
 */
#include "gantrel/tool_help_app.h"

#include "common/instance_switch.h"
#include "common/lumo_deb.h"
#include "common/version_stamp.h"
#include "gantrel/command_line.h"
#include "gantrel/debug_event_thread.h"
#include "gantrel/exception_names.h"
#include "gantrel/gantrel_dialogs.h"
#include "gantrel/log_time.h"
#include "gantrel/main_frame.h"
#include "gantrel/watch_settings.h"
#include "platform/last_error.h"
#include "platform/local_bus.h"
#include "platform/mailslot.h"
#include "platform/process.h"
#include "platform/termination_signals.h"

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace gantrel {
namespace {

using Clock = std::chrono::steady_clock;

// Polling step of the termination waits: processTerminate checks once per kPollMs whether the
// process still runs.
constexpr DWORD kPollMs = 1000;
// Pause after the kill before the last wait; with kGoneWaitMs a kill is reported as failed after
// about 13 seconds.
constexpr DWORD kAfterKillMs = 3000;
constexpr DWORD kGoneWaitMs = 10000;

// Each byte goes through unsigned char, so bytes above 127 reach std::toupper as valid values;
// handleCommandLine stores the program name this way.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The watchdog's own command line as one text, a word with blanks quoted.
std::string joined(const std::vector<std::string>& args) {
    // For the words {"a b", "", "c"} the text is "a b" in quotes, then a pair of quotes, then c,
    // separated by single blanks; only empty words and words holding a blank or tab are quoted.
    std::string text;
    for (const auto& word : args) {
        if (!text.empty()) text += ' ';
        const bool quote = word.empty() || word.find_first_of(" \t") != std::string::npos;
        text += quote ? "\"" + word + "\"" : word;
    }
    return text;
}

void sleepMs(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A process that can be signalled is one the watchdog may act on ("opened").
bool canOpen(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

CToolHelpApp::CToolHelpApp(std::vector<std::string> args) : m_args(std::move(args)) {}

// The destructor also ends the instance; the m_initialised check turns the second call, after
// Run's, into a no-op.
CToolHelpApp::~CToolHelpApp() { ExitInstance(); }

bool CToolHelpApp::InitInstance() {
    // Set first so that ExitInstance, called by Run after a failed start, still releases what was
    // created before the failure.
    m_initialised = true;
    RecordModuleVersion("Gantrel", nullptr);
    LumoDebCreate(kLumoDebFromFile);
    LUMO_TRACE(5, "Gantrel started ....");
    gpLumoDeb->SetPrefix("Gantrel: ");
    LumoDebSetIniName("GANTREL.INI");

    m_frame = std::make_unique<CMainFrame>(*this);
    if (!m_frame->Create()) {
        LUMO_TRACE(1, "CToolHelpApp::InitInstance() the main window cannot be created");
        return false;
    }
    // The frame's window handle is kept for posts made from other threads, as probeWindows and
    // SetHooked do.
    m_mainWindow = m_frame->hwnd();
    // Process lookups need /proc; without it FindProcess and FindSupervised return false.
    BindSnapshotFunctions();

    m_mailSlot = ReadMailSlot();
    if (ReadShowMainWindow() != 0) {
        m_visible = std::make_unique<CGantrelWnd>(*this);
        m_visible->SetTip(m_frame->BuildTip());
        m_visible->show();
    }

    // Only debug mode 1 supervises a program; in any other mode the watchdog runs with its windows
    // alone.
    if (m_frame->Settings().debugMode == 1) {
        // handleCommandLine sets the program name, command line and instance that IsAlive and
        // Launch read just below; with no usable command line the start fails.
        if (!handleCommandLine()) return false;
        // From here the debugger thread reaps the watchdog's children.
        m_debuggerReaps = true;
        // The watchdog starts the program it supervises when it does not run yet.
        if (!IsAlive() && Launch()) m_frame->ProgramStarted();
        m_debugThread = std::make_unique<CDebugEventThread>(*this, *m_frame);
        if (!m_debugThread->Start()) {
            LUMO_TRACE(1, "CToolHelpApp::InitInstance() the debugger thread cannot be started");
            return false;
        }
    }
    return true;
}

// Replaces the debugger thread, asking the old one to stop before the new one is created; outside
// debug mode 1 nothing happens.
void CToolHelpApp::RestartDebugger() {
    if (!m_frame || m_frame->Settings().debugMode != 1) return;
    if (m_debugThread) m_debugThread->Stop();
    m_debugThread = std::make_unique<CDebugEventThread>(*this, *m_frame);
    if (!m_debugThread->Start()) LUMO_TRACE(1, "CToolHelpApp::RestartDebugger() the debugger thread cannot be started");
}

int CToolHelpApp::ExitInstance() {
    // Clearing the flag first means Run's call and the destructor's never release the same things
    // twice.
    if (!m_initialised) return 0;
    m_initialised = false;
    // The debugger thread is stopped before the frame goes, since it was built with references to
    // this object and to the frame.
    if (m_debugThread) {
        m_debugThread->Stop();
        m_debugThread.reset();
    }
    m_visible.reset();
    if (m_frame) {
        m_frame->destroy();
        m_frame.reset();
    }
    m_mainWindow = 0;
    LumoDebDestroy();
    return 0;
}

int CToolHelpApp::Run() {
    // A request to end by signal (SIGTERM, SIGINT) ends the watchdog as its
    // Exit command does: the window goes (the watch state is written, the tray
    // icon removed) and the debugged program is let go as it was.
    platform::TerminationSignals endRequests([this](int signal) {
        LUMO_TRACE(3, "CToolHelpApp::Run() signal %d: the watchdog exits", signal);
        Exit();
    });
    // A failed start still goes through ExitInstance to release what InitInstance had created, and
    // Run returns 1.
    if (!InitInstance()) {
        ExitInstance();
        return 1;
    }
    const int code = QCoreApplication::exec();
    ExitInstance();
    return code;
}

// exit(0) only asks the loop to return, so exec in Run returns 0 and ExitInstance then finishes
// the work.
void CToolHelpApp::Exit() {
    if (m_frame) m_frame->destroy();
    QCoreApplication::exit(0);
}

bool CToolHelpApp::BindSnapshotFunctions() {
    m_snapshotBound = ::access("/proc/self/stat", R_OK) == 0;
    return m_snapshotBound;
}

// Takes the first process of that name as m_processId, with no instance check; closeWindowsToo
// sends it SIGTERM.
bool CToolHelpApp::FindProcess(const std::string& name, bool closeWindowsToo) {
    std::lock_guard lock(m_lock);
    if (!m_snapshotBound || name.empty()) return false;
    const std::vector<pid_t> found = platform::findProcesses(name);
    if (found.empty()) return false;
    m_processId = found.front();
    if (closeWindowsToo) closeWindows(found.front());
    return true;
}

bool CToolHelpApp::FindSupervised() {
    std::lock_guard lock(m_lock);
    if (!m_snapshotBound || m_programName.empty()) return false;
    std::vector<pid_t> found = platform::findProcesses(m_programName);
    // The process the watchdog started is its own whatever it reads as (its
    // arguments cannot be read while it is still being started).
    const pid_t launched = m_launchedPid.load();
    // Example: with found {40, 52} and launched 52, pid 52 stays whatever its arguments read, and
    // 40 stays only if its instance equals m_instance.
    std::erase_if(found, [&](pid_t pid) {
        return pid != launched && InstanceOfArguments(platform::processArguments(pid)) != m_instance;
    });
    if (found.empty()) return false;
    // The launched pid wins when it is among the matches; otherwise the first remaining pid in
    // findProcesses' order becomes m_processId.
    m_processId = std::find(found.begin(), found.end(), launched) != found.end() ? launched : found.front();
    return true;
}

bool CToolHelpApp::IsAlive() { return FindSupervised(); }

// The answer rests on a fresh lookup, so a pid seen earlier that no longer matches gives false.
bool CToolHelpApp::IsSupervised(pid_t pid) {
    std::lock_guard lock(m_lock);
    return pid > 0 && FindSupervised() && m_processId.load() == pid;
}

// Answers true whenever the supervised program is found, whatever the probe finds; the probe's
// outcome reaches the main window as WM_WINDOW_STALLED.
bool CToolHelpApp::isProcessStalled() {
    try {
        std::lock_guard lock(m_lock);
        if (!FindSupervised()) return false;
        probeWindows(m_processId.load(), platform::WM_NULL, true);
        return true;
    } catch (...) {
        TimedMessageBox(nullptr, "Severe Error!!!\nCToolHelpApp::isProcessStalled()", "ToolHelp", 0, 30000);
        return false;
    }
}

// Sends msg to each published window of pid in turn, waiting up to kProbeTimeoutMs for each, and
// stops at the first that does not answer. With notify, every window probed posts
// WM_WINDOW_STALLED: 1 for no answer, 0 for an answer.
void CToolHelpApp::probeWindows(pid_t pid, UINT msg, bool notify) {
    for (const platform::HWND window : platform::publishedWindows()) {
        if (platform::windowProcessId(window) != static_cast<DWORD>(pid)) continue;
        // A flag still set means a send is already under way; that is only traced, not waited for.
        if (m_probeSending.load()) {
            LUMO_TRACE(5, "%s %s %s", "MyEnumWindowsProc sending now...", DateText().c_str(), TimeText().c_str());
        }
        m_probeSending = true;
        // Cleared so that the code read after a failed send comes from that send alone.
        platform::SetLastError(0);
        platform::DWORD_PTR answer = 0;
        const bool answered =
            platform::SendMessageTimeout(window, msg, 0, 0, platform::SMTO_BLOCK | platform::SMTO_ABORTIFHUNG,
                                         kProbeTimeoutMs, &answer) != 0;
        m_probeSending = false;
        if (!answered) {
            // A failed send that left no error code is taken as a timeout.
            if (platform::GetLastError() != 0) {
                MyGetLastError();
            } else {
                LUMO_TRACE(5, "SendMessageTimeout() failed TIMEOUT...");
            }
        }
        if (notify && platform::IsWindow(m_mainWindow.load())) {
            platform::PostMessage(m_mainWindow.load(), WM_WINDOW_STALLED, answered ? 0 : 1, 0);
        }
        if (!answered) break;
    }
}

void CToolHelpApp::closeWindows(pid_t pid) {
    // A program's windows here are its frames, not the message windows it
    // publishes (whose close would only take them off the bus): the close
    // that all of them honour as their close box is the request to end.
    ::kill(pid, SIGTERM);
}

// Returns the new pid, or 0 when the start failed. Once m_debuggerReaps is set the child is
// forgotten rather than released, leaving it to the debugger thread.
pid_t CToolHelpApp::StartProgram(const std::string& program, const std::vector<std::string>& args,
                                 platform::ProcessGroup group) {
    platform::Process process = platform::Process::start(program, args, std::string(), group);
    if (!process.valid()) return 0;
    const pid_t pid = process.pid();
    if (m_debuggerReaps) {
        process.forget();
    } else {
        process.release();
    }
    return pid;
}

// The first word of the stored command line is the program and the rest are its arguments; an
// empty command line fails with ERROR_FILE_NOT_FOUND.
bool CToolHelpApp::Launch() {
    std::lock_guard lock(m_lock);
    std::vector<std::string> words = SplitCommandLine(m_commandLine);
    platform::SetLastError(0);
    bool started = false;
    if (words.empty()) {
        platform::SetLastError(ERROR_FILE_NOT_FOUND);
    } else {
        const std::string program = words.front();
        words.erase(words.begin());
        const pid_t pid = StartProgram(program, words, platform::ProcessGroup::NewSession);
        // Kept so FindSupervised accepts this pid before its arguments can be read.
        if (pid != 0) m_launchedPid = pid;
        started = pid != 0;
    }
    MyGetLastError();
    return started;
}

// Answers true when no supervised program is found or it ends. Example: with closeWaitMs 60000 and
// a program that ignores SIGTERM, the poll ends after about 61 seconds, then the kill and up to 13
// more seconds follow; with force the kill comes after one poll of a second.
bool CToolHelpApp::processTerminate(bool force) {
    std::lock_guard lock(m_lock);
    if (!FindSupervised()) {
        LUMO_TRACE(5, "CMainFrame::processTerminate() GetProcessList() failed");
        return true;
    }
    const pid_t pid = m_processId.load();
    // A pid that cannot be signalled because it is gone counts as ended; any other refusal, such
    // as EPERM, is a failure.
    if (!canOpen(pid)) {
        if (errno == ESRCH) return true;
        platform::setLastErrorFromErrno(errno);
        MyGetLastError();
        LUMO_TRACE(5, "CMainFrame::processTerminate() Severe Error!!!");
        return false;
    }
    if (!force) closeWindows(pid);
    // Without a frame the wait for a polite end is 60000 ms.
    const DWORD closeWaitMs = m_frame ? m_frame->Settings().closeWaitMs : 60000;
    const auto start = Clock::now();
    for (;;) {
        if (!platform::processRuns(pid)) return true;
        sleepMs(kPollMs);
        if (force || Clock::now() - start > std::chrono::milliseconds(closeWaitMs)) break;
    }
    LUMO_TRACE(5, force ? "CMainFrame::processTerminate() call TerminateProcess()"
                        : "CMainFrame::processTerminate() EnumWindows() with WM_CLOSE FAILED. call TerminateProcess()");
    if (!KillProcess(pid)) MyGetLastError();
    // Once the kill is sent, the program counts as no longer hooked and the main window is told.
    SetHooked(false);
    sleepMs(kAfterKillMs);
    const auto giveUp = Clock::now() + std::chrono::milliseconds(kGoneWaitMs);
    for (;;) {
        if (!platform::processRuns(pid)) return true;
        if (Clock::now() >= giveUp) break;
        sleepMs(kPollMs);
    }
    LUMO_TRACE(5, "CMainFrame::processTerminate() TerminateProcess() failed on timeout");
    // The program is still there: the termination failed, whatever was asked.
    return false;
}

bool CToolHelpApp::KillProcess(pid_t pid) {
    // The debugger thread ends the program it debugs itself: the program's
    // last stops wait for that thread, which would otherwise be waiting here.
    if (m_debugThread && m_debugThread->OnItsThread() && m_debugThread->TerminateDebugged(pid, kGoneWaitMs)) {
        return true;
    }
    // ESRCH counts as success, since a process already gone needs no kill.
    if (::kill(pid, SIGKILL) == 0 || errno == ESRCH) return true;
    platform::setLastErrorFromErrno(errno);
    return false;
}

bool CToolHelpApp::reportToMailSlot(const char* text) {
    LUMO_TRACE(5, "reportToMailSlot() : reporting mail slot lpszMsg=%s... %s %s", text, DateText().c_str(),
               TimeText().c_str());
    // The slot is opened anew for each report.
    platform::MailslotClient slot(m_mailSlot);
    // A reader that does not read loses the report rather than hold the watchdog.
    slot.setWriteTimeoutMs(0);
    if (!slot.isOpen()) {
        LUMO_TRACE(5, "CToolHelpApp::reportToMailSlot(%s) CreateFile failed... %s %s", text, DateText().c_str(),
                   TimeText().c_str());
        MyGetLastError();
        return false;
    }
    // The terminating zero is written too, so the report "FatalExp" takes 9 bytes.
    if (!slot.write(text, static_cast<DWORD>(std::strlen(text) + 1))) {
        LUMO_TRACE(5, "CToolHelpApp::reportToMailSlot(%s) WriteFile failed... %s %s", text, DateText().c_str(),
                   TimeText().c_str());
        MyGetLastError();
        return false;
    }
    LUMO_TRACE(5, "CToolHelpApp::reportToMailSlot(%s) WriteFile success!!... %s %s", text, DateText().c_str(),
               TimeText().c_str());
    return true;
}

// Returns the exception's class as an int. Only a fatal class is traced, with the instruction
// pointer read through the thread table; it is 0 when the thread is not recorded or its context
// cannot be read.
int CToolHelpApp::Handle_EXCEPTION_DEBUG_EVENT(const platform::DebugEvent& event, const CThreadTable& threads,
                                              const platform::ProcessDebugger& debugger) {
    std::uint64_t instruction = 0;
    if (const auto handle = threads.Find(event.threadId)) {
        if (const auto pointer = debugger.instructionPointer(*handle)) {
            instruction = *pointer;
        } else {
            LUMO_TRACE(5, "Handle_EXCEPTION_DEBUG_EVENT: GetThreadContext() failed");
        }
    }
    const ExceptionClass kind = ClassifyException(event.exceptionCode);
    if (kind == ExceptionClass::Fatal) {
        m_exceptionName = GetExceptionName(event.exceptionCode);
        char line[512];
        std::snprintf(line, sizeof line,
                      "Handle_EXCEPTION_DEBUG_EVENT: ProcessID=%ld, ProcessID=%ld, dwFirstChance=%ld, Exception: %s, "
                      "Instruction = %#.8llx, Address = %#.8llx",
                      static_cast<long>(event.processId), static_cast<long>(debugger.processId()),
                      static_cast<long>(event.firstChance ? 1 : 0), m_exceptionName.c_str(),
                      static_cast<unsigned long long>(instruction),
                      static_cast<unsigned long long>(event.exceptionAddress));
        LUMO_TRACE(5,
                   "********************Fatal Exception Chance# %ld %s "
                   "%s********************************************\n",
                   static_cast<long>(event.firstChance ? 1 : 0), DateText().c_str(), TimeText().c_str());
        LUMO_TRACE(5, "%s", line);
        LUMO_TRACE(5, "****************************************************************\n");
    }
    return static_cast<int>(kind);
}

// Always returns true; it only traces the message for a nonzero last error.
bool CToolHelpApp::MyGetLastError() {
    std::lock_guard lock(m_lock);
    const DWORD code = platform::GetLastError();
    if (code != 0) LUMO_TRACE(5, "MyGetLastError():%s", platform::systemMessage(code).c_str());
    return true;
}

// Runs the configured reboot command, or the default one when there is no frame, in a new session;
// an empty command is only traced.
void CToolHelpApp::Reboot() {
    const std::string command = m_frame ? m_frame->Settings().rebootCommand : std::string(kDefaultRebootCommand);
    std::vector<std::string> words = SplitCommandLine(command);
    if (words.empty()) {
        LUMO_TRACE(1, "CToolHelpApp::Reboot() no reboot command is set");
        return;
    }
    const std::string program = words.front();
    words.erase(words.begin());
    platform::SetLastError(0);
    if (!StartProgram(program, words, platform::ProcessGroup::NewSession)) {
        LUMO_TRACE(1, "CToolHelpApp::Reboot() \"%s\" cannot be started", command.c_str());
        MyGetLastError();
    }
}

// Queues three beeps on the application's loop so they can be asked for from any thread; under an
// application without widgets nothing sounds.
void CToolHelpApp::Beep3() {
    for (int i = 0; i < 3; ++i) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) QApplication::beep();
            },
            Qt::QueuedConnection);
    }
}

// The command line comes from the arguments, else from the stored setting, else from a dialog; a
// cancelled dialog or a text with no valid program name fails with m_programName left empty.
bool CToolHelpApp::handleCommandLine() {
    std::string text = joined(m_args);
    {
        std::lock_guard lock(m_lock);
        m_programName.clear();
    }
    if (text.empty()) text = ReadCmdLine();
    if (text.empty()) {
        LUMO_TRACE(5, "handleCommandLine() No file in cmd line and in Registry... %s %s", DateText().c_str(),
                   TimeText().c_str());
        const std::optional<std::string> typed = CCommandLineDlg::Ask();
        if (!typed) return false;
        text = *typed;
    }
    const std::optional<std::string> name = ProgramNameOfCommandLine(text);
    if (!name) {
        LUMO_TRACE(5, "Illegal application name \n");
        return false;
    }
    // Cut before it is stored and split, so the stored, kept and split forms agree.
    if (text.size() > kMaxCommandLine) text.resize(kMaxCommandLine);
    // File names are case-sensitive here: the command line is kept as typed
    // (the name is compared without regard to case).
    WriteCmdLine(text);
    std::vector<std::string> args = SplitCommandLine(text);
    // The program word is dropped so the instance is read from the arguments alone.
    args.erase(args.begin());
    std::lock_guard lock(m_lock);
    m_programName = upper(*name);
    m_commandLine = text;
    m_instance = InstanceOfArguments(args);
    return true;
}

// These strings are copied under m_lock, the same lock their writer handleCommandLine holds.
std::string CToolHelpApp::ProgramName() const {
    std::lock_guard lock(m_lock);
    return m_programName;
}

void CToolHelpApp::SetProgramName(const std::string& name) {
    std::lock_guard lock(m_lock);
    m_programName = name;
}

std::string CToolHelpApp::CommandLine() const {
    std::lock_guard lock(m_lock);
    return m_commandLine;
}

std::string CToolHelpApp::Instance() const {
    std::lock_guard lock(m_lock);
    return m_instance;
}

// wParam carries the new state, 1 or 0; without a live main window only the flag changes.
void CToolHelpApp::SetHooked(bool hooked) {
    m_hooked = hooked;
    if (const platform::HWND window = m_mainWindow.load(); platform::IsWindow(window)) {
        platform::PostMessage(window, WM_HOOKED_CHANGED, hooked ? 1 : 0, 0);
    }
}

}  // namespace gantrel
