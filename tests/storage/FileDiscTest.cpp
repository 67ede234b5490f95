/*
 * Exercises opening, probing and reading of disc images by CFileDisc, and the table of contents
 * that BuildToc encodes. The tests build an image in memory from a synthetic master, write it to a
 * temporary directory, open it, and send requests whose sectors arrive at a connected port. A
 * SectorLog port keeps what arrives, so it can be compared with the master. Stored sectors are
 * indexed from the image's first sector, which is 150 or 0, while requests use absolute disc
 * sectors; the label is therefore at index 16 or 166. A port has to be connected before the
 * request whose sector it should receive.
 */
#include "storage/FileDisc.h"

#include "foundation/Archive.h"
#include "machine/input/InputStream.h"
#include "storage/ChdFile.h"

#include "CdiDiscGenerator.h"
#include "ChdWriter.h"
#include "DiscTestSupport.h"
#include "TempDir.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using disc_test::Bytes;
using disc_test::ExpectedRaw;
using disc_test::SectorLog;

// The TOC sector of a disc of the size: A0 (CD-i, first track 2), A1 and A2 with the lead-out
// rounded up to a whole second, each record three times, then zeros.
Bytes ExpectedToc(int32_t size) {
    // The sum is taken in 64 bits because sizes up to INT32_MAX are passed in. A size of 214 gives
    // 288 / 75 * 75 = 225, a lead-out of 00:03:00, while a size of 150 is already whole and stays
    // 150.
    const int64_t t = (int64_t{size} + 74) / 75 * 75;
    // The cast keeps the low byte, so minutes above 99 wrap instead of failing. For a size of
    // INT32_MAX the minute is 477218, which gives 47721 * 16 + 8 and is stored as 0x98.
    auto bcd = [](int64_t v) { return static_cast<uint8_t>(v / 10 * 16 + v % 10); };
    const uint8_t records[3][5] = {
        {0x41, 0xA0, 0x02,          0x10,             0x00       },
        {0x41, 0xA1, 0x02,          0x00,             0x00       },
        {0x41, 0xA2, bcd(t / 4500), bcd(t / 75 % 60), bcd(t % 75)},
    };
    Bytes toc(2352, 0);
    for (int r = 0; r < 3; ++r) {
        for (int copy = 0; copy < 3; ++copy) {
            // The copies of one record are adjacent, so record r starts at byte 15 * r. The
            // lead-out record starts at byte 30 and its minute, second and frame are bytes 32 to
            // 34.
            std::memcpy(&toc[static_cast<size_t>(15 * r + 5 * copy)], records[r], 5);
        }
    }
    return toc;
}

// A failed write is reported but does not stop the test, and the path is returned in either case.
// Callers find out through the open that follows.
std::string WriteImage(const CTempDir& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(WriteWholeFile(path, bytes.data(), bytes.size())) << path;
    return path;
}

