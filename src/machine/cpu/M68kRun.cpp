// The run loop with its poll, watch and data-port tables.
//
// Per instruction the loop compares the clock with the next event (the earlier of the next due
// poll and the end of the slice's budget); setting a bit of the slowFlags word also brings that
// event to now. While it has not come the loop fetches the opcode and calls the opcode map's
// handler. Everything else (traces,
// watches, SR changes, pending interrupts, the trace bit, stop requests, the STOP state) is
// handled on the slow path, in the order the instruction cycle defines.
#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/bus/M68kHandler.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kDecode.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/M68kExecute.h"
#include "machine/cpu/M68kOperand.h"
#include "machine/cpu/ModuleEntry.h"

#include <cstring>
#include <utility>

namespace {

// (operation, operation size) pairs already traced once, shared by all emulators.
uint8_t s_tracedOnce[256][8];

constexpr uint32_t kPostInstructionFlags = M68kSlow::kSrChanged | M68kSlow::kTrace |
                                           M68kSlow::kInterruptPending | M68kSlow::kExceptionTaken |
                                           M68kSlow::kLoopTrace;

// Signed distance from `from` to `to` on the wrapping clock.
int32_t ClockDistance(uint32_t from, uint32_t to) { return static_cast<int32_t>(to - from); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Run loop

void CM68kEmulator::SyncStackMode() {
    const uint8_t supervisor = (m_regs[kRegSr] & kSrSupervisor) ? 1 : 0;
    if (supervisor != m_stackMode) {
        std::swap(m_regs[kRegA7], m_regs[kRegOtherSp]);
        m_stackMode = supervisor;
    }
}

void CM68kEmulator::UpdateEventClock() {
    const int32_t toEnd = ClockDistance(m_clock, m_runEnd);
    const int32_t toPoll = ClockDistance(m_clock, m_nextPollDue);
    m_eventClock = m_clock + static_cast<uint32_t>(toPoll < toEnd ? toPoll : toEnd);
}

// Also decides, while Run executes, whether the fetch window and the plain pages may serve the
// processor: not while the "mem" trace is on, so that every access is traced.
void CM68kEmulator::RefreshRunFlags() {
    const bool plain = !IsTraceCategoryOn(kTraceMem);
    if (plain != m_fetchWindowAllowed) {
        m_fetchWindowAllowed = plain;
        if (!plain)
            CloseFetchWindow();
        RefreshRunPages();
    }
    const bool loopTrace = IsTraceCategoryOn(kTracePrf) || IsTraceCategoryOn(kTraceReg) ||
                           IsTraceCategoryOn(kTraceIns) || IsTraceCategoryOn(kTraceFin);
    m_slowFlags &= ~(M68kSlow::kLoopTrace | M68kSlow::kWatchArmed | M68kSlow::kTrace);
    if (loopTrace)
        SetSlowFlags(M68kSlow::kLoopTrace);
    if (m_watchFlags != 0)
        SetSlowFlags(M68kSlow::kWatchArmed);
    if (m_regs[kRegSr] & kSrTrace)
        SetSlowFlags(M68kSlow::kTrace);
}

uint32_t CM68kEmulator::Run(uint32_t maxInstructions, uint32_t clockBudget, bool resume) {
    const uint32_t start = m_clock;
    if (!m_opcodeMap)
        return 0; // never reset: there is no processor to run yet
    if (!m_autoTracePrepared)
        PrepareAutoTrace();
    m_runEnd = start + clockBudget;
    m_slowFlags &= ~M68kSlow::kLeaveMask;
    m_inRun = true;
    struct RunScope {
        bool& inRun;
        ~RunScope() { inRun = false; }
    } runScope{m_inRun}; // also when something other than a processor fault leaves the run
    SyncStackMode();
    RefreshRunFlags();
    UpdateEventClock();
    const uint64_t lastInstruction = m_instructionCount + maxInstructions;
    uint32_t idleSteps = 0; // idle steps of the STOP state count against the slice
    bool firstOfResumed = resume;
    bool finishPending = false; // the last instruction still needs its closing steps
    bool inFinish = false;
    for (;;) {
        try {
            for (;;) {
                if (finishPending && (m_slowFlags & kPostInstructionFlags)) {
                    inFinish = true;
                    FinishInstruction();
                    inFinish = false;
                }
                finishPending = false;
                if (m_instructionCount + idleSteps >= lastInstruction ||
                    ClockDistance(m_clock, m_runEnd) < 0 || (m_slowFlags & M68kSlow::kLeaveMask))
                    break;
                if (ClockDistance(m_clock, m_nextPollDue) < 0) {
                    if (IsTraceCategoryOn(kTracePrf))
                        SetLogPrefix(nullptr, 0, nullptr);
                    while (ClockDistance(m_clock, m_nextPollDue) < 0)
                        RunPolls();
                }
                UpdateEventClock();
                if (m_slowFlags & M68kSlow::kStopped) {
                    if (!IdleWhileStopped())
                        break;
                    ++idleSteps;
                    continue;
                }
                finishPending = true;
                if (m_slowFlags & (M68kSlow::kLoopTrace | M68kSlow::kWatchArmed)) {
                    ++m_instructionCount;
                    if (!TracedInstruction(firstOfResumed)) {
                        finishPending = false;
                        --m_instructionCount;
                        break;
                    }
                    firstOfResumed = false;
                    continue;
                }
                firstOfResumed = false;
                RunFast(lastInstruction - idleSteps);
            }
            break;
        } catch (const CM68kException& fault) {
            // A fault of the instruction, or of its closing steps (trace exception, interrupt
            // acknowledge): either way the exception is taken now.
            firstOfResumed = false;
            m_wordsRecorded = false;
            if (inFinish) {
                inFinish = false;
                finishPending = false;
            }
            TakeFault(fault);
            if (!finishPending)
                RefreshRunFlags();
        }
    }
    CloseFetchWindow();
    m_fetchWindowAllowed = false;
    RefreshRunPages();
    // A STOP skips the idle time to the next device event.
    if ((m_slowFlags & M68kSlow::kStopped) && HasArmedPoll() &&
        ClockDistance(m_clock, m_nextPollDue) >= 0)
        m_clock = m_nextPollDue;
    if (IsTraceCategoryOn(kTracePrf))
        SetLogPrefix(nullptr, 0, nullptr);
    if (m_regTraceOn) {
        m_regTraceOn = false;
        RefreshBusCheck();
    }
    runScope.inRun = false;
    const uint32_t clocks = m_clock - start;
    if (m_slowFlags & M68kSlow::kResetPending) {
        m_slowFlags &= ~M68kSlow::kResetPending;
        ResetCpu();
    }
    return clocks;
}

// The fast path: while no slow flag is set, the next event has not come and the count allows,
// fetch, dispatch, loop. The caller has checked all three for the first instruction; setting a
// slow flag brings the event clock to now, so the clock compare covers both. While the
// loop runs, the instruction count and the reads of the opcodes served by the fetch window are
// kept in registers, the instruction's address is left to the handlers that decode (the generic
// ones, which also record the instruction words), and a fault records the address and the
// opcode for the exception that the caller takes (a fault of the opcode fetch itself is no
// instruction and leaves the opcode of the one before).
void CM68kEmulator::RunFast(uint64_t lastInstruction) {
    const OpcodeMapEntry* const map = m_opcodeMap.get();
    uint64_t left = lastInstruction - m_instructionCount;
    uint32_t windowMisses = 0; // opcodes fetched outside the window, which count their own read
    uint32_t pc = m_regs[kRegPc];
    uint32_t opcode = m_instrWords[0];
    bool fetching = false;
    m_wordsRecorded = false;
    if (m_slowFlags != 0)
        m_eventClock = m_clock - 1; // one instruction, then the slow path

    // The opcode reads the loop has not added yet.
    const auto windowReads = [&](uint64_t executed) {
        return static_cast<uint32_t>(executed) - windowMisses;
    };
    try {
        do {
            pc = m_regs[kRegPc];
            const uint32_t index = std::rotr(pc - m_fetchBase, 1);
            if (index < m_fetchWords) [[likely]] {
                m_clock += 4 + 3;
                opcode = m_fetchCells[index];
            } else {
                fetching = true;
                opcode = FetchOpcodeSlow(pc);
                fetching = false;
                ++windowMisses;
            }
            m_regs[kRegPc] = pc + 2;
            map[opcode].handler(*this, static_cast<uint16_t>(opcode));
        } while (--left != 0 && ClockDistance(m_clock, m_eventClock) >= 0);
    } catch (...) {
        // `left` still counts the faulting instruction, which has its opcode unless the fetch
        // itself failed.
        const uint64_t executed = lastInstruction - left - m_instructionCount + (fetching ? 0 : 1);
        m_readCount += windowReads(executed);
        m_instructionCount += executed;
        m_instrAddress = pc;
        if (!m_wordsRecorded) {
            m_instrWords[0] = static_cast<uint16_t>(opcode);
            m_instrWordCount = 1;
        }
        m_wordsRecorded = false;
        throw;
    }
    const uint64_t executed = lastInstruction - left - m_instructionCount;
    m_readCount += windowReads(executed);
    m_instructionCount += executed;
    m_instrAddress = pc;
}

// Takes the exception of a fault; a fault while taking it is a double exception, which stops
// the slice.
void CM68kEmulator::TakeFault(const CM68kException& fault) {
    SetExceptionTaken();
    SyncStackMode();
    try {
        TakeException(fault);
    } catch (const CM68kException& second) {
        ErrorMessage("DOUBLE EXCEPTION %02X PC=%08X SP=%08X", second.vector, m_regs[kRegPc],
                     m_regs[kRegA7]);
        SetSlowFlags(M68kSlow::kStopRequest | M68kSlow::kWatchHit);
    }
}

// The closing steps of an instruction: stack mode, the trace exception, a lowered interrupt
// mask, pending interrupts and the register trace.
void CM68kEmulator::FinishInstruction() {
    SyncStackMode();
    // kTrace holds SR's trace bit as it was when the instruction started; m_srAtStart is
    // recorded by the first SR write of the instruction (or by the decoder).
    if (m_slowFlags & M68kSlow::kTrace)
        RaiseException(M68kVector::kTrace);
    if ((m_slowFlags & M68kSlow::kSrChanged) &&
        ((m_srAtStart >> 8) & 7) > ((m_regs[kRegSr] >> 8) & 7))
        SetInterruptPending();
    m_slowFlags &= ~M68kSlow::kSrChanged;
    if (m_slowFlags & M68kSlow::kInterruptPending)
        AcknowledgeInterrupt();
    SyncStackMode();
    if ((m_slowFlags & M68kSlow::kStopped) && (m_slowFlags & M68kSlow::kExceptionTaken))
        LeaveStoppedState();
    if (m_regTraceOn) {
        TraceRegisters();
        if (!IsTraceCategoryOn(kTraceReg)) {
            m_regTraceOn = false;
            RefreshBusCheck();
        }
    }
    RefreshRunFlags();
}

// One instruction on the traced path: prefix, register and instruction traces, the execution
// watch, and the statistics of the last instruction. The instruction is decoded into the operand
// records and run by the generic executor, so that the trace sees it decoded. False leaves the
// loop before it.
bool CM68kEmulator::TracedInstruction(bool firstOfResumed) {
    const uint32_t pc = m_regs[kRegPc];
    if (IsTraceCategoryOn(kTracePrf)) {
        const ModuleEntry* module = FindModuleCached(pc);
        if (module != nullptr)
            SetLogPrefix("@%08X(%s) ", pc, module->name.GetText());
        else
            SetLogPrefix("@%08X ", pc, nullptr);
    }
    const bool regTrace = IsTraceCategoryOn(kTraceReg);
    if (regTrace)
        StartRegisterTrace();
    else if (m_regTraceOn) {
        m_regTraceOn = false;
        RefreshBusCheck();
    }
    if (m_watchFlags != 0 && CheckWatch(pc, AccessFlags::kProgram, 0)) {
        if (!firstOfResumed)
            return false;
        m_slowFlags &= ~M68kSlow::kWatchHit;
    }
    const uint32_t clock = m_clock;
    const uint32_t reads = m_readCount;
    const uint32_t writes = m_writeCount;
    struct LastInstruction {
        CM68kEmulator& emu;
        uint32_t clock, reads, writes;
        ~LastInstruction() {
            emu.m_lastClocks = static_cast<int32_t>(emu.m_clock - clock);
            emu.m_lastReads = static_cast<int32_t>(emu.m_readCount - reads);
            emu.m_lastWrites = static_cast<int32_t>(emu.m_writeCount - writes);
        }
    } last{*this, clock, reads, writes};
    m_instrAddress = pc;
    DecodeInstruction();
    TraceInstruction();
    ExecuteDecoded();
    return true;
}

// Starts the register trace of this instruction: the REGS line follows after it.
void CM68kEmulator::StartRegisterTrace() {
    std::memcpy(m_prevRegs, m_regs, sizeof m_regs);
    std::memset(m_regUsed, 0, sizeof m_regUsed);
    SetSlowFlags(M68kSlow::kLoopTrace);
    if (!m_regTraceOn) {
        m_regTraceOn = true;
        RefreshBusCheck();
    }
}

// True when the destination operand uses register `reg` as its base or index.
bool CM68kEmulator::DestinationUsesRegister(uint32_t reg) const {
    const OperandRecord& dst = m_destination;
    switch (dst.kind) {
    case OperandKind::Indirect:
    case OperandKind::Postinc:
    case OperandKind::Predec:
    case OperandKind::Disp16:
        return dst.reg == reg;
    case OperandKind::Index8:
        return dst.reg == reg || dst.indexReg == reg;
    case OperandKind::FullAn:
        return (!dst.suppressBase && dst.reg == reg) || (!dst.suppressIndex && dst.indexReg == reg);
    default:
        return false;
    }
}

// While stopped the processor executes nothing: a pending interrupt wakes it, otherwise the
// clock moves just past the next due poll so that the poll runs. False when nothing can wake
// it in this slice (no poll armed).
bool CM68kEmulator::IdleWhileStopped() {
    if (m_slowFlags & M68kSlow::kInterruptPending) {
        AcknowledgeInterrupt();
        SyncStackMode();
        if (m_slowFlags & M68kSlow::kExceptionTaken)
            LeaveStoppedState();
        RefreshRunFlags();
        return true;
    }
    if (!HasArmedPoll())
        return false;
    if (ClockDistance(m_clock, m_nextPollDue) >= 0)
        m_clock = m_nextPollDue + 1;
    return true;
}

// The instruction trace: on while "ins" is enabled; also switched on, with the register trace,
// the first time an (operation, size) is decoded whose source is (An)+ on a register that the
// destination uses, and by "fin" for every (operation, size) not traced before.
void CM68kEmulator::TraceInstruction() {
    const auto operation = static_cast<uint32_t>(m_descriptor->operation);
    uint8_t& traced = s_tracedOnce[operation & 0xFF][m_operationSize & 7];
    bool trace = IsTraceCategoryOn(kTraceIns);
    if (!traced &&
        ((m_source.kind == OperandKind::Postinc && DestinationUsesRegister(m_source.reg)) ||
         IsTraceCategoryOn(kTraceFin))) {
        trace = true;
        if (!m_regTraceOn)
            StartRegisterTrace();
    }
    if (!trace)
        return;
    const char* kind = traced ? "INSTR" : "FIRST";
    traced = 1;
    CStringFormatter text;
    FormatInstruction(text, M68kFormatFlags::kDecoded | M68kFormatFlags::kBranchMark, 0);
    WarningMessage("%s :%d %s", kind, static_cast<int>(m_clock), text.GetText().GetText());
}

void CM68kEmulator::ClearFirstExecutionTable() {
    std::memset(s_tracedOnce, 0, sizeof s_tracedOnce);
}

// Opcodes whose source is (An)+ and whose destination is a memory operand that may use that
// register (the same An as base, or any indexed form) run through AutoTraceCandidate until
// their (operation, size) has been traced once, so that the fast path keeps no check for them.
void CM68kEmulator::PrepareAutoTrace() {
    m_autoTracePrepared = true;
    for (uint32_t opcode = 0; opcode < 0x10000; ++opcode) {
        OpcodeMapEntry& entry = m_opcodeMap[opcode];
        if (entry.descriptor != nullptr && IsAutoTraceCandidate(*entry.descriptor, opcode))
            entry.handler = &CM68kEmulator::AutoTraceCandidate;
    }
}

bool CM68kEmulator::IsAutoTraceCandidate(const InstructionDescriptor& descriptor, uint32_t opcode) {
    const uint32_t source = descriptor.source & m68kspec::kClassMask;
    const uint32_t destination = descriptor.destination & m68kspec::kClassMask;
    uint32_t sourceReg = 0;
    if (source == m68kspec::kEa && ((opcode >> 3) & 7) == 3)
        sourceReg = opcode & 7;
    else if (source == m68kspec::kPostinc0)
        sourceReg = opcode & 7;
    else
        return false;
    uint32_t mode = 0, reg = 0;
    if (destination == m68kspec::kEa) {
        mode = (opcode >> 3) & 7;
        reg = opcode & 7;
    } else if (destination == m68kspec::kEaMove) {
        mode = (opcode >> 6) & 7;
        reg = (opcode >> 9) & 7;
    } else if (destination == m68kspec::kPostinc9) {
        mode = 3;
        reg = (opcode >> 9) & 7;
    } else {
        return false;
    }
    return (mode >= 2 && mode <= 5 && reg == sourceReg) || mode == 6;
}

void CM68kEmulator::AutoTraceCandidate(CM68kEmulator& emu, uint16_t opcode) {
    emu.DecodeAfterOpcode(opcode);
    emu.TraceInstruction();
    const auto operation = static_cast<uint32_t>(emu.m_descriptor->operation);
    const uint32_t size = emu.m_operationSize;
    // Once traced, every opcode of this (operation, size) goes back to its own handler.
    if (s_tracedOnce[operation & 0xFF][size & 7]) {
        for (uint32_t op = 0; op < 0x10000; ++op) {
            OpcodeMapEntry& entry = emu.m_opcodeMap[op];
            if (entry.handler == &CM68kEmulator::AutoTraceCandidate &&
                static_cast<uint32_t>(entry.descriptor->operation) == operation &&
                M68kOperationSize(entry.descriptor->sizeClass, op) == size)
                entry.handler = M68kSelectHandler(*entry.descriptor, static_cast<uint16_t>(op),
                                                  emu.m_modelFlags);
        }
    }
    emu.ExecuteDecoded();
    emu.m_wordsRecorded = false;
}

// "REGS" followed by every register the instruction used or changed.
void CM68kEmulator::TraceRegisters() {
    CStringFormatter text;
    const char* separator = "";
    for (int reg = 0; reg < kRegisterCount; ++reg) {
        const uint32_t before = m_prevRegs[reg];
        const uint32_t after = m_regs[reg];
        if (!m_regUsed[reg] && before == after)
            continue;
        text.Printf("%s%s", separator, RegisterName(static_cast<uint32_t>(reg)));
        separator = " ";
        if (reg == kRegSr)
            text.Printf(":%04X", before & 0xFFFF);
        else if (reg != kRegPc)
            text.Printf(":%08X", before);
        if (before == after)
            continue;
        const auto change = static_cast<int32_t>(after - before);
        if (reg == kRegSr)
            text.Printf("=%04X", after & 0xFFFF);
        else if (reg >= kRegA0 && change >= -128 && change <= 127)
            text.Printf(change < 0 ? "-%02X" : "+%02X", change < 0 ? -change : change);
        else
            text.Printf("=%08X", after);
    }
    WarningMessage("REGS %s", text.GetText().GetText());
}
