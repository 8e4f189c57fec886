/*
 * Implements the COM decoder server. CZOH263DEC keeps its state in a DecoderShared, which an
 * optional DecoderThread also owns. Init reads the registry and clears the image. In work mode 1
 * it also creates or flushes the FIFO. It then sets the type and the default 720 x 576 format, and
 * AddBuffer refuses data until Go. In synchronous mode AddBuffer decodes on the caller's thread:
 * block packets go through kcexpand, and standard H.263 is cut into pictures by the collector and
 * decoded by ZoCodecBinding. In work mode 1 AddBuffer writes into the FIFO and signals the thread,
 * which drains it under readLock. Decoded pixels land after a BITMAPINFOHEADER in image under
 * imageLock, where GetData copies them out and clears updated.
 */
#include "ranvic/zoh263dec.h"

#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "kcexpand/kcexpand.h"
#include "platform/com/com.h"
#include "ranvic/picture_collector.h"
#include "ranvic/vt_fifo.h"
#include "ranvic/zocodec_binding.h"
#include "platform/com/guarded.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace ranvic {

// The block-transform decoder context; null safely.
struct KcHolder {
    // Stays null until open. While null, buffer reports kKcNotPainted, so callers treat every
    // packet as painting nothing.
    KcExpandContext* context = nullptr;
    ~KcHolder() { close(); }
    void open() {
        // Calling open a second time keeps the context already open.
        if (context == nullptr) context = KcExpandOpen();
    }
    void close() {
        KcExpandClose(context);
        // After close, buffer paints nothing and a later open creates a fresh context.
        context = nullptr;
    }
    std::uint32_t buffer(const BYTE* data, std::uint32_t length, BYTE* output) {
        return context != nullptr ? KcExpandBuffer(context, data, length, output) : kKcNotPainted;
    }
};

// What the server object and its decoder thread share. The thread holds it too,
// so an abandoned thread never outlives what it works on.
struct DecoderShared {
    // The reading side of the FIFO: the decoder thread holds it while it reads
    // and assembles, Clean while it empties the FIFO and drops what was read,
    // so a half-read packet never survives a clean. Taken before imageLock.
    std::mutex readLock;
    std::size_t blockPending = 0;  // bytes of the block packet read so far
    // Whole pictures through the FIFO: the bytes handed in and the bytes the
    // thread took out since the stream began. When the two agree the thread
    // holds every picture handed in, the last one whole, and decodes it
    // without waiting for the next. Written under readLock (handedIn also by
    // AddBuffer, after its picture is in the FIFO).
    std::atomic<std::uint64_t> handedIn{0};
    // Bytes the thread has read out of the FIFO. drainStandard compares this count with handedIn.
    std::uint64_t taken = 0;
    std::mutex imageLock;
    // A BITMAPINFOHEADER followed by pixels, kZoImageBytes in all. SetAttribute writes the header
    // and the decoders write the pixels.
    std::vector<BYTE> image = std::vector<BYTE>(kZoImageBytes, 0);
    // ready stays 1 from the first painted picture until Init or Clean. updated is set on each
    // paint and cleared by GetData, Init and Clean.
    std::atomic<DWORD> ready{0};
    std::atomic<DWORD> updated{0};
    std::atomic<DWORD> lastError{0};
    DWORD type = kZoStreamStandardH263;
    // These defaults are overwritten by ReadRegParams on every Init.
    DWORD fifoSize = 1000000;
    // When the FIFO holds at least this many bytes, the thread flushes it instead of reading it.
    DWORD clearSize = 9999000;
    // The size of each FIFO read for standard streams, and so the size of the work buffer.
    DWORD readSize = 300;
    // Only the value 1 selects the FIFO and its thread. Any other value decodes synchronously.
    DWORD workMode = 0;
    vt_fifo fifo;
    // True only when vt_fifo_init produced storage. It guards every FIFO use, including the
    // teardown below.
    bool fifoCreated = false;
    // Created by SetType for non-block types and destroyed by Finish.
    std::unique_ptr<ZoCodecBinding> standard;
    CPictureCollector collector;
    KcHolder blocks;
    SHORT width = 0;
    SHORT height = 0;

