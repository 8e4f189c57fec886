// The video window decodes what the site's coders make: block-transform
// frames chunk by chunk, H.263 pieces through the decoder component; sizes
// from the site stay within the picture; a split view paints its cameras side
// by side; the coordinator's snapshot names.

#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "platform/com/com.h"
#include "platform/folders.h"
#include "tavicore/product_key.h"
#include "tools/site/block_encoder.h"
#include "platform/test_pattern.h"
#include "trennick/record/remote_quad.h"
#include "trennick/record/testing/split_view_settings.h"
#include "trennick/video/pipeline/tmn_expand.h"
#include "trennick/video/video_main.h"
#include "trennick/video/video_mgr.h"
#include "trennick/video/video_wnd.h"
#include "zoenc/zoenc_lib.h"
#include "platform/com/com_ptr.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <QScreen>
#include <set>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace trennick;
using Bytes = std::vector<BYTE>;

// Collects the trace lines written while it is installed.
class TraceCapture : public CLumoDeb {
public:
    TraceCapture() : m_previous(gpLumoDeb) {
        SetLevel(5);
        gpLumoDeb = this;
    }
    ~TraceCapture() override { gpLumoDeb = m_previous; }
    void Output(const char* line) override { lines.emplace_back(line); }
    int holding(const std::string& text) const {
        int n = 0;
        for (const std::string& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines;

private:
    CLumoDeb* m_previous;
};

// The video encoder opened for 176 x 144 pictures at 10 a second; null when
// the component cannot be made.
platform::com::ComPtr<IZoEncoder> patternEncoder() {
    platform::com::ComPtr<IZoEncoder> encoder;
    if (CoCreateInstance(CLSID_ZoVideoEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_IZoEncoder, encoder.putVoid()) !=
        S_OK) {
        return {};
    }
    encoder->Open();
    encoder->SetAttribute(ZOENC_ATTR_FORMAT, 176, 144, 10);
    return encoder;
}

// A 176 x 144 picture through the video encoder: the H.263 bytes it gives,
// without its 40-byte header; empty when the encoder fails.
Bytes encodePicture(IZoEncoder* encoder, const platform::RgbPicture& rgb) {
    Bytes image(40 + rgb.bgr.size());
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = 176;
    header.biHeight = -144;
    header.biPlanes = 1;
    header.biBitCount = 24;
    std::memcpy(image.data(), &header, 40);
    std::memcpy(image.data() + 40, rgb.bgr.data(), rgb.bgr.size());
    Bytes out(kZoEncOutputBytes);
    ULONG length = 0;
    if (encoder->AddImage(image.data(), ULONG(image.size())) != S_OK ||
        encoder->GetData(out.data(), ULONG(out.size()), &length) != S_OK || length <= 40 || length > out.size()) {
        return {};
    }
    return Bytes(out.begin() + 40, out.begin() + length);
}

// Test pattern picture `n` through the video encoder.
Bytes encodePattern(IZoEncoder* encoder, unsigned n) {
    return encodePicture(encoder, platform::drawTestPattern(176, 144, n, 0));
}

CPARAMS params(DWORD width, DWORD height) {
    CPARAMS p;
    p.imagewidth = width;
    p.imageheight = height;
    return p;
}

// Sum of the picture's bytes: 0 for a black picture.
unsigned long long brightness(CVideoWnd& window) {
    const BYTE* bits = window.Dib().Bits();
    unsigned long long sum = 0;
    for (std::size_t i = 0; i < std::size_t(window.Dib().Width()) * window.Dib().Height() * 3; ++i) sum += bits[i];
    return sum;
}

// The offsets of the chunks of a block-transform frame.
std::vector<std::size_t> chunkStarts(const Bytes& frame) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 3 <= frame.size();) {
        starts.push_back(at);
        at += (std::size_t(frame[at + 1]) << 8) | frame[at + 2];
    }
    return starts;
}

