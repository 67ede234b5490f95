// The SLAVE input and front-panel controller through the bus: identification replies and their
// interrupt, the echo, attenuation, LED data, pointer and key packets, the commands that act on
// the machine, and the accesses it refuses.
#include "BoardTestSupport.h"

#include "cdi/board/CdiLeds.h"
#include "cdi/board/CdiSlaveDevice.h"
#include "cdi/cd/CdiDisc.h"
#include "cdi/cd/CdiDspDevice.h"
#include "machine/sinks/Disc.h"
#include "machine/sinks/Leds.h"
#include "machine/sinks/Pointer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using script::Irq;
using script::kFault;
using script::kNoIrq;
using script::Op;
using script::ScriptRow;

// Drives the controller as a player's program does, by writing command bytes to its four ports and
// reading the replies back, often on another port than the command came in on. Script rows give
// the port, the byte written and the result expected, with interrupt rows between them to follow a
// request from its rise to its end. Host-side events enter through the pointer port, the keyboard
// port and the attached drive, and reach the ports only after a command has switched their reports
// on. An empty port reads 0xFF, which the tests use to show that nothing more was queued.
constexpr uint32_t kBase = 0x340000;
constexpr uint32_t PA = 1, PB = 3, PC = 5, PD = 7;
// Both are level 4, vector 80, as the default attributes set them. The held form is expected while
// a reply is partly read, the other when a pointer packet has just been queued.
constexpr uint32_t kHeld = Irq(4, 80, true);
constexpr uint32_t kRaised = Irq(4, 80);

class HostPointer : public CPointer {};

// A sink that keeps a copy of the last image, so a test can compare it after the call has
// returned. Prepare asks for lines as long as the panel is wide, which makes the image one byte
// per LED with no padding, and Show relies on that when it copies width times height bytes.
class TestLeds : public CLeds {
  public:
    void Prepare() override { SetBytesPerLine(GetWidth()); }
    void Show(const uint8_t* image) override {
        last.assign(image, image + GetWidth() * GetHeight());
        ++shows;
    }
    std::vector<uint8_t> last;
    int shows = 0;
};

// Rows that write the bytes to one port.
std::vector<ScriptRow> Write(uint32_t port, const std::vector<uint8_t>& bytes) {
    // Each row expects 0, the result of a write that is accepted; a refused one would give kFault
    // and fail the script.
    std::vector<ScriptRow> rows;
    for (uint8_t byte : bytes)
        rows.push_back({0, Op::WB, port, byte, 0});
    return rows;
}

class CdiSlaveDeviceTest : public ::testing::Test {
  protected:
    // Adds the device and resets the bus, so every test starts from the reset state. Attributes
    // passed in replace the default text as a whole: a test that gives only its LED file sets no
    // version, level or vector.
    CCdiSlaveDevice* AddSlave(const char* attributes = "ver=2100 level=4 vec=80") {
        CCdiSlaveDevice* slave =
            m_machine.Add<CCdiSlaveDevice>(CCdiSlaveDevice::s_classRecord, kBase, attributes);
        m_machine.BusReset();
        return slave;
    }
    void Run(const std::vector<ScriptRow>& rows) { m_machine.Run(kBase, rows); }

    QuietTraceLevels m_levels;
    ScratchFiler m_files;
    BoardMachine m_machine;
    HostPointer m_host;
};

// The reply is the command byte followed by the version 0x2100 as 0x21 and 0x00. The request must
// outlast the first two reads and end with the third.
TEST_F(CdiSlaveDeviceTest, TheVersionReplyHoldsTheInterruptUntilItsLastByte) {
    ASSERT_NE(AddSlave(), nullptr);
    Run({
        {0, Op::Irq, 11, 0,    kNoIrq},
        {0, Op::WB,  PD, 0xF0, 0     },
        {0, Op::Irq, 11, 0,    kHeld },
        {0, Op::RB,  PC, 0,    0xF0  },
        {0, Op::RB,  PC, 0,    0x21  },
        {0, Op::Irq, 11, 0,    kHeld },
        {0, Op::RB,  PC, 0,    0x00  },
        {0, Op::Irq, 11, 0,    kNoIrq},
        {0, Op::RB,  PC, 0,    0xFF  },
        {0, Op::RB,  PA, 0,    0xFF  }, // nothing waits on the other ports
    });
}

