#pragma once
// The date and time that end many of the watchdog's log lines, as the C
// runtime's date and time strings give them: "mm/dd/yy" and "hh:mm:ss" (local
// time). Any thread.

#include <string>

namespace gantrel {

std::string DateText();
std::string TimeText();

}  // namespace gantrel
