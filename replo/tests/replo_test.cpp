// The playback server through its registered classes: the frame engine reads
// event files of every kind in recording order, seeks, plays with its event,
// and exports AVI files (read back by ffprobe and ffmpeg) and JPEG pictures
// (read back by djpeg); a full disk ends an export with its code and no file.
// The stream player plays what the network video output serves.

#include "replo/replo_lib.h"
#include "replo/trg_decoder.h"
#include "replo/zo_strm.h"

#include "platform/com/com.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "replo/testing/replo_test_support.h"
#include "tavicore/testing/explorer_test_support.h"
#include "zoenc/zoenc_lib.h"
#include "zonet/zonet_lib.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <atomic>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <thread>

namespace fs = std::filesystem;
using platform::com::Bstr;
using platform::com::ComPtr;
using namespace explorertest;
using replotest::letters;
using replotest::probe;
using replotest::run;
using replotest::Ran;
using replotest::rewriteHeader;

namespace {

template <typename F>
bool pumpUntil(F done, std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class FrameChangedSink : public platform::com::ComObject<FrameChangedSink, IDispatch> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == DIID__IZoFrameEngEvents) return ComObject::QueryInterface(IID_IDispatch, object);
        return ComObject::QueryInterface(riid, object);
    }
    HRESULT GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id == DISPID_ZoFrameEngEvents_FrameChanged && params->cArgs == 4) indexes.push_back(params->rgvarg[2].lVal);
        return S_OK;
    }
    std::vector<LONG> indexes;
};

// The snapshots' data of an event file, in order.
std::vector<std::vector<BYTE>> snapshotsOf(const std::string& path, int count) {
    CEventFile file(9, nullptr, const_cast<char*>(path.c_str()), "");
    std::vector<std::vector<BYTE>> all;
    for (int i = 0; i < count; ++i) {
        tagEventSnapshot snap{};
        if (file.ReadSnapShotHeader(&snap) != 1) break;
        std::vector<BYTE> data(snap.dwSize);
        if (file.ReadSnapShotData(data.data(), snap.dwSize, 1) != 1) break;
        all.push_back(std::move(data));
    }
    return all;
}

class Replo : public ::testing::Test {
protected:
    void SetUp() override {
        root = replotest::startComAndStorage();
        ASSERT_EQ(CoCreateInstance(CLSID_ZoTrg, nullptr, CLSCTX_INPROC_SERVER, IID_IZoFrameEng, engine.putVoid()), S_OK);
    }
    void TearDown() override {
        engine.reset();
        CoUninitialize();
    }

    std::string h263Movie(int pictures) { return replotest::h263Movie(pictures); }

    std::string root;
    ComPtr<IZoFrameEng> engine;
};

TEST_F(Replo, StillsAreReadInOrderSeekAndComeRoundAgain) {
    const std::string path = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(7, 0, 0), 4, true, 2);
    ASSERT_EQ(engine->Open(0, Bstr(path).get(), ZO_PLAYENG_FRM_MODE_AUTO_DETECT), S_OK);
    LONG a = 0, b = 0;
    ASSERT_EQ(engine->GetEventInfo(ZO_PLAYENG_EVT_INF_FRMS_NUM, &a, &b), S_OK);
    EXPECT_EQ(a, 4);
    ASSERT_EQ(engine->GetEventInfo(ZO_PLAYENG_EVT_INF_FRM_WIDTH_HEIGHT, &a, &b), S_OK);
    EXPECT_EQ(a, 32);
    EXPECT_EQ(b, 24);
    // Before a seek there is no frame.
    EXPECT_EQ(ReploCode(engine->GetFrameInfo(ZO_PLAYENG_FRM_INF_IDX, &a, &b)), ZO_PLAYENG_ERR_SNAPSHOT_HEADER);
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0), S_OK);
    std::vector<LONG> order;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(engine->GetFrameInfo(ZO_PLAYENG_FRM_INF_IDX, &a, &b), S_OK);
        order.push_back(a);
        ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_NEXT, 0), S_OK);
    }
    EXPECT_EQ(order, (std::vector<LONG>{0, 1, 2, 3, 0, 1}));  // past the latest comes the earliest
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_LAST, 0), S_OK);
    engine->GetFrameInfo(ZO_PLAYENG_FRM_INF_IDX, &a, &b);
    EXPECT_EQ(a, 3);
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_PREV, 0), S_OK);
    engine->GetFrameInfo(ZO_PLAYENG_FRM_INF_IDX, &a, &b);
    EXPECT_EQ(a, 2);
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0), S_OK);
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_TRIGGER, 0), S_OK);
    engine->GetFrameInfo(ZO_PLAYENG_FRM_INF_TRIGGER, &a, &b);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(ReploCode(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_INDEX, 0)),
              ZO_PLAYENG_ERR_NOT_SUPPORTED);
    EXPECT_EQ(ReploCode(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_AUDIO, ZO_PLAYENG_FRM_SEEK_FIRST, 0)),
              ZO_PLAYENG_ERR_NOT_SUPPORTED);
    // The picture: the 24-bit picture of the event's size, and a BMP of it.
    std::vector<BYTE> picture(40 + 32 * 24 * 3);
    EXPECT_EQ(ReploCode(engine->GetImage(picture.data(), 10, nullptr)), ZO_PLAYENG_ERR_BUFFER_SMALL);
    const fs::path bmp = platform::homeFolder() / "frame.bmp";
    ASSERT_EQ(engine->GetImage(picture.data(), LONG(picture.size()), Bstr(bmp.string()).get()), S_OK);
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(picture.data());
    EXPECT_EQ(h->biWidth, 32);
    EXPECT_EQ(h->biBitCount, 24);
    EXPECT_EQ(fs::file_size(bmp), 54u + 32 * 24 * 3);
}

// Before any picture is decoded the image is the whole buffer, all zero: a
// smaller buffer is refused and a full one comes back zero. Opened again
// after a picture, the image's header is empty again.
TEST_F(Replo, BeforeAnyPictureTheImageIsTheWholeBufferAllZero) {
    const std::string path = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(7, 0, 0), 2, true);
    ASSERT_EQ(engine->Open(0, Bstr(path).get(), ZO_PLAYENG_FRM_MODE_AUTO_DETECT), S_OK);
    std::vector<BYTE> image(kReploImageCapacity, 0xA5);
    EXPECT_EQ(ReploCode(engine->GetImage(image.data(), LONG(image.size()) - 1, nullptr)), ZO_PLAYENG_ERR_BUFFER_SMALL);
    ASSERT_EQ(engine->GetImage(image.data(), LONG(image.size()), nullptr), S_OK);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](BYTE b) { return b == 0; }));
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0), S_OK);
    ASSERT_EQ(engine->GetImage(image.data(), LONG(image.size()), nullptr), S_OK);
    EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(image.data())->biWidth, 32);
    ASSERT_EQ(engine->Open(0, Bstr(path).get(), ZO_PLAYENG_FRM_MODE_AUTO_DETECT), S_OK);
    image.assign(kReploImageCapacity, 0xA5);
    ASSERT_EQ(engine->GetImage(image.data(), LONG(image.size()), nullptr), S_OK);
    EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(image.data())->biSize, 0u);
}

TEST_F(Replo, SpeedsAreBoundedWhateverTheEventsTimesSay) {
    // Four pictures in one second; then a hundred in no time at all.
    ASSERT_EQ(engine->Open(0, Bstr(storeJpegEvent("", 1, 0, 0, 1, at(8, 0, 0), 4, false)).get(), 0), S_OK);
    LONG fps = 0;
    ASSERT_EQ(engine->GetPlaySpeed(&fps), S_OK);
    EXPECT_EQ(fps, 4);  // a duration of nothing counts as one second
    ASSERT_EQ(engine->SetPlaySpeed(ZO_PLAYENG_PLAY_SPEED_MAN, 0), S_OK);
    engine->GetPlaySpeed(&fps);
    EXPECT_EQ(fps, 5);
    ASSERT_EQ(engine->SetPlaySpeed(ZO_PLAYENG_PLAY_SPEED_MAN, 100000), S_OK);
    engine->GetPlaySpeed(&fps);
    EXPECT_EQ(fps, 1000);  // a period of 1 ms, never 0
    EXPECT_EQ(ReploCode(engine->SetPlaySpeed(11, 0)), ZO_PLAYENG_ERR_ARGUMENT);
    // An event of an unknown kind is refused; a flagged kind plays.
    tagEventHeader odd = eventtest::key(0x400, 0, 0, 5);
    const std::string flagged = storeJpegEvent("", 1, 0, 0, 6, at(8, 0, 0), 2);
    rewriteHeader(flagged, [](tagEventHeader& header) { header.dwType = 1 | EVENT_TYPE_FROM_REMOTE; });
    ASSERT_EQ(engine->Open(0, Bstr(flagged).get(), 0), S_OK);
    EXPECT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0), S_OK);
    rewriteHeader(flagged, [](tagEventHeader& header) { header.dwType = 0x400; });
    EXPECT_EQ(ReploCode(engine->Open(0, Bstr(flagged).get(), 0)), ZO_PLAYENG_ERR_EVENT_TYPE);
    (void)odd;
    EXPECT_EQ(ReploCode(engine->Open(0, Bstr("/nowhere.trg").get(), 0)), ZO_PLAYENG_ERR_OPEN_FILE);
}

