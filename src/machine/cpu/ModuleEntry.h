// One row of the machine's module table: an OS-9 module found in memory or a native module.
#pragma once

#include "foundation/Str.h"

#include <cstdint>

class CM68kProcessor;

struct ModuleEntry {
    uint32_t address = 0xFFFFFFFF;
    uint32_t size = 0; // bytes; 0 marks a free entry
    CStr name;
    uint8_t revision = 255;          // 255 when not known
    uint32_t crc = 0xFFFFFFFF;       // 0xFFFFFFFF when not known
    CM68kProcessor* owner = nullptr; // the native module that registered the entry
};
