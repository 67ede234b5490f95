// The indexes of an AVI file: idx1 over the first RIFF's movi list, and for files with
// continuation RIFFs one standard index per stream and span with a super index per stream.
#include "media/capture/AviChunks.h"

#include <algorithm>
#include <new>

namespace {

// One idx1 entry per chunk of the first RIFF, in file order.
struct Idx1Source {
    uint64_t position;
    // Counts the 8-byte chunk header, as in AviIndexEntry; BuildIdx1 takes it off again.
    uint32_t size;
    uint32_t id;
};

// Gathers the entries of the streams whose chunk header lies before `below`, then sorts them by
// position, because each stream keeps its own list and idx1 needs them interleaved. A limit of ~0
// lets everything through; RewriteAviIdx1 passes the position of idx1 itself, which keeps out the
// chunks of later RIFFs.
std::vector<Idx1Source> MergeFirstRiffEntries(const AviFile* avi, uint64_t below) {
    std::vector<Idx1Source> merged;
    for (int i = 0; i < avi->streamCount; ++i) {
        for (const AviIndexEntry& entry : avi->streams[i].index) {
            if (entry.position < below)
                merged.push_back({entry.position, entry.size, avi->streams[i].chunkId});
        }
    }
    std::sort(merged.begin(), merged.end(),
              [](const Idx1Source& a, const Idx1Source& b) { return a.position < b.position; });
    return merged;
}

// Makes 16 bytes an entry: id, flags, offset of the chunk header and data size. With the movi LIST
// header at 4000 the base is 4008, so a chunk at 4012, right behind the type field, gets offset 4.
std::vector<uint8_t> BuildIdx1(const AviFile* avi, const std::vector<Idx1Source>& entries) {
    // Offsets count from the first movi list's type field.
    const uint64_t base = avi->firstMoviPosition + 8;
    std::vector<uint8_t> data(entries.size() * 16);
    uint8_t* p = data.data();
    for (const Idx1Source& entry : entries) {
        PutLe32(p, entry.id);
        PutLe32(p + 4, kAviKeyFrame);
        PutLe32(p + 8, static_cast<uint32_t>(entry.position - base));
        PutLe32(p + 12, entry.size - 8);
        p += 16;
    }
    return data;
}

// Puts the stream number into the two digits by OR. This works because '0' is 0x30 and its low
// four bits are clear: stream 1 gives 0x30 | 0x31 = 0x31, hence "ix01".
uint32_t IndexChunkId(int stream) {
    return MakeFourCc("ix00") | (static_cast<uint32_t>('0' + stream / 10 % 10) << 16) |
           (static_cast<uint32_t>('0' + stream % 10) << 24);
}

} // namespace

// Grows by a fixed step when the vector is full. A failed allocation leaves the list as it was and
// is only returned, not noted, as there is no AviFile here to note it in.
AviError AddAviIndexEntry(std::vector<AviIndexEntry>& index, uint64_t position, uint32_t size) {
    try {
        if (index.size() == index.capacity())
            index.reserve(index.size() + kAviIndexGrowth);
        index.push_back({position, size});
    } catch (const std::bad_alloc&) {
        return AviError::OutOfMemory;
    }
    return AviError::Success;
}

uint32_t CountAviIndexEntries(const AviFile* avi) {
    size_t count = 0;
    for (int i = 0; i < avi->streamCount; ++i)
        count += avi->streams[i].index.size();
    return static_cast<uint32_t>(count);
}

// Must run while the stream lists hold nothing but chunks of the first RIFF, since the merge is
// given no limit. The position and count stored here are what RewriteAviIdx1 later compares with
// and overwrites.
AviError WriteAviIdx1(AviFile* avi) {
    try {
        const std::vector<Idx1Source> entries = MergeFirstRiffEntries(avi, ~0ull);
        const std::vector<uint8_t> data = BuildIdx1(avi, entries);
        // Read before the write, while avi->end is still the place where the chunk header will go.
        avi->idx1Position = avi->end;
        avi->idx1Entries = static_cast<uint32_t>(entries.size());
        const AviError error = WriteAviChunk(avi, AviId::kIdx1, data.data(),
                                             static_cast<uint32_t>(data.size()), nullptr);
        avi->firstRiffEnd = avi->end;
        return error;
    } catch (const std::bad_alloc&) {
        return NoteAviError(avi, AviError::OutOfMemory);
    }
}

