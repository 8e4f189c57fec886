// Two recorder programs in separate processes on loopback, each in a home of
// its own: the caller queues files in its transfer window and sends its
// clipboard; both chat through their chat windows, the listener capturing.
// The files arrive whole and listed in the histories, each line naming the
// other station by its card, the clipboard's text and picture land on the
// listener's clipboard, and the capture file holds the conversation.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "platform/testing/child_process.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "trennick/station/station_messages.h"
#include "trennick/app/frame_panels.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"
#include "trennick/net/testing/net_test_util.h"
#include "trennick/panels/chat_wnd.h"
#include "trennick/panels/file_history_dlg.h"
#include "trennick/panels/file_transfer_wnd.h"
#include "trennick/panels/w95_list_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace trennick;
using namespace apptest;

namespace {

// The caller's line must show up in the listener's conversation and capture, and the listener's
// line must come back to the caller prefixed "<< "; the clipboard text is compared exactly on the
// listener's clipboard.
constexpr const char* kClipText = "Gate 4 opened at 02:10";
constexpr const char* kCallerLine = "is the gate closed?";
constexpr const char* kListenerLine = "closed and locked";

// Counts '\n' characters, so a last line without a newline is not counted; each history is
// expected to reach three lines, one for each file sent.
int lineCount(const std::string& path) {
    const std::string text = readAll(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Each station's card name, in the 8-bit letters a card keeps, and as the
// histories show it.
constexpr const char* kCallerCard = "Leitstelle S\xFC" "d";
constexpr const char* kCallerShown = "Leitstelle Süd";
constexpr const char* kListenerCard = "Wache \xD6lhafen \x84" "Nord\x93";
constexpr const char* kListenerShown = "Wache Ölhafen „Nord“";

// The stations a history's lines name, one for each line.
std::vector<std::string> stationsIn(const std::string& history) {
    // Lines that ParseHistoryLine rejects are skipped, so comparing the result with a vector of
    // three names checks the number of lines and every name at once.
    std::istringstream in(readAll(history));
    std::vector<std::string> stations;
    for (std::string text; std::getline(in, text);) {
        HistoryLine line;
        if (ParseHistoryLine(text, line)) stations.push_back(line.station);
    }
    return stations;
}

// A 40 by 24 image of one colour with a single yellow pixel at (5, 6); the listener checks the
// size and that pixel, so a scaled or repainted copy fails.
QImage picture() {
    QImage image(40, 24, QImage::Format_RGB32);
    image.fill(QColor(20, 60, 200));
    image.setPixelColor(5, 6, QColor(255, 255, 0));
    return image;
}

// Read before runStation resets VELMOOR_HOME, so both stations share this folder and each gets its
// own subfolder named after its role.
std::filesystem::path sharedFolder() { return std::filesystem::path(std::getenv("VELMOOR_HOME")); }

// args: role, own port, peer port, result file.
int runStation(const std::vector<std::string>& args) {
    const bool caller = args.at(0) == "caller";
    const std::filesystem::path shared = sharedFolder();
    const std::filesystem::path home = shared / args.at(0);
    std::filesystem::create_directories(home);
    ::setenv("VELMOOR_HOME", home.c_str(), 1);
    storeCard(caller ? "2" : "1", caller ? kCallerCard : kListenerCard, "555-0100");
    AnsweringUi ui;
    AppServices services = quietServices(&ui);
    // Both stations get their own port from args.at(1), which the test passes as "*"; only the
    // caller is given the listener's address and port.
    std::vector<std::string> line = {"/NOSPLASH", "/I", caller ? "/U2" : "/U1", "/P=" + args.at(1)};
    if (caller) {
        line.push_back("/D=127.0.0.1:" + args.at(2));
        line.push_back("/C");
    }
    CKivApp app(line, "", services);
    int step = 0;
    std::string failure;
    // The callback runs repeatedly; each step returns early until its condition holds and only
    // advances at a break, so one pass never does two steps.
    const int code = runScripted(app, [&] {
        CMainFrame* frame = app.MainFrame();
        if (frame == nullptr || !frame->PostCreateDone() || frame->IsDestroyed()) return;
        CPacketConnection& link = *frame->Connection();
        // The ready file is written only once, after the link listens and while it does not exist
        // yet; the parent waits on it for the port.
        if (!caller && step == 0 && link.IsListeningFor(2) && !std::filesystem::exists(args.at(3) + ".ready")) {
            tellListenPort(args.at(3) + ".ready", frame->Station().Inet()->GetListenPortSetting());
        }
        CFramePanels& panels = *frame->Panels();
        const auto& caldrin = frame->Settings().caldrin;
        switch (step) {
        case 0:
            if (!link.IsConnected()) return;
            if (caller) {
                for (int i = 0; i < 3; ++i) {
                    const auto path = home / "outgoing" / ("report" + std::to_string(i) + ".bin");
                    std::filesystem::create_directories(path.parent_path());
                    // File i holds 300000 + i copies of the letter 'a' + i, so the three files
                    // differ in size and content, and the listener compares each byte for byte.
                    std::ofstream(path, std::ios::binary) << std::string(300000 + i, static_cast<char>('a' + i));
                    if (!frame->SendFile(path.string(), "")) failure = "not queued";
                }
                // The clipboard takes ownership of the QMimeData, so it is not deleted here.
                auto* data = new QMimeData;
                data->setText(kClipText);
                data->setImageData(picture());
                QApplication::clipboard()->setMimeData(data);
                panels.TransferWindow()->OnCommand(ID_FT_SEND_CLIPBOARD);
                frame->OnOpenChat(CMainFrame::ChatOpener::User);
                panels.Chat()->Input().setText(kCallerLine);
                panels.Chat()->SendInput();
            }
            step = 1;
            break;
        case 1:
            // The caller waits for an empty queue, three lines in its sent history and the
            // listener's reply before it checks anything and hangs up.
            if (caller) {
                // Everything went out: the queue is empty and the peer answered.
                CFileTransfer* window = panels.TransferWindow();
                if (window == nullptr || window->Queue().GetItemCount() != 0 || lineCount(caldrin.sentFile) < 3) return;
                if (panels.Chat()->Conversation().find(std::string("<< ") + kListenerLine) == std::string::npos) return;
                if (stationsIn(caldrin.sentFile) != std::vector<std::string>(3, kListenerShown)) {
                    // A failed check only records text; the step still advances, so the station
                    // finishes and the failure reaches the parent through its result and exit
                    // code.
                    failure = "the sent history names " + readAll(caldrin.sentFile);
                }
                window->showNormal();
                uitest::saveScreenshot(window, "collaboration_transfer_window");
                uitest::saveScreenshot(panels.Chat(), "collaboration_chat_caller");
                if (!std::filesystem::is_empty(std::filesystem::path(caldrin.HomeDir) / "Temp")) {
                    failure = "clipboard files left in Temp";
                }
                frame->MakeDisconnect(kReasonAskDisconnect, 0);
            } else {
                // The listener proceeds only once all three files are listed, the clipboard holds
                // both text and picture, and the caller's line has arrived.
                if (lineCount(caldrin.receivedFile) < 3) return;
                if (stationsIn(caldrin.receivedFile) != std::vector<std::string>(3, kCallerShown)) {
                    failure = "the received history names " + readAll(caldrin.receivedFile);
                }
                const QMimeData* data = QApplication::clipboard()->mimeData();
                if (data == nullptr || data->text() != kClipText || !data->hasImage()) return;
                CChat* chat = panels.Chat();
                if (chat == nullptr || chat->Conversation().find(kCallerLine) == std::string::npos) return;
                const QImage image = qvariant_cast<QImage>(data->imageData());
                if (image.size() != picture().size() || image.pixelColor(5, 6) != QColor(255, 255, 0)) {
                    failure = "the picture differs";
                }
                for (int i = 0; i < 3; ++i) {
                    const auto path = std::filesystem::path(caldrin.RecDir) / ("report" + std::to_string(i) + ".bin");
                    if (readAll(path) != std::string(300000 + i, static_cast<char>('a' + i))) failure = "file differs";
                }
                // Capture starts before the reply is sent, and the check wants the caller's
                // earlier line too, so the capture file must hold the conversation from its
                // beginning.
                if (!chat->StartCapture((home / "chat.txt").string())) failure = "no capture";
                chat->Input().setText(kListenerLine);
                chat->SendInput();
                uitest::saveScreenshot(chat, "collaboration_chat_listener");
                uitest::saveScreenshot(panels.TransferWindow(), "collaboration_transfer_received");
                const std::string captured = readAll(home / "chat.txt");
                if (captured.find(std::string("<< ") + kCallerLine) == std::string::npos ||
                    captured.find(std::string(">> ") + kListenerLine) == std::string::npos) {
                    failure = "capture: " + captured;
                }
            }
            step = 2;
            break;
        case 2:
            // Both sides wait here for the caller's disconnect before closing, so step 3 means the
            // window was asked to close after the link dropped.
            if (link.IsConnected()) return;
            platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
            step = 3;
            break;
        default:
            break;
        }
    }, 90);
    std::ofstream(args.at(3)) << "code=" << code << " step=" << step << " " << failure << "\n";
    // The exit code shows how far the station got: a listener stuck waiting for the disconnect
    // returns 12; a failure after all steps returns 13.
    if (code != 0 || step != 3 || !failure.empty()) return 10 + step;
    return 0;
}

}  // namespace

VELMOOR_TEST_CHILD(collaborating_station) {
    return runStation(args);
}

TEST(Collaboration, QueuedFilesClipboardAndChatTravelBetweenTwoPrograms) {
    const auto dir = sharedFolder();
    const std::string listenerOut = (dir / "listener.result").string();
    const std::string callerOut = (dir / "caller.result").string();
    // Each program listens on a port the system picks; the caller calls the
    // listener once it has said its port.
    auto listener = velmoor::testing::ChildProcess::start("collaborating_station", {"listener", "*", "", listenerOut});
    const WORD listenerPort = waitForSaidPort(listenerOut + ".ready");
    ASSERT_NE(listenerPort, 0) << "the listener never listened";
    auto caller = velmoor::testing::ChildProcess::start("collaborating_station",
                                                        {"caller", "*", std::to_string(listenerPort), callerOut});
    // The caller is waited on first because the listener closes only after the caller's
    // disconnect; each result file is printed when a code is not zero.
    const int callerCode = caller.wait(std::chrono::seconds(120));
    const int listenerCode = listener.wait(std::chrono::seconds(60));
    EXPECT_EQ(callerCode, 0) << readAll(callerOut);
    EXPECT_EQ(listenerCode, 0) << readAll(listenerOut);
}