TEST(VideoWnd, BlockFramesDecodeChunkByChunkAndBadLengthsEndTheLoop) {
    site::BlockEncoder encoder;
    const Bytes key = encoder.encode(
        platform::toYuv420(platform::drawTestPattern(encoder.width(), encoder.height(), 0, 0)), true, 15353);
    const std::vector<std::size_t> starts = chunkStarts(key);
    ASSERT_GE(starts.size(), 3u) << "a key frame comes in several chunks";
    const std::size_t last = starts.back();

    struct Case {
        const char* what;
        int lastLength;  // the last chunk's length field; -1: as coded
        bool painted;
    };
    const Case cases[] = {
        {"whole frame", -1, true},
        {"last chunk runs past the end", int(key.size() - last) + 1, false},
        {"zero length", 0, false},
        {"shorter than its own head", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVideoWnd window(nullptr);
        window.OpenVideo(kDisplayDecode, params(176, 144));
        VideoFrame frame;
        frame.data = key;
        if (c.lastLength >= 0) {
            frame.data[last + 1] = BYTE(c.lastLength >> 8);
            frame.data[last + 2] = BYTE(c.lastLength);
        }
        EXPECT_EQ(window.DecodeFrame(frame) != FALSE, c.painted);
        if (c.painted) {
            EXPECT_EQ(window.Dib().Width(), site::kBlockStreamWidth) << "the picture takes the stream's size";
            EXPECT_GT(brightness(window), 0u);
        }
        window.CloseVideo();
    }
}

TEST(VideoWnd, SizesBeyondTheLargestPictureAreRefused) {
    CVideoWnd window(nullptr);
    window.OpenVideo(kDisplayDecode, params(176, 144));
    for (const CPARAMS& p : {params(1000, 1000), params(353, 288), params(352, 289), params(0, 144)}) {
        window.SetParams(p);
        EXPECT_LE(window.Dib().Width(), kMaxPictureWidth);
        EXPECT_LE(window.Dib().Height(), kMaxPictureHeight);
        EXPECT_GT(window.Dib().Width(), 0);
        window.Dib().ClearPicture();  // writes width x height x 3 bytes: inside the block
    }
    window.SetParams(params(352, 288));
    EXPECT_EQ(window.Dib().Width(), 352);
    EXPECT_EQ(window.Dib().Height(), 288);
}

TEST(VideoWnd, H263PiecesBecomePicturesThroughTheDecoderComponent) {
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    {
        const platform::com::ComPtr<IZoEncoder> encoder = patternEncoder();
        ASSERT_TRUE(encoder);
        CTMNExpand decoder;
        EXPECT_FALSE(decoder.HasDecoder());  // made when the first stream opens
        CVideoWnd window(&decoder);
        window.SetStreamVersion(2);
        window.OpenVideo(kDisplayDecode, params(176, 144));
        ASSERT_TRUE(decoder.HasDecoder());
        int pictures = 0;
        for (unsigned n = 0; n < 4; ++n) {
            const Bytes picture = encodePattern(encoder.get(), n);
            ASSERT_FALSE(picture.empty());
            // Each picture in two pieces, as a link with small buckets carries it.
            const auto half = long(picture.size() / 2);
            VideoFrame first, second;
            first.data.assign(picture.begin(), picture.begin() + half);
            second.data.assign(picture.begin() + half, picture.end());
            pictures += window.DecodeFrame(first);
            pictures += window.DecodeFrame(second);
        }
        EXPECT_EQ(pictures, 3) << "each picture comes out when the next begins";
        EXPECT_EQ(window.FramesDecoded(), 3u);
        EXPECT_EQ(window.Dib().Width(), 176);
        EXPECT_GT(brightness(window), 0u);
        window.CloseVideo();
    }
    CoUninitialize();
}

// A decoded H.263 picture of the window's size is painted pixel for pixel
// (the frame line over its edges), and the packed picture a snapshot takes
// holds the same pixels.
TEST(VideoWnd, AnH263PictureOfTheWindowsSizeIsPaintedPixelForPixel) {
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    {
        const platform::com::ComPtr<IZoEncoder> encoder = patternEncoder();
        ASSERT_TRUE(encoder);
        CTMNExpand decoder;
        CVideoWnd window(&decoder);
        window.SetStreamVersion(2);
        window.resize(176, 144);
        window.OpenVideo(kDisplayDecode, params(176, 144));
        window.Dib().SetDrawRect(RECT{0, 0, 176, 144}, nullptr);
        int pictures = 0;
        for (unsigned n = 0; n < 3; ++n) {
            VideoFrame frame;
            frame.data = encodePattern(encoder.get(), n * 7);
            ASSERT_FALSE(frame.data.empty());
            pictures += window.DecodeFrame(frame);
        }
        ASSERT_EQ(pictures, 2);
        const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shot.size(), QSize(176, 144));
        const BYTE* rows = window.Dib().Bits();
        const std::size_t stride = (176 * 3 + 3) & ~3;
        int differing = 0;
        for (int y = 1; y < 143; ++y) {
            const BYTE* row = rows + std::size_t(143 - y) * stride;  // bottom-up
            for (int x = 1; x < 175; ++x) {
                differing += shot.pixel(x, y) != qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
            }
        }
        EXPECT_EQ(differing, 0) << "the painted pixels are the picture's";
        EXPECT_EQ(shot.pixel(0, 0), qRgb(247, 160, 38)) << "the frame line";
        EXPECT_EQ(shot.pixel(175, 70), qRgb(247, 160, 38));
        EXPECT_GT(brightness(window), 0u);
        window.CloseVideo();
    }
    CoUninitialize();
}

// The picture as the packed rows hold it, at `origin` of `shot`: the pixels
// inside the frame line that differ from it.
int differingFromPicture(CVideoWnd& window, const QImage& shot, QPoint origin, const QRect& inside) {
    const BYTE* rows = window.Dib().Bits();
    const int height = window.Dib().Height();
    const std::size_t stride = (std::size_t(window.Dib().Width()) * 3 + 3) & ~std::size_t(3);
    int differing = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const BYTE* row = rows + std::size_t(height - 1 - y) * stride;  // bottom-up
        for (int x = inside.left(); x <= inside.right(); ++x) {
            differing += shot.pixel(origin + QPoint(x, y)) != qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        }
    }
    return differing;
}

