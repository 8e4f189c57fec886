#pragma once
// The text form of serial-out data that the automation kit carries: a zero
// byte is "\0" and "\" itself is "\\", so the data travels as a terminated
// text and the recorder turns it back into the bytes. Every client that
// writes bytes to the recorder's serial out escapes them here.

#include "platform/types.h"

#include <cstddef>
#include <string>
#include <vector>

// The escaped text of the bytes in at most `room` - 1 characters (room for a
// terminator); a byte whose escape does not fit ends the text there.
std::string EscapeSerialOutData(const BYTE* bytes, std::size_t length, std::size_t room);

// The most data bytes one write to the recorder's serial out carries: the
// recorder's data-write message to the site holds 1,000 bytes, less its
// longest head ("<DATAWRITE>", a five-digit port, "<ACKYES>", "<VIRT>" and
// two 16-bit fields) and a byte kept zero behind the data.
inline constexpr std::size_t kSerialOutWriteDataBytes = 963;

// All the bytes escaped, in pieces of at most `pieceChars` characters each
// (at least 2) that stand for at most `pieceBytes` bytes each (at least 1);
// no escape pair is split between two pieces.
std::vector<std::string> EscapeSerialOutPieces(const BYTE* bytes, std::size_t length, std::size_t pieceChars,
                                               std::size_t pieceBytes = kSerialOutWriteDataBytes);
