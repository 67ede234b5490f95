/*
 * Opens a disc or drive image, checks its header and hunk map before use, then serves hunks and
 * metadata by number. Opening goes through header, validation, write and parent checks, map,
 * compressed buffer and last the codec, with one error value that stops the later steps. A hunk
 * read takes its map entry and then decompresses, reads raw bytes, repeats a pattern or follows a
 * reference, within the file or into the parent. Reads of one CHD share its stream position,
 * compressed buffer and codec state, so they must not overlap.
 */
#include "storage/ChdFile.h"

#include "storage/AvCodec.h"
#include "storage/ByteOrder.h"
#include "storage/ChdZlibCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr char kMapEndMarker[16] = "EndOfListCookie"; // with its NUL, 16 bytes
constexpr uint32_t kMapBatchEntries = 512;
constexpr uint32_t kMetadataHeaderBytes = 16;

bool IsZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

bool IsValid(const ChdFile* chd) { return chd != nullptr && chd->cookie == kChdCookie; }

// Reads exactly count bytes at the offset; false on a short read.
bool ReadAt(FileStream* stream, uint64_t offset, void* buffer, uint32_t count) {
    // SeekFileStream takes a signed offset: 2^63 or more would turn negative in the cast, so it
    // fails here first.
    if (offset > static_cast<uint64_t>(INT64_MAX) ||
        SeekFileStream(stream, static_cast<int64_t>(offset), kSeekSet) != 0) {
        return false;
    }
    return ReadFileStream(stream, buffer, count) == count;
}

// Also the way out of a failed open, so codec may still be null. The codec releases codecData
// while chd still exists; the map and the compressed buffer go with delete. The stream and the
// parent are left to their owners.
void FreeChd(ChdFile* chd) {
    if (chd->codec != nullptr && chd->codec->free != nullptr) {
        chd->codec->free(chd);
    }
    chd->cookie = 0;
    delete chd;
}

ChdError ReadChdMap(ChdFile* chd) {
    const ChdHeader& header = chd->header;
    // Versions 1 and 2 pack an entry into 8 bytes. With 1000 hunks a version 4 map ends at 108 +
    // 1001 * 16 = 16124, the extra entry being the end marker.
    const uint32_t entryBytes = header.version <= 2 ? 8 : 16;
    // The map and its end marker must fit in the file before room is made for them: a damaged
    // hunk count must not ask for gigabytes.
    const uint64_t mapEnd =
        header.length + (static_cast<uint64_t>(header.totalHunks) + 1) * entryBytes;
    if (mapEnd > static_cast<uint64_t>(GetFileStreamSize(chd->stream))) {
        return ChdError::InvalidFile;
    }
    chd->map.reset(new (std::nothrow) ChdMapEntry[header.totalHunks]);
    if (!chd->map) {
        return ChdError::OutOfMemory;
    }
    uint8_t raw[kMapBatchEntries * 16];
    uint64_t maxEnd = 0;
    uint64_t offset = header.length;
    for (uint32_t first = 0; first < header.totalHunks; first += kMapBatchEntries) {
        const uint32_t count = std::min(kMapBatchEntries, header.totalHunks - first);
        if (!ReadAt(chd->stream, offset, raw, count * entryBytes)) {
            chd->map.reset();
            return ChdError::ReadError;
        }
        offset += static_cast<uint64_t>(count) * entryBytes;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* p = raw + i * entryBytes;
            ChdMapEntry& entry = chd->map[first + i];
            if (header.version <= 2) {
                const uint64_t value = GetBig64(p);
                // The low 44 bits are the offset and the high 20 bits the length:
                // 0x0010000000001234 is 0x100 bytes at 0x1234. These versions store no type, so a
                // length equal to the hunk bytes is what marks raw data.
                entry.offset = value & ((uint64_t{1} << 44) - 1);
                entry.length = static_cast<uint32_t>(value >> 44);
                entry.crc = 0;
                entry.flags =
                    static_cast<uint8_t>((entry.length == header.hunkBytes ? kChdEntryUncompressed
                                                                           : kChdEntryCompressed) |
                                         kChdEntryNoCrc);
            } else {
                entry.offset = GetBig64(p);
                entry.crc = GetBig32(p + 8);
                entry.length = GetBig16(p + 12) | static_cast<uint32_t>(p[14]) << 16;
                entry.flags = p[15];
            }
            // Each data entry must lie in the file by the size it is read with: its length
            // when compressed, the hunk bytes when stored raw (whatever its length field says).
            const uint8_t type = entry.flags & kChdEntryTypeMask;
            if (type == kChdEntryCompressed || type == kChdEntryUncompressed) {
                const uint64_t size =
                    type == kChdEntryUncompressed ? header.hunkBytes : uint64_t{entry.length};
                uint64_t end = 0;
                // An offset near the top of 64 bits would wrap to a small end and slip under the
                // size comparison after the loop.
                if (__builtin_add_overflow(entry.offset, size, &end)) {
                    chd->map.reset();
                    return ChdError::InvalidFile;
                }
                maxEnd = std::max(maxEnd, end);
            }
        }
    }
    uint8_t marker[16];
    // The marker is as long as an entry, so versions 1 and 2 compare just its first 8 bytes,
    // "EndOfLis".
    if (!ReadAt(chd->stream, offset, marker, entryBytes) ||
        std::memcmp(marker, kMapEndMarker, entryBytes) != 0 ||
        maxEnd > static_cast<uint64_t>(GetFileStreamSize(chd->stream))) {
        chd->map.reset();
        return ChdError::InvalidFile;
    }
    return ChdError::None;
}

