// Base of a peripheral on the emulated I2C bus: a handler with an I2C address that is also a port
// attached to the bus. A device arms one reception and one transmission of a byte block; the bus
// events then move the bytes one at a time.
#pragma once

#include "machine/bus/M68kHandler.h"
#include "machine/ports/I2cPort.h"

#include <cstdint>

class CI2cBus;

class CI2cDevice : public CM68kHandler, public CI2cPort {
  public:
    CI2cDevice() = default;
    // The port part detaches from its bus first, then the handler part goes.
    ~CI2cDevice() override = default;

    // "addr=" and a hexadecimal number (bit 0 is cleared), else the handler attributes.
    bool ParseAttribute(CStringScanner& scanner) override;
    const char* FormatAttributes(CStringFormatter& out, const char* separator) override;
    // Names the port after the class and adds it to the emulator's data ports.
    bool Finalize() override;
    void Poll() override;

    // Whether an address byte selects this device: its own address (either direction), the
    // general call 0, or any byte when the device's address is 0.
    virtual bool MatchAddress(uint8_t address);
    // Stores one received byte into the armed reception; false without a bus.
    virtual bool ReceiveByte(uint8_t byte);
    // Puts the next byte of the armed transmission on the bus; false without a bus.
    virtual bool TransmitByte();

    // The bus changed: take the address or a data byte, or send the next one.
    void BusEvent() override;

    // Arms a reception of n bytes into the buffer (not owned); false when one is armed.
    bool StartReceive(uint8_t* buffer, int n);
    // Arms a transmission of n bytes and starts the bus when it is idle; false when one is
    // armed or there is no bus (the new one stays armed then).
    bool StartTransmit(const uint8_t* buffer, int n);
    void ResetTransfers();

    uint8_t GetAddress() const { return m_address; }
    void SetAddress(uint8_t address) { m_address = static_cast<uint8_t>(address & 0xFE); }
    bool IsReceiving() const { return m_receiveCount >= 0; }
    bool IsTransmitting() const { return m_transmitCount >= 0; }
    int GetReceiveCount() const { return m_receiveCount; }
    int GetTransmitCount() const { return m_transmitCount; }

  protected:
    // The bus this port is attached to, when it is the I2C bus model.
    CI2cBus* GetI2cBus() const;

  private:
    uint8_t m_address = 0;                     // bit 0 clear; 0 answers every address
    uint8_t* m_receiveBuffer = nullptr;        // not owned
    int32_t m_receiveCount = -1;               // bytes still expected; -1 none armed
    const uint8_t* m_transmitBuffer = nullptr; // not owned; the next byte to send
    int32_t m_transmitCount = -1;              // bytes still to send; -1 none armed
};
