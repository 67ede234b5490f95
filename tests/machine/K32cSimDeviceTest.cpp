// The 68341 system integration module: registers, the periodic interrupt timer, the clock
// chip on port A and the once-a-second refresh.
#include "K32cTestSupport.h"

#include "foundation/Trace.h"
#include "machine/chips/K32cSimDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace script;

// RunScript takes this base together with the row offsets; the direct accesses below add it to the
// offset.
constexpr uint32_t kSim = K32cMachine::kSim;

// Reads the reset values first and writes afterwards, so a row that stores something must not move
// above the row that checks its reset value. Unlike the serial module, this one answers unserved
// offsets without a bus error.
TEST(K32cSim, ResetValuesAndRegisterAccess) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    // The chip select pairs lie 8 bytes apart: AMCSn at $40 + 8n and BACSn at $44 + 8n, which puts
    // BACS3 at $5C and makes $60 the first offset past the served pairs. An unimplemented read
    // gives the plain number $FF at any size, hence $00FF for a word.
    const ScriptRow rows[] = {
        {0, Op::RW, 0x00, 0,          0x608F    }, // MCR
        {0, Op::RW, 0x04, 0,          0x3F80    }, // SYNCR
        {0, Op::RB, 0x07, 0,          0x00      }, // RSR reads 0
        {0, Op::RB, 0x11, 0,          0xFB      }, // PORTA: bit 2 is the clock chip data-out
        {0, Op::RB, 0x13, 0,          0x00      }, // DDRA
        {0, Op::RB, 0x19, 0,          0xFF      }, // PORTB0
        {0, Op::RB, 0x1B, 0,          0xFF      }, // PORTB1
        {0, Op::RW, 0x22, 0,          0x000F    }, // PICR
        {0, Op::RW, 0x24, 0,          0x0000    }, // PITR
        {0, Op::RL, 0x40, 0,          0xFFFFFFFF}, // AMCS0
        {0, Op::RL, 0x5C, 0,          0xFFFFFFFF}, // BACS3
  // Unimplemented reads answer $FF and never fault.
        {0, Op::RB, 0x06, 0,          0xFF      }, // AVR is write-only
        {0, Op::RB, 0x27, 0,          0xFF      }, // SWSR
        {0, Op::RW, 0x02, 0,          0x00FF    },
        {0, Op::RL, 0x60, 0,          0xFF      }, // AMCS4: only pairs 0 to 3 are served
        {0, Op::RL, 0x00, 0,          0xFF      },
 // Writes store; PORTB0 and PORTB1 are one register.
        {0, Op::WW, 0x00, 0x1234,     0         },
        {0, Op::RW, 0x00, 0,          0x1234    },
        {0, Op::WB, 0x1B, 0x5A,       0         },
        {0, Op::RB, 0x19, 0,          0x5A      },
        {0, Op::WB, 0x13, 0xF0,       0         }, // DDRA
        {0, Op::RB, 0x13, 0,          0xF0      },
        {0, Op::WL, 0x48, 0x00FF0000, 0         }, // AMCS1
        {0, Op::WL, 0x5C, 0x12345678, 0         }, // BACS3
        {0, Op::RL, 0x48, 0,          0x00FF0000},
        {0, Op::RL, 0x5C, 0,          0x12345678},
        {0, Op::RL, 0x44, 0,          0xFFFFFFFF},
 // Unimplemented writes are ignored without a fault.
        {0, Op::WL, 0x60, 0,          0         },
        {0, Op::WB, 0x07, 0,          0         },
        {0, Op::WW, 0x06, 0,          0         },
        {0, Op::WW, 0x24, 0,          0         },
    };
    RunScript(machine.emu, kSim, rows);
}

