/*
 * Reads an AVI file back from disk and checks that its headers and indexes agree with the chunks
 * really there. The Walker constructor does the whole job: ParseList turns the file into a tree of
 * chunks, CheckHeaders and CollectMovi draw stream data and a flat list of movi chunks from it,
 * and the two index checks look up their entries in that list. Problems are gathered as fault
 * texts instead of being thrown, so a test can show them together. A fault in the basic structure
 * ends the work before the later checks, which build on it.
 */
#include "RiffWalker.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace riff {

namespace {

constexpr uint32_t kRiff = FourCc("RIFF");
constexpr uint32_t kList = FourCc("LIST");
constexpr uint32_t kJunk = FourCc("JUNK");

// The cast matches %llX, since uint64_t is unsigned long on some platforms.
std::string Hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Looks at direct children only and returns the first match or null; type 0 accepts any type. The
// pointer leads into the parent's own vector, so it lives only as long as that stays unchanged.
const Chunk* FindChild(const Chunk& parent, uint32_t id, uint32_t type = 0) {
    for (const Chunk& child : parent.children)
        if (child.id == id && (type == 0 || child.type == type))
            return &child;
    return nullptr;
}

} // namespace

// The first character is the low byte, as Le32 reads it from the file: 0x31307869 gives "ix01".
// Unprintable bytes become '?', which keeps fault texts readable for garbage ids.
std::string FourCcText(uint32_t id) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(id >> (8 * i));
        text[i] = c >= 32 && c < 127 ? c : '?';
    }
    return text;
}

Walker::Walker(const std::string& path) : m_file(path, std::ios::binary) {
    std::error_code error;
    m_size = std::filesystem::file_size(path, error);
    if (!m_file || error) {
        Fault("cannot read " + path);
        return;
    }
    m_riffs = ParseList(0, m_size, 0);
    // Empty for a file of zero bytes or one whose first chunk is already broken. The checks below
    // use m_riffs[0] and need this return.
    if (m_riffs.empty()) {
        Fault("no chunks");
        return;
    }
    for (size_t i = 0; i < m_riffs.size(); ++i) {
        const Chunk& riff = m_riffs[i];
        // The first RIFF has type "AVI "; those that continue a large file have "AVIX".
        const uint32_t expected = i == 0 ? FourCc("AVI ") : FourCc("AVIX");
        if (riff.id != kRiff || riff.type != expected)
            Fault("top-level chunk " + std::to_string(i) + " is " + FourCcText(riff.id) + " " +
                  FourCcText(riff.type));
    }
    if (!m_faults.empty())
        return;
    // The order matters: CheckHeaders fills m_indxPositions, and CollectMovi fills m_movi and
    // m_moviPositions, which the two index checks read. Faults found on the way do not stop the
    // remaining steps.
    CheckHeaders();
    CollectMovi();
    CheckIdx1();
    CheckSuperIndexes();
}

// One fault to a line, and an empty string when there are none.
std::string Walker::FaultText() const {
    std::string text;
    for (const std::string& fault : m_faults)
        text += fault + "\n";
    return text;
}

// Reads at an absolute file position and succeeds only if the full n bytes arrived.
bool Walker::ReadAt(uint64_t position, void* out, size_t n) {
    if (position + n > m_size)
        return false;
    // An earlier short read leaves the stream's error bits set, and seekg would then fail;
    // clearing them makes each read independent.
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(position));
    m_file.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<size_t>(m_file.gcount()) == n;
}