TEST_F(Replo, PlayingFiresFrameChangedForEachFrame) {
    ASSERT_EQ(engine->Open(0, Bstr(storeJpegEvent("", 1, 0, 0, 1, at(8, 0, 0), 3)).get(), 0), S_OK);
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0), S_OK);
    auto sink = ComPtr<FrameChangedSink>::addRef(new FrameChangedSink);
    platform::com::SinkConnection connection;
    ASSERT_EQ(connection.connect(engine.get(), DIID__IZoFrameEngEvents, sink.get()), S_OK);
    ASSERT_EQ(engine->SetPlaySpeed(ZO_PLAYENG_PLAY_SPEED_MAN, 100), S_OK);
    ASSERT_EQ(engine->Play(), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return sink->indexes.size() >= 5; }));
    ASSERT_EQ(engine->Pause(), S_OK);
    // Frame after frame in the cyclic order: 1, 2, 0, 1, ...
    for (std::size_t i = 1; i < sink->indexes.size(); ++i) {
        EXPECT_EQ(sink->indexes[i], (sink->indexes[i - 1] + 1) % 3) << i;
    }
    ASSERT_EQ(engine->Stop(), S_OK);
    LONG a = 0, b = 0;
    engine->GetFrameInfo(ZO_PLAYENG_FRM_INF_IDX, &a, &b);
    EXPECT_EQ(a, 0);
    connection.disconnect();
}

// Every kind exports to an AVI file that ffprobe counts and ffmpeg decodes
// whole; the stills also as one JPEG picture that djpeg reads.
TEST_F(Replo, EveryKindExportsToAnAviThatDecodesWhole) {
    struct Case {
        const char* what;
        std::string event;
        LONG format;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"stills, uncompressed", storeJpegEvent("", 1, 0, 0, 1, at(8, 0, 0), 5), ZO_PLAYENG_EXP_AVI_RGB, "rawvideo,32,24,5"},
        {"stills, Motion JPEG", storeJpegEvent("", 1, 0, 1, 1, at(8, 0, 0), 5), ZO_PLAYENG_EXP_AVI_MJPEG, "mjpeg,32,24,5"},
        {"H.263, uncompressed", h263Movie(6), ZO_PLAYENG_EXP_AVI_RGB, "rawvideo,176,144,6"},
        // Rows of 90 bytes, padded to 92 in the picture.
        {"narrow stills, uncompressed", storeJpegEvent("", 1, 0, 2, 1, at(8, 0, 0), 3, true, 0, 30, 20),
         ZO_PLAYENG_EXP_AVI_RGB, "rawvideo,30,20,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(engine->Open(0, Bstr(c.event).get(), 0), S_OK);
        LONG frames = 0, unused = 0;
        engine->GetEventInfo(ZO_PLAYENG_EVT_INF_FRMS_NUM, &frames, &unused);
        const std::string avi = (platform::homeFolder() / (std::string(c.what).substr(0, 6) + std::to_string(c.format) + ".avi")).string();
        ASSERT_EQ(engine->Export(c.format, Bstr(avi).get(), frames), S_OK);
        EXPECT_EQ(probe(avi), c.expected);
        const Ran decode = run("ffmpeg -v error -i '" + avi + "' -f null -");
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.out, "");
    }
    // The narrow picture's rows are whole: the last pixel of every row has
    // the first picture's colour (blue 0, green 80, red 200).
    ASSERT_EQ(engine->Open(0, Bstr(cases[3].event).get(), 0), S_OK);
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0), S_OK);
    std::vector<BYTE> narrow(40 + 92 * 20);
    ASSERT_EQ(engine->GetImage(narrow.data(), LONG(narrow.size()), nullptr), S_OK);
    for (int y = 0; y < 20; ++y) {
        const BYTE* last = narrow.data() + 40 + 92 * y + 29 * 3;
        EXPECT_NEAR(last[0], 0, 8) << "row " << y;
        EXPECT_NEAR(last[1], 80, 8) << "row " << y;
        EXPECT_NEAR(last[2], 200, 8) << "row " << y;
    }
    // One picture as a JPEG file.
    ASSERT_EQ(engine->Open(0, Bstr(cases[0].event).get(), 0), S_OK);
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0), S_OK);
    const std::string jpeg = (platform::homeFolder() / "frame.jpg").string();
    ASSERT_EQ(engine->Export(ZO_PLAYENG_EXP_IMG_JPEG, Bstr(jpeg).get(), 0), S_OK);
    const Ran djpeg = run("djpeg '" + jpeg + "' > /dev/null");
    EXPECT_EQ(djpeg.status, 0) << djpeg.out;
    EXPECT_EQ(ReploCode(engine->Export(7, Bstr(jpeg).get(), 0)), ZO_PLAYENG_ERR_ARGUMENT);
}

namespace {

// Where a picture of replotest::h263Movie shows its bright square: the left
// side on row 65 from the top (-1 when none shows). `rgb`: top-down rows of
// 176 pixels, red first.
int squareIn(const std::vector<BYTE>& rgb) {
    constexpr std::size_t kRow = 65 * 176 * 3;
    for (int x = 0; x < 176 && kRow + std::size_t(x) * 3 + 2 < rgb.size(); ++x) {
        const BYTE* p = rgb.data() + kRow + std::size_t(x) * 3;
        if ((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8 > 160) return x;
    }
    return -1;
}

// The frame engine's picture as top-down rows, red first.
std::vector<BYTE> topDownRgb(const std::vector<BYTE>& image) {
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
    if (h->biWidth != 176 || std::abs(h->biHeight) != 144 || h->biBitCount != 24) return {};
    std::vector<BYTE> rgb;
    for (int y = 0; y < 144; ++y) {
        const BYTE* row = image.data() + 40 + std::size_t(h->biHeight > 0 ? 143 - y : y) * 176 * 3;
        for (int x = 0; x < 176; ++x) rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    }
    return rgb;
}

bool squareNear(int shown, int x) { return shown >= 0 && std::abs(shown - x) <= 2; }

}  // namespace

// Each frame of an H.263 movie gives its own picture, the first as soon as
// it is sought and the last too, and its uncompressed export holds them all
// in order: a picture is whole with its frame, not when the next one starts.
// (Picture k has its square's left side at x = 10 k.)
TEST_F(Replo, EachFrameOfAnH263MovieGivesItsOwnPictureToTheLast) {
    constexpr int kPictures = 5;
    const std::string movie = h263Movie(kPictures);
    ASSERT_EQ(engine->Open(0, Bstr(movie).get(), 0), S_OK);
    std::vector<BYTE> image(kReploImageCapacity);
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0), S_OK);
    for (int k = 0; k < kPictures; ++k) {
        if (k > 0) {
            ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_NEXT, 0), S_OK);
        }
        ASSERT_EQ(engine->GetImage(image.data(), LONG(image.size()), nullptr), S_OK);
        const int shown = squareIn(topDownRgb(image));
        EXPECT_TRUE(squareNear(shown, 10 * k)) << "frame " << k << ": the square at " << shown;
    }
    ASSERT_EQ(engine->Open(0, Bstr(movie).get(), 0), S_OK);
    const std::string avi = (platform::homeFolder() / "Fahrt über den Hof.avi").string();
    ASSERT_EQ(engine->Export(ZO_PLAYENG_EXP_AVI_RGB, Bstr(avi).get(), kPictures), S_OK);
    const auto pictures = replotest::decodedPictures(avi, 176, 144);
    ASSERT_EQ(pictures.size(), std::size_t(kPictures));
    for (int k = 0; k < kPictures; ++k) {
        const int shown = squareIn(pictures[std::size_t(k)]);
        EXPECT_TRUE(squareNear(shown, 10 * k)) << "exported picture " << k << ": the square at " << shown;
    }
}

// A movie's frame sought out of order (its last, one before, its first
// again) gives its own picture, not the frame's changes over whatever the
// decoder held: the movie is decoded from its earliest frame up to it.
TEST_F(Replo, AMoviesFrameSoughtOutOfOrderGivesItsOwnPicture) {
    constexpr int kPictures = 5;
    const std::string movie = h263Movie(kPictures);
    struct Step {
        ZO_PLAYENG_FRM_SEEK seek;
        int square;  // the left side of the square the picture shows
    };
    const std::vector<Step> steps = {{ZO_PLAYENG_FRM_SEEK_LAST, 40},  {ZO_PLAYENG_FRM_SEEK_PREV, 30},
                                     {ZO_PLAYENG_FRM_SEEK_PREV, 20},  {ZO_PLAYENG_FRM_SEEK_NEXT, 30},
                                     {ZO_PLAYENG_FRM_SEEK_FIRST, 0},  {ZO_PLAYENG_FRM_SEEK_NEXT, 10},
                                     {ZO_PLAYENG_FRM_SEEK_LAST, 40},  {ZO_PLAYENG_FRM_SEEK_FIRST, 0}};
    ASSERT_EQ(engine->Open(0, Bstr(movie).get(), 0), S_OK);
    std::vector<BYTE> image(kReploImageCapacity);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, steps[i].seek, 0), S_OK) << "step " << i;
        ASSERT_EQ(engine->GetImage(image.data(), LONG(image.size()), nullptr), S_OK);
        const int shown = squareIn(topDownRgb(image));
        EXPECT_TRUE(squareNear(shown, steps[i].square)) << "step " << i << ": the square at " << shown;
        LONG index = -1, unused = 0;
        ASSERT_EQ(engine->GetFrameInfo(ZO_PLAYENG_FRM_INF_IDX, &index, &unused), S_OK);
        EXPECT_EQ(index, steps[i].square / 10) << "step " << i;
    }
    // Before the first frame there is none.
    EXPECT_EQ(ReploCode(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_PREV, 0)), ZO_PLAYENG_ERR_SEEK);
    // The last picture as a JPEG file, as the export tool writes it.
    ASSERT_EQ(engine->Open(0, Bstr(movie).get(), 0), S_OK);
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_LAST, 0), S_OK);
    const std::string jpeg = (platform::homeFolder() / "letztes Bild – Hof.jpg").string();
    ASSERT_EQ(engine->Export(ZO_PLAYENG_EXP_IMG_JPEG, Bstr(jpeg).get(), 0), S_OK);
    const auto pictures = replotest::decodedPictures(jpeg, 176, 144);
    ASSERT_EQ(pictures.size(), 1u);
    const int shown = squareIn(pictures[0]);
    EXPECT_TRUE(squareNear(shown, 40)) << "the JPEG picture: the square at " << shown;
}

