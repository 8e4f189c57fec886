/*
 * Builds the byte list of device records that the site sends as its hardware profile, and converts
 * text to the wire's 8-bit code page. SiteProfileList appends the records one after another. Each
 * record is made by deviceRecord with zeroed fields and an 8-byte head, then filled in by byte
 * offset and by putText. Relay kinds and states are read from the profile passed in, so a relay
 * switched earlier shows in the next list.
 */
#include "tools/site/site_profile.h"

#include "common/ansi_text.h"
#include "tools/site/site_pictures.h"
#include "trennick/link/hw_profile_list.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace site {

using namespace trennick;

namespace {

void putText(std::vector<BYTE>& out, std::size_t at, std::size_t field, const std::string& text) {
    // At most field - 1 bytes are copied into an already zeroed record, so the last byte of each
    // field stays zero; a 40-character name in a 30-byte field keeps 29.
    const std::size_t n = std::min(text.size(), field - 1);
    std::memcpy(out.data() + at, text.data(), n);
}

// One record of the list: 8-byte head, then the fields.
std::vector<BYTE> deviceRecord(WORD kind, WORD adapter, WORD index, std::size_t length) {
    std::vector<BYTE> r(length, 0);
    // The record's own length heads it, ahead of kind, adapter and index, so records of different
    // sizes can follow one another in the list.
    const WORD head[4] = {WORD(length), kind, adapter, index};
    std::memcpy(r.data(), head, sizeof head);
    return r;
}

}  // namespace

std::vector<BYTE> SiteProfileList(const SiteOptions& options, const tagHWProfile& profile, int selectedCamera) {
    std::vector<BYTE> list;
    auto add = [&](const std::vector<BYTE>& r) { list.insert(list.end(), r.begin(), r.end()); };
    std::vector<BYTE> site = deviceRecord(DEVICE_ID_SITE, 0, 0, 44);
    site[8] = 2;  // profile version
    putText(site, 12, 30, options.siteName);
    add(site);
    std::vector<BYTE> adapter = deviceRecord(DEVICE_ID_ADAPTER, 0, 0, 40);
    putText(adapter, 8, 30, "Synthetic camera card");
    add(adapter);
    std::vector<BYTE> videoIn = deviceRecord(DEVICE_ID_VIDEO_IN, 0, 0, 20);
    videoIn[8] = BYTE(selectedCamera);
    videoIn[12] = 1;  // video detected
    videoIn[13] = videoIn[14] = videoIn[15] = videoIn[16] = 128;
    add(videoIn);
    for (int c = 0; c < options.cameras; ++c) {
        std::vector<BYTE> camera = deviceRecord(DEVICE_ID_CAMERA, 0, WORD(c), 40);
        const bool named = c == 0 && !options.firstCameraName.empty();
        putText(camera, 10, 30, named ? options.firstCameraName : "Camera " + std::to_string(c + 1));
        add(camera);
    }
    // Quad records reuse the camera kind with indexes counted from 0; page 0 is named "Quad 1-4"
    // and page 1 "Quad 5-8".
    for (int page = 0; page < QuadPages(options.cameras, options.quadInput); ++page) {
        // A quad input (a camera record of type 1): four cameras at once.
        std::vector<BYTE> quad = deviceRecord(DEVICE_ID_CAMERA, 0, WORD(page), 40);
        quad[8] = 1;
        putText(quad, 10, 30, "Quad " + std::to_string(4 * page + 1) + "-" + std::to_string(4 * page + 4));
        add(quad);
    }
    for (int r = 0; r < 4; ++r) {
        // Its kind and whether it is on: a relay switched stays so for the next call.
        const tagRelayBlock& block = profile.adapters[0].relays[r];
        std::vector<BYTE> relay = deviceRecord(DEVICE_ID_RELAY, 0, WORD(r), 44);
        relay[8] = BYTE(block.type);
        relay[9] = BYTE(block.state);
        // A status above 255 is clipped to 0xFF to fit its single byte.
        relay[11] = BYTE(std::min<DWORD>(DWORD{block.status}, 0xFF));
        putText(relay, 12, 30, "Relay " + std::to_string(r + 1));
        add(relay);
    }
    std::vector<BYTE> memory = deviceRecord(DEVICE_ID_MEM_RANGE, 0, 0, 16);
    memory[8] = 4;
    const DWORD frames = 1000;
    std::memcpy(memory.data() + 10, &frames, 4);
    add(memory);
    if (!options.ptzProtocol.empty()) {
        // The serial out: port 0, written to, 9600 baud 8N1, the protocol by name.
        std::vector<BYTE> serialOut = deviceRecord(DEVICE_ID_SERIAL_OUT, 0, 0, 60);
        // The baud rate is stored little-endian: low byte 0x80 at offset 14, high byte 0x25 at
        // offset 15.
        serialOut[12] = 1, serialOut[14] = 0x80, serialOut[15] = 0x25, serialOut[20] = 8;  // 0x2580: 9600
        putText(serialOut, 26, 30, options.ptzProtocol);
        add(serialOut);
    }
    std::vector<BYTE> info = deviceRecord(DEVICE_SITE_INFO, 0, 0, 132);
    putText(info, 8, 30, options.siteName);
    putText(info, 38, 30, options.sitePhone);
    putText(info, 68, 64, options.siteId);
    add(info);
    return list;
}

std::string SiteWireText(const std::string& utf8) {
    // Converts only when NotInWindows1252 reports no character outside the code page; otherwise
    // the text is returned unchanged.
    return ansi_text::NotInWindows1252(utf8).empty() ? ansi_text::ToWindows1252(utf8) : utf8;
}

}  // namespace site
