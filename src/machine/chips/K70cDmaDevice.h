// The SCC68070's two-channel DMA controller. It moves bytes or words between memory and memory,
// or between memory and a device that attached a DMA link to one of its channels (the CD
// interfaces take channel 1, the FMV devices channel 2). A burst runs to its end inside the
// register write that starts it (its counter is 16-bit, so at most 65,535 units); a device
// transfer without a link runs as the device steps its link.
#pragma once

#include "machine/bus/M68kDmaLink.h"
#include "machine/chips/K70cDevice.h"

#include <cstdint>

// One channel's registers, after the record that links it to its controller and device.
struct DmaChannel : M68kDmaChannel {
    uint8_t number = 0;        // 0 or 1, printed plus one in traces
    uint8_t csr = 0x01;        // status: 7 complete, 5 device end, 4 error, 3 active
    uint8_t cer = 0x00;        // error code in bits 3-0
    uint8_t dcr = 0x30;        // device control: 7 cycle steal, 5-4 device type, 3 word device
    uint8_t ocr = 0x02;        // operation control: 7 to memory, 5 unserved modes, 4 word
    uint8_t scr = 0x04;        // sequence control: 3-2 MAC count, 1-0 DAC count
    uint8_t ccr = 0x00;        // channel control, bits 3-0: interrupt enable and level
    uint16_t mtc = 0xFFFF;     // memory transfer counter, units left
    uint32_t mac = 0xFFFFFFFF; // memory address counter
    uint32_t dac = 0xFFFFFFFF; // device address counter
};

class CK70cDmaDevice : public CK70cDevice, public CM68kDmaController {
  public:
    static ClassRecord s_classRecord; // "dma"

    // CSR bits.
    static constexpr uint8_t kCsrComplete = 0x80;
    static constexpr uint8_t kCsrDeviceEnd = 0x20;
    static constexpr uint8_t kCsrError = 0x10;
    static constexpr uint8_t kCsrActive = 0x08;
    // Error codes.
    static constexpr uint8_t kErrorMemory = 0x09; // a fault at MAC
    static constexpr uint8_t kErrorDevice = 0x0A; // a fault at DAC, in the link or the mode
    static constexpr uint8_t kErrorAbort = 0x11;

    CK70cDmaDevice();

    void Reset() override;
    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // The controller operation of the links.
    bool TransferUnit(M68kDmaChannel* channel) override;

    // Channel 1 for offsets 0x00-0x3F, channel 2 for 0x40-0x7F, else none.
    DmaChannel* GetChannel(uint32_t offset);
    // Moves one unit; true while the caller should step again.
    bool DmaTransferStep(DmaChannel* channel);

  private:
    void Start(DmaChannel& channel);
    // Steps the channel until the transfer ends.
    void RunBurst(DmaChannel& channel);
    void Complete(DmaChannel& channel);
    void Fail(DmaChannel& channel, uint8_t code);
    void MoveUnit(DmaChannel& channel, bool& atMemory);
    bool IsDeviceMode(const DmaChannel& channel) const { return (channel.dcr & 0x30) == 0x30; }
    void ApplyDeviceSize(DmaChannel& channel);

    DmaChannel m_channels[2];
};
