// Instruction handlers of the opcode map: the descriptor-driven generic handler, which runs
// every row, and the specialised handlers of the frequent forms, chosen when the map is built.
#pragma once

#include "machine/cpu/M68kEmulator.h"

#include <cstdint>

struct InstructionDescriptor;

// Developer statistics of the decoder and executors; off and compiled out by default.
inline constexpr bool kM68kDeveloperStatistics = false;

// Runs the instruction of an already fetched opcode through the decoder and the generic
// executors.
void M68kExecuteGeneric(CM68kEmulator& emulator, uint16_t opcode);

// The specialised handler of an opcode, or null when only the generic one runs it.
M68kOpcodeHandler M68kSelectFastHandler(const InstructionDescriptor& descriptor, uint16_t opcode,
                                        uint32_t modelFlags);

// The handler the map builder enters for an opcode.
inline M68kOpcodeHandler M68kSelectHandler(const InstructionDescriptor& descriptor, uint16_t opcode,
                                           uint32_t modelFlags) {
    M68kOpcodeHandler fast = M68kSelectFastHandler(descriptor, opcode, modelFlags);
    return fast != nullptr ? fast : &M68kExecuteGeneric;
}
