// The IKAT input controller through the bus: identification replies with their status and
// interrupt control, absolute and relative pointer reports, the echo, LED data, keys and the
// accesses it refuses.
#include "BoardTestSupport.h"

#include "cdi/board/CdiIkatDevice.h"
#include "cdi/board/CdiLeds.h"
#include "cdi/cd/CdiCiapDevice.h"
#include "cdi/cd/CdiDisc.h"
#include "machine/sinks/Disc.h"
#include "machine/sinks/Leds.h"
#include "machine/sinks/Pointer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using script::Irq;
using script::kFault;
using script::kNoIrq;
using script::Op;
using script::ScriptRow;

// Talks to the IKAT as the machine's program would, writing commands to the port registers and
// reading replies back byte by byte. Channel B carries pointer reports, the echo and LED data,
// channel C identification and keys, and channel D disc commands. Host events enter through the
// pointer and keyboard ports, and a drive is attached directly or by the CIAP. A read register
// gives 0xFF when nothing waits, which the tests use to show that a packet has ended or was never
// sent.
constexpr uint32_t kBase = 0x350000;
// All registers sit at odd offsets. Those ending in WR are written and those ending in RD are
// read; the last test expects faults for the opposite use.
constexpr uint32_t PAWR = 0x01, PBWR = 0x03, PCWR = 0x05, PDWR = 0x07;
constexpr uint32_t PARD = 0x09, PBRD = 0x0B, PCRD = 0x0D, PDRD = 0x0F;
constexpr uint32_t PBST = 0x13, PCST = 0x15;
constexpr uint32_t ISR = 0x19, ICTL = 0x1B, YCTL = 0x1D;
// Level 5 and vector 90 repeat the default attributes of AddIkat and have to change with them.
constexpr uint32_t kHeld = Irq(5, 90, true);

class HostPointer : public CPointer {};

class TestLeds : public CLeds {
  public:
    // One byte per LED with no padding between rows, so that Show can copy exactly width times
    // height bytes.
    void Prepare() override { SetBytesPerLine(GetWidth()); }
    void Show(const uint8_t* image) override {
        last.assign(image, image + GetWidth() * GetHeight());
        ++shows;
    }
    std::vector<uint8_t> last;
    int shows = 0;
};

class CdiIkatDeviceTest : public ::testing::Test {
  protected:
    // The bus reset comes after the device is added, so each test starts from reset registers. The
    // answer is null when Add fails, hence the checks in the tests.
    CCdiIkatDevice* AddIkat(const char* attributes = "ver=5A level=5 vec=90") {
        CCdiIkatDevice* ikat =
            m_machine.Add<CCdiIkatDevice>(CCdiIkatDevice::s_classRecord, kBase, attributes);
        m_machine.BusReset();
        return ikat;
    }
    void Run(const std::vector<ScriptRow>& rows) { m_machine.Run(kBase, rows); }
    // Builds one read row per expected byte, all on the same register, since a packet is fetched
    // by reading that register repeatedly.
    std::vector<ScriptRow> Read(uint32_t reg, const std::vector<uint32_t>& bytes) {
        std::vector<ScriptRow> rows;
        for (uint32_t byte : bytes)
            rows.push_back({0, Op::RB, reg, 0, byte});
        return rows;
    }
    // The state is set before the notification, so that the report made from it carries the new
    // position.
    void Move(CCdiIkatDevice* ikat, int x, int y, uint32_t state) {
        m_host.SetState(x, y, state);
        ikat->GetPointerPort().NotifyPointer();
    }

    QuietTraceLevels m_levels;
    ScratchFiler m_files;
    BoardMachine m_machine;
    // Destroyed before the machine, being declared after it, so a test that gives it to the device
    // must take it back.
    HostPointer m_host;
};

