// The automation kit as an outside program uses it: the kit's command-line
// client (a process of its own) switches the mode, which starts the recorder
// (the real program, a third process), and drives it through the kit's
// objects against the stand-in site (a fourth process): cameras, groups and
// relays, the remote connection with its picture size, hold and snapshot,
// serial-out data, an event list and an event, a settings profile fetched and
// sent back, and the recorder's events through the kit's connection points;
// each property set is read back and reads what was set.

#include "common/product_registry.h"
#include "platform/local_bus.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Waits until the file holds `part` `times` times (the processes write as they go).
bool waitForText(const fs::path& path, const std::string& part, std::size_t times = 1,
                 std::chrono::seconds guard = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (occurrences(readAll(path), part) < times) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A program started through the shell with its output in a file.
platform::Process startLogged(const std::string& program, const std::string& args, const fs::path& log,
                              const std::string& input = "") {
    const auto found = platform::findProgram(program);
    if (!found) return {};
    std::string command = "exec \"" + found->string() + "\" " + args;
    if (!input.empty()) command += " < \"" + input + "\"";
    command += " > \"" + log.string() + "\" 2>&1";
    return platform::Process::start("sh", {"-c", command});
}

// The installation's records, as an installer leaves them: where the remote
// station program is, and the instance's own settings (a TCP line). The
// program recorded there is the real recorder behind a launcher that adds
// "/P=*" to the switches the kit gives: the recorder binds a port the system
// picks and says which on its standard error, which goes to `recorderLog`.
// (Its stored settings hold no value that asks for that: a stored 0 is refused.)
void installRecorder(const std::string& instance, const fs::path& installFolder, const fs::path& recorderLog,
                     DWORD netInUse = 1) {
    const auto recorder = platform::findProgram("trennick");
    ASSERT_TRUE(recorder.has_value());
    fs::create_directories(installFolder);
    {
        std::ofstream launcher(installFolder / "trennick");
        launcher << "#!/bin/sh\n"
                 << "echo \"$@\" > \"" << (installFolder / "switches.txt").string() << "\"\n"
                 << "exec \"" << recorder->string() << "\" \"$@\" '/P=*' 2>> \"" << recorderLog.string() << "\"\n";
    }
    fs::permissions(installFolder / "trennick", fs::perms::owner_all);
    platform::HKEY key = 0;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, "Software\\Quennel", 0, nullptr, 0,
                                       platform::KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string folder = installFolder.string();
    ASSERT_EQ(platform::RegSetValueEx(key, "LastInstall", 0, platform::REG_SZ,
                                      reinterpret_cast<const BYTE*>(folder.c_str()), DWORD(folder.size() + 1)),
              ERROR_SUCCESS);
    platform::RegCloseKey(key);
    CKcReg comms = InstanceKey("\\Velmoor" + instance, "Comms");
    ASSERT_TRUE(comms.SetDword(nullptr, "NetInUse", &netInUse));
}

// The commands the client gets: written to its standard input as the test goes.
class ClientInput {
public:
    explicit ClientInput(const fs::path& fifo) : m_fifo(fifo) { ::mkfifo(fifo.c_str(), 0600); }
    ~ClientInput() { close(); }
    // Opens the writing end once the client reads.
    bool open(std::chrono::seconds guard) {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        while ((m_fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::fcntl(m_fd, F_SETFL, 0);
        return true;
    }
    void send(const std::string& lines) {
        const std::string text = lines + "\n";
        ASSERT_EQ(::write(m_fd, text.data(), text.size()), ssize_t(text.size()));
    }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    fs::path m_fifo;
    int m_fd = -1;
};

// Sends `command` to the kit client until its answer, the last line of the
// output that begins like `answer` up to its " = ", is `answer`.
bool pollUntil(ClientInput& input, const fs::path& output, const std::string& command, const std::string& answer) {
    const std::string begins = answer.substr(0, answer.find(" = ") + 3);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::size_t before = occurrences(readAll(output), begins);
        input.send(command);
        if (!waitForText(output, begins, before + 1)) return false;
        const std::string text = readAll(output);
        const std::size_t last = text.rfind(begins);
        if (text.compare(last, answer.size(), answer) == 0 &&
            (last + answer.size() == text.size() || text[last + answer.size()] == '\n')) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The recorder the kit started, ended when a test leaves it behind.
struct RecorderLeftBehind {
    std::string title;
    ~RecorderLeftBehind() {
        const platform::HWND window = platform::FindWindow(nullptr, title.c_str());
        const DWORD pid = window != 0 ? platform::windowProcessId(window) : 0;
        if (pid != 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
};

// The stage of one test: the recorder installed for an instance (its line
// TCP or the modem's), the stand-in site listening on a port the system
// picked, and the kit's client reading the commands the test sends it. The
// recorder the kit starts and the site are ended when the test ends.
class KitShow : public ::testing::Test {
protected:
    void stage(const std::string& instance, DWORD netInUse, const std::string& siteOptions) {
        cleanup.title = "TESS integration module" + instance;
        installRecorder(instance, installFolder, recorderLog, netInUse);
        ASSERT_FALSE(HasFailure());
        site = startLogged("velmoor-site", "--port 0 " + siteOptions, siteLog);
        ASSERT_TRUE(site.valid());
        ASSERT_TRUE(waitForText(siteLog, "listening on port")) << readAll(siteLog);
        const std::string siteText = readAll(siteLog);
        sitePort = std::to_string(std::strtol(siteText.c_str() + siteText.find("listening on port") + 18, nullptr, 10));
        input = std::make_unique<ClientInput>(home / "kit.fifo");
        client = startLogged("velmoor-kit", "", output, (home / "kit.fifo").string());
        ASSERT_TRUE(client.valid());
        ASSERT_TRUE(input->open(std::chrono::seconds(60)));
    }
    // Ends the client's commands and waits for it: what it printed (empty
    // when it did not end by itself).
    std::string finish() {
        input->close();
        const platform::ProcessExit ended = client.wait(300000);
        EXPECT_EQ(ended.kind, platform::ProcessExit::Kind::Exited) << readAll(output);
        return ended.kind == platform::ProcessExit::Kind::Exited ? readAll(output) : std::string();
    }
    void TearDown() override {
        if (!site.valid() || site.wait(0).kind != platform::ProcessExit::Kind::Running) return;
        site.kill(SIGTERM);
        site.wait(30000);
    }

    const fs::path home = std::getenv("VELMOOR_HOME");
    const fs::path installFolder = home / "install";
    const fs::path recorderLog = home / "recorder.log";
    const fs::path siteLog = home / "site.log";
    const fs::path output = home / "kit.txt";
    RecorderLeftBehind cleanup;
    platform::Process site;
    std::string sitePort;
    std::unique_ptr<ClientInput> input;
    platform::Process client;
};

TEST_F(KitShow, ClientStartsTheRecorderAndDrivesItAgainstTheSite) {
    const std::string instance = "81";
    const std::string siteId = "{5A17E000-0000-4000-8000-000000000001}";
    ASSERT_NO_FATAL_FAILURE(stage(instance, 1, "--cameras 4 --name 'Kit site Ærø'"));
    ClientInput& input = *this->input;

    // The mode switch starts the recorder, which announces itself.
    input.send("put ReceiverInstanceID " + instance + "\nput Mode 3\nwait AfterModeChanged\nget Mode\nget Version\n"
               "call Remote.Dial 127.0.0.1:" + sitePort + " operator secret\nwait Remote.AfterConnect 90");
    ASSERT_TRUE(waitForText(output, "waited Remote.AfterConnect", 1, std::chrono::seconds(180))) << readAll(output);
    // The kit started the installed program in its folder with its switches;
    // the recorder listens on the port the system gave it.
    EXPECT_EQ(readAll(installFolder / "switches.txt"), "/r /U=" + instance + "\n");
    EXPECT_TRUE(waitForText(recorderLog, "Velmoor: listening on port ")) << readAll(recorderLog);
    ASSERT_TRUE(waitForText(siteLog, "video accepted")) << readAll(siteLog);
    // Two alarms at the site: the recorder tells the kit of each, and they are
    // the events the event list will hold. They are raised in two seconds:
    // the site gives this peer its events' times in whole seconds, and two
    // alarms of one second with the same picture would be two events alike,
    // which the check below that the event asked for is filed once cannot
    // tell apart.
    for (int alarm = 1; alarm <= 2; ++alarm) {
        site.kill(SIGUSR1);
        ASSERT_TRUE(waitForText(siteLog, "alarm on camera 1:", alarm)) << readAll(siteLog);
        input.send("wait Remote.AlarmDetected");
        ASSERT_TRUE(waitForText(output, "waited Remote.AlarmDetected", alarm)) << readAll(output);
        const std::time_t raised = std::time(nullptr);
        while (std::time(nullptr) == raised) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const std::string profile = (home / "kit.profile").string();
    input.send(R"(# groups, cameras and relays
get Groups.Count
get Groups.Item(1).Contrast
get Groups.Item(1).VideoInput
put Groups.Item(1).Name Front
get Groups.Item(1).Cameras.Count
get Groups.Item(1).Cameras.Item(2).Index
get Groups.Item(1).Cameras.Item(2).Name
put Groups.Item(1).Cameras.Item(2).Interval 5
call Groups.Item(1).Cameras.Item(1).ActivateAlarm
get Groups.Item(1).Relays.Count
put Groups.Item(1).Relays.Item(1).Active true
call Groups.Item(1).RecordEvent
call Groups.Item(1).MoveWindow 0 0 320 240 false
get Groups.Item(1).x
call Groups.Item(1).ShowToolbar
call Groups.Item(1).DetectVideoStandard
get Day.SuspendAlarms
get Night.SiteName
# the framework's own
put SnapResolution 2
get SnapResolution
put SnapAsJPEG true
get SnapAsJPEG
call LockMode
call UnlockMode
call LockInterfaces
call SilentLogin operator secret
call SilentLogout
call ActivateTask 1 0 ""
# the remote site
get Remote.SiteName
get Remote.SitePhone
get Remote.SiteDetails
get Remote.SiteID
get Remote.SiteVersion
put Remote.AnswerRings 7
get Remote.AnswerRings
put Remote.CurrentCamera 2
get Remote.CurrentCamera
get Remote.CurrentGroup
call Remote.SetCurrentRelay 1 true
call Remote.GetRelayState 1 @bool
call Remote.SetCurrentRelay 1 false
call Remote.GetRelayState 1 @bool
put Remote.VideoQuality 3
get Remote.VideoQuality
put Remote.VideoQuality 10
get Remote.VideoQuality
put Remote.VideoSize 0
put Remote.VideoSize 2
get Remote.VideoSize
call Remote.SetVideoSourceSize 0
call Remote.HoldCall true
call Remote.HoldCall false
call Remote.GetSnapshot
put Remote.Record true
get Remote.Record
put Remote.Record false
put Remote.AutoTriggerTrack 1
get Remote.AutoTriggerTrack
call Remote.IsSequence
call Remote.Sequence true
call Remote.IsSequence
call Remote.Sequence false
call Remote.IsSequence
call Remote.SetCameraInSequence 1 true
call Remote.SetSequenceDelay 5
call Remote.IsDeviceConnected
call Remote.GetFileStatus @i4 @i4 @i4
call Remote.CancelFileReceiving
get Remote.DeviceStatus
call Remote.ArmSys)");
    // The site acknowledges the arming; the disarming waits for the recorder
    // to have heard it (a disarm while the arming waits for its answer is
    // dropped, and an armed site refuses the settings sent below).
    ASSERT_TRUE(waitForText(siteLog, " armed")) << readAll(siteLog);
    ASSERT_TRUE(pollUntil(input, output, "get Remote.IsSysArm", "Remote.IsSysArm = 1")) << readAll(output);
    input.send("call Remote.DisarmSys");
    ASSERT_TRUE(waitForText(siteLog, " disarmed")) << readAll(siteLog);
    ASSERT_TRUE(pollUntil(input, output, "get Remote.IsSysArm", "Remote.IsSysArm = 0")) << readAll(output);
    input.send(R"(call Remote.GetReceiverID
get Remote.SequenceMode
call Remote.SetEventMode 0
call Remote.GetEventMode
call Remote.FreeEvents
get Remote.AudioRecording
get Remote.AudioMuted
call Remote.AudioMute true
call Remote.AudioMute false
call Remote.SetParentHWND 0 0 0 320 240
call Remote.ShowUI 0
call Remote.ShowUI 1
# serial out
call SerialOut.SetSerialOutConfig 1 2 9600 0 8 0
wait SerialOut.SetSerialOutConfigAck
call SerialOut.GetSerialOutConfig 1
wait SerialOut.GetSerialOutConfigAck
call SerialOut.SerialOutDataWrite 1 0 "AB\\C" 4 7 true
wait SerialOut.SerialOutDataWriteAck
call SerialOut.SerialOutDataRead 1 16 1 false false true
wait SerialOut.SerialOutDataReadAck
call SerialOut.GetActiveProtocol @i4 @text
call SerialOut.TermSerialOut 1
wait SerialOut.TermSerialOutAck
# the site's event list of camera 1, and its first event
call EventExp.Open ")" + siteId + R"(" 1 1
call EventExp.DownloadEventList
wait EventExp.ListDownloadFinished 90
call EventExp.GetState @i4
call EventExp.FindFirstEvent @i4:first
call EventExp.FindNextEvent @i4
call EventExp.GetEventInfo 4 $first @i4 @i4
call EventExp.GetEventInfo 2 $first @i4:low @i4:high
call EventExp.GetDownloadState 1 @i4 @i4
call EventExp.GetEvent $low $high
wait EventExp.EventDownloadFinished 90
call Remote.GetFileGroup "$arg1" @i2
call Remote.GetFileCamera "$arg1" @i2
call Remote.GetFileSnapshotCounter "$arg1" @i4
call Remote.GetFileStartTime "$arg1" @i2 @i2 @i2 @i2 @i2 @i2 @i2 @i2
call Remote.GetFileFinishTime "$arg1" @i2 @i2 @i2 @i2 @i2 @i2 @i2 @i2
call EventExp.Cancel 1
call EventExp.FindClose
call EventExp.Close
# the site's settings: fetched into a file, then sent back
call Remote.GetProfile ")" + profile + R"("
wait Remote.GetProfileDone 90
call Remote.GetProfileState 0 @i4 @bool
call Remote.SetProfile ")" + profile + R"("
wait Remote.SetProfileDone 90
call Remote.CancelProfile 1
# the end: the call, then the recorder
call Remote.Hangup
put Mode 0
wait Framework.AfterModeChanged 90
get Mode)");
    const std::string out = finish();
    ASSERT_FALSE(out.empty());
    SCOPED_TRACE(out);

    auto has = [&](const std::string& line) { return out.find(line + "\n") != std::string::npos; };
    // Started, announced, connected, and the site's alarms heard.
    EXPECT_TRUE(has("event Framework.AfterModeChanged(3)"));
    EXPECT_TRUE(has("Mode = 3"));
    EXPECT_TRUE(has("Version = \"81\\n1.0.0\""));
    EXPECT_TRUE(has("Remote.Dial -> true"));
    EXPECT_NE(out.find("event Remote.AfterConnect("), std::string::npos);
    EXPECT_EQ(occurrences(out, "event Remote.AlarmDetected(1, 1, "), 2u);
    // Groups, cameras, relays: read from the site's profile; what the
    // recorder does not serve is refused with its code.
    EXPECT_TRUE(has("Groups.Count = 1"));
    EXPECT_TRUE(has("Groups.Item(1).VideoInput = 1"));
    EXPECT_TRUE(has("Groups.Item(1).Name failed 0x80040003 (code 3): Unknown Error"));
    EXPECT_TRUE(has("Groups.Item(1).Cameras.Count = 4"));
    EXPECT_TRUE(has("Groups.Item(1).Cameras.Item(2).Index = 2"));
    EXPECT_TRUE(has("Groups.Item(1).Cameras.Item(2).Interval failed 0x80040003 (code 3): Unknown Error"));
    EXPECT_TRUE(has("Groups.Item(1).Cameras.Item(1).ActivateAlarm failed 0x80040003 (code 3): Unknown Error"));
    EXPECT_TRUE(has("Groups.Item(1).Relays.Count = 4"));
    EXPECT_TRUE(has("Groups.Item(1).RecordEvent -> done"));
    EXPECT_TRUE(has("Groups.Item(1).MoveWindow -> true"));
    EXPECT_TRUE(has("Groups.Item(1).x = 0"));
    EXPECT_TRUE(has("Groups.Item(1).DetectVideoStandard failed 0x80040004 (code 4): Unknown Error"));
    EXPECT_TRUE(has("Day.SuspendAlarms failed 0x80040025 (code 37): Unknown Error"));
    EXPECT_TRUE(has("Night.SiteName failed 0x80040025 (code 37): Unknown Error"));
    // The framework's settings and locks.
    EXPECT_TRUE(has("SnapResolution = 2"));
    EXPECT_TRUE(has("SnapAsJPEG = true"));
    EXPECT_TRUE(has("LockMode -> false")) << "the recorder serves no locks";
    EXPECT_TRUE(has("LockInterfaces failed 0x80040003 (code 3)"));
    EXPECT_TRUE(has("SilentLogin -> false"));
    EXPECT_TRUE(has("ActivateTask -> done"));
    // The remote site: its name, which it sends in 8-bit text, read in UTF-8.
    EXPECT_TRUE(has("Remote.SiteName = \"Kit site Ærø\""));
    EXPECT_TRUE(has("Remote.SiteID = \"" + siteId + "\""));
    EXPECT_TRUE(has("Remote.AnswerRings = 7"));
    EXPECT_TRUE(has("Remote.CurrentGroup = 1"));
    // Each read straight after its set reads what was set.
    EXPECT_TRUE(has("Remote.CurrentCamera = 2"));
    EXPECT_EQ(occurrences(out, "Remote.GetRelayState -> done\n  out 1 = true\n"), 1u);
    EXPECT_EQ(occurrences(out, "Remote.GetRelayState -> done\n  out 1 = false\n"), 1u);
    EXPECT_TRUE(has("Remote.VideoQuality = 3"));
    EXPECT_TRUE(has("Remote.VideoQuality = 10"));
    EXPECT_EQ(occurrences(out, "Remote.IsSequence -> false\n"), 2u);
    EXPECT_EQ(occurrences(out, "Remote.IsSequence -> true\n"), 1u);
    EXPECT_TRUE(has("Remote.HoldCall -> true"));
    EXPECT_TRUE(has("Remote.GetSnapshot -> true"));
    EXPECT_TRUE(has("Remote.Record = true"));
    EXPECT_TRUE(has("Remote.AutoTriggerTrack = 1"));
    EXPECT_TRUE(has("Remote.IsDeviceConnected -> true"));
    EXPECT_TRUE(has("Remote.DeviceStatus = 3"));
    EXPECT_TRUE(has("Remote.SequenceMode failed 0x80040003 (code 3): Unknown Error"));
    // Serial out: each command acknowledged by the site's device.
    for (const char* ack : {"SetSerialOutConfigAck(1, 0)", "TermSerialOutAck(1, 0)", "SerialOutDataReadAck(1, 0)"}) {
        EXPECT_TRUE(has(std::string("event SerialOut.") + ack)) << ack;
    }
    EXPECT_TRUE(has("  out 2 = None")) << "no protocol is active at the site";
    // The write's acknowledgement carries the data index the write was given.
    EXPECT_TRUE(has("event SerialOut.SerialOutDataWriteAck(1, 7, 0)"));
    // The configuration read back as set: port 1, raw commands, read and
    // write, 9600 baud, no parity, 8 data bits, one stop bit, no error.
    EXPECT_TRUE(has("event SerialOut.GetSerialOutConfigAck(1, 0, 2, 9600, 0, 8, 0, 0, \"\", 0)"));
    // The event list and the event.
    EXPECT_TRUE(has("event EventExp.ListDownloadFinished(0)"));
    EXPECT_TRUE(has("EventExp.GetState -> done\n  out 1 = 6"));
    EXPECT_TRUE(has("EventExp.GetEvent -> done"));
    // The event comes with the time it was asked by (the second information
    // asked, its two words) and no error.
    const auto timeAsked = out.find("EventExp.GetEventInfo -> done", out.find("EventExp.GetEventInfo -> done") + 1);
    ASSERT_NE(timeAsked, std::string::npos);
    long low = 0, high = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + timeAsked, "EventExp.GetEventInfo -> done\n  out 1 = %ld\n  out 2 = %ld", &low,
                          &high),
              2);
    const auto finished = out.find("event EventExp.EventDownloadFinished(\"");
    ASSERT_NE(finished, std::string::npos);
    const std::string finishedLine = out.substr(finished, out.find('\n', finished) - finished);
    EXPECT_NE(finishedLine.find(", " + std::to_string(low) + ", " + std::to_string(high) + ", 0)"), std::string::npos)
        << finishedLine;
    // The event asked for is one the site sent with its alarm: it is filed
    // once. No two of the site's filed events are the same but for the number
    // and checksum that filing gives them.
    std::vector<std::string> filed;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        const std::string path = entry.path().string();
        if (entry.path().extension() == ".trg" && path.find("TriggersMoviesDB/" + siteId + "/") != std::string::npos) {
            std::string bytes = readAll(entry.path());
            if (bytes.size() >= 86) {
                bytes.replace(22, 4, 4, '\0');  // the event number
                bytes.replace(82, 4, 4, '\0');  // the header's checksum
            }
            filed.push_back(std::move(bytes));
        }
    }
    EXPECT_GE(filed.size(), 2u);
    for (std::size_t i = 0; i < filed.size(); ++i) {
        for (std::size_t j = i + 1; j < filed.size(); ++j) EXPECT_TRUE(filed[i] != filed[j]) << "events " << i << ", " << j;
    }
    EXPECT_TRUE(has("Remote.GetFileGroup -> 1") || has("Remote.GetFileGroup -> done\n  out 1 = 1"));
    EXPECT_TRUE(has("Remote.GetFileCamera -> 1") || has("Remote.GetFileCamera -> done\n  out 1 = 1"));
    // The settings profile, fetched and sent back.
    EXPECT_NE(out.find("event Remote.GetProfileDone(\"" + profile + "\""), std::string::npos);
    EXPECT_NE(out.find("event Remote.SetProfileDone(\"" + profile + "\", 1)"), std::string::npos);
    EXPECT_GT(fs::file_size(profile), 0u);
    // The recorder's end.
    EXPECT_TRUE(has("event Framework.BeforeModeChanged(3, 0)"));
    EXPECT_TRUE(has("event Framework.AfterModeChanged(0)"));
    EXPECT_TRUE(has("Mode = 0"));
    EXPECT_EQ(out.find("timed out"), std::string::npos);

    // What the site was told.
    const std::string told = readAll(siteLog);
    for (const char* line : {"camera 2 selected", "relay 1 set to 1", "relay 1 set to 0", "quad input selected (page 1)",
                             "picture size now 176x144",
                             "picture size now 352x288", "call held by the operator", "the operator's hold ended",
                             "snapshot of camera 3 sent",
                             "serial out port 1: set to <9600><8><NONE><1>", "serial out port 1: 4 bytes 41 42 5C 43",
                             "serial out port 1: released", "settings list of"}) {
        EXPECT_NE(told.find(line), std::string::npos) << line << "\n" << told;
    }
    // The recorder it started is gone again.
    EXPECT_EQ(platform::FindWindow(nullptr, ("TESS integration module" + instance).c_str()), 0u);
}

}  // namespace

namespace {

// The line's port of a modem recorder, where no modem answers: COM1 is a
// pseudo-terminal whose master this keeps. What the recorder writes to it is
// read, and each set-up script's first command counted: one for each time the
// line tries to listen (and, unanswered, fails).
class SilentModemPort {
public:
    SilentModemPort() {
        auto pty = platform::openPseudoTerminal();
        if (!pty) return;
        m_pty = *pty;
        ::setenv("VELMOOR_COM1", m_pty.device.c_str(), 1);
        m_reader = std::thread([this] { read(); });
    }
    ~SilentModemPort() {
        m_stop = true;
        if (m_reader.joinable()) m_reader.join();
        if (m_pty.master >= 0) ::close(m_pty.master);
        ::unsetenv("VELMOOR_COM1");
    }
    bool ok() const { return m_reader.joinable(); }
    std::size_t tries() const { return m_tries; }
    bool waitForTries(std::size_t n) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (m_tries < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    void read() {
        std::string written;
        while (!m_stop) {
            pollfd p{m_pty.master, POLLIN, 0};
            char buffer[256];
            const bool readable = ::poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0;
            const ssize_t n = readable ? ::read(m_pty.master, buffer, sizeof buffer) : 0;
            if (n > 0) {
                written.append(buffer, static_cast<std::size_t>(n));
                m_tries = occurrences(written, "ATZ");
            } else if (p.revents != 0) {
                // No recorder holds the port (yet, or any more).
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }

    platform::PseudoTerminal m_pty;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_tries{0};
    std::thread m_reader;
};

// A recorder whose line is the modem's (its instance runs without the
// network), started by the kit's mode switch, is asked to dial a network
// address: it does not dial its digits, the kit hears at once that the call
// failed, as a system error, and the site never sees a call. No modem answers
// on the line's port: each time the line tries to listen again it fails, and
// the kit hears of no call ending for any of them.
TEST_F(KitShow, AModemRecorderToldToDialANetworkAddressTellsTheKitTheCallFailed) {
    const std::string instance = "83";
    SilentModemPort port;
    ASSERT_TRUE(port.ok());
    ASSERT_NO_FATAL_FAILURE(stage(instance, 0, "--no-video --name 'Café Rössli'"));
    ClientInput& input = *this->input;
    input.send("put ReceiverInstanceID " + instance + "\nput Mode 3\nwait AfterModeChanged 90\n"
               "call Remote.Dial 127.0.0.1:" + sitePort + " operator secret\nwait Remote.AfterDisconnect 60");
    ASSERT_TRUE(waitForText(output, "waited Remote.AfterDisconnect")) << readAll(output);
    // Two more tries of the line: the first of them follows a failure that
    // came after the dial.
    ASSERT_TRUE(port.waitForTries(port.tries() + 2)) << readAll(output);
    input.send("get Remote.DeviceStatus\nput Mode 0\nwait Framework.AfterModeChanged 90");
    const std::string out = finish();
    ASSERT_FALSE(out.empty());
    SCOPED_TRACE(out);
    auto has = [&](const std::string& line) { return out.find(line + "\n") != std::string::npos; };
    EXPECT_TRUE(has("event Framework.AfterModeChanged(3)"));
    EXPECT_TRUE(has("Remote.Dial -> true"));
    EXPECT_TRUE(has("event Remote.AfterDisconnect(4)")) << "the call that did not start is told";
    EXPECT_EQ(occurrences(out, "event Remote.AfterDisconnect("), 1u) << "the line's failures end no call";
    EXPECT_TRUE(has("waited Remote.AfterDisconnect"));
    // No modem answers on the line's port here: the line is to listen again
    // and says its modem has not come up, never that it waits for a call.
    EXPECT_TRUE(has("Remote.DeviceStatus = 5")) << "the line, without its modem, is not yet listening again";
    EXPECT_TRUE(has("event Framework.AfterModeChanged(0)"));
    EXPECT_EQ(readAll(siteLog).find("operator logged in"), std::string::npos) << readAll(siteLog);
}

}  // namespace
