/*
 * Models the timer as a poll that repeats at a period taken from the reload register, without
 * keeping a running count. Writes to RR, whole or by halves, pass through SetReload, which re-arms
 * the poll; Poll then sets the overflow flag and asks the PIC for an interrupt, and the program
 * clears the flag by writing TSR. Accesses to the counters of timers 0 to 2 have no effect beyond
 * a trace.
 */
#include "machine/chips/K70cTimerDevice.h"

#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/K70cPicDevice.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

enum class Reg : uint32_t {
    TSR = 0x00,
    TCR = 0x01,
    RR = 0x02,
    RRL = 0x03, // low byte of RR
    T0 = 0x04,
    T0L = 0x05,
    T1 = 0x06,
    T1L = 0x07,
    T2 = 0x08,
    T2L = 0x09,
};

constexpr uint32_t kByteRw = 0x19;
constexpr uint32_t kByteWordRw = 0x1B;

const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::TSR), kByteRw,     "TSR",   "Timer Status Register" },
    {uint32_t(Reg::TCR), kByteRw,     "TCR",   "Timer Control Register"},
    {uint32_t(Reg::RR),  kByteWordRw, "RR",    "Timer Reload Register" },
    {uint32_t(Reg::T0),  kByteWordRw, "T0",    "Timer 0"               },
    {uint32_t(Reg::T1),  kByteWordRw, "T1",    "Timer 1"               },
    {uint32_t(Reg::T2),  kByteWordRw, "T2",    "Timer 2"               },
    {0,                  0,           nullptr, nullptr                 },
};

CM68kHandler* CreateTimer() { return new CK70cTimerDevice; }

} // namespace

ClassRecord CK70cTimerDevice::s_classRecord = {
    CreateTimer, ClassKind::kDevice, "timer", "68070 Timer", nullptr, {0xFFFFFFF0}};

const RegisterDescription* CK70cTimerDevice::GetRegisterTable() { return kRegisters; }

// The poll armed before a reset keeps running: only a new reload value changes it.
void CK70cTimerDevice::Reset() {
    m_state = State{};
    CM68kEmulator* emulator = GetEmulator();
    m_pic = emulator != nullptr ? static_cast<CK70cPicDevice*>(emulator->FindDeviceByClass(
                                      &CK70cPicDevice::s_classRecord, 0))
                                : nullptr;
}

void CK70cTimerDevice::Poll() {
    // The flag is set before the request, so the interrupt routine finds it in TSR. A flag that is
    // still set does not hold back the next request.
    m_state.tsr |= 0x80;
    if (m_pic != nullptr)
        m_pic->RaiseInput(0, CK70cPicDevice::kSourceTimer);
}

uint32_t CK70cTimerDevice::PeriodOf(uint16_t reload) {
    // The count runs from RR to 0xFFFE. RR = 0xFFFE and 0xFFFF would give no counts at all (or
    // a negative number); they run at the fastest rate, one count, instead of arming a poll of
    // period 0 or one wrapped to a huge period.
    const int32_t counts = 0xFFFE - int32_t(reload);
    // RR = 0xFF00 leaves 0xFE = 254 counts, or 24,384 clocks. The longest period, for RR = 0, is
    // 65,534 * 96 = 6,291,264 clocks, well within 32 bits.
    return uint32_t(counts > 0 ? counts : 1) * kClocksPerCount;
}

void CK70cTimerDevice::SetReload(uint16_t value) {
    // Writing the same value again must not restart the running period.
    if (value == m_state.rr)
        return;
    m_state.rr = value;
    SetPollPeriod(PeriodOf(value));
}

void CK70cTimerDevice::TraceUnimplemented(const char* what) {
    // A peek leaves no trace, since it is not an access by the program.
    if (!IsPeek())
        TraceDeviceAccess("%s", what);
}

uint8_t CK70cTimerDevice::ReadByte(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::TSR:
        return m_state.tsr;
    case Reg::TCR:
        return m_state.tcr;
    case Reg::RR:
        return uint8_t(m_state.rr >> 8);
    case Reg::RRL:
        return uint8_t(m_state.rr);
    case Reg::T0:
    case Reg::T0L:
    case Reg::T1:
    case Reg::T1L:
    case Reg::T2:
    case Reg::T2L:
        TraceUnimplemented("UNIMPLEMENTED TIMER READ");
        return 0;
    }
    RaiseBusError();
}

// Only the even offsets of the word registers are served; TSR, TCR and the low halves raise a bus
// error as words.
uint16_t CK70cTimerDevice::ReadWord(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::RR:
        return m_state.rr;
    case Reg::T0:
    case Reg::T1:
    case Reg::T2:
        TraceUnimplemented("UNIMPLEMENTED TIMER READ");
        return 0;
    default:
        break;
    }
    RaiseBusError();
}

void CK70cTimerDevice::WriteByte(uint32_t offset, uint8_t value) {
    switch (Reg(offset)) {
    case Reg::TSR:
        // Writing 0x80 clears the overflow flag, while writing 0 leaves it set.
        m_state.tsr &= uint8_t(~value); // write one to clear
        return;
    case Reg::TCR:
        m_state.tcr = value;
        // The value is stored in any case; the trace only reports that the selected modes have no
        // effect.
        if ((value & 0x0F) != 0)
            TraceUnimplemented("UNIMPLEMENTED TIMER WRITE");
        return;
    case Reg::RR:
        // Each half re-arms the poll by itself if it changes RR. Starting from RR = 0, writing
        // 0xFF here arms 0xFF00 (24,384 clocks), and then 0x80 to the low half arms 0xFF80 (126
        // counts, 12,096 clocks).
        SetReload(uint16_t((m_state.rr & 0x00FF) | value << 8));
        return;
    case Reg::RRL:
        SetReload(uint16_t((m_state.rr & 0xFF00) | value));
        return;
    case Reg::T0:
    case Reg::T0L:
    case Reg::T1:
    case Reg::T1L:
    case Reg::T2:
    case Reg::T2L:
        TraceUnimplemented("UNIMPLEMENTED TIMER WRITE");
        return;
    }
    RaiseBusError();
}

void CK70cTimerDevice::WriteWord(uint32_t offset, uint16_t value) {
    switch (Reg(offset)) {
    case Reg::RR:
        SetReload(value);
        return;
    case Reg::T0:
        // Loading T0 with the reload value is how the timer is started: nothing to model.
        if (value != m_state.rr)
            TraceUnimplemented("UNIMPLEMENTED TIMER WRITE");
        return;
    case Reg::T1:
    case Reg::T2:
        TraceUnimplemented("UNIMPLEMENTED TIMER WRITE");
        return;
    default:
        break;
    }
    RaiseBusError();
}
