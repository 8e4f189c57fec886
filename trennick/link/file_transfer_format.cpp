#include "trennick/link/file_transfer.h"

#include "trennick/link/common_base.h"
#include "trennick/link/prot_list.h"

#include "common/ansi_text.h"
#include "platform/name_hash.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace trennick {

int FileKindOfTypeText(std::string_view typeText) {
    if (typeText == "Event File") return kFileKindEvent;
    if (typeText == "Event List") return kFileKindEventList;
    if (typeText == "Set List") return kFileKindRemoteSettings;
    if (typeText == "Set Sys List") return kFileKindSystemSettings;
    return kFileKindAny;
}

WORD announcementToken(int kind, bool peerNewLayout) {
    switch (kind) {
    case kFileKindAny: return ID_DSVD_SEND_NF;
    case kFileKindEvent: return peerNewLayout ? ID_DSVD_SEND_EV : ID_DSVD_SNDEVNT;
    case kFileKindEventList: return ID_DSVD_SNDEVLT;
    case kFileKindRemoteSettings: return ID_DSVD_SEND_RS;
    case kFileKindSystemSettings: return ID_DSVD_SENDRSS;
    case kFileKindCardPicture: return ID_DSVD_SEND_CF;
    default: return ID_DSVD_SEND_CB;
    }
}

int announcedFileKind(WORD tokenId) {
    switch (tokenId) {
    case ID_DSVD_SEND_CF: return kFileKindCardPicture;
    case ID_DSVD_SEND_CB: return kFileKindClipboard;
    case ID_DSVD_SNDEVNT: case ID_DSVD_SEND_EV: return kFileKindEvent;
    case ID_DSVD_SNDEVLT: return kFileKindEventList;
    case ID_DSVD_SEND_RS: return kFileKindRemoteSettings;
    case ID_DSVD_SENDRSS: return kFileKindSystemSettings;
    default: return kFileKindAny;
    }
}

