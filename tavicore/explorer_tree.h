#pragma once
// What the event explorer's window and its thread share: the event kinds of its
// tabs, the kinds of tree node, the messages that cross between the main
// program, the explorer window, its thread and its players, the blocks those
// messages carry, and the built tree of one tab (ExplorerSnapshot).
//
// Everything here is plain data: safe to hand from one thread to another by a
// posted message that owns it.

#include "platform/types.h"
#include "tavicore/event_file.h"
#include "tavicore/tavicore_api.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// ---- kinds and tabs ---------------------------------------------------------

inline constexpr int kExpTabCount = 5;
// The event kind of each tab, in tab order: automatic, manual, lapse
// automatic, lapse manual, and the movie kinds (4, 256 and 512 together).
inline constexpr std::array<DWORD, kExpTabCount> kExpTabKinds = {1, 2, 64, 32, 772};
inline constexpr DWORD kExpMovieKinds = 772;
// The stream kinds: their frames depend on the frames before them.
inline constexpr DWORD kExpStreamKinds = 0x304;

// The first tab whose kind shares a bit with `kind`; tab 0 when none does.
TAVICORE_API int ExpTabOfKind(DWORD kind);
// The kind of a tab; the first tab's for a tab number out of range.
TAVICORE_API DWORD ExpKindOfTab(int tab);

// The stations manager's folder selectors of an event kind (its low 16 bits):
// stream type and event type; 999 for a kind without a folder, which the
// stations manager refuses.
struct ExpFolderSelectors {
    LONG streamType;
    LONG eventType;
};
TAVICORE_API ExpFolderSelectors ExpSelectorsOfKind(DWORD kind);

// True for a station identifier in the UUID form (with or without braces):
// only such a text may name a station's folder.
TAVICORE_API bool ExpIsStationUuid(const char* id);

// ---- tree nodes -------------------------------------------------------------

enum ExpNodeType : WORD {
    EXP_NODE_STATION = 0,
    EXP_NODE_ADAPTER = 1,
    EXP_NODE_CAMERA = 2,
    EXP_NODE_EVENT = 3,
    EXP_NODE_QUAD = 4,
};

// Tree images by index.
enum ExpImage : int {
    EXP_IMAGE_ADAPTER = 0,
    EXP_IMAGE_CAMERA = 1,
    EXP_IMAGE_EVENT = 2,
    EXP_IMAGE_MOVIE = 3,
    EXP_IMAGE_STATION = 4,
    EXP_IMAGE_LOCAL_STATION = 5,
    EXP_IMAGE_PHONE = 6,
    EXP_IMAGE_IQ_CAMERA = 7,
    EXP_IMAGE_IQ_EVENT = 8,
};

// What every tree item carries.
struct ExpTreeNode {
    WORD type = EXP_NODE_STATION;
    WORD adapter = 0;
    WORD camera = 0;
    WORD quadNumber = 0;          // quad views: 1 or 2, as they are named
    DWORD eventNumber = 0;        // events: the n of Event_<n>.trg
    std::uintptr_t player = 0;    // the open player window of an event, 0 while none
    tagEventHeader header{};      // events: the event file's header
    std::string station;          // the station's identifier
    std::string label;            // stations: the station's name
};

// ---- messages ---------------------------------------------------------------

