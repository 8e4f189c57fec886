// The PTZ keyboard program: its settings kept within their limits, its stored
// configurations, its status line, and the bridge from a pseudo-terminal (the
// keyboard's cable) to a recorder stand-in's serial out through the real kit,
// in this process and as the program itself.

#include "common/kc_reg.h"
#include "dorvik/dorvik_frame.h"
#include "dorvik/dorvik_settings.h"
#include "dorvik/keyboard_bridge.h"
#include "platform/com/com.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/serial_port.h"
#include "tessaly/kit_records.h"
#include "tessaly/testing/kit_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <fstream>
#include <unistd.h>

using namespace dorvik;
using kittest::RecorderDouble;

namespace {

// One serial-out write as the recorder saw it; type starts at 0xFFFF so it differs from the 0 that
// transparent writes record.
struct Written {
    WORD port = 0, type = 0xFFFF, length = 0, index = 0;
    DWORD ack = 0;
    std::string text;
};

// Each serial-out request's payload is copied into a WriteRecord, so every payload must be at
// least that size. The text stops at the first zero byte or at the field's end, which is why zero
// bytes only show here once the bridge has escaped them.
std::vector<Written> writesOf(const RecorderDouble& recorder) {
    std::vector<Written> all;
    for (const auto& r : recorder.requests) {
        if (r.code != tessaly::kReqSerialOutDataWrite) continue;
        tessaly::WriteRecord record{};
        std::memcpy(&record, r.payload.data(), sizeof record);
        all.push_back({record.port, record.commandType, record.length, record.dataIndex, record.ack,
                       std::string(record.data, strnlen(record.data, sizeof record.data))});
    }
    return all;
}

// Joins the texts from index `from` on; the tests pass 2 to skip the greeting and the first
// packet.
std::string joined(const std::vector<Written>& writes, std::size_t from = 0) {
    std::string text;
    for (std::size_t i = from; i < writes.size(); ++i) text += writes[i].text;
    return text;
}

// The items of the tray's configuration menu, "|" between them, a checked one marked "*".
std::string configItems(const CDorvikFrame& frame) {
    QStringList texts;
    for (QAction* a : frame.TrayMenu()->actions().at(0)->menu()->actions()) {
        texts << (a->isSeparator() ? "-" : a->text() + (a->isChecked() ? "*" : ""));
    }
    return texts.join("|").toStdString();
}

// value starts at 0xFFFF, which equals no port or rate the tests expect.
DWORD commsValue(const char* name) {
    CKcReg comms("Quennel", "Dorvik", "1.0", "Comms");
    DWORD value = 0xFFFF;
    comms.GetDword(nullptr, name, &value);
    return value;
}

}  // namespace

