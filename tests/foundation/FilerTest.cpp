/*
 * Checks how names are joined, matched, listed and resolved to host files, against small trees
 * written into scratch directories. The path helpers and the pattern search come first, as free
 * functions. The plain CFiler, which hands names back as they are, follows, and then CDirFiler,
 * which sends a name through an ordered search list. Files are written before the lookup that
 * depends on them, and some tests write more between lookups to see the answer change. Listings
 * are sorted before a comparison, since a host directory promises no order.
 */
#include "foundation/Filer.h"

#include "ScratchDir.h"
#include "foundation/FileSearch.h"
#include "foundation/Serial.h"
#include "foundation/StrArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Takes the stated length instead of stopping at the first NUL, so a wrong length or a stray NUL
// inside the string makes a comparison fail.
std::string Text(const CStr& s) { return std::string(s.GetText(), size_t(s.GetLength())); }

// A path joined the way the locator joins it.
std::string J(const std::string& a, const std::string& b) { return a + kPathJoinSeparator + b; }

// Sorts by byte value, so expected lists must be written that way too: "." before "..", and upper
// case before lower case.
std::vector<std::string> Sorted(const CStrArray& array) {
    std::vector<std::string> names;
    for (int i = 0; i < array.GetCount(); i++)
        names.push_back(Text(array.GetAt(i)));
    std::sort(names.begin(), names.end());
    return names;
}

// Path helpers

struct JoinCase {
    const char* name;
    const char* directory;
    const char* file;
    const char* expected; // "|" stands for the join separator
};

// Separators are dropped only where the two parts meet: "b/c" keeps its inner slash. A directory
// made up of nothing but separators is the root and shrinks to a single "/", which is why those
// rows spell the slash out instead of using "|".
const JoinCase kJoinCases[] = {
    {"OneSeparator",      "dir",    "name",    "dir|name"},
    {"ExtraSeparatorsGo", "dir//",  "/name",   "dir|name"},
    {"MixedSeparatorsGo", "dir\\/", "\\/name", "dir|name"},
    {"TrailingColonGoes", "C:",     "name",    "C|name"  },
    {"OnlyDirectory",     "dir/",   "",        "dir"     },
    {"OnlyName",          "",       "/name",   "name"    },
    {"NullDirectory",     nullptr,  "name",    "name"    },
    {"NullName",          "dir",    nullptr,   "dir"     },
    {"Neither",           nullptr,  nullptr,   ""        },
    {"RootStaysAbsolute", "/",      "name",    "/name"   },
    {"RootAlone",         "//",     "",        "/"       },
    {"NestedName",        "a",      "b/c",     "a|b/c"   },
};

class JoinPathTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, Joins) {
    const JoinCase& c = GetParam();
    std::string expected = c.expected;
    // Lets one table serve hosts with different separators. No row may use "|" as a real
    // character, since it would be replaced as well.
    std::replace(expected.begin(), expected.end(), '|', kPathJoinSeparator);
    EXPECT_EQ(Text(JoinPath(c.directory, c.file)), expected);
}

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Filer, JoinPathTest, ::testing::ValuesIn(kJoinCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FilerPaths, RelativePaths) {
    // A leading separator of either kind makes a path absolute, and so does a colon at any place,
    // as in "a:b". Null and empty paths count as relative.
    const std::pair<const char*, bool> cases[] = {
        {nullptr,       true },
        {"",            true },
        {"rom",         true },
        {"rom/cdi.rom", true },
        {"./rom",       true },
        {"..\\rom",     true },
        {"/rom",        false},
        {"\\rom",       false},
        {":rom",        false},
        {"C:\\rom",     false},
        {"a:b",         false},
    };
    for (const auto& [path, relative] : cases)
        EXPECT_EQ(IsRelativePath(path), relative) << (path ? path : "(null)");
}

