// The SCC68070's I2C interface with the one peripheral the players connect to it: an absolute
// pointing device. The device is also the pointer port ("68070 I2C") to which the host attaches
// its pointer. After the processor sends the command 0x54 the pointing device answers and then
// reports position and button packets, each delivered as a transfer in which the pointing device
// is the master and the SCC68070 the addressed slave receiver.
#pragma once

#include "machine/chips/K70cDevice.h"
#include "machine/ports/PointerPort.h"

#include <cstdint>

class CK70cPicDevice;

class CK70cI2cDevice : public CK70cDevice, public CPointerPort {
  public:
    static ClassRecord s_classRecord; // "i2c"

    static constexpr uint32_t kPollClocks = 15000;

    // ISR bits.
    static constexpr uint8_t kIsrMaster = 0x80;
    static constexpr uint8_t kIsrTransmitter = 0x40;
    static constexpr uint8_t kIsrBusBusy = 0x20;
    static constexpr uint8_t kIsrNoPending = 0x10; // 0: an interrupt is pending
    static constexpr uint8_t kIsrAddressed = 0x04;

    bool Finalize() override;
    void Reset() override;
    void Poll() override;
    uint8_t ReadByte(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // A pointer source was connected, or the pointer changed.
    void SourceConnected() override;
    void PointerChanged() override;

    // Arms a reception of `count` bytes that starts at the delay-th poll (0: at once); a
    // reception armed while another is pending traces "I2C OVFL" and is lost.
    void StartI2cReceive(int delay, const uint8_t* bytes, int count);
    // Delivers the host pointer's position, or its buttons, as a packet.
    void SendI2cPointerPacket();

    uint8_t GetIdr() const { return m_state.idr; }
    uint8_t GetIsr() const { return m_state.isr; }
    bool IsReporting() const { return m_state.reporting; }
    bool IsReceptionArmed() const;

  private:
    void RaiseInterrupt();
    uint8_t ReadData();
    void WriteData(uint8_t value);
    void WriteStatus(uint8_t value);

    struct State {
        uint8_t idr = 0xFF;            // data
        uint8_t iar = 0x00;            // own slave address
        uint8_t isr = 0x10;            // status
        uint8_t icr = 0x00;            // control (stored only)
        uint8_t iccr = 0x00;           // clock control (stored only)
        int delay = -1;                // polls before an armed reception starts; -1 none armed
        const uint8_t* data = nullptr; // bytes of the armed reception
        int count = 0;                 // bytes left
        uint8_t packet[4] = {};        // the pointer packet being delivered
        bool reporting = false;        // set once the 0x54 command was received
        int lastX = -1;                // pointer state last reported (scaled)
        int lastY = -1;
        int lastButtons = -1;
        bool buttonsOwed = false; // a button packet is still to be sent
    };
    State m_state;
    CK70cPicDevice* m_pic = nullptr; // found at reset; may be none
};
