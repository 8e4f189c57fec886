#pragma once
// CKitChannel: the automation kit's end of the kit channel. It finds the
// recorder's hidden channel window (its title is "TESS integration module"
// followed by the recorder's instance id), attaches to it, sends requests
// ("Corvasta TESS OUT") in a 1032-byte shared block of its own and reads each
// answer out of the same block when the send returns; the recorder's
// notifications ("Corvasta TESS IN") reach the channel's proxy window and go to
// OnNotification.
//
// Threads: everything runs on the thread that built the object, which must run
// a message loop: requests are synchronous sends from it (incoming sends are
// handled while one waits, so the recorder may notify the kit before it
// answers), and notifications arrive through the proxy window. The channel's
// block carries one request at a time; a request made from a notification
// handler while another waits gets a block of its own. While its owner is
// being built, notifications are held (HoldNotifications) and handed over in
// their order from the thread's loop once it is built (DeliverHeldLater).
// Failure: a request while no recorder is held sends nothing and answers
// TESS_ERROR_MXMODE_NONE; a recorder window that has gone answers
// TESS_ERROR_DISCONNECTED and is forgotten as its goodbye would make it; a send
// that fails or times out, or a block that could not be made, answers
// TESS_ERROR_GENERAL. Nothing throws.

#include "common/tess_block.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"
#include "platform/types.h"

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace tessaly {

// The window class and title of the channel's proxy window.
inline constexpr const char kProxyWindowClass[] = "CorvastaProxy";
inline constexpr const char kProxyWindowTitle[] = "Corvasta proxy window";

class CKitChannel {
public:
    CKitChannel();
    virtual ~CKitChannel();
    CKitChannel(const CKitChannel&) = delete;
    CKitChannel& operator=(const CKitChannel&) = delete;

    // Lets go of any recorder, then holds `recorder` when it is a window, else
    // the window titled "TESS integration module" + instanceId, and attaches to
    // it (request 0). True when a recorder is held afterwards; its identity
    // record is then Identity(). A recorder that does not answer the attach
    // with 0 (it could not read the block) is not held.
    bool Connect(platform::HWND recorder, std::string_view instanceId);
    // Detaches (request 1) and forgets the recorder.
    void Disconnect();
    // Forgets the recorder without telling it (it said goodbye).
    void Forget() { m_recorder = 0; }

    bool IsConnected() const { return m_recorder != 0; }
    platform::HWND RecorderWindow() const { return m_recorder; }
    platform::HWND ProxyWindow() const;
    // False when the channel's block or window could not be made.
    bool Usable() const;

    // The 58-byte identity record of the last attach.
    const std::array<BYTE, kTessIdentityBytes>& Identity() const { return m_identity; }

    // One request: `bytes` of `payload` go into the block's payload (the rest
    // is zero); after the recorder answered, `answerBytes` of the payload are
    // copied to `answer` when given. Returns the recorder's answer or one of
    // the failures named above.
    // An owner that a notification handled during the wait may end keeps
    // itself alive by overriding this.
    virtual LONG Request(WORD code, const void* payload = nullptr, std::size_t bytes = 0, void* answer = nullptr,
                         std::size_t answerBytes = 0);
    // A request whose record goes out and comes back in place.
    template <class Record>
    LONG Exchange(WORD code, Record& record) {
        return Request(code, &record, sizeof record, &record, sizeof record);
    }
    template <class Record>
    LONG Put(WORD code, const Record& record) {
        return Request(code, &record, sizeof record);
    }

    static UINT OutMessage();
    static UINT InMessage();

    // From now on notifications are kept instead of handed to OnNotification:
    // for an owner that cannot take them yet (it is being built, and a
    // notification handled during one of its requests would find it half made).
    void HoldNotifications() { m_holding = true; }
    // Stops holding: the kept notifications go to OnNotification one by one
    // from this thread's loop, each as a message to the proxy window, and one
    // that arrives before they are all handed over waits behind them.
    void DeliverHeldLater();

protected:
    // A notification (code 0 to 33) with its payload, a copy the handler may
    // read for kTessPayloadBytes; sender: the block's sender window. Returns
    // the message's result. The base does nothing and returns 0.
    virtual LRESULT OnNotification(WORD code, const BYTE* payload, platform::HWND sender);
    // WM_TIMER of the proxy window.
    virtual void OnTimer(platform::UINT_PTR id) { (void)id; }

    // Handles one "Corvasta TESS IN" message (fd: the block's descriptor).
    LRESULT Receive(int fd);

private:
    class ProxyWindowImpl;

    // Lays out one request in a block, sends it and copies the answer back;
    // `delivered` false when the send failed.
    LONG exchange(WORD code, const void* payload, std::size_t bytes, void* answer, std::size_t answerBytes,
                  bool& delivered);
    // Sends the block to the recorder; `delivered` false when the send failed.
    LONG sendBlock(const platform::SharedMemory& memory, UINT timeoutMs, bool& delivered);
    // The goodbye handling for a recorder that is gone.
    void recorderGone();
    // Hands a notification to OnNotification, or keeps it behind any held.
    LRESULT take(WORD code, const BYTE* payload, platform::HWND sender);
    // Hands the next held notification over (the proxy window's message).
    void deliverNextHeld();
    void postDelivery();

    struct HeldNotification {
        WORD code;
        std::array<BYTE, kTessPayloadBytes> payload;
        platform::HWND sender;
    };

    std::unique_ptr<ProxyWindowImpl> m_window;
    platform::SharedMemory m_block;
    // True while a request of m_block waits for its answer.
    bool m_blockInUse = false;
    platform::HWND m_recorder = 0;
    std::string m_instanceId;
    std::array<BYTE, kTessIdentityBytes> m_identity{};
    bool m_holding = false;
    std::deque<HeldNotification> m_held;
};

}  // namespace tessaly
