/*
 * Checks the rule text that recognises ROM images by their modules. Rule text goes through a
 * string stream into CTypeRules::Parse, List builds a module list in memory, and FindMatch or
 * CTypeRule::Match decides whether a rule fits. The table rows run through Match, which builds
 * rules and modules afresh, so no row depends on another. The later tests inspect parsed
 * conditions, rules that refer to other rules, and the messages given on the way. Those messages
 * are seen only while a CapturedMessages exists, so it has to be created before the parse or match
 * it observes.
 */
#include "driver/TypeRules.h"

#include "ScratchDir.h"
#include "driver/RomModules.h"
#include "foundation/Serial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One module of a test image. The rows fill it by position, so the order of the fields is part of
// the table: {"kernel", 12, 1, 3} sets edition 3 and leaves offset, size and crc at their
// defaults. Moving or inserting a field would silently change the meaning of those rows.
struct Module {
    const char* name;
    uint8_t type = 12;
    uint8_t revision = 1;
    uint16_t edition = 1;
    // 0 does not mean address 0 here: List then places the module right after the one before it.
    uint32_t offset = 0;
    uint32_t size = 0x100;
    uint32_t crc = 0x123456;
};

// Builds the list in the given order, which matters because rules look at the first module of a
// name. Modules without an offset are chained: {"cdi_boot"}, {"kernel"} land at 0 and 0x100, since
// the default size is 0x100.
CRomModuleList List(const std::vector<Module>& modules) {
    CRomModuleList list;
    uint32_t next = 0;
    for (const Module& m : modules) {
        CRomModule& r = *list.GetAt(list.Add(m.offset ? m.offset : next));
        r.name = m.name;
        r.type = m.type;
        r.revision = m.revision;
        r.edition = m.edition;
        r.size = m.size;
        r.crc = m.crc;
        // Counts from the offset stored in the entry, so a module after an explicitly placed one
        // follows that one: offset 0x100 and size 0x100 put the next at 0x200.
        next = r.imageOffset + m.size;
    }
    return list;
}

// Passes on the result of CTypeRules::Parse. The tests expect 2 for a text with two headers, even
// when the second is a duplicate that adds no rule.
int Parse(CTypeRules& rules, const std::string& text) {
    CStringSerial stream{CStr(text.c_str())};
    return rules.Parse(&stream);
}

// The name of the rule that matches the pattern, or "-".
std::string Match(const std::string& text, const std::vector<Module>& modules,
                  const char* pattern = "*.rom") {
    CTypeRules rules;
    Parse(rules, text);
    CRomModuleList list = List(modules);
    // Start 0 with the largest 32-bit length takes in the whole image, so the range excludes none
    // of the modules in the table.
    const CTypeRule* rule = rules.FindMatch(list, 0, 0xFFFFFFFF, pattern);
    // The name is copied into the returned string while the local rules still exist.
    return rule ? rule->GetName().GetText() : "-";
}

// ---------------------------------------------------------------------------------------------
// Matching

struct MatchCase {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters,
    // digits and underscores.
    const char* name;
    const char* rules;
    std::vector<Module> modules;
    const char* expected;
};

// Each line below the header is one alternative, and within a line everything must hold. The first
// line needs two modules, one starting with "cdi" and one named "kernel". The second needs a
// single module starting with "video" that has type 14 and revision 2.
const char* const kTwoAlternatives = "cdi.rom: Two alternatives\n"
                                     "cdi* kernel\n"
                                     "video* %14 /2\n";

