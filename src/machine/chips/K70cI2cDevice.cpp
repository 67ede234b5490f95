/*
 * Plays both ends of an I2C bus between the processor and a pointing device. Pointer changes from
 * the host become packets, StartI2cReceive arms one as a reception, and Poll starts it by marking
 * the bus busy and raising an interrupt. From there the processor drives the transfer: reading IDR
 * hands over one byte and loads the next with a new interrupt, until none is left and the bus is
 * released. All this runs on m_state, which holds one reception at a time, and no pointer packet
 * goes out before the processor has sent 0x54.
 */
#include "machine/chips/K70cI2cDevice.h"

#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/K70cPicDevice.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/sinks/Pointer.h"

#include <algorithm>

namespace {

enum class Reg : uint32_t {
    IDR = 0x01,
    IAR = 0x03,
    ISR = 0x05,
    ICR = 0x07,
    ICCR = 0x09,
};

constexpr uint32_t kByteRw = 0x19;

const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::IDR),  kByteRw, "IDR",   "I2C Data Register"         },
    {uint32_t(Reg::IAR),  kByteRw, "IAR",   "I2C Address Register"      },
    {uint32_t(Reg::ISR),  kByteRw, "ISR",   "I2C Status Register"       },
    {uint32_t(Reg::ICR),  kByteRw, "ICR",   "I2C Control Register"      },
    {uint32_t(Reg::ICCR), kByteRw, "ICCR",  "I2C Clock Control Register"},
    {0,                   0,       nullptr, nullptr                     },
};

CM68kHandler* CreateI2c() { return new CK70cI2cDevice; }

constexpr uint8_t kReportCommand = 0x54;
// The pointing device's answer to the report command.
constexpr uint8_t kCommandReply[] = {0x54, 0x01};
constexpr int kCommandReplyDelay = 5;

// The host's pointer area of 768 x 560 spans 0 to 1023 on both axes.
constexpr int kHostWidth = 768;
constexpr int kHostHeight = 560;
constexpr int kScaledMax = 1023;

// Maps 0 to size - 1 onto 0 to 1023, rounding down: position 384 of 768 gives 384 * 1023 / 767 =
// 512. The size must be above 1, since size - 1 is the divisor.
int Scale(int position, int size) {
    // Positions outside the host area are reported at its edge.
    const int clamped = std::clamp(position, 0, size - 1);
    return clamped * kScaledMax / (size - 1);
}

} // namespace

ClassRecord CK70cI2cDevice::s_classRecord = {
    CreateI2c, ClassKind::kDevice, "i2c", "68070 I2C Serial Interface", nullptr, {0xFFFFFFF0}};

const RegisterDescription* CK70cI2cDevice::GetRegisterTable() { return kRegisters; }

bool CK70cI2cDevice::Finalize() {
    SetDescription(CStr("68070 I2C"));
    return RegisterPort(this, nullptr);
}

void CK70cI2cDevice::Reset() {
    // Clears the reporting flag too, so the processor must send 0x54 again. The last reported
    // values return to -1, which no scaled position or button mask can equal, so the first report
    // after that is never taken for a repeat.
    m_state = State{};
    CM68kEmulator* emulator = GetEmulator();
    m_pic = emulator != nullptr ? static_cast<CK70cPicDevice*>(emulator->FindDeviceByClass(
                                      &CK70cPicDevice::s_classRecord, 0))
                                : nullptr;
    SetPollPeriod(kPollClocks);
}

void CK70cI2cDevice::SourceConnected() { SendI2cPointerPacket(); }

void CK70cI2cDevice::PointerChanged() { SendI2cPointerPacket(); }

// Poll puts the delay back to -1 when the transfer starts, so data and count are what keep this
// true until ReadData ends the transfer.
bool CK70cI2cDevice::IsReceptionArmed() const {
    return m_state.delay >= 0 || m_state.data != nullptr || m_state.count > 0;
}

void CK70cI2cDevice::RaiseInterrupt() {
    if (m_pic != nullptr)
        m_pic->RaiseInput(6, CK70cPicDevice::kSourceI2c);
}

