// The title hook: the chain to the title's module arms the watches of its version, the traces
// of its seeks and plays, the script steps traced at the watches, and the opcode name table. The
// trap always goes on as usual.
#include "BoardTestSupport.h"

#include "cdi/board/The7thGuestDevice.h"
#include "machine/cpu/ModuleEntry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The tests act on the hook from two sides. Most call it directly: the fixture's Trap places a
// function word in RAM, points PC at it and offers the hook a TRAP #0 opcode, or a test hands
// WatchHit an entry of its own. The last test lets the emulator run real 68000 code into the trap
// instead. Results are read from the captured messages, the emulator's watch slots and the hook's
// module base. For a chain to be recognised, the title's module must be in the emulator's module
// list and A0 must point at its name before the trap with function 0x05.
constexpr uint32_t kModule = 0x20000;
constexpr uint32_t kOther = 0x40000;
// Must stay below 0x8000, because the last test encodes it as the sign-extended short absolute
// operand of a LEA.
constexpr uint32_t kName = 0x1800;
constexpr uint32_t kHandler = 0x1F00;

class The7thGuestDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_hook.reset(static_cast<CThe7thGuestDevice*>(
            CreateProcessor(&CThe7thGuestDevice::s_classRecord, nullptr)));
        ASSERT_TRUE(m_emu.InstallProcessor(m_hook.get()));
        ASSERT_TRUE(m_emu.InstallMemory(m_ram.get()));
        const char* name = "cdi_t7g";
        // The bound of 7 is inclusive so that the terminating zero is copied after the seven
        // characters.
        for (uint32_t i = 0; i <= 7; ++i)
            m_ram->PokeByte(kName + i, uint8_t(name[i]));
        m_emu.AddModule(kOther, 0x1000, "shell", 1, 0x111111);
    }
    // The emulator holds plain pointers to the hook and the RAM, so both are taken out while they
    // still exist.
    void TearDown() override {
        m_emu.RemoveProcessor(m_hook.get());
        m_emu.RemoveMemory(m_ram.get());
    }
    // A TRAP #0 with the function code, as the processor offers it to the hook (PC past the
    // TRAP, on the function word).
    bool Trap(uint32_t pc, uint16_t function) {
        // The function word is stored high byte first, as the processor reads it: 0x05 becomes the
        // bytes 00 05.
        m_ram->PokeByte(pc, uint8_t(function >> 8));
        m_ram->PokeByte(pc + 1, uint8_t(function));
        m_emu.m_regs[kRegPc] = pc;
        return m_hook->ExecuteOpcode(0x4E40);
    }
    // Counts the slots in use whose handler is this hook; an entry with zero flags counts as free.
    int OwnWatches() {
        int count = 0;
        for (int i = 0; i < kWatchSlots; ++i) {
            WatchEntry* entry = m_emu.GetWatch(i);
            if (entry != nullptr && entry->flags != 0 && entry->handler == m_hook.get())
                ++count;
        }
        return count;
    }

    QuietTraceLevels m_levels;
    CM68kEmulator m_emu;
    std::unique_ptr<CM68kMemory> m_ram = MakeMemory(0, 0x80000);
    std::unique_ptr<CThe7thGuestDevice> m_hook;
};

// 0x4E41 is TRAP #1. It is neither routed to the hook nor accepted when offered directly.
TEST_F(The7thGuestDeviceTest, ItClaimsTrapZero) {
    EXPECT_EQ(m_emu.FindProcessorForOpcode(0x4E40), m_hook.get());
    EXPECT_EQ(m_emu.FindProcessorForOpcode(0x4E41), nullptr);
    EXPECT_FALSE(m_hook->ExecuteOpcode(0x4E41));
}

TEST_F(The7thGuestDeviceTest, TheChainArmsTheWatchesOfVersion113Once) {
    m_emu.AddModule(kModule, 0xC000, "cdi_t7g", 1, 0x9974E9);
    m_emu.m_regs[kRegA0] = kName;
    MessageCapture capture;
    EXPECT_FALSE(Trap(kOther + 0x100, 0x05)) << "the trap is never consumed";
    EXPECT_EQ(capture.Text(), "The 7th Guest 1.13\n");
    EXPECT_EQ(m_hook->GetModuleBase(), kModule);
    // In slot order, not address order: slot 0 is at 0x20000 + 0xAD76 = 0x2AD76, while slot 2 has
    // the lowest address. All lie inside the module's 0xC000 bytes.
    const uint32_t offsets[] = {0xAD76, 0xAD96, 0xA0D8};
    for (uint32_t slot = 0; slot < 3; ++slot) {
        WatchEntry* entry = m_emu.GetWatch(int(slot));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->address, kModule + offsets[slot]);
        EXPECT_EQ(entry->size, 2u);
        EXPECT_EQ(entry->flags, AccessFlags::kProgram);
        // The user value carries the slot number, by which WatchHit tells the three script steps
        // apart.
        EXPECT_EQ(entry->userValue, slot);
    }
    Trap(kOther + 0x100, 0x05);
    EXPECT_EQ(OwnWatches(), 3) << "a second chain adds nothing";
    EXPECT_EQ(capture.Text(), "The 7th Guest 1.13\n");
    m_emu.BusReset();
    EXPECT_EQ(OwnWatches(), 0);
    EXPECT_EQ(m_hook->GetModuleBase(), 0u);
    // Neither the module nor A0 is set up again, so this also shows that the module list and the
    // register outlive the bus reset.
    Trap(kOther + 0x100, 0x05);
    EXPECT_EQ(OwnWatches(), 3) << "armed again after the reset, without a conflict";
    EXPECT_EQ(capture.Text(), "The 7th Guest 1.13\nThe 7th Guest 1.13\n");
}

