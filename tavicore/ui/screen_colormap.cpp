/*
 * Installs one application-wide event filter that, as each QWindow's native X window is created,
 * swaps that window's colormap for its screen's default colormap when the window uses the screen's
 * root visual. UiUseScreenColormap finds the application's XCB connection and installs the filter
 * once. The filter reacts only to SurfaceCreated events. shareScreenColormap then asks for the
 * window's attributes and geometry, finds the screen through the root window and changes the
 * colormap attribute.
 */
#include "tavicore/ui/screen_colormap.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace {

// XCB hands back replies allocated with malloc; Reply frees them on every return path.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The screen whose root window is `root`; null when the display has none.
const xcb_screen_t* screenOfRoot(xcb_connection_t* connection, xcb_window_t root) {
    // rem counts the screens left in the setup's list.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem > 0; xcb_screen_next(&it)) {
        if (it.data->root == root) return it.data;
    }
    return nullptr;
}

void shareScreenColormap(xcb_connection_t* connection, xcb_window_t window) {
    // Both requests go out before either reply is awaited, so the two answers cost one round trip.
    const auto attributesAsked = xcb_get_window_attributes(connection, window);
    const auto geometryAsked = xcb_get_geometry(connection, window);
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, attributesAsked, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryAsked, nullptr));
    // A failed request yields a null reply, and the window keeps its colormap.
    if (attributes == nullptr || geometry == nullptr) return;
    const xcb_screen_t* screen = screenOfRoot(connection, geometry->root);
    // A window on another visual (one with an alpha channel) keeps its own map.
    if (screen == nullptr || attributes->visual != screen->root_visual ||
        attributes->colormap == screen->default_colormap) {
        return;
    }
    const uint32_t colormap = screen->default_colormap;
    // The flush sends the change at once rather than leaving it in XCB's output buffer.
    xcb_change_window_attributes(connection, window, XCB_CW_COLORMAP, &colormap);
    xcb_flush(connection);
}

// Sees each window's platform window made, before it is first shown.
class ColormapFilter : public QObject {
public:
    // Parented to the application object, the filter lives as long as the application.
    explicit ColormapFilter(xcb_connection_t* connection) : QObject(qApp), m_connection(connection) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated) {
            if (auto* window = qobject_cast<QWindow*>(object)) {
                shareScreenColormap(m_connection, static_cast<xcb_window_t>(window->winId()));
            }
        }
        // Returning false lets every event reach its target unchanged.
        return false;
    }

private:
    xcb_connection_t* m_connection;
};

}  // namespace

void UiUseScreenColormap() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // A plain QCoreApplication has no windows to change.
    if (application == nullptr) return;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return;
    // The flag is set only after an X11 connection was found, so repeated calls never stack
    // filters, while a call made with no display changes nothing.
    static bool installed = false;
    if (installed) return;
    installed = true;
    application->installEventFilter(new ColormapFilter(x11->connection()));
}
