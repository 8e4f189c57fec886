// velmoor-kit: drives the automation kit (and through it the recorder) by
// name, and prints every event the kit raises. See --help.

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/folders.h"
#include "tools/kit/kit_script.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kHelp =
    "velmoor-kit: drives the recorder through the automation kit (TESSALY.TessFramework).\n"
    "\n"
    "Usage: velmoor-kit [--instance ID] [COMMAND ...]\n"
    "\n"
    "  --instance ID   the recorder instance to drive (ReceiverInstanceID)\n"
    "  COMMAND         one command per argument; without any, commands are read\n"
    "                  from standard input, one a line\n"
    "\n"
    "Commands:\n"
    "  get PATH                 prints a property: get Remote.SiteName\n"
    "  put PATH VALUE           sets a property: put Mode 3 (starts the recorder)\n"
    "  call PATH [ARG ...]      calls a method: call Remote.Dial 127.0.0.1:4599 user secret\n"
    "                           out-arguments are written @i2, @i4, @bool or @text;\n"
    "                           @i4:name keeps the value as $name for later commands\n"
    "  wait EVENT [SECONDS]     waits for an event: wait Remote.AfterConnect 60;\n"
    "                           its arguments are kept as $arg1, $arg2 ...\n"
    "  sleep MS                 handles messages for a while\n"
    "PATH joins names with dots: Groups.Item(1).Cameras.Count. Events are printed\n"
    "as they come: event Remote.AfterConnect(false).\n"
    "\n"
    "Exit status: 0 every command succeeded, 1 some failed, 2 no kit, 3 bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    std::string instance;
    bool instanceGiven = false;
    std::vector<std::string> commands;
    // --help is acted on as soon as it is met, before any later argument is checked; --instance
    // takes the next argument as its value, and every other argument, even one starting with
    // dashes, is a command.
    for (int at = 1; at < argc; ++at) {
        const std::string arg = argv[at];
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--instance") {
            if (at + 1 >= argc) {
                std::fputs("velmoor-kit: --instance needs a value (see --help)\n", stderr);
                return 3;
            }
            instance = argv[++at];
            instanceGiven = true;
        } else {
            commands.push_back(arg);
        }
    }
    // Checked before the application or COM is set up, so an unusable home folder exits with 2 and
    // creates nothing.
    if (!platform::homeFolderUsable("velmoor-kit")) return 2;
    QCoreApplication application(argc, argv);
    if (FAILED(CoInitialize(nullptr))) return 2;
    platform::com::ensureServersRegistered();
    int status = 0;
    {
        CLSID clsid{};
        platform::com::ComPtr<IDispatch> kit;
        if (FAILED(CLSIDFromProgID("TESSALY.TessFramework", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, kit.putVoid()))) {
            std::fputs("velmoor-kit: the automation kit is not installed\n", stderr);
            CoUninitialize();
            return 2;
        }
        kitclient::KitScript script(kit.get(), std::cout);
        script.ListenToEvents();
        // The instance is set before any other command runs, through the same put command a user
        // could type, with the value quoted.
        if (instanceGiven) script.Run("put ReceiverInstanceID \"" + instance + "\"");
        if (commands.empty()) {
            std::string line;
            while (std::getline(std::cin, line)) script.Run(line);
        } else {
            for (const auto& command : commands) script.Run(command);
        }
        // Any failed command, including the instance put, makes the status 1.
        status = script.Failures() == 0 ? 0 : 1;
    }
    CoUninitialize();
    return status;
}
