/*
 * Plays a live stream. NetStreamClient owns a nonblocking TCP socket, cuts the received bytes into
 * framed records and queues their payloads. CH263Main's thread repeatedly reads up to 8192 payload
 * bytes, feeds them to the decoder and, once a picture comes out, posts it to the window.
 * CZOH263Ptp is the dispatch-facing object and forwards each call to its one CH263Main. Open must
 * succeed before Play has anything to work with; Close stops the thread before dropping the
 * components, and one mutex keeps the thread and the client's calls off the socket, decoder and
 * image at the same time.
 */
#include "replo/zo_strm.h"

#include "common/kc_thread.h"
#include "common/lumo_deb.h"
#include "replo/replo_image.h"
#include "platform/time_convert.h"
#include "zonet/zonet_lib.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

HRESULT code(LONG n) { return ReploError(n); }
// Kept below the 16384-byte buffer in dataStep, so one read fits into it.
constexpr DWORD kReadBytes = 8192;
// The thread waits this long after each step, and once more when a step found nothing to work
// with.
constexpr DWORD kLoopPauseMs = 30;

}  // namespace

// ---- the network component ----

NetStreamClient::~NetStreamClient() { Close(); }

// The received bytes are dropped with the socket, so a later Connect starts cutting records from a
// fresh stream.
void NetStreamClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_state = kClosed;
    m_pending.clear();
    m_ready.clear();
}

bool NetStreamClient::Connect(const std::string& host, const std::string& port) {
    Close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    char* end = nullptr;
    // With the end pointer checked, the whole port text must be digits. For example, "80x", "" and
    // "0" are refused, and so is "70000".
    const long number = std::strtol(port.c_str(), &end, 10);
    // An empty host part means 127.0.0.1. inet_pton with AF_INET accepts only a dotted IPv4
    // address, so host names are not resolved.
    if (port.empty() || *end != '\0' || number <= 0 || number > 65535 ||
        ::inet_pton(AF_INET, host.empty() ? "127.0.0.1" : host.c_str(), &address.sin_addr) != 1) {
        return false;
    }
    address.sin_port = htons(static_cast<std::uint16_t>(number));
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    // A nonblocking connect normally returns EINPROGRESS. Completion is noticed later, either by
    // GetState or by the first bytes that pump receives.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        Close();
        return false;
    }
    m_state = kConnecting;
    return true;
}

// Takes what the socket holds, as long as the payloads not yet read stay
// within the FIFO's room (a sender faster than the player waits in the
// socket), and cuts whole records out of it.
bool NetStreamClient::pump() {
    if (m_fd < 0) return false;
    BYTE chunk[16384];
    // Receiving stops once m_ready holds kFifoBytes, and further data waits in the socket. room
    // shrinks the last recv: for example, with 499000 bytes ready, at most 1000 are taken.
    while (m_ready.size() < kFifoBytes) {
        const std::size_t room = std::min(sizeof chunk, kFifoBytes - m_ready.size());
        const ssize_t n = ::recv(m_fd, chunk, room, 0);
        if (n > 0) {
            // Any byte received proves the connection is established.
            m_state = kConnected;
            m_pending.insert(m_pending.end(), chunk, chunk + n);
            if (!cutRecords()) return false;
            continue;
        }
        // A zero return is the peer's orderly shutdown.
        if (n == 0) {
            m_state = kDisconnected;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // ENOTCONN is taken as a connect still in progress, so Read succeeds with nothing to
        // deliver yet.
        if (errno == ENOTCONN) return true;  // still connecting
        m_state = kDisconnected;
        return false;
    }
    return true;
}

// Moves the whole records received into the payloads; false on what is no record.
bool NetStreamClient::cutRecords() {
    // Walks m_pending with a running offset and erases the consumed prefix once at the end, so a
    // partial record stays at the front for the next pump.
    std::size_t at = 0;
    while (m_pending.size() - at >= sizeof(ZoNetRecordHeader)) {
        ZoNetRecordHeader header{};
        std::memcpy(&header, m_pending.data() + at, sizeof header);
        // A wrong tag or an oversized length marks the connection lost and returns before the
        // erase. Payloads already moved to m_ready stay readable through Read.
        if (std::memcmp(header.magic, "ZNET", 4) != 0 || header.length > kZoNetMaxRecordBytes) {
            LUMO_TRACE(1, "CH263Main: the stream sent what is no record; the connection is dropped");
            m_state = kDisconnected;
            return false;
        }
        // Example: if a header claims 20 bytes but only 10 follow it, the loop stops and the
        // record waits for the remaining 10.
        if (m_pending.size() - at - sizeof header < header.length) break;
        const BYTE* payload = m_pending.data() + at + sizeof header;
        m_ready.insert(m_ready.end(), payload, payload + header.length);
        at += sizeof header + header.length;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(at));
    return true;
}

// pump runs on every call. A failed pump fails Read only when no payload is left, so data received
// before a disconnect is delivered first.
bool NetStreamClient::Read(BYTE* buffer, DWORD capacity, DWORD* length) {
    *length = 0;
    if (!pump() && m_ready.empty()) return false;
    // Payload bytes leave without record boundaries. Example: with a capacity of 8192 and a
    // 10000-byte record ready, 8192 bytes go now and 1808 on the next call.
    const DWORD n = DWORD(std::min<std::size_t>(capacity, m_ready.size()));
    if (n == 0) return true;
    std::memcpy(buffer, m_ready.data(), n);
    m_ready.erase(m_ready.begin(), m_ready.begin() + n);
    *length = n;
    return true;
}

// Only the connecting state is examined again. A pending socket error means the connect failed,
// while a successful getpeername means it completed.
NetStreamClient::State NetStreamClient::GetState() {
    if (m_state == kConnecting && m_fd >= 0) {
        int error = 0;
        socklen_t size = sizeof error;
        sockaddr_in peer{};
        socklen_t peerSize = sizeof peer;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
            m_state = kDisconnected;
        } else if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0) {
            m_state = kConnected;
        }
    }
    return m_state;
}