std::string wireFileName(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<BYTE> buildAnnouncement(WORD tokenId, std::string_view name, ULONGLONG length,
                                    ULONGLONG lastWriteFileTime) {
    std::string text(tokenText(tokenId));
    text += tokenText(ID_DSVD_NAME);
    text += "<";
    text += name;
    text += ">";
    text += tokenText(ID_DSVD_SIZE);
    char field[64];
    std::snprintf(field, sizeof field, "<%8llu>", static_cast<unsigned long long>(length));
    text += field;
    text += tokenText(ID_DSVD_DATE);
    std::snprintf(field, sizeof field, "<%16ld,%16ld>",
                  static_cast<long>(static_cast<LONG>(lastWriteFileTime >> 32)),
                  static_cast<long>(static_cast<LONG>(lastWriteFileTime & 0xFFFFFFFFu)));
    text += field;
    return std::vector<BYTE>(text.begin(), text.end());
}

namespace {

// The "<value>" behind a field token; nullopt when absent or not closed.
std::optional<std::string_view> fieldValue(std::string_view body, WORD fieldToken) {
    const LONG at = CCommon::FindStringNoCase(tokenText(fieldToken), body);
    if (at < 0) return std::nullopt;
    std::size_t pos = static_cast<std::size_t>(at) + tokenText(fieldToken).size();
    if (pos >= body.size() || body[pos] != '<') return std::nullopt;
    const std::size_t close = body.find('>', pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return body.substr(pos + 1, close - pos - 1);
}

}  // namespace

std::optional<Announcement> parseAnnouncement(const BYTE* body, DWORD length) {
    if (body == nullptr) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(body), length);
    const auto name = fieldValue(text, ID_DSVD_NAME);
    const auto size = fieldValue(text, ID_DSVD_SIZE);
    if (!name || !size) return std::nullopt;
    // The size is written right-aligned ("%8lu"): spaces, then at least one
    // digit, and nothing else ("-5", "abc", "12abc" and a size past 64 bits
    // are no size).
    std::string_view digits = *size;
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    ULONGLONG value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const ULONGLONG digit = static_cast<ULONGLONG>(c - '0');
        if (value > (~0ull - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    Announcement out;
    out.name = std::string(*name);
    out.size = value;
    return out;
}

namespace {

bool unfitForAFileName(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
}

bool edgeLetter(char c) { return c == '.' || c == ' '; }

}  // namespace

bool isSafeWireFileName(std::string_view name) {
    if (name.empty() || name.size() > kMaxWireFileNameBytes || name == "." || name.find("..") != std::string_view::npos) {
        return false;
    }
    if (std::any_of(name.begin(), name.end(), unfitForAFileName)) return false;
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    for (const char* device : kDevices) {
        if (base == device) return false;
    }
    if (base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
        base[3] <= '9') {
        return false;
    }
    return true;
}

std::string wireNameFolder(std::string_view wireName) {
    // An 8-bit name is kept under its UTF-8 spelling's folder, so that a
    // folder's name is always UTF-8; a UTF-8 name, also one the wire's field
    // cut inside its last letter, is taken as it is, as it always was.
    const std::string letters = ansi_text::IsUtf8(ansi_text::DropCutLetter(wireName))
                                    ? std::string(wireName)
                                    : ansi_text::FromWindows1252(wireName);
    const std::string_view name = letters;
    if (isSafeWireFileName(name) && !edgeLetter(name.front()) && !edgeLetter(name.back())) {
        return std::string(name);
    }
    constexpr std::size_t kHashLetters = 9;  // "~" and eight hex digits
    std::string base;
    for (char c : name) {
        if (c == '.' && !base.empty() && base.back() == '.') continue;  // never ".."
        base += unfitForAFileName(c) ? '_' : c;
    }
    const auto first = base.find_first_not_of(". ");
    base = first == std::string::npos ? std::string() : base.substr(first, base.find_last_not_of(". ") - first + 1);
    if (base.size() > kMaxWireFileNameBytes - kHashLetters) {
        std::size_t cut = kMaxWireFileNameBytes - kHashLetters;
        // Never inside a UTF-8 letter.
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
        while (!base.empty() && edgeLetter(base.back())) base.pop_back();
    }
    if (base.empty()) base = "_";
    char hash[kHashLetters + 1];
    std::snprintf(hash, sizeof hash, "~%08x", static_cast<unsigned>(platform::nameHash(name)));
    // A device's name before a dot ("con.txt") still names the device.
    const std::string folder = base + hash;
    return isSafeWireFileName(folder) ? folder : "_" + folder;
}

DWORD escapeBlock(const BYTE* in, DWORD available, DWORD limit, BYTE* out, DWORD& used, LONG& checksum) {
    // The runs up to each 0x01 are copied whole and the 0x01 doubled; then
    // the bytes taken are summed in one pass (the sum's chain of steps sets
    // the pace; the copy before it is short beside it). A byte is taken while
    // fewer than `limit` bytes are written.
    DWORD written = 0;
    used = 0;
    while (used < available && written < limit) {
        const DWORD span = std::min(available - used, limit - written);
        const void* mark = std::memchr(in + used, 0x01, span);
        const DWORD run = mark != nullptr ? static_cast<DWORD>(static_cast<const BYTE*>(mark) - (in + used)) + 1 : span;
        std::memcpy(out + written, in + used, run);
        written += run;
        used += run;
        if (mark != nullptr) out[written++] = 0x01;
    }
    checksum = WireChecksum({in, used});
    return written;
}

DWORD unescapeBlock(const BYTE* in, DWORD length, BYTE* out, LONG& checksum) {
    // The runs between doubled 0x01 bytes are copied whole, then the bytes
    // kept are summed in one pass (the sum's chain of steps sets the pace;
    // the copy before it is short beside it).
    DWORD written = 0;
    DWORD i = 0;
    while (i < length) {
        const void* mark = std::memchr(in + i, 0x01, length - i);
        const DWORD end = mark != nullptr ? static_cast<DWORD>(static_cast<const BYTE*>(mark) - in) + 1 : length;
        std::memcpy(out + written, in + i, end - i);
        written += end - i;
        i = end;
        if (mark != nullptr && i < length && in[i] == 0x01) ++i;  // the second of a doubled 0x01
    }
    checksum = WireChecksum({out, written});
    return written;
}

void unescapeBlock(const BYTE* in, DWORD length, std::vector<BYTE>& out) {
    out.resize(length);
    LONG checksum = 0;
    out.resize(unescapeBlock(in, length, out.data(), checksum));
}

std::string fileChecksumText(DWORD checksum) {
    char text[32];
    std::snprintf(text, sizeof text, "%16ld", static_cast<long>(static_cast<LONG>(checksum)));
    return text;
}

void fileBlockCheckText(LONG checksum, char* out) {
    // Written by hand rather than by snprintf: one goes with every block.
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, static_cast<long>(checksum)).ptr;
    const auto length = static_cast<std::size_t>(end - digits);  // at most 11 for 32 bits
    const std::size_t pad = length < 14 ? 14 - length : 0;
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, digits, length);
    out[pad + length] = '\0';
}

std::size_t blockAnswerText(std::string_view token, WORD number, char* out) {
    const std::size_t length = std::min<std::size_t>(token.size(), 32);
    std::memcpy(out, token.data(), length);
    char* at = out + length;
    *at++ = '<';
    at = std::to_chars(at, at + 5, static_cast<unsigned>(number)).ptr;
    *at++ = '>';
    return static_cast<std::size_t>(at - out);
}

std::optional<DWORD> readFileChecksum(const BYTE* body, DWORD length) {
    char text[17] = {};
    std::memcpy(text, body, std::min<DWORD>(length, 16));
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text) return std::nullopt;
    // Either sign convention of the sender reads back to the same 32 bits.
    return static_cast<DWORD>(static_cast<unsigned long long>(value) & 0xFFFFFFFFu);
}

LONG sendRate(RateInterval& interval, DWORD nowMs) {
    const DWORD elapsed = nowMs - interval.startMs;
    if (elapsed < kRateIntervalMs || interval.bytes == 0) {
        return -1;
    }
    const LONG rate = static_cast<LONG>(interval.bytes * 1000 / elapsed);
    interval.startMs = nowMs;
    interval.bytes = 0;
    return rate;
}

void receiveRate(RateInterval& interval, DWORD nowMs, LONG& rate) {
    const DWORD elapsed = nowMs - interval.startMs;
    if (elapsed < kRateIntervalMs) {
        return;
    }
    if (interval.bytes == 0) {
        rate = -1;
        return;
    }
    rate = static_cast<LONG>(interval.bytes / (elapsed / 1000));
    interval.startMs = nowMs;
    interval.bytes = 0;
}

}  // namespace trennick
