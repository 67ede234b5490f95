// The interrupt operations of handlers: requests into the emulator's 15 slots.
#include "foundation/Trace.h"
#include "machine/bus/M68kHandler.h"
#include "machine/cpu/M68kEmulator.h"

// The single way into the emulator's slots for the operations below. Both ranges are checked
// before anything changes; level 0 is allowed because ClearDeviceInterrupt uses it.
bool CM68kHandler::RequestSlot(int slot, int level, int vector, bool clearOnAck) {
    if (slot < 0 || slot >= kInterruptSlots) {
        ErrorMessage("Interrupt slot %d out of range (0 to %d)", slot, kInterruptSlots - 1);
        return false;
    }
    if (level < 0 || level > 7) {
        ErrorMessage("Interrupt level %d out of range (0 to 7)", level);
        return false;
    }
    m_requestSlot = static_cast<uint8_t>(slot);
    // Without an emulator the slot is still recorded and the call succeeds.
    if (m_emulator != nullptr)
        m_emulator->RequestInterrupt(slot, level, static_cast<uint32_t>(vector), clearOnAck);
    return true;
}

void CM68kHandler::SetInterrupt(int slot, int level, int vector) {
    // A refused request leaves the old level and vector base for later raises.
    if (RequestSlot(slot, level, vector, true)) {
        m_level = static_cast<uint8_t>(level);
        m_vectorBase = static_cast<uint8_t>(vector);
    }
}

void CM68kHandler::RaiseDeviceInterrupt(int slot, int offset) {
    // The offset is cut to its low byte, then added as int: base 64 and offset 3 give vector 67.
    RequestSlot(slot, m_level, m_vectorBase + static_cast<uint8_t>(offset), true);
}

void CM68kHandler::AssertDeviceInterrupt(int slot, int offset) {
    RequestSlot(slot, m_level, m_vectorBase + static_cast<uint8_t>(offset), false);
}

void CM68kHandler::ClearDeviceInterrupt(int slot) {
    // Level 0 with the kNone vector withdraws the request.
    RequestSlot(slot, 0, static_cast<int>(M68kVector::kNone), false);
}
