#pragma once
// "fma": the MPEG audio decoder of the full-motion-video cartridge. A register window through
// which the cartridge driver feeds the MPEG system stream (word by word or by DMA), selects the
// audio stream, programs the output attenuation through a small command interface to the
// decoder's signal processor, and takes interrupts. Its front end "MPA" is the machine's "MPEG"
// port of the same name. On cartridges of revision 0x50 and later the "fmv" device passes the
// upper half of its window here.

#include "cdi/fmv/CdiMpegDevice.h"

#include <cstdint>
#include <memory>

struct ClassRecord;

class CCdiFmaDevice : public CCdiMpegDevice {
  public:
    static ClassRecord s_classRecord; // "fma"

    static constexpr uint32_t kPollClocks = 200000; // one CD sector time
    static constexpr int kDmaWords = 1152;
    static constexpr int kInterruptSlot = 9;

    CCdiFmaDevice();
    ~CCdiFmaDevice() override;

    void Reset() override;
    void Poll() override;

    // The DMA side's reads and writes stay visible beside the register window's.
    using CM68kDmaData::ReadByte;
    using CM68kDmaData::ReadLong;
    using CM68kDmaData::ReadWord;
    using CM68kDmaData::WriteByte;
    using CM68kDmaData::WriteLong;
    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // DMA data: each word joins the DMA buffer.
    void WriteWord(uint16_t value) override;

    uint32_t GetAttenuation() const { return m_state.attenuation; }

  private:
    // What a reset clears.
    struct State {
        uint16_t cmd = 0;
        uint16_t run = 0;
        uint16_t stat = 0; // the front end's flags of bits 16-21, shifted down
        uint16_t strm = 0xFFFF;
        uint32_t dclk = 0; // decoder clock, 45000 a second while running
        uint32_t fhdr = 0; // frame header; nothing sets it
        uint16_t isr = 0;
        uint16_t ier = 0;
        uint16_t dspAddress = 0xFFFF;
        uint16_t dspMode = 0xFFFF;
        uint16_t dspTarget = 0xFFFF;
        uint32_t dspData = 0xFFFFFF; // 24 bits
        uint32_t attenuation = 0xFFFFFFFF;
        int dmaCount = 0;
    };

    void WriteCmd(uint16_t value);
    void WriteDspData(uint16_t value);
    void FlushDma();
    void UpdateInterrupt();

    void Event(const char* format, ...) ORVANE_PRINTF(2, 3);
    uint32_t Unimplemented(const char* kind, uint32_t offset);
    void UnimplementedWrite(const char* kind, uint32_t offset, uint32_t value, int digits);

    State m_state;
    uint16_t m_dma[kDmaWords] = {};
};
