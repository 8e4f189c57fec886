// The program as main() runs it, each in a child process of its own home: it
// never waits on a box without a display, and a request to end by signal
// closes it in order, the peer being told.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "platform/folders.h"
#include "platform/message_window.h"
#include "platform/registry.h"
#include "common/fixed_text.h"
#include "platform/testing/child_process.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/program.h"
#include "trennick/book/addr_book_file.h"
#include "trennick/link/cards.h"
#include "trennick/link/link_host.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/prot_list.h"
#include "trennick/net/testing/net_test_util.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace trennick;
using namespace apptest;
namespace fs = std::filesystem;

namespace {

// A home of its own for the program: its folders and the place of its
// standard error.
struct ProgramHome {
    fs::path home;
    fs::path program;
    fs::path errors;
    explicit ProgramHome(const std::string& name) {
        home = platform::homeFolder() / name;
        program = home / "program";
        errors = home / "stderr.txt";
        fs::create_directories(program);
    }
};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether some socket of this machine listens on the TCP port (read from the
// kernel's tables, so that nothing calls the listener to find out).
bool listening(unsigned port) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// args: home, file for standard error, then the program's own arguments.
VELMOOR_TEST_CHILD(program) {
    ::setenv("VELMOOR_HOME", args.at(0).c_str(), 1);
    const int fd = ::open(args.at(1).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::dup2(fd, 2) < 0) return 90;
    ::close(fd);
    pinLoadedLibraries();
    return RunRecorderProgram(std::vector<std::string>(args.begin() + 2, args.end()), "");
}

// A damaged users file stops the start: without a display the stop box goes
// to standard error and the program ends with an error instead of waiting.
TEST(Program, DamagedUsersFileWithoutDisplayEndsWithTheMessage) {
    ProgramHome where("damaged");
    {
        std::ofstream out(where.program / kUsersFileName, std::ios::binary);
        out << std::string(300, 'Z');
    }
    auto child = velmoor::testing::ChildProcess::start(
        "program", {where.home.string(), where.errors.string(), "/NOSPLASH", "/I", "/U41",
                    "/P=*"});
    const int code = child.wait(std::chrono::seconds(30));
    EXPECT_NE(code, -1) << "the program waited on its box";
    EXPECT_NE(code, 0);
    EXPECT_LT(code, 90) << "ended by signal or could not start";
    const std::string errors = readAll(where.errors);
    EXPECT_NE(errors.find("MXRTPC32"), std::string::npos) << errors;
}

// A home that cannot hold the settings stops the start with a message that
// names the home and the reason, and the program ends instead of running on
// with nothing kept.
TEST(Program, AHomeThatCannotBeUsedEndsTheStartWithTheReason) {
    const fs::path root = platform::homeFolder() / "unusable homes";
    fs::create_directories(root);
    std::ofstream(root / "Grüße.txt") << "a file, not a folder";
    fs::path longHome = root;
    while (longHome.string().size() < 300) longHome /= "Überwachung Zentrale";
    fs::create_directories(root / "Gdańsk" / "home");
    std::ofstream(root / "Gdańsk" / "home" / "program") << "a file, not a folder";
    struct Case {
        fs::path home;
        const char* reason;
    };
    const Case cases[] = {
        {root / "Grüße.txt" / "Zuhause", "cannot be made"},
        {longHome, "too long"},
        {root / "Gdańsk" / "home", "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home.string());
        const fs::path errors = root / "stderr.txt";
        auto child = velmoor::testing::ChildProcess::start(
            "program", {c.home.string(), errors.string(), "/NOSPLASH", "/I", "/U44", "/P=*"});
        const int code = child.wait(std::chrono::seconds(30));
        EXPECT_NE(code, -1) << "the program ran on in a home it cannot use";
        EXPECT_NE(code, 0);
        EXPECT_LT(code, 90) << "ended by signal or could not start";
        const std::string text = readAll(errors);
        EXPECT_NE(text.find("The settings and data folder " + c.home.string() + " cannot be used"), std::string::npos)
            << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(c.home / "registry.db"));
    }
}

namespace {

// Runs a program as `user` on its own port that calls the program on `port`,
// giving `tick` its frame and link every few milliseconds once the frame is
// up; answers how the run ended.
int runCallingProgram(const std::string& port, const std::string& ownPort, const std::string& user,
                      const std::function<void(CMainFrame&, CPacketConnection&)>& tick) {
    AnsweringUi ui;
    AppServices services = quietServices(&ui);
    CKivApp app({"/NOSPLASH", "/I", user, "/P=" + ownPort, "/D=127.0.0.1:" + port, "/C"}, "", services);
    QTimer script;
    script.setInterval(2);
    QObject::connect(&script, &QTimer::timeout, [&] {
        CMainFrame* frame = app.MainFrame();
        if (frame == nullptr || !frame->PostCreateDone() || frame->IsDestroyed()) return;
        tick(*frame, *frame->Connection());
    });
    script.start();
    RunGuard hangGuard(60);
    return app.Run();
}

// Starts the program in a home of its own as `user`, listening on a port the
// system picks; `port` is the one it said on standard error (the child's
// wait fails when it never said one).
velmoor::testing::ChildProcess startListening(const ProgramHome& where, const std::string& user, std::string& port) {
    auto program = velmoor::testing::ChildProcess::start(
        "program", {where.home.string(), where.errors.string(), "/NOSPLASH", "/I", user, "/P=*"});
    WORD said = 0;
    EXPECT_TRUE(waitFor([&] { return (said = saidPort(readAll(where.errors))) != 0; }, std::chrono::seconds(60)))
        << readAll(where.errors);
    EXPECT_TRUE(listening(said)) << said;
    port = std::to_string(said);
    return program;
}

}  // namespace

// args: the program's port, own port, the marker written once connected, the
// result file.
VELMOOR_TEST_CHILD(signalPeer) {
    bool told = false;
    platform::PostedMessageWatch watch([&](platform::HWND, UINT msg, WPARAM wParam, LPARAM) {
        if (msg == kMsgTokenDone && wParam == ID_DSVD_DISCONNECT) told = true;
    });
    int step = 0;
    const int code = runCallingProgram(args.at(0), args.at(1), "/U43", [&](CMainFrame& frame, CPacketConnection& link) {
        if (step == 0 && link.IsConnected()) {
            std::ofstream(args.at(2)) << "connected";
            step = 1;
        } else if (step == 1 && !link.IsConnected()) {
            platform::PostMessage(frame.Hwnd(), platform::WM_CLOSE, 0, 0);
            step = 2;
        }
    });
    std::ofstream(args.at(3)) << "code=" << code << " step=" << step << " told=" << told;
    return code == 0 && step == 2 && told ? 0 : 10 + step;
}

// SIGTERM and SIGINT close the program as its own close does: the peer is told
// <Disconnect> and the program ends with success, not by the signal.
TEST(Program, TerminationSignalClosesInOrderAndThePeerIsTold) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ProgramHome where("signal" + std::to_string(signal));
        const fs::path marker = where.home / "connected";
        const fs::path result = where.home / "peer.txt";
        // The peer calls once the program listens.
        std::string port;
        auto program = startListening(where, "/U42", port);
        ASSERT_FALSE(HasFailure());
        auto peer =
            velmoor::testing::ChildProcess::start("signalPeer", {port, "*", marker.string(), result.string()});
        ASSERT_TRUE(waitFor([&] { return fs::exists(marker); }, std::chrono::seconds(60)))
            << readAll(where.errors);
        ASSERT_EQ(::kill(program.pid(), signal), 0);
        EXPECT_EQ(program.wait(std::chrono::seconds(30)), 0) << readAll(where.errors);
        EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0) << readAll(result);
    }
}

