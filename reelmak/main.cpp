// reelmak: the AVI exporter. Its first plain argument is the event file to
// export (the event explorer's Export command gives it); without one the file
// is chosen with "Open...". VELMOOR_REELMAK_AUTO="<destination>|<compressor>
// [|<from>|<to>]" runs it unattended: it opens, exports and ends, with 0
// when the file was finished (a destination ending in "/" is a folder, where
// the file is named after the event).
#include "common/file_size_limit.h"
#include "common/lumo_deb.h"
#include "platform/com/com.h"
#include "reelmak/reelmak_dlg.h"
#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    file_size_limit::WritesFailAtTheLimit();
    QApplication qt(argc, argv);
    UiSetUnattended(UiPlatformHasNoDisplay());
    std::string source;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            source = argv[i];
            break;
        }
    }
    const char* autoText = std::getenv("VELMOOR_REELMAK_AUTO");
    std::optional<reelmak::ReelmakAutomation> automation = reelmak::ParseAutomation(autoText);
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
        reelmak::CReelmakDlg dialog(source, std::move(automation));
        result = dialog.exec();
    }
    CoUninitialize();
    return result;
}
