/*
 * Declares the kit's shared contract. It gives GUIDs for the library, each class, each interface
 * and each event interface, plus tessError and tessCode to convert between kit codes and HRESULTs.
 * It also holds the LONG enumerations, the window-message event numbers, the dispatch ids of each
 * event interface with a name table for each, and the abstract interfaces. An implementation such
 * as CTessSerialOut derives from one of these interfaces and overrides each pure virtual, and
 * fires events with the ids declared here. Clients call the same members directly or reach them by
 * dispatch id.
 */
#pragma once
// TessalyLib: the automation kit's classes, interfaces, enumerations and event
// dispatch ids, shared by the kit (tessaly) and its clients (the PTZ engine,
// the PTZ keyboard program, the kit's command-line client).
//
// Every member returns an HRESULT: S_OK, or 0x80040000 OR a TESS_ERROR code
// (common/tess_block.h; tessError() below); the event explorer's members use
// their own EVTEXP_ERR codes the same way. Texts handed out are new BSTRs that
// the caller frees; interfaces handed out carry a reference the caller
// releases. Objects are apartment-threaded: they are used, and raise their
// events, on the thread that created the framework, which must run its
// message loop.

#include "common/tess_block.h"
#include "platform/com/oleauto.h"

// {71AD9C74-A614-45C3-9DC5-B101F77F730D}
inline constexpr GUID LIBID_TessalyLib = {0x71AD9C74, 0xA614, 0x45C3, {0x9D, 0xC5, 0xB1, 0x01, 0xF7, 0x7F, 0x73, 0x0D}};
// {F87FD2EE-03C5-44F8-A258-369E07FA39D4}
inline constexpr CLSID CLSID_TessFramework = {0xF87FD2EE, 0x03C5, 0x44F8, {0xA2, 0x58, 0x36, 0x9E, 0x07, 0xFA, 0x39, 0xD4}};
// {6EE04B09-579C-441E-BFA0-D5100F0A7244}
inline constexpr IID IID_ITessFramework = {0x6EE04B09, 0x579C, 0x441E, {0xBF, 0xA0, 0xD5, 0x10, 0x0F, 0x0A, 0x72, 0x44}};
// {89BDC187-21CB-40F3-8E35-0B0344ED7B6A}
inline constexpr IID DIID__TessFrameworkEvents = {0x89BDC187, 0x21CB, 0x40F3, {0x8E, 0x35, 0x0B, 0x03, 0x44, 0xED, 0x7B, 0x6A}};
// {368BE047-4F16-45A8-B8F2-6D70AF265B4B}
inline constexpr CLSID CLSID_TessGroups = {0x368BE047, 0x4F16, 0x45A8, {0xB8, 0xF2, 0x6D, 0x70, 0xAF, 0x26, 0x5B, 0x4B}};
// {A3F6C713-82FA-4856-8476-245FB7611274}
inline constexpr IID IID__ITessGroups = {0xA3F6C713, 0x82FA, 0x4856, {0x84, 0x76, 0x24, 0x5F, 0xB7, 0x61, 0x12, 0x74}};
// {7B4771F4-AEFD-4EB3-8EFF-8FCAE10BF972}
inline constexpr CLSID CLSID_TessGroup = {0x7B4771F4, 0xAEFD, 0x4EB3, {0x8E, 0xFF, 0x8F, 0xCA, 0xE1, 0x0B, 0xF9, 0x72}};
// {260D75AC-EF4D-48FE-83D0-C8332FCE9E88}
inline constexpr IID IID_ITessGroup = {0x260D75AC, 0xEF4D, 0x48FE, {0x83, 0xD0, 0xC8, 0x33, 0x2F, 0xCE, 0x9E, 0x88}};
// {0B50004B-7C6E-4C5A-BCDF-D2C54AF3A6CE}
inline constexpr CLSID CLSID_TessCameras = {0x0B50004B, 0x7C6E, 0x4C5A, {0xBC, 0xDF, 0xD2, 0xC5, 0x4A, 0xF3, 0xA6, 0xCE}};
// {E491A1A2-FF40-466D-83D2-86DF8561582E}
inline constexpr IID IID__ITessCameras = {0xE491A1A2, 0xFF40, 0x466D, {0x83, 0xD2, 0x86, 0xDF, 0x85, 0x61, 0x58, 0x2E}};
// {C850CE0D-7337-4352-A18A-F201BDBF0AA9}
inline constexpr CLSID CLSID_TessCamera = {0xC850CE0D, 0x7337, 0x4352, {0xA1, 0x8A, 0xF2, 0x01, 0xBD, 0xBF, 0x0A, 0xA9}};
// {46846002-6260-4FE2-B412-1ECBAFDF523A}
inline constexpr IID IID_ITessCamera = {0x46846002, 0x6260, 0x4FE2, {0xB4, 0x12, 0x1E, 0xCB, 0xAF, 0xDF, 0x52, 0x3A}};
// {00651D07-561C-4C81-8B82-E8E8BE1B101E}
inline constexpr CLSID CLSID_TessRelays = {0x00651D07, 0x561C, 0x4C81, {0x8B, 0x82, 0xE8, 0xE8, 0xBE, 0x1B, 0x10, 0x1E}};
// {872B4792-9D72-4BB7-9D5B-743A3B1F2B1B}
inline constexpr IID IID__ITessRelays = {0x872B4792, 0x9D72, 0x4BB7, {0x9D, 0x5B, 0x74, 0x3A, 0x3B, 0x1F, 0x2B, 0x1B}};
// {1C3752BC-F2F0-4BFE-B639-60E7CB93BBA8}
inline constexpr CLSID CLSID_TessRelay = {0x1C3752BC, 0xF2F0, 0x4BFE, {0xB6, 0x39, 0x60, 0xE7, 0xCB, 0x93, 0xBB, 0xA8}};
// {8709291C-88C9-43E8-A4E1-2AC7522038AC}
inline constexpr IID IID_ITessRelay = {0x8709291C, 0x88C9, 0x43E8, {0xA4, 0xE1, 0x2A, 0xC7, 0x52, 0x20, 0x38, 0xAC}};
// {35C9AC62-7904-4673-8E1A-8457A6A15A94}
inline constexpr CLSID CLSID_TessPhones = {0x35C9AC62, 0x7904, 0x4673, {0x8E, 0x1A, 0x84, 0x57, 0xA6, 0xA1, 0x5A, 0x94}};
// {E3A49AE1-E61F-4FC8-A17E-D53462C4AEB2}
inline constexpr IID IID__ITessPhones = {0xE3A49AE1, 0xE61F, 0x4FC8, {0xA1, 0x7E, 0xD5, 0x34, 0x62, 0xC4, 0xAE, 0xB2}};
// {D4159B8B-C4B7-42D5-A53E-447567914295}
inline constexpr CLSID CLSID_TessPhone = {0xD4159B8B, 0xC4B7, 0x42D5, {0xA5, 0x3E, 0x44, 0x75, 0x67, 0x91, 0x42, 0x95}};
// {5A4386C4-2106-47B1-9ECA-2A04CF701B9A}
inline constexpr IID IID_ITessPhone = {0x5A4386C4, 0x2106, 0x47B1, {0x9E, 0xCA, 0x2A, 0x04, 0xCF, 0x70, 0x1B, 0x9A}};
// {B7705434-4675-486D-94EB-33D40383A4D2}
inline constexpr CLSID CLSID_TessDay = {0xB7705434, 0x4675, 0x486D, {0x94, 0xEB, 0x33, 0xD4, 0x03, 0x83, 0xA4, 0xD2}};
// {07F3AD3F-D627-4768-9138-F7DF01A36639}
inline constexpr IID IID_ITessDay = {0x07F3AD3F, 0xD627, 0x4768, {0x91, 0x38, 0xF7, 0xDF, 0x01, 0xA3, 0x66, 0x39}};
// {94B90E70-7F0E-4947-912B-B4C7194FD7D6}
inline constexpr CLSID CLSID_TessNight = {0x94B90E70, 0x7F0E, 0x4947, {0x91, 0x2B, 0xB4, 0xC7, 0x19, 0x4F, 0xD7, 0xD6}};
// {5883C8E8-C6AD-4B12-9B75-92A49AC4433B}
inline constexpr IID IID_ITessNight = {0x5883C8E8, 0xC6AD, 0x4B12, {0x9B, 0x75, 0x92, 0xA4, 0x9A, 0xC4, 0x43, 0x3B}};
// {0AE75D6A-0545-4620-87EC-E4D662C2D8F4}
inline constexpr IID DIID__TessNightEvents = {0x0AE75D6A, 0x0545, 0x4620, {0x87, 0xEC, 0xE4, 0xD6, 0x62, 0xC2, 0xD8, 0xF4}};
// {168BDF6B-366B-4BAD-9CEE-81176873BEDA}
inline constexpr CLSID CLSID_TessRemote = {0x168BDF6B, 0x366B, 0x4BAD, {0x9C, 0xEE, 0x81, 0x17, 0x68, 0x73, 0xBE, 0xDA}};
// {8F6CA081-7985-4769-AFB9-13C9BCF2BB75}
inline constexpr IID IID_ITessRemote = {0x8F6CA081, 0x7985, 0x4769, {0xAF, 0xB9, 0x13, 0xC9, 0xBC, 0xF2, 0xBB, 0x75}};
// {4AC8DC16-F658-4875-9830-516552CE1F9C}
inline constexpr IID DIID__TessRemoteEvents = {0x4AC8DC16, 0xF658, 0x4875, {0x98, 0x30, 0x51, 0x65, 0x52, 0xCE, 0x1F, 0x9C}};
// {8502326A-C925-4DF3-833B-C359BD4C9105}
inline constexpr CLSID CLSID_TessSerialOut = {0x8502326A, 0xC925, 0x4DF3, {0x83, 0x3B, 0xC3, 0x59, 0xBD, 0x4C, 0x91, 0x05}};
// {C2D39B0F-F708-4C25-949C-E88A354267B5}
inline constexpr IID IID_ITessSerialOut = {0xC2D39B0F, 0xF708, 0x4C25, {0x94, 0x9C, 0xE8, 0x8A, 0x35, 0x42, 0x67, 0xB5}};
// {50DF39BA-3D1B-4480-8605-F746D45A7A18}
inline constexpr IID DIID__TessSerialOutEvents = {0x50DF39BA, 0x3D1B, 0x4480, {0x86, 0x05, 0xF7, 0x46, 0xD4, 0x5A, 0x7A, 0x18}};
// {8578AAF7-E7B6-42A1-B57C-5BD799443E96}
inline constexpr CLSID CLSID_TessEventExp = {0x8578AAF7, 0xE7B6, 0x42A1, {0xB5, 0x7C, 0x5B, 0xD7, 0x99, 0x44, 0x3E, 0x96}};
// {BB7D4023-98A2-4D70-BEB4-9DF9ADFE9825}
inline constexpr IID IID_ITessEventExp = {0xBB7D4023, 0x98A2, 0x4D70, {0xBE, 0xB4, 0x9D, 0xF9, 0xAD, 0xFE, 0x98, 0x25}};
// {B9F69AAC-DF63-49D3-AFDB-8FE7A091F3F9}
inline constexpr IID DIID__ITessEventExpEvents = {0xB9F69AAC, 0xDF63, 0x49D3, {0xAF, 0xDB, 0x8F, 0xE7, 0xA0, 0x91, 0xF3, 0xF9}};

