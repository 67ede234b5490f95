// The two-chip boards: vsr and vsd glue with their VSC chips, as register scripts, the display
// conditions of each board, status and interrupts of the chips, and a board with a chip missing.
#include "ChipsTestSupport.h"

#include "cdi/video/CdiVideo.h"
#include "cdi/video/CdiVscDevice.h"
#include "cdi/video/CdiVsdDevice.h"
#include "cdi/video/CdiVsrDevice.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/K70cDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace script;

namespace {

// Tests a board device whose picture comes from two separate VSC chips, one for each plane, at
// fixed addresses. BoardMachine builds board and chips on one emulator; the board provides the
// renderer and the poll, so stepping its poll scans for both chips. Scripts address the board or a
// chip by its base, and status is read from the chip itself. The vsr board needs DCR bit 4 in both
// chips before the display runs, while on the vsd board two bits of chip A are enough.
constexpr uint32_t kBoard = 0x1FFF00;
constexpr uint32_t kChipA = CCdiVsrDevice::kChipABase;
constexpr uint32_t kChipB = CCdiVsrDevice::kChipBBase;

// The flags choose which chips exist, so a board with one chip can be built too; lic adds the
// 68070 device as an interrupt route.
class BoardMachine {
  public:
    BoardMachine(const ClassRecord& board, bool chipA, bool chipB, bool lic = false) {
        m_ram = MakeMemory(0, 0x100000);
        std::fill(m_ram->GetBuffer(), m_ram->GetBuffer() + 0x80000, 0);
        emu.InstallMemory(m_ram.get());
        emu.m_regs[kRegSr] = 0x2700;
        emu.m_stackMode = 1;
        if (lic) {
            m_container.reset(CreateDevice(&CK70cDevice::s_classRecord, ""));
            m_container->SetBase(0x80000000);
            emu.InstallDevice(m_container.get());
            m_container->Finalize();
        }
        m_board.reset(static_cast<CCdiVsrDevice*>(CreateDevice(&board, "")));
        m_board->SetBase(kBoard);
        emu.InstallDevice(m_board.get());
        // The board is finalized before a chip is installed, so it has to find the chips later;
        // the bus reset below is the first one with them in place.
        built = m_board->Finalize();
        for (bool present : {chipA, chipB}) {
            if (!present)
                continue;
            auto* chip =
                static_cast<CCdiVscDevice*>(CreateDevice(&CCdiVscDevice::s_classRecord, ""));
            // With both flags the bases are A, then B. With chipB alone the list is empty as well,
            // but the test of chipA still sends the chip to B.
            chip->SetBase(m_chips.empty() && chipA ? kChipA : kChipB);
            emu.InstallDevice(chip);
            m_chips.emplace_back(chip);
        }
        emu.BusReset();
    }
    // The devices are detached while they exist, since these members are destroyed before emu.
    ~BoardMachine() {
        for (auto& chip : m_chips)
            emu.RemoveDevice(chip.get());
        emu.RemoveDevice(m_board.get());
        if (m_container)
            emu.RemoveDevice(m_container.get());
    }
    CCdiVsrDevice& Board() { return *m_board; }
    CCdiVideo& Video() { return *m_board->GetVideo(); }
    CCdiVscDevice* Chip(uint32_t base) {
        return dynamic_cast<CCdiVscDevice*>(emu.FindDeviceByBase(base));
    }
    void Polls(int count) {
        const PollEntry* poll = nullptr;
        for (int i = 0; i < kPollSlots; ++i) {
            const PollEntry* entry = emu.GetPoll(i);
            if (entry != nullptr && entry->handler == m_board.get())
                poll = entry;
        }
        // The slot is looked up once, but due is read again in each round: RunPolls moves it on,
        // and the clock then jumps to one past the new time.
        for (int i = 0; i < count; ++i) {
            emu.m_clock = poll->due + 1;
            emu.RunPolls();
        }
    }

    CM68kEmulator emu;
    bool built = false;

  private:
    std::unique_ptr<CM68kMemory> m_ram;
    std::unique_ptr<CM68kDevice> m_container;
    std::unique_ptr<CCdiVsrDevice> m_board;
    std::vector<std::unique_ptr<CCdiVscDevice>> m_chips;
};

} // namespace