TEST_F(The7thGuestDeviceTest, OtherVersionsAreNamedButNotWatched) {
    struct Case {
        uint32_t crc;
        const char* message;
    };
    for (const Case& c : {
             Case{0x10C764, "The 7th Guest 2.03\n"           },
             Case{0x123456, "The 7th Guest Unknown $123456\n"}
    }) {
        // Clears the module base left by the previous case; while it is set, a further chain
        // prints nothing.
        m_emu.BusReset();
        ModuleEntry* entry = m_emu.AddModule(kModule, 0xC000, "cdi_t7g", 1, c.crc);
        m_emu.m_regs[kRegA0] = kName;
        MessageCapture capture;
        Trap(kOther + 0x100, 0x05);
        EXPECT_EQ(capture.Text(), c.message);
        EXPECT_EQ(OwnWatches(), 0);
        EXPECT_EQ(m_hook->GetModuleBase(), kModule) << "no later chain tries again";
        Trap(kOther + 0x100, 0x05);
        EXPECT_EQ(capture.Text(), c.message);
        // Entries survive a bus reset, so without this the next case would find two modules of the
        // same name at the same base.
        m_emu.RemoveModule(entry);
    }
    // A chain to another program arms nothing.
    m_emu.BusReset();
    m_emu.m_regs[kRegA0] = kName + 1; // "di_t7g"
    Trap(kOther + 0x100, 0x05);
    EXPECT_EQ(m_hook->GetModuleBase(), 0u);
}

TEST_F(The7thGuestDeviceTest, SeeksAndPlaysOfTheTitleAreTraced) {
    // No chain trap comes first, so the seek and play traces do not depend on the watches being
    // armed.
    m_emu.AddModule(kModule, 0xC000, "cdi_t7g", 1, 0x9974E9);
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceTrp, 2);
    uint32_t* regs = m_emu.m_regs;
    // D1 holds the byte position: 3 * 2048 = 6144 is traced as sector 3.
    regs[kRegD0 + 1] = 3 * 2048;
    Trap(kOther + 0x100, 0x88); // another module's seek
    Trap(kModule + 0x100, 0x88);
    regs[kRegD0 + 1] = 100; // not a sector's multiple
    Trap(kModule + 0x100, 0x88);
    // Zero is a multiple of 2048 too, yet it leaves no line in the expected text.
    regs[kRegD0 + 1] = 0;
    Trap(kModule + 0x100, 0x88);
    regs[kRegD0 + 1] = 0x2D;
    regs[kRegA0] = 0x12345;
    Trap(kModule + 0x100, 0x8E);
    // A0 is the same for both codes in D1, and the expected text has a single PLAY line, so just
    // one of the two is traced.
    regs[kRegD0 + 1] = 0x2E;
    Trap(kModule + 0x100, 0x8E);
    SetTraceCategoryLevel(kTraceTrp, 3);
    EXPECT_EQ(capture.Text(), "T7GUEST SEEK #3\nT7GUEST PLAY @00012345\n");
}

TEST_F(The7thGuestDeviceTest, WatchHitsTraceTheScriptSteps) {
    uint32_t* regs = m_emu.m_regs;
    // Sources of the traced fields: A7 follows ">", the long it points to follows "^", the low
    // byte of D7 follows ":", A3 follows "@", and the low word of D0 is the ABCD value.
    regs[kRegA7] = 0x7000;
    regs[kRegA0 + 3] = 0x6000;
    regs[kRegD0] = 0x1234ABCD;
    regs[kRegD0 + 7] = 0x55;
    m_emu.WriteLong(0x7000, 0x00021000, AccessFlags::kNoCount);
    auto script = [&](uint16_t opcode, uint16_t operand) {
        m_emu.WriteWord(0x6000, opcode, AccessFlags::kNoCount);
        m_emu.WriteWord(0x6002, operand, AccessFlags::kNoCount);
    };
    auto hit = [&](uint32_t userValue, uint32_t flags = AccessFlags::kProgram) {
        // The entry is built by hand and passed straight to the hook, so no module or armed slot
        // is needed; the user value alone selects the step.
        WatchEntry entry{kModule, 2, AccessFlags::kProgram, 0, m_hook.get(), userValue};
        EXPECT_FALSE(m_hook->WatchHit(&entry, kModule, flags, 0)) << "execution goes on";
    };
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceTrp, 2);
    script(0x0004, 0x0BEE);
    hit(2);
    // The bracketed 1C in the trace is the class value of this opcode in hex, 28 in decimal.
    script(0x0121, 0x0BEE);
    hit(0);
    hit(1);
    // Traced as a bare number without its operand, unlike 0x0004, whose name and one operand word
    // are printed.
    script(0x0200, 0x0BEE);
    hit(2);
    hit(0, AccessFlags::kRead); // not an instruction fetch
    hit(3);                     // not a slot of this hook
    SetTraceCategoryLevel(kTraceTrp, 3);
    EXPECT_EQ(capture.Text(), "T7GUEST >00007000 ^00021000 @00006000 JUMP 0BEE\n"
                              "T7GUEST >00007000 ^00021000 :55 @00006000 EVAL21[1C] <= ABCD\n"
                              "T7GUEST >00007000 ^00021000 :55 @00006000 => ABCD\n"
                              "T7GUEST >00007000 ^00021000 @00006000 0200\n");
}

