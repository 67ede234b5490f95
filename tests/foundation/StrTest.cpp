/*
 * Checks the reference-counted string CStr, the classes that build text on top of it, and the free
 * functions that estimate and format. A representation's header carries a count and a capacity:
 * copies raise the count, -1 marks a locked buffer or the shared empty representation, and a
 * change to shared text goes to a new buffer. Many tests therefore compare text addresses as well
 * as contents, since equal contents cannot tell sharing from copying. CStringFormatter collects
 * output in a pending buffer with 128 characters of slack and hands it over as a CStr.
 */
#include "foundation/Str.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace {

int RefCount(const CStr& s) { return s.GetHeader()->refCount; }
// Counts the characters that fit, without the terminating NUL: a text of length 6 can have
// capacity 6.
int Capacity(const CStr& s) { return s.GetHeader()->capacity; }

// Wraps the va_list function so that the table of estimates can pass plain arguments.
int Estimate(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int estimate = EstimateFormatLength(format, args);
    va_end(args);
    return estimate;
}

int FormatInto(char* buffer, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = FormatV(buffer, size, format, args);
    va_end(args);
    return written;
}

// Empty results

struct EmptyCase {
    const char* name;
    // A function instead of a finished string, so that each case builds its value under its own
    // trace.
    std::function<CStr()> make;
};

// In each case the string must fall back to the one shared representation and not keep its old
// buffer or a fresh one. Cases that start from abc show that the former text is let go.
TEST(StrTest, EveryEmptyResultUsesTheSharedEmptyRepresentation) {
    const EmptyCase cases[] = {
        {"default",                     [] { return CStr(); }                                 },
        {"null text",                   [] { return CStr(static_cast<const char*>(nullptr)); }},
        {"empty text",                  [] { return CStr(""); }                               },
        {"field of blanks trimmed",     [] { return CStr("   ", 3, true); }                   },
        {"field starting with NUL",     [] { return CStr("\0ab", 3, false); }                 },
        {"field from null",             [] { return CStr(nullptr, 4, false); }                },
        {"assign empty text",
         [] {
             CStr s("abc");
             s.AssignText("");
             return s;
         }                                                                                    },
        {"assign null text",
         [] {
             CStr s("abc");
             s.AssignText(nullptr);
             return s;
         }                                                                                    },
        {"assign zero bytes",
         [] {
             CStr s("abc");
             s.AssignBytes("x", 0);
             return s;
         }                                                                                    },
        {"substring beyond the end",
         [] {
             CStr s;
             s.AssignSubstring(CStr("abc"), 3, 2);
             return s;
         }                                                                                    },
        {"substring of negative start",
         [] {
             CStr s;
             s.AssignSubstring(CStr("abc"), -1, 2);
             return s;
         }                                                                                    },
        {"append nothing to empty",
         [] {
             CStr s;
             s.AppendText("");
             s.AppendBytes("ab", 0);
             return s;
         }                                                                                    },
        {"emptied",
         [] {
             CStr s("abc");
             s.Empty();
             return s;
         }                                                                                    },
        {"format of nothing",
         [] {
             CStr s("abc");
             s.Format("%s", "");
             return s;
         }                                                                                    },
        {"formatter of nothing",
         [] {
             CStringFormatter f;
             f.Printf("%s", "");
             return f.GetText();
         }                                                                                    },
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CStr s = c.make();
        EXPECT_TRUE(s.IsEmptyRepresentation());
        EXPECT_EQ(s.GetLength(), 0);
        EXPECT_STREQ(s.GetText(), "");
        EXPECT_EQ(RefCount(s), -1) << "the empty representation is never counted";
    }
}

// Fields

struct FieldCase {
    const char* name;
    const char* bytes;
    // Number of bytes offered, which may reach past a NUL in the middle; a negative one gives the
    // empty string.
    int n;
    bool trim;
    const char* expected;
};

