// The generic executors: every row of the descriptor table runs here from its decoded operand
// records, by one fixed sequence of operand steps around a switch on the operation.
#include "foundation/Trace.h"
#include "machine/cpu/M68kAlu.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kDecode.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/M68kExecute.h"

namespace {

using namespace m68k;
using Op = M68kOperation;

// Stops an instruction that the switch has no case for, or a size that an operation lacks. It
// throws rather than calling RaiseException, so the executor is left at once and neither
// increments nor write-back run.
[[noreturn]] void ThrowIllegal() {
    throw CM68kException{M68kVector::kIllegal, 0, 0xFFFFFFFF, 0xFFFFFFFF};
}

// True when the destination is a register or uses it as base or index (for (An)+ sources).
bool UsesRegister(const OperandRecord& record, uint32_t reg) {
    // Registers are compared by their index in m_regs, where address registers start at 8. Kinds
    // that never form an address from a register, such as data registers, fall to the default and
    // answer false.
    switch (record.kind) {
    case OperandKind::An: // the source's increment precedes reading the register itself
    case OperandKind::Indirect:
    case OperandKind::Postinc:
    case OperandKind::Predec:
    case OperandKind::Disp16:
        return record.reg == reg;
    case OperandKind::Index8:
        return record.reg == reg || record.indexReg == reg;
    // The full extension format can suppress base or index. A suppressed field may still hold a
    // matching register number, so the number counts only when the field is in use.
    case OperandKind::FullAn:
        return (!record.suppressBase && record.reg == reg) ||
               (!record.suppressIndex && record.indexReg == reg);
    // The base here is the program counter, so only the index register can clash with the source's
    // increment.
    case OperandKind::PcIndex8:
    case OperandKind::FullPc:
        return !record.suppressIndex && record.indexReg == reg;
    default:
        return false;
    }
}

// The six access bits of a spec at an operation size: reads byte/word/long in bits 0-2 and
// writes in bits 3-5.
template <int S> uint32_t AccessBits(uint32_t spec) {
    using namespace m68kspec;
    // Operation sizes 1, 2 and 4 become bit positions 0, 1 and 2, which shift the byte bit of each
    // group to the right width. With S = 2, a spec of kRead and kWrite gives 2 | 16 = 18.
    constexpr uint32_t kSized = S == 1 ? 0 : S == 2 ? 1 : 2;
    uint32_t bits = 0;
    if (spec & kRead)
        bits |= 1u << kSized;
    // The fixed-width flags ignore S. A kReadWord operand of a long operation still yields bit
    // value 2, so it is read as a word.
    if (spec & kReadByte)
        bits |= 1;
    if (spec & kReadWord)
        bits |= 2;
    if (spec & kReadLong)
        bits |= 4;
    if (spec & kWrite)
        bits |= 8u << kSized;
    if (spec & kWriteByte)
        bits |= 8;
    if (spec & kWriteWord)
        bits |= 16;
    if (spec & kWriteLong)
        bits |= 32;
    return bits;
}

// The order of MOVE.L's condition codes and its write, by the operands' addressing modes (the
// operand kinds up to the immediate are numbered as the effective-address modes).
M68kMoveLongFlags MoveLongFlagOrderOf(const OperandRecord& src, const OperandRecord& dst) {
    // The casts below depend on this numbering. Reordering the operand kinds would choose the
    // wrong flag order for MOVE.L, so the build fails instead.
    static_assert(static_cast<int>(OperandKind::Predec) == 4 &&
                  static_cast<int>(OperandKind::AbsLong) == 8 &&
                  static_cast<int>(OperandKind::Immediate) == 11);
    const auto mode = [](OperandKind kind) {
        // The full extension formats share their effective-address modes with the brief ones: 6
        // for an address register base and 10 for a program counter base. Kinds outside the
        // numbered range map to -1.
        if (kind == OperandKind::FullAn)
            return 6;
        if (kind == OperandKind::FullPc)
            return 10;
        return kind >= OperandKind::Dn && kind <= OperandKind::Immediate ? static_cast<int>(kind)
                                                                         : -1;
    };
    return M68kMoveLongFlagOrder(mode(src.kind), mode(dst.kind));
}

} // namespace

void M68kExecuteGeneric(CM68kEmulator& emulator, uint16_t opcode) {
    // Decoding must come first, since ExecuteDecoded takes the descriptor, the operation size, the
    // operand records and the instruction words from the emulator's members.
    emulator.DecodeAfterOpcode(opcode);
    emulator.ExecuteDecoded();
    emulator.m_wordsRecorded = false;
}

