// Module patching: entry-offset tables with and without the error routine, tables of modules
// past 64 KB (the jump area written and blanked, or the build line failed), the copy's
// revision and name, modules that cannot be copied, and opcodes shared by two instances.
#include "Os9TestSupport.h"
#include "TempDir.h"
#include "os9/Os9Cddrv.h"
#include "os9/Os9Module.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace os9test;

namespace {

// Test hooks with tables that the system's hooks never have: a driver with rows for entries
// 0-2 and 7 only, one with rows 0-4 only, and a file manager without a Close row.
class CSparseDriver : public COs9DeviceDriverModule {
  public:
    static ModCallDesc s_rows[];
    static ClassRecord s_record;
};
// Entries 3, 4 and 5 have no row, and entry 7 stretches the table from the usual seven entries to
// eight. The test expects the gap to lead to the error routine and entry 6 to hold zero. The row
// of kind kEndKind ends the table, so new rows must go before it.
ModCallDesc CSparseDriver::s_rows[] = {
    {0,                 0x00, "Init",  nullptr, nullptr, 0, OS9_PASS(9000), 0},
    {0,                 0x01, "Read",  nullptr, nullptr, 0, OS9_PASS(9001), 0},
    {0,                 0x02, "Write", nullptr, nullptr, 0, OS9_PASS(9002), 0},
    {0,                 0x07, "Play",  nullptr, nullptr, 0, OS9_PASS(9007), 0},
    {ModCall::kEndKind, 0,    nullptr, nullptr, nullptr, 0, nullptr,        0},
};
// The string "sparsedrv" is the word a build line uses to ask for this class, as in "$ sparsedrv
// name=cddrv", where name= picks the ROM module to copy. The lambda gives the factory result as a
// plain CM68kHandler pointer, and the tests get back to the module type with dynamic_cast.
ClassRecord CSparseDriver::s_record = {[] { return static_cast<CM68kHandler*>(new CSparseDriver); },
                                       ClassKind::kModule,
                                       "sparsedrv",
                                       "Test driver",
                                       nullptr,
                                       {.callTable = s_rows}};

class CFiveDriver : public COs9DeviceDriverModule {
  public:
    static ModCallDesc s_rows[];
    static ClassRecord s_record;
};
// Entry 5 has no row here, so a seven-entry table needs an error routine for it. The class serves
// two tests: with kbdrv a new table leaves room for that routine, and with bigtext the old table
// is reused and the build line has to fail.
ModCallDesc CFiveDriver::s_rows[] = {
    {0,                 0x00, "Init",    nullptr, nullptr, 0, OS9_PASS(9100), 0},
    {0,                 0x01, "Read",    nullptr, nullptr, 0, OS9_PASS(9101), 0},
    {0,                 0x02, "Write",   nullptr, nullptr, 0, OS9_PASS(9102), 0},
    {0,                 0x03, "GetStat", nullptr, nullptr, 0, OS9_PASS(9103), 0},
    {0,                 0x04, "SetStat", nullptr, nullptr, 0, OS9_PASS(9104), 0},
    {ModCall::kEndKind, 0,    nullptr,   nullptr, nullptr, 0, nullptr,        0},
};
ClassRecord CFiveDriver::s_record = {[] { return static_cast<CM68kHandler*>(new CFiveDriver); },
                                     ClassKind::kModule,
                                     "fivedrv",
                                     "Test driver",
                                     nullptr,
                                     {.callTable = s_rows}};

class CNoCloseManager : public COs9FileManagerModule {
  public:
    static ModCallDesc s_rows[];
    static ClassRecord s_record;
};
// Rows 0 to 11 leave out entry 12, the last of a file manager's thirteen. The error routine should
// then follow the table at 2 * 13 = 26 bytes from its start, and entry 12 should lead there.
ModCallDesc CNoCloseManager::s_rows[] = {
    {0,                 0,  "Create",  nullptr, nullptr, 0, OS9_PASS(9200), 0},
    {0,                 1,  "Open",    nullptr, nullptr, 0, OS9_PASS(9201), 0},
    {0,                 2,  "MakDir",  nullptr, nullptr, 0, OS9_PASS(9202), 0},
    {0,                 3,  "ChgDir",  nullptr, nullptr, 0, OS9_PASS(9203), 0},
    {0,                 4,  "Delete",  nullptr, nullptr, 0, OS9_PASS(9204), 0},
    {0,                 5,  "Seek",    nullptr, nullptr, 0, OS9_PASS(9205), 0},
    {0,                 6,  "Read",    nullptr, nullptr, 0, OS9_PASS(9206), 0},
    {0,                 7,  "Write",   nullptr, nullptr, 0, OS9_PASS(9207), 0},
    {0,                 8,  "ReadLn",  nullptr, nullptr, 0, OS9_PASS(9208), 0},
    {0,                 9,  "WriteLn", nullptr, nullptr, 0, OS9_PASS(9209), 0},
    {0,                 10, "GetStat", nullptr, nullptr, 0, OS9_PASS(9210), 0},
    {0,                 11, "SetStat", nullptr, nullptr, 0, OS9_PASS(9211), 0},
    {ModCall::kEndKind, 0,  nullptr,   nullptr, nullptr, 0, nullptr,        0},
};
ClassRecord CNoCloseManager::s_record = {
    [] { return static_cast<CM68kHandler*>(new CNoCloseManager); },
    ClassKind::kModule,
    "noclosefm",
    "Test file manager",
    nullptr,
    {.callTable = s_rows}};

// A class that only the opcode-counter test emits, so its rows take fresh opcodes there.
class CFreshDriver : public COs9DeviceDriverModule {
  public:
    static ModCallDesc s_rows[];
    static ClassRecord s_record;
};
// Six rows need six opcodes, which is more than the three that the opcode-counter test leaves. If
// another test emitted this class in the same process, the rows would already hold opcodes and the
// counter would not be put under strain.
ModCallDesc CFreshDriver::s_rows[] = {
    {0,                 0x00, "Init",    nullptr, nullptr, 0, OS9_PASS(9300), 0},
    {0,                 0x01, "Read",    nullptr, nullptr, 0, OS9_PASS(9301), 0},
    {0,                 0x02, "Write",   nullptr, nullptr, 0, OS9_PASS(9302), 0},
    {0,                 0x03, "GetStat", nullptr, nullptr, 0, OS9_PASS(9303), 0},
    {0,                 0x04, "SetStat", nullptr, nullptr, 0, OS9_PASS(9304), 0},
    {0,                 0x05, "Term",    nullptr, nullptr, 0, OS9_PASS(9305), 0},
    {ModCall::kEndKind, 0,    nullptr,   nullptr, nullptr, 0, nullptr,        0},
};
ClassRecord CFreshDriver::s_record = {[] { return static_cast<CM68kHandler*>(new CFreshDriver); },
                                      ClassKind::kModule,
                                      "freshdrv",
                                      "Test driver",
                                      nullptr,
                                      {.callTable = s_rows}};

// The build lines refer to these classes by name, so the records have to be registered before a
// machine reads its build file. Each PatchMachine calls this again with the same static records,
// so registration has to put up with repeats.
void RegisterTestHooks() {
    RegisterClass(&CFreshDriver::s_record);
    RegisterClass(&CSparseDriver::s_record);
    RegisterClass(&CFiveDriver::s_record);
    RegisterClass(&CNoCloseManager::s_record);
}

// A player whose hooks (the lines given) emit into 256 KB of RAM at $300000, with the kit's ROM,
// its image past 64 KB and an image of modules made here at $240000.
class PatchMachine {
  public:
    // Writes the module image and both build files to a temporary directory and then creates the
    // machine from them, so the files must be complete before the last statement. A hook line that
    // fails does not stop construction: the tests look at the machine's built flag or at the
    // captured messages.
    PatchMachine(const std::string& hookLines, const std::vector<ModuleSpec>& modules = {}) {
        RegisterTestHooks();
        std::vector<uint8_t> image;
        for (const ModuleSpec& layout : modules) {
            const std::vector<uint8_t> module = MakeModule(layout);
            image.insert(image.end(), module.begin(), module.end());
            // Rounds the image up to an even length so that the next module starts on a word
            // boundary: 257 bytes become 258, while 256 stay 256. The module's own size field is
            // not changed by this, which lets a test hand over a module of odd size.
            image.resize((image.size() + 1) & ~size_t{1});
        }
        std::string build = "$ 68000.dev\n$0 512KB.ram\n$180000 os9.rom\n$200000 os9big.mod\n";
        // With no modules given, neither made.mod nor its build line exists, so nothing is placed
        // at $240000.
        if (!image.empty()) {
            WriteWholeFile(m_dir.File("made.mod"), image.data(), image.size());
            build += "$240000 made.mod\n";
        }
        // The hook lines live in a build file of their own, which is why the failure messages
        // checked below start with "hooks.bld(1)" for its first line.
        build += "$300000 256KB.ram name=hooks use=hooks.bld\n";
        WriteWholeFile(m_dir.File("patch.bld"), build.data(), build.size());
        WriteWholeFile(m_dir.File("hooks.bld"), hookLines.data(), hookLines.size());
        machine = std::make_unique<Os9Machine>("patch.bld", m_dir.Path().string());
    }
    Os9Machine& operator*() { return *machine; }
    Os9Machine* operator->() { return machine.get(); }

