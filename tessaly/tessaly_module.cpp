// The automation kit's server library: its classes and entry points, and the
// module's own trace object. Only the framework is of use on its own; the
// other classes are registered so that their class ids resolve, and an object
// made by its class id belongs to no framework (every member fails).

#include "common/lumo_deb.h"
#include "common/version_stamp.h"
#include "platform/com/com_server.h"
#include "tessaly/cameras_relays.h"
#include "tessaly/day_night.h"
#include "tessaly/framework.h"
#include "tessaly/groups.h"
#include "tessaly/remote.h"
#include "tessaly/serial_out.h"

namespace {

using platform::com::serverClass;
using namespace tessaly;

const platform::com::ServerClass kClasses[] = {
    serverClass<CTessFramework>(CLSID_TessFramework, "TESSALY.TessFramework.1", "TESSALY.TessFramework",
                                "TessFramework Class"),
    serverClass<CTessSerialOut>(CLSID_TessSerialOut, "TESSALY.TessSerialout.1", "TESSALY.TessSerialout",
                                "TessSerialOut Class"),
    serverClass<CTessGroup>(CLSID_TessGroup, "TessGroup.TessGroup.1", "TessGroup.TessGroup", "TessGroup Class"),
    serverClass<CTessCamera>(CLSID_TessCamera, "TESSALY.TessCamera.1", "TESSALY.TessCamera", "TessCamera Class"),
    serverClass<CTessRelay>(CLSID_TessRelay, "TESSALY.TessRelay.1", "TESSALY.TessRelay", "TessRelay Class"),
    serverClass<CTessPhone>(CLSID_TessPhone, "TessPhone.TessPhone.1", "TessPhone.TessPhone", "TessPhone Class"),
    serverClass<CTessDay>(CLSID_TessDay, "TessDay.TessDay.1", "TessDay.TessDay", "TessDay Class"),
    serverClass<CTessNight>(CLSID_TessNight, "TessNight.TessNight.1", "TessNight.TessNight", "TessNight Class"),
    serverClass<CTessRemote>(CLSID_TessRemote, "TessRemote.TessRemote.1", "TessRemote.TessRemote",
                             "TessRemote Class"),
};

// The module's trace object: built before the first object and deleted when
// the library goes; the module's version stamp is written at the same moment.
struct ModuleTrace {
    ModuleTrace() {
        LumoDebCreate(kLumoDebFromFile);
        gpLumoDeb->SetPrefix("TESSALY: ");
    }
    ~ModuleTrace() { LumoDebDestroy(); }
};

void startModule() {
    static ModuleTrace trace;
    static const bool stamped =
        (RecordModuleVersion("Tessaly", reinterpret_cast<const void*>(&startModule)), true);
    (void)stamped;
}

}  // namespace

VELMOOR_COM_SERVER_INIT(kClasses, startModule)
