#include "tavicore/event_file.h"

#include "tavicore/testing/event_test_support.h"
#include "platform/folders.h"
#include "platform/testing/child_process.h"
#include "platform/testing/system_calls.h"

#include <algorithm>
#include <fstream>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace eventtest;

namespace {

std::vector<Frame> sameSize(std::size_t count, std::size_t size) {
    return std::vector<Frame>(count, Frame{size, false});
}

std::vector<long long> range(long long from, long long to) {
    std::vector<long long> v;
    for (long long i = from; i <= to; ++i) {
        v.push_back(i);
    }
    return v;
}

}  // namespace

TEST(EventFile, WrittenFramesReadBackWithTheirChecksums) {
    useTestRoot();
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < 40; ++i) {
        frames.push_back(Frame{i == 7 ? 0 : 50 + i * 97, false, i < 5 ? "LPRE" : "XXXX"});
    }
    std::string path = writeEvent(key(EVENT_TYPE_AUTOMATIC, 0, 1, 3), frames);
    EXPECT_NE(path.find("/triggers/Adapter_0/Camera_1/Automatic_Trigger/Event_3.trg"),
              std::string::npos)
        << path;

    CEventFile file(9, nullptr, path.data(), "");
    tagEventHeader h{};
    file.GetEventHeader(&h);
    EXPECT_EQ(std::memcmp(h.chMagic, "VHED", 4), 0);
    EXPECT_EQ(+h.wState, 2);
    EXPECT_EQ(+h.dwSnapShotNum, 40u);
    EXPECT_EQ(+h.dwPreAlarmFrames, 5u);
    EXPECT_EQ(+h.dwWrapped, 0u);
    EXPECT_EQ(+h.dwEarliestOffset, 86u);
    EXPECT_LE(CEventFile::evCompareTime(h.ftStartTime, h.ftEndTime), 0);
    for (DWORD i = 0; i < 40; ++i) {
        tagEventSnapshot snap{};
        ASSERT_EQ(file.ReadSnapShotHeader(&snap), 1) << i;
        // The reader fills in the ordinal; the writer stored 0 there.
        tagEventSnapshot stored = snap;
        stored.dwOrdinal = 0;
        EXPECT_EQ(+snap.dwChkSum, file.CalculateChkSum(reinterpret_cast<BYTE*>(&stored), 28));
        EXPECT_EQ(+snap.dwIndex, i);
        EXPECT_EQ(+snap.dwOrdinal, std::min<DWORD>(i, h.dwSnapShotNum - 1));
        // Any magic but the two special ones is stored as an ordinary frame.
        EXPECT_EQ(std::string(snap.chMagic, 4), i < 5 ? "LPRE" : "LUMA");
        EXPECT_EQ(+snap.dwSize, frames[i].size);
        std::vector<BYTE> data(snap.dwSize + 1);
        ASSERT_EQ(file.ReadSnapShotData(data.data(), snap.dwSize, 1), 1);
        if (snap.dwSize >= 4) {
            EXPECT_EQ(serialOf(data.data(), snap.dwSize), i);
        }
    }
    // Past the newest, the newest comes again.
    for (int again = 0; again < 2; ++again) {
        tagEventSnapshot snap{};
        ASSERT_EQ(file.ReadSnapShotHeader(&snap), 1);
        EXPECT_EQ(+snap.dwIndex, 39u);
        std::vector<BYTE> data(snap.dwSize);
        ASSERT_EQ(file.ReadSnapShotData(data.data(), snap.dwSize, 1), 1);
    }
    // The file's last-write time carries the event's end.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 0);
    DWORD latest = 0;
    tagEventHeader k = key(EVENT_TYPE_AUTOMATIC, 0, 1, 0);
    ASSERT_EQ(CEventFile::evGetLatestEventIndex("", &k, &latest), 1);
    EXPECT_EQ(latest, 3u);
}

TEST(EventFile, BitmapFramesCarryTheirHeaderAndSize) {
    useTestRoot();
    tagEventHeader h = key(EVENT_TYPE_MANUAL, 1, 2, 9);
    std::string path;
    {
        CEventFile file(1, &h, static_cast<char*>(nullptr), "");
        BITMAPINFOHEADER bmp{};
        bmp.biSize = 40;
        bmp.biWidth = 16;
        bmp.biHeight = 8;
        bmp.biSizeImage = 16 * 8 * 3;
        auto image = payload(77, bmp.biSizeImage);
        tagEventSnapshot snap{};
        snap.dwSize = 5;  // wrong on purpose: the size must say what follows
        ASSERT_EQ(file.AddSnapShot(&snap, &bmp, image.data(), 0), 1);
        EXPECT_EQ(+snap.dwSize, 40u + bmp.biSizeImage);
        char name[MAX_PATH] = {};
        file.evGetFileName(name, sizeof name);
        path = name;
    }
    CEventFile file(9, nullptr, path.data(), "");
    tagEventHeader read{};
    file.GetEventHeader(&read);
    EXPECT_EQ(+read.dwWidth, 16u);
    EXPECT_EQ(+read.dwHeight, 8u);
    tagEventSnapshot snap{};
    ASSERT_EQ(file.ReadSnapShotHeader(&snap), 1);
    std::vector<BYTE> data(snap.dwSize);
    ASSERT_EQ(file.ReadSnapShotData(data.data(), snap.dwSize, 1), 1);
    BITMAPINFOHEADER stored{};
    std::memcpy(&stored, data.data(), sizeof stored);
    EXPECT_EQ(+stored.biWidth, 16);
    EXPECT_EQ(serialOf(data.data() + 40, snap.dwSize - 40), 77);
}

struct CyclicCase {
    const char* name;
    std::vector<Frame> frames;
    std::vector<long long> expected;  // serials from the earliest to the newest
    bool wrapped;
};

TEST(EventFile, CyclicFilesReadInOrderFromTheEarliestSurvivor) {
    useTestRoot();
    std::vector<CyclicCase> cases;
    {
        // Three cycles of equal frames: the last ten frames survive.
        std::vector<Frame> f = sameSize(25, 100);
        f[9].wrapAfter = f[19].wrapAfter = true;
        cases.push_back({"equal cycles", f, range(15, 24), true});
    }
    {
        // The newer cycle has larger frames: it overwrote frames 0 to 5.
        std::vector<Frame> f = sameSize(10, 100);
        f[9].wrapAfter = true;
        for (int i = 0; i < 4; ++i) {
            f.push_back(Frame{150, false});
        }
        cases.push_back({"varying sizes", f, range(6, 13), true});
    }
    {
        // The last cycle ended on the last snapshot: the file reads straight
        // through that cycle, and no frame of the overwritten cycle shows.
        std::vector<Frame> f = sameSize(10, 100);
        f[6].wrapAfter = f[9].wrapAfter = true;
        cases.push_back({"wraps on its last snapshot", f, range(7, 9), false});
    }
    {
        // A long first cycle, a short second one, and a third with large frames
        // that reaches past the second cycle's end: behind it lie only frames of
        // the first cycle, which must not be taken for survivors.
        std::vector<Frame> f = sameSize(25, 100);
        f[19].wrapAfter = f[24].wrapAfter = true;
        for (int i = 0; i < 3; ++i) {
            f.push_back(Frame{400, false});
        }
        cases.push_back({"stale frames of an older cycle", f, range(25, 27), false});
    }
    {
        // One frame wraps at once, every time.
        std::vector<Frame> f(5, Frame{64, true});
        cases.push_back({"every frame wraps", f, range(4, 4), false});
    }
    DWORD number = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = writeEvent(key(EVENT_TYPE_AUTOMATIC, 0, 0, number++), c.frames);
        tagEventHeader h{};
        auto serials = readSerials(path, DWORD(c.expected.size()) + 3, &h);
        EXPECT_EQ(+h.dwSnapShotNum, c.expected.size());
        EXPECT_EQ(+h.dwWrapped != 0, c.wrapped);
        // Every frame once, in order, then the newest again.
        std::vector<long long> want = c.expected;
        for (int i = 0; i < 3; ++i) {
            want.push_back(c.expected.back());
        }
        EXPECT_EQ(serials, want);
    }
}

