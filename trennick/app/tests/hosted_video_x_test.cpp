// A kit client's window hosts the site's video on a real X server (Xvfb, no
// window manager): the operator's program on a call to the stand-in site runs
// in a child process on the test's display; the test, another X client, gives
// it a window of its own. The program shows the video child in that window,
// mapped and sized to it; the live picture is drawn in the record's rectangle,
// the camera's colour bars where the pattern puts them and framed by the
// frame line, nothing of it outside; when the kit gives a new rectangle the
// picture follows it, stretched to its size, and leaves nothing where it was.
// It refuses window ids the X server does not know (a destroyed window's, one
// no client made) and keeps the video in the remote window; and when the
// client's window goes, the video comes back to the remote window.
//
// The test skips, saying why, where no X server can be had.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "platform/message_window.h"
#include "platform/test_pattern.h"
#include "platform/testing/child_process.h"
#include "tavicore/ui/testing/x_client.h"
#include "tavicore/ui/testing/x_display.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/night_tess_integration.h"
#include "trennick/station/station_messages.h"
#include "trennick/video/video_main.h"

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

using namespace trennick;
using namespace apptest;
using uitest::waitFor;

namespace {

std::filesystem::path home() { return std::getenv("VELMOOR_HOME"); }

// The host's place on the screen and the rectangles of it the kit names in
// turn: the picture's own size, a larger one and a smaller one.
const QRect kHostPlace(40, 40, 320, 240);
const RECT kRecordRects[] = {{24, 16, 200, 160}, {10, 8, 310, 233}, {40, 30, 168, 126}};
// An id in the range of ids no client is given on this server.
constexpr std::uint32_t kUnusedId = 0x3FFFF00;

QRect rectOf(const RECT& r) { return QRect(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)); }

// A channel of the pattern's colours is full or nearly none; the codec's
// rounding and a stretch keep the two apart.
bool channelAs(int value, std::uint8_t pattern) { return pattern > 128 ? value > 160 : value < 96; }

// What is wrong with the picture drawn in `r` of the host's grab; empty when
// it is the camera's pattern, framed: the frame line on the four sides, and
// each of the eight bars at its place (one eighth of the width each, over the
// top three quarters; three sixteenths down the moving square never passes).
std::string pictureFault(const QImage& shown, const QRect& r) {
    std::ostringstream fault;
    const auto expect = [&](QPoint at, bool ok, const std::string& what) {
        if (!ok) fault << what << " at (" << at.x() << ", " << at.y() << ") is #" << std::hex
                       << (shown.pixel(at) & 0xFFFFFFu) << std::dec << "; ";
    };
    for (const QPoint at : {QPoint(r.left(), r.center().y()), QPoint(r.right(), r.center().y()),
                            QPoint(r.center().x(), r.top()), QPoint(r.center().x(), r.bottom())}) {
        const QRgb c = shown.pixel(at);  // RGB(247, 160, 38)
        expect(at, qRed(c) > 200 && qGreen(c) > 110 && qGreen(c) < 210 && qBlue(c) < 90, "the frame line");
    }
    for (int bar = 0; bar < 8; ++bar) {
        const QPoint at(r.left() + (2 * bar + 1) * r.width() / 16, r.top() + r.height() * 3 / 16);
        const QRgb c = shown.pixel(at);
        const std::uint8_t* bgr = platform::kBarColours[bar];
        expect(at, channelAs(qRed(c), bgr[2]) && channelAs(qGreen(c), bgr[1]) && channelAs(qBlue(c), bgr[0]),
               "colour bar " + std::to_string(bar + 1));
    }
    return fault.str();
}

// Outside the rectangle the host shows one plain colour: no picture, and
// nothing left of a picture drawn in another rectangle before.
std::string outsideFault(const QImage& shown, const QRect& r) {
    std::set<QRgb> colours;
    const QRect framed = r.adjusted(-1, -1, 1, 1);
    for (int y = 1; y < shown.height(); y += 3) {
        for (int x = 1; x < shown.width(); x += 3) {
            if (!framed.contains(x, y)) colours.insert(shown.pixel(x, y));
        }
    }
    return colours.size() <= 1 ? std::string()
                               : std::to_string(colours.size()) + " colours outside the rectangle; ";
}

// What the program's side saw that it should not have, one line each.
class Findings {
public:
    void check(bool ok, const std::string& what) {
        if (!ok) m_lines << what << '\n';
    }
    int finish(const std::filesystem::path& path) const {
        std::ofstream(path) << m_lines.str();
        return m_lines.str().empty() ? 0 : 1;
    }

private:
    std::ostringstream m_lines;
};