    // The pixel area begins right after the header.
    BYTE* pixels() { return image.data() + sizeof(BITMAPINFOHEADER); }
    bool asynchronous() const { return workMode == 1; }
    // Decodes one standard H.263 picture into the image (under imageLock).
    void expandPicture(const BYTE* picture, int length) {
        std::lock_guard lock(imageLock);
        // A binding already destroyed by Finish counts as a failed expansion.
        if (standard && standard->ExpandBuffer(picture, length, pixels())) {
            updated = 1;
            ready = 1;
            LUMO_TRACE(5, "ExpandPicture : [I] Write to DIB Buffer, frame size = %d", length);
        } else {
            lastError = ZOH263DECERR_EXPAND_FAILED;
            LUMO_TRACE(1, "ExpandPicture : ZOH263DECERR_EXPAND_FAILED frame size = %d", length);
        }
    }
    ~DecoderShared() {
        if (fifoCreated) {
            vt_fifo_abort(&fifo);
            vt_fifo_release(&fifo);
            fifo_close(&fifo);
        }
    }
};

class DecoderThread {
public:
    // The thread receives its own copies of both shared pointers, so a detached thread keeps its
    // data and its events alive.
    DecoderThread(std::shared_ptr<DecoderShared> shared, DWORD type) : m_shared(std::move(shared)), m_type(type) {
        m_state = std::make_shared<Events>();
        m_thread = std::thread(&DecoderThread::run, m_shared, m_state, type);
    }
    ~DecoderThread() { close(CZOH263DEC::kThreadStopWaitMs); }

    DWORD type() const { return m_type; }
    // Sets the data flag. Because run clears the flag before draining, data that arrives during a
    // drain causes another pass.
    void dataArrived() { m_state->signal(&Events::data); }

    // Stops the thread and waits for it at most timeoutMs; a thread that does
    // not end is left to finish on its own (it keeps what it shares alive).
    void close(int timeoutMs) {
        if (!m_thread.joinable()) {
            return;
        }
        // The stop flag wakes run's wait. A thread busy in a drain sees it only after that drain
        // returns.
        m_state->signal(&Events::stop);
        if (!m_state->waitEnded(timeoutMs)) {
            LUMO_TRACE(1, "[E] CZOH263::CloseWorkThread() Before WaitForSingleObject() \n");
            // If the thread is still running, aborting the FIFO releases any wait inside it, and
            // both drain loops return on their aborted check. Then the wait is tried once more.
            vt_fifo_abort(&m_shared->fifo);
            if (!m_state->waitEnded(timeoutMs)) {
                LUMO_TRACE(1, "[E] Decoder thread did not end; left behind");
                // The detached thread ends later on its own, still holding its shared pointers.
                m_thread.detach();
                return;
            }
            LUMO_TRACE(1, "[E] CZOH263::CloseWorkThread() After WaitForSingleObject() \n");
        }
        m_thread.join();
        LUMO_TRACE(5, "[I] Decoder thread destroyed");
    }
    // Becomes false once run has left its loop, which includes an allocation failure at its start.
    bool alive() const { return !m_state->ended.load(); }

private:
    struct Events {
        std::mutex mutex;
        std::condition_variable cv;
        bool stop = false;
        bool data = false;
        std::atomic<bool> ended{false};
        void signal(bool Events::*which) {
            {
                std::lock_guard lock(mutex);
                // The flag is set under the mutex before notifying, so the predicate in run's wait
                // cannot miss it.
                this->*which = true;
            }
            cv.notify_all();
        }
        bool waitEnded(int timeoutMs) {
            std::unique_lock lock(mutex);
            // This wait shares the condition variable with the data and stop signals, and the
            // predicate rechecks ended after each wakeup.
            return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ended.load(); });
        }
    };

    static void run(std::shared_ptr<DecoderShared> shared, std::shared_ptr<Events> events, DWORD type);
    static void drainStandard(DecoderShared& s, std::vector<BYTE>& work, bool wholePictures);
    static void drainBlocks(DecoderShared& s, std::vector<BYTE>& packet);

    std::shared_ptr<DecoderShared> m_shared;
    std::shared_ptr<Events> m_state;
    DWORD m_type;
    std::thread m_thread;
};

