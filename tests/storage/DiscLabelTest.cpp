/*
 * Checks how labels and path records are decoded from a memory archive, and where the mode byte of
 * a raw sector places its user data. Label tests lay out 2048 bytes, run them through
 * ReadDiscLabel and ask the getters, which pick fields at fixed offsets. Path records are read one
 * after another from a single archive, so the position left by one record decides where the next
 * begins. Both readers throw CArchiveException when the input ends too soon.
 */
#include "storage/DiscLabel.h"

#include "foundation/Archive.h"

#include "DiscTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using disc_test::Bytes;

// Runs the reader over a full-size buffer that outlives the archive. An exception from the reader
// passes on to the calling test.
DiscLabel Read(const std::array<uint8_t, 2048>& bytes) {
    DiscLabel label;
    CMemoryArchive archive(static_cast<const void*>(bytes.data()), 2048);
    ReadDiscLabel(label, archive);
    return label;
}

TEST(DiscLabelTest, AFreshLabelIsAllOnes) {
    const DiscLabel label;
    EXPECT_TRUE(std::all_of(label.GetBytes(), label.GetBytes() + DiscLabel::kBytes,
                            [](uint8_t b) { return b == 0xFF; }));
    // Bytes of 0xFF form neither accepted identifier nor version 1, so a label that was never read
    // into cannot be taken for a real one.
    EXPECT_FALSE(label.IsValid());
}

TEST(DiscLabelTest, ReadsEveryByteAsTheDiscHoldsIt) {
    std::array<uint8_t, 2048> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The term i * 7 repeats after 256 bytes; adding i / 256 shifts each further block by one,
        // so equal positions in neighbouring blocks differ. Byte 0 is 0, while byte 256 is 1792 +
        // 1 modulo 256, which is 1.
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    const DiscLabel label = Read(bytes);
    EXPECT_EQ(0, std::memcmp(label.GetBytes(), bytes.data(), 2048))
        << "numbers are kept big-endian, texts and bytes as they are";
    // Bytes 136 to 139 are 184, 191, 198 and 205, so the size must come out as 0xB8BFC6CD, the
    // first byte being the most significant.
    EXPECT_EQ(label.GetPathTableSize(), static_cast<uint32_t>(bytes[136]) << 24 |
                                            static_cast<uint32_t>(bytes[137]) << 16 |
                                            static_cast<uint32_t>(bytes[138]) << 8 | bytes[139]);
    EXPECT_EQ(label.GetPathTableAddress(), static_cast<uint32_t>(bytes[148]) << 24 |
                                               static_cast<uint32_t>(bytes[149]) << 16 |
                                               static_cast<uint32_t>(bytes[150]) << 8 | bytes[151]);
}

TEST(DiscLabelTest, TextFieldsAreTrimmedAndCutAtTheirFirstNul) {
    const struct {
        const char* what;
        size_t at;
        // The cases with a NUL inside give an explicit length, since a plain literal would end at
        // that NUL: "AB\0CD" with length 5 really places CD behind it.
        std::string field; // placed at the offset, the rest of the field zero
        std::string expected;
        CStr (DiscLabel::*getter)() const;
    } cases[] = {
        {"trailing blanks go",        40,   "MY DISC     ",             "MY DISC",                     &DiscLabel::GetVolumeId                                        },
        {"a NUL ends the text",       40,   std::string("AB\0CD",       5),                            "AB",                                                            &DiscLabel::GetVolumeId},
        {"blanks before a NUL go too",                           190,    std::string("ALBUM  \0XYZ", 11), "ALBUM",
         &DiscLabel::GetVolumeSetId},
        {"inner blanks stay",  318,      "THE  PUBLISHER",              "THE  PUBLISHER",                                       &DiscLabel::GetPublisherId                                                                                },
        {"a field of blanks is empty", 318,     std::string(128,    ' '),"",&DiscLabel::GetPublisherId},
        {"a field that fills its width",                         40,   std::string(32,                             'V'),                                      std::string(32,                                                                                                                        'V'),
         &DiscLabel::GetVolumeId},
        {"the standard identifier",                       1,             "CD-I ",       "CD-I",                                                                      &DiscLabel::GetStandardId                                                                                                                                    },
        {"an ISO identifier",    1,"CD001",   "CD001",&DiscLabel::GetStandardId},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 2048> bytes{};
        // Copies by size and so carries embedded NULs along. The 32-character case fills bytes 40
        // to 71 and leaves no NUL within its field.
        std::memcpy(&bytes[c.at], c.field.data(), c.field.size());
        const DiscLabel label = Read(bytes);
        EXPECT_EQ(std::string((label.*c.getter)().GetText()), c.expected) << c.what;
    }
}