// The frame engine's exports hold the event's pictures upright: ffmpeg
// decodes the uncompressed AVI to the very bytes of the pictures, and the
// Motion-JPEG AVI and the JPEG picture to them within JPEG's losses.
TEST_F(Replo, ExportsDecodeToTheEventsPicturesUpright) {
    const std::string event = replotest::storeQuadrantEvent(1, 3);
    struct Case {
        const char* what;
        LONG format;
        std::size_t pictures;
        int distance;  // the most a colour may be off; 0: byte for byte
    };
    for (const Case& c : {Case{"uncompressed", ZO_PLAYENG_EXP_AVI_RGB, 3, 0},
                          Case{"Motion JPEG", ZO_PLAYENG_EXP_AVI_MJPEG, 3, 24},
                          Case{"a JPEG picture", ZO_PLAYENG_EXP_IMG_JPEG, 1, 24}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(engine->Open(0, Bstr(event).get(), 0), S_OK);
        if (c.format == ZO_PLAYENG_EXP_IMG_JPEG) {
            ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0), S_OK);
        }
        const std::string out = (platform::homeFolder() / ("aufrecht-" + std::to_string(c.format) + "-Bild")).string();
        ASSERT_EQ(engine->Export(c.format, Bstr(out).get(), 3), S_OK);
        const auto pictures = replotest::decodedPictures(out, 64, 48);
        ASSERT_EQ(pictures.size(), c.pictures);
        for (std::size_t k = 0; k < pictures.size(); ++k) {
            if (c.distance == 0) {
                EXPECT_TRUE(pictures[k] == replotest::quadrantRgb(64, 48, int(k)))
                    << "picture " << k << " off by up to " << replotest::quadrantDistance(pictures[k], 64, 48, int(k));
            } else {
                EXPECT_LE(replotest::quadrantDistance(pictures[k], 64, 48, int(k)), c.distance) << "picture " << k;
            }
        }
    }
}

// A recorder killed mid-way leaves its event with the header of its creation,
// which counts no frame, before the pictures it wrote: the frame engine counts
// and exports those pictures, and so does the playback tool. An event without
// any picture is not exported: no AVI file of no frames.
TEST_F(Replo, AKilledRecordingExportsThePicturesItLeft) {
    const std::string event = replotest::killedRecording(1, 5);
    tagEventHeader onDisk{};
    std::memcpy(&onDisk, eventtest::readBytes(event).data(), sizeof onDisk);
    ASSERT_EQ(DWORD{onDisk.dwSnapShotNum}, 0u);
    ASSERT_EQ(engine->Open(0, Bstr(event).get(), 0), S_OK);
    LONG frames = 0;
    ASSERT_EQ(engine->GetEventInfo(ZO_PLAYENG_EVT_INF_FRMS_NUM, &frames, nullptr), S_OK);
    EXPECT_EQ(frames, 5);
    const std::string avi = (platform::homeFolder() / "abgebrochene Aufnahme.avi").string();
    ASSERT_EQ(engine->Export(ZO_PLAYENG_EXP_AVI_RGB, Bstr(avi).get(), frames), S_OK);
    auto pictures = replotest::decodedPictures(avi, 64, 48);
    ASSERT_EQ(pictures.size(), 5u);
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        EXPECT_TRUE(pictures[k] == replotest::quadrantRgb(64, 48, int(k))) << "picture " << k;
    }
    const std::string tool = "'" + (platform::executableFolder() / "velmoor-replo").string() + "'";
    const std::string byTool = (platform::homeFolder() / "Wiedergabe über das Werkzeug.avi").string();
    Ran ran = run(tool + " export '" + event + "' '" + byTool + "' --format rgb");
    ASSERT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(replotest::decodedPictures(byTool, 64, 48).size(), 5u);

    // Nothing recorded: refused, by the engine and by the tool.
    const std::string empty = replotest::killedRecording(2, 0);
    ASSERT_EQ(engine->Open(0, Bstr(empty).get(), 0), S_OK);
    ASSERT_EQ(engine->GetEventInfo(ZO_PLAYENG_EVT_INF_FRMS_NUM, &frames, nullptr), S_OK);
    EXPECT_EQ(frames, 0);
    const std::string none = (platform::homeFolder() / "nichts aufgenommen.avi").string();
    EXPECT_EQ(ReploCode(engine->Export(ZO_PLAYENG_EXP_AVI_RGB, Bstr(none).get(), 0)), ZO_PLAYENG_ERR_ARGUMENT);
    EXPECT_EQ(ReploCode(engine->Export(ZO_PLAYENG_EXP_AVI_MJPEG, Bstr(none).get(), 0)), ZO_PLAYENG_ERR_ARGUMENT);
    EXPECT_FALSE(fs::exists(none));
    ran = run(tool + " export '" + empty + "' '" + none + "' --format rgb");
    EXPECT_EQ(WEXITSTATUS(ran.status), 1) << ran.out;
    EXPECT_NE(ran.out.find("holds no frames"), std::string::npos) << ran.out;
    EXPECT_FALSE(fs::exists(none));
}

// A damaged event whose header counts more frames than the file holds, the
// offset of its latest snapshot right or off its snapshot, exports each
// picture it holds once, in time order, with either compressor, and ends
// with the code of a snapshot that cannot be read: the export does not come
// round to the earliest pictures again, nor report a success. A count asked
// for past a sound event's end exports its pictures once, a success.
TEST_F(Replo, AnEventThatCountsMoreFramesThanItHoldsExportsEachPictureOnce) {
    struct Case {
        const char* what;
        int recorded, cycle;  // the pictures recorded, in rings of `cycle` (0: no ring)
        int first, held;      // the pictures the event keeps
        bool latestOff;
    };
    DWORD number = 1;
    for (const Case& c : {Case{"plain", 5, 0, 0, 5, false}, Case{"wrapped ring", 14, 10, 4, 10, false},
                          Case{"wrapped ring, latest off", 14, 10, 4, 10, true}}) {
        SCOPED_TRACE(c.what);
        const std::string event = replotest::storeQuadrantEvent(number++, c.recorded, c.cycle);
        ASSERT_EQ(DWORD{eventtest::headerOf(event).dwSnapShotNum}, DWORD(c.held));
        rewriteHeader(event, [&](tagEventHeader& header) {
            header.dwSnapShotNum = header.dwSnapShotNum + 6;
            if (c.latestOff) header.dwLastOffset = header.dwLastOffset + 4;
        });
        for (const LONG format : {ZO_PLAYENG_EXP_AVI_RGB, ZO_PLAYENG_EXP_AVI_MJPEG}) {
            SCOPED_TRACE(format);
            ASSERT_EQ(engine->Open(0, Bstr(event).get(), 0), S_OK);
            LONG frames = 0, held = 0;
            ASSERT_EQ(engine->GetEventInfo(ZO_PLAYENG_EVT_INF_FRMS_NUM, &frames, &held), S_OK);
            EXPECT_EQ(frames, c.held + 6);
            EXPECT_EQ(held, c.held);
            const std::string avi =
                (platform::homeFolder() / ("beschädigt-" + std::to_string(number) + "-" + std::to_string(format) + ".avi"))
                    .string();
            EXPECT_EQ(ReploCode(engine->Export(format, Bstr(avi).get(), frames)), ZO_PLAYENG_ERR_SNAPSHOT_HEADER);
            const auto pictures = replotest::decodedPictures(avi, 64, 48);
            ASSERT_EQ(pictures.size(), std::size_t(c.held));
            for (std::size_t k = 0; k < pictures.size(); ++k) {
                if (format == ZO_PLAYENG_EXP_AVI_RGB) {
                    EXPECT_TRUE(pictures[k] == replotest::quadrantRgb(64, 48, c.first + int(k))) << "picture " << k;
                } else {
                    EXPECT_LE(replotest::quadrantDistance(pictures[k], 64, 48, c.first + int(k)), 24) << "picture " << k;
                }
            }
        }
    }
    // Asked for more than a sound event holds: its pictures, once.
    const std::string sound = replotest::storeQuadrantEvent(number, 3);
    ASSERT_EQ(engine->Open(0, Bstr(sound).get(), 0), S_OK);
    const std::string avi = (platform::homeFolder() / "mehr als da ist.avi").string();
    ASSERT_EQ(engine->Export(ZO_PLAYENG_EXP_AVI_RGB, Bstr(avi).get(), 8), S_OK);
    EXPECT_EQ(probe(avi), "rawvideo,64,48,3");
}