uint16_t Walker::Le16(uint64_t position) {
    // Zeroed because ReadAt's result is ignored: a read it refuses gives 0, which callers meet as
    // a mismatch and not as garbage.
    uint8_t b[2] = {};
    ReadAt(position, b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t Walker::Le32(uint64_t position) {
    // The low half comes first: bytes 78 56 34 12 give 0x5678 and 0x1234, joined to 0x12345678.
    // The cast keeps the shift out of signed int.
    return Le16(position) | static_cast<uint32_t>(Le16(position + 2)) << 16;
}

uint64_t Walker::Le64(uint64_t position) {
    return Le32(position) | static_cast<uint64_t>(Le32(position + 4)) << 32;
}

// A failed read gives an empty vector, the same as a chunk of size 0.
std::vector<uint8_t> Walker::ReadData(uint64_t position, uint32_t size) {
    std::vector<uint8_t> data(size);
    if (!ReadAt(position, data.data(), size))
        data.clear();
    return data;
}

// Parses the sibling chunks between begin and end, calling itself for the contents of RIFF and
// LIST chunks. A header or size that does not fit ends this level, as no next position can be told
// from it; the siblings already read are returned.
std::vector<Chunk> Walker::ParseList(uint64_t begin, uint64_t end, int depth) {
    std::vector<Chunk> chunks;
    uint64_t position = begin;
    while (position < end) {
        if (position + 8 > end) {
            Fault("a chunk header at " + Hex(position) + " passes its list's end");
            break;
        }
        Chunk chunk;
        chunk.position = position;
        chunk.id = Le32(position);
        chunk.size = Le32(position + 4);
        // Summed in 64 bits, so a 32-bit size near its maximum does not wrap and pass the test
        // below.
        const uint64_t dataEnd = position + 8 + chunk.size;
        if (dataEnd > end) {
            Fault(FourCcText(chunk.id) + " at " + Hex(position) + " of size " +
                  std::to_string(chunk.size) + " passes its parent's end " + Hex(end));
            break;
        }
        if (chunk.id == kRiff || chunk.id == kList) {
            // A list needs four bytes for its type, and the depth limit bounds the recursion; both
            // cases give the same fault.
            if (chunk.size < 4 || depth > 8) {
                Fault("a list at " + Hex(position) + " without a type");
                break;
            }
            chunk.type = Le32(position + 8);
            // Children follow the id, size and type, 12 bytes in. The size counts the type word
            // but not the header: a list at 0 with size 20 has children from 12 to 28.
            chunk.children = ParseList(position + 12, dataEnd, depth + 1);
        }
        uint64_t next = dataEnd;
        // Odd data is followed by a pad byte that the size leaves out: size 5 at 100 has data from
        // 108 to 113, the pad at 113 and the next chunk at 114. A bad pad is a fault, but parsing
        // goes on. The 0xFF start value makes a failed read count as bad.
        if ((chunk.size & 1) != 0) {
            uint8_t pad = 0xFF;
            if (dataEnd + 1 > end || !ReadAt(dataEnd, &pad, 1) || pad != 0)
                Fault(FourCcText(chunk.id) + " at " + Hex(position) + " lacks its zero pad");
            next = dataEnd + 1;
        }
        chunks.push_back(std::move(chunk));
        position = next;
    }
    return chunks;
}

void Walker::CheckHeaders() {
    const Chunk* hdrl = FindChild(m_riffs[0], kList, FourCc("hdrl"));
    // Being present is not enough: hdrl must be the very first child, which comparing addresses
    // shows.
    if (hdrl == nullptr || m_riffs[0].children.empty() || &m_riffs[0].children[0] != hdrl) {
        Fault("the first RIFF does not begin with LIST hdrl");
        return;
    }
    const Chunk* avih = FindChild(*hdrl, FourCc("avih"));
    if (avih == nullptr || avih->size != 56) {
        Fault("no 56-byte avih");
        return;
    }
    // Offsets 16 and 24 in avih are the total frame count and the number of streams.
    m_totalFrames = Le32(avih->DataPosition() + 16);
    m_avihStreams = Le32(avih->DataPosition() + 24);
    for (const Chunk& strl : hdrl->children) {
        if (strl.id != kList || strl.type != FourCc("strl"))
            continue;
        const Chunk* strh = FindChild(strl, FourCc("strh"));
        const Chunk* strf = FindChild(strl, FourCc("strf"));
        // A strl refused here adds to neither m_streamLengths nor m_indxPositions, so the two stay
        // in step; the stream count below then differs as well.
        if (strh == nullptr || strh->size != 56 || strf == nullptr) {
            Fault("a strl without strh or strf");
            continue;
        }
        m_streamLengths.push_back(Le32(strh->DataPosition() + 32));
        // Zero marks a stream without a super index. No chunk's data can start there, since its
        // header takes 8 bytes.
        uint64_t indx = 0;
        const Chunk* super = FindChild(strl, FourCc("indx"));
        const Chunk* junk = FindChild(strl, kJunk);
        // 1048 bytes are a 24-byte head and 64 entries of 16. A file without super indexes must
        // hold a JUNK chunk of the same size in that place.
        if (super != nullptr && super->size == 1048)
            indx = super->DataPosition();
        else if (junk == nullptr || junk->size != 1048)
            Fault("a strl without a 1048-byte indx or JUNK chunk");
        m_indxPositions.push_back(indx);
    }
    if (m_streamLengths.size() != m_avihStreams)
        Fault("avih names " + std::to_string(m_avihStreams) + " streams, hdrl holds " +
              std::to_string(m_streamLengths.size()));
}

// Flattens the movi lists into m_movi. RIFFs and children are visited in file order, so positions
// ascend, which the binary search in ChunkAt needs.
void Walker::CollectMovi() {
    for (size_t r = 0; r < m_riffs.size(); ++r) {
        int count = 0;
        for (const Chunk& child : m_riffs[r].children) {
            if (child.id != kList || child.type != FourCc("movi"))
                continue;
            ++count;
            m_moviPositions.push_back(child.position);
            for (const Chunk& data : child.children)
                m_movi.push_back({data.id, data.position, data.size, static_cast<int>(r)});
        }
        if (count != 1)
            Fault("RIFF " + std::to_string(r) + " holds " + std::to_string(count) + " movi lists");
    }
}

// Finds the chunk whose header starts exactly at position, or null; a position inside a chunk does
// not count.
const DataChunk* Walker::ChunkAt(uint64_t position) const {
    const auto it =
        std::lower_bound(m_movi.begin(), m_movi.end(), position,
                         [](const DataChunk& chunk, uint64_t p) { return chunk.position < p; });
    return it != m_movi.end() && it->position == position ? &*it : nullptr;
}

void Walker::CheckIdx1() {
    const Chunk* idx1 = FindChild(m_riffs[0], FourCc("idx1"));
    m_hasIdx1 = idx1 != nullptr;
    if (idx1 == nullptr) {
        Fault("no idx1");
        return;
    }
    if (idx1->size % 16 != 0)
        Fault("idx1 of " + std::to_string(idx1->size) + " bytes");
    // Offsets in idx1 count from the "movi" type word, 8 bytes into the list. With the list at
    // 1000 the base is 1008, and the first chunk, at 1012, has offset 4.
    const uint64_t base = m_moviPositions.empty() ? 0 : m_moviPositions[0] + 8;
    for (uint32_t i = 0; i < idx1->size / 16; ++i) {
        const uint64_t at = idx1->DataPosition() + 16ull * i;
        // The word at 4 holds the entry's flags and is not read.
        IndexEntry entry{Le32(at), base + Le32(at + 8), Le32(at + 12)};
        const DataChunk* chunk = ChunkAt(entry.position);
        if (chunk == nullptr || chunk->id != entry.id || chunk->size != entry.size)
            Fault("idx1 entry " + std::to_string(i) + " (" + FourCcText(entry.id) + ", " +
                  std::to_string(entry.size) + " bytes) finds no such chunk at " +
                  Hex(entry.position));
        // Kept even after a fault, so that entry numbers stay in line for the order check below.
        m_idx1.push_back(entry);
    }
    // Every chunk of the first movi list but JUNK, in order.
    size_t k = 0;
    for (const DataChunk& chunk : m_movi) {
        if (chunk.riff != 0 || chunk.id == kJunk)
            continue;
        if (k >= m_idx1.size() || m_idx1[k].position != chunk.position) {
            // Stops at the first miss, because one missing entry shifts those after it and would
            // bring a fault for each.
            Fault("idx1 misses the " + FourCcText(chunk.id) + " chunk at " + Hex(chunk.position));
            return;
        }
        ++k;
    }
    if (k != m_idx1.size())
        Fault("idx1 lists chunks beyond the first movi list");
}

// Checks the two-level index: the indx of a stream points to standard index chunks, whose entries
// point to the data. A file of several RIFFs must have an indx per stream, and a file of one must
// have none. Each pass adds one StreamIndex, also after a fault, so m_streams keeps the stream
// numbering.
void Walker::CheckSuperIndexes() {
    const bool continued = m_riffs.size() > 1;
    for (size_t s = 0; s < m_indxPositions.size(); ++s) {
        StreamIndex stream;
        const uint64_t indx = m_indxPositions[s];
        if (indx == 0) {
            if (continued)
                Fault("stream " + std::to_string(s) + " of a continued file has no indx");
            m_streams.push_back(stream);
            continue;
        }
        if (!continued)
            Fault("a single-RIFF file with an indx");
        const uint32_t inUse = Le32(indx + 4);
        stream.chunkId = Le32(indx + 8);
        // A super index has entries of four 32-bit words and type 0. More than 64 entries would
        // run past the 1048 bytes CheckHeaders asked for.
        if (Le16(indx) != 4 || Le16(indx + 2) != 0 || inUse > 64) {
            Fault("stream " + std::to_string(s) + ": a bad indx head");
            m_streams.push_back(stream);
            continue;
        }
        // Puts the stream number into "ix00". The digits can be ORed in because '0' is 0x30 and
        // its bits are set in each digit: 0x30 | 0x32 is '2', so stream 12 gives "ix12".
        const uint32_t ixId = FourCc("ix00") | static_cast<uint32_t>('0' + s / 10) << 16 |
                              static_cast<uint32_t>('0' + s % 10) << 24;
        for (uint32_t i = 0; i < inUse; ++i) {
            const uint64_t at = indx + 24 + 16ull * i;
            const uint64_t offset = Le64(at);
            const uint32_t size = Le32(at + 8);
            stream.durations.push_back(Le32(at + 12));
            // The offset leads to the index chunk's header, and the entry's size includes these 8
            // bytes while the chunk's own size does not.
            if (Le32(offset) != ixId || Le32(offset + 4) + 8 != size) {
                Fault("super index entry " + std::to_string(i) + " of stream " + std::to_string(s) +
                      " finds no " + FourCcText(ixId) + " of " + std::to_string(size) +
                      " bytes at " + Hex(offset));
                continue;
            }
            const uint64_t data = offset + 8;
            const uint32_t n = Le32(data + 4);
            // A standard index has entries of two words and type 1, in the high byte of the second
            // 16-bit value. Its size must match the count: 3 entries take 24 + 24 = 48 bytes, so
            // size is 56. This keeps the entry loop within the chunk.
            if (Le16(data) != 2 || (Le16(data + 2) >> 8) != 1 || Le32(data + 8) != stream.chunkId ||
                24 + 8ull * n != size - 8) {
                Fault("a bad standard index head at " + Hex(offset));
                continue;
            }
            ++stream.standardIndexes;
            const uint64_t base = Le64(data + 12);
            for (uint32_t e = 0; e < n; ++e) {
                // Entries point at a chunk's data, but m_movi holds header positions, hence the 8
                // taken off: base 1000 and offset 20 give 1012.
                const uint64_t position = base + Le32(data + 24 + 8ull * e) - 8;
                // The top bit is a flag for frames that are not key frames and no part of the
                // size.
                const uint32_t chunkSize = Le32(data + 28 + 8ull * e) & 0x7FFFFFFF;
                const DataChunk* chunk = ChunkAt(position);
                if (chunk == nullptr || chunk->id != stream.chunkId || chunk->size != chunkSize)
                    Fault("standard index at " + Hex(offset) + " entry " + std::to_string(e) +
                          " finds no " + FourCcText(stream.chunkId) + " chunk of " +
                          std::to_string(chunkSize) + " bytes at " + Hex(position));
                stream.entries.push_back({stream.chunkId, position, chunkSize});
            }
        }
        // The standard indexes list every chunk of the stream, in order.
        const std::vector<DataChunk> chunks = ChunksWithId(stream.chunkId);
        bool same = chunks.size() == stream.entries.size();
        for (size_t i = 0; same && i < chunks.size(); ++i)
            same = chunks[i].position == stream.entries[i].position;
        if (!same)
            Fault("the standard indexes of stream " + std::to_string(s) + " list " +
                  std::to_string(stream.entries.size()) + " chunks of " +
                  std::to_string(chunks.size()));
        m_streams.push_back(stream);
    }
}

// Gives 0 for a stream number out of range, which a stream of length 0 returns too.
uint32_t Walker::StreamLength(int stream) const {
    return stream >= 0 && static_cast<size_t>(stream) < m_streamLengths.size()
               ? m_streamLengths[static_cast<size_t>(stream)]
               : 0;
}

// Returns copies in file order, the order CheckSuperIndexes compares against.
std::vector<DataChunk> Walker::ChunksWithId(uint32_t id) const {
    std::vector<DataChunk> chunks;
    for (const DataChunk& chunk : m_movi)
        if (chunk.id == id)
            chunks.push_back(chunk);
    return chunks;
}

} // namespace riff