// The HRESULT of a kit error code (S_OK for 0).
constexpr HRESULT tessError(LONG code) {
    // Only the low 16 bits of the code survive, so the severity and facility bits stay fixed. Code
    // 5 gives 0x80040005, code 0x12345 gives 0x80042345, and -1 gives 0x8004FFFF. tessCode below
    // reverses this, so a round trip keeps codes 1 to 0xFFFF. Any succeeding HRESULT, S_FALSE
    // included, reads back as 0.
    return code == 0 ? S_OK : hresult(0x80040000u | static_cast<unsigned>(code & 0xFFFF));
}
// The kit code of an HRESULT (its low 16 bits; 0 for success).
constexpr LONG tessCode(HRESULT hr) { return SUCCEEDED(hr) ? 0 : LONG(static_cast<unsigned>(hr) & 0xFFFF); }

// MXMODE_REMOTE has the value 3, the mode that the ITessRemote comment below refers to.
// MXMODE_NONE is 0, so a zeroed LONG reads as no mode.
enum MXMODE : LONG { MXMODE_NONE = 0, MXMODE_DAY = 1, MXMODE_NIGHT = 2, MXMODE_REMOTE = 3 };
// Snapshot sizes run 0 to 2 in increasing order of the names QCIF, CIF and FULL.
enum MXSNAP_RESOLUTION : LONG { MXRESOLUTION_QCIF = 0, MXRESOLUTION_CIF = 1, MXRESOLUTION_FULL = 2 };
enum MXALARM_SOURCE : LONG { MXSOURCE_IO = 0, MXSOURCE_SOFTWARE = 1, MXSOURCE_NETWORK = 2 };
// The values are not contiguous. MXSCHED_EVT_ACTIVATE_ALARM0 is 8 and MXSCHED_EVT_ACTIVATE_ALARM11
// is 19, eleven apart like their suffixes. The values 9 to 18 and 20 to 24 have no names in this
// enum, so code that switches on it needs a default for them.
enum MXSCHEDULER_EVENT : LONG {
    MXSCHED_EVT_NOT_DEFINED = 0,
    MXSCHED_EVT_ARM = 1,
    MXSCHED_EVT_DISARM = 2,
    MXSCHED_EVT_START_RECORD = 3,
    MXSCHED_EVT_STOP_RECORD = 4,
    MXSCHED_EVT_GETSNAPSHOT = 5,
    MXSCHED_EVT_DIAL = 6,
    MXSCHED_EVT_HANGUP = 7,
    MXSCHED_EVT_ACTIVATE_ALARM0 = 8,
    MXSCHED_EVT_ACTIVATE_ALARM11 = 19,
    MXSCHED_EVT_SET_VIDEO_INPUT = 25,
    MXSCHED_EVT_SET_RELAY_ACTIVE = 26,
    MXSCHED_EVT_SET_RELAY_DEACTIVE = 27,
    MXSCHED_EVT_LOAD = 28,
    MXSCHED_EVT_UNLOAD = 29,
    MXSCHED_EVT_QUAD_VIEW = 30,
    MXSCHED_EVT_TRIG_TRACK_ENABLE = 31,
    MXSCHED_EVT_TRIG_TRACK_DISABLE = 32,
    MXSCHED_EVT_DOA_ENABLE = 33,
    MXSCHED_EVT_DOA_DISABLE = 34,
};
// Two relay behaviours, numbered 0 and 1.
enum MXRELAY : LONG { MXRELAY_STATE = 0, MXRELAY_MOMENTARY = 1 };
// The video standard is a LONG, with NTSC as 0, so a zeroed value reads as NTSC.
enum MXSTANDARD : LONG { MXSTANDARD_NTSC = 0, MXSTANDARD_PAL = 1 };
// Two view layouts, with split as 0 and single as 1.
enum MXVIEW : LONG { MXSVIEW_SPLIT = 0, MXVIEW_SINGLE = 1 };
// Zero is MXDISCONNECT_BUSY, not a normal end; an ordinary disconnect is 5, the last value. Code
// that treats 0 as success would misread a busy line.
enum MXDISCONNECTREASON : LONG {
    MXDISCONNECT_BUSY = 0,
    MXDISCONNECT_NODIALTONE = 1,
    MXDISCONNECT_NOANSWER = 2,
    MXDISCONNECT_REMOTEPARTYDISCONNECTED = 3,
    MXDISCONNECT_SYSTEMERROR = 4,
    MXDISCONNECT_NORMAL = 5,
};
// These values reuse the numbers 0 to 2 of MXSNAP_RESOLUTION under different names, so a value
// must be read with the enum it came from.
enum MXREMOTE_RESOLUTION : LONG { MXREMOTE_QCIF = 0, MXREMOTE_CIF_ZOOM = 1, MXREMOTE_TRUE_CIF = 2 };
// The numbers do not follow connection progress: TESSS_CONNECTING is 2, above TESSS_CONNECTED at
// 1, and TESSS_INITIALIZING is last at 5. A test such as status >= TESSS_CONNECTED therefore does
// not mean connected; compare against each value.
enum TessDeviceStatus : LONG {
    TESSS_DISCONNECTED = 0,
    TESSS_CONNECTED = 1,
    TESSS_CONNECTING = 2,
    TESSS_ONLINE = 3,
    TESSS_WAITING_FOR_CALL = 4,
    TESSS_INITIALIZING = 5,
};
// Two event storage modes, with cyclic as 0.
enum MXEVENT_MODE : LONG { MXEVENT_MODE_CYCLIC = 0, MXEVENT_MODE_LINEAR = 1 };
// Numbering starts at 1, so 0 is not a sequence mode.
enum MXSEQUENCE_MODE : LONG { MXSEQUENCE_MODE_QUAD = 1, MXSEQUENCE_MODE_INSTANT_QUAD = 2 };
// Get is 0 and set is 1.
enum PROFILE_MODE : LONG { PROFILE_MODE_GET = 0, PROFILE_MODE_SET = 1 };

