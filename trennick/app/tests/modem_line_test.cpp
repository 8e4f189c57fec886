// The operator's program listens on a telephone line of the telephony library
// (a modem of the fake-modem tool): the line that listens is not down, so the
// station's pass leaves it open instead of closing and opening it again on
// every pass, and a call from another station is answered on it.

#include "common/kc_reg.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/kit_proxy.h"
#include "trennick/link/link_trace.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/testing/link_fakes.h"
#include "trennick/serial/modem_connection.h"
#include "trennick/serial/testing/fake_modem_process.h"
#include "trennick/kit/tess_integration.h"
#include "trennick/station/station_messages.h"
#include "platform/serial_port.h"
#include "platform/testing/child_process.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace trennick;
using namespace apptest;

// The times a telephony line was closed.
std::atomic<int> g_lineCloses{0};
void countLineCloses(unsigned, const char* line) {
    if (std::strcmp(line, "lineClose()") == 0) ++g_lineCloses;
}

bool told(const std::filesystem::path& commands, const char* what) {
    return std::filesystem::exists(commands / what);
}

// Runs 30 of the station's passes, kept awake as news would keep them;
// returns how many ran (fewer when they stopped for a minute).
DWORD runPasses(CMainFrame& frame) {
    const DWORD passesBefore = frame.Station().LoopPasses();
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (frame.Station().LoopPasses() - passesBefore < 30 && std::chrono::steady_clock::now() < guard) {
        frame.Station().WakeLoop();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return frame.Station().LoopPasses() - passesBefore;
}

// The program's modem line is the telephone line `line`, the fake modem
// 5550002; "Line A", the modem 5550001, is the calling station's.
void storeTelephoneLines(const serialtest::FakeModemProcess& modems, const std::string& line) {
    ::setenv("VELMOOR_TAPI_LINES",
             ("Line A=" + modems.device("5550001") + ";" + line + "=" + modems.device("5550002")).c_str(), 1);
    CKcReg comms = InstanceKey("\\Velmoor2", "Comms");
    const DWORD none = 0;
    comms.SetString(nullptr, "TapiLine", line.c_str());
    comms.SetDword(nullptr, "NetInUse", &none);
    comms.SetDword(nullptr, "MinTimeBetweenConnect", &none);
    storeCard("2", "Leitstelle Süd – Pförtner", "555-0102");
}

// The folder where the calling station is told to hang up.
std::filesystem::path callerCommands() {
    const std::filesystem::path commands = platform::homeFolder() / "caller-commands";
    std::filesystem::create_directories(commands);
    return commands;
}

}  // namespace

// A calling station on its own line, in its own process as the telephony
// library wants it: the modem link as the serial tests drive it, one read per
// pass and its hello once the line is up. Once its line is set it says
// "ready"; told "dial", it dials the program, keeps the call until told
// "hang-up", and hangs up.
VELMOOR_TEST_CHILD(modem_caller) {
    const std::filesystem::path commands = args.at(0);
    {
        CKcReg reg = ProductKey("Comms");
        reg.SetValueName("MinTimeBetweenConnect");
        reg.Write(static_cast<DWORD>(0));
    }
    linktest::FakeWindow window;
    linktest::FakeHost host;
    linktest::FakeIdentity identity;
    host.seed = 1;
    identity.guid = "{0B000000-0000-4000-8000-000000000001}";
    CModemConnection link(LinkServices{&window, &host, &identity, {}, LinkSettings{}, 200000, {}}, true);
    ModemLineSettings settings;
    settings.TapiLine = "Line A";
    link.SetModemLineSettings(settings);
    int upsSeen = 0;
    const auto runUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            (void)link.TimeToRead();
            if (window.count(kMsgLinkUp) > upsSeen) {
                upsSeen = window.count(kMsgLinkUp);
                if (link.SendHello() == 0 || link.SendSiteInfo() == 0) return false;
            }
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    std::ofstream(commands / "ready") << "ready";
    if (!runUntil([&] { return told(commands, "dial"); })) return 13;
    if (link.DialNumber("5550002") != 1) return 10;
    if (!runUntil([&] { return link.IsConnected() != FALSE; })) return 11;
    if (!runUntil([&] { return told(commands, "hang-up"); })) return 12;
    link.SetNotConnected();
    return 0;
}


