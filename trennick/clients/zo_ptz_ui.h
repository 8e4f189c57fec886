#pragma once
// CZoPtzUI: starts the PTZ control box program (tiltcab) and drives it by
// WM_COPYDATA messages sent to its window, found by its title ("Ptz", or
// "Ptz-<instance text>" for a named instance). The records name as their
// sender (wParam) a window of the panel's own, published on the local bus,
// to which the box posts its help key (F1 in the box).
//
// Thread: any one thread at a time; the help runs on the constructing
// thread. Failure: when the box cannot be started the started flag stays 0;
// a message to a box whose window is missing is not sent (false).

#include "platform/message_window.h"
#include "platform/types.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace trennick {

// Kinds (dwData) of the messages to the box.
enum PtzBoxKind : platform::ULONG_PTR {
    kPtzBoxCommandText = 1,
    kPtzBoxMove = 2,
    kPtzBoxClose = 3,
    kPtzBoxCamera = 4,
    kPtzBoxInstance = 5,
};
// The box's help key, posted to the sender of its records; nothing else is
// taken from the box.
inline constexpr UINT kPtzBoxHelpKey = 0x8081;
inline constexpr std::size_t kPtzBoxTextRecordBytes = 264;
inline constexpr std::size_t kPtzBoxMaxText = 259;

// A frame in screen pixels (right and bottom the last column and row it
// covers).
#pragma pack(push, 1)
struct PtzBoxBeside {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
#pragma pack(pop)
static_assert(sizeof(PtzBoxBeside) == 16);

// The move record: the frame of the window the box stands beside, then the
// frames of the program's other shown windows, which the box keeps clear of
// (the first `clearCount`, at most kPtzBoxClearFrames), then what lies inside
// the window's frame (a window manager's frame is the difference; the box
// reckons its own as alike until it has one). The box takes its place beside
// the window, on its left where that covers none of them, within the screen.
// A record of the first frame alone is taken as one with nothing to keep
// clear of and no window manager's frame.
inline constexpr std::size_t kPtzBoxClearFrames = 8;
#pragma pack(push, 1)
struct PtzBoxPlace {
    PtzBoxBeside beside;
    DWORD clearCount;
    PtzBoxBeside clear[kPtzBoxClearFrames];
    PtzBoxBeside inside;
};
#pragma pack(pop)
static_assert(sizeof(PtzBoxPlace) == 16 + 4 + 16 * kPtzBoxClearFrames + 16);

class CZoPtzUI {
public:
    // program: the box program started when its window is missing; help:
    // what the box's help key opens (empty: the box is given no sender).
    explicit CZoPtzUI(std::string_view instanceText, std::string_view program = "tiltcab.exe",
                      std::function<void()> help = {});
    ~CZoPtzUI();
    CZoPtzUI(const CZoPtzUI&) = delete;
    CZoPtzUI& operator=(const CZoPtzUI&) = delete;

    bool SendCommandText(DWORD command, std::string_view text);
    bool SendMove(const PtzBoxPlace& place);
    bool SetCamera(DWORD camera);

    const std::string& WindowTitle() const { return m_title; }
    bool Started() const { return m_started; }
    DWORD LastCamera() const { return m_lastCamera; }

private:
    bool send(platform::ULONG_PTR kind, const void* data, DWORD bytes);
    bool sendInstanceText();

    class HelpWindow;

    std::string m_instance;
    std::string m_title;
    std::unique_ptr<HelpWindow> m_helpWindow;
    bool m_started = false;
    DWORD m_lastCamera = 0;
};

}  // namespace trennick
