/*
 * Tests ReadProfileText and WriteProfileText on small ini files in a ScratchDir. Tables of cases
 * feed parameterized suites: some read values and name lists out of the shared text kSample,
 * others compare a whole file before and after a write or delete, or check that malformed names
 * and values are turned down. Separate tests cover missing files, line ends, quoting on a round
 * trip and a write that breaks off half way. A test builds its own directory and file, so the
 * tests need no order.
 */
#include "foundation/ProfileFile.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

// The tables below depend on these lines, so a change here shifts expected values and list
// lengths. Disc occurs twice in [Settings] and the first wins: disc reads C:\discs\a.bin, not
// "second spelling". [SETTINGS] names the same section again, yet its key late is not found,
// because the search stays in the first one.
const char* const kSample = "; settings of the test\n"
                            "orphan=before any section\n"
                            "[Settings]\n"
                            "  Disc = C:\\discs\\a.bin  \n"
                            "model=\"quoted value\"\n"
                            "single='x'\n"
                            "formula=a=b\n"
                            ";hidden=1\n"
                            "#hidden2=1\n"
                            "noequals\n"
                            "disc=second spelling\n"
                            "empty=\n"
                            "\n"
                            "[dirs]\n"
                            "root=/data\n"
                            "[SETTINGS]\n"
                            "late=only in the repeated section\n";

// Reads with a buffer of the given size and gives the stored characters.
std::string Read(const std::string& path, const char* section, const char* key,
                 const char* defaultValue, int size, int* result = nullptr) {
    // The spare bytes keep a result slightly above size inside the vector, and bytes that were not
    // written show up as '#'.
    std::vector<char> buffer(size_t(size) + 8, '#');
    int n = ReadProfileText(section, key, defaultValue, buffer.data(), size, path.c_str());
    if (result)
        *result = n;
    // The result sets the length, not the first NUL, because name lists hold NULs between their
    // entries: "a\0c\0" must come back as four characters. A negative result would become a huge
    // size_t, so the helper needs zero or more.
    return std::string(buffer.data(), size_t(n));
}

// One read of a single value from kSample. The name becomes part of the test's name, so it has to
// be unique in its table and made of letters, digits or underscores.
struct ValueCase {
    const char* name;
    const char* section;
    const char* key;
    const char* defaultValue;
    int size;
    const char* expected;
};

// The size counts the terminator: with 5, C:\discs\a.bin is cut to the four characters C:\d, and
// with 3 the default abcdef becomes ab. The default stands in for a missing key or section but not
// for an empty value, so empty= gives "" although dflt is offered.
const ValueCase kValueCases[] = {
    {"NamesIgnoreCase",                   "settings", "DISC",     nullptr,  64, "C:\\discs\\a.bin"},
    {"BlanksAroundKeyAndValueGo",         "Settings", "disc",     nullptr,  64, "C:\\discs\\a.bin"},
    {"MatchingQuotesGo",                  "settings", "model",    nullptr,  64, "quoted value"    },
    {"SingleQuotesGo",                    "settings", "single",   nullptr,  64, "x"               },
    {"ValueKeepsLaterEquals",             "settings", "formula",  nullptr,  64, "a=b"             },
    {"EmptyValueIsNotTheDefault",         "settings", "empty",    "dflt",   64, ""                },
    {"MissingKeyGivesDefault",            "settings", "absent",   "dflt",   64, "dflt"            },
    {"NullDefaultIsEmpty",                "settings", "absent",   nullptr,  64, ""                },
    {"MissingSectionGivesDefault",        "nosuch",   "disc",     "dflt",   64, "dflt"            },
    {"CommentsAreNotKeys",                "settings", ";hidden",  "dflt",   64, "dflt"            },
    {"HashCommentsAreNotKeys",            "settings", "#hidden2", "dflt",   64, "dflt"            },
    {"LineWithoutEqualsIsNotAKey",        "settings", "noequals", "dflt",   64, "dflt"            },
    {"LinesBeforeSectionsBelongToNone",   "",         "orphan",   "dflt",   64, "dflt"            },
    {"FirstOfRepeatedSectionWins",        "settings", "late",     "dflt",   64, "dflt"            },
    {"OtherSection",                      "dirs",     "root",     nullptr,  64, "/data"           },
    {"ValueCutToBuffer",                  "settings", "disc",     nullptr,  5,  "C:\\d"           },
    {"DefaultCutToBuffer",                "settings", "absent",   "abcdef", 3,  "ab"              },
    {"BufferOfOneHoldsOnlyTheTerminator", "settings", "disc",     nullptr,  1,  ""                },
};

class ProfileValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ProfileValueTest, ReadsValue) {
    const ValueCase& c = GetParam();
    ScratchDir dir;
    dir.Write("test.ini", kSample);
    int n = -1;
    EXPECT_EQ(Read(dir.Path("test.ini"), c.section, c.key, c.defaultValue, c.size, &n), c.expected);
    EXPECT_EQ(n, int(std::string(c.expected).size()));
}

INSTANTIATE_TEST_SUITE_P(ProfileFile, ProfileValueTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ListCase {
    const char* name;
    const char* section; // null: the section list
    int size;
    std::string expected; // what the buffer holds up to the result, separators included
    int result;
};

// The literals carry their lengths because they would otherwise stop at the first NUL. The 32 for
// [Settings] is 5 + 6 + 7 + 8 + 6, names with their separators; the repeated disc adds nothing.
// The final NUL of a list is not counted: root needs 4 + 1 + 1 = 6 bytes, so size 6 answers 5,
// while size 5 leaves room for roo and two NULs.
const ListCase kListCases[] = {
  // Keys once each, as first spelled, in file order.
    {"KeysOfSection",       "settings", 200,                std::string("Disc\0model\0single\0formula\0empty\0",32),
     32},
    {"SectionNamesOnceEach",                     nullptr,          200, std::string("Settings\0dirs\0",14),14},
    {"MissingSectionIsEmpty",                   "nosuch",                             200,                         "",0         },
 // Cut lists end in two NULs and answer size - 2.
    {"CutInsideAName",                    "settings",                              8,                                 std::string("Disc\0m",      6),6},
    {"CutAfterASeparator",                   "settings",                            7,                                              std::string("Disc\0",5),5},
    {"NameFillsBufferBeforeNext", "settings",         6,"Disc",4},
    {"ListThatJustFits",                    "dirs",                6,                                                     std::string("root\0",                              5),                                           5},
    {"ListOneShortOfFitting",                    "dirs",5,"roo",3},
    {"BufferOfTwo","settings",           2,                                                                  "",                                                                                                                                         0                                                                                                                                                                                                                                                                                                                          },
};

class ProfileListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ProfileListTest, ListsNames) {
    const ListCase& c = GetParam();
    ScratchDir dir;
    dir.Write("test.ini", kSample);
    // The spare bytes make index size readable, where a surviving '#' shows that the list stayed
    // within its buffer.
    std::vector<char> buffer(size_t(c.size) + 4, '#');
    int n = ReadProfileText(c.section, nullptr, "ignored", buffer.data(), c.size,
                            dir.Path("test.ini").c_str());
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(std::string(buffer.data(), size_t(n)), c.expected);
    // Every list ends in two NULs inside the buffer: a complete one after its last separator,
    // a cut one after its cut name.
    ASSERT_LE(n + 1, c.size);
    EXPECT_EQ(buffer[size_t(n)], 0);
    // The partner of the NUL at n sits before or after it. For root in 6 bytes n is 5 and index 4
    // holds the separator; for roo in 5 bytes n is 3, index 2 is a letter, and index 4 has to be
    // the second NUL. The test n > 0 avoids index -1 for an empty list.
    EXPECT_TRUE((n > 0 && buffer[size_t(n - 1)] == 0) || buffer[size_t(n + 1)] == 0);
    EXPECT_EQ(buffer[size_t(c.size)], '#') << "wrote past the buffer";
}

INSTANTIATE_TEST_SUITE_P(ProfileFile, ProfileListTest, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileFileRead, MissingFileReadsAsEmpty) {
    ScratchDir dir;
    std::string path = dir.Path("none.ini");
    EXPECT_EQ(Read(path, "s", "k", "dflt", 64), "dflt");
    int n = -1;
    EXPECT_EQ(Read(path, "s", nullptr, nullptr, 64, &n), "");
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(dir.Exists("none.ini"));
}

// A size of 0 leaves no room even for the terminator, so the reader has to answer 0 without
// touching the buffer.
TEST(ProfileFileRead, ZeroSizedBufferIsLeftAlone) {
    ScratchDir dir;
    dir.Write("test.ini", kSample);
    char buffer[2] = {'#', '#'};
    EXPECT_EQ(ReadProfileText("settings", "disc", nullptr, buffer, 0, dir.Path("test.ini").c_str()),
              0);
    EXPECT_EQ(buffer[0], '#');
}

// The carriage return must not stay in the value, or k would read as v plus \r. In the second line
// a blank stands before it, and both have to go to leave w.
TEST(ProfileFileRead, CrLfLinesReadLikeLfLines) {
    ScratchDir dir;
    dir.Write("test.ini", "[a]\r\nk=v\r\nj = w \r\n");
    EXPECT_EQ(Read(dir.Path("test.ini"), "a", "k", nullptr, 64), "v");
    EXPECT_EQ(Read(dir.Path("test.ini"), "a", "j", nullptr, 64), "w");
}

