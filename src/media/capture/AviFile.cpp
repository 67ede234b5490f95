/*
 * Writes AVI movies of uncompressed pictures and 16-bit sound, and goes on in further RIFFs when
 * one is full. CreateAviFile checks the request, opens the file and writes headers with zero
 * lengths; the append functions add the data, and CloseAviFile ends the open lists, completes the
 * indexes and writes the final headers over the first ones. New chunks go to avi->end, which moves
 * on with them. The chunk stack holds the chunks begun but not ended, which between successful
 * calls are the current RIFF and its movi list.
 */
#include "media/capture/AviChunks.h"

#include "media/image/Bitmap.h"
#include "storage/OsFile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kMainHeaderBytes = 56;
constexpr uint32_t kStreamHeaderBytes = 56;
constexpr uint32_t kBitmapInfoBytes = 40;
constexpr uint32_t kWaveFormatBytes = 16;
// Headers a continuation adds in front of a chunk: "RIFF" "AVIX" and "LIST" "movi".
constexpr uint64_t kContinuationBytes = 24;

bool IsGroup(uint32_t id) { return id == AviId::kRiff || id == AviId::kList; }

// Bytes of one frame row: three bytes a pixel, padded to a multiple of 4.
uint32_t FrameRowBytes(uint32_t width) { return (width * 3 + 3) & ~3u; }

// Needs a video stream. A picture 10 pixels wide and 4 high has rows of 30 bytes padded to 32, so
// 128 bytes.
uint32_t FrameBytes(const AviFile* avi) {
    const AviStream& video = avi->streams[avi->videoStream];
    return FrameRowBytes(video.width) * video.height;
}

// All six fields at zero mean a movie without pictures. A partly filled set counts as video and is
// then refused by CheckVideo.
bool VideoFieldsEmpty(const AviMovieInfo& info) {
    return info.videoCompression == 0 && info.videoRate == 0 && info.videoScale == 0 &&
           info.width == 0 && info.height == 0 && info.depth == 0;
}

AviError CheckVideo(const AviMovieInfo& info) {
    if (info.videoCompression != 0 || info.videoRate == 0 || info.videoScale == 0 ||
        info.width == 0 || info.height == 0 || info.depth == 0 || info.depth % 8 != 0)
        return AviError::UnsupportedVideo;
    // A frame chunk must stay below 4 GiB.
    const uint64_t rowBytes = (static_cast<uint64_t>(info.width) * 3 + 3) & ~3ull;
    // FrameRowBytes and FrameBytes multiply in 32 bits, so this 64-bit check is what keeps them
    // from wrapping later. The limit also leaves room for the 8 header bytes that are added to the
    // length.
    if (rowBytes * info.height >= 0xFFFFFFF0ull)
        return AviError::UnsupportedVideo;
    return AviError::Success;
}

AviError CheckSound(const AviMovieInfo& info) {
    // Without channels there is no sound stream, and the other sound fields are not looked at.
    if (info.channels == 0)
        return AviError::Success;
    if (info.soundFormat != 0 || info.channels > 2 || info.bitsPerSample != 16 ||
        info.soundRate == 0 || info.soundScale == 0 || info.sampleRate == 0)
        return AviError::UnsupportedAudio;
    return AviError::Success;
}

// The bytes that the next data chunk adds ahead of itself in the first RIFF: idx1 with one
// entry per chunk, the one to be written included.
uint64_t Idx1Reserve(const AviFile* avi, uint32_t extraChunks) {
    // ContinueAviFile writes the idx1 when it ends the first RIFF, so later RIFFs need no room for
    // one. With 10 chunks listed and one to come the result is 8 + 16 * 11 = 184 bytes.
    if (avi->riffCount != 1)
        return 0;
    return 8 + 16ull * (CountAviIndexEntries(avi) + extraChunks);
}

// The end of the last span whose chunks the super indexes can list.
uint64_t IndexedLimit(const AviFile* avi) {
    // The indx chunk has a fixed size, so a larger limit is cut to its 64 entries. With spans of 4
    // GiB that allows 256 GiB.
    const uint32_t entries = std::min(avi->limits.superIndexEntries, kAviSuperIndexRoom);
    return avi->limits.indexSpan * entries;
}