// Follows self copies by looping with a new hunk number and parent references by recursion, until
// an entry yields bytes. The destination must hold the hunk bytes; after an error it may be partly
// written.
ChdError ReadChdHunkEntry(ChdFile* chd, uint32_t hunk, uint8_t* destination) {
    const ChdHeader& header = chd->header;
    // A copy chain longer than the hunk count must loop.
    for (uint32_t copies = 0;; ++copies) {
        if (hunk >= header.totalHunks) {
            return ChdError::HunkOutOfRange;
        }
        const ChdMapEntry& entry = chd->map[hunk];
        switch (entry.flags & kChdEntryTypeMask) {
        case kChdEntryCompressed:
            // The compressed buffer holds hunk bytes; real files store such hunks raw.
            if (entry.length > header.hunkBytes || chd->codec->decompress == nullptr) {
                return ChdError::InvalidData;
            }
            if (!ReadAt(chd->stream, entry.offset, chd->compressed.get(), entry.length)) {
                return ChdError::ReadError;
            }
            ++chd->hunksDecompressed;
            return chd->codec->decompress(chd, entry.length, destination);
        case kChdEntryUncompressed:
            return ReadAt(chd->stream, entry.offset, destination, header.hunkBytes)
                       ? ChdError::None
                       : ChdError::ReadError;
        case kChdEntryMini:
            // The offset is written most significant byte first, then each byte copies the one 8
            // before it: 0x0102030405060708 gives 01 02 ... 08 01 02. A hunk size that is no
            // multiple of 8 ends inside the pattern.
            for (uint32_t i = 0; i < header.hunkBytes; ++i) {
                destination[i] =
                    i < 8 ? static_cast<uint8_t>(entry.offset >> (56 - 8 * i)) : destination[i - 8];
            }
            return ChdError::None;
        case kChdEntrySelfHunk:
            // copies is the number of hops already made: with 3 hunks a chain without a loop needs
            // at most 2, and the fourth self copy met is refused.
            if (copies >= header.totalHunks) {
                return ChdError::InvalidData;
            }
            // Compared in 64 bits before the cast, which would turn 0x100000000 into hunk 0.
            if (entry.offset >= header.totalHunks) {
                return ChdError::HunkOutOfRange;
            }
            hunk = static_cast<uint32_t>(entry.offset);
            continue;
        case kChdEntryParentHunk:
            if (chd->parent == nullptr) {
                return ChdError::RequiresParent;
            }
            if (entry.offset >= chd->parent->header.totalHunks) {
                return ChdError::HunkOutOfRange;
            }
            // The parent reads through its own stream, buffer and codec. OpenChdOnStream has
            // checked that both files have the same hunk bytes, so the destination is large
            // enough.
            return ReadChdHunkEntry(chd->parent, static_cast<uint32_t>(entry.offset), destination);
        default:
            return ChdError::InvalidData; // never leave the destination stale as a success
        }
    }
}

} // namespace