TEST(DiscLabelTest, ValidLabelsAreCdiOrIsoOfVersionOne) {
    const struct {
        const char* id;
        uint8_t version;
        bool valid;
    } cases[] = {
        {"CD-I ", 1, true },
        {"CD001", 1, true },
        {"CD-I ", 2, false},
        {"CD-I ", 0, false},
        {"CD002", 1, false},
        {"cd-i ", 1, false},
        {"CD-IX", 1, false},
    };
    // Each refused row departs from an accepted one in a single point: the version, the last
    // digit, the letter case or the blank in fifth place.
    for (const auto& c : cases) {
        const DiscLabel label = Read(disc_test::MakeLabel(1, c.id, c.version));
        EXPECT_EQ(label.IsValid(), c.valid) << c.id << " version " << int{c.version};
    }
}

TEST(DiscLabelTest, ALabelCutShortThrows) {
    // One byte short of a label, the tightest case: the reader must insist on all 2048 bytes even
    // when just the last is missing.
    std::array<uint8_t, 2047> bytes{};
    DiscLabel label;
    CMemoryArchive archive(static_cast<const void*>(bytes.data()), 2047);
    EXPECT_THROW(ReadDiscLabel(label, archive), CArchiveException);
}

TEST(PathRecordTest, ReadsRecordsWithTheirPadBytes) {
    // Root (name one NUL, odd: padded), "AB" (even: no pad), "XYZ" (odd: padded).
    const Bytes table = {1, 0, 0,   0,   0, 20, 0, 1, 0, 0,  2, 0, 0,   0,   0,   21,
                         0, 1, 'A', 'B', 3, 7,  0, 0, 0, 22, 0, 2, 'X', 'Y', 'Z', 0};
    CMemoryArchive archive(static_cast<const void*>(table.data()), static_cast<int>(table.size()));
    // A record has 8 fixed bytes, the name, and a pad byte after an odd name. The root takes 8 + 1
    // + 1 = 10, "AB" 8 + 2 = 10 and "XYZ" 8 + 3 + 1 = 12, hence the positions 10, 20 and 32.
    const struct {
        uint8_t nameLength;
        uint8_t extended;
        uint32_t block;
        uint16_t parent;
        std::string name;
        uint32_t positionAfter;
    } expected[] = {
        {1, 0, 20, 1, std::string(1, '\0'), 10},
        {2, 0,  21,   1, "AB",           20           },
        {3, 7,  22,   2, "XYZ",           32},
    };
    for (const auto& e : expected) {
        PathRecord record;
        ReadPathRecord(record, archive);
        EXPECT_EQ(record.nameLength, e.nameLength) << e.name;
        EXPECT_EQ(record.extendedAttributeLength, e.extended) << e.name;
        EXPECT_EQ(record.firstBlock, e.block) << e.name;
        EXPECT_EQ(record.parent, e.parent) << e.name;
        EXPECT_EQ(record.name, e.name);
        // Shows a skipped pad byte at the record where it happens; the fields alone would reveal
        // it one record later, and after the last record not at all.
        EXPECT_EQ(archive.GetPosition(), e.positionAfter) << e.name;
    }
    PathRecord past;
    EXPECT_THROW(ReadPathRecord(past, archive), CArchiveException) << "nothing is left";
}

TEST(PathRecordTest, ARecordCutOffByTheEndThrows) {
    // The fixed part is complete, but the name length says 5 and two letters follow: 10 bytes
    // where 8 + 5 + 1 = 14 are needed.
    const Bytes table = {5, 0, 0, 0, 0, 20, 0, 1, 'S', 'H'};
    CMemoryArchive archive(static_cast<const void*>(table.data()), static_cast<int>(table.size()));
    PathRecord record;
    EXPECT_THROW(ReadPathRecord(record, archive), CArchiveException);
}

TEST(SectorUserDataTest, TheModeBytePlacesTheUserData) {
    RawSector sector{};
    // Mode 1 data follows 12 sync and 4 header bytes; mode 2 has 8 subheader bytes more. The
    // buffer is reused and just byte 15 changes, so the answer can depend on nothing else.
    for (const auto& [mode, offset] : {
             std::pair{1, 16},
             std::pair{2, 24}
    }) {
        sector[15] = static_cast<uint8_t>(mode);
        EXPECT_EQ(GetSectorUserData(sector.data()), sector.data() + offset) << "mode " << mode;
    }
    // Null is the answer for a mode without user data, so a caller has to test the pointer before
    // it reads through it.
    for (int mode : {0, 3, 0xFF}) {
        sector[15] = static_cast<uint8_t>(mode);
        EXPECT_EQ(GetSectorUserData(sector.data()), nullptr) << "mode " << mode;
    }
}

} // namespace
