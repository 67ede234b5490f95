/*
 * Emulates the register window of an MPEG video decoder: it feeds a stream to a front end, places
 * the picture on the screen and reports events by interrupt. Stream words arrive through XFER or
 * by DMA and mark the device as streaming, which lets Poll advance the front end. PollFrontEnd
 * turns the front end's flags into ISR bits, holding picture events back until the active display
 * area ends. Window registers only store their values until VIDCMD hands them to the renderer. On
 * later board revisions the upper part of the window goes to the audio device. The driver's own
 * trace buffer in memory is followed and printed alongside register accesses.
 */
#include "cdi/fmv/CdiFmvDevice.h"

#include "cdi/fmv/CdiFmaDevice.h"
#include "cdi/fmv/FmvRenderer.h"
#include "cdi/fmv/Mpeg.h"
#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kMemory.h"
#include "machine/chips/K70cDmaDevice.h"
#include "machine/cpu/AccessFlags.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/sinks/Video.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace {

// Several offsets serve two sizes: a long access covers a pair of values, and word accesses at the
// offset and two above it reach the halves. Names made of R and a number give the offset itself.
enum class Reg : uint32_t {
    R00 = 0x00,
    IMGSZ = 0x02, // long; IMGWD as a word
    IMGHT = 0x04,
    IMGRT = 0x06,
    R08 = 0x08,
    R0A = 0x0A,
    R0C = 0x0C,
    R0E = 0x0E,
    R10 = 0x10,
    R12 = 0x12,
    PICSZ = 0x52,
    PICRT = 0x56,
    TIMECD = 0x58,
    TMPREF = 0x5C,
    R5E = 0x5E,
    IER = 0x60,
    ISR = 0x62,
    TCNT = 0x64,
    BCOLR = 0x66,
    BCOLG = 0x68,
    BCOLB = 0x6A,
    VOFF = 0x6C,
    HOFF = 0x6E,
    VPIX = 0x70,
    HPIX = 0x72,
    SCRPOS = 0x74, // long; SCRPOSY as a word
    SCRPOSX = 0x76,
    DECWIN = 0x78, // long; DECWINH as a word
    DECWINW = 0x7A,
    DECOFF = 0x7C, // long; DECOFFY as a word
    DECOFFX = 0x7E,
    R80 = 0x80,
    R82 = 0x82,
    R84 = 0x84,
    R86 = 0x86,
    R88 = 0x88,
    R8A = 0x8A,
    R8C = 0x8C,
    R8E = 0x8E,
    R90 = 0x90,
    R92 = 0x92,
    R94 = 0x94,
    R96 = 0x96,
    DCLK = 0x98,
    R9C = 0x9C,
    R9E = 0x9E,
    RA0 = 0xA0,
    RA4 = 0xA4,
    RA6 = 0xA6,
    RA8 = 0xA8,
    RAA = 0xAA,
    RAC = 0xAC,
    TRLD = 0xAE,
    RB4 = 0xB4,
    SYSCMD = 0xC0,
    VIDCMD = 0xC2,
    STRM = 0xC4,
    RC6 = 0xC6,
    PROG = 0xDA,
    IVEC = 0xDC,
    XFER = 0xDE,
    RE0 = 0xE0,
    RE6 = 0xE6,
    RF2 = 0xF2,
    RF4 = 0xF4,
};

// Bit 1 stands for a word and bit 2 for a long. The two read-only kinds carry bit 3, the others
// bit 4.
constexpr uint32_t kLongWrite = 0x14;
constexpr uint32_t kLongRead = 0x0C;
constexpr uint32_t kWordRead = 0x0A;
constexpr uint32_t kWord = 0x12;

constexpr uint32_t R(Reg reg) { return uint32_t(reg); }

