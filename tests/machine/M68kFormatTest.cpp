// The instruction formatter: items of the machine's formatter, instruction texts of the forms
// that matter (register lists, OS-9 traps, immediates, A6 names, branch marks, native opcodes,
// the 68341 extras), and a sweep of every opcode word against Debian's m68k objdump.
#include "CpuTestSupport.h"
#include "DisassemblyCompare.h"

#include "foundation/Str.h"
#include "machine/bus/M68kProcessor.h"
#include "machine/cpu/M68kFormatter.h"
#include "machine/debug/SymbolTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks instruction texts at three levels: single items through CM68kFormatter, chosen
// instructions poked into a machine's memory, and all 65536 opcode words against objdump. FormatAt
// is the path shared by the last two: it has the emulator format the instruction at an address and
// returns the text, with the length in bytes if asked for. Formatting peeks at memory and executes
// nothing, so a test pokes its words first and calls Start only where PC or SR matter. In the
// sweep the same image goes to the machine and to objdump, and DisassemblySweep accepts a pair of
// texts if they agree or a listed rule explains the difference.
std::string FormatAt(CM68kEmulator& emu, uint32_t address, uint32_t flags = 0,
                     int* length = nullptr) {
    CStringFormatter out;
    const int n = emu.FormatInstruction(out, flags, address);
    if (length != nullptr)
        *length = n;
    return out.GetText().GetText();
}

// ---------------------------------------------------------------------------------------------
// Formatter items

struct ItemCase {
    const char* name;
    int32_t type;
    uint32_t value;
    int32_t size;
    // Register number of the base, with -1 for none. Address registers start at 8, so 8 is A0 and
    // 14 is A6, the one base in these rows whose displacements get names.
    int32_t base;
    const char* expected;
};

const ItemCase kItemCases[] = {
    {"SmallNumberIsDecimal",           FormatItemType::kNumber,       5,          1,  -1, "5"            },
    {"TenIsHex",                       FormatItemType::kNumber,       10,         1,  -1, "$A"           },
    {"NegativeByteIsItsUnextendedHex", FormatItemType::kNumber,       0xFF,       1,  -1, "$FF"          },
    {"WordCutToItsSize",               FormatItemType::kNumber,       0x12345,    2,  -1, "$2345"        },
    {"WholeValue",                     FormatItemType::kNumber,       0x80000000, 0,  -1, "$80000000"    },
    {"UnknownSize",                    FormatItemType::kNumber,       1,          -1, -1, "???"          },
    {"SmallNegativeDisplacement",      FormatItemType::kDisplacement, 0xFFFC,     2,  8,  "-4"           },
    {"NegativeDisplacementIsMinusHex", FormatItemType::kDisplacement, 0xFF80,     2,  8,  "-$80"         },
    {"PositiveDisplacement",           FormatItemType::kDisplacement, 0x54,       2,  8,  "$54"          },
    {"A6DisplacementIsNamed",          FormatItemType::kDisplacement, 0x54,       2,  14, "D_Ticks"      },
    {"RepeatedA6ValueTakesTheFirst",   FormatItemType::kDisplacement, 0x7C4,      2,  14, "D_DuImr"      },
    {"A6DisplacementWithoutName",      FormatItemType::kDisplacement, 0xFFFC,     2,  14, "-4"           },
    {"AbsoluteWordIsExtended",         FormatItemType::kAbsolute,     0x9ABC,     2,  -1, "$FFFF9ABC"    },
    {"Label",                          FormatItemType::kLabel,        0x1234,     4,  -1, "$1234"        },
    {"RegisterSp",                     FormatItemType::kRegister,     15,         0,  -1, "SP"           },
    {"RegisterCcrIsSrAtByteSize",      FormatItemType::kRegister,     21,         1,  -1, "CCR"          },
    {"RegisterBeyondTheFile",          FormatItemType::kRegister,     22,         0,  -1, "???"          },
    {"Template",                       FormatItemType::kTemplate,     6,          0,  -1, "d8(An,Xn.s*c)"},
    {"ReservedTemplate",               FormatItemType::kTemplate,     12,         0,  -1, "???"          },
    {"UnknownType",                    9,                             0,          0,  -1, "???"          },
};

class FormatterItemTest : public ::testing::TestWithParam<ItemCase> {};

TEST_P(FormatterItemTest, FormatsTheItem) {
    const ItemCase& c = GetParam();
    CM68kFormatter formatter;
    CStringFormatter out;
    formatter.FormatItem(out, c.type, c.value, c.size, c.base);
    EXPECT_EQ(out.GetText(), CStr(c.expected));
    // Type, size and base must return to their rest values after an item; a size or base left
    // behind could change how a later item prints.
    EXPECT_EQ(formatter.m_type, FormatItemType::kNone) << "the fields rest between calls";
    EXPECT_EQ(formatter.m_size, 0);
    EXPECT_EQ(formatter.m_baseRegister, -1);
}

