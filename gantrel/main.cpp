// gantrel: the watchdog. Its command line is the program it supervises (the
// recorder, as a rule), started when it does not run yet; see the README.
#include "gantrel/tool_help_app.h"
#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    // The watchdog lives in the tray: closing a dialog does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    UiSetUnattended(UiPlatformHasNoDisplay());
    gantrel::CToolHelpApp app(std::vector<std::string>(argv + 1, argv + argc));
    return app.Run();
}
