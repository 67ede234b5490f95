#include "cdi/CdiClasses.h"

#include "cdi/cd/CdiCdicDevice.h"
#include "machine/build/ClassRecord.h"

void RegisterCdiClasses() {
    // One line a class, in the order their keywords must be found.
    RegisterClass(&CCdiCdicDevice::s_classRecord);
}
