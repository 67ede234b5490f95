// CD images stored in CHD files: each frame is 2448 bytes (sector data, then subcode), a
// whole number of frames per hunk, tracks described by "CHTR" (or the older "CHCD") metadata
// and padded to whole hunks. Frames are served through a one-hunk cache.
#pragma once

#include "storage/ChdFile.h"

#include <cstdint>
#include <memory>

enum class CdTrackType : uint32_t {
    Mode1 = 0,
    Mode1Raw = 1,
    Mode2 = 2,
    Mode2Form1 = 3,
    Mode2Form2 = 4,
    Mode2FormMix = 5,
    Mode2Raw = 6,
    Audio = 7,
    AsStored = 8, // in a read request: the data as the track stores it
};

enum class CdSubcodeType : uint32_t {
    Rw = 0,
    RwRaw = 1,
    None = 2,
};

constexpr uint32_t kCdMaxTracks = 99;
constexpr uint32_t kCdFrameBytes = 2448;
constexpr uint32_t kCdMaxSectorBytes = 2352;
constexpr uint32_t kCdMaxSubcodeBytes = 96;
constexpr uint32_t kCdTrackMetadataTag = MakeChdTag('C', 'H', 'T', 'R');
constexpr uint32_t kCdOldMetadataTag = MakeChdTag('C', 'H', 'C', 'D');
constexpr uint32_t kCdOldMetadataBytes = 4 + kCdMaxTracks * 24;
constexpr uint32_t kCdTrackTextBytes = 256;

struct CdTrack {
    CdTrackType type;
    CdSubcodeType subcodeType;
    uint32_t dataSize;
    uint32_t subcodeSize;
    uint32_t frames;
    uint32_t paddingFrames;     // added so that the track fills whole hunks
    uint32_t logicalStartFrame; // frames of the tracks before it
    uint32_t chdStartFrame;     // frames and padding of the tracks before it
};

struct CdToc {
    uint32_t trackCount;
    // The entry after the last track starts at the totals.
    CdTrack tracks[kCdMaxTracks + 1];
};

// Borrows the ChdFile, which must outlive it.
struct CdImage {
    ChdFile* chd = nullptr;
    CdToc toc{};
    uint32_t framesPerHunk = 0;
    int64_t cachedHunk = -1;
    std::unique_ptr<uint8_t[]> cache; // hunk bytes
};

// Null when the CHD is invalid, its hunks are no whole number of frames, the track table
// cannot be read or memory runs out.
CdImage* OpenCdImage(ChdFile* chd);
void CloseCdImage(CdImage* cd);
const CdToc* GetCdToc(const CdImage* cd);
// Copies the frame's data when the request is the track's type or AsStored.
bool ReadCdSector(CdImage* cd, uint32_t frame, void* destination, CdTrackType requested);
// Reads the track table and fills the start frames and the end entry. Refuses track numbers
// out of order, repeated or outside 1 to 99, negative frame counts or counts that do not fit,
// more than 99 tracks and totals that do not fit in 31 bits (InvalidData), and tables whose
// frames and padding need more hunks than the file has (HunkOutOfRange); an entry that cannot
// be read answers its error.
ChdError ParseCdTrackTable(ChdFile* chd, CdToc* toc);
// Finds the frame's track and its place in the hunk, and brings the hunk into the cache.
ChdError MapCdFrame(CdImage* cd, uint32_t frame, uint32_t* track, uint32_t* frameInHunk);
// Name of a track type in the metadata ("MODE2_RAW", ...); empty for other values.
const char* CdTrackTypeName(CdTrackType type);
