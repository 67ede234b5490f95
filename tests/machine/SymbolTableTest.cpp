// Symbol files, symbol modules and the symbol table: the file layout with and without the pad
// byte, bad and short files, the lookups by pattern, value and address, and the patterns.
#include "DebuggerTestSupport.h"

#include "foundation/Serial.h"
#include "machine/debug/SymbolTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The columns are name, kind and value. The order matters: tests ask for positions 1 and 4, and
// loop stands before lookup at the same value to show which of two equals is found.
const std::vector<TestSymbol> kSymbols = {
    {"start",   4, 0x000 },
    {"loop",    4, 0x120 },
    {"lookup",  4, 0x120 },
    {"counter", 0, 0x010 },
    {"limit",   6, 0x4000},
    {"other",   3, 0x77  },
};

int Load(SymbolModule& module, const std::vector<uint8_t>& file) {
    // The result is the number of records, -1 for a file that is too short, or -2 when the module
    // name or the records run past the end.
    CMemorySerial stream(file.data(), static_cast<int>(file.size()));
    return LoadSymbolFile(module, stream, static_cast<int>(file.size()));
}

TEST(SymbolFile, NameCrcAndRecords) {
    // The name starts at 48. With its NUL, kernel ends at 55 and needs a pad byte to reach 56,
    // while kernel7 ends at 56 and needs none.
    for (const std::string name : {"kernel", "kernel7"}) { // odd and even name ends
        SymbolModule module("x");
        EXPECT_EQ(Load(module, MakeSymbolFile(name, 0x12345678, kSymbols)), 6) << name;
        EXPECT_EQ(module.GetName(), CStr(name.c_str()));
        EXPECT_EQ(module.GetCrc(), 0x12345678u);
        ASSERT_EQ(module.GetCount(), 6);
        EXPECT_EQ(module.GetSymbolAt(1)->name, CStr("loop"));
        EXPECT_EQ(module.GetSymbolAt(1)->value, 0x120u);
        EXPECT_EQ(module.GetSymbolAt(4)->kind, 6);
    }
}

TEST(SymbolFile, RecordsBeforeTheHeaderEndFollowAtOnce) {
    std::vector<uint8_t> file = MakeSymbolFile("abc", 1, kSymbols);
    // abc + NUL ends at 52: no pad; the records offset sits at 52 + 6.
    file[58] = file[59] = file[60] = file[61] = 0;
    SymbolModule module("x");
    // Offset 0 would point back into the header, so the loader takes the records from right behind
    // it and still finds six.
    EXPECT_EQ(Load(module, file), 6);
    EXPECT_EQ(module.GetSymbolAt(0)->name, CStr("start"));
}

TEST(SymbolFile, BadFiles) {
    SymbolModule shortModule("short");
    const std::vector<uint8_t> tiny(63, 0);
    EXPECT_EQ(Load(shortModule, tiny), -1);
    EXPECT_EQ(shortModule.GetName(), CStr("short")) << "the module keeps its name";
    EXPECT_EQ(shortModule.GetCount(), 0);

    std::vector<uint8_t> file = MakeSymbolFile("abc", 1, kSymbols);
    SymbolModule truncated("t");
    // The first record's name offset sits at 72, so a file cut at 70 cannot hold even one record.
    std::vector<uint8_t> cut(file.begin(), file.begin() + 70);
    EXPECT_EQ(Load(truncated, cut), -2) << "records beyond the end";
    EXPECT_EQ(truncated.GetCount(), 0);

    std::vector<uint8_t> huge = file;
    huge[62] = huge[63] = huge[64] = 0xFF; // a count of records far beyond the file
    SymbolModule big("b");
    EXPECT_EQ(Load(big, huge), -2);

    std::vector<uint8_t> badName = file;
    badName[72] = 0x7F; // the first name offset beyond the end: an empty name
    SymbolModule named("n");
    // A bad name offset spoils one name, not the load: the six records still count.
    EXPECT_EQ(Load(named, badName), 6);
    EXPECT_EQ(named.GetSymbolAt(0)->name, CStr(""));

    // 64 bytes pass the length check that 63 failed, so the loader gets as far as the name and
    // finds no NUL.
    std::vector<uint8_t> noNul(64, 'x'); // a module name that runs to the end
    SymbolModule endless("e");
    EXPECT_EQ(Load(endless, noNul), -2);
}