TEST(EventFile, DamagedHeaderOrSnapshotBytesGiveTheirCodes) {
    useTestRoot();
    std::string path = writeEvent(key(EVENT_TYPE_AUTOMATIC, 0, 0, 1), sameSize(4, 60));
    const auto good = readBytes(path);
    ASSERT_EQ(good.size(), 86u + 4 * (32 + 60));

    for (std::size_t at = 0; at < 86; ++at) {
        SCOPED_TRACE(at);
        auto bad = good;
        bad[at] ^= 0x10;
        writeBytes(path, bad);
        CEventFile file(9, nullptr, path.data(), "");
        WORD code = 0;
        file.GetLastError(&code);
        EXPECT_EQ(code, EVERR_HEADER_CHKSUM);
    }
    const std::size_t second = 86 + 32 + 60;
    for (std::size_t at = 0; at < 32; ++at) {
        SCOPED_TRACE(at);
        auto bad = good;
        bad[second + at] ^= 0x01;
        writeBytes(path, bad);
        CEventFile file(9, nullptr, path.data(), "");
        tagEventSnapshot snap{};
        std::vector<BYTE> data(60);
        ASSERT_EQ(file.ReadSnapShotHeader(&snap), 1);
        ASSERT_EQ(file.ReadSnapShotData(data.data(), snap.dwSize, 1), 1);
        EXPECT_EQ(file.ReadSnapShotHeader(&snap), 0);
        WORD code = 0;
        file.GetLastError(&code);
        EXPECT_EQ(code, EVERR_SNAPSHOT_HEADER);
    }
    {
        // A size that passes the end of the file is refused before any read.
        auto bad = good;
        tagEventSnapshot snap{};
        std::memcpy(&snap, &bad[second], sizeof snap);
        snap.dwSize = 0x7FFFFFF0;
        snap.dwChkSum = CEventFile().CalculateChkSum(reinterpret_cast<BYTE*>(&snap), 28);
        std::memcpy(&bad[second], &snap, sizeof snap);
        writeBytes(path, bad);
        CEventFile file(9, nullptr, path.data(), "");
        std::vector<BYTE> data(60);
        ASSERT_EQ(file.ReadSnapShotHeader(&snap), 1);
        ASSERT_EQ(file.ReadSnapShotData(data.data(), snap.dwSize, 1), 1);
        EXPECT_EQ(file.ReadSnapShotHeader(&snap), 0);
        WORD code = 0;
        file.GetLastError(&code);
        EXPECT_EQ(code, EVERR_SNAPSHOT_HEADER);
    }
    {
        // Asking for more data than the snapshot holds fails with the data code.
        writeBytes(path, good);
        CEventFile file(9, nullptr, path.data(), "");
        tagEventSnapshot snap{};
        std::vector<BYTE> data(1000);
        ASSERT_EQ(file.ReadSnapShotHeader(&snap), 1);
        EXPECT_EQ(file.ReadSnapShotData(data.data(), 1000, 1), 0);
        WORD code = 0;
        file.GetLastError(&code);
        EXPECT_EQ(code, EVERR_SNAPSHOT_DATA);
    }
    struct OpenCase {
        const char* name;
        std::vector<BYTE> bytes;
        WORD code;
    };
    std::vector<OpenCase> opens = {
        {"shorter than a header", std::vector<BYTE>(good.begin(), good.begin() + 40),
         EVERR_READ_HEADER},
        {"empty", {}, EVERR_READ_HEADER},
    };
    for (const auto& c : opens) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.bytes);
        CEventFile file(9, nullptr, path.data(), "");
        WORD code = 0;
        file.GetLastError(&code);
        EXPECT_EQ(code, c.code);
    }
    std::string missing = path + ".gone";
    CEventFile file(9, nullptr, missing.data(), "");
    WORD code = 0;
    file.GetLastError(&code);
    EXPECT_EQ(code, EVERR_OPEN_READ);
}

