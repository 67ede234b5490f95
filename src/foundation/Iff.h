// IFF and RIFF chunk files over an archive: a stack of open chunks. The writer emits each header
// with the size known or not and patches sizes and group types in place when the chunk ends; the
// reader walks the chunk tree as a small state machine and confines the archive to the current
// chunk with the archive's read limit.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/Str.h"

class CArchive;

// A chunk id from its four letters, the first in the most significant byte.
constexpr uint32_t MakeIffId(const char (&text)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

constexpr uint32_t kIffForm = MakeIffId("FORM");
constexpr uint32_t kIffList = MakeIffId("LIST");
constexpr uint32_t kIffCat = MakeIffId("CAT ");
constexpr uint32_t kIffProp = MakeIffId("PROP");
constexpr uint32_t kIffRiff = MakeIffId("RIFF");
constexpr uint32_t kIffRifx = MakeIffId("RIFX");

// Whether the id is one of the group ids, whose data begins with a group type.
bool IsIffGroupId(uint32_t id);

// The four letters from the most significant byte, trailing blanks removed ("CAT " reads CAT).
CStr IffIdText(uint32_t id);

struct IffChunkRecord {
    uint32_t dataOffset = 0xFFFFFFFF; // medium position just after id and size
    uint32_t id = 0;
    uint32_t size = 0; // data size; 0xFFFFFFFF while a written size is unknown
    uint32_t type = 0; // group type, 0 for a plain chunk
};

// Reads or writes id, size and (for group ids) type by the archive's direction. The id "RIFF"
// switches the archive's default order to little-endian.
void TransferIffChunkHeader(IffChunkRecord& record, CArchive& archive);
// The same without the group type.
void TransferIffIdAndSize(IffChunkRecord& record, CArchive& archive);

class CIffIoBase {
  public:
    static constexpr int kGrowth = 8; // records added to the stack at a time

    explicit CIffIoBase(CArchive* archive) : m_archive(archive) {}
    virtual ~CIffIoBase() = default;

    void SetArchive(CArchive* archive) { m_archive = archive; }
    CArchive* GetArchive() const { return m_archive; }

    // Index -1 is the innermost chunk, -2 its parent; 0 the outermost. Null out of range.
    IffChunkRecord* GetRecord(int index);
    // 0 out of range.
    uint32_t GetChunkId(int index);
    // 0xFFFFFFFF out of range.
    uint32_t GetChunkType(int index);
    bool IsGroupChunk(int index);

    void Push(const IffChunkRecord& record);
    // Drops the innermost record; the new innermost or null.
    IffChunkRecord* Pop();
    int GetCount() const { return m_count; }
    int GetCapacity() const { return static_cast<int>(m_records.size()); }

  protected:
    CArchive* m_archive; // not owned

  private:
    std::vector<IffChunkRecord> m_records; // slots; the first m_count are in use
    int m_count = 0;
};

class CIffWriter : public CIffIoBase {
  public:
    explicit CIffWriter(CArchive* archive) : CIffIoBase(archive) {}

    // size 0xFFFFFFFF when not yet known; type 0 for a plain chunk.
    void BeginChunk(uint32_t id, uint32_t size, uint32_t type = 0);
    void WriteBytes(const void* data, int n);
    // Pads an odd size, patches a size or type that differs from the header, and pops.
    void EndChunk(uint32_t type = 0);
};

enum class IffReadState : int { Null = 0, ChunkBegin = 1, ChunkData = 2, ChunkEnd = 3, End = 4 };

// "NULL", "CHUNK_BEGIN", "CHUNK_DATA", "CHUNK_END", "END".
const char* GetIffReadStateName(IffReadState state);

class CIffReader : public CIffIoBase {
  public:
    explicit CIffReader(CArchive* archive) : CIffIoBase(archive) {}

    // One step through the chunk tree; the new state. At ChunkBegin the innermost chunk's id and
    // type are known, at ChunkData its data can be loaded (the archive stops at its end), at
    // ChunkEnd it is still on the stack.
    IffReadState NextStep();
    IffReadState GetState() const { return m_state; }

  private:
    // The end of the innermost chunk's data, checked to lie within 32-bit positions.
    static uint32_t EndOf(const IffChunkRecord& record);

    IffReadState m_state = IffReadState::Null;
};
