/*
 * Checks how a command line is split into arguments, how those arguments are matched against
 * option patterns, and how an option engine runs handlers and prints usage text from tables of
 * rows. Argument lists carry a used mark for each argument, and most of the checks turn on it:
 * whatever takes an argument marks it, and later searches skip it. The engine works in two passes
 * over one list. ParseOptions runs the handlers of option rows first, then ParseArguments hands
 * what is still unmarked to argument rows. TestOptions supplies a small chain of tables whose
 * handlers log their calls, so tests can compare the order and the values seen.
 */
#include "foundation/Options.h"

#include "ScratchDir.h"
#include "foundation/Serial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies by length rather than up to a terminator, so the result is independent of the source
// string and can outlive it.
std::string Text(const CStr& s) { return std::string(s.GetText(), size_t(s.GetLength())); }

// Reads every argument without disturbing the list. TakeArg marks what it returns as used, so each
// mark is saved before the call and put back after it; saving it afterwards would always record
// true.
std::vector<std::string> Args(CArgList& list) {
    std::vector<std::string> args;
    for (int i = 0; i < list.GetCount(); i++) {
        bool used = list.IsUsed(i);
        args.push_back(list.TakeArg(i));
        list.SetUsed(i, used);
    }
    return args;
}

// Splitting the command-line text

struct SplitCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    const char* text;
    std::vector<std::string> expected;
};

// Quotes count only at the start of an argument, where they hold blanks together and turn an
// escaped quote or backslash into the plain character. Elsewhere a quote or backslash is ordinary
// text: a"b c" splits at the blank into a"b and c". A closing quote ends the argument even with no
// blank after it, so "a"b gives a and b.
const SplitCase kSplitCases[] = {
    {"BlanksSeparate",                   "  -disc \t a.bin\n-pal ",  {"-disc", "a.bin", "-pal"}       },
    {"NoText",                           "",                         {}                               },
    {"OnlyBlanks",                       " \t ",                     {}                               },
 // Inside quotes the blank and a plain backslash stay; an escaped quote is a plain quote.
    {"DoubleQuotedWithEscapes",
     "\"C:\\my discs\\x \\\"y\\\"\" next",                           {"C:\\my discs\\x \"y\"", "next"}},
    {"SingleQuoted",                     "'a \"b\" c' d",            {"a \"b\" c", "d"}               },
    {"EscapedBackslashInQuotes",         "\"a\\\\b\"",               {"a\\b"}                         },
    {"UnquotedPathKeepsBackslashes",     "C:\\cdi\\rom\\cdi605.rom", {"C:\\cdi\\rom\\cdi605.rom"}     },
    {"UnquotedEscapedBlankDoesNotSplit", "a\\ b c",                  {"a\\ b", "c"}                   },
    {"UnquotedEscapedQuoteKept",         "a\\\"b",                   {"a\\\"b"}                       },
    {"FinalBackslashKept",               "abc\\",                    {"abc\\"}                        },
    {"FinalBackslashInQuotesKept",       "\"abc\\",                  {"abc\\"}                        },
    {"UnclosedQuoteRunsToEnd",           "\"a b",                    {"a b"}                          },
    {"EmptyQuotesGiveEmptyArgument",     "\"\" x",                   {"", "x"}                        },
    {"QuoteAfterWordIsPartOfIt",         "a\"b c\"",                 {"a\"b", "c\""}                  },
    {"ClosingQuoteEndsArgument",         "\"a\"b",                   {"a", "b"}                       },
};

class ArgListSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ArgListSplitTest, SplitsText) {
    CArgList list(GetParam().text);
    EXPECT_EQ(Args(list), GetParam().expected);
    // Still a check of a fresh list, because Args restored the marks. Splitting marks nothing, so
    // the first unused index is 0, or -1 when the text gave no arguments.
    EXPECT_EQ(list.FirstUnusedIndex(), GetParam().expected.empty() ? -1 : 0);
}

