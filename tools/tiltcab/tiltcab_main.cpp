// tiltcab: the PTZ box. The remote station window starts it for its PTZ panel
// (with the recorder's instance text as its argument) and drives it by
// records sent to its window; it hosts the PTZ joystick control, whose engine
// steers the site's cameras through the recorder's serial out.
//
//   tiltcab [instance]

#include "common/lumo_deb.h"
#include "platform/com/com.h"
#include "platform/shipped_defaults.h"
#include "tavicore/ui/windowed_program.h"
#include "tools/tiltcab/ptz_box.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    UiPrepareWindowedProgram();
    QApplication application(argc, argv);
    if (!UiStartWindowedProgram("tiltcab", WithoutDisplay::Stop)) return 1;
    LumoDebCreate(kLumoDebFromFile);
    gpLumoDeb->SetPrefix("TILTCAB: ");
    if (FAILED(CoInitialize(nullptr))) {
        std::fprintf(stderr, "tiltcab: the component layer could not start\n");
        return 1;
    }
    platform::installShippedDefaults();
    platform::com::ensureServersRegistered();
    int result = 1;
    {
        tiltcab::CPtzBox box(argc > 1 ? argv[1] : "");
        if (!box.Start()) {
            std::fprintf(stderr, "tiltcab: the PTZ joystick control is not installed or the box cannot be published\n");
        } else {
            std::printf("tiltcab: box \"%s\" ready\n", tiltcab::boxTitle(argc > 1 ? argv[1] : "").c_str());
            std::fflush(stdout);
            result = application.exec();
        }
    }
    CoUninitialize();
    LumoDebDestroy();
    return result;
}
