#include "storage/DiscTreeInfo.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <iterator>

#include "foundation/Archive.h"
#include "foundation/Trace.h"
#include "storage/ByteOrder.h"

namespace {

constexpr uint32_t kBlockBytes = 2048;

// Directory entries: length, extended attribute length, first block (both byte orders, the
// big-endian copy at 6), size (big-endian at 14), date, flags, interleave unit and gap, volume
// sequence number, name length and name.
constexpr uint32_t kEntryFixedBytes = 33;
constexpr uint32_t kEntryFirstBlock = 6;
constexpr uint32_t kEntrySize = 14;
constexpr uint32_t kEntryUnit = 26;
constexpr uint32_t kEntryGap = 27;
constexpr uint32_t kEntryNameLength = 32;

uint32_t BlocksOf(uint32_t bytes) { return (bytes + kBlockBytes - 1) / kBlockBytes; }

// A file's rank orders it as a scan of the directories (by record number) and their records.
uint64_t FileRank(int32_t k, size_t index) { return uint64_t(uint32_t(k)) << 32 | index; }

// One past the last disc block of the file (from its first block), 0 for an empty file.
uint64_t FileExtent(const DirectoryRecord& record) {
    const uint64_t blocks = BlocksOf(record.size);
    if (blocks == 0) {
        return 0;
    }
    const uint64_t unit = record.interleaveUnit;
    const uint64_t gap = record.interleaveGap;
    if (unit == 0 || gap == 0) {
        return blocks;
    }
    const uint64_t last = blocks - 1;
    return last / unit * (unit + gap) + last % unit + 1;
}

} // namespace

void CBlockOwners::Add(uint64_t first, uint64_t end, uint64_t rank) {
    if (first >= end) {
        return;
    }
    // The segment that runs across the first block is split there.
    auto it = m_segments.lower_bound(first);
    if (it != m_segments.begin()) {
        const auto before = std::prev(it);
        if (before->second.end > first) {
            const Segment tail = before->second;
            before->second.end = first;
            it = m_segments.emplace_hint(it, first, tail);
        }
    }
    // Gaps in the range take the rank; segments in it keep the smaller of the two ranks.
    uint64_t at = first;
    while (at < end) {
        if (it == m_segments.end() || it->first > at) {
            const uint64_t gapEnd = it == m_segments.end() ? end : std::min(end, it->first);
            m_segments.emplace_hint(it, at, Segment{gapEnd, rank});
            at = gapEnd;
            continue;
        }
        Segment& segment = it->second;
        if (segment.end > end) {
            m_segments.emplace_hint(std::next(it), end, segment);
            segment.end = end;
        }
        segment.rank = std::min(segment.rank, rank);
        at = segment.end;
        ++it;
    }
}

uint64_t CBlockOwners::Find(uint64_t block) const {
    auto it = m_segments.upper_bound(block);
    if (it == m_segments.begin()) {
        return kNone;
    }
    --it;
    return block < it->second.end ? it->second.rank : kNone;
}

int32_t BlockInFile(const DirectoryRecord& record, int32_t block) {
    const int64_t b = static_cast<int64_t>(block) - record.firstBlock;
    if (b < 0) {
        return -1;
    }
    int64_t fileBlock = b;
    const int64_t unit = record.interleaveUnit;
    const int64_t gap = record.interleaveGap;
    if (unit != 0 && gap != 0) {
        const int64_t remainder = b % (unit + gap);
        if (remainder >= unit) {
            return -1; // a sector of an interleaved neighbour
        }
        fileBlock = b / (unit + gap) * unit + remainder;
    }
    // The size counts the file's own data, so the bound applies to the file's blocks.
    return fileBlock < BlocksOf(record.size) ? static_cast<int32_t>(fileBlock) : -1;
}

CDiscTreeInfo::CDiscTreeInfo() = default;

CDiscTreeInfo::~CDiscTreeInfo() = default;