// A closed event damaged on disk, under a non-ASCII name, through the frame
// engine and the playback tool: the frames it holds are counted, exported in
// order without coming round, and a damaged file's export is no success. A
// sound copy exports as before.
TEST_F(Replo, ADamagedEventExportsTheFramesItHoldsWithItsCode) {
    using replotest::Damage;
    struct Case {
        const char* what;
        Damage damage;
        LONG counted, held;
        LONG code;  // 0: a success
    };
    const Case cases[] = {
        {"sound", Damage::None, 5, 5, 0},
        {"cut short", Damage::CutShort, 5, 3, ZO_PLAYENG_ERR_SNAPSHOT_HEADER},
        {"latest past the end", Damage::LatestPastEnd, 5, 5, 0},
        {"index comes round", Damage::IndexComesRound, 5, 3, ZO_PLAYENG_ERR_SNAPSHOT_HEADER},
    };
    const std::string recorded = replotest::storeQuadrantEvent(1, 5);
    const std::string tool = "'" + (platform::executableFolder() / "velmoor-replo").string() + "'";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const std::string event =
            replotest::damagedCopy(recorded, "Überwachung Tür " + std::to_string(n) + ".trg", c.damage);
        ASSERT_EQ(engine->Open(0, Bstr(event).get(), 0), S_OK);
        LONG counted = 0, held = 0;
        ASSERT_EQ(engine->GetEventInfo(ZO_PLAYENG_EVT_INF_FRMS_NUM, &counted, &held), S_OK);
        EXPECT_EQ(counted, c.counted);
        EXPECT_EQ(held, c.held);
        const std::string avi = (platform::homeFolder() / ("Ausfuhr Tür " + std::to_string(n) + ".avi")).string();
        EXPECT_EQ(ReploCode(engine->Export(ZO_PLAYENG_EXP_AVI_RGB, Bstr(avi).get(), counted)), c.code);
        const auto pictures = replotest::decodedPictures(avi, 64, 48);
        ASSERT_EQ(pictures.size(), std::size_t(c.held));
        for (std::size_t k = 0; k < pictures.size(); ++k) {
            EXPECT_TRUE(pictures[k] == replotest::quadrantRgb(64, 48, int(k))) << "picture " << k;
        }
        // The tool says so, and keeps what was exported.
        const std::string byTool = (platform::homeFolder() / ("Werkzeug Tür " + std::to_string(n) + ".avi")).string();
        const Ran ran = run(tool + " export '" + event + "' '" + byTool + "' --format rgb");
        EXPECT_EQ(WEXITSTATUS(ran.status), c.code == 0 ? 0 : 1) << ran.out;
        if (c.code != 0) {
            EXPECT_NE(ran.out.find("the event file is damaged"), std::string::npos) << ran.out;
        }
        EXPECT_EQ(replotest::decodedPictures(byTool, 64, 48).size(), std::size_t(c.held));
    }
}

// The disk fills during the export: the export ends with its code and leaves
// no file (nor a part of one) behind.
TEST_F(Replo, AFullDiskEndsTheExportWithItsCodeAndNoFile) {
    const std::string event = storeJpegEvent("", 1, 0, 0, 1, at(8, 0, 0), 60, true, 0, 64, 48);
    ::signal(SIGXFSZ, SIG_IGN);
    for (const LONG format : {ZO_PLAYENG_EXP_AVI_RGB, ZO_PLAYENG_EXP_AVI_MJPEG}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(engine->Open(0, Bstr(event).get(), 0), S_OK);
        const std::string avi = (platform::homeFolder() / ("full" + std::to_string(format) + ".avi")).string();
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit saved = limit;
        limit.rlim_cur = 20000;  // the file may grow to 20 KB: a full disk for this file
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const HRESULT hr = engine->Export(format, Bstr(avi).get(), 60);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(ReploCode(hr), ZO_PLAYENG_ERR_AVI_WRITE);
        EXPECT_FALSE(fs::exists(avi));
        EXPECT_FALSE(std::any_of(fs::directory_iterator(platform::homeFolder()), fs::directory_iterator(),
                                 [](const fs::directory_entry& entry) {
                                     return entry.path().filename().string().rfind(".part.", 0) == 0;
                                 }))
            << "the staged film was left";
    }
}

// Names of any length are used whole: an event under a folder whose name
// runs far past 260 bytes of two-byte letters opens, and every export and
// saved picture lands under exactly the name asked for. A name the system
// cannot hold (one part past 255 bytes) is refused with the export's code
// and nothing is written under another name.
TEST_F(Replo, LongNamesOfTwoByteLettersAreUsedWholeOrRefused) {
    // The files of the home but the settings registry's and the bus's own.
    const auto filesUnderHome = [] {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(platform::homeFolder())) {
            const std::string top = fs::relative(entry.path(), platform::homeFolder()).begin()->string();
            if (entry.is_regular_file() && top != "run" && top.rfind("registry.db", 0) != 0) {
                files.insert(entry.path().string());
            }
        }
        return files;
    };
    const std::string stored = storeJpegEvent("", 1, 0, 0, 1, at(8, 0, 0), 5);
    // One part of the name is longer than the system holds: refused with the
    // code of each kind of file, and nothing lands under a shortened name.
    const std::set<std::string> before = filesUnderHome();
    const std::string tooLong = (platform::homeFolder() / (letters("\xC3\xBC", 150) + ".avi")).string();
    ASSERT_EQ(engine->Open(0, Bstr(stored).get(), 0), S_OK);
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0), S_OK);
    EXPECT_EQ(ReploCode(engine->GetImage(nullptr, 0, Bstr(tooLong).get())), ZO_PLAYENG_ERR_BMP_FILE);
    EXPECT_EQ(ReploCode(engine->Export(ZO_PLAYENG_EXP_IMG_JPEG, Bstr(tooLong).get(), 0)), ZO_PLAYENG_ERR_JPEG_FILE);
    EXPECT_EQ(ReploCode(engine->Export(ZO_PLAYENG_EXP_AVI_RGB, Bstr(tooLong).get(), 5)), ZO_PLAYENG_ERR_AVI_OPEN);
    EXPECT_EQ(filesUnderHome(), before);

    const fs::path folder = platform::homeFolder() / ("\xC3\x9C" "berwachung " + letters("\xC3\xA4", 100)) /
                            ("T\xC3\xBCr " + letters("\xC3\xB6", 100));
    fs::create_directories(folder);
    const fs::path event = folder / "Ereignis S\xC3\xBC" "d.trg";
    fs::copy_file(stored, event);
    ASSERT_GT(event.string().size(), 400u);
    std::set<std::string> expected = filesUnderHome();

    ASSERT_EQ(engine->Open(0, Bstr(event.string()).get(), 0), S_OK);
    ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0), S_OK);
    const fs::path bmp = folder / ("Bild " + letters("\xC3\xBC", 40) + ".bmp");
    ASSERT_EQ(engine->GetImage(nullptr, 0, Bstr(bmp.string()).get()), S_OK);
    EXPECT_EQ(replotest::run("head -c 2 '" + bmp.string() + "'").out, "BM");
    const fs::path jpeg = folder / ("Bild " + letters("\xC3\xA9", 40) + ".jpg");
    ASSERT_EQ(engine->Export(ZO_PLAYENG_EXP_IMG_JPEG, Bstr(jpeg.string()).get(), 0), S_OK);
    const Ran djpeg = run("djpeg '" + jpeg.string() + "' > /dev/null");
    EXPECT_EQ(djpeg.status, 0) << djpeg.out;
    expected.insert({bmp.string(), jpeg.string()});
    const struct {
        LONG format;
        const char* name;
        const char* probed;
    } films[] = {
        {ZO_PLAYENG_EXP_AVI_RGB, "Film \xE2\x80\x93 unkomprimiert ", "rawvideo,32,24,5"},
        {ZO_PLAYENG_EXP_AVI_MJPEG, "Film \xE2\x80\x93 Motion-JPEG ", "mjpeg,32,24,5"},
    };
    for (const auto& film : films) {
        SCOPED_TRACE(film.format);
        ASSERT_EQ(engine->Open(0, Bstr(event.string()).get(), 0), S_OK);
        const fs::path avi = folder / (film.name + letters("\xC3\xA8", 40) + ".avi");
        ASSERT_EQ(engine->Export(film.format, Bstr(avi.string()).get(), 5), S_OK);
        EXPECT_EQ(probe(avi.string()), film.probed);
        expected.insert(avi.string());
    }
    EXPECT_EQ(filesUnderHome(), expected);

    // An event under a name too long is not found, and no other is opened.
    EXPECT_EQ(ReploCode(engine->Open(0, Bstr(folder.string() + "/" + letters("\xC3\xB6", 150) + ".trg").get(), 0)),
              ZO_PLAYENG_ERR_OPEN_FILE);
}

// A network video output serving on a loopback port the system picks.
void serveOnLoopback(ComPtr<IZoNet>& server, LONG& port) {
    ASSERT_EQ(CoCreateInstance(CLSID_ZOTCPServer, nullptr, CLSCTX_INPROC_SERVER, IID_IZoNet, server.putVoid()), S_OK);
    ASSERT_EQ(server->Open(0), S_OK);
    ASSERT_EQ(server->FifoInit(1 << 20), S_OK);
    ASSERT_EQ(server->Connect(0, Bstr("127.0.0.1:0").get()), S_OK);
    ASSERT_EQ(server->GetLocalPort(&port), S_OK);
}

