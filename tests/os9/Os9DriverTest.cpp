// The driver hooks: the pointer hook as the machine's pointer port and its calls, the keyboard
// hook's static-storage check, the video and CD hooks on boards with and without the devices,
// their traces, and the CD hook's disc times and play fields.
#include "Os9TestSupport.h"
#include "cdi/cd/CdiDisc.h"
#include "cdi/video/CdiVideo.h"
#include "machine/InputTestSupport.h"
#include "machine/sinks/Disc.h"
#include "machine/sinks/Pointer.h"
#include "os9/Os9Cddrv.h"
#include "os9/Os9UcmDrivers.h"
#include "os9/Os9Vddrv.h"

#include <gtest/gtest.h>

using namespace os9test;

namespace {

// A host pointer that remembers where the machine moved its cursor.
class HostPointer : public CPointer {
  public:
    // Records the position but does not change the host's state, so a move ordered by the machine
    // is not reported back as host input.
    void MoveCursor(int32_t x, int32_t y) override {
        cursorX = x;
        cursorY = y;
    }
    // -1 stands for a cursor that was not moved; the positions the tests expect are positive.
    int32_t cursorX = -1;
    int32_t cursorY = -1;
};

// Looks for a poll of this handler with exactly this period. Empty slots are skipped and do not
// end the search, so gaps in the table do no harm.
bool HasPoll(CM68kEmulator& emu, const CM68kHandler* handler, uint32_t period) {
    for (int i = 0; i < kPollSlots; ++i) {
        const PollEntry* poll = emu.GetPoll(i);
        if (poll != nullptr && poll->handler == handler && poll->period == period)
            return true;
    }
    return false;
}

// Ignores the period, so a false result means the handler has no poll at all, not merely one with
// another period.
bool HasAnyPoll(CM68kEmulator& emu, const CM68kHandler* handler) {
    for (int i = 0; i < kPollSlots; ++i) {
        const PollEntry* poll = emu.GetPoll(i);
        if (poll != nullptr && poll->handler == handler)
            return true;
    }
    return false;
}

class Os9PointerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion here skips the test body, but TearDown still runs; that is why it
        // tests pointer for null.
        ASSERT_TRUE(machine.built);
        pointer = machine.Hook<COs9PtdrvModule>("ptdrv");
        ASSERT_NE(pointer, nullptr);
        pointer->SetPointer(&host);
    }
    // Members are destroyed in reverse order, so host goes before machine. Without the detach the
    // hook would still hold a pointer to a destroyed host while the machine is taken down.
    void TearDown() override {
        if (pointer != nullptr)
            pointer->SetPointer(nullptr);
    }
    // GetStat or SetStat (entry 3 or 4) with d1.w, d2.w and d3; true when it returned.
    bool Stat(int entry, uint32_t d1, uint32_t d2, uint32_t d3 = 0) {
        // The high word is a marker: a call that returns a word in d0 must leave 0x1234 standing,
        // and the 7 below it must be replaced.
        machine.emu.m_regs[kRegD0] = 0x12340007;
        machine.emu.m_regs[kRegD0 + 1] = d1;
        machine.emu.m_regs[kRegD0 + 2] = d2;
        machine.emu.m_regs[kRegD0 + 3] = d3;
        // Goes through the entry's stub, as a call from OS-9 code would, and not straight to a C++
        // method of the hook.
        return machine.Call(pointer->GetStubAddress(pointer->FindCallRow(0, entry), 0));
    }
    // GetStat with code 0x59 and function 0, the query that returns the buttons in d0.w and the
    // position in d1.
    bool Coord() { return Stat(3, 0x59, 0); }
    uint32_t D0() const { return machine.emu.m_regs[kRegD0]; }
    uint32_t D1() const { return machine.emu.m_regs[kRegD0 + 1]; }
    // Bit 0 of the status register is the 68000's carry flag, which OS-9 sets to report an error.
    bool Carry() const { return (machine.emu.m_regs[kRegSr] & 1) != 0; }

    HookTraceLevels levels;
    Os9Machine machine;
    HostPointer host;
    COs9PtdrvModule* pointer = nullptr;
};

} // namespace

