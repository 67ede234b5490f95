/*
 * Checks how CD-i sectors stored in different layouts are recognised, and how they are converted
 * to and from raw 2352-byte sectors. A layout is a bit set of sector parts; for the hand-made
 * cases SampleRawSector and Store build the stored bytes without ConvertSector. The early tests
 * pin the sizes, the detection list and the scramble mask that the later ones rely on.
 * DetectLayout and ConvertSector are then tried on single sectors with known damage or missing
 * parts, and at the end on whole generated discs, where Detect walks the list and takes the first
 * layout that fits.
 */
#include "storage/SectorLayout.h"

#include "CdiDiscGenerator.h"
#include "DiscTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// A raw mode-2 sector at 00:02:16 with a video subheader and patterned data and EDC.
Bytes SampleRawSector(uint8_t seed = 0) {
    Bytes raw(kRawSectorBytes);
    std::memcpy(raw.data(), kSync, 12);
    const uint8_t header[4] = {0x00, 0x02, 0x16, 0x02};
    std::memcpy(raw.data() + 12, header, 4);
    // The four subheader bytes stand twice, as mode 2 has them; detection refuses a sector whose
    // two copies differ.
    const uint8_t subheader[8] = {1, 2, 0x62, 0x0F, 1, 2, 0x62, 0x0F};
    std::memcpy(raw.data() + 16, subheader, 8);
    // The seed changes only the bytes from 24 on, so sectors with different seeds share one
    // header. The last four bytes, the EDC's place, are nonzero with seed 0 (2348 * 7 is 52 modulo
    // 256), which lets a test see when they are lost.
    for (uint32_t i = 24; i < kRawSectorBytes; ++i) {
        raw[i] = static_cast<uint8_t>(i * 7 + seed);
    }
    return raw;
}

// The stored form of a raw sector under a layout of raw-frame parts, built by hand.
Bytes Store(const Bytes& raw, SectorLayout layout) {
    // There is no branch for kLayoutForm1Data: tests of 0x008 and 0x00C cut their stored bytes out
    // of the raw sector themselves.
    Bytes out;
    auto take = [&](uint32_t from, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t value = raw[from + i];
            if ((layout & kLayoutScrambled) != 0) {
                // The mask is indexed by the place in the raw frame, not in the output. Under
                // 0x586, which has no sync, the first stored byte is raw[12] and takes
                // ScrambleMask[12].
                value ^= ScrambleMask[from + i];
            }
            out.push_back(value);
        }
    };
    // The parts must be appended in frame order, since a stored sector is the raw one with the
    // unselected parts cut out.
    if (layout & kLayoutSync)
        take(0, 12);
    if (layout & kLayoutHeader)
        take(12, 4);
    if (layout & kLayoutSubheader)
        take(16, 8);
    if (layout & kLayoutForm2Data)
        take(24, 2324);
    if (layout & kLayoutForm2Edc)
        take(2348, 4);
    // The raw sector holds no subcode, so filler stands in for it. It goes in unscrambled even
    // under 0x787, in step with a mask that is zero over the subcode.
    if (layout & kLayoutSubcode)
        out.insert(out.end(), 96, 0x5A);
    return out;
}

// A size is the sum of the chosen parts: 0x184 is 8 + 2324 + 4 = 2336, and 0x387 adds 12 + 4 + 96
// to reach 2448. The scramble bit adds no bytes, so 0x387 and 0x787 share both size and name.
TEST(SectorLayoutTest, SizesAndNames) {
    const struct {
        SectorLayout layout;
        uint32_t size;
        const char* name;
    } cases[] = {
        {0x387, 2448, "CDI/2448"},
        {0x787, 2448, "CDI/2448"},
        {0x187, 2352, "CDI/2352"},
        {0x186, 2340, "CDI/2340"},
        {0x184, 2336, "CDI/2336"},
        {0x084, 2332, "CDI/2332"},
        {0x00C, 2056, "CDI/2056"},
        {0x008, 2048, "CDI/2048"},
        {0,     0,    "CDI/0"   },
        {0x07B, 2352, "CDI/2352"}, // mode-1 view: sync, header, data, EDC, zeros, ECC
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LayoutSize(c.layout), c.size) << std::hex << c.layout;
        EXPECT_EQ(LayoutName(c.layout), c.name) << std::hex << c.layout;
    }
}

