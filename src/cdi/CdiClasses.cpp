#include "cdi/CdiClasses.h"

#include "cdi/fmv/CdiFmaDevice.h"
#include "cdi/fmv/CdiFmvDevice.h"

#include "machine/build/ClassRecord.h"

void RegisterCdiClasses() {
    // One line a class, in the order their keywords must be found.
    RegisterClass(&CCdiFmvDevice::s_classRecord);
    RegisterClass(&CCdiFmaDevice::s_classRecord);
}
