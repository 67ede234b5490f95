// Exceptions, interrupts and reset: entering an exception (raised by an instruction or thrown as
// a fault), the stack frames of each model, RTE, the 15 interrupt request slots and the
// processor reset.
#include "foundation/Trace.h"
#include "machine/bus/M68kDevice.h"
#include "machine/bus/M68kProcessor.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kDecode.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/M68kMonitor.h"

#include <utility>

namespace {

constexpr uint32_t kEarlyModels = M68kModel::k68000 | M68kModel::k68008;
constexpr uint32_t kCmpmPattern = 0xB108;
constexpr uint32_t kMoveFromSrPattern = 0x40C0;

// Function code of an access: 1 user data, 2 user program, 5 and 6 the supervisor ones, 7 CPU
// space.
uint32_t FunctionCode(uint32_t flags) {
    if (flags & AccessFlags::kInterruptAck)
        return 7;
    return ((flags & AccessFlags::kSupervisor) ? 4 : 0) + ((flags & AccessFlags::kProgram) ? 2 : 1);
}

const char* InterruptKind(uint32_t vector) {
    if (vector == M68kVector::kUninitialized)
        return "UNINITIALIZED";
    if (vector == M68kVector::kSpurious)
        return "SPURIOUS";
    if (vector >= 25 && vector <= 31)
        return "AUTO";
    if (vector >= 57 && vector <= 63)
        return "ONCHIP";
    return "";
}

// Bytes of extension words an operand of a decoded instruction takes on the 68000.
uint32_t ExtensionBytes(const OperandRecord& record) {
    switch (record.kind) {
    case OperandKind::Disp16:
    case OperandKind::PcDisp16:
    case OperandKind::AbsWord:
    case OperandKind::Index8:
    case OperandKind::PcIndex8:
    case OperandKind::RegList:
    case OperandKind::RegListReversed:
        return 2;
    case OperandKind::AbsLong:
        return 4;
    case OperandKind::Immediate:
        return record.size == 4 ? 4 : 2;
    default:
        return 0;
    }
}

} // namespace

// The PC that the 68000 stacks in its group-0 frame: how far its prefetch had gone when the
// access failed. It lags behind the decoded extension words in a way fixed per instruction
// form: a read stacks the address after the operands before the failing one, plus the
// absolute address words of the failing operand itself (and one word for a predecrement below
// long size); a write stacks the address after the source's words plus one word; a jump to an
// odd address stacks the jump's own address + 2 (JSR the return address, BSR the target).
// The registers as the 68000 leaves them at an address error: the decoder here has already
// applied every predecrement and no postincrement, where the processor updates an address
// register as its microcode reaches it: a source failing leaves a -(An) destination alone, a
// destination failing finds the (An)+ source done, a word (An)+ moves before its access, and a
// long -(An) of MOVE's destination, ADDX and SUBX moves only after a successful access.
void CM68kEmulator::FixGroup0Registers(const OperandRecord& src, const OperandRecord& dst,
                                       bool failedIsSource, bool write, uint32_t size,
                                       uint32_t srcExt) {
    const OperandRecord& failed = failedIsSource ? src : dst;
    const M68kOperation operation = m_opcodeMap[m_instrWords[0]].descriptor->operation;
    const bool early = Group0EarlyIncrement(src, dst, srcExt);
    // MOVE from SR faults on the read of its destination, after moving an (An)+ past it as the
    // executors have already done for their write.
    if (m_opcodeMap[m_instrWords[0]].descriptor->pattern == kMoveFromSrPattern)
        return;
    if (m_opcodeMap[m_instrWords[0]].descriptor->pattern == kCmpmPattern) {
        // CMPM has moved its source by a word when the source's read fails and by the size when
        // the destination's does; the destination stays.
        const uint32_t initial = m_regs[src.reg] - (early ? src.pending : 0);
        m_regs[src.reg] = initial + (failedIsSource ? 2 : src.pending);
        return;
    }
    if (failedIsSource && dst.kind == OperandKind::Predec)
        m_regs[dst.reg] += dst.pending;
    if (!write && src.kind == OperandKind::Postinc) {
        // A read fault: the executors have moved an (An)+ source only when they did so early.
        // The processor has moved it when the destination failed, or when a word read failed.
        const bool moved = !failedIsSource || size != 4;
        if (moved && !early)
            m_regs[src.reg] += src.pending;
        else if (!moved && early)
            m_regs[src.reg] -= src.pending;
    }
    if (!write && !failedIsSource && dst.kind == OperandKind::Postinc && size != 4)
        m_regs[dst.reg] += dst.pending;
    // A write is the last step: the executors have applied both increments, where the
    // processor has not yet moved an (An)+ destination.
    if (write && dst.kind == OperandKind::Postinc)
        m_regs[dst.reg] -= dst.pending;
    if (failed.kind == OperandKind::Predec && size == 4 &&
        ((operation == M68kOperation::Move && write) || operation == M68kOperation::Addx ||
         operation == M68kOperation::Subx))
        m_regs[failed.reg] += 4;
}