// One byte of the reply is read first, so the reset meets a half-read reply: it has to drop the
// remaining bytes as well as the request.
TEST_F(CdiSlaveDeviceTest, ABusResetWithdrawsTheRequestOfAnUnreadReply) {
    ASSERT_NE(AddSlave(), nullptr);
    Run({
        {0, Op::WB,  PD, 0xF0, 0    },
        {0, Op::RB,  PC, 0,    0xF0 },
        {0, Op::Irq, 11, 0,    kHeld},
    });
    m_machine.BusReset();
    Run({
        {0, Op::Irq, 11, 0, kNoIrq},
        {0, Op::RB,  PC, 0, 0xFF  },
        {0, Op::Irq, 11, 0, kNoIrq},
    });
}

TEST_F(CdiSlaveDeviceTest, IdentificationFollowsTheSettings) {
    struct Case {
        std::initializer_list<const char*> settings;
        // Each value pairs the command byte with its answer, as in 0xF401 for command F4 answered
        // by 01; the rows compare only the low byte with it.
        uint32_t testPlug, standard;
    };
    for (const Case& c : {
             Case{{},                   0xF400, 0xF602},
             Case{{"testplug", "ntsc"}, 0xF401, 0xF601},
             Case{{"pal"},              0xF400, 0xF602}
    }) {
        // The settings are in force before the machine and its device are built, and each case
        // builds its own, so nothing carries over from the case before.
        CurrentSettingsScope settings(c.settings);
        BoardMachine machine;
        ASSERT_NE(machine.Add<CCdiSlaveDevice>(CCdiSlaveDevice::s_classRecord, kBase), nullptr);
        machine.BusReset();
        // F3, F4 and F6 are complete after one byte and answer on port C. A3 needs three more
        // bytes and answers on port D, so its four writes come before the first read.
        machine.Run(kBase, {
                               {0, Op::WB, PD, 0xF3, 0                },
                               {0, Op::RB, PC, 0,    0xF3             },
                               {0, Op::RB, PC, 0,    0x05             },
                               {0, Op::WB, PD, 0xF4, 0                },
                               {0, Op::RB, PC, 0,    0xF4             },
                               {0, Op::RB, PC, 0,    c.testPlug & 0xFF},
                               {0, Op::WB, PD, 0xF6, 0                },
                               {0, Op::RB, PC, 0,    0xF6             },
                               {0, Op::RB, PC, 0,    c.standard & 0xFF},
                               {0, Op::WB, PD, 0xA3, 0                },
                               {0, Op::WB, PD, 0x00, 0                },
                               {0, Op::WB, PD, 0x00, 0                },
                               {0, Op::WB, PD, 0x00, 0                },
                               {0, Op::RB, PD, 0,    0xA3             },
                               {0, Op::RB, PD, 0,    0x77             },
                               {0, Op::RB, PD, 0,    0x00             },
                               {0, Op::RB, PD, 0,    0x00             },
        });
    }
}

TEST_F(CdiSlaveDeviceTest, TheEchoRepeatsEveryByteWithoutEnd) {
    CCdiSlaveDevice* slave = AddSlave();
    ASSERT_NE(slave, nullptr);
    // The 0x80 switches the echo on and is not echoed itself; from then on bytes written to port B
    // are data, whatever their value.
    Run({
        {0, Op::WB, PB, 0x80, 0   },
        {0, Op::WB, PB, 0x55, 0   },
        {0, Op::RB, PB, 0,    0x55},
        {0, Op::WB, PB, 0x66, 0   },
        {0, Op::RB, PB, 0,    0x66},
    });
    // Far more bytes than a command holds: each comes back, the command store stays in bounds.
    for (int i = 0; i < 40; ++i)
        Run({
            {0, Op::WB, PB, uint32_t(i), 0          },
            {0, Op::RB, PB, 0,           uint32_t(i)}
        });
    // After 42 echoed bytes the port still expects just one, so the count does not grow with the
    // echo.
    EXPECT_EQ(slave->GetExpected(1), 1);
}