// An offset may have two rows, one for the long and one for its first word, such as IMGSZ and
// IMGWD. The rows aren't strictly sorted, as RB4 comes before TRLD, so a search must not rely on
// their order. The row with the null name ends the table.
const RegisterDescription kRegisters[] = {
    {R(Reg::R00),     kWord,      "R00",     "Register 00"                },
    {R(Reg::IMGSZ),   kLongWrite, "IMGSZ",   "Image Size Register"        },
    {R(Reg::IMGSZ),   kWord,      "IMGWD",   "Image Width Register"       },
    {R(Reg::IMGHT),   kWord,      "IMGHT",   "Image Heigth Register"      },
    {R(Reg::IMGRT),   kWord,      "IMGRT",   "Image Rate Register"        },
    {R(Reg::R08),     kWord,      "R08",     "Register 08"                },
    {R(Reg::R0A),     kWord,      "R0A",     "Register 0A"                },
    {R(Reg::R0C),     kWord,      "R0C",     "Register 0C"                },
    {R(Reg::R0E),     kWord,      "R0E",     "Register 0E"                },
    {R(Reg::R10),     kWord,      "R10",     "Register 10"                },
    {R(Reg::R12),     kWord,      "R12",     "Register 12"                },
    {R(Reg::PICSZ),   kLongRead,  "PICSZ",   "Picture Size Register"      },
    {R(Reg::PICRT),   kWordRead,  "PICRT",   "Picture Rate Register"      },
    {R(Reg::TIMECD),  kLongRead,  "TIMECD",  "Time Code Register"         },
    {R(Reg::TMPREF),  kWordRead,  "TMPREF",  "Temporal Reference Register"},
    {R(Reg::R5E),     kWord,      "R5E",     "Register 5E"                },
    {R(Reg::IER),     kWord,      "IER",     "Interrupt Enable Register"  },
    {R(Reg::ISR),     kWord,      "ISR",     "Interrupt Status Register"  },
    {R(Reg::TCNT),    kWord,      "TCNT",    "Timer Counter Register"     },
    {R(Reg::BCOLR),   kWord,      "BCOLR",   "Border Color Red Register"  },
    {R(Reg::BCOLG),   kWord,      "BCOLG",   "Border Color Green Register"},
    {R(Reg::BCOLB),   kWord,      "BCOLB",   "Border Color Blue Register" },
    {R(Reg::VOFF),    kWord,      "VOFF",    "Vertical Offset Register"   },
    {R(Reg::HOFF),    kWord,      "HOFF",    "Horizontal Offset Register" },
    {R(Reg::VPIX),    kWord,      "VPIX",    "Vertical Pixel Register"    },
    {R(Reg::HPIX),    kWord,      "HPIX",    "Horizontal Pixel Register"  },
    {R(Reg::SCRPOS),  kLongWrite, "SCRPOS",  "Screen Position Register"   },
    {R(Reg::SCRPOS),  kWord,      "SCRPOSY", "Screen Position Y Register" },
    {R(Reg::SCRPOSX), kWord,      "SCRPOSX", "Screen Position X Register" },
    {R(Reg::DECWIN),  kLongWrite, "DECWIN",  "Decoder Window Register"    },
    {R(Reg::DECWIN),  kWord,      "DECWINH", "Decoder Window H Register"  },
    {R(Reg::DECWINW), kWord,      "DECWINW", "Decoder Window W Register"  },
    {R(Reg::DECOFF),  kLongWrite, "DECOFF",  "Decoder Offset Register"    },
    {R(Reg::DECOFF),  kWord,      "DECOFFY", "Decoder Offset Y Register"  },
    {R(Reg::DECOFFX), kWord,      "DECOFFX", "Decoder Offset X Register"  },
    {R(Reg::R80),     kWord,      "R80",     "Register 80"                },
    {R(Reg::R82),     kWord,      "R82",     "Register 82"                },
    {R(Reg::R84),     kWord,      "R84",     "Register 84"                },
    {R(Reg::R86),     kWord,      "R86",     "Register 86"                },
    {R(Reg::R88),     kWord,      "R88",     "Register 88"                },
    {R(Reg::R8A),     kWord,      "R8A",     "Register 8A"                },
    {R(Reg::R8C),     kWord,      "R8C",     "Register 8C"                },
    {R(Reg::R8E),     kWord,      "R8E",     "Register 8E"                },
    {R(Reg::R90),     kWord,      "R90",     "Register 90"                },
    {R(Reg::R92),     kWord,      "R92",     "Register 92"                },
    {R(Reg::R94),     kWord,      "R94",     "Register 94"                },
    {R(Reg::R96),     kWord,      "R96",     "Register 96"                },
    {R(Reg::DCLK),    kWord,      "DCLK",    "Register 98"                },
    {R(Reg::R9C),     kWord,      "R9C",     "Register 9C"                },
    {R(Reg::R9E),     kWord,      "R9E",     "Register 9E"                },
    {R(Reg::RA0),     kWord,      "RA0",     "Register A0"                },
    {R(Reg::RA4),     kWord,      "RA4",     "Register A4"                },
    {R(Reg::RA6),     kWord,      "RA6",     "Register A6"                },
    {R(Reg::RA8),     kWord,      "RA8",     "Register A8"                },
    {R(Reg::RAA),     kWord,      "RAA",     "Register AA"                },
    {R(Reg::RAC),     kWord,      "RAC",     "Register AC"                },
    {R(Reg::RB4),     kWord,      "RB4",     "Register B4"                },
    {R(Reg::TRLD),    kWord,      "TRLD",    "Timer Reload Register"      },
    {R(Reg::SYSCMD),  kWord,      "SYSCMD",  "System Command Register"    },
    {R(Reg::VIDCMD),  kWord,      "VIDCMD",  "Video Command Register"     },
    {R(Reg::STRM),    kWord,      "STRM",    "Stream Register"            },
    {R(Reg::RC6),     kWord,      "RC6",     "Register C6"                },
    {R(Reg::PROG),    kWord,      "PROG",    "Program Register"           },
    {R(Reg::IVEC),    kWord,      "IVEC",    "Interrupt Vector Register"  },
    {R(Reg::XFER),    kWord,      "XFER",    "Transfer Register"          },
    {R(Reg::RE0),     kWord,      "RE0",     "Register E0"                },
    {R(Reg::RE6),     kWord,      "RE6",     "Register E6"                },
    {R(Reg::RF2),     kWord,      "RF2",     "Register F2"                },
    {R(Reg::RF4),     kWord,      "RF4",     "Register F4"                },
    {0,               0,          nullptr,   nullptr                      },
};
// The end row is counted too, so adding or removing a row means changing both the number and the
// message.
static_assert(sizeof kRegisters / sizeof kRegisters[0] == 70, "69 rows and the end");

CM68kHandler* CreateFmv() { return new CCdiFmvDevice; }

// ISR bits that come from the front end's status: SOS, GOP, PIC, LPD, BUF, EOS, EOI.
constexpr uint32_t kFrontEndIsrBits = 0x62F;
// Of those, the picture bits that wait for the end of the active area.
constexpr uint32_t kPictureBits = 0x2F;

// This address holds a pointer to the driver's trace buffer, not the buffer itself. The size
// covers 16383 entries of 8 bytes.
constexpr uint32_t kDriverTracePointer = 0x301400;
constexpr uint32_t kDriverTraceSize = 0x1FFF8;

// These four split and join the paired registers, which live in one 32-bit field.
// WithHigh(0x01800118, 0x0100) gives 0x01000118 and leaves the low half alone.
uint16_t High(uint32_t value) { return static_cast<uint16_t>(value >> 16); }
uint16_t Low(uint32_t value) { return static_cast<uint16_t>(value); }
uint32_t WithHigh(uint32_t value, uint16_t high) { return (value & 0xFFFF) | uint32_t{high} << 16; }
uint32_t WithLow(uint32_t value, uint16_t low) { return (value & 0xFFFF0000) | low; }

} // namespace

