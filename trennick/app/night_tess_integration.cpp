/*
 * Answers the kit's requests against this recorder station. Each OL method reads its arguments
 * from a flat payload at fixed byte offsets, consults or drives the main frame, the packet link,
 * the kept hardware profile, the remote window or the debrief, writes its answer back into the
 * same payload, and returns 0 or an error code. AttachMainFrame stores the frame, link, settings
 * and database pointers that the handlers check before anything else; connected() gates the
 * requests that need the site. Serial-out requests are built by the serial-out command and sent on
 * the link, and OnSerialOutReply turns the site's replies into kit notifications, matching write
 * acknowledgements to queued tags per port. Event list requests go through the debrief, whose
 * results become the kit's event explorer codes. Commands to the frame are mostly posted, so they
 * run later on the frame's queue; a few are sent so that a following read sees their effect.
 */
#include "trennick/app/night_tess_integration.h"

#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "common/product_registry.h"
#include "tavicore/db_lumo.h"
#include "tavicore/product_key.h"
#include "tavicore/settings_records.h"
#include "tavicore/ui/ui_resources.h"
#include "trennick/app/debrief.h"
#include "trennick/station/station_messages.h"
#include "trennick/station/frame_settings.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/received_video.h"
#include "trennick/link/hw_profile_list.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/serial_out_command.h"
#include "trennick/link/station_info.h"
#include "trennick/panels/receive_snapshot.h"
#include "trennick/record/remote_quad.h"
#include "trennick/video/lumora_remote.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace trennick {

namespace {

// Reads a 16-bit value at a byte offset with memcpy, so the payload needs no alignment. The bytes
// are taken in host order.
WORD get16(const BYTE* p, std::size_t at) {
    WORD v = 0;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}
// The 32-bit counterpart of get16: an unaligned read at a byte offset, in host order.
DWORD get32(const BYTE* p, std::size_t at) {
    DWORD v = 0;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}
// Writes a 16-bit value at a byte offset in host order, with no alignment needed; the caller keeps
// the offset within the buffer.
void put16(BYTE* p, std::size_t at, WORD v) { std::memcpy(p + at, &v, sizeof v); }
// Writes a 32-bit value at a byte offset in host order; the caller keeps the offset plus four
// bytes within the buffer.
void put32(BYTE* p, std::size_t at, DWORD v) { std::memcpy(p + at, &v, sizeof v); }

// Copies a text into a field of `room` bytes, always terminated.
void putText(BYTE* p, std::size_t at, std::string_view text, std::size_t room) {
    // Each field's room is given by the caller, so a text longer than its field is cut to fit the
    // room rather than spilling into the next field.
    fixed_text::Write(reinterpret_cast<char*>(p + at), room, text);
}

// A text field of the payload, read no further than its room.
std::string getText(const BYTE* p, std::size_t at, std::size_t room) {
    // A text that fills its whole room with no zero byte still ends at the room's end, so a full
    // field never reads into the next one.
    return fixed_text::Read(p + at, room);
}

// The fields of the kit's records, by their payload offsets.
namespace remote {
// Each text field ends where the next one starts: the name at 0 with room 50 ends at 50, the phone
// at 50 ends at 100, the connection at 100 with room 100 ends at 200, and the version at 200 ends
// at 300, where the identifier begins with room 255.
constexpr std::size_t kSiteName = 0, kSitePhone = 50, kConnection = 100, kSiteVersion = 200, kSiteId = 300;
// Offsets of the numeric fields that follow the texts; the handlers read or write them as 16-bit
// or 32-bit values according to each property.
constexpr std::size_t kRings = 810, kAdapter = 816, kCamera = 818, kSequenceCamera = 820, kRelay = 822,
                      kRelayValue = 824, kConnected = 828, kRecording = 832, kQuality = 836, kCif = 838,
                      kProperty = 840, kSequence = 844, kSequenceDelay = 848, kInSequence = 852, kArmed = 856,
                      kAutoTrigger = 860, kQuery41 = 866;
}  // namespace remote
namespace action {
// The fields touch end to end: the text at 2 with room 50 ends at 52, the user at 52 with room 30
// ends at 82, the password at 82 ends at 112, and a path read at 2 with room 110 also ends at 112.
constexpr std::size_t kCode = 0, kText = 2, kUser = 52, kPassword = 82, kArgument = 112;
// The window text room of 48 is what ParseParentWindowText keeps of the text it is given.
constexpr std::size_t kTextRoom = 50, kNameRoom = 30, kPathRoom = 110, kWindowTextRoom = 48;
}  // namespace action
namespace file {
// Status, sizes, percentage, kind and rate are 32-bit values four bytes apart; the name at 24 has
// room for 256 bytes.
constexpr std::size_t kStatus = 0, kTotal = 4, kDone = 8, kPercent = 12, kKind = 16, kRate = 20, kName = 24,
                      kNameRoom = 256;
}  // namespace file
namespace port {
// Protocol names start at 20 and may take up to 1000 bytes; the smaller fields in front of it are
// 16-bit or 32-bit as their spacing shows.
constexpr std::size_t kId = 0, kCommandType = 2, kStyle = 4, kBaud = 8, kParity = 12, kDataBits = 14,
                      kStopBits = 16, kProtocol = 20, kProtocolRoom = 1000;
}  // namespace port
namespace write {
// The data at 4 with room 1000 ends at 1004, where the data's length goes; the index and the
// acknowledgement flag follow it.
constexpr std::size_t kPort = 0, kType = 2, kData = 4, kDataRoom = 1000, kLength = 1004, kIndex = 1006, kAck = 1008;
}  // namespace write
namespace read {
// The data read request's fields: the port and five 32-bit values four bytes apart.
constexpr std::size_t kPort = 0, kMax = 2, kMin = 6, kWait = 10, kRecurrence = 14, kAck = 18;
}  // namespace read

// The kit's event explorer codes.
constexpr LONG kEvtExpNoEvent = 1, kEvtExpNotFound = 2, kEvtExpListDownloadFailed = 3, kEvtExpNoConnection = 4,
               kEvtExpInvalidSite = 14, kEvtExpInvalidCamera = 15, kEvtExpInvalidKind = 16,
               kEvtExpKindNotSupported = 17;

// The receive side's transfer kinds that the kit's download types name:
// 1 the event list (kind 2), 2 an event file (kind 1).
LONG transferKindOf(DWORD downloadType) { return downloadType == 1 ? 2 : downloadType == 2 ? 1 : -1; }

}  // namespace

// Splits a text of up to five decimal fields separated by '|' into the window record. Missing
// fields stay 0 and a field that is not a number reads as 0; for example "12|5|6" gives 12, 5, 6,
// 0, 0. The text is first cut to the window text room and at its first zero byte, so a field lying
// past either is never read.
VideoWindowRecord ParseParentWindowText(std::string_view text) {
    text = text.substr(0, std::min(text.size(), action::kWindowTextRoom));
    text = text.substr(0, text.find('\0'));
    LONG values[5] = {};
    std::size_t at = 0;
    for (LONG& value : values) {
        // After a trailing '|' the position equals the text's size, so one more empty field is
        // read as 0; only a position past the end stops the loop here.
        if (at > text.size()) break;
        const std::size_t bar = text.find('|', at);
        const std::string field(text.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at));
        value = static_cast<LONG>(std::strtol(field.c_str(), nullptr, 10));
        // A field without a following bar is the last one, so the remaining values keep their
        // zeros.
        if (bar == std::string_view::npos) break;
        at = bar + 1;
    }
    return {values[0], values[1], values[2], values[3], values[4]};
}