TEST_F(CdiSlaveDeviceTest, AttenuationTakesItsTopBitsFromTheCommand) {
    CCdiSlaveDevice* slave = AddSlave();
    ASSERT_NE(slave, nullptr);
    slave->SetTraceLevel(2);
    MessageCapture capture;
    Run(Write(PC, {0xC8, 0x00, 0x7F, 0x00, 0x7F})); // no drive yet: only traced
    CCdiDisc drive;
    slave->AttachDisc(&drive);
    // The low four bits of the command become the top bits of the four data bytes, bit 3 for the
    // first and bit 0 for the last. C8 turns 00 7F 00 7F into 80 7F 00 7F; C7 turns 01 02 03 FF
    // into 01 82 83 FF.
    Run(Write(PC, {0xC8, 0x00, 0x7F, 0x00, 0x7F}));
    EXPECT_EQ(drive.GetAttenuation(), 0x807F007Fu) << "left to left muted by bit 3";
    Run(Write(PC, {0xC7, 0x01, 0x02, 0x03, 0xFF}));
    EXPECT_EQ(drive.GetAttenuation(), 0x018283FFu);
    // The first two pairs are equal because the command sent without a drive is decoded and traced
    // like the one that reaches it.
    EXPECT_EQ(capture.Text(), "SLAVE PORT C <= $C8007F007F\nSetAtten $80:$7f:$00:$7f\n"
                              "SLAVE PORT C <= $C8007F007F\nSetAtten $80:$7f:$00:$7f\n"
                              "SLAVE PORT C <= $C7010203FF\nSetAtten $01:$82:$83:$ff\n");
    slave->AttachDisc(nullptr);
}

// A disc image of a size, which is all the drive model needs to count it loaded.
class LoadedDisc : public CDisc {
  public:
    // 45000 sectors are ten minutes of disc, at 75 sectors a second and 4500 a minute.
    LoadedDisc() { SetSize(4500 * 10); }
};

TEST_F(CdiSlaveDeviceTest, DiscStatusAndPlayCommandsReachTheDrive) {
    CCdiSlaveDevice* slave = AddSlave();
    ASSERT_NE(slave, nullptr);
    // Without a drive the commands do nothing.
    Run(Write(PD, {0xB0, 0, 0, 0, 0xE1, 0x00, 0x02, 0x00}));
    CCdiDisc drive;
    LoadedDisc image;
    slave->AttachDisc(&drive);
    EXPECT_EQ(drive.GetDriveCode(), 0x221) << "the SLAVE with the high byte of its version";
    drive.SetDisc(&image);
    drive.Tick(); // the disc change: the SLAVE asked for nothing yet
    Run({
        {0, Op::WB, PD, 0xFA, 0}
    }); // disc replies on
    // The command itself queues nothing. The drive reports at its next tick, so port D must read
    // 0xFF before the tick and hold the four reply bytes after it.
    Run(Write(PD, {0xB0, 0, 0, 0}));
    Run({
        {0, Op::RB, PD, 0, 0xFF}
    }); // one sector time later
    drive.Tick();
    Run({
        {0, Op::RB, PD, 0, 0xB0},
        {0, Op::RB, PD, 0, 0x00},
        {0, Op::RB, PD, 0, 0x02},
        {0, Op::RB, PD, 0, 0x15},
    });
    Run(Write(PD, {0xB1, 0, 0, 0}));
    drive.Tick();
    Run({
        {0, Op::RB, PD, 0, 0xB1},
        {0, Op::RB, PD, 0, 0x00},
        {0, Op::RB, PD, 0, 0x02}, // the data area starts at 00:02:00
        {0, Op::RB, PD, 0, 0x00},
    });
    // Play commands.
    Run(Write(PD, {0xE1, 0x00, 0x02, 0x00}));
    // The three bytes after a play command are minutes, seconds and sectors in BCD: 00 02 00 is 2
    // * 75 = 150. In the next command 01 02 10 gives 4500 + 150 + 10, the 0x10 counting as ten and
    // not sixteen.
    EXPECT_EQ(drive.GetMode(), CCdiDisc::kModeCdi);
    EXPECT_EQ(drive.GetAddress(), 150);
    Run(Write(PD, {0xE0, 0x01, 0x02, 0x10}));
    EXPECT_EQ(drive.GetMode(), CCdiDisc::kModeCdda);
    EXPECT_EQ(drive.GetAddress(), 4500 + 150 + 10);
    Run(Write(PD, {0xC0, 0, 0, 0}));
    EXPECT_EQ(drive.GetMode(), CCdiDisc::kModeToc);
    // With disc replies off the drive's report is not replied.
    Run({
        {0, Op::WB, PD, 0xFB, 0}
    });
    Run(Write(PD, {0xB0, 0, 0, 0}));
    drive.Tick();
    Run({
        {0, Op::RB, PD, 0, 0xFF}
    });
    // The CDIC's TRANS value.
    slave->SlaveTransmit(0x99123456);
    Run({
        {0, Op::RB, PD, 0, 0xA4},
        {0, Op::RB, PD, 0, 0x12},
        {0, Op::RB, PD, 0, 0x34},
        {0, Op::RB, PD, 0, 0x56},
    });
    // The drive and the image are locals and go before the machine that holds the slave, so both
    // links are cut here first.
    drive.SetDisc(nullptr);
    slave->AttachDisc(nullptr);
}

