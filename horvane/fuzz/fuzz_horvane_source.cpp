// Fuzzes the scheduler engine's source files: the input's text is a source
// file, opened by the engine, walked through its enumerations, run for one
// tick of its timer, saved, opened again and saved again. The second save
// must write the very bytes of the first: what a save writes, an open reads
// back whole.
//
// Input: 3 bytes of the clock the engine reads (day of the week, hour,
// minute, each taken modulo its range), then the file.

#include "horvane/horvane_lib.h"
#include "horvane/sched_eng.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/message_window.h"
#include "platform/testing/fuzz_home.h"

#include <QCoreApplication>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using platform::com::Bstr;
using platform::com::ComPtr;

namespace {

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything the engine hands out of its timetable.
void walk(IHorvane* engine) {
    LONG id = 0, hour = 0, minute = 0, second = 0, lParam = 0, taskId = 0;
    for (HRESULT hr = engine->FindFirstOperation(&id, Bstr().put()); hr == S_OK;) {
        Bstr description;
        hr = engine->FindNextOperation(&id, description.put());
    }
    engine->FindCloseOperation();
    for (LONG day = 1; day <= 7; ++day) {
        Bstr param;
        for (HRESULT hr = engine->FindFirstTask(day, &id, &hour, &minute, &second, &lParam, param.put(), &taskId);
             hr == S_OK;
             hr = engine->FindNextTask(day, &id, &hour, &minute, &second, &lParam, param.put(), &taskId)) {
        }
        engine->FindCloseTask(day);
    }
}

// Opens the source at `path` and saves it over itself; its bytes then.
std::string openAndSave(IHorvane* engine, const std::string& path) {
    engine->OpenSource(Bstr(path).get());
    if (engine->Save() != S_OK) std::abort();
    return contentOf(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzing::home();
    static auto* application = new QCoreApplication(*argc, *argv);
    (void)application;
    CoInitialize(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    SYSTEMTIME now{};
    now.wYear = 2024;
    now.wMonth = 1;
    now.wDayOfWeek = WORD(data[0] % 7);
    now.wDay = WORD(7 + now.wDayOfWeek);  // 7 January 2024 was a Sunday
    now.wHour = WORD(data[1] % 24);
    now.wMinute = WORD(data[2] % 60);
    ComPtr<IHorvane> engine;
    if (CZoSchedEng::createInstance(IID_IHorvane, engine.putVoid(), CZoSchedEng::Clock([now] { return now; })) !=
        S_OK) {
        std::abort();
    }
    const std::string path = fuzzing::home() + "/Schedule.ini";
    fuzzing::writeFile(path, data + 3, size - 3);
    engine->OpenSource(Bstr(path).get());
    walk(engine.get());
    engine->Start();
    platform::SendMessage(static_cast<CZoSchedEng*>(engine.get())->WindowHandle(), platform::WM_TIMER,
                          CZoSchedEng::kTimerId, 0);
    engine->Stop();
    const std::string first = openAndSave(engine.get(), path);
    if (openAndSave(engine.get(), path) != first) std::abort();
    return 0;
}