// Uses the case name in place of the default index, so a failing row can be found by name.
INSTANTIATE_TEST_SUITE_P(Options, ArgListSplitTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArgList, UsedMarks) {
    CArgList list("a b c");
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_FALSE(list.IsUsed(1));
    // Taking an argument is what marks it; the IsUsed calls around this line show the change from
    // false to true.
    EXPECT_STREQ(list.TakeArg(1), "b");
    EXPECT_TRUE(list.IsUsed(1));
    EXPECT_EQ(list.TakeArg(3), nullptr);
    EXPECT_EQ(list.TakeArg(-1), nullptr);
    // Indexes outside the list count as used, so code that looks for unused arguments passes over
    // them without a separate range check.
    EXPECT_TRUE(list.IsUsed(3));
    EXPECT_TRUE(list.IsUsed(-1));
    list.SetUsed(7, true); // out of range: ignored
    // Index 1 was taken above, so the two calls return indexes 0 and 2, and the third finds
    // nothing.
    EXPECT_STREQ(list.TakeFirstUnused(), "a");
    EXPECT_STREQ(list.TakeFirstUnused(), "c");
    EXPECT_EQ(list.FirstUnusedIndex(), -1);
    EXPECT_EQ(list.TakeFirstUnused(), nullptr);
    // Clearing a mark makes the argument available again, which is how a caller can give back one
    // it has looked at.
    list.SetUsed(1, false);
    EXPECT_EQ(list.FirstUnusedIndex(), 1);
}

TEST(ArgList, AddArgGrowsAndCopies) {
    CArgList list;
    EXPECT_EQ(list.GetCount(), 0);
    std::string text = "abcdef";
    // Twenty additions to an empty list make it grow, with lengths that cycle from 0 to 6. Length
    // 0 must still add an argument, an empty one, so the count stays in step.
    for (int i = 0; i < 20; i++)
        list.AddArg(text.c_str(), i % 7, false);
    // Length -1 takes the text up to its terminator.
    list.AddArg(text.c_str(), -1, false);
    list.AddArg("a\\'b\\\\c\\d\\", -1, true);
    text[0] = 'X'; // the list keeps copies
    ASSERT_EQ(list.GetCount(), 22);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(std::string(list.TakeArg(i)), std::string("abcdef").substr(0, size_t(i % 7)));
    EXPECT_STREQ(list.TakeArg(20), "abcdef");
    EXPECT_STREQ(list.TakeArg(21), "a'b\\c\\d\\");
}

TEST(ArgList, BorrowedArrayIsCopiedWhenItGrows) {
    char program[] = "orvane";
    char disc[] = "-disc";
    // The closing null is not counted in the 2 passed below. Adding arguments must therefore move
    // the list to storage of its own rather than write past this array.
    char* argv[] = {program, disc, nullptr};
    {
        // The inner block destroys the list before the array is checked again, so the checks after
        // it cover the destructor as well as the growth.
        CArgList list(2, argv);
        EXPECT_TRUE(list.IsUsed(0)); // the program name
        EXPECT_EQ(list.FirstUnusedIndex(), 1);
        list.AddArg("a.bin", -1, false);
        list.AddArg("-pal", -1, false);
        EXPECT_EQ(Args(list), (std::vector<std::string>{"orvane", "-disc", "a.bin", "-pal"}));
        // Index 1 is -disc and the value lies one place further on, at index 2, among the
        // arguments added after the copy.
        EXPECT_EQ(list.GetOptionArgument(1, 1), std::string("a.bin"));
    }
    // The borrowed array and texts survive the list.
    EXPECT_EQ(argv[1], disc);
    // The line before compares addresses; this one compares the characters, so both the array slot
    // and its text must be unchanged.
    EXPECT_STREQ(argv[1], "-disc");
}

struct OptionTextCase {
    const char* text;
    // True when at least one dash is followed by other text. A lone "-" or "--" is a plain
    // argument, which lets such texts serve as option values.
    bool isOption;
};