// Moves the registers away from their reset values, resets the bus and reads them back.
TEST(K32cSim, ResetRestoresTheRegisters) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    machine.emu.WriteWord(kSim + 0x22, 0x0640);
    machine.emu.WriteWord(kSim + 0x24, 0x0108);
    // DDRA goes first: a PORTA bit is stored only where DDRA makes it an output, so with DDRA
    // still 0 the write of $00 on the next line would leave the port unchanged.
    machine.emu.WriteDataByte(kSim + 0x13, 0xFF);
    machine.emu.WriteDataByte(kSim + 0x11, 0x00);
    machine.emu.WriteLong(kSim + 0x40, 0);
    // Shows that the port really left its reset value; without this the check after the reset
    // could pass although nothing had been written.
    ASSERT_EQ(machine.emu.ReadDataByte(kSim + 0x11), 0x00u);
    machine.emu.BusReset();
    EXPECT_EQ(machine.emu.ReadWord(kSim + 0x22), 0x000Fu);
    EXPECT_EQ(machine.emu.ReadWord(kSim + 0x24), 0x0000u);
    EXPECT_EQ(machine.emu.ReadDataByte(kSim + 0x13), 0x00u);
    // After the reset bit 2 is an input again and shows the clock chip's data line, so it is
    // forced to 1 before the comparison with $FF.
    EXPECT_EQ(machine.emu.ReadDataByte(kSim + 0x11) | 0x04, 0xFFu);
    EXPECT_EQ(machine.emu.ReadLong(kSim + 0x40), 0xFFFFFFFFu);
}

// Follows the timer over five due times. The first column of the rows is the clock at which the
// row runs; it must not decrease, and most checks sit right at a due time or one clock after it.
TEST(K32cSim, PeriodicInterruptTimer) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    constexpr uint32_t kPeriod = 8 * 1828 * 512; // PITR $0108: 7,487,488 clocks, about 2 Hz
    static_assert(kPeriod == 7487488);
    // Clocks: the refresh of reset falls due at 15,000,000; PITR is written at t, so the PIT's
    // polls fall due at t + n * kPeriod and run one clock later.
    constexpr uint32_t t = 15000020;
    // Due times are counted from the PITR write, not from the moment a poll ran, so the one clock
    // of delay does not add up: p1 is 22,487,508 and p2 is 29,974,996. The new PITR value written
    // at p4 + 60 starts a new count from that write, which gives p5 = p4 + 60 + 1828.
    constexpr uint32_t p1 = t + kPeriod, p2 = t + 2 * kPeriod, p3 = t + 3 * kPeriod;
    constexpr uint32_t p4 = t + 4 * kPeriod, p5 = p4 + 60 + 1828;
    // PICR holds the level above the low byte and the vector in it: $0640 is level 6 with vector
    // $40, $0345 level 3 with vector $45.
    constexpr uint32_t level6 = Irq(6, 0x40), level3 = Irq(3, 0x45);
    // Two different reasons keep the request away. At p3 the timer runs but PICR has level 0. At
    // p4 PICR already has level 3 again, so the silence there comes from the count of 0 in PITR.
    const ScriptRow rows[] = {
        {t - 19,  Op::Irq, 1,    0,      kNoIrq}, // the refresh raised nothing
        {t - 10,  Op::WW,  0x22, 0x0640, 0     }, // PICR level 6 vector $40
        {t,       Op::WW,  0x24, 0x0108, 0     }, // PITR
        {p1,      Op::Irq, 1,    0,      kNoIrq}, // due, not yet passed
        {p1 + 1,  Op::Irq, 1,    0,      level6},
        {p1 + 10, Op::Ack, 1,    0,      0     },
        {p1 + 10, Op::Irq, 1,    0,      kNoIrq},
        {p2 + 1,  Op::Irq, 1,    0,      level6}, // every period
        {p2 + 10, Op::Ack, 1,    0,      0     },
        {p2 + 20, Op::WW,  0x22, 0x0040, 0     }, // level 0: no request
        {p3 + 1,  Op::Irq, 1,    0,      kNoIrq},
        {p3 + 30, Op::WW,  0x22, 0x0345, 0     }, // level 3 vector $45
        {p3 + 40, Op::WW,  0x24, 0x0100, 0     }, // count 0: stored, period kept
        {p4 + 1,  Op::Irq, 1,    0,      kNoIrq},
        {p4 + 50, Op::RW,  0x24, 0,      0x0100},
        {p4 + 60, Op::WW,  0x24, 0x0001, 0     }, // no prescaler: 1828 clocks
        {p5,      Op::Irq, 1,    0,      kNoIrq},
        {p5 + 1,  Op::Irq, 1,    0,      level3},
    };
    RunScript(machine.emu, kSim, rows);
}

