// File transfer between two links joined back to back: files of every
// awkward size, blocks lost, repeated and corrupted on the way, a failing
// whole-file check, block numbers that wrap, names from the wire that try to
// leave the receive folder, and a disk that fills up.

#include "trennick/link/testing/link_fakes.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "platform/folders.h"
#include "platform/testing/child_process.h"
#include "platform/testing/system_calls.h"
#include "trennick/link/file_transfer.h"
#include "trennick/link/link_payloads.h"
#include "trennick/link/receiving_file.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <iterator>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace linktest;
namespace fs = std::filesystem;

std::vector<BYTE> randomBytes(std::size_t size, unsigned seed, bool withOnes = true) {
    std::mt19937 generator(seed);
    std::vector<BYTE> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<BYTE>(generator());
        if (!withOnes && b == 0x01) b = 0x02;
    }
    return bytes;
}

void writeFile(const fs::path& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<BYTE> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// The names a folder holds, sorted. The receives' own hidden folder is not
// named itself; each file in it is, as "<hidden folder>/<name>".
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != kReceivingFolderName) {
            names.push_back(name);
            continue;
        }
        for (const auto& left : fs::directory_iterator(entry.path())) {
            names.push_back(name + "/" + left.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

BYTE bucketKind(const BYTE* data) { return data[1]; }

// Joins the links of `p` for file transfers from A to B into the real
// receive folders.
void joinForTransfers(LinkPair& p, const fs::path& receive, const fs::path& special) {
    p.a->captureData = false;
    p.b->captureData = false;
    p.helloBothWays();
    ASSERT_TRUE(p.a->IsConnected());
    p.a->SetReceiveFolders(receive.c_str(), special.c_str());
    p.b->SetReceiveFolders(receive.c_str(), special.c_str());
}

// Moves bytes both ways until neither link has anything left to say.
void drain(LinkPair& p) {
    for (long guard = 0; guard < 10'000'000 && (!p.a->wire.empty() || !p.b->wire.empty()); ++guard) {
        deliver(*p.a, *p.b, p.pendingB);
        deliver(*p.b, *p.a, p.pendingA);
    }
}

// Runs the sending side until its transfer ended; a silent line lets the
// clock jump past the confirmation period. The send's end, or -100 when it
// never ended.
LONG sendToTheEnd(LinkPair& p, int kind, const fs::path& file) {
    if (p.a->SetSendStatus(1, kind, file.c_str()) != 1) return -101;
    for (int step = 0; step < 2000; ++step) {
        p.a->ProcessSending();
        const bool moved = !p.a->wire.empty() || !p.b->wire.empty();
        drain(p);
        const LONG state = p.a->GetFileSendStatus();
        if (state == SEND_REFUSED || state == SEND_COMPLETE || state == SEND_FAILED || state == SEND_STOPPED) {
            return state;
        }
        if (!moved) p.clock.ms += 7000;
    }
    return -100;
}

// Two connected links, A sending to B, with real receive folders.
class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        source = platform::homeFolder() / "outgoing";
        receive = platform::homeFolder() / "incoming";
        special = platform::homeFolder() / "special";
        fs::create_directories(source);
        fs::create_directories(receive);
        fs::create_directories(special);
        joinForTransfers(p, receive, special);
    }
    // The notices both sides posted for their users.
    std::vector<UINT> shown() const {
        std::vector<UINT> all = p.windowA.userNotices();
        const std::vector<UINT> b = p.windowB.userNotices();
        all.insert(all.end(), b.begin(), b.end());
        return all;
    }

    void drain() { ::drain(p); }
    LONG run(int kind, const fs::path& file) {
        const LONG end = sendToTheEnd(p, kind, file);
        EXPECT_NE(end, -101) << "the send did not start";
        EXPECT_NE(end, -100) << "the transfer never ended";
        return end;
    }

    LinkPair p;
    fs::path source, receive, special;
};

TEST_F(Transfer, FilesOfEveryAwkwardSizeArriveWhole) {
    struct Case {
        const char* name;
        std::size_t size;
        bool withOnes;
    };
    // An empty file is announced and checked whole like any other.
    const Case cases[] = {{"leer ü.bin", 0, false}, {"one.bin", 1, true}, {"edge22.bin", 1022, false}, {"edge23.bin", 1023, true},
                          {"ones.bin", 3000, true}, {"plain.bin", 3000, false}};
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = randomBytes(c.size, seed++, c.withOnes);
        writeFile(source / c.name, bytes);
        const std::size_t receiveEndsBefore = p.windowB.transfersEnded().size();
        const std::size_t sendEndsBefore = p.windowA.transfersEnded().size();
        std::vector<DWORD> blocks;
        p.a->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
            if (bucketKind(data) == kFileBlockBucket) blocks.push_back(readLe16(data + 3));
            wire.insert(wire.end(), data, data + length);
        };
        EXPECT_EQ(run(kFileKindAny, source / c.name), SEND_COMPLETE);  // 6: ended, confirmed
        EXPECT_EQ(readFile(receive / c.name), bytes);
        std::string path;
        ASSERT_TRUE(p.b->GetReceivedFileName(path));
        EXPECT_EQ(path, (receive / c.name).string());
        // Reading the final state changes nothing; the end of each side is
        // posted once, and the receiver is ready again when it is told so.
        ULONGLONG total = 0, received = 0;
        EXPECT_EQ(p.b->GetReceiveStatus(&total, &received, nullptr, nullptr, nullptr), REC_COMPLETE);
        EXPECT_EQ(received, c.size);
        EXPECT_EQ(p.b->GetReceiveStatus(nullptr, nullptr, nullptr, nullptr, nullptr), REC_COMPLETE);
        const auto receiveEnds = p.windowB.transfersEnded();
        ASSERT_EQ(receiveEnds.size(), receiveEndsBefore + 1);
        EXPECT_EQ(receiveEnds.back().direction, TransferDirection::Receive);
        EXPECT_EQ(receiveEnds.back().path, path);
        EXPECT_EQ(receiveEnds.back().result, REC_COMPLETE);
        EXPECT_EQ(p.b->SetReceiveStatus(1, nullptr), 1);
        EXPECT_EQ(p.b->GetReceiveStatus(nullptr, nullptr, nullptr, nullptr, nullptr), REC_READY);
        EXPECT_EQ(p.a->SetSendStatus(-1, 0, nullptr), 1);
        const auto sendEnds = p.windowA.transfersEnded();
        ASSERT_EQ(sendEnds.size(), sendEndsBefore + 1);  // making the side ready again tells nothing more
        EXPECT_EQ(sendEnds.back().direction, TransferDirection::Send);
        EXPECT_EQ(sendEnds.back().path, (source / c.name).string());
        EXPECT_EQ(sendEnds.back().result, SEND_COMPLETE);
        if (std::string(c.name) == "plain.bin") {
            EXPECT_EQ(blocks, (std::vector<DWORD>{1022, 1022, 956}));
        }
        if (std::string(c.name) == "edge22.bin") {
            EXPECT_EQ(blocks, (std::vector<DWORD>{1022}));
        }
        if (c.size == 0) {
            EXPECT_TRUE(blocks.empty());
        }
    }
    EXPECT_TRUE(shown().empty());
    // No temporary file is left behind, nor the receives' own folder.
    EXPECT_FALSE(fs::exists(receivingFolderOf(receive)));
}

