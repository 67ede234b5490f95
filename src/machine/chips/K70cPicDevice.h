// The SCC68070's peripheral interrupt controller: PICR1 and PICR2 hold the interrupt levels of the
// timer, the I2C interface and the UART's receiver and transmitter, which ask it to interrupt the
// processor with an on-chip vector.
#pragma once

#include "machine/chips/K70cDevice.h"

#include <cstdint>

class CK70cPicDevice : public CK70cDevice {
  public:
    static ClassRecord s_classRecord; // "pic"

    // Sources, numbered as the level fields of PICR1 * 256 + PICR2 (4 bits each).
    static constexpr int kSourceUartTransmitter = 0;
    static constexpr int kSourceUartReceiver = 1;
    static constexpr int kSourceTimer = 2;
    static constexpr int kSourceI2c = 3;

    void Reset() override;
    uint8_t ReadByte(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // Requests the slot at the source's level with vector 56 + level; nothing while the level is 0.
    void RaiseInput(int slot, int source);

    uint8_t GetPicr1() const { return m_state.picr1; }
    uint8_t GetPicr2() const { return m_state.picr2; }

  private:
    struct State {
        uint8_t picr1 = 0; // bits 6-4 IPLI (I2C), bits 2-0 IPLT (timer)
        uint8_t picr2 = 0; // bits 6-4 IPLRX (receiver), bits 2-0 IPLTX (transmitter)
    };
    State m_state;
};
