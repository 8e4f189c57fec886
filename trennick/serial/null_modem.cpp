/*
 * Runs the null-modem text handshake on a worker thread and then hands the opened COM port to the
 * owning SerialTransport. SetListenOn, Connect and HangUp post a command under m_commandLock and
 * signal the thread. Run takes each command under m_serverLock and HandleCommand sets m_wState;
 * every poll timeout runs HandleState instead. HandleState reads the server's bytes through
 * GetBucket and sends the dial, answer, connect or OK text. When the handshake is done, handOver
 * closes the server's port, opens the COM port directly and queues it to the owner; from then on
 * only DSR is watched, through a duplicated descriptor. The port and baud rate come from the
 * product registry key and are written back when the object is destroyed.
 */
#include "trennick/serial/null_modem.h"

#include "common/kc_reg.h"
#include "common/serial_port_map.h"
#include "platform/com/com.h"
#include "tavicore/product_key.h"
#include "trennick/link/common_base.h"
#include "trennick/link/link_trace.h"
#include "trennick/serial/comm.h"
#include "trennick/serial/serial_transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace trennick {

namespace {

// Poll interval while a handshake or line is active: with no command pending, HandleState runs
// about every 300 ms, which paces both the caller's repeated dial text and the DSR checks.
constexpr DWORD kPollMs = 300;
// Upper bound on m_buffer: GetBucket reads at most the room left below it and clears a buffer that
// has reached it.
constexpr std::size_t kBufferLimit = 2047;
// DSR must stay off this long while connected before the line counts as dropped; the report comes
// at the first poll at or after two seconds.
constexpr int kDsrGraceMs = 2000;
// The pause before a listen whose port could not be opened is tried again.
constexpr int kListenRetryMs = 1000;

}  // namespace

// Returns the highest listed rate not above baud: 57600 gives 56000, 20000 gives 19200, 200000
// gives 115200, and anything under 14400, 0 included, gives 9600.
DWORD clampNullModemBaud(DWORD baud) {
    for (DWORD rate : {115200u, 56000u, 38400u, 19200u, 14400u}) {
        if (baud >= rate) return rate;
    }
    return 9600;
}

// Values below 1 become 1 and values above 4 become 4, so 0 gives port 1 and 9 gives port 4.
DWORD clampNullModemPort(DWORD port) { return std::clamp<DWORD>(port, 1, 4); }

// Each value is read with its default and written straight back, so after the first run the key
// holds all nine values; numbers are stored as read, before clamping, while the returned settings
// carry the clamped port and baud.
NullModemSettings readNullModemSettings() {
    NullModemSettings s;
    CKcReg reg = ProductKey("Comms\\NULLModem");
    auto number = [&reg](const char* name, DWORD fallback) {
        reg.SetValueName(name);
        reg.SetDefault(fallback);
        const DWORD v = reg.ReadDword();
        reg.Write(v);
        return v;
    };
    auto text = [&reg](const char* name, const char* fallback) {
        reg.SetValueName(name);
        reg.SetDefault(fallback);
        std::string v = reg.ReadString();
        reg.Write(v);
        return v;
    };
    s.port = clampNullModemPort(number("COMPortNumber_1-4", 1));
    s.baud = clampNullModemBaud(number("BaudRate_BPS", 115200));
    // The caller's dial text is the listener's ring text, so that two stations
    // with the default texts find each other.
    s.ring = text("RING", "+++RING");
    s.dial = text("DIAL", "+++RING");
    s.answer = text("ANSWER", "+++ANSWER");
    s.connect = text("CONNECT", "+++CONNECT");
    s.init = text("INIT", "INIT");
    s.ok = text("OK", "OK");
    s.disconnect = text("DISCONNECT", "<+++ATH>");
    return s;
}

// If the server object cannot be created, m_serial stays empty and later uses test it before
// calling it; SetPort may change m_port after construction.
CNULLModem::CNULLModem(SerialTransport* owner) : m_owner(owner), m_settings(readNullModemSettings()) {
    m_port = m_settings.port;
    m_baud = m_settings.baud;
    // Remembered so that the destructor calls CoUninitialize only when this CoInitialize
    // succeeded.
    m_comInitialised = SUCCEEDED(CoInitialize(nullptr));
    const HRESULT hr =
        CoCreateInstance(CLSID_ZoSerial, nullptr, CLSCTX_INPROC_SERVER, IID_IZoSerial, m_serial.putVoid());
    if (FAILED(hr)) {
        m_serial.reset();
        linkTrace(5, "CNULLModem::CNULLModem Creation of the IZoSerial failed!!!");
    }
}

