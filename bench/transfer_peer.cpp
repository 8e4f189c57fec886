// One recorder program for the end-to-end transfer and idle benchmarks: it
// runs the whole program (application, main frame, TCP link) on its own loop.
//
//   velmoor_transfer_peer listener <own port> <result file>
//   velmoor_transfer_peer caller <own port> <listener port> <file> <result file>
//     The listener writes "<result file>.listening" once it listens: the port
//     it listens on (own port "*": the system picks one).
//     The caller connects to the listener, sends one file and hangs up; each
//     writes its result and closes as the program does. The caller writes
//     "sent <seconds from SendFile to its confirmed end>", the listener
//     "received <path of the file it received>"; then each "cpu <processor
//     seconds>", its processor time from the call being up (the caller: from
//     SendFile) to its result. The caller sends once the call has been up a
//     second (kCallSettleMs), the listener's window starts half-way; each
//     hears the end of the transfer from the station, as its windows do.
//   velmoor_transfer_peer serve <own port> <file> <result file>
//     Listens (writing "<result file>.listening" as the listener does), sends
//     the file to the first caller once the call has settled and closes once
//     the caller has hung up; writes "served <seconds from SendFile to its
//     confirmed end>".
//   velmoor_transfer_peer idle <own port> none|wait|<peer port> <window ms> <result file>
//     The program listens alone (none), waits for a call (wait) or calls the
//     peer (a port); once settled (listening, or connected), it measures its
//     own processor time over the window and writes "cpu <share of a core>".
//     The caller then hangs up; the one that waited closes when the line goes.
//     The one that waits writes "<result file>.listening" once it listens:
//     the port it listens on (own port "*": the system picks one).
//   velmoor_transfer_peer startup <own port> <result file>
//     The program starts with its window shown (off-screen); once it is, it
//     writes "shown <steady clock in ns> <processor seconds so far>" and closes.
//   velmoor_transfer_peer video <own port> <site port> cif|qcif|block <window ms> <result file>
//     The operator's program calls the stand-in site, takes its live video at
//     that picture size (block: the block stream's one size, 320 x 240) and,
//     once pictures of that size are shown, measures
//     its own processor time over the window and counts the pictures its
//     video window painted and decoded in it: "video <processor seconds>
//     <pictures painted> <pictures decoded>". It then hangs up and closes.
//   velmoor_transfer_peer baseline <window ms> <result file>
//     The least a Qt program with a listening socket costs: a core
//     application, the socket watched by a notifier, the same measurement
//     after the same settling time.
// During the window the script itself never wakes (one single-shot timer ends
// it), so only the program's own work is measured.
//
// "failed <why>" otherwise. Exit code 0 when the script ran to its end.

#include "tavicore/ui/ui_window.h"
#include "tavicore/users_manager.h"
#include "trennick/app/app_services.h"
#include "trennick/station/station_messages.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"
#include "trennick/net/inet_connection.h"
#include "trennick/station/station.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"
#include "trennick/video/video_wnd.h"
#include "bench/bench_support.h"
#include "platform/folders.h"

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace trennick;

