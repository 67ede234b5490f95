/*
 * Writes and reads nested IFF and RIFF chunks through an archive. Both directions keep the open
 * chunks as a stack of records in CIffIoBase, with the innermost on top. The writer emits a header
 * when a chunk begins and, when it ends, goes back to rewrite it if the size or type turned out
 * different; begins and ends must therefore pair up. The reader is a state machine: each NextStep
 * call moves to the next event, pushes or pops records and adjusts the archive's limit to the
 * chunk at hand.
 */
#include "foundation/Iff.h"

#include "foundation/Archive.h"
#include "foundation/Trace.h"

bool IsIffGroupId(uint32_t id) {
    return id == kIffForm || id == kIffList || id == kIffCat || id == kIffProp || id == kIffRiff ||
           id == kIffRifx;
}

CStr IffIdText(uint32_t id) {
    char text[4];
    for (int i = 0; i < 4; ++i) {
        // The highest byte comes first: 0x666D7420 yields "fmt ", which the loop below trims to
        // "fmt".
        text[i] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
    }
    int n = 4;
    while (n > 0 && text[n - 1] == ' ') {
        --n;
    }
    CStr result;
    result.AssignBytes(text, n);
    return result;
}

void TransferIffIdAndSize(IffChunkRecord& record, CArchive& archive) {
    archive.TransferLong(record.id, ByteOrder::Big);
    // Ids are transferred big-endian, but RIFF sizes are little-endian. The switch has to come
    // between the two fields, and it stays in force for the chunks that follow.
    if (record.id == kIffRiff) {
        archive.SetLittleEndian(true);
    }
    archive.TransferLong(record.size, ByteOrder::Default);
}

