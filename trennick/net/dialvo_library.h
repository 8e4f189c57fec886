#pragma once
// The dial-up library (libdialvo.so), loaded at the first dial-up call rather
// than by the loader when the program starts: a program that never dials does
// not map it, and its first window is not kept waiting for it. The calls keep
// the library's own signatures and results.
//
// A library that cannot be loaded fails every call as the library itself
// fails without its network tool (DialvoLink ZO_RDAS_NO_LIBRARY, the others
// ZO_RDAS_NO_FUNCTION), DialvoGetErrorString gives the loader's reason, and
// that reason is written to standard error once, as the loader would have
// written it at start.
//
// Threads: as the library itself, one thread at a time; the first call loads.

#include "dialvo/dialvo.h"

namespace trennick {

// The dial-up calls the TCP transport makes.
#define VELMOOR_DIALVO_CALLS(X)                                                                        \
    X(DialvoLink) X(DialvoUnLink) X(DialvoConnectAndGetAddress) X(DialvoHangUp) X(DialvoEnumEntries)    \
    X(DialvoGetEntryDialParam) X(DialvoSetEntryDialParam) X(DialvoWizardCreateEntry) X(DialvoEditEntry) \
    X(DialvoGetErrorString)

struct DialvoLibrary {
#define VELMOOR_DIALVO_MEMBER(name) decltype(&::name) name = nullptr;
    VELMOOR_DIALVO_CALLS(VELMOOR_DIALVO_MEMBER)
#undef VELMOOR_DIALVO_MEMBER
};

// The library's calls; the first use loads it.
const DialvoLibrary& dialvoLibrary();

// Whether dialvoLibrary() was used in this process (so a dial-up may be up).
bool dialvoLibraryUsed();

}  // namespace trennick
