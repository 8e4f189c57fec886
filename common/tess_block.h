#pragma once
// The kit channel between the automation kit (in a client's process) and the
// recorder: the block that travels in both directions, its message names, the
// request and notification codes, and the kit's error numbers, which are also
// the recorder's answers to the requests. Each message carries a fresh
// shared-memory block of exactly this size; the receiver reads its arguments
// from the payload and may write answers back into it before the send returns.

#include "platform/types.h"

#include <cstddef>

#pragma pack(push, 1)
struct TessBlock {
    DWORD dwSenderId;   // client id (the client's window) in a request; the recorder's window in a notification
    WORD wCode;         // request or notification code (signed 16-bit on the kit's side)
    WORD wReserved;     // 0
    BYTE payload[1024];
};
#pragma pack(pop)
static_assert(sizeof(TessBlock) == 1032);
static_assert(offsetof(TessBlock, payload) == 8);

inline constexpr std::size_t kTessBlockBytes = sizeof(TessBlock);
inline constexpr std::size_t kTessPayloadBytes = sizeof(TessBlock::payload);

// The recorder's information that a client gets on registration and with the
// announcement and the goodbye: the instance id text (50 bytes) at 0, the
// current mode at 50, the version's major, minor and build words at 52, 54, 56.
inline constexpr std::size_t kTessInfoBytes = 56;
inline constexpr std::size_t kTessIdentityBytes = 58;
inline constexpr std::size_t kTessInstanceIdBytes = 50;
inline constexpr std::size_t kTessInfoModeOffset = 50;  // u16: the recorder's current mode
inline constexpr std::size_t kTessVersionOffset = 52;   // u16 major, minor, build

// Window title of the recorder's channel window (the instance id follows it).
inline constexpr const char kTessWindowTitle[] = "TESS integration module";
// The registered message names.
inline constexpr const char kTessOutMessageName[] = "Corvasta TESS OUT";  // kit -> recorder
inline constexpr const char kTessInMessageName[] = "Corvasta TESS IN";    // recorder -> kit

// The kit's error numbers. A kit method's failure HRESULT is the code OR
// 0x80040000; the recorder answers each request with one of them.
enum TESS_ERROR : LONG {
    TESS_NOERROR = 0,
    TESS_ERROR_GENERAL = 1,
    TESS_ERROR_DISCONNECTED = 2,
    TESS_METHOD_UNSUPPORTED = 3,
    TESS_ERROR_MXMODE_REMOTE = 4,
    TESS_ERROR_READ_PROPERTY = 5,
    TESS_ERROR_WRITE_PROPERTY = 6,
    TESS_ERROR_FRAMEWORK = 7,
    TESS_SERIALOUT_ERROR_ILLEGAL_PORT = 8,
    TESS_SERIALOUT_ERROR_ILLEGAL_VIRT_COMMAND = 9,
    TESS_SERIALOUT_ERROR_CRC = 10,
    TESS_SERIALOUT_ERROR_PARSE = 11,
    TESS_SERIALOUT_ERROR_WRITE = 12,
    TESS_SERIALOUT_ERROR_READ = 13,
    TESS_SERIALOUT_ERROR_TERMINATE = 14,
    TESS_SERIALOUT_ERROR_ILLEGAL_CMD_TOKEN = 15,
    TESS_SERIALOUT_ERROR_ILLEGAL_DEVICE_TOKEN = 16,
    TESS_SERIALOUT_ERROR_ILLEGAL_PORTTYPE_TOKEN = 17,
    TESS_SERIALOUT_ERROR_ILLEGAL_WORKMODE_TOKEN = 18,
    TESS_SERIALOUT_ERROR_ILLEGAL_BAUDRATE_TOKEN = 19,
    TESS_SERIALOUT_ERROR_ILLEGAL_DATABIT_TOKEN = 20,
    TESS_SERIALOUT_ERROR_ILLEGAL_PARITYBIT_TOKEN = 21,
    TESS_SERIALOUT_ERROR_ILLEGAL_STOPBIT_TOKEN = 22,
    TESS_SERIALOUT_ERROR_ILLEGAL_TOKEN = 23,
    TESS_SERIALOUT_ERROR_ILLEGAL_DEVICE = 24,
    TESS_SERIALOUT_ERROR_ILLEGAL_WORKMODE = 25,
    TESS_SERIALOUT_ERROR_ILLEGAL_BAUDRATE = 26,
    TESS_SERIALOUT_ERROR_ILLEGAL_DATABIT = 27,
    TESS_SERIALOUT_ERROR_ILLEGAL_PARITY = 28,
    TESS_SERIALOUT_ERROR_ILLEGAL_STOPBIT = 29,
    TESS_SERIALOUT_ERROR_ILLEGAL_POPRTTYPE = 30,
    TESS_SERIALOUT_ERROR_INVALID_COMMAND_LENGTH = 31,
    TESS_ERROR_MXMODE_NONE = 32,
    TESS_SERIALOUT_ERROR_PORT_CONFIGURATION_FAILED = 33,
    TESS_ERROR_INVALID_CAMERA_INDEX = 34,
    TESS_ERROR_INVALID_PROPERTY_VALUE = 35,
    TESS_ERROR_NOT_REMOTE_MODE = 36,
    TESS_ERROR_INVALID_WORK_MODE = 37,
    TESS_ERROR_GET_RECEIVERID = 38,
    TESS_ERROR_INVALID_EVENT_MODE_VALUE = 39,
    TESS_ERROR_IQ_MAX_CAMERAS = 40,
    TESS_ERROR_OPEN_RECORDING_FILE = 41,
    TESS_ERROR_INVALID_MODE = 42,
    TESS_ERROR_LAUNCH_SERVER = 43,
    TESS_ERROR_OPERATION_FAILED = 44,
    TESS_ERROR_INVALID_ADAPTER_INDEX = 45,
    TESS_ERROR_INVALID_TYPE = 46,
    TESS_ERROR_INVALID_SERVER_VERSION = 47,
    TESS_ERROR_INVALID_VALUE = 48,
    TESS_ERROR_SERVER_INIT = 49,
    TESS_ERROR_CHANGE_MODE = 50,
    TESS_ERROR_UNLOCK = 51,  // the lock is held by another client
    TESS_ERROR_REQUEST_IN_PROCESS = 52,
    TESS_ERROR_SYS_ARMED = 53,
};
inline constexpr LONG kTessLastError = TESS_ERROR_SYS_ARMED;
// Answer of a request whose block could not be used.
inline constexpr LONG kTessBlockRefused = 1;