// The order matters because Detect stops at the first layout that fits. 0x008 has no sync, header
// or subheader to check and accepts any data, so placed earlier it would hide the layouts after
// it.
TEST(SectorLayoutTest, DetectionListInOrderWithTerminator) {
    const SectorLayout expected[] = {0x387, 0x787, 0x187, 0x587, 0x186,
                                     0x586, 0x184, 0x084, 0x00C, 0x008};
    ASSERT_EQ(GetLayoutCount(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(GetDetectableLayout(i), expected[i]) << i;
    }
    // Zero ends the list for loops that do not ask for the count, and indexes outside it on either
    // side give zero too.
    EXPECT_EQ(GetDetectableLayout(10), 0u);
    EXPECT_EQ(GetDetectableLayout(-1), 0u);
    EXPECT_EQ(GetDetectableLayout(11), 0u);
}

TEST(SectorLayoutTest, ScrambleMaskIsTheEcma130Sequence) {
    const uint8_t start[16] = {0x01, 0x80, 0x00, 0x60, 0x00, 0x28, 0x00, 0x1E,
                               0x80, 0x08, 0x60, 0x06, 0xA8, 0x02, 0xFE, 0x81};
    // Zeros over the sync and the subcode let one XOR run across a whole frame and leave both
    // parts as they were.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(ScrambleMask[i], 0) << "sync byte " << i;
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ScrambleMask[12 + i], start[i]) << "byte " << 12 + i;
    }
    for (uint32_t i = kRawSectorBytes; i < kRawFrameBytes; ++i) {
        EXPECT_EQ(ScrambleMask[i], 0) << "subcode byte " << i;
    }
}

struct DetectCase {
    const char* name;
    SectorLayout layout;
    int patchSector;   // sector to damage, -1 none
    uint32_t patchAt;  // offset in the stored sector
    uint8_t value;     // new byte (before scrambling)
    uint32_t expected; // of three sectors
};

// The fixture holds no state; it only gives the parameterised test its type.
class DetectLayoutTest : public testing::TestWithParam<DetectCase> {};

TEST_P(DetectLayoutTest, CountsLeadingValidSectors) {
    const DetectCase& c = GetParam();
    Bytes buffer;
    for (int s = 0; s < 3; ++s) {
        Bytes raw = SampleRawSector(static_cast<uint8_t>(s));
        if (s == c.patchSector) {
            // The damage is done to the raw sector before Store, so patchAt counts from the raw
            // start: 21 under 0x184 lands at stored offset 5. It also means that a scrambled case
            // names the plain value.
            raw[c.patchAt] = c.value;
        }
        const Bytes stored = Store(raw, c.layout);
        buffer.insert(buffer.end(), stored.begin(), stored.end());
    }
    // The result is the number of good sectors before the first bad one, not the total of good
    // ones: damage in sector 1 gives 1 although sector 2 is fine. The samples all carry the
    // address 00:02:16 and still count as 3, so addresses need not rise.
    EXPECT_EQ(DetectLayout(buffer.data(), c.layout, static_cast<uint32_t>(buffer.size())),
              c.expected);
}

