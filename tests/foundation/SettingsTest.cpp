/*
 * Checks CSettings against real INI files in a scratch directory: how strings, key lists and
 * section lists are read, how writes and deletes change the file, and what is reported when they
 * fail. Tests that need content write it through ScratchDir before building the object on the same
 * path, then compare what the object returns or the file itself. Two tables of lengths drive the
 * parameterised tests around the doubling read buffer. The cache tests change the file without
 * telling the object, so the order of calls decides which answer is stale and which is fresh.
 */
#include "foundation/Settings.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Takes the length from the string instead of stopping at a NUL, so that lists such as wait NUL
// skip NUL compare whole.
std::string Text(const CStr& s) { return std::string(s.GetText(), size_t(s.GetLength())); }

// A text of n characters in which a cut anywhere shows.
std::string Pattern(size_t n) {
    std::string text(n, ' ');
    for (size_t i = 0; i < n; i++)
        text[i] = char('a' + i % 26);
    return text;
}

// One row for both length tables. In the value table expected is the number of characters that
// must come back, so 40000 written gives 32766 read.
struct LengthCase {
    const char* name;
    int length;
    int expected;
};

// The reading buffer starts at 64 and doubles up to 32767; a value that fills a buffer exactly
// must be read again, and only values beyond 32766 characters are cut.
const LengthCase kValueLengths[] = {
    {"Empty",                  0,     0    },
    {"OneCharacter",           1,     1    },
    {"FitsFirstBuffer",        62,    62   },
    {"FillsFirstBuffer",       63,    63   },
    {"OverflowsFirstBuffer",   64,    64   },
    {"FillsSecondBuffer",      127,   127  },
    {"OverflowsSecondBuffer",  128,   128  },
    {"FillsBufferOf16384",     16383, 16383},
    {"OverflowsBufferOf16384", 16384, 16384},
    {"LongestThatFits",        32766, 32766},
    {"OneTooLong",             32767, 32766},
    {"FarTooLong",             40000, 32766},
};

class SettingsValueLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(SettingsValueLengthTest, ReadsWholeValueUpToTheLimit) {
    const LengthCase& c = GetParam();
    ScratchDir dir;
    std::string value = Pattern(size_t(c.length));
    dir.Write("orvane.ini", "[settings]\nvalue=" + value + "\n");
    CSettings settings(dir.Path("orvane.ini").c_str());
    CStr read = settings.ReadString("settings", "value", "default");
    EXPECT_EQ(Text(read), value.substr(0, size_t(c.expected)));
    if (c.expected == 0) {
        EXPECT_TRUE(read.IsEmptyRepresentation());
    }
}

// The lambda turns each row's name into the test name. GoogleTest accepts only letters, digits and
// underscores there, and a name must be unique within the table.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsValueLengthTest, ::testing::ValuesIn(kValueLengths),
                         [](const auto& info) { return std::string(info.param.name); });

// A key list of one name; the list holds the name and its NUL. Lists need two characters of
// slack, so a list of 62 characters in the first buffer of 64 is read again.
const LengthCase kListLengths[] = {
    {"FitsFirstBuffer",           61,  61 },
    {"FillsFirstBuffer",          62,  62 },
    {"OverflowsFirstBuffer",      63,  63 },
    {"OverflowsFirstBufferByTwo", 64,  64 },
    {"FillsSecondBuffer",         126, 126},
    {"OverflowsSecondBuffer",     127, 127},
};

class SettingsKeyListLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(SettingsKeyListLengthTest, ReadsWholeList) {
    const LengthCase& c = GetParam();
    ScratchDir dir;
    // The length counts the NUL after the name, so a list of 62 comes from a key of 61 characters.
    std::string key = Pattern(size_t(c.length - 1));
    dir.Write("orvane.ini", "[keys]\n" + key + "=1\n");
    CSettings settings(dir.Path("orvane.ini").c_str());
    // A null key asks for the list of names. Its length includes the NUL of the last name but not
    // the second NUL that ends the list.
    EXPECT_EQ(Text(settings.ReadString("keys", nullptr, nullptr)), key + '\0');
    EXPECT_EQ(settings.GetKeyCount("keys"), 1);
    EXPECT_EQ(Text(settings.GetKeyName("keys", 0)), key);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsKeyListLengthTest, ::testing::ValuesIn(kListLengths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsRead, KeyListBeyondTheLargestBufferIsCut) {
    ScratchDir dir;
    std::string file = "[many]\n";
    char key[32];
    for (int i = 0; i < 3000; i++) {
        std::snprintf(key, sizeof key, "key_%08d", i); // 12 characters, 13 with the NUL
        file += std::string(key) + "=v\n";
    }
    dir.Write("orvane.ini", file);
    CSettings settings(dir.Path("orvane.ini").c_str());
    CStr list = settings.ReadString("many", nullptr, nullptr);
    // The largest buffer of 32767 less the two characters of slack.
    EXPECT_EQ(list.GetLength(), 32765);
    // 2520 whole names and the first five characters of the next.
    EXPECT_EQ(settings.GetKeyCount("many"), 2521);
    EXPECT_EQ(Text(settings.GetKeyName("many", 2519)), "key_00002519");
    // The cut name still counts as an item: 2520 * 13 = 32760 characters are whole names, which
    // leaves 5 of the 32765.
    EXPECT_EQ(Text(settings.GetKeyName("many", 2520)), "key_0");
    EXPECT_EQ(Text(settings.GetKeyName("many", 2521)), "");
}

TEST(SettingsRead, NullKeyAndSectionGiveLists) {
    ScratchDir dir;
    dir.Write("orvane.ini", "[dirs]\nroot=/r\n[settings]\nwait=\nskip=\n");
    CSettings settings(dir.Path("orvane.ini").c_str());
    // The default is not used when a list is asked for. Both keys are listed though their values
    // are empty, and the explicit length 10 keeps std::string from stopping at the first NUL.
    EXPECT_EQ(Text(settings.ReadString("settings", nullptr, "ignored")),
              std::string("wait\0skip\0", 10));
    EXPECT_EQ(Text(settings.ReadString(nullptr, nullptr, nullptr)),
              std::string("dirs\0settings\0", 14));
}

TEST(SettingsRead, DefaultsAndOutputParameter) {
    ScratchDir dir;
    dir.Write("orvane.ini", "[dirs]\nroot=/r\n");
    CSettings settings(dir.Path("orvane.ini").c_str());
    EXPECT_EQ(Text(settings.GetString("dirs", "root", "x")), "/r");
    EXPECT_EQ(Text(settings.GetString("dirs", "none", "x")), "x");
    EXPECT_EQ(Text(settings.GetString("dirs", "none", nullptr)), "");
    CStr out("old");
    // This overload returns the caller's own string by reference, with the old text replaced.
    // Section and key match in another case too.
    EXPECT_EQ(&settings.GetString("DIRS", "ROOT", nullptr, out), &out);
    EXPECT_EQ(Text(out), "/r");
    CSettings missing(dir.Path("missing.ini").c_str());
    EXPECT_EQ(Text(missing.ReadString("dirs", "root", "dflt")), "dflt");
    EXPECT_EQ(Text(missing.GetPath()), dir.Path("missing.ini"));
}

TEST(SettingsRead, FileNameComparesWithoutRegardToCase) {
    ScratchDir dir;
    dir.Write("ORVANE.INI", "[dirs]\nroot=/r\n");
    CSettings settings(dir.Path("orvane.ini").c_str());
    EXPECT_EQ(Text(settings.ReadString("dirs", "root", nullptr)), "/r");
    EXPECT_TRUE(settings.WriteString("dirs", "root", "/s"));
    // The write must go into the existing upper-case file; a new lower-case one beside it would
    // leave /r here.
    EXPECT_EQ(dir.Read("ORVANE.INI"), "[dirs]\nroot=/s\n");
}

TEST(SettingsKeys, NamesInFileOrder) {
    ScratchDir dir;
    dir.Write("orvane.ini", "[settings]\nwait=\nskip=\nmodel=x\n");
    CSettings settings(dir.Path("orvane.ini").c_str());
    EXPECT_EQ(settings.GetKeyCount("settings"), 3);
    // File order, neither sorted nor reversed; the two empty strings stand for indexes 3 and 4,
    // past the last key.
    const char* expected[] = {"wait", "skip", "model", "", ""};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(Text(settings.GetKeyName("settings", i)), expected[i]) << i;
    EXPECT_EQ(Text(settings.GetKeyName("settings", -1)), "");
    EXPECT_EQ(settings.GetKeyCount("missing"), 0);
    EXPECT_EQ(Text(settings.GetKeyName("missing", 0)), "");
}

TEST(SettingsKeys, NullSectionListsTheSections) {
    ScratchDir dir;
    dir.Write("orvane.ini", "[dirs]\nroot=/r\n[settings]\nwait=\n");
    CSettings settings(dir.Path("orvane.ini").c_str());
    EXPECT_EQ(settings.GetKeyCount(nullptr), 2);
    EXPECT_EQ(Text(settings.GetKeyName(nullptr, 1)), "settings");
    // Not cached: a section added since shows at once, and a section's own list is read anew.
    dir.Write("orvane.ini", "[dirs]\nroot=/r\n[settings]\nwait=\n[roms]\n");
    EXPECT_EQ(settings.GetKeyCount(nullptr), 3);
    EXPECT_EQ(settings.GetKeyCount("dirs"), 1);
    // An empty section name is not the same as null: it names a section that is not there, while
    // the next line still counts the three sections.
    EXPECT_EQ(settings.GetKeyCount(""), 0);
    EXPECT_EQ(settings.GetKeyCount(nullptr), 3);
}

TEST(SettingsKeys, ListIsCachedPerSection) {
    ScratchDir dir;
    dir.Write("orvane.ini", "[s]\na=1\nb=2\n[t]\nc=3\n");
    CSettings settings(dir.Path("orvane.ini").c_str());
    ASSERT_EQ(settings.GetKeyCount("s"), 2);

    // A change behind the object's back shows only once another section was asked for; the
    // cache compares section names exactly, so another spelling reads the file again.
    dir.Write("orvane.ini", "[s]\na=1\nb=2\nz=9\n[t]\nc=3\n");
    EXPECT_EQ(settings.GetKeyCount("s"), 2);
    EXPECT_EQ(settings.GetKeyCount("S"), 3);
    // Moves the cache on to t, so that the write below has a list to drop.
    EXPECT_EQ(settings.GetKeyCount("t"), 1);

    // Writing drops the cache; deleting keeps it.
    ASSERT_TRUE(settings.WriteString("t", "d", "4"));
    EXPECT_EQ(settings.GetKeyCount("t"), 2);
    ASSERT_TRUE(settings.DeleteKey("t", "c"));
    // The file now holds only d in this section, but the cached list still has c and d.
    EXPECT_EQ(settings.GetKeyCount("t"), 2);
    EXPECT_EQ(Text(settings.GetKeyName("t", 0)), "c");
    // ReadString goes to the file, not to the cached list, and so sees that c has gone.
    EXPECT_EQ(Text(settings.ReadString("t", "c", "gone")), "gone");
    // Asking for s replaces the cached list of t, which is why the next line reads t anew and
    // finds one key.
    EXPECT_EQ(settings.GetKeyCount("s"), 3);
    EXPECT_EQ(settings.GetKeyCount("t"), 1);
}

TEST(SettingsWrite, WritesAndDeletesValuesAndSections) {
    ScratchDir dir;
    CSettings settings(dir.Path("orvane.ini").c_str());
    EXPECT_TRUE(settings.WriteString("settings", "model", "mono"));
    EXPECT_TRUE(settings.WriteString("settings", "disc", "a.bin"));
    EXPECT_TRUE(settings.WriteString("dirs", "root", "/r"));
    // Replaces the value of model, since keys match regardless of case, instead of adding a second
    // key.
    EXPECT_TRUE(settings.WriteString("settings", "MODEL", "stereo"));
    EXPECT_EQ(Text(settings.ReadString("settings", "model", nullptr)), "stereo");
    EXPECT_TRUE(settings.DeleteKey("settings", "disc"));
    EXPECT_EQ(Text(settings.ReadString("settings", "disc", "none")), "none");
    // A null key deletes the whole section with its header, as the file contents at the end show.
    EXPECT_TRUE(settings.DeleteKey("settings", nullptr));
    EXPECT_EQ(Text(settings.ReadString("settings", "model", "none")), "none");
    EXPECT_EQ(Text(settings.ReadString("dirs", "root", nullptr)), "/r");
    EXPECT_EQ(dir.Read("orvane.ini"), HostLineEnds("[dirs]\nroot=/r\n"));
}

TEST(SettingsWrite, FailuresAreReportedWithTheErrorCode) {
    ScratchDir dir;
    std::string missingDir = dir.Path("no-such-dir/orvane.ini");
    std::string path = dir.Path("orvane.ini");
    char expected[512];
    {
        CSettings settings(missingDir.c_str());
        CapturedMessages messages(2);
        EXPECT_FALSE(settings.WriteString("settings", "disc", "a.bin"));
        std::snprintf(expected, sizeof expected,
                      "WritePrivateProfileString %s [settings] disc: Error %d\n",
                      missingDir.c_str(), ENOENT);
        EXPECT_EQ(messages.Text(), expected);
    }
    {
        CSettings settings(path.c_str());
        CapturedMessages messages(2);
        EXPECT_FALSE(settings.DeleteKey("bad]section", "disc"));
        EXPECT_FALSE(settings.DeleteKey(nullptr, nullptr));
        // Both failures stay captured in order. The message for a deletion adds (null) after the
        // key, and null names are printed as (null) too.
        std::snprintf(expected, sizeof expected,
                      "WritePrivateProfileString %s [bad]section] disc (null): Error %d\n"
                      "WritePrivateProfileString %s [(null)] (null) (null): Error %d\n",
                      path.c_str(), EINVAL, path.c_str(), EINVAL);
        EXPECT_EQ(messages.Text(), expected);
    }
    {
        // A notice: hidden below the driver's threshold.
        CSettings settings(missingDir.c_str());
        CapturedMessages messages(1);
        EXPECT_FALSE(settings.WriteString("settings", "disc", "a.bin"));
        EXPECT_EQ(messages.Text(), "");
    }
}

TEST(SettingsWrite, FailedWriteKeepsTheCache) {
    ScratchDir dir;
    dir.Write("orvane.ini", "[s]\na=1\n");
    CSettings settings(dir.Path("orvane.ini").c_str());
    ASSERT_EQ(settings.GetKeyCount("s"), 1);
    // Changes the file unseen by the object: a count of 1 below can come only from the cache, as a
    // fresh read would give 2.
    dir.Write("orvane.ini", "[s]\na=1\nb=2\n");
    CapturedMessages messages(1);
    // The equals sign in the key name makes the write fail.
    EXPECT_FALSE(settings.WriteString("s", "bad=key", "v"));
    EXPECT_EQ(settings.GetKeyCount("s"), 1);
}

} // namespace
