// Two recorder programs in separate processes on loopback: the caller sends
// the listener three files through its transfer window. It stops the first
// itself; the listener stops the second from its own window; the third the
// listener cannot keep (a folder of that name is in its receive folder). Each
// program tells its user what happened, from its own side, and nothing else.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "platform/folders.h"
#include "platform/testing/child_process.h"
#include "trennick/app/frame_panels.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/packet_connection.h"
#include "trennick/panels/file_transfer_wnd.h"
#include "trennick/panels/w95_list_view.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace trennick;
using namespace apptest;

namespace {

namespace fs = std::filesystem;

constexpr const char* kStoppedBySender = "Aufnahme Südtor.bin";
constexpr const char* kStoppedByReceiver = "Halt beim Empfänger.bin";
constexpr const char* kCannotKeep = "Plan für März.pdf";

// Each notice of the link as the station tells it, in order. The script's
// looks every 10 ms cannot tell them apart: on a busy machine one look may
// come after two of them, or after the script has seen the link state that
// follows a notice still on its way.
class NoticeRecorder : public StationObserver {
public:
    void listen(CKivApp& app) {
        if (m_app != nullptr) return;
        m_app = &app;
        app.MainFrame()->Station().AddObserver(this);
    }
    void onNotice(const std::string& text) override {
        told.push_back(text);
        ++m_told;
        // The frame, an earlier observer, showed it already: one notice
        // shown for each told, none twice and none of its own between.
        const CMainFrame* frame = m_app->MainFrame();
        if (frame == nullptr || frame->IsDestroyed()) {
            told.emplace_back("(not shown)");
        } else if (frame->LinkNoticesShown() != m_told) {
            told.emplace_back("(more than one)");
        }
    }
    std::vector<std::string> told;

private:
    CKivApp* m_app = nullptr;
    int m_told = 0;
};

// args: role, own port, peer port, result file, folder of the files to send.
int runStation(const std::vector<std::string>& args) {
    const bool caller = args.at(0) == "caller";
    AnsweringUi ui;
    // Made before the program, so it outlives the station it listens to.
    NoticeRecorder recorder;
    const std::vector<std::string>& notices = recorder.told;
    std::vector<std::string> line = {"/NOSPLASH", "/I", caller ? "/U2" : "/U1", "/P=" + args.at(1)};
    if (caller) {
        line.push_back("/D=127.0.0.1:" + args.at(2));
        line.push_back("/C");
    }
    CKivApp app(line, "", quietServices(&ui));
    const fs::path outgoing = args.at(4);

    int step = 0;
    bool wasConnected = false, readySaid = false, receiverStopped = false;
    std::vector<std::string> receiving, results;
    std::string failure;
    const int code = runScripted(app, [&] {
        CMainFrame* frame = app.MainFrame();
        if (frame == nullptr || !frame->PostCreateDone() || frame->IsDestroyed()) return;
        CPacketConnection& link = *frame->Connection();
        CFramePanels& panels = *frame->Panels();
        recorder.listen(app);
        std::string name;
        ULONGLONG done = 0;
        if (link.GetReceiveStatus(nullptr, &done, nullptr, nullptr, &name) == REC_RECEIVING &&
            (receiving.empty() || receiving.back() != name)) {
            receiving.push_back(name);
        }
        wasConnected = wasConnected || link.IsConnected();
        if (!caller) {
            if (!readySaid && link.IsListeningFor(2)) {
                // A folder holds the third file's name in the receive folder.
                fs::create_directories(fs::path(panels.transferSettings().receiveFolder) / kCannotKeep / "Fotos");
                tellListenPort(args.at(3) + ".ready", frame->Station().Inet()->GetBoundListenPort());
                readySaid = true;
            }
            // The operator stops the second file from the transfer window.
            if (!receiverStopped && name == kStoppedByReceiver && done > 0 && panels.TransferWindow() != nullptr) {
                panels.TransferWindow()->OnCommand(ID_FT_STOP_RECEIVING);
                receiverStopped = true;
            }
            if (wasConnected && !link.IsConnected() && step == 0) {
                platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
                step = 1;
            }
            return;
        }
        CFileTransfer* window = panels.TransferWindow();
        const bool sendEnded = window != nullptr && window->Queue().GetItemCount() == 0 &&
                               link.GetFileSendStatus() == SEND_IDLE;
        auto send = [&](const char* file) {
            if (!frame->SendFile((outgoing / file).string(), "")) failure = std::string(file) + " was not queued";
        };
        switch (step) {
        case 0:
            if (!link.IsConnected()) return;
            send(kStoppedBySender);
            step = 1;
            break;
        case 1:  // the operator stops the first file once it travels
            if (link.GetSendStatus(nullptr, &done, nullptr, nullptr, nullptr) != 3 || done == 0) return;
            window->OnCommand(ID_FT_STOP_SENDING);
            step = 2;
            break;
        case 2:
        case 3:
        case 4:
            if (!sendEnded) return;
            results.push_back(std::to_string(frame->LastSendResult()));
            if (step == 2) send(kStoppedByReceiver);
            if (step == 3) send(kCannotKeep);
            ++step;
            break;
        case 5:  // the last refusal told, the caller hangs up
            if (notices.size() < 2) return;
            if (!frame->MakeDisconnect(kReasonAskDisconnect, 0)) failure = "disconnect refused";
            step = 6;
            break;
        case 6:
            if (link.IsConnected()) return;
            platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
            step = 7;
            break;
        default:
            break;
        }
    }, 90);

    std::ofstream out(args.at(3));
    out << "code=" << code << " step=" << step << " " << failure << "\n";
    for (const auto& r : results) out << "result: " << r << "\n";
    for (const auto& n : notices) out << "notice: " << n << "\n";
    for (const auto& r : receiving) out << "receiving: " << r << "\n";
    return code == 0 && failure.empty() && step == (caller ? 7 : 1) ? 0 : 10 + step;
}

std::vector<std::string> linesOf(const std::string& path, const std::string& kind) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(kind + ": ", 0) == 0) out.push_back(line.substr(kind.size() + 2));
    }
    return out;
}

}  // namespace

