// A movie recorded by the program from the stand-in site (another process)
// plays in the program's player as it was recorded: the player shows the
// first picture as it opens, the n-th after n steps, and the first again when
// stopped, in both modes of the decoder server (decoding in the caller, or on
// its own thread). Each shown picture is compared with the recorded picture
// decoded by libavcodec on its own.

#include "common/kc_reg.h"
#include "tavicore/frame_rtv.h"
#include "tavicore/ui/drawer.h"
#include "tavicore/ui/frm_wnd.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/received_video.h"
#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/station/station_messages.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace trennick;
using namespace apptest;

namespace {

using Bytes = std::vector<BYTE>;

void setDecoderWorkMode(DWORD mode) {
    CKcReg reg("Quennel", "ZOH263DEC", nullptr, "", platform::HKEY_LOCAL_MACHINE);
    reg.SetDword(nullptr, "WorkMode", &mode);
}

// A picture's brightness, row-major top-down, one byte a pixel.
struct Luma {
    int width = 0;
    int height = 0;
    Bytes y;
};

// The recorded snapshots decoded in order by libavcodec alone: the picture
// that follows each one (empty where it made none).
std::vector<Luma> decodedAlone(const std::vector<Bytes>& snapshots) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_open2(context, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::vector<Luma> out;
    for (const Bytes& s : snapshots) {
        Luma luma;
        if (av_new_packet(packet, int(s.size())) == 0) {
            std::memcpy(packet->data, s.data(), s.size());
            if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, frame) == 0) {
                luma.width = frame->width;
                luma.height = frame->height;
                for (int r = 0; r < frame->height; ++r) {
                    const BYTE* row = frame->data[0] + std::ptrdiff_t(r) * frame->linesize[0];
                    for (int x = 0; x < frame->width; ++x) {
                        // Studio range to full range, as the conversion to colour does.
                        luma.y.push_back(BYTE(std::clamp((int(row[x]) - 16) * 255 / 219, 0, 255)));
                    }
                }
            }
            av_packet_unref(packet);
        }
        out.push_back(std::move(luma));
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return out;
}

// The brightness of the picture the player's drawer holds (a bottom-up
// 24-bit DIB); empty without one.
Luma shownBy(CFrmWnd* player) {
    const BITMAPINFOHEADER* p = player->Drawer().Picture();
    Luma luma;
    if (p == nullptr || p->biBitCount != 24 || p->biWidth <= 0) return luma;
    luma.width = p->biWidth;
    luma.height = std::abs(p->biHeight);
    const std::size_t stride = (std::size_t(luma.width) * 3 + 3) & ~std::size_t(3);
    const BYTE* pixels = reinterpret_cast<const BYTE*>(p) + p->biSize;
    for (int r = 0; r < luma.height; ++r) {
        const BYTE* row = pixels + stride * std::size_t(p->biHeight > 0 ? luma.height - 1 - r : r);
        for (int x = 0; x < luma.width; ++x) {
            const BYTE* bgr = row + x * 3;
            luma.y.push_back(BYTE((bgr[0] * 29 + bgr[1] * 150 + bgr[2] * 77) >> 8));
        }
    }
    return luma;
}

// The mean difference of two pictures' brightness (255 when their sizes differ).
double distance(const Luma& a, const Luma& b) {
    if (a.width != b.width || a.height != b.height || a.y.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.y.size(); ++i) sum += std::abs(int(a.y[i]) - int(b.y[i]));
    return sum / double(a.y.size());
}

// Every snapshot of a recorded event, in order.
std::vector<Bytes> snapshotsOf(const std::string& path) {
    CFrmRtvZO frames(path.c_str());
    std::vector<Bytes> out;
    if (!frames.rtvOpenEvent()) return out;
    for (BYTE* data = frames.rtvGetFirstFrame(); data != nullptr; data = frames.rtvGetNextFrame()) {
        out.emplace_back(data, data + frames.rtvGetImageSize());
        if (frames.rtvGetFrameIndex() + 1 >= frames.rtvGetSnapshotNumber()) break;
    }
    return out;
}

