// The decoder's entry points: contexts, attributes, packets and the attribute
// list helpers.

#include "kcexpand/kc_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kcexpand {

// Built once on the first call. Indices 0 to 510 cover d from -255 to 255, with truncated halves:
// d = -3 gives 4 at index 252. The largest value, 32512, fits in 16 bits.
const std::uint16_t* halvedSquares() {
    static const auto table = [] {
        std::array<std::uint16_t, 511> t{};
        for (int d = -255; d <= 255; ++d) t[std::size_t(255 + d)] = std::uint16_t(d * d / 2);
        return t;
    }();
    return table.data();
}

KcExpandContextData& data(KcExpandContext* context) { return context->d; }

std::uint32_t lastError(const KcExpandContext* context, std::uint32_t* detail) {
    if (detail != nullptr) {
        *detail = context->d.errorDetail;
    }
    return context->d.lastError;
}

// Reads store A through the block-linear address tables into raster planes: CIF gives 352 × 288
// luma. Luma is written even when the result is false, and chroma only for 4:2:0 colour.
bool copyPlanes(const KcExpandContext* context, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
    const KcExpandContextData& ctx = context->d;
    const Layout& l = ctx.layout;
    const int w = l.widthBlocks * 8, h = l.heightBlocks * 8;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) y[r * w + c] = ctx.storeA[ctx.lumaRow[std::size_t(r)] + ctx.lumaCol[std::size_t(c)]];
    }
    if (!l.colour || !l.chroma420) {
        return false;
    }
    for (int r = 0; r < h / 2; ++r) {
        for (int c = 0; c < w / 2; ++c) {
            const int at = ctx.chromaRow[std::size_t(r)] + ctx.chromaCol[std::size_t(c)];
            cb[r * (w / 2) + c] = ctx.storeA[l.cbOffset + at];
            cr[r * (w / 2) + c] = ctx.storeA[l.crOffset + at];
        }
    }
    return true;
}

namespace {

// The kind of a packet (kKindBlock, kKindH263, kKindH261), or 0 for none.
int packetKind(const KcExpandContextData& ctx, const std::uint8_t* p, std::uint32_t length) {
    // A null or short packet has kind 0, which decodePacket reports as error 0 with the length as
    // its detail.
    if (p == nullptr || length < 3) {
        return 0;
    }
    const Settings& s = ctx.settings;
    // Behind payload headers the first byte belongs to the header, so a forced H.263 or H.261 kind
    // is taken without looking at it.
    if (s.payloadHeader && (s.forcedKind == kKindH263 || s.forcedKind == kKindH261)) {
        return s.forcedKind;
    }
    // A first byte of 1 marks a block packet, which needs at least 11 bytes.
    if (p[0] == 1) {
        return length >= 11 ? kKindBlock : 0;
    }
    if (p[0] == 0) {
        if (s.forcedKind == kKindH263 || s.forcedKind == kKindH261) {
            return s.forcedKind;
        }
        // Both start codes begin with a zero byte. An H.261 picture start has 1 as its second
        // byte, while an H.263 one has 0.
        return p[1] == 1 ? kKindH261 : kKindH263;
    }
    return 0;
}

void decodePacket(KcExpandContextData& ctx, int kind, const std::uint8_t* p, std::uint32_t length,
                  PacketOutcome& outcome) {
    switch (kind) {
    case kKindBlock: decodeBlockPacket(ctx, p, length, outcome); break;
    case kKindH263: decodeH263(ctx, p, length, outcome); break;
    case kKindH261: decodeH261(ctx, p, length, outcome); break;
    default:
        outcome.error = true;
        ctx.lastError = 0;
        ctx.errorDetail = length;
        break;
    }
}

// Paints the blocks changed since the last paint and clears the marks.
void paintChanged(KcExpandContextData& ctx, void* output) {
    // The reference is updated first so that store B takes every changed macroblock; then the
    // picture is painted, and the marks and open-picture flags are cleared.
    updateReference(ctx);
    paint(ctx, static_cast<std::uint8_t*>(output));
    ctx.changed.fill(0);
    ctx.pictureOpen = false;
    ctx.openPictureShown = false;
}

// Paints what an open picture decoded so far, leaving the reference as it
// was: the rest of the picture still predicts from the previous one.
void paintKeepingReference(KcExpandContextData& ctx, void* output) {
    paint(ctx, static_cast<std::uint8_t*>(output));
    // Drops the since-paint bit but keeps the macroblock marked, so a later updateReference still
    // copies it, and finishOpenPicture sees nothing unpainted unless later packets mark more.
    for (std::uint8_t& mark : ctx.changed) {
        if ((mark & kChangedSincePaint) != 0) mark = kNotInReference;
    }
}

void paintAhead(KcExpandContextData& ctx, void* output) {
    paintKeepingReference(ctx, output);
    // openPictureShown lets the next GOB start code end the picture, since its own picture start
    // may have been lost.
    ctx.pictureOpen = true;
    ctx.openPictureShown = true;
}

// Ends the open picture: it becomes the reference, and what it changed since
// it was last painted is painted. Whether anything was painted.
bool finishOpenPicture(KcExpandContextData& ctx, void* output) {
    // Paints only when some mark still has the since-paint bit; otherwise the picture only becomes
    // the reference.
    const bool unpainted = std::any_of(ctx.changed.begin(), ctx.changed.end(),
                                       [](std::uint8_t mark) { return (mark & kChangedSincePaint) != 0; });
    if (unpainted) {
        paintChanged(ctx, output);
        return true;
    }
    updateReference(ctx);
    ctx.pictureOpen = false;
    ctx.openPictureShown = false;
    return false;
}

}  // namespace

}  // namespace kcexpand