TEST(StrTest, FieldsTrimBlanksThenCutAtTheFirstNul) {
    // Trimming looks at the end of all n bytes first. In the third row the last byte is d, so
    // nothing is trimmed, and the cut at the NUL then leaves ab with its two blanks.
    const FieldCase cases[] = {
        {"two letters and two blanks",      "ab  ",     4,  true,  "ab"  },
        {"blanks kept without trim",        "ab  ",     4,  false, "ab  "},
        {"cut at NUL comes after trimming", "ab  \0cd", 7,  true,  "ab  "},
        {"only n bytes taken",              "abcdef",   3,  false, "abc" },
        {"trim stops at a non-blank",       " a b ",    5,  true,  " a b"},
        {"tabs are not trimmed",            "ab\t",     3,  true,  "ab\t"},
        {"negative count",                  "abc",      -2, false, ""    },
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CStr constructed(c.bytes, c.n, c.trim);
        EXPECT_STREQ(constructed.GetText(), c.expected);
        EXPECT_EQ(constructed.GetLength(), int(std::strlen(c.expected)));
        CStr assigned("previous text");
        assigned.AssignField(c.bytes, c.n, c.trim);
        EXPECT_STREQ(assigned.GetText(), c.expected);
    }
}

// Sharing and copy-on-write

TEST(StrTest, CopiesShareUntilOneIsAssigned) {
    CStr a("hello");
    CStr b(a);
    EXPECT_EQ(a.GetText(), b.GetText());
    // The count follows the holders: a and b make 2, c makes 3, b leaving for its own text gives 2
    // again and c emptied leaves 1.
    EXPECT_EQ(RefCount(a), 2);

    CStr c;
    c = a;
    EXPECT_EQ(RefCount(a), 3);

    b.AssignText("world");
    EXPECT_STREQ(a.GetText(), "hello");
    EXPECT_STREQ(b.GetText(), "world");
    EXPECT_NE(a.GetText(), b.GetText());
    EXPECT_EQ(RefCount(a), 2);

    const CStr& same = c;
    c = same; // same representation: nothing happens
    EXPECT_EQ(RefCount(a), 2);
    c.Empty();
    EXPECT_EQ(RefCount(a), 1);
}

TEST(StrTest, LockedStringsAreCopiedNotShared) {
    CStr locked("abcdef");
    // While the lock is held the owner may write through this pointer, so a copy that shared the
    // buffer would change along with it. Copies made now get their own buffer with a count of 1.
    char* buffer = locked.LockBuffer(6);
    buffer[0] = 'X';

    const CStr copy(locked);
    EXPECT_NE(copy.GetText(), locked.GetText());
    EXPECT_STREQ(copy.GetText(), "Xbcdef");
    EXPECT_EQ(RefCount(copy), 1);
    EXPECT_EQ(Capacity(copy), 6);

    CStr assigned("other");
    assigned = locked;
    EXPECT_NE(assigned.GetText(), locked.GetText());
    EXPECT_STREQ(assigned.GetText(), "Xbcdef");
    EXPECT_EQ(RefCount(locked), -1) << "the writer keeps its lock";

    locked.UnlockBuffer(6);
    EXPECT_EQ(RefCount(locked), 1);
}

TEST(StrTest, CopyOfShortLockedTextGetsTheMinimumCapacity) {
    CStr locked("ab");
    locked.LockBuffer(2);
    const CStr copy(locked);
    // Two characters would do, but a new buffer has room for at least three.
    EXPECT_EQ(Capacity(copy), 3);
    EXPECT_STREQ(copy.GetText(), "ab");
    locked.UnlockBuffer(2);
}

TEST(StrTest, MovesLeaveTheSourceEmpty) {
    CStr a("moved text");
    // The address is remembered to follow one buffer from a to b to c; the text must not be copied
    // on the way.
    const char* text = a.GetText();
    CStr b(std::move(a));
    EXPECT_EQ(b.GetText(), text);
    EXPECT_TRUE(a.IsEmptyRepresentation()); // NOLINT: checking the moved-from state
    CStr c("x");
    c = std::move(b);
    EXPECT_EQ(c.GetText(), text);
    EXPECT_EQ(RefCount(c), 1);
}