// Values for the wType argument of SerialOutDataWrite, which CTessSerialOut narrows to a 16-bit
// commandType field.
enum SERIALOUT_COMMAND_TYPE : LONG { SERIALOUT_COMMAND_TRANSPARENT = 0, SERIALOUT_COMMAND_VIRTUAL = 1 };
// Port directions, numbered 0 to 2, for the wStyle argument of SetSerialOutConfig. That argument
// is stored in a 16-bit field, so these small values pass unchanged.
enum SERIALOUT_PORT_STYLE : LONG {
    SERIALOUT_PORT_READ_ONLY = 0,
    SERIALOUT_PORT_WRITE_ONLY = 1,
    SERIALOUT_PORT_READ_WRITE = 2,
};
// Each value is the rate itself, so 9600 is passed as 9600. SetSerialOutConfig keeps dwBaudRate in
// a 32-bit field, which rates from 115200 upward need because they exceed 65535.
enum SERIALOUT_BOUDRATE : LONG {
    SERIALOUT_BOUDRATE_2400 = 2400,
    SERIALOUT_BOUDRATE_3600 = 3600,
    SERIALOUT_BOUDRATE_4800 = 4800,
    SERIALOUT_BOUDRATE_7200 = 7200,
    SERIALOUT_BOUDRATE_9600 = 9600,
    SERIALOUT_BOUDRATE_19200 = 19200,
    SERIALOUT_BOUDRATE_38400 = 38400,
    SERIALOUT_BOUDRATE_57600 = 57600,
    SERIALOUT_BOUDRATE_115200 = 115200,
    SERIALOUT_BOUDRATE_230400 = 230400,
};
// Parity choices 0 to 4, with none as 0, for the wParityBit argument of SetSerialOutConfig.
enum SERIALOUT_PARITYBIT : LONG {
    SERIALOUT_PARITYBIT_NONE = 0,
    SERIALOUT_PARITYBIT_ODD = 1,
    SERIALOUT_PARITYBIT_EVEN = 2,
    SERIALOUT_PARITYBIT_MARK = 3,
    SERIALOUT_PARITYBIT_SPACE = 4,
};
// The value equals the number of data bits, 5 to 8, so no table is needed between the enum and the
// count.
enum SERIALOUT_DATABITS : LONG {
    SERIALOUT_DATABITS_5 = 5,
    SERIALOUT_DATABITS_6 = 6,
    SERIALOUT_DATABITS_7 = 7,
    SERIALOUT_DATABITS_8 = 8,
};
// Unlike the data bits, these values are codes and not counts: one stop bit is 0, one and a half
// is 1, and two is 2. Passing the count 1 asks for one and a half.
enum SERIALOUT_STOPBIT : LONG { SERIALOUT_STOPBIT_1 = 0, SERIALOUT_STOPBIT_1_5 = 1, SERIALOUT_STOPBIT_2 = 2 };
// Line standards numbered 0 to 2, with RS232 as 0.
enum SERIAL_PORT_TYPE : LONG { SERIAL_PORT_RS232 = 0, SERIAL_PORT_RS422 = 1, SERIAL_PORT_RS485 = 2 };

