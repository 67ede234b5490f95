/*
 * Checks the 32-bit pixel format key against the descriptor unpacked from it, in both directions.
 * A key holds flags for byte units, byte order and indexed pixels, a five-bit size, a byte of
 * channel bits and four position nibbles. Build and the lookups turn a key into positions, widths
 * and masks, and Normalize computes the key back from those fields. The name tests run over the
 * named table, while the later ones use raw keys or descriptors filled in by hand, including
 * layouts that no key can express. The comparison tests then fix the order in which keys and
 * fields decide.
 */
#include "machine/sinks/PixelFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using enum PixelChannel;

// The channel's enum value is also its slot in the positions, widths and masks arrays, the same
// numbering that Channels counts through.
int Index(PixelChannel c) { return static_cast<int>(c); }

// Every named format: the name finds the key, the key finds the name, and the key survives the
// trip through its text.
TEST(PixelFormatNames, EveryNamedKeyRoundTripsThroughItsText) {
    for (int i = 0; i < kNamedPixelFormatCount; ++i) {
        const CPixelFormat* named = GetNamedPixelFormat(i);
        ASSERT_NE(named, nullptr) << i;
        SCOPED_TRACE(named->name);
        const CPixelFormat* byName = FindNamedPixelFormat(named->name);
        // Comparing pointers demands the very same table entry, so a second entry with an equal
        // name earlier in the search would fail here.
        ASSERT_EQ(byName, named);
        const CPixelFormat byWord = FindPixelFormat(named->word);
        // FindPixelFormat returns a descriptor for unnamed keys too, with a null name, so the name
        // tells whether the key was found in the table.
        ASSERT_NE(byWord.name, nullptr);
        EXPECT_STREQ(byWord.name, named->name);
        const std::string text = FormatPixelFormatWord(named->word);
        EXPECT_EQ(text, named->name);
        // No named key is 0, so a parse that reports success without storing anything is caught
        // below.
        PixelFormatWord back = 0;
        ASSERT_TRUE(ParsePixelFormatWord(text.c_str(), back));
        EXPECT_EQ(back, named->word);
    }
    // The first index past the end and a negative index both give null instead of an entry.
    EXPECT_EQ(GetNamedPixelFormat(kNamedPixelFormatCount), nullptr);
    EXPECT_EQ(GetNamedPixelFormat(-1), nullptr);
}

// The channels of a descriptor in its channel order, as "letter position/width", with each mask
// checked against its position and width.
std::string Channels(const CPixelFormat& format) {
    std::string text;
    for (int c = 0; c < kPixelChannelCount; ++c) {
        // A width of 0 is what marks a channel as absent, and its mask must then be 0 as well.
        if (format.widths[c] == 0) {
            EXPECT_EQ(format.masks[c], 0u) << kPixelChannelLetters[c] << " absent";
            continue;
        }
        // For the red of RGB565, width 5 gives 0x1F, and shifting it by position 11 gives 0xF800.
        // The 64-bit type keeps the shift defined even for a channel 32 bits wide.
        const uint64_t ones = (uint64_t{1} << format.widths[c]) - 1;
        EXPECT_EQ(format.masks[c], static_cast<uint32_t>(ones << format.positions[c]))
            << kPixelChannelLetters[c];
        if (!text.empty()) {
            text += ' ';
        }
        text += kPixelChannelLetters[c];
        text += std::to_string(format.positions[c]) + "/" + std::to_string(format.widths[c]);
    }
    return text;
}