// The passing and failing pairs fix the header limits: seconds up to 0x60 and frames up to 0x75
// are accepted, one more is not. Digits are decimal, so minute 0x1A fails on its low digit. In the
// last case the damaged mode byte at 15 is never stored, so it cannot matter.
const DetectCase kDetectCases[] = {
    {"AllValid",                        0x187, -1, 0,  0,    3},
    {"ScrambledAllValid",               0x587, -1, 0,  0,    3},
    {"BrokenSync",                      0x187, 1,  5,  0x00, 1},
    {"SecondOf60Passes",                0x187, 0,  13, 0x60, 3},
    {"SecondOf61Fails",                 0x187, 0,  13, 0x61, 0},
    {"FrameOf75Passes",                 0x187, 1,  14, 0x75, 3},
    {"FrameOf76Fails",                  0x187, 1,  14, 0x76, 1},
    {"MinuteDigitAbove9Fails",          0x187, 2,  12, 0x1A, 2},
    {"ModeOneAfterModeTwoEndsTheCount", 0x187, 1,  15, 0x01, 1},
    {"ModeThreeFails",                  0x187, 0,  15, 0x03, 0},
    {"ScrambledBadHeaderFails",         0x587, 2,  13, 0x61, 2},
    {"SubheaderCopyMismatch",           0x184, 1,  21, 0x00, 1},
    {"HeaderlessLayoutIgnoresHeader",   0x184, 0,  15, 0x07, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, DetectLayoutTest, testing::ValuesIn(kDetectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only whole sectors count: 4095 bytes hold one of 2048, and the rest is ignored. Layout 0 has
// size 0, so its count cannot come from a division. In the scrambled check the header 00 02 16 02
// unmasks to 01 82 16 62, whose seconds and mode are both out of range.
TEST(SectorLayoutTest, DetectionEdges) {
    const Bytes raw = SampleRawSector();
    EXPECT_EQ(DetectLayout(raw.data(), 0x187, kRawSectorBytes - 1), 0u) << "no whole sector";
    EXPECT_EQ(DetectLayout(raw.data(), 0x008, 4095), 1u) << "form-1 data passes everything";
    EXPECT_EQ(DetectLayout(raw.data(), 0, kRawSectorBytes), 0u) << "an empty layout has no sectors";
    // An unscrambled image does not pass as scrambled: its header unmasks to nonsense.
    EXPECT_EQ(DetectLayout(raw.data(), 0x587, kRawSectorBytes), 0u);
}

TEST(ConvertSectorTest, SubheaderLayoutGetsSyncAndHeaderAtSector166) {
    const Bytes raw = SampleRawSector();
    const Bytes stored = Store(raw, 0x184);
    // Filling with 0xCC first shows that the converter writes the bytes it has no source for,
    // instead of leaving them as they were.
    Bytes out(kRawSectorBytes, 0xCC);
    // Sector 166 is 2 * 75 + 16, so the rebuilt header must read 00:02:16 in decimal digits,
    // followed by the mode.
    EXPECT_EQ(ConvertSector(out.data(), kLayoutRaw, stored.data(), 0x184, 166, 2), 1);
    EXPECT_EQ(0, std::memcmp(out.data(), kSync, 12));
    const uint8_t header[4] = {0x00, 0x02, 0x16, 0x02};
    EXPECT_EQ(0, std::memcmp(out.data() + 12, header, 4));
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(raw.begin() + 16, raw.end()));
}

// The header is worked out from the sector at 75 frames a second and 4500 a minute: 56606 is 54000
// + 2550 + 56, thus 12:34:56. At minute 100 the tens digit becomes 10, giving 0xA0. A negative
// sector or mode 0 gives four zero bytes, the mode byte included.
TEST(ConvertSectorTest, HeaderFillFollowsSectorAndMode) {
    const struct {
        int32_t sector;
        int mode;
        uint8_t header[4];
    } cases[] = {
        {150,                      2, {0x00, 0x02, 0x00, 0x02}},
        {4500 * 12 + 75 * 34 + 56, 1, {0x12, 0x34, 0x56, 0x01}},
        {4500 * 100,               2, {0xA0, 0x00, 0x00, 0x02}}, // minute 100 is not limited to 99
        {-1,                       2, {0, 0, 0, 0}            },
        {200,                      0, {0, 0, 0, 0}            },
    };
    const Bytes stored = Store(SampleRawSector(), 0x184);
    for (const auto& c : cases) {
        Bytes out(kRawSectorBytes, 0xCC);
        ConvertSector(out.data(), kLayoutRaw, stored.data(), 0x184, c.sector, c.mode);
        EXPECT_EQ(0, std::memcmp(out.data() + 12, c.header, 4)) << c.sector << " mode " << c.mode;
    }
}

TEST(ConvertSectorTest, UnscramblesAllButTheSync) {
    const Bytes raw = SampleRawSector();
    const Bytes stored = Store(raw, 0x587);
    Bytes out(kRawSectorBytes);
    ConvertSector(out.data(), kLayoutRaw, stored.data(), 0x587, 166, 2);
    EXPECT_EQ(out, raw);
    Bytes back(kRawSectorBytes);
    // XOR with the same mask twice restores the data, so one conversion serves both directions.
    ConvertSector(back.data(), 0x587, out.data(), kLayoutRaw, 166, 2);
    EXPECT_EQ(back, stored) << "and scrambles on the way back";
}

TEST(ConvertSectorTest, MissingEdcStaysZero) {
    const Bytes raw = SampleRawSector();
    Bytes out(kRawSectorBytes, 0xCC);
    // The temporary vector from Store lives until the end of this statement, so its data stays
    // valid during the call.
    ConvertSector(out.data(), kLayoutRaw, Store(raw, 0x084).data(), 0x084, 166, 2);
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 2348),
              Bytes(raw.begin() + 16, raw.begin() + 2348));
    EXPECT_EQ(Bytes(out.begin() + 2348, out.end()), Bytes(4, 0));
}

