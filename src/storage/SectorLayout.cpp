/*
 * Treats a sector layout as a set of bits, one per part of a CD sector, with the parts stored in
 * bit order. DetectLayout counts the leading sectors of a buffer that fit a layout, and
 * ConvertSector rebuilds one sector in another layout part by part. Both walk kParts for the sizes
 * and for the place of each part in ScrambleMask. Scrambling is an XOR, so the same mask applies
 * and removes it.
 */
#include "storage/SectorLayout.h"

#include <cstring>

namespace {

struct LayoutPart {
    uint32_t bytes;
    uint32_t rawPosition; // where a scrambled layout takes its mask bytes
};

// Parts in bit order. The form-1 parts sit where a mode-2 form-1 sector keeps them (the eight
// zero bytes exist only in mode 1, after its EDC); no detectable layout scrambles them.
constexpr LayoutPart kParts[kLayoutPartCount] = {
    {12,   0   },
    {4,    12  },
    {8,    16  },
    {2048, 24  },
    {4,    2072},
    {8,    2068},
    {276,  2076},
    {2324, 24  },
    {4,    2348},
    {96,   2352},
    {0,    0   },
};

// Sizes run from 2448 bytes (0x387: 12 + 4 + 8 + 2324 + 4 + 96) down to 2048 (0x008). That last
// layout has no part that DetectLayout checks, so it matches any data of sufficient length. The
// final 0 is an end mark outside kDetectableCount.
constexpr SectorLayout kDetectable[] = {
    0x387, 0x787, 0x187, 0x587, 0x186, 0x586, 0x184, 0x084, 0x00C, 0x008, 0,
};
constexpr int kDetectableCount = 10;
static_assert(sizeof(kDetectable) / sizeof(kDetectable[0]) == kDetectableCount + 1);

constexpr uint8_t kSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Subheader given to carried form-1 data: file 0, channel 0, submode data, coding 0.
constexpr uint8_t kForm1Subheader[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};

// The 15-bit shift register x^15 + x + 1 preset to 1, least significant bit first, over the
// 2340 bytes after the sync.
constexpr std::array<uint8_t, kRawFrameBytes> MakeScrambleMask() {
    // Bytes outside the loop stay zero, so the XOR leaves the sync and everything from
    // kRawSectorBytes on unchanged.
    std::array<uint8_t, kRawFrameBytes> mask{};
    uint32_t shift = 1;
    for (uint32_t i = 12; i < kRawSectorBytes; ++i) {
        uint8_t value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            value = static_cast<uint8_t>(value | ((shift & 1) << bit));
            // The bit fed back is the XOR of the two lowest bits and enters at bit 14. From the
            // preset 1, the first mask bytes are 0x01 and 0x80.
            const uint32_t feedback = (shift ^ (shift >> 1)) & 1;
            shift = (shift >> 1) | (feedback << 14);
        }
        mask[i] = value;
    }
    return mask;
}

// The limit is inclusive and also bounds the high digit; 0x1A fails on its low digit.
bool IsBcd(uint8_t value, uint8_t limit) { return value <= limit && (value & 0x0F) <= 9; }

// 42 becomes 0x42. From 100 on, the high digit leaves the decimal range: 100 gives 0xA0.
uint8_t ToBcd(uint32_t value) { return static_cast<uint8_t>((value / 10) * 16 + value % 10); }

} // namespace

const std::array<uint8_t, kRawFrameBytes> ScrambleMask = MakeScrambleMask();

// The last part has no bytes, so a scrambled layout is as long as its plain form: 0x387 and 0x787
// both give 2448 and share the name "CDI/2448".
uint32_t LayoutSize(SectorLayout layout) {
    uint32_t size = 0;
    for (int part = 0; part < kLayoutPartCount; ++part) {
        if ((layout & (1u << part)) != 0) {
            size += kParts[part].bytes;
        }
    }
    return size;
}

std::string LayoutName(SectorLayout layout) { return "CDI/" + std::to_string(LayoutSize(layout)); }

int GetLayoutCount() { return kDetectableCount; }

SectorLayout GetDetectableLayout(int index) {
    // Index 10 is allowed and yields the closing 0, the same answer as for an index out of range.
    return index >= 0 && index <= kDetectableCount ? kDetectable[index] : 0;
}

