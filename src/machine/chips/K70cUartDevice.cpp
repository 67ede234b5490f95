/*
 * Connects the UART registers to a serial stream of the host. Nothing is timed: a write of UTH
 * sends its byte at once, and a read of URH fetches the next byte from the stream.
 * PollUartReceiver brings the receiver-ready bit in line with the waiting input after a host
 * notification, a receiver command or a read, and UpdateStatus turns status bits that go from 0 to
 * 1 into PIC requests. Code that wants another interrupt must therefore clear the bit first.
 */
#include "machine/chips/K70cUartDevice.h"

#include "foundation/Serial.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/CurrentSettings.h"
#include "machine/chips/K70cPicDevice.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

enum class Reg : uint32_t {
    UMR = 0x01,
    USR = 0x03,
    UCS = 0x05,
    UCR = 0x07,
    UTH = 0x09,
    URH = 0x0B,
};

constexpr uint32_t kByteRw = 0x19;

const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::UMR), kByteRw, "UMR",   "UART Mode Register"            },
    {0x60002,            0,       "MODE",  "Channel Mode"                  },
    {0x40001,            0,       "CTSEN", "CTSN Enable TxD"               },
    {0x30001,            0,       "PAREN", "Parity Enable"                 },
    {0x20001,            0,       "EVEN",  "Parity Type"                   },
    {0x10001,            0,       "2STOP", "Stop Bits"                     },
    {0x00001,            0,       "8BITS", "Char Length"                   },
    {uint32_t(Reg::USR), kByteRw, "USR",   "UART Status Register"          },
    {0x70001,            0,       "BREAK", "Received Break"                },
    {0x60001,            0,       "FERR",  "Framing Error"                 },
    {0x50001,            0,       "PERR",  "Parity Error"                  },
    {0x40001,            0,       "OVRUN", "Overrun Error"                 },
    {0x30001,            0,       "TXEMT", "Transmitter Empty"             },
    {0x20001,            0,       "TXRDY", "Transmitter Ready"             },
    {0x00001,            0,       "RXRDY", "Receiver Ready"                },
    {uint32_t(Reg::UCS), kByteRw, "UCS",   "UART Clock Select Register"    },
    {0x70001,            0,       "XCLK",  "Clock Source"                  },
    {uint32_t(Reg::UCR), kByteRw, "UCR",   "UART Command Register"         },
    {0x40003,            0,       "CMD",   "Command"                       },
    {0x20002,            0,       "TXD",   "TxD Control"                   },
    {0x00002,            0,       "RXD",   "RxD Control"                   },
    {uint32_t(Reg::UTH), kByteRw, "UTH",   "UART Transmit Holding Register"},
    {uint32_t(Reg::URH), kByteRw, "URH",   "UART Receive Holding Register" },
    {0,                  0,       nullptr, nullptr                         },
};

CM68kHandler* CreateUart() { return new CK70cUartDevice; }

constexpr int kReceiverControlLine = 1; // on while the receiver is enabled

} // namespace

ClassRecord CK70cUartDevice::s_classRecord = {
    CreateUart, ClassKind::kDevice, "uart", "68070 UART Serial Interface", nullptr, {0xFFFFFFF0}};

const RegisterDescription* CK70cUartDevice::GetRegisterTable() { return kRegisters; }

bool CK70cUartDevice::Finalize() {
    m_bootByte = 0;
    m_pic = nullptr;
    SetDescription(CStr("CD-i UART"));
    return RegisterPort(this, nullptr);
}

void CK70cUartDevice::Reset() {
    m_state = State{};
    CM68kEmulator* emulator = GetEmulator();
    m_pic = emulator != nullptr ? static_cast<CK70cPicDevice*>(emulator->FindDeviceByClass(
                                      &CK70cPicDevice::s_classRecord, 0))
                                : nullptr;
    // The boot byte lies outside m_state and waits until the program reads URH with the receiver
    // enabled. It is delivered ahead of any input from the stream.
    if (HasCurrentSetting("bootprompt"))
        m_bootByte = 0x20; // a space makes the player stop at its options prompt
}

void CK70cUartDevice::HostStreamChanged() { PollUartReceiver(); }

void CK70cUartDevice::NotifyInput() { PollUartReceiver(); }

void CK70cUartDevice::UpdateStatus(uint8_t usr) {
    // Only bits that were 0 before count. Both transmitter bits rising together make one request,
    // and a bit that was already set makes none. Code that merely clears bits writes usr directly,
    // as a falling bit never interrupts.
    const uint8_t rose = usr & uint8_t(~m_state.usr);
    m_state.usr = usr;
    if (m_pic == nullptr)
        return;
    if ((rose & (kUsrTxEmpty | kUsrTxReady)) != 0)
        m_pic->RaiseInput(3, CK70cPicDevice::kSourceUartTransmitter);
    if ((rose & kUsrRxReady) != 0)
        m_pic->RaiseInput(2, CK70cPicDevice::kSourceUartReceiver);
}

