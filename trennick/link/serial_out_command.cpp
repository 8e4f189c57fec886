/*
 * Builds and reads the messages of a serial-out protocol: bracketed text tokens, bracketed decimal
 * numbers, little-endian 16-bit values and raw data bytes, packed into one fixed-size buffer. A
 * builder calls begin(), then a chain of put calls that it does not check, then finish(), which
 * alone decides whether the message fit. Reading goes through DispatchSerialOutMessage: it finds
 * the message type by searching for known tokens, then hands the position just after that token to
 * a per-answer parser. Each parser walks the fields with a FieldReader and ends by mapping a
 * result token to a numeric code through kResults.
 */
#include "trennick/link/serial_out_command.h"

#include "common/serial_out_escape.h"
#include "trennick/link/common_base.h"
#include "trennick/link/link_trace.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace trennick {

namespace {

// Indexed both by the SO_ type constants and by the fixed positions the token helpers below use
// (12 to 34). The trailing empty strings fill the array up to kSerialOutTokenSlots, so
// serialOutToken returns an empty view for those slots.
constexpr const char* kTokens[kSerialOutTokenSlots] = {
    "<INIT>", "<INITACK>", "<GETCONFIG>", "<GETCONFIGACK>", "<DATAWRITE>", "<DATAWRITEACK>",
    "<DATAREADCMD>", "<DATAREADCMDACK>", "<DATAREADACK>", "<TERMINATE>", "<TERMINATEACK>",
    "<ERRORACK>", "<TX>", "<RX>", "<TXRX>", "<DEFAULT>", "<RS485>", "<RS232>", "<RS422>", "<RAW>",
    "<VIRT>", "<ACKYES>", "<ACKNO>", "<WAITBUFFULL>", "<DONTWAIT>", "<RECURRENCE_TRUE>",
    "<RECURRENCE_FALSE>", "<NONE>", "<ODD>", "<EVEN>", "<MARK>", "<SPACE>", "<1>", "<1.5>", "<2>",
    "<SERIALOUT_NOERROR>", "<SERIALOUT_ERROR_GENERAL>", "<SERIALOUT_ERROR_ILLEGAL_PORT>",
    "<SERIALOUT_ERROR_ILEGAL_VIRT_COMMAND>", "<SERIALOUT_ERROR_WRITE>", "<SERIALOUT_ERROR_CRC>",
    "<SERIALOUT_ERROR_READ>", "<SERIALOUT_ERROR_TERMINATE>", "<SERIALOUT_ERROR_PARSE>",
    "<SERIALOUT_ERROR_ILLEGAL_POPRTTYPE>", "<SERIALOUT_ERROR_ILLEGAL_CMD_TOKEN>",
    "<SERIALOUT_ERROR_ILLEGAL_DEVICE_TOKEN>", "<SERIALOUT_ERROR_ILLEGAL_PORTTYPE_TOKEN>",
    "<SERIALOUT_ERROR_ILLEGAL_WORKMODE_TOKEN>", "<SERIALOUT_ERROR_ILLEGAL_TOKEN>",
    "<SERIALOUT_ERROR_ILLEGAL_BAUDRATE_TOKEN>", "<SERIALOUT_ERROR_ILLEGAL_DATABIT_TOKEN>",
    "<SERIALOUT_ERROR_ILLEGAL_PARITYBIT_TOKEN>", "<SERIALOUT_ERROR_ILLEGAL_STOPBIT_TOKEN>",
    "<SERIALOUT_ERROR_ILLEGAL_DEVICE>", "<SERIALOUT_ERROR_ILLEGAL_WORKMODE>",
    "<SERIALOUT_ERROR_ILLEGAL_BAUDRATE>", "<SERIALOUT_ERROR_ILLEGAL_DATABIT>",
    "<SERIALOUT_ERROR_ILLEGAL_PARITY>", "<SERIALOUT_ERROR_ILLEGAL_STOPBIT>",
    "<SERIALOUT_ERROR_PORT_CONFIGURATION_FAILED>", "", "", "", "",
};

// The longest head of a data-write message: what the recorder's serial-out
// writers leave room for behind it is the data one write carries.
constexpr std::size_t kLongestDataWriteHead = std::string_view("<DATAWRITE>").size() +
                                              std::string_view("<65535>").size() +
                                              std::string_view("<ACKYES>").size() +
                                              std::string_view("<VIRT>").size() + 2 * sizeof(WORD);
// The data one write may carry is the buffer less the longest head and less the one byte putBytes
// keeps zero. With a 2-byte WORD, the head is 11 + 7 + 8 + 6 + 4 = 36 bytes. "<65535>" is the
// widest port field, and "<ACKYES>" and "<VIRT>" are longer than "<ACKNO>" and "<RAW>".
static_assert(kSerialOutWriteDataBytes == kSerialOutMessageBytes - kLongestDataWriteHead - 1);

// The order in which the command type is searched: answers before the
// commands whose tokens they begin with.
constexpr WORD kTypeSearch[] = {SO_INITACK, SO_GETCONFIGACK, SO_DATAWRITEACK, SO_DATAREADACK,
                                SO_DATAREADCMDACK, SO_TERMINATEACK, SO_ERRORACK, SO_INIT,
                                SO_GETCONFIG, SO_DATAWRITE, SO_DATAREADCMD, SO_TERMINATE};

// Pairs a result token with the code ResultCodeOfToken reports for it.
struct ResultEntry {
    const char* token;
    LONG code;
};
// Searched from the top, and the first entry that matches is taken, so the order of the entries
// decides between them.
constexpr ResultEntry kResults[] = {
    {"<SERIALOUT_NOERROR>", 0}, {"<SERIALOUT_ERROR_GENERAL>", 1}, {"<SERIALOUT_ERROR_ILLEGAL_PORT>", 8},
    {"<SERIALOUT_ERROR_ILEGAL_VIRT_COMMAND>", 9}, {"<SERIALOUT_ERROR_WRITE>", 12}, {"<WAITBUFFULL>", 10},
    {"<SERIALOUT_ERROR_READ>", 13}, {"<SERIALOUT_ERROR_TERMINATE>", 14},
    {"<SERIALOUT_ERROR_ILLEGAL_CMD_TOKEN>", 15}, {"<SERIALOUT_ERROR_ILLEGAL_DEVICE_TOKEN>", 16},
    {"<SERIALOUT_ERROR_ILLEGAL_PORTTYPE_TOKEN>", 17}, {"<SERIALOUT_ERROR_ILLEGAL_WORKMODE_TOKEN>", 18},
    {"<SERIALOUT_ERROR_ILLEGAL_TOKEN>", 23}, {"<SERIALOUT_ERROR_PARSE>", 11},
    {"<SERIALOUT_ERROR_ILLEGAL_BAUDRATE_TOKEN>", 19}, {"<SERIALOUT_ERROR_ILLEGAL_DATABIT_TOKEN>", 20},
    {"<SERIALOUT_ERROR_ILLEGAL_PARITYBIT_TOKEN>", 21}, {"<SERIALOUT_ERROR_ILLEGAL_STOPBIT_TOKEN>", 22},
    {"<SERIALOUT_ERROR_ILLEGAL_DEVICE>", 24}, {"<SERIALOUT_ERROR_ILLEGAL_WORKMODE>", 25},
    {"<SERIALOUT_ERROR_ILLEGAL_BAUDRATE>", 26}, {"<SERIALOUT_ERROR_ILLEGAL_DATABIT>", 27},
    {"<SERIALOUT_ERROR_ILLEGAL_PARITY>", 28}, {"<SERIALOUT_ERROR_ILLEGAL_STOPBIT>", 29},
    {"<SERIALOUT_ERROR_ILLEGAL_POPRTTYPE>", 30}, {"<SERIALOUT_ERROR_PORT_CONFIGURATION_FAILED>", 33},
};

// Case-insensitive equality: with equal sizes, a match at position 0 covers the whole of both
// views.
bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CCommon::FindStringNoCase(a, b) == 0;
}