// A QCIF video window shown at a place in a 220 x 180 top-level window, fed
// pictures of the test pattern, with the top-level window's screen at hand.
struct ShownVideoWindow {
    explicit ShownVideoWindow(QPoint place) : encoder(patternEncoder()) {
        top.resize(220, 180);
        QPalette background = top.palette();
        background.setColor(QPalette::Window, QColor(10, 200, 30));
        top.setPalette(background);
        top.setAutoFillBackground(true);
        window = new CVideoWnd(&decoder, &top);
        window->setGeometry(QRect(place, QSize(176, 144)));
        window->SetStreamVersion(2);
        window->OpenVideo(kDisplayDecode, params(176, 144));
        window->Dib().SetDrawRect(RECT{0, 0, 176, 144}, nullptr);
        top.show();
        QCoreApplication::processEvents();
    }
    ~ShownVideoWindow() { window->CloseVideo(); }
    bool decode(unsigned n) {
        VideoFrame frame;
        frame.data = encodePattern(encoder.get(), n);
        return window->DecodeFrame(frame);
    }
    // The stream's first pictures decoded and the window repainted with the
    // newest; false when that one was not decoded.
    bool showFirstPictures() {
        decode(0);
        if (!decode(7)) return false;
        window->DrawExpandedFrames();
        return true;
    }
    QImage screen() const {
        return QGuiApplication::primaryScreen()->grabWindow(top.winId()).toImage().convertToFormat(
            QImage::Format_RGB32);
    }

    const platform::com::ComPtr<IZoEncoder> encoder;
    CTMNExpand decoder;
    QWidget top;                  // goes, with the window, before the decoder
    CVideoWnd* window = nullptr;  // owned by top
};

// On a shown window the live picture goes into the window's backing store
// as the window repaints after a decode: pixel for pixel at the window's
// place in its top-level window, the frame line over its edges, nothing
// outside the window, and a repaint of part of the window changes that part
// only.
TEST(VideoWnd, AShownWindowsPictureReachesItsPlaceOnTheScreenPixelForPixel) {
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    {
        const QPoint origin(12, 8);
        ShownVideoWindow shown(origin);
        ASSERT_TRUE(shown.encoder);
        CVideoWnd* window = shown.window;
        ASSERT_TRUE(shown.showFirstPictures());
        const QImage first = shown.screen();
        ASSERT_EQ(first.size(), QSize(220, 180));
        const QRect inside(1, 1, 174, 142);
        EXPECT_EQ(differingFromPicture(*window, first, origin, inside), 0) << "the painted pixels are the picture's";
        EXPECT_EQ(first.pixel(origin), qRgb(247, 160, 38)) << "the frame line";
        EXPECT_EQ(first.pixel(origin + QPoint(175, 70)), qRgb(247, 160, 38));
        EXPECT_EQ(first.pixel(origin + QPoint(90, 143)), qRgb(247, 160, 38));
        EXPECT_EQ(first.pixel(origin + QPoint(176, 70)), qRgb(10, 200, 30)) << "nothing beyond the window";
        EXPECT_EQ(first.pixel(origin + QPoint(90, 144)), qRgb(10, 200, 30));
        EXPECT_EQ(first.pixel(origin - QPoint(1, 1)), qRgb(10, 200, 30));

        ASSERT_TRUE(shown.decode(40));
        const QRect part(40, 30, 50, 20);
        window->repaint(part);
        const QImage second = shown.screen();
        EXPECT_EQ(differingFromPicture(*window, second, origin, part), 0) << "the part shows the new picture";
        EXPECT_GT(differingFromPicture(*window, first, origin, part), 0) << "the pictures differ there";
        EXPECT_EQ(second.copy(QRect(origin, QSize(176, 30))), first.copy(QRect(origin, QSize(176, 30))))
            << "the rest keeps the last picture painted";
    }
    CoUninitialize();
}

// The picture the decoder holds reaches the screen wherever the window lies:
// partly beyond its top-level window (only the part inside is written, and
// nothing outside the top-level's image), and moved back inside, where the
// next picture goes whole; the packed picture read afterwards is the one
// shown.
TEST(VideoWnd, AHeldPictureReachesTheScreenWhereverTheWindowLies) {
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    {
        const QPoint beyond(100, 60);  // 176 x 144 from there passes the right and bottom edges
        ShownVideoWindow shown(beyond);
        ASSERT_TRUE(shown.encoder);
        CVideoWnd* window = shown.window;
        ASSERT_TRUE(shown.showFirstPictures());
        const QImage partly = shown.screen();
        ASSERT_EQ(partly.size(), QSize(220, 180));
        EXPECT_EQ(differingFromPicture(*window, partly, beyond, QRect(1, 1, 119, 119)), 0)
            << "the part inside the top-level window shows the picture";
        EXPECT_EQ(partly.pixel(beyond), qRgb(247, 160, 38)) << "the frame line";

        const QPoint inside(12, 8);
        window->setGeometry(QRect(inside, QSize(176, 144)));
        QCoreApplication::processEvents();
        ASSERT_TRUE(shown.decode(40));
        window->DrawExpandedFrames();
        const QImage whole = shown.screen();
        EXPECT_EQ(differingFromPicture(*window, whole, inside, QRect(1, 1, 174, 142)), 0)
            << "moved inside, the next picture is shown whole";
        EXPECT_EQ(whole.pixel(inside + QPoint(175, 143)), qRgb(247, 160, 38));
    }
    CoUninitialize();
}

