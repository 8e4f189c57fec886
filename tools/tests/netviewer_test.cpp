// The network video viewer says why it ended: an output that stays quiet
// until the viewer's own time is up is not one that closed the connection.
// Each case is a real listener on loopback and the real viewer program.

#include "platform/folders.h"
#include "platform/process.h"
#include "zonet/zonet_lib.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A loopback listener on a free port; serve() accepts one viewer and runs
// `output` on its connection, which is closed after it.
class Output {
public:
    Output() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 1) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~Output() {
        if (m_server.joinable()) m_server.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    int port() const { return m_port; }

    template <typename Serve>
    void serve(Serve output) {
        m_server = std::thread([this, output] {
            const int viewer = ::accept(m_fd, nullptr, nullptr);
            if (viewer < 0) return;
            output(viewer);
            ::close(viewer);
        });
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::thread m_server;
};

// Runs the viewer against the port for `seconds` and returns what it printed.
std::string runViewer(int port, int seconds) {
    const auto viewer = platform::findProgram("velmoor-netviewer");
    EXPECT_TRUE(viewer.has_value());
    if (!viewer) return {};
    const fs::path printed = platform::homeFolder() / "Zuschauer \xC3\xB6rtlich.txt";
    platform::Process process = platform::Process::start(
        "sh", {"-c", "exec \"$0\" --port \"$1\" --seconds \"$2\" >\"$3\"", viewer->string(), std::to_string(port),
               std::to_string(seconds), printed.string()});
    EXPECT_TRUE(process.valid());
    const platform::ProcessExit exit = process.wait(60000);
    if (exit.kind == platform::ProcessExit::Kind::Running) process.kill(SIGKILL);
    EXPECT_EQ(exit.kind, platform::ProcessExit::Kind::Exited);
    EXPECT_EQ(exit.code, 1) << "no picture came";
    std::ifstream in(printed);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits until the viewer's own time is surely over: the output's side of the
// connection stays open that long.
void outlastTheViewer(int viewer) {
    char byte = 0;
    (void)::recv(viewer, &byte, 1, 0);  // returns when the viewer closes its end
}

}  // namespace

TEST(NetViewer, SaysWhetherItsTimeRanOutOrTheOutputEndedIt) {
    struct Case {
        const char* output;
        void (*serve)(int viewer);
        const char* ended;
    };
    const Case cases[] = {
        {"quiet", [](int viewer) { outlastTheViewer(viewer); }, "ended: the time is up"},
        {"a frame begun and then quiet",
         [](int viewer) {
             ZoNetRecordHeader header{};
             std::memcpy(header.magic, "ZNET", 4);
             header.length = 100;
             const char piece[10] = {};
             (void)::send(viewer, &header, sizeof header, MSG_NOSIGNAL);
             (void)::send(viewer, piece, sizeof piece, MSG_NOSIGNAL);
             outlastTheViewer(viewer);
         },
         "ended: the time is up"},
        {"closed at once", [](int) {}, "ended: the output closed the connection"},
        {"closed inside a frame",
         [](int viewer) {
             ZoNetRecordHeader header{};
             std::memcpy(header.magic, "ZNET", 4);
             header.length = 100;
             (void)::send(viewer, &header, sizeof header, MSG_NOSIGNAL);
         },
         "ended: a frame was cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        Output output;
        ASSERT_NE(output.port(), 0);
        output.serve(c.serve);
        const std::string printed = runViewer(output.port(), 1);
        EXPECT_NE(printed.find(c.ended), std::string::npos) << printed;
    }
}
