// The PTZ keyboard program (a process of its own) reads a keyboard's burst
// from its cable (a pseudo-terminal) and writes it through the automation
// kit to the operator's program, which sends it over the link to the serial
// out of the stand-in site (a third process): every byte arrives, in writes
// that the program's message to the site can carry.

#include "common/serial_out_escape.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "platform/serial_port.h"
#include "tavicore/tavicore_globals.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <unistd.h>

using namespace trennick;
using namespace apptest;

namespace {

// The site's "serial out port 1: N bytes XX XX ..." lines, each one's bytes.
std::vector<std::vector<BYTE>> writesToPort1(const std::string& log) {
    std::vector<std::vector<BYTE>> writes;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find("serial out port 1: ");
        if (at == std::string::npos) continue;
        std::istringstream fields(line.substr(line.find(" bytes", at) + 6));
        std::vector<BYTE>& bytes = writes.emplace_back();
        std::string hex;
        while (fields >> hex) bytes.push_back(static_cast<BYTE>(std::strtoul(hex.c_str(), nullptr, 16)));
    }
    return writes;
}

// The bytes of the writes from the `first`-th on, joined, less the probes
// ("P") of a keyboard that spoke until it was heard.
std::vector<BYTE> joinedFrom(const std::vector<std::vector<BYTE>>& writes, std::size_t first) {
    std::vector<BYTE> bytes;
    for (std::size_t i = first; i < writes.size(); ++i) bytes.insert(bytes.end(), writes[i].begin(), writes[i].end());
    while (!bytes.empty() && bytes.front() == 'P') bytes.erase(bytes.begin());
    return bytes;
}

}  // namespace

TEST(PtzKeyboard, ABurstFromTheKeyboardReachesTheSitesSerialOutWhole) {
    // The keyboard program writes to the program of no instance.
    gcsVlmInsID.clear();
    auto pty = platform::openPseudoTerminal();
    ASSERT_TRUE(pty);
    // The keyboard program's COM1 is the cable's end, for this test only:
    // the program's later tests find neither the port nor the cable.
    struct Cable {
        int master;
        Cable(const std::string& device, int end) : master(end) { ::setenv("VELMOOR_COM1", device.c_str(), 1); }
        ~Cable() {
            ::unsetenv("VELMOOR_COM1");
            ::close(master);
        }
    } cable(pty->device.string(), pty->master);
    LoggedSite site("--cameras 1 --no-video --name 'Dôme Sud'");
    ASSERT_TRUE(site.valid()) << site.log();
    AnsweringUi ui;
    auto app = std::make_unique<CKivApp>(
        std::vector<std::string>{"/NOSPLASH", "/I", "/P=*", "/D=" + site.address(), "/C"}, "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone() && frame->Connection()->IsConnected(); },
                          std::chrono::seconds(60)))
        << site.log();

    platform::Process keyboard = platform::Process::start("dorvik", {});
    ASSERT_TRUE(keyboard.valid());
    // However the test ends, the keyboard program ends with it.
    struct EndsWithTheTest {
        platform::Process& program;
        ~EndsWithTheTest() {
            if (program.wait(0).kind != platform::ProcessExit::Kind::Running) return;
            program.kill(SIGTERM);
            if (program.wait(20000).kind == platform::ProcessExit::Kind::Running) program.kill(SIGKILL);
        }
    } endsWithTheTest{keyboard};
    // Its greeting reaches the site once the program took it.
    ASSERT_TRUE(pumpUntil([&] { return site.said("serial out port 1: 5 bytes 66 67 66 67 66"); },
                          std::chrono::seconds(60)))
        << site.log();
    // The program opens its port on its own ticks: the keyboard speaks until
    // it is heard.
    const std::size_t greeting = writesToPort1(site.log()).size();
    auto lastProbe = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (writesToPort1(site.log()).size() > greeting) return true;
            if (std::chrono::steady_clock::now() - lastProbe > std::chrono::milliseconds(300)) {
                lastProbe = std::chrono::steady_clock::now();
                EXPECT_EQ(::write(pty->master, "P", 1), 1);
            }
            return false;
        },
        std::chrono::seconds(60)))
        << site.log();
    // A burst of 3,072 bytes, a few zero and escape bytes among them (it begins
    // with one).
    const std::size_t before = writesToPort1(site.log()).size();
    std::vector<BYTE> burst(3072);
    for (std::size_t i = 0; i < burst.size(); ++i) {
        burst[i] = static_cast<BYTE>(i % 509 == 0 ? 0 : i % 701 == 0 ? '\\' : 'A' + i % 50);
    }
    ASSERT_EQ(::write(pty->master, burst.data(), burst.size()), ssize_t(burst.size()));
    ASSERT_TRUE(pumpUntil([&] { return joinedFrom(writesToPort1(site.log()), before).size() >= burst.size(); },
                          std::chrono::seconds(60)))
        << joinedFrom(writesToPort1(site.log()), before).size() << " bytes arrived\n"
        << site.log();
    const std::vector<std::vector<BYTE>> writes = writesToPort1(site.log());
    EXPECT_EQ(joinedFrom(writes, before), burst);
    EXPECT_GE(writes.size() - before, 4u) << "2,048 bytes a read, at most 963 a write";
    for (std::size_t i = before; i < writes.size(); ++i) EXPECT_LE(writes[i].size(), kSerialOutWriteDataBytes);

    keyboard.kill(SIGTERM);
    EXPECT_TRUE(pumpUntil([&] { return keyboard.wait(0).kind != platform::ProcessExit::Kind::Running; },
                          std::chrono::seconds(60)));
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60)));
    app->ExitInstance();
}
