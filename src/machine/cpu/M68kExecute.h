// Instruction handlers of the opcode map: the descriptor-driven generic handler, which runs
// every row, and the specialised handlers of the frequent forms, chosen when the map is built.
#pragma once

#include "machine/cpu/M68kAlu.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstdint>

struct InstructionDescriptor;

// Developer statistics of the decoder and executors; off and compiled out by default.
inline constexpr bool kM68kDeveloperStatistics = false;

// When MOVE.L sets its condition codes relative to its write, as the 68000's microcode does; it
// shows only when the write faults. Modes are effective-address mode indexes (0 Dn, 1 An,
// 2 (An), 3 (An)+, 4 -(An), 5 d16(An), 6 d8(An,Xn), 7 abs.W, 8 abs.L, 9-10 PC-relative,
// 11 immediate).
enum class M68kMoveLongFlags {
    BeforeWrite,       // all four set before the write
    AfterWrite,        // none before the write
    NzBeforeWrite,     // N and Z before the write, V and C cleared after it
    LowWordBeforeWrite // N and Z of the low word with V and C cleared before, all after
};
constexpr M68kMoveLongFlags M68kMoveLongFlagOrder(int sourceMode, int destinationMode) {
    const bool memorySource = sourceMode >= 2 && sourceMode <= 10;
    switch (destinationMode) {
    case 2:
    case 3:
        return memorySource ? M68kMoveLongFlags::LowWordBeforeWrite : M68kMoveLongFlags::AfterWrite;
    case 5:
    case 6:
        return memorySource ? M68kMoveLongFlags::BeforeWrite : M68kMoveLongFlags::NzBeforeWrite;
    case 8:
        return memorySource ? M68kMoveLongFlags::LowWordBeforeWrite
                            : M68kMoveLongFlags::BeforeWrite;
    default:
        return M68kMoveLongFlags::BeforeWrite;
    }
}

// The condition codes MOVE of `value` at size S has set before its write, from those before it.
template <int S>
constexpr uint32_t M68kMoveFlagsBeforeWrite(M68kMoveLongFlags order, uint32_t value, uint32_t ccr) {
    switch (order) {
    case M68kMoveLongFlags::AfterWrite:
        return ccr;
    case M68kMoveLongFlags::NzBeforeWrite:
        return (ccr & (m68k::kFlagX | m68k::kFlagV | m68k::kFlagC)) | m68k::FlagsNz<4>(value);
    case M68kMoveLongFlags::LowWordBeforeWrite:
        return m68k::LogicalFlags<2>(value, ccr);
    default:
        return m68k::LogicalFlags<S>(value, ccr);
    }
}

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
