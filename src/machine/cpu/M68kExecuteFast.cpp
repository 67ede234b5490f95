// Specialised handlers of the frequent instruction forms: size and addressing mode are template
// parameters, so each instance reads and writes its operands directly, without operand records.
// Each follows the generic executor's order of steps exactly (extension words of the source,
// then of the destination; source address, destination address; reads; operation; increments;
// writes), so that results, clocks, counters and faults are the same; a test runs both over
// every opcode the map gives a specialised handler.
#include "machine/cpu/M68kAlu.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kDecode.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/M68kExecute.h"

#include <array>
#include <type_traits>
#include <utility>

namespace {

using namespace m68k;
using Op = M68kOperation;

// Addressing modes of the specialised handlers: the effective-address mode indexes 0-11, then
// a quick value held in the opcode.
enum Mode : int {
    // The numeric order matters: FetchEa and UsesBaseRegister test ranges of these values, and the
    // handler tables are indexed by them, so a new mode cannot be put in the middle without
    // changing both.
    kDn = 0,
    kAn,
    kInd,
    kPost,
    kPre,
    kD16,
    kIdx,
    kAbsW,
    kAbsL,
    kPcD16,
    kPcIdx,
    kImm,
    // Length of each per-mode handler table, 12. A mode index at or above it has no entry, and
    // ByMode answers null for it.
    kModeCount
};

constexpr uint32_t OpReg0(uint32_t opcode) { return opcode & 7; }
constexpr uint32_t OpReg9(uint32_t opcode) { return (opcode >> 9) & 7; }
// ADDQ, SUBQ and the shifts by a quick count keep 1-8 in three bits, with 0 for 8: opcode 0x5040
// has 0 in bits 9-11 and gives 8, while 0x5240 gives 1.
constexpr uint32_t OpQuick3(uint32_t opcode) {
    const uint32_t q = (opcode >> 9) & 7;
    return q == 0 ? 8 : q;
}

// Tells whether addressing clocks are charged. With the peek bit set in the access mode, the
// additions to m_clock in this file are skipped.
ORVANE_M68K_INLINE bool Timed(const CM68kEmulator& e) {
    return (e.GetAccessMode() & AccessFlags::kPeek) == 0;
}
// The fetch moves PC past the word, so a caller that needs the address of the extension word
// itself must copy PC before calling.
ORVANE_M68K_INLINE uint32_t FetchWord(CM68kEmulator& e) { return e.FetchProgramWord(); }
ORVANE_M68K_INLINE uint32_t FetchLong(CM68kEmulator& e) { return e.FetchProgramLong(); }
// Replaces the low five bits of SR (X, N, Z, V, C) and keeps the rest, so the interrupt mask and
// the supervisor bit survive an arithmetic instruction.
ORVANE_M68K_INLINE void SetCcr(CM68kEmulator& e, uint32_t flags) {
    e.m_regs[kRegSr] = (e.m_regs[kRegSr] & ~0x1Fu) | (flags & 0x1F);
}
ORVANE_M68K_INLINE uint32_t Ccr(const CM68kEmulator& e) { return e.m_regs[kRegSr] & 0x1F; }

// S is the operand size in bytes, 1, 2 or 4; the last branch takes whatever is not 1 or 2 as a
// long.
template <int S> ORVANE_M68K_INLINE uint32_t ReadMemory(CM68kEmulator& e, uint32_t address) {
    if constexpr (S == 1)
        return e.ReadDataByte(address);
    else if constexpr (S == 2)
        return e.ReadWord(address);
    else
        return e.ReadLong(address);
}
template <int S>
ORVANE_M68K_INLINE void WriteMemory(CM68kEmulator& e, uint32_t address, uint32_t value) {
    // The value is cut to the operand size here, so callers may pass results with stray upper
    // bits, as NOT does with ~value.
    if constexpr (S == 1)
        e.WriteDataByte(address, value & 0xFF);
    else if constexpr (S == 2)
        e.WriteWord(address, value & 0xFFFF);
    else
        e.WriteLong(address, value);
}

// One operand: FetchEa reads its extension words, ResolveEa computes its address (with the
// predecrement and the addressing clocks), FinishEa applies a postincrement.
struct Ea {
    // Filled by FetchEa for absolute and PC-relative modes and by ResolveEa for the others. It is
    // kept apart from the register, so a later increment does not move the access.
    uint32_t address = 0;
    // Index into m_regs: 0-7 for data registers, 8-15 for address registers. Bits 12-15 of an
    // indexed extension word use the same numbering, so the two can be compared directly.
    uint32_t reg = 0;
    // The raw displacement or index word, held until ResolveEa combines it with register contents.
    uint32_t ext = 0;
    uint32_t value = 0; // immediate
};

template <int M> constexpr bool IsMemoryMode() { return M >= kInd && M <= kPcIdx; }
// True from An to d8(An,Xn). An itself counts, because an instruction such as MOVEA.L (A0)+,A0
// also has its source register as destination.
template <int M> constexpr bool UsesBaseRegister() { return M >= kAn && M <= kIdx; }

// A byte access through A7 moves it by 2 to keep the stack pointer even: MOVE.B (A7)+,D0 adds 2 to
// A7, MOVE.B (A0)+,D0 adds 1 to A0.
template <int S> constexpr uint32_t Step(uint32_t reg) { return S == 1 && reg == kRegA7 ? 2 : S; }

// Bits 12-15 pick the index register and bit 11 its width. With the word 0x1004 and D1 =
// 0x0001FFFE, the low half of D1 is sign-extended and the result is 0xFFFFFFFE. No scale is
// applied, which suits the brief extension word.
ORVANE_M68K_INLINE uint32_t IndexValue(const CM68kEmulator& e, uint32_t ext) {
    const uint32_t value = e.m_regs[(ext >> 12) & 15];
    return (ext & 0x800) ? value : SignExtendWord(value);
}

// First stage of an operand. It consumes the extension words, so calls must follow their order in
// the instruction stream, source before destination. It reads no general register; those are left
// to ResolveEa, after earlier operands have had their effect.
template <int M, int S> ORVANE_M68K_INLINE void FetchEa(CM68kEmulator& e, Ea& ea, uint32_t reg) {
    if constexpr (M == kDn)
        ea.reg = reg;
    else if constexpr (M <= kIdx)
        ea.reg = 8 + reg;
    if constexpr (M == kD16 || M == kIdx) {
        ea.ext = FetchWord(e);
    } else if constexpr (M == kAbsW) {
        ea.address = SignExtendWord(FetchWord(e));
    } else if constexpr (M == kAbsL) {
        ea.address = FetchLong(e);
    } else if constexpr (M == kPcD16) {
        // PC-relative displacements count from the extension word's own address, so PC is copied
        // before the fetch moves it. A word 0x0010 at 0x1002 gives 0x1012.
        const uint32_t base = e.m_regs[kRegPc];
        ea.address = base + SignExtendWord(FetchWord(e));
    } else if constexpr (M == kPcIdx) {
        const uint32_t base = e.m_regs[kRegPc];
        ea.ext = FetchWord(e);
        // Only the low byte of the word is displacement. The index register is added in ResolveEa.
        ea.address = base + SignExtendByte(ea.ext);
    } else if constexpr (M == kImm) {
        // The clocks of an immediate are charged here, since ResolveEa has no case for this mode:
        // 4 for a long, 3 for a byte or word.
        if constexpr (S == 4) {
            ea.value = FetchLong(e);
            if (Timed(e))
                e.m_clock += 4;
        } else {
            const uint32_t word = FetchWord(e);
            // A byte immediate still takes a whole word of the instruction stream; its value is
            // the low byte.
            ea.value = S == 1 ? word & 0xFF : word;
            if (Timed(e))
                e.m_clock += 3;
        }
    }
}

// Second stage, to be run once per operand: a second call would lower an -(An) register again and
// charge the clocks twice. Modes without a branch here have nothing left to compute.
template <int M, int S> ORVANE_M68K_INLINE void ResolveEa(CM68kEmulator& e, Ea& ea) {
    if constexpr (M == kInd || M == kPost) {
        ea.address = e.m_regs[ea.reg];
    } else if constexpr (M == kPre) {
        // The register itself is lowered before the access, so a destination resolved after this
        // sees the new value.
        e.m_regs[ea.reg] -= Step<S>(ea.reg);
        ea.address = e.m_regs[ea.reg];
        if (Timed(e))
            e.m_clock += 3;
    } else if constexpr (M == kD16) {
        // The displacement is signed and the sum wraps at 32 bits: A0 = 0x2000 with 0xFFF0 gives
        // 0x1FF0.
        ea.address = e.m_regs[ea.reg] + SignExtendWord(ea.ext);
        if (Timed(e))
            e.m_clock += 3;
    } else if constexpr (M == kIdx) {
        ea.address = e.m_regs[ea.reg] + SignExtendByte(ea.ext) + IndexValue(e, ea.ext);
        if (Timed(e))
            e.m_clock += 6;
    } else if constexpr (M == kPcIdx) {
        ea.address += IndexValue(e, ea.ext);
        if (Timed(e))
            e.m_clock += 6;
    }
}

// Third stage. A memory operand needs ResolveEa first; an immediate was already taken from the
// instruction stream by FetchEa and is just handed back.
template <int M, int S> ORVANE_M68K_INLINE uint32_t ReadEa(CM68kEmulator& e, const Ea& ea) {
    if constexpr (M == kDn || M == kAn)
        return Truncate<S>(e.m_regs[ea.reg]);
    else if constexpr (M == kImm)
        return ea.value;
    else
        return ReadMemory<S>(e, ea.address);
}

// Writes at size S; an address register takes the value sign-extended to 32 bits.
template <int M, int S>
ORVANE_M68K_INLINE void WriteEa(CM68kEmulator& e, const Ea& ea, uint32_t value) {
    // A byte or word written to a data register leaves the upper bits alone: 0x55 as a byte into
    // 0x11223344 gives 0x11223355. An address register is replaced as a whole.
    if constexpr (M == kDn)
        e.m_regs[ea.reg] = MergeLow<S>(e.m_regs[ea.reg], value);
    else if constexpr (M == kAn)
        e.m_regs[ea.reg] = SignExtend<S>(value);
    else
        WriteMemory<S>(e, ea.address, value);
}

// Does nothing except for (An)+. It may run before WriteEa, because the write uses the address
// saved by ResolveEa and not the register.
template <int M, int S> ORVANE_M68K_INLINE void FinishEa(CM68kEmulator& e, const Ea& ea) {
    if constexpr (M == kPost)
        e.m_regs[ea.reg] += Step<S>(ea.reg);
}

// The generic executor applies an (An)+ source's increment before the destination's address
// when the destination uses that register (as base, index or the register itself).
template <int SM, int DM, int S>
ORVANE_M68K_INLINE bool ApplySourceIncrementEarly(CM68kEmulator& e, const Ea& src, const Ea& dst) {
    // Example: MOVE.W (A0)+,2(A0) with A0 = 0x1000 reads the word at 0x1000, but A0 is raised to
    // 0x1002 first, so the destination is 0x1004. The source address is already saved in src at
    // this point.
    if constexpr (SM == kPost) {
        bool uses = false;
        if constexpr (UsesBaseRegister<DM>())
            uses = dst.reg == src.reg;
        // The index register may be the source's address register too, as in MOVE.W
        // (A0)+,0(A1,A0.W).
        if constexpr (DM == kIdx || DM == kPcIdx)
            uses = uses || ((dst.ext >> 12) & 15) == src.reg;
        if (uses) {
            FinishEa<kPost, S>(e, src);
            return true;
        }
    }
    (void)e, (void)src, (void)dst;
    // False leaves the increment to the caller, which must then call FinishEa for the source
    // itself. With true it must not, or the register would move twice.
    return false;
}

// Reads the source and resolves the destination in the generic executor's order: a register
// source is read first, any other after the destination's address.
template <int SM, int DM, int S>
ORVANE_M68K_INLINE uint32_t ResolveAndReadSource(CM68kEmulator& e, Ea& src, Ea& dst, bool& early) {
    // The source comes first because its address must be taken from the register before a
    // predecrement of the same register: MOVE.W (A0),-(A0) with A0 = 0x2000 reads 0x2000 and
    // writes 0x1FFE.
    ResolveEa<SM, S>(e, src);
    early = ApplySourceIncrementEarly<SM, DM, S>(e, src, dst);
    if constexpr (SM == kDn || SM == kAn) {
        // Reading before the destination is resolved keeps the original register value: MOVE.L
        // A0,-(A0) with A0 = 0x2000 stores 0x2000 at 0x1FFC.
        const uint32_t value = ReadEa<SM, S>(e, src);
        ResolveEa<DM, S>(e, dst);
        return value;
    } else {
        // With a memory source, a predecremented destination register is already lowered when the
        // read starts, which shows if that read faults.
        ResolveEa<DM, S>(e, dst);
        return ReadEa<SM, S>(e, src);
    }
}

// Binary operations on size S with their condition codes.
template <Op O, int S>
ORVANE_M68K_INLINE uint32_t Alu(CM68kEmulator& e, uint32_t src, uint32_t dst) {
    // Operands are passed source first, and Sub takes src away from dst. The old condition codes
    // are needed by the operations that leave X unchanged.
    const uint32_t ccr = Ccr(e);
    if constexpr (O == Op::Add) {
        AluResult r = m68k::Add<S>(src, dst);
        SetCcr(e, r.ccr);
        return r.value;
    } else if constexpr (O == Op::Sub) {
        AluResult r = m68k::Sub<S>(src, dst);
        SetCcr(e, r.ccr);
        return r.value;
    } else if constexpr (O == Op::Cmp) {
        // A compare sets flags only. The unchanged destination is returned so that the function
        // has one shape for all operations, and the callers skip the write.
        SetCcr(e, CompareFlags<S>(src, dst, ccr));
        return dst;
    } else {
        // Op::Eor is the fall-through case, so an operation added without its own branch would be
        // run as an exclusive or.
        const uint32_t v = O == Op::And ? dst & src : O == Op::Or ? dst | src : dst ^ src;
        SetCcr(e, LogicalFlags<S>(v, ccr));
        return v;
    }
}

// MOVE and MOVEA
template <int S, int SM, int DM> void ExecMove(CM68kEmulator& e, uint16_t opcode) {
    Ea src, dst;
    FetchEa<SM, S>(e, src, OpReg0(opcode));
    // MOVE keeps the destination register in bits 9-11, while the source register is in bits 0-2.
    FetchEa<DM, S>(e, dst, OpReg9(opcode));
    bool early;
    const uint32_t value = ResolveAndReadSource<SM, DM, S>(e, src, dst, early);
    // Only the long size depends on the pair of modes. Byte and word moves set all their flags
    // before the write.
    constexpr M68kMoveLongFlags kOrder =
        S == 4 ? M68kMoveLongFlagOrder(SM, DM) : M68kMoveLongFlags::BeforeWrite;
    // MOVEA changes no condition codes. For the other destinations the flags go in ahead of the
    // write, in case the write faults and the exception saves SR.
    if constexpr (DM != kAn)
        SetCcr(e, M68kMoveFlagsBeforeWrite<S>(kOrder, value, Ccr(e)));
    // Both increments are made before the write, so a faulting write finds the registers already
    // advanced.
    if (!early)
        FinishEa<SM, S>(e, src);
    FinishEa<DM, S>(e, dst);
    // The loaded value goes in last and wins over an increment of the same register: MOVEA.L
    // (A0)+,A0 leaves in A0 the long that was read, not the raised address.
    if constexpr (DM == kAn)
        e.m_regs[dst.reg] = SignExtend<S>(value);
    else
        WriteEa<DM, S>(e, dst, value);
    // Completes the flags for orders that had set none or part of them. The logical flags keep X,
    // so running them after a partial setting gives the final state.
    if constexpr (DM != kAn && kOrder != M68kMoveLongFlags::BeforeWrite)
        SetCcr(e, LogicalFlags<S>(value, Ccr(e)));
}

void ExecMoveq(CM68kEmulator& e, uint16_t opcode) {
    // The low opcode byte is the signed operand: 0x70FF puts 0xFFFFFFFF in D0 and sets N. The
    // whole register is written, whatever it held.
    const uint32_t value = SignExtendByte(opcode);
    SetCcr(e, LogicalFlags<4>(value, Ccr(e)));
    e.m_regs[OpReg9(opcode)] = value;
}

// ADD, SUB, AND, OR, CMP ea,Dn
template <Op O, int S, int SM> void ExecAluToRegister(CM68kEmulator& e, uint16_t opcode) {
    Ea src, dst;
    FetchEa<SM, S>(e, src, OpReg0(opcode));
    // A data register destination has no extension word and no address, so its number is all that
    // is filled in. It also never triggers the early increment.
    dst.reg = OpReg9(opcode);
    bool early;
    const uint32_t value = ResolveAndReadSource<SM, kDn, S>(e, src, dst, early);
    // The flags come from the low S bytes and the merge below keeps the rest: ADD.B of 1 to
    // 0x123456FF gives 0x12345600 with X, Z and C set.
    const uint32_t result = Alu<O, S>(e, value, Truncate<S>(e.m_regs[dst.reg]));
    if (!early)
        FinishEa<SM, S>(e, src);
    if constexpr (O != Op::Cmp)
        e.m_regs[dst.reg] = MergeLow<S>(e.m_regs[dst.reg], result);
}

// Sources of the operations on an effective address.
enum SourceKind : int { kFromDn9 = 0, kFromImmediate, kFromQuick };

// ADD, SUB, AND, OR, EOR Dn,ea; ADDI, SUBI, ANDI, ORI, EORI, CMPI #,ea; ADDQ, SUBQ #,ea
template <Op O, int S, int K, int DM> void ExecAluToEa(CM68kEmulator& e, uint16_t opcode) {
    Ea src, dst;
    uint32_t value;
    if constexpr (K == kFromImmediate) {
        // The immediate words stand before the destination's extension words, so they have to be
        // fetched before FetchEa runs for the destination.
        FetchEa<kImm, S>(e, src, 0);
        value = src.value;
    } else if constexpr (K == kFromQuick) {
        value = OpQuick3(opcode);
    } else {
        // The data register is read before the destination is resolved, and cut to size S for the
        // operation.
        value = Truncate<S>(e.m_regs[OpReg9(opcode)]);
    }
    FetchEa<DM, S>(e, dst, OpReg0(opcode));
    // The address is computed once and serves both the read and the write back, so ADD.W D1,-(A0)
    // lowers A0 by 2 in all.
    ResolveEa<DM, S>(e, dst);
    const uint32_t old = ReadEa<DM, S>(e, dst);
    const uint32_t result = Alu<O, S>(e, value, old);
    FinishEa<DM, S>(e, dst);
    // CMPI ends after the read and the increment, with no bus write.
    if constexpr (O != Op::Cmp)
        WriteEa<DM, S>(e, dst, result);
}

// ADDQ, SUBQ #Q,An: the whole register.
template <Op O, int Q> void ExecQuickAddress(CM68kEmulator& e, uint16_t opcode) {
    // Works on all 32 bits whatever the size in the opcode, and leaves the condition codes alone:
    // ADDQ.W #1 on 0x0000FFFF gives 0x00010000.
    uint32_t& reg = e.m_regs[8 + OpReg0(opcode)];
    reg = O == Op::Adda ? reg + Q : reg - Q;
}

// ADDQ, SUBQ #Q,Dn
template <Op O, int S, int Q> void ExecQuickData(CM68kEmulator& e, uint16_t opcode) {
    // The quick value is a template argument taken from the opcode when the handler is chosen, so
    // nothing is decoded at run time except the register number.
    uint32_t& reg = e.m_regs[OpReg0(opcode)];
    reg = MergeLow<S>(reg, Alu<O, S>(e, Q, Truncate<S>(reg)));
}

// ADDA, SUBA, CMPA ea,An
template <Op O, int S, int SM> void ExecAddressArithmetic(CM68kEmulator& e, uint16_t opcode) {
    Ea src, dst;
    FetchEa<SM, S>(e, src, OpReg0(opcode));
    dst.reg = 8 + OpReg9(opcode);
    bool early;
    // A word source is widened with its sign before use, so ADDA.W with 0xFFFF lowers the register
    // by 1.
    const uint32_t value = SignExtend<S>(ResolveAndReadSource<SM, kAn, S>(e, src, dst, early));
    // Read after the source has been resolved, so an early increment counts: ADDA.W (A0)+,A0 with
    // A0 = 0x1000 and the word 4 there raises A0 to 0x1002 and ends at 0x1006.
    const uint32_t an = e.m_regs[dst.reg];
    // CMPA compares 32 bits even with a word source, which was sign-extended above. ADDA and SUBA
    // do not touch the flags.
    if constexpr (O == Op::Cmpa)
        SetCcr(e, CompareFlags<4>(value, an, Ccr(e)));
    // A late increment here belongs to a register other than the destination, so it cannot clash
    // with the write below.
    if (!early)
        FinishEa<SM, S>(e, src);
    if constexpr (O == Op::Adda)
        e.m_regs[dst.reg] = an + value;
    else if constexpr (O == Op::Suba)
        e.m_regs[dst.reg] = an - value;
}

// CLR, NOT, NEG (read, operate, write) and TST (read only)
template <Op O, int S, int M> void ExecUnary(CM68kEmulator& e, uint16_t opcode) {
    Ea ea;
    FetchEa<M, S>(e, ea, OpReg0(opcode));
    ResolveEa<M, S>(e, ea);
    // CLR reads its operand too, though the value is not used. Dropping the read would change the
    // bus accesses and with them the clocks and faults.
    const uint32_t value = ReadEa<M, S>(e, ea);
    const uint32_t ccr = Ccr(e);
    uint32_t result = 0;
    if constexpr (O == Op::Clr) {
        // X is kept, Z set, and N, V and C cleared, whatever the operand was.
        SetCcr(e, (ccr & kFlagX) | kFlagZ);
    } else if constexpr (O == Op::Not) {
        // For byte and word sizes the upper bits of the result are ones here; the flag computation
        // and WriteEa look at the low S bytes.
        result = ~value;
        SetCcr(e, LogicalFlags<S>(result, ccr));
    } else if constexpr (O == Op::Neg) {
        // Negation is 0 minus the operand: NEG.B of 1 gives 0xFF with X, N and C set, and of 0
        // gives 0 with X and C clear.
        AluResult r = m68k::Sub<S>(value, 0);
        result = r.value;
        SetCcr(e, r.ccr);
    } else {
        SetCcr(e, LogicalFlags<S>(value, ccr));
    }
    FinishEa<M, S>(e, ea);
    if constexpr (O != Op::Tst)
        WriteEa<M, S>(e, ea, result);
}

// LEA, PEA, JMP, JSR on control modes
template <int M> ORVANE_M68K_INLINE uint32_t ControlAddress(CM68kEmulator& e, uint16_t opcode) {
    // Computes an address without accessing the operand. On return the extension words have been
    // consumed, so PC points at the next instruction.
    Ea ea;
    FetchEa<M, 4>(e, ea, OpReg0(opcode));
    ResolveEa<M, 4>(e, ea);
    return ea.address;
}
template <int M> void ExecLea(CM68kEmulator& e, uint16_t opcode) {
    e.m_regs[8 + OpReg9(opcode)] = ControlAddress<M>(e, opcode);
}
template <int M> void ExecPea(CM68kEmulator& e, uint16_t opcode) {
    // The address is complete before the push lowers A7, so PEA 4(A7) pushes the old A7 plus 4.
    e.PushLong(ControlAddress<M>(e, opcode));
}
template <int M> void ExecJmp(CM68kEmulator& e, uint16_t opcode) {
    e.JumpTo(ControlAddress<M>(e, opcode));
}
template <int M> void ExecJsr(CM68kEmulator& e, uint16_t opcode) {
    const uint32_t target = ControlAddress<M>(e, opcode);
    // An odd target goes to JumpTo ahead of the push, so its alignment check comes before the
    // stack is written.
    if (target & 1)
        e.JumpTo(target);
    // ControlAddress has moved PC past the extension words, so this is the return address.
    e.PushLong(e.m_regs[kRegPc]);
    e.JumpTo(target);
}

// Branches: an 8-bit displacement in the opcode, or a displacement word. The condition is a
// template parameter; PC is even when a handler starts, so a short branch by an even
// displacement needs no alignment check.
template <int C> ORVANE_M68K_INLINE bool Condition(const CM68kEmulator& e) {
    return TestCondition(C, e.m_regs[kRegSr]);
}
ORVANE_M68K_INLINE uint32_t BranchTarget(CM68kEmulator& e, uint16_t opcode) {
    // A non-zero low byte is the displacement itself. Zero means that a displacement word follows,
    // measured from that word's address, the same base PC has in the short form.
    if (opcode & 0xFF)
        return e.m_regs[kRegPc] + SignExtendByte(opcode);
    const uint32_t base = e.m_regs[kRegPc];
    return base + SignExtendWord(FetchWord(e));
}
template <int C, bool Odd> void ExecBccShort(CM68kEmulator& e, uint16_t opcode) {
    if (Condition<C>(e)) {
        const uint32_t target = e.m_regs[kRegPc] + SignExtendByte(opcode);
        // Odd is fixed when the handler is chosen, from the low bit of the opcode. An odd
        // displacement takes the checked path through JumpTo; an even one sets PC directly.
        if constexpr (Odd)
            e.JumpTo(target);
        else
            e.m_regs[kRegPc] = target;
    }
}
template <int C> void ExecBccWord(CM68kEmulator& e, uint16_t) {
    // The displacement word is fetched whether or not the branch is taken; otherwise PC would stop
    // on it and run it as the next instruction.
    const uint32_t base = e.m_regs[kRegPc];
    const uint32_t target = base + SignExtendWord(FetchWord(e));
    if (Condition<C>(e))
        e.JumpTo(target);
}
void ExecBra(CM68kEmulator& e, uint16_t opcode) { e.JumpTo(BranchTarget(e, opcode)); }
void ExecBsr(CM68kEmulator& e, uint16_t opcode) {
    // The target comes first because BranchTarget may fetch a displacement word. Only then is PC
    // the return address that the push needs.
    const uint32_t target = BranchTarget(e, opcode);
    e.PushLong(e.m_regs[kRegPc]);
    e.JumpTo(target);
}
template <int C> void ExecDbcc(CM68kEmulator& e, uint16_t opcode) {
    const uint32_t base = e.m_regs[kRegPc];
    const uint32_t target = base + SignExtendWord(FetchWord(e));
    // A true condition ends the loop without counting down. PC is already past the displacement
    // word.
    if (Condition<C>(e))
        return;
    uint32_t& reg = e.m_regs[OpReg0(opcode)];
    const uint32_t counter = reg & 0xFFFF;
    // The counter register is written after the jump, so it still holds its old value while JumpTo
    // checks the target.
    if (counter != 0)
        e.JumpTo(target);
    // A counter of 0 wraps to 0xFFFF and falls through: starting from 3, the branch is taken three
    // times and the fourth pass ends the loop. The upper half of the register is kept.
    reg = MergeLow<2>(reg, counter - 1);
}
void ExecRts(CM68kEmulator& e, uint16_t) { e.JumpTo(e.PopLong()); }
// Empty because the opcode fetch has already moved PC to the next instruction.
void ExecNop(CM68kEmulator&, uint16_t) {}

// Shifts and rotates of a data register by a register count (modulo 64) or a quick count.
template <Op O, int S, bool ByRegister> void ExecShift(CM68kEmulator& e, uint16_t opcode) {
    // A register count may exceed the operand width or be 0: 64 becomes 0 and 33 stays 33, also
    // for a byte. It is copied before the result is written, since count and operand can be the
    // same register.
    const uint32_t count = ByRegister ? e.m_regs[OpReg9(opcode)] & 63 : OpQuick3(opcode);
    uint32_t& reg = e.m_regs[OpReg0(opcode)];
    const uint32_t value = Truncate<S>(reg);
    // The old flags go in because the extended rotates take X as an operand bit, and X has to
    // survive the plain rotates.
    const uint32_t ccr = Ccr(e);
    AluResult r;
    if constexpr (O == Op::Asl)
        r = ShiftLeftArithmetic<S>(value, count, ccr);
    else if constexpr (O == Op::Asr)
        r = ShiftRightArithmetic<S>(value, count, ccr);
    else if constexpr (O == Op::Lsl)
        r = ShiftLeftLogical<S>(value, count, ccr);
    else if constexpr (O == Op::Lsr)
        r = ShiftRightLogical<S>(value, count, ccr);
    else if constexpr (O == Op::Rol)
        r = RotateLeft<S>(value, count, ccr);
    else if constexpr (O == Op::Ror)
        r = RotateRight<S>(value, count, ccr);
    else if constexpr (O == Op::Roxl)
        r = RotateLeftExtended<S>(value, count, ccr);
    else
        r = RotateRightExtended<S>(value, count, ccr);
    SetCcr(e, r.ccr);
    reg = MergeLow<S>(reg, r.value);
}

// EXT, SWAP of a data register
template <int S> void ExecExt(CM68kEmulator& e, uint16_t opcode) {
    uint32_t& reg = e.m_regs[OpReg0(opcode)];
    // The word form widens the low byte and keeps the upper half: 0x12340080 becomes 0x1234FF80.
    // The long form widens the low word to the whole register.
    const uint32_t value = S == 2 ? SignExtendByte(reg) & 0xFFFF : SignExtendWord(reg);
    SetCcr(e, LogicalFlags<S>(value, Ccr(e)));
    reg = MergeLow<S>(reg, value);
}
void ExecSwap(CM68kEmulator& e, uint16_t opcode) {
    uint32_t& reg = e.m_regs[OpReg0(opcode)];
    reg = (reg << 16) | (reg >> 16);
    // The flags describe the 32-bit result after the exchange: 0x00018000 becomes 0x80000001 and
    // sets N.
    SetCcr(e, LogicalFlags<4>(reg, Ccr(e)));
}

// MULU, MULS ea,Dn
template <bool Signed, int SM> void ExecMultiply(CM68kEmulator& e, uint16_t opcode) {
    Ea src, dst;
    FetchEa<SM, 2>(e, src, OpReg0(opcode));
    dst.reg = OpReg9(opcode);
    bool early;
    const uint32_t value = ResolveAndReadSource<SM, kDn, 2>(e, src, dst, early);
    const uint32_t reg = e.m_regs[dst.reg];
    uint32_t product;
    // Both operands are narrowed to 16 bits and widened with their sign. The largest product,
    // -32768 times -32768, is 0x40000000, so the signed multiplication cannot overflow; the
    // unsigned form peaks at 0xFFFE0001 and fits too.
    if constexpr (Signed)
        product = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(reg)) *
                                        static_cast<int32_t>(static_cast<int16_t>(value)));
    else
        product = (reg & 0xFFFF) * (value & 0xFFFF);
    SetCcr(e, LogicalFlags<4>(product, Ccr(e)));
    if (!early)
        FinishEa<SM, 2>(e, src);
    // The full 32-bit product replaces the register, although both operands are words.
    e.m_regs[dst.reg] = product;
}

