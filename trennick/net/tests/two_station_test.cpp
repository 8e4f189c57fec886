// Two stations in two processes on loopback: one listens, the other calls by
// "host:port"; hello, chat, hang-up from either side, and a caller killed in
// the middle of a stream.

#include "trennick/net/testing/link_station.h"
#include "platform/folders.h"
#include "platform/testing/child_process.h"
#include "trennick/link/file_transfer.h"
#include "trennick/link/receiving_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

using namespace trennick;
using namespace nettest;
using velmoor::testing::ChildProcess;

namespace {

constexpr const char* kCallerHello = "hello from the caller";
constexpr const char* kListenerHello = "hello from the listener";
constexpr const char* kCallerLastWords = "last words before the farewell: ø";

// Each child keeps its settings in a home of its own below the parent's.
void useOwnHome(const char* name) {
    const std::filesystem::path home = std::filesystem::path(std::getenv("VELMOOR_HOME")) / name;
    std::filesystem::create_directories(home);
    ::setenv("VELMOOR_HOME", home.c_str(), 1);
}

bool heard(const Station& s, const std::string& text) {
    for (const auto& t : s.chat.texts) {
        if (t == text) return true;
    }
    return false;
}

std::filesystem::path readyFile() { return std::filesystem::path(std::getenv("VELMOOR_HOME")) / "listener.ready"; }

std::vector<char> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Calls 127.0.0.1:<port>. "hangup": greets, waits for the answer and says
// "<Disconnect>", then waits for the listener to close the call. "send": sends
// a file the parent wrote (the third argument, else <parent home>/outgoing/report.bin),
// then says "<Disconnect>".
VELMOOR_TEST_CHILD(tcp_caller) {
    if (args.size() != 2 && args.size() != 3) return 90;
    useOwnHome("caller");
    Station caller(false);
    if (!caller.open()) return 91;
    const std::string address = "127.0.0.1:" + args[0];
    caller.link.ConnectToRemote(address.c_str(), "listener");
    if (!caller.runUntil([&] { return caller.link.IsConnected(); })) return 92;
    if (args[1] == "send") {
        const std::filesystem::path file =
            args.size() == 3 ? std::filesystem::path(args[2])
                             : std::filesystem::path(std::getenv("VELMOOR_HOME")).parent_path() / "outgoing" / "report.bin";
        if (caller.link.SetSendStatus(1, kFileKindAny, file.c_str()) != 1) return 96;
        if (!caller.runUntil([&] { return caller.link.GetFileSendStatus() == SEND_COMPLETE; })) return 97;
        if (caller.link.SendDisconnect() == 0) return 86;
        return caller.runUntil([&] { return caller.drops == 1; }) ? 0 : 98;
    }
    if (caller.link.SendChatString(kCallerHello) != 1) return 87;
    if (!caller.runUntil([&] { return heard(caller, kListenerHello); })) return 93;
    if (args[1] == "last-words") {
        // A chat line and the farewell written back to back, as a rule read
        // together by the listener.
        if (caller.link.SendChatString(kCallerLastWords) != 1) return 85;
    } else if (args[1] == "close") {
        // The farewell, then the line closed before the listener reads it.
        if (caller.link.SendDisconnect() == 0) return 84;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (caller.link.GetQueueSize(1) != 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        caller.link.SetNotConnected(TRUE);
        return caller.link.IsLinkDown() ? 0 : 83;
    }
    // Say goodbye and let the listener close the call on hearing it.
    if (caller.link.SendDisconnect() == 0) return 88;
    if (!caller.runUntil([&] { return caller.drops == 1; })) return 94;
    return caller.link.IsLinkDown() ? 0 : 95;
}

// Listens on a port the system picks and writes it into the ready file,
// answers a caller's greeting, hangs up itself and waits until it listens
// again.
VELMOOR_TEST_CHILD(tcp_listener) {
    const std::filesystem::path ready = readyFile();
    useOwnHome("listener");
    Station listener(true);
    if (!listener.open()) return 91;
    std::ofstream(ready.string() + ".tmp") << listener.port();
    std::filesystem::rename(ready.string() + ".tmp", ready);
    if (!listener.runUntil([&] { return heard(listener, kCallerHello); })) return 92;
    if (listener.link.SendChatString(kListenerHello) != 1) return 88;
    if (listener.link.SendDisconnect() == 0) return 89;
    if (!listener.runUntil([&] { return listener.link.IsReadyToSend() != FALSE; })) return 93;
    listener.link.SetNotConnected(TRUE);
    if (!listener.runUntil([&] { return listener.link.IsListeningFor(2) != FALSE; })) return 94;
    return 0;
}

TEST(TwoStations, CallerGreetsAndHangsUp) {
    Station listener(true);
    ASSERT_TRUE(listener.open());
    const WORD port = listener.port();
    auto child = ChildProcess::start("tcp_caller", {std::to_string(port), "hangup"});
    ASSERT_TRUE(listener.runUntil([&] { return heard(listener, kCallerHello); }));
    EXPECT_TRUE(listener.link.IsConnected());
    EXPECT_EQ(listener.callsUp, 1);
    EXPECT_FALSE(listener.link.IsOutgoingCall());
    EXPECT_EQ(listener.link.SendChatString(kListenerHello), 1);
    ASSERT_TRUE(listener.runUntil([&] { return listener.drops == 1; }));
    EXPECT_EQ(listener.lastDrop, -4) << "the caller's <Disconnect> was not seen";
    EXPECT_TRUE(listener.runUntil([&] { return listener.link.IsListeningFor(2) != FALSE; }));
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
}

// However the caller's farewell reaches the listener (alone while the line
// stays open, read together with a chat line before it, or queued behind a line
// the caller has already closed), the read that takes it closes the line at the
// listener's end: the pass reports a line that ended, once, the owner is told
// the call ended normally, and what came before the farewell is kept.
TEST(TwoStations, TheReadThatTakesTheCallersFarewellClosesTheLineHoweverItComes) {
    struct Farewell {
        const char* mode;
        bool lastWords;      // a chat line came in the same write before it
        bool readAfterExit;  // the listener reads only once the caller is gone
    };
    const Farewell farewells[] = {{"hangup", false, false}, {"last-words", true, false}, {"close", false, true}};
    for (const Farewell& f : farewells) {
        SCOPED_TRACE(f.mode);
        Station listener(true);
        ASSERT_TRUE(listener.open());
        auto child = ChildProcess::start("tcp_caller", {std::to_string(listener.port()), f.mode});
        ASSERT_TRUE(listener.runUntil([&] { return heard(listener, kCallerHello); }));
        EXPECT_EQ(listener.link.SendChatString(kListenerHello), 1);
        if (f.readAfterExit) {
            ASSERT_EQ(child.wait(std::chrono::seconds(20)), 0);
        }
        ASSERT_TRUE(listener.runUntil([&] { return listener.drops == 1; }));
        EXPECT_EQ(listener.lastDrop, -4);
        EXPECT_FALSE(listener.upAtDrop) << "the read that took the farewell left the line up";
        EXPECT_EQ(heard(listener, kCallerLastWords), f.lastWords);
        EXPECT_TRUE(listener.runUntil([&] { return listener.link.IsListeningFor(2) != FALSE; }));
        EXPECT_EQ(listener.drops, 1);
        // The owner is told once that the call ended normally, and of no
        // other end.
        EXPECT_EQ(listener.window.count(kMsgLinkNotice, kStrCallEndedNormally), 1);
        EXPECT_EQ(listener.window.count(kMsgLinkNotice, 0), 0);
        if (!f.readAfterExit) {
            EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
        }
    }
}

TEST(TwoStations, ListenerHangsUp) {
    auto child = ChildProcess::start("tcp_listener");
    ASSERT_TRUE(pumpUntil([] { return std::filesystem::exists(readyFile()); }));
    const std::vector<char> said = fileBytes(readyFile());
    const WORD port = static_cast<WORD>(std::stoi(std::string(said.begin(), said.end())));
    Station caller(false);
    ASSERT_TRUE(caller.open());
    const std::string address = "127.0.0.1:" + std::to_string(port);
    caller.link.ConnectToRemote(address.c_str(), "listener");
    ASSERT_TRUE(caller.runUntil([&] { return caller.link.IsConnected() != FALSE; }));
    EXPECT_TRUE(caller.link.IsOutgoingCall());
    EXPECT_EQ(caller.link.SendChatString(kCallerHello), 1);
    ASSERT_TRUE(caller.runUntil([&] { return caller.drops == 1; }));
    EXPECT_TRUE(heard(caller, kListenerHello));
    EXPECT_TRUE(caller.link.IsLinkDown());
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
}

TEST(TwoStations, CallerKilledMidTransferIsSeenAndListeningResumes) {
    const auto home = platform::homeFolder();
    std::filesystem::create_directories(home / "outgoing");
    std::filesystem::create_directories(home / "incoming");
    std::vector<char> bytes(64u << 20, 'v');
    std::ofstream(home / "outgoing" / "report.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    Station listener(true);
    listener.link.SetReceiveFolders((home / "incoming").c_str(), (home / "incoming").c_str());
    ASSERT_TRUE(listener.open());
    const WORD port = listener.port();
    auto child = ChildProcess::start("tcp_caller", {std::to_string(port), "send"});
    ASSERT_TRUE(listener.runUntil([&] {
        ULONGLONG received = 0;
        const LONG state = listener.link.GetReceiveStatus(nullptr, &received, nullptr, nullptr, nullptr);
        return state == REC_RECEIVING && received > 200000;
    }));
    child.kill();
    ASSERT_TRUE(listener.runUntil([&] { return listener.drops == 1; }));
    EXPECT_TRUE(listener.runUntil([&] { return listener.link.IsListeningFor(2) != FALSE; }));
    std::string received;
    EXPECT_FALSE(listener.link.GetReceivedFileName(received));
    EXPECT_FALSE(std::filesystem::exists(home / "incoming" / "report.bin"));
    // The next caller is taken.
    const int next = connectRaw(port);
    ASSERT_GE(next, 0);
    EXPECT_TRUE(listener.runUntil([&] { return listener.callsUp == 2; }));
    ::close(next);
}

TEST(TwoStations, CallerSendsAFile) {
    const auto home = platform::homeFolder();
    std::filesystem::create_directories(home / "outgoing");
    std::filesystem::create_directories(home / "incoming");
    std::vector<char> bytes(300000);
    std::mt19937 random(3);
    for (auto& b : bytes) b = static_cast<char>(random() % 4);  // plenty of 0x01 bytes to escape
    std::ofstream(home / "outgoing" / "report.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    Station listener(true);
    listener.link.SetReceiveFolders((home / "incoming").c_str(), (home / "incoming").c_str());
    ASSERT_TRUE(listener.open());
    const WORD port = listener.port();
    auto child = ChildProcess::start("tcp_caller", {std::to_string(port), "send"});
    ASSERT_TRUE(listener.runUntil([&] { return listener.drops == 1; }, std::chrono::seconds(60)));
    std::string received;
    ASSERT_TRUE(listener.link.GetReceivedFileName(received));
    EXPECT_EQ(received, (home / "incoming" / "report.bin").string());
    EXPECT_EQ(fileBytes(received), bytes);
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
}

namespace {

// A receive folder whose path holds letters outside ASCII and spaces.
std::filesystem::path receiveFolderOf(Station& listener) {
    const auto folder = platform::homeFolder() / "vm Zürich €" / "Empfang";
    std::filesystem::create_directories(folder);
    listener.link.SetReceiveFolders(folder.c_str(), folder.c_str());
    return folder;
}

// A caller in a process of its own sends `file` to the listener and hangs up;
// the received file's path, empty when none arrived.
std::string receiveFromCaller(Station& listener, const std::filesystem::path& file) {
    auto child = ChildProcess::start("tcp_caller", {std::to_string(listener.port()), "send", file.string()});
    const int drops = listener.drops;
    EXPECT_TRUE(listener.runUntil([&] { return listener.drops == drops + 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
    std::string received;
    if (!listener.link.GetReceivedFileName(received)) received.clear();
    return received;
}

std::string fileText(const std::filesystem::path& path) {
    const std::vector<char> bytes = fileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string randomFile(const std::filesystem::path& path, std::size_t size, unsigned seed) {
    std::string bytes(size, 0);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<char>(random());
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

}  // namespace

// A file whose name the receive folder already holds never replaces that
// file: it takes the first free name "<name> (n)<extension>", and the link
// names that file as the one received.
TEST(TwoStations, AReceivedFileNeverReplacesAFileOfItsNameThere) {
    struct Case {
        const char* name;
        std::vector<const char*> there;
        const char* expected;
    };
    const Case cases[] = {
        {"Übergabe – Plan €.pdf", {"Übergabe – Plan €.pdf"}, "Übergabe – Plan € (2).pdf"},
        {"Gare „Nord“.jpg", {"Gare „Nord“.jpg", "Gare „Nord“ (2).jpg"}, "Gare „Nord“ (3).jpg"},
        {"Zürich Notiz", {"Zürich Notiz"}, "Zürich Notiz (2)"},
    };
    Station listener(true);
    const auto incoming = receiveFolderOf(listener);
    ASSERT_TRUE(listener.open());
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : c.there) std::ofstream(incoming / name, std::ios::binary) << "kept: " << name;
        const auto sent = randomFile(platform::homeFolder() / "Ausgang" / c.name, 200000, seed++);
        const std::string received = receiveFromCaller(listener, platform::homeFolder() / "Ausgang" / c.name);
        EXPECT_EQ(received, (incoming / c.expected).string());
        EXPECT_TRUE(fileText(incoming / c.expected) == sent) << "the received file differs from the sent one";
        for (const char* name : c.there) EXPECT_EQ(fileText(incoming / name), std::string("kept: ") + name);
        ASSERT_TRUE(listener.runUntil([&] { return listener.link.IsListeningFor(2) != FALSE; }));
    }
}

// A file of no bytes arrives as one: the receiver holds an empty file of its
// name, as the sender reports it sent.
TEST(TwoStations, AnEmptyFileArrivesAsAnEmptyFile) {
    Station listener(true);
    const auto incoming = receiveFolderOf(listener);
    ASSERT_TRUE(listener.open());
    const auto empty = platform::homeFolder() / "Ausgang" / "Leer – Übergabe €.txt";
    randomFile(empty, 0, 1);
    EXPECT_EQ(receiveFromCaller(listener, empty), (incoming / "Leer – Übergabe €.txt").string());
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_regular_file(incoming / "Leer – Übergabe €.txt", error));
    EXPECT_EQ(std::filesystem::file_size(incoming / "Leer – Übergabe €.txt", error), 0u);
}

// Receives into the folder given until it is killed: listens on a port the
// system picks and writes it into the ready file.
VELMOOR_TEST_CHILD(tcp_receiver) {
    if (args.size() != 1) return 90;
    const std::filesystem::path ready = readyFile();
    useOwnHome("receiver");
    Station listener(true);
    listener.link.SetReceiveFolders(args[0].c_str(), args[0].c_str());
    if (!listener.open()) return 91;
    std::ofstream(ready.string() + ".tmp") << listener.port();
    std::filesystem::rename(ready.string() + ".tmp", ready);
    listener.runUntil([] { return false; }, std::chrono::seconds(120));
    return 92;
}

namespace {

// The names a folder holds, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A receiving station killed in the middle of a file leaves nothing in its
// receive folder; what it left in its own hidden folder there is cleared when
// the station starts again, and the user's files stay.
TEST(TwoStations, AReceiveKilledMidwayLeavesNothingInTheReceiveFolder) {
    const auto incoming = platform::homeFolder() / "vm Zürich €" / "Empfang";
    std::filesystem::create_directories(incoming);
    std::ofstream(incoming / "Notiz.part", std::ios::binary) << "the user's own notes";
    const auto big = platform::homeFolder() / "Ausgang" / "Große Übergabe.bin";
    randomFile(big, 64u << 20, 6);
    auto child = ChildProcess::start("tcp_receiver", {incoming.string()});
    ASSERT_TRUE(pumpUntil([] { return std::filesystem::exists(readyFile()); }));
    const std::vector<char> said = fileBytes(readyFile());
    const std::string address = "127.0.0.1:" + std::string(said.begin(), said.end());
    Station caller(false);
    ASSERT_TRUE(caller.open());
    caller.link.ConnectToRemote(address.c_str(), "receiver");
    ASSERT_TRUE(caller.runUntil([&] { return caller.link.IsConnected() != FALSE; }));
    ASSERT_EQ(caller.link.SetSendStatus(1, kFileKindAny, big.c_str()), 1);
    ASSERT_TRUE(caller.runUntil([&] {
        ULONGLONG sentBytes = 0;
        (void)caller.link.GetSendStatus(nullptr, &sentBytes, nullptr, nullptr, nullptr);
        return sentBytes > 400000;
    }, std::chrono::seconds(60)));
    child.kill();

    EXPECT_EQ(namesIn(incoming), (std::vector<std::string>{kReceivingFolderName, "Notiz.part"}));
    EXPECT_EQ(namesIn(incoming / kReceivingFolderName), std::vector<std::string>{"Große Übergabe.bin"})
        << "the killed receive left no file of its own";
    Station restarted(true);
    restarted.link.SetReceiveFolders(incoming.c_str(), incoming.c_str());
    EXPECT_TRUE(namesIn(incoming / kReceivingFolderName).empty());
    EXPECT_EQ(namesIn(incoming), (std::vector<std::string>{"Notiz.part"})) << "the emptied hidden folder stayed";
    EXPECT_EQ(fileText(incoming / "Notiz.part"), "the user's own notes");
}

// A file arrives under its whole name, whatever dots it holds and however
// long its extension: the receive folder holds it byte for byte as sent, and
// no file under a shortened name.
TEST(TwoStations, AFileArrivesUnderItsWholeName) {
    const char* const names[] = {"Plan.docx", "Bericht 2024.v2.pdf", "Übergabe – Plan €.tar.gz", "README"};
    Station listener(true);
    const auto incoming = receiveFolderOf(listener);
    ASSERT_TRUE(listener.open());
    // Nothing but the files: the receives' hidden folder goes with the last
    // file that leaves it.
    std::vector<std::string> expected;
    unsigned seed = 20;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto file = platform::homeFolder() / "Ausgang" / name;
        const std::string sent = randomFile(file, 70000, seed++);
        EXPECT_EQ(receiveFromCaller(listener, file), (incoming / name).string());
        EXPECT_TRUE(fileText(incoming / name) == sent) << "the received file differs from the sent one";
        expected.emplace_back(name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(incoming), expected);
        ASSERT_TRUE(listener.runUntil([&] { return listener.link.IsListeningFor(2) != FALSE; }));
    }
}
