// The audio codec server's library: its class and entry points, and the
// module's own trace object.

#include "ambrelapi/ambrel.h"
#include "common/lumo_deb.h"
#include "common/version_stamp.h"
#include "platform/com/com_server.h"

namespace {

// Registration writes this description under the library's TypeLib key; the test reads it back
// from the "1.0" subkey.
const platform::com::TypeLibrary kTypeLibrary{&LIBID_AmbrelapiLib,
                                               "Ambrel Hardware Assisted Codec and Mixer Library"};

// The single class: its CLSID, versioned ProgID, version-independent ProgID and display name are
// the registry texts the registration test expects.
const platform::com::ServerClass kClasses[] = {
    platform::com::automationClass<CAmbrel>(CLSID_Ambrel, "Ambrel.Ambrel.1", "Ambrel.Ambrel", "Ambrel Class",
                                            kTypeLibrary),
};

struct ModuleTrace {
    ModuleTrace() {
        LumoDebCreate(kLumoDebFromFile);
        gpLumoDeb->SetPrefix("AMBRELAPI: ");
    }
    ~ModuleTrace() { LumoDebDestroy(); }
};

void startModule() {
    // Function-local statics make the trace and the version record happen once, however often
    // startModule runs; the trace is destroyed at program exit.
    static ModuleTrace trace;
    static const bool stamped =
        (RecordModuleVersion("Ambrelapi", reinterpret_cast<const void*>(&startModule)), true);
    (void)stamped;
}

}  // namespace

VELMOOR_COM_SERVER_INIT(kClasses, startModule)
