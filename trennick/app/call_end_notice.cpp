#include "trennick/app/call_end_notice.h"

#include "tavicore/ui/ui_resources.h"
#include "trennick/station/station_messages.h"

#include <cstdio>

namespace trennick {

namespace {

// "The connection with ... ended." for `station`.
std::string ConnectionEnded(bool called, const std::string& station) {
    const std::string format = UiString(called ? kStrDisconnectedCalled : kStrDisconnected);
    if (format.empty()) return station;
    char text[1024];
    std::snprintf(text, sizeof text, format.c_str(), station.c_str());
    return text;
}

}  // namespace

std::string CallEndNotice(const CallEnd& end) {
    if (end.cause == 0) return end.posted.empty() ? std::string() : ConnectionEnded(end.called, end.posted);
    // Why the line ended is a sentence of its own, never put into the text
    // that names the station.
    const std::string why = end.posted.empty() ? UiString(end.cause) : end.posted;
    if (end.station.empty() || why.empty()) return why;
    return ConnectionEnded(end.called, end.station) + " " + why;
}

}  // namespace trennick
