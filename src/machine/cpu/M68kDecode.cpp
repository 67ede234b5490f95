// Instruction decoding: the descriptor table, its expansion into the opcode map, and the decoder
// that turns an opcode and its extension words into the two operand records.
#include "machine/cpu/M68kDecode.h"

#include "foundation/Trace.h"
#include "machine/cpu/M68kAlu.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/M68kExecute.h"

#include <cstdio>
#include <span>

namespace {

using namespace m68kspec;
using Op = M68kOperation;
using Sz = M68kSizeClass;
using Fk = M68kFieldKind;

// Mode requirement and access shorthands.
constexpr uint32_t d = kReqData, m = kReqMemory, c = kReqControl, a = kReqAlterable;
// Separates the immediate mode from the PC-relative ones, neither of which is alterable. CMPI asks
// for it so that a PC-relative destination is accepted and an immediate one refused.
constexpr uint32_t n = kReqNotImmediate;
// These combine in the operand specs to tell how an operand is accessed. The sized forms override
// the operation size where the two differ: ADDA.W reads its source as a word but reads and writes
// all 32 bits of An, hence rL | wL on the destination.
constexpr uint32_t r = kRead, w = kWrite, rB = kReadByte, rW = kReadWord, rL = kReadLong;
constexpr uint32_t wL = kWriteLong;
constexpr uint32_t kPriv = kDescPrivileged, kDstFirst = kDescDestinationFirst;
// Marks instructions whose second word belongs to the operation itself, such as the MOVEC register
// word. DecodeAfterOpcode fetches that word before it looks at the operands.
constexpr uint32_t k2nd = kDescSecondWord;
constexpr uint32_t k341 = kModel68341, k070 = kModelScc68070;
// The early and late groups serve the TST rows, which differ by processor in the addressing modes
// they take. A model must appear in one of the TST masks, otherwise TST opcodes fall back to the
// illegal instruction.
constexpr uint32_t kEarly = kModel68000 | kModel68008 | kModel68010;
constexpr uint32_t kLate = kModel68020 | kModel68040 | kModel68341;

} // namespace