// A block-stream picture (320 x 240) in a smaller draw rectangle reaches the
// screen as the window's own paint through a painter shows it: each pixel
// inside the frame line the packed picture's pixel under its centre, the
// picture stretched within the frame's right line, the frame line over the
// edges; a repaint of part of the window changes that part only.
TEST(VideoWnd, AStretchedBlockPictureReachesTheScreenAsThePainterShowsIt) {
    QWidget top;
    top.resize(200, 170);
    QPalette background = top.palette();
    background.setColor(QPalette::Window, QColor(10, 200, 30));
    top.setPalette(background);
    top.setAutoFillBackground(true);
    const QPoint origin(9, 7);
    auto* window = new CVideoWnd(nullptr, &top);
    window->setGeometry(QRect(origin, QSize(176, 144)));
    window->OpenVideo(kDisplayDecode, params(176, 144));
    window->Dib().SetDrawRect(RECT{0, 0, 176, 144}, nullptr);
    top.show();
    QCoreApplication::processEvents();
    site::BlockEncoder encoder;
    const int width = encoder.width(), height = encoder.height();
    auto showPicture = [&](unsigned n, bool key) {
        VideoFrame frame;
        frame.data = encoder.encode(platform::toYuv420(platform::drawTestPattern(width, height, n, 0)), key, 15353);
        return window->DecodeFrame(frame) != FALSE;
    };
    auto screen = [&] {
        return QGuiApplication::primaryScreen()->grabWindow(top.winId()).toImage().convertToFormat(
            QImage::Format_RGB32);
    };
    // The pixels inside the frame line that are not the packed picture's
    // pixel under their centre.
    auto differing = [&](const QImage& shot, const QRect& inside) {
        const BYTE* rows = window->Dib().Bits();
        const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
        int count = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            const int fromY = (2 * y + 1) * height / (2 * 144);
            const BYTE* row = rows + std::size_t(height - 1 - fromY) * stride;  // bottom-up
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const int fromX = (2 * x + 1) * width / (2 * 175);
                count += shot.pixel(origin + QPoint(x, y)) !=
                         qRgb(row[3 * fromX + 2], row[3 * fromX + 1], row[3 * fromX]);
            }
        }
        return count;
    };
    ASSERT_TRUE(showPicture(0, true));
    ASSERT_EQ(window->Dib().Width(), width) << "the picture keeps the stream's size";
    window->DrawExpandedFrames();
    const QImage first = screen();
    ASSERT_EQ(first.size(), QSize(200, 170));
    EXPECT_EQ(differing(first, QRect(1, 1, 174, 142)), 0) << "the stretched picture";
    EXPECT_EQ(first.copy(QRect(origin, QSize(176, 144))),
              window->grab().toImage().convertToFormat(QImage::Format_RGB32))
        << "the pixels the window's paint through a painter gives";
    for (const QPoint edge : {QPoint(0, 0), QPoint(175, 70), QPoint(90, 143), QPoint(174, 0)}) {
        EXPECT_EQ(first.pixel(origin + edge), qRgb(247, 160, 38)) << "the frame line at " << edge.x() << "," << edge.y();
    }
    EXPECT_EQ(first.pixel(origin + QPoint(176, 70)), qRgb(10, 200, 30)) << "nothing beyond the window";
    EXPECT_EQ(first.pixel(origin - QPoint(1, 1)), qRgb(10, 200, 30));

    ASSERT_TRUE(showPicture(15, true));  // the pattern's square moved into the part
    const QRect part(40, 40, 60, 40);
    window->repaint(part);
    const QImage second = screen();
    EXPECT_EQ(differing(second, part), 0) << "the part shows the new picture";
    EXPECT_GT(differing(first, part), 0) << "the pictures differ there";
    EXPECT_EQ(second.copy(QRect(origin, QSize(176, 30))), first.copy(QRect(origin, QSize(176, 30))))
        << "the rest keeps the last picture painted";
    window->CloseVideo();
}