// The port and baud rate go back to the key the settings came from, so a port chosen with SetPort
// is the one read next time; COM is uninitialised last, after the server pointer is released.
CNULLModem::~CNULLModem() {
    linkTrace(5, "ENTER %s", "CNULLModem::~CNULLModem()");
    {
        CKcReg reg = ProductKey("Comms\\NULLModem");
        reg.SetValueName("COMPortNumber_1-4");
        reg.Write(m_port);
        reg.SetValueName("BaudRate_BPS");
        reg.Write(m_baud);
    }
    Destroy();
    CloseCOMPort();
    closeServerPort();
    m_serial.reset();
    if (m_comInitialised) CoUninitialize();
    linkTrace(5, "LEAVE %s", "CNULLModem::~CNULLModem()");
}

// Signalling its own event before the loop makes the first wait return at once on the command
// branch, so a command posted before the thread ran is taken.
DWORD CNULLModem::Run() {
    SignalEvent();
    while (!m_stop) {
        // In the NONE state the wait has no timeout, so only a command wakes the thread; every
        // other state wakes it each kPollMs to run HandleState.
        const bool idle = m_wState.load() == NULL_MODEM_STATE_NONE;
        if (WaitEvent(idle ? 0xFFFFFFFF : kPollMs)) {
            if (m_stop) break;
            std::lock_guard server(m_serverLock);
            int command;
            {
                std::lock_guard lock(m_commandLock);
                // Read and reset together under the lock: only the last command posted before the
                // wake-up is carried out, since a newer post overwrites an older one.
                command = m_command;
                m_command = NULL_MODEM_CMD_NONE;
            }
            HandleCommand(command);
        } else {
            HandleState();
        }
    }
    return 0;
}

void CNULLModem::HandleCommand(int command) {
    switch (command) {
    case NULL_MODEM_CMD_CONNECT:
        linkTrace(3, "CNULLModem::HandleCommand(NULL_MODEM_CMD_CONNECT)");
        // Texts left from an earlier exchange are dropped so that an old answer cannot end this
        // call at once.
        m_buffer.clear();
        m_wState = NULL_MODEM_STATE_CONNECTING;
        break;
    case NULL_MODEM_CMD_LISTEN:
        linkTrace(3, "CNULLModem::HandleCommand(NULL_MODEM_CMD_LISTEN)");
        m_wState = NULL_MODEM_STATE_LISTENING;
        break;
    case NULL_MODEM_CMD_DISCONNECT_FROM_RS:
        linkTrace(3, "CNULLModem::HandleCommand(NULL_MODEM_CMD_DISCONNECT_FROM_RS)");
        // The NONE state set below stops the polling until the next command.
        closeServerPort();
        CloseCOMPort();
        m_wState = NULL_MODEM_STATE_NONE;
        break;
    default:
        linkTrace(3, "CNULLModem::HandleCommand(NULL_MODEM_CMD_NONE)");
        break;
    }
}

void CNULLModem::sendText(const std::string& text) {
    // Nothing is sent without a server or for an empty text, and the count actually sent is not
    // checked.
    if (!m_serial || text.empty()) return;
    ULONG sent = 0;
    m_serial->SendData(reinterpret_cast<BYTE*>(const_cast<char*>(text.data())), static_cast<ULONG>(text.size()),
                       &sent);
}

void CNULLModem::closeServerPort() {
    if (m_serial) m_serial->Disconnect();
}

