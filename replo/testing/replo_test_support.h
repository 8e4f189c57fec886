#pragma once
// Helpers of the playback tests: H.263 movie events made by the video
// encoder server (h263_movie.h), stills events of pictures whose top and bottom, left and
// right tell apart, and what ffprobe, ffmpeg and other commands say of a file.

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/process.h"
#include "platform/testing/child_process.h"
#include "replo/testing/h263_movie.h"
#include "tavicore/testing/explorer_test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace replotest {

// `count` times the letter (of one or more bytes): long names of non-ASCII text.
inline std::string letters(const char* letter, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += letter;
    return out;
}

// COM on this thread with the servers registered, and the events stored in a
// folder under the test's home; that folder.
inline std::string startComAndStorage() {
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    const std::string root = (platform::homeFolder() / "storage").string();
    std::filesystem::create_directories(root);
    evSetEventsStorageRoot(root.c_str());
    return root;
}

// What a command printed (both streams), and its exit status.
struct Ran {
    std::string out;
    int status = -1;
};
inline Ran run(const std::string& command) {
    Ran ran;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return ran;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.out.append(buffer, n);
    ran.status = ::pclose(pipe);
    return ran;
}

// "codec,width,height,frames" of a video file's first stream as ffprobe
// counts them.
inline std::string probe(const std::string& path) {
    const Ran ran = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                        "stream=nb_read_frames,width,height,codec_name -of csv=p=0 '" + path + "'");
    std::string out = ran.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// True when ffmpeg decodes every frame of the file without a word.
inline bool decodesWhole(const std::string& path, std::string* said = nullptr) {
    const Ran ran = run("ffmpeg -nostdin -v error -i '" + path + "' -f null -");
    if (said != nullptr) *said = ran.out;
    return ran.status == 0 && ran.out.empty();
}

// Test picture `serial` as a viewer sees it, RGB, top row first: the top
// left quarter red, the top right green, the bottom left blue, the bottom
// right white, and a grey band across the middle whose grey tells the serial.
inline std::vector<BYTE> quadrantRgb(int width, int height, int serial) {
    std::vector<BYTE> rgb(std::size_t(width) * height * 3);
    const BYTE grey = BYTE((serial * 37 + 40) % 256);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool band = y >= height * 5 / 12 && y < height * 7 / 12;
            const bool right = x >= width / 2, bottom = y >= height / 2;
            BYTE r = 0, g = 0, b = 0;
            if (band) {
                r = g = b = grey;
            } else if (!bottom) {
                (right ? g : r) = 255;
            } else if (right) {
                r = g = b = 255;
            } else {
                b = 255;
            }
            BYTE* at = rgb.data() + (std::size_t(y) * width + x) * 3;
            at[0] = r;
            at[1] = g;
            at[2] = b;
        }
    }
    return rgb;
}

// The same picture as an event stores it: a bitmap header and bottom-up BGR
// rows padded to 4 bytes.
inline std::vector<BYTE> quadrantDib(int width, int height, int serial) {
    const std::size_t stride = (std::size_t(width) * 3 + 3) / 4 * 4;
    std::vector<BYTE> dib(40 + stride * height, 0);
    const BITMAPINFOHEADER header{40, width, height, 1, 24, 0, DWORD(stride * height), 0, 0, 0, 0};
    std::memcpy(dib.data(), &header, sizeof header);
    const std::vector<BYTE> rgb = quadrantRgb(width, height, serial);
    for (int y = 0; y < height; ++y) {
        BYTE* row = dib.data() + 40 + stride * std::size_t(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const BYTE* from = rgb.data() + (std::size_t(y) * width + x) * 3;
            row[x * 3] = from[2];
            row[x * 3 + 1] = from[1];
            row[x * 3 + 2] = from[0];
        }
    }
    return dib;
}

// Records `pictures` uncompressed test pictures into `file`, serials from
// 0, one a second; with `cycle` > 0 the recording wraps after every `cycle`
// pictures, so the event keeps the newest ones only.
inline void recordQuadrants(CEventFile& file, int pictures, int cycle = 0, int width = 64, int height = 48) {
    const FILETIME start = explorertest::at(8, 0, 0);
    for (int i = 0; i < pictures; ++i) {
        std::vector<BYTE> dib = quadrantDib(width, height, i);
        BITMAPINFOHEADER bitmap{};
        std::memcpy(&bitmap, dib.data(), sizeof bitmap);
        tagEventSnapshot snap{};
        std::memcpy(snap.chMagic, "LUMA", 4);
        snap.ftTime = platform::fileTimeFrom(platform::fileTimeValue(start) + ULONGLONG(i) * platform::kFileTicksPerSecond);
        const bool wrap = cycle > 0 && (i + 1) % cycle == 0;
        EXPECT_EQ(file.AddSnapShot(&snap, &bitmap, dib.data() + 40, wrap ? 1 : 0), 1) << i;
    }
}

