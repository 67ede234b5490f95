/*
 * Pins down how a CStringScanner moves its cursor: it goes past what was matched, skipped, read or
 * converted, and stays put when the call returns false. Most tests walk a table, build a fresh
 * scanner per row and compare both the returned bool and the remaining text as Rest shows it.
 * Formatted reads need a fixed order of calls: ScanFormat prepares the format and presets
 * s_scanCount, sscanf stores the consumed length there, and FinishScan judges the outcome and
 * moves the cursor. Since s_scanCount is static, scanners share it, so one scan has to be finished
 * before another begins.
 */
#include "foundation/StringScanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Rest(const CStringScanner& scanner) {
    // A null cursor gets its own marker because building a std::string from null is undefined, and
    // because "no text" must stay distinguishable from "at the end", which yields an empty string.
    return scanner.GetCursor() != nullptr ? scanner.GetCursor() : "<null>";
}

struct KeywordCase {
    const char* name;
    const char* text;
    const char* keyword;
    // Null selects the default delimiters, an empty string turns the delimiter test off, and other
    // strings list the accepted characters.
    const char* delimiters;
    bool matches;
    const char* rest;
};

TEST(StringScannerTest, MatchKeywordNeedsADelimiterAfterTheKeyword) {
    const KeywordCase cases[] = {
        {"value keyword without delimiter test", "size=4KB", "size=", "",      true,  "4KB"    },
        {"blank after keyword stays",            "if x",     "if",    nullptr, true,  " x"     },
        {"end of text is a delimiter",           "if",       "if",    nullptr, true,  ""       },
        {"letter after keyword",                 "ifdef x",  "if",    nullptr, false, "ifdef x"},
        {"tab is a default delimiter",           "use\tx",   "use",   nullptr, true,  "\tx"    },
        {"own delimiter set",                    "prio=3",   "prio",  "=,",    true,  "=3"     },
        {"own set excludes the blank",           "prio 3",   "prio",  "=,",    false, "prio 3" },
        {"case-sensitive",                       "IF x",     "if",    nullptr, false, "IF x"   },
        {"text shorter than keyword",            "si",       "size=", "",      false, "si"     },
        {"no text",                              nullptr,    "if",    nullptr, false, "<null>" },
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(c.name);
        CStringScanner scanner(c.text);
        EXPECT_EQ(scanner.MatchKeyword(c.keyword, c.delimiters), c.matches);
        // The delimiter is tested but not consumed: "prio=3" leaves "=3". In "ifdef x" the letter
        // d follows the match of "if", so the cursor stays at the start.
        EXPECT_EQ(Rest(scanner), c.rest);
    }
}

struct BlankCase {
    const char* name;
    const char* text;
    bool skipped;
    const char* rest;
    const char* collected;
};

TEST(StringScannerTest, SkipBlanksCollectsWhatItSkips) {
    const BlankCase cases[] = {
        {"every isspace character", " \t\r\n\v\fx y", true,  "x y",    " \t\r\n\v\f"},
        {"nothing to skip",         "x y",            false, "x y",    ""           },
        {"only blanks",             "   ",            true,  "",       "   "        },
        {"empty text",              "",               false, "",       ""           },
        {"no text",                 nullptr,          false, "<null>", ""           },
    };
    for (const BlankCase& c : cases) {
        SCOPED_TRACE(c.name);
        CStringScanner scanner(c.text);
        // Filled beforehand so that the rows which skip nothing, or have no text, prove that the
        // output is emptied and not left alone.
        CStr collected("stale");
        EXPECT_EQ(scanner.SkipBlanks(&collected), c.skipped);
        EXPECT_EQ(Rest(scanner), c.rest);
        EXPECT_STREQ(collected.GetText(), c.collected);

        // The output argument is optional. A second scanner is needed because the first one has
        // already moved past its blanks.
        CStringScanner plain(c.text);
        EXPECT_EQ(plain.SkipBlanks(), c.skipped);
        EXPECT_EQ(Rest(plain), c.rest);
    }
}

struct WordCase {
    const char* name;
    const char* text;
    // With an empty set only the end of the text stops the word, so "a b" is read whole, while
    // null falls back on the defaults and would stop at the blank.
    const char* delimiters;
    bool read;
    const char* word;
    const char* rest;
};

TEST(StringScannerTest, ReadWordStopsAtADelimiter) {
    const WordCase cases[] = {
        {"word then blank",        "rom=cdi.rom base", nullptr, true,  "rom=cdi.rom", " base" },
        {"word to the end",        "last",             nullptr, true,  "last",        ""      },
        {"at a blank",             " word",            nullptr, false, "",            " word" },
        {"at the end",             "",                 nullptr, false, "",            ""      },
        {"own delimiters",         "a b,c",            ",",     true,  "a b",         ",c"    },
        {"at an own delimiter",    ",c",               ",",     false, "",            ",c"    },
        {"empty set reads it all", "a b",              "",      true,  "a b",         ""      },
        {"no text",                nullptr,            nullptr, false, "",            "<null>"},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        CStringScanner scanner(c.text);
        CStr word("stale");
        EXPECT_EQ(scanner.ReadWord(word, c.delimiters), c.read);
        // A failed read also overwrites the old content, so callers find an empty word and not the
        // previous one.
        EXPECT_STREQ(word.GetText(), c.word);
        EXPECT_EQ(Rest(scanner), c.rest);
    }
}

