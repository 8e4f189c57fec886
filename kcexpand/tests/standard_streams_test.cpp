// H.263 and H.261 streams encoded by the ffmpeg program, decoded by this
// decoder and by libavcodec, compared picture by picture.

#include "kcexpand/kc_context.h"
#include "kcexpand/kcexpand.h"
#include "kcexpand/testing/ffmpeg_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using namespace kcexpand::testing;

std::filesystem::path streamFolder() {
    const char* home = std::getenv("VELMOOR_HOME");
    return std::filesystem::path(home != nullptr ? home : "/tmp") / "streams";
}

struct StreamCase {
    const char* codec;
    const char* size;
    int qscale;
    int width, height;
    const char* extra = "";  // more encoder options
    const char* tag = "";    // and their name in the case's name
};

std::string caseName(const ::testing::TestParamInfo<StreamCase>& info) {
    return std::string(info.param.codec) + "_" + info.param.size + "_q" + std::to_string(info.param.qscale) +
           info.param.tag;
}

// Decodes every picture with both decoders; returns the per-picture PSNR of
// the three planes and of the painted 24-bit image.
struct Comparison {
    std::vector<double> luma, cb, cr, painted;
};

Comparison compare(const StreamCase& c, bool ituH261 = false) {
    Comparison result;
    const bool h261 = std::string(c.codec) == "h261";
    const Bytes stream = encodeStream(streamFolder(), c.codec, c.size, c.qscale, 24, c.extra);
    EXPECT_FALSE(stream.empty()) << "the ffmpeg program did not encode the stream";
    const std::vector<Bytes> pictures = splitPictures(stream, h261);
    EXPECT_EQ(pictures.size(), 24u);

    KcExpandContext* ctx = KcExpandOpen();
    kcexpand::data(ctx).ituH261 = ituH261;
    BITMAPINFOHEADER format{};
    format.biSize = 40;
    format.biWidth = c.width;
    format.biHeight = -c.height;  // top-down
    format.biPlanes = 1;
    format.biBitCount = 24;
    const MetaItem items[] = {
        {KCATTR_FORMAT, 40, reinterpret_cast<std::uintptr_t>(&format)},
        {KCATTR_OUTPUT_MODE, 2, KCMODE_BGR24},
    };
    EXPECT_EQ(KcExpandSetAttributes(ctx, items, 2), 1);
    Bytes image(std::size_t(c.width) * std::size_t(c.height) * 3);
    AvDecoder reference(h261);
    Picture ours;
    ours.y.resize(std::size_t(c.width) * std::size_t(c.height));
    ours.cb.resize(ours.y.size() / 4);
    ours.cr.resize(ours.y.size() / 4);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const std::uint32_t r = KcExpandBuffer(ctx, pictures[i].data(), std::uint32_t(pictures[i].size()), image.data());
        EXPECT_EQ(r & kKcNotPainted, 0u) << "picture " << i << " error " << kcexpand::lastError(ctx);
        EXPECT_EQ((r & kKcFormatChanged) != 0, i == 0) << "picture " << i;
        EXPECT_EQ(KcExpandGetAttribute(ctx, kKcAttrWidth), std::uint32_t(c.width));
        EXPECT_EQ(KcExpandGetAttribute(ctx, kKcAttrHeight), std::uint32_t(c.height));
        const AVFrame* frame = reference.decode(pictures[i]);
        if (frame == nullptr) {
            ADD_FAILURE() << "libavcodec decoded no picture " << i;
            break;
        }
        const Picture theirs = AvDecoder::planes(frame);
        EXPECT_TRUE(kcexpand::copyPlanes(ctx, ours.y.data(), ours.cb.data(), ours.cr.data()));
        result.luma.push_back(psnr(ours.y, theirs.y));
        result.cb.push_back(psnr(ours.cb, theirs.cb));
        result.cr.push_back(psnr(ours.cr, theirs.cr));
        // The painted image against libavcodec's planes through the same conversion.
        Bytes expected(image.size());
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const std::size_t ci = std::size_t(y / 2) * std::size_t(c.width / 2) + std::size_t(x / 2);
                kcexpand::convertPixel(theirs.y[std::size_t(y * c.width + x)], theirs.cb[ci], theirs.cr[ci],
                                       &expected[(std::size_t(y) * std::size_t(c.width) + std::size_t(x)) * 3]);
            }
        }
        result.painted.push_back(psnr(image, expected));
    }
    KcExpandClose(ctx);
    return result;
}

