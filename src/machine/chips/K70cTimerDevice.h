// Timer 0 of the SCC68070 as a periodic interrupt source: a write of the reload register arms a
// poll whose period the reload value gives, and each poll flags the overflow in TSR and asks the
// PIC for the timer interrupt. Timers 1 and 2 and the counters are traced and read as 0.
#pragma once

#include "machine/chips/K70cDevice.h"

#include <cstdint>

class CK70cPicDevice;

class CK70cTimerDevice : public CK70cDevice {
  public:
    static ClassRecord s_classRecord; // "timer"

    // Clocks per count of the reload value.
    static constexpr uint32_t kClocksPerCount = 96;

    void Reset() override;
    void Poll() override;
    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // The poll period of a reload value: (0xFFFE - RR) counts, at least one.
    static uint32_t PeriodOf(uint16_t reload);

    uint8_t GetTsr() const { return m_state.tsr; }
    uint8_t GetTcr() const { return m_state.tcr; }
    uint16_t GetRr() const { return m_state.rr; }

  private:
    // Takes a new reload value and re-arms the poll when it differs from RR.
    void SetReload(uint16_t value);
    void TraceUnimplemented(const char* what);

    struct State {
        uint8_t tsr = 0; // bit 7: timer 0 overflowed
        uint8_t tcr = 0; // stored; bits 3-0 select modes that are not modelled
        uint16_t rr = 0; // reload register
    };
    State m_state;
    CK70cPicDevice* m_pic = nullptr; // found at reset; may be none
};
