/*
 * Encodes and decodes the bodies of business cards, snapshot requests and notification requests. A
 * card is four texts, each written as '<', the text, a 0 byte and '>', and read back by searching
 * for the same framing. A snapshot request is ten bytes of little-endian fields behind a 32-bit
 * wire checksum of those ten bytes. A notification is three bracketed numbers read through
 * BracketFields. The parsers report a short or mismatched body by their return value and never
 * throw.
 */
#include "trennick/link/cards.h"

#include "common/fixed_text.h"
#include "trennick/link/common_base.h"
#include "trennick/link/file_transfer.h"
#include "trennick/link/link_payloads.h"

#include <cstring>

namespace trennick {

std::vector<BYTE> buildCardBody(const tagBusinessCard& card) {
    // The picture travels as a file under its whole name: the card names it so.
    const std::string picture = wireFileName(fixed_text::Read(card.picture));
    // This order is the order in which parseCardBody fills name, text2, text3 and picture.
    const std::string texts[4] = {fixed_text::Read(card.name), fixed_text::Read(card.text2),
                                  fixed_text::Read(card.text3), picture};
    std::vector<BYTE> out;
    for (int i = 0; i < 4; ++i) {
        out.push_back(i == 0 ? '<' : '<');
        // A text holding a 0 byte would be cut at that byte when read back, because the reader
        // ends each field at the first 0 after its '<'.
        out.insert(out.end(), texts[i].begin(), texts[i].end());
        out.push_back(0);
        out.push_back('>');
    }
    return out;
}

std::optional<CardTexts> parseCardBody(const BYTE* body, DWORD length) {
    if (body == nullptr) return std::nullopt;
    std::string* fields[4];
    CardTexts texts;
    fields[0] = &texts.name;
    fields[1] = &texts.text2;
    fields[2] = &texts.text3;
    fields[3] = &texts.picture;
    DWORD at = 0;
    for (std::string* field : fields) {
        // Each field starts behind the next '<' at or after `at`, so the '>' that closed the
        // previous field is skipped, and the bound checks keep memchr inside the body. Example:
        // for the body "<ab\0>", start is 1, the 0 is found at 3, the field is "ab" and `at`
        // becomes 4.
        const BYTE* open = at < length ? static_cast<const BYTE*>(std::memchr(body + at, '<', length - at)) : nullptr;
        if (open == nullptr) return std::nullopt;
        const DWORD start = static_cast<DWORD>(open - body) + 1;
        // If a field has no 0 terminator inside the body, or the body holds fewer than four '<',
        // the whole parse fails rather than returning part of a card.
        const BYTE* end = start < length ? static_cast<const BYTE*>(std::memchr(body + start, 0, length - start)) : nullptr;
        if (end == nullptr) return std::nullopt;
        field->assign(reinterpret_cast<const char*>(body + start), static_cast<std::size_t>(end - (body + start)));
        at = static_cast<DWORD>(end - body) + 1;
    }
    return texts;
}

std::vector<BYTE> buildSnapshotRequest(WORD first, DWORD second, WORD third) {
    // The request is 10 bytes: the size (always 10), then first, second and third. The 4-byte
    // checksum of exactly those bytes goes in front, giving 14 bytes in all.
    std::vector<BYTE> request;
    appendLe16(request, 10);
    appendLe16(request, first);
    appendLe32(request, second);
    appendLe16(request, third);
    std::vector<BYTE> out;
    appendLe32(out, static_cast<DWORD>(WireChecksum(request)));
    out.insert(out.end(), request.begin(), request.end());
    return out;
}

std::optional<SnapshotRequest> parseSnapshotRequest(const BYTE* body, DWORD length) {
    constexpr DWORD kRequestBytes = 10;
    if (body == nullptr || length < 4 + kRequestBytes) return std::nullopt;
    const BYTE* request = body + 4;
    DWORD checksum = 0;
    WORD size = 0;
    std::memcpy(&checksum, body, 4);
    std::memcpy(&size, request, 2);
    // A size field other than 10, or a leading checksum that differs from the checksum of the ten
    // bytes behind it, rejects the body. Bytes past the fourteenth are never read.
    if (size != kRequestBytes || LONG(checksum) != WireChecksum(std::span<const BYTE>(request, kRequestBytes))) {
        return std::nullopt;
    }
    SnapshotRequest r;
    std::memcpy(&r.first, request + 2, 2);
    std::memcpy(&r.second, request + 4, 4);
    std::memcpy(&r.third, request + 8, 2);
    return r;
}

NotificationParse parseNotificationRequest(const BYTE* body, DWORD length, NotificationRequest& out,
                                           DWORD& failedAt) {
    BracketFields fields(body, body != nullptr ? length : 0);
    const auto type = fields.nextNumber(&failedAt);
    if (!type) return NotificationParse::Malformed;
    const auto code = fields.nextNumber(&failedAt);
    // A number that fails at or past the end of the body means the body stopped before that number
    // (NoCode, NoValue). A failure inside the body is Malformed.
    if (!code) return failedAt >= length ? NotificationParse::NoCode : NotificationParse::Malformed;
    const auto value = fields.nextNumber(&failedAt);
    if (!value) return failedAt >= length ? NotificationParse::NoValue : NotificationParse::Malformed;
    out = {*type, *code, *value};
    return NotificationParse::Ok;
}

}  // namespace trennick
