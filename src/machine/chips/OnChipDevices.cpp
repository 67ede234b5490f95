#include "machine/chips/OnChipDevices.h"

#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kDevice.h"
#include "machine/cpu/M68kEmulator.h"

COnChipDevices::~COnChipDevices() {
    // The devices die with their owner: take them out of the machine first so that its tables
    // hold no dangling pointers.
    for (auto& device : m_devices) {
        if (CM68kEmulator* emulator = device->GetEmulator())
            emulator->RemoveDevice(device.get());
    }
}

CM68kDevice* COnChipDevices::Get(int index) const {
    if (index < 0 || index >= GetCount())
        return nullptr;
    return m_devices[static_cast<size_t>(index)].get();
}

bool COnChipDevices::Install(CM68kDevice& container, const ClassRecord* record, uint32_t offset,
                             const char* name) {
    CM68kEmulator* emulator = container.GetEmulator();
    std::unique_ptr<CM68kDevice> device(CreateDevice(record, name));
    if (device == nullptr || emulator == nullptr)
        return false;
    const uint32_t base = container.GetBase() + offset;
    device->SetBase(base);
    device->SetRights(container.GetRights());
    const CStr instanceName = device->GetName();
    if (!emulator->InstallDevice(device.get())) {
        // An instance that never entered the table is released here; one that entered it but
        // refused its installation stays owned, since the table still points at it.
        if (device->GetEmulator() != nullptr)
            m_devices.push_back(std::move(device));
        ErrorMessage("  Cannot install %s device at $%x", instanceName.GetText(), base);
        return false;
    }
    CM68kDevice* installed = device.get();
    m_devices.push_back(std::move(device));
    if (!installed->Finalize()) {
        ErrorMessage("   Cannot finalize %s device at $%x", instanceName.GetText(), base);
        return false;
    }
    TraceSystemBuilding("  Installed %s device at $%x", instanceName.GetText(), base);
    return true;
}
