#pragma once
// Helpers of the playback tests: H.263 movie events made by the video
// encoder server, and what ffprobe, ffmpeg and other commands say of a file.

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "tavicore/testing/explorer_test_support.h"
#include "zoenc/zoenc_lib.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace replotest {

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

// An H.263 movie event of `pictures` QCIF pictures (a square moving right),
// the first `undecodable` snapshots holding bytes no decoder makes a picture
// of; its path.
inline std::string h263Movie(int pictures, DWORD number = 1, int undecodable = 0) {
    platform::com::ComPtr<IZoEncoder> encoder;
    EXPECT_EQ(CoCreateInstance(CLSID_ZoVideoEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_IZoEncoder, encoder.putVoid()),
              S_OK);
    encoder->Open();
    encoder->SetAttribute(ZOENC_ATTR_FORMAT, 176, 144, 10);
    tagEventHeader header = eventtest::key(EVENT_TYPE_MOVIE_256, 0, 0, number);
    header.dwWidth = 176;
    header.dwHeight = 144;
    CEventFile file(1, &header, static_cast<char*>(nullptr), "");
    for (int i = 0; i < undecodable; ++i) {
        std::vector<BYTE> junk(64, BYTE(0x5A));
        tagEventSnapshot snap{};
        snap.dwSize = DWORD(junk.size());
        EXPECT_EQ(file.AddSnapShot(&snap, nullptr, junk.data(), 0), 1);
    }
    for (int i = 0; i < pictures; ++i) {
        std::vector<BYTE> image(40 + 176 * 144 * 3, 70);
        BITMAPINFOHEADER h{40, 176, -144, 1, 24, 0, 0, 0, 0, 0, 0};
        std::memcpy(image.data(), &h, 40);
        for (int y = 40; y < 90; ++y) std::memset(image.data() + 40 + (y * 176 + 10 * i) * 3, 240, 40 * 3);
        EXPECT_EQ(encoder->AddImage(image.data(), ULONG(image.size())), S_OK);
        std::vector<BYTE> out(kZoEncOutputBytes);
        ULONG length = 0;
        EXPECT_EQ(encoder->GetData(out.data(), ULONG(out.size()), &length), S_OK);
        tagEventSnapshot snap{};
        snap.dwSize = length - 40;
        EXPECT_EQ(file.AddSnapShot(&snap, nullptr, out.data() + 40, 0), 1);
    }
    char path[MAX_PATH] = {};
    file.evGetFileName(path, sizeof path);
    file.CloseEvent(1);
    return path;
}

}  // namespace replotest
