// One timer of the 68341 as the player's software uses it: a square-wave source whose period the
// control and preload registers set, raising a held interrupt on every half period. The counter
// itself is not modelled.
#pragma once

#include "machine/chips/K32cDevice.h"

#include <cstdint>

class CK32cTimerDevice : public CK32cDevice {
  public:
    static ClassRecord s_classRecord; // "timer"

    static constexpr int kInterruptSlot = 0;

    // The register values of reset; a poll armed before keeps running.
    void Reset() override;
    // In modes 1 and 2: toggles the output level, sets the timeout status, updates the request.
    void Poll() override;

    // Only word accesses exist: bytes and longs raise a bus error.
    uint16_t ReadWord(uint32_t offset) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // Clocks between polls for a control value and the preloads; 0 for modes without a poll.
    // A preload (mode 1) or preload sum (mode 2) of 0 counts as 65536, the full range of the
    // 16-bit down-counter, so no poll of period 0 is ever armed.
    static uint32_t PollPeriod(uint16_t cr, uint16_t prel1, uint16_t prel2);
    static uint32_t PrescaleFactor(uint16_t cr);

  private:
    void WriteControl(uint16_t value);
    void UpdateInterrupt();

    struct State {
        uint16_t mcr = 0x0080;
        uint16_t ir = 0x000F;   // bits 10-8 level, 7-0 vector offset
        uint16_t cr = 0x0000;   // bit 15 arm, 14-12 interrupt enables, 10 prescaler, 7-5, 4-2 mode
        uint16_t sr = 0x00FF;   // bit 14 timeout, 13-12 other status, 9 output level
        uint16_t cntr = 0x0000; // never changes
        uint16_t prel1 = 0xFFFF;
        uint16_t prel2 = 0xFFFF;
        uint16_t com = 0x0000;
        uint16_t unk = 0xFFFF; // the word at $40, only stored
        bool asserted = false; // the request in slot 0 is this timer's
    } m_state;
};
