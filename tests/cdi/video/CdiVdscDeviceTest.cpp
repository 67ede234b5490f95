// The VDSC: register scripts of {clock, access, offset, value, expected}, display start and mode,
// status bits, interrupts through the LIC or the device's own level, and the CPU clock charge.
#include "ChipsTestSupport.h"

#include "cdi/CdiClasses.h"
#include "cdi/video/CdiVdscDevice.h"
#include "cdi/video/CdiVideo.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/K70cDevice.h"

#include <gtest/gtest.h>

#include <memory>

using namespace script;

namespace {

// Drives the video device through register scripts and its poll slot, and checks status, renderer
// state, interrupt requests and clock charges. VdscMachine puts the device, two RAM areas and, on
// request, the 68070 device on one emulator. Plane programs go into RAM first, then the register
// writes start the display, then the polls scan one line each. Scripts that follow polls take
// emu.m_clock as their time, since the clock has moved on by then.
constexpr uint32_t kBase = 0x4FFFE0;
constexpr uint32_t kLir = 0x80001001;

// Plane A's RAM at 0, plane B's at $200000, the VDSC and optionally the 68070's devices.
class VdscMachine {
  public:
    explicit VdscMachine(bool withLic) {
        m_ramA = MakeMemory(0, 0x80000);
        m_ramB = MakeMemory(0x200000, 0x80000);
        // Field programs start at $400 of each RAM, inside the cleared part, so a test that places
        // none runs on zeros, not on leftover contents.
        std::fill(m_ramA->GetBuffer(), m_ramA->GetBuffer() + 0x40000, 0);
        std::fill(m_ramB->GetBuffer(), m_ramB->GetBuffer() + 0x40000, 0);
        emu.InstallMemory(m_ramA.get());
        emu.InstallMemory(m_ramB.get());
        emu.m_regs[kRegSr] = 0x2700;
        emu.m_stackMode = 1;
        if (withLic) {
            m_container.reset(CreateDevice(&CK70cDevice::s_classRecord, ""));
            m_container->SetBase(0x80000000);
            emu.InstallDevice(m_container.get());
            m_container->Finalize();
        }
        m_vdsc.reset(
            static_cast<CCdiVdscDevice*>(CreateDevice(&CCdiVdscDevice::s_classRecord, "")));
        m_vdsc->SetBase(kBase);
        installed = emu.InstallDevice(m_vdsc.get()) && m_vdsc->Finalize();
        emu.BusReset();
    }
    // Members are destroyed in reverse order, the devices before emu. Detaching them here, while
    // they exist, keeps emu from holding pointers to destroyed devices.
    ~VdscMachine() {
        emu.RemoveDevice(m_vdsc.get());
        if (m_container)
            emu.RemoveDevice(m_container.get());
    }
    CCdiVdscDevice& Vdsc() { return *m_vdsc; }
    CCdiVideo& Video() { return *m_vdsc->GetVideo(); }
    // Stores 32-bit values high byte first, as the 68000 family reads them. The address picks the
    // RAM and is then made relative to it: $200400 becomes offset $400 in plane B's RAM.
    void Words(uint32_t address, std::initializer_list<uint32_t> words) {
        CM68kMemory& ram = address >= 0x200000 ? *m_ramB : *m_ramA;
        uint32_t at = address - ram.GetBase();
        for (uint32_t w : words) {
            for (int shift = 24; shift >= 0; shift -= 8)
                ram.PokeByte(at++, static_cast<uint8_t>(w >> shift));
        }
    }
    const PollEntry* Poll() const {
        for (int i = 0; i < kPollSlots; ++i) {
            const PollEntry* entry = emu.GetPoll(i);
            if (entry != nullptr && entry->handler == m_vdsc.get())
                return entry;
        }
        return nullptr;
    }
    // Runs the next poll and answers the clocks it charged to the CPU.
    uint32_t NextPoll() {
        // The clock goes one past the due time so that the poll is ripe, and is sampled after that
        // jump. The difference therefore holds just what the poll added, such as 384 clocks for an
        // active line of 192 words.
        emu.m_clock = Poll()->due + 1;
        const uint32_t before = emu.m_clock;
        emu.RunPolls();
        return emu.m_clock - before;
    }
    void Polls(int count) {
        for (int i = 0; i < count; ++i)
            NextPoll();
    }