TEST(VideoWnd, AMissingDecoderIsReportedOncePerOpening) {
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    const std::string component = (platform::executableFolder() / "libh263tmn.so").string();
    ASSERT_EQ(platform::com::unregisterServerLibrary(component), S_OK);
    {
        TraceCapture traces;
        CTMNExpand decoder;
        EXPECT_FALSE(decoder.HasDecoder());
        CVideoWnd window(&decoder);
        window.SetStreamVersion(2);
        for (int opening = 1; opening <= 2; ++opening) {
            window.OpenVideo(kDisplayDecode, params(176, 144));
            for (int i = 0; i < 10; ++i) {
                window.SetParams(params(i % 2 != 0 ? 352 : 176, i % 2 != 0 ? 288 : 144));
                VideoFrame frame;
                frame.data = {0, 0, 0x80, 2, 8, 1, 2, 3};
                EXPECT_FALSE(window.DecodeFrame(frame));
            }
            window.CloseVideo();
            EXPECT_EQ(traces.holding("CTMNExpand::Open() Failed"), opening);
            EXPECT_EQ(traces.holding("CTMNExpand::SetAttribute Failed"), 0);
            EXPECT_EQ(traces.holding("CTMNExpand::ExpandBuffer"), 0);
        }
    }
    platform::com::registerServerLibrary(component);
    CoUninitialize();
}