// Reads every sector of the disc through READ requests and compares it with the master.
void ExpectEverySectorReadsBack(CFileDisc& disc, const SyntheticDisc& master, SectorLayout layout,
                                const std::string& what) {
    // The log starts empty for this call, which is what lets the loop equate the number of
    // deliveries with the number of requests made so far.
    SectorLog log(&disc);
    disc.SetConnectedPort(&log);
    for (size_t i = 0; i < master.sectors.size(); ++i) {
        const int32_t sector = master.firstSector + static_cast<int32_t>(i);
        disc.Request(DiscRequestType::Read, sector);
        // The delivery happens inside Request, so the count must already have grown by one here.
        // The assertion also guards the back() call below against an empty log.
        ASSERT_EQ(log.sectors.size(), i + 1) << what << " sector " << sector;
        // The expected bytes depend on the layout as well as on the master sector, because what
        // can be read back depends on what the image stores.
        ASSERT_EQ(log.sectors.back(), ExpectedRaw(master.sectors[i], layout))
            << what << " sector " << sector;
    }
    // The log is local to this function, so the disc must let go of it before it is destroyed.
    disc.SetConnectedPort(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Every layout

struct LayoutCase {
    SectorLayout layout;
    bool leadIn; // the image starts at sector 0
};

class FileDiscLayoutTest : public testing::TestWithParam<LayoutCase> {};

// Each layout is opened with detection, by passing 0, so the layout is found from the contents of
// the image alone. The name of the file gives no hint, as it is the same for each case.
TEST_P(FileDiscLayoutTest, OpensWithLayoutStartSizeTocAndTitleAndReadsEverySectorBack) {
    const LayoutCase c = GetParam();
    const SyntheticDisc master =
        c.leadIn ? WithLeadIn(MakeSyntheticDisc(80)) : MakeSyntheticDisc(80);
    CTempDir dir;
    const std::string path = WriteImage(dir, "disc.img", MakeLayoutImage(master, c.layout));
    CFileDisc disc;
    ASSERT_TRUE(disc.OpenImage(path.c_str(), 0));
    EXPECT_EQ(disc.GetFileLayout(), c.layout);
    EXPECT_EQ(LayoutName(disc.GetFileLayout()), "CDI/" + std::to_string(LayoutSize(c.layout)));
    EXPECT_EQ(disc.GetFirstSector(), master.firstSector);
    // The size is the sector after the last one, not the number of stored sectors. An 80-sector
    // image that starts at 150 has a size of 230.
    EXPECT_EQ(disc.GetSize(), master.firstSector + static_cast<int32_t>(master.sectors.size()));
    EXPECT_FALSE(disc.IsChd());
    EXPECT_EQ(disc.GetTitle(), "ORVANE TEST DISC");
    // A null label ends the test here, before the next line dereferences it.
    ASSERT_NE(disc.GetLabel(), nullptr);
    EXPECT_EQ(disc.GetLabel()->GetVolumeSetId(), "ORVANE TEST ALBUM");

    SectorLog log(&disc);
    disc.SetConnectedPort(&log);
    disc.Request(DiscRequestType::Toc, 0);
    ASSERT_EQ(log.sectors.size(), 1u);
    EXPECT_EQ(log.sectors[0], ExpectedToc(disc.GetSize()));
    // The helper below connects a log of its own, so this one is taken off first and its count of
    // one delivery stays as checked.
    disc.SetConnectedPort(nullptr);

    ExpectEverySectorReadsBack(disc, master, c.layout, LayoutName(c.layout));
}

// Ten layouts are each tried with both starting sectors. A new layout needs a pair of entries
// here, one with the lead-in and one without.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FileDiscLayoutTest,
    testing::Values(LayoutCase{0x387, false}, LayoutCase{0x387, true}, LayoutCase{0x787, false},
                    LayoutCase{0x787, true}, LayoutCase{0x187, false}, LayoutCase{0x187, true},
                    LayoutCase{0x587, false}, LayoutCase{0x587, true}, LayoutCase{0x186, false},
                    LayoutCase{0x186, true}, LayoutCase{0x586, false}, LayoutCase{0x586, true},
                    LayoutCase{0x184, false}, LayoutCase{0x184, true}, LayoutCase{0x084, false},
                    LayoutCase{0x084, true}, LayoutCase{0x00C, false}, LayoutCase{0x00C, true},
                    LayoutCase{0x008, false}, LayoutCase{0x008, true}),
    [](const auto& info) {
        // Test names have to be unique and made of letters, digits and underscores. The suffix
        // separates the two cases of a layout, and the longest name, such as Layout387FromSector0,
        // has 20 characters and fits the buffer.
        char name[32];
        std::snprintf(name, sizeof(name), "Layout%03X%s", info.param.layout,
                      info.param.leadIn ? "FromSector0" : "");
        return std::string(name);
    });

// ---------------------------------------------------------------------------------------------
// CHD files

TEST(FileDiscChdTest, EveryCdChdOpensAndReadsBackDecompressingEachHunkOnce) {
    const SyntheticDisc plain = MakeSyntheticDisc(90);
    const SyntheticDisc leadIn = WithLeadIn(MakeSyntheticDisc(70));
    // The rows vary the header version, the frames per hunk, the compression and the form of the
    // track table. Hunk sizes such as 7 and 8 do not divide 90 frames, so those files end in a
    // partly filled hunk. The master is held by reference, so both discs are declared before the
    // table.
    const struct {
        const char* what;
        const SyntheticDisc& master;
        uint32_t version;
        uint32_t framesPerHunk;
        uint32_t compression;
        TrackTable table;
    } cases[] = {
        {"v3 zlib",                      plain,  3, 8, 1, TrackTable::Chtr      },
        {"v4 zlib",                      plain,  4, 8, 1, TrackTable::Chtr      },
        {"v4 zlib+, 7 frames per hunk",  plain,  4, 7, 2, TrackTable::Chtr      },
        {"v4 raw hunks",                 plain,  4, 4, 0, TrackTable::Chtr      },
        {"v3 binary track table",        plain,  3, 5, 1, TrackTable::ChcdBig   },
        {"v4 little-endian track table", plain,  4, 6, 1, TrackTable::ChcdLittle},
        {"v4 zlib starting at sector 0", leadIn, 4, 8, 1, TrackTable::Chtr      },
    };
    CTempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        CChdWriter writer = MakeCdChd(c.master, c.version, c.framesPerHunk, c.compression, c.table);
        const std::string path = dir.File("cd" + std::to_string(n++) + ".chd");
        ASSERT_TRUE(writer.Write(path));
        CFileDisc disc;
        ASSERT_TRUE(disc.OpenImage(path.c_str(), 0)) << c.what;
        EXPECT_TRUE(disc.IsChd()) << c.what;
        EXPECT_EQ(disc.GetFileLayout(), kLayoutRaw) << c.what;
        EXPECT_EQ(disc.GetFirstSector(), c.master.firstSector) << c.what;
        // The padding frames of the last hunk belong to no track and are not counted.
        EXPECT_EQ(disc.GetSize(),
                  c.master.firstSector + static_cast<int32_t>(c.master.sectors.size()))
            << c.what;
        EXPECT_EQ(disc.GetTitle(), "ORVANE TEST DISC") << c.what;

        // Opening has to read the label, which may already have decompressed hunks, so the reads
        // are measured from this count and not from zero.
        const uint64_t before = disc.GetChdFile()->hunksDecompressed;
        ExpectEverySectorReadsBack(disc, c.master, kLayoutRaw, c.what);
        const uint64_t frames = c.master.sectors.size();
        // Rounds up to count a partly filled last hunk. For 90 frames at 7 per hunk, (90 + 6) / 7
        // gives 13 hunks, the last of which holds 6 disc frames and 1 padding frame.
        const uint64_t hunks = (frames + c.framesPerHunk - 1) / c.framesPerHunk;
        // Reading in ascending order must cost one decompression per hunk, so the frames that
        // share a hunk have to be served from the same decompressed data. Raw hunks must not move
        // the counter at all.
        EXPECT_EQ(disc.GetChdFile()->hunksDecompressed - before, c.compression == 0 ? 0 : hunks)
            << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged and odd images, each named after the result it must give: "<what>.<result>.<ext>",
// the result being "opens-at-150", "opens-at-0" or "does-not-open".

struct DamagedDisc {
    const char* what;
    const char* result;
    const char* extension;
    // Builds the image when the test reaches the row, so the table itself holds no image data and
    // each image is freed after its turn.
    std::function<Bytes()> build;
};

// The disc with its label sector's user data replaced (a mode-2 form-1 sector).
SyntheticDisc WithLabel(const std::array<uint8_t, 2048>& label, bool leadIn = false) {
    SyntheticDisc disc = MakeSyntheticDisc(64);
    // Index 16 is sector 166 only while the disc starts at 150. The label is therefore replaced
    // before the lead-in is added, which shifts the indexes, and the absolute sector 166 is what
    // the sector is built with.
    disc.sectors[16] = disc_test::DataSector(166, label.data());
    return leadIn ? WithLeadIn(disc) : disc;
}

Bytes Raw(const SyntheticDisc& disc) { return MakeLayoutImage(disc, kLayoutRaw); }

// A disc from sector 0 whose label sector at 166 has the mode byte and its data at the place
// that mode keeps it.
Bytes LeadInWithLabelMode(uint8_t mode) {
    // With the lead-in in place the index equals the absolute sector, so the label is at 166 here
    // and not at 16.
    SyntheticDisc disc = WithLeadIn(MakeSyntheticDisc(64));
    const auto label = disc_test::MakeLabel(1, "CD-I ", 1, "MODE ONE DISC");
    RawSector& sector = disc.sectors[166];
    // Bytes 0 to 15 stay as generated apart from the mode byte. Clearing the rest removes the mode
    // 2 copy of the data at byte 24, so a label can only be found by reading from byte 16.
    std::fill(sector.begin() + 16, sector.end(), 0);
    sector[15] = mode;
    std::memcpy(&sector[16], label.data(), 2048);
    return Raw(disc);
}

Bytes CutInsideTheLastSector() {
    Bytes image = Raw(MakeSyntheticDisc(64));
    // The 64 sectors take 150528 bytes. Taking off 100 leaves 63 whole sectors and 2252 bytes of
    // the last one.
    image.resize(image.size() - 100);
    return image;
}

// The default for the callback is an empty function, which is skipped. A callback that is given
// runs before the file is built, so its changes to the writer end up in the image.
Bytes Chd(const SyntheticDisc& disc, const std::function<void(CChdWriter&)>& change = {},
          uint32_t version = 4) {
    CChdWriter writer = MakeCdChd(disc, version, 8, 1);
    if (change) {
        change(writer);
    }
    return writer.Build();
}

// The 64 sectors of the generated disc, one raw frame per hunk, with the track table that
// addTable writes; the rows below check track tables against the 64 frames the hunks hold.
Bytes ChdWithTable(const std::function<void(CChdWriter&)>& addTable) {
    // One frame per hunk means 64 hunks for 64 frames with no padding. A table that asks for even
    // one frame more then goes past the hunks, where a larger hunk could have hidden the excess in
    // its padding.
    CChdWriter writer = MakeCdChdHunks(MakeSyntheticDisc(64), 4, 1, 0);
    addTable(writer);
    return writer.Build();
}

// The frame counts in the rows sit around the 64 that exist. 65 is one too many, and 4294967360 is
// 2^32 + 64, which would look like a valid 64 if it were cut to 32 bits.
Bytes ChdWithTrackText(const std::string& text) {
    return ChdWithTable([&](CChdWriter& writer) { writer.AddTextMetadata(MakeTag("CHTR"), text); });
}

// The binary table of one MODE2_RAW track, little-endian.
Bytes ChdWithOldTable(uint32_t frames, uint32_t padding) {
    return ChdWithTable([&](CChdWriter& writer) {
        ChdBytes chcd(2380, 0);
        // The seven values fill the first 28 bytes and the rest of the block stays zero. The 2352
        // and 96 add up to the 2448 bytes of a frame as the rows with hand-built hunks use it.
        const uint32_t values[7] = {1, 6, 0, 2352, 96, frames, padding};
        for (int v = 0; v < 7; ++v) {
            for (int b = 0; b < 4; ++b) {
                // The lowest byte goes first. 2352 is 0x0930 and is stored as 30 09 00 00.
                chcd[static_cast<size_t>(4 * v + b)] = static_cast<uint8_t>(values[v] >> (8 * b));
            }
        }
        writer.AddMetadata(MakeTag("CHCD"), chcd);
    });
}

// The result is part of the row's identity, so a row whose expected result changes also changes
// the name of its file. Several rows come in pairs that differ in one property, such as 64 and 65
// frames, to show that the refusal comes from that property.
const DamagedDisc kDamagedDiscs[] = {
    {"no-label",                     "does-not-open", "img",
     [] { return Raw(WithLabel(std::array<uint8_t, 2048>{})); }                                              },
    {"label-version-2",              "does-not-open", "img",
     [] { return Raw(WithLabel(disc_test::MakeLabel(1, "CD-I ", 2, "V2"))); }                                },
    {"label-standard-id-CD002",      "does-not-open", "img",
     [] { return Raw(WithLabel(disc_test::MakeLabel(1, "CD002", 1, "ISO"))); }                               },
    {"iso-label-CD001",              "opens-at-150",  "img",
     [] { return Raw(WithLabel(disc_test::MakeLabel(1, "CD001", 1, "ISO"))); }                               },
    {"terminator-as-only-label",     "opens-at-150",  "img",
     [] { return Raw(WithLabel(disc_test::MakeLabel(255))); }                                                },
    {"label-only-at-sector-0-start", "opens-at-0",    "img",
     [] { return Raw(WithLabel(disc_test::MakeLabel(1, "CD-I ", 1, "LATE"), true)); }                        },
    {"mode-1-label-sector",          "opens-at-0",    "img", [] { return LeadInWithLabelMode(1); }           },
    {"mode-0-label-sector",          "does-not-open", "img", [] { return LeadInWithLabelMode(0); }           },
    {"cut-before-the-label",         "does-not-open", "img",
     [] {
         Bytes image = Raw(MakeSyntheticDisc(64));
         // Keeps sectors 150 to 165, so the file ends exactly where the label sector would start.
         image.resize(16 * 2352);
         return image;
     }                                                                                                       },
    {"cut-inside-the-label-sector",  "does-not-open", "img",
     [] {
         Bytes image = Raw(MakeSyntheticDisc(64));
         // 2000 bytes of the label sector remain. A partial sector is not counted, so the label
         // must not be taken from it although it has begun.
         image.resize(16 * 2352 + 2000);
         return image;
     }                                                                                                       },
    {"cut-inside-the-last-sector",   "opens-at-150",  "img", CutInsideTheLastSector                          },
    {"empty-file",                   "does-not-open", "img", [] { return Bytes(); }                          },
    {"shorter-than-a-sector",        "does-not-open", "img", [] { return Bytes(1000, 0x5A); }                },
    {"chd-signature-only",           "does-not-open", "chd",
     [] {
         Bytes file(64, 0);
         // The file is recognised by its first eight bytes, and the 56 bytes after them are zero,
         // so nothing that a header should describe is there.
         std::memcpy(file.data(), "MComprHD", 8);
         return file;
     }                                                                                                       },
    {"chd-version-5",                "does-not-open", "chd",
     [] {
         // The hunk has the usual size of 8 frames, 2448 bytes each, so the version is what sets
         // this file apart. The check for the message about the version further down depends on
         // this row.
         CChdWriter writer(5, 2448 * 8, 1);
         writer.AddRaw(ChdBytes(2448 * 8, 0));
         return writer.Build();
     }                                                                                                       },
    {"chd-without-track-table",      "does-not-open", "chd",
     [] {
         CChdWriter writer(4, 2448 * 8, 0);
         // The hunk is well formed and no metadata is added, which leaves the missing track table
         // as the reason for the refusal and yields the message that is looked for after the loop.
         writer.AddRaw(ChdBytes(2448 * 8, 0));
         return writer.Build();
     }                                                                                                       },
    {"chd-hunk-not-whole-frames",    "does-not-open", "chd",
     [] {
         // A hunk of 18816 bytes is 7 frames of 2448 bytes and a remainder of 1680, although the
         // track table claims 8 frames.
         CChdWriter writer(4, 2352 * 8, 0);
         writer.AddRaw(ChdBytes(2352 * 8, 0));
         writer.AddTextMetadata(MakeTag("CHTR"), "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:8");
         return writer.Build();
     }                                                                                                       },
    {"chd-mode-1-track",             "does-not-open", "chd",
     [] {
         // The hunks hold the real disc, label included. The track type in the metadata is what
         // must lead to the refusal, not missing data.
         const SyntheticDisc disc = MakeSyntheticDisc(64);
         CChdWriter writer(4, 2448 * 8, 0);
         for (uint32_t h = 0; h < 8; ++h) {
             ChdBytes hunk(2448 * 8, 0);
             for (uint32_t f = 0; f < 8; ++f) {
                 // Each frame takes 2448 bytes, of which the sector fills the first 2352. The
                 // other 96 stay zero.
                 std::memcpy(&hunk[f * 2448], disc.sectors[h * 8 + f].data(), 2352);
             }
             writer.AddRaw(hunk);
         }
         writer.AddTextMetadata(MakeTag("CHTR"), "TRACK:1 TYPE:MODE1_RAW SUBTYPE:RW FRAMES:64");
         return writer.Build();
     }                                                                                                       },
    {"chd-label-hunk-corrupt",       "does-not-open", "chd",
     [] {
         CChdWriter writer = MakeCdChd(MakeSyntheticDisc(64), 4, 8, 1);
         ChdBytes file = writer.Build();
         // Sector 166 is frame 16, the first frame of hunk 2 at 8 frames per hunk. The damage is
         // done to the finished file, and the writer's hunk offsets say where the compressed data
         // of that hunk starts.
         std::memset(&file[writer.hunkOffsets[2]], 0xFF, 16); // frames 16 to 23
         return file;
     }                                                                                                       },
    {"chd-cut-short",                "does-not-open", "chd",
     [] {
         ChdBytes file = Chd(MakeSyntheticDisc(64));
         file.resize(file.size() / 2);
         return file;
     }                                                                                                       },
    {"chd-v3",                       "opens-at-150",  "chd", [] { return Chd(MakeSyntheticDisc(64), {}, 3); }},
    {"chd-from-sector-0",            "opens-at-0",    "chd",
     [] { return Chd(WithLeadIn(MakeSyntheticDisc(64))); }                                                   },
    {"chd-track-of-its-64-frames",   "opens-at-150",  "chd",
     [] { return ChdWithTrackText("TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:64"); }                          },
    {"chd-track-of-65-frames",       "does-not-open", "chd",
     [] { return ChdWithTrackText("TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:65"); }                          },
    {"chd-track-2147483647-frames",  "does-not-open", "chd",
     [] { return ChdWithTrackText("TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:2147483647"); }                  },
    {"chd-track-frames-of-33-bits",  "does-not-open", "chd",
     [] { return ChdWithTrackText("TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:4294967360"); }                  },
    {"chd-second-track-past-hunks",  "does-not-open", "chd",
     [] {
         // The first track uses up the 64 frames, so the second one needs frame 65. Each track
         // would fit if it were alone, which means the check has to work on the running total.
         return ChdWithTable([](CChdWriter& writer) {
             writer.AddTextMetadata(MakeTag("CHTR"), "TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:64");
             writer.AddTextMetadata(MakeTag("CHTR"), "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:1");
         });
     }                                                                                                       },
    {"chd-chcd-of-its-64-frames",    "opens-at-150",  "chd", [] { return ChdWithOldTable(64, 0); }           },
    {"chd-chcd-2147483647-frames",   "does-not-open", "chd",
     [] { return ChdWithOldTable(2147483647, 0); }                                                           },
    {"chd-chcd-padding-past-hunks",  "does-not-open", "chd", [] { return ChdWithOldTable(64, 1); }           },
};

TEST(FileDiscDamagedTest, EachImageGivesTheResultItIsNamedAfter) {
    CTempDir dir;
    // The capture is set up before the loop, so the messages of the whole table gather in one
    // text. The searches at the end need just one row to have produced each message.
    disc_test::MessageCapture messages(1);
    for (const DamagedDisc& c : kDamagedDiscs) {
        const std::string name = std::string(c.what) + "." + c.result + "." + c.extension;
        const std::string path = WriteImage(dir, name, c.build());
        CFileDisc disc;
        const bool opened = disc.OpenImage(path.c_str(), 0);
        // An image that opens is named by its first sector, so a disc that opens from the wrong
        // start fails just as a refused one does.
        const std::string result =
            opened ? "opens-at-" + std::to_string(disc.GetFirstSector()) : "does-not-open";
        // Comparing whole names makes a failure print the row together with the result it gave and
        // the one it should give.
        EXPECT_EQ(std::string(c.what) + "." + result + "." + c.extension, name);
        if (opened) {
            // What opened reads its label sector as a raw sector.
            SectorLog log(&disc);
            disc.SetConnectedPort(&log);
            // Sector 166 is in range for either starting sector, so one request serves each row
            // that opened.
            disc.Request(DiscRequestType::Read, 166);
            EXPECT_EQ(log.sectors.size(), 1u) << name;
        }
    }
    // Each refusal says why.
    const std::string text = messages.Text();
    EXPECT_NE(text.find("no disc label at sector 166"), std::string::npos) << text;
    EXPECT_NE(text.find("unsupported CHD version"), std::string::npos) << text;
    EXPECT_NE(text.find("holds no CD track table"), std::string::npos) << text;
    EXPECT_NE(text.find("track table needs more frames than the CHD file holds"), std::string::npos)
        << text;
}

// The first non-empty field in the order volume, album, publisher is the title. Each row empties
// one more field than the row above it, and the last row is left with the fixed name.
TEST(FileDiscDamagedTest, TitleFallsBackToAlbumPublisherAndUnnamed) {
    CTempDir dir;
    const struct {
        const char* volume;
        const char* album;
        const char* publisher;
        const char* title;
    } cases[] = {
        {"VOLUME", "THE ALBUM", "THE PUBLISHER", "VOLUME"       },
        {"",       "THE ALBUM", "THE PUBLISHER", "THE ALBUM"    },
        {"",       "",          "THE PUBLISHER", "THE PUBLISHER"},
        {"",       "",          "",              "Unnamed"      },
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto label = disc_test::MakeLabel(1, "CD-I ", 1, c.volume, c.album, c.publisher);
        const std::string path =
            WriteImage(dir, "title" + std::to_string(n++) + ".img", Raw(WithLabel(label)));
        CFileDisc disc;
        ASSERT_TRUE(disc.OpenImage(path.c_str(), 0)) << c.title;
        EXPECT_EQ(disc.GetTitle(), c.title);
    }
    // A partial last sector is not counted.
    const std::string cut = WriteImage(dir, "cut.img", CutInsideTheLastSector());
    CFileDisc disc;
    ASSERT_TRUE(disc.OpenImage(cut.c_str(), 0));
    // 150428 bytes hold 63 whole sectors of 2352 bytes, so the size is 213 and not 214.
    EXPECT_EQ(disc.GetSize(), 150 + 63);
}

TEST(FileDiscDamagedTest, FilesThatDoNotOpenAsImages) {
    CTempDir dir;
    disc_test::MessageCapture messages(1);
    // The same object goes through each of the failed opens, so a failure must also leave it fit
    // for the next attempt.
    CFileDisc disc;
    EXPECT_FALSE(disc.OpenImage(dir.File("missing.img").c_str(), 0));
    EXPECT_FALSE(disc.IsOpen());
    EXPECT_EQ(disc.GetSize(), -1) << "a file that does not open leaves the disc closed";
    EXPECT_EQ(disc.GetFileName(), "");
    EXPECT_FALSE(disc.OpenImage(nullptr, 0));

    // A file shorter than one sector of the first layout passes its detection (no whole
    // sector to test) and then has no label.
    const std::string tiny = WriteImage(dir, "tiny.img", Bytes(2000, 0));
    EXPECT_FALSE(disc.OpenImage(tiny.c_str(), 0));
    // Unlike a missing file, a file that was opened but has no label leaves the layout and the
    // first sector as the last probe set them. The 2000 bytes are less than the 2448 that one
    // sector of this layout takes.
    EXPECT_EQ(disc.GetFileLayout(), 0x387u);
    EXPECT_EQ(disc.GetFirstSector(), 0) << "the second probe starts at sector 0";

    // A layout that stores nothing cannot be read.
    EXPECT_FALSE(disc.OpenImage(tiny.c_str(), kLayoutScrambled));
    EXPECT_NE(messages.Text().find("stores nothing"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Requests

class FileDiscRequestTest : public testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on an open disc
    // with the log connected.
    void SetUp() override {
        m_master = MakeSyntheticDisc(64);
        m_path = WriteImage(m_dir, "disc.img", Raw(m_master));
        ASSERT_TRUE(m_disc.OpenImage(m_path.c_str(), 0));
        m_disc.SetConnectedPort(&m_log);
    }
    Bytes Master(int32_t sector) const {
        // Turns an absolute sector into an index, so it may be called for sectors 150 to 213 only.
        const RawSector& s = m_master.sectors[static_cast<size_t>(sector - 150)];
        return Bytes(s.begin(), s.end());
    }

    // Members are destroyed in reverse order, so the disc goes before the directory that holds its
    // file. The log is declared after the disc because it is constructed with the disc's address.
    CTempDir m_dir;
    SyntheticDisc m_master;
    std::string m_path;
    CFileDisc m_disc;
    SectorLog m_log{&m_disc};
};

TEST_F(FileDiscRequestTest, ReadsAudioReadsAndFailuresPastTheEnd) {
    const int32_t end = m_disc.GetSize();
    ASSERT_EQ(end, 150 + 64);
    // The rows share one disc and depend on their order: the row with sector -5 expects 160
    // because the row before it read that sector. Past the end, an audio request stays pending and
    // delivers null, while a data request is dropped and delivers nothing.
    const struct {
        const char* what;
        DiscRequestType type;
        int32_t sector;
        bool delivered;  // a sector (or null) reaches the port
        bool nullSector; // what arrives is no sector
        DiscRequestType pendingAfter;
        int32_t expected; // the sector whose data arrives
    } cases[] = {
        {"READ",                                   DiscRequestType::Read,      160,     true,  false, DiscRequestType::Read,      160    },
        {"a negative sector repeats the last one", DiscRequestType::Read,      -5,      true,  false,
         DiscRequestType::Read,                                                                                                   160    },
        {"MODE2 READ",                             DiscRequestType::Mode2Read, 170,     true,  false, DiscRequestType::Mode2Read,
         170                                                                                                                             },
        {"AUDIO",                                  DiscRequestType::Audio,     end - 1, true,  false, DiscRequestType::Audio,     end - 1},
        {"AUDIO past the end delivers none",       DiscRequestType::Audio,     end,     true,  true,
         DiscRequestType::Audio,                                                                                                  -1     },
        {"READ past the end delivers nothing",     DiscRequestType::Read,      end,     false, false,
         DiscRequestType::None,                                                                                                   -1     },
        {"READ before the first sector",           DiscRequestType::Read,      149,     false, false,
         DiscRequestType::None,                                                                                                   -1     },
        {"none cancels",                           DiscRequestType::None,      170,     false, false, DiscRequestType::None,      -1     },
    };
    for (const auto& c : cases) {
        const size_t before = m_log.sectors.size();
        const int nullsBefore = m_log.nulls;
        // Request returns false for successful reads as well, so its result says nothing about
        // delivery. The pending type and the log show what happened.
        EXPECT_FALSE(m_disc.Request(c.type, c.sector)) << c.what;
        EXPECT_EQ(m_disc.GetRequestType(), c.pendingAfter) << c.what;
        ASSERT_EQ(m_log.sectors.size(), before + (c.delivered ? 1 : 0)) << c.what;
        // A null delivery adds an entry to the sectors and also raises the count of nulls, which
        // is why the row past the end expects both to grow.
        EXPECT_EQ(m_log.nulls, nullsBefore + (c.nullSector ? 1 : 0)) << c.what;
        if (c.delivered && !c.nullSector) {
            EXPECT_EQ(m_log.sectors.back(), Master(c.expected)) << c.what;
        }
    }
}

TEST_F(FileDiscRequestTest, ReadSectorChecksTheSectorAndTheBuffer) {
    // The fill value differs from zero, so zeros found later must have been written by a read.
    Bytes buffer(4000, 0xEE);
    const int32_t length = static_cast<int32_t>(buffer.size());
    // With the stored layout requested, a buffer of exactly 2352 bytes is enough. One byte less is
    // refused below.
    EXPECT_TRUE(m_disc.ReadSector(166, kLayoutRaw, buffer.data(), 2352));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2352), Master(166));
    EXPECT_FALSE(m_disc.ReadSector(-1, kLayoutRaw, buffer.data(), length));
    EXPECT_FALSE(m_disc.ReadSector(149, kLayoutRaw, buffer.data(), length));
    EXPECT_FALSE(m_disc.ReadSector(m_disc.GetSize(), kLayoutRaw, buffer.data(), length));
    EXPECT_FALSE(m_disc.ReadSector(166, kLayoutRaw, buffer.data(), 2351)) << "shorter than stored";

    // Another layout: the stored sector goes to the end of the buffer and is converted to the
    // start, so the buffer must hold the wanted layout too.
    ASSERT_TRUE(m_disc.ReadSector(170, 0x387, buffer.data(), length));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2352), Master(170));
    // The stored sector is placed at bytes 1648 to 3999 of this 4000-byte buffer, which covers
    // these 96 bytes. They can be zero only if the conversion clears them after using the stored
    // data.
    EXPECT_TRUE(std::all_of(buffer.begin() + 2352, buffer.begin() + 2448, [](uint8_t b) {
        return b == 0;
    })) << "no subcode is stored";
    const Bytes master = Master(170);
    ASSERT_TRUE(m_disc.ReadSector(170, kLayoutForm2Data, buffer.data(), length));
    // The user data of a mode 2 sector follows 16 bytes of sync and header and 8 bytes of
    // subheader. The 2324 bytes therefore come from 24 to 2347.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2324),
              Bytes(master.begin() + 24, master.begin() + 2348));

    CTempDir dir;
    // This image stores 2048 bytes per sector, less than a raw sector needs, so the buffer is big
    // enough to load the sector but not to hold the result.
    const std::string small =
        WriteImage(dir, "small.img", MakeLayoutImage(m_master, kLayoutForm1Data));
    CFileDisc form1;
    ASSERT_TRUE(form1.OpenImage(small.c_str(), 0));
    Bytes exact(2048);
    EXPECT_FALSE(form1.ReadSector(170, kLayoutRaw, exact.data(), 2048))
        << "a raw sector does not fit a buffer of the stored size";
    EXPECT_TRUE(form1.ReadSector(170, kLayoutForm1Data, exact.data(), 2048));
    EXPECT_EQ(exact, Bytes(master.begin() + 24, master.begin() + 2072));
}