// Reads the fields of a message behind a cursor.
class FieldReader {
public:
    // The cursor is an index into `m`. Every read stays below `length` and moves the cursor
    // forward past what it consumed.
    FieldReader(const BYTE* m, DWORD length, DWORD cursor) : m_m(m), m_length(length), m_at(cursor) {}

    // The next "<...>" field with its brackets (at most 259 characters).
    std::optional<std::string> token() {
        // Any bytes before the next '<' are skipped. When no '<' or no closing '>' follows, the
        // cursor stays where it was.
        const auto open = find('<', m_at);
        if (!open) return std::nullopt;
        const auto close = find('>', *open);
        if (!close) return std::nullopt;
        m_at = *close + 1;
        // For "<12>" with '<' at 20 and '>' at 23, n is 4. A longer field is cut to 259
        // characters, while the cursor still moves past its full length.
        const DWORD n = std::min<DWORD>(*close + 1 - *open, 259);
        return std::string(reinterpret_cast<const char*>(m_m + *open), n);
    }
    // strtoul starts after '<' and stops at '>'. "<12>" gives 12, "< 7>" (as "%2u" writes it)
    // gives 7 because leading blanks are skipped, and a token that does not start with digits
    // gives 0.
    std::optional<DWORD> number() {
        auto t = token();
        if (!t) return std::nullopt;
        return static_cast<DWORD>(std::strtoul(t->c_str() + 1, nullptr, 10));
    }
    // Reads the two bytes right behind the cursor, low byte first, matching putU16. The check is
    // written as a subtraction so that m_at + 2 cannot wrap around.
    std::optional<WORD> u16() {
        if (m_at > m_length || m_length - m_at < 2) return std::nullopt;
        const WORD v = static_cast<WORD>(m_m[m_at] | (m_m[m_at + 1] << 8));
        m_at += 2;
        return v;
    }
    // Copies `n` raw bytes, so any '<' or '>' inside them is never taken for a field.
    bool bytes(DWORD n, std::vector<BYTE>& out) {
        if (m_at > m_length || m_length - m_at < n) return false;
        out.assign(m_m + m_at, m_m + m_at + n);
        m_at += n;
        return true;
    }

private:
    std::optional<DWORD> find(char c, DWORD from) const {
        for (DWORD i = from; i < m_length; ++i) {
            if (m_m[i] == static_cast<BYTE>(c)) return i;
        }
        return std::nullopt;
    }
    const BYTE* m_m;
    DWORD m_length;
    DWORD m_at;
};

