/*
 * Translates between packed 32-bit format keys and descriptors that list each channel's position,
 * width and mask. Build unpacks a key; Normalize goes the other way and leaves the size and
 * position fields at zero when the layout cannot be put in a key. The comparison relies on that
 * zero size to tell when keys alone are not enough. The named formats are built from one table on
 * first use, and the lookups and text conversions read that shared table.
 */
#include "machine/sinks/PixelFormat.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

using namespace PixelFormatBits;

constexpr int kI = static_cast<int>(PixelChannel::I);

// Position nibble (0 = V/B ... 3 = T/A) of the channels T..B and I.
constexpr int kChannelGroup[kPixelChannelCount] = {3, 2, 1, 0, 3, 2, 1, 0, 0};

// Bit of the channel-present byte for T..B; the index channel shares B's bit.
constexpr uint32_t ChannelBit(int channel) { return channel == kI ? 0x01u : 0x80u >> channel; }

// Bits past 31 are cut off, and a position of 32 or more returns early, before a shift that could
// exceed 63. Position 11 with width 5 gives 0x1F << 11 = 0xF800.
uint32_t ChannelMask(int position, int width) {
    if (width == 0 || position >= 32) {
        return 0;
    }
    const uint64_t ones = width >= 64 ? ~0ull : (1ull << width) - 1;
    return static_cast<uint32_t>(ones << position);
}

struct NamedWord {
    const char* name;
    PixelFormatWord word;
};

// The row order is the index order of GetNamedPixelFormat. Fewer rows than kNamedPixelFormatCount
// would leave null names, which the name search passes to strcmp.
constexpr NamedWord kNamedWords[kNamedPixelFormatCount] = {
    {"XRGB32",  0x84073210},
    {"BGRX32",  0xC4073210},
    {"ARGB32",  0x840F3210},
    {"BGRA32",  0xC40F3210},
    {"RGBA32",  0x840F0321},
    {"ABGR32",  0xC40F0321},
    {"RGB24",   0x83070210},
    {"BGR24",   0xC3070210},
    {"YUV24",   0x83700210},
    {"RGB565",  0x10070B50},
    {"BGR565",  0x50070B50},
    {"RGB555",  0x1007FA50},
    {"BGR555",  0x5007FA50},
    {"TRGB555", 0x1087FA50},
    {"T8",      0x81800000},
    {"Y8",      0x81400000},
    {"U8",      0x81200000},
    {"V8",      0x81100000},
    {"A8",      0x81080000},
    {"R8",      0x81040000},
    {"G8",      0x81020000},
    {"B8",      0x81010000},
    {"Y1",      0x01400000},
    {"I24",     0xA3010000},
    {"I16",     0xA2010000},
    {"I8",      0xA1010000},
    {"I7",      0x28010070},
    {"I4",      0x24010000},
    {"I3",      0x24010030},
    {"I2",      0x22010000},
    {"I1",      0x21010000},
};

