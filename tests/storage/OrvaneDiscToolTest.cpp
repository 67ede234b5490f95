// The orvane-disc tool run on generated images: what "info" prints and what "dump" writes are
// compared with the master disc the images were written from.
#include "storage/SectorLayout.h"

#include "CdiDiscGenerator.h"
#include "ChdWriter.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps a path with spaces together as one argument. A quote inside the text is not escaped, so
// callers must not pass one.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

ToolResult RunDiscTool(const std::string& arguments) {
    // The arguments go through as one string, so each caller must quote its own paths.
    return RunTool(ORVANE_DISC_TOOL, arguments);
}

// "name: value" lines in order; names may repeat ("toc").
std::vector<std::pair<std::string, std::string>> Lines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back(); // the line end of a Windows program's text output
        }
        // Splits at the first ": " only, so a value may contain the same characters again.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            // A line without a separator is kept under a marker value. Stray output thus breaks
            // the comparison with the expected lines instead of vanishing.
            lines.emplace_back(line, "<no value>");
        } else {
            lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    return lines;
}

// Formats a sector number as minutes, seconds and frames, with 75 sectors to the second and 4500
// to the minute. Sector 230 gives 0 minutes, 230 / 75 = 3 seconds and 5 frames: "00:03:05".
std::string Time(int32_t s) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 4500, s / 75 % 60, s % 75);
    return text;
}

// Gives the two decimal digits of v as a BCD byte printed in hex: 37 becomes 3 * 16 + 7 = 0x37 and
// prints as "37". v must be 0 to 99, since 100 would already give "A0".
std::string Bcd(int32_t v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(v / 10 * 16 + v % 10));
    return text;
}

// GoogleTest builds a new fixture object for each test, so each test gets its own temporary
// directory and file names can repeat between tests.
class OrvaneDiscToolTest : public testing::Test {
  protected:
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = m_dir.File(name);
        // A failed write is recorded without stopping the test, and the path is returned either
        // way.
        EXPECT_TRUE(WriteWholeFile(path, bytes.data(), bytes.size()));
        return path;
    }
    // Declared as a member so that the directory object lives as long as the test that uses its
    // files.
    CTempDir m_dir;
};

TEST_F(OrvaneDiscToolTest, InfoPrintsLayoutStartSizeTocLabelAndTitle) {
    const SyntheticDisc plain = MakeSyntheticDisc(80);
    const SyntheticDisc leadIn = WithLeadIn(MakeSyntheticDisc(80));
    const struct {
        const char* file;
        // A reference into the two discs above, which have to outlive this table.
        const SyntheticDisc& master;
        SectorLayout layout; // 0: a zlib CHD
    } cases[] = {
        {"raw.bin",       plain,  0x187},
        {"scrambled.bin", leadIn, 0x787},
        {"subcode.bin",   plain,  0x387},
        {"mode2.iso",     plain,  0x184},
        {"form1.iso",     plain,  0x008},
        {"subheader.img", plain,  0x00C},
        {"disc.chd",      plain,  0    },
    };
    for (const auto& c : cases) {
        // Layout 0 is only a marker in this table and must not reach MakeLayoutImage, so that case
        // takes the CHD writer instead.
        const std::string path = c.layout != 0
                                     ? Write(c.file, MakeLayoutImage(c.master, c.layout))
                                     : Write(c.file, MakeCdChd(c.master, 4, 8, 1).Build());
        const ToolResult run = RunDiscTool("info " + Quoted(path));
        // Stops at a failed run and shows the tool's own message, as there would be no useful
        // output to compare.
        ASSERT_EQ(run.status, 0) << c.file << "\n" << run.err;
        // This is the sector number just past the end, not a count of stored sectors: a disc of 80
        // sectors that starts at 150 has size 230.
        const int32_t size = c.master.firstSector + static_cast<int32_t>(c.master.sectors.size());
        // The lead-out is rounded up to a whole second: 230 becomes 304 / 75 * 75 = 300, which the
        // A2 entry shows as 00 04 00. A size that is already a multiple of 75 stays as it is.
        const int32_t leadOut = (size + 74) / 75 * 75;
        // For a CHD the tool is expected to report the raw layout, since the table's 0 names no
        // layout.
        const SectorLayout layout = c.layout != 0 ? c.layout : kLayoutRaw;
        char mask[16];
        // Three hex digits with leading zeros, so 0x008 keeps its zeros and the text matches the
        // tool's exactly.
        std::snprintf(mask, sizeof mask, "0x%03X", layout);
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"file",             path                                       },
            {"format",           c.layout != 0 ? "raw" : "chd"              },
            {"layout",           "CDI/" + std::to_string(LayoutSize(layout))},
            {"layout-mask",      mask                                       },
            {"first-sector",     std::to_string(c.master.firstSector)       },
            {"size",             std::to_string(size)                       },
            {"size-time",        Time(size)                                 },
            {"toc",              "41 A0 02 10 00"                           },
            {"toc",              "41 A1 02 00 00"                           },
            {"toc",              "41 A2 " + Bcd(leadOut / 4500) + " " + Bcd(leadOut / 75 % 60) + " " +
                        Bcd(leadOut % 75)                },
            {"labels",           "2"                                        },
            {"label-type",       "1"                                        },
            {"standard-id",      "CD-I"                                     },
            {"volume-id",        "ORVANE TEST DISC"                         },
            {"volume-set-id",    "ORVANE TEST ALBUM"                        },
            {"publisher-id",     "ORVANE TESTS"                             },
            {"path-table-size",  std::to_string(c.master.pathTableBytes)    },
            {"path-table-block", std::to_string(c.master.pathTableBlock)    },
            {"path-records",     std::to_string(c.master.pathRecordCount)   },
            {"title",            "ORVANE TEST DISC"                         },
        };
        // Compares the whole output as an ordered list, so a missing, extra or moved line fails,
        // and the three "toc" lines stay distinct.
        EXPECT_EQ(Lines(run.out), expected) << c.file << "\n" << run.out;
    }
}

