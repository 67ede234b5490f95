// The synthetic kernel boots under every hook: the build's offset-table messages, the kernel's
// dispatch and interrupt captures and the drivers' Init lines come in this order, the copies are
// valid modules, the ROM drivers and file managers stay as they were and the ROM kernel jumps
// into its copy.
#include "Os9TestSupport.h"
#include "TempDir.h"
#include "os9/Os9Cddrv.h"
#include "os9/Os9Kernel.h"
#include "os9/Os9UcmDrivers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace os9test;

namespace {

// Level-2 messages and hook traces of the boot, the module scan's listing and the call trace
// left out.
const char* const kBootLines[] = {
    "EMITTING cddrv OFFSET TABLE WITH 8 ENTRIES",
    "EMITTING nvdrv OFFSET TABLE WITH 7 ENTRIES",
    "EMITTING kbdrv OFFSET TABLE WITH 7 ENTRIES",
    "EMITTING ptdrv OFFSET TABLE WITH 7 ENTRIES",
    "EMITTING vddrv OFFSET TABLE WITH 7 ENTRIES",
    "EMITTING scf OFFSET TABLE WITH 13 ENTRIES",
    "EMITTING pipeman OFFSET TABLE WITH 13 ENTRIES",
    "EMITTING ucm OFFSET TABLE WITH 13 ENTRIES",
    "EMITTING cdfm OFFSET TABLE WITH 13 ENTRIES",
    "EMITTING nrf OFFSET TABLE WITH 13 ENTRIES",
    "CAPTURE DISPATCH [Sys] 00002000 [Usr] 00002400",
    "CAPTURE F$Exit [Sys] 00101DF2",
    "CAPTURE F$Exit [Usr] 00101E02",
    "NO kernel:SSpd [Sys] ENTRYPOINT",
    "CAPTURE F$SSpd [Usr] 00101E92",
    "CAPTURE F$SRtMem [Sys] 00102232",
    "CAPTURE F$SRtMem [Usr] 00102242",
    "CAPTURE F$IRQ [Sys] 00102252",
    "CAPTURE F$Event [Sys] 001023E2",
    "CAPTURE F$Event [Usr] 001023F2",
    "CAPTURE F$SysID [Sys] 00102422",
    "CAPTURE F$SysID [Usr] 00102432",
    "s/USR_SVCHANDLER(F_Alarm,/DUP_SVCHANDLER(F_Alarm,/",
    "CAPTURE F$Alarm [Sys] 00102442",
    "CAPTURE F$Alarm [Usr] 00102442",
    "CAPTURE F$SRqCMem [Sys] 001024E2",
    "CAPTURE F$SRqCMem [Usr] 001024F2",
    "NO kernel:Unknown [Sys] ENTRYPOINT",
    "NO kernel:Unknown ENTRYPOINT",
    "CDDRV Init",
    "CAPTURE IRQ ENTRY cddrv:DiscIRQ AT 0010030C",
    "CAPTURE IRQ ENTRY cddrv:AuxIRQ AT 0010031C",
    "CAPTURE IRQ ENTRY kbdrv:IRQ AT 0010060E",
    "REPLACING kbdrv:Read ENTRY 00100530 WITH 001005BE",
    "REPLACING kbdrv:Write ENTRY 0010053C WITH 001005CE",
    "REPLACING kbdrv:SetStat ENTRY 00100554 WITH 001005EE",
    "REPLACING kbdrv:GetStat ENTRY 00100548 WITH 001005DE",
    "PTDRV Init",
    "CAPTURE IRQ ENTRY vddrv:IRQ AT 00100B2A",
    "REPLACING vddrv:Read ENTRY 00100864 WITH 001008EA",
    "REPLACING vddrv:Write ENTRY 00100870 WITH 001008FA",
    "REPLACING vddrv:SetStat ENTRY 00100888 WITH 0010092A",
    "REPLACING vddrv:GetStat ENTRY 0010087C WITH 0010090A",
};

std::vector<uint8_t> RomFile() {
    std::ifstream in(FixtureDir() + "/os9.rom", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

class Os9BootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(machine.built);
        ASSERT_TRUE(machine.reset);
        ASSERT_TRUE(machine.RunUntilStopped());
    }
    CM68kModule* Hook(const char* name) {
        const ModuleEntry* entry = machine.FindModule(name, true);
        return entry != nullptr ? dynamic_cast<CM68kModule*>(entry->owner) : nullptr;
    }

    HookTraceLevels levels;
    MessageCapture capture;
    Os9Machine machine;
};

} // namespace