void report(const char* what, const std::vector<double>& values) {
    if (values.empty()) {
        return;
    }
    double sum = 0;
    for (double v : values) sum += v;
    std::printf("  %-8s min %.2f dB  mean %.2f dB\n", what, *std::min_element(values.begin(), values.end()),
                sum / double(values.size()));
}

class H263Streams : public ::testing::TestWithParam<StreamCase> {};

// Both inverse transforms differ only in rounding: every picture stays within
// 40 dB of libavcodec's, in every plane and in the painted image.
TEST_P(H263Streams, MatchLibavcodecOnEveryPicture) {
    const Comparison c = compare(GetParam());
    ASSERT_EQ(c.luma.size(), 24u);
    report("luma", c.luma);
    report("cb", c.cb);
    report("cr", c.cr);
    report("painted", c.painted);
    for (std::size_t i = 0; i < c.luma.size(); ++i) {
        EXPECT_GE(c.luma[i], 40.0) << "picture " << i;
        EXPECT_GE(c.cb[i], 40.0) << "picture " << i;
        EXPECT_GE(c.cr[i], 40.0) << "picture " << i;
        EXPECT_GE(c.painted[i], 40.0) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, H263Streams,
                         ::testing::Values(StreamCase{"h263", "cif", 2, 352, 288}, StreamCase{"h263", "cif", 8, 352, 288},
                                           StreamCase{"h263", "qcif", 4, 176, 144},
                                           StreamCase{"h263", "qcif", 16, 176, 144},
                                           StreamCase{"h263", "sqcif", 5, 128, 96},
                                           // GOB headers in every picture (payload size for packetisation).
                                           StreamCase{"h263", "cif", 6, 352, 288, "-ps 600", "_gobs"}),
                         caseName);

class H261Streams : public ::testing::TestWithParam<StreamCase> {};

// H.261 keeps its own intra DC (8 x level + 4) and chroma vector rounding
// ((v + 1) / 2): luma stays within 40 dB of libavcodec's on every picture; the
// chroma figures are reported.
TEST_P(H261Streams, LumaMatchesLibavcodecOnEveryPicture) {
    const Comparison c = compare(GetParam());
    ASSERT_EQ(c.luma.size(), 24u);
    report("luma", c.luma);
    report("cb", c.cb);
    report("cr", c.cr);
    report("painted", c.painted);
    for (std::size_t i = 0; i < c.luma.size(); ++i) {
        EXPECT_GE(c.luma[i], 40.0) << "picture " << i;
    }
}

// With the ITU intra DC, chroma vector rounding and loop filter rounding in
// place of this decoder's own, every plane matches: the departures explain
// the chroma figures.
TEST_P(H261Streams, TheDeparturesExplainTheDifferences) {
    const Comparison c = compare(GetParam(), true);
    ASSERT_EQ(c.luma.size(), 24u);
    report("luma", c.luma);
    report("cb", c.cb);
    report("cr", c.cr);
    for (std::size_t i = 0; i < c.luma.size(); ++i) {
        EXPECT_GE(c.luma[i], 50.0) << "picture " << i;
        EXPECT_GE(c.cb[i], 50.0) << "picture " << i;
        EXPECT_GE(c.cr[i], 50.0) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, H261Streams,
                         ::testing::Values(StreamCase{"h261", "cif", 3, 352, 288}, StreamCase{"h261", "cif", 10, 352, 288},
                                           StreamCase{"h261", "qcif", 6, 176, 144},
                                           // The loop filter on motion-compensated macroblocks.
                                           StreamCase{"h261", "cif", 4, 352, 288, "-flags +loop", "_loop"}),
                         caseName);

}  // namespace

namespace {

// A context that paints CIF pictures of the forced kind (2 H.263, 3 H.261),
// each packet behind a payload header, into a 24-bit top-down image.
KcExpandContext* openCifBehindPayloadHeaders(int kind) {
    KcExpandContext* ctx = KcExpandOpen();
    BITMAPINFOHEADER format{40, 352, -288, 1, 24, 0, 0, 0, 0, 0, 0};
    const MetaItem items[] = {{KCATTR_FORMAT, 40, reinterpret_cast<std::uintptr_t>(&format)},
                              {KCATTR_OUTPUT_MODE, 2, KCMODE_BGR24},
                              {KCATTR_PAYLOAD_HEADER, 2, 1},
                              {KCATTR_STREAM_KIND, 2, std::uintptr_t(kind)}};
    if (KcExpandSetAttributes(ctx, items, 4) != 1) {
        KcExpandClose(ctx);
        return nullptr;
    }
    return ctx;
}

// Room for the planes of one picture.
Picture sizedPicture(int width, int height) {
    Picture p;
    p.y.resize(std::size_t(width) * std::size_t(height));
    p.cb.resize(p.y.size() / 4);
    p.cr.resize(p.y.size() / 4);
    return p;
}
Picture cifPicture() { return sizedPicture(352, 288); }

// The picture this decoder holds against libavcodec's decoding of the same
// coded picture: every plane within `minimumDb`.
void expectPictureMatches(KcExpandContext* ctx, AvDecoder& reference, const Bytes& coded, Picture& ours,
                          double minimumDb, std::size_t n) {
    const AVFrame* frame = reference.decode(coded);
    ASSERT_NE(frame, nullptr) << "picture " << n;
    const Picture theirs = AvDecoder::planes(frame);
    ASSERT_TRUE(kcexpand::copyPlanes(ctx, ours.y.data(), ours.cb.data(), ours.cr.data()));
    EXPECT_GE(psnr(ours.y, theirs.y), minimumDb) << "picture " << n;
    EXPECT_GE(psnr(ours.cb, theirs.cb), minimumDb) << "picture " << n;
    EXPECT_GE(psnr(ours.cr, theirs.cr), minimumDb) << "picture " << n;
}

// Packets as a payload format carries them: each picture cut at its GOB start
// codes, each piece behind a 4-byte header (F 0, P 0, no skipped bits, the
// source format, the picture type, TR). Only the packet with the last GOB
// finishes the picture.
TEST(H263PayloadHeaders, GobPacketsRebuildEveryPicture) {
    const Bytes stream = encodeStream(streamFolder(), "h263", "cif", 6, 24, "-ps 600");
    const std::vector<Bytes> pictures = splitPictures(stream, false);
    ASSERT_EQ(pictures.size(), 24u);
    KcExpandContext* ctx = openCifBehindPayloadHeaders(2);
    ASSERT_NE(ctx, nullptr);
    Bytes image(352 * 288 * 3);
    AvDecoder reference(false);
    Picture ours = cifPicture();
    for (std::size_t n = 0; n < pictures.size(); ++n) {
        const Bytes& p = pictures[n];
        const bool intra = ((p[4] >> 1) & 1) == 0;
        std::vector<std::size_t> cuts = {0};
        for (std::size_t i = 3; i + 2 < p.size(); ++i) {
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] >= 0x84 && p[i + 2] < 0xFC) cuts.push_back(i);
        }
        ASSERT_GT(cuts.size(), 1u) << "no GOB headers in picture " << n;
        cuts.push_back(p.size());
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            Bytes packet = {0x00, 0x60, std::uint8_t(intra ? 0x80 : 0x00), p[2]};
            packet.insert(packet.end(), p.begin() + std::ptrdiff_t(cuts[k]), p.begin() + std::ptrdiff_t(cuts[k + 1]));
            const std::uint32_t r = KcExpandBuffer(ctx, packet.data(), std::uint32_t(packet.size()), image.data());
            const bool lastPacket = k + 2 == cuts.size();
            EXPECT_EQ((r & kKcNotPainted) == 0, lastPacket) << "picture " << n << " packet " << k;
            EXPECT_EQ(kcexpand::lastError(ctx), 0u) << "picture " << n << " packet " << k;
        }
        expectPictureMatches(ctx, reference, p, ours, 40.0, n);
    }
    KcExpandClose(ctx);
}

}  // namespace

