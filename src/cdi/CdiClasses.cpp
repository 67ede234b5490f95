#include "cdi/CdiClasses.h"

#include "cdi/video/CdiVcdDevice.h"
#include "cdi/video/CdiVdscDevice.h"
#include "cdi/video/CdiVscDevice.h"
#include "cdi/video/CdiVsdDevice.h"
#include "cdi/video/CdiVsrDevice.h"
#include "machine/build/ClassRecord.h"

void RegisterCdiClasses() {
    // One line a class, in the order their keywords must be found.
    RegisterClass(&CCdiVsrDevice::s_classRecord);
    RegisterClass(&CCdiVsdDevice::s_classRecord);
    RegisterClass(&CCdiVscDevice::s_classRecord);
    RegisterClass(&CCdiVdscDevice::s_classRecord);
    RegisterClass(&CCdiVcdDevice::s_classRecord);
}
