#pragma once
// The start every windowed program of the system shares, once its application
// object exists and before it makes a window or uses its home:
//
//   int main(int argc, char** argv) {
//       UiPrepareWindowedProgram();
//       QApplication qt(argc, argv);
//       if (!UiStartWindowedProgram("chronview", WithoutDisplay::Stop)) return 1;
//       ...
//
// Where no display can be reached, the preparation chooses the off-screen
// platform, since Qt would end the program at its start without a word. A
// program that is only a window then stops at its start, saying so; one that
// works without being seen (the watchdog, the keyboard bridge) runs on.
// Without a display (the off-screen platform, or no widget application) the
// program runs unattended: its boxes go to standard error and answer at once.
// Its windows take the X screen's own colormap (screen_colormap.h). A home
// that cannot be used is told on standard error behind the program's name,
// as the command-line programs tell it ("chronview: The settings and data
// folder ... cannot be used: ..."), and, where there is a display, in a stop
// box too; the answer is then false and the program is to end with a
// non-zero code, having written nothing into the home.
//
// Threads: the user-interface thread. Nothing throws.

#include "tavicore/ui/tavicore_ui_api.h"

#include <string_view>

// Before the application object exists; see above.
TAVICORE_UI_API void UiPrepareWindowedProgram();

enum class WithoutDisplay { RunUnattended, Stop };

// True when the program may go on; see above.
TAVICORE_UI_API bool UiStartWindowedProgram(std::string_view program,
                                            WithoutDisplay withoutDisplay = WithoutDisplay::RunUnattended);