// True when the executors have applied an (An)+ source's increment before the destination's
// address, because the destination is that register or uses it as base or index.
bool CM68kEmulator::Group0EarlyIncrement(const OperandRecord& src, const OperandRecord& dst,
                                         uint32_t srcExt) {
    if (src.kind != OperandKind::Postinc)
        return false;
    switch (dst.kind) {
    case OperandKind::An:
    case OperandKind::Indirect:
    case OperandKind::Postinc:
    case OperandKind::Predec:
    case OperandKind::Disp16:
        return dst.reg == src.reg;
    case OperandKind::Index8:
    case OperandKind::PcIndex8: {
        if (dst.kind == OperandKind::Index8 && dst.reg == src.reg)
            return true;
        // The index register is named by the destination's extension word.
        const uint16_t* ext = GetMemoryPointer(
            m_instrAddress + 2 + srcExt, AccessFlags::kProgramWord | AccessFlags::kSupervisor, 2);
        return ext != nullptr && ((*ext >> 12) & 15u) == src.reg;
    }
    default:
        return false;
    }
}

namespace {
// Destination mode of a MOVE opcode (bits 8-6).
constexpr uint32_t MoveDestinationMode(uint32_t opcode) { return (opcode >> 6) & 7; }
constexpr uint32_t kModePredec = 4;
} // namespace

// ADDX.L and SUBX.L read a -(An) operand low word first, and MOVE.L and MOVEM.L write a -(An)
// destination low word first, so that is where the fault lies.
uint32_t CM68kEmulator::Group0FrameAddress(const CM68kException& fault) {
    const uint32_t opcode = m_instrWords[0];
    const InstructionDescriptor& d = *m_opcodeMap[opcode].descriptor;
    const bool extended = d.operation == M68kOperation::Addx || d.operation == M68kOperation::Subx;
    if (extended && (d.source & m68kspec::kClassMask) == m68kspec::kPredec0 && m_operationSize == 4)
        return fault.address + 2;
    if (d.pattern == 0x2000 && MoveDestinationMode(opcode) == kModePredec &&
        (fault.accessFlags & AccessFlags::kWrite))
        return fault.address + 2;
    if (d.operation == M68kOperation::MovemPredec && m_operationSize == 4)
        return fault.address + 2;
    return fault.address;
}

// The instruction register of the group-0 frame: the opcode, except that MOVE.W to -(An)
// prefetches the next instruction's first word into it before it writes.
uint32_t CM68kEmulator::Group0FrameInstruction(const CM68kException& fault) {
    const uint32_t opcode = m_instrWords[0];
    if (m_opcodeMap[opcode].descriptor->pattern != 0x3000 ||
        MoveDestinationMode(opcode) != kModePredec || !(fault.accessFlags & AccessFlags::kWrite))
        return opcode;
    const uint16_t* next =
        GetMemoryPointer(m_regs[kRegPc], AccessFlags::kProgramWord | AccessFlags::kSupervisor, 2);
    return next != nullptr ? *next : opcode;
}

