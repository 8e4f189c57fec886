// parlotun: the audio and video setup wizard of a station.
#include "common/file_size_limit.h"
#include "parlotun/parlotun_app.h"
#include "tavicore/ui/ui_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    file_size_limit::WritesFailAtTheLimit();
    QApplication qt(argc, argv);
    UiSetUnattended(UiPlatformHasNoDisplay());
    parlotun::CParlotunApp app;
    return app.Run();
}
