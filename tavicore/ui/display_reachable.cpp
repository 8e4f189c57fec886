#include "tavicore/ui/display_reachable.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace {

bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool UiDisplayReachable() {
    if (named("QT_QPA_PLATFORM") || named("WAYLAND_DISPLAY")) return true;
    if (!named("DISPLAY")) return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}
