// Callers of a listening program, each a process of its own on loopback whose
// hello carries a login: one of the program's users, a wrong password, an
// unknown user. Only a caller that proved its login may change this station's
// inputs and outputs, take its recordings or leave files of its choosing in
// its folders; the others are refused with the protocol's own answers.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "common/fixed_text.h"
#include "platform/folders.h"
#include "platform/testing/child_process.h"
#include "tavicore/db_lumo.h"
#include "tavicore/testing/event_test_support.h"
#include "tavicore/users_manager.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/bucket.h"
#include "trennick/link/event_requests.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/prot_list.h"
#include "trennick/link/station_info.h"
#include "trennick/link/testing/hello_login_record.h"
#include "trennick/net/testing/net_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace trennick;
using namespace apptest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "Jürgen Öz";
constexpr const char* kPassword = "Gare „Nord“ – Café";
constexpr const char* kOfferedFile = "Übergabe „Nord“.txt";

// The caller's end of the socket: buckets out, the program's bytes in.
class Caller {
public:
    explicit Caller(int fd) : m_fd(fd) {}
    ~Caller() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool send(std::string_view payload) {
        std::vector<BYTE> out(payload.size() + 64);
        const DWORD n = buildBucket(out, kTokenBucket, reinterpret_cast<const BYTE*>(payload.data()),
                                    static_cast<DWORD>(payload.size()), kOwnProtocolNumber, 0,
                                    static_cast<DWORD>(out.size()));
        return n != 0 && nettest::writeAll(m_fd, out.data(), n);
    }
    bool token(WORD id, std::string_view behind = {}) { return send(std::string(tokenText(id)) + std::string(behind)); }
    // The first of `answers` the program says after what was read before;
    // 0 when the line closed or none came within the guard.
    WORD firstOf(std::initializer_list<WORD> answers) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            WORD found = 0;
            std::size_t foundAt = std::string::npos;
            for (WORD id : answers) {
                const std::size_t at = m_bytes.find(tokenText(id), m_seen);
                if (at < foundAt) {
                    found = id;
                    foundAt = at;
                }
            }
            if (found != 0) {
                m_seen = foundAt + tokenText(found).size();
                return found;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) return 0;
            m_bytes.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd;
    std::string m_bytes;
    std::size_t m_seen = 0;
};

std::vector<BYTE> helloWithLogin(const std::string& name, const std::string& password) {
    StationInfoBlock block{};
    block.length = kStationInfoBytes;
    fixed_text::Write(block.title, sizeof block.title, "Caller");
    fixed_text::Write(block.versionText, sizeof block.versionText, "Caller 1.0");
    block.protocolNumber = kOwnProtocolNumber;
    block.versionNumber = 1;
    block.capabilities = kCapNewLayout;
    WriteHelloLogin(block.userRecord, name, password);
    return buildHelloPayload(tokenText(ID_DSVD_HELLO_V1_2), block, true);
}

std::string answerName(WORD id) { return id == 0 ? "none" : std::string(tokenText(id)); }

}  // namespace

