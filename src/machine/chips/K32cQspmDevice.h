// The 68341's queued serial peripheral module, which the player's software does not use: every
// read answers 0 and every write is ignored, of any size, without a fault.
#pragma once

#include "machine/chips/K32cDevice.h"

class CK32cQspmDevice : public CK32cDevice {
  public:
    static ClassRecord s_classRecord; // "qspm"

    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    // An empty table: the module has no registers.
    const RegisterDescription* GetRegisterTable() override;
};