// A registry that cannot be read is not used: the program keeps it aside,
// starts from its defaults and tells it on standard error.
TEST(Program, DamagedSettingsAreKeptAsideAndTold) {
    ProgramHome where("settings");
    const std::string ownHome = std::getenv("VELMOOR_HOME");
    {
        // A real registry of that home, closed again, then a page overwritten.
        ::setenv("VELMOOR_HOME", where.home.c_str(), 1);
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::create(platform::HKEY_CURRENT_USER, "Software\\Quennel\\Velmoor",
                                                platform::KEY_ALL_ACCESS, key),
                  ERROR_SUCCESS);
        for (int i = 0; i < 100; ++i) {
            const DWORD v = DWORD(i);
            ASSERT_EQ(key.setValue("V" + std::to_string(i), platform::REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4),
                      ERROR_SUCCESS);
        }
    }
    ::setenv("VELMOOR_HOME", ownHome.c_str(), 1);
    platform::RegistryKey here;
    ASSERT_EQ(platform::RegistryKey::create(platform::HKEY_CURRENT_USER, "Software", platform::KEY_ALL_ACCESS, here),
              ERROR_SUCCESS);
    {
        std::fstream db(where.home / "registry.db", std::ios::in | std::ios::out | std::ios::binary);
        db.seekp(4096);
        db << std::string(4096, 'J');
    }
    auto program = velmoor::testing::ChildProcess::start(
        "program", {where.home.string(), where.errors.string(), "/NOSPLASH", "/I", "/U44",
                    "/P=*"});
    ASSERT_TRUE(waitFor([&] { return readAll(where.errors).find("settings were damaged") != std::string::npos; },
                        std::chrono::seconds(60)))
        << readAll(where.errors);
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait(std::chrono::seconds(30)), 0) << readAll(where.errors);
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(where.home)) {
        if (entry.path().filename().string().rfind("registry.db.damaged-", 0) == 0) ++kept;
    }
    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(fs::exists(where.home / "registry.db"));
}