// Calls the program with a login, sends it the text requests given (each
// the text behind "<LumoraRPC>", separated by '|'), asks for its events of
// adapter 1, camera 2 and offers it a file; writes the program's answers to
// the report. args: port, report, name, password, requests.
VELMOOR_TEST_CHILD(caller_with_a_login) {
    Caller caller(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    const auto hello = helloWithLogin(args.at(2), args.at(3));
    if (!caller.send({reinterpret_cast<const char*>(hello.data()), hello.size()})) return 2;
    if (caller.firstOf({ID_DSVD_OKHELLO}) == 0) return 3;
    caller.token(ID_DSVD_OKHELLO);
    std::istringstream requests(args.at(4));
    for (std::string request; std::getline(requests, request, '|');) caller.token(ID_DSVD_LUMORARPC, request);

    // The list the program offers is refused: only its offer is looked for.
    auto answerTo = [&](std::initializer_list<WORD> answers) {
        const WORD answer = caller.firstOf(answers);
        if (answer == ID_DSVD_SNDEVLT) caller.token(ID_DSVD_DO_NOT_SEND);
        return answerName(answer);
    };
    EventListRequest list;
    list.eventType = EVENT_TYPE_AUTOMATIC;
    list.adapter = 1;
    list.selectedInput = 2;
    const std::vector<BYTE> listRequest = buildEventListRequest(list, 2);
    caller.token(ID_DSVD_REFRESHDEBRIEF, {reinterpret_cast<const char*>(listRequest.data()), listRequest.size()});
    const std::string listAnswer = answerTo({ID_DSVD_CANTTRANSFERFILEACK, ID_DSVD_NOEVENTSREC, ID_DSVD_SNDEVLT});

    caller.token(ID_DSVD_SEND_NF, std::string("<Name><") + kOfferedFile + "><Size><       5><Date><0,0>");
    const std::string fileAnswer = answerTo({ID_DSVD_DO_NOT_SEND, ID_DSVD_OK_FOR_SEND});

    std::ofstream(args.at(1) + ".part") << listAnswer << "\n" << fileAnswer << "\n";
    fs::rename(args.at(1) + ".part", args.at(1));
    return caller.token(ID_DSVD_DISCONNECT) ? 0 : 4;
}

TEST(CallerLogin, OnlyACallerWhoseLoginIsAUserHereChangesTakesOrLeavesAnything) {
    const std::string root = eventtest::useTestRoot();
    const std::string recorded =
        eventtest::writeEvent(eventtest::key(EVENT_TYPE_AUTOMATIC, 1, 2, 3), {{1500, false}, {2600, false}});
    ASSERT_TRUE(fs::exists(recorded));
    {
        CUsersManager users((platform::programFolder().string() + "/").c_str(), "");
        ASSERT_EQ(users.Load(), E_USER_NOFILE);
        // The administrator keeps a fresh home's empty password: closing the
        // program logs in as it, and the test's login dialog types no password.
        for (const auto& [name, password] : {std::pair{"admin", ""}, std::pair{kUser, kPassword}}) {
            _tag_user user{};
            SetUserText(user.name, name);
            SetUserText(user.password, password);
            user.rights = 1;
            ASSERT_EQ(users.AddUser(&user), USER_OK);
        }
        ASSERT_EQ(users.Save(), USER_OK);
    }
    // This station's inputs and outputs as they stand before any call.
    auto before = std::make_unique<tagHWProfile>();
    ASSERT_NE(CDBLumoLocal(nullptr, 0).GetHWProfiles(before.get()), 0);
    const tagAdapterBlock& was = before->adapters[0];
    // What the refused callers ask: another camera and output 1 switched;
    // what the last one asks: output 2 switched.
    const int otherCamera = (was.selectedInput + 1) % 16;
    const DWORD output1 = was.relays[1].status == 0 ? 1 : 0;
    const DWORD output2 = was.relays[2].status == 0 ? 1 : 0;
    const std::string refusedRequests =
        "<1><0><" + std::to_string(otherCamera) + ">|<2><0><1><" + std::to_string(output1) + ">";

    AnsweringUi ui;
    CKivApp app({"/NOSPLASH", "/I", "/U31", "/P=*"}, "", quietServices(&ui));
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));

    struct Case {
        const char* name;
        const char* password;
        std::string requests;
        const char* list;
        const char* file;
    };
    // The caller that proved its login comes last.
    const Case cases[] = {
        {"Fremder", kPassword, refusedRequests, "<CANTTRANSFERFILEACK>", "<Do Not Send>"},
        {kUser, "gare „nord“ – café", refusedRequests, "<CANTTRANSFERFILEACK>", "<Do Not Send>"},
        {"JÜRGEN ÖZ", kPassword, "<2><0><2><" + std::to_string(output2) + ">", "<SNDEVLT>", "<OK for Send>"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.name) + " / " + c.password);
        const WORD port = listeningPort(*frame);
        ASSERT_NE(port, 0);
        const fs::path report = platform::homeFolder() / ("caller-" + std::to_string(i));
        auto caller = velmoor::testing::ChildProcess::start(
            "caller_with_a_login", {std::to_string(port), report.string(), c.name, c.password, c.requests});
        ASSERT_TRUE(pumpUntil([&] { return fs::exists(report); }, std::chrono::seconds(60)))
            << "the caller ended with " << caller.wait(std::chrono::seconds(1));
        std::ifstream in(report);
        std::string list, file;
        std::getline(in, list);
        std::getline(in, file);
        EXPECT_EQ(list, c.list);
        EXPECT_EQ(file, c.file);
        EXPECT_EQ(caller.wait(std::chrono::seconds(30)), 0);
        ASSERT_TRUE(pumpUntil([&] { return !frame->Connection()->IsConnected() && listeningPort(*frame) != 0; }));
    }

    // Requests reach this station's profile in the order asked: once the last
    // caller's output is switched, the others' changes would have been made.
    auto profile = std::make_unique<tagHWProfile>();
    ASSERT_TRUE(pumpUntil([&] {
        return frame->LocalDB() != nullptr && frame->LocalDB()->GetHWProfiles(profile.get(), 0) != 0 &&
               profile->adapters[0].relays[2].status == output2;
    }));
    EXPECT_EQ(+profile->adapters[0].selectedInput, +was.selectedInput);
    EXPECT_EQ(+profile->adapters[0].relays[1].status, +was.relays[1].status);

    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
    app.ExitInstance();
}