void CK70cUartDevice::PollUartReceiver() {
    // A waiting boot byte stands in for input, so the stream is not looked at until it has been
    // read.
    if (m_bootByte != 0) {
        if ((m_state.usr & kUsrRxReady) == 0)
            UpdateStatus(m_state.usr | kUsrRxReady);
        return;
    }
    CSerial* stream = GetSerial();
    if (stream == nullptr)
        return;
    stream->SetControlLine(kReceiverControlLine, m_state.receiverEnabled ? 1 : 0);
    const int available = stream->ReadAvailable();
    if (available > 0 && m_state.receiverEnabled) {
        // Ready is raised once per waiting byte; further notifications before the program reads it
        // cause no new interrupt.
        if ((m_state.usr & kUsrRxReady) == 0)
            UpdateStatus(m_state.usr | kUsrRxReady);
    } else {
        m_state.usr &= uint8_t(~kUsrRxReady);
    }
    // A break from the host resets the machine, whether the receiver is enabled or not. It is
    // consumed first, so that the next poll does not find it again.
    if (available == CSerial::kResultBreak) {
        stream->ReadByte(); // consumes the break
        if (CM68kEmulator* emulator = GetEmulator())
            emulator->RequestReset();
    }
}

uint8_t CK70cUartDevice::ReadByte(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::UMR:
        return m_state.umr;
    case Reg::USR:
        return m_state.usr;
    case Reg::UCS:
        return m_state.ucs;
    case Reg::UCR:
        return m_state.ucr;
    case Reg::UTH:
        return m_uth;
    case Reg::URH:
        // With the receiver off, or for a peek, the last byte is returned again and the stream is
        // left alone.
        if (!m_state.receiverEnabled || IsPeek())
            return m_urh;
        // Clearing ready here lets the poll below raise it again if more input waits, which gives
        // the program one interrupt per byte.
        m_state.usr &= uint8_t(~kUsrRxReady);
        if (m_bootByte != 0) {
            m_urh = m_bootByte;
            m_bootByte = 0;
            TraceDeviceAccess("URH <= %02X BOOT", m_urh);
        } else if (CSerial* stream = GetSerial();
                   stream != nullptr && stream->ReadAvailable() > 0) {
            const int byte = stream->ReadByte();
            // A negative result is not a byte, so URH keeps its previous value.
            if (byte >= 0) {
                m_urh = uint8_t(byte);
                TraceDeviceAccess("URH <= %02X", m_urh);
            }
        }
        PollUartReceiver();
        return m_urh;
    }
    RaiseBusError();
}

void CK70cUartDevice::WriteByte(uint32_t offset, uint8_t value) {
    switch (Reg(offset)) {
    // Writes to these registers are accepted and dropped without a bus error, so UMR and UCS keep
    // their reset values.
    case Reg::UMR:
    case Reg::USR:
    case Reg::UCS:
    case Reg::URH:
        return;
    case Reg::UCR:
        WriteCommand(value);
        return;
    case Reg::UTH: {
        // Transmission is immediate, so every write raises the transmitter interrupt, whether
        // the transmitter is enabled or not.
        m_state.usr &= uint8_t(~(kUsrTxEmpty | kUsrTxReady));
        m_uth = value;
        CSerial* stream = GetSerial();
        // With the transmitter off the byte stays readable in UTH but does not reach the stream.
        if (m_state.transmitterEnabled && stream != nullptr)
            stream->WriteByte(value);
        // Both bits were cleared above, so UpdateStatus sees them rise and makes one request.
        UpdateStatus(m_state.usr | kUsrTxEmpty | kUsrTxReady);
        return;
    }
    }
    RaiseBusError();
}

// The three fields are handled in a fixed order: command, transmitter, receiver. One write can
// thus reset and enable: 0x25 resets the receiver (0x20), enables the transmitter (0x04) and then
// enables the receiver again (0x01).
void CK70cUartDevice::WriteCommand(uint8_t value) {
    Trace("UART UCR %02X", value);
    // Bit 7 of UCR reads back as 1 whatever was written.
    m_state.ucr = value | 0x80;
    switch (value & 0x70) {
    case 0x20: // reset receiver
        m_state.usr &= uint8_t(~kUsrRxReady);
        m_state.ucr &= uint8_t(~0x03);
        m_state.receiverEnabled = false;
        PollUartReceiver();
        break;
    case 0x30: // reset transmitter
        m_state.usr &= uint8_t(~(kUsrTxEmpty | kUsrTxReady));
        m_state.ucr &= uint8_t(~0x0C);
        m_state.transmitterEnabled = false;
        break;
    case 0x40: // reset error status
        m_state.usr &= uint8_t(~kUsrErrors);
        break;
    default: // the other commands change nothing the model keeps
        break;
    }
    switch (value & 0x0C) {
    case 0x04:
        m_state.transmitterEnabled = true;
        // Enabling interrupts only if ready was clear; enabling a transmitter that is already
        // ready makes no request.
        UpdateStatus(m_state.usr | kUsrTxReady);
        break;
    case 0x08:
        m_state.usr &= uint8_t(~(kUsrTxEmpty | kUsrTxReady));
        m_state.transmitterEnabled = false;
        break;
    // Enable and disable together contradict each other, so the transmitter keeps its state.
    case 0x0C:
        WarningMessage("BAD UART UCR_TXD %02X", m_state.ucr);
        break;
    default:
        break;
    }
    switch (value & 0x03) {
    case 0x01:
        m_state.receiverEnabled = true;
        // The poll must follow the flag, which it tests. Input that arrived while the receiver was
        // off is then reported at once.
        PollUartReceiver();
        break;
    case 0x02:
        m_state.usr &= uint8_t(~kUsrRxReady);
        m_state.receiverEnabled = false;
        // With a stream attached and no boot byte waiting, this poll also switches the receiver's
        // control line off.
        PollUartReceiver();
        break;
    // As for the transmitter, the contradictory pair only warns.
    case 0x03:
        WarningMessage("BAD UART UCR_RXD %02X", m_state.ucr);
        break;
    default:
        break;
    }
}