TEST(SymbolModuleLookups, ByValueWithAndWithoutNearest) {
    SymbolModule module("m");
    ASSERT_EQ(Load(module, MakeSymbolFile("m", 0, kSymbols)), 6);
    // 0x14 is 0x04 for code plus 0x10 for the nearest value at or below. From 0x123 that gives
    // 0x120, and the earlier of the two symbols there.
    EXPECT_EQ(module.FindByValue(0x14, 0x123)->name, CStr("loop")) << "nearest code symbol below";
    EXPECT_EQ(module.FindByValue(0x4, 0x123), nullptr) << "no code symbol at exactly $123";
    EXPECT_EQ(module.FindByValue(0x4, 0x120)->name, CStr("loop")) << "the first of equal values";
    EXPECT_EQ(module.FindByValue(0x8, 0x10)->name, CStr("counter"));
    EXPECT_EQ(module.FindByValue(0x6, 0x4000)->name, CStr("limit"));
    EXPECT_EQ(module.FindByValue(0x3, 0x77), nullptr) << "kind filter 3 matches nothing";
    EXPECT_EQ(module.FindByValue(0x14, 0x0)->name, CStr("start"));
    EXPECT_EQ(module.FindByPattern("lo*")->name, CStr("loop"));
    EXPECT_EQ(module.FindByPattern("l??kup")->name, CStr("lookup"));
    EXPECT_EQ(module.FindByPattern("nothing"), nullptr);
}

TEST(SymbolTableLookups, AddressesNeedTheEntryRange) {
    SymbolTable table;
    auto module = std::make_unique<SymbolModule>("m");
    ASSERT_EQ(Load(*module, MakeSymbolFile("kernel", 0, kSymbols)), 6);
    const int index = table.Add(std::move(module));
    SymbolTableEntry* entry = table.GetEntry(index);
    entry->codeBase = 0x8000;
    entry->codeSize = 0x200;
    SymbolTableEntry* found = nullptr;
    // The base comes off first: 0x8130 - 0x8000 = 0x130, and the nearest code symbol below that is
    // loop at 0x120. For 0x8200 the offset equals codeSize, which is already outside.
    EXPECT_EQ(table.FindSymbolByAddress(0x14, 0x8130, &found)->name, CStr("loop"));
    EXPECT_EQ(found, entry);
    EXPECT_EQ(table.FindSymbolByAddress(0x14, 0x8200, &found), nullptr) << "past the code";
    EXPECT_EQ(table.FindSymbolByAddress(0x8, 0x10, &found), nullptr)
        << "data symbols are never found by address: the data area has no size";
    EXPECT_EQ(table.FindSymbolByName("counter", &found)->value, 0x10u);
    // Before the colon stands the module name, taken from the file and not the "m" given at
    // construction.
    EXPECT_EQ(table.FindSymbolByName("kernel:lo*", &found)->name, CStr("loop"));
    EXPECT_EQ(table.FindSymbolByName("kern:lo*", &found), nullptr) << "the module name is exact";
    // Code symbols move with codeBase, 0x8000 + 0x120 here, while limit, of kind 6, keeps its
    // value of 0x4000.
    EXPECT_EQ(SymbolTable::GetSymbolValue(*entry, *table.FindSymbolByName("loop", &found)),
              0x8120u);
    EXPECT_EQ(SymbolTable::GetSymbolValue(*entry, *table.FindSymbolByName("limit", &found)),
              0x4000u);
}

TEST(SymbolPatterns, Match) {
    // A "?" needs exactly one character, while "*" may stand for none and so matches an empty
    // name. In the last row "*" has used up the rest of abc, and the c of the pattern is left
    // over.
    const struct {
        const char* name;
        const char* pattern;
        bool matches;
    } rows[] = {
        {"ab",  "ab*", true },
        {"abc", "ab*", true },
        {"a",   "ab*", false},
        {"abc", "a?c", true },
        {"ac",  "a?c", false},
        {"x",   "?",   true },
        {"",    "?",   false},
        {"",    "*",   true },
        {"Ab",  "ab",  false},
        {"abc", "a*c", false}, // "*" takes the whole rest
    };
    for (const auto& row : rows)
        EXPECT_EQ(MatchSymbolPattern(row.name, row.pattern), row.matches)
            << row.name << " / " << row.pattern;
}

} // namespace