void ReleaseAviFile(AviFile* avi) { delete avi; }

} // namespace

const char* AviErrorText(int code) {
    static const char* const kTexts[] = {"success",
                                         "hit end of file",
                                         "invalid data",
                                         "out of memory",
                                         "read error",
                                         "write error",
                                         "stack overflow",
                                         "unsupported feature",
                                         "unable to open file",
                                         "found incompatible audio streams",
                                         "found invalid sample rate",
                                         "invalid stream",
                                         "invalid frame index",
                                         "invalid bitmap",
                                         "unsupported video format",
                                         "unsupported audio format",
                                         "sound buffer overflow"};
    // The code is the index into the table, so the order of the texts must follow the numbers of
    // the error codes, 0 to 16.
    if (code < 0 || code >= static_cast<int>(std::size(kTexts)))
        return "undocumented error";
    return kTexts[code];
}

// Builds the id with its first character in the low byte, so that PutLe32 stores it in reading
// order. Stream 0 with uncompressed video gives "00db" and stream 1 with sound "01wb". The number
// has two digits and wraps at 100.
uint32_t AviChunkId(int stream, uint32_t type, uint32_t compression) {
    const char tens = static_cast<char>('0' + stream / 10 % 10);
    const char ones = static_cast<char>('0' + stream % 10);
    const char* suffix = type == AviId::kAuds ? "wb" : compression == 0 ? "db" : "dc";
    return static_cast<uint32_t>(static_cast<uint8_t>(tens)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(ones)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(suffix[0])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(suffix[1])) << 24);
}

// ---------------------------------------------------------------------------------------------
// Chunks

AviError NoteAviError(AviFile* avi, AviError error) {
    // Later errors do not replace the first one, which is usually the cause of the others.
    if (error != AviError::Success && avi->error == AviError::Success)
        avi->error = error;
    return error;
}

// Leaves avi->end alone; the callers advance it, and so can also patch bytes that lie before it.
AviError WriteAviBytes(AviFile* avi, uint64_t offset, const void* data, uint32_t length) {
    if (length == 0)
        return AviError::Success;
    uint32_t written = 0;
    if (OsFileWrite(avi->file, data, offset, length, &written) != FileError::None ||
        written != length)
        return NoteAviError(avi, AviError::WriteError);
    return AviError::Success;
}

AviError WriteAviZeros(AviFile* avi, uint64_t offset, uint64_t length) {
    static const uint8_t kZeros[16384] = {};
    while (length > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length, sizeof kZeros));
        const AviError error = WriteAviBytes(avi, offset, kZeros, piece);
        if (error != AviError::Success)
            return error;
        offset += piece;
        length -= piece;
    }
    return AviError::Success;
}

AviError BeginAviChunk(AviFile* avi, uint32_t id, uint32_t size, uint32_t listType) {
    // Each begun chunk takes one stack entry until EndAviChunk removes it, so every successful
    // begin needs its end, in reverse order.
    if (avi->depth >= AviFile::kMaxDepth)
        return NoteAviError(avi, AviError::StackOverflow);
    // The frame is pushed before the header is written, so it stays on the stack even when that
    // write fails. PutAviChunk takes it off again in that case.
    avi->stack[avi->depth++] = AviChunkFrame{avi->end, size, id, listType};
    uint8_t header[12];
    PutLe32(header, id);
    PutLe32(header + 4, size);
    PutLe32(header + 8, listType);
    // RIFF and LIST carry a list type after the size, which makes their header 12 bytes long. For
    // other chunks the type is not written.
    const uint32_t bytes = IsGroup(id) ? 12 : 8;
    const AviError error = WriteAviBytes(avi, avi->end, header, bytes);
    avi->end += bytes;
    return error;
}

