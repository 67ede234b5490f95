// The path-table tap: a label tap that also collects the path table named by the disc label,
// notes the directories whose sectors pass with the files they list, and traces which file each
// passing sector belongs to ("READING /DIR/FILE;1...").
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/Str.h"
#include "storage/DiscInfo.h"

// What the file lookup takes from a directory entry.
struct DirectoryRecord {
    uint32_t firstBlock = 0;
    uint32_t size = 0;          // bytes of the file's own data
    uint8_t interleaveGap = 0;  // sectors of other files between two units
    uint8_t interleaveUnit = 0; // sectors of this file in a row
    uint8_t nameLength = 0;
    std::string name; // nameLength bytes
};

// A directory seen passing: its path record number (from 1), extent and the files read from it.
struct DiscDirectory {
    int32_t recordNumber = 0;
    uint32_t firstBlock = 0;
    uint32_t size = 2048; // bytes of its extent, taken from its own entry once block 0 passed
    std::deque<DirectoryRecord> records; // stay where they are as more are added
    int32_t recordCount = 0;
    std::vector<bool> parsedBlocks; // blocks whose entries were read
};

// The block of the file that a block from the data area start holds, or -1 when it lies
// outside the file or in the gap between two of its interleaved units.
int32_t BlockInFile(const DirectoryRecord& record, int32_t block);

// Blocks mapped to the smallest rank whose range holds them, as disjoint segments: ranges are
// added in any order and may overlap, and a lookup is one search. A range of n blocks adds at
// most two segments and visits at most the segments it covers.
class CBlockOwners {
  public:
    static constexpr uint64_t kNone = UINT64_MAX;

    void Clear() { m_segments.clear(); }
    // Gives the blocks [first, end) to the rank where no smaller rank holds them.
    void Add(uint64_t first, uint64_t end, uint64_t rank);
    // The smallest rank whose range holds the block, or kNone.
    uint64_t Find(uint64_t block) const;

  private:
    struct Segment {
        uint64_t end;
        uint64_t rank;
    };
    std::map<uint64_t, Segment> m_segments; // by first block
};

class CDiscTreeInfo : public CDiscInfo {
  public:
    // Path tables and directories are collected only up to this size, whatever a disc claims.
    static constexpr uint32_t kMaxPathTableBytes = 1 << 20;
    static constexpr uint32_t kMaxDirectoryBytes = 1 << 20;
    // A directory path names at most this many directories (a disc's are a few deep).
    static constexpr int kMaxPathParts = 256;

    CDiscTreeInfo();
    ~CDiscTreeInfo() override;

    void Clear() override;
    void ParseSector() override;
    // Reads the entries of the directory's block from the current sector, then traces.
    void ParseDirectorySector(DiscDirectory& directory, int32_t block);

    // Record k (from 1); in active mode the path table is read first when it is missing.
    const PathRecord* GetPathRecord(int k);
    // "/" for the root, "/A/" for a directory A below it; empty for an unknown record. A chain
    // of parents that loops stops after kMaxPathParts parts.
    CStr GetDirectoryPath(int k);
    // The first file of the seen directories that holds the block (from the data area start),
    // with its directory and the block within the file; null when none holds it.
    const DirectoryRecord* FindFileBySector(int32_t block, const DiscDirectory** directory,
                                            int32_t* blockInFile) const;
    // Traces the current sector's file when it differs from the previous one.
    void TraceFileRead();

    int32_t GetPathRecordCount() const { return m_pathRecordCount; }
    int32_t GetDirectoryCount() const { return m_directoryCount; }
    uint32_t GetCollectedBytes() const { return m_collected; }
    // The directory of path record k once it has passed, else null.
    const DiscDirectory* GetDirectory(int k) const;
    const DirectoryRecord* GetCurrentFile() const { return m_currentFile; }
    int32_t GetCurrentDirectory() const { return m_currentDirectory; }

  private:
    // Files of the same interleave (unit, gap and first block modulo their sum; all plain
    // files form one group) indexed by the disc blocks of their extents, ranked in the order
    // of a scan of the directories and their records.
    struct FileGroup {
        uint32_t unit = 0;
        uint32_t period = 0; // unit + gap; 0 for plain files
        uint32_t phase = 0;  // first block modulo the period
        CBlockOwners owners;
    };

    // The path table size the disc label gives, capped.
    static uint32_t PathTableBytes(const DiscLabel& label);
    void CollectPathTable();
    void ParsePathTable();
    // The directory whose path record is k takes its extent in the index; a directory that
    // shrank makes the index be built again.
    void IndexDirectory(int32_t k, uint32_t oldSize);
    // Records of the directory from the index-th on.
    void IndexFiles(const DiscDirectory& directory, size_t first);
    const DirectoryRecord* RecordOfRank(uint64_t rank) const;

    std::unique_ptr<uint8_t[]> m_pathTableBytes; // while it is being collected
    uint32_t m_collected = 0;                    // bytes collected so far
    std::vector<PathRecord> m_pathRecords;       // in table order once parsed
    int32_t m_pathRecordCount = -1;
    std::vector<std::unique_ptr<DiscDirectory>> m_directories; // one slot per path record
    int32_t m_directoryCount = -1;
    const DirectoryRecord* m_currentFile = nullptr; // file of the last traced sector
    int32_t m_currentDirectory = -1;                // its directory's record number

    // Lookups of a passing sector, each one search whatever the size of the tree.
    std::unordered_map<uint32_t, int32_t> m_recordOfBlock; // first block: its first record k
    CBlockOwners m_directoryOwners;                        // blocks: record number k
    std::vector<FileGroup> m_fileGroups;                   // blocks: directory k and record
    std::unordered_map<uint32_t, size_t> m_groupOfPattern; // unit, period and phase: group
};