namespace {

// Bit positions of the GOB start codes (15 zeros, a one, GN not 0) of one
// H.261 picture; they need not fall on byte boundaries.
std::vector<std::size_t> h261GobStarts(const Bytes& picture) {
    auto bit = [&](std::size_t at) { return (picture[at / 8] >> (7 - at % 8)) & 1; };
    std::vector<std::size_t> starts;
    const std::size_t bits = picture.size() * 8;
    std::size_t zeros = 0;
    for (std::size_t at = 0; at + 4 < bits; ++at) {
        if (bit(at) == 0) {
            ++zeros;
            continue;
        }
        if (zeros >= 15) {
            int gn = 0;
            for (std::size_t k = 1; k <= 4; ++k) gn = gn * 2 + bit(at + k);
            if (gn != 0) starts.push_back(at - 15);
        }
        zeros = 0;
    }
    return starts;
}

// One packet per GOB, each behind a 4-byte header giving the bits to skip:
// the first packet holds the picture header, the others begin with their GOB
// start code.
std::vector<Bytes> h261GobPackets(const Bytes& picture) {
    std::vector<std::size_t> cuts = h261GobStarts(picture);
    if (cuts.empty()) {
        return {};
    }
    cuts.front() = 0;  // the first packet begins with the picture header
    cuts.push_back(picture.size() * 8);
    std::vector<Bytes> packets;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const std::size_t from = cuts[k] / 8, to = (cuts[k + 1] + 7) / 8;
        Bytes packet = {std::uint8_t((cuts[k] % 8) << 5), 0, 0, 0};
        packet.insert(packet.end(), picture.begin() + std::ptrdiff_t(from), picture.begin() + std::ptrdiff_t(to));
        packets.push_back(std::move(packet));
    }
    return packets;
}