TEST(K32cSim, PitPeriods) {
    struct Case {
        uint16_t pitr;
        uint32_t period;
    };
    // The period is the low byte times 1828, and times 512 when bit 8 is set: $00FF gives 466,140
    // clocks and $01FF gives 238,663,680, which still fits 32 bits. A low byte of 0 gives 0
    // whatever the upper bits hold.
    const Case cases[] = {
        {0x0108, 7487488          },
        {0x0001, 1828             },
        {0x00FF, 255 * 1828       },
        {0x01FF, 255u * 1828 * 512},
        {0x0000, 0                },
        {0x0100, 0                },
        {0xFE00, 0                },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CK32cSimDevice::PitPeriod(c.pitr), c.period) << std::hex << c.pitr;
}

// Reads the clock chip through port A as a ROM does: enable (bit 5), then clock (bit 3) each
// bit and read the data-out line on bit 2.
std::vector<int> ReadClockChip(CM68kEmulator& emu, int bytes) {
    const uint32_t porta = kSim + 0x11;
    // Taking the enable line low and then high makes the chip start afresh, so a call does not
    // depend on where an earlier transfer or a stray port write left it.
    emu.WriteDataByte(porta, 0x00);
    emu.WriteDataByte(porta, 0x20);
    std::vector<int> result;
    // Runs once more than `bytes`, because the chip needs eight clocks for the command before its
    // first data byte comes out.
    for (int byte = 0; byte <= bytes; ++byte) {
        int value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            emu.WriteDataByte(porta, 0x20);
            emu.WriteDataByte(porta, 0x28);
            // The data line is sampled after the clock has gone high, and the lowest bit comes
            // first, so bit n of the byte is the n-th sample counted from 0.
            value |= ((emu.ReadDataByte(porta) >> 2) & 1) << bit;
        }
        if (byte > 0) // the first byte answers the command
            result.push_back(value);
    }
    emu.WriteDataByte(porta, 0x00);
    return result;
}

// The bytes arrive as seconds, minutes, hours, day and month, written in BCD so that 47 minutes
// read as $47. The last byte changes with the year, from $66 in 2026 to $67 in 2027.
TEST(K32cSim, ClockChipOnPortA) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    // Has to stand before the machine is built: the chip already shows this time in the first
    // read, before the emulated clock has moved.
    FixedHostTime fixed(2026, 12, 17, 10, 47, 5);
    K32cMachine machine;
    CK32cSimDevice* sim = machine.Module<CK32cSimDevice>("sim");
    ASSERT_NE(sim, nullptr);
    ASSERT_NE(sim->GetClockChip(), nullptr);
    EXPECT_EQ(ReadClockChip(machine.emu, 6),
              (std::vector<int>{0x05, 0x47, 0x10, 0x17, 0x12, 0x66}));

    // The chip follows the host clock only at the SIM's polls, once a second after reset.
    fixed.Set(2027, 1, 2, 3, 4, 5);
    EXPECT_EQ(ReadClockChip(machine.emu, 1), (std::vector<int>{0x05}));
    // Polls are 15,000,000 clocks apart and run one clock after they fall due, so this distance is
    // sure to contain one, wherever the clock stands now.
    AdvanceClockTo(machine.emu, machine.emu.m_clock + 15000001);
    EXPECT_EQ(ReadClockChip(machine.emu, 6),
              (std::vector<int>{0x05, 0x04, 0x03, 0x02, 0x01, 0x67}));

    // With DDRA bit 2 an output, PORTA bit 2 reads the stored bit, not the chip.
    machine.emu.WriteDataByte(kSim + 0x13, 0x04);
    // $24 and $20 differ in bit 2 alone and both keep the chip enabled, so the change seen in the
    // two reads can come only from the stored bit.
    machine.emu.WriteDataByte(kSim + 0x11, 0x24);
    EXPECT_EQ(machine.emu.ReadDataByte(kSim + 0x11) & 0x04, 0x04u);
    machine.emu.WriteDataByte(kSim + 0x11, 0x20);
    EXPECT_EQ(machine.emu.ReadDataByte(kSim + 0x11) & 0x04, 0x00u);
}

