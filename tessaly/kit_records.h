#pragma once
// The records the kit's objects exchange with the recorder in the payload of
// the kit channel's block: each request's record at its fixed offsets
// (little-endian, packed). Texts are NUL-terminated ANSI; the kit cuts what it
// writes so the terminator fits, and reads no text past its field.

#include "common/ansi_text.h"
#include "platform/types.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tessaly {

// Request codes the kit sends (the recorder's side names the same numbers).
enum KitRequest : WORD {
    kReqAttach = 0,
    kReqDetach = 1,
    kReqGetSnapshot = 2,
    kReqSetSnapshot = 3,
    kReqGetGroup = 4,
    kReqSetGroup = 5,
    kReqGetCamera = 6,
    kReqSetCamera = 7,
    kReqLockMode = 8,
    kReqLockInterfaces = 9,
    kReqLogin = 10,
    kReqChangeMode = 11,
    kReqDetectStandard = 12,
    kReqRecordEvent = 13,
    kReqGetRelay = 14,
    kReqSetRelay = 15,
    kReqActivateAlarm = 16,
    kReqGetDay = 17,
    kReqSetDay = 18,
    kReqViewCamera = 19,
    kReqShowVideoSource = 20,
    kReqGetNight = 21,
    kReqSetNight = 22,
    kReqGetPhone = 23,
    kReqSetPhone = 24,
    kReqNightAction = 25,
    kReqGetRemote = 26,
    kReqSetRemote = 27,
    kReqRemoteAction = 28,
    kReqGetGroupWindow = 29,
    kReqSetGroupWindow = 30,
    kReqGroupToolbar = 31,
    kReqIsDeviceConnected = 32,
    kReqFileStatus = 33,
    kReqFileInformation = 34,
    kReqCancelFileReceiving = 35,
    kReqDeviceStatus = 36,
    kReqArm = 37,
    kReqDisarm = 38,
    kReqIsArmed = 39,
    kReqReceiverId = 40,
    kReqSequenceMode = 42,
    kReqEventExpOpen = 43,
    kReqGetEventMode = 44,
    kReqSetEventMode = 45,
    kReqFreeEvents = 46,
    kReqSetSerialOutConfig = 47,
    kReqGetSerialOutConfig = 48,
    kReqSerialOutWrite = 49,
    kReqSerialOutDataWrite = 50,
    kReqSerialOutDataRead = 51,
    kReqTermSerialOut = 52,
    kReqActiveProtocol = 53,
    kReqActivateTask = 54,
    kReqEventExpOpenList = 55,
    kReqDownloadEventList = 56,
    kReqEventExpClose = 57,
    kReqGetEvent = 58,
    kReqFindFirstEvent = 59,
    kReqFindNextEvent = 60,
    kReqFindClose = 61,
    kReqGetEventInfo = 63,
    kReqEventExpCancel = 64,
    kReqDownloadState = 65,
    kReqAudioState = 66,
    kReqGetProfile = 67,
    kReqSetProfile = 68,
    kReqProfileState = 69,
    kReqCancelProfile = 70,
};

// Copies text into a field of N bytes, cut so its terminator fits.
template <std::size_t N>
void putText(char (&field)[N], std::string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}
// Whether text fits a field of N bytes with its terminator. A path or a name
// the recorder acts on is refused when it does not: cut, it would name
// another file.
template <std::size_t N>
bool fitsIn(const char (&)[N], std::string_view text) {
    return text.size() < N;
}
// The text of a field, read no further than its end.
template <std::size_t N>
std::string getText(const char (&field)[N]) {
    const auto* end = static_cast<const char*>(std::memchr(field, '\0', N));
    return std::string(field, end != nullptr ? static_cast<std::size_t>(end - field) : N);
}
// A site's text of a field as the client reads it, in UTF-8: the recorder
// keeps a site's texts in the Western 8-bit code page (Windows-1252), as the
// site sent them (a text it holds in UTF-8 is taken as it is).
template <std::size_t N>
std::string getSiteText(const char (&field)[N]) {
    return ansi_text::ToUtf8(getText(field));
}
// Puts a client's text into a site's field in that code page, cut so its
// terminator fits. False, the field left as it was, when the text holds a
// character the code page has not: kept, it would read as '?'.
template <std::size_t N>
bool putSiteText(char (&field)[N], std::string_view text) {
    const std::string letters = ansi_text::ToUtf8(text);
    if (!ansi_text::NotInWindows1252(letters).empty()) return false;
    putText(field, ansi_text::ToWindows1252(letters));
    return true;
}
// A text at `at` of a payload, at most `room` bytes.
std::string payloadText(const BYTE* payload, std::size_t at, std::size_t room);
WORD payloadWord(const BYTE* payload, std::size_t at);
DWORD payloadDword(const BYTE* payload, std::size_t at);

