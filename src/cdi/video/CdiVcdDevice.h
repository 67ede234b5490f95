#pragma once
// "vcd": a register block that keeps one 32-bit control register and traces every access; it has
// no effect on video. It lets a ROM that probes the block run, and shows what it writes.

#include "machine/bus/M68kDevice.h"

#include <cstdint>

struct ClassRecord;

class CCdiVcdDevice : public CM68kDevice {
  public:
    static ClassRecord s_classRecord; // "vcd"

    void Reset() override;
    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    uint32_t GetControl() const { return m_state.ctl; }

  private:
    void TraceUnimplemented(const char* format, uint32_t offset, uint32_t value = 0);

    struct State {
        uint32_t ctl = 0;
    };
    State m_state;
};
