#pragma once
// "t7guest": a trace aid for one disc title. A native processor that watches the OS-9 system
// calls through TRAP #0, recognises the chain to the title's program module "cdi_t7g" and its
// version by CRC, and then traces each step of the title's script interpreter by opcode name
// through three instruction watches. It never changes what the program does: every TRAP #0 goes
// on as usual and every watch hit lets execution continue.

#include "machine/bus/M68kProcessor.h"
#include "machine/cpu/M68kTables.h"

#include <cstdint>

struct ClassRecord;

class CThe7thGuestDevice : public CM68kProcessor, public CM68kWatchHandler {
  public:
    static ClassRecord s_classRecord; // "t7guest"

    static constexpr uint16_t kTrap0 = 0x4E40;

    // One script opcode of the title's interpreter.
    struct ScriptOpcode {
        uint16_t code;
        const char* name;
        int operandWords; // words that follow the opcode in the script
        int classValue;
    };

    bool Install() override;
    bool Remove() override;
    void Reset() override;
    // TRAP #0: watches for the chain to the title and traces its seeks and plays; always
    // declines, so the trap is taken as usual.
    bool ExecuteOpcode(uint16_t opcode) override;
    // Traces a step of the script interpreter; never stops the run.
    bool WatchHit(WatchEntry* entry, uint32_t address, uint32_t flags, uint32_t value) override;

    // Finds the title's module and sets the watches of its version (once until the next reset).
    void ArmT7gWatches();
    uint32_t GetModuleBase() const { return m_moduleBase; }

    // The first row with the code, or null; the table ends with the code 0xFFFF.
    static const ScriptOpcode* T7gOpcodeName(uint16_t code);

  private:
    void RemoveOwnWatches();

    uint32_t m_moduleBase = 0; // load address of "cdi_t7g" once armed; 0 = not armed
};