// Scc ea: written only.
template <int M> void ExecScc(CM68kEmulator& e, uint16_t opcode) {
    Ea ea;
    FetchEa<M, 1>(e, ea, OpReg0(opcode));
    ResolveEa<M, 1>(e, ea);
    // The shift puts the condition number in the low four bits, so 0x57C0 tests condition 7.
    // Unlike the branches, the condition is decoded at run time, which keeps one instance per
    // addressing mode.
    const uint32_t value =
        CM68kEmulator::TestConditionCode(e.m_regs[kRegSr], opcode >> 8) ? 0xFF : 0x00;
    FinishEa<M, 1>(e, ea);
    WriteEa<M, 1>(e, ea, value);
}

// Tables of instances by mode and by condition, built at compile time.

template <template <int> class F, size_t... I>
constexpr auto MakeConditionTable(std::index_sequence<I...>) {
    return std::array<M68kOpcodeHandler, sizeof...(I)>{F<static_cast<int>(I)>::kHandler...};
}
template <template <int> class F> M68kOpcodeHandler ByCondition(uint32_t condition) {
    static constexpr auto kTable = MakeConditionTable<F>(std::make_index_sequence<16>{});
    return kTable[condition & 15];
}
// A function template cannot be passed as a template template argument, so each handler is wrapped
// in a class template whose kHandler holds its address. The wrappers further down do the same.
template <int C> struct BccShortEvenF {
    static constexpr M68kOpcodeHandler kHandler = &ExecBccShort<C, false>;
};
template <int C> struct BccShortOddF {
    static constexpr M68kOpcodeHandler kHandler = &ExecBccShort<C, true>;
};
template <int C> struct BccWordF { static constexpr M68kOpcodeHandler kHandler = &ExecBccWord<C>; };
template <int C> struct DbccF { static constexpr M68kOpcodeHandler kHandler = &ExecDbcc<C>; };