// Once announced, a file travels on the peer's answers alone: its consent
// brings the first block, each block's answer the next and the last answer
// the whole-file check, with no further pass of the sender's loop.
TEST_F(Transfer, AnnouncedFileTravelsOnThePeersAnswersAlone) {
    const auto bytes = randomBytes(5000, 11);
    writeFile(source / "answers.bin", bytes);
    ASSERT_EQ(p.a->SetSendStatus(1, kFileKindAny, (source / "answers.bin").c_str()), 1);
    p.a->ProcessSending();  // opens and announces the file
    drain();
    EXPECT_EQ(p.a->GetFileSendStatus(), SEND_COMPLETE);  // what a file confirmed whole ends as
    EXPECT_EQ(readFile(receive / "answers.bin"), bytes);
}

// Nothing answers the sender's finishing token: its line is told to wait for
// no reply there, and at no block, check or announcement before it, each of
// which the peer answers.
TEST_F(Transfer, OnlyTheFinishingTokenEndsTheExchange) {
    writeFile(source / "end.bin", randomBytes(3000, 5));
    std::vector<std::string> sent;  // the sender's buckets in order, "ended" where it ended the exchange
    p.a->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
        const auto tokens = tokenTexts(std::vector<BYTE>(data, data + length));
        sent.push_back(tokens.empty() ? "block" : tokens.front());
        wire.insert(wire.end(), data, data + length);
    };
    p.a->line.returnToLoopHook = [&] { sent.push_back("ended"); };
    EXPECT_EQ(run(kFileKindAny, source / "end.bin"), SEND_COMPLETE);
    EXPECT_EQ(sent, (std::vector<std::string>{"<Send NF>", "block", "block", "block", "<FCRC>", "<FinishSending>",
                                              "ended"}));
}

TEST_F(Transfer, EscapedBlockTravelsDoubledAndIsStoredOnce) {
    writeFile(source / "esc.bin", {0x01, 0x02});
    std::vector<std::vector<BYTE>> payloads;
    p.a->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
        if (bucketKind(data) == kFileBlockBucket) payloads.emplace_back(data + 23, data + length - 2);
        wire.insert(wire.end(), data, data + length);
    };
    EXPECT_EQ(run(kFileKindAny, source / "esc.bin"), SEND_COMPLETE);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], (std::vector<BYTE>{0x01, 0x01, 0x02}));
    EXPECT_EQ(readFile(receive / "esc.bin"), (std::vector<BYTE>{0x01, 0x02}));
}

TEST_F(Transfer, LostRepeatedAndCorruptedBlocksStillGiveTheWholeFile) {
    const auto bytes = randomBytes(40 * 1024, 7);
    writeFile(source / "faults.bin", bytes);
    int block = 0;
    p.a->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
        if (bucketKind(data) != kFileBlockBucket) {
            wire.insert(wire.end(), data, data + length);
            return;
        }
        ++block;
        if (block == 3) return;  // lost: the sender times out and resends
        if (block == 5 || block == 12) {
            wire.insert(wire.end(), data, data + length);  // arrives twice
        }
        std::vector<BYTE> copy(data, data + length);
        if (block == 8) copy[30] ^= 0x5A;  // corrupted on the line
        wire.insert(wire.end(), copy.begin(), copy.end());
    };
    int confirmations = 0;
    p.b->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
        const std::string_view text(reinterpret_cast<const char*>(data + 5), std::min<DWORD>(length - 5, 7));
        if (text == "<CRCOK>" && ++confirmations == 20) return;  // a lost confirmation
        wire.insert(wire.end(), data, data + length);
    };
    EXPECT_EQ(run(kFileKindAny, source / "faults.bin"), SEND_COMPLETE);
    EXPECT_EQ(readFile(receive / "faults.bin"), bytes);
    DWORD retries = 0, errors = 0;
    p.a->GetErrorCounts(retries, errors);
    EXPECT_GE(retries, 3u);  // the lost block, the corrupted one, the lost confirmation
    p.b->GetErrorCounts(retries, errors);
    EXPECT_EQ(errors, 1u);
}

TEST_F(Transfer, FailedWholeFileCheckNeverReportsSuccessAndLeavesNoFile) {
    writeFile(source / "check.bin", randomBytes(5000, 3));
    p.a->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
        std::vector<BYTE> copy(data, data + length);
        const std::string_view fcrc = tokenText(ID_DSVD_FCRC);
        if (bucketKind(data) == kTokenBucket && std::string_view(reinterpret_cast<const char*>(data + 5), fcrc.size()) == fcrc) {
            copy[5 + fcrc.size() + 15] ^= 0x01;  // the last digit of the checksum
        }
        wire.insert(wire.end(), copy.begin(), copy.end());
    };
    EXPECT_EQ(run(kFileKindAny, source / "check.bin"), SEND_FAILED);
    EXPECT_EQ(p.b->GetFileReceiveStatus(), REC_FAILED);
    EXPECT_EQ(shown(), std::vector<UINT>{kStrFileCheckFailed});
    EXPECT_TRUE(filesIn(receive).empty());
    std::string path;
    EXPECT_FALSE(p.b->GetReceivedFileName(path));
    EXPECT_EQ(p.b->GetReceiveStatus(nullptr, nullptr, nullptr, nullptr, nullptr), REC_FAILED);
}

// A file the receive folder cannot keep under its name (a folder holds the
// name) is refused at its offer, before any block moves: the receiver is told
// why, the sender that the receiver refused it, and nobody that it arrived
// damaged. A folder that takes the name while the file travels fails the file
// at its end with the same reason.
TEST_F(Transfer, AFileTheReceiveFolderCannotKeepIsRefusedWithItsReason) {
    const auto bytes = randomBytes(50000, 12);
    writeFile(source / "Grüße.bin", bytes);
    fs::create_directories(receive / "Grüße.bin" / "Fotos");
    EXPECT_EQ(run(kFileKindAny, source / "Grüße.bin"), SEND_REFUSED);
    EXPECT_EQ(p.windowB.userNotices(), std::vector<UINT>{kStrFolderInTheWay});
    EXPECT_EQ(p.windowA.userNotices(), std::vector<UINT>{kStrDoNotSend});
    EXPECT_EQ(p.b->GetFileReceiveStatus(), REC_READY) << "no block was taken";
    EXPECT_TRUE(p.windowB.transfersEnded().empty());
    EXPECT_TRUE(fs::is_directory(receive / "Grüße.bin" / "Fotos"));
    EXPECT_EQ(filesIn(receive), std::vector<std::string>{"Grüße.bin"});

    // The folder comes while the file travels: the file fails at its end.
    fs::remove_all(receive / "Grüße.bin");
    p.windowA.messages.clear();
    p.windowB.messages.clear();
    ASSERT_EQ(p.a->SetSendStatus(-1, 0, nullptr), 1);
    int blocks = 0;
    p.b->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
        if (std::string_view(reinterpret_cast<const char*>(data + 5), 7) == "<CRCOK>" && ++blocks == 3) {
            fs::create_directories(receive / "Grüße.bin" / "Fotos");
        }
        wire.insert(wire.end(), data, data + length);
    };
    EXPECT_EQ(run(kFileKindAny, source / "Grüße.bin"), SEND_FAILED);
    EXPECT_EQ(p.windowB.userNotices(), std::vector<UINT>{kStrFolderInTheWay});
    EXPECT_EQ(p.b->GetFileReceiveStatus(), REC_FAILED);
    EXPECT_TRUE(fs::is_directory(receive / "Grüße.bin" / "Fotos"));
    EXPECT_EQ(filesIn(receive), std::vector<std::string>{"Grüße.bin"});
}

