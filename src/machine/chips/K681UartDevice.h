// The MC68681 dual UART of players and development boards: two serial channels, each connected
// through a serial port to a host byte stream (a terminal window or the serial pointing device).
// It raises one interrupt with the vector of its IVR register, and its input port presents the
// start-up options "bootsilent", "bootshell", "ntsc" and "pal" to the player's ROM. The
// counter/timer is not modelled; a break from a host stream resets the emulated processor. The
// channels are those of the DUART core it shares with the 68341's serial module.
#pragma once

#include "machine/bus/M68kDevice.h"
#include "machine/chips/DuartCore.h"

#include <cstdint>

class CK681UartDevice;
struct ClassRecord;

// The port of one channel (the core's port, with its device).
class CK681UartSerialPort : public CDuartSerialPort {
  public:
    CK681UartSerialPort(CK681UartDevice* device, CDuartChannel& channel)
        : CDuartSerialPort(channel), m_device(device) {}
    CK681UartDevice* GetDevice() const { return m_device; }

  private:
    CK681UartDevice* m_device; // the owner
};

// One channel's registers and state: the core's channel.
using DuartChannel = CDuartChannel;

class CK681UartDevice : public CM68kDevice, private CDuartHost {
  public:
    static ClassRecord s_classRecord; // "duart"

    static constexpr int kInterruptSlot = 12;
    static constexpr int kChannels = CDuartCore::kChannels;

    CK681UartDevice();
    ~CK681UartDevice() override;

    // Creates and registers the ports of channels A and B, then sets the input port from the
    // start-up options.
    bool Finalize() override;
    bool Remove() override;
    void Reset() override;

    // Byte registers only; word and long accesses raise a bus error.
    uint8_t ReadByte(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // Sets or clears the channel's RxRDY from the bytes its stream holds; a break from the
    // stream is read away and resets the processor.
    void CheckDuartReceiver(int channel) { m_core.GetChannel(channel).CheckReceiver(); }
    CK681UartSerialPort* GetPort(int channel) const {
        return static_cast<CK681UartSerialPort*>(m_core.GetChannel(channel).GetPort());
    }
    uint8_t GetInputPort() const { return m_ipr; }

  private:
    // The request of slot 12 at the device's level and vector attribute plus IVR.
    void RaiseDuartInterrupt() override;
    CM68kEmulator* GetDuartEmulator() override { return GetEmulator(); }
    void Command(CDuartChannel& channel, uint8_t value);

    // Both channels with the interrupt status and mask registers; a receiver that finds nothing
    // waiting leaves its ISR bit.
    CDuartCore m_core{*this, false};
    uint8_t m_ipr = 0; // input port, set at finalisation

    struct State {
        uint8_t ivr = 0x0F;
        uint8_t opr = 0;
    } m_state;
};