TEST(FilerPaths, FileExistsOnlyForFiles) {
    ScratchDir dir;
    dir.Write("file.rom", "x");
    dir.MakeDir("sub");
    EXPECT_TRUE(FileExists(dir.Path("file.rom").c_str()));
    EXPECT_FALSE(FileExists(dir.Path("sub").c_str()));
    EXPECT_FALSE(FileExists(dir.Path("none.rom").c_str()));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists(nullptr));
#ifndef _WIN32
    EXPECT_FALSE(FileExists("/dev/null")); // a device
#endif
}

// The directory and the file name both differ in case from what is on disk, so each part of the
// path has to be matched without regard to case, not just the last one.
TEST(FilerPaths, NamesCompareWithoutRegardToCase) {
    ScratchDir dir;
    dir.Write("ROMS/CDI605.ROM", "rom");
    EXPECT_TRUE(FileExists(J(dir.Path(), J("roms", "cdi605.rom")).c_str()));
    uint32_t attributes = 0;
    ASSERT_TRUE(GetHostFileAttributes(J(dir.Path(), "Roms").c_str(), &attributes));
    // Masked because the host may report further attribute bits besides the directory one.
    EXPECT_EQ(attributes & kFileAttributeDirectory, kFileAttributeDirectory);
    EXPECT_TRUE(HostPathExists(J(dir.Path(), "roms").c_str()));
    EXPECT_FALSE(HostPathExists(J(dir.Path(), "roms2").c_str()));
}

// An exact spelling wins even when another name differs only in case. "cdi.rom" equals neither
// file exactly and fits both, so the lookup reports nothing instead of picking one.
TEST(FilerPaths, AmbiguousCaseFindsNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "the host compares names without regard to case itself";
#else
    ScratchDir dir;
    dir.Write("Cdi.rom", "a");
    dir.Write("CDI.rom", "b");
    EXPECT_TRUE(FileExists(J(dir.Path(), "Cdi.rom").c_str()));
    EXPECT_FALSE(FileExists(J(dir.Path(), "cdi.rom").c_str()));
#endif
}

// Host directory search

TEST(FileSearch, NamePatterns) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // In the "a.b.rom" row the star has to cover "a.b": stopping at the first dot would leave
    // ".b.rom" to compare with ".rom". A question mark takes exactly one character, so
    // "?mpeg*.rom" refuses "mpeg1.rom". An empty pattern fits only an empty name, and a null one
    // does not fit even "a".
    const Case cases[] = {
        {"*",          "",           true },
        {"*",          "anything",   true },
        {"*.rom",      "cdi605.rom", true },
        {"*.rom",      "a.b.rom",    true }, // unlike the system's matcher, the search backtracks
        {"*.ROM",      "cdi605.rom", true },
        {"cdi*.rom",   "CDI605.ROM", true },
        {"?mpeg*.rom", "Xmpeg1.rom", true },
        {"?mpeg*.rom", "mpeg1.rom",  false},
        {"a?",         "a",          false},
        {"a?",         "ab",         true },
        {"*.rom",      "cdi.romx",   false},
        {"",           "",           true },
        {"",           "a",          false},
        {"a*b*c",      "aXbYbZc",    true },
        {nullptr,      "a",          false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchFileName(c.pattern, c.name), c.matches)
            << (c.pattern ? c.pattern : "(null)") << " " << c.name;
}

// Names come back in the case they have on disk, without their directory, and a directory whose
// name fits is listed like a file. No match, a missing directory and an empty pattern all give an
// empty result.
TEST(FileSearch, ListsMatchingEntries) {
    ScratchDir dir;
    dir.Write("CDI605.ROM", "");
    dir.Write("b.rom", "");
    dir.Write("c.bin", "");
    dir.MakeDir("Sub.rom");
    std::vector<std::string> names;
    for (const CStr& name : FindFiles(J(dir.Path(), "*.rom").c_str()))
        names.push_back(Text(name));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"CDI605.ROM", "Sub.rom", "b.rom"}));
    EXPECT_TRUE(FindFiles(J(dir.Path(), "*.nvr").c_str()).empty());
    EXPECT_TRUE(FindFiles(J(dir.Path(), J("missing", "*")).c_str()).empty());
    EXPECT_TRUE(FindFiles("").empty());
}

