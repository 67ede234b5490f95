/*
 * Checks how a tap rebuilds a disc's directory tree from the sectors that pass through it. The
 * label gives the size and first block of the path table, the table's blocks are gathered in
 * order, its records point to directories, and the entries in those map a disc block to a file.
 * Each stage needs the one before it, so most tests pass 166, 168 and 169 before anything else.
 * Absolute sectors lie 150 above disc blocks: block 18 is sector 168 and block 30 is sector 180.
 * Small hand-made trees cover the edge cases, a random tree is compared with a plain scan, and a
 * complete image is read at the end.
 */
#include "storage/DiscTreeInfo.h"

#include "storage/FileDisc.h"

#include "DiscTestSupport.h"
#include "TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

using disc_test::Bytes;
using disc_test::MakeLabel;
using disc_test::MemoryDisc;
using disc_test::SectorLog;

// Source of one path record. The parent is the one-based number of another record in the same
// table, and the root names itself.
struct Directory {
    std::string name;
    uint32_t block;
    uint16_t parent;
};

// A path table of the records, each padded to an even length.
Bytes PathTable(const std::vector<Directory>& directories) {
    Bytes table;
    for (const Directory& d : directories) {
        // The length is a single byte, so a name can have at most 255 characters.
        table.push_back(static_cast<uint8_t>(d.name.size()));
        table.push_back(0);
        for (int i = 0; i < 4; ++i) {
            table.push_back(static_cast<uint8_t>(d.block >> (24 - 8 * i)));
        }
        table.push_back(static_cast<uint8_t>(d.parent >> 8));
        table.push_back(static_cast<uint8_t>(d.parent));
        table.insert(table.end(), d.name.begin(), d.name.end());
        // An odd name gets a pad byte, which the length byte does not count: "A" has length 1 and
        // a record of 8 + 1 + 1 = 10 bytes.
        if (d.name.size() % 2 != 0) {
            table.push_back(0);
        }
    }
    return table;
}

