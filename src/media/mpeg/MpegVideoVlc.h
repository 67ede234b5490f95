#pragma once
// Lookup tables for the variable length codes of MPEG-1 video, built once from the code lists
// of MpegVideoTables and shared read-only by every decoder. A lookup takes the next 32 bits of
// the stream and gives the code's entry with its length.

#include <cstddef>
#include <cstdint>
#include <vector>

struct VideoVlcEntry {
    int16_t value;  // the decoded value; a DCT coefficient's signed level; a link's sub-table
    uint8_t run;    // DCT run; a link's sub-table width in bits
    uint8_t length; // bits of the code (sign included for DCT coefficients); 0 for no code
    uint8_t kind;   // kNormal, kEndOfBlock, kEscape or kLink
};

class CVideoVlcTable {
  public:
    static constexpr uint8_t kNormal = 0;
    static constexpr uint8_t kEndOfBlock = 1;
    static constexpr uint8_t kEscape = 2;
    static constexpr uint8_t kLink = 3;

    struct Code {
        uint32_t bits; // right-aligned
        int length;
        VideoVlcEntry entry; // length is set from the code
    };

    // The codes must be prefix-free; codes longer than rootBits go to sub-tables.
    CVideoVlcTable(const std::vector<Code>& codes, int rootBits);

    const VideoVlcEntry& Lookup(uint32_t next32) const {
        const VideoVlcEntry& root = m_entries[next32 >> (32 - m_rootBits)];
        if (root.kind != kLink)
            return root;
        const uint32_t rest = (next32 << m_rootBits) >> (32 - root.run);
        return m_entries[static_cast<uint32_t>(root.value) + rest];
    }

  private:
    int m_rootBits;
    std::vector<VideoVlcEntry> m_entries;
};

// The tables of one decoder kind.
struct VideoVlcTables {
    CVideoVlcTable addressIncrement;
    CVideoVlcTable macroblockType[4]; // by picture type I, P, B, D
    CVideoVlcTable codedBlockPattern;
    CVideoVlcTable motionCode;
    CVideoVlcTable dcSizeLuminance;
    CVideoVlcTable dcSizeChrominance;
    CVideoVlcTable dctCoeffNext; // codes of dct_coeff_next, each with its sign bit

    VideoVlcTables();
};

// Built at the first call.
const VideoVlcTables& GetVideoVlcTables();

// A code written as the standard prints it ("0000 0101 11", a DCT coefficient's "0100 s"): its
// bits right-aligned, its length and whether a sign bit follows; false for a text that is no
// code.
bool ParseVlcBits(const char* text, uint32_t* bits, int* length, bool* sign);
