/*
 * Emulates the register window of an MPEG audio decoder and passes the stream it is fed to a front
 * end. Stream words come in through XFER or through the one-argument WriteWord, which gathers them
 * in m_dma until FlushDma hands them on. Poll advances the front end, collects its flags into STAT
 * and ISR and steps the decoder clock; UpdateInterrupt then sets the interrupt line from ISR and
 * IER. Attenuation bytes travel through the DSPA and DSPD pair to the front end's sink. Reads made
 * as a peek leave the state as it is and print no trace.
 */
#include "cdi/fmv/CdiFmaDevice.h"

#include "cdi/fmv/Mpeg.h"
#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/K70cDmaDevice.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstdarg>

namespace {

enum class Reg : uint32_t {
    CMD = 0x00,
    STAT = 0x02,
    R04 = 0x04,
    R06 = 0x06,
    STRM = 0x08,
    R0A = 0x0A,
    IVEC = 0x0C,
    R0E = 0x0E,
    DCLK = 0x10, // high word; the low word at 0x12
    DCLKL = 0x12,
    FHDR = 0x14, // high word; the low word at 0x16
    FHDRL = 0x16,
    RUN = 0x18,
    ISR = 0x1A,
    IER = 0x1C,
    XFER = 0x1E,
    R20 = 0x20,
    DSPA = 0x22,
    DSPD = 0x24,
};

constexpr uint32_t R(Reg reg) { return uint32_t(reg); }

// The row with the null name ends the table, so new rows go above it.
const RegisterDescription kRegisters[] = {
    {R(Reg::CMD),  0x12, "CMD",   "Command Register"         },
    {R(Reg::STAT), 0x0A, "STAT",  "Status Register"          },
    {R(Reg::R04),  0x12, "R04",   "Register 04"              },
    {R(Reg::R06),  0x12, "R06",   "Register 06"              },
    {R(Reg::STRM), 0x12, "STRM",  "Stream Register"          },
    {R(Reg::R0A),  0x12, "R0A",   "Register 0A"              },
    {R(Reg::IVEC), 0x12, "IVEC",  "Interrupt Vector Register"},
    {R(Reg::R0E),  0x12, "R0E",   "Register 0E"              },
    {R(Reg::DCLK), 0x16, "DCLK",  "Decoder Clock Register"   },
    {R(Reg::FHDR), 0x0E, "FHDR",  "Frame Header Register"    },
    {R(Reg::RUN),  0x1A, "RUN",   "Run Register"             },
    {R(Reg::ISR),  0x0A, "ISR",   "Interrupt Status Register"},
    {R(Reg::IER),  0x12, "IER",   "Interrupt Enable Register"},
    {R(Reg::XFER), 0x12, "XFER",  "Transfer Register"        },
    {R(Reg::R20),  0x12, "R20",   "Register 20"              },
    {R(Reg::DSPA), 0x1A, "DSPA",  "DSP Address Register"     },
    {R(Reg::DSPD), 0x12, "DSPD",  "DSP Data Register"        },
    {0,            0,    nullptr, nullptr                    },
};

CM68kHandler* CreateFma() { return new CCdiFmaDevice; }

// The front end's flags that the status register shows: bits 16-21.
constexpr uint32_t kStatusFlags = 0x3F0000;

} // namespace

ClassRecord CCdiFmaDevice::s_classRecord = {CreateFma, ClassKind::kDevice, "fma", "CD-i FMA",
                                            nullptr,   {0xFFFFFE00}};

CCdiFmaDevice::CCdiFmaDevice() : CCdiMpegDevice("MPA", "MPEG Audio") {}

CCdiFmaDevice::~CCdiFmaDevice() = default;

const RegisterDescription* CCdiFmaDevice::GetRegisterTable() { return kRegisters; }