TEST(ModemLine, AListeningTelephoneLineIsLeftOpenAndAnswersACall) {
    // The caller gives up after 5 rings, 3 s: well before the resting
    // station's next pass, which it must not wait for.
    serialtest::FakeModemProcess modems({"--number", "5550001", "--number", "5550002", "--ring-ms", "600"});
    ASSERT_TRUE(modems.ok());
    storeTelephoneLines(modems, "Line B");

    AnsweringUi ui;
    auto app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/M", "/U2"}, "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    CPacketConnection* link = frame->Connection();
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone() && link->IsTargetListeningFor(2); },
                          std::chrono::seconds(60)));

    // Passes run, kept awake as news would keep them: the listening line is
    // not down, and none of them closes it.
    g_lineCloses = 0;
    const LinkTraceSink before = setLinkTraceSink(&countLineCloses);
    EXPECT_GT(runPasses(*frame), 20u);
    setLinkTraceSink(before);
    EXPECT_FALSE(link->IsLinkDown()) << "a listening line counts as down";
    EXPECT_EQ(g_lineCloses.load(), 0) << "the station closed the listening line";
    EXPECT_TRUE(link->IsTargetListeningFor(2));

    // The station comes to its deep rest, a pass every few seconds. Another
    // station, its line set, calls just after a resting pass: the ring wakes
    // the station, which answers before the caller gives up, and the call
    // comes up.
    const std::filesystem::path commands = callerCommands();
    auto caller = velmoor::testing::ChildProcess::start("modem_caller", {commands.string()});
    ASSERT_TRUE(pumpUntil([&] { return told(commands, "ready"); }, std::chrono::seconds(60)))
        << "the caller ended with " << caller.wait(std::chrono::seconds(1));
    ASSERT_TRUE(pumpUntil([&] { return frame->LoopPeriodMs() == kDeepRestTimerPeriodMs; }, std::chrono::seconds(30)));
    const DWORD restingPasses = frame->Station().LoopPasses();
    ASSERT_TRUE(pumpUntil([&] { return frame->Station().LoopPasses() > restingPasses; }, std::chrono::seconds(30)));
    ASSERT_EQ(frame->LoopPeriodMs(), kDeepRestTimerPeriodMs);
    std::ofstream(commands / "dial") << "dial";
    EXPECT_TRUE(pumpUntil([&] { return link->IsConnected() != FALSE; }, std::chrono::seconds(60)))
        << "the call was not answered";
    EXPECT_FALSE(link->IsOutgoingCall());
    std::ofstream(commands / "hang-up") << "hang-up";
    EXPECT_TRUE(pumpUntil([&] { return !link->IsConnected(); }, std::chrono::seconds(30)));
    EXPECT_EQ(caller.wait(std::chrono::seconds(60)), 0);
    app->ExitInstance();
    app.reset();
    ::unsetenv("VELMOOR_TAPI_LINES");
}

// A line an older program saved in 8-bit text, never saved again, is the line
// the library names with the same letters in UTF-8: the program listens on it.
TEST(ModemLine, ALineSavedIn8BitTextIsListenedOn) {
    serialtest::FakeModemProcess modems({"--number", "5550001", "--number", "5550002"});
    ASSERT_TRUE(modems.ok());
    ::setenv("VELMOOR_TAPI_LINES",
             ("Modem Grösse=" + modems.device("5550002") + ";Modem Größe=" + modems.device("5550001")).c_str(), 1);
    CKcReg comms = InstanceKey("\\Velmoor2", "Comms");
    const DWORD none = 0;
    comms.SetString(nullptr, "TapiLine", "Modem Gr\xF6\xDF" "e");  // Windows-1252
    comms.SetDword(nullptr, "NetInUse", &none);

    AnsweringUi ui;
    auto app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/M", "/U2"}, "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    const std::string line = modems.device("5550001");
    EXPECT_TRUE(pumpUntil([&] { return frame->PostCreateDone() && platform::testPortOutputs(line).known; },
                          std::chrono::seconds(30)))
        << "the saved line's modem was not opened";
    EXPECT_TRUE(frame->Connection()->IsTargetListeningFor(2));
    EXPECT_FALSE(platform::testPortOutputs(modems.device("5550002")).known) << "the other line's modem was opened";
    app->ExitInstance();
    app.reset();
    ::unsetenv("VELMOOR_TAPI_LINES");
}