ClassRecord CCdiFmvDevice::s_classRecord = {CreateFmv, ClassKind::kDevice, "fmv", "CD-i FMV",
                                            nullptr,   {0xFFFFFE00}};

CCdiFmvDevice::CCdiFmvDevice() : CCdiMpegDevice("MPV", "MPEG Video") {}

CCdiFmvDevice::~CCdiFmvDevice() = default;

const RegisterDescription* CCdiFmvDevice::GetRegisterTable() { return kRegisters; }

// Finds again everything the device works with. The links are set to null first, so whatever isn't
// found stays null, and the users of the renderer and the audio device test for that. The video
// memory is closed to reads and writes here and opens only with a write to HPIX.
void CCdiFmvDevice::Reset() {
    CM68kEmulator* emulator = GetEmulator();
    m_state = State{};
    SetChannel(nullptr);
    m_fma = nullptr;
    m_dvcram = nullptr;
    m_renderer = nullptr;
    // -1 means not looked for yet, 0 means looked for and absent or given up. Setting -1 lets the
    // next trigger search once more.
    m_traceStart = m_traceEnd = m_traceRead = -1;
    if (emulator != nullptr) {
        if (auto* dma = static_cast<CK70cDmaDevice*>(
                emulator->FindDeviceByClass(&CK70cDmaDevice::s_classRecord, 0)))
            SetChannel(dma->GetChannel(0x40));
        if (m_machineRenderer.Find(*emulator))
            m_renderer = &m_machineRenderer;
        // The lookup goes by name, so the cast checks the type; a device of another class under
        // that name counts as missing.
        m_fma = dynamic_cast<CCdiFmaDevice*>(emulator->FindDeviceByName("fma"));
        if (m_fma == nullptr)
            ErrorMessage("Cannot find %s device", "fma");
        m_dvcram = emulator->FindMemoryByName("dvcram");
        // Without the memory the board is incomplete; the reset of the other devices goes on.
        if (m_dvcram == nullptr)
            ErrorMessage("Cannot find %s memory", "dvcram");
        else
            SetMemoryRights(0);
        SetPollPeriod(kPollClocks);
    }
    if (m_frontEnd)
        m_frontEnd->Reset();
}

// Replaces the read and write rights and keeps all other bits. The caller must make sure that
// m_dvcram isn't null. The emulator is told afterwards, once the new rights are in place.
void CCdiFmvDevice::SetMemoryRights(uint32_t rights) {
    m_dvcram->SetRights((m_dvcram->GetRights() & ~(AccessFlags::kRead | AccessFlags::kWrite)) |
                        rights);
    if (GetEmulator() != nullptr)
        GetEmulator()->UpdateMemory(m_dvcram);
}

// Register access

uint32_t CCdiFmvDevice::AccessRegister(uint32_t offset, uint32_t flags, uint32_t value) {
    // The audio device sees offsets that start at 0, so an access at 0x11A reaches its ISR at
    // 0x1A. It is entered directly here, so it gets the access flags first.
    if (m_revision >= 0x50 && offset >= 0x100 && m_fma != nullptr) {
        m_fma->SetCurrentAccess(flags);
        return m_fma->AccessRegister(offset - 0x100, flags, value);
    }
    if ((flags & AccessFlags::kPeek) == 0) {
        // A word write of 0x0120 to VIDCMD is the cue to look for the driver's trace buffer. The
        // value has bit 3 clear, so WriteVidCmd itself only traces it.
        if (Reg(offset) == Reg::VIDCMD && (flags & AccessFlags::kSizeMask) == 2 &&
            (flags & (AccessFlags::kWrite | AccessFlags::kDeviceWrite)) != 0 && value == 0x0120)
            LookUpDriverTrace();
        // Dumping before and after the access keeps the printed order true: entries the driver
        // wrote earlier appear ahead of this access's own trace. Peeks skip both dumps, as a dump
        // moves the read position.
        DumpDriverTrace();
    }
    const uint32_t result = CM68kDevice::AccessRegister(offset, flags, value);
    if ((flags & AccessFlags::kPeek) == 0)
        DumpDriverTrace();
    return result;
}

uint8_t CCdiFmvDevice::ReadByte(uint32_t offset) {
    return static_cast<uint8_t>(Unimplemented("RD.B", offset));
}