// Numbering starts at 1, so 0 is not an event type.
enum EVTEXP_TYPE : LONG {
    EVTEXP_TYPE_ALARM = 1,
    EVTEXP_TYPE_MANUAL_TRIGGER = 2,
    EVTEXP_TYPE_QUAD_MANUAL_TRIGGER = 3,
    EVTEXP_TYPE_QUAD_ALARM = 4,
};
// Selectors numbered 1 to 4; 0 names nothing.
enum EVTEXP_INF_TYPE : LONG {
    EVTEXP_INF_TYPE_EVENT_TYPE = 1,
    EVTEXP_INF_TYPE_START_TIME = 2,
    EVTEXP_INF_TYPE_FINISH_TIME = 3,
    EVTEXP_INF_TYPE_NUM_SNAPSHOT = 4,
};
// States numbered 1 to 8. The first four name the session and download states, and 5 to 8 name the
// starts and ends of list and event downloads.
enum EVTEXP_STATE : LONG {
    EVTEXP_STATE_SESSION_CLOSE = 1,
    EVTEXP_STATE_SESSION_OPEN = 2,
    EVTEXP_STATE_LIST_DOWNLOAD = 3,
    EVTEXP_STATE_EVT_DOWNLOAD = 4,
    EVTEXP_STATE_LIST_DOWNLOAD_START = 5,
    EVTEXP_STATE_LIST_DOWNLOAD_FINISHED = 6,
    EVTEXP_STATE_EVT_DOWNLOAD_STARTED = 7,
    EVTEXP_STATE_EVT_DOWNLOAD_FINISHED = 8,
};
// List is 1 and event is 2; 0 names nothing.
enum EVTEXP_DOWNLOAD_TYPE : LONG { EVTEXP_DOWNLOAD_TYPE_LIST = 1, EVTEXP_DOWNLOAD_TYPE_EVENT = 2 };
// Codes start at 1, leaving 0 for success. Through tessError, EVTEXP_ERR_FRAMEWORK (6) becomes
// 0x80040006 and EVTEXP_ERR_NOT_SUPPORTED_TRIGGEER_TYPE (17) becomes 0x80040011.
enum EVTEXP_ERR : LONG {
    EVTEXP_ERR_NO_EVT = 1,
    EVTEXP_ERR_EVT_NOT_FOUND = 2,
    EVTEXP_ERR_EVT_LIST_DOWNLOAD_FAILED = 3,
    EVTEXP_ERR_NO_CONNECTION = 4,
    EVTEXP_ERR_INVALID_PARAM = 5,
    EVTEXP_ERR_FRAMEWORK = 6,
    EVTEXP_ERR_MXMODE_NONE = 7,
    EVTEXP_ERR_CANCEL_DOWNLOAD = 8,
    EVTEXP_ERR_GET_DOWNLOAD_STATE = 9,
    EVTEXP_ERR_DOWNLOAD_NOT_IN_PROCESS = 10,
    EVTEXP_ERR_SESSION_CLOSED = 11,
    EVTEXP_ERR_CANCEL_DOWNLOAD_LIST = 12,
    EVTEXP_ERR_CANCEL_DOWNLOAD_EVENT = 13,
    EVTEXP_ERR_INVALID_SITE_ID = 14,
    EVTEXP_ERR_INVALID_CAMERA_ID = 15,
    EVTEXP_ERR_INVALID_TRIGGEER_TYPE = 16,
    EVTEXP_ERR_NOT_SUPPORTED_TRIGGEER_TYPE = 17,
};

// The ProgIDs (version-independent; each with ".1" as its versioned form
// where the kit registers one).
inline constexpr const char kTessFrameworkProgId[] = "TESSALY.TessFramework";
// Written exactly as the kit registers it; the casing differs from the class name CTessSerialOut.
inline constexpr const char kTessSerialOutProgId[] = "TESSALY.TessSerialout";

// The C-style events' message name (its registered number is the framework's
// IDMessageEvents at start) and numbers (wParam).
inline constexpr const char kTessEventMessageName[] = "WM_CorvastaEvent";
// These wParam numbers start at 0, while the framework's dispatch ids start at 1, and the two do
// not line up by a fixed offset. BeforeModeChange is 0 here and 1 as a dispatch id, but
// AlarmDetected is 3 in both. Convert between them by name.
enum TessWindowEvent : WPARAM {
    kTessEventBeforeModeChange = 0,
    kTessEventAfterModeChange = 1,
    kTessEventAuthorizationError = 2,
    kTessEventAlarmDetected = 3,
    kTessEventBeforeDialOnAlarm = 4,
    kTessEventAfterDisconnect = 5,
    kTessEventAfterConnect = 6,
    kTessEventVideoIsStreaming = 7,
};

// Dispatch ids of the events.
enum TessFrameworkEventId : DISPID {
    // Each event interface numbers its own ids from 1, so the same number names different events
    // on different interfaces: 1 is BeforeModeChanged here and NightAfterConnect in the next enum.
    // A sink must know which event interface it is connected to before reading an id.
    DISPID_BeforeModeChanged = 1,
    DISPID_AfterModeChanged = 2,
    DISPID_FrameworkAlarmDetected = 3,
    DISPID_AuthorizationError = 4,
};
enum TessNightEventId : DISPID {
    DISPID_NightAfterConnect = 1,
    DISPID_NightAfterDisconnect = 2,
    DISPID_BeforeDialOnAlarm = 3,
};
// Remote event ids skip 5, so the set is not contiguous.
enum TessRemoteEventId : DISPID {
    DISPID_RemoteAfterConnect = 1,
    DISPID_RemoteAfterDisconnect = 2,
    DISPID_AfterVideoIsStreaming = 3,
    DISPID_RemoteAlarmDetected = 4,
    DISPID_FileStarted = 6,
    DISPID_FileAccepted = 7,
    DISPID_RecordStart = 8,
    DISPID_RecordFinish = 9,
    DISPID_FullEvents = 10,
    DISPID_EventModeChanged = 11,
    DISPID_MemoryFree = 12,
    DISPID_LineConnected = 13,
    DISPID_LineDisconnected = 14,
    DISPID_LineRing = 15,
    DISPID_AudioRecordStop = 16,
    DISPID_AudioRecordStart = 17,
    DISPID_GetProfileDone = 18,
    DISPID_SetProfileDone = 19,
};
// CTessSerialOut::OnNotification fires these ids, mapping one notification code to each. Id 6 is
// the read acknowledgement and id 7 the error, although the switch there handles the error first.
enum TessSerialOutEventId : DISPID {
    DISPID_SetSerialOutConfigAck = 1,
    DISPID_GetSerialOutConfigAck = 2,
    DISPID_SerialOutDataWriteAck = 3,
    DISPID_SerialOutDataRead = 4,
    DISPID_TermSerialOutAck = 5,
    DISPID_SerialOutDataReadAck = 6,
    DISPID_SerialOutError = 7,
    DISPID_SetActiveProtocol = 8,
};
enum TessEventExpEventId : DISPID {
    DISPID_ListDownloadStarted = 1,
    DISPID_ListDownloadFinished = 2,
    DISPID_EventDownloadStarted = 3,
    DISPID_EventDownloadFinished = 4,
};

// The events' names by dispatch id, for clients that print what they hear
// (null where an id names no event).
struct TessEventName {
    // Matches a value of the interface's event id enum.
    DISPID id;
    // Points at a string literal with static storage, so entries can be kept and printed without
    // copying or freeing.
    const char* name;
};
// The printed names drop the prefix the enum uses to keep ids apart, so id 3 prints as
// AlarmDetected, not FrameworkAlarmDetected.
inline constexpr TessEventName kTessFrameworkEventNames[] = {
    {1, "BeforeModeChanged"}, {2, "AfterModeChanged"}, {3, "AlarmDetected"}, {4, "AuthorizationError"}};
