// OS-9 call tracing: the trace of a small program's system, library and nested trap calls,
// the module table kept by F$Load and F$UnLoad, signal sets, structure watches, the call
// description tables, and the trap calls a driver asks about.
#include "MachineTestSupport.h"

#include "foundation/Str.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/ModuleEntry.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs a small assembled program on an emulated 68000 and compares the text the emulator prints
// for its trap calls with what is expected. The fixture puts a hand-built module in RAM before the
// program starts, because the program's F$Load has to find it there. The description tests need no
// program: they poke a call code into memory, set the registers and ask FormatOs9Call for the
// text. Describing a call can also register or release a signal set, so the order of calls on one
// emulator matters. The table tests walk rows until the kEnd row.
constexpr uint32_t kModule = 0x8000;
constexpr uint32_t kModuleSize = 0x40;

// A valid module header at kModule named "testmod" (revision 1).
void PlaceModule(CM68kMemory& ram) {
    std::vector<uint8_t> bytes(kModuleSize, 0);
    // Stores a 16-bit value high byte first, the byte order of the 68000. The size and the name
    // offset are longs, written as two words with a zero upper half.
    auto word = [&](uint32_t offset, uint32_t value) {
        bytes[offset] = static_cast<uint8_t>(value >> 8);
        bytes[offset + 1] = static_cast<uint8_t>(value);
    };
    word(0, 0x4AFC);
    word(2, 1);
    word(4, 0);
    word(6, kModuleSize);
    word(12, 0);
    word(14, 0x30);
    bytes[21] = 1;
    // The parity word makes the XOR of all 24 header words come out as 0xFFFF. Here 0xFFFF ^
    // 0x4AFC ^ 1 ^ 0x40 ^ 0x30 ^ 1 gives 0xB573. A change to any header byte below offset 46 must
    // therefore come before this loop.
    uint32_t parity = 0xFFFF;
    for (uint32_t i = 0; i < 46; i += 2)
        parity ^= (uint32_t{bytes[i]} << 8) | bytes[i + 1];
    word(46, parity);
    const char name[] = "testmod";
    // The loop copies the terminating zero too, so the name takes 8 bytes at 0x30 to 0x37. It lies
    // behind the header, so it can be written after the parity.
    for (size_t i = 0; i < sizeof name; ++i)
        bytes[0x30 + i] = static_cast<uint8_t>(name[i]);
    PokeBytes(ram, kModule, bytes);
}

class Os9TraceTest : public ::testing::Test {
  protected:
    Os9TraceTest() : m_machine("os9_calls", "68000") {}
    void SetUp() override {
        ASSERT_TRUE(m_machine.IsReady());
        PlaceModule(m_machine.Ram());
        // This level alone prints no call lines, as the test with the trace off shows. A test that
        // wants them also sets kTraceTrp to 2.
        SetTraceLevel(2);
    }
    // Runs the program until its STOP.
    void RunProgram() {
        // A slice ends at each taken exception, so a program full of traps needs many slices. The
        // limit of 100 keeps a program that never reaches its STOP from hanging the test.
        for (int i = 0; i < 100 && !m_machine.emu.IsStopped(); ++i)
            m_machine.emu.Run(1000, 0x7FFFFFFF, false);
    }
    CM68kEmulator& Emu() { return m_machine.emu; }

    // Declared before m_machine, so it is constructed first and destroyed last and covers the
    // whole life of the machine.
    QuietTraceLevels m_levels;
    FixtureMachine m_machine;
};