// A port that, for the first sector it gets, asks the disc for another one while it holds the
// first: the nested request must not read into the buffer of the outer one.
class NestingPort : public CDiscPort {
  public:
    explicit NestingPort(CFileDisc* disc) : m_disc(disc) {}
    void DeliverSector(const uint8_t* sector) override {
        ASSERT_NE(sector, nullptr);
        // Reached when the request below delivers its sector from within the outer call. Returning
        // here stops the nesting at one level.
        if (depth > 0) {
            inner.assign(sector, sector + 2352);
            return;
        }
        ++depth;
        // Copied before the nested request, since the pointer refers to the disc's buffer and
        // later changes to it would otherwise go unnoticed.
        const Bytes before(sector, sector + 2352);
        // Delivers sector 190 to this same port before it returns, so the outer sector is still in
        // use while the second one is being read.
        m_disc->Request(DiscRequestType::Read, 190);
        // Reads through the outer pointer again. It differs from the earlier copy if the nested
        // read went into the same buffer.
        outerAfter.assign(sector, sector + 2352);
        outerBefore = before;
        --depth;
    }
    int depth = 0;
    Bytes outerBefore, outerAfter, inner;

  private:
    CFileDisc* m_disc;
};

TEST_F(FileDiscRequestTest, ANestedRequestReadsIntoABufferOfItsOwn) {
    NestingPort port(&m_disc);
    m_disc.SetConnectedPort(&port);
    m_disc.Request(DiscRequestType::Read, 170);
    EXPECT_EQ(port.inner, Master(190));
    EXPECT_EQ(port.outerBefore, Master(170));
    EXPECT_EQ(port.outerAfter, Master(170)) << "the outer sector stays intact";
    // The nesting port would ask for sector 190 again on the next delivery, so the log is put back
    // before checking a plain read.
    m_disc.SetConnectedPort(&m_log);
    m_disc.Request(DiscRequestType::Read, 171);
    ASSERT_FALSE(m_log.sectors.empty());
    EXPECT_EQ(m_log.sectors.back(), Master(171)) << "the spare buffer is back in use";
}

