#pragma once
// The CIAP CD interface and audio processor of the players that pair it with the IKAT: a window
// of 16-bit registers above a 9600-byte buffer memory ("ciapram") and three program areas of
// its internal processor. Sectors and subcode go to ciapram buffers chosen by the buffer
// management register; two audio buffers play through the drive's controller-fed audio path.
// Transfers are started by the IKAT's drive commands; the CIAP selects, stops at sector times
// and reports to the IKAT.

#include "cdi/cd/CdiDriveDevice.h"
#include "machine/bus/M68kDmaLink.h"

#include <cstdint>
#include <memory>

class CCdiCiapDevice;
class CM68kMemory;
struct ClassRecord;

// The DMA data part: ciapram words at the word address of DMACTL.
class CCiapDmaData : public CM68kDmaData {
  public:
    explicit CCiapDmaData(CCdiCiapDevice* device) : m_device(device) {}
    uint16_t* WordPointer() override;

  private:
    CCdiCiapDevice* m_device; // the owner
};

class CCdiCiapDevice : public CCdiDriveDevice {
  public:
    static ClassRecord s_classRecord; // "ciap"

    static constexpr uint32_t kMemoryBytes = 9600; // the registers follow at this offset
    // ciapram buffers, by byte offset.
    static constexpr uint32_t kAudioBuffer1 = 0;
    static constexpr uint32_t kAudioBuffer2 = 2304;
    static constexpr uint32_t kDataBuffer4 = 4608;
    static constexpr uint32_t kDataBuffer8 = 7106;
    static constexpr uint32_t kSubcodeBuffer10 = 6948;
    static constexpr uint32_t kSubcodeBuffer20 = 9446;
    static constexpr uint16_t kId = 0xCD02;

    CCdiCiapDevice();
    ~CCdiCiapDevice() override;

    // Moves the window above ciapram, creates and installs ciapram and the three program areas,
    // then the decoder, its external port and the drive.
    bool Finalize() override;
    bool Remove() override;
    void Reset() override;

    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // The disc link.
    void ReceiveStatus(uint32_t bits) override { CiapReceiveStatus(bits); }
    void ReceiveSector(const uint8_t* sector, const uint8_t* subcode) override;
    void ReceiveAudioDone() override { CiapAudioDone(); }

    // The DMA word at the word address in DMACTL, which moves on by one; null at or beyond
    // the memory's end.
    uint16_t* DmaWordPointer();
    CM68kMemory* GetBufferMemory() const { return m_memory.get(); }

  private:
    // What a reset restores.
    struct State {
        uint16_t ier = 0;
        uint16_t isr = 0; // 0x01 data stored, 0x02 audio buffer taken, 0x04 subcode, 0x08 audio
        uint16_t tacs = 0;
        uint16_t aacs = 0;
        uint16_t tcm = 0;
        uint16_t acm1 = 0;
        uint16_t acm2 = 0;
        uint16_t file = 0xFFFF;
        uint16_t bman = 0x0054;
        uint16_t dmactl = 0; // word address in bits 0-12, direction 13, start 14
        uint16_t test = 0xFFFF;
        uint16_t astat = 0;
        uint16_t ashdw = 0xFFFF;
        uint16_t aptr = 0;
        uint16_t lastAudio = 0; // audio buffer bit played last (1 or 2)
        bool selectNext = false;
        bool keepRunning = false;
        uint8_t coding1 = 0xFF; // latched for audio buffer 1
        uint8_t coding2 = 0xFF; // and for audio buffer 2
    };

    void WriteBufferManagement(uint16_t value);
    void WriteControl(uint16_t value);
    void WriteAudioControl(uint16_t value);
    void CiapReceiveStatus(uint32_t bits);
    void CiapAudioDone();
    void UpdateCiapInterrupt();
    void CiapUnserved(const char* access, uint32_t offset);
    void SetDriveSelection(bool on);
    void PokeWord(uint32_t address, uint16_t value);

    CCiapDmaData m_dma{this};
    std::unique_ptr<CM68kMemory> m_memory;      // "ciapram"
    std::unique_ptr<CM68kMemory> m_programs[3]; // "ciapprog1" to "ciapprog3"
    std::unique_ptr<uint8_t[]> m_audioSector;   // scratch copy of an audio buffer, 2304 bytes
    State m_state;
};