// All 31 named formats in search order, with the fields their keys give.
TEST(PixelFormatNames, TableHoldsTheKnownKeysInSearchOrder) {
    // Row order is part of the test, since each row is compared with the entry at the same index.
    // The array takes its length from kNamedPixelFormatCount, so a row too many does not compile.
    const struct {
        const char* name;
        PixelFormatWord word;
        // Size in bits of the whole pixel, which can exceed what its channels cover: RGB555 uses
        // 15 of 16 bits and I3 uses 3 of 4.
        int size;
        bool lsbFirst;
        const char* channels;
    } rows[kNamedPixelFormatCount] = {
        {"XRGB32",  0x84073210, 32, false, "R16/8 G8/8 B0/8"      },
        {"BGRX32",  0xC4073210, 32, true,  "R16/8 G8/8 B0/8"      },
        {"ARGB32",  0x840F3210, 32, false, "A24/8 R16/8 G8/8 B0/8"},
        {"BGRA32",  0xC40F3210, 32, true,  "A24/8 R16/8 G8/8 B0/8"},
        {"RGBA32",  0x840F0321, 32, false, "A0/8 R24/8 G16/8 B8/8"},
        {"ABGR32",  0xC40F0321, 32, true,  "A0/8 R24/8 G16/8 B8/8"},
        {"RGB24",   0x83070210, 24, false, "R16/8 G8/8 B0/8"      },
        {"BGR24",   0xC3070210, 24, true,  "R16/8 G8/8 B0/8"      },
        {"YUV24",   0x83700210, 24, false, "Y16/8 U8/8 V0/8"      },
        {"RGB565",  0x10070B50, 16, false, "R11/5 G5/6 B0/5"      },
        {"BGR565",  0x50070B50, 16, true,  "R11/5 G5/6 B0/5"      },
        {"RGB555",  0x1007FA50, 16, false, "R10/5 G5/5 B0/5"      },
        {"BGR555",  0x5007FA50, 16, true,  "R10/5 G5/5 B0/5"      },
        {"TRGB555", 0x1087FA50, 16, false, "T15/1 R10/5 G5/5 B0/5"},
        {"T8",      0x81800000, 8,  false, "T0/8"                 },
        {"Y8",      0x81400000, 8,  false, "Y0/8"                 },
        {"U8",      0x81200000, 8,  false, "U0/8"                 },
        {"V8",      0x81100000, 8,  false, "V0/8"                 },
        {"A8",      0x81080000, 8,  false, "A0/8"                 },
        {"R8",      0x81040000, 8,  false, "R0/8"                 },
        {"G8",      0x81020000, 8,  false, "G0/8"                 },
        {"B8",      0x81010000, 8,  false, "B0/8"                 },
        {"Y1",      0x01400000, 1,  false, "Y0/1"                 },
        {"I24",     0xA3010000, 24, false, "I0/24"                },
        {"I16",     0xA2010000, 16, false, "I0/16"                },
        {"I8",      0xA1010000, 8,  false, "I0/8"                 },
        {"I7",      0x28010070, 8,  false, "I0/7"                 },
        {"I4",      0x24010000, 4,  false, "I0/4"                 },
        {"I3",      0x24010030, 4,  false, "I0/3"                 },
        {"I2",      0x22010000, 2,  false, "I0/2"                 },
        {"I1",      0x21010000, 1,  false, "I0/1"                 },
    };
    for (int index = 0; index < kNamedPixelFormatCount; ++index) {
        const auto& row = rows[index];
        const CPixelFormat* format = GetNamedPixelFormat(index);
        ASSERT_NE(format, nullptr);
        EXPECT_STREQ(format->name, row.name);
        EXPECT_EQ(format->word, row.word) << row.name;
        EXPECT_EQ(format->size, row.size) << row.name;
        EXPECT_EQ(format->lsbFirst, row.lsbFirst) << row.name;
        // Bit 31 selects the unit for the size and positions. RGB24 has it set, so its size field
        // 3 means 24 bits; RGB565 has it clear, and its field 0x10 means 16 bits directly.
        EXPECT_EQ(format->byteUnits, (row.word & 0x80000000u) != 0) << row.name;
        EXPECT_EQ(format->indexed, row.channels[0] == 'I') << row.name;
        EXPECT_EQ(Channels(*format), row.channels) << row.name;
    }
}