TEST_F(CdiIkatDeviceTest, RepliesWithTheirStatus) {
    ASSERT_NE(AddIkat(), nullptr);
    // Status 0x11 means nothing waits and 0x01 that a reply does. It stays 0x01 until the last
    // byte, 0x4D, is read, and ISR drops from 0x20 to 0 with it. A reply is 0xA5, the command,
    // then its data.
    Run({
        {0, Op::RB, PCST, 0,    0x11},
        {0, Op::WB, PCWR, 0xF3, 0   },
        {0, Op::RB, PCST, 0,    0x01},
        {0, Op::RB, ISR,  0,    0x20},
        {0, Op::RB, PCRD, 0,    0xA5},
        {0, Op::RB, PCRD, 0,    0xF3},
        {0, Op::RB, PCRD, 0,    0x4B},
        {0, Op::RB, PCST, 0,    0x01},
        {0, Op::RB, PCRD, 0,    0x4D},
        {0, Op::RB, PCST, 0,    0x11},
        {0, Op::RB, PCRD, 0,    0xFF},
        {0, Op::RB, ISR,  0,    0x00},
    });
    Run({
        {0, Op::WB, PCWR, 0xF0, 0}
    });
    Run(Read(PCRD, {0xA5, 0xF0, 0x5A, 0xFF}));
    Run({
        {0, Op::WB, PCWR, 0xF1, 0}
    });
    Run(Read(PCRD, {0xA5, 0xF1, 0x00}));
    Run({
        {0, Op::WB, PCWR, 0xF2, 0}
    });
    Run(Read(PCRD, {0xA5, 0xF2, 0x00}));
    Run({
        {0, Op::WB, PCWR, 0xF4, 0}
    });
    Run(Read(PCRD, {0xA5, 0xF4, 0x00}));
    Run({
        {0, Op::WB, PCWR, 0xF6, 0}
    });
    Run(Read(PCRD, {0xA5, 0xF6, 0x02, 0xFF}));
    Run({
        {0, Op::WB, PCWR, 0xF7, 0}
    });
    Run(Read(PCRD, {0xA5, 0xF7, 0x00, 0xFF}));
}

TEST_F(CdiIkatDeviceTest, TheVideoStandardAndTestPlugFollowTheSettings) {
    // With these names set, F6 answers 1 instead of 2 and F4 answers 1 instead of 0, compared with
    // the test above.
    CurrentSettingsScope settings({"ntsc", "testplug"});
    ASSERT_NE(AddIkat(), nullptr);
    Run({
        {0, Op::WB, PCWR, 0xF6, 0}
    });
    Run(Read(PCRD, {0xA5, 0xF6, 0x01, 0xFF}));
    Run({
        {0, Op::WB, PCWR, 0xF4, 0}
    });
    Run(Read(PCRD, {0xA5, 0xF4, 0x01}));
}

TEST_F(CdiIkatDeviceTest, TheInterruptFollowsTheControlMask) {
    ASSERT_NE(AddIkat(), nullptr);
    // The mask decides whether a waiting reply interrupts, not whether it is kept: the one to F1
    // waits unseen until bit 0x20 is set. The interrupt then holds through the first two bytes and
    // ends with the third.
    Run({
        {0, Op::WB,  ICTL, 0x02, 0     }, // channel A only
        {0, Op::WB,  PCWR, 0xF1, 0     },
        {0, Op::Irq, 11,   0,    kNoIrq},
        {0, Op::WB,  ICTL, 0x20, 0     }, // channel C: the waiting reply interrupts
        {0, Op::Irq, 11,   0,    kHeld },
        {0, Op::RB,  ICTL, 0,    0x20  },
        {0, Op::RB,  PCRD, 0,    0xA5  },
        {0, Op::RB,  PCRD, 0,    0xF1  },
        {0, Op::Irq, 11,   0,    kHeld },
        {0, Op::RB,  PCRD, 0,    0x00  },
        {0, Op::Irq, 11,   0,    kNoIrq},
    });
}

