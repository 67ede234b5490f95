#pragma once
// Inside the AVI library: chunk writing at explicit offsets, the headers, the indexes and the
// sound interleaving, shared by its three source files.

#include "media/capture/AviFile.h"

#include <cstdint>

namespace AviId {
constexpr uint32_t kRiff = MakeFourCc("RIFF");
constexpr uint32_t kList = MakeFourCc("LIST");
constexpr uint32_t kAvi = MakeFourCc("AVI ");
constexpr uint32_t kAvix = MakeFourCc("AVIX");
constexpr uint32_t kHdrl = MakeFourCc("hdrl");
constexpr uint32_t kStrl = MakeFourCc("strl");
constexpr uint32_t kMovi = MakeFourCc("movi");
constexpr uint32_t kAvih = MakeFourCc("avih");
constexpr uint32_t kStrh = MakeFourCc("strh");
constexpr uint32_t kStrf = MakeFourCc("strf");
constexpr uint32_t kIndx = MakeFourCc("indx");
constexpr uint32_t kJunk = MakeFourCc("JUNK");
constexpr uint32_t kIdx1 = MakeFourCc("idx1");
constexpr uint32_t kVids = MakeFourCc("vids");
constexpr uint32_t kAuds = MakeFourCc("auds");
constexpr uint32_t kDib = MakeFourCc("DIB ");
} // namespace AviId

// The indx chunk's data: a 24-byte head and 64 entries of 16 bytes.
constexpr uint32_t kAviSuperIndexBytes = 1048;
constexpr uint32_t kAviSuperIndexRoom = 64;
constexpr uint32_t kAviIndexGrowth = 1000;
constexpr uint32_t kAviKeyFrame = 0x10;

inline void PutLe16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t value) {
    PutLe16(p, value);
    PutLe16(p + 2, value >> 16);
}
inline void PutLe64(uint8_t* p, uint64_t value) {
    PutLe32(p, static_cast<uint32_t>(value));
    PutLe32(p + 4, static_cast<uint32_t>(value >> 32));
}

// Records the first error of the file and passes the result on.
AviError NoteAviError(AviFile* avi, AviError error);

// Raw writes at an offset; a short write is WriteError.
AviError WriteAviBytes(AviFile* avi, uint64_t offset, const void* data, uint32_t length);
AviError WriteAviZeros(AviFile* avi, uint64_t offset, uint64_t length);

// The chunk stack: a begun chunk's header is written at the end position, its size is
// completed when it ends (with a pad byte after odd data).
AviError BeginAviChunk(AviFile* avi, uint32_t id, uint32_t size, uint32_t listType);
AviError EndAviChunk(AviFile* avi);

// Appends a chunk. With an index the chunk is a data chunk of the movi list: it may start a
// continuation RIFF first and its entry is added to the index. Without one (idx1, the standard
// indexes) it is written where the end position stands.
AviError WriteAviChunk(AviFile* avi, uint32_t id, const void* data, uint32_t length,
                       std::vector<AviIndexEntry>* index);
// Writes the chunk again at a position where one of the same size stands, leaving the end
// position as it is. Null data writes zero bytes.
AviError RewriteAviChunk(AviFile* avi, uint64_t position, uint32_t id, const void* data,
                         uint32_t length);
// With a saved position, rewrites there; without one, saves the end position and appends.
AviError WriteAviChunkAt(AviFile* avi, uint64_t* saved, uint32_t id, const void* data,
                         uint32_t length);

AviError WriteAviHeaders(AviFile* avi);
AviError WriteAviMainHeader(AviFile* avi);
AviError WriteAviStreamHeader(AviFile* avi, int stream);

// Indexes (AviIndex.cpp).
AviError AddAviIndexEntry(std::vector<AviIndexEntry>& index, uint64_t position, uint32_t size);
uint32_t CountAviIndexEntries(const AviFile* avi);
AviError WriteAviIdx1(AviFile* avi);
// Rewrites the idx1 of a file with continuations when chunks it listed were dropped since.
AviError RewriteAviIdx1(AviFile* avi);
AviError WriteAviSuperIndex(AviFile* avi, int stream);

// Sound (AviSound.cpp).
uint64_t AviSoundFramesAt(const AviFile* avi, uint64_t frames);
AviError SetupAviSoundBuffer(AviFile* avi);
// Samples a channel of the chunk reserved before frame k.
uint32_t AviReservedSoundSamples(const AviFile* avi, uint32_t k);
AviError ReserveAviSoundChunk(AviFile* avi, uint32_t k);
AviError FlushAviSound(AviFile* avi, bool final);
// Samples a channel of a sound-only movie's chunks.
uint32_t AviSoundOnlyChunkSamples(const AviFile* avi);