// args: the program's port, own port, the marker written once the program
// has confirmed our card, the card's name.
VELMOOR_TEST_CHILD(cardPeer) {
    int step = 0;
    const int code = runCallingProgram(args.at(0), args.at(1), "/U45", [&](CMainFrame& frame, CPacketConnection& link) {
        if (step == 0 && link.IsConnected() && link.GetHelloAccepted() != 0) {
            tagBusinessCard card{};
            fixed_text::Write(card.name, args.at(3));
            fixed_text::Write(card.text2, "555-0146");
            link.SendMyCard(&card);
            step = 1;
        } else if (step == 1 && (link.GetCardStatus(0) & (kCardReceived | kCardSent)) == kCardReceived) {
            std::ofstream(args.at(2)) << "confirmed";
            step = 2;
        } else if (step == 2 && !link.IsConnected()) {
            platform::PostMessage(frame.Hwnd(), platform::WM_CLOSE, 0, 0);
            step = 3;
        }
    });
    return code == 0 && step == 3 ? 0 : 10 + step;
}

// A card the program confirmed to the peer is in its address book even when
// a request to end arrives right after the confirmation.
TEST(Program, ACardConfirmedToThePeerIsFiledWhenTheProgramEndsAtOnce) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ProgramHome where("card" + std::to_string(round));
        const fs::path confirmed = where.home / "confirmed";
        const std::string name = "Gate " + std::to_string(round);
        std::string port;
        auto program = startListening(where, "/U42", port);
        ASSERT_FALSE(HasFailure());
        auto peer = velmoor::testing::ChildProcess::start("cardPeer", {port, "*", confirmed.string(), name});
        ASSERT_TRUE(waitFor([&] { return fs::exists(confirmed); }, std::chrono::seconds(60))) << readAll(where.errors);
        ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        EXPECT_EQ(program.wait(std::chrono::seconds(30)), 0) << readAll(where.errors);
        EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);

        std::vector<fs::path> books;
        for (const auto& entry : fs::recursive_directory_iterator(where.home)) {
            if (entry.path().filename() == "AddrBook.kiv") books.push_back(entry.path());
        }
        ASSERT_EQ(books.size(), 1u) << "no address book was written";
        CAddrBookFile book;
        book.SetFileName(books.front().string(), 0);
        book.Load();
        const AddrBookEntry* filed = book.FindEntry(name);
        ASSERT_NE(filed, nullptr) << "the confirmed card was lost";
        EXPECT_EQ(filed->Phone(), "555-0146");
    }
}