// A stills event of test pictures as recordQuadrants makes them; its path.
inline std::string storeQuadrantEvent(DWORD number, int pictures, int cycle = 0, int width = 64, int height = 48) {
    tagEventHeader header = eventtest::key(EVENT_TYPE_AUTOMATIC, 0, 0, number);
    CEventFile file(1, &header, static_cast<char*>(nullptr), "");
    recordQuadrants(file, pictures, cycle, width, height);
    char path[MAX_PATH] = {};
    file.evGetFileName(path, sizeof path);
    file.CloseEvent(1);
    return path;
}

// A recorder that is killed: it records test pictures into event `number`
// and never closes it, so the header keeps the count of its creation (0).
// Arguments: the event number, the pictures, and a file that gets the event's
// path once they are written; then it waits to be killed.
VELMOOR_TEST_CHILD(replo_killed_recorder) {
    startComAndStorage();
    tagEventHeader header = eventtest::key(EVENT_TYPE_AUTOMATIC, 0, 0, DWORD(std::stoul(args.at(0))));
    auto* file = new CEventFile(1, &header, static_cast<char*>(nullptr), "");  // never closed
    recordQuadrants(*file, std::stoi(args.at(1)));
    char path[MAX_PATH] = {};
    file->evGetFileName(path, sizeof path);
    const std::string told = args.at(2);
    {
        std::ofstream out(told + ".part");
        out << path;
    }
    std::filesystem::rename(told + ".part", told);
    for (;;) ::pause();
}

// The event a recorder killed after `pictures` pictures left behind; its path.
inline std::string killedRecording(DWORD number, int pictures) {
    const std::string told = (platform::homeFolder() / ("recorded-" + std::to_string(number))).string();
    auto recorder = velmoor::testing::ChildProcess::start("replo_killed_recorder",
                                                          {std::to_string(number), std::to_string(pictures), told});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(told) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    recorder.kill();
    std::ifstream in(told);
    std::string path;
    std::getline(in, path);
    EXPECT_FALSE(path.empty()) << "the recorder did not record";
    return path;
}

// The bytes of the largest film staged (under a hidden ".part." name) in
// `folder`; -1 when none is.
inline long long stagedBytes(const std::filesystem::path& folder) {
    std::error_code error;
    long long largest = -1;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind(".part.", 0) != 0) continue;
        largest = std::max<long long>(largest, static_cast<long long>(entry.file_size(error)));
    }
    return largest;
}