// ---- the stream ----

// The stream player's work: the components, the image and the stream thread.
class CH263Main : public CKcThread {
public:
    CH263Main() = default;
    ~CH263Main() override { Destroy(); }

    // The source is split at its first colon, and each part is cut to 127 characters. With no
    // colon, the whole text is the host, and the empty port makes Connect fail.
    HRESULT Open(platform::HWND window, const std::string& source, LONG mode) {
        Close();
        // mode is only range-checked; nothing else here reads it.
        if (mode < ZO_PLAYENG_STRM_MODE_AUTO_DETECT || mode > ZO_PLAYENG_STRM_MODE_SERVER) return code(ZO_PLAYENG_ERR_ARGUMENT);
        const std::size_t colon = source.find(':');
        const std::string first = source.substr(0, std::min<std::size_t>(colon, 127));
        const std::string second = colon == std::string::npos ? std::string() : source.substr(colon + 1, 127);
        std::lock_guard lock(m_lock);
        m_net = std::make_unique<NetStreamClient>();
        if (source.empty() || !m_net->Connect(first, second)) return code(ZO_PLAYENG_ERR_NETWORK);
        tagEventHeader none{};
        // The stream decoder gets an all-empty event header, since no event file describes a live
        // stream.
        m_decoder = MakeTrgDecoder(TrgDecoderKind::H263Stream, none);
        if (m_decoder == nullptr) return code(ZO_PLAYENG_ERR_DECODER);
        if (window != 0 && !platform::IsWindow(window)) return code(ZO_PLAYENG_ERR_NO_IMAGE_BUFFER);
        // The image is zero-filled at full capacity. An empty image is what GetImage and dataStep
        // treat as closed.
        m_image.assign(kReploImageCapacity, 0);
        m_window = window;
        m_state = ZO_STRMENG_STATE_PLAY_STOPED;
        return S_OK;
    }

    // Stop runs before the lock is taken, because the thread's dataStep takes the same lock.
    void Close() {
        Stop();
        std::lock_guard lock(m_lock);
        m_image.clear();
        m_window = 0;
        m_net.reset();
        m_decoder.reset();
        m_state = ZO_STRMENG_STATE_CLOSED;
    }

    // m_running keeps a second Play from creating another thread. m_stop is cleared so the new
    // thread's loop runs.
    HRESULT Play() {
        if (m_running) return S_OK;
        m_stop = 0;
        if (!Create()) return code(ZO_PLAYENG_ERR_PLAY);
        m_running = true;
        return S_OK;
    }

    // m_running is cleared even when Destroy reports failure, so a later Play tries to create the
    // thread again.
    HRESULT Stop() {
        if (!m_running) return S_OK;
        const bool stopped = Destroy() != FALSE;
        m_running = false;
        return stopped ? S_OK : code(ZO_PLAYENG_ERR_STOP);
    }