INSTANTIATE_TEST_SUITE_P(Items, FormatterItemTest, ::testing::ValuesIn(kItemCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatterNamesTest, TablesByNumber) {
    EXPECT_STREQ(RegisterName(16), "USP");
    // The table knows number 21 as SR only; the name CCR comes from FormatItem when the size is
    // one byte.
    EXPECT_STREQ(RegisterName(21), "SR");
    EXPECT_STREQ(ConditionName(2), "HI");
    EXPECT_STREQ(ConditionName(15), "LE");
    EXPECT_STREQ(SizeLetter(0), "?");
    EXPECT_STREQ(SizeLetter(4), "L");
    EXPECT_STREQ(OperandKindName(26), "XREGS");
    // The tables differ beyond their range: this one, SizeName and A6RelativeName return null,
    // which a caller must test before printing, while SizeLetter gives "?".
    EXPECT_EQ(OperandKindName(27), nullptr);
    EXPECT_STREQ(SizeName(0), "0");
    EXPECT_EQ(SizeName(3), nullptr);
    EXPECT_STREQ(A6RelativeName(0x1000), "D_End");
    EXPECT_STREQ(A6RelativeName(0x7A4), "D_DMAReq");
    // Null means the offset has no name, even between named ones; the instruction text then shows
    // the plain displacement.
    EXPECT_EQ(A6RelativeName(0x7A6), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Instructions

struct InstructionCase {
    const char* name;
    // The same words can read differently by model: $2030 $1E04 has its index scaled by 8 on the
    // 68341, while on the 68000 the scale bits are ignored.
    uint32_t model;
    // Poked at $1000, which fixes the targets in the texts. PC-relative forms count from the
    // extension word at $1002, so LEA with displacement $10 shows $1012, and BNE with displacement
    // 2 shows $1004.
    std::vector<uint16_t> words;
    const char* expected;
    // Bytes used by the text, which can be fewer than the words given. The memory indirect row has
    // three words, but decoding ends at the index word, so its length is 4.
    int length;
};

// The MOVEM rows rely on the two mask orders. For a predecrement bit 15 is D0 and bit 0 is A7, so
// $FFFE is all but A7. For other modes bit 0 is D0, so $800D, bits 0, 2, 3 and 15, gives
// D0/D2-D3/SP. A run does not cross from D7 to A0. In the 68341 rows bit 8 of the index word
// selects the full format: $01A0 suppresses the base and announces a word displacement, while
// $0170 suppresses the index and takes a long one.
const InstructionCase kInstructionCases[] = {
    {"MovemOfAllButA7ToPredecrement",
     M68kModel::k68000,
     {0x48E7, 0xFFFE},
     "MOVEM.L D0-D7/A0-A6,-(SP)",                                                                                      4 },
    {"MovemListWithPairAndSp",               M68kModel::k68000, {0x4CDF, 0x800D},         "MOVEM.L (SP)+,D0/D2-D3/SP", 4 },
    {"MovemRunsStopAtD7",                    M68kModel::k68000, {0x48D0, 0x01C0},         "MOVEM.L D6-D7/A0,(A0)",     4 },
    {"Os9CallByName",                        M68kModel::k68000, {0x4E40, 0x0001},         "OS9 F$Load",                4 },
    {"Os9CallWithoutName",                   M68kModel::k68000, {0x4E40, 0x7777},         "OS9 $7777",                 4 },
    {"CioTrapCall",                          M68kModel::k68000, {0x4E4D, 0x0000},         "TCALL CIO$Trap,C$fopen",    4 },
    {"MathTrapCall",                         M68kModel::k68000, {0x4E4F, 0x0036},         "TCALL T$Math,T$Sqrt",       4 },
    {"OtherTrapPrintsItsOperands",           M68kModel::k68000, {0x4E45, 0x0012},         "TCALL 5,$12",               4 },
    {"ImmediateByteFive",                    M68kModel::k68000, {0x0000, 0x0005},         "ORI.B #5,D0",               4 },
    {"ImmediateByteTen",                     M68kModel::k68000, {0x0000, 0x000A},         "ORI.B #$A,D0",              4 },
    {"MoveqNegative",                        M68kModel::k68000, {0x70FF},                 "MOVEQ #$FFFFFFFF,D0",       2 },
    {"NegativeA6Displacement",               M68kModel::k68000, {0x302E, 0xFFFC},         "MOVE.W -4(A6),D0",          4 },
    {"NamedA6Displacement",                  M68kModel::k68000, {0x202E, 0x0054},         "MOVE.L D_Ticks(A6),D0",     4 },
    {"OtherBaseIsNotNamed",                  M68kModel::k68000, {0x2028, 0x0054},         "MOVE.L $54(A0),D0",         4 },
    {"IndexedBrief",                         M68kModel::k68000, {0x2030, 0xA8FE},         "MOVE.L -2(A0,A2.L),D0",     4 },
    {"PcRelativeShowsTheTarget",             M68kModel::k68000, {0x41FA, 0x0010},         "LEA $1012(PC),A0",          4 },
    {"PcIndexed",                            M68kModel::k68000, {0x41FB, 0x1004},         "LEA $1006(PC,D1.W),A0",     4 },
    {"AbsoluteWord",                         M68kModel::k68000, {0x4278, 0x9ABC},         "CLR.W $FFFF9ABC",           4 },
    {"AbsoluteLong",                         M68kModel::k68000, {0x4279, 0x0012, 0x3456}, "CLR.W $123456",             6 },
    {"ImmediateLongToAbsoluteLong",
     M68kModel::k68000,
     {0x23FC, 0x1234, 0x5678, 0x0000, 0x4000},
     "MOVE.L #$12345678,$4000",                                                                                        10},
    {"ShortBranch",                          M68kModel::k68000, {0x6602},                 "BNE $1004",                 2 },
    {"WordBranch",                           M68kModel::k68000, {0x6100, 0xFFFE},         "BSR $1000",                 4 },
    {"DbraCounter",                          M68kModel::k68000, {0x51C8, 0xFFFE},         "DBRA D0,$1000",             4 },
    {"SccCondition",                         M68kModel::k68000, {0x57C1},                 "SEQ D1",                    2 },
    {"MemoryShiftShowsNoCount",              M68kModel::k68000, {0xE1D0},                 "ASL.W (A0)",                2 },
    {"RegisterShiftCount",                   M68kModel::k68000, {0xE388},                 "LSL.L #1,D0",               2 },
    {"QuickEight",                           M68kModel::k68000, {0x5088},                 "ADDQ.L #8,A0",              2 },
    {"MoveToCcr",                            M68kModel::k68000, {0x44C0},                 "MOVE D0,CCR",               2 },
    {"MoveFromSr",                           M68kModel::k68000, {0x40C0},                 "MOVE SR,D0",                2 },
    {"MoveToUsp",                            M68kModel::k68000, {0x4E60},                 "MOVE A0,USP",               2 },
    {"AndiToSr",                             M68kModel::k68000, {0x027C, 0xF8FF},         "ANDI #$F8FF,SR",            4 },
    {"LinkAndUnlk",                          M68kModel::k68000, {0x4E56, 0xFFF0},         "LINK A6,#$FFF0",            4 },
    {"Movep",                                M68kModel::k68000, {0x01C8, 0x0010},         "MOVEP.L D0,$10(A0)",        4 },
    {"Exg",                                  M68kModel::k68000, {0xC188},                 "EXG D0,A0",                 2 },
    {"Abcd",                                 M68kModel::k68000, {0xC308},                 "ABCD -(A0),-(A1)",          2 },
    {"Cmpm",                                 M68kModel::k68000, {0xB348},                 "CMPM.W (A0)+,(A1)+",        2 },
    {"Nop",                                  M68kModel::k68000, {0x4E71},                 "NOP",                       2 },
    {"TrapNumber",                           M68kModel::k68000, {0x4E4E, 0x4E71},         "TCALL $E,$4E71",            4 },
    {"IllegalWord",                          M68kModel::k68000, {0x4AFC},                 "ILLEGAL",                   2 },
    {"MovecIllegalOn68000",                  M68kModel::k68000, {0x4E7B, 0x0801},         "ILLEGAL",                   2 },
    {"Chk2IsNamedByBit11",                   M68kModel::k68341, {0x02D0, 0x2800},         "CHK2.W (A0),D2",            4 },
    {"Cmp2IsNamedByBit11",                   M68kModel::k68341, {0x00D0, 0xA000},         "CMP2.B (A0),A2",            4 },
    {"MulsLongPair",                         M68kModel::k68341, {0x4C00, 0x2C01},         "MULS.L D0,D1:D2",           4 },
    {"DivuLongQuotientOnly",                 M68kModel::k68341, {0x4C40, 0x2002},         "DIVU.L D0,D2",              4 },
    {"MovecFromVbr",                         M68kModel::k68341, {0x4E7A, 0x0801},         "MOVEC VBR,D0",              4 },
    {"MovecToSfc",                           M68kModel::k68341, {0x4E7B, 0x8000},         "MOVEC A0,SFC",              4 },
    {"MovecUnknownControlRegisterIsIllegal", M68kModel::k68341, {0x4E7A, 0x0AFE},         "ILLEGAL",                   4 },
    {"MovesToMemory",                        M68kModel::k68341, {0x0E10, 0x2800},         "MOVES.B D2,(A0)",           4 },
    {"MovesFromMemory",                      M68kModel::k68341, {0x0E10, 0x2000},         "MOVES.B (A0),D2",           4 },
    {"Extb",                                 M68kModel::k68341, {0x49C0},                 "EXTB.L D0",                 2 },
    {"Bgnd",                                 M68kModel::k68341, {0x4AFA},                 "BGND",                      2 },
    {"ScaledIndex",                          M68kModel::k68341, {0x2030, 0x1E04},         "MOVE.L 4(A0,D1.L*8),D0",    4 },
    {"BriefScaleIgnoredOn68000",             M68kModel::k68000, {0x2030, 0x1E04},         "MOVE.L 4(A0,D1.L),D0",      4 },
    {"FullFormatWordDisplacement",
     M68kModel::k68341,
     {0x2030, 0x0120, 0x1234},
     "MOVE.L ($1234,A0,D0.W),D0",                                                                                      6 },
    {"FullFormatNullDisplacement",           M68kModel::k68341, {0x2030, 0x0910},         "MOVE.L (A0,D0.L),D0",       4 },
    {"FullFormatSuppressedBase",
     M68kModel::k68341,
     {0x2030, 0x01A0, 0x1234},
     "MOVE.L ($1234,D0.W),D0",                                                                                         6 },
    {"FullFormatSuppressedIndex",
     M68kModel::k68341,
     {0x2030, 0x0170, 0x0012, 0x3456},
     "MOVE.L ($123456,A0),D0",                                                                                         8 },
    {"FullFormatNothingLeft",                M68kModel::k68341, {0x2030, 0x01D0},         "MOVE.L (0),D0",             4 },
    {"FullFormatPcSuppressed",
     M68kModel::k68341,
     {0x203B, 0x01A0, 0x0020},
     "MOVE.L ($20,ZPC,D0.W),D0",                                                                                       6 },
    {"MemoryIndirectIsIllegal",              M68kModel::k68341, {0x2030, 0x0121, 0x1234}, "ILLEGAL",                   4 },
};

class InstructionTextTest : public ::testing::TestWithParam<InstructionCase> {};

TEST_P(InstructionTextTest, FormatsTheInstructionAndItsLength) {
    const InstructionCase& c = GetParam();
    CpuMachine machine(c.model);
    machine.PokeWords(0x1000, c.words);
    // PC is set away from the formatted address, so a formatter that moved it to decode and left
    // it there would be noticed.
    machine.Start(0x2000);
    int length = 0;
    EXPECT_EQ(FormatAt(machine.Emu(), 0x1000, 0, &length), c.expected);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(machine.Emu().m_regs[kRegPc], 0x2000u) << "the PC is restored";
    // Start leaves the clock at zero and formatting must keep it so; a trace that charged bus
    // cycles would change the timing it reports.
    EXPECT_EQ(machine.Emu().m_clock, 0u) << "peeks cost nothing";
    EXPECT_EQ(machine.Emu().m_readCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, InstructionTextTest, ::testing::ValuesIn(kInstructionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The branch mark: " ->" when the branch is taken, the Scc sets or the DBcc loops.
TEST(InstructionTextTest, BranchMarkFollowsTheConditionCodes) {
    CpuMachine machine(M68kModel::k68000);
    machine.PokeWords(0x1000, {0x6702});         // BEQ
    machine.PokeWords(0x1010, {0x57C0});         // SEQ D0
    machine.PokeWords(0x1020, {0x56C8, 0xFFFE}); // DBNE D0
    // DBNE leaves the loop when NE holds, and otherwise counts down and loops until the counter
    // passes zero. With Z set, D0 = 3 becomes 2 and branches, while D0 = 0 becomes -1 and falls
    // through. With Z clear the counter does not matter.
    const struct {
        uint32_t address, sr, d0;
        bool marked;
    } rows[] = {
        {0x1000, 0x2704, 0, true },
        {0x1000, 0x2700, 0, false},
        {0x1010, 0x2704, 0, true },
        {0x1010, 0x2700, 0, false},
        {0x1020, 0x2704, 3, true },
        {0x1020, 0x2704, 0, false},
        {0x1020, 0x2700, 3, false},
    };
    for (const auto& row : rows) {
        // PC stays at $3000, so the mark has to come from SR and D0 and not from the instruction
        // being the current one.
        machine.Start(0x3000, row.sr);
        machine.Emu().m_regs[kRegD0] = row.d0;
        const std::string text = FormatAt(machine.Emu(), row.address, M68kFormatFlags::kBranchMark);
        EXPECT_EQ(text.find(" ->") != std::string::npos, row.marked)
            << text << " at SR " << std::hex << row.sr << " D0 " << row.d0;
    }
    // Only here does PC point at the BEQ. The address argument 0 has to be ignored because of
    // kAtPc.
    machine.Start(0x1000, 0x2704);
    EXPECT_EQ(FormatAt(machine.Emu(), 0, M68kFormatFlags::kAtPc | M68kFormatFlags::kBranchMark),
              "BEQ $1004 ->")
        << "the address taken from PC";
}

// A processor that names the opcodes of its range.
class NamingProcessor : public CM68kProcessor {
  public:
    // Returning true tells the formatter that the text is complete. The text holds the opcode, so
    // the test can see which word was passed in.
    bool FormatOpcode(CStringFormatter& out, uint16_t opcode) override {
        out.Printf("NATIVE $%04X", opcode);
        return true;
    }
    // Claims a single word, so its neighbour $F124 stays unowned and must fall back to the line F
    // text.
    void RegisterOpcodes() override { AddOpcode(0xF123); }
};

TEST(InstructionTextTest, NativeOpcodesAreNamedByTheirProcessor) {
    CpuMachine machine(M68kModel::k68000);
    NamingProcessor processor;
    // The opcodes are registered before the processor is installed, so the emulator finds the
    // range filled in.
    processor.RegisterOpcodes();
    ASSERT_TRUE(machine.Emu().InstallProcessor(&processor));
    machine.PokeWords(0x1000, {0xF123, 0xF124, 0xA000});
    TraceLevelGuard levels;
    // The "NOT FORMATTED" notices appear at level 2; the sweep sets level 1 to keep them away.
    SetTraceLevel(2);
    MessageCapture capture;
    EXPECT_EQ(FormatAt(machine.Emu(), 0x1000), "NATIVE $F123");
    // Checked before the next call, since the capture collects the notices of all calls and is
    // compared as a whole below.
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(FormatAt(machine.Emu(), 0x1002), "LINEF");
    EXPECT_EQ(FormatAt(machine.Emu(), 0x1004), "LINEA");
    EXPECT_EQ(capture.Text(), "INSTR $F124 NOT FORMATTED\nINSTR $A000 NOT FORMATTED\n");
    // The processor is declared after the machine and so destroyed first; it is taken out here
    // while both still exist.
    machine.Emu().RemoveProcessor(&processor);
}

// A bus error while decoding shows what was decoded so far.
TEST(InstructionTextTest, BusErrorsCutTheInstruction) {
    CpuMachine machine(M68kModel::k68000, 0x10000);
    // The RAM ends at $FFFF, so the opcode and the upper half of the immediate fit, while the
    // lower half would be at $10000.
    machine.PokeWords(0xFFFC, {0x23FC, 0x1234});
    int length = 0;
    EXPECT_EQ(FormatAt(machine.Emu(), 0xFFFC, 0, &length), "MOVE.L #???,???");
    // Only the opcode counts. The upper half of the long was readable but is neither shown nor
    // added, because the operand as a whole failed.
    EXPECT_EQ(length, 2) << "the immediate long runs off the memory";
    EXPECT_EQ(FormatAt(machine.Emu(), 0x20000, 0, &length), "???");
    // Here even the opcode cannot be read, so there is no mnemonic and a length of 0. Code that
    // steps through memory by this length must expect that.
    EXPECT_EQ(length, 0);
}

// The run loop's trace formats the instruction it has decoded, with its statistics.
TEST(InstructionTextTest, DecodedInstructionKeepsTheDecode) {
    CpuMachine machine(M68kModel::k68000);
    machine.PokeWords(0x1000, {0x7005, 0x4E71});
    machine.Start(0x1000);
    CM68kEmulator& emu = machine.Emu();
    // Formatting decodes into the emulator's own records, so this call replaces whatever
    // instruction they held. The kDecoded call below depends on it.
    FormatAt(emu, 0x1002);
    EXPECT_EQ(emu.m_instrAddress, 0x1002u) << "the decode records hold the formatted one";
    // Nothing has been executed in this test, so the statistics are filled in by hand.
    emu.m_lastClocks = 7;
    emu.m_lastReads = 1;
    emu.m_lastWrites = 0;
    // With kDecoded the address 0 is not used and the records supply the NOP at $1002. The tail
    // shows the clocks, then reads and writes in brackets.
    EXPECT_EQ(FormatAt(emu, 0, M68kFormatFlags::kDecoded | M68kFormatFlags::kStatistics),
              "NOP #7 (1,0)");
    // Without kDecoded the instruction at $1000 is decoded anew, and the stored figures do not
    // belong to it.
    EXPECT_EQ(FormatAt(emu, 0x1000, M68kFormatFlags::kStatistics), "MOVEQ #5,D0")
        << "statistics only for the decoded instruction";
}

// ---------------------------------------------------------------------------------------------
// The sweep against objdump

// Documented syntax choices where the two disassemblers write the same instruction apart, and
// the forms that one of them decodes and the other does not.
struct Difference {
    const char* name;
    const char* reason;
    // Pairs of texts accepted under this rule. The constructor gives name and reason only, so the
    // count starts at 0.
    int count = 0;
};

// Takes lower-case canonical names without a size, as Compare gets them from the conversion.
bool IsBranch(const std::string& m) {
    static const char* const kNames[] = {"bra", "bsr", "bhi", "bls", "bcc", "bcs", "bne", "beq",
                                         "bvc", "bvs", "bpl", "bmi", "bge", "blt", "bgt", "ble"};
    for (const char* name : kNames)
        if (m == name)
            return true;
    return false;
}

// objdump writes a byte-sized branch with s for short, so s counts as a size here beside b, w and
// l.
bool IsSizeSuffix(char c) { return c == 'b' || c == 'w' || c == 'l' || c == 's'; }

class DisassemblySweep {
  public:
    // The values index m_rules. A rule added before kRuleCount also needs its texts in the
    // constructor, for name and reason have no default and are printed after the sweep.
    enum Rule {
        kSizelessMnemonic,
        kBitOperationSize,
        kBranchSize,
        kDbra,
        kOs9Trap,
        kCoprocessor,
        kTableAccepts,
        kTableLacks,
        kLongBranch,
        kRuleCount
    };

    DisassemblySweep() {
        m_rules[kSizelessMnemonic] = {
            "size-less mnemonics", "MULU, MULS, DIVU, DIVS, CHK, LINK, the SR, CCR and USP "
                                   "moves and the immediates to CCR and SR carry no size letter"};
        m_rules[kBitOperationSize] = {"bit operations carry their size",
                                      "BTST, BCHG, BCLR, BSET show .B or .L; objdump shows none"};
        m_rules[kBranchSize] = {"branches carry no size", "objdump appends s or w (l on cpu32)"};
        m_rules[kDbra] = {"DBRA", "DBRA for objdump's dbf"};
        m_rules[kOs9Trap] = {"OS-9 traps", "TRAP #n takes its function-code word: OS9 or TCALL"};
        m_rules[kCoprocessor] = {"line F", "objdump decodes FPU and MMU coprocessor words"};
        m_rules[kTableAccepts] = {"forms the instruction table accepts",
                                  "ADDQ.B to An, TST of An, MOVEM and CMPI to PC-relative, BTST "
                                  "#,#, and second words with reserved bits set"};
        m_rules[kTableLacks] = {"instructions outside the instruction table",
                                "MOVE from CCR, LINK.L, BKPT, TRAPcc, RTD, SWBEG, MOVEC of "
                                "unknown control registers"};
        m_rules[kLongBranch] = {"32-bit branches", "a displacement byte of $FF is a short one"};
    }

    // Compares one instruction; false when the difference is not explained.
    bool Compare(const std::string& ours, int ourLength, const std::string& theirs,
                 int theirLength) {
        using namespace disasm_compare;
        // Both texts are brought to one notation before comparing. The size letter joins the
        // mnemonic, so ADDQ.B becomes "addqb", the form that the name lists below use.
        Canonical o = FromOurs(ours);
        Canonical t = FromTheirs(theirs);
        const bool invalid =
            o.mnemonic == "illegal" || o.mnemonic == "linea" || o.mnemonic == "linef";
        // objdump writes .short for a word it can't decode. If ours is undecoded as well, the two
        // agree and no rule is counted; otherwise ours must be on the list of accepted forms.
        // Lengths are not compared, as .short covers just one word.
        if (t.mnemonic == ".short")
            return invalid || Count(kTableAccepts, IsTableAccepted(o.mnemonic));
        // Ours includes the function-code word and is 4 bytes long while objdump's trap is 2, so
        // this has to return before the length check.
        if (o.mnemonic == "os9" || o.mnemonic == "tcall")
            return Count(kOs9Trap, t.mnemonic == "trap");
        // Coprocessor mnemonics begin with f or p. Line A has no such case: its words pass only
        // where objdump also gives .short.
        if (o.mnemonic == "linef")
            return Count(kCoprocessor, t.mnemonic[0] == 'f' || t.mnemonic[0] == 'p');
        // When both say "illegal" the pair goes on to the normal comparison of operands and
        // length.
        if (o.mnemonic == "illegal" && t.mnemonic != "illegal")
            return Count(kTableLacks, IsTableLacking(t.mnemonic));
        // Holds the rule that explains the mnemonic, or -1 if the two are equal. It is counted
        // only at the end, since a known difference in spelling must not excuse wrong operands or
        // lengths.
        int rule = -1;
        if (o.mnemonic != t.mnemonic) {
            const std::string& m = o.mnemonic;
            const std::string& n = t.mnemonic;
            // Matches a branch that differs only by one added size letter, such as "bne" against
            // "bnes".
            if (IsBranch(m) && n.size() == m.size() + 1 && n.compare(0, m.size(), m) == 0 &&
                IsSizeSuffix(n.back())) {
                // On the 68341 objdump reads a displacement byte of $FF as a 32-bit branch of 6
                // bytes, while ours is a short one of 2. Targets and lengths can't agree, so
                // exactly this pair of lengths is accepted.
                if (n.back() == 'l')
                    return Count(kLongBranch, ourLength == 2 && theirLength == 6);
                rule = kBranchSize;
            } else if (IsSizeless(m) && n.size() == m.size() + 1 &&
                       n.compare(0, m.size(), m) == 0 && IsSizeSuffix(n.back())) {
                rule = kSizelessMnemonic;
            } else if (IsBitOperation(n) && m.size() == n.size() + 1 &&
                       m.compare(0, n.size(), n) == 0) {
                // The reverse of the two cases above: here ours has the extra letter, as in
                // "btstb" against "btst".
                rule = kBitOperationSize;
            } else if (m == "dbra" && n == "dbf") {
                rule = kDbra;
            } else {
                return false;
            }
        }
        // Reached by equal mnemonics and by those that a spelling rule explains; both need the
        // same operands and length.
        if (!OperandsEqual(o, t) || ourLength != theirLength)
            return false;
        if (rule >= 0)
            ++m_rules[rule].count;
        return true;
    }

    const Difference& GetRule(int rule) const { return m_rules[rule]; }

  private:
    // Hands its argument back, so Compare can count and return in one statement. An unexplained
    // pair adds nothing.
    bool Count(int rule, bool explained) {
        if (explained)
            ++m_rules[rule].count;
        return explained;
    }
    // Holds names without a size. "move" stands for the SR, CCR and USP moves alone, because an
    // ordinary move arrives as "moveb", "movew" or "movel".
    static bool IsSizeless(const std::string& m) {
        static const char* const kNames[] = {"mulu", "muls", "divu", "divs", "chk",
                                             "link", "move", "ori",  "andi", "eori"};
        for (const char* name : kNames)
            if (m == name)
                return true;
        return false;
    }
    static bool IsBitOperation(const std::string& m) {
        return m == "btst" || m == "bchg" || m == "bclr" || m == "bset";
    }
    // Looks for our whole mnemonic, size included, so a form outside the list is still reported
    // when objdump has no reading for it.
    static bool IsTableAccepted(const std::string& m) {
        static const char* const kNames[] = {
            "addqb", "tstw",  "tstl",  "movemw", "moveml", "cmpib",  "cmpiw",  "cmpil",
            "btstb", "mulsl", "mulul", "divsl",  "divul",  "movesb", "movesw", "movesl",
            "chk2b", "chk2w", "chk2l", "cmp2b",  "cmp2w",  "cmp2l"};
        for (const char* name : kNames)
            if (m == name)
                return true;
        return false;
    }
    // Looks at the start of objdump's mnemonic: rfind with position 0 can match only there. "trap"
    // thus covers the conditional traps with whatever condition and size follow.
    static bool IsTableLacking(const std::string& m) {
        static const char* const kPrefixes[] = {"trap",  "bkpt",  "linkl", "swbeg",
                                                "movec", "movew", "rtd"};
        for (const char* prefix : kPrefixes)
            if (m.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    Difference m_rules[kRuleCount];
};

#ifndef _WIN32
// objdump's lines "  addr:\twords\tinstruction" by address.
std::map<uint32_t, std::string> ReadObjdump(const std::string& command) {
    // Stays empty if the pipe can't be opened; the sweep then stops at its check of the number of
    // lines.
    std::map<uint32_t, std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return lines;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        // Instruction lines are indented. This drops the file header, the section titles and the
        // empty lines.
        if (line.empty() || line[0] != ' ')
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::vector<std::string> fields;
        // A tab follows the colon, so the first field is empty: "\t4e71\tnop" splits into "",
        // "4e71" and "nop", and the text is fields[2].
        std::stringstream stream(line.substr(colon + 1));
        std::string field;
        while (std::getline(stream, field, '\t'))
            fields.push_back(field);
        // Dropping these lines also keeps their addresses out of the map, so the distance between
        // neighbouring keys is the length of an instruction.
        if (fields.size() < 3)
            continue; // the words of a long instruction continued
        // fgets keeps the line end, which would otherwise become part of the last operand.
        std::string text = fields[2];
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
            text.pop_back();
        // The address is in hex, and stoul skips the blanks in front of it.
        lines[static_cast<uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16))] = text;
    }
    pclose(pipe);
    return lines;
}
#endif

struct SweepCase {
    const char* name;
    uint32_t model;
    // Passed to objdump's -m. The SCC68070 row uses the plain 68000 and the 68341 row uses cpu32.
    const char* architecture;
    // Follows the opcode in each slot, so an opcode that takes extension words finds the same ones
    // throughout the sweep.
    uint16_t extension[4];
};

// Extension words: a brief index word on A2.L (scaled by 2 for the 68341) with displacement
// -2, one on D7.W with -$80, one on D3.L with 4, and a plain word; as opcodes each is two bytes
// long, so that objdump is back in step within the 16 bytes of a slot.
const SweepCase kSweepCases[] = {
    {"Mc68000",  M68kModel::k68000,    "m68k:68000", {0xA8FE, 0x7080, 0x3804, 0x5A5A}},
    {"Scc68070", M68kModel::kScc68070, "m68k:68000", {0xA8FE, 0x7080, 0x3804, 0x5A5A}},
    {"Mc68341",  M68kModel::k68341,    "m68k:cpu32", {0xAAFE, 0x7080, 0x3804, 0x5A5A}},
};

class DisassemblySweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(DisassemblySweepTest, EveryOpcodeWordAgreesWithObjdump) {
#ifdef _WIN32
    GTEST_SKIP() << "objdump runs natively only";
#else
    // The exit status shows whether the tool can be run; without it the test is skipped and not
    // failed.
    if (std::system("m68k-linux-gnu-objdump --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "m68k-linux-gnu-objdump is not installed";
    const SweepCase& c = GetParam();
    // Eight words for each opcode: the opcode, four extension words and three NOPs. The slot of
    // opcode $4E71 starts at $4E710, and the whole image takes 1 MB.
    constexpr uint32_t kSlot = 16;
    CpuMachine machine(c.model, 0x10000 * kSlot);
    std::vector<uint8_t> image(0x10000 * kSlot);
    for (uint32_t opcode = 0; opcode < 0x10000; ++opcode) {
        const uint16_t words[8] = {static_cast<uint16_t>(opcode),
                                   c.extension[0],
                                   c.extension[1],
                                   c.extension[2],
                                   c.extension[3],
                                   0x4E71,
                                   0x4E71,
                                   0x4E71};
        // Written high byte first, the order in which objdump reads m68k words.
        for (int i = 0; i < 8; ++i) {
            image[opcode * kSlot + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
            image[opcode * kSlot + 2 * i + 1] = static_cast<uint8_t>(words[i]);
        }
    }
    machine.Load(image);
    // The case name is part of the file name, so models tested at the same time do not overwrite
    // each other's image.
    const std::filesystem::path file = std::filesystem::path(ORVANE_TEST_BINARY_DIR) /
                                       (std::string("disassembly-sweep-") + c.name + ".bin");
    {
        // The file is written and closed before objdump starts, since data still in the stream's
        // buffer would be absent from its input.
        FILE* out = std::fopen(file.string().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(image.data(), 1, image.size(), out);
        std::fclose(out);
    }
    const std::map<uint32_t, std::string> theirs =
        ReadObjdump(std::string("m68k-linux-gnu-objdump -D -b binary -m ") + c.architecture +
                    " \"" + file.string() + "\"");
    // Removed before the assertion below, which leaves the test when it fails and would otherwise
    // leave the file behind.
    std::filesystem::remove(file);
    // A slot takes more than one line, so a full listing has more entries than there are opcodes.
    // A tool that failed or stopped early is caught here and not as thousands of differences.
    ASSERT_GT(theirs.size(), 0x10000u);

    TraceLevelGuard levels;
    SetTraceLevel(1); // no "NOT FORMATTED" notices for the thousands of unowned words
    DisassemblySweep sweep;
    int unexplained = 0;
    std::string examples;
    for (uint32_t opcode = 0; opcode < 0x10000; ++opcode) {
        const uint32_t address = opcode * kSlot;
        int length = 0;
        const std::string ours = FormatAt(machine.Emu(), address, 0, &length);
        const auto at = theirs.find(address);
        const auto next = at != theirs.end() ? std::next(at) : theirs.end();
        const std::string text = at != theirs.end() ? at->second : "<none>";
        // The distance to the next instruction is objdump's length: keys $20 and $26 give 6. The
        // NOPs at the end of the image provide a next key for the last opcode.
        const int theirLength = next != theirs.end() ? static_cast<int>(next->first - address) : 0;
        if (!sweep.Compare(ours, length, text, theirLength)) {
            // All differences are counted but only the first 20 are listed, enough to see a
            // pattern without a message of thousands of lines.
            if (++unexplained <= 20) {
                char line[400];
                std::snprintf(line, sizeof line, "%04X: ours \"%s\" (%d) objdump \"%s\" (%d)\n",
                              opcode, ours.c_str(), length, text.c_str(), theirLength);
                examples += line;
            }
        }
    }
    EXPECT_EQ(unexplained, 0) << examples;
    // Printed on success too, so a rule that suddenly explains many more pairs can be seen
    // although the test passes.
    for (int rule = 0; rule < DisassemblySweep::kRuleCount; ++rule) {
        const Difference& d = sweep.GetRule(rule);
        std::printf("  %-40s %5d  %s\n", d.name, d.count, d.reason);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Models, DisassemblySweepTest, ::testing::ValuesIn(kSweepCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
