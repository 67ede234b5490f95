// Reader of CHD files, versions 1 to 4: a disc or drive image stored as equally sized hunks,
// each compressed by the file's codec or stored raw, found through a map, with a chain of
// tagged metadata entries. All numbers in the file are big-endian.
#pragma once

#include "storage/FileStream.h"

#include <cstdint>
#include <memory>

enum class ChdError : uint32_t {
    None = 0,
    NoInterface = 1,
    OutOfMemory = 2,
    InvalidFile = 3,
    InvalidParameter = 4,
    InvalidData = 5,
    FileNotFound = 6,
    RequiresParent = 7,
    FileNotWriteable = 8,
    ReadError = 9,
    WriteError = 10,
    CodecError = 11,
    InvalidParent = 12,
    HunkOutOfRange = 13,
    DecompressionError = 14,
    CompressionError = 15,
    CantCreateFile = 16,
    CantVerifyFile = 17,
    NotSupported = 18,
    MetadataNotFound = 19,
    InvalidMetadataSize = 20,
    UnsupportedVersion = 21,
    VerifyIncomplete = 22,
    InvalidMetadata = 23,
    InvalidState = 24,
    OperationPending = 25,
    NoAsyncOperation = 26,
    UnsupportedFormat = 27,
};

// "no error", "invalid file", ...; "undocumented error" for other values.
const char* ChdErrorString(ChdError error);

constexpr uint32_t MakeChdTag(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8 | static_cast<uint8_t>(d);
}

// The first eight bytes of every CHD file.
constexpr char kChdSignature[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
constexpr uint32_t kChdCookie = 0xBAADF00D;
constexpr uint32_t kChdMaxVersion = 4;
constexpr uint32_t kChdHeaderBytes[kChdMaxVersion + 1] = {0, 76, 80, 120, 108};
constexpr uint32_t kChdMaxHunkBytes = 0x1000000; // hunk bytes must stay below 16 MiB
constexpr uint32_t kChdV1SectorBytes = 512;

// Open modes.
constexpr int kChdOpenRead = 1;
constexpr int kChdOpenReadWrite = 2;

// Header flags.
constexpr uint32_t kChdFlagHasParent = 0x1;
constexpr uint32_t kChdFlagWriteable = 0x2;

// Compression codes.
constexpr uint32_t kChdCompressionNone = 0;
constexpr uint32_t kChdCompressionZlib = 1;
constexpr uint32_t kChdCompressionZlibPlus = 2;
constexpr uint32_t kChdCompressionAv = 3;

// Map entry types (flags & kChdEntryTypeMask) and flags.
constexpr uint8_t kChdEntryTypeMask = 0x0F;
constexpr uint8_t kChdEntryCompressed = 1;   // length bytes at offset, through the codec
constexpr uint8_t kChdEntryUncompressed = 2; // hunk bytes at offset
constexpr uint8_t kChdEntryMini = 3;         // the 8-byte offset repeated over the hunk
constexpr uint8_t kChdEntrySelfHunk = 4;     // copy of the hunk numbered by the offset
constexpr uint8_t kChdEntryParentHunk = 5;   // hunk of the parent numbered by the offset
constexpr uint8_t kChdEntryNoCrc = 0x10;

// Metadata tags.
constexpr uint32_t kChdHardDiskMetadataTag = MakeChdTag('G', 'D', 'D', 'D');

struct ChdHeader {
    uint32_t length;
    uint32_t version;
    uint32_t flags;
    uint32_t compression;
    uint32_t hunkBytes;
    uint32_t totalHunks;
    uint64_t logicalBytes;
    uint64_t metadataOffset;
    uint8_t md5[16];
    uint8_t parentMd5[16];
    uint8_t sha1[20];
    uint8_t rawSha1[20];
    uint8_t parentSha1[20];
    // Versions 1 and 2 only; zero for 3 and 4.
    uint32_t cylinders;
    uint32_t sectors;
    uint32_t heads;
    uint32_t hunkSize; // sectors per hunk
};

struct ChdMapEntry {
    uint64_t offset;
    uint32_t crc;
    uint32_t length;
    uint8_t flags;
};

struct ChdFile;

// One row of ChdCodecTable.
struct ChdCodec {
    uint32_t compression;
    const char* name;
    bool lossy;
    ChdError (*init)(ChdFile* chd);
    void (*free)(ChdFile* chd);
    ChdError (*decompress)(ChdFile* chd, uint32_t compressedLength, uint8_t* hunk);
};

extern const ChdCodec ChdCodecTable[4];

// One open CHD; valid while cookie holds kChdCookie.
struct ChdFile {
    uint32_t cookie = 0;
    FileStream* stream = nullptr;
    bool ownsStream = false; // opened by name: closing closes the stream
    ChdHeader header{};
    ChdFile* parent = nullptr; // borrowed
    std::unique_ptr<ChdMapEntry[]> map;
    std::unique_ptr<uint8_t[]> compressed; // hunk bytes that compressed data is read into
    const ChdCodec* codec = nullptr;
    void* codecData = nullptr;      // owned by the codec
    uint64_t hunksDecompressed = 0; // codec runs, for callers that check their caching
};

// A metadata entry found by FindChdMetadata.
struct ChdMetadataEntry {
    uint64_t offset;     // of its 16-byte header
    uint64_t prevOffset; // of the entry before it, 0 for the first
    uint32_t length;
    uint32_t tag;
    uint8_t flags;
};

// Opens the file (mode kChdOpenRead or kChdOpenReadWrite) and reads it as a CHD; the CHD owns
// the stream. Any failure to open the file answers FileNotFound.
ChdError OpenChdFile(const char* path, int mode, ChdFile* parent, ChdFile** chd);
// Reads a CHD from an open stream, which the caller keeps owning.
ChdError OpenChdOnStream(FileStream* stream, int mode, ChdFile* parent, ChdFile** chd);
// Frees the CHD; does nothing unless its cookie is valid.
void CloseChdFile(ChdFile* chd);
// The header, or null for an invalid handle.
const ChdHeader* GetChdHeader(const ChdFile* chd);
// Reads hunk number `hunk` (hunk bytes) into the destination.
ChdError ReadChdHunk(ChdFile* chd, uint32_t hunk, void* destination);
// Copies the index-th (from 0) metadata entry with the tag (0 matches any) and reports its
// length, tag and flags (each out optional). Versions 1 and 2 answer the drive geometry
// text for the first "GDDD" entry.
ChdError GetChdMetadata(ChdFile* chd, uint32_t tag, uint32_t index, void* buffer,
                        uint32_t bufferLength, uint32_t* length, uint32_t* foundTag,
                        uint8_t* flags);
ChdError FindChdMetadata(ChdFile* chd, uint32_t tag, uint32_t index, ChdMetadataEntry* entry);

ChdError ReadChdHeader(FileStream* stream, ChdHeader* header);
ChdError ValidateChdHeader(const ChdHeader* header);
