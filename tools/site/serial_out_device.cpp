/*
 * Turns one serial-out command message into a log line and, when the command calls for one, an
 * acknowledgement. Fields reads the message with a single forward cursor, so Handle takes the
 * command token, then the port token, then each command's own fields in their order. Settings
 * given by INIT stay in m_ports until TERMINATE erases them, and GETCONFIG reports them; only
 * DATAWRITE to port 0 reaches the serial line.
 */
#include "tools/site/serial_out_device.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace site {

namespace {

// Reads a command's fields: "<...>" tokens and raw 16-bit numbers and bytes.
class Fields {
public:
    Fields(const BYTE* m, DWORD length) : m_m(m), m_length(length) {}

    // Skips whatever precedes the next '<' and returns the token with both brackets; without a
    // closing '>' it returns nothing and keeps the cursor, so every later token() fails as well.
    std::optional<std::string> token() {
        DWORD open = m_at;
        while (open < m_length && m_m[open] != '<') ++open;
        DWORD close = open;
        while (close < m_length && m_m[close] != '>') ++close;
        if (close >= m_length) return std::nullopt;
        m_at = close + 1;
        return std::string(reinterpret_cast<const char*>(m_m + open), close + 1 - open);
    }
    // Low byte first: the bytes 0x10 0x00 read as 16; with fewer than two bytes left, nothing is
    // read.
    std::optional<WORD> u16() {
        if (m_length - m_at < 2) return std::nullopt;
        const WORD v = static_cast<WORD>(m_m[m_at] | (m_m[m_at + 1] << 8));
        m_at += 2;
        return v;
    }
    std::optional<std::vector<BYTE>> bytes(DWORD n) {
        if (m_length - m_at < n) return std::nullopt;
        std::vector<BYTE> out(m_m + m_at, m_m + m_at + n);
        m_at += n;
        return out;
    }

private:
    const BYTE* m_m;
    DWORD m_length;
    DWORD m_at = 0;
};

// The port number of a "< 1>" token (0 for "<DEFAULT>").
WORD portOf(const std::string& token) {
    // Starting past the '<', strtoul skips the space of "< 1>" and stops at '>'; a token without
    // leading digits gives 0.
    return static_cast<WORD>(std::strtoul(token.c_str() + 1, nullptr, 10));
}

std::vector<BYTE> answerOf(std::string_view command, WORD port, std::string_view middle = {}) {
    char number[16];
    // Pads to two columns: port 1 is answered as "< 1>" and port 12 as "<12>", both of which
    // portOf reads back.
    std::snprintf(number, sizeof number, "<%2u>", static_cast<unsigned>(port));
    std::string text = std::string(command) + number + std::string(middle) + "<SERIALOUT_NOERROR>";
    return std::vector<BYTE>(text.begin(), text.end());
}

}  // namespace

std::string hexBytes(const std::vector<BYTE>& bytes) {
    std::string out;
    char byte[4];
    for (BYTE b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(b));
        if (!out.empty()) out += ' ';
        out += byte;
    }
    return out;
}

std::string SerialOutDevice::OpenLine(const std::string& device) {
    const DWORD opened = m_line.open(device);
    return opened == 0 ? "serial out port 0: on the line " + device
                       : "serial out port 0: the line " + device + " cannot be opened (" + std::to_string(opened) + ")";
}

SerialOutReply SerialOutDevice::Handle(const BYTE* message, DWORD length) {
    SerialOutReply reply;
    Fields fields(message, length);
    const auto command = fields.token();
    const auto portToken = fields.token();
    if (!command || !portToken) {
        reply.log = "serial out: a message without a command";
        return reply;
    }
    const WORD port = portOf(*portToken);
    // INIT on the DEFAULT port is the protocol handshake: no settings are stored and it is
    // acknowledged as port 0.
    if (*command == "<INIT>" && *portToken == "<DEFAULT>") {
        const auto name = fields.token();
        reply.log = "serial out protocol " + (name ? name->substr(1, name->size() - 2) : std::string("?"));
        reply.answer = answerOf("<INITACK>", 0);
        return reply;
    }
    if (*command == "<INIT>") {
        PortConfig config;
        // Read past and not kept; GETCONFIG always answers RS232 and RAW in their place.
        fields.token();  // the port type
        fields.token();  // the work mode
        const auto direction = fields.token(), baud = fields.token(), dataBits = fields.token(),
                   parity = fields.token(), stopBits = fields.token();
        if (!direction || !baud || !dataBits || !parity || !stopBits) {
            reply.log = "serial out: a configuration cut short";
            return reply;
        }
        config = {*direction, *baud, *dataBits, *parity, *stopBits};
        // Stored only when all five settings came, replacing the port's earlier ones.
        m_ports[port] = config;
        reply.log = "serial out port " + std::to_string(port) + ": set to " + *baud + *dataBits + *parity + *stopBits;
        reply.answer = answerOf("<INITACK>", port);
        return reply;
    }
    if (*command == "<GETCONFIG>") {
        // operator[] adds the default settings for a port never set up, so asking about an unknown
        // port answers TXRX, 9600, 8, NONE, 1 and keeps that entry.
        const PortConfig& c = m_ports[port];
        reply.log = "serial out port " + std::to_string(port) + ": configuration asked";
        reply.answer =
            answerOf("<GETCONFIGACK>", port, "<RS232><RAW>" + c.direction + c.baud + c.dataBits + c.parity + c.stopBits);
        return reply;
    }
    if (*command == "<DATAWRITE>") {
        const auto ack = fields.token();
        const auto mode = fields.token();
        const auto parameter = fields.u16();
        const auto count = fields.u16();
        // Tests whether the count was read, not its value: a count of 0 yields an empty but valid
        // data field.
        const auto data = count ? fields.bytes(*count) : std::nullopt;
        if (!ack || !mode || !parameter || !data) {
            reply.log = "serial out: a write cut short";
            return reply;
        }
        reply.log = "serial out port " + std::to_string(port) + ": " + std::to_string(data->size()) +
                    " bytes " + hexBytes(*data);
        // Every port's bytes are logged, but only port 0's go to the line; a short or failed write
        // is only added to the log and does not stop the answer.
        if (port == 0 && m_line.isOpen()) {
            DWORD written = 0;
            const DWORD result = m_line.write(data->data(), DWORD(data->size()), written, 2000);
            if (result != 0 || written != data->size()) {
                reply.log += " (" + std::to_string(written) + " reached the line, error " + std::to_string(result) + ")";
            }
        }
        if (*ack == "<ACKYES>") reply.answer = answerOf("<DATAWRITEACK>", port);
        return reply;
    }
    if (*command == "<DATAREADCMD>") {
        const auto ack = fields.token();
        reply.log = "serial out port " + std::to_string(port) + ": read asked";
        if (ack && *ack == "<ACKYES>") reply.answer = answerOf("<DATAREADCMDACK>", port);
        return reply;
    }
    if (*command == "<TERMINATE>") {
        // Erasing a port never set up does nothing; a later GETCONFIG answers the defaults again.
        m_ports.erase(port);
        reply.log = "serial out port " + std::to_string(port) + ": released";
        reply.answer = answerOf("<TERMINATEACK>", port);
        return reply;
    }
    reply.log = "serial out: unknown command " + *command;
    return reply;
}

}  // namespace site
