// The 68681-compatible DUART core that the MC68681 and the 68341's serial module share: two
// channels of mode, status and clock-select registers, receiver and transmitter with their
// enables and the last received byte, each meeting the host through a serial port whose peer is
// a host byte stream; and the interrupt status register with its mask, whose newly asserted bits
// raise the device's interrupt. What the two chips do differently (register layout, command
// decoding, how the interrupt is requested, traces) stays in their devices.
#pragma once

#include "machine/ports/SerialPort.h"

#include <cstdint>
#include <memory>

class CDuartChannel;
class CDuartCore;
class CM68kEmulator;
class CM68kHandler;

// The port of one channel: its host stream's changes and input notifications run the channel's
// receiver check. The devices' own port classes derive from it.
class CDuartSerialPort : public CSerialPort {
  public:
    explicit CDuartSerialPort(CDuartChannel& channel) : m_channel(channel) {}
    void HostStreamChanged() override;
    void NotifyInput() override;
    int GetChannelIndex() const;

  private:
    CDuartChannel& m_channel;
};

// What the core needs of its device.
class CDuartHost {
  public:
    // Bits of the interrupt status register became asserted under the mask.
    virtual void RaiseDuartInterrupt() = 0;
    // The emulator whose processor a break from a host stream resets; null when none.
    virtual CM68kEmulator* GetDuartEmulator() = 0;

  protected:
    ~CDuartHost() = default;
};

class CDuartChannel {
  public:
    static constexpr uint8_t kSrReceiverReady = 0x01;
    static constexpr uint8_t kSrTransmitterReady = 0x04;
    static constexpr uint8_t kSrTransmitterEmpty = 0x08;

    // What a reset sets.
    struct Registers {
        bool mrPointer = false; // the 68681's: the next mode-register access is MR2
        uint8_t mr1 = 0;        // stored only
        uint8_t mr2 = 0;
        uint8_t csr = 0; // clock select, stored only
        uint8_t sr = kSrTransmitterReady | kSrTransmitterEmpty;
        bool receiverEnabled = false;
        bool transmitterEnabled = false;
    };

    CDuartChannel(CDuartCore& core, int index) : m_core(core), m_index(index) {}

    int GetIndex() const { return m_index; }
    // The channel's bits in the interrupt status register: A $07, B $70; the transmitter's
    // are $11 of them, the receiver's $22 and the break change's $44.
    uint8_t GetIsrBits() const { return m_index == 0 ? 0x07 : 0x70; }
    CDuartSerialPort* GetPort() const { return m_port.get(); }
    CSerial* GetStream() const { return m_port != nullptr ? m_port->GetSerial() : nullptr; }
    uint8_t GetLastReceived() const { return m_lastReceived; }

    // Sets or clears the receiver-ready state from the bytes the stream holds; a break from the
    // stream is read away and resets the processor.
    void CheckReceiver();
    // A read of the receive register: unless peeking, with the receiver enabled, takes the next
    // byte the stream holds. Answers the last received byte.
    uint8_t ReadReceiver(bool peek);
    // Sends the byte to the stream, or to standard output when there is none; ignored while the
    // transmitter is disabled.
    void Transmit(uint8_t value);
    // The enable and disable bits 3-0 of a command.
    void ApplyEnables(uint8_t command);
    // The commands that reset a part of the channel.
    void ResetReceiver();
    void ResetTransmitter();
    void ResetErrorStatus();
    void ResetBreakChange();

    Registers registers;

  private:
    friend class CDuartCore;

    CDuartCore& m_core;
    int m_index;                              // 0 A, 1 B
    std::unique_ptr<CDuartSerialPort> m_port; // created at finalisation
    uint8_t m_lastReceived = 0;               // kept by a reset
};

class CDuartCore {
  public:
    static constexpr int kChannels = 2;

    // idleClearsStatus: a receiver check that finds nothing waiting clears the channel's
    // receiver bit in ISR too, not only in SR (the 68341's serial module).
    CDuartCore(CDuartHost& host, bool idleClearsStatus);
    ~CDuartCore();
    CDuartCore(const CDuartCore&) = delete;
    CDuartCore& operator=(const CDuartCore&) = delete;

    CDuartChannel& GetChannel(int index) { return m_channels[index & 1]; }
    const CDuartChannel& GetChannel(int index) const { return m_channels[index & 1]; }

    // Creates the channels' ports (once) with the description format ("... %c", the channel's
    // upper-case letter) and registers them with the device under the suffixes "a" and "b";
    // false when a registration fails. Port is constructed from the device and the channel.
    template <class Port, class Device>
    bool RegisterPorts(Device* device, const char* descriptionFormat);
    // Takes the ports out of the emulator's data-port table.
    void UnregisterPorts(CM68kEmulator* emulator);

    // ISR, the mask and both channels to their reset values.
    void Reset();
    uint8_t GetIsr() const { return m_isr; }
    uint8_t GetMask() const { return m_mask; }
    // ISR and the mask take the values; bits that become asserted raise the interrupt, bits
    // that stay asserted raise nothing.
    void UpdateInterrupt(uint8_t isr, uint8_t mask);
    void AssertStatus(uint8_t bits) { UpdateInterrupt(m_isr | bits, m_mask); }
    // Clears ISR bits without an update.
    void ClearStatus(uint8_t bits) { m_isr &= static_cast<uint8_t>(~bits); }

  private:
    friend class CDuartChannel;

    // Gives a new port its description; registers the port.
    bool RegisterPort(CM68kHandler* device, int index, const char* descriptionFormat, bool created);

    CDuartHost& m_host;
    bool m_idleClearsStatus;
    CDuartChannel m_channels[kChannels];
    uint8_t m_isr = 0;
    uint8_t m_mask = 0; // IMR or IER
};

template <class Port, class Device>
bool CDuartCore::RegisterPorts(Device* device, const char* descriptionFormat) {
    for (int index = 0; index < kChannels; ++index) {
        CDuartChannel& channel = m_channels[index];
        const bool created = channel.m_port == nullptr;
        if (created)
            channel.m_port = std::make_unique<Port>(device, channel);
        if (!RegisterPort(device, index, descriptionFormat, created))
            return false;
    }
    return true;
}