// ValidateChdHeader accepts just the compression codes listed here, and OpenChdOnStream keeps a
// pointer to the matching row. The null functions of "none" mean that there is no state to make or
// free and that a compressed map entry is refused.
const ChdCodec ChdCodecTable[4] = {
    {kChdCompressionNone,     "none",  false, nullptr,       nullptr,       nullptr            },
    {kChdCompressionZlib,     "zlib",  false, ZlibCodecInit, ZlibCodecFree, ZlibCodecDecompress},
    {kChdCompressionZlibPlus, "zlib+", false, ZlibCodecInit, ZlibCodecFree, ZlibCodecDecompress},
    {kChdCompressionAv,       "A/V",   true,  AvCodecInit,   AvCodecFree,   AvCodecDecompress  },
};

const char* ChdErrorString(ChdError error) {
    // Indexed by the value of ChdError, so the order must follow the enum: 13 is HunkOutOfRange
    // and "hunk out of range". A new enum value needs its text at the same place.
    static const char* const kTexts[] = {
        "no error",
        "no drive interface",
        "out of memory",
        "invalid file",
        "invalid parameter",
        "invalid data",
        "file not found",
        "requires parent",
        "file not writeable",
        "read error",
        "write error",
        "codec error",
        "invalid parent",
        "hunk out of range",
        "decompression error",
        "compression error",
        "can't create file",
        "can't verify file",
        "operation not supported",
        "can't find metadata",
        "invalid metadata size",
        "unsupported CHD version",
        "incomplete verify",
        "invalid metadata",
        "invalid state",
        "operation pending",
        "no async operation in progress",
        "unsupported format",
    };
    const uint32_t index = static_cast<uint32_t>(error);
    return index < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[index] : "undocumented error";
}

// Reads in two steps because the length depends on the version: the first 16 bytes hold signature,
// length and version, and the rest follows once those agree. The other fields are decoded here and
// judged by ValidateChdHeader.
ChdError ReadChdHeader(FileStream* stream, ChdHeader* header) {
    if (header == nullptr) {
        return ChdError::InvalidParameter;
    }
    if (stream == nullptr) {
        return ChdError::InvalidFile;
    }
    uint8_t raw[120] = {};
    if (!ReadAt(stream, 0, raw, 16)) {
        return ChdError::ReadError;
    }
    if (std::memcmp(raw, kChdSignature, sizeof(kChdSignature)) != 0) {
        return ChdError::InvalidData;
    }
    *header = ChdHeader{};
    header->length = GetBig32(raw + 8);
    header->version = GetBig32(raw + 12);
    if (header->version == 0 || header->version > kChdMaxVersion) {
        return ChdError::UnsupportedVersion;
    }
    if (header->length != kChdHeaderBytes[header->version]) {
        return ChdError::InvalidData;
    }
    if (!ReadAt(stream, 16, raw + 16, header->length - 16)) {
        return ChdError::ReadError;
    }
    header->flags = GetBig32(raw + 16);
    header->compression = GetBig32(raw + 20);
    switch (header->version) {
    case 1:
    case 2: {
        header->hunkSize = GetBig32(raw + 24);
        header->totalHunks = GetBig32(raw + 28);
        header->cylinders = GetBig32(raw + 32);
        header->heads = GetBig32(raw + 36);
        header->sectors = GetBig32(raw + 40);
        std::memcpy(header->md5, raw + 44, 16);
        std::memcpy(header->parentMd5, raw + 60, 16);
        const uint64_t sectorBytes = header->version == 1 ? kChdV1SectorBytes : GetBig32(raw + 76);
        // Products of 32-bit fields: computed in 64 bits, and refused when they do not fit.
        const uint64_t hunkBytes = header->hunkSize * sectorBytes;
        // 8388608 sectors of 512 bytes make 2^32, which a plain cast would turn into 0. The
        // clamped value is above kChdMaxHunkBytes, so ValidateChdHeader refuses it.
        header->hunkBytes = static_cast<uint32_t>(std::min<uint64_t>(hunkBytes, UINT32_MAX));
        uint64_t logical = sectorBytes;
        for (const uint64_t factor :
             {uint64_t{header->cylinders}, uint64_t{header->heads}, uint64_t{header->sectors}}) {
            if (__builtin_mul_overflow(logical, factor, &logical)) {
                // Once here, the product stays at the maximum for further nonzero factors, which
                // is more than the hunks can hold. A zero factor makes it 0, but ValidateChdHeader
                // refuses zero geometry.
                logical = UINT64_MAX;
            }
        }
        header->logicalBytes = logical;
        break;
    }
    case 3:
        header->totalHunks = GetBig32(raw + 24);
        header->logicalBytes = GetBig64(raw + 28);
        header->metadataOffset = GetBig64(raw + 36);
        std::memcpy(header->md5, raw + 44, 16);
        std::memcpy(header->parentMd5, raw + 60, 16);
        header->hunkBytes = GetBig32(raw + 76);
        std::memcpy(header->sha1, raw + 80, 20);
        std::memcpy(header->parentSha1, raw + 100, 20);
        break;
    default:
        // Only version 4 gets here. It has no MD5 fields, so md5 and parentMd5 stay zero and the
        // parent is matched by SHA-1.
        header->totalHunks = GetBig32(raw + 24);
        header->logicalBytes = GetBig64(raw + 28);
        header->metadataOffset = GetBig64(raw + 36);
        header->hunkBytes = GetBig32(raw + 44);
        std::memcpy(header->sha1, raw + 48, 20);
        std::memcpy(header->parentSha1, raw + 68, 20);
        std::memcpy(header->rawSha1, raw + 88, 20);
        break;
    }
    return ChdError::None;
}

