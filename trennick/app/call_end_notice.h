#pragma once
// The notice the operator reads when a call ends.

#include "platform/types.h"

#include <string>

namespace trennick {

struct CallEnd {
    UINT cause = 0;       // the string id of why the line ended; 0: no cause
    std::string posted;   // the text that came with the notice
    bool called = false;  // this station placed the call
    std::string station;  // who a call that was up was with; empty: unknown, or never up
};

// A cause reads as its own sentence (the posted text, else the cause's
// resource text), after the sentence that names the station when a call
// that was up ended. Without a cause the posted text is the station's name,
// read in the text of a call with a called or a calling station. Empty:
// nothing to tell.
std::string CallEndNotice(const CallEnd& end);

}  // namespace trennick
