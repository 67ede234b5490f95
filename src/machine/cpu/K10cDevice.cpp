#include "machine/cpu/K10cDevice.h"

#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

namespace {
CM68kHandler* CreateK10c() { return new CK10cDevice; }
} // namespace

ClassRecord CK10cDevice::s_classRecord = {
    CreateK10c, ClassKind::kDevice, "68010", "68010 cpu", nullptr, {0}};

// Replaces the model flags: the device finalised last names the processor.
bool CK10cDevice::Finalize() {
    if (GetEmulator() == nullptr)
        return false;
    GetEmulator()->m_modelFlags = M68kModel::k68010;
    return true;
}