TEST(EventFile, ModesAndCloseRules) {
    std::string root = useTestRoot();
    struct ModeCase {
        WORD mode;
        WORD code;
    };
    for (auto c : {ModeCase{3, EVERR_MODE}, ModeCase{12, EVERR_MODE}, ModeCase{99, EVERR_MODE}}) {
        SCOPED_TRACE(c.mode);
        tagEventHeader h = key(EVENT_TYPE_AUTOMATIC, 0, 0, 1);
        CEventFile file(c.mode, &h, static_cast<char*>(nullptr), "");
        WORD code = 0;
        file.GetLastError(&code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(file.HandleMode(c.mode, &h, nullptr), 0);
    }
    {
        CEventFile file(0, static_cast<tagEventHeader*>(nullptr), static_cast<char*>(nullptr), "");
        WORD code = 0;
        file.GetLastError(&code);
        EXPECT_EQ(code, EVERR_NO_HEADER);
        file.GetLastError(&code);
        EXPECT_EQ(code, 0);  // reading the code resets it
    }
    // A file closed without a snapshot is erased.
    tagEventHeader h = key(EVENT_TYPE_MANUAL, 0, 0, 5);
    std::string emptyPath;
    {
        CEventFile file(1, &h, static_cast<char*>(nullptr), "");
        char name[MAX_PATH] = {};
        ASSERT_EQ(file.evGetFileName(name, sizeof name), 1);
        emptyPath = name;
        EXPECT_TRUE(fs::exists(emptyPath));
    }
    EXPECT_FALSE(fs::exists(emptyPath));
    // The folder got its index at creation all the same.
    DWORD index = 0;
    EXPECT_EQ(CEventFile::evGetLstIdx(fs::path(emptyPath).parent_path().c_str(), &index), 1);
    EXPECT_EQ(index, 5u);

    // A clock that went back while recording: the frames stay, the end is
    // clamped to the start.
    std::string path;
    {
        CEventFile file(1, &h, static_cast<char*>(nullptr), "");
        auto bytes = payload(0, 10);
        tagEventSnapshot snap{};
        snap.dwSize = 10;
        FILETIME future{};
        CEventFile::ZoGetTime(&future);
        future.dwHighDateTime += 1000;  // about 5 days ahead
        snap.ftTime = future;
        ASSERT_EQ(file.AddSnapShot(&snap, nullptr, bytes.data(), 0), 1);
        char name[MAX_PATH] = {};
        file.evGetFileName(name, sizeof name);
        path = name;
    }
    ASSERT_TRUE(fs::exists(path));
    tagEventHeader read{};
    readSerials(path, 1, &read);
    EXPECT_EQ(CEventFile::evCompareTime(read.ftStartTime, read.ftEndTime), 0);

    // Mode 8 reads the header only and closes; mode 11 gives the name; mode 2 erases.
    {
        CEventFile reader(8, path.data(), nullptr, "", nullptr);
        WORD code = 0;
        reader.GetLastError(&code);
        EXPECT_EQ(code, 0);
        tagEventHeader got{};
        reader.GetEventHeader(&got);
        EXPECT_EQ(+got.dwEventNumber, 5u);
        EXPECT_EQ(reader.evGetFileName(nullptr, 0), 0);  // closed again
    }
    char name[MAX_PATH] = {};
    { CEventFile names(11, &h, name, ""); }
    EXPECT_EQ(std::string(name), path);
    {
        CEventFile eraser(2, &h, static_cast<char*>(nullptr), "");
        WORD code = 0;
        eraser.GetLastError(&code);
        EXPECT_EQ(code, 0);
    }
    EXPECT_FALSE(fs::exists(path));
    CEventFile eraser(2, &h, static_cast<char*>(nullptr), "");
    WORD code = 0;
    eraser.GetLastError(&code);
    EXPECT_EQ(code, EVERR_ERASE);
}

TEST(EventFile, UnknownTypeNeverReachesAnyFolder) {
    std::string root = useTestRoot();
    // A file beside the tree that an erase on an empty folder would reach.
    std::string bystander = root + "/keep.me";
    writeBytes(bystander, {1, 2, 3});
    fs::path cwdFile = fs::current_path() / "Event_0.trg";
    for (DWORD type : {DWORD(0), DWORD(128), DWORD(0x1000), DWORD(0x20000)}) {
        SCOPED_TRACE(type);
        tagEventHeader h = key(type, 0, 0, 0);
        char folder[MAX_PATH] = "untouched";
        EXPECT_EQ(CEventFile::evMakePathName("", &h, folder, sizeof folder), 0);
        for (WORD mode : {WORD(0), WORD(1), WORD(2), WORD(4), WORD(6)}) {
            char dest[MAX_PATH] = {};
            std::snprintf(dest, sizeof dest, "%s/copy", root.c_str());
            CEventFile file(mode, &h, dest, "");
            WORD code = 0;
            file.GetLastError(&code);
            EXPECT_NE(code, 0) << mode;
        }
    }
    EXPECT_TRUE(fs::exists(bystander));
    EXPECT_FALSE(fs::exists(cwdFile));
}

// Events copied to a folder of the user's are made as any file the user
// makes: their permissions follow the umask.
TEST(EventFile, CopiesToAFolderFollowTheUmask) {
    const std::string root = useTestRoot();
    tagEventHeader h = key(EVENT_TYPE_AUTOMATIC, 0, 2, 1);
    writeEvent(h, sameSize(2, 10));
    struct Case {
        mode_t umask;
        fs::perms wanted;
    };
    const Case cases[] = {
        {077, fs::perms::owner_read | fs::perms::owner_write},
        {002, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                  fs::perms::others_read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.umask);
        const fs::path dest = fs::path(root) / ("Ausfuhr Gr\xC3\xBC\xC3\x9F" "e " + std::to_string(c.umask));
        std::string destName = dest.string();
        const mode_t before = ::umask(c.umask);
        WORD code = 1;
        {
            CEventFile copier(6, &h, destName.data(), "");
            copier.GetLastError(&code);
        }
        ::umask(before);
        EXPECT_EQ(code, 0);
        int copies = 0;
        for (const auto& entry : fs::directory_iterator(dest)) {
            ++copies;
            EXPECT_EQ(entry.status().permissions(), c.wanted) << entry.path();
        }
        EXPECT_EQ(copies, 1);
    }
}

TEST(EventFile, EraseAllRemovesFilesButNeverFollowsLinks) {
    std::string root = useTestRoot();
    fs::path outside = fs::path(root).parent_path() / "outside";
    fs::create_directories(outside / "sub");
    writeBytes((outside / "precious.trg").string(), {9});
    writeBytes((outside / "sub" / "deep.trg").string(), {9});

    tagEventHeader h = key(EVENT_TYPE_AUTOMATIC, 0, 3, 1);
    std::string path = writeEvent(h, sameSize(2, 10));
    fs::path folder = fs::path(path).parent_path();
    fs::create_symlink(outside / "precious.trg", folder / "Event_9.trg");
    fs::create_directory_symlink(outside, folder / "linked");
    {
        CEventFile all(4, &h, static_cast<char*>(nullptr), "");
        WORD code = 0;
        all.GetLastError(&code);
        EXPECT_EQ(code, 0);
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::is_symlink(folder / "Event_9.trg"));
    EXPECT_TRUE(fs::exists(outside / "precious.trg"));

    // Erasing the whole tree takes the link, never what it points to.
    fs::path tree = fs::path(root) / "triggers";
    EXPECT_EQ(CEventFile::EraseDir(tree.c_str()), 1);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(outside / "sub" / "deep.trg"));
    EXPECT_TRUE(fs::exists(outside / "precious.trg"));

    for (const char* refused : {"", "/", ".", "a/../..", "../x"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(CEventFile::EraseDir(refused), 0);
    }
    // A link given as the folder itself is not followed either.
    fs::create_directory_symlink(outside, fs::path(root) / "alias");
    EXPECT_EQ(CEventFile::EraseDir((fs::path(root) / "alias").c_str()), 0);
    EXPECT_TRUE(fs::exists(outside / "sub" / "deep.trg"));
}

TEST(EventFile, EditNeverDeletesAFileItCannotOpen) {
    useTestRoot();
    tagEventHeader h = key(EVENT_TYPE_AUTOMATIC, 0, 0, 2);
    std::string path = writeEvent(h, sameSize(2, 10));
    // Something in the file's place that cannot be opened for writing.
    fs::remove(path);
    fs::create_directory(path);
    writeBytes(path + "/inside", {1});
    CEventFile file(11, &h, static_cast<char*>(nullptr), "");
    EXPECT_EQ(file.EditEventFile(), 0);
    WORD code = 0;
    file.GetLastError(&code);
    EXPECT_EQ(code, EVERR_CREATE);
    EXPECT_TRUE(fs::exists(path + "/inside"));
}

// --- a recording that dies mid-write ---------------------------------------------

namespace {

// Frame sizes repeat every 7 frames, so within a cycle every 7th snapshot lands
// exactly where the cycle before had one (as the first of a cycle always does):
// the places where an older cycle's header could vouch for new bytes.
std::size_t recordedFrameSize(DWORD serial) { return 500 + (serial % 7) * 60; }

// The size of the recorder's mark that a frame is done: no other write has it.
constexpr std::size_t kFrameMarkBytes = 13;

// Writes `frames` frames into event 1 of camera 0 under the parent's trace,
// wrapping after every `cycle` frames when cycle > 0. After each frame it writes
// a mark of its own size to the progress file: the parent's sign that the frame
// is whole. Then it waits to be killed.
int recordUnderTrace(const std::vector<std::string>& args) {
    useTestRoot();
    const int cycle = std::stoi(args.at(0));
    const DWORD frames = DWORD(std::stoul(args.at(1)));
    std::string progress = (platform::homeFolder() / "progress").string();
    int fd = ::open(progress.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        return velmoor::testing::kCannotBeTraced;
    }
    ::raise(SIGSTOP);
    tagEventHeader h = key(EVENT_TYPE_AUTOMATIC, 0, 0, 1);
    CEventFile file(1, &h, static_cast<char*>(nullptr), "");
    for (DWORD i = 0; i < frames; ++i) {
        auto bytes = payload(i, recordedFrameSize(i));
        tagEventSnapshot snap{};
        snap.dwSize = DWORD(bytes.size());
        bool wrap = cycle > 0 && (i + 1) % DWORD(cycle) == 0;
        if (!file.AddSnapShot(&snap, nullptr, bytes.data(), wrap ? 1 : 0)) {
            return 3;
        }
        char mark[kFrameMarkBytes] = {};
        if (std::snprintf(mark, sizeof mark, "frame %u", unsigned(i)) < 0) {  // cut to the mark's size
            return 6;
        }
        if (::pwrite(fd, mark, sizeof mark, 0) != ssize_t(sizeof mark)) {
            return 4;
        }
    }
    for (;;) {
        ::pause();
    }
}

// What a reader makes of the file as a writer killed right now leaves it, with
// `done` frames finished: whole frames only, in order, without a gap, ending
// with the newest finished one; a wrapping file keeps at least half a cycle.
::testing::AssertionResult readsWholeFrames(const std::string& path, DWORD done, int cycle) {
    if (done == 0) {
        return ::testing::AssertionSuccess();
    }
    tagEventHeader read{};
    {
        CEventFile header(8, const_cast<char*>(path.c_str()), nullptr, "", nullptr);
        header.GetEventHeader(&read);
    }
    auto serials = readSerials(path, read.dwSnapShotNum);
    std::string seen;
    for (long long v : serials) {
        seen += " " + std::to_string(v);
    }
    auto failure = [&](const char* what) {
        return ::testing::AssertionFailure()
               << what << " after " << done << " frames; read:" << seen;
    };
    if (serials.empty() || serials.size() != read.dwSnapShotNum) {
        return failure("not every counted frame reads");
    }
    for (std::size_t i = 0; i < serials.size(); ++i) {
        if (serials[i] < 0) {
            return failure("a frame that was never whole");
        }
        if (i > 0 && serials[i] != serials[i - 1] + 1) {
            return failure("frames out of order");
        }
    }
    if (serials.back() != (long long)done - 1) {
        return failure("the newest whole frame is missing");
    }
    if (cycle == 0 ? serials.front() != 0
                   : serials.size() < std::min<std::size_t>(done, std::size_t(cycle) / 2)) {
        return failure("whole frames were lost");
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

VELMOOR_TEST_CHILD(event_recorder) { return recordUnderTrace(args); }

// The recorder is stopped before each of its writes to the event file, and the
// file is read as a kill at that moment would leave it; at the end it is killed
// for real in the middle of a frame.
TEST(EventFile, RecordingKilledAtAnyWriteYieldsEveryCompleteFrame) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the write stops read x86-64 registers";
#else
    useTestRoot();
    for (int cycle : {0, 11}) {
        SCOPED_TRACE(cycle);
        const DWORD frames = cycle == 0 ? 12 : 4 * DWORD(cycle) + 9;
        tagEventHeader h = key(EVENT_TYPE_AUTOMATIC, 0, 0, 1);
        char name[MAX_PATH] = {};
        { CEventFile names(11, &h, name, ""); }
        fs::remove(name);
        auto child = velmoor::testing::ChildProcess::start(
            "event_recorder", {std::to_string(cycle), std::to_string(frames)});
        DWORD done = 0;
        int points = 0;
        int inFrame = 0;
        bool torn = false;
        int status = 0;
        const auto followed = velmoor::testing::followSystemCalls(
            child.pid(),
            [&](const user_regs_struct& regs) {
                if (regs.orig_rax != SYS_pwrite64 && regs.orig_rax != SYS_pwritev) {
                    return true;
                }
                if (regs.orig_rax == SYS_pwrite64 && regs.rdx == kFrameMarkBytes) {
                    done += 1;  // the mark that the frame before it is whole
                    inFrame = 0;
                    if (done == frames) {
                        EXPECT_EQ(::kill(child.pid(), SIGKILL), 0);
                        return false;
                    }
                    return true;
                }
                ++points;
                ++inFrame;
                torn = !readsWholeFrames(name, done, cycle);
                EXPECT_FALSE(torn) << "stopped before write " << points;
                if (torn || (done + 1 == frames && inFrame == 2)) {
                    // The last frame is killed for real between two of its writes.
                    EXPECT_EQ(::kill(child.pid(), SIGKILL), 0);
                    return false;
                }
                return true;
            },
            &status);
        if (followed == velmoor::testing::Followed::NotPermitted) {
            GTEST_SKIP() << "tracing a child process is not permitted here";
        }
        ASSERT_EQ(followed, velmoor::testing::Followed::Stopped) << "the recorder ended after " << done << " frames";
        ASSERT_FALSE(torn);
        EXPECT_EQ(child.wait(std::chrono::seconds(10)), 128 + SIGKILL);
        EXPECT_GE(points, int(frames) * 2);
        EXPECT_TRUE(readsWholeFrames(name, done, cycle)) << "after the kill";
        fs::remove(name);
    }
#endif
}

// Kinds 8 and 16 export one file under a fixed name: the newest event by its
// time, whatever the order of the names ("Event_9" sorts after "Event_10").
TEST(EventFile, ExportOfASingleNameKeepsTheNewestEvent) {
    std::string root = useTestRoot();
    struct Case {
        DWORD type;
        const char* fixedName;
        DWORD newest;
    };
    const Case cases[] = {{EVENT_TYPE_DOA, "DOAEvent.trg", 10},
                          {EVENT_TYPE_DOA, "DOAEvent.trg", 9},
                          {EVENT_TYPE_REMOTE_MANUAL, "HDEvent.trg", 10},
                          {EVENT_TYPE_REMOTE_MANUAL, "HDEvent.trg", 9}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " newest " + std::to_string(c.newest));
        const WORD camera = WORD(4 + n);
        std::string target = root + "/single/" + std::to_string(n++);
        for (DWORD number : {9u, 10u}) {
            // The event's frame count tells which one was copied.
            std::string path =
                writeEvent(key(c.type, 0, camera, number), sameSize(number == c.newest ? 3 : 1, 10));
            auto bytes = readBytes(path);
            tagEventHeader h{};
            std::memcpy(&h, bytes.data(), sizeof h);
            h.ftEndTime.dwHighDateTime = number == c.newest ? 0x01E00000 : 0x01D00000;
            h.dwChkSum = CEventFile().CalculateChkSum(reinterpret_cast<BYTE*>(&h), 82);
            std::memcpy(bytes.data(), &h, sizeof h);
            writeBytes(path, bytes);
        }
        tagEventHeader k = key(c.type, 0, camera, 1);
        {
            CEventFile exporter(6, &k, target.data(), "");
            WORD code = 0;
            exporter.GetLastError(&code);
            EXPECT_EQ(code, 0);
        }
        tagEventHeader copied{};
        readSerials(target + "/" + c.fixedName, 0, &copied);
        EXPECT_EQ(+copied.dwSnapShotNum, 3u);
        EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator{}), 1);
    }
}

