// The development host device: its identification bytes, the console output block that reaches
// the attached terminal, the stored control word and the traces of what it does not serve.
#include "BoardTestSupport.h"

#include "cdi/board/CdiHostDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using script::Op;

// Checks the host device through scripted bus accesses, whose addresses are offsets from this
// base. The fixture puts the device alone on a bare machine, and each test runs rows that give an
// operation, an offset, a value to write and the value expected from a read. What the bus does not
// show is checked from the other side: the control word through its getter, console bytes at an
// attached terminal, and accesses in the trace text.
constexpr uint32_t kBase = 0x320000;

class CdiHostDeviceTest : public ::testing::Test {
  protected:
    QuietTraceLevels m_levels;
    BoardMachine m_machine;
    // The initialiser calls m_machine, which must therefore stay declared above. Add answers null
    // when a step fails, so each test checks the pointer before using it.
    CCdiHostDevice* m_host = m_machine.Add<CCdiHostDevice>(CCdiHostDevice::s_classRecord, kBase);
};

TEST_F(CdiHostDeviceTest, IdentificationBytesAndTheControlWord) {
    ASSERT_NE(m_host, nullptr);
    // Both sides are compared as CPort pointers, because a base part may lie at another address
    // than the whole device.
    EXPECT_EQ(m_machine.emu.FindDataPortByType(&kSerialPortType, 0), static_cast<CPort*>(m_host));
    EXPECT_EQ(static_cast<CPort*>(m_host)->GetDescription(), "CD-i Host");
    m_machine.BusReset();
    m_machine.Run(kBase, {
                             {0, Op::RB, 0x1FF4, 0,      1     }, // BOOTSEL
                             {0, Op::RB, 0x1FF5, 0,      0     }, // PTRTYPE
                             {0, Op::RB, 0x1FF6, 0,      0     },
                             {0, Op::RB, 0x1FF9, 0,      0     },
                             {0, Op::RB, 0x119C, 0,      0     }, // READCTL
                             {0, Op::RB, 0x119D, 0,      1     }, // input always ready
                             {0, Op::RB, 0x11A0, 0,      0     },
                             {0, Op::RB, 0x11C0, 0,      0     },
                             {0, Op::RW, 0x1FE6, 0,      0     },
                             {0, Op::WW, 0x1FE6, 0xBEEF, 0     },
                             {0, Op::RW, 0x1FE6, 0,      0xBEEF},
                             {0, Op::RW, 0x1FF6, 0,      0     }, // SERTYPE
                             {0, Op::RL, 0x1FF8, 0,      0     }, // VIDTYPE
                             {0, Op::RL, 0x0000, 0,      0     }, // no access faults
                             {0, Op::WL, 0x0000, 0,      0     },
                             {0, Op::RB, 0x0001, 0,      0     },
                             {0, Op::WW, 0x0010, 0x1234, 0     },
    });
    // The script left 0xBEEF in the control word, so a zero afterwards can only come from this
    // reset.
    m_machine.BusReset();
    EXPECT_EQ(m_host->GetControlWord(), 0) << "cleared by the bus reset";
}

TEST_F(CdiHostDeviceTest, ConsoleBytesGoToTheTerminal) {
    ASSERT_NE(m_host, nullptr);
    m_machine.Run(kBase, {
                             {0, Op::WB, 0x11C0, 'x', 0}
    }); // without a terminal: dropped
    ScriptedSerial terminal;
    m_host->SetSerial(&terminal);
    // The block runs from 0x11BC to 0x11D9, 30 bytes, and a write to any of the three tried inside
    // it sends its character. The output also shows that the earlier 'x' was not kept for later.
    m_machine.Run(kBase, {
                             {0, Op::WB, 0x11BC, 'o', 0}, // the first byte of the block
                             {0, Op::WB, 0x11C0, 'k', 0},
                             {0, Op::WB, 0x11D9, '!', 0}, // its last
                             {0, Op::WB, 0x11DA, '?', 0}, // past the block
                             {0, Op::WB, 0x11BB, '?', 0}, // the input block
    });
    EXPECT_EQ(terminal.Output(), "ok!");
    // The terminal is a local and the device outlives it, so the link is cut here.
    m_host->SetSerial(nullptr);
}

TEST_F(CdiHostDeviceTest, ReadsAndUnservedAccessesAreTraced) {
    ASSERT_NE(m_host, nullptr);
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceDev, 2);
    m_machine.Run(kBase, {
                             {0, Op::RB, 0x1FF4, 0,    1},
                             {0, Op::RB, 0x11A0, 0,    0},
                             {0, Op::WB, 0x11A1, 0x42, 0},
                             {0, Op::RL, 0x0000, 0,    0},
                             {0, Op::WB, 0x0002, 0x42, 0},
    });
    SetTraceCategoryLevel(kTraceDev, 3);
    const std::string own = DeviceLines(capture.Text());
    // One line for each access, in order. Unserved ones show the offset, not the bus address: the
    // write to 0x320002 appears as 00000002.
    EXPECT_EQ(own, "HOST BOOTSEL => 01\nHOST READ 02 => 00\nHOST READ READ 03 42\n"
                   "UNIMPLEMENTED HOST RD.L 00000000\nUNIMPLEMENTED HOST WR.B 00000002 42\n")
        << capture.Text();
}

} // namespace