using namespace kcexpand;

// Builds both shared tables before any decoding. If any allocation fails, Close frees what was
// allocated, because free accepts null.
KcExpandContext* KcExpandOpen() {
    (void)halvedSquares();
    (void)tables();
    auto* context = new (std::nothrow) KcExpandContext{};
    if (context == nullptr) {
        return nullptr;
    }
    KcExpandContextData& ctx = context->d;
    ctx.storeA = static_cast<std::uint8_t*>(std::calloc(kStoreBytes, 1));
    ctx.storeB = static_cast<std::uint8_t*>(std::calloc(kStoreBytes, 1));
    ctx.coefficients = static_cast<std::int16_t*>(std::calloc(std::size_t(kMaxBlocks) * 64, sizeof(std::int16_t)));
    if (ctx.storeA == nullptr || ctx.storeB == nullptr || ctx.coefficients == nullptr) {
        KcExpandClose(context);
        return nullptr;
    }
    return context;
}

void KcExpandClose(KcExpandContext* context) {
    if (context == nullptr) {
        return;
    }
    KcExpandContextData& ctx = context->d;
    GFree(ctx.settings.format);
    std::free(ctx.coefficients);
    std::free(ctx.storeB);
    std::free(ctx.storeA);
    GFree(ctx.settings.palette);
    delete context;
}

// Returns 1 and adopts the new settings, or returns 0 and leaves them as they were. A later item
// with the same id replaces an earlier one, an empty palette item is ignored, and a format is
// required, either already set or in these items.
int KcExpandSetAttributes(KcExpandContext* context, const MetaItem* items, int count) {
    if (context == nullptr || (items == nullptr && count > 0)) {
        return 0;
    }
    KcExpandContextData& ctx = context->d;
    // The new settings are built in a copy and adopted only when all items
    // were acceptable.
    Settings s = ctx.settings;
    BITMAPINFOHEADER* newFormat = nullptr;
    std::uint32_t newFormatBytes = 0;
    RGBQUAD* newPalette = nullptr;
    int newPaletteEntries = 0;
    auto discard = [&] {
        GFree(newFormat);
        GFree(newPalette);
        return 0;
    };
    for (int i = 0; i < count; ++i) {
        const MetaItem& item = items[i];
        switch (item.id) {
        case KCATTR_FORMAT:
            GFree(newFormat);
            newFormat = static_cast<BITMAPINFOHEADER*>(MetaCopyBuffer(&item));
            newFormatBytes = newFormat != nullptr ? item.length : 0;
            break;
        case KCATTR_OUTPUT_MODE: s.mode = MetaWord(&item); break;
        case KCATTR_PALETTE:
            if (item.length != 0) {
                GFree(newPalette);
                newPalette = static_cast<RGBQUAD*>(MetaCopyBuffer(&item));
                newPaletteEntries = newPalette != nullptr ? item.length / 4 : 0;
            }
            break;
        case KCATTR_GREY: s.grey = MetaWord(&item) != 0; break;
        case KCATTR_PAYLOAD_HEADER: s.payloadHeader = MetaWord(&item) != 0; break;
        case KCATTR_STREAM_KIND: s.forcedKind = MetaWord(&item); break;
        case KCATTR_RESERVED: {
            // The word is read as signed 16 bits: 0 becomes 16, any negative value 100, and any
            // other value stays as it is. For example, 0xFFFF is -1 and becomes 100.
            const int v = std::int16_t(MetaWord(&item));
            s.reserved7 = v == 0 ? 16 : v < 0 ? 100 : v;
            break;
        }
        default: break;
        }
    }
    if (s.format == nullptr && newFormat == nullptr) {
        return discard();
    }
    if (newFormat != nullptr) {
        // The header must be all there before any of it is read.
        if (newFormatBytes < sizeof(BITMAPINFOHEADER)) {
            return discard();
        }
        // INT32_MIN has no positive value, so it maps to INT32_MAX. A negative height means a
        // top-down output.
        const int height = newFormat->biHeight == INT32_MIN ? INT32_MAX : std::abs(newFormat->biHeight);
        if (newFormat->biWidth < 8 || height < 8) {
            return discard();
        }
        s.outWidth = newFormat->biWidth;
        // Output height is capped at 288 rows, and the palette size at 256 entries.
        s.outHeight = std::min(height, kMaxOutputHeight);
        s.topDown = newFormat->biHeight < 0;
        s.paletteSize = int(std::min<DWORD>(newFormat->biClrUsed, 256));
    }
    if (newPalette != nullptr) {
        s.palette = newPalette;
        s.paletteEntries = newPaletteEntries;
    }
    // The colour table is rebuilt on entering palette mode or on a new palette. Without any
    // palette, the mode falls back to KCMODE_NONE.
    if (s.mode == KCMODE_PALETTE8 && (s.mode != ctx.settings.mode || newPalette != nullptr)) {
        if (s.palette != nullptr) {
            // Only the entries present are used.
            buildColourTable(ctx.colours, s.palette, std::min(s.paletteSize, s.paletteEntries));
        } else {
            s.mode = KCMODE_NONE;
        }
    }
    // An old buffer is freed only when a new one replaces it; s already points at the new one.
    if (newPalette != nullptr) {
        GFree(ctx.settings.palette);
    }
    if (newFormat != nullptr) {
        GFree(ctx.settings.format);
        s.format = newFormat;
        s.formatBytes = newFormatBytes;
    }
    ctx.settings = s;
    // Redone only once a colour picture has been laid out.
    if (ctx.layout.colour) {
        computeConversionLayout(ctx);
    }
    return 1;
}

