#include "machine/cpu/K00cDevice.h"

#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

namespace {
CM68kHandler* CreateK00c() { return new CK00cDevice; }
} // namespace

ClassRecord CK00cDevice::s_classRecord = {
    CreateK00c, ClassKind::kDevice, "68000", "68000 cpu", nullptr, {0}};

// Replaces the model flags: the device finalised last names the processor.
bool CK00cDevice::Finalize() {
    if (GetEmulator() == nullptr)
        return false;
    GetEmulator()->m_modelFlags = M68kModel::k68000;
    return true;
}
