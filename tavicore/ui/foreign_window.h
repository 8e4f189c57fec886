#pragma once
// Windows of other programs that the program is asked to show a window of its
// own in (a client of the automation kit names one by its X window id).
//
// Qt wraps any id as a foreign window without asking the X server, so a
// window that was destroyed, or an id no client ever made, would be taken as
// a host: a window put into it is never seen. Here the X server is asked.
//
// Threads: the user-interface thread. Without an X11 display (another
// platform, the off-screen one) no foreign window is known. Nothing throws.

#include "tavicore/ui/tavicore_ui_api.h"

#include <QSize>
#include <QtGui/qwindowdefs.h>

#include <functional>
#include <memory>
#include <optional>

// The inside size of the foreign window `window` when the X server knows it
// and it can hold a window that shows a picture (an input-output window);
// none otherwise.
TAVICORE_UI_API std::optional<QSize> UiForeignWindowArea(WId window);

// Watches a foreign window for as long as the object lives: `gone` is called
// once, from the event loop, when the X server destroys the window (its
// client destroyed it or ended). A window already gone is told at once, on the
// next turn of the event loop.
class TAVICORE_UI_API UiForeignWindowWatch {
public:
    UiForeignWindowWatch(WId window, std::function<void()> gone);
    ~UiForeignWindowWatch();
    UiForeignWindowWatch(const UiForeignWindowWatch&) = delete;
    UiForeignWindowWatch& operator=(const UiForeignWindowWatch&) = delete;

private:
    class Filter;
    std::unique_ptr<Filter> m_filter;
};
