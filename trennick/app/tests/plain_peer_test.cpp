// The recorder program against a peer process that speaks the station
// protocol plainly: it answers a file block and the whole-file check with
// "<CRCOK><0>" whatever the block (or the block's own number and the check
// with "<CRCOK><0>"), sends its whole-file check before or after
// "<FinishSending>", and reads the user record of the program's hello by its
// lengths. Event files arrive filed once in either order, the program's files
// reach such a peer, and the program's site info comes once after the hello
// and again with every hello it repeats.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/kit_proxy.h"
#include "trennick/app/testing/listen_ports.h"
#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "platform/folders.h"
#include "platform/testing/child_process.h"
#include "tavicore/testing/event_test_support.h"
#include "tavicore/users_manager.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/frame_menu.h"
#include "trennick/app/frame_panels.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/received_video.h"
#include "trennick/app/setup_wizard.h"
#include "trennick/record/video_recorder.h"
#include "trennick/image/animate_ctrl.h"
#include "trennick/panels/card_exchange_dlg.h"
#include "trennick/panels/chat_wnd.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/panels/file_history_dlg.h"
#include "trennick/panels/file_transfer_wnd.h"
#include "tavicore/ui/ui_resources.h"
#include "trennick/kit/tess_integration.h"
#include "trennick/station/station_messages.h"
#include "trennick/ui/message.h"
#include "trennick/book/addr_book_dialogs.h"
#include "trennick/book/addr_book_file.h"
#include "trennick/link/bucket.h"
#include "trennick/link/cards.h"
#include "trennick/link/common_base.h"
#include "trennick/link/event_requests.h"
#include "trennick/link/file_transfer.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/prot_list.h"
#include "trennick/link/station_info.h"
#include "trennick/link/testing/hello_login_record.h"
#include "trennick/net/testing/net_test_util.h"
#include "trennick/remset/remote_set_list.h"
#include "trennick/remset/remote_set_mgr.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTreeWidget>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <memory>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <deque>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace trennick;
using namespace apptest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPeerStation = "Plain Peer";
// The peer's identifier: its events are filed under it.
constexpr const char* kPeerStationId = "{0C0FFEE0-0000-4000-8000-000000000001}";
constexpr auto kGuard = std::chrono::seconds(30);

struct Bucket {
    BYTE kind = 0;
    WORD number = 0;
    LONG check = 0;
    std::string payload;
    bool is(WORD token) const { return kind == kTokenBucket && payload.rfind(tokenText(token), 0) == 0; }
};

// The peer's end of the socket: buckets out, the program's buckets in.
class PlainPeer {
public:
    explicit PlainPeer(int fd) : m_fd(fd), m_decoder(kNominalBucketBuffLen) { m_in.resize(kMaxBucketBytes * 2); }
    ~PlainPeer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool send(WORD type, std::string_view payload, WORD number = 0, const char* check = nullptr) {
        std::vector<BYTE> out(payload.size() + 64);
        const DWORD n = buildBucketWithCheck(out, type, reinterpret_cast<const BYTE*>(payload.data()),
                                             static_cast<DWORD>(payload.size()), kOwnProtocolNumber, number,
                                             static_cast<DWORD>(out.size()), check);
        return n != 0 && nettest::writeAll(m_fd, out.data(), n);
    }
    bool token(WORD id, std::string_view behind = {}) {
        return send(kTokenBucket, std::string(tokenText(id)) + std::string(behind));
    }
    bool bytes(const std::vector<BYTE>& payload) {
        return send(kTokenBucket, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    }
    // The program's next bucket; nullopt after the guard or when the line closed.
    std::optional<Bucket> next() {
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        for (;;) {
            if (!m_buckets.empty()) {
                Bucket b = std::move(m_buckets.front());
                m_buckets.pop_front();
                log(b);
                return b;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = ::recv(m_fd, m_in.data() + m_cursor.dataLength, m_in.size() - m_cursor.dataLength, 0);
            if (n <= 0) return std::nullopt;
            m_cursor.dataLength += static_cast<DWORD>(n);
            m_cursor.nextIndex = 0;
            while (m_decoder.getBucket(m_in.data(), static_cast<DWORD>(m_in.size()), m_cursor)) {
                const DecodedBucket& d = m_decoder.current();
                Bucket b;
                b.kind = d.kind();
                b.number = static_cast<WORD>(d.BucketNo);
                b.check = d.checkHeaderValue();
                b.payload.assign(reinterpret_cast<const char*>(d.Payload), d.BucketLen);
                m_buckets.push_back(std::move(b));
            }
            m_cursor.dataLength = m_cursor.remaining;
        }
    }
    // Reads until a bucket of the token; the buckets passed over are logged.
    std::optional<Bucket> until(WORD token) {
        while (auto b = next()) {
            if (b->is(token)) return b;
        }
        return std::nullopt;
    }
    void protocolKnown() { m_decoder.setPeerProtocolNumber(kOwnProtocolNumber); }
    // The tokens the program sent, in order ("H" hello, "S" site info, "C"
    // after the peer's "<OKHello>" went out).
    std::string sequence;
    int siteInfos = 0;

private:
    void log(const Bucket& b) {
        if (b.is(ID_DSVD_HELLO_V1_2)) sequence += 'H';
        if (b.is(ID_DSVD_SITEINFO)) {
            sequence += 'S';
            ++siteInfos;
        }
    }

    int m_fd;
    BucketDecoder m_decoder;
    std::vector<BYTE> m_in;
    ParseCursor m_cursor;
    std::deque<Bucket> m_buckets;
};

StationInfoBlock peerHelloBlock() {
    StationInfoBlock block{};
    block.length = kStationInfoBytes;
    fixed_text::Write(block.title, sizeof block.title, "Plain");
    fixed_text::Write(block.versionText, sizeof block.versionText, "Plain 1.0");
    block.protocolNumber = kOwnProtocolNumber;
    block.versionNumber = 1;
    block.capabilities = kCapNewLayout;
    return block;
}

std::vector<BYTE> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path.string() + ".tmp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    fs::rename(path.string() + ".tmp", path);
}

bool waitForFile(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void mark(const fs::path& path, const std::string& text = "1") { writeFile(path, {text.begin(), text.end()}); }

// A file offered: its announcement with the name and the size.
void announceFile(PlainPeer& peer, WORD announcement, const std::string& name, std::size_t bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "<%8lu>", static_cast<unsigned long>(bytes));
    peer.token(announcement, std::string(tokenText(ID_DSVD_NAME)) + "<" + name + ">" +
                                    std::string(tokenText(ID_DSVD_SIZE)) + size +
                                    std::string(tokenText(ID_DSVD_DATE)) + "<0,0>");
}

// The blocks of a file the program took, and its whole-file check (see sendFile).
bool sendFileBlocks(PlainPeer& peer, const std::vector<BYTE>& bytes, bool checkFirst,
                    const std::function<void()>& between, const std::function<void(std::size_t)>& afterBlock = {}) {
    DWORD fileChecksum = 0;
    WORD number = 0;
    for (std::size_t at = 0; at < bytes.size(); ++number) {
        std::vector<BYTE> escaped(1100);
        DWORD used = 0;
        LONG escapedSum = 0;
        const DWORD n = escapeBlock(bytes.data() + at, static_cast<DWORD>(bytes.size() - at), 1022, escaped.data(), used,
                                    escapedSum);
        const LONG sum = WireChecksum({bytes.data() + at, used});
        if (escapedSum != sum) return false;
        char check[kCheckHeaderBytes];
        std::snprintf(check, sizeof check, "%14ld", static_cast<long>(sum));
        peer.send(kFileBlockBucket, std::string_view(reinterpret_cast<const char*>(escaped.data()), n), number, check);
        if (!peer.until(ID_DSVD_CRCOK)) return false;
        fileChecksum += static_cast<DWORD>(sum);
        at += used;
        if (afterBlock) afterBlock(at);
    }
    const auto check = [&] {
        peer.token(ID_DSVD_FCRC, fileChecksumText(fileChecksum));
        return peer.until(ID_DSVD_CRCOK).has_value();
    };
    if (checkFirst) {
        if (!check()) return false;
        between();
        return peer.token(ID_DSVD_FINISHSENDING);
    }
    peer.token(ID_DSVD_FINISHSENDING);
    between();
    return check();
}

// Sends a file as the peer: announcement (an event's unless told), blocks
// answered one by one (`afterBlock` runs after each answer with the bytes sent
// so far), and the whole-file check before or after "<FinishSending>";
// `between` runs after the first of the two.
bool sendFile(PlainPeer& peer, const std::string& name, const std::vector<BYTE>& bytes, bool checkFirst,
              const std::function<void()>& between, WORD announcement = ID_DSVD_SEND_EV,
              const std::function<void(std::size_t)>& afterBlock = {}) {
    announceFile(peer, announcement, name, bytes.size());
    if (!peer.until(ID_DSVD_OK_FOR_SEND)) return false;
    return sendFileBlocks(peer, bytes, checkFirst, between, afterBlock);
}

// Offers a file: "taken" when the program took it and it went whole,
// "refused" when the program answered "<Do Not Send>", else "lost".
std::string offerFile(PlainPeer& peer, WORD announcement, const std::string& name, const std::vector<BYTE>& bytes) {
    announceFile(peer, announcement, name, bytes.size());
    while (auto b = peer.next()) {
        if (b->is(ID_DSVD_DO_NOT_SEND)) return "refused";
        if (b->is(ID_DSVD_OK_FOR_SEND)) return sendFileBlocks(peer, bytes, true, [] {}) ? "taken" : "lost";
    }
    return "lost";
}

// Receives a file the program sends (announced by `announcement`), answering
// each block with the number 0 or, when `numbered`, with the block's own
// number, and the whole-file check by its token with the number 0.
std::optional<std::vector<BYTE>> receiveFile(PlainPeer& peer, bool checkPasses, bool numbered = false,
                                             WORD announcement = ID_DSVD_SEND_NF) {
    if (!peer.until(announcement)) return std::nullopt;
    peer.token(ID_DSVD_OK_FOR_SEND);
    std::vector<BYTE> file;
    for (;;) {
        const auto b = peer.next();
        if (!b) return std::nullopt;
        if (b->kind == kFileBlockBucket) {
            std::vector<BYTE> block;
            unescapeBlock(reinterpret_cast<const BYTE*>(b->payload.data()), static_cast<DWORD>(b->payload.size()), block);
            const bool sound = WireChecksum(block) == b->check;
            if (sound) file.insert(file.end(), block.begin(), block.end());
            const std::string number = "<" + std::to_string(numbered ? b->number : 0) + ">";
            peer.token(sound ? ID_DSVD_CRCOK : ID_DSVD_CRCNOTOK, number);
        } else if (b->is(ID_DSVD_FCRC)) {
            peer.token(checkPasses ? ID_DSVD_CRCOK : ID_DSVD_CRCNOTOK, "<0>");
            if (!checkPasses) return file;
        } else if (b->is(ID_DSVD_FINISHSENDING)) {
            return file;
        }
    }
}

// Listens on a port of loopback it writes to <folder>/port and takes the
// program's call; the call's socket, or -1.
int acceptOneCall(const fs::path& folder) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int call = -1;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        mark(folder / "port", std::to_string(ntohs(address.sin_port)));
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 60000) == 1) call = ::accept(listener, nullptr, nullptr);
    }
    ::close(listener);
    return call;
}

// The opening: the peer's hello, the program's hellos (the peer lets the
// program repeat its hello `hellos` times before accepting it), the site
// infos in both directions.
// `asAdministrator`: the hello carries the login of a fresh home's
// administrator (no password), without which the program serves no request.
// `name`: the name the peer's site info gives.
bool openSession(PlainPeer& peer, int hellos, int alreadySeen = 0, bool asAdministrator = false,
                 std::string_view name = kPeerStation) {
    StationInfoBlock block = peerHelloBlock();
    if (asAdministrator) WriteHelloLogin(block.userRecord, "admin", "");
    const auto hello = buildHelloPayload(tokenText(ID_DSVD_HELLO_V1_2), block, true);
    if (!peer.bytes(hello)) return false;
    for (int seen = alreadySeen; seen < hellos; ++seen) {
        if (!peer.until(ID_DSVD_HELLO_V1_2)) return false;
    }
    // A repeated hello is followed by the site info.
    if (hellos > 1 && !peer.until(ID_DSVD_SITEINFO)) return false;
    peer.token(ID_DSVD_OKHELLO);
    peer.sequence += 'C';
    peer.protocolKnown();
    if (!peer.until(ID_DSVD_SITEINFO)) return false;
    SiteInfoBlock site{};
    fixed_text::Write(site.guid, sizeof site.guid, kPeerStationId);
    fixed_text::Write(site.siteName, sizeof site.siteName, name);
    fixed_text::Write(site.sitePhone, sizeof site.sitePhone, "555-0199");
    return peer.bytes(buildSiteInfoPayload(tokenText(ID_DSVD_SITEINFO), site));
}