// Gives the frame the kit's window record, as the kit's SetParentHWND does,
// and waits until the frame has handled it.
bool postRecord(CMainFrame& frame, std::uint32_t window, const RECT& rect) {
    return platform::PostMessageOwned(frame.Hwnd(), kMsgVideoWindowRecord, 0,
                                      std::make_unique<VideoWindowRecord>(VideoWindowRecord{
                                          LONG(window), rect.left, rect.top, rect.right, rect.bottom})) &&
           pumpUntil([&] { return !platform::HasPostedMessages(frame.Hwnd()); });
}

bool videoRunsInTheRemoteWindow(CVideoMain& video, CRemoteWnd& remote) {
    const DWORD before = remote.FramesDecoded();
    return pumpUntil([&] { return remote.FramesDecoded() >= before + 3; }, std::chrono::seconds(30)) &&
           video.VideoMgr().VideoWindow() != nullptr &&
           video.VideoMgr().VideoWindow()->parentWidget() == remote.VideoArea();
}

// The program on the test's display, on a call to a stand-in site of its
// own. args: the host window, a destroyed window's id, the unused id, the
// folder it talks with the test through, the file of its findings. Hosted, it
// writes the video child's id into "child.id", then posts each rectangle the
// test writes into "next-record" and answers with "record-done". It ends when
// the host went and the video is back in the remote window.
VELMOOR_TEST_CHILD(video_hosted_on_x) {
    if (args.size() < 5) return 90;
    const auto id = [&](std::size_t n) { return std::uint32_t(std::stoul(args[n])); };
    const std::filesystem::path exchange = args[3];
    Findings findings;
    const auto stop = [&](const std::string& why) {
        findings.check(false, why);
        return findings.finish(args[4]);
    };
    storeCard("27", "Wächter Ost", "555-0127");  // the station is set up: no first-start wizard
    LoggedSite site("");
    if (!site.valid()) return stop("the site did not start");
    AnsweringUi ui;
    AppServices services = quietServices(&ui);
    services.showWindows = true;
    CKivApp app(callSiteArgs("27", site), "", std::move(services));
    if (!app.InitInstance()) return stop("the program did not start");
    CMainFrame* frame = app.MainFrame();
    if (!pumpUntil([&] { return frame->PostCreateDone(); })) return stop("the main window did not come up");
    CVideoMain& video = *frame->VideoMain();
    CRemoteWnd* remote = video.RemoteWnd();
    if (remote == nullptr) return stop("no remote window");
    if (!pumpUntil([&] { return remote->FramesDecoded() >= 5 && remote->LumoraBar() != nullptr; },
                   std::chrono::seconds(90))) {
        return stop("the site's video did not run in the remote window");
    }

    // Ids the X server does not know host nothing: the video goes on in the
    // remote window with its camera toolbar.
    const struct {
        const char* what;
        std::uint32_t window;
    } unknown[] = {{"a destroyed window", id(1)}, {"an id no client made", id(2)}};
    for (const auto& c : unknown) {
        const std::string what = std::string(" (") + c.what + ")";
        findings.check(postRecord(*frame, c.window, kRecordRects[0]), "the record was not handled" + what);
        findings.check(remote->HostedCount() == 0, "the id was taken as a host" + what);
        findings.check(remote->LumoraBar() != nullptr, "the camera toolbar went" + what);
        findings.check(videoRunsInTheRemoteWindow(video, *remote), "the video stopped in the remote window" + what);
    }

    // The client's window hosts the video; the picture keeps being decoded there.
    findings.check(postRecord(*frame, id(0), kRecordRects[0]), "the host's record was not handled");
    findings.check(remote->HostedCount() == 1, "the client's window was refused");
    CVideoWnd* child = video.VideoMgr().VideoWindow();
    findings.check(child != nullptr, "no video child while hosted");
    if (child != nullptr) {
        const DWORD before = child->FramesDecoded();
        findings.check(pumpUntil([&] { return child->FramesDecoded() >= before + 10; }, std::chrono::seconds(30)),
                       "the hosted video child decodes no frames: " + std::to_string(child->FramesDecoded()));
        std::ofstream(exchange / "child.id") << child->winId() << '\n';
    }

    // The kit names other rectangles of the same host, as the test asks.
    const std::filesystem::path next = exchange / "next-record";
    while (pumpUntil([&] { return std::filesystem::exists(next) || remote->HostedCount() == 0; },
                     std::chrono::seconds(120)) &&
           remote->HostedCount() > 0) {
        RECT rect{};
        std::ifstream(next) >> rect.left >> rect.top >> rect.right >> rect.bottom;
        std::filesystem::remove(next);
        findings.check(postRecord(*frame, id(0), rect), "a new record of the host was not handled");
        std::ofstream(exchange / "record-done") << rect.left << ' ' << rect.top << '\n';
    }

    // The test destroys its window: the video comes back as when the kit
    // gives no window.
    findings.check(pumpUntil([&] { return remote->HostedCount() == 0; }, std::chrono::seconds(120)),
                   "the video stayed hosted after its host went");
    findings.check(pumpUntil([&] { return remote->LumoraBar() != nullptr; }), "the camera toolbar did not come back");
    findings.check(videoRunsInTheRemoteWindow(video, *remote), "the video did not come back to the remote window");

    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    pumpUntil([&] { return frame->IsDestroyed(); });
    app.ExitInstance();
    return findings.finish(args[4]);
}