namespace {

class QuietUsersUi : public CUsersManagerUi {
public:
    int RunLoginDialog(_tag_user* typed, const char*) override {
        std::strcpy(typed->name, "admin");
        typed->password[0] = '\0';
        return 1;
    }
    void RunDefaultPasswordWarning() override {}
    void ShowStopMessage(UINT) override {}
    int RunUsersDialog(CUsersManager&) override { return 0; }
};

// Answers every question "yes" and shows nothing.
class QuietUi : public AppUi {
public:
    int ShowMessage(const std::string&, const std::string&, int) override { return 512; }
    void ShowStopBox(const std::string&, const std::string&) override {}
    CUsersManagerUi* UsersUi() override { return &m_users; }

private:
    QuietUsersUi m_users;
};

using Clock = std::chrono::steady_clock;

// Measures the share of a core used over a window: start() begins it and
// calls `ended` once, from a single-shot timer, when the window is over, so
// nothing of the measurement wakes the program in between.
class CpuWindow {
public:
    explicit CpuWindow(int windowMs) : m_windowMs(windowMs) {}
    template <typename Ended>
    void start(Ended ended) {
        m_wall = Clock::now();
        m_cpu = bench::processSeconds();
        QTimer::singleShot(m_windowMs, Qt::PreciseTimer, [this, ended] {
            m_seconds = bench::processSeconds() - m_cpu;
            m_result = "cpu " + std::to_string(m_seconds / std::chrono::duration<double>(Clock::now() - m_wall).count());
            ended();
        });
    }
    const std::string& result() const { return m_result; }
    // The processor seconds used over the window.
    double usedSeconds() const { return m_seconds; }

private:
    int m_windowMs;
    Clock::time_point m_wall;
    double m_cpu = 0;
    double m_seconds = 0;
    std::string m_result;
};

// The pause after the program settles (listening, or connected) before its
// window starts: start-up work and the hello exchange are over and the main
// loop, quiet for a while, has come to its deep rest, the state an idle
// program spends its time in. The baseline waits as long.
constexpr int kSettleMs = 3000;
// The time a transfer's sender lets a new call settle before it sends.
constexpr int kCallSettleMs = 1000;

AppServices quietServices(QuietUi& ui) {
    AppServices services;
    services.ui = &ui;
    services.sleep = [](DWORD) {};
    services.showWindows = false;
    return services;
}

// "<result file>.listening" gets the port the program listens on (it was
// started with port "*", so the system picked one), written whole in one step.
void sayListening(CMainFrame& frame, const std::string& resultPath) {
    const std::string temporary = resultPath + ".listening.tmp";
    std::ofstream(temporary) << frame.Station().Inet()->GetListenPortSetting() << "\n";
    std::rename(temporary.c_str(), (resultPath + ".listening").c_str());
}

// The program measured while it rests. The script looks at it rarely (each
// 50 ms) while it settles and winds down, and not at all during the window.
int runIdle(const std::vector<std::string>& args) {
    const std::string& peer = args.at(2);
    const bool alone = peer == "none";
    const bool waits = peer == "wait";
    const bool calls = !alone && !waits;
    QuietUi ui;
    std::vector<std::string> line = {"/NOSPLASH", "/I", calls ? "/U2" : "/U1", "/P=" + args.at(1)};
    if (calls) {
        line.push_back("/D=127.0.0.1:" + peer);
        line.push_back("/C");
    }
    CKivApp app(line, "", quietServices(ui));
    CpuWindow window(std::stoi(args.at(3)));
    std::string result = "failed unfinished";
    int step = 0;
    bool listening = false;
    QTimer script;
    script.setInterval(50);
    QObject::connect(&script, &QTimer::timeout, [&] {
        CMainFrame* frame = app.MainFrame();
        if (frame == nullptr || !frame->PostCreateDone() || frame->IsDestroyed()) return;
        CPacketConnection& link = *frame->Connection();
        switch (step) {
        case 0:  // settled: listening alone, or the call is up
            if (waits && !listening && link.IsListeningFor(2)) {
                // The bench starts the caller once this program listens.
                listening = true;
                sayListening(*frame, args.at(4));
            }
            if (!alone && !link.IsConnected()) return;
            step = 1;
            script.stop();
            QTimer::singleShot(kSettleMs, [&] {
                window.start([&] {
                    result = window.result();
                    CMainFrame* measured = app.MainFrame();
                    if (calls && measured != nullptr && !measured->IsDestroyed()) {
                        measured->MakeDisconnect(kReasonAskDisconnect, 0);
                    }
                    step = 2;
                    script.start();
                });
            });
            break;
        case 2:
            if (!alone && link.IsConnected()) return;
            platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
            step = 3;
            break;
        default:
            break;
        }
    });
    script.start();
    const int code = app.Run();
    std::ofstream(args.at(4)) << result << "\n";
    return code == 0 && step == 3 ? 0 : 1;
}

int runBaseline(const std::vector<std::string>& args) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        std::ofstream(args.at(2)) << "failed listening socket\n";
        return 1;
    }
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    CpuWindow window(std::stoi(args.at(1)));
    std::string result;
    QTimer::singleShot(kSettleMs, [&] {
        window.start([&] {
            result = window.result();
            QCoreApplication::exit(0);
        });
    });
    const int code = QCoreApplication::exec();
    ::close(fd);
    std::ofstream(args.at(2)) << result << "\n";
    return code;
}

