#pragma once
// The supervised program's command line: the name of the program it starts
// (what the process search looks for) and the words it is started with.
//
// The name is the first word of the text (a quoted word may hold blanks),
// without the words that follow it, so the process search compares it whole;
// a text that begins with a switch ('-') names no program. A '/' in front
// begins an absolute path here, not a switch.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gantrel {

inline constexpr std::size_t kMaxCommandLine = 256;

std::optional<std::string> ProgramNameOfCommandLine(std::string_view text);

// The words of a command line: blanks separate them, double quotes hold
// blanks inside one word and are dropped. The first word is the program.
std::vector<std::string> SplitCommandLine(std::string_view text);

// The file name of a program name without its folder and extension, as the
// tray tip shows it.
std::string ProgramTitle(std::string_view programName);

}  // namespace gantrel
