#pragma once
// The setup wizard's texts (its string resources) and its two message boxes:
// a warning under "Ambrel Wizard Error" and a fatal one under "Ambrel Wizard,
// FATAL Error", both with the error icon over the active window. Without a
// display nobody can answer: a box then goes to standard error and the trace.
//
// Thread: the window thread (the texts from any thread).

#include "platform/types.h"

#include <string>

namespace parlotun {

enum : UINT {
    kStrAecFirst = 1,       // 1 to 7: the echo cancellation spans
    kStrAutoGainFirst = 8,  // 8 to 14: the automatic gain reduction
    kStrWarningCaption = 15,
    kStrFatalCaption = 16,
    kStrNoCom = 17,
    kStrNoControl = 18,
    kStrNoThread = 19,
    kStrNoEvent = 20,
    kStrNoMemory = 21,
    kStrNoRecording = 22,
    kStrNoPlayback = 23,
    kStrNoCaptureDriver = 24,
    kStrNoHardware = 25,
    kStrNoShortcut = 26,
    kStrShortcutName = 27,
    kStrProgramFile = 28,
};

std::string LoadString(UINT id);

void WarningBox(UINT textId);
void FatalBox(UINT textId);
// A box under the fatal caption with a text of its own (the system's text of
// a failure code).
void FatalBoxText(const std::string& text);

}  // namespace parlotun
