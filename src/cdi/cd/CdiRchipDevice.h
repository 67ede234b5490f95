#pragma once
// The RCHIP CD drive interface: a byte-wide command port through which the player sends drive
// commands and reads status replies, a sector buffer that it reads word by word through a DMA
// read register, and a path that plays the last delivered sector as ADPCM audio.

#include "cdi/cd/CdiDriveDevice.h"
#include "machine/bus/M68kDmaLink.h"

#include <cstdint>
#include <memory>

struct ClassRecord;

class CCdiRchipDevice : public CCdiDriveDevice {
  public:
    static ClassRecord s_classRecord; // "rchip"

    static constexpr int kSectorWords = 1170; // the sector buffer: 2340 bytes
    static constexpr int kAudioBytes = 2304;

    CCdiRchipDevice();
    ~CCdiRchipDevice() override;

    bool ParseAttribute(CStringScanner& scanner) override;
    const char* FormatAttributes(CStringFormatter& out, const char* separator) override;
    bool Finalize() override;
    void Reset() override;

    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // The disc link.
    void Attached() override;
    void ReceiveStatus(uint32_t bits) override;
    void ReceiveSector(const uint8_t* sector, const uint8_t* subcode) override;
    void ReceiveAudioDone() override;

    uint16_t GetVersion() const { return m_version; }
    void SetVersion(uint16_t version) { m_version = version; }
    // The sector buffer's word n (0-1169), big-endian.
    uint16_t GetSectorWord(int n) const { return m_sectorBuffer[n]; }

  private:
    // What a reset restores.
    struct State {
        uint16_t expected = 0; // PORT command bytes still to come
        uint8_t command[8] = {};
        int received = 0; // bytes of the command so far
        uint8_t replyByte = 0xFF;
        uint16_t replyCount = 0;
        uint32_t replyValue = 0xFFFFFFFF;
        uint8_t mode = 0;       // of the last copied sector
        uint8_t submode = 0xFF; // of the last copied sector
        uint8_t coding = 0xFF;  // of the last copied sector
        uint8_t stat = 0x80;    // bit 7: no reply byte pending
        int dmaPointer = -1;    // next word for DMARD, -1 none
        uint16_t dmaCount = 0;
        uint8_t currentCommand = 0xFF; // the last transfer command
    };

    void WritePort(uint8_t value);
    uint8_t ReadPort();
    uint16_t ReadDma();
    void ExecuteRchipCommand();
    void RchipPortReply(uint8_t status, int count, uint32_t value);
    void RchipPlayAudio();
    void CopySector(const uint8_t* from, int bytes, uint8_t mode, uint8_t submode, uint8_t coding);
    void TraceUnimplemented(const char* access, uint32_t offset);

    CM68kDmaData m_dma;                         // offers no data: its word pointer answers none
    uint16_t m_version = 0;                     // "ver="
    std::unique_ptr<uint16_t[]> m_sectorBuffer; // 1170 big-endian words
    std::unique_ptr<uint8_t[]> m_audioBuffer;   // byte copy for playback
    State m_state;
};