TEST_F(Os9TraceTest, CallsAndReturnsAreTracedByName) {
    SetTraceCategoryLevel(kTraceTrp, 2);
    MessageCapture capture;
    RunProgram();
    const std::string pcb = std::to_string(m_machine.Symbol("pcb"));
    char access[64];
    // The address of the PCB is known only from the fixture's symbols, so this part of the
    // expected text is built at run time.
    std::snprintf(access, sizeof access, "WR.W %08X <= 0100 [S]", m_machine.Symbol("pcb"));
    // The number in brackets counts the calls and is repeated on the return line; the number after
    // # is that of the TRAP instruction. Inputs follow "<=" and outputs "=>", and a call without
    // outputs returns with a bare line. Call 2 registers $1234 for the set SS, which is why call 3
    // can print <SS> behind the same value. The WR.W line stands between calls 6 and 7 because the
    // program's write to the PCB triggers the watch that SS_Play set up.
    const std::string expected =
        "TRAP[0] #0 F$Link <= (a0)=\"kernel\" d0.w=0\n"
        "TRAP[0] #0 F$Link => a1=$4000 a2=$3000 d0.w=$101 d1.w=$8001\n"
        "TRAP[1] #0 I$Open <= (a0)=\"nofile\" d0.b=1\n"
        "TRAP[1] #0 I$Open => cc.c d1.w=000:216\n"
        "TRAP[2] #0 I$SetStt <= d0.w=3 d1.w=SS_SSig d2.w=$1234 <SS>\n"
        "TRAP[2] #0 I$SetStt\n"
        "TRAP[3] #0 F$Send <= d0.w=5 d1.w=$1234 <SS>\n"
        "TRAP[3] #0 F$Send\n"
        "TRAP[4] #0 F$Send <= d0.w=5 d1.w=1 <S$Wake>\n"
        "TRAP[4] #0 F$Send\n"
        "TRAP[5] #0 F$Load <= (a0)=\"testmod\" d0.b=0 d1.l=0\n"
        "  Found testmod module at $8000 (revision 1, crc $000000, 64 bytes)\n"
        "TRAP[5] #0 F$Load => (a0)=\"testmod\" a1=$8030 a2=$8000 d0.w=$101 d1.w=$8001\n"
        "TRAP[6] #0 I$SetStt <= d0.w=3 d1.w=SS_Play (a0)=PCB{ PCB_Stat=0 PCB_Sig=$12 "
        "PCB_Rec=$2000 PCB_Chan=1 PCB_AChan=0 PCB_Video=0 PCB_Audio=0 PCB_Data=0 }\n"
        "TRAP[6] #0 I$SetStt\n" +
        std::string(access) +
        " PCB{ PCB_Stat=$100 <done> }\n"
        "TRAP[7] #0 F$UnLoad <= (a0)=\"testmod\" d0.w=0\n"
        "TRAP[7] #0 F$UnLoad\n"
        "TRAP[8] #13 C$fopen\n"
        "TRAP[8] #13 C$fopen\n"
        "TRAP[9] #15 T$Sqrt\n"
        "TRAP[9] #15 T$Sqrt\n";
    const std::string text = capture.Text();
    // The named calls are compared apart from the nested ones, so a failure shows which half of
    // the trace went wrong.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    // Eleven nested calls: the eleventh finds the table full, and its return no entry.
    std::string nested;
    for (int i = 10; i < 20; ++i)
        nested += "TRAP[" + std::to_string(i) + "] #1\n";
    nested += "Out of trap call table entries\n";
    // The innermost call returns first, so the numbers run back from 19 to 10.
    for (int i = 19; i >= 10; --i)
        nested += "TRAP[" + std::to_string(i) + "] #1\n";
    EXPECT_EQ(text.substr(expected.size()), nested);
    EXPECT_TRUE(Emu().IsStopped());
    // STOP is four bytes long, opcode and new status word, and the PC already points behind it
    // while the CPU is stopped.
    EXPECT_EQ(Emu().m_regs[kRegPc], m_machine.Symbol("done") + 4) << "every call returned";
    for (int i = 0; i < kWatchSlots; ++i)
        EXPECT_EQ(Emu().GetWatch(i)->flags, 0u) << "the PCB watch ends when the play is done";
    // A vector of 0xFFFFFFFF marks a free entry in the trap call table.
    for (int i = 0; i < kTrapCallSlots; ++i)
        EXPECT_EQ(Emu().GetTrapCall(i)->vector, 0xFFFFFFFFu) << "every call was closed";
}

