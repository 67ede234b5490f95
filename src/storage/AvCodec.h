// The "A/V" codec of CHD files: each hunk is one compressed audio/video frame, decoded into a
// "chav" frame (header, metadata, 16-bit big-endian samples per channel, a YUY 4:2:2 picture).
#pragma once

#include "storage/ChdFile.h"
#include "storage/Huffman.h"

#include <cstdint>
#include <memory>

enum class AvError : uint32_t {
    None = 0,
    InvalidData = 1,
    VideoTooLarge = 2, // picture larger than the decoder's maximum
    AudioTooLarge = 3, // more channels than the decoder's maximum
    MetadataTooLarge = 4,
};

constexpr uint32_t kAvMaxChannels = 4;
constexpr uint32_t kAvScratchBytesPerChannel = 131072;
constexpr uint32_t kAvCodeBits = 16;
constexpr uint32_t kAvFrameHeaderBytes = 12; // of a "chav" frame
constexpr uint32_t kAvMetadataTag = MakeChdTag('A', 'V', 'A', 'V');

struct AvDecoder {
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    uint32_t maxChannels = 0;
    std::unique_ptr<uint8_t[]> scratch; // kAvScratchBytesPerChannel per channel
    HuffmanContext* y = nullptr;
    HuffmanContext* cb = nullptr;
    HuffmanContext* cr = nullptr;
    HuffmanContext* audioHigh = nullptr;
    HuffmanContext* audioLow = nullptr;
};

// Null for more than kAvMaxChannels channels or when memory runs out.
AvDecoder* CreateAvDecoder(uint32_t maxWidth, uint32_t maxHeight, uint32_t maxChannels);
void FreeAvDecoder(AvDecoder* decoder);
// Decodes one compressed frame into a "chav" frame of at most destinationLength bytes.
AvError DecodeAvFrame(AvDecoder* decoder, const uint8_t* source, uint32_t length,
                      uint8_t* destination, uint32_t destinationLength);
// Size of a "chav" frame, or 0 when the buffer does not hold one.
uint32_t GetAvFrameSize(const uint8_t* frame, uint32_t length);

// The CHD codec entries.
ChdError AvCodecInit(ChdFile* chd);
void AvCodecFree(ChdFile* chd);
ChdError AvCodecDecompress(ChdFile* chd, uint32_t compressedLength, uint8_t* hunk);
// Builds the decoder from the "AVAV" metadata.
ChdError ConfigureAvCodec(ChdFile* chd);