uint32_t CM68kEmulator::Group0FramePc(const CM68kException& fault) {
    const uint32_t opcode = m_instrWords[0];
    const InstructionDescriptor& d = *m_opcodeMap[opcode].descriptor;
    const uint32_t savedSize = m_operationSize;
    const uint16_t savedWord = m_instrWords[1];
    const uint8_t savedCount = m_instrWordCount;
    OperandRecord src, dst;
    m_operationSize = M68kOperationSize(d.sizeClass, opcode);
    m_instrWordCount = 1;
    DecodeOperand(src, d.source);
    DecodeOperand(dst, d.destination);
    const uint32_t size = m_operationSize;
    m_operationSize = savedSize;
    m_instrWords[1] = savedWord;
    m_instrWordCount = savedCount;

    const uint32_t base = m_instrAddress + 2;
    const uint32_t srcExt = ExtensionBytes(src), dstExt = ExtensionBytes(dst);
    const M68kOperation operation = d.operation;
    if (operation == M68kOperation::MovemIn || operation == M68kOperation::MovemOut ||
        operation == M68kOperation::MovemPredec) {
        // A PC-relative list source is read in program space; a list stored to -(An) faults on
        // its first write, and the processor leaves An as it was.
        m_group0ProgramSpace =
            src.kind == OperandKind::PcDisp16 || src.kind == OperandKind::PcIndex8;
        if (operation == M68kOperation::MovemPredec && fault.vector == M68kVector::kAddressError)
            m_regs[m_destination.reg] = m_destination.address + size;
        return base + srcExt + dstExt + 2;
    }
    if (operation == M68kOperation::Unlk)
        return base + 2;
    const bool cmpm = d.pattern == kCmpmPattern;
    if (fault.accessFlags & AccessFlags::kProgram) {
        if (d.pattern == 0x6100) // BSR
            return fault.address;
        if (operation == M68kOperation::Jsr)
            return base + dstExt;
        if (operation == M68kOperation::Dbcc)
            return base + 2;
        return base;
    }
    const bool write = (fault.accessFlags & AccessFlags::kWrite) != 0;
    // With two memory operands (ADDX, SUBX, CMPM and the like, which run through the generic
    // executor) the live source record tells which access failed.
    bool failedIsSource = !write && IsMemoryKind(src.kind);
    if (failedIsSource && IsMemoryKind(dst.kind) && operation != M68kOperation::Move)
        failedIsSource = fault.address == m_source.address;
    const OperandRecord& failed = failedIsSource ? src : dst;
    m_group0ProgramSpace =
        !write && (failed.kind == OperandKind::PcDisp16 || failed.kind == OperandKind::PcIndex8);
    if (fault.vector == M68kVector::kAddressError)
        FixGroup0Registers(src, dst, failedIsSource, write, size, srcExt);
    if (cmpm)
        return base + 2;
    if (write) {
        // A register source leaves nothing to read, so the prefetch has passed an absolute
        // long destination's words when the write starts.
        if ((src.kind == OperandKind::Dn || src.kind == OperandKind::An) &&
            dst.kind == OperandKind::AbsLong)
            return base + srcExt + 4;
        return base + srcExt + 2;
    }
    uint32_t pc = base + (failedIsSource ? 0 : srcExt);
    if (failed.kind == OperandKind::AbsWord)
        pc += 2;
    else if (failed.kind == OperandKind::AbsLong)
        pc += 4;
    else if (failed.kind == OperandKind::Predec &&
             (size != 4 || operation == M68kOperation::Addx || operation == M68kOperation::Subx))
        pc += 2;
    return pc;
}

void CM68kEmulator::EnterSupervisor() {
    if ((m_regs[kRegSr] & kSrSupervisor) == 0) {
        std::swap(m_regs[kRegA7], m_regs[kRegOtherSp]);
        m_stackMode ^= 1;
    }
    m_regs[kRegSr] = (m_regs[kRegSr] & 0x5FFF) | kSrSupervisor;
}

uint32_t CM68kEmulator::ReadVector(uint32_t vector) {
    uint32_t base = m_hasVectorBase ? m_regs[kRegVbr] : 0;
    return ReadLong(base + vector * 4);
}

void CM68kEmulator::PushExceptionFrame(uint32_t vector, uint32_t oldSr, uint32_t pc,
                                       uint32_t format) {
    if ((m_modelFlags & kEarlyModels) == 0)
        PushWord((format << 12) | (vector * 4));
    PushLong(pc);
    PushWord(oldSr);
}

void CM68kEmulator::RaiseException(uint32_t vector) {
    const uint32_t opcode = m_instrWords[0];
    if (vector == M68kVector::kIllegal || vector == M68kVector::kLineA ||
        vector == M68kVector::kLineF || vector == M68kVector::kTrap0) {
        if (OfferOpcode(static_cast<uint16_t>(opcode)))
            return;
    }
    if (vector == M68kVector::kIllegal || vector == M68kVector::kLineA ||
        vector == M68kVector::kLineF) {
        if (opcode != 0x4AFC && !(opcode >= 0x42C0 && opcode <= 0x42FF)) {
            const char* kind = vector == M68kVector::kIllegal ? "ILLEGAL"
                               : vector == M68kVector::kLineA ? "LINEA"
                                                              : "LINEF";
            TraceMessage(kTraceDev, "%s %04X NOT EMULATED", kind, opcode);
        }
        m_regs[kRegPc] = m_instrAddress;
    }
    if (vector >= M68kVector::kTrap0 && vector < M68kVector::kTrap0 + 16)
        EnterTrapCall(vector);
    const uint32_t oldSr = m_regs[kRegSr] & 0xFFFF;
    EnterSupervisor();
    if (vector <= 24 && IsTraceCategoryOn(kTraceExp))
        TraceMessage(kTraceExp, "EXCEPTION %02X", vector);
    PushExceptionFrame(vector, oldSr, m_regs[kRegPc], 0);
    m_regs[kRegPc] = ReadVector(vector);
    SetExceptionTaken();
}

