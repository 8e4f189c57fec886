#pragma once
// FontWarmUp: reads the system's font configuration and builds the font list,
// then has the language library draw the pictures the first window shows, on
// a thread of its own while the program loads its libraries, opens its
// registry and reads its settings. The first text the main window measures
// (its buttons' labels, its menu bar) and its buttons' faces (drawn with
// their labels) would otherwise wait for all of it, on the user-interface
// thread, before the window can be laid out. The font list is the process's
// and is guarded, and the library draws each picture once, under its own
// lock, and keeps it: the window then only finds them ready (or waits for the
// one being drawn).
//
// Made and ended on the user-interface thread of a widget application;
// nothing without one. The pictures are handed over once the language library
// is installed, which stays installed until the thread has ended. The
// destructor waits for the thread.

#include "platform/types.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace trennick {

class StartUpTask;

class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Starts reading the system's font configuration on a thread of its own,
    // once per process: at the top of main, before the application object
    // (which the font list needs) is made. The font thread waits for that
    // read to end before it asks for a font. Ended with the process at the
    // latest.
    static void ReadConfigurationAhead();

    // Whether the thread was started (a graphical application exists).
    bool Started() const { return m_task != nullptr; }
    // The language library's bitmaps to have drawn once the fonts are ready.
    void DrawPictures(std::vector<UINT> pictures);

private:
    void run();

    std::unique_ptr<StartUpTask> m_task;
    std::mutex m_mutex;
    std::condition_variable m_handed;
    std::optional<std::vector<UINT>> m_pictures;  // none: not handed over yet
};

}  // namespace trennick
