// The remote settings editor control's server library: its class and entry
// points, and the module's own trace object.

#include "common/lumo_deb.h"
#include "common/version_stamp.h"
#include "ferrant/remote_settings_ctl.h"
#include "platform/com/com_server.h"

namespace {

const platform::com::ServerClass kClasses[] = {
    platform::com::serverClass<CZoRemoteSettingsCtl>(CLSID_ZoRemoteSettingsCtl, kFerrantProgId,
                                                     "Ferrant.ZoRemoteSettingsCtl", "ZoRemoteSettingsCtl Class"),
};

// The module's trace object, built before the first object and deleted when
// the library goes; the module's version stamp is written at the same moment.
struct ModuleTrace {
    ModuleTrace() {
        LumoDebCreate(kLumoDebFromFile);
        gpLumoDeb->SetPrefix("FERRANT: ");
    }
    ~ModuleTrace() { LumoDebDestroy(); }
};

void startModule() {
    static ModuleTrace trace;
    static const bool stamped = (RecordModuleVersion("Ferrant", reinterpret_cast<const void*>(&startModule)), true);
    (void)stamped;
}

}  // namespace

VELMOOR_COM_SERVER_INIT(kClasses, startModule)