    HRESULT StreamState(LONG* out) {
        std::lock_guard lock(m_lock);
        if (m_net == nullptr) {
            *out = ZO_STRMENG_STATE_CLOSED;
            return S_OK;
        }
        // GetState may move a connecting client to connected or disconnected, so polling the state
        // here is what notices the connection.
        switch (m_net->GetState()) {
        case NetStreamClient::kConnecting: *out = ZO_STRMENG_STATE_CONNECTING; return S_OK;
        case NetStreamClient::kConnected: *out = ZO_STRMENG_STATE_CONNECTED; return S_OK;
        case NetStreamClient::kDisconnected: *out = ZO_STRMENG_STATE_DISCONNECTED; return S_OK;
        default: *out = ZO_STRMENG_STATE_CLOSED; return code(ZO_PLAYENG_ERR_STREAM_STATE);
        }
    }

    LONG PlayerState() const { return m_state; }

    // Only a decoded picture is posted, so a stream that is open but has decoded nothing paints
    // nothing.
    void Paint() {
        std::lock_guard lock(m_lock);
        if (m_window != 0 && m_haveImage) ReploPostPicture(m_window, m_image);
    }

    HRESULT GetImage(BYTE* buffer, LONG size, const std::string& path) {
        std::lock_guard lock(m_lock);
        if (m_image.empty()) return code(ZO_PLAYENG_ERR_GET_IMAGE_NO_BUFFER);
        return ReploCopyImage(m_image, buffer, size, path);
    }

    DWORD Run() override {
        LUMO_TRACE(5, "ENTER %s", "CH263Main::Main()");
        SignalEvent();
        // A step with nothing to work with, such as closed components or a failed AddData, waits
        // two pauses (60 ms in all); any other step waits 30 ms.
        while (m_stop == 0) {
            // A signal wakes a pause early; the stop flag says whether to end.
            if (!dataStep()) WaitEvent(kLoopPauseMs);
            if (m_stop == 0) WaitEvent(kLoopPauseMs);
        }
        m_state = ZO_STRMENG_STATE_PLAY_STOPED;
        LUMO_TRACE(5, "LEAVE %s", "CH263Main::Main()");
        return 0;
    }

    // Compared with the time since bytes last arrived. It is atomic because the client's thread
    // sets it while the stream thread reads it.
    std::atomic<DWORD> waitForDataMs{3000};

private:
    // One read, decode and paint; false when there is nothing to work with.
    bool dataStep() {
        BYTE data[16384];
        bool painted = false;
        {
            std::lock_guard lock(m_lock);
            if (m_net == nullptr || m_decoder == nullptr || m_image.empty()) {
                m_state = ZO_STRMENG_STATE_CLOSED;
                return false;
            }
            const ULONGLONG now = platform::tickCount64Ms();
            // The silence clock starts at the first step, not at Open, so the wait state can only
            // appear once waitForDataMs has passed with no bytes.
            if (m_lastData == 0) m_lastData = now;
            DWORD length = 0;
            if (!m_net->Read(data, kReadBytes, &length)) {
                // A failed Read marks the stream disconnected but still counts as work, so the
                // thread keeps polling at the normal pace.
                m_state = ZO_STRMENG_STATE_DISCONNECTED;
                LUMO_TRACE(1, "CH263Main::HandleData() m_pIZoNet->Read return Error %d", 1);
                return true;
            }
            if (length == 0) {
                // Example: with the default 3000 ms and the last bytes 3500 ms ago, the state
                // becomes WAIT_FOR_DATA. It stays there until bytes arrive, when the step sets
                // PLAYING.
                if (now - m_lastData > waitForDataMs) m_state = ZO_STRMENG_STATE_WAIT_FOR_DATA;
                return true;
            }
            m_state = ZO_STRMENG_STATE_PLAYING;
            m_lastData = now;
            if (FAILED(m_decoder->AddData(data, length))) {
                LUMO_TRACE(1, "CH263Main::HandleData() m_pIDecoder->AddData return Error %d", ZO_PLAYENG_ERR_DECODE);
                return false;
            }
            // NOT_READY means the decoder needs more bytes for a whole picture. The image keeps
            // its last picture, and the step still counts as work done.
            const HRESULT hr = m_decoder->GetImage(m_image.data(), kReploImageCapacity);
            if (hr == code(ZO_PLAYENG_ERR_NOT_READY)) {
                LUMO_TRACE(3, "CH263Main::HandleData() Frame not ready in decoder");
            } else if (FAILED(hr)) {
                LUMO_TRACE(1, "CH263Main::HandleData() m_pIDecoder->GetImageData return Error %ld", long(ReploCode(hr)));
            } else {
                m_haveImage = true;
                painted = true;
            }
        }
        // Paint takes the lock itself, so it is called only after the locked scope ends.
        if (painted) Paint();
        return true;
    }

