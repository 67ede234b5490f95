#include "storage/DiscTreeInfo.h"

#include <algorithm>
#include <climits>
#include <cstring>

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

} // namespace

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
    for (const std::unique_ptr<DiscDirectory>& directory : m_directories) {
        if (!directory) {
            continue;
        }
        const int64_t b = block - directory->firstBlock;
        if (b >= 0 && b < BlocksOf(directory->size)) {
            ParseDirectorySector(*directory, static_cast<int32_t>(b));
            return;
        }
    }
    for (int32_t k = 1; k <= m_pathRecordCount; ++k) {
        const PathRecord& record = m_pathRecords[static_cast<size_t>(k - 1)];
        if (block == record.firstBlock) {
            std::unique_ptr<DiscDirectory>& slot = m_directories[static_cast<size_t>(k - 1)];
            if (!slot) {
                slot = std::make_unique<DiscDirectory>();
                slot->recordNumber = k;
                slot->firstBlock = record.firstBlock;
            }
            ParseDirectorySector(*slot, 0);
            return;
        }
    }
    TraceFileRead();
    CollectPathTable();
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
}

void CDiscTreeInfo::ParseDirectorySector(DiscDirectory& directory, int32_t block) {
    const uint8_t* data = GetUserData();
    const size_t index = static_cast<size_t>(block);
    if (data != nullptr &&
        (index >= directory.parsedBlocks.size() || !directory.parsedBlocks[index])) {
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
    CStr text;
    // A path has at most as many parts as there are records: a loop through parents ends.
    for (int32_t step = 0;; ++step) {
        const PathRecord* record = GetPathRecord(k);
        if (record == nullptr || step >= m_pathRecordCount) {
            break;
        }
        text = CFormatStr("%s/%s", record->name.c_str(), text.GetText());
        if (record->name.empty() || record->name[0] == '\0') {
            break; // the root
        }
        k = record->parent;
    }
    return text;
}

const DirectoryRecord* CDiscTreeInfo::FindFileBySector(int32_t block,
                                                       const DiscDirectory** directory,
                                                       int32_t* blockInFile) const {
    for (const std::unique_ptr<DiscDirectory>& d : m_directories) {
        if (!d) {
            continue;
        }
        for (const DirectoryRecord& record : d->records) {
            const int32_t b = BlockInFile(record, block);
            if (b >= 0) {
                if (directory != nullptr) {
                    *directory = d.get();
                }
                if (blockInFile != nullptr) {
                    *blockInFile = b;
                }
                return &record;
            }
        }
    }
    return nullptr;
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
    const CStr path = GetDirectoryPath(m_currentDirectory);
    if (blockInFile == 0) {
        WarningMessage("READING %s%s...", path.GetText(), file->name.c_str());
    } else {
        WarningMessage("READING %s%s[%d]...", path.GetText(), file->name.c_str(), blockInFile);
    }
}
