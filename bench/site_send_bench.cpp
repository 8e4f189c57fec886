// BM_SiteSendsAFile/<MB>: how fast the stand-in site (velmoor-site) sends a
// file of 20 MB: it is the site's kept settings list, which the site sends
// when asked for its settings. The receiver is a TCP link in this program
// that calls the sender and takes the file; it is timed from the file's
// announcement to the whole file checked and finished. Baseline in the same
// run, taken in turns with the site: the recorder program sending the same
// file to the same receiver (velmoor_transfer_peer serve, the whole program).
// Counters: site_MBps, program_MBps and site_vs_program (the program's time
// over the site's: 1 is as fast).

#include "bench/bench_support.h"
#include "platform/folders.h"
#include "trennick/link/core_identity.h"
#include "trennick/link/file_transfer.h"
#include "trennick/net/inet_connection.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace trennick;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void prepareProcess() {
    static const bool done = [] {
        bench::temporaryHome();
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "velmoor_bench";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        return true;
    }();
    (void)done;
}

bool ended(pid_t pid, std::chrono::seconds guard) {
    const auto deadline = Clock::now() + guard;
    int status = 0;
    while (Clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

std::string sampleFile(const std::string& folder, std::size_t bytes) {
    const std::string path = folder + "/sent-" + std::to_string(bytes) + ".bin";
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 16);
    std::uint32_t x = 2024;
    for (std::size_t done = 0; done < bytes; done += block.size()) {
        for (auto& c : block) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        out.write(block.data(), std::streamsize(std::min(block.size(), bytes - done)));
    }
    return path;
}

// The receiver: calls the sender on loopback, says hello, asks for the file
// (`ask`, once the call is up) and takes it; the seconds from the file's
// announcement to its end, or nullopt when it did not arrive whole.
std::optional<double> receiveFrom(WORD port, const std::function<bool(CInetConnection&)>& ask,
                                  std::uintmax_t bytes) {
    CoreLinkIdentity identity;
    LinkServices services;
    services.settings = LinkSettings{};
    services.identity = &identity;
    CInetConnection link(services, InetOptions{"*", "", nullptr});
    const std::string incoming = bench::temporaryFolder("vlm-site-send");
    link.SetReceiveFolders(incoming.c_str(), incoming.c_str());
    if (!link.ConnectToLan()) return std::nullopt;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    link.ConnectToRemote(address.c_str(), "sender");
    bool asked = false;
    std::optional<Clock::time_point> announced;
    std::optional<double> seconds;
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (link.TimeToRead() == -3 && link.SendHello() == 0) return std::nullopt;
        if (!asked && link.IsConnected() && link.GetHelloAccepted() != 0) {
            if (!ask(link)) return std::nullopt;
            asked = true;
        }
        const LONG state = link.GetFileReceiveStatus();
        if (!announced && state == REC_RECEIVING) announced = Clock::now();
        if (announced && state == REC_COMPLETE) {
            seconds = std::chrono::duration<double>(Clock::now() - *announced).count();
            break;
        }
        if (announced && state != REC_RECEIVING) break;  // refused, stopped or failed
    }
    std::string received;
    const bool whole = seconds && link.GetReceivedFileName(received) && fs::file_size(received) == bytes;
    (void)link.SendDisconnect();
    for (int i = 0; i < 100 && link.IsLinkUp(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        (void)link.TimeToRead();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    link.SetNotConnected(TRUE);
    fs::remove_all(incoming);
    return whole ? seconds : std::nullopt;
}

// The site, its settings list the file; the seconds the send took.
std::optional<double> siteSends(const std::string& file, const std::string& folder, int run) {
    const std::string log = folder + "/site-" + std::to_string(run) + ".log";
    const pid_t site = bench::spawnLogged("velmoor-site", {"--port", "0", "--no-video", "--settings", file}, log);
    if (site < 0) return std::nullopt;
    const WORD port = bench::saidPort(log);
    std::optional<double> seconds;
    if (port != 0) {
        seconds = receiveFrom(port, [](CInetConnection& link) { return link.SendGetSettings() != 0; },
                              fs::file_size(file));
    }
    ::kill(site, SIGTERM);
    ended(site, std::chrono::seconds(30));
    return seconds;
}

// The recorder program sending the file to its caller; the seconds it took.
std::optional<double> programSends(const std::string& file, const std::string& folder, int run) {
    const std::string out = folder + "/serve-" + std::to_string(run);
    const pid_t program = bench::spawnLogged("velmoor_transfer_peer", {"serve", "*", file, out}, out + ".log");
    if (program < 0) return std::nullopt;
    const WORD port = bench::saidPort(out + ".listening");
    std::optional<double> seconds;
    if (port != 0) seconds = receiveFrom(port, [](CInetConnection&) { return true; }, fs::file_size(file));
    if (!ended(program, std::chrono::seconds(60))) return std::nullopt;
    return seconds;
}

void BM_SiteSendsAFile(benchmark::State& state) {
    prepareProcess();
    const std::string folder = bench::temporaryFolder("vlm-site-send-bench");
    const std::string file = sampleFile(folder, std::size_t(state.range(0)) << 20);
    double site = 0, program = 0;
    int run = 0;
    for (auto _ : state) {
        ++run;
        const auto bySite = siteSends(file, folder, run);
        const auto byProgram = programSends(file, folder, run);
        if (!bySite || !byProgram) {
            state.SkipWithError(!bySite ? "the site's send failed" : "the program's send failed");
            return;
        }
        state.SetIterationTime(*bySite);
        site += *bySite;
        program += *byProgram;
    }
    const double megabytes = double(fs::file_size(file)) / 1e6 * double(state.iterations());
    state.counters["site_MBps"] = megabytes / site;
    state.counters["program_MBps"] = megabytes / program;
    state.counters["site_vs_program"] = program / site;
}
BENCHMARK(BM_SiteSendsAFile)->Arg(20)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