TEST(EventFile, CopiesIntoTheDatabaseToAFolderAndForDispatch) {
    std::string root = useTestRoot();
    // A received file (kind 16) goes into the database as a manual event under
    // the next number of its station's folder.
    std::string received = writeEvent(key(EVENT_TYPE_REMOTE_MANUAL, 1, 1, 40), sameSize(3, 70));
    std::string incoming = root + "/incoming.trg";
    fs::rename(received, incoming);
    writeEvent(key(EVENT_TYPE_MANUAL, 1, 1, 6), sameSize(1, 10), "{ST-9}");
    tagEventHeader dest{};
    char copy[MAX_PATH] = {};
    {
        CEventFile mover(7, incoming.data(), nullptr, "{ST-9}", nullptr);
        WORD code = 0;
        mover.GetLastError(&code);
        ASSERT_EQ(code, 0);
        mover.evGetLastDestinationHeader(&dest);
        mover.evGetLastFileName(copy, sizeof copy);
    }
    EXPECT_EQ(+dest.dwType, EVENT_TYPE_MANUAL);
    EXPECT_EQ(+dest.dwEventNumber, 7u);
    EXPECT_EQ(std::string(copy),
              root + "/TriggersMoviesDB/{ST-9}/triggers/Adapter_1/Camera_1/Manual_Trigger/Event_7.trg");
    tagEventHeader h{};
    EXPECT_EQ(readSerials(copy, 3, &h), (std::vector<long long>{0, 1, 2}));
    EXPECT_EQ(+h.dwEventNumber, 7u);
    EXPECT_TRUE(fs::exists(incoming));
    {
        CEventFile bad(7, (root + "/none.trg").data(), nullptr, "", nullptr);
        WORD code = 0;
        bad.GetLastError(&code);
        EXPECT_EQ(code, EVERR_MODE);
    }

    // Dispatch checks that the file on disk is the event the caller means.
    CEventFile dispatch;
    char out[MAX_PATH] = {};
    EXPECT_EQ(dispatch.evMakeFileForDispatch(&h, "{ST-9}", out), 1);
    EXPECT_EQ(std::string(out), copy);
    tagEventHeader other = h;
    other.ftStartTime.dwLowDateTime ^= 1;
    EXPECT_EQ(dispatch.evMakeFileForDispatch(&other, "{ST-9}", out), 0);

    // Mode 6 copies a folder's events elsewhere; a remote manual event takes the
    // fixed name.
    tagEventHeader k = key(EVENT_TYPE_REMOTE_MANUAL, 2, 2, 1);
    writeEvent(k, sameSize(1, 10));
    std::string target = root + "/export/deep";
    {
        CEventFile exporter(6, &k, target.data(), "");
        WORD code = 0;
        exporter.GetLastError(&code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(exporter.HandleMode(6, &k, target.data()), 1);
    }
    EXPECT_TRUE(fs::exists(target + "/HDEvent.trg"));
    tagEventHeader none = key(EVENT_TYPE_LAPSE_MANUAL, 2, 2, 1);
    CEventFile nothing(6, &none, target.data(), "");
    EXPECT_EQ(nothing.HandleMode(6, &none, target.data()), 0);  // nothing to copy

    // Old files with times in seconds are brought forward frame by frame.
    tagEventHeader old = key(EVENT_TYPE_AUTOMATIC, 3, 3, 1);
    std::string oldPath = writeEvent(old, sameSize(2, 30));
    // Its header claims far more snapshots than it holds.
    auto bytes = readBytes(oldPath);
    tagEventHeader claimed{};
    std::memcpy(&claimed, bytes.data(), sizeof claimed);
    claimed.dwSnapShotNum = 1000000;
    claimed.dwChkSum = CEventFile().CalculateChkSum(reinterpret_cast<BYTE*>(&claimed), 82);
    std::memcpy(bytes.data(), &claimed, sizeof claimed);
    writeBytes(oldPath, bytes);
    CEventFile converter;
    std::string newPath = root + "/converted.trg";
    ASSERT_EQ(converter.evEventFileTimeConvert(oldPath.c_str(), newPath.c_str(), 1), 1);
    tagEventHeader converted{};
    EXPECT_EQ(readSerials(newPath, 3, &converted), (std::vector<long long>{0, 1, 1}));
    EXPECT_EQ(+converted.dwSnapShotNum, 2u);
}

// A file brought into the old form (times as seconds since 1970) and one
// brought back from it are dated on disk when their event was: the old form's
// times are not taken for moments of 1601, which the file system keeps as 1901.
TEST(EventFile, AFileConvertedEitherWayIsDatedOnDiskAsItsEvent) {
    const std::string root = useTestRoot();
    const std::time_t before = std::time(nullptr);
    const std::string recorded = writeEvent(key(EVENT_TYPE_AUTOMATIC, 0, 2, 1), sameSize(3, 20));
    const std::time_t after = std::time(nullptr);
    const std::string oldForm = root + "/Wache S\xC3\xBC" "d alt.trg";
    const std::string newForm = root + "/Wache S\xC3\xBC" "d neu.trg";
    struct Case {
        std::string from, to;
        short direction;
        DWORD startHigh;  // 0: the old form's seconds
    };
    for (const Case& c : {Case{recorded, oldForm, 2, 0}, Case{oldForm, newForm, 1, 1}}) {
        SCOPED_TRACE(c.direction);
        ASSERT_EQ(CEventFile().evEventFileTimeConvert(c.from.c_str(), c.to.c_str(), c.direction), 1);
        std::string path = c.to;
        tagEventHeader header{};
        CEventFile(9, nullptr, path.data(), "").GetEventHeader(&header);
        EXPECT_EQ(header.ftStartTime.dwHighDateTime == 0 ? 0u : 1u, c.startHigh);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_GE(st.st_mtime, before);
        EXPECT_LE(st.st_mtime, after);
    }
}

// An event file named by its caller is used under its whole name, however
// long: under folders of two-byte letters far past 260 bytes it is read, made,
// copied into the database and copied out. Its name is handed only to a
// buffer that holds it whole: a shorter one gets nothing, never a cut name.
TEST(EventFile, ANameOfTwoByteLettersPast260BytesIsUsedWhole) {
    const std::string root = useTestRoot();
    const auto letters = [](const char* letter, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += letter;
        return out;
    };
    const std::string folder =
        root + "/Ablage " + letters("\xC3\xBC", 110) + "/Kamera \xE2\x80\x9E" + letters("\xC3\xA4", 110) + "\xE2\x80\x9C";
    fs::create_directories(folder);
    const std::string event = folder + "/Ereignis S\xC3\xBC" "d.trg";
    fs::copy_file(writeEvent(key(EVENT_TYPE_AUTOMATIC, 0, 1, 3), sameSize(4, 60)), event);
    ASSERT_GT(event.size(), std::size_t(MAX_PATH) + 200);

    // Read (mode 9).
    EXPECT_EQ(readSerials(event, 4), (std::vector<long long>{0, 1, 2, 3}));
    // Its name: whole into a buffer that holds it, else nothing.
    {
        CEventFile file(9, nullptr, const_cast<char*>(event.c_str()), "");
        std::vector<char> whole(event.size() + 1, 'x');
        EXPECT_EQ(file.evGetFileName(whole.data(), DWORD(whole.size())), 1);
        EXPECT_EQ(std::string(whole.data()), event);
        char shorter[MAX_PATH];
        std::memset(shorter, 'x', sizeof shorter);
        EXPECT_EQ(file.evGetFileName(shorter, sizeof shorter), 0);
        EXPECT_STREQ(shorter, "");
        std::memset(shorter, 'x', sizeof shorter);
        EXPECT_EQ(file.evGetLastFileName(shorter, sizeof shorter), 0);
        EXPECT_STREQ(shorter, "");
    }
    // Made under such a name (mode 10), it reads back whole.
    const std::string made = folder + "/Neu " + letters("\xC3\xB6", 20) + ".trg";
    {
        tagEventHeader h = key(EVENT_TYPE_AUTOMATIC, 0, 1, 4);
        CEventFile file(10, &h, const_cast<char*>(made.c_str()), "");
        WORD code = 0;
        file.GetLastError(&code);
        ASSERT_EQ(code, 0);
        auto bytes = payload(0, 80);
        tagEventSnapshot snap{};
        std::memcpy(snap.chMagic, "LUMA", 4);
        snap.dwSize = DWORD(bytes.size());
        EXPECT_EQ(file.AddSnapShot(&snap, nullptr, bytes.data(), 0), 1);
    }
    EXPECT_EQ(readSerials(made, 1), (std::vector<long long>{0}));
    // Copied into the database from there (mode 7).
    {
        CEventFile mover(7, const_cast<char*>(event.c_str()), nullptr, "", nullptr);
        WORD code = 0;
        mover.GetLastError(&code);
        EXPECT_EQ(code, 0);
        char copy[MAX_PATH] = {};
        EXPECT_EQ(mover.evGetLastFileName(copy, sizeof copy), 1);
        EXPECT_EQ(readSerials(copy, 4), (std::vector<long long>{0, 1, 2, 3}));
    }
    // A camera's events copied out into such a folder (mode 6).
    tagEventHeader remote = key(EVENT_TYPE_REMOTE_MANUAL, 2, 2, 1);
    writeEvent(remote, sameSize(2, 10));
    const std::string target = folder + "/Ausfuhr " + letters("\xC3\xA9", 60);
    {
        CEventFile exporter(6, &remote, const_cast<char*>(target.c_str()), "");
        WORD code = 0;
        exporter.GetLastError(&code);
        EXPECT_EQ(code, 0);
    }
    EXPECT_EQ(readSerials(target + "/HDEvent.trg", 2), (std::vector<long long>{0, 1}));
    // Nothing was written anywhere else in the folder.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{fs::path(event).filename().string(), fs::path(made).filename().string(),
                                            fs::path(target).filename().string()}));
}

