// The SCC68070's UART. It is also the serial port (named after the instance, "CD-i UART") through
// which the host attaches a byte stream: bytes written to UTH go to the stream at once, bytes the
// stream has ready are received through URH. Rising status bits interrupt through the PIC; a
// break on the stream resets the processor; "bootprompt" makes a space the first byte received.
#pragma once

#include "machine/chips/K70cDevice.h"
#include "machine/ports/SerialPort.h"

#include <cstdint>

class CK70cPicDevice;

class CK70cUartDevice : public CK70cDevice, public CSerialPort {
  public:
    static ClassRecord s_classRecord; // "uart"

    // USR bits.
    static constexpr uint8_t kUsrBreak = 0x80;
    static constexpr uint8_t kUsrErrors = 0xF0; // break, framing, parity, overrun
    static constexpr uint8_t kUsrTxEmpty = 0x08;
    static constexpr uint8_t kUsrTxReady = 0x04;
    static constexpr uint8_t kUsrRxReady = 0x01;

    bool Finalize() override;
    void Reset() override;
    uint8_t ReadByte(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // The host stream changed, or has input.
    void HostStreamChanged() override;
    void NotifyInput() override;

    // Raises RXRDY for a pending boot byte or a byte the stream has ready (the receiver enabled),
    // clears it otherwise; a break on the stream resets the processor.
    void PollUartReceiver();

    uint8_t GetUsr() const { return m_state.usr; }
    uint8_t GetUcr() const { return m_state.ucr; }
    bool IsReceiverEnabled() const { return m_state.receiverEnabled; }
    bool IsTransmitterEnabled() const { return m_state.transmitterEnabled; }
    uint8_t GetBootByte() const { return m_bootByte; }

  private:
    // USR takes the new value; a rising TXEMT or TXRDY asks for the transmitter interrupt, a
    // rising RXRDY for the receiver interrupt.
    void UpdateStatus(uint8_t usr);
    void WriteCommand(uint8_t value);

    struct State {
        uint8_t umr = 0x20; // mode (writes ignored)
        uint8_t usr = 0x06; // status
        uint8_t ucs = 0x08; // clock select (writes ignored)
        uint8_t ucr = 0x80; // command, bit 7 always set
        bool receiverEnabled = false;
        bool transmitterEnabled = false;
    };
    State m_state;
    uint8_t m_uth = 0;               // last byte written for transmission; kept across resets
    uint8_t m_urh = 0;               // last byte received; kept across resets
    uint8_t m_bootByte = 0;          // delivered before any host byte; 0 = none
    CK70cPicDevice* m_pic = nullptr; // found at reset; may be none
};