// Tells the end of a transfer as the station tells its observers.
class TransferEndWatch : public StationObserver {
public:
    explicit TransferEndWatch(std::function<void(const TransferEnded&)> ended) : m_ended(std::move(ended)) {}
    void onTransferEnded(const TransferEnded& ended) override { m_ended(ended); }

private:
    std::function<void(const TransferEnded&)> m_ended;
};

int run(const std::vector<std::string>& args) {
    const bool serves = args.at(0) == "serve";
    const bool caller = args.at(0) == "caller";
    const bool sends = caller || serves;
    const std::string resultPath = caller ? args.at(4) : serves ? args.at(3) : args.at(2);
    const std::string sentFile = caller ? args.at(3) : serves ? args.at(2) : std::string();
    int step = 0;
    bool listening = false;
    std::string result = "failed unfinished";
    Clock::time_point started;
    Clock::time_point connectedAt;
    double startedCpu = 0;
    double usedCpu = -1;
    // The end of the transfer is heard as the program's windows hear it, the
    // moment the station tells it: the script does not wake the program while
    // the file moves. (Made before the program, so that it outlives it.)
    TransferEndWatch watch([&](const TransferEnded& ended) {
        if (step != 1 || (ended.direction == TransferDirection::Send) != sends) return;
        if (sends) {
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            result = ended.result == SEND_COMPLETE ? (caller ? "sent " : "served ") + std::to_string(seconds)
                                                   : "failed send ended with " + std::to_string(ended.result);
        } else {
            result = ended.result == REC_COMPLETE ? "received " + ended.path
                                                  : "failed receive ended with " + std::to_string(ended.result);
        }
        usedCpu = bench::processSeconds() - startedCpu;
        step = 2;
    });
    QuietUi ui;
    std::vector<std::string> line = {"/NOSPLASH", "/I", caller ? "/U2" : "/U1", "/P=" + args.at(1)};
    if (caller) {
        line.push_back("/D=127.0.0.1:" + args.at(2));
        line.push_back("/C");
    }
    CKivApp app(line, "", quietServices(ui));

    bool watching = false;
    bool hungUp = false;
    QTimer script;
    script.setInterval(50);  // the transfer's end is heard from the station, not seen here
    QObject::connect(&script, &QTimer::timeout, [&] {
        CMainFrame* frame = app.MainFrame();
        if (frame == nullptr || !frame->PostCreateDone() || frame->IsDestroyed()) return;
        CPacketConnection& link = *frame->Connection();
        if (!watching) {
            frame->Station().AddObserver(&watch);
            watching = true;
        }
        switch (step) {
        case 0:
            if (!caller && !listening && link.IsListeningFor(2)) {
                // The bench starts the caller once the listener is there.
                listening = true;
                sayListening(*frame, resultPath);
            }
            if (!link.IsConnected()) return;
            // The call settles first (both sides' hello, login, site
            // information, the answering side's start of the call's media),
            // as a call does before its user sends a file: the transfer is
            // measured on a call that is up, as the ping-pong is measured on
            // a connection that is up. The receiving side starts its window
            // earlier, so that it never misses the first block.
            if (connectedAt == Clock::time_point{}) connectedAt = Clock::now();
            if (Clock::now() - connectedAt < std::chrono::milliseconds(sends ? kCallSettleMs : kCallSettleMs / 2)) return;
            startedCpu = bench::processSeconds();
            step = 1;
            if (sends) {
                started = Clock::now();
                if (!frame->SendFile(sentFile, "")) {
                    result = "failed file refused";
                    step = 2;
                }
            }
            break;
        case 1:
            if (!sends && !link.IsConnected()) {
                // The call ended before the station told of the file: one
                // that arrived whole is in the receive folder all the same.
                result = "failed no file received";
                std::error_code error;
                for (const auto& entry : std::filesystem::directory_iterator(platform::programFolder() / "Receive", error)) {
                    if (entry.is_regular_file(error)) result = "received " + entry.path().string();
                }
                usedCpu = bench::processSeconds() - startedCpu;
                step = 2;
            }
            break;
        case 2:
            // The caller hangs up; one that served waits for its caller to.
            if (caller && !hungUp) {
                hungUp = true;
                frame->MakeDisconnect(kReasonAskDisconnect, 0);
            }
            if (link.IsConnected()) return;
            frame->Station().RemoveObserver(&watch);
            platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
            step = 3;
            break;
        default:
            break;
        }
    });
    script.start();
    const int code = app.Run();
    std::ofstream(resultPath) << result << "\ncpu " << usedCpu << "\n";
    return code == 0 && step == 3 && result.rfind("failed", 0) != 0 ? 0 : 1;
}

