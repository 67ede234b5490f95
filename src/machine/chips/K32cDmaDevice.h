// The 68341's two DMA channels. Software sets a channel's source, destination and byte count
// and starts it through the channel control register; in burst mode the device moves the block
// over the emulated bus and reports completion or faults in the channel status register. The
// device is also a DMA controller: a device that requests DMA through a link attached to one of
// its channels has it move one unit at a time.
//
// A burst moves at most kUnitsPerStep units inside the register write that starts it; a longer
// one goes on in the device's polls, one step each, so a huge count never holds the host inside
// one instruction. The registers end as if the whole block had moved at once.
#pragma once

#include "machine/bus/M68kDmaLink.h"
#include "machine/chips/K32cDevice.h"

#include <cstdint>

struct K32cDmaChannel : M68kDmaChannel {
    uint8_t number = 255; // 0 for channel 1, 1 for channel 2
    uint16_t mcr = 0xFFFF;
    uint16_t intr = 0xFFFF;
    uint16_t ccr = 0xFFFF; // bit 0 start, 1 single address, 5-4 request, 7-6 and 9-8 sizes
    uint8_t fcr = 0xFF;
    uint8_t csr = 0xFF; // bit 7 pending, 6 done, 5 source fault, 4 destination fault, 3 config
    uint32_t sar = 0xFFFFFFFF;
    uint32_t dar = 0xFFFFFFFF;
    uint32_t btc = 0xFFFFFFFF;
    bool bursting = false; // a burst goes on in the polls
};

class CK32cDmaDevice : public CK32cDevice, public CM68kDmaController {
  public:
    static ClassRecord s_classRecord; // "dma"

    static constexpr int kChannels = 2;
    static constexpr uint32_t kUnitsPerStep = 0x10000;
    static constexpr uint32_t kStepPeriod = 1;        // clocks between the steps of a burst
    static constexpr uint32_t kIdlePeriod = 15000000; // the poll once no burst is left

    static constexpr uint8_t kStatusPending = 0x80;
    static constexpr uint8_t kStatusDone = 0x40;
    static constexpr uint8_t kStatusSourceFault = 0x20;
    static constexpr uint8_t kStatusDestinationFault = 0x10;
    static constexpr uint8_t kStatusConfiguration = 0x08;

    CK32cDmaDevice();

    // Channel numbers, links and MCR, INTR and CSR; the address, count and control registers
    // keep their values. A burst in progress stops.
    void Reset() override;
    // One step of every burst in progress.
    void Poll() override;

    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // The controller side of a DMA link: one unit for the channel.
    bool TransferUnit(M68kDmaChannel* channel) override;

    // Starts the channel by its request mode; burst mode moves the block.
    void DmaStartChannel(K32cDmaChannel& channel);
    // Moves one unit; false once the channel stops (done, fault or not started).
    bool DmaTransferUnit(K32cDmaChannel& channel);

    K32cDmaChannel& GetChannel(int index) { return m_channels[index & 1]; }

  private:
    K32cDmaChannel& ChannelOf(uint32_t offset) { return m_channels[(offset >> 5) & 1]; }
    void SetStatus(K32cDmaChannel& channel, uint8_t bits);
    void ClearStatus(K32cDmaChannel& channel, uint8_t bits);
    void CheckStart(K32cDmaChannel& channel, uint16_t ccrBefore);
    // Up to kUnitsPerStep units; true when the burst still goes on afterwards.
    bool RunBurstStep(K32cDmaChannel& channel);
    void ArmBurstPoll();

    K32cDmaChannel m_channels[kChannels];
};
