/*
 * Moves bytes between a CCComm's open serial port and its queues on two threads. readLoop waits up
 * to a second at a time for input and pushes what arrives into the receive queue. writeLoop sleeps
 * on m_wake until QueueBlock signals or a second passes, then drains the send queue in pieces.
 * EndRW purges the port, sets m_exit, wakes the writer, cancels port waits and joins both threads.
 * A failed read or write raises m_lineLost, which parks the reader and makes WaitAllSent fail;
 * every status query holds CCComm's StatusLock.
 */
#include "trennick/serial/rw_thread.h"

#include "trennick/link/link_trace.h"

#include <chrono>
#include <thread>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace trennick {

namespace {

// Pairs each communication error bit with the text ReportCommError traces for it.
struct ErrorText {
    DWORD bit;
    const char* text;
};
const ErrorText kErrorTexts[] = {
    {platform::CE_BREAK, "The hardware detected a break condition"},
    {platform::CE_DNS, "Windows 95/98/Me: A parallel device is not selected"},
    {platform::CE_FRAME, "The hardware detected a framing error"},
    {platform::CE_IOE, "An I/O error occurred during communications with the device"},
    {platform::CE_MODE, "The requested mode is not supported, or the hFile parameter is invalid"},
    {platform::CE_OOP, "A parallel device signaled that it is out of paper"},
    {platform::CE_OVERRUN, "A character-buffer overrun has occurred. The next character is lost"},
    {platform::CE_PTO, "A time-out occurred on a parallel device"},
    {platform::CE_RXOVER, "An input buffer overflow has occurred"},
    {platform::CE_RXPARITY, "The hardware detected a parity error"},
    {platform::CE_TXFULL, "The application tried to transmit a character, but the output buffer was full"},
};

// How long the read thread waits for room in the receive queue before it
// looks at the exit flag again.
constexpr DWORD kRoomWaitStepMs = 50;
// How often WaitAllSent looks whether the line took everything.
constexpr DWORD kSentPollMs = 5;

}  // namespace

CRWThread::CRWThread(CCComm& comm) : m_comm(comm) {}

CRWThread::~CRWThread() { EndRW(); }

// Returns true at once when already running and false for a closed port; the fault flags are
// cleared so a restarted pair begins with a usable line. If starting the writer throws, the reader
// is told to exit and joined before false is returned.
bool CRWThread::Start() {
    if (Running()) return true;
    if (!m_comm.IsOpen()) return false;
    m_exit = false;
    m_lineLost = false;
    m_writeFault = false;
    m_readPaused = false;
    try {
        m_reader = std::thread([this] { readLoop(); });
        m_writer = std::thread([this] { writeLoop(); });
    } catch (...) {
        m_exit = true;
        if (m_reader.joinable()) m_reader.join();
        return false;
    }
    return true;
}

// Returns true once QueueSizes reports nothing queued, the writer is idle, and the driver's output
// count is 0 or the query fails. It returns false when not running, for a closed port, on a lost
// or faulted line, or at the deadline; maxWaitMs of 100 allows about twenty 5 ms polls.
bool CRWThread::WaitAllSent(DWORD maxWaitMs) {
    if (!Running() || !m_comm.IsOpen()) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    for (;;) {
        if (m_lineLost || m_writeFault) return false;
        // The queues first, then the flag: a block taken in between is seen
        // as in hand.
        const bool queued = m_comm.QueueSizes(1, nullptr) != 0;
        if (!queued && !m_writing) {
            DWORD errors = 0;
            platform::SerialQueueCounts counts;
            std::lock_guard lock(m_comm.StatusLock());
            if (m_comm.Port()->clearErrors(errors, counts) != ERROR_SUCCESS || counts.outQueue == 0) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kSentPollMs));
    }
}

// With keepSent, the driver's output is left to drain and only input is purged; otherwise output
// is aborted and cleared too. Does nothing when neither thread is joinable.
void CRWThread::EndRW(bool keepSent) {
    if (!m_reader.joinable() && !m_writer.joinable()) return;
    if (m_comm.IsOpen()) {
        const DWORD output = keepSent ? 0 : platform::PURGE_TXABORT | platform::PURGE_TXCLEAR;
        m_comm.Port()->purge(platform::PURGE_RXABORT | platform::PURGE_RXCLEAR | output);
    }
    m_exit = true;
    {
        std::lock_guard lock(m_wakeMutex);
        // Setting the flag under the mutex makes the writer's predicate wait return now instead of
        // at its one-second timeout; notify_all also wakes a reader in waitForExit.
        m_dataSignalled = true;
    }
    m_wake.notify_all();
    if (m_comm.IsOpen()) m_comm.Port()->cancel();
    // The threads watch the exit flag and the port's cancel, so they end
    // within one wait round; a thread cannot be killed here, only joined.
    if (m_reader.joinable()) m_reader.join();
    if (m_writer.joinable()) m_writer.join();
}

