#include "cdi/CdiClasses.h"

#include "cdi/cd/CdiCdicDevice.h"
#include "cdi/cd/CdiCiapDevice.h"
#include "cdi/cd/CdiDspDevice.h"
#include "cdi/cd/CdiRchipDevice.h"
#include "machine/build/ClassRecord.h"

void RegisterCdiClasses() {
    // One line a class, in the order their keywords must be found.
    RegisterClass(&CCdiCdicDevice::s_classRecord);
    RegisterClass(&CCdiCiapDevice::s_classRecord);
    RegisterClass(&CCdiDspDevice::s_classRecord);
    RegisterClass(&CCdiRchipDevice::s_classRecord);
}
