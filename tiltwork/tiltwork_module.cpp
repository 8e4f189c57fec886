// The PTZ engine's server library: its class and entry points, and the
// module's own trace object.

#include "common/lumo_deb.h"
#include "common/version_stamp.h"
#include "platform/com/com_server.h"
#include "tiltwork/zo_tiltwork.h"

namespace {

const platform::com::ServerClass kClasses[] = {
    platform::com::serverClass<Czo_Tiltwork>(CLSID_zo_Tiltwork, kTiltworkProgId, "Tiltwork.zo_Tiltwork",
                                             "zo_Tiltwork Class"),
};

struct ModuleTrace {
    ModuleTrace() {
        LumoDebCreate(kLumoDebFromFile);
        gpLumoDeb->SetPrefix("TILTWORK: ");
    }
    ~ModuleTrace() { LumoDebDestroy(); }
};

void startModule() {
    static ModuleTrace trace;
    static const bool stamped = (RecordModuleVersion("Tiltwork", reinterpret_cast<const void*>(&startModule)), true);
    (void)stamped;
}

}  // namespace

VELMOOR_COM_SERVER_INIT(kClasses, startModule)
