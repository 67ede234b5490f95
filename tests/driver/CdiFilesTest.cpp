/*
 * Checks a list of recent files that is kept as numbered keys in an ini section. The fixture
 * writes an ini text into a scratch directory and opens it as settings, and the list then loads
 * from and saves to that object. Entries can also be appended directly, but FillDefaults must run
 * on them before their path, name and title can be compared. Paths are stored in full form, so
 * expected paths go through GetFullPath too. The remaining checks cover lookup, reordering,
 * removal and array growth.
 */
#include "driver/CdiFiles.h"

#include "ScratchDir.h"
#include "driver/Platform.h"
#include "foundation/Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps list order, so one vector comparison checks both the contents and the sequence.
std::vector<std::string> Files(const CCdiFiles& files) {
    std::vector<std::string> out;
    for (int i = 0; i < files.GetFileCount(); i++)
        out.push_back(files.GetFile(i)->file.GetText());
    return out;
}

// The host's full paths of the names ("/a" is "C:\a" on Windows).
std::vector<std::string> FullPaths(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names)
        out.push_back(GetFullPath(name.c_str()).GetText());
    return out;
}
std::string Full(const char* name) { return GetFullPath(name).GetText(); }

class CdiFilesTest : public ::testing::Test {
  protected:
    // The text must be on disk before the settings object opens it. A second call in the same test
    // replaces the earlier file, which the case loop below relies on.
    CSettings Ini(const std::string& content) {
        dir.Write("orvane.ini", content);
        return CSettings(dir.Path("orvane.ini").c_str());
    }
    // The path has to be set before FillDefaults, which makes it full and derives the name from
    // it.
    RecentFile* Add(const std::string& file) {
        RecentFile* entry = files.AddEntry();
        entry->file = file.c_str();
        return files.FillDefaults(entry);
    }
    ScratchDir dir;
    CCdiFiles files;
};

// Ten missing numbers in a row end the load. After file1, a next entry at file11 leaves nine
// misses (2 to 10) and is found; at file12 there are ten (2 to 11) and it is not.
TEST_F(CdiFilesTest, LoadSkipsNumbersWithoutFileAndStopsAfterTenMisses) {
    struct Case {
        const char* name;
        const char* section;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"GapOfNineIsBridged",              "file0=/a\nfile1=/b\nfile11=/c\n", {"/a", "/b", "/c"}},
        {"GapOfTenAfterAnEntryEndsTheList", "file0=/a\nfile1=/b\nfile12=/c\n", {"/a", "/b"}      },
        {"GapOfTenEndsTheList",             "file0=/a\nfile11=/b\n",           {"/a"}            },
        {"NameWithoutFileIsNoEntry",        "name0=x\nfile1=/b\n",             {"/b"}            },
        {"EmptySection",                    "",                                {}                },
    };
    for (const Case& c : cases) {
        CSettings ini = Ini(std::string("[files]\n") + c.section);
        // The same list object serves all cases, so Load must drop the entries of the previous
        // case.
        EXPECT_EQ(files.Load(ini, "files"), int(c.files.size())) << c.name;
        EXPECT_EQ(Files(files), FullPaths(c.files)) << c.name;
    }
}

TEST_F(CdiFilesTest, LoadedEntryGetsDefaults) {
    CSettings ini = Ini("[files]\nfile0=/discs/demo.cdi\nfile1=/discs/x.bin\ntitle1=Title\n"
                        "type1=CDI/2352\nsize1=00:01:00\nfile2=/discs/\n");
    ASSERT_EQ(files.Load(ini, "files"), 3);
    const RecentFile* first = files.GetFile(0);
    EXPECT_STREQ(first->name.GetText(), "demo.cdi");
    // A missing title falls back to the name, while a missing type or size becomes "?".
    EXPECT_STREQ(first->title.GetText(), "demo.cdi");
    EXPECT_STREQ(first->type.GetText(), "?");
    EXPECT_STREQ(first->size.GetText(), "?");
    const RecentFile* second = files.GetFile(1);
    EXPECT_STREQ(second->title.GetText(), "Title");
    EXPECT_STREQ(second->type.GetText(), "CDI/2352");
    EXPECT_STREQ(second->size.GetText(), "00:01:00");
    // A path that ends in a separator has no name.
    EXPECT_STREQ(files.GetFile(2)->name.GetText(), "");
    EXPECT_STREQ(files.GetFile(2)->title.GetText(), "");
}

TEST_F(CdiFilesTest, RelativeFileBecomesFullPath) {
    RecentFile* entry = Add("some/dir/../disc.cdi");
    EXPECT_STREQ(entry->file.GetText(), GetFullPath("some/disc.cdi").GetText());
    // A result still starting with 's' would be relative, which the comparison above could not
    // reveal.
    EXPECT_NE(entry->file.GetText()[0], 's');
    EXPECT_STREQ(entry->name.GetText(), "disc.cdi");
}

