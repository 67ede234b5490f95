// A handler that owns a range of opcodes the 68000 treats as illegal (line A, line F, TRAP #0
// and other illegal words). The interpreter offers such an opcode to the processor whose range
// holds it before it takes the exception; the processor executes it natively or declines.
#pragma once

#include "machine/bus/M68kHandler.h"

#include <cstdint>

class CM68kProcessor : public CM68kHandler {
  public:
    const char* FormatAttributes(CStringFormatter& out, const char* separator) override;
    bool Install() override;
    bool Remove() override;

    // Writes the processor's name of an opcode of its range; false when it has none.
    virtual bool FormatOpcode(CStringFormatter& out, uint16_t opcode);
    // Adds the processor's opcodes with AddOpcode.
    virtual void RegisterOpcodes();
    // Executes an opcode of the range natively; false declines it.
    virtual bool ExecuteOpcode(uint16_t opcode);

    // Widens the range; the emulator's table follows while the processor is installed.
    void AddOpcode(uint16_t opcode);
    // Takes the next line-A opcode from the process-wide counter ($AA00 upwards); 0 with an
    // error message once the counter has handed out the last line-A opcode ($AFFF).
    uint16_t AllocateOpcode();
    static constexpr uint16_t kLastLineAOpcode = 0xAFFF;
    // The opcode the next AllocateOpcode hands out.
    static uint16_t GetNextLineAOpcode();
    // Moves the counter (tests of its end only).
    static void SetNextLineAOpcode(uint16_t opcode);
    // Empties the range, calls RegisterOpcodes and updates the table once when it changed.
    void ReregisterOpcodes();

    uint16_t GetFirstOpcode() const { return m_firstOpcode; }
    uint16_t GetLastOpcode() const { return m_lastOpcode; }
    bool HasOpcodes() const { return m_firstOpcode <= m_lastOpcode; }
    uint32_t* GetRegisters() const { return m_registers; }

  protected:
    uint32_t* m_registers = nullptr; // the emulator's register file while installed
    uint16_t m_firstOpcode = 0xFFFF;
    uint16_t m_lastOpcode = 0; // the range is empty while first > last
    int32_t m_reregistering = 0;
};
