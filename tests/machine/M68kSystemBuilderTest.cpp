// The system build file: commands and conditions, bus lines with every class and memory form,
// attributes and overrides, image loading through the file locator, native modules emitted into
// memory, listings, every malformed line, and the boot of an assembled ROM.
#include "MachineTestSupport.h"

#include "foundation/Filer.h"
#include "foundation/Serial.h"
#include "foundation/Values.h"
#include "foundation/Wildcard.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/M68kSystemBuilder.h"
#include "machine/bus/M68kDevice.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/ModuleEntry.h"
#include "machine/native/M68kHostModule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Test classes: a processor, a plain handler that counts its live instances, and a device
// whose Finalize fails.
class CTestProcessor : public CM68kProcessor {};
// The destructor overrides a virtual one, so the count also falls when an instance is deleted
// through a CM68kHandler pointer. That lets a test see whether the builder released an instance it
// had created.
class CCountedHandler : public CM68kHandler {
  public:
    CCountedHandler() { ++s_live; }
    ~CCountedHandler() override { --s_live; }
    // Shared by the whole process and not reset between tests, so a test has to note the value
    // first and compare against that instead of zero.
    static int s_live;
};
int CCountedHandler::s_live = 0;
class CFailingDevice : public CM68kDevice {
  public:
    bool Finalize() override { return false; }
};

// The creators hand out a bare new instance. From then on the builder is responsible for it, both
// when a line fails before installation and when the builder itself is destroyed.
CM68kHandler* CreateTestProcessor() { return new CTestProcessor; }
CM68kHandler* CreateCountedHandler() { return new CCountedHandler; }
CM68kHandler* CreateFailingDevice() { return new CFailingDevice; }
// The records are static because RegisterClass is given their addresses. The short word in each is
// what a build line names: "testpro" is written as testpro.pro, "testhandler" stands alone, and
// "failfinal" is written as failfinal.dev.
ClassRecord s_processorRecord = {
    CreateTestProcessor, ClassKind::kProcessor, "testpro", "Test processor", nullptr, {0}};
ClassRecord s_handlerRecord = {
    CreateCountedHandler, ClassKind::kHandler, "testhandler", "Test handler", nullptr, {0}};
ClassRecord s_failingRecord = {
    CreateFailingDevice, ClassKind::kDevice, "failfinal", "Failing device", nullptr, {0xFFFFFF00}};

// Called from SetUp, so one process that runs several tests passes the same record addresses to
// RegisterClass again and again.
void RegisterTestClasses() {
    RegisterMachineClasses();
    RegisterClass(&CM68kHostModule::s_classRecord);
    RegisterClass(&s_processorRecord);
    RegisterClass(&s_handlerRecord);
    RegisterClass(&s_failingRecord);
}

// A fresh folder that the current file locator searches, removed afterwards.
class BuildFolder {
  public:
    // The random number keeps test processes that run side by side out of each other's folders.
    // The folder exists and the search path is set before the locator becomes current, so a read
    // can find its files from the first call on.
    BuildFolder() {
        m_path = std::filesystem::temp_directory_path() /
                 ("orvane-build-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_path);
        m_filer.AddSearchPath("*", m_path.string().c_str());
        m_filer.MakeCurrent();
    }
    // The overload with an error code is used because a file system exception leaving a destructor
    // would end the process. A folder that cannot be deleted is simply left behind.
    ~BuildFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Binary mode keeps the bytes exact on every platform, which the tests of "\r\n" endings and
    // image sizes rely on. The stream closes on return, so the file can be read at once. Writing
    // an existing name replaces its content, and that is how a second Build in one test gets a new
    // test.bld.
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream out(m_path / name, std::ios::binary);
        out << content;
    }
    const std::filesystem::path& GetPath() const { return m_path; }
    // A missing fixture makes copy_file throw, which fails the test here and not later with a
    // confusing build message.
    void Copy(const std::string& name) const {
        std::filesystem::copy_file(std::filesystem::path(ORVANE_SYSTEM_FIXTURE_DIR) / name,
                                   m_path / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }

  private:
    std::filesystem::path m_path;
    CDirFiler m_filer;
};

class SystemBuilderTest : public ::testing::Test {
  protected:
    // Raises the level of the build category alone. Read raises the general level around the parse
    // and lowers it again, so the two settings together let the builder's messages through.
    void SetUp() override {
        RegisterTestClasses();
        TraceLevelGuard::Quiet();
        SetTraceCategoryLevel(kTraceBld, 2);
    }
    // Writes the text as test.bld and reads it; the messages are in m_messages.
    bool Build(const std::string& text, bool withOptions = true) {
        m_folder.Write("test.bld", text);
        return Read("test.bld", withOptions);
    }
    // Without options, the builder is replaced by one that has no named values, and it stays that
    // way for the rest of the test. The capture starts before the level goes up and is read after
    // it goes down, so it holds the messages of this one read. Each call overwrites m_messages, so
    // Has sees nothing of earlier reads.
    bool Read(const char* name, bool withOptions = true) {
        if (!withOptions)
            m_builder = std::make_unique<CM68kSystemBuilder>(&m_emu, nullptr);
        MessageCapture capture;
        SetTraceLevel(2);
        const bool ok = m_builder->ReadSystemFile(name);
        SetTraceLevel(1);
        m_messages = capture.Text();
        return ok;
    }
    bool Has(const std::string& text) const { return m_messages.find(text) != std::string::npos; }
    CM68kMemory* Memory(const char* name) const { return m_emu.FindMemoryByName(name); }
    // A set ignores slot order and merges equal names, so a comparison checks exactly which names
    // exist but not how many memories share one. Empty slots come back as null and are skipped.
    std::set<std::string> MemoryNames() const {
        std::set<std::string> names;
        for (int i = 0; i < kMemorySlots; ++i)
            if (CM68kMemory* memory = m_emu.GetMemory(i))
                names.insert(memory->GetName().GetText());
        return names;
    }

