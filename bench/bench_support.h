#pragma once
// What the benchmarks share: temporary folders that live for the whole run and
// are removed when the program exits, and the run's home among them; the
// widget application of the benchmarks that host a control. All the
// benchmarks run in one program, so they share one home. Call from the
// benchmark thread; a folder that cannot be made ends the program (a benchmark
// without its folder would measure nothing). Programs beside this one are
// started with their output in a log, and say in it the port they listen on.
// Also the figures' helpers: the process's processor time, a median, a
// loopback socket to listen on, and a load that keeps every processor busy.

#include "platform/folders.h"

#include <QApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

// The processor seconds this process has used so far, all its threads (those
// that ended included), to the nanosecond.
inline double processSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The median of `values` (the upper one of an even count); 0 when empty.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A socket listening on a loopback port the system picks, its address in
// `address`; -1 when none could be made.
inline int listenOnLoopback(sockaddr_in& address) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) ::close(listener);
        return -1;
    }
    return listener;
}

// A spinning process on every processor while it lives (none when `on` is
// false): the busy machine the figures are also taken on.
class Load {
public:
    explicit Load(bool on);
    ~Load();
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::vector<pid_t> m_spinners;
};

// Never destroyed, so the exit handler can still walk it.
inline std::vector<std::string>& madeFolders() {
    static auto* folders = new std::vector<std::string>;
    return *folders;
}

// A fresh folder "<prefix>-XXXXXX" under the temporary directory.
inline std::string temporaryFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    static const bool removeAtExit = (std::atexit([] {
                                          for (const auto& folder : madeFolders()) {
                                              std::error_code ignored;
                                              std::filesystem::remove_all(folder, ignored);
                                          }
                                      }),
                                      true);
    (void)removeAtExit;
    madeFolders().push_back(pattern);
    return pattern;
}

// The run's home: a temporary folder that VELMOOR_HOME points at from the first
// call on.
inline const std::string& temporaryHome() {
    static const std::string* home = [] {
        auto* folder = new std::string(temporaryFolder("vlm-bench"));
        ::setenv("VELMOOR_HOME", folder->c_str(), 1);
        return folder;
    }();
    return *home;
}

// The widget application of the program, made off-screen (unless the run
// names a platform) when the program has none yet.
inline QApplication* widgetApplication() {
    static QApplication* application = []() -> QApplication* {
        if (QCoreApplication::instance() != nullptr) return qobject_cast<QApplication*>(QCoreApplication::instance());
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "velmoor_bench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return application;
}

// Starts a program beside this one with its standard output and error in
// `log`; -1 when it cannot.
inline pid_t spawnLogged(const char* name, const std::vector<std::string>& args, const std::string& log) {
    const std::string program = (platform::executableFolder() / name).string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The port named by "listening on port N" or by a file holding the number
// alone, once it is there; 0 after a minute.
inline unsigned short saidPort(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::string said = "listening on port ";
        const std::size_t at = text.rfind(said);
        const std::string number = at != std::string::npos ? text.substr(at + said.size()) : text;
        const long port = std::strtol(number.c_str(), nullptr, 10);
        if (port > 0 && port <= 65535) return static_cast<unsigned short>(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

}  // namespace bench