void CM68kEmulator::ExecuteDecoded() {
    // The check precedes all operand work, so a refused instruction computes no address, changes
    // no operand and is not counted as executed.
    if ((m_descriptor->flags & kDescPrivileged) && !IsSupervisor()) {
        // The privileged instruction's own address is stacked.
        m_regs[kRegPc] = m_instrAddress;
        RaiseException(M68kVector::kPrivilege);
        return;
    }
    CountExecution();
    // Size 0 marks instructions without a sized operand, mostly control flow and exceptions. The
    // default branch takes the long form.
    switch (m_operationSize) {
    case 0:
        ExecuteUnsized();
        break;
    case 1:
        ExecuteByte();
        break;
    case 2:
        ExecuteWord();
        break;
    default:
        ExecuteLong();
        break;
    }
}

void CM68kEmulator::ExecuteByte() { ExecuteSized<1>(); }
void CM68kEmulator::ExecuteWord() { ExecuteSized<2>(); }
void CM68kEmulator::ExecuteLong() { ExecuteSized<4>(); }

// The processor prefetches from the target at once: the fault belongs to this instruction.
void CM68kEmulator::RaiseJumpAddressError(uint32_t target) {
    RaiseAddressError(target,
                      AccessFlags::kProgramWord | (IsSupervisor() ? AccessFlags::kSupervisor : 0),
                      0xFFFFFFFF);
}