// The stream player plays what the network video output serves.
TEST_F(Replo, TheStreamPlayerPlaysTheNetworkVideoOutput) {
    ComPtr<IZoNet> server;
    LONG port = 0;
    ASSERT_NO_FATAL_FAILURE(serveOnLoopback(server, port));
    ComPtr<IZoStrmEng> player;
    ASSERT_EQ(CoCreateInstance(CLSID_ZOH263Ptp, nullptr, CLSCTX_INPROC_SERVER, IID_IZoStrmEng, player.putVoid()), S_OK);
    EXPECT_EQ(ReploCode(player->Open(0, Bstr("").get(), 0)), ZO_PLAYENG_ERR_NETWORK);
    EXPECT_EQ(ReploCode(player->Open(0, Bstr("127.0.0.1").get(), 0)), ZO_PLAYENG_ERR_NETWORK);  // no port part
    EXPECT_EQ(ReploCode(player->Open(0, Bstr("127.0.0.1:1").get(), 3)), ZO_PLAYENG_ERR_ARGUMENT);
    EXPECT_EQ(player->Stop(), S_OK);  // not playing: nothing to stop
    ASSERT_EQ(player->Open(0, Bstr("127.0.0.1:" + std::to_string(port)).get(), ZO_PLAYENG_STRM_MODE_CLIENT), S_OK);
    ASSERT_EQ(player->Play(), S_OK);
    ASSERT_EQ(player->Play(), S_OK);  // one thread
    EXPECT_EQ(ReploCode(player->Pause()), ZO_PLAYENG_ERR_NOT_SUPPORTED);
    LONG state = 0;
    ASSERT_TRUE(pumpUntil([&] { return server->GetState(&state) == S_OK && state == ZONET_STATE_CONNECTED; }));
    // H.263 pictures as the output serves them: a picture comes out once the
    // next one begins.
    for (std::vector<BYTE>& data : snapshotsOf(h263Movie(4), 4)) {
        LONG queued = 0;
        ASSERT_EQ(server->Write(data.data(), LONG(data.size()), &queued), S_OK);
    }
    std::vector<BYTE> picture(40 + 176 * 144 * 3);
    ASSERT_TRUE(pumpUntil([&] {
        LONG now = 0;
        return player->GetState(ZO_STRMENG_STATE_TYPE_PLAYER, &now) == S_OK && now == ZO_STRMENG_STATE_PLAYING &&
               player->GetImage(picture.data(), LONG(picture.size()), nullptr) == S_OK &&
               reinterpret_cast<const BITMAPINFOHEADER*>(picture.data())->biWidth == 176;
    }));
    ASSERT_EQ(player->GetState(ZO_STRMENG_STATE_TYPE_STRM, &state), S_OK);
    EXPECT_EQ(state, ZO_STRMENG_STATE_CONNECTED);
    EXPECT_EQ(ReploCode(player->GetState(2, &state)), ZO_PLAYENG_ERR_ARGUMENT);
    // Silence: after three seconds the player waits for data.
    ASSERT_TRUE(pumpUntil([&] {
        LONG now = 0;
        return player->GetState(ZO_STRMENG_STATE_TYPE_PLAYER, &now) == S_OK && now == ZO_STRMENG_STATE_WAIT_FOR_DATA;
    }));
    ASSERT_EQ(player->Close(), S_OK);
    ASSERT_EQ(player->GetState(ZO_STRMENG_STATE_TYPE_PLAYER, &state), S_OK);
    EXPECT_EQ(state, ZO_STRMENG_STATE_CLOSED);
    server->Close();
}

// The stream tool says how many pictures it showed with the noun that fits
// the count: "1 picture shown". A picture comes out once the next one begins,
// so the output serves two snapshots for the one picture asked for.
TEST_F(Replo, TheStreamToolSaysItShowedOnePicture) {
    const std::string tool = "'" + (platform::executableFolder() / "velmoor-replo").string() + "'";
    ComPtr<IZoNet> server;
    LONG port = 0;
    ASSERT_NO_FATAL_FAILURE(serveOnLoopback(server, port));
    std::atomic<bool> ended{false};
    Ran ran;
    std::thread player([&] {
        ran = run(tool + " stream 127.0.0.1:" + std::to_string(port) + " --pictures 1 --seconds 120");
        ended = true;
    });
    LONG state = 0;
    const bool connected = pumpUntil([&] { return server->GetState(&state) == S_OK && state == ZONET_STATE_CONNECTED; });
    EXPECT_TRUE(connected);
    for (std::vector<BYTE>& data : snapshotsOf(h263Movie(2), 2)) {
        LONG queued = 0;
        if (connected) EXPECT_EQ(server->Write(data.data(), LONG(data.size()), &queued), S_OK);
    }
    pumpUntil([&] { return ended.load(); }, std::chrono::seconds(150));
    player.join();
    server->Close();
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_NE(ran.out.find("velmoor-replo: 1 picture shown\n"), std::string::npos) << ran.out;
}

// A live stream arrives in pieces cut anywhere: its decoder joins them and
// gives the very pictures the movie's snapshots give one by one, never a
// picture cut short at a piece's end.
TEST_F(Replo, AStreamCutAnywhereDecodesToTheMoviesPictures) {
    const std::vector<std::vector<BYTE>> snapshots = snapshotsOf(h263Movie(6), 6);
    ASSERT_EQ(snapshots.size(), 6u);
    const tagEventHeader none{};
    std::vector<BYTE> image(kReploImageCapacity);
    const auto pictureBytes = [&] {
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
        return std::vector<BYTE>(image.begin(), image.begin() + 40 + h->biSizeImage);
    };
    std::unique_ptr<TrgDecoder> movie = MakeTrgDecoder(TrgDecoderKind::H263, none);
    ASSERT_NE(movie, nullptr);
    std::vector<std::vector<BYTE>> expected;
    for (const std::vector<BYTE>& data : snapshots) {
        ASSERT_EQ(movie->AddData(data.data(), DWORD(data.size())), S_OK);
        ASSERT_EQ(movie->GetImage(image.data(), DWORD(image.size())), S_OK);
        expected.push_back(pictureBytes());
    }
    std::unique_ptr<TrgDecoder> stream = MakeTrgDecoder(TrgDecoderKind::H263Stream, none);
    ASSERT_NE(stream, nullptr);
    std::vector<BYTE> joined;
    for (const std::vector<BYTE>& data : snapshots) joined.insert(joined.end(), data.begin(), data.end());
    std::vector<std::vector<BYTE>> got;
    for (std::size_t at = 0; at < joined.size(); at += 97) {
        const DWORD piece = DWORD(std::min<std::size_t>(97, joined.size() - at));
        ASSERT_EQ(stream->AddData(joined.data() + at, piece), S_OK);
        const HRESULT hr = stream->GetImage(image.data(), DWORD(image.size()));
        if (hr == S_OK) {
            got.push_back(pictureBytes());
        } else {
            ASSERT_EQ(ReploCode(hr), ZO_PLAYENG_ERR_NOT_READY);
        }
    }
    // Each picture that came out is one of the movie's, in order (a piece that
    // ends two pictures gives only the newer one).
    ASSERT_GE(got.size(), 3u);
    std::size_t next = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        while (next < expected.size() && got[i] != expected[next]) ++next;
        EXPECT_LT(next, expected.size()) << "picture " << i << " is none of the movie's";
        ++next;
    }
}

