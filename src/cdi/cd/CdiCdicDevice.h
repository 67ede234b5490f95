#pragma once
// The CDIC CD interface controller: a 1 KB register window above a 15360-byte buffer memory
// ("cdicram"). Commands start the drive model in one of its transfer modes; each delivered
// sector lands in one of two data buffers (a selected audio sector in one of two audio
// buffers), where the player reads it directly or by DMA on the SCC68070's channel 1. ADPCM
// sectors placed in the audio buffers play through the drive's controller-fed audio path. The
// SLAVE controller, when there is one, shares the drive.

#include "cdi/cd/CdiDriveDevice.h"
#include "machine/bus/M68kDmaLink.h"

#include <cstdint>
#include <memory>

class CCdiCdicDevice;
class CM68kMemory;
struct ClassRecord;

// The DMA data part: words of the buffer memory at DMACTL.
class CCdicDmaData : public CM68kDmaData {
  public:
    explicit CCdicDmaData(CCdiCdicDevice* device) : m_device(device) {}
    uint16_t* WordPointer() override;

  private:
    CCdiCdicDevice* m_device; // the owner
};

class CCdiCdicDevice : public CCdiDriveDevice {
  public:
    static ClassRecord s_classRecord; // "cdic"

    static constexpr uint32_t kMemoryBytes = 15360; // the registers follow at this offset
    static constexpr uint32_t kDataBuffer1 = 0x0A00;
    static constexpr uint32_t kAudioBuffer0 = 0x2800;
    static constexpr uint32_t kAudioBuffer1 = 0x3200;
    static constexpr uint32_t kNoAudioBuffer = 0xFFFF;

    CCdiCdicDevice();
    ~CCdiCdicDevice() override;

    bool ParseAttribute(CStringScanner& scanner) override;
    const char* FormatAttributes(CStringFormatter& out, const char* separator) override;
    // Moves the window above the buffer memory, creates and installs the memory, then the
    // decoder, its external port and the drive.
    bool Finalize() override;
    bool Remove() override;
    void Reset() override;

    // Words and longs only; bytes raise the base's bus error.
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // The disc link.
    void ReceiveSector(const uint8_t* sector, const uint8_t* subcode) override;
    void ReceiveAudioDone() override { NextAudioSector(); }

    // The DMA word at DMACTL, which moves on by 2; null for an odd address or one outside the
    // buffer memory.
    uint16_t* DmaWordPointer();

    CM68kMemory* GetBufferMemory() const { return m_memory.get(); }
    uint16_t GetSlaveVersion() const { return m_slaveVersion; }
    uint16_t GetAudioAddress() const { return m_state.audioAddress; }

  private:
    // The register values a reset restores.
    struct State {
        uint16_t cmd = 0;
        uint32_t time = 0xFFFFFFFF; // BCD minutes 24-31, seconds 16-23, frames 8-15; bit 15 none
        uint16_t file = 0xFFFF;     // high byte: the drive's file
        uint32_t chan = 0;
        uint16_t achan = 0;
        uint16_t abuf = 0;   // bit 15: an audio sector done
        uint16_t xbuf = 0;   // bit 15: a sector arrived
        uint16_t dmactl = 0; // bits 0-13: buffer memory address of the next DMA word
        uint16_t audctl = 0; // bit 13: play from the audio buffers
        uint8_t ivec = 0x0F;
        uint16_t dbuf = 0; // bit 0 buffer, 2 audio, 11 and 14 sector arrived, 15 execute
        uint16_t audioAddress = kNoAudioBuffer; // buffer of the next audio sector
    };

    void ExecuteCommand();
    void NextAudioSector();
    void UpdateCdicInterrupt();
    int32_t TimeToSector() const;
    void EnableSectorDelivery();
    [[noreturn]] void CdicBusError(const char* access, uint32_t offset);
    void WriteBufferWord(uint32_t address, uint16_t value);
    uint8_t ReadBufferByte(uint32_t address) const;

    CCdicDmaData m_dma{this};
    std::unique_ptr<CM68kMemory> m_memory;    // "cdicram", created at finalisation
    std::unique_ptr<uint8_t[]> m_audioSector; // scratch copy of an audio buffer, 2352 bytes
    bool m_noForceAudio = false;              // "noforceaudio"
    uint16_t m_slaveVersion = 0;              // of the SLAVE found at reset, 0 without one
    State m_state;
};