// Turns the kit's escaped text into the bytes to send, looking no further than `room` bytes and
// stopping at the first zero byte. A doubled backslash becomes one backslash, and a backslash
// followed by any other character becomes a zero byte in place of both; for example a, backslash,
// n, b becomes a, zero byte, b. The result may therefore hold zero bytes, so callers use its size,
// never strlen.
std::string UnescapeSerialOutData(const char* text, std::size_t room) {
    std::string out;
    for (std::size_t i = 0; i < room && text[i] != '\0'; ++i) {
        if (text[i] != '\\') {
            out += text[i];
        } else if (i + 1 < room && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else {
            // The escaped character is dropped; at the room's end there is none.
            out += '\0';
            // A backslash followed by the terminating zero keeps that zero unconsumed, so the loop
            // stops on it at the next check.
            if (i + 1 < room && text[i + 1] != '\0') ++i;
        }
    }
    return out;
}

// Maps the kit's quality steps to the frame's rate: 1 gives 0, 6 gives 50, 10 gives 90 and 11
// gives 100. Step 0 would give -10 and anything above 11 goes past 100, so both come back as -1,
// which callers treat as an invalid value.
int RateOfKitQuality(WORD quality) {
    const int rate = 10 * static_cast<int>(quality) - 10;
    return (rate >= 0 && rate <= 98) || rate == 100 ? rate : -1;
}

// Example: rate 45 gives (45 + 5) / 10 + 1 = 6, rate 0 gives 1, and rate 100 gives 11, which the
// clamp holds at 10. The inner min caps the rate at 100 before rounding, so a larger rate cannot
// wrap the result.
WORD KitQualityOfRate(DWORD rate) {
    // To the nearest step; a rate above 90 (the slider goes to 100) is the
    // kit's best quality.
    return static_cast<WORD>(std::clamp<DWORD>((std::min<DWORD>(rate, 100) + 5) / 10 + 1, 1, 10));
}

// Queues the tag of a write that asked for an acknowledgement, at the back of that port's queue.
// The queue keeps at most kKeptPerPort tags; once it is full the oldest one is dropped, so an
// acknowledgement that never came cannot make the queue grow without end.
void SerialOutWriteTags::Sent(WORD port, WORD tag) {
    std::deque<WORD>& waiting = m_waiting[port];
    waiting.push_back(tag);
    if (waiting.size() > kKeptPerPort) waiting.pop_front();
}

// The site's acknowledgement names only its port, so writes are matched in the order they were
// sent: the oldest tag still waiting on the port is taken. A port with nothing waiting answers 0.
WORD SerialOutWriteTags::Acknowledged(WORD port) {
    const auto found = m_waiting.find(port);
    if (found == m_waiting.end() || found->second.empty()) return 0;
    const WORD tag = found->second.front();
    found->second.pop_front();
    return tag;
}

// Removes the first waiting tag equal to the one named by an error reply, so a later
// acknowledgement on the port is not matched to the write that failed. An unknown port or tag
// leaves the queues unchanged.
void SerialOutWriteTags::Failed(WORD port, WORD tag) {
    const auto found = m_waiting.find(port);
    if (found == m_waiting.end()) return;
    std::deque<WORD>& waiting = found->second;
    const auto write = std::find(waiting.begin(), waiting.end(), tag);
    if (write != waiting.end()) waiting.erase(write);
}

// Turns one serial-out reply from the site into the matching kit notification, chosen by its type.
// A negative result code is passed on as 0. Reply types not listed here are ignored.
void NotifySerialOutReply(CTessIntegration& kit, const SerialOutMessage& answer, WORD writeTag) {
    const WORD result = static_cast<WORD>(answer.resultCode < 0 ? 0 : answer.resultCode);
    switch (answer.type) {
    case SO_INITACK:
        kit.NotifySetSerialOutConfigAck(answer.port, result);
        break;
    case SO_GETCONFIGACK:
        // The port record: port, command type (the work mode), style (the
        // direction), baud rate, parity, data bits, stop bits, port type, the
        // protocol's name (the answer names none) and the error.
        kit.NotifyGetSerialOutConfigAck(answer.port, static_cast<WORD>(answer.workMode),
                                        static_cast<WORD>(answer.direction), answer.baudRate,
                                        static_cast<WORD>(answer.parity), static_cast<WORD>(answer.dataBits),
                                        static_cast<WORD>(answer.stopBits), static_cast<WORD>(answer.portType), "",
                                        result);
        // The protocol's name is given as an empty text because this reply does not carry one.
        break;
    case SO_DATAWRITEACK:
        // The tag was chosen by the caller from the per-port queue; it is 0 when no write was
        // waiting on the port.
        kit.NotifySerialOutDataWriteAck(answer.port, writeTag, result);
        break;
    case SO_DATAREADACK: {
        // The text field ends at the data's first zero byte or at its room;
        // the length says what it holds.
        const std::string data(answer.data.begin(), answer.data.end());
        // The data is copied into a string so that c_str() ends in a zero byte. The length counted
        // stops at the first zero byte or after 999 bytes, one less than the data room, whichever
        // comes first.
        const std::size_t carried = strnlen(data.c_str(), write::kDataRoom - 1);
        kit.NotifySerialOutDataRead(answer.port, data.c_str(), static_cast<WORD>(carried), result);
        break;
    }
    case SO_DATAREADCMDACK:
        kit.NotifySerialOutDataReadAck(answer.port, result);
        break;
    case SO_TERMINATEACK:
        kit.NotifyTermSerialOutAck(answer.port, result);
        break;
    case SO_ERRORACK:
        // The error reply's second field is passed on unchanged; OnSerialOutReply also uses it as
        // the tag of the failed write.
        kit.NotifySerialOutError(answer.port, answer.second, result);
        break;
    default:
        break;
    }
}

// The station is put in remote mode at construction, and the serial-out command and the debrief
// live as long as this object does.
CNightTessIntegration::CNightTessIntegration(std::string_view instanceId)
    : CTessIntegration(instanceId),
      m_serialOut(std::make_unique<CSerialOutCommand>()),
      m_debrief(std::make_unique<CDebrief>()) {
    // The mode is set before FillClientInfo runs below, although FillClientInfo writes the remote
    // mode into the information directly.
    SetCurrentMode(kRecorderModeRemote);
    // A site's list may be long: its loading is traced step by step.
    m_debrief->SetLoadProgress([](std::size_t loaded, std::size_t total) {
        // Called by the debrief while it loads a list; the lambda captures nothing, so it stays
        // valid whatever happens to this object.
        LUMO_TRACE(5, "CNightTessIntegration: event list %zu of %zu events loaded", loaded, total);
    });
    // The announcement carries the build number behind the information.
    BYTE info[kTessInfoBytes + sizeof(DWORD)] = {};
    // The buffer is larger than the information by a DWORD, so the 16-bit read right behind the
    // information stays inside it. FillClientInfo zeroes the information and the word behind it
    // before filling them.
    FillClientInfo(info);
    SetInfoValue(get16(info, kTessInfoBytes));
}

CNightTessIntegration::~CNightTessIntegration() = default;

// The tag queues are updated before the kit hears the reply: a write acknowledgement takes the
// oldest waiting tag of its port, and an error reply removes the tag it names, so that tag is
// never matched later.
void CNightTessIntegration::OnSerialOutReply(const SerialOutMessage& answer) {
    WORD tag = 0;
    if (answer.type == SO_DATAWRITEACK) tag = m_writeTags.Acknowledged(answer.port);
    if (answer.type == SO_ERRORACK) m_writeTags.Failed(answer.port, answer.second);
    NotifySerialOutReply(*this, answer, tag);
}

// Writes still waiting when the line drops will never be acknowledged; the queues are emptied
// first, so acknowledgements on a later connection are not matched to writes from an earlier one.
void CNightTessIntegration::NotifyLineDisconnected(DWORD value, const char* text) {
    m_writeTags.Clear();
    CTessIntegration::NotifyLineDisconnected(value, text);
}

// Attaching with a null frame counts as detaching: every kept pointer is cleared, and the link
// handed to the debrief is cleared too, so the debrief never keeps a link the object has
// forgotten.
void CNightTessIntegration::AttachMainFrame(CMainFrame* frame, CPacketConnection* link, bool attach) {
    if (attach && frame != nullptr) {
        m_frame = frame;
        m_link = link;
        // The settings objects and the database are taken from the frame when it is attached; the
        // handlers use these copies, so a frame attached again brings its current ones.
        m_comms = frame->GetCommsSettings();
        m_video = frame->GetVideoSettings();
        m_remoteDB = frame->RemoteDB();
    } else {
        link = nullptr;
        m_frame = nullptr;
        m_link = nullptr;
        m_comms = nullptr;
        m_video = nullptr;
        m_remoteDB = nullptr;
    }
    m_debrief->SetConnection(link);
}

// All three must hold: a link object exists, the target is connected, and the link itself is up.
bool CNightTessIntegration::connected() const {
    return m_link != nullptr && m_link->IsTargetConnected() && m_link->IsLinkUp();
}

// Reads the first hardware profile from the remote database and limits the counts it reports, so
// callers may index adapters, cameras and relays with them. An adapter index past the adapters
// array falls back to adapter 0. Returns false without a database or when none is read; `out` may
// then be only partly filled.
bool CNightTessIntegration::remoteProfile(tagHWProfile& out) const {
    if (m_remoteDB == nullptr) return false;
    if (m_remoteDB->GetHWProfiles(&out, 0) == 0) return false;
    out.adaptersNumber = capCount<WORD>(out.adaptersNumber, kMaxAdapters);
    if (out.currentAdapter >= kMaxAdapters) out.currentAdapter = 0;
    for (tagAdapterBlock& a : out.adapters) {
        a.camerasNumber = capCount<WORD>(a.camerasNumber, kCamerasPerAdapter);
        a.relaysNumber = capCount<WORD>(a.relaysNumber, kRelaysPerAdapter);
    }
    return true;
}

// Fills the announcement's information: the instance's name, the remote mode, and the version's
// three numbers as 16-bit values at 52, 54 and 56. Always returns 0.
LONG CNightTessIntegration::FillClientInfo(BYTE* buffer) {
    // The buffer has room for the build word behind the information.
    std::memset(buffer, 0, kTessInfoBytes + sizeof(WORD));
    // The instance id is what the window title carries behind its fixed part.
    putText(buffer, 0, WindowTitle().substr(sizeof kTessWindowTitle - 1), 50);
    put16(buffer, kTessInfoModeOffset, kRecorderModeRemote);
    // The numbers of the version text, from its first digit ("Version 1.0").
    const std::string version = UiString(kStrProgramVersion);
    // Parsing starts at the first digit, so a leading word is skipped. A text with no digit leaves
    // all three numbers zero, as the memset left them.
    const std::size_t digit = version.find_first_of("0123456789");
    unsigned major = 0, minor = 0, build = 0;
    // sscanf counts every number it reads; even just a major number is enough, and the numbers not
    // read stay 0. For example "Version 2.5" writes 2, 5 and 0.
    if (digit != std::string::npos && std::sscanf(version.c_str() + digit, "%u.%u.%u", &major, &minor, &build) >= 1) {
        put16(buffer, 52, static_cast<WORD>(major));
        put16(buffer, 54, static_cast<WORD>(minor));
        put16(buffer, 56, static_cast<WORD>(build));
    }
    return 0;
}

// The recorder takes no locks from the kit.
LONG CNightTessIntegration::SetOwnerLock(DWORD, DWORD) { return TESS_METHOD_UNSUPPORTED; }
LONG CNightTessIntegration::SetSecondOwnerLock(DWORD, DWORD) { return TESS_METHOD_UNSUPPORTED; }

// A base class refusal is returned unchanged. Only mode 0, the 16-bit value at offset 2, is
// accepted; it shuts the recorder down.
LONG CNightTessIntegration::OnChangeMode(DWORD clientId, BYTE* payload) {
    if (const LONG base = CTessIntegration::OnChangeMode(clientId, payload); base != 0) return base;
    if (m_frame == nullptr || m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    if (get16(payload, 2) != 0) return TESS_ERROR_CHANGE_MODE;
    // Mode 0: the recorder ends, hanging up first.
    if (connected()) platform::PostMessage(m_frame->Hwnd(), kMsgTessDisconnect, 0, 0);
    platform::PostMessage(m_frame->Hwnd(), WM_COMMAND, ID_APP_EXIT_CMD, 0);
    return 0;
}

// The snapshot settings are the operator's: the snapshot dialog keeps them,
// and the kit reads and changes the same ones.
LONG CNightTessIntegration::OLGetProperty(DWORD, BYTE* p) {
    // Compression goes out as 0 or 1 whatever value is stored; resolution and quality are copied
    // as they are.
    const SnapshotChoice s = ReadSnapshotChoice();
    put16(p, 0, s.resolution);
    put32(p, 4, s.compression != 0 ? 1 : 0);
    put16(p, 8, s.quality);
    return 0;
}

// The stored choice is read first, so any of its fields not set here keep their values.
// Compression is stored as 0 or 1 whatever nonzero value the kit sends.
LONG CNightTessIntegration::OLSetProperty(DWORD, BYTE* p) {
    SnapshotChoice s = ReadSnapshotChoice();
    s.resolution = get16(p, 0);
    s.compression = get32(p, 4) != 0 ? 1 : 0;
    s.quality = get16(p, 8);
    WriteSnapshotChoice(s);
    return 0;
}

// Without a connection or a profile the request still succeeds, with an adapter count of 0, which
// tells the kit there is nothing to show.
LONG CNightTessIntegration::OLGetGroupProperty(DWORD, BYTE* p) {
    if (m_remoteDB == nullptr) return TESS_ERROR_SERVER_INIT;
    tagHWProfile profile{};
    if (!connected() || !remoteProfile(profile)) {
        put16(p, 2, 0);
        return 0;
    }
    put16(p, 2, profile.adaptersNumber);
    WORD adapter = get16(p, 0);
    // An adapter index past the count falls back to the current adapter rather than failing;
    // remoteProfile has already kept the current one inside the array.
    if (adapter >= profile.adaptersNumber) adapter = profile.currentAdapter;
    const tagAdapterBlock& a = profile.adapters[adapter];
    put16(p, 54, a.contrast);
    put16(p, 56, a.brightness);
    put16(p, 58, a.hue);
    put16(p, 60, a.saturation);
    put16(p, 62, a.videoStandard);
    // The selected input is kept zero-based, so the kit receives it counted from 1: input 0 goes
    // out as 1.
    put16(p, 64, static_cast<WORD>(a.selectedInput + 1));
    return 0;
}

LONG CNightTessIntegration::OLGetCameraInformation(DWORD, BYTE* p) {
    // ENTER and LEAVE are traced around the work, so a trace shows how long the count took.
    LUMO_TRACE(3, "ENTER %s", "CNightTessIntegration::OLGetCameraInformation");
    LONG answer = cameraCount(p);
    LUMO_TRACE(3, "LEAVE %s", "CNightTessIntegration::OLGetCameraInformation");
    return answer;
}

// The relay information request answers with the same camera count as the camera request.
LONG CNightTessIntegration::OLGetRelayInformation(DWORD, BYTE* p) { return cameraCount(p); }

// Requests 6 and 14 answer the camera count of an adapter.
LONG CNightTessIntegration::cameraCount(BYTE* p) {
    if (m_remoteDB == nullptr) return TESS_ERROR_SERVER_INIT;
    tagHWProfile profile{};
    if (!connected() || !remoteProfile(profile)) {
        put16(p, 4, 0);
        return 0;
    }
    const WORD adapter = get16(p, 0);
    // Unlike the group property, an adapter past the count is refused, not replaced by the current
    // one.
    if (adapter >= profile.adaptersNumber) return TESS_ERROR_INVALID_VALUE;
    put16(p, 4, profile.adapters[adapter].camerasNumber);
    return 0;
}

LONG CNightTessIntegration::OLGetRemoteProperty(DWORD, BYTE* p) {
    if (m_frame == nullptr || m_link == nullptr || m_remoteDB == nullptr) return TESS_ERROR_SERVER_INIT;
    // The property number sits in the payload's kProperty field; each case writes only the fields
    // that property uses and leaves the rest unchanged.
    const WORD property = get16(p, remote::kProperty);
    const bool up = connected();
    BYTE site[kSiteInfoBytes] = {};
    switch (property) {
    case 10:
    case 11:
    case 14: {
        tagHWProfile profile{};
        // Without a connection, the adapter, camera and connected fields are zeroed before the
        // error is returned, so the kit does not read stale values.
        if (!up || !remoteProfile(profile)) {
            put16(p, remote::kAdapter, 0);
            put16(p, remote::kCamera, 0);
            put32(p, remote::kConnected, 0);
            return TESS_ERROR_DISCONNECTED;
        }
        const WORD adapter = profile.currentAdapter;
        const tagAdapterBlock& a = profile.adapters[adapter];
        put32(p, remote::kConnected, 1);
        put16(p, remote::kAdapter, adapter);
        put16(p, remote::kCamera, a.selectedInput);
        if (property == 14) {
            // The output's on or off, where this station keeps it when the
            // kit or the toolbar sets it.
            const auto relay = static_cast<SHORT>(get16(p, remote::kRelay));
            // The relay number is read as a signed 16-bit value, so a value of 0x8000 or more is
            // negative and refused together with numbers past the adapter's relay count.
            if (relay < 0 || relay >= a.relaysNumber) return TESS_ERROR_INVALID_CAMERA_INDEX;
            put32(p, remote::kRelayValue, a.relays[relay].status);
        }
        return 0;
    }
    case 12:
        // The frame's rate is turned into the kit's step, so a quality set from the slider reads
        // back as the nearest step.
        put16(p, remote::kQuality, KitQualityOfRate(m_frame->Quality()));
        return 0;
    case 13:
        put32(p, remote::kRecording, m_frame->IsRecording() ? 1 : 0);
        return 0;
    case 15:
    case 16:
    case 23:
        if (!up) return TESS_ERROR_DISCONNECTED;
        // The site information holds the identifier at 0, the name at 256 and the phone at 512,
        // each with room for 256 bytes; the kit's fields are smaller, so longer values are cut.
        m_frame->GetSiteInfo(site);
        if (property == 15) putText(p, remote::kSiteName, getText(site, 256, 256), 50);
        if (property == 16) putText(p, remote::kSitePhone, getText(site, 512, 256), 50);
        if (property == 23) putText(p, remote::kSiteId, getText(site, 0, 256), 255);
        return 0;
    case 17:
        if (!up) return TESS_ERROR_DISCONNECTED;
        // The connection text is copied into a 100-byte field, which ends where the site's version
        // begins.
        putText(p, remote::kConnection, m_frame->CurrentConnectionText(), 100);
        return 0;
    case 18:
        if (m_comms == nullptr) return TESS_ERROR_SERVER_INIT;
        // The ring count is cut to 16 bits; OLSetRemoteProperty only ever stores counts from 1 to
        // 255.
        put16(p, remote::kRings, static_cast<WORD>(m_comms->RingsCount));
        return 0;
    case 24: {
        if (!up) return TESS_ERROR_DISCONNECTED;
        const StationInfoBlock info = m_link->GetRemoteStationInfo();
        // The site's version text is read out of the station information block at byte 258 with
        // room for 256 bytes, then cut to the kit's 100-byte field.
        putText(p, remote::kSiteVersion, getText(reinterpret_cast<const BYTE*>(&info), 258, 256), 100);
        return 0;
    }
    case 8:
    case 9: {
        // The remote window's picture: 2 for CIF; no window shows no picture.
        const CRemoteWnd* window = remoteWindow();
        put16(p, remote::kCif, window != nullptr && window->IsCifSize() ? 2 : 0);
        return 0;
    }
    case 19: {
        // The quad view as the remote window shows it: the site's quad input
        // or the split view of the cycle.
        const CRemoteWnd* window = remoteWindow();
        put32(p, remote::kSequence, window != nullptr && window->QuadViewShown() ? 1 : 0);
        return 0;
    }
    case 25: {
        const CRemoteWnd* window = remoteWindow();
        if (window == nullptr) return TESS_ERROR_SERVER_INIT;
        put32(p, remote::kAutoTrigger, window->AutoTriggerTracking() ? 1 : 0);
        return 0;
    }
    default:
        // Properties not listed here are reported as unreadable, not as unsupported.
        return TESS_ERROR_READ_PROPERTY;
    }
}

// Goes from the frame through its video coordinator to the remote window; null whenever any link
// in that chain is missing, so callers must check it.
CRemoteWnd* CNightTessIntegration::remoteWindow() const {
    CVideoMain* videoMain = m_frame != nullptr ? m_frame->VideoMain() : nullptr;
    return videoMain != nullptr ? videoMain->RemoteWnd() : nullptr;
}

// Every property checks these four objects first, although most cases use only some of them.
LONG CNightTessIntegration::OLSetRemoteProperty(DWORD, BYTE* p) {
    if (m_frame == nullptr || m_comms == nullptr || m_frame->VideoMain() == nullptr ||
        m_frame->RemoteCapture() == nullptr) {
        return TESS_ERROR_SERVER_INIT;
    }
    CLumoraRemote& capture = *m_frame->RemoteCapture();
    const WORD property = get16(p, remote::kProperty);
    const platform::HWND frame = m_frame->Hwnd();
    switch (property) {
    case 8:
    case 9:
        if (!connected()) return TESS_ERROR_DISCONNECTED;
        // Properties 8 and 9 post the same commands that remote actions 8 and 9 post.
        platform::PostMessage(frame, WM_COMMAND, property == 8 ? 133 : 134, 0);
        return 0;
    case 10:
    case 14: {
        if (!connected()) return TESS_ERROR_DISCONNECTED;
        tagHWProfile profile{};
        if (!remoteProfile(profile)) return TESS_ERROR_SERVER_INIT;
        const WORD adapter = profile.currentAdapter;
        const tagAdapterBlock& a = profile.adapters[adapter];
        if (property == 10) {
            const auto camera = static_cast<SHORT>(get16(p, remote::kCamera));
            if (camera < 0 || camera >= a.camerasNumber) return TESS_ERROR_INVALID_CAMERA_INDEX;
            // Picked as the window's camera button picks it: the split view and
            // the automatic switching stop, and the toolbar (its Quad button
            // up), the title and the PTZ panel show the camera.
            if (CRemoteWnd* window = remoteWindow()) {
                return window->SelectCamera(static_cast<WORD>(camera)) ? 0 : TESS_ERROR_WRITE_PROPERTY;
            }
            // Without a remote window, the camera is set on the capture directly and the received
            // video's split mode is turned off, which is what picking a camera in the window would
            // also do.
            if (!capture.SetVideoInput(adapter, static_cast<WORD>(camera), 0)) return TESS_ERROR_WRITE_PROPERTY;
            if (CReceivedVideo* video = m_frame->ReceivedVideo()) video->Recorder().SetSplitMode(FALSE);
            return 0;
        }
        // Outputs are counted by the adapter's relays.
        const auto relay = static_cast<SHORT>(get16(p, remote::kRelay));
        if (relay < 0 || relay >= a.relaysNumber) return TESS_ERROR_INVALID_CAMERA_INDEX;
        const WORD value = get16(p, remote::kRelayValue);
        // An output is only on or off, so 0 and 1 are the only values accepted.
        if (value > 1) return TESS_ERROR_INVALID_VALUE;
        if (!capture.SetDigitalOutput(adapter, static_cast<WORD>(relay), value)) return TESS_ERROR_WRITE_PROPERTY;
        // The site does not answer a set output: the profile of the site
        // that this station keeps takes what was asked, as the toolbar's
        // relay buttons do, and the buttons show it.
        profile.adapters[adapter].relays[relay].status = value;
        // The profile changed here is the one remoteProfile read, with its counts already limited;
        // it is written back whole.
        m_remoteDB->UpdateHWProfiles(&profile, nullptr);
        if (CRemoteWnd* window = remoteWindow()) window->UpdateLumoraBar();
        return 0;
    }
    case 12: {
        const int value = RateOfKitQuality(get16(p, remote::kQuality));
        if (value < 0) return TESS_ERROR_INVALID_VALUE;
        // Step 0 and steps above 11 are invalid; for example step 6 sets a rate of 50.
        return m_frame->SetQuality(static_cast<WPARAM>(value)) ? 0 : TESS_ERROR_SERVER_INIT;
    }
    case 13: {
        // Served at once, not posted: a read that follows (or a second set
        // that comes before the frame served a posted one) sees the state set.
        const bool on = get32(p, remote::kRecording) != 0;
        if (on != m_frame->IsRecording()) {
            // Nothing is sent when the frame is already in the state asked for, so repeating the
            // same set is harmless.
            platform::SendMessage(frame, WM_COMMAND, on ? ID_RECORD_START : ID_RECORD_STOP, 0);
        }
        return 0;
    }
    case 18: {
        const WORD rings = get16(p, remote::kRings);
        // Counts outside 1 to 255 are refused and the stored count stays as it was.
        if (rings < 1 || rings > 255) return TESS_ERROR_INVALID_VALUE;
        m_comms->RingsCount = rings;
        return 0;
    }
    case 19: {
        // Served at once, not posted: the state wanted is in the record, and
        // a read that follows sees it.
        CRemoteWnd* window = remoteWindow();
        if (window == nullptr) return TESS_ERROR_SERVER_INIT;
        window->ShowQuadView(get32(p, remote::kSequence) != 0);
        return 0;
    }
    case 20:
        // The delay is passed as the kit sent it; a refusal from the frame is reported as an
        // initialisation error.
        return m_frame->SetSequenceDelay(get32(p, remote::kSequenceDelay)) ? 0 : TESS_ERROR_SERVER_INIT;
    case 21: {
        CRemoteQuad* quad = m_frame->SplitView();
        if (quad == nullptr) return TESS_ERROR_SERVER_INIT;
        // The split view keeps the cycle of its first cameras; others are refused.
        const WORD camera = get16(p, remote::kSequenceCamera);
        // The check runs before the call, so the split view is never given a camera index it
        // cannot hold.
        if (camera >= kQuadCameras) return TESS_ERROR_INVALID_CAMERA_INDEX;
        quad->SetCameraInSequence(camera, get32(p, remote::kInSequence) != 0 ? TRUE : FALSE);
        return 0;
    }
    case 25: {
        CRemoteWnd* window = remoteWindow();
        if (window == nullptr) return TESS_ERROR_SERVER_INIT;
        // The window's own switch: it turns the tracking the other way.
        if (window->AutoTriggerTracking() != (get32(p, remote::kAutoTrigger) != 0)) window->OnCommand(ID_RW_TRACKING);
        return 0;
    }
    default:
        // Properties not listed here are reported as unsupported, unlike the read side, which
        // reports them as unreadable.
        return TESS_METHOD_UNSUPPORTED;
    }
}

LONG CNightTessIntegration::OLRemoteAction(DWORD, BYTE* p) {
    if (m_frame == nullptr || m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    const platform::HWND frame = m_frame->Hwnd();
    const WORD code = get16(p, action::kCode);
    // Actions 2 to 4 need the site: a snapshot, a file sent or a hold all go over the line, so
    // they fail at once without a connection.
    const bool needsConnection = code >= 2 && code <= 4;
    if (needsConnection && !connected()) return TESS_ERROR_DISCONNECTED;
    switch (code) {
    case 0:
        // Dialling while connected does nothing and still succeeds, so the kit may ask for a
        // connection it already has.
        if (!connected()) {
            m_frame->Dial(getText(p, action::kText, action::kTextRoom), getText(p, action::kUser, action::kNameRoom),
                          getText(p, action::kPassword, action::kNameRoom));
        }
        return 0;
    case 1:
        // The hang-up is posted even without a connection; the frame handles it either way.
        platform::PostMessage(frame, kMsgTessDisconnect, 0, 0);
        return 0;
    case 2: {
        const SnapshotChoice s = ReadSnapshotChoice();
        // The snapshot is asked for with the same choices that OLGetProperty reports and
        // OLSetProperty changes.
        m_link->SendGetSnapshot(s.resolution, s.compression != 0 ? 1 : 0, s.quality);
        return 0;
    }
    case 3: {
        // Only a file that can be read is queued, and the kit hears at once
        // when one cannot: a kit request never opens a box. What the site
        // does with a queued file the kit hears when its send ends.
        const std::string path = getText(p, action::kText, action::kPathRoom);
        std::error_code error;
        // The file must be a regular file and readable by this process; any error from the
        // filesystem check counts as not sendable.
        if (path.empty() || !std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), R_OK) != 0) {
            LUMO_TRACE(3, "CNightTessIntegration::TransferFile %s cannot be sent", path.c_str());
            return TESS_ERROR_OPERATION_FAILED;
        }
        return m_frame->SendFile(path, "") ? 0 : TESS_ERROR_OPERATION_FAILED;
    }
    case 4: {
        const bool hold = get16(p, action::kArgument) != 0;
        // The command names the state wanted and the frame compares it with
        // the hold when it serves it: two requests that come before it served
        // the first both take effect, in order (compared now, the second
        // would still see the hold of before the first).
        platform::PostMessage(frame, WM_COMMAND, ID_HOLD_CALL, hold ? kHoldCallWantedOn : kHoldCallWantedOff);
        return 0;
    }
    case 5: {
        const VideoWindowRecord record =
            ParseParentWindowText(getText(p, action::kText, action::kWindowTextRoom));
        LUMO_TRACE(5, "CNightTessIntegration::SetRemoteHWNDAndRect() hWnd=%ld left=%ld top=%ld right=%ld bottom=%ld\n",
                   long(record.hwnd), long(record.left), long(record.top), long(record.right), long(record.bottom));
        // The record is posted with ownership, so the frame takes it and the local copy made here
        // may go away as soon as the call returns.
        platform::PostMessageOwned(frame, kMsgVideoWindowRecord, 0, std::make_unique<VideoWindowRecord>(record));
        return 0;
    }
    case 6:
    case 7:
        // Action 6 posts 0 and action 7 posts 1 with the same message.
        platform::PostMessage(frame, kMsgShowHideUi, code == 6 ? 0 : 1, 0);
        return 0;
    case 8:
    case 9:
        platform::PostMessage(frame, WM_COMMAND, code == 8 ? 133 : 134, 0);
        return 0;
    case 26:
        // Any nonzero argument mutes the audio; 0 turns the sound back on.
        m_frame->SetAudioOutMute(get16(p, action::kArgument) != 0 ? 1 : 0);
        return 0;
    default:
        return TESS_METHOD_UNSUPPORTED;
    }
}

LONG CNightTessIntegration::OLIsDeviceConnected(DWORD, BYTE* p) {
    if (m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    // Needs only the link: the answer is 0 or 1 and is written even while disconnected.
    put32(p, remote::kConnected, connected() ? 1 : 0);
    return 0;
}

LONG CNightTessIntegration::OLGetFileStatus(DWORD, BYTE* p) {
    if (m_frame == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    std::string name;
    LONG status = 0, kind = 0, rate = 0;
    DWORD percent = 0;
    ULONGLONG total = 0, done = 0;
    // Sizes are 64-bit on the receive side but 32-bit in the record; below they are capped, so a 5
    // GiB transfer reports 0xFFFFFFFF for both total and done once they pass that value.
    m_frame->GetFileStatus(&name, &status, &percent, &total, &done, &kind, &rate);
    put32(p, file::kStatus, static_cast<DWORD>(status));
    put32(p, file::kTotal, static_cast<DWORD>(std::min<ULONGLONG>(total, 0xFFFFFFFFu)));
    put32(p, file::kDone, static_cast<DWORD>(std::min<ULONGLONG>(done, 0xFFFFFFFFu)));
    put32(p, file::kPercent, percent);
    put32(p, file::kKind, static_cast<DWORD>(kind));
    put32(p, file::kRate, static_cast<DWORD>(rate));
    // The name field starts at 24 with room 256; a longer name is cut.
    putText(p, file::kName, name, file::kNameRoom);
    return 0;
}

LONG CNightTessIntegration::OLGetFileInformation(DWORD, BYTE* p) {
    if (m_frame == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    const std::string path = getText(p, file::kName, file::kNameRoom);
    WORD adapter = 0, camera = 0;
    DWORD snapshots = 0, eventTime[2] = {}, endValues[2] = {};
    // The file is named by the same payload field that OLGetFileStatus writes, and the answer
    // overwrites the payload's front with adapter, camera, snapshot count and two pairs of 32-bit
    // values.
    m_frame->GetFileDetails(path.c_str(), &adapter, &camera, &snapshots, eventTime, endValues);
    put16(p, 0, adapter);
    put16(p, 2, camera);
    put32(p, 4, snapshots);
    put32(p, 8, eventTime[0]);
    put32(p, 12, eventTime[1]);
    put32(p, 16, endValues[0]);
    put32(p, 20, endValues[1]);
    return 0;
}

LONG CNightTessIntegration::OLCancelFileReceiving(DWORD) {
    if (m_frame == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    // Only asks for the cancel; the frame ends the receive when it handles the message.
    platform::PostMessage(m_frame->Hwnd(), kMsgCancelFileReceive, 0, 0);
    return 0;
}

LONG CNightTessIntegration::OLGetDeviceStatus(BYTE* p) {
    if (m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    // Needs only the link and answers even while disconnected.
    put32(p, 0, static_cast<DWORD>(m_link->GetStatusCode()));
    return 0;
}

LONG CNightTessIntegration::OLIsSysArm(BYTE* p) {
    if (m_frame == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    DWORD armed = 0;
    // Sent, not posted: the frame fills `armed` before the call returns, so the value written
    // below is the current one.
    platform::SendMessage(m_frame->Hwnd(), kMsgIsSysArm, 0, reinterpret_cast<LPARAM>(&armed));
    put32(p, remote::kArmed, armed);
    return 0;
}

LONG CNightTessIntegration::OLArmSys() {
    if (m_frame == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    // Arming and disarming are posted, so an IsSysArm that follows at once may still see the old
    // state.
    platform::PostMessage(m_frame->Hwnd(), kMsgTessArm, 0, 0);
    return 0;
}

LONG CNightTessIntegration::OLDisarmSys() {
    if (m_frame == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    platform::PostMessage(m_frame->Hwnd(), kMsgTessDisarm, 0, 0);
    return 0;
}

// Answers address:port, where the address is this host's first IPv4 address and the port is the
// ZoNetPort setting. A missing setting leaves the port empty, so the text ends with the colon. On
// failure `text` is left untouched and an error code is returned.
LONG CNightTessIntegration::OLGetReceiverID(DWORD, char* text) {
    LUMO_TRACE(3, "ENTER %s", "CNightTessIntegration::OLGetReceiverID");
    char port[101] = {};
    DWORD size = sizeof port - 1;
    CKcReg reg = ProductKey("Video\\Network");
    if (!reg.GetString(nullptr, "ZoNetPort", port, &size)) port[0] = '\0';
    // Terminated by hand as well, since a string read from the settings may fill the buffer to its
    // end.
    port[sizeof port - 1] = '\0';
    LONG answer = 0;
    char host[256] = {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (m_link == nullptr) {
        answer = TESS_ERROR_SERVER_INIT;
    } else if (::gethostname(host, sizeof host - 1) != 0 || ::getaddrinfo(host, nullptr, &hints, &found) != 0 ||
               found == nullptr) {
        answer = TESS_ERROR_GET_RECEIVERID;
    } else {
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, address,
                    sizeof address);
        // The text is limited to kReceiverIdRoom bytes, so a long port setting is cut.
        std::snprintf(text, kReceiverIdRoom, "%s:%s", address, port);
    }
    // The address list is freed on every path that received one, including the ones that return an
    // error.
    if (found != nullptr) ::freeaddrinfo(found);
    LUMO_TRACE(3, "LEAVE %s", "CNightTessIntegration::OLGetReceiverID");
    return answer;
}

// Requests 41 and 42 need the link and the video coordinator; the frame makes
// the coordinator with itself, so an attached frame (a link) always has one.
LONG CNightTessIntegration::OLReserved41(DWORD, BYTE* p) {
    if (m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    // Writes a single byte at kQuery41, leaving the rest of the payload as it came.
    p[remote::kQuery41] = 1;
    return 0;
}

// Even when connected the request is unsupported; the link and connection checks only decide which
// error the kit sees.
LONG CNightTessIntegration::OLSequenceMode(DWORD, BYTE*) {
    if (m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    return TESS_METHOD_UNSUPPORTED;
}

LONG CNightTessIntegration::OLEventExpOpen(DWORD, BYTE* p) {
    if (m_link == nullptr || m_remoteDB == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    tagHWProfile profile{};
    if (!remoteProfile(profile)) return TESS_ERROR_SERVER_INIT;
    // The adapter the explorer opens on is the site's current one.
    put16(p, remote::kAdapter, profile.currentAdapter);
    return 0;
}

LONG CNightTessIntegration::OLGetEventMode(DWORD, BYTE* p) {
    if (m_frame == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    // The frame's record modes 1 and 2 go out as the kit's flags 0 and 1; any other mode is
    // reported as an invalid event mode.
    switch (m_frame->RecordMode()) {
    case 1:
        put16(p, 0, 0);
        return 0;
    case 2:
        put16(p, 0, 1);
        return 0;
    default:
        return TESS_ERROR_INVALID_EVENT_MODE_VALUE;
    }
}

LONG CNightTessIntegration::OLSetEventMode(DWORD, BYTE* p) {
    if (m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    const WORD flag = get16(p, 0);
    if (flag > 1) return TESS_ERROR_INVALID_EVENT_MODE_VALUE;
    // A mode the line did not take is as good as a lost connection to the kit.
    if (m_link->SendSetRecordMode(flag == 0 ? 1 : 2) == 0) return TESS_ERROR_DISCONNECTED;
    return 0;
}

LONG CNightTessIntegration::OLFreeEvents(DWORD) {
    if (m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    // A send of zero or fewer bytes counts as a failed write.
    return m_link->SendFreeEventsForRec() > 0 ? 0 : TESS_ERROR_WRITE_PROPERTY;
}

// Sends the message the serial-out command last built. A failed build or an empty message is a
// write error and nothing is sent. Callers must have checked m_link, which is used here without a
// check.
LONG CNightTessIntegration::sendSerialOut(bool built, WORD length) {
    if (!built || length == 0) return TESS_ERROR_WRITE_PROPERTY;
    return m_link->SendSerialOutCommand(m_serialOut->Message(), length) > 0 ? 0 : TESS_ERROR_WRITE_PROPERTY;
}

LONG CNightTessIntegration::OLSetSerialOutConfig(DWORD, BYTE* p) {
    if (m_serialOut == nullptr || m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    WORD length = 0;
    // The arguments are read from their own offsets, so their order in the call differs from their
    // order in the payload.
    const BOOL built = m_serialOut->BuildSetSerialOutConfig(get16(p, port::kId), get16(p, port::kStyle),
                                                            get32(p, port::kBaud), get16(p, port::kDataBits),
                                                            get16(p, port::kParity), get16(p, port::kStopBits), length);
    return sendSerialOut(built != FALSE, length);
}

LONG CNightTessIntegration::OLGetSerialOutConfig(DWORD, BYTE* p) {
    if (m_serialOut == nullptr || m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    WORD length = 0;
    const BOOL built = m_serialOut->BuildGetSerialOutConfig(get16(p, port::kId), length);
    return sendSerialOut(built != FALSE, length);
}

LONG CNightTessIntegration::OLSerialOutWrite(DWORD, BYTE* p) {
    if (m_serialOut == nullptr || m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    // The protocol's name is the text at offset 20, cut at 1000 bytes; a set-protocol message is
    // built from it.
    const std::string protocol = getText(p, port::kProtocol, port::kProtocolRoom);
    WORD length = 0;
    const BOOL built = m_serialOut->BuildSetSerialOutProtocol(protocol.c_str(), length);
    return sendSerialOut(built != FALSE, length);
}

LONG CNightTessIntegration::OLSerialOutDataWrite(DWORD, BYTE* p) {
    if (m_serialOut == nullptr || m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    const char* command = reinterpret_cast<const char*>(p + write::kData);
    LUMO_TRACE(1, "CNightTessIntegration::OLSerialOutDataWrite Command is: %s time is %d",
               getText(p, write::kData, write::kDataRoom).c_str(), 0);
    // The raw text is traced first, then the unescaped bytes; the unescaped length goes back into
    // the payload's length field, so the kit sees how many bytes were sent.
    const std::string data = UnescapeSerialOutData(command, write::kDataRoom);
    put16(p, write::kLength, static_cast<WORD>(data.size()));
    LUMO_TRACE(3, "CNightTessIntegration::OLSerialOutDataWrite Size is %d ", static_cast<int>(data.size()));
    for (std::size_t i = 0; i < data.size(); ++i) {
        LUMO_TRACE(5, "CNightTessIntegration::OLSerialOutDataWrite data[%d] = %0x", static_cast<int>(i),
                   static_cast<unsigned>(static_cast<BYTE>(data[i])));
    }
    WORD length = 0;
    const BOOL built = m_serialOut->BuildSerialOutDataWrite(
        get16(p, write::kPort), get32(p, write::kAck) != 0 ? TRUE : FALSE, get16(p, write::kType),
        get16(p, write::kIndex), reinterpret_cast<const BYTE*>(data.data()), static_cast<WORD>(data.size()), length);
    const LONG answer = sendSerialOut(built != FALSE, length);
    // The site's acknowledgement will name the port only.
    if (answer == 0 && get32(p, write::kAck) != 0) m_writeTags.Sent(get16(p, write::kPort), get16(p, write::kIndex));
    return answer;
}

LONG CNightTessIntegration::OLSerialOutDataRead(DWORD, BYTE* p) {
    if (m_serialOut == nullptr || m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    const DWORD maximum = get32(p, read::kMax);
    WORD length = 0;
    // The 32-bit minimum and maximum are capped to 16 bits: a maximum of 70000 is sent as 65535.
    const BOOL built = m_serialOut->BuildSerialOutDataRead(
        get16(p, read::kPort), get32(p, read::kAck) != 0 ? TRUE : FALSE, 0, get32(p, read::kWait) != 0 ? TRUE : FALSE,
        get32(p, read::kRecurrence) != 0 ? TRUE : FALSE, static_cast<WORD>(std::min<DWORD>(get32(p, read::kMin), 0xFFFF)),
        static_cast<WORD>(std::min<DWORD>(maximum, 0xFFFF)), length);
    return sendSerialOut(built != FALSE, length);
}

LONG CNightTessIntegration::OLTermSerialOut(DWORD, BYTE* p) {
    if (m_serialOut == nullptr || m_link == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    WORD length = 0;
    const BOOL built = m_serialOut->BuildTermSerialOut(get16(p, port::kId), length);
    return sendSerialOut(built != FALSE, length);
}

// Shared by the kit's query and the notification: it reads the serial-out data of the current
// adapter from the kept profile. A protocol with no name is reported as "None", never as an empty
// text.
LONG CNightTessIntegration::activeProtocol(WORD& number, std::string& name) const {
    if (m_serialOut == nullptr || m_link == nullptr || m_remoteDB == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    tagHWProfile profile{};
    if (!remoteProfile(profile)) return TESS_ERROR_SERVER_INIT;
    const tagAdapterDeviceData data = readDeviceData(profile.adapters[profile.currentAdapter]);
    number = data.serialOut.commandType;
    name = fixed_text::Read(data.serialOut.protocolName, sizeof data.serialOut.protocolName);
    if (name.empty()) name = "None";
    return 0;
}

LONG CNightTessIntegration::OLGetActiveProtocol(DWORD, BYTE* p) {
    WORD number = 0;
    std::string name;
    const LONG answer = activeProtocol(number, name);
    if (answer != 0) return answer;
    // The command type and name are written only on success; on any error the payload is left as
    // it came.
    put16(p, port::kCommandType, number);
    putText(p, port::kProtocol, name, port::kProtocolRoom);
    return 0;
}

void CNightTessIntegration::NotifyActiveProtocol() {
    WORD number = 0;
    std::string name;
    // Without a connection or profile nothing is sent; the kit simply hears nothing.
    if (activeProtocol(number, name) != 0) return;
    NotifySetActiveProtocol(number, name.c_str(), 0);
}

// Passes 0xFFFF and 0 to the mode change notification unchanged.
void CNightTessIntegration::BroadcastReset() { NotifyBeforeModeChanged(0xFFFF, 0); }

namespace {

// The event list's results as the kit's event explorer codes.
LONG eventListAnswer(int result, bool handleLookup = false) {
    // Debrief results become the kit's event explorer codes. When handleLookup is set, a missing
    // link becomes not found instead of no connection; results not listed here also become not
    // found.
    switch (result) {
    case kDebriefDone: return 0;
    case kDebriefNoLink: return handleLookup ? kEvtExpNotFound : kEvtExpNoConnection;
    case kDebriefNoFolder:
    case kDebriefNoListFile:
    case kDebriefNoListHead: return kEvtExpListDownloadFailed;
    case kDebriefNoEvent: return kEvtExpNoEvent;
    case kDebriefOtherStation: return kEvtExpInvalidSite;
    case kDebriefNoSuchEvent: return kEvtExpNotFound;
    case kDebriefOtherKind: return kEvtExpInvalidKind;
    case kDebriefOtherCamera: return kEvtExpInvalidCamera;
    default: return kEvtExpNotFound;
    }
}

}  // namespace

// Opens an event list of the connected site. The 32-bit type at 4 picks the kind: 2 gives 2, 3
// gives 0x20, 4 gives 0x40, and any other value gives 1. The requested site is the text at 24 with
// room 260, the camera the 16-bit value at 0.
LONG CNightTessIntegration::OLEventExpOpenList(DWORD, BYTE* p) {
    if (m_frame == nullptr || m_remoteDB == nullptr || m_debrief == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    const DWORD type = get32(p, 4);
    // On a link of protocol version 2 only type 1 can be opened; any other type is refused with
    // the kit's kind not supported code.
    if (m_link->GetProtocolVersion() == 2 && type != 1) return kEvtExpKindNotSupported;
    const DWORD kind = type == 2 ? 2 : type == 3 ? 0x20 : type == 4 ? 0x40 : 1;
    tagHWProfile profile{};
    if (!remoteProfile(profile)) return TESS_ERROR_SERVER_INIT;
    BYTE site[kSiteInfoBytes] = {};
    m_frame->GetSiteInfo(site);
    // The connected site's identifier is passed twice: once as the station whose events are wanted
    // and once as the folder they lie in.
    const std::string connectedId = getText(site, 0, 256);
    const std::string requested = getText(p, 24, 260);
    // The site's events lie in the folder its identifier names.
    return eventListAnswer(m_debrief->Open(connectedId.c_str(), requested.c_str(), kind, get16(p, 0),
                                           profile.currentAdapter, connectedId.c_str()));
}
LONG CNightTessIntegration::OLDownloadEventList(DWORD) {
    if (m_debrief == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    const int result = m_debrief->DownloadEventList();
    // The frame is told only when the debrief took the request.
    if (result == kDebriefDone) ListDownloadAsked();
    return eventListAnswer(result);
}
LONG CNightTessIntegration::OLEventExpClose(DWORD clientId) {
    // Any list or event file still being received is cancelled first, one type at a time; each
    // record has only its type at 12 set, and the results are ignored, so a close always goes on
    // to the debrief.
    for (DWORD type : {1u, 2u}) {
        BYTE record[284] = {};
        put32(record, 12, type);
        OLEventExpCancel(clientId, record);
    }
    if (m_debrief == nullptr) return TESS_ERROR_SERVER_INIT;
    return eventListAnswer(m_debrief->Close());
}
LONG CNightTessIntegration::OLGetEvent(DWORD, BYTE* p) {
    if (m_debrief == nullptr) return TESS_ERROR_SERVER_INIT;
    const int result = m_debrief->GetEvent(get32(p, 12), get32(p, 16));
    // As with the list download, the frame is told only after a successful request.
    if (result == kDebriefDone) EventDownloadAsked();
    return eventListAnswer(result);
}
LONG CNightTessIntegration::OLFindFirstEvent(DWORD, BYTE* p) {
    if (m_debrief == nullptr) return TESS_ERROR_SERVER_INIT;
    DWORD handle = 0;
    const int result = m_debrief->FindFirstEvent(handle);
    // The handle is written only on success; otherwise the payload keeps whatever the kit sent.
    if (result == kDebriefDone) put32(p, 0, handle);
    return eventListAnswer(result);
}
LONG CNightTessIntegration::OLFindNextEvent(DWORD, BYTE* p) {
    // The result code of 1 is returned directly here, not through eventListAnswer.
    if (m_debrief == nullptr) return 1;
    DWORD handle = 0;
    const int result = m_debrief->FindNextEvent(handle);
    if (result == kDebriefDone) put32(p, 0, handle);
    return eventListAnswer(result);
}
LONG CNightTessIntegration::OLFindClose(DWORD) {
    if (m_debrief == nullptr) return TESS_ERROR_SERVER_INIT;
    return eventListAnswer(m_debrief->FindClose());
}
LONG CNightTessIntegration::OLGetEventInfo(DWORD, BYTE* p) {
    if (m_debrief == nullptr) return TESS_ERROR_SERVER_INIT;
    tagEventHeader header{};
    // The event is named by the 32-bit handle at 0; lookup errors use the handleLookup mapping.
    const int result = m_debrief->GetEventInfo(header, get32(p, 0));
    if (result != kDebriefDone) return eventListAnswer(result, true);
    BYTE bytes[sizeof header];
    // The header is copied into bytes so its fields can be read at fixed byte offsets, whatever
    // the struct's alignment and padding.
    std::memcpy(bytes, &header, sizeof header);
    put32(p, 4, get32(bytes, 18));
    put32(p, 8, get32(bytes, 26));
    put32(p, 12, get32(bytes, 6));
    put32(p, 16, get32(bytes, 10));
    put32(p, 20, get32(bytes, 38));
    put32(p, 24, get32(bytes, 42));
    return 0;
}

// Loads a list the site has sent; the result uses the same mapping as the kit's requests.
LONG CNightTessIntegration::OnEventListData(const char* stationId, DWORD kind, WORD adapter, WORD camera) {
    // As in OLFindNextEvent, 1 is returned directly when there is no debrief.
    if (m_debrief == nullptr) return 1;
    return eventListAnswer(m_debrief->LoadEventList(stationId, kind, adapter, camera));
}

LONG CNightTessIntegration::OLEventExpCancel(DWORD, BYTE* p) {
    if (m_frame == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    LONG status = 0, kind = 0;
    // Only the status and kind are asked for; the other outputs are passed as null.
    m_frame->GetFileStatus(nullptr, &status, nullptr, nullptr, nullptr, &kind, nullptr);
    const DWORD type = get32(p, 12);
    const bool running = status == REC_RECEIVING;
    // A receive is cancelled only when it matches the type asked for: transfer kind 2 with
    // download type 1, or transfer kind 1 with download type 2.
    if (running && ((kind == 2 && type == 1) || (kind == 1 && type == 2))) {
        platform::PostMessage(m_frame->Hwnd(), kMsgCancelFileReceive, 0, 0);
        return 0;
    }
    // A receive of kind 2 that did not match answers 13; with nothing matching, type 1 answers 12
    // and any other type 13.
    if (running && kind == 2) return 13;
    return type == 1 ? 12 : 13;
}

LONG CNightTessIntegration::OLGetDownloadState(DWORD, BYTE* p) {
    if (m_frame == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    LONG status = 0, kind = 0;
    ULONGLONG total = 0, done = 0;
    m_frame->GetFileStatus(nullptr, &status, nullptr, &total, &done, &kind, nullptr);
    // A type with no transfer kind maps to -1 and never matches, so it gets the same answer as no
    // receive at all.
    if (status != REC_RECEIVING || kind != transferKindOf(get32(p, 12))) return 10;
    // Sizes are capped to 32 bits as in OLGetFileStatus.
    put32(p, 16, static_cast<DWORD>(std::min<ULONGLONG>(total, 0xFFFFFFFFu)));
    put32(p, 20, static_cast<DWORD>(std::min<ULONGLONG>(done, 0xFFFFFFFFu)));
    return 0;
}

LONG CNightTessIntegration::OLGetAudioState(DWORD, BYTE* p) {
    if (m_frame == nullptr) return TESS_ERROR_SERVER_INIT;
    if (!connected()) return TESS_ERROR_DISCONNECTED;
    DWORD state[3] = {};
    // All three kinds are read before anything is written, so a failed read leaves the payload
    // unchanged.
    for (int kind = 1; kind <= 3; ++kind) {
        if (m_frame->GetAudioState(kind, &state[kind - 1]) == 0) return TESS_ERROR_READ_PROPERTY;
    }
    // The states are not written in kind order: kind 1 at 0, kind 3 at 2, kind 2 at 4, and the
    // word at 6 is cleared.
    put16(p, 0, static_cast<WORD>(state[0]));
    put16(p, 4, static_cast<WORD>(state[1]));
    put16(p, 2, static_cast<WORD>(state[2]));
    put16(p, 6, 0);
    return 0;
}

// Profiles travel through the remote settings manager: the path of the profile
// file is the payload's text; the transfer's direction is the 16-bit value at 4.
LONG CNightTessIntegration::OLGetProfile(DWORD, BYTE* p) {
    // Without a frame the error is disconnected rather than initialisation, as for every profile
    // request.
    if (m_frame == nullptr || !connected()) return TESS_ERROR_DISCONNECTED;
    const std::string path = getText(p, 0, kTessPayloadBytes);
    if (path.empty()) return TESS_ERROR_OPERATION_FAILED;  // nowhere to put the site's settings
    // The frame's own result is not checked, so once a path is given the request always succeeds.
    m_frame->RemoteGetProfile(path.c_str());
    return TESS_NOERROR;
}
LONG CNightTessIntegration::OLSetProfile(DWORD, BYTE* p) {
    if (m_frame == nullptr || !connected()) return TESS_ERROR_DISCONNECTED;
    // An armed system refuses a profile set before anything is sent to the frame.
    if (m_frame->Station().IsSystemArmed()) return TESS_ERROR_SYS_ARMED;
    if (m_frame->RemoteSetProfile(getText(p, 0, kTessPayloadBytes).c_str()) == 0) return TESS_ERROR_OPERATION_FAILED;
    return TESS_NOERROR;
}
LONG CNightTessIntegration::OLGetProfileState(DWORD, BYTE* p) {
    if (m_frame == nullptr || !connected()) return TESS_ERROR_DISCONNECTED;
    DWORD percent = 0;
    // The 16-bit direction at 4 is passed along, and the percentage written at 0 overwrites the
    // start of the path field.
    if (m_frame->RemoteGetProfileState(get16(p, 4), &percent) == 0) return TESS_ERROR_OPERATION_FAILED;
    put32(p, 0, percent);
    return TESS_NOERROR;
}
LONG CNightTessIntegration::OLCancelProfile(DWORD, BYTE* p) {
    if (m_frame == nullptr || !connected()) return TESS_ERROR_DISCONNECTED;
    // The direction at 4 picks which transfer to cancel; a refusal from the frame is reported as a
    // failed operation.
    if (m_frame->RemoteCancelProfile(get16(p, 4)) == 0) return TESS_ERROR_OPERATION_FAILED;
    return TESS_NOERROR;
}

}  // namespace trennick