TEST_F(Os9PointerTest, CoordinatesCountFromTheOrigin) {
    struct Case {
        int32_t x, y;
        uint32_t buttons;
        uint32_t origin; // PtOrg's d3
        uint32_t state;  // d0.w
        uint32_t coord;  // d1
    };
    // The position is the host's minus the origin, x in the high word, and does not go below 0:
    // 100 - 20 = 80, but 50 - 60 gives 0. In the state word, host button bits 0 and 1 stay in
    // place and bit 2 appears as bit 15, so 5 becomes $8001 and 6 becomes $8002.
    const Case cases[] = {
        {100, 50,  5, (20 << 16) | 60,  0x8001, 80u << 16         },
        {100, 50,  6, 0,                0x8002, (100u << 16) | 50 },
        {10,  10,  0, (20 << 16) | 5,   0,      5                 },
        {300, 200, 7, (44 << 16) | 100, 0x8003, (256u << 16) | 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // The hook lives through all rows, so each row sets its own origin first, including the
        // row whose origin is 0.
        ASSERT_TRUE(Stat(4, 0x59, 4, c.origin)); // PtOrg
        host.SetState(c.x, c.y, c.buttons);
        pointer->NotifyPointer();
        // Capturing starts after PtOrg, so the text searched belongs to the coordinate query.
        MessageCapture capture;
        ASSERT_TRUE(Coord());
        EXPECT_EQ(D0(), 0x12340000 | c.state) << "the high word stays";
        EXPECT_EQ(D1(), c.coord);
        EXPECT_NE(capture.Text().find(CFormatStr("PTDRV PT_Coord => State=$%X Coord=%d:%d", c.state,
                                                 c.coord >> 16, c.coord & 0xFFFF)
                                          .GetText()),
                  std::string::npos)
            << capture.Text();
    }
}

TEST_F(Os9PointerTest, PositionSetByOs9MovesTheHostCursor) {
    MessageCapture capture;
    ASSERT_TRUE(Stat(4, 0x59, 4, (16 << 16) | 32)); // PtOrg 16:32
    ASSERT_TRUE(Stat(4, 0x59, 3, (5 << 16) | 6));   // PtPos 5:6
    // PtPos counts from the origin while the hook and the host cursor use absolute positions: 16 +
    // 5 = 21 and 32 + 6 = 38.
    EXPECT_EQ(pointer->GetPointerX(), 21);
    EXPECT_EQ(pointer->GetPointerY(), 38);
    EXPECT_EQ(host.cursorX, 21);
    EXPECT_EQ(host.cursorY, 38);
    // Reading back subtracts the origin again and gives the 5:6 that was set, with no notification
    // from the host in between.
    ASSERT_TRUE(Coord());
    EXPECT_EQ(D1(), (5u << 16) | 6);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("PTDRV PT_Org Org=16:32"), std::string::npos);
    EXPECT_NE(text.find("PTDRV PT_Pos Pos=5:6"), std::string::npos);
}

TEST_F(Os9PointerTest, ResetClearsOriginPositionAndButtons) {
    host.SetState(100, 50, 5);
    pointer->NotifyPointer();
    ASSERT_TRUE(Stat(4, 0x59, 4, (3 << 16) | 4));
    ASSERT_TRUE(machine.emu.ResetCpu());
    // The origin is checked by itself, because coordinates cannot show it: position 0 less a
    // leftover origin of 3 would also be reported as 0.
    EXPECT_EQ(pointer->GetOriginX(), 0);
    ASSERT_TRUE(Coord());
    // Masked because Stat loads a marker into the high word, which the query leaves alone.
    EXPECT_EQ(D0() & 0xFFFF, 0u);
    EXPECT_EQ(D1(), 0u);
}

