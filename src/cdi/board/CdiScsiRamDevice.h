#pragma once
// "scsiram": the SCSI controller's 64 KB buffer memory. Its window reaches only the even
// addresses, the high byte of each 16-bit cell, so it holds 32768 bytes of SCSI data; the
// address just past them reaches the DMA engine's LCNT register.

#include "machine/bus/M68kMemory.h"

#include <cstdint>

class CCdiScsiDmaDevice;
struct ClassRecord;

class CCdiScsiRamDevice : public CM68kMemory {
  public:
    static ClassRecord s_classRecord; // "scsiram"

    static constexpr uint32_t kBufferBytes = 0x10000;

    CCdiScsiRamDevice();

    void Reset() override;
    uint32_t AccessRegister(uint32_t offset, uint32_t flags, uint32_t value) override;

  private:
    CCdiScsiDmaDevice* m_dma = nullptr; // found at reset
};