inline constexpr TessEventName kTessNightEventNames[] = {
    {1, "AfterConnect"}, {2, "AfterDisconnect"}, {3, "BeforeDialOnAlarm"}};
// Because id 5 is missing, position is not id minus one: the entry for id 6 sits at index 4. Look
// names up by the id field.
inline constexpr TessEventName kTessRemoteEventNames[] = {
    {1, "AfterConnect"},       {2, "AfterDisconnect"},  {3, "AfterVideoIsStreaming"}, {4, "AlarmDetected"},
    {6, "FileStarted"},        {7, "FileAccepted"},     {8, "RecordStart"},           {9, "RecordFinish"},
    {10, "FullEvents"},        {11, "EventModeChanged"}, {12, "MemoryFree"},          {13, "LineConnected"},
    {14, "LineDisconnected"},  {15, "LineRing"},        {16, "AudioRecordStop"},      {17, "AudioRecordStart"},
    {18, "GetProfileDone"},    {19, "SetProfileDone"}};
// Ids 1 to 8 appear in order with no gap, so here alone index equals id minus one. A lookup by the
// id field still works the same as for the other tables.
inline constexpr TessEventName kTessSerialOutEventNames[] = {
    {1, "SetSerialOutConfigAck"}, {2, "GetSerialOutConfigAck"}, {3, "SerialOutDataWriteAck"},
    {4, "SerialOutDataRead"},     {5, "TermSerialOutAck"},      {6, "SerialOutDataReadAck"},
    {7, "SerialOutError"},        {8, "SetActiveProtocol"}};
// Ids 1 to 4 in order, matching TessEventExpEventId.
inline constexpr TessEventName kTessEventExpEventNames[] = {
    {1, "ListDownloadStarted"}, {2, "ListDownloadFinished"}, {3, "EventDownloadStarted"}, {4, "EventDownloadFinished"}};

// Forward declarations let the interfaces below name each other in getters, such as
// ITessFramework::get_Groups, before their full declarations appear.
struct ITessGroups;
struct ITessGroup;
struct ITessCameras;
struct ITessCamera;
struct ITessRelays;
struct ITessRelay;
struct ITessPhones;
struct ITessPhone;
struct ITessDay;
struct ITessNight;
struct ITessRemote;
struct ITessSerialOut;
struct ITessEventExp;

// The kit's root object (TESSALY.TessFramework). Its dispatch ids are the
// order of the table of the interface: Mode 1, hWndEvents 2, IDMessageEvents 3,
// Version 4, SnapResolution 5, SnapAsJPEG 6, Groups 7, LockMode 8,
// UnlockMode 9, LockInterfaces 10, UnlockInterfaces 11, SilentLogin 12,
// SilentLogout 13, Day 14, Night 15, Remote 16, SerialOut 17, ActivateTask 18,
// EventExp 19, ReceiverInstanceID 20.
struct ITessFramework : IDispatch {
    // Carries the interface's IID on the type itself, so code that has only the type can name its
    // IID. Every interface below has the same member.
    static constexpr IID iid = IID_ITessFramework;
    using Base = IDispatch;
    virtual HRESULT get_Mode(LONG* mode) = 0;
    virtual HRESULT put_Mode(LONG mode) = 0;
    // The window handle travels as a LONG, like get_Parent and put_Parent on ITessGroup.
    virtual HRESULT get_hWndEvents(LONG* hwnd) = 0;
    virtual HRESULT put_hWndEvents(LONG hwnd) = 0;
    virtual HRESULT get_IDMessageEvents(LONG* message) = 0;
    virtual HRESULT put_IDMessageEvents(LONG message) = 0;
    virtual HRESULT get_Version(BSTR* version) = 0;
    virtual HRESULT get_SnapResolution(LONG* resolution) = 0;
    virtual HRESULT put_SnapResolution(LONG resolution) = 0;
    virtual HRESULT get_SnapAsJPEG(VARIANT_BOOL* jpeg) = 0;
    virtual HRESULT put_SnapAsJPEG(VARIANT_BOOL jpeg) = 0;
    virtual HRESULT get_Groups(ITessGroups** groups) = 0;
    // Reports its outcome twice: the HRESULT for the call and fRC for the result. UnlockMode does
    // the same.
    virtual HRESULT LockMode(VARIANT_BOOL* fRC) = 0;
    virtual HRESULT UnlockMode(VARIANT_BOOL* fRC) = 0;
    virtual HRESULT LockInterfaces() = 0;
    virtual HRESULT UnlockInterfaces() = 0;
    // The name and password arrive as BSTRs owned by the caller; the result comes back in fRC.
    virtual HRESULT SilentLogin(BSTR sName, BSTR sPassword, VARIANT_BOOL* fRC) = 0;
    virtual HRESULT SilentLogout() = 0;
    virtual HRESULT get_Day(ITessDay** day) = 0;
    virtual HRESULT get_Night(ITessNight** night) = 0;
    virtual HRESULT get_Remote(ITessRemote** remote) = 0;
    // Hands out the serial-out object, whose requests are answered later by events on
    // _TessSerialOutEvents.
    virtual HRESULT get_SerialOut(ITessSerialOut** serialOut) = 0;
    virtual HRESULT ActivateTask(LONG nEvent, LONG nParam, BSTR bstrParam) = 0;
    virtual HRESULT get_EventExp(ITessEventExp** eventExp) = 0;
    virtual HRESULT get_ReceiverInstanceID(BSTR* id) = 0;
    virtual HRESULT put_ReceiverInstanceID(BSTR id) = 0;

protected:
    // A protected non-virtual destructor means nothing outside a derived class can delete an
    // object through this interface pointer. Lifetime is left to reference counting. Every
    // interface below repeats this.
    ~ITessFramework() = default;
};

// Collections: Item (id 0) takes a 1-based number or a member's exact name,
// Count (id 1), _NewEnum (id -4, an IEnumVARIANT of the members).
struct ITessGroups : IDispatch {
    static constexpr IID iid = IID__ITessGroups;
    using Base = IDispatch;
    // The index is a VARIANT so that one member can take either a number or a name.
    virtual HRESULT Item(VARIANT index, ITessGroup** group) = 0;
    // The group count is a LONG, while camera and phone collections return a SHORT count.
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;

protected:
    ~ITessGroups() = default;
};

struct ITessCameras : IDispatch {
    static constexpr IID iid = IID__ITessCameras;
    using Base = IDispatch;
    virtual HRESULT Item(VARIANT index, ITessCamera** camera) = 0;
    // SHORT count, unlike ITessGroups and ITessRelays.
    virtual HRESULT get_Count(SHORT* count) = 0;
    virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;

protected:
    ~ITessCameras() = default;
};

struct ITessRelays : IDispatch {
    static constexpr IID iid = IID__ITessRelays;
    using Base = IDispatch;
    virtual HRESULT Item(VARIANT index, ITessRelay** relay) = 0;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;

protected:
    ~ITessRelays() = default;
};