void DecoderThread::run(std::shared_ptr<DecoderShared> shared, std::shared_ptr<Events> events, DWORD type) {
    DecoderShared& s = *shared;
    s.lastError = ZOH263DECERR_NONE;
    std::vector<BYTE> work;
    try {
        // A block packet's length field is 16 bits, so a 65536-byte buffer holds the largest
        // packet. Standard streams read in steps of readSize, at least 1 byte.
        work.resize(type == kZoStreamBlockTransform ? 65536 : std::max<DWORD>(s.readSize, 1));
        if (type == kZoStreamBlockTransform) {
            LUMO_TRACE(5, "DecoderWorkThread : Allocate %d Bytes", 65536);
        }
    } catch (const std::bad_alloc&) {
        LUMO_TRACE(1, "DecoderWorkThread : ZOH263DECERR_ALLOCATE");
        s.lastError = ZOH263DECERR_ALLOCATE;
    }
    // After an allocation failure the loop never runs and the thread ends at once.
    while (s.lastError != ZOH263DECERR_ALLOCATE) {
        {
            std::unique_lock lock(events->mutex);
            events->cv.wait(lock, [&] { return events->stop || events->data; });
            // Stop is checked before data, so a stop request wins even when data is pending.
            if (events->stop) {
                break;
            }
            events->data = false;
        }
        if (type == kZoStreamBlockTransform) {
            drainBlocks(s, work);
        } else {
            drainStandard(s, work, type == kZoStreamStandardH263Pictures);
        }
    }
    {
        std::lock_guard lock(events->mutex);
        events->ended = true;
    }
    events->cv.notify_all();
}

void DecoderThread::drainStandard(DecoderShared& s, std::vector<BYTE>& work, bool wholePictures) {
    const auto decode = [&s](const BYTE* picture, int length) { s.expandPicture(picture, length); };
    for (;;) {
        std::lock_guard read(s.readLock);
        // When every byte handed in has been taken, the last picture is whole, and Finish hands it
        // out without waiting for the next start code. For example, a 500-byte picture is read in
        // steps of 300 and 200, taken reaches 500 and equals handedIn, and on the next iteration
        // the picture is decoded.
        if (wholePictures && s.taken == s.handedIn.load()) {
            s.collector.Finish(decode);
        }
        const std::int32_t stored = vt_fifo_size(&s.fifo);
        // An empty or aborted FIFO ends this pass. The thread then waits for the next signal.
        if (stored <= 0 || s.fifo.aborted) {
            return;
        }
        LUMO_TRACE(5, "[I] Size of current data stored in fifo = %d", stored);
        // A backlog this large is discarded rather than decoded.
        if (DWORD(stored) >= s.clearSize) {
            vt_fifo_flush(&s.fifo);
            if (wholePictures) {
                // What was collected lost its rest: whole pictures start
                // again with the next one handed in.
                s.collector.Reset();
                s.taken = s.handedIn.load();
            }
            LUMO_TRACE(5, "DecoderWorkThread : [I] Fifo is cleared.");
            return;
        }
        // The read lock is held for one step only, so Clean can take it between steps.
        const std::int32_t want = std::min<std::int32_t>(stored, std::int32_t(work.size()));
        std::int32_t copied = 0;
        vt_fifo_read_to_buffer(&s.fifo, work.data(), want, &copied);
        if (copied != want) {
            LUMO_TRACE(1, "DecoderWorkThread : [E] Read from FIFO failed!");
        }
        // Only the bytes actually copied count, which keeps taken comparable with handedIn.
        s.taken += std::uint64_t(copied);
        s.collector.Add(work.data(), std::size_t(copied), decode);
    }
}

