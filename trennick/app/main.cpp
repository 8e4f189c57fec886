// The recorder program: the application object does all the work.
#include "trennick/app/font_warm_up.h"
#include "trennick/app/program.h"

#include <QApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The font configuration is read while the application object is made.
    trennick::FontWarmUp::ReadConfigurationAhead();
    QApplication qt(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    return trennick::RunRecorderProgram(args, argv[0]);
}
