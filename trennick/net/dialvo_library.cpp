/*
 * Binds the dial-up library's calls once, at the first use of dialvoLibrary, and hands out that
 * one table for the rest of the process. bind loads the library and looks up every call named in
 * VELMOOR_DIALVO_CALLS. If the library will not load, or any call is missing, the whole table is
 * replaced by local functions that fail, and DialvoGetErrorString returns the kept reason. The
 * g_used flag lets closing code ask whether a dial-up was possible without loading the library.
 */
#include "trennick/net/dialvo_library.h"

#include "platform/library.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace trennick {

namespace {

// Set by every call to dialvoLibrary, even when the load failed, and only read by
// dialvoLibraryUsed.
std::atomic<bool> g_used{false};

// Why the library could not be loaded, for DialvoGetErrorString.
std::string& loadFailure() {
    // Stays empty when every call was bound.
    static std::string text;
    return text;
}

Zo_Rdas_Ret_Enum missingLink() { return ZO_RDAS_NO_LIBRARY; }
Zo_Rdas_Ret_Enum missingUnLink() { return ZO_RDAS_NO_FUNCTION; }
Zo_Rdas_Ret_Enum missingConnectAndGetAddress(const char*, char*, uint32_t, Zo_Rds_Dial_Type) {
    return ZO_RDAS_NO_FUNCTION;
}
Zo_Rdas_Ret_Enum missingHangUp() { return ZO_RDAS_NO_FUNCTION; }
Zo_Rdas_Ret_Enum missingEnumEntries(_ZoRsd_Entry_Name*, uint32_t, uint32_t*) { return ZO_RDAS_NO_FUNCTION; }
Zo_Rdas_Ret_Enum missingGetEntryDialParam(const char*, _Dialvo_Dial_Params*) { return ZO_RDAS_NO_FUNCTION; }
Zo_Rdas_Ret_Enum missingSetEntryDialParam(const char*, const _Dialvo_Dial_Params*) { return ZO_RDAS_NO_FUNCTION; }
Zo_Rdas_Ret_Enum missingWizardCreateEntry() { return ZO_RDAS_NO_FUNCTION; }
Zo_Rdas_Ret_Enum missingEditEntry(const char*) { return ZO_RDAS_NO_FUNCTION; }
Zo_Rdas_Ret_Enum missingGetErrorString(char* text, uint32_t size) {
    // A null or zero-size buffer fails rather than being written.
    if (text == nullptr || size == 0) return ZO_RDAS_FAILED;
    // snprintf cuts the reason to size-1 bytes and always ends it with 0.
    std::snprintf(text, size, "%s", loadFailure().c_str());
    return ZO_RDAS_OK;
}

// The calls of a library that could not be loaded.
DialvoLibrary missingLibrary() {
    DialvoLibrary calls;
    calls.DialvoLink = missingLink;
    calls.DialvoUnLink = missingUnLink;
    calls.DialvoConnectAndGetAddress = missingConnectAndGetAddress;
    calls.DialvoHangUp = missingHangUp;
    calls.DialvoEnumEntries = missingEnumEntries;
    calls.DialvoGetEntryDialParam = missingGetEntryDialParam;
    calls.DialvoSetEntryDialParam = missingSetEntryDialParam;
    calls.DialvoWizardCreateEntry = missingWizardCreateEntry;
    calls.DialvoEditEntry = missingEditEntry;
    calls.DialvoGetErrorString = missingGetErrorString;
    return calls;
}

DialvoLibrary bind() {
    platform::LibraryError error;
    HMODULE library = platform::loadLibrary("dialvo", &error);
    DialvoLibrary calls;
    std::string missing;
    if (library != nullptr) {
// Every call is still looked up after a miss, but only the first missing name is kept for the
// message.
#define VELMOOR_DIALVO_BIND(name)                                                                \
    calls.name = reinterpret_cast<decltype(&::name)>(platform::librarySymbol(library, #name));   \
    if (calls.name == nullptr && missing.empty()) missing = #name;
        VELMOOR_DIALVO_CALLS(VELMOOR_DIALVO_BIND)
#undef VELMOOR_DIALVO_BIND
        if (missing.empty()) return calls;
        // A library without one of the calls stays loaded but is never called.
        loadFailure() = "libdialvo.so: undefined symbol: " + missing;
    } else {
        loadFailure() = error.text;
    }
    // Printed once only, since bind runs once.
    std::fprintf(stderr, "%s\n", loadFailure().c_str());
    return missingLibrary();
}

}  // namespace

const DialvoLibrary& dialvoLibrary() {
    // The static is set up only once, even when threads race, so the load and the message happen
    // once.
    static const DialvoLibrary calls = bind();
    g_used.store(true, std::memory_order_relaxed);
    return calls;
}

bool dialvoLibraryUsed() { return g_used.load(std::memory_order_relaxed); }

}  // namespace trennick
