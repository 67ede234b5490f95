/*
 * Builds the on-chip module block and gives the modules their shared base class. Finalising the
 * container sets the processor model first and then installs each module through the owned device
 * list, which places it relative to the container. The trace helpers at the end serve the derived
 * modules and stay silent during peeks.
 */
#include "machine/chips/K32cDevice.h"

#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/K32cDmaDevice.h"
#include "machine/chips/K32cQspmDevice.h"
#include "machine/chips/K32cSerialDevice.h"
#include "machine/chips/K32cSimDevice.h"
#include "machine/chips/K32cTimerDevice.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstdarg>

namespace {

CM68kHandler* CreateK32c() { return new CK32cDevice; }

struct OnChipModule {
    const ClassRecord* record;
    uint32_t offset; // from the base of the module block
};

} // namespace

// The container keeps the mask 0: its own entry matches no address of the block.
ClassRecord CK32cDevice::s_classRecord = {
    CreateK32c, ClassKind::kDevice, "68341", "68341 on-chip devices", nullptr, {0}};

// No device dies in the machine's table: the modules leave it with their owner, the container
// here.
CK32cDevice::~CK32cDevice() {
    if (CM68kEmulator* emulator = GetEmulator())
        emulator->RemoveDevice(this);
}

// Container and modules share this base class, so only the class record tells them apart.
bool CK32cDevice::IsContainer() const { return GetClass() == &s_classRecord; }

bool CK32cDevice::Finalize() {
    // Modules that do not override Finalize inherit this one; without the test each of them would
    // try to install the whole set again.
    if (!IsContainer())
        return true;
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return false;
    emulator->m_modelFlags = M68kModel::k68341;
    const OnChipModule modules[] = {
        {&CK32cSimDevice::s_classRecord,    0x000},
        {&CK32cTimerDevice::s_classRecord,  0x600},
        {&CK32cSerialDevice::s_classRecord, 0x700},
        {&CK32cDmaDevice::s_classRecord,    0x780},
        {&CK32cQspmDevice::s_classRecord,   0x800},
    };
    for (const OnChipModule& module : modules) {
        // The offset is relative to the block: with a base of $80000000 the timer would sit at
        // $80000600.
        if (!InstallOnChipDevice(module.record, module.offset, nullptr))
            return false;
    }
    return true;
}

bool CK32cDevice::InstallOnChipDevice(const ClassRecord* record, uint32_t offset,
                                      const char* name) {
    return m_onChipDevices.Install(*this, record, offset, name);
}

void CK32cDevice::TraceUnimplemented(const char* format, ...) {
    if (IsPeek() || !IsTraceCategoryOn(kTraceDev))
        return;
    va_list args;
    va_start(args, format);
    TraceMessageV(kTraceDev, format, args);
    va_end(args);
}

void CK32cDevice::TraceEvent(const char* format, ...) {
    // Tests the general trace switch, whereas TraceUnimplemented tests the device category.
    if (IsPeek() || !IsTraceOn())
        return;
    va_list args;
    va_start(args, format);
    WarningMessageV(format, args);
    va_end(args);
}