uint32_t DetectLayout(const uint8_t* buffer, SectorLayout layout, uint32_t byteCount) {
    const uint32_t size = LayoutSize(layout);
    if (size == 0) {
        return 0;
    }
    const bool scrambled = (layout & kLayoutScrambled) != 0;
    const uint8_t* mask = ScrambleMask.data();
    int firstMode = -1;
    uint32_t count = 0;
    // start never exceeds byteCount, so the subtraction cannot wrap. An incomplete last sector is
    // not counted: 6000 bytes hold two sectors of 2048.
    for (uint32_t start = 0; byteCount - start >= size; start += size, ++count) {
        const uint8_t* cursor = buffer + start;
        for (int part = 0; part < kLayoutPartCount; ++part) {
            if ((layout & (1u << part)) == 0) {
                continue;
            }
            // For a plain layout the mask is read from 0, where its first 12 bytes are zero, so
            // the XOR below merely copies the 4 or 8 bytes.
            const uint32_t maskAt = scrambled ? kParts[part].rawPosition : 0;
            if (part == 0 && std::memcmp(cursor, kSyncPattern, sizeof(kSyncPattern)) != 0) {
                return count;
            }
            if (part == 1) {
                uint8_t header[4];
                XorBytes(header, cursor, mask + maskAt, 4);
                if (!IsBcd(header[0], 0x99) || !IsBcd(header[1], 0x60) || !IsBcd(header[2], 0x75) ||
                    (header[3] != 1 && header[3] != 2)) {
                    return count;
                }
                // The first header sets the mode, and the count ends at a sector with another
                // mode.
                if (firstMode < 0) {
                    firstMode = header[3];
                } else if (header[3] != firstMode) {
                    return count;
                }
            }
            if (part == 2) {
                uint8_t subheader[8];
                XorBytes(subheader, cursor, mask + maskAt, 8);
                // The subheader is stored twice in a row, so its two halves must agree.
                if (std::memcmp(subheader, subheader + 4, 4) != 0) {
                    return count;
                }
            }
            cursor += kParts[part].bytes;
        }
    }
    return count;
}

int ConvertSector(uint8_t* destination, SectorLayout destinationLayout, const uint8_t* source,
                  SectorLayout sourceLayout, int32_t sector, int headerMode) {
    uint8_t header[4];
    const bool haveHeader = sector >= 0 && headerMode > 0;
    if (haveHeader) {
        const uint32_t s = static_cast<uint32_t>(sector);
        // Sector 4650 gives 01:02:00, as 4650 / 4500 = 1, 62 % 60 = 2 and 4650 % 75 = 0. No
        // 150-sector offset is added here, so the caller must include it if wanted.
        header[0] = ToBcd(s / 4500); // the minute is not limited to 99
        header[1] = ToBcd((s / 75) % 60);
        header[2] = ToBcd(s % 75);
        header[3] = static_cast<uint8_t>(headerMode);
    }
    const bool scramble =
        ((destinationLayout ^ sourceLayout) & kLayoutScrambled) != 0; // exactly one scrambled
    const bool destinationScrambled = (destinationLayout & kLayoutScrambled) != 0;
    // Form-1 user data carried into the form-2 data of a destination that lacks form-1 parts.
    const bool carryForm1 =
        (sourceLayout & kLayoutForm1Data) != 0 && (sourceLayout & kLayoutForm2Data) == 0 &&
        (destinationLayout & kLayoutForm2Data) != 0 && (destinationLayout & kLayoutForm1Data) == 0;
    const uint8_t* form1Source = nullptr;
    const uint8_t* mask = ScrambleMask.data();

    const uint8_t* in = source;
    uint8_t* out = destination;
    for (int part = 0; part < kLayoutPartCount; ++part) {
        const SectorLayout bit = 1u << part;
        const uint32_t bytes = kParts[part].bytes;
        const uint8_t* from = nullptr;
        // The input advances over parts the destination lacks too; otherwise the later parts would
        // be read from the wrong place.
        if ((sourceLayout & bit) != 0) {
            from = in;
            in += bytes;
            if (bit == kLayoutForm1Data) {
                form1Source = from;
            }
        }
        if ((destinationLayout & bit) == 0 || bytes == 0) {
            continue;
        }
        const uint8_t* partMask = mask + kParts[part].rawPosition;
        uint32_t filled = 0;           // leading bytes written from a source or fill data
        bool stored = from != nullptr; // the bytes come from the source sector
        if (from != nullptr) {
            filled = bytes;
        } else if (bit == kLayoutSync) {
            from = kSyncPattern;
            filled = bytes;
        } else if (bit == kLayoutHeader && haveHeader) {
            from = header;
            filled = bytes;
        } else if (bit == kLayoutSubheader && carryForm1) {
            from = kForm1Subheader;
            filled = bytes;
        } else if (bit == kLayoutForm2Data && carryForm1 && form1Source != nullptr) {
            // Form-1 data has the lower bit, so its address is already known here. Both data parts
            // start at raw position 24, so one mask range serves both. The 2048 bytes fill the
            // front of the 2324, and the other 276 are filled below.
            from = form1Source;
            filled = kParts[3].bytes;
            stored = true;
        }
        if (filled > 0) {
            // Stored bytes change form when exactly one side is scrambled; fill data is plain.
            if (stored ? scramble : destinationScrambled) {
                XorBytes(out, from, partMask, filled);
            } else if (out != from) {
                std::memmove(out, from, filled);
            }
        }
        if (filled < bytes) {
            if (destinationScrambled) {
                // A zero byte once scrambled equals its mask byte, so copying the mask writes
                // scrambled zeros.
                std::memcpy(out + filled, partMask + filled, bytes - filled);
            } else {
                std::memset(out + filled, 0, bytes - filled);
            }
        }
        out += bytes;
    }
    return 1;
}

// Works byte by byte from the front, so source and destination may be the same buffer.
void XorBytes(uint8_t* destination, const uint8_t* source, const uint8_t* mask, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        destination[i] = static_cast<uint8_t>(source[i] ^ mask[i]);
    }
}