// clang-format off
const MatchCase kMatchCases[] = {
    {"FirstAlternative", kTwoAlternatives, {{"cdi_boot"}, {"kernel"}}, "cdi.rom"},
    {"SecondAlternative", kTwoAlternatives, {{"video1", 14, 2}}, "cdi.rom"},
    {"SecondNeedsType", kTwoAlternatives, {{"video1", 13, 2}}, "-"},
    {"SecondNeedsRevision", kTwoAlternatives, {{"video1", 14, 3}}, "-"},
    {"FirstNeedsBoth", kTwoAlternatives, {{"cdi_boot"}}, "-"},
    {"NegatedWordHoldsWithoutModule", "a.rom: x\nkernel !sysgo\n",
     {{"kernel"}}, "a.rom"},
    {"NegatedWordFailsWithModule", "a.rom: x\nkernel !sysgo\n",
     {{"kernel"}, {"sysgo"}}, "-"},
    {"AttributeAloneNeverHolds", "a.rom: x\n%14\n",
     {{"video", 14}}, "-"},
    {"NegatedAttributeAloneAlwaysHolds", "a.rom: x\n!%14\n",
     {{"video", 14}}, "a.rom"},
    {"OffsetAtOrAbove", "a.rom: x\nkernel @>=8000\n",
     {{"kernel", 12, 1, 1, 0x8000}}, "a.rom"},
    {"OffsetBelow", "a.rom: x\nkernel @>=8000\n",
     {{"kernel", 12, 1, 1, 0x7FFE}}, "-"},
    // Only the first module of that name is looked at.
    {"SecondModuleOfNameNotConsidered", "a.rom: x\nkernel @>=8000\n",
     {{"kernel", 12, 1, 1, 0x100}, {"kernel", 12, 1, 1, 0x9000}}, "-"},
    {"SizeIsHexadecimal", "a.rom: x\nkernel =1A0\n",
     {{"kernel", 12, 1, 1, 0, 0x1A0}}, "a.rom"},
    {"SizeLess", "a.rom: x\nkernel <1A0\n",
     {{"kernel", 12, 1, 1, 0, 0x1A0}}, "-"},
    {"EditionIsDecimal", "a.rom: x\nkernel #3\n",
     {{"kernel", 12, 1, 3}}, "a.rom"},
    {"EditionHexWithDollar", "a.rom: x\nkernel #$10\n",
     {{"kernel", 12, 1, 16}}, "a.rom"},
    {"CrcIsHexadecimal", "a.rom: x\nkernel $A1B2C3\n",
     {{"kernel", 12, 1, 1, 0, 0x100, 0xA1B2C3}}, "a.rom"},
    {"TypeWithOperators", "a.rom: x\nkernel %>10\n",
     {{"kernel", 12}}, "a.rom"},
    {"TypeDecimalNotHex", "a.rom: x\nkernel %12\n",
     {{"kernel", 12}}, "a.rom"},
    {"RevisionHex", "a.rom: x\nkernel /1A\n",
     {{"kernel", 12, 0x1A}}, "a.rom"},
    {"EmptyTextMatchesEmptyText", "a.rom: x\nkernel ~\"\"\n",
     {{"kernel"}}, "a.rom"},
    {"TextNeverFilledByScan", "a.rom: x\nkernel ~abc\n",
     {{"kernel"}}, "-"},
    {"AlwaysWordKeepsCurrentModule", "a.rom: x\nkernel %12 ::video %12\n",
     {{"kernel", 12}, {"video", 14}}, "a.rom"},
    {"AlwaysWordHoldsWithoutModule", "a.rom: x\nkernel %12 ::nothing\n",
     {{"kernel"}}, "a.rom"},
    {"ReferenceToOtherRule", "base.brd: b\nkernel\na.rom: x\n*.brd video\n",
     {{"kernel"}, {"video"}}, "a.rom"},
    {"ReferenceFails", "base.brd: b\nsysgo\na.rom: x\n*.brd video\n",
     {{"kernel"}, {"video"}}, "-"},
    {"RuleWithoutConditions", "a.rom: x\n",
     {{"kernel"}}, "-"},
    {"CommentAfterConditions", "a.rom: x\nkernel * sysgo\n",
     {{"kernel"}}, "a.rom"},
    {"DoubleStarComment", "a.rom: x\nkernel **sysgo\n",
     {{"kernel"}}, "a.rom"},
    {"StarWordIsAPattern", "a.rom: x\n*video\n",
     {{"cdvideo"}}, "a.rom"},
    {"FirstMatchWins", "a.rom: x\nkernel\nb.rom: y\nkernel\n",
     {{"kernel"}}, "a.rom"},
    {"PatternSelectsRules", "a.brd: x\nkernel\nb.rom: y\nkernel\n",
     {{"kernel"}}, "b.rom"},
};
// clang-format on

