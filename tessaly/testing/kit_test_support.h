#pragma once
// For the kit's tests: a recorder stand-in built on the recorder's own end of
// the kit channel, which keeps every request it got and answers as a test
// sets; a sink that keeps every event; the framework made by its class id;
// and a message pump with a guard.

#include "common/tess_block.h"
#include "platform/com/com.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/shared_memory.h"
#include "tessaly/tessaly_lib.h"
#include "trennick/kit/tess_integration.h"

#include <QCoreApplication>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kittest {

inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The recorder's channel window with handlers of a test's making.
class RecorderDouble : public trennick::CTessIntegration {
public:
    struct Request {
        WORD code;
        std::vector<BYTE> payload;
    };

    explicit RecorderDouble(const std::string& id, WORD mode = 3, std::array<WORD, 3> version = {1, 0, 0})
        : CTessIntegration(id), m_id(id), m_version(version) {
        SetCurrentMode(mode);
        Create();
    }

    std::vector<Request> requests;
    std::map<WORD, LONG> answers;  // the answer of a code (0 when not set)
    int groups = 2;
    int cameras = 3;
    int relays = 2;

    // Handles this thread's messages until every notification under way has
    // been delivered (the senders wait for this thread's window).
    void deliverNotifications() {
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            WaitForSends();
            done = true;
        });
        pumpUntil([&] { return done.load(); });
        waiter.join();
    }

    int count(WORD code) const {
        int n = 0;
        for (const auto& r : requests) n += r.code == code ? 1 : 0;
        return n;
    }
    const Request* lastOf(WORD code) const {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->code == code) return &*it;
        }
        return nullptr;
    }

    LRESULT DispatchRequest(DWORD senderPid, int fd) override {
        platform::SharedMemory memory = platform::SharedMemory::open(fd, kTessBlockBytes);
        WORD code = 0xFFFF;
        if (memory.valid()) {
            const auto* block = static_cast<const TessBlock*>(memory.data());
            code = block->wCode;
            requests.push_back({code, std::vector<BYTE>(block->payload, block->payload + kTessPayloadBytes)});
        }
        const LRESULT answer = CTessIntegration::DispatchRequest(senderPid, fd);
        const auto set = answers.find(code);
        return set != answers.end() ? set->second : answer;
    }

    LONG FillClientInfo(BYTE* buffer) override {
        const WORD mode = CurrentMode();
        std::memset(buffer, 0, kTessInfoBytes);
        std::memcpy(buffer, m_id.data(), std::min<std::size_t>(m_id.size(), 49));
        std::memcpy(buffer + kTessInfoModeOffset, &mode, 2);
        std::memcpy(buffer + kTessVersionOffset, m_version.data(), 4);
        std::memcpy(buffer + kTessInfoBytes, &m_version[2], 2);
        return 0;
    }

    // Groups answer their count at 2 and a name at 4 ("Main", "Yard"), the
    // contrast at 54 (40 + the group's index); cameras and relays their count
    // at 4 and a name at 6 ("Cam<n>", "Relay<n>").
    LONG OLGetGroupProperty(DWORD, BYTE* p) override {
        WORD index = 0;
        std::memcpy(&index, p, 2);
        put16(p, 2, static_cast<WORD>(groups));
        putName(p, 4, index == 0 ? "Main" : index == 1 ? "Yard" : "");
        put16(p, 54, static_cast<WORD>(40 + index));
        return 0;
    }
    LONG OLGetCameraInformation(DWORD, BYTE* p) override {
        WORD camera = 0;
        std::memcpy(&camera, p + 2, 2);
        put16(p, 4, static_cast<WORD>(cameras));
        putName(p, 6, "Cam" + std::to_string(camera + 1));
        return 0;
    }
    LONG OLGetRelayInformation(DWORD, BYTE* p) override {
        WORD relay = 0;
        std::memcpy(&relay, p + 2, 2);
        put16(p, 4, static_cast<WORD>(relays));
        putName(p, 6, "Relay" + std::to_string(relay + 1));
        return 0;
    }
    // The active serial-out protocol that request 53 answers.
    std::string activeProtocol = "None";
    LONG OLGetActiveProtocol(DWORD, BYTE* p) override {
        putName(p, 20, activeProtocol);
        return 0;
    }

private:
    static void put16(BYTE* p, std::size_t at, WORD v) { std::memcpy(p + at, &v, 2); }
    static void putName(BYTE* p, std::size_t at, const std::string& text) {
        std::memset(p + at, 0, 50);
        std::memcpy(p + at, text.data(), std::min<std::size_t>(text.size(), 49));
    }

    std::string m_id;
    std::array<WORD, 3> m_version;
};

// Keeps every event of one event interface: its id and its arguments as text.
class EventLog : public platform::com::ComObject<EventLog, IDispatch> {
public:
    struct Event {
        DISPID id;
        std::vector<std::string> args;
    };
    explicit EventLog(const IID& events) : m_events(events) {}
    std::vector<Event> heard;

    int count(DISPID id) const {
        int n = 0;
        for (const auto& e : heard) n += e.id == id ? 1 : 0;
        return n;
    }
    const Event* last(DISPID id) const {
        for (auto it = heard.rbegin(); it != heard.rend(); ++it) {
            if (it->id == id) return &*it;
        }
        return nullptr;
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == m_events) return ComObject::QueryInterface(IID_IDispatch, object);
        return ComObject::QueryInterface(riid, object);
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        Event e{id, {}};
        for (UINT i = params->cArgs; i > 0; --i) {
            platform::com::Variant text;
            const VARIANT& v = params->rgvarg[i - 1];
            e.args.push_back(SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR))
                                 ? std::string(platform::com::bstrView(text.bstrVal))
                                 : std::string("?"));
        }
        heard.push_back(std::move(e));
        return S_OK;
    }

private:
    IID m_events;
};

}  // namespace kittest
