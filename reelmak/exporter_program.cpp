#include "reelmak/exporter_program.h"

#include "platform/com/com.h"
#include "reelmak/reelmak_dlg.h"
#include "tavicore/ui/ui_window.h"
#include "tavicore/ui/windowed_program.h"

#include <cstdio>
#include <cstdlib>

namespace reelmak {

int RunExporter(const std::vector<std::string>& arguments) {
    // Every window, the boxes over the save dialog included, on the X
    // screen's own colormap; a home that cannot be used ends it first.
    if (!UiStartWindowedProgram("reelmak")) return 2;
    std::string source;
    for (const std::string& argument : arguments) {
        if (!argument.empty() && argument[0] != '-') {
            source = argument;
            break;
        }
    }
    const char* autoText = std::getenv("VELMOOR_REELMAK_AUTO");
    std::optional<ReelmakAutomation> automation = ParseAutomation(autoText);
    if (autoText != nullptr && autoText[0] != '\0' && !automation) {
        std::fprintf(stderr, "reelmak: VELMOOR_REELMAK_AUTO is not <destination>|<compressor>[|<from>|<to>]\n");
        return 2;
    }
    if (UiUnattended() && !automation) {
        // Nobody could use the dialog, nor close it.
        std::fprintf(stderr, "reelmak: there is no display to show the exporter on\n");
        return 2;
    }
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    int result = 0;
    {
        CReelmakDlg dialog(source, std::move(automation));
        result = dialog.exec();
    }
    CoUninitialize();
    return result;
}

}  // namespace reelmak