LONG CRWThread::QueueBlock(int priority, const BYTE* data, DWORD length) {
    const LONG n = m_comm.QueueSend(priority, data, length);
    {
        std::lock_guard lock(m_wakeMutex);
        m_dataSignalled = true;
    }
    m_wake.notify_one();
    return n;
}

// Returns true once m_exit is seen, woken by EndRW's notify_all, or false after timeoutMs.
bool CRWThread::waitForExit(DWORD timeoutMs) {
    std::unique_lock lock(m_wakeMutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_exit.load(); });
}

void CRWThread::readLoop() {
    linkTrace(3, "Read Thread created, ID: %lx", static_cast<unsigned long>(::syscall(SYS_gettid)));
    platform::SerialPort* port = m_comm.Port();
    BYTE buffer[kReadChunkBytes];
    while (!m_exit) {
        // After a read fault the reader stops touching the port and only waits for exit in
        // one-second steps; only Start clears the flag.
        if (m_lineLost) {
            waitForExit(1000);
            continue;
        }
        // A full queue: leave the bytes in the driver, whose flow control
        // holds the sender, until the link has taken some. Memory stays
        // bounded however fast the peer sends.
        if (!m_comm.WaitReceiveRoom(0)) {
            if (!m_readPaused.exchange(true)) {
                DWORD nodes = 0;
                const DWORD queued = m_comm.QueueSizes(0, &nodes);
                linkTrace(3, "CRWThread::OnReadThread() rQueue holds %u bytes, reading paused", queued);
            }
            m_comm.WaitReceiveRoom(kRoomWaitStepMs);
            continue;
        }
        if (m_readPaused.exchange(false)) linkTrace(3, "CRWThread::OnReadThread() reading resumed");
        {
            DWORD errors = 0;
            platform::SerialQueueCounts counts;
            std::lock_guard lock(m_comm.StatusLock());
            // Error state is cleared before each wait, under the status lock; the result is not
            // used here.
            port->clearErrors(errors, counts);
        }
        // A second without input counts as a timeout: errors and modem lines are traced and the
        // loop starts over, unless exit was requested.
        if (!port->waitReadable(1000)) {
            if (m_exit) break;
            linkTrace(5, "CRWThread::OnReadThread() Wait TIMMEOUT for reading...");
            ReportCommError();
            ReportModemStatus();
            continue;
        }
        DWORD got = 0;
        const DWORD code = port->readAvailable(buffer, kReadChunkBytes, got);
        if (got > 0) {
            if (got == 1) linkTrace(5, "CRWThread::OnReadThread() 1 Bytes received %0x", buffer[0]);
            m_comm.QueueReceived(buffer, got);
        }
        // Only a read fault marks the line lost; an aborted read, as after EndRW's cancel, passes
        // silently, and other errors are traced while reading goes on. Bytes read alongside an
        // error were already queued above.
        if (code == ERROR_READ_FAULT) {
            linkTrace(1, "CRWThread::OnReadThread() GetOverlappedResult Failed");
            m_lineLost = true;
        } else if (code != ERROR_SUCCESS && code != platform::ERROR_OPERATION_ABORTED) {
            linkTrace(1, "CRWThread::OnReadThread() Error In ReadFile");
        }
    }
    // On exit the receive queue is emptied, with its node count traced first.
    DWORD nodes = 0;
    m_comm.QueueSizes(0, &nodes);
    linkTrace(3, "CRWThread::OnReadThread() Exiting Thread rQueue count is %u", nodes);
    linkTrace(3, "CRWThread::CleanPacketsFromQue() rQueue count is %u", m_comm.CleanReceived());
}

void CRWThread::writeLoop() {
    linkTrace(3, "Write Thread created, ID: %lx", static_cast<unsigned long>(::syscall(SYS_gettid)));
    std::vector<BYTE> node;
    while (!m_exit) {
        {
            std::unique_lock lock(m_wakeMutex);
            // Wakes when QueueBlock or EndRW sets the flag, or after a second anyway.
            m_wake.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_dataSignalled; });
            m_dataSignalled = false;
        }
        // Raised before a block is taken, lowered once the queues are empty.
        m_writing = true;
        while (!m_exit && m_comm.TakeSend(node)) {
            // A faulted line still drains the queue, so blocks are taken and dropped instead of
            // piling up.
            if (m_writeFault) continue;  // the line is faulted: nothing more goes out
            if (!WriteBlockInPackets(node.data(), static_cast<DWORD>(node.size()))) {
                // A write cut short by EndRW is not a line fault.
                if (m_exit) break;
                // Part of a block is lost: whatever followed it would reach
                // the peer as a corrupted stream. The line counts as lost and
                // the link reports it on its next read.
                linkTrace(1, "CRWThread::OnWriteThread() a write failed: the line is faulted");
                m_writeFault = true;
                m_lineLost = true;
                m_comm.CleanSend();
                continue;
            }
            if (m_comm.Tty().PurgeWrite != 0 && m_comm.IsOpen()) {
                m_comm.Port()->purge(platform::PURGE_TXCLEAR);
            }
        }
        m_writing = false;
    }
}