TEST_F(Os9BootTest, MessagesAndCapturesComeInOrder) {
    std::vector<std::string> lines;
    for (const std::string& line : capture.Lines()) {
        if (line.rfind("MODCALL", 0) != 0 && line.rfind("  Found", 0) != 0)
            lines.push_back(line);
    }
    std::vector<std::string> expected(std::begin(kBootLines), std::end(kBootLines));
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(machine.Peek(kBootDone), 1u) << "the kernel reached F$Exit";
    EXPECT_EQ(machine.Peek(kExitCode), 0u);
}

TEST_F(Os9BootTest, CallsAreTracedWithTheirCallersState) {
    const std::string text = capture.Text();
    // The first call in system state, the later ones from user state; Event is traced under its
    // own row in both, Alarm under the sub-row that d1 selects.
    EXPECT_NE(text.find("MODCALL[1] kernel:Event:0 <= d0.l=0 d1.w=0 [Sys]"), std::string::npos);
    EXPECT_NE(text.find("kernel:Event:0 <= d0.l=$10FFEE d1.w=1 [Usr]"), std::string::npos);
    EXPECT_NE(text.find("kernel:AlSet:0 <= d0.l=0"), std::string::npos);
    EXPECT_NE(text.find("kernel:Exit:0 <= d1.w=0 [Usr]"), std::string::npos);
    // A file manager's GetStat is traced under the sub-row of the status code, if it has one.
    EXPECT_NE(text.find("scf:GetReady:0 <= d0.w=0"), std::string::npos);
    EXPECT_NE(text.find("ucm:GetStat:0 <= d0.w=0 d1.w=1 xxx"), std::string::npos);
    EXPECT_NE(text.find("nrf:Open:$ => a0=$8900"), std::string::npos);
}