// Block packets are decoded only when whole: a packet whose bytes have not all
// arrived waits in `packet` for the rest.
void DecoderThread::drainBlocks(DecoderShared& s, std::vector<BYTE>& packet) {
    for (;;) {
        std::lock_guard read(s.readLock);
        // A reference into the shared state, so a partial packet survives between passes until
        // Clean or a flush resets it.
        std::size_t& pending = s.blockPending;
        const std::int32_t stored = vt_fifo_size(&s.fifo);
        if (stored <= 0 || s.fifo.aborted) {
            return;
        }
        if (DWORD(stored) >= s.clearSize) {
            vt_fifo_flush(&s.fifo);
            pending = 0;
            LUMO_TRACE(5, "DecoderWorkThread : [I] Fifo is cleared.");
            return;
        }
        std::int32_t copied = 0;
        // The header is read first: a type byte, then the packet length as a 16-bit big-endian
        // value. For example, bytes 1, 0, 100 announce a 100-byte packet.
        if (pending < 3) {
            vt_fifo_read_to_buffer(&s.fifo, packet.data() + pending, std::min<std::int32_t>(stored, 3 - std::int32_t(pending)),
                                   &copied);
            pending += std::size_t(copied);
            continue;
        }
        const std::size_t length = (std::size_t(packet[1]) << 8) | packet[2];
        // The length counts the whole packet, header included.
        if (length < 4) {
            LUMO_TRACE(1, "DecoderWorkThread : [I] FIFO Error!");
            pending = 0;  // no packet is that short: drop the head and go on
            continue;
        }
        // Only up to the end of the packet is read, so the next packet's bytes stay in the FIFO.
        // For example, with a 40-byte packet, 20 bytes pending and 19 stored, pending becomes 39
        // and the packet waits for its last byte.
        const std::int32_t want = std::min<std::int32_t>(stored, std::int32_t(length - pending));
        vt_fifo_read_to_buffer(&s.fifo, packet.data() + pending, want, &copied);
        pending += std::size_t(copied);
        if (pending < length) {
            continue;
        }
        pending = 0;
        // imageLock is taken while readLock is held, matching the lock order Clean uses.
        std::lock_guard lock(s.imageLock);
        // A result with the kKcNotPainted bit clear means the image was painted.
        if ((s.blocks.buffer(packet.data(), std::uint32_t(length), s.pixels()) & kKcNotPainted) == 0) {
            s.updated = 1;
            s.ready = 1;
        }
    }
}

}  // namespace ranvic

using ranvic::DecoderShared;
using ranvic::DecoderThread;

// Only the shared state is created here. Init must run before the object is used.
CZOH263DEC::CZOH263DEC() : m_shared(std::make_shared<DecoderShared>()) {}

// Finish stops the thread before the shared state can lose this owner.
CZOH263DEC::~CZOH263DEC() { Finish(); }

std::span<const platform::com::DispatchMember<CZOH263DEC>> CZOH263DEC::dispatchMembers() {
    using platform::com::dispatchMethod;
    static const platform::com::DispatchMember<CZOH263DEC> table[] = {
        {"Init", 1, &dispatchMethod<&CZOH263DEC::Init>},
        {"Finish", 2, &dispatchMethod<&CZOH263DEC::Finish>},
        {"Go", 3, &dispatchMethod<&CZOH263DEC::Go>},
        {"Stop", 4, &dispatchMethod<&CZOH263DEC::Stop>},
        {"Clean", 5, &dispatchMethod<&CZOH263DEC::Clean>},
        {"IsUpdated", 9, &dispatchMethod<&CZOH263DEC::IsUpdated>},
        {"GetLastErr", 10, &dispatchMethod<&CZOH263DEC::GetLastErr>},
        {"GetState", 11, &dispatchMethod<&CZOH263DEC::GetState>},
        {"GetBufferSize", 12, &dispatchMethod<&CZOH263DEC::GetBufferSize>},
        {"SetAttribute", 13, &dispatchMethod<&CZOH263DEC::SetAttribute>},
        {"IsReady", 14, &dispatchMethod<&CZOH263DEC::IsReady>},
        {"SetType", 15, &dispatchMethod<&CZOH263DEC::SetType>},
    };
    return table;
}