void CM68kEmulator::TakeException(const CM68kException& fault) {
    const uint32_t vector = fault.vector;
    if (vector == M68kVector::kIllegal)
        m_regs[kRegPc] = m_instrAddress;
    const bool group0 = vector == M68kVector::kBusError || vector == M68kVector::kAddressError;
    // The group-0 frame of the 68000 and 68008 describes the faulting instruction; working it
    // out also brings the registers to the state the processor leaves, so it comes before the
    // switch to the supervisor stack.
    const bool group0Frame = group0 && (m_modelFlags & kEarlyModels) != 0;
    uint32_t frameFlags = fault.accessFlags;
    uint32_t framePc = 0;
    if (group0Frame) {
        // MOVE from SR reads its destination before it writes, so a fault there is a read.
        if (m_opcodeMap[m_instrWords[0]].descriptor->pattern == kMoveFromSrPattern)
            frameFlags = (frameFlags & ~AccessFlags::kWrite) | AccessFlags::kRead;
        CM68kException adjusted = fault;
        adjusted.accessFlags = frameFlags;
        m_group0ProgramSpace = false;
        framePc = Group0FramePc(adjusted);
        // A PC-relative operand is read in program space.
        if (m_group0ProgramSpace)
            frameFlags |= AccessFlags::kProgram;
    }
    const uint32_t oldSr = m_regs[kRegSr] & 0xFFFF;
    EnterSupervisor();
    if (IsTraceCategoryOn(kTraceExp)) {
        if (group0)
            TraceMessage(kTraceExp, "EXCEPTION %02X %s.%c %08X", vector,
                         AccessKindName(fault.accessFlags), AccessSizeLetter(fault.accessFlags),
                         fault.address);
        else if (vector <= 24)
            TraceMessage(kTraceExp, "EXCEPTION %02X", vector);
    }
    uint32_t format = 0;
    uint32_t pc = m_regs[kRegPc];
    if (group0Frame) {
        // Access word, access address, instruction register, then SR and PC as usual. The
        // access word carries the instruction register's upper bits, R/W in bit 4 (I/N in bit 3
        // stays 0 during an instruction) and the function code.
        const uint32_t frameIr = Group0FrameInstruction(fault);
        uint32_t accessWord = (frameIr & 0xFFE0) | FunctionCode(frameFlags);
        if (frameFlags & AccessFlags::kRead)
            accessWord |= 0x10;
        PushLong(framePc);
        PushWord(oldSr);
        PushWord(frameIr);
        PushLong(Group0FrameAddress(fault));
        PushWord(accessWord);
        m_regs[kRegPc] = ReadVector(vector);
        SetExceptionTaken();
        return;
    }
    if (group0 && (m_modelFlags & M68kModel::kScc68070) != 0) {
        // Long frame of format 0xF.
        const uint32_t flags = fault.accessFlags;
        uint32_t ssw = (flags & AccessFlags::kProgram) ? 0x2000 : 0x1000;
        if (flags & AccessFlags::kMarked)
            ssw += 0x800;
        if (flags & AccessFlags::kByte)
            ssw += 0x200;
        if (flags & AccessFlags::kLong)
            ssw += 0x40;
        if (flags & AccessFlags::kRead)
            ssw += 0x100;
        if (flags & AccessFlags::kMmuError)
            ssw += 0x20;
        ssw += FunctionCode(flags); // a user-mode access keeps its user function code
        PushWord(0);
        PushWord(0);
        PushWord(m_instrWords[0]);
        for (int i = 0; i < 4; ++i)
            PushLong(0);
        PushWord(0);
        PushWord(ssw);
        format = 0xF;
    } else if (group0 && (m_modelFlags & M68kModel::k68341) != 0) {
        // Frame of format 0xC.
        for (int i = 0; i < 3; ++i)
            PushLong(0);
        PushWord(0);
        PushWord(0xFFFF);
        format = 0xC;
    }
    PushExceptionFrame(vector, oldSr, pc, format);
    m_regs[kRegPc] = ReadVector(vector);
    SetExceptionTaken();
}

