/*
 * Implements the serial line of a station link. It opens or adopts a port into CCComm and starts a
 * CRWThread over it. The link's writes go into the thread's priority queues, or byte by byte
 * straight to the port when asked, and reads take from the receive queue. In loop-back mode,
 * writes are kept in a local deque of blocks and handed back by readLoopBack at a rate measured in
 * one-second windows. WinSetupComm and WinAttach both call WinUnSetupComm first, so at most one
 * CRWThread exists. Cable events from another thread are queued under a lock and carried out on
 * the owner's thread.
 */
#include "trennick/serial/serial_transport.h"

#include "trennick/link/link_trace.h"

#include <algorithm>
#include <cstring>

namespace trennick {

SerialTransport::SerialTransport(const LinkServices& services) {
    m_comm.SetNoticeWindow(services.window);
}

SerialTransport::~SerialTransport() {
    WinUnSetupComm();
}

// Drops queued output and input at every level: the CCComm queues only while the threads exist,
// the driver's buffers while the port is open, and the loop-back backlog in every case. It always
// reports 1.
LONG SerialTransport::FlushQueues() {
    if (m_rw) {
        m_comm.CleanSend();
        m_comm.CleanReceived();
    }
    if (m_comm.IsOpen()) {
        m_comm.Port()->purge(platform::PURGE_TXCLEAR | platform::PURGE_RXCLEAR);
    }
    ClearLoopBack();
    return 1;
}

// Queue 0 maps to CCComm's queue 0 and every other number to its queue 1. In loop-back only queue
// 0 has a size: the bytes written and not yet read back.
DWORD SerialTransport::GetQueueSize(int queue) {
    if (!m_portOpen) return 0;
    if (m_loopBack) return queue == 0 ? m_loopBytes : 0;
    return m_comm.QueueSizes(queue == 0 ? 0 : 1, nullptr);
}

LONG SerialTransport::SetTransportOption(LONG, LONG) { return 0; }
LONG SerialTransport::EnableReadQueue(BOOL) { return 0; }

LONG SerialTransport::ConnectWrite(const BYTE* data, DWORD length, LONG mode, LONG queue) {
    // The link's bucket sender names no queue (0); a block that names none goes
    // in the first queue rather than nowhere.
    if (queue < 1 || queue > 4) queue = 1;
    return WinWrite(data, length, mode != 0 ? TRUE : FALSE, queue);
}

// Opening loops while the message's answer is Retry. Any other answer is kept in m_openResult and
// returned, with 0 (no answer) turned into -1, so a failed open never reads as success.
LONG SerialTransport::WinSetupComm(const char* portName, DWORD baudRate, BYTE byteSize, BYTE parity, BYTE stopBits,
                             bool overlapped) {
    // Any earlier port and its threads go first, so the new CRWThread is the only one working on
    // m_comm.
    WinUnSetupComm();
    m_comm.SetOverlapped(overlapped);
    for (;;) {
        if (m_comm.Open(portName, baudRate, byteSize, parity, stopBits, TRUE) == 0) break;
        const int answer = link().ShowMessage(kStrPortOpenFailed, kLinkMessageRetry, portName ? portName : "");
        if (answer != kLinkAnswerRetry) {
            m_openResult = answer == 0 ? -1 : answer;
            return m_openResult;
        }
    }
    m_portOpen = true;
    m_rw = std::make_unique<CRWThread>(m_comm);
    // m_threadsRunning records whether Start could create the threads; the port counts as open
    // either way.
    m_threadsRunning = m_rw->Start();
    m_openTimeMs = now();
    m_openResult = 0;
    return 0;
}

// Same start-up as WinSetupComm, for a port opened elsewhere. A refused attach returns -1 and
// leaves the transport closed, and m_openResult is not touched on either path.
LONG SerialTransport::WinAttach(std::unique_ptr<platform::SerialPort> port, bool overlapped) {
    WinUnSetupComm();
    m_comm.SetOverlapped(overlapped);
    if (m_comm.Attach(std::move(port)) != 0) return -1;
    m_portOpen = true;
    m_rw = std::make_unique<CRWThread>(m_comm);
    m_threadsRunning = m_rw->Start();
    m_openTimeMs = now();
    return 0;
}

void SerialTransport::WinUnSetupComm() {
    if (m_rw) {
        // Purged unsent, a farewell written just before the hang-up would
        // never reach the peer, which then waits on a line that says nothing.
        const bool allSent = m_rw->WaitAllSent(kCloseSendWaitMs);
        if (!allSent) linkTrace(3, "SerialTransport: the port closes with bytes the line did not take");
        // With allSent the driver's pending output is kept for the line; after a timeout or a lost
        // line everything is purged.
        m_rw->EndRW(allSent);
        m_rw.reset();
    }
    m_threadsRunning = false;
    // The queues are cleared only after the threads are gone, so nothing can refill them.
    m_comm.CleanSend();
    m_comm.CleanReceived();
    m_comm.Close();
    m_portOpen = false;
}

// Loop-back takes the block whole and reports its full length whatever the port state. Byte-wise
// writes go straight to the port, past the queues and their priorities, and stop at the first byte
// that fails. Example: 5 bytes with the third failing returns 2.
LONG SerialTransport::WinWrite(const BYTE* data, DWORD length, BOOL byteWise, LONG priority) {
    if (data == nullptr) return 0;
    if (m_loopBack) {
        if (length == 0) return 0;
        m_loopQueue.emplace_back(data, data + length);
        m_loopBytes += length;
        m_lastWriteMs = now();
        return static_cast<LONG>(length);
    }
    if (!m_portOpen) return 0;
    LONG result = 0;
    if (byteWise) {
        for (DWORD i = 0; i < length; ++i) {
            DWORD written = 0;
            if (m_comm.Port()->write(data + i, 1, written) != ERROR_SUCCESS || written != 1) break;
            ++result;
        }
    } else {
        result = m_rw ? m_rw->QueueBlock(priority, data, length) : 0;
    }
    // m_lastWriteMs moves on any non-empty attempt, even one where the port took nothing.
    if (length > 0) m_lastWriteMs = now();
    return result;
}

LONG SerialTransport::WinReadCom(BYTE* buffer, DWORD size) {
    if (buffer == nullptr || size == 0) return 0;
    if (m_loopBack) return readLoopBack(buffer, size);
    if (!m_portOpen || !m_rw) return 0;
    // After a failed write the stream is broken both ways: the link ends now.
    if (m_rw->WriteFaulted()) return -1;
    const DWORD got = m_rw->TakeReceived(buffer, size);
    // An empty read alone does not end the link. -1 comes only once the queue is drained and the
    // line is lost, so bytes that arrived before the hang-up are still delivered.
    if (got == 0 && m_rw->LineLost()) return -1;
    return static_cast<LONG>(got);
}

// Loop-back and a closed port never count as failed. Otherwise a lost line or write fault seen by
// the threads counts as a failure, and so does the port's own peerGone.
bool SerialTransport::PortFailed() {
    if (m_loopBack || !m_portOpen) return false;
    if (m_rw && (m_rw->LineLost() || m_rw->WriteFaulted())) return true;
    const platform::SerialPort* port = m_comm.Port();
    return port != nullptr && port->peerGone();
}

// Hands back at most m_loopRate bytes per second. A window opens on the first read, and again once
// more than 1000 ms have passed; the read that opens it returns 0. Example: rate 9600 and 250 ms
// into the window allow 2400 bytes. With 1000 already given, up to 1400 more (capped by size) are
// copied, and a block cut short keeps its tail at the front.
LONG SerialTransport::readLoopBack(BYTE* buffer, DWORD size) {
    const DWORD t = now();
    if (!m_loopWindowStarted || t - m_loopWindowStart > 1000) {
        m_loopWindowStarted = true;
        m_loopWindowStart = t;
        m_loopGiven = 0;
    }
    // Computed in 64 bits, so a high rate times the elapsed milliseconds cannot overflow a DWORD.
    const unsigned long long allowedAll = static_cast<unsigned long long>(t - m_loopWindowStart) * m_loopRate / 1000;
    if (allowedAll <= m_loopGiven) return 0;
    DWORD allowed = static_cast<DWORD>(std::min<unsigned long long>(allowedAll - m_loopGiven, size));
    DWORD taken = 0;
    while (!m_loopQueue.empty() && taken < allowed) {
        auto& node = m_loopQueue.front();
        const DWORD n = std::min<DWORD>(static_cast<DWORD>(node.size()), allowed - taken);
        std::memcpy(buffer + taken, node.data(), n);
        taken += n;
        if (n == node.size()) {
            m_loopQueue.pop_front();
        } else {
            node.erase(node.begin(), node.begin() + n);
        }
    }
    m_loopBytes -= taken;
    m_loopGiven += taken;
    return static_cast<LONG>(taken);
}

void SerialTransport::WinSetDtrRts(bool dtr, bool rts) {
    m_comm.SetDtr(dtr);
    m_comm.SetRts(rts);
}

void SerialTransport::SetMaxReadQueueBytes(DWORD bytes) {
    // A zero from the caller is never passed on; it becomes the layer's default cap.
    m_comm.SetMaxReceiveQueueBytes(bytes == 0 ? CCComm::kDefaultMaxReceiveQueueBytes : bytes);
}

// Purges both directions in the driver and then empties the CCComm queues, while the threads keep
// running.
void SerialTransport::WinPurgeAll() {
    m_comm.PurgeRead();
    m_comm.PurgeWrite();
    m_comm.CleanSend();
    m_comm.CleanReceived();
}

// Turning loop-back on marks the port open, so writes and reads take the loop-back path. Turning
// it off leaves m_portOpen and any queued loop-back bytes as they are. The rate window restarts
// either way.
void SerialTransport::SetLoopBack(bool on, DWORD bytesPerSecond) {
    m_loopBack = on;
    m_loopRate = bytesPerSecond;
    m_loopWindowStarted = false;
    m_loopGiven = 0;
    if (on) m_portOpen = true;
}

void SerialTransport::ClearLoopBack() {
    m_loopQueue.clear();
    m_loopBytes = 0;
}

LONG SerialTransport::StartComm_NULLModem(std::unique_ptr<platform::SerialPort> port, DWORD /*baudRate*/) {
    return WinAttach(std::move(port), true);
}

void SerialTransport::QueueCableEvent(CableEvent event, std::unique_ptr<platform::SerialPort> port, DWORD baudRate) {
    std::lock_guard lock(m_cableLock);
    m_cableEvents.push_back({event, std::move(port), baudRate});
}

// Each event is moved out under the lock and handled outside it. A handler may therefore queue
// further events without blocking, and those are handled in this same pass.
void SerialTransport::HandleCableEvents() {
    for (;;) {
        QueuedCableEvent e;
        {
            std::lock_guard lock(m_cableLock);
            if (m_cableEvents.empty()) return;
            e = std::move(m_cableEvents.front());
            m_cableEvents.pop_front();
        }
        switch (e.event) {
        // The port event goes through the virtual StartComm_NULLModem, so a subclass's override
        // runs. The other two events do nothing here unless overridden.
        case CableEvent::PortOpen: StartComm_NULLModem(std::move(e.port), e.baudRate); break;
        case CableEvent::LineDropped: OnNullModemLineDropped(); break;
        case CableEvent::CallArrived: OnNullModemCallArrived(); break;
        }
    }
}

void SerialTransport::OnNullModemLineDropped() {}
void SerialTransport::OnNullModemCallArrived() {}
void SerialTransport::StopCommunication() { WinUnSetupComm(); }

}  // namespace trennick