// Counts the paint events of one window.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    long paints = 0;
};

// The operator's program watching the site's live video, measured once the
// picture has the asked size. The script looks each 50 ms while the video
// starts and not at all during the window.
int runVideo(const std::vector<std::string>& args) {
    const std::string sitePort = args.at(2);
    const bool cif = args.at(3) == "cif";
    const bool block = args.at(3) == "block";
    const int wantedWidth = block ? 320 : cif ? 352 : 176;
    const std::string resultPath = args.at(5);
    QuietUi ui;
    AppServices services = quietServices(ui);
    services.showWindows = true;  // the pictures are painted, as on a screen
    UiSetUnattended(true);        // nobody there to answer the setup wizard
    CKivApp app({"/NOSPLASH", "/I", "/U3", "/P=" + args.at(1), "/D=127.0.0.1:" + sitePort, "/C"}, "",
                std::move(services));
    CpuWindow window(std::stoi(args.at(4)));
    PaintCounter painted;
    std::string result = "failed no video";
    int step = 0;
    DWORD decodedAtSize = 0;
    DWORD decodedAtStart = 0;
    bool sizeAsked = false;
    auto lastCall = Clock::now();
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    QTimer script;
    script.setInterval(50);
    QObject::connect(&script, &QTimer::timeout, [&] {
        CMainFrame* frame = app.MainFrame();
        if (frame == nullptr || !frame->PostCreateDone() || frame->IsDestroyed()) return;
        CRemoteWnd* remote = frame->VideoMain() != nullptr ? frame->VideoMain()->RemoteWnd() : nullptr;
        CVideoWnd* child = frame->VideoMain() != nullptr ? frame->VideoMain()->VideoMgr().VideoWindow() : nullptr;
        if (step == 0 && Clock::now() > deadline) {
            result = "failed the video did not reach " + std::to_string(wantedWidth) + " pixels";
            step = 2;
        }
        switch (step) {
        case 0: {
            // The site starts listening a moment after its start: the call
            // is placed again until it is answered.
            if (!frame->Connection()->IsLinkUp() && Clock::now() - lastCall > std::chrono::seconds(2)) {
                lastCall = Clock::now();
                frame->AutoConnect("127.0.0.1:" + sitePort);
            }
            if (remote == nullptr || child == nullptr || remote->FramesDecoded() < 5) return;
            if (child->Dib().Width() != wantedWidth) {
                if (!sizeAsked && !block) remote->OnCommand(cif ? ID_RW_CIF : ID_RW_QCIF);
                sizeAsked = true;
                decodedAtSize = 0;
                return;
            }
            if (decodedAtSize == 0) decodedAtSize = remote->FramesDecoded();
            if (remote->FramesDecoded() < decodedAtSize + 30) return;  // settled at that size
            step = 1;
            script.stop();
            child->installEventFilter(&painted);
            decodedAtStart = remote->FramesDecoded();
            window.start([&] {
                CMainFrame* measured = app.MainFrame();
                CRemoteWnd* shown = measured != nullptr && measured->VideoMain() != nullptr
                                        ? measured->VideoMain()->RemoteWnd()
                                        : nullptr;
                const double seconds = window.usedSeconds();
                const DWORD decoded = shown != nullptr ? shown->FramesDecoded() - decodedAtStart : 0;
                result = "video " + std::to_string(seconds) + " " + std::to_string(painted.paints) + " " +
                         std::to_string(decoded);
                if (measured != nullptr && !measured->IsDestroyed()) measured->MakeDisconnect(kReasonAskDisconnect, 0);
                step = 2;
                script.start();
            });
            break;
        }
        case 2:
            if (frame->Connection()->IsConnected()) return;
            platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
            step = 3;
            break;
        default:
            break;
        }
    });
    script.start();
    const int code = app.Run();
    std::ofstream(resultPath) << result << "\n";
    return code == 0 && step == 3 && result.rfind("video", 0) == 0 ? 0 : 1;
}

