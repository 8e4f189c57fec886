// gantrel: the watchdog. Its command line is the program it supervises (the
// recorder, as a rule), started when it does not run yet; see the README.
#include "gantrel/watchdog_program.h"
#include "tavicore/ui/windowed_program.h"

#include <QApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    UiPrepareWindowedProgram();
    QApplication qt(argc, argv);
    return gantrel::RunWatchdog(std::vector<std::string>(argv + 1, argv + argc));
}