// F$Load and F$UnLoad keep the module table whether or not the calls are traced.
TEST_F(Os9TraceTest, LoadAndUnloadKeepTheModuleTableWithTheTraceOff) {
    MessageCapture capture;
    // Single steps catch the moment between F$Load and F$UnLoad at which the module is known; a
    // full slice could run past it.
    for (int i = 0; i < 1000 && Emu().FindModuleByName("testmod") == nullptr; ++i)
        Emu().Run(1, 0x7FFFFFFF, false);
    // The entry is examined before the program goes on, because F$UnLoad later drops the module
    // from the table.
    const ModuleEntry* module = Emu().FindModuleByName("testmod");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->address, kModule);
    EXPECT_EQ(module->size, kModuleSize);
    EXPECT_EQ(capture.Text(),
              "  Found testmod module at $8000 (revision 1, crc $000000, 64 bytes)\n");
    RunProgram();
    EXPECT_EQ(Emu().FindModuleByName("testmod"), nullptr) << "F$UnLoad forgets it";
    // The overflow message appears here too: calls take up table entries even when they are not
    // traced, and the nested calls still need one more than there are.
    EXPECT_EQ(capture.Text(),
              "  Found testmod module at $8000 (revision 1, crc $000000, 64 bytes)\n"
              "Out of trap call table entries\n")
        << "nothing else is printed with the trace off";
}

// The function code of the call in progress, for the OS-9 kernel hook.
TEST_F(Os9TraceTest, TrapCallCodeOfTheCallInProgress) {
    // TRAP #n uses vector 32 + n, so 32 asks about TRAP #0. The answer for "no call" is 0xFFFF and
    // not 0, because 0 is the code of F$Link.
    EXPECT_EQ(Emu().GetTrapCallCode(32), 0xFFFF);
    // Stop inside the kernel's answer to F$Link.
    for (int i = 0; i < 10 && Emu().m_regs[kRegPc] != m_machine.Symbol("kernel"); ++i)
        Emu().Run(1, 0x7FFFFFFF, false);
    // The loop also ends after ten steps, so this makes sure that the kernel was really reached
    // before the code is asked for.
    ASSERT_EQ(Emu().m_regs[kRegPc], m_machine.Symbol("kernel"));
    EXPECT_EQ(Emu().GetTrapCallCode(32), 0x0000) << "F$Link";
    EXPECT_EQ(Emu().GetTrapCallCode(33), 0xFFFF) << "no TRAP #1 in progress";
    RunProgram();
    EXPECT_EQ(Emu().GetTrapCallCode(32), 0xFFFF);
}

// ---------------------------------------------------------------------------------------------
// Descriptions

// Counts of the system-call table by row kind, and the sizes of the library tables.
TEST(Os9CallTables, RowCounts) {
    // Keyed by row kind; a kind that does not occur reads as 0.
    std::map<int, int> kinds;
    int rows = 0;
    for (const Os9TraceRow* row = GetOs9SystemCalls(); row->kind != Os9RowKind::kEnd; ++row) {
        ++kinds[row->kind];
        ++rows;
    }
    // The seven counts below add up to 798, so a row of another kind would upset the total even if
    // those counts still matched.
    EXPECT_EQ(rows, 798);
    EXPECT_EQ(kinds[Os9RowKind::kCall], 94);
    EXPECT_EQ(kinds[Os9RowKind::kSubCall1], 270);
    EXPECT_EQ(kinds[Os9RowKind::kSubCall2], 296);
    EXPECT_EQ(kinds[Os9RowKind::kSignal], 26);
    EXPECT_EQ(kinds[Os9RowKind::kStructure], 16);
    EXPECT_EQ(kinds[Os9RowKind::kField], 53);
    EXPECT_EQ(kinds[Os9RowKind::kFlag], 43);
    for (auto [table, count] : {
             std::pair{GetOs9CioCalls(),  70},
             std::pair{GetOs9MathCalls(), 57}
    }) {
        // A call row adds 1 and a row of another kind adds 100. Both expected counts are below
        // 100, so a single foreign row is enough to fail the comparison.
        int n = 0;
        for (const Os9TraceRow* row = table; row->kind != Os9RowKind::kEnd; ++row)
            n += row->kind == Os9RowKind::kCall ? 1 : 100;
        EXPECT_EQ(n, count);
    }
    // Every sub-call names itself in its input format; every structure reference names a
    // structure that is defined.
    for (const Os9TraceRow* row = GetOs9SystemCalls(); row->kind != Os9RowKind::kEnd; ++row) {
        if (row->kind == Os9RowKind::kSubCall1 || row->kind == Os9RowKind::kSubCall2) {
            EXPECT_NE(std::string(row->text2).find('='), std::string::npos) << row->text2;
        }
        if (row->kind == Os9RowKind::kStructure) {
            EXPECT_NE(CM68kEmulator::FindStructure(row), nullptr) << row->text2;
        }
    }
}

