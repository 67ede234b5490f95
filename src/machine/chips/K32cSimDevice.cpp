/*
 * Keeps the module's registers in one State struct and serves them by access width: bytes and
 * words switch on the offset, longs go through ChipSelectOf, and an offset not served at that
 * width is traced as unimplemented. Port A is also the path to the clock chip: byte writes drive
 * its lines and byte reads sample its data output. A single poll does two jobs, refreshing the
 * chip's time and raising the periodic interrupt; a PITR write changes its rate and Reset restores
 * the refresh rate. Finalize has to come before Reset, because Reset arms the poll only once the
 * clock chip exists.
 */
#include "machine/chips/K32cSimDevice.h"

#include "machine/build/ClassRecord.h"
#include "machine/bus/RegisterTable.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

enum class Reg : uint32_t {
    MCR = 0x00,
    SYNCR = 0x04,
    AVR = 0x06,
    RSR = 0x07,
    PORTA = 0x11,
    DDRA = 0x13,
    PPRA1 = 0x15,
    PPRA2 = 0x17,
    PORTB0 = 0x19,
    PORTB1 = 0x1B,
    DDRB = 0x1D,
    PPARB = 0x1F,
    SWIV = 0x20,
    SYPCR = 0x21,
    PICR = 0x22,
    PITR = 0x24,
    SWSR = 0x27,
    AMCS0 = 0x40, // AMCSn at $40 + 8n, BACSn at $44 + 8n
    BACS0 = 0x44,
};

constexpr uint32_t R(Reg reg) { return static_cast<uint32_t>(reg); }
// Chip-select pair n: AMCSn at $40 + 8n, BACSn at $44 + 8n.
constexpr uint32_t kChipSelectStride = 8;

// The module's own rows, then the eight chip-select pairs.
const RegisterDescription* RegisterRows() {
    // Built on the first call and kept, so later calls return the same rows instead of adding them
    // again.
    static const RegisterDescription* const rows = [] {
        using namespace RegisterAccess;
        // Static because the rows handed out below are used long after this lambda has returned.
        static CRegisterTable table;
        table.Add({
            {R(Reg::MCR),    kWordRw, "MCR",    "SIM Module Configuration Register"      },
            {R(Reg::SYNCR),  kWordRw, "SYNCR",  "SIM Clock Synthesizer Control Register" },
            {R(Reg::AVR),    kByteWo, "AVR",    "SIM Autovector Register"                },
            {R(Reg::RSR),    kByteRo, "RSR",    "SIM Reset Status Register"              },
            {R(Reg::PORTA),  kByteRw, "PORTA",  "SIM Port A Data Register"               },
            {R(Reg::DDRA),   kByteRw, "DDRA",   "SIM Port A Data Direction Register"     },
            {R(Reg::PPRA1),  kByteWo, "PPRA1",  "SIM Port A Pin Assignment 1 Register"   },
            {R(Reg::PPRA2),  kByteWo, "PPRA2",  "SIM Port A Pin Assignment 2 Register"   },
            {R(Reg::PORTB0), kByteRw, "PORTB0", "SIM Port B Data Register 0"             },
            {R(Reg::PORTB1), kByteRw, "PORTB1", "SIM Port B Data Register 1"             },
            {R(Reg::DDRB),   kByteWo, "DDRB",   "SIM Port B Data Direction Register"     },
            {R(Reg::PPARB),  kByteWo, "PPARB",  "SIM Port B Pin Assignment Register"     },
            {R(Reg::SWIV),   kByteWo, "SWIV",   "SIM Software Interrupt Vector Register" },
            {R(Reg::SYPCR),  kByteWo, "SYPCR",  "SIM System Protection Control Register" },
            {R(Reg::PICR),   kWordRw, "PICR",   "SIM Periodic Interrupt Control Register"},
            {R(Reg::PITR),   kWordRw, "PITR",   "SIM Periodic Interrupt Timing Register" },
            {R(Reg::SWSR),   kByteWo, "SWSR",   "SIM Software Service Register"          },
        });
        // All eight pairs are described here, although ReadLong and WriteLong accept only the
        // first four; offsets from $60 up count as unimplemented there.
        table.AddPerUnit(
            {
                {R(Reg::AMCS0), kLongRw, "AMCS%d", "SIM Address Mask Chip Select %d Register"},
                {R(Reg::BACS0), kLongRw, "BACS%d", "SIM Base Address Chip Select %d Register"},
        },
            CK32cSimDevice::kChipSelects, kChipSelectStride, 0);
        return table.GetRows();
    }();
    return rows;
}

// Port A lines of the clock chip.
constexpr uint8_t kRtcEnable = 0x20;
constexpr uint8_t kRtcClock = 0x08;
// This line carries data both ways: a port A write drives it into the chip, and a port A read
// returns the chip's output on it.
constexpr uint8_t kRtcData = 0x04;

// Used only to turn a PIT period into the hertz figure of the trace; the poll itself is set in
// clocks.
constexpr uint32_t kMachineClock = 15000000;

