#include "machine/chips/K70cDevice.h"

#include "foundation/Trace.h"
#include "machine/ClassRecord.h"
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

CK70cDevice::~CK70cDevice() {
    // The on-chip devices die with their container: take them out of the machine first so that
    // its tables hold no dangling pointers.
    for (auto& device : m_onChipDevices) {
        if (CM68kEmulator* emulator = device->GetEmulator())
            emulator->RemoveDevice(device.get());
    }
}

bool CK70cDevice::IsContainer() const { return GetClass() == &s_classRecord; }

CM68kDevice* CK70cDevice::GetOnChipDevice(int index) const {
    if (index < 0 || index >= GetOnChipDeviceCount())
        return nullptr;
    return m_onChipDevices[static_cast<size_t>(index)].get();
}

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
    for (const OnChipDevice& device : devices) {
        if (!InstallOnChipDevice(device.record, device.offset))
            return false;
    }
    return true;
}

bool CK70cDevice::InstallOnChipDevice(const ClassRecord* record, uint32_t offset) {
    CM68kEmulator* emulator = GetEmulator();
    std::unique_ptr<CM68kDevice> device(CreateDevice(record, ""));
    if (device == nullptr || emulator == nullptr)
        return false;
    const uint32_t base = GetBase() + offset;
    device->SetBase(base);
    device->SetRights(GetRights());
    const CStr name = device->GetName();
    if (!emulator->InstallDevice(device.get())) {
        // An instance that never entered the table is released here; one that entered it but
        // refused its installation stays owned, since the table still points at it.
        if (device->GetEmulator() != nullptr)
            m_onChipDevices.push_back(std::move(device));
        ErrorMessage("  Cannot install %s device at $%x", name.GetText(), base);
        return false;
    }
    CM68kDevice* installed = device.get();
    m_onChipDevices.push_back(std::move(device));
    if (!installed->Finalize()) {
        ErrorMessage("   Cannot finalize %s device at $%x", name.GetText(), base);
        return false;
    }
    TraceSystemBuilding("  Installed %s device at $%x", name.GetText(), base);
    return true;
}