// Request codes (kit -> recorder) that both ends name.
inline constexpr WORD kTessRequestRegister = 0;
inline constexpr WORD kTessRequestUnregister = 1;
inline constexpr WORD kTessRequestOwnerLock = 8;
inline constexpr WORD kTessRequestSecondOwnerLock = 9;
inline constexpr WORD kTessRequestChangeMode = 11;
inline constexpr WORD kTessRequestReceiverId = 40;
inline constexpr WORD kTessLastRequest = 70;
// Payload offset of the receiver id text of request 40.
inline constexpr std::size_t kTessReceiverIdOffset = 555;

// Notification codes (recorder -> kit).
enum TessNotification : WORD {
    kTessAnnounce = 0,
    kTessGoodbye = 1,
    kTessBeforeModeChanged = 2,
    kTessAuthorizationError = 3,
    kTessAlarmDetected = 4,
    kTessAfterConnect = 5,
    kTessAfterDisconnect = 6,
    kTessBeforeDialOnAlarm = 7,
    kTessGroupsChanged = 8,
    kTessVideoIsStreaming = 9,
    kTessFileAccepted = 10,
    kTessFileStarted = 11,
    kTessRecordStart = 12,
    kTessRecordFinish = 13,
    kTessFullEvents = 14,
    kTessEventModeChanged = 15,
    kTessMemoryFree = 16,
    kTessSetSerialOutConfigAck = 17,
    kTessGetSerialOutConfigAck = 18,
    kTessSerialOutDataWriteAck = 19,
    kTessSerialOutDataRead = 20,
    kTessTermSerialOutAck = 21,
    kTessSerialOutError = 22,
    kTessSerialOutDataReadAck = 23,
    kTessSetActiveProtocol = 24,
    kTessListDownloadStarted = 25,
    kTessListDownloadFinished = 26,
    kTessEventDownloadStarted = 27,
    kTessEventDownloadFinished = 28,
    kTessLineConnected = 29,
    kTessLineDisconnected = 30,
    kTessLineRing = 31,
    kTessGetProfileDone = 32,
    kTessSetProfileDone = 33,
};
inline constexpr WORD kTessLastNotification = kTessSetProfileDone;

// How a download the kit waits for ended: the value of notification 26 and
// the result field of notification 28 (at 276, after the event's two time
// words at 260 and 264), as the kit's event explorer reads them.
enum TessDownloadResult : DWORD {
    kTessDownloadDone = 0,
    kTessDownloadNoEvents = 1,
    kTessDownloadEventNotFound = 2,
    kTessDownloadListFailed = 3,  // a list came but was not taken
    kTessDownloadNoConnection = 4,
    kTessDownloadCancelled = 8,
};