// The chip-select pair of a long offset: 0-3 for AMCSn and BACSn that can be accessed, with
// `isBase` telling which of the two; -1 for any other offset.
int ChipSelectOf(uint32_t offset, bool* isBase) {
    // The lower bound must be tested first, since the unsigned subtraction below would wrap for a
    // smaller offset. Only long-aligned offsets qualify.
    if (offset < R(Reg::AMCS0) || (offset & 3) != 0)
        return -1;
    // Offset $4C gives (0x4C - 0x40) / 8 = 1 with bit 2 of the difference set, so it is BACS1; $48
    // is AMCS1. Offset $60 gives 4 and is refused, which also keeps the index inside the arrays.
    // On a refusal `isBase` is left as the caller set it.
    const uint32_t n = (offset - R(Reg::AMCS0)) / kChipSelectStride;
    if (n >= CK32cSimDevice::kServedChipSelects)
        return -1;
    *isBase = ((offset - R(Reg::AMCS0)) & 4) != 0;
    return static_cast<int>(n);
}

CM68kHandler* CreateSim() { return new CK32cSimDevice; }

} // namespace

ClassRecord CK32cSimDevice::s_classRecord = {
    CreateSim, ClassKind::kDevice, "sim", "68341 System Integration Module", nullptr, {0xFFFFFF00}};

const RegisterDescription* CK32cSimDevice::GetRegisterTable() { return RegisterRows(); }

bool CK32cSimDevice::Finalize() {
    // The clock chip lives outside State, so a later Reset does not recreate it.
    m_rtc.emplace(GetEmulator());
    m_state.porta = 0xFF;
    return true;
}

void CK32cSimDevice::Reset() {
    // A periodic request still waiting from before the reset is withdrawn with it.
    ClearDeviceInterrupt(kInterruptSlot);
    // This zeroes the PIT count and the interrupt level, so no periodic interrupt is raised until
    // software has programmed both PICR and PITR again.
    m_state = State{};
    // An earlier PITR write may have replaced the poll period, so it is set back here. Before
    // finalisation there is no chip to refresh and nothing is armed.
    if (m_rtc)
        SetPollPeriod(kRefreshPeriod);
}

void CK32cSimDevice::Poll() {
    // The time is refreshed on every poll, whether or not the periodic interrupt is enabled.
    if (m_rtc)
        m_rtc->LoadTime();
    // PICR holds both parts of the request: 0x0640 means level 6 with vector 0x40. Level 0 turns
    // the interrupt off, and so does a PIT count of 0, even though the poll keeps running for the
    // clock chip.
    const int level = (m_state.picr >> 8) & 7;
    if ((m_state.pitr & 0xFF) != 0 && level != 0)
        SetInterrupt(kInterruptSlot, level, m_state.picr & 0xFF);
}

// Multiplies the low byte by the clocks per count, and by the prescaler when bit 8 is set. 0x0010
// gives 16 * 1828 = 29248 clocks; 0x0101 gives 1 * 1828 * 512 = 935936. The largest result, 255 *
// 1828 * 512 = 238663680, fits in 32 bits.
uint32_t CK32cSimDevice::PitPeriod(uint16_t pitr) {
    const uint32_t count = pitr & 0xFF;
    return count * kPitClocksPerCount * ((pitr & 0x100) ? kPitPrescale : 1);
}

// ---------------------------------------------------------------------------------------------
// Register access

uint8_t CK32cSimDevice::ReadByte(uint32_t offset) {
    // The enum has a fixed underlying type, so converting any offset to it is well defined and
    // unlisted ones simply reach the default case.
    switch (Reg(offset)) {
    case Reg::RSR:
        TraceEvent("SIM RSR -> %02X", 0);
        return 0;
    case Reg::PORTA: {
        // While DDRA bit 2 is an input, bit 2 reads the clock chip's data-out line.
        uint8_t value = m_state.porta;
        // With bit 2 set as an output, or without a clock chip, the stored bit is returned
        // instead.
        if ((m_state.ddra & kRtcData) == 0 && m_rtc)
            value =
                static_cast<uint8_t>((value & ~kRtcData) | (m_rtc->GetDataOut() ? kRtcData : 0));
        // The sampled data bit becomes part of the stored port, so a later write that leaves bit 2
        // an input keeps it. A peek must not alter the device, so it skips the store.
        if (!IsPeek())
            m_state.porta = value;
        return value;
    }
    case Reg::DDRA:
        return m_state.ddra;
    case Reg::PORTB0:
    case Reg::PORTB1:
        return m_state.portb;
    default:
        TraceUnimplemented("UNIMPLEMENTED SIM RD.B %02X", offset);
        return 0xFF;
    }
}

