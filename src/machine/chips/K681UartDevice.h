// The MC68681 dual UART of players and development boards: two serial channels, each connected
// through a serial port to a host byte stream (a terminal window or the serial pointing device).
// It raises one interrupt with the vector of its IVR register, and its input port presents the
// start-up options "bootsilent", "bootshell", "ntsc" and "pal" to the player's ROM. The
// counter/timer is not modelled; a break from a host stream resets the emulated processor.
#pragma once

#include "machine/bus/M68kDevice.h"
#include "machine/ports/SerialPort.h"

#include <cstdint>
#include <memory>

class CK681UartDevice;
struct ClassRecord;

// The port of one channel: its host stream's changes and input notifications run the channel's
// receiver check.
class CK681UartSerialPort : public CSerialPort {
  public:
    CK681UartSerialPort(CK681UartDevice* device, int channel)
        : m_device(device), m_channel(channel) {}
    void HostStreamChanged() override;
    void NotifyInput() override;
    int GetChannelIndex() const { return m_channel; }

  private:
    CK681UartDevice* m_device; // the owner
    int m_channel;             // 0 A, 1 B
};

// One channel's registers and state.
struct DuartChannel {
    bool mrPointer = false; // false: the next mode-register access is MR1
    uint8_t mr1 = 0;        // stored only
    uint8_t mr2 = 0;
    uint8_t csr = 0;   // clock select, stored only
    uint8_t sr = 0x0C; // bit 0 RxRDY, 2 TxRDY, 3 TxEMT
    bool receiverEnabled = false;
    bool transmitterEnabled = false;
};

class CK681UartDevice : public CM68kDevice {
  public:
    static ClassRecord s_classRecord; // "duart"

    static constexpr int kInterruptSlot = 12;
    static constexpr int kChannels = 2;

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
    void CheckDuartReceiver(int channel);
    CK681UartSerialPort* GetPort(int channel) const { return m_ports[channel & 1].get(); }
    uint8_t GetInputPort() const { return m_ipr; }

  private:
    void UnregisterPorts();
    CSerial* StreamOf(int channel) const;
    void UpdateInterrupt(uint8_t isr, uint8_t imr);
    void Command(int channel, uint8_t value);
    void Transmit(int channel, uint8_t value);
    uint8_t ReadReceiver(int channel);
    static uint8_t IsrBits(int channel) { return channel == 0 ? 0x07 : 0x70; }

    std::unique_ptr<CK681UartSerialPort> m_ports[kChannels]; // created at finalisation
    uint8_t m_ipr = 0;                                       // input port, set at finalisation
    uint8_t m_rhr[kChannels] = {};                           // last received byte, kept by reset

    struct State {
        uint8_t imr = 0;
        uint8_t isr = 0;
        uint8_t ivr = 0x0F;
        uint8_t opr = 0;
        DuartChannel channels[kChannels];
    } m_state;
};
