// parlotun: the audio and video setup wizard of a station.
#include "common/file_size_limit.h"
#include "parlotun/parlotun_app.h"
#include "tavicore/ui/windowed_program.h"

#include <QApplication>

int main(int argc, char** argv) {
    file_size_limit::WritesFailAtTheLimit();
    UiPrepareWindowedProgram();
    QApplication qt(argc, argv);
    if (!UiStartWindowedProgram("parlotun", WithoutDisplay::Stop)) return 1;
    parlotun::CParlotunApp app;
    return app.Run();
}
