// The scanner of CHD text metadata: integers that do not fit in 32 bits fail instead of being
// clamped, so a damaged count can never pass for a large valid one.
#include "storage/MetadataScanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(MetadataScannerTest, IntegersInAndOutOfRange) {
    const struct {
        const char* text;
        int maxDigits;
        bool parses;
        int32_t value;
        const char* rest; // the word the scan leaves after the number
    } cases[] = {
        {"0",                    0, true,  0,         "" },
        {"  42 X",               0, true,  42,        "X"},
        {"+7",                   0, true,  7,         "" },
        {"2147483647",           0, true,  INT32_MAX, "" },
        {"-2147483648",          0, true,  INT32_MIN, "" },
        {"0002147483647",        0, true,  INT32_MAX, "" },
        {"2147483648",           0, false, 0,         "" },
        {"-2147483649",          0, false, 0,         "" },
        {"4294967300",           0, false, 0,         "" },
        {"99999999999999999999", 0, false, 0,         "" },
        {"1234567",              6, true,  123456,    "7"},
        {"-",                    0, false, 0,         "" },
        {"X1",                   0, false, 0,         "" },
    };
    for (const auto& c : cases) {
        CMetadataScanner scan(c.text);
        int32_t value = -99;
        EXPECT_EQ(scan.Integer(&value, c.maxDigits), c.parses) << c.text;
        if (c.parses) {
            EXPECT_EQ(value, c.value) << c.text;
            char rest[16] = {};
            const bool more = scan.Word(rest, sizeof(rest));
            EXPECT_EQ(more ? std::string(rest) : std::string(), c.rest) << c.text;
        } else {
            EXPECT_EQ(value, -99) << c.text << ": a failed scan stores nothing";
        }
    }
}

// A failed integer leaves the cursor where it was, so the caller's next literal sees the digits.
TEST(MetadataScannerTest, FailedIntegerLeavesTheCursor) {
    CMetadataScanner scan("FRAMES:4294967296");
    int32_t value = 0;
    ASSERT_TRUE(scan.Literal("FRAMES:"));
    EXPECT_FALSE(scan.Integer(&value));
    char word[16] = {};
    ASSERT_TRUE(scan.Word(word, sizeof(word)));
    EXPECT_STREQ(word, "4294967296");
}

} // namespace