TEST(EventFile, CameraListOperationErasesThatCameraOnly) {
    useTestRoot();
    std::string mine = writeEvent(key(EVENT_TYPE_MANUAL, 0, 4, 1), sameSize(1, 10), "{S-1}");
    std::string other = writeEvent(key(EVENT_TYPE_MANUAL, 0, 5, 1), sameSize(1, 10), "{S-1}");
    tagEventDirListCamera list{};
    list.dwType = EVENT_TYPE_MANUAL;
    list.wCamera = 4;
    std::strcpy(list.szStation, "{S-1}");
    {
        CEventFile eraser(4, &list, static_cast<char*>(nullptr), nullptr);
        WORD code = 0;
        eraser.GetLastError(&code);
        EXPECT_EQ(code, 0);
    }
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(other));
    // A list of a kind the tree does not know erases nothing.
    list.dwType = 0x300;
    list.wCamera = 5;
    CEventFile eraser(4, &list, static_cast<char*>(nullptr), nullptr);
    WORD code = 0;
    eraser.GetLastError(&code);
    EXPECT_NE(code, 0);
    EXPECT_TRUE(fs::exists(other));
}

TEST(EventFile, AWalkThatMissesItsMarksStillEndsOnTheNewest) {
    useTestRoot();
    std::vector<Frame> frames = sameSize(12, 100);
    frames[7].wrapAfter = true;  // frames 2..7 survive behind 8..11
    std::string path = writeEvent(key(EVENT_TYPE_AUTOMATIC, 0, 0, 1), frames);
    auto good = readBytes(path);
    tagEventHeader h{};
    std::memcpy(&h, good.data(), sizeof h);
    ASSERT_EQ(+h.dwWrapped, 1u);
    struct Lie {
        const char* name;
        DWORD wrapDelta;  // added to the wrap offset
        DWORD lastDelta;  // added to the last offset
    };
    for (const Lie& lie : {Lie{"wrap between snapshots", DWORD(-50), 0}, Lie{"last between snapshots", 0, DWORD(-50)}}) {
        SCOPED_TRACE(lie.name);
        tagEventHeader bad = h;
        bad.dwWrapOffset += lie.wrapDelta;
        bad.dwLastOffset += lie.lastDelta;
        bad.dwChkSum = CEventFile().CalculateChkSum(reinterpret_cast<BYTE*>(&bad), 82);
        auto bytes = good;
        std::memcpy(bytes.data(), &bad, sizeof bad);
        writeBytes(path, bytes);
        CEventFile file(9, nullptr, path.data(), "");
        long long previous = -1;
        int repeats = 0;
        for (int step = 0; step < 60 && repeats < 5; ++step) {
            tagEventSnapshot snap{};
            if (!file.ReadSnapShotHeader(&snap)) {
                break;  // a header that is not there ends the walk too
            }
            std::vector<BYTE> data(snap.dwSize);
            ASSERT_EQ(file.ReadSnapShotData(data.data(), snap.dwSize, 1), 1);
            long long serial = serialOf(data.data(), data.size());
            ASSERT_GE(serial, previous) << "the walk went round";
            repeats += serial == previous ? 1 : 0;
            previous = serial;
        }
        EXPECT_EQ(repeats, 5) << "the walk never settled on one frame";
    }
}