// Built once, on the first call; the table then lives until the program ends, so pointers to its
// entries stay valid.
const std::array<CPixelFormat, kNamedPixelFormatCount>& NamedFormats() {
    static const std::array<CPixelFormat, kNamedPixelFormatCount> formats = [] {
        std::array<CPixelFormat, kNamedPixelFormatCount> table{};
        for (int i = 0; i < kNamedPixelFormatCount; ++i) {
            table[i].Build(kNamedWords[i].word, kNamedWords[i].name);
        }
        return table;
    }();
    return formats;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

template <typename T> int Order(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

} // namespace

void CPixelFormat::Build(PixelFormatWord key, const char* formatName) {
    *this = CPixelFormat{};
    name = formatName;
    word = key;
    byteUnits = (key & kByteUnits) != 0;
    lsbFirst = (key & kLsbFirst) != 0;
    indexed = (key & kIndexed) != 0;
    // Byte units extend the reach of the small fields: a nibble then reaches 120 bits rather than
    // 15, and a size field of 4 means 32 bits.
    const int unit = byteUnits ? 8 : 1;
    const int pixelBits = static_cast<int>((key & kSizeMask) >> kSizeShift) * unit;
    size = static_cast<uint8_t>(pixelBits);

    int nibble[4];
    for (int g = 0; g < 4; ++g) {
        nibble[g] = static_cast<int>((key >> (4 * g)) & 0xF) * unit;
    }

    if (!indexed) {
        for (int c = 0; c < kI; ++c) {
            if ((key >> kChannelShift & ChannelBit(c)) == 0) {
                continue;
            }
            const int position = nibble[kChannelGroup[c]];
            // A channel ends where the next nibble position or the pixel's end lies above it,
            // whether or not a channel uses that nibble.
            int end = -1;
            // RGB555 has the nibbles 0xFA50: R starts at 10 and ends at 15, the T/A nibble, not at
            // the pixel's end of 16, so it is 5 bits wide and the top bit stays unused.
            for (int candidate : {nibble[3], nibble[2], nibble[1], nibble[0], pixelBits}) {
                if (candidate > position && (end < 0 || candidate < end)) {
                    end = candidate;
                }
            }
            positions[c] = static_cast<uint8_t>(position);
            // With nothing above the position, as can happen when the size is 0, the channel gets
            // width 0 and counts as absent.
            widths[c] = static_cast<uint8_t>(end < 0 ? 0 : end - position);
        }
    } else if ((key >> kChannelShift & ChannelBit(kI)) != 0) {
        const int position = nibble[0];
        // Indexed formats use the second nibble as a width, not a position, and 0 takes the rest
        // of the pixel. I7 has size 8 and nibble 7, so 7 bits; I8 has nibble 0, so all 8.
        int width = nibble[1];
        if (width == 0) {
            width = pixelBits > position ? pixelBits - position : 0;
        }
        positions[kI] = static_cast<uint8_t>(position);
        widths[kI] = static_cast<uint8_t>(width);
    }
    for (int c = 0; c < kPixelChannelCount; ++c) {
        masks[c] = ChannelMask(positions[c], widths[c]);
    }
}

void CPixelFormat::SetYuv24() { Build(0x83700210, "YUV24"); }

void CPixelFormat::Assign(const CPixelFormat* other) {
    if (other != nullptr) {
        *this = *other;
    } else {
        Build(0, nullptr);
    }
    Normalize();
}

// Works in steps: choose the unit, collect the channels by nibble group, mirror a layout that runs
// the other way, then walk the channels by position to see whether the nibbles can describe it. If
// they cannot, only the flags and channel bits go into the key, while the descriptor's own size,
// positions and widths still hold the layout.
void CPixelFormat::Normalize() {
    if (!byteUnits) {
        // Byte units are taken when everything falls on whole bytes: in bits, a size of 32 would
        // not fit the 5-bit field, nor a position of 16 its nibble.
        bool whole = size % 8 == 0;
        for (int c = 0; c < kPixelChannelCount; ++c) {
            whole = whole && positions[c] % 8 == 0 && widths[c] % 8 == 0;
        }
        byteUnits = whole;
    }
    const int unit = byteUnits ? 8 : 1;

    uint32_t channels = 0;
    for (int c = 0; c < kPixelChannelCount; ++c) {
        if (widths[c] != 0) {
            channels |= ChannelBit(c);
        }
    }

    // Four groups share the position nibbles; at most one channel of a group can be present.
    bool expressible = size / unit < 32 && size % unit == 0;
    int groupChannel[4] = {-1, -1, -1, -1};
    for (int c = 0; c < kPixelChannelCount; ++c) {
        if (widths[c] == 0) {
            continue;
        }
        int& member = groupChannel[kChannelGroup[c]];
        // Y and R, for example, share one nibble, so a key cannot give both a position of their
        // own.
        if (member >= 0) {
            expressible = false;
        }
        member = c;
        // A channel past the end of a sized pixel cannot be mirrored or walked.
        if (size != 0 && positions[c] + widths[c] > size) {
            expressible = false;
        }
    }

    if (expressible && size != 0) {
        bool ascending = true;
        int previous = -1;
        for (int g = 3; g >= 0; --g) {
            if (groupChannel[g] >= 0) {
                const int position = positions[groupChannel[g]];
                ascending = ascending && position >= previous;
                previous = position;
            }
        }
        // Positions that rise from T/A to V/B are mirrored and the order flag is flipped, which
        // keeps whole-byte channels in the same bytes: in 24 bits, R 0, G 8, B 16 become R 16, G
        // 8, B 0.
        if (ascending) {
            for (int c = 0; c < kPixelChannelCount; ++c) {
                if (widths[c] != 0) {
                    positions[c] = static_cast<uint8_t>(size - positions[c] - widths[c]);
                    masks[c] = ChannelMask(positions[c], widths[c]);
                }
            }
            lsbFirst = !lsbFirst;
        }
    }

    int groupPosition[4] = {0, 0, 0, 0};
    bool groupPresent[4] = {false, false, false, false};
    for (int g = 0; g < 4; ++g) {
        if (groupChannel[g] >= 0) {
            groupPresent[g] = true;
            groupPosition[g] = positions[groupChannel[g]];
        }
    }
    // Gives a gap at the offset to the first absent group, V/B first.
    auto fillGap = [&](int offset) {
        // Build ends a channel at the next nibble position, so unused bits need a nibble to mark
        // where they start. With three 5-bit channels in 16 bits the walk ends at 15, and the T/A
        // nibble gets 15, as in RGB555.
        for (int g = 0; g < 4; ++g) {
            if (!groupPresent[g]) {
                groupPresent[g] = true;
                groupPosition[g] = offset;
                return true;
            }
        }
        return false;
    };
    if (expressible) {
        bool walked[4] = {false, false, false, false};
        // The first bit not yet covered by a walked channel.
        int offset = 0;
        for (;;) {
            int next = -1;
            for (int g = 0; g < 4; ++g) {
                // Picks the lowest channel not yet walked; groups that fillGap has filled have no
                // channel and are passed over.
                if (groupChannel[g] >= 0 && !walked[g] &&
                    (next < 0 || groupPosition[g] < groupPosition[next])) {
                    next = g;
                }
            }
            if (next < 0) {
                break;
            }
            walked[next] = true;
            if (groupPosition[next] < offset) {
                expressible = false; // overlap
                break;
            }
            if (groupPosition[next] > offset && !fillGap(offset)) {
                expressible = false;
                break;
            }
            offset = groupPosition[next] + widths[groupChannel[next]];
        }
        if (expressible && size != 0 && offset < size && !fillGap(offset)) {
            expressible = false;
        }
    }
    // Every position must fit its nibble in whole units.
    for (int g = 0; expressible && g < 4; ++g) {
        if (groupPresent[g] && (groupPosition[g] % unit != 0 || groupPosition[g] / unit > 15)) {
            expressible = false;
        }
    }

    PixelFormatWord key = (byteUnits ? kByteUnits : 0) | (lsbFirst ? kLsbFirst : 0) |
                          (indexed ? kIndexed : 0) | channels << kChannelShift;
    if (expressible) {
        key |= static_cast<PixelFormatWord>(size / unit) << kSizeShift;
        for (int g = 0; g < 4; ++g) {
            // Groups left out stay 0, which is above no position, so Build never takes them for
            // the end of a colour channel.
            if (groupPresent[g]) {
                key |= static_cast<PixelFormatWord>(groupPosition[g] / unit) << (4 * g);
            }
        }
    }
    word = key;
}

const CPixelFormat* GetNamedPixelFormat(int index) {
    if (index < 0 || index >= kNamedPixelFormatCount) {
        return nullptr;
    }
    return &NamedFormats()[index];
}

const CPixelFormat* FindNamedPixelFormat(PixelFormatWord word) {
    for (const CPixelFormat& format : NamedFormats()) {
        if (format.word == word) {
            return &format;
        }
    }
    return nullptr;
}

const CPixelFormat* FindNamedPixelFormat(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (const CPixelFormat& format : NamedFormats()) {
        if (std::strcmp(format.name, name) == 0) {
            return &format;
        }
    }
    return nullptr;
}

CPixelFormat FindPixelFormat(PixelFormatWord word) {
    if (const CPixelFormat* named = FindNamedPixelFormat(word)) {
        return *named;
    }
    CPixelFormat format;
    format.Build(word, nullptr);
    return format;
}

std::string FormatPixelFormatWord(PixelFormatWord word) {
    if (const CPixelFormat* named = FindNamedPixelFormat(word)) {
        return named->name;
    }
    char text[16];
    std::snprintf(text, sizeof text, "$%08X", static_cast<unsigned>(word));
    return text;
}

bool ParsePixelFormatWord(const char* text, PixelFormatWord& word) {
    if (text == nullptr) {
        return false;
    }
    if (const CPixelFormat* named = FindNamedPixelFormat(text)) {
        word = named->word;
        return true;
    }
    const char* digits = nullptr;
    if (text[0] == '$') {
        digits = text + 1;
    } else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits = text + 2;
    } else {
        return false;
    }
    PixelFormatWord value = 0;
    int count = 0;
    for (; digits[count] != '\0'; ++count) {
        const int digit = HexDigit(digits[count]);
        // A ninth digit is refused, so the shift below loses no bits. Fewer than eight are
        // accepted: "$10" reads as 16.
        if (digit < 0 || count == 8) {
            return false;
        }
        value = value << 4 | static_cast<PixelFormatWord>(digit);
    }
    if (count == 0) {
        return false;
    }
    word = value;
    return true;
}

