// Rows of the machine's fixed tables: processors, devices, memories, polls, watches and the
// interrupt request slots. The module table's rows are in ModuleEntry.h.
#pragma once

#include <cstdint>

class CM68kDevice;
class CM68kHandler;
class CM68kMemory;
class CM68kProcessor;
class CM68kWatchHandler;

// A native processor and the opcode range it claims; empty: {null, 0xFFFF, 0}.
struct ProcessorEntry {
    CM68kProcessor* processor = nullptr;
    uint16_t firstOpcode = 0xFFFF;
    uint16_t lastOpcode = 0;
};

// A device window: an address belongs to it when (address & mask) == base.
// Empty: {null, 0xFFFFFFFF, 0, 0}; the terminator {null, 0, 0} matches every address.
struct DeviceEntry {
    CM68kDevice* device = nullptr;
    uint32_t base = 0xFFFFFFFF;
    uint32_t mask = 0;
    uint32_t rights = 0;
};

// A memory mapped through the page map; empty: {null, 0xFFFFFFFF, 0, 0, null}.
struct MemoryEntry {
    CM68kMemory* memory = nullptr;
    uint32_t base = 0xFFFFFFFF;
    uint32_t size = 0; // bytes
    uint32_t rights = 0;
    uint16_t* buffer = nullptr;
    // Rights bits besides direction, size, sink and reversed, precomputed for the bus fast path.
    uint32_t requiredRights = 0;
};

// A periodic call of a handler; empty: {0xFFFFFFFF, 0xFFFFFFFF, null}.
struct PollEntry {
    uint32_t due = 0xFFFFFFFF;    // next due clock
    uint32_t period = 0xFFFFFFFF; // clocks; 0 polls again on every pass while due is past
    CM68kHandler* handler = nullptr;
};

// An address watch; empty: address 0xFFFFFFFF, flags 0.
struct WatchEntry {
    uint32_t address = 0xFFFFFFFF;
    uint32_t size = 0;  // bytes
    uint32_t flags = 0; // AccessFlags that trigger it (any bit in common)
    uint32_t hits = 0;
    CM68kWatchHandler* handler = nullptr; // may be null
    uint32_t userValue = 0;
};

// One of the 15 interrupt request slots.
struct InterruptRequest {
    uint8_t level = 0;     // 0 no request, 7 non-maskable
    uint32_t vector = 256; // 256: none
    uint8_t clearOnAck = 0;
};

// Called on a watch hit; true asks the run loop to stop.
class CM68kWatchHandler {
  public:
    virtual ~CM68kWatchHandler() = default;
    virtual bool WatchHit(WatchEntry* entry, uint32_t address, uint32_t flags, uint32_t value) = 0;
};