// Each recorder numbers a new event one past the folder's index file, or past
// the newest file when that index is gone. Whatever left the index behind the
// folder, a new event takes a number no file has, and every filed event keeps
// its frames.
TEST(EventFile, ANewEventNeverLandsOnAFiledOne) {
    useTestRoot();
    const char* station = "Ostflügel Süd";
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> leaveIndexBehind;
    };
    const std::string index = "/LastEvnt.idx";
    const Case cases[] = {
        // A writer killed between emptying the index file and writing it.
        {"the index file empty", [&](const std::string& f) { fs::resize_file(f + index, 0); }},
        {"the index file gone", [&](const std::string& f) { fs::remove(f + index); }},
        // An older copy of the folder's index brought back.
        {"the index file older", [&](const std::string& f) { writeBytes(f + index, {1, 0, 0, 0}); }},
    };
    WORD camera = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Events 1 to 3; event 1 was received from the site and carries the
        // site's clock, which runs ahead: it is the newest by its time.
        std::vector<std::vector<BYTE>> filed;
        std::string folder;
        for (DWORD n = 1; n <= 3; ++n) {
            const std::string path =
                writeEvent(key(EVENT_TYPE_MANUAL, 0, camera, n), sameSize(n + 1, 40 + n), station);
            filed.push_back(readBytes(path));
            folder = fs::path(path).parent_path().string();
        }
        const timespec ahead[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/Event_1.trg").c_str(), ahead, 0), 0);
        c.leaveIndexBehind(folder);

        // Two new events, numbered as the recorders number them.
        for (DWORD expected : {4u, 5u}) {
            tagEventHeader h = key(EVENT_TYPE_MANUAL, 0, camera, 0);
            DWORD latest = 0;
            ASSERT_EQ(CEventFile::evGetLatestEventIndex(station, &h, &latest), 1);
            h.dwEventNumber = latest + 1;
            const std::string path = writeEvent(h, sameSize(2, 90), station);
            EXPECT_EQ(path, folder + "/Event_" + std::to_string(expected) + ".trg");
            EXPECT_EQ(+headerOf(path).dwEventNumber, expected);
            EXPECT_EQ(readSerials(path, 2), range(0, 1));
            EXPECT_EQ(readBytes(folder + index),
                      (std::vector<BYTE>{BYTE(expected), 0, 0, 0}));
        }
        for (DWORD n = 1; n <= 3; ++n) {
            EXPECT_TRUE(readBytes(folder + "/Event_" + std::to_string(n) + ".trg") == filed[n - 1])
                << "event " << n << " was written over";
        }
        ++camera;
    }
}