// A directory entry of the disc formats: the first block and size in both byte orders, the
// interleave unit and gap at 26 and 27, the name at 33.
Bytes Entry(const std::string& name, uint32_t block, uint32_t size, uint8_t unit = 0,
            uint8_t gap = 0) {
    // Sized at once: the name and a pad byte to an even length follow the 33 fixed bytes.
    Bytes e((33 + name.size() + 1) / 2 * 2, 0);
    // The rising shifts write the least significant byte first, the falling ones the most
    // significant. Block 50 becomes 50, 0, 0, 0 at offset 2 and 0, 0, 0, 50 at offset 6.
    for (int i = 0; i < 4; ++i) {
        e[static_cast<size_t>(2 + i)] = static_cast<uint8_t>(block >> (8 * i));
        e[static_cast<size_t>(6 + i)] = static_cast<uint8_t>(block >> (24 - 8 * i));
        e[static_cast<size_t>(10 + i)] = static_cast<uint8_t>(size >> (8 * i));
        e[static_cast<size_t>(14 + i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
    // A reader steps to the next entry by this length. An 11-character name gives (33 + 11 + 1) /
    // 2 * 2 = 44, and a 10-character one gives 44 as well, with a pad byte. The field is one byte,
    // so names of up to 221 characters fit.
    e[0] = static_cast<uint8_t>(e.size());
    e[26] = unit;
    e[27] = gap;
    e[32] = static_cast<uint8_t>(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        e[33 + i] = static_cast<uint8_t>(name[i]);
    }
    return e;
}

// In a directory, the entry named with a single NUL describes the directory itself and the one
// named with a single byte 1 its parent. Both strings have length 1; neither is empty.
const std::string kRoot(1, '\0');
const std::string kParent(1, '\1');

// Root (block 30), A below it (32), B below A (33), then fillers at block 40 to make the table
// exactly 3000 bytes, so that it spans two blocks of 2048 and 952 bytes.
std::vector<Directory> Tree() {
    std::vector<Directory> d = {
        {kRoot, 30, 1},
        {"A",   32, 1},
        {"B",   33, 2},
    };
    for (int i = 0; PathTable(d).size() < 2960; ++i) {
        d.push_back({"FILLER_DIRECTORY_" + std::to_string(1000 + i), 40, 1}); // 30 bytes each
    }
    // The first three records take 30 bytes and 98 fillers bring the table to 2970, so 30 remain.
    // The last name is therefore 22 characters, an even length without a pad byte, and the table
    // ends at exactly 3000 bytes with 102 records.
    const size_t rest = 3000 - PathTable(d).size();
    d.push_back({std::string(rest - 8, 'Z'), 40, 1});
    return d;
}

// Starts each test with a label at 166, a terminator at 167, the path table at 168 and 169, and a
// passive tap in front of the logging port. A test may still replace sectors afterwards, since the
// disc looks each one up in its map at the time of the request.
class DiscTreeInfoTest : public testing::Test {
  protected:
    void SetUp() override {
        m_table = PathTable(Tree());
        ASSERT_EQ(m_table.size(), 3000u);
        const auto label = MakeLabel(1, "CD-I ", 1, "TREE", "", "", 3000, 18);
        const auto terminator = MakeLabel(255);
        m_disc.sectors[166] = disc_test::DataSector(166, label.data());
        m_disc.sectors[167] = disc_test::DataSector(167, terminator.data());
        // DataSector reads 2048 bytes from the pointer it is given, so the table is filled up with
        // 1096 zeros to make its second block whole.
        Bytes padded = m_table;
        padded.resize(4096, 0);
        m_disc.sectors[168] = disc_test::DataSector(168, padded.data());
        m_disc.sectors[169] = disc_test::DataSector(169, padded.data() + 2048);
        m_port.SetDisc(&m_disc);
        m_disc.SetConnectedPort(&m_port);
        m_tap.Attach(&m_port);
    }
    void Pass(int32_t sector) { m_disc.Request(DiscRequestType::Read, sector); }
    // A directory sector of the entries at the absolute sector.
    void PutDirectory(int32_t sector, const std::vector<Bytes>& entries) {
        Bytes data;
        for (const Bytes& e : entries) {
            data.insert(data.end(), e.begin(), e.end());
        }
        // The zeros after the last entry also end the list: a length byte of 0 is less than the 33
        // fixed bytes of an entry.
        data.resize(2048, 0);
        m_disc.sectors[sector] = disc_test::DataSector(sector, data.data(), 0x89);
    }

    Bytes m_table;
    // Must outlive the port and the tap declared below it, because the tap hands the disc back to
    // the port when it is destroyed.
    MemoryDisc m_disc;
    SectorLog m_port{&m_disc};
    CDiscTreeInfo m_tap;
};

TEST_F(DiscTreeInfoTest, CollectsThePathTableFromItsBlocksInOrder) {
    const struct {
        const char* what;
        int32_t sector;
        uint32_t collectedAfter;
    } steps[] = {
        {"before the label, a path table block is not known", 168, 0   },
        {"the label",                                         166, 0   },
        {"the second block before the first is ignored",      169, 0   },
        {"the first block",                                   168, 2048},
        {"the first block again is ignored",                  168, 2048},
        {"the second block: 952 bytes",                       169, 3000},
    };
    // The steps build on one another. Sector 168 counts while nothing is collected and 169 once
    // 2048 bytes are there; the last step adds 3000 - 2048 = 952 bytes, which completes the table
    // and has it parsed.
    for (const auto& step : steps) {
        Pass(step.sector);
        EXPECT_EQ(m_tap.GetCollectedBytes(), step.collectedAfter) << step.what;
        if (step.collectedAfter < 3000) {
            // The value -1 stands for a table that is not parsed yet, so a caller must tell it
            // apart from a real count.
            EXPECT_EQ(m_tap.GetPathRecordCount(), -1) << step.what;
        }
    }
    const std::vector<Directory> tree = Tree();
    ASSERT_EQ(m_tap.GetPathRecordCount(), static_cast<int32_t>(tree.size()));
    // The parsed table gives one directory slot for each path record, but a slot yields null until
    // a sector of its directory has passed.
    EXPECT_EQ(m_tap.GetDirectoryCount(), m_tap.GetPathRecordCount());
    // Record numbers start at 1, as the parent fields count them, so record k matches tree[k - 1],
    // and both 0 and size + 1 are out of range.
    for (size_t k = 1; k <= tree.size(); ++k) {
        const PathRecord* record = m_tap.GetPathRecord(static_cast<int>(k));
        ASSERT_NE(record, nullptr) << k;
        EXPECT_EQ(record->name, tree[k - 1].name) << k;
        EXPECT_EQ(record->firstBlock, tree[k - 1].block) << k;
        EXPECT_EQ(record->parent, tree[k - 1].parent) << k;
        EXPECT_EQ(m_tap.GetDirectory(static_cast<int>(k)), nullptr) << "no directory passed yet";
    }
    EXPECT_EQ(m_tap.GetPathRecord(0), nullptr);
    EXPECT_EQ(m_tap.GetPathRecord(static_cast<int>(tree.size()) + 1), nullptr);
    EXPECT_EQ(m_port.sectors.size(), 6u) << "every sector went on to the port";

    // Another disc forgets the table.
    MemoryDisc other;
    m_tap.SetDisc(&other);
    EXPECT_EQ(m_tap.GetPathRecordCount(), -1);
    EXPECT_EQ(m_tap.GetCollectedBytes(), 0u);
    EXPECT_EQ(m_tap.GetLabelCount(), 0);
    m_tap.SetDisc(nullptr); // the other disc goes before the tap
}

TEST_F(DiscTreeInfoTest, ARecordCutOffByTheTableEndIsDropped) {
    // The label claims 15 bytes: the root (10) and half of A's record.
    const auto label = MakeLabel(1, "CD-I ", 1, "SHORT", "", "", 15, 18);
    m_disc.sectors[166] = disc_test::DataSector(166, label.data());
    Pass(166);
    Pass(168);
    // The table is complete at the 15 bytes the label claims, although the sector carried more.
    // A's record would need bytes 10 to 19, so parsing stops there and keeps the root.
    EXPECT_EQ(m_tap.GetCollectedBytes(), 15u);
    ASSERT_EQ(m_tap.GetPathRecordCount(), 1);
    EXPECT_EQ(m_tap.GetPathRecord(1)->name, kRoot);
}

TEST_F(DiscTreeInfoTest, APathTableSizeFromTheDiscIsCapped) {
    const auto label = MakeLabel(1, "CD-I ", 1, "HUGE", "", "", 0xFFFFFFFF, 18);
    m_disc.sectors[166] = disc_test::DataSector(166, label.data());
    Pass(166);
    Pass(168);
    Pass(169);
    // Both blocks count in full because the claimed size and the cap lie beyond them. The table is
    // still incomplete, so it stays unparsed.
    EXPECT_EQ(m_tap.GetCollectedBytes(), 4096u) << "collected as far as the disc goes";
    EXPECT_EQ(m_tap.GetPathRecordCount(), -1);
    // In active mode only the capped table's blocks are asked for.
    CDiscTreeInfo active;
    active.m_active = true;
    active.SetDisc(&m_disc);
    // A disc has one connected port, so this tap takes the place of m_tap. It begins with nothing
    // collected and has no port behind it.
    m_disc.SetConnectedPort(&active);
    const int before = m_disc.requests;
    EXPECT_EQ(active.GetPathRecord(1), nullptr);
    // MemoryDisc counts a request before it looks for the sector, so the table blocks after 169,
    // which are not on the disc, are part of the sum. Without the cap, a claim of 0xFFFFFFFF bytes
    // would mean 2097152 blocks.
    EXPECT_EQ(m_disc.requests - before,
              1 + static_cast<int>(CDiscTreeInfo::kMaxPathTableBytes / 2048))
        << "the label and the blocks of the capped table";
}

TEST_F(DiscTreeInfoTest, AnActiveTapReadsThePathTableOnDemand) {
    m_tap.m_active = true;
    // One call sets off the whole chain: the label at 166 tells where the table is, then 168 and
    // 169 are read and parsed. The terminator at 167 is not needed for this.
    const PathRecord* a = m_tap.GetPathRecord(2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "A");
    EXPECT_EQ(m_disc.requests, 3) << "the label and the two table blocks";
    EXPECT_TRUE(m_port.sectors.empty()) << "the tap's reads reach only the tap";
    EXPECT_EQ(m_tap.GetDirectoryPath(3), "/A/B/");
    EXPECT_EQ(m_disc.requests, 3) << "a parsed table is not read again";
}

TEST_F(DiscTreeInfoTest, DirectoryPathsWalkTheParentsAndStopOnBadOnes) {
    std::vector<Directory> tree = {
        {kRoot,  30, 1 },
        {"A",    31, 1 },
        {"B",    32, 2 },
        {"LOST", 33, 99}, // parent out of range
        {"SELF", 34, 5 }, // its own parent
        {"PING", 35, 7 },
        {"PONG", 36, 6 },
        {"ZERO", 37, 0 },
    };
    m_table = PathTable(tree);
    const auto label =
        MakeLabel(1, "CD-I ", 1, "LOOPS", "", "", static_cast<uint32_t>(m_table.size()), 18);
    m_disc.sectors[166] = disc_test::DataSector(166, label.data());
    // Padded only after the label has taken the true size; otherwise the zeros would belong to the
    // table.
    m_table.resize(2048, 0);
    m_disc.sectors[168] = disc_test::DataSector(168, m_table.data());
    Pass(166);
    Pass(168);
    ASSERT_EQ(m_tap.GetPathRecordCount(), 8);
    // A path grows from the record upwards, each parent's name going in front, for at most as many
    // parts as there are records, here 8. SELF therefore appears eight times, and PING with its
    // parent PONG four times as a pair. A leading slash shows that the root was reached, which
    // LOST and ZERO fail to do because their parents do not exist. Numbers outside 1 to 8 give an
    // empty path.
    const struct {
        int k;
        std::string path;
    } cases[] = {
        {1, "/"                                       },
        {2, "/A/"                                     },
        {3, "/A/B/"                                   },
        {4, "LOST/"                                   },
        {5, "SELF/SELF/SELF/SELF/SELF/SELF/SELF/SELF/"},
        {6, "PONG/PING/PONG/PING/PONG/PING/PONG/PING/"},
        {8, "ZERO/"                                   },
        {9, ""                                        },
        {0, ""                                        },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(m_tap.GetDirectoryPath(c.k).GetText()), c.path) << c.k;
    }
}

// A path table of thousands of records whose parents loop: a path stops after 256 parts, so a
// hostile disc cannot make each traced file cost the square of its table.
TEST_F(DiscTreeInfoTest, DirectoryPathsOfALargeLoopingTableStopAt256Parts) {
    std::vector<Directory> tree;
    // Record 7 has parent 8, 8 has 9, and so on, with 4000 leading back to 1. After 256 parts the
    // walk has used records 7 to 262, so the loop has not even closed and just the fixed limit can
    // stop it.
    for (uint16_t k = 1; k <= 4000; ++k)
        tree.push_back({"L", 30, static_cast<uint16_t>(k == 4000 ? 1 : k + 1)});
    m_table = PathTable(tree);
    const auto label =
        MakeLabel(1, "CD-I ", 1, "LOOPS", "", "", static_cast<uint32_t>(m_table.size()), 18);
    m_disc.sectors[166] = disc_test::DataSector(166, label.data());
    // Each record takes 10 bytes, 40000 in all, which rounds up to 20 sectors or 40960 bytes. The
    // label above already holds the unpadded size.
    m_table.resize((m_table.size() + 2047) / 2048 * 2048, 0);
    Pass(166);
    for (size_t b = 0; b * 2048 < m_table.size(); ++b) {
        const int32_t sector = 168 + static_cast<int32_t>(b);
        m_disc.sectors[sector] = disc_test::DataSector(sector, m_table.data() + 2048 * b);
        Pass(sector);
    }
    ASSERT_EQ(m_tap.GetPathRecordCount(), 4000);
    std::string expected;
    for (int part = 0; part < 256; ++part)
        expected += "L/";
    EXPECT_EQ(std::string(m_tap.GetDirectoryPath(7).GetText()), expected);
}

TEST(BlockInFileTest, MapsDiscBlocksToFileBlocks) {
    DirectoryRecord plain;
    plain.firstBlock = 100;
    plain.size = 3 * 2048;
    DirectoryRecord partial = plain;
    // One byte more than a block: file blocks 0 and 1 exist, and disc block 102 is outside.
    partial.size = 2049;
    DirectoryRecord empty = plain;
    empty.size = 0;
    DirectoryRecord interleaved = plain; // one sector of it, then three of others
    interleaved.interleaveUnit = 1;
    interleaved.interleaveGap = 3;
    DirectoryRecord units = plain; // two sectors of it, then one of another
    // Five blocks at two per unit and one skipped lie at disc blocks 100, 101, 103, 104 and 106.
    units.size = 5 * 2048;
    units.interleaveUnit = 2;
    units.interleaveGap = 1;
    DirectoryRecord unitOnly = plain; // a unit without a gap is no interleave
    unitOnly.interleaveUnit = 2;
    const struct {
        const char* what;
        const DirectoryRecord& record;
        int32_t block;
        int32_t expected;
    } cases[] = {
        {"first block",                      plain,       100, 0 },
        {"last block",                       plain,       102, 2 },
        {"past the end",                     plain,       103, -1},
        {"before the start",                 plain,       99,  -1},
        {"a partial block counts",           partial,     101, 1 },
        {"and ends the file",                partial,     102, -1},
        {"an empty file holds nothing",      empty,       100, -1},
        {"interleaved 0",                    interleaved, 100, 0 },
        {"interleaved 4",                    interleaved, 104, 1 },
        {"interleaved 8",                    interleaved, 108, 2 },
        {"interleaved 5 is a neighbour's",   interleaved, 105, -1},
        {"interleaved 1 is a neighbour's",   interleaved, 101, -1},
        {"interleaved past the file's size", interleaved, 112, -1},
        {"units of two: 1",                  units,       101, 1 },
        {"units of two: 2 is a neighbour's", units,       102, -1},
        {"units of two: 3",                  units,       103, 2 },
        {"units of two: 6",                  units,       106, 4 },
        {"units of two: 7 is past the size", units,       107, -1},
        {"a unit without a gap",             unitOnly,    102, 2 },
    };
    // With a gap, the distance from the first block is split by unit plus gap. For the units of
    // two, distance 6 is 2 whole periods of 3 with remainder 0, so file block 2 * 2 + 0 = 4.
    // Distance 7 would be file block 5, past a size of five blocks, and distance 2 falls into the
    // gap. Each refusal is reported as -1.
    for (const auto& c : cases) {
        EXPECT_EQ(BlockInFile(c.record, c.block), c.expected) << c.what;
    }
}

TEST_F(DiscTreeInfoTest, DirectoriesListTheirFilesAndBrokenEntriesEndTheList) {
    PutDirectory(
        180, {Entry(kRoot, 30, 4096), Entry(kParent, 30, 4096), Entry("FIRST.BIN;1", 50, 2048)});
    // The root's own entry gives 4096 bytes, so sector 181 is its second block. The piece that
    // claims a length of 20 is shorter than 33 fixed bytes, and the entry behind it is not
    // reached.
    PutDirectory(181, {
                          Entry("SECOND.BIN;1", 51, 2048), Entry("THIRD.BIN;1", 52, 2048),
                          Bytes{20, 0, 0, 0},
                          Entry("HIDDEN.BIN;1", 53, 2048)
    });
    Bytes broken = Entry("NAME_TOO_LONG;1", 60, 2048);
    // Claims a 200-character name inside an entry of 48 bytes.
    broken[32] = 200;
    PutDirectory(182, {Entry(kRoot, 32, 2048), Entry(kParent, 30, 4096),
                       Entry("KEPT.BIN;1", 61, 2048), broken});
    // Sector 180 passes twice to show that a block already parsed adds no records again. Sector
    // 183, where directory B would start, is not on the disc, so nothing is delivered for it.
    for (int32_t s : {166, 167, 168, 169, 180, 181, 180, 182, 183}) {
        Pass(s);
    }
    const DiscDirectory* root = m_tap.GetDirectory(1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->recordNumber, 1);
    EXPECT_EQ(root->firstBlock, 30u);
    EXPECT_EQ(root->size, 4096u) << "the size of its own entry";
    // The entries for the directory itself and its parent are not among the records: the three are
    // the first file from sector 180 and two from 181.
    ASSERT_EQ(root->recordCount, 3) << "an entry shorter than its fixed part ends the block";
    EXPECT_EQ(root->records[0].name, "FIRST.BIN;1");
    EXPECT_EQ(root->records[1].name, "SECOND.BIN;1");
    EXPECT_EQ(root->records[2].firstBlock, 52u);
    EXPECT_EQ(root->records[2].size, 2048u);
    const DiscDirectory* a = m_tap.GetDirectory(2);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->recordCount, 1) << "a name past its entry ends the block";
    EXPECT_EQ(a->records[0].nameLength, 10);
    EXPECT_EQ(m_tap.GetDirectory(3), nullptr) << "B's sector did not pass";

    const DiscDirectory* directory = nullptr;
    int32_t block = -1;
    // The argument counts disc blocks, not absolute sectors: 61 is the first block of KEPT.BIN;1,
    // which makes it block 0 of that file.
    const DirectoryRecord* file = m_tap.FindFileBySector(61, &directory, &block);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->name, "KEPT.BIN;1");
    EXPECT_EQ(directory, a);
    EXPECT_EQ(block, 0);
    // Block 53 belongs to the entry hidden behind the short one, so no known file covers it.
    EXPECT_EQ(m_tap.FindFileBySector(53, nullptr, nullptr), nullptr);
}

