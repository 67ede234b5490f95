// The PAUX port controller: its registers, the clock chip read through its port lines at a
// fixed host time, its registered ports, and no pointer packet before the player switches the
// hardware cursor on.
#include "BoardTestSupport.h"

#include "cdi/board/CdiPauxDevice.h"
#include "cdi/video/CdiVdscDevice.h"
#include "cdi/video/CdiVideo.h"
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

// A board with the VDSC, whose renderer holds the hardware cursor the PAUX looks for.
class CdiPauxCursorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_machine.AddRam(0, 0x80000);
        m_machine.AddRam(0x200000, 0x80000);
        m_vdsc = m_machine.Add<CCdiVdscDevice>(CCdiVdscDevice::s_classRecord, 0x4FFFE0);
        m_paux =
            m_machine.Add<CCdiPauxDevice>(CCdiPauxDevice::s_classRecord, kBase, "level=3 vec=77");
        ASSERT_NE(m_vdsc, nullptr);
        ASSERT_NE(m_paux, nullptr);
        m_machine.BusReset();
        m_paux->GetPointerPort().SetPointer(&m_host);
    }
    void TearDown() override { m_paux->GetPointerPort().SetPointer(nullptr); }
    // The player places the cursor (x in pixels, y in lines of the field) and shows it.
    void ShowCursor(uint32_t x, uint32_t line) {
        m_vdsc->GetVideo()->ExecuteDisplayInstruction(1, 0xCD000000 | line << 12 | x, false);
        m_vdsc->GetVideo()->ExecuteDisplayInstruction(1, 0xCE80000F, false);
    }
    void Move(int x, int y, uint32_t buttons) {
        m_host.SetState(x, y, buttons);
        m_paux->GetPointerPort().NotifyPointer();
    }
    // The seven elements of the packet in reading order.
    std::vector<uint32_t> ReadPacket() {
        std::vector<uint32_t> bytes;
        for (int i = 0; i < 7; ++i)
            bytes.push_back(m_machine.emu.ReadDataByte(kBase, AccessFlags::kNoCount));
        return bytes;
    }
    void Poll() {
        m_clock += CCdiPauxDevice::kPollClocks;
        script::AdvanceClockTo(m_machine.emu, m_clock + 1);
    }

    QuietTraceLevels m_levels;
    FixedHostTime m_time{2026, 12, 17, 10, 47, 5};
    BoardMachine m_machine;
    HostPointer m_host;
    CCdiVdscDevice* m_vdsc = nullptr;
    CCdiPauxDevice* m_paux = nullptr;
    uint32_t m_clock = 0;
};

TEST_F(CdiPauxCursorTest, PacketsStartAtTheHardwareCursor) {
    m_paux->SetTraceLevel(2);
    MessageCapture capture;
    ShowCursor(300, 100);
    Move(10, 10, 0);
    EXPECT_EQ(m_paux->GetPacketCount(), 0) << "until the poll finds the cursor";
    Poll();
    EXPECT_TRUE(m_paux->IsSynchronised());
    EXPECT_EQ(m_host.GetX(), 300) << "the host pointer is brought to the cursor";
    EXPECT_EQ(m_host.GetY(), 200);
    EXPECT_EQ(m_paux->GetPacketCount(), 0);
    // The first packet only records the position: no buttons, no motion.
    Move(300, 200, 0);
    EXPECT_EQ(ReadPacket(), (std::vector<uint32_t>{0, 3, 0, 0, 0, 0, 3}));
    m_machine.Run(kBase, {
                             {0,        Op::RB, 0, 0,             0xFF},
                             { 0, Op::Irq,     11, 0, script::Irq(3,  77)}
    });
    EXPECT_NE(capture.Text().find("PAUX PTR 300,200\n"), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find("PAUX PORTA [7] 0300000 -> 00 03 00 00 00 00 03\n"),
              std::string::npos)
        << capture.Text();
}

TEST_F(CdiPauxCursorTest, ABusResetWithdrawsThePacketsInterrupt) {
    ShowCursor(300, 100);
    Poll();
    Move(300, 200, 0);
    m_machine.Run(kBase, {
                             {0, Op::Irq, 11, 0, script::Irq(3, 77)}
    });
    m_machine.BusReset();
    m_machine.Run(kBase, {
                             {0, Op::Irq, 11, 0, script::kNoIrq},
                             {0, Op::RB,  0,  0, 0xFF          },
    });
}

TEST_F(CdiPauxCursorTest, MovesAreClampedAndButtonsActiveLow) {
    ShowCursor(300, 100);
    Poll();
    Move(300, 200, 0);
    ReadPacket();
    // 300 units right are sent as 127; the next packet goes on from there.
    Move(600, 200, CPointer::kButton1);
    EXPECT_EQ(ReadPacket(), (std::vector<uint32_t>{0, 2, 7, 0xF, 0, 0, 0xA}));
    Move(600, 190, CPointer::kButton2);
    // dx 600 - 427 = 173 -> 127, dy -10 (0xF6); the second button alone leaves bit 20.
    EXPECT_EQ(ReadPacket(), (std::vector<uint32_t>{0, 1, 7, 0xF, 0xF, 6, 0x0}));
    Move(600, 190, CPointer::kButton1 | CPointer::kButton2);
    // dx 600 - 554 = 46 (0x2E), dy 0: both buttons down clear both bits.
    EXPECT_EQ(ReadPacket(), (std::vector<uint32_t>{0, 0, 2, 0xE, 0, 0, 0xC}));
}

TEST_F(CdiPauxCursorTest, APacketNotReadIsReplacedAndAPartlyReadOneKept) {
    m_paux->SetTraceLevel(2);
    ShowCursor(100, 50);
    Poll();
    Move(100, 100, 0);
    ReadPacket();
    MessageCapture capture;
    Move(110, 100, 0); // dx 10
    Move(120, 100, 0); // not read at all: replaced, from the position before it
    EXPECT_EQ(ReadPacket(), (std::vector<uint32_t>{0, 3, 1, 4, 0, 0, 3 ^ 1 ^ 4})) << "dx 20";
    Move(130, 100, 0);
    m_machine.emu.ReadDataByte(kBase, AccessFlags::kNoCount); // partly read
    Move(140, 100, 0);                                        // skipped
    EXPECT_EQ(m_paux->GetPacketCount(), 6);
    const std::string text = DeviceLines(capture.Text());
    EXPECT_NE(text.find("PAUX PORTA UPDATE\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PAUX PORTA SKIP\n"), std::string::npos) << text;
}

} // namespace