// The plain locator

TEST(Filer, ListDirectoryGivesLowerCaseNames) {
    ScratchDir dir;
    dir.Write("CDI605.ROM", "");
    dir.Write("Model.MDL", "");
    dir.MakeDir("Sub");
    CStrArray array;
    array.Add("kept");
    // The result counts the names appended by this call, not the size of the array: 1 here,
    // although the array then holds 2 with the entry that was there before.
    EXPECT_EQ(CFiler::ListDirectory(array, dir.Path().c_str(), "*.rom"), 1);
    EXPECT_EQ(Sorted(array), (std::vector<std::string>{"cdi605.rom", "kept"}));
    // No pattern lists everything, directories and "." and ".." included.
    CStrArray all;
    EXPECT_EQ(CFiler::ListDirectory(all, dir.Path().c_str(), nullptr), 5);
    EXPECT_EQ(Sorted(all), (std::vector<std::string>{".", "..", "cdi605.rom", "model.mdl", "sub"}));
}

// Having nothing to append is reported as -1, not 0, and a missing directory gives the same answer
// as a pattern without a match.
TEST(Filer, ListDirectoryWithoutMatchAppendsNothing) {
    ScratchDir dir;
    dir.Write("a.rom", "");
    CStrArray array;
    EXPECT_EQ(CFiler::ListDirectory(array, dir.Path().c_str(), "*.nvr"), -1);
    EXPECT_EQ(CFiler::ListDirectory(array, dir.Path("missing").c_str(), nullptr), -1);
    EXPECT_EQ(array.GetCount(), 0);
}

TEST(Filer, PlainLocatorKeepsNames) {
    CFiler filer;
    // It lists the working directory only.
    CStrArray array;
    EXPECT_EQ(filer.ListFiles(array, "orvane-no-such-file-*.xyz"), -1);
    EXPECT_EQ(array.GetCount(), 0);
    EXPECT_EQ(Text(filer.ResolvePath("rom/cdi.rom")), "rom/cdi.rom");
    EXPECT_EQ(Text(filer.Resolve(nullptr)), "");
}

// The caller owns the returned stream. A null check does not reveal a failed open: the missing
// file still yields a stream, and the failure shows when ReadByte returns -1. The first open also
// finds NVRAM.NVR under its lower-case name.
TEST(Filer, OpenFileGivesStreamsEvenForMissingFiles) {
    ScratchDir dir;
    dir.Write("NVRAM.NVR", "abc");
    CFiler filer;
    std::unique_ptr<CFileSerial> file(filer.OpenFile(dir.Path("nvram.nvr").c_str(), "rb"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->ReadByte(), 'a');
    CapturedMessages messages(1);
    std::unique_ptr<CFileSerial> missing(filer.OpenFile(dir.Path("none.nvr").c_str(), "rb"));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->ReadByte(), -1);
}

// Destroying the current locator leaves none current; the one that was current before it does not
// come back. That is why first has to call MakeCurrent again. Its own destruction then clears the
// pointer, so later tests start without a current locator.
TEST(Filer, CurrentLocator) {
    EXPECT_EQ(CFiler::GetCurrent(), nullptr);
    {
        CDirFiler first;
        first.MakeCurrent();
        EXPECT_EQ(CFiler::GetCurrent(), &first);
        {
            CFiler second;
            second.MakeCurrent();
            EXPECT_EQ(CFiler::GetCurrent(), &second);
        }
        EXPECT_EQ(CFiler::GetCurrent(), nullptr) << "a destroyed locator is no longer current";
        first.MakeCurrent();
    }
    EXPECT_EQ(CFiler::GetCurrent(), nullptr);
}

// The directory locator

