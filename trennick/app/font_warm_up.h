#pragma once
// FontWarmUp: reads the system's font configuration, builds the font list and
// has the language library draw the pictures the first window shows, on a
// thread of its own while the program opens its registry and reads its
// settings. The first text the main window measures (its buttons' labels,
// its menu bar) and its buttons' faces (drawn with their labels) would
// otherwise wait for all of it, on the user-interface thread, before the
// window can be laid out. The font list is the process's and is guarded, and
// the library draws each picture once, under its own lock, and keeps it: the
// window then only finds them ready (or waits for the one being drawn).
//
// Made and ended on the user-interface thread of a widget application, with
// the language library installed and kept installed until it ends; nothing
// without a graphical application. The destructor waits for the thread.

#include "platform/types.h"

#include <memory>
#include <vector>

class QThread;

namespace trennick {

class FontWarmUp {
public:
    // `pictures`: the language library's bitmaps to have drawn.
    explicit FontWarmUp(std::vector<UINT> pictures = {});
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Whether the thread was started (a graphical application exists).
    bool Started() const { return m_thread != nullptr; }
    // Waits for the thread to end.
    void Wait();

private:
    std::unique_ptr<QThread> m_thread;
};

}  // namespace trennick
