/*
 * Checks how settings are built from defaults, an ini file and a command line, and how they are
 * saved and used. Make optionally writes an ini file and constructs the settings on it; Parse then
 * applies options on top. Values turns the result into strings with origin flags, where 2 marks
 * the command line, 8 the ini file and 0 a default, so a whole state is compared at once. Tables
 * of cases drive the option rows and the "-no" forms. Later tests follow saving, the file locator
 * that the settings install, and the current-settings pointer seen by the machine code.
 */
#include "driver/CdiSettings.h"

#include "ScratchDir.h"
#include "foundation/Filer.h"
#include "machine/build/CurrentSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every live value as "name=value/flags", in index order.
std::vector<std::string> Values(const CValues& values) {
    std::vector<std::string> out;
    for (int i = 0; i < values.GetCount(); i++) {
        // An index with an empty name holds no live value and is skipped, so expected lists need
        // not account for gaps.
        const CStr name = values.GetNameAt(i);
        if (name.IsEmpty())
            continue;
        int flags = 0;
        // Origins are bits that can combine: a value from both the file and the command line shows
        // 2 + 8 = 10.
        for (int bit : {2, 4, 8})
            if (values.TestFlagsAt(i, bit))
                flags |= bit;
        out.push_back(std::string(name.GetText()) + "=" + values.GetValueAt(i).GetText() + "/" +
                      std::to_string(flags));
    }
    return out;
}

// A path inside the scratch directory in the host's spelling.
std::string Native(const std::string& path) {
    // Turns "/" into "\" on Windows and changes nothing on hosts whose separator is "/".
    return std::filesystem::path(path).make_preferred().string();
}

std::vector<std::string> Patterns(CCdiSettings& settings) {
    std::vector<std::string> out;
    for (int i = 0; i < settings.GetRomPatterns().GetCount(); i++)
        out.push_back(settings.GetRomPatterns().GetAt(i).GetText());
    return out;
}

class CdiSettingsTest : public ::testing::Test {
  protected:
    // With an empty text no file is created, so the settings start on a missing ini file. Tests
    // that later check whether orvane.ini exists depend on this. A given text must be written
    // first because the constructor reads it.
    std::unique_ptr<CCdiSettings> Make(const std::string& ini = "") {
        if (!ini.empty())
            dir.Write("orvane.ini", ini);
        return std::make_unique<CCdiSettings>(dir.Path("orvane.ini").c_str());
    }
    // Parses a blank-separated command line; the parse result.
    bool Parse(CCdiSettings& settings, const char* commandLine) {
        // The argument list ends with this call, so tests that look at leftover arguments build
        // their own list instead.
        CArgList list(commandLine);
        return settings.ParseCommandLine(&list);
    }
    // As a fixture member it outlives the settings objects, which are locals of the test bodies.
    ScratchDir dir;
};

// ---------------------------------------------------------------------------------------------
// The option rows: every pattern, the name it sets and its handler's effect

struct OptionCase {
    // Becomes part of the test's name, so it must be unique and made of characters that GoogleTest
    // accepts there.
    const char* name;
    // Order can matter: "-pal -ntsc" leaves just ntsc and "-ntsc -pal" just pal. A following
    // option is not taken as an argument, so "-disc -pal" sets no disc but still sets pal.
    const char* commandLine;
    std::vector<std::string> values = {};   // after the defaults wait and skip
    std::vector<std::string> patterns = {}; // ROM file patterns
};