TEST(HostedVideoOnX, AClientWindowShowsTheLiveVideoAndUnknownIdsAreRefused) {
    std::string why;
    const std::unique_ptr<uitest::XDisplay> display = uitest::XDisplay::start(why);
    if (display == nullptr) GTEST_SKIP() << why;
    uitest::XClient client(display->name());
    ASSERT_TRUE(client.valid());
    const std::uint32_t host = client.makeWindow(kHostPlace, "Leitstelle – Tor Süd");
    ASSERT_NE(host, 0u);
    const std::uint32_t destroyed = client.makeWindow(QRect(400, 40, 200, 150), "Geschlossen – Zürich");
    ASSERT_NE(destroyed, 0u);
    client.destroyWindow(destroyed);
    ASSERT_FALSE(client.placement(destroyed).known);
    ASSERT_FALSE(client.placement(kUnusedId).known);

    const std::filesystem::path exchange = home() / "hosted – Übergabe";
    const std::filesystem::path findingsFile = home() / "hosted-findings.txt";
    std::filesystem::remove_all(exchange);
    std::filesystem::create_directories(exchange);
    std::filesystem::remove(findingsFile);
    uitest::ScopedEnvironment environment(uitest::ScopedEnvironment::onDisplay(display->name()));
    auto program = velmoor::testing::ChildProcess::start(
        "video_hosted_on_x", {std::to_string(host), std::to_string(destroyed), std::to_string(kUnusedId),
                              exchange.string(), findingsFile.string()});

    // The client sees the program's video child in its window once hosted.
    std::uint32_t child = 0;
    waitFor([&] {
        std::ifstream(exchange / "child.id") >> child;
        return child != 0 || std::filesystem::exists(findingsFile);
    }, std::chrono::seconds(200));
    ASSERT_NE(child, 0u) << "the program never hosted its video: " << readAll(findingsFile);
    const uitest::XClient::Placement placed = client.placement(child);
    EXPECT_TRUE(placed.known);
    EXPECT_EQ(placed.parent, host) << "the video child is not inside the client's window";
    EXPECT_TRUE(placed.viewable) << "the video child is not shown";
    EXPECT_EQ(placed.geometry, QRect(0, 0, kHostPlace.width(), kHostPlace.height() + 3))
        << "the child fills the client area, plus 3 pixels of height";

    // The client's window stands above the program's own windows, as the
    // window a user looks at does.
    client.raise(host);
    std::filesystem::create_directories(VELMOOR_SCREENSHOT_DIR);
    const QRect hostArea(QPoint(0, 0), kHostPlace.size());
    for (std::size_t n = 0; n < std::size(kRecordRects); ++n) {
        const QRect r = rectOf(kRecordRects[n]);
        if (n > 0) {
            // The kit names another rectangle of the same host.
            const std::filesystem::path done = exchange / "record-done";
            std::filesystem::remove(done);
            std::ofstream(exchange / "record.part") << r.left() << ' ' << r.top() << ' ' << r.left() + r.width()
                                                     << ' ' << r.top() + r.height() << '\n';
            std::filesystem::rename(exchange / "record.part", exchange / "next-record");
            ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(done); }, std::chrono::seconds(60)))
                << "the program took no new record: " << readAll(findingsFile);
        }
        // The camera's pattern fills the rectangle, framed, and nothing else
        // of the host, once the next pictures are drawn.
        QImage shown;
        std::string fault;
        waitFor([&] {
            shown = client.grab(host, hostArea);
            fault = shown.isNull() ? std::string("the host cannot be read") : pictureFault(shown, r) + outsideFault(shown, r);
            return fault.empty();
        }, std::chrono::seconds(20));
        shown.save(QString(VELMOOR_SCREENSHOT_DIR) + QString("/x_hosted_video_%1.png").arg(n));
        EXPECT_EQ(fault, "") << "in the rectangle " << n << " (" << r.x() << ", " << r.y() << ", " << r.width()
                             << " x " << r.height() << ")";
        // It is the live picture: the clock's strip and the moving square change.
        const QImage first = client.grab(host, r);
        EXPECT_TRUE(waitFor([&] { return client.grab(host, r) != first; }, std::chrono::seconds(20)))
            << "the picture in the rectangle " << n << " stands still";
    }

    // The client's window goes: the program takes its video back.
    client.destroyWindow(host);
    EXPECT_EQ(program.wait(std::chrono::seconds(200)), 0) << readAll(findingsFile);
}

}  // namespace
