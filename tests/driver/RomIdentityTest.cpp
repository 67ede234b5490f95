/*
 * Checks the decimal code computed from a ROM's contents, and the hashing used to recognize known
 * codes. The expected code is worked out separately with zlib's CRC over the part of the ROM that
 * counts. Further tests change bytes inside and outside that part to pin down where it ends.
 */
#include "driver/RomIdentity.h"

#include "machine/bus/M68kMemory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The generator's sequence is fixed by the C++ standard, so a given seed yields the same bytes on
// each run and platform.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes)
        b = uint8_t(random());
    return bytes;
}

// Copies the bytes into a newly allocated memory at offsets from 0. The caller owns the result and
// must keep it alive while using the raw pointer.
std::unique_ptr<CM68kMemory> Memory(const std::vector<uint8_t>& bytes) {
    auto memory = std::make_unique<CM68kMemory>();
    EXPECT_TRUE(memory->Allocate(int64_t(bytes.size())));
    for (size_t i = 0; i < bytes.size(); i++)
        memory->PokeByte(uint32_t(i), bytes[i]);
    return memory;
}

// The ROM code as zlib computes its CRC: zlib inverts the register at both ends, the code at
// neither, so the code's CRC is the complement of zlib's.
std::string ExpectedCode(const std::vector<uint8_t>& bytes) {
    // Below 65535 bytes only the first byte counts; from there on it is the size less 65533. So
    // 65534 bytes cover 1, 65536 cover 3 and one megabyte covers 983043.
    const size_t covered = bytes.size() >= 65535 ? bytes.size() - 65533 : (bytes.empty() ? 0 : 1);
    const uint32_t zlibCrc = uint32_t(crc32(0L, bytes.data(), uInt(covered)));
    const uint32_t crc = ~zlibCrc;
    return std::to_string((crc >> 16) ^ (crc & 0xFFFF));
}

TEST(RomIdentity, CodeMatchesAnIndependentCrcOverTheCoveredBytes) {
    struct Case {
        const char* name;
        size_t size;
    };
    const Case cases[] = {
        {"TwoBytes",          2          },
        {"JustBelowCoverage", 65534      },
        {"SmallestCovered",   65536      },
        {"HalfMegabyte",      512 * 1024 },
        {"OneMegabyte",       1024 * 1024}
    };
    for (const Case& c : cases) {
        const auto bytes = RandomBytes(c.size, uint32_t(c.size));
        const auto memory = Memory(bytes);
        EXPECT_EQ(std::string(GetMemoryRomCode(memory.get()).GetText()), ExpectedCode(bytes))
            << c.name;
    }
}

TEST(RomIdentity, SmallRomsDifferingAfterTheFirstByteShareTheirCode) {
    auto a = RandomBytes(65534, 1);
    auto b = a;
    // Changes the second and the last byte, both outside the single byte covered at this size. The
    // later change to the first byte must alter the code.
    b[1] ^= 0xFF;
    b[65533] ^= 0xFF;
    EXPECT_STREQ(GetMemoryRomCode(Memory(a).get()).GetText(),
                 GetMemoryRomCode(Memory(b).get()).GetText());
    b[0] ^= 0x01;
    EXPECT_STRNE(GetMemoryRomCode(Memory(a).get()).GetText(),
                 GetMemoryRomCode(Memory(b).get()).GetText());
}

TEST(RomIdentity, LastBytesOfALargeRomDoNotCount) {
    const size_t size = 1024 * 1024;
    auto a = RandomBytes(size, 2);
    auto tail = a;
    // The covered part is the first size - 65533 bytes, so this loop changes just what lies after
    // it. The byte at size - 65534 is the last one that counts, and changing it must show.
    for (size_t i = size - 65533; i < size; i++)
        tail[i] ^= 0x5A;
    EXPECT_STREQ(GetMemoryRomCode(Memory(a).get()).GetText(),
                 GetMemoryRomCode(Memory(tail).get()).GetText());
    auto last = a;
    last[size - 65534] ^= 0x01;
    EXPECT_STRNE(GetMemoryRomCode(Memory(a).get()).GetText(),
                 GetMemoryRomCode(Memory(last).get()).GetText());
}

TEST(RomIdentity, CrcTableIsTheIeeePolynomial) {
    const std::string text = "123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The standard check value 0xCBF43926 is the inverted register.
    EXPECT_EQ(~UpdateCrc32(0xFFFFFFFF, bytes, text.size()), 0xCBF43926u);
}

TEST(RomIdentity, FoldAndHash) {
    // The upper and lower halves are combined by exclusive or: 0x1234 with 0x5678 gives 0x444C,
    // printed as 17484.
    EXPECT_STREQ(FoldToDecimal(0x12345678).GetText(), std::to_string(0x1234 ^ 0x5678).c_str());
    EXPECT_STREQ(FoldToDecimal(0).GetText(), "0");
    EXPECT_STREQ(FoldToDecimal(0xFFFF0000).GetText(), "65535");
    EXPECT_EQ(GetMemoryRomCode(nullptr).GetLength(), 0);
    // The hash depends on text and key, and is fixed: stored lists rely on it.
    EXPECT_NE(HashString("1234", kKnownRomKey), HashString("1235", kKnownRomKey));
    // The same text under another key gives another hash, which keeps the known-ROM values and the
    // report values apart.
    EXPECT_NE(HashString("1234", kKnownRomKey), HashString("1234", kReportKey));
    EXPECT_EQ(HashString("1234", kKnownRomKey), HashString("1234", kKnownRomKey));
    EXPECT_EQ(HashString(nullptr, 7), HashString("", 7));
}

TEST(RomIdentity, KnownRomEntries) {
    // An entry begins with the check value of the ROM code in decimal, and the name follows. The
    // expected number is computed here, not written out.
    const std::string check = std::to_string(GetRomCheckValue("4711"));
    struct Case {
        std::string value;
        bool known;
        const char* name;
    };
    // The name is what follows the digits, without a leading comma, and it is read even when the
    // entry does not match. Flipping the lowest bit gives a number that is surely wrong. The last
    // number is too large for 64 bits and must not count as a match.
    const Case cases[] = {
        {check + ",Philips CD-i 210",                             true,  "Philips CD-i 210"},
        {check,                                                   true,  ""                },
        {check + "x",                                             true,  "x"               },
        {std::to_string(GetRomCheckValue("4711") ^ 1) + ",Other", false, "Other"           },
        {",Name",                                                 false, "Name"            },
        {"",                                                      false, ""                },
        {"99999999999999999999,x",                                false, "x"               },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsKnownRomEntry("4711", c.value.c_str()), c.known) << c.value;
        EXPECT_STREQ(GetKnownRomName(c.value.c_str()).GetText(), c.name) << c.value;
    }
}

} // namespace
