// The 68341 timer module: registers, the control write that arms the square-wave poll, the
// held interrupt and the prescaler.
#include "K32cTestSupport.h"

#include "foundation/Trace.h"
#include "machine/chips/K32cTimerDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace script;

// Every register address in these tests is this base plus an offset, whether the offset stands in
// a script row or in a direct access: 0x06 reaches CR and 0x08 reaches SR. K32cMachine ends its
// setup with a bus reset, so a test that builds one starts from the reset values.
constexpr uint32_t kTimer = K32cMachine::kTimer;

// The reads at the top must stay ahead of the writes, because they check reset values. A
// wrong-sized access has to fault rather than touch half a register or two neighbours: a long at
// 0x0C would span PREL1 and PREL2.
TEST(K32cTimer, ResetValuesAndRegisterAccess) {
    // Declared before the machine, so it is destroyed after it and its scope covers the machine's
    // whole life.
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    // A row gives the clock, the operation, the offset, the value to write and the expected
    // result. For a write the last column is 0 when it succeeds and kFault when it must fault.
    const ScriptRow rows[] = {
        {0, Op::RW, 0x00, 0,      0x0080},
        {0, Op::RW, 0x04, 0,      0x000F},
        {0, Op::RW, 0x06, 0,      0x0000},
        {0, Op::RW, 0x08, 0,      0x00FF},
        {0, Op::RW, 0x0A, 0,      0x0000},
        {0, Op::RW, 0x0C, 0,      0xFFFF},
        {0, Op::RW, 0x0E, 0,      0xFFFF},
        {0, Op::RW, 0x10, 0,      0x0000},
        {0, Op::RW, 0x40, 0,      0xFFFF},
        {0, Op::RW, 0x02, 0,      0x0000}, // unimplemented: 0
        {0, Op::WW, 0x0C, 0x1234, 0     },
        {0, Op::RW, 0x0C, 0,      0x1234},
        {0, Op::WW, 0x0E, 0x4321, 0     },
        {0, Op::RW, 0x0E, 0,      0x4321},
        {0, Op::WW, 0x10, 0x5555, 0     },
        {0, Op::RW, 0x10, 0,      0x5555},
        {0, Op::WW, 0x40, 0x0001, 0     },
        {0, Op::RW, 0x40, 0,      0x0001},
        {0, Op::WW, 0x00, 0x0000, 0     },
        {0, Op::RW, 0x00, 0,      0x0000},
        {0, Op::WW, 0x0A, 0x7777, 0     }, // CNTR is not written
        {0, Op::RW, 0x0A, 0,      0x0000},
        {0, Op::WW, 0x12, 0x7777, 0     }, // unimplemented: ignored
  // Only word accesses exist.
        {0, Op::RB, 0x04, 0,      kFault},
        {0, Op::RB, 0x05, 0,      kFault},
        {0, Op::RL, 0x0C, 0,      kFault},
        {0, Op::WB, 0x06, 0x80,   kFault},
        {0, Op::WL, 0x0C, 0,      kFault},
    };
    RunScript(machine.emu, kTimer, rows);
}

