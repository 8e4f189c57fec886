// Fuzzes the automation kit's request records as the recorder program reads
// them: the real program (a station on a call whose peer says nothing more
// than its greeting) and its kit window, which gets each request in a
// shared-memory block of its own, from a client window of this process, as
// the kit sends it; then the messages the requests posted are handled by the
// frame.
//
// Input: the first byte's bit 0 greets first (the peer's hello, so the
// station is connected and the requests that need a site are acted on).
// Then requests: code (1 byte, modulo the last request code + 1), length (2
// bytes, little-endian) and that much of the payload (the rest of the block is
// zero). Request 11 is left out: with mode 0 it ends the program.

#include "common/tess_block.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"
#include "trennick/app/fuzz/fuzz_program.h"
#include "trennick/kit/tess_integration.h"

#include <algorithm>
#include <unistd.h>

namespace {

trennick::CTessIntegration* g_kit = nullptr;
platform::MessageWindow* g_client = nullptr;

void request(WORD code, const uint8_t* payload, std::size_t length) {
    platform::SharedMemory block = platform::SharedMemory::create(kTessBlockBytes);
    if (!block.valid()) std::abort();
    TessBlock* b = static_cast<TessBlock*>(block.data());
    std::memset(b, 0, sizeof *b);
    b->dwSenderId = static_cast<DWORD>(g_client->hwnd());
    b->wCode = code;
    if (length > 0) std::memcpy(b->payload, payload, std::min(length, kTessPayloadBytes));
    g_kit->DispatchRequest(static_cast<DWORD>(::getpid()), block.fd());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    trennick::CKivApp& app = fuzzing::startProgram(argc, argv);
    g_kit = app.GetTessIntegration();
    g_client = new platform::MessageWindow;
    if (g_kit == nullptr || !g_client->create()) std::abort();
    // The client registers once, as the kit does when it attaches.
    request(kTessRequestRegister, nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) fuzzing::programLink()->greet();
    ++data;
    --size;
    while (size >= 3) {
        const WORD code = WORD(data[0] % (kTessLastRequest + 1));
        const std::size_t length = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
        if (code != kTessRequestChangeMode) request(code, data + 3, length);
        data += 3 + length;
        size -= 3 + length;
    }
    fuzzing::handlePostedMessages();
    return 0;
}