void CZOH263DEC::ReadRegParams() {
    DecoderShared& s = *m_shared;
    CKcReg reg("Quennel", "ZOH263DEC", nullptr, "", platform::HKEY_LOCAL_MACHINE);
    // The defaults are restored before each registry read, so every Init starts from them.
    s.fifoSize = 1000000;
    s.clearSize = 9999000;
    s.readSize = 300;
    s.workMode = 0;
    reg.GetDwordDefault(nullptr, "H263FifoZise", &s.fifoSize);
    reg.GetDwordDefault(nullptr, "FifoClearSize", &s.clearSize);
    reg.GetDwordDefault(nullptr, "dwFifoReadSize", &s.readSize);
    reg.GetDwordDefault(nullptr, "WorkMode", &s.workMode);
    // A FIFO beyond what a signed count holds, or a read step of nothing, would not work.
    s.fifoSize = std::clamp<DWORD>(s.fifoSize, 1, 0x7FFFFFFF);
    // readSize is capped at the collector's buffer size.
    s.readSize = std::clamp<DWORD>(s.readSize, 1, CPictureCollector::kBufferBytes);
    LUMO_TRACE(5, s.asynchronous() ? "CZOH263DEC::ReadRegParams Mode ASYNCRONY" : "CZOH263DEC::ReadRegParams Mode SYNCRONY");
    // The module folder, found through the registration.
    m_moduleFolder.clear();
    CLSID clsid{};
    if (SUCCEEDED(CLSIDFromProgID("RANVIC.ZOH263DEC", &clsid))) {
        // The folder is everything before the last slash or backslash. A path without either
        // leaves the folder empty, and SetType then uses the default library search.
        std::string path = platform::com::inprocServerPath(clsid).substr(0, 255);
        const auto slash = path.find_last_of("/\\");
        if (slash != std::string::npos) {
            m_moduleFolder = path.substr(0, slash);
        }
    }
}

HRESULT CZOH263DEC::Init(DWORD type) try {
    LUMO_TRACE(5, "ENTER %s", "CZOH263DEC::Init()");
    DecoderShared& s = *m_shared;
    ReadRegParams();
    {
        // The image is cleared under imageLock, so no decode can paint into it halfway.
        std::lock_guard lock(s.imageLock);
        s.ready = 0;
        s.updated = 0;
        std::fill(s.image.begin(), s.image.end(), 0);
    }
    if (s.asynchronous()) {
        // The FIFO is created once, on the first threaded Init. Later Inits flush it under
        // readLock and restart the whole-picture counts.
        if (!s.fifoCreated) {
            vt_fifo_init(&s.fifo, nullptr, std::int32_t(s.fifoSize));
            s.fifoCreated = s.fifo.start != nullptr;
        } else {
            std::lock_guard read(s.readLock);
            vt_fifo_flush(&s.fifo);
            s.taken = 0;
            s.handedIn = 0;
        }
        // When the FIFO has no storage, Init returns before SetType, so no decoder and no thread
        // are set up.
        if (s.fifo.start == nullptr) {
            s.lastError = ZOH263DECERR_FIFO;
            LUMO_TRACE(5, "LEAVE %s", "CZOH263DEC::Init()");
            return S_FALSE;
        }
    }
    // SetType comes first so that SetAttribute configures the decoder that was just chosen.
    SetType(type);
    SetAttribute(720, 576);
    // AddBuffer refuses data until Go changes this state.
    m_state = ZOH263DEC_IDLE;
    LUMO_TRACE(5, "LEAVE %s", "CZOH263DEC::Init()");
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::Init");
}