TEST_F(DiscTreeInfoTest, ADirectorySizeFromTheDiscIsCapped) {
    PutDirectory(180, {Entry(kRoot, 30, 0xFFFFFFFF), Entry("ONE;1", 50, 2048)});
    for (int32_t s : {166, 167, 168, 169, 180}) {
        Pass(s);
    }
    ASSERT_NE(m_tap.GetDirectory(1), nullptr);
    // The entry claims 0xFFFFFFFF bytes; the size kept is the cap, which limits how many blocks
    // can be counted to the directory.
    EXPECT_EQ(m_tap.GetDirectory(1)->size, CDiscTreeInfo::kMaxDirectoryBytes);
}

TEST_F(DiscTreeInfoTest, TracesEachFileAsItsSectorsStartToPass) {
    // With a unit and a gap of 1 the two files alternate: MOVIE.RTF has sectors 200, 202 and 204,
    // SOUND.RTF has 201, 203 and 205.
    PutDirectory(180, {Entry(kRoot, 30, 2048), Entry(kParent, 30, 2048),
                       Entry("MOVIE.RTF;1", 50, 3 * 2048, 1, 1),
                       Entry("SOUND.RTF;1", 51, 3 * 2048, 1, 1)});
    const uint8_t zeros[2048] = {};
    for (int32_t s = 200; s < 206; ++s) {
        m_disc.sectors[s] = disc_test::DataSector(s, zeros);
    }
    disc_test::MessageCapture messages(2);
    // A line is printed when the file changes, with the block within the file in brackets unless
    // it is 0. The return to 202 after 205 prints MOVIE.RTF;1[1]; the second 202 stays in the same
    // file and prints nothing. The final 166 is block 16 and in no file, which clears the current
    // file but leaves the current directory at 1.
    for (int32_t s : {166, 167, 168, 169, 180, 200, 201, 202, 203, 204, 205, 202, 202, 166}) {
        Pass(s);
    }
    const std::string text = messages.Text();
    const std::string expected = "READING /MOVIE.RTF;1...\n"
                                 "READING /SOUND.RTF;1...\n"
                                 "READING /MOVIE.RTF;1[1]...\n"
                                 "READING /SOUND.RTF;1[1]...\n"
                                 "READING /MOVIE.RTF;1[2]...\n"
                                 "READING /SOUND.RTF;1[2]...\n"
                                 "READING /MOVIE.RTF;1[1]...\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(m_tap.GetCurrentFile(), nullptr) << "the label sector belongs to no file";
    EXPECT_EQ(m_tap.GetCurrentDirectory(), 1);
}

