#pragma once
// The DSP CD interface of the players whose CD decoding runs on a signal processor behind a host
// port: the player writes a command vector and 24-bit data words through byte registers and
// reads 24-bit replies the same way. The firmware is modelled by command: sectors and subcode
// land in buffers of a private 32 KB memory ("dspram"), which the player reads by command or by
// DMA on the SCC68070's channel 1, and ADPCM placed in two audio buffers plays through the
// drive's controller-fed audio path. Transfers are started by the SLAVE's drive commands; the
// DSP selects, stops at sector times and takes the data.

#include "cdi/cd/CdiDriveDevice.h"
#include "machine/bus/M68kDmaLink.h"

#include <cstdint>
#include <memory>

class CCdiDspDevice;
class CM68kMemory;
struct ClassRecord;

// The DMA data part: dspram words at the DMA address.
class CDspDmaData : public CM68kDmaData {
  public:
    explicit CDspDmaData(CCdiDspDevice* device) : m_device(device) {}
    uint16_t* WordPointer() override;

  private:
    CCdiDspDevice* m_device; // the owner
};

class CCdiDspDevice : public CCdiDriveDevice {
  public:
    static ClassRecord s_classRecord; // "dsp"

    static constexpr uint32_t kMemoryWords = 16384; // dspram, addressed by words
    static constexpr uint16_t kNoPointer = 0xFFFF;
    // Buffers, by word address: data buffers of 1170 words, audio buffers of 1170 words and
    // subcode buffers of 11 words (inside the first data buffer, as the firmware places them).
    static constexpr uint16_t kDataBuffer1 = 6010;
    static constexpr uint16_t kDataBuffer4 = 7229;
    static constexpr uint16_t kAudioBuffer10 = 3670;
    static constexpr uint16_t kAudioBuffer40 = 4840;
    static constexpr uint16_t kSubcodeBuffer1000 = 6031;
    static constexpr uint16_t kSubcodeBuffer2000 = 6140;

    CCdiDspDevice();
    ~CCdiDspDevice() override;

    // Creates "dspram" (kept in the device, not on the bus), the decoder and the drive.
    bool Finalize() override;
    bool Remove() override;
    void Reset() override;

    // Byte registers; every other access raises a bus error.
    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // The disc link.
    void ReceiveStatus(uint32_t bits) override { DspReceiveStatus(bits); }
    void ReceiveSector(const uint8_t* sector, const uint8_t* subcode) override;
    void ReceiveAudioDone() override { DspAudioDone(); }

    // The DMA word at the DMA address, which moves on; null beyond the memory.
    uint16_t* DmaWordPointer();
    // Buffer words for tests and traces; 0xFFFF beyond the memory.
    uint16_t PeekWord(uint32_t address) const;
    CM68kMemory* GetMemory() const { return m_memory.get(); }
    uint16_t GetStatus() const { return m_state.status; }
    uint16_t GetBufferMask() const { return m_state.bufferMask; }

  private:
    // What a reset restores.
    struct State {
        uint8_t icr = 0x00;
        uint8_t cvr = 0x00;         // bit 7: a command waits for its data words
        uint8_t isr = 0x02;         // bit 0: a reply word is ready
        uint8_t ivr = 0xFF;         // stored only
        uint32_t dataIn = 0xFFFFFF; // assembled from HSB, MSB and LSB writes
        uint16_t receiveCount = 0;  // data words still expected
        uint32_t received[4] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
        uint16_t writePointer = kNoPointer; // WRMEM destination
        uint32_t replyValue = 0xFFFFFF;     // read through HSB, MSB and LSB
        uint16_t replyCount = 0;            // further reply words
        uint32_t replyWords[4] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
        uint16_t readPointer = kNoPointer; // RDMEM source
        uint16_t mode = 0;
        uint16_t status = 0;     // event bits; the interrupt is on while status & 0xB355
        uint16_t dmaAddress = 0; // word address of the next DMA word
        uint16_t audioStatus = 0x0400;
        uint16_t bufferMask = 0x1004; // the data, audio and subcode buffers next in turn
        uint16_t audioAddress = 0;    // the audio buffer playing, plus 0x400
        uint16_t lastAudio = 0;       // audio buffer bit played last (0x10 or 0x40)
        int32_t sector = 0;           // drive address of the last delivered sector
        int32_t nextSector = 0;
        bool selectNext = false;  // selection on again after the next sector
        bool keepRunning = false; // no stop at a sector time
    };

    void WriteCommandVector(uint8_t value);
    uint8_t ReadLowByte();
    void WriteLowByte(uint8_t value);
    void ExecuteDspCommand(uint8_t command);
    void DspReply(int count, uint32_t first, uint32_t second);
    void DspReplyTime(int32_t sector);
    void DspReadMemory(int count, uint32_t address);
    void DspWriteMemory(int count, uint32_t address);
    void DspReceive(int count, uint8_t cvr);
    int DspBufferLength(uint32_t address);
    void DspReceiveStatus(uint32_t bits);
    void DspAudioDone();
    void UpdateDspInterrupt();
    [[noreturn]] void DspBusError(const char* access, uint32_t offset);
    void PokeWord(uint32_t address, uint16_t value);
    void SetDriveSelection(bool on);

    CDspDmaData m_dma{this};
    std::unique_ptr<CM68kMemory> m_memory;    // "dspram", created at finalisation
    std::unique_ptr<uint8_t[]> m_audioSector; // scratch copy of an audio buffer, 2352 bytes
    State m_state;
};