// One row stands for a family of opcodes: fixed bits, names for messages, operation, size class,
// extra opcode field, source spec, destination spec, flags. BuildOpcodeMap ORs the enumerated
// fields into the fixed bits, so a pattern must leave those bits zero. Rows sharing a pattern are
// kept apart by their mode requirements: 0xD100 is ADDX with Dn but ADD Dn,ea with a memory
// operand. Conditions 0 and 1 of the branch patterns have rows of their own (BRA, BSR, DBT, DBRA),
// as Condition2 starts at 2. Rows with Op::None stay out of the map.
const InstructionDescriptor g_instructionDescriptors[kInstructionDescriptorCount] = {
    {0x4E40, "OS9",     "n",           Op::None,        Sz::Word,    Fk::None,           kImm,               kNone,               0                  },
    {0x4E40, "TCALL",   "n,n",         Op::None,        Sz::Word,    Fk::None,           kVector4,           kImm,                0                  },
    {0xC100, "ABCD",    "Dy,Dx",       Op::Abcd,        Sz::Byte,    Fk::None,           kDn0 | r,           kDn9 | r | w,        0                  },
    {0xC108, "ABCD",    "-(Ay),-(Ax)", Op::Abcd,        Sz::Byte,    Fk::None,           kPredec0 | r,       kPredec9 | r | w,
     0                                                                                                                                               },
    {0xD000, "ADD.s",   "ea,Dn",       Op::Add,         Sz::Bits76,  Fk::None,           kEa | r,            kDn9 | r | w,        0                  },
    {0xD100, "ADD.s",   "Dn,ea",       Op::Add,         Sz::Bits76,  Fk::None,           kDn9 | r,           kEa | m | a | r | w, 0                  },
    {0x0600, "ADDI.s",  "#n,ea",       Op::Add,         Sz::Bits76,  Fk::None,           kImm | r,           kEa | d | a | r | w, 0                  },
    {0x5000, "ADDQ.s",  "#n,ea",       Op::Add,         Sz::Bits76,  Fk::None,           kQuick3 | r,        kEa | d | a | r | w, 0                  },
    {0x5008, "ADDQ.s",  "#n,An",       Op::Adda,        Sz::Bits76,  Fk::None,           kQuick3 | r,        kAn0 | rL | wL,      0                  },
    {0xD0C0, "ADDA.s",  "ea,An",       Op::Adda,        Sz::Bit8,    Fk::None,           kEa | r,            kAn9 | rL | wL,      0                  },
    {0xD100, "ADDX.s",  "Dy,Dx",       Op::Addx,        Sz::Bits76,  Fk::None,           kDn0 | r,           kDn9 | r | w,        0                  },
    {0xD108, "ADDX.s",  "-(Ay),-(Ax)", Op::Addx,        Sz::Bits76,  Fk::None,           kPredec0 | r,
     kPredec9 | r | w,                                                                                                            0                  },
    {0xC000, "AND.s",   "ea,Dn",       Op::And,         Sz::Bits76,  Fk::None,           kEa | d | r,        kDn9 | r | w,        0                  },
    {0xC100, "AND.s",   "Dn,ea",       Op::And,         Sz::Bits76,  Fk::None,           kDn9 | r,           kEa | m | a | r | w, 0                  },
    {0x0200, "ANDI.s",  "#n,ea",       Op::And,         Sz::Bits76,  Fk::None,           kImm | r,           kEa | d | a | r | w, 0                  },
    {0x023C, "ANDI",    "#n,CCR",      Op::And,         Sz::Byte,    Fk::None,           kImm | r,           kCcr | r | w,        0                  },
    {0x027C, "ANDI",    "#n,SR",       Op::And,         Sz::Word,    Fk::None,           kImm | r,           kSr | r | w,         kPriv              },
    {0xE120, "ASL.s",   "Dx,Dy",       Op::Asl,         Sz::Bits76,  Fk::None,           kDn9 | r,           kDn0 | r | w,        0                  },
    {0xE100, "ASL.s",   "#n,Dy",       Op::Asl,         Sz::Bits76,  Fk::None,           kQuick3 | r,        kDn0 | r | w,        0                  },
    {0xE1C0, "ASL.s",   "ea",          Op::Asl,         Sz::Word,    Fk::None,           kOne | r,           kEa | m | a | r | w, 0                  },
    {0xE020, "ASR.s",   "Dx,Dy",       Op::Asr,         Sz::Bits76,  Fk::None,           kDn9 | r,           kDn0 | r | w,        0                  },
    {0xE000, "ASR.s",   "#n,Dy",       Op::Asr,         Sz::Bits76,  Fk::None,           kQuick3 | r,        kDn0 | r | w,        0                  },
    {0xE0C0, "ASR.s",   "ea",          Op::Asr,         Sz::Word,    Fk::None,           kOne | r,           kEa | m | a | r | w, 0                  },
    {0x6000, "Bcc",     "label",       Op::Bcc,         Sz::Unsized, Fk::Condition2,     kNone,              kBranch,             0                  },
    {0x4AFA, "BGND",    "",            Op::Bgnd,        Sz::Unsized, Fk::None,           kNone,              kNone,               k341               },
    {0x6000, "BRA",     "label",       Op::Jmp,         Sz::Unsized, Fk::None,           kNone,              kBranch,             0                  },
    {0x6100, "BSR",     "label",       Op::Jsr,         Sz::Unsized, Fk::None,           kNone,              kBranch,             0                  },
    {0x0140, "BCHG.s",  "Dn,Dx",       Op::Bchg,        Sz::Long,    Fk::None,           kDn9 | rB,          kDn0 | r | w,        0                  },
    {0x0140, "BCHG.s",  "Dn,ea",       Op::Bchg,        Sz::Byte,    Fk::None,           kDn9 | rB,          kEa | m | a | r | w, 0                  },
    {0x0840, "BCHG.s",  "#n,Dx",       Op::Bchg,        Sz::Long,    Fk::None,           kImmByte | rB,      kDn0 | r | w,        0                  },
    {0x0840, "BCHG.s",  "#n,ea",       Op::Bchg,        Sz::Byte,    Fk::None,           kImmByte | rB,      kEa | m | a | r | w,
     0                                                                                                                                               },
    {0x0180, "BCLR.s",  "Dn,Dx",       Op::Bclr,        Sz::Long,    Fk::None,           kDn9 | rB,          kDn0 | r | w,        0                  },
    {0x0180, "BCLR.s",  "Dn,ea",       Op::Bclr,        Sz::Byte,    Fk::None,           kDn9 | rB,          kEa | m | a | r | w, 0                  },
    {0x0880, "BCLR.s",  "#n,Dx",       Op::Bclr,        Sz::Long,    Fk::None,           kImmByte | rB,      kDn0 | r | w,        0                  },
    {0x0880, "BCLR.s",  "#n,ea",       Op::Bclr,        Sz::Byte,    Fk::None,           kImmByte | rB,      kEa | m | a | r | w,
     0                                                                                                                                               },
    {0x01C0, "BSET.s",  "Dn,Dx",       Op::Bset,        Sz::Long,    Fk::None,           kDn9 | rB,          kDn0 | r | w,        0                  },
    {0x01C0, "BSET.s",  "Dn,ea",       Op::Bset,        Sz::Byte,    Fk::None,           kDn9 | rB,          kEa | m | a | r | w, 0                  },
    {0x08C0, "BSET.s",  "#n,Dx",       Op::Bset,        Sz::Long,    Fk::None,           kImmByte | rB,      kDn0 | r | w,        0                  },
    {0x08C0, "BSET.s",  "#n,ea",       Op::Bset,        Sz::Byte,    Fk::None,           kImmByte | rB,      kEa | m | a | r | w,
     0                                                                                                                                               },
    {0x0100, "BTST.s",  "Dn,Dx",       Op::Btst,        Sz::Long,    Fk::None,           kDn9 | rB,          kDn0 | r,            0                  },
    {0x0100, "BTST.s",  "Dn,ea",       Op::Btst,        Sz::Byte,    Fk::None,           kDn9 | rB,          kEa | m | r,         0                  },
    {0x0800, "BTST.s",  "#n,Dx",       Op::Btst,        Sz::Long,    Fk::None,           kImmByte | rB,      kDn0 | r,            0                  },
    {0x0800, "BTST.s",  "#n,ea",       Op::Btst,        Sz::Byte,    Fk::None,           kImmByte | rB,      kEa | m | r,         0                  },
    {0x4180, "CHK",     "ea,Dn",       Op::Chk,         Sz::Word,    Fk::None,           kEa | d | r,        kDn9 | r,            0                  },
    {0x4200, "CLR.s",   "ea",          Op::Clr,         Sz::Bits76,  Fk::None,           kNone,              kEa | d | a | r | w, 0                  },
    {0xB000, "CMP.s",   "ea,Dn",       Op::Cmp,         Sz::Bits76,  Fk::None,           kEa | r,            kDn9 | r,            0                  },
    {0x0C00, "CMPI.s",  "#n,ea",       Op::Cmp,         Sz::Bits76,  Fk::None,           kImm | r,           kEa | d | n | r,     0                  },
    {0xB108, "CMPM.s",  "(Ay)+,(Ax)+", Op::Cmp,         Sz::Bits76,  Fk::None,           kPostinc0 | r,      kPostinc9 | r,
     0                                                                                                                                               },
    {0xB0C0, "CMPA.s",  "ea,An",       Op::Cmpa,        Sz::Bit8,    Fk::None,           kEa | r,            kAn9 | rL,           0                  },
    {0x00C0, "!XXX2.s", "ea,ea",       Op::Chk2,        Sz::Byte,    Fk::None,           kEa | m | c | r,    kExtReg | r,
     k2nd | k341                                                                                                                                     },
    {0x02C0, "!XXX2.s", "ea,ea",       Op::Chk2,        Sz::Word,    Fk::None,           kEa | m | c | r,    kExtReg | r,
     k2nd | k341                                                                                                                                     },
    {0x04C0, "!XXX2.s", "ea,ea",       Op::Chk2,        Sz::Long,    Fk::None,           kEa | m | c | r,    kExtReg | r,
     k2nd | k341                                                                                                                                     },
    {0x50C8, "DBcc",    "Dn,label",    Op::Dbcc,        Sz::Word,    Fk::Condition2,     kDn0 | r | w,       kDisp16,             0                  },
    {0x50C8, "DBT",     "Dn,label",    Op::Dbcc,        Sz::Word,    Fk::None,           kDn0 | r | w,       kDisp16,             0                  },
    {0x51C8, "DBRA",    "Dn,label",    Op::Dbcc,        Sz::Word,    Fk::None,           kDn0 | r | w,       kDisp16,             0                  },
    {0x81C0, "DIVS",    "ea,Dn",       Op::Divs,        Sz::Word,    Fk::None,           kEa | d | r,        kDn9 | rL,           0                  },
    {0x80C0, "DIVU",    "ea,Dn",       Op::Divu,        Sz::Word,    Fk::None,           kEa | d | r,        kDn9 | rL,           0                  },
    {0x4C40, "DIVx.s",  "ea,regs",     Op::Divl,        Sz::Long,    Fk::None,           kEa | d | r,        kExtWord,            k2nd | k341        },
    {0xB100, "EOR.s",   "Dn,ea",       Op::Eor,         Sz::Bits76,  Fk::None,           kDn9 | r,           kEa | d | a | r | w, 0                  },
    {0x0A00, "EORI.s",  "#n,ea",       Op::Eor,         Sz::Bits76,  Fk::None,           kImm | r,           kEa | d | a | r | w, 0                  },
    {0x0A3C, "EORI",    "#n,CCR",      Op::Eor,         Sz::Byte,    Fk::None,           kImm | r,           kCcr | r | w,        0                  },
    {0x0A7C, "EORI",    "#n,SR",       Op::Eor,         Sz::Word,    Fk::None,           kImm | r,           kSr | r | w,         kPriv              },
    {0xC140, "EXG",     "Dx,Dy",       Op::Exg,         Sz::Long,    Fk::None,           kDn9 | r | w,       kDn0 | r | w,        0                  },
    {0xC148, "EXG",     "Ax,Ay",       Op::Exg,         Sz::Long,    Fk::None,           kAn9 | r | w,       kAn0 | r | w,        0                  },
    {0xC188, "EXG",     "Dx,Ay",       Op::Exg,         Sz::Long,    Fk::None,           kDn9 | r | w,       kAn0 | r | w,        0                  },
    {0x4880, "EXT.s",   "Dn",          Op::Ext,         Sz::Word,    Fk::None,           kNone,              kDn0 | rB | w,       0                  },
    {0x48C0, "EXT.s",   "Dn",          Op::Ext,         Sz::Long,    Fk::None,           kNone,              kDn0 | rW | w,       0                  },
    {0x49C0, "EXTB.s",  "Dn",          Op::Extb,        Sz::Long,    Fk::None,           kNone,              kDn0 | rB | w,       k341               },
    {0x4AFC, "ILLEGAL", "",            Op::Illegal,     Sz::Unsized, Fk::None,           kNone,              kNone,               0                  },
    {0xA000, "LINEA",   "",            Op::LineA,       Sz::Unsized, Fk::Field12,        kNone,              kNone,               0                  },
    {0xF000, "LINEF",   "",            Op::LineF,       Sz::Unsized, Fk::Field12,        kNone,              kNone,               0                  },
    {0x4EC0, "JMP",     "ea",          Op::Jmp,         Sz::Unsized, Fk::None,           kNone,              kEa | c,             0                  },
    {0x4E80, "JSR",     "ea",          Op::Jsr,         Sz::Unsized, Fk::None,           kNone,              kEa | c,             0                  },
    {0x41C0, "LEA",     "ea,An",       Op::Lea,         Sz::Long,    Fk::None,           kEa | c,            kAn9 | w,            0                  },
    {0x4E50, "LINK",    "An,#n",       Op::Link,        Sz::Word,    Fk::None,           kAn0 | rL | wL,     kImm | r,            0                  },
    {0xE128, "LSL.s",   "Dx,Dy",       Op::Lsl,         Sz::Bits76,  Fk::None,           kDn9 | r,           kDn0 | r | w,        0                  },
    {0xE108, "LSL.s",   "#n,Dy",       Op::Lsl,         Sz::Bits76,  Fk::None,           kQuick3 | r,        kDn0 | r | w,        0                  },
    {0xE3C0, "LSL.s",   "ea",          Op::Lsl,         Sz::Word,    Fk::None,           kOne | r,           kEa | m | a | r | w, 0                  },
    {0xE028, "LSR.s",   "Dx,Dy",       Op::Lsr,         Sz::Bits76,  Fk::None,           kDn9 | r,           kDn0 | r | w,        0                  },
    {0xE008, "LSR.s",   "#n,Dy",       Op::Lsr,         Sz::Bits76,  Fk::None,           kQuick3 | r,        kDn0 | r | w,        0                  },
    {0xE2C0, "LSR.s",   "ea",          Op::Lsr,         Sz::Word,    Fk::None,           kOne | r,           kEa | m | a | r | w, 0                  },
    {0x1000, "MOVE.s",  "ea,ea",       Op::Move,        Sz::Byte,    Fk::None,           kEa | r,            kEaMove | d | a | w, 0                  },
    {0x3000, "MOVE.s",  "ea,ea",       Op::Move,        Sz::Word,    Fk::None,           kEa | r,            kEaMove | d | a | w, 0                  },
    {0x2000, "MOVE.s",  "ea,ea",       Op::Move,        Sz::Long,    Fk::None,           kEa | r,            kEaMove | d | a | w, 0                  },
    {0x7000, "MOVEQ",   "#n,Dn",       Op::Move,        Sz::Long,    Fk::None,           kQuick8 | r,        kDn9 | w,            0                  },
    {0x3040, "MOVEA.s", "ea,An",       Op::Movea,       Sz::Word,    Fk::None,           kEa | rW,           kAn9 | wL,           0                  },
    {0x2040, "MOVEA.s", "ea,An",       Op::Movea,       Sz::Long,    Fk::None,           kEa | rL,           kAn9 | wL,           0                  },
    {0x44C0, "MOVE",    "ea,CCR",      Op::MoveCcr,     Sz::Word,    Fk::None,           kEa | d | r,        kCcr | r | w,        0                  },
    {0x40C0, "MOVE",    "SR,ea",       Op::MoveSpecial, Sz::Word,    Fk::None,           kSr | r,            kEa | d | a | w,     0                  },
    {0x46C0, "MOVE",    "ea,SR",       Op::MoveSpecial, Sz::Word,    Fk::None,           kEa | d | r,        kSr | w,             kPriv              },
    {0x4E68, "MOVE",    "USP,An",      Op::MoveSpecial, Sz::Long,    Fk::None,           kUsp | r,           kAn0 | w,            kPriv              },
    {0x4E60, "MOVE",    "An,USP",      Op::MoveSpecial, Sz::Long,    Fk::None,           kAn0 | r,           kUsp | w,            kPriv              },
    {0x4E7A, "MOVEC",   "ea,ea",       Op::MoveSpecial, Sz::Long,    Fk::None,           kExtControl | r,    kExtReg | w,
     kPriv | k2nd | k341                                                                                                                             },
    {0x4E7B, "MOVEC",   "ea,ea",       Op::MoveSpecial, Sz::Long,    Fk::None,           kExtReg | r,        kExtControl | w,
     kPriv | k2nd | k341                                                                                                                             },
    {0x4880, "MOVEM.s", "regs,ea",     Op::MovemOut,    Sz::Bit6,    Fk::None,           kList | rW,         kEa | c,             0                  },
    {0x48A0, "MOVEM.s", "regs,-(An)",  Op::MovemPredec, Sz::Bit6,    Fk::None,           kListReversed | rW,
     kPredec0,                                                                                                                    0                  },
    {0x4C80, "MOVEM.s", "ea,regs",     Op::MovemIn,     Sz::Bit6,    Fk::None,           kEa | c,            kList | rW,          kDstFirst          },
    {0x4C98, "MOVEM.s", "(An)+,regs",  Op::MovemIn,     Sz::Bit6,    Fk::None,           kPostinc0,          kList | rW,          0                  },
    {0x0188, "MOVEP.s", "Dx,d16(Ay)",  Op::MovepOut,    Sz::Bit6,    Fk::None,           kDn9 | r,           kDisp16An0,          0                  },
    {0x0108, "MOVEP.s", "d16(Ay),Dx",  Op::MovepIn,     Sz::Bit6,    Fk::None,           kDisp16An0,         kDn9 | w,            0                  },
    {0x0E00, "MOVES.s", "ea,ea",       Op::MoveSpecial, Sz::Bits76,  Fk::SwapOnExtBit11, kEa | m | a,
     kExtReg,                                                                                                                     kPriv | k2nd | k341},
    {0xC1C0, "MULS",    "ea,Dn",       Op::Muls,        Sz::Word,    Fk::None,           kEa | d | r,        kDn9 | r | wL,       0                  },
    {0xC0C0, "MULU",    "ea,Dn",       Op::Mulu,        Sz::Word,    Fk::None,           kEa | d | r,        kDn9 | r | wL,       0                  },
    {0x4C00, "MULx.s",  "ea,regs",     Op::Mull,        Sz::Long,    Fk::None,           kEa | d | r,        kExtWord,            k2nd | k341        },
    {0x4800, "NBCD",    "ea",          Op::Nbcd,        Sz::Byte,    Fk::None,           kNone,              kEa | d | a | r | w, 0                  },
    {0x4400, "NEG.s",   "ea",          Op::Neg,         Sz::Bits76,  Fk::None,           kNone,              kEa | d | a | r | w, 0                  },
    {0x4000, "NEGX.s",  "ea",          Op::Negx,        Sz::Bits76,  Fk::None,           kNone,              kEa | d | a | r | w, 0                  },
    {0x4E71, "NOP",     "",            Op::Nop,         Sz::Unsized, Fk::None,           kNone,              kNone,               0                  },
    {0x4600, "NOT.s",   "ea",          Op::Not,         Sz::Bits76,  Fk::None,           kNone,              kEa | d | a | r | w, 0                  },
    {0x8000, "OR.s",    "ea,Dn",       Op::Or,          Sz::Bits76,  Fk::None,           kEa | d | r,        kDn9 | r | w,        0                  },
    {0x8100, "OR.s",    "Dn,ea",       Op::Or,          Sz::Bits76,  Fk::None,           kDn9 | r,           kEa | m | a | r | w, 0                  },
    {0x0000, "ORI.s",   "#n,ea",       Op::Or,          Sz::Bits76,  Fk::None,           kImm | r,           kEa | d | a | r | w, 0                  },
    {0x003C, "ORI",     "#n,CCR",      Op::Or,          Sz::Byte,    Fk::None,           kImm | r,           kCcr | r | w,        0                  },
    {0x007C, "ORI",     "#n,SR",       Op::Or,          Sz::Word,    Fk::None,           kImm | r,           kSr | r | w,         kPriv              },
    {0x4840, "PEA",     "ea",          Op::Pea,         Sz::Long,    Fk::None,           kNone,              kEa | c,             0                  },
    {0x4E70, "RESET",   "",            Op::Reset,       Sz::Unsized, Fk::None,           kNone,              kNone,               kPriv              },
    {0xE138, "ROL.s",   "Dx,Dy",       Op::Rol,         Sz::Bits76,  Fk::None,           kDn9 | r,           kDn0 | r | w,        0                  },
    {0xE118, "ROL.s",   "#n,Dy",       Op::Rol,         Sz::Bits76,  Fk::None,           kQuick3 | r,        kDn0 | r | w,        0                  },
    {0xE7C0, "ROL.s",   "ea",          Op::Rol,         Sz::Word,    Fk::None,           kOne | r,           kEa | m | a | r | w, 0                  },
    {0xE038, "ROR.s",   "Dx,Dy",       Op::Ror,         Sz::Bits76,  Fk::None,           kDn9 | r,           kDn0 | r | w,        0                  },
    {0xE018, "ROR.s",   "#n,Dy",       Op::Ror,         Sz::Bits76,  Fk::None,           kQuick3 | r,        kDn0 | r | w,        0                  },
    {0xE6C0, "ROR.s",   "ea",          Op::Ror,         Sz::Word,    Fk::None,           kOne | r,           kEa | m | a | r | w, 0                  },
    {0xE130, "ROXL.s",  "Dx,Dy",       Op::Roxl,        Sz::Bits76,  Fk::None,           kDn9 | r,           kDn0 | r | w,        0                  },
    {0xE110, "ROXL.s",  "#n,Dy",       Op::Roxl,        Sz::Bits76,  Fk::None,           kQuick3 | r,        kDn0 | r | w,        0                  },
    {0xE5C0, "ROXL.s",  "ea",          Op::Roxl,        Sz::Word,    Fk::None,           kOne | r,           kEa | m | a | r | w, 0                  },
    {0xE030, "ROXR.s",  "Dx,Dy",       Op::Roxr,        Sz::Bits76,  Fk::None,           kDn9 | r,           kDn0 | r | w,        0                  },
    {0xE010, "ROXR.s",  "#n,Dy",       Op::Roxr,        Sz::Bits76,  Fk::None,           kQuick3 | r,        kDn0 | r | w,        0                  },
    {0xE4C0, "ROXR.s",  "ea",          Op::Roxr,        Sz::Word,    Fk::None,           kOne | r,           kEa | m | a | r | w, 0                  },
    {0x4E73, "RTE",     "",            Op::Rte,         Sz::Unsized, Fk::None,           kNone,              kNone,               kPriv              },
    {0x4E77, "RTR",     "",            Op::Rtr,         Sz::Unsized, Fk::None,           kNone,              kNone,               0                  },
    {0x4E75, "RTS",     "",            Op::Rts,         Sz::Unsized, Fk::None,           kNone,              kNone,               0                  },
    {0x8100, "SBCD",    "Dy,Dx",       Op::Sbcd,        Sz::Byte,    Fk::None,           kDn0 | r,           kDn9 | r | w,        0                  },
    {0x8108, "SBCD",    "-(Ay),-(Ax)", Op::Sbcd,        Sz::Byte,    Fk::None,           kPredec0 | r,       kPredec9 | r | w,
     0                                                                                                                                               },
    {0x50C0, "Scc",     "ea",          Op::Scc,         Sz::Byte,    Fk::Condition,      kNone,              kEa | d | a | w,     0                  },
    {0x4E72, "STOP",    "#n",          Op::Stop,        Sz::Word,    Fk::None,           kImm | r,           kNone,               kPriv              },
    {0x9000, "SUB.s",   "ea,Dn",       Op::Sub,         Sz::Bits76,  Fk::None,           kEa | r,            kDn9 | r | w,        0                  },
    {0x9100, "SUB.s",   "Dn,ea",       Op::Sub,         Sz::Bits76,  Fk::None,           kDn9 | r,           kEa | m | a | r | w, 0                  },
    {0x0400, "SUBI.s",  "#n,ea",       Op::Sub,         Sz::Bits76,  Fk::None,           kImm | r,           kEa | d | a | r | w, 0                  },
    {0x5100, "SUBQ.s",  "#n,ea",       Op::Sub,         Sz::Bits76,  Fk::None,           kQuick3 | r,        kEa | d | a | r | w, 0                  },
    {0x5108, "SUBQ.s",  "#n,ea",       Op::Suba,        Sz::Bits76,  Fk::None,           kQuick3 | r,        kAn0 | rL | wL,      0                  },
    {0x90C0, "SUBA.s",  "ea,An",       Op::Suba,        Sz::Bit8,    Fk::None,           kEa | r,            kAn9 | rL | wL,      0                  },
    {0x9100, "SUBX.s",  "Dy,Dx",       Op::Subx,        Sz::Bits76,  Fk::None,           kDn0 | r,           kDn9 | r | w,        0                  },
    {0x9108, "SUBX.s",  "-(Ay),-(Ax)", Op::Subx,        Sz::Bits76,  Fk::None,           kPredec0 | r,
     kPredec9 | r | w,                                                                                                            0                  },
    {0x4840, "SWAP",    "Dn",          Op::Swap,        Sz::Long,    Fk::None,           kNone,              kDn0 | r | w,        0                  },
    {0x4AC0, "TAS",     "ea",          Op::Tas,         Sz::Byte,    Fk::None,           kNone,              kEa | d | a | r | w, 0                  },
    {0x4E40, "TRAP",    "#n",          Op::Trap,        Sz::Unsized, Fk::None,           kVector4 | r,       kNone,               0                  },
    {0x4E76, "TRAPV",   "",            Op::Trapv,       Sz::Unsized, Fk::None,           kNone,              kNone,               0                  },
    {0x4A00, "TST.s",   "ea",          Op::Tst,         Sz::Bits76,  Fk::None,           kEa | d | a | r,    kNone,               k070               },
    {0x4A00, "TST.s",   "ea",          Op::Tst,         Sz::Bits76,  Fk::None,           kEa | a | r,        kNone,               kEarly             },
    {0x4A00, "TST.s",   "ea",          Op::Tst,         Sz::Bits76,  Fk::None,           kEa | r,            kNone,               kLate              },
    {0x4E58, "UNLK",    "An",          Op::Unlk,        Sz::Long,    Fk::None,           kNone,              kAn0 | r | w,        0                  },
};