#pragma pack(push, 1)

// Requests 2 and 3.
struct SnapshotRecord {
    WORD resolution;
    WORD unused0;
    DWORD jpeg;
    WORD quality;
    WORD unused1;
};
static_assert(sizeof(SnapshotRecord) == 12);

// Requests 4 and 5. The group count comes back at 2 for the index -1.
struct GroupRecord {
    WORD index;  // 0-based
    WORD count;
    char name[50];
    WORD contrast;
    WORD brightness;
    WORD hue;
    WORD saturation;
    WORD videoStandard;
    WORD videoInput;
    WORD viewMode;
    DWORD parentWindow;
    WORD aspectRatio;
    WORD unused;
    char serialNumber[100];
};
static_assert(sizeof(GroupRecord) == 176);
static_assert(offsetof(GroupRecord, contrast) == 54 && offsetof(GroupRecord, videoInput) == 64 &&
              offsetof(GroupRecord, parentWindow) == 68 && offsetof(GroupRecord, serialNumber) == 76);

// Requests 6 and 7. The group's camera count comes back at 4.
struct CameraRecord {
    WORD group;   // 0-based
    WORD camera;  // 0-based
    WORD count;
    char name[50];
    WORD alarmPopup;
    WORD unused0;
    WORD recordEvents;
    WORD unused1;
    DWORD eventsNumber;
    DWORD framesNumber;
    WORD intervalSeconds;
    WORD unused2;
    WORD dialOnAlarm;
    WORD unused3;
    WORD switched;
    WORD unused4;
};
static_assert(sizeof(CameraRecord) == 84);
static_assert(offsetof(CameraRecord, name) == 6 && offsetof(CameraRecord, alarmPopup) == 56 &&
              offsetof(CameraRecord, recordEvents) == 60 && offsetof(CameraRecord, eventsNumber) == 64 &&
              offsetof(CameraRecord, framesNumber) == 68 && offsetof(CameraRecord, intervalSeconds) == 72 &&
              offsetof(CameraRecord, dialOnAlarm) == 76 && offsetof(CameraRecord, switched) == 80);

// Requests 14 and 15. The group's relay count comes back at 4.
struct RelayRecord {
    WORD group;  // 0-based
    WORD relay;  // 0-based
    WORD count;
    char name[50];
    WORD state;  // MXRELAY
    WORD unused0;
    WORD active;
    WORD unused1;
};
static_assert(sizeof(RelayRecord) == 64);

// Request 16: 1-based group and camera.
struct AlarmRecord {
    WORD group;
    WORD camera;
};

// Requests 29 and 30.
struct GroupWindowRecord {
    WORD group;  // 0-based
    SHORT x;
    SHORT y;
    SHORT width;
    SHORT height;
    WORD unused;
    DWORD alwaysOnTop;
};
static_assert(sizeof(GroupWindowRecord) == 16);

// Requests 12, 13, 20 and 31: a group (0-based) and a word.
struct GroupWordRecord {
    WORD group;
    WORD value;
};

// Requests 17 and 18.
struct DayRecord {
    WORD suspendAlarms;
    WORD unused0;
    WORD switchSeconds;
    WORD unused1;
    WORD minimumSwitch;
    WORD unused2;
};
static_assert(sizeof(DayRecord) == 12);

// Request 19: 0-based group and camera, the show flag.
struct ViewCameraRecord {
    WORD group;
    WORD camera;
    DWORD show;
};

