#pragma once
// FontWarmUp: reads the system's font configuration and builds the font list
// on a thread of its own while the program opens its registry and reads its
// settings. The first text the main window measures (its buttons' labels,
// its menu bar) would otherwise wait for both, on the user-interface thread,
// before the window can be laid out; the font list is the process's and is
// guarded, so the window then only finds it ready.
//
// Made and ended on the user-interface thread of a widget application;
// nothing without one. The destructor waits for the thread.

#include <memory>

class QThread;

namespace trennick {

class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Whether the thread was started (a graphical application exists).
    bool Started() const { return m_thread != nullptr; }

private:
    std::unique_ptr<QThread> m_thread;
};

}  // namespace trennick