// A point inside a GOB where a sender may cut it: after a macroblock without
// a vector (so the next one's prediction starts from zero), with the address and quantiser a continuing packet names.
struct MacroblockCut {
    std::size_t bit = 0;  // from the start of the picture
    int address = 0;
    int quant = 0;
};

// The cuts inside the GOB that begins at bit `gob` of the picture (at its GOB
// start code) and ends at bit `end`, that leave at least one macroblock after
// them and whose address a payload header can carry.
std::vector<MacroblockCut> h261MacroblockCuts(const Bytes& picture, std::size_t gob, std::size_t end) {
    const kcexpand::Tables& t = kcexpand::tables();
    kcexpand::BitReader br(picture.data(), picture.size());
    const auto at = [&] { return picture.size() * 8 - std::size_t(br.bitsLeft()); };
    br.skip(int(gob % 8));
    for (std::size_t k = 0; k < gob / 8; ++k) br.skip(8);
    br.skip(16 + 4);  // GBSC, GN
    int quant = int(br.get(5));
    br.skip(1);  // GEI
    std::vector<MacroblockCut> cuts;
    int address = 0;
    while (at() + 8 < end) {
        const int code = t.h261Mba.read(br);
        if (code < 0) break;
        if (code == 34) continue;
        address += code;
        const std::uint8_t props = kcexpand::kH261Mtype[t.h261Mtype.read(br)];
        if (props & kcexpand::kMtQuant) quant = int(br.get(5));
        const bool moved = (props & kcexpand::kMtMvd) != 0;
        for (int c = 0; c < 2 && moved; ++c) {
            if (t.h261Mvd.read(br) != 0) br.skip(1);
        }
        const bool intra = (props & kcexpand::kMtIntra) != 0;
        const int cbp = (props & kcexpand::kMtCbp) ? t.h261Cbp.read(br) : intra ? 63 : 0;
        for (int b = 0; b < 6 && (props & kcexpand::kMtCoeff); ++b) {
            if ((cbp & (32 >> b)) == 0) continue;
            if (intra) {
                br.skip(8);
            } else if (br.peek(1) == 1) {
                br.skip(2);
            }
            for (int symbol = t.h261Tcoeff.read(br); symbol >= 0 && symbol != kcexpand::kH261Eob;
                 symbol = t.h261Tcoeff.read(br)) {
                br.skip(symbol == kcexpand::kH261Escape ? 14 : 1);
            }
        }
        if (!moved && address <= 31 && at() + 8 < end) cuts.push_back({at(), address, quant});
    }
    return cuts;
}

