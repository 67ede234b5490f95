/*
 * Tests how the player chooses and identifies its ROM files and builds a system from them. Tables
 * check the number and file name rules by themselves. The fixture then fills a player folder with
 * rules, ROM images and system files, and Build parses a command line and initializes a new driver
 * there, whose values and printed messages the tests examine. Changes to the folder must come
 * before Build, which reads it. A test that builds twice resets the driver first, because Build
 * constructs the new driver before its assignment destroys the old one.
 */
#include "DriverTestSupport.h"
#include "driver/TypeRules.h"
#include "foundation/StrArray.h"
#include "machine/cpu/M68kEmulator.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

using namespace driver_test;

namespace {

TEST(ModelNumber, FirstRunOfThreeDigits) {
    struct Case {
        const char* text;
        int number;
    };
    // A shorter run is passed over, so cdi22x605 gives 605, and a longer one is taken whole, as
    // 3456 shows. Leading zeros count as digits, a number too large stops at INT_MAX, and a text
    // without such a run, empty or null gives -1.
    const Case cases[] = {
        {"cdi22x605",               605    },
        {"cdi22",                   -1     },
        {"cdi210.rom",              210    },
        {"ab12cd3456",              3456   },
        {"",                        -1     },
        {nullptr,                   -1     },
        {"cdi99999999999999999999", INT_MAX},
        {"007",                     7      },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModelNumber(c.text), c.number) << (c.text ? c.text : "null");
}

// Of the names that match the pattern and fit the model, the last in sort order wins. A name
// without a model number fits any model: ext22.rom has only two digits and sorts after ext210.rom,
// so it wins for 210, while ext.rom fits too but sorts before it. Names of the second pattern
// count only when no other name matches, so ampeg.rom beats xmpeg.rom despite sorting lower.
TEST(FindRomFile, HighestFittingNameWithSecondChoices) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        const char* pattern;
        int model;
        const char* second;
        const char* expected; // null: none
    };
    // clang-format off
    const Case cases[] = {
        {"LastSortingWithoutModel", {"cdi210.rom", "cdi605.rom"}, "cdi*.rom", -1, nullptr,
         "cdi605.rom"},
        {"ModelSelects", {"ext210.rom", "ext605.rom"}, "ext*.rom", 210, nullptr, "ext210.rom"},
        {"NameWithoutModelFitsButSortsFirst", {"ext.rom", "ext210.rom", "ext605.rom"},
         "ext*.rom", 210, nullptr, "ext210.rom"},
        {"TwoDigitsAreNoModelAndSortLast", {"ext22.rom", "ext210.rom", "ext605.rom"},
         "ext*.rom", 210, nullptr, "ext22.rom"},
        {"NoFittingModel", {"ext605.rom"}, "ext*.rom", 210, nullptr, nullptr},
        {"SecondChoiceOnlyWhenAlone", {"ampeg.rom", "xmpeg.rom"}, "?mpeg*.rom", -1,
         "xmpeg*.rom", "ampeg.rom"},
        {"SecondChoiceTaken", {"xmpeg.rom"}, "?mpeg*.rom", -1, "xmpeg*.rom", "xmpeg.rom"},
        {"HighestSecondChoice", {"xmpeg1.rom", "xmpeg2.rom"}, "?mpeg*.rom", -1, "xmpeg*.rom",
         "xmpeg2.rom"},
        {"NothingMatches", {"cdi210.rom"}, "ext*.rom", -1, nullptr, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        CStrArray list;
        for (const char* file : c.files)
            list.Add(CStr(file));
        CStr found;
        const char* result = FindRomFile(list, c.pattern, c.model, c.second, found);
        if (c.expected == nullptr)
            EXPECT_EQ(result, nullptr) << c.name;
        else
            EXPECT_STREQ(result, c.expected) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Identification and the build

const char* const kRules = "* rules of the test player\n"
                           "cdi210.rom: Philips CD-i 210\n"
                           "kernel cdi210mod\n"
                           "quiet.rom:: Quiet system\n"
                           "kernel\n"
                           "mono.brd: Mono board\n"
                           "cdi210mod\n"
                           "cdi210.mdl: CD-i 210 model\n"
                           "cdi210mod\n"
                           "ext210.ext: Extension\n"
                           "extmod\n"
                           "ext605.ext: Extension 605\n"
                           "ext605mod\n"
                           "ampeg.dvc:: Quiet cartridge\n"
                           "mpegmod\n";

// Members are destroyed in reverse order, so the message capture goes first, then the driver, and
// the folder outlives the driver that works in it.
class OrvaneBuildTest : public ::testing::Test {
  protected:
    OrvaneBuildTest() {
        folder.WriteSystem();
        folder.Write("cditypes.rul", kRules);
        // This image holds kernel and cdi210mod, which the rules list under cdi210.rom, mono.brd
        // and cdi210.mdl. The next two images hold the one module of ext210.ext and of ampeg.dvc.
        folder.Write("rom/cdi210.rom", Bytes(RomImage({"kernel", "cdi210mod"})));
        folder.Write("rom/ext210.rom", Bytes(RomImage({"extmod"})));
        folder.Write("rom/ampeg.rom", Bytes(RomImage({"mpegmod"})));
        folder.Write("sys/cdi210.mdl", "set title = Philips CD-i 210\n");
        folder.Write("sys/other.ext", "\n");
        folder.Write("nvr/cdi210.nvr", "\xDE\xAD\xC0\xDE");
    }
    TestOrvane& Build(const char* commandLine = "") {
        driver = std::make_unique<TestOrvane>(folder.Ini());
        EXPECT_TRUE(driver->Parse(commandLine));
        driver->MakeCurrent();
        // Ends the old capture before the new one starts. Assignment alone would create the new
        // one first, and the two would overlap. Messages from Parse come too early to be captured.
        messages.reset();
        messages = std::make_unique<CapturedMessages>(2);
        driver->Initialize(driver->args.get());
        return *driver;
    }
    std::string Value(const char* name) { return driver->GetValue(name).GetText(); }
    bool Printed(const std::string& text) {
        return messages->Text().find(text) != std::string::npos;
    }
    PlayerFolder folder;
    std::unique_ptr<TestOrvane> driver;
    std::unique_ptr<CapturedMessages> messages;
};

TEST_F(OrvaneBuildTest, IdentifiesRomsIntoValuesAndBuilds) {
    TestOrvane& d = Build();
    EXPECT_TRUE(Printed("Found cdi210.rom (Philips CD-i 210)\n")) << messages->Text();
    // The values carry the names of the matched types without their extensions.
    EXPECT_TRUE(Printed("Building system: model=cdi210 extend=ext210 dvcart=ampeg...\n"))
        << messages->Text();
    EXPECT_TRUE(Printed("Reading cdisys.bld...\n"));
    EXPECT_EQ(Value("cdi210.rom"), "cdi210.rom");
    EXPECT_EQ(Value("board"), "mono");
    EXPECT_EQ(Value("model"), "cdi210");
    EXPECT_EQ(Value("extend"), "ext210");
    // A quiet type names the cartridge only.
    EXPECT_EQ(Value("dvcart"), "ampeg");
    // The rule for quiet.rom lists only kernel, which cdi210.rom holds too, yet no value is named
    // after it.
    EXPECT_FALSE(d.Contains("quiet.rom"));
    for (const char* file : {"ampeg.rom", "ext210.rom", "cdi210.mdl", "other.ext", "cdi210.nvr"})
        EXPECT_EQ(Value(file), file);
    EXPECT_EQ(Value("system"), "cdisys.bld");
    // Detected values have no origin: none is saved.
    for (int i = 0; i < d.GetCount(); i++)
        EXPECT_FALSE(d.TestFlagsAt(i, ValueOrigin::kSaved)) << d.GetNameAt(i).GetText();
    EXPECT_TRUE(d.HasSystemRom());
    EXPECT_NE(d.GetRules(), nullptr);
}

TEST_F(OrvaneBuildTest, GivenValuesWinOverDetection) {
    Build("-set board=custom -dvcart mine -system other.bld");
    EXPECT_EQ(Value("board"), "custom");
    EXPECT_EQ(Value("dvcart"), "mine");
    EXPECT_EQ(Value("system"), "other.bld");
    // The failure to open other.bld proves that the given name reached the build in place of
    // cdisys.bld.
    EXPECT_TRUE(Printed("Cannot open system file: other.bld")) << messages->Text();
}

TEST_F(OrvaneBuildTest, GivenModelSkipsTheSystemRomButChoosesTheExtension) {
    folder.Write("rom/ext605.rom", Bytes(RomImage({"ext605mod"})));
    Build("-model cdi605");
    EXPECT_FALSE(Printed("Found cdi210.rom"));
    // The board is detected from the system ROM, which is not identified here, so there is no
    // board value. The extension still follows the model: 605 rules out ext210.rom.
    EXPECT_FALSE(driver->Contains("board"));
    EXPECT_EQ(Value("extend"), "ext605");
}

TEST_F(OrvaneBuildTest, RulesOptionNamesTheRulesFile) {
    // The default rules are emptied, so that a detected model can only come from mine.rul.
    folder.Write("cditypes.rul", "");
    folder.Write("mine.rul", kRules);
    Build("-rules mine.rul");
    EXPECT_EQ(Value("model"), "cdi210");
}

TEST_F(OrvaneBuildTest, WithoutRulesNothingIsDetectedButTheBuildRuns) {
    std::filesystem::remove(folder.Path("cditypes.rul"));
    TestOrvane& d = Build();
    EXPECT_EQ(d.GetRules(), nullptr);
    EXPECT_FALSE(d.Contains("model"));
    // Files are entered as values by their names even when no rules can identify them.
    EXPECT_EQ(Value("cdi210.rom"), "cdi210.rom");
    EXPECT_TRUE(Printed("Building system...\n"));
    EXPECT_TRUE(d.HasSystemRom());
}

TEST_F(OrvaneBuildTest, RomPatternsChooseTheFilesLookedAt) {
    // Without the pattern this name would sort after cdi210.rom and be the one chosen. The pattern
    // keeps it out of the values as well.
    folder.Write("rom/cdi605.rom", Bytes(RomImage({"kernel"})));
    Build("-rom cdi210.rom");
    EXPECT_EQ(Value("model"), "cdi210");
    EXPECT_FALSE(driver->Contains("cdi605.rom"));
}

TEST_F(OrvaneBuildTest, OnlyPlainRomFilesOfARomsSizeAreRead) {
    std::filesystem::remove(folder.Path("rom/cdi210.rom"));
    // A directory and a file past 16 MB are no ROM images; the largest name comes first.
    std::filesystem::create_directories(folder.Path("rom/cdi999.rom"));
    folder.Write("rom/cdi900.rom", "");
    // Growing an empty file reaches the size without writing the contents: 16777218 bytes, two
    // past the limit.
    std::filesystem::resize_file(folder.Path("rom/cdi900.rom"), 16 * 1024 * 1024 + 2);
    Build("-rom cdi999.rom");
    EXPECT_FALSE(Printed("Found")) << messages->Text();
    driver.reset();
    Build("-rom cdi900.rom");
    EXPECT_TRUE(Printed("Cannot identify cdi900.rom: larger than 16 MB")) << messages->Text();
    EXPECT_FALSE(driver->Contains("model"));
}

TEST_F(OrvaneBuildTest, RecordingOrReplayMakesTheInputDevice) {
    TestOrvane& plain = Build();
    EXPECT_EQ(plain.GetInputStream(), nullptr);
    // This destroys the driver that plain refers to, so plain must not be used from here on.
    driver.reset();
    TestOrvane& recording = Build("-record take.inp");
    EXPECT_NE(recording.GetInputStream(), nullptr);
}

TEST_F(OrvaneBuildTest, StartupReportsRecentFilesAndRunFiles) {
    // Replaces the folder's settings, so root has to be given again beside the two files to be
    // counted.
    folder.Write("orvane.ini",
                 "[dirs]\nroot=" + folder.Path() + "\n[files]\nfile0=/a.bin\nfile1=/b.bin\n");
    TestOrvane& d = Build("-run missing");
    const std::string console = d.ConsoleText();
    EXPECT_NE(console.find("Found 2 recent files\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Cannot open run file 'missing.run'\n"), std::string::npos) << console;
    driver.reset();
    // A name without a dot gets .run added, as above. This one has a dot, though in its directory
    // part, and is reported unchanged.
    TestOrvane& dotted = Build("-run some.dir/cmds");
    EXPECT_NE(dotted.ConsoleText().find("Cannot open run file 'some.dir/cmds'\n"),
              std::string::npos)
        << dotted.ConsoleText();
}

TEST_F(OrvaneBuildTest, WaitFlagFollowsTheWaitValue) {
    TestOrvane& d = Build();
    EXPECT_TRUE(d.GetWaitFlag());
    driver.reset();
    // The flag is on when no option is given, and the no prefix turns it off.
    EXPECT_FALSE(Build("-nowait").GetWaitFlag());
}

} // namespace
