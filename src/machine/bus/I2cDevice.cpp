/*
 * Moves byte blocks between a device's buffers and the emulated I2C bus, one byte per bus event.
 * Arming a transfer only records a buffer and a count, and may start an idle bus; BusEvent then
 * does the work through the virtual address, receive and transmit steps. A count of -1 means not
 * armed, and reception and transmission are tracked separately, so both can be armed at once.
 */
#include "machine/bus/I2cDevice.h"

#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/I2cBus.h"
#include "machine/cpu/M68kEmulator.h"

bool CI2cDevice::ParseAttribute(CStringScanner& scanner) {
    const char* start = scanner.GetCursor();
    if (scanner.MatchKeyword("addr=", "")) {
        unsigned address = 0;
        if (!scanner.Scan("%x", &address)) {
            // Back at the keyword, so that the error names the attribute.
            scanner.SetCursor(start);
            return false;
        }
        SetAddress(static_cast<uint8_t>(address));
        return true;
    }
    return CM68kHandler::ParseAttribute(scanner);
}

// Returns the separator the next attribute needs, so a derived class can carry on the same line.
// Address 0 is the default and is left out.
const char* CI2cDevice::FormatAttributes(CStringFormatter& out, const char* separator) {
    const char* sep = CM68kHandler::FormatAttributes(out, separator);
    if (m_address != 0) {
        out.Printf("%saddr=%x", sep, m_address);
        sep = " ";
    }
    return sep;
}

bool CI2cDevice::Finalize() {
    const ClassRecord* record = GetClass();
    CPort::SetName(record != nullptr ? CStr(record->shortName) : CM68kHandler::GetName());
    CPort::SetDescription(record != nullptr ? CStr(record->description) : CStr());
    CM68kEmulator* emulator = GetEmulator();
    return emulator != nullptr && emulator->AddDataPort(this);
}

void CI2cDevice::Poll() {}

// Null when the port is unattached or its bus is of another type, so callers test the result.
CI2cBus* CI2cDevice::GetI2cBus() const { return dynamic_cast<CI2cBus*>(GetBus()); }

bool CI2cDevice::MatchAddress(uint8_t address) {
    // Masking bit 0 drops the direction flag: a device at A0 matches both A0 and A1.
    return m_address == 0 || address == 0 || m_address == (address & 0xFE);
}

namespace {

// One byte of a transfer has moved: a count that falls below 1 disarms the transfer.
void CountDown(int32_t& count) {
    // Skips 0, which would still count as armed: 2 goes to 1, then to -1.
    if (--count < 1)
        count = -1;
}

} // namespace

bool CI2cDevice::ReceiveByte(uint8_t byte) {
    if (GetI2cBus() == nullptr)
        return false;
    if (m_receiveBuffer != nullptr && m_receiveCount > 0)
        *m_receiveBuffer++ = byte;
    // Counts even when nothing was stored, so a null buffer discards n bytes and still ends.
    CountDown(m_receiveCount);
    return true;
}

bool CI2cDevice::TransmitByte() {
    CI2cBus* bus = GetI2cBus();
    if (bus == nullptr)
        return false;
    if (m_transmitBuffer != nullptr && m_transmitCount > 0)
        bus->Transmit(this, *m_transmitBuffer++);
    CountDown(m_transmitCount);
    return true;
}

void CI2cDevice::BusEvent() {
    CI2cBus* bus = GetI2cBus();
    if (bus == nullptr)
        return;
    if ((bus->GetLines() & CI2cBus::kDataClock) != 0) {
        // Steps in order; the first that fails ends them.
        bool go = true;
        uint8_t byte = 0;
        // With a count of 0 the byte is taken as the address; a mismatch ends this event's steps.
        if (bus->GetCount() == 0)
            go = bus->Receive(this, &byte, 1) && MatchAddress(byte);
        if (go && IsReceiving())
            go = bus->Receive(this, &byte, 1) && ReceiveByte(byte);
        if (go && IsTransmitting())
            TransmitByte();
    }
    // Starts a transmission that was armed while the bus was busy, once all lines are clear.
    if (bus->GetLines() == 0 && IsTransmitting())
        bus->Start(this);
}

bool CI2cDevice::StartReceive(uint8_t* buffer, int n) {
    if (IsReceiving())
        return false;
    m_receiveBuffer = buffer;
    m_receiveCount = n;
    Trace("I2C RECEIVE [%d]", n);
    return true;
}

bool CI2cDevice::StartTransmit(const uint8_t* buffer, int n) {
    if (IsTransmitting())
        return false;
    m_transmitBuffer = buffer;
    m_transmitCount = n;
    // The dump is built only while tracing is on.
    if (IsTraceOn()) {
        CStringFormatter bytes;
        for (int i = 0; buffer != nullptr && i < n; ++i)
            bytes.Printf(" %02X", buffer[i]);
        Trace("I2C TRANSMIT%s [%d]", bytes.GetText().GetText(), n);
    }
    CI2cBus* bus = GetI2cBus();
    if (bus == nullptr)
        return false;
    if (bus->GetLines() == 0)
        bus->Start(this);
    return true;
}

void CI2cDevice::ResetTransfers() {
    m_receiveBuffer = nullptr;
    m_receiveCount = -1;
    m_transmitBuffer = nullptr;
    m_transmitCount = -1;
}