  private:
    // Declared before the machine, so it is created first and destroyed last. The directory
    // therefore outlives the machine that was built from its files.
    CTempDir m_dir;

  public:
    std::unique_ptr<Os9Machine> machine;
};

constexpr uint32_t kHookRam = 0x300000;

// Compares whole lines, so a message with a prefix or a suffix does not count. Tests that know
// just part of a message search capture.Text() instead.
bool HasLine(const MessageCapture& capture, const std::string& line) {
    const std::vector<std::string> lines = capture.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

// One case a row: the hook, the ROM module it takes, the table size, the error routine's offset
// from the table start (-1 for none) and entries that must lead to it.
struct TableCase {
    const char* label;
    const char* line;
    const char* module;
    int entries;
    // Where there is an error routine it stands directly behind the table of 16-bit entries, so
    // this is twice the number of entries: 16 for eight entries, 14 for seven.
    int errorFromTable;
    // Entries without a row that must lead to the error routine. An entry that has no row and is
    // not listed here must be zero.
    std::vector<int> errorEntries;
    // True for file managers, whose entries are signed offsets from the table itself. False for
    // drivers, whose entries are offsets from the start of the module.
    bool fromTable;
};

// GoogleTest finds this function by argument lookup when it prints a parameter. Without it a
// failing case would be shown as raw bytes instead of its label.
void PrintTo(const TableCase& c, std::ostream* out) { *out << c.label; }

class Os9OffsetTableTest : public ::testing::TestWithParam<TableCase> {};

// Reads the table out of the emitted copy and sorts each entry into one of three kinds: a row of
// the hook leads to its stub, a listed gap leads to the error routine, and the rest is zero. The
// module checks come first, because patching changes bytes that both header parity and CRC depend
// on.
TEST_P(Os9OffsetTableTest, EntriesLeadToStubsErrorRoutineOrZero) {
    const TableCase& c = GetParam();
    HookTraceLevels levels(false);
    // The capture has to exist before the machine, since the messages checked below are written
    // while the constructor runs the build lines.
    MessageCapture capture;
    PatchMachine machine(c.line);
    ASSERT_TRUE(machine->built) << capture.Text();
    const ModuleEntry* entry = machine->FindModule(c.module, true);
    ASSERT_NE(entry, nullptr);
    auto* hook = dynamic_cast<CM68kModule*>(entry->owner);
    const std::vector<uint8_t> copy = machine->ModuleBytes(c.module, true);
    EXPECT_TRUE(CheckModule(copy).parity);
    EXPECT_TRUE(CheckModule(copy).crc);
    // The long at $30 of the header is the module's execution offset, which for these modules
    // leads to the entry table.
    const uint32_t table = Long(copy, 0x30);
    const uint32_t base = c.fromTable ? table : 0;
    EXPECT_TRUE(HasLine(capture, std::string("EMITTING ") + c.module + " OFFSET TABLE WITH " +
                                     std::to_string(c.entries) + " ENTRIES"));
    // The first byte behind the table, where an error routine would start: a table of eight
    // entries ends 16 bytes after its start.
    const uint32_t error = table + 2 * static_cast<uint32_t>(c.entries);
    for (int i = 0; i < c.entries; ++i) {
        // File-manager entries count from the table, which follows the stubs: negative words.
        const uint32_t raw = Word(copy, table + 2 * static_cast<uint32_t>(i));
        // Sign extension makes the later 32-bit sums wrap to the right place. An entry of $FFF0
        // becomes $FFFFFFF0, and adding the table offset gives the spot 16 bytes before the table.
        // Driver entries stay unsigned, as they count up from the module start.
        const uint32_t word = c.fromTable ? static_cast<uint32_t>(static_cast<int16_t>(raw)) : raw;
        const ModCallDesc* row = hook->FindCallRow(0, i);
        if (row != nullptr) {
            EXPECT_EQ(entry->address + base + word, hook->GetStubAddress(row, 0)) << i;
        } else if (std::count(c.errorEntries.begin(), c.errorEntries.end(), i) != 0) {
            EXPECT_EQ(base + word, error) << i;
        } else {
            EXPECT_EQ(word, 0u) << "the exception entry " << i;
        }
    }
    // Without missing entries no routine may be emitted. The word behind the table is therefore
    // compared with the first word of the routine that is spelled out in full further down.
    if (c.errorFromTable < 0) {
        EXPECT_NE(Word(copy, error), 0x323Cu) << "no error routine";
        return;
    }
    EXPECT_EQ(error - table, static_cast<uint32_t>(c.errorFromTable));
    // All ten bytes are compared, so the routine is the same for drivers and file managers,
    // whichever entry was missing.
    const std::vector<uint8_t> routine(copy.begin() + error, copy.begin() + error + 10);
    EXPECT_EQ(routine,
              (std::vector<uint8_t>{0x32, 0x3C, 0x00, 0xD0, 0x00, 0x3C, 0x00, 0x01, 0x4E, 0x75}));
}

// The label also becomes the name of the test, so a new case needs a label that is unique and made
// of letters and digits. The name= part of each line must agree with the module column, because
// the copy is looked up under that name.
INSTANTIATE_TEST_SUITE_P(
    Tables, Os9OffsetTableTest,
    ::testing::Values(
        TableCase{
            "DriverWithEveryEntry", "$ nvdrv\n", "nvdrv", 7, -1, {},
                 false
},
        TableCase{"FileManagerWithEveryEntry", "$ scf\n", "scf", 13, -1, {}, true},
        TableCase{"DriverWithEntry7", "$ sparsedrv name=cddrv\n", "cddrv", 8, 16, {3, 4, 5}, false},
        TableCase{"DriverWithoutTerm", "$ fivedrv name=kbdrv\n", "kbdrv", 7, 14, {5}, false},
        TableCase{"FileManagerWithoutClose", "$ noclosefm name=ucm\n", "ucm", 13, 26, {12}, true}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.label; });

// A 16-bit entry cannot hold an offset above $FFFF, and in a copy larger than 64 KB the new stubs
// lie beyond that. The entries therefore lead to jumps with full 32-bit addresses, written over
// the text near the start of the module, and those jumps lead to the stubs.
TEST(Os9Patch, ModulePastSixtyFourKilobytesJumpsThroughItsText) {
    HookTraceLevels levels(false);
    MessageCapture capture;
    PatchMachine machine("$ nvdrv name=bigtext\n");
    ASSERT_TRUE(machine->built) << capture.Text();
    EXPECT_TRUE(HasLine(capture, "REUSING EXISTING bigtext OFFSET TABLE"));
    EXPECT_TRUE(HasLine(capture, "USING TEXT AREA FOR bigtext JUMP TABLE"));
    const ModuleEntry* entry = machine->FindModule("bigtext", true);
    ASSERT_NE(entry, nullptr);
    auto* hook = dynamic_cast<CM68kModule*>(entry->owner);
    const std::vector<uint8_t> copy = machine->ModuleBytes("bigtext", true);
    EXPECT_GT(copy.size(), 0x10000u);
    EXPECT_TRUE(CheckModule(copy).parity);
    EXPECT_TRUE(CheckModule(copy).crc);
    EXPECT_EQ(Long(copy, 0x30), 0x40u) << "the old table, overwritten in place";
    // The text starts right behind the old table: seven entries of two bytes take 14 bytes, so it
    // begins at $4E.
    const uint32_t text = 0x40 + 14;
    for (uint32_t i = 0; i < 6; ++i) {
        // A jump takes six bytes, an opcode word and a 32-bit address. Entry 0 leads to $4E, entry
        // 1 to $54 and entry 5 to $6C.
        const uint32_t jump = text + 6 * i;
        EXPECT_EQ(Word(copy, 0x40 + 2 * i), jump) << i;
        EXPECT_EQ(Word(copy, jump), 0x4EF9u);
        EXPECT_EQ(Long(copy, jump + 2), hook->GetStubAddress(hook->FindCallRow(0, i), 0));
    }
    // Entry 6, the last word of the old table, has no row and gets no jump of its own, so the text
    // area has to hold six jumps and not seven.
    EXPECT_EQ(Word(copy, 0x40 + 12), 0u);
    // The rest of the first sentence is blanked up to its full stop and the blank after it.
    const std::string sentence = "This driver module is larger than sixty-four kilobytes. ";
    // The sentence is 56 bytes long with its closing blank, and the six jumps cover the first 36.
    // The remaining 20 bytes, from $72 up to but not including $86, must be zero so that no torn
    // text is left behind.
    for (uint32_t at = text + 36; at < text + sentence.size(); ++at)
        EXPECT_EQ(copy[at], 0) << at;
    // The second sentence has to survive untouched. Reading it as a C string also checks that the
    // zero byte at its end is still in place.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&copy[text + sentence.size()])),
              "Its hook puts jumps here.");
    // The ROM module stays as it was.
    EXPECT_EQ(machine->Peek(kBigBase + 0x40, 2), 0x100u);
}

// Both faults fail the build line with a message instead of leaving an entry that points into
// the header or at no routine.
TEST(Os9Patch, TablesThatCannotReachTheirRoutinesFailTheBuildLine) {
    struct Case {
        const char* line;
        const char* message;
        const char* error;
    };
    // In the first case the module is too large for 16-bit entries and offers no text for the
    // jumps, so entry 0 cannot be reached. In the second, fivedrv lacks entry 5 and needs an error
    // routine, but a table reused in place has other content right behind it.
    const Case cases[] = {
        {"$ nvdrv name=bignotext\n",
         "MODULE bignotext IS >64KB; EMITTING INVALID OFFSET TABLE ENTRY 0", "MODULE bignotext ENTRY 0 HAS NO REACHABLE ROUTINE"},
        {"$ fivedrv name=bigtext\n",
         "CANNOT GENERATE ERROR ENTRY WHEN REUSING EXISTING OFFSET TABLE",   "MODULE bigtext ENTRY 5 HAS NO ROUTINE"            },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        HookTraceLevels levels(false);
        MessageCapture capture;
        // No check of the built flag here, since the hook line is meant to fail. Each case gets
        // its own machine and capture, so a message from the first cannot satisfy the second.
        PatchMachine machine(c.line);
        EXPECT_NE(capture.Text().find("hooks.bld(1): Emission of"), std::string::npos)
            << "the line fails";
        EXPECT_TRUE(HasLine(capture, c.message)) << capture.Text();
        // The reason is looked for inside the text and not as a line of its own, because it may
        // stand behind the file name and line number of the failing build line.
        EXPECT_NE(capture.Text().find(c.error), std::string::npos) << capture.Text();
    }
}

TEST(Os9Patch, RevisionWrapsAndALostNameIsRepaired) {
    HookTraceLevels levels(false);
    // The revision byte starts at $FF, so raising it by one for the copy must give $00.
    ModuleSpec wrap{"wrap", 14, 0xFF};
    // The name sits at $F8 in a module of $100 bytes, so "tail" and its zero byte reach up to $FC,
    // close to the end. The copy does not keep a name there, and the header's name offset has to
    // move to a new string.
    ModuleSpec tail{"tail", 14, 3, 0x100, 0xF8};
    PatchMachine machine("$ nvdrv name=wrap\n$ nvdrv name=tail\n", {wrap, tail});
    ASSERT_TRUE(machine->built);
    const std::vector<uint8_t> wrapped = machine->ModuleBytes("wrap", true);
    ASSERT_FALSE(wrapped.empty());
    // Byte $15 of the header is the revision. It wraps within its eight bits: $FF + 1 = $00.
    EXPECT_EQ(wrapped[0x15], 0x00);
    EXPECT_EQ(Long(wrapped, 0x0C), 0xF0u) << "an intact name stays";
    const std::vector<uint8_t> repaired = machine->ModuleBytes("tail", true);
    ASSERT_FALSE(repaired.empty()) << "the copy is found under its name again";
    const uint32_t name = Long(repaired, 0x0C);
    EXPECT_GT(name, 0xF8u) << "emitted anew after the stubs";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&repaired[name])), "tail");
    EXPECT_TRUE(CheckModule(repaired).crc);
}

