// The log viewer control's server library: its class and entry points, and
// the module's own trace object.

#include "annalo/annalo_ctrl.h"
#include "common/lumo_deb.h"
#include "common/version_stamp.h"
#include "platform/com/com_server.h"

namespace {

const platform::com::ServerClass kClasses[] = {
    platform::com::serverClass<CAnnaloCtrl>(CLSID_Annalo, kAnnaloProgId, "ANNALO.AnnaloCtrl", "Annalo Control"),
};

// The module's trace object, built before the first object and deleted when
// the library goes; the module's version stamp is written at the same moment.
struct ModuleTrace {
    ModuleTrace() {
        LumoDebCreate(kLumoDebFromFile);
        gpLumoDeb->SetPrefix("ANNALO: ");
    }
    ~ModuleTrace() { LumoDebDestroy(); }
};

void startModule() {
    static ModuleTrace trace;
    static const bool stamped =
        (RecordModuleVersion("Annalo", reinterpret_cast<const void*>(&startModule)), true);
    (void)stamped;
}

}  // namespace

VELMOOR_COM_SERVER_INIT(kClasses, startModule)
