// The 68341's two-channel serial module, which follows the register model of the 68681 DUART:
// per channel mode, status, clock-select, command, receive and transmit registers; shared
// interrupt status and enable, input port, output port and interrupt level and vector registers.
// Each channel meets the host through a serial port whose peer is a host byte stream (a terminal,
// a file, a pointing device); a break from the stream resets the emulated processor.
#pragma once

#include "machine/chips/K32cDevice.h"
#include "machine/ports/SerialPort.h"

#include <cstdint>
#include <memory>

class CK32cSerialDevice;

// The port of one channel: its host stream's changes and input notifications run the channel's
// receiver check.
class CK32cSerialPort : public CSerialPort {
  public:
    CK32cSerialPort(CK32cSerialDevice* device, int channel)
        : m_device(device), m_channel(channel) {}
    void HostStreamChanged() override;
    void NotifyInput() override;
    int GetChannelIndex() const { return m_channel; }

  private:
    CK32cSerialDevice* m_device; // the owner
    int m_channel;               // 0 A, 1 B
};

class CK32cSerialDevice : public CK32cDevice {
  public:
    static ClassRecord s_classRecord; // "serial"

    static constexpr int kInterruptSlot = 12;
    static constexpr int kChannels = 2;

    static constexpr uint8_t kSrReceiverReady = 0x01;
    static constexpr uint8_t kSrTransmitterReady = 0x04;
    static constexpr uint8_t kSrTransmitterEmpty = 0x08;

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
    void CheckReceiver(int channel);
    CK32cSerialPort* GetPort(int channel) const { return m_ports[channel & 1].get(); }

  private:
    struct Channel {
        uint8_t mr1 = 0;
        uint8_t mr2 = 0;
        uint8_t csr = 0; // stored only
        uint8_t sr = kSrTransmitterReady | kSrTransmitterEmpty;
        bool receiverEnabled = false;
        bool transmitterEnabled = false;
    };

    void UnregisterPorts();
    CSerial* StreamOf(int channel) const;
    void UpdateInterrupt(uint8_t isr, uint8_t ier);
    void Command(int channel, uint8_t value);
    void Transmit(int channel, uint8_t value);
    uint8_t ReadReceiver(int channel);
    void DriveControlLines();
    // The channel's bits in ISR: A $07, B $70.
    static uint8_t IsrBits(int channel) { return channel == 0 ? 0x07 : 0x70; }

    std::unique_ptr<CK32cSerialPort> m_ports[kChannels]; // created at finalisation
    uint8_t m_ip = 0;                                    // input port value; 0 from finalisation
    uint8_t m_rb[kChannels] = {};                        // last received byte, kept by reset

    struct State {
        uint16_t mcr = 0;
        uint8_t isr = 0;
        uint8_t ier = 0;
        uint8_t ivr = 0x0F;
        uint8_t ilr = 0; // bits 2-0 the interrupt level
        uint8_t opr = 0;
        Channel channels[kChannels];
    } m_state;
};