// Logs ENTER on construction and LEAVE on destruction at trace level 5, so LEAVE appears on every
// return path of the enclosing parser.
struct TraceScope {
    explicit TraceScope(const char* name) : m_name(name) { linkTrace(5, "ENTER %s", m_name); }
    ~TraceScope() { linkTrace(5, "LEAVE %s", m_name); }
    const char* m_name;
};

// False when no token follows or the token is not in kResults. In that case resultCode stays as it
// was.
bool readResult(FieldReader& reader, SerialOutMessage& out) {
    auto t = reader.token();
    if (!t) return false;
    return CSerialOutCommand::ResultCodeOfToken(*t, out.resultCode) != FALSE;
}

}  // namespace

std::string_view serialOutToken(int index) {
    return (index >= 0 && index < kSerialOutTokenSlots) ? std::string_view(kTokens[index]) : std::string_view();
}

// The buffer keeps its size for the object's whole life. Only m_length marks how much of it is the
// message.
CSerialOutCommand::CSerialOutCommand() : m_message(kSerialOutMessageBytes, 0) {}
CSerialOutCommand::~CSerialOutCommand() = default;

// Zeroing the whole buffer leaves every byte after m_length at zero, which is what lets finish()
// trace the message as a C string.
bool CSerialOutCommand::begin() {
    std::fill(m_message.begin(), m_message.end(), BYTE{0});
    m_length = 0;
    m_overflow = false;
    return true;
}

