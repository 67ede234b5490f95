/*
 * Checks CStrArray: growth, sharing of the strings it holds, access out of range, sorting,
 * selection by wildcard, copying and clearing. The tests fill an array with Add, run an operation
 * and mostly compare the items in order through Items. Some look at capacity or text addresses
 * instead, because reallocation and sharing leave the contents the same.
 */
#include "foundation/StrArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the texts out, so the result does not change when the array does.
std::vector<std::string> Items(const CStrArray& array) {
    std::vector<std::string> items;
    for (int i = 0; i < array.GetCount(); ++i) {
        items.emplace_back(array.GetAt(i).GetText());
    }
    return items;
}

TEST(StrArrayTest, AddGrowsToTwiceTheCountPlusTwo) {
    CStrArray array;
    EXPECT_EQ(array.GetCapacity(), 0);
    // The array grows only when full: 2 * 0 + 2 = 2, then 2 * 2 + 2 = 6, then 2 * 6 + 2 = 14.
    const int expectedCapacity[] = {2, 2, 6, 6, 6, 6, 14};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        array.Add(CStr(std::to_string(i).c_str()));
        EXPECT_EQ(array.GetCount(), i + 1);
        EXPECT_EQ(array.GetCapacity(), expectedCapacity[i]);
    }
    EXPECT_EQ(Items(array), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
}

TEST(StrArrayTest, AddSharesTheString) {
    const CStr name("cdi605.rom");
    CStrArray array;
    array.Add(name);
    EXPECT_EQ(array.GetAt(0).GetText(), name.GetText());
}

TEST(StrArrayTest, AddOfOwnItemSurvivesGrowth) {
    CStrArray array;
    array.Add(CStr("a"));
    array.Add(CStr("b"));
    // Both places are taken, so this Add has to grow the array while its argument comes from the
    // old items.
    array.Add(array.GetAt(0));
    EXPECT_EQ(Items(array), (std::vector<std::string>{"a", "b", "a"}));
}

TEST(StrArrayTest, GetAtOutsideTheArrayIsEmpty) {
    CStrArray array;
    array.Add(CStr("x"));
    for (int index : {-1, 1, 100}) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(array.GetAt(index).IsEmptyRepresentation());
    }
}

TEST(StrArrayTest, SortIsByteOrder) {
    CStrArray array;
    for (const char* s : {"b", "B", "a", "\xE9t\xE9", "ab", "", "a"}) {
        array.Add(CStr(s));
    }
    array.Sort();
    // Upper case before lower case; bytes above 0x7F after ASCII.
    EXPECT_EQ(Items(array), (std::vector<std::string>{"", "B", "a", "a", "ab", "b", "\xE9t\xE9"}));
    // Bytes compare as unsigned; as signed chars 0x80 would be negative and sort before a.
    EXPECT_LT(CStrArray::Compare(CStr("a"), CStr("\x80")), 0);
    EXPECT_EQ(CStrArray::Compare(CStr("same"), CStr("same")), 0);
}

TEST(StrArrayTest, SelectMatchingAppendsInOrder) {
    CStrArray files;
    for (const char* s : {"cdi605.rom", "readme.txt", "cdi.old.rom", "cdi910.rom"}) {
        files.Add(CStr(s));
    }
    struct Row {
        const char* pattern;
        std::vector<std::string> selected;
    };
    const Row rows[] = {
        {"cdi*.rom", {"cdi605.rom", "cdi910.rom"}                             }, // "cdi.old.rom" takes the first dot
        {"*",        {"cdi605.rom", "readme.txt", "cdi.old.rom", "cdi910.rom"}},
        {"*.txt",    {"readme.txt"}                                           },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pattern);
        CStrArray destination;
        destination.Add(CStr("kept"));
        // The result counts the strings added, not the destination's items, which also include
        // kept.
        EXPECT_EQ(files.SelectMatching(destination, r.pattern), int(r.selected.size()));
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), r.selected.begin(), r.selected.end());
        EXPECT_EQ(Items(destination), expected);
    }
}

TEST(StrArrayTest, SelectMatchingNothingLeavesTheDestinationUnchanged) {
    CStrArray files;
    files.Add(CStr("a.rom"));
    CStrArray destination;
    destination.Add(CStr("kept"));
    EXPECT_EQ(files.SelectMatching(destination, "*.mdl"), 0);
    EXPECT_EQ(Items(destination), (std::vector<std::string>{"kept"}));
    // Still the capacity from the first Add: no room is reserved when nothing matches.
    EXPECT_EQ(destination.GetCapacity(), 2);
}

TEST(StrArrayTest, SelectMatchingIntoItselfTakesOnlyTheFormerItems) {
    CStrArray files;
    files.Add(CStr("a1"));
    files.Add(CStr("b"));
    files.Add(CStr("a2"));
    // The scan must stop at the three items present at the start, or each appended a1 and a2 would
    // match again without end.
    EXPECT_EQ(files.SelectMatching(files, "a*"), 2);
    EXPECT_EQ(Items(files), (std::vector<std::string>{"a1", "b", "a2", "a1", "a2"}));
}

TEST(StrArrayTest, ClearAndCopy) {
    CStrArray array;
    array.Add(CStr("one"));
    array.Add(CStr("two"));
    CStrArray copy(array);
    array.Clear();
    EXPECT_EQ(array.GetCount(), 0);
    // Clear gives up the storage too; the copy made before it keeps both strings.
    EXPECT_EQ(array.GetCapacity(), 0);
    EXPECT_EQ(Items(copy), (std::vector<std::string>{"one", "two"}));
    array.Add(CStr("three"));
    copy = array;
    EXPECT_EQ(Items(copy), (std::vector<std::string>{"three"}));
    CStrArray moved(std::move(copy));
    EXPECT_EQ(Items(moved), (std::vector<std::string>{"three"}));
}

} // namespace
