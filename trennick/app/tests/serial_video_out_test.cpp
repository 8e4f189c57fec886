// The serial output of received video: with "Rs232Out" set the operator's
// program opens its serial-out port through the serial-port server at start,
// and the site's H.263 pictures arriving over the link leave on that port
// (a pty pair stands for the cable). A port that cannot be opened is told to
// the user once, and the program goes on without it.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/clients/zo_serial_client.h"
#include "platform/serial_port.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_resources.h"
#include "trennick/station/station_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace trennick;
using namespace apptest;

namespace {

// Writes Rs232Out = 1 and the port number under the instance's Video\Rs232 key; it must run before
// InitInstance, since the program reads these when it starts.
void turnSerialOutOn(const std::string& instance, DWORD port) {
    CKcReg reg = InstanceKey("\\Velmoor" + instance, "Video\\Rs232");
    const DWORD on = 1;
    reg.SetDword(nullptr, "Rs232Out", &on);
    reg.SetDword(nullptr, "Rs232OutPort", &port);
}

// Byte-aligned H.263 picture start codes (00 00 80..83) in the bytes.
int pictureStarts(const std::vector<BYTE>& bytes) {
    // Counts every offset where 00 00 is followed by 80..83. Example: 00 00 00 80 counts once, at
    // offset 1. With fewer than three bytes the loop never runs and the count is 0.
    int starts = 0;
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] >= 0x80 && bytes[i + 2] <= 0x83) ++starts;
    }
    return starts;
}

TEST(SerialVideoOut, TheSitesPicturesLeaveOnTheSerialOutPort) {
    auto pty = platform::openPseudoTerminal();
    // The master end is made non-blocking below, so a read with nothing waiting returns at once
    // instead of stalling the pump.
    ASSERT_TRUE(pty);
    ::fcntl(pty->master, F_SETFL, ::fcntl(pty->master, F_GETFL) | O_NONBLOCK);
    ::setenv("VELMOOR_COM5", pty->device.c_str(), 1);
    // Port 5 matches the VELMOOR_COM5 variable set just above, which names the pty's device.
    turnSerialOutOn("26", 5);
    LoggedSite loggedSite("--stream h263");
    ASSERT_TRUE(loggedSite.valid()) << loggedSite.log();
    AnsweringUi ui;
    {
        CKivApp app(callSiteArgs("26", loggedSite), "", quietServices(&ui));
        ASSERT_TRUE(app.InitInstance());
        CMainFrame* frame = app.MainFrame();
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
        // After PostCreateDone the serial client exists and has opened the port.
        ASSERT_NE(gZoSerial, nullptr);
        EXPECT_EQ(gZoSerial->State(), kZoSerialOpen);

        std::vector<BYTE> line;
        // Drains every byte now waiting into line. The loop ends when read returns 0, or -1 once
        // the non-blocking master is empty.
        auto readLine = [&] {
            BYTE buffer[4096];
            ssize_t got;
            while ((got = ::read(pty->master, buffer, sizeof buffer)) > 0) line.insert(line.end(), buffer, buffer + got);
        };
        // Three picture starts show that more than one picture has crossed the pty. On failure,
        // the byte count tells how far it got.
        EXPECT_TRUE(pumpUntil([&] { readLine(); return pictureStarts(line) >= 3; }, std::chrono::seconds(90)))
            << line.size() << " bytes on the line";
        EXPECT_EQ(gZoSerial->State(), kZoSerialSending);
        const std::string failed = UiString(kStrSerialPortFailed);
        // A port that opened must not raise the failure notice.
        EXPECT_EQ(std::count(ui.messages.begin(), ui.messages.end(), failed), 0);

        platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
        // Closing the main window clears the global client.
        EXPECT_EQ(gZoSerial, nullptr);
        app.ExitInstance();
    }
    ::close(pty->master);
    // The site is stopped only after the program has closed, so the program is not the one that
    // sees the call end.
    loggedSite.process().kill(SIGTERM);
}

TEST(SerialVideoOut, APortThatCannotBeOpenedIsToldAndLeftOut) {
    ::setenv("VELMOOR_COM6", "/nonexistent/velmoor-serial-out", 1);
    // COM6 names a path that cannot exist, so opening the port fails.
    turnSerialOutOn("27", 6);
    AnsweringUi ui;
    CKivApp app({"/NOSPLASH", "/I", "/U27", "/P=*"}, "", quietServices(&ui));
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
    EXPECT_EQ(gZoSerial, nullptr) << "the program goes on without the port";
    const std::string failed = UiString(kStrSerialPortFailed);
    // Exactly one notice: told once, not repeated.
    EXPECT_EQ(std::count(ui.messages.begin(), ui.messages.end(), failed), 1);
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
    app.ExitInstance();
}

}  // namespace