    std::mutex m_lock;  // the components and the image
    std::unique_ptr<NetStreamClient> m_net;
    std::unique_ptr<TrgDecoder> m_decoder;
    std::vector<BYTE> m_image;
    bool m_haveImage = false;
    platform::HWND m_window = 0;
    std::atomic<LONG> m_state{ZO_STRMENG_STATE_CLOSED};
    std::atomic<bool> m_running{false};
    ULONGLONG m_lastData = 0;
};

// ---- the object ----

CZOH263Ptp::CZOH263Ptp() : m_main(std::make_unique<CH263Main>()) {}

// Stops the thread and drops the components before CH263Main's own destructor runs.
CZOH263Ptp::~CZOH263Ptp() { m_main->Close(); }

std::span<const platform::com::DispatchMember<CZOH263Ptp>> CZOH263Ptp::dispatchMembers() {
    using platform::com::dispatchMethod;
    // Maps each dispatch name and id to its method. The table is static and shared by every
    // instance.
    static const platform::com::DispatchMember<CZOH263Ptp> table[] = {
        {"Open", DISPID_ZoStrmEng_Open, &dispatchMethod<&CZOH263Ptp::Open>},
        {"Close", DISPID_ZoStrmEng_Close, &dispatchMethod<&CZOH263Ptp::Close>},
        {"Play", DISPID_ZoStrmEng_Play, &dispatchMethod<&CZOH263Ptp::Play>},
        {"Stop", DISPID_ZoStrmEng_Stop, &dispatchMethod<&CZOH263Ptp::Stop>},
        {"Pause", DISPID_ZoStrmEng_Pause, &dispatchMethod<&CZOH263Ptp::Pause>},
        {"GetState", DISPID_ZoStrmEng_GetState, &dispatchMethod<&CZOH263Ptp::GetState>},
        {"Refresh", DISPID_ZoStrmEng_Refresh, &dispatchMethod<&CZOH263Ptp::Refresh>},
        {"GetImage", DISPID_ZoStrmEng_GetImage, &dispatchMethod<&CZOH263Ptp::GetImage>},
    };
    return table;
}

HRESULT CZOH263Ptp::Open(LONG window, BSTR source, LONG mode) {
    // The window arrives as a LONG and passes through uint32_t, so a negative value is not
    // sign-extended into the handle.
    return m_main->Open(platform::HWND(std::uint32_t(window)), std::string(platform::com::bstrView(source)), mode);
}

HRESULT CZOH263Ptp::Close() {
    m_main->Close();
    return S_OK;
}

HRESULT CZOH263Ptp::Play() { return m_main->Play(); }

HRESULT CZOH263Ptp::Stop() { return m_main->Stop(); }

// Pausing a live stream is refused, which leaves Stop and Play as its controls.
HRESULT CZOH263Ptp::Pause() { return code(ZO_PLAYENG_ERR_NOT_SUPPORTED); }

HRESULT CZOH263Ptp::GetState(LONG type, LONG* state) {
    if (state == nullptr) return E_POINTER;
    // The stream type reports the connection alone, through StreamState.
    if (type == ZO_STRMENG_STATE_TYPE_STRM) return m_main->StreamState(state);
    if (type != ZO_STRMENG_STATE_TYPE_PLAYER) return code(ZO_PLAYENG_ERR_ARGUMENT);
    LONG stream = ZO_STRMENG_STATE_CLOSED;
    const HRESULT hr = m_main->StreamState(&stream);
    if (FAILED(hr)) return hr;
    *state = stream == ZO_STRMENG_STATE_CONNECTED ? m_main->PlayerState() : stream;
    return S_OK;
}

HRESULT CZOH263Ptp::Refresh(LONG) {
    m_main->Paint();
    return S_OK;
}

HRESULT CZOH263Ptp::GetImage(BYTE* buffer, LONG size, BSTR path) {
    return m_main->GetImage(buffer, size, std::string(platform::com::bstrView(path)));
}

// Written straight to the atomic, so the running thread sees it at its next step without bytes.
void CZOH263Ptp::SetWaitForDataMs(DWORD ms) { m_main->waitForDataMs = ms; }
