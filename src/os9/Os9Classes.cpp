/*
 * Enters the class records of the OS-9 driver, file-manager and kernel hooks into the class
 * registry. Only addresses of static records are passed, so no hook object is created here; the
 * kernel's record, for one, carries the function that does.
 */
#include "os9/Os9Classes.h"

#include "machine/build/ClassRecord.h"
#include "os9/Os9Cddrv.h"
#include "os9/Os9FileManagers.h"
#include "os9/Os9Kernel.h"
#include "os9/Os9UcmDrivers.h"
#include "os9/Os9Vddrv.h"

void RegisterOs9Classes() {
    RegisterClass(&COs9KbdrvModule::s_classRecord);
    RegisterClass(&COs9PtdrvModule::s_classRecord);
    RegisterClass(&COs9VddrvModule::s_classRecord);
    RegisterClass(&COs9CddrvModule::s_classRecord);
    RegisterClass(&COs9NvdrvModule::s_classRecord);
    RegisterClass(&COs9ScfModule::s_classRecord);
    RegisterClass(&COs9PipemanModule::s_classRecord);
    RegisterClass(&COs9UcmModule::s_classRecord);
    RegisterClass(&COs9CdfmModule::s_classRecord);
    RegisterClass(&COs9NrfModule::s_classRecord);
    RegisterClass(&COs9KernelModule::s_classRecord);
}