// The lookups of the tap against a plain scan of what it has seen, in the order the lookups
// are defined: directories by record number, then the first path record of a block, and files
// by directory and record. A random tree with shared and overlapping extents, interleaved and
// empty files and directories of several blocks passes in random order; after every sector the
// directory that took it, the file lookups and the traced file agree with the scan.
class TapLookupModel {
  public:
    explicit TapLookupModel(const CDiscTreeInfo& tap) : m_tap(tap) {}
    // Record number of the directory a sector of the block goes to, 0 for none.
    int32_t DirectoryOf(int64_t block) const {
        // The lowest record number wins where extents overlap. The 64-bit arithmetic makes a block
        // before the directory a negative distance instead of a huge unsigned one. Sizes round up:
        // 2049 bytes are (2049 + 2047) / 2048 = 2 blocks.
        for (int k = 1; k <= m_tap.GetDirectoryCount(); ++k) {
            const DiscDirectory* d = m_tap.GetDirectory(k);
            if (d != nullptr && block - d->firstBlock >= 0 &&
                block - d->firstBlock < (int64_t{d->size} + 2047) / 2048)
                return k;
        }
        return 0;
    }
    // Returns the address of the tap's own record, so a comparison tests for the very same entry
    // and not for an equal one. The outputs are written just when a file is found, so callers set
    // them beforehand.
    const DirectoryRecord* File(int32_t block, int32_t* k, int32_t* inFile) const {
        for (int n = 1; n <= m_tap.GetDirectoryCount(); ++n) {
            const DiscDirectory* d = m_tap.GetDirectory(n);
            for (size_t i = 0; d != nullptr && i < d->records.size(); ++i) {
                const int32_t b = BlockInFile(d->records[i], block);
                if (b >= 0) {
                    *k = n;
                    *inFile = b;
                    return &d->records[i];
                }
            }
        }
        return nullptr;
    }

