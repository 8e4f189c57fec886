/*
 * Drives the keyboard bridge from one Qt timer. The constructor makes the serial-port server and
 * the kit. Every tick checks the port, starts a reopen when it finds the port closed, and once
 * connected moves whatever the port holds into the kit's serial out. A reopen lets the port go and
 * waits a second with m_reconnecting set, so ticks leave the port alone; it then connects and
 * brings the next tick forward to 100 ms. Forward is the one way out: the greeting, each read and
 * outside callers all go through it, piece by piece.
 */
#include "dorvik/keyboard_bridge.h"

#include "common/lumo_deb.h"
#include "common/serial_out_escape.h"
#include "platform/com/com_object.h"

#include <vector>

namespace dorvik {

namespace {

constexpr int kTickMs = 500;
constexpr int kAfterCommandMs = 100;
constexpr int kReconnectPauseMs = 1000;
constexpr SHORT kKeyboardPort = 1;
constexpr SHORT kKeyboardDataIndex = 2;
// Indexed by LineSettings::parity (0 none .. 4 space); configurePort sends the letter, so parity 2
// goes out as 'E' and any value outside 0..4 as 'N'.
constexpr char kParityLetters[] = {'N', 'O', 'E', 'M', 'S'};

// Gives the events' dispatch interface its id and IDispatch as its base for ComObject; the
// protected destructor keeps it from being deleted through this type.
struct SerialOutEvents : IDispatch {
    static constexpr IID iid = DIID__TessSerialOutEvents;
    using Base = IDispatch;

protected:
    ~SerialOutEvents() = default;
};

// The kit's serial-out events: the acknowledgement and the error are traced.
class SerialOutSink : public platform::com::ComObject<SerialOutSink, SerialOutEvents> {
public:
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count != nullptr) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, void** info) override {
        if (info != nullptr) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Every dispatch id is answered S_OK; only the write acknowledgement and the error are traced,
    // and nothing is acted on.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id == DISPID_SerialOutDataWriteAck) LUMO_TRACE(5, "CSerialOutSink::SerialOutDataWriteAck");
        if (id == DISPID_SerialOutError) LUMO_TRACE(1, "CSerialOutSink::SerialOutError");
        return S_OK;
    }
};

}  // namespace

CKeyboardBridge::CKeyboardBridge(const LineSettings& line, StatusHandler onStatus)
    : m_line(line), m_onStatus(std::move(onStatus)) {
    // The port is not opened here: the state starts as None, so the first tick, 500 ms on, finds
    // it closed and starts the reopen.
    if (FAILED(CoCreateInstance(CLSID_ZoSerial, nullptr, CLSCTX_INPROC_SERVER, IID_IZoSerial, m_serial.putVoid())) ||
        !m_serial) {
        m_serial.reset();
        LUMO_TRACE(1, "CZoSerial::CZoSerial() Creation of the IZoSerial failed!!!\n");
    } else {
        configurePort();
    }
    // The kit is loaded whether or not the server was made, so a bridge without a port can still
    // forward.
    loadKit();
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_timer.start(kTickMs);
}

CKeyboardBridge::~CKeyboardBridge() {
    LUMO_TRACE(5, "CZoSerial~:: Before CloseThread()");
    // The timer stops first so no tick runs against the port or the kit while they are let go.
    m_timer.stop();
    m_kitEvents.disconnect();
    if (m_serial) m_serial->Disconnect();
    LUMO_TRACE(5, "CZoSerial~:: After CloseThread()");
}

void CKeyboardBridge::loadKit() {
    if (FAILED(platform::com::createInstance(CLSID_TessFramework, m_kit)) || !m_kit) {
        LUMO_TRACE(1, "LoadTESS() Failed!!! CoCreateInstance() Failed!!!! ....");
        m_kit.reset();
        return;
    }
    if (FAILED(m_kit->get_SerialOut(m_serialOut.put())) || !m_serialOut) {
        LUMO_TRACE(1, "LoadTESS() Failed!!! get_SerialOut() Failed!!!! ....");
        m_serialOut.reset();
        return;
    }
    platform::com::ComPtr<IUnknown> sink;
    const HRESULT hr = SerialOutSink::createInstance(IID_IUnknown, sink.putVoid());
    // A failed sink only costs the traces; the greeting below still goes out.
    if (FAILED(hr) || FAILED(m_kitEvents.connect(m_serialOut.get(), DIID__TessSerialOutEvents, sink.get()))) {
        LUMO_TRACE(1, "InitConnectionPointAndConnect() Failed!!! lpConnPtCont->FindConnectionPoint() Failed!!!! ....");
    }
    const BYTE hello[] = {'f', 'g', 'f', 'g', 'f'};
    Forward(hello, sizeof hello);
}