// One write or delete and the file it leaves.
struct WriteCase {
    const char* name;
    const char* before; // null: no file
    const char* section;
    // null: the whole section is deleted
    const char* key;
    // null: the key's line is deleted, whereas an empty text is written as key=
    const char* value;
    const char* after; // null: no file
};

// A replaced line keeps the spelling of its key but loses the blanks around the equals sign: Disc
// = old becomes Disc=new. A new key goes behind the last line of its section that is not blank, so
// z=3 follows x=1 and the blank line still parts it from [b]. A new section gets one blank line
// before it, which is not doubled when the file already ends in one. Deleting something absent
// changes nothing, not even a missing final newline.
const WriteCase kWriteCases[] = {
    {"CreatesFileAndSection",                   nullptr,                          "settings", "disc",  "a.bin", "[settings]\ndisc=a.bin\n"    },
    {"ReplacesValueKeepingSpellingAndComments", "; note\n[S]\nDisc = old\nx=1\n", "s",        "DISC",
     "new",                                                                                                     "; note\n[S]\nDisc=new\nx=1\n"},
    {"AppendsKeyBeforeBlankLinesOfNextSection", "[a]\nx=1\n\n[b]\ny=2\n",         "A",        "z",     "3",
     "[a]\nx=1\nz=3\n\n[b]\ny=2\n"                                                                                                            },
    {"AppendsSectionAfterBlankLine",            "[a]\nx=1\n",                     "b",        "y",     "2",     "[a]\nx=1\n\n[b]\ny=2\n"      },
    {"AppendsSectionToFileEndingBlank",         "[a]\nx=1\n\n",                   "b",        "y",     "2",     "[a]\nx=1\n\n[b]\ny=2\n"      },
    {"EmptyValueIsWritten",                     "[a]\nx=1\n",                     "a",        "x",     "",      "[a]\nx=\n"                   },
    {"DeletesKeyLine",                          "[a]\nx=1\ny=2\n",                "a",        "X",     nullptr, "[a]\ny=2\n"                  },
    {"DeletesOnlyFirstOfRepeatedKey",           "[a]\nx=1\nx=2\n",                "a",        "x",     nullptr, "[a]\nx=2\n"                  },
    {"DeletesSectionWithItsLines",              "[a]\nx=1\n; c\n[b]\ny=2\n",      "A",        nullptr, nullptr,
     "[b]\ny=2\n"                                                                                                                             },
    {"DeletingMissingKeyLeavesFile",            "[a]\nx=1",                       "a",        "y",     nullptr, "[a]\nx=1"                    },
    {"DeletingMissingSectionCreatesNoFile",     nullptr,                          "a",        nullptr, nullptr, nullptr                       },
    {"KeepsCrLfLineEnds",                       "[a]\r\nx=1\r\n",                 "a",        "y",     "2",     "[a]\r\nx=1\r\ny=2\r\n"       },
    {"FileWithoutFinalNewlineGetsOne",          "[a]\nx=1",                       "a",        "x",     "2",     "[a]\nx=2\n"                  },
};

class ProfileWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWriteTest, LeavesFile) {
    const WriteCase& c = GetParam();
    ScratchDir dir;
    if (c.before)
        dir.Write("test.ini", c.before);
    // Deleting a key or section that is not there counts as success too, so the whole table
    // expects 0.
    EXPECT_EQ(WriteProfileText(c.section, c.key, c.value, dir.Path("test.ini").c_str()), 0);
    ASSERT_EQ(dir.Exists("test.ini"), c.after != nullptr);
    if (c.after) {
        // A file that was there keeps its line ends; a new one gets the host's.
        EXPECT_EQ(dir.Read("test.ini"), c.before ? std::string(c.after) : HostLineEnds(c.after));
    }
}

INSTANTIATE_TEST_SUITE_P(ProfileFile, ProfileWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
};

// Texts that would add, hide or split lines of the file are refused.
const RefusedCase kRefusedCases[] = {
    {"NullSection",             nullptr, "k",    "v"         },
    {"SectionWithBracket",      "a]b",   "k",    "v"         },
    {"SectionWithNewline",      "a\nb",  "k",    "v"         },
    {"KeyWithEquals",           "s",     "a=b",  "v"         },
    {"KeyWithNewline",          "s",     "a\nb", "v"         },
    {"BlankKey",                "s",     "  ",   "v"         },
    {"CommentKey",              "s",     ";k",   "v"         },
    {"SectionKey",              "s",     "[k]",  "v"         },
    {"ValueWithNewline",        "s",     "k",    "v\n[other]"},
    {"ValueWithCarriageReturn", "s",     "k",    "v\rw"      },
};

class ProfileRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// The file already holds section s with key k, so a bad value let through would overwrite k=1 and
// show up in the comparison. With v\n[other], for example, a second section would appear.
TEST_P(ProfileRefusedTest, LeavesFileUnchanged) {
    const RefusedCase& c = GetParam();
    ScratchDir dir;
    dir.Write("test.ini", "[s]\nk=1\n");
    EXPECT_EQ(WriteProfileText(c.section, c.key, c.value, dir.Path("test.ini").c_str()), EINVAL);
    EXPECT_EQ(dir.Read("test.ini"), "[s]\nk=1\n");
}

INSTANTIATE_TEST_SUITE_P(ProfileFile, ProfileRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileFileWrite, UnwritablePathGivesErrorCode) {
    ScratchDir dir;
    std::string path = dir.Path("missing-dir/test.ini");
    EXPECT_NE(WriteProfileText("s", "k", "v", path.c_str()), 0);
    EXPECT_FALSE(dir.Exists("missing-dir"));
}

TEST(ProfileFileWrite, WrittenValuesReadBack) {
    ScratchDir dir;
    std::string path = dir.Path("test.ini");
    // 5000 characters check that neither side cuts a long line; the read below offers 6000, so the
    // buffer is not the limit.
    std::string longValue(5000, 'v');
    ASSERT_EQ(WriteProfileText("one", "a", "1", path.c_str()), 0);
    ASSERT_EQ(WriteProfileText("two", "b", longValue.c_str(), path.c_str()), 0);
    // ONE has to land in the existing section one: the key list below then holds a and c, and the
    // section list keeps the first spelling and shows two names, not three.
    ASSERT_EQ(WriteProfileText("ONE", "c", "3", path.c_str()), 0);
    EXPECT_EQ(Read(path, "one", "a", nullptr, 64), "1");
    EXPECT_EQ(Read(path, "two", "b", nullptr, 6000), longValue);
    EXPECT_EQ(Read(path, "one", nullptr, nullptr, 64), std::string("a\0c\0", 4));
    EXPECT_EQ(Read(path, nullptr, nullptr, nullptr, 64), std::string("one\0two\0", 8));
}

// Values whose surrounding quotes or blanks the reader would take away are written so that
// they read back as written.
TEST(ProfileFileWrite, ValuesReadBackAsWritten) {
    // The reader strips blanks around a value and one pair of matching quotes, so the writer adds
    // a pair of its own where that would lose something: "quoted" is stored with doubled quotes
    // and loses the outer pair on reading. A lone " or an opening quote without its partner is no
    // pair and is stored bare, as are quotes inside the value.
    const struct {
        const char* value;
        const char* line; // as the file holds it
    } cases[] = {
        {"plain",            "k=plain"               },
        {"\"quoted\"",       "k=\"\"quoted\"\""      },
        {"'single'",         "k=\"'single'\""        },
        {"\"\"",             "k=\"\"\"\""            },
        {"  blanks around ", "k=\"  blanks around \""},
        {"\"",               "k=\""                  },
        {"\"open",           "k=\"open"              },
        {"a \"b\" c",        "k=a \"b\" c"           },
        {"",                 "k="                    },
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string path = dir.Path("test.ini");
        ASSERT_EQ(WriteProfileText("s", "k", c.value, path.c_str()), 0) << c.value;
        EXPECT_EQ(Read(path, "s", "k", nullptr, 64), c.value);
        EXPECT_EQ(dir.Read("test.ini"), HostLineEnds("[s]\n" + std::string(c.line) + "\n"))
            << c.value;
    }
}

#ifndef _WIN32
// A write that fails part way (here: the file size limit of the process) leaves the old file as
// it was, and no temporary file beside it.
TEST(ProfileFileWrite, FailedWriteKeepsTheOldFile) {
    ScratchDir dir;
    const std::string path = dir.Path("test.ini");
    const std::string before = "[a]\nx=1\ny=2\n";
    dir.Write("test.ini", before);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default; when it is ignored,
    // the write call fails with an error that can be returned.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The old file has 12 bytes; the new one would need 115 (12 plus z=, 100 characters and a
    // newline), so its write breaks off at 16. Lowering just the soft limit lets the process raise
    // it again afterwards.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int error = WriteProfileText("a", "z", std::string(100, 'z').c_str(), path.c_str());
    // Limit and signal handling hold for the whole process, so both are put back before the
    // checks, whose output may itself go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(error, 0);
    EXPECT_EQ(dir.Read("test.ini"), before);
    size_t entries = 0;
    // test.ini alone gives 1; a left-over temporary file would make it 2.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "the temporary file is removed";
    // The next write that fits replaces the file.
    ASSERT_EQ(WriteProfileText("a", "z", "3", path.c_str()), 0);
    EXPECT_EQ(dir.Read("test.ini"), "[a]\nx=1\ny=2\nz=3\n");
}
#endif

} // namespace