TEST_F(FileDiscRequestTest, CloseLeavesTheDiscEmpty) {
    m_disc.Close();
    EXPECT_FALSE(m_disc.IsOpen());
    EXPECT_EQ(m_disc.GetSize(), -1);
    EXPECT_EQ(m_disc.GetFirstSector(), -1);
    EXPECT_EQ(m_disc.GetStoredSize(), -1);
    EXPECT_EQ(m_disc.GetFileLayout(), 0u);
    EXPECT_EQ(m_disc.GetLabel(), nullptr);
    EXPECT_EQ(m_disc.GetTitle(), "");
    // Closing a disc that is already closed must do no harm, and the checks that follow run after
    // this second call.
    m_disc.Close();
    const size_t before = m_log.sectors.size();
    m_disc.Request(DiscRequestType::Read, 170);
    EXPECT_EQ(m_log.sectors.size(), before) << "a closed disc reads nothing";
    // The port stays connected across the close, and a table of contents is still delivered. It is
    // that of a disc of size 0, with the lead-out at 00:00:00, although GetSize reports -1.
    m_disc.Request(DiscRequestType::Toc, 0);
    ASSERT_EQ(m_log.sectors.size(), before + 1);
    EXPECT_EQ(m_log.sectors.back(), ExpectedToc(0));
    EXPECT_FALSE(m_disc.ReservedQuery(1, 2));
    // Reopening after a close works.
    ASSERT_TRUE(m_disc.OpenImage(m_path.c_str(), 0));
    EXPECT_EQ(m_disc.GetSize(), 150 + 64);
}