// By the quick value field of ADDQ and SUBQ (0 stands for 8).
template <template <int> class F, size_t... I>
constexpr auto MakeQuickTable(std::index_sequence<I...>) {
    // Entry 0 holds the handler for 8 and entries 1-7 those for their own number, which lets
    // ByQuick index by the raw opcode field.
    return std::array<M68kOpcodeHandler, sizeof...(I)>{
        F < I == 0 ? 8 : static_cast<int>(I) > ::kHandler...};
}
template <template <int> class F> M68kOpcodeHandler ByQuick(uint32_t opcode) {
    static constexpr auto kTable = MakeQuickTable<F>(std::make_index_sequence<8>{});
    return kTable[(opcode >> 9) & 7];
}
// The outer template fixes the operation and the nested F takes the one remaining integer, the
// shape that the table builders accept.
template <Op O> struct QuickAddress {
    template <int Q> struct F {
        static constexpr M68kOpcodeHandler kHandler = &ExecQuickAddress<O, Q>;
    };
};
template <Op O, int S> struct QuickData {
    template <int Q> struct F {
        static constexpr M68kOpcodeHandler kHandler = &ExecQuickData<O, S, Q>;
    };
};
// Turns the run-time size into a template argument. Another size gives null, which sends the
// opcode to the generic handler.
template <Op O> M68kOpcodeHandler QuickDataHandler(uint32_t size, uint16_t opcode) {
    switch (size) {
    case 1:
        return ByQuick<QuickData<O, 1>::template F>(opcode);
    case 2:
        return ByQuick<QuickData<O, 2>::template F>(opcode);
    case 4:
        return ByQuick<QuickData<O, 4>::template F>(opcode);
    default:
        return nullptr;
    }
}