// The masks give the window sizes: $FFFFFFC0 is 64 bytes, $FFFFFFE0 is 32 and $FFFFFFFF a single
// byte.
TEST(CdiVsrDeviceTest, ClassRecords) {
    const struct {
        const ClassRecord* record;
        const char* keyword;
        const char* description;
        uint32_t mask;
    } rows[] = {
        {&CCdiVsrDevice::s_classRecord, "vsr", "CD-i VSR", 0xFFFFFFC0},
        {&CCdiVsdDevice::s_classRecord, "vsd", "CD-i VSD", 0xFFFFFFFF},
        {&CCdiVscDevice::s_classRecord, "vsc", "CD-i VSC", 0xFFFFFFE0},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(row.record->shortName, row.keyword);
        EXPECT_STREQ(row.record->description, row.description);
        EXPECT_EQ(row.record->extra.defaultMask, row.mask);
        EXPECT_EQ(row.record->kind, ClassKind::kDevice);
    }
}

// On vsr the word at 0 is the control register; byte accesses and other words read as ones or
// leave it unchanged, up to the last word of the window at $3E, and longs fault. On vsd the byte
// write passes and the other accesses tried fault.
TEST(CdiVsrDeviceTest, VsrAndVsdRegisters) {
    QuietTraceLevels quiet;
    BoardMachine vsr(CCdiVsrDevice::s_classRecord, true, true);
    ASSERT_TRUE(vsr.built);
    RunScript(vsr.emu, kBoard,
              {
                  {0, Op::RW, 0x00, 0,      0x0000},
                  {0, Op::WW, 0x00, 0x1234, 0     },
                  {0, Op::RW, 0x00, 0,      0x1234},
                  {0, Op::RB, 0x00, 0,      0xFF  },
                  {0, Op::RB, 0x11, 0,      0xFF  },
                  {0, Op::WB, 0x03, 0x56,   0     },
                  {0, Op::RW, 0x02, 0,      0xFFFF},
                  {0, Op::WW, 0x3E, 0x1111, 0     },
                  {0, Op::RL, 0x00, 0,      kFault},
                  {0, Op::WL, 0x00, 0,      kFault},
    });
    EXPECT_EQ(vsr.Board().GetControl(), 0x1234);
    BoardMachine vsd(CCdiVsdDevice::s_classRecord, true, true);
    RunScript(vsd.emu, kBoard,
              {
                  {0, Op::WB, 0x00, 0xA5, 0     },
                  {0, Op::RB, 0x00, 0,    kFault},
                  {0, Op::RW, 0x00, 0,    kFault},
                  {0, Op::WW, 0x00, 0,    kFault},
                  {0, Op::RL, 0x00, 0,    kFault},
    });
    EXPECT_EQ(vsd.Board().GetControl(), 0xA5);
}

