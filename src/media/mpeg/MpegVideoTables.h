#pragma once
// The tables of MPEG-1 video (ISO/IEC 11172-2) as the standard prints them: variable length
// codes as bit strings, first bit first (blanks only group the bits).

#include <cstdint>

// One code of a table and what it stands for.
struct VideoVlcCode {
    const char* code;
    int value;
};

// Macroblock type flags.
constexpr int kMbIntra = 1;
constexpr int kMbPattern = 2;
constexpr int kMbBackward = 4;
constexpr int kMbForward = 8;
constexpr int kMbQuant = 16;

// The two address increment codes that are no increment.
constexpr int kAddressStuffing = 34;
constexpr int kAddressEscape = 35;

extern const VideoVlcCode kMacroblockAddressIncrementCodes[35];
extern const VideoVlcCode kMacroblockTypeICodes[2];
extern const VideoVlcCode kMacroblockTypePCodes[7];
extern const VideoVlcCode kMacroblockTypeBCodes[11];
extern const VideoVlcCode kMacroblockTypeDCodes[1];
extern const VideoVlcCode kCodedBlockPatternCodes[63];
extern const VideoVlcCode kMotionCodes[33];
extern const VideoVlcCode kDcSizeLuminanceCodes[9];
extern const VideoVlcCode kDcSizeChrominanceCodes[9];

// DCT coefficient codes; every coefficient code is followed by the sign bit of its level.
enum class DctCodeKind : uint8_t { Coeff, EndOfBlock, Escape };
enum class DctCodeUse : uint8_t { First, Next, Both };
struct VideoDctCode {
    const char* code;
    int run;
    int level;
    DctCodeKind kind;
    DctCodeUse use;
};
extern const VideoDctCode kDctCoeffCodes[114];

// Natural index (8 x row + column) of each zigzag scan position.
extern const uint8_t kZigzagScan[64];
// The default intra quantiser matrix in natural order (the non-intra default is 16).
extern const uint8_t kDefaultIntraMatrix[64];
// Picture rates in thousandths of a hertz by picture rate code; 0 for the forbidden code 0,
// -1 for the reserved codes 9 to 15.
extern const int kPictureRates[16];