TEST(Os9Patch, ModulesThatCannotBeCopiedFailTheBuildLine) {
    struct Case {
        const char* line;
        ModuleSpec module;
        const char* message;
    };
    // The first case does load a module, but under another name, so the search itself must fail.
    // The other two find their module and refuse its size: $32 is 50 bytes, and $101 is 257, an
    // odd number.
    const Case cases[] = {
        {"$ nvdrv name=missing\n", ModuleSpec{"other"},                             "CANNOT FIND missing MODULE"},
        {"$ nvdrv name=short\n",   ModuleSpec{"short", 14, 1, 0x32, 0x20, 0x40, 0},
         "MODULE short HAS A BAD SIZE OF 50 BYTES"                                                              },
        {"$ nvdrv name=odd\n",     ModuleSpec{"odd", 14, 1, 0x101, 0xF0},
         "MODULE odd HAS A BAD SIZE OF 257 BYTES"                                                               },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        HookTraceLevels levels(false);
        MessageCapture capture;
        PatchMachine machine(c.line, {c.module});
        EXPECT_NE(capture.Text().find("hooks.bld(1): Emission of"), std::string::npos)
            << "the line fails";
        EXPECT_NE(capture.Text().find(c.message), std::string::npos) << capture.Text();
        // A successful copy would put a module's sync word at the start of the hook RAM, so its
        // absence shows that the size was refused before output began.
        EXPECT_NE(machine->Peek(kHookRam, 2), 0x4AFCu) << "nothing emitted";
    }
}

