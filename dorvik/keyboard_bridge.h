#pragma once
// CKeyboardBridge: passes what a PTZ keyboard sends on a local serial port to
// the recorder's serial out (port 1, transparent, data index 2, acknowledged)
// through the automation kit. The port is read through the serial-port server
// (ZoSerial); a closed port is reopened every tick (500 ms), each try after a
// second's pause once the port was let go.
//
// The bytes are sent escaped ("\0" for a zero byte, "\\" for "\"), in pieces
// the kit takes (at most 1000 characters each) that the recorder's message to
// the site carries (kSerialOutWriteDataBytes each), so a keyboard's zero bytes
// and long bursts arrive whole.
//
// Thread: the window thread; the ticks are its timer (the kit's objects belong
// to the thread that made them). Failures are traced and the bridge goes on:
// without the server it reads nothing, without the kit it forwards nothing.

#include "dorvik/dorvik_settings.h"
#include "pelmo/zo_serial.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "tessaly/tessaly_lib.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

namespace dorvik {

// The most a tick reads from the port.
inline constexpr std::size_t kReceiveBytes = 2048;
// The most characters one kit write carries.
inline constexpr std::size_t kKitPieceChars = 1000;

class CKeyboardBridge : public QObject {
public:
    using StatusHandler = std::function<void(const std::string& status)>;

    explicit CKeyboardBridge(const LineSettings& line, StatusHandler onStatus = {});
    ~CKeyboardBridge() override;

    // Takes a new line and reopens the port with it.
    void Apply(const LineSettings& line);
    const LineSettings& Line() const { return m_line; }
    LinkState State() const { return m_state; }
    bool HasPort() const { return static_cast<bool>(m_serial); }
    bool HasKit() const { return static_cast<bool>(m_serialOut); }
    // Writes the bytes to the recorder's serial out; false when the kit
    // refused a piece or there is no kit.
    bool Forward(const BYTE* bytes, std::size_t length);

private:
    void loadKit();
    void tick();
    void reconnect();
    void connectNow();
    void takeBucket();
    void configurePort();

    LineSettings m_line;
    StatusHandler m_onStatus;
    LinkState m_state = LinkState::None;
    bool m_reconnecting = false;
    QTimer m_timer;
    platform::com::ComPtr<IZoSerial> m_serial;
    platform::com::ComPtr<ITessFramework> m_kit;
    platform::com::ComPtr<ITessSerialOut> m_serialOut;
    platform::com::SinkConnection m_kitEvents;
};

}  // namespace dorvik
