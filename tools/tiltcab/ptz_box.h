#pragma once
// CPtzBox: the PTZ box, the window that the remote station window's PTZ panel
// starts and drives. It hosts the PTZ joystick control and is found on the
// local bus by its title ("Ptz", or "Ptz-<instance>"); the panel's records
// (WM_COPYDATA) select the camera, place, show, hide and close it, and name
// the recorder instance the control's engine drives. Mouse messages posted to
// the box's window reach the pad as the pointer would (lParam the point in
// the box, wParam's MK_SHIFT the Shift key). The box stands beside the
// window whose frame the move record gives, within the screen.
//
// GUI thread only. A record too short for its kind is ignored.

#include "gimbrel/gimbrel_host.h"
#include "platform/message_window.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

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

// Moves the box beside a window's frame: on its left where the box's frame
// fits within the screen's available area, else on its right (or on the
// side with more room), its top at the window's top, then kept on the screen.
void PlaceBeside(QWidget& box, const QRect& window);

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
    QRect m_beside;  // the frame of the window the box stands beside
};

}  // namespace tiltcab