// A modem line whose port cannot be opened does not listen: asked to, it
// says so (0), its status reads "Not listening", and the user is told once
// that the port cannot be opened, not again at every pass of the station.
// The user's own Listen tries the port again.
TEST(ModemLine, ALineWhosePortCannotOpenDoesNotListen) {
    const std::string port = (platform::homeFolder() / "kein Anschluss – Größe" / "ttyÜ0").string();
    CKcReg comms = InstanceKey("\\Velmoor2", "Comms");
    const DWORD none = 0;
    comms.SetString(nullptr, "TapiLine", "");
    comms.SetString(nullptr, "PortName", port.c_str());
    comms.SetDword(nullptr, "NetInUse", &none);

    AnsweringUi ui;
    ui.answer = 0;  // not "try again"
    auto app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/M", "/U2"}, "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    CPacketConnection* link = frame->Connection();
    const auto portBoxes = [&] {
        return std::count_if(ui.messages.begin(), ui.messages.end(), [&](const std::string& text) {
            return text.find("cannot be opened") != std::string::npos && text.find(port) != std::string::npos;
        });
    };
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone() && portBoxes() >= 1; }, std::chrono::seconds(30)));

    // Passes run; none of them tries the port again.
    EXPECT_GT(runPasses(*frame), 20u);
    EXPECT_EQ(portBoxes(), 1) << "the port's failure was shown again at the station's passes";
    EXPECT_FALSE(link->IsListeningFor(2));
    EXPECT_EQ(link->GetStatusText(), "Not listening");

    // The line itself says it does not listen, and the user's Listen tries
    // the port once more.
    EXPECT_EQ(link->SetListenOn(0), 0);
    EXPECT_EQ(portBoxes(), 2);
    frame->SetListenOn(0);
    EXPECT_EQ(portBoxes(), 3);
    EXPECT_FALSE(link->IsListeningFor(2));
    app->ExitInstance();
    app.reset();
}