// Requests 21 and 22.
struct NightRecord {
    char siteName[50];
    char sitePhone[50];
    char siteDetails[100];
    WORD answerRings;
    WORD unused0;
    WORD bwCameras;
    WORD unused1;
    WORD exitDelay;
    WORD entryDelay;
    WORD unattendedTimeout;
    WORD unused2;
    WORD repeatUntilConnected;
    WORD unused3;
    WORD currentGroup;  // 0-based
    WORD currentCamera;
    WORD connected;
    BYTE unused4[6];
};
static_assert(sizeof(NightRecord) == 232);
static_assert(offsetof(NightRecord, answerRings) == 200 && offsetof(NightRecord, bwCameras) == 204 &&
              offsetof(NightRecord, exitDelay) == 208 && offsetof(NightRecord, entryDelay) == 210 &&
              offsetof(NightRecord, unattendedTimeout) == 212 && offsetof(NightRecord, repeatUntilConnected) == 216 &&
              offsetof(NightRecord, currentGroup) == 220 && offsetof(NightRecord, currentCamera) == 222 &&
              offsetof(NightRecord, connected) == 224);

// Requests 23 and 24.
struct PhoneRecord {
    WORD group;  // 0-based
    WORD phone;  // 0-based
    char number[48];
    WORD retries;
};
static_assert(sizeof(PhoneRecord) == 54);

// Request 25: one night action.
enum NightAction : WORD {
    kNightDial = 0,
    kNightHangup = 1,
    kNightSendSnapshot = 2,
    kNightTransferFile = 3,
    kNightShowVideoSource = 4,
    kNightHoldCall = 5,
};
struct NightActionRecord {
    WORD action;
    WORD argument;
    char text[56];
};
static_assert(sizeof(NightActionRecord) == 60);

// Requests 26, 27, 32 and 39. The selector tells which property a get or set is about.
struct RemoteRecord {
    char siteName[50];
    char sitePhone[50];
    char siteDetails[100];
    char siteVersion[100];
    char siteId[255];
    BYTE unused0[255];
    WORD answerRings;
    BYTE unused1[4];
    WORD group;  // 0-based
    WORD camera;
    WORD sequenceCamera;
    WORD relay;
    DWORD relayValue;
    DWORD connected;
    DWORD recording;
    WORD quality;
    WORD videoSize;
    DWORD selector;
    DWORD sequence;
    DWORD sequenceDelay;
    DWORD inSequence;
    DWORD armed;
    DWORD autoTrigger;
    WORD unused2;
    WORD query41;
};
static_assert(sizeof(RemoteRecord) == 868);
static_assert(offsetof(RemoteRecord, siteId) == 300 && offsetof(RemoteRecord, answerRings) == 810 &&
              offsetof(RemoteRecord, group) == 816 && offsetof(RemoteRecord, camera) == 818 &&
              offsetof(RemoteRecord, sequenceCamera) == 820 && offsetof(RemoteRecord, relay) == 822 &&
              offsetof(RemoteRecord, relayValue) == 824 && offsetof(RemoteRecord, connected) == 828 &&
              offsetof(RemoteRecord, recording) == 832 && offsetof(RemoteRecord, quality) == 836 &&
              offsetof(RemoteRecord, videoSize) == 838 && offsetof(RemoteRecord, selector) == 840 &&
              offsetof(RemoteRecord, sequence) == 844 && offsetof(RemoteRecord, sequenceDelay) == 848 &&
              offsetof(RemoteRecord, inSequence) == 852 && offsetof(RemoteRecord, armed) == 856 &&
              offsetof(RemoteRecord, autoTrigger) == 860);

// Selectors of the remote record.
enum RemoteSelector : DWORD {
    kSelCifSize = 8,
    kSelQcifSize = 9,
    kSelCamera = 10,
    kSelGroup = 11,
    kSelQuality = 12,
    kSelRecord = 13,
    kSelRelay = 14,
    kSelSiteName = 15,
    kSelSitePhone = 16,
    kSelSiteDetails = 17,
    kSelAnswerRings = 18,
    kSelSequence = 19,
    kSelSequenceDelay = 20,
    kSelCameraInSequence = 21,
    kSelSiteId = 23,
    kSelSiteVersion = 24,
    kSelAutoTrigger = 25,
};

// Request 28: one remote action.
enum RemoteAction : WORD {
    kRemoteDial = 0,
    kRemoteHangup = 1,
    kRemoteGetSnapshot = 2,
    kRemoteTransferFile = 3,
    kRemoteHoldCall = 4,
    kRemoteSetParent = 5,
    kRemoteShowUi = 6,
    kRemoteHideUi = 7,
    kRemoteCifSize = 8,
    kRemoteQcifSize = 9,
    kRemoteAudioMute = 26,
};
struct RemoteActionRecord {
    WORD action;
    char text[110];  // a dial's number (50), user name (30) and password (30), or one text
    WORD argument;
    WORD unused;
};
static_assert(sizeof(RemoteActionRecord) == 116 && offsetof(RemoteActionRecord, argument) == 112);
inline constexpr std::size_t kDialNumberRoom = 50, kDialNameRoom = 30;
inline constexpr std::size_t kDialUserAt = 50, kDialPasswordAt = 80;  // within text

