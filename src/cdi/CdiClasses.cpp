#include "cdi/CdiClasses.h"

#include "cdi/cd/CdiCdicDevice.h"
#include "cdi/cd/CdiCiapDevice.h"
#include "cdi/cd/CdiDspDevice.h"
#include "cdi/cd/CdiRchipDevice.h"
#include "cdi/fmv/CdiFmaDevice.h"
#include "cdi/fmv/CdiFmvDevice.h"
#include "cdi/video/CdiVcdDevice.h"
#include "cdi/video/CdiVdscDevice.h"
#include "cdi/video/CdiVscDevice.h"
#include "cdi/video/CdiVsdDevice.h"
#include "cdi/video/CdiVsrDevice.h"
#include "machine/build/ClassRecord.h"

void RegisterCdiClasses() {
    // One line a class, in the order their keywords must be found.
    RegisterClass(&CCdiCdicDevice::s_classRecord);
    RegisterClass(&CCdiCiapDevice::s_classRecord);
    RegisterClass(&CCdiDspDevice::s_classRecord);
    RegisterClass(&CCdiRchipDevice::s_classRecord);
    RegisterClass(&CCdiVsrDevice::s_classRecord);
    RegisterClass(&CCdiVsdDevice::s_classRecord);
    RegisterClass(&CCdiVscDevice::s_classRecord);
    RegisterClass(&CCdiVdscDevice::s_classRecord);
    RegisterClass(&CCdiVcdDevice::s_classRecord);
    RegisterClass(&CCdiFmvDevice::s_classRecord);
    RegisterClass(&CCdiFmaDevice::s_classRecord);
}