TEST_F(Transfer, BlockNumbersWrapOnBothSides) {
    // Blocks of 14 bytes: the 16-bit block number wraps after 917,504 bytes.
    p.a->maxChunk = 16;
    const auto bytes = randomBytes(65536 * 14 + 5000, 11, false);
    writeFile(source / "wrap.bin", bytes);
    DWORD lost = 0;
    int block = 0;
    p.a->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
        // One block lost just after the wrap: the resend must carry the same number.
        if (bucketKind(data) == kFileBlockBucket && ++block == 65540 && lost++ == 0) return;
        wire.insert(wire.end(), data, data + length);
    };
    EXPECT_EQ(run(kFileKindAny, source / "wrap.bin"), SEND_COMPLETE);
    EXPECT_EQ(lost, 1u);
    EXPECT_EQ(readFile(receive / "wrap.bin"), bytes);
}

TEST_F(Transfer, LargeFileArrivesWhole) {
    const auto bytes = randomBytes(100u * 1024 * 1024, 5);
    writeFile(source / "large.bin", bytes);
    EXPECT_EQ(run(kFileKindEventList, source / "large.bin"), SEND_COMPLETE);
    EXPECT_TRUE(readFile(receive / "large.bin") == bytes);
    EXPECT_EQ(p.windowB.count(kMsgFileReceivedKind2), 1);
}

TEST_F(Transfer, NamesFromTheWireStayPlainNamesInTheReceiveFolder) {
    struct Case {
        const char* name;
        bool accepted;
    };
    const Case cases[] = {
        {"report.txt", true},   {"../escape.txt", false}, {"..", false},       {"a/b.txt", false},
        {"a\\b.txt", false},    {"/etc/passwd", false},   {"C:x.txt", false},  {"", false},
        {"CON", false},         {"com1.txt", false},      {"nul.bin", false},  {"tab\tname", false},
        {"LPT10.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSafeWireFileName(c.name), c.accepted);
        const auto announcement = buildAnnouncement(ID_DSVD_SEND_NF, c.name, 10, 0);
        p.b->wire.clear();
        p.b->feedToken(std::string_view(reinterpret_cast<const char*>(announcement.data()), announcement.size()));
        const auto replies = tokenTexts(p.b->wire);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], c.accepted ? "<OK for Send>" : "<Do Not Send>");
        EXPECT_EQ(p.b->SetReceiveStatus(0, nullptr), 1);  // ends an accepted one
    }
    // Nothing was created outside the receive folder, and nothing stayed in it.
    EXPECT_FALSE(fs::exists(platform::homeFolder() / "escape.txt"));
    EXPECT_TRUE(filesIn(receive).empty());
}

// A name of `bytes` bytes: letters outside ASCII, 'x's, then `ending`.
std::string nameOfBytes(std::size_t bytes, std::string_view ending) {
    std::string name = "Übergabe – Süd ";
    name.append(bytes - name.size() - ending.size(), 'x');
    name += ending;
    return name;
}

// A file goes under its whole name, whatever dots it holds, up to the 200
// bytes a receiver takes. A longer name is not announced at all: the send
// fails and its user is told why, where the peer's refusal told only that
// the file was refused. A name of characters a receive folder cannot hold
// is still refused by the peer at its offer.
TEST_F(Transfer, AFileGoesUnderItsWholeNameOrNotAtAll) {
    enum class End { Arrived, TooLong, RefusedByThePeer };
    struct Case {
        std::string name;
        End end;
    };
    const Case cases[] = {
        {"Plan.docx", End::Arrived},
        {"Bericht 2024.v2.pdf", End::Arrived},
        {nameOfBytes(200, ".v2.tar.gz"), End::Arrived},
        {nameOfBytes(201, ".tar.gz"), End::TooLong},
        {nameOfBytes(255, ""), End::TooLong},
        {"Plan: Süd.docx", End::RefusedByThePeer},
        {"con.tar.gz", End::RefusedByThePeer},
    };
    unsigned seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(isSafeWireFileName(c.name), c.end == End::Arrived);
        const auto bytes = randomBytes(3000, seed++);
        writeFile(source / c.name, bytes);
        p.windowA.messages.clear();
        p.windowB.messages.clear();
        int written = 0;
        p.a->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
            ++written;
            wire.insert(wire.end(), data, data + length);
        };
        const auto before = filesIn(receive);
        switch (c.end) {
        case End::Arrived: {
            EXPECT_EQ(run(kFileKindAny, source / c.name), SEND_COMPLETE);
            EXPECT_EQ(readFile(receive / c.name), bytes);
            std::string path;
            EXPECT_TRUE(p.b->GetReceivedFileName(path));
            EXPECT_EQ(path, (receive / c.name).string());
            EXPECT_TRUE(shown().empty());
            break;
        }
        case End::TooLong:
            EXPECT_EQ(run(kFileKindAny, source / c.name), SEND_FAILED);
            EXPECT_EQ(written, 0) << "the file was announced";
            EXPECT_EQ(p.windowA.userNotices(), std::vector<UINT>{kStrNameTooLong});
            EXPECT_TRUE(p.windowB.userNotices().empty());
            EXPECT_EQ(filesIn(receive), before);
            break;
        case End::RefusedByThePeer:
            EXPECT_EQ(run(kFileKindAny, source / c.name), SEND_REFUSED);
            EXPECT_EQ(p.windowA.userNotices(), std::vector<UINT>{kStrDoNotSend});
            EXPECT_EQ(filesIn(receive), before);
            break;
        }
        EXPECT_EQ(p.a->SetSendStatus(-1, 0, nullptr), 1);
        EXPECT_EQ(p.b->SetReceiveStatus(1, nullptr), 1);
    }
}

TEST_F(Transfer, AnnouncementWithoutASizeIsRefusedAtOnce) {
    // A sender left without an answer would wait a minute for one.
    const char* const announcements[] = {
        "<Send NF><Name><x.txt><Size><-5>",        "<Send NF><Name><x.txt><Size><abc>",
        "<Send NF><Name><x.txt><Size><>",          "<Send NF><Name><x.txt><Size><12abc>",
        "<Send NF><Name><x.txt><Size><99999999999999999999999>",
        "<Send NF><Name>x.txt<Size>3",             "<Send EV><Name><x.trg>",
    };
    for (const char* text : announcements) {
        SCOPED_TRACE(text);
        p.b->wire.clear();
        p.b->feedToken(text);
        EXPECT_EQ(tokenTexts(p.b->wire), std::vector<std::string>{"<Do Not Send>"});
        EXPECT_NE(p.b->GetFileReceiveStatus(), REC_RECEIVING);
    }
    EXPECT_TRUE(filesIn(receive).empty());
    // Spaces around the digits are the sender's right alignment.
    p.b->wire.clear();
    p.b->feedToken("<Send NF><Name><x.txt><Size><       3 >");
    EXPECT_EQ(tokenTexts(p.b->wire), std::vector<std::string>{"<OK for Send>"});
}