VELMOOR_TEST_CHILD(transfer_station) {
    return runStation(args);
}

TEST(TwoStations, StopsOnBothSidesAndAFileTheReceiverCannotKeepAreToldAsTheyAre) {
    const fs::path dir = platform::homeFolder();
    const fs::path outgoing = dir / "outgoing";
    fs::create_directories(outgoing);
    // Large enough that each is still under way when a side stops it.
    for (const char* name : {kStoppedBySender, kStoppedByReceiver, kCannotKeep}) {
        std::ofstream out(outgoing / name, std::ios::binary);
        const std::string block(1 << 20, name[0]);
        for (int i = 0; i < 64; ++i) out << block;
    }
    const std::string listenerOut = (dir / "listener").string();
    const std::string callerOut = (dir / "caller").string();
    auto listener = velmoor::testing::ChildProcess::start("transfer_station",
                                                          {"listener", "*", "", listenerOut, outgoing.string()});
    const WORD port = waitForSaidPort(listenerOut + ".ready");
    ASSERT_NE(port, 0) << "the listener never listened";
    auto caller = velmoor::testing::ChildProcess::start(
        "transfer_station", {"caller", "*", std::to_string(port), callerOut, outgoing.string()});
    const int callerCode = caller.wait(std::chrono::seconds(120));
    const int listenerCode = listener.wait(std::chrono::seconds(30));
    auto report = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ASSERT_EQ(callerCode, 0) << report(callerOut);
    ASSERT_EQ(listenerCode, 0) << report(listenerOut);

    // Stopped here, refused twice by the receiver.
    EXPECT_EQ(linesOf(callerOut, "result"), (std::vector<std::string>{"8", "4", "4"})) << report(callerOut);
    // The sender hears that the receiver stopped or refused its files.
    const std::string refused = "The receiving station stopped or refused the file being sent to it.";
    EXPECT_EQ(linesOf(callerOut, "notice"), (std::vector<std::string>{refused, refused})) << report(callerOut);
    // The receiver hears that the sender stopped its file, and why it could
    // not keep the third: refused at its offer, none of it ever arrived.
    EXPECT_EQ(linesOf(listenerOut, "notice"),
              (std::vector<std::string>{"The sending station stopped the file it was sending to this station.",
                                        std::string("The file ") + kCannotKeep +
                                            " cannot be stored: the receive folder holds a folder of that name."}))
        << report(listenerOut);
    // The file it stopped was arriving; the one it could not keep never was.
    const std::vector<std::string> received = linesOf(listenerOut, "receiving");
    EXPECT_NE(std::find(received.begin(), received.end(), kStoppedByReceiver), received.end()) << report(listenerOut);
    EXPECT_EQ(std::find(received.begin(), received.end(), kCannotKeep), received.end()) << report(listenerOut);
}