TEST_F(CdiIkatDeviceTest, AbsoluteAndRelativePointerReports) {
    CCdiIkatDevice* ikat = AddIkat();
    ASSERT_NE(ikat, nullptr);
    ikat->GetPointerPort().SetPointer(&m_host);
    Move(ikat, 767, 559, CPointer::kButton1);
    Run({
        {0, Op::RB, PBRD, 0, 0xFF}
    }); // no reports before ICTL bit 3
    Run({
        {0, Op::WB, ICTL, 0x08, 0}
    }); // reports on: a packet at once
    // The position is scaled so that the far corner, 767 by 559, becomes 1023 by 1023. An absolute
    // packet holds X >> 6 in the first byte, Y >> 6 in the second, then the low six bits of X and
    // of Y, the last with 0x80 added. Button 1 adds 0x20 to the first byte.
    Run(Read(PBRD, {0x6F, 0x0F, 0x3F, 0xBF}));
    // With state bit 3 the second report is relative: 10 scaled units right (X 100 -> 110).
    Move(ikat, 75, 100, 0x8);
    // X 75 * 1023 / 767 gives 100, split into 1 and 0x24; Y 100 * 1023 / 559 gives 183, split into
    // 2 and 0x37, sent as 0xB7.
    Run(Read(PBRD, {0x41, 0x02, 0x24, 0xB7})); // absolute: 100, 183
    Move(ikat, 83, 100, 0x8);
    Run(Read(PBRD, {0x40, 0x0A, 0x00, 0x00}));
    Move(ikat, 60, 120, 0x8 | CPointer::kButton2);
    // Relative steps are eight-bit signed numbers. -30 is 0xE2: its top two bits, 3, go into the
    // first byte and the rest, 0x22, into the second. Y is 36, or 0x24, in the third byte, and
    // button 2 adds 0x10 to the first.
    Run(Read(PBRD, {0x53, 0x22, 0x24, 0x00})); // -30 in X, +36 in Y
    // Too far for a relative packet: absolute, 1023, 219.
    Move(ikat, 767, 120, 0x8);
    // X goes from 80 to 1023, a step of 943 that eight signed bits cannot hold.
    Run(Read(PBRD, {0x4F, 0x03, 0x3F, 0x9B}));
    Move(ikat, 700, 120, 0x8 | 0x4);
    Run(Read(PBRD, {0x42, 0x26, 0x00, 0x00})); // -90 in X
    Run({
        {0, Op::WB, ICTL, 0x00, 0}
    }); // off: the next report starts absolute again
    Run({
        {0, Op::WB, ICTL, 0x08, 0}
    });
    // X 933 splits into 14 and 0x25, and Y 219 into 3 and 0x1B; state bit 2 adds 0x10 to the
    // second byte.
    Run(Read(PBRD, {0x4E, 0x13, 0x25, 0x9B})); // with state bit 2 in the second byte
    ikat->GetPointerPort().SetPointer(nullptr);
}