// The capture starts before the board is built, so the text can hold set-up lines too; the checks
// look for single lines instead of comparing the whole.
TEST(CdiVsrDeviceTest, UnimplementedVsrAccessesAreTraced) {
    TraceLevelGuard guard;
    TraceLevelGuard::Quiet();
    SetTraceCategoryLevel(kTraceDev, 2);
    MessageCapture capture;
    BoardMachine vsr(CCdiVsrDevice::s_classRecord, true, true);
    RunScript(vsr.emu, kBoard,
              {
                  {0, Op::RB, 0x05, 0,      0xFF},
                  {0, Op::WW, 0x08, 0xBEEF, 0   },
    });
    vsr.emu.ReadDataByte(kBoard + 6, AccessFlags::kPeek);
    const std::string text = DeviceLines(capture.Text());
    EXPECT_NE(text.find("UNIMPLEMENTED VSR RD.B 00000005\n"), std::string::npos) << text;
    EXPECT_NE(text.find("UNIMPLEMENTED VSR WR.W 00000008 <= BEEF\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("00000006"), std::string::npos) << "peeks are not traced";
}

// The status at 0 reads as a byte at the odd address or as a word. Writes have to be words: a byte
// or long write faults, and so does a word at $06.
TEST(CdiVsrDeviceTest, ChipRegistersAndStatus) {
    QuietTraceLevels quiet;
    BoardMachine m(CCdiVsrDevice::s_classRecord, true, true);
    EXPECT_EQ(m.Chip(kChipA)->ChipLetter(), 'A');
    EXPECT_EQ(m.Chip(kChipB)->ChipLetter(), 'B');
    RunScript(m.emu, kChipA,
              {
                  {0, Op::RB, 0x01, 0,      0x00  },
                  {0, Op::RW, 0x00, 0,      0x0000},
                  {0, Op::WW, 0x04, 0x1111, 0     },
                  {0, Op::WW, 0x08, 0x2222, 0     },
                  {0, Op::WW, 0x0A, 0x3333, 0     },
                  {0, Op::RB, 0x00, 0,      kFault},
                  {0, Op::RW, 0x02, 0,      kFault},
                  {0, Op::RL, 0x00, 0,      kFault},
                  {0, Op::WB, 0x01, 0,      kFault},
                  {0, Op::WW, 0x06, 0,      kFault},
                  {0, Op::WL, 0x00, 0,      kFault},
    });
}

// Chip B's DCR bit 4 turns plane 2 on at once, but the display waits for the same bit in chip A.
// Clearing chip B's bit stops it again although chip A's is still set.
TEST(CdiVsrDeviceTest, VsrDisplayNeedsBothChips) {
    QuietTraceLevels quiet;
    BoardMachine m(CCdiVsrDevice::s_classRecord, true, true);
    RunScript(m.emu, kChipB,
              {
                  {0, Op::WW, 0x02, 0x0010, 0}
    });
    EXPECT_EQ(m.Video().GetPlane(2).enabled, 1);
    EXPECT_FALSE(m.Video().IsRunning()) << "chip A's DCR bit 4 is clear";
    RunScript(m.emu, kChipA,
              {
                  {0, Op::WW, 0x00, 0x0002, 0},
                  {0, Op::WW, 0x02, 0x0010, 0},
    });
    EXPECT_TRUE(m.Video().IsRunning());
    const VideoMode& mode = m.Video().GetMode();
    EXPECT_EQ(mode.linesPerField, 312);
    EXPECT_EQ(mode.firstActiveLine, 46);
    EXPECT_EQ(mode.activeLines, 240);
    EXPECT_EQ(mode.displayWidth, 360);
    EXPECT_EQ(mode.decodeWidth, 360);
    RunScript(m.emu, kChipA,
              {
                  {0, Op::WW, 0x02, 0x1010, 0}
    }); // NTSC from this chip's DCR
    EXPECT_EQ(m.Video().GetMode().linesPerField, 262);
    EXPECT_EQ(m.Video().GetMode().firstActiveLine, 18);
    RunScript(m.emu, kChipB,
              {
                  {0, Op::WW, 0x02, 0x0000, 0}
    });
    EXPECT_FALSE(m.Video().IsRunning());
    EXPECT_EQ(m.Video().GetPlane(2).enabled, 0);
}

// DCR bit 4 and CSR bit 14 of chip A decide, and chip B is not written at all. Clearing CSR bit 14
// stops the display with the DCR unchanged.
TEST(CdiVsrDeviceTest, VsdDisplayRunsOnChipACsrBit14) {
    QuietTraceLevels quiet;
    BoardMachine m(CCdiVsdDevice::s_classRecord, true, true);
    RunScript(m.emu, kChipA,
              {
                  {0, Op::WW, 0x02, 0x0010, 0}
    });
    EXPECT_FALSE(m.Video().IsRunning());
    RunScript(m.emu, kChipA,
              {
                  {0, Op::WW, 0x00, 0x4000, 0}
    });
    EXPECT_TRUE(m.Video().IsRunning()) << "CSR bit 14 with DCR bit 4 already set";
    EXPECT_EQ(m.Video().GetMode().displayWidth, 384);
    RunScript(m.emu, kChipA,
              {
                  {0, Op::WW, 0x00, 0x0000, 0}
    });
    EXPECT_FALSE(m.Video().IsRunning());
}

// The chip sets its status bit on all three routes; the route decides whether a request reaches
// slot 7, and at which level. With neither a level nor the LIC the status still reads $02, but no
// request appears.
TEST(CdiVsrDeviceTest, StatusAndInterruptsOfTheChips) {
    QuietTraceLevels quiet;
    for (int route = 0; route < 3; ++route) { // own level, LIC, neither
        SCOPED_TRACE(route);
        BoardMachine m(CCdiVsrDevice::s_classRecord, true, true, route == 1);
        CCdiVscDevice* chipA = m.Chip(kChipA);
        if (route == 0)
            chipA->SetInterrupt(7, 3, 0x70);
        if (route == 1)
            m.emu.WriteDataByte(0x80001001, 0x20); // LIC input 1 at level 2
        m.emu.m_interrupts[7] = InterruptRequest{};
        // Plane A's field program raises "int".
        m.emu.WriteLong(0x400, 0x60000000);
        m.emu.WriteLong(0x404, 0x50001000);
        RunScript(m.emu, kChipB,
                  {
                      {0, Op::WW, 0x02, 0x0010, 0}
        });
        RunScript(m.emu, kChipA,
                  {
                      {0, Op::WW, 0x02, 0x0010, 0}
        });
        m.Polls(1);
        // The LIC vector is 56 plus the level, so level 2 gives 58.
        const uint32_t expected = route == 0 ? Irq(3, 0x70) : route == 1 ? Irq(2, 58) : kNoIrq;
        RunScript(m.emu, kChipA,
                  {
                      {m.emu.m_clock, Op::Irq, 7,    0,      expected},
                      {m.emu.m_clock, Op::RB,  0x01, 0,      0x02    }, // interrupt, display not active
                      {m.emu.m_clock, Op::RB,  0x01, 0,      0x00    },
                      {m.emu.m_clock, Op::Ack, 7,    0,      0       },
                      {m.emu.m_clock, Op::WW,  0x00, 0x8000, 0       }, // CSR bit 15 masks the request
        });
        m.Polls(312);
        RunScript(m.emu, kChipA,
                  {
                      {m.emu.m_clock, Op::Irq, 7,    0, kNoIrq},
                      {m.emu.m_clock, Op::RW,  0x00, 0, 0x0002},
        });
        EXPECT_TRUE(m.Video().IsRunning()) << "the CSR write kept both display conditions";
    }
}

TEST(CdiVsrDeviceTest, DisplayActiveFollowsTheActiveLines) {
    QuietTraceLevels quiet;
    BoardMachine m(CCdiVsrDevice::s_classRecord, true, true);
    m.Polls(1);
    RunScript(m.emu, kChipB,
              {
                  {m.emu.m_clock, Op::RB, 0x01, 0, 0x00}
    });
    m.Polls(50);
    RunScript(m.emu, kChipB,
              {
                  {m.emu.m_clock, Op::RB, 0x01, 0, 0x80}
    }); // blinking while stopped
    RunScript(m.emu, kChipB,
              {
                  {m.emu.m_clock, Op::WW, 0x02, 0x0010, 0}
    });
    RunScript(m.emu, kChipA,
              {
                  {m.emu.m_clock, Op::WW, 0x02, 0x0010, 0}
    });
    m.Polls(27); // lines 0-26: line 26 is the first active one
    RunScript(m.emu, kChipA,
              {
                  {m.emu.m_clock, Op::RB, 0x01, 0, 0x80}
    });
    m.Polls(1);
    EXPECT_EQ(m.Video().GetLine(), 28);
}

TEST(CdiVsrDeviceTest, AMissingChipIsReportedOnceAndKeepsTheDisplayOff) {
    TraceLevelGuard guard;
    TraceLevelGuard::Quiet();
    MessageCapture capture;
    BoardMachine m(CCdiVsrDevice::s_classRecord, true, false);
    // The constructor has already reset the bus once. This second reset must not repeat the
    // message, and equal results from find and rfind prove a single occurrence.
    m.emu.BusReset();
    const std::string text = capture.Text();
    const std::string line = "vsr: no VSC chip at $1FFFC0, the display stays off\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line)) << "once";
    RunScript(m.emu, kChipA,
              {
                  {0, Op::WW, 0x02, 0x0010, 0}
    });
    EXPECT_FALSE(m.Video().IsRunning());
    EXPECT_EQ(m.Board().GetChipB(), nullptr);
    // Chip B is null here, so the polls have to get by without it.
    m.Polls(400); // polls pass line status to the one chip only
}