TEST(StrTest, AssignBytesReusesAnUnsharedBufferThatIsLargeEnough) {
    CStr s("abcdef");
    const char* buffer = s.GetText();
    // Three bytes fit the capacity of 6 and nobody else holds the buffer, so it is written in
    // place and its capacity stays.
    s.AssignBytes("xyz", 3);
    EXPECT_EQ(s.GetText(), buffer);
    EXPECT_STREQ(s.GetText(), "xyz");
    EXPECT_EQ(Capacity(s), 6);

    s.AssignBytes("1234567", 7); // too big: new exact buffer
    EXPECT_NE(s.GetText(), buffer);
    EXPECT_EQ(Capacity(s), 7);

    CStr shared(s);
    // Two bytes would fit the 7, but shared holds the buffer as well; s moves to a new one of the
    // minimum capacity 3.
    s.AssignBytes("ab", 2); // shared: never written in place
    EXPECT_STREQ(shared.GetText(), "1234567");
    EXPECT_STREQ(s.GetText(), "ab");
    EXPECT_EQ(Capacity(s), 3);
}

TEST(StrTest, AssignFromOwnTextWorks) {
    CStr s("abcdef");
    // The source lies inside the buffer being written, so the bytes have to survive the overlap:
    // from abcdef, offset 2 and count 3 give cde.
    s.AssignBytes(s.GetText() + 2, 3);
    EXPECT_STREQ(s.GetText(), "cde");
    s.AssignSubstring(s, 1, 5);
    EXPECT_STREQ(s.GetText(), "de");
    CStr big("xy");
    big.AssignField(big.GetText(), 2, false);
    EXPECT_STREQ(big.GetText(), "xy");
}

// Substrings

struct SubstringCase {
    const char* name;
    const char* target;
    const char* source;
    int start;
    int count;
    const char* assigned;
    const char* appended;
};

// The count is clamped to what follows the start: in the row with the clamped tail, 5 - 3 = 2
// characters are left of the 10 asked for. A start outside the text or a count of zero or less
// selects nothing, which empties the target on assignment and leaves it alone on appending.
TEST(StrTest, SubstringsClampToTheSource) {
    const SubstringCase cases[] = {
        {"whole text",           "T", "hello", 0,  5,  "hello", "Thello"},
        {"count beyond the end", "T", "hello", 0,  99, "hello", "Thello"},
        {"middle",               "T", "hello", 1,  3,  "ell",   "Tell"  },
        {"tail clamped",         "T", "hello", 3,  10, "lo",    "Tlo"   },
        {"start at the end",     "T", "hello", 5,  1,  "",      "T"     },
        {"start beyond the end", "T", "hello", 9,  1,  "",      "T"     },
        {"zero count",           "T", "hello", 1,  0,  "",      "T"     },
        {"negative count",       "T", "hello", 1,  -4, "",      "T"     },
        {"negative start",       "T", "hello", -1, 2,  "",      "T"     },
        {"empty target assigns", "",  "hello", 2,  2,  "ll",    "ll"    },
    };
    for (const SubstringCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CStr source(c.source);
        CStr assigned(c.target);
        assigned.AssignSubstring(source, c.start, c.count);
        EXPECT_STREQ(assigned.GetText(), c.assigned);
        CStr appended(c.target);
        appended.AppendSubstring(source, c.start, c.count);
        EXPECT_STREQ(appended.GetText(), c.appended);
    }
}

TEST(StrTest, WholeSubstringSharesTheSource) {
    const CStr source("shared");
    CStr s;
    // The count of 100 clamps to 6, and a range that covers the whole source is shared, not
    // copied.
    s.AssignSubstring(source, 0, 100);
    EXPECT_EQ(s.GetText(), source.GetText());
}

// Appending