// A sender faster than the player waits in the socket: the stream client
// holds no more than its FIFO's room (and one record) of payload not yet read,
// however much the server sends.
TEST_F(Replo, AFastSenderFillsNoMoreThanTheStreamsRoom) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    constexpr std::size_t kTotal = 32u << 20;
    std::atomic<std::size_t> sent{0};
    std::thread server([&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        std::vector<BYTE> record(sizeof(ZoNetRecordHeader) + 4096, 0);
        const ZoNetRecordHeader header{{'Z', 'N', 'E', 'T'}, 4096};
        std::memcpy(record.data(), &header, sizeof header);
        while (peer >= 0 && sent < kTotal) {
            // Ends when the client closes (the send fails).
            const ssize_t n = ::send(peer, record.data(), record.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        if (peer >= 0) ::close(peer);
    });
    NetStreamClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", std::to_string(ntohs(address.sin_port))));
    const std::size_t bound = NetStreamClient::kFifoBytes + 4096;  // the room and one record
    std::size_t most = 0;
    BYTE byte = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Reads that take nothing, until all was sent or for two seconds of a
    // server that waits on a client that takes no more.
    while (sent < kTotal && std::chrono::steady_clock::now() < guard) {
        DWORD length = 0;
        ASSERT_TRUE(client.Read(&byte, 0, &length));
        most = std::max(most, client.Buffered());
        if (most > bound) break;
    }
    EXPECT_LE(most, bound);
    EXPECT_GE(most, NetStreamClient::kFifoBytes);  // it did fill its room
    client.Close();
    server.join();
    // Records that arrive with the sender's close are all read, none lost.
    std::thread closer([&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        std::vector<BYTE> records;
        for (BYTE i = 1; i <= 3; ++i) {
            const ZoNetRecordHeader header{{'Z', 'N', 'E', 'T'}, 100};
            records.insert(records.end(), reinterpret_cast<const BYTE*>(&header),
                           reinterpret_cast<const BYTE*>(&header) + sizeof header);
            records.insert(records.end(), 100, i);
        }
        if (peer >= 0) {
            ::send(peer, records.data(), records.size(), MSG_NOSIGNAL);
            ::close(peer);
        }
    });
    ASSERT_TRUE(client.Connect("127.0.0.1", std::to_string(ntohs(address.sin_port))));
    closer.join();  // everything sent and the connection closed
    std::vector<BYTE> got(400);
    DWORD total = 0, length = 0;
    while (pumpUntil([&] { return !client.Read(got.data() + total, DWORD(got.size()) - total, &length) || length > 0; }) &&
           length > 0) {
        total += length;
    }
    EXPECT_EQ(total, 300u);
    EXPECT_EQ(got[299], 3);
    ::close(listener);
}

// The tool a person runs: the frame engine's exports and play from the
// command line. The trigger picture as a JPEG file that djpeg reads, a movie
// as an AVI file that ffprobe counts, an event played in a window, and a
// missing event refused.
TEST_F(Replo, TheToolExportsAndPlaysEvents) {
    const std::string tool = "'" + (platform::executableFolder() / "velmoor-replo").string() + "'";
    const fs::path home = platform::homeFolder();
    // Picture 3 of 4 is the last pre-alarm one: blue 80, green 80, red 160.
    const std::string stills = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 4, true, 3);
    const std::string jpeg = (home / "trigger.jpg").string();
    Ran ran = run(tool + " export '" + stills + "' '" + jpeg + "' --format jpeg --at trigger");
    ASSERT_EQ(ran.status, 0) << ran.out;
    const std::string ppm = (home / "trigger.ppm").string();
    ran = run("djpeg -pnm -outfile '" + ppm + "' '" + jpeg + "'");
    ASSERT_EQ(ran.status, 0) << ran.out;
    const std::vector<BYTE> decoded = eventtest::readBytes(ppm);
    const std::string head = "P6\n32 24\n255\n";
    ASSERT_GT(decoded.size(), head.size() + 3);
    EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + std::ptrdiff_t(head.size())), head);
    const BYTE* rgb = decoded.data() + head.size();
    EXPECT_NEAR(rgb[0], 160, 8);
    EXPECT_NEAR(rgb[1], 80, 8);
    EXPECT_NEAR(rgb[2], 80, 8);

    const std::string avi = (home / "movie.avi").string();
    ran = run(tool + " export '" + h263Movie(5) + "' '" + avi + "' --format rgb");
    ASSERT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(probe(avi), "rawvideo,176,144,5");
    std::string said;
    EXPECT_TRUE(replotest::decodesWhole(avi, &said)) << said;

    // Played in a window: frame after frame, then stopped at the first.
    ran = run(tool + " play '" + stills + "' --fps 100 --frames 6");
    ASSERT_EQ(ran.status, 0) << ran.out;
    long shown = 0, last = -1, stopped = -1;
    const std::size_t at = ran.out.find("velmoor-replo: ");
    ASSERT_NE(at, std::string::npos) << ran.out;
    ASSERT_EQ(std::sscanf(ran.out.c_str() + at, "velmoor-replo: %ld frames shown, the last frame %ld; stopped at frame %ld",
                          &shown, &last, &stopped),
              3)
        << ran.out;
    EXPECT_GE(shown, 6);
    EXPECT_EQ(last, shown % 4);  // from frame 0 on: 1, 2, 3, 0, 1, ...
    EXPECT_EQ(stopped, 0);
    // One frame asked for at one frame a second: one shown, and said so.
    ran = run(tool + " play '" + stills + "' --fps 1 --frames 1");
    ASSERT_EQ(ran.status, 0) << ran.out;
    EXPECT_NE(ran.out.find("velmoor-replo: 1 frame shown, the last frame 1; stopped at frame 0\n"), std::string::npos)
        << ran.out;

    ran = run(tool + " export '" + (home / "none.trg").string() + "' '" + (home / "none.avi").string() + "'");
    EXPECT_EQ(WEXITSTATUS(ran.status), 1) << ran.out;
    EXPECT_NE(ran.out.find("the event file cannot be opened: it does not exist or cannot be read (code 2)"), std::string::npos)
        << ran.out;
    EXPECT_FALSE(fs::exists(home / "none.avi"));
}

// A film's name as long as the system holds (255 bytes, two-byte letters)
// is written whole under that name, in both kinds of film, as a JPEG picture
// under such a name is; nothing else is left in the folder.
TEST_F(Replo, AFilmUnderANameAsLongAsTheSystemHoldsIsWritten) {
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 5);
    const fs::path folder = platform::homeFolder() / "Filme \xC3\xA4lter";
    fs::create_directories(folder);
    const struct {
        LONG format;
        std::string name;
    } films[] = {
        {ZO_PLAYENG_EXP_AVI_RGB, "Rx " + letters("\xC3\xBC", 124) + ".avi"},
        {ZO_PLAYENG_EXP_AVI_MJPEG, "Mx " + letters("\xC3\xB6", 124) + ".avi"},
        {ZO_PLAYENG_EXP_IMG_JPEG, "Jx " + letters("\xC3\xA9", 124) + ".jpg"},
    };
    std::set<std::string> expected;
    for (const auto& film : films) {
        SCOPED_TRACE(film.format);
        ASSERT_EQ(film.name.size(), 255u);
        const fs::path out = folder / film.name;
        ASSERT_EQ(engine->Open(0, Bstr(event).get(), 0), S_OK);
        // A JPEG picture is of the current frame; a film starts at the first.
        if (film.format == ZO_PLAYENG_EXP_IMG_JPEG) {
            ASSERT_EQ(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0), S_OK);
        }
        EXPECT_EQ(engine->Export(film.format, Bstr(out.string()).get(), 5), S_OK);
        if (film.format == ZO_PLAYENG_EXP_AVI_RGB) {
            EXPECT_EQ(probe(out.string()), "rawvideo,32,24,5");
        }
        if (film.format == ZO_PLAYENG_EXP_AVI_MJPEG) {
            EXPECT_EQ(probe(out.string()), "mjpeg,32,24,5");
        }
        if (film.format == ZO_PLAYENG_EXP_IMG_JPEG) {
            EXPECT_EQ(run("djpeg '" + out.string() + "' > /dev/null").status, 0);
        }
        expected.insert(out.filename().string());
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, expected);
}

// The tool under a file size limit (a disk that fills): it says the export
// failed and ends with 1, the earlier film under the name is kept as it was,
// and no part of the new one is left beside it.
TEST_F(Replo, TheToolSaysWhenTheDiskFillsAndKeepsTheEarlierFilm) {
    const std::string tool = "'" + (platform::executableFolder() / "velmoor-replo").string() + "'";
    const fs::path folder = platform::homeFolder() / "Aufnahmen S\xC3\xBC" "d";
    fs::create_directories(folder);
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 60, true, 0, 64, 48);
    const std::string film = (folder / "Film T\xC3\xBCr.avi").string();
    const std::string earlier = "an earlier film";
    eventtest::writeBytes(film, std::vector<BYTE>(earlier.begin(), earlier.end()));
    // The tool starts with the signal's own action, as from a person's shell.
    const auto previous = ::signal(SIGXFSZ, SIG_DFL);
    // 100 blocks: room for the settings, not for 60 pictures of 9 KB.
    const Ran ran = run("ulimit -f 100; exec " + tool + " export '" + event + "' '" + film + "' --format rgb");
    ::signal(SIGXFSZ, previous);
    ASSERT_TRUE(WIFEXITED(ran.status)) << "ended by signal " << WTERMSIG(ran.status) << ": " << ran.out;
    EXPECT_EQ(WEXITSTATUS(ran.status), 1) << ran.out;
    EXPECT_NE(ran.out.find("velmoor-replo: the export failed: the film could not be written whole (the disk is full or "
                           "the file too large) (code 21)"),
              std::string::npos)
        << ran.out;
    const std::vector<BYTE> kept = eventtest::readBytes(film);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), earlier);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Film T\xC3\xBCr.avi"});
}

// Lengths and sums in a damaged file are checked before they are believed:
// the first snapshot claims more data than the file holds, more than the
// engine's room, or its header's sum is wrong.
TEST_F(Replo, ADamagedSnapshotIsRefusedWithItsCode) {
    struct Damage {
        const char* what;
        DWORD size;  // 0: keep the size and break the sum instead
        LONG code;
    };
    const Damage damages[] = {
        {"past the file's end", 100000, ZO_PLAYENG_ERR_SNAPSHOT_DATA},
        {"past the engine's room", 0x7FFFFFF0, ZO_PLAYENG_ERR_SNAPSHOT_DATA},
        {"a wrong sum", 0, ZO_PLAYENG_ERR_SNAPSHOT_HEADER},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        const std::string path = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 2);
        std::vector<BYTE> bytes = eventtest::readBytes(path);
        tagEventHeader header{};
        std::memcpy(&header, bytes.data(), sizeof header);
        const DWORD first = header.dwEarliestOffset;
        ASSERT_LE(first + sizeof(tagEventSnapshot), bytes.size());
        tagEventSnapshot snap{};
        std::memcpy(&snap, bytes.data() + first, sizeof snap);
        if (d.size != 0) {
            snap.dwSize = d.size;
            DWORD sum = 0;
            for (int i = 0; i < 28; ++i) sum += reinterpret_cast<const BYTE*>(&snap)[i];
            snap.dwChkSum = sum;
        } else {
            snap.dwChkSum += 1;
        }
        std::memcpy(bytes.data() + first, &snap, sizeof snap);
        eventtest::writeBytes(path, bytes);
        ASSERT_EQ(engine->Open(0, Bstr(path).get(), 0), S_OK);
        EXPECT_EQ(ReploCode(engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0)), d.code);
    }
}

