// H.261 pictures (QCIF, CIF), with an optional 4-byte payload header in front.
//
// Three results differ from the ITU reconstruction on purpose, because stored
// streams and peers carry pictures made this way: the intra DC coefficient is
// 8 x level + 4, chroma moves by (v + 1) / 2 truncated toward zero, and the
// loop filter truncates after each direction.

#include "kcexpand/kc_coefficients.h"
#include "kcexpand/kc_context.h"

#include <algorithm>
#include <cstring>

namespace kcexpand {

namespace {

// Decodes one packet's H.261 data into store A through the shared context. run walks picture and
// GOB start codes, gobMacroblocks reads the MBA-addressed macroblocks of a GOB, macroblock handles
// MQUANT, MVD and CBP, then prediction and the transforms, and readBlock fills one block's
// coefficients. All of them read through the same borrowed reader. The GOB number, macroblock
// address, vector predictor and m_prevMc carry from one macroblock to the next within a GOB, and
// the quantiser carries across packets through ctx.quantiser.
class H261Decoder {
public:
    // Holds references only, so the context, the outcome and the reader must outlive the decoder.
    H261Decoder(KcExpandContextData& ctx, PacketOutcome& outcome, BitReader& br)
        : m_ctx(ctx), m_out(outcome), m_br(br) {}

    void run(const std::uint8_t* data, std::uint32_t length);
    // Whether the packet decoded any GOB of a picture.
    bool decodedAny() const { return m_anyGob; }

private:
    // Records the error in the context and the outcome, then returns false so that callers can
    // write `return fail(...)` to abandon the packet.
    bool fail(std::uint32_t code, std::uint32_t detail) {
        m_ctx.lastError = code;
        m_ctx.errorDetail = detail;
        m_out.error = true;
        return false;
    }
    // The default detail is the count of bytes beyond the reader's 25-bit lookahead, which locates
    // the failure from the end of the packet.
    bool fail(std::uint32_t code) { return fail(code, m_br.bytesNotLoaded()); }
    bool setFormat(int format);
    // A start code is fifteen zeros and a one, so a 16-bit peek equal to 1 finds picture and GOB
    // start codes alike; it needs 16 real bits to be left.
    bool startCodeAhead() const { return m_br.bitsLeft() >= 16 && m_br.peek(16) == 1; }
    // Valid GOB numbers are 1 to 12 for CIF, but only 1, 3 and 5 for QCIF.
    bool gobCount(int gn) const { return m_cif ? gn >= 1 && gn <= 12 : (gn == 1 || gn == 3 || gn == 5); }
    // CIF GOBs are 11 by 3 macroblocks, two across: odd numbers on the left, even on the right.
    // For example, GN 4 gives mbx0 = (3 % 2) × 11 = 11 and mby0 = (3 / 2) × 3 = 3. QCIF GOBs 1, 3
    // and 5 start at rows 0, 3 and 6.
    void gobOrigin(int gn, int& mbx0, int& mby0) const {
        if (m_cif) {
            mbx0 = ((gn - 1) % 2) * 11;
            mby0 = ((gn - 1) / 2) * 3;
        } else {
            mbx0 = 0;
            mby0 = ((gn - 1) / 2) * 3;
        }
    }
    bool gobMacroblocks();
    bool readVectorComponent(int& v);
    bool macroblock(int mtype);
    void readBlock(std::int16_t* coef, bool intra);