namespace {

// B's host knows A's site by `name`; A offers its settings list.
std::vector<std::string> offerSettingsFrom(LinkPair& p, std::string_view name, std::string_view announced = "SetList.Bin") {
    SiteInfoBlock site{};
    fixed_text::Write(site.siteName, sizeof site.siteName, std::string(name));
    p.hostB.sites.push_back(site);
    const auto a = buildAnnouncement(ID_DSVD_SEND_RS, announced, 4, 0);
    p.b->wire.clear();
    p.b->feedToken(std::string_view(reinterpret_cast<const char*>(a.data()), a.size()));
    return tokenTexts(p.b->wire);
}

}  // namespace

// Every station's settings list goes into one folder of its own directly in
// the settings folder, whatever letters the station's name holds: a plain
// name is its own folder, as before; any other is made a plain one, the same
// each time, and apart from every other name. Nothing lands elsewhere, and
// never in the receives' own hidden folder (cleared at every start).
TEST_F(Transfer, EveryStationsSettingsListHasAFolderOfItsOwn) {
    const fs::path settings = platform::programFolder() / "RSettings";
    fs::remove_all(settings);  // what other tests left
    std::string longName = "Bahnhof Süd ";
    while (longName.size() < 255) longName += "Ü";
    longName.resize(255);  // cut within a letter: the wire's field may end anywhere
    struct Case {
        std::string name;
        std::string folderStart;  // the whole folder when the name is plain
        bool plain;
    };
    const Case cases[] = {
        {"North Gate", "North Gate", true},
        {"Gare „Nord“ – Café", "Gare „Nord“ – Café", true},
        {"Gare „Nord“ – Café/Ost:1", "Gare „Nord“ – Café_Ost_1~", false},
        {"Wache S\xFC" "d \x84Ost\x93", "Wache Süd „Ost“", true},  // 8-bit: its UTF-8 spelling's folder
        {"Tor S\xFC" "d/2", "Tor Süd_2~", false},
        {"Nord/Ost", "Nord_Ost~", false},
        {"Nord\\Ost", "Nord_Ost~", false},
        {"Nord_Ost", "Nord_Ost", true},
        {"..", "_~", false},
        {".", "_~", false},
        {"../../outside", "_._outside~", false},
        {"Nord..Ost", "Nord.Ost~", false},
        {kReceivingFolderName, std::string(kReceivingFolderName + 1) + "~", false},
        {" Jürgen Öz. ", "Jürgen Öz~", false},
        {"Tor <1>?*|\"\t", "Tor _1______~", false},
        {"CON", "CON~", false},
        {"con.tar.gz", "_con.tar.gz~", false},
        {longName, "Bahnhof Süd Ü", false},
    };
    std::vector<std::string> folders;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = wireNameFolder(c.name);
        EXPECT_EQ(folder, wireNameFolder(c.name)) << "the same name, the same folder";
        if (c.plain) EXPECT_EQ(folder, c.folderStart);
        else EXPECT_EQ(folder.rfind(c.folderStart, 0), 0u) << folder;
        EXPECT_LE(folder.size(), kMaxWireFileNameBytes);
        EXPECT_TRUE(isSafeWireFileName(folder)) << folder;
        EXPECT_TRUE(ansi_text::IsUtf8(folder)) << folder;
        EXPECT_NE(folder.front(), '.');
        EXPECT_NE(folder.back(), ' ');
        EXPECT_EQ(std::find(folders.begin(), folders.end(), folder), folders.end()) << "two stations in " << folder;
        folders.push_back(folder);

        EXPECT_EQ(offerSettingsFrom(p, c.name), std::vector<std::string>{"<OK for Send>"});
        EXPECT_TRUE(fs::exists(receivingFolderOf(settings / folder) / "SetList.Bin")) << folder;
        EXPECT_EQ(p.b->SetReceiveStatus(0, nullptr), 1);  // ends it
    }
    // A list is kept under its own name, whatever name it came under.
    EXPECT_EQ(offerSettingsFrom(p, "Gare „Nord“ – Café", "../Liste: Süd"), std::vector<std::string>{"<OK for Send>"});
    EXPECT_TRUE(fs::exists(receivingFolderOf(settings / "Gare „Nord“ – Café") / "SetList.Bin"));
    EXPECT_EQ(p.b->SetReceiveStatus(0, nullptr), 1);

    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(platform::programFolder())) {
        made.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(std::count(made.begin(), made.end(), "outside"), 0);
    std::sort(folders.begin(), folders.end());
    std::vector<std::string> stations;
    for (const auto& entry : fs::directory_iterator(settings)) stations.push_back(entry.path().filename().string());
    std::sort(stations.begin(), stations.end());
    EXPECT_EQ(stations, folders);
}

// A settings list with no folder to go into (a file stands where its station's
// folder is to be made) is refused at its offer: the user is told which folder
// could not be made, and the fetch waiting for the list hears that it ended;
// the file in the way stays.
TEST_F(Transfer, ASettingsListWithoutAFolderIsRefusedAndItsFetchHearsIt) {
    const fs::path settings = platform::programFolder() / "RSettings";
    fs::create_directories(settings);
    for (const char* name : {"Gare „Nord“ – Café", "Gare „Nord“ – Café/Ost:1"}) {
        SCOPED_TRACE(name);
        p.windowB.messages.clear();
        const fs::path inTheWay = settings / wireNameFolder(name);
        const std::vector<BYTE> kept = randomBytes(30, 42);
        writeFile(inTheWay, kept);
        EXPECT_EQ(offerSettingsFrom(p, name), std::vector<std::string>{"<Do Not Send>"});
        EXPECT_EQ(p.windowB.userNotices(), std::vector<UINT>{kStrNoReceiveFolder});
        const auto ended = p.windowB.transfersEnded();
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].direction, TransferDirection::Receive);
        EXPECT_EQ(ended[0].fileKind, kFileKindRemoteSettings);
        EXPECT_EQ(ended[0].result, REC_FAILED);
        EXPECT_EQ(readFile(inTheWay), kept);
        EXPECT_NE(p.b->GetFileReceiveStatus(), REC_RECEIVING);
        fs::remove(inTheWay);
    }
}

