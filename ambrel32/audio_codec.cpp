/*
 * Loads the codec library at run time, binds its entry points by name and opens one codec handle
 * through them. Encode and Decode then call through that handle in the fixed mode kSx5363Mode. A
 * handle is set only after every entry point is bound, so a non-null handle also means the
 * function pointers are valid. Close resets every member, and Open starts with it, so Open may be
 * called again at any time.
 */
#include "ambrel32/audio_codec.h"

#include "common/lumo_deb.h"

namespace {
constexpr const char* kCodecLibrary = "sx5363s.dll";

// Resolves one symbol into the given pointer type and traces the name that was missing.
template <class Fn>
bool bind(HMODULE library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(platform::librarySymbol(library, name));
    if (fn == nullptr) {
        LUMO_TRACE(1, "CAudioCodec::Open() Error function binding %s", name);
        return false;
    }
    return true;
}
}  // namespace

bool CAudioCodec::Open() {
    // Releases any handle from an earlier Open before loading again.
    Close();
    // The codec stays loaded for the process: it is opened and closed with
    // every talk, and the libraries under it (libavcodec's) allocate
    // process-wide state when loaded that an unload would leave behind, lost.
    m_library = platform::loadLibrary(kCodecLibrary, nullptr, platform::LibraryLifetime::Process);
    if (m_library == nullptr) {
        LUMO_TRACE(1, "BOOL CWaveOut::OpenDecoder() Error Opening Audio Codec LIB %s", kCodecLibrary);
        return false;
    }
    // Stops at the first missing symbol; Close then frees the library and clears whatever was
    // bound.
    if (!bind(m_library, "SX5363_Open", m_open) || !bind(m_library, "SX5363_Close", m_close) ||
        !bind(m_library, "SX5363_InitEncod", m_initEncod) || !bind(m_library, "SX5363_InitDecod", m_initDecod) ||
        !bind(m_library, "SX53_SpeechEncode", m_encode53) || !bind(m_library, "SX63_SpeechEncode", m_encode63) ||
        !bind(m_library, "SX5363_SpeechDecode", m_decode)) {
        Close();
        return false;
    }
    // A zero result that still leaves a null handle counts as failure. The handle is cleared
    // before Close so that the codec's close is not called on it.
    if (m_open(&m_handle) != 0 || m_handle == nullptr) {
        LUMO_TRACE(1, "CAudioCodec::Open() Codec failed to open");
        m_handle = nullptr;
        Close();
        return false;
    }
    return true;
}

void CAudioCodec::Close() {
    if (m_handle != nullptr && m_close != nullptr) {
        m_close(&m_handle);
    }
    m_handle = nullptr;
    platform::freeLibrary(m_library);
    m_library = nullptr;
    m_open = nullptr;
    m_close = nullptr;
    m_initEncod = m_initDecod = nullptr;
    m_encode53 = m_encode63 = m_decode = nullptr;
}

bool CAudioCodec::Encode(const BYTE* pcm, BYTE* frame, DWORD& produced) {
    produced = 0;
    // Only the 6.3 encoder is called here, and produced is 0 whenever the call fails.
    return m_handle != nullptr && m_encode63(m_handle, kSx5363Mode, pcm, frame, &produced) == 0;
}

bool CAudioCodec::Decode(const BYTE* frame, BYTE* pcm, DWORD& used) {
    used = 0;
    // With no handle the result is -1, so the failure is traced like any codec error.
    const LONG result = m_handle != nullptr ? m_decode(m_handle, kSx5363Mode, frame, pcm, &used) : -1;
    if (result != 0) {
        LUMO_TRACE(1, "CAudioCodec::Decode sxResult=%ld BytesUsed =%ld ", long(result), long(used));
        return false;
    }
    return true;
}