    // Declared first, so it is destroyed last, after the builder, the emulator and the folder are
    // gone.
    TraceLevelGuard m_levels;
    BuildFolder m_folder;
    CM68kEmulator m_emu;
    CValues m_values;
    // Declared after m_emu and m_values because it holds pointers to both. Members are destroyed
    // in reverse order, so the builder can still take its instances out of the emulator when it
    // goes. Moving it above them would break that.
    std::unique_ptr<CM68kSystemBuilder> m_builder =
        std::make_unique<CM68kSystemBuilder>(&m_emu, &m_values);
    std::string m_messages;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The boot fixture, end to end

TEST_F(SystemBuilderTest, BootsTheAssembledRomAndItsStubsReachTheNativeHandlers) {
    for (const char* name : {"boot.bld", "hostcalls.bld", "boot.rom"})
        m_folder.Copy(name);
    // The rest of the test runs what this read installed, so a failure stops it here and prints
    // the builder's messages.
    ASSERT_TRUE(Read("boot.bld")) << m_messages;
    EXPECT_TRUE(Has("Reading boot.bld...\n"));
    // $ffffffff is how the messages show an instance whose line gave no address. The same value
    // appears for processors' modules that are emitted while no memory is being filled.
    EXPECT_TRUE(Has("Installed 68000 device at $ffffffff\n"));
    EXPECT_TRUE(Has("Using boot.rom...\n"));
    EXPECT_TRUE(Has("  Found kernel module at $180100 (revision 1, crc $123456, 96 bytes)\n"));
    // The reset vector base is the base of the image and not the address of the kernel module
    // found in it, which lies $100 bytes further on at $180100.
    EXPECT_TRUE(Has("Configured reset vector at $180000\n"));
    EXPECT_TRUE(Has("Reading hostcalls.bld...\n"));
    EXPECT_TRUE(Has("Installed hostcalls module of 44 bytes at $100000\n")) << m_messages;
    EXPECT_EQ(m_emu.m_modelFlags, M68kModel::k68000);
    EXPECT_EQ(m_emu.m_resetVectorBase, 0x180000u);
    ASSERT_NE(Memory("boot"), nullptr);
    EXPECT_EQ(Memory("boot")->GetRights(), AccessFlags::kRead);

    // A second capture, opened after the build, so the exact comparison below covers the output of
    // the running code alone. One additional message from the reset or the run would fail it.
    MessageCapture capture;
    SetTraceLevel(2);
    ASSERT_TRUE(m_emu.ResetCpu());
    m_emu.Run(1000, 0x7FFFFFFF, false);
    EXPECT_TRUE(m_emu.IsStopped());
    EXPECT_EQ(capture.Text(), "hello from the boot ROM\n");
    CM68kMemory* ram = Memory("64KB");
    ASSERT_NE(ram, nullptr);
    // The buffer holds 16-bit cells with the high word of a long first, so a byte offset is halved
    // to get the cell index and has to be even. Offset 0x8004 reads cells 0x4002 and 0x4003; the
    // cells 0x0001 and 0x0000 make 0x10000.
    auto ramLong = [&](uint32_t at) {
        return (uint32_t{ram->GetBuffer()[at / 2]} << 16) | ram->GetBuffer()[at / 2 + 1];
    };
    EXPECT_NE(ramLong(0x8000), 0u) << "the clock read natively";
    EXPECT_EQ(ramLong(0x8004), 0x10000u) << "every call came back with a balanced stack";
    EXPECT_EQ(ramLong(0x8008), 1u) << "the ROM routine called through a stub returned";
}

// ---------------------------------------------------------------------------------------------
// Every form, from the fixture file

TEST_F(SystemBuilderTest, TheFormsFixtureUsesEveryCommandAndAttributeForm) {
    for (const char* name :
         {"forms.bld", "forms_nested.bld", "hostcalls.bld", "boot.rom", "modules.mod"})
        m_folder.Copy(name);
    // Set before the read, because references to named values are expanded while the lines are
    // being read.
    m_values.SetValue("board", "yes", 0);
    ASSERT_TRUE(Read("forms.bld")) << m_messages;

    // The comparison is exact, so an unexpected extra memory fails as well. "image" is the one
    // name here that the table below leaves out.
    EXPECT_EQ(MemoryNames(), (std::set<std::string>{"ram", "blank", "big", "half", "modules",
                                                    "image", "stubs", "last"}));
    const struct {
        const char* name;
        uint32_t base;
        uint32_t size;
        uint32_t rights;
    } memories[] = {
        {"ram",     0,        0x10000, 0x118 },
        {"blank",   0x10000,  0x8000,  0x8   },
        {"big",     0x200000, 1572864, 0x8018},
        {"half",    0x400000, 524288,  0x8   },
        {"modules", 0x500000, 32768,   0x8   },
        {"stubs",   0x800000, 0x10000, 0x18  },
        {"last",    0x900000, 4096,    0x18  }
    };
    // The name is streamed into each check because the line number of a failure would be the same
    // for every row.
    for (const auto& m : memories) {
        CM68kMemory* memory = Memory(m.name);
        ASSERT_NE(memory, nullptr) << m.name;
        EXPECT_EQ(memory->GetBase(), m.base) << m.name;
        EXPECT_EQ(memory->GetSize(), m.size) << m.name;
        EXPECT_EQ(memory->GetRights(), m.rights) << m.name;
    }
    CM68kMemory* ram = Memory("ram");
    EXPECT_EQ(ram->m_requestSlot, 2);
    EXPECT_EQ(ram->m_vectorBase, 64);
    EXPECT_EQ(ram->m_level, 3) << "the override from \"set ram.level\"";

    EXPECT_EQ(m_emu.m_modelFlags, M68kModel::k68010) << "the CPU device finalized last";
    EXPECT_EQ(m_emu.m_resetVectorBase, 0x600000u) << "the image holds the kernel";
    // "first" and "second" come from modules.mod and "kernel" from boot.rom, so this covers the
    // module scan of both kinds of image.
    for (const char* module : {"first", "second", "kernel"})
        EXPECT_NE(m_emu.FindModuleByName(module), nullptr) << module;
    EXPECT_TRUE(Has("  Found 2 modules in memory\n"));

    CM68kDevice* null = m_emu.FindDeviceByBase(0x700000);
    ASSERT_NE(null, nullptr);
    // The mask keeps the address bits that select the device: 0xFFFFF000 leaves the low 12 bits
    // free, a window of 4096 bytes.
    EXPECT_EQ(null->GetMask(), 0xFFFFF000u);
    EXPECT_EQ(null->GetRights(), AccessFlags::kRead);
    EXPECT_EQ(m_emu.FindDeviceByBase(0x710000)->GetRights(), AccessFlags::kWrite);
    EXPECT_EQ(m_emu.FindDeviceByBase(0x720000)->GetRights(), AccessFlags::kSupervisor);
    // The slot a processor lands in is not part of what is tested, so the table is searched by
    // name and empty slots are passed over.
    bool native = false;
    for (int i = 0; i < kProcessorSlots; ++i)
        native = native ||
                 (m_emu.GetProcessor(i) != nullptr && m_emu.GetProcessor(i)->GetName() == "native");
    EXPECT_TRUE(native);
    EXPECT_TRUE(Has("Installed native processor\n"));
    EXPECT_TRUE(Has("Installed testhandler handler\n"));
    EXPECT_TRUE(Has("Installed hostcalls module of 44 bytes at $800000\n"));

    // The blanks at the end belong to the value: set does not trim what stands before the end of
    // the line or before a comment.
    EXPECT_EQ(std::string((m_values.GetValue("model")).GetText()), "forms fixture   ");
    EXPECT_EQ(std::string((m_values.GetValue("quiet")).GetText()), "");
    EXPECT_EQ(std::string((m_values.GetValue("nested")).GetText()), "xx")
        << "read through use= and use";
    // After a read the builder is back in its idle state: no open if, a true condition and no
    // current file. Later reads with the same builder start from this state, so an if left open in
    // one file must not leak into the next.
    EXPECT_EQ(m_builder->GetDepth(), 0) << "the nested file's open if was forgotten";
    EXPECT_TRUE(m_builder->GetCondition());
    EXPECT_TRUE(m_builder->GetFileName().IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Conditions

struct ConditionCase {
    const char* name;
    const char* text;
    // Compared for equality, so an empty set demands that nothing at all was installed.
    std::set<std::string> memories; // what the lines install
};

// GoogleTest builds a new fixture object for each case, so no case sees the memories or values of
// another.
class Conditions : public SystemBuilderTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(Conditions, SelectTheLinesTheirBlocksHold) {
    // "yes" and "blank" are defined while "no" is left undefined on purpose. "blank" holds only
    // spaces and must count as false just like a missing value, which its negated case checks.
    m_values.SetValue("yes", "1", 0);
    m_values.SetValue("blank", "   ", 0);
    EXPECT_TRUE(Build(GetParam().text)) << m_messages;
    EXPECT_EQ(MemoryNames(), GetParam().memories);
}

// Where both branches install at $0, running both would show up twice: as a second name and as an
// address conflict. A block inside a false block stays off whatever its own condition says: in the
// nested cases the inner if $(yes) does not open it and the inner else does not turn it on.
// Skipped lines are not even checked, so the missing file and the unknown command raise no error.
// The skipped "set no = 1" must have no effect either, which the second if $(no) in that case
// proves.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Conditions,
    ::testing::Values(
        ConditionCase{
            "TrueIf", "if $(yes)\n$0 4KB.ram name=a\nelse\n$0 4KB.ram name=b\nendif\n", {"a"}
},
        ConditionCase{
            "FalseIf", "if $(no)\n$0 4KB.ram name=a\nelse\n$0 4KB.ram name=b\nendif\n", {"b"}},
        ConditionCase{"NegatedUnsetValue", "if !$(no)\n$0 4KB.ram name=a\nendif\n", {"a"}},
        ConditionCase{"NegatedBlankValue", "if ! $(blank)\n$0 4KB.ram name=a\nendif\n", {"a"}},
        ConditionCase{"NestedIfInAFalseBlockStaysFalseAfterItsEndif",
                      "if $(no)\nif $(yes)\nendif\n$0 4KB.ram name=line\nendif\n"
                      "$1000 4KB.ram name=after\n",
                      {"after"}},
        ConditionCase{"ElseOfANestedIfInAFalseBlockDoesNotInvert",
                      "if $(no)\nif $(no)\nelse\n$0 4KB.ram name=inner\nendif\nendif\n",
                      {}},
        ConditionCase{"NestedTrueBlocks",
                      "if $(yes)\nif $(no)\n$0 4KB.ram name=x\nelse\n$0 4KB.ram name=y\nendif\n"
                      "$1000 4KB.ram name=z\nendif\n",
                      {"y", "z"}},
        ConditionCase{"CommandsInAFalseBlockAreIgnored",
                      "if $(no)\nset no = 1\nuse missing.bld\nfrobnicate\nendif\n"
                      "if $(no)\n$0 4KB.ram name=a\nendif\n",
                      {}},
        ConditionCase{"CommentsAfterElseAndEndif",
                      "if $(no)\nelse * the other way\n$0 4KB.ram name=a\nendif * done\n",
                      {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// $(size)$(suffix) joins to 8KB.ram, hence 8 * 1024 = 8192 bytes. For "spaced" the blanks around
// the equals sign are dropped, the two before the comment are kept, and the comment is cut off. A
// set without an equals sign still creates the value, which Contains can confirm where an empty
// text could not.
TEST_F(SystemBuilderTest, SetValuesExpandInLaterLines) {
    EXPECT_TRUE(Build("set size = 8\nset suffix=KB.ram\n$0 $(size)$(suffix) name=x  \n"
                      "set spaced   =  a b  * comment\nset empty\n"));
    ASSERT_NE(Memory("x"), nullptr);
    EXPECT_EQ(Memory("x")->GetSize(), 8192u);
    EXPECT_EQ(std::string((m_values.GetValue("spaced")).GetText()), "a b  ");
    EXPECT_TRUE(m_values.Contains("empty"));
}

// ---------------------------------------------------------------------------------------------
// Malformed lines

struct BadLineCase {
    const char* name;
    const char* lines;           // the bad line(s); a good line follows them
    const char* message;         // expected in the messages
    const char* inner = nullptr; // written as inner.bld when given
    const char* kept = nullptr;  // a memory that the lines around the bad one still install
};

// Each case gets its own emulator and folder, so an inner.bld or a full table from one case cannot
// influence the next.
class BadLines : public SystemBuilderTest, public ::testing::WithParamInterface<BadLineCase> {};

TEST_P(BadLines, GiveTheirMessageAndTheBuildGoesOn) {
    const BadLineCase& c = GetParam();
    // An override for any instance named "bad". Only the RefusedOverride case uses that name, so
    // the other cases are not touched by it.
    m_values.SetValue("bad.bogus", "1", 0);
    if (c.inner != nullptr)
        m_folder.Write("inner.bld", c.inner);
    // The good line is appended directly, so each entry's lines have to end with a newline.
    // $F00000 is used by no case, so the good line cannot fail through a conflict. It also shows
    // that the if nesting recovered: after "if $(no)" and "endif junk" it is installed only if the
    // faulty endif closed the block.
    EXPECT_FALSE(Build(std::string(c.lines) + "$F00000 4KB.ram name=after\n"));
    EXPECT_TRUE(Has(c.message)) << m_messages;
    EXPECT_NE(Memory("after"), nullptr) << "the line after the bad one still ran";
    if (c.kept != nullptr) {
        EXPECT_NE(Memory(c.kept), nullptr) << "the bad line had no other effect";
    }
}

// Messages name the file and the line, counted from 1. Sizes are reported in KB: 8192MB is 8192 *
// 1024 = 8388608KB, which is 2^33 bytes and would wrap to 0 in 32 bits. The limit of 64MB is
// 65536KB, so 65537KB is the first size refused. Five plain handlers fit and the sixth does not.
// In "if x" the condition is plain text that is not blank, so the block is on. The failing
// Finalize case adds an unknown class on its second line, so its false result does not depend on
// Finalize.
INSTANTIATE_TEST_SUITE_P(
    Table, BadLines,
    ::testing::Values(
        BadLineCase{"NotACommand", "# hash\n", "test.bld(1): Bad command\n"},
        BadLineCase{"UnknownCommand", "frobnicate now\n", "test.bld(1): Unknown command\n"},
        BadLineCase{"UseWithoutFile", "use\n", "test.bld(1): Bad use syntax\n"},
        BadLineCase{"UseOfAMissingFile", "use missing.bld\n",
                    "test.bld(1): Cannot open system file: missing.bld\n"},
        BadLineCase{"SetWithoutName", "set = 3\n", "test.bld(1): Bad set syntax\n"},
        BadLineCase{"ElseWithTextDoesNotInvert", "if x\nelse junk\n$0 4KB.ram name=kept\nendif\n",
                    "test.bld(2): Bad else syntax\n", nullptr, "kept"},
        BadLineCase{"ElseWithoutIf", "else\n", "test.bld(1): Unexpected else without if\n"},
        BadLineCase{"EndifWithTextStillCloses", "if $(no)\nendif junk\n",
                    "test.bld(2): Bad endif syntax\n"},
        BadLineCase{"EndifWithoutIf", "endif\n", "test.bld(1): Unexpected endif without if\n"},
        BadLineCase{"SecondEndif", "if x\nendif\nendif\n",
                    "test.bld(3): Unexpected endif without if\n"},
        BadLineCase{"BadAddress", "$zz 4KB.ram\n", "test.bld(1): Bad bus address\n"},
        BadLineCase{"NoDeviceName", "$100\n", "test.bld(1): Bad device name\n"},
        BadLineCase{"NoBlankBeforeTheName", "$100*4KB.ram\n", "test.bld(1): Bad device name\n"},
        BadLineCase{"UnknownClass", "$100 nosuch.dev\n",
                    "test.bld(1): Unrecognized device name 'nosuch.dev'\n"},
        BadLineCase{"ShortRomImageMissing", "$100 absent.rom\n",
                    "test.bld(1): Unrecognized device name 'absent.rom'\n"},
        BadLineCase{"EmptyMemory", "$100 0KB.ram\n", "test.bld(1): Cannot create 0KB memory\n"},
        BadLineCase{"MemoryTooLarge", "$100 8192MB.ram\n",
                    "test.bld(1): Cannot create 8388608KB memory\n"},
        BadLineCase{"MemoryAbove64MB", "$100 65537KB.ram\n",
                    "test.bld(1): Cannot create 65537KB memory\n"},
        BadLineCase{"RomAbove64MB", "$100 65MB.rom\n",
                    "test.bld(1): Cannot create 66560KB memory\n"},
        BadLineCase{"AttributeRunsOn", "$100 4KB.ram prio=3x\n",
                    "test.bld(1): Bad attribute syntax\n"},
        BadLineCase{"UseAttributeWithoutFile", "$100 4KB.ram use=\n",
                    "test.bld(1): Unrecognized use attribute\n"},
        BadLineCase{"UnknownAttribute", "$100 4KB.ram bogus=1\n",
                    "test.bld(1): Unrecognized bogus attribute\n"},
        BadLineCase{"KeywordWithoutBlank", "$100 null.dev rwx\n",
                    "test.bld(1): Unrecognized rwx attribute\n"},
        BadLineCase{"RefusedOverride", "$100 4KB.ram name=bad\n",
                    "test.bld(1): Unrecognized attribute 'bogus=1'\n"},
        BadLineCase{"MemoryConflict", "$0 4KB.ram\n$0 4KB.ram name=two\n",
                    "test.bld(2): Cannot install two memory at $0\n"},
        BadLineCase{"DeviceConflict",
                    "$700000 null.dev size=$100\n$700000 null.dev size=$100 name=two\n",
                    "test.bld(2): Cannot install two device at $700000\n"},
        BadLineCase{"HandlerTableFull",
                    "$ testhandler\n$ testhandler\n$ testhandler\n$ testhandler\n$ testhandler\n"
                    "$ testhandler\n",
                    "test.bld(6): Cannot install testhandler handler\n"},
        // A used file has its own line numbers and its own if nesting; the outer file's resume.
        BadLineCase{"ErrorsOfAUsedFileNameThatFile", "use inner.bld\nfrobnicate\n",
                    "inner.bld(3): Unknown command\ntest.bld(2): Unknown command\n",
                    "* inner\n$0 4KB.ram name=kept\nfrobnicate\n", "kept"},
        BadLineCase{"AnElseInAUsedFileIsNotTheElseOfTheIfAroundTheUse",
                    "if x\nuse inner.bld\n$0 4KB.ram name=kept\nendif\n",
                    "inner.bld(1): Unexpected else without if\n", "else\n", "kept"},
        BadLineCase{"FailingFinalizeIsOnlyReported", "$300000 failfinal.dev\n$ bogusline\n",
                    "test.bld(1): Cannot finalize failfinal handler at $300000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A player has a few MB: 64 MB is the largest memory a line makes, from a size or an image.
TEST_F(SystemBuilderTest, MemoriesOfUpTo64MB) {
    // The file is created empty and then extended to 64 MB plus one byte, which avoids building
    // that much content in memory. The one extra byte is rounded up to a whole KB in the message:
    // 65536 + 1 = 65537KB.
    m_folder.Write("big.rom", "");
    std::filesystem::resize_file(m_folder.GetPath() / "big.rom", (64u << 20) + 1);
    // $8000000 is 128 MB, well above the end of the 64 MB memory at $0, so the image is refused
    // for its size and not for a conflict.
    ASSERT_FALSE(Build("$0 64MB.ram name=most\n$8000000 big.rom\n"));
    ASSERT_NE(Memory("most"), nullptr);
    EXPECT_EQ(Memory("most")->GetSize(), 64u << 20);
    EXPECT_EQ(Memory("big"), nullptr);
    EXPECT_TRUE(Has("test.bld(2): Cannot create 65537KB memory\n")) << m_messages;
}

// Lines are read up to 4096 characters, also after their named values are expanded: a longer
// line is refused whole, and the next line keeps its number.
TEST_F(SystemBuilderTest, LinesLongerThan4096CharactersAreRefused) {
    const int limit = CM68kSystemBuilder::kMaxLineLength;
    const std::string longest = "* " + std::string(static_cast<size_t>(limit - 2), 'x') + "\r\n";
    const std::string tooLong = "$0 4KB.ram name=" + std::string(100000, 'x') + "\n";
    const std::string value(4000, 'v');
    EXPECT_FALSE(Build(longest + tooLong + "$1000 4KB.ram name=third\n" + "set long = " + value +
                       "\n$2000 4KB.ram name=fifth * $(long)\n" +
                       "$3000 4KB.ram name=sixth * $(long)$(long)\n$4000 4KB.ram name=last"));
    // "last" is the seventh line and has no newline after it, so this also checks that the end of
    // the file ends a line.
    EXPECT_EQ(MemoryNames(), (std::set<std::string>{"third", "fifth", "last"})) << m_messages;
    EXPECT_TRUE(Has("test.bld(2): Line longer than 4096 characters\n")) << m_messages;
    EXPECT_TRUE(Has("test.bld(6): Line longer than 4096 characters\n")) << m_messages;
    EXPECT_FALSE(Has("test.bld(1)") || Has("test.bld(3)") || Has("test.bld(7)")) << m_messages;
}

// Passing false gives the builder no CValues object. Only the set line fails; the next line is
// still built, and its memory is called "4KB" because an instance without name= takes its name
// from the class word.
TEST_F(SystemBuilderTest, SetWithoutNamedValuesIsNotSupported) {
    EXPECT_FALSE(Build("set a = 1\n$0 4KB.ram\n", false));
    EXPECT_TRUE(Has("test.bld(1): Set not supported\n"));
    EXPECT_NE(Memory("4KB"), nullptr);
}

// An exact comparison: the prefix is "#0" instead of a file name and line, since no file was open
// yet, and no "Reading" line comes before the error.
TEST_F(SystemBuilderTest, TheTopFileThatCannotBeOpenedHasNoFileNameYet) {
    EXPECT_FALSE(Read("nothere.bld"));
    EXPECT_EQ(m_messages, "#0: Cannot open system file: nothere.bld\n");
}

// Making a temporary locator current displaces the one in m_folder, and its destruction leaves no
// current locator at all. The empty message text is what tells this case from a missing file,
// which would report that it cannot be opened.
TEST_F(SystemBuilderTest, WithoutAFileLocatorNothingIsReadOrPrinted) {
    {
        CFiler none;
        none.MakeCurrent();
    } // destroyed: no locator is current
    ASSERT_EQ(CFiler::GetCurrent(), nullptr);
    EXPECT_FALSE(Read("test.bld"));
    EXPECT_EQ(m_messages, "");
}

// The two files call each other in turn until the limit refuses one more. The refused use is the
// last line of each file, so every level returns without trying again and the text appears once.
// Later passes through a.bld also report a conflict at $0, which is why the test counts one phrase
// and does not compare the whole text.
TEST_F(SystemBuilderTest, AFileThatUsesItselfStopsAtTheNestingLimit) {
    m_folder.Write("a.bld", "$0 4KB.ram name=a\nuse b.bld\n");
    m_folder.Write("b.bld", "use a.bld\n");
    EXPECT_FALSE(Read("a.bld"));
    size_t count = 0;
    for (size_t at = m_messages.find("nested too deeply"); at != std::string::npos;
         at = m_messages.find("nested too deeply", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << m_messages;
    EXPECT_TRUE(Has("b.bld(1): System files nested too deeply: a.bld\n"));
    EXPECT_NE(Memory("a"), nullptr);
    EXPECT_TRUE(m_builder->GetFileName().IsEmpty()) << "every level was unwound";
}

// The first descent runs into the nesting limit; then the second and third uses on the way back up
// keep opening files until the total is used up. Both messages must therefore appear, and the
// number of "Reading" lines must equal the file limit exactly.
TEST_F(SystemBuilderTest, FilesThatUseEachOtherOftenStopAtTheFileLimit) {
    // Three uses per level would read 3^16 files before the nesting limit.
    m_folder.Write("a.bld", "use a.bld\nuse a.bld\nuse a.bld\n");
    EXPECT_FALSE(Read("a.bld"));
    size_t reads = 0;
    for (size_t at = m_messages.find("Reading a.bld..."); at != std::string::npos;
         at = m_messages.find("Reading a.bld...", at + 1))
        ++reads;
    EXPECT_EQ(reads, static_cast<size_t>(CM68kSystemBuilder::kMaxFileCount));
    // The text can hold a great many messages, so a failure prints just the first 2000 characters.
    EXPECT_TRUE(Has("): Too many system files: a.bld\n")) << m_messages.substr(0, 2000);
    EXPECT_TRUE(Has("): System files nested too deeply: a.bld\n"));

    // The same builder is used again, so a file count that was not reset would refuse this file at
    // once.
    EXPECT_TRUE(Build("$0 4KB.ram name=next\n")) << "the next build counts its files afresh";
    EXPECT_NE(Memory("next"), nullptr);
}

// The loop fills every processor slot, one line each, so the first refused line has number
// kProcessorSlots + 1. A native module needs a processor slot too, so the hostcalls line after it
// is refused as well. The memory line at the end shows that a full table does not stop the build.
TEST_F(SystemBuilderTest, FullProcessorTableRefusesProcessorsAndModules) {
    std::string text;
    for (int i = 0; i < kProcessorSlots; ++i)
        text += "$ testpro.pro\n";
    text += "$ testpro.pro name=late\n$ hostcalls\n$0 4KB.ram name=after\n";
    EXPECT_FALSE(Build(text));
    const std::string late = "test.bld(" + std::to_string(kProcessorSlots + 1) + "): ";
    const std::string module = "test.bld(" + std::to_string(kProcessorSlots + 2) + "): ";
    EXPECT_TRUE(Has(late + "Cannot install late processor\n")) << m_messages;
    EXPECT_TRUE(Has(module + "Cannot install hostcalls module at $ffffffff\n")) << m_messages;
    for (int i = 0; i < m_emu.GetModuleCount(); ++i)
        EXPECT_EQ(m_emu.GetModule(i)->owner, nullptr)
            << "the refused module leaves no module-table entry that names it";
    EXPECT_NE(Memory("after"), nullptr);
}

TEST_F(SystemBuilderTest, AnImageThatCannotBeReadIsNoMemory) {
    // A locator whose ROM images open but fail every read.
    class CBrokenFile : public CFileSerial {
      public:
        using CFileSerial::CFileSerial;

      protected:
        // The file exists and opens normally, so the builder gets past the lookup and fails while
        // loading. The error code set here supplies the "File i/o error" in the expected message.
        int ImplRead(void*, int) override { return Fail(SerialError::FileIo); }
    };
    class CBrokenFiler : public CDirFiler {
      public:
        // Names that do not match *.rom go to the base class, otherwise test.bld itself could not
        // be read and the failure would come too early.
        CFileSerial* OpenFile(const char* name, const char* mode) override {
            if (!MatchWildcard("*.rom", name))
                return CDirFiler::OpenFile(name, mode);
            return new CBrokenFile(ResolvePath(name).GetText(), mode);
        }
    };
    m_folder.Write("bad.rom", std::string(64, 'x'));
    m_folder.Write("test.bld", "$0 bad.rom\n$10000 4KB.ram name=after\n");
    // This locator replaces the one in m_folder as the current one, so it needs its own search
    // path to the same folder.
    CBrokenFiler filer;
    filer.AddSearchPath("*", m_folder.GetPath().string().c_str());
    filer.MakeCurrent();
    EXPECT_FALSE(Read("test.bld"));
    EXPECT_TRUE(Has("Using bad.rom...\ntest.bld(1): Cannot read file (File i/o error)\n"))
        << m_messages;
    EXPECT_EQ(Memory("bad"), nullptr);
    EXPECT_NE(Memory("after"), nullptr);
}

// The line has 5 + 1500 characters, well below the line limit, so it is the error text and not the
// line that is put to the test here.
TEST_F(SystemBuilderTest, LongErrorTextsAreNotCut) {
    const std::string word(1500, 'w');
    EXPECT_FALSE(Build("$100 " + word + "\n"));
    EXPECT_TRUE(Has("test.bld(1): Unrecognized device name '" + word + "'\n"));
}

// The two lines fail at different points: one has an unknown attribute, the other a value with
// text run on to it. In both the instance already exists when the error is found, so the count
// would stay raised if it were not released.
TEST_F(SystemBuilderTest, AnInstanceThatFailsBeforeInstallationIsReleased) {
    const int live = CCountedHandler::s_live;
    EXPECT_FALSE(Build("$ testhandler bogus=1\n$ testhandler prio=1x\n"));
    EXPECT_EQ(CCountedHandler::s_live, live);
    EXPECT_TRUE(Build("$ testhandler\n"));
    EXPECT_EQ(CCountedHandler::s_live, live + 1) << "an installed one is kept";
    // Destroying the builder early leaves m_emu alive, so the test can check that the handler's
    // slot was cleared and does not point at a deleted object.
    m_builder.reset();
    EXPECT_EQ(CCountedHandler::s_live, live) << "and released with the builder";
    EXPECT_EQ(m_emu.GetHandler(0), nullptr) << "after leaving the emulator";
}

// The suffix decides how the word is used: with .dev the class is installed as a device that is
// found by its address, without it the instance goes into the handler table even though the line
// gives an address.
TEST_F(SystemBuilderTest, ADeviceKeywordWithoutDevIsAPlainHandler) {
    EXPECT_TRUE(Build("$700000 null\n"));
    EXPECT_EQ(m_emu.FindDeviceByBase(0x700000), nullptr);
    ASSERT_NE(m_emu.GetHandler(0), nullptr);
    EXPECT_EQ(std::string((m_emu.GetHandler(0)->GetName()).GetText()), "null");
}

// ---------------------------------------------------------------------------------------------
// Memories and images

struct MemoryCase {
    const char* name;
    const char* word;
    // The name the instance gets when the line has no name=: the word without its suffix, as in
    // "16KB" for 16KB.ram and "sys" for sys.rom.
    const char* instance;
    uint32_t size;
    uint32_t rights;
};

class MemoryNames : public SystemBuilderTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryNames, MakeMemoriesOfTheirSizeAndRights) {
    const MemoryCase& c = GetParam();
    // Both images are written for every case, also for those that do not use them. The .rom image
    // keeps its 1000 bytes while the .mod image of 40000 bytes gets a memory of 65536.
    m_folder.Write("sys.rom", std::string(1000, 'r'));
    m_folder.Write("extra.mod", std::string(40000, 'm'));
    ASSERT_TRUE(Build(std::string("$200000 ") + c.word + "\n")) << m_messages;
    CM68kMemory* memory = Memory(c.instance);
    ASSERT_NE(memory, nullptr) << m_messages;
    EXPECT_EQ(memory->GetSize(), c.size);
    EXPECT_EQ(memory->GetRights(), c.rights);
    EXPECT_EQ(memory->GetBase(), 0x200000u);
}

// Fractions are allowed in sizes: 1.5MB is 1.5 * 1048576 = 1572864 bytes and 0.25MB is 262144. RAM
// lines get rights 0x18; ROM lines and both kinds of image get 0x8.
INSTANTIATE_TEST_SUITE_P(
    Forms, MemoryNames,
    ::testing::Values(MemoryCase{"KiloRam", "16KB.ram", "16KB", 16384, 0x18},
                      MemoryCase{"KiloRom", "16KB.rom", "16KB", 16384, 0x8},
                      MemoryCase{"MegaRam", "1.5MB.ram", "1.5MB", 1572864, 0x18},
                      MemoryCase{"MegaRom", "0.25MB.rom", "0.25MB", 262144, 0x8},
                      MemoryCase{"RomImage", "sys.rom", "sys", 1000, 0x8},
                      MemoryCase{"ModuleImageRoundsUp", "extra.mod", "extra", 65536, 0x8}),
    [](const auto& info) { return std::string(info.param.name); });

// The first byte of the file becomes the high half of a cell. Three bytes 12 34 56 fill the cells
// 0x1234 and 0x56FF: the size is rounded up to 4 and the missing byte reads as FF.
TEST_F(SystemBuilderTest, ImagesAreLoadedInFileOrderAndCanBeRedirected) {
    m_folder.Write("a.rom", std::string("\x12\x34\x56", 3));
    m_folder.Write("other.rom", std::string("\xAB\xCD", 2));
    EXPECT_TRUE(Build("$0 a.rom\n"));
    CM68kMemory* a = Memory("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetSize(), 4u) << "rounded to whole cells";
    EXPECT_EQ(a->GetBuffer()[0], 0x1234);
    EXPECT_EQ(a->GetBuffer()[1], 0x56FF);
    EXPECT_TRUE(Has("Using a.rom...\n"));

    // A named value spelled like the image's file name redirects the load to another file. The
    // instance still takes its name from the word on the line, so the memory is "b" with the
    // content of other.rom. It goes to $10000 because the first memory is still installed at $0.
    m_values.SetValue("b.rom", "other.rom", 0);
    EXPECT_TRUE(Build("$10000 b.rom\n"));
    ASSERT_NE(Memory("b"), nullptr) << m_messages;
    EXPECT_EQ(Memory("b")->GetBuffer()[0], 0xABCD);
    EXPECT_TRUE(Has("Using other.rom...\n"));
}

// The value "bootprompt" only has to exist; its text is empty here. Offset $400 in bytes is cell
// 0x200 in the buffer, and cell 0x202 is offset $404. The first ROM is filled with FF, the second
// with zeros.
TEST_F(SystemBuilderTest, TheBootPromptSignatureGoesIntoABlankSystemRom) {
    std::string blank(0x800, '\xFF');
    std::string used(0x800, '\x00');
    m_folder.Write("sysrom.rom", blank);
    m_folder.Write("other.rom", used);
    m_values.SetValue("bootprompt", "", 0);
    EXPECT_TRUE(Build("$0 sysrom.rom\n"));
    EXPECT_TRUE(Has("  Setting IMS-TC signature at offset $400\n"));
    CM68kMemory* rom = Memory("sysrom");
    ASSERT_NE(rom, nullptr);
    EXPECT_EQ(rom->GetBuffer()[0x200], ('I' << 8) | 'M');
    EXPECT_EQ(rom->GetBuffer()[0x202], ('T' << 8) | 'C');

    // The line still says sysrom.rom, but the content now comes from the file of zeros. The
    // builder reports that the prompt is not supported, and Build returns true all the same, so
    // this is not counted as an error.
    m_values.SetValue("sysrom.rom", "other.rom", 0);
    EXPECT_TRUE(Build("$10000 sysrom.rom name=second\n"));
    EXPECT_TRUE(Has("test.bld(1): Boot prompt not supported for this player / rom combination\n"));
    EXPECT_NE(Memory("second"), nullptr) << "the memory is still made";
}

TEST_F(SystemBuilderTest, OverridesApplyAfterTheAttributesAndSkipFileSuffixes) {
    m_values.SetValue("dev.level", "4", 0);
    m_values.SetValue("dev.sup", "", 0);
    m_values.SetValue("dev.rom", "image.rom", 0);
    m_values.SetValue("other.level", "6", 0);
    EXPECT_TRUE(Build("$700000 null.dev name=dev level=2 size=$100\n"));
    CM68kDevice* device = m_emu.FindDeviceByBase(0x700000);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->m_level, 4);
    EXPECT_EQ(device->GetRights(), 0x118u) << "a suffix alone is an attribute without value";
}

// ---------------------------------------------------------------------------------------------
// Native modules and the emitter

TEST_F(SystemBuilderTest, ModulesFillTheMemoryOfTheirUseFileOneAfterAnother) {
    // The lines in this file give no address, so each gets the next free byte of the memory being
    // filled. A module takes 44 = 0x2C bytes: the first lies at $100000, the second at $10002c,
    // and the third line gets $100058. That address lies inside the memory "code", so a new memory
    // there is refused.
    m_folder.Write("two.bld", "$ hostcalls\n$ hostcalls name=second\n$ 4KB.ram name=here\n");
    // A failing line of a "use=" file does not fail the line that names the file.
    EXPECT_TRUE(Build("$100000 4KB.ram name=code use=two.bld\n$ hostcalls name=outside\n"));
    EXPECT_TRUE(Has("Installed hostcalls module of 44 bytes at $100000\n")) << m_messages;
    EXPECT_TRUE(Has("Installed second module of 44 bytes at $10002c\n"));
    EXPECT_TRUE(Has("Installed outside module at $ffffffff\n")) << "no memory is being filled";
    EXPECT_TRUE(Has("two.bld(3): Cannot install here memory at $100058\n"))
        << "a memory line inside gets the next free byte too";
    CM68kMemory* code = Memory("code");
    ASSERT_NE(code, nullptr);
    // Two cells, high word first, make the first long of the module. 0x10000C is 12 bytes after
    // the start of the module, right behind the table.
    const uint32_t printStub = (uint32_t{code->GetBuffer()[0]} << 16) | code->GetBuffer()[1];
    EXPECT_EQ(printStub, 0x10000Cu) << "the table points at the first stub";
    const ModuleEntry* entry = m_emu.FindModuleByAddress(0x100000);
    EXPECT_EQ(entry, nullptr) << "a native module's entry has no size until a scan finds it";
    bool found = false;
    for (int i = 0; i < m_emu.GetModuleCount(); ++i)
        found = found ||
                (m_emu.GetModule(i)->name == "second" && m_emu.GetModule(i)->address == 0x10002C);
    EXPECT_TRUE(found);
}

// The image has 40 bytes and the module needs 44. The second line reveals where the emitter
// stands: it is still offered $100000, the start of the memory, and fails there because that
// memory is already installed. Errors in a use= file do not fail the outer line, so Build returns
// true.
TEST_F(SystemBuilderTest, AModuleThatDoesNotFitItsMemoryFailsTheLine) {
    m_folder.Write("tiny.rom", std::string(40, '\0'));
    m_folder.Write("fill.bld", "$ hostcalls\n$ 16KB.ram name=after\n");
    EXPECT_TRUE(Build("$100000 tiny.rom use=fill.bld\n"));
    EXPECT_TRUE(Has("fill.bld(1): Emission of hostcalls module at $100000 overflows memory\n"))
        << m_messages;
    EXPECT_TRUE(Has("fill.bld(2): Cannot install after memory at $100000\n"))
        << "the emitter was not advanced";
}

// ---------------------------------------------------------------------------------------------
// Listings

TEST_F(SystemBuilderTest, ListingsWriteInstancesInTheSyntaxOfTheFile) {
    m_folder.Copy("modules.mod");
    m_folder.Write("hc.bld", "$ hostcalls\n");
    ASSERT_TRUE(Build("$0 64KB.ram\n$100000 1.5MB.ram name=big\n$700000 null.dev size=$100 ro\n"
                      "$ 68000.dev\n$400000 16KB.ram name=code use=hc.bld\n$300000 modules.mod\n"))
        << m_messages;
    // Runs one writer on an empty formatter and returns its text, so each expectation covers a
    // single line and nothing is carried over from the one before.
    auto line = [](auto write) {
        CStringFormatter out;
        write(out);
        return std::string(out.GetText().GetText());
    };
    // The class column is 12 characters wide: "68000.dev" is padded with three blanks and
    // "0.66KB.mem" with two. Modules found in an image have no class, so the whole column stays
    // blank.
    const std::string column(12, ' ');
    EXPECT_EQ(line([&](auto& o) { m_builder->WriteMemoryLine(o, Memory("64KB")); }),
              "$00000000  64KB.mem     name=64KB rw")
        << "a base inside the (empty) mask shows the rights";
    EXPECT_EQ(line([&](auto& o) { m_builder->WriteMemoryLine(o, Memory("big")); }),
              "$00100000  1.5MB.mem    name=big");
    EXPECT_EQ(
        line([&](auto& o) { m_builder->WriteDeviceLine(o, m_emu.FindDeviceByBase(0x700000)); }),
        "$00700000  null.dev     ro");
    CM68kDevice* cpu = nullptr;
    // This device has no window and cannot be looked up by an address, so the slots are searched
    // by name.
    for (int i = 0; i < kDeviceSlots; ++i)
        if (CM68kDevice* d = m_emu.GetDevice(i); d != nullptr && d->GetName() == "68000")
            cpu = d;
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(line([&](auto& o) { m_builder->WriteDeviceLine(o, cpu); }), "$          68000.dev   ")
        << "a device without window has no address";
    // A memory that was never installed and has no name, so the listing has no name= part. 0x2A0
    // is 672 bytes, and 672 / 1024 = 0.656 is written with two decimals as 0.66.
    CM68kMemory odd;
    ASSERT_TRUE(odd.Allocate(0x2A0));
    odd.SetBase(0x500000);
    EXPECT_EQ(line([&](auto& o) { m_builder->WriteMemoryLine(o, &odd); }),
              "$00500000  0.66KB.mem  ");
    EXPECT_EQ(
        line([&](auto& o) { m_builder->WriteModuleLine(o, m_emu.FindModuleByName("first")); }),
        "$00300000  " + column + " name=first revs=3 size=80 crc=$abcdef");
    // Entries with an owner belong to native modules; those found by a scan of an image have none.
    // One hostcalls line was built, so the loop finds one such entry.
    const ModuleEntry* hook = nullptr;
    for (int i = 0; i < m_emu.GetModuleCount(); ++i)
        if (m_emu.GetModule(i)->owner != nullptr)
            hook = m_emu.GetModule(i);
    ASSERT_NE(hook, nullptr);
    CStringFormatter range;
    // The opcode range is taken from the module itself, so the expectation does not depend on
    // which opcodes it was given. The name is not listed because it equals the class word.
    range.Printf(" ins=%04X..%04X", hook->owner->GetFirstOpcode(), hook->owner->GetLastOpcode());
    EXPECT_EQ(line([&](auto& o) { m_builder->WriteModuleLine(o, hook); }),
              "$00400000  hostcalls   " + std::string(range.GetText().GetText()));
    // With just a name set, the address, revision, size and crc are left out of the line, and the
    // blanks keep the columns aligned.
    ModuleEntry loose;
    loose.name = "loose";
    EXPECT_EQ(line([&](auto& o) { m_builder->WriteModuleLine(o, &loose); }),
              "$          " + column + " name=loose");
}

// ---------------------------------------------------------------------------------------------
// A build file is outside input: random mutations of a valid one never crash or hang the build

namespace {

// Every command and attribute form, files that use each other, images and native modules.
const char kFuzzMain[] = "* fuzzed build file\n"
                         "set size = 16\n"
                         "if $(size)\n"
                         "$0 $(size)KB.ram name=ram prio=2 vec=64*sup\n"
                         "else\n"
                         "$0 8KB.ram name=other\n"
                         "endif\n"
                         "$180000 boot.rom\n"
                         "$500000 modules.mod\n"
                         "$ 68000.dev level=2\n"
                         "$700000 null.dev size=$100 ro * comment\n"
                         "$710000 mem.dev size=4KB wo\n"
                         "$800000 4KB.ram name=code use=inc.bld\n"
                         "$ testhandler\n"
                         "$ testpro.pro name=native\n"
                         "if !$(again)\n"
                         "set again = 1\n"
                         "use fuzz.bld\n"
                         "endif\n";
// The file uses itself once "again" is set. During the first pass of the unmodified main file it
// is not, because use=inc.bld comes before "set again"; any read of this file after that recurses
// until one of the builder's limits stops it.
const char kFuzzInclude[] = "$ hostcalls\n$ hostcalls name=second\n$ 1KB.ram name=inner\n"
                            "if $(again)\nuse inc.bld\nendif\n";

// Words that single random characters would hardly ever form. The use entries matter most, since
// inserted in either file they create new recursion for the limits to stop.
const char* const kFuzzTokens[] = {
    "if ",      "if !",    "else",        "endif",        "use fuzz.bld", "use inc.bld",
    "set x = ", "$(x)",    "$(size)",     "$ ",           "$0 ",          "$ffffff ",
    " * ",      "*",       ".dev",        ".rom",         ".mod",         ".pro",
    "KB.ram",   "MB.rom",  "use=inc.bld", "use=fuzz.bld", " name=",       " size=$",
    " level=",  " prio=",  " vec=",       "hostcalls",    "68000.dev",    "68070.dev",
    "null.dev", "mem.dev", "boot.rom",    "modules.mod",  "testhandler",  "testpro.pro",
    " ro",      " rw",     " sup",        " sink",        "\n",           "\r\n"};

// The result depends solely on the text and the state of the generator, so the same seed gives the
// same file again. The text is taken by value, which leaves the constant originals untouched.
std::string Mutate(std::string text, std::mt19937& random) {
    // Returns an index from 0 to n - 1, and 0 for n = 0, where the modulo would be undefined.
    auto pick = [&](size_t n) { return n == 0 ? size_t{0} : size_t(random() % n); };
    const int mutations = 1 + int(random() % 6);
    for (int m = 0; m < mutations; ++m) {
        // The position may equal the length, which means the end of the text. Inserting there
        // appends, and erasing there removes nothing, so both stay valid even when the text has
        // become empty.
        const size_t at = pick(text.size() + 1);
        switch (random() % 6) {
        case 0: // delete a run of characters
            text.erase(at, 1 + pick(8));
            break;
        case 1: // insert any byte
            // Includes zero bytes and values above 127. std::string and the binary write carry
            // them into the file unchanged.
            text.insert(at, 1, char(random() & 0xFF));
            break;
        case 2: // replace a character with one of the syntax
            // The end position has no character to replace, so it is left out here.
            if (at < text.size())
                text[at] = " \t$*=!.()_0123456789abcdefKBM"[pick(29)];
            break;
        case 3: // insert a word of the syntax
            text.insert(at, kFuzzTokens[pick(std::size(kFuzzTokens))]);
            break;
        case 4: { // duplicate a line
            // Searching back from at - 1 finds the line break before the position. In "a\nbc\n"
            // with at = 3 it finds index 1, so the line starts at 2, ends at 4, and "bc\n" is
            // inserted again at 2. A last line without a break is copied without one, so both
            // copies end up on one line.
            const size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
            const size_t from = start == std::string::npos ? 0 : start + 1;
            const size_t end = text.find('\n', from);
            const std::string line =
                text.substr(from, end == std::string::npos ? std::string::npos : end - from + 1);
            text.insert(from, line);
            break;
        }
        default: // swap two halves
            // Rotates the text, which can move an endif in front of its if or tear a line in two.
            // With a position at either end the text stays as it is.
            text = text.substr(at) + text.substr(0, at);
            break;
        }
    }
    return text;
}

} // namespace

TEST_F(SystemBuilderTest, RandomMutationsOfABuildFileNeverCrashOrHang) {
    for (const char* name : {"boot.rom", "modules.mod", "hostcalls.bld"})
        m_folder.Copy(name);
    // ORVANE_FUZZ_SEED picks other mutations; a crash leaves the failing files in the folder.
    const char* seedText = std::getenv("ORVANE_FUZZ_SEED");
    // Base 0 lets the seed be given in decimal or with 0x in hexadecimal. Without the variable the
    // seed is 1, so ordinary runs repeat the same mutations.
    const uint32_t seed = seedText != nullptr ? uint32_t(std::strtoul(seedText, nullptr, 0)) : 1;
    std::printf("build file fuzz: seed %u, files in %s\n", seed,
                m_folder.GetPath().string().c_str());
    // Flushed before the first build, so the seed and the folder are on record even if the process
    // dies in the loop.
    std::fflush(stdout);
    constexpr int kIterations = 300;
    for (int i = 0; i < kIterations; ++i) {
        // Each iteration has its own generator, so it can be repeated without those before it: a
        // failure reported with seed 57 comes back as iteration 0 when ORVANE_FUZZ_SEED is 57. The
        // order of the draws below is part of that, so adding one changes all that follow.
        std::mt19937 random(seed + uint32_t(i));
        SCOPED_TRACE("iteration " + std::to_string(i) + ", seed " + std::to_string(seed + i));
        m_folder.Write("fuzz.bld", Mutate(kFuzzMain, random));
        // About half of the runs keep this file intact, so that well-formed modules and recursion
        // also meet a damaged main file.
        m_folder.Write("inc.bld", random() % 2 ? Mutate(kFuzzInclude, random) : kFuzzInclude);

        // A new emulator and new values for every iteration, declared outside the inner block so
        // that they outlive the builder that points at them.
        CM68kEmulator emu;
        CValues values;
        if (random() % 2)
            values.SetValue("ram.level", "3", 0);
        // Collects the flood of messages that mutated files cause and keeps it out of the test
        // output.
        MessageCapture capture;
        SetTraceLevel(2);
        {
            // The inner block destroys the builder, and with it what it installed, while the
            // emulator still exists, so every iteration tests the teardown too.
            CM68kSystemBuilder builder(&emu, &values);
            // The result is ignored because a mutated file may succeed or fail. What counts is
            // that the call returns and leaves no file open.
            builder.ReadSystemFile("fuzz.bld");
            EXPECT_EQ(builder.GetFileName().IsEmpty(), true) << "every file was closed";
            // Listings of whatever was built and, now and then, a short run of it (building the
            // opcode map at the reset is what takes the time).
            CStringFormatter listing;
            for (int slot = 0; slot < kMemorySlots; ++slot)
                if (CM68kMemory* memory = emu.GetMemory(slot))
                    builder.WriteMemoryLine(listing, memory);
            for (int slot = 0; slot < kDeviceSlots; ++slot)
                if (CM68kDevice* device = emu.GetDevice(slot))
                    builder.WriteDeviceLine(listing, device);
            for (int n = 0; n < emu.GetModuleCount(); ++n)
                if (const ModuleEntry* entry = emu.GetModule(n))
                    builder.WriteModuleLine(listing, entry);
            // Tried in 30 of the 300 iterations. The run depends on ResetCpu returning true, since
            // a mutated file may well leave nothing that can be started.
            if (i % 10 == 0 && emu.ResetCpu())
                emu.Run(200, 100000, false);
        }
        SetTraceLevel(1);
    }
}