// The program's own box that says a modem line's port cannot be opened asks
// whether to try again: its Retry tries the port again (and asks again while
// it still cannot open; once it opens, the line listens); its Cancel leaves
// the line not listening.
TEST(ModemLine, APortThatCannotOpenIsTriedAgainOnRetryAndLeftOnCancel) {
    serialtest::FakeModemProcess modems({"--number", "5550001"});
    ASSERT_TRUE(modems.ok());
    const std::filesystem::path folder = platform::homeFolder() / "kein Anschluss – Größe";
    std::filesystem::create_directories(folder);
    const std::filesystem::path port = folder / "ttyÜ0";
    // The modem's set-up script: the line listens once the modem took it.
    const std::string script = "Modem Größe Ünal.ini";
    std::filesystem::create_directories(platform::programFolder() / "modems");
    std::ofstream(platform::programFolder() / "modems" / script)
        << "[Modem]\nType=DATA\n[Init Commands]\nCommand1=ATZ|\nCommand2=ATE0|\n"
           "[Init Commands Success]\nCommand1=OK\nCommand2=OK\n"
           "[Init Commands TimeOut]\nCommand1=5\nCommand2=5\n[Listen Commands]\nWaitCommand=RING\n";
    CKcReg comms = InstanceKey("\\Velmoor2", "Comms");
    const DWORD none = 0;
    comms.SetString(nullptr, "TapiLine", "");
    comms.SetString(nullptr, "ModemFile", script.c_str());
    comms.SetString(nullptr, "PortName", port.string().c_str());
    comms.SetDword(nullptr, "NetInUse", &none);

    constexpr int kRetry = 1046;
    struct Case {
        const char* name;
        std::vector<int> presses;  // the button pressed on each box in turn
        bool opensAtLastPress;  // the port is there when the last button is pressed
        bool listens;
    } cases[] = {
        {"Cancel", {IDCANCEL}, false, false},
        {"Retry, then Cancel", {kRetry, IDCANCEL}, false, false},
        {"Retry, still closed, then Retry once it opens", {kRetry, kRetry}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(port);
        MessageBoxesUi ui;
        std::vector<std::string> buttons;  // the shown buttons' texts, per box
        std::size_t pressed = 0;
        std::function<void()> answerNext = [&] {
            uitest::whenModal([&](QWidget* box) {
                std::string shown;
                for (int id : {kRetry, IDCANCEL, IDOK, IDYES, IDNO}) {
                    auto* button = UiControl<QPushButton>(box, id);
                    if (button != nullptr && button->isVisible()) shown += button->text().toStdString() + ";";
                }
                buttons.push_back(shown);
                const int press = c.presses.at(pressed++);
                if (pressed < c.presses.size()) answerNext();
                if (pressed == c.presses.size() && c.opensAtLastPress)
                    std::filesystem::create_symlink(modems.device("5550001"), port);
                UiControl<QPushButton>(box, press)->click();
            });
        };
        answerNext();
        auto app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/M", "/U2"}, "",
                                             quietServices(&ui));
        ASSERT_TRUE(app->InitInstance());
        CMainFrame* frame = app->MainFrame();
        CPacketConnection* link = frame->Connection();
        ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone() && pressed == c.presses.size(); },
                              std::chrono::seconds(30)));
        if (c.listens) {
            EXPECT_TRUE(pumpUntil([&] { return link->IsListeningFor(2) != FALSE; }, std::chrono::seconds(10)));
            EXPECT_TRUE(link->IsTargetListeningFor(2));
            EXPECT_EQ(link->GetStatusText(), "Listening for calls");
            // The station's passes leave the listening line as it is.
            runPasses(*frame);
            EXPECT_TRUE(link->IsListeningFor(2));
        } else {
            EXPECT_FALSE(link->IsListeningFor(2));
            EXPECT_EQ(link->GetStatusText(), "Not listening");
        }
        EXPECT_EQ(buttons, std::vector<std::string>(c.presses.size(), "Retry;Cancel;"));
        const auto portBoxes = std::count_if(ui.messages.begin(), ui.messages.end(), [&](const std::string& text) {
            return text.find("cannot be opened. Try again?") != std::string::npos &&
                   text.find(port.string()) != std::string::npos;
        });
        EXPECT_EQ(static_cast<std::size_t>(portBoxes), c.presses.size());
        app->ExitInstance();
        app.reset();
    }
    std::filesystem::remove(port);
}

