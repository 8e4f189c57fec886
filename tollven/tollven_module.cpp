// The site book control's server library: its class, entry points and the
// module's own trace object.

#include "common/lumo_deb.h"
#include "common/version_stamp.h"
#include "platform/com/com_server.h"
#include "tollven/tollven_ctrl.h"

namespace {

const platform::com::ServerClass kClasses[] = {
    platform::com::serverClass<CTollvenCtrl>(CLSID_Tollven, "TOLLVEN.TollvenCtrl.1", "TOLLVEN.TollvenCtrl",
                                             "Tollven Control"),
};

// Built before the first object and deleted when the library goes; the
// module's version stamp is written at the same moment.
struct ModuleTrace {
    ModuleTrace() {
        LumoDebCreate(kLumoDebFromFile);
        gpLumoDeb->SetPrefix("TOLLVEN: ");
    }
    ~ModuleTrace() { LumoDebDestroy(); }
};

void startModule() {
    static ModuleTrace trace;
    static const bool stamped =
        (RecordModuleVersion("Tollven", reinterpret_cast<const void*>(&startModule)), true);
    (void)stamped;
}

}  // namespace

VELMOOR_COM_SERVER_INIT(kClasses, startModule)