// The program started as the operator starts it, its window shown: once it
// is, "shown <steady clock in ns> <processor seconds>" goes to the result
// file and the program closes as its own close does.
int runStartUp(const std::vector<std::string>& args) {
    QuietUi ui;
    AppServices services = quietServices(ui);
    services.showWindows = true;
    CKivApp app({"/NOSPLASH", "/I", "/U1", "/P=" + args.at(1)}, "", std::move(services));
    std::string result = "failed never shown";
    class ShownWatch : public QObject {
    public:
        explicit ShownWatch(std::function<void(QObject*)> shown) : m_shown(std::move(shown)) {}
        bool eventFilter(QObject* object, QEvent* event) override {
            if (event->type() == QEvent::Show) m_shown(object);
            return false;
        }

    private:
        std::function<void(QObject*)> m_shown;
    } shownWatch([&](QObject* object) {
        CMainFrame* frame = app.MainFrame();
        if (frame == nullptr || object != frame || result.rfind("shown", 0) == 0) return;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        result = "shown " + std::to_string(std::chrono::nanoseconds(now).count()) + " " +
                 std::to_string(bench::processSeconds());
        QTimer::singleShot(0, [&app] {
            if (CMainFrame* shown = app.MainFrame()) platform::PostMessage(shown->Hwnd(), platform::WM_CLOSE, 0, 0);
        });
    });
    qApp->installEventFilter(&shownWatch);
    const int code = app.Run();
    qApp->removeEventFilter(&shownWatch);
    std::ofstream(args.at(2)) << result << "\n";
    return code == 0 && result.rfind("shown", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string role = args.empty() ? "" : args[0];
    if (role == "baseline" && args.size() == 3) {
        QCoreApplication application(argc, argv);
        return runBaseline(args);
    }
    QApplication application(argc, argv);
    if (role == "idle" && args.size() == 5) return runIdle(args);
    if (role == "startup" && args.size() == 3) return runStartUp(args);
    if (role == "video" && args.size() == 6) return runVideo(args);
    if ((role == "caller" && args.size() == 5) || (role == "listener" && args.size() == 3) ||
        (role == "serve" && args.size() == 4)) {
        return run(args);
    }
    std::fprintf(stderr,
                 "usage: velmoor_transfer_peer listener <port> <result> | caller <port> <peer port> <file> <result>"
                 " | serve <port> <file> <result>"
                 " | idle <port> none|wait|<peer port> <window ms> <result> | baseline <window ms> <result>"
                 " | startup <port> <result> | video <port> <site port> cif|qcif|block <window ms> <result>\n");
    return 2;
}