// A call on a telephone line that cannot be placed (the line's modem is gone)
// is told in a box with OK only, whose text asks nothing, since nothing here
// tries the call again.
TEST(ModemLine, ACallThatCannotBePlacedIsToldWithoutAQuestion) {
    auto modems = std::make_unique<serialtest::FakeModemProcess>(std::vector<std::string>{"--number", "5550001"});
    ASSERT_TRUE(modems->ok());
    ::setenv("VELMOOR_TAPI_LINES", ("Leitung Größe=" + modems->device("5550001")).c_str(), 1);
    CKcReg comms = InstanceKey("\\Velmoor2", "Comms");
    const DWORD none = 0;
    comms.SetString(nullptr, "TapiLine", "Leitung Größe");
    comms.SetDword(nullptr, "NetInUse", &none);
    comms.SetDword(nullptr, "MinTimeBetweenConnect", &none);

    MessageBoxesUi ui;
    struct Box {
        std::string text;
        std::string buttons;
    };
    std::vector<Box> boxes;
    std::function<void()> answerEach = [&] {
        uitest::whenModal([&](QWidget* box) {
            Box shown{ui.messages.empty() ? std::string() : ui.messages.back(), {}};
            QPushButton* press = nullptr;
            for (int id : {1046, IDCANCEL, IDOK, IDYES, IDNO}) {
                auto* button = UiControl<QPushButton>(box, id);
                if (button == nullptr || !button->isVisible()) continue;
                shown.buttons += button->text().toStdString() + ";";
                if (id == IDOK || id == IDCANCEL) press = button;
            }
            boxes.push_back(shown);
            answerEach();
            if (press != nullptr) press->click();
        });
    };
    answerEach();
    auto app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/M", "/U2"}, "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    CPacketConnection* link = frame->Connection();
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone() && link->IsTargetListeningFor(2); },
                          std::chrono::seconds(60)));

    modems.reset();
    frame->Dial("5550002", "", "");
    const auto unavailable = [&] {
        return std::find_if(boxes.begin(), boxes.end(), [](const Box& box) {
            return box.text.find("telephony service is not available") != std::string::npos;
        });
    };
    ASSERT_TRUE(pumpUntil([&] { return unavailable() != boxes.end(); }, std::chrono::seconds(30)))
        << "no box said that the call could not be placed";
    EXPECT_EQ(unavailable()->buttons, "OK;");
    EXPECT_EQ(unavailable()->text.find('?'), std::string::npos) << unavailable()->text;
    app->ExitInstance();
    app.reset();
    ::unsetenv("VELMOOR_TAPI_LINES");
}

// The menu's dials (the number 40, the number last dialled) start their calls
// as every call starts: a dial the line refuses after an earlier call has its
// line's end told to the kit (notification 30), once for each call.
TEST(ModemLine, TheMenusDialsTellTheKitTheirLinesEnd) {
    serialtest::FakeModemProcess modems({"--number", "5550001", "--number", "5550002", "--ring-ms", "600"});
    ASSERT_TRUE(modems.ok());
    storeTelephoneLines(modems, "Leitung Größe");
    char dialled[10][32] = {"5550999"};  // nobody has it
    InstanceKey("\\Velmoor2", "Comms")
        .SetBinary(nullptr, "NumbersDialed", reinterpret_cast<const BYTE*>(dialled), sizeof dialled);

    AnsweringUi ui;
    auto app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/M", "/U2"}, "", quietServices(&ui));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    CPacketConnection* link = frame->Connection();
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone() && link->IsListeningFor(2); },
                          std::chrono::seconds(60)));
    KitProxy kit;
    ASSERT_EQ(kit.attach(app->GetTessIntegration()->hwnd()), 0);
    const auto lineEnds = [&] {
        return std::count_if(kit.received.begin(), kit.received.end(), [](const auto& n) { return n.code == 30; });
    };

    // A call from another station comes up and ends.
    const std::filesystem::path commands = callerCommands();
    std::ofstream(commands / "dial") << "dial";
    auto caller = velmoor::testing::ChildProcess::start("modem_caller", {commands.string()});
    ASSERT_TRUE(pumpUntil([&] { return link->IsConnected() != FALSE; }, std::chrono::seconds(60)));
    std::ofstream(commands / "hang-up") << "hang-up";
    EXPECT_EQ(caller.wait(std::chrono::seconds(60)), 0);
    ASSERT_TRUE(pumpUntil([&] { return lineEnds() == 1 && link->IsListeningFor(2); }, std::chrono::seconds(30)));

    const struct {
        const char* name;
        WPARAM command;
    } cases[] = {{"number 40", ID_DIAL_40}, {"the number last dialled", ID_CALL_STORED}};
    long told = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame->OnCommand(c.command);
        ++told;
        EXPECT_TRUE(pumpUntil([&] { return lineEnds() == told && link->IsListeningFor(2); }, std::chrono::seconds(30)))
            << "line ends told: " << lineEnds();
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(lineEnds(), told) << "the line's end is told once";
    }
    app->ExitInstance();
    app.reset();
    ::unsetenv("VELMOOR_TAPI_LINES");
}
