/*
 * Turns one configured device into the set of on-chip peripherals. Finalize marks the processor
 * model, shrinks the container's own window and then installs six devices at fixed offsets.
 * Derived devices inherit the same Finalize, so IsContainer decides whether any of this happens.
 */
#include "machine/chips/K70cDevice.h"

#include "machine/build/ClassRecord.h"
#include "machine/chips/K70cDmaDevice.h"
#include "machine/chips/K70cI2cDevice.h"
#include "machine/chips/K70cLicDevice.h"
#include "machine/chips/K70cPicDevice.h"
#include "machine/chips/K70cTimerDevice.h"
#include "machine/chips/K70cUartDevice.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

CM68kHandler* CreateK70c() { return new CK70cDevice; }

// Offsets of the on-chip devices from the container's base, in installation order.
struct OnChipDevice {
    const ClassRecord* record;
    uint32_t offset;
};

} // namespace

ClassRecord CK70cDevice::s_classRecord = {
    CreateK70c, ClassKind::kDevice, "68070", "68070 on-chip devices", nullptr, {0xC0000000}};

// Compares the record's address: a peripheral has a record of its own, so it does not install a
// second set.
bool CK70cDevice::IsContainer() const { return GetClass() == &s_classRecord; }

bool CK70cDevice::Finalize() {
    if (!IsContainer())
        return true;
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return false;
    emulator->m_modelFlags = M68kModel::kScc68070;
    // The container keeps only its base address: the rest of its range belongs to the on-chip
    // devices installed below.
    if (!emulator->RemoveDevice(this))
        return false;
    // The mask changes while the device is uninstalled, so removal works with the old range and
    // installation with the new one.
    SetMask(0xFFFFFFFF);
    if (!emulator->InstallDevice(this))
        return false;
    return InstallOnChipDevices();
}

bool CK70cDevice::InstallOnChipDevices() {
    const OnChipDevice devices[] = {
        {&CK70cLicDevice::s_classRecord,   0x1001},
        {&CK70cPicDevice::s_classRecord,   0x2040},
        {&CK70cDmaDevice::s_classRecord,   0x4000},
        {&CK70cI2cDevice::s_classRecord,   0x2000},
        {&CK70cUartDevice::s_classRecord,  0x2010},
        {&CK70cTimerDevice::s_classRecord, 0x2020},
    };
    // With a base of 0x80000000, for example, the timer lands at 0x80002020.
    for (const OnChipDevice& device : devices) {
        if (!InstallOnChipDevice(device.record, device.offset))
            return false;
    }
    return true;
}

bool CK70cDevice::InstallOnChipDevice(const ClassRecord* record, uint32_t offset) {
    return m_onChipDevices.Install(*this, record, offset, nullptr);
}