void CDiscTreeInfo::Clear() {
    m_pathTableBytes.reset();
    m_pathRecords.clear();
    m_directories.clear();
    m_pathRecordCount = -1;
    m_directoryCount = -1;
    m_collected = 0;
    m_currentFile = nullptr;
    m_currentDirectory = -1;
    m_recordOfBlock.clear();
    m_directoryOwners.Clear();
    m_fileGroups.clear();
    m_groupOfPattern.clear();
    CDiscInfo::Clear();
}

const DiscDirectory* CDiscTreeInfo::GetDirectory(int k) const {
    return k >= 1 && k <= m_directoryCount ? m_directories[static_cast<size_t>(k - 1)].get()
                                           : nullptr;
}

uint32_t CDiscTreeInfo::PathTableBytes(const DiscLabel& label) {
    return std::min(label.GetPathTableSize(), kMaxPathTableBytes);
}

void CDiscTreeInfo::ParseSector() {
    CDiscInfo::ParseSector();
    const int64_t block = static_cast<int64_t>(m_currentSector) - kDiscDataSector;
    if (block >= 0) {
        // The first directory (by record number) whose extent holds the block.
        const uint64_t owner = m_directoryOwners.Find(static_cast<uint64_t>(block));
        if (owner != CBlockOwners::kNone) {
            DiscDirectory& directory = *m_directories[owner - 1];
            ParseDirectorySector(directory, static_cast<int32_t>(block - directory.firstBlock));
            return;
        }
        // Else the first path record whose directory starts there: that directory has not
        // passed yet.
        const auto found = block <= UINT32_MAX ? m_recordOfBlock.find(static_cast<uint32_t>(block))
                                               : m_recordOfBlock.end();
        if (found != m_recordOfBlock.end()) {
            const int32_t k = found->second;
            std::unique_ptr<DiscDirectory>& slot = m_directories[static_cast<size_t>(k - 1)];
            if (!slot) {
                slot = std::make_unique<DiscDirectory>();
                slot->recordNumber = k;
                slot->firstBlock = m_pathRecords[static_cast<size_t>(k - 1)].firstBlock;
                IndexDirectory(k, slot->size);
            }
            ParseDirectorySector(*slot, 0);
            return;
        }
    }
    TraceFileRead();
    CollectPathTable();
}

void CDiscTreeInfo::IndexDirectory(int32_t k, uint32_t oldSize) {
    const DiscDirectory& directory = *m_directories[static_cast<size_t>(k - 1)];
    if (directory.size >= oldSize) {
        m_directoryOwners.Add(directory.firstBlock,
                              uint64_t{directory.firstBlock} + BlocksOf(directory.size),
                              static_cast<uint64_t>(k));
        return;
    }
    m_directoryOwners.Clear();
    for (const std::unique_ptr<DiscDirectory>& d : m_directories) {
        if (d) {
            m_directoryOwners.Add(d->firstBlock, uint64_t{d->firstBlock} + BlocksOf(d->size),
                                  static_cast<uint64_t>(d->recordNumber));
        }
    }
}

void CDiscTreeInfo::IndexFiles(const DiscDirectory& directory, size_t first) {
    for (size_t i = first; i < directory.records.size(); ++i) {
        const DirectoryRecord& record = directory.records[i];
        const uint64_t extent = FileExtent(record);
        if (extent == 0) {
            continue;
        }
        FileGroup pattern;
        if (record.interleaveUnit != 0 && record.interleaveGap != 0) {
            pattern.unit = record.interleaveUnit;
            pattern.period = uint32_t{record.interleaveUnit} + record.interleaveGap;
            pattern.phase = record.firstBlock % pattern.period;
        }
        const uint32_t key = pattern.unit << 20 | pattern.period << 10 | pattern.phase;
        const auto [at, added] = m_groupOfPattern.emplace(key, m_fileGroups.size());
        if (added) {
            m_fileGroups.push_back(std::move(pattern));
        }
        m_fileGroups[at->second].owners.Add(record.firstBlock, record.firstBlock + extent,
                                            FileRank(directory.recordNumber, i));
    }
}

const DirectoryRecord* CDiscTreeInfo::RecordOfRank(uint64_t rank) const {
    const DiscDirectory& directory = *m_directories[static_cast<size_t>((rank >> 32) - 1)];
    return &directory.records[static_cast<size_t>(rank & 0xFFFFFFFF)];
}