// A program run with its output on a terminal (a pseudo-terminal's other
// end): all it wrote there, and how it ended.
Ran runOnTerminal(const std::vector<std::string>& argv) {
    Ran ran;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return ran;
    const std::string slave = ::ptsname(master);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const int terminal = ::open(slave.c_str(), O_RDWR);
        if (terminal < 0) ::_exit(127);
        ::dup2(terminal, STDOUT_FILENO);
        ::dup2(terminal, STDERR_FILENO);
        ::close(master);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) ran.out.append(buffer, std::size_t(n));
    }
    ::close(master);
    ::waitpid(child, &ran.status, 0);
    return ran;
}

// The lines of a run's output that the tool wrote (Qt's own notices left out).
std::string toolLines(const std::string& out) {
    std::string lines, line;
    std::istringstream in(out);
    while (std::getline(in, line)) {
        if (line.rfind("velmoor-replo", 0) == 0) lines += line + "\n";
    }
    return lines;
}

// The tool's export on a terminal shows on stderr a line that says the
// export goes on with the frames the film will hold (never more than the
// event has, whatever --frames asks), cleared when the film is written; into
// a pipe (a script reading it) no such line is written.
TEST_F(Replo, TheToolShowsAnExportGoingOnOnlyOnATerminal) {
    const fs::path tool = platform::executableFolder() / "velmoor-replo";
    const fs::path folder = platform::homeFolder() / "Ausfuhr \xC3\x9C" "berwachung";
    fs::create_directories(folder);
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 60, true, 0, 64, 48);
    const std::string single = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(9, 0, 0), 1, true, 0, 64, 48);
    const struct {
        std::string event, film;
        std::vector<std::string> more;
        std::string shown, probed;
    } cases[] = {
        {event, "Film T\xC3\xBCr.avi", {}, "60 frames", "mjpeg,64,48,60"},
        {event, "Film T\xC3\xBCr lang.avi", {"--frames", "2000"}, "60 frames", "mjpeg,64,48,60"},
        {single, "Film T\xC3\xBCr eins.avi", {}, "1 frame", "mjpeg,64,48,1"},
    };
    for (const auto& c : cases) {
        const std::string film = (folder / c.film).string();
        SCOPED_TRACE(film);
        std::vector<std::string> argv{tool.string(), "export", c.event, film, "--format", "mjpeg"};
        argv.insert(argv.end(), c.more.begin(), c.more.end());
        const Ran ran = runOnTerminal(argv);
        ASSERT_TRUE(WIFEXITED(ran.status)) << ran.out;
        EXPECT_EQ(WEXITSTATUS(ran.status), 0) << ran.out;
        const std::string going = "\r\033[Kvelmoor-replo: exporting " + c.shown + " to " + film + " ... 0 s";
        const std::size_t shown = ran.out.find(going);
        ASSERT_NE(shown, std::string::npos) << ran.out;
        const std::size_t cleared = ran.out.find("\r\033[Kvelmoor-replo: " + film + " written", shown);
        EXPECT_NE(cleared, std::string::npos) << ran.out;
        EXPECT_EQ(probe(film), c.probed);
    }

    const std::string again = (folder / "Film T\xC3\xBCr 2.avi").string();
    const Ran ran = run("'" + tool.string() + "' export '" + event + "' '" + again + "' --format mjpeg");
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(toolLines(ran.out), "velmoor-replo: " + again + " written\n");
}

// Each failure of the tool's export says why in words beside its code: an
// event that is not there, a film whose folder is missing or a file, a film
// or picture named like a folder. Nothing is left where it was asked for.
TEST_F(Replo, TheToolSaysWhyAnExportFailed) {
    const std::string tool = "'" + (platform::executableFolder() / "velmoor-replo").string() + "'";
    const fs::path home = platform::homeFolder();
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3);
    eventtest::writeBytes((home / "Notiz \xC3\xA4lter").string(), std::vector<BYTE>{'x'});
    fs::create_directories(home / "Ordner \xC3\xA9t\xC3\xA9.avi");
    fs::create_directories(home / "Bild \xC3\xA9t\xC3\xA9.jpg");
    const struct {
        std::string event, out, format, said;
    } cases[] = {
        {(home / "fehlt \xC3\xBC.trg").string(), (home / "a.avi").string(), "rgb",
         "the event file cannot be opened: it does not exist or cannot be read (code 2)"},
        {event, (home / "kein Ordner \xC3\xB6" / "Film.avi").string(), "rgb",
         "the export failed: the folder " + (home / "kein Ordner \xC3\xB6").string() + " does not exist (code 20)"},
        {event, (home / "Notiz \xC3\xA4lter" / "Film.avi").string(), "mjpeg",
         "the export failed: " + (home / "Notiz \xC3\xA4lter").string() + " is not a folder (code 20)"},
        {event, (home / "Ordner \xC3\xA9t\xC3\xA9.avi").string(), "rgb",
         "the export failed: " + (home / "Ordner \xC3\xA9t\xC3\xA9.avi").string() + " is a folder (code 21)"},
        {event, (home / "Bild \xC3\xA9t\xC3\xA9.jpg").string(), "jpeg",
         "the export failed: " + (home / "Bild \xC3\xA9t\xC3\xA9.jpg").string() + " is a folder (code 27)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const Ran ran = run(tool + " export '" + c.event + "' '" + c.out + "' --format " + c.format);
        EXPECT_EQ(WEXITSTATUS(ran.status), 1) << ran.out;
        EXPECT_EQ(toolLines(ran.out), "velmoor-replo: " + c.said + "\n");
        EXPECT_FALSE(fs::is_regular_file(c.out));
    }
    EXPECT_FALSE(fs::exists(home / "a.avi"));
    EXPECT_TRUE(fs::is_empty(home / "Ordner \xC3\xA9t\xC3\xA9.avi"));
}

// The names in `folder` of films staged and not finished (".part." names).
std::vector<std::string> stagedIn(const fs::path& folder) {
    std::vector<std::string> staged;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".part.", 0) == 0) staged.push_back(entry.path().string());
    }
    return staged;
}

// An export never writes over the event it exports, whichever name reaches
// that file: the name it was opened by, one relative to the working folder,
// through "./" or "..", a symbolic link or a hard link, or the event opened
// through a link and exported to its own name. The tool says so beside the
// code and ends with 1; the event keeps every byte, and no part of a film
// or picture is left beside it.
TEST_F(Replo, TheToolNeverExportsOverTheEventItExports) {
    const std::string tool = "'" + (platform::executableFolder() / "velmoor-replo").string() + "'";
    const fs::path home = platform::homeFolder();
    const fs::path event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 5);
    const fs::path folder = event.parent_path();
    const std::string name = event.filename().string();
    const fs::path symbolic = home / "Verweis Gare \xE2\x80\x9ENord\xE2\x80\x9C \xE2\x80\x93 Caf\xC3\xA9.trg";
    const fs::path hard = home / "Zweitname J\xC3\xBCrgen \xC3\x96z.trg";
    const std::vector<BYTE> before = eventtest::readBytes(event.string());
    ASSERT_GT(before.size(), 0u);
    // Each case starts from the event and its two links as they were made.
    const auto fresh = [&] {
        fs::remove(event);
        fs::remove(symbolic);
        fs::remove(hard);
        eventtest::writeBytes(event.string(), before);
        fs::create_symlink(event, symbolic);
        fs::create_hard_link(event, hard);
    };
    const struct {
        fs::path workingFolder;
        std::string event, out, format;
        int code;
    } cases[] = {
        {folder, event.string(), event.string(), "jpeg", 27},
        {folder, name, "./" + name, "mjpeg", 20},
        {folder, "./" + name, name, "jpeg", 27},
        {home, event.string(), (folder / ".." / folder.filename() / name).string(), "rgb", 20},
        {home, event.string(), symbolic.string(), "jpeg", 27},
        {home, event.string(), hard.filename().string(), "mjpeg", 20},
        {home, symbolic.string(), event.string(), "rgb", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event + " to " + c.out + " as " + c.format);
        fresh();
        const Ran ran = run("cd '" + c.workingFolder.string() + "' && " + tool + " export '" + c.event + "' '" + c.out +
                            "' --format " + c.format);
        EXPECT_EQ(WEXITSTATUS(ran.status), 1) << ran.out;
        EXPECT_EQ(toolLines(ran.out), "velmoor-replo: the export failed: " + c.out +
                                          " is the event file itself, and an export never writes over its event (code " +
                                          std::to_string(c.code) + ")\n");
        EXPECT_TRUE(eventtest::readBytes(event.string()) == before) << "the event was written over";
        EXPECT_TRUE(fs::is_symlink(symbolic));
        EXPECT_TRUE(fs::equivalent(hard, event)) << "the hard link was replaced";
        EXPECT_EQ(stagedIn(folder), std::vector<std::string>{});
        EXPECT_EQ(stagedIn(home), std::vector<std::string>{});
    }
    // The event still exports to a film of its own.
    const std::string film = (home / "Film J\xC3\xBCrgen.avi").string();
    const Ran ran = run(tool + " export '" + hard.string() + "' '" + film + "' --format mjpeg");
    EXPECT_EQ(WEXITSTATUS(ran.status), 0) << ran.out;
    EXPECT_EQ(probe(film), "mjpeg,32,24,5");
}