TEST_F(CdiSlaveDeviceTest, TheCdInterfaceAttachesTheSlaveToItsDrive) {
    CCdiSlaveDevice* slave = AddSlave();
    ASSERT_NE(slave, nullptr);
    auto* dsp = m_machine.Add<CCdiDspDevice>(CCdiDspDevice::s_classRecord, 0x360000);
    ASSERT_NE(dsp, nullptr);
    // The slave was added and reset before the CD interface existed; the link is checked after a
    // reset that both devices have seen.
    m_machine.BusReset();
    ASSERT_EQ(slave->GetDisc(), dsp->GetDrive());
    EXPECT_EQ(dsp->GetDrive()->GetDriveCode(), 0x221);
    EXPECT_EQ(FindDiscController(m_machine.emu, "slave"), slave);
}

TEST_F(CdiSlaveDeviceTest, LedDataFollowsOnPortB) {
    // The file has to exist before the device is added, since the attribute that names it is read
    // then.
    m_files.Dir().Write("panel.led", "#16,1\nabcdefghijklmnop\n");
    CCdiSlaveDevice* slave = AddSlave("leds=panel.led");
    ASSERT_NE(slave, nullptr);
    ASSERT_NE(slave->GetLeds(), nullptr);
    EXPECT_EQ(m_machine.emu.FindDataPortByType(&kLedsPortType, 0),
              static_cast<CPort*>(slave->GetLeds()));
    TestLeds sink;
    slave->GetLeds()->SetLeds(&sink);
    slave->SetTraceLevel(2);
    MessageCapture capture;
    // Sixteen bytes follow the command and the sink is shown once, after the last of them. They
    // arrive highest first, and within a byte the top bit has the lowest number: 0x80 in the last
    // byte is LED 0 and 0x01 in the one before it is LED 15. The trace joins the same two as the
    // word 8001.
    std::vector<uint8_t> data(16, 0);
    data[15] = 0x80; // the last byte sent is data byte 0: bit 0
    data[14] = 0x01; // bit 15
    Run(Write(PC, {0xF0}));
    Run(Write(PB, data));
    EXPECT_EQ(sink.shows, 1);
    std::vector<uint8_t> lit(16, 0);
    lit[0] = 1;
    lit[15] = 1;
    EXPECT_EQ(sink.last, lit);
    EXPECT_NE(capture.Text().find("SLAVE PORT B <= $F0:0000:0000:0000:0000:0000:0000:0000:8001\n"),
              std::string::npos)
        << capture.Text();
    slave->GetLeds()->SetLeds(nullptr);
}