std::uint32_t KcExpandGetAttribute(KcExpandContext* context, std::uint32_t number) {
    if (context == nullptr) {
        return 0;
    }
    const Layout& l = context->d.layout;
    switch (number) {
    // Sizes are given in pixels, 8 per block. Unknown numbers return 0.
    case kKcAttrWidth: return std::uint32_t(l.widthBlocks * 8);
    case kKcAttrHeight: return std::uint32_t(l.heightBlocks * 8);
    case kKcAttrColour: return l.colour ? 1 : 0;
    default: return 0;
    }
}

// The steps run in order: finish an open picture before the new packet overwrites it, decode, redo
// the conversion layout on a format change, report any error, then paint. The result carries
// kKcFormatChanged, and kKcNotPainted when nothing was painted.
std::uint32_t KcExpandPacket(KcExpandContext* context, int forcePaint, const void* data, std::uint32_t length,
                             void* output) {
    if (context == nullptr) {
        return kKcNotPainted;
    }
    KcExpandContextData& ctx = context->d;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const int kind = packetKind(ctx, bytes, length);
    // A picture left open by earlier packets is finished when the next one
    // starts: it is painted before the new picture overwrites it.
    bool painted = false;
    if (ctx.pictureOpen && kind == kKindH261 && h261EndsOpenPicture(ctx, bytes, length)) {
        painted = finishOpenPicture(ctx, output);
    }
    PacketOutcome outcome;
    decodePacket(ctx, kind, bytes, length, outcome);
    std::uint32_t result = 0;
    if (outcome.formatChanged) {
        computeConversionLayout(ctx);
        result |= kKcFormatChanged;
    }
    // The report changes nothing of the painting: what the packet decoded
    // before its error is painted as without a callback.
    if (outcome.error && ctx.errorCallback != nullptr) {
        ctx.errorCallback(ctx.errorUser, ctx.lastError, ctx.errorDetail);
        // Cleared once reported, so a report is not repeated.
        ctx.lastError = 0;
    }
    // A forced paint or a finished picture paints and ends any open picture.
    if (forcePaint != 0 || outcome.finished) {
        paintChanged(ctx, output);
        return result;
    }
    if (outcome.lastGobEnded) {
        paintAhead(ctx, output);
        return result;
    }
    // Once set, pictureOpen stays set until a paint ends the picture.
    ctx.pictureOpen = ctx.pictureOpen || outcome.pictureLeftOpen;
    // Painting the previous picture at the start of this packet also counts as painted.
    return painted ? result : result | kKcNotPainted;
}

std::uint32_t KcExpandBuffer(KcExpandContext* context, const void* data, std::uint32_t length, void* output) {
    return KcExpandPacket(context, 0, data, length, output);
}