TEST(StrTest, AppendsGrowExactly) {
    CStr s("ab");
    // Each append that needs room makes the capacity equal to the new length, with no spare: 2 + 3
    // = 5, then 6, then 8.
    s.AppendText("cde");
    EXPECT_STREQ(s.GetText(), "abcde");
    EXPECT_EQ(Capacity(s), 5);
    s.AppendChar('f');
    EXPECT_EQ(Capacity(s), 6);
    s.AppendBytes("gh\0ij", 5); // cut at the NUL
    EXPECT_STREQ(s.GetText(), "abcdefgh");
    EXPECT_EQ(s.GetLength(), 8);
    EXPECT_EQ(Capacity(s), 8);
    s.AppendText(nullptr);
    s.AppendBytes(nullptr, 3);
    s.AppendBytes("xyz", -1);
    EXPECT_STREQ(s.GetText(), "abcdefgh");
}

TEST(StrTest, AppendToEmptySharesTheSource) {
    const CStr source("abc");
    CStr s;
    s.Append(source);
    EXPECT_EQ(s.GetText(), source.GetText());
    EXPECT_EQ(RefCount(source), 2);
}

TEST(StrTest, AppendNeverChangesASharedCopy) {
    CStr a("base");
    const CStr b(a);
    a.Append(CStr("-more"));
    EXPECT_STREQ(a.GetText(), "base-more");
    EXPECT_STREQ(b.GetText(), "base");
}

TEST(StrTest, AppendingAStringToItselfDoublesIt) {
    CStr s("abc");
    // Here the argument is the target itself, and below it points into the target's own text.
    // Growing must not release the old buffer before its characters are copied: the text becomes
    // 6, then 9, then 11 characters long.
    s.Append(s);
    EXPECT_STREQ(s.GetText(), "abcabc");
    s.AppendText(s.GetText() + 3);
    EXPECT_STREQ(s.GetText(), "abcabcabc");
    s.AppendSubstring(s, 6, 2);
    EXPECT_STREQ(s.GetText(), "abcabcabcab");
}

TEST(StrTest, AppendCharMayStoreANul) {
    CStr s("ab");
    // AppendBytes stops at a NUL, while AppendChar stores it and counts it in the length.
    s.AppendChar('\0');
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(s.GetText()[2], '\0');
}

// Buffer lock

TEST(StrTest, LockBufferKeepsAFittingUnsharedRepresentation) {
    CStr s("abcde");
    const char* original = s.GetText();
    EXPECT_EQ(Capacity(s), 5);

    // Capacity 5 covers the 2 asked for and the buffer is unshared, so the lock keeps the address
    // and sets the count to -1.
    char* buffer = s.LockBuffer(2);
    EXPECT_EQ(buffer, original);
    EXPECT_EQ(RefCount(s), -1);
    s.UnlockBuffer(2);
    EXPECT_STREQ(s.GetText(), "ab");
    EXPECT_EQ(RefCount(s), 1);

    // Ten characters exceed the capacity of 5: the two current characters move to a new buffer,
    // and pointers into the old one are no longer valid.
    buffer = s.LockBuffer(10);
    EXPECT_NE(buffer, original);
    EXPECT_EQ(Capacity(s), 10);
    EXPECT_STREQ(buffer, "ab");
    std::memcpy(buffer + 2, "cdefghij", 8);
    s.UnlockBuffer(10);
    EXPECT_STREQ(s.GetText(), "abcdefghij");
}

TEST(StrTest, LockBufferOfASharedStringCopiesAndCutsTheText) {
    CStr a("abcdef");
    const CStr b(a);
    // The size asked for also cuts the text when a copy is made: only 3 of the 6 characters go
    // over, and b is left as sole holder of the original.
    char* buffer = a.LockBuffer(3);
    EXPECT_NE(buffer, b.GetText());
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(a.GetLength(), 3);
    EXPECT_EQ(Capacity(a), 3);
    EXPECT_EQ(RefCount(b), 1);
    a.UnlockBuffer(3);
    EXPECT_STREQ(b.GetText(), "abcdef");
}