// A program module whose execution offset lies past its end gets no jump written over what
// follows it.
TEST(Os9Patch, EntryJumpOnlyInsideTheModule) {
    HookTraceLevels levels(false);
    MessageCapture capture;
    // The module is $100 bytes long, an even size, so the next one follows without padding at
    // $240100. Execution offset $40 leaves ample room for a jump of six bytes.
    ModuleSpec program{"prog", 1, 1, 0x100, 0xF0, 0x40};
    ModuleSpec after{"after", 14};
    PatchMachine ok("$ kernel name=prog\n", {program, after});
    ASSERT_TRUE(ok->built);
    const uint32_t jumped = 0x240000 + 0x40;
    // The jump is written into the loaded module at $240000 itself, not just into a copy, which is
    // why an offset past its end could damage a neighbour.
    EXPECT_EQ(ok->Peek(jumped, 2), 0x4EF9u) << "inside: jumped";

    program.exec = 0xFE; // the jump would cover the next module's sync word
    // A capture of its own, so that messages from the first machine cannot satisfy the check
    // below.
    MessageCapture capture2;
    PatchMachine outside("$ kernel name=prog\n", {program, after});
    EXPECT_NE(capture2.Text().find("MODULE prog ENTRY $FE LIES OUTSIDE THE MODULE"),
              std::string::npos);
    // A jump of six bytes at $FE would end at $104 and overwrite the first four bytes of the next
    // module.
    EXPECT_EQ(outside->Peek(0x240100, 2), 0x4AFCu) << "the next module is untouched";
}