TEST(K32cSim, PortAWritesDriveTheChipWhateverTheDirection) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    FixedHostTime fixed(2026, 12, 17, 10, 47, 5);
    K32cMachine machine;
    // DDRA = 0: no stored bit changes, but the chip still sees the lines.
    for (int i = 0; i < 3; ++i)
        machine.emu.WriteDataByte(kSim + 0x11, i % 2 ? 0x00 : 0x2C);
    // The loop wrote $2C, $00 and $2C, and the port still reads as after reset because no bit is
    // an output. Bit 2 is forced to 1 since it belongs to the chip.
    EXPECT_EQ(machine.emu.ReadDataByte(kSim + 0x11) | 0x04, 0xFFu);
    // The right time comes back although DDRA is 0, so the port writes in ReadClockChip reach the
    // chip's lines even when the port stores none of them. The loop left the enable and clock
    // lines high, and the helper's first write ends that state.
    EXPECT_EQ(ReadClockChip(machine.emu, 2), (std::vector<int>{0x05, 0x47}));
    // DDRA = $F0: the high nibble is stored, the low one keeps its bits.
    machine.emu.WriteDataByte(kSim + 0x13, 0xF0);
    machine.emu.WriteDataByte(kSim + 0x11, 0x0A);
    // $0A under a DDRA of $F0 stores 0 in the high digit, while the low digit keeps its $F from
    // reset. That makes $0F, and $0B once the chip's bit 2 is masked out.
    EXPECT_EQ(machine.emu.ReadDataByte(kSim + 0x11) & 0xFB, 0x0Bu);
}

