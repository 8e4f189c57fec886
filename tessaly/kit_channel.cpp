#include "tessaly/kit_channel.h"

#include "platform/local_bus.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace tessaly {

namespace {

// "0" stands for no time-out: the platform's plain send to another process,
// bounded as every send across processes is.
constexpr UINT kRequestTimeoutMs = platform::kRemoteSendTimeoutMs;
constexpr std::size_t kTitleIdRoom = 255;
// The proxy window's own message: hand over the next held notification.
constexpr UINT kDeliverHeldMessage = platform::WM_APP;

}  // namespace

class CKitChannel::ProxyWindowImpl : public platform::MessageWindow {
public:
    explicit ProxyWindowImpl(CKitChannel& channel) : m_channel(channel) {}

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == CKitChannel::InMessage()) {
            return m_channel.Receive(static_cast<int>(lParam));
        }
        if (msg == kDeliverHeldMessage) {
            m_channel.deliverNextHeld();
            return 0;
        }
        if (msg == platform::WM_TIMER) {
            m_channel.OnTimer(static_cast<platform::UINT_PTR>(wParam));
            return 0;
        }
        return MessageWindow::WindowProc(msg, wParam, lParam);
    }

private:
    CKitChannel& m_channel;
};

UINT CKitChannel::OutMessage() {
    static const UINT message = platform::RegisterWindowMessage(kTessOutMessageName);
    return message;
}

UINT CKitChannel::InMessage() {
    static const UINT message = platform::RegisterWindowMessage(kTessInMessageName);
    return message;
}

CKitChannel::CKitChannel() : m_window(std::make_unique<ProxyWindowImpl>(*this)) {
    OutMessage();
    InMessage();
    m_block = platform::SharedMemory::create(kTessBlockBytes);
    if (!m_window->create(kProxyWindowClass, kProxyWindowTitle)) {
        m_window.reset();
    }
}

CKitChannel::~CKitChannel() {
    Disconnect();
    m_window.reset();
}

platform::HWND CKitChannel::ProxyWindow() const { return m_window != nullptr ? m_window->hwnd() : 0; }

bool CKitChannel::Usable() const { return m_block.valid() && ProxyWindow() != 0; }

bool CKitChannel::Connect(platform::HWND recorder, std::string_view instanceId) {
    Disconnect();
    m_instanceId = std::string(instanceId.substr(0, kTitleIdRoom));
    const std::string title = std::string(kTessWindowTitle) + m_instanceId;
    if (recorder == 0 || !platform::IsWindow(recorder)) {
        recorder = platform::FindWindow(nullptr, title.c_str());
    }
    if (recorder == 0 || !Usable()) {
        return false;
    }
    m_recorder = recorder;
    m_identity.fill(0);
    // The identity record comes back in the payload. A recorder registers
    // every client it can read and answers 0; any other answer (a block it
    // could not map or refused) leaves the kit unregistered, deaf to its
    // notifications: no connection.
    bool delivered = false;
    const LONG answer = exchange(kTessRequestRegister, nullptr, 0, m_identity.data(), m_identity.size(), delivered);
    if (!delivered || answer != TESS_NOERROR) {
        m_recorder = 0;
        m_identity.fill(0);
        return false;
    }
    return true;
}

void CKitChannel::Disconnect() {
    if (m_recorder == 0) {
        return;
    }
    bool delivered = false;
    exchange(kTessRequestUnregister, nullptr, 0, nullptr, 0, delivered);
    m_recorder = 0;
}

LONG CKitChannel::Request(WORD code, const void* payload, std::size_t bytes, void* answer, std::size_t answerBytes) {
    if (m_recorder == 0) {
        return TESS_ERROR_MXMODE_NONE;
    }
    bool delivered = false;
    return exchange(code, payload, bytes, answer, answerBytes, delivered);
}

LONG CKitChannel::exchange(WORD code, const void* payload, std::size_t bytes, void* answer, std::size_t answerBytes,
                           bool& delivered) {
    delivered = false;
    // A request made while another one waits (from a notification handled
    // during that wait) gets a block of its own: the waiting request's block
    // may not have been read by the recorder yet.
    platform::SharedMemory own;
    platform::SharedMemory* memory = &m_block;
    if (m_blockInUse) {
        own = platform::SharedMemory::create(kTessBlockBytes);
        memory = &own;
    }
    if (!memory->valid()) {
        return TESS_ERROR_GENERAL;
    }
    auto* block = static_cast<TessBlock*>(memory->data());
    std::memset(block, 0, kTessBlockBytes);
    block->dwSenderId = static_cast<DWORD>(ProxyWindow());
    block->wCode = code;
    if (payload != nullptr) {
        std::memcpy(block->payload, payload, std::min(bytes, kTessPayloadBytes));
    }
    const bool outer = !m_blockInUse;
    m_blockInUse = true;
    const LONG result = sendBlock(*memory, kRequestTimeoutMs, delivered);
    if (outer) {
        m_blockInUse = false;
    }
    if (delivered && answer != nullptr) {
        std::memcpy(answer, block->payload, std::min(answerBytes, kTessPayloadBytes));
    }
    return result;
}