// To the explorer window from the main program and from itself.
inline constexpr UINT kMsgExpSelectCamera = 0x8001;
inline constexpr UINT kMsgExpTabChanged = 0x8002;      // wParam: the clicked tab's kind
inline constexpr UINT kMsgExpReceivedEvent = 0x8037;   // ExpReceivedEvent
inline constexpr UINT kMsgExpReceivedList = 0x803B;    // ExpListHead
inline constexpr UINT kMsgExpReselect = 0x803F;
inline constexpr UINT kMsgExpFirstBuild = 0x5A34;
inline constexpr UINT kExpCmdRefresh = 32143;
// To the main program's window from the explorer.
inline constexpr UINT kMsgExpAskEventList = 0x8038;    // ExpListHead
inline constexpr UINT kMsgExpAskEvent = 0x803C;        // ExpEventAsk
// Between the players, the properties window and the explorer.
inline constexpr UINT WM_PLAYER_CLOSED = 0x5A22;       // wParam: the player's tree item
inline constexpr UINT WM_PLAYER_CLICKED = 0x5A24;      // wParam: the player's tree item
inline constexpr UINT WM_PROPERTIES_CLOSED = 0x5A27;
inline constexpr UINT kMsgExpShowProperties = 0x5A28;  // ExpPropertiesRequest
inline constexpr UINT kMsgExpOptionsChanged = 0x5A29;  // wParam: expand mode, lParam: second field
inline constexpr UINT kMsgExpOpenProperties = 0x5A30;  // ExpPropertiesRequest
inline constexpr UINT WM_SEND_IMAGE = 0x5990;
inline constexpr UINT WM_PLAYER_HELP = 0x8081;
// The topic WM_PLAYER_HELP asks for, in its wParam (0: the main window's).
inline constexpr WPARAM kHelpTopicExplorer = 1;
inline constexpr WPARAM kHelpTopicPlayer = 2;

// One received event (0x8037): the station it came from and its header.
struct ExpReceivedEvent {
    std::string station;
    tagEventHeader header{};
};

// One event list head as it lies in a list file (0x803B, 0x8038); the same
// block as the link's event list request.
using ExpListHead = std::array<BYTE, kEventDirListRecordSize>;

// An event asked of the connected station (0x803C): its station and header.
struct ExpEventAsk {
    std::string station;
    tagEventHeader header{};
};

// What a player asks the explorer to show in its properties window.
struct ExpPropertiesRequest {
    WORD adapter = 0;
    WORD camera = 0;
    std::string station;
    tagEventHeader header{};
    tagEventSnapshot snapshot{};
    bool haveSnapshot = false;
};

// ---- the built tree of one tab ------------------------------------------------

struct ExpCameraItem {
    WORD adapter = 0;
    WORD camera = 0;          // a quad item: the position its events are filed under
    bool quad = false;
    WORD quadNumber = 0;      // a quad item: 1 or 2, as it is named
    std::string label;
    DWORD diskCount = 0;      // headers of the list's stored events, filtered or not
    std::vector<tagEventHeader> events;  // filtered, newest first
};

struct ExpAdapterItem {
    WORD adapter = 0;
    std::string label;
    std::vector<ExpCameraItem> cameras;
};

struct ExpStationItem {
    std::string id;
    std::string label;
    bool connected = false;  // the station the recorder is connected to
    std::vector<ExpAdapterItem> adapters;
};

struct ExplorerSnapshot {
    DWORD kind = 1;
    bool expanded = false;   // camera items with events start expanded
    bool cancelled = false;  // the build was stopped: what was built so far
    std::size_t eventCount = 0;
    std::vector<ExpStationItem> stations;
};

// One camera's events after a received list or event.
struct ExpCameraUpdate {
    DWORD kind = 1;
    std::string station;
    ExpCameraItem camera;
    bool loaded = false;   // false: the list could not be loaded (error below)
    WORD error = 0;
    bool fromList = false; // a received list: its camera is selected
};

// The outcome of removing a station: removed, or why not.
struct ExpStationRemoval {
    std::string station;
    bool removed = false;
    std::string why;
};

// Sorts events newest first by their start time; of two with equal times the
// one that came second goes first.
TAVICORE_API void ExpSortNewestFirst(std::vector<tagEventHeader>& events);

// True for an event of a remote list: listed by its station, not stored here.
inline bool ExpIsRemoteEvent(const tagEventHeader& header) { return (header.dwType & EVENT_TYPE_FROM_REMOTE) != 0; }

// "%.2d:%.2d:%.2d %.2d/%.2d/%.4d - %.2d:%.2d:%.2d %.2d/%.2d/%.4d": the event's
// start and last times as stored.
TAVICORE_API std::string ExpEventLabel(const tagEventHeader& header);