ChdError ValidateChdHeader(const ChdHeader* header) {
    if (header->version == 0 || header->version > kChdMaxVersion) {
        return ChdError::UnsupportedVersion;
    }
    const bool known =
        std::any_of(std::begin(ChdCodecTable), std::end(ChdCodecTable),
                    [&](const ChdCodec& c) { return c.compression == header->compression; });
    const bool geometry = header->version <= 2;
    const bool anyGeometry = header->cylinders != 0 || header->sectors != 0 || header->heads != 0 ||
                             header->hunkSize != 0;
    const bool allGeometry = header->cylinders != 0 && header->sectors != 0 && header->heads != 0 &&
                             header->hunkSize != 0;
    // A file that says it has a parent must name it by at least one hash. Versions 1 and 2 need
    // the four geometry fields nonzero, since GetChdMetadata divides by hunkSize; versions 3 and 4
    // need them zero.
    if (header->length != kChdHeaderBytes[header->version] ||
        (header->flags & ~(kChdFlagHasParent | kChdFlagWriteable)) != 0 || !known ||
        header->hunkBytes == 0 || header->hunkBytes >= kChdMaxHunkBytes ||
        header->totalHunks == 0 ||
        ((header->flags & kChdFlagHasParent) != 0 && IsZero(header->parentMd5, 16) &&
         IsZero(header->parentSha1, 20)) ||
        (!geometry && anyGeometry) || (geometry && !allGeometry)) {
        return ChdError::InvalidParameter;
    }
    // The drive the geometry describes must fit in the hunks.
    if (geometry &&
        header->logicalBytes > static_cast<uint64_t>(header->totalHunks) * header->hunkBytes) {
        // For example, 615 cylinders, 4 heads and 17 sectors of 512 bytes need 21411840 bytes, and
        // 5227 hunks of 4096 bytes hold 21409792. With 5228 hunks the header passes, the last one
        // being half used.
        return ChdError::InvalidParameter;
    }
    return ChdError::None;
}