TEST_F(OrvaneDiscToolTest, DumpWritesTheRawSectors) {
    const SyntheticDisc master = MakeSyntheticDisc(64);
    // The image is stored in layout 0x587, yet the expected bytes below come from the master's
    // sectors, so the dump must not depend on how the image file arranges them.
    const std::string raw = Write("disc.bin", MakeLayoutImage(master, 0x587));
    const std::string chd = Write("disc.chd", MakeCdChd(master, 3, 5, 1).Build());
    // The 64 sectors are numbered 150 to 213. The first case leaves the count out, which means one
    // sector, and a count of 0 succeeds with no output.
    const struct {
        const char* what;
        std::string arguments;
        int32_t first;
        int32_t count;
    } cases[] = {
        {"one sector",                  "dump " + Quoted(raw) + " 166",    166, 1 },
        {"a run of sectors",            "dump " + Quoted(raw) + " 160 12", 160, 12},
        {"the last sector",             "dump " + Quoted(raw) + " 213 1",  213, 1 },
        {"none",                        "dump " + Quoted(raw) + " 170 0",  170, 0 },
        {"from a CHD across its hunks", "dump " + Quoted(chd) + " 150 64", 150, 64},
    };
    for (const auto& c : cases) {
        const ToolResult run = RunDiscTool(c.arguments);
        ASSERT_EQ(run.status, 0) << c.what << "\n" << run.err;
        std::string expected;
        for (int32_t s = c.first; s < c.first + c.count; ++s) {
            // Sector numbers on the disc start at 150, while the master's vector starts at 0.
            const RawSector& sector = master.sectors[static_cast<size_t>(s - 150)];
            expected.append(reinterpret_cast<const char*>(sector.data()), sector.size());
        }
        // Checking the size apart gives a readable number when it is wrong, for instance if a
        // text-mode stream on Windows turned each 0x0A byte into two.
        EXPECT_EQ(run.out.size(), expected.size()) << c.what;
        // EXPECT_TRUE on the comparison keeps a failure from printing the sectors as text.
        EXPECT_TRUE(run.out == expected) << c.what;
    }
}

TEST_F(OrvaneDiscToolTest, AnImageNameOutsideAsciiOpens) {
    // On Windows the name must reach the tool as UTF-16, and the tool must take it so: in the
    // ANSI code page the first two letters change and the last is lost.
    const SyntheticDisc master = MakeSyntheticDisc(20);
    // The escapes are the UTF-8 bytes of two accented letters and a Greek capital. A hex escape
    // runs on while hex digits follow, so it matters that j, a space and a dot come after them.
    const std::string path =
        Write("d\xC3\xA9j\xC3\xA0 \xCE\xA9.bin", MakeLayoutImage(master, kLayoutRaw));
    const ToolResult info = RunDiscTool("info " + Quoted(path));
    ASSERT_EQ(info.status, 0) << info.err;
    // The tool must print the name back in the same UTF-8 bytes it was given, or the first line
    // differs.
    EXPECT_EQ(Lines(info.out).front(), std::make_pair(std::string("file"), path));
    const ToolResult dump = RunDiscTool("dump " + Quoted(path) + " 166");
    ASSERT_EQ(dump.status, 0) << dump.err;
    // Index 16 is sector 166, as the numbering starts at 150.
    EXPECT_TRUE(dump.out == std::string(reinterpret_cast<const char*>(master.sectors[16].data()),
                                        master.sectors[16].size()));
}

