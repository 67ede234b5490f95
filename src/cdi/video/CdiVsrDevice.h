#pragma once
// Board glue of players with two VSC chips (one per plane): "vsr" (a 16-bit control register) owns
// the renderer, finds the chips at their fixed bus addresses, turns their register writes into
// plane enables and a video mode, scans one line per poll and feeds display-active and interrupt
// status back to the chips. "vsd" (CdiVsdDevice.h) is the same board with an 8-bit register.

#include "machine/bus/M68kDevice.h"

#include <cstdint>
#include <memory>

class CCdiVideo;
class CCdiVscDevice;
struct ClassRecord;

class CCdiVsrDevice : public CM68kDevice {
  public:
    static ClassRecord s_classRecord; // "vsr"
    static constexpr uint32_t kChipABase = 0x1FFFE0;
    static constexpr uint32_t kChipBBase = 0x1FFFC0;

    CCdiVsrDevice();
    ~CCdiVsrDevice() override;

    bool Finalize() override;
    // The renderer's ports leave the machine's data-port table with the device.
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

    // Called by a chip after a CSR or DCR write.
    void ChipChanged(CCdiVscDevice* chip);

    CCdiVideo* GetVideo() const { return m_video.get(); }
    CCdiVscDevice* GetChipA() const { return m_chipA; }
    CCdiVscDevice* GetChipB() const { return m_chipB; }
    uint16_t GetControl() const { return m_state.control; }

  protected:
    // The vsd board starts the display on chip A's CSR bit 14, the vsr board on both DCR bit 4.
    virtual bool UsesCsrEnable() const { return false; }
    void TraceUnimplemented(const char* format, uint32_t offset, uint32_t value);

    struct State {
        uint16_t control = 0;   // CTL: stored and traced, no part in the mode
        uint32_t pollCount = 0; // polls since reset; drives the idle display-active blink
    };
    State m_state;
    std::unique_ptr<CCdiVideo> m_video;
    CCdiVscDevice* m_chipA = nullptr; // found at reset by base address, may be missing
    CCdiVscDevice* m_chipB = nullptr;
    bool m_missingReported = false;
};