class TypeRulesMatchTest : public ::testing::TestWithParam<MatchCase> {};

// Uses the default pattern "*.rom", so a .brd rule in a row can count only through another rule
// that refers to it. The result is a std::string, which makes the comparison one of contents and
// not of pointers.
TEST_P(TypeRulesMatchTest, MatchesTheModuleList) {
    EXPECT_EQ(Match(GetParam().rules, GetParam().modules), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, TypeRulesMatchTest, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Parsing

TEST(TypeRules, HeadersDescriptionsQuietAndConditions) {
    CTypeRules rules;
    // Covers three details of the header line: a line starting with "* " is skipped, the blank
    // before the colon is not part of the name, and the carriage return is dropped while the two
    // blanks before it stay in the description.
    EXPECT_EQ(Parse(rules, "* comment line\n"
                           "cdi210.rom : Philips CD-i 210  \r\n"
                           "cdi* kernel\n"
                           "  video* %14 /2\n"
                           "ampeg.dvc:: Quiet cartridge\n"
                           "mpeg*\n"),
              2);
    ASSERT_EQ(rules.GetCount(), 2);
    const CTypeRule* rom = rules.Find("cdi210.rom");
    ASSERT_NE(rom, nullptr);
    EXPECT_STREQ(rom->GetDescription().GetText(), "Philips CD-i 210  ");
    EXPECT_FALSE(rom->IsQuiet());
    // The conditions of both lines lie in one flat list: cdi*, kernel, video*, %14, /2. Only
    // kFirst, set at index 0 and 2, tells where an alternative begins.
    ASSERT_EQ(rom->GetConditionCount(), 5);
    EXPECT_EQ(rom->GetCondition(0).flags,
              TypeCondition::kFirst | TypeCondition::kText | TypeCondition::kTextEqual);
    EXPECT_STREQ(rom->GetCondition(1).text.GetText(), "kernel");
    EXPECT_EQ(rom->GetCondition(1).flags & TypeCondition::kFirst, 0u);
    EXPECT_EQ(rom->GetCondition(2).flags & TypeCondition::kFirst, TypeCondition::kFirst);
    EXPECT_EQ(rom->GetCondition(3).field, ModuleField::Type);
    // Without an operator in front of the number the comparison is for equality.
    EXPECT_EQ(rom->GetCondition(3).flags, TypeCondition::kByte | TypeCondition::kEqual);
    EXPECT_EQ(rom->GetCondition(3).number, 14u);
    EXPECT_EQ(rom->GetCondition(4).field, ModuleField::Revision);
    EXPECT_EQ(rom->GetCondition(4).number, 2u);
    const CTypeRule* dvc = rules.GetAt(1);
    EXPECT_TRUE(dvc->IsQuiet());
    EXPECT_STREQ(dvc->GetDescription().GetText(), "Quiet cartridge");
    // Find wants the whole name, extension included, and GetAt answers null for an index past the
    // last rule.
    EXPECT_EQ(rules.Find("cdi210"), nullptr);
    EXPECT_EQ(rules.GetAt(2), nullptr);
}

TEST(TypeRules, NumberWithoutDigitsIsMinusOneAndConsumesNothing) {
    CTypeRules rules;
    // No digit follows the percent sign, so the number becomes 0xFFFFFFFF and the x stays in the
    // input, where it is read as a second condition, a module name.
    Parse(rules, "a.rom: x\n%x\n");
    const CTypeRule* rule = rules.GetAt(0);
    ASSERT_EQ(rule->GetConditionCount(), 2);
    EXPECT_EQ(rule->GetCondition(0).number, 0xFFFFFFFFu);
    EXPECT_STREQ(rule->GetCondition(1).text.GetText(), "x");
}

TEST(TypeRules, Messages) {
    struct Case {
        const char* name;
        const char* rules;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {"DuplicateHeader", "a.rom: x\nkernel\na.rom: y\nsysgo\n",
         "Type 'a.rom' already defined"},
        {"ConditionBeforeAnyType", "kernel\n", "Type not specified"},
        {"NumberOverflow", "a.rom: x\nkernel $123456789\n", "Number 123456789 out of range"},
        {"DecimalOverflow", "a.rom: x\nkernel #4294967296\n", "Number 4294967296 out of range"},
        {"DelimiterThatChoosesNothing", "a.rom: x\nkernel ^ (x\n",
         "Bad condition in 'kernel ^ (x'"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Created anew for each case, so a message from an earlier row cannot satisfy a later one.
        CapturedMessages messages(2);
        CTypeRules rules;
        Parse(rules, c.rules);
        // Searches for a part of the output, which leaves the text around the message free. The
        // two overflow rows go just past 32 bits: nine hexadecimal digits, and 4294967296, which
        // is 0xFFFFFFFF plus one.
        EXPECT_NE(messages.Text().find(c.message), std::string::npos)
            << c.name << ": " << messages.Text();
    }
}

TEST(TypeRules, DuplicateHeaderAlternativesHaveNoEffect) {
    CTypeRules rules;
    CapturedMessages messages(2);
    EXPECT_EQ(Parse(rules, "a.rom: x\nkernel\na.rom: y\nsysgo\n"), 2);
    EXPECT_EQ(rules.GetCount(), 1);
    EXPECT_STREQ(rules.GetAt(0)->GetDescription().GetText(), "x");
    // The "sysgo" line under the second header is dropped. It does not become another alternative
    // of the first rule.
    EXPECT_EQ(rules.GetAt(0)->GetConditionCount(), 1);
}

TEST(TypeRules, BadConditionsAreSkippedWithOneMessageALine) {
    CapturedMessages messages(2);
    CTypeRules rules;
    // The first line has four delimiters in a row that choose nothing, followed by a good word;
    // the second has a doubled negation.
    Parse(rules, "a.rom: x\nkernel ^&|\\ sysgo\n!!video\n");
    const CTypeRule* rule = rules.GetAt(0);
    ASSERT_EQ(rule->GetConditionCount(), 3);
    EXPECT_STREQ(rule->GetCondition(1).text.GetText(), "sysgo");
    // The second line starts its alternative with its first condition that parsed.
    EXPECT_STREQ(rule->GetCondition(2).text.GetText(), "video");
    EXPECT_NE(rule->GetCondition(2).flags & TypeCondition::kFirst, 0u);
    const std::string text = messages.Text();
    size_t count = 0;
    // Each search starts one past the previous hit, so every occurrence is counted once. Four bad
    // delimiters on one line still give a single message, hence 2 for the two lines.
    for (size_t at = text.find("Bad condition"); at != std::string::npos;
         at = text.find("Bad condition", at + 1))
        count++;
    EXPECT_EQ(count, 2u) << text;
}

TEST(TypeRules, NegationOrColonsAtTheLineEndAreBadConditions) {
    // The line "!" alone leaves no condition of its own, so "sysgo" is then the only one in the
    // rule. The last entry makes sure that a carriage return counts as the line end too.
    for (const char* line : {"kernel !", "kernel video ::", "kernel video :", "!", "kernel !\r"}) {
        CapturedMessages messages(2);
        CTypeRules rules;
        Parse(rules, std::string("a.rom: x\n") + line + "\nsysgo\n");
        ASSERT_EQ(rules.GetCount(), 1) << line;
        const CTypeRule* rule = rules.GetAt(0);
        // The line keeps the conditions before the bad one; the next line is read as usual.
        ASSERT_GE(rule->GetConditionCount(), 1) << line;
        // If the dangling mark reached over the line end, it would take "sysgo" with it or lose
        // it.
        EXPECT_STREQ(rule->GetCondition(rule->GetConditionCount() - 1).text.GetText(), "sysgo")
            << line;
        EXPECT_NE(messages.Text().find("Bad condition"), std::string::npos) << line;
    }
}

TEST(TypeRules, QuotedTextsAndUnclosedQuote) {
    CTypeRules rules;
    // Either kind of quote may enclose a text and is not kept in it. A quote that is never closed
    // takes the text up to the end of the line.
    Parse(rules, "a.rom: x\nk ~\"with blank\" ~'single' ~\"open\n");
    const CTypeRule* rule = rules.GetAt(0);
    ASSERT_EQ(rule->GetConditionCount(), 4);
    EXPECT_STREQ(rule->GetCondition(1).text.GetText(), "with blank");
    EXPECT_STREQ(rule->GetCondition(2).text.GetText(), "single");
    EXPECT_STREQ(rule->GetCondition(3).text.GetText(), "open");
}

// ---------------------------------------------------------------------------------------------
// Matching across rules

TEST(TypeRules, MultipleMatchReportedOncePerLaterNonQuietRule) {
    CapturedMessages messages(2);
    CTypeRules rules;
    // All four rules hold for the one module. The double colon makes c.rom quiet, so it is left
    // out of the messages, while b.rom and d.rom are each paired with the first match, a.rom.
    Parse(rules, "a.rom: x\nkernel\nb.rom: y\nkernel\nc.rom:: z\nkernel\nd.rom: w\nkernel\n");
    CRomModuleList list = List({{"kernel"}});
    const CTypeRule* rule = rules.FindMatch(list, 0, 0xFFFFFFFF, "*.rom");
    ASSERT_NE(rule, nullptr);
    EXPECT_STREQ(rule->GetName().GetText(), "a.rom");
    const std::string text = messages.Text();
    EXPECT_NE(text.find("Multiple match: a.rom b.rom"), std::string::npos);
    EXPECT_EQ(text.find("Multiple match: a.rom c.rom"), std::string::npos);
    EXPECT_NE(text.find("Multiple match: a.rom d.rom"), std::string::npos);
}

TEST(TypeRules, RulesReferringToEachOtherInACycleEnd) {
    CTypeRules rules;
    // a.brd and b.brd hold only if the other does, and neither names a module, so nothing ever
    // makes them true; c.rom depends on them and fails as well. For d.rom the kernel condition
    // would hold, so only the reference to itself stops it.
    Parse(rules, "a.brd: A\nb.brd\nb.brd: B\na.brd\nc.rom: C\n*.brd\nd.rom: D\nd.rom kernel\n");
    CRomModuleList list = List({{"kernel"}});
    EXPECT_EQ(rules.FindMatch(list, 0, 0xFFFFFFFF, "*.brd"), nullptr);
    EXPECT_EQ(rules.FindMatch(list, 0, 0xFFFFFFFF, "c.rom"), nullptr);
    // A rule never refers to itself: d.rom names d.rom, which does not count.
    EXPECT_EQ(rules.FindMatch(list, 0, 0xFFFFFFFF, "d.rom"), nullptr);
}

TEST(TypeRules, RulesThatAllReferToEachOtherStayBounded) {
    // Every rule names every other: without a bound the walk would take factorial time.
    std::string text;
    // Gives r0.brd to r23.brd, each with the single condition *.brd, which fits the names of all
    // of them.
    for (int i = 0; i < 24; i++)
        text.append("r").append(std::to_string(i)).append(".brd: x\n*.brd\n");
    CapturedMessages messages(2);
    CTypeRules rules;
    Parse(rules, text);
    CRomModuleList list = List({{"kernel"}});
    // No rule names a module, so the answer has to be null however early the walk is cut off.
    EXPECT_EQ(rules.FindMatch(list, 0, 0xFFFFFFFF, "r0.brd"), nullptr);
}

TEST(TypeRules, RangeLimitsTheModulesLookedAt) {
    CTypeRules rules;
    Parse(rules, "a.ext: x\nkernel\n");
    // The kernel takes up 0x1000 to 0x17FF, directly behind the boot module.
    CRomModuleList list = List({
        {"boot",   12, 1, 1, 0,      0x1000},
        {"kernel", 12, 1, 1, 0x1000, 0x800 }
    });
    const CTypeRule* rule = rules.GetAt(0);
    EXPECT_TRUE(rule->Match(list, 0, 0xFFFFFFFF, rules));
    // The last two numbers are a start and a length, not a start and an end: 0x1000 with length
    // 0x800 covers the kernel exactly.
    EXPECT_TRUE(rule->Match(list, 0x1000, 0x800, rules));
    // One byte short. A module counts only when it lies in the range as a whole, not when it
    // merely starts there.
    EXPECT_FALSE(rule->Match(list, 0x1000, 0x7FF, rules));
    EXPECT_FALSE(rule->Match(list, 0, 0x1000, rules));
}

} // namespace