TEST_F(Transfer, FullDiskFailsTheReceiveAndLeavesNoPartialFile) {
    // The receiver writes what arrived a window at a time: the disk fills up
    // in the middle of a file, or at the last write before the file is kept.
    struct Case {
        const char* name;
        std::size_t size;
        rlim_t limit;
        LONG sendEnd;  // the sender learns of it by a refusal, or by its check failing
    };
    const Case cases[] = {{"big.bin", 64 * 1024, 16 * 1024, SEND_REFUSED}, {"small.bin", 6000, 4096, SEND_FAILED}};
    std::signal(SIGXFSZ, SIG_IGN);
    unsigned seed = 9;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        p.windowA.messages.clear();
        p.windowB.messages.clear();
        const auto bytes = randomBytes(c.size, seed++);
        writeFile(source / c.name, bytes);
        // Only the soft limit, given back at the end: a lowered hard limit could
        // never be raised again, and the tests after this one in the same process
        // would find every file write failing.
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const rlimit limit{c.limit, before.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_EQ(run(kFileKindAny, source / c.name), c.sendEnd);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
        EXPECT_EQ(p.b->GetFileReceiveStatus(), REC_FAILED);
        const std::vector<UINT> notices = shown();
        EXPECT_NE(std::find(notices.begin(), notices.end(), kStrDiskFull), notices.end());
        EXPECT_TRUE(filesIn(receive).empty());
        std::string path;
        EXPECT_FALSE(p.b->GetReceivedFileName(path));
        EXPECT_EQ(p.a->SetSendStatus(-1, 0, nullptr), 1);
        EXPECT_EQ(p.b->SetReceiveStatus(1, nullptr), 1);  // the receiver ready for the next file
    }
}

TEST_F(Transfer, StopsRefusalsAndSilenceEndTransfersWithoutPartialFiles) {
    writeFile(source / "s.bin", randomBytes(50000, 4));
    const auto path = (source / "s.bin").string();
    // The receiver never answers the announcement.
    p.b->writeHook = [](std::vector<BYTE>&, const BYTE*, DWORD) {};
    ASSERT_EQ(p.a->SetSendStatus(1, kFileKindAny, path.c_str()), 1);
    EXPECT_EQ(p.a->SetSendStatus(1, kFileKindAny, path.c_str()), 0);  // one send at a time
    p.a->ProcessSending();
    drain();
    EXPECT_EQ(p.a->GetSendStatus(nullptr, nullptr, nullptr, nullptr, nullptr), 3);
    p.clock.ms += 60001;
    p.a->ProcessSending();
    EXPECT_EQ(p.a->GetFileSendStatus(), SEND_FAILED);
    EXPECT_EQ(shown(), std::vector<UINT>{kStrReceiverSilent});
    // The sender falls silent: after 60 s the receiver drops the partial file.
    EXPECT_EQ(p.b->GetFileReceiveStatus(), REC_RECEIVING);
    EXPECT_EQ(filesIn(receive), std::vector<std::string>{std::string(kReceivingFolderName) + "/s.bin"});
    (void)p.b->CheckTimeOuts();  // what it does to the receive is checked below
    EXPECT_EQ(p.b->GetFileReceiveStatus(), REC_TIMED_OUT);
    EXPECT_TRUE(filesIn(receive).empty());
    p.b->writeHook = nullptr;

    // Stopped by the sender in the middle: the receiver keeps nothing.
    EXPECT_EQ(p.a->SetSendStatus(-1, 0, nullptr), 1);
    EXPECT_EQ(p.b->GetReceiveStatus(nullptr, nullptr, nullptr, nullptr, nullptr), REC_TIMED_OUT);
    ASSERT_EQ(p.a->SetSendStatus(1, kFileKindAny, path.c_str()), 1);
    int blocks = 0;
    p.b->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
        // The tenth confirmation is lost, so the send waits there.
        if (std::string_view(reinterpret_cast<const char*>(data + 5), 7) == "<CRCOK>" && ++blocks == 10) return;
        wire.insert(wire.end(), data, data + length);
    };
    for (int i = 0; i < 3; ++i) {
        p.a->ProcessSending();
        drain();
    }
    EXPECT_EQ(p.a->GetFileSendStatus(), WAIT_CRC_CONFIRM);
    EXPECT_EQ(p.a->SetSendStatus(0, 0, nullptr), 1);
    drain();
    EXPECT_EQ(p.a->GetFileSendStatus(), SEND_STOPPED);
    EXPECT_EQ(p.b->GetFileReceiveStatus(), REC_STOPPED);
    EXPECT_TRUE(filesIn(receive).empty());
    p.b->writeHook = nullptr;

    // Refused by the receiver in the middle.
    EXPECT_EQ(p.a->SetSendStatus(-1, 0, nullptr), 1);
    EXPECT_EQ(p.b->SetReceiveStatus(1, nullptr), 1);  // the receiver ready for the next file
    ASSERT_EQ(p.a->SetSendStatus(1, kFileKindAny, path.c_str()), 1);
    blocks = 0;
    p.b->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
        wire.insert(wire.end(), data, data + length);
        if (std::string_view(reinterpret_cast<const char*>(data + 5), 7) == "<CRCOK>" && ++blocks == 5) {
            EXPECT_EQ(p.b->SetReceiveStatus(0, nullptr), 1);
        }
    };
    for (int i = 0; i < 3; ++i) {
        p.a->ProcessSending();
        drain();
    }
    EXPECT_EQ(p.a->GetFileSendStatus(), SEND_REFUSED);
    EXPECT_EQ(p.b->GetReceiveStatus(nullptr, nullptr, nullptr, nullptr, nullptr), REC_WAIT_USER);
    EXPECT_TRUE(filesIn(receive).empty());
}

TEST(TransferFormat, AnnouncementAndRates) {
    const auto bytes = buildAnnouncement(ID_DSVD_SEND_NF, "a.txt", 3000, (ULONGLONG{1} << 32) | 7);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text, "<Send NF><Name><a.txt><Size><    3000><Date><               1,               7>");
    const auto parsed = parseAnnouncement(bytes.data() + 9, static_cast<DWORD>(bytes.size() - 9));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "a.txt");
    EXPECT_EQ(parsed->size, 3000u);
    EXPECT_EQ(announcementToken(kFileKindEvent, true), ID_DSVD_SEND_EV);
    EXPECT_EQ(announcementToken(kFileKindEvent, false), ID_DSVD_SNDEVNT);
    EXPECT_EQ(announcementToken(49163, true), ID_DSVD_SEND_CB);

    RateInterval interval{1000, 0};
    EXPECT_EQ(sendRate(interval, 7000), -1);  // no bytes
    interval.bytes = 10000;
    EXPECT_EQ(sendRate(interval, 4000), -1);  // before 5000 ms
    EXPECT_EQ(sendRate(interval, 6000), 2000);
    EXPECT_EQ(interval.startMs, 6000u);
    LONG rate = 77;
    interval = {0, 9000};
    receiveRate(interval, 4999, rate);
    EXPECT_EQ(rate, 77);  // unchanged before 5000 ms
    receiveRate(interval, 6500, rate);
    EXPECT_EQ(rate, 1500);  // bytes per whole second
}