namespace {
// Property bits of each addressing mode, tested against the requirement bits of a spec. 0x20 is
// clear for An, 0x40 for both register modes, 0x80 for registers, (An)+, -(An) and #imm, 0x100 for
// the PC modes and #imm, and 0x200 for #imm alone. 0x02 is set in all twelve valid modes. The
// order must match the index that M68kModeIndex gives.
constexpr uint32_t kModeCategories[15] = {
    0x322, // Dn
    0x302, // An
    0x3E2, // (An)
    0x362, // (An)+
    0x362, // -(An)
    0x3E2, // d16(An)
    0x3E2, // d8(An,Xn)
    0x3E2, // abs.W
    0x3E2, // abs.L
    0x2E2, // d16(PC)
    0x2E2, // d8(PC,Xn)
    0x062, // #imm
    0,     // mode 7 register fields 5-7 are never valid
    0,     0,
};
} // namespace

// An index beyond the table yields 0, the same as an invalid mode, so such a mode fails as soon as
// a spec requires any property.
uint32_t M68kModeCategory(uint32_t modeIndex) {
    return modeIndex < 15 ? kModeCategories[modeIndex] : 0;
}

// Decides whether a six-bit mode and register field suits an operand spec. Every required bit must
// be present in the mode's category, not just one: a requirement of 0x140 against d16(PC), 0x2E2,
// leaves 0x040 and fails, while (An), 0x3E2, leaves 0x140 and passes.
bool M68kModeAllowed(uint32_t field6, uint32_t spec, uint32_t sizeBytes) {
    uint32_t index = M68kModeIndex(field6);
    // Address registers have no byte access on this processor family, whatever the spec asks. This
    // keeps, for example, MOVE.B A0,D0 out of the opcode map although the MOVE source has no data
    // requirement.
    if (index == 1 && sizeBytes == 1)
        return false;
    uint32_t required = spec & m68kspec::kReqMask;
    return (M68kModeCategory(index) & required) == required;
}

