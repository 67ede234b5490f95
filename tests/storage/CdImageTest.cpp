/*
 * Tests the CD layer that sits on a CHD: parsing the track table, mapping disc frames to CHD
 * frames, reading sectors and caching one hunk. Tests that read sectors build a file and go
 * through Open, which leaves the CHD and the image in the fixture. Tests of bad tables go through
 * ParseTable, which calls the parser directly for its exact error and then checks whether an image
 * opens on the same file. Much of the arithmetic rests on one rule: a track is padded to a whole
 * number of hunks, so CHD frame numbers run ahead of disc frame numbers from the second track on.
 */
#include "storage/CdImage.h"

#include "CdiDiscGenerator.h"
#include "TempDir.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// Holds one open CHD and the image made on it. The image reads through the CHD, so it is closed
// first wherever both go.
class CdImageTest : public testing::Test {
  protected:
    // Runs also after tests that never called Open, so both close functions get null pointers
    // there.
    void TearDown() override {
        CloseCdImage(m_cd);
        CloseChdFile(m_chd);
    }
    // Opens the writer's file as a CHD and a CD image; false when either fails.
    bool Open(CChdWriter& writer) {
        // Each call writes a new file and drops the pair opened before, so tests can call this in
        // a loop.
        const std::string path = m_dir.File("cd" + std::to_string(m_files++) + ".chd");
        EXPECT_TRUE(writer.Write(path));
        CloseCdImage(m_cd);
        CloseChdFile(m_chd);
        // Cleared before the opens, because a failure below returns early and TearDown would
        // otherwise close the old pointers a second time.
        m_cd = nullptr;
        m_chd = nullptr;
        if (OpenChdFile(path.c_str(), kChdOpenRead, nullptr, &m_chd) != ChdError::None) {
            return false;
        }
        // When no image can be made, the CHD stays open in m_chd, so a test can tell this failure
        // from a CHD that did not open.
        m_cd = OpenCdImage(m_chd);
        return m_cd != nullptr;
    }
    // A CHD of frames per hunk with the given "CHTR" entries and frames of pattern data.
    CChdWriter Tracks(uint32_t framesPerHunk, std::initializer_list<std::string> entries,
                      uint32_t hunks) {
        // Version 4 with compression 0, so the hunks are stored as they are and a sector's bytes
        // can be predicted.
        CChdWriter writer(4, framesPerHunk * kCdFrameBytes, 0);
        for (uint32_t h = 0; h < hunks; ++h) {
            ChdBytes hunk(framesPerHunk * kCdFrameBytes);
            for (uint32_t f = 0; f < framesPerHunk; ++f) {
                // Each frame starts with its CHD frame number.
                const uint32_t n = h * framesPerHunk + f;
                // The whole frame gets the number, not just its start, and only the low byte is
                // kept. Numbers are therefore distinct up to 256 frames; the largest table here
                // has 5 * 4 = 20.
                std::memset(&hunk[f * kCdFrameBytes], static_cast<int>(n), kCdFrameBytes);
            }
            writer.AddRaw(hunk);
        }
        for (const std::string& entry : entries) {
            writer.AddTextMetadata(kCdTrackMetadataTag, entry);
        }
        return writer;
    }

    // The track table of a CHD of 100 hunks of four frames (one raw hunk and mini ones) with
    // the metadata that addMetadata writes (and patch changes in the built file); opens tells
    // whether the CD image opens on it.
    ChdError ParseTable(const std::string& name,
                        const std::function<void(CChdWriter&)>& addMetadata, bool* opens = nullptr,
                        const std::function<void(CChdWriter&, ChdBytes&)>& patch = nullptr) {
        // 100 hunks of 4 frames hold 400 frames, the limit that the frame counts in the table
        // tests are measured against.
        CChdWriter writer(4, 4 * kCdFrameBytes, 0);
        writer.AddRaw(ChdBytes(4 * kCdFrameBytes, 1));
        for (int h = 1; h < 100; ++h)
            writer.AddMini(0);
        addMetadata(writer);
        // The file is built in memory first, because a patch needs the finished bytes and the
        // metadata offsets that the writer has by then.
        ChdBytes file = writer.Build();
        if (patch) {
            patch(writer, file);
        }
        const std::string path = m_dir.File(name + ".chd");
        EXPECT_TRUE(WriteWholeFile(path, file.data(), file.size()));
        ChdFile* chd = nullptr;
        const ChdError open = OpenChdFile(path.c_str(), kChdOpenRead, nullptr, &chd);
        // The damage is meant for the track table, so the CHD itself must still open; otherwise
        // the parser's answer would mean nothing.
        EXPECT_EQ(open, ChdError::None) << name;
        if (open != ChdError::None) {
            return open;
        }
        CdToc toc;
        // Called directly because OpenCdImage gives only a pointer, which cannot tell one parse
        // error from another.
        const ChdError error = ParseCdTrackTable(chd, &toc);
        if (opens != nullptr) {
            // The image is tried on the same CHD after the parser, and closed again before the CHD
            // it reads from.
            CdImage* cd = OpenCdImage(chd);
            *opens = cd != nullptr;
            CloseCdImage(cd);
        }
        CloseChdFile(chd);
        return error;
    }