// A block is escaped and summed in one pass, and unescaped and summed in one
// pass: each sum is the wire checksum of the file bytes, and the round trip
// gives back the bytes taken.
TEST(TransferFormat, EscapingSumsTheFileBytesItTakes) {
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        DWORD limit;
        DWORD used;  // file bytes taken
    };
    std::vector<BYTE> blockWithMarkers(2000, 'Z');
    blockWithMarkers[10] = blockWithMarkers[20] = 0x01;
    const Case cases[] = {
        {"empty", {}, 1022, 0},
        {"plain", {'a', 'b', 'c'}, 1022, 3},
        {"markers doubled", {0x01, 'x', 0x01, 0x01}, 1022, 4},
        {"cut at the limit", std::vector<BYTE>(10, 0x01), 7, 4},
        {"two markers in a block", blockWithMarkers, 1022, 1020},
        {"random, taken whole", randomBytes(3000, 21), 8000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> escaped(c.limit + 1);
        DWORD used = 0;
        LONG sum = 0;
        const DWORD n = escapeBlock(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), c.limit, escaped.data(), used, sum);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(n, used + static_cast<DWORD>(std::count(c.bytes.begin(), c.bytes.begin() + used, BYTE{0x01})));
        EXPECT_EQ(sum, WireChecksum({c.bytes.data(), used}));
        std::vector<BYTE> back(n);
        LONG backSum = 0;
        back.resize(unescapeBlock(escaped.data(), n, back.data(), backSum));
        EXPECT_EQ(back, std::vector<BYTE>(c.bytes.begin(), c.bytes.begin() + used));
        EXPECT_EQ(backSum, sum);
    }
}

// A peer's block need not be escaped as ours are: a lone 0x01 (also as the
// last byte), three in a row, a run of any length. Unescaping copies whole
// runs; it must keep the bytes and the sum a byte-by-byte reading keeps, and
// write no more than that.
TEST(TransferFormat, UnescapingKeepsWhatAByteByByteReadingKeeps) {
    auto byteByByte = [](const std::vector<BYTE>& in) {
        std::vector<BYTE> out;
        for (std::size_t i = 0; i < in.size(); ++i) {
            out.push_back(in[i]);
            if (in[i] == 0x01 && i + 1 < in.size() && in[i + 1] == 0x01) ++i;
        }
        return out;
    };
    std::vector<std::vector<BYTE>> inputs = {{}, {0x01}, {'a', 0x01}, {0x01, 'a'}, {0x01, 0x01, 0x01}, {0x01, 0x02, 0x01}};
    for (std::size_t run = 0; run <= 6; ++run) {
        std::vector<BYTE> ones(run, 0x01);
        inputs.push_back(ones);
        ones.push_back('z');
        inputs.push_back(ones);
    }
    std::mt19937 random(5);
    for (int i = 0; i < 300; ++i) {
        std::vector<BYTE> bytes(random() % 40);
        for (BYTE& b : bytes) b = random() % 3 == 0 ? BYTE{0x01} : static_cast<BYTE>(random());
        inputs.push_back(std::move(bytes));
    }
    for (const std::vector<BYTE>& in : inputs) {
        const std::vector<BYTE> expected = byteByByte(in);
        // One guard byte past the room the call is given: it must stay.
        std::vector<BYTE> out(in.size() + 1, 0xEE);
        LONG sum = 0;
        const DWORD n = unescapeBlock(in.data(), static_cast<DWORD>(in.size()), out.data(), sum);
        ASSERT_EQ(std::vector<BYTE>(out.begin(), out.begin() + n), expected) << "from " << in.size() << " bytes";
        EXPECT_EQ(sum, WireChecksum(expected));
        EXPECT_EQ(out[in.size()], 0xEE);
    }
}

// The block check header and the block answers are written by hand; their
// bytes are those "%14ld" and the token with "<%u>" give, which peers read.
TEST(TransferFormat, CheckHeaderAndAnswerTextsAreTheWireTexts) {
    for (const LONG value : {LONG{0}, LONG{7}, LONG{-1}, LONG{123456789}, LONG{-2147483647 - 1}, LONG{2147483647}}) {
        SCOPED_TRACE(value);
        char expected[kCheckHeaderBytes];
        std::snprintf(expected, sizeof expected, "%14ld", static_cast<long>(value));
        char written[kCheckHeaderBytes];
        std::memset(written, 'x', sizeof written);
        fileBlockCheckText(value, written);
        EXPECT_STREQ(written, expected);
    }
    for (const WORD number : {WORD{0}, WORD{9}, WORD{10}, WORD{65535}}) {
        for (const WORD token : {ID_DSVD_CRCOK, ID_DSVD_CRCNOTOK}) {
            char text[40];
            const std::size_t length = blockAnswerText(tokenText(token), number, text);
            EXPECT_EQ(std::string(text, length), std::string(tokenText(token)) + "<" + std::to_string(number) + ">");
        }
    }
}

}  // namespace

// A receive killed mid-transfer leaves its file in the receives' hidden
// folder; the next start (the folders are set) clears those files, and a new
// receive of the same name makes its file new instead of writing through what
// was left there. Files of the user's named like temporary ones stay.
TEST_F(Transfer, TemporaryFilesAKilledReceiveLeftAreCleared) {
    const fs::path settings = platform::programFolder() / "RSettings" / "North Gate";
    const fs::path hidden = receivingFolderOf(receive);
    for (const fs::path& folder : {receive, special, settings}) fs::create_directories(receivingFolderOf(folder));
    fs::create_directories(hidden / "kept");  // a folder there is not ours to remove
    const std::vector<BYTE> stale = randomBytes(100, 7);
    // The settings folder is the program's own: "SetList.Bin.part" there is
    // what an earlier version's receive left under its temporary name.
    for (const fs::path& left : {hidden / "event.evt", receivingFolderOf(special) / "card.jpg",
                                 receivingFolderOf(settings) / "SetList.Bin", settings / "SetList.Bin.part",
                                 receive / "notes.txt", receive / "Notiz.part", special / "Übergabe.jpg.part"}) {
        writeFile(left, stale);
    }
    p.b->SetReceiveFolders(receive.c_str(), special.c_str());
    const std::string kept = std::string(kReceivingFolderName) + "/kept";
    EXPECT_EQ(filesIn(receive), (std::vector<std::string>{kept, "Notiz.part", "notes.txt"}));
    EXPECT_EQ(filesIn(special), std::vector<std::string>{"Übergabe.jpg.part"});
    EXPECT_TRUE(filesIn(settings).empty());
    EXPECT_EQ(readFile(receive / "Notiz.part"), stale);

    // Left again by a receive killed after the start: a link to a file
    // elsewhere, and a longer file of the same name.
    const std::vector<BYTE> outside = randomBytes(50, 8);
    writeFile(source / "outside.bin", outside);
    fs::create_symlink(source / "outside.bin", hidden / "linked.bin");
    writeFile(hidden / "longer.bin", randomBytes(5000, 9));
    for (const char* name : {"linked.bin", "longer.bin"}) {
        SCOPED_TRACE(name);
        const auto bytes = randomBytes(1500, 10);
        writeFile(source / name, bytes);
        EXPECT_EQ(run(kFileKindAny, source / name), SEND_COMPLETE);
        EXPECT_EQ(readFile(receive / name), bytes);
        EXPECT_EQ(p.a->SetSendStatus(-1, 0, nullptr), 1);
        EXPECT_EQ(p.b->SetReceiveStatus(1, nullptr), 1);  // the receiver ready for the next file
    }
    EXPECT_EQ(readFile(source / "outside.bin"), outside);
    EXPECT_EQ(filesIn(receive), (std::vector<std::string>{kept, "Notiz.part", "linked.bin", "longer.bin", "notes.txt"}));
}