// One call to describe: the code is the word FormatOs9Call reads from memory, sr is ORed into the
// status register, and inputs selects whether the text of the call or that of its return is
// compared.
struct DescriptionCase {
    const char* name;
    uint32_t code;
    std::vector<uint32_t> regs; // D0, D1, D2, D3
    uint32_t sr;
    bool inputs;
    const char* expected;
};

// In SubCallOfD2, D1 = 0x56 selects SS_DC and D2 = 3 then selects DC_RdFI below it. With carry
// set, D1 is shown as two decimal bytes: 0x0102 gives 001:002 and 0x00F6 gives 000:246.
const DescriptionCase kDescriptionCases[] = {
    {"UnknownCodeIsHex",            0x0077, {},                 0, true,  "$0077"                       },
    {"SubCallOfD2",
     0x008E,                                {1, 0x56, 0x03, 7},
     0,                                                            true,
     "I$SetStt <= d0.w=1 d1.w=SS_DC d2.w=DC_RdFI d3.w=7 d4.w=0"                                         },
    {"UnknownSubCallKeepsTheCall",  0x008E, {1, 0x7FF},         0, true,  "I$SetStt <= d0.w=1 d1.w=$7FF"},
    {"EventSubCall",
     0x0053,                                {9, 0x8009, 4},
     0,                                                            true,
     "F$Event <= d0.l=9 d1.w=Ev$Pulse+Ev$All d2.l=4"                                                    },
    {"TriggerMaskNamesItsFlags",
     0x008E,                                {1, 0x113, 0x1842},
     0,                                                            true,
     "I$SetStt <= d0.w=1 d1.w=MV_Trigger d2.w=$1842 <MV eoi pic>"                                       },
    {"OutputsOfTheCall",
     0x0015,                                {0x12, 0x34, 5, 6},
     0,                                                            false,
     "F$Time => d0.l=$12 d1.l=$34 d2.w=5 d3.l=6"                                                        },
    {"CarryShowsTheErrorCode",      0x0015, {0, 0x0102},        1, false, "F$Time => cc.c d1.w=001:002" },
    {"CarryOfACallWithoutOutputs",  0x008F, {0, 0x00F6},        1, false, "I$Close => cc.c d1.w=000:246"},
    {"RteKeepsItsOutputsWithCarry", 0x001E, {},                 1, false, "F$RTE"                       },
};