// Condition table
uint8_t CM68kEmulator::s_conditionTable[256];

// Precomputes TestCondition for 16 flag nibbles times 16 conditions. The index is ccr * 16 +
// condition with ccr limited to N, Z, V and C; leaving X in would reach past the 256 entries. With
// Z alone set (4), entry 71 (EQ) is 1 and entry 70 (NE) is 0.
void CM68kEmulator::BuildConditionTable() {
    for (uint32_t ccr = 0; ccr < 16; ++ccr)
        for (uint32_t condition = 0; condition < 16; ++condition)
            s_conditionTable[ccr * 16 + condition] = m68k::TestCondition(condition, ccr) ? 1 : 0;
}

namespace {
// The table is shared by every emulator and filled once, before any is constructed.
const bool s_conditionTableBuilt = (CM68kEmulator::BuildConditionTable(), true);

// Enumeration of one operand field while building the map: how many values and at which bit.
struct FieldRange {
    // At least 1, even for operands that take no opcode bits, because the nested loops of
    // BuildOpcodeMap multiply these counts and a 0 would drop the whole row.
    uint32_t count;
    uint32_t shift;
};
// Maps an operand class to the opcode bits it occupies. It must agree with DecodeOperand, which
// takes the same bits apart again when the instruction runs; a new class that uses opcode bits
// needs an entry in both.
FieldRange FieldOfClass(uint32_t operandClass) {
    using namespace m68kspec;
    switch (operandClass) {
    case kEa:
    // The shift is of no use for this class, since FieldBits places the MOVE destination by
    // itself.
    case kEaMove:
        return {64, 0};
    case kDn0:
    case kAn0:
    case kPredec0:
    case kPostinc0:
    case kDisp16An0:
        return {8, 0};
    case kDn9:
    case kAn9:
    case kPredec9:
    case kPostinc9:
    case kQuick3:
        return {8, 9};
    case kQuick8:
    // All 256 low bytes are enumerated, 0 included: DecodeOperand turns a zero byte into the form
    // with a displacement word.
    case kBranch:
        return {256, 0};
    case kVector4:
        return {16, 0};
    // Immediates, register lists, second-word operands and fixed registers add nothing to the
    // opcode, so they count as the single value 0.
    default:
        return {1, 0};
    }
}
// The opcode bits of an enumerated field value; MOVE's destination swaps mode and register.
uint32_t FieldBits(uint32_t operandClass, uint32_t value, uint32_t shift) {
    // The value comes as mode * 8 + register, but MOVE keeps the destination register in bits 11-9
    // and the mode in bits 8-6. For (A5) the value is 0x15, giving 0xA00 | 0x080 = 0xA80, so a
    // word move from D0 becomes 0x3A80.
    if (operandClass == m68kspec::kEaMove)
        return ((value & 7) << 9) | ((value >> 3) << 6);
    return value << shift;
}
// Mode requirements matter just for the two effective-address classes; the others name their mode
// by class and pass for each value. The size is needed because An is refused at byte size.
bool FieldAllowed(uint32_t spec, uint32_t value, uint32_t size) {
    uint32_t operandClass = spec & m68kspec::kClassMask;
    if (operandClass != m68kspec::kEa && operandClass != m68kspec::kEaMove)
        return true;
    return M68kModeAllowed(value, spec, size);
}

// Describes the extra opcode field that is not an operand. The caller loops from first up to but
// excluding count, so count is an end value rather than a number of items: Condition2 yields the
// 14 conditions 2 to 15. Condition 7 at shift 8 turns 0x6000 into 0x6700.
uint32_t FieldKindShift(M68kFieldKind kind, uint32_t& count, uint32_t& first) {
    switch (kind) {
    case M68kFieldKind::Condition:
        count = 16, first = 0;
        return 8;
    case M68kFieldKind::Condition2:
        count = 16, first = 2;
        return 8;
    // The whole low 12 bits vary, so one row covers a block such as 0xA000 to 0xAFFF.
    case M68kFieldKind::Field12:
        count = 4096, first = 0;
        return 0;
    default:
        count = 1, first = 0;
        return 0;
    }
}

// The table's consistency messages, at error level like every other message.
void ReportError(const char* text) { ErrorMessage("%s", text); }
} // namespace

// Builds the map from the built-in table. The other overload does the work for a given set of
// rows.
void CM68kEmulator::BuildOpcodeMap() {
    BuildOpcodeMap(g_instructionDescriptors, kInstructionDescriptorCount);
}