TEST(StrTest, LockBufferOfTheEmptyStringAllocates) {
    CStr s;
    // Even a lock for 0 characters needs a buffer of its own, because the shared empty
    // representation must not be written to.
    char* buffer = s.LockBuffer(0);
    EXPECT_FALSE(s.IsEmptyRepresentation());
    EXPECT_EQ(Capacity(s), 3);
    std::memcpy(buffer, "xyz", 3);
    s.UnlockBuffer(3);
    EXPECT_STREQ(s.GetText(), "xyz");
}

TEST(StrTest, UnlockBufferAboveTheCapacityOnlyUnlocks) {
    CStr s("abc");
    s.LockBuffer(3);
    // Length 4 does not fit the capacity of 3, so it is ignored and the length stays, but the lock
    // is still released.
    s.UnlockBuffer(4);
    EXPECT_EQ(RefCount(s), 1);
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_STREQ(s.GetText(), "abc");
}

TEST(StrTest, UnlockBufferOfAnUnlockedStringChangesNothing) {
    CStr s("abc");
    const CStr shared(s);
    // Without a lock the call is ignored: the length is not cut to 1, which would also alter the
    // other holder's text.
    s.UnlockBuffer(1);
    EXPECT_EQ(RefCount(s), 2);
    EXPECT_EQ(s.GetLength(), 3);
    CStr empty;
    // The empty representation has the count -1 just as a locked string does, yet unlocking must
    // not treat it as one.
    empty.UnlockBuffer(0);
    EXPECT_TRUE(empty.IsEmptyRepresentation());
}

TEST(StrTest, UnlockKeepsEmbeddedNuls) {
    CStr s;
    char* buffer = s.LockBuffer(7);
    std::memcpy(buffer, "one\0two", 7);
    s.UnlockBuffer(7);
    EXPECT_EQ(s.GetLength(), 7);
    // Eight bytes take in the NUL that UnlockBuffer puts after the seventh.
    EXPECT_EQ(std::memcmp(s.GetText(), "one\0two\0", 8), 0);
}

TEST(StrTest, ComparisonUsesTheWholeLength) {
    EXPECT_TRUE(CStr("abc") == CStr("abc"));
    EXPECT_FALSE(CStr("abc") == CStr("abd"));
    EXPECT_FALSE(CStr("ab") == CStr("abc"));
    EXPECT_TRUE(CStr("abc") == "abc");
    EXPECT_FALSE(CStr("abc") == "ab");
    EXPECT_TRUE(CStr() == static_cast<const char*>(nullptr));
    CStr withNul("ab");
    withNul.AppendChar('\0');
    // Length 3 against 2: the stored NUL counts, even though strcmp would call the texts equal.
    EXPECT_FALSE(withNul == "ab");
}

// Formatting

// Each formatter, each with formats that the estimate underrates on 64-bit hosts.
// Formats over an existing text, through the va_list form.
CStr Formatted(const char* format, ...) ORVANE_PRINTF(1, 2);
CStr Formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    CStr s("previous");
    s.FormatV(format, args);
    va_end(args);
    return s;
}

