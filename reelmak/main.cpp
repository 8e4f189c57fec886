// reelmak: the AVI exporter. Its first plain argument is the event file to
// export (the event explorer's Export command gives it); without one the file
// is chosen with "Open...". VELMOOR_REELMAK_AUTO="<destination>|<compressor>
// [|<from>|<to>]" runs it unattended: it opens, exports and ends, with 0
// when the file was finished (a destination ending in "/" is a folder, where
// the file is named after the event).
#include "common/file_size_limit.h"
#include "platform/unfinished_file.h"
#include "reelmak/exporter_program.h"
#include "tavicore/ui/windowed_program.h"

#include <QApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    file_size_limit::WritesFailAtTheLimit();
    // An export ended by a kill, a closed terminal or Ctrl+C leaves no partial film.
    platform::RemoveUnfinishedFilesAtEndingSignals();
    // Without a display the exporter runs unattended on the off-screen
    // platform, where Qt would end it at its start.
    UiPrepareWindowedProgram();
    QApplication qt(argc, argv);
    return reelmak::RunExporter(std::vector<std::string>(argv + 1, argv + argc));
}
