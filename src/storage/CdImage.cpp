/*
 * Reads CD sectors out of a CHD file by their frame number on the disc. OpenCdImage builds the
 * track table from the file's metadata, and each track gets two start frames, one counted without
 * padding and one as stored in the file. ReadCdSector has MapCdFrame turn a disc frame into a hunk
 * and a place inside it, then copies from the cached hunk. The cache holds a single hunk and is
 * shared by all reads of an image, so each read of another hunk replaces it.
 */
#include "storage/CdImage.h"

#include "storage/ByteOrder.h"
#include "storage/MetadataScanner.h"

#include <cstring>
#include <new>

namespace {

struct TrackTypeRow {
    const char* name;
    uint32_t dataSize;
};

// The row index is the CdTrackType value: the parsers cast one to the other, so rows must keep the
// order of the enum. The size is the number of data bytes ReadCdSector copies per frame.
constexpr TrackTypeRow kTrackTypes[] = {
    {"MODE1",          2048},
    {"MODE1_RAW",      2352},
    {"MODE2",          2336},
    {"MODE2_FORM1",    2048},
    {"MODE2_FORM2",    2324},
    {"MODE2_FORM_MIX", 2336},
    {"MODE2_RAW",      2352},
    {"AUDIO",          2352},
};

struct SubcodeTypeRow {
    const char* name;
    uint32_t size;
};

// Indexed by CdSubcodeType in the same way, so the order of the rows matters here too.
constexpr SubcodeTypeRow kSubcodeTypes[] = {
    {"RW",     96},
    {"RW_RAW", 96},
    {"NONE",   0 }
};

uint32_t Swap32(uint32_t v) { return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24; }

// Parses one text entry and works out the padding after its track. Only a complete entry with a
// known track type is accepted; the frame count may be zero.
ChdError ParseTrackText(const char* text, uint32_t expectedTrack, uint32_t framesPerHunk,
                        CdTrack* track) {
    int32_t number = 0;
    int32_t frames = 0;
    // Room for any word of the entry: a long name is an unknown one, not a damaged entry.
    char type[kCdTrackTextBytes + 1];
    char subtype[kCdTrackTextBytes + 1];
    CMetadataScanner scan(text);
    if (!scan.Literal("TRACK:") || !scan.Integer(&number) || !scan.Literal(" TYPE:") ||
        !scan.Word(type, sizeof(type)) || !scan.Literal(" SUBTYPE:") ||
        !scan.Word(subtype, sizeof(subtype)) || !scan.Literal(" FRAMES:") ||
        !scan.Integer(&frames)) {
        return ChdError::InvalidData;
    }
    // Tracks come in order, each once: entry n names track n + 1.
    if (number < 1 || number > static_cast<int32_t>(kCdMaxTracks) ||
        static_cast<uint32_t>(number) != expectedTrack || frames < 0) {
        return ChdError::InvalidData;
    }
    *track = CdTrack{};
    bool knownType = false;
    for (uint32_t i = 0; i < sizeof(kTrackTypes) / sizeof(kTrackTypes[0]); ++i) {
        if (std::strcmp(type, kTrackTypes[i].name) == 0) {
            track->type = static_cast<CdTrackType>(i);
            track->dataSize = kTrackTypes[i].dataSize;
            knownType = true;
        }
    }
    if (!knownType) {
        return ChdError::InvalidData;
    }
    // Unlike an unknown track type, an unknown subcode name is no error: the track counts as
    // having no subcode.
    track->subcodeType = CdSubcodeType::None;
    for (uint32_t i = 0; i < sizeof(kSubcodeTypes) / sizeof(kSubcodeTypes[0]); ++i) {
        if (std::strcmp(subtype, kSubcodeTypes[i].name) == 0) {
            track->subcodeType = static_cast<CdSubcodeType>(i);
            track->subcodeSize = kSubcodeTypes[i].size;
        }
    }
    track->frames = static_cast<uint32_t>(frames);
    // Text entries carry no padding count, so it is derived by rounding the track up to whole
    // hunks: 1002 frames at 8 per hunk become 1008, which leaves 6 padding frames.
    const uint64_t rounded =
        (uint64_t{track->frames} + framesPerHunk - 1) / framesPerHunk * framesPerHunk;
    track->paddingFrames = static_cast<uint32_t>(rounded - track->frames);
    return ChdError::None;
}

// Reads the binary table: a 32-bit track count, then 24 bytes per track.
ChdError ParseOldTrackTable(ChdFile* chd, CdToc* toc) {
    uint8_t raw[kCdOldMetadataBytes] = {};
    uint32_t length = 0;
    const ChdError error =
        GetChdMetadata(chd, kCdOldMetadataTag, 0, raw, sizeof(raw), &length, nullptr, nullptr);
    if (error != ChdError::None) {
        return error;
    }
    uint32_t count = GetLittle32(raw);
    // The count shows the byte order of the whole table. A big-endian 2 read as little-endian is
    // 0x02000000, far above kCdMaxTracks, so every value is then swapped. A count still too large
    // after the swap is refused.
    const bool swap = count > kCdMaxTracks; // stored big-endian
    if (swap) {
        count = Swap32(count);
    }
    if (count > kCdMaxTracks) {
        return ChdError::InvalidData;
    }
    // The count is limited by now, so the product cannot overflow. Two tracks need 4 + 48 = 52
    // bytes; without this check, records missing from a short table would be read as zeros.
    if (length < 4 + 24 * count) {
        return ChdError::InvalidMetadataSize;
    }
    toc->trackCount = count;
    for (uint32_t t = 0; t < count; ++t) {
        // The order is type, subcode type, data size, subcode size, frames, padding frames. The
        // padding is taken as stored here, not derived from the hunk size.
        uint32_t values[6];
        for (int v = 0; v < 6; ++v) {
            values[v] = GetLittle32(raw + 4 + 24 * t + 4 * v);
            if (swap) {
                values[v] = Swap32(values[v]);
            }
        }
        CdTrack& track = toc->tracks[t];
        track = CdTrack{};
        // The data size must be that of the type: a read of the type's data copies it, and a
        // shorter one would leave part of the sector unwritten.
        if (values[0] > static_cast<uint32_t>(CdTrackType::Audio) ||
            values[1] > static_cast<uint32_t>(CdSubcodeType::None) ||
            values[2] != kTrackTypes[values[0]].dataSize || values[3] > kCdMaxSubcodeBytes ||
            values[4] > INT32_MAX || values[5] > INT32_MAX) {
            return ChdError::InvalidData;
        }
        track.type = static_cast<CdTrackType>(values[0]);
        track.subcodeType = static_cast<CdSubcodeType>(values[1]);
        track.dataSize = values[2];
        track.subcodeSize = values[3];
        track.frames = values[4];
        track.paddingFrames = values[5];
    }
    return ChdError::None;
}

} // namespace

