// Exceptions, interrupts and reset: entering an exception (raised by an instruction or thrown as
// a fault), the stack frames of each model, RTE, the 15 interrupt request slots and the
// processor reset.
#include "foundation/Trace.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/M68kDevice.h"
#include "machine/M68kProcessor.h"
#include "machine/cpu/M68kMonitor.h"

#include <utility>

namespace {

constexpr uint32_t kEarlyModels = M68kModel::k68000 | M68kModel::k68008;

// Function code of an access: 1 user data, 2 user program, 5 and 6 the supervisor ones, 7 CPU
// space.
uint32_t FunctionCode(uint32_t flags) {
    if (flags & AccessFlags::kInterruptAck)
        return 7;
    return ((flags & AccessFlags::kSupervisor) ? 4 : 0) +
           ((flags & AccessFlags::kProgram) ? 2 : 1);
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

} // namespace

// The PC stacked in the 68000's group-0 frame: how far the instruction had fetched when the
// access failed.
static uint32_t Group0FramePc(const CM68kEmulator& emulator, const CM68kException&) {
    return emulator.m_regs[kRegPc];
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
        CM68kProcessor* processor = FindProcessorForOpcode(static_cast<uint16_t>(opcode));
        if (processor != nullptr && processor->ExecuteOpcode(static_cast<uint16_t>(opcode)))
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
    const uint32_t oldSr = m_regs[kRegSr] & 0xFFFF;
    EnterSupervisor();
    const bool group0 = vector == M68kVector::kBusError || vector == M68kVector::kAddressError;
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
    if (group0 && (m_modelFlags & kEarlyModels) != 0) {
        // Group-0 frame of the 68000 and 68008: access word, access address, instruction
        // register, then SR and PC as usual. The access word carries the instruction register's
        // upper bits, R/W in bit 4, I/N in bit 3 (set for all but instruction fetches) and the
        // function code.
        const uint32_t flags = fault.accessFlags;
        const uint32_t ir = m_instrWords[0];
        uint32_t accessWord = (ir & 0xFFE0) | FunctionCode(flags);
        if (flags & AccessFlags::kRead)
            accessWord |= 0x10;
        if ((flags & AccessFlags::kProgram) == 0)
            accessWord |= 0x08;
        pc = Group0FramePc(*this, fault);
        PushLong(pc);
        PushWord(oldSr);
        PushWord(ir);
        PushLong(fault.address);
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
        ssw += FunctionCode(flags | AccessFlags::kSupervisor);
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
}

void CM68kEmulator::RequestInterrupt(int slot, int level, uint32_t vector, bool clearOnAck) {
    if (slot < 0 || slot >= kInterruptSlots)
        return;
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

bool CM68kEmulator::ResetCpu() {
    if (!m_opcodeMap)
        BuildOpcodeMap();
    m_clock = 0;
    m_readCount = 0;
    m_writeCount = 0;
    m_nextPollDue = 0x7FFFFFFF; // devices re-arm their polls in Reset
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
            ErrorMessage("DOUBLE EXCEPTION %02X PC=%08X SP=%08X", second.vector,
                         m_regs[kRegPc], m_regs[kRegA7]);
        }
    }
    if (m_resetHook != nullptr)
        m_resetHook->ProcessorReset();
    return ok;
}