// A part without a source is filled first and scrambled afterwards. The missing EDC becomes 0 ^
// mask, the mask itself, and the mode byte becomes 0x02 ^ 0x60 = 0x62.
TEST(ConvertSectorTest, ScrambledDestinationWithoutSourceGetsScrambledZeros) {
    const Bytes raw = SampleRawSector();
    Bytes out(kRawSectorBytes);
    ConvertSector(out.data(), 0x587, Store(raw, 0x084).data(), 0x084, 166, 2);
    for (uint32_t i = 2348; i < kRawSectorBytes; ++i) {
        EXPECT_EQ(out[i], ScrambleMask[i]) << i;
    }
    EXPECT_EQ(out[15], 0x02 ^ ScrambleMask[15]) << "fill data is scrambled too";
}

TEST(ConvertSectorTest, Form1ImagesCarryTheirUserData) {
    const Bytes raw = SampleRawSector();
    Bytes userData(raw.begin() + 24, raw.begin() + 24 + 2048);
    const Bytes withSubheader(raw.begin() + 16, raw.begin() + 2072); // subheader, then data

    // This subheader is expected when the source has none. With 0x00C the source's own eight bytes
    // must come through instead.
    const uint8_t form1Subheader[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
    const struct {
        const char* name;
        SectorLayout layout;
        const Bytes* stored;
        const uint8_t* subheader;
    } cases[] = {
        {"2048", 0x008, &userData,      form1Subheader },
        {"2056", 0x00C, &withSubheader, raw.data() + 16},
    };
    for (const auto& c : cases) {
        Bytes out(kRawSectorBytes, 0xCC);
        ConvertSector(out.data(), kLayoutRaw, c.stored->data(), c.layout, 166, 2);
        EXPECT_EQ(0, std::memcmp(out.data(), kSync, 12)) << c.name;
        const uint8_t header[4] = {0x00, 0x02, 0x16, 0x02};
        EXPECT_EQ(0, std::memcmp(out.data() + 12, header, 4)) << c.name;
        EXPECT_EQ(0, std::memcmp(out.data() + 16, c.subheader, 8)) << c.name;
        EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 2072), userData) << c.name;
        // User data ends at 2072 and the last 280 bytes, where form 1 keeps its EDC and ECC, are
        // zeroed and not computed.
        EXPECT_EQ(Bytes(out.begin() + 2072, out.end()), Bytes(280, 0)) << c.name;
    }
}

// The file image reads a stored sector into the end of a raw-sized buffer and converts it
// forwards into the start: every detectable layout must survive that.
TEST(ConvertSectorTest, InPlaceConversionOfEveryDetectableLayoutMatchesACopy) {
    const Bytes raw = SampleRawSector(9);
    for (int i = 0; i < GetLayoutCount(); ++i) {
        const SectorLayout layout = GetDetectableLayout(i);
        Bytes stored;
        if ((layout & kLayoutForm1Data) != 0) {
            if (layout & kLayoutSubheader)
                stored.assign(raw.begin() + 16, raw.begin() + 24);
            stored.insert(stored.end(), raw.begin() + 24, raw.begin() + 2072);
        } else {
            stored = Store(raw, layout);
        }
        Bytes expected(kRawSectorBytes);
        ConvertSector(expected.data(), kLayoutRaw, stored.data(), layout, 166, 2);

        Bytes buffer(std::max<size_t>(stored.size(), kRawSectorBytes), 0xCC);
        // The source never starts before the place its first part is written to, so a forward copy
        // does not overtake its own reading. Under 0x084 it starts at 20 and its data moves down
        // to 16; the four EDC zeros then cover the last stored bytes, so they may be written only
        // after that move.
        uint8_t* source = buffer.data() + buffer.size() - stored.size();
        std::memcpy(source, stored.data(), stored.size());
        ConvertSector(buffer.data(), kLayoutRaw, source, layout, 166, 2);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + kRawSectorBytes), expected)
            << LayoutName(layout) << std::hex << " " << layout;
        // The expected sector came from ConvertSector too, so this ties it to the raw bytes. The
        // EDC is left out because 0x084 does not store it.
        if ((layout & kLayoutForm2Data) != 0 && (layout & kLayoutSubheader) != 0) {
            EXPECT_EQ(Bytes(expected.begin() + 16, expected.begin() + 2348),
                      Bytes(raw.begin() + 16, raw.begin() + 2348))
                << std::hex << layout;
        }
    }
}

