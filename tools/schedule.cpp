// velmoor-schedule: runs a weekly timetable through the scheduler engine
// (Horvane.ZoSchedEng) and prints each task as it comes due, one line each:
//
//   TaskTime <task id> <first parameter> <second parameter>
//
// The timetable is a source file as the settings editor's scheduler page
// writes it; the engine checks the clock every "Interval" milliseconds of its
// registry settings. Runs until it is ended (Ctrl+C).
//
//   velmoor-schedule <source file>

#include "horvane/horvane_lib.h"
#include "platform/com/com.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/oleauto.h"
#include "platform/folders.h"

#include <QCoreApplication>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

using platform::com::Bstr;
using platform::com::ComPtr;

namespace {

// Prints every TaskTime the engine raises.
class TaskPrinter
    : public platform::com::ComObject<TaskPrinter, platform::com::DispatchImpl<TaskPrinter, _IHorvaneEvents>> {
public:
    static std::span<const platform::com::DispatchMember<TaskPrinter>> dispatchMembers() {
        static const platform::com::DispatchMember<TaskPrinter> table[] = {
            {"TaskTime", DISPID_Horvane_TaskTime, &platform::com::dispatchMethod<&TaskPrinter::TaskTime>},
        };
        return table;
    }
    HRESULT TaskTime(LONG taskId, LONG lParam, BSTR param) {
        const std::string_view text = platform::com::bstrView(param);
        std::printf("TaskTime %ld %ld %.*s\n", long(taskId), long(lParam), int(text.size()), text.data());
        std::fflush(stdout);
        return S_OK;
    }
};

int run(const char* source) {
    ComPtr<IHorvane> engine;
    if (FAILED(platform::com::createInstance(CLSID_ZoSchedEng, engine))) {
        std::fprintf(stderr, "velmoor-schedule: the scheduler engine Horvane.ZoSchedEng is not installed\n");
        return 1;
    }
    ComPtr<IUnknown> printer;
    platform::com::SinkConnection connection;
    if (FAILED(TaskPrinter::createInstance(IID_IUnknown, printer.putVoid())) ||
        FAILED(connection.connect(engine.get(), DIID__IHorvaneEvents, printer.get()))) {
        std::fprintf(stderr, "velmoor-schedule: the engine's events could not be heard\n");
        return 1;
    }
    if (const HRESULT opened = engine->OpenSource(Bstr(source).get()); FAILED(opened)) {
        LONG error = 0;
        engine->GetLastErr(&error);
        std::fprintf(stderr, "velmoor-schedule: the timetable %s could not be opened (error %ld)\n", source,
                     long(error));
        return 1;
    }
    if (FAILED(engine->Start())) {
        std::fprintf(stderr, "velmoor-schedule: the engine could not start its clock\n");
        return 1;
    }
    std::fprintf(stderr, "velmoor-schedule: running %s\n", source);
    const int code = QCoreApplication::exec();
    engine->Stop();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::printf("usage: velmoor-schedule <source file>\n"
                    "Runs a weekly timetable and prints each task as it comes due.\n");
        return argc == 2 ? 0 : 2;
    }
    if (!platform::homeFolderUsable("velmoor-schedule")) return 1;
    if (FAILED(CoInitialize(nullptr))) {
        std::fprintf(stderr, "velmoor-schedule: the component layer could not start\n");
        return 1;
    }
    platform::com::ensureServersRegistered();
    const int code = run(argv[1]);
    CoUninitialize();
    return code;
}