// Formats that the estimate underrates on 64-bit hosts, or leaves to the formatting.
TEST(StrTest, FormattingNeverOverflowsTheEstimate) {
    const std::string longText(1000, 'x');
    const std::wstring wideText(300, L'w');
    const std::string narrowText(300, 'w');
    char pointer[64];
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(&pointer));
    // Long has 64 bits on some hosts and 32 on others, which changes the expected digits below.
    const bool wide = sizeof(long) == 8;

    struct Row {
        const char* name;
        CStr result;
        std::string expected;
    };
    const std::string longMinimum = std::to_string(LONG_MIN);
    const std::string bracketedText = "[" + longText + "]";
    const std::string longLongMinimum = std::to_string(LLONG_MIN) + "!";
    const std::string sizeMaximum = std::to_string(~size_t(0));
    const std::string longRange = std::to_string(LONG_MAX) + "/" + std::to_string(LONG_MIN);
    const char* allOnes = wide ? "ffffffffffffffff|ffffffffffffffff" : "ffffffff|ffffffff";
    // 64 one bits need 22 octal digits and 32 need 11; the hash flag puts a 0 in front.
    const char* octalOnes = wide ? "01777777777777777777777" : "037777777777";
    // Version 14 of clang-format fails to align this table.
    // clang-format off
    const Row rows[] = {
        {"long minimum",        Formatted("%ld", LONG_MIN),                     longMinimum          },
        {"long hex",            Formatted("%lx|%lx", ~0ul, ~0ul),               allOnes              },
        {"long long",           Formatted("%lld%s", LLONG_MIN, "!"),            longLongMinimum      },
        {"octal with hash",     Formatted("%#lo", ~0ul),                        octalOnes            },
        {"size_t",              Formatted("%zu", ~size_t(0)),                   sizeMaximum          },
        {"negative star width", Formatted("%*d|", -20, 7),                      "7                   |"},
        {"long text",           Formatted("[%s]", longText.c_str()),            bracketedText        },
        {"pointer",             Formatted("%p", static_cast<void*>(&pointer)),  pointer              },
        {"wide text",           Formatted("%ls", wideText.c_str()),             narrowText           },
        {"format str",          CFormatStr("%ld/%ld", LONG_MAX, LONG_MIN),      longRange            },
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(std::string(r.result.GetText()), r.expected);
        EXPECT_EQ(r.result.GetLength(), int(r.expected.size()));
        EXPECT_LE(r.result.GetLength(), Capacity(r.result));
    }
}

TEST(StrTest, FormatReplacesTheTextAndMayUseIt) {
    CStr s("abc");
    // The arguments point into the text being replaced, so it has to live until the formatting is
    // done.
    s.Format("%s-%s-%d", s.GetText(), s.GetText(), 42);
    EXPECT_STREQ(s.GetText(), "abc-abc-42");
    const CStr shared(s);
    s.Format("%c", 'z');
    EXPECT_STREQ(s.GetText(), "z");
    EXPECT_STREQ(shared.GetText(), "abc-abc-42");
}

TEST(StrTest, FormatReservesTheEstimate) {
    CStr s;
    s.Format("%5.2f", 1.5);
    EXPECT_STREQ(s.GetText(), " 1.50");
    // The f conversion is estimated at 350 plus its precision, here 2. The capacity stays at that,
    // though the text takes 5 characters.
    EXPECT_EQ(Capacity(s), 352);
}

TEST(StrTest, FormatStrBuildsFromVaList) {
    const auto build = [](const char* format, ...) {
        va_list args;
        va_start(args, format);
        CFormatStr s;
        s.ConstructV(format, args);
        va_end(args);
        return CStr(s);
    };
    EXPECT_STREQ(build("%s=%03d", "x", 7).GetText(), "x=007");
    EXPECT_STREQ(CFormatStr("Error %d: %s", 5, "disc").GetText(), "Error 5: disc");
}

// The estimate

struct EstimateCase {
    const char* name;
    int estimate;
    int expected;
};

