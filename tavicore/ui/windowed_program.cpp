#include "tavicore/ui/windowed_program.h"

#include "platform/folders.h"
#include "tavicore/ui/display_reachable.h"
#include "tavicore/ui/screen_colormap.h"
#include "tavicore/ui/ui_window.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Whether the preparation found no display and chose the off-screen platform.
bool g_displayUnreachable = false;

}  // namespace

void UiPrepareWindowedProgram() {
    g_displayUnreachable = !UiDisplayReachable();
    if (g_displayUnreachable) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool UiStartWindowedProgram(std::string_view program, WithoutDisplay withoutDisplay) {
    // The application's own connection holds the display now.
    UiReleaseDisplayProbe();
    UiSetUnattended(UiPlatformHasNoDisplay());
    // Before the first window, the stop box below included.
    UiUseScreenColormap();
    const std::string unusable = platform::homeFolderUnusableText();
    if (unusable.empty()) {
        if (!g_displayUnreachable || withoutDisplay == WithoutDisplay::RunUnattended) return true;
        // Nobody could see its window, nor close it.
        std::fprintf(stderr, "%.*s: its window needs a display, and no display can be reached\n",
                     static_cast<int>(program.size()), program.data());
        return false;
    }
    // A stop box is written to standard error as "<caption>: <text>" in any
    // case, and shown where there is a display.
    UiMessageBox(nullptr, unusable, std::string(program), MB_OK | MB_ICONSTOP);
    return false;
}