TEST(PixelFormatNames, UnnamedKeysRoundTripAsHex) {
    // 0x83070218 differs from the key of RGB24 in its lowest nibble alone, so a near match must
    // not be given that name.
    for (PixelFormatWord word : {0x00000000u, 0x83070218u, 0xFFFFFFFFu, 0x12345678u}) {
        const std::string text = FormatPixelFormatWord(word);
        EXPECT_EQ(text[0], '$') << text;
        // Starting from the complement guarantees a wrong value for every key, 0 included, if the
        // parser fails to store its result.
        PixelFormatWord back = ~word;
        ASSERT_TRUE(ParsePixelFormatWord(text.c_str(), back)) << text;
        EXPECT_EQ(back, word);
    }
    PixelFormatWord word = 0;
    // The 0x prefix and lower-case digits are accepted too, and hex text may spell a key that has
    // a name, here that of BGR24.
    ASSERT_TRUE(ParsePixelFormatWord("0xc3070210", word));
    EXPECT_EQ(word, 0xC3070210u);
}

TEST(PixelFormatNames, BadTextIsRefusedAndLeavesTheKey) {
    // The texts cover a prefix without digits, nine digits, a letter that is no hex digit, a name
    // in the wrong case, the mere beginning of a name, a trailing space, and digits without a
    // prefix.
    for (const char* text :
         {"", "$", "0x", "$123456789", "$12G4", "xrgb32", "RGB", "XRGB32 ", "12345678"}) {
        // The marker value must survive, which lets a caller keep its default when the text is
        // refused.
        PixelFormatWord word = 0xDEADBEEF;
        EXPECT_FALSE(ParsePixelFormatWord(text, word)) << '"' << text << '"';
        EXPECT_EQ(word, 0xDEADBEEFu) << text;
    }
    PixelFormatWord word = 1;
    // Null is a refusal like any bad text, for the parser as well as for the lookup by name.
    EXPECT_FALSE(ParsePixelFormatWord(nullptr, word));
    EXPECT_EQ(FindNamedPixelFormat(static_cast<const char*>(nullptr)), nullptr);
}

TEST(PixelFormatLookup, NamedKeyGivesTheNamedFormatOtherKeysAFreshOne) {
    // The result is a copy of the named entry, with its name and derived fields filled in.
    const CPixelFormat bgr = FindPixelFormat(0xC3070210);
    ASSERT_NE(bgr.name, nullptr);
    EXPECT_STREQ(bgr.name, "BGR24");
    EXPECT_TRUE(bgr.lsbFirst);
    EXPECT_EQ(bgr.size, 24);

    // Returned by value: nothing to free, so lookups of unnamed keys cannot leak.
    const CPixelFormat other = FindPixelFormat(0x83070218);
    EXPECT_EQ(other.name, nullptr);
    EXPECT_EQ(other.word, 0x83070218u);
    // Blue's nibble is 8, which in byte units is bit 64. The position is reported as the key
    // states it, even though it lies outside the pixel.
    EXPECT_EQ(other.Position(B), 8 * 8);
    EXPECT_EQ(other.Width(B), 0); // nibble 0 (8 bytes) lies past the 3-byte pixel
    // Red starts at bit 16 and ends at the pixel's end, bit 24, so blue's stray position does not
    // change its width.
    EXPECT_EQ(other.Width(R), 8);

    CPixelFormat yuv;
    // Fills the descriptor in place with the name as well as the key.
    yuv.SetYuv24();
    EXPECT_STREQ(yuv.name, "YUV24");
    EXPECT_EQ(yuv.word, 0x83700210u);
}