// The first start of a fresh home leaves the settings store near its real
// size: no write-ahead log of megabytes while the program runs, none left
// behind once it has closed. A save of the users file killed half-way left
// its temporary: the start clears it and nothing else.
TEST(Program, AFreshHomeStaysSmallAndTheUsersFileLeftoversGo) {
    ProgramHome where("fresh");
    const fs::path leftover = where.program / (std::string(kUsersFileName) + ".k3Zq9A");
    const fs::path notOurs = where.program / (std::string(kUsersFileName) + ".keep");
    std::ofstream(leftover) << "half a users file";
    std::ofstream(notOurs) << "kept";
    std::string port;
    auto program = startListening(where, "/U46", port);
    ASSERT_FALSE(HasFailure());
    const fs::path wal = where.home / "registry.db-wal";
    std::error_code error;
    const auto running = fs::file_size(wal, error);
    EXPECT_LT(error ? 0 : running, 1024u * 1024u) << "while running";
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(notOurs));
    EXPECT_TRUE(fs::exists(where.program / kUsersFileName));

    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait(std::chrono::seconds(30)), 0) << readAll(where.errors);
    const auto closed = fs::file_size(wal, error);
    EXPECT_EQ(error ? 0 : closed, 0u) << "after the close";
}

// args: the program's port, the marker written once the card and its picture
// went, the picture file, and the card's name (else "Café Rössli"). The
// peer's own card (with that picture) goes on every call, as the settings
// editor's switch asks.
VELMOOR_TEST_CHILD(cardPicturePeer) {
    tagBusinessCard card{};
    fixed_text::Write(card.name, args.size() > 3 ? args[3] : std::string("Caf\xE9 R\xF6ssli"));
    fixed_text::Write(card.text2, "555-0147");
    fixed_text::Write(card.picture, args.at(2));
    BYTE flags[100] = {};
    flags[0] = 1;
    CKcReg general = InstanceKey("\\Velmoor58", "General");
    general.SetBinary(nullptr, "Business Card", reinterpret_cast<const BYTE*>(&card), 877);
    general.SetBinary(nullptr, "Flags", flags, sizeof flags);
    int step = 0;
    const int code = runCallingProgram(args.at(0), "*", "/U58", [&](CMainFrame& frame, CPacketConnection& link) {
        const WORD sent = link.GetCardStatus(0);
        if (step == 0 && link.IsConnected() && (sent & kCardConfirmed) != 0 && (sent & kCardPictureSent) != 0) {
            std::ofstream(args.at(1)) << "sent";
            step = 1;
        } else if (step == 1 && !link.IsConnected()) {
            platform::PostMessage(frame.Hwnd(), platform::WM_CLOSE, 0, 0);
            step = 2;
        }
    });
    return code == 0 && step == 2 ? 0 : 10 + step;
}

namespace {

// A registry value of another home, read as its program reads it.
std::string textOfHome(const fs::path& home, CKcReg (*key)(), const char* name) {
    const std::string own = std::getenv("VELMOOR_HOME");
    ::setenv("VELMOOR_HOME", home.c_str(), 1);
    CKcReg reg = key();
    char text[512] = {};
    DWORD size = sizeof text;
    reg.GetString(nullptr, name, text, &size);
    ::setenv("VELMOOR_HOME", own.c_str(), 1);
    return text;
}

// Writes a value into another home's registry.
void setTextOfHome(const fs::path& home, CKcReg (*key)(), const char* name, const std::string& text) {
    const std::string own = std::getenv("VELMOOR_HOME");
    ::setenv("VELMOOR_HOME", home.c_str(), 1);
    key().SetString(nullptr, name, text.c_str());
    ::setenv("VELMOOR_HOME", own.c_str(), 1);
}

CKcReg generalKey() { return InstanceKey("\\Velmoor59", "General"); }
CKcReg caldrinKey() { return InstanceKey("\\Velmoor59", "Caldrin"); }
CKcReg storageKey() { return CommonKey("Storage"); }

}  // namespace