    CTempDir m_dir;
    int m_files = 0;
    ChdFile* m_chd = nullptr;
    CdImage* m_cd = nullptr;
};

TEST_F(CdImageTest, PaddingFillsTheLastHunkOfATrack) {
    // Ten frames need three hunks of four, so two of the twelve stored frames are padding.
    CChdWriter writer = Tracks(4, {"TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:10"}, 3);
    ASSERT_TRUE(Open(writer));
    const CdToc* toc = GetCdToc(m_cd);
    ASSERT_EQ(toc->trackCount, 1u);
    EXPECT_EQ(toc->tracks[0].type, CdTrackType::Mode2Raw);
    EXPECT_EQ(toc->tracks[0].subcodeType, CdSubcodeType::Rw);
    EXPECT_EQ(toc->tracks[0].dataSize, 2352u);
    EXPECT_EQ(toc->tracks[0].subcodeSize, 96u);
    EXPECT_EQ(toc->tracks[0].paddingFrames, 2u);
    // The entry after the last track marks the end of the disc: 10 frames as the disc counts them,
    // 12 as the CHD stores them.
    EXPECT_EQ(toc->tracks[1].logicalStartFrame, 10u);
    EXPECT_EQ(toc->tracks[1].chdStartFrame, 12u);
    // Both start at 9, a value that neither result has, so an output left unwritten would be
    // noticed.
    uint32_t track = 9, frameInHunk = 9;
    ASSERT_EQ(MapCdFrame(m_cd, 9, &track, &frameInHunk), ChdError::None);
    EXPECT_EQ(track, 0u);
    EXPECT_EQ(frameInHunk, 1u);
    // 9 / 4 = 2 with remainder 1, and mapping alone is enough to load that hunk into the cache.
    EXPECT_EQ(m_cd->cachedHunk, 2) << "frame 9 lies in hunk 2";
    uint8_t sector[2352];
    // Frame 10 exists in the CHD as the first padding frame, but it belongs to no track and must
    // not be readable.
    EXPECT_FALSE(ReadCdSector(m_cd, 10, sector, CdTrackType::Mode2Raw)) << "past the track";
}

TEST_F(CdImageTest, SecondTrackStartsAfterThePaddingOfTheFirst) {
    CChdWriter writer = Tracks(
        4,
        {"TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:10", "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:6"},
        5);
    ASSERT_TRUE(Open(writer));
    const CdToc* toc = GetCdToc(m_cd);
    ASSERT_EQ(toc->trackCount, 2u);
    EXPECT_EQ(toc->tracks[1].type, CdTrackType::Audio);
    EXPECT_EQ(toc->tracks[1].subcodeSize, 0u);
    EXPECT_EQ(toc->tracks[1].logicalStartFrame, 10u);
    EXPECT_EQ(toc->tracks[1].chdStartFrame, 12u);
    // The second track adds 6 frames to 10 on the disc. In the CHD it starts at 12 and is padded
    // from 6 to 8 frames, which ends it at 20, exactly the five hunks of the file.
    EXPECT_EQ(toc->tracks[2].logicalStartFrame, 16u);
    EXPECT_EQ(toc->tracks[2].chdStartFrame, 20u);
    uint8_t sector[2352] = {};
    ASSERT_TRUE(ReadCdSector(m_cd, 11, sector, CdTrackType::Audio));
    // Frame 11 is one past the start of track 2 at 10, and 12 + 1 = 13. The frames are filled with
    // their own CHD number, so the first and last byte both show it.
    EXPECT_EQ(sector[0], 13) << "frame 11 maps to CHD frame 13";
    EXPECT_EQ(sector[2351], 13);
}