// Reads a register as a word. The sink can be missing even when there is a front end, so each case
// that needs it has an answer of its own for null.
uint16_t CCdiFmvDevice::ReadWord(uint32_t offset) {
    CMpeg* sink = m_frontEnd ? m_frontEnd->GetSink() : nullptr;
    const bool peek = IsPeek();
    uint16_t value = 0;
    switch (Reg(offset)) {
    case Reg::R00:
    case Reg::R5E:
    case Reg::R80:
    case Reg::R82:
    case Reg::R84:
    case Reg::R86:
    case Reg::R88:
    case Reg::R8A:
    case Reg::R8E:
    case Reg::R92:
    case Reg::R9C:
    case Reg::RA4:
    case Reg::RAA:
    case Reg::RAC:
    case Reg::RE6: {
        // These answer fixed values and don't give back what was written to them.
        const Reg reg = Reg(offset);
        value = reg == Reg::R5E                                           ? 0x2000
                : (reg == Reg::RA4 || reg == Reg::RAA || reg == Reg::RAC) ? 1
                                                                          : 0;
        Event("FMV R%02X => %04X", offset, value);
        return value;
    }
    case Reg::IMGSZ:
        value = High(m_state.imgsz);
        Event("FMV IMGWD => %04X", value);
        return value;
    case Reg::IMGHT:
        value = Low(m_state.imgsz);
        Event("FMV IMGHT => %04X", value);
        return value;
    case Reg::IMGRT:
        Event("FMV IMGRT => %04X", m_state.imgrt);
        return m_state.imgrt;
    case Reg::PICRT: {
        CVideo* output = sink != nullptr ? sink->GetVideoOutput() : nullptr;
        if (output == nullptr) {
            Event("FMV PICRT => %04X", 0xFFFF);
            return 0xFFFF;
        }
        // The result is the MPEG picture rate code. The rate is a whole number, so 23 stands for
        // 23.976 and 29 for 29.97: 23, 24 and 25 give 1, 2 and 3, while 29 and 30 give 4 and 5.
        // Other rates give 0.
        const int rate = output->GetFrameRate();
        value = rate == 23 || rate == 24 || rate == 25 ? static_cast<uint16_t>(rate - 22)
                : rate == 29 || rate == 30             ? static_cast<uint16_t>(rate - 25)
                                                       : 0;
        Event("FMV PICRT => %04X %gHz", value, static_cast<double>(rate));
        return value;
    }
    case Reg::TMPREF: {
        // Without a sink there is no picture: all ones.
        const int reference = sink != nullptr ? sink->GetInfo(CMpeg::kInfoTemporalReference) : -1;
        // The reference sits two bits up in the register, so picture 5 reads as 0x0014.
        value = sink != nullptr ? static_cast<uint16_t>(reference * 4) : 0xFFFF;
        Event("FMV TMPREF => %04X +%d", value, reference);
        return value;
    }
    case Reg::ISR:
        value = m_state.isr;
        Event("FMV ISR => %04X", value);
        // Reading takes all pending bits and lets the interrupt line drop; a peek must leave them
        // for the driver.
        if (!peek) {
            m_state.isr = 0;
            UpdateInterrupt();
        }
        return value;
    case Reg::VOFF:
        return m_state.voff;
    case Reg::HOFF:
        return m_state.hoff;
    case Reg::SCRPOS:
        value = High(m_state.scrpos);
        Event("FMV SCRPOSY => %04X %d", value, static_cast<int16_t>(value));
        return value;
    case Reg::SCRPOSX:
        value = Low(m_state.scrpos);
        Event("FMV SCRPOSX => %04X %d", value, static_cast<int16_t>(value));
        return value;
    case Reg::DECWIN:
        value = High(m_state.decwin);
        Event("FMV DECWINH => %04X %d", value, static_cast<int16_t>(value));
        return value;
    case Reg::DECWINW:
        value = Low(m_state.decwin);
        Event("FMV DECWINW => %04X %d", value, static_cast<int16_t>(value));
        return value;
    case Reg::DECOFF:
        value = High(m_state.decoff);
        Event("FMV DECOFFY => %04X %d", value, static_cast<int16_t>(value));
        return value;
    case Reg::DECOFFX:
        value = Low(m_state.decoff);
        Event("FMV DECOFFX => %04X %d", value, static_cast<int16_t>(value));
        return value;
    case Reg::R8C:
        Event("FMV R8C => %04X", m_state.r8c);
        return m_state.r8c;
    case Reg::DCLK:
        Event("FMV DCLK => %04X", m_state.dclk);
        return m_state.dclk;
    case Reg::RA0:
        Event("FMV RA0 => %04X", m_state.ra0);
        return m_state.ra0;
    case Reg::RA6:
        Event("FMV RA6 => %04X", m_state.ra6);
        return m_state.ra6;
    case Reg::RA8: {
        const int64_t rate = sink != nullptr ? sink->GetRate() : 0;
        const int64_t units = sink != nullptr ? sink->GetSamplesPerUnit() : 0;
        // The length of one unit in ticks of the 90 kHz MPEG clock. A rate of 25 with 1 sample per
        // unit gives 3600; 30000 with 1001 gives 3003. Multiplying first, in 64 bits, keeps the
        // precision, and the test for zero guards the division.
        value = rate != 0 && units != 0 ? static_cast<uint16_t>(units * 90000 / rate) : 0xFFFF;
        Event("FMV RA8 => %04X", value);
        return value;
    }
    case Reg::RB4:
        Event("FMV RB4 => %04X", m_state.rb4);
        return m_state.rb4;
    default:
        return static_cast<uint16_t>(Unimplemented("RD.W", offset));
    }
}

uint32_t CCdiFmvDevice::ReadLong(uint32_t offset) {
    CMpeg* sink = m_frontEnd ? m_frontEnd->GetSink() : nullptr;
    uint32_t value = 0;
    switch (Reg(offset)) {
    case Reg::IMGSZ:
        value = m_state.imgsz;
        Event("FMV IMGSZ => %08X (W=%d,H=%d)", value, High(value), Low(value));
        return value;
    case Reg::PICSZ: {
        CVideo* output = sink != nullptr ? sink->GetVideoOutput() : nullptr;
        if (output == nullptr) {
            Event("FMV PICSZ => %08X", 0u);
            return 0;
        }
        // Width goes in the high word, as in IMGSZ: 352 by 240 reads as 0x016000F0. The masks keep
        // either value from spilling into the other half.
        value = uint32_t(output->GetWidth() & 0xFFFF) << 16 | (output->GetHeight() & 0xFFFF);
        Event("FMV PICSZ => %08X (W=%d,H=%d)", value, output->GetWidth(), output->GetHeight());
        return value;
    }
    case Reg::TIMECD: {
        if (sink == nullptr) {
            Event("FMV TIMECD => %08X", 0u);
            return 0;
        }
        // Each part is cut to the width of its field, so an odd value from the sink can't disturb
        // its neighbours.
        const int hours = sink->GetInfo(CMpeg::kInfoHours) & 0x1F;
        const int minutes = sink->GetInfo(CMpeg::kInfoMinutes) & 0x3F;
        const int seconds = sink->GetInfo(CMpeg::kInfoSeconds) & 0x3F;
        const int pictures = sink->GetInfo(CMpeg::kInfoPictures) & 0x3F;
        const int drop = sink->GetInfo(CMpeg::kInfoDrop) & 1;
        // The fields aren't in order of size: seconds and pictures are in the high word, drop,
        // hours and minutes in the low one. 01:02:03.04 without drop gives 0x00C40042.
        value = uint32_t(seconds) << 22 | uint32_t(pictures) << 16 | uint32_t(drop) << 11 |
                uint32_t(hours) << 6 | uint32_t(minutes);
        Event("FMV TIMECD => %08X %02d:%02d:%02d.%02d DROP=%d", value, hours, minutes, seconds,
              pictures, drop);
        return value;
    }
    case Reg::R88:
        Event("FMV R88 => %08X", 0u);
        return 0;
    case Reg::R8C:
        // The long also covers R8E, which reads as 0, so only the high word carries a value.
        value = uint32_t{m_state.r8c} << 16;
        Event("FMV R8C => %08X", value);
        return value;
    case Reg::RE0:
        Event("FMV RE0 => %08X", 0u);
        return 0;
    default:
        return Unimplemented("RD.L", offset);
    }
}

