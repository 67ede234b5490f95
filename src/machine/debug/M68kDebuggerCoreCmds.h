// The twenty commands of the debugger console, in search order: registers, relocation, memory
// listings, the emulator's bus, devices, modules, traces and watches, reset, ports, running and
// tracing, modules and symbols, command files, values and clocks.
#pragma once

#include "machine/debug/M68kDebugger.h"

#include <cstdint>

class CM68kDebuggerCoreCmds : public CM68kDebuggerCmds {
  public:
    const CommandRow* GetCommandTable() override;

    uint32_t GetNextListingAddress() const { return m_nextListing; }
    void SetNextListingAddress(uint32_t address) { m_nextListing = address; }

  private:
    uint32_t m_nextListing = 0; // where the next "d" continues
};