void TransferIffChunkHeader(IffChunkRecord& record, CArchive& archive) {
    TransferIffIdAndSize(record, archive);
    if (IsIffGroupId(record.id)) {
        // The type field belongs to the chunk's data, so a group's size includes these 4 bytes.
        archive.TransferLong(record.type, ByteOrder::Big);
    } else {
        record.type = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// CIffIoBase

IffChunkRecord* CIffIoBase::GetRecord(int index) {
    // Negative indexes count from the top: with three records open, -1 is the innermost (2), -2
    // its parent (1), and -4 falls outside and gives null.
    int i = index < 0 ? m_count + index : index;
    if (i < 0 || i >= m_count) {
        return nullptr;
    }
    return &m_records[static_cast<size_t>(i)];
}

uint32_t CIffIoBase::GetChunkId(int index) {
    const IffChunkRecord* record = GetRecord(index);
    return record != nullptr ? record->id : 0;
}

uint32_t CIffIoBase::GetChunkType(int index) {
    const IffChunkRecord* record = GetRecord(index);
    // Differs from 0, which is the type of an existing chunk that is not a group.
    return record != nullptr ? record->type : 0xFFFFFFFF;
}

bool CIffIoBase::IsGroupChunk(int index) {
    const IffChunkRecord* record = GetRecord(index);
    return record != nullptr && IsIffGroupId(record->id);
}

void CIffIoBase::Push(const IffChunkRecord& record) {
    if (m_count == static_cast<int>(m_records.size())) {
        // m_records only grows, with m_count marking the open part. Growing may move the records,
        // so pointers from GetRecord do not survive a Push.
        m_records.resize(m_records.size() + kGrowth);
    }
    m_records[static_cast<size_t>(m_count++)] = record;
}

IffChunkRecord* CIffIoBase::Pop() {
    if (m_count > 0) {
        m_records[static_cast<size_t>(--m_count)] = IffChunkRecord{};
    }
    // Returns the parent that is now on top, or null when the stack is empty; the removed record
    // has already been reset.
    return GetRecord(-1);
}

// ---------------------------------------------------------------------------------------------
// CIffWriter

void CIffWriter::BeginChunk(uint32_t id, uint32_t size, uint32_t type) {
    if (m_archive->IsIdle()) {
        m_archive->EnsureStoring();
    }
    // The data starts after the 4-byte id and the 4-byte size. A caller that does not know the
    // size or type yet passes 0xFFFFFFFF or 0, which EndChunk treats as an announced update.
    IffChunkRecord record{m_archive->GetPosition() + 8, id, size, type};
    TransferIffChunkHeader(record, *m_archive);
    Push(record);
}

void CIffWriter::WriteBytes(const void* data, int n) { m_archive->PutBytes(data, n); }

void CIffWriter::EndChunk(uint32_t type) {
    IffChunkRecord* record = GetRecord(-1);
    if (record == nullptr) {
        return;
    }
    // A FORM at position 0 has its data at 8. Its type takes 4 bytes, a child header 8, three data
    // bytes and a pad byte 4 more, ending at 24: the child records size 3, the FORM 24 - 8 = 16.
    uint32_t size = m_archive->GetPosition() - record->dataOffset;
    if ((size & 1) != 0) {
        m_archive->PutByte(0); // the pad byte; the recorded size stays odd
    }
    bool changed = false;
    bool expected = false;
    if (size != record->size) {
        // Affects only the wording of the warning; the header is rewritten either way.
        expected = record->size == 0xFFFFFFFF;
        record->size = size;
        changed = true;
    }
    // A type of 0 means the caller has nothing to change.
    if (type != 0 && type != record->type) {
        expected = expected || record->type == 0;
        record->type = type;
        changed = true;
    }
    if (!changed) {
        Pop();
        return;
    }
    CStr id = IffIdText(record->id);
    int shownSize = static_cast<int>(record->size);
    int offset = static_cast<int>(record->dataOffset);
    if (IsIffGroupId(record->id)) {
        CStr groupType = IffIdText(record->type);
        WarningMessage(expected ? "IFF UPDATE %s#%s [%d] @%d"
                                : "UNEXPECTED IFF UPDATE %s#%s [%d] @%d",
                       id.GetText(), groupType.GetText(), shownSize, offset);
    } else {
        WarningMessage(expected ? "IFF UPDATE %s [%d] @%d" : "UNEXPECTED IFF UPDATE %s [%d] @%d",
                       id.GetText(), shownSize, offset);
    }
    // Taken after the pad byte, so writing continues behind the whole chunk once the header is
    // patched.
    uint32_t resume = m_archive->GetPosition();
    m_archive->Seek(record->dataOffset - 8);
    record->dataOffset = m_archive->GetPosition() + 8;
    TransferIffChunkHeader(*record, *m_archive);
    m_archive->Seek(resume);
    Pop();
}

// ---------------------------------------------------------------------------------------------
// CIffReader

const char* GetIffReadStateName(IffReadState state) {
    switch (state) {
    case IffReadState::Null:
        return "NULL";
    case IffReadState::ChunkBegin:
        return "CHUNK_BEGIN";
    case IffReadState::ChunkData:
        return "CHUNK_DATA";
    case IffReadState::ChunkEnd:
        return "CHUNK_END";
    case IffReadState::End:
        return "END";
    }
    return "";
}

uint32_t CIffReader::EndOf(const IffChunkRecord& record) {
    // A size from damaged data may reach past every 32-bit position; its end would wrap to an
    // earlier position and the walk would read the same chunks forever.
    uint64_t end = static_cast<uint64_t>(record.dataOffset) + record.size;
    // 0x10 + 0xFFFFFFF8 would wrap to 8 in 32 bits. kNoLimit itself is refused as well, because as
    // a limit it means that there is none.
    if (end >= CArchive::kNoLimit) {
        throw CArchiveException(CStr("End of archive"));
    }
    return static_cast<uint32_t>(end);
}

// For a group holding one plain chunk, successive calls return ChunkBegin, ChunkBegin, ChunkData,
// ChunkEnd, ChunkEnd and End.
IffReadState CIffReader::NextStep() {
    if (m_archive->IsIdle()) {
        m_archive->EnsureLoading();
    }
    // The ended chunk stays on the stack until this next call, so the caller can still query its
    // id and size at ChunkEnd.
    if (m_state == IffReadState::ChunkEnd) {
        if (const IffChunkRecord* parent = Pop()) {
            m_archive->SetLimit(EndOf(*parent));
        }
    }
    IffReadState next = m_state;
    switch (m_state) {
    case IffReadState::Null:
        next = m_archive->IsExhausted() ? IffReadState::End : IffReadState::ChunkBegin;
        break;
    case IffReadState::ChunkBegin:
        if (!IsGroupChunk(-1)) {
            next = IffReadState::ChunkData;
        } else {
            // A group has no ChunkData step: it goes straight to its first child, or to its end
            // when nothing follows the type.
            next = m_archive->IsExhausted() ? IffReadState::ChunkEnd : IffReadState::ChunkBegin;
        }
        break;
    case IffReadState::ChunkData:
        next = IffReadState::ChunkEnd;
        break;
    case IffReadState::ChunkEnd:
        // Reading ends after one top-level chunk, whatever comes behind it.
        if (GetCount() == 0) {
            next = IffReadState::End;
        } else {
            next = m_archive->IsExhausted() ? IffReadState::ChunkEnd : IffReadState::ChunkBegin;
        }
        break;
    case IffReadState::End:
        break;
    }
    m_state = next;

    switch (next) {
    case IffReadState::ChunkBegin: {
        IffChunkRecord record{m_archive->GetPosition() + 8, 0, 0, 0};
        TransferIffChunkHeader(record, *m_archive);
        // Computed before the Push, so a size out of range throws without leaving a record on the
        // stack.
        uint32_t end = EndOf(record);
        Push(record);
        m_archive->SetLimit(end);
        break;
    }
    case IffReadState::ChunkData:
        m_archive->Seek(GetRecord(-1)->dataOffset);
        break;
    case IffReadState::ChunkEnd: {
        const IffChunkRecord& record = *GetRecord(-1);
        // Skips whatever the caller left unread in the chunk.
        m_archive->Seek(EndOf(record));
        const IffChunkRecord* parent = GetRecord(-2);
        // The limit must widen to the parent before the pad byte is read, since that byte lies
        // past the chunk's own end: data at 20 with size 3 ends at 23, where the pad sits. Under
        // the old limit it would be left unread and the next header would start a byte early.
        m_archive->SetLimit(parent != nullptr ? EndOf(*parent) : CArchive::kNoLimit);
        if ((record.size & 1) != 0 && !m_archive->IsExhausted()) {
            try {
                m_archive->GetByte(); // the pad byte
            } catch (const CArchiveException&) {
                // Data that ends without the pad byte ends the chunk all the same; other
                // failures go on to the caller.
                if ((m_archive->GetFlags() & CArchive::kFlagAtEnd) == 0) {
                    throw;
                }
            }
        }
        break;
    }
    default:
        break;
    }
    return next;
}