// A home copied or moved elsewhere, its settings written by the program in
// the first place: the program in the new place files a peer's card in its
// own address book and keeps the card's picture in its own receive folder
// (or in the one the user chose outside the home), and its settings name
// the new place. The first home is left as it was: its receive folder,
// deleted, is not made again.
TEST(Program, AHomeCopiedOrMovedKeepsWhatArrivesInTheNewPlace) {
    struct Case {
        const char* what;
        bool moved;               // else copied
        bool receiveOutside;      // the receive folder chosen outside the home
    };
    const Case cases[] = {{"copied", false, false}, {"moved, receiving outside the home", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = c.moved ? "moved" : "copied";
        ProgramHome first("first-" + tag);
        const fs::path outside = platform::homeFolder() / ("outside-" + tag) / "Incoming";
        {
            // The first start writes the settings of the first home.
            std::string port;
            auto program = startListening(first, "/U59", port);
            ASSERT_NE(port, "0");
            ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
            ASSERT_EQ(program.wait(std::chrono::seconds(30)), 0) << readAll(first.errors);
        }
        ASSERT_EQ(textOfHome(first.home, caldrinKey, "RecDir"), (first.program / "Receive").string() + "/");
        if (c.receiveOutside) {
            fs::create_directories(outside);
            setTextOfHome(first.home, caldrinKey, "RecDir", outside.string() + "/");
        }
        ProgramHome second("second-" + tag);
        fs::remove_all(second.home);
        if (c.moved) {
            fs::rename(first.home, second.home);
        } else {
            fs::copy(first.home, second.home, fs::copy_options::recursive);
            fs::remove_all(first.program / "Receive");
        }
        second.errors = second.home / "stderr-second.txt";

        const fs::path picture = platform::homeFolder() / ("peer-" + tag + ".bmp");
        std::ofstream(picture, std::ios::binary) << "BM" << std::string(200, 'p');
        const fs::path sent = second.home / "sent";
        std::string port;
        auto program = startListening(second, "/U59", port);
        ASSERT_NE(port, "0");
        auto peer = velmoor::testing::ChildProcess::start("cardPicturePeer", {port, sent.string(), picture.string()});
        const fs::path book = second.program / "data" / "AddrBook.kiv";
        const fs::path receiveFolder = c.receiveOutside ? outside : second.program / "Receive";
        const fs::path arrived = receiveFolder / picture.filename();
        const bool filed = waitFor(
            [&] {
                if (!fs::exists(sent) || !fs::exists(arrived)) return false;
                CAddrBookFile reread;
                reread.SetFileName(book.string(), 0);
                reread.Load();
                return reread.FindEntry("Caf\xE9 R\xF6ssli") != nullptr;
            },
            std::chrono::seconds(60));
        ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        EXPECT_EQ(program.wait(std::chrono::seconds(30)), 0) << readAll(second.errors);
        EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
        EXPECT_TRUE(filed) << "the card or its picture did not arrive in the new place";

        CAddrBookFile filedBook;
        filedBook.SetFileName(book.string(), 0);
        EXPECT_EQ(filedBook.Load(), AddrBookLoad::Loaded);
        const AddrBookEntry* card = filedBook.FindEntry("Caf\xE9 R\xF6ssli");
        EXPECT_NE(card, nullptr) << "no card in " << book;
        EXPECT_EQ(readAll(arrived), readAll(picture));
        if (!c.moved) {
            EXPECT_FALSE(fs::exists(first.program / "Receive")) << "the first home's receive folder was made again";
            EXPECT_FALSE(fs::exists(first.program / "data" / "AddrBook.kiv"));
        }
        // The settings name the new place, or the folder chosen outside it.
        EXPECT_EQ(textOfHome(second.home, generalKey, "HomeDir"), second.program.string());
        EXPECT_EQ(textOfHome(second.home, caldrinKey, "HomeDir"), second.program.string());
        EXPECT_EQ(textOfHome(second.home, caldrinKey, "RecDir"), receiveFolder.string() + "/");
        EXPECT_EQ(textOfHome(second.home, storageKey, "DefaultPath"), second.program.string());
        EXPECT_EQ(textOfHome(second.home, storageKey, "StationsDBFolder"), second.program.string());
    }
}

namespace {

// The picture the address book at `book` files for the card named `card`
// (in its code page); empty while there is none.
std::string pictureFiledFor(const fs::path& book, const char* card) {
    CAddrBookFile reread;
    reread.SetFileName(book.string(), 0);
    reread.Load();
    const AddrBookEntry* entry = reread.FindEntry(card);
    return entry != nullptr ? entry->Picture() : std::string();
}

}  // namespace

// A peer's card whose picture has a name of dots, marks outside ASCII and a
// four-letter extension: the picture is kept in the receive folder under its
// whole name, byte for byte, and the card filed in the address book names
// that file.
TEST(Program, APeersCardIsFiledWithItsPictureUnderItsWholeName) {
    ProgramHome where("card-picture");
    const fs::path picture = platform::homeFolder() / "Bilder Zürich" / "Gare „Nord“.jpeg";
    fs::create_directories(picture.parent_path());
    std::ofstream(picture, std::ios::binary) << "\xFF\xD8" << std::string(300, 'g') << "\xFF\xD9";
    const fs::path sent = where.home / "sent";
    std::string port;
    auto program = startListening(where, "/U59", port);
    ASSERT_NE(port, "0");
    auto peer = velmoor::testing::ChildProcess::start("cardPicturePeer", {port, sent.string(), picture.string()});
    const fs::path book = where.program / "data" / "AddrBook.kiv";
    std::string filedPicture;
    const bool filed = waitFor(
        [&] {
            filedPicture = fs::exists(sent) ? pictureFiledFor(book, "Caf\xE9 R\xF6ssli") : std::string();
            return !filedPicture.empty();
        },
        std::chrono::seconds(60));
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait(std::chrono::seconds(30)), 0) << readAll(where.errors);
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(filed) << "the card was not filed with a picture";

    const fs::path receive = where.program / "Receive";
    EXPECT_EQ(filedPicture, (receive / "Gare „Nord“.jpeg").string());
    EXPECT_EQ(readAll(receive / "Gare „Nord“.jpeg"), readAll(picture));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(receive)) {
        if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"Gare „Nord“.jpeg"});
}

