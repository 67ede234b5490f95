/*
 * Exercises CValues, an ordered list of named values with flag bits, and its expansion of
 * references inside text. SetValue fills the list, and lookups by name or pattern, access by index
 * and Expand read from it. Entries keep their position for as long as the list lives, even after
 * Remove, so several tests check slots by index. The expansion tests build their reference text
 * with small helpers and compare the result as a string.
 */
#include "foundation/Values.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Separate bits, so that an entry can carry several of them at once and a test can ask for one
// alone.
constexpr int32_t kFromIni = 0x1;
constexpr int32_t kFromCommandLine = 0x2;
constexpr int32_t kFromBuildFile = 0x4;

// "v<i>"; built with snprintf since GCC 12 misreads the string concatenation at -O3.
std::string NumberedName(int i) {
    // The longest result, "v-2147483648", takes 12 characters and a terminator, so 16 bytes hold
    // any 32-bit int.
    char name[16];
    std::snprintf(name, sizeof name, "v%d", i);
    return name;
}

// Lists the names in slot order. A removed entry shows up as an empty string rather than being
// skipped, which lets a test see the slots themselves.
std::vector<std::string> Names(const CValues& values) {
    std::vector<std::string> names;
    for (int i = 0; i < values.GetCount(); ++i) {
        names.emplace_back(values.GetNameAt(i).GetText());
    }
    return names;
}

TEST(ValuesTest, SetValueKeepsOneEntryPerNameAndJoinsTheFlags) {
    CValues values;
    values.SetValue("ntsc", CStr("1"), kFromIni);
    values.SetValue("pal", CStr(""), 0);
    // Setting a known name again replaces the value in place and ORs the flags: 0x1 and 0x2 give
    // 0x3 in slot 0, and the count stays at 2.
    values.SetValue("ntsc", CStr("2"), kFromCommandLine);
    EXPECT_EQ(values.GetCount(), 2);
    EXPECT_STREQ(values.GetValue("ntsc").GetText(), "2");
    EXPECT_TRUE(values.TestFlagsAt(0, kFromIni));
    EXPECT_TRUE(values.TestFlagsAt(0, kFromCommandLine));
    EXPECT_FALSE(values.TestFlagsAt(0, kFromBuildFile));
    values.SetValue("ntsc", CStr("3"), 0);
    EXPECT_TRUE(values.TestFlagsAt(0, kFromIni)) << "flags are never cleared by a later call";
    EXPECT_TRUE(values.Contains("pal")) << "an empty value counts as present";
}

TEST(ValuesTest, SetValueIgnoresPatternsAndEmptyNames) {
    CValues values;
    // A name with a wildcard, an empty name and null are all refused without an error: the count
    // simply stays at 0.
    for (const char* name : {"boot*", "a?c", "*", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(name != nullptr ? name : "null");
        values.SetValue(name, CStr("x"), kFromIni);
        EXPECT_EQ(values.GetCount(), 0);
    }
}

TEST(ValuesTest, SetValueSharesTheValue) {
    const CStr path("roms/cdi605.rom");
    CValues values;
    values.SetValue("rom", path, 0);
    // Both sides are char pointers, so this compares addresses, not text. It holds only while the
    // list shares the string's buffer instead of copying the characters.
    EXPECT_EQ(values.GetValue("rom").GetText(), path.GetText());
}

TEST(ValuesTest, FindTakesTheQueryAsPatternAndTheLastMatchWins) {
    CValues values;
    values.SetValue("bootverbose", CStr("v"), 0);
    values.SetValue("bootshell", CStr("s"), 0);
    values.SetValue("ntsc", CStr("n"), 0);
    struct Row {
        const char* query;
        const char* value; // null: not found
    };
    // The query is the pattern and the stored names are the text. "boot*" matches slots 0 and 1
    // and returns the later one, "s", while "*" matches all three and returns "n". Without a
    // wildcard the whole name must match, so "boot" finds nothing.
    const Row rows[] = {
        {"boot*",       "s"    },
        {"bootverbose", "v"    },
        {"boot",        nullptr},
        {"*",           "n"    },
        {"?tsc",        "n"    },
        {"NTSC",        nullptr},
        {"",            nullptr},
        {"bootverbos?", "v"    },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.query);
        const ValueEntry* entry = values.Find(r.query);
        EXPECT_EQ(values.Contains(r.query), r.value != nullptr);
        if (r.value == nullptr) {
            EXPECT_EQ(entry, nullptr);
            EXPECT_TRUE(values.GetValue(r.query).IsEmptyRepresentation());
        } else {
            // Fatal, because the next line reads through the pointer.
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry->value.GetText(), r.value);
            EXPECT_STREQ(values.GetValue(r.query).GetText(), r.value);
        }
    }
    EXPECT_EQ(values.Find(nullptr), nullptr);
}

