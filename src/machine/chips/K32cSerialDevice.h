// The 68341's two-channel serial module, which follows the register model of the 68681 DUART:
// per channel mode, status, clock-select, command, receive and transmit registers; shared
// interrupt status and enable, input port, output port and interrupt level and vector registers.
// Each channel meets the host through a serial port whose peer is a host byte stream (a terminal,
// a file, a pointing device); a break from the stream resets the emulated processor. The channels
// are those of the DUART core it shares with the 68681.
#pragma once

#include "machine/chips/DuartCore.h"
#include "machine/chips/K32cDevice.h"

#include <cstdint>

class CK32cSerialDevice;

// The port of one channel (the core's port, with its device).
class CK32cSerialPort : public CDuartSerialPort {
  public:
    CK32cSerialPort(CK32cSerialDevice* device, CDuartChannel& channel)
        : CDuartSerialPort(channel), m_device(device) {}
    CK32cSerialDevice* GetDevice() const { return m_device; }

  private:
    CK32cSerialDevice* m_device; // the owner
};

class CK32cSerialDevice : public CK32cDevice, private CDuartHost {
  public:
    static ClassRecord s_classRecord; // "serial"

    static constexpr int kInterruptSlot = 12;
    static constexpr int kChannels = CDuartCore::kChannels;

    static constexpr uint8_t kSrReceiverReady = CDuartChannel::kSrReceiverReady;
    static constexpr uint8_t kSrTransmitterReady = CDuartChannel::kSrTransmitterReady;
    static constexpr uint8_t kSrTransmitterEmpty = CDuartChannel::kSrTransmitterEmpty;

    CK32cSerialDevice();
    ~CK32cSerialDevice() override;

    // Creates and registers the ports of channels A and B; IP = 0.
    bool Finalize() override;
    bool Remove() override;
    void Reset() override;

    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // Sets or clears the channel's receiver-ready state from the bytes its stream holds; a
    // break from the stream is read away and resets the processor.
    void CheckReceiver(int channel) { m_core.GetChannel(channel).CheckReceiver(); }
    CK32cSerialPort* GetPort(int channel) const {
        return static_cast<CK32cSerialPort*>(m_core.GetChannel(channel).GetPort());
    }

  private:
    // The request of interrupt slot 12 at the level of ILR and the vector of IVR; nothing while
    // the level is 0.
    void RaiseDuartInterrupt() override;
    CM68kEmulator* GetDuartEmulator() override { return GetEmulator(); }
    void Command(CDuartChannel& channel, uint8_t value);
    void DriveControlLines();

    // Both channels with the interrupt status and enable registers; a receiver that finds
    // nothing waiting clears its ISR bit too.
    CDuartCore m_core{*this, true};
    uint8_t m_ip = 0; // input port value; 0 from finalisation

    struct State {
        uint16_t mcr = 0;
        uint8_t ivr = 0x0F;
        uint8_t ilr = 0; // bits 2-0 the interrupt level
        uint8_t opr = 0;
    } m_state;
};
