// The 68010 processor model: a device without registers that only sets the machine's model
// flags when the system build file finalises it, before the first processor reset builds the
// opcode map.
#pragma once

#include "machine/bus/M68kDevice.h"

struct ClassRecord;

class CK10cDevice : public CM68kDevice {
  public:
    static ClassRecord s_classRecord; // "68010"

    bool Finalize() override;
};