// Runs one instruction in fixed steps: source address, an early read if the source is a register,
// destination address, remaining reads, the operation, increments, then writes. The specs decide
// which reads and writes happen. Operations that store their own results clear writeBack, and
// those that trap or have finished everything return from inside the switch.
template <int S> void CM68kEmulator::ExecuteSized() {
    OperandRecord& src = m_source;
    OperandRecord& dst = m_destination;
    const Op operation = m_descriptor->operation;
    const uint32_t opcode = m_instrWords[0];

    ComputeAddress(src);
    // The destination must see the register after the source's increment. For MOVE.W (A0)+,4(A0)
    // with A0 = 0x1000, the source is 0x1000, A0 becomes 0x1002 and the destination is 0x1006.
    // ApplyIncrement(src) is reached again after the switch, so this relies on a pending increment
    // being added only once.
    if (src.kind == OperandKind::Postinc && UsesRegister(dst, src.reg))
        ApplyIncrement(src);
    const uint32_t srcAccess = AccessBits<S>(src.spec);
    const uint32_t dstAccess = AccessBits<S>(dst.spec);
    // The index packs the source's six access bits below the destination's six, so each size needs
    // 4096 counters. A word read to a word write counts at 2 | (16 << 6) = 1026.
    if constexpr (kM68kDeveloperStatistics)
        ++m_opCombinationCounts[S == 1 ? 0 : S == 2 ? 1 : 2][srcAccess | (dstAccess << 6)];

    // Operands that the spec does not read keep these fixed patterns, so an operation never sees a
    // value left from an earlier instruction.
    uint32_t sB = 0xAB, dB = 0xDC, sW = 0xABAB, dW = 0xDCDC;
    uint32_t sL = SignExtendWord(sW), dL = SignExtendWord(dW);
    auto readSource = [&]() {
        if (srcAccess & 1)
            sB = ReadOperandByte(src);
        if (srcAccess & 2)
            sW = ReadOperandWord(src);
        if (srcAccess & 4)
            sL = ReadOperandLong(src);
    };
    // A register source is read before a -(An) destination lowers the same register, as the
    // processor does (MOVE.L A0,-(A0) stores A0's value from before the instruction).
    const bool registerSource = src.kind == OperandKind::Dn || src.kind == OperandKind::An;
    if (registerSource)
        readSource();
    ComputeAddress(dst);
    // Within each width the source is read before the destination. For two memory operands this
    // sets the order of bus accesses and which of them can fault first.
    if (!registerSource) {
        if (srcAccess & 1)
            sB = ReadOperandByte(src);
        if (dstAccess & 1)
            dB = ReadOperandByte(dst);
        if (srcAccess & 2)
            sW = ReadOperandWord(src);
        if (dstAccess & 2)
            dW = ReadOperandWord(dst);
        if (srcAccess & 4)
            sL = ReadOperandLong(src);
        if (dstAccess & 4)
            dL = ReadOperandLong(dst);
    } else {
        if (dstAccess & 1)
            dB = ReadOperandByte(dst);
        if (dstAccess & 2)
            dW = ReadOperandWord(dst);
        if (dstAccess & 4)
            dL = ReadOperandLong(dst);
    }

    // sv and dv follow the operation size. Operations with operands of mixed width, such as the
    // divisions with a long dividend and a word divisor, use the separate byte, word and long
    // variables instead.
    const uint32_t sv = S == 1 ? sB : S == 2 ? sW : sL;
    const uint32_t dv = S == 1 ? dB : S == 2 ? dW : dL;
    // This is a snapshot from before the operation. Extended arithmetic and shifts take the old X
    // from it, while setCcr merges into the live register and so keeps the upper bits as they are
    // at that moment.
    const uint32_t sr = m_regs[kRegSr];
    const uint32_t ccr = sr & 0x1F;
    uint32_t srcOut = sv, dstOut = dv;
    bool writeBack = true;
    M68kMoveLongFlags moveLongFlags = M68kMoveLongFlags::BeforeWrite;
    auto setCcr = [&](uint32_t flags) {
        m_regs[kRegSr] = (m_regs[kRegSr] & ~0x1Fu) | (flags & 0x1F);
    };
    auto toSr = [&]() { return dst.kind == OperandKind::Register && dst.reg == kRegSr; };
    auto apply = [&](AluResult r) {
        dstOut = r.value;
        setCcr(r.ccr);
    };
    // A count in a data register is taken modulo 64, so 65 shifts by one. Counts of 32 to 63 still
    // reach the shift helpers, which must cope with counts beyond the operand width. Other sources
    // pass their operand value unmasked.
    auto shiftCount = [&]() -> uint32_t {
        if (src.kind == OperandKind::Dn) {
            MarkRegisterUsed(static_cast<int>(src.reg));
            return m_regs[src.reg] & 63;
        }
        return sv;
    };
    // Bit numbers wrap at the operand width: 13 selects bit 13 of a long but bit 5 of a byte.
    auto bitNumber = [&]() { return sB & (S == 4 ? 31 : 7); };

    switch (operation) {
    case Op::Add:
        apply(m68k::Add<S>(sv, dv));
        break;
    case Op::Adda:
        if constexpr (S == 1)
            ThrowIllegal();
        // The whole 32-bit register takes part even in the word form, so a source of 0xFFFF
        // subtracts one. Condition codes stay untouched, as they do for SUBA.
        dstOut = dL + SignExtend<S>(sv);
        break;
    case Op::Addx:
        // The old codes go in because X is an addend and because extended arithmetic on this
        // processor clears Z but never sets it, which lets a multi-word sum test as zero overall.
        apply(AddExtended<S>(sv, dv, ccr));
        break;
    case Op::Sub:
        apply(m68k::Sub<S>(sv, dv));
        break;
    case Op::Suba:
        if constexpr (S == 1)
            ThrowIllegal();
        dstOut = dL - SignExtend<S>(sv);
        break;
    case Op::Subx:
        apply(SubExtended<S>(sv, dv, ccr));
        break;
    case Op::Cmp:
        setCcr(CompareFlags<S>(sv, dv, ccr));
        break;
    case Op::Cmpa:
        // A word source is sign-extended and the comparison covers all 32 bits of the address
        // register, hence the fixed size of 4.
        setCcr(CompareFlags<4>(SignExtend<S>(sv), dL, ccr));
        break;
    case Op::Neg:
        // The helper takes the subtrahend first, so passing the operand and then zero computes 0 -
        // dv. NEGX and NBCD use the same argument order.
        apply(m68k::Sub<S>(dv, 0));
        break;
    case Op::Negx:
        apply(SubExtended<S>(dv, 0, ccr));
        break;
    case Op::And:
    case Op::Or:
    case Op::Eor: {
        uint32_t v = operation == Op::And ? (dv & sv) : operation == Op::Or ? (dv | sv) : (dv ^ sv);
        dstOut = v;
        // When the status register is the destination, the result itself holds the new flags, so
        // none are derived from it.
        if (!toSr())
            setCcr(LogicalFlags<S>(v, ccr));
        break;
    }
    case Op::Not:
        dstOut = ~dv;
        setCcr(LogicalFlags<S>(dstOut, ccr));
        break;
    case Op::Clr:
        dstOut = 0;
        // Only X survives; N, V and C are cleared and Z is set.
        setCcr((ccr & kFlagX) | kFlagZ);
        break;
    case Op::Tst:
        setCcr(LogicalFlags<S>(sv, ccr));
        break;
    case Op::Move:
        dstOut = sv;
        if constexpr (S == 4) {
            // For longs, the addressing modes decide which flags are already in place when the
            // write starts, which shows if that write faults. The final flags are then set after
            // the write at the end of this method.
            moveLongFlags = MoveLongFlagOrderOf(src, dst);
            setCcr(M68kMoveFlagsBeforeWrite<S>(moveLongFlags, sv, ccr));
        } else {
            setCcr(LogicalFlags<S>(sv, ccr));
        }
        break;
    case Op::Movea:
        dstOut = SignExtend<S>(sv);
        break;
    case Op::Lea:
        dstOut = src.address;
        break;
    case Op::Pea:
        // PEA finds its effective address in the destination record, while LEA uses the source
        // record. The push is done here, not by the common write-back.
        PushLong(dst.address);
        break;
    case Op::Ext:
        if constexpr (S == 2) {
            dstOut = SignExtendByte(dB);
            setCcr(LogicalFlags<2>(dstOut, ccr));
        } else {
            dstOut = SignExtendWord(dW);
            setCcr(LogicalFlags<4>(dstOut, ccr));
        }
        break;
    case Op::Extb:
        dstOut = SignExtendByte(dB);
        setCcr(LogicalFlags<4>(dstOut, ccr));
        break;
    case Op::Swap:
        dstOut = (dL << 16) | (dL >> 16);
        setCcr(LogicalFlags<4>(dstOut, ccr));
        break;
    case Op::Exg:
        // Both operands are written back, each with the other's value. Apart from DBcc, this is
        // the only operation that changes srcOut.
        srcOut = dL;
        dstOut = sL;
        break;
    case Op::Mulu:
        dstOut = (dW & 0xFFFF) * (sW & 0xFFFF);
        setCcr(LogicalFlags<4>(dstOut, ccr));
        break;
    case Op::Muls:
        // Both factors are narrowed to signed words first, so the product always fits: the extreme
        // case, -32768 times -32768, is 0x40000000.
        dstOut = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(dW)) *
                                       static_cast<int32_t>(static_cast<int16_t>(sW)));
        setCcr(LogicalFlags<4>(dstOut, ccr));
        break;
    case Op::Divu:
    case Op::Divs: {
        writeBack = false;
        if ((sW & 0xFFFF) == 0) {
            setCcr(ccr & kFlagX);
            // The early return skips the common increments, so the source's increment is applied
            // here, before the exception is taken.
            ApplyIncrement(src);
            RaiseException(M68kVector::kZeroDivide);
            return;
        }
        DivResult r =
            operation == Op::Divu ? DivideUnsigned(dL, sW & 0xFFFF) : DivideSigned(dL, sW);
        if (r.overflow) {
            // On overflow the destination register keeps its dividend and only the flags change.
            setCcr((ccr & kFlagX) | kFlagV | FlagsNz<4>(r.quotient));
        } else {
            // The remainder goes in the upper word and the quotient in the lower. Dividing 100007
            // by 10 gives quotient 10000 and remainder 7, stored as 0x00072710.
            m_regs[dst.reg] = (r.remainder << 16) | (r.quotient & 0xFFFF);
            setCcr((ccr & kFlagX) | FlagsNz<2>(r.quotient));
        }
        break;
    }
    case Op::Mull:
        writeBack = false;
        if constexpr (S == 4)
            ExecuteMulLong(sL);
        break;
    case Op::Divl:
        writeBack = false;
        if constexpr (S == 4)
            ExecuteDivLong(sL);
        break;
    case Op::Asl:
        apply(ShiftLeftArithmetic<S>(dv, shiftCount(), ccr));
        break;
    case Op::Asr:
        apply(ShiftRightArithmetic<S>(dv, shiftCount(), ccr));
        break;
    case Op::Lsl:
        apply(ShiftLeftLogical<S>(dv, shiftCount(), ccr));
        break;
    case Op::Lsr:
        apply(ShiftRightLogical<S>(dv, shiftCount(), ccr));
        break;
    case Op::Rol:
        apply(RotateLeft<S>(dv, shiftCount(), ccr));
        break;
    case Op::Ror:
        apply(RotateRight<S>(dv, shiftCount(), ccr));
        break;
    case Op::Roxl:
        apply(RotateLeftExtended<S>(dv, shiftCount(), ccr));
        break;
    case Op::Roxr:
        apply(RotateRightExtended<S>(dv, shiftCount(), ccr));
        break;
    case Op::Btst:
    case Op::Bchg:
    case Op::Bclr:
    case Op::Bset: {
        uint32_t mask = 1u << bitNumber();
        // Z reflects the bit before it is changed, so BSET on a clear bit sets Z although the
        // stored bit is then one.
        setCcr((ccr & ~kFlagZ) | ((dv & mask) ? 0 : kFlagZ));
        dstOut = operation == Op::Bchg   ? dv ^ mask
                 : operation == Op::Bclr ? dv & ~mask
                 : operation == Op::Bset ? dv | mask
                                         : dv;
        break;
    }
    case Op::Abcd:
        apply(AddDecimal(sB, dB, ccr));
        break;
    case Op::Sbcd:
        apply(SubDecimal(sB, dB, ccr));
        break;
    case Op::Nbcd:
        apply(SubDecimal(dB, 0, ccr));
        break;
    case Op::Scc:
        // The condition sits in opcode bits 8 to 11. For 0x57C0 the shift passes 0x57, of which
        // the low digit 7 is the condition, equal.
        dstOut = TestConditionCode(sr, opcode >> 8) ? 0xFF : 0x00;
        break;
    case Op::Tas:
        // The flags describe the byte as it was read, before bit 7 is set.
        setCcr(LogicalFlags<1>(dB, ccr));
        dstOut = dB | 0x80;
        break;
    case Op::Chk: {
        int32_t value = static_cast<int16_t>(dW);
        int32_t bound = static_cast<int16_t>(sW);
        // The check is signed against the range 0 to bound. With a bound of 10, -1 traps with N
        // set and 11 traps with N clear. Both paths apply the source's increment before raising
        // the exception, since they return early.
        uint32_t flags = (ccr & kFlagX) | (value == 0 ? kFlagZ : 0);
        if (value < 0) {
            setCcr(flags | kFlagN);
            ApplyIncrement(src);
            RaiseException(M68kVector::kChk);
            return;
        }
        if (value > bound) {
            setCcr(flags);
            ApplyIncrement(src);
            RaiseException(M68kVector::kChk);
            return;
        }
        setCcr(flags);
        break;
    }
    case Op::Chk2:
        writeBack = false;
        ExecuteChk2<S>(src, m_instrWordCount > 1 ? m_instrWords[1] : 0xFFFF);
        break;
    case Op::Dbcc:
        // The counter is the source operand. A counter of 2 branches twice and then falls through:
        // at 0 it becomes 0xFFFF, and the common write-back stores it. If the condition holds,
        // srcOut still equals the counter and nothing changes.
        if (!TestConditionCode(sr, opcode >> 8)) {
            srcOut = (sW - 1) & 0xFFFF;
            if ((sW & 0xFFFF) != 0) {
                // The target is fetched before the counter is written back.
                JumpTo(dst.address);
                WriteOperandWord(src, srcOut);
                return;
            }
        }
        break;
    case Op::Link: {
        writeBack = false;
        // The old frame register is pushed first, then points at its own saved copy, and only then
        // does the stack pointer move. With A7 = 0x1000 and a displacement of -8, the save is at
        // 0xFFC, the frame register becomes 0xFFC and A7 ends at 0xFF4.
        uint32_t value = m_regs[src.reg];
        PushLong(value);
        m_regs[src.reg] = m_regs[kRegA7];
        m_regs[kRegA7] += SignExtendWord(dW);
        break;
    }
    case Op::Unlk: {
        // The long at An is read before A7 moves, so a fault leaves A7 alone.
        writeBack = false;
        const uint32_t frame = m_regs[dst.reg];
        const uint32_t value = ReadLong(frame);
        // A7 is set before the frame register, so if both are A7 the value loaded from memory is
        // the one that stays.
        m_regs[kRegA7] = frame + 4;
        m_regs[dst.reg] = value;
        break;
    }
    case Op::MovemOut:
    case Op::MovemPredec:
    case Op::MovemIn:
        writeBack = false;
        ExecuteMovem(operation != Op::MovemIn);
        // ExecuteMovem leaves the address register in its final state, so the common increments
        // are skipped.
        return;
    case Op::MovepOut:
        writeBack = false;
        ExecuteMovep(true);
        break;
    case Op::MovepIn:
        ExecuteMovep(false), writeBack = false;
        break;
    case Op::MoveCcr:
        // The upper byte comes from the destination and only the lower byte from the source:
        // 0x2700 with a source of 0x001F gives 0x271F.
        dstOut = (dW & 0xFF00) | (sW & 0xFF);
        break;
    case Op::MoveSpecial:
        // This pattern is MOVES, which transfers its own data. Other rows of this operation are
        // plain copies that leave the condition codes alone.
        if (m_descriptor->pattern == 0x0E00) {
            writeBack = false;
            ExecuteMoveSpecial();
        } else {
            dstOut = sv;
        }
        break;
    case Op::Stop:
        writeBack = false;
        SetSr(sW);
        EnterStoppedState();
        break;
    default:
        ThrowIllegal();
    }

    // Increments come before the write-back so that a result bound for the same register wins:
    // MOVEA.L (A0)+,A0 ends with the loaded long in A0, not the advanced address.
    ApplyIncrement(src);
    ApplyIncrement(dst);
    if (!writeBack)
        return;
    if (srcAccess & 8)
        WriteOperandByte(src, srcOut);
    if (dstAccess & 8)
        WriteOperandByte(dst, dstOut);
    if (srcAccess & 16)
        WriteOperandWord(src, srcOut);
    if (dstAccess & 16)
        WriteOperandWord(dst, dstOut);
    if (srcAccess & 32)
        WriteOperandLong(src, srcOut);
    if (dstAccess & 32)
        WriteOperandLong(dst, dstOut);
    // MOVE.L forms that did not settle all their flags before the write get them here, from the
    // value written. A write that throws never reaches this step.
    if (moveLongFlags != M68kMoveLongFlags::BeforeWrite)
        setCcr(LogicalFlags<S>(dstOut, m_regs[kRegSr]));
}