void CCdiFmvDevice::WriteByte(uint32_t offset, uint8_t value) {
    UnimplementedWrite("WR.B", offset, value, 2);
}

// Writes a register as a word. Most cases only store the value for a later step; those that act at
// once are IER, HPIX, SYSCMD, VIDCMD, STRM, IVEC and XFER.
void CCdiFmvDevice::WriteWord(uint32_t offset, uint16_t value) {
    const int16_t signedValue = static_cast<int16_t>(value);
    switch (Reg(offset)) {
    case Reg::R00:
    case Reg::ISR:
    case Reg::VPIX:
    case Reg::R88:
    case Reg::R8A:
    case Reg::R92:
    case Reg::R9C:
    case Reg::RC6:
    case Reg::RE6:
    case Reg::RF2:
    case Reg::RF4:
        // Accepted and traced without any effect. In particular, writing ISR doesn't clear it;
        // only a read does.
        if (Reg(offset) == Reg::ISR)
            Event("FMV ISR %04X", value);
        else if (Reg(offset) == Reg::VPIX)
            Event("FMV VPIX %04X", value);
        else
            Event("FMV R%02X %04X", offset, value);
        return;
    case Reg::PROG:
        Event("FMV PROG %04X", value);
        return;
    case Reg::IMGSZ:
        // Replaces the width and keeps the height. A sequence start in the stream can later
        // overwrite both, see PollFrontEnd.
        m_state.imgsz = WithHigh(m_state.imgsz, value);
        Event("FMV IMGWD %04X", value);
        return;
    case Reg::IMGHT:
        m_state.imgsz = WithLow(m_state.imgsz, value);
        Event("FMV IMGHT %04X", value);
        return;
    case Reg::IMGRT:
        m_state.imgrt = value;
        Event("FMV IMGRT %04X", value);
        return;
    case Reg::IER:
        m_state.ier = value;
        Event("FMV IER %04X", value);
        // Bits already pending in ISR raise the interrupt as soon as they are enabled, without
        // waiting for a poll.
        UpdateInterrupt();
        return;
    case Reg::TCNT:
        // The count is in polls, and 0xFFFF keeps the timer stopped.
        m_state.tcnt = value;
        Event("FMV TCNT %04X", value);
        return;
    case Reg::BCOLR:
        // The three border registers each fill one byte of a 24-bit colour: red 0x10, green 0x20
        // and blue 0x30 make 0x102030. The renderer gets it with the next window command.
        m_state.border = (m_state.border & 0x00FFFF) | uint32_t(value & 0xFF) << 16;
        Event("FMV BCOLR %02X", value & 0xFF);
        return;
    case Reg::BCOLG:
        m_state.border = (m_state.border & 0xFF00FF) | uint32_t(value & 0xFF) << 8;
        Event("FMV BCOLG %02X", value & 0xFF);
        return;
    case Reg::BCOLB:
        m_state.border = (m_state.border & 0xFFFF00) | (value & 0xFF);
        Event("FMV BCOLB %02X", value & 0xFF);
        return;
    case Reg::VOFF:
        m_state.voff = value;
        Event("FMV VOFF %04X", value);
        return;
    case Reg::HOFF:
        m_state.hoff = value;
        Event("FMV HOFF %04X", value);
        return;
    case Reg::HPIX:
        Event("FMV HPIX %04X", value);
        // The value written doesn't matter; the write itself opens the video memory that Reset
        // closed. The null test must come first because SetMemoryRights uses the pointer without
        // one.
        if (m_dvcram == nullptr)
            RaiseBusError();
        SetMemoryRights(AccessFlags::kRead | AccessFlags::kWrite);
        return;
    case Reg::SCRPOS:
        // Kept for the window command: moving the picture takes a VIDCMD write with bit 3 after
        // the position is stored.
        m_state.scrpos = WithHigh(m_state.scrpos, value);
        Event("FMV SCRPOSY %04X %d", value, signedValue);
        return;
    case Reg::SCRPOSX:
        m_state.scrpos = WithLow(m_state.scrpos, value);
        Event("FMV SCRPOSX %04X %d", value, signedValue);
        return;
    case Reg::DECWIN:
        m_state.decwin = WithHigh(m_state.decwin, value);
        Event("FMV DECWINH %04X %d", value, signedValue);
        return;
    case Reg::DECWINW:
        m_state.decwin = WithLow(m_state.decwin, value);
        Event("FMV DECWINW %04X %d", value, signedValue);
        return;
    case Reg::DECOFF:
        m_state.decoff = WithHigh(m_state.decoff, value);
        Event("FMV DECOFFY %04X %d", value, signedValue);
        return;
    case Reg::DECOFFX:
        m_state.decoff = WithLow(m_state.decoff, value);
        Event("FMV DECOFFX %04X %d", value, signedValue);
        return;
    case Reg::R8C:
        // Bit 8 matters to PollFrontEnd: while it is set, RA0 follows the head of the front end's
        // queue.
        m_state.r8c = value;
        Event("FMV R8C %04X", value);
        return;
    case Reg::DCLK:
        // Poll counts on from whatever value is set here.
        m_state.dclk = value;
        Event("FMV DCLK %04X", value);
        return;
    case Reg::RA0:
        // Holds only until a poll finds a queued entry with bit 8 of R8C set and replaces it.
        m_state.ra0 = value;
        Event("FMV RA0 %04X", value);
        return;
    case Reg::RA6:
        m_state.ra6 = value;
        Event("FMV RA6 %04X", value);
        return;
    case Reg::RB4:
        m_state.rb4 = value;
        Event("FMV RB4 %04X", value);
        return;
    case Reg::TRLD:
        m_state.trld = value;
        Event("FMV TRLD %04X", value);
        return;
    case Reg::SYSCMD:
        WriteSysCmd(value);
        return;
    case Reg::VIDCMD:
        WriteVidCmd(value);
        return;
    case Reg::STRM:
        m_state.strm = value;
        Event("FMV STRM %04X", value);
        // MPEG video streams have the ids 0xE0 to 0xEF, hence the four-bit mask: 0x0012 selects
        // 0xE2.
        if (m_frontEnd)
            m_frontEnd->SelectStream(static_cast<uint8_t>(0xE0 + (value & 15)));
        return;
    case Reg::IVEC:
        // The layout differs from the audio device's: here the level is in the low three bits and
        // the vector is above them. 0x0285 gives level 5 and vector 80.
        m_level = static_cast<uint8_t>(value & 7);
        m_vectorBase = static_cast<uint8_t>(value >> 3);
        Event("FMV IVEC %d %d", m_level, m_vectorBase);
        return;
    case Reg::XFER:
        // Words still in the DMA buffer are older than this one and must reach the front end first
        // to keep the stream in order.
        if (m_state.dmaCount > 0)
            FlushDma();
        PutStreamWord(value);
        return;
    default:
        UnimplementedWrite("WR.W", offset, value, 4);
        return;
    }
}