std::uint32_t KcExpandRedraw(KcExpandContext* context, void* output) {
    if (context == nullptr) {
        return 0;
    }
    // A redraw inside an open picture leaves its reference alone.
    if (context->d.pictureOpen) {
        // Redraw returns 0 in either case.
        paintKeepingReference(context->d, output);
    } else {
        paintChanged(context->d, output);
    }
    return 0;
}

void KcExpandSetNextAllChanged(KcExpandContext* context) {
    if (context == nullptr) {
        return;
    }
    KcExpandContextData& ctx = context->d;
    const Layout& l = ctx.layout;
    // H.263 and H.261 mark macroblocks, other kinds luma blocks, so the next paint covers the
    // whole picture.
    const int marks = l.kind == kKindH263 || l.kind == kKindH261 ? l.macroblocks : l.lumaBlocks;
    for (int i = 0; i < marks; ++i) ctx.changed[std::size_t(i)] |= 1;
}

void KcExpandSetErrorCallback(KcExpandContext* context, KcErrorCallback callback, void* user) {
    if (context != nullptr) {
        context->d.errorCallback = callback;
        // The user pointer is kept only together with a callback.
        context->d.errorUser = callback != nullptr ? user : nullptr;
    }
}

void KcExpandCalculatePalette(KcExpandContext* context, int maximum, RGBQUAD* palette) {
    if (context != nullptr) {
        calculatePalette(context->d, maximum, palette);
    }
}

int KcExpandAttributesForRemote(std::uint32_t, std::uint32_t) { return 0; }

// Memory is zero-filled, and size 0 gives null.
void* GAlloc(std::size_t size) { return size == 0 ? nullptr : std::calloc(size, 1); }

// A null block acts as an allocation, and size 0 frees the block and returns null.
void* GReAlloc(void* block, std::size_t size) {
    if (block == nullptr) {
        return GAlloc(size);
    }
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

void GFree(void* block) { std::free(block); }

// Only items of 1 to 4 bytes hold their value inline; the low 16 bits are returned.
std::uint16_t MetaWord(const MetaItem* item) {
    if (item == nullptr || item->length < 1 || item->length > 4) {
        return 0;
    }
    return std::uint16_t(item->value & 0xFFFF);
}

namespace {

// The item's data as bytes: lengths 1 to 4 give the value's low bytes, most
// significant first; longer ones the bytes the value points to.
void itemBytes(const MetaItem& item, std::uint8_t* out) {
    // For example, length 2 with value 0x1234 gives the bytes 12 34. Longer items read from the
    // address in the value, and address 0 gives zeros.
    if (item.length <= 4) {
        for (int i = 0; i < item.length; ++i) {
            out[i] = std::uint8_t(item.value >> (8 * (item.length - 1 - i)));
        }
    } else if (item.value != 0) {
        std::memcpy(out, reinterpret_cast<const void*>(item.value), item.length);
    } else {
        std::memset(out, 0, item.length);
    }
}

}  // namespace

// The copy comes from GAlloc and belongs to the caller, who frees it with GFree.
void* MetaCopyBuffer(const MetaItem* item) {
    if (item == nullptr || item->length == 0) {
        return nullptr;
    }
    auto* copy = static_cast<std::uint8_t*>(GAlloc(item->length));
    if (copy != nullptr) {
        itemBytes(*item, copy);
    }
    return copy;
}

std::uint32_t MetaListToBufferLength(int count, const MetaItem* items) {
    std::uint32_t total = 0;
    // Each item takes 4 header bytes plus its data: items of 2 and 40 bytes need 50 bytes.
    for (int i = 0; items != nullptr && i < count; ++i) total += items[i].length + 4u;
    return total;
}

// Writes each item as its id and length in 2 bytes each, most significant first (the low 16 bits
// of each), followed by its data. Returns the bytes written, or 0 when there is nothing to write,
// the capacity is too small or out is null.
std::uint32_t MetaListToBuffer(int count, const MetaItem* items, std::uint32_t capacity, void* out) {
    const std::uint32_t total = MetaListToBufferLength(count, items);
    if (total == 0 || total > capacity || out == nullptr) {
        return 0;
    }
    auto* p = static_cast<std::uint8_t*>(out);
    for (int i = 0; i < count; ++i) {
        const MetaItem& item = items[i];
        p[0] = std::uint8_t(item.id >> 8);
        p[1] = std::uint8_t(item.id);
        p[2] = std::uint8_t(item.length >> 8);
        p[3] = std::uint8_t(item.length);
        itemBytes(item, p + 4);
        p += 4 + item.length;
    }
    return total;
}