template void CM68kEmulator::ExecuteSized<1>();
template void CM68kEmulator::ExecuteSized<2>();
template void CM68kEmulator::ExecuteSized<4>();

// Handles instructions without an operand size. No operand is read or written through the records;
// the cases act on the program counter, the stack and the exceptions directly.
void CM68kEmulator::ExecuteUnsized() {
    OperandRecord& dst = m_destination;
    const uint32_t opcode = m_instrWords[0];
    switch (m_descriptor->operation) {
    case Op::Bcc:
        // The branch target is used without a ComputeAddress call, so decoding must already have
        // placed it in the record. JMP and JSR compute theirs first.
        if (TestConditionCode(m_regs[kRegSr], opcode >> 8))
            JumpTo(dst.address);
        break;
    case Op::Jmp:
        ComputeAddress(dst);
        JumpTo(dst.address);
        break;
    case Op::Jsr: {
        ComputeAddress(dst);
        uint32_t target = dst.address;
        // JSR checks its target before it pushes; BSR pushes first.
        if ((target & 1) && m_descriptor->pattern != 0x6100)
            JumpTo(target);
        PushLong(m_regs[kRegPc]);
        JumpTo(target);
        break;
    }
    case Op::Rts:
        JumpTo(PopLong());
        break;
    case Op::Rtr: {
        uint32_t ccr = PopWord();
        // Only the condition code byte is taken from the stack; the system byte stays, so RTR
        // cannot change the privilege mode. The word lies below the return address and must be
        // popped first.
        SetSr((m_regs[kRegSr] & 0xFF00) | (ccr & 0xFF));
        JumpTo(PopLong());
        break;
    }
    case Op::Rte:
        ReturnFromException();
        break;
    case Op::Trap:
        // The sixteen trap vectors are consecutive, so TRAP #3 uses kTrap0 + 3.
        RaiseException(M68kVector::kTrap0 + (opcode & 15));
        break;
    case Op::Trapv:
        if (m_regs[kRegSr] & kFlagV)
            RaiseException(M68kVector::kTrapv);
        break;
    case Op::Illegal:
        RaiseException(M68kVector::kIllegal);
        break;
    case Op::LineA:
        RaiseException(M68kVector::kLineA);
        break;
    case Op::LineF:
        RaiseException(M68kVector::kLineF);
        break;
    case Op::Bgnd:
        TraceMessage(kTraceDev, "BGND");
        RaiseException(M68kVector::kIllegal);
        SetWatchHitStop();
        break;
    case Op::Reset:
        BusReset();
        break;
    case Op::Nop:
        break;
    default:
        ThrowIllegal();
    }
    ApplyIncrement(m_source);
    ApplyIncrement(m_destination);
}

