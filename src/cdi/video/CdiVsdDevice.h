#pragma once
// "vsd": the two-VSC board glue with an 8-bit control register written by byte; every other
// access is a bus error. The display runs while chip A's CSR bit 14 is set.

#include "cdi/video/CdiVsrDevice.h"

class CCdiVsdDevice : public CCdiVsrDevice {
  public:
    static ClassRecord s_classRecord; // "vsd"

    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

  protected:
    bool UsesCsrEnable() const override { return true; }
};
