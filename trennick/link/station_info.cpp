/*
 * Converts the hello's station-info block between its current 1,609-byte layout and the older
 * 1,612-byte one, and builds and parses the hello and site-info payloads. Each payload is the
 * token, a 4-byte wire checksum and the block; the site info also carries a 16-bit length. Parsing
 * tries the current layout before the older one and forces every received text field to end inside
 * its array. keepWholeTexts restores site texts that a profile stored cut short, but only for the
 * same GUID.
 */
#include "trennick/link/station_info.h"

#include "trennick/link/common_base.h"
#include "common/ansi_text.h"
#include "tavicore/settings_records.h"

#include <algorithm>
#include <cstring>

namespace trennick {

// Copied field by field because the layouts differ in offsets. unused1 after versionText and
// unused2 before capabilities make the older block 3 bytes longer, and value-initialisation leaves
// both zero.
OldStationInfoBlock toOldLayout(const StationInfoBlock& block) {
    OldStationInfoBlock old{};
    old.length = kOldStationInfoBytes;
    std::memcpy(old.title, block.title, sizeof old.title);
    std::memcpy(old.versionText, block.versionText, sizeof old.versionText);
    old.protocolNumber = block.protocolNumber;
    old.versionNumber = block.versionNumber;
    std::memcpy(old.userRecord, block.userRecord, sizeof old.userRecord);
    std::memcpy(old.stationData, block.stationData, sizeof old.stationData);
    old.stationByte = block.stationByte;
    old.capabilities = block.capabilities;
    return old;
}

StationInfoBlock fromOldLayout(const OldStationInfoBlock& old) {
    StationInfoBlock block{};
    block.length = kStationInfoBytes;
    std::memcpy(block.title, old.title, sizeof block.title);
    std::memcpy(block.versionText, old.versionText, sizeof block.versionText);
    block.protocolNumber = old.protocolNumber;
    block.versionNumber = old.versionNumber;
    std::memcpy(block.stationData, old.stationData, sizeof block.stationData);
    block.stationByte = old.stationByte;
    block.capabilities = old.capabilities;
    return block;
}

// Zeroing the last byte means a title received without any zero reads as at most 255 characters.
void terminateTexts(StationInfoBlock& block) {
    block.title[sizeof block.title - 1] = 0;
    block.versionText[sizeof block.versionText - 1] = 0;
}

void terminateTexts(SiteInfoBlock& block) {
    block.guid[sizeof block.guid - 1] = 0;
    block.siteName[sizeof block.siteName - 1] = 0;
    block.sitePhone[sizeof block.sitePhone - 1] = 0;
}

// Equal or longer text is never a cut, so nothing is replaced. Both cut widths are compared
// because the profile may or may not have kept its terminating zero.
bool isProfileCut(std::string_view cut, std::string_view whole) {
    if (cut.size() >= whole.size()) return false;
    return ansi_text::CutText(whole, kSettingsNameBytes - 1) == cut || ansi_text::CutText(whole, kSettingsNameBytes) == cut;
}

namespace {

template <std::size_t N>
void keepWholeText(char (&field)[N], const char (&known)[N]) {
    // strnlen bounded by N reads an unterminated field only up to its end. On a match, all N bytes
    // of the known text, padding included, replace the field.
    const std::string_view cut(field, strnlen(field, N));
    const std::string_view whole(known, strnlen(known, N));
    if (isProfileCut(cut, whole)) std::memcpy(field, known, N);
}

}  // namespace

void keepWholeTexts(SiteInfoBlock& fromProfile, const SiteInfoBlock& known) {
    // A different GUID means a different site, so no text is restored. The GUID itself is never
    // changed here.
    if (std::strncmp(fromProfile.guid, known.guid, sizeof known.guid) != 0) return;
    keepWholeText(fromProfile.siteName, known.siteName);
    keepWholeText(fromProfile.sitePhone, known.sitePhone);
}

namespace {

void appendBytes(std::vector<BYTE>& out, const void* data, std::size_t length) {
    const auto* p = static_cast<const BYTE*>(data);
    out.insert(out.end(), p, p + length);
}

// memcpy reads a LONG from a byte position that need not be aligned.
LONG readLong(const BYTE* p) {
    LONG value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

std::vector<BYTE> buildHelloPayload(std::string_view token, const StationInfoBlock& block,
                                    bool newLayout) {
    std::vector<BYTE> out;
    appendBytes(out, token.data(), token.size());
    if (newLayout) {
        // The checksum covers the block exactly as it is sent, in whichever layout that is.
        const LONG sum = WireChecksum({reinterpret_cast<const BYTE*>(&block), sizeof block});
        appendBytes(out, &sum, sizeof sum);
        appendBytes(out, &block, sizeof block);
    } else {
        const OldStationInfoBlock old = toOldLayout(block);
        const LONG sum = WireChecksum({reinterpret_cast<const BYTE*>(&old), sizeof old});
        appendBytes(out, &sum, sizeof sum);
        appendBytes(out, &old, sizeof old);
    }
    return out;
}

// Fewer than 4 bytes give Invalid with both checksums 0. Otherwise readChecksum is always filled,
// even when neither layout is accepted.
HelloParse parseHelloBody(const BYTE* body, DWORD length) {
    HelloParse parse;
    if (body == nullptr || length < 4) {
        return parse;
    }
    parse.readChecksum = readLong(body);
    const BYTE* block = body + 4;
    const DWORD blockBytes = length - 4;
    if (blockBytes >= kStationInfoBytes) {
        parse.calcChecksum = WireChecksum({block, kStationInfoBytes});
        StationInfoBlock candidate;
        std::memcpy(&candidate, block, sizeof candidate);
        // The current layout needs both a matching checksum and a length field of 1609. Failing
        // either falls through to the older layout.
        if (parse.calcChecksum == parse.readChecksum && candidate.length == kStationInfoBytes) {
            parse.block = candidate;
            terminateTexts(parse.block);
            parse.form = HelloForm::NewLayout;
            return parse;
        }
    }
    // For a body of 4 + 1612 bytes, the 1,609-byte checksum usually fails and this 1,612-byte one
    // decides. calcChecksum still holds the 1,609-byte sum.
    if (blockBytes >= kOldStationInfoBytes &&
        WireChecksum({block, kOldStationInfoBytes}) == parse.readChecksum) {
        OldStationInfoBlock old;
        std::memcpy(&old, block, sizeof old);
        if (old.length == kOldStationInfoBytes) {
            old.title[sizeof old.title - 1] = 0;
            old.versionText[sizeof old.versionText - 1] = 0;
            parse.oldBlock = old;
            parse.block = fromOldLayout(old);
            terminateTexts(parse.block);
            parse.form = HelloForm::OldLayout;
        }
    }
    return parse;
}

std::vector<BYTE> buildSiteInfoPayload(std::string_view token, const SiteInfoBlock& block) {
    std::vector<BYTE> out;
    appendBytes(out, token.data(), token.size());
    const LONG sum = WireChecksum({reinterpret_cast<const BYTE*>(&block), sizeof block});
    appendBytes(out, &sum, sizeof sum);
    const WORD length = kSiteInfoBytes;
    // The payload size is the token plus 4 + 2 + 768 bytes.
    appendBytes(out, &length, sizeof length);
    appendBytes(out, &block, sizeof block);
    return out;
}

SiteInfoParse parseSiteInfoBody(const BYTE* body, DWORD length) {
    SiteInfoParse parse;
    if (body == nullptr || length < 6) {
        return parse;
    }
    parse.readChecksum = readLong(body);
    WORD blockLength;
    std::memcpy(&blockLength, body + 4, sizeof blockLength);
    // The stated length must be the block's and the bytes must really be there.
    if (blockLength != kSiteInfoBytes || length - 6 < kSiteInfoBytes) {
        parse.result = SiteInfoResult::BadLength;
        return parse;
    }
    // length is at least 6 here, so length - 6 cannot wrap. Only the first 768 bytes after the
    // header are checked and copied, and any extra bytes are ignored.
    parse.calcChecksum = WireChecksum({body + 6, kSiteInfoBytes});
    if (parse.calcChecksum != parse.readChecksum) {
        parse.result = SiteInfoResult::BadChecksum;
        return parse;
    }
    std::memcpy(&parse.block, body + 6, sizeof parse.block);
    terminateTexts(parse.block);
    parse.result = SiteInfoResult::Ok;
    return parse;
}

}  // namespace trennick