    CM68kEmulator emu;
    bool installed = false;

  private:
    std::unique_ptr<CM68kMemory> m_ramA;
    std::unique_ptr<CM68kMemory> m_ramB;
    std::unique_ptr<CM68kDevice> m_container;
    std::unique_ptr<CCdiVdscDevice> m_vdsc;
};

} // namespace

// The status reads as a byte at the odd address or as a word with $FF above it. A long write
// covers two registers: $00AB00CD at $08 leaves $00AB in DDR2 and $00CD in DCP2.
TEST(CdiVdscDeviceTest, RegistersAfterResetAndBusErrors) {
    QuietTraceLevels quiet;
    VdscMachine m(false);
    ASSERT_TRUE(m.installed);
    EXPECT_STREQ(CCdiVdscDevice::s_classRecord.shortName, "vdsc");
    EXPECT_EQ(CCdiVdscDevice::s_classRecord.extra.defaultMask, 0xFFFFFFE0u);
    RunScript(m.emu, kBase,
              {
                  {0, Op::RW, 0x10, 0,          0xFF00},
                  {0, Op::RW, 0x00, 0,          0xFF00},
                  {0, Op::RB, 0x11, 0,          0x00  },
                  {0, Op::RB, 0x01, 0,          0x00  },
                  {0, Op::RW, 0x12, 0,          kFault}, // registers other than the status: peeks only
                  {0, Op::RW, 0x0A, 0,          kFault},
                  {0, Op::RB, 0x10, 0,          kFault},
                  {0, Op::RL, 0x10, 0,          kFault},
                  {0, Op::WB, 0x13, 0x12,       kFault},
                  {0, Op::WW, 0x06, 0x1234,     kFault},
                  {0, Op::WL, 0x04, 0,          kFault},
                  {0, Op::WW, 0x14, 0x1234,     0     }, // VSR1, DDR1, DCP1 are stored
                  {0, Op::WW, 0x18, 0x0015,     0     },
                  {0, Op::WL, 0x08, 0x00AB00CD, 0     }, // DDR2 and DCP2
    });
    EXPECT_EQ(m.Vdsc().GetChannel(1).vsr, 0x1234);
    EXPECT_EQ(m.Vdsc().GetChannel(1).ddr, 0x0015);
    EXPECT_EQ(m.Vdsc().GetChannel(2).ddr, 0x00AB);
    EXPECT_EQ(m.Vdsc().GetChannel(2).dcp, 0x00CD);
    EXPECT_EQ(m.Vdsc().GetChannel(1).dcr, 0x0000) << "reset clears DCR bits 0-4 of 0x1F";
    EXPECT_EQ(m.emu.ReadWord(kBase + 0x14, AccessFlags::kPeek), 0x1234u);
    EXPECT_EQ(m.emu.ReadWord(kBase + 0x08, AccessFlags::kPeek), 0x00ABu);
}

// No register is written, so the display stays stopped and polls alone change the status. Bit 7 is
// clear after poll 1, set after 51 and clear after 301.
TEST(CdiVdscDeviceTest, DisplayActiveBlinksWhileStopped) {
    QuietTraceLevels quiet;
    VdscMachine m(false);
    m.Polls(1);
    RunScript(m.emu, kBase,
              {
                  {m.emu.m_clock, Op::RB, 0x11, 0, 0x20}
    }); // field 0, inactive
    m.Polls(50);
    RunScript(m.emu, kBase,
              {
                  {m.emu.m_clock, Op::RB, 0x11, 0, 0xA0}
    });
    m.Polls(250);
    RunScript(m.emu, kBase,
              {
                  {m.emu.m_clock, Op::RB, 0x11, 0, 0x20}
    }); // poll 301: off again
}