TEST(Os9Patch, TwoInstancesShareOpcodesAndRunTheirOwnStubs) {
    HookTraceLevels levels(false);
    // The two modules differ in name and in the last value, $100 or $200. That value shows up in
    // the mark their routines leave, so the mark tells which copy has run.
    ModuleSpec first{"nva", 14, 1, 0x100, 0xF0, 0x40, 7, 0x100};
    ModuleSpec second{"nvb", 14, 1, 0x100, 0xF0, 0x40, 7, 0x200};
    // Opcodes are stored in the class's static rows and outlast a machine. Another test in this
    // process may have emitted the class already, so this must be read before the machine is
    // built.
    const bool fresh = COs9NvdrvModule::s_callTable[0].opcode == 0;
    const uint16_t before = CM68kProcessor::GetNextLineAOpcode();
    PatchMachine machine("$ nvdrv name=nva\n$ nvdrv name=nvb\n", {first, second});
    ASSERT_TRUE(machine->built);
    auto* a = dynamic_cast<CM68kModule*>(machine->FindModule("nva", true)->owner);
    auto* b = dynamic_cast<CM68kModule*>(machine->FindModule("nvb", true)->owner);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // Both instances use the same range, so an opcode alone cannot tell them apart. What differs
    // is the address of the stub.
    EXPECT_EQ(a->GetFirstOpcode(), b->GetFirstOpcode());
    EXPECT_EQ(a->GetLastOpcode(), b->GetLastOpcode());
    EXPECT_EQ(CM68kProcessor::GetNextLineAOpcode() - before, fresh ? 6 : 0)
        << "only a first emission of the class takes opcodes";
    // Each instance's Read stub reaches its own copy's routine.
    const ModCallDesc* read = a->FindCallRow(0, 1);
    // The row was looked up through the first instance and is used here with the second, which
    // works because the rows belong to the class. The mark is the module's own value plus the
    // entry number: $200 + 1 for Read.
    ASSERT_TRUE(machine->Call(b->GetStubAddress(read, 0)));
    EXPECT_EQ(machine->Peek(kDrvMark, 2), 0x201u);
    ASSERT_TRUE(machine->Call(a->GetStubAddress(read, 0)));
    EXPECT_EQ(machine->Peek(kDrvMark, 2), 0x101u);
}

TEST(Os9PatchDeathTest, OpcodeCounterStopsBeforeLeavingLineA) {
    // The statement runs in a child process, so the moved counter and the changed rows do not
    // reach other tests. Starting at $AFFD leaves three opcodes for six rows. The counter must
    // stop at $B000, no row may hold an opcode outside $AFFD to $AFFF, and the copy must not be
    // found. The exit status is the one result that comes back, 0 for success.
    EXPECT_EXIT(
        {
            HookTraceLevels levels(false);
            MessageCapture capture;
            CM68kProcessor::SetNextLineAOpcode(0xAFFD);
            PatchMachine machine("$ freshdrv name=nvdrv\n");
            bool inLineA = true;
            for (const ModCallDesc& row : CFreshDriver::s_rows)
                inLineA =
                    inLineA && (row.opcode == 0 || (row.opcode >= 0xAFFD && row.opcode <= 0xAFFF));
            const bool refused =
                machine->FindModule("nvdrv", true) == nullptr && inLineA &&
                capture.Text().find("Out of line-A opcodes for nvdrv") != std::string::npos &&
                CM68kProcessor::GetNextLineAOpcode() == 0xB000;
            std::exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