// Derived fields of a descriptor built from a key.
TEST(PixelFormatBuild, ChannelPositionsWidthsAndMasks) {
    // From high to low, the nibbles hold the positions of T or A, Y or R, U or G, and V or B. A
    // channel reaches up to the next higher position or the pixel's end: in 0x10070B50 green
    // starts at 5 and red at 11, so green is 6 bits wide. In 0x1007FA50 the top nibble, 15,
    // belongs to no present channel but still ends red there, giving it 5 bits from 10.
    const struct {
        const char* why;
        PixelFormatWord word;
        PixelChannel channel;
        // Both are in bits, whatever unit the key uses. An index channel is different: nibble 0 is
        // its position and nibble 1 its width, where a width of 0 takes the whole pixel.
        // 0x28010070 thus gives 7 bits at position 0.
        int position, width;
        // The mask covers 32 bits. An index at bit 120 has nothing inside them and gives 0, while
        // a channel 32 bits wide must give all ones.
        uint32_t mask;
    } rows[] = {
        {"RGB565 red",                          0x10070B50, R, 11,  5,   0xF800    },
        {"RGB565 green",                        0x10070B50, G, 5,   6,   0x07E0    },
        {"RGB565 blue",                         0x10070B50, B, 0,   5,   0x001F    },
        {"RGB565 has no T",                     0x10070B50, T, 0,   0,   0         },
        {"RGB555 red bounded by nibble 15",     0x1007FA50, R, 10,  5,   0x7C00    },
        {"TRGB555 transparency bit",            0x1087FA50, T, 15,  1,   0x8000    },
        {"YUV24 Y",                             0x83700210, Y, 16,  8,   0xFF0000  },
        {"YUV24 U",                             0x83700210, U, 8,   8,   0xFF00    },
        {"YUV24 V",                             0x83700210, V, 0,   8,   0xFF      },
        {"XRGB32 red ends at unused nibble 3",  0x84073210, R, 16,  8,   0xFF0000  },
        {"RGBA32 alpha at the bottom",          0x840F0321, A, 0,   8,   0xFF      },
        {"RGBA32 red at the top",               0x840F0321, R, 24,  8,   0xFF000000},
        {"I7 index width from nibble 1",        0x28010070, I, 0,   7,   0x7F      },
        {"I3 index width from nibble 1",        0x24010030, I, 0,   3,   0x7       },
        {"I4 index takes the whole pixel",      0x24010000, I, 0,   4,   0xF       },
        {"I24 index in byte units",             0xA3010000, I, 0,   24,  0xFFFFFF  },
        {"I8 has no blue channel",              0xA1010000, B, 0,   0,   0         },
        {"Y1 single bit",                       0x01400000, Y, 0,   1,   0x1       },
        {"indexed without index channel",       0x28000070, I, 0,   0,   0         },
        {"position past every bound is empty",  0x02040300, R, 3,   0,   0         },
        {"hostile key: index far past 32 bits", 0xFFFFFFFF, I, 120, 120, 0         },
        {"hostile key: width of 32 bits",       0x84010000, B, 0,   32,  0xFFFFFFFF},
    };
    for (const auto& row : rows) {
        CPixelFormat format;
        // Build takes the name from its caller, so null is fine for a descriptor that needs only
        // its fields.
        format.Build(row.word, nullptr);
        EXPECT_EQ(format.Position(row.channel), row.position) << row.why;
        EXPECT_EQ(format.Width(row.channel), row.width) << row.why;
        EXPECT_EQ(format.Mask(row.channel), row.mask) << row.why;
        EXPECT_EQ(format.word, row.word) << row.why;
    }
}

TEST(PixelFormatBuild, FlagsAndSize) {
    // The size field has five bits, so 0x9F000000 shows the largest size, 31 bytes or 248 bits.
    // The rows also set the three flags in different combinations, so that mixed-up bits show.
    const struct {
        PixelFormatWord word;
        int size;
        bool byteUnits, lsbFirst, indexed;
    } rows[] = {
        {0xC3070210, 24,  true,  true,  false},
        {0x10070B50, 16,  false, false, false},
        {0x5007FA50, 16,  false, true,  false},
        {0xA2010000, 16,  true,  false, true },
        {0x21010000, 1,   false, false, true },
        {0x9F000000, 248, true,  false, false},
    };
    for (const auto& row : rows) {
        CPixelFormat format;
        format.Build(row.word, "x");
        // The given name is kept even for 0xC3070210, which the table knows as BGR24; Build itself
        // does not look names up.
        EXPECT_STREQ(format.name, "x");
        EXPECT_EQ(format.size, row.size) << std::hex << row.word;
        EXPECT_EQ(format.byteUnits, row.byteUnits) << std::hex << row.word;
        EXPECT_EQ(format.lsbFirst, row.lsbFirst) << std::hex << row.word;
        EXPECT_EQ(format.indexed, row.indexed) << std::hex << row.word;
    }
}