// clang-format off
const OptionCase kOptionCases[] = {
    {"DiscTakesFile",                 "-disc a.bin",                {"disc=a.bin/2"}},
    {"SelectWithoutSearch",           "-select",                    {"selectdisc=/2"}},
    {"SelectWithSearch",              "-selectdisc abc",            {"selectdisc=abc/2"}},
    {"SelectFollowedByOption",        "-select -start",             {"selectdisc=/2", "start=/2"}},
    {"NvramTakesFile",                "-nvram x.nvr",               {"nvram=x.nvr/2"}},
    {"SaveNvramIsAcceptedAndIgnored", "-save -savenvram",           {}},
    {"SysShortForm",                  "-sys my.bld",                {"system=my.bld/2"}},
    {"SystemLongForm",                "-system my.bld",             {"system=my.bld/2"}},
    {"RomFilesKeepOrder",             "-rom a.rom -romfiles b.rom", {}, {"a.rom", "b.rom"}},
    {"TerminalNamesPort",             "-term uart",                 {"terminal.uart=uart/2"}},
    {"TerminalLongForm",              "-terminal serial2",          {"terminal.serial2=serial2/2"}},
    {"ScsiDiskWithoutDigitIsZero",    "-sd d.img",                  {"scsidisk0=d.img/2"}},
    {"ScsiDiskLongFormSeven",         "-scsidisk7 d.img",           {"scsidisk7=d.img/2"}},
    {"ScsiDiskMixedForm",             "-sdisk2 d.img",              {"scsidisk2=d.img/2"}},
    {"ScsiTapeWithoutDigitIsZero",    "-st t.img",                  {"scsitape0=t.img/2"}},
    {"ScsiTapeLongFormFive",          "-scsitape5 t.img",           {"scsitape5=t.img/2"}},
    {"RulesNamesFile",                "-rules my.rul",              {"rules=my.rul/2"}},
    {"ModelShortForm",                "-m cdi210",                  {"model=cdi210/2"}},
    {"ModelLongForm",                 "-model cdi605",              {"model=cdi605/2"}},
    {"ExtendForms",                   "-ext e1",                    {"extend=e1/2"}},
    {"DvcartForms",                   "-dvcart d1",                 {"dvcart=d1/2"}},
    {"StartAndStartDisc",             "-start -startdisc",          {"start=/2", "startdisc=/2"}},
    {"PlayCdiHasNoOrigin",            "-playcdi",                   {"extra=playcdi/0"}},
    {"RecordAndPlayback",             "-record r.inp -playback p.inp",
                                      {"record=r.inp/2", "playback=p.inp/2"}},
    {"SetNameOnly",                   "-set name",                  {"name=/2"}},
    {"SetSplitsAtFirstEquals",        "-set name=a=b",              {"name=a=b/2"}},
    {"PalThenNtscLeavesNtsc",         "-pal -ntsc",                 {"ntsc=/2"}},
    {"NtscThenPalLeavesPal",          "-ntsc -pal",                 {"pal=/2"}},
    {"TraceDebugRun",                 "-trace -debug -run x.run",
                                      {"trace=/2", "debug=/2", "run=x.run/2"}},
    {"BootFlagsShortForms",           "-bv -bsi -bsh -bpr -test",
                                      {"bootverbose=/2", "bootsilent=/2", "bootshell=/2",
                                       "bootprompt=/2", "testplug=/2"}},
    {"BootFlagsLongForms",            "-bootverbose -bootsilent -bootshell -bootprompt -testplug",
                                      {"bootverbose=/2", "bootsilent=/2", "bootshell=/2",
                                       "bootprompt=/2", "testplug=/2"}},
    {"SnapshotValues",                "-snapscale 2 -snapview video -snapname x$seq$",
                                      {"snapscale=2/2", "snapview=video/2", "snapname=x$seq$/2"}},
    {"WaitAndSkipGetCommandLineOrigin", "-wait -skip",              {}},
    {"MissingArgumentSetsNothing",    "-disc",                      {}},
    {"OptionAsArgumentIsNoArgument",  "-disc -pal",                 {"pal=/2"}},
};
// clang-format on

class OptionRowTest : public CdiSettingsTest, public ::testing::WithParamInterface<OptionCase> {};