// Once the test lets it hang up: an announcement whose size is no number is
// refused at once, and its answer also means that everything the program
// said before it has been read; the report holds what it said.
bool closeSession(PlainPeer& peer, const fs::path& folder, const std::string& size) {
    waitForFile(folder / "hang-up");
    peer.token(ID_DSVD_SEND_NF, "<Name><x.bin><Size><" + size + ">");
    if (!peer.until(ID_DSVD_DO_NOT_SEND)) return false;
    mark(folder / "report", peer.sequence);
    return peer.token(ID_DSVD_DISCONNECT);
}

std::string fieldText(const BYTE* field, std::size_t length) { return std::string(reinterpret_cast<const char*>(field), length); }

}  // namespace

// Calls the program logged in as its administrator and sends it two event
// files, the whole-file check first and then last. args: port, folder (events to send, markers, report).
VELMOOR_TEST_CHILD(plain_peer_sends) {
    const fs::path folder = args.at(1);
    PlainPeer peer(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    if (!openSession(peer, 2, 0, true)) return 2;
    const auto first = readFile(folder / "first.trg");
    const auto second = readFile(folder / "second.trg");
    // The whole-file check first; "<FinishSending>" only once the program
    // has reported the checked file.
    if (!sendFile(peer, "Event_1.trg", first, true, [&] {
            mark(folder / "checked");
            waitForFile(folder / "go-on");
        })) {
        return 3;
    }
    if (!sendFile(peer, "Event_2.trg", second, false, [] {})) return 4;
    mark(folder / "sent");
    return closeSession(peer, folder, "abc") ? 0 : 5;
}

// Takes the program's call, reads its hello's user record and takes two files
// from it, failing the whole-file check of the first. args: folder.
VELMOOR_TEST_CHILD(plain_peer_receives) {
    const fs::path folder = args.at(0);
    const int call = acceptOneCall(folder);
    if (call < 0) return 2;
    PlainPeer peer(call);

    const auto hello = peer.until(ID_DSVD_HELLO_V1_2);
    if (!hello) return 4;
    const HelloParse parse = parseHelloBody(reinterpret_cast<const BYTE*>(hello->payload.data()) + tokenText(ID_DSVD_HELLO_V1_2).size(),
                                            static_cast<DWORD>(hello->payload.size() - tokenText(ID_DSVD_HELLO_V1_2).size()));
    if (parse.form == HelloForm::Invalid) return 5;
    const BYTE* user = parse.form == HelloForm::NewLayout ? parse.block.userRecord : parse.oldBlock.userRecord;
    WORD nameLength = 0, passwordLength = 0;
    DWORD rights = 0, loginTime = 0;
    std::memcpy(&nameLength, user + kUserNameLengthOffset, 2);
    std::memcpy(&passwordLength, user + kUserPasswordLengthOffset, 2);
    std::memcpy(&rights, user + 184, 4);
    std::memcpy(&loginTime, user + 188, 4);
    const std::string name = CUsersManager::Decrypt(fieldText(user + kUserNameOffset, std::min<WORD>(nameLength, 90)));
    const std::string password =
        CUsersManager::Decrypt(fieldText(user + kUserPasswordOffset, std::min<WORD>(passwordLength, 90)));
    const long age = static_cast<long>(std::time(nullptr)) - static_cast<long>(loginTime);
    mark(folder / "user", name + "|" + password + "|" + std::to_string(nameLength > 0) + "|" +
                              std::to_string(passwordLength > 0) + "|" + std::to_string(rights) + "|" +
                              std::to_string(age >= 0 && age < 600));

    if (!openSession(peer, 1, 1)) return 6;
    mark(folder / "open");
    // The call's first file: blocks answered by their numbers, the check
    // with "<CRCOK><0>".
    const auto numbered = receiveFile(peer, true, true);
    if (!numbered) return 10;
    writeFile(folder / "numbered.bin", *numbered);
    if (!receiveFile(peer, false)) return 7;
    const auto file = receiveFile(peer, true);
    if (!file) return 8;
    writeFile(folder / "received.bin", *file);
    return closeSession(peer, folder, "-5") ? 0 : 9;
}

// Takes the program's call and accepts the files it sends, answering no
// block: each send stays under way until the program cancels it, which the
// peer must hear as "<Stop Sending>". args: folder, number of files.
VELMOOR_TEST_CHILD(plain_peer_awaits_stop) {
    const fs::path folder = args.at(0);
    const int files = std::stoi(args.at(1));
    const int call = acceptOneCall(folder);
    if (call < 0) return 2;
    PlainPeer peer(call);
    if (!peer.until(ID_DSVD_HELLO_V1_2) || !openSession(peer, 1, 1)) return 4;
    mark(folder / "open");
    for (int file = 0; file < files; ++file) {
        std::optional<Bucket> b;
        while ((b = peer.next()) && !b->is(ID_DSVD_SEND_NF) && !b->is(ID_DSVD_SEND_RS)) {
        }
        if (!b) return 5;
        peer.token(ID_DSVD_OK_FOR_SEND);
        while ((b = peer.next()) && b->kind != kFileBlockBucket) {
        }
        if (!b) return 6;
        mark(folder / ("block-" + std::to_string(file)));
        if (!peer.until(ID_DSVD_STOP_SENDING)) return 7;
        mark(folder / ("stopped-" + std::to_string(file)));
    }
    return closeSession(peer, folder, "-5") ? 0 : 8;
}

// Takes the program's call and two files of three blocks from it, answering
// each block with its own number and refusing each file's whole-file check.
// One block of each file (the first of the first file, the last of the
// second) is answered only once the program has sent it again: both copies
// are then answered. args: folder.
VELMOOR_TEST_CHILD(plain_peer_answers_late) {
    const fs::path folder = args.at(0);
    const int call = acceptOneCall(folder);
    if (call < 0) return 2;
    PlainPeer peer(call);
    if (!peer.until(ID_DSVD_HELLO_V1_2) || !openSession(peer, 1, 1)) return 2;
    mark(folder / "open");
    for (const WORD held : {WORD{0}, WORD{2}}) {
        if (!peer.until(ID_DSVD_SEND_NF)) return 3;
        peer.token(ID_DSVD_OK_FOR_SEND);
        for (;;) {
            auto b = peer.next();
            if (!b) return 4;
            if (b->is(ID_DSVD_FCRC)) {
                peer.token(ID_DSVD_CRCNOTOK, "<3>");
                break;
            }
            if (b->kind != kFileBlockBucket) continue;
            const std::string answer = "<" + std::to_string(b->number) + ">";
            if (b->number == held) {
                mark(folder / ("held-" + std::to_string(held)));
                auto again = peer.next();
                if (!again || again->kind != kFileBlockBucket || again->number != held) return 5;
                peer.token(ID_DSVD_CRCOK, answer);  // the first copy, late
            }
            peer.token(ID_DSVD_CRCOK, answer);
        }
        mark(folder / ("refused-" + std::to_string(held)));
    }
    return closeSession(peer, folder, "-5") ? 0 : 6;
}

// A card as its token's payload: "<My Card>" and the card's body.
std::vector<BYTE> cardPayload(const tagBusinessCard& card) {
    const std::string_view token = tokenText(ID_DSVD_MY_CARD);
    std::vector<BYTE> payload(token.begin(), token.end());
    const std::vector<BYTE> body = buildCardBody(card);
    payload.insert(payload.end(), body.begin(), body.end());
    return payload;
}

// Calls the program and sends it the site's business card, its texts holding
// the address book's field separator (byte 0x01). args: port, folder.
VELMOOR_TEST_CHILD(plain_peer_card) {
    const fs::path folder = args.at(1);
    PlainPeer peer(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    if (!openSession(peer, 1)) return 2;
    tagBusinessCard card{};
    fixed_text::Write(card.name, "North\x01Gate");
    fixed_text::Write(card.text2, "555\x01\x01");
    fixed_text::Write(card.text3, "x\x01" "1:Forged\x01\x01\x01\x01");
    if (!peer.bytes(cardPayload(card))) return 3;
    mark(folder / "card-sent");
    return closeSession(peer, folder, "abc") ? 0 : 4;
}

// Calls the program logged in as its administrator and offers a file larger
// than any disk holds; reports the program's answer and how long it took.
// args: port, folder.
VELMOOR_TEST_CHILD(plain_peer_huge_offer) {
    const fs::path folder = args.at(1);
    PlainPeer peer(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    if (!openSession(peer, 1, 0, true)) return 2;
    const auto start = std::chrono::steady_clock::now();
    peer.token(ID_DSVD_SEND_EV, std::string(tokenText(ID_DSVD_NAME)) + "<huge.trg>" +
                                    std::string(tokenText(ID_DSVD_SIZE)) + "<18446744073709551615>" +
                                    std::string(tokenText(ID_DSVD_DATE)) + "<0,0>");
    std::string answer = "none";
    while (auto b = peer.next()) {
        if (b->is(ID_DSVD_DO_NOT_SEND) || b->is(ID_DSVD_OK_FOR_SEND)) {
            answer = b->is(ID_DSVD_DO_NOT_SEND) ? "refused" : "accepted";
            break;
        }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    mark(folder / "offered", answer + " " + std::to_string(ms.count()));
    return closeSession(peer, folder, "abc") ? 0 : 3;
}

// Calls the program logged in as its administrator and asks it for its event
// lists: of adapter 1, camera 2 (the list arrives as a file) and of camera 8
// (none recorded). args: port, folder.
VELMOOR_TEST_CHILD(plain_peer_asks_events) {
    const fs::path folder = args.at(1);
    PlainPeer peer(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    if (!openSession(peer, 1, 0, true)) return 2;
    auto ask = [&](WORD camera) {
        EventListRequest request;
        request.eventType = EVENT_TYPE_AUTOMATIC;
        request.adapter = 1;
        request.selectedInput = camera;
        const std::vector<BYTE> body = buildEventListRequest(request, 2);
        return peer.token(ID_DSVD_REFRESHDEBRIEF, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    };
    if (!ask(2)) return 3;
    const auto list = receiveFile(peer, true, false, ID_DSVD_SNDEVLT);
    if (!list) return 4;
    writeFile(folder / "list.bin", *list);
    if (!ask(8)) return 5;
    if (!peer.until(ID_DSVD_NOEVENTSREC)) return 6;
    mark(folder / "none");
    return closeSession(peer, folder, "abc") ? 0 : 7;
}

// Calls the program logged in as its administrator and offers it an event
// file, then an event list, sending no block of either: the test stops each. args: port, folder.
VELMOOR_TEST_CHILD(plain_peer_offers_downloads) {
    const fs::path folder = args.at(1);
    PlainPeer peer(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    if (!openSession(peer, 1, 0, true)) return 2;
    const std::pair<WORD, const char*> offers[] = {{ID_DSVD_SEND_EV, "event"}, {ID_DSVD_SNDEVLT, "list"}};
    for (const auto& [token, name] : offers) {
        peer.token(token, std::string(tokenText(ID_DSVD_NAME)) + "<" + name + ".trg>" +
                              std::string(tokenText(ID_DSVD_SIZE)) + "<    5000>" + std::string(tokenText(ID_DSVD_DATE)) +
                              "<0,0>");
        if (!peer.until(ID_DSVD_OK_FOR_SEND)) return 3;
        mark(folder / (std::string(name) + "-offered"));
        waitForFile(folder / (std::string(name) + "-stopped"));
    }
    return closeSession(peer, folder, "abc") ? 0 : 4;
}

// Logged in as the program's administrator, offers an event list and hangs up
// while it arrives. args: port, folder.
VELMOOR_TEST_CHILD(plain_peer_hangs_up_during_a_download) {
    const fs::path folder = args.at(1);
    PlainPeer peer(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    if (!openSession(peer, 1, 0, true)) return 2;
    peer.token(ID_DSVD_SNDEVLT, std::string(tokenText(ID_DSVD_NAME)) + "<list.trg>" +
                                    std::string(tokenText(ID_DSVD_SIZE)) + "<    5000>" +
                                    std::string(tokenText(ID_DSVD_DATE)) + "<0,0>");
    if (!peer.until(ID_DSVD_OK_FOR_SEND)) return 3;
    mark(folder / "offered");
    waitForFile(folder / "hang-up");
    return peer.token(ID_DSVD_DISCONNECT) ? 0 : 4;
}

// Calls the program and opens its video. args: port, folder.
VELMOOR_TEST_CHILD(plain_peer_opens_video) {
    const fs::path folder = args.at(1);
    PlainPeer peer(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    if (!openSession(peer, 1)) return 2;
    peer.token(ID_DSVD_VIDEOOPEN);
    if (!peer.until(ID_DSVD_OKVIDEOOPEN)) return 3;
    mark(folder / "video-open");
    return closeSession(peer, folder, "abc") ? 0 : 4;
}

// Takes the program's call and its card's picture twice: the first time it
// answers no block, so the send stays under way until the program stops it;
// the second time it takes the whole picture. Then it sends its own card's
// picture (card-in.bmp), holding after the first block until told to go on.
// args: folder.
VELMOOR_TEST_CHILD(plain_peer_takes_the_card) {
    const fs::path folder = args.at(0);
    const int call = acceptOneCall(folder);
    if (call < 0) return 2;
    PlainPeer peer(call);
    if (!peer.until(ID_DSVD_HELLO_V1_2) || !openSession(peer, 1, 1)) return 4;
    mark(folder / "open");
    if (!peer.until(ID_DSVD_SEND_CF)) return 5;
    peer.token(ID_DSVD_OK_FOR_SEND);
    std::optional<Bucket> b;
    while ((b = peer.next()) && b->kind != kFileBlockBucket) {
    }
    if (!b) return 6;
    mark(folder / "card-block");
    if (!peer.until(ID_DSVD_STOP_SENDING)) return 7;
    mark(folder / "card-stopped");
    const auto card = receiveFile(peer, true, false, ID_DSVD_SEND_CF);
    if (!card) return 8;
    writeFile(folder / "card.bin", *card);
    waitForFile(folder / "send-yours");
    const auto held = [&](std::size_t sent) {
        if (sent != 1022) return;
        mark(folder / "card-in-block");
        waitForFile(folder / "card-in-go-on");
    };
    if (!sendFile(peer, "peer.bmp", readFile(folder / "card-in.bmp"), true, [] {}, ID_DSVD_SEND_CF, held)) return 9;
    return closeSession(peer, folder, "-5") ? 0 : 10;
}

// The peer's business card: its name, phone and text in the card's code page.
std::vector<BYTE> peerCardPayload() {
    tagBusinessCard card{};
    fixed_text::Write(card.name, "Gare \x84Nord\x93 \x96 Caf\xE9");
    fixed_text::Write(card.text2, "555\x96" "0142");
    fixed_text::Write(card.text3, "Quai 5, \x80 10");
    fixed_text::Write(card.picture, "Karte Nord.bmp");
    return cardPayload(card);
}

// Calls the program logged in as its administrator and sends it the site's
// business card, then, once told (send-picture), the card's picture
// (card-in.bmp), holding after its first block until told to go on. With
// "twice": then, once told (again), the picture again, the card following its
// first block, and holding there until told to go on. args: port, folder[,
// "twice"].
VELMOOR_TEST_CHILD(plain_peer_sends_its_card) {
    const fs::path folder = args.at(1);
    const bool twice = args.size() > 2 && args[2] == "twice";
    PlainPeer peer(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    if (!openSession(peer, 1, 0, true)) return 2;
    if (!peer.bytes(peerCardPayload())) return 3;
    waitForFile(folder / "send-picture");
    const auto holdAfterFirstBlock = [&](const std::string& name, bool cardToo) {
        return [&folder, &peer, name, cardToo, first = true](std::size_t) mutable {
            if (!first) return;
            first = false;
            if (cardToo) peer.bytes(peerCardPayload());
            mark(folder / (name + "-block"));
            waitForFile(folder / (name + "-go-on"));
        };
    };
    const std::vector<BYTE> picture = readFile(folder / "card-in.bmp");
    if (!sendFile(peer, "Karte Nord.bmp", picture, true, [] {}, ID_DSVD_SEND_CF, holdAfterFirstBlock("card-in", false))) {
        return 4;
    }
    mark(folder / "card-in-sent");
    if (twice) {
        waitForFile(folder / "again");
        if (!sendFile(peer, "Karte Nord.bmp", picture, true, [] {}, ID_DSVD_SEND_CF,
                      holdAfterFirstBlock("card-again", true))) {
            return 5;
        }
        mark(folder / "card-again-sent");
    }
    return closeSession(peer, folder, "-5") ? 0 : 6;
}

// Calls the program logged in as its administrator, sends the site's
// business card and, once it is confirmed, a plain file ("sent" marked).
// args: port, folder.
VELMOOR_TEST_CHILD(plain_peer_card_then_file) {
    const fs::path folder = args.at(1);
    PlainPeer peer(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    if (!openSession(peer, 1, 0, true)) return 2;
    if (!peer.bytes(peerCardPayload()) || !peer.until(ID_DSVD_YOURBCRECEIVED)) return 3;
    const std::string report = "Bericht „Süd“\r\n";
    if (!sendFile(peer, "Bericht Süd.txt", {report.begin(), report.end()}, true, [] {}, ID_DSVD_SEND_NF)) return 4;
    mark(folder / "sent");
    return closeSession(peer, folder, "abc") ? 0 : 5;
}

// The peer's card of the letters the code page has beyond Latin-1 and one of
// Latin-1's: "Poste € Œ š – ü" in the card's code page.
constexpr const char* kLettersPeerName = "Poste \x80 \x8C \x9A \x96 \xFC";

// Calls the program, writes the texts of the program's card as the link's
// own reader parses them (name, phone and text, a line each, to card.texts)
// and answers with its own card (kLettersPeerName). args: port, folder.
VELMOOR_TEST_CHILD(plain_peer_swaps_cards) {
    const fs::path folder = args.at(1);
    PlainPeer peer(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    if (!openSession(peer, 1)) return 2;
    mark(folder / "open");
    const auto bucket = peer.until(ID_DSVD_MY_CARD);
    if (!bucket) return 3;
    const std::size_t token = tokenText(ID_DSVD_MY_CARD).size();
    const auto texts = parseCardBody(reinterpret_cast<const BYTE*>(bucket->payload.data()) + token,
                                     static_cast<DWORD>(bucket->payload.size() - token));
    if (!texts) return 4;
    const std::string written = texts->name + "\n" + texts->text2 + "\n" + texts->text3;
    mark(folder / "card.texts", written);
    tagBusinessCard card{};
    fixed_text::Write(card.name, kLettersPeerName);
    fixed_text::Write(card.text2, "555\x96" "0177");
    if (!peer.bytes(cardPayload(card))) return 5;
    return closeSession(peer, folder, "abc") ? 0 : 6;
}

// Calls the program as another operator's station does: its site info names
// it (UTF-8) and no hardware profile follows. "hangs-up": the disconnect goes
// right behind the site info (then "hung-up" is marked); "stays": the call
// stays until the test lets it hang up. args: port, folder, name, "hangs-up"
// or "stays".
VELMOOR_TEST_CHILD(plain_peer_names_itself) {
    const fs::path folder = args.at(1);
    PlainPeer peer(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    if (!openSession(peer, 1, 0, false, args.at(2))) return 2;
    if (args.at(3) == "stays") return closeSession(peer, folder, "-5") ? 0 : 3;
    if (!peer.token(ID_DSVD_DISCONNECT)) return 4;
    mark(folder / "hung-up");
    return 0;
}

// The name every file of the offers below comes under.
constexpr const char* kOfferedName = "Übergabe „Nord“ – Café.txt";

// Calls the program and offers it files, none of them asked for. With the
// login of the program's administrator ("admin"): a plain file, the system
// settings under the same name and a settings list (unasked.bin). Without a
// login ("-"): the same name as a card's picture, the system settings, an
// event list, an event and a settings list; then, once the program asks for
// its settings, the list it asked for (asked.bin). What the program answered
// is marked in "offered" and "asked". args: port, folder, "admin" or "-".
VELMOOR_TEST_CHILD(plain_peer_offers_unasked) {
    const fs::path folder = args.at(1);
    const bool loggedIn = args.at(2) == "admin";
    PlainPeer peer(nettest::connectRaw(static_cast<unsigned short>(std::stoi(args.at(0)))));
    if (!openSession(peer, 1, 0, loggedIn)) return 2;
    const std::vector<BYTE> plain = readFile(folder / "plain.bin"), system = readFile(folder / "system.bin");
    std::string answers;
    if (loggedIn) {
        for (const auto& [token, bytes] : {std::pair{ID_DSVD_SEND_NF, plain}, std::pair{ID_DSVD_SENDRSS, system}}) {
            answers += offerFile(peer, token, kOfferedName, bytes) + " ";
        }
        answers += offerFile(peer, ID_DSVD_SEND_RS, "SetList.Bin", readFile(folder / "unasked.bin"));
    } else {
        for (const WORD token : {ID_DSVD_SEND_CF, ID_DSVD_SENDRSS, ID_DSVD_SNDEVLT, ID_DSVD_SEND_EV}) {
            answers += offerFile(peer, token, kOfferedName, system) + " ";
        }
        answers += offerFile(peer, ID_DSVD_SEND_RS, "SetList.Bin", readFile(folder / "unasked.bin"));
    }
    mark(folder / "offered", answers);
    if (!loggedIn) {
        if (!peer.until(ID_DSVD_GETSETTINGS)) return 3;
        mark(folder / "asked", offerFile(peer, ID_DSVD_SEND_RS, "SetList.Bin", readFile(folder / "asked.bin")));
    }
    return closeSession(peer, folder, "abc") ? 0 : 4;
}

namespace {

class PlainPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = platform::homeFolder() / "peer";
        fs::create_directories(folder);
    }
    // `askable`: windows that ask the user open (off-screen), as on a
    // station someone sits at.
    void start(std::vector<std::string> line, AppClock clock = {}, bool askable = false) {
        line.insert(line.begin(), {"/NOSPLASH", "/I", "/U31"});
        AppServices services = quietServices(boxesUi != nullptr ? boxesUi.get() : &ui);
        services.clock = std::move(clock);
        services.showWindows = askable;
        app = std::make_unique<CKivApp>(line, "", services);
        ASSERT_TRUE(app->InitInstance());
        frame = app->MainFrame();
        ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
    }
    // A station someone sits at, with its own card; the port it listens on
    // (0 when it did not start).
    unsigned short startAttended() {
        uitest::installLanguage();
        storeCard("31", "Operator desk", "555-0131");
        start({"/P=*"}, {}, true);
        return frame != nullptr ? listeningPort(*frame) : 0;
    }
    // The station someone sits at, its book holding the site the user keeps
    // (fileKeptSiteAndReadyThePicture) and the peer's card picture readied:
    // the port it listens on (0 when it did not start) and that site's name.
    std::pair<unsigned short, std::string> startAttendedWithAKeptSite();
    // Ends the program as its window's end does, while `dialog` is open over
    // it: whether the dialog went with it (closed here when it stayed, so
    // that the test ends).
    bool endProgramAndSeeDialogGo(QDialog* dialog);
    void TearDown() override {
        if (app == nullptr) return;
        platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
        pumpUntil([&] { return frame->IsDestroyed(); });
        app->ExitInstance();
    }
    bool waitFor(const fs::path& path) {
        return pumpUntil([&] { return fs::exists(path); }, std::chrono::seconds(60));
    }
    // Lets the peer's card picture start and waits, while it is held after
    // its first block, for the exchange dialog with its bar at a quarter: that
    // dialog, or null when it never opened.
    CBCard* holdThePictureAtItsFirstBlock() {
        mark(folder / "send-picture");
        if (!waitFor(folder / "card-in-block")) return nullptr;
        CBCard* exchange = nullptr;
        pumpUntil([&] {
            exchange = frame->Panels()->CardExchange();
            return exchange != nullptr && exchange->IncomingPos() == 25;
        });
        return exchange;
    }
    std::string text(const fs::path& path) {
        const auto bytes = readFile(path);
        return std::string(bytes.begin(), bytes.end());
    }

    AnsweringUi ui;
    // When set, the program's messages show in its own message boxes.
    std::unique_ptr<AnsweringUi> boxesUi;
    std::unique_ptr<CKivApp> app;
    CMainFrame* frame = nullptr;
    fs::path folder;
};

// The program's hellos and site infos as the peer saw them ("H", "S"; "C"
// where the peer accepted the hello), with every repeated hello and the site
// info that follows it taken out; how many repeats there were.
std::string withoutRepeats(std::string sequence, int& repeats) {
    repeats = 0;
    if (sequence.empty() || sequence[0] != 'H') return "no first hello: " + sequence;
    sequence.erase(0, 1);
    for (std::size_t at; (at = sequence.find("HS")) != std::string::npos; ++repeats) sequence.erase(at, 2);
    return sequence;
}

std::vector<std::string> eventsFiledFor(const fs::path& root, const std::string& station) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file() && path.find(station) != std::string::npos && entry.path().extension() == ".trg") {
            out.push_back(path);
        }
    }
    return out;
}

// The paths of the event files ("Event_...") anywhere in the home that are
// not filed under the station.
std::set<std::string> eventFilesOutside(const std::string& station) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(platform::homeFolder())) {
        const std::string path = entry.path().string();
        if (entry.path().filename().string().rfind("Event_", 0) == 0 && path.find(station) == std::string::npos) {
            out.insert(path);
        }
    }
    return out;
}

// Every title a window took, in order, a title it showed for a moment too.
class TitleLog : public QObject {
public:
    explicit TitleLog(QWidget& window) : m_window(window) { window.installEventFilter(this); }
    ~TitleLog() override { m_window.removeEventFilter(this); }
    bool took(const std::string& title) const { return std::find(titles.begin(), titles.end(), title) != titles.end(); }
    std::string all() const {
        std::string text;
        for (const auto& t : titles) text += "\"" + t + "\" ";
        return text;
    }
    std::vector<std::string> titles;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::WindowTitleChange) {
            titles.push_back(m_window.windowTitle().toStdString());
        }
        return false;
    }

private:
    QWidget& m_window;
};

// Another operator's station names itself by its site info after its hello
// and sends no hardware profile: the title names it by that name during the
// call, also a call it ends right behind its site info, and names the
// program alone again once the call has ended.
TEST_F(PlainPeerTest, TheTitleNamesACallingStationByItsSiteInfo) {
    start({"/P=*"});
    const std::string program = frame->windowTitle().toStdString();
    struct Case {
        const char* name;
        const char* end;
    };
    for (const Case& c : {Case{"Leitstelle „Süd“ – Jürgen Öz", "hangs-up"}, Case{"Gare „Nord“ – Café", "stays"}}) {
        SCOPED_TRACE(c.end);
        const unsigned short port = listeningPort(*frame);
        ASSERT_NE(port, 0);
        const fs::path marks = folder / c.end;
        fs::create_directories(marks);
        TitleLog log(*frame);
        auto peer = velmoor::testing::ChildProcess::start("plain_peer_names_itself",
                                                          {std::to_string(port), marks.string(), c.name, c.end});
        const std::string named = program + "-" + c.name;
        if (std::string(c.end) == "stays") {
            EXPECT_TRUE(pumpUntil([&] { return frame->windowTitle().toStdString() == named; })) << log.all();
            mark(marks / "hang-up");
            EXPECT_TRUE(waitFor(marks / "report"));
        } else {
            EXPECT_TRUE(waitFor(marks / "hung-up"));
        }
        EXPECT_TRUE(pumpUntil([&] { return !frame->Connection()->IsLinkUp() && frame->windowTitle().toStdString() == program; }))
            << log.all();
        EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
        EXPECT_TRUE(log.took(named)) << log.all();
    }
}

TEST_F(PlainPeerTest, EventFilesAreFiledOnceWhicheverComesFirstOfCheckAndFinish) {
    const std::string root = eventtest::useTestRoot();
    // Two sound events of this station's own making are what the peer sends.
    for (const char* name : {"first", "second"}) {
        const std::string written = eventtest::writeEvent(eventtest::key(EVENT_TYPE_AUTOMATIC, 1, 2, name[0] == 'f' ? 5 : 6),
                                                          {{1500, false}, {2600, false}, {700, false}});
        fs::rename(written, folder / (std::string(name) + ".trg"));
    }
    ASSERT_TRUE(eventsFiledFor(root, kPeerStationId).empty());
    const std::set<std::string> before = eventFilesOutside(kPeerStationId);
    start({"/P=*"});
    const unsigned short port = listeningPort(*frame);
    ASSERT_NE(port, 0);
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_sends", {std::to_string(port), folder.string()});

    // The first file passed its check; the loop pass reports it (the link is
    // ready again) before "<FinishSending>" comes.
    ASSERT_TRUE(waitFor(folder / "checked"));
    CPacketConnection& link = *frame->Connection();
    ASSERT_TRUE(pumpUntil([&] { return link.GetFileReceiveStatus() == REC_READY; }));
    mark(folder / "go-on");
    ASSERT_TRUE(waitFor(folder / "sent"));
    ASSERT_TRUE(pumpUntil([&] { return eventsFiledFor(root, kPeerStationId).size() >= 2; })) << "events filed: "
        << eventsFiledFor(root, kPeerStationId).size();
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(pumpUntil([&] { return !link.IsConnected(); }));

    // Each event once, and no received file left behind unfiled (files of
    // other stations that tests before this one in the same process left are
    // not this test's).
    EXPECT_EQ(eventsFiledFor(root, kPeerStationId).size(), 2u);
    std::string left;
    for (const std::string& path : eventFilesOutside(kPeerStationId)) {
        if (!before.contains(path)) left += fs::path(path).filename().string() + " ";
    }
    EXPECT_EQ(left, "");
    // Each hello the program repeated came with its site info, and the site
    // info came once more when the session was open, never again.
    int repeats = 0;
    EXPECT_EQ(withoutRepeats(text(folder / "report"), repeats), "CS") << text(folder / "report");
    EXPECT_GE(repeats, 1);
}

// A site's card whose texts hold the address book's field separator is filed
// without it: the book keeps its groups and entries, and no entry is forged.
TEST_F(PlainPeerTest, ACardsFieldSeparatorsNeverReachTheAddressBook) {
    start({"/P=*"});
    const unsigned short port = listeningPort(*frame);
    ASSERT_NE(port, 0);
    const std::string path = frame->AddressBookPath();
    fs::create_directories(fs::path(path).parent_path());
    auto group = [](const std::string& name) {
        std::string record = "0:" + name;
        record.resize(34, '\0');
        return record;
    };
    const std::string yard = std::string("1:Yard\x01") + "555-0100\x01\x01\x01";
    const std::string book = "KEAB1000" + group("Depots") + yard + group("Gates");
    writeFile(path, std::vector<BYTE>(book.begin(), book.end()));
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_card", {std::to_string(port), folder.string()});
    ASSERT_TRUE(waitFor(folder / "card-sent"));

    CAddrBookFile filed;
    filed.SetFileName(path, 0);
    ASSERT_TRUE(pumpUntil([&] {
        filed.Load();
        return filed.Groups().size() != 2 || filed.Groups()[0].entries.size() > 1;
    })) << "the card was never filed";
    std::vector<std::string> groups;
    for (const auto& g : filed.Groups()) groups.push_back(g.name);
    EXPECT_EQ(groups, (std::vector<std::string>{"Depots", "Gates"}));
    ASSERT_EQ(filed.Groups()[0].entries.size(), 2u);
    EXPECT_TRUE(filed.Groups()[1].entries.empty());
    EXPECT_EQ(filed.Groups()[0].entries[0]->Name(), "Yard");
    const AddrBookEntry& card = *filed.Groups()[0].entries[1];
    EXPECT_EQ(card.Name(), "NorthGate");
    EXPECT_EQ(card.Phone(), "555");
    EXPECT_EQ(card.Info(), "x1:Forged");
    EXPECT_EQ(filed.FindEntry("Forged"), nullptr);

    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

// The peer asks for this station's event list of a camera: the program
// sends the list of its own events of that camera, or "<NOEVENTSREC>" for a
// camera without events.
TEST_F(PlainPeerTest, APeersEventListRequestIsServedFromThisStationsEvents) {
    const std::string root = eventtest::useTestRoot();
    const std::string recorded = eventtest::writeEvent(eventtest::key(EVENT_TYPE_AUTOMATIC, 1, 2, 3),
                                                       {{1500, false}, {2600, false}});
    ASSERT_TRUE(fs::exists(recorded));
    start({"/P=*"});
    const unsigned short port = listeningPort(*frame);
    ASSERT_NE(port, 0);
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_asks_events", {std::to_string(port), folder.string()});
    ASSERT_TRUE(waitFor(folder / "none")) << "the peer ended with " << peer.wait(std::chrono::seconds(1))
                                          << (fs::exists(folder / "list.bin") ? "; the list came" : "; no list came");
    // The list names the camera's one event.
    const std::vector<BYTE> list = readFile(folder / "list.bin");
    ASSERT_EQ(list.size(), kEventDirListRecordSize + sizeof(tagEventHeader));
    tagEventDirListCamera head{};
    CEventFile::evListRecordFromBytes(list.data(), &head);
    EXPECT_EQ(+head.wAdapter, 1);
    EXPECT_EQ(+head.wCamera, 2);
    tagEventHeader listed{};
    std::memcpy(&listed, list.data() + kEventDirListRecordSize, sizeof listed);
    EXPECT_EQ(+listed.dwEventNumber, 3u);
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

// The user stops an event file and an event list while they arrive: a kit
// waiting for either hears that its download was cancelled (8).
TEST_F(PlainPeerTest, AStoppedDownloadTellsTheKitItEnded) {
    start({"/P=*"});
    KitProxy kit;
    ASSERT_EQ(kit.attach(app->GetTessIntegration()->hwnd()), 0);
    const unsigned short port = listeningPort(*frame);
    ASSERT_NE(port, 0);
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_offers_downloads", {std::to_string(port), folder.string()});
    CPacketConnection& link = *frame->Connection();
    struct Case {
        const char* name;
        WORD code;  // the kit's notification
    };
    for (const Case c : {Case{"event", 28}, Case{"list", 26}}) {
        ASSERT_TRUE(waitFor(folder / (std::string(c.name) + "-offered"))) << c.name;
        ASSERT_TRUE(pumpUntil([&] { return link.GetFileReceiveStatus() == REC_RECEIVING; })) << c.name;
        EXPECT_EQ(kit.heard(c.code), nullptr) << c.name;
        platform::PostMessage(frame->Hwnd(), kMsgCancelFileReceive, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return kit.heard(c.code) != nullptr; })) << c.name;
        // Where the kit reads how the download ended: the list's value, the
        // event's error field (after its path and time).
        EXPECT_EQ(at32(kit.heard(c.code)->payload, c.code == 28 ? 276 : 0), 8u) << c.name;
        if (c.code == 28) {
            EXPECT_EQ(at32(kit.heard(c.code)->payload, 260), 0u) << "no event, no time";
        }
        mark(folder / (std::string(c.name) + "-stopped"));
    }
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

// The peer hangs up while an event list arrives: the kit hears once that the
// remote party ended the call (6 with 3), that the download ended (26 with 4)
// and that the line went (30); a call that fails later is told again, its
// line's end as well. The chat window and the file transfer window close with
// the call; the chat window's place is kept for the next.
TEST_F(PlainPeerTest, AHangUpDuringADownloadTellsTheKitOnceAndClosesTheChat) {
    start({"/P=*"});
    KitProxy kit;
    ASSERT_EQ(kit.attach(app->GetTessIntegration()->hwnd()), 0);
    auto count = [&](WORD code) {
        return std::count_if(kit.received.begin(), kit.received.end(), [code](const auto& n) { return n.code == code; });
    };
    const unsigned short port = listeningPort(*frame);
    ASSERT_NE(port, 0);
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_hangs_up_during_a_download",
                                                      {std::to_string(port), folder.string()});
    CPacketConnection& link = *frame->Connection();
    ASSERT_TRUE(waitFor(folder / "offered"));
    ASSERT_TRUE(pumpUntil([&] { return link.GetFileReceiveStatus() == REC_RECEIVING; }));
    frame->OnOpenChat(CMainFrame::ChatOpener::User);
    CChat* chat = frame->Panels()->Chat();
    ASSERT_NE(chat, nullptr);
    chat->move(chat->x() + 17, chat->y() + 9);
    const QPoint chatPlace = chat->geometry().topLeft();
    ASSERT_TRUE(pumpUntil([&] { return frame->Panels()->TransferWindow() != nullptr; }));
    EXPECT_EQ(count(6), 0);

    mark(folder / "hang-up");
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(pumpUntil([&] { return kit.heard(26) != nullptr && kit.heard(6) != nullptr; })) << [&] {
        std::string codes;
        for (const auto& n : kit.received) codes += std::to_string(n.code) + " ";
        return codes;
    }();
    EXPECT_EQ(at32(kit.heard(26)->payload, 0), 4u);
    // The peer said goodbye: the remote party disconnected (3). The site's
    // groups went with the call: the kit is told to read them again (8)
    // after it heard of the end.
    EXPECT_EQ(at16(kit.heard(6)->payload, 0), 3u);
    auto heardAfterTheEnd = [&](WORD code) {
        const auto end = std::find_if(kit.received.begin(), kit.received.end(), [](const auto& n) { return n.code == 6; });
        return std::any_of(end, kit.received.end(), [code](const auto& n) { return n.code == code; });
    };
    ASSERT_TRUE(pumpUntil([&] { return heardAfterTheEnd(8); }));
    // Every notice of the call's end has come once the program listens again.
    ASSERT_TRUE(pumpUntil([&] { return link.IsListeningFor(2) && frame->Panels()->TransferWindow() == nullptr; }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(count(6), 1);
    EXPECT_EQ(count(26), 1);
    EXPECT_EQ(count(30), 1) << "the line's end is told once";
    EXPECT_EQ(frame->Panels()->Chat(), nullptr) << "the chat window closes with the call";
    const ChatSettingsRecord& kept = frame->Settings().general.Chat;
    EXPECT_EQ(QPoint(kept.left, kept.top), chatPlace);

    // A call that fails is told as well.
    const nettest::ClosedPort refusing;
    frame->AutoConnect("127.0.0.1:" + std::to_string(refusing.port()));
    ASSERT_TRUE(pumpUntil([&] { return count(6) == 2; }, std::chrono::seconds(60)));
    // So is the end of its line, once, when every notice of it has come.
    ASSERT_TRUE(pumpUntil([&] { return count(30) == 2; }, std::chrono::seconds(30)));
    ASSERT_TRUE(pumpUntil([&] { return link.IsListeningFor(2); }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(count(30), 2);
    EXPECT_EQ(count(26), 1) << "no download ran";
    EXPECT_EQ(frame->Panels()->Chat(), nullptr);
}

// The peer placed the call and opens its video: the program takes it in
// single view and its activity log keeps an entry 37 for it.
TEST_F(PlainPeerTest, VideoOfACallThePeerPlacedIsLogged) {
    start({"/P=*"});
    // An entry's line starts "<index>,<event id>,".
    auto logged = [](int eventId) {
        const std::string field = "," + std::to_string(eventId) + ",";
        for (const auto& entry : fs::recursive_directory_iterator(platform::homeFolder())) {
            if (entry.path().filename() != "Velmoor.log") continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                const auto first = line.find(',');
                if (first != std::string::npos && line.compare(first, field.size(), field) == 0) return true;
            }
        }
        return false;
    };
    const unsigned short port = listeningPort(*frame);
    ASSERT_NE(port, 0);
    EXPECT_FALSE(logged(37));
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_opens_video", {std::to_string(port), folder.string()});
    ASSERT_TRUE(waitFor(folder / "video-open"));
    ASSERT_TRUE(pumpUntil([&] { return logged(37); }));
    EXPECT_FALSE(frame->ReceivedVideo()->Recorder().IsSplitOrAutoSwitchMode());
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

// The card exchange dialog follows the card's picture on its way: its bar
// shows the part sent and its stop button stops the send, after which the
// dialog ends itself; a picture that goes whole ends it as well. The peer's
// picture arriving opens it again, its other bar showing the part received.
TEST_F(PlainPeerTest, TheCardExchangeDialogFollowsAndStopsTheCardsPicture) {
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_takes_the_card", {folder.string()});
    ASSERT_TRUE(waitFor(folder / "port"));
    start({"/P=*"});
    std::vector<BYTE> picture(20000);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<BYTE>(i * 13 % 251);
    writeFile(folder / "card.bmp", picture);
    tagBusinessCard card{};
    fixed_text::Write(card.name, "Operator desk");
    fixed_text::Write(card.picture, (folder / "card.bmp").string());
    std::memcpy(frame->Settings().general.BusinessCard, &card, sizeof card);
    frame->AutoConnect("127.0.0.1:" + text(folder / "port"));
    ASSERT_TRUE(waitFor(folder / "open"));
    CPacketConnection& link = *frame->Connection();
    ASSERT_TRUE(pumpUntil([&] { return link.IsConnected(); }));

    frame->OnCommand(ID_SEND_SITE_INFO);
    CBCard* dialog = frame->Panels()->CardExchange();
    ASSERT_NE(dialog, nullptr);
    // The shipped copy clip plays in the station's folder.
    ASSERT_TRUE(dialog->Animation()->IsOpen());
    EXPECT_TRUE(dialog->Animation()->IsPlaying());
    EXPECT_EQ(dialog->Animation()->Clip().Size(), QSize(176, 48));
    ASSERT_TRUE(waitFor(folder / "card-block"));
    ASSERT_TRUE(pumpUntil([&] { return dialog->OutgoingPos() > 0 && dialog->StopEnabled(); }));
    ULONGLONG total = 0, done = 0;
    ASSERT_EQ(link.GetSendStatus(&total, &done, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(ULONGLONG(dialog->OutgoingPos()), done * 100 / total);
    EXPECT_EQ(dialog->IncomingPos(), 0);
    uitest::saveScreenshot(dialog, "card_exchange");
    QTest::mouseClick(UiControl<QPushButton>(dialog, kCardStopButton), Qt::LeftButton);
    ASSERT_TRUE(waitFor(folder / "card-stopped"));
    ASSERT_TRUE(pumpUntil([&] { return frame->Panels()->CardExchange() == nullptr; }));

    frame->OnCommand(ID_SEND_SITE_INFO);
    ASSERT_NE(frame->Panels()->CardExchange(), nullptr);
    ASSERT_TRUE(waitFor(folder / "card.bin"));
    EXPECT_EQ(readFile(folder / "card.bin"), picture);
    ASSERT_TRUE(pumpUntil([&] { return frame->Panels()->CardExchange() == nullptr; }));

    // The peer's card picture arriving opens the dialog; its bar follows it:
    // one block of four is a quarter.
    writeFile(folder / "card-in.bmp", std::vector<BYTE>(4 * 1022, 'c'));
    mark(folder / "send-yours");
    ASSERT_TRUE(waitFor(folder / "card-in-block"));
    ASSERT_TRUE(pumpUntil([&] {
        const CBCard* in = frame->Panels()->CardExchange();
        return in != nullptr && in->IncomingPos() == 25;
    }));
    EXPECT_EQ(frame->Panels()->CardExchange()->OutgoingPos(), 0);
    mark(folder / "card-in-go-on");
    ASSERT_TRUE(pumpUntil([&] { return frame->Panels()->CardExchange() == nullptr; }));
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

TEST_F(PlainPeerTest, FilesReachAPeerThatAnswersByTokenAndTheHelloCarriesTheUserRecord) {
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_receives", {folder.string()});
    ASSERT_TRUE(waitFor(folder / "port"));
    start({"/P=*"});
    frame->AutoConnect("127.0.0.1:" + text(folder / "port"));
    ASSERT_TRUE(waitFor(folder / "open"));
    // The administrator of a fresh home: no password, the highest rights, logged in now.
    EXPECT_EQ(text(folder / "user"), "admin||1|1|1|1");

    std::vector<BYTE> bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7 % 5);
    writeFile(folder / "out.bin", bytes);
    CPacketConnection& link = *frame->Connection();
    ASSERT_TRUE(pumpUntil([&] { return link.IsConnected(); }));
    // Blocks answered by their own numbers, the check by "<CRCOK><0>": the
    // answer's token finishes the file ("<FinishSending>" ends the peer's
    // reception), whatever number follows it.
    ASSERT_TRUE(frame->SendFile((folder / "out.bin").string(), ""));
    ASSERT_TRUE(waitFor(folder / "numbered.bin"));
    EXPECT_EQ(readFile(folder / "numbered.bin"), bytes);
    ASSERT_TRUE(pumpUntil([&] { return frame->LastSendResult() == SEND_COMPLETE; }));
    // "<CRCnotOK><0>" to the whole-file check fails the send at once.
    ASSERT_TRUE(frame->SendFile((folder / "out.bin").string(), ""));
    ASSERT_TRUE(pumpUntil([&] { return frame->LastSendResult() == SEND_FAILED; }));
    // "<CRCOK><0>" to every block and to the check: the file arrives whole.
    ASSERT_TRUE(frame->SendFile((folder / "out.bin").string(), ""));
    ASSERT_TRUE(pumpUntil([&] { return frame->LastSendResult() == SEND_COMPLETE; }));
    ASSERT_TRUE(waitFor(folder / "received.bin"));
    EXPECT_EQ(readFile(folder / "received.bin"), bytes);
    // Without a display, the notice that closes itself (here: a file to send
    // is missing) reaches standard error, as the program's boxes do.
    const int noticesBefore = frame->LinkNoticesShown();
    testing::internal::CaptureStderr();
    const std::string missing = (folder / "missing.bin").string();
    const bool queued = pumpUntil([&] { return frame->SendFile(missing, "") != FALSE; });
    const bool noticed = queued && pumpUntil([&] { return frame->LinkNoticesShown() > noticesBefore; });
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(noticed);
    EXPECT_NE(errors.find(frame->LastNotice()), std::string::npos) << errors;
    EXPECT_NE(errors.find("missing.bin"), std::string::npos) << errors;
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
    int repeats = 0;
    EXPECT_EQ(withoutRepeats(text(folder / "report"), repeats), "CS") << text(folder / "report");
}

// A block sent again (its answer was slow to come) is answered twice by a
// peer that numbers its answers: the late answer confirms neither the block
// after it nor, after the last block, the whole file. The peer refuses each
// file's check, and the program hears the refusal: the send fails.
TEST_F(PlainPeerTest, ALateAnswerToABlockSentTwiceConfirmsNeitherTheNextBlockNorTheFile) {
    // The program reads the clock until the fixture closes it, after this body.
    auto clock = std::make_shared<std::atomic<DWORD>>(100000);
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_answers_late", {folder.string()});
    ASSERT_TRUE(waitFor(folder / "port"));
    start({"/P=*"}, [clock] { return clock->load(); });
    frame->AutoConnect("127.0.0.1:" + text(folder / "port"));
    ASSERT_TRUE(waitFor(folder / "open"));
    CPacketConnection& link = *frame->Connection();
    ASSERT_TRUE(pumpUntil([&] { return link.IsConnected(); }));
    std::vector<BYTE> bytes(3000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 13 % 251 + 2);
    writeFile(folder / "three-blocks.bin", bytes);
    for (const char* held : {"0", "2"}) {
        SCOPED_TRACE(held);
        ASSERT_TRUE(frame->SendFile((folder / "three-blocks.bin").string(), ""));
        // The peer holds its answer: the block's wait runs out and it goes again.
        ASSERT_TRUE(waitFor(folder / (std::string("held-") + held)));
        *clock += 7000;
        ASSERT_TRUE(waitFor(folder / (std::string("refused-") + held)));
        // The pass makes the side ready again once it saw the send end.
        ASSERT_TRUE(pumpUntil([&] { return link.GetFileSendStatus() == SEND_IDLE; }));
        EXPECT_EQ(frame->LastSendResult(), SEND_FAILED);
    }
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

// A send cancelled by the remote settings manager's abort or by the kit's
// cancel of a settings upload tells the peer "<Stop Sending>" at once, ends
// stopped and leaves no line in the sent-files history.
TEST_F(PlainPeerTest, ACancelledSendTellsThePeerAndIsNotRecordedAsSent) {
    struct Case {
        const char* type;
        std::function<void()> cancel;
    };
    const std::vector<Case> cases = {
        {"", [&] { frame->GetRemoteSetMgr()->AbortTransfer(); }},
        {"Set List", [&] { frame->RemoteCancelProfile(1); }},
    };
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_awaits_stop",
                                                      {folder.string(), std::to_string(cases.size())});
    ASSERT_TRUE(waitFor(folder / "port"));
    start({"/P=*"});
    frame->AutoConnect("127.0.0.1:" + text(folder / "port"));
    ASSERT_TRUE(waitFor(folder / "open"));
    CPacketConnection& link = *frame->Connection();
    ASSERT_TRUE(pumpUntil([&] { return link.IsConnected(); }));
    const std::string history = frame->Settings().caldrin.sentFile;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const fs::path file = folder / ("cancelled" + std::to_string(i) + ".bin");
        writeFile(file, std::vector<BYTE>(200000, static_cast<BYTE>('a' + i)));
        ASSERT_TRUE(frame->SendFile(file.string(), cases[i].type));
        ASSERT_TRUE(waitFor(folder / ("block-" + std::to_string(i))));
        cases[i].cancel();
        EXPECT_NE(link.GetFileSendStatus(), SEND_COMPLETE);
        ASSERT_TRUE(waitFor(folder / ("stopped-" + std::to_string(i))));
        // The pass makes the side ready again once it saw the end.
        ASSERT_TRUE(pumpUntil([&] { return link.GetFileSendStatus() == SEND_IDLE; }));
        EXPECT_EQ(frame->LastSendResult(), SEND_STOPPED);
        EXPECT_EQ(readAll(history).find(file.filename().string()), std::string::npos) << readAll(history);
    }
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

}  // namespace

// An offer larger than the receive folder's free space is refused at once,
// and the user is told why by a notice, not a box; the call goes on.
TEST_F(PlainPeerTest, AnOfferLargerThanTheFreeSpaceIsRefusedAtOnceAndTold) {
    start({"/P=*"});
    const unsigned short port = listeningPort(*frame);
    ASSERT_NE(port, 0);
    const std::size_t boxes = ui.messages.size();
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_huge_offer", {std::to_string(port), folder.string()});
    ASSERT_TRUE(waitFor(folder / "offered"));
    std::istringstream offered(text(folder / "offered"));
    std::string answer;
    long ms = -1;
    offered >> answer >> ms;
    EXPECT_EQ(answer, "refused");
    EXPECT_LT(ms, 5000);
    ASSERT_TRUE(pumpUntil([&] { return frame->LinkNoticesShown() >= 1; }));
    EXPECT_NE(frame->LastNotice().find("disk is full"), std::string::npos) << frame->LastNotice();
    EXPECT_NE(frame->LastNotice().find("huge.trg"), std::string::npos) << frame->LastNotice();
    EXPECT_EQ(ui.messages.size(), boxes);

    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

namespace {

// The entry of the card the peer sends, as the book on disk holds it: null
// while there is none.
std::unique_ptr<AddrBookEntry> filedPeerCard(const std::string& path) {
    CAddrBookFile book;
    book.SetFileName(path, 0);
    book.Load();
    const AddrBookEntry* entry = book.FindEntry("Gare \x84Nord\x93 \x96 Caf\xE9");
    return entry != nullptr ? std::make_unique<AddrBookEntry>(*entry) : nullptr;
}

// Files a site of that name, without a card's texts, into the group of that
// name in the book on disk; false when the book was not written.
bool fileSite(const std::string& path, const std::string& name, const std::string& group) {
    tagBusinessCard site{};
    fixed_text::Write(site.name, name);
    CAddrBookFile file;
    file.SetFileName(path, 0);
    file.Load();
    file.FileCard(EntryFromCard(site), group);
    return file.Save();
}

std::size_t sitesIn(const CAddrBookFile& book) {
    std::size_t sites = 0;
    for (const auto& group : book.Groups()) sites += group.entries.size();
    return sites;
}

std::vector<BYTE> cardPicture() {
    std::vector<BYTE> picture(4 * 1022);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<BYTE>('A' + i * 7 % 26);
    return picture;
}

// Files the site the user keeps ("Bäckerei Süd" in "Filialen – Zürich") into
// the book at `path`, and readies the peer's card picture in `folder`, sent
// after the card without holding; the site's name as the book keeps it
// (empty when the book was not written).
std::string fileKeptSiteAndReadyThePicture(const std::string& path, const fs::path& folder) {
    const std::string known = ansi_text::ToWindows1252("B\u00e4ckerei S\u00fcd");
    if (!fileSite(path, known, ansi_text::ToWindows1252("Filialen \u2013 Z\u00fcrich"))) return {};
    writeFile(folder / "card-in.bmp", cardPicture());
    mark(folder / "send-picture");
    mark(folder / "card-in-go-on");
    return known;
}

}  // namespace

std::pair<unsigned short, std::string> PlainPeerTest::startAttendedWithAKeptSite() {
    const unsigned short port = startAttended();
    if (port == 0) return {0, {}};
    return {port, fileKeptSiteAndReadyThePicture(frame->AddressBookPath(), folder)};
}

bool PlainPeerTest::endProgramAndSeeDialogGo(QDialog* dialog) {
    frame->CloseWithoutAsking();
    EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); })) << "the program did not end";
    const bool went = pumpUntil([&] { return !dialog->isVisible(); }, std::chrono::seconds(2));
    if (!went) dialog->done(IDCANCEL);
    return went;
}

namespace {

// The book at `path` holds the site the user kept and, beside it, the peer's
// card with its phone and the picture that followed it; the card as filed.
std::unique_ptr<AddrBookEntry> expectKeptSiteAndFiledCard(const std::string& path, const std::string& known) {
    CAddrBookFile kept;
    kept.SetFileName(path, 0);
    EXPECT_EQ(kept.Load(), AddrBookLoad::Loaded);
    EXPECT_NE(kept.FindEntry(known), nullptr) << "the site the book held is gone";
    EXPECT_EQ(sitesIn(kept), 2u);
    std::unique_ptr<AddrBookEntry> filed = filedPeerCard(path);
    if (filed == nullptr) return nullptr;
    EXPECT_EQ(filed->Phone(), "555\x96" "0142");
    EXPECT_EQ(fs::path(filed->Picture()).filename(), "Karte Nord.bmp") << "its picture was not filed with it";
    EXPECT_EQ(readFile(filed->Picture()), cardPicture());
    return filed;
}

// Files the site "Gare „Nord“ – Café" (phone 555-0000) in the book at `path`
// under `group`, as a card the user kept before the peer's changed one comes.
bool fileKnownSite(const std::string& path, const std::string& group) {
    tagBusinessCard known{};
    fixed_text::Write(known.name, "Gare \x84Nord\x93 \x96 Caf\xE9");
    fixed_text::Write(known.text2, "555-0000");
    CAddrBookFile file;
    file.SetFileName(path, 0);
    file.Load();
    file.FileCard(EntryFromCard(known), group);
    return file.Save();
}

}  // namespace

// A site's card is filed as it arrives, before its picture, which follows as
// a file: the picture that arrives later is filed with its card, the entry
// naming the received picture file.
TEST_F(PlainPeerTest, ACardsPictureThatArrivesAfterTheCardIsFiledWithIt) {
    start({"/P=*"});
    const unsigned short port = listeningPort(*frame);
    ASSERT_NE(port, 0);
    const std::string book = frame->AddressBookPath();
    writeFile(folder / "card-in.bmp", cardPicture());
    mark(folder / "send-picture");
    auto peer =
        velmoor::testing::ChildProcess::start("plain_peer_sends_its_card", {std::to_string(port), folder.string()});
    ASSERT_TRUE(waitFor(folder / "card-in-block"));
    // Nobody is there to ask: the card is filed at once, without a picture.
    ASSERT_TRUE(pumpUntil([&] { return filedPeerCard(book) != nullptr; })) << "the card was never filed";
    EXPECT_EQ(filedPeerCard(book)->Picture(), "");
    EXPECT_EQ(filedPeerCard(book)->Phone(), "555\x96" "0142");
    mark(folder / "card-in-go-on");
    ASSERT_TRUE(waitFor(folder / "card-in-sent"));
    EXPECT_TRUE(pumpUntil([&] { return !filedPeerCard(book)->Picture().empty(); }, std::chrono::seconds(20)))
        << "the picture was never filed with its card";
    const std::string picture = filedPeerCard(book)->Picture();
    EXPECT_EQ(fs::path(picture).filename(), "Karte Nord.bmp");
    EXPECT_EQ(readFile(picture), cardPicture()) << picture;
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

// A known site whose card arrives changed is asked about by its name's
// letters (the card's code page shown as such, not as bytes that are no
// text); the user's yes updates the entry.
TEST_F(PlainPeerTest, AKnownSitesChangedCardIsAskedAboutByItsLetters) {
    start({"/P=*"});
    const unsigned short port = listeningPort(*frame);
    ASSERT_NE(port, 0);
    const std::string book = frame->AddressBookPath();
    ASSERT_TRUE(fileKnownSite(book, "Sites"));
    const std::size_t before = ui.messages.size();
    writeFile(folder / "card-in.bmp", cardPicture());
    mark(folder / "send-picture");
    mark(folder / "card-in-go-on");
    auto peer =
        velmoor::testing::ChildProcess::start("plain_peer_sends_its_card", {std::to_string(port), folder.string()});
    ASSERT_TRUE(pumpUntil([&] { return filedPeerCard(book)->Phone() == "555\x96" "0142"; }))
        << "the known site was never updated";
    ASSERT_EQ(ui.messages.size(), before + 1);
    EXPECT_EQ(ui.messages.back(), "The station Gare „Nord“ – Café is in the address book with a different card. Update it?");
    ASSERT_TRUE(waitFor(folder / "card-in-sent"));
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

// A site's card that arrives while the user has the address book open waits
// for the book's dialog to end: the book's OK writes the book that dialog
// holds, over a card filed meanwhile, which was lost. Once the book is
// closed, the dialog that files the card comes, and OK files it beside the
// sites the user kept.
TEST_F(PlainPeerTest, ACardThatArrivesWhileTheBookIsOpenIsFiledOnceTheBookCloses) {
    uitest::Guard guard(120);
    const auto [port, known] = startAttendedWithAKeptSite();
    ASSERT_NE(port, 0);
    ASSERT_FALSE(known.empty());
    const std::string book = frame->AddressBookPath();
    std::optional<velmoor::testing::ChildProcess> peer;
    bool bookOpen = false, bookShown = false, filingShown = false, filedUnderTheBook = false;
    uitest::whenModal([&](QWidget* w) {
        bookShown = dynamic_cast<CAddressBook*>(w) != nullptr;
        bookOpen = true;
        // The dialog that files the card, over the book or after it: OK.
        uitest::whenModal(
            [&](QWidget* filing) {
                filingShown = dynamic_cast<CAddBCDlg*>(filing) != nullptr;
                filedUnderTheBook = bookOpen;
                QTest::mouseClick(UiControl<QPushButton>(filing, IDOK), Qt::LeftButton);
            },
            w);
        peer.emplace(velmoor::testing::ChildProcess::start("plain_peer_sends_its_card",
                                                           {std::to_string(port), folder.string()}));
        ASSERT_TRUE(pumpUntil([&] { return frame->HisCardShown(); })) << "the card never came";
        // Long enough for the card to be filed, were it filed under the book.
        pumpUntil([&] { return filingShown; }, std::chrono::milliseconds(1500));
        bookOpen = false;
        QTest::mouseClick(UiControl<QPushButton>(w, IDOK), Qt::LeftButton);
    });
    frame->Menu()->Action(ID_ADDRESS_BOOK)->trigger();
    EXPECT_TRUE(bookShown);
    EXPECT_TRUE(pumpUntil([&] { return filingShown; })) << "the card was never offered for filing";
    EXPECT_FALSE(filedUnderTheBook) << "the card was filed under the open book";
    ASSERT_TRUE(pumpUntil([&] { return filedPeerCard(book) != nullptr; })) << "the card is not in the book";
    CAddrBookFile kept;
    kept.SetFileName(book, 0);
    ASSERT_EQ(kept.Load(), AddrBookLoad::Loaded);
    EXPECT_NE(kept.FindEntry(known), nullptr) << "the site the user kept is gone";
    EXPECT_EQ(sitesIn(kept), 2u);
    ASSERT_TRUE(waitFor(folder / "card-in-sent"));
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->wait(std::chrono::seconds(30)), 0);
}

// The program that ends while the user has the address book open takes the
// book's dialog with it, as the dialog's Cancel: the change the user had not
// saved (a site deleted) is dropped, and the site's card (and its picture)
// that waited for the dialog is filed beside the sites the book held.
TEST_F(PlainPeerTest, TheBooksDialogEndsWithTheProgramAndTheCardThatWaitedIsFiled) {
    uitest::Guard guard(120);
    const auto [port, known] = startAttendedWithAKeptSite();
    ASSERT_NE(port, 0);
    ASSERT_FALSE(known.empty());
    const std::string book = frame->AddressBookPath();
    std::optional<velmoor::testing::ChildProcess> peer;
    bool bookShown = false, deletedInTheDialog = false, waitedForTheBook = false, endedWithTheFrame = false;
    uitest::whenModal([&](QWidget* w) {
        auto* dialog = dynamic_cast<CAddressBook*>(w);
        bookShown = dialog != nullptr;
        if (dialog == nullptr) {
            w->close();
            return;
        }
        // The user deletes the site (the question answered yes) and does not save.
        QTreeWidgetItem* branch = dialog->Tree()->topLevelItem(1);
        if (branch != nullptr && branch->childCount() == 1) dialog->Tree()->setCurrentItem(branch->child(0));
        deletedInTheDialog = dialog->DeleteSelected();
        peer.emplace(velmoor::testing::ChildProcess::start("plain_peer_sends_its_card",
                                                           {std::to_string(port), folder.string()}));
        ASSERT_TRUE(pumpUntil([&] { return frame->HisCardShown(); })) << "the card never came";
        ASSERT_TRUE(waitFor(folder / "card-in-sent"));
        mark(folder / "hang-up");
        ASSERT_TRUE(waitFor(folder / "report"));
        EXPECT_EQ(peer->wait(std::chrono::seconds(30)), 0);
        waitedForTheBook = filedPeerCard(book) == nullptr;
        endedWithTheFrame = endProgramAndSeeDialogGo(dialog);
    });
    frame->Menu()->Action(ID_ADDRESS_BOOK)->trigger();
    ASSERT_TRUE(bookShown);
    EXPECT_TRUE(deletedInTheDialog) << "the user's change was not made in the dialog";
    EXPECT_TRUE(waitedForTheBook) << "the card was filed under the open book";
    EXPECT_TRUE(endedWithTheFrame) << "the book's dialog stayed open after the main window had gone";
    // The site the dialog deleted without saving is still there.
    EXPECT_NE(expectKeptSiteAndFiledCard(book, known), nullptr) << "the card that waited for the book was lost";
}

// The program that ends while the dialog that files a site's card asks where
// to file it takes that dialog with it, and the card the user had not yet
// answered is filed as the cards that wait are: into the group the dialog
// proposed, with the picture that arrived while the dialog asked, beside the
// site the book held.
TEST_F(PlainPeerTest, TheCardWhoseFilingTheProgramsEndInterruptsIsFiledWithItsPicture) {
    uitest::Guard guard(120);
    const auto [port, known] = startAttendedWithAKeptSite();
    ASSERT_NE(port, 0);
    ASSERT_FALSE(known.empty());
    const std::string book = frame->AddressBookPath();
    bool asked = false, filingShown = false, pictureWaited = false, endedWithTheFrame = false;
    QString proposed;
    uitest::whenModal([&](QWidget* w) {
        auto* filing = dynamic_cast<CAddBCDlg*>(w);
        filingShown = filing != nullptr;
        if (filing == nullptr) {
            w->close();
            return;
        }
        proposed = UiControl<QComboBox>(filing, CAddBCDlg::kGroupId)->currentText();
        // The picture comes while the user has not answered; then the site hangs up.
        ASSERT_TRUE(waitFor(folder / "card-in-sent"));
        mark(folder / "hang-up");
        ASSERT_TRUE(waitFor(folder / "report"));
        pumpUntil([&] { return frame->Panels()->CardExchange() == nullptr; });
        pictureWaited = filedPeerCard(book) == nullptr;
        endedWithTheFrame = endProgramAndSeeDialogGo(filing);
        asked = true;
    });
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_sends_its_card",
                                                      {std::to_string(port), folder.string()});
    ASSERT_TRUE(pumpUntil([&] { return asked; }, std::chrono::seconds(60))) << "the card was never offered";
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(filingShown) << "not the dialog that files the card";
    EXPECT_TRUE(pictureWaited) << "the card was filed while its dialog asked";
    EXPECT_TRUE(endedWithTheFrame) << "the filing dialog stayed open after the main window had gone";
    const std::unique_ptr<AddrBookEntry> filed = expectKeptSiteAndFiledCard(book, known);
    ASSERT_NE(filed, nullptr) << "the card the user had not answered was lost";
    CAddrBookFile kept;
    kept.SetFileName(book, 0);
    kept.Load();
    const AddrBookGroup* group = nullptr;
    for (const auto& g : kept.Groups()) {
        for (const auto& site : g.entries) {
            if (site->Name() == filed->Name()) group = &g;
        }
    }
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(proposed.isEmpty());
    EXPECT_EQ(UiFromAnsi(group->name), proposed) << "not filed into the group the dialog proposed";
}

// The program that ends while it asks whether to update a known site's
// changed card takes the question with it, as its No: the card put back to
// be filed at the end is filed once, without anyone to answer (the entry
// keeps its card), and no book opens over the main window that went. Before,
// the question stayed up for its time-out after the main window had gone,
// and an answer given then filed the card a second time.
TEST_F(PlainPeerTest, TheQuestionAboutAKnownSitesChangedCardEndsWithTheProgramAndTheCardIsFiledOnce) {
    uitest::Guard guard(120);
    boxesUi = std::make_unique<MessageBoxesUi>();
    const unsigned short port = startAttended();
    ASSERT_NE(port, 0);
    const std::string book = frame->AddressBookPath();
    ASSERT_TRUE(fileKnownSite(book, ansi_text::ToWindows1252("Bahnhöfe")));
    mark(folder / "card-in-go-on");
    bool asked = false, endedWithTheFrame = false, bookOpened = false;
    uitest::whenModal([&](QWidget* w) {
        auto* question = dynamic_cast<CMessage*>(w);
        if (question == nullptr) {
            w->close();
            return;
        }
        asked = true;
        endedWithTheFrame = endProgramAndSeeDialogGo(question);
        // A book the question's end opened: closed, so that the test ends.
        uitest::whenModal([&](QWidget* opened) {
            bookOpened = true;
            opened->close();
        });
        // A user still seeing the question says yes.
        if (!endedWithTheFrame) QTest::mouseClick(UiControl<QPushButton>(question, IDYES), Qt::LeftButton);
    });
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_sends_its_card",
                                                      {std::to_string(port), folder.string()});
    ASSERT_TRUE(pumpUntil([&] { return asked; }, std::chrono::seconds(60))) << "the card was never asked about";
    ASSERT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(endedWithTheFrame) << "the question stayed up after the main window had gone";
    EXPECT_FALSE(bookOpened) << "the book opened after the main window had gone";
    const auto& messages = static_cast<MessageBoxesUi&>(*boxesUi).messages;
    const std::string question = "The station Gare „Nord“ – Café is in the address book with a different card. Update it?";
    EXPECT_EQ(std::count(messages.begin(), messages.end(), question), 2)
        << "asked once of the user, once of nobody as the program ended";
    CAddrBookFile kept;
    kept.SetFileName(book, 0);
    ASSERT_EQ(kept.Load(), AddrBookLoad::Loaded);
    EXPECT_EQ(sitesIn(kept), 1u);
    ASSERT_NE(filedPeerCard(book), nullptr);
    EXPECT_EQ(filedPeerCard(book)->Phone(), "555-0000") << "the unanswered question updated the card";
    peer.kill();
}

// On a station someone sits at, a site's card opens the dialog that files it
// (modal to the main window); the card's picture arriving then opens the card
// exchange dialog, below the main window's top half: it is never blocked by
// the filing dialog and its bar follows the picture. OK files the card; the
// picture that arrived meanwhile is filed with it. A card that arrives while
// cards are exchanged is filed once the exchange dialog has gone, so no
// dialog covers the exchange's progress.
TEST_F(PlainPeerTest, TheCardExchangeStaysUsableAndInSightBesideTheDialogThatFilesTheCard) {
    uitest::Guard guard(120);
    const unsigned short port = startAttended();
    ASSERT_NE(port, 0);
    const std::string book = frame->AddressBookPath();
    writeFile(folder / "card-in.bmp", cardPicture());
    // What the modality of the program's windows does to the exchange dialog.
    struct Blocks : QObject {
        std::set<const QObject*> blocked;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::WindowBlocked) blocked.insert(watched);
            return false;
        }
    } blocks;
    qApp->installEventFilter(&blocks);
    bool filingShown = false, exchangeShown = false, exchangeBlocked = true, placed = false;
    int incoming = -1;
    uitest::whenModal([&](QWidget* w) {
        auto* filing = dynamic_cast<CAddBCDlg*>(w);
        ASSERT_NE(filing, nullptr) << "not the filing dialog: " << w->metaObject()->className();
        filingShown = filing->isVisible();
        CBCard* exchange = holdThePictureAtItsFirstBlock();
        ASSERT_NE(exchange, nullptr) << "the card exchange dialog never opened";
        exchangeShown = exchange->isVisible();
        exchangeBlocked = blocks.blocked.contains(exchange);
        incoming = exchange->IncomingPos();
        placed = exchange->pos() == QPoint(frame->x(), frame->y() + frame->height() / 2);
        uitest::saveScreenshot(filing, "card_filing_dialog");
        uitest::saveScreenshot(exchange, "card_exchange_incoming");
        mark(folder / "card-in-go-on");
        // The exchange ends itself once the picture is in; then OK files the card.
        pumpUntil([&] { return frame->Panels()->CardExchange() == nullptr; });
        QTest::mouseClick(UiControl<QPushButton>(filing, IDOK), Qt::LeftButton);
    });
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_sends_its_card",
                                                      {std::to_string(port), folder.string(), "twice"});
    ASSERT_TRUE(pumpUntil([&] { return filedPeerCard(book) != nullptr; }, std::chrono::seconds(60)))
        << "the card was never filed";
    EXPECT_TRUE(filingShown);
    EXPECT_TRUE(exchangeShown);
    EXPECT_FALSE(exchangeBlocked) << "the filing dialog blocks the card exchange dialog";
    EXPECT_EQ(incoming, 25);
    EXPECT_TRUE(placed);
    EXPECT_TRUE(pumpUntil([&] { return !filedPeerCard(book)->Picture().empty(); }))
        << "the picture was never filed with its card";
    const std::string picture = filedPeerCard(book)->Picture();
    EXPECT_EQ(readFile(picture), cardPicture()) << picture;

    // The picture again, the card arriving while it is on its way: no dialog
    // opens over the exchange; the book's dialog shows the known card once
    // the exchange has ended.
    bool dialogDuringExchange = true, bookShown = false, bookIsTheBook = false;
    ASSERT_TRUE(pumpUntil([&] { return frame->Panels()->CardExchange() == nullptr; }));
    uitest::whenModal([&](QWidget* w) {
        bookShown = true;
        dialogDuringExchange = frame->Panels()->CardExchange() != nullptr;
        bookIsTheBook = dynamic_cast<CAddressBook*>(w) != nullptr;
        QTest::mouseClick(UiControl<QPushButton>(w, IDCANCEL), Qt::LeftButton);
    });
    mark(folder / "again");
    ASSERT_TRUE(waitFor(folder / "card-again-block"));
    ASSERT_TRUE(pumpUntil([&] { return frame->Panels()->CardExchange() != nullptr; }));
    // Long enough for the card that came with the first block to be taken.
    pumpUntil([&] { return bookShown; }, std::chrono::milliseconds(1500));
    mark(folder / "card-again-go-on");
    ASSERT_TRUE(waitFor(folder / "card-again-sent"));
    EXPECT_TRUE(pumpUntil([&] { return bookShown; })) << "the card arriving again opened no dialog";
    EXPECT_FALSE(dialogDuringExchange) << "a dialog opened over the card exchange";
    EXPECT_TRUE(bookIsTheBook);
    qApp->removeEventFilter(&blocks);
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

// This station's card keeps the letters of its code page (Windows-1252) on
// every road: what the setup wizard stores, the card's editor shows, and what
// the editor stores, the wizard shows; the peer reads the card off the line
// in that code page, and the peer's card of such letters shows by them in the
// dialog that files it and is filed with its bytes.
TEST_F(PlainPeerTest, ACardsLettersKeepTheirCodePageFromTheWizardToTheEditorAndTheLine) {
    uitest::installLanguage();
    uitest::Guard guard(120);
    storeCard("31", "Operator desk", "555-0131");
    start({"/P=*"}, {}, true);
    const std::string name = "Gare € Œ š – ü", phone = "555 – € Œ š ü", info = "Œuvre „Süd“ – š €";
    const auto stored = [&](std::size_t offset, std::size_t size) {
        return fixed_text::Read(reinterpret_cast<const char*>(frame->Settings().general.BusinessCard) + offset, size);
    };
    const auto wizardCardPage = [](QWidget* w) -> QWidget* {
        auto* wizard = dynamic_cast<CSetupWizard*>(w);
        if (wizard == nullptr) return nullptr;
        QTest::mouseClick(UiControl<QPushButton>(wizard, kWizNextId), Qt::LeftButton);
        return wizard->Page(wizard->CurrentPage());
    };
    const auto run = [&](WPARAM command, const std::function<void(QWidget*)>& answer) {
        bool answered = false;
        uitest::whenModal([&](QWidget* w) {
            answer(w);
            answered = true;
        });
        frame->OnCommand(command);
        EXPECT_TRUE(answered) << "command " << command << " opened no window";
    };

    // The wizard stores what is typed in the card's code page.
    run(ID_SETUP_WIZARD, [&](QWidget* w) {
        QWidget* page = wizardCardPage(w);
        ASSERT_NE(page, nullptr) << "not the wizard: " << w->metaObject()->className();
        UiControl<QLineEdit>(page, 353)->setText(QString::fromStdString(name));
        UiControl<QLineEdit>(page, 1088)->setText(QString::fromStdString(info));
        QTest::mouseClick(UiControl<QPushButton>(w, kWizFinishId), Qt::LeftButton);
    });
    EXPECT_EQ(stored(8, 64), "Gare \x80 \x8C \x9A \x96 \xFC");
    EXPECT_EQ(stored(104, 512), "\x8Cuvre \x84S\xFC" "d\x93 \x96 \x9A \x80");

    // The card's editor shows it by its letters; the phone typed there is
    // stored in the same code page and the wizard shows it.
    std::string edited;
    run(ID_MY_CARD, [&](QWidget* w) {
        edited = UiControl<QLineEdit>(w, CEditAddrBook::kNameId)->text().toStdString();
        UiControl<QLineEdit>(w, CEditAddrBook::kPhoneId)->setText(QString::fromStdString(phone));
        QTest::mouseClick(UiControl<QPushButton>(w, IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(edited, name);
    EXPECT_EQ(stored(72, 32), "555 \x96 \x80 \x8C \x9A \xFC");
    EXPECT_EQ(stored(8, 64), "Gare \x80 \x8C \x9A \x96 \xFC");
    std::string wizardName, wizardPhone, wizardInfo;
    run(ID_SETUP_WIZARD, [&](QWidget* w) {
        QWidget* page = wizardCardPage(w);
        ASSERT_NE(page, nullptr);
        wizardName = UiControl<QLineEdit>(page, 353)->text().toStdString();
        wizardPhone = UiControl<QLineEdit>(page, 1193)->text().toStdString();
        wizardInfo = UiControl<QLineEdit>(page, 1088)->text().toStdString();
        QTest::mouseClick(UiControl<QPushButton>(w, IDCANCEL), Qt::LeftButton);
    });
    EXPECT_EQ(wizardName, name);
    EXPECT_EQ(wizardPhone, phone);
    EXPECT_EQ(wizardInfo, info);

    // On the line: the peer reads the card's bytes; its own card of such
    // letters shows by them in the dialog that files it, and is filed.
    const unsigned short port = listeningPort(*frame);
    ASSERT_NE(port, 0);
    std::string filingName;
    uitest::whenModal([&](QWidget* w) {
        auto* filing = dynamic_cast<CAddBCDlg*>(w);
        ASSERT_NE(filing, nullptr) << "not the filing dialog: " << w->metaObject()->className();
        filingName = UiControl<QLineEdit>(filing, CAddBCDlg::kNameId)->text().toStdString();
        QTest::mouseClick(UiControl<QPushButton>(filing, IDOK), Qt::LeftButton);
    });
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_swaps_cards", {std::to_string(port), folder.string()});
    ASSERT_TRUE(waitFor(folder / "open"));
    frame->OnCommand(ID_SEND_SITE_INFO);
    ASSERT_TRUE(waitFor(folder / "card.texts"));
    EXPECT_EQ(text(folder / "card.texts"), "Gare \x80 \x8C \x9A \x96 \xFC\n555 \x96 \x80 \x8C \x9A \xFC\n"
                                           "\x8Cuvre \x84S\xFC" "d\x93 \x96 \x9A \x80");
    const std::string bookPath = frame->AddressBookPath();
    const auto filed = [&] {
        CAddrBookFile book;
        book.SetFileName(bookPath, 0);
        book.Load();
        return book.FindEntry(kLettersPeerName) != nullptr;
    };
    ASSERT_TRUE(pumpUntil(filed)) << "the peer's card was never filed";
    EXPECT_EQ(filingName, "Poste € Œ š – ü");
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

// The program's question whether to update a known site's changed card shows
// in the program's own box, modal to the main window only: the card exchange
// dialog that brings the card's picture meanwhile is not blocked and takes a
// press, while the main window waits for the answer; the user's yes opens
// the book at the entry, updated.
TEST_F(PlainPeerTest, TheProgramsQuestionLeavesTheCardExchangeUsable) {
    uitest::Guard guard(120);
    boxesUi = std::make_unique<MessageBoxesUi>();
    const unsigned short port = startAttended();
    ASSERT_NE(port, 0);
    const std::string book = frame->AddressBookPath();
    ASSERT_TRUE(fileKnownSite(book, ansi_text::ToWindows1252("Bahnhöfe")));
    writeFile(folder / "card-in.bmp", cardPicture());
    // Which windows the modality blocks, and which widgets a press reaches.
    struct Blocks : QObject {
        std::map<const QObject*, int> blocked;
        std::vector<const QWidget*> pressed;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::WindowBlocked) ++blocked[watched];
            if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
                pressed.push_back(static_cast<const QWidget*>(watched));
            }
            return false;
        }
    } blocks;
    qApp->installEventFilter(&blocks);
    bool asked = false, frameBlocked = false, exchangeShown = false, exchangeBlocked = true,
         exchangeTakesPresses = false, bookShown = false;
    int incoming = -1;
    uitest::whenModal([&](QWidget* w) {
        auto* question = dynamic_cast<CMessage*>(w);
        ASSERT_NE(question, nullptr) << "not the program's box: " << w->metaObject()->className();
        asked = question->isVisible();
        // The card's picture comes while the box is up and is held after its
        // first block: the exchange dialog stays open, its bar at a quarter.
        CBCard* exchange = holdThePictureAtItsFirstBlock();
        ASSERT_NE(exchange, nullptr) << "the card exchange dialog never opened";
        exchangeShown = exchange->isVisible();
        incoming = exchange->IncomingPos();
        exchangeBlocked = blocks.blocked.contains(exchange);
        frameBlocked = blocks.blocked.contains(frame);
        // A press on the exchange dialog's window, as the window system hands
        // it on: a window the box blocks never gets it.
        QTest::mousePress(exchange->windowHandle(), Qt::LeftButton, {}, QPoint(4, 4));
        QTest::mouseRelease(exchange->windowHandle(), Qt::LeftButton, {}, QPoint(4, 4));
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        exchangeTakesPresses = std::any_of(blocks.pressed.begin(), blocks.pressed.end(), [&](const QWidget* p) {
            return p == exchange || exchange->isAncestorOf(p);
        });
        uitest::saveScreenshot(question, "program_question_beside_card_exchange");
        mark(folder / "card-in-go-on");
        // The yes opens the book at the updated entry; its OK keeps it.
        uitest::whenModal(
            [&](QWidget* opened) {
                bookShown = dynamic_cast<CAddressBook*>(opened) != nullptr;
                QTest::mouseClick(UiControl<QPushButton>(opened, IDOK), Qt::LeftButton);
            },
            question);
        QTest::mouseClick(UiControl<QPushButton>(question, IDYES), Qt::LeftButton);
    });
    auto peer = velmoor::testing::ChildProcess::start("plain_peer_sends_its_card",
                                                      {std::to_string(port), folder.string()});
    ASSERT_TRUE(pumpUntil([&] { return asked; }, std::chrono::seconds(60))) << "the card was never asked about";
    EXPECT_TRUE(pumpUntil([&] { return bookShown; })) << "the yes did not open the book at the entry";
    EXPECT_TRUE(pumpUntil([&] { return filedPeerCard(book)->Phone() == "555\x96" "0142"; }))
        << "the user's yes did not update the known site";
    qApp->removeEventFilter(&blocks);
    const auto& messages = static_cast<MessageBoxesUi&>(*boxesUi).messages;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "The station Gare „Nord“ – Café is in the address book with a different card. Update it?");
    EXPECT_TRUE(frameBlocked) << "the box does not keep the main window waiting";
    EXPECT_TRUE(exchangeShown);
    EXPECT_EQ(incoming, 25);
    EXPECT_FALSE(exchangeBlocked) << "the box blocks the card exchange dialog";
    EXPECT_TRUE(exchangeTakesPresses) << "the card exchange dialog takes no press while the box shows";
    ASSERT_TRUE(waitFor(folder / "card-in-sent"));
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}

// A caller whose login failed leaves this station no file it did not ask
// for: its card's picture, system settings, event list, event and settings
// list are refused, and what the station received before stays as it was;
// the settings list the station then asks it for is taken. A caller that
// logged in keeps its system settings beside its plain file of the same
// name, and its settings list that no fetch waits for changes no settings.
TEST_F(PlainPeerTest, ACallerWhoseLoginFailedLeavesNoFileThisStationDidNotAskFor) {
    auto listOf = [](const char* site) {
        auto settings = std::make_unique<tagRemSettings>();
        fixed_text::Write(settings->SiteInfo.szSiteName, sizeof settings->SiteInfo.szSiteName, site);
        const auto profile = std::make_unique<tagHWProfile>();
        RemoteSetListHost plain;
        CRemoteSetList list(plain);
        std::vector<BYTE> bytes(list.GetListSize(*profile, *settings));
        bytes.resize(list.CreateList(*profile, *settings, bytes.data(), DWORD(bytes.size())));
        // Only a list the program would take shows that it was not.
        auto check = std::make_unique<tagRemSettings>();
        EXPECT_TRUE(CRemoteSetList(plain).DispatchList(bytes.data(), DWORD(bytes.size()), *check)) << site;
        return bytes;
    };
    const std::string plainText = "Übergabe an die Leitstelle „Nord“\r\n", systemText = "Systemeinstellungen Jürgen Öz\r\n";
    const std::vector<BYTE> plain(plainText.begin(), plainText.end()), system(systemText.begin(), systemText.end());
    const std::vector<BYTE> asked = listOf("Gare „Nord“ – Café");
    writeFile(folder / "plain.bin", plain);
    writeFile(folder / "system.bin", system);
    writeFile(folder / "unasked.bin", listOf("Fremde Liste „Süd“"));
    writeFile(folder / "asked.bin", asked);
    start({"/P=*"});
    CRemoteSetMgr* settings = frame->GetRemoteSetMgr();
    ASSERT_NE(settings, nullptr);
    const fs::path received = frame->Settings().caldrin.RecDir;
    const fs::path keptList = platform::programFolder() / "RSettings" / wireNameFolder(kPeerStation) / "SetList.Bin";
    const fs::path beside = received / "Übergabe „Nord“ – Café (2).txt";
    auto receivedFiles = [&] {
        std::map<std::string, std::vector<BYTE>> files;
        for (const auto& entry : fs::directory_iterator(received)) {
            if (entry.is_regular_file()) files[entry.path().filename().string()] = readFile(entry.path());
        }
        return files;
    };
    // Each call: the peer's answers once it has offered its files.
    auto call = [&](const char* login, const std::function<void()>& during) {
        for (const char* marker : {"offered", "asked", "hang-up", "report"}) fs::remove(folder / marker);
        ASSERT_TRUE(pumpUntil([&] { return !frame->Connection()->IsConnected() && listeningPort(*frame) != 0; }));
        auto peer = velmoor::testing::ChildProcess::start(
            "plain_peer_offers_unasked", {std::to_string(listeningPort(*frame)), folder.string(), login});
        ASSERT_TRUE(waitFor(folder / "offered")) << "the peer ended with " << peer.wait(std::chrono::seconds(1));
        during();
        mark(folder / "hang-up");
        ASSERT_TRUE(waitFor(folder / "report"));
        EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
    };

    call("admin", [&] { EXPECT_EQ(text(folder / "offered"), "taken taken taken"); });
    const std::map<std::string, std::vector<BYTE>> honest = {{kOfferedName, plain}, {beside.filename().string(), system}};
    EXPECT_EQ(receivedFiles(), honest);

    call("-", [&] {
        EXPECT_EQ(text(folder / "offered"), "refused refused refused refused refused");
        EXPECT_EQ(receivedFiles(), honest);
        // The user fetches the caller's settings: the list that answers is taken.
        ASSERT_TRUE(settings->DownloadSettings());
        ASSERT_TRUE(waitFor(folder / "asked"));
        EXPECT_EQ(text(folder / "asked"), "taken");
        // The program takes its lists in the order they came: once the one
        // it asked for is taken, any list before it would have been.
        ASSERT_TRUE(pumpUntil([&] { return settings->ListsStored() >= 1 && readFile(keptList) == asked; }));
        EXPECT_EQ(settings->ListsStored(), 1);
    });
    EXPECT_EQ(receivedFiles(), honest);
}

// The received history names the peer by the card it sent before its file
// (in the card's code page, shown by its letters), in a transfer window that
// was open before the call, where it named this station.
TEST_F(PlainPeerTest, TheReceivedHistoryNamesThePeerByTheCardItSent) {
    storeCard("31", "Operator desk", "555-0131");
    start({"/P=*"});
    ASSERT_NE(frame->Panels()->OpenFileTransfer(true), nullptr);
    const unsigned short port = listeningPort(*frame);
    ASSERT_NE(port, 0);
    auto peer =
        velmoor::testing::ChildProcess::start("plain_peer_card_then_file", {std::to_string(port), folder.string()});
    ASSERT_TRUE(waitFor(folder / "sent")) << "the peer ended with " << peer.wait(std::chrono::seconds(1));
    const std::string history = frame->Settings().caldrin.receivedFile;
    ASSERT_TRUE(pumpUntil([&] { return text(history).find('\n') != std::string::npos; }));
    HistoryLine line;
    ASSERT_TRUE(ParseHistoryLine(text(history), line)) << text(history);
    EXPECT_EQ(fs::path(line.path).filename().string(), "Bericht Süd.txt");
    EXPECT_EQ(line.station, "Gare „Nord“ – Café");
    mark(folder / "hang-up");
    ASSERT_TRUE(waitFor(folder / "report"));
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
}
