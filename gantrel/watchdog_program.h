#pragma once
// The watchdog as a program: its windows set up on the display, its home
// checked, and the application object run. main() holds only what must come
// before the application object.

#include <string>
#include <vector>

namespace gantrel {

// Runs the watchdog with the program's arguments (without the program's
// name); the widget application exists. Returns the program's exit code:
// 1 when the home cannot be used or the start fails.
int RunWatchdog(const std::vector<std::string>& arguments);

}  // namespace gantrel