// The search list of the machine driver: a root, then one directory per kind of file.
class DirFilerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An entry with an empty pattern sets the base, and the relative directories added after
        // it lie below that base, so it has to come first.
        m_filer.AddSearchPath("", m_dir.Path().c_str());
        m_filer.AddSearchPath("*.rom", "roms");
        m_filer.AddSearchPath("*.mdl", "sys");
        // The same directory may be entered once per pattern; a listing without a pattern then
        // visits it twice.
        m_filer.AddSearchPath("*.bld", "sys");
    }
    std::string Root(const std::string& name) const { return J(m_dir.Path(), name); }

    ScratchDir m_dir;
    CDirFiler m_filer;
};

TEST_F(DirFilerTest, ResolvesThroughTheSearchList) {
    // Nowhere yet: the first directory whose pattern fits, so a new file is written there.
    EXPECT_EQ(Text(m_filer.ResolvePath("cdi.rom")), Root(J("roms", "cdi.rom")));
    // An existing file in the base beats the place where a new file would go. Once roms has a copy
    // too, that one wins over the base.
    m_dir.Write("cdi.rom", "");
    EXPECT_EQ(Text(m_filer.ResolvePath("cdi.rom")), Root("cdi.rom"));
    m_dir.Write("roms/cdi.rom", "");
    EXPECT_EQ(Text(m_filer.ResolvePath("cdi.rom")), Root(J("roms", "cdi.rom")));
}

// The search goes on past the first fitting entry until a file is found, so x.rom comes from
// "more". For y.rom, which is nowhere, the answer falls back to the first fitting entry, roms.
TEST_F(DirFilerTest, LaterEntriesWithTheSamePatternAreSearchedToo) {
    m_filer.AddSearchPath("*.rom", "more");
    m_dir.Write("more/x.rom", "");
    EXPECT_EQ(Text(m_filer.ResolvePath("x.rom")), Root(J("more", "x.rom")));
    EXPECT_EQ(Text(m_filer.ResolvePath("y.rom")), Root(J("roms", "y.rom")));
}

TEST_F(DirFilerTest, NamesOutsideEveryPattern) {
    // No entry fits: the base when the file is there, else the name itself.
    EXPECT_EQ(Text(m_filer.ResolvePath("cdiroms.ini")), "cdiroms.ini");
    m_dir.Write("cdiroms.ini", "");
    EXPECT_EQ(Text(m_filer.ResolvePath("cdiroms.ini")), Root("cdiroms.ini"));
}

// A matching file exists in roms, so a lookup that wrongly went through the search list would
// show. A null name resolves to an empty string.
TEST_F(DirFilerTest, AbsoluteNamesAreNeverChanged) {
    m_dir.Write("roms/cdi.rom", "");
    EXPECT_EQ(Text(m_filer.ResolvePath("/elsewhere/cdi.rom")), "/elsewhere/cdi.rom");
    EXPECT_EQ(Text(m_filer.ResolvePath("C:\\cdi.rom")), "C:\\cdi.rom");
    EXPECT_EQ(Text(m_filer.ResolvePath("\\cdi.rom")), "\\cdi.rom");
    EXPECT_EQ(Text(m_filer.ResolvePath(nullptr)), "");
}

TEST_F(DirFilerTest, FindsNamesWhateverTheirCase) {
    m_dir.Write("ROMS/CDI605.ROM", "rom");
    CStr path = m_filer.Resolve("cdi605.rom");
    // The resolved path keeps the spelling that was asked for, not the one on disk. It still works
    // because FileExists and OpenFile match the case when they use the path.
    EXPECT_EQ(Text(path), Root(J("roms", "cdi605.rom")));
    EXPECT_TRUE(FileExists(path.GetText()));
    std::unique_ptr<CFileSerial> file(m_filer.OpenFile("cdi605.rom", "rb"));
    EXPECT_EQ(file->ReadByte(), 'r');
    CStrArray array;
    // The result is the sum over the directories visited, where one without a match adds -1. A
    // total of 0 therefore does not mean that nothing was found.
    EXPECT_EQ(m_filer.ListFiles(array, "cdi*.rom"), 1 + -1); // roms has it, the root has not
    EXPECT_EQ(Sorted(array), (std::vector<std::string>{"cdi605.rom"}));
}