// Distinct colours in a grid of sample points inside a rectangle of the image.
int distinctColours(const QImage& image, const RECT& r) {
    std::set<QRgb> colours;
    for (int y = r.top + 4; y < r.bottom - 4; y += 5) {
        for (int x = r.left + 4; x < r.right - 4; x += 5) colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

// The video window of a manager in the split view of `quad`, QCIF pictures,
// decoding and painting on.
struct SplitVideoWindow {
    explicit SplitVideoWindow(CRemoteQuad& quad) {
        area.resize(400, 320);
        mgr.SetSplitView(&quad, nullptr);
        window = static_cast<CVideoWnd*>(mgr.CreateVideoWindow(0, 0, params(176, 144), &area));
        mgr.SetDisplayParams(TRUE, FALSE);
    }
    ~SplitVideoWindow() { mgr.SetSplitView(nullptr, nullptr); }
    QWidget area;  // outlives the manager, which destroys its child window
    CVideoMgr mgr;
    CVideoWnd* window = nullptr;
};

TEST(VideoWnd, ASplitViewPaintsEachCamerasLastPictureInItsOwnPane) {
    splittest::StoreSplitViewOfCameras(4);
    CRemoteQuad quad(nullptr);
    ASSERT_TRUE(quad.rqIsSplitOrAutoSwitchMode());
    SplitVideoWindow split(quad);
    CVideoMgr& mgr = split.mgr;
    CVideoWnd* window = split.window;
    ASSERT_NE(window, nullptr);
    // Four panes of QCIF pictures: the window is the whole split picture.
    EXPECT_EQ(window->width(), 352);
    EXPECT_EQ(window->height(), 288);
    const std::vector<CVideoWnd::SplitPane> panes = window->SplitPanes();
    ASSERT_EQ(panes.size(), 4u);
    for (std::size_t i = 0; i < panes.size(); ++i) {
        EXPECT_EQ(panes[i].camera, WORD(i));
        EXPECT_EQ(panes[i].rect.right - panes[i].rect.left, 176);
    }

    // Cameras 1, 2 and 4 send a picture (camera 4 marked as having no
    // signal); camera 3 sends none yet.
    site::BlockEncoder encoder;
    struct Sent {
        DWORD camera;
        DWORD kind;
    };
    for (const Sent sent : {Sent{0, 4}, Sent{1, 4}, Sent{3, kFrameKindNoVideo}}) {
        VideoFrame frame;
        frame.data = encoder.encode(
            platform::toYuv420(platform::drawTestPattern(encoder.width(), encoder.height(), sent.camera * 10, 0)), true,
            15353);
        frame.camera = sent.camera;
        frame.kind = sent.kind;
        ASSERT_TRUE(window->DecodeFrame(frame));
    }
    // A camera outside the cycle is decoded but kept in no pane.
    VideoFrame outside;
    outside.data = encoder.encode(
        platform::toYuv420(platform::drawTestPattern(encoder.width(), encoder.height(), 99, 0)), true, 15353);
    outside.camera = 9;
    EXPECT_TRUE(window->DecodeFrame(outside));

    const bool expectedPicture[] = {true, true, false, true};
    const bool expectedNoVideo[] = {false, false, false, true};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(window->PaneHasPicture(i), expectedPicture[i]);
        EXPECT_EQ(window->IsNoVideo(i) != FALSE, expectedNoVideo[i]);
    }
    const QImage shot = window->grab().toImage();
    QDir().mkpath(VELMOOR_SCREENSHOT_DIR);
    shot.save(QString(VELMOOR_SCREENSHOT_DIR) + "/video_window_split.png");
    // Each camera's picture in its own pane, the logo where none came.
    EXPECT_GT(distinctColours(shot, panes[0].rect), 20);
    EXPECT_GT(distinctColours(shot, panes[1].rect), 20);
    EXPECT_LT(distinctColours(shot, panes[2].rect), distinctColours(shot, panes[0].rect) / 2);
    EXPECT_NE(shot.copy(0, 0, 176, 144), shot.copy(176, 0, 176, 144)) << "two cameras, two pictures";

    // Back to single view: one picture fills the window again.
    quad.rqSetSplitOrAutoSwitchMode(FALSE);
    mgr.ResizeVideoWindow(TRUE, TRUE, TRUE);
    EXPECT_EQ(window->width(), 176);
    EXPECT_TRUE(window->SplitPanes().empty());
}

// Three cameras fill three panes of a four-pane grid: the last pane, which
// no camera fills, shows the logo as a camera's pane does before its first
// picture, not the window's background.
TEST(VideoWnd, ASplitViewShowsTheLogoInAPaneNoCameraFills) {
    splittest::StoreSplitViewOfCameras(3);
    CRemoteQuad quad(nullptr);
    ASSERT_EQ(quad.rqGetPaneCount(), 4);
    SplitVideoWindow split(quad);
    CVideoWnd* window = split.window;
    ASSERT_NE(window, nullptr);
    const std::vector<CVideoWnd::SplitPane> panes = window->SplitPanes();
    ASSERT_EQ(panes.size(), 3u);
    const std::vector<RECT> fillers = window->FillerPanes();
    ASSERT_EQ(fillers.size(), 1u);
    // The panes run 0 1 / 3 2: the fourth is the lower left.
    EXPECT_EQ(fillers[0].left, 0);
    EXPECT_EQ(fillers[0].top, 144);
    EXPECT_EQ(fillers[0].right - fillers[0].left, 176);
    EXPECT_EQ(fillers[0].bottom - fillers[0].top, 144);

    // Camera 1 sends a picture; cameras 2 and 3 none yet.
    site::BlockEncoder encoder;
    VideoFrame frame;
    frame.data = encoder.encode(
        platform::toYuv420(platform::drawTestPattern(encoder.width(), encoder.height(), 0, 0)), true, 15353);
    frame.camera = 0;
    frame.kind = 4;
    ASSERT_TRUE(window->DecodeFrame(frame));

    const QImage shot = window->grab().toImage();
    QDir().mkpath(VELMOOR_SCREENSHOT_DIR);
    shot.save(QString(VELMOOR_SCREENSHOT_DIR) + "/video_window_split_filler.png");
    auto region = [&](const RECT& r) { return shot.copy(r.left, r.top, r.right - r.left, r.bottom - r.top); };
    ASSERT_FALSE(window->PaneHasPicture(1));
    EXPECT_EQ(region(fillers[0]), region(panes[1].rect)) << "the filler shows the logo of a pane without a picture";
    EXPECT_NE(region(fillers[0]), region(panes[0].rect));

    // Outside split view there are no fillers.
    quad.rqSetSplitOrAutoSwitchMode(FALSE);
    EXPECT_TRUE(window->FillerPanes().empty());
}

// The mean grey level of the middle of a pane, clear of its camera's name.
int paneLevel(const QImage& shot, const RECT& pane) {
    const int w = pane.right - pane.left, h = pane.bottom - pane.top;
    long long sum = 0, n = 0;
    for (int y = pane.top + h / 4; y < pane.bottom - h / 4; ++y) {
        for (int x = pane.left + w / 4; x < pane.right - w / 4; ++x, ++n) sum += qGray(shot.pixel(x, y));
    }
    return n > 0 ? int(sum / n) : -1;
}

// An H.263 split view: the decoder hands each picture out when the next one
// begins, and after a switch the old camera's pictures may still be on their
// way. Whether the frames name their camera or carry the one just picked (a
// site that names none), each pane only ever shows its own camera.
TEST(VideoWnd, ASplitPaneShowsOnlyPicturesOfItsOwnCamera) {
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    {
        splittest::StoreSplitViewOfCameras(2);
        // Camera 1 dark, camera 2 light: a pane's level tells whose picture it shows.
        const int level[] = {40, 215};
        auto solid = [](int grey) {
            platform::RgbPicture picture;
            picture.width = 176;
            picture.height = 144;
            picture.bgr.assign(std::size_t(176) * 144 * 3, std::uint8_t(grey));
            return picture;
        };
        struct Case {
            const char* site;
            bool namesCamera;  // else each frame carries the camera picked last
        };
        for (const Case c : {Case{"frames name their camera", true}, Case{"frames name none", false}}) {
            SCOPED_TRACE(c.site);
            CRemoteQuad quad(nullptr);
            ASSERT_TRUE(quad.rqIsSplitOrAutoSwitchMode());
            SplitVideoWindow split(quad);
            split.mgr.SetStreamVersion(2);
            split.mgr.SetDisplayParams(TRUE, FALSE);
            CVideoWnd* window = split.window;
            ASSERT_NE(window, nullptr);
            const std::vector<CVideoWnd::SplitPane> panes = window->SplitPanes();
            ASSERT_EQ(panes.size(), 2u);
            // The site's coder begins each camera with a key picture; after a
            // switch, two pictures of the camera before are still on their way.
            platform::com::ComPtr<IZoEncoder> coder;
            int coderCamera = -1;
            auto send = [&](int source, WORD picked) {
                if (source != coderCamera) {
                    coder = patternEncoder();
                    coderCamera = source;
                }
                ASSERT_TRUE(coder);
                VideoFrame frame;
                frame.data = encodePicture(coder.get(), solid(level[source]));
                ASSERT_FALSE(frame.data.empty());
                frame.camera = c.namesCamera ? WORD(source) : picked;
                frame.kind = 4;
                window->DecodeFrame(frame);
                const QImage shot = window->grab().toImage();
                for (int pane = 0; pane < 2; ++pane) {
                    if (!window->PaneHasPicture(pane)) continue;
                    EXPECT_NEAR(paneLevel(shot, panes[std::size_t(pane)].rect), level[pane], 30)
                        << "pane " << pane << " after a picture of camera " << source;
                }
            };
            for (const WORD camera : {WORD(0), WORD(1), WORD(0), WORD(1)}) {
                const int before = coderCamera;
                if (before >= 0) {
                    for (int late = 0; late < 2; ++late) send(before, camera);
                }
                for (int n = 0; n < 4; ++n) send(camera, camera);
            }
            EXPECT_TRUE(window->PaneHasPicture(0));
            EXPECT_TRUE(window->PaneHasPicture(1));
        }
    }
    CoUninitialize();
}

TEST(VideoMain, SnapshotNamesTakeTheFirstFreeAndStayBounded) {
    const std::filesystem::path folder = std::filesystem::path(std::getenv("VELMOOR_HOME")) / "Snapshots";
    std::filesystem::create_directories(folder);
    for (const char* present : {"snapshot0.bmp", "snapshot1.bmp", "door.bmp"}) std::ofstream(folder / present) << "x";
    CVideoMain main;
    main.SetSnapshotFolders(folder.string(), folder.string());
    struct Case {
        std::string folder;
        std::string name;
        DWORD flags;
        bool ok;
        std::string expected;
    };
    const Case cases[] = {
        {"", "", 0, true, (folder / "snapshot2.bmp").string()},
        {folder.string(), "door", 0, true, (folder / "door1.bmp").string()},
        {folder.string(), "gate", kSnapshotOfSite, true, (folder / "gate.bmp").string()},
        {std::string(255, 'f'), "door", 0, false, ""},      // no name fits in 260 characters
        {folder.string(), "../outside", 0, false, ""},     // a name is never a path
        {folder.string(), "door", kSnapshotNeedsWindow, false, ""},  // no video window yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + c.folder.substr(0, 40));
        char folderText[kSnapshotPathBytes] = {};
        char name[kSnapshotPathBytes] = {};
        std::strncpy(folderText, c.folder.c_str(), sizeof folderText - 1);
        std::strncpy(name, c.name.c_str(), sizeof name - 1);
        EXPECT_EQ(main.MakeSnapshotFileName(c.flags, folderText, name) != FALSE, c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(name), c.expected);
        }
    }
}

}  // namespace

