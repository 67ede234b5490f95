// The PAUX port controller: its registers, the clock chip read through its port lines at a
// fixed host time, its registered ports, and no pointer packet before the player switches the
// hardware cursor on.
#include "BoardTestSupport.h"

#include "cdi/board/CdiPauxDevice.h"
#include "machine/sinks/Pointer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using script::kFault;
using script::kNoIrq;
using script::Op;

constexpr uint32_t kBase = 0x330000;

class HostPointer : public CPointer {};

class CdiPauxDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(m_paux, nullptr);
        m_machine.BusReset();
    }
    void TearDown() override { m_paux->GetPointerPort().SetPointer(nullptr); }
    // One clock of the chip with enable high: the data-out bit after the rising edge.
    int ClockBit(int dataIn) {
        m_machine.Run(kBase, {
                                 {0, Op::WW, 0, uint32_t(4 | dataIn), 0},
                                 {0, Op::WW, 0, uint32_t(6 | dataIn), 0}
        });
        return (m_machine.emu.ReadDataByte(kBase + 1, AccessFlags::kNoCount) >> 6) & 1;
    }

    QuietTraceLevels m_levels;
    FixedHostTime m_time{2026, 12, 17, 10, 47, 5};
    BoardMachine m_machine;
    CCdiPauxDevice* m_paux = m_machine.Add<CCdiPauxDevice>(CCdiPauxDevice::s_classRecord, kBase);
};

TEST_F(CdiPauxDeviceTest, RegistersAndAccessesItRefuses) {
    m_machine.Run(kBase, {
                             {0, Op::RB,  0,  0,      0xFF  }, // no packet
                             {0, Op::RB,  0,  0,      0xFF  },
                             {0, Op::RB,  1,  0,      0x00  },
                             {0, Op::WB,  0,  0x12,   kFault},
                             {0, Op::WB,  1,  0x12,   kFault},
                             {0, Op::RW,  0,  0,      kFault},
                             {0, Op::RL,  0,  0,      kFault},
                             {0, Op::WW,  0,  0x0000, 0     },
                             {0, Op::Irq, 11, 0,      kNoIrq},
    });
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceDev, 2);
    m_machine.Run(kBase, {
                             {0, Op::WB, 1, 0x12, kFault}
    });
    SetTraceCategoryLevel(kTraceDev, 3);
    EXPECT_NE(capture.Text().find("PAUX BUS ERROR WR.B 00000001\n"), std::string::npos)
        << capture.Text();
}

TEST_F(CdiPauxDeviceTest, ThePortsAreInThePortTable) {
    CPort* pointer = m_machine.emu.FindDataPortByType(&kPointerPortType, 0);
    CPort* keyboard = m_machine.emu.FindDataPortByType(&kKeyboardPortType, 0);
    ASSERT_EQ(pointer, &m_paux->GetPointerPort());
    ASSERT_EQ(keyboard, &m_paux->GetKeyboardPort());
    EXPECT_EQ(pointer->GetDescription(), "CD-i Pointer");
    EXPECT_EQ(keyboard->GetDescription(), "CD-i Keyboard");
    EXPECT_EQ(pointer->GetName(), "paux");
}

TEST_F(CdiPauxDeviceTest, TheClockChipShowsTheHostTime) {
    // A rising clock with enable high and data in 0: one bit out (the command byte reads 1s).
    EXPECT_EQ(ClockBit(0), 1);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(ClockBit(1), 1);
    std::vector<int> bytes;
    for (int n = 0; n < 6; ++n) {
        int byte = 0;
        for (int bit = 0; bit < 8; ++bit)
            byte |= ClockBit(0) << bit;
        bytes.push_back(byte);
    }
    EXPECT_EQ(bytes, (std::vector<int>{0x05, 0x47, 0x10, 0x17, 0x12, 0x66}));
    // Enable low ends the read; the next one starts over.
    m_machine.Run(kBase, {
                             {0, Op::WW, 0, 0, 0}
    });
    EXPECT_EQ(ClockBit(0), 1);
}

TEST_F(CdiPauxDeviceTest, NoPacketBeforeTheHardwareCursorIsOn) {
    HostPointer host;
    m_paux->GetPointerPort().SetPointer(&host);
    host.SetState(100, 100, CPointer::kButton1);
    m_paux->GetPointerPort().NotifyPointer();
    script::AdvanceClockTo(m_machine.emu, CCdiPauxDevice::kPollClocks + 1); // the poll checks
    host.SetState(120, 100, 0);
    m_paux->GetPointerPort().NotifyPointer();
    EXPECT_FALSE(m_paux->IsSynchronised());
    EXPECT_EQ(m_paux->GetPacketCount(), 0);
    m_machine.Run(kBase, {
                             {CCdiPauxDevice::kPollClocks + 1, Op::RB,  0,  0, 0xFF  },
                             {CCdiPauxDevice::kPollClocks + 1, Op::Irq, 11, 0, kNoIrq}
    });
}

} // namespace