HRESULT CZOH263DEC::SetType(DWORD type) try {
    DecoderShared& s = *m_shared;
    s.type = type;
    // The block type opens the kcexpand context. Other types create the zocodec binding once, from
    // the registered module folder if one was found.
    if (type == kZoStreamBlockTransform) {
        s.blocks.open();
    } else if (!s.standard) {
        s.standard = m_moduleFolder.empty() ? std::make_unique<ZoCodecBinding>()
                                            : std::make_unique<ZoCodecBinding>(m_moduleFolder.c_str());
    }
    if (s.asynchronous() && s.fifoCreated) {
        // The same type with a living thread keeps that thread. Any other case replaces it.
        if (m_thread && m_thread->type() == type && m_thread->alive()) {
            return S_OK;
        }
        // The old thread is closed before the new one starts, so two threads never drain the FIFO
        // together.
        CloseWorkThread();
        StartWorkThread();
    }
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::SetType");
}

void CZOH263DEC::StartWorkThread() {
    try {
        m_thread = std::make_unique<DecoderThread>(m_shared, m_shared->type);
        LUMO_TRACE(1, "[I] Decoder Thread Created");
    } catch (const std::exception&) {
        m_thread.reset();
        LUMO_TRACE(1, "[E] Failed create Decoder Thread");
    }
}

void CZOH263DEC::CloseWorkThread() {
    if (m_thread) {
        m_thread->close(kThreadStopWaitMs);
        m_thread.reset();
    }
}

HRESULT CZOH263DEC::SetAttribute(SHORT width, SHORT height) try {
    LUMO_TRACE(5, "ENTER %s", "CZOH263DEC::SetAttribute");
    DecoderShared& s = *m_shared;
    // The image holds 720 x 576 pixels: larger sizes are refused.
    if (width <= 0 || height <= 0 || long(width) * long(height) * 3 > long(kZoImagePixelBytes)) {
        LUMO_TRACE(5, "LEAVE %s", "CZOH263DEC::SetAttribute");
        return S_FALSE;
    }
    BITMAPINFOHEADER header{};
    {
        std::lock_guard lock(s.imageLock);
        header.biSize = 40;
        header.biWidth = width;
        header.biHeight = height;
        header.biPlanes = 1;
        header.biBitCount = 24;
        header.biCompression = 0;
        // Each row is rounded up to a multiple of 4 bytes. Width 16 gives 48-byte rows, and width
        // 15 gives 45 bytes rounded up to 48.
        header.biSizeImage = DWORD(((width * 24 + 31) / 32) * 4 * height);
        std::memcpy(s.image.data(), &header, sizeof header);
        if (s.type == kZoStreamBlockTransform) {
            // With biClrUsed left at 0, the format item covers the 40-byte header and the palette
            // item is empty.
            const MetaItem items[] = {
                {KCATTR_FORMAT, std::uint16_t(40 + 4 * header.biClrUsed), reinterpret_cast<std::uintptr_t>(s.image.data())},
                {KCATTR_PALETTE, std::uint16_t(4 * header.biClrUsed), reinterpret_cast<std::uintptr_t>(s.image.data() + 40)},
                {KCATTR_OUTPUT_MODE, 4, KCMODE_BGR24},
            };
            // The attributes reach kcexpand only if SetType has opened a context.
            if (s.blocks.context != nullptr) {
                KcExpandSetAttributes(s.blocks.context, items, 3);
            }
        } else if (s.standard) {
            s.standard->SetFormat(width, height);
        }
    }
    s.width = width;
    s.height = height;
    LUMO_TRACE(5, "LEAVE %s", "CZOH263DEC::SetAttribute");
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::SetAttribute");
}

HRESULT CZOH263DEC::Finish() try {
    LUMO_TRACE(5, "ENTER %s", "CZOH263DEC::Finish()");
    CloseWorkThread();
    // The thread is already closed, and holding imageLock keeps any synchronous decode from using
    // the decoders while they are released. The FIFO itself is kept.
    std::lock_guard lock(m_shared->imageLock);
    m_shared->blocks.close();
    m_shared->standard.reset();
    LUMO_TRACE(5, "LEAVE %s", "CZOH263DEC::Finish()");
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::Finish");
}

