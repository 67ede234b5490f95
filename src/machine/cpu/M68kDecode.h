// The instruction set as a table of descriptors. At the first processor reset the table is
// expanded into the 65,536-entry opcode map; the same rows name instructions for the
// disassembler and the traces.
#pragma once

#include <cstddef>
#include <cstdint>

// Execution cases of the interpreter; None marks rows only the disassembler uses.
enum class M68kOperation : uint32_t {
    None = 0,
    Abcd,
    Add,
    Adda,
    Addx,
    And,
    Asl,
    Asr,
    Bcc,
    Bgnd,
    Jmp,
    Jsr,
    Bchg,
    Bclr,
    Bset,
    Btst,
    Chk,
    Chk2,
    Clr,
    Cmp,
    Cmpa,
    Dbcc,
    Divs,
    Divu,
    Divl,
    Eor,
    Exg,
    Ext,
    Extb,
    Illegal,
    LineA,
    LineF,
    Lea,
    Link,
    Lsl,
    Lsr,
    Move,
    Movea,
    MoveCcr,
    MoveSpecial,
    MovemOut,
    MovemPredec,
    MovemIn,
    MovepOut,
    MovepIn,
    Muls,
    Mulu,
    Mull,
    Nbcd,
    Neg,
    Negx,
    Nop,
    Not,
    Or,
    Pea,
    Reset,
    Rol,
    Ror,
    Roxl,
    Roxr,
    Rte,
    Rtr,
    Rts,
    Sbcd,
    Scc,
    Stop,
    Sub,
    Suba,
    Subx,
    Swap,
    Tas,
    Trap,
    Trapv,
    Tst,
    Unlk,
    Count
};

// Size classes of a descriptor.
enum class M68kSizeClass : uint32_t {
    Unsized = 0,
    Byte,
    Word,
    Long,
    Bits76, // byte, word or long by opcode bits 7-6 (00, 01, 10)
    Bit6,   // word or long by bit 6
    Bit8    // word or long by bit 8
};

// Operation size in bytes (0 unsized) of an opcode of a row with this size class.
constexpr uint32_t M68kOperationSize(M68kSizeClass sizeClass, uint32_t opcode) {
    switch (sizeClass) {
    case M68kSizeClass::Byte:
        return 1;
    case M68kSizeClass::Word:
        return 2;
    case M68kSizeClass::Long:
        return 4;
    case M68kSizeClass::Bits76:
        return 1u << ((opcode >> 6) & 3);
    case M68kSizeClass::Bit6:
        return (opcode & 0x40) ? 4 : 2;
    case M68kSizeClass::Bit8:
        return (opcode & 0x100) ? 4 : 2;
    default:
        return 0;
    }
}

// Field kinds of a descriptor.
enum class M68kFieldKind : uint32_t {
    None = 0,
    Condition,     // condition 0-15 in bits 11-8
    Condition2,    // condition 2-15 in bits 11-8
    Field12,       // 12-bit field in bits 11-0
    SwapOnExtBit11 // source and destination specs exchange when bit 11 of the second word is set
};

// Descriptor flags.
inline constexpr uint32_t kDescPrivileged = 0x1;
inline constexpr uint32_t kDescDestinationFirst = 0x2;
inline constexpr uint32_t kDescSecondWord = 0x4;
inline constexpr uint32_t kModel68000 = 0x8;
inline constexpr uint32_t kModel68008 = 0x10;
inline constexpr uint32_t kModel68010 = 0x20;
inline constexpr uint32_t kModel68020 = 0x40;
inline constexpr uint32_t kModel68040 = 0x80;
inline constexpr uint32_t kModelScc68070 = 0x100;
inline constexpr uint32_t kModel68341 = 0x200;
inline constexpr uint32_t kModelBits = 0x3F8;

// Operand spec: bits 4-0 the operand class, then mode requirements and access bits.
namespace m68kspec {
enum : uint32_t {
    kNone = 0,
    kOne = 1,    // the constant 1
    kEa = 2,     // mode bits 5-3, register bits 2-0
    kEaMove = 3, // MOVE destination: register bits 11-9, mode bits 8-6
    kDn0 = 4,    // Dn in bits 2-0
    kDn9 = 5,    // Dn in bits 11-9
    kAn0 = 6,
    kAn9 = 7,
    kPredec0 = 8,
    kPredec9 = 9,
    kPostinc0 = 10,
    kPostinc9 = 11,
    kQuick8 = 12, // MOVEQ data, bits 7-0 sign-extended
    kQuick3 = 13, // bits 11-9, 0 meaning 8
    kImm = 14,    // immediate of the operation size
    kImmByte = 15,
    kVector4 = 16, // bits 3-0
    kBranch = 17,  // bits 7-0, or a displacement word when 0
    kDisp16 = 18,
    kDisp16An0 = 19, // d16(An), register bits 2-0
    kList = 20,
    kListReversed = 21,
    kExtReg = 22,     // general register from the second word bits 15-12
    kExtControl = 23, // control register from the second word bits 11-0
    kExtWord = 24,    // the second word itself
    kUsp = 25,
    kCcr = 26,
    kSr = 27,
    kClassMask = 0x1F,

    kReqData = 0x20,
    kReqMemory = 0x40,
    kReqControl = 0x80,
    kReqAlterable = 0x100,
    kReqNotImmediate = 0x200,
    kReqMask = 0x3E2,

    kRead = 0x400,
    kReadByte = 0x800,
    kReadWord = 0x1000,
    kReadLong = 0x2000,
    kWrite = 0x4000,
    kWriteByte = 0x8000,
    kWriteWord = 0x10000,
    kWriteLong = 0x20000,
};
} // namespace m68kspec

struct InstructionDescriptor {
    uint32_t pattern;     // the opcode with every variable field zero
    const char* mnemonic; // "s" stands for the size letter, "cc" the condition, "x" S or U
    const char* operands;
    M68kOperation operation;
    M68kSizeClass sizeClass;
    M68kFieldKind fieldKind;
    uint32_t source;      // OperandSpec
    uint32_t destination; // OperandSpec
    uint32_t flags;
};

inline constexpr size_t kInstructionDescriptorCount = 151;
extern const InstructionDescriptor g_instructionDescriptors[kInstructionDescriptorCount];

// Category bits of the effective-address modes 0-14 (mode 7 sub-modes numbered 7 to 14 by
// register field); a mode is allowed by a spec when its bits include all of (spec & kReqMask).
uint32_t M68kModeCategory(uint32_t modeIndex);

// Mode index 0-14 of an effective-address field value (mode in bits 5-3, register in bits 2-0).
constexpr uint32_t M68kModeIndex(uint32_t field6) {
    uint32_t mode = (field6 >> 3) & 7;
    return mode < 7 ? mode : 7 + (field6 & 7);
}

// True when an effective-address field (mode bits 5-3, register 2-0) is allowed by a spec of
// class kEa or kEaMove at the operation size (An is never allowed at byte size).
bool M68kModeAllowed(uint32_t field6, uint32_t spec, uint32_t sizeBytes);