TEST(K32cSim, Traces) {
    struct Case {
        const char* name;
        Op op;
        uint32_t offset;
        uint32_t value;
        const char* trace; // "" for none
    };
    // Values are printed at the width of the access, two, four or eight digits. PITR adds the rate
    // in whole hertz: 15,000,000 clocks a second over 7,487,488 gives 2. With a count of 0 there
    // is no rate and no line. A write to PORTB1 is reported as PORTB, since both addresses reach
    // one register.
    const Case cases[] = {
        {"RSR read",             Op::RB, 0x07, 0,          "SIM RSR -> 00\n"                        },
        {"MCR read",             Op::RW, 0x00, 0,          "SIM MCR => 608F\n"                      },
        {"SYNCR read",           Op::RW, 0x04, 0,          "SIM SYNCR => 3F80\n"                    },
        {"SWSR read",            Op::RB, 0x27, 0,          "UNIMPLEMENTED SIM RD.B 27\n"            },
        {"word read",            Op::RW, 0x20, 0,          "UNIMPLEMENTED SIM RD.W 20\n"            },
        {"long read",            Op::RL, 0x64, 0,          "UNIMPLEMENTED SIM RD.L 64\n"            },
        {"AVR write",            Op::WB, 0x06, 0x5A,       "SIM AVR 5A\n"                           },
        {"DDRA write",           Op::WB, 0x13, 0x04,       "SIM DDRA 04\n"                          },
        {"PPRA1 write",          Op::WB, 0x15, 0x01,       "SIM PPRA1 01\n"                         },
        {"PPRA2 write",          Op::WB, 0x17, 0x02,       "SIM PPRA2 02\n"                         },
        {"PORTB1 write",         Op::WB, 0x1B, 0x03,       "SIM PORTB 03\n"                         },
        {"DDRB write",           Op::WB, 0x1D, 0x04,       "SIM DDRB 04\n"                          },
        {"PPARB write",          Op::WB, 0x1F, 0x05,       "SIM PPARB 05\n"                         },
        {"SWIV write",           Op::WB, 0x20, 0x06,       "SIM SWIV 06\n"                          },
        {"SYPCR write",          Op::WB, 0x21, 0x07,       "SIM SYPCR 07\n"                         },
        {"PORTA write",          Op::WB, 0x11, 0x20,       ""                                       },
        {"MCR write",            Op::WW, 0x00, 0x1234,     "SIM MCR 1234\n"                         },
        {"SYNCR write",          Op::WW, 0x04, 0x7F00,     "SIM SYNCR 7F00\n"                       },
        {"PICR write",           Op::WW, 0x22, 0x0640,     "SIM PICR 0640\n"                        },
        {"PITR write",           Op::WW, 0x24, 0x0108,     "SIM PITR 0108 -> 2 Hz\n"                },
        {"PITR of count 0",      Op::WW, 0x24, 0x0100,     ""                                       },
        {"AMCS2 write",          Op::WL, 0x50, 0xFF000000, "SIM AMCS2 FF000000\n"                   },
        {"BACS0 write",          Op::WL, 0x44, 0x00400001, "SIM BACS0 00400001\n"                   },
        {"byte write elsewhere", Op::WB, 0x27, 0x55,       "UNIMPLEMENTED SIM WR.B 27 <= 55\n"      },
        {"word write elsewhere", Op::WW, 0x26, 0xAAAA,     "UNIMPLEMENTED SIM WR.W 26 <= AAAA\n"    },
        {"long write elsewhere", Op::WL, 0x78, 0x1,        "UNIMPLEMENTED SIM WR.L 78 <= 00000001\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLevelGuard levels;
        TraceLevelGuard::Quiet();
        K32cMachine machine;
        machine.Module<CK32cSimDevice>("sim")->SetTraceLevel(2);
        SetTraceCategoryLevel(kTraceDev, 2);
        // Opened after the machine is built and both trace levels are raised, so the text comes
        // from the single access below.
        MessageCapture capture;
        const uint32_t address = kSim + c.offset;
        switch (c.op) {
        case Op::RB:
            machine.emu.ReadDataByte(address);
            break;
        case Op::RW:
            machine.emu.ReadWord(address);
            break;
        case Op::RL:
            machine.emu.ReadLong(address);
            break;
        case Op::WB:
            machine.emu.WriteDataByte(address, c.value);
            break;
        case Op::WW:
            machine.emu.WriteWord(address, c.value);
            break;
        // Stands for Op::WL, the one operation in the table without a label of its own. No
        // exception handler is needed around the switch, as unimplemented accesses to this module
        // do not fault.
        default:
            machine.emu.WriteLong(address, c.value);
            break;
        }
        const std::string own = DeviceLines(capture.Text());
        EXPECT_EQ(own, c.trace);
    }
}

// Installs the module by hand instead of building a whole machine, so it is reset without having
// been finalized. It must cope with having no clock chip: no poll is set up, and a PORTA write is
// merely traced, whereas on a complete machine the same kind of write prints nothing.
TEST(K32cSim, NoClockChipBeforeFinalize) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    MessageCapture capture;
    CM68kEmulator emu;
    CK32cSimDevice sim;
    sim.SetBase(0x00F00000);
    // With this mask the module covers the 256 bytes from $00F00000, so the write to $00F00011
    // below lands on PORTA.
    sim.SetMask(0xFFFFFF00);
    sim.SetTraceLevel(2);
    ASSERT_TRUE(emu.InstallDevice(&sim));
    sim.Reset();
    EXPECT_EQ(sim.GetClockChip(), nullptr);
    EXPECT_EQ(emu.GetPoll(0), nullptr) << "no refresh poll without a clock chip";
    emu.WriteDataByte(0x00F00011, 0x2C);
    EXPECT_NE(capture.Text().find("SIM PORTA 2C"), std::string::npos);
    // The module is a local object declared after the emulator and is destroyed before it, so it
    // has to be taken out while both still exist.
    emu.RemoveDevice(&sim);
}

} // namespace