HRESULT CZOH263DEC::Go() try {
    m_state = ZOH263DEC_RUNNING;
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::Go");
}

HRESULT CZOH263DEC::Stop() try {
    m_state = ZOH263DEC_STOPPED;
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::Stop");
}

HRESULT CZOH263DEC::Clean() try {
    LUMO_TRACE(5, "ENTER %s", "CZOH263DEC::Clean()");
    DecoderShared& s = *m_shared;
    // What waits in the FIFO and what the thread has read of it go together:
    // the next packet starts from its own head.
    std::lock_guard read(s.readLock);
    {
        std::lock_guard lock(s.imageLock);
        s.ready = 0;
        s.updated = 0;
        // The header stays, so the image keeps its format and only the pixels are zeroed.
        std::fill(s.image.begin() + sizeof(BITMAPINFOHEADER), s.image.end(), 0);
        if (s.type != kZoStreamBlockTransform) {
            s.collector.Reset();
        }
    }
    if (s.asynchronous() && s.fifoCreated) {
        vt_fifo_flush(&s.fifo);
    }
    // The counters are reset together with the flush, so the next packet or picture starts from
    // its own head.
    s.blockPending = 0;
    s.taken = 0;
    s.handedIn = 0;
    // Go must be called again before AddBuffer accepts data.
    m_state = ZOH263DEC_IDLE;
    LUMO_TRACE(5, "LEAVE %s", "CZOH263DEC::Clean()");
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::Clean");
}

HRESULT CZOH263DEC::AddBuffer(BYTE* buffer, DWORD size) try {
    LUMO_TRACE(5, "ENTER %s", "CZOH263DEC::AddBuffer()");
    DecoderShared& s = *m_shared;
    HRESULT hr = S_OK;
    // Nothing is decoded or stored, and the error stays readable through GetLastErr.
    if (m_state != ZOH263DEC_RUNNING) {
        s.lastError = ZOH263DECERR_NOT_STARTED;
        LUMO_TRACE(1, "[E] Not started.");
        hr = S_FALSE;
    } else if (s.asynchronous() && s.fifoCreated) {
        if (buffer != nullptr && size > 0) {
            // A FIFO that its thread no longer drains is not waited for.
            const bool alive = m_thread && m_thread->alive();
            // A chunk larger than the whole FIFO is refused outright, without any write attempt.
            const std::int32_t count = std::int32_t(std::min<DWORD>(size, DWORD(s.fifo.max_size)));
            if (size > DWORD(s.fifo.max_size) ||
                vt_fifo_write_from_buffer(&s.fifo, buffer, count, alive ? kWriteWaitMs : 0) != count) {
                LUMO_TRACE(1, "[E] FIFO full: %u bytes dropped", unsigned(size));
                hr = S_FALSE;
            } else {
                // handedIn grows only after the bytes are in the FIFO, so when taken equals
                // handedIn, everything handed in has been read.
                s.handedIn += std::uint64_t(count);
            }
            // The thread is signalled even after a refusal, so it still drains what is stored.
            if (m_thread) {
                m_thread->dataArrived();
            }
        }
    } else if (s.type == kZoStreamBlockTransform) {
        DecodeNimbraSyncrony(buffer, size);
    } else {
        DecodeStandartSyncrony(buffer, size);
    }
    LUMO_TRACE(5, "LEAVE %s", "CZOH263DEC::AddBuffer()");
    return hr;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::AddBuffer");
}

void CZOH263DEC::DecodeNimbraSyncrony(const BYTE* data, DWORD size) {
    DecoderShared& s = *m_shared;
    bool painted = false;
    if (data != nullptr) {
        DWORD offset = 0;
        // Several packets are walked in one buffer. For example, 150 bytes holding a 100-byte
        // packet and 50 bytes of a 60-byte packet decode the first, then stop at offset 100
        // because 160 exceeds 150, and the tail is dropped.
        while (offset + 3 <= size) {
            const DWORD length = (DWORD(data[offset + 1]) << 8) | data[offset + 2];
            if (length == 0 || offset + length > size) {
                break;
            }
            std::lock_guard lock(s.imageLock);
            if ((s.blocks.buffer(data + offset, length, s.pixels()) & kKcNotPainted) == 0) {
                painted = true;
            }
            offset += length;
        }
        s.updated = 1;
        s.ready = 1;
    }
    if (painted) {
        LUMO_TRACE(5, "DecodeNimbraH263Syncrony : [I] Write to DIB Buffer");
    }
}