TEST(ValuesTest, RemoveKeepsTheSlotAndANewSetAppends) {
    CValues values;
    values.SetValue("a", CStr("1"), kFromIni);
    values.SetValue("b", CStr("2"), kFromIni);
    // Removal empties the name and clears the flags but leaves the slot, so the indices of later
    // entries don't shift and the count doesn't drop.
    values.Remove("a");
    EXPECT_FALSE(values.Contains("a"));
    EXPECT_EQ(values.GetCount(), 2);
    EXPECT_TRUE(values.GetNameAt(0).IsEmpty());
    EXPECT_STREQ(values.GetValueAt(0).GetText(), "1") << "the value stays in its slot";
    EXPECT_FALSE(values.TestFlagsAt(0, kFromIni));

    // The emptied slot 0 is not reused: the name comes back as a new entry at index 2, after "b".
    values.SetValue("a", CStr("3"), 0);
    EXPECT_EQ(Names(values), (std::vector<std::string>{"", "b", "a"}));
    EXPECT_STREQ(values.GetValue("a").GetText(), "3");
    EXPECT_FALSE(values.TestFlagsAt(2, kFromIni)) << "the new entry starts without flags";

    values.Remove("b");
    values.Remove("a");
    // MatchWildcard accepts an empty text for "*", so matching by name alone would not rule out
    // these emptied slots. The lookup has to pass over them.
    EXPECT_EQ(values.Find("*"), nullptr) << "removed entries never match";
    values.Remove("missing");
    EXPECT_EQ(values.GetCount(), 3);
}

TEST(ValuesTest, GrowsToTwiceTheCountPlusTwo) {
    CValues values;
    // A full list grows to twice its count plus two: 0 gives 2, 2 gives 6 and 6 gives 14. The
    // steps therefore fall on the first, third and seventh entry.
    const int expectedCapacity[] = {2, 2, 6, 6, 6, 6, 14};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        values.SetValue(NumberedName(i).c_str(), CStr("x"), i);
        EXPECT_EQ(values.GetCapacity(), expectedCapacity[i]);
    }
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(values.GetNameAt(i).GetText(), NumberedName(i));
        // Entry i was stored with flags equal to i, so entry 0 has none. A mask of ~0 is true when
        // any bit is set, not when all are.
        EXPECT_EQ(values.TestFlagsAt(i, ~0), i != 0);
    }
}

TEST(ValuesTest, IndexAccessOutsideTheListIsEmpty) {
    CValues values;
    values.SetValue("a", CStr("1"), kFromIni);
    // The list holds one entry but has capacity 2, so index 1 lies inside the allocation and
    // beyond the count. It must be treated like -1 and 50.
    for (int index : {-1, 1, 50}) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(values.GetNameAt(index).IsEmptyRepresentation());
        EXPECT_TRUE(values.GetValueAt(index).IsEmptyRepresentation());
        EXPECT_FALSE(values.TestFlagsAt(index, ~0));
    }
}

TEST(ValuesTest, CopyAndClear) {
    CValues values;
    values.SetValue("a", CStr("1"), kFromIni);
    values.SetValue("b", CStr("2"), 0);
    // The copy has to survive the Clear that follows, with its values and flags intact.
    CValues copy(values);
    values.Clear();
    EXPECT_EQ(values.GetCount(), 0);
    EXPECT_EQ(values.GetCapacity(), 0);
    EXPECT_FALSE(values.Contains("a"));
    EXPECT_STREQ(copy.GetValue("b").GetText(), "2");
    EXPECT_TRUE(copy.TestFlagsAt(0, kFromIni));
    values.SetValue("c", CStr("3"), 0);
    // Assignment replaces the old content: the former "a" and "b" are gone, not merged with "c".
    copy = values;
    EXPECT_EQ(Names(copy), (std::vector<std::string>{"c"}));
}