void CK70cI2cDevice::StartI2cReceive(int delay, const uint8_t* bytes, int count) {
    if (IsReceptionArmed()) {
        Trace("I2C OVFL");
        return;
    }
    if (IsTraceCategoryOn(kTraceI2c)) {
        CStringFormatter text;
        for (int i = 0; i < count; ++i)
            text.Printf(" %02X", bytes[i]);
        TraceI2c("I2C SETRCV%s", text.GetText().GetText());
    }
    m_state.delay = delay;
    // Only the pointer is kept, so the bytes must stay valid and unchanged until the last one is
    // read. The constant reply and the packet buffer in m_state both meet this.
    m_state.data = bytes;
    m_state.count = count;
    // Starts the transfer within this call unless the bus is busy; in that case the reception
    // stays armed for a later poll.
    if (delay == 0)
        Poll();
}

void CK70cI2cDevice::Poll() {
    // This call can come back into Poll through StartI2cReceive. It does not loop, because the
    // button packet clears buttonsOwed before it is armed.
    if (m_state.buttonsOwed)
        SendI2cPointerPacket();
    // The delay does not count down while the bus is busy, so the reply to a command waits for the
    // processor's STOP.
    if ((m_state.isr & kIsrBusBusy) != 0 || !IsReceptionArmed())
        return;
    // A delay of 5 is taken to 4, 3, 2 and 1 by four polls that return here; the fifth makes it 0
    // and goes on. A delay of 0 goes on at once.
    if (m_state.delay > 0 && --m_state.delay >= 1)
        return;
    // The pointing device takes the bus and addresses the SCC68070 as its slave receiver.
    Trace("I2C POLL ISR=%02X", m_state.isr);
    // The first byte the processor reads is its own address with bit 0 clear, the I2C mark of a
    // write to the slave, and not packet data.
    m_state.idr = m_state.iar & 0xFE;
    m_state.delay = -1;
    // Keeps bits 3, 1 and 0 and clears master, transmitter and no-pending. From the idle value
    // 0x10 this gives 0x24: a slave receiver, addressed, with an interrupt pending.
    m_state.isr = (m_state.isr & 0x0B) | kIsrBusBusy | kIsrAddressed;
    RaiseInterrupt();
}

uint8_t CK70cI2cDevice::ReadData() {
    const uint8_t value = m_state.idr;
    Trace("I2C IDR => $%02X", value);
    const uint8_t before = m_state.isr;
    // Reading the data acknowledges the interrupt; the branch below makes it pending again if
    // another byte follows.
    m_state.isr = (m_state.isr & 0xF3) | kIsrNoPending;
    if ((before & 0xE0) == kIsrBusBusy) { // bus busy, slave receiver
        if (m_state.count > 0 && m_state.data != nullptr) {
            // A 4-byte packet takes five reads: the first returns the address and loads byte 1,
            // the fifth returns byte 4, finds the count at 0 and ends the transfer without an
            // interrupt.
            m_state.idr = *m_state.data++;
            --m_state.count;
            TraceI2c("I2C RECV $%02x", m_state.idr);
            m_state.isr &= uint8_t(~kIsrNoPending);
            RaiseInterrupt();
        } else {
            m_state.isr &= uint8_t(~(kIsrBusBusy | 0x08 | kIsrAddressed)); // the transfer ends
            m_state.data = nullptr;
            m_state.count = 0;
        }
    }
    return value;
}

void CK70cI2cDevice::WriteData(uint8_t value) {
    Trace("I2C IDR $%02X", value);
    m_state.idr = value;
    m_state.isr = (m_state.isr & 0xF3) | kIsrNoPending;
    if ((m_state.isr & kIsrTransmitter) == 0)
        return;
    m_state.isr &= 0xE3; // the byte is sent at once: interrupt pending
    RaiseInterrupt();
    TraceI2c("I2C SEND $%02x", value);
    // The command is not answered while a reception is armed or running. Otherwise the armed reply
    // holds back pointer packets until it has been read, even though reporting is on from here.
    if (value == kReportCommand && m_state.data == nullptr) {
        StartI2cReceive(kCommandReplyDelay, kCommandReply, int(sizeof kCommandReply));
        m_state.reporting = true;
    }
}