void CM68kEmulator::ReturnFromException() {
    const uint32_t sp = m_regs[kRegA7];
    const uint32_t sr = ReadWord(sp);
    uint32_t frameSize = 6;
    uint32_t format = 0;
    if ((m_modelFlags & kEarlyModels) == 0) {
        format = ReadWord(sp + 6) >> 12;
        frameSize = 8;
    }
    if (format == 0xC || format == 0xF) {
        ReadWord(sp + 32);
        ReportNotImplemented("Long RTE");
        frameSize = format == 0xC ? 24 : 34;
    } else if (format != 0) {
        RaiseException(M68kVector::kFormatError);
        return;
    }
    const uint32_t pc = ReadLong(sp + 2);
    m_regs[kRegA7] = sp + frameSize;
    SetSr(sr);
    JumpTo(pc);
    // A7 still holds the supervisor stack pointer here, as the trap found it.
    LeaveTrapCall();
}

void CM68kEmulator::RequestInterrupt(int slot, int level, uint32_t vector, bool clearOnAck) {
    if (slot < 0 || slot >= kInterruptSlots)
        return;
    // The level becomes SR's mask when the request is taken: a larger one would set the trace,
    // master or unused bits above it.
    if (level < 0 || level > 7) {
        ErrorMessage("Interrupt level %d out of range (0 to 7)", level);
        return;
    }
    InterruptRequest& request = m_interrupts[slot];
    request.level = static_cast<uint8_t>(level);
    request.vector = vector;
    request.clearOnAck = clearOnAck ? 1 : 0;
    const int mask = static_cast<int>((m_regs[kRegSr] >> 8) & 7);
    if (level == 7 || level > mask)
        SetInterruptPending();
}

void CM68kEmulator::AcknowledgeInterrupt() {
    int mask = static_cast<int>((m_regs[kRegSr] >> 8) & 7);
    for (InterruptRequest& request : m_interrupts) {
        const int level = request.level;
        if (level == 0 || (level != 7 && level <= mask))
            continue;
        const uint32_t vector = request.vector;
        if (request.clearOnAck) {
            request.level = 0;
            request.vector = M68kVector::kNone;
        }
        if (IsTraceCategoryOn(kTraceInt))
            TraceMessage(kTraceInt, "INTERRUPT %02X %d %s", vector, level, InterruptKind(vector));
        LeaveStoppedState();
        RaiseException(vector);
        m_regs[kRegSr] = (m_regs[kRegSr] & ~kSrInterruptMask) | (static_cast<uint32_t>(level) << 8);
        mask = level;
    }
    m_slowFlags &= ~M68kSlow::kInterruptPending;
}

void CM68kEmulator::BusReset() {
    for (int i = 0; i < kDeviceSlots; ++i)
        if (m_devices[i].device != nullptr)
            m_devices[i].device->Reset();
    for (const ProcessorEntry& entry : m_processors)
        if (entry.processor != nullptr)
            entry.processor->Reset();
    for (CM68kHandler* handler : m_handlers)
        if (handler != nullptr)
            handler->Reset();
    TraceMessage(kTraceDev, "BUS RESET");
}

void CM68kEmulator::RequestReset() {
    if (m_inRun)
        SetSlowFlags(M68kSlow::kResetPending);
    else
        ResetCpu();
}

bool CM68kEmulator::ResetCpu() {
    if (!m_opcodeMap)
        BuildOpcodeMap();
    m_clock = 0;
    m_readCount = 0;
    m_writeCount = 0;
    m_nextPollDue = 0x7FFFFFFF; // devices re-arm their polls in Reset
    ForgetTrapCalls();
    LeaveStoppedState();
    EnterSupervisor();
    m_regs[kRegSr] = (m_regs[kRegSr] & 0x58FF) | 0x2700;
    m_regs[kRegSr] &= GetSrMask();
    bool ok = true;
    try {
        BusReset();
        for (uint16_t& word : m_instrWords)
            word = 0;
        m_instrWordCount = 0;
        m_regs[kRegVbr] = 0;
        m_regs[kRegSfc] = 0;
        m_regs[kRegDfc] = 0;
        m_regs[kRegPc] = m_resetVectorBase;
        m_instrAddress = m_resetVectorBase;
        m_regs[kRegA7] = ReadLong(m_regs[kRegPc], AccessFlags::kProgram);
        m_regs[kRegPc] = ReadLong(m_regs[kRegPc] + 4, AccessFlags::kProgram);
    } catch (const CM68kException& fault) {
        ok = false;
        try {
            TakeException(fault);
        } catch (const CM68kException& second) {
            ErrorMessage("DOUBLE EXCEPTION %02X PC=%08X SP=%08X", second.vector, m_regs[kRegPc],
                         m_regs[kRegA7]);
        }
    }
    if (m_resetHook != nullptr)
        m_resetHook->ProcessorReset();
    return ok;
}
