/*
 * Moves DMA data one unit at a time between a device and the controller of its channel.
 * RunTransfer enters the link in the channel record, asks the controller for units until it
 * reports the end, and takes the link out again. The record is shared by both sides, so the
 * channel must be set before anything can run. Units that a link does not serve throw the bus
 * error, and the register-backed link does so for each size without a register.
 */
#include "machine/bus/M68kDmaLink.h"

#include "foundation/Trace.h"
#include "machine/cpu/M68kException.h"

namespace {

// A unit the device cannot serve: vector 2, no access flags, no address, no value.
[[noreturn]] void RaiseBusError() {
    throw CM68kException{M68kVector::kBusError, 0, 0xFFFFFFFF, 0xFFFFFFFF};
}

// The device's data register of one size; a device without one raises the bus error.
template <class T> T& DataRegister(T* reg) {
    // The pointer is fetched anew for each unit, so a device may change or withdraw its register
    // between units.
    if (reg == nullptr)
        RaiseBusError();
    return *reg;
}

} // namespace

void CM68kDmaLink::ThrowBusError() { RaiseBusError(); }

// The base never reports an end; RunTransfer itself relies on the controller's answer and the unit
// limit.
bool CM68kDmaLink::AtEnd() { return false; }
uint8_t CM68kDmaLink::ReadByte() { ThrowBusError(); }
uint16_t CM68kDmaLink::ReadWord() { ThrowBusError(); }
uint32_t CM68kDmaLink::ReadLong() { ThrowBusError(); }
void CM68kDmaLink::WriteByte(uint8_t) { ThrowBusError(); }
void CM68kDmaLink::WriteWord(uint16_t) { ThrowBusError(); }
void CM68kDmaLink::WriteLong(uint32_t) { ThrowBusError(); }

bool CM68kDmaLink::Connect() {
    if (m_channel == nullptr)
        return false;
    // Replaces a link that is already attached without telling it.
    m_channel->link = this;
    return true;
}

bool CM68kDmaLink::Disconnect() {
    if (m_channel == nullptr)
        return false;
    m_channel->link = nullptr;
    return true;
}

bool CM68kDmaLink::Step() {
    if (m_channel == nullptr || m_channel->controller == nullptr)
        return false;
    return m_channel->controller->TransferUnit(m_channel);
}

// True means that the link had a channel, not that data moved: without a controller the first Step
// ends the loop and the result is still true.
bool CM68kDmaLink::RunTransfer() {
    if (!Connect())
        return false;
    int units = 0;
    while (Step()) {
        // Only steps after which the transfer goes on are counted, so the limit is met after
        // 4194304 of them.
        if (++units == kMaxTransferUnits) {
            ErrorMessage("DMA transfer stopped after %d units", units);
            break;
        }
    }
    return Disconnect();
}

// A link displaced by another one's Connect still has its channel pointer, so the record is
// compared too.
bool CM68kDmaLink::IsConnected() const { return m_channel != nullptr && m_channel->link == this; }

// A device overrides only the pointers of the sizes it has. With just BytePointer overridden, word
// and long units raise the bus error.
uint8_t* CM68kDmaData::BytePointer() { return nullptr; }
uint16_t* CM68kDmaData::WordPointer() { return nullptr; }
uint32_t* CM68kDmaData::LongPointer() { return nullptr; }

uint8_t CM68kDmaData::ReadByte() { return DataRegister(BytePointer()); }
uint16_t CM68kDmaData::ReadWord() { return DataRegister(WordPointer()); }
uint32_t CM68kDmaData::ReadLong() { return DataRegister(LongPointer()); }
void CM68kDmaData::WriteByte(uint8_t value) { DataRegister(BytePointer()) = value; }
void CM68kDmaData::WriteWord(uint16_t value) { DataRegister(WordPointer()) = value; }
void CM68kDmaData::WriteLong(uint32_t value) { DataRegister(LongPointer()) = value; }