// MOVEM: registers D0-D7, A0-A7 by mask bit (bit i names register 15 - i for -(An)).
void CM68kEmulator::ExecuteMovem(bool toMemory) {
    const uint32_t size = m_operationSize;
    if (toMemory) {
        const uint32_t list = m_source.wordValue;
        if (m_destination.kind == OperandKind::Predec) {
            const uint32_t reg = m_destination.reg;
            // The address in the record is already lowered by one operand size, so adding the size
            // recovers the register's value from before the instruction. With A7 = 0x1000 and
            // longs, the record holds 0xFFC.
            const uint32_t initial = m_destination.address + size;
            // The 68000, 68008 and 68010 store the register's value from before the
            // instruction; later models the value lowered by one operand size.
            const bool early =
                (m_modelFlags & (M68kModel::k68000 | M68kModel::k68008 | M68kModel::k68010)) != 0;
            const uint32_t own = early ? initial : initial - size;
            uint32_t address = initial;
            for (uint32_t i = 0; i < 16; ++i) {
                if ((list & (1u << i)) == 0)
                    continue;
                // Bit 0 names A7 and bit 15 names D0. Storing downward in this order leaves D0 at
                // the lowest address, which matches the ascending order of the load.
                const uint32_t r = 15 - i;
                const uint32_t value = r == reg ? own : m_regs[r];
                address -= size;
                if (size == 2)
                    WriteWord(address, value & 0xFFFF);
                else
                    WriteLong(address, value);
                // The register follows each completed store, so a fault partway leaves it at the
                // last address written. The base register's own stored value comes from the copy
                // taken before the loop, not from this moving one.
                m_regs[reg] = address;
            }
            // With an empty list no store has run and this puts back the initial value, undoing
            // the decrement.
            m_regs[reg] = address;
            return;
        }
        uint32_t address = m_destination.address;
        for (uint32_t i = 0; i < 16; ++i) {
            if ((list & (1u << i)) == 0)
                continue;
            if (size == 2)
                WriteWord(address, m_regs[i] & 0xFFFF);
            else
                WriteLong(address, m_regs[i]);
            address += size;
        }
        return;
    }
    const uint32_t list = m_destination.wordValue;
    uint32_t address = m_source.address;
    for (uint32_t i = 0; i < 16; ++i) {
        if ((list & (1u << i)) == 0)
            continue;
        // Word loads fill all 32 bits, for data registers too: 0x8000 becomes 0xFFFF8000. The
        // running address is a local, so loading the base register does not disturb the remaining
        // reads.
        m_regs[i] = size == 2 ? m68k::SignExtendWord(ReadWord(address)) : ReadLong(address);
        address += size;
    }
    if (m_source.kind == OperandKind::Postinc) {
        // The final address replaces whatever the list loaded into the base register. The pending
        // increment is cleared because the full advance is already stored.
        m_regs[m_source.reg] = address;
        m_source.pending = 0;
    }
}