// The channel is cleared before the lookup, so a machine without the DMA chip ends up with none
// instead of keeping one from before. Words still waiting in m_dma are dropped because the new
// State has a dmaCount of 0.
void CCdiFmaDevice::Reset() {
    m_state = State{};
    SetChannel(nullptr);
    if (CM68kEmulator* emulator = GetEmulator()) {
        if (auto* dma = static_cast<CK70cDmaDevice*>(
                emulator->FindDeviceByClass(&CK70cDmaDevice::s_classRecord, 0)))
            SetChannel(dma->GetChannel(0x40));
        SetPollPeriod(kPollClocks);
    }
    if (m_frontEnd)
        m_frontEnd->Reset();
}

// Register access

uint8_t CCdiFmaDevice::ReadByte(uint32_t offset) {
    return static_cast<uint8_t>(Unimplemented("RD.B", offset));
}

uint16_t CCdiFmaDevice::ReadWord(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::CMD:
        return m_state.cmd;
    case Reg::STAT:
        Event("FMA STAT => %04X", m_state.stat);
        return m_state.stat;
    // The 32-bit clock is read as two words: a count of 0x00012345 gives 0x0001 here and 0x2345 at
    // DCLKL.
    case Reg::DCLK:
        Event("FMA DCLKH => Hi(%u)", m_state.dclk);
        return static_cast<uint16_t>(m_state.dclk >> 16);
    case Reg::DCLKL:
        Event("FMA DCLKL => Lo(%u)", m_state.dclk);
        return static_cast<uint16_t>(m_state.dclk);
    case Reg::FHDR:
        Event("FMA FHDRH => Hi(%08X)", m_state.fhdr);
        return static_cast<uint16_t>(m_state.fhdr >> 16);
    case Reg::FHDRL:
        Event("FMA FHDRL => Lo(%08X)", m_state.fhdr);
        return static_cast<uint16_t>(m_state.fhdr);
    case Reg::RUN:
        return m_state.run;
    // Reading acknowledges every pending bit at once. The value is copied before the clear, and
    // UpdateInterrupt then drops the interrupt line, since no bit is left to match IER. A peek
    // must skip this, or looking at the register would lose interrupts.
    case Reg::ISR: {
        const uint16_t value = m_state.isr;
        Event("FMA ISR %04X => 0000", value);
        if (!IsPeek()) {
            m_state.isr = 0;
            UpdateInterrupt();
        }
        return value;
    }
    case Reg::DSPA:
        return m_state.dspAddress;
    // What is read depends on the last DSPA write: address 2 answers 4, the others answer 0 and
    // are traced.
    case Reg::DSPD:
        if (m_state.dspAddress == 2)
            return 4;
        if (!IsPeek())
            TraceDeviceAccess("UNIMPLEMENTED FMA RD.W DSP[%02X]", m_state.dspAddress);
        return 0;
    default:
        return static_cast<uint16_t>(Unimplemented("RD.W", offset));
    }
}

uint32_t CCdiFmaDevice::ReadLong(uint32_t offset) { return Unimplemented("RD.L", offset); }

void CCdiFmaDevice::WriteByte(uint32_t offset, uint8_t value) {
    UnimplementedWrite("WR.B", offset, value, 2);
}

void CCdiFmaDevice::WriteWord(uint32_t offset, uint16_t value) {
    switch (Reg(offset)) {
    case Reg::CMD:
        WriteCmd(value);
        return;
    case Reg::R04:
        Event("FMA R04 <= %04X", value);
        return;
    case Reg::R06:
        Event("FMA R06 <= %04X", value);
        return;
    // MPEG audio streams have the ids 0xC0 to 0xDF, so a value of 3 selects stream 0xC3. The value
    // is also kept in strm because the stop command has to select the stream again.
    case Reg::STRM:
        m_state.strm = value;
        Event("FMA STRM %04X", value);
        if (m_frontEnd)
            m_frontEnd->SelectStream(static_cast<uint8_t>(0xC0 + value));
        return;
    // The low byte is the vector and the top three bits are the level: 0xA050 gives level 5 and
    // vector 80.
    case Reg::IVEC:
        m_vectorBase = static_cast<uint8_t>(value);
        m_level = static_cast<uint8_t>(value >> 13);
        Event("FMA IVEC %d %d", m_level, m_vectorBase);
        return;
    case Reg::RUN:
        m_state.run = value;
        Event("FMA RUN %04X", value);
        return;
    case Reg::IER:
        m_state.ier = value; // the interrupt is updated at the next poll
        Event("FMA IER %04X", value);
        return;
    // Words gathered by DMA came earlier in the stream, so they must leave the buffer before this
    // one does.
    case Reg::XFER:
        if (m_state.dmaCount > 0)
            FlushDma();
        if (m_frontEnd)
            m_frontEnd->PutWord(value);
        return;
    case Reg::DSPA:
        m_state.dspAddress = value;
        return;
    case Reg::DSPD:
        WriteDspData(value);
        return;
    default:
        UnimplementedWrite("WR.W", offset, value, 4);
        return;
    }
}