AviError EndAviChunk(AviFile* avi) {
    if (avi->depth == 0)
        return NoteAviError(avi, AviError::InvalidData);
    const AviChunkFrame frame = avi->stack[--avi->depth];
    // The size counts everything after the id and the size field. For a list this includes the
    // 4-byte type: a LIST with 100 bytes of chunks ends 112 bytes after its start and gets the
    // size 104.
    const uint64_t size = avi->end - frame.position - 8;
    if (size > 0xFFFFFFFFull)
        return NoteAviError(avi, AviError::InvalidData);
    AviError error = AviError::Success;
    // Lists are begun with size 0 because their length is not known yet, and get the real one
    // here. Plain chunks begin with the right length and need no second write.
    if (size != frame.size) {
        uint8_t bytes[4];
        PutLe32(bytes, static_cast<uint32_t>(size));
        error = WriteAviBytes(avi, frame.position + 4, bytes, 4);
    }
    // Chunks start at even offsets. The pad byte is not part of the stored size but does move the
    // end: 7 bytes of data take 8 + 7 + 1 = 16 bytes in the file.
    if ((size & 1) != 0) {
        const uint8_t pad = 0;
        const AviError padError = WriteAviBytes(avi, avi->end, &pad, 1);
        error = error != AviError::Success ? error : padError;
        avi->end += 1;
    }
    return error;
}

namespace {

// Begins, writes and ends one plain chunk at the end position.
AviError PutAviChunk(AviFile* avi, uint32_t id, const void* data, uint32_t length) {
    AviError error = BeginAviChunk(avi, id, length, 0);
    if (error != AviError::Success) {
        // BeginAviChunk fails in two ways. With a full stack nothing was pushed; after a failed
        // write the new frame lies on top and starts 8 bytes before the end. Only the second must
        // be popped, or the enclosing list would lose its place on the stack.
        if (avi->depth > 0 && avi->stack[avi->depth - 1].position == avi->end - 8)
            --avi->depth; // the header write failed; the chunk is not kept open
        return error;
    }
    error = data != nullptr ? WriteAviBytes(avi, avi->end, data, length)
                            : WriteAviZeros(avi, avi->end, length);
    // The end moves on even after a failed write, so that EndAviChunk finds the length announced
    // in the header. The write error still takes precedence over one from ending the chunk.
    avi->end += length;
    const AviError endError = EndAviChunk(avi);
    return error != AviError::Success ? error : endError;
}

// Ends the movi list and the RIFF, then begins "RIFF" "AVIX" and its "LIST" "movi".
AviError ContinueAviFile(AviFile* avi) {
    // Expects the movi list on top of the stack and the RIFF below it. The idx1 belongs between
    // the two ends: behind the movi list, but still inside the first RIFF, whose size must count
    // it.
    AviError error = EndAviChunk(avi);
    if (error == AviError::Success && avi->riffCount == 1)
        error = WriteAviIdx1(avi);
    if (error == AviError::Success)
        error = EndAviChunk(avi);
    if (error != AviError::Success)
        return error;
    // The start is taken after the old RIFF has ended, so its size and pad byte are settled.
    // WriteAviChunk measures the fill of the current RIFF from here.
    avi->riffStart = avi->end;
    ++avi->riffCount;
    error = BeginAviChunk(avi, AviId::kRiff, 0, AviId::kAvix);
    avi->moviPosition = avi->end;
    if (error == AviError::Success)
        error = BeginAviChunk(avi, AviId::kList, 0, AviId::kMovi);
    return error;
}

} // namespace

