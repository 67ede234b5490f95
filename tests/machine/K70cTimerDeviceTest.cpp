// The SCC68070 timer: reload rule, poll period, overflow flag and interrupt through the PIC.
#include "K70cTestSupport.h"

#include "machine/chips/K70cTimerDevice.h"

#include <gtest/gtest.h>

#include <string>

using namespace k70c;

namespace {

// Checks the timer by writing its reload register and watching the poll entry that this arms in
// the emulator. When that poll falls due it sets the overflow bit in the status register, and it
// raises an interrupt request in slot 0 if the PIC gives the timer a level. Tests therefore write
// the PIC register first when they expect a request, then the reload value, and then move the
// clock past the due time. Others cover reset, byte-wide writes and the registers that only trace
// an access.
class K70cTimerTest : public ::testing::Test {
  protected:
    CK70cTimerDevice& Timer() { return *m_machine.Find<CK70cTimerDevice>(); }
    const PollEntry* TimerPoll() { return m_machine.PollOf(&Timer()); }

    QuietTraceLevels m_levels;
    Machine m_machine;
};

// The counts are 0xFFFE minus the reload value, at 96 clocks each, with a minimum of one count.
// For 0xFF00 that is 0xFE = 254 counts, and 254 * 96 = 24384. For 0xFFFF the difference is -1,
// which in unsigned arithmetic would wrap to a huge period without the minimum.
TEST_F(K70cTimerTest, PeriodOfReloadValues) {
    const struct {
        uint16_t reload;
        uint32_t clocks;
    } cases[] = {
        {0xFF00, 24384  }, // 254 counts of 96 clocks
        {0x0000, 6291264}, // the longest period: 0xFFFE counts
        {0xFFFD, 96     },
        {0xFFFE, 96     }, // no count left: the fastest rate, never a period of 0
        {0xFFFF, 96     }, // a negative count: the fastest rate, never a wrapped period
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reload);
        EXPECT_EQ(CK70cTimerDevice::PeriodOf(c.reload), c.clocks);
    }
}

TEST_F(K70cTimerTest, ReloadArmsPollThatRaisesTheTimerInterrupt) {
    EXPECT_EQ(TimerPoll(), nullptr) << "not polled before RR is written";
    m_machine.Run(kPic, {
                            {0, Op::WB, 5, 0x04, kAny}
    }); // PICR1: timer at level 4
    // Clock 24000 lies just short of the 24384-clock period, so both the overflow bit and the
    // request must still be absent.
    m_machine.Run(kTimer, {
                              {0,     Op::WW,  2, 0xFF00, kAny  },
                              {0,     Op::RW,  2, 0,      0xFF00},
                              {24000, Op::RB,  0, 0,      0x00  },
                              {24000, Op::Irq, 0, 0,      256   },
    });
    const PollEntry* poll = TimerPoll();
    ASSERT_NE(poll, nullptr);
    EXPECT_EQ(poll->period, 24384u);
    // Copied because the poll pointer refers to the live entry, whose due time moves on as the
    // poll runs. The rows below need the first due time as a fixed base.
    const uint32_t firstDue = poll->due;
    // The overflow bit is cleared by writing a 1 to it, so 0x01 leaves it set and 0x80 removes it.
    // The request is withdrawn separately by Clear. Both are gone before the second period, so the
    // last two rows can pass only if the poll has run again.
    m_machine.Run(kTimer, {
                              {firstDue + 1,         Op::Irq,   0, 4,    60  }, // slot 0, level 4, vector 60
                              {firstDue + 1,         Op::RB,    0, 0,    0x80},
                              {firstDue + 1,         Op::WB,    0, 0x01, kAny}, // leaves the overflow bit
                              {firstDue + 1,         Op::RB,    0, 0,    0x80},
                              {firstDue + 1,         Op::WB,    0, 0x80, kAny}, // clears it
                              {firstDue + 1,         Op::RB,    0, 0,    0x00},
                              {firstDue + 1,         Op::Clear, 0, 0,    kAny},
                              {firstDue + 24384 + 1, Op::Irq,   0, 4,    60  }, // and again a period later
                              {firstDue + 24384 + 1, Op::RB,    0, 0,    0x80},
    });
}

TEST_F(K70cTimerTest, WithoutAPicLevelTheTimerRaisesNothing) {
    // The PIC register is left at its reset value, so the timer has no level. The overflow bit
    // must still be set by clock 30000, as the flag does not depend on the interrupt.
    m_machine.Run(kTimer, {
                              {0,     Op::WW, 2, 0xFF00, kAny},
                              {30000, Op::RB, 0, 0,      0x80}
    });
    EXPECT_TRUE(m_machine.NoRequests());
}

TEST_F(K70cTimerTest, ByteWritesOfTheReloadRegister) {
    // A byte write replaces one half of the reload value and keeps the other. The first write
    // alone makes 0xFF00 and already arms the poll, with no wait for the low byte.
    m_machine.Run(kTimer, {
                              {0, Op::WB, 2, 0xFF, kAny  }, // RR = 0xFF00
                              {0, Op::RW, 2, 0,    0xFF00},
                              {0, Op::RB, 2, 0,    0xFF  },
                              {0, Op::RB, 3, 0,    0x00  },
    });
    const PollEntry* poll = TimerPoll();
    ASSERT_NE(poll, nullptr);
    const uint32_t due = poll->due;
    EXPECT_EQ(poll->period, 24384u);
    m_machine.Run(kTimer, {
                              {100, Op::WB, 3, 0x00, kAny}
    }); // the same value: nothing changes
    // Rewriting the low byte with 0x00 leaves 0xFF00 unchanged, so the running period must not
    // start over. The comparison works because poll still points at the same entry.
    EXPECT_EQ(poll->due, due);
    m_machine.Run(kTimer, {
                              {200, Op::WB, 3, 0x80, kAny  },
                              {200, Op::RW, 2, 0,    0xFF80}
    });
    // 0xFFFE - 0xFF80 is 126 counts, or 12096 clocks.
    EXPECT_EQ(poll->period, 126u * 96);
    EXPECT_NE(poll->due, due) << "a new value re-arms the poll";
}