TEST_F(The7thGuestDeviceTest, ScriptOpcodeNames) {
    struct Case {
        uint16_t code;
        const char* name;
        int operands;
        int classValue;
    };
    const Case cases[] = {
        {0x0000, "DONE",      0, 0   },
        {0x000F, "JUMPZERO",  1, 0   },
        {0x0010, "JUMPZERO",  1, 0   },
        {0x0011, "PUTCODE",   0, 0   },
        {0x0012, "EXEC12",    0, 0   },
        {0x0027, "DSP_SWAP",  0, 0   },
        {0x002C, "EVAL",      0, 0   },
        {0x0051, "MVM_OFF",   0, 0   },
        {0x0057, "MVM_ABORT", 0, 0   },
        {0x005B, "EXEC5B",    0, 0   },
        {0x0100, "EXIT",      0, 1000},
        {0x0114, "CONST",     1, 0x14},
        {0x011E, "GETCODE",   0, 0x1E},
        {0x011F, "GET26",     0, 20  },
        {0x0120, "GET28",     0, 20  },
        {0x0123, "EVAL23",    0, 29  },
        {0x0126, "TIMES2",    0, 30  },
        {0x0129, "EVAL29",    0, 28  },
        {0x0140, "EVAL40",    0, 20  },
        {0x014B, "NVR_OPEN",  0, 28  },
        {0x014E, "NVR_WRITE", 0, 28  },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CThe7thGuestDevice::ScriptOpcode* row = CThe7thGuestDevice::T7gOpcodeName(c.code);
        // Stops the test here, since the checks below dereference the row.
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, c.name);
        EXPECT_EQ(row->operandWords, c.operands);
        EXPECT_EQ(row->classValue, c.classValue);
    }
    // Codes just past the last ones listed above, 0x005B and 0x014E, have no row and give null.
    EXPECT_EQ(CThe7thGuestDevice::T7gOpcodeName(0x005C), nullptr);
    EXPECT_EQ(CThe7thGuestDevice::T7gOpcodeName(0x014F), nullptr);
    EXPECT_EQ(CThe7thGuestDevice::T7gOpcodeName(0xFFFF), nullptr);
}

TEST_F(The7thGuestDeviceTest, TheTrapIsTakenAsUsual) {
    // Vectors: stack and start, TRAP #0 to a handler that stops.
    m_emu.m_modelFlags = M68kModel::k68000;
    m_emu.WriteLong(0, 0x8000, AccessFlags::kNoCount);
    m_emu.WriteLong(4, 0x1000, AccessFlags::kNoCount);
    // TRAP #0 uses vector 32, so its handler address is at 32 * 4 = 0x80.
    m_emu.WriteLong(32 * 4, kHandler, AccessFlags::kNoCount);
    const uint16_t program[] = {0x41F8, uint16_t(kName), 0x4E40, 0x0005}; // lea kName,a0; trap #0
    for (uint32_t i = 0; i < 4; ++i)
        m_emu.WriteWord(0x1000 + 2 * i, program[i], AccessFlags::kNoCount);
    m_emu.WriteLong(kHandler, 0x4E722700, AccessFlags::kNoCount); // stop #$2700
    m_emu.AddModule(kModule, 0xC000, "cdi_t7g", 1, 0x9974E9);
    // The reset fetches the stack pointer and PC from addresses 0 and 4, so the vectors and
    // program must already be in RAM.
    ASSERT_TRUE(m_emu.ResetCpu());
    MessageCapture capture;
    // The slice limit keeps the test from hanging if the processor never reaches the STOP.
    for (int slice = 0; slice < 4 && !m_emu.IsStopped(); ++slice)
        m_emu.Run(10, 0x7FFFFFFF, false); // the trap ends a slice
    EXPECT_TRUE(m_emu.IsStopped());
    // The four-byte STOP at 0x1F00 has run, leaving PC at 0x1F04, which proves the exception was
    // taken after the hook saw the trap.
    EXPECT_EQ(m_emu.m_regs[kRegPc], kHandler + 4);
    EXPECT_EQ(capture.Text(), "The 7th Guest 1.13\n");
}

} // namespace