AviError WriteAviChunk(AviFile* avi, uint32_t id, const void* data, uint32_t length,
                       std::vector<AviIndexEntry>* index) {
    if (index != nullptr) {
        // The first RIFF keeps room for its idx1, the chunk about to be written included.
        const uint64_t reserve = Idx1Reserve(avi, 1);
        // An empty movi list ends 12 bytes after its start. A chunk too large for the limit is
        // then written all the same, as a new RIFF would give it no more room and would leave an
        // empty one behind.
        const bool moviHoldsChunks = avi->end > avi->moviPosition + 12;
        // With a limit of 1000 bytes, 800 used and 4 chunks listed, the reserve is 8 + 16 * 5 =
        // 88. A chunk of 100 bytes gives 988 and stays; one of 120 gives 1008 and starts a
        // continuation.
        if ((avi->end - avi->riffStart) + length + reserve > avi->limits.riffBytes &&
            moviHoldsChunks) {
            const AviError error = ContinueAviFile(avi);
            if (error != AviError::Success)
                return error;
        }
        // Past the spans the super indexes hold the chunk could never be listed.
        if (avi->end + 8 + length > IndexedLimit(avi))
            return NoteAviError(avi, AviError::Unsupported);
        // The entry is added after a possible continuation, because that moves the end, and
        // because the idx1 written there must not list a chunk of the next RIFF. The size given
        // includes the 8 header bytes.
        const AviError error = AddAviIndexEntry(*index, avi->end, length + 8);
        if (error != AviError::Success)
            return NoteAviError(avi, error);
    }
    return PutAviChunk(avi, id, data, length);
}

AviError RewriteAviChunk(AviFile* avi, uint64_t position, uint32_t id, const void* data,
                         uint32_t length) {
    // PutAviChunk writes at the end position, so that is moved to the old chunk for the call and
    // put back even on failure. The new data must have the old length, or the chunks behind it are
    // damaged.
    const uint64_t end = avi->end;
    avi->end = position;
    const AviError error = PutAviChunk(avi, id, data, length);
    avi->end = end;
    return error;
}

AviError WriteAviChunkAt(AviFile* avi, uint64_t* saved, uint32_t id, const void* data,
                         uint32_t length) {
    // The same header function can thus serve twice: CreateAviFile appends the chunk and
    // CloseAviFile overwrites it in place once the lengths are known.
    if (*saved != AviStream::kNoPosition)
        return RewriteAviChunk(avi, *saved, id, data, length);
    *saved = avi->end;
    return PutAviChunk(avi, id, data, length);
}

// ---------------------------------------------------------------------------------------------
// Headers

AviError WriteAviMainHeader(AviFile* avi) {
    uint8_t data[kMainHeaderBytes] = {};
    const AviMovieInfo& info = avi->info;
    // Time of one frame, rounded down: rate 25 and scale 1 give 40000, rate 30000 and scale 1001
    // give 33366. The product is formed in 64 bits, as the scale times a million soon exceeds 32.
    const uint32_t microseconds =
        info.videoRate != 0 ? static_cast<uint32_t>(static_cast<uint64_t>(info.videoScale) *
                                                    1000000 / info.videoRate)
                            : 0;
    PutLe32(data + 0, microseconds);
    PutLe32(data + 12, 0x110); // has an index, interleaved
    // Still 0 when the headers are first written; the call from CloseAviFile stores the real
    // count. A movie with sound only has no frames and no picture size.
    PutLe32(data + 16, avi->videoStream >= 0 ? info.videoLength : 0);
    PutLe32(data + 24, static_cast<uint32_t>(avi->streamCount));
    PutLe32(data + 32, avi->videoStream >= 0 ? info.width : 0);
    PutLe32(data + 36, avi->videoStream >= 0 ? info.height : 0);
    return WriteAviChunkAt(avi, &avi->avihPosition, AviId::kAvih, data, sizeof data);
}

AviError WriteAviStreamHeader(AviFile* avi, int stream) {
    AviStream& s = avi->streams[stream];
    uint8_t data[kStreamHeaderBytes] = {};
    const bool video = s.type == AviId::kVids;
    PutLe32(data + 0, s.type);
    PutLe32(data + 4, video ? AviId::kDib : 0);
    PutLe32(data + 20, s.scale);
    PutLe32(data + 24, s.rate);
    PutLe32(data + 32, s.length);
    const uint32_t blockAlign = static_cast<uint32_t>(s.channels) * s.bitsPerSample / 8;
    // The buffer size suggested to readers: four bytes a pixel for video, which is more than the
    // three stored, and one second for sound. At 44100 Hz with two 16-bit channels that is 44100 *
    // 4 = 176400 bytes.
    PutLe32(data + 36, video ? s.width * s.height * 4 : s.sampleRate * blockAlign);
    PutLe32(data + 40, 10000);
    // Zero tells readers that each video sample is a chunk of its own; sound is counted in blocks
    // of one sample for each channel.
    PutLe32(data + 44, video ? 0 : blockAlign);
    if (video) {
        PutLe16(data + 52, s.width);
        PutLe16(data + 54, s.height);
    }
    return WriteAviChunkAt(avi, &s.strhPosition, AviId::kStrh, data, sizeof data);
}