  private:
    const CDiscTreeInfo& m_tap;
};

TEST_F(DiscTreeInfoTest, IndexedLookupsAgreeWithAPlainScan) {
    // ORVANE_TEST_SEED repeats a run.
    const char* fixed = std::getenv("ORVANE_TEST_SEED");
    const uint32_t seed = fixed != nullptr ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10))
                                           : std::random_device{}();
    // Adds the seed to each failure message, without which a failing random tree could not be
    // built again.
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // Both limits are included: pick(0, 1) gives 0 or 1.
    auto pick = [&](uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random);
    };
    std::vector<Directory> tree = {
        {kRoot, 30, 1}
    };
    // Places 39 directories within 60 blocks, so that some can share a first block or lie inside
    // another's extent. Parents come from the first five records, which allows loops in the paths
    // too.
    for (int k = 2; k <= 40; ++k)
        tree.push_back({std::string("D").append(std::to_string(k)), pick(30, 89),
                        static_cast<uint16_t>(pick(1, 5))});
    Bytes table = PathTable(tree);
    const auto label =
        MakeLabel(1, "CD-I ", 1, "RANDOM", "", "", static_cast<uint32_t>(table.size()), 18);
    m_disc.sectors[166] = disc_test::DataSector(166, label.data());
    // The 40 records take 10 + 8 * 10 + 31 * 12 = 462 bytes, so sector 168 holds the whole table.
    table.resize(2048, 0);
    m_disc.sectors[168] = disc_test::DataSector(168, table.data());
    for (uint32_t block = 30; block < 100; ++block) {
        // One block, two, three and a byte (which makes four), a claim far beyond the disc, and an
        // empty directory.
        const uint32_t sizes[] = {2048, 2 * 2048, 3 * 2048 + 1, 0xFFFFFFFF, 0};
        std::vector<Bytes> entries = {Entry(kRoot, block, sizes[pick(0, 4)]),
                                      Entry(kParent, 30, 2048)};
        for (uint32_t f = pick(0, 8); f > 0; --f) {
            const bool interleaved = pick(0, 1) == 1;
            char name[32];
            std::snprintf(name, sizeof name, "F%u_%u;1", block, f);
            // Subtracting 1 makes a size end in a partial block: 2 * 2048 - 1 = 4095. For 0 blocks
            // the unsigned result wraps to 0xFFFFFFFF, which tests a huge file as well.
            entries.push_back(Entry(name, pick(100, 399), pick(0, 6) * 2048 - pick(0, 1),
                                    static_cast<uint8_t>(interleaved ? pick(1, 3) : pick(0, 1)),
                                    static_cast<uint8_t>(interleaved ? pick(1, 3) : 0)));
        }
        PutDirectory(static_cast<int32_t>(block + 150), entries);
    }
    const uint8_t zeros[2048] = {};
    for (int32_t s = 250; s < 550; ++s)
        m_disc.sectors[s] = disc_test::DataSector(s, zeros);

    const TapLookupModel model(m_tap);
    // Kept from one sector to the next, so the test relies on a record's address staying the same
    // while further directories are parsed.
    const DirectoryRecord* current = nullptr;
    int32_t currentDirectory = -1;
    std::string expectedTrace;
    disc_test::MessageCapture messages(2);
    // The label and the table pass first, since no directory can be recognised before the table is
    // parsed. The random numbers then cover the directories at 180 to 249, the file sectors at 250
    // to 549, and a few on either side that do not exist.
    std::vector<int32_t> order = {166, 167, 168};
    for (int i = 0; i < 900; ++i)
        order.push_back(static_cast<int32_t>(pick(175, 560))); // some are not on the disc
    for (const int32_t sector : order) {
        const int64_t block = sector - 150;
        // Worked out before the pass, because the pass itself may create a directory and change
        // what the model sees. A known directory whose extent covers the block comes first;
        // failing that, the first path record that starts there.
        int32_t target = model.DirectoryOf(block);
        for (int k = 1; target == 0 && k <= m_tap.GetPathRecordCount(); ++k) {
            if (m_tap.GetPathRecord(k)->firstBlock == block)
                target = k;
        }
        Pass(sector);
        if (m_disc.sectors.count(sector) == 0)
            continue; // nothing passed
        if (target != 0) {
            const DiscDirectory* d = m_tap.GetDirectory(target);
            ASSERT_NE(d, nullptr) << sector;
            // Not negative, since the target either covers the block or starts at it. A directory
            // whose entry gives a size of 0 is reached by its path record, and its first block
            // must still be marked as parsed.
            const size_t b = static_cast<size_t>(block - d->firstBlock);
            EXPECT_TRUE(b < d->parsedBlocks.size() && d->parsedBlocks[b])
                << "sector " << sector << " goes to directory " << target;
        }
        // The traced file, as the trace defines it from the scan.
        const int32_t s = sector - 150;
        // The scan is repeated only when the block lies outside the current file. With overlapping
        // files the current one thus keeps a block that a fresh scan might give to an earlier
        // record. A block in no file sets current to null, while currentDirectory keeps its last
        // value.
        if (current == nullptr || BlockInFile(*current, s) < 0) {
            int32_t k = 0;
            int32_t inFile = -1;
            const DirectoryRecord* file = model.File(s, &k, &inFile);
            if (file != nullptr)
                currentDirectory = k;
            if (file != nullptr && file != current) {
                // Appended piece by piece: GCC 12 misreads chains of concatenation under -O3.
                expectedTrace.append("READING ");
                expectedTrace.append(m_tap.GetDirectoryPath(currentDirectory).GetText());
                expectedTrace.append(file->name);
                if (inFile != 0)
                    expectedTrace.append("[").append(std::to_string(inFile)).append("]");
                expectedTrace.append("...\n");
            }
            current = file;
        }
        ASSERT_EQ(m_tap.GetCurrentFile(), current) << "after sector " << sector;
        ASSERT_EQ(m_tap.GetCurrentDirectory(), currentDirectory) << "after sector " << sector;
    }
    EXPECT_EQ(messages.Text(), expectedTrace);
    ASSERT_GT(m_tap.GetDirectoryCount(), 0);
    // Files start at blocks 100 to 399; the range adds negative numbers, the directory blocks and
    // some blocks after the last possible start.
    for (int32_t block = -2; block < 420; ++block) {
        int32_t k = 0;
        int32_t inFile = -1;
        const DirectoryRecord* expected = model.File(block, &k, &inFile);
        const DiscDirectory* directory = nullptr;
        int32_t found = -1;
        ASSERT_EQ(m_tap.FindFileBySector(block, &directory, &found), expected) << block;
        if (expected != nullptr) {
            EXPECT_EQ(directory, m_tap.GetDirectory(k)) << block;
            EXPECT_EQ(found, inFile) << block;
        }
    }
}

