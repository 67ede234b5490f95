/*
 * Turns control register writes into a periodic poll and the poll into a held interrupt request. A
 * CR write that changes more than the interrupt enables, with bit 15 set, computes a period from
 * the mode, prescaler and preloads and arms the poll; each poll then flips the output bit and sets
 * the timeout status. UpdateInterrupt compares status with enables after every change to either by
 * a poll or a register write, and a write to SR ends the request. Software should load the
 * preloads before CR, because they are read only when the poll is armed.
 */
#include "machine/chips/K32cTimerDevice.h"

#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

enum class Reg : uint32_t {
    MCR = 0x00,
    IR = 0x04,
    CR = 0x06,
    SR = 0x08,
    CNTR = 0x0A,
    PREL1 = 0x0C,
    PREL2 = 0x0E,
    COM = 0x10,
    UNK = 0x40,
};

constexpr uint32_t kWordRw = 0x1A;

constexpr uint32_t R(Reg reg) { return static_cast<uint32_t>(reg); }

// The null row marks the end, since GetRegisterTable returns a bare pointer with no count.
const RegisterDescription kRegisters[] = {
    {R(Reg::MCR),   kWordRw, "MCR",   "Module Configuration Register"},
    {R(Reg::IR),    kWordRw, "IR",    "Interrupt Register"           },
    {R(Reg::CR),    kWordRw, "CR",    "Control Register"             },
    {R(Reg::SR),    kWordRw, "SR",    "Status/Prescaler Register"    },
    {R(Reg::CNTR),  kWordRw, "CNTR",  "Counter Register"             },
    {R(Reg::PREL1), kWordRw, "PREL1", "Preload Register 1"           },
    {R(Reg::PREL2), kWordRw, "PREL2", "Preload Register 2"           },
    {R(Reg::COM),   kWordRw, "COM",   "Compare Register"             },
    {R(Reg::UNK),   kWordRw, "UNK",   "Unknown Register"             },
    {0,             0,       nullptr, nullptr                        },
};

constexpr uint16_t kCrArm = 0x8000;
// Enables and status bits sit at the same positions in CR and SR, so one mask serves both and
// ANDing the registers pairs them up.
constexpr uint16_t kInterruptBits = 0x7000; // CR enables, SR status
constexpr uint16_t kCrPrescalerEnable = 0x0400;
constexpr uint16_t kSrTimeout = 0x4000;
constexpr uint16_t kSrOutput = 0x0200;
constexpr int kModeSquareWave = 1;
constexpr int kModeVariableDuty = 2;
constexpr uint32_t kFullCount = 0x10000;
constexpr uint32_t kMachineClock = 15000000;

int ModeOf(uint16_t cr) { return (cr >> 2) & 7; }

CM68kHandler* CreateTimer() { return new CK32cTimerDevice; }

} // namespace

ClassRecord CK32cTimerDevice::s_classRecord = {
    CreateTimer, ClassKind::kDevice, "timer", "68341 Timer Module", nullptr, {0xFFFFFF80}};

const RegisterDescription* CK32cTimerDevice::GetRegisterTable() { return kRegisters; }

void CK32cTimerDevice::Reset() {
    // This must precede the assignment below, which clears the flag that records the request.
    if (m_state.asserted)
        ClearDeviceInterrupt(kInterruptSlot);
    m_state = State{};
}

void CK32cTimerDevice::Poll() {
    const int mode = ModeOf(m_state.cr);
    // Nothing here cancels an armed poll, so one may still arrive after a reset or a change of
    // mode; this test makes it do nothing.
    if (mode != kModeSquareWave && mode != kModeVariableDuty)
        return;
    // One poll is half a square wave. From the reset value 0x00FF the first poll gives 0x42FF; the
    // second gives 0x40FF if the timeout has not been cleared.
    m_state.sr ^= kSrOutput;
    // The timeout is recorded even while its interrupt is disabled, and stays set until SR is
    // written or the timer is reset.
    m_state.sr |= kSrTimeout;
    UpdateInterrupt();
}

uint32_t CK32cTimerDevice::PrescaleFactor(uint16_t cr) {
    if ((cr & kCrPrescalerEnable) == 0)
        return 1;
    const int select = (cr >> 5) & 7;
    // Selects 1 to 7 give 2 to 128, and 0 stands for 256 rather than 1. A CR of 0x0460 has select
    // 3, so the factor is 8.
    return select == 0 ? 256 : 1u << select;
}

uint32_t CK32cTimerDevice::PollPeriod(uint16_t cr, uint16_t prel1, uint16_t prel2) {
    uint32_t counts = 0;
    switch (ModeOf(cr)) {
    case kModeSquareWave:
        counts = prel1;
        break;
    case kModeVariableDuty:
        // The sum is formed in 32 bits, so two large preloads do not wrap to a small count.
        counts = uint32_t{prel1} + prel2;
        break;
    default:
        return 0;
    }
    // Mode 1 with factor 8 and a preload of 1000 gives 2 * 8 * 1000 = 16000 clocks, about 937
    // polls a second.
    return 2 * PrescaleFactor(cr) * (counts != 0 ? counts : kFullCount);
}

