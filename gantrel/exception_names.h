#pragma once
// The exceptions the watchdog tells apart: each status code's name, and its
// class (fatal, known, or other), which decides what supervision does.
//
// Pure functions; any thread.

#include "platform/types.h"

namespace gantrel {

enum class ExceptionClass {
    Other = 0,  // every code not listed
    Fatal = 1,  // the program cannot go on: it is recovered
    Known = 2,  // a status the program may meet and survive
};

ExceptionClass ClassifyException(DWORD code);

// The platform's status name of a code of the two lists ("STATUS_ACCESS_VIOLATION"),
// "Unknown!" for any other.
const char* GetExceptionName(DWORD code);

}  // namespace gantrel