// Sets both halves of a pair at once. The image size has its width in the high word, but the
// position, window and offset pairs have Y or height there: a SCRPOS of 0x0010FFF8 means Y 16 and
// X -8.
void CCdiFmvDevice::WriteLong(uint32_t offset, uint32_t value) {
    switch (Reg(offset)) {
    case Reg::IMGSZ:
        m_state.imgsz = value;
        Event("FMV IMGSZ %08X (W=%d,H=%d)", value, High(value), Low(value));
        return;
    case Reg::SCRPOS:
        m_state.scrpos = value;
        Event("FMV SCRPOS %08X (X=%d,Y=%d)", value, static_cast<int16_t>(Low(value)),
              static_cast<int16_t>(High(value)));
        return;
    case Reg::DECWIN:
        m_state.decwin = value;
        Event("FMV DECWIN %08X (W=%d,H=%d)", value, static_cast<int16_t>(Low(value)),
              static_cast<int16_t>(High(value)));
        return;
    case Reg::DECOFF:
        m_state.decoff = value;
        Event("FMV DECOFF %08X (X=%d,Y=%d)", value, static_cast<int16_t>(Low(value)),
              static_cast<int16_t>(High(value)));
        return;
    default:
        UnimplementedWrite("WR.L", offset, value, 8);
        return;
    }
}

// Commands

void CCdiFmvDevice::WriteSysCmd(uint16_t value) {
    // Each bit is tested by itself, so one write can ask for several actions, and the order of the
    // tests decides the outcome. A transfer with stop, 0x8010, delivers its data and then ends
    // streaming; a reset with start, 0x1100, resets before it selects the stream.
    Event("FMV SYSCMD %04X", value);
    if (value & 0x8000) {
        Event("FMV DMA");
        RunTransfer();
        // Sends on what is left when the transfer ends with a partly filled buffer.
        FlushDma();
    }
    if (value & 0x0010) {
        Event("FMV STOP");
        // The driver learns of the stop through its own ISR bit, and the interrupt follows at once
        // if enabled. Clearing streaming keeps Poll from advancing the front end; the next stream
        // data sets it again.
        m_state.isr |= kIsrStop;
        m_state.streaming = false;
        UpdateInterrupt();
    }
    if (value & 0x0008) {
        // The divisor lies between 1 and 8, so it can serve as a divisor in PollFrontEnd without a
        // zero test. 0x000B gives 4, which slows each advance from 2352 to 588 bytes.
        m_state.rateDivisor = (value & 7) + 1;
        Event("FMV RATE1 %d", m_state.rateDivisor);
    }
    if (value & 0x0020) {
        // The same divisor, reached through another bit: 0x0021 gives 2.
        m_state.rateDivisor = (value & 7) + 1;
        Event("FMV RATE2 %d", m_state.rateDivisor);
    }
    if (value & 0x0100) {
        Event("FMV RESET");
        // Pending ISR bits and the stored registers survive this; only the front end starts over.
        if (m_frontEnd)
            m_frontEnd->Reset();
        m_state.streaming = false;
    }
    if (value & 0x1000) {
        Event("FMV START");
        // Only selects the stream. Streaming begins when the first data arrives.
        if (m_frontEnd)
            m_frontEnd->SelectStream(static_cast<uint8_t>(0xE0 + (m_state.strm & 15)));
    }
    if (value & 0x2000)
        Event("FMV RELEASE");
}