TEST_F(Os9PointerTest, OtherCallsAreRefusedOrAccepted) {
    struct Case {
        int entry;
        uint32_t d1, d2;
        bool refused;
        const char* trace; // null: none
    };
    // Refused rows carry no trace text. An accepted row must have one, because it goes straight
    // into find, which does not take null.
    const Case cases[] = {
        {3, 0x59, 1, true,  nullptr                  }, // GetStat SS_PT function 1: no such row
        {3, 0x00, 0, true,  nullptr                  }, // GetStat of another code
        {4, 0x59, 9, true,  nullptr                  }, // SetStat SS_PT of an unknown function
        {1, 0,    0, true,  nullptr                  }, // Read
        {2, 0,    0, true,  nullptr                  }, // Write
        {5, 0,    0, true,  nullptr                  }, // Term
        {4, 0x2A, 0, false, "PTDRV SS_Open"          },
        {4, 0x2B, 0, false, "PTDRV SS_Close"         },
        {4, 0x1B, 0, false, "PTDRV SS_Relea"         },
        {4, 0x59, 1, false, "PTDRV PT_SSig Sig=$1234"},
        {4, 0x59, 2, false, "PTDRV PT_Relea"         },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entry) + " " + std::to_string(c.d1) + " " +
                     std::to_string(c.d2));
        MessageCapture capture;
        // Supervisor state with interrupts masked and carry clear, so a carry seen afterwards
        // comes from this call and not from the row before.
        machine.emu.m_regs[kRegSr] = 0x2700;
        ASSERT_TRUE(Stat(c.entry, c.d1, c.d2, 0x00001234));
        if (c.refused) {
            EXPECT_TRUE(Carry());
            // A refused call follows the OS-9 convention: carry set and the error number in d1.w.
            // The high word is not looked at.
            EXPECT_EQ(D1() & 0xFFFF, 208u);
        } else {
            EXPECT_FALSE(Carry());
            EXPECT_EQ(D1(), c.d1) << "registers as they came";
            EXPECT_NE(capture.Text().find(c.trace), std::string::npos) << capture.Text();
        }
    }
}

TEST_F(Os9PointerTest, HookIsTheMachinesPointerPort) {
    CPort* port = machine.emu.FindDataPortByName(&kPointerPortType, nullptr);
    // The hook is both a module and a port, so the cast through CPointerPort selects the port part
    // whose address the emulator's table holds.
    EXPECT_EQ(port, static_cast<CPort*>(static_cast<CPointerPort*>(pointer)));
    EXPECT_STREQ(port->GetName().GetText(), "ptdrv");
    EXPECT_STREQ(port->GetDescription().GetText(), "CD-i Pointer");
    // During a replay the host's own changes do not reach the hook.
    input_test::ClockedStream stream;
    // From here on the stream stands between the host and the hook. Once it has read a recording's
    // header, host input is held back.
    pointer->AttachStream(&stream);
    input_test::Bytes chunks;
    // The smallest recording used here: a version chunk followed by an empty message chunk.
    chunks.chunk("IVER", input_test::Iver(0x0100, 15000000, {"a=1"}))
        .chunk("IMSG", input_test::Bytes());
    const std::vector<uint8_t> file = input_test::Form(chunks);
    CMemoryArchive archive(static_cast<const void*>(file.data()), static_cast<int>(file.size()));
    stream.ReadRecordHeader(&archive, nullptr);
    host.SetState(70, 80, 1);
    pointer->NotifyPointer();
    // The host was set to 70:80, but the hook still has its starting position.
    EXPECT_EQ(pointer->GetPointerX(), 0);
    // The stream is local to this test while the hook belongs to the fixture and lives longer, so
    // it must be detached before the stream is destroyed.
    pointer->AttachStream(nullptr);
}

TEST(Os9PointerBoard, BoardsPointerPortGivesWayToTheHook) {
    HookTraceLevels levels(false);
    input_test::ClockedStream stream;
    // Created before the machine and owned by the test, so the port still exists after the machine
    // is gone, even though the hook has displaced it.
    auto board = std::make_unique<input_test::LoggingPointerPort>("board", &stream);
    Os9Machine machine("os9.bld", {},
                       [&](CM68kEmulator& emu) { ASSERT_TRUE(emu.AddDataPort(board.get())); });
    ASSERT_TRUE(machine.built);
    auto* pointer = machine.Hook<COs9PtdrvModule>("ptdrv");
    ASSERT_NE(pointer, nullptr);
    int pointers = 0;
    // Walks the whole port table: the board's port must be in no slot, and exactly one pointer
    // port, the hook's, may remain.
    for (int i = 0; i < kDataPortSlots; ++i) {
        CPort* port = machine.emu.GetDataPort(i);
        EXPECT_NE(port, static_cast<CPort*>(board.get()));
        if (CastPort(port, &kPointerPortType) != nullptr)
            ++pointers;
    }
    EXPECT_EQ(pointers, 1);
}