// CR is written at clock 100 with a period of 3750, so the poll is due at 3850 and acts once the
// clock has passed that, at 3851. Later due clocks count from the previous one, not from the SR or
// CR writes in between: 7600, 11350, 15100.
TEST(K32cTimer, SquareWavePollAndHeldInterrupt) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    // The third argument marks the request as held, which is why the Ack row leaves it standing.
    constexpr uint32_t kLevel5Vector40Held = Irq(5, 0x40, true);
    // In SR, 0x4000 is the timeout status and 0x0200 the output. The first timeout gives 0x42FF,
    // the SR write drops only the status and leaves 0x02FF, and the second timeout toggles the
    // output back for 0x40FF. A request needs both the status and the 0x4000 enable in CR.
    const ScriptRow rows[] = {
        {0,     Op::WW,  0x0C, 1875,   0                  }, // PREL1: 2 * 1875 = 3750 clocks
        {0,     Op::WW,  0x04, 0x0540, 0                  }, // IR: level 5, vector offset $40
        {100,   Op::WW,  0x06, 0xC004, 0                  }, // CR: arm, timeout enable, mode 1
        {3850,  Op::RW,  0x08, 0,      0x00FF             }, // due, not yet passed
        {3850,  Op::Irq, 0,    0,      kNoIrq             },
        {3851,  Op::RW,  0x08, 0,      0x40FF ^ 0x0200    }, // timeout set, output toggled
        {3851,  Op::Irq, 0,    0,      kLevel5Vector40Held},
        {3860,  Op::Ack, 0,    0,      0                  }, // held: the acknowledge keeps it
        {3860,  Op::Irq, 0,    0,      kLevel5Vector40Held},
        {3870,  Op::WW,  0x08, 0x0000, 0                  }, // any SR write withdraws it
        {3870,  Op::RW,  0x08, 0,      0x00FF ^ 0x0200    },
        {3870,  Op::Irq, 0,    0,      kNoIrq             },
        {7601,  Op::RW,  0x08, 0,      0x40FF             }, // next poll toggles back
        {7601,  Op::Irq, 0,    0,      kLevel5Vector40Held},
 // Clearing only the enable withdraws the request without re-arming the poll.
        {7610,  Op::WW,  0x06, 0x8004, 0                  },
        {7610,  Op::Irq, 0,    0,      kNoIrq             },
        {11351, Op::RW,  0x08, 0,      0x40FF ^ 0x0200    }, // still every 3750 clocks
        {11351, Op::Irq, 0,    0,      kNoIrq             },
 // Enabling again raises at once: the status is still set.
        {11360, Op::WW,  0x06, 0xC004, 0                  },
        {11360, Op::Irq, 0,    0,      kLevel5Vector40Held},
 // Mode 0 stops the toggling but not the poll.
        {11370, Op::WW,  0x08, 0,      0                  },
        {11380, Op::WW,  0x06, 0x4000, 0                  },
        {15101, Op::RW,  0x08, 0,      0x00FF ^ 0x0200    },
        {15101, Op::Irq, 0,    0,      kNoIrq             },
    };
    RunScript(machine.emu, kTimer, rows);
    // The poll is looked up by its handler, so the check does not depend on which slot the timer
    // was given.
    const PollEntry* poll = nullptr;
    for (int i = 0; i < kPollSlots; ++i) {
        if (machine.emu.GetPoll(i) != nullptr &&
            machine.emu.GetPoll(i)->handler == machine.emu.FindDeviceByName("timer"))
            poll = machine.emu.GetPoll(i);
    }
    ASSERT_NE(poll, nullptr);
    // This is still the period from the first CR write: the later enable changes and the final
    // mode 0 write left the entry in place.
    EXPECT_EQ(poll->period, 3750u);
}

// IR holds the level in its high byte and the vector offset in its low byte: 0x0320 is level 3,
// and offset 0x20 plus the base 0x10 gives vector 0x30.
TEST(K32cTimer, VectorBaseAndReset) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    CM68kDevice* timer = machine.emu.FindDeviceByName("timer");
    timer->m_vectorBase = 0x10;
    machine.emu.WriteWord(kTimer + 0x0C, 100);
    machine.emu.WriteWord(kTimer + 0x04, 0x0320);
    machine.emu.WriteWord(kTimer + 0x06, 0xC004);
    // PREL1 = 100 in mode 1 gives 200 clocks; one more is needed because a poll acts only after
    // its due clock has passed.
    AdvanceClockTo(machine.emu, machine.emu.m_clock + 201);
    EXPECT_EQ(RequestOf(machine.emu, 0), Irq(3, 0x30, true)) << "vector base + IR offset";
    // A reset withdraws the held request and restores the registers; the poll keeps running
    // but does nothing with CR = 0.
    machine.emu.BusReset();
    EXPECT_EQ(RequestOf(machine.emu, 0), kNoIrq);
    EXPECT_EQ(machine.emu.ReadWord(kTimer + 0x06), 0u);
    // This spans several periods of 200 clocks, so a poll that still acted would set the timeout
    // status and SR would no longer read 0x00FF.
    AdvanceClockTo(machine.emu, machine.emu.m_clock + 1000);
    EXPECT_EQ(machine.emu.ReadWord(kTimer + 0x08), 0x00FFu);
    EXPECT_EQ(RequestOf(machine.emu, 0), kNoIrq);
}

