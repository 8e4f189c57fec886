// The recorder program: the application object does all the work.
#include "trennick/app/program.h"
#include "trennick/app/start_ahead.h"

#include <QApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The font configuration, the instance lock and the registry, while the
    // application object is made (which then takes out its own arguments).
    trennick::StartProgramAhead(std::vector<std::string>(argv + 1, argv + argc));
    QApplication qt(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    return trennick::RunRecorderProgram(args, argv[0]);
}