TEST(Os9Keyboard, StaticEntryThatDoesNotMatchIsReplacedAfterAMessage) {
    HookTraceLevels levels(false);
    Os9Machine machine;
    ASSERT_TRUE(machine.built);
    auto* keyboard = machine.Hook<COs9KbdrvModule>("kbdrv");
    ASSERT_NE(keyboard, nullptr);
    constexpr uint32_t kStaticsAt = 0xA000;
    // GetJumpStubTarget gives the routine that the stub jumps to, which is what the driver itself
    // would have stored in its static storage. GetStubAddress, used further down, gives the stub
    // that takes its place.
    const uint32_t read = keyboard->GetJumpStubTarget(
        keyboard->FindCallRow(0, 1), keyboard->LocateStub(keyboard->FindCallRow(0, 1), 0));
    machine.Poke(kStaticsAt + 62, read);
    // A foreign address in the Write slot, the one entry that should cause a message.
    machine.Poke(kStaticsAt + 66, 0x00123456);
    // The offsets do not follow the entry numbers: 70 holds SetStat, entry 4, and 74 holds
    // GetStat, entry 3.
    for (uint32_t slot : {70u, 74u})
        machine.Poke(kStaticsAt + slot,
                     keyboard->GetJumpStubTarget(
                         keyboard->FindCallRow(0, slot == 70 ? 4 : 3),
                         keyboard->LocateStub(keyboard->FindCallRow(0, slot == 70 ? 4 : 3), 0)));
    MessageCapture capture;
    keyboard->ReplaceStaticEntries(kStaticsAt);
    const std::vector<std::string> lines = capture.Lines();
    // One line for four slots shows that the three matching entries are replaced silently.
    ASSERT_EQ(lines.size(), 1u) << capture.Text();
    EXPECT_EQ(lines[0],
              "EXISTING kbdrv:Write STATIC STORAGE ENTRY 00123456 DOES NOT MATCH OFFSET TABLE");
    // The mismatch is only reported; the entry is still redirected to the hook's stub, as the
    // matching ones are.
    EXPECT_EQ(machine.Peek(kStaticsAt + 66),
              keyboard->GetStubAddress(keyboard->FindCallRow(0, 2), 0));
    EXPECT_EQ(machine.Peek(kStaticsAt + 62),
              keyboard->GetStubAddress(keyboard->FindCallRow(0, 1), 0));
}

TEST(Os9Video, BoardWithoutVideoChipGetsTheHooksRenderer) {
    HookTraceLevels levels(false);
    Os9Machine machine;
    ASSERT_TRUE(machine.built);
    auto* video = machine.Hook<COs9VddrvModule>("vddrv");
    ASSERT_NE(video, nullptr);
    // With no video chip on the board, the hook makes a renderer of its own and registers it as
    // the machine's video port.
    EXPECT_TRUE(video->OwnsVideo());
    CPort* port = machine.emu.FindDataPortByName(&kCdiVideoPortType, nullptr);
    ASSERT_EQ(port, static_cast<CPort*>(video->GetVideo()));
    EXPECT_STREQ(port->GetName().GetText(), "vddrv");
    EXPECT_STREQ(port->GetDescription().GetText(), "CD-i Video");
    EXPECT_TRUE(HasPoll(machine.emu, video, 960)) << "armed by the reset";
    EXPECT_FALSE(video->GetVideo()->IsRunning());
    // With a level set, an interrupt wrongly raised by the poll would show in slot 7.
    video->m_level = 4;
    const uint32_t clock = machine.emu.m_clock;
    video->Poll();
    EXPECT_EQ(machine.emu.m_clock, clock) << "a stopped renderer renders nothing";
    EXPECT_EQ(machine.emu.m_interrupts[7].level, 0) << "and raises nothing";
}