// A packet of the picture's bits [from, to), behind a payload header naming
// the GOB, address and quantiser it goes on with (none for 0); the bits after
// `to` in its last byte are zero.
Bytes h261Packet(const Bytes& picture, std::size_t from, std::size_t to, int gob, const MacroblockCut& after) {
    const std::uint32_t header = std::uint32_t(from % 8) << 29 | std::uint32_t(gob) << 20 |
                                 std::uint32_t(gob != 0 ? after.address : 0) << 15 |
                                 std::uint32_t(gob != 0 ? after.quant : 0) << 10;
    Bytes packet = {std::uint8_t(header >> 24), std::uint8_t(header >> 16), std::uint8_t(header >> 8),
                    std::uint8_t(header)};
    packet.insert(packet.end(), picture.begin() + std::ptrdiff_t(from / 8),
                  picture.begin() + std::ptrdiff_t((to + 7) / 8));
    if (to % 8 != 0) packet.back() &= std::uint8_t(0xFF << (8 - to % 8));
    return packet;
}

// The 24-bit top-down image that painting gives for these planes.
Bytes paintedImage(const Picture& p, int width, int height) {
    Bytes image(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t ci = std::size_t(y / 2) * std::size_t(width / 2) + std::size_t(x / 2);
            kcexpand::convertPixel(p.y[std::size_t(y * width + x)], p.cb[ci], p.cr[ci],
                                   &image[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3]);
        }
    }
    return image;
}

// A context that paints H.261 pictures into a 24-bit top-down image of the
// given size, each packet behind a payload header or not, with the ITU
// reconstruction (whose pictures are libavcodec's but for the rounding of
// its inverse transform).
KcExpandContext* openH261(int width, int height, bool payloadHeaders) {
    KcExpandContext* ctx = KcExpandOpen();
    BITMAPINFOHEADER format{40, width, -height, 1, 24, 0, 0, 0, 0, 0, 0};
    const MetaItem items[] = {{KCATTR_FORMAT, 40, reinterpret_cast<std::uintptr_t>(&format)},
                              {KCATTR_OUTPUT_MODE, 2, KCMODE_BGR24},
                              {KCATTR_PAYLOAD_HEADER, 2, payloadHeaders ? 1u : 0u},
                              {KCATTR_STREAM_KIND, 2, std::uintptr_t(kcexpand::kKindH261)}};
    if (KcExpandSetAttributes(ctx, items, 4) != 1) {
        KcExpandClose(ctx);
        return nullptr;
    }
    kcexpand::data(ctx).ituH261 = true;
    return ctx;
}

class H261PayloadStreams : public ::testing::TestWithParam<StreamCase> {
protected:
    // The 40 pictures of the case's stream.
    static std::vector<Bytes> pictures() {
        const StreamCase& c = GetParam();
        const Bytes stream = encodeStream(streamFolder(), "h261", c.size, c.qscale, 40, c.extra);
        return splitPictures(stream, true);
    }
};