TEST_F(CdImageTest, RequestTypes) {
    CChdWriter writer = Tracks(
        2,
        {"TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:2", "TRACK:2 TYPE:MODE1 SUBTYPE:NONE FRAMES:2"},
        2);
    ASSERT_TRUE(Open(writer));
    uint8_t sector[2352];
    // Both tracks fill their hunk of two frames, so there is no padding and disc and CHD frame
    // numbers agree. Asking for plain mode 1 from a raw mode 2 track fails instead of being
    // converted.
    EXPECT_FALSE(ReadCdSector(m_cd, 0, sector, CdTrackType::Mode1)) << "mode 1 from a raw track";
    EXPECT_TRUE(ReadCdSector(m_cd, 0, sector, CdTrackType::Mode2Raw));
    // Refilled because the read above left 2352 bytes of track 1 here; the fill shows where the
    // next copy stops.
    std::memset(sector, 0xEE, sizeof(sector));
    EXPECT_TRUE(ReadCdSector(m_cd, 3, sector, CdTrackType::AsStored));
    EXPECT_EQ(sector[2047], 3);
    EXPECT_EQ(sector[2048], 0xEE) << "the stored size of a mode-1 track is 2048";
    EXPECT_FALSE(ReadCdSector(nullptr, 0, sector, CdTrackType::AsStored));
}

struct TableCase {
    const char* name;
    std::vector<std::string> entries;
    ChdError expected;
};

TEST_F(CdImageTest, RefusesBadTrackTables) {
    const std::string good = " TYPE:MODE2_RAW SUBTYPE:RW FRAMES:4";
    // Takes 64 bits so that counts near 2 to the 31 reach the text unchanged.
    auto frames = [](int64_t n) {
        return " TYPE:MODE2_RAW SUBTYPE:RW FRAMES:" + std::to_string(n);
    };
    // A hundred tracks of one full hunk each would fit the 400 frames exactly, so this table can
    // only fail on its number of tracks. Ninety-nine is the most that is accepted.
    std::vector<std::string> hundred;
    for (int t = 1; t <= 100; ++t)
        hundred.push_back("TRACK:" + std::to_string(t) + good);
    std::vector<std::string> ninetyNine(hundred.begin(), hundred.end() - 1);
    // The frame counts probe the edges. 397 frames are padded to 400, so three more do not fit
    // although 397 + 3 = 400. 4294967300 is 2 to the 32 plus 4 and would pass as 4 if cut to 32
    // bits. Two tracks of 2000000000 are each in range, but their sum passes 31 bits, which gives
    // InvalidData and not HunkOutOfRange.
    const TableCase cases[] = {
        {"Track0",                   {"TRACK:0" + good},                              ChdError::InvalidData     },
        {"Track100",                 {"TRACK:100" + good},                            ChdError::InvalidData     },
        {"OutOfOrder",               {"TRACK:2" + good, "TRACK:1" + good},            ChdError::InvalidData     },
        {"Duplicate",                {"TRACK:1" + good, "TRACK:1" + good},            ChdError::InvalidData     },
        {"Gap",                      {"TRACK:1" + good, "TRACK:3" + good},            ChdError::InvalidData     },
        {"NegativeFrames",           {"TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:-4"}, ChdError::InvalidData     },
        {"UnknownType",              {"TRACK:1 TYPE:MODE3 SUBTYPE:RW FRAMES:4"},      ChdError::InvalidData     },
        {"MissingFrames",            {"TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW"},           ChdError::InvalidData     },
        {"OverlongTypeName",
         {"TRACK:1 TYPE:" + std::string(200, 'X') + " SUBTYPE:RW FRAMES:4"},
         ChdError::InvalidData                                                                                  },
        {"FramesFillEveryHunk",      {"TRACK:1" + frames(400)},                       ChdError::None            },
        {"FramesPastTheHunks",       {"TRACK:1" + frames(401)},                       ChdError::HunkOutOfRange  },
        {"PaddingPastTheHunks",
         {"TRACK:1" + frames(397), "TRACK:2" + frames(3)},
         ChdError::HunkOutOfRange                                                                               },
        {"FramesJustBelow2To31",     {"TRACK:1" + frames(2147483644)},                ChdError::HunkOutOfRange  },
        {"FramesPastThirtyTwoBits",
         {"TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:4294967300"},
         ChdError::InvalidData                                                                                  },
        {"TotalPastThirtyOneBits",
         {"TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:2000000000",
          "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:2000000000"},
         ChdError::InvalidData                                                                                  },
        {"HundredTracks",            hundred,                                         ChdError::InvalidData     },
        {"NinetyNineTracks",         ninetyNine,                                      ChdError::None            },
        {"OverlongSubtypeMeansNone",
         {"TRACK:1 TYPE:MODE1 SUBTYPE:" + std::string(200, 'X') + " FRAMES:4"},
         ChdError::None                                                                                         },
        {"UnknownSubtypeMeansNone",  {"TRACK:1 TYPE:MODE1 SUBTYPE:XYZ FRAMES:4"},     ChdError::None            },
        {"NoTable",                  {},                                              ChdError::MetadataNotFound},
    };
    for (const TableCase& c : cases) {
        bool opens = false;
        EXPECT_EQ(ParseTable(
                      c.name,
                      [&](CChdWriter& writer) {
                          // Entries are added in the listed order, which the order and gap cases
                          // depend on.
                          for (const std::string& e : c.entries)
                              writer.AddTextMetadata(kCdTrackMetadataTag, e);
                      },
                      &opens),
                  c.expected)
            << c.name;
        // An image must open exactly when the table parses, so a refused table can never lead to a
        // usable image.
        EXPECT_EQ(opens, c.expected == ChdError::None) << c.name;
    }
}

