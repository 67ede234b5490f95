#include "machine/cpu/K08cDevice.h"

#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

namespace {
CM68kHandler* CreateK08c() { return new CK08cDevice; }
} // namespace

ClassRecord CK08cDevice::s_classRecord = {
    CreateK08c, ClassKind::kDevice, "68008", "68008 cpu", nullptr, {0}};

// Replaces the model flags: the device finalised last names the processor.
bool CK08cDevice::Finalize() {
    if (GetEmulator() == nullptr)
        return false;
    GetEmulator()->m_modelFlags = M68kModel::k68008;
    return true;
}
