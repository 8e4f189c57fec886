// chronview: the log viewer program. A window that hosts the log viewer
// control (ANNALO.AnnaloCtrl.1) and shows the activity log named on its
// command line; the control's own buttons print, export, refresh and open
// another log. The recorder's "Activity log..." command starts a program of
// this name from its program folder with the current log's path.
//
//   chronview [log file]

#include "common/file_size_limit.h"
#include "annalo/annalo_host.h"
#include "platform/com/com.h"
#include "tavicore/ui/windowed_program.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
    file_size_limit::WritesFailAtTheLimit();
    UiPrepareWindowedProgram();
    QApplication application(argc, argv);
    if (!UiStartWindowedProgram("chronview", WithoutDisplay::Stop)) return 1;
    if (FAILED(CoInitialize(nullptr))) {
        std::fprintf(stderr, "chronview: the component layer could not start\n");
        return 1;
    }
    platform::com::ensureServersRegistered();
    int result = 1;
    {
        CAnnaloHost viewer;
        QWidget window;
        window.setWindowTitle(QStringLiteral("Activity log"));
        QWidget* control = viewer.Create() ? viewer.CreateControlWindow(&window) : nullptr;
        if (control == nullptr) {
            std::fprintf(stderr, "chronview: the log viewer control is not installed (0x%08X)\n",
                         unsigned(viewer.CreationResult()));
        } else {
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(control);
            window.resize(720, 480);
            window.show();
            const QStringList args = QApplication::arguments();
            if (args.size() > 1) viewer.ReadLogFile(args.at(1).toStdString());
            result = QApplication::exec();
        }
    }
    CoUninitialize();
    return result;
}