int ComparePixelFormats(const CPixelFormat* a, const CPixelFormat* b) {
    const PixelFormatWord wordA = a != nullptr ? a->word : 0;
    const PixelFormatWord wordB = b != nullptr ? b->word : 0;
    // A zero size field can mean that Normalize could not put the layout in the key, so the keys
    // alone decide only when both have a size or one side is null.
    if (a == nullptr || b == nullptr || ((wordA & kSizeMask) != 0 && (wordB & kSizeMask) != 0)) {
        return Order(wordA, wordB);
    }
    if (int r = Order(a->byteUnits, b->byteUnits)) {
        return r;
    }
    if (int r = Order(a->lsbFirst, b->lsbFirst)) {
        return r;
    }
    if (int r = Order(a->indexed, b->indexed)) {
        return r;
    }
    if (int r = Order(a->size, b->size)) {
        return r;
    }
    if (int r = Order(wordA & kChannelMask, wordB & kChannelMask)) {
        return r;
    }
    using enum PixelChannel;
    // The two channels that share a nibble are compared next to each other, from T/A down to V/B.
    // A channel absent on both sides is skipped, whatever its stored position.
    for (PixelChannel channel : {T, A, Y, R, U, G, V, B}) {
        const int c = static_cast<int>(channel);
        if (a->widths[c] != 0 || b->widths[c] != 0) {
            if (int r = Order(a->positions[c], b->positions[c])) {
                return r;
            }
        }
    }
    if ((a->indexed && a->widths[kI] != 0) || (b->indexed && b->widths[kI] != 0)) {
        return Order(a->positions[kI], b->positions[kI]);
    }
    return 0;
}
