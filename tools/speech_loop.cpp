// velmoor-speech-loop: plays back what the microphone hears, compressed and
// decompressed by the audio codec server (Ambrel.Ambrel), which it reaches by
// name through IDispatch as a script does. A person runs it to check a
// station's microphone, speaker and speech codec together.
//
//   velmoor-speech-loop [--seconds N] [--frames N]
//
// It runs for N seconds (default 5, at most 600) or until N speech frames went
// round, whichever comes first, and prints how many did. Exit 0 when at least
// one frame (or all the frames asked for) went round, 1 otherwise.

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/oleauto.h"
#include "platform/folders.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

using platform::com::ComPtr;
using platform::com::Variant;

// Room for one compressed frame, whatever the codec produces, and the speech
// one frame holds.
constexpr UINT kFrameRoom = 64;
constexpr auto kFrameTime = std::chrono::milliseconds(30);

class Codec {
public:
    explicit Codec(ComPtr<IDispatch> codec) : m_codec(std::move(codec)) {}

    // Calls a member by name with its arguments given first to last; the
    // result (a long) in `result` when it has one.
    HRESULT call(const char* name, std::initializer_list<VARIANT*> args, LONG* result = nullptr) {
        char* names[] = {const_cast<char*>(name)};
        DISPID id = 0;
        HRESULT hr = m_codec->GetIDsOfNames(platform::com::IID_NULL, names, 1, 0, &id);
        if (FAILED(hr)) return hr;
        // DISPPARAMS holds the arguments last-first.
        VARIANT reversed[4];
        const UINT count = UINT(args.size());
        UINT i = count;
        for (VARIANT* a : args) reversed[--i] = *a;
        DISPPARAMS params{count != 0 ? reversed : nullptr, nullptr, count, 0};
        Variant out;
        hr = m_codec->Invoke(id, platform::com::IID_NULL, 0, DISPATCH_METHOD, &params, &out, nullptr, nullptr);
        if (result != nullptr) *result = SUCCEEDED(hr) && out.vt == VT_I4 ? out.lVal : 0;
        return hr;
    }
    bool succeeds(const char* name) {
        LONG ok = 0;
        return call(name, {}, &ok) == S_OK && ok != 0;
    }

private:
    ComPtr<IDispatch> m_codec;
};

bool number(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) return false;
    out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = 5, frames = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--seconds" || arg == "--frames") && i + 1 < argc) {
            if (!number(argv[++i], 1, arg == "--seconds" ? 600 : 1000000, arg == "--seconds" ? seconds : frames)) {
                std::fprintf(stderr, "velmoor-speech-loop: %s takes a number (got %s)\n", arg.c_str(), argv[i]);
                return 2;
            }
        } else {
            std::printf("usage: velmoor-speech-loop [--seconds N] [--frames N]\n"
                        "Plays back what the microphone hears through the speech codec.\n");
            return arg == "--help" ? 0 : 2;
        }
    }
    if (!platform::homeFolderUsable("velmoor-speech-loop")) return 1;
    if (FAILED(CoInitialize(nullptr))) return 1;
    platform::com::ensureServersRegistered();
    int code = 1;
    {
        CLSID server{};
        ComPtr<IDispatch> object;
        if (FAILED(CLSIDFromProgID("Ambrel.Ambrel", &server)) ||
            FAILED(CoCreateInstance(server, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.putVoid()))) {
            std::fprintf(stderr, "velmoor-speech-loop: the audio codec server Ambrel.Ambrel is not installed\n");
            CoUninitialize();
            return 1;
        }
        Codec codec(std::move(object));
        Variant format = Variant::i4(0);
        LONG opened = 0;
        if (codec.call("RecordOpen", {&format}, &opened) != S_OK || opened == 0 || !codec.succeeds("RecordStart") ||
            !codec.succeeds("PlaybackOpen")) {
            std::fprintf(stderr, "velmoor-speech-loop: the sound card cannot record and play\n");
        } else {
            long looped = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            BSTR room = SysAllocStringByteLen(nullptr, kFrameRoom);
            auto firstPlayed = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() < deadline && (frames == 0 || looped < frames)) {
                Variant data = Variant::ref(VT_BSTR, &room);
                Variant length = Variant::i4(LONG(kFrameRoom));
                LONG bytes = 0;
                Variant recorded = Variant::ref(VT_I4, &bytes);
                LONG got = 0;
                if (codec.call("RecordGetFrame", {&data, &length, &recorded}, &got) != S_OK || got == 0 || bytes <= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                // The frame travels as a byte string of its own length.
                Variant frame = Variant::text(std::string_view(room, std::size_t(bytes)));
                Variant frameLength = Variant::i4(bytes);
                LONG played = 0;
                if (codec.call("PlaybackPutFrame", {&frame, &frameLength}, &played) == S_OK && played != 0) {
                    if (looped++ == 0) firstPlayed = std::chrono::steady_clock::now();
                }
            }
            SysFreeString(room);
            // The speech plays at its own pace: the sound card closes once
            // it had the time to play all of it, and a second more.
            std::this_thread::sleep_until(firstPlayed + kFrameTime * looped + std::chrono::seconds(1));
            codec.succeeds("RecordClose");
            codec.succeeds("PlaybackClose");
            std::printf("%ld frames went round\n", looped);
            std::fflush(stdout);
            code = looped > 0 && (frames == 0 || looped >= frames) ? 0 : 1;
        }
    }
    CoUninitialize();
    return code;
}