class MoviePlayer : public ::testing::TestWithParam<DWORD> {
protected:
    void TearDown() override {
        setDecoderWorkMode(0);
        if (app == nullptr) return;
        platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
        EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }, std::chrono::seconds(60)));
        app->ExitInstance();
    }

    // The program calls the site and records `pictures` of its video; the
    // recording's path.
    std::string record(const LoggedSite& site, DWORD pictures) {
        app = std::make_unique<CKivApp>(callSiteArgs("", site), "", quietServices(&ui));
        if (!app->InitInstance()) return {};
        frame = app->MainFrame();
        const bool flowing = pumpUntil(
            [&] {
                return frame->PostCreateDone() && frame->ReceivedVideo() != nullptr &&
                       frame->ReceivedVideo()->FramesTaken() >= 3;
            },
            std::chrono::seconds(90));
        if (!flowing) return {};
        CReceivedVideo& video = *frame->ReceivedVideo();
        // The program is busy for a second before the operator records (as
        // under load): the site's pictures wait on their way meanwhile, and
        // the key picture the start asks for comes behind them.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        frame->OnCommand(ID_RECORD_START);
        const DWORD written = video.FramesWritten();
        pumpUntil([&] { return video.FramesWritten() >= written + pictures; }, std::chrono::seconds(60));
        frame->OnCommand(ID_RECORD_STOP);
        pumpUntil([&] { return !video.RecordedFiles().empty(); }, std::chrono::seconds(60));
        return video.RecordedFiles().empty() ? std::string() : video.RecordedFiles().back();
    }

    // The player shows the picture libavcodec made of snapshot `index`: near
    // it, and nearer to it than to its neighbours' pictures.
    static bool showsOwn(const Luma& shown, const std::vector<Luma>& recorded, std::size_t index) {
        const double near = distance(shown, recorded[index]);
        return near < 4 && (index == 0 || near < distance(shown, recorded[index - 1])) &&
               (index + 1 == recorded.size() || near < distance(shown, recorded[index + 1]));
    }
    void expectShows(CFrmWnd* player, const std::vector<Luma>& recorded, std::size_t index) {
        ASSERT_FALSE(recorded[index].y.empty()) << "snapshot " << index << " made no picture";
        // The decoder's own thread (its asynchronous mode) hands the picture
        // over a little later.
        pumpUntil([&] { return showsOwn(shownBy(player), recorded, index); }, std::chrono::seconds(5));
        const Luma shown = shownBy(player);
        EXPECT_TRUE(showsOwn(shown, recorded, index))
            << "snapshot " << index << ": " << distance(shown, recorded[index]) << " from its own picture, "
            << (index > 0 ? distance(shown, recorded[index - 1]) : -1.0) << " from the one before";
    }

    AnsweringUi ui;
    std::unique_ptr<CKivApp> app;
    CMainFrame* frame = nullptr;
};

}  // namespace

TEST_P(MoviePlayer, ARecordedMovieShowsEachPictureAsItIsAskedFor) {
    setDecoderWorkMode(GetParam());
    LoggedSite site("--cameras 1 --name 'Kamera Süd Ærø'");
    ASSERT_TRUE(site.valid()) << site.log();
    const std::string path = record(site, 8);
    ASSERT_FALSE(path.empty()) << site.log();
    const std::vector<Bytes> snapshots = snapshotsOf(path);
    ASSERT_GE(snapshots.size(), 8u);
    // The recording begins with a key picture: every picture of it decodes.
    EXPECT_EQ(snapshots[0][4] & 0x02, 0) << "the movie begins with a picture that refers to one it does not hold";
    const std::vector<Luma> recorded = decodedAlone(snapshots);

    // At once as it opens: the first picture.
    ASSERT_TRUE(frame->OpenEventPlayer(path, 0, 0));
    CFrmWnd* player = frame->EventPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->IsStream());
    expectShows(player, recorded, 0);
    uitest::saveScreenshot(player, GetParam() == 0 ? "movie_player_opened" : "movie_player_opened_async");
    // Step by step: the picture of each step.
    for (std::size_t i = 1; i < 5; ++i) {
        player->OnNextButton();
        ASSERT_EQ(player->GetSnapshotIndex(), i);
        expectShows(player, recorded, i);
    }
    // Stopped: the first picture again, and the steps from it as before.
    player->OnStopButton();
    ASSERT_EQ(player->GetSnapshotIndex(), 0u);
    expectShows(player, recorded, 0);
    uitest::saveScreenshot(player, GetParam() == 0 ? "movie_player_stopped" : "movie_player_stopped_async");
    player->OnNextButton();
    expectShows(player, recorded, 1);
}

INSTANTIATE_TEST_SUITE_P(DecoderModes, MoviePlayer, ::testing::Values(DWORD(0), DWORD(1)));