// The period is 2 * prescaler * preload, computed from the arguments alone, so no machine is
// built. The mode sits in CR from bit 2 up, 0x0400 enables the prescaler and bits 5 to 7 select
// its power of two: 0x8464 selects 3, so 2 * 8 * 10 = 160. A result of 0 means that no poll is
// armed.
TEST(K32cTimer, PollPeriods) {
    struct Case {
        const char* name;
        uint16_t cr, prel1, prel2;
        uint32_t period;
    };
    // The last row needs the preload sum in more than 16 bits: 0xFFFF + 0xFFFF is 0x1FFFE, which
    // would wrap to 0xFFFE.
    const Case cases[] = {
        {"mode 1 without prescaler",          0x8004, 1875,   0,      3750              },
        {"mode 2 adds both preloads",         0x8008, 100,    200,    600               },
        {"prescaler select 3 divides by 8",   0x8464, 10,     0,      160               },
        {"prescaler select 0 divides by 256", 0x8404, 1,      0,      512               },
        {"prescaler bits without the enable", 0x80E4, 10,     0,      20                },
        {"mode 3 arms nothing",               0x800C, 10,     0,      0                 },
        {"mode 0 arms nothing",               0x8000, 10,     0,      0                 },
        {"preload 0 counts 65536",            0x8004, 0,      0,      2 * 65536         },
        {"preload sum 0 counts 65536",        0x8008, 0,      0,      2 * 65536         },
        {"largest mode 1 period",             0x8404, 0xFFFF, 0,      2u * 256 * 0xFFFF },
        {"largest mode 2 period has no wrap", 0x8408, 0xFFFF, 0xFFFF, 2u * 256 * 0x1FFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CK32cTimerDevice::PollPeriod(c.cr, c.prel1, c.prel2), c.period);
    }
}

// With a period of 0 each new due clock would equal the old one and the poll would never fall
// behind the clock. A preload sum of 0 therefore counts as 65536, giving 2 * 65536 = 131072.
TEST(K32cTimer, PreloadZeroNeverArmsAPollOfPeriodZero) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    machine.emu.WriteWord(kTimer + 0x0C, 0);
    machine.emu.WriteWord(kTimer + 0x0E, 0);
    machine.emu.WriteWord(kTimer + 0x06, 0x8008);
    CM68kDevice* timer = machine.emu.FindDeviceByName("timer");
    // The period is compared only for slots the timer owns; the toggle counts further down show
    // that the poll really runs.
    for (int i = 0; i < kPollSlots; ++i) {
        const PollEntry* poll = machine.emu.GetPoll(i);
        if (poll != nullptr && poll->handler == timer) {
            EXPECT_EQ(poll->period, 131072u);
        }
    }
    // The run goes on: one toggle per 131072 clocks, not one per pass.
    const uint32_t start = machine.emu.m_clock;
    // The output bit reveals only whether the number of toggles is odd or even, so the test looks
    // after three and again after four. The extra clock puts the third due clock in the past.
    AdvanceClockTo(machine.emu, start + 3 * 131072 + 1);
    EXPECT_EQ(machine.emu.ReadWord(kTimer + 0x08, AccessFlags::kNoCount) & 0x0200, 0x0200u)
        << "three toggles";
    AdvanceClockTo(machine.emu, start + 4 * 131072 + 1);
    EXPECT_EQ(machine.emu.ReadWord(kTimer + 0x08) & 0x0200, 0x0000u) << "four toggles";
}