TEST_F(CdiSlaveDeviceTest, PointerPackets) {
    CCdiSlaveDevice* slave = AddSlave();
    ASSERT_NE(slave, nullptr);
    slave->GetPointerPort().SetPointer(&m_host);
    m_host.SetState(300, 200, CPointer::kButton1);
    slave->GetPointerPort().NotifyPointer();
    Run({
        {0, Op::Irq, 11, 0, kNoIrq}
    }); // reports are off
    // The packet is built from the state set while reports were off. 300 is 2 * 128 + 44, so the
    // first byte is 0x10 for button 1 plus 2, and the second 0x2C; 200 is 128 + 72, giving 0x01
    // and 0x48. The request changes to the held form once the first byte is read and ends with the
    // fourth.
    Run({
        {0, Op::WB,  PA, 0x83, 0      }, // reports on: a packet at once
        {0, Op::Irq, 11, 0,    kRaised},
        {0, Op::Ack, 11, 0,    kRaised},
        {0, Op::RB,  PA, 0,    0x12   }, // button 1, x bits 7-9
        {0, Op::Irq, 11, 0,    kHeld  },
        {0, Op::RB,  PA, 0,    0x2C   },
        {0, Op::RB,  PA, 0,    0x01   },
        {0, Op::RB,  PA, 0,    0x48   },
        {0, Op::Irq, 11, 0,    kNoIrq },
    });
    m_host.SetState(767, 0, CPointer::kButton2 | 0x4);
    slave->GetPointerPort().NotifyPointer();
    // 767 is 5 * 128 + 127. The first byte adds 0x20 for button 2 and 0x08 for button bit 2 to the
    // 5, giving 0x2D, and 0x7F follows.
    Run({
        {0, Op::RB, PA, 0,    0x2D},
        {0, Op::RB, PA, 0,    0x7F},
        {0, Op::RB, PA, 0,    0x00},
        {0, Op::RB, PA, 0,    0x00},
        {0, Op::WB, PA, 0x84, 0   }, // reports off
    });
    m_host.SetState(10, 10, 0);
    slave->GetPointerPort().NotifyPointer();
    Run({
        {0, Op::RB, PA, 0, 0xFF}
    });
    // The player places the pointer: x from d1 bits 4-6 and d2, y from d1 bits 0-3 and the
    // command's low bits.
    Run(Write(PA, {0xC5, 0x23, 0x45}));
    // From 0x23 and 0x45 x is 2 * 128 + 69 = 325. y takes 3 from 0x23 and the low six bits of
    // 0xC5, so it is 3 * 64 + 5 = 197. The position reaches the host pointer although reports are
    // off.
    EXPECT_EQ(m_host.GetX(), 325);
    EXPECT_EQ(m_host.GetY(), 197);
    slave->GetPointerPort().SetPointer(nullptr);
}

TEST_F(CdiSlaveDeviceTest, KeyPackets) {
    CCdiSlaveDevice* slave = AddSlave();
    ASSERT_NE(slave, nullptr);
    CKeyboardPort& keys = slave->GetKeyboardPort();
    // This press comes before reports are switched on and is lost: it is not queued, and the first
    // case below finds only its own packet.
    keys.NotifyKey('B', CKeyboardPort::kKeyPressed);
    Run({
        {0, Op::RB, PB, 0, 0xFF}
    }); // reports are off
    Run({
        {0, Op::WB, PC, 0x8D, 0}
    });
    struct Case {
        int key;
        int action;
        std::vector<uint32_t> bytes;
    };
    // Letters give A0, a flag byte and the character. The flag byte starts at 0x80; shift adds
    // 0x08, caps lock 0x10, control 0x40 and a release 0x02, with 0 as the character. Shift and
    // caps lock together cancel out, so 'B' arrives as 0x62, the small letter. The digits 0, 3 and
    // 9 use the two-byte A2 packet, whose second byte is 0 on release, while 5 and key 0x25 send
    // nothing.
    const Case cases[] = {
        {'B',                                                          CKeyboardPort::kKeyPressed,  {0xA0, 0x80, 0x62}},
        {'B' | CKeyboardPort::kKeyShift,                               CKeyboardPort::kKeyPressed,  {0xA0, 0x88, 0x42}},
        {'B' | CKeyboardPort::kKeyShift | CKeyboardPort::kKeyCapsLock,
         CKeyboardPort::kKeyPressed,
         {0xA0, 0x98, 0x62}                                                                                           },
        {'Z' | CKeyboardPort::kKeyCtrl,                                CKeyboardPort::kKeyPressed,  {0xA0, 0xC0, 0x7A}},
        {'B',                                                          CKeyboardPort::kKeyReleased, {0xA0, 0x82, 0x00}},
        {'3',                                                          CKeyboardPort::kKeyPressed,  {0xA2, 0x10}      },
        {'0',                                                          CKeyboardPort::kKeyPressed,  {0xA2, 0x04}      },
        {'9',                                                          CKeyboardPort::kKeyReleased, {0xA2, 0x00}      },
        {'5',                                                          CKeyboardPort::kKeyPressed,  {}                },
        {0x25,                                                         CKeyboardPort::kKeyPressed,  {}                },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        keys.NotifyKey(c.key, c.action);
        std::vector<ScriptRow> rows;
        for (uint32_t byte : c.bytes)
            rows.push_back({0, Op::RB, PB, 0, byte});
        // The closing 0xFF proves the packet's exact length, and for a case without bytes it is
        // the whole test.
        rows.push_back({0, Op::RB, PB, 0, 0xFF});
        Run(rows);
    }
}