// Destination and first source are the same array, so each byte must be read before it is
// replaced: 0xAA ^ 0x0F gives 0xA5.
TEST(ConvertSectorTest, XorBytesWorksInPlace) {
    uint8_t data[4] = {0x0F, 0xF0, 0xAA, 0x55};
    const uint8_t mask[4] = {0xFF, 0xFF, 0x0F, 0x00};
    XorBytes(data, data, mask, 4);
    const uint8_t expected[4] = {0xF0, 0x0F, 0xA5, 0x55};
    EXPECT_EQ(0, std::memcmp(data, expected, 4));
}

// Detection as the file image runs it: the first layout of the list under which every whole
// sector of the first 64 KiB is valid.
SectorLayout Detect(const std::vector<uint8_t>& image) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(image.size(), 65536));
    for (int i = 0; GetDetectableLayout(i) != 0; ++i) {
        const SectorLayout layout = GetDetectableLayout(i);
        // The division counts the whole sectors in the window, such as 65536 / 2352 = 27, and all
        // of them must pass. The loop ends at layout 0, so the divisor is not zero. The image
        // needs at least one whole sector for the comparison to tell anything.
        if (DetectLayout(image.data(), layout, n) >= n / LayoutSize(layout)) {
            return layout;
        }
    }
    return 0;
}

class GeneratedDiscLayoutTest : public testing::TestWithParam<SectorLayout> {};

TEST_P(GeneratedDiscLayoutTest, DetectsTheLayoutAndConvertsEverySectorBack) {
    const SectorLayout layout = GetParam();
    std::vector<SyntheticDisc> discs = {MakeSyntheticDisc(80)};
    // The pregap of a disc starting at sector 0 is zeros: stored without sync and header, its
    // first 64 KiB look like every headerless layout, so only the others are told apart.
    if ((layout & kLayoutForm1Data) == 0) {
        discs.push_back(WithLeadIn(MakeSyntheticDisc(80)));
    }
    for (const SyntheticDisc& disc : discs) {
        const std::vector<uint8_t> image = MakeLayoutImage(disc, layout);
        const uint32_t size = LayoutSize(layout);
        // An assertion, because the copies below read size bytes for each sector of the disc.
        ASSERT_EQ(image.size(), disc.sectors.size() * size);
        EXPECT_EQ(Detect(image), layout) << "first sector " << disc.firstSector;

        // The buffer is 2448 bytes for layouts with subcode and 2352 otherwise. It is reused from
        // sector to sector, so bytes the converter failed to write would show up as leftovers.
        Bytes buffer(std::max(size, kRawSectorBytes));
        for (size_t i = 0; i < disc.sectors.size(); ++i) {
            // In place, as the file image reads: the stored sector at the end of the buffer.
            uint8_t* stored = buffer.data() + buffer.size() - size;
            std::memcpy(stored, image.data() + i * size, size);
            // The absolute sector number is needed, since layouts without a header get theirs
            // rebuilt from it.
            const int32_t sector = disc.firstSector + static_cast<int32_t>(i);
            ConvertSector(buffer.data(), kLayoutRaw, stored, layout, sector, 2);
            ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + kRawSectorBytes),
                      disc_test::ExpectedRaw(disc.sectors[i], layout))
                << LayoutName(layout) << " sector " << sector;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, GeneratedDiscLayoutTest,
                         testing::Values(0x387, 0x787, 0x187, 0x587, 0x186, 0x586, 0x184, 0x084,
                                         0x00C, 0x008),
                         [](const auto& info) {
                             // Test names may not hold a slash and must differ, so LayoutName
                             // cannot serve: it gives "CDI/2352" for both 0x187 and 0x587.
                             char name[16];
                             std::snprintf(name, sizeof(name), "Layout%03X", info.param);
                             return std::string(name);
                         });

// The default disc starts at sector 150, which puts index 16 at 166. User data starts at byte 24:
// the descriptor type, 1 for the label and 255 for the terminator, then the five-letter
// identifier.
TEST(GeneratedDiscTest, LabelSitsAtSector166WithItsTerminator) {
    const SyntheticDisc disc = MakeSyntheticDisc();
    const RawSector& label = disc.sectors[16];
    EXPECT_EQ(label[15], 2) << "mode 2";
    EXPECT_EQ(label[12], 0x00);
    EXPECT_EQ(label[13], 0x02);
    EXPECT_EQ(label[14], 0x16);
    EXPECT_EQ(std::string(label.begin() + 25, label.begin() + 30), "CD-I ");
    EXPECT_EQ(label[24], 1);
    EXPECT_EQ(disc.sectors[17][24], 255) << "terminator";
    EXPECT_GT(disc.pathTableBytes, 2048u) << "the path table spans two blocks";
}

} // namespace