void CZOH263DEC::DecodeStandartSyncrony(const BYTE* data, DWORD size) {
    DecoderShared& s = *m_shared;
    if (data == nullptr) {
        return;
    }
    const auto decode = [&s](const BYTE* picture, int length) { s.expandPicture(picture, length); };
    // The collector hands out each picture when the following start code arrives.
    s.collector.Add(data, size, decode);
    // A whole picture is decoded now, not when the next one begins.
    if (s.type == kZoStreamStandardH263Pictures) {
        // Finish hands out the picture just added, without waiting for the next start code.
        s.collector.Finish(decode);
    }
}

HRESULT CZOH263DEC::GetBuffer(BYTE* buffer, DWORD size) try {
    DecoderShared& s = *m_shared;
    if (!s.fifoCreated || buffer == nullptr) {
        return S_FALSE;
    }
    const std::int32_t stored = vt_fifo_size(&s.fifo);
    LUMO_TRACE(5, "[I] Size of current data stored in fifo = %d", stored);
    // At most the bytes stored. An empty FIFO returns S_OK with nothing copied.
    const std::int32_t n = std::int32_t(std::min<DWORD>(DWORD(stored), size));
    if (n == 0) {
        return S_OK;
    }
    std::int32_t copied = 0;
    vt_fifo_read_to_buffer(&s.fifo, buffer, n, &copied);
    if (copied != n) {
        LUMO_TRACE(1, "[E] Read from FIFO failed!");
        return S_FALSE;
    }
    LUMO_TRACE(5, "[I] Read from FIFO successes!");
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::GetBuffer");
}

HRESULT CZOH263DEC::GetData(BYTE* buffer, DWORD size) try {
    DecoderShared& s = *m_shared;
    if (buffer == nullptr) {
        return S_FALSE;
    }
    // The copy is capped at the image size, and any bytes of the caller's buffer beyond it stay
    // untouched.
    const DWORD n = std::min(size, kZoImageBytes);
    {
        // Cleared with the copy: a picture the thread finishes after it
        // stays new for the next look.
        std::lock_guard lock(s.imageLock);
        std::memcpy(buffer, s.image.data(), n);
        // updated is cleared inside the same lock as the copy, so a picture finished after the
        // copy stays new for the next call.
        s.updated = 0;
    }
    LUMO_TRACE(5, "[I] Read from DIB Buffer successes! Read %d BYTES", int(n));
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::GetData");
}

HRESULT CZOH263DEC::IsUpdated(DWORD* updated) try {
    if (updated == nullptr) return E_POINTER;
    *updated = m_shared->updated;
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::IsUpdated");
}

HRESULT CZOH263DEC::GetLastErr(DWORD* error) try {
    if (error == nullptr) return E_POINTER;
    *error = m_shared->lastError;
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::GetLastErr");
}

HRESULT CZOH263DEC::GetState(DWORD* state) try {
    if (state == nullptr) return E_POINTER;
    *state = m_state;
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::GetState");
}

HRESULT CZOH263DEC::GetBufferSize(DWORD* size) try {
    if (size == nullptr) return E_POINTER;
    *size = m_shared->fifoCreated ? DWORD(vt_fifo_size(&m_shared->fifo)) : 0;
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::GetBufferSize");
}

HRESULT CZOH263DEC::IsReady(DWORD* ready) try {
    LUMO_TRACE(5, "ENTER %s", "IsReady");
    if (ready == nullptr) return E_POINTER;
    *ready = m_shared->ready;
    LUMO_TRACE(5, "LEAVE %s", "IsReady");
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZOH263DEC::IsReady");
}