TEST_F(OrvaneDiscToolTest, FailuresSayWhyAndExitNonZero) {
    const SyntheticDisc master = MakeSyntheticDisc(64);
    const std::string raw = Write("disc.bin", MakeLayoutImage(master, kLayoutRaw));
    SyntheticDisc unlabelled = master;
    // Replaces the sector at 166, where the tool looks for the label, with one whose 2048 data
    // bytes are zero. The rest of the disc stays intact, so the label is the only thing that can
    // fail.
    unlabelled.sectors[16] = MakeSector(166, 0, 0, 0x08, 0, Bytes(2048, 0).data(), 2048);
    const std::string noLabel = Write("nolabel.bin", MakeLayoutImage(unlabelled, kLayoutRaw));
    CChdWriter notCd(4, 2448, 0);
    // This CHD holds data but is given no track metadata, so it opens as a CHD and fails at the
    // track table.
    notCd.AddRaw(ChdBytes(2448, 0));
    const std::string chd = Write("notcd.chd", notCd.Build());
    // The frame count is INT32_MAX, which still fits in 32 bits. The number itself therefore
    // parses, and the refusal must come from comparing it with the frames in the file.
    CChdWriter overlong = MakeCdChdHunks(master, 4, 1, 0);
    overlong.AddTextMetadata(MakeTag("CHTR"),
                             "TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:2147483647");
    const std::string longTrack = Write("longtrack.chd", overlong.Build());
    // Exit code 1 means that a well-formed command failed, and 2 that the command line was refused
    // with the usage text. Sector 214 is the first past the end, 150 + 64. The count 4294967296 is
    // 2^32, which cut to 32 bits would become 0, a count that succeeds.
    const struct {
        const char* what;
        std::string arguments;
        int exitCode;
        const char* message; // part of standard error
    } cases[] = {
        {"a missing file",             "info " + Quoted(m_dir.File("missing.bin")), 1, "Cannot open file"           },
        {"no label",                   "info " + Quoted(noLabel),                   1, "no disc label at sector 166"},
        {"a CHD without CD tracks",    "info " + Quoted(chd),                       1, "no CD track table"          },
        {"a track past the CHD",       "info " + Quoted(longTrack),                 1,
         "needs more frames than the CHD file holds"                                                                },
        {"a sector past the end",      "dump " + Quoted(raw) + " 214",              1, "sector 214 cannot be read"  },
        {"a run past the end",         "dump " + Quoted(raw) + " 210 10",           1, "sector 214 cannot be read"  },
        {"a sector before the start",  "dump " + Quoted(raw) + " 149",              1,
         "sector 149 cannot be read"                                                                                },
        {"no command",                 "",                                          2, "Usage: orvane-disc"         },
        {"an unknown command",         "list " + Quoted(raw),                       2, "Usage: orvane-disc"         },
        {"no sector",                  "dump " + Quoted(raw),                       2, "Usage: orvane-disc"         },
        {"a negative sector",          "dump " + Quoted(raw) + " -1",               2, "Usage: orvane-disc"         },
        {"a sector that is no number", "dump " + Quoted(raw) + " 16x",              2, "Usage: orvane-disc"         },
        {"a count past 31 bits",       "dump " + Quoted(raw) + " 150 4294967296",   2,
         "Usage: orvane-disc"                                                                                       },
        {"too many arguments",         "info " + Quoted(raw) + " more",             2, "Usage: orvane-disc"         },
    };
    for (const auto& c : cases) {
        const ToolResult run = RunDiscTool(c.arguments);
        EXPECT_EQ(run.status, c.exitCode) << c.what << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << "\n" << run.err;
        // rfind with position 0 tests whether the arguments begin with "info". Failed dumps are
        // left out because a run can fail after some sectors are already written.
        if (c.exitCode == 2 || std::string(c.arguments).rfind("info", 0) == 0) {
            EXPECT_TRUE(run.out.empty()) << c.what << ": nothing on standard output";
        }
    }
    // A run that fails part way has written the sectors before the failure.
    const ToolResult partial = RunDiscTool("dump " + Quoted(raw) + " 210 10");
    // Sectors 210 to 213 exist and 214 does not, so four of the ten sectors arrive: 4 * 2352 =
    // 9408 bytes.
    EXPECT_EQ(partial.out.size(), 4u * 2352);
}

} // namespace
