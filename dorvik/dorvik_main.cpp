// dorvik: the PTZ keyboard bridge. It sits in the notification area, reads
// what a PTZ keyboard sends on a local serial port and hands it unchanged to
// the recorder's serial out through the automation kit.
//
//   dorvik

#include "common/file_size_limit.h"
#include "common/lumo_deb.h"
#include "dorvik/dorvik_frame.h"
#include "platform/com/com.h"
#include "platform/termination_signals.h"
#include "tavicore/ui/windowed_program.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    file_size_limit::WritesFailAtTheLimit();
    UiPrepareWindowedProgram();
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    if (!UiStartWindowedProgram("dorvik")) return 1;
    LumoDebCreate(kLumoDebFromFile);
    gpLumoDeb->SetPrefix("Dorvik: ");
    LUMO_TRACE(3, "Dorvik Started ....");
    if (FAILED(CoInitialize(nullptr))) {
        std::fprintf(stderr, "dorvik: the component layer could not start\n");
        return 1;
    }
    platform::com::ensureServersRegistered();
    int result = 0;
    {
        // A request to end by signal (the session ending) closes the program as
        // its Exit item does: the port is let go and the line written back.
        platform::TerminationSignals endRequests([](int signal) {
            LUMO_TRACE(3, "Dorvik: signal %d, closing", signal);
            QApplication::quit();
        });
        dorvik::CDorvikFrame frame(dorvik::ReadCommsSettings());
        std::printf("dorvik: reading COM%d\n", frame.Settings().line.port);
        std::fflush(stdout);
        result = application.exec();
    }
    CoUninitialize();
    LumoDebDestroy();
    return result;
}