// Two sites whose cards' pictures bear one name call one after the other,
// and the receive folder already holds a file of that name (as one the user
// was sent): each picture is kept beside what is there under the first free
// name, never over it, and each site's card filed in the address book names
// its own picture.
TEST(Program, CardPicturesOfOneNameNeverReplaceAFileThere) {
    ProgramHome where("card-pictures");
    const fs::path receive = where.program / "Receive";
    const std::string name = "Kärte Süd.bmp";
    fs::create_directories(receive);
    std::ofstream(receive / name, std::ios::binary) << "BM received earlier";
    const fs::path book = where.program / "data" / "AddrBook.kiv";
    struct Site {
        const char* card;  // the card's name, in its code page
        const char* from;  // the site's folder of its picture
        const char* keptAs;
    };
    const Site sites[] = {{"Station S\xFC" "d", "Bilder Süd", "Kärte Süd (2).bmp"},
                          {"Station Nord", "Bilder Nord", "Kärte Süd (3).bmp"}};
    for (const Site& site : sites) {
        SCOPED_TRACE(site.keptAs);
        const fs::path picture = platform::homeFolder() / site.from / name;
        fs::create_directories(picture.parent_path());
        std::ofstream(picture, std::ios::binary) << "BM of " << site.card;
        const fs::path sent = where.home / (std::string("sent from ") + site.from);
        // A start's own file for standard error: it says the port of that start.
        where.errors = where.home / (std::string("stderr ") + site.from + ".txt");
        std::string port;
        auto program = startListening(where, "/U59", port);
        ASSERT_NE(port, "0");
        auto peer = velmoor::testing::ChildProcess::start("cardPicturePeer",
                                                          {port, sent.string(), picture.string(), site.card});
        const bool filed =
            waitFor([&] { return fs::exists(sent) && !pictureFiledFor(book, site.card).empty(); },
                    std::chrono::seconds(60));
        ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        EXPECT_EQ(program.wait(std::chrono::seconds(30)), 0) << readAll(where.errors);
        EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
        ASSERT_TRUE(filed) << "the card of " << site.card << " was not filed with a picture";
    }

    CAddrBookFile filed;
    filed.SetFileName(book.string(), 0);
    ASSERT_EQ(filed.Load(), AddrBookLoad::Loaded);
    for (const Site& site : sites) {
        SCOPED_TRACE(site.keptAs);
        const AddrBookEntry* entry = filed.FindEntry(site.card);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Picture(), (receive / site.keptAs).string());
        EXPECT_EQ(readAll(entry->Picture()), std::string("BM of ") + site.card);
    }
    EXPECT_EQ(readAll(receive / name), "BM received earlier");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(receive)) {
        if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Kärte Süd (2).bmp", "Kärte Süd (3).bmp", name}));
}