// Checked as built: at run time the captures write routine addresses into the stubs' JSR
// placeholders, which the CRC then no longer covers.
TEST(Os9BootBuild, EveryCopyIsAValidModuleOfAHigherRevision) {
    HookTraceLevels levels(false);
    Os9Machine machine;
    ASSERT_TRUE(machine.built);
    for (const char* name : {"kernel", "cddrv", "nvdrv", "kbdrv", "ptdrv", "vddrv", "scf",
                             "pipeman", "ucm", "cdfm", "nrf"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> copy = machine.ModuleBytes(name, true);
        const std::vector<uint8_t> rom = machine.ModuleBytes(name, false);
        ASSERT_FALSE(copy.empty());
        ASSERT_FALSE(rom.empty());
        const ModuleCheck check = CheckModule(copy);
        EXPECT_TRUE(check.sync);
        EXPECT_TRUE(check.parity);
        EXPECT_TRUE(check.crc);
        EXPECT_EQ(check.size % 2, 0u);
        EXPECT_EQ(copy[0x15], rom[0x15] + 1);
        EXPECT_EQ(copy[check.size - 4], 0) << "the byte in front of the CRC";
    }
}

TEST_F(Os9BootTest, DriversAndFileManagersStayInRomWhileTheKernelJumps) {
    const std::vector<uint8_t> file = RomFile();
    ASSERT_FALSE(file.empty());
    for (const char* name :
         {"cddrv", "nvdrv", "kbdrv", "ptdrv", "vddrv", "scf", "pipeman", "ucm", "cdfm", "nrf"}) {
        const ModuleEntry* rom = machine.FindModule(name, false);
        ASSERT_NE(rom, nullptr) << name;
        const uint32_t offset = rom->address - kRomBase;
        const std::vector<uint8_t> original(file.begin() + offset,
                                            file.begin() + offset + rom->size);
        EXPECT_EQ(machine.Bytes(rom->address, rom->size), original) << name;
    }
    const ModuleEntry* kernel = machine.FindModule("kernel", false);
    ASSERT_NE(kernel, nullptr);
    const uint32_t exec = machine.Peek(kernel->address + 0x30);
    CM68kModule* hook = Hook("kernel");
    ASSERT_NE(hook, nullptr);
    const ModCallDesc* entry = hook->FindCallRow(0, 0xFFFF);
    EXPECT_EQ(machine.Peek(kernel->address + exec, 2), 0x4EF9u);
    EXPECT_EQ(machine.Peek(kernel->address + exec + 2), hook->GetStubAddress(entry, 0));
    EXPECT_EQ(hook->GetStubAddress(entry, 0), machine.FindModule("kernel", true)->address +
                                                  machine.FindModule("kernel", false)->size - 4)
        << "the Entry stub is the copy's first";
}

// The NVRAM driver's copy word by word: the ROM module less its last four bytes, six
// pass-through stubs, the closing zero word, the 7-entry table, the CRC.
TEST_F(Os9BootTest, DriverCopyIsByteExact) {
    const std::vector<uint8_t> rom = machine.ModuleBytes("nvdrv", false);
    const std::vector<uint8_t> copy = machine.ModuleBytes("nvdrv", true);
    const uint32_t base = machine.FindModule("nvdrv", true)->address;
    ASSERT_EQ(rom.size(), 0x100u);
    std::vector<uint8_t> expected(rom.begin(), rom.end() - 4);
    auto word = [&](uint32_t w) {
        expected.push_back(static_cast<uint8_t>(w >> 8));
        expected.push_back(static_cast<uint8_t>(w));
    };
    const uint32_t stubs = 0xFC;
    for (uint32_t i = 0; i < 6; ++i) {
        const uint16_t opcode = COs9NvdrvModule::s_callTable[i].opcode;
        const uint32_t routine = base + Word(rom, 0x40 + 2 * i);
        for (uint32_t w : {uint32_t{opcode}, 0u, 0x4EB9u, routine >> 16, routine & 0xFFFF,
                           uint32_t{opcode}, 0xFFFFu, 0x4E75u})
            word(w);
    }
    word(0);
    const uint32_t table = static_cast<uint32_t>(expected.size());
    for (uint32_t i = 0; i < 6; ++i)
        word(stubs + 16 * i);
    word(0); // entry 6, the exception handler, stays 0
    expected.push_back(0);
    expected.resize(expected.size() + 3); // the CRC, checked below
    const uint32_t size = static_cast<uint32_t>(expected.size());
    expected[0x04] = static_cast<uint8_t>(size >> 24);
    expected[0x05] = static_cast<uint8_t>(size >> 16);
    expected[0x06] = static_cast<uint8_t>(size >> 8);
    expected[0x07] = static_cast<uint8_t>(size);
    expected[0x15] = static_cast<uint8_t>(rom[0x15] + 1);
    expected[0x30] = static_cast<uint8_t>(table >> 24);
    expected[0x31] = static_cast<uint8_t>(table >> 16);
    expected[0x32] = static_cast<uint8_t>(table >> 8);
    expected[0x33] = static_cast<uint8_t>(table);
    ASSERT_EQ(copy.size(), expected.size());
    for (size_t i = 0; i < copy.size(); ++i) {
        if (i == 0x2E || i == 0x2F || i + 3 >= copy.size())
            continue; // parity and CRC: the checker's
        EXPECT_EQ(copy[i], expected[i]) << "offset " << i;
    }
    EXPECT_TRUE(CheckModule(copy).parity);
    EXPECT_TRUE(CheckModule(copy).crc);
}

TEST_F(Os9BootTest, DispatchAndInterruptsLeadThroughTheStubs) {
    CM68kModule* kernel = Hook("kernel");
    ASSERT_NE(kernel, nullptr);
    // F$Event in both tables: each its own stub, whose JSR leads to the copy's routine.
    const uint32_t system = machine.Peek(kSysTable + 4 * 0x53);
    const uint32_t user = machine.Peek(kUsrTable + 4 * 0x53);
    EXPECT_NE(system, user);
    EXPECT_EQ(machine.Peek(system + 4, 2), 0x4EB9u);
    EXPECT_EQ(machine.Peek(system + 6), machine.Peek(user + 6));
    EXPECT_EQ(machine.emu.FindModuleByAddress(machine.Peek(system + 6)),
              machine.FindModule("kernel", true));
    // Unknown codes keep the kernel's own routine.
    const uint32_t unknown = machine.Peek(kSysTable + 4 * 0x01);
    EXPECT_EQ(machine.Peek(unknown), 0x323C00D0u);
    EXPECT_NE(machine.Peek(machine.Peek(kSysTable + 4 * 0x70), 2) & 0xF000, 0xA000u)
        << "a code without a row keeps its routine";
    // The four registrations name the driver hooks' interrupt stubs.
    EXPECT_EQ(machine.Peek(kIrqCount), 4u);
    EXPECT_EQ(machine.Peek(kIrqTable + 4), 0x0010030Cu);
    EXPECT_EQ(machine.Peek(kIrqTable + 16 + 4), 0x0010031Cu);
    EXPECT_EQ(machine.Peek(kIrqTable + 32 + 4), 0x0010060Eu);
    EXPECT_EQ(machine.Peek(kIrqTable + 48 + 4), 0x00100B2Au);
    // An interrupt through the CD driver's stub runs the copied routine.
    machine.Poke(kIrqMark, 0, 2);
    ASSERT_TRUE(machine.Call(0x0010030C));
    EXPECT_EQ(machine.Peek(kIrqMark, 2), 0x101u);
}

TEST_F(Os9BootTest, UcmEntriesLeadToTheHooksStubs) {
    CM68kModule* keyboard = Hook("kbdrv");
    ASSERT_NE(keyboard, nullptr);
    const uint32_t statics = kStatics + 2 * 0x400;
    struct Slot {
        uint32_t offset;
        int entry;
    };
    for (const Slot slot : {
             Slot{62, 1},
             Slot{66, 2},
             Slot{70, 4},
             Slot{74, 3}
    }) {
        const ModCallDesc* row = keyboard->FindCallRow(0, slot.entry);
        EXPECT_EQ(machine.Peek(statics + slot.offset), keyboard->GetStubAddress(row, 0))
            << row->name;
    }
    // The pointer driver in ROM never ran; its slots name the hook's own stubs.
    EXPECT_NE(machine.Peek(kPtRom, 2), 0xDEADu);
    CM68kModule* pointer = Hook("ptdrv");
    ASSERT_NE(pointer, nullptr);
    const uint32_t ptStatics = kStatics + 3 * 0x400;
    EXPECT_EQ(machine.Peek(ptStatics + 62), pointer->GetStubAddress(pointer->FindCallRow(0, 1), 0));
    EXPECT_EQ(machine.Peek(ptStatics + 74), pointer->GetStubAddress(pointer->FindCallRow(0, 3), 0));
}

TEST(Os9BootWithoutHooks, TheRomKernelBootsAlone) {
    CTempDir dir;
    const std::string hooks = "* no hooks\n";
    ASSERT_TRUE(WriteWholeFile(dir.File("os9_hooks.bld"), hooks.data(), hooks.size()));
    HookTraceLevels levels;
    Os9Machine machine("os9.bld", dir.Path().string());
    ASSERT_TRUE(machine.built);
    ASSERT_TRUE(machine.RunUntilStopped());
    EXPECT_EQ(machine.Peek(kBootDone), 1u);
    EXPECT_EQ(machine.Peek(kIrqCount), 4u);
    EXPECT_EQ(machine.Peek(kPtRom, 2), 0xDEADu) << "the ROM pointer driver ran";
    EXPECT_EQ(machine.Peek(kIrqTable + 4), kRomBase + 0x700 + 0xB4) << "the ROM's routine";
}