// Expands the rows into one entry per 16-bit opcode so that decoding is a single lookup. The
// entries keep pointers to the rows, which must therefore outlive the map. m_modelFlags has to be
// final beforehand: the cpu devices replace it in Finalize, and a map built earlier would hold
// another model's instructions. The rows must include an Illegal row valid for the model, because
// the opcodes left open are pointed at it and then dereferenced.
void CM68kEmulator::BuildOpcodeMap(const InstructionDescriptor* rows, size_t rowCount) {
    using namespace m68kspec;
    // make_unique clears the array, so a null descriptor below means that no row has claimed the
    // opcode yet.
    m_opcodeMap = std::make_unique<OpcodeMapEntry[]>(0x10000);
    // The mode counters start afresh with each new map.
    for (auto& row : m_modeCounts)
        for (auto& line : row)
            for (auto& count : line)
                count = 0;
    const InstructionDescriptor* illegal = nullptr;
    m_hasVectorBase = false;
    char line[160];
    for (const InstructionDescriptor& d : std::span(rows, rowCount)) {
        // Such rows carry text or a pattern but no operation. The OS9 and TCALL rows share 0x4E40
        // with TRAP and would otherwise collide with it.
        if (d.mnemonic == nullptr || d.operation == M68kOperation::None)
            continue;
        // A row without model bits suits every processor; one with model bits needs at least one
        // in common with m_modelFlags. With the 68020 flag alone, one of the three TST rows
        // remains, the one that accepts every source mode valid for its size.
        if ((d.flags & kModelBits) != 0 && (d.flags & kModelBits & m_modelFlags) == 0)
            continue;
        // The first usable Illegal row becomes the fallback for unclaimed opcodes after the loop.
        if (d.operation == M68kOperation::Illegal && illegal == nullptr)
            illegal = &d;
        // The model test above has already run, so with the built-in table this is set just for
        // models that include the 68341 bit.
        if (d.pattern == 0x4E7B)
            m_hasVectorBase = true; // MOVEC to control registers reaches VBR
        // A mode requirement on any class but the effective-address ones has no effect, since
        // FieldAllowed ignores it, so it points to a mistyped row. It is reported and the row is
        // used all the same. Bit 0x2, which every valid mode has, is let through.
        for (uint32_t classSpec : {d.source, d.destination}) {
            uint32_t operandClass = classSpec & kClassMask;
            if (operandClass != kEa && operandClass != kEaMove &&
                (classSpec & kReqMask & ~0x2u) != 0) {
                std::snprintf(line, sizeof line, "%04X <%s %s> BADCAT", d.pattern, d.mnemonic,
                              d.operands);
                ReportError(line);
            }
        }
        // Sizes are enumerated as opcode bits. Bits76 takes the three values 0 to 2 and leaves 3
        // to other rows: ADD fills 0xD000, 0xD040 and 0xD080, while 0xD0C0 belongs to ADDA. ADDA
        // uses bit 8 instead, giving 0xD0C0 and 0xD1C0.
        uint32_t sizeCount = 1, sizeShift = 0;
        if (d.sizeClass == M68kSizeClass::Bits76)
            sizeCount = 3, sizeShift = 6;
        else if (d.sizeClass == M68kSizeClass::Bit6)
            sizeCount = 2, sizeShift = 6;
        else if (d.sizeClass == M68kSizeClass::Bit8)
            sizeCount = 2, sizeShift = 8;
        uint32_t fieldCount, fieldFirst;
        uint32_t fieldShift = FieldKindShift(d.fieldKind, fieldCount, fieldFirst);
        FieldRange srcField = FieldOfClass(d.source & kClassMask);
        FieldRange dstField = FieldOfClass(d.destination & kClassMask);
        for (uint32_t sizeIndex = 0; sizeIndex < sizeCount; ++sizeIndex) {
            uint32_t sizeBits = sizeIndex << sizeShift;
            // Worked out per size step because the mode check depends on it: the byte step of a
            // Bits76 row loses its An operands while the word and long steps keep them.
            uint32_t size = M68kOperationSize(d.sizeClass, d.pattern | sizeBits);
            for (uint32_t field = fieldFirst; field < fieldCount; ++field) {
                for (uint32_t src = 0; src < srcField.count; ++src) {
                    // Testing the source before the inner loop skips all destinations of a refused
                    // mode at once.
                    if (!FieldAllowed(d.source, src, size))
                        continue;
                    for (uint32_t dst = 0; dst < dstField.count; ++dst) {
                        if (!FieldAllowed(d.destination, dst, size))
                            continue;
                        // The fields must not overlap, as they are simply ORed together. For ADD
                        // ea,Dn with size step 1, source (A0) = 0x10 and destination D3 the parts
                        // are 0xD000, 0x40, 0x10 and 3 << 9 = 0x600, which make 0xD650.
                        uint32_t opcode =
                            d.pattern | sizeBits | (field << fieldShift) |
                            FieldBits(d.source & kClassMask, src, srcField.shift) |
                            FieldBits(d.destination & kClassMask, dst, dstField.shift);
                        // Keeps the index within the 0x10000 entries whatever pattern a caller's
                        // row holds.
                        opcode &= 0xFFFF;
                        OpcodeMapEntry& entry = m_opcodeMap[opcode];
                        // Two rows claiming one opcode is an error in the table, but not a fatal
                        // one: it is reported and the later row replaces the earlier, so row order
                        // decides the outcome.
                        if (entry.descriptor != nullptr) {
                            std::snprintf(line, sizeof line,
                                          "%04X <%s %s> REDEF <%s %s> (%d,%d,%x,%x)", opcode,
                                          entry.descriptor->mnemonic, entry.descriptor->operands,
                                          d.mnemonic, d.operands, sizeIndex, src, field, dst);
                            ReportError(line);
                        }
                        entry.descriptor = &d;
                        if constexpr (kM68kDeveloperStatistics) {
                            std::printf("%04X <%s %s> (%d,%d,%x,%x)\n", opcode, d.mnemonic,
                                        d.operands, sizeIndex, src, field, dst);
                        }
                    }
                }
            }
        }
    }
    // Handlers are chosen in a second pass, when no later row can replace a descriptor any more.
    // Each opcode ends up with both a descriptor and a handler, so the decoder needs no null test.
    for (uint32_t opcode = 0; opcode < 0x10000; ++opcode) {
        OpcodeMapEntry& entry = m_opcodeMap[opcode];
        if (entry.descriptor == nullptr)
            entry.descriptor = illegal;
        entry.handler =
            M68kSelectHandler(*entry.descriptor, static_cast<uint16_t>(opcode), m_modelFlags);
    }
}

// Decoding

uint32_t CM68kEmulator::FetchInstructionWord() {
    // PC moves after the read has returned, so a read that throws leaves PC at the word it was
    // trying to fetch.
    uint32_t word = ReadWord(m_regs[kRegPc], AccessFlags::kProgram);
    // Recording stops at six words, while fetching goes on. A MOVE.L on the 68341 with two
    // full-format operands and long displacements takes 1 + 3 + 3 = 7 words; the seventh is used
    // and PC passes it, but it is not recorded.
    if (m_instrWordCount < 6)
        m_instrWords[m_instrWordCount++] = static_cast<uint16_t>(word);
    m_regs[kRegPc] += 2;
    return word;
}

uint32_t CM68kEmulator::FetchInstructionLong() {
    // One long bus access instead of two word fetches; both halves are then recorded as separate
    // words.
    uint32_t value = ReadLong(m_regs[kRegPc], AccessFlags::kProgram);
    // High word first, the order in which the words stand in memory. The limit is tested per word,
    // so the first half may be recorded and the second left out.
    for (uint32_t word : {value >> 16, value & 0xFFFF})
        if (m_instrWordCount < 6)
            m_instrWords[m_instrWordCount++] = static_cast<uint16_t>(word);
    m_regs[kRegPc] += 4;
    return value;
}

// Full decoding from PC, opcode fetch included. The state of the previous instruction is cleared
// before the fetch, so that an exception raised by the fetch finds this instruction's SR and
// address and no stale descriptor.
void CM68kEmulator::DecodeInstruction() {
    m_srAtStart = static_cast<uint16_t>(m_regs[kRegSr]);
    m_lastClocks = m_lastReads = m_lastWrites = -1;
    m_descriptor = nullptr;
    // Must be taken before FetchOpcode, which moves PC past the opcode.
    m_instrAddress = m_regs[kRegPc];
    uint16_t opcode = FetchOpcode();
    DecodeAfterOpcode(opcode);
}

// Decodes the operands of an opcode that has already been fetched. Both operand records are filled
// from the opcode first, then the extension words are read from PC in instruction order.
// Afterwards PC stands at the next instruction, and ComputeAddress can finish the addresses that
// depend on registers.
void CM68kEmulator::DecodeAfterOpcode(uint16_t opcode) {
    // The run loop's fast path leaves the instruction's address and words to the handlers that
    // use them; PC is just past the opcode.
    m_instrAddress = m_regs[kRegPc] - 2;
    // FetchOpcodeWord returns the opcode without recording it, so it is stored here. The operand
    // decoder and the short-branch case read it back from m_instrWords[0].
    m_instrWords[0] = opcode;
    m_instrWordCount = 1;
    m_wordsRecorded = true;
    const InstructionDescriptor& d = *m_opcodeMap[opcode].descriptor;
    m_descriptor = &d;
    m_operationSize = M68kOperationSize(d.sizeClass, opcode);
    // Must come before DecodeOperand, which takes register numbers from the second word, and
    // before any operand extension, which follows it in memory.
    if (d.flags & kDescSecondWord)
        FetchInstructionWord();
    uint32_t srcSpec = d.source, dstSpec = d.destination;
    // Bit 11 of the MOVES second word gives the direction. Clear, the memory operand is the source
    // and the register the destination, as the row says; set, the two specs change places and the
    // register is stored to memory.
    if (d.fieldKind == M68kFieldKind::SwapOnExtBit11 && m_instrWordCount > 1 &&
        (m_instrWords[1] & 0x800))
        srcSpec = d.destination, dstSpec = d.source;
    DecodeOperand(m_source, srcSpec);
    DecodeOperand(m_destination, dstSpec);
    // MOVEM from memory has its register list right after the opcode, ahead of the source's own
    // extension words. For MOVEM.W d16(A0),regs the words are 0x4CA8, list, displacement; reading
    // the source first would take the list for the displacement.
    if (d.flags & kDescDestinationFirst) {
        FetchOperandExtension(m_destination);
        FetchOperandExtension(m_source);
    } else {
        // The usual order: all extension words of the source precede those of the destination. The
        // order also fixes PC-relative bases, since each is the PC at the moment its own word is
        // fetched.
        FetchOperandExtension(m_source);
        FetchOperandExtension(m_destination);
    }
}

namespace {
// Ends the instruction from any depth of the decoder by a C++ exception carrying the
// illegal-instruction vector. Being noreturn, it lets the functions below end in it without a
// return value.
[[noreturn]] void ThrowIllegal() {
    throw CM68kException{M68kVector::kIllegal, 0, 0xFFFFFFFF, 0xFFFFFFFF};
}
// Stores the value at all three widths, so that a reader of any size takes its own field without
// masking. The value -1 becomes 0xFFFFFFFF, 0xFFFF and 0xFF.
void SetQuick(OperandRecord& record, uint32_t value) {
    record.longValue = value;
    record.wordValue = static_cast<uint16_t>(value);
    record.byteValue = static_cast<uint8_t>(value);
}
} // namespace