TEST(Os9Video, BoardWithVideoChipKeepsItsRenderer) {
    HookTraceLevels levels(false);
    CCdiVideo chip;
    chip.SetName("vsr");
    // The chip is declared before the machine and added through the setup callback, so the hook
    // finds it when it looks for a renderer.
    Os9Machine machine("os9.bld", {},
                       [&](CM68kEmulator& emu) { ASSERT_TRUE(emu.AddDataPort(&chip)); });
    ASSERT_TRUE(machine.built);
    auto* video = machine.Hook<COs9VddrvModule>("vddrv");
    ASSERT_NE(video, nullptr);
    EXPECT_FALSE(video->OwnsVideo());
    EXPECT_EQ(video->GetVideo(), &chip);
    // The board's chip keeps its own timing; a poll by the hook as well would drive the same
    // renderer twice.
    EXPECT_FALSE(HasAnyPoll(machine.emu, video));
    // The test owns the chip, so it leaves the port table before either object is destroyed.
    machine.emu.RemoveDataPort(&chip);
}

TEST(Os9Video, DescribedOnlyDrawingCallsRunTheRomSetStat) {
    HookTraceLevels levels;
    Os9Machine machine;
    ASSERT_TRUE(machine.built);
    auto* video = machine.Hook<COs9VddrvModule>("vddrv");
    ASSERT_NE(video, nullptr);
    // Entry 4 is SetStat: d1 picks the SetDR group and d2 the drawing function within it, which
    // decides the row named in the trace.
    machine.emu.m_regs[kRegD0] = 3;
    machine.emu.m_regs[kRegD0 + 1] = 0x55; // SetDR
    machine.emu.m_regs[kRegD0 + 2] = 0x08; // DrCirc
    MessageCapture capture;
    ASSERT_TRUE(machine.Call(video->GetStubAddress(video->FindCallRow(0, 4), 0)));
    // The ROM routine leaves its entry number in this mark, so 4 shows that the hook described the
    // call and then let it through.
    EXPECT_EQ(machine.Peek(kDrvMark, 2), 4u) << "the ROM's SetStat ran";
    EXPECT_NE(capture.Text().find("vddrv:DrCirc:0 <= d0.w=3 xxx"), std::string::npos)
        << capture.Text();
    // The copy ends its code with the text "line_event".
    const std::vector<uint8_t> copy = machine.ModuleBytes("vddrv", true);
    const std::string text(copy.begin(), copy.end());
    // The explicit length 11 takes in the terminating zero, so the search also checks that the
    // text ends there in the module.
    EXPECT_NE(text.find(std::string("line_event\0", 11)), std::string::npos);
}

namespace {

// A disc image with content (its size is all the drive asks of it here).
class SizedDisc : public CDisc {
  public:
    // Gives the disc a size and no sector data, so tests can use it for disc times but not for
    // reading.
    explicit SizedDisc(int32_t sectors) { SetSize(sectors); }
};

} // namespace

TEST(Os9Cd, BoardWithoutCdInterfaceGetsTheHooksDrive) {
    HookTraceLevels levels(false);
    Os9Machine machine;
    ASSERT_TRUE(machine.built);
    auto* cd = machine.Hook<COs9CddrvModule>("cddrv");
    ASSERT_NE(cd, nullptr);
    EXPECT_TRUE(cd->OwnsDisc());
    CPort* port = machine.emu.FindDataPortByName(&kCdiDiscPortType, nullptr);
    ASSERT_NE(port, nullptr);
    // The port is cast back to the drive's type before comparing, because a base class part need
    // not have the same address as the whole object.
    EXPECT_EQ(static_cast<CCdiDisc*>(port), cd->GetDisc());
    EXPECT_STREQ(port->GetName().GetText(), "cddrv");
    EXPECT_STREQ(port->GetDescription().GetText(), "CD-i Disc");
    EXPECT_TRUE(HasPoll(machine.emu, cd, 200000));
    // A sector offered to the link is kept and raises slot 8.
    cd->m_level = 4; // "level=": the request slot 8 takes the hook's level
    // A full raw CD sector is 2352 bytes and its subcode is 96. The fill values differ, though the
    // test asks only whether each block was kept.
    std::vector<uint8_t> sector(2352, 0x5A), subcode(96, 0x11);
    cd->ReceiveSector(sector.data(), subcode.data());
    EXPECT_TRUE(cd->HasSector());
    EXPECT_TRUE(cd->HasSubcode());
    EXPECT_NE(machine.emu.m_interrupts[8].level, 0);
}