    KcExpandContextData& m_ctx;
    PacketOutcome& m_out;
    BitReader& m_br;
    bool m_cif = true;
    int m_quant = 1;
    // The current GOB number, which run compares with the last GOB to decide whether the picture
    // is finished.
    int m_gn = 0;
    // Address of the last decoded macroblock: 0 at a GOB start, 1 to 33 after that.
    int m_mba = 0;
    int m_mvx = 0, m_mvy = 0;
    // Whether the previous macroblock carried a vector, which makes the next MVD differential.
    bool m_prevMc = false;
    bool m_anyGob = false;
};

// Format 3 is CIF (44 × 36 luma blocks), any other value QCIF (22 × 18). The layout is redone only
// when the kind or the size differs. After a relayout, chroma is set to 128 while luma keeps its
// bytes.
bool H261Decoder::setFormat(int format) {
    m_cif = format == 3;
    const int w = m_cif ? 44 : 22;
    const int h = m_cif ? 36 : 18;
    const Layout& l = m_ctx.layout;
    if (l.kind != kKindH261 || l.widthBlocks != w || l.heightBlocks != h) {
        layOut(m_ctx, kKindH261, w, h, true, true, false);
        // Fills chromaBlocks × 64 × 2 bytes, starting at the Cb offset, with the neutral value
        // 128.
        std::memset(m_ctx.storeA + m_ctx.layout.cbOffset, 128, std::size_t(m_ctx.layout.chromaBlocks) * 64 * 2);
        m_out.formatChanged = true;
    }
    m_ctx.h261Format = format;
    return true;
}

// Reads the optional payload header, then loops. At a start code it begins a picture (GN 0) or a
// GOB; otherwise it decodes the current GOB's macroblocks. A second picture start is left unread
// and marks this picture finished.
void H261Decoder::run(const std::uint8_t* /*data*/, std::uint32_t length) {
    bool inGob = false;
    bool& anyGob = m_anyGob;
    bool nextPicture = false;
    m_quant = std::max(1, m_ctx.quantiser);
    if (m_ctx.settings.payloadHeader) {
        // The 32-bit header plus at least one payload byte. The fields are SBIT 3, EBIT 3, I 1, V
        // 1, GOBN 4, MBAP 5, QUANT 5, HMVD 5 and VMVD 5 bits, and then the SBIT unused bits of the
        // first payload byte are skipped.
        if (length < 5) {
            fail(KCERR_DATA_ENDED, 0);
            return;
        }
        const int sbit = int(m_br.get(3));
        m_br.skip(3 + 1 + 1);  // EBIT, I, V
        const int gobn = int(m_br.get(4));
        const int mbap = int(m_br.get(5));
        const int quant = int(m_br.get(5));
        const int hmvd = int(m_br.get(5));
        const int vmvd = int(m_br.get(5));
        m_br.skip(sbit);
        // The header carries no source format, so the last picture's format (CIF by default) is
        // used.
        setFormat(m_ctx.h261Format);
        if (quant != 0) {
            m_quant = quant;
        }
        // A nonzero GOBN continues a GOB begun in an earlier packet. The header supplies the
        // address, quantiser and vector predictor, and m_prevMc is set so that the first MVD adds
        // to them. HMVD and VMVD are 5-bit two's complement, so 17 becomes -15.
        if (gobn != 0) {
            if (!gobCount(gobn)) {
                fail(KCERR_GOB_NUMBER);
                return;
            }
            m_gn = gobn;
            m_mba = mbap;
            m_mvx = hmvd >= 16 ? hmvd - 32 : hmvd;
            m_mvy = vmvd >= 16 ? vmvd - 32 : vmvd;
            m_prevMc = true;
            inGob = anyGob = true;
        }
    }
    bool pictureSeen = false;
    for (;;) {
        if (startCodeAhead()) {
            if (m_br.bitsLeft() < 20) {
                break;
            }
            // The last four of the 20 bits are the GN that follows the start code.
            const int gn = int(m_br.peek(20) & 15);
            if (gn == 0) {
                // A picture start after this packet's picture or GOB data belongs to the next
                // picture; it is left unconsumed and ends this one.
                if (pictureSeen || anyGob) {
                    nextPicture = true;
                    break;
                }
                m_br.skip(20);
                m_br.skip(5);  // TR
                // The six PTYPE bits followed by PEI, so bit 3 is PTYPE's source format bit: 1
                // means CIF.
                const int ptype = int(m_br.get(7));  // PTYPE and PEI together
                if (m_br.overrun()) {
                    fail(KCERR_DATA_ENDED);
                    return;
                }
                // Runs before setFormat and before any macroblock overwrites store A, so the
                // previous picture becomes the reference even if it was never painted.
                updateReference(m_ctx);
                setFormat((ptype >> 3) & 1 ? 3 : 2);
                pictureSeen = true;
                continue;
            }
            m_br.skip(20);
            if (!gobCount(gn)) {
                fail(KCERR_GOB_NUMBER);
                return;
            }
            if (m_br.bitsLeft() < 6) {
                fail(KCERR_DATA_ENDED);
                return;
            }
            // GQUANT 0 is raised to 1. A GOB start resets the address and the vector predictor.
            m_quant = std::max(1, int(m_br.get(5)));
            m_br.skip(1);  // GEI
            m_gn = gn;
            m_mba = 0;
            m_mvx = m_mvy = 0;
            m_prevMc = false;
            inGob = anyGob = true;
            continue;
        }
        // The data count as ended when they are used up, or when fewer than 8 bits are left and
        // all of them are zero (the last byte's padding). A packet that ends without any GOB is an
        // error.
        if (m_br.ended() || (m_br.bitsLeft() < 8 && m_br.peek(int(m_br.bitsLeft())) == 0)) {
            if (!anyGob) {
                fail(KCERR_DATA_ENDED);
                return;
            }
            break;
        }
        // Macroblock data without a GOB header, or a header GOBN, in this packet cannot be placed.
        if (!inGob) {
            fail(KCERR_MB_BEFORE_GOB);
            return;
        }
        if (!gobMacroblocks()) {
            return;
        }
    }
    // Kept so that the next packet starts with this quantiser.
    m_ctx.quantiser = m_quant;
    // Behind payload headers a picture spans packets: it is known finished
    // when its last macroblock is decoded or the next picture starts. Data
    // that end inside its last GOB before that may end the picture (its last
    // macroblocks need not be coded) or only this packet (the GOB may be cut
    // at a macroblock boundary): the caller shows them and keeps it open.
    const int lastGob = m_cif ? 12 : 5;
    // Without payload headers every packet is a finished picture. With them, for example, CIF data
    // ending at GN 12 with MBA 33 finish the picture, while data ending at GN 12 with MBA 20 set
    // lastGobEnded so that the caller paints ahead.
    m_out.finished = !m_ctx.settings.payloadHeader || nextPicture || (m_gn == lastGob && m_mba == 33);
    m_out.lastGobEnded = !m_out.finished && m_gn == lastGob;
}

// The table gives a magnitude, and a sign bit follows unless it is 0. The sum wraps into -16..15:
// v 10 plus diff 10 gives (36 & 31) - 16 = -12.
bool H261Decoder::readVectorComponent(int& v) {
    const int code = tables().h261Mvd.read(m_br);
    if (code < 0) {
        // Separates data that ran out from a prefix that is no code.
        return m_br.ended() ? fail(KCERR_DATA_ENDED) : fail(KCERR_MVD);
    }
    int diff = code;
    if (code != 0 && m_br.get1()) {
        diff = -code;
    }
    v = ((v + diff + 16) & 31) - 16;
    return true;
}

// Macroblocks of the current GOB up to the next start code or the end of data.
bool H261Decoder::gobMacroblocks() {
    const Tables& t = tables();
    for (;;) {
        if (startCodeAhead() || m_br.ended() || (m_br.bitsLeft() < 8 && m_br.peek(int(m_br.bitsLeft())) == 0)) {
            return true;
        }
        // MBA codes are address increments. 34 is stuffing and leaves the address unchanged.
        const int code = t.h261Mba.read(m_br);
        if (code < 0) {
            return fail(KCERR_MB_POSITION, 0xFFFFFFFFu);
        }
        if (code == 34) {
            continue;  // stuffing
        }
        // An increment other than 1 skips macroblocks, so the previous coded one was not the
        // neighbour and the vector prediction restarts.
        if (code != 1) {
            m_prevMc = false;
        }
        m_mba += code;
        if (m_mba > 33) {
            // Position errors carry the detail 0xFFFFFFFF instead of a byte count.
            return fail(KCERR_MB_POSITION, 0xFFFFFFFFu);
        }
        const int mtype = t.h261Mtype.read(m_br);
        if (mtype < 0) {
            return fail(KCERR_DATA_ENDED);
        }
        if (!macroblock(mtype)) {
            return false;
        }
        // Checked after each macroblock, because zeros past the end can still parse as codes.
        if (m_br.overrun()) {
            return fail(KCERR_DATA_ENDED);
        }
    }
}

// Reads the layers in order (MQUANT, MVD, CBP), predicts inter macroblocks that have a vector,
// then transforms each coded block into store A.
bool H261Decoder::macroblock(int mtype) {
    KcExpandContextData& ctx = m_ctx;
    const std::uint8_t props = kH261Mtype[mtype];
    if (props & kMtQuant) {
        m_quant = std::max(1, int(m_br.get(5)));
    }
    // The vector prediction restarts at the first macroblock of each row of the GOB.
    if (m_mba == 1 || m_mba == 12 || m_mba == 23 || !m_prevMc) {
        m_mvx = m_mvy = 0;
    }
    if (props & kMtMvd) {
        if (!readVectorComponent(m_mvx) || !readVectorComponent(m_mvy)) {
            return false;
        }
        m_prevMc = true;
    } else {
        // Without MVD the vector is zero and the next macroblock's prediction starts from zero.
        m_mvx = m_mvy = 0;
        m_prevMc = false;
    }
    int cbp = 0;
    if (props & kMtCbp) {
        cbp = tables().h261Cbp.read(m_br);
        if (cbp < 0) {
            return m_br.ended() ? fail(KCERR_DATA_ENDED) : fail(KCERR_CBP);
        }
    } else if (props & kMtIntra) {
        // An intra macroblock without CBP codes all six blocks.
        cbp = 63;
    }
    int mbx0 = 0, mby0 = 0;
    gobOrigin(m_gn, mbx0, mby0);
    // For example, GN 4 and MBA 15 give mbx = 11 + 14 % 11 = 14 and mby = 3 + 14 / 11 = 4.
    const int mbx = mbx0 + (m_mba - 1) % 11;
    const int mby = mby0 + (m_mba - 1) / 11;
    const int mb = mby * ctx.layout.mbWidth + mbx;
    bool changed = false;
    const bool intra = (props & kMtIntra) != 0;
    if (!intra && (props & kMtMvd)) {
        predictH261(ctx, mbx, mby, m_mvx, m_mvy, (props & kMtFilter) != 0);
        // A zero vector without the filter alone does not count as a change.
        changed = m_mvx != 0 || m_mvy != 0 || (props & kMtFilter);
    }
    std::uint8_t* luma = ctx.storeA + macroblockLuma(ctx, mb);
    // The four luma blocks lie at 64-byte steps inside the macroblock's 256 bytes, followed by Cb
    // and Cr. CBP bit 32 >> b selects block b, most significant bit first.
    std::uint8_t* blocks[6] = {luma, luma + 64, luma + 128, luma + 192, ctx.storeA + macroblockCb(ctx, mb),
                               ctx.storeA + macroblockCr(ctx, mb)};
    alignas(16) std::int16_t coef[64];
    if (props & kMtCoeff) {
        for (int b = 0; b < 6; ++b) {
            if ((cbp & (32 >> b)) == 0) {
                continue;
            }
            std::memset(coef, 0, sizeof coef);
            readBlock(coef, intra);
            if (intra) {
                // Intra blocks replace the samples, and inter blocks add their residual to the
                // prediction.
                inverseTransformReplace(coef, blocks[b]);
            } else {
                inverseTransformAdd(coef, blocks[b]);
            }
            changed = true;
        }
    }
    if (changed) {
        ctx.changed[std::size_t(mb)] |= 1;
    }
    return true;
}

// Fills zig-zag positions until EOB, an invalid code, a run past 63 or an overrun. None of these
// is reported as an error.
void H261Decoder::readBlock(std::int16_t* coef, bool intra) {
    const VlcTable& table = tables().h261Tcoeff;
    int i = 0;
    if (intra) {
        int dc = int(m_br.get(8));
        // A DC code of 255 is taken as 128. For example, DC 100 gives 8 × 100 + 4 = 804, or 800
        // under ituH261.
        if (dc == 255) {
            dc = 128;
        }
        coef[0] = std::int16_t(8 * dc + (m_ctx.ituH261 ? 0 : 4));
        i = 1;
    } else if (m_br.peek(1) == 1) {
        // The first coefficient of an inter block: "1s" is run 0, level 1.
        m_br.skip(1);
        // Level ±1 is dequantised like any other level: quant 5 gives 5 × 3 = 15, and quant 4
        // gives 4 × 3 - 1 = 11.
        coef[0] = std::int16_t(dequantise(m_br.get1() ? -1 : 1, m_quant));
        i = 1;
    }
    for (;;) {
        const int symbol = table.read(m_br);
        if (symbol < 0 || symbol == kH261Eob) {
            return;
        }
        int run, level;
        if (symbol == kH261Escape) {
            // An escape carries a 6-bit run and an 8-bit two's complement level, so raw 200
            // becomes -56.
            run = int(m_br.get(6));
            const int raw = int(m_br.get(8));
            level = raw >= 128 ? raw - 256 : raw;
        } else {
            run = kH261RunLevel[symbol].run;
            level = m_br.get1() ? -int(kH261RunLevel[symbol].level) : int(kH261RunLevel[symbol].level);
        }
        i += run;
        if (i > 63 || m_br.overrun()) {
            return;
        }
        coef[kZigZag[i]] = std::int16_t(dequantise(level, m_quant));
        ++i;
    }
}

}  // namespace

// The picture is left open only behind payload headers, when it is not finished and this packet
// decoded some GOB.
void decodeH261(KcExpandContextData& ctx, const std::uint8_t* data, std::uint32_t length, PacketOutcome& outcome) {
    BitReader br(data, length);
    H261Decoder decoder(ctx, outcome, br);
    decoder.run(data, length);
    outcome.pictureLeftOpen = ctx.settings.payloadHeader && !outcome.finished && decoder.decodedAny();
}

// Reads the payload header the same way run does. The first field checked is GOBN, and a nonzero
// GOBN means the packet continues a GOB. The payload must then begin with a start code.
bool h261EndsOpenPicture(const KcExpandContextData& ctx, const std::uint8_t* data, std::uint32_t length) {
    BitReader br(data, length);
    if (ctx.settings.payloadHeader) {
        if (length < 5) {
            return false;
        }
        const int sbit = int(br.get(3));
        br.skip(5);  // EBIT, I, V
        if (br.get(4) != 0) {
            return false;  // GOBN: the packet goes on with a GOB begun earlier
        }
        br.skip(20);  // MBAP, QUANT, HMVD, VMVD
        br.skip(sbit);
    }
    if (br.bitsLeft() < 20 || br.peek(16) != 1) {
        return false;
    }
    const bool picture = br.peek(20) == 0x10;  // PSC: fifteen zeros, a one, GN 0
    // A GOB start code ends the picture only once its last GOB was painted ahead, which is what
    // sets openPictureShown.
    return picture || ctx.openPictureShown;
}

}  // namespace kcexpand