// The tool's export ended midway by a signal (a kill, a closed terminal,
// Ctrl+C) ends as that signal ends a program and leaves no part of the film:
// neither the hidden file it was staged in nor a file under its name; an
// earlier film under the name stays as it was. Started by nohup, it goes on
// past a hang-up until another signal ends it.
TEST_F(Replo, AnExportEndedBySignalLeavesNoPartOfTheFilm) {
    const std::string tool = (platform::executableFolder() / "velmoor-replo").string();
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 600, true, 0, 352, 288);
    const struct {
        const char* folder;
        const char* film;
        const char* format;
        bool earlierFilm;
        int ignored;
        std::vector<int> sent;
    } cases[] = {
        {"Ausfuhr J\xC3\xBCrgen \xC3\x96z", "Einfahrt \xC3\xB6stlich.avi", "mjpeg", false, 0, {SIGTERM}},
        {"Gare \xE2\x80\x9ENord\xE2\x80\x9C", "Caf\xC3\xA9 \xE2\x80\x93 Kamera 2.avi", "rgb", true, 0, {SIGHUP}},
        {"Stra\xC3\x9F" "e S\xC3\xBC" "d", "Tor Nord.avi", "mjpeg", true, 0, {SIGINT}},
        {"Nachts \xC3\xBC" "ber", "Hof West.avi", "mjpeg", false, SIGHUP, {SIGHUP, SIGTERM}},
    };
    for (const auto& c : cases) {
        const fs::path folder = platform::homeFolder() / c.folder;
        const fs::path film = folder / c.film;
        SCOPED_TRACE(film.string());
        fs::create_directories(folder);
        if (c.earlierFilm) std::ofstream(film) << "an earlier film";
        const platform::ProcessExit end = replotest::signalOnceStaged(
            tool, {"export", event, film.string(), "--format", c.format}, folder, 64 * 1024, c.ignored, c.sent);
        ASSERT_EQ(end.kind, platform::ProcessExit::Kind::Signaled) << end.code;
        EXPECT_EQ(end.code, c.sent.back());
        replotest::expectNoPartOfTheFilm(film, c.earlierFilm);
    }
}

// The last picture of a damaged event as a JPEG file: the latest frame that
// could be read is written, and the tool says the event is damaged and that
// this may not be the event's last, no success; the first picture of a
// damaged event and the last of a sound one are written as asked.
TEST_F(Replo, TheToolSaysTheLastPictureOfADamagedEventIsTheLatestThatCouldBeRead) {
    using replotest::Damage;
    const std::string recorded = replotest::storeQuadrantEvent(1, 5);
    const std::string tool = "'" + (platform::executableFolder() / "velmoor-replo").string() + "'";
    const struct {
        Damage damage;
        const char* at;
        int picture, code;
        const char* said;  // after the picture's name; null: written
    } cases[] = {
        {Damage::None, "last", 4, 0, nullptr},
        {Damage::CutShort, "last", 2, 1, "(it counts 5 frames and holds 3)"},
        {Damage::CountsMore, "last", 4, 1, "(it counts 11 frames and holds 5)"},
        {Damage::CutShort, "first", 0, 0, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        const std::string event = replotest::damagedCopy(recorded, "T\xC3\xBCr " + std::to_string(n) + ".trg", c.damage);
        const std::string jpeg = (platform::homeFolder() / ("Bild T\xC3\xBCr " + std::to_string(n) + ".jpg")).string();
        SCOPED_TRACE(jpeg);
        const Ran ran = run(tool + " export '" + event + "' '" + jpeg + "' --format jpeg --at " + c.at);
        EXPECT_EQ(WEXITSTATUS(ran.status), c.code) << ran.out;
        EXPECT_EQ(toolLines(ran.out), c.said == nullptr ? "velmoor-replo: " + jpeg + " written\n"
                                                        : "velmoor-replo: the event file is damaged " +
                                                              std::string(c.said) + ": " + jpeg +
                                                              " holds the latest frame that could be read\n");
        const auto pictures = replotest::decodedPictures(jpeg, 64, 48);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_LE(replotest::quadrantDistance(pictures[0], 64, 48, c.picture), 24);
    }
}

// Where no display can be reached (none named, or one that does not
// answer), the tool's exports still run, and play and stream, which show a
// window, say that they cannot instead of ending at Qt's start.
TEST_F(Replo, TheToolExportsWithoutADisplayAndSaysAWindowNeedsOne) {
    const std::string tool = "'" + (platform::executableFolder() / "velmoor-replo").string() + "'";
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 4, true, 3);
    const fs::path home = platform::homeFolder();
    const std::string film = (home / "Film ohne Bildschirm \xC3\xBC.avi").string();
    const std::string picture = (home / "Bild ohne Bildschirm \xC3\xBC.jpg").string();
    const struct {
        const char* display;  // null: none named
        std::string arguments;
        int code;
        std::string said;
    } cases[] = {
        {nullptr, "export '" + event + "' '" + film + "' --format mjpeg", 0, "velmoor-replo: " + film + " written\n"},
        {"127.0.0.1:41777", "export '" + event + "' '" + picture + "' --format jpeg --at trigger", 0,
         "velmoor-replo: " + picture + " written\n"},
        {nullptr, "play '" + event + "' --frames 2", 1,
         "velmoor-replo: play shows a window, and no display can be reached\n"},
        {"127.0.0.1:41777", "stream 127.0.0.1:47701 --seconds 1", 1,
         "velmoor-replo: stream shows a window, and no display can be reached\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
        if (c.display != nullptr) command += std::string(" DISPLAY=") + c.display;
        const Ran ran = run(command + " " + tool + " " + c.arguments);
        ASSERT_TRUE(WIFEXITED(ran.status)) << ran.out;
        EXPECT_EQ(WEXITSTATUS(ran.status), c.code) << ran.out;
        EXPECT_EQ(toolLines(ran.out), c.said);
    }
    EXPECT_EQ(probe(film), "mjpeg,32,24,4");
    EXPECT_EQ(run("djpeg -pnm -outfile /dev/null '" + picture + "'").status, 0);
}

// The films staged (under hidden ".part." names) in `folder`.
std::set<std::string> stagedNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".part.", 0) == 0) names.insert(entry.path().string());
    }
    return names;
}

// The film an export killed outright (SIGKILL, as a crash ends it) left
// staged goes when the next export in its folder starts. The film an export
// still alive there stages (stopped meanwhile) stays through another export
// beside it, and is finished whole once that export goes on.
TEST_F(Replo, AFilmLeftByAKilledExportGoesWhenTheNextExportThereStarts) {
    const std::string tool = (platform::executableFolder() / "velmoor-replo").string();
    const std::string event = storeJpegEvent("", EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 600, true, 0, 352, 288);
    const fs::path folder = platform::homeFolder() / "Ausfuhr Gare \xE2\x80\x9ENord\xE2\x80\x9C";
    fs::create_directories(folder);
    const auto exportTo = [&](const char* film) {
        return std::vector<std::string>{"export", event, (folder / film).string(), "--format", "mjpeg"};
    };
    const platform::ProcessExit killed =
        replotest::signalOnceStaged(tool, exportTo("Get\xC3\xB6tet.avi"), folder, 64 * 1024, 0, {SIGKILL});
    ASSERT_EQ(killed.kind, platform::ProcessExit::Kind::Signaled);
    ASSERT_EQ(killed.code, SIGKILL);
    const std::set<std::string> dead = stagedNames(folder);
    ASSERT_EQ(dead.size(), 1u);
    EXPECT_FALSE(fs::exists(folder / "Get\xC3\xB6tet.avi"));

    platform::Process alive = platform::Process::start(tool, exportTo("Lebend J\xC3\xBCrgen \xC3\x96z.avi"),
                                                       platform::homeFolder().string());
    std::string staged;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (staged.empty() && alive.wait(0).kind == platform::ProcessExit::Kind::Running &&
           std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : stagedNames(folder)) {
            std::error_code unknown;
            if (dead.count(name) == 0 && fs::file_size(name, unknown) > 64 * 1024) staged = name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(staged.empty());
    ASSERT_TRUE(alive.kill(SIGSTOP));
    EXPECT_EQ(stagedNames(folder), std::set<std::string>{staged});

    const Ran beside = run("'" + tool + "' export '" + event + "' '" + (folder / "Caf\xC3\xA9.avi").string() + "' --frames 3");
    EXPECT_EQ(beside.status, 0) << beside.out;
    EXPECT_EQ(stagedNames(folder), std::set<std::string>{staged});

    ASSERT_TRUE(alive.kill(SIGCONT));
    const platform::ProcessExit end = alive.wait(120000);
    EXPECT_EQ(end.kind, platform::ProcessExit::Kind::Exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(probe((folder / "Lebend J\xC3\xBCrgen \xC3\x96z.avi").string()), "mjpeg,352,288,600");
    EXPECT_TRUE(stagedNames(folder).empty());
}

}  // namespace