// Nine cameras of CIF pictures in the cycle: the split picture is laid out
// within the screen the window is on, less 100 pixels each way, whatever
// that screen's size.
TEST(VideoMgr, TheSplitPictureStaysWithinTheWindowsScreen) {
    splittest::StoreSplitViewOfCameras(8);
    CRemoteQuad quad(nullptr);
    ASSERT_TRUE(quad.rqIsSplitOrAutoSwitchMode());
    SplitVideoWindow split(quad);
    split.mgr.SetFrameSize(params(352, 288), FALSE);
    const QSize screen = split.window->screen()->size();
    int width = 0, height = 0;
    quad.rqGetQuadSize(width, height);
    SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
    // Three columns and rows of CIF pictures would not fit any screen below 1156 x 964.
    ASSERT_LT(screen.width(), 3 * 352 + 100);
    EXPECT_LE(width, screen.width() - 100);
    EXPECT_LE(height, screen.height() - 100);
    // The tiles keep the aspect of the layout: the height 0.818 of the width
    // unless the screen's height bounds it, then the width 1.222 of the height.
    RECT pane{};
    ASSERT_TRUE(quad.rqGetPane(0, pane));
    const int w = pane.right - pane.left, h = pane.bottom - pane.top;
    EXPECT_EQ(width, 3 * w);
    EXPECT_EQ(height, 3 * h);
    EXPECT_TRUE(h == int(w * 0.8183306055646481) || w == int(h * 1.222)) << w << "x" << h;
    EXPECT_EQ(split.window->size(), QSize(width, height));
}