// Fills a record with what the opcode and the optional second word tell: kind, register number and
// small constants. It reads nothing from the instruction stream and charges no clocks, so the
// order of the two operands does not matter here. Register numbers index m_regs, with D0-D7 at 0-7
// and A0-A7 at 8-15. Displacements, addresses and larger immediates are added by
// FetchOperandExtension.
void CM68kEmulator::DecodeOperand(OperandRecord& record, uint32_t spec) {
    using namespace m68kspec;
    const uint32_t opcode = m_instrWords[0];
    // Without a second word the fields read as all ones; a control register code of 0xFFF is then
    // rejected below.
    const uint32_t second = m_instrWordCount > 1 ? m_instrWords[1] : 0xFFFF;
    record.emulator = this;
    record.spec = spec;
    record.size = m_operationSize;
    // Only the state fields are reset. Address, displacement and index fields keep the values of
    // an earlier instruction until FetchOperandExtension or ComputeAddress sets them, so they must
    // not be used while resolved is 0.
    record.resolved = 0;
    record.pending = 0;
    record.kind = OperandKind::None;
    record.reg = 0;
    // Translates a standard mode and register pair. In modes 0 to 6 the register field is a
    // register number; in mode 7 it selects the absolute, PC-relative or immediate form instead.
    auto setEa = [&](uint32_t mode, uint32_t reg) {
        switch (mode) {
        case 0:
            record.kind = OperandKind::Dn, record.reg = reg;
            break;
        case 1:
            record.kind = OperandKind::An, record.reg = 8 + reg;
            break;
        case 2:
            record.kind = OperandKind::Indirect, record.reg = 8 + reg;
            break;
        case 3:
            record.kind = OperandKind::Postinc, record.reg = 8 + reg;
            break;
        case 4:
            record.kind = OperandKind::Predec, record.reg = 8 + reg;
            break;
        case 5:
            record.kind = OperandKind::Disp16, record.reg = 8 + reg;
            break;
        case 6:
            record.kind = OperandKind::Index8, record.reg = 8 + reg;
            break;
        default:
            switch (reg) {
            case 0:
                record.kind = OperandKind::AbsWord;
                break;
            case 1:
                record.kind = OperandKind::AbsLong;
                break;
            case 2:
                record.kind = OperandKind::PcDisp16, record.reg = kRegPc;
                break;
            case 3:
                record.kind = OperandKind::PcIndex8, record.reg = kRegPc;
                break;
            case 4:
                record.kind = OperandKind::Immediate;
                break;
            default:
                // Register fields 5 to 7 of mode 7 name no addressing mode.
                ThrowIllegal();
            }
        }
    };
    switch (spec & kClassMask) {
    case kNone:
        break;
    case kOne:
        // The memory shifts and rotates move by exactly one bit, a count that the opcode does not
        // hold.
        record.kind = OperandKind::Quick, SetQuick(record, 1);
        break;
    case kEa:
        setEa((opcode >> 3) & 7, opcode & 7);
        break;
    case kEaMove:
        // The MOVE destination has register and mode swapped, the reverse of FieldBits: 0x3A80
        // gives mode 2 and register 5, which is (A5).
        setEa((opcode >> 6) & 7, (opcode >> 9) & 7);
        break;
    case kDn0:
        record.kind = OperandKind::Dn, record.reg = opcode & 7;
        break;
    case kDn9:
        record.kind = OperandKind::Dn, record.reg = (opcode >> 9) & 7;
        break;
    case kAn0:
        record.kind = OperandKind::An, record.reg = 8 + (opcode & 7);
        break;
    case kAn9:
        record.kind = OperandKind::An, record.reg = 8 + ((opcode >> 9) & 7);
        break;
    case kPredec0:
        record.kind = OperandKind::Predec, record.reg = 8 + (opcode & 7);
        break;
    case kPredec9:
        record.kind = OperandKind::Predec, record.reg = 8 + ((opcode >> 9) & 7);
        break;
    case kPostinc0:
        record.kind = OperandKind::Postinc, record.reg = 8 + (opcode & 7);
        break;
    case kPostinc9:
        record.kind = OperandKind::Postinc, record.reg = 8 + ((opcode >> 9) & 7);
        break;
    case kQuick8:
        // The low byte is signed and fills the whole long: 0x70FF, MOVEQ #-1,D0, gives 0xFFFFFFFF.
        record.kind = OperandKind::Quick, SetQuick(record, m68k::SignExtendByte(opcode));
        break;
    case kQuick3: {
        uint32_t q = (opcode >> 9) & 7;
        // Three bits hold 1 to 8, with 0 standing for 8: 0x5040 is ADDQ.W #8,D0.
        record.kind = OperandKind::Quick, SetQuick(record, q == 0 ? 8 : q);
        break;
    }
    case kImm:
        record.kind = OperandKind::Immediate;
        break;
    case kImmByte:
        // A bit number takes one extension word even when the operation is long, as in BTST #n,Dx.
        // Leaving the size at 4 would consume two words and put PC off by one word.
        record.kind = OperandKind::Immediate, record.size = 1;
        break;
    case kVector4:
        // The low four bits are the trap number, so 0x4E4F gives 15.
        record.kind = OperandKind::Quick, record.size = 1, SetQuick(record, opcode & 15);
        break;
    case kBranch:
        // A nonzero low byte is the displacement itself. Zero means that a displacement word
        // follows, and the branch is then treated like any other PC-relative operand.
        record.kind = (opcode & 0xFF) ? OperandKind::ShortBranch : OperandKind::PcDisp16;
        record.reg = kRegPc;
        break;
    case kDisp16:
        record.kind = OperandKind::PcDisp16, record.reg = kRegPc;
        break;
    case kDisp16An0:
        record.kind = OperandKind::Disp16, record.reg = 8 + (opcode & 7);
        break;
    case kList:
        // The list is one word regardless of the transfer size, so the operation size, which is 4
        // for MOVEM.L, must not stay in the record.
        record.kind = OperandKind::RegList, record.size = 2;
        break;
    case kListReversed:
        record.kind = OperandKind::RegListReversed, record.size = 2;
        break;
    case kExtReg:
        // The top four bits of the second word number all sixteen registers directly, matching the
        // layout of m_regs: 0x9000 selects 9, which is A1.
        record.kind = OperandKind::Register, record.reg = (second >> 12) & 15;
        break;
    case kExtControl:
        record.kind = OperandKind::Register;
        // Four control registers are modelled. Any other code ends as an illegal instruction at
        // decode time, before anything has been changed.
        switch (second & 0xFFF) {
        case 0x000:
            record.reg = kRegSfc;
            break;
        case 0x001:
            record.reg = kRegDfc;
            break;
        case 0x800:
            record.reg = kRegOtherSp;
            break;
        case 0x801:
            record.reg = kRegVbr;
            break;
        default:
            ThrowIllegal();
        }
        break;
    case kExtWord:
        record.kind = OperandKind::SecondWord;
        break;
    case kUsp:
        // The user stack pointer lives in the slot of the inactive stack pointer. The rows that
        // use this class are privileged, as are the MOVEC rows that reach the same slot through
        // code 0x800.
        record.kind = OperandKind::Register, record.reg = kRegOtherSp;
        break;
    case kCcr:
    case kSr:
        // Both classes name the same register slot; the operation size tells them apart. The
        // logical instructions on CCR are byte operations, and WriteOperandByte leaves the upper
        // byte of SR as it was.
        record.kind = OperandKind::Register, record.reg = kRegSr;
        break;
    default:
        ThrowIllegal();
    }
    // The step for (An)+ and -(An) is the operand size, except that a byte access through A7 moves
    // by 2, which keeps the stack pointer on a word boundary.
    if (record.kind == OperandKind::Postinc || record.kind == OperandKind::Predec)
        record.pending = (record.size == 1 && record.reg == kRegA7) ? 2 : record.size;
}