TEST(Os9Cd, BoardWithCdInterfaceKeepsItsDrive) {
    HookTraceLevels levels(false);
    CCdiDisc drive;
    drive.SetName("cdic");
    Os9Machine machine("os9.bld", {},
                       [&](CM68kEmulator& emu) { ASSERT_TRUE(emu.AddDataPort(&drive)); });
    ASSERT_TRUE(machine.built);
    auto* cd = machine.Hook<COs9CddrvModule>("cddrv");
    ASSERT_NE(cd, nullptr);
    EXPECT_FALSE(cd->OwnsDisc());
    EXPECT_EQ(cd->GetDisc(), &drive);
    // The board's drive has its own timing, so the hook arms no poll.
    EXPECT_FALSE(HasAnyPoll(machine.emu, cd));
    // The hook lets go of the drive before it leaves the port table; the drive itself belongs to
    // the test.
    cd->AttachDisc(nullptr);
    machine.emu.RemoveDataPort(&drive);
}

TEST(Os9Cd, CallsAreTracedWithDiscTimesAndPassedThrough) {
    struct Case {
        int entry;      // 1 Read, 3 GetStat, 4 SetStat
        uint32_t d0;    // the status code of GetStat and SetStat
        int32_t sector; // d2
        uint32_t callerD2;
        bool disc;
        const char* line; // null: no CDDRV line
        const char* row;  // the module-call trace's row
    };
    // Times are minutes:seconds:frames at 75 sectors a second. With a disc in the drive the 150
    // sectors of its 2-second lead are added: 4350 + 150 = 4500 gives 01:00:00. Without one the
    // number is converted as it is: 1234 = 16 * 75 + 34 gives 00:16:34. Code 0x77 has no row of
    // its own and is traced under GetStat.
    const Case cases[] = {
        {1, 0,    0,    0, true,  "CDDRV Read PD=$8A00 Sector=0 @00:02:00 Sectors=3 Buffer=$A000",
         "cddrv:Read:0"                                                                                                },
        {1, 0,    0,    0, false, "CDDRV Read PD=$8A00 Sector=0 @00:00:00 Sectors=3 Buffer=$A000",
         "cddrv:Read:0"                                                                                                },
        {1, 0,    4350, 0, true,  "CDDRV Read PD=$8A00 Sector=4350 @01:00:00 Sectors=3 Buffer=$A000",
         "cddrv:Read:0"                                                                                                },
        {4, 0x30, 1234, 0, false, "CDDRV SS_Seek Sector=1234 @00:16:34 StatBlk=$A000",
         "cddrv:Seek:0"                                                                                                },
        {4, 0x2F, 75,   0, true,  "CDDRV SS_Raw Sector=75 @00:03:00 Sectors=3 Buffer=$A000",
         "cddrv:Raw:0"                                                                                                 },
        {4, 0x32, 10,   0, false, "CDDRV SS_CDDA Sector=10 @00:00:10 Sectors=3 StatBlk=$A000",
         "cddrv:CDDA:0"                                                                                                },
        {4, 0x35, 2,    0, false, "CDDRV SS_Mount DiscNum=2",                                         "cddrv:Mount:0"  },
        {4, 0x3B, 0,    1, false, nullptr,                                                            "cddrv:SmOut:0"  },
        {3, 0x3C, 0,    0, false, "CDDRV GetSD",                                                      "cddrv:GetSD:0"  },
        {3, 0x3B, 0,    0, false, nullptr,                                                            "cddrv:SmInfo:0" },
        {3, 0x77, 0,    0, false, nullptr,                                                            "cddrv:GetStat:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        HookTraceLevels levels;
        // A new machine for each row, so neither the disc nor the ROM's mark from an earlier row
        // can satisfy a check.
        Os9Machine machine;
        ASSERT_TRUE(machine.built);
        auto* cd = machine.Hook<COs9CddrvModule>("cddrv");
        ASSERT_NE(cd, nullptr);
        SizedDisc image(100000);
        if (c.disc)
            cd->GetDisc()->SetDisc(&image);
        constexpr uint32_t kFrame = 0x8800;
        // a5 points to the caller's saved registers. d2 is the third long word there, hence offset
        // 8.
        machine.Poke(kFrame + 8, c.callerD2);
        uint32_t* regs = machine.emu.m_regs;
        regs[kRegD0] = c.d0;
        regs[kRegD0 + 2] = static_cast<uint32_t>(c.sector);
        regs[kRegD0 + 3] = 3;
        regs[kRegA0] = 0xA000;
        regs[kRegA0 + 1] = 0x8A00;
        regs[kRegA0 + 5] = kFrame;
        MessageCapture capture;
        ASSERT_TRUE(machine.Call(cd->GetStubAddress(cd->FindCallRow(0, c.entry), 0)));
        // The mark equals the entry number, so the trace came in addition to the ROM routine and
        // did not replace it.
        EXPECT_EQ(machine.Peek(kDrvMark, 2), static_cast<uint32_t>(c.entry)) << "the ROM ran";
        const std::string text = capture.Text();
        EXPECT_NE(text.find(c.row), std::string::npos) << text;
        // A row without a line must produce no CDDRV text at all, while its module-call row is
        // still required above.
        if (c.line != nullptr)
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("CDDRV"), std::string::npos) << text;
        // image is declared after machine and is destroyed first, so the drive must give it up
        // before the end of the round.
        cd->GetDisc()->SetDisc(nullptr);
    }
}

