/*
 * Gives the SCSI buffer memory a bus window that also serves one register of the DMA engine. Reset
 * looks the engine up among the emulator's devices; AccessRegister then sends the one offset past
 * the buffer to it. Without an engine, that offset takes the buffer's path like the rest.
 */
#include "cdi/board/CdiScsiRamDevice.h"

#include "cdi/board/CdiScsiDmaDevice.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

CM68kHandler* CreateScsiRam() { return new CCdiScsiRamDevice; }

// The address past the buffer reaches the DMA engine's low count.
constexpr uint32_t kLcntWindowOffset = 0x10000;

} // namespace

ClassRecord CCdiScsiRamDevice::s_classRecord = {
    CreateScsiRam, ClassKind::kDevice, "scsiram", "CD-i SCSI RAM", nullptr, {0xFFFE0001}};

CCdiScsiRamDevice::CCdiScsiRamDevice() { Allocate(kBufferBytes); }

void CCdiScsiRamDevice::Reset() {
    CM68kEmulator* emulator = GetEmulator();
    m_dma = emulator != nullptr ? static_cast<CCdiScsiDmaDevice*>(emulator->FindDeviceByClass(
                                      &CCdiScsiDmaDevice::s_classRecord, 0))
                                : nullptr;
}

uint32_t CCdiScsiRamDevice::AccessRegister(uint32_t offset, uint32_t flags, uint32_t value) {
    if (offset == kLcntWindowOffset && m_dma != nullptr) {
        // The engine is entered through this window, so it is handed this access's flags before
        // its register is touched.
        m_dma->SetCurrentAccess(flags);
        return m_dma->AccessRegister(CCdiScsiDmaDevice::kLcntOffset, flags, value);
    }
    return AccessBuffer(offset, flags, value);
}
