// The VCD register block: one control register, every access traced, no bus errors.
#include "ChipsTestSupport.h"

#include "cdi/video/CdiVcdDevice.h"
#include "machine/build/ClassRecord.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace script;

// Checks a device with one 32-bit control register in a 4 KB window, by running an access script
// against it and comparing the captured trace as one text. The capture begins after the first
// reset, so set-up lines stay out of the comparison. Long writes replace the register, a word
// write at offset 0 replaces its low half, and a second reset returns it to zero.
TEST(CdiVcdDeviceTest, ControlRegisterAndTraces) {
    TraceLevelGuard guard;
    TraceLevelGuard::Quiet();
    SetTraceCategoryLevel(kTraceDev, 2);
    CM68kEmulator emu;
    emu.m_regs[kRegSr] = 0x2700;
    std::unique_ptr<CCdiVcdDevice> vcd(
        static_cast<CCdiVcdDevice*>(CreateDevice(&CCdiVcdDevice::s_classRecord, "")));
    EXPECT_EQ(vcd->GetMask(), 0xFFFFF000u);
    vcd->SetBase(0x300000);
    ASSERT_TRUE(emu.InstallDevice(vcd.get()));
    EXPECT_TRUE(vcd->Finalize());
    emu.BusReset();
    MessageCapture capture;
    RunScript(emu, 0x300000,
              {
                  {0, Op::RL, 0x000, 0,          0x00000000},
                  {0, Op::WL, 0x000, 0x12345678, 0         },
                  {0, Op::WW, 0x000, 0xABCD,     0         }, // keeps the high half
                  {0, Op::RL, 0x000, 0,          0x1234ABCD},
                  {0, Op::RW, 0x000, 0,          0xABCD    },
                  {0, Op::RB, 0x007, 0,          0x00      },
                  {0, Op::WB, 0x003, 0x5A,       0         },
                  {0, Op::RB, 0x010, 0,          0x00      },
                  {0, Op::WB, 0x010, 0x01,       0         },
                  {0, Op::RW, 0x002, 0,          0x0000    },
                  {0, Op::WW, 0x002, 0x1111,     0         }, // ignored without a trace
                  {0, Op::RL, 0x004, 0,          0x00000000},
                  {0, Op::WL, 0x004, 0x1,        0         },
    });
    EXPECT_EQ(vcd->GetControl(), 0x1234ABCDu);
    // A normal word read at offset 2 leaves an RD.W line; this peek must leave none, so the text
    // below holds that line once.
    emu.ReadWord(0x300002, AccessFlags::kPeek);
    const std::string text = DeviceLines(capture.Text());
    EXPECT_EQ(text, "VCD CTL 12345678\nVCD CTL ABCD\nVCD CTL => ABCD\nVCD R7 => 00\nVCD R3 5A\n"
                    "UNIMPLEMENTED VCD RD.B 00000010\nUNIMPLEMENTED VCD WR.B 00000010 01\n"
                    "UNIMPLEMENTED VCD RD.W 00000002\nUNIMPLEMENTED VCD RD.L 00000004\n"
                    "UNIMPLEMENTED VCD WR.L 00000004\n");
    emu.BusReset();
    EXPECT_EQ(vcd->GetControl(), 0u);
    // The device is declared after emu and so destroyed before it; it has to be detached while it
    // still exists.
    emu.RemoveDevice(vcd.get());
}
