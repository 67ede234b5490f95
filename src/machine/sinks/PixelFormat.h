#pragma once
// Host pixel formats: a 32-bit key that says how a video sink stores its pixels, and the
// descriptor derived from it (bit position, width and mask of every colour channel). The
// renderer picks its line combiner by the key; sinks compare and copy descriptors.

#include <cstdint>
#include <string>
#include <type_traits>

// Bit fields of the key, from the top: 31 byte units, 30 least significant byte first,
// 29 indexed, 28-24 pixel size, 23-16 channels present (T Y U V A R G B; B stands for the
// index channel of indexed formats), then four position nibbles (T/A, Y/R, U/G, V/B).
using PixelFormatWord = uint32_t;

namespace PixelFormatBits {
constexpr PixelFormatWord kByteUnits = 0x80000000u;
constexpr PixelFormatWord kLsbFirst = 0x40000000u;
constexpr PixelFormatWord kIndexed = 0x20000000u;
constexpr int kSizeShift = 24;
constexpr PixelFormatWord kSizeMask = 0x1F000000u;
constexpr int kChannelShift = 16;
constexpr PixelFormatWord kChannelMask = 0x00FF0000u;
} // namespace PixelFormatBits

// Channels in the order descriptors keep them ("TYUVARGBI"; X in a textual description marks
// unused bits and has no entry here).
enum class PixelChannel : uint8_t { T, Y, U, V, A, R, G, B, I };
constexpr int kPixelChannelCount = 9;
constexpr char kPixelChannelLetters[] = "TYUVARGBIX";

// A plain record, copied bytewise. Positions count from the pixel's least significant bit.
struct CPixelFormat {
    const char* name = nullptr; // static text of a named format, null otherwise
    PixelFormatWord word = 0;
    uint8_t size = 0; // bits per pixel
    bool byteUnits = false;
    bool lsbFirst = false;
    bool indexed = false;
    uint8_t positions[kPixelChannelCount] = {};
    uint8_t widths[kPixelChannelCount] = {}; // 0 = channel absent
    uint32_t masks[kPixelChannelCount] = {};

    // Fills every field from a key; name may be null.
    void Build(PixelFormatWord key, const char* formatName);
    // The named "YUV24" format.
    void SetYuv24();
    // Copies another descriptor (the empty format for null) and normalises it.
    void Assign(const CPixelFormat* other);
    // Recomputes the key from positions, widths and flags.
    void Normalize();

    int Position(PixelChannel c) const { return positions[static_cast<int>(c)]; }
    int Width(PixelChannel c) const { return widths[static_cast<int>(c)]; }
    uint32_t Mask(PixelChannel c) const { return masks[static_cast<int>(c)]; }
};
static_assert(std::is_trivially_copyable_v<CPixelFormat>, "descriptors are copied bytewise");
static_assert(sizeof(void*) != 8 || sizeof(CPixelFormat) == 72, "the 72-byte descriptor record");

constexpr int kNamedPixelFormatCount = 31;

// The named formats in search order (index 0 to 30), or null past the end.
const CPixelFormat* GetNamedPixelFormat(int index);
// The named format with this key or this name (exact), or null.
const CPixelFormat* FindNamedPixelFormat(PixelFormatWord word);
const CPixelFormat* FindNamedPixelFormat(const char* name);

// The descriptor of a key: a copy of the named format when one has the key, otherwise one built
// from the key with no name. Returned by value, so unnamed lookups own nothing on the heap.
CPixelFormat FindPixelFormat(PixelFormatWord word);

// Text of a key: the format's name when the key is named, else "$" and eight hex digits.
std::string FormatPixelFormatWord(PixelFormatWord word);
// Reads a key back from FormatPixelFormatWord's text (a name, or "$"/"0x" and hex digits).
// False for anything else; the word is left untouched then.
bool ParsePixelFormatWord(const char* text, PixelFormatWord& word);

// -1, 0 or 1. A null descriptor counts as the key 0. Keys with sizes on both sides compare as
// unsigned numbers; otherwise flags, size, channels and positions decide.
int ComparePixelFormats(const CPixelFormat* a, const CPixelFormat* b);