// Gives an empty string, not null, for a value outside the table, such as one that names no stored
// type.
const char* CdTrackTypeName(CdTrackType type) {
    const uint32_t index = static_cast<uint32_t>(type);
    return index < sizeof(kTrackTypes) / sizeof(kTrackTypes[0]) ? kTrackTypes[index].name : "";
}

// Prefers the text entries and turns to the binary table only when there is not a single one. On
// an error the toc may be left partly filled and must not be used.
ChdError ParseCdTrackTable(ChdFile* chd, CdToc* toc) {
    const ChdHeader* header = GetChdHeader(chd);
    if (header == nullptr || header->hunkBytes % kCdFrameBytes != 0) {
        return ChdError::InvalidParameter;
    }
    const uint32_t framesPerHunk = header->hunkBytes / kCdFrameBytes;
    *toc = CdToc{};
    for (uint32_t index = 0;; ++index) {
        char text[kCdTrackTextBytes + 1] = {};
        const ChdError found = GetChdMetadata(chd, kCdTrackMetadataTag, index, text,
                                              kCdTrackTextBytes, nullptr, nullptr, nullptr);
        // The table ends at the first missing entry; an entry that cannot be read, or a chain
        // that loops, leaves the table unknown rather than short.
        if (found == ChdError::MetadataNotFound) {
            break;
        }
        if (found != ChdError::None) {
            return found;
        }
        // Tested only once an entry was found, so a disc with exactly kCdMaxTracks tracks still
        // passes, and the slot after the last track stays free for the closing entry.
        if (index == kCdMaxTracks) {
            return ChdError::InvalidData; // a hundredth track
        }
        const ChdError error = ParseTrackText(text, index + 1, framesPerHunk, &toc->tracks[index]);
        if (error != ChdError::None) {
            return error;
        }
        ++toc->trackCount;
    }
    if (toc->trackCount == 0) {
        const ChdError error = ParseOldTrackTable(chd, toc);
        if (error != ChdError::None) {
            return error;
        }
    }
    // Logical frames leave the padding out, stored frames include it. If the first track has 1002
    // frames and 6 of padding, the second starts at logical frame 1002 and stored frame 1008.
    uint64_t logical = 0;
    uint64_t stored = 0;
    for (uint32_t t = 0; t < toc->trackCount; ++t) {
        CdTrack& track = toc->tracks[t];
        track.logicalStartFrame = static_cast<uint32_t>(logical);
        track.chdStartFrame = static_cast<uint32_t>(stored);
        logical += track.frames;
        stored += uint64_t{track.frames} + track.paddingFrames;
        // Checked after each track so that the next round's casts to 32 bits lose nothing; logical
        // never exceeds stored.
        if (stored > INT32_MAX) {
            return ChdError::InvalidData;
        }
    }
    // Every frame and padding frame the table names must lie in a hunk the file has: a table
    // that claims more would read hunks past the map and report a disc of that size.
    if (stored > uint64_t{header->totalHunks} * framesPerHunk) {
        return ChdError::HunkOutOfRange;
    }
    // A closing entry after the last track, whose logical start is the length of the disc.
    // MapCdFrame looks one entry ahead and needs it to find the end of the last track.
    CdTrack& end = toc->tracks[toc->trackCount];
    end = CdTrack{};
    end.logicalStartFrame = static_cast<uint32_t>(logical);
    end.chdStartFrame = static_cast<uint32_t>(stored);
    return ChdError::None;
}

