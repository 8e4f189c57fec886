#pragma once
// The program's windows share the X screen's own colormap.
//
// Qt gives every window a colormap of its own, even on the screen's default
// visual. Screen grabbers that read the screen window by window, grouped by
// colormap (xwd, for one), then read all of the program's windows through
// one of them, where the others are obscured: a menu or a dialog lying wholly
// inside another window of the program comes out black in the grab while the
// screen shows it. A window on the screen's default visual is given the
// screen's default colormap, as X clients usually have, before it is first
// shown; its colours stay the same (a TrueColor visual has a fixed map).
//
// Threads: the user-interface thread. Without an X11 display (another
// platform, the off-screen one) nothing is done. Failures of the X requests
// leave the window with Qt's colormap; nothing throws.

#include "tavicore/ui/tavicore_ui_api.h"

// From now on, each window the application creates gets the screen's colormap.
// Call it once the QApplication exists, before the first window.
TAVICORE_UI_API void UiUseScreenColormap();
