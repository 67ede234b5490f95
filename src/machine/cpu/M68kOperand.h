// Decoded operands of the current instruction: what the descriptor-driven decoder fills for the
// generic executor, the disassembler and the instruction trace.
#pragma once

#include <cstdint>

class CM68kEmulator;

// Kinds 2-10 and the full formats are memory operands.
enum class OperandKind : int32_t {
    None = -1,
    Dn = 0,
    An,
    Indirect, // (An)
    Postinc,  // (An)+
    Predec,   // -(An)
    Disp16,   // d16(An)
    Index8,   // d8(An,Xn)
    AbsWord,  // abs.W
    AbsLong,  // abs.L
    PcDisp16, // d16(PC), also 16-bit branch targets
    PcIndex8, // d8(PC,Xn)
    Immediate,
    Quick,       // a value held in the opcode
    ShortBranch, // 8-bit branch target
    RegList,
    RegListReversed,
    Register, // a register by number: general, control, USP, CCR/SR
    SecondWord,
    FullAn, // full-format extension word on An (68341)
    FullPc, // full-format extension word on PC (68341)
    Count
};

constexpr bool IsMemoryKind(OperandKind kind) {
    return (kind >= OperandKind::Indirect && kind <= OperandKind::PcIndex8) ||
           kind == OperandKind::ShortBranch || kind == OperandKind::FullAn ||
           kind == OperandKind::FullPc;
}

struct OperandRecord {
    CM68kEmulator* emulator = nullptr;
    uint32_t size = 0; // 1, 2 or 4
    OperandKind kind = OperandKind::None;
    uint8_t resolved = 0; // set once the extension words are fetched
    uint32_t reg = 0;     // register number 0-21
    uint32_t pending = 0; // increment or decrement still to apply to (An)+ / -(An)
    uint16_t extension = 0;
    uint8_t indexReg = 0; // 0-15
    uint8_t scale = 1;    // 1, 2, 4 or 8
    uint32_t address = 0; // effective address
    int32_t displacement = 0;
    int32_t outerDisplacement = 0;
    uint32_t longValue = 0;
    uint16_t wordValue = 0;
    uint8_t byteValue = 0;
    // Decoding details kept for the executor.
    uint32_t spec = 0;         // the OperandSpec this record was decoded from
    uint8_t indexLong = 0;     // index register used as a long
    uint8_t suppressBase = 0;  // full format: base register suppressed
    uint8_t suppressIndex = 0; // full format: index suppressed
};