CdImage* OpenCdImage(ChdFile* chd) {
    const ChdHeader* header = GetChdHeader(chd);
    if (header == nullptr || header->hunkBytes % kCdFrameBytes != 0) {
        return nullptr;
    }
    CdImage* cd = new (std::nothrow) CdImage{};
    if (cd == nullptr) {
        return nullptr;
    }
    cd->chd = chd;
    cd->framesPerHunk = header->hunkBytes / kCdFrameBytes;
    cd->cache.reset(new (std::nothrow) uint8_t[header->hunkBytes]);
    // ParseCdTrackTable works straight on the image's toc; if it fails, the whole image is dropped
    // and the caller gets null.
    if (!cd->cache || ParseCdTrackTable(chd, &cd->toc) != ChdError::None) {
        delete cd;
        return nullptr;
    }
    return cd;
}

void CloseCdImage(CdImage* cd) { delete cd; }

// The table lies inside the image, so the pointer is good only until CloseCdImage.
const CdToc* GetCdToc(const CdImage* cd) { return cd != nullptr ? &cd->toc : nullptr; }

// Finds the track and the place in the hunk, and leaves that hunk in cd->cache. Both results are
// already set when the hunk read fails, so only the return value tells whether the cache can be
// used.
ChdError MapCdFrame(CdImage* cd, uint32_t frame, uint32_t* trackIndex, uint32_t* frameInHunk) {
    if (cd == nullptr) {
        return ChdError::InvalidParameter;
    }
    // A frame past the last track belongs to no track and reads nothing.
    const CdToc& toc = cd->toc;
    uint32_t track = 0;
    // Stops at the first track whose successor starts after the frame. A track of zero frames
    // starts where its successor does and is passed over.
    while (track < toc.trackCount && toc.tracks[track + 1].logicalStartFrame <= frame) {
        ++track;
    }
    if (track == toc.trackCount) {
        return ChdError::HunkOutOfRange;
    }
    const CdTrack& info = toc.tracks[track];
    // Swaps the track's logical start for its stored one. With the second track at 1002 and 1008,
    // frame 1013 becomes 1019, which at 8 frames per hunk is frame 3 of hunk 127.
    const uint32_t chdFrame = frame - info.logicalStartFrame + info.chdStartFrame;
    const uint32_t hunk = chdFrame / cd->framesPerHunk;
    *trackIndex = track;
    *frameInHunk = chdFrame % cd->framesPerHunk;
    if (hunk != cd->cachedHunk) {
        // Forgets the cached hunk before the buffer is overwritten. Otherwise a failed read would
        // leave the old number on damaged contents, and a later request for that hunk would be
        // served from them.
        cd->cachedHunk = -1;
        const ChdError error = ReadChdHunk(cd->chd, hunk, cd->cache.get());
        if (error != ChdError::None) {
            return error;
        }
        cd->cachedHunk = hunk;
    }
    return ChdError::None;
}

// Copies one sector's data without its subcode. No type is converted: the request must name the
// track's own type or AsStored. The destination needs room for the track's dataSize, up to 2352
// bytes.
bool ReadCdSector(CdImage* cd, uint32_t frame, void* destination, CdTrackType requested) {
    uint32_t track = 0;
    uint32_t frameInHunk = 0;
    if (cd == nullptr || MapCdFrame(cd, frame, &track, &frameInHunk) != ChdError::None) {
        return false;
    }
    const CdTrack& info = cd->toc.tracks[track];
    if (requested != info.type && requested != CdTrackType::AsStored) {
        return false;
    }
    // Frames lie kCdFrameBytes apart in a hunk whatever the track type; only the first dataSize
    // bytes of one are copied.
    std::memcpy(destination, cd->cache.get() + static_cast<size_t>(frameInHunk) * kCdFrameBytes,
                info.dataSize);
    return true;
}