// Compares the complete list, so an option that sets an additional value fails as well. For "-sd
// d.img" the expected list is wait=/0, skip=/0, scsidisk0=d.img/2, because a missing digit means
// unit 0.
TEST_P(OptionRowTest, SetsTheValuesOfItsName) {
    const OptionCase& c = GetParam();
    auto settings = Make();
    EXPECT_TRUE(Parse(*settings, c.commandLine));
    std::vector<std::string> expected = {"wait=/0", "skip=/0"};
    // These two options mark the existing defaults instead of adding values, so the expected list
    // is replaced rather than extended.
    if (std::string(c.name) == "WaitAndSkipGetCommandLineOrigin")
        expected = {"wait=/2", "skip=/2"};
    expected.insert(expected.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(Values(*settings), expected);
    EXPECT_EQ(Patterns(*settings), c.patterns);
}

// Names each test after its case, so a failure points to the row by name instead of by index.
INSTANTIATE_TEST_SUITE_P(Rows, OptionRowTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins the row order because it decides the order in which values are stored and saved. Bracketed
// letters are optional, so "-s[csi]d[isk][0-7]" accepts -sd, -sdisk2 and -scsidisk7. The "-no*"
// row stands after the options whose values it can remove.
TEST_F(CdiSettingsTest, TableHasEveryOptionOfTheDriverInOrder) {
    const char* const patterns[] = {"-disc",
                                    "-select[disc]",
                                    "-nvram",
                                    "-save[nvram]",
                                    "-sys[tem]",
                                    "-rom[files]",
                                    "-term[inal]",
                                    "-s[csi]d[isk][0-7]",
                                    "-s[csi]t[ape][0-7]",
                                    "-rules",
                                    "-m[odel]",
                                    "-ext[end]",
                                    "-dvc[art]",
                                    "-start",
                                    "-startdisc",
                                    "-playcdi",
                                    "-record",
                                    "-playback",
                                    "-set",
                                    "-pal",
                                    "-ntsc",
                                    "-trace",
                                    "-debug",
                                    "-run",
                                    "-b[oot]v[erbose]",
                                    "-b[oot]si[lent]",
                                    "-b[oot]sh[ell]",
                                    "-b[oot]pr[ompt]",
                                    "-test[plug]",
                                    "-snapscale",
                                    "-snapview",
                                    "-snapname",
                                    "-setdef[aults]",
                                    "-wait",
                                    "-skip",
                                    "-no*"};
    // The row count includes the end marker, hence the minus one. Adding an option without
    // extending this list stops the build.
    static_assert(sizeof patterns / sizeof patterns[0] == CCdiSettings::kOptionRowCount - 1);
    for (int i = 0; i < CCdiSettings::kOptionRowCount - 1; i++) {
        EXPECT_EQ(CCdiSettings::s_optionRows[i].kind, OptionKind::Option) << i;
        EXPECT_STREQ(CCdiSettings::s_optionRows[i].pattern, patterns[i]) << i;
        EXPECT_NE(CCdiSettings::s_optionRows[i].help, nullptr) << i;
    }
    // The end marker must be the last row, directly after the 36 options.
    EXPECT_EQ(CCdiSettings::s_optionRows[CCdiSettings::kOptionRowCount - 1].kind, OptionKind::End);
}

// The valid option in front does not rescue the parse; one unknown option makes the result false.
TEST_F(CdiSettingsTest, UnknownOptionFailsTheParse) {
    auto settings = Make();
    EXPECT_FALSE(Parse(*settings, "-disc a.bin -bogus"));
}

TEST_F(CdiSettingsTest, PlainArgumentsAreLeftForTheSecondPass) {
    auto settings = Make();
    // The list is kept outside the settings so that what the parse left unused can be read
    // afterwards.
    CArgList list("disc.bin -start other.bin");
    EXPECT_TRUE(settings->ParseCommandLine(&list));
    // Successive calls hand out successive leftovers. "-start" was used by the parse and takes no
    // argument, so other.bin remains as the second one.
    EXPECT_STREQ(list.TakeFirstUnused(), "disc.bin");
    EXPECT_STREQ(list.TakeFirstUnused(), "other.bin");
}

TEST_F(CdiSettingsTest, MissingArgumentIsReported) {
    // Must exist before the parse, or the report would be missed. The parse itself still succeeds,
    // so the message is the sole sign of the missing argument.
    CapturedMessages messages(2);
    auto settings = Make();
    EXPECT_TRUE(Parse(*settings, "-nvram"));
    EXPECT_NE(messages.Text().find("Missing -nvram argument"), std::string::npos);
}

// Splitting "=x" at its first equals sign gives an empty name. No value is stored and the message
// quotes the whole argument, but the parse result stays true.
TEST_F(CdiSettingsTest, SetWithEmptyNameIsRefused) {
    CapturedMessages messages(2);
    auto settings = Make();
    EXPECT_TRUE(Parse(*settings, "-set =x"));
    EXPECT_EQ(Values(*settings), (std::vector<std::string>{"wait=/0", "skip=/0"}));
    EXPECT_NE(messages.Text().find("Invalid -set argument '=x'"), std::string::npos);
}

TEST_F(CdiSettingsTest, SecondRomPatternArgumentIsNotTaken) {
    auto settings = Make();
    CArgList list("-rom a.rom b.rom");
    EXPECT_TRUE(settings->ParseCommandLine(&list));
    EXPECT_EQ(Patterns(*settings), (std::vector<std::string>{"a.rom"}));
    EXPECT_STREQ(list.TakeFirstUnused(), "b.rom");
}

// ---------------------------------------------------------------------------------------------
// "-no..."

struct NoCase {
    const char* name;
    const char* commandLine;
    // Holds the full expected list including wait and skip, unlike the option cases, because "-no"
    // can remove those defaults too.
    std::vector<std::string> values;
};

// clang-format off
const NoCase kNoCases[] = {
    {"NoStartRemovesStartAndStartDisc", "-start -startdisc -nostart", {"wait=/0", "skip=/0"}},
    {"NoOfShortFormAimsAtFullName",     "-bsi -nobsi",                {"wait=/0", "skip=/0"}},
    {"NoModelByShortForm",              "-m cdi210 -nom",             {"wait=/0", "skip=/0"}},
    {"NoScsiDiskWithDigit",             "-sd3 x.img -sd4 y.img -nosd3",
                                        {"wait=/0", "skip=/0", "scsidisk4=y.img/2"}},
    {"NoPlayCdiRemovesExtra",           "-playcdi -noplaycdi",        {"wait=/0", "skip=/0"}},
    {"NoPlayCdiKeepsOtherExtra",        "-set extra=x -noplaycdi",
                                        {"wait=/0", "skip=/0", "extra=x/2"}},
    {"NoWaitRemovesDefault",            "-nowait",                    {"skip=/0"}},
    {"NoForSetValue",                   "-set foo=1 -nofoo",          {"wait=/0", "skip=/0"}},
    {"NoWildcardRemovesMatches",        "-set aa=1 -set ab=2 -set b=3 -noa*",
                                        {"wait=/0", "skip=/0", "b=3/2"}},
    {"NoStarRemovesEverything",         "-pal -disc d.bin -no*",      {}},
};
// clang-format on

class NoOptionTest : public CdiSettingsTest, public ::testing::WithParamInterface<NoCase> {};

// The text after "-no" is matched against option forms as well as value names: "-nobsi" removes
// bootsilent and "-nosd3" removes scsidisk3 but leaves scsidisk4. "-noplaycdi" removes extra when
// its value is playcdi and keeps extra=x. A trailing star matches by prefix, so "-noa*" takes aa
// and ab and leaves b.
TEST_P(NoOptionTest, RemovesTheValuesItAimsAt) {
    auto settings = Make();
    EXPECT_TRUE(Parse(*settings, GetParam().commandLine));
    EXPECT_EQ(Values(*settings), GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(Rows, NoOptionTest, ::testing::ValuesIn(kNoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The removal does not depend on origin. A key with an empty text, such as pal, counts as a
// present value and stays with flag 8.
TEST_F(CdiSettingsTest, NoRemovesValuesReadFromTheFile) {
    auto settings = Make("[settings]\nmodel=cdi210\npal=\n");
    EXPECT_TRUE(Parse(*settings, "-nomodel"));
    EXPECT_EQ(Values(*settings), (std::vector<std::string>{"wait=/0", "skip=/0", "pal=/8"}));
}

// ---------------------------------------------------------------------------------------------
// The ini file

TEST_F(CdiSettingsTest, LoadsSettingsWithFileOriginInFileOrder) {
    // The defaults come first because they exist before the file is read. Keys of sections other
    // than [settings] do not become values.
    auto settings = Make("[settings]\nmodel=cdi605\nbootverbose=\nsnapname=x\n[other]\na=b\n");
    EXPECT_EQ(Values(*settings), (std::vector<std::string>{"wait=/0", "skip=/0", "model=cdi605/8",
                                                           "bootverbose=/8", "snapname=x/8"}));
}

// The command line replaces the text of the existing value and adds its flag to the one from the
// file, 8 + 2 = 10, instead of creating a second entry.
TEST_F(CdiSettingsTest, ValueFromFileAndCommandLineCarriesBothOriginsAndCommandLineValue) {
    auto settings = Make("[settings]\nmodel=cdi210\n");
    EXPECT_TRUE(Parse(*settings, "-model cdi605"));
    EXPECT_EQ(Values(*settings),
              (std::vector<std::string>{"wait=/0", "skip=/0", "model=cdi605/10"}));
    EXPECT_TRUE(settings->SaveSettings());
    // Reads the stored section rather than the live value, which shows that the save replaced
    // cdi210 there.
    EXPECT_EQ(settings->GetString("settings", "model", "").GetText(), std::string("cdi605"));
}

TEST_F(CdiSettingsTest, SaveWritesOnlyCommandLineAndFileValues) {
    auto settings = Make("[dirs]\nroot=x\n[settings]\nold=1\n[files]\nfile0=a\n");
    // Options are handled by table row: "-set" comes before "-pal".
    EXPECT_TRUE(Parse(*settings, "-pal -playcdi -set t=2"));
    // Neither this value nor the next has a command line or file flag, so both must be absent from
    // the saved text, as must the extra=playcdi that "-playcdi" sets with flag 0.
    settings->SetValue("played", CStr("yes"), ValueOrigin::kPlayback);
    settings->SetValue("runtime", CStr("x"), 0);
    // The settings section is taken out and written again at the end, while the other sections
    // keep their text. Within it the loaded value old comes first, followed by the command line
    // values in table order.
    EXPECT_TRUE(settings->SaveSettings());
    // The file keeps its own line ends.
    EXPECT_EQ(dir.Read("orvane.ini"),
              "[dirs]\nroot=x\n[files]\nfile0=a\n\n[settings]\nold=1\nt=2\npal=\n");
}

// The option requests a save as part of the parse and leaves no value of its own. Wait and skip
// are missing from the file because they are defaults with flag 0. The file is new, so it gets the
// host's line ends.
TEST_F(CdiSettingsTest, SetDefaultsSavesAndIsNotItselfSaved) {
    auto settings = Make();
    EXPECT_TRUE(Parse(*settings, "-setdefaults -bv"));
    EXPECT_FALSE(settings->Contains("setdefaults"));
    EXPECT_EQ(dir.Read("orvane.ini"), HostLineEnds("[settings]\nbootverbose=\n"));
}

// The save runs after the removal, so nothing is left to write. The star does not cancel the save
// request, and sections other than [settings] are kept.
TEST_F(CdiSettingsTest, NoStarWithSetDefaultsEmptiesTheSettingsSection) {
    auto settings = Make("[settings]\nmodel=cdi210\npal=\n[dirs]\nroot=.\n");
    EXPECT_TRUE(Parse(*settings, "-no* -setdefaults"));
    EXPECT_EQ(settings->GetKeyCount("settings"), 0);
    EXPECT_EQ(settings->GetString("dirs", "root", "").GetText(), std::string("."));
}

TEST_F(CdiSettingsTest, NoSetDefaultsTakesBackTheSave) {
    auto settings = Make();
    EXPECT_TRUE(Parse(*settings, "-setdefaults -nosetdefaults -bv"));
    // No ini file was written at the start, so its absence shows that the save did not happen,
    // although "-bv" had set a value worth saving.
    EXPECT_FALSE(dir.Exists("orvane.ini"));
}

TEST_F(CdiSettingsTest, FailedSaveLeavesTheIniFileAsItWas) {
    const std::string before = "[settings]\nmodel=cdi210\nwait=\n[files]\nfile0=/x/a.bin\n";
    auto settings = Make(before);
    // A key the ini layer refuses to write (it would read back as a comment) fails the save
    // after the section was already deleted in the copy.
    settings->SetValue(";comment", CStr("1"), ValueOrigin::kCommandLine);
    CapturedMessages messages(2);
    // A failed save is reported by message and does not make the parse fail.
    EXPECT_TRUE(Parse(*settings, "-setdefaults"));
    EXPECT_NE(messages.Text().find("Error saving default settings"), std::string::npos);
    EXPECT_EQ(dir.Read("orvane.ini"), before);
    // The temporary file must not stay behind after the failure either.
    EXPECT_FALSE(dir.Exists("orvane.ini.tmp"));
}

// ---------------------------------------------------------------------------------------------
// The file locator and the current settings

TEST_F(CdiSettingsTest, LocatorSearchesKindDirectoriesBelowTheRoot) {
    auto settings = Make("[dirs]\nroot=" + dir.Path() + "\n");
    dir.Write("rom/cdi210.rom", "x");
    dir.Write("sys/cdisys.bld", "x");
    dir.Write("sys/cdi210.mdl", "x");
    dir.Write("nvr/cdi210.nvr", "x");
    dir.Write("snap/shot.png", "x");
    dir.Write("cditypes.rul", "x");
    // Constructing the settings is enough to install their locator as the current one; MakeCurrent
    // is not called here.
    ASSERT_EQ(CFiler::GetCurrent(), settings->GetFiler());
    CFiler* filer = CFiler::GetCurrent();
    EXPECT_EQ(std::string(filer->Resolve("cdi210.rom").GetText()),
              Native(dir.Path("rom/cdi210.rom")));
    EXPECT_EQ(std::string(filer->Resolve("cdisys.bld").GetText()),
              Native(dir.Path("sys/cdisys.bld")));
    EXPECT_EQ(std::string(filer->Resolve("cdi210.mdl").GetText()),
              Native(dir.Path("sys/cdi210.mdl")));
    EXPECT_EQ(std::string(filer->Resolve("cdi210.nvr").GetText()),
              Native(dir.Path("nvr/cdi210.nvr")));
    EXPECT_EQ(std::string(filer->Resolve("shot.png").GetText()), Native(dir.Path("snap/shot.png")));
    EXPECT_EQ(std::string(filer->Resolve("cditypes.rul").GetText()), dir.Path("cditypes.rul"));
    // A new file goes to the directory of its kind.
    EXPECT_EQ(std::string(filer->Resolve("new.avi").GetText()), Native(dir.Path("snap/new.avi")));
    CStrArray roms;
    // The listing returns bare names without the directory, as the comparison below shows.
    filer->ListFiles(roms, "*.rom");
    ASSERT_EQ(roms.GetCount(), 1);
    EXPECT_STREQ(roms.GetAt(0).GetText(), "cdi210.rom");
}

#ifndef _WIN32
TEST_F(CdiSettingsTest, RootWrittenWithBackslashesNamesTheSameFolder) {
    dir.Write("player/rom/cdi605.rom", "x");
    // On this host a backslash would otherwise be part of the folder's name, and the rom directory
    // below "player" would not be found.
    auto settings = Make("[dirs]\nroot=" + dir.Path() + "\\player\n");
    EXPECT_EQ(std::string(CFiler::GetCurrent()->Resolve("cdi605.rom").GetText()),
              Native(dir.Path("player/rom/cdi605.rom")));
}
#endif

TEST_F(CdiSettingsTest, RootDefaultsToTheProgramDirectory) {
    auto settings = Make();
    EXPECT_FALSE(settings->GetProgramDirectory().IsEmpty());
    dir.Write("x.bld", "x");
    // Without a root the search lists stay relative to the working directory; the program's
    // directory is the base.
    const std::string resolved = CFiler::GetCurrent()->Resolve("new.bld").GetText();
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(resolved.rfind(settings->GetProgramDirectory().GetText(), 0), 0u) << resolved;
}

struct ProgramDirectoryCase {
    const char* path;
    const char* directory;
};

// A run of separators is dropped as a whole, so "/usr/bin//orvane" gives "/usr/bin". The colon
// counts as a separator too, which turns "C:orvane.exe" into "C". With no separator, or with one
// just at the start, the result is empty.
TEST(CdiSettingsProgramDirectory, CutsBeforeTheLastSeparatorRun) {
    const ProgramDirectoryCase cases[] = {
        {"/usr/bin/orvane",        "/usr/bin"  },
        {"/usr/bin//orvane",       "/usr/bin"  },
        {"C:\\Orvane\\orvane.exe", "C:\\Orvane"},
        {"C:orvane.exe",           "C"         },
        {"orvane",                 ""          },
        {"/orvane",                ""          },
    };
    for (const auto& c : cases)
        EXPECT_STREQ(CCdiSettings::DirectoryOfProgram(c.path).GetText(), c.directory) << c.path;
}

// The inner block ends the life of the settings, so the lines after it can check the state that
// the destructor leaves.
TEST_F(CdiSettingsTest, MakeCurrentIsSeenByDevicesAndEndsWithTheObject) {
    {
        auto settings = Make();
        EXPECT_TRUE(Parse(*settings, "-bootprompt"));
        // Parsing alone does not publish the values; they become visible through this function
        // after MakeCurrent.
        EXPECT_FALSE(HasCurrentSetting("bootprompt"));
        settings->MakeCurrent();
        EXPECT_EQ(CCdiSettings::GetCurrent(), settings.get());
        EXPECT_TRUE(HasCurrentSetting("bootprompt"));
        EXPECT_FALSE(HasCurrentSetting("ntsc"));
    }
    // The destructor must clear both pointers, or later lookups would reach a destroyed object.
    EXPECT_EQ(CCdiSettings::GetCurrent(), nullptr);
    EXPECT_EQ(GetCurrentSettings(), nullptr);
}

} // namespace