TEST(Os9Cd, PlayTracesThePathDescriptorsPlayFields) {
    HookTraceLevels levels;
    Os9Machine machine;
    ASSERT_TRUE(machine.built);
    auto* cd = machine.Hook<COs9CddrvModule>("cddrv");
    ASSERT_NE(cd, nullptr);
    constexpr uint32_t kPath = 0xA000;
    constexpr uint32_t kPcb = 0xA200;
    machine.Poke(kPath + 44, 1234);
    // Stored as an unsigned long word, but the trace must print it with its sign.
    machine.Poke(kPath + 48, 0xFFFFFFFE); // -2
    // 4500 / 75 = 60 seconds, printed as 01:00:00. No disc is attached here, so no lead is added.
    machine.Poke(kPath + 70, 4500);
    // One word holding two byte fields, which the trace prints separately as 1:2.
    machine.Poke(kPath + 52, 0x0102, 2);
    machine.Poke(kPath + 104, 0x7F, 1);
    // The path descriptor holds the address of the PCB, so the hook has to follow this pointer to
    // find the two channel masks set below.
    machine.Poke(kPath + 76, kPcb);
    machine.Poke(kPcb + 8, 0x80000001);
    machine.Poke(kPcb + 12, 0x0003, 2);
    // a1 carries the path descriptor; the fields in the trace are read through it and not from
    // data registers.
    machine.emu.m_regs[kRegA0 + 1] = kPath;
    MessageCapture capture;
    ASSERT_TRUE(machine.Call(cd->GetStubAddress(cd->FindCallRow(0, 7), 0)));
    EXPECT_EQ(machine.Peek(kDrvMark, 2), 7u);
    EXPECT_NE(capture.Text().find("CDDRV Play PD=$A000 PD_Cp=1234 PD_FP=-2 PD_PSRT=4500 "
                                  "@01:00:00 PD_INTLV=1:2 PD_FNum=$7F PCB=$A200 "
                                  "PCB_Chan=$80000001 PCB_AChan=$0003"),
              std::string::npos)
        << capture.Text();
}