// The whole synthetic disc read from its image in order through the tap.
TEST(DiscTreeInfoDiscTest, ReadingTheSyntheticDiscTracesItsFiles) {
    const SyntheticDisc master = MakeSyntheticDisc(80);
    CTempDir dir;
    const Bytes image = MakeLayoutImage(master, kLayoutRaw);
    const std::string path = dir.File("tree.img");
    ASSERT_TRUE(WriteWholeFile(path, image.data(), image.size()));
    // The objects are destroyed in reverse order: the tap first, while drive and disc still exist,
    // and the disc before the directory that holds its image.
    CFileDisc disc;
    ASSERT_TRUE(disc.OpenImage(path.c_str(), 0));
    SectorLog drive(&disc);
    drive.SetDisc(&disc);
    disc.SetConnectedPort(&drive);
    CDiscTreeInfo tap;
    tap.Attach(&drive);

    disc_test::MessageCapture messages(2);
    // Sector 150 is block 0, the first sector of the image, and GetSize is compared here as an
    // absolute sector number.
    for (int32_t s = 150; s < disc.GetSize(); ++s) {
        disc.Request(DiscRequestType::Read, s);
    }
    // Goes back into the data file after the loop has left it, so that file is announced a second
    // time, now with block 5 in brackets.
    disc.Request(DiscRequestType::Read, 150 + master.dataFileBlock + 5);
    EXPECT_EQ(messages.Text(), "READING /DATA.BIN;1...\n"
                               "READING /VIDEO.RTF;1...\n"
                               "READING /AUDIO.RTF;1...\n"
                               "READING /DATA.BIN;1[5]...\n");
    // Each master sector once, plus the single request after the loop; a sector held back or sent
    // twice by the tap would change the count.
    EXPECT_EQ(drive.sectors.size(), master.sectors.size() + 1);
    EXPECT_EQ(tap.GetPathRecordCount(), static_cast<int32_t>(master.pathRecordCount));
    ASSERT_NE(tap.GetDirectory(1), nullptr);
    EXPECT_EQ(tap.GetDirectory(1)->recordCount, 3);
    ASSERT_NE(tap.GetDirectory(2), nullptr);
    // A directory that has passed but lists no files has 0 records, which differs from the null of
    // one not yet seen.
    EXPECT_EQ(tap.GetDirectory(2)->recordCount, 0);
    EXPECT_EQ(tap.GetDirectoryPath(2), "/DIRECTORY_WITH_A_LONG_NAME_101/");
    const DiscLabel* label = tap.FindLabel(1, 0);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetVolumeId(), "ORVANE TEST DISC");
}

} // namespace
