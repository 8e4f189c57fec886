#pragma once
// The setup wizard's settings under Software\Quennel\Corvasta\1.000.0\Audio
// (current user), each read with its default and written back at start:
// "ReadDataFromFile" (the loop-back plays the recording file instead of the
// microphone), "WriteDataToFile" (every recorded frame is also written to it)
// and "FileName" (the recording file; by default "test_1.aud" in the home,
// this platform's place for a file at the root of the system drive).
//
// Thread: the window thread.

#include "platform/types.h"

#include <string>

namespace parlotun {

struct WizardSettings {
    DWORD readDataFromFile = 0;
    DWORD writeDataToFile = 0;
    std::string fileName;

    static WizardSettings Read();
};

}  // namespace parlotun
