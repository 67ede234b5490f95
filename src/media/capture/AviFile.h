#pragma once
// AVI movie files: one uncompressed 24-bit video stream and at most one 16-bit PCM sound stream,
// interleaved, with an idx1 index and, for files that outgrow one RIFF, continuation RIFFs with
// standard indexes and per-stream super indexes. Every write goes to an explicit 64-bit offset
// of an OsFile; the library keeps all positions itself. AVI files are only written.

#include <cstdint>
#include <vector>

struct Bitmap;
struct OsFile;

enum class AviError : int {
    Success = 0,
    EndOfFile = 1,
    InvalidData = 2, // a chunk of 4 GiB or more, a stream of unknown type
    OutOfMemory = 3,
    ReadError = 4,
    WriteError = 5, // a failed or short write
    StackOverflow = 6,
    Unsupported = 7, // a chunk past the last span the super index can hold
    OpenFailed = 8,
    IncompatibleAudio = 9,
    InvalidSampleRate = 10,
    InvalidStream = 11,
    InvalidFrameIndex = 12,
    InvalidBitmap = 13,
    UnsupportedVideo = 14,
    UnsupportedAudio = 15,
    SoundOverflow = 16,
};

// The text of a code; "undocumented error" for any code not listed.
const char* AviErrorText(int code);
inline const char* AviErrorText(AviError error) { return AviErrorText(static_cast<int>(error)); }

// The description given to CreateAviFile. A description whose video fields (compression, rate,
// scale, width, height, depth) are all 0 has no video stream: a sound-only movie.
struct AviMovieInfo {
    uint32_t videoCompression = 0; // four-character code; 0 = uncompressed bitmaps
    uint32_t videoRate = 0;        // time units a second
    uint32_t videoScale = 0;       // time units a frame
    uint32_t videoLength = 0;      // frames; kept by the library
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;       // bits a pixel
    uint32_t soundFormat = 0; // 0 = PCM
    uint32_t soundRate = 0;   // time units a second
    uint32_t soundScale = 0;  // time units a sample
    uint32_t soundLength = 0; // samples; kept by the library
    uint32_t channels = 0;    // 0 = no sound stream
    uint32_t bitsPerSample = 0;
    uint32_t sampleRate = 0; // samples a second
};
static_assert(sizeof(AviMovieInfo) == 14 * 4, "fourteen 32-bit fields");

// Size limits of a file. The defaults are the format's; tests make them small to reach
// continuation RIFFs and several standard indexes with small files.
struct AviLimits {
    uint64_t riffBytes = 0x7FFFFBFF;     // a RIFF with its chunks (and idx1) stays within this
    uint64_t indexSpan = 1ull << 32;     // bytes of file one standard index covers
    uint32_t superIndexEntries = 64;     // standard indexes per stream (the indx chunk's room)
    uint64_t soundBytes = 0xFFFFFFFFull; // sound data of one file
};

// The position of a chunk's 8-byte header and the chunk's size including the header.
struct AviIndexEntry {
    uint64_t position = 0;
    uint32_t size = 0;
};

struct AviStream {
    uint32_t type = 0;    // "vids" or "auds"
    uint32_t handler = 0; // video compression or sound format
    uint32_t rate = 0;
    uint32_t scale = 0;
    uint32_t length = 0; // frames or samples written
    uint32_t chunkId = 0;
    std::vector<AviIndexEntry> index; // grown 1000 entries at a time
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t depth = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
    uint64_t strhPosition = kNoPosition;
    uint64_t indxPosition = kNoPosition;
    uint64_t dataBytes = 0; // data of the stream's chunks, headers left out

    static constexpr uint64_t kNoPosition = ~0ull;
};

struct AviChunkFrame {
    uint64_t position = 0; // of the chunk header
    uint32_t size = 0;     // as written in the header
    uint32_t id = 0;
    uint32_t listType = 0;
};

struct AviFile {
    static constexpr int kMaxDepth = 8;
    static constexpr int kMaxStreams = 2;

    OsFile* file = nullptr;
    bool writing = true;
    AviMovieInfo info;
    AviLimits limits;
    std::vector<uint8_t> scratch; // frame data behind an 8-byte chunk header
    int streamCount = 0;
    AviStream streams[kMaxStreams];
    int videoStream = -1; // -1 for a sound-only movie
    int soundStream = -1; // -1 without sound
    uint64_t end = 0;     // where the next chunk goes
    uint64_t riffStart = 0;
    int riffCount = 0; // RIFFs begun
    AviChunkFrame stack[kMaxDepth];
    int depth = 0;
    uint64_t moviPosition = 0;      // of the current movi "LIST" header
    uint64_t firstMoviPosition = 0; // of the first RIFF's, which idx1 offsets count from
    uint64_t avihPosition = AviStream::kNoPosition;
    // idx1 of a file with continuations, kept so that close can drop chunks it listed.
    uint64_t idx1Position = AviStream::kNoPosition;
    uint32_t idx1Entries = 0;
    uint64_t firstRiffEnd = 0;
    // Sound: interleaved 16-bit samples, filled per channel and flushed into reserved chunks.
    std::vector<int16_t> sound;
    std::vector<uint8_t> soundBytes; // one sound chunk's data, little-endian
    uint32_t soundCapacity = 0;      // samples a channel
    uint32_t soundFill[2] = {0, 0};
    uint32_t nextSoundChunk = 0; // index entry of the next reserved chunk to fill
    uint32_t soundLead = 0;      // frames of sound laid out ahead of the pictures
    AviError error = AviError::Success;
};

// Creates the file, writes the headers and opens the movi list. The video description must be
// uncompressed, with non-zero rate, scale, width and height and a depth that is a multiple of 8
// (else UnsupportedVideo); sound must be PCM with 1 or 2 channels, 16 bits and non-zero rates
// and scale (else UnsupportedAudio). limits may be null for the format's own.
AviError CreateAviFile(const char* name, const AviMovieInfo& info, AviFile** out,
                       const AviLimits* limits = nullptr);
// Appends one 24-bit frame (and reserves the sound chunk that precedes it).
AviError AppendAviVideoFrame(AviFile* avi, const Bitmap* bitmap);
// Stores count samples of one channel, taking one and leaving skip out, then fills what sound
// chunks it can.
AviError AppendAviSound(AviFile* avi, int channel, const int16_t* samples, uint32_t count,
                        int skip);
// Finishes the file, closes it and releases the AviFile, whatever the result.
AviError CloseAviFile(AviFile* avi);

// Whether one more frame (and the sound chunk reserved with it) fits in the file without a
// super index entry past its room or sound data past its limit; a movie writer continues in a
// new file when not.
bool AviHasRoomForFrame(const AviFile* avi);
// The same for count more sound samples a channel of a sound-only movie.
bool AviHasRoomForSound(const AviFile* avi, uint32_t count);

// The chunk id of a stream: two decimal digits and "db", "dc" or "wb".
uint32_t AviChunkId(int stream, uint32_t type, uint32_t compression);
// A four-character code from its letters, the first in the lowest byte (file order).
constexpr uint32_t MakeFourCc(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}