template <template <int> class F, size_t... I> constexpr auto MakeTable(std::index_sequence<I...>) {
    return std::array<M68kOpcodeHandler, sizeof...(I)>{F<static_cast<int>(I)>::kHandler...};
}
// Instantiates the handler for each of the 12 modes, including combinations no opcode has, so each
// handler template must compile for all of them.
template <template <int> class F> constexpr auto ModeTable() {
    return MakeTable<F>(std::make_index_sequence<kModeCount>{});
}

template <int S, int DM> struct MoveByDestination {
    template <int SM> struct BySource {
        static constexpr M68kOpcodeHandler kHandler = &ExecMove<S, SM, DM>;
    };
};
// One table per destination mode, indexed by source mode. With three sizes, nine destinations and
// twelve sources this makes 324 instances of ExecMove, worth knowing before adding a parameter.
template <int S> struct MoveTables {
    template <int DM> struct Row {
        static constexpr std::array<M68kOpcodeHandler, kModeCount> kTable =
            ModeTable<MoveByDestination<S, DM>::template BySource>();
    };
};

template <Op O, int S> struct AluRegister {
    template <int SM> struct F {
        static constexpr M68kOpcodeHandler kHandler = &ExecAluToRegister<O, S, SM>;
    };
};
template <Op O, int S, int K> struct AluEa {
    template <int DM> struct F {
        static constexpr M68kOpcodeHandler kHandler = &ExecAluToEa<O, S, K, DM>;
    };
};
template <Op O, int S> struct AddressArithmetic {
    template <int SM> struct F {
        static constexpr M68kOpcodeHandler kHandler = &ExecAddressArithmetic<O, S, SM>;
    };
};
template <Op O, int S> struct Unary {
    template <int M> struct F {
        static constexpr M68kOpcodeHandler kHandler = &ExecUnary<O, S, M>;
    };
};
template <bool Signed> struct Multiply {
    template <int M> struct F {
        static constexpr M68kOpcodeHandler kHandler = &ExecMultiply<Signed, M>;
    };
};
template <int M> struct LeaF { static constexpr M68kOpcodeHandler kHandler = &ExecLea<M>; };
template <int M> struct PeaF { static constexpr M68kOpcodeHandler kHandler = &ExecPea<M>; };
template <int M> struct JmpF { static constexpr M68kOpcodeHandler kHandler = &ExecJmp<M>; };
template <int M> struct JsrF { static constexpr M68kOpcodeHandler kHandler = &ExecJsr<M>; };
template <int M> struct SccF { static constexpr M68kOpcodeHandler kHandler = &ExecScc<M>; };