struct ScanCase {
    const char* name;
    const char* text;
    const char* format;
    bool converted;
    // Expected only when converted is true; in the other rows it is a placeholder.
    unsigned value;
    const char* rest;
};

TEST(StringScannerTest, ConversionsAdvanceByWhatTheyConsumed) {
    const ScanCase cases[] = {
        {"hex value",                    "$1F rest", "$%x",  true,  0x1F, " rest"},
        {"blank at the cursor",          " $1F",     "$%x",  false, 0,    " $1F" },
        {"format starting with a blank", " $1F",     " $%x", true,  0x1F, ""     },
        {"literal after the value",      "12KB,x",   "%uKB", true,  12,   ",x"   },
        {"literal that does not follow", "12MB",     "%uKB", false, 0,    "12MB" },
        {"nothing convertible",          "zz",       "%u",   false, 0,    "zz"   },
        {"end of the text",              "",         "%u",   false, 0,    ""     },
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The calling protocol as written out by callers...
        CStringScanner scanner(c.text);
        unsigned value = 0;
        // ScanFormat runs while the arguments are evaluated, so its preset of the count is in
        // place before sscanf can overwrite it. The count's address goes last, matching the %n
        // appended to the format.
        const int converted = std::sscanf(scanner.GetScanText(), scanner.ScanFormat(c.format),
                                          &value, &CStringScanner::s_scanCount);
        // The 1 leaves out %n, which sscanf does not count. For "12MB" with "%uKB" sscanf still
        // returns 1, but the mismatch at M stops it before %n; the count keeps its preset, which
        // is how the failure shows.
        EXPECT_EQ(scanner.FinishScan(1, converted), c.converted);
        EXPECT_EQ(Rest(scanner), c.rest);
        // A failed scan may already have stored a number, such as 12 from "12MB", so the value
        // means nothing then.
        if (c.converted) {
            EXPECT_EQ(value, c.value);
        }
        // ...and through the helper that makes both calls.
        CStringScanner helper(c.text);
        unsigned helperValue = 0;
        EXPECT_EQ(helper.Scan(c.format, &helperValue), c.converted);
        EXPECT_EQ(Rest(helper), c.rest);
    }
}

TEST(StringScannerTest, MemorySizeFormatsAreTriedInTurn) {
    struct Row {
        const char* text;
        const char* format;
    };
    const Row rows[] = {
        {"$8000", "$%x" },
        {"512KB", "%dKB"},
        {"1.5MB", "%fMB"}
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CStringScanner scanner(r.text);
        unsigned hex = 0;
        int kilobytes = 0;
        float megabytes = 0;
        // Trying formats in turn works because a failed Scan leaves the cursor where it was.
        // "1.5MB" fails "%dKB" at the point after storing 1 in kilobytes, then "%fMB" starts again
        // from the 1. Separate variables keep such leftovers out of the result.
        const char* matched = scanner.Scan("$%x", &hex)          ? "$%x"
                              : scanner.Scan("%dKB", &kilobytes) ? "%dKB"
                              : scanner.Scan("%fMB", &megabytes) ? "%fMB"
                                                                 : "none";
        EXPECT_STREQ(matched, r.format);
        EXPECT_TRUE(scanner.IsAtEnd());
    }
}

TEST(StringScannerTest, PartialConversionLeavesTheCursor) {
    CStringScanner scanner("3,x");
    int a = 0;
    int b = 0;
    // The first number is stored in a before the x stops the second, so outputs can change
    // although the scan fails and the cursor stays.
    EXPECT_FALSE(scanner.Scan("%d,%d", &a, &b));
    EXPECT_EQ(Rest(scanner), "3,x");
    CStringScanner both("3,4;");
    EXPECT_TRUE(both.Scan("%d,%d", &a, &b));
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(Rest(both), ";");
}

TEST(StringScannerTest, ScanFormatAppendsTheCountAndPresetsIt) {
    CStringScanner scanner("12");
    EXPECT_STREQ(scanner.ScanFormat("%d"), "%d%n");
    // No real consumed length is negative, so -1 still being there after sscanf means that %n was
    // not reached.
    EXPECT_EQ(CStringScanner::s_scanCount, -1);

    CStringScanner blank(" 12");
    EXPECT_STREQ(blank.ScanFormat("%d"), "") << "a blank at the cursor converts nothing";
    EXPECT_STREQ(blank.ScanFormat(" %d"), " %d%n");

    CStringScanner none;
    EXPECT_STREQ(none.ScanFormat("%d"), "");
    EXPECT_EQ(CStringScanner::s_scanCount, -2);
    // Expected and actual conversions agree at zero here, yet the scan fails, because a scanner
    // without text has nothing to finish.
    EXPECT_FALSE(none.FinishScan(0, 0));
    EXPECT_EQ(none.GetCursor(), nullptr);
    int value = 0;
    EXPECT_FALSE(none.Scan("%d", &value));
}

TEST(StringScannerTest, IsAtEnd) {
    // Null text and empty text both count as the end, but a remaining blank does not, so trailing
    // blanks have to be skipped before asking.
    EXPECT_TRUE(CStringScanner().IsAtEnd());
    EXPECT_TRUE(CStringScanner("").IsAtEnd());
    EXPECT_FALSE(CStringScanner(" ").IsAtEnd());
    CStringScanner scanner("ab");
    CStr word;
    scanner.ReadWord(word);
    EXPECT_TRUE(scanner.IsAtEnd());
    scanner.SetCursor("x");
    EXPECT_FALSE(scanner.IsAtEnd());
}

} // namespace