namespace {

// Nothing in the format depends on the length of the movie, so it is written once and its position
// is not saved.
AviError WriteStreamFormat(AviFile* avi, int stream) {
    const AviStream& s = avi->streams[stream];
    if (s.type == AviId::kVids) {
        uint8_t data[kBitmapInfoBytes] = {};
        PutLe32(data + 0, kBitmapInfoBytes);
        PutLe32(data + 4, s.width);
        PutLe32(data + 8, s.height); // positive: rows bottom-up
        PutLe16(data + 12, 1);
        PutLe16(data + 14, s.depth);
        PutLe32(data + 16, s.handler);
        PutLe32(data + 20, FrameRowBytes(s.width) * s.height);
        return PutAviChunk(avi, AviId::kStrf, data, sizeof data);
    }
    uint8_t data[kWaveFormatBytes] = {};
    const uint32_t blockAlign = static_cast<uint32_t>(s.channels) * s.bitsPerSample / 8;
    // Format tag 1 is plain PCM, the only kind that CheckSound lets through.
    PutLe16(data + 0, 1);
    PutLe16(data + 2, s.channels);
    PutLe32(data + 4, s.sampleRate);
    PutLe32(data + 8, s.sampleRate * blockAlign);
    PutLe16(data + 12, blockAlign);
    PutLe16(data + 14, s.bitsPerSample);
    return PutAviChunk(avi, AviId::kStrf, data, sizeof data);
}

} // namespace

AviError WriteAviHeaders(AviFile* avi) {
    AviError error = BeginAviChunk(avi, AviId::kRiff, 0, AviId::kAvi);
    avi->riffCount = 1;
    if (error == AviError::Success)
        error = BeginAviChunk(avi, AviId::kList, 0, AviId::kHdrl);
    if (error == AviError::Success)
        error = WriteAviMainHeader(avi);
    for (int i = 0; i < avi->streamCount && error == AviError::Success; ++i) {
        error = BeginAviChunk(avi, AviId::kList, 0, AviId::kStrl);
        if (error == AviError::Success)
            error = WriteAviStreamHeader(avi, i);
        if (error == AviError::Success)
            error = WriteStreamFormat(avi, i);
        // Reserves 24 + 64 * 16 = 1048 bytes in each stream list and saves the place. Readers skip
        // JUNK, and an index of the same size can go there later without moving the movi list.
        if (error == AviError::Success)
            error = WriteAviChunkAt(avi, &avi->streams[i].indxPosition, AviId::kJunk, nullptr,
                                    kAviSuperIndexBytes);
        if (error == AviError::Success)
            error = EndAviChunk(avi);
    }
    if (error == AviError::Success)
        error = EndAviChunk(avi);
    // Both positions are noted before the list header moves the end. ContinueAviFile later changes
    // moviPosition, while firstMoviPosition keeps pointing to the list of the first RIFF.
    avi->moviPosition = avi->end;
    avi->firstMoviPosition = avi->end;
    // This list and the RIFF around it stay open on the stack. ContinueAviFile and CloseAviFile
    // rely on finding them there.
    if (error == AviError::Success)
        error = BeginAviChunk(avi, AviId::kList, 0, AviId::kMovi);
    return error;
}

// ---------------------------------------------------------------------------------------------
// Operations

