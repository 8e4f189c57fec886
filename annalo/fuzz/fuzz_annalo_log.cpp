// Fuzzes the activity logs as the log viewer reads them: the input is a log
// file, opened in the viewer's dialog through the log engine's reader (the
// server beside the program, made by its class), listed, and exported as the
// export button writes it.

#include "annalo/annalo_dlg.h"
#include "platform/com/com.h"
#include "platform/testing/fuzz_home.h"

#include <QApplication>

#include <cstdlib>

namespace {

annalo::CAnnaloDlg* g_dialog = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    fuzzing::home();
    static auto* application = new QApplication(*argc, *argv);
    (void)application;
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    // One dialog for the whole run, as the viewer keeps its reader.
    g_dialog = new annalo::CAnnaloDlg;
    if (!g_dialog->HasReader()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzing::home() + "/Activity.log";
    fuzzing::writeFile(path, data, size);
    g_dialog->ReadLogFile(path);
    g_dialog->ExportTo(fuzzing::home() + "/export.txt");
    return 0;
}