// The source mode indexes the row without a range check, so callers must have tested it. The
// destination has to be a constant to name a row, hence the switch.
template <int S> M68kOpcodeHandler MoveHandler(int srcMode, int dstMode) {
    switch (dstMode) {
#define ORVANE_MOVE_ROW(DM)                                                                        \
    case DM:                                                                                       \
        return MoveTables<S>::template Row<DM>::kTable[srcMode];
        // Rows 0 to 8 are the modes that can be written; row 1 serves MOVEA.
        ORVANE_MOVE_ROW(0)
        ORVANE_MOVE_ROW(1)
        ORVANE_MOVE_ROW(2)
        ORVANE_MOVE_ROW(3)
        ORVANE_MOVE_ROW(4)
        ORVANE_MOVE_ROW(5)
        ORVANE_MOVE_ROW(6)
        ORVANE_MOVE_ROW(7)
        ORVANE_MOVE_ROW(8)
#undef ORVANE_MOVE_ROW
    default:
        // PC-relative and immediate destinations have no row.
        return nullptr;
    }
}

template <template <int> class F> M68kOpcodeHandler ByMode(int mode) {
    static constexpr auto kTable = ModeTable<F>();
    // A mode outside the table gives null, so the caller falls back to the generic handler.
    return mode >= 0 && mode < kModeCount ? kTable[mode] : nullptr;
}

