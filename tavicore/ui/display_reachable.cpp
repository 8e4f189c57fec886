/*
 * Checks whether a display can be reached without using Qt. A named Qt platform or Wayland display
 * counts as reachable at once; otherwise an X connection is tried and, if it works, kept in
 * g_probe under g_probeLock until it is released.
 */
#include "tavicore/ui/display_reachable.h"

#include <cstdlib>
#include <mutex>

#include <xcb/xcb.h>

namespace {

std::mutex g_probeLock;
xcb_connection_t* g_probe = nullptr;  // the connection that answered, kept

bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool UiDisplayReachable() {
    if (named("QT_QPA_PLATFORM") || named("WAYLAND_DISPLAY")) return true;
    if (!named("DISPLAY")) return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return false;
    }
    std::lock_guard lock(g_probeLock);
    // A second successful probe closes the first one, so at most one connection is ever held.
    if (g_probe != nullptr) xcb_disconnect(g_probe);
    g_probe = connection;
    return true;
}

void UiReleaseDisplayProbe() {
    std::lock_guard lock(g_probeLock);
    if (g_probe != nullptr) xcb_disconnect(g_probe);
    g_probe = nullptr;
}
