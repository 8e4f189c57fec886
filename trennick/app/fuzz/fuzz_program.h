#pragma once
// What the fuzz targets of the whole program share: the recorder program,
// built once for the run as a station on a call whose link's transport is the
// fuzzer (the peer is played by the input), and the handling of what the
// program posted meanwhile. The program is never torn down: its windows are
// still open when the fuzzer exits, and destroying the application under
// them at exit crashes inside the GUI library.

#include "platform/testing/fuzz_home.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/testing/app_test_support.h"
#include "trennick/link/bucket.h"
#include "trennick/link/common_base.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/prot_list.h"
#include "trennick/link/station_info.h"
#include "trennick/link/testing/sink_transport.h"

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fuzzing {

using namespace trennick;

// A link whose transport is the fuzzer: what it writes is dropped, what the
// input holds is read through the link's own read path.
class FuzzLink : public CPacketConnection {
public:
    explicit FuzzLink(const LinkServices& services)
        : CPacketConnection(services, makeUpTransport()), m_buffer(BucketBuffLen() + 1) {}

    // Reads `bytes` as a transport's read pass does: into the receive buffer,
    // as much as fits, parsed after each fill. False when the link gave up
    // on the stream (a disconnect asked for by a transfer).
    bool read(const BYTE* bytes, std::size_t length) {
        const DWORD capacity = static_cast<DWORD>(m_buffer.size() - 1);
        while (length > 0) {
            const std::size_t room = capacity - m_fill;
            if (room == 0) {
                m_fill = 0;  // a bucket that can never be cut: dropped, as a real transport would fail
                continue;
            }
            const std::size_t take = std::min(room, length);
            std::memcpy(m_buffer.data() + m_fill, bytes, take);
            m_fill += static_cast<DWORD>(take);
            m_buffer[m_fill] = 0;
            bytes += take;
            length -= take;
            if (FilterPollBuff(std::span<BYTE>(m_buffer.data(), capacity), m_fill) < 0) {
                m_fill = 0;
                return false;
            }
        }
        return true;
    }

    void sendAsPeer(WORD kind, const BYTE* payload, DWORD length) {
        std::vector<BYTE> wire(length + 64);
        const DWORD n = buildBucket(wire, kind, payload, length, GetPeerProtocolNumber(), m_bucketNo++,
                                    BucketBuffLen());
        if (n != 0) read(wire.data(), n);
    }

    void greet() {
        StationInfoBlock peer{};
        peer.length = kStationInfoBytes;
        peer.protocolNumber = kOwnProtocolNumber;
        peer.capabilities = kCapNewLayout;
        const std::vector<BYTE> hello = buildHelloPayload(tokenText(ID_DSVD_HELLO_V1_2), peer, true);
        sendAsPeer(kTokenBucket, hello.data(), static_cast<DWORD>(hello.size()));
        const std::string_view ok = tokenText(ID_DSVD_OKHELLO);
        sendAsPeer(kTokenBucket, reinterpret_cast<const BYTE*>(ok.data()), static_cast<DWORD>(ok.size()));
    }

private:
    std::vector<BYTE> m_buffer;
    DWORD m_fill = 0;
    WORD m_bucketNo = 0;
};

// The program's link (made by the program through the factory below).
inline FuzzLink*& programLink() {
    static FuzzLink* link = nullptr;
    return link;
}

inline std::unique_ptr<CPacketConnection> makeFuzzLink(const LinkServices& services) {
    auto link = std::make_unique<FuzzLink>(services);
    programLink() = link.get();
    return link;
}

// Builds the program in a private home, off-screen, with a user interface
// that answers every question; aborts when it cannot start.
inline CKivApp& startProgram(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    home();
    static auto* application = new QApplication(*argc, *argv);
    static auto* ui = new apptest::AnsweringUi;
    (void)application;
    SetModemLinkFactory(&makeFuzzLink);
    static auto* app = new CKivApp(std::vector<std::string>{"/NOSPLASH", "/M", "/U1"}, "", apptest::quietServices(ui));
    if (!app->InitInstance() || programLink() == nullptr) std::abort();
    CMainFrame* frame = app->MainFrame();
    if (!apptest::pumpUntil([&] { return frame->PostCreateDone(); })) std::abort();
    return *app;
}

inline void handlePostedMessages() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace fuzzing
