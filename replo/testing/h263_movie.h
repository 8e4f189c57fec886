#pragma once
// An H.263 movie event as the recorder keeps one, its pictures made by the
// video encoder server: the playback tests and the event player's tests
// play and export it. COM must be ready on the calling thread, with the
// servers registered, and the events' storage root set.

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "tavicore/event_file.h"
#include "tavicore/testing/event_test_support.h"
#include "zoenc/zoenc_lib.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace replotest {

// An H.263 movie event of `pictures` QCIF pictures (a square moving right),
// the first `undecodable` snapshots holding bytes no decoder makes a picture
// of; its path. Picture k: a grey ground (70) and a bright square (240), 40
// pixels wide, rows 40 to 89 from the top, its left side at x = 10 k.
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