// Size S of an operation size in bytes, as a compile-time dispatch.
template <template <int> class F> M68kOpcodeHandler BySize(uint32_t size, int mode) {
    // F is a class template over the size with a static Get(mode). The classes below adapt each
    // family of handlers to that shape.
    switch (size) {
    case 1:
        return F<1>::Get(mode);
    case 2:
        return F<2>::Get(mode);
    case 4:
        return F<4>::Get(mode);
    default:
        return nullptr;
    }
}

template <Op O> struct AluRegisterBySize {
    template <int S> struct F {
        static M68kOpcodeHandler Get(int mode) {
            return ByMode<AluRegister<O, S>::template F>(mode);
        }
    };
};
template <Op O, int K> struct AluEaBySize {
    template <int S> struct F {
        static M68kOpcodeHandler Get(int mode) { return ByMode<AluEa<O, S, K>::template F>(mode); }
    };
};
template <Op O> struct AddressBySize {
    template <int S> struct F {
        static M68kOpcodeHandler Get(int mode) {
            // Address registers take no byte operations; returning null here also keeps the byte
            // instances from being built.
            if constexpr (S == 1)
                return nullptr;
            else
                return ByMode<AddressArithmetic<O, S>::template F>(mode);
        }
    };
};
template <Op O> struct UnaryBySize {
    template <int S> struct F {
        static M68kOpcodeHandler Get(int mode) { return ByMode<Unary<O, S>::template F>(mode); }
    };
};
template <Op O, bool ByRegister> struct ShiftBySize {
    template <int S> struct F {
        // The mode is ignored, since the operand of these shifts is a data register.
        static M68kOpcodeHandler Get(int) { return &ExecShift<O, S, ByRegister>; }
    };
};

} // namespace