// The first row adds 352 for the number, 1 for X and 3 for abc. For an int, a width or precision
// counts only when larger than the default, as 20 is against 11. For text a precision counts in
// place of the length, so 9 stands for abc. Arguments must be taken at their right size, or the
// text after a long long would be read from the wrong place; that row gives 22 + 3 = 25.
TEST(StrTest, EstimateFormatLengthFollowsItsTable) {
    int dummy = 0;
    // Version 14 of clang-format fails to align this table.
    // clang-format off
    const EstimateCase cases[] = {
        {"f with width and precision, a char, s",   Estimate("%5.2fX%s", 1.0, "abc"),            356},
        {"percent sign takes no argument",          Estimate("%%%s", "abcd"),                    5  },
        {"s with precision shorter than the text",  Estimate("%.3s", "abcdef"),                  3  },
        {"s with precision beyond its NUL",         Estimate("%.9s", "abc"),                     9  },
        {"s wider than its text",                   Estimate("%8s", "abc"),                      8  },
        {"plain int",                               Estimate("%d", 1),                           11 },
        {"short int",                               Estimate("%hx", 1),                          6  },
        {"int with larger precision",               Estimate("%.20d", 1),                        20 },
        {"int with larger width",                   Estimate("%15u", 1u),                        15 },
        {"hash adds two",                           Estimate("%#x", 1),                          13 },
        {"char",                                    Estimate("%c", 'a'),                         1  },
        {"e conversion",                            Estimate("%e", 1.0),                         134},
        {"g with precision",                        Estimate("%.3g", 1.0),                       131},
        {"f default precision",                     Estimate("%f", 1.0),                         356},
        {"pointer",                                 Estimate("%p", &dummy),                      32 },
        {"n counts nothing",                        Estimate("ab%n", &dummy),                    2  },
        {"star width and precision",                Estimate("%*.*s", 10, 2, "abcdef"),          10 },
        {"star precision above width",              Estimate("%*.*d", 2, 30, 1),                 30 },
        {"unknown conversion counts nothing",       Estimate("a%yb"),                            2  },
        {"format ending in a percent sign",         Estimate("abc%"),                            3  },
        {"null text argument",                      Estimate("%s", static_cast<char*>(nullptr)), 6  },
        {"long long keeps later arguments in step", Estimate("%lld%s", 1ll, "abc"),              25 },
        {"null format",                             Estimate(nullptr),                           0  },
    };
    // clang-format on
    for (const EstimateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.estimate, c.expected);
    }
    // An l modifier follows the size of long: 22 for eight bytes, otherwise the 11 of an int.
    EXPECT_EQ(Estimate("%ld", 1l), sizeof(long) == 8 ? 22 : 11);
}

TEST(StrTest, FreeFormatVIsBounded) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // The result is the 3 characters written, where snprintf would return the 6 that the whole
    // text needs.
    EXPECT_EQ(FormatInto(buffer, 4, "%s", "abcdef"), 3);
    EXPECT_STREQ(buffer, "abc");
    // Three characters and the NUL use up the four bytes; the fifth must be untouched.
    EXPECT_EQ(buffer[4], '#');
    EXPECT_EQ(FormatInto(buffer, 8, "%d", 42), 2);
    EXPECT_STREQ(buffer, "42");
    EXPECT_EQ(FormatInto(buffer, 0, "%d", 42), 0);
}

// The output builder

TEST(StrTest, FormatterAppendsIntoOneBufferWithSlack) {
    CStringFormatter f(CStr("ab"));
    f.PutChar('c');
    const CStr first = f.GetText();
    EXPECT_STREQ(first.GetText(), "abc");
    // Two characters present, one asked for, and the slack of 128.
    EXPECT_EQ(Capacity(first), 2 + 1 + 128);

    f.Printf("%d", 12345); // shared with 'first': the next reservation copies
    f.PutChar('!');
    EXPECT_EQ(f.GetLength(), 9);
    const CStr second = f.CopyText();
    EXPECT_STREQ(second.GetText(), "abc12345!");
    EXPECT_STREQ(first.GetText(), "abc");
    // Length 3, the 11 estimated for an int and the slack; the 5 digits and the exclamation mark
    // fit without another buffer.
    EXPECT_EQ(Capacity(second), 3 + 11 + 128);
}

TEST(StrTest, FormatterReusesThePendingBufferUntilItRunsShort) {
    CStringFormatter f;
    f.Reserve(10);
    const int room = 10 + 128;
    for (int i = 0; i < room; ++i) {
        f.PutChar('a');
    }
    EXPECT_EQ(f.GetLength(), room);
    f.PutChar('b'); // runs short: flushes, relocks with new slack
    EXPECT_EQ(f.GetLength(), room + 1);
    const CStr text = f.GetText();
    EXPECT_EQ(text.GetLength(), room + 1);
    // The new buffer is sized for the 138 characters present, the one asked for and fresh slack,
    // 267 in all.
    EXPECT_EQ(Capacity(text), room + 1 + 128);
    EXPECT_EQ(text.GetText()[room], 'b');
}

