#pragma once
// Test support: a client of an X display of its own, as another program on the
// user's desktop is (a kit client that gives the program a window to show its
// video in). It makes plain windows, destroys them, and reads back from the X
// server where a window lies and what it shows.
//
//   uitest::XClient client(display->name());
//   const uint32_t host = client.makeWindow(QRect(40, 40, 320, 240), "Leitstelle – Tor Süd");
//
// Failures are told by empty results; nothing throws.

#include <QImage>
#include <QRect>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace uitest {

class XClient {
public:
    explicit XClient(const std::string& display) : m_connection(xcb_connect(display.c_str(), nullptr)) {}
    ~XClient() {
        if (m_connection != nullptr) xcb_disconnect(m_connection);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool valid() const { return m_connection != nullptr && xcb_connection_has_error(m_connection) == 0; }

    // A shown top-level window at `place` on the screen, white, with `title`
    // (UTF-8) as its name; 0 when the display refused it.
    std::uint32_t makeWindow(const QRect& place, const std::string& title) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        if (screen == nullptr) return 0;
        const xcb_window_t window = xcb_generate_id(m_connection);
        const std::uint32_t white = screen->white_pixel;
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_create_window_checked(m_connection, XCB_COPY_FROM_PARENT, window, screen->root,
                                                    std::int16_t(place.x()), std::int16_t(place.y()),
                                                    std::uint16_t(place.width()), std::uint16_t(place.height()), 0,
                                                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                                                    XCB_CW_BACK_PIXEL, &white));
        if (error != nullptr) {
            std::free(error);
            return 0;
        }
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            std::uint32_t(title.size()), title.data());
        xcb_map_window(m_connection, window);
        sync();
        return window;
    }

    void destroyWindow(std::uint32_t window) {
        xcb_destroy_window(m_connection, window);
        sync();
    }

    // Puts a window above its siblings: what other programs map later would
    // otherwise cover it, and a grab reads nothing defined where it is covered.
    void raise(std::uint32_t window) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
    }

    // Where a window lies in its parent, and whether it is seen.
    struct Placement {
        bool known = false;
        std::uint32_t parent = 0;
        QRect geometry;
        bool viewable = false;
    };
    Placement placement(std::uint32_t window) {
        Placement placed;
        const auto treeAsked = xcb_query_tree(m_connection, window);
        const auto geometryAsked = xcb_get_geometry(m_connection, window);
        const auto attributesAsked = xcb_get_window_attributes(m_connection, window);
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, treeAsked, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_connection, geometryAsked, nullptr));
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(m_connection, attributesAsked, nullptr));
        if (tree == nullptr || geometry == nullptr || attributes == nullptr) return placed;
        placed.known = true;
        placed.parent = tree->parent;
        placed.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        placed.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        return placed;
    }

    // The place on the screen of the window's frame: the window itself
    // without a window manager, else the manager's frame around it (its
    // ancestor that is a child of the root window); empty when unknown.
    QRect frameOf(std::uint32_t window) {
        for (int depth = 0; depth < 8; ++depth) {
            const Placement placed = placement(window);
            if (!placed.known) return {};
            if (placed.parent == root()) return placed.geometry;
            window = placed.parent;
        }
        return {};
    }

    // Where the pointer is on the screen; nullopt when unknown.
    std::optional<QPoint> pointer() {
        Reply<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, root()), nullptr));
        if (reply == nullptr) return std::nullopt;
        return QPoint(reply->root_x, reply->root_y);
    }

    // A window manager runs on the display: the root names the window of
    // the manager that supports the desktop's window protocol.
    bool windowManagerRuns() {
        const auto asked = xcb_get_property(m_connection, 0, root(), atom("_NET_SUPPORTING_WM_CHECK"),
                                            XCB_ATOM_WINDOW, 0, 1);
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, asked, nullptr));
        return reply != nullptr && xcb_get_property_value_length(reply.get()) == 4;
    }

    // The top-level windows from the bottom of the stack to its top: the
    // clients as the window manager stacks them (its frames hold them), or,
    // without one, the windows of the root in the X server's order.
    std::vector<std::uint32_t> stacking() {
        std::vector<std::uint32_t> order;
        if (windowManagerRuns()) {
            const auto asked = xcb_get_property(m_connection, 0, root(), atom("_NET_CLIENT_LIST_STACKING"),
                                                XCB_ATOM_WINDOW, 0, 4096);
            Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, asked, nullptr));
            if (reply == nullptr || reply->format != 32) return order;
            const auto* windows = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
            order.assign(windows, windows + xcb_get_property_value_length(reply.get()) / 4);
            return order;
        }
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root()),
                                                                nullptr));
        if (tree == nullptr) return order;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        order.assign(children, children + xcb_query_tree_children_length(tree.get()));
        return order;
    }

    // The window a window says it belongs to (its WM_TRANSIENT_FOR); 0 for none.
    std::uint32_t transientFor(std::uint32_t window) {
        const auto asked =
            xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, asked, nullptr));
        if (reply == nullptr || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) return 0;
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    }

    // What the screen shows of `area` of a window (its own coordinates), as
    // the X server composes it with the windows inside it; null when it
    // cannot be read (a window that is not shown, a depth other than 24).
    QImage grab(std::uint32_t window, const QRect& area) {
        const auto asked = xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, std::int16_t(area.x()),
                                         std::int16_t(area.y()), std::uint16_t(area.width()),
                                         std::uint16_t(area.height()), ~0u);
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(m_connection, asked, nullptr));
        if (image == nullptr || image->depth != 24) return {};
        const int bytes = xcb_get_image_data_length(image.get());
        if (bytes < area.width() * area.height() * 4) return {};
        QImage picture(area.size(), QImage::Format_RGB32);
        const int stride = bytes / area.height();
        for (int y = 0; y < area.height(); ++y) {
            std::memcpy(picture.scanLine(y), xcb_get_image_data(image.get()) + y * stride,
                        std::size_t(area.width()) * 4);
        }
        return picture;
    }

private:
    std::uint32_t root() const {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        return screen != nullptr ? screen->root : 0;
    }
    struct FreeReply {
        void operator()(void* reply) const { std::free(reply); }
    };
    template <typename T>
    using Reply = std::unique_ptr<T, FreeReply>;

    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
        return reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // Waits until the server has done what was asked.
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t* m_connection;
};

}  // namespace uitest
