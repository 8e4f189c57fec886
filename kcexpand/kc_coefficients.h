#pragma once
// Transform coefficients of H.263 blocks (also used by block packets):
// TCOEF codes in zig-zag order, dequantised.

#include "kcexpand/kc_context.h"

namespace kcexpand {

inline int dequantise(int level, int quant) {
    const int magnitude = level < 0 ? -level : level;
    const int value = quant * (2 * magnitude + 1) - ((quant & 1) == 0 ? 1 : 0);
    return level < 0 ? -value : value;
}

// Reads TCOEF codes from zig-zag position `start` until a code with LAST set,
// a position past 63 or a prefix that is no code.
inline void readTcoef(BitReader& br, std::int16_t* coef, int start, int quant, const VlcTable& table) {
    // A copy of the reader the loop keeps in registers, handed back at the end.
    BitReader r = br;
    const Vlc* entries = table.entries;
    // dequantise() of a level other than 0: level x 2 quant, plus or minus quantAdd.
    const int twoQuant = 2 * quant;
    const int quantAdd = quant - ((quant & 1) == 0 ? 1 : 0);
    int i = start;
    for (;;) {
        const Vlc e = entries[r.peek(kTcoefBits)];
        if (e.length == 0) {
            break;
        }
        r.skip(e.length);
        const int symbol = e.symbol;
        int last, value;
        if (symbol != kTcoefEscapeSymbol) [[likely]] {
            last = symbol >> 13;
            i += (symbol >> 7) & 63;
            const int level = (symbol & 127) - 64;
            value = level * twoQuant + (level < 0 ? -quantAdd : quantAdd);
        } else {
            last = int(r.get1());
            i += int(r.get(6));
            const int raw = int(r.get(8));
            value = dequantise(raw >= 128 ? raw - 256 : raw, quant);
        }
        if (i > 63) {
            break;
        }
        coef[kZigZag[i]] = std::int16_t(value);
        ++i;
        if (last) {
            break;
        }
    }
    br = r;
}

}  // namespace kcexpand