// The first track, then two other entries whose chain is damaged behind them: the table is
// not cut short there. (A next offset past the end of the file only ends the chain.)
TEST_F(CdImageTest, TrackEntriesThatCannotBeReadRefuseTheTable) {
    // Points the last entry's next offset somewhere.
    auto next = [](CChdWriter& writer, ChdBytes& file, uint64_t offset) {
        // Index 2 is the third entry added, the "YYYY" one. Its next offset is the 8-byte
        // big-endian field at byte 8 of the entry header. The offsets are known only once the file
        // is built, so this has to run as a patch.
        PutBig64(file.data() + writer.metadataOffsets[2] + 8, offset);
    };
    const struct {
        const char* name;
        std::function<void(CChdWriter&, ChdBytes&)> patch;
        ChdError expected;
    } cases[] = {
        {"ChainLoopsBehindTheFirstTrack",
         [&](CChdWriter& writer, ChdBytes& file) { next(writer, file, writer.metadataOffsets[1]); },
         ChdError::InvalidMetadata                                                                                      },
 // The header of the second track's entry is the last 16 bytes of the file.
        {"SecondTrackTextPastTheEnd",
         [&](CChdWriter& writer, ChdBytes& file) {
             // Writes a 16-byte entry header over the end of the file: tag, then flags and length,
             // then next offset. It promises 64 bytes of text where the file has none left, so the
             // entry is found but its text cannot be read.
             uint8_t* header = file.data() + file.size() - 16;
             PutBig32(header, kCdTrackMetadataTag);
             PutBig32(header + 4, 0x01000040); // flags 1, 64 bytes
             PutBig64(header + 8, 0);
             // Links the new header into the chain; without this the parser would never reach it.
             next(writer, file, file.size() - 16);
         },                                                          ChdError::ReadError},
        {"NextEntryPastTheEndIsMissing",
         [&](CChdWriter& writer, ChdBytes& file) { next(writer, file, file.size() + 100); },
         ChdError::None                                                                                                 },
    };
    for (const auto& c : cases) {
        bool opens = false;
        const ChdError error = ParseTable(
            c.name,
            [](CChdWriter& writer) {
                // The order fixes the indices used by the patches: the track is 0, "XXXX" is 1 and
                // "YYYY" is 2. Leading back to 1 makes a loop that holds no second track, so a
                // search for one has to notice the loop to end.
                writer.AddTextMetadata(kCdTrackMetadataTag,
                                       "TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:4");
                writer.AddTextMetadata(MakeTag("XXXX"), "x");
                writer.AddTextMetadata(MakeTag("YYYY"), "y");
            },
            &opens, c.patch);
        EXPECT_EQ(error, c.expected) << c.name;
        // The first track is readable in all three cases. Opening with it alone would hide a lost
        // second track, so that is allowed only where the chain simply ends.
        EXPECT_EQ(opens, c.expected == ChdError::None) << c.name;
    }
}