// Recorders of one folder and the copying of received events into it, all at
// once: each new event takes a number of its own, whatever number its writer
// chose, so no event is written over or mixed with another and each file's
// header carries the number of its name.
TEST(EventFile, WritersAtOnceEachTakeANumberOfTheirOwn) {
    const std::string root = useTestRoot();
    const char* station = "Nordtor Ærø";
    constexpr int kRecorders = 3;
    constexpr int kEventsEach = 30;
    constexpr int kCopies = 30;
    // Every event is told by the size of its frames: recorder r's event i has
    // frames of 1000 + 100 r + i bytes, received event j frames of 2000 + j.
    std::vector<std::string> received;
    for (int j = 0; j < kCopies; ++j) {
        const std::string written =
            writeEvent(key(EVENT_TYPE_REMOTE_MANUAL, 0, 5, DWORD(j + 1)), sameSize(2, 2000 + j));
        received.push_back(root + "/empfangen " + std::to_string(j) + " ü.trg");
        fs::rename(written, received.back());
    }
    std::vector<std::thread> writers;
    for (int r = 0; r < kRecorders; ++r) {
        writers.emplace_back([r, station] {
            for (int i = 0; i < kEventsEach; ++i) {
                tagEventHeader h = key(EVENT_TYPE_MANUAL, 0, 5, 0);
                DWORD latest = 0;
                EXPECT_EQ(CEventFile::evGetLatestEventIndex(station, &h, &latest), 1);
                h.dwEventNumber = latest + 1;
                writeEvent(h, sameSize(2, std::size_t(1000 + 100 * r + i)), station);
            }
        });
    }
    writers.emplace_back([&received, station] {
        for (const std::string& source : received) {
            CEventFile mover(7, const_cast<char*>(source.c_str()), nullptr, station, nullptr);
            WORD code = 0;
            mover.GetLastError(&code);
            EXPECT_EQ(code, 0) << source;
        }
    });
    for (std::thread& writer : writers) {
        writer.join();
    }

    const fs::path folder =
        fs::path(root) / "TriggersMoviesDB" / station / "triggers/Adapter_0/Camera_5/Manual_Trigger";
    std::multiset<std::size_t> sizes;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "LastEvnt.idx") {
            continue;
        }
        SCOPED_TRACE(name);
        DWORD number = 0;
        ASSERT_EQ(std::sscanf(name.c_str(), "Event_%u.trg", &number), 1) << "a stray file";
        EXPECT_EQ(name, "Event_" + std::to_string(number) + ".trg");
        EXPECT_EQ(+headerOf(entry.path().string()).dwEventNumber, number);
        const std::vector<std::vector<BYTE>> frames = playBack(entry.path().string());
        ASSERT_EQ(frames.size(), 2u);
        for (std::size_t f = 0; f < frames.size(); ++f) {
            EXPECT_EQ(serialOf(frames[f].data(), frames[f].size()), (long long)f);
        }
        sizes.insert(frames[0].size());
    }
    std::multiset<std::size_t> expected;
    for (int r = 0; r < kRecorders; ++r) {
        for (int i = 0; i < kEventsEach; ++i) {
            expected.insert(std::size_t(1000 + 100 * r + i));
        }
    }
    for (int j = 0; j < kCopies; ++j) {
        expected.insert(std::size_t(2000 + j));
    }
    EXPECT_TRUE(sizes == expected) << sizes.size() << " events filed of " << expected.size();
}

namespace {

// The events storage of the copying tests, under a name with letters outside
// ASCII; a child process finds it from the home it shares.
std::string useCopyingRoot() {
    useTestRoot();
    const fs::path root = platform::homeFolder() / "Ablage Ærø";
    fs::create_directories(root);
    evSetEventsStorageRoot(root.c_str());
    return root.string();
}

}  // namespace

// Copies the received event args[0] into the events database of station
// args[1] once the parent traces it.
VELMOOR_TEST_CHILD(event_copier) {
    useCopyingRoot();
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        return velmoor::testing::kCannotBeTraced;
    }
    ::raise(SIGSTOP);
    WORD code = 0;
    {
        CEventFile mover(7, const_cast<char*>(args.at(0).c_str()), nullptr, args.at(1).c_str(), nullptr);
        mover.GetLastError(&code);
    }
    // Ends at once: the leak check at exit cannot run while traced.
    ::_exit(code);
}

// A received event's copy is on the disk before it takes its number's name,
// and the name before the copy is done: a power cut at any moment leaves no
// event under a good name that is empty or partial. The copier is a child
// process whose system calls are stopped and read.
TEST(EventFile, AReceivedEventsCopyIsOnTheDiskBeforeItTakesItsName) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the calls are read from x86-64 registers";
#else
    const std::string root = useCopyingRoot();
    const char* station = "Südtor Ærø";
    const std::string source = root + "/empfangen Grüße.trg";
    fs::rename(writeEvent(key(EVENT_TYPE_REMOTE_MANUAL, 0, 5, 1), sameSize(3, 4000)), source);
    std::vector<std::string> steps;
    ASSERT_NO_FATAL_FAILURE(velmoor::testing::followChildsDiskSteps("event_copier", {source, station}, steps));
    if (::testing::Test::IsSkipped()) return;
    const fs::path folder =
        fs::path(root) / "TriggersMoviesDB" / station / "triggers/Adapter_0/Camera_5/Manual_Trigger";
    const std::string filed = (folder / "Event_1.trg").string();
    EXPECT_EQ(playBack(filed).size(), 3u);
    const auto naming = velmoor::testing::namingIn(steps, filed);
    ASSERT_TRUE(naming.has_value()) << "the copy never took its name";
    EXPECT_EQ(naming->from.rfind((folder / ".copying.").string(), 0), 0u) << naming->from;
    EXPECT_TRUE(naming->onTheDiskBefore) << "the copy was not on the disk when it took its name";
    EXPECT_TRUE(naming->nameOnTheDisk) << "the name was not on the disk when the copy was done";
#endif
}