AviError CreateAviFile(const char* name, const AviMovieInfo& info, AviFile** out,
                       const AviLimits* limits) {
    *out = nullptr;
    // The request is checked completely before anything is allocated or opened, so a refused one
    // does not touch the file.
    const bool hasVideo = !VideoFieldsEmpty(info);
    if (hasVideo) {
        const AviError error = CheckVideo(info);
        if (error != AviError::Success)
            return error;
    } else if (info.channels == 0) {
        return AviError::UnsupportedVideo; // neither pictures nor sound
    }
    const AviError soundError = CheckSound(info);
    if (soundError != AviError::Success)
        return soundError;

    AviFile* avi = new (std::nothrow) AviFile;
    if (avi == nullptr)
        return AviError::OutOfMemory;
    if (limits != nullptr)
        avi->limits = *limits;
    // A span of zero or above 4 GiB becomes 4 GiB, the reach of a 32-bit offset.
    if (avi->limits.indexSpan == 0 || avi->limits.indexSpan > (1ull << 32))
        avi->limits.indexSpan = 1ull << 32;
    uint64_t size = 0;
    if (name == nullptr || name[0] == 0 ||
        OsFileOpen(name, kOpenWrite | kOpenCreate | kOpenCreatePath, &avi->file, &size) !=
            FileError::None) {
        ReleaseAviFile(avi);
        return AviError::OpenFailed;
    }
    avi->info = info;
    // The lengths given by the caller are ignored; they count from zero as data is added.
    avi->info.videoLength = 0;
    avi->info.soundLength = 0;

    AviError error = AviError::Success;
    // Video takes the first stream number when there is one. Sound is then stream 1 with chunks
    // "01wb", but stream 0 with "00wb" in a movie without pictures.
    if (hasVideo) {
        AviStream& video = avi->streams[avi->streamCount];
        avi->videoStream = avi->streamCount++;
        video.type = AviId::kVids;
        video.handler = info.videoCompression;
        video.rate = info.videoRate;
        video.scale = info.videoScale;
        video.width = info.width;
        video.height = info.height;
        video.depth = static_cast<uint16_t>(info.depth);
        video.chunkId = AviChunkId(avi->videoStream, video.type, video.handler);
    }
    if (info.channels > 0) {
        AviStream& sound = avi->streams[avi->streamCount];
        avi->soundStream = avi->streamCount++;
        sound.type = AviId::kAuds;
        sound.handler = info.soundFormat;
        sound.rate = info.soundRate;
        sound.scale = info.soundScale;
        sound.channels = static_cast<uint16_t>(info.channels);
        sound.bitsPerSample = static_cast<uint16_t>(info.bitsPerSample);
        sound.sampleRate = info.sampleRate;
        sound.chunkId = AviChunkId(avi->soundStream, sound.type, sound.handler);
        error = SetupAviSoundBuffer(avi);
    }
    if (error == AviError::Success)
        error = WriteAviHeaders(avi);
    // The stack and the file are in an unknown state here, so the partly written file is deleted
    // and the caller gets a null pointer with the error.
    if (error != AviError::Success) {
        OsFileClose(avi->file);
        OsFileDelete(name);
        ReleaseAviFile(avi);
        return error;
    }
    *out = avi;
    return AviError::Success;
}

namespace {

// File row i, counted from the bottom of the picture, is bitmap row height - 1 - i; of each row
// the first min(width, bitmap width) pixels are copied and the rest is zero, as are rows past
// the bitmap's height.
void CopyBitmapToDib(const AviFile* avi, const Bitmap* bitmap, uint8_t* out) {
    const AviStream& video = avi->streams[avi->videoStream];
    const uint32_t rowBytes = FrameRowBytes(video.width);
    const int height = static_cast<int>(video.height);
    // A negative bitmap width counts as 0, which keeps the conversion to unsigned from giving a
    // huge copy length.
    const uint32_t copyBytes =
        3 * std::min<uint32_t>(video.width, static_cast<uint32_t>(std::max(bitmap->width, 0)));
    std::memset(out, 0, static_cast<size_t>(rowBytes) * video.height);
    // With a picture height of 4 and a bitmap height of 2, file rows 0 and 1 would come from rows
    // 3 and 2 and stay zero, while file rows 2 and 3 take bitmap rows 1 and 0.
    for (int i = 0; i < height; ++i) {
        const int source = height - 1 - i;
        if (source < 0 || source >= bitmap->height)
            continue;
        std::memcpy(out + static_cast<size_t>(i) * rowBytes, BitmapRow(bitmap, source), copyBytes);
    }
}

} // namespace