// Builds a descriptor from a size and a list of channels, each with its position and width in
// bits. It sets neither key nor masks, so a test sees what Normalize derives from the fields.
// Channels not listed keep their default layout, and nothing stops overlaps or channels past the
// pixel's end, which the tests need.
CPixelFormat
Handmade(int size, std::initializer_list<std::pair<PixelChannel, std::pair<int, int>>> channels) {
    CPixelFormat format;
    format.size = static_cast<uint8_t>(size);
    for (const auto& [channel, layout] : channels) {
        format.positions[Index(channel)] = static_cast<uint8_t>(layout.first);
        format.widths[Index(channel)] = static_cast<uint8_t>(layout.second);
    }
    return format;
}

TEST(PixelFormatNormalize, NamedLayoutsWithDescendingChannelsKeepTheirKey) {
    // Formats with a single channel are left out because their key does change: in the next test
    // Normalize turns Y8, 0x81400000, into 0xC1400000.
    for (const char* name : {"XRGB32", "BGRX32", "ARGB32", "BGRA32", "RGBA32", "ABGR32", "RGB24",
                             "BGR24", "YUV24", "RGB565", "BGR565", "RGB555", "BGR555", "TRGB555"}) {
        const CPixelFormat* named = FindNamedPixelFormat(name);
        ASSERT_NE(named, nullptr) << name;
        CPixelFormat copy;
        // Reading the key and name from the copy shows that Assign brings both through unchanged.
        copy.Assign(named);
        EXPECT_EQ(copy.word, named->word) << name;
        EXPECT_STREQ(copy.name, name);
    }
}

TEST(PixelFormatNormalize, RecomputesTheKeyFromTheFields) {
    // Channels that do not descend through the groups are mirrored within the pixel and the byte
    // order flag flips. I7 has 7 bits at position 0 of 8, so it moves to 8 - 0 - 7 = 1, the last
    // digit of 0x68010001. Byte units are chosen when everything is a multiple of 8 bits, and an
    // unused range needs a free group's nibble to mark where it starts.
    const struct {
        const char* why;
        CPixelFormat format;
        // A layout that no key can express keeps its flags and channel bits but gets size 0 and
        // position nibbles of 0. Y and R share a nibble, for example, so using both gives
        // 0x80440000.
        PixelFormatWord expected;
    } rows[] = {
        {"no format: size 0 counts as byte units, never mirrored", CPixelFormat{},              0x80000000                                                                                                      },
        {"single byte channel is mirrored and flips byte order",   FindPixelFormat(0x81400000),
         0xC1400000                                                                                                                                                                                             },
        {"single bit channel stays in bit units",                  FindPixelFormat(0x01400000), 0x41400000                                                                                                      },
        {"mirrored index leaves a gap below for group U/G",        FindPixelFormat(0x28010070),
         0x68010001                                                                                                                                                                                             },
        {"sized pixel without channels: tail gap goes to V/B",     FindPixelFormat(0x81000000),
         0xC1000000                                                                                                                                                                                             },
        {"two channels of one group cannot be expressed",          Handmade(16,                 {{Y, {8, 8}}, {R, {0, 8}}}),
         0x80440000},
        {"overlapping channels cannot be expressed",                                                        Handmade(16,                                          {{R, {0, 8}}, {G, {4, 8}}}),
         0x40060000},
        {"a gap with no free group cannot be expressed",
         Handmade(16,                                                                          {{A, {12, 4}}, {R, {8, 4}}, {G, {4, 3}}, {B, {0, 4}}}),                                                                                                                                             0x000F0000},
        {"equal positions count as not decreasing: mirrored, then overlapping",
         Handmade(16,{{R, {0, 8}}, {G, {0, 8}}}),0xC0060000},
        {"32 bit units is too big",                                              Handmade(32,                                                                                                     {{R, {0, 5}}}),                                                                                                                                                                                                                                                                                              0x00040000},
        {"channel past the pixel's end",                                Handmade(8,   {{R, {4, 8}}, {G, {0, 4}}}), 0x00060000},
        {"tail gap above the channels goes to T/A",
         Handmade(32,                                                      {{R, {16, 8}}, {G, {8, 8}}, {B, {0, 8}}}),                                                                                                                             0x84073210},
        {"position beyond a nibble cannot be expressed",                                              FindPixelFormat(0xFFFFFFFF),                                                                         0xA0010000                                                                                                                                                },
    };
    for (const auto& row : rows) {
        // Normalize changes the descriptor in place, and the table is const.
        CPixelFormat format = row.format;
        format.Normalize();
        EXPECT_EQ(format.word, row.expected) << row.why << ": got 0x" << std::hex << format.word;
    }
}

