/*
 * Connects a device to a DMA channel and lets the channel's controller move the data unit by unit.
 * The link's own read and write methods raise a bus error, while the data variant serves an access
 * through a register pointer of the matching width. A transfer runs as Connect, repeated Step
 * calls, then Disconnect.
 */
#include "machine/M68kDmaLink.h"

#include "machine/cpu/M68kException.h"

void CM68kDmaLink::ThrowBusError() {
    throw CM68kException{M68kVector::kBusError, 0, 0xFFFFFFFF, 0xFFFFFFFF};
}

bool CM68kDmaLink::AtEnd() { return false; }
uint8_t CM68kDmaLink::ReadByte() { ThrowBusError(); }
uint16_t CM68kDmaLink::ReadWord() { ThrowBusError(); }
uint32_t CM68kDmaLink::ReadLong() { ThrowBusError(); }
void CM68kDmaLink::WriteByte(uint8_t) { ThrowBusError(); }
void CM68kDmaLink::WriteWord(uint16_t) { ThrowBusError(); }
void CM68kDmaLink::WriteLong(uint32_t) { ThrowBusError(); }

// The channel holds one link, so connecting replaces whatever link was there.
bool CM68kDmaLink::Connect() {
    if (m_channel == nullptr)
        return false;
    m_channel->link = this;
    return true;
}

bool CM68kDmaLink::Disconnect() {
    if (m_channel == nullptr)
        return false;
    m_channel->link = nullptr;
    return true;
}

// A missing channel or controller gives false, which also ends the loop in RunTransfer.
bool CM68kDmaLink::Step() {
    if (m_channel == nullptr || m_channel->controller == nullptr)
        return false;
    return m_channel->controller->TransferUnit(m_channel);
}

bool CM68kDmaLink::RunTransfer() {
    if (!Connect())
        return false;
    // The work happens in the condition: TransferUnit is called until it returns false.
    while (Step()) {
    }
    return Disconnect();
}

bool CM68kDmaLink::IsConnected() const { return m_channel != nullptr && m_channel->link == this; }

// A null pointer means that the register has no access of this width; the read and write methods
// turn it into a bus error.
uint8_t* CM68kDmaData::BytePointer() { return nullptr; }
uint16_t* CM68kDmaData::WordPointer() { return nullptr; }
uint32_t* CM68kDmaData::LongPointer() { return nullptr; }

uint8_t CM68kDmaData::ReadByte() {
    const uint8_t* reg = BytePointer();
    if (reg == nullptr)
        ThrowBusError();
    return *reg;
}

uint16_t CM68kDmaData::ReadWord() {
    const uint16_t* reg = WordPointer();
    if (reg == nullptr)
        ThrowBusError();
    return *reg;
}

uint32_t CM68kDmaData::ReadLong() {
    const uint32_t* reg = LongPointer();
    if (reg == nullptr)
        ThrowBusError();
    return *reg;
}

void CM68kDmaData::WriteByte(uint8_t value) {
    uint8_t* reg = BytePointer();
    if (reg == nullptr)
        ThrowBusError();
    *reg = value;
}

void CM68kDmaData::WriteWord(uint16_t value) {
    uint16_t* reg = WordPointer();
    if (reg == nullptr)
        ThrowBusError();
    *reg = value;
}

void CM68kDmaData::WriteLong(uint32_t value) {
    uint32_t* reg = LongPointer();
    if (reg == nullptr)
        ThrowBusError();
    *reg = value;
}