TEST(DorvikSettings, ValuesAreLimitedAndWrittenBack) {
    struct Case {
        DWORD port, baud;
        int wantPort, wantBaud;
    };
    // Each case traced: port 0 becomes 1 and 20000 snaps down to 19200; port 7 becomes 4 and 0,
    // being below 14400, becomes 9600; 230400 snaps to 115200; port 2 with 56000 stays as it is.
    const Case cases[] = {{0, 20000, 1, 19200}, {7, 0, 4, 9600}, {3, 230400, 3, 115200}, {2, 56000, 2, 56000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        CKcReg comms("Quennel", "Dorvik", "1.0", "Comms");
        comms.SetDword(nullptr, "COMPortNumber_1-4", &c.port);
        comms.SetDword(nullptr, "BaudRate_BPS", &c.baud);
        const CommsSettings read = ReadCommsSettings();
        EXPECT_EQ(read.line.port, c.wantPort);
        EXPECT_EQ(read.line.baud, c.wantBaud);
        // The limited values are also what the registry now holds, read back after
        // ReadCommsSettings.
        EXPECT_EQ(commsValue("COMPortNumber_1-4"), DWORD(c.wantPort));
        EXPECT_EQ(commsValue("BaudRate_BPS"), DWORD(c.wantBaud));
    }
    EXPECT_EQ(ReadCommsSettings().activeConfig, "Manual");
    // ReadCommsSettings also writes the table of parity names, in which SPACEPARITY is 4.
    CKcReg macros("Quennel", "Dorvik", "1.0", "Comms\\Macros\\Parity");
    DWORD space = 0;
    EXPECT_TRUE(macros.GetDword(nullptr, "SPACEPARITY", &space));
    EXPECT_EQ(space, 4u);
}

TEST(DorvikSettings, StoredConfigurationsAndTheStatusLine) {
    const std::string file = ConfigFilePath();
    // Config_1 has no Name, so it shows its section name; Config_3's empty Name ends the list, so
    // Config_4 is never read even though NumConfig is 4.
    std::ofstream(file) << "[General]\nNumConfig=4\n[Config_1]\nPortId=2\n[Config_2]\nName=Desk\nBoudrate=19200\n"
                           "[Config_3]\nName=\n[Config_4]\nName=Never\n";
    const std::vector<StoredConfig> configs = ReadStoredConfigs(file);
    ASSERT_EQ(configs.size(), 2u) << "the list ends at a later section without a name";
    EXPECT_EQ(configs[0].name, "Config_1");
    EXPECT_EQ(configs[0].line.port, 2);
    EXPECT_EQ(configs[1].name, "Desk");
    EXPECT_EQ(configs[1].line.baud, 19200);
    // A value a section leaves out keeps the LineSettings default, here two stop bits (2).
    EXPECT_EQ(configs[1].line.stopBits, 2);

    EXPECT_EQ(StatusText(2, {1, 9600, 0, 0, 8}), "Connected: COM1 9600 8-None-1");
    EXPECT_EQ(StatusText(1, {4, 115200, 2, 1, 7}), "Trying to connect... COM4 115200 7-Even-1.5");
    // Baud 1234, parity 9, stop bits 5 and data bits 3 have no names and show as ?, while port 1
    // still shows.
    EXPECT_EQ(StatusText(0, {1, 1234, 9, 5, 3}), "None COM1 ? ?-?-?");
}

TEST(DorvikBridge, KeyboardBytesReachTheSerialOutEscapedAndInPieces) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    auto pty = platform::openPseudoTerminal();
    ASSERT_TRUE(pty);
    ::setenv("VELMOOR_COM2", pty->device.c_str(), 1);
    {
        // line.port 2 goes with the VELMOOR_COM2 setting above, which names the pseudo-terminal's
        // device.
        RecorderDouble recorder("");
        LineSettings line;
        line.port = 2;
        CKeyboardBridge bridge(line);
        ASSERT_TRUE(bridge.HasPort());
        ASSERT_TRUE(bridge.HasKit());
        // The kit's greeting.
        ASSERT_EQ(writesOf(recorder).size(), 1u);
        const Written hello = writesOf(recorder)[0];
        EXPECT_EQ(hello.text, "fgfgf");
        EXPECT_EQ(hello.port, 1);
        EXPECT_EQ(hello.type, 0);
        EXPECT_EQ(hello.index, 2);
        EXPECT_EQ(hello.ack, 1u);
        // Connecting takes the first 500 ms tick plus the one-second pause, so this keeps the
        // message loop running until then.
        ASSERT_TRUE(kittest::pumpUntil([&] { return bridge.State() == LinkState::Connected; }));

        // A zero byte and an escape byte arrive whole, escaped.
        const char packet[] = {'A', 'B', 0, 'C', '\\', 'D'};
        // The six bytes become eight characters: the zero byte is sent as backslash-zero and the
        // backslash is doubled.
        ASSERT_EQ(::write(pty->master, packet, sizeof packet), ssize_t(sizeof packet));
        ASSERT_TRUE(kittest::pumpUntil([&] { return writesOf(recorder).size() >= 2; }));
        EXPECT_EQ(writesOf(recorder)[1].text, "AB\\0C\\\\D");
        EXPECT_EQ(writesOf(recorder)[1].length, 8);

        // A long burst is read 2048 bytes a tick and written in pieces the kit takes.
        const std::string burst(5000, 'k');
        ASSERT_EQ(::write(pty->master, burst.data(), burst.size()), ssize_t(burst.size()));
        // The 5000 bytes of k need no escaping; at most 2048 are read a tick and each read is cut
        // into pieces of at most 1000 characters, so at least five writes follow the first two.
        ASSERT_TRUE(kittest::pumpUntil([&] { return joined(writesOf(recorder), 2).size() >= burst.size(); }));
        const std::vector<Written> writes = writesOf(recorder);
        EXPECT_EQ(joined(writes, 2), burst);
        for (std::size_t i = 2; i < writes.size(); ++i) EXPECT_LE(writes[i].text.size(), kKitPieceChars);
        EXPECT_GE(writes.size(), 2u + 5u) << "2048-byte reads in pieces of at most 1000";
    }
    ::close(pty->master);
    CoUninitialize();
}

