#include "machine/cpu/K40cDevice.h"

#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

namespace {
CM68kHandler* CreateK40c() { return new CK40cDevice; }
} // namespace

ClassRecord CK40cDevice::s_classRecord = {
    CreateK40c, ClassKind::kDevice, "68040", "68040 cpu", nullptr, {0}};

// Replaces the model flags: the device finalised last names the processor.
bool CK40cDevice::Finalize() {
    if (GetEmulator() == nullptr)
        return false;
    GetEmulator()->m_modelFlags = M68kModel::k68040;
    return true;
}
