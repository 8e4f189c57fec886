#include "platform/alsa_library.h"

#include "platform/library.h"

#include <cstdio>

namespace platform {

namespace {

// The soname the library is linked by; a library of another major version
// would not keep the calls' ABI.
constexpr const char* kAlsaSoname = "libasound.so.2";

// Loads and binds every call, or returns null and says why once.
const AlsaLibrary* bind() {
    static AlsaLibrary library;
    LibraryError error;
    HMODULE handle = loadLibrary(kAlsaSoname, &error);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", error.text.empty() ? "libasound.so.2: cannot be loaded" : error.text.c_str());
        return nullptr;
    }
    bool complete = true;
#define VELMOOR_ALSA_BIND(name)                                                                  \
    library.name = reinterpret_cast<decltype(&::name)>(librarySymbol(handle, #name));             \
    if (library.name == nullptr) {                                                               \
        std::fprintf(stderr, "%s: the ALSA call %s is missing\n", kAlsaSoname, #name);           \
        complete = false;                                                                        \
    }
    VELMOOR_ALSA_CALLS(VELMOOR_ALSA_BIND)
#undef VELMOOR_ALSA_BIND
    // An incomplete library stays loaded (unloading it could run its
    // destructors under a half-made binding) but is never called.
    return complete ? &library : nullptr;
}

}  // namespace

const AlsaLibrary* alsaLibrary() {
    static const AlsaLibrary* const bound = bind();
    return bound;
}

}  // namespace platform