// Reads this operand's extension words at PC and works out whatever needs no data or address
// register. It has to run once per record and in instruction order, because each call moves PC.
// Addresses relative to registers are left to ComputeAddress.
void CM68kEmulator::FetchOperandExtension(OperandRecord& record) {
    // In peek mode no extra clocks are charged.
    const bool timed = (GetAccessMode() & AccessFlags::kPeek) == 0;
    switch (record.kind) {
    case OperandKind::Disp16:
        record.displacement = static_cast<int32_t>(m68k::SignExtendWord(FetchInstructionWord()));
        break;
    case OperandKind::PcDisp16: {
        // The base is the address of the displacement word itself, so it is saved before the fetch
        // moves PC. A word branch at 0x1000 with displacement 0x10 has its base at 0x1002 and goes
        // to 0x1012.
        uint32_t base = m_regs[kRegPc];
        record.displacement = static_cast<int32_t>(m68k::SignExtendWord(FetchInstructionWord()));
        record.address = base + static_cast<uint32_t>(record.displacement);
        break;
    }
    case OperandKind::AbsWord:
        // The sign extension puts the upper half of the range at the top of the address space:
        // 0x8000 becomes 0xFFFF8000.
        record.address = m68k::SignExtendWord(FetchInstructionWord());
        break;
    case OperandKind::AbsLong:
        record.address = FetchInstructionLong();
        break;
    case OperandKind::ShortBranch:
        record.displacement = static_cast<int32_t>(m68k::SignExtendByte(m_instrWords[0]));
        // Relative to the word after the opcode, like the word form. 0x60FE at 0x1000 has
        // displacement -2 and branches to 0x1000, that is, to itself. Using m_instrAddress makes
        // the result independent of how far PC has moved.
        record.address = m_instrAddress + 2 + static_cast<uint32_t>(record.displacement);
        break;
    case OperandKind::Immediate:
        // The clocks added here come on top of those the bus access has already charged for the
        // fetch.
        if (record.size == 4) {
            SetQuick(record, FetchInstructionLong());
            if (timed)
                m_clock += 4;
        } else {
            uint32_t word = FetchInstructionWord();
            // A byte immediate sits in the low half of its word and the upper half is ignored. A
            // word is stored without sign extension; ReadOperandLong extends it when a long is
            // asked for.
            SetQuick(record, record.size == 1 ? word & 0xFF : word);
            if (timed)
                m_clock += 3;
        }
        record.displacement = static_cast<int32_t>(record.longValue);
        break;
    case OperandKind::RegList:
    case OperandKind::RegListReversed:
        SetQuick(record, FetchInstructionWord());
        break;
    case OperandKind::SecondWord:
        // DecodeAfterOpcode has already fetched this word, so it is taken from the record of
        // instruction words and PC stays put.
        SetQuick(record, m_instrWordCount > 1 ? m_instrWords[1] : 0xFFFF);
        break;
    case OperandKind::Index8:
    case OperandKind::PcIndex8: {
        // Saved now because the full format below replaces record.kind.
        const bool onPc = record.kind == OperandKind::PcIndex8;
        // PC-relative forms count from the extension word, so PC is noted before the fetch.
        uint32_t base = m_regs[kRegPc];
        uint32_t ext = FetchInstructionWord();
        // Keeps the raw word; the local copy may lose bits 10-8 below.
        record.extension = static_cast<uint16_t>(ext);
        // Bits 15-12 number the index register as m_regs does, bit 11 selects its full 32 bits and
        // bits 10-9 give the scale as a power of two. 0x3A04 means D3 as a long, times 2, plus 4.
        record.indexReg = static_cast<uint8_t>(ext >> 12);
        record.indexLong = (ext & 0x800) ? 1 : 0;
        record.scale = static_cast<uint8_t>(1u << ((ext >> 9) & 3));
        record.suppressBase = record.suppressIndex = 0;
        // The 68000, 68008, 68010 and SCC68070 know only the brief format and ignore bits
        // 10-8; of the others only the 68341 takes scaled and full-format words.
        constexpr uint32_t kBriefOnly =
            M68kModel::k68000 | M68kModel::k68008 | M68kModel::k68010 | M68kModel::kScc68070;
        // Clearing bit 8 together with the scale bits forces the brief branch below. For these
        // models 0x3A04 therefore means D3 as a long plus 4, with no scaling.
        if (m_modelFlags & kBriefOnly) {
            ext &= ~0x700u;
            record.scale = 1;
        } else if ((ext & 0x700) != 0 && (m_modelFlags & M68kModel::k68341) == 0) {
            ThrowIllegal();
        }
        // Bit 8 separates the formats: clear, the low byte is a signed displacement; set, the word
        // describes a full-format operand that may be followed by a longer displacement.
        if ((ext & 0x100) == 0) {
            record.displacement = static_cast<int32_t>(m68k::SignExtendByte(ext));
        } else {
            if ((ext & 0xF) != 0)
                ThrowIllegal(); // memory-indirect forms are not supported
            // Suppression lets base or index count as 0 in the address sum; ComputeAddress then
            // does not read the register either.
            record.suppressBase = (ext & 0x80) ? 1 : 0;
            record.suppressIndex = (ext & 0x40) ? 1 : 0;
            // Size code of the base displacement: 0 is reserved and rejected, 1 means none, 2 a
            // word and 3 a long that follows in the instruction stream.
            switch ((ext >> 4) & 3) {
            case 0:
                ThrowIllegal();
            case 1:
                record.displacement = 0;
                break;
            case 2:
                record.displacement =
                    static_cast<int32_t>(m68k::SignExtendWord(FetchInstructionWord()));
                break;
            default:
                record.displacement = static_cast<int32_t>(FetchInstructionLong());
                break;
            }
            record.outerDisplacement = 0;
            record.kind = onPc ? OperandKind::FullPc : OperandKind::FullAn;
        }
        // Base and displacement are known now, while the index register may only be read at
        // execution, so ComputeAddress adds it later.
        if (onPc)
            record.address =
                (record.suppressBase ? 0 : base) + static_cast<uint32_t>(record.displacement);
        break;
    }
    default:
        break;
    }
    // Set for every kind, including those without extension words. ComputeAddress relies on it
    // before it adds an index to a PC-relative address.
    record.resolved = 1;
}

// Finishes an address from the registers as they are at the time of the call, which is why it is
// separate from decoding: an earlier operand may have changed An. It must follow
// FetchOperandExtension, which supplies displacement and index fields. Kinds whose address is
// already complete, such as absolute ones, pass through unchanged. The clocks added are for
// address calculation, not for the access.
void CM68kEmulator::ComputeAddress(OperandRecord& record) {
    const bool timed = (GetAccessMode() & AccessFlags::kPeek) == 0;
    // Value of the index register after sizing and scaling, modulo 2^32. With the word form only
    // the low half counts, signed: 0x0001FFFE is read as -2 and, at scale 4, gives -8.
    auto index = [&]() -> uint32_t {
        if (record.suppressIndex)
            return 0;
        MarkRegisterUsed(record.indexReg);
        uint32_t value = m_regs[record.indexReg];
        if (!record.indexLong)
            value = m68k::SignExtendWord(value);
        return value * record.scale;
    };
    switch (record.kind) {
    case OperandKind::Indirect:
    case OperandKind::Postinc:
        MarkRegisterUsed(static_cast<int>(record.reg));
        // For (An)+ this is the value before the increment; ApplyIncrement moves the register
        // later.
        record.address = m_regs[record.reg];
        break;
    case OperandKind::Predec:
        MarkRegisterUsed(static_cast<int>(record.reg));
        // The register moves first and the access uses the new value. Clearing pending afterwards
        // makes a following ApplyIncrement change nothing.
        m_regs[record.reg] -= record.pending;
        record.address = m_regs[record.reg];
        record.pending = 0;
        if (timed)
            m_clock += 3;
        break;
    case OperandKind::Disp16:
        MarkRegisterUsed(static_cast<int>(record.reg));
        record.address = m_regs[record.reg] + static_cast<uint32_t>(record.displacement);
        if (timed)
            m_clock += 3;
        break;
    case OperandKind::Index8:
    case OperandKind::FullAn: {
        uint32_t base = 0;
        if (!record.suppressBase) {
            MarkRegisterUsed(static_cast<int>(record.reg));
            base = m_regs[record.reg];
        }
        record.address = base + static_cast<uint32_t>(record.displacement) + index();
        if (timed)
            m_clock += 6;
        break;
    }
    case OperandKind::PcIndex8:
    case OperandKind::FullPc:
        // Without the extension word there is no base address to add the index to.
        if (!record.resolved)
            break;
        record.address += index();
        record.resolved = 2; // the index is added once
        if (timed)
            m_clock += 6;
        break;
    default:
        break;
    }
}

// Performs the register step that is still outstanding. For (An)+ that is the increment held back
// while the old address was in use; for -(An) something is left only if ComputeAddress has not
// run. Clearing pending means that a second call has no effect.
void CM68kEmulator::ApplyIncrement(OperandRecord& record) {
    if (record.kind == OperandKind::Postinc)
        m_regs[record.reg] += record.pending;
    else if (record.kind == OperandKind::Predec)
        m_regs[record.reg] -= record.pending;
    record.pending = 0;
}

// Operand access

uint32_t CM68kEmulator::ReadOperandByte(OperandRecord& record) {
    // Registers give their low byte and constants their byte field. Memory kinds use
    // record.address, so the address must be complete before the call. Kinds without a byte value,
    // such as register lists, raise the illegal-instruction exception.
    if (record.kind == OperandKind::Dn || record.kind == OperandKind::An ||
        record.kind == OperandKind::Register) {
        MarkRegisterUsed(static_cast<int>(record.reg));
        return m_regs[record.reg] & 0xFF;
    }
    if (IsMemoryKind(record.kind))
        return ReadDataByte(record.address);
    if (record.kind == OperandKind::Immediate || record.kind == OperandKind::Quick)
        return record.byteValue;
    ThrowIllegal();
}

uint32_t CM68kEmulator::ReadOperandWord(OperandRecord& record) {
    switch (record.kind) {
    case OperandKind::Dn:
    case OperandKind::An:
    case OperandKind::Register:
        MarkRegisterUsed(static_cast<int>(record.reg));
        return m_regs[record.reg] & 0xFFFF;
    // Lists and second words are one word by nature, so they are readable here though not as
    // bytes.
    case OperandKind::Immediate:
    case OperandKind::Quick:
    case OperandKind::RegList:
    case OperandKind::RegListReversed:
    case OperandKind::SecondWord:
        return record.wordValue;
    default:
        // As for bytes, the address must already have been computed; other kinds have no word
        // value.
        if (IsMemoryKind(record.kind))
            return ReadWord(record.address);
        ThrowIllegal();
    }
}

uint32_t CM68kEmulator::ReadOperandLong(OperandRecord& record) {
    switch (record.kind) {
    case OperandKind::Dn:
    case OperandKind::An:
    case OperandKind::Register:
        MarkRegisterUsed(static_cast<int>(record.reg));
        return m_regs[record.reg];
    case OperandKind::Immediate:
    case OperandKind::Quick:
    case OperandKind::RegList:
    case OperandKind::RegListReversed:
    case OperandKind::SecondWord:
        // A word-sized constant read as a long is sign-extended, so the immediate 0xFFF8 yields
        // 0xFFFFFFF8, or -8. Sizes 1 and 4 return the stored long, where MOVEQ constants are
        // already extended.
        return record.size == 2 ? m68k::SignExtendWord(record.wordValue) : record.longValue;
    default:
        if (IsMemoryKind(record.kind))
            return ReadLong(record.address);
        ThrowIllegal();
    }
}