void CDiscTreeInfo::CollectPathTable() {
    if (m_pathRecordCount >= 0) {
        return;
    }
    // Only the labels seen so far: a parse issues no reads of its own, so the sector being
    // parsed stays the current one.
    const bool active = m_active;
    m_active = false;
    const DiscLabel* label = FindLabel(DiscLabel::kTypeDisc, 0);
    m_active = active;
    const uint8_t* userData = GetUserData();
    if (label == nullptr || userData == nullptr) {
        return;
    }
    const uint32_t size = PathTableBytes(*label);
    const int64_t b =
        static_cast<int64_t>(m_currentSector) - label->GetPathTableAddress() - kDiscDataSector;
    // Blocks are taken in order only: a repeated or skipped block is passed over.
    if (b < 0 || b >= BlocksOf(size) || b * kBlockBytes != m_collected) {
        return;
    }
    if (!m_pathTableBytes) {
        m_pathTableBytes.reset(new uint8_t[size]());
    }
    const uint32_t n = std::min(kBlockBytes, size - m_collected);
    std::memcpy(m_pathTableBytes.get() + m_collected, userData, n);
    m_collected += n;
    if (m_collected == size) {
        ParsePathTable();
    }
}

void CDiscTreeInfo::ParsePathTable() {
    CMemoryArchive archive(static_cast<const void*>(m_pathTableBytes.get()),
                           static_cast<int>(m_collected));
    try {
        while (archive.GetPosition() < m_collected && !archive.IsExhausted()) {
            PathRecord record;
            ReadPathRecord(record, archive);
            m_pathRecords.push_back(std::move(record));
        }
    } catch (const CArchiveException&) {
        // A record cut off by the end is dropped; the ones before it stay.
    }
    m_pathTableBytes.reset();
    m_pathRecordCount = static_cast<int32_t>(m_pathRecords.size());
    m_directories.resize(m_pathRecords.size());
    m_directoryCount = m_pathRecordCount;
    for (int32_t k = 1; k <= m_pathRecordCount; ++k) {
        m_recordOfBlock.emplace(m_pathRecords[static_cast<size_t>(k - 1)].firstBlock, k);
    }
}

void CDiscTreeInfo::ParseDirectorySector(DiscDirectory& directory, int32_t block) {
    const uint8_t* data = GetUserData();
    const size_t index = static_cast<size_t>(block);
    if (data != nullptr &&
        (index >= directory.parsedBlocks.size() || !directory.parsedBlocks[index])) {
        const uint32_t oldSize = directory.size;
        const size_t oldCount = directory.records.size();
        uint32_t at = 0;
        while (at + kEntryFixedBytes <= kBlockBytes) {
            const uint8_t* entry = data + at;
            const uint32_t length = entry[0];
            // A zero length pads the rest of the block; a broken entry ends what can be read.
            if (length < kEntryFixedBytes || at + length > kBlockBytes ||
                kEntryFixedBytes + entry[kEntryNameLength] > length) {
                break;
            }
            DirectoryRecord record;
            record.firstBlock = GetBig32(entry + kEntryFirstBlock);
            record.size = GetBig32(entry + kEntrySize);
            record.interleaveUnit = entry[kEntryUnit];
            record.interleaveGap = entry[kEntryGap];
            record.nameLength = entry[kEntryNameLength];
            record.name.assign(reinterpret_cast<const char*>(entry + kEntryFixedBytes),
                               record.nameLength);
            at += length;
            // The entries for the directory itself (name 0) and its parent (name 1).
            if (record.nameLength == 1 && static_cast<uint8_t>(record.name[0]) <= 1) {
                if (block == 0 && record.name[0] == '\0') {
                    directory.size = std::clamp(record.size, kBlockBytes, kMaxDirectoryBytes);
                }
                continue;
            }
            directory.records.push_back(std::move(record));
        }
        directory.recordCount = static_cast<int32_t>(directory.records.size());
        directory.parsedBlocks.resize(std::max<size_t>(BlocksOf(directory.size), index + 1));
        directory.parsedBlocks[index] = true;
        // The index covers the tap's own directories.
        const int32_t k = directory.recordNumber;
        if (k >= 1 && k <= m_directoryCount &&
            m_directories[static_cast<size_t>(k - 1)].get() == &directory) {
            if (directory.size != oldSize) {
                IndexDirectory(k, oldSize);
            }
            IndexFiles(directory, oldCount);
        }
    }
    TraceFileRead();
}