// A program writing a film into `folder`, started as a person's shell starts
// it (the ending signals at their defaults; `ignored`, unless 0, ignored as
// nohup does) and sent the signals `sent` in turn once the film it stages holds more
// than `bytes`: how it ended.
inline platform::ProcessExit signalOnceStaged(const std::string& program, const std::vector<std::string>& args,
                                              const std::filesystem::path& folder, long long bytes, int ignored,
                                              const std::vector<int>& sent) {
    constexpr int kEnding[] = {SIGTERM, SIGHUP, SIGINT};
    struct sigaction before[3] = {};
    for (int i = 0; i < 3; ++i) {
        struct sigaction action {};
        action.sa_handler = kEnding[i] == ignored ? SIG_IGN : SIG_DFL;
        ::sigaction(kEnding[i], &action, &before[i]);
    }
    platform::Process process = platform::Process::start(program, args, platform::homeFolder().string());
    for (int i = 0; i < 3; ++i) ::sigaction(kEnding[i], &before[i], nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (stagedBytes(folder) <= bytes && process.wait(0).kind == platform::ProcessExit::Kind::Running &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const int signal : sent) process.kill(signal);
    return process.wait(60000);
}

// After an export ended by a signal: nothing is staged in the film's folder,
// and the film's name holds the earlier film when there was one, else nothing.
inline void expectNoPartOfTheFilm(const std::filesystem::path& film, bool earlierFilm) {
    EXPECT_EQ(stagedBytes(film.parent_path()), -1);
    EXPECT_EQ(std::filesystem::exists(film), earlierFilm);
    if (earlierFilm) {
        std::ifstream in(film);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier film");
    }
}

// The pictures of a video file as ffmpeg decodes them, RGB, top row first.
inline std::vector<std::vector<BYTE>> decodedPictures(const std::string& path, int width, int height) {
    const std::string raw = path + ".rgb";
    const Ran ran = run("ffmpeg -nostdin -v error -y -i '" + path + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'");
    EXPECT_EQ(ran.status, 0) << ran.out;
    std::vector<std::vector<BYTE>> pictures;
    const std::vector<BYTE> bytes = eventtest::readBytes(raw);
    const std::size_t size = std::size_t(width) * height * 3;
    for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        pictures.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
    }
    std::filesystem::remove(raw);
    return pictures;
}

// How far a decoded picture lies from test picture `serial`: the largest
// difference of a colour at the middle of each quarter and of the band.
inline int quadrantDistance(const std::vector<BYTE>& rgb, int width, int height, int serial) {
    const std::vector<BYTE> want = quadrantRgb(width, height, serial);
    if (rgb.size() != want.size()) return 256;
    int worst = 0;
    for (int y : {height / 5, height / 2, height * 4 / 5}) {
        for (int x : {width / 4, width * 3 / 4}) {
            for (int c = 0; c < 3; ++c) {
                const std::size_t at = (std::size_t(y) * width + x) * 3 + c;
                worst = std::max(worst, std::abs(int(rgb[at]) - int(want[at])));
            }
        }
    }
    return worst;
}

// Rewrites an event file's header with `change`, its sum made to match, so
// that it reads as sound.
inline void rewriteHeader(const std::string& path, const std::function<void(tagEventHeader&)>& change) {
    std::vector<BYTE> bytes = eventtest::readBytes(path);
    ASSERT_GE(bytes.size(), sizeof(tagEventHeader));
    tagEventHeader header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    change(header);
    header.dwChkSum = CEventFile().CalculateChkSum(reinterpret_cast<BYTE*>(&header), 82);
    std::memcpy(bytes.data(), &header, sizeof header);
    eventtest::writeBytes(path, bytes);
}

// The file offsets of the whole snapshots of an event file, in the order
// they lie in the file.
inline std::vector<DWORD> snapshotOffsets(const std::string& path) {
    const std::vector<BYTE> bytes = eventtest::readBytes(path);
    std::vector<DWORD> offsets;
    std::size_t at = sizeof(tagEventHeader);
    while (at + sizeof(tagEventSnapshot) <= bytes.size()) {
        tagEventSnapshot snap{};
        std::memcpy(&snap, bytes.data() + at, sizeof snap);
        if (at + sizeof snap + snap.dwSize > bytes.size()) break;
        offsets.push_back(DWORD(at));
        at += sizeof snap + snap.dwSize;
    }
    return offsets;
}

// How a test damages a closed event file of at least four snapshots.
enum class Damage {
    None,
    CountsMore,       // the header counts six frames more than the file holds
    CutShort,         // the file ends in the middle of its fourth snapshot's data
    LatestPastEnd,    // the latest snapshot's offset lies past the file's end
    IndexComesRound,  // after the third snapshot reading goes back to the first
};

// A copy of `event` named `name` in the test's home, damaged as asked.
inline std::string damagedCopy(const std::string& event, const std::string& name, Damage damage) {
    const std::string path = (platform::homeFolder() / name).string();
    std::filesystem::copy_file(event, path, std::filesystem::copy_options::overwrite_existing);
    const std::vector<DWORD> offsets = snapshotOffsets(path);
    EXPECT_GE(offsets.size(), 4u);
    if (offsets.size() < 4) return path;
    switch (damage) {
    case Damage::None: break;
    case Damage::CountsMore:
        rewriteHeader(path, [](tagEventHeader& h) { h.dwSnapShotNum = h.dwSnapShotNum + 6; });
        break;
    case Damage::CutShort: std::filesystem::resize_file(path, offsets[3] + sizeof(tagEventSnapshot) + 10); break;
    case Damage::LatestPastEnd: {
        const DWORD end = DWORD(std::filesystem::file_size(path));
        rewriteHeader(path, [end](tagEventHeader& h) { h.dwLastOffset = end + 1000; });
        break;
    }
    case Damage::IndexComesRound:
        rewriteHeader(path, [&](tagEventHeader& h) { h.dwWrapOffset = offsets[2]; });
        break;
    }
    return path;
}

}  // namespace replotest