// ---------------------------------------------------------------------------------------------
// Register access

uint16_t CK32cTimerDevice::ReadWord(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::MCR:
        return m_state.mcr;
    case Reg::IR:
        return m_state.ir;
    case Reg::CR:
        return m_state.cr;
    case Reg::SR:
        return m_state.sr;
    case Reg::CNTR:
        TraceEvent("TIMER CNTR => %04X", m_state.cntr);
        return m_state.cntr;
    case Reg::PREL1:
        return m_state.prel1;
    case Reg::PREL2:
        return m_state.prel2;
    case Reg::COM:
        return m_state.com;
    case Reg::UNK:
        return m_state.unk;
    default:
        TraceUnimplemented("UNIMPLEMENTED TIMER RD.W %08X", offset);
        return 0;
    }
}

void CK32cTimerDevice::WriteWord(uint32_t offset, uint16_t value) {
    switch (Reg(offset)) {
    case Reg::MCR:
        TraceEvent("TIMER MCR %04X", value);
        m_state.mcr = value;
        break;
    case Reg::IR:
        TraceEvent("TIMER IR %04X", value);
        m_state.ir = value;
        // UpdateInterrupt passes only slot and vector, so the level is kept apart in m_level. For
        // 0x0640 that is level 6, with vector 0x40 passed at the next update.
        m_level = static_cast<uint8_t>((value >> 8) & 7);
        break;
    case Reg::CR:
        WriteControl(value);
        // Needed even when WriteControl returns early: enabling a status bit that is already set
        // raises the request at once, and disabling it withdraws the request.
        UpdateInterrupt();
        break;
    case Reg::SR:
        // Writing SR clears the status bits whatever the value.
        m_state.sr &= static_cast<uint16_t>(~kInterruptBits);
        UpdateInterrupt();
        break;
    case Reg::PREL1:
        TraceEvent("TIMER PREL1 %04X", value);
        // Only stored: a running poll keeps its period until a CR write arms it again.
        m_state.prel1 = value;
        break;
    case Reg::PREL2:
        TraceEvent("TIMER PREL2 %04X", value);
        m_state.prel2 = value;
        break;
    case Reg::COM:
        TraceEvent("TIMER COM %04X", value);
        m_state.com = value;
        break;
    case Reg::UNK:
        TraceEvent("TIMER UNK %04X", value);
        m_state.unk = value;
        break;
    default:
        TraceUnimplemented("UNIMPLEMENTED TIMER WR.W %08X", offset);
        break;
    }
}

// A write that changes only the interrupt enables is stored silently; any other change is
// traced and, with bit 15 set, (re)arms the poll of modes 1 and 2.
void CK32cTimerDevice::WriteControl(uint16_t value) {
    // Going from 0xC464 to 0x8464 changes only bit 14, so software can mask the timeout interrupt
    // without re-arming the poll. Writing an identical value does not re-arm it either.
    const bool otherBitsChange = ((value ^ m_state.cr) & ~kInterruptBits) != 0;
    m_state.cr = value;
    if (!otherBitsChange)
        return;
    TraceEvent("TIMER CR %04X", value);
    if ((value & kCrArm) == 0)
        return;
    const int mode = ModeOf(value);
    TraceEvent("TIMER MODE %d", mode);
    const uint32_t period = PollPeriod(value, m_state.prel1, m_state.prel2);
    // Modes other than 1 and 2 have no period; leaving here also avoids dividing by 0 below.
    if (period == 0)
        return;
    const int p = static_cast<int>(PrescaleFactor(value));
    const int hertz = static_cast<int>(kMachineClock / period);
    if (mode == kModeSquareWave)
        TraceEvent("TIMER POLL 2 * %d * %d = %d Hz", p, m_state.prel1, hertz);
    else
        TraceEvent("TIMER POLL 2 * %d * (%d + %d) = %d Hz", p, m_state.prel1, m_state.prel2, hertz);
    SetPollPeriod(period);
}

// The request is held while SR and CR share a status bit and withdrawn otherwise.
void CK32cTimerDevice::UpdateInterrupt() {
    // With SR at 0x42FF and CR at 0xC464 the common bit is 0x4000, so the request is raised. It
    // stays up until SR is written, the enable is cleared or the timer is reset.
    if ((m_state.sr & m_state.cr & kInterruptBits) != 0) {
        AssertDeviceInterrupt(kInterruptSlot, m_state.ir & 0xFF);
        m_state.asserted = true;
    } else {
        ClearDeviceInterrupt(kInterruptSlot);
        m_state.asserted = false;
    }
}
