#include "tavicore/ui/foreign_window.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QTimer>

#include <cstdlib>

#include <xcb/xcb.h>

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* x11Connection() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return nullptr;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

}  // namespace

std::optional<QSize> UiForeignWindowArea(WId window) {
    xcb_connection_t* connection = x11Connection();
    // Window ids are 29 bits; a wider number names no window.
    if (connection == nullptr || window == 0 || window > 0x1FFFFFFF) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window);
    const auto attributesAsked = xcb_get_window_attributes(connection, id);
    const auto geometryAsked = xcb_get_geometry(connection, id);
    // An unknown id answers with an error, which the checked requests hand
    // back here instead of to the event loop.
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, attributesAsked, &error));
    std::free(error);
    error = nullptr;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryAsked, &error));
    std::free(error);
    if (attributes == nullptr || geometry == nullptr) return std::nullopt;
    if (attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) return std::nullopt;
    return QSize(geometry->width, geometry->height);
}

class UiForeignWindowWatch::Filter : public QAbstractNativeEventFilter {
public:
    Filter(xcb_window_t window, std::function<void()> gone) : m_window(window), m_gone(std::move(gone)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (m_told || eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
        if (static_cast<const xcb_destroy_notify_event_t*>(message)->window != m_window) return false;
        tell();
        return false;
    }

    // Told from the event loop, never from inside the filter: the callback
    // may end the watch.
    void tell() {
        if (m_told) return;
        m_told = true;
        QTimer::singleShot(0, m_guard.get(), m_gone);
    }

private:
    xcb_window_t m_window;
    std::function<void()> m_gone;
    bool m_told = false;
    std::unique_ptr<QObject> m_guard = std::make_unique<QObject>();  // no call after the watch ends
};

UiForeignWindowWatch::UiForeignWindowWatch(WId window, std::function<void()> gone)
    : m_filter(std::make_unique<Filter>(static_cast<xcb_window_t>(window), std::move(gone))) {
    QCoreApplication::instance()->installNativeEventFilter(m_filter.get());
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) {
        m_filter->tell();
        return;
    }
    // This program's interest in the window's structure: each client keeps
    // its own event mask on a window, so its owner's is left as it is.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_change_window_attributes_checked(connection, static_cast<xcb_window_t>(window),
                                                                         XCB_CW_EVENT_MASK, &mask));
    if (error != nullptr) m_filter->tell();  // gone before it was watched
    std::free(error);
}

UiForeignWindowWatch::~UiForeignWindowWatch() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(m_filter.get());
}