TEST(StrTest, FormatterPrintfGrowsPastTheEstimate) {
    const std::wstring wideText(300, L'w');
    CStringFormatter f;
    f.PutChar('<');
    // Repeats the long conversion so that room also has to be found with earlier output already in
    // the builder; that output must be kept.
    for (int i = 0; i < 3; ++i) {
        f.Printf("%ls|%ld,", wideText.c_str(), LONG_MIN);
    }
    f.PutChar('>');
    std::string expected = "<";
    for (int i = 0; i < 3; ++i) {
        expected += std::string(300, 'w') + "|" + std::to_string(LONG_MIN) + ",";
    }
    expected += ">";
    EXPECT_EQ(f.GetLength(), int(expected.size()));
    EXPECT_EQ(std::string(f.GetText().GetText()), expected);
}

TEST(StrTest, FormatterFlushReportsThePendingLength) {
    CStringFormatter f(CStr("xy"));
    EXPECT_EQ(f.Flush(), 0) << "nothing pending";
    f.Printf("%s", "z");
    EXPECT_EQ(f.GetLength(), 3);
    // Flush returns the whole length of the text, xy and z, not only what was added since.
    EXPECT_EQ(f.Flush(), 3);
    EXPECT_EQ(f.Flush(), 0);
    EXPECT_EQ(f.GetLength(), 3);
}

TEST(StrTest, FormatterClearStartsAgainWithAPendingBufferOrWithout) {
    const CStr initial("shared");
    CStringFormatter f(initial);
    f.Printf("%s", " and more");
    f.Clear();
    EXPECT_EQ(f.GetLength(), 0);
    EXPECT_STREQ(initial.GetText(), "shared") << "the text it started from is not touched";
    f.Printf("%d", 7);
    EXPECT_EQ(f.GetText(), CStr("7"));
    f.Clear();
    f.Clear();
    EXPECT_EQ(f.GetText(), CStr(""));
}

TEST(StrTest, FormatterLeavesTheInitialTextUnchanged) {
    const CStr initial("start");
    {
        CStringFormatter f(initial);
        // The builder holds the initial text by sharing, so its first output has to go to a copy.
        EXPECT_EQ(RefCount(initial), 2);
        f.Printf("%s", " more");
        EXPECT_STREQ(initial.GetText(), "start");
        // Destroyed with a pending buffer: the buffer is discarded.
    }
    EXPECT_EQ(RefCount(initial), 1);
}

struct EscapeCase {
    const char* name;
    const char* text;
    // Bytes of the source to look at, not the length after escaping.
    int n;
    const char* expected;
};

TEST(StrTest, AppendEscapedEscapesAmpersandAndAngleBrackets) {
    // In the row ending at a NUL, n is 4 but the scan stops at index 2, so the closing bracket is
    // not written.
    const EscapeCase cases[] = {
        {"negative count",         "a&b",    -1, ""                },
        {"zero count",             "a&b",    0,  ""                },
        {"null text",              nullptr,  4,  ""                },
        {"one of each",            "a&b<c>", 6,  "a&amp;b&lt;c&gt;"},
        {"count cuts the text",    "a&b<c>", 2,  "a&amp;"          },
        {"ends at a NUL within n", "<x\0>",  4,  "&lt;x"           },
        {"quotes stay",            "\"'",    2,  "\"'"             },
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CStringFormatter f(CStr("="));
        f.AppendEscaped(c.text, c.n);
        const CStr text = f.GetText();
        EXPECT_EQ(std::string(text.GetText()), std::string("=") + c.expected);
    }
    CStringFormatter sized;
    sized.AppendEscaped("a&b<c>", 6);
    // 1 + 5 + 1 + 4 + 1 + 4: an ampersand grows to 5 characters, an angle bracket to 4.
    EXPECT_EQ(sized.GetLength(), 16);
}

} // namespace
