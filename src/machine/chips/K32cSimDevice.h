// The 68341's system integration module: module and clock configuration, the periodic interrupt
// timer, ports A and B with their pin assignment registers and the chip-select registers. Port A
// drives the serial clock chip that the module owns; the module's poll refreshes that chip's time
// from the host and raises the periodic interrupt.
#pragma once

#include "machine/chips/K32cDevice.h"
#include "machine/chips/SerialRtc.h"

#include <cstdint>
#include <optional>

class CK32cSimDevice : public CK32cDevice {
  public:
    static ClassRecord s_classRecord; // "sim"

    static constexpr int kInterruptSlot = 1;
    static constexpr uint32_t kRefreshPeriod = 15000000; // once a second at 15 MHz
    static constexpr uint32_t kPitClocksPerCount = 1828;
    static constexpr uint32_t kPitPrescale = 512;
    static constexpr int kChipSelects = 8;
    static constexpr int kServedChipSelects = 4; // only pairs 0 to 3 can be read and written

    // Creates the clock chip and sets PORTA to $FF.
    bool Finalize() override;
    // The register values of reset; the poll goes back to once a second.
    void Reset() override;
    // Refreshes the clock chip's time, then raises the periodic interrupt.
    void Poll() override;

    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    CSerialRtc* GetClockChip() { return m_rtc ? &*m_rtc : nullptr; }
    // The period of a PITR value in clocks; 0 when its count is 0.
    static uint32_t PitPeriod(uint16_t pitr);

  private:
    void WritePitr(uint16_t value);

    std::optional<CSerialRtc> m_rtc; // created at finalisation

    struct State {
        uint16_t mcr = 0x608F;
        uint16_t syncr = 0x3F80;
        uint8_t avr = 0x00;
        uint8_t porta = 0xFF;
        uint8_t ddra = 0x00;
        uint8_t ppra1 = 0xFF;
        uint8_t ppra2 = 0xFF;
        uint8_t portb = 0xFF; // PORTB0 and PORTB1 are one register
        uint8_t ddrb = 0x00;
        uint8_t pparb = 0xFF;
        uint8_t swiv = 0x0F;
        uint8_t sypcr = 0x00;
        uint16_t picr = 0x000F; // bits 10-8 level, 7-0 vector
        uint16_t pitr = 0x0000; // bits 7-0 count, bit 8 prescaler
        uint32_t amcs[kChipSelects] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                       0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        uint32_t bacs[kChipSelects] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                       0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    } m_state;
};