// For example, with 2000 bytes held and 100 waiting, only 47 are read and the buffer reaches 2047;
// the next call with bytes waiting clears it first. The texts are tried in the fixed order
// connect, answer, ring, init, so the first kind in that order wins, not the earliest in the
// buffer. Everything up to the end of the match is erased and later bytes stay for the next call;
// an empty text never matches.
int CNULLModem::GetBucket() {
    if (m_serial) {
        ULONG waiting = 0;
        if (m_serial->GetFIFOSize(kZoSerialReadFifo, &waiting) == S_OK && waiting > 0) {
            if (m_buffer.size() >= kBufferLimit) m_buffer.clear();  // a full buffer starts again
            const ULONG room = static_cast<ULONG>(kBufferLimit - m_buffer.size());
            std::string chunk(std::min(waiting, room), '\0');
            ULONG got = 0;
            m_serial->ReadData(reinterpret_cast<BYTE*>(chunk.data()), static_cast<ULONG>(chunk.size()), &got);
            chunk.resize(std::min<ULONG>(got, static_cast<ULONG>(chunk.size())));
            m_buffer += chunk;
            linkTrace(5, "CNULLModem::GetBucket() %s", m_buffer.c_str());
        }
    }
    struct Find {
        std::string text;
        int type;
    };
    // With both the answer and connect texts in the buffer, connect is matched first and the erase
    // removes the answer before it too.
    const Find finds[] = {{ConnectText(), BUKTYPE_CONNECT},
                          {m_settings.answer, BUKTYPE_ANSWER},
                          {m_settings.ring, BUKTYPE_RING},
                          {m_settings.init, BUKTYPE_INIT}};
    for (const auto& f : finds) {
        if (f.text.empty()) continue;
        const auto at = m_buffer.find(f.text);
        if (at == std::string::npos) continue;
        if (f.type == BUKTYPE_INIT) linkTrace(5, "CNULLModem::GetBucket() INIT received\n");
        m_buffer.erase(0, at + f.text.size());
        return f.type;
    }
    return BUKTYPE_NONE;
}