// Inter pictures whose last macroblocks are not coded still end with the data
// of their last GOB: every picture is painted by its last packet, bit for bit
// as the same picture painted from one whole packet, and within 50 dB of
// libavcodec's decoding of it in every plane and in the painted image.
TEST_P(H261PayloadStreams, EveryPictureIsPaintedByItsLastPacketAsAWholePictureIs) {
    const StreamCase& c = GetParam();
    const std::vector<Bytes> pictures = H261PayloadStreams::pictures();
    ASSERT_EQ(pictures.size(), 40u);
    KcExpandContext* ctx = openH261(c.width, c.height, true);
    KcExpandContext* whole = openH261(c.width, c.height, false);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(whole, nullptr);
    Bytes image(std::size_t(c.width) * std::size_t(c.height) * 3);
    Bytes wholeImage(image.size());
    AvDecoder reference(true);
    Picture ours = sizedPicture(c.width, c.height);
    int painted = 0;
    for (std::size_t n = 0; n < pictures.size(); ++n) {
        const std::vector<Bytes> packets = h261GobPackets(pictures[n]);
        ASSERT_EQ(packets.size(), c.width == 352 ? 12u : 3u) << "picture " << n;
        for (std::size_t k = 0; k < packets.size(); ++k) {
            const std::uint32_t r = KcExpandBuffer(ctx, packets[k].data(), std::uint32_t(packets[k].size()), image.data());
            EXPECT_EQ(kcexpand::lastError(ctx), 0u) << "picture " << n << " packet " << k;
            const bool last = k + 1 == packets.size();
            EXPECT_EQ((r & kKcNotPainted) == 0, last) << "picture " << n << " packet " << k;
            painted += last && (r & kKcNotPainted) == 0 ? 1 : 0;
        }
        const std::uint32_t r =
            KcExpandBuffer(whole, pictures[n].data(), std::uint32_t(pictures[n].size()), wholeImage.data());
        ASSERT_EQ(r & kKcNotPainted, 0u) << "picture " << n;
        EXPECT_TRUE(image == wholeImage) << "picture " << n << " is not painted as the whole picture is";
        const AVFrame* frame = reference.decode(pictures[n]);
        ASSERT_NE(frame, nullptr) << "picture " << n;
        const Picture theirs = AvDecoder::planes(frame);
        ASSERT_TRUE(kcexpand::copyPlanes(ctx, ours.y.data(), ours.cb.data(), ours.cr.data()));
        EXPECT_GE(psnr(ours.y, theirs.y), 50.0) << "picture " << n;
        EXPECT_GE(psnr(ours.cb, theirs.cb), 50.0) << "picture " << n;
        EXPECT_GE(psnr(ours.cr, theirs.cr), 50.0) << "picture " << n;
        EXPECT_GE(psnr(image, paintedImage(theirs, c.width, c.height)), 50.0) << "picture " << n;
    }
    EXPECT_EQ(painted, 40);
    KcExpandClose(whole);
    KcExpandClose(ctx);
}

// When the packet that ends a picture is lost, the picture is painted by the
// packet that starts the next one, before that packet changes anything: the
// image shows what the lost picture's other packets decoded.
TEST_P(H261PayloadStreams, APictureWhoseEndIsLostIsPaintedWhenTheNextStarts) {
    const StreamCase& c = GetParam();
    const std::vector<Bytes> pictures = H261PayloadStreams::pictures();
    ASSERT_EQ(pictures.size(), 40u);
    KcExpandContext* ctx = openH261(c.width, c.height, true);
    ASSERT_NE(ctx, nullptr);
    Bytes image(std::size_t(c.width) * std::size_t(c.height) * 3);
    Picture held = sizedPicture(c.width, c.height);
    for (std::size_t n = 0; n < pictures.size(); ++n) {
        std::vector<Bytes> packets = h261GobPackets(pictures[n]);
        ASSERT_GT(packets.size(), 1u);
        const bool lose = n % 3 == 1;
        if (lose) packets.pop_back();
        for (std::size_t k = 0; k < packets.size(); ++k) {
            const bool paintsOpenPicture = k == 0 && n % 3 == 2;
            if (paintsOpenPicture) {
                ASSERT_TRUE(kcexpand::copyPlanes(ctx, held.y.data(), held.cb.data(), held.cr.data()));
                std::fill(image.begin(), image.end(), 0);
            }
            const std::uint32_t r = KcExpandBuffer(ctx, packets[k].data(), std::uint32_t(packets[k].size()), image.data());
            const bool expectPaint = paintsOpenPicture || (!lose && k + 1 == packets.size());
            EXPECT_EQ((r & kKcNotPainted) == 0, expectPaint) << "picture " << n << " packet " << k;
            if (paintsOpenPicture) {
                // Only the macroblocks the open picture changed were painted; the
                // rest of the image stays as it was (zeros here).
                const Bytes whole = paintedImage(held, c.width, c.height);
                std::size_t painted = 0, differing = 0;
                for (std::size_t i = 0; i < image.size(); i += 3) {
                    if (image[i] == 0 && image[i + 1] == 0 && image[i + 2] == 0) continue;
                    ++painted;
                    differing += std::memcmp(&image[i], &whole[i], 3) != 0 ? 1 : 0;
                }
                EXPECT_GT(painted, 0u) << "picture " << n - 1;
                EXPECT_EQ(differing, 0u) << "picture " << n - 1;
            }
        }
    }
    KcExpandClose(ctx);
}