TEST_F(FileDiscRequestTest, AnOwnerDeletingTheInterfaceClosesTheImage) {
    // The sanitizer build reports the image's buffers and files as leaks if the file disc's
    // destructor is not reached through the interface.
    std::unique_ptr<CDisc> owned = std::make_unique<CFileDisc>();
    // OpenImage is called on the concrete type, but the object is owned and deleted through the
    // interface, which works only if the interface has a virtual destructor.
    ASSERT_TRUE(static_cast<CFileDisc*>(owned.get())->OpenImage(m_path.c_str(), 0));
    EXPECT_EQ(owned->GetSize(), 150 + 64);
    owned.reset();
    CTempDir dir;
    // The CHD image is tried as well because it holds more than a plain file, namely the buffers
    // for its hunks.
    CChdWriter writer = MakeCdChd(m_master, 4, 8, 1);
    const std::string chd = dir.File("owned.chd");
    ASSERT_TRUE(writer.Write(chd));
    owned = std::make_unique<CFileDisc>();
    ASSERT_TRUE(static_cast<CFileDisc*>(owned.get())->OpenImage(chd.c_str(), 0));
    owned.reset();
}

// ---------------------------------------------------------------------------------------------
// Table of contents

TEST(BuildTocTest, RecordsOfHiddenAndListedTracks) {
    // A record is five bytes: control, track number or A0 to A2, then three more that hold minute,
    // second and frame for tracks and the lead-out. Listed tracks start a minute apart from the
    // given start, and the lead-out lies one minute per listed track after it. With two tracks
    // from frame 150 the starts are 00:02:00 and 01:02:00, and the lead-out is 02:02:00. The last
    // row shows that BuildToc does not round, as its lead-out keeps frame 74.
    struct {
        const char* what;
        int hidden, listed;
        bool numbering;
        int32_t start;
        Bytes records; // one copy of each record
    } cases[] = {
        {"a CD-i disc: one hidden track",
         1, 0,
         false, 150 * 75,
         {0x41, 0xA0, 0x02, 0x10, 0x00, 0x41, 0xA1, 0x02, 0x00, 0x00, 0x41, 0xA2, 0x02, 0x30,
          0x00}                                                                  },
        {"two listed audio tracks a minute apart",
         0, 2,
         false, 150,
         {0x01, 0x01, 0x00, 0x02, 0x00, 0x01, 0x02, 0x01, 0x02, 0x00, 0x01, 0xA0, 0x01,
          0x00, 0x00, 0x01, 0xA1, 0x02, 0x00, 0x00, 0x01, 0xA2, 0x02, 0x02, 0x00}},
        {"numbering from the hidden track",
         1, 1,
         true,  4500 * 10 + 75 * 59 + 74,
         {0x01, 0x01, 0x10, 0x59, 0x74, 0x41, 0xA0, 0x01, 0x10, 0x00,
          0x01, 0xA1, 0x01, 0x00, 0x00, 0x01, 0xA2, 0x11, 0x59, 0x74}            },
    };
    for (const auto& c : cases) {
        // The fill value marks the bytes that BuildToc leaves alone, so the end of the records can
        // be checked. The caller has to supply a cleared buffer if it wants zeros after them.
        Bytes toc(2352, 0xCC);
        const int bytes = BuildToc(toc.data(), c.hidden, c.listed, c.numbering, c.start);
        // The return value is the number of bytes written, with the three copies included: 45 for
        // the three records of the first row.
        ASSERT_EQ(static_cast<size_t>(bytes), c.records.size() * 3) << c.what;
        for (size_t r = 0; r < c.records.size() / 5; ++r) {
            for (size_t copy = 0; copy < 3; ++copy) {
                EXPECT_EQ(Bytes(toc.begin() + static_cast<long>(15 * r + 5 * copy),
                                toc.begin() + static_cast<long>(15 * r + 5 * copy + 5)),
                          Bytes(c.records.begin() + static_cast<long>(5 * r),
                                c.records.begin() + static_cast<long>(5 * r + 5)))
                    << c.what << " record " << r << " copy " << copy;
            }
        }
        EXPECT_EQ(toc[static_cast<size_t>(bytes)], 0xCC) << c.what << ": nothing past the records";
    }
}

