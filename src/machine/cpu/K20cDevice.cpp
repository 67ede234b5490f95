#include "machine/cpu/K20cDevice.h"

#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

namespace {
CM68kHandler* CreateK20c() { return new CK20cDevice; }
} // namespace

ClassRecord CK20cDevice::s_classRecord = {
    CreateK20c, ClassKind::kDevice, "68020", "68020 cpu", nullptr, {0}};

// Replaces the model flags: the device finalised last names the processor.
bool CK20cDevice::Finalize() {
    if (GetEmulator() == nullptr)
        return false;
    GetEmulator()->m_modelFlags = M68kModel::k68020;
    return true;
}
