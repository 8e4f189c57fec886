/*
 * Turns a peer's hardware-profile list, a run of device records, into a tagHWProfile.
 * DispatchHWProfileList walks the list. Each record starts with a little-endian 16-bit length and
 * a 16-bit kind, and is checked against the bytes left and against the largest size
 * deviceRecordBufferBytes allows for its kind. The record is then copied into a zeroed local
 * buffer and handed to the Dispatch method for its kind. Those methods trace the fields and write
 * names, counts and settings into the profile's adapter blocks, reaching per-adapter extra
 * settings through readDeviceData and writeDeviceData. Site-info records go to the sink given at
 * construction instead of the profile.
 */
#include "trennick/link/hw_profile_list.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "trennick/link/link_trace.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace trennick {

namespace {

// Little-endian read whatever the host order; for example, the bytes 0x2C 0x00 give 44.
WORD u16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD u32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

// Every record's head is length (bytes 0-1), kind (2-3), adapter index (4-5) and device slot
// (6-7); the kind's own fields start at byte 8.
WORD recordAdapter(const BYTE* record) { return u16(record + 4); }
WORD recordDevice(const BYTE* record) { return u16(record + 6); }

// A name field of the list: 30 bytes, NUL-terminated when shorter. Copies at
// most `maxChars` bytes, cut between letters, and terminates the destination.
// A UTF-8 name the peer's field cut inside a letter loses the cut letter's
// bytes, which would show the whole name as 8-bit text.
void copyName(char* out, std::size_t outBytes, const BYTE* field, std::size_t maxChars) {
    const char* text = reinterpret_cast<const char*>(field);
    const std::string_view name = ansi_text::DropCutLetter(std::string_view(text, strnlen(text, kSettingsNameBytes)));
    std::memset(out, 0, outBytes);
    fixed_text::Write(out, std::min(outBytes, maxChars + 1), name);
}

// The 30-byte copy of adapter and relay names: padded with NULs, not
// terminated when the name fills the field.
void copyName30(char (&out)[kSettingsNameBytes], const BYTE* field) {
    const char* text = reinterpret_cast<const char*>(field);
    const std::string_view name = ansi_text::DropCutLetter(std::string_view(text, strnlen(text, kSettingsNameBytes)));
    std::memset(out, 0, sizeof out);
    std::memcpy(out, name.data(), name.size());
}

// These are exactly the kinds whose handlers index profile->adapters with the record's adapter
// field, so that index is checked once in DispatchHWProfileList before any of them runs.
bool writesAdapter(WORD kind) {
    switch (kind) {
    case DEVICE_ID_ADAPTER: case DEVICE_ID_VIDEO_IN: case DEVICE_ID_CAMERA: case DEVICE_ID_RELAY:
    case DEVICE_ID_MEM_RANGE: case DEVICE_ID_SERIAL_OUT: case DEVICE_ID_KEYLOCK:
    case DEVICE_ID_SW_CAPABILITIES:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The adapter keeps these settings as a raw byte array; memcpy into a struct value avoids reading
// it through a misaligned or differently typed pointer. The result is a copy, so a handler that
// changes it must write it back with writeDeviceData.
tagAdapterDeviceData readDeviceData(const tagAdapterBlock& adapter) {
    tagAdapterDeviceData data;
    std::memcpy(&data, adapter.deviceData, sizeof data);
    return data;
}

void writeDeviceData(tagAdapterBlock& adapter, const tagAdapterDeviceData& data) {
    std::memcpy(adapter.deviceData, &data, sizeof data);
}

// Largest record length accepted for each kind, head included; 0 marks a kind the list walk skips.
// The largest, 132 for site info, is also the size of the record buffer in DispatchHWProfileList,
// so no accepted record can overflow it.
DWORD deviceRecordBufferBytes(WORD kind) {
    switch (kind) {
    case DEVICE_ID_SITE: return 44;
    case DEVICE_ID_ADAPTER: return 40;
    case DEVICE_ID_VIDEO_IN: return 20;
    case DEVICE_ID_VIDEO_OUT: return 12;
    case DEVICE_ID_AUDIO_IN: return 20;
    case DEVICE_ID_AUDIO_OUT: return 12;
    case DEVICE_ID_CAMERA: return 40;
    case DEVICE_ID_RELAY: return 44;
    case DEVICE_ID_ALARM: return 44;
    case DEVICE_ID_MEM_RANGE: return 16;
    case DEVICE_ID_SERIAL_OUT: return 60;
    case DEVICE_ID_CP: return 20;
    case DEVICE_ID_KEYLOCK: return 20;
    case DEVICE_ID_RC: return 36;
    case DEVICE_SITE_INFO: return 132;
    case DEVICE_ID_CALL: return 12;
    case DEVICE_ID_SW_CAPABILITIES: return 16;
    default: return 0;
    }
}

CHWProfileList::CHWProfileList(SiteInfoSink sink) : m_siteInfoSink(std::move(sink)) {}
CHWProfileList::~CHWProfileList() = default;

// Returns 1 on every path, and the handlers' return values are ignored; what went wrong only shows
// in the trace.
int CHWProfileList::DispatchHWProfileList(const BYTE* list, LONG length, tagHWProfile* profile) {
    if (profile == nullptr) {
        return 1;
    }
    // The profile is cleared before the list checks, so an empty or null list still leaves an
    // all-zero profile, and counters such as adaptersNumber start from zero.
    std::memset(profile, 0, sizeof *profile);
    if (length < 1 || list == nullptr) {
        return 1;
    }
    const DWORD total = static_cast<DWORD>(length);
    DWORD offset = 0;
    BYTE record[132];
    while (offset < total) {
        // Fewer than 4 bytes cannot hold the length and kind words, so the walk stops there.
        if (total - offset < 4) {
            linkTrace(1, "CHWProfileList::DispatchHWProfileList->%lu bytes left, too few for a record",
                      static_cast<unsigned long>(total - offset));
            break;
        }
        const WORD recordLength = u16(list + offset);
        const WORD kind = u16(list + offset + 2);
        // A zero length would never advance the offset, so the walk has to stop instead of
        // looping.
        if (recordLength == 0) {
            linkTrace(5, "CHWProfileList::DispatchHWProfileList->Error List size is 0 \n");
            break;
        }
        // Example: with a 60-byte list, a 44-byte record at offset 44 needs 44 bytes but only 16
        // are left, so the walk ends and nothing of it is read.
        if (recordLength > total - offset) {
            linkTrace(1, "CHWProfileList::DispatchHWProfileList->Record of %u bytes runs past the list's end",
                      static_cast<unsigned>(recordLength));
            break;
        }
        // Unsupported and wrongly sized records are skipped, not fatal: the offset still moves on
        // by their length, so later records are read.
        const DWORD buffer = deviceRecordBufferBytes(kind);
        if (buffer == 0) {
            linkTrace(5, "CHWProfileList::DispatchHWProfileList->Record of Type %d not supported\n", kind);
        } else if (recordLength < kDeviceHeadBytes || recordLength > buffer) {
            linkTrace(1, "CHWProfileList::DispatchHWProfileList->Record of Type %d has %u bytes, %lu at most: skipped",
                      kind, static_cast<unsigned>(recordLength), static_cast<unsigned long>(buffer));
        } else {
            // Bytes past a short record's end read as zero. For example, a 14-byte video-in record
            // leaves r[15] and r[16] at 0, so hue and saturation become 0.
            std::memset(record, 0, sizeof record);
            std::memcpy(record, list + offset, recordLength);
            if (writesAdapter(kind) && recordAdapter(record) >= kMaxAdapters) {
                linkTrace(1, "CHWProfileList::DispatchHWProfileList->Record of Type %d names adapter %u: skipped",
                          kind, static_cast<unsigned>(recordAdapter(record)));
            } else {
                switch (kind) {
                case DEVICE_ID_SITE: DispatchDeviceSite(record, profile); break;
                case DEVICE_ID_ADAPTER: DispatchDeviceAdapter(record, profile); break;
                case DEVICE_ID_VIDEO_IN: DispatchDeviceVideoIn(record, profile); break;
                case DEVICE_ID_VIDEO_OUT: DispatchDeviceVideoOut(record, profile); break;
                case DEVICE_ID_AUDIO_IN: DispatchDeviceAudioIn(record, profile); break;
                case DEVICE_ID_AUDIO_OUT: DispatchDeviceAudioOut(record, profile); break;
                case DEVICE_ID_CAMERA: DispatchDeviceCamera(record, profile); break;
                case DEVICE_ID_RELAY: DispatchDeviceRelay(record, profile); break;
                case DEVICE_ID_ALARM: DispatchDeviceAlarm(record, profile); break;
                case DEVICE_ID_MEM_RANGE: DispatchDeviceMemRange(record, profile); break;
                case DEVICE_ID_SERIAL_OUT: DispatchDeviceSerialOut(record, profile); break;
                case DEVICE_ID_CP: DispatchDeviceCP(record, profile); break;
                case DEVICE_ID_KEYLOCK: DispatchDeviceKeyLock(record, profile); break;
                case DEVICE_ID_RC: DispatchDeviceRC(record, profile); break;
                case DEVICE_SITE_INFO: DispatchDeviceSiteInfo(record, profile); break;
                case DEVICE_ID_CALL: DispatchDeviceCall(record, profile); break;
                case DEVICE_ID_SW_CAPABILITIES: DispatchDeviceSwCapabilities(record, profile); break;
                default: break;
                }
            }
        }
        // Example: records of 44 bytes (site) and 16 bytes (memory range) in a 60-byte list move
        // the offset 0 to 44 to 60, and the loop ends exactly at the list's end.
        offset += recordLength;
    }
    return 1;
}

int CHWProfileList::DispatchDeviceSite(const BYTE* r, tagHWProfile* profile) {
    linkTrace(5, "Dispatch DEVICE_ID_SITE");
    linkTrace(5, "CHWProfileList::DispatchDeviceSite Version\t\t:%d", u16(r + 8));
    linkTrace(5, "CHWProfileList::DispatchDeviceSite Adapter Selected input\t\t:%d", u16(r + 10));
    profile->version = u16(r + 8);
    profile->currentAdapter = u16(r + 10);
    // Passing 29 characters keeps the site name to 29 bytes plus a terminator, matching the %.29s
    // trace below.
    copyName(profile->siteName, sizeof profile->siteName, r + 12, kSettingsNameBytes - 1);
    linkTrace(5, "CHWProfileList::DispatchDeviceSite Site Name\t\t:%.29s", profile->siteName);
    return 1;
}

int CHWProfileList::DispatchDeviceAdapter(const BYTE* r, tagHWProfile* profile) {
    linkTrace(5, "Dispatch DEVICE_ID_ADAPTER");
    tagAdapterBlock& adapter = profile->adapters[recordAdapter(r)];
    copyName30(adapter.name, r + 8);
    linkTrace(5, "CHWProfileList::DispatchDeviceAdapter Name\t\t:%.30s", adapter.name);
    // The count goes up once per adapter record, capped at kMaxAdapters. A second record for the
    // same adapter index overwrites the name and still counts.
    if (profile->adaptersNumber < kMaxAdapters) {
        ++profile->adaptersNumber;
    }
    return 1;
}

int CHWProfileList::DispatchDeviceVideoIn(const BYTE* r, tagHWProfile* profile) {
    linkTrace(5, "Dispatch DEVICE_ID_VIDEO_IN");
    tagAdapterBlock& adapter = profile->adapters[recordAdapter(r)];
    adapter.selectedInput = u16(r + 8);
    // Bytes 11 and 12 are only traced, never stored.
    adapter.videoStandard = r[10];
    adapter.brightness = r[13];
    adapter.contrast = r[14];
    adapter.hue = r[15];
    adapter.saturation = r[16];
    linkTrace(5, "CHWProfileList::DispatchDeviceVideoIn Selected Input\t\t:%d", u16(r + 8));
    linkTrace(5, "CHWProfileList::DispatchDeviceVideoIn Video Standard\t\t:%d", r[10]);
    linkTrace(5, "CHWProfileList::DispatchDeviceVideoIn Sample Mode\t\t:%d", r[11]);
    linkTrace(5, "CHWProfileList::DispatchDeviceVideoIn Video Detected\t\t:%d", r[12]);
    linkTrace(5, "CHWProfileList::DispatchDeviceVideoIn Brightness\t\t:%d", r[13]);
    linkTrace(5, "CHWProfileList::DispatchDeviceVideoIn Contrast\t\t:%d", r[14]);
    linkTrace(5, "CHWProfileList::DispatchDeviceVideoIn Hue\t\t:%d", r[15]);
    linkTrace(5, "CHWProfileList::DispatchDeviceVideoIn Saturation\t\t:%d", r[16]);
    return 1;
}

int CHWProfileList::DispatchDeviceVideoOut(const BYTE* r, tagHWProfile*) {
    linkTrace(5, "Dispatch DEVICE_ID_VIDEO_OUT");
    linkTrace(5, "CHWProfileList::DispatchDeviceVideoOut Video Standard\t\t:%d", r[8]);
    linkTrace(5, "CHWProfileList::DispatchDeviceVideoOut Sample Mode\t\t:%d", r[9]);
    return 1;
}

int CHWProfileList::DispatchDeviceAudioIn(const BYTE* r, tagHWProfile*) {
    linkTrace(5, "Dispatch DEVICE_ID_AUDIO_IN");
    linkTrace(5, "CHWProfileList::DispatchDeviceAudioIn Selected Input\t\t:%lu", static_cast<unsigned long>(u32(r + 8)));
    linkTrace(5, "CHWProfileList::DispatchDeviceAudioIn Input Type\t\t:%d", r[12]);
    linkTrace(5, "CHWProfileList::DispatchDeviceAudioIn Input Volume\t\t:%d", r[13]);
    linkTrace(5, "CHWProfileList::DispatchDeviceAudioIn AGC\t\t:%d", r[14]);
    linkTrace(5, "CHWProfileList::DispatchDeviceAudioIn Bass\t\t:%d", r[15]);
    linkTrace(5, "CHWProfileList::DispatchDeviceAudioIn Treble\t\t:%d", r[16]);
    linkTrace(5, "CHWProfileList::DispatchDeviceAudioIn Signal Level\t\t:%d", r[17]);
    return 1;
}

int CHWProfileList::DispatchDeviceAudioOut(const BYTE* r, tagHWProfile*) {
    linkTrace(5, "Dispatch DEVICE_ID_AUDIO_OUT");
    linkTrace(5, "CHWProfileList::DispatchDeviceAudioOut Selected Output\t\t:%d", u16(r + 8));
    linkTrace(5, "CHWProfileList::DispatchDeviceAudioOut Output Volume\t\t:%d", r[10]);
    return 1;
}

int CHWProfileList::DispatchDeviceCamera(const BYTE* r, tagHWProfile* profile) {
    linkTrace(5, "Dispatch DEVICE_ID_CAMERA");
    const WORD type = u16(r + 8);
    linkTrace(5, "CHWProfileList::DispatchDeviceCamera Camera Type\t\t:%d", type);
    linkTrace(5, "CHWProfileList::DispatchDeviceCamera Camera Name\t\t:%.30s", reinterpret_cast<const char*>(r + 10));
    tagAdapterBlock& adapter = profile->adapters[recordAdapter(r)];
    // Camera types 1 and 2 are quad inputs. They are appended to the adapter's device data in
    // arrival order, and the record's device slot is not used for them.
    if (type == 1 || type == 2) {
        tagAdapterDeviceData data = readDeviceData(adapter);
        // Checking before the increment keeps quadInputCount - 1 a valid index. Once
        // kQuadInputsPerAdapter inputs are stored, later ones are dropped and the stored data is
        // left unchanged.
        if (data.quadInputCount >= kQuadInputsPerAdapter) {
            linkTrace(1, "CHWProfileList::DispatchDeviceCamera more than %d quad inputs: skipped", kQuadInputsPerAdapter);
            return 1;
        }
        ++data.quadInputCount;
        copyName(data.quadInputs[data.quadInputCount - 1], kQuadInputNameBytes, r + 10, kSettingsNameBytes - 1);
        writeDeviceData(adapter, data);
        return 1;
    }
    // Other camera types go to the slot the record names, which must lie inside the adapter's
    // camera array.
    const WORD device = recordDevice(r);
    if (device >= kCamerasPerAdapter) {
        linkTrace(1, "CHWProfileList::DispatchDeviceCamera camera slot %u outside the adapter: skipped", device);
        return 1;
    }
    tagCameraBlock& camera = adapter.cameras[device];
    copyName(camera.name, sizeof camera.name, r + 10, kSettingsNameBytes - 1);
    // Every camera received from the list gets alarm pop-ups and snapshot capture switched on; the
    // record carries no such settings.
    camera.popupAlarm = 1;
    camera.captureSnapshots = 1;
    // Like adaptersNumber, this counts records, not distinct slots, and is capped at
    // kCamerasPerAdapter.
    if (adapter.camerasNumber < kCamerasPerAdapter) {
        ++adapter.camerasNumber;
    }
    return 1;
}

int CHWProfileList::DispatchDeviceRelay(const BYTE* r, tagHWProfile* profile) {
    linkTrace(5, "Dispatch DEVICE_ID_RELAY");
    linkTrace(5, "CHWProfileList::DispatchDeviceRelay Relay Type\t\t:%d", r[8]);
    linkTrace(5, "CHWProfileList::DispatchDeviceRelay Relay State\t\t:%d", r[9]);
    linkTrace(5, "CHWProfileList::DispatchDeviceRelay Relay Status\t\t:%d", r[11]);
    const WORD device = recordDevice(r);
    // The slot is checked before the adapter block is touched, so a bad slot leaves the profile
    // unchanged.
    if (device >= kRelaysPerAdapter) {
        linkTrace(1, "CHWProfileList::DispatchDeviceRelay relay slot %u outside the adapter: skipped", device);
        return 1;
    }
    tagAdapterBlock& adapter = profile->adapters[recordAdapter(r)];
    tagRelayBlock& relay = adapter.relays[device];
    // The relay name starts at byte 12 and is copied with copyName30. Byte 10 is neither traced
    // nor stored.
    copyName30(relay.name, r + 12);
    relay.state = r[9];
    relay.status = r[11];
    relay.type = r[8];
    if (adapter.relaysNumber < kRelaysPerAdapter) {
        ++adapter.relaysNumber;
    }
    return 1;
}

int CHWProfileList::DispatchDeviceAlarm(const BYTE* r, tagHWProfile*) {
    linkTrace(5, "Dispatch DEVICE_ID_ALARM");
    linkTrace(5, "CHWProfileList::DispatchDeviceAlarm Polarity\t\t:%d", r[8]);
    linkTrace(5, "CHWProfileList::DispatchDeviceAlarm Status\t\t:%d", r[9]);
    linkTrace(5, "CHWProfileList::DispatchDeviceAlarm Bouncing\t\t:%lu", static_cast<unsigned long>(u32(r + 10)));
    linkTrace(5, "CHWProfileList::DispatchDeviceAlarm Name\t\t:%.30s", reinterpret_cast<const char*>(r + 14));
    return 1;
}

int CHWProfileList::DispatchDeviceMemRange(const BYTE* r, tagHWProfile* profile) {
    linkTrace(5, "Dispatch DEVICE_ID_MEM_RANGE");
    linkTrace(5, "CHWProfileList::DispatchDeviceMemRange Max Users\t\t:%d", u16(r + 8));
    linkTrace(5, "CHWProfileList::DispatchDeviceMemRange Max Frames\t\t:%lu", static_cast<unsigned long>(u32(r + 10)));
    // The adapter's device data is read, changed and written back whole, so settings from earlier
    // records for the same adapter are kept.
    tagAdapterBlock& adapter = profile->adapters[recordAdapter(r)];
    tagAdapterDeviceData data = readDeviceData(adapter);
    data.maxUsers = u16(r + 8);
    data.maxFrames = u32(r + 10);
    writeDeviceData(adapter, data);
    return 1;
}

int CHWProfileList::DispatchDeviceSerialOut(const BYTE* r, tagHWProfile* profile) {
    linkTrace(5, "Dispatch DEVICE_ID_SERIAL_OUT");
    linkTrace(5, "CHWProfileList::DispatchDeviceSerialOut Port Id\t\t:%d", u16(r + 8));
    linkTrace(5, "CHWProfileList::DispatchDeviceSerialOut Command Type\t\t:%d", u16(r + 10));
    linkTrace(5, "CHWProfileList::DispatchDeviceSerialOut Port Style\t\t:%d", u16(r + 12));
    linkTrace(5, "CHWProfileList::DispatchDeviceSerialOut Baud Rate\t\t:%lu", static_cast<unsigned long>(u32(r + 14)));
    linkTrace(5, "CHWProfileList::DispatchDeviceSerialOut Parity\t\t:%d", u16(r + 18));
    linkTrace(5, "CHWProfileList::DispatchDeviceSerialOut Data Bits\t\t:%d", u16(r + 20));
    linkTrace(5, "CHWProfileList::DispatchDeviceSerialOut Stop Bits\t\t:%d", u16(r + 22));
    linkTrace(5, "CHWProfileList::DispatchDeviceSerialOut Protocol\t\t:%.30s", reinterpret_cast<const char*>(r + 26));
    tagAdapterBlock& adapter = profile->adapters[recordAdapter(r)];
    tagAdapterDeviceData data = readDeviceData(adapter);
    tagSerialOutSettings& s = data.serialOut;
    s.portId = u16(r + 8);
    s.commandType = u16(r + 10);
    s.portStyle = u16(r + 12);
    s.baudRate = u32(r + 14);
    s.parity = u16(r + 18);
    s.dataBits = u16(r + 20);
    s.stopBits = u16(r + 22);
    // furtherSetting (bytes 24-25) is stored but not traced. The protocol name follows at byte 26.
    s.furtherSetting = u16(r + 24);
    copyName(s.protocolName, sizeof s.protocolName, r + 26, kSettingsNameBytes - 1);
    writeDeviceData(adapter, data);
    return 1;
}

int CHWProfileList::DispatchDeviceCP(const BYTE* r, tagHWProfile*) {
    linkTrace(5, "Dispatch DEVICE_ID_CP");
    linkTrace(5, "CHWProfileList::DispatchDeviceCP Polarity Modifiable\t\t:%d", r[8]);
    linkTrace(5, "CHWProfileList::DispatchDeviceCP Enable State Modifiable\t\t:%d", r[9]);
    return 1;
}

int CHWProfileList::DispatchDeviceKeyLock(const BYTE* r, tagHWProfile* profile) {
    linkTrace(5, "Dispatch DEVICE_ID_KEYLOCK");
    linkTrace(5, "CHWProfileList::DispatchDeviceKeyLock Polarity Modifiable\t\t:%d", r[8]);
    linkTrace(5, "CHWProfileList::DispatchDeviceKeyLock Enable State Modifiable\t\t:%d", r[9]);
    tagAdapterBlock& adapter = profile->adapters[recordAdapter(r)];
    tagAdapterDeviceData data = readDeviceData(adapter);
    // Counts keylock records per adapter and stops at 0xFFFF instead of wrapping to 0.
    if (data.keyLockCount < 0xFFFF) {
        ++data.keyLockCount;
    }
    writeDeviceData(adapter, data);
    return 1;
}

int CHWProfileList::DispatchDeviceRC(const BYTE* r, tagHWProfile*) {
    linkTrace(5, "Dispatch DEVICE_ID_RC");
    linkTrace(5, "CHWProfileList::DispatchDeviceRC Enable State Modifiable\t\t:%d", r[8]);
    return 1;
}

int CHWProfileList::DispatchDeviceSiteInfo(const BYTE* r, tagHWProfile*) {
    linkTrace(5, "Dispatch DEVICE_SITE_INFO");
    // Value-initialized so every field ends in zeros. The id copy below takes at most sizeof guid
    // - 1 bytes, so guid stays terminated.
    SiteInfoBlock site{};
    // Name and phone pass kSettingsNameBytes as the limit, so a 30-byte field can be kept whole
    // when the destination has room for the terminator.
    copyName(site.siteName, sizeof site.siteName, r + 8, kSettingsNameBytes);
    copyName(site.sitePhone, sizeof site.sitePhone, r + 38, kSettingsNameBytes);
    // The id field runs from byte 68 for at most 64 bytes, ending exactly at the 132-byte size
    // allowed for this kind.
    const char* id = reinterpret_cast<const char*>(r + 68);
    std::memcpy(site.guid, id, std::min<std::size_t>(strnlen(id, 64), sizeof site.guid - 1));
    linkTrace(5, "CHWProfileList::DispatchDeviceSiteInfo Site Name\t\t:%s", site.siteName);
    linkTrace(5, "CHWProfileList::DispatchDeviceSiteInfo Site Phone\t\t:%s", site.sitePhone);
    linkTrace(5, "CHWProfileList::DispatchDeviceSiteInfo Site Id\t\t:%s", site.guid);
    // Returns 0 when no sink is set or the sink declines the site. The list walk ignores this
    // value.
    if (!m_siteInfoSink || !m_siteInfoSink(site)) {
        return 0;
    }
    return 1;
}

int CHWProfileList::DispatchDeviceCall(const BYTE* r, tagHWProfile* profile) {
    linkTrace(5, "Dispatch DEVICE_ID_CALL");
    linkTrace(5, "CHWProfileList::DispatchDeviceCall Type Of Call\t\t:%d", r[8]);
    linkTrace(5, "CHWProfileList::DispatchDeviceCall Reason For Call\t\t:%d", r[9]);
    // Only the reason byte is stored; the call type is only traced.
    profile->reasonForCall = r[9];
    return 1;
}

int CHWProfileList::DispatchDeviceSwCapabilities(const BYTE* r, tagHWProfile* profile) {
    linkTrace(5, "Dispatch DEVICE_ID_SW_CAPABILITIES");
    linkTrace(5, "CHWProfileList::DispatchDeviceSwCapabilities Capabilities\t\t:%lu", static_cast<unsigned long>(u32(r + 8)));
    linkTrace(5, "CHWProfileList::DispatchDeviceSwCapabilities Extended\t\t:%lu", static_cast<unsigned long>(u32(r + 12)));
    tagAdapterBlock& adapter = profile->adapters[recordAdapter(r)];
    tagAdapterDeviceData data = readDeviceData(adapter);
    // Only bit 0 of the capabilities word is kept, so swCapability is 0 or 1. The extended word is
    // only traced.
    data.swCapability = u32(r + 8) & 1u;
    writeDeviceData(adapter, data);
    return 1;
}

}  // namespace trennick
