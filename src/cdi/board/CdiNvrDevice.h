#pragma once
// "nvr": the player's battery-backed RAM with its timekeeper, laid out as an M48T08: a byte-wide
// RAM wired to every other bus address whose last eight bytes are clock registers. At
// finalisation the device creates the RAM as the memory "nvram" and moves its own register
// window above it. It is the NVRAM port ("CD-i NVRAM") through which the image file is loaded
// and saved; the clock shows the host's local time.

#include "machine/bus/M68kDevice.h"
#include "machine/ports/NvramPort.h"

#include <cstdint>
#include <memory>

class CM68kMemory;
struct ClassRecord;

class CCdiNvrDevice : public CM68kDevice, public CNvramPort {
  public:
    static ClassRecord s_classRecord; // "nvr"

    static constexpr uint32_t kPollClocks = 15000000; // one emulated second
    static constexpr int kDefaultSizeKb = 8;
    static constexpr int kMaxSizeKb = 1024;
    static constexpr int kClockRegisters = 8;

    // Control bits of CTL.
    static constexpr uint8_t kCtlWrite = 0x80;
    static constexpr uint8_t kCtlRead = 0x40;

    CCdiNvrDevice();
    ~CCdiNvrDevice() override;

    // "size=NKB" (1 to 1024), "file=" and the image path, "save"; else the device attributes.
    bool ParseAttribute(CStringScanner& scanner) override;
    const char* FormatAttributes(CStringFormatter& out, const char* separator) override;
    bool Finalize() override;
    // Takes the RAM and the port out of the machine too.
    bool Remove() override;
    void Reset() override;
    void Poll() override;
    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // Fills the RAM with 0xFF and reads the image file into it; false without a file name or a
    // current file locator, or when the file cannot be opened.
    bool LoadNvram() override;
    // Writes the RAM bytes to the image file. The bytes go to a temporary file beside it, which
    // replaces the file only once it is complete, so a failed save leaves the previous file as
    // it was; a failure is reported and answers false.
    bool SaveNvram() override;

    // Size of the NVRAM in bytes, clock registers included.
    uint32_t GetNvramSize() const { return m_sizeBytes; }
    // RAM bytes stored in the image: the size less the clock registers.
    uint32_t GetNvramBytes() const { return m_sizeBytes - kClockRegisters; }
    // NVRAM byte n (0xFF outside the RAM or before finalisation), without bus traffic.
    uint8_t PeekNvram(uint32_t n) const;
    void PokeNvram(uint32_t n, uint8_t value);
    CM68kMemory* GetMemory() const { return m_memory.get(); }
    uint8_t GetClockRegister(int index) const { return m_state.regs[index & 7]; }

  private:
    // The register part of every clock register from the host's time.
    void LoadTime();
    [[noreturn]] void RaiseTracedBusError(const char* access, uint32_t offset);

    struct State {
        uint8_t regs[kClockRegisters] = {}; // CTL, SECS, MINS, HOUR, DAY, DATE, MONTH, YEAR
    };
    State m_state;
    uint32_t m_sizeBytes = kDefaultSizeKb * 1024;
    std::unique_ptr<CM68kMemory> m_memory; // the RAM; in the machine's memory table once created
    bool m_portRegistered = false;
};