// The traced rate is 15,000,000 divided by the period, with the fraction dropped: 3750 gives 4000
// and 512 gives 29296. A preload of 0 is printed as written, but the rate uses 65536, hence 114.
TEST(K32cTimer, ControlTraces) {
    struct Case {
        const char* name;
        uint16_t before; // CR written first, untraced
        uint16_t cr;
        uint16_t prel1, prel2;
        const char* trace;
    };
    // With bit 15 clear the trace stops after the CR line, and mode 4 is named without a poll
    // line. Going from 0x8004 to 0xF004 changes only bits 12 to 14, which must neither trace nor
    // arm again.
    const Case cases[] = {
        {"mode 1",              0x0000, 0x8004, 1875, 0,
         "TIMER CR 8004\nTIMER MODE 1\nTIMER POLL 2 * 1 * 1875 = 4000 Hz\n"               },
        {"mode 2",              0x0000, 0x8008, 1000, 500,
         "TIMER CR 8008\nTIMER MODE 2\nTIMER POLL 2 * 1 * (1000 + 500) = 5000 Hz\n"       },
        {"prescaler 256",       0x0000, 0x8404, 1,    0,
         "TIMER CR 8404\nTIMER MODE 1\nTIMER POLL 2 * 256 * 1 = 29296 Hz\n"               },
        {"preload 0",           0x0000, 0x8004, 0,    0,
         "TIMER CR 8004\nTIMER MODE 1\nTIMER POLL 2 * 1 * 0 = 114 Hz\n"                   },
        {"bit 15 clear",        0x0000, 0x0004, 1875, 0,   "TIMER CR 0004\n"              },
        {"other mode",          0x0000, 0x8010, 1875, 0,   "TIMER CR 8010\nTIMER MODE 4\n"},
        {"only enables change", 0x8004, 0xF004, 1875, 0,   ""                             },
        {"same value",          0x8004, 0x8004, 1875, 0,   ""                             },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLevelGuard levels;
        TraceLevelGuard::Quiet();
        K32cMachine machine;
        CM68kDevice* timer = machine.emu.FindDeviceByName("timer");
        // The preloads go in before CR, whose write works out the period from them. All three
        // writes precede SetTraceLevel, so the capture holds the tested write alone.
        machine.emu.WriteWord(kTimer + 0x0C, c.prel1);
        machine.emu.WriteWord(kTimer + 0x0E, c.prel2);
        machine.emu.WriteWord(kTimer + 0x06, c.before);
        // Taken as a copy, so that a re-arm cannot change the value compared later. An empty slot
        // 1 yields an entry without a handler, which skips the due check.
        const PollEntry before = machine.emu.GetPoll(1) ? *machine.emu.GetPoll(1) : PollEntry{};
        timer->SetTraceLevel(2);
        MessageCapture capture;
        // Moves the clock so that a re-arm would show as a later due clock. 1000 is below the 3750
        // period, so the existing poll is not yet due.
        machine.emu.m_clock += 1000;
        machine.emu.WriteWord(kTimer + 0x06, c.cr);
        EXPECT_EQ(capture.Text(), c.trace);
        if (c.trace[0] == '\0' && before.handler != nullptr) {
            EXPECT_EQ(machine.emu.GetPoll(1)->due, before.due) << "no re-arming";
        }
    }
}

TEST(K32cTimer, OtherTraces) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    SetTraceCategoryLevel(kTraceDev, 2);
    machine.emu.FindDeviceByName("timer")->SetTraceLevel(2);
    machine.emu.FindDeviceByName("timer")->SetAccessTraceLevel(3);
    MessageCapture capture;
    // The SR write at 0x08 is in the script because it must leave no line of its own.
    const ScriptRow rows[] = {
        {0, Op::WW, 0x00, 0x0001, 0},
        {0, Op::WW, 0x04, 0x0540, 0},
        {0, Op::WW, 0x0C, 0x0010, 0},
        {0, Op::WW, 0x0E, 0x0020, 0},
        {0, Op::WW, 0x10, 0x0030, 0},
        {0, Op::WW, 0x40, 0x0040, 0},
        {0, Op::WW, 0x08, 0xFFFF, 0},
        {0, Op::RW, 0x0A, 0,      0},
        {0, Op::RW, 0x14, 0,      0},
        {0, Op::WW, 0x16, 0x1111, 0},
    };
    RunScript(machine.emu, kTimer, rows);
    std::string text = capture.Text();
    // Keep the device's own lines, not the bus's access trace.
    std::string own;
    // The walk relies on each captured message ending in a newline, which is kept as part of the
    // line.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start + 1);
        // rfind with position 0 matches only at the start of the line, so "UNIMPLEMENTED TIMER
        // RD.W" is kept although it contains "RD.".
        if (line.rfind("RD.", 0) != 0 && line.rfind("WR.", 0) != 0)
            own += line;
        start = end + 1;
    }
    // Unimplemented accesses are reported by their offset in the module, 00000014, not by their
    // bus address.
    EXPECT_EQ(own, "TIMER MCR 0001\nTIMER IR 0540\nTIMER PREL1 0010\nTIMER PREL2 0020\n"
                   "TIMER COM 0030\nTIMER UNK 0040\nTIMER CNTR => 0000\n"
                   "UNIMPLEMENTED TIMER RD.W 00000014\nUNIMPLEMENTED TIMER WR.W 00000016\n");
}

} // namespace
