#include "gantrel/watchdog_program.h"

#include "gantrel/tool_help_app.h"
#include "tavicore/ui/windowed_program.h"

#include <QApplication>

namespace gantrel {

int RunWatchdog(const std::vector<std::string>& arguments) {
    // The watchdog lives in the tray: closing a dialog does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    if (!UiStartWindowedProgram("gantrel")) return 1;
    CToolHelpApp app(arguments);
    return app.Run();
}

}  // namespace gantrel
