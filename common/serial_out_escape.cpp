/*
 * Both functions escape byte by byte with appendEscaped, using escapedSize to learn a byte's width
 * before adding it, so an escape pair is never cut. EscapeSerialOutData stops at the first byte
 * that does not fit, while EscapeSerialOutPieces closes the current piece and starts another.
 */
#include "common/serial_out_escape.h"

#include <utility>

namespace {

// The escape of one byte: one or two characters.
std::size_t appendEscaped(std::string& out, BYTE b) {
    if (b == '\\') {
        out += "\\\\";
        return 2;
    }
    if (b == 0) {
        out += "\\0";
        return 2;
    }
    out += static_cast<char>(b);
    return 1;
}

std::size_t escapedSize(BYTE b) { return (b == '\\' || b == 0) ? 2 : 1; }

}  // namespace

std::string EscapeSerialOutData(const BYTE* bytes, std::size_t length, std::size_t room) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        // With room 4, the bytes 'a' and '\' give "a\\" (3 characters plus the terminator), and
        // any further byte would need 5.
        if (out.size() + escapedSize(bytes[i]) + 1 > room) break;
        appendEscaped(out, bytes[i]);
    }
    return out;
}

std::vector<std::string> EscapeSerialOutPieces(const BYTE* bytes, std::size_t length, std::size_t pieceChars,
                                               std::size_t pieceBytes) {
    std::vector<std::string> pieces;
    // The minimums let an empty piece take any one escape, so no empty piece is ever pushed.
    if (pieceChars < 2) pieceChars = 2;
    if (pieceBytes < 1) pieceBytes = 1;
    std::string piece;
    std::size_t pieceByteCount = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (piece.size() + escapedSize(bytes[i]) > pieceChars || pieceByteCount == pieceBytes) {
            pieces.push_back(std::exchange(piece, {}));
            pieceByteCount = 0;
        }
        appendEscaped(piece, bytes[i]);
        ++pieceByteCount;
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}
