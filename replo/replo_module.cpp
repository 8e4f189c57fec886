// The playback server's library: its two classes and entry points, and the
// module's own trace object.

#include "common/lumo_deb.h"
#include "platform/com/com_server.h"
#include "replo/zo_strm.h"
#include "replo/zo_trg.h"

namespace {

const platform::com::ServerClass kClasses[] = {
    platform::com::serverClass<CZoTrg>(CLSID_ZoTrg, "Replo.ZoFrameEng.1", "Replo.ZoFrameEng", "ZoFrameEng Class"),
    platform::com::serverClass<CZOH263Ptp>(CLSID_ZOH263Ptp, "Replo.ZoStrmEng.1", "Replo.ZoStrmEng", "ZoStrmEng Class"),
};

struct ModuleTrace {
    ModuleTrace() {
        LumoDebCreate(kLumoDebFromFile);
        gpLumoDeb->SetPrefix("REPLO: ");
    }
    ~ModuleTrace() { LumoDebDestroy(); }
};

void startModule() { static ModuleTrace trace; }

}  // namespace

VELMOOR_COM_SERVER_INIT(kClasses, startModule)
