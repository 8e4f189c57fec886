#pragma once
// The AVI exporter as a program: its windows set up on the display, its home
// checked, its arguments and environment read and its dialog run. main() holds only what
// must come before the application object.

#include <string>
#include <vector>

namespace reelmak {

// Runs the exporter with the program's arguments (without the program's
// name); the widget application exists. Returns the program's exit code.
int RunExporter(const std::vector<std::string>& arguments);

}  // namespace reelmak