TEST_F(CdiSlaveDeviceTest, CommandsThatActOnTheMachine) {
    CurrentSettingsScope settings({"bootverbose"});
    CM68kMemory& ram = m_machine.AddRam(0x300000, 0x10000);
    ResetCounter resets;
    // The hook is in place before AddSlave resets the bus, yet the count is 1 at the end: a bus
    // reset does not call it, only the 8A command does.
    m_machine.emu.m_resetHook = &resets;
    ASSERT_NE(AddSlave(), nullptr);
    Run(Write(PA, {0x89}));
    // The two bytes are looked up by their offset in the RAM block, which starts at 0x300000, and
    // not by bus address.
    EXPECT_EQ(ram.PeekByte(0x1400), 0x12);
    EXPECT_EQ(ram.PeekByte(0x1403), 0x34);
    Run(Write(PC, {0x8A}));
    EXPECT_EQ(resets.resets, 1);
    // The counter is a local and goes before the machine, so the emulator must not keep a pointer
    // to it.
    m_machine.emu.m_resetHook = nullptr;
}

TEST_F(CdiSlaveDeviceTest, RepliesTracesAndRefusedAccesses) {
    CCdiSlaveDevice* slave = AddSlave();
    ASSERT_NE(slave, nullptr);
    slave->SetTraceLevel(2);
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceDev, 2);
    Run(Write(PD, {0xA4, 0x01, 0x02, 0x03, 0xF3, 0x99}));
    // The F3 reply still waits on port C, so the F6 reply replaces it. That is traced as
    // OVERWRITE, and the reads below find F6 02 with nothing of F3 in front.
    Run(Write(PD, {0xF6})); // the F3 reply was not read
    // Raised again before the refused accesses, whose bus error messages would otherwise join the
    // expected text.
    SetTraceCategoryLevel(kTraceDev, 3);
    Run({
        {0, Op::RB, PD, 0, 0xA4  },
        {0, Op::RB, PD, 0, 0x01  },
        {0, Op::RB, PD, 0, 0x02  },
        {0, Op::RB, PD, 0, 0x03  },
        {0, Op::RB, PC, 0, 0xF6  },
        {0, Op::RB, PC, 0, 0x02  },
        {0, Op::RB, 0,  0, kFault}, // even offsets
        {0, Op::WB, 2,  0, kFault},
        {0, Op::RW, 0,  0, kFault},
        {0, Op::WL, 0,  0, kFault},
    });
    const std::string own = DeviceLines(capture.Text());
    EXPECT_EQ(own, "SLAVE PORT D <= $A4010203\nSLAVE PORT D => $A4010203\n"
                   "SLAVE PORT D <= $F3\nSLAVE PORT C => $F305\n"
                   "SLAVE PORT D <= $99\nUNKNOWN SLAVE PORT D $99\n"
                   "SLAVE PORT D <= $F6\nSLAVE PORT C => OVERWRITE\nSLAVE PORT C => $F602\n")
        << capture.Text();
}

TEST_F(CdiSlaveDeviceTest, AttributesAndTheirFailures) {
    CCdiSlaveDevice slave;
    CStringScanner version("ver=2100");
    EXPECT_TRUE(slave.ParseAttribute(version));
    EXPECT_EQ(slave.GetVersion(), 0x2100);
    CStringFormatter out;
    slave.FormatAttributes(out, "");
    EXPECT_EQ(std::string(out.GetText().GetText()), "ver=2100");
    CStringScanner missing("leds=nothere.led");
    EXPECT_FALSE(slave.ParseAttribute(missing));
    // A failed attribute leaves the scanner where it began, with the whole text still ahead of the
    // cursor.
    EXPECT_EQ(std::string(missing.GetCursor()), "leds=nothere.led");
    EXPECT_EQ(slave.GetLeds(), nullptr);
    // Kept so that it can be made current again at the end; the block below leaves no locator
    // current.
    CFiler* current = CFiler::GetCurrent();
    {
        CDirFiler gone; // a locator that stops being current when it goes
        gone.MakeCurrent();
    }
    ASSERT_EQ(CFiler::GetCurrent(), nullptr);
    CStringScanner noLocator("leds=panel.led");
    // With no current locator the LED file cannot be looked up, and the attribute has to fail just
    // as it does for a file that is not there.
    EXPECT_FALSE(slave.ParseAttribute(noLocator));
    if (current != nullptr)
        current->MakeCurrent();
}

} // namespace
