// The RCLK digit clock: the digits at a fixed host time, the hold and reload control bits, years
// outside two digits and the accesses it does not serve.
#include "BoardTestSupport.h"

#include "cdi/board/CdiRclkDevice.h"

#include <gtest/gtest.h>

namespace {

using script::kFault;
using script::Op;

// Reads the clock's digit registers through a scripted bus while the host time is fixed by the
// test. The device serves digits from a stored time, not straight from the host, so a test that
// changes the host time must also cause a load: a bus reset, a read with control bit 3 set, or the
// clearing of a control bit. Each script row gives an access, its offset, the value written and
// the result expected.
constexpr uint32_t kBase = 0x310000;
constexpr uint32_t kControl = 26;

class CdiRclkDeviceTest : public ::testing::Test {
  protected:
    QuietTraceLevels m_levels;
    // Declared ahead of the machine and the device, so the host time is already fixed when they
    // are built.
    FixedHostTime m_time{2026, 12, 17, 10, 47, 5}; // a Thursday
    BoardMachine m_machine;
    CCdiRclkDevice* m_rclk = m_machine.Add<CCdiRclkDevice>(CCdiRclkDevice::s_classRecord, kBase);
};

TEST_F(CdiRclkDeviceTest, DigitsShowTheHostTime) {
    m_machine.BusReset();
    // One digit stands at each even offset, units before tens: seconds 05, minutes 47, hours 10,
    // then the single weekday digit 4 at offset 12, day 17, month 12 and year 26 at offsets 22 and
    // 24.
    const uint8_t digits[] = {5, 0, 7, 4, 0, 1, 4, 7, 1, 2, 1, 6, 2};
    for (uint32_t i = 0; i < sizeof digits; ++i)
        m_machine.Run(kBase, {
                                 {0, Op::RB, 2 * i, 0, digits[i]}
        });
    m_machine.Run(kBase, {
                             {0, Op::RB, kControl, 0,    0x00  },
                             {0, Op::RB, 1,        0,    0xFF  }, // odd offsets have no digit
                             {0, Op::RB, 28,       0,    0xFF  },
                             {0, Op::RW, 0,        0,    kFault},
                             {0, Op::RL, 0,        0,    kFault},
                             {0, Op::WW, kControl, 0,    kFault},
                             {0, Op::WB, 0,        0x09, 0     }, // the time cannot be set
                             {0, Op::RB, 0,        0,    5     },
    });
}

TEST_F(CdiRclkDeviceTest, TheTimeIsTheTimeOfTheLastLoad) {
    m_machine.BusReset();
    m_time.Set(2027, 1, 2, 3, 4, 5);
    m_machine.Run(kBase, {
                             {0, Op::RB, 0,        0,    5   }, // still the time of the reset
                             {0, Op::RB, 24,       0,    2   },
                             {0, Op::WB, kControl, 0x08, 0   }, // reload on every read
                             {0, Op::RB, 0,        0,    5   },
                             {0, Op::RB, 22,       0,    7   }, // 2027
                             {0, Op::RB, 20,       0,    0   },
                             {0, Op::RB, 18,       0,    1   },
                             {0, Op::RB, kControl, 0,    0x08},
    });
    // No read happens between this change and the write to the control register, so the 8 and the
    // 6 can only come from the load made by clearing bit 3; the time loaded before would give 7
    // and 5.
    m_time.Set(2028, 2, 3, 4, 5, 6);
    m_machine.Run(kBase, {
                             {0, Op::WB, kControl, 0x00, 0}, // clearing a bit loads the time
                             {0, Op::RB, 22,       0,    8},
                             {0, Op::RB, 0,        0,    6},
    });
}

TEST_F(CdiRclkDeviceTest, HoldMovesTheTimeRegistersAway) {
    m_machine.BusReset();
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceDev, 2);
    // With bit 0 set, the read of offset 0 is treated as one of offset 0x20, where no digit is,
    // hence the 0xFF and the offset in the message. The control register stays at 26, so the hold
    // can still be released.
    m_machine.Run(kBase, {
                             {0, Op::WB, kControl, 0x01, 0   },
                             {0, Op::RB, 0,        0,    0xFF},
                             {0, Op::RB, kControl, 0,    0x01},
    });
    SetTraceCategoryLevel(kTraceDev, 3);
    EXPECT_NE(capture.Text().find("UNIMPLEMENTED RCLK RD.B 00000020\n"), std::string::npos)
        << capture.Text();
}

TEST_F(CdiRclkDeviceTest, YearsOutsideTwoDigitsAreClampedOrWrap) {
    struct Case {
        int year;
        uint8_t tens;
        uint8_t units;
    };
    // Years before 2000 give 00, so 1999 does not show as 99. Years past 2099 keep their last two
    // digits, 2105 giving 05.
    const Case cases[] = {
        {1999, 0, 0},
        {1970, 0, 0},
        {2000, 0, 0},
        {2099, 9, 9},
        {2105, 0, 5}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        m_time.Set(c.year, 6, 1, 12, 0, 0);
        // The reset loads the year just set; without it the digits of the case before would still
        // be read.
        m_machine.BusReset();
        m_machine.Run(kBase, {
                                 {0, Op::RB, 24, 0, c.tens },
                                 {0, Op::RB, 22, 0, c.units}
        });
    }
}

} // namespace