TEST_F(K70cTimerTest, ReloadValuesWithoutCountsNeverArmAZeroOrHugePeriod) {
    for (uint16_t reload : {uint16_t(0xFFFE), uint16_t(0xFFFF)}) {
        SCOPED_TRACE(reload);
        // A separate machine for each value gives each one a timer that has not been armed before,
        // instead of one still running on the previous reload.
        Machine machine;
        machine.Run(kPic, {
                              {0, Op::WB, 5, 0x02, kAny}
        });
        machine.Run(kTimer, {
                                {0, Op::WW, 2, reload, kAny}
        });
        const PollEntry* poll = machine.PollOf(machine.Find<CK70cTimerDevice>());
        ASSERT_NE(poll, nullptr);
        EXPECT_EQ(poll->period, 96u);
        const uint32_t due = poll->due;
        // Level 2 gives vector 58. The last row is one 96-clock period after the first, and the
        // Clear between them means that the second request has to come from a second poll.
        machine.Run(kTimer, {
                                {due + 1,  Op::Irq,   0, 2, 58  },
                                {due + 1,  Op::Clear, 0, 0, kAny},
                                {due + 97, Op::Irq,   0, 2, 58  },
        });
    }
}

TEST_F(K70cTimerTest, ResetKeepsThePollRunning) {
    m_machine.Run(kTimer, {
                              {0, Op::WW, 2, 0xFF00, kAny},
                              {0, Op::WB, 1, 0x30,   kAny}
    });
    // The reset clears the reload and control registers but leaves the poll entry as it was. If
    // the period were worked out again from a reload of 0, it would be 6291264 clocks and no
    // overflow could appear by clock 24400.
    m_machine.Emulator().BusReset();
    m_machine.Run(kTimer, {
                              {10,    Op::RW, 2, 0, 0x0000},
                              {10,    Op::RB, 1, 0, 0x00  },
                              {24400, Op::RB, 0, 0, 0x80  }, // the old period still runs
    });
    EXPECT_EQ(TimerPoll()->period, 24384u);
}

TEST_F(K70cTimerTest, UnmodelledRegistersAndBusErrors) {
    SetTraceCategoryLevel(kTraceDev, 2);
    MessageCapture errors;
    // Long accesses fail even at the reload register, and the status and control pair refuses word
    // access. Byte accesses fail at 0x0A and 0x0F, beyond the T2 register at offset 8.
    m_machine.Run(kTimer, {
                              {0, Op::RL, 0,    0, kBusError},
                              {0, Op::RW, 0,    0, kBusError},
                              {0, Op::WW, 0,    0, kBusError},
                              {0, Op::RB, 0x0A, 0, kBusError},
                              {0, Op::WB, 0x0F, 0, kBusError},
                              {0, Op::WL, 2,    0, kBusError},
    });
    const struct {
        const char* name;
        Op op;
        uint32_t offset;
        uint32_t value;
        const char* trace; // null: nothing traced
    } cases[] = {
        {"T0 byte read",          Op::RB, 5, 0,      "UNIMPLEMENTED TIMER READ" },
        {"T2 word read",          Op::RW, 8, 0,      "UNIMPLEMENTED TIMER READ" },
        {"T1 byte write",         Op::WB, 6, 1,      "UNIMPLEMENTED TIMER WRITE"},
        {"T0 loaded with RR",     Op::WW, 4, 0x1234, nullptr                    },
        {"T0 loaded otherwise",   Op::WW, 4, 0x1235, "UNIMPLEMENTED TIMER WRITE"},
        {"T1 word write",         Op::WW, 6, 0x1234, "UNIMPLEMENTED TIMER WRITE"},
        {"TCR without mode bits", Op::WB, 1, 0xC0,   nullptr                    },
        {"TCR with mode bits",    Op::WB, 1, 0x01,   "UNIMPLEMENTED TIMER WRITE"},
    };
    // Sets the reload value that the T0 rows are compared with, so it must run before the loop. A
    // word write to T0 is silent when it equals this value, as 0x1234 does, and traced when it
    // differs, as 0x1235 does. T1 has no such exception and traces 0x1234 too.
    m_machine.Access(Op::WW, kTimer + 2, 0x1234);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture capture;
        const int64_t got = m_machine.Access(c.op, kTimer + c.offset, c.value);
        // Reads of the unmodelled registers give 0 and writes are accepted, so software that
        // touches them carries on without a bus error.
        EXPECT_EQ(got, 0);
        if (c.trace != nullptr)
            EXPECT_NE(capture.Text().find(c.trace), std::string::npos) << capture.Text();
        else
            EXPECT_EQ(capture.Text().find("UNIMPLEMENTED"), std::string::npos) << capture.Text();
    }
    MessageCapture capture;
    // Repeats the T0 byte read to check that it is not also reported as a device bus error.
    EXPECT_EQ(m_machine.Access(Op::RB, kTimer + 5, 0), 0);
    EXPECT_EQ(capture.Text().find("DEVICE BUS ERROR"), std::string::npos);
}

} // namespace