TEST_F(CdiIkatDeviceTest, EchoLedsAndKeys) {
    m_files.Dir().Write("panel.led", "abcdefghijklmnopqrstuvwx\n");
    CCdiIkatDevice* ikat = AddIkat("leds=panel.led");
    ASSERT_NE(ikat, nullptr);
    TestLeds sink;
    ikat->GetLeds()->SetLeds(&sink);
    // After 0x8D, bytes written to channel B come back on its read register.
    Run({
        {0, Op::WB, PBWR, 0x8D, 0   },
        {0, Op::WB, PBWR, 0x31, 0   },
        {0, Op::RB, PBRD, 0,    0x31},
        {0, Op::WB, PBWR, 0x32, 0   },
        {0, Op::RB, PBST, 0,    0x01},
        {0, Op::RB, PBRD, 0,    0x32},
    });
    // The LED bytes use the same channel as the echo, so the device is put back to its reset state
    // in between.
    ikat->Reset();
    Run({
        {0, Op::WB, PAWR, 0x9A, 0}
    }); // six LED bytes follow on channel B
    for (uint32_t byte : {0u, 0u, 0u, 0u, 0u, 0xC0u})
        Run({
            {0, Op::WB, PBWR, byte, 0}
        });
    // The six bytes cause a single update, and the top two bits of the last byte, 0xC0, light the
    // first two of the 24 LEDs.
    EXPECT_EQ(sink.shows, 1);
    std::vector<uint8_t> lit(24, 0);
    lit[0] = lit[1] = 1;
    EXPECT_EQ(sink.last, lit);
    ikat->GetLeds()->SetLeds(nullptr);

    // A key pressed before command 0x80 is dropped, not queued: the later read finds one packet
    // for 'B', ending in 0x62, the code of 'b'.
    ikat->GetKeyboardPort().NotifyKey('B', CKeyboardPort::kKeyPressed);
    Run({
        {0, Op::RB, PCRD, 0, 0xFF}
    });
    Run({
        {0, Op::WB, PCWR, 0x80, 0}
    });
    ikat->GetKeyboardPort().NotifyKey('B', CKeyboardPort::kKeyPressed);
    Run(Read(PCRD, {0xA0, 0x80, 0x62, 0xFF}));
    ikat->GetKeyboardPort().NotifyKey('1', CKeyboardPort::kKeyPressed);
    Run(Read(PCRD, {0xA2, 0x02, 0xFF}));
}

class LoadedDisc : public CDisc {
  public:
    // At 75 sectors a second, 4500 sectors are one minute, so the disc is ten minutes long.
    LoadedDisc() { SetSize(4500 * 10); }
};

TEST_F(CdiIkatDeviceTest, DiscStatusAndPlayCommandsReachTheDrive) {
    CCdiIkatDevice* ikat = AddIkat("ver=65");
    ASSERT_NE(ikat, nullptr);
    CCdiDisc drive;
    LoadedDisc image;
    ikat->AttachDisc(&drive);
    EXPECT_EQ(drive.GetDriveCode(), 0x365) << "the IKAT with its version";
    drive.SetDisc(&image);
    drive.Tick();
    struct Case {
        uint8_t command;
        std::vector<uint32_t> reply;
    };
    const Case cases[] = {
        {0xB0, {0xB0, 0x00, 0x02, 0x10}}, // disc type of drive code 0x36x
        {0xB1, {0xB1, 0x00, 0x02, 0x00}}, // start time 00:02:00
        {0xB2, {0xB2, 0x20, 0x00, 0x01}}, // drive information
        {0xA1, {0xFF}                  }, // only a version 5x asks this way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.command));
        for (uint32_t byte : {uint32_t(c.command), 0u, 0u, 0u})
            Run({
                {0, Op::WB, PDWR, byte, 0}
            });
        // Nothing may be ready before the drive has ticked; the same register gives the reply
        // afterwards.
        Run(Read(PDRD, {0xFF})); // one sector time later
        drive.Tick();
        Run(Read(PDRD, c.reply));
    }
    for (uint32_t byte : {0xE1u, 0x00u, 0x02u, 0x00u})
        Run({
            {0, Op::WB, PDWR, byte, 0}
        });
    EXPECT_EQ(drive.GetMode(), CCdiDisc::kModeCdi);
    // The last three command bytes are minute, second and frame: 00:02:00 is 2 * 75 = 150.
    EXPECT_EQ(drive.GetAddress(), 150);
    // While the drive runs, B0 asks nothing; the CIAP's report comes on its own.
    for (uint32_t byte : {0xB0u, 0u, 0u, 0u})
        Run({
            {0, Op::WB, PDWR, byte, 0}
        });
    drive.Tick();
    Run(Read(PDRD, {0xFF}));
    // Called here in the CIAP's place; the report can be read at once, without a tick.
    ikat->IkatReportDiscType();
    Run(Read(PDRD, {0xB0, 0x00, 0x02, 0x10}));
    for (uint32_t byte : {0xE0u, 0x00u, 0x04u, 0x05u})
        Run({
            {0, Op::WB, PDWR, byte, 0}
        });
    EXPECT_EQ(drive.GetMode(), CCdiDisc::kModeCdda);
    EXPECT_EQ(drive.GetAddress(), 4 * 75 + 5);
    for (uint32_t byte : {0xC0u, 0u, 0u, 0u})
        Run({
            {0, Op::WB, PDWR, byte, 0}
        });
    EXPECT_EQ(drive.GetMode(), CCdiDisc::kModeToc);
    // The image and the drive are locals that end before the device, so the disc is taken out and
    // the drive detached first.
    drive.SetDisc(nullptr);
    ikat->AttachDisc(nullptr);
}

