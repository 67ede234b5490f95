/*
 * Exercises the wildcard matcher and the check for wildcard characters. The matcher walks pattern
 * and text once from left to right: a star skips text up to the first occurrence of the pattern
 * character after it, and that choice is never revisited. The tables fix the results that follow
 * from this, including those where a backtracking matcher would answer differently.
 */
#include "foundation/Wildcard.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
    const char* name;
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(WildcardTest, MatchWildcardTakesOneForwardPass) {
    // In "cdi.605.rom" the star stops at the first dot, then "r" meets "6" and the match fails.
    // Likewise "a*c" stops at the first "c" of "abcbc" and leaves "bc" over. The character after a
    // star is taken literally even if it is a wildcard, so "*?" needs a real question mark and
    // "a**" a real star.
    const MatchCase cases[] = {
        {"extension after one dot",            "*.rom",       "cdi605.rom",      true },
        {"earlier dot is taken, no backtrack", "*.rom",       "cdi.605.rom",     false},
        {"star alone accepts anything",        "*",           "anything at all", true },
        {"star alone accepts the empty text",  "*",           "",                true },
        {"question mark and a star",           "?mpeg*.rom",  "xmpeg22.rom",     true },
        {"question mark needs a character",    "?mpeg*.rom",  "mpeg22.rom",      false},
        {"star matching nothing before text",  "cdi*.rom",    "cdi.rom",         true },
        {"final question mark needs one more", "cdi?",        "cdi",             false},
        {"final question mark takes one",      "cdi?",        "cdi1",            true },
        {"final question mark takes only one", "cdi?",        "cdi12",           false},
        {"literal equality",                   "bootverbose", "bootverbose",     true },
        {"case-sensitive",                     "NTSC",        "ntsc",            false},
        {"text longer than the pattern",       "boot",        "bootshell",       false},
        {"trailing star prefix match",         "boot*",       "bootshell",       true },
        {"empty pattern, empty text",          "",            "",                true },
        {"empty pattern, some text",           "",            "a",               false},
        {"star before a missing character",    "*x",          "abc",             false},
        {"star then question mark is literal", "*?",          "abc",             false},
        {"star then literal question mark",    "*?",          "ab?",             true },
        {"character after star ends the text", "a*c",         "abcbc",           false},
        {"second star is literal",             "a**",         "a*",              true },
        {"second star is not a wildcard",      "a**",         "a*b",             false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.matches);
    }
}

TEST(WildcardTest, NullCountsAsEmpty) {
    // Null stands for the empty string on either side, so it matches whatever "" would match and
    // nothing more.
    EXPECT_TRUE(MatchWildcard(nullptr, ""));
    EXPECT_TRUE(MatchWildcard("*", nullptr));
    EXPECT_FALSE(MatchWildcard("a", nullptr));
}

TEST(WildcardTest, HasWildcardLooksForStarAndQuestionMark) {
    // Brackets are ordinary characters here, unlike in shell patterns, so "[x]" must report no
    // wildcard.
    const struct {
        const char* text;
        bool has;
    } cases[] = {
        {"plain", false},
        {"a*",    true },
        {"?b",    true },
        {"",      false},
        {"[x]",   false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HasWildcard(c.text), c.has);
    }
    EXPECT_FALSE(HasWildcard(nullptr));
}

} // namespace