// The lead-out of a full-length disc: the file is sparse, only its first sectors are written.
TEST(BuildTocTest, LeadOutIsTheDiscSizeRoundedUpToAWholeSecond) {
    CTempDir dir;
    const std::string path = dir.File("long.img");
    const Bytes head = MakeLayoutImage(MakeSyntheticDisc(64), kLayoutForm1Data);
    // 270000 stored sectors end at 270150, which is exactly 3602 seconds, or 60:02:00. One more
    // sector makes 270151 and moves the lead-out a whole second on, to 60:03:00.
    const struct {
        int32_t storedSectors;
        Bytes leadOut;
    } cases[] = {
        {270000, {0x60, 0x02, 0x00}},
        {270001, {0x60, 0x03, 0x00}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteWholeFile(path, head.data(), head.size()));
        std::error_code error;
        // Extends the file without writing the sectors after the head. Detection and the label
        // need only the start of the disc, so the gap does no harm.
        std::filesystem::resize_file(path, static_cast<uintmax_t>(c.storedSectors) * 2048, error);
        ASSERT_FALSE(error) << error.message();
        // Declared inside the loop, so the image is closed before the next pass rewrites and
        // resizes the same file.
        CFileDisc disc;
        ASSERT_TRUE(disc.OpenImage(path.c_str(), 0));
        EXPECT_EQ(disc.GetSize(), 150 + c.storedSectors);
        SectorLog log;
        disc.SetConnectedPort(&log);
        disc.Request(DiscRequestType::Toc, 0);
        ASSERT_EQ(log.sectors.size(), 1u);
        // The lead-out is the third record, at byte 30, and its minute, second and frame begin two
        // bytes in.
        EXPECT_EQ(Bytes(log.sectors[0].begin() + 32, log.sectors[0].begin() + 35), c.leadOut)
            << c.storedSectors;
        EXPECT_EQ(log.sectors[0], ExpectedToc(disc.GetSize()));
    }
}