// MOVEP: every other byte, most significant first.
void CM68kEmulator::ExecuteMovep(bool toMemory) {
    const uint32_t count = m_operationSize;
    if (toMemory) {
        const uint32_t address = m_destination.address;
        const uint32_t value = m_regs[m_source.reg];
        // The shift starts at the top byte of the operand. A long 0x12345678 at address n puts
        // 0x12 at n, 0x34 at n + 2, 0x56 at n + 4 and 0x78 at n + 6.
        for (uint32_t i = 0; i < count; ++i)
            WriteDataByte(address + 2 * i, (value >> (8 * (count - 1 - i))) & 0xFF);
        return;
    }
    const uint32_t address = m_source.address;
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i)
        value = (value << 8) | ReadDataByte(address + 2 * i);
    uint32_t& reg = m_regs[m_destination.reg];
    // The word form replaces only the low half of the data register and keeps the upper half.
    reg = count == 2 ? m68k::MergeLow<2>(reg, value) : value;
}

// MOVES: one address space on this bus, so it is a plain transfer between register and memory.
void CM68kEmulator::ExecuteMoveSpecial() {
    const uint32_t size = m_operationSize;
    // The side that holds the register gives the direction: a register source means a store,
    // anything else a load. Condition codes are not touched.
    if (m_source.kind == OperandKind::Register) {
        const uint32_t value = m_regs[m_source.reg];
        if (size == 1)
            WriteDataByte(m_destination.address, value & 0xFF);
        else if (size == 2)
            WriteWord(m_destination.address, value & 0xFFFF);
        else
            WriteLong(m_destination.address, value);
    } else {
        const uint32_t address = m_source.address;
        uint32_t value = size == 1   ? ReadDataByte(address)
                         : size == 2 ? ReadWord(address)
                                     : ReadLong(address);
        uint32_t& reg = m_regs[m_destination.reg];
        // Address registers take the value sign-extended to 32 bits, while data registers change
        // only in the low part that was transferred.
        if (m_destination.reg >= 8)
            reg = size == 1   ? m68k::SignExtendByte(value)
                  : size == 2 ? m68k::SignExtendWord(value)
                              : value;
        else
            reg = size == 1   ? m68k::MergeLow<1>(reg, value)
                  : size == 2 ? m68k::MergeLow<2>(reg, value)
                              : value;
    }
    ApplyIncrement(m_source);
    ApplyIncrement(m_destination);
}