// A received event's copy killed mid-way leaves its staged file in the
// station's folder; the next copy into that folder removes it. The staged
// file of a copier that is alive, stopped as its copy takes its name, stays,
// and that copy is then filed whole. The copiers are real processes.
TEST(EventFile, ALeftoverOfAKilledCopyGoesAndALiveCopiersFileStays) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the copiers are stopped by reading x86-64 registers";
#else
    const std::string root = useCopyingRoot();
    const char* station = "Gare \xE2\x80\x9ENord\xE2\x80\x9C \xE2\x80\x93 Caf\xC3\xA9";
    std::vector<std::string> received;
    for (std::size_t frames : {2, 3, 4}) {
        received.push_back(root + "/empfangen " + std::to_string(frames) + " J\xC3\xBCrgen \xC3\x96z.trg");
        fs::rename(writeEvent(key(EVENT_TYPE_REMOTE_MANUAL, 0, 5, DWORD(frames)), sameSize(frames, 4000)),
                   received.back());
    }
    const fs::path folder =
        fs::path(root) / "TriggersMoviesDB" / station / "triggers/Adapter_0/Camera_5/Manual_Trigger";
    const std::string staged = (folder / ".copying.").string();
    const auto stagedFiles = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".copying.", 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };

    auto killed = velmoor::testing::ChildProcess::start("event_copier", {received[0], station});
    const auto stopped = velmoor::testing::stopAtSyncOf(killed.pid(), staged);
    if (stopped == velmoor::testing::Followed::NotPermitted) {
        GTEST_SKIP() << "tracing a child process is not permitted here";
    }
    ASSERT_EQ(stopped, velmoor::testing::Followed::Stopped);
    killed.kill();
    const std::vector<std::string> leftover = stagedFiles();
    ASSERT_EQ(leftover.size(), 1u);

    auto live = velmoor::testing::ChildProcess::start("event_copier", {received[1], station});
    ASSERT_EQ(velmoor::testing::stopAtSyncOf(live.pid(), staged), velmoor::testing::Followed::Stopped);
    std::vector<std::string> liveOnes = stagedFiles();
    liveOnes.erase(std::remove(liveOnes.begin(), liveOnes.end(), leftover[0]), liveOnes.end());
    ASSERT_EQ(liveOnes.size(), 1u);

    {
        CEventFile mover(7, const_cast<char*>(received[2].c_str()), nullptr, station, nullptr);
        WORD code = 0;
        mover.GetLastError(&code);
        ASSERT_EQ(code, 0);
    }
    EXPECT_EQ(stagedFiles(), liveOnes) << "the killed copy's file stayed, or the live copier's went";

    ASSERT_EQ(::ptrace(PTRACE_DETACH, live.pid(), nullptr, nullptr), 0);
    EXPECT_EQ(live.wait(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(stagedFiles().empty());
    std::multiset<std::size_t> filed;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".trg") filed.insert(playBack(entry.path().string()).size());
    }
    EXPECT_EQ(filed, (std::multiset<std::size_t>{3, 4}));
#endif
}

// Exports the station args[1]'s automatic events of camera 6 into the
// folder args[0] once the parent traces it.
VELMOOR_TEST_CHILD(event_exporter) {
    useCopyingRoot();
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        return velmoor::testing::kCannotBeTraced;
    }
    ::raise(SIGSTOP);
    WORD code = 0;
    {
        tagEventHeader k = key(EVENT_TYPE_AUTOMATIC, 0, 6, 1);
        CEventFile exporter(6, &k, const_cast<char*>(args.at(0).c_str()), args.at(1).c_str());
        exporter.GetLastError(&code);
    }
    // Ends at once: the leak check at exit cannot run while traced.
    ::_exit(code);
}

// Each exported copy is on the disk before it takes its name, replacing a
// file of that name a former export left, and the name before the export is
// done. The exporter is a child process whose system calls are stopped and
// read.
TEST(EventFile, AnExportedCopyIsOnTheDiskBeforeItTakesItsName) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the calls are read from x86-64 registers";
#else
    const std::string root = useCopyingRoot();
    const char* station = "Nordtor Ærø";
    writeEvent(key(EVENT_TYPE_AUTOMATIC, 0, 6, 1), sameSize(2, 3000), station);
    writeEvent(key(EVENT_TYPE_AUTOMATIC, 0, 6, 2), sameSize(4, 3000), station);
    const fs::path target = fs::path(root) / "Ausfuhr Grüße";
    fs::create_directories(target);
    writeBytes((target / "Event_1.trg").string(), std::vector<BYTE>(10, 0xEE));
    std::vector<std::string> steps;
    ASSERT_NO_FATAL_FAILURE(
        velmoor::testing::followChildsDiskSteps("event_exporter", {target.string(), station}, steps));
    if (::testing::Test::IsSkipped()) return;
    const std::pair<const char*, std::size_t> copies[] = {{"Event_1.trg", 2}, {"Event_2.trg", 4}};
    for (const auto& [name, frames] : copies) {
        SCOPED_TRACE(name);
        const std::string copy = (target / name).string();
        EXPECT_EQ(playBack(copy).size(), frames);
        const auto naming = velmoor::testing::namingIn(steps, copy);
        ASSERT_TRUE(naming.has_value()) << "the copy never took its name";
        EXPECT_EQ(naming->from.rfind((target / ".copying.").string(), 0), 0u) << naming->from;
        EXPECT_TRUE(naming->onTheDiskBefore) << "the copy was not on the disk when it took its name";
        EXPECT_TRUE(naming->nameOnTheDisk) << "the name was not on the disk when the export was done";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator{}), 2);
#endif
}

// The storage full (here the process's file size limit, which the writes meet
// as a full disk) at each step of a recording: the failure is told as a full
// disk, no file is left that holds no whole frame, and the frames written
// before the disk filled read back.
TEST(EventFile, AFullDiskIsToldAndKeepsWhatWasWritten) {
    useTestRoot();
    const char* station = "Lagerhalle Nord-Öst";
    constexpr std::size_t kFrame = 300;
    constexpr std::size_t kStep = kEventSnapshotHeaderSize + kFrame;
    struct Case {
        const char* what;
        rlim_t limit;           // bytes the event file may reach
        bool created;           // the constructor reports no error
        DWORD framesKept;       // frames that read back after the close
    };
    const Case cases[] = {
        {"inside the event header", 40, false, 0},
        {"inside the first frame", kEventHeaderSize + kStep / 2, true, 0},
        {"inside the fourth frame", kEventHeaderSize + 3 * kStep + kStep / 2, true, 3},
    };
    WORD camera = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tagEventHeader h = key(EVENT_TYPE_AUTOMATIC, 1, camera++, 1);
        char name[MAX_PATH] = {};
        { CEventFile names(11, &h, name, station); }
        fs::create_directories(fs::path(name).parent_path());

        // A write beyond the limit fails with EFBIG once SIGXFSZ is ignored.
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
        rlimit was{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
        const rlimit limit{c.limit, was.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        WORD created = 0;
        std::vector<WORD> added;
        {
            CEventFile file(1, &h, static_cast<char*>(nullptr), station);
            file.GetLastError(&created);
            for (DWORD i = 0; created == 0 && i < 6; ++i) {
                auto bytes = payload(i, kFrame);
                tagEventSnapshot snap{};
                snap.dwSize = DWORD(bytes.size());
                WORD code = 0;
                if (file.AddSnapShot(&snap, nullptr, bytes.data(), 0) == 0) {
                    file.GetLastError(&code);
                    added.push_back(code);
                } else {
                    added.push_back(0);
                }
            }
        }
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
        ASSERT_EQ(::sigaction(SIGXFSZ, &before, nullptr), 0);

        EXPECT_EQ(created, c.created ? EVERR_NONE : EVERR_DISK_FULL);
        if (c.created) {
            std::vector<WORD> expected(6, EVERR_DISK_FULL);
            std::fill(expected.begin(), expected.begin() + c.framesKept, WORD(EVERR_NONE));
            EXPECT_EQ(added, expected);
        }
        if (c.framesKept == 0) {
            EXPECT_FALSE(fs::exists(name)) << "an event without a whole frame is left in the list";
        } else {
            EXPECT_EQ(+headerOf(name).dwSnapShotNum, c.framesKept);
            EXPECT_EQ(readSerials(name, c.framesKept), range(0, c.framesKept - 1));
        }
    }
}