// The largest sizes a disc can have: the lead-out passes 2^31 - 1 when it is rounded up, and
// a listed track's minute added to such a start does as well.
TEST(BuildTocTest, LeadOutOfTheLargestSizesIsComputedIn64Bits) {
    CTempDir dir;
    const std::string path = WriteImage(dir, "disc.img", Raw(MakeSyntheticDisc(64)));
    CFileDisc disc;
    ASSERT_TRUE(disc.OpenImage(path.c_str(), 0));
    // The smallest of the three is the last size for which adding 74 still fits 32 bits. For
    // INT32_MAX the rounded lead-out is 2147483700, which does not fit.
    for (const int32_t size : {INT32_MAX - 75, INT32_MAX - 1, INT32_MAX}) {
        // Sets the size without a file to match. The table of contents is computed from the size,
        // so no sector has to exist there.
        disc.SetSize(size);
        SectorLog log;
        disc.SetConnectedPort(&log);
        disc.Request(DiscRequestType::Toc, 0);
        disc.SetConnectedPort(nullptr);
        ASSERT_EQ(log.sectors.size(), 1u) << size;
        EXPECT_EQ(log.sectors[0], ExpectedToc(size)) << size;
    }
    Bytes toc(2352, 0);
    BuildToc(toc.data(), 0, 2, false, INT32_MAX);
    // The second track's start and the lead-out: frames of 2^31 - 1 + 4500 and + 9000.
    EXPECT_EQ(Bytes(toc.begin() + 18, toc.begin() + 20), Bytes({0x35, 0x22})) << "track 2";
    EXPECT_EQ(Bytes(toc.begin() + 63, toc.begin() + 65), Bytes({0x35, 0x22})) << "lead-out";
}