TEST(PixelFormatNormalize, MirroringMovesChannelsAndMasks) {
    // Red lies lowest here, the reverse of the order a key expects, so the layout has to be
    // mirrored.
    CPixelFormat format = Handmade(16, {
                                           {R, {0, 5} },
                                           {G, {5, 6} },
                                           {B, {11, 5}}
    });
    format.Normalize();
    // The new position is size minus old position minus width: 16 - 0 - 5 = 11 for red, 16 - 5 - 6
    // = 5 for green and 16 - 11 - 5 = 0 for blue.
    EXPECT_EQ(format.Position(R), 11);
    // Handmade set no masks, so this value comes from Normalize, which must compute it from the
    // mirrored position.
    EXPECT_EQ(format.Mask(R), 0xF800u);
    EXPECT_EQ(format.Position(B), 0);
    EXPECT_EQ(format.Mask(B), 0x001Fu);
    EXPECT_TRUE(format.lsbFirst);
    EXPECT_EQ(format.word, 0x50070B50u); // BGR565
}

TEST(PixelFormatAssign, CopiesOrEmpties) {
    CPixelFormat rgb;
    rgb.Assign(FindNamedPixelFormat("RGB24"));
    EXPECT_EQ(rgb.word, 0x83070210u);
    EXPECT_EQ(rgb.Mask(R), 0xFF0000u);

    CPixelFormat empty;
    empty.Assign(nullptr);
    // The same key that Normalize gives a default descriptor: size 0 counted in byte units.
    EXPECT_EQ(empty.word, 0x80000000u);
    EXPECT_EQ(empty.name, nullptr);
    // An emptied format is not equal to a missing one. It sorts after null, which counts as key 0.
    EXPECT_EQ(ComparePixelFormats(&empty, nullptr), 1);
}

