#pragma once
// "scsidma": the DMA engine between the SCSI controller and its 64 KB buffer memory
// ("scsiram"). Each step moves one byte between the controller's data registers and the high
// byte of the next buffer cell, counting down its counters.

#include "machine/bus/M68kDevice.h"
#include "machine/bus/M68kDmaLink.h"

#include <cstdint>

class CCdiScsiDevice;
struct ClassRecord;

class CCdiScsiDmaDevice : public CM68kDevice, public CM68kDmaController {
  public:
    static ClassRecord s_classRecord; // "scsidma"

    // Register offsets; LCNT is reached through the SCSI RAM's window.
    static constexpr uint32_t kLcntOffset = 0xFFFF0000; // -0x10000
    static constexpr uint32_t kCntOffset = 0x10000;
    static constexpr uint32_t kIsrOffset = 0x28001;
    static constexpr uint32_t kDirOffset = 0x30001;
    static constexpr uint8_t kDirToController = 0x20; // bit 5: buffer to controller

    CCdiScsiDmaDevice();

    void Reset() override;
    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    bool TransferUnit(M68kDmaChannel* channel) override;
    // One byte for the channel's link; true while the caller should step again.
    bool ScsiDmaStep(M68kDmaChannel* channel);

    M68kDmaChannel* GetChannel() { return &m_channel; }
    uint8_t GetLcnt() const { return m_state.lcnt; }
    uint16_t GetCnt() const { return m_state.cnt; }
    uint32_t GetPosition() const { return m_state.position; }

  private:
    void TraceUnimplemented(const char* format, uint32_t offset, uint32_t value = 0);

    struct State {
        uint8_t lcnt = 0;      // low count
        uint16_t cnt = 0;      // count
        uint8_t dir = 0;       // direction
        uint32_t position = 0; // buffer cell of the next byte
    };
    State m_state;
    M68kDmaChannel m_channel;
    CCdiScsiDevice* m_scsi = nullptr; // found at reset
    uint16_t* m_buffer = nullptr;     // the SCSI RAM's cells, found at reset
    uint32_t m_cells = 0;
};