// Each mode lists fields, lines, first active line, active lines, display width and decode width.
// With CSR1W bit 1 clear, DCR1 bit 14 widens 360 to 384; bit 13 picks 262 lines and bit 12 two
// fields. CSR1W bit 1 moves the active lines from 26-305 to 46-285, which takes 20 off the top and
// 20 off the bottom.
TEST(CdiVdscDeviceTest, ModesFromChannelOne) {
    QuietTraceLevels quiet;
    const struct {
        const char* name;
        uint16_t csr1;
        uint16_t dcr1;
        VideoMode mode;
    } rows[] = {
        {"PAL 384",         0x0000, 0xC300, {1, 312, 26, 280, 384, 384}},
        {"PAL 360",         0x0000, 0x8300, {1, 312, 26, 280, 360, 360}},
        {"NTSC interlaced", 0x0000, 0xF300, {2, 262, 18, 240, 384, 384}},
        {"PAL, CSR bit 1",  0x0002, 0x8300, {1, 312, 46, 240, 360, 384}},
        {"CSR bit 1 and w", 0x0002, 0xC300, {1, 312, 46, 240, 360, 360}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VdscMachine m(false);
        // CSR1W goes first because it is the DCR1 write that starts the display.
        RunScript(m.emu, kBase,
                  {
                      {0, Op::WW, 0x10, row.csr1, 0},
                      {0, Op::WW, 0x12, row.dcr1, 0},
        });
        const VideoMode& mode = m.Video().GetMode();
        EXPECT_EQ(mode.fieldsPerFrame, row.mode.fieldsPerFrame);
        EXPECT_EQ(mode.linesPerField, row.mode.linesPerField);
        EXPECT_EQ(mode.firstActiveLine, row.mode.firstActiveLine);
        EXPECT_EQ(mode.activeLines, row.mode.activeLines);
        EXPECT_EQ(mode.displayWidth, row.mode.displayWidth);
        EXPECT_EQ(mode.decodeWidth, row.mode.decodeWidth);
        EXPECT_TRUE(m.Video().IsRunning());
    }
}

// Plane enables follow DCR bit 9 ($0300 on, $0100 off) and don't wait for the display. The display
// itself depends on DCR1 bit 15: $C300 starts it, $4300 stops it.
TEST(CdiVdscDeviceTest, StartAndStopConditions) {
    QuietTraceLevels quiet;
    VdscMachine m(false);
    RunScript(m.emu, kBase,
              {
                  {0, Op::WW, 0x02, 0x0300, 0}
    }); // DCR2: plane B on
    EXPECT_EQ(m.Video().GetPlane(2).enabled, 1);
    EXPECT_FALSE(m.Video().IsRunning()) << "DCR1 bit 15 is clear";
    RunScript(m.emu, kBase,
              {
                  {0, Op::WW, 0x10, 0xFFFF, 0}
    }); // CSR1W alone never starts
    EXPECT_FALSE(m.Video().IsRunning());
    // This long puts $C300 into its DCR1 half and yet starts nothing; the long at $12 below, with
    // $C300 in its upper half, does.
    RunScript(m.emu, kBase,
              {
                  {0, Op::WL, 0x10, 0x0000C300, 0}
    }); // CSR1W and DCR1, no channel
    EXPECT_FALSE(m.Video().IsRunning());
    RunScript(m.emu, kBase,
              {
                  {0, Op::WL, 0x12, 0xC300FFFF, 0}
    }); // DCR1 and VSR1
    EXPECT_TRUE(m.Video().IsRunning());
    EXPECT_EQ(m.Video().GetPlane(1).enabled, 1);
    EXPECT_EQ(m.Vdsc().GetChannel(1).vsr, 0xFFFF);
    RunScript(m.emu, kBase,
              {
                  {0, Op::WW, 0x12, 0x4300, 0}
    }); // bit 15 off: stop
    EXPECT_FALSE(m.Video().IsRunning());
    RunScript(m.emu, kBase,
              {
                  {0, Op::WW, 0x02, 0x0100, 0}
    });
    EXPECT_EQ(m.Video().GetPlane(2).enabled, 0);
}

// DCR1 bit 12 gives a frame two fields of 312 lines. The status is read after 312, 314 and 625
// polls: 625 is 2 * 312 + 1, the first line of field 0 again, so bit 5 is set once more.
TEST(CdiVdscDeviceTest, FieldBitAlternatesWhenInterlaced) {
    QuietTraceLevels quiet;
    VdscMachine m(false);
    RunScript(m.emu, kBase,
              {
                  {0, Op::WW, 0x12, 0x9300, 0}
    }); // PAL interlaced
    m.Polls(312);
    RunScript(m.emu, kBase,
              {
                  {m.emu.m_clock, Op::RB, 0x11, 0, 0x20}
    }); // line 311 of field 0
    m.Polls(1);
    EXPECT_EQ(m.Video().GetField(), 1);
    m.Polls(1);
    RunScript(m.emu, kBase,
              {
                  {m.emu.m_clock, Op::RB, 0x11, 0, 0x00}
    }); // field 1
    m.Polls(311);
    RunScript(m.emu, kBase,
              {
                  {m.emu.m_clock, Op::RB, 0x11, 0, 0x20}
    });
}

// Runs the same steps over both interrupt routes. Both planes raise "int" in one line, but slot 7
// holds a single request, so the status bits are what tells the planes apart.
TEST(CdiVdscDeviceTest, InterruptsThroughTheLicOrTheOwnLevel) {
    QuietTraceLevels quiet;
    for (bool lic : {true, false}) {
        SCOPED_TRACE(lic ? "through the LIC" : "own level");
        VdscMachine m(lic);
        if (lic)
            m.emu.WriteDataByte(kLir, 0x40); // input 1 at level 4
        else
            m.Vdsc().SetInterrupt(7, 5, 0x50);
        m.emu.m_interrupts[7] = InterruptRequest{};
        // Plane A's field program: "int", then the pixel data; plane B's: "int" too.
        m.Words(0x400, {0x60000000, 0x50001000});
        m.Words(0x200400, {0x60000000, 0x50201000});
        RunScript(m.emu, kBase,
                  {
                      {0, Op::WW, 0x02, 0x0300, 0},
                      {0, Op::WW, 0x12, 0xC300, 0},
        });
        m.NextPoll();
        // Through the LIC the vector is 56 plus the level, so level 4 gives 60; the own level uses
        // the vector passed to SetInterrupt.
        const uint32_t expected = lic ? Irq(4, 60) : Irq(5, 0x50);
        RunScript(m.emu, kBase,
                  {
                      {m.emu.m_clock, Op::Irq, 7,    0, expected},
                      {m.emu.m_clock, Op::RB,  0x01, 0, 0x06    }, // plane A bit 2, plane B bit 1
                      {m.emu.m_clock, Op::RB,  0x01, 0, 0x00    }, // reported once
                      {m.emu.m_clock, Op::Ack, 7,    0, 0       },
                      {m.emu.m_clock, Op::Irq, 7,    0, kNoIrq  },
        });
        // Masked by both CSRW bit 15: the status bits still set, no request.
        RunScript(m.emu, kBase,
                  {
                      {m.emu.m_clock, Op::WW, 0x10, 0x8000, 0},
                      {m.emu.m_clock, Op::WW, 0x00, 0x8000, 0},
        });
        m.Polls(312);
        RunScript(m.emu, kBase,
                  {
                      {m.emu.m_clock, Op::Irq, 7,    0, kNoIrq},
                      {m.emu.m_clock, Op::RW,  0x00, 0, 0xFF06},
                      {m.emu.m_clock, Op::RW,  0x00, 0, 0xFF00},
        });
    }
}

TEST(CdiVdscDeviceTest, ScanCostIsChargedToTheCpuClock) {
    QuietTraceLevels quiet;
    VdscMachine m(false);
    // Plane A: clut8 at 384 pixels, 192 words a line; plane B stays off.
    m.Words(0x400, {0xC0000001, 0x78000400, 0xD9000000, 0x50001000});
    RunScript(m.emu, kBase,
              {
                  {0, Op::WW, 0x12, 0xC300, 0}
    });
    EXPECT_EQ(m.NextPoll(), 2u * 2 * 4) << "line 0: four fetches of plane A's field program";
    for (int line = 1; line < 26; ++line)
        EXPECT_EQ(m.NextPoll(), 0u) << line;
    EXPECT_EQ(m.Video().GetLine(), 26);
    EXPECT_EQ(m.Video().GetMode().decodeWidth, 384);
    EXPECT_EQ(m.NextPoll(), 2u * 192) << "an active line";
    EXPECT_EQ(m.Video().GetPlane(1).fetchWords, 192u);
    EXPECT_EQ(m.Video().GetPlane(1).lineVsr, 0x1000u);
    // The charge comes back after peek mode ends, which shows that the mode suppressed it and not
    // the end of the picture.
    m.emu.SetAccessMode(AccessFlags::kPeek);
    EXPECT_EQ(m.NextPoll(), 0u) << "not charged in peek mode";
    m.emu.SetAccessMode(0);
    EXPECT_EQ(m.NextPoll(), 2u * 192);
}