// Once a put has failed, every later put fails too, so a builder's unchecked chain only needs
// finish() to look at m_overflow. With 10 bytes left, 9 fit and leave the one zero byte, while 10
// are refused.
bool CSerialOutCommand::putBytes(const BYTE* data, DWORD length) {
    // One byte stays zero so the message can be traced as text.
    if (m_overflow || length >= kSerialOutMessageBytes - m_length) {
        m_overflow = true;
        return false;
    }
    if (length != 0) std::memcpy(m_message.data() + m_length, data, length);
    m_length += length;
    return true;
}

bool CSerialOutCommand::put(std::string_view text) {
    return putBytes(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
}

// The formats used here write at most 12 characters ("<4294967295>"), well inside the 32-byte
// buffer.
bool CSerialOutCommand::putNumber(const char* format, unsigned value) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, format, value);
    return put(std::string_view(text, static_cast<std::size_t>(n)));
}

// Low byte first, as FieldReader::u16 reads it back.
bool CSerialOutCommand::putU16(WORD value) {
    const BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
    return putBytes(bytes, 2);
}

// On overflow, the half-built message is cleared and a zero length is reported. Otherwise m_length
// is always below kSerialOutMessageBytes.
BOOL CSerialOutCommand::finish(const char* builder, WORD& length) {
    if (m_overflow) {
        linkTrace(1, "CSerialOutCommand::%s message does not fit %lu bytes", builder,
                  static_cast<unsigned long>(kSerialOutMessageBytes));
        begin();
        length = 0;
        return FALSE;
    }
    length = static_cast<WORD>(m_length);
    // The trace stops at the first zero byte, which in a data write can lie inside the 16-bit
    // values or the data.
    linkTrace(5, "CSerialOutCommand::%s BucketBuff : %s ", builder, reinterpret_cast<const char*>(m_message.data()));
    return TRUE;
}

namespace {
// 0 gives RX, 1 gives TX, 2 gives TXRX and anything else gives DEFAULT, the same numbering
// DispatchGetConfigAckParam uses when reading back.
std::string_view directionToken(WORD d) {
    switch (d) {
    case 0: return kTokens[13];
    case 1: return kTokens[12];
    case 2: return kTokens[14];
    default: return kTokens[15];
    }
}
// 0 to 4 give NONE, ODD, EVEN, MARK and SPACE, and any other value gives DEFAULT, mirroring the
// parity read in DispatchGetConfigAckParam.
std::string_view parityToken(WORD p) {
    switch (p) {
    case 0: return kTokens[27];
    case 1: return kTokens[28];
    case 2: return kTokens[29];
    case 3: return kTokens[30];
    case 4: return kTokens[31];
    default: return kTokens[15];
    }
}
// 0 gives "<1>", 1 gives "<1.5>" and 2 gives "<2>", the numbering DispatchGetConfigAckParam reads
// back.
std::string_view stopBitsToken(WORD s) {
    switch (s) {
    case 0: return kTokens[32];
    case 1: return kTokens[33];
    case 2: return kTokens[34];
    default: return kTokens[15];
    }
}
// A value other than 0 or 1 yields an empty view, so the message simply lacks that field.
std::string_view workModeToken(WORD w) {
    return w == 0 ? kTokens[19] : w == 1 ? kTokens[20] : std::string_view();
}
}  // namespace