// Runs when the opcode map is built, not per instruction. Null means that no specialised form
// applies, and M68kSelectHandler then enters the generic handler. When unsure, returning null is
// the right answer.
M68kOpcodeHandler M68kSelectFastHandler(const InstructionDescriptor& d, uint16_t opcode,
                                        uint32_t modelFlags) {
    using namespace m68kspec;
    // The specialised indexed modes decode the brief extension word only.
    constexpr uint32_t kBriefOnly =
        M68kModel::k68000 | M68kModel::k68008 | M68kModel::k68010 | M68kModel::kScc68070;
    // Privileged instructions and those with a second instruction word are left to the generic
    // handler, as the handlers here make no privilege check and read no such word.
    if (d.flags & (kDescPrivileged | kDescSecondWord))
        return nullptr;
    const uint32_t srcClass = d.source & kClassMask;
    const uint32_t dstClass = d.destination & kClassMask;
    const uint32_t size = M68kOperationSize(d.sizeClass, opcode);
    const int eaMode = static_cast<int>(M68kModeIndex(opcode & 0x3F));
    // MOVE stores its destination with register and mode swapped against the source field, so they
    // are put back in the usual order. For 0x2140, bits 6-8 hold mode 5 and bits 9-11 register 0,
    // giving 0x28, which is d16(A0).
    const int moveDstMode =
        static_cast<int>(M68kModeIndex(((opcode >> 3) & 0x38) | ((opcode >> 9) & 7)));
    // Rejects encodings without a mode index and, on models outside kBriefOnly, both indexed
    // modes, whose extension word may there have the full format.
    auto usable = [&](int mode) {
        if (mode >= kModeCount)
            return false;
        return (mode != kIdx && mode != kPcIdx) || (modelFlags & kBriefOnly) != 0;
    };
    switch (d.operation) {
    case Op::Move:
        // MOVEQ is tested before the modes because its low opcode bits are data. Read as an
        // addressing mode, they could wrongly reject the opcode.
        if (srcClass == kQuick8)
            return &ExecMoveq;
        if (!usable(eaMode) || !usable(moveDstMode))
            return nullptr;
        return size == 1   ? MoveHandler<1>(eaMode, moveDstMode)
               : size == 2 ? MoveHandler<2>(eaMode, moveDstMode)
                           : MoveHandler<4>(eaMode, moveDstMode);
    case Op::Movea:
        if (!usable(eaMode))
            return nullptr;
        return size == 2 ? MoveHandler<2>(eaMode, kAn) : MoveHandler<4>(eaMode, kAn);
    case Op::Add:
    case Op::Sub:
    case Op::And:
    case Op::Or:
    case Op::Eor:
    case Op::Cmp: {
        // The form with a register destination. EOR has no such form and reaches the default
        // below.
        if (dstClass == kDn9 && srcClass == kEa) {
            if (!usable(eaMode))
                return nullptr;
            switch (d.operation) {
            case Op::Add:
                return BySize<AluRegisterBySize<Op::Add>::F>(size, eaMode);
            case Op::Sub:
                return BySize<AluRegisterBySize<Op::Sub>::F>(size, eaMode);
            case Op::And:
                return BySize<AluRegisterBySize<Op::And>::F>(size, eaMode);
            case Op::Or:
                return BySize<AluRegisterBySize<Op::Or>::F>(size, eaMode);
            case Op::Cmp:
                return BySize<AluRegisterBySize<Op::Cmp>::F>(size, eaMode);
            default:
                return nullptr;
            }
        }
        // An address register or immediate is not a data destination. Mode:: is needed because
        // m68kspec also has a kImm, and the plain name would be ambiguous.
        if (dstClass != kEa || !usable(eaMode) || eaMode == Mode::kImm || eaMode == kAn)
            return nullptr;
        // The source kind is passed as a type, so its value is a constant inside the lambda and
        // can be a template argument; a plain int parameter could not.
        auto select = [&](auto kind) -> M68kOpcodeHandler {
            constexpr int K = decltype(kind)::value;
            switch (d.operation) {
            case Op::Add:
                return BySize<AluEaBySize<Op::Add, K>::template F>(size, eaMode);
            case Op::Sub:
                return BySize<AluEaBySize<Op::Sub, K>::template F>(size, eaMode);
            case Op::And:
                return BySize<AluEaBySize<Op::And, K>::template F>(size, eaMode);
            case Op::Or:
                return BySize<AluEaBySize<Op::Or, K>::template F>(size, eaMode);
            case Op::Eor:
                return BySize<AluEaBySize<Op::Eor, K>::template F>(size, eaMode);
            case Op::Cmp:
                return BySize<AluEaBySize<Op::Cmp, K>::template F>(size, eaMode);
            default:
                return nullptr;
            }
        };
        if (srcClass == kDn9)
            return select(std::integral_constant<int, kFromDn9>{});
        if (srcClass == m68kspec::kImm)
            return select(std::integral_constant<int, kFromImmediate>{});
        // Quick operations on a data register get instances with the value built in. This test
        // must precede the general quick case below, which decodes the value at run time.
        if (srcClass == kQuick3 && eaMode == kDn && d.operation == Op::Add)
            return QuickDataHandler<Op::Add>(size, opcode);
        if (srcClass == kQuick3 && eaMode == kDn && d.operation == Op::Sub)
            return QuickDataHandler<Op::Sub>(size, opcode);
        if (srcClass == kQuick3)
            return select(std::integral_constant<int, kFromQuick>{});
        return nullptr;
    }
    case Op::Adda:
    case Op::Suba:
    case Op::Cmpa:
        // ADDQ and SUBQ on an address register are described as Adda and Suba with a quick source.
        // The size does not change the result, so one set of handlers serves word and long.
        if (srcClass == kQuick3 && dstClass == kAn0) {
            if (size == 1)
                return nullptr;
            return d.operation == Op::Adda ? ByQuick<QuickAddress<Op::Adda>::F>(opcode)
                                           : ByQuick<QuickAddress<Op::Suba>::F>(opcode);
        }
        if (srcClass != kEa || !usable(eaMode))
            return nullptr;
        // The operation is switched on again because it must be a constant to serve as a template
        // argument.
        switch (d.operation) {
        case Op::Adda:
            return BySize<AddressBySize<Op::Adda>::F>(size, eaMode);
        case Op::Suba:
            return BySize<AddressBySize<Op::Suba>::F>(size, eaMode);
        default:
            return BySize<AddressBySize<Op::Cmpa>::F>(size, eaMode);
        }
    case Op::Clr:
    case Op::Not:
    case Op::Neg:
    case Op::Tst:
        if (!usable(eaMode))
            return nullptr;
        switch (d.operation) {
        case Op::Clr:
            return BySize<UnaryBySize<Op::Clr>::F>(size, eaMode);
        case Op::Not:
            return BySize<UnaryBySize<Op::Not>::F>(size, eaMode);
        case Op::Neg:
            return BySize<UnaryBySize<Op::Neg>::F>(size, eaMode);
        default:
            return BySize<UnaryBySize<Op::Tst>::F>(size, eaMode);
        }
    case Op::Lea:
        return usable(eaMode) ? ByMode<LeaF>(eaMode) : nullptr;
    case Op::Pea:
        return usable(eaMode) ? ByMode<PeaF>(eaMode) : nullptr;
    case Op::Jmp:
        // BRA is described as a jump with a branch destination, and BSR below as a JSR with one.
        // Both are caught before the mode test, as their low bits are a displacement.
        if (dstClass == kBranch)
            return &ExecBra;
        return usable(eaMode) ? ByMode<JmpF>(eaMode) : nullptr;
    case Op::Jsr:
        if (dstClass == kBranch)
            return &ExecBsr;
        return usable(eaMode) ? ByMode<JsrF>(eaMode) : nullptr;
    case Op::Bcc: {
        const uint32_t condition = (opcode >> 8) & 15;
        // A zero low byte selects the word form. Otherwise the displacement's low bit decides
        // between the checked and the direct jump, so 0x6602 takes the direct one.
        if ((opcode & 0xFF) == 0)
            return ByCondition<BccWordF>(condition);
        return (opcode & 1) ? ByCondition<BccShortOddF>(condition)
                            : ByCondition<BccShortEvenF>(condition);
    }
    case Op::Dbcc:
        return ByCondition<DbccF>((opcode >> 8) & 15);
    case Op::Rts:
        return &ExecRts;
    case Op::Nop:
        return &ExecNop;
    case Op::Scc:
        // The address register encoding of this opcode pattern belongs to DBcc.
        return usable(eaMode) && eaMode != kAn ? ByMode<SccF>(eaMode) : nullptr;
    case Op::Asl:
    case Op::Asr:
    case Op::Lsl:
    case Op::Lsr:
    case Op::Rol:
    case Op::Ror:
    case Op::Roxl:
    case Op::Roxr: {
        // Shifts of a memory operand go to the generic handler.
        if (dstClass != kDn0)
            return nullptr;
        const bool byRegister = srcClass == kDn9;
// Makes the run-time operation a constant and picks the count's source. The mode argument 0 is a
// filler that Get ignores.
#define ORVANE_SHIFT(OP)                                                                           \
    case OP:                                                                                       \
        return byRegister ? BySize<ShiftBySize<OP, true>::F>(size, 0)                              \
                          : BySize<ShiftBySize<OP, false>::F>(size, 0);
        switch (d.operation) {
            ORVANE_SHIFT(Op::Asl)
            ORVANE_SHIFT(Op::Asr)
            ORVANE_SHIFT(Op::Lsl)
            ORVANE_SHIFT(Op::Lsr)
            ORVANE_SHIFT(Op::Rol)
            ORVANE_SHIFT(Op::Ror)
            ORVANE_SHIFT(Op::Roxl)
            ORVANE_SHIFT(Op::Roxr)
        default:
            return nullptr;
        }
#undef ORVANE_SHIFT
    }
    case Op::Ext:
        return size == 2 ? &ExecExt<2> : &ExecExt<4>;
    case Op::Swap:
        return &ExecSwap;
    case Op::Mulu:
        return usable(eaMode) ? ByMode<Multiply<false>::F>(eaMode) : nullptr;
    case Op::Muls:
        return usable(eaMode) ? ByMode<Multiply<true>::F>(eaMode) : nullptr;
    default:
        return nullptr;
    }
}
