#include "tavicore/ui/windowed_program.h"

#include "platform/folders.h"
#include "tavicore/ui/screen_colormap.h"
#include "tavicore/ui/ui_window.h"

#include <string>

bool UiStartWindowedProgram(std::string_view program) {
    UiSetUnattended(UiPlatformHasNoDisplay());
    // Before the first window, the stop box below included.
    UiUseScreenColormap();
    const std::string unusable = platform::homeFolderUnusableText();
    if (unusable.empty()) return true;
    // A stop box is written to standard error as "<caption>: <text>" in any
    // case, and shown where there is a display.
    UiMessageBox(nullptr, unusable, std::string(program), MB_OK | MB_ICONSTOP);
    return false;
}
