#pragma once
// CPtzBox: the PTZ box, the window that the remote station window's PTZ panel
// starts and drives. It hosts the PTZ joystick control and is found on the
// local bus by its title ("Ptz", or "Ptz-<instance>"); the panel's records
// (WM_COPYDATA) select the camera, place, show, hide and close it, and name
// the recorder instance the control's engine drives. Mouse messages posted to
// the box's window reach the pad as the pointer would (lParam the point in
// the box, wParam's MK_SHIFT the Shift key). F1 in the box posts the help
// key to the panel's window that sent the last records (their wParam). The
// box stands beside the window whose frame the move record gives, clear of
// the program's other windows it names, within the screen.
//
// GUI thread only. A record too short for its kind is ignored.

#include "gimbrel/gimbrel_host.h"
#include "platform/message_window.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

namespace tiltcab {

// The kinds of the panel's records.
enum BoxRecord : platform::ULONG_PTR { kCommandText = 1, kMove = 2, kClose = 3, kCamera = 4, kInstance = 5 };

// Mouse messages as their numbers travel on the bus.
inline constexpr UINT kMouseMove = 0x0200;
inline constexpr UINT kLeftButtonDown = 0x0201;
inline constexpr UINT kLeftButtonUp = 0x0202;
inline constexpr UINT kRightButtonDown = 0x0204;
inline constexpr UINT kRightButtonUp = 0x0205;
inline constexpr WPARAM kShiftKey = 0x0004;

// The box's title for an instance text.
std::string boxTitle(const std::string& instance);

// Moves the box beside a window's frame, within the screen's available
// area, where it covers neither that window nor the frames of `clear` (the
// program's other windows): on the window's left, else on its right, its top
// level with the window's, or lower where that passes under the windows it
// would cover (still beside the window); else under the window, else over
// it. Where every place covers something, the one that covers the least (of
// the window first). `inside`: what lies inside the window's frame, of which
// a box not framed yet reckons its own frame.
void PlaceBeside(QWidget& box, const QRect& window, const std::vector<QRect>& clear = {},
                 const QRect& inside = QRect());

class CPtzBox : public platform::MessageWindow {
public:
    explicit CPtzBox(std::string instance);
    ~CPtzBox() override;

    // Hosts the control and publishes the box; false without the control or the bus.
    bool Start();
    QWidget* Window() const { return m_window.get(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void onRecord(const platform::COPYDATASTRUCT& record);
    void onMouse(UINT msg, WPARAM wParam, LPARAM lParam);

    std::string m_instance;
    std::unique_ptr<QWidget> m_window;
    CGimbrelHost m_control;
    QPointer<QWidget> m_pressed;
    QRect m_beside;              // the frame of the window the box stands beside
    std::vector<QRect> m_clear;  // the frames it keeps clear of
    QRect m_inside;              // what lies inside the frame it stands beside
    platform::HWND m_panel = 0;  // the panel's window, told the help key
};

}  // namespace tiltcab
