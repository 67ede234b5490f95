// The SCC68070's latched interrupt controller: one register, LIR, holding the interrupt levels of
// the two latched inputs through which the player's video chip interrupts the processor.
#pragma once

#include "machine/chips/K70cDevice.h"

#include <cstdint>

class CK70cLicDevice : public CK70cDevice {
  public:
    static ClassRecord s_classRecord; // "lic"

    void Reset() override;
    uint8_t ReadByte(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // Requests the slot at the level that LIR gives the input (1: IPLIN1, 0: IPLIN2), with
    // vector 56 + level; nothing while that level is 0.
    void RaiseInput(int slot, int input);

    uint8_t GetLir() const { return m_state.lir; }

  private:
    struct State {
        uint8_t lir = 0; // bits 6-4 IPLIN1, bits 2-0 IPLIN2; the PIR bits are never stored
    };
    State m_state;
};
