#pragma once
// Helpers of the TCP link tests: a loopback port that refuses calls, raw
// client sockets and a pump that runs the Qt loop (where socket notices
// arrive) until a condition holds, with a guard so that a hang fails fast;
// where a thread sleeps, as the system names it.
// No helper hands out a port found free: a listener binds port 0 and says
// which port it got, or a neighbour may take the port in between.

#include <QCoreApplication>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nettest {

// Runs the event loop until `done` holds; false when the guard ran out.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A loopback port that refuses every call for as long as the object lives:
// bound (so no one else takes it) and never listening.
class ClosedPort {
public:
    ClosedPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            m_port = ntohs(a.sin_port);
        }
    }
    ~ClosedPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    unsigned short port() const { return m_port; }

private:
    int m_fd;
    unsigned short m_port = 0;
};

// A blocking client socket connected to 127.0.0.1:port, or -1.
inline int connectRaw(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly `n` bytes (pumping nothing); false on end or error.
inline bool readExactly(int fd, std::vector<unsigned char>& out, std::size_t n) {
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

inline bool writeAll(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Where a thread of this process sleeps, as the system names it ("" when it
// runs or is gone).
inline std::string sleepingIn(pid_t thread) {
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return {};
    std::ifstream wchan(task + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where;
}

// Where a thread sleeps that waits in a read of a connected TCP socket.
inline std::string whereAReadSleeps() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(listener);
        return {};
    }
    const int client = connectRaw(ntohs(a.sin_port));
    const int server = ::accept(listener, nullptr, nullptr);
    std::atomic<pid_t> reader{0};
    std::thread waiting([&] {
        reader = ::gettid();
        char byte = 0;
        [[maybe_unused]] auto n = ::recv(server, &byte, 1, 0);
    });
    std::string where;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (where.empty() && std::chrono::steady_clock::now() < until) {
        if (reader != 0) where = sleepingIn(reader);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writeAll(client, "x", 1);
    waiting.join();
    ::close(client);
    ::close(server);
    ::close(listener);
    return where;
}

}  // namespace nettest
