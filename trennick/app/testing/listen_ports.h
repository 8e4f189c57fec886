#pragma once
// Ports that listening programs picked for themselves. A test never finds a
// port free, releases it and hands it on: a neighbour may take it meanwhile.
// Each listener binds port 0 and says which port it got: the stand-in site
// and the recorder program started with "/P=*" say "listening on port N"
// (the site on its standard output, the program on standard error), an
// in-process program tells it through its link.
//
// LoggedSite: the stand-in site as a process of its own on a port of its
// choosing, its output in a log of the test's home, its commands from the
// test when it is given SiteCommands; it is asked to end (SIGTERM) when the
// object goes.

#include "platform/process.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/testing/app_test_support.h"
#include "trennick/net/inet_connection.h"
#include "trennick/station/station.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace apptest {

// The port named by the last "listening on port N" of a program's output; 0
// when it said none.
inline WORD saidPort(const std::string& output) {
    static const std::string said = "listening on port ";
    const std::size_t at = output.rfind(said);
    if (at == std::string::npos) return 0;
    const long port = std::strtol(output.c_str() + at + said.size(), nullptr, 10);
    return port > 0 && port <= 65535 ? static_cast<WORD>(port) : 0;
}

// Waits (running the Qt loop) until the output file names a port; 0 when it
// never did.
inline WORD waitForSaidPort(const std::filesystem::path& output,
                            std::chrono::milliseconds guard = std::chrono::seconds(60)) {
    WORD port = 0;
    pumpUntil([&] { return (port = saidPort(readAll(output))) != 0; }, guard);
    return port;
}

// Says "listening on port N" in the file, written whole in one step (a
// temporary renamed): for a child whose parent waits for the port.
inline void tellListenPort(const std::filesystem::path& file, WORD port) {
    const std::filesystem::path temporary = file.string() + ".tmp";
    std::ofstream(temporary) << "listening on port " << port << "\n";
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
}

// The port an in-process program started with "/P=*" listens on, once it
// listens; 0 when it never did.
inline WORD listeningPort(trennick::CMainFrame& frame, std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    trennick::CInetConnection* inet = frame.Station().Inet();
    if (inet == nullptr || !pumpUntil([&] { return frame.Connection()->IsListeningFor(2) != FALSE; }, guard)) return 0;
    return inet->GetBoundListenPort();
}

// The commands a test gives the stand-in site ("alarm 3"): a pipe in the
// file system that the site reads as its standard input. The test holds it
// open both ways, so the site's open does not wait for a writer and a command
// is read the moment it is sent.
class SiteCommands {
public:
    explicit SiteCommands(const std::filesystem::path& path) : m_path(path) {
        if (::mkfifo(path.c_str(), 0600) == 0) m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~SiteCommands() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SiteCommands(const SiteCommands&) = delete;
    SiteCommands& operator=(const SiteCommands&) = delete;

    bool valid() const { return m_fd >= 0; }
    const std::filesystem::path& path() const { return m_path; }
    // The lines in one write: the site reads them together.
    bool send(const std::string& lines) {
        return m_fd >= 0 && ::write(m_fd, lines.data(), lines.size()) == ssize_t(lines.size());
    }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

class LoggedSite {
public:
    // `options`: the site's command line besides its port (shell words).
    // Each site logs into a file of its own, named by the test process too:
    // child processes of one test share its home, and a log left by an
    // earlier process's site would name that site's port, now closed, until
    // the new site's output replaced it. With `commands`, the site reads its
    // standard input from them.
    explicit LoggedSite(const std::string& options, const SiteCommands* commands = nullptr)
        : m_log(std::filesystem::path(std::getenv("VELMOOR_HOME")) /
                ("site-" + std::to_string(::getpid()) + "-" + std::to_string(++sites()) + ".log")) {
        const auto program = platform::findProgram("velmoor-site");
        if (!program) return;
        const std::string input = commands != nullptr ? " < \"" + commands->path().string() + "\"" : "";
        m_process = platform::Process::start(
            "sh", {"-c", "exec \"" + program->string() + "\" --port 0 " + options + input + " > \"" + m_log.string() +
                             "\" 2>&1"});
        if (m_process.valid()) m_port = waitForSaidPort(m_log);
    }
    // A test that stops early leaves no site running.
    ~LoggedSite() {
        if (!m_process.valid() || m_process.wait(0).kind != platform::ProcessExit::Kind::Running) return;
        m_process.kill(SIGTERM);
        if (m_process.wait(20000).kind == platform::ProcessExit::Kind::Running) m_process.kill(SIGKILL);
    }
    LoggedSite(const LoggedSite&) = delete;
    LoggedSite& operator=(const LoggedSite&) = delete;

    // Listening: the site said its port.
    bool valid() const { return m_port != 0; }
    WORD port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    bool said(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::string log() const { return readAll(m_log); }
    const std::filesystem::path& logPath() const { return m_log; }
    platform::Process& process() { return m_process; }
    // Raises an alarm at the site (SIGUSR1) once an operator logged in: an
    // alarm before the login finds no operator to call and is dropped.
    bool alarmOnceTheOperatorIsIn(std::chrono::milliseconds guard = std::chrono::seconds(60)) {
        if (!pumpUntil([&] { return said("operator logged in"); }, guard)) return false;
        return m_process.kill(SIGUSR1);
    }

private:
    static int& sites() {
        static int count = 0;
        return count;
    }
    std::filesystem::path m_log;
    platform::Process m_process;
    WORD m_port = 0;
};

// The program's command line for a call to the site on loopback; the program
// listens on a port of its own choosing.
inline std::vector<std::string> callSiteArgs(const std::string& instance, const LoggedSite& site) {
    return {"/NOSPLASH", "/I", "/U" + instance, "/P=*", "/D=" + site.address(), "/C"};
}

}  // namespace apptest