struct ITessPhones : IDispatch {
    static constexpr IID iid = IID__ITessPhones;
    using Base = IDispatch;
    virtual HRESULT Item(VARIANT index, ITessPhone** phone) = 0;
    virtual HRESULT get_Count(SHORT* count) = 0;
    virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;

protected:
    ~ITessPhones() = default;
};

// One capture group (adapter). Dispatch ids: Index 0, Name 1, Cameras 2,
// Relays 3, Contrast 4, Brightness 5, Saturation 6, Hue 7, VideoStandard 8,
// VideoInput 9, ViewMode 10, DetectVideoStandard 11, RecordEvent 12,
// MoveWindow 13, ShowToolbar 14, HideToolbar 15, x 16, y 17, width 18,
// height 19, AlwaysOnTop 20, Parent 21, AspectRatio 22, SerialNumber 23.
struct ITessGroup : IDispatch {
    // Index has dispatch id 0, which automation treats as the member's default value.
    static constexpr IID iid = IID_ITessGroup;
    using Base = IDispatch;
    virtual HRESULT get_Index(SHORT* index) = 0;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_Cameras(ITessCameras** cameras) = 0;
    virtual HRESULT get_Relays(ITessRelays** relays) = 0;
    virtual HRESULT get_Contrast(SHORT* value) = 0;
    virtual HRESULT put_Contrast(SHORT value) = 0;
    virtual HRESULT get_Brightness(SHORT* value) = 0;
    virtual HRESULT put_Brightness(SHORT value) = 0;
    virtual HRESULT get_Saturation(SHORT* value) = 0;
    virtual HRESULT put_Saturation(SHORT value) = 0;
    virtual HRESULT get_Hue(SHORT* value) = 0;
    virtual HRESULT put_Hue(SHORT value) = 0;
    virtual HRESULT get_VideoStandard(LONG* standard) = 0;
    virtual HRESULT put_VideoStandard(LONG standard) = 0;
    // Read-only: the interface has no put_VideoInput.
    virtual HRESULT get_VideoInput(SHORT* input) = 0;
    virtual HRESULT get_ViewMode(LONG* view) = 0;
    virtual HRESULT put_ViewMode(LONG view) = 0;
    virtual HRESULT DetectVideoStandard(LONG* standard) = 0;
    virtual HRESULT RecordEvent() = 0;
    // The only way to set position and size: x, y, width, height and AlwaysOnTop have getters
    // alone. The result comes back in fRC.
    virtual HRESULT MoveWindow(SHORT x, SHORT y, SHORT width, SHORT height, VARIANT_BOOL alwaysOnTop,
                               VARIANT_BOOL* fRC) = 0;
    virtual HRESULT ShowToolbar() = 0;
    virtual HRESULT HideToolbar() = 0;
    // Read-only. MoveWindow sets this together with the other three sides of the window.
    virtual HRESULT get_x(SHORT* value) = 0;
    virtual HRESULT get_y(SHORT* value) = 0;
    virtual HRESULT get_width(SHORT* value) = 0;
    virtual HRESULT get_height(SHORT* value) = 0;
    virtual HRESULT get_AlwaysOnTop(VARIANT_BOOL* value) = 0;
    virtual HRESULT get_Parent(LONG* hwnd) = 0;
    virtual HRESULT put_Parent(LONG hwnd) = 0;
    virtual HRESULT get_AspectRatio(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_AspectRatio(VARIANT_BOOL value) = 0;
    virtual HRESULT get_SerialNumber(BSTR* serial) = 0;

protected:
    ~ITessGroup() = default;
};

// One camera of a group. Dispatch ids: Index 0, GroupIndex 1, Name 2,
// AlarmPopup 3, RecordEvents 4, EventsNumber 5, FramesNumber 6, Interval 7,
// DialOnAlarm 8, IsSwitched 9, ActivateAlarm 10.
struct ITessCamera : IDispatch {
    static constexpr IID iid = IID_ITessCamera;
    using Base = IDispatch;
    // Index and GroupIndex together locate the camera: its position in its group, and the group's
    // own Index.
    virtual HRESULT get_Index(SHORT* index) = 0;
    virtual HRESULT get_GroupIndex(SHORT* index) = 0;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_AlarmPopup(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_AlarmPopup(VARIANT_BOOL value) = 0;
    virtual HRESULT get_RecordEvents(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_RecordEvents(VARIANT_BOOL value) = 0;
    virtual HRESULT get_EventsNumber(LONG* value) = 0;
    virtual HRESULT put_EventsNumber(LONG value) = 0;
    virtual HRESULT get_FramesNumber(LONG* value) = 0;
    virtual HRESULT put_FramesNumber(LONG value) = 0;
    // Seconds held in a SHORT, so at most 32767.
    virtual HRESULT get_Interval(SHORT* seconds) = 0;
    virtual HRESULT put_Interval(SHORT seconds) = 0;
    virtual HRESULT get_DialOnAlarm(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_DialOnAlarm(VARIANT_BOOL value) = 0;
    virtual HRESULT get_IsSwitched(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_IsSwitched(VARIANT_BOOL value) = 0;
    virtual HRESULT ActivateAlarm() = 0;

protected:
    ~ITessCamera() = default;
};

// One relay of a group. Dispatch ids: Index 0, GroupIndex 1, Name 2, State 3,
// Active 4.
struct ITessRelay : IDispatch {
    static constexpr IID iid = IID_ITessRelay;
    using Base = IDispatch;
    // Same pair as ITessCamera: the relay's position and its group's index.
    virtual HRESULT get_Index(SHORT* index) = 0;
    virtual HRESULT get_GroupIndex(SHORT* index) = 0;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_State(LONG* state) = 0;
    virtual HRESULT put_State(LONG state) = 0;
    virtual HRESULT get_Active(VARIANT_BOOL* active) = 0;
    virtual HRESULT put_Active(VARIANT_BOOL active) = 0;

protected:
    ~ITessRelay() = default;
};

// One dial-on-alarm phone number. Dispatch ids: PhoneNumber 0, Retries 1.
struct ITessPhone : IDispatch {
    static constexpr IID iid = IID_ITessPhone;
    using Base = IDispatch;
    // PhoneNumber has dispatch id 0, so it is the phone's default value in automation.
    virtual HRESULT get_PhoneNumber(BSTR* number) = 0;
    virtual HRESULT put_PhoneNumber(BSTR number) = 0;
    virtual HRESULT get_Retries(SHORT* retries) = 0;
    virtual HRESULT put_Retries(SHORT retries) = 0;

protected:
    ~ITessPhone() = default;
};

// The day configuration. Dispatch ids: SuspendAlarms 1, CameraSwitchTime 2,
// MinimumSwitchTime 3, ViewCamera 4, ShowVideoSource 5.
struct ITessDay : IDispatch {
    static constexpr IID iid = IID_ITessDay;
    using Base = IDispatch;
    virtual HRESULT get_SuspendAlarms(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_SuspendAlarms(VARIANT_BOOL value) = 0;
    virtual HRESULT get_CameraSwitchTime(SHORT* seconds) = 0;
    virtual HRESULT put_CameraSwitchTime(SHORT seconds) = 0;
    virtual HRESULT get_MinimumSwitchTime(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_MinimumSwitchTime(VARIANT_BOOL value) = 0;
    // iGroup and iCamera pick the camera, fShow asks to show or hide it, and fSuccess carries the
    // outcome beside the HRESULT.
    virtual HRESULT ViewCamera(SHORT iGroup, SHORT iCamera, VARIANT_BOOL fShow, VARIANT_BOOL* fSuccess) = 0;
    virtual HRESULT ShowVideoSource(SHORT iGroup, VARIANT_BOOL* fSuccess) = 0;

protected:
    ~ITessDay() = default;
};

// The night (dial-on-alarm) configuration and calls. Dispatch ids: SiteName 1,
// SitePhone 2, SiteDetails 3, AnswerRings 4, BWCameras 5, ExitDelay 6,
// EntryDelay 7, UnattendedTimeout 8, RepeatUntilConnected 9, CurrentGroup 10,
// CurrentCamera 11, IsConnected 12, Phones 13, Dial 14, Hangup 15,
// SendSnapshot 16, TransferFile 17, ShowVideoSource 18, HoldCall 19.
struct ITessNight : IDispatch {
    static constexpr IID iid = IID_ITessNight;
    using Base = IDispatch;
    virtual HRESULT get_SiteName(BSTR* text) = 0;
    virtual HRESULT put_SiteName(BSTR text) = 0;
    virtual HRESULT get_SitePhone(BSTR* text) = 0;
    virtual HRESULT put_SitePhone(BSTR text) = 0;
    virtual HRESULT get_SiteDetails(BSTR* text) = 0;
    virtual HRESULT put_SiteDetails(BSTR text) = 0;
    virtual HRESULT get_AnswerRings(SHORT* rings) = 0;
    virtual HRESULT put_AnswerRings(SHORT rings) = 0;
    virtual HRESULT get_BWCameras(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_BWCameras(VARIANT_BOOL value) = 0;
    virtual HRESULT get_ExitDelay(SHORT* value) = 0;
    virtual HRESULT put_ExitDelay(SHORT value) = 0;
    virtual HRESULT get_EntryDelay(SHORT* value) = 0;
    virtual HRESULT put_EntryDelay(SHORT value) = 0;
    virtual HRESULT get_UnattendedTimeout(SHORT* value) = 0;
    virtual HRESULT put_UnattendedTimeout(SHORT value) = 0;
    virtual HRESULT get_RepeatUntilConnected(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_RepeatUntilConnected(VARIANT_BOOL value) = 0;
    virtual HRESULT get_CurrentGroup(SHORT* group) = 0;
    virtual HRESULT put_CurrentGroup(SHORT group) = 0;
    virtual HRESULT get_CurrentCamera(SHORT* camera) = 0;
    virtual HRESULT put_CurrentCamera(SHORT camera) = 0;
    // Read-only; the interface has no put_IsConnected.
    virtual HRESULT get_IsConnected(VARIANT_BOOL* connected) = 0;
    virtual HRESULT get_Phones(ITessPhones** phones) = 0;
    virtual HRESULT Dial(BSTR sPhoneNumber, VARIANT_BOOL* fRC) = 0;
    virtual HRESULT Hangup(VARIANT_BOOL* fRC) = 0;
    virtual HRESULT SendSnapshot(VARIANT_BOOL* fRC) = 0;
    virtual HRESULT TransferFile(BSTR sFileName, VARIANT_BOOL* fRC) = 0;
    virtual HRESULT ShowVideoSource(SHORT iGroup, VARIANT_BOOL* fRC) = 0;
    virtual HRESULT HoldCall(VARIANT_BOOL fIsHold, VARIANT_BOOL* fRC) = 0;

protected:
    ~ITessNight() = default;
};

// The recorder as a remote station (mode 3). Dispatch ids as the members'
// comments say.
struct ITessRemote : IDispatch {
    // The dispatch ids in the comments are not the member order: 8, 31, 35 to 38 and 50 are
    // skipped. A put_ without a number shares the id of the get_ above it, as property pairs do in
    // automation.
    static constexpr IID iid = IID_ITessRemote;
    using Base = IDispatch;
    virtual HRESULT get_SiteName(BSTR* text) = 0;                    // 1
    virtual HRESULT get_SitePhone(BSTR* text) = 0;                   // 2
    virtual HRESULT get_SiteDetails(BSTR* text) = 0;                 // 3
    virtual HRESULT get_AnswerRings(SHORT* rings) = 0;               // 4
    virtual HRESULT put_AnswerRings(SHORT rings) = 0;
    virtual HRESULT get_BlockIncomingCalls(VARIANT_BOOL* block) = 0; // 5
    virtual HRESULT put_BlockIncomingCalls(VARIANT_BOOL block) = 0;
    virtual HRESULT get_CurrentGroup(SHORT* group) = 0;              // 6
    virtual HRESULT put_CurrentGroup(SHORT group) = 0;
    virtual HRESULT get_CurrentCamera(SHORT* camera) = 0;            // 7
    virtual HRESULT put_CurrentCamera(SHORT camera) = 0;
    virtual HRESULT get_Record(VARIANT_BOOL* record) = 0;            // 9
    virtual HRESULT put_Record(VARIANT_BOOL record) = 0;
    virtual HRESULT get_VideoQuality(SHORT* quality) = 0;            // 10
    virtual HRESULT put_VideoQuality(SHORT quality) = 0;
    virtual HRESULT get_VideoSize(LONG* size) = 0;                   // 11
    virtual HRESULT put_VideoSize(LONG size) = 0;
    virtual HRESULT get_SnapResolution(LONG* resolution) = 0;        // 12
    virtual HRESULT put_SnapResolution(LONG resolution) = 0;
    virtual HRESULT get_SnapAsJPEG(VARIANT_BOOL* jpeg) = 0;          // 13
    virtual HRESULT put_SnapAsJPEG(VARIANT_BOOL jpeg) = 0;
    virtual HRESULT get_SnapQuality(SHORT* quality) = 0;             // 14
    virtual HRESULT put_SnapQuality(SHORT quality) = 0;
    // Takes the number and the credentials in one call, unlike ITessNight::Dial, which takes only
    // the number.
    virtual HRESULT Dial(BSTR sPhoneNumber, BSTR sUserName, BSTR sPassword, VARIANT_BOOL* fRC) = 0;  // 15
    virtual HRESULT Hangup(VARIANT_BOOL* fRC) = 0;                   // 16
    virtual HRESULT GetSnapshot(VARIANT_BOOL* fRC) = 0;              // 17
    virtual HRESULT TransferFile(BSTR sFileName, VARIANT_BOOL* fRC) = 0;  // 18
    virtual HRESULT HoldCall(VARIANT_BOOL fIsHold, VARIANT_BOOL* fRC) = 0;  // 19
    virtual HRESULT SetParentHWND(LONG hWnd, LONG left, LONG top, LONG right, LONG bottom,
                                  VARIANT_BOOL* fRC) = 0;            // 20
    virtual HRESULT ShowUI(LONG bShow, VARIANT_BOOL* fRC) = 0;       // 21
    virtual HRESULT SetVideoSourceSize(LONG vr, VARIANT_BOOL* fRC) = 0;  // 22
    virtual HRESULT SetCurrentRelay(SHORT nRelay, VARIANT_BOOL bActive) = 0;  // 23
    virtual HRESULT GetRelayState(SHORT nRelay, VARIANT_BOOL* active) = 0;    // 24
    virtual HRESULT IsDeviceConnected(VARIANT_BOOL* connected) = 0;  // 25
    virtual HRESULT IsSequence(VARIANT_BOOL* sequence) = 0;          // 26
    virtual HRESULT Sequence(VARIANT_BOOL sequence) = 0;             // 27
    virtual HRESULT SetCameraInSequence(SHORT camera, VARIANT_BOOL inSequence) = 0;  // 28
    virtual HRESULT SetSequenceDelay(SHORT seconds) = 0;             // 29
    // Returns three values through out parameters in one call.
    virtual HRESULT GetFileStatus(LONG* status, LONG* percent, LONG* size) = 0;  // 30
    virtual HRESULT CancelFileReceiving() = 0;                       // 32
    virtual HRESULT ArmSys() = 0;                                    // 33
    virtual HRESULT DisarmSys() = 0;                                 // 34
    virtual HRESULT get_SiteID(BSTR* text) = 0;                      // 39
    virtual HRESULT get_SiteVersion(BSTR* text) = 0;                 // 40
    virtual HRESULT get_DeviceStatus(LONG* status) = 0;              // 41
    virtual HRESULT get_IsSysArm(LONG* armed) = 0;                   // 42
    virtual HRESULT GetFileGroup(BSTR FullPathName, SHORT* group) = 0;    // 43
    virtual HRESULT GetFileCamera(BSTR FullPathName, SHORT* camera) = 0;  // 44
    virtual HRESULT GetFileSnapshotCounter(BSTR FullPathName, LONG* count) = 0;  // 45
    // Each part of the time comes back as its own SHORT out parameter, nine in all, and
    // GetFileFinishTime uses the same layout.
    virtual HRESULT GetFileStartTime(BSTR FullPathName, SHORT* year, SHORT* month, SHORT* dayOfWeek, SHORT* day,
                                     SHORT* hour, SHORT* minute, SHORT* second, SHORT* milliseconds) = 0;  // 46
    virtual HRESULT GetFileFinishTime(BSTR FullPathName, SHORT* year, SHORT* month, SHORT* dayOfWeek, SHORT* day,
                                      SHORT* hour, SHORT* minute, SHORT* second, SHORT* milliseconds) = 0;  // 47
    virtual HRESULT get_AutoTriggerTrack(LONG* track) = 0;           // 48
    virtual HRESULT put_AutoTriggerTrack(LONG track) = 0;
    virtual HRESULT GetReceiverID(BSTR* id) = 0;                     // 49
    virtual HRESULT SetEventMode(LONG mode) = 0;                     // 51
    virtual HRESULT GetEventMode(LONG* mode) = 0;                    // 52
    virtual HRESULT FreeEvents() = 0;                                // 53
    virtual HRESULT get_SequenceMode(LONG* mode) = 0;                // 54
    virtual HRESULT put_SequenceMode(LONG mode) = 0;
    virtual HRESULT AudioMute(VARIANT_BOOL bEnable) = 0;             // 55
    virtual HRESULT get_AudioRecording(VARIANT_BOOL* recording) = 0; // 56
    virtual HRESULT get_AudioMuted(VARIANT_BOOL* muted) = 0;         // 57
    virtual HRESULT GetProfile(BSTR sProfileName) = 0;               // 58
    virtual HRESULT SetProfile(BSTR sProfileName) = 0;               // 59
    virtual HRESULT GetProfileState(LONG mode, LONG* percent, VARIANT_BOOL* inProgress) = 0;  // 60
    virtual HRESULT CancelProfile(LONG mode) = 0;                    // 61

protected:
    ~ITessRemote() = default;
};

// The recorder's serial-out ports. Dispatch ids 1 to 6 in order.
struct ITessSerialOut : IDispatch {
    // CTessSerialOut implements this interface with the same six members, in the same order as its
    // dispatch table.
    static constexpr IID iid = IID_ITessSerialOut;
    using Base = IDispatch;
    // Every argument except the port is a LONG here, although CTessSerialOut keeps all but the
    // baud rate in 16-bit fields.
    virtual HRESULT SetSerialOutConfig(SHORT wSerialPortID, LONG wStyle, LONG dwBaudRate, LONG wParityBit,
                                       LONG wDataBits, LONG wStopBits) = 0;
    virtual HRESULT GetSerialOutConfig(SHORT wSerialPortID) = 0;
    // CTessSerialOut refuses a negative nLength or one larger than its data field before sending
    // anything.
    virtual HRESULT SerialOutDataWrite(SHORT wSerialPortID, LONG wType, BSTR chCommand, SHORT nLength,
                                       SHORT wDataIndex, VARIANT_BOOL bAck) = 0;
    virtual HRESULT SerialOutDataRead(SHORT wSerialPortID, LONG dwMaxLength, LONG dwMinLength, VARIANT_BOOL bWait,
                                      VARIANT_BOOL bRecurrence, VARIANT_BOOL bAck) = 0;
    virtual HRESULT TermSerialOut(SHORT wSerialPortID) = 0;
    // The only member with out parameters; its implementation waits for the recorder's answer
    // instead of relying on an event.
    virtual HRESULT GetActiveProtocol(LONG* pType, BSTR* pProtocol) = 0;

protected:
    ~ITessSerialOut() = default;
};

// A remote station's event list for one camera. Dispatch ids 1 to 11 in order.
struct ITessEventExp : IDispatch {
    // Members are numbered 1 to 11 in declaration order, so Open is 1 and GetDownloadState is 11.
    static constexpr IID iid = IID_ITessEventExp;
    using Base = IDispatch;
    virtual HRESULT Open(BSTR bstrStationID, LONG nCamera, LONG nType) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT DownloadEventList() = 0;
    virtual HRESULT FindFirstEvent(LONG* pEventID) = 0;
    virtual HRESULT FindNextEvent(LONG* pEventID) = 0;
    virtual HRESULT FindClose() = 0;
    virtual HRESULT GetEvent(LONG LLDateTime, LONG LHDateTime) = 0;
    // One call returns two LONG values through lParam1 and lParam2, selected by eType.
    virtual HRESULT GetEventInfo(LONG eType, LONG lEventID, LONG* lParam1, LONG* lParam2) = 0;
    virtual HRESULT GetState(LONG* state) = 0;
    virtual HRESULT Cancel(LONG nType) = 0;
    // Returns two LONG values through out parameters, like GetEventInfo.
    virtual HRESULT GetDownloadState(LONG nType, LONG* lParam1, LONG* lParam2) = 0;

protected:
    // Same protected destructor as the other interfaces.
    ~ITessEventExp() = default;
};