TEST_F(CdImageTest, OldBinaryTrackTableInEitherByteOrder) {
    // 70 frames at 8 per hunk need 9 hunks, or 72 frames, which gives the padding of 2 checked
    // below.
    const SyntheticDisc disc = MakeSyntheticDisc(70);
    // The same disc is written with the old table in both byte orders, and the parser has to
    // arrive at the same track.
    for (const TrackTable table : {TrackTable::ChcdLittle, TrackTable::ChcdBig}) {
        CChdWriter writer = MakeCdChd(disc, 3, 8, 1, table);
        ASSERT_TRUE(Open(writer));
        const CdToc* toc = GetCdToc(m_cd);
        ASSERT_EQ(toc->trackCount, 1u);
        EXPECT_EQ(toc->tracks[0].type, CdTrackType::Mode2Raw);
        EXPECT_EQ(toc->tracks[0].frames, 70u);
        EXPECT_EQ(toc->tracks[0].paddingFrames, 2u);
        uint8_t sector[2352];
        // Frame 69 is the last one of the track, in the partly padded hunk.
        ASSERT_TRUE(ReadCdSector(m_cd, 69, sector, CdTrackType::Mode2Raw));
        EXPECT_EQ(0, std::memcmp(sector, disc.sectors[69].data(), 2352));
    }
}

TEST_F(CdImageTest, RefusesBadBinaryTrackTables) {
    const struct {
        const char* name;
        // After the track count at 0, the first track's words are type at 4, subcode type at 8,
        // data size at 12, subcode size at 16, frames at 20 and extra frames at 24. With 24 bytes
        // per track, 4 + 99 * 24 = 2380.
        uint32_t offset; // little-endian word patched in the 2380 bytes
        uint32_t value;
        uint32_t size;
        // The first case reads as 256 in little-endian order and as 65536 in big-endian order, so
        // neither reading gives a valid count. In the case with 397 extra frames, the 4 frames
        // already there bring the total to 401, one past the 400 available.
        ChdError expected;
    } cases[] = {
        {"CountAbove99BothWays",      0,  0x00000100, 2380, ChdError::InvalidData        },
        {"TypeUnknown",               4,  9,          2380, ChdError::InvalidData        },
        {"DataSizeAboveAFrame",       12, 5000,       2380, ChdError::InvalidData        },
        {"DataSizeNotThatOfItsType",  12, 2048,       2380, ChdError::InvalidData        },
        {"SubcodeSizeAbove96",        16, 200,        2380, ChdError::InvalidData        },
        {"NegativeFrames",            20, 0xFFFFFFFF, 2380, ChdError::InvalidData        },
        {"FramesFillEveryHunk",       20, 400,        2380, ChdError::None               },
        {"FramesPastTheHunks",        20, 401,        2380, ChdError::HunkOutOfRange     },
        {"PaddingPastTheHunks",       24, 397,        2380, ChdError::HunkOutOfRange     },
        {"FramesOf2To31Minus1",       20, 0x7FFFFFFF, 2380, ChdError::HunkOutOfRange     },
        {"EntryShorterThanItsTracks", 0,  2,          30,   ChdError::InvalidMetadataSize},
    };
    for (const auto& c : cases) {
        ChdBytes chcd(c.size, 0);
        // One good track that each case then spoils in a single word: type 6, 2352 data bytes, 96
        // subcode bytes, 4 frames and nothing extra.
        const uint32_t good[7] = {1, 6, 0, 2352, 96, 4, 0};
        // The bound keeps the copy inside the 30-byte entry, which still has room for the 28 bytes
        // of these seven words. Its count of 2 would need 4 + 2 * 24 = 52 bytes.
        for (int v = 0; v < 7 && 4 * v + 4 <= static_cast<int>(c.size); ++v)
            for (int b = 0; b < 4; ++b)
                chcd[4 * v + b] = static_cast<uint8_t>(good[v] >> (8 * b));
        for (int b = 0; b < 4; ++b)
            chcd[c.offset + b] = static_cast<uint8_t>(c.value >> (8 * b));
        EXPECT_EQ(
            ParseTable(c.name,
                       [&](CChdWriter& writer) { writer.AddMetadata(kCdOldMetadataTag, chcd); }),
            c.expected)
            << c.name;
    }
}

