// Fuzzes a whole link object inside the recorder program: the real main frame
// and its link host, with the peer played by the input. Bytes go through the
// link's read path (bucket decoding, the hello gate, token dispatch, file
// transfers, chat, audio, serial-out and video), and the messages the link
// posts are then handled by the frame, so notices, profiles and received files
// are fuzzed too.
//
// Input: the first byte chooses the mode. Bit 0 greets first (the peer's hello
// and <OKHello>, so what follows is acted on); bit 1 sends the rest as raw
// wire bytes. Otherwise the rest is a list of records, kind (1 byte), length
// (2 bytes, little-endian) and payload, each sent as a well-formed bucket of
// that kind, so the checks of the framing are passed and the payload reaches
// its handler.

#include "trennick/app/fuzz/fuzz_program.h"

#include <array>

using namespace trennick;

namespace {

constexpr std::array<BYTE, 9> kKinds = {kTokenBucket, kFileBlockBucket, kVideoBucket,   kChatBucket,   kVideoKeyBucket,
                                        kAudioBucket, kSerialOutBucket, kVideoBucket10, kVideoBucket11};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzing::startProgram(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x40000) return 0;
    const BYTE mode = data[0];
    ++data;
    --size;
    if (mode & 1) fuzzing::programLink()->greet();
    if (mode & 2) {
        fuzzing::programLink()->read(data, size);
    } else {
        while (size >= 3) {
            const WORD kind = kKinds[data[0] % kKinds.size()];
            const std::size_t length = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
            fuzzing::programLink()->sendAsPeer(kind, data + 3, static_cast<DWORD>(length));
            data += 3 + length;
            size -= 3 + length;
        }
    }
    fuzzing::handlePostedMessages();
    return 0;
}