TEST(DorvikFrame, TheTrayMenuListsTheConfigurationsAndAChoiceIsKept) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    std::ofstream(ConfigFilePath()) << "[General]\nNumConfig=2\n[Config_1]\nName=Desk\nPortId=3\n"
                                       "[Config_2]\nName=Dome\nPortId=4\nBoudrate=38400\n";
    {
        CommsSettings settings;
        // The lowercase "dome" still checks Dome, so the name is matched without regard to case.
        settings.activeConfig = "dome";
        CDorvikFrame frame(settings);
        QMenu* configs = frame.TrayMenu()->actions().at(0)->menu();
        ASSERT_NE(configs, nullptr);
        QStringList texts;
        for (QAction* a : configs->actions()) texts << (a->isSeparator() ? "-" : a->text() + (a->isChecked() ? "*" : ""));
        EXPECT_EQ(texts, (QStringList{"Desk", "Dome*", "-", "&Manual ..."}));
        // Choosing Desk applies its PortId 3 to the bridge and moves the check to Desk.
        frame.ChooseConfig(0);
        EXPECT_EQ(frame.Bridge().Line().port, 3);
        EXPECT_EQ(configItems(frame), "Desk*|Dome|-|&Manual ...");
        // The manual line dialog cancelled: the check stays on the configuration in use.
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
        });
        frame.TrayMenu()->actions().at(0)->menu()->actions().last()->trigger();
        EXPECT_EQ(configItems(frame), "Desk*|Dome|-|&Manual ...");
        EXPECT_EQ(frame.Settings().activeConfig, "Desk");
    }
    // After the frame is gone, the registry holds the chosen configuration and its port.
    char active[64] = {};
    DWORD size = sizeof active;
    CKcReg("Quennel", "Dorvik", "1.0", "Comms").GetString(nullptr, "ActiveConfig", active, &size);
    EXPECT_STREQ(active, "Desk");
    EXPECT_EQ(commsValue("COMPortNumber_1-4"), 3u);
    CoUninitialize();
}

TEST(DorvikProgram, ForwardsWhatThePseudoTerminalSends) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    auto pty = platform::openPseudoTerminal();
    ASSERT_TRUE(pty);
    ::setenv("VELMOOR_COM1", pty->device.c_str(), 1);
    {
        RecorderDouble recorder("");
        platform::Process program = platform::Process::start("dorvik", {});
        ASSERT_TRUE(program.valid());
        // The first write is the greeting; it shows the program has its kit, and start-up is
        // allowed a minute.
        ASSERT_TRUE(kittest::pumpUntil([&] { return !writesOf(recorder).empty(); }, std::chrono::seconds(60)));
        EXPECT_EQ(writesOf(recorder)[0].text, "fgfgf");
        // The program opens the port on its own ticks: the keyboard speaks until it is heard.
        const char packet[] = {static_cast<char>(0xA0), 0x01, 0x00, 0x02, 0x05};
        // Starts a second in the past so the first poll writes the packet at once; after that the
        // packet is resent every 300 ms until a second write shows up.
        auto lastWrite = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        ASSERT_TRUE(kittest::pumpUntil(
            [&] {
                if (writesOf(recorder).size() > 1) return true;
                if (std::chrono::steady_clock::now() - lastWrite > std::chrono::milliseconds(300)) {
                    lastWrite = std::chrono::steady_clock::now();
                    EXPECT_EQ(::write(pty->master, packet, sizeof packet), ssize_t(sizeof packet));
                }
                return false;
            },
            std::chrono::seconds(60)));
        // Only the first six characters are compared, since resent packets can be read together
        // into one write; the zero byte shows as backslash-zero.
        EXPECT_EQ(writesOf(recorder)[1].text.substr(0, 6), std::string("\xA0\x01\\0\x02\x05", 6));
        // The program is ended and waited for so it does not outlive the test.
        program.kill(SIGTERM);
        kittest::pumpUntil([&] { return program.wait(0).kind != platform::ProcessExit::Kind::Running; },
                           std::chrono::seconds(60));
    }
    ::close(pty->master);
    CoUninitialize();
}

TEST(DorvikProgram, ASignalToEndClosesItAsItsExitDoes) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    {
        RecorderDouble recorder("");
        platform::Process program = platform::Process::start("dorvik", {});
        ASSERT_TRUE(program.valid());
        // Its greeting through the kit: the frame is up and has read its line (COM1).
        ASSERT_TRUE(kittest::pumpUntil([&] { return !writesOf(recorder).empty(); }, std::chrono::seconds(60)));
        // Once the greeting has arrived, the program's line is COM1.
        ASSERT_EQ(commsValue("COMPortNumber_1-4"), 1u);
        // Changed behind its back; the program writes its own line back as it closes.
        const DWORD other = 4;
        CKcReg("Quennel", "Dorvik", "1.0", "Comms").SetDword(nullptr, "COMPortNumber_1-4", &other);
        ASSERT_TRUE(program.kill(SIGTERM));
        // The stand-in answers the kit while the program lets it go.
        platform::ProcessExit end;
        kittest::pumpUntil([&] { return (end = program.wait(0)).kind != platform::ProcessExit::Kind::Running; },
                           std::chrono::seconds(60));
        // Exit code 0, and port 1 back in place of the 4 written above, show that SIGTERM takes
        // the same closing path as a normal exit.
        EXPECT_EQ(end.kind, platform::ProcessExit::Kind::Exited);
        EXPECT_EQ(end.code, 0);
        EXPECT_EQ(commsValue("COMPortNumber_1-4"), 1u);
    }
    CoUninitialize();
}
