/*
 * Moves bytes between two serial channels and their host streams and turns status changes into
 * interrupts. A port notification, a receive-register read or a receiver enable leads to
 * CheckReceiver, which compares the stream with the status register; it and the transmitter report
 * through AssertStatus to UpdateInterrupt, which calls the host for newly asserted bits. The ISR
 * and mask are shared by both channels, each using its own bits. ClearStatus bypasses the host, so
 * clearing a bit raises nothing.
 */
#include "machine/chips/DuartCore.h"

#include "foundation/Serial.h"
#include "machine/bus/M68kHandler.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstdio>

namespace {

constexpr int kBreak = -4; // what a host stream reports for a break
constexpr uint8_t kTransmitterBits =
    CDuartChannel::kSrTransmitterReady | CDuartChannel::kSrTransmitterEmpty;

} // namespace

void CDuartSerialPort::HostStreamChanged() { m_channel.CheckReceiver(); }

void CDuartSerialPort::NotifyInput() { m_channel.CheckReceiver(); }

int CDuartSerialPort::GetChannelIndex() const { return m_channel.GetIndex(); }

// ---------------------------------------------------------------------------------------------
// Channels

void CDuartChannel::CheckReceiver() {
    CSerial* stream = GetStream();
    if (stream == nullptr)
        return;
    // Picks the channel's own receiver bit: $07 & $22 = $02 for A, $70 & $22 = $20 for B.
    const uint8_t receiverBit = GetIsrBits() & 0x22;
    const int available = stream->ReadAvailable();
    if (registers.receiverEnabled && available > 0) {
        // Asserted on the change to ready, so repeated notifications for a byte still waiting do
        // not assert it again.
        if ((registers.sr & kSrReceiverReady) == 0) {
            registers.sr |= kSrReceiverReady;
            m_core.AssertStatus(receiverBit);
        }
    } else {
        registers.sr &= static_cast<uint8_t>(~kSrReceiverReady);
        if (m_core.m_idleClearsStatus)
            m_core.ClearStatus(receiverBit);
    }
    if (available == kBreak) {
        // The break is negative and so took the not-ready path above; reading it removes it before
        // the reset is requested.
        stream->ReadByte();
        if (CM68kEmulator* emulator = m_core.m_host.GetDuartEmulator())
            emulator->RequestReset();
    }
}

uint8_t CDuartChannel::ReadReceiver(bool peek) {
    if (registers.receiverEnabled && !peek) {
        // Cleared without an interrupt update: the check below raises a new byte again.
        registers.sr &= static_cast<uint8_t>(~kSrReceiverReady);
        m_core.ClearStatus(GetIsrBits() & 0x22);
        CSerial* stream = GetStream();
        if (stream != nullptr && stream->ReadAvailable() > 0) {
            const int byte = stream->ReadByte();
            // A negative result is no data byte and leaves the last received one in place.
            if (byte >= 0)
                m_lastReceived = static_cast<uint8_t>(byte);
        }
        CheckReceiver();
    }
    return m_lastReceived;
}

void CDuartChannel::Transmit(uint8_t value) {
    if (!registers.transmitterEnabled)
        return;
    if (CSerial* stream = GetStream()) {
        stream->WriteByte(value);
    } else {
        std::fputc(value, stdout);
        std::fflush(stdout);
    }
    // The byte counts as sent at once, so the transmitter is ready and empty again as soon as the
    // write returns.
    registers.sr |= kTransmitterBits;
    m_core.AssertStatus(GetIsrBits() & 0x11);
}

void CDuartChannel::ApplyEnables(uint8_t command) {
    // Each disable bit is handled before its enable bit, so a command with both set ends with that
    // half enabled.
    if (command & 0x08) {
        registers.sr &= static_cast<uint8_t>(~kTransmitterBits);
        registers.transmitterEnabled = false;
    }
    if (command & 0x04) {
        registers.sr |= kSrTransmitterReady;
        registers.transmitterEnabled = true;
        m_core.AssertStatus(GetIsrBits() & 0x11);
    }
    if (command & 0x02) {
        // Keeps the two transmitter bits and drops the rest, receiver-ready and the error bits
        // included.
        registers.sr &= kTransmitterBits;
        registers.receiverEnabled = false;
    }
    if (command & 0x01) {
        // Bytes that arrived while the receiver was off are ready at once; otherwise they would
        // wait for the stream's next notification, which may never come.
        registers.receiverEnabled = true;
        CheckReceiver();
    }
}

void CDuartChannel::ResetReceiver() {
    registers.sr &= kTransmitterBits;
    registers.receiverEnabled = false;
}

void CDuartChannel::ResetTransmitter() {
    registers.sr &= static_cast<uint8_t>(~kTransmitterBits);
    registers.transmitterEnabled = false;
}

void CDuartChannel::ResetErrorStatus() { registers.sr &= 0x0F; }

// Bit $04 for channel A, $40 for B.
void CDuartChannel::ResetBreakChange() { m_core.ClearStatus(GetIsrBits() & 0x44); }

// ---------------------------------------------------------------------------------------------
// The core

CDuartCore::CDuartCore(CDuartHost& host, bool idleClearsStatus)
    : m_host(host), m_idleClearsStatus(idleClearsStatus), m_channels{CDuartChannel(*this, 0),
                                                                     CDuartChannel(*this, 1)} {}

CDuartCore::~CDuartCore() {
    // The streams are detached while the channels still exist, since the ports hold references to
    // them.
    for (CDuartChannel& channel : m_channels) {
        if (channel.m_port != nullptr)
            channel.m_port->SetSerial(nullptr);
    }
}

bool CDuartCore::RegisterPort(CM68kHandler* device, int index, const char* descriptionFormat,
                              bool created) {
    CDuartSerialPort* port = m_channels[index].m_port.get();
    // A port that already exists keeps its description and is just registered again.
    if (created) {
        char description[64];
        std::snprintf(description, sizeof description, descriptionFormat, 'A' + index);
        port->SetDescription(description);
    }
    return device->RegisterPort(port, index == 0 ? "a" : "b");
}

void CDuartCore::UnregisterPorts(CM68kEmulator* emulator) {
    for (CDuartChannel& channel : m_channels) {
        if (channel.m_port != nullptr && emulator != nullptr)
            emulator->RemoveDataPort(channel.m_port.get());
    }
}

// Written directly rather than through UpdateInterrupt, so a reset raises no interrupt. The ports
// and their streams stay attached.
void CDuartCore::Reset() {
    m_isr = 0;
    m_mask = 0;
    for (CDuartChannel& channel : m_channels)
        channel.registers = CDuartChannel::Registers{};
}

void CDuartCore::UpdateInterrupt(uint8_t isr, uint8_t mask) {
    // Edge detection on the masked bits: ISR going from $02 to $03 under mask $03 raises for $01.
    // Unmasking a bit that is already set counts as an edge too. The new values are stored before
    // the host is called, so it sees them.
    const uint8_t before = m_isr & m_mask;
    m_isr = isr;
    m_mask = mask;
    if ((isr & mask & ~before) != 0)
        m_host.RaiseDuartInterrupt();
}