// For port 3, direction 1, 9600 baud, 8 data bits, parity 0 and stop bits 0, the SO_INIT token is
// followed by "< 3><DEFAULT><RAW><TX><9600><8><NONE><1><DEFAULT>".
BOOL CSerialOutCommand::BuildSetSerialOutConfig(WORD port, WORD direction, DWORD baudRate, DWORD dataBits,
                                                WORD parity, WORD stopBits, WORD& length) {
    begin();
    put(kTokens[SO_INIT]);
    // "%2u" pads one-digit ports, so 3 becomes "< 3>", which FieldReader::number reads back as 3.
    putNumber("<%2u>", port);
    put(kTokens[15]);
    put(kTokens[19]);
    put(directionToken(direction));
    putNumber("<%u>", baudRate);
    putNumber("<%u>", dataBits);
    put(parityToken(parity));
    put(stopBitsToken(stopBits));
    put(kTokens[15]);
    return finish("BuildSetSerialOutConfig", length);
}

BOOL CSerialOutCommand::BuildGetSerialOutConfig(WORD port, WORD& length) {
    begin();
    put(kTokens[SO_GETCONFIG]);
    putNumber("<%2u>", port);
    return finish("BuildGetSerialOutConfig", length);
}

// A null name gives the empty field "<>". The name is written as given, so a '>' inside it would
// end that field early for a reader.
BOOL CSerialOutCommand::BuildSetSerialOutProtocol(const char* protocolName, WORD& length) {
    begin();
    put(kTokens[SO_INIT]);
    put(kTokens[15]);
    put("<");
    put(protocolName != nullptr ? std::string_view(protocolName) : std::string_view());
    put(">");
    put(kTokens[20]);
    for (int i = 0; i < 6; ++i) put(kTokens[15]);
    return finish("BuildSetSerialOutProtocol", length);
}

// Field order: token, port, ACKYES or ACKNO, work mode, parameter and data length as 16-bit
// values, then the data bytes themselves.
BOOL CSerialOutCommand::BuildSerialOutDataWrite(WORD port, BOOL acknowledge, WORD workMode, WORD parameter,
                                                const BYTE* data, WORD dataLength, WORD& length) {
    begin();
    put(kTokens[SO_DATAWRITE]);
    putNumber("<%2u>", port);
    put(acknowledge ? kTokens[21] : kTokens[22]);
    put(workModeToken(workMode));
    putU16(parameter);
    putU16(dataLength);
    // Marking overflow makes finish() fail and clear the buffer, rather than copy from a null
    // pointer.
    if (data == nullptr && dataLength != 0) {
        m_overflow = true;
    } else {
        putBytes(data, dataLength);
    }
    return finish("BuildSerialOutDataWrite", length);
}

// Field order: token, port, ACKYES or ACKNO, work mode, WAITBUFFULL or DONTWAIT, RECURRENCE_TRUE
// or RECURRENCE_FALSE, then parameter and count as 16-bit values.
BOOL CSerialOutCommand::BuildSerialOutDataRead(WORD port, BOOL acknowledge, WORD workMode, BOOL wait,
                                               BOOL recurrence, WORD parameter, WORD count, WORD& length) {
    begin();
    put(kTokens[SO_DATAREADCMD]);
    putNumber("<%2u>", port);
    put(acknowledge ? kTokens[21] : kTokens[22]);
    put(workModeToken(workMode));
    put(wait ? kTokens[23] : kTokens[24]);
    put(recurrence ? kTokens[25] : kTokens[26]);
    putU16(parameter);
    putU16(count);
    return finish("BuildSerialOutDataRead", length);
}

BOOL CSerialOutCommand::BuildTermSerialOut(WORD port, WORD& length) {
    begin();
    put(kTokens[SO_TERMINATE]);
    putNumber("<%2u>", port);
    return finish("BuildTermSerialOut", length);
}

// Unlike same(), this applies no length check. `code` is written only when an entry matches.
BOOL CSerialOutCommand::ResultCodeOfToken(std::string_view token, LONG& code) {
    for (const auto& entry : kResults) {
        if (CCommon::FindStringNoCase(entry.token, token) >= 0) {
            code = entry.code;
            return TRUE;
        }
    }
    return FALSE;
}

