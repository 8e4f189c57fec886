/*
 * Formats the current local time with strftime into a zeroed 16-byte buffer, giving the date and
 * time strings used in log lines.
 */
#include "gantrel/log_time.h"

#include <ctime>

namespace gantrel {
namespace {

std::string formatNow(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace

std::string DateText() { return formatNow("%m/%d/%y"); }

std::string TimeText() { return formatNow("%H:%M:%S"); }

}  // namespace gantrel