// CHK2 and CMP2: the register against a bounds pair at the effective address; the comparison
// (value - lower) against (upper - lower) covers signed and unsigned pairs alike.
template <int S> void CM68kEmulator::ExecuteChk2(OperandRecord& bounds, uint32_t ext) {
    // The lower bound comes first in memory, with the upper bound one operand size after it.
    const uint32_t address = bounds.address;
    uint32_t lower, upper;
    if constexpr (S == 1) {
        lower = ReadDataByte(address);
        upper = ReadDataByte(address + 1);
    } else if constexpr (S == 2) {
        lower = ReadWord(address);
        upper = ReadWord(address + 2);
    } else {
        lower = ReadLong(address);
        upper = ReadLong(address + 4);
    }
    const uint32_t reg = (ext >> 12) & 15;
    uint32_t value = m_regs[reg];
    uint32_t mask = SizeMask<S>();
    // An address register is compared in full against sign-extended bounds. A data register is
    // masked to the operand size, and the bounds stay as read.
    if (reg >= 8) {
        lower = SignExtend<S>(lower);
        upper = SignExtend<S>(upper);
        mask = 0xFFFFFFFF;
    }
    value &= mask;
    const bool equal = value == lower || value == upper;
    // Measuring from the lower bound makes the range wrap correctly. For byte bounds 0xF0 and 0x10
    // the span is 0x20: a value of 0x05 lies at 0x15 and is inside, while 0x20 lies at 0x30 and is
    // outside.
    const bool outside = ((value - lower) & mask) > ((upper - lower) & mask);
    uint32_t flags = (m_regs[kRegSr] & kFlagX) | (equal ? kFlagZ : 0) | (outside ? kFlagC : 0);
    m_regs[kRegSr] = (m_regs[kRegSr] & ~0x1Fu) | flags;
    // Bit 11 of the extension word separates CHK2, which traps, from CMP2, which only sets the
    // flags.
    if (outside && (ext & 0x800))
        RaiseException(M68kVector::kChk);
}