// The token may sit anywhere in the message, and the first candidate found in kTypeSearch order
// wins. A null message, or one holding none of the tokens, gives FALSE and leaves `type`
// unchanged.
BOOL CSerialOutCommand::DispatchSerialOutCommandType(const BYTE* message, DWORD length, WORD& type) {
    linkTrace(5, "CSerialOutCommand::DispatchSerialOutCommandType BucketLen = %d ", static_cast<int>(length));
    if (message == nullptr) return FALSE;
    for (WORD candidate : kTypeSearch) {
        const std::string_view token = kTokens[candidate];
        if (CCommon::FindDataNoCase(reinterpret_cast<const BYTE*>(token.data()), message,
                                    static_cast<DWORD>(token.size()), length) >= 0) {
            type = candidate;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CSerialOutCommand::DispatchSerialOutMessage(const BYTE* message, DWORD length, SerialOutMessage& out) {
    WORD type = 0;
    if (!DispatchSerialOutCommandType(message, length, type)) {
        return FALSE;
    }
    out.type = type;
    const std::string_view token = kTokens[type];
    // The same search that just found this type runs again to learn where the token starts. The
    // answer's fields are read from just behind it.
    const LONG at = CCommon::FindDataNoCase(reinterpret_cast<const BYTE*>(token.data()), message,
                                            static_cast<DWORD>(token.size()), length);
    const DWORD cursor = static_cast<DWORD>(at) + static_cast<DWORD>(token.size());
    switch (type) {
    case SO_INITACK: return DispatchInitAckParam(message, length, cursor, out);
    case SO_GETCONFIGACK: return DispatchGetConfigAckParam(message, length, cursor, out);
    case SO_DATAWRITEACK: return DispatchWriteAckParam(message, length, cursor, out);
    case SO_DATAREADCMDACK: return DispatchDataReadCmdAckParam(message, length, cursor, out);
    case SO_DATAREADACK: return DispatchDataReadAckParam(message, length, cursor, out);
    case SO_TERMINATEACK: return DispatchTerminateAckParam(message, length, cursor, out);
    case SO_ERRORACK: return DispatchErrorAckParam(message, length, cursor, out);
    default: return TRUE;  // a command: its type is all the answering side needs here
    }
}

namespace {
// INITACK, DATAWRITEACK, DATAREADCMDACK and TERMINATEACK all share this layout: a port number,
// then a result token. out.port is set even when the result token then fails.
BOOL portAndResult(const BYTE* m, DWORD length, DWORD cursor, SerialOutMessage& out) {
    FieldReader reader(m, length, cursor);
    auto port = reader.number();
    if (!port) return FALSE;
    out.port = static_cast<WORD>(*port);
    return readResult(reader, out) ? TRUE : FALSE;
}
}  // namespace

BOOL CSerialOutCommand::DispatchInitAckParam(const BYTE* m, DWORD length, DWORD cursor, SerialOutMessage& out) {
    TraceScope scope("CSerialOutCommand::DispatchInitAckParam");
    return portAndResult(m, length, cursor, out);
}

BOOL CSerialOutCommand::DispatchWriteAckParam(const BYTE* m, DWORD length, DWORD cursor, SerialOutMessage& out) {
    TraceScope scope("CSerialOutCommand::DispatchWriteAckParam");
    return portAndResult(m, length, cursor, out);
}

BOOL CSerialOutCommand::DispatchDataReadCmdAckParam(const BYTE* m, DWORD length, DWORD cursor,
                                                    SerialOutMessage& out) {
    TraceScope scope("CSerialOutCommand::DispatchDataReadCmdAckParam");
    return portAndResult(m, length, cursor, out);
}

BOOL CSerialOutCommand::DispatchTerminateAckParam(const BYTE* m, DWORD length, DWORD cursor,
                                                  SerialOutMessage& out) {
    TraceScope scope("CSerialOutCommand::DispatchTerminateAckParam");
    return portAndResult(m, length, cursor, out);
}

BOOL CSerialOutCommand::DispatchGetConfigAckParam(const BYTE* m, DWORD length, DWORD cursor,
                                                  SerialOutMessage& out) {
    TraceScope scope("CSerialOutCommand::DispatchGetConfigAckParam");
    // All eight fields must be present before any of them is stored, so a short answer leaves
    // `out` untouched apart from type. The result token comes after the stop bits.
    FieldReader reader(m, length, cursor);
    auto port = reader.number();
    auto portType = reader.token();
    auto workMode = reader.token();
    auto direction = reader.token();
    auto baud = reader.token();
    auto dataBits = reader.token();
    auto parity = reader.token();
    auto stopBits = reader.token();
    if (!port || !portType || !workMode || !direction || !baud || !dataBits || !parity || !stopBits) {
        return FALSE;
    }
    out.port = static_cast<WORD>(*port);
    // "<RS422>" gives 1, while a token matching none of the three, such as "<DEFAULT>", gives -1.
    // Work mode and direction follow the same pattern.
    out.portType = same(*portType, "<RS232>") ? 0 : same(*portType, "<RS422>") ? 1 : same(*portType, "<RS485>") ? 2 : -1;
    out.workMode = same(*workMode, "<RAW>") ? 0 : same(*workMode, "<VIRT>") ? 1 : -1;
    out.direction = same(*direction, "<RX>") ? 0 : same(*direction, "<TX>") ? 1 : same(*direction, "<TXRX>") ? 2 : -1;
    // "<DEFAULT>" stands for 9600 baud and 8 data bits. "<19200>" gives 19200, and a token that is
    // not a number gives 0.
    out.baudRate = same(*baud, "<DEFAULT>") ? 9600u : static_cast<DWORD>(std::strtoul(baud->c_str() + 1, nullptr, 10));
    out.dataBits = same(*dataBits, "<DEFAULT>") ? 8u : static_cast<DWORD>(std::strtoul(dataBits->c_str() + 1, nullptr, 10));
    // An unknown parity or stop-bit token leaves that field of `out` as it was.
    if (same(*parity, "<DEFAULT>") || same(*parity, "<NONE>")) out.parity = 0;
    else if (same(*parity, "<ODD>")) out.parity = 1;
    else if (same(*parity, "<EVEN>")) out.parity = 2;
    else if (same(*parity, "<MARK>")) out.parity = 3;
    else if (same(*parity, "<SPACE>")) out.parity = 4;
    if (same(*stopBits, "<DEFAULT>") || same(*stopBits, "<1>")) out.stopBits = 0;
    else if (same(*stopBits, "<1.5>")) out.stopBits = 1;
    else if (same(*stopBits, "<2>")) out.stopBits = 2;
    return readResult(reader, out) ? TRUE : FALSE;
}

BOOL CSerialOutCommand::DispatchDataReadAckParam(const BYTE* m, DWORD length, DWORD cursor, SerialOutMessage& out) {
    TraceScope scope("CSerialOutCommand::DispatchDataReadAckParam");
    FieldReader reader(m, length, cursor);
    auto port = reader.number();
    if (!port) return FALSE;
    out.port = static_cast<WORD>(*port);
    // The 16-bit count sits right after the port's '>' with no bracket. For example, bytes 05 00
    // are followed by 5 data bytes, and only then comes the result token.
    auto count = reader.u16();
    if (!count || !reader.bytes(*count, out.data)) {
        return FALSE;
    }
    return readResult(reader, out) ? TRUE : FALSE;
}

BOOL CSerialOutCommand::DispatchErrorAckParam(const BYTE* m, DWORD length, DWORD cursor, SerialOutMessage& out) {
    TraceScope scope("CSerialOutCommand::DispatchTerminateAckParam");
    FieldReader reader(m, length, cursor);
    // Two bracketed numbers, the port and a second value, precede the result token.
    auto port = reader.number();
    auto second = reader.number();
    if (!port || !second) return FALSE;
    out.port = static_cast<WORD>(*port);
    out.second = static_cast<WORD>(*second);
    return readResult(reader, out) ? TRUE : FALSE;
}

}  // namespace trennick