AviError AppendAviVideoFrame(AviFile* avi, const Bitmap* bitmap) {
    if (avi == nullptr || avi->videoStream < 0)
        return AviError::InvalidStream;
    const AviStream& video = avi->streams[avi->videoStream];
    if (video.handler != 0 || video.depth != 24)
        return AviError::UnsupportedVideo;
    if (bitmap == nullptr || bitmap->format != BitmapFormat::kBgr24 || bitmap->pixels == nullptr)
        return AviError::InvalidBitmap;
    // The sound that belongs to this frame gets its chunk first, so that it lies ahead of the
    // picture in the file. The number of frames already listed is the number of the new one.
    if (avi->soundStream >= 0) {
        const AviError error = ReserveAviSoundChunk(avi, static_cast<uint32_t>(video.index.size()));
        if (error != AviError::Success)
            return error;
    }
    const uint32_t bytes = FrameBytes(avi);
    try {
        // The frame size is fixed for the movie, so the buffer is allocated with the first frame
        // and reused after that.
        if (avi->scratch.size() < bytes)
            avi->scratch.resize(static_cast<size_t>(bytes) * 2);
    } catch (const std::bad_alloc&) {
        return NoteAviError(avi, AviError::OutOfMemory);
    }
    CopyBitmapToDib(avi, bitmap, avi->scratch.data());
    AviStream& stream = avi->streams[avi->videoStream];
    const AviError error =
        WriteAviChunk(avi, stream.chunkId, avi->scratch.data(), bytes, &stream.index);
    // WriteAviChunk lists a chunk before it writes the data. The length therefore follows the
    // index, even after a failed write, so that the headers and the indexes agree.
    if (error == AviError::Success || !stream.index.empty()) {
        stream.length = static_cast<uint32_t>(stream.index.size());
        avi->info.videoLength = stream.length;
    }
    if (error == AviError::Success)
        stream.dataBytes += bytes;
    return error;
}

// Copies one channel into the interleaved sound buffer. skip is the number of source values passed
// over between two samples: 0 for separate channels, 1 for one side of interleaved stereo.
AviError AppendAviSound(AviFile* avi, int channel, const int16_t* samples, uint32_t count,
                        int skip) {
    if (avi == nullptr || avi->soundStream < 0)
        return AviError::InvalidStream;
    const AviStream& sound = avi->streams[avi->soundStream];
    if (channel < 0 || channel >= sound.channels || skip < 0)
        return AviError::InvalidStream;
    if (count == 0)
        return AviError::Success;
    if (samples == nullptr)
        return AviError::InvalidData;
    const uint32_t fill = avi->soundFill[channel];
    // Either all samples fit or none is taken. The sum is formed in 64 bits so that a large count
    // cannot wrap past the check.
    if (static_cast<uint64_t>(fill) + count > avi->soundCapacity)
        return AviError::SoundOverflow;
    const size_t stride = static_cast<size_t>(skip) + 1;
    // Each channel has its own fill, counted in samples, so channels can arrive one after the
    // other. With two channels, channel 1 and a fill of 100, the samples go to elements 201, 203,
    // 205 and so on.
    int16_t* out = avi->sound.data() + static_cast<size_t>(fill) * sound.channels + channel;
    for (uint32_t i = 0; i < count; ++i)
        out[static_cast<size_t>(i) * sound.channels] = samples[i * stride];
    avi->soundFill[channel] = fill + count;
    return FlushAviSound(avi, false);
}

