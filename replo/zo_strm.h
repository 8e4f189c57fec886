#pragma once
// CZOH263Ptp: the stream player (Replo.ZoStrmEng). It connects to a live H.263
// stream served by the network video output, decodes what arrives with the
// H.263 decoder component and paints each picture into the client's window.
// The work is CH263Main's: a thread that reads, decodes and paints every
// 30 ms while the stream plays.
//
// The network component is NetStreamClient: it connects to "host:port" (the
// two parts of the source text) and delivers the payloads of the server's
// records ("ZNET", length, payload), each checked against its bound.
//
// Threads: the client's thread (every method) and the stream thread; one lock
// guards the components and the image between them; the player state is
// atomic. Failures are the server's result codes; nothing throws.

#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/message_window.h"
#include "replo/replo_lib.h"
#include "replo/trg_decoder.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// The player's network component: a viewer of the network video output.
class NetStreamClient {
public:
    enum State : LONG { kClosed = 1, kConnecting = 2, kConnected = 3, kDisconnected = 4 };
    ~NetStreamClient();
    // Connects to host (first part) and port (second part); false when the
    // address is not one or the connection cannot be started.
    bool Connect(const std::string& host, const std::string& port);
    // The records' payload bytes in order, as many as fit (a record may be cut
    // between two reads); 0 with none now. false: the connection failed or
    // sent what is no record.
    bool Read(BYTE* buffer, DWORD capacity, DWORD* length);
    State GetState();
    void Close();
    // Payload bytes received and not yet read: at most kFifoBytes and one record.
    std::size_t Buffered() const { return m_ready.size(); }
    static constexpr std::size_t kFifoBytes = 500000;

private:
    bool pump();
    bool cutRecords();
    int m_fd = -1;
    State m_state = kClosed;
    std::vector<BYTE> m_pending;  // bytes received, not yet whole records
    std::vector<BYTE> m_ready;    // payloads not yet read
};

class CH263Main;

class CZOH263Ptp : public platform::com::ComObject<CZOH263Ptp, platform::com::DispatchImpl<CZOH263Ptp, IZoStrmEng>,
                                                   platform::com::ConnectionPointContainerImpl<CZOH263Ptp>> {
public:
    CZOH263Ptp();
    ~CZOH263Ptp() override;

    static std::span<const platform::com::DispatchMember<CZOH263Ptp>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT Open(LONG window, BSTR source, LONG mode) override;
    HRESULT Close() override;
    HRESULT Play() override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT GetState(LONG type, LONG* state) override;
    HRESULT Refresh(LONG ignored) override;
    HRESULT GetImage(BYTE* buffer, LONG size, BSTR path) override;

    // The silence after which the player waits for data (tests shorten it).
    void SetWaitForDataMs(DWORD ms);

private:
    std::unique_ptr<CH263Main> m_main;
    platform::com::ConnectionPoint m_events{*this, DIID__IZoStrmEngEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};