// Does nothing when no idx1 was written through WriteAviIdx1. Otherwise it merges again and, if
// entries have gone, replaces the chunk in place without changing the total room it takes, so
// nothing behind it moves.
AviError RewriteAviIdx1(AviFile* avi) {
    if (avi->idx1Position == AviStream::kNoPosition)
        return AviError::Success;
    try {
        const std::vector<Idx1Source> entries = MergeFirstRiffEntries(avi, avi->idx1Position);
        if (entries.size() >= avi->idx1Entries)
            return AviError::Success;
        // Reserved sound chunks that got no sound became JUNK after idx1 was written: list the
        // others and fill the rest of the old idx1 with a JUNK chunk.
        const std::vector<uint8_t> data = BuildIdx1(avi, entries);
        AviError error = RewriteAviChunk(avi, avi->idx1Position, AviId::kIdx1, data.data(),
                                         static_cast<uint32_t>(data.size()));
        // With 10 old entries and 7 left, idx1 shrinks from 160 to 112 data bytes and 48 are
        // freed: 8 for the JUNK header and 40 for its data. At least one entry has gone here, so
        // freed is 16 or more and freed - 8 cannot wrap.
        const uint32_t freed = 16 * (avi->idx1Entries - static_cast<uint32_t>(entries.size()));
        if (error == AviError::Success)
            error = RewriteAviChunk(avi, avi->idx1Position + 8 + data.size(), AviId::kJunk, nullptr,
                                    freed - 8);
        return error;
    } catch (const std::bad_alloc&) {
        return NoteAviError(avi, AviError::OutOfMemory);
    }
}

// Appends one standard index for each span at the end of the file, collecting their positions in
// `super`, then overwrites the room reserved at indxPosition. The stream's list must be final and
// in ascending position, because a span is found by comparing neighbouring entries only.
AviError WriteAviSuperIndex(AviFile* avi, int stream) {
    AviStream& s = avi->streams[stream];
    const uint64_t span = avi->limits.indexSpan;
    const uint32_t room = std::min(avi->limits.superIndexEntries, kAviSuperIndexRoom);
    // Stays 0 for video, which selects the chunk count as the duration below.
    const uint32_t blockAlign = s.type == AviId::kAuds ? s.channels * s.bitsPerSample / 8u : 0;
    uint8_t super[kAviSuperIndexBytes] = {};
    uint32_t used = 0;
    try {
        std::vector<uint8_t> data;
        size_t first = 0;
        while (first < s.index.size()) {
            // A span holds the chunks whose data begins inside it, so that every offset from the
            // span's base fits in 32 bits.
            const uint64_t spanIndex = (s.index[first].position + 8) / span;
            // With a span of 2^32, a chunk header at 2^32 - 6 has its data at 2^32 + 2: it belongs
            // to span 1, with base 2^32 and offset 2, though its header lies in span 0.
            const uint64_t base = spanIndex * span;
            size_t last = first;
            while (last < s.index.size() && (s.index[last].position + 8) / span == spanIndex)
                ++last;
            // Tested before the standard index is written, so none reaches the file without a
            // super index slot.
            if (used >= room)
                return NoteAviError(avi, AviError::Unsupported);
            const uint32_t n = static_cast<uint32_t>(last - first);
            // Assigning zeros also clears what the previous span left in the buffer, so header
            // bytes not set below are 0.
            data.assign(24 + 8 * static_cast<size_t>(n), 0);
            // The entry size in 32-bit words: an offset and a size here, four words for a super
            // index entry.
            PutLe16(data.data(), 2);
            data[3] = 1; // index of chunks
            PutLe32(data.data() + 4, n);
            PutLe32(data.data() + 8, s.chunkId);
            PutLe64(data.data() + 12, base);
            uint64_t durationBytes = 0;
            for (uint32_t i = 0; i < n; ++i) {
                const AviIndexEntry& entry = s.index[first + i];
                // Points at the chunk's data, whereas idx1 offsets point at its header.
                PutLe32(data.data() + 24 + 8 * i, static_cast<uint32_t>(entry.position + 8 - base));
                PutLe32(data.data() + 28 + 8 * i, entry.size - 8); // bit 31 clear: key frame
                durationBytes += entry.size - 8;
            }
            const uint64_t position = avi->end;
            const AviError error = WriteAviChunk(avi, IndexChunkId(stream), data.data(),
                                                 static_cast<uint32_t>(data.size()), nullptr);
            if (error != AviError::Success)
                return error;
            uint8_t* entry = super + 24 + 16 * used;
            PutLe64(entry, position);
            // This size includes the standard index's own chunk header, unlike the sizes inside
            // it.
            PutLe32(entry + 8, static_cast<uint32_t>(data.size() + 8));
            // Sound durations are in sample frames: 17640 bytes of 16-bit stereo, 4 bytes a frame,
            // give 4410. For video n is the number of frames.
            PutLe32(entry + 12,
                    blockAlign != 0 ? static_cast<uint32_t>(durationBytes / blockAlign) : n);
            ++used;
            first = last;
        }
    } catch (const std::bad_alloc&) {
        return NoteAviError(avi, AviError::OutOfMemory);
    }
    // A stream without chunks turns its reserved room into JUNK of the same size, so the headers
    // behind it keep their places.
    if (used == 0)
        return RewriteAviChunk(avi, s.indxPosition, AviId::kJunk, nullptr, kAviSuperIndexBytes);
    PutLe16(super, 4);
    PutLe32(super + 4, used);
    PutLe32(super + 8, s.chunkId);
    // The whole array is written, unused slots as zeros, to fill exactly the reserved room.
    return RewriteAviChunk(avi, s.indxPosition, AviId::kIndx, super, kAviSuperIndexBytes);
}