uint16_t CK32cSimDevice::ReadWord(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::MCR:
        TraceEvent("SIM MCR => %04X", m_state.mcr);
        return m_state.mcr;
    case Reg::SYNCR:
        TraceEvent("SIM SYNCR => %04X", m_state.syncr);
        return m_state.syncr;
    case Reg::PICR:
        return m_state.picr;
    case Reg::PITR:
        return m_state.pitr;
    default:
        TraceUnimplemented("UNIMPLEMENTED SIM RD.W %02X", offset);
        return 0xFF;
    }
}

uint32_t CK32cSimDevice::ReadLong(uint32_t offset) {
    bool isBase = false;
    const int n = ChipSelectOf(offset, &isBase);
    if (n < 0) {
        TraceUnimplemented("UNIMPLEMENTED SIM RD.L %02X", offset);
        return 0xFF;
    }
    return isBase ? m_state.bacs[n] : m_state.amcs[n];
}

void CK32cSimDevice::WriteByte(uint32_t offset, uint8_t value) {
    switch (Reg(offset)) {
    case Reg::AVR:
        TraceEvent("SIM AVR %02X", value);
        m_state.avr = value; // stored only: interrupts do not use it
        break;
    case Reg::PORTA:
        // The written byte drives the clock chip whatever the data direction; only the output
        // bits are stored.
        if (m_rtc)
            m_rtc->SetLines((value & kRtcEnable) != 0, (value & kRtcClock) != 0,
                            (value & kRtcData) != 0);
        else
            TraceEvent("SIM PORTA %02X", value);
        // Input bits keep their stored value. With porta 0xFF, ddra 0x2C and a written 0x08, the
        // result is 0xD3 | 0x08 = 0xDB.
        m_state.porta =
            static_cast<uint8_t>((m_state.porta & ~m_state.ddra) | (value & m_state.ddra));
        break;
    case Reg::DDRA:
        TraceEvent("SIM DDRA %02X", value);
        m_state.ddra = value;
        break;
    case Reg::PPRA1:
        TraceEvent("SIM PPRA1 %02X", value);
        m_state.ppra1 = value;
        break;
    case Reg::PPRA2:
        TraceEvent("SIM PPRA2 %02X", value);
        m_state.ppra2 = value;
        break;
    case Reg::PORTB0:
    case Reg::PORTB1:
        TraceEvent("SIM PORTB %02X", value);
        m_state.portb = value;
        break;
    case Reg::DDRB:
        TraceEvent("SIM DDRB %02X", value);
        // Unlike DDRA, this value masks nothing: port B reads and writes always carry the whole
        // byte.
        m_state.ddrb = value;
        break;
    case Reg::PPARB:
        TraceEvent("SIM PPARB %02X", value);
        m_state.pparb = value;
        break;
    case Reg::SWIV:
        TraceEvent("SIM SWIV %02X", value);
        m_state.swiv = value;
        break;
    case Reg::SYPCR:
        TraceEvent("SIM SYPCR %02X", value);
        m_state.sypcr = value;
        break;
    default:
        TraceUnimplemented("UNIMPLEMENTED SIM WR.B %02X <= %02X", offset, value);
        break;
    }
}

void CK32cSimDevice::WriteWord(uint32_t offset, uint16_t value) {
    switch (Reg(offset)) {
    case Reg::MCR:
        TraceEvent("SIM MCR %04X", value);
        m_state.mcr = value;
        break;
    case Reg::SYNCR:
        TraceEvent("SIM SYNCR %04X", value);
        m_state.syncr = value;
        break;
    case Reg::PICR:
        TraceEvent("SIM PICR %04X", value);
        // Takes effect at the next poll, which reads level and vector afresh.
        m_state.picr = value;
        break;
    case Reg::PITR:
        WritePitr(value);
        break;
    default:
        TraceUnimplemented("UNIMPLEMENTED SIM WR.W %02X <= %04X", offset, value);
        break;
    }
}

void CK32cSimDevice::WriteLong(uint32_t offset, uint32_t value) {
    bool isBase = false;
    const int n = ChipSelectOf(offset, &isBase);
    if (n < 0) {
        TraceUnimplemented("UNIMPLEMENTED SIM WR.L %02X <= %08X", offset, value);
        return;
    }
    TraceEvent(isBase ? "SIM BACS%d %08X" : "SIM AMCS%d %08X", n, value);
    (isBase ? m_state.bacs : m_state.amcs)[n] = value;
}

// A count of 0 only stores the value; otherwise the PIT's period replaces the poll's, so from
// then on the clock chip is refreshed at the PIT's rate.
void CK32cSimDevice::WritePitr(uint16_t value) {
    m_state.pitr = value;
    // The value is already stored by now, so a count of 0 stops the interrupt through the test in
    // Poll while the poll goes on at its previous period.
    const uint32_t period = PitPeriod(value);
    if (period == 0)
        return;
    // For 0x0010 the trace shows 15000000 / 29248 = 512 Hz, rounded down. The early return above
    // also protects this division from a period of 0.
    TraceEvent("SIM PITR %04X -> %d Hz", value, static_cast<int>(kMachineClock / period));
    SetPollPeriod(period);
}
