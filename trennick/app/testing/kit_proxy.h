#pragma once
// For the program's tests of the automation kit: a kit client (the kit's
// channel) that sends requests as the kit does and keeps the recorder's
// notifications (each one's code and payload).

#include "platform/local_bus.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "common/tess_block.h"
#include "tessaly/kit_channel.h"
#include "trennick/app/testing/app_test_support.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace apptest {

// A kit client: the automation kit's own end of the channel, keeping every
// notification it hears.
class KitProxy : public tessaly::CKitChannel {
public:
    struct Received {
        WORD code;
        std::vector<BYTE> payload;
    };
    std::vector<Received> received;

    platform::HWND hwnd() const { return ProxyWindow(); }

    // Attaches to the recorder's channel window (request 0): 0 when it took
    // the client, and the identity record it answered in `identity`.
    LRESULT attach(platform::HWND recorder, std::vector<BYTE>* identity = nullptr) {
        if (!Connect(recorder, "")) return -100;
        if (identity != nullptr) identity->assign(Identity().begin(), Identity().end());
        return 0;
    }

    // Sends one request as the kit does; the answer, and the payload as the
    // recorder left it in `payload`.
    LRESULT request(WORD code, std::vector<BYTE>& payload) {
        payload.resize(kTessPayloadBytes);
        return Request(code, payload.data(), kTessPayloadBytes, payload.data(), kTessPayloadBytes);
    }

    // The first notification of the code heard; null while none came.
    const Received* heard(WORD code) const {
        for (const auto& n : received) {
            if (n.code == code) return &n;
        }
        return nullptr;
    }

protected:
    LRESULT OnNotification(WORD code, const BYTE* payload, platform::HWND) override {
        received.push_back({code, std::vector<BYTE>(payload, payload + kTessPayloadBytes)});
        return 1;
    }
};

// A 16-bit and a 32-bit value of a payload.
inline WORD at16(const std::vector<BYTE>& p, std::size_t at) {
    WORD v = 0;
    std::memcpy(&v, p.data() + at, 2);
    return v;
}
inline DWORD at32(const std::vector<BYTE>& p, std::size_t at) {
    DWORD v = 0;
    std::memcpy(&v, p.data() + at, 4);
    return v;
}

}  // namespace apptest