void CKeyboardBridge::configurePort() {
    if (!m_serial) return;
    ZoSerialConfig config{};
    m_serial->GetConfig(reinterpret_cast<LONG*>(&config));
    config.port = static_cast<BYTE>(m_line.port);
    config.baudRate = static_cast<DWORD>(m_line.baud);
    config.parity = m_line.parity >= 0 && m_line.parity < 5 ? kParityLetters[m_line.parity] : 'N';
    config.stopBits = static_cast<BYTE>(m_line.stopBits);
    config.dataBits = static_cast<BYTE>(m_line.dataBits);
    m_serial->SetConfig(reinterpret_cast<LONG*>(&config));
}

void CKeyboardBridge::Apply(const LineSettings& line) {
    m_line = line;
    configurePort();
    reconnect();
}

void CKeyboardBridge::reconnect() {
    // The flag turns a second request during the one-second pause into a no-op, so ticks cannot
    // stack connects.
    if (!m_serial || m_reconnecting) return;
    LUMO_TRACE(5, "ThreadProc() Request for command");
    m_reconnecting = true;
    m_serial->Disconnect();
    QTimer::singleShot(kReconnectPauseMs, this, [this] { connectNow(); });
}

void CKeyboardBridge::connectNow() {
    m_reconnecting = false;
    // A failed Connect leaves the state Connecting, so the next tick starts another reopen; only a
    // success starts reading.
    if (FAILED(m_serial->Connect())) {
        m_state = LinkState::Connecting;
    } else {
        m_serial->ContinueReading();
        m_state = LinkState::Connected;
    }
    // Brings the next tick to 100 ms so the status shows the result soon; tick sets the 500 ms
    // interval back.
    m_timer.start(kAfterCommandMs);
}

void CKeyboardBridge::tick() {
    m_timer.setInterval(kTickMs);
    if (m_serial && !m_reconnecting) {
        LONG connected = 0;
        m_serial->IsConnected(&connected);
        // Whatever the state, a closed port is treated as Connecting, so a port that drops is
        // reopened on this same tick.
        if (connected == 0 && m_state != LinkState::Connecting) {
            LUMO_TRACE(5, "CZoSerial::HandleState() m_wState = ZONULL_STATE_CONNECTING");
            m_state = LinkState::Connecting;
        }
        if (m_state == LinkState::Connecting) {
            reconnect();
        } else if (m_state == LinkState::Connected) {
            takeBucket();
        }
    }
    // The status is reported on every tick, also when there is no server.
    if (m_onStatus) m_onStatus(StatusText(static_cast<int>(m_state), m_line));
}

void CKeyboardBridge::takeBucket() {
    ULONG waiting = 0;
    // The FIFO is asked first so a quiet tick reads nothing; at most kReceiveBytes (2048) go per
    // tick, so a 5000-byte burst takes at least three ticks.
    if (FAILED(m_serial->GetFIFOSize(kZoSerialReadFifo, &waiting)) || waiting == 0) return;
    std::vector<BYTE> bucket(kReceiveBytes);
    ULONG got = 0;
    LUMO_TRACE(5, "CZoSerial::GetBucket() Before ReadData()");
    if (FAILED(m_serial->ReadData(bucket.data(), static_cast<ULONG>(bucket.size()), &got)) || got == 0) return;
    LUMO_TRACE(5, "CZoSerial::GetBucket() After ReadData()");
    Forward(bucket.data(), got);
}

bool CKeyboardBridge::Forward(const BYTE* bytes, std::size_t length) {
    if (!m_serialOut) return false;
    bool all = true;
    // Each piece fits the kit's text and the recorder's message to the site.
    for (const std::string& piece : EscapeSerialOutPieces(bytes, length, kKitPieceChars, kSerialOutWriteDataBytes)) {
        LUMO_TRACE(5, "%s", piece.c_str());
        platform::com::Bstr text(piece);
        if (FAILED(m_serialOut->SerialOutDataWrite(kKeyboardPort, SERIALOUT_COMMAND_TRANSPARENT, text.get(),
                                                   static_cast<SHORT>(piece.size()), kKeyboardDataIndex,
                                                   VARIANT_TRUE))) {
            LUMO_TRACE(1, "Failed to send data...");
            all = false;
        }
    }
    return all;
}

}  // namespace dorvik