TEST(OptionPatterns, OptionTexts) {
    const OptionTextCase cases[] = {
        {"-a",     true },
        {"---x",   true },
        {"-",      false},
        {"--",     false},
        {"a",      false},
        {"",       false},
        {nullptr,  false},
        {"--disc", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsOptionText(c.text), c.isOption) << (c.text ? c.text : "(null)");
}

// Matching patterns and spelling names

struct MatchCase {
    // Must not be null, because the test name generator below walks its characters. The pattern
    // may be null, and then matches nothing.
    const char* argument;
    const char* pattern;
    bool allowQuery;
    bool matches;
    // The name expected from the match, with optional parts spelled out in full; empty when there
    // is no match.
    const char* capture;
};

// Text in brackets may be left out or cut short, but the capture spells it in full. For
// "-s[csi]d[isk][0-7]", "-scd3" gives s, then csi from the c alone, then d, then isk from nothing,
// then 3: "scsidisk3". A missing digit takes the low end of its range, so "-sd" gives "scsidisk0",
// while a digit outside the range fails the match. Text outside brackets must be present exactly
// and in the same case, and a '*' accepts any rest, even none.
const MatchCase kMatchCases[] = {
    {"-sd3",         "-s[csi]d[isk][0-7]", false, true,  "scsidisk3"  },
    {"-scsidisk3",   "-s[csi]d[isk][0-7]", false, true,  "scsidisk3"  },
    {"-sdisk3",      "-s[csi]d[isk][0-7]", false, true,  "scsidisk3"  },
    {"-scd3",        "-s[csi]d[isk][0-7]", false, true,  "scsidisk3"  },
    {"-sd",          "-s[csi]d[isk][0-7]", false, true,  "scsidisk0"  },
    {"-st7",         "-s[csi]t[ape][0-7]", false, true,  "scsitape7"  },
    {"-sd8",         "-s[csi]d[isk][0-7]", false, false, ""           },
    {"-sdx",         "-s[csi]d[isk][0-7]", false, false, ""           },
    {"-select",      "-select[disc]",      false, true,  "selectdisc" },
    {"-selectdi",    "-select[disc]",      false, true,  "selectdisc" },
    {"-selectdisc",  "-select[disc]",      false, true,  "selectdisc" },
    {"-sel",         "-select[disc]",      false, false, ""           },
    {"-selectx",     "-select[disc]",      false, false, ""           },
    {"-selectdiscs", "-select[disc]",      false, false, ""           },
    {"-bv",          "-b[oot]v[erbose]",   false, true,  "bootverbose"},
    {"-bootv",       "-b[oot]v[erbose]",   false, true,  "bootverbose"},
    {"-bsi",         "-b[oot]si[lent]",    false, true,  "bootsilent" },
    {"-m",           "-m[odel]",           false, true,  "model"      },
    {"-nosound",     "-no*",               false, true,  "nosound"    },
    {"-no",          "-no*",               false, true,  "no"         },
    {"-nod",         "-no*",               false, true,  "nod"        },
    {"-disc",        "-disc",              false, true,  "disc"       },
    {"--disc",       "-disc",              false, false, ""           },
    {"-DISC",        "-disc",              false, false, ""           },
    {"-dis",         "-disc",              false, false, ""           },
    {"-discs",       "-disc",              false, false, ""           },
    {"disc",         "-disc",              false, false, ""           },
    {"-",            "-disc",              false, false, ""           },
    {"-x",           nullptr,              false, false, ""           },
 // '#' takes a digit; in brackets a missing digit spells '#'.
    {"-n5",          "-n#",                false, true,  "n5"         },
    {"-n",           "-n#",                false, false, ""           },
    {"-v7",          "-v[#]",              false, true,  "v7"         },
    {"-v",           "-v[#]",              false, true,  "v#"         },
 // A '*' right after the leading dashes takes the name without its dashes.
    {"--foo",        "-*",                 false, true,  "foo"        },
    {"-foo",         "*",                  false, true,  "foo"        },
 // With a query a '?' in the argument accepts the rest of the pattern.
    {"-s?",          "-s[csi]d[isk][0-7]", true,  true,  "s"          },
    {"-s?",          "-s[csi]d[isk][0-7]", false, false, ""           },
    {"-?",           "-disc",              true,  true,  ""           },
};

class OptionMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(OptionMatchTest, MatchesAndCaptures) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(MatchOption(c.argument, c.pattern, c.allowQuery), c.matches);
    // An empty result does not by itself mean failure: "-?" against "-disc" matches with an empty
    // capture. Callers that must tell the two apart need the boolean result.
    EXPECT_EQ(Text(GetOptionMatch(c.argument, c.pattern, c.allowQuery)), c.capture);
    // The capture starts with text in it to show that a match appends to the string and does not
    // replace it. A caller that reuses a string has to clear it first.
    CStr capture("prefix:");
    EXPECT_EQ(MatchOptionPattern(c.argument, c.pattern, c.allowQuery, &capture), c.matches);
    // The capture is compared only after a match, so its content after a failed match is not
    // pinned down here.
    if (c.matches) {
        EXPECT_EQ(Text(capture), std::string("prefix:") + c.capture);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, OptionMatchTest, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) {
                             // The index keeps names unique, since "-s?" occurs twice in the
                             // table. Characters other than letters and digits become underscores,
                             // so the first row, "-sd3", is named "0__sd3".
                             std::string name = std::to_string(info.index) + "_";
                             for (const char* p = info.param.argument; *p; p++)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// With no argument to match, every bracket is written out as it stands, so the range stays "0-7"
// where a match would put one digit. Leading dashes and the '*' are dropped.
TEST(OptionPatterns, NameFromPattern) {
    const std::pair<const char*, const char*> cases[] = {
        {"-s[csi]d[isk][0-7]", "scsidisk0-7"},
        {"-select[disc]",      "selectdisc" },
        {"-no*",               "no"         },
        {"--b[oot]v[erbose]",  "bootverbose"},
        {"plain",              "plain"      },
        {"",                   ""           },
        {nullptr,              ""           },
    };
    for (const auto& [pattern, name] : cases)
        EXPECT_EQ(Text(OptionNameFromPattern(pattern)), name) << (pattern ? pattern : "(null)");
}

struct OptionArgumentCase {
    const char* name;
    const char* text;
    int index;
    // Distance from the option to the wanted value: 1 is the argument right after it, 0 the option
    // itself.
    int count;
    const char* expected; // null: none
};

// The argument at the index must be an option, and none of the arguments from there up to the
// value may be another one. In "-size -x 4" the second value would be 4, but -x stands in between,
// so there is none.
const OptionArgumentCase kOptionArgumentCases[] = {
    {"NextArgument",               "-disc a.bin -pal", 0, 1,  "a.bin"},
    {"SecondArgument",             "-size 3 4",        0, 2,  "4"    },
    {"CountZeroIsTheOptionItself", "-disc a.bin",      0, 0,  "-disc"},
    {"ValueThatIsAnOption",        "-disc -pal",       0, 1,  nullptr},
    {"OptionBeforeTheValue",       "-size -x 4",       0, 2,  nullptr},
    {"LoneDashIsAValue",           "-disc -",          0, 1,  "-"    },
    {"DoubleDashIsAValue",         "-disc --",         0, 1,  "--"   },
    {"Missing",                    "-disc",            0, 1,  nullptr},
    {"NegativeCount",              "-disc a.bin",      1, -1, nullptr},
    {"NotAnOption",                "a.bin b.bin",      0, 1,  nullptr},
    {"OutOfRange",                 "-disc",            5, 1,  nullptr},
};

class OptionArgumentTest : public ::testing::TestWithParam<OptionArgumentCase> {};

TEST_P(OptionArgumentTest, TakesValue) {
    const OptionArgumentCase& c = GetParam();
    CArgList list(c.text);
    const char* value = list.GetOptionArgument(c.index, c.count);
    if (!c.expected) {
        EXPECT_EQ(value, nullptr);
        // A failed lookup must leave the option unmarked, or a later search would no longer find
        // it.
        EXPECT_EQ(list.FirstUnusedIndex(), list.GetCount() > 0 ? 0 : -1) << "nothing is used";
    } else {
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(value, c.expected);
        // The value is marked together with its return, which keeps it from being taken again as a
        // plain argument.
        EXPECT_TRUE(list.IsUsed(c.index + c.count));
    }
}

INSTANTIATE_TEST_SUITE_P(Options, OptionArgumentTest, ::testing::ValuesIn(kOptionArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArgList, FindOptionTakesUnusedMatchesInOrder) {
    CArgList list("-sd1 x -sd2 -pal");
    // A failed match leaves the mark alone, whereas the successful one at index 3 sets it.
    EXPECT_FALSE(list.MatchAt(1, "-s[csi]d[isk][0-7]"));
    EXPECT_FALSE(list.IsUsed(1));
    EXPECT_TRUE(list.MatchAt(3, "-pal"));
    EXPECT_TRUE(list.IsUsed(3));
    EXPECT_FALSE(list.MatchAt(9, "-pal"));
    // Each find marks its option, so repeating the same call steps through the matches, here 0 and
    // then 2, and ends with -1. A loop over a repeated option relies on this to stop.
    EXPECT_EQ(list.FindOption("-s[csi]d[isk][0-7]"), 0);
    EXPECT_EQ(list.FindOption("-s[csi]d[isk][0-7]"), 2);
    EXPECT_EQ(list.FindOption("-s[csi]d[isk][0-7]"), -1);
    EXPECT_EQ(list.FindOption("-pal"), -1); // already used
    EXPECT_FALSE(list.IsUsed(1));
}

// The option engine over a small chain of tables

class TestOptions : public COptions {
  public:
    // The nodes are linked by the addresses of members, so they are valid only inside this object;
    // a copy would still point at the nodes of the one it was made from.
    TestOptions() {
        m_first = {kFrontRows, &m_empty};
        m_empty = {nullptr, &m_last};
        m_last = {kDriverRows, nullptr};
    }
    // The engine starts here and follows the links, so the order of the nodes sets which rows come
    // first.
    const OptionTableNode* GetOptionTable() override { return &m_first; }

    // What the handlers saw, in call order: "name" or "name=value".
    std::vector<std::string> calls;

    // Handlers are static so that a row can hold a plain function pointer. The cast down is valid
    // because these rows are reached only through a TestOptions object. The logged name is the
    // spelled-out one: "-bv" is recorded as "bootverbose".
    static bool OnFlag(COptions* options, CArgList* list, int index) {
        auto* self = static_cast<TestOptions*>(options);
        self->calls.push_back(Text(options->GetOptionName(list, index)));
        return true;
    }
    static bool OnValue(COptions* options, CArgList* list, int index) {
        auto* self = static_cast<TestOptions*>(options);
        // Null when the next argument is absent or is itself an option; otherwise the value is
        // marked as used here.
        const char* value = options->GetOptionArgument(list, index, 1);
        if (!value) {
            options->ReportMissingArgument(list, index);
            self->calls.push_back(Text(options->GetOptionName(list, index)) + " missing");
            return false;
        }
        self->calls.push_back(Text(options->GetOptionName(list, index)) + "=" + value);
        return true;
    }
    static bool OnArgument(COptions* options, CArgList* list, int index) {
        auto* self = static_cast<TestOptions*>(options);
        // The index must be inside the list, since TakeArg returns null otherwise and a null
        // pointer cannot be appended to a string.
        self->calls.push_back(std::string("arg ") + list->TakeArg(index));
        return true;
    }
    // A second-pass option that takes its value, which the pass then skips.
    static bool OnExtra(COptions* options, CArgList* list, int index) {
        auto* self = static_cast<TestOptions*>(options);
        const char* value = options->GetOptionArgument(list, index, 1);
        self->calls.push_back(std::string("extra ") + (value ? value : "(none)"));
        return value != nullptr;
    }

    // Defined after the class, because the rows take the addresses of its handlers. Each table
    // closes with an End row.
    static const OptionRow kFrontRows[];
    static const OptionRow kDriverRows[];

  private:
    OptionTableNode m_first;
    OptionTableNode m_empty; // a node without rows is allowed anywhere in the chain
    OptionTableNode m_last;
};

// The fields are kind, pattern, name of the value, handler and help text. The first three rows
// have no pattern and only supply the heading lines of the usage text.
const OptionRow TestOptions::kFrontRows[] = {
    {OptionKind::Title,    nullptr,       nullptr, nullptr,               "Orvane test"         },
    {OptionKind::Usage,    nullptr,       nullptr, nullptr,               "orvane OPTION..."    },
    {OptionKind::Function, nullptr,       nullptr, nullptr,               "Emulates CD-i player"},
    {OptionKind::Option,   "-pal",        nullptr, &TestOptions::OnFlag,  "PAL video"           },
    {OptionKind::Option,   "-write[avi]", "FILE",  &TestOptions::OnValue, "Write AVI movie"     },
    {OptionKind::End,      nullptr,       nullptr, nullptr,               nullptr               },
};

// Row order matters, as the first matching row wins: "-nohandler" has to stand before "-no*",
// which would match it too. Option rows belong to the first pass and Argument rows to the second,
// where the one without a pattern receives plain arguments.
const OptionRow TestOptions::kDriverRows[] = {
    {OptionKind::Text,     nullptr,              nullptr, nullptr,                  "Driver options:"             },
    {OptionKind::Option,   "-disc",              "FILE",  &TestOptions::OnValue,    "Emulates CD-i disc from FILE"},
    {OptionKind::Option,   "-s[csi]d[isk][0-7]", "FILE",  &TestOptions::OnValue,    "SCSI disk"                   },
    {OptionKind::Option,   "-b[oot]v[erbose]",   nullptr, &TestOptions::OnFlag,     "Verbose boot"                },
    {OptionKind::Option,   "-nohandler",         nullptr, nullptr,                  "Row without handler"         },
    {OptionKind::Option,   "-no*",               nullptr, &TestOptions::OnFlag,     "Removes values"              },
    {OptionKind::Argument, "-x[tra]",            "NAME",  &TestOptions::OnExtra,    "Second-pass option"          },
    {OptionKind::Argument, nullptr,              "FILE",  &TestOptions::OnArgument, "File to open"                },
    {OptionKind::End,      nullptr,              nullptr, nullptr,                  nullptr                       },
};

TEST(OptionEngine, HandlesOptionsInRowOrder) {
    TestOptions options;
    // The -disc options stand first here, yet -pal runs before them because its row is in an
    // earlier table. A handler therefore cannot count on options typed before its own having been
    // handled.
    CArgList list("-disc a.bin -sd3 d.img file.rec -pal -bv -sd1 e.img -disc b.bin");
    EXPECT_TRUE(options.ParseOptions(&list));
    // Rows in chain order; an option given twice is handled twice, in command-line order.
    EXPECT_EQ(options.calls,
              (std::vector<std::string>{"pal", "disc=a.bin", "disc=b.bin", "scsidisk3=d.img",
                                        "scsidisk1=e.img", "bootverbose"}));
    // The handlers took the four values with their options, so the one plain argument is all that
    // remains for the second pass.
    EXPECT_STREQ(list.TakeFirstUnused(), "file.rec");
    EXPECT_EQ(list.TakeFirstUnused(), nullptr);
}

TEST(OptionEngine, HandlerResultsDoNotStopThePass) {
    TestOptions options;
    // Both values are missing: -disc is followed by another option, and -writeavi is last. The
    // messages come in row order, so -writeavi is reported first.
    CArgList list("-pal -disc -writeavi");
    CapturedMessages messages(1);
    // No plain argument is given, so the default minimum of 1 would make ParseOptions fail for a
    // reason this test is not about.
    options.SetMinimumArguments(0);
    EXPECT_TRUE(options.ParseOptions(&list));
    EXPECT_EQ(options.calls, (std::vector<std::string>{"pal", "writeavi missing", "disc missing"}));
    EXPECT_EQ(messages.Text(), "Missing -writeavi argument\nMissing -disc argument\n");
}

struct ParseCase {
    const char* name;
    const char* text;
    // Smallest number of arguments that must be left over once the first pass has run.
    int minimum;
    bool expected;
};

// A false result has two causes: an option that matches no row, or too few arguments left over. An
// unused second-pass option is left over too, so "-xtra" alone meets a minimum of 1. Because
// "-no*" accepts any ending, a mistyped option that begins with -no is not rejected as unknown.
const ParseCase kParseCases[] = {
    {"PlainArgumentMeetsMinimum",        "-pal file.rec",      1, true },
    {"TooFewPlainArguments",             "-pal",               1, false},
    {"NoneNeeded",                       "-pal",               0, true },
    {"UnknownOption",                    "-pal -zzz file.rec", 0, false},
    {"OptionOfSecondPassIsAccepted",     "-xtra file.rec",     1, true },
    {"SecondPassOptionCountsAsArgument", "-xtra",              1, true },
    {"LoneDashIsAnArgument",             "-",                  1, true },
    {"DoubleDashIsAnArgument",           "--",                 1, true },
    {"TripleDashIsAnUnknownOption",      "---x",               0, false},
    {"RowWithoutHandlerConsumes",        "-nohandler",         0, true },
    {"NoStarRowTakesEveryNoOption",      "-nosuch",            0, true },
};

class OptionParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionParseTest, AcceptsCommandLine) {
    const ParseCase& c = GetParam();
    TestOptions options;
    EXPECT_EQ(options.GetMinimumArguments(), 1);
    options.SetMinimumArguments(c.minimum);
    CArgList list(c.text);
    // Capturing has to start before the parse, since only messages written from then on can be
    // seen.
    CapturedMessages messages(3);
    EXPECT_EQ(options.ParseOptions(&list), c.expected);
    EXPECT_EQ(messages.Text(), "") << "the first pass prints nothing itself";
}

INSTANTIATE_TEST_SUITE_P(Options, OptionParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OptionEngine, SecondPassOptionsStayForTheSecondPass) {
    TestOptions options;
    CArgList list("-xtra name -pal file.rec");
    ASSERT_TRUE(options.ParseOptions(&list));
    // The first pass recognizes -xtra through its Argument row but neither runs the handler nor
    // marks it.
    EXPECT_FALSE(list.IsUsed(0));
    EXPECT_EQ(options.calls, (std::vector<std::string>{"pal"}));
    CapturedMessages messages(1);
    EXPECT_TRUE(options.ParseArguments(&list));
    // OnExtra takes "name" along with its option, so the pass goes straight on to file.rec. Had
    // the value stayed unmarked, it would have been logged as a file of its own.
    EXPECT_EQ(options.calls, (std::vector<std::string>{"pal", "extra name", "arg file.rec"}));
    EXPECT_EQ(list.FirstUnusedIndex(), -1);
    EXPECT_EQ(messages.Text(), "");
}

TEST(OptionEngine, SecondPassReportsUnknownOptions) {
    TestOptions options;
    CArgList list("-zzz");
    CapturedMessages messages(1);
    EXPECT_FALSE(options.HandleArgument(&list, 0));
    // The unknown option is marked although handling failed, so a loop over unused arguments moves
    // on instead of meeting it again.
    EXPECT_TRUE(list.IsUsed(0));
    EXPECT_EQ(messages.Text(), "Unknown -zzz option\n");
    // An index past the end fails as well.
    EXPECT_FALSE(options.HandleArgument(&list, 4));
}

TEST(OptionEngine, HandleOption) {
    TestOptions options;
    CArgList list("-pal plain -zzz -nohandler");
    // True needs both a matching row and a handler. Plain text is left unmarked for the second
    // pass, but an option without a row is marked even though the result is false.
    EXPECT_TRUE(options.HandleOption(&list, 0));
    EXPECT_FALSE(options.HandleOption(&list, 1)); // not an option
    EXPECT_FALSE(list.IsUsed(1));
    EXPECT_FALSE(options.HandleOption(&list, 2)); // no row
    EXPECT_TRUE(list.IsUsed(2));
    // This differs from ParseOptions, which accepts the same row as consumed.
    EXPECT_FALSE(options.HandleOption(&list, 3)); // row without handler
    EXPECT_EQ(options.calls, (std::vector<std::string>{"pal"}));
}

TEST(OptionEngine, OptionNames) {
    TestOptions options;
    CArgList list("-sd3 -st -bv -nobsi -zzz plain -x");
    // Only Option rows give a spelled-out name. "-st" has no row and "-x" matches just an Argument
    // row, so both come back as typed, dash included, while plain text gives an empty name.
    const char* expected[] = {"scsidisk3", "-st", "bootverbose", "nobsi", "-zzz", "", "-x"};
    for (int i = 0; i < list.GetCount(); i++)
        EXPECT_EQ(Text(options.GetOptionName(&list, i)), expected[i]) << i;
    EXPECT_FALSE(list.IsUsed(5));
    // Asking for a name is not free of side effects: it marks the option as used, though not the
    // plain argument at index 5.
    EXPECT_TRUE(list.IsUsed(0));
}

TEST(OptionEngine, FindsRowsAndTitle) {
    TestOptions options;
    // The text to look up is passed to FindRow directly, so the list can be empty.
    CArgList list("");
    EXPECT_STREQ(options.GetTitle(), "Orvane test");
    EXPECT_EQ(options.FindRow(&list, OptionKind::Option, "-selectx"), nullptr);
    // The first matching row of the chain: "-nohandler" comes before "-no*".
    const OptionRow* row = options.FindRow(&list, OptionKind::Option, "-nohandler");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->pattern, "-nohandler");
    // A pattern without brackets cannot be shortened, so "-nohand" misses "-nohandler" and falls
    // through to "-no*".
    row = options.FindRow(&list, OptionKind::Option, "-nohand");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->pattern, "-no*");
    row = options.FindRow(&list, OptionKind::Option, "-sdisk2");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->pattern, "-s[csi]d[isk][0-7]");
    // The kind has to agree too: "-pal" has only an Option row, and the Argument row without a
    // pattern does not stand in for other texts.
    EXPECT_EQ(options.FindRow(&list, OptionKind::Argument, "-pal"), nullptr);
    // Without a list only pattern-less rows are found, and only by a null text.
    EXPECT_EQ(options.FindRow(nullptr, OptionKind::Option, "-pal"), nullptr);
    // The "-x[tra]" row comes earlier but has a pattern, so the null text skips it and finds the
    // plain file row.
    row = options.FindRow(nullptr, OptionKind::Argument, nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->argumentName, "FILE");
    row = options.FindRow(nullptr, OptionKind::Text, nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->help, "Driver options:");
}