void CCdiFmvDevice::WriteVidCmd(uint16_t value) {
    Event("FMV VIDCMD %04X", value);
    // Bit 3 is the one that acts; other commands end with their trace.
    if ((value & 0x0008) == 0)
        return;
    Event("FMV WIN");
    if (m_renderer == nullptr)
        return;
    // The halves are signed, so a picture can begin left of or above the origin: 0xFFF8 becomes
    // -8.
    const auto x = [](uint32_t v) { return static_cast<int>(static_cast<int16_t>(Low(v))); };
    const auto y = [](uint32_t v) { return static_cast<int>(static_cast<int16_t>(High(v))); };
    // DECWIN holds the height in its high word, the width in its low word.
    m_renderer->SetExternalWindow(x(m_state.decoff), y(m_state.decoff), x(m_state.decwin),
                                  y(m_state.decwin), x(m_state.scrpos), y(m_state.scrpos),
                                  m_state.border);
}

// Stream input

void CCdiFmvDevice::WriteWord(uint16_t value) {
    // Emptying a full buffer before the store keeps the index within m_dma.
    if (m_state.dmaCount >= kDmaWords)
        FlushDma();
    m_dma[m_state.dmaCount++] = value;
}

// Passes the gathered words on as one block. An empty buffer returns early, so a transfer without
// data doesn't switch streaming on. The clock is set first, so the front end has the present time
// when it takes the words.
void CCdiFmvDevice::FlushDma() {
    if (m_state.dmaCount == 0)
        return;
    m_state.streaming = true;
    SetFrontEndClock();
    if (m_frontEnd)
        m_frontEnd->PutWords(m_dma, m_state.dmaCount);
    m_state.dmaCount = 0;
}

// The single-word counterpart of FlushDma, with the same order of streaming mark, clock and data.
// A caller must flush the DMA buffer beforehand.
void CCdiFmvDevice::PutStreamWord(uint16_t word) {
    m_state.streaming = true;
    SetFrontEndClock();
    if (m_frontEnd)
        m_frontEnd->PutWord(word);
}

// Gives the front end the emulator's clock count together with 15000000, which equals 75 sector
// times of 200000 clocks, one second of CD data.
void CCdiFmvDevice::SetFrontEndClock() {
    if (m_frontEnd && GetEmulator() != nullptr)
        m_frontEnd->SetClock(GetEmulator()->m_clock, 15000000);
}

// Must follow a change to ISR or IER. The line stays raised while any enabled bit is pending and
// drops when none is left.
void CCdiFmvDevice::UpdateInterrupt() {
    if ((m_state.ier & m_state.isr) != 0) {
        Event("FMV INT %04X", m_state.isr);
        AssertDeviceInterrupt(kInterruptSlot, 0);
    } else {
        ClearDeviceInterrupt(kInterruptSlot);
    }
}

// Poll

void CCdiFmvDevice::Poll() {
    State& s = m_state;
    // Eight polls make one step of DCLK.
    if (--s.dclkPrescaler == 0) {
        s.dclkPrescaler = 8;
        ++s.dclk;
    }
    uint32_t pending = 0;
    // At 0 the timer reloads and raises its bit in the same poll, so the period is TRLD plus one:
    // with a TRLD of 3 it runs 3, 2, 1, 0 and fires on every fourth poll. A TRLD of 0xFFFF makes
    // it fire once and stop.
    if (s.tcnt != 0xFFFF) {
        if (s.tcnt == 0) {
            s.tcnt = s.trld;
            pending |= kIsrTimer;
        } else {
            --s.tcnt;
        }
    }
    if (m_frontEnd)
        pending |= PollFrontEnd();
    // Without new bits the line is already right, since each other change to ISR or IER updates
    // it.
    if (pending != 0) {
        s.isr = static_cast<uint16_t>(s.isr | pending);
        UpdateInterrupt();
    }
}

// Advances the front end, gathers its events and returns them as ISR bits, having cleared in the
// front end just those it returns. Poll calls it only with a front end present, and it relies on
// that.
uint32_t CCdiFmvDevice::PollFrontEnd() {
    State& s = m_state;
    // One advance for every 75 polls, by a raw CD sector of 2352 bytes divided by the rate. The
    // count runs on while nothing streams, so the first advance after a start can come sooner than
    // 75 polls.
    if (++s.pollCount >= 75) {
        s.pollCount = 0;
        if (s.streaming) {
            SetFrontEndClock();
            m_frontEnd->AdvanceByBytes(2352 / s.rateDivisor);
        }
    }
    // An empty queue leaves RA0 at its last value. A head of 0x1000 shows as 0x0080.
    if (m_frontEnd->GetQueueCount() > 0 && (s.r8c & 0x0100) != 0)
        s.ra0 = static_cast<uint16_t>(m_frontEnd->GetQueueHead() >> 5);
    uint32_t flags = m_frontEnd->GetStatus();
    CMpeg* sink = m_frontEnd->GetSink();
    if ((flags & MpegFlags::kSos) != 0 && sink != nullptr) {
        const uint32_t size = uint32_t(sink->GetInfo(CMpeg::kInfoWidth) & 0xFFFF) << 16 |
                              (sink->GetInfo(CMpeg::kInfoHeight) & 0xFFFF);
        // The size from the stream replaces what the driver wrote. Comparing first limits the
        // trace to real changes.
        if (size != s.imgsz) {
            Event("FMV IMGSZ SET %08X (W=%d,H=%d)", size, High(size), Low(size));
            s.imgsz = size;
        }
    }
    if (m_renderer != nullptr) {
        // Pictures wait for the start of vertical blanking: once a field.
        const int line = m_renderer->GetLine();
        const int first = m_renderer->GetFirstActiveLine();
        const bool inArea = first <= line && line <= first + m_renderer->GetActiveLines();
        const bool areaEnded = s.inActiveArea && !inArea;
        s.inActiveArea = inArea;
        if (!areaEnded)
            flags &= ~kPictureBits;
    }
    if ((flags & (MpegFlags::kPic | MpegFlags::kBuf)) != 0) {
        SetFrontEndClock();
        // Presenting may raise further flags, so after a result of 0 the status is read again and
        // added. With any other result the picture bits are left in the front end for a later try.
        if (m_frontEnd->Present() == 0)
            flags |= m_frontEnd->GetStatus();
        else
            flags &= ~kPictureBits;
    }
    // Flags that have no ISR bit are masked out before the clear, so they stay in the front end.
    flags &= kFrontEndIsrBits;
    if (flags != 0)
        m_frontEnd->ClearFlags(flags);
    return flags;
}