// The steps run while error stays None, and a failure in one of them ends in FreeChd, so out is
// set just for a complete CHD. The stream is not closed on failure. The parent is borrowed and
// must stay open as long as this CHD.
ChdError OpenChdOnStream(FileStream* stream, int mode, ChdFile* parent, ChdFile** out) {
    *out = nullptr;
    if (stream == nullptr || (parent != nullptr && !IsValid(parent))) {
        return ChdError::InvalidParameter;
    }
    ChdFile* chd = new (std::nothrow) ChdFile{};
    if (chd == nullptr) {
        return ChdError::OutOfMemory;
    }
    chd->cookie = kChdCookie;
    chd->stream = stream;
    chd->parent = parent;

    ChdHeader& header = chd->header;
    ChdError error = ReadChdHeader(stream, &header);
    if (error == ChdError::None) {
        error = ValidateChdHeader(&header);
    }
    if (error == ChdError::None && mode == kChdOpenReadWrite) {
        if ((header.flags & kChdFlagWriteable) == 0) {
            error = ChdError::FileNotWriteable;
        } else if (header.version < 4) {
            error = ChdError::UnsupportedVersion;
        }
    }
    // A given parent is checked even when the header does not ask for one. Each kind of hash
    // counts only when both files have it, so without a common hash equal hunk bytes are enough.
    if (error == ChdError::None && parent != nullptr) {
        const ChdHeader& p = parent->header;
        if ((!IsZero(header.parentMd5, 16) && !IsZero(p.md5, 16) &&
             std::memcmp(header.parentMd5, p.md5, 16) != 0) ||
            (!IsZero(header.parentSha1, 20) && !IsZero(p.sha1, 20) &&
             std::memcmp(header.parentSha1, p.sha1, 20) != 0) ||
            p.hunkBytes != header.hunkBytes) { // parent hunks are read into our hunk buffers
            error = ChdError::InvalidParent;
        }
    } else if (error == ChdError::None && (header.flags & kChdFlagHasParent) != 0) {
        error = ChdError::RequiresParent;
    }
    if (error == ChdError::None) {
        error = ReadChdMap(chd);
    }
    if (error == ChdError::None) {
        chd->compressed.reset(new (std::nothrow) uint8_t[header.hunkBytes]);
        if (!chd->compressed) {
            error = ChdError::OutOfMemory;
        }
    }
    if (error == ChdError::None) {
        for (const ChdCodec& codec : ChdCodecTable) {
            if (codec.compression == header.compression) {
                // Set before init runs, so FreeChd calls the codec's free after a failed init too;
                // free must cope with half-made state.
                chd->codec = &codec;
            }
        }
        if (chd->codec == nullptr) {
            error = ChdError::UnsupportedFormat;
        } else if (chd->codec->init != nullptr) {
            error = chd->codec->init(chd);
        }
    }
    if (error != ChdError::None) {
        FreeChd(chd);
        return error;
    }
    *out = chd;
    return ChdError::None;
}

ChdError OpenChdFile(const char* path, int mode, ChdFile* parent, ChdFile** out) {
    *out = nullptr;
    if (mode != kChdOpenRead && mode != kChdOpenReadWrite) {
        return ChdError::InvalidParameter;
    }
    FileStream* stream = nullptr;
    const uint32_t flags = mode == kChdOpenRead ? kOpenRead : kOpenRead | kOpenWrite;
    if (OpenFileStream(path, flags, &stream) != FileError::None) {
        return ChdError::FileNotFound;
    }
    // On failure the stream still belongs to this function and is closed below. ownsStream is set
    // only after success, so FreeChd and this path do not both deal with it.
    const ChdError error = OpenChdOnStream(stream, mode, parent, out);
    if (error != ChdError::None) {
        CloseFileStream(stream);
        return error;
    }
    (*out)->ownsStream = true;
    return ChdError::None;
}

void CloseChdFile(ChdFile* chd) {
    if (!IsValid(chd)) {
        return;
    }
    // Taken out before FreeChd deletes chd. The stream is closed after the codec is freed; a
    // borrowed one stays open, and null is passed on instead.
    FileStream* stream = chd->ownsStream ? chd->stream : nullptr;
    FreeChd(chd);
    CloseFileStream(stream);
}

const ChdHeader* GetChdHeader(const ChdFile* chd) { return IsValid(chd) ? &chd->header : nullptr; }

ChdError ReadChdHunk(ChdFile* chd, uint32_t hunk, void* destination) {
    if (!IsValid(chd)) {
        return ChdError::InvalidParameter;
    }
    if (hunk >= chd->header.totalHunks) {
        return ChdError::HunkOutOfRange;
    }
    return ReadChdHunkEntry(chd, hunk, static_cast<uint8_t*>(destination));
}