// Request 33.
struct FileStatusRecord {
    DWORD status;
    DWORD total;
    DWORD done;
    DWORD percent;
    DWORD kind;
    DWORD rate;
    char name[260];
};
static_assert(sizeof(FileStatusRecord) == 284);

// Request 34.
struct FileInformationRecord {
    WORD group;  // 0-based
    WORD camera;
    DWORD snapshots;
    FILETIME start;
    FILETIME finish;
    char path[256];
};
static_assert(sizeof(FileInformationRecord) == 280 && offsetof(FileInformationRecord, path) == 24);

// Requests 44 and 45, 42: one word.
struct WordRecord {
    WORD value;
};
// Requests 36: one dword.
struct DwordRecord {
    DWORD value;
};

// Request 66.
struct AudioStateRecord {
    WORD disabled;
    WORD muted;
    WORD recording;
    WORD unused;
};
static_assert(sizeof(AudioStateRecord) == 8);

// Requests 67 and 68: the profile's name (a path the recorder fills or reads).
struct ProfileRecord {
    char name[256];
};
// Requests 69 and 70.
struct ProfileStateRecord {
    DWORD result;
    WORD mode;  // PROFILE_MODE
    WORD unused;
};
static_assert(sizeof(ProfileStateRecord) == 8);
// A profile state's percentage when no transfer of that kind runs.
inline constexpr DWORD kNoProfileTransfer = 0xFFFF;

// Request 10.
struct LoginRecord {
    DWORD login;  // 1 log in, 0 log out
    char name[50];
    char password[50];
};
static_assert(sizeof(LoginRecord) == 104);

// Request 11.
struct ModeChangeRecord {
    WORD oldMode;
    WORD newMode;
};

// Request 54.
struct TaskRecord {
    DWORD operation;
    DWORD parameter;
    char text[260];
};
static_assert(sizeof(TaskRecord) == 268);

// Requests 47, 48, 52 and the answer of 53; notification 18's payload.
struct PortRecord {
    WORD port;
    WORD commandType;
    WORD style;
    WORD unused0;
    DWORD baudRate;
    WORD parity;
    WORD dataBits;
    WORD stopBits;
    WORD portType;
    char protocol[1000];
    WORD error;
    WORD unused1;
};
static_assert(sizeof(PortRecord) == 1024 && offsetof(PortRecord, protocol) == 20 &&
              offsetof(PortRecord, error) == 1020);

// Request 50.
struct WriteRecord {
    WORD port;
    WORD commandType;
    char data[1000];
    WORD length;
    WORD dataIndex;
    DWORD ack;
};
static_assert(sizeof(WriteRecord) == 1012 && offsetof(WriteRecord, length) == 1004);
inline constexpr std::size_t kSerialDataRoom = sizeof(WriteRecord::data);

// Request 49 (outside the type library).
struct ProtocolWriteRecord {
    WORD port;
    char text[1000];
};

// Request 51.
struct ReadRecord {
    WORD port;
    DWORD maxLength;
    DWORD minLength;
    DWORD wait;
    DWORD recurrence;
    DWORD ack;
    WORD unused;
};
static_assert(sizeof(ReadRecord) == 24);

// Requests 55, 64 and 65.
struct EventExpRecord {
    DWORD camera;  // 0-based
    DWORD type;
    DWORD unused;
    DWORD downloadType;
    DWORD answer1;
    DWORD answer2;
    char stationId[260];
};
static_assert(sizeof(EventExpRecord) == 284 && offsetof(EventExpRecord, stationId) == 24);

// Requests 58 and 63.
struct EventRecord {
    DWORD id;
    DWORD type;
    DWORD snapshots;
    DWORD startLow;
    DWORD startHigh;
    DWORD finishLow;
    DWORD finishHigh;
};
static_assert(sizeof(EventRecord) == 28);

#pragma pack(pop)

}  // namespace tessaly