void CCdiFmaDevice::WriteLong(uint32_t offset, uint32_t value) {
    UnimplementedWrite("WR.L", offset, value, 8);
}

// Commands

void CCdiFmaDevice::WriteCmd(uint16_t value) {
    // The transfer bit is handled before the stop bit, so a write with both set delivers its data
    // first and then resets the front end. Bit 1 has no action here; Poll reads it from the stored
    // command to let the clock run.
    Event("FMA CMD %04X", value);
    m_state.cmd = value;
    if (value & 0x8000) {
        Event("FMA DMA");
        RunTransfer();
        // The transfer can end with a partly filled buffer, and this sends the rest on.
        FlushDma();
        // Poll leaves a clock of 0 standing, so the first transfer starts it with one poll's worth
        // of ticks.
        if (m_state.dclk == 0)
            m_state.dclk = 600;
        // The transfer is over by now, so a read of CMD shows its bit clear.
        m_state.cmd &= 0x7FFF;
    }
    if (m_state.cmd & 0x0001) {
        Event("FMA STOP");
        if (m_frontEnd) {
            m_frontEnd->Reset();
            // Selected anew after the reset from the stored value. Before any STRM write strm is
            // 0xFFFF, and the sum cut to a byte is 0xBF, just below the audio ids.
            m_frontEnd->SelectStream(static_cast<uint8_t>(0xC0 + m_state.strm));
        }
    }
}

// DSPA chooses what a data write means. Addresses 5, 6 and 7 carry the high, middle and low byte
// of a 24-bit word, so 0x12, 0x34 and 0x56 make 0x123456. Only address 7 goes on past the switch,
// so the low byte must come last.
void CCdiFmaDevice::WriteDspData(uint16_t value) {
    State& s = m_state;
    switch (s.dspAddress) {
    case 0:
        s.dspMode = value;
        Event("FMA DSP[MODE] <= %04X", value);
        return;
    case 1:
        s.dspTarget = value;
        Event("FMA DSP[TARGET] <= %04X", value);
        return;
    case 2:
        return;
    case 5:
        s.dspData = (s.dspData & 0x00FFFF) | uint32_t(value & 0xFF) << 16;
        return;
    case 6:
        s.dspData = (s.dspData & 0xFF00FF) | uint32_t(value & 0xFF) << 8;
        return;
    case 7:
        s.dspData = (s.dspData & 0xFFFF00) | (value & 0xFF);
        break;
    default:
        Event("FMA DSP[%02X] <= %04X", s.dspAddress, value);
        return;
    }
    // A whole data word: an attenuation byte in attenuation mode.
    if (s.dspMode == 0x80) {
        // The target counts down by one for each whole word, also outside the range below. A
        // driver that starts at 0x93 thus fills the attenuation from its top byte to its lowest:
        // 0x11, 0x22, 0x33 and 0x44 give 0x11223344.
        const int target = s.dspTarget;
        s.dspTarget = static_cast<uint16_t>(s.dspTarget - 1);
        if (target >= 0x90 && target <= 0x93) {
            const int shift = 8 * (target - 0x90);
            s.attenuation = (s.attenuation & ~(0xFFu << shift)) | uint32_t(value & 0xFF) << shift;
            // The sink gets the value only with the lowest byte, so it isn't handed a half-changed
            // one on the way down.
            if (target == 0x90) {
                Event("FMA ATTEN <= %08X", s.attenuation);
                if (m_frontEnd && m_frontEnd->GetSink() != nullptr)
                    m_frontEnd->GetSink()->SetAttenuation(static_cast<int32_t>(s.attenuation));
            }
        }
    } else if (s.run != 0) {
        Event("FMA DSP <= %06X", s.dspData);
    }
}