TEST(PixelFormatCompare, OrdersKeysThenFields) {
    // Makes a descriptor whose key has no size bits, so that the comparison must fall back on the
    // fields. Each caller's edit changes only what its row is about, and the rest stays equal to
    // base.
    auto unsized = [](auto edit) {
        CPixelFormat format;
        format.word = 0x00070000;
        // The size lives in the field alone; the key above still says 0. Blue keeps its default
        // position.
        format.size = 16;
        format.widths[Index(R)] = 8;
        format.widths[Index(G)] = 8;
        format.widths[Index(B)] = 8;
        format.positions[Index(R)] = 16;
        format.positions[Index(G)] = 8;
        edit(format);
        return format;
    };
    // The edit that changes nothing gives the common left side for the field rows below.
    const CPixelFormat base = unsized([](CPixelFormat&) {});
    const CPixelFormat rgb24 = *FindNamedPixelFormat("RGB24");
    const CPixelFormat bgr24 = *FindNamedPixelFormat("BGR24");
    const CPixelFormat y1 = *FindNamedPixelFormat("Y1");
    // When both keys carry a size the numbers decide: 0x83070210 is below 0xC3070210, so RGB24
    // sorts before BGR24.
    const struct {
        const char* why;
        const CPixelFormat* a;
        const CPixelFormat* b;
        int expected;
    } rows[] = {
        {"sized keys compare as numbers",           &rgb24,  &bgr24,  -1},
        {"sized keys compare as numbers, reversed", &bgr24,  &rgb24,  1 },
        {"same format",                             &rgb24,  &rgb24,  0 },
        {"missing counts as key 0",                 nullptr, &y1,     -1},
        {"both missing",                            nullptr, nullptr, 0 },
        {"unsized formats with equal fields",       &base,   &base,   0 },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ComparePixelFormats(row.a, row.b), row.expected) << row.why;
    }

    // Most rows change two fields that pull in opposite directions, so the expected sign shows
    // which one is looked at first. The order is byte units, byte order, indexed, size, channel
    // byte, then the channels.
    const struct {
        const char* why;
        CPixelFormat other;
        int expected; // base compared with other
    } fieldRows[] = {
        {"positions decide even though the keys are equal",
         unsized([](CPixelFormat& f) { f.positions[Index(R)] = 20; }), -1},
        {"byte units before size",                          unsized([](CPixelFormat& f) {
             // The flag puts base first, while the size alone, 16 against 8, would put it last.
             f.byteUnits = true;
             f.size = 8;
         }),
         -1                                                              },
        {"byte order before size",                          unsized([](CPixelFormat& f) {
             f.lsbFirst = true;
             f.size = 8;
         }),
         -1                                                              },
        {"indexed before size",                             unsized([](CPixelFormat& f) {
             f.indexed = true;
             f.size = 8;
         }),
         -1                                                              },
        {"size before channel byte",                        unsized([](CPixelFormat& f) {
             // Size 16 against 24 gives -1, though the channel byte, 07 against 06, would give 1.
             f.size = 24;
             f.word = 0x00060000;
         }),
         -1                                                              },
        {"channel byte before positions",                   unsized([](CPixelFormat& f) {
             // Channel byte 07 against 06 gives 1, although red at 16 against 20 would give -1.
             f.word = 0x00060000;
             f.positions[Index(R)] = 20;
         }),
         1                                                               },
        {"T is compared before R",                          unsized([](CPixelFormat& f) {
             // T is absent in base and present here, which gives -1 before red, 16 against 0,
             // could give 1.
             f.widths[Index(T)] = 1;
             f.positions[Index(T)] = 2;
             f.positions[Index(R)] = 0;
         }),
         -1                                                              },
        {"a channel absent on both sides is ignored",
         unsized([](CPixelFormat& f) { f.positions[Index(A)] = 9; }),  0 },
        {"sized against unsized goes by fields",            unsized([](CPixelFormat& f) {
             // One sized key is not enough for a comparison by number, which would give -1. The
             // channel bytes are equal, so red decides, 16 against 4.
             f.word = 0x83070210;
             f.positions[Index(R)] = 4;
         }),
         1                                                               },
    };
    for (const auto& row : fieldRows) {
        EXPECT_EQ(ComparePixelFormats(&base, &row.other), row.expected) << row.why;
        // Swapping the arguments must flip the sign, as a sort needs; for the row that expects 0
        // the negation changes nothing.
        EXPECT_EQ(ComparePixelFormats(&row.other, &base), -row.expected) << row.why;
    }

    CPixelFormat indexA;
    // The key has neither size bits nor the indexed flag, so the flag and the index layout are set
    // by hand.
    indexA.Build(0x00010020, nullptr);
    indexA.indexed = true;
    indexA.widths[Index(I)] = 4;
    indexA.positions[Index(I)] = 2;
    // The copy shares key, flags, size and index width, so position 2 against 4 is the one
    // difference left to decide.
    CPixelFormat indexB = indexA;
    indexB.positions[Index(I)] = 4;
    EXPECT_EQ(ComparePixelFormats(&indexA, &indexB), -1) << "index position decides last";
}

} // namespace