// Another link setting the same receive folder (its start) leaves the file of
// a receive under way alone: the file arrives whole.
TEST_F(Transfer, AReceiveUnderWayKeepsItsFileWhenAnotherLinkStarts) {
    const auto bytes = randomBytes(50000, 13);
    writeFile(source / "Lagebericht Nord.bin", bytes);
    int blocks = 0;
    std::vector<std::string> whileReceiving;
    p.b->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
        if (std::string_view(reinterpret_cast<const char*>(data + 5), 7) == "<CRCOK>" && ++blocks == 3) {
            p.a->SetReceiveFolders(receive.c_str(), special.c_str());
            whileReceiving = filesIn(receive);
        }
        wire.insert(wire.end(), data, data + length);
    };
    EXPECT_EQ(run(kFileKindAny, source / "Lagebericht Nord.bin"), SEND_COMPLETE);
    EXPECT_EQ(whileReceiving, std::vector<std::string>{std::string(kReceivingFolderName) + "/Lagebericht Nord.bin"});
    EXPECT_EQ(readFile(receive / "Lagebericht Nord.bin"), bytes);
    EXPECT_EQ(filesIn(receive), std::vector<std::string>{"Lagebericht Nord.bin"});
    EXPECT_TRUE(shown().empty());
}

// Two receives of one name under way into one folder at once (each link
// receives the other's file) each keep a file of their own: both arrive
// whole, the second beside the first under a free name.
TEST_F(Transfer, TwoReceivesOfOneNameIntoOneFolderBothArriveWhole) {
    const fs::path fromA = source / "A" / "Übergabe.bin", fromB = source / "B" / "Übergabe.bin";
    fs::create_directories(fromA.parent_path());
    fs::create_directories(fromB.parent_path());
    const auto bytesA = randomBytes(50000, 14), bytesB = randomBytes(40000, 15);
    writeFile(fromA, bytesA);
    writeFile(fromB, bytesB);
    ASSERT_EQ(p.a->SetSendStatus(1, kFileKindAny, fromA.c_str()), 1);
    ASSERT_EQ(p.b->SetSendStatus(1, kFileKindAny, fromB.c_str()), 1);
    bool bothUnderWay = false;
    p.b->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
        bothUnderWay = bothUnderWay ||
                       (p.a->GetFileReceiveStatus() == REC_RECEIVING && p.b->GetFileReceiveStatus() == REC_RECEIVING);
        wire.insert(wire.end(), data, data + length);
    };
    for (int step = 0; step < 2000; ++step) {
        p.a->ProcessSending();
        p.b->ProcessSending();
        const bool moved = !p.a->wire.empty() || !p.b->wire.empty();
        drain();
        if (p.a->GetFileSendStatus() == SEND_COMPLETE && p.b->GetFileSendStatus() == SEND_COMPLETE) break;
        if (!moved) p.clock.ms += 7000;
    }
    EXPECT_TRUE(bothUnderWay);
    EXPECT_EQ(p.a->GetFileSendStatus(), SEND_COMPLETE);
    EXPECT_EQ(p.b->GetFileSendStatus(), SEND_COMPLETE);
    ASSERT_EQ(filesIn(receive), (std::vector<std::string>{"Übergabe (2).bin", "Übergabe.bin"}));
    const std::set<std::vector<BYTE>> arrived{readFile(receive / "Übergabe.bin"), readFile(receive / "Übergabe (2).bin")};
    EXPECT_EQ(arrived, (std::set<std::vector<BYTE>>{bytesA, bytesB}));
    EXPECT_TRUE(shown().empty());
}

// No file from the wire takes the name of the receives' own hidden folder,
// whether a receive made the folder yet or not: it is refused at its offer.
TEST_F(Transfer, NoReceivedFileTakesTheNameOfTheReceivesOwnFolder) {
    for (const bool made : {false, true}) {
        SCOPED_TRACE(made ? "folder made" : "no folder yet");
        if (made) fs::create_directories(receivingFolderOf(receive));
        p.windowB.messages.clear();
        p.b->wire.clear();
        const auto announcement = buildAnnouncement(announcementToken(kFileKindAny, false), kReceivingFolderName, 4, 0);
        p.b->feedToken(std::string_view(reinterpret_cast<const char*>(announcement.data()), announcement.size()));
        EXPECT_EQ(tokenTexts(p.b->wire), std::vector<std::string>{"<Do Not Send>"});
        EXPECT_EQ(p.windowB.userNotices(), std::vector<UINT>{kStrFolderInTheWay});
        EXPECT_EQ(fs::is_directory(receivingFolderOf(receive)), made);
    }
}

// A peer may send a file whose name ends in ".part", and the user may keep
// such files in the receive folder: they are files like any other, and stay
// when the folders are set again (the next start) or the receive folder
// changes.
TEST_F(Transfer, FilesNamedLikeTemporaryOnesStayWhenTheFoldersAreSet) {
    writeFile(receive / "Notiz.part", randomBytes(80, 30));
    const std::vector<BYTE> notes = readFile(receive / "Notiz.part");
    // The peer announces the whole name (this program's sender cuts the
    // extension to three characters): its announcement is swapped for one
    // naming the file so.
    std::map<std::string, std::vector<BYTE>> sent;
    unsigned seed = 31;
    for (const char* name : {"Übergabe.part", "Plan.part"}) {
        SCOPED_TRACE(name);
        const auto bytes = randomBytes(3000, seed++);
        writeFile(source / "sent.bin", bytes);
        p.a->writeHook = [&](std::vector<BYTE>& wire, const BYTE* data, DWORD length) {
            const auto tokens = tokenTexts(std::vector<BYTE>(data, data + length));
            if (!tokens.empty() && tokens.front() == "<Send NF>") {
                const auto announcement = buildAnnouncement(announcementToken(kFileKindAny, false), name, bytes.size(), 0);
                p.b->feedToken(std::string_view(reinterpret_cast<const char*>(announcement.data()), announcement.size()));
                return;
            }
            wire.insert(wire.end(), data, data + length);
        };
        EXPECT_EQ(run(kFileKindAny, source / "sent.bin"), SEND_COMPLETE);
        std::string path;
        ASSERT_TRUE(p.b->GetReceivedFileName(path));
        EXPECT_EQ(path, (receive / name).string());
        sent[name] = bytes;
        p.a->writeHook = nullptr;
        EXPECT_EQ(p.a->SetSendStatus(-1, 0, nullptr), 1);
        EXPECT_EQ(p.b->SetReceiveStatus(1, nullptr), 1);
    }
    p.b->SetReceiveFolders(receive.c_str(), special.c_str());
    EXPECT_EQ(p.b->SetReceiveStatus(1, special.c_str()), 1);
    EXPECT_EQ(p.b->SetReceiveStatus(1, receive.c_str()), 1);
    for (const auto& [name, bytes] : sent) EXPECT_EQ(readFile(receive / name), bytes) << name;
    EXPECT_EQ(readFile(receive / "Notiz.part"), notes);
}