// MULU.L, MULS.L: Dl from bits 14-12, signed with bit 11, Dh (bits 2-0) with bit 10.
void CM68kEmulator::ExecuteMulLong(uint32_t src) {
    const uint32_t ext = m_instrWords[1];
    const uint32_t dl = (ext >> 12) & 7, dh = ext & 7;
    const bool isSigned = (ext & 0x800) != 0;
    const bool wide = (ext & 0x400) != 0;
    uint64_t product;
    bool overflow;
    if (isSigned) {
        int64_t p = static_cast<int64_t>(static_cast<int32_t>(m_regs[dl])) *
                    static_cast<int64_t>(static_cast<int32_t>(src));
        product = static_cast<uint64_t>(p);
        // The product overflows if it differs from its own low half sign-extended. 0x10000 times
        // 0x8000 is 0x80000000, which fits the unsigned form but overflows the signed one.
        overflow = p != static_cast<int64_t>(static_cast<int32_t>(p));
    } else {
        product = static_cast<uint64_t>(m_regs[dl]) * src;
        overflow = (product >> 32) != 0;
    }
    uint32_t flags = m_regs[kRegSr] & kFlagX;
    if (wide) {
        // The high half is written first, so if both fields name the same register the low half
        // remains. A 64-bit result cannot overflow, so V stays clear.
        m_regs[dh] = static_cast<uint32_t>(product >> 32);
        m_regs[dl] = static_cast<uint32_t>(product);
        flags |= (product == 0 ? kFlagZ : 0) | ((product >> 63) ? kFlagN : 0);
    } else {
        // The 32-bit form stores the low half even on overflow; V is the only sign that the upper
        // half was lost.
        m_regs[dl] = static_cast<uint32_t>(product);
        flags |= FlagsNz<4>(static_cast<uint32_t>(product)) | (overflow ? kFlagV : 0);
    }
    m_regs[kRegSr] = (m_regs[kRegSr] & ~0x1Fu) | flags;
}

// DIVU.L, DIVS.L: Dq from bits 14-12, Dr from bits 2-0, signed with bit 11, a 64-bit dividend
// Dr:Dq with bit 10; the 32-bit form writes the remainder to Dr when Dr is not Dq.
void CM68kEmulator::ExecuteDivLong(uint32_t src) {
    const uint32_t ext = m_instrWords[1];
    const uint32_t dq = (ext >> 12) & 7, dr = ext & 7;
    const bool isSigned = (ext & 0x800) != 0;
    const bool wide = (ext & 0x400) != 0;
    uint32_t flags = m_regs[kRegSr] & kFlagX;
    // A zero divisor leaves both registers as they were and keeps only X among the flags before
    // the exception is raised.
    if (src == 0) {
        m_regs[kRegSr] = (m_regs[kRegSr] & ~0x1Fu) | flags;
        RaiseException(M68kVector::kZeroDivide);
        return;
    }
    uint32_t quotient, remainder;
    bool overflow = false;
    if (isSigned) {
        int64_t dividend =
            wide ? static_cast<int64_t>((static_cast<uint64_t>(m_regs[dr]) << 32) | m_regs[dq])
                 : static_cast<int64_t>(static_cast<int32_t>(m_regs[dq]));
        int64_t divisor = static_cast<int32_t>(src);
        // This quotient, 2 to the power 63, does not fit a 64-bit signed integer, and the C++
        // division would be undefined. It is reported as overflow without dividing.
        if (dividend == INT64_MIN && divisor == -1) {
            overflow = true;
            quotient = remainder = 0;
        } else {
            int64_t q = dividend / divisor;
            overflow = q != static_cast<int64_t>(static_cast<int32_t>(q));
            quotient = static_cast<uint32_t>(q);
            // The remainder takes the sign of the dividend, as C++ division truncates toward zero:
            // -7 by 2 gives -3 and remainder -1.
            remainder = static_cast<uint32_t>(dividend % divisor);
        }
    } else {
        uint64_t dividend =
            wide ? (static_cast<uint64_t>(m_regs[dr]) << 32) | m_regs[dq] : m_regs[dq];
        uint64_t q = dividend / src;
        overflow = (q >> 32) != 0;
        quotient = static_cast<uint32_t>(q);
        remainder = static_cast<uint32_t>(dividend % src);
    }
    // Registers are written only when the quotient fits 32 bits. On overflow the dividend stays
    // intact and V is set, with N, Z and C clear.
    if (overflow) {
        flags |= kFlagV;
    } else {
        // The quotient is stored after the remainder, so it wins when both fields name one
        // register.
        if (wide || dr != dq)
            m_regs[dr] = remainder;
        m_regs[dq] = quotient;
        flags |= FlagsNz<4>(quotient);
    }
    m_regs[kRegSr] = (m_regs[kRegSr] & ~0x1Fu) | flags;
}
