// The PTZ joystick control's server library: its class and entry points, and
// the module's own trace object.

#include "common/lumo_deb.h"
#include "common/version_stamp.h"
#include "gimbrel/gimbrel_ctrl.h"
#include "platform/com/com_server.h"

namespace {

const platform::com::ServerClass kClasses[] = {
    platform::com::serverClass<CGimbrelCtrl>(CLSID_Gimbrel, kGimbrelProgId, "GIMBREL.GimbrelCtrl", "Gimbrel Control"),
};

struct ModuleTrace {
    ModuleTrace() {
        LumoDebCreate(kLumoDebFromFile);
        gpLumoDeb->SetPrefix("GIMBREL: ");
    }
    ~ModuleTrace() { LumoDebDestroy(); }
};

void startModule() {
    static ModuleTrace trace;
    static const bool stamped = (RecordModuleVersion("Gimbrel", reinterpret_cast<const void*>(&startModule)), true);
    (void)stamped;
}

}  // namespace

VELMOOR_COM_SERVER_INIT(kClasses, startModule)