// The picture is drawn into the rectangle a draw target names: of the video
// child itself, or of the window that hosts it, in the child's coordinates.
TEST(VideoMgr, TheDrawTargetsRectangleIsWhereThePictureGoes) {
    QWidget host;
    host.resize(300, 240);
    CVideoMgr mgr;
    QWidget* child = mgr.CreateVideoWindow(0, 0, params(176, 144), &host);
    ASSERT_NE(child, nullptr);
    CVideoWnd* window = mgr.VideoWindow();
    mgr.SetDrawTarget(nullptr, RECT{4, 6, 100, 80});
    const RECT own = window->Dib().DrawRect();
    EXPECT_EQ(std::vector<LONG>({own.left, own.top, own.right, own.bottom}), std::vector<LONG>({4, 6, 100, 80}));
    EXPECT_EQ(window->Dib().Target(), window);
    // The host's rectangle, with the child placed inside it.
    child->move(20, 30);
    mgr.SetDrawTarget(&host, RECT{30, 40, 130, 120});
    const RECT hosted = window->Dib().DrawRect();
    EXPECT_EQ(std::vector<LONG>({hosted.left, hosted.top, hosted.right, hosted.bottom}),
              std::vector<LONG>({10, 10, 110, 90}));
    // A window that does not hold the child leaves the rectangle as given.
    QWidget stranger;
    mgr.SetDrawTarget(&stranger, RECT{1, 2, 3, 4});
    EXPECT_EQ(window->Dib().DrawRect().right, 3);
}

// A host named by the kit's client is refused when it is the video window
// itself or lies inside it: the window cannot become its own parent.
TEST(VideoMgr, TheVideoWindowCannotHostItself) {
    QWidget area;
    CVideoMgr mgr;
    QWidget* window = mgr.CreateVideoWindow(0, 0, params(176, 144), &area);
    ASSERT_NE(window, nullptr);
    auto* inside = new QWidget(window);
    EXPECT_TRUE(mgr.HoldsWindow(window));
    EXPECT_TRUE(mgr.HoldsWindow(inside));
    EXPECT_FALSE(mgr.HoldsWindow(&area));
    EXPECT_FALSE(mgr.AttachVideoWindow(window));
    EXPECT_FALSE(mgr.AttachVideoWindow(inside));
    EXPECT_EQ(window->parentWidget(), &area);
    QWidget host;
    host.resize(240, 180);
    EXPECT_TRUE(mgr.AttachVideoWindow(&host));
    EXPECT_EQ(window->parentWidget(), &host);
    EXPECT_EQ(window->size(), QSize(240, 183));
}

// A window that hosts the video gives the picture its area, not its size: the
// picture keeps the stream's size (the decoder goes on with the picture it
// has) and is stretched into the host's client area.
TEST(VideoMgr, AHostedPictureKeepsTheStreamsSizeAndFillsTheHostsArea) {
    const struct {
        DWORD width, height;
        QSize host;
    } cases[] = {{176, 144, {240, 180}}, {352, 288, {320, 240}}, {176, 144, {176, 144}}, {352, 288, {200, 150}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                     std::to_string(c.host.width()) + "x" + std::to_string(c.host.height()));
        QWidget area;
        CVideoMgr mgr;
        ASSERT_NE(mgr.CreateVideoWindow(0, 0, params(c.width, c.height), &area), nullptr);
        mgr.SetDisplayParams(TRUE, FALSE);
        CVideoWnd* window = mgr.VideoWindow();
        QWidget host;
        host.setWindowTitle("Leitstelle – Tor Süd");
        host.resize(c.host);
        ASSERT_TRUE(mgr.AttachVideoWindow(&host));
        EXPECT_EQ(window->size(), c.host + QSize(0, 3));
        EXPECT_EQ(std::vector<int>({window->Dib().Width(), window->Dib().Height()}),
                  std::vector<int>({int(c.width), int(c.height)}));
        const RECT drawn = window->Dib().DrawRect();
        EXPECT_EQ(std::vector<LONG>({drawn.left, drawn.top, drawn.right, drawn.bottom}),
                  std::vector<LONG>({0, 0, c.host.width(), c.host.height()}));
    }
}

// A new picture size from the site while hosted leaves the child in the
// host's area and the picture in the kit's rectangle.
TEST(VideoMgr, AHostedChildKeepsTheHostsAreaWhenThePictureSizeChanges) {
    QWidget area;
    CVideoMgr mgr;
    ASSERT_NE(mgr.CreateVideoWindow(0, 0, params(176, 144), &area), nullptr);
    mgr.SetDisplayParams(TRUE, FALSE);
    CVideoWnd* window = mgr.VideoWindow();
    QWidget host;
    host.setWindowTitle("Leitstelle – Tor Süd");
    host.resize(320, 240);
    ASSERT_TRUE(mgr.AttachVideoWindow(&host));
    mgr.SetDrawTarget(nullptr, RECT{24, 16, 200, 160});
    for (const CPARAMS& next : {params(352, 288), params(176, 144)}) {
        mgr.SetFrameSize(next, FALSE);
        EXPECT_EQ(window->size(), QSize(320, 243));
        EXPECT_EQ(window->pos(), QPoint(0, 0));
        const RECT drawn = window->Dib().DrawRect();
        EXPECT_EQ(std::vector<LONG>({drawn.left, drawn.top, drawn.right, drawn.bottom}),
                  std::vector<LONG>({24, 16, 200, 160}));
        EXPECT_EQ(std::vector<int>({window->Dib().Width(), window->Dib().Height()}),
                  std::vector<int>({int(next.imagewidth), int(next.imageheight)}));
    }
}