// callArrived is true only on the listening side, which also queues CallArrived after PortOpen.
void CNULLModem::handOver(bool callArrived) {
    closeServerPort();
    // What the handshake left (the caller repeats its dial text until it
    // hears the answer) belongs to this call: the next listen must not take
    // it for a new ring.
    m_buffer.clear();
    if (m_serial) m_serial->Clean(kZoSerialReadFifo);
    // The server gives the port up when it closes; a moment may pass before
    // the device can be opened again.
    bool opened = false;
    // Up to ten opens with a 50 ms sleep after each failure, so a port that never opens costs
    // about half a second; the assignment inside the condition keeps the last result.
    for (int attempt = 0; attempt < 10 && !(opened = OpenCOMPort()); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // On failure the state returns to NONE and no event is queued, so the owner hears nothing of
    // this call.
    if (!opened) {
        linkTrace(1, "CNULLModem: the COM port could not be opened after the handshake");
        m_wState = NULL_MODEM_STATE_NONE;
        return;
    }
    m_wState = NULL_MODEM_STATE_CONNECTED;
    m_dsrOffSince.reset();
    // The watch fields are taken before the port is moved away; CloseCOMPort later closes the
    // duplicate while the handed-over port keeps its own descriptor.
    m_watchPty = m_open->isPseudoTerminal();
    m_watchDevice = m_open->device();
    m_watchFd = ::dup(m_open->fd());
    if (m_owner) {
        // Ownership of the open port passes with the queued event; without an owner the port
        // object is released by the reset below.
        m_owner->QueueCableEvent(SerialTransport::CableEvent::PortOpen, std::move(m_open), m_baud);
        if (callArrived) m_owner->QueueCableEvent(SerialTransport::CableEvent::CallArrived);
    }
    m_open.reset();
}

void CNULLModem::HandleState() {
    const int state = m_wState.load();
    if (state == NULL_MODEM_STATE_NONE) {
        linkTrace(5, "CNULLModem::HandleState() m_wState = NULL_MODEM_STATE_NONE");
        return;
    }
    if (state == NULL_MODEM_STATE_CONNECTED) {
        // The cable is the link's now: only its DSR is watched. A line that
        // dropped is reported once.
        DWORD status = 0;
        const DWORD code = platform::SerialPort::modemStatusOf(m_watchFd, m_watchDevice, m_watchPty, status);
        // A status that cannot be read counts as DSR off, so a vanished device also ends as a
        // dropped line after the grace period.
        const bool off = code != ERROR_SUCCESS || !(status & platform::MS_DSR_ON);
        // The other station's DTR drops for a moment while its port changes
        // hands after the handshake: only a DSR that stays off is a dropped line.
        const auto now = std::chrono::steady_clock::now();
        if (!off) {
            m_dsrOffSince.reset();
        } else if (!m_dsrOffSince) {
            m_dsrOffSince = now;
        }
        // For example, DSR off at t and back at t+1.5 s resets the clock and nothing is reported,
        // while DSR off from t without a break is reported at the first poll at or after t+2 s.
        // NONE then stops the polling, so the drop is reported once.
        if (off && now - *m_dsrOffSince >= std::chrono::milliseconds(kDsrGraceMs)) {
            m_dsrOffSince.reset();
            linkTrace(1, "CNULLModem::HandleState() DSR is off: the line dropped");
            CloseCOMPort();
            m_wState = NULL_MODEM_STATE_NONE;
            if (m_owner) m_owner->QueueCableEvent(SerialTransport::CableEvent::LineDropped);
        }
        return;
    }
    // In LISTEN_FAILED the bytes are still read and matched, but no branch below acts on them.
    const int bucket = GetBucket();
    if (state == NULL_MODEM_STATE_CONNECTING) {
        linkTrace(5, "CNULLModem::HandleState() CNULLModem - m_wState = NULL_MODEM_STATE_CONNECTING");
        // The answer text, or the connect text that follows it.
        if (bucket == BUKTYPE_ANSWER || bucket == BUKTYPE_CONNECT) {
            linkTrace(3, "CNULLModem - BUKTYPE = ANSWER");
            // The caller sends the connect text back before giving up the server's port, and then
            // takes the line without a CallArrived event.
            sendText(ConnectText());
            handOver(false);
        } else {
            // With no answer yet, the dial text goes out again on each poll until the listener
            // replies.
            sendText(m_settings.dial);
        }
    } else if (state == NULL_MODEM_STATE_LISTENING) {
        if (bucket == BUKTYPE_RING) {
            linkTrace(3, "CNULLModem::HandleState() - BUKTYPE = RING");
            // The caller waits for the answer text; the connect text follows.
            sendText(m_settings.answer);
            sendText(ConnectText());
            // Let the server's writer put the texts on the line before the
            // port changes hands.
            if (m_serial) {
                // At most 40 checks 25 ms apart, about one second; a failed size query leaves left
                // at 0 and ends the wait at once.
                for (int i = 0; i < 40; ++i) {
                    ULONG left = 0;
                    m_serial->GetFIFOSize(kZoSerialWriteFifo, &left);
                    if (left == 0) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                }
            }
            handOver(true);
        } else if (bucket == BUKTYPE_INIT) {
            // An INIT text is answered with the OK text, and the listener keeps waiting for a
            // ring.
            linkTrace(3, "CNULLModem - BUKTYPE = INIT");
            linkTrace(3, "CNULLModem::HandleState() Send %s\n", m_settings.ok.c_str());
            sendText(m_settings.ok);
        }
    }
}

// A nonzero port in the server's configuration wins over m_port. Only a failed open returns FALSE;
// failures to size the queues, raise DTR or apply the settings are traced, and the port is still
// kept in m_open.
BOOL CNULLModem::OpenCOMPort() {
    CloseCOMPort();
    DWORD port = m_port;
    if (m_serial) {
        ZoSerialConfig config{};
        if (m_serial->GetConfig(reinterpret_cast<LONG*>(&config)) == S_OK && config.port != 0) port = config.port;
    }
    const std::string name = "COM" + std::to_string(port);
    auto serial = std::make_unique<platform::SerialPort>();
    if (serial->open(name, ReadSerialPortMap()) != ERROR_SUCCESS) return FALSE;
    if (serial->setQueueSizes(1024, 10240) != ERROR_SUCCESS) {
        linkTrace(1, "CNULLModem::SetupComm() EscapeCommFunction() Failed SETDTR failed");
    }
    if (serial->setDtr(true) != ERROR_SUCCESS) {
        linkTrace(1, "CNULLModem::OpenCOMPort() EscapeCommFunction() Failed SETDTR failed");
    }
    platform::SerialSettings s;
    // If the current settings cannot be read, none are applied and the port keeps the settings it
    // opened with.
    if (serial->getSettings(s) != ERROR_SUCCESS) {
        linkTrace(1, "CNULLModem::OpenCOMPort() GetCommState() Failed ");
    } else {
        s.baudRate = m_baud;
        s.parityCheck = true;
        s.ctsOutFlow = true;
        s.dtrControl = platform::DtrControl::Enable;
        s.rtsControl = platform::RtsControl::Handshake;
        s.xonLimit = 10;
        s.xoffLimit = 10;
        if (serial->setSettings(s) != ERROR_SUCCESS) linkTrace(1, "CNULLModem::OpenCOMPort() SetCommState() Failed ");
    }
    m_open = std::move(serial);
    return TRUE;
}

// Also closes the DSR watch descriptor; a second call finds both cleared and does nothing.
void CNULLModem::CloseCOMPort() {
    if (m_open) {
        m_open->close();
        m_open.reset();
    }
    if (m_watchFd >= 0) {
        ::close(m_watchFd);
        m_watchFd = -1;
    }
}

// For example, after a listen that failed at t, every call before t+1 s returns 0 without touching
// the server or the state.
LONG CNULLModem::SetListenOn() {
    linkTrace(5, "ENTER %s", "CNULLModem::SetListenOn()");
    Create();
    // The station asks again on each pass while the line is down: a port that
    // could not be opened is tried again once the retry pause has passed.
    const auto now = std::chrono::steady_clock::now();
    if (m_listenFailedAt && now - *m_listenFailedAt < std::chrono::milliseconds(kListenRetryMs)) {
        linkTrace(5, "LEAVE %s", "CNULLModem::SetListenOn()");
        return 0;
    }
    m_listenFailedAt.reset();
    ZoSerialConfig config{};
    // Only the port and baud rate are forced; data bits, parity or stop bits left at zero become
    // 8, 'N' and 1.
    if (m_serial) m_serial->GetConfig(reinterpret_cast<LONG*>(&config));
    config.port = static_cast<BYTE>(m_port);
    config.baudRate = m_baud;
    if (config.dataBits == 0) config.dataBits = 8;
    if (config.parity == 0) config.parity = 'N';
    if (config.stopBits == 0) config.stopBits = 1;
    // A configuration failure does not start the retry pause, so the next call tries again at
    // once.
    if (!m_serial || FAILED(m_serial->SetConfig(reinterpret_cast<LONG*>(&config)))) {
        linkTrace(1, "CNULLModem::SetListenOn() SetConfig() Failed!!!!");
        linkTrace(5, "LEAVE %s", "CNULLModem::SetListenOn()");
        return 0;
    }
    std::lock_guard server(m_serverLock);
    {
        // A hang-up still queued is done here: the port is closed and
        // opened again below.
        std::lock_guard lock(m_commandLock);
        if (m_command == NULL_MODEM_CMD_DISCONNECT_FROM_RS) m_command = NULL_MODEM_CMD_NONE;
    }
    CloseCOMPort();
    if (m_owner) m_owner->StopCommunication();
    // Texts the server read before are of a call that is over.
    closeServerPort();
    m_serial->Clean(kZoSerialReadFifo);
    // The server opens the port before Connect returns: its answer is known
    // at once, and the window's thread never waits for it.
    LONG connected = 0;
    // connected stays 0 when Connect fails, so both failures take the same path.
    if (SUCCEEDED(m_serial->Connect())) m_serial->IsConnected(&connected);
    if (!connected) {
        linkTrace(1, "CNULLModem::SetListenOn() the port COM%u could not be opened", static_cast<unsigned>(m_port));
        m_listenFailedAt = now;
        // LISTEN_FAILED keeps the worker polling, and m_listenFailedAt starts the one-second pause
        // checked above.
        m_wState = NULL_MODEM_STATE_LISTEN_FAILED;
        linkTrace(5, "LEAVE %s", "CNULLModem::SetListenOn()");
        return 0;
    }
    // Set here as well as through the posted command, so State() reports listening as soon as this
    // returns.
    m_wState = NULL_MODEM_STATE_LISTENING;
    {
        std::lock_guard lock(m_commandLock);
        m_command = NULL_MODEM_CMD_LISTEN;
    }
    SignalEvent();
    linkTrace(5, "LEAVE %s", "CNULLModem::SetListenOn()");
    return 1;
}

// Any command still pending is overwritten; the worker then clears its buffer and starts dialling.
void CNULLModem::Connect() {
    Create();
    {
        std::lock_guard lock(m_commandLock);
        m_command = NULL_MODEM_CMD_CONNECT;
    }
    SignalEvent();
}

// Overwrites any pending command; a SetListenOn that runs before the worker takes it drops it
// again.
void CNULLModem::HangUp() {
    {
        std::lock_guard lock(m_commandLock);
        m_command = NULL_MODEM_CMD_DISCONNECT_FROM_RS;
    }
    SignalEvent();
}

}  // namespace trennick