// ---------------------------------------------------------------------------------------------
// Long images

// An image of a long disc passes 2 GiB and 4 GiB. The file is sparse: the start of a disc and
// two sectors further on are written, one across the 2 GiB boundary and the last one.
TEST(FileDiscLongImageTest, SectorsPastTwoAndFourGigabytesReadBack) {
    constexpr int32_t kStored = 1900000; // 4.47 GB of 2352-byte sectors
    constexpr int32_t kAcross2GiB = static_cast<int32_t>((int64_t{1} << 31) / 2352);
    // Proves that the chosen sector straddles the boundary. Sector index 913045 starts at byte
    // 2147481840, which is 1808 bytes before 2^31, and ends after it.
    static_assert(int64_t{kAcross2GiB} * 2352 < (int64_t{1} << 31) &&
                  int64_t{kAcross2GiB + 1} * 2352 > (int64_t{1} << 31));
    CTempDir dir;
    const std::string path = dir.File("long.img");
    const Bytes head = Raw(MakeSyntheticDisc(64));
    ASSERT_TRUE(WriteWholeFile(path, head.data(), head.size()));
    std::vector<std::pair<int32_t, RawSector>> far;
    for (const int32_t index : {kAcross2GiB, kStored - 1}) {
        uint8_t data[2048];
        for (int i = 0; i < 2048; ++i) {
            // The index shifts the pattern, so the two sectors hold different data and reading one
            // in place of the other shows up.
            data[i] = static_cast<uint8_t>(i * 5 + index);
        }
        // The index counts stored sectors, while the sector itself is built with its absolute
        // address, 150 higher.
        far.emplace_back(index, disc_test::DataSector(150 + index, data));
    }
    {
        // Opening for input and output keeps the head that is already in the file, where output
        // alone would truncate it. The block closes the stream before the disc opens the file.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        for (const auto& [index, sector] : far) {
            // The cast comes before the multiplication, so the offset is computed in the stream's
            // wide type. The last sector starts at byte 4468797648, which does not fit 32 bits.
            file.seekp(static_cast<std::streamoff>(index) * 2352);
            file.write(reinterpret_cast<const char*>(sector.data()), 2352);
        }
        // A file system that cannot hold the file makes the writes fail. That says nothing about
        // the disc code, so the test is skipped and not failed.
        if (!file.flush()) {
            GTEST_SKIP() << "the temporary file system holds no sparse 4 GiB file";
        }
    }
    CFileDisc disc;
    ASSERT_TRUE(disc.OpenImage(path.c_str(), 0));
    EXPECT_EQ(disc.GetFileLayout(), kLayoutRaw);
    // Writing the last sector gave the file its full length, so the size counts the unwritten gap
    // as stored sectors.
    EXPECT_EQ(disc.GetSize(), 150 + kStored);
    SectorLog log(&disc);
    disc.SetConnectedPort(&log);
    for (const auto& [index, sector] : far) {
        disc.Request(DiscRequestType::Read, 150 + index);
        ASSERT_FALSE(log.sectors.empty()) << index;
        EXPECT_EQ(log.sectors.back(), Bytes(sector.begin(), sector.end())) << index;
    }
    const size_t before = log.sectors.size();
    disc.Request(DiscRequestType::Read, 150 + kStored);
    EXPECT_EQ(log.sectors.size(), before) << "nothing past the last sector";
    disc.SetConnectedPort(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Identity in input recordings

class RecordingStream : public CInputStream {
  public:
    // The clock stands still, so recording and replay see the same count and the outcome does not
    // depend on timing.
    uint32_t ClockCount() override { return 1234; }
    uint32_t ClockFrequency() override { return 15000000; }
};

class RememberingSelector : public CDiscSelector {
  public:
    void SelectDisc(const CStr& fileName, const CStr& title) override {
        // Keeps copies in strings of its own, so the entries stay valid after the call has
        // returned.
        selected.emplace_back(fileName.GetText(), title.GetText());
    }
    std::vector<std::pair<std::string, std::string>> selected;
};

TEST(FileDiscIdentityTest, AnInsertedDiscIsRecordedAndReplayedByFileAndTitle) {
    CTempDir dir;
    const std::string labelled = WriteImage(dir, "disc.img", Raw(MakeSyntheticDisc(64)));
    CFileDisc disc;
    ASSERT_TRUE(disc.OpenImage(labelled.c_str(), 0));
    CFileDisc unopened;

    // Carries the recording from the first stream to the second. It outlives the block below, in
    // which the recording side is destroyed.
    Bytes file(4096, 0);
    RememberingSelector selector;
    {
        RecordingStream stream;
        CDiscPort port;
        port.SetName("cdic");
        port.AttachStream(&stream);
        port.SetDiscSelector(&selector);
        // The cast to a plain void pointer selects the archive constructor for writing. The replay
        // passes a const pointer to get the one for reading.
        CMemoryArchive archive(static_cast<void*>(file.data()), static_cast<int>(file.size()));
        // The stream, the port and its name are in place before the header is written, and the
        // header comes before the discs are inserted, so both insertions fall within the
        // recording.
        stream.WriteRecordHeader(&archive, nullptr);
        port.SetDisc(&disc);
        port.SetDisc(&unopened);
        stream.StopRecording();
    }
    RecordingStream stream;
    CDiscPort port;
    // The replaying port gets the name that was used for recording, before the header is read and
    // the channels are matched.
    port.SetName("cdic");
    port.AttachStream(&stream);
    port.SetDiscSelector(&selector);
    CMemoryArchive archive(static_cast<const void*>(file.data()), static_cast<int>(file.size()));
    stream.ReadRecordHeader(&archive, nullptr);
    ASSERT_TRUE(stream.MatchChannels());
    stream.PlayInitialMessages();
    // The work is done in the condition: each pass steps to a message and plays it, and the loop
    // ends when either call returns false.
    while (stream.NextMessage() && stream.PlayMessage()) {
    }
    // The selector was attached during recording too, so a total of two also shows that inserting
    // a disc while recording does not call it. The two entries come from the replay.
    ASSERT_EQ(selector.selected.size(), 2u);
    // The file name is recorded with its full path, as it was passed to OpenImage.
    EXPECT_EQ(selector.selected[0].first, labelled);
    EXPECT_EQ(selector.selected[0].second, "ORVANE TEST DISC");
    EXPECT_EQ(selector.selected[1].first, "") << "a closed disc has no file name";
    EXPECT_EQ(selector.selected[1].second, "") << "nor a title";
}

} // namespace