// Receives into one folder at once, one ending (its file renamed out, or
// dropped) while another makes its file: the receives' own folder goes when
// the last file leaves it, and a receive that finds it gone makes it again,
// so every receive gets its file.
TEST(ReceivingFiles, AReceiveMakesItsFileWhileAnotherEndsAndTheFolderGoesAfterTheLast) {
    const fs::path folder = platform::homeFolder() / "Eingang Ærø";
    fs::create_directories(folder);
    constexpr int kReceives = 300;
    std::atomic<int> failures{0};
    auto receiver = [&](const std::string& name) {
        for (int i = 0; i < kReceives; ++i) {
            ReceivingFile file;
            const fs::path finalPath = folder / (name + " " + std::to_string(i));
            if (file.create(finalPath) != 0 || !file.writeAt(reinterpret_cast<const BYTE*>("ü"), 2, 0) ||
                file.close() != 0) {
                ++failures;
                continue;
            }
            if (i % 2 == 0) {
                file.discard();
            } else if (::rename(file.path().c_str(), finalPath.c_str()) == 0) {
                file.taken();
            } else {
                ++failures;
            }
        }
    };
    std::thread first(receiver, "Übergabe A"), second(receiver, "Übergabe B");
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(fs::exists(receivingFolderOf(folder)));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2 * (kReceives / 2));
}

// Sends the file args[1] of kind args[0] from one link to another, into the
// receive folder args[2], once the parent traces it.
VELMOOR_TEST_CHILD(traced_file_receiver) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return velmoor::testing::kCannotBeTraced;
    ::raise(SIGSTOP);
    LONG end = 0;
    {
        LinkPair p;
        joinForTransfers(p, args.at(2), args.at(2));
        end = sendToTheEnd(p, std::stoi(args.at(0)), args.at(1));
    }
    // Ends at once: the leak check at exit cannot run while traced.
    ::_exit(end == SEND_COMPLETE ? 0 : 3);
}

// A received file is on the disk before it leaves the receives' hidden folder
// for its name, and the name before the receive is done: a power cut at any
// moment leaves no received file under its name empty or partial. So for a
// user's file under its own name or the free one beside a file the folder
// holds, and for a station's settings list that replaces the one before. The
// receiver is a child process whose system calls are stopped and read.
TEST(ReceivingFiles, AReceivedFileIsOnTheDiskBeforeItTakesItsName) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the calls are read from x86-64 registers";
#else
    const fs::path source = platform::homeFolder() / "Ausgang Ærø";
    const fs::path receive = platform::homeFolder() / "Eingang Grüße";
    fs::create_directories(source);
    fs::create_directories(receive);
    const fs::path settings = platform::programFolder() / "RSettings" / "North Gate";
    fs::create_directories(settings);
    writeFile(settings / "SetList.Bin", randomBytes(7, 70));
    writeFile(receive / "Bericht Ärger.bin", randomBytes(9, 71));
    struct Case {
        const char* what;
        int kind;
        const char* name;
        fs::path stored;
    };
    const Case cases[] = {
        {"a user's file", kFileKindAny, "Übersicht ß.bin", receive / "Übersicht ß.bin"},
        {"beside a file of its name", kFileKindAny, "Bericht Ärger.bin", receive / "Bericht Ärger (2).bin"},
        {"a settings list", kFileKindRemoteSettings, "Liste é.bin", settings / "SetList.Bin"},
    };
    unsigned seed = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = randomBytes(5000, seed++);
        writeFile(source / c.name, bytes);
        std::vector<std::string> steps;
        ASSERT_NO_FATAL_FAILURE(velmoor::testing::followChildsDiskSteps(
            "traced_file_receiver", {std::to_string(c.kind), (source / c.name).string(), receive.string()}, steps));
        if (::testing::Test::IsSkipped()) return;
        EXPECT_EQ(readFile(c.stored), bytes);
        const auto naming = velmoor::testing::namingIn(steps, c.stored.string());
        ASSERT_TRUE(naming.has_value()) << "the file never took its name";
        EXPECT_EQ(fs::path(naming->from).parent_path(), receivingFolderOf(c.stored.parent_path()));
        EXPECT_TRUE(naming->onTheDiskBefore) << "the file was not on the disk when it took its name";
        EXPECT_TRUE(naming->nameOnTheDisk) << "the name was not on the disk when the receive was done";
    }
    EXPECT_EQ(filesIn(receive),
              (std::vector<std::string>{"Bericht Ärger (2).bin", "Bericht Ärger.bin", "Übersicht ß.bin"}));
#endif
}

// A receive has the system write its file out to the disk as the file
// arrives, so that the flush that keeps it at its end waits only for the last
// part: before the received file is synced, the writing out of all but at
// most its last kWriteOutBytes has been asked for. The receiver is a child
// process whose system calls are stopped and read.
TEST(ReceivingFiles, AFileIsWrittenOutToTheDiskAsItArrives) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the calls are read from x86-64 registers";
#else
    const fs::path source = platform::homeFolder() / "Ausgang Ærø";
    const fs::path receive = platform::homeFolder() / "Eingang Grüße";
    fs::create_directories(source);
    fs::create_directories(receive);
    const auto bytes = randomBytes(4 * ReceivingFile::kWriteOutBytes + 5000, 90);
    writeFile(source / "Große Übergabe.bin", bytes);
    const std::string receiving = receivingFolderOf(receive).string() + "/";
    auto child = velmoor::testing::ChildProcess::start(
        "traced_file_receiver",
        {std::to_string(kFileKindAny), (source / "Große Übergabe.bin").string(), receive.string()});
    // Up to where, from the file's start, its writing out was asked for when
    // it was synced; -1 when it never was.
    std::uint64_t writtenOut = 0;
    std::int64_t atSync = -1;
    int status = 0;
    const auto followed = velmoor::testing::followSystemCalls(
        child.pid(),
        [&](const user_regs_struct& regs) {
            const bool ours = (regs.orig_rax == SYS_sync_file_range || regs.orig_rax == SYS_fsync ||
                               regs.orig_rax == SYS_fdatasync) &&
                              velmoor::testing::openPathOf(child.pid(), regs.rdi).rfind(receiving, 0) == 0;
            if (ours && regs.orig_rax == SYS_sync_file_range && (regs.r10 & SYNC_FILE_RANGE_WRITE) != 0 &&
                regs.rsi <= writtenOut) {
                writtenOut = std::max<std::uint64_t>(writtenOut, regs.rsi + regs.rdx);
            } else if (ours && atSync < 0) {
                atSync = static_cast<std::int64_t>(writtenOut);
            }
            return true;
        },
        &status);
    if (followed == velmoor::testing::Followed::NotPermitted) GTEST_SKIP() << "tracing a child process is not permitted here";
    ASSERT_EQ(followed, velmoor::testing::Followed::ToTheEnd);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(receive / "Große Übergabe.bin"), bytes);
    ASSERT_GE(atSync, 0) << "the received file was never synced";
    EXPECT_GE(static_cast<std::uint64_t>(atSync) + ReceivingFile::kWriteOutBytes, bytes.size())
        << "when the file was synced, its writing out had been asked for up to byte " << atSync << " of "
        << bytes.size();
#endif
}