// Cartridge driver trace

void CCdiFmvDevice::LookUpDriverTrace() {
    if (m_traceStart != -1 || GetEmulator() == nullptr)
        return;
    // Set before the search, so each early return and a failed read leave the buffer marked as
    // absent.
    m_traceStart = m_traceEnd = m_traceRead = 0; // absent unless found
    try {
        CM68kEmulator& bus = *GetEmulator();
        // The pointer is accepted only if it isn't 0 and the first 8 bytes it leads to have the
        // expected content; otherwise any leftover value in memory could pass for a buffer.
        const uint32_t p = bus.ReadLong(kDriverTracePointer, AccessFlags::kPeek);
        if (p == 0 || bus.ReadLong(p, AccessFlags::kPeek) != 0x496E6974 ||
            bus.ReadLong(p + 4, AccessFlags::kPeek) != 0x5F4D565F)
            return;
        m_traceStart = m_traceRead = p;
        // Held in 64 bits so that the end can't wrap around to a small address when the buffer
        // lies near the top of the address space.
        m_traceEnd = int64_t{p} + kDriverTraceSize;
        Event("FMVDRV TRACE %08X %08X", p, p + kDriverTraceSize);
    } catch (const CM68kException&) {
        // An address that can't be read counts as no buffer.
        m_traceStart = m_traceEnd = m_traceRead = 0;
    }
}

// Prints the entries added since the last call and remembers where it stopped. The position moves
// on even when tracing is off, so entries passed in that time aren't printed later.
void CCdiFmvDevice::DumpDriverTrace() {
    // Covers both -1, not searched, and 0, absent.
    if (m_traceStart <= 0 || GetEmulator() == nullptr)
        return;
    CM68kEmulator& bus = *GetEmulator();
    // Shows a word as four characters if all its bytes are printable ASCII, otherwise as hex:
    // 0x41424344 becomes ABCD and 0x00000012 becomes $12. The second word's format begins with a
    // space to part it from the first.
    const auto text = [](uint32_t word, char* out, size_t size, const char* hexFormat) {
        bool printable = true;
        for (int i = 0; i < 4; ++i) {
            const int c = static_cast<int>((word >> (24 - 8 * i)) & 0xFF);
            printable = printable && c >= 0x20 && c <= 0x7E;
        }
        if (printable)
            std::snprintf(out, size, "%c%c%c%c", static_cast<char>(word >> 24),
                          static_cast<char>(word >> 16), static_cast<char>(word >> 8),
                          static_cast<char>(word));
        else
            std::snprintf(out, size, hexFormat, word);
    };
    try {
        // Only whole entries of 8 bytes are read, so the last one must fit before the end.
        while (m_traceRead + 8 <= m_traceEnd) {
            const auto at = static_cast<uint32_t>(m_traceRead);
            const uint32_t first = bus.ReadLong(at, AccessFlags::kPeek);
            // Either value marks an entry that isn't filled yet. The read position stays on it,
            // and the next call looks there again.
            if (first == 0xDEADFACE || first == 0xFFFFFFFF)
                break;
            const uint32_t second = bus.ReadLong(at + 4, AccessFlags::kPeek);
            // The longest text is a space, a dollar sign and eight digits, which fits with its end
            // mark.
            char a[16];
            char b[16];
            text(first, a, sizeof a, "$%X");
            text(second, b, sizeof b, " $%X");
            Event("FMVDRV TRACE %08X %s%s", at, a, b);
            m_traceRead += 8;
        }
    } catch (const CM68kException&) {
        Event("FMVDRV TRACE %08X BUS ERROR", static_cast<uint32_t>(m_traceRead));
        // Since 0 isn't -1, this also keeps LookUpDriverTrace from searching again before the next
        // reset.
        m_traceStart = 0; // no further dumps
    }
}

// Traces

void CCdiFmvDevice::Event(const char* format, ...) {
    // Peeks stay silent, so inspecting registers from outside doesn't fill the trace.
    if (IsPeek() || !IsTraceOn())
        return;
    va_list args;
    va_start(args, format);
    WarningMessageV(format, args);
    va_end(args);
}

// The 0 returned here is what the program reads from a register that has no case of its own.
uint32_t CCdiFmvDevice::Unimplemented(const char* kind, uint32_t offset) {
    if (!IsPeek())
        TraceDeviceAccess("UNIMPLEMENTED FMV %s %08X", kind, GetBase() + offset);
    return 0;
}

void CCdiFmvDevice::UnimplementedWrite(const char* kind, uint32_t offset, uint32_t value,
                                       int digits) {
    // Prints the full address, base plus offset, with the value padded to digits places.
    if (!IsPeek())
        TraceDeviceAccess("UNIMPLEMENTED FMV %s %08X <= %0*X", kind, GetBase() + offset, digits,
                          value);
}
