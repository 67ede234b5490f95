// A RIFF walker for the AVI tests, written from the AVI and OpenDML layouts and independent of
// the library: it reads a file through seeks (so that a file past 4 GiB needs no memory of its
// size), builds the chunk tree and checks sizes and pads, the idx1 entries, the continuation
// RIFFs, the super indexes and their standard indexes, and that no index lists a JUNK chunk.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace riff {

constexpr uint32_t FourCc(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}
std::string FourCcText(uint32_t id);

struct Chunk {
    uint32_t id = 0;
    uint64_t position = 0; // of the header
    uint32_t size = 0;     // data size as written
    uint32_t type = 0;     // list or form type of "RIFF" and "LIST"
    std::vector<Chunk> children;
    uint64_t DataPosition() const { return position + (type != 0 ? 12 : 8); }
};

// A data chunk of a movi list, in file order.
struct DataChunk {
    uint32_t id = 0;
    uint64_t position = 0;
    uint32_t size = 0;
    int riff = 0; // which RIFF holds it
};

struct IndexEntry {
    uint32_t id = 0;
    uint64_t position = 0; // of the chunk header
    uint32_t size = 0;     // data size
};

// A stream's super index and the standard indexes it points to.
struct StreamIndex {
    uint32_t chunkId = 0;
    std::vector<IndexEntry> entries; // from every standard index, in order
    uint32_t standardIndexes = 0;
    std::vector<uint32_t> durations; // per super index entry
};

class Walker {
  public:
    explicit Walker(const std::string& path);

    // Every fault found, one line each; empty for a good file.
    const std::vector<std::string>& Faults() const { return m_faults; }
    std::string FaultText() const;

    const std::vector<Chunk>& Riffs() const { return m_riffs; }
    const std::vector<DataChunk>& MoviChunks() const { return m_movi; }
    const std::vector<IndexEntry>& Idx1() const { return m_idx1; }
    bool HasIdx1() const { return m_hasIdx1; }
    // Per stream, in stream order; empty entries for a stream whose indx is JUNK.
    const std::vector<StreamIndex>& StreamIndexes() const { return m_streams; }
    uint32_t AvihTotalFrames() const { return m_totalFrames; }
    uint32_t AvihStreams() const { return m_avihStreams; }
    uint32_t StreamLength(int stream) const;
    // The movi chunks with this id.
    std::vector<DataChunk> ChunksWithId(uint32_t id) const;
    std::vector<uint8_t> ReadData(uint64_t position, uint32_t size);

  private:
    void Fault(const std::string& text) { m_faults.push_back(text); }
    bool ReadAt(uint64_t position, void* out, size_t n);
    uint32_t Le32(uint64_t position);
    uint16_t Le16(uint64_t position);
    uint64_t Le64(uint64_t position);
    // Parses the chunks inside [begin, end) of a list.
    std::vector<Chunk> ParseList(uint64_t begin, uint64_t end, int depth);
    void CheckHeaders();
    void CollectMovi();
    void CheckIdx1();
    void CheckSuperIndexes();
    // The chunk whose header stands at the position, or null.
    const DataChunk* ChunkAt(uint64_t position) const;

    std::ifstream m_file;
    uint64_t m_size = 0;
    std::vector<std::string> m_faults;
    std::vector<Chunk> m_riffs;
    std::vector<DataChunk> m_movi;
    std::vector<uint64_t> m_moviPositions; // of each RIFF's movi LIST
    std::vector<IndexEntry> m_idx1;
    bool m_hasIdx1 = false;
    std::vector<StreamIndex> m_streams;
    std::vector<uint32_t> m_streamLengths;
    std::vector<uint64_t> m_indxPositions; // data position of each strl's indx, 0 for JUNK
    uint32_t m_totalFrames = 0;
    uint32_t m_avihStreams = 0;
};

} // namespace riff