#ifndef _WIN32
// A backslash is an ordinary file name character here, so without conversion the whole
// "discs\demo.cdi" would be the name.
TEST_F(CdiFilesTest, ListWrittenOnWindowsUsesThisHostsSeparators) {
    CSettings ini = Ini("[files]\nfile0=discs\\demo.cdi\n");
    ASSERT_EQ(files.Load(ini, "files"), 1);
    EXPECT_STREQ(files.GetFile(0)->file.GetText(), GetFullPath("discs/demo.cdi").GetText());
    EXPECT_STREQ(files.GetFile(0)->name.GetText(), "demo.cdi");
}
#endif

// Numbers 3 and 7 become 0 and 1, and the filled-in defaults are written out as well.
TEST_F(CdiFilesTest, SaveRenumbersDenselyAndKeepsOtherSections) {
    CSettings ini = Ini("[settings]\nmodel=x\n[files]\nfile3=/a\nfile7=/b\n");
    ASSERT_EQ(files.Load(ini, "files"), 2);
    files.GetFile(1)->title = "B title";
    EXPECT_TRUE(files.Save(ini, "files"));
    EXPECT_EQ(dir.Read("orvane.ini"),
              "[settings]\nmodel=x\n\n[files]\nfile0=" + Full("/a") +
                  "\nname0=a\ntitle0=a\ntype0=?\nsize0=?\nfile1=" + Full("/b") +
                  "\nname1=b\ntitle1=B title\ntype1=?\nsize1=?\n");
    CCdiFiles again;
    ASSERT_EQ(again.Load(ini, "files"), 2);
    EXPECT_STREQ(again.GetFile(1)->title.GetText(), "B title");
}

TEST_F(CdiFilesTest, FailedSaveKeepsTheIniFile) {
    const std::string before = "[files]\nfile0=/a\n";
    CSettings ini = Ini(before);
    ASSERT_EQ(files.Load(ini, "files"), 1);
    // Written as is, the break would split the title over two ini lines.
    files.GetFile(0)->title = "line\nbreak"; // a value the ini layer cannot write
    EXPECT_FALSE(files.Save(ini, "files"));
    EXPECT_EQ(dir.Read("orvane.ini"), before);
}

TEST_F(CdiFilesTest, FindByPathComparesAsTheHostDoes) {
    Add("/discs/Demo.cdi");
    Add("/discs/other.cdi");
    EXPECT_EQ(files.FindByPath("/discs/other.cdi"), 1);
    // The argument is normalised before comparing, so the ".." step still finds entry 0.
    EXPECT_EQ(files.FindByPath("/discs/../discs/Demo.cdi"), 0);
    EXPECT_EQ(files.FindByPath("/discs/missing.cdi"), -1);
#ifdef _WIN32
    EXPECT_EQ(files.FindByPath("/DISCS/demo.CDI"), 0);
#else
    EXPECT_EQ(files.FindByPath("/DISCS/demo.CDI"), -1);
#endif
}

TEST_F(CdiFilesTest, MoveAndRemove) {
    Add("/a");
    Add("/b");
    Add("/c");
    // A target past the end means the last place, and a successful move returns the source index.
    EXPECT_EQ(files.MoveEntry(0, 99), 0);
    EXPECT_EQ(Files(files), FullPaths({"/b", "/c", "/a"}));
    // With three entries, index 3 is already out of range as a source.
    EXPECT_EQ(files.MoveEntry(3, 0), -1);
    EXPECT_EQ(files.MoveEntry(-1, 0), -1);
    EXPECT_EQ(files.MoveEntry(2, 1), 2);
    EXPECT_EQ(Files(files), FullPaths({"/b", "/a", "/c"}));
    EXPECT_TRUE(files.RemoveEntry(7)); // past the end: the last
    EXPECT_EQ(Files(files), FullPaths({"/b", "/a"}));
    EXPECT_TRUE(files.RemoveEntry(0));
    EXPECT_EQ(Files(files), FullPaths({"/a"}));
    EXPECT_FALSE(files.RemoveEntry(-1));
    EXPECT_TRUE(files.RemoveEntry(0));
    EXPECT_FALSE(files.RemoveEntry(0));
}

TEST_F(CdiFilesTest, ArrayGrowsByTenEntries) {
    EXPECT_EQ(files.GetFileCapacity(), 0);
    files.AddEntry();
    EXPECT_EQ(files.GetFileCapacity(), 10);
    // These bring the count to 11, and the eleventh entry forces the second block of ten.
    for (int i = 0; i < 10; i++)
        files.AddEntry();
    EXPECT_EQ(files.GetFileCapacity(), 20);
    files.Clear();
    EXPECT_EQ(files.GetFileCount(), 0);
    EXPECT_EQ(files.GetFileCapacity(), 0);
}

} // namespace