const PathRecord* CDiscTreeInfo::GetPathRecord(int k) {
    if (m_active && m_pathRecordCount < 0) {
        const DiscLabel* label = FindLabel(DiscLabel::kTypeDisc, 0);
        if (label == nullptr) {
            return nullptr;
        }
        const uint32_t size = PathTableBytes(*label);
        for (uint32_t b = 0; b * kBlockBytes < size; ++b) {
            const int64_t sector =
                static_cast<int64_t>(label->GetPathTableAddress()) + kDiscDataSector + b;
            if (sector > INT32_MAX) {
                break;
            }
            SendRequest(DiscRequestType::Read, static_cast<int32_t>(sector));
        }
    }
    return k >= 1 && k <= m_pathRecordCount ? &m_pathRecords[static_cast<size_t>(k - 1)] : nullptr;
}

CStr CDiscTreeInfo::GetDirectoryPath(int k) {
    // A path has at most as many parts as there are records, and at most kMaxPathParts: a loop
    // through parents ends, and a large looping table stays cheap. The parts are joined once.
    std::vector<const PathRecord*> parts;
    for (int32_t step = 0; step < kMaxPathParts; ++step) {
        const PathRecord* record = GetPathRecord(k);
        if (record == nullptr || step >= m_pathRecordCount) {
            break;
        }
        parts.push_back(record);
        if (record->name.empty() || record->name[0] == '\0') {
            break; // the root
        }
        k = record->parent;
    }
    std::string text;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        text.append((*part)->name.c_str()).append(1, '/');
    }
    return CStr(text.c_str());
}

const DirectoryRecord* CDiscTreeInfo::FindFileBySector(int32_t block,
                                                       const DiscDirectory** directory,
                                                       int32_t* blockInFile) const {
    if (block < 0) {
        return nullptr;
    }
    // In each interleave group whose units hold the block, the first file whose extent does;
    // the first of those in scan order.
    const uint64_t at = static_cast<uint64_t>(block);
    uint64_t best = CBlockOwners::kNone;
    for (const FileGroup& group : m_fileGroups) {
        if (group.period != 0 &&
            (at % group.period + group.period - group.phase) % group.period >= group.unit) {
            continue;
        }
        best = std::min(best, group.owners.Find(at));
    }
    if (best == CBlockOwners::kNone) {
        return nullptr;
    }
    const DirectoryRecord* record = RecordOfRank(best);
    const int32_t b = BlockInFile(*record, block);
    assert(b >= 0);
    if (directory != nullptr) {
        *directory = m_directories[static_cast<size_t>((best >> 32) - 1)].get();
    }
    if (blockInFile != nullptr) {
        *blockInFile = b;
    }
    return record;
}

void CDiscTreeInfo::TraceFileRead() {
    const int32_t block = m_currentSector - kDiscDataSector;
    if (m_currentFile != nullptr && BlockInFile(*m_currentFile, block) >= 0) {
        return;
    }
    const DiscDirectory* directory = nullptr;
    int32_t blockInFile = -1;
    const DirectoryRecord* file = FindFileBySector(block, &directory, &blockInFile);
    if (file != nullptr) {
        m_currentDirectory = directory->recordNumber;
    }
    const bool changed = file != m_currentFile;
    m_currentFile = file;
    if (!changed || file == nullptr) {
        return;
    }
    if (GetTraceLevel() < 2) {
        return; // the line would not print: no path is built
    }
    const CStr path = GetDirectoryPath(m_currentDirectory);
    if (blockInFile == 0) {
        WarningMessage("READING %s%s...", path.GetText(), file->name.c_str());
    } else {
        WarningMessage("READING %s%s[%d]...", path.GetText(), file->name.c_str(), blockInFile);
    }
}