// Splits a block into pieces of CommPacketWriteSize, or 512 when that is 0: 1300 bytes give 512,
// 512 and 276, and 1024 gives two pieces with no tail. The first failed piece ends the block with
// false; a length of 0 writes nothing and returns true.
bool CRWThread::WriteBlockInPackets(const BYTE* data, DWORD length) {
    const DWORD piece = m_comm.Tty().CommPacketWriteSize == 0 ? 512 : m_comm.Tty().CommPacketWriteSize;
    const DWORD blocks = length / piece;
    if (blocks > 5) linkTrace(5, "CRWThread::WriteBlockInPackets writing %u blocks", blocks);
    DWORD at = 0;
    for (DWORD i = 0; i < blocks; ++i, at += piece) {
        if (!WriteBlock(data + at, piece)) return false;
    }
    if (at < length) return WriteBlock(data + at, length - at);
    return true;
}

// Only ERROR_SUCCESS counts; a timeout after kWriteWaitMs, an abort or any other code returns
// false whatever was written, and a short count is traced.
bool CRWThread::WriteBlock(const BYTE* data, DWORD length) {
    platform::SerialPort* port = m_comm.Port();
    if (port == nullptr) return false;
    DWORD written = 0;
    const DWORD code = port->write(data, length, written, kWriteWaitMs);
    if (code == ERROR_SUCCESS) {
        linkTrace(5, "CRWThread::WriteBlock write completed Immediately");
        return true;
    }
    if (code == platform::ERROR_OPERATION_ABORTED) {
        linkTrace(3, "CRWThread::WriteBlock  WriteThread signal to exit");
    } else if (code == ERROR_TIMEOUT) {
        linkTrace(1, "CRWThread::WriteBlock  Write Wait time out for writing");
    } else {
        linkTrace(1, "CRWThread::WriteBlock  m_comm->GetOLResult failed");
    }
    if (written != length) {
        linkTrace(1, "CRWThread::WriteBlock Error in write Request to write %u actual written %u", length, written);
    }
    return false;
}

// When any error bit is set, posts kMsgCommError with the bits to the notice window if there is
// one, and traces the queue counts once for each set bit.
void CRWThread::ReportCommError() {
    platform::SerialPort* port = m_comm.Port();
    if (port == nullptr) return;
    DWORD errors = 0;
    platform::SerialQueueCounts counts;
    {
        std::lock_guard lock(m_comm.StatusLock());
        if (port->clearErrors(errors, counts) != ERROR_SUCCESS) {
            linkTrace(1, "CRWThread::WriteBlock  ClearCommError failed");
            return;
        }
    }
    if (errors == 0) return;
    linkTrace(1, "CRWThread::ReportCommError() Error!!! Errors=%0x", errors);
    if (LinkWindow* w = m_comm.NoticeWindow()) w->postMessage(kMsgCommError, 0, static_cast<LPARAM>(errors));
    for (const auto& e : kErrorTexts) {
        if (errors & e.bit) {
            linkTrace(1, "CRWThread::ReportCommError() %s", e.text);
            linkTrace(3, "CRWThread::PrintCommState %u bytes have been received, but not read", counts.inQueue);
            linkTrace(3, "CRWThread::PrintCommState %u bytes are awaiting transfer", counts.outQueue);
        }
    }
}

void CRWThread::ReportModemStatus() {
    platform::SerialPort* port = m_comm.Port();
    if (port == nullptr) return;
    DWORD status = 0;
    {
        std::lock_guard lock(m_comm.StatusLock());
        if (port->modemStatus(status) != ERROR_SUCCESS) {
            linkTrace(1, "CRWThread::ReportModemStatus ReportModemStatus failed");
            return;
        }
    }
    if (status & platform::MS_CTS_ON) linkTrace(5, "CRWThread::ReportModemStatus The CTS (clear-to-send) signal is on.");
    if (status & platform::MS_DSR_ON) linkTrace(5, "CRWThread::ReportModemStatus The DSR (data-set-ready) signal is on.");
    if (status & platform::MS_RING_ON) linkTrace(5, "CRWThread::ReportModemStatus The ring indicator signal is on.");
    if (status & platform::MS_RLSD_ON)
        linkTrace(5, "CRWThread::ReportModemStatus The RLSD (receive-line-signal-detect) signal is on.");
}

}  // namespace trennick