LONG CKitChannel::sendBlock(const platform::SharedMemory& memory, UINT timeoutMs, bool& delivered) {
    delivered = false;
    if (!platform::IsWindow(m_recorder)) {
        recorderGone();
        return TESS_ERROR_DISCONNECTED;
    }
    // Not SMTO_BLOCK: the recorder may send the kit a notification before it
    // answers (a mode change tells every client first), and that is handled
    // while this send waits.
    platform::DWORD_PTR answer = 0;
    if (platform::SendMessageTimeoutFd(m_recorder, OutMessage(), static_cast<WPARAM>(::getpid()), memory.fd(),
                                       platform::SMTO_NORMAL, timeoutMs, &answer) == 0) {
        if (!platform::IsWindow(m_recorder)) {
            recorderGone();
            return TESS_ERROR_DISCONNECTED;
        }
        return TESS_ERROR_GENERAL;
    }
    delivered = true;
    return static_cast<LONG>(answer);
}

void CKitChannel::recorderGone() {
    // As the goodbye of that recorder: its id is the one it was found by, its
    // mode unknown (-1).
    TessBlock block{};
    std::memcpy(block.payload, m_instanceId.data(), std::min(m_instanceId.size(), kTessInstanceIdBytes - 1));
    const SHORT unknownMode = -1;
    std::memcpy(block.payload + kTessInfoModeOffset, &unknownMode, sizeof unknownMode);
    const platform::HWND gone = m_recorder;
    m_recorder = 0;
    take(kTessGoodbye, block.payload, gone);
}

LRESULT CKitChannel::Receive(int fd) {
    TessBlock block{};
    bool mapped = false;
    {
        platform::SharedMemory memory = platform::SharedMemory::open(fd, kTessBlockBytes);
        if (memory.valid()) {
            std::memcpy(&block, memory.data(), sizeof block);
            mapped = true;
        }
    }
    // The recorder is released before any event handler runs: with 1 when the
    // notification was read, with 0 (not delivered) when its block was not.
    if (platform::InSendMessage()) {
        platform::ReplyMessage(mapped ? 1 : 0);
    }
    if (!mapped) {
        // Nobody can be named: only a kit that waits for no particular
        // recorder (an empty instance id) takes this as a goodbye.
        TessBlock unknown{};
        const SHORT unknownMode = -1;
        std::memcpy(unknown.payload + kTessInfoModeOffset, &unknownMode, sizeof unknownMode);
        return take(kTessGoodbye, unknown.payload, 0);
    }
    const auto code = static_cast<SHORT>(block.wCode);
    if (code < 0 || code > static_cast<SHORT>(kTessLastNotification)) {
        return -1;
    }
    return take(static_cast<WORD>(code), block.payload, static_cast<platform::HWND>(block.dwSenderId));
}

LRESULT CKitChannel::take(WORD code, const BYTE* payload, platform::HWND sender) {
    if (!m_holding && m_held.empty()) {
        return OnNotification(code, payload, sender);
    }
    HeldNotification& held = m_held.emplace_back(HeldNotification{code, {}, sender});
    std::memcpy(held.payload.data(), payload, kTessPayloadBytes);
    return 0;
}

void CKitChannel::DeliverHeldLater() {
    m_holding = false;
    if (!m_held.empty()) {
        postDelivery();
    }
}

void CKitChannel::postDelivery() {
    // A message posted to a window that is destroyed first is dropped: a
    // channel that is gone is not reached.
    platform::PostMessage(ProxyWindow(), kDeliverHeldMessage, 0, 0);
}

void CKitChannel::deliverNextHeld() {
    if (m_holding || m_held.empty()) {
        return;
    }
    const HeldNotification next = m_held.front();
    m_held.pop_front();
    if (!m_held.empty()) {
        postDelivery();
    }
    // The handler may end this channel's owner (and the channel): nothing of
    // it is touched afterwards.
    OnNotification(next.code, next.payload.data(), next.sender);
}

LRESULT CKitChannel::OnNotification(WORD, const BYTE*, platform::HWND) { return 0; }

}  // namespace tessaly