// Plays the case's pictures, each one's last GOB cut by its sender at a
// macroblock in its middle (a window exposed between the two parts when
// `redrawBetween`), beside the whole pictures: every picture is painted by
// its last packet bit for bit as the whole picture is, and none drifts.
void playWithTheLastGobCut(const StreamCase& c, const std::vector<Bytes>& pictures, bool redrawBetween) {
    KcExpandContext* ctx = openH261(c.width, c.height, true);
    KcExpandContext* whole = openH261(c.width, c.height, false);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(whole, nullptr);
    const int lastGob = c.width == 352 ? 12 : 5;
    Bytes image(std::size_t(c.width) * std::size_t(c.height) * 3);
    Bytes wholeImage(image.size());
    Picture ours = sizedPicture(c.width, c.height), theirs = sizedPicture(c.width, c.height);
    int cut = 0;
    for (std::size_t n = 0; n < pictures.size(); ++n) {
        std::vector<Bytes> packets = h261GobPackets(pictures[n]);
        const std::size_t lastStart = h261GobStarts(pictures[n]).back();
        const std::vector<MacroblockCut> cuts = h261MacroblockCuts(pictures[n], lastStart, pictures[n].size() * 8);
        if (!cuts.empty()) {
            const MacroblockCut& middle = cuts[cuts.size() / 2];
            packets.back() = h261Packet(pictures[n], lastStart, middle.bit, 0, middle);
            packets.push_back(h261Packet(pictures[n], middle.bit, pictures[n].size() * 8, lastGob, middle));
            ++cut;
        }
        for (std::size_t k = 0; k < packets.size(); ++k) {
            if (redrawBetween && !cuts.empty() && k + 1 == packets.size()) {
                KcExpandSetNextAllChanged(ctx);
                KcExpandRedraw(ctx, image.data());
            }
            const std::uint32_t r = KcExpandBuffer(ctx, packets[k].data(), std::uint32_t(packets[k].size()), image.data());
            ASSERT_EQ(kcexpand::lastError(ctx), 0u) << "picture " << n << " packet " << k;
            if (k + 1 == packets.size()) {
                EXPECT_EQ(r & kKcNotPainted, 0u) << "picture " << n;
            }
        }
        ASSERT_EQ(KcExpandBuffer(whole, pictures[n].data(), std::uint32_t(pictures[n].size()), wholeImage.data()) &
                      kKcNotPainted,
                  0u);
        EXPECT_TRUE(image == wholeImage) << "picture " << n << " is not painted as the whole picture is";
        ASSERT_TRUE(kcexpand::copyPlanes(ctx, ours.y.data(), ours.cb.data(), ours.cr.data()));
        ASSERT_TRUE(kcexpand::copyPlanes(whole, theirs.y.data(), theirs.cb.data(), theirs.cr.data()));
        EXPECT_TRUE(ours.y == theirs.y && ours.cb == theirs.cb && ours.cr == theirs.cr) << "picture " << n;
    }
    // Many pictures had a cut to make (one whose last GOB has no macroblock
    // without a vector before its end has none).
    EXPECT_GE(cut, 10);
    KcExpandClose(whole);
    KcExpandClose(ctx);
}

// The first part of the cut GOB is shown but does not become the reference,
// so the rest of the GOB predicts from the previous picture.
TEST_P(H261PayloadStreams, ALastGobCutAtAMacroblockIsPaintedAsTheWholePictureIs) {
    const std::vector<Bytes> pictures = H261PayloadStreams::pictures();
    ASSERT_EQ(pictures.size(), 40u);
    playWithTheLastGobCut(GetParam(), pictures, false);
}

// A window exposed between the parts of a cut GOB is repainted whole, and the
// reference still waits for the picture's end.
TEST_P(H261PayloadStreams, ARedrawInsideACutGobLeavesTheReferenceAlone) {
    const std::vector<Bytes> pictures = H261PayloadStreams::pictures();
    ASSERT_EQ(pictures.size(), 40u);
    playWithTheLastGobCut(GetParam(), pictures, true);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, H261PayloadStreams,
                         ::testing::Values(StreamCase{"h261", "cif", 8, 352, 288}, StreamCase{"h261", "qcif", 6, 176, 144},
                                           StreamCase{"h261", "cif", 4, 352, 288, "-flags +loop", "_loop"}),
                         caseName);

}  // namespace