void CK70cI2cDevice::WriteStatus(uint8_t value) {
    Trace("I2C ISR $%02X", value);
    const uint8_t old = m_state.isr;
    const uint8_t next = value & (old | 0xEF); // bit 4 can be cleared but not set
    const int master = (next >> 7) & 1;
    const int transmitter = (next >> 6) & 1;
    if ((next & kIsrBusBusy) != 0 && (old & kIsrBusBusy) == 0) {
        Trace("I2C START MST=%d TRX=%d", master, transmitter);
        // START and STOP are recognized by the change of the busy bit alone. Both clear bit 1, and
        // STOP also leaves transmitter mode.
        m_state.isr = next & 0xFD;
        TraceI2c("I2C START");
    } else if ((next & kIsrBusBusy) == 0 && (old & kIsrBusBusy) != 0) {
        Trace("I2C STOP MST=%d TRX=%d", master, transmitter);
        m_state.isr = next & 0xBD;
        TraceI2c("I2C STOP");
    } else {
        m_state.isr = next;
    }
}

uint8_t CK70cI2cDevice::ReadByte(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::IDR:
        // A peek must not advance the transfer, which ReadData would do.
        if (IsPeek())
            return m_state.idr;
        return ReadData();
    case Reg::IAR:
        return m_state.iar;
    case Reg::ISR:
        if (!IsPeek())
            Trace("I2C ISR => $%02X", m_state.isr);
        return m_state.isr;
    case Reg::ICR:
        return m_state.icr;
    case Reg::ICCR:
        return m_state.iccr;
    }
    RaiseBusError();
}

void CK70cI2cDevice::WriteByte(uint32_t offset, uint8_t value) {
    switch (Reg(offset)) {
    case Reg::IDR:
        WriteData(value);
        return;
    case Reg::IAR:
        Trace("I2C IAR $%02X", value);
        m_state.iar = value;
        return;
    case Reg::ISR:
        WriteStatus(value);
        return;
    case Reg::ICR:
        Trace("I2C ICR $%02X", value);
        m_state.icr = value;
        return;
    case Reg::ICCR:
        Trace("I2C ICCR $%02X", value);
        m_state.iccr = value;
        return;
    }
    RaiseBusError();
}

void CK70cI2cDevice::SendI2cPointerPacket() {
    const CPointer* pointer = GetPointer();
    // The packet buffer may still be in delivery while data is set, so it must not be rewritten
    // then.
    if (pointer == nullptr || !m_state.reporting || m_state.data != nullptr)
        return;
    const int x = Scale(pointer->GetX(), kHostWidth);
    const int y = Scale(pointer->GetY(), kHostHeight);
    const int buttons = static_cast<int>(pointer->GetState() & 3);
    uint8_t* packet = m_state.packet;
    packet[0] = 0x28;
    if (!m_state.buttonsOwed && (x != m_state.lastX || y != m_state.lastY)) {
        // The top two bits of each coordinate share this byte. For x = 512 (0x200) and y = 300
        // (0x12C) the bytes are 0x49, 0x00 and 0x2C.
        packet[1] = uint8_t(0x40 | ((x >> 8) & 3) << 2 | ((y >> 8) & 3));
        packet[2] = uint8_t(x & 0xFF);
        packet[3] = uint8_t(y & 0xFF);
        m_state.lastX = x;
        m_state.lastY = y;
        // A packet carries either position or buttons. When both changed, the position goes first
        // and the debt makes a later Poll send the buttons, ahead of any newer position.
        if (buttons != m_state.lastButtons)
            m_state.buttonsOwed = true;
        StartI2cReceive(0, packet, 4);
    } else if (m_state.buttonsOwed || buttons != m_state.lastButtons) {
        packet[1] = uint8_t(0x10 | buttons); // button 1 is bit 0, button 2 bit 1
        m_state.lastButtons = buttons;
        m_state.buttonsOwed = false;
        StartI2cReceive(0, packet, 2);
    }
}