// keepUnknown leaves the bare name in place of an unknown reference instead of dropping it.
// dollarForm switches on the $name$ spelling, while $(name) works either way.
struct ExpandCase {
    const char* name;
    const char* text;
    bool keepUnknown;
    bool dollarForm;
    const char* expected;
};

TEST(ValuesTest, ExpandReplacesReferences) {
    CValues values;
    values.SetValue("model", CStr("cdi910"), 0);
    values.SetValue("a(b)", CStr("paren"), 0);
    values.SetValue("rom_cdi910", CStr("found"), 0);
    values.SetValue("bootverbose", CStr("v"), 0);
    values.SetValue("bootshell", CStr("s"), 0);
    values.SetValue("ref", CStr("$(model)"), 0);

    // For "$(rom_$(model))" the inner reference gives cdi910, so the name becomes rom_cdi910 and
    // yields "found". Values are inserted as they are: "$(ref)" gives the text "$(model)" and
    // stops there. Parentheses are counted, so "$(a(b))" looks up "a(b)", and a name that is never
    // closed runs to the end of the text.
    const ExpandCase cases[] = {
        {"dollar names, unknown dropped",      "$model$/$seq$",   false, true,  "cdi910/"   },
        {"dollar names, unknown kept",         "$model$/$seq$",   true,  true,  "cdi910/seq"},
        {"dollar names off",                   "$model$",         false, false, "$model$"   },
        {"parenthesised always",               "x$(model)y",      false, false, "xcdi910y"  },
        {"parenthesised with dollar form",     "$(model)",        false, true,  "cdi910"    },
        {"inner balanced pair is in the name", "$(a(b))",         false, false, "paren"     },
        {"missing closing parenthesis",        "[$(model",        false, false, "[cdi910"   },
        {"nested reference first",             "$(rom_$(model))", false, false, "found"     },
        {"lone dollar at the end is lost",     "abc$",            false, true,  "abc"       },
        {"two dollars make an empty name",     "a$$b",            true,  true,  "ab"        },
        {"plain dollar without dollar form",   "cost $5 $",       false, false, "cost $5 $" },
        {"unknown parenthesised dropped",      "<$(nope)>",       false, false, "<>"        },
        {"unknown parenthesised kept bare",    "<$(nope)>",       true,  false, "<nope>"    },
        {"pattern selects the last match",     "$(boot*)",        false, false, "s"         },
        {"values are not expanded again",      "$(ref)",          false, false, "$(model)"  },
        {"text without references",            "cdisys.bld",      false, true,  "cdisys.bld"},
        {"empty text",                         "",                false, true,  ""          },
        {"null text",                          nullptr,           true,  true,  ""          },
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CStr expanded = values.Expand(c.text, c.keepUnknown, c.dollarForm);
        EXPECT_STREQ(expanded.GetText(), c.expected);
    }
}

// "$($(...$(v)...))" with the given number of references.
std::string NestedReference(int references) {
    std::string text = "v";
    // Each pass wraps the text once more: one reference gives "$(v)" and two give "$($(v))".
    for (int i = 0; i < references; ++i) {
        text.insert(0, "$(");
        text += ")";
    }
    return text;
}

// "$($($(..." with the given number of references that never close.
std::string OpenReferences(int references) {
    std::string text;
    for (int i = 0; i < references; ++i) {
        text += "$(";
    }
    return text;
}

TEST(ValuesTest, ExpandBoundsTheNestingOfNames) {
    CValues values;
    values.SetValue("v", CStr("v"), 0); // every level that expands gives "v" again
    // Without the bound the damaged text took the whole stack, and quadratic time before that.
    struct Row {
        const char* name;
        std::string text;
        const char* expected;
    };
    // At kMaxNesting + 1 references each level still resolves to "v". With one more, the innermost
    // name reached is the literal "$(v)", which is not in the list. It is dropped, the enclosing
    // names become empty, and the result is empty.
    const Row rows[] = {
        {"one reference",                         NestedReference(1),                        "v"},
        {"every nested name up to the limit",     NestedReference(CValues::kMaxNesting + 1), "v"},
        {"a deeper name is looked up as written", NestedReference(CValues::kMaxNesting + 2), "" },
        {"damaged text of many open references",  OpenReferences(100000),                    "" },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(values.Expand(r.text.c_str(), false, false).GetText(), r.expected);
    }
}

} // namespace