TEST(OptionEngine, Reports) {
    TestOptions options;
    CArgList list("-disc -sd -size");
    CapturedMessages messages(1);
    // Reports only format a message from the list; they do not check whether the option has a row,
    // so even the known -disc can be reported as unknown. Options are named as typed, -sd and not
    // scsidisk.
    options.ReportUnknownOption(&list, 0);
    options.ReportMissingArgument(&list, 1);
    options.ReportMissingArgument(&list, 2, 2); // the second value: the option is named alone
    options.ReportInvalidArgument(&list, 1, "x.img");
    // An index outside the list prints as an empty option name and a null text as an empty value,
    // which leaves the two blanks in "Invalid  argument ''".
    options.ReportInvalidArgument(&list, 5, nullptr);
    EXPECT_EQ(messages.Text(), "Unknown -disc option\nMissing -sd argument\n"
                               "Missing -size argument\n"
                               "Invalid -sd argument 'x.img'\nInvalid  argument ''\n");
}

// Usage text

std::string Usage(TestOptions& options, int width, const char* query) {
    CStringSerial out;
    // Must be EXPECT, because the ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(options.PrintUsage(&out, width, query));
    return Text(out.GetText());
}

TEST(OptionUsage, ComputedWidthAlignsHelp) {
    TestOptions options;
    // The widest row is "-s[csi]d[isk][0-7]" (18) + 5 + "FILE" (4) + 1 = 28.
    EXPECT_EQ(options.GetUsageWidth(false), 28);
    // The compact form drops the three leading blanks and the dash, four characters in all: 28 - 4
    // = 24.
    EXPECT_EQ(options.GetUsageWidth(true), 24);
    // Width 0 selects the computed width, and a null query prints the full text. Rows without a
    // handler are listed as well, but the argument row without a pattern has no line.
    EXPECT_EQ(Usage(options, 0, nullptr),
              "Orvane test\n"
              "Usage: orvane OPTION...\n"
              "Function: Emulates CD-i player\n"
              "Options:\n"
              "   -pal                     PAL video\n"
              "   -write[avi] FILE         Write AVI movie\n"
              "Driver options:\n"
              "   -disc FILE               Emulates CD-i disc from FILE\n"
              "   -s[csi]d[isk][0-7] FILE  SCSI disk\n"
              "   -b[oot]v[erbose]         Verbose boot\n"
              "   -nohandler               Row without handler\n"
              "   -no*                     Removes values\n"
              "   -x[tra] NAME             Second-pass option\n");
}