// Stream input

void CCdiFmaDevice::WriteWord(uint16_t value) {
    // The full buffer is emptied before the store, which keeps the index below kDmaWords. A buffer
    // that has just become full waits for the next word or an explicit flush.
    if (m_state.dmaCount >= kDmaWords)
        FlushDma();
    m_dma[m_state.dmaCount++] = value;
}

// The count returns to 0 even without a front end; the words are then lost, but the buffer can
// fill again.
void CCdiFmaDevice::FlushDma() {
    if (m_state.dmaCount == 0)
        return;
    if (m_frontEnd)
        m_frontEnd->PutWords(m_dma, m_state.dmaCount);
    m_state.dmaCount = 0;
}

// Sets the line from the present state, so it must run after a change to ISR. With an IER of
// 0x0100 and an ISR of 0x0101 the line is raised.
void CCdiFmaDevice::UpdateInterrupt() {
    if ((m_state.ier & m_state.isr) != 0) {
        Event("FMA INT %04X", m_state.isr);
        AssertDeviceInterrupt(kInterruptSlot, 0);
    } else {
        ClearDeviceInterrupt(kInterruptSlot);
    }
}

// Poll

void CCdiFmaDevice::Poll() {
    State& s = m_state;
    // CD sectors pass at 75 a second and a poll comes once per sector time, so 600 ticks a poll
    // make 45000 a second.
    if ((s.cmd & 0x0002) != 0 && s.dclk != 0)
        s.dclk += 600; // 45000 a second
    uint16_t newStatus = 0;
    if (m_frontEnd) {
        m_frontEnd->AdvanceByBytes(2352);
        const uint32_t flags = m_frontEnd->GetStatus() & kStatusFlags;
        if (flags != 0) {
            // Cleared in the front end so that the next poll doesn't report the same events again.
            // STAT keeps the last nonzero set: flags of 0x010000 leave 0x0001 there until others
            // arrive.
            m_frontEnd->ClearFlags(flags);
            s.stat = static_cast<uint16_t>(flags >> 16);
            newStatus = s.stat;
        }
    }
    // Bit 8 is raised on every poll, with or without a front end. The bits are joined to the old
    // ones, so events pile up until the driver reads ISR.
    s.isr = static_cast<uint16_t>(s.isr | 0x100 | newStatus);
    UpdateInterrupt();
}

// Traces

void CCdiFmaDevice::Event(const char* format, ...) {
    // Tested before the arguments are touched, so a quiet machine pays little for the many calls.
    if (IsPeek() || !IsTraceOn())
        return;
    va_list args;
    va_start(args, format);
    WarningMessageV(format, args);
    va_end(args);
}

uint32_t CCdiFmaDevice::Unimplemented(const char* kind, uint32_t offset) {
    if (!IsPeek())
        TraceDeviceAccess("UNIMPLEMENTED FMA %s %08X", kind, GetBase() + offset);
    return 0;
}

// digits is the width of the printed value: 2 for a byte, 4 for a word and 8 for a long.
void CCdiFmaDevice::UnimplementedWrite(const char* kind, uint32_t offset, uint32_t value,
                                       int digits) {
    if (!IsPeek())
        TraceDeviceAccess("UNIMPLEMENTED FMA %s %08X <= %0*X", kind, GetBase() + offset, digits,
                          value);
}
