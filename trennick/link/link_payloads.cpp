/*
 * Builds and reads the link's byte payloads. Numbers go on the wire low byte first through the
 * Le16/Le32 helpers. A token payload is the token's text with the body appended. A guarded record
 * puts a 32-bit checksum and a 16-bit length ahead of its bytes, and parseGuardedPayload checks
 * both against the body it is given. BracketFields keeps a cursor over "<...>" text, and
 * readInputSelection takes the adapter field and then the camera or page field from it, so the
 * cursor must already stand behind the request's code.
 */
#include "trennick/link/link_payloads.h"

#include "tavicore/settings_records.h"
#include "trennick/link/common_base.h"
#include "trennick/link/prot_list.h"

#include <cstdlib>
#include <string>

namespace trennick {

// Low byte first: the bytes 0x34, 0x12 give 0x1234. The caller must supply two readable bytes.
WORD readLe16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
// Same order over four bytes; p must hold four readable bytes.
DWORD readLe32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}
void appendLe16(std::vector<BYTE>& out, WORD value) {
    out.push_back(static_cast<BYTE>(value & 0xFF));
    out.push_back(static_cast<BYTE>(value >> 8));
}
void appendLe32(std::vector<BYTE>& out, DWORD value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>((value >> (8 * i)) & 0xFF));
}

std::vector<BYTE> buildTokenPayload(WORD tokenId, const std::vector<BYTE>& body) {
    const std::string_view token = tokenText(tokenId);
    std::vector<BYTE> out(token.begin(), token.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The 16-bit length field caps the bytes at 0xFFFF. An empty vector, which is shorter than any
// record's six header bytes, tells the caller the record was refused.
std::vector<BYTE> buildGuardedPayload(std::string_view token, const BYTE* bytes, DWORD length) {
    if (length > 0xFFFF || (bytes == nullptr && length != 0)) {
        return {};
    }
    std::vector<BYTE> out(token.begin(), token.end());
    appendLe32(out, static_cast<DWORD>(WireChecksum({bytes, length})));
    appendLe16(out, static_cast<WORD>(length));
    // The insert is skipped for zero bytes, so a null pointer with length 0 is never read.
    if (length != 0) out.insert(out.end(), bytes, bytes + length);
    return out;
}

GuardedRecord parseGuardedPayload(const BYTE* body, DWORD length) {
    GuardedRecord r;
    // A body shorter than the four checksum bytes plus the two length bytes cannot hold a header.
    if (body == nullptr || length < 6) {
        r.result = GuardedResult::Short;
        return r;
    }
    r.readChecksum = static_cast<LONG>(readLe32(body));
    r.length = readLe16(body + 4);
    // Length is at least 6 here, so length - 6 cannot wrap. Bytes past the record are allowed.
    // Example: a 10-byte body with a length field of 5 gives 5 > 4, so BadLength.
    if (r.length > length - 6) {
        r.result = GuardedResult::BadLength;
        return r;
    }
    // The record's bytes point into the caller's body and stay valid only as long as that body
    // does.
    r.bytes = body + 6;
    r.calcChecksum = WireChecksum({r.bytes, r.length});
    r.result = r.calcChecksum == r.readChecksum ? GuardedResult::Ok : GuardedResult::BadChecksum;
    return r;
}

std::optional<std::string_view> BracketFields::next(DWORD* start) {
    DWORD at = m_at;
    // One '<' is skipped when present. "<12><PAGE3>" gives "12" first and leaves the cursor at 4,
    // before "<PAGE3>".
    if (at < m_length && m_text[at] == '<') ++at;
    if (start != nullptr) *start = at;
    if (at >= m_length) return std::nullopt;
    DWORD close = at;
    while (close < m_length && m_text[close] != '>') ++close;
    // Without a closing '>', the cursor stays where it was, so a later call fails the same way.
    if (close >= m_length) return std::nullopt;
    m_at = close + 1;
    return std::string_view(reinterpret_cast<const char*>(m_text + at), close - at);
}

std::optional<long> BracketFields::nextNumber(DWORD* start) {
    const auto field = next(start);
    if (!field) return std::nullopt;
    // The field is copied so strtol sees a terminator. strtol allows leading spaces ("< 4>" gives
    // 4) and stops at the first non-digit ("12x" gives 12).
    const std::string text(*field);
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The field stays consumed even when it holds no number.
    if (end == text.c_str()) return std::nullopt;
    return value;
}

namespace {

bool fieldHoldsPage(std::string_view field) { return CCommon::FindStringNoCase("PAGE", field) >= 0; }

// The number at the end of a field ("PAGE12" gives 12); -1 when none.
long trailingNumber(std::string_view field) {
    std::size_t start = field.size();
    while (start > 0 && field[start - 1] >= '0' && field[start - 1] <= '9') --start;
    // No trailing digits, or more than nine, give -1; nine digits always fit a long.
    if (start == field.size() || field.size() - start > 9) return -1;
    return std::strtol(std::string(field.substr(start)).c_str(), nullptr, 10);
}

}  // namespace

std::optional<InputSelection> readInputSelection(BracketFields& fields, const char** refusal) {
    const auto adapter = fields.nextNumber();
    const auto camera = fields.next();
    if (!adapter || !camera || *adapter < 0 || *adapter >= kMaxAdapters) {
        *refusal = "adapter or camera missing or out of range";
        return std::nullopt;
    }
    InputSelection selection;
    selection.adapter = static_cast<int>(*adapter);
    if (fieldHoldsPage(*camera)) {
        selection.page = true;
        selection.value = trailingNumber(*camera);
        // Page 0 passes here; the check keeps the page within 16 bits.
        if (selection.value < 0 || selection.value > 0xFFFF) {
            *refusal = "page field without a number or out of range";
            return std::nullopt;
        }
        return selection;
    }
    const std::string cameraText(*camera);
    char* end = nullptr;
    selection.value = std::strtol(cameraText.c_str(), &end, 10);
    // Text after the digits is ignored, as in nextNumber.
    if (end == cameraText.c_str() || selection.value < 0 || selection.value >= kCamerasPerAdapter) {
        *refusal = "camera out of range";
        return std::nullopt;
    }
    return selection;
}

}  // namespace trennick