// The file does exist in extra, so both checks show that the entry itself is passed over: the name
// comes back unchanged and the listing leaves it out.
TEST_F(DirFilerTest, EntryWithoutPatternNeverHoldsANameNorLists) {
    m_filer.AddSearchPath("", "extra");
    m_dir.Write("extra/a.txt", "");
    EXPECT_EQ(Text(m_filer.ResolvePath("a.txt")), "a.txt");
    CStrArray array;
    m_filer.ListFiles(array, nullptr);
    std::vector<std::string> names = Sorted(array);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a.txt"), 0);
}

TEST_F(DirFilerTest, ListsEachDirectoryAndTheBase) {
    m_dir.Write("roms/cdi605.rom", "");
    m_dir.Write("roms/notes.txt", "");
    m_dir.Write("sys/mono.mdl", "");
    m_dir.Write("sys/cdisys.bld", "");
    m_dir.Write("orvane.ini", "");
    CStrArray array;
    // With a pattern: only entries whose pattern accepts it, then the base.
    EXPECT_EQ(m_filer.ListFiles(array, "*.mdl"), 1 + -1);
    EXPECT_EQ(Sorted(array), (std::vector<std::string>{"mono.mdl"}));
    // Without: each entry with its own pattern (sys twice), then everything in the base.
    CStrArray all;
    m_filer.ListFiles(all, nullptr);
    // notes.txt is missing because roms is listed with "*.rom" only. The two visits to sys give no
    // duplicates, since each uses its own pattern, and "." and ".." come from the base alone.
    EXPECT_EQ(Sorted(all), (std::vector<std::string>{".", "..", "cdi605.rom", "cdisys.bld",
                                                     "mono.mdl", "orvane.ini", "roms", "sys"}));
}

// The directory is used as given, not placed below the base set in SetUp.
TEST_F(DirFilerTest, AbsoluteDirectoriesStayAbsolute) {
    ScratchDir other;
    other.Write("x.nvr", "");
    m_filer.AddSearchPath("*.nvr", other.Path().c_str());
    EXPECT_EQ(Text(m_filer.ResolvePath("x.nvr")), J(other.Path(), "x.nvr"));
    CStrArray array;
    EXPECT_EQ(m_filer.ListFiles(array, "*.nvr"), 1 + -1);
    EXPECT_EQ(Sorted(array), (std::vector<std::string>{"x.nvr"}));
}

TEST(DirFiler, LaterBaseAppliesToLaterEntries) {
    ScratchDir first;
    ScratchDir second;
    second.Write("rom/a.rom", "");
    CDirFiler filer;
    filer.AddSearchPath(nullptr, first.Path().c_str());
    filer.AddSearchPath("*.rom", "rom");
    filer.AddSearchPath("", second.Path().c_str());
    filer.AddSearchPath("*.rom", "rom");
    EXPECT_EQ(filer.GetEntryCount(), 4);
    EXPECT_EQ(Text(filer.ResolvePath("a.rom")), J(second.Path(), J("rom", "a.rom")));
    EXPECT_EQ(Text(filer.ResolvePath("b.rom")), J(first.Path(), J("rom", "b.rom")));
}

TEST(DirFiler, EmptyListResolvesInTheWorkingDirectory) {
    CDirFiler filer;
    EXPECT_EQ(Text(filer.ResolvePath("orvane-no-such-file.ini")), "orvane-no-such-file.ini");
    // An entry with neither pattern nor directory is accepted and changes nothing.
    filer.AddSearchPath(nullptr, nullptr);
    EXPECT_EQ(Text(filer.ResolvePath("orvane-no-such-file.ini")), "orvane-no-such-file.ini");
}

} // namespace