class Os9DescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(Os9DescriptionTest, DescribesTheCall) {
    const DescriptionCase& c = GetParam();
    QuietTraceLevels levels;
    CM68kEmulator emu;
    auto ram = MakeMemory(0, 0x1000);
    ASSERT_TRUE(emu.InstallMemory(ram.get()));
    PokeBytes(*ram, 0x100, {static_cast<uint8_t>(c.code >> 8), static_cast<uint8_t>(c.code)});
    // Registers the case leaves out are set to zero, which is where the d4.w=0 of SubCallOfD2
    // comes from.
    for (int i = 0; i < 8; ++i)
        emu.m_regs[i] = i < static_cast<int>(c.regs.size()) ? c.regs[i] : 0;
    // Bit 0 of the status register is the carry, with which OS-9 reports a failed call. The rest
    // is supervisor mode with interrupt mask 7.
    emu.m_regs[kRegSr] = 0x2700 | c.sr;
    CStringFormatter in;
    // The input pass looks the code up and returns its row. The output pass below starts from that
    // row and writes to a second formatter, so its text holds no inputs.
    const Os9TraceRow* row = emu.FormatOs9Call(in, GetOs9SystemCalls(), 0x100, true, false);
    if (c.inputs) {
        EXPECT_EQ(in.GetText(), CStr(c.expected));
        return;
    }
    ASSERT_NE(row, nullptr);
    CStringFormatter out;
    emu.FormatOs9Call(out, row, 0x100, false, true);
    EXPECT_EQ(out.GetText(), CStr(c.expected));
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Calls, Os9DescriptionTest, ::testing::ValuesIn(kDescriptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal value registered for a set names later signals of that value until the set is
// released; a full table is reported.
TEST(Os9Signals, SetsLiveUntilTheirRelease) {
    QuietTraceLevels levels;
    CM68kEmulator emu;
    auto ram = MakeMemory(0, 0x1000);
    ASSERT_TRUE(emu.InstallMemory(ram.get()));
    // Describes the inputs of one call and returns the text. All calls go to the same emulator, so
    // a signal set registered by one is still known to the next.
    auto call = [&](uint32_t code, uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3) {
        PokeBytes(*ram, 0x100, {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)});
        emu.m_regs[0] = d0, emu.m_regs[1] = d1, emu.m_regs[2] = d2, emu.m_regs[3] = d3;
        CStringFormatter out;
        emu.FormatOs9Call(out, GetOs9SystemCalls(), 0x100, true, false);
        return std::string(out.GetText().GetText());
    };
    call(0x008E, 1, 0x56, 0x11, 0x0040); // DC_SSig
    call(0x008E, 1, 0x113, 0x1800, 0);   // MV_Trigger
    EXPECT_EQ(call(0x0008, 2, 0x0040, 0, 0), "F$Send <= d0.w=2 d1.w=$40 <DC>");
    // 0x1882 & 0xF800 is 0x1800, the value registered for MV_Trigger. The remaining 0x082 is the
    // flags: 0x80 is eos and 0x02 is pic.
    EXPECT_EQ(call(0x0008, 2, 0x1882, 0, 0), "F$Send <= d0.w=2 d1.w=$1882 <MV eos pic>")
        << "the upper five bits name the set, the rest are its flags";
    call(0x008E, 1, 0x56, 0x12, 0); // DC_Relea
    EXPECT_EQ(call(0x0008, 2, 0x0040, 0, 0), "F$Send <= d0.w=2 d1.w=$40");
    call(0x008E, 1, 0x110, 0, 0); // MV_Release also ends the trigger set
    EXPECT_EQ(call(0x0008, 2, 0x1882, 0, 0), "F$Send <= d0.w=2 d1.w=$1882");
    MessageCapture capture;
    // Both earlier sets have been released, so the table starts empty. The values 0 to
    // kSignalSetSlots all differ and each needs its own entry, so just the last one finds the
    // table full.
    for (int i = 0; i <= kSignalSetSlots; ++i)
        call(0x008E, 1, 0x1A, static_cast<uint32_t>(i), 0); // SS_SSig
    EXPECT_EQ(capture.Text(), "Out of signal set table entries\n");
}

// A structure watch traces writes with the field they land in, marks partial ones, and ends
// at "done"; a field that cannot be read ends a structure's text.
TEST(Os9Structures, WatchesTraceTheirFields) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    SetTraceCategoryLevel(kTraceTrp, 2);
    CM68kEmulator emu;
    auto ram = MakeMemory(0, 0x1000);
    ASSERT_TRUE(emu.InstallMemory(ram.get()));
    const Os9TraceRow* asy = CM68kEmulator::FindStructureByName("ASY_STAT");
    ASSERT_NE(asy, nullptr);
    emu.WatchStructure(asy, 0x200);
    MessageCapture capture;
    emu.WriteDataByte(0x202, 0x55);
    emu.WriteDataByte(0x203, 0x66);
    emu.WriteWord(0x200, 0x8000);
    // ASY_Sig is a word at 0x202. A byte written to its first half is marked XXX!, one written to
    // its second half gets the offset +1, and the value shown is the byte alone. A whole word
    // carries no mark.
    EXPECT_EQ(capture.Text(), "WR.B 00000202 <= 55 XXX! ASY_STAT{ ASY_Sig=$55 }\n"
                              "WR.B 00000203 <= 66 +1 ASY_STAT{ ASY_Sig=$66 }\n"
                              "WR.W 00000200 <= 8000 ASY_STAT{ ASY_Stat=$8000 <err> }\n");
    // The err status written above leaves the watch in place; the done status below ends it.
    EXPECT_NE(emu.GetWatch(0)->flags, 0u);
    emu.WriteWord(0x200, 0x0001);
    EXPECT_EQ(emu.GetWatch(0)->flags, 0u) << "done ends the watch";

    // Memory ends at 0x1000, so the status word at 0xFFE can still be read while the next field,
    // at 0x1000, cannot.
    PokeBytes(*ram, 0xFFE, {0x00, 0x01});
    CStringFormatter out;
    emu.FormatStructure(out, asy, 0xFFE);
    EXPECT_EQ(std::string(out.GetText().GetText()), "ASY_STAT{ ASY_Stat=1 <done> ASY_Sig=??? }")
        << "the walk stops at the end of memory";
}

} // namespace