TEST(OptionUsage, NarrowWidthKeepsOneBlank) {
    TestOptions options;
    std::string usage = Usage(options, 10, nullptr);
    // The option part has 7 characters, so three blanks bring it to the requested 10. Parts
    // already longer than that are not cut, and their help simply follows after two blanks.
    EXPECT_NE(usage.find("   -pal   PAL video\n"), std::string::npos) << usage;
    EXPECT_NE(usage.find("   -s[csi]d[isk][0-7] FILE  SCSI disk\n"), std::string::npos) << usage;
    EXPECT_NE(usage.find("   -disc FILE  Emulates"), std::string::npos) << usage;
}

TEST(OptionUsage, NegativeWidthAlignsWithTabs) {
    TestOptions options;
    std::string usage = Usage(options, -3, nullptr);
    // Option parts of 7, 12 ("   -disc FILE ") and 25 characters get 3, 2 and 1 tabs.
    EXPECT_NE(usage.find("   -pal \t\t\tPAL video\n"), std::string::npos) << usage;
    EXPECT_NE(usage.find("   -disc FILE \t\tEmulates"), std::string::npos) << usage;
    EXPECT_NE(usage.find("   -s[csi]d[isk][0-7] FILE \tSCSI disk\n"), std::string::npos) << usage;
    // Width -1 leaves long parts without a tab.
    usage = Usage(options, -1, nullptr);
    // The blank after the value name is then all that keeps it apart from the help text.
    EXPECT_NE(usage.find("   -s[csi]d[isk][0-7] FILE SCSI disk\n"), std::string::npos) << usage;
}

TEST(OptionUsage, QueryListsMatchingOptionsCompactly) {
    TestOptions options;
    // Compact rows drop the first dash and pad to the compact width of 24.
    EXPECT_EQ(Usage(options, 0, "-s?"), "s[csi]d[isk][0-7] FILE  - SCSI disk\n");
    // The query has no '?', so it must match a row completely. "-no*" accepts it with an empty
    // rest, but "-nohandler" does not. The 3 characters of "no*" and 21 blanks make up the width
    // of 24.
    EXPECT_EQ(Usage(options, 0, "-no"), "no*" + std::string(21, ' ') + "- Removes values\n");
    // Nothing is printed when no row matches, yet PrintUsage still returns true, as the helper
    // checks.
    EXPECT_EQ(Usage(options, 0, "-zzz"), "");
}

TEST(OptionUsage, NullStreamWritesStandardOutput) {
    TestOptions options;
    ::testing::internal::CaptureStdout();
    // The capture is already running at this point and has to be ended by GetCapturedStdout, as
    // gtest allows only one capture of standard output at a time.
    EXPECT_TRUE(options.PrintUsage(nullptr, 0, "-pal"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "pal" + std::string(21, ' ') + "- PAL video\n");
}

} // namespace
