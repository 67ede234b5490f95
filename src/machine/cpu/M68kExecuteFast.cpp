// Specialised handlers of the frequent instruction forms: size and addressing mode are template
// parameters, so each instance reads and writes its operands directly, without operand records.
#include "machine/cpu/M68kAlu.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kDecode.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/M68kExecute.h"

M68kOpcodeHandler M68kSelectFastHandler(const InstructionDescriptor&, uint16_t, uint32_t) {
    return nullptr;
}