bool AviHasRoomForFrame(const AviFile* avi) {
    if (avi == nullptr || avi->videoStream < 0)
        return false;
    // Adds up the most that the next frame can need. For 640 by 480 pixels and 1764 stereo samples
    // that is 921608 + 7064 bytes, then 24 for a continuation and the idx1 room with two more
    // entries.
    uint64_t bytes = 8 + static_cast<uint64_t>(FrameBytes(avi));
    uint64_t soundBytes = 0;
    uint32_t chunks = 1;
    if (avi->soundStream >= 0) {
        const AviStream& sound = avi->streams[avi->soundStream];
        const uint32_t k = static_cast<uint32_t>(avi->streams[avi->videoStream].index.size());
        soundBytes = static_cast<uint64_t>(AviReservedSoundSamples(avi, k)) * sound.channels * 2;
        bytes += 8 + soundBytes;
        ++chunks;
        if (sound.dataBytes + soundBytes > avi->limits.soundBytes)
            return false;
    }
    const uint64_t end = avi->end + bytes + kContinuationBytes + Idx1Reserve(avi, chunks);
    return end <= IndexedLimit(avi);
}

bool AviHasRoomForSound(const AviFile* avi, uint32_t count) {
    if (avi == nullptr || avi->soundStream < 0)
        return false;
    if (avi->videoStream >= 0)
        return true; // sound chunks are laid out with the frames, which check their room
    const AviStream& sound = avi->streams[avi->soundStream];
    const uint64_t block = static_cast<uint64_t>(sound.channels) * 2;
    // The fill of channel 0 stands for all channels, so the answer fits best when they have been
    // filled equally.
    const uint64_t samples = static_cast<uint64_t>(avi->soundFill[0]) + count;
    if (sound.dataBytes + samples * block > avi->limits.soundBytes)
        return false;
    const uint32_t chunkSamples = AviSoundOnlyChunkSamples(avi);
    // Rounds up, with one chunk to spare when the division is exact: at 1000 samples a chunk, 2500
    // samples count as 3 chunks and 2000 also as 3.
    const uint32_t chunks = static_cast<uint32_t>(samples / chunkSamples + 1);
    const uint64_t end =
        avi->end + samples * block + 8ull * chunks + kContinuationBytes + Idx1Reserve(avi, chunks);
    return end <= IndexedLimit(avi);
}

// Frees the object whatever the result, so the pointer must not be used afterwards.
AviError CloseAviFile(AviFile* avi) {
    if (avi == nullptr)
        return AviError::InvalidStream;
    AviError error = AviError::Success;
    // After the first error the remaining steps are skipped, but the file is still closed below.
    // An error noted by an earlier append does not stop them.
    const auto step = [&](auto&& operation) {
        if (error == AviError::Success)
            error = operation();
    };
    // The last sound must be written while the movi list is still open, as its chunks belong
    // inside it.
    if (avi->soundStream >= 0)
        step([&] { return FlushAviSound(avi, true); });
    step([&] { return EndAviChunk(avi); }); // the movi list
    // With continuations the first RIFF already has its idx1 and can only be corrected in place;
    // otherwise it is appended now, before the RIFF ends.
    if (avi->riffCount == 1)
        step([&] { return WriteAviIdx1(avi); });
    else
        step([&] { return RewriteAviIdx1(avi); });
    for (int i = 0; i < avi->streamCount; ++i) {
        // The lengths are final only after the sound has been flushed. Rewriting in place leaves
        // the end position alone, so the RIFF ended below still gets its right size.
        step([&] { return WriteAviStreamHeader(avi, i); });
        if (avi->riffCount > 1)
            step([&] { return WriteAviSuperIndex(avi, i); });
    }
    step([&] { return WriteAviMainHeader(avi); });
    step([&] { return EndAviChunk(avi); }); // the RIFF
    // A failed close can mean lost data, so it counts as a write error unless an earlier error is
    // already being returned.
    if (OsFileClose(avi->file) != FileError::None && error == AviError::Success)
        error = AviError::WriteError;
    avi->file = nullptr;
    ReleaseAviFile(avi);
    return error;
}