namespace {
// PC-relative operands may be read but not written on this processor family. The mode requirements
// of the table keep them out of alterable destinations; this test applies the same rule at the
// moment of the write.
bool IsWritableMemory(OperandKind kind) {
    return IsMemoryKind(kind) && kind != OperandKind::PcDisp16 && kind != OperandKind::PcIndex8 &&
           kind != OperandKind::FullPc && kind != OperandKind::ShortBranch;
}
} // namespace

void CM68kEmulator::WriteOperandByte(OperandRecord& record, uint32_t value) {
    if (record.kind == OperandKind::Dn || record.kind == OperandKind::An ||
        record.kind == OperandKind::Register) {
        MarkRegisterUsed(static_cast<int>(record.reg));
        // SR is changed through SetSr and not by a plain store, and a byte write touches just its
        // lower half: 0x2700 written with 0x1F becomes 0x271F. Other registers likewise keep their
        // upper 24 bits.
        if (record.reg == kRegSr)
            SetSr((m_regs[kRegSr] & 0xFF00) | (value & 0xFF));
        else
            m_regs[record.reg] = m68k::MergeLow<1>(m_regs[record.reg], value);
        return;
    }
    // Checked before the bus is touched, so a refused write charges no clocks and changes no
    // memory.
    if (!IsWritableMemory(record.kind))
        ThrowIllegal();
    WriteDataByte(record.address, value & 0xFF);
}

void CM68kEmulator::WriteOperandWord(OperandRecord& record, uint32_t value) {
    if (record.kind == OperandKind::Dn || record.kind == OperandKind::An ||
        record.kind == OperandKind::Register) {
        MarkRegisterUsed(static_cast<int>(record.reg));
        // Three cases by register: SR through SetSr; an address register, 8 to 15, takes the word
        // sign-extended to 32 bits, so 0x8000 is stored as 0xFFFF8000; any other register keeps
        // its upper half.
        if (record.reg == kRegSr)
            SetSr(value & 0xFFFF);
        else if (record.reg >= 8 && record.reg <= 15)
            m_regs[record.reg] = m68k::SignExtendWord(value);
        else
            m_regs[record.reg] = m68k::MergeLow<2>(m_regs[record.reg], value);
        return;
    }
    if (!IsWritableMemory(record.kind))
        ThrowIllegal();
    WriteWord(record.address, value & 0xFFFF);
}

void CM68kEmulator::WriteOperandLong(OperandRecord& record, uint32_t value) {
    if (record.kind == OperandKind::Dn || record.kind == OperandKind::An ||
        record.kind == OperandKind::Register) {
        MarkRegisterUsed(static_cast<int>(record.reg));
        // SR is a 16-bit register, so the upper half of a long is dropped. Every other register
        // takes the full value.
        if (record.reg == kRegSr)
            SetSr(value & 0xFFFF);
        else
            m_regs[record.reg] = value;
        return;
    }
    if (!IsWritableMemory(record.kind))
        ThrowIllegal();
    WriteLong(record.address, value);
}

// Developer statistics

namespace {
// Kind classes of the counters: An and registers count as Dn, (An) as (An)+, the register
// list as the reversed list, and "none" has a class of its own.
[[maybe_unused]] int KindClass(OperandKind kind) {
    // Folds operand kinds into the 28 classes that index m_modeCounts. The classes keep the
    // numeric value of the kind they stand for, while None takes 27, the last slot.
    switch (kind) {
    case OperandKind::None:
        return 27;
    case OperandKind::An:
    case OperandKind::Register:
        return static_cast<int>(OperandKind::Dn);
    case OperandKind::Indirect:
        return static_cast<int>(OperandKind::Postinc);
    case OperandKind::RegList:
        return static_cast<int>(OperandKind::RegListReversed);
    default:
        return static_cast<int>(kind);
    }
}
const char* KindName(int kindClass) {
    // Indexed by the numeric value of OperandKind, so a reordered enumeration needs the names
    // reordered too. Callers must pass 0 to 27, as there is no range test.
    static const char* const kNames[28] = {
        "Dn",    "An",       "(An)",    "(An)+",     "-(An)",    "d16(An)",  "d8(An,Xn)",
        "abs.W", "abs.L",    "d16(PC)", "d8(PC,Xn)", "#imm",     "#quick",   "label",
        "list",  "list-rev", "reg",     "ext",       "full(An)", "full(PC)", "?",
        "?",     "?",        "?",       "?",         "?",        "?",        "none"};
    return kNames[kindClass];
}
// Gives row 0 to unsized operations and row 3 to every size above 2, in the order of kSizeNames.
[[maybe_unused]] int SizeIndex(uint32_t size) {
    return size == 0 ? 0 : size == 1 ? 1 : size == 2 ? 2 : 3;
}
// The fifth name goes with the fifth row of m_modeCounts, which PrintModeStatistics also walks.
const char* const kSizeNames[5] = {"NONE", "BYTE", "WORD", "LONG", "?"};
} // namespace

void CM68kEmulator::CountExecution() {
    // With the switch off the body compiles to nothing. With it on, both operand records must
    // belong to the current instruction, so the call has to follow its decoding.
    if constexpr (kM68kDeveloperStatistics) {
        ++m_modeCounts[SizeIndex(m_operationSize)][KindClass(m_source.kind)]
                      [KindClass(m_destination.kind)];
    }
}

// Prints each combination of size, source and destination that has occurred, then a histogram of
// the counts: if three combinations ran 7 times each, the second part says that 7x occurs 3 times.
void CM68kEmulator::PrintModeStatistics() {
    int modes = 0;
    uint32_t histogram[5000] = {};
    uint32_t more = 0;
    for (int size = 0; size < 5; ++size)
        for (int src = 0; src < 28; ++src)
            for (int dst = 0; dst < 28; ++dst) {
                uint32_t count = m_modeCounts[size][src][dst];
                if (count == 0)
                    continue;
                ++modes;
                std::printf("%ux %s %s %s\n", count, kSizeNames[size], KindName(src),
                            KindName(dst));
                // Guards the array index; counts of 5000 and above are gathered in one figure.
                if (count < 5000)
                    ++histogram[count];
                else
                    ++more;
            }
    std::printf("%d modes\n", modes);
    // Starts at 1 because combinations with a zero count were skipped above.
    for (uint32_t count = 1; count < 5000; ++count)
        if (histogram[count] != 0)
            std::printf("%ux occurs %u times\n", count, histogram[count]);
    std::printf("more occurs %u times\n", more);
}

// Writes C source text to standard output: for each size a switch with one case per read/write
// combination that has been counted. The sizes here start at BYTE = 0, unlike SizeIndex, which
// keeps 0 for unsized operations.
void CM68kEmulator::GenerateExecutionSource() {
    static const char* const kSizes[3] = {"BYTE", "WORD", "LONG"};
    static const char kLetters[3] = {'B', 'W', 'L'};
    // A combination holds 6 bits per record (reads byte, word, long; writes byte, word, long),
    // the source's in bits 0-5 and the destination's in bits 6-11.
    auto describe = [&](uint32_t bits) {
        // Remembers whether any access was printed, so that an operand without accesses shows a
        // dash in the comment.
        bool any = false;
        for (int i = 0; i < 3; ++i)
            if (bits & (1u << i))
                std::printf(" RD.%c", kLetters[i]), any = true;
        for (int i = 0; i < 3; ++i)
            if (bits & (8u << i))
                std::printf(" WR.%c", kLetters[i]), any = true;
        if (!any)
            std::printf(" -");
    };
    auto define = [&](const char* name, uint32_t bits) {
        // The leading 0 keeps the macro a valid expression when no bit is set and lets each flag
        // be appended with a bar. Bits 0x0A print as (0|eOP_RD_W|eOP_WR_B).
        std::printf("#define %s (0", name);
        for (int i = 0; i < 3; ++i)
            if (bits & (1u << i))
                std::printf("|eOP_RD_%c", kLetters[i]);
        for (int i = 0; i < 3; ++i)
            if (bits & (8u << i))
                std::printf("|eOP_WR_%c", kLetters[i]);
        std::printf(")\n");
    };
    for (int size = 0; size < 3; ++size) {
        std::printf("#if GEN_%s\n", kSizes[size]);
        std::printf("\tswitch (SRC_DST_OPS(iSrcOp, iDstOp))\n\t{\n");
        // Twelve bits give 4096 combinations. 0x241 splits into source 0x01, a byte read, and
        // destination 0x09, a byte read and write.
        for (uint32_t combo = 0; combo < 4096; ++combo) {
            uint32_t count = m_opCombinationCounts[size][combo];
            if (count == 0)
                continue;
            std::printf("/* %u Src:", count);
            describe(combo & 0x3F);
            std::printf(" Dst:");
            describe(combo >> 6);
            std::printf(" */\n");
            // The two macros are defined before the case label, which names them, and stay in
            // force for the included file.
            define("iSrcOp", combo & 0x3F);
            define("iDstOp", combo >> 6);
            std::printf("\tcase SRC_DST_OPS(iSrcOp, iDstOp):\n");
            std::printf("#define SIZE_%s 1\n", kSizes[size]);
            std::printf("#include \"m68kins.def\"\n");
            // The macros are undefined after every case, so the next one can define them with
            // other values.
            std::printf("#undef iSrcOp\n#undef iDstOp\n#undef SIZE_%s\n\t\tbreak;\n", kSizes[size]);
        }
        std::printf("\tdefault:\n\t\tbreak;\n\t}\n#endif /* GEN_%s */\n", kSizes[size]);
    }
}
