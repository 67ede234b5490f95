// The 68000 processor model: a device without registers that only sets the machine's model
// flags when the system build file finalises it, before the first processor reset builds the
// opcode map.
#pragma once

#include "machine/bus/M68kDevice.h"

struct ClassRecord;

class CK00cDevice : public CM68kDevice {
  public:
    static ClassRecord s_classRecord; // "68000"

    bool Finalize() override;
};