TEST_F(CdImageTest, HunksThatAreNoWholeNumberOfFramesDoNotOpen) {
    // 4096 bytes are no whole number of CD frames. The CHD itself is valid and opens; it is the CD
    // layer that must refuse it, and the check on m_chd tells the two apart.
    CChdWriter writer(4, 4096, 0);
    writer.AddRaw(ChdBytes(4096, 0));
    writer.AddTextMetadata(kCdTrackMetadataTag, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:1");
    EXPECT_FALSE(Open(writer));
    EXPECT_NE(m_chd, nullptr);
    EXPECT_EQ(OpenCdImage(nullptr), nullptr);
    EXPECT_EQ(GetCdToc(nullptr), nullptr);
    CloseCdImage(nullptr);
    uint32_t track = 0, frameInHunk = 0;
    // Null is an ordinary failure throughout this interface: no image, no table, nothing to close,
    // and InvalidParameter for a mapping.
    EXPECT_EQ(MapCdFrame(nullptr, 0, &track, &frameInHunk), ChdError::InvalidParameter);
}

TEST_F(CdImageTest, FailedHunkReadLeavesTheCacheEmpty) {
    // Two hunks of two frames: frames 0 and 1 lie in the good hunk, frames 2 and 3 in the one that
    // cannot be inflated.
    CChdWriter writer(4, 2 * kCdFrameBytes, 1);
    writer.AddDeflated(ChdBytes(2 * kCdFrameBytes, 3));
    writer.AddStored(1, ChdBytes(40, 0xFF)); // no deflate data
    writer.AddTextMetadata(kCdTrackMetadataTag, "TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:4");
    ASSERT_TRUE(Open(writer));
    uint8_t sector[2352];
    ASSERT_TRUE(ReadCdSector(m_cd, 1, sector, CdTrackType::Mode2Raw));
    EXPECT_EQ(m_cd->cachedHunk, 0);
    EXPECT_FALSE(ReadCdSector(m_cd, 2, sector, CdTrackType::Mode2Raw));
    // A failed read may have overwritten part of the buffer, so the cache must name no hunk. Had
    // it kept 0, the next read of frame 0 would be served from a buffer that may no longer hold
    // hunk 0.
    EXPECT_EQ(m_cd->cachedHunk, -1);
    // Reads the good hunk again from the file, which shows that one bad hunk does not make the
    // image unusable.
    ASSERT_TRUE(ReadCdSector(m_cd, 0, sector, CdTrackType::Mode2Raw));
    EXPECT_EQ(sector[100], 3);
}

// The generated CD-i disc in CHDs of each version that can hold a CD, read back frame by
// frame: every sector equals the master's, and each hunk is decompressed once.
TEST_F(CdImageTest, SyntheticDiscReadsBackFromEveryCdChd) {
    // 150 frames do not divide by 8 or 4, so those layouts end in a partly filled hunk, while 1
    // and 5 come out even.
    const SyntheticDisc disc = MakeSyntheticDisc(150);
    const struct {
        uint32_t version;
        uint32_t framesPerHunk;
        uint32_t compression;
    } cases[] = {
        {3, 8, 1},
        {4, 8, 1},
        {4, 4, 2},
        {4, 1, 0},
        {3, 5, 0}
    };
    for (const auto& c : cases) {
        CChdWriter writer = MakeCdChd(disc, c.version, c.framesPerHunk, c.compression);
        ASSERT_TRUE(Open(writer)) << c.version;
        const uint32_t frames = static_cast<uint32_t>(disc.sectors.size());
        uint8_t sector[2352];
        for (uint32_t f = 0; f < frames; ++f) {
            // Reading in rising order lets the frames of one hunk share a single decompression;
            // the count at the end depends on that.
            ASSERT_TRUE(ReadCdSector(m_cd, f, sector, CdTrackType::Mode2Raw)) << f;
            ASSERT_EQ(0, std::memcmp(sector, disc.sectors[f].data(), 2352))
                << "version " << c.version << " frame " << f;
        }
        // Rounds up for the last, partly filled hunk: 150 frames at 8 per hunk give 157 / 8 = 19,
        // and at 4 per hunk 153 / 4 = 38.
        const uint64_t hunks = (frames + c.framesPerHunk - 1) / c.framesPerHunk;
        // Uncompressed hunks must leave the counter at 0. For the others a higher count would mean
        // that the cache was missed within a hunk.
        EXPECT_EQ(m_chd->hunksDecompressed, c.compression == 0 ? 0 : hunks)
            << "version " << c.version << ", " << c.framesPerHunk << " frames per hunk";
    }
}

} // namespace