TEST_F(CdiIkatDeviceTest, AVersion5IkatAsksForTheDiscTypeWithA1) {
    CCdiIkatDevice* ikat = AddIkat("ver=51");
    ASSERT_NE(ikat, nullptr);
    CCdiDisc drive;
    LoadedDisc image;
    ikat->AttachDisc(&drive);
    drive.SetDisc(&image);
    drive.Tick();
    for (uint32_t byte : {0xA1u, 0u, 0u, 0u})
        Run({
            {0, Op::WB, PDWR, byte, 0}
        });
    drive.Tick();
    // The reply to A1 still begins with 0xB0, and its last two bytes differ from those for drive
    // code 0x365.
    Run(Read(PDRD, {0xB0, 0x00, 0x06, 0x0E})); // drive code 0x351
    drive.SetDisc(nullptr);
    ikat->AttachDisc(nullptr);
}

TEST_F(CdiIkatDeviceTest, TheCiapAttachesTheIkatToItsDrive) {
    CCdiIkatDevice* ikat = AddIkat();
    ASSERT_NE(ikat, nullptr);
    auto* ciap = m_machine.Add<CCdiCiapDevice>(CCdiCiapDevice::s_classRecord, 0x360000);
    ASSERT_NE(ciap, nullptr);
    // AddIkat reset the bus before the CIAP existed, so this is the first reset that both devices
    // see.
    m_machine.BusReset();
    ASSERT_EQ(ikat->GetDisc(), ciap->GetDrive());
    EXPECT_EQ(ciap->GetDrive()->GetDriveCode(), 0x35A);
}

TEST_F(CdiIkatDeviceTest, RegistersTracesAndRefusedAccesses) {
    CCdiIkatDevice* ikat = AddIkat();
    ASSERT_NE(ikat, nullptr);
    ikat->SetTraceLevel(2);
    MessageCapture capture;
    Run({
        {0, Op::WB, YCTL, 0x42, 0     },
        {0, Op::WB, PDWR, 0x55, 0     },
        {0, Op::WB, PAWR, 0x80, 0     },
        {0, Op::WB, PAWR, 1,    0     },
        {0, Op::WB, PAWR, 2,    0     },
        {0, Op::WB, PAWR, 3,    0     },
        {0, Op::RB, PAWR, 0,    kFault}, // write registers are not read
        {0, Op::WB, PARD, 0,    kFault}, // read registers are not written
        {0, Op::WB, ISR,  0,    kFault},
        {0, Op::RB, YCTL, 0,    kFault},
        {0, Op::RB, 0x00, 0,    kFault},
        {0, Op::RB, 0x1F, 0,    kFault},
        {0, Op::RW, 0x08, 0,    kFault},
        {0, Op::RB, PDRD, 0,    0xFF  },
    });
    // Port A is traced once its four bytes are complete, port D at its first byte. The refused
    // accesses leave no line, and the unknown command gives no reply.
    EXPECT_EQ(capture.Text(), "IKAT YCTL $42\nIKAT PORT D <= $55\nUNKNOWN IKAT PORT D $55\n"
                              "IKAT PORT A <= $80010203\n");
    CStringFormatter out;
    ikat->FormatAttributes(out, "");
    // The priority was not among the attributes given, and the version comes back in lower case.
    EXPECT_EQ(std::string(out.GetText().GetText()), "prio=11 level=5 vec=90 rw ver=5a");
}

} // namespace