// Walks the chain from the header's first offset; index counts just the entries that match the
// tag, so with tags X, Y, X, index 1 of X is the third entry. An offset of 0 ends the chain, and a
// header that cannot be read is answered the same way.
ChdError FindChdMetadata(ChdFile* chd, uint32_t tag, uint32_t index, ChdMetadataEntry* entry) {
    if (!IsValid(chd) || entry == nullptr) {
        return ChdError::InvalidParameter;
    }
    uint64_t offset = chd->header.metadataOffset;
    uint64_t previous = 0;
    // A chain that comes back to an entry loops. Brent's method finds that within about twice
    // the entries that lead into and around the loop, with no extra reads: the hop that meets
    // an offset kept from earlier, kept anew at doubling distances, has gone round.
    uint64_t kept = offset;
    uint64_t distance = 1;
    uint64_t hops = 0;
    while (offset != 0) {
        uint8_t raw[kMetadataHeaderBytes];
        if (!ReadAt(chd->stream, offset, raw, kMetadataHeaderBytes)) {
            return ChdError::MetadataNotFound;
        }
        const uint32_t entryTag = GetBig32(raw);
        if (tag == 0 || entryTag == tag) {
            if (index == 0) {
                entry->offset = offset;
                entry->prevOffset = previous;
                // One 32-bit word holds the flags in its top byte and the length below: 0x01000022
                // is flags 1 and 34 bytes.
                entry->length = GetBig32(raw + 4) & 0xFFFFFF;
                entry->tag = entryTag;
                entry->flags = raw[4];
                return ChdError::None;
            }
            --index;
        }
        previous = offset;
        offset = GetBig64(raw + 8);
        // In a chain A, B, C, B the first hop keeps B, the second reaches C and the third meets B
        // again. kept is nonzero whenever the loop body runs, so the closing 0 is not taken for a
        // loop.
        if (offset == kept) {
            return ChdError::InvalidMetadata;
        }
        if (++hops == distance) {
            kept = offset;
            distance *= 2;
            hops = 0;
        }
    }
    return ChdError::MetadataNotFound;
}

// Reports the full entry length even when the buffer is shorter, so a caller can see that the copy
// was cut. The out values are written only on success.
ChdError GetChdMetadata(ChdFile* chd, uint32_t tag, uint32_t index, void* buffer,
                        uint32_t bufferLength, uint32_t* length, uint32_t* foundTag,
                        uint8_t* flags) {
    if (!IsValid(chd)) {
        return ChdError::InvalidParameter;
    }
    auto report = [&](uint32_t entryLength, uint32_t entryTag, uint8_t entryFlags) {
        if (length != nullptr)
            *length = entryLength;
        if (foundTag != nullptr)
            *foundTag = entryTag;
        if (flags != nullptr)
            *flags = entryFlags;
        return ChdError::None;
    };
    ChdMetadataEntry entry{};
    const ChdError error = FindChdMetadata(chd, tag, index, &entry);
    if (error == ChdError::None) {
        const uint32_t count = std::min(bufferLength, entry.length);
        if (!ReadAt(chd->stream, entry.offset + kMetadataHeaderBytes, buffer, count)) {
            return ChdError::ReadError;
        }
        return report(entry.length, entry.tag, entry.flags);
    }
    const ChdHeader& header = chd->header;
    // Headers of versions 1 and 2 give no metadata offset, so the search ends at once and the
    // geometry stands in as their single entry, also for tag 0.
    if (error == ChdError::MetadataNotFound && header.version <= 2 &&
        (tag == kChdHardDiskMetadataTag || tag == 0) && index == 0) {
        char text[96];
        const int written =
            std::snprintf(text, sizeof(text), "CYLS:%u,HEADS:%u,SECS:%u,BPS:%u", header.cylinders,
                          header.heads, header.sectors, header.hunkBytes / header.hunkSize);
        // The NUL counts: "CYLS:615,HEADS:4,SECS:17,BPS:512" has 32 characters and is reported as
        // 33. A shorter buffer gets the text without its NUL.
        const uint32_t textLength = static_cast<uint32_t>(written) + 1;
        if (bufferLength > 0) {
            std::memcpy(buffer, text, std::min(bufferLength, textLength));
        }
        return report(textLength, kChdHardDiskMetadataTag, 0);
    }
    return error;
}
