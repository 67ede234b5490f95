// Line combiners: both decoded planes, region control and weights, pixel hold, transparency,
// plane order or mixing, backdrop and external video, and the cursor, stored into one host line.
// One loop computes the colours; the combiners differ only in how they store a pixel. The old
// combiner is an independent routine kept to verify the table combiners against.
#include "cdi/video/CdiVideo.h"

#include "cdi/video/CdiVideoTables.h"
#include "foundation/Trace.h"
#include "machine/sinks/Video.h"

#include <algorithm>
#include <bit>
#include <cstring>

using namespace VideoEntry;

struct CCdiVideo::LineSetup {
    const uint32_t* lineA;
    const uint32_t* lineB;
    const uint16_t* control; // null for the old combiner, which walks the region words itself
    int length;              // host pixels (half-pixels)
    // The control line's segments of equal entries (none when it has too many to list).
    const uint16_t* segmentStart;
    int segments;
    // Entries from the line start whose pixels have two equal entries, by plane.
    int uniformA;
    int uniformB;
    int activeLine;
    uint16_t maskA;
    uint16_t maskB;
    uint32_t factorA;
    uint32_t factorB;
    int holdA;
    int holdB;
    const uint8_t (*mix)[256];
    const uint8_t* clamp; // indexed at sum - 16 + kClampBias
    bool dim;
    bool ccir;
    int level;
    int black;
    uint32_t backdrop;
    // External video: the row of the window on this line, or null.
    const uint8_t* extRow;
    int extWidth;
    int extDestX;
    uint32_t border;
    int* visible;
    // Verify record (5 words a half-pixel), or null.
    uint32_t* record;
    // For the old combiner.
    const uint32_t* rctl;
    bool twoSets;
    int weightA;
    int weightB;
    // For the generic store: the descriptor and, per red, green and blue, the bits dropped
    // from the 8-bit value (negative: added), the position and the mask in the pixel.
    const CPixelFormat* format;
    int drop[3];
    int position[3];
    uint32_t mask[3];
    int pixelBytes;   // bytes a pixel, 0 when the size is not a whole number of bytes
    int byteShift[8]; // of the pixel value, for each byte in memory order
    // Verify: the table combiner checks each pixel against the line before storing.
    bool check;
    int* checkFailures;
};

namespace {

using LineSetup = CCdiVideo::LineSetup;

const uint32_t kZeroLine[kLineEntries] = {};

// How the combiners store pixels. Every store turns a colour 0xRRGGBB into the pixel's bytes
// once (Pack: the bytes in memory order, the first in the low bits) and writes those bytes as
// often as the colour repeats: Write one pixel, or WritePair two from Pair's value of the
// pixel. Put packs and writes one pixel.

// The low N bytes of v at p, the lowest first: one store of each whole word the size takes.
template <int N> inline void StoreBytes(uint8_t* p, uint64_t v) {
    const auto store = [p](auto word) { std::memcpy(p, &word, sizeof word); };
    if constexpr (std::endian::native != std::endian::little) {
        for (int i = 0; i < N; ++i)
            p[i] = static_cast<uint8_t>(v >> 8 * i);
    } else if constexpr (N == 8) {
        store(v);
    } else if constexpr (N >= 4) {
        store(static_cast<uint32_t>(v));
        StoreBytes<N - 4>(p + 4, v >> 32);
    } else if constexpr (N >= 2) {
        store(static_cast<uint16_t>(v));
        StoreBytes<N - 2>(p + 2, v >> 16);
    } else if constexpr (N == 1) {
        store(static_cast<uint8_t>(v));
    }
}

// Stores of whole-byte pixels of N bytes.
template <class Derived, int N> struct WholeBytes {
    static constexpr bool kPairFits = 2 * N <= 8; // two pixels' bytes in one value
    static void Write(const LineSetup&, uint8_t* out, int x, uint64_t pixel) {
        StoreBytes<N>(out + static_cast<size_t>(N) * x, pixel);
    }
    static uint64_t Pair(uint64_t pixel) { return kPairFits ? pixel | pixel << 8 * N : pixel; }
    static void WritePair(const LineSetup&, uint8_t* out, int x, uint64_t pair) {
        uint8_t* p = out + static_cast<size_t>(N) * x;
        if constexpr (kPairFits) {
            StoreBytes<2 * N>(p, pair);
        } else {
            StoreBytes<N>(p, pair);
            StoreBytes<N>(p + N, pair);
        }
    }
    static void Put(const LineSetup& s, uint8_t* out, int x, uint32_t r, uint32_t g, uint32_t b) {
        Write(s, out, x, Derived::Pack(s, r << 16 | g << 8 | b));
    }
};

// Specialised: byte offsets of red, green and blue in a pixel of N bytes (other bytes 0).
template <int N, int R, int G, int B> struct ByteStore : WholeBytes<ByteStore<N, R, G, B>, N> {
    static uint64_t Pack(const LineSetup&, uint32_t rgb) {
        return static_cast<uint64_t>((rgb >> 16) & 0xFF) << 8 * R |
               static_cast<uint64_t>((rgb >> 8) & 0xFF) << 8 * G |
               static_cast<uint64_t>(rgb & 0xFF) << 8 * B;
    }
};

// Specialised 16-bit pixels; GreenBits bits of green, the high byte first unless LsbFirst.
template <int GreenBits, bool LsbFirst>
struct WordStore : WholeBytes<WordStore<GreenBits, LsbFirst>, 2> {
    static uint64_t Pack(const LineSetup&, uint32_t rgb) {
        const uint32_t v = ((rgb >> 19) & 31) << (5 + GreenBits) |
                           ((rgb >> (16 - GreenBits)) & ((1u << GreenBits) - 1)) << 5 |
                           ((rgb >> 3) & 31);
        return LsbFirst ? v : (v >> 8 | (v & 0xFF) << 8);
    }
};

// The generic combiner's value: each channel's top bits (the descriptor's channel size) at the
// channel's position.
inline uint64_t GenericValue(const LineSetup& s, uint32_t rgb) {
    const auto part = [&](int c, uint32_t value) -> uint64_t {
        const uint32_t bits = s.drop[c] >= 0 ? value >> s.drop[c] : value << -s.drop[c];
        return (bits << s.position[c]) & s.mask[c];
    };
    return part(0, (rgb >> 16) & 0xFF) | part(1, (rgb >> 8) & 0xFF) | part(2, rgb & 0xFF);
}

// Generic pixels of N whole bytes, written most significant first unless the descriptor says
// least significant first.
template <int N> struct GenericBytes : WholeBytes<GenericBytes<N>, N> {
    static uint64_t Pack(const LineSetup& s, uint32_t rgb) {
        uint64_t pixel = 0;
        const uint64_t v = GenericValue(s, rgb);
        for (int i = 0; i < N; ++i)
            pixel |= ((v >> s.byteShift[i]) & 0xFF) << 8 * i;
        return pixel;
    }
};

// Generic pixels narrower than a byte or of odd sizes: inserted bit by bit at their offset,
// most significant bit first unless the format says otherwise.
struct GenericBits {
    static uint64_t Pack(const LineSetup& s, uint32_t rgb) { return GenericValue(s, rgb); }
    static void Write(const LineSetup& s, uint8_t* out, int x, uint64_t v) {
        const CPixelFormat& f = *s.format;
        const int size = f.size;
        const size_t start = static_cast<size_t>(size) * x;
        for (int i = 0; i < size; ++i) {
            const size_t bit = start + i;
            const int valueBit = f.lsbFirst ? i : size - 1 - i;
            const int shift =
                f.lsbFirst ? static_cast<int>(bit & 7) : 7 - static_cast<int>(bit & 7);
            uint8_t& byte = out[bit >> 3];
            if (valueBit < 64 && ((v >> valueBit) & 1))
                byte = static_cast<uint8_t>(byte | 1 << shift);
            else
                byte = static_cast<uint8_t>(byte & ~(1 << shift));
        }
    }
    static uint64_t Pair(uint64_t pixel) { return pixel; }
    static void WritePair(const LineSetup& s, uint8_t* out, int x, uint64_t pixel) {
        Write(s, out, x, pixel);
        Write(s, out, x + 1, pixel);
    }
    static void Put(const LineSetup& s, uint8_t* out, int x, uint32_t r, uint32_t g, uint32_t b) {
        Write(s, out, x, Pack(s, r << 16 | g << 8 | b));
    }
};

// The verify store: compares with the old combiner's pixel (3 bytes, blue, green, red) already in
// the line before storing; a pixel that differs is traced and stored pure red.
struct CheckStore {
    static void Put(const LineSetup& s, uint8_t* out, int x, uint32_t r, uint32_t g, uint32_t b) {
        uint8_t* p = out + 3 * x;
        if (p[0] != b || p[1] != g || p[2] != r) {
            if (*s.checkFailures < 5)
                WarningMessage("CheckPixelColors CombineColor %d:%d failed %02X:%02X:%02X != "
                               "%02X:%02X:%02X",
                               s.activeLine, x, p[2], p[1], p[0], r, g, b);
            ++*s.checkFailures;
            r = 0xFF;
            g = 0;
            b = 0;
        }
        p[0] = static_cast<uint8_t>(b);
        p[1] = static_cast<uint8_t>(g);
        p[2] = static_cast<uint8_t>(r);
    }
};

inline uint32_t ExternalColor(const LineSetup& s, int column) {
    const uint8_t* p = s.extRow + 3 * column;
    const uint32_t b = std::max<uint32_t>(p[0], static_cast<uint32_t>(s.black));
    const uint32_t g = std::max<uint32_t>(p[1], static_cast<uint32_t>(s.black));
    const uint32_t r = std::max<uint32_t>(p[2], static_cast<uint32_t>(s.black));
    return r << 16 | g << 8 | b | kBackdropExternal;
}

// The table combiner: colours from the control line and the mixing and clamp tables. This form
// handles everything: pixel hold, external video and the verify record.
template <class Store> void CombineGeneral(const LineSetup& s, uint8_t* out) {
    const uint32_t* lineA = s.lineA;
    const uint32_t* lineB = s.lineB;
    const uint16_t* control = s.control;
    const uint8_t* clamp = s.clamp + CdiVideoTables::kClampBias - 16;
    uint32_t sampleA = 0;
    uint32_t sampleB = 0;
    int nextA = 0;
    int nextB = 0;
    const int holdA = s.holdA < 2 ? 1 : s.holdA;
    const int holdB = s.holdB < 2 ? 1 : s.holdB;
    uint32_t backdrop = s.backdrop;
    int visible = *s.visible;
    for (int x = 0; x < s.length; ++x) {
        if (s.extRow != nullptr && (x & 1) == 0) {
            const int column = x / 2 - s.extDestX;
            backdrop = column < 0 || column >= s.extWidth ? s.border : ExternalColor(s, column);
        }
        if (x == nextA) {
            sampleA = lineA[x] | kNewSample;
            nextA += holdA;
        } else {
            sampleA &= ~kNewSample;
        }
        if (x == nextB) {
            sampleB = lineB[x] | kNewSample;
            nextB += holdB;
        } else {
            sampleB &= ~kNewSample;
        }
        const uint32_t c = control[x];
        const uint32_t flags =
            (c & 0x40) << 20 | (c & 0x4000) << 13 | (c & 0x80) << 23 | (c & 0x8000) << 16;
        const uint32_t a = sampleA | flags;
        const uint32_t b = sampleB | flags;
        const bool transparentA = (s.maskA >> ((a >> 24) & 15)) & 1;
        const bool transparentB = (s.maskB >> ((b >> 24) & 15)) & 1;
        const uint32_t weightA = transparentA ? 0x40 : (c & 0x3F);
        const uint32_t weightB = transparentB ? 0x40 : ((c >> 8) & 0x3F);
        uint32_t red, green, blue, rowA, rowB;
        if (transparentA && transparentB) {
            rowA = rowB = 0x40;
            red = (backdrop >> 16) & 0xFF;
            green = (backdrop >> 8) & 0xFF;
            blue = backdrop & 0xFF;
            if ((backdrop & kBackdropExternal) && visible >= 0)
                ++visible;
        } else {
            const uint32_t m = transparentA || transparentB ? 0xFF : 0;
            rowA = (s.factorA | m) & weightA;
            rowB = (s.factorB | m) & weightB;
            const uint8_t* ra = s.mix[rowA];
            const uint8_t* rb = s.mix[rowB];
            red = clamp[ra[(a >> 16) & 0xFF] + rb[(b >> 16) & 0xFF]];
            green = clamp[ra[(a >> 8) & 0xFF] + rb[(b >> 8) & 0xFF]];
            blue = clamp[ra[a & 0xFF] + rb[b & 0xFF]];
        }
        if (s.record != nullptr) {
            uint32_t* rec = s.record + 5 * x;
            rec[0] = backdrop;
            rec[1] = a;
            rec[2] = b;
            rec[3] = rowA;
            rec[4] = rowB;
        }
        Store::Put(s, out, x, red, green, blue);
    }
    *s.visible = visible;
}

// The colours of one segment of a line (one control entry): which planes show, by the class
// bits of each sample (colour key bit 0, RGB555 bit 1), and the mixing rows.
template <class Store> struct SegmentColors {
    // A sample's colour and class bits decide its colour; its class bits decide whether its
    // plane shows.
    static constexpr uint32_t kSampleBits = 0x03FFFFFF;
    static constexpr uint32_t kClassBits = 0x03000000;

    // A pixel worked out: the bits of each sample that decided it (all others may differ for
    // the same pixel) and its packed bytes. Small enough to come back in registers.
    struct Decided {
        uint64_t keys; // of A in the low half, of B in the high half
        uint64_t pixel;
    };
    // The samples of the last pixel worked out and what decided it.
    struct Last {
        uint32_t a, b;
        uint32_t keyA, keyB;
        uint64_t pixel;

        Last(uint32_t sampleA, uint32_t sampleB, Decided d)
            : a(sampleA), b(sampleB), keyA(static_cast<uint32_t>(d.keys)),
              keyB(static_cast<uint32_t>(d.keys >> 32)), pixel(d.pixel) {}
        bool Repeats(uint32_t nextA, uint32_t nextB) const {
            return (((nextA ^ a) & keyA) | ((nextB ^ b) & keyB)) == 0;
        }
    };

    const LineSetup& s;
    const uint8_t* clamp;      // indexed at sum - 16
    const uint8_t* clampAlone; // the clamp with a transparent plane's mix value added
    uint64_t backdrop;         // packed, unless each pixel has its own (external video)
    bool external;
    uint32_t transparentA; // bit k: a sample of class k is transparent
    uint32_t transparentB;
    const uint8_t* bothA; // mixing rows when both planes show
    const uint8_t* bothB;
    const uint8_t* aloneA; // when only that plane shows
    const uint8_t* aloneB;
    bool identityA; // alone, the plane's colour itself
    bool identityB;

    SegmentColors(const LineSetup& setup, uint32_t control, uint64_t backdropPixel,
                  bool externalVideo)
        : s(setup), backdrop(backdropPixel), external(externalVideo) {
        const uint8_t(*const mix)[256] = s.mix;
        clamp = s.clamp + CdiVideoTables::kClampBias - 16;
        // A transparent plane's row holds one value; mixed with it, a plane's channel is
        // clamp[row[x] + that value].
        clampAlone = clamp + mix[0x40][0];
        const uint32_t region = ((control >> 4) & 4) | ((control >> 11) & 8);
        transparentA = static_cast<uint32_t>(s.maskA) >> region;
        transparentB = static_cast<uint32_t>(s.maskB) >> region;
        const uint32_t wA = control & 0x3F;
        const uint32_t wB = (control >> 8) & 0x3F;
        bothA = mix[s.factorA & wA];
        bothB = mix[s.factorB & wB];
        aloneA = mix[wA];
        aloneB = mix[wB];
        const bool plain = !s.dim && !s.ccir; // mix row 63 and the clamp are the identity
        identityA = plain && wA == 63;
        identityB = plain && wB == 63;
    }

    uint32_t Alone(const uint8_t* row, uint32_t color) const {
        return static_cast<uint32_t>(clampAlone[row[(color >> 16) & 0xFF]]) << 16 |
               static_cast<uint32_t>(clampAlone[row[(color >> 8) & 0xFF]]) << 8 |
               clampAlone[row[color & 0xFF]];
    }
    uint32_t Both(uint32_t a, uint32_t b) const {
        return static_cast<uint32_t>(clamp[bothA[(a >> 16) & 0xFF] + bothB[(b >> 16) & 0xFF]])
                   << 16 |
               static_cast<uint32_t>(clamp[bothA[(a >> 8) & 0xFF] + bothB[(b >> 8) & 0xFF]]) << 8 |
               clamp[bothA[a & 0xFF] + bothB[b & 0xFF]];
    }

    // The pixel of samples a and b over backdrop c (used only with external video) and the
    // bits of a and b that decided it.
    Decided Work(uint32_t a, uint32_t b, uint32_t c) const {
        const bool hiddenA = (transparentA >> ((a >> 24) & 3)) & 1;
        const bool hiddenB = (transparentB >> ((b >> 24) & 3)) & 1;
        const uint64_t keys = (hiddenA ? kClassBits : kSampleBits) |
                              static_cast<uint64_t>(hiddenB ? kClassBits : kSampleBits) << 32;
        if (hiddenA && hiddenB)
            return {keys, external ? Store::Pack(s, c & kColorMask) : backdrop};
        if (hiddenB)
            return {keys, Store::Pack(s, identityA ? a & kColorMask : Alone(aloneA, a))};
        if (hiddenA)
            return {keys, Store::Pack(s, identityB ? b & kColorMask : Alone(aloneB, b))};
        return {keys, Store::Pack(s, Both(a, b))};
    }
    // Whether the backdrop decided a pixel (both planes hidden): then all of it decides.
    static uint32_t BackdropKey(uint64_t keys) {
        return keys == (kClassBits | static_cast<uint64_t>(kClassBits) << 32) ? 0xFFFFFFFF : 0;
    }
};

// What the combiner reads: both planes' lines (held samples already repeated) and, with
// external video, the backdrop of each source pixel.
struct CombineInputs {
    const uint32_t* lineA;
    const uint32_t* lineB;
    const uint32_t* backdrops; // by pixel (half-pixel / 2), bit 31 where external video shows
    int uniformEnd; // entries from the start whose pixels have two equal entries in both planes
};

// The table combiner for every line but the verify mode's. The line is taken in segments of
// equal control entries (weights and region flags change only at region edges). A pixel whose
// samples repeat those of the pixel before in every bit that decides it gets the bytes already
// packed; the two halves of a source pixel (equal in every coding but CLUT4 and RL3, and with
// an even pixel hold) get one colour. With external video each source pixel has a backdrop of
// its own, and the half-pixels it shows in are counted.
template <class Store, bool kExternal>
void CombineSimple(const LineSetup& s, const CombineInputs& in, uint8_t* out) {
    using Colors = SegmentColors<Store>;
    const uint32_t* const lineA = in.lineA;
    const uint32_t* const lineB = in.lineB;
    const uint32_t* const backdrops = in.backdrops;
    const uint64_t backdrop = Store::Pack(s, s.backdrop & kColorMask);
    const auto backdropAt = [backdrops](int x) -> uint32_t {
        if constexpr (kExternal)
            return backdrops[x >> 1];
        (void)backdrops; // unused without external video
        (void)x;
        return 0;
    };
    int shown = 0; // half-pixels of external video

    // The samples of the last pixel worked out and what decided it.
    struct Last {
        uint32_t a = 0, b = 0, c = 0;
        uint32_t keyA = 0, keyB = 0, keyC = 0;
        uint64_t pixel = 0;
        int shows = 0; // 1 when the pixel is external video

        bool Repeats(uint32_t nextA, uint32_t nextB, uint32_t nextC) const {
            uint32_t differ = ((nextA ^ a) & keyA) | ((nextB ^ b) & keyB);
            if constexpr (kExternal)
                differ |= (nextC ^ c) & keyC;
            return differ == 0;
        }
    };

    for (int k = 0; k < s.segments; ++k) {
        const int start = s.segmentStart[k];
        const int end = k + 1 < s.segments ? s.segmentStart[k + 1] : s.length;
        const Colors colors(s, s.control[start], backdrop, kExternal);
        const auto remember = [&colors](uint32_t a, uint32_t b, uint32_t c) {
            const typename Colors::Decided d = colors.Work(a, b, c);
            Last last;
            last.a = a;
            last.b = b;
            last.c = c;
            last.keyA = static_cast<uint32_t>(d.keys);
            last.keyB = static_cast<uint32_t>(d.keys >> 32);
            last.pixel = d.pixel;
            if constexpr (kExternal) {
                last.keyC = Colors::BackdropKey(d.keys);
                last.shows = last.keyC != 0 && (c & kBackdropExternal) != 0 ? 1 : 0;
            }
            return last;
        };
        int x = start;
        if ((x & 1) != 0 && x < end) {
            const Last one = remember(lineA[x], lineB[x], backdropAt(x));
            Store::Write(s, out, x, one.pixel);
            shown += one.shows;
            ++x;
        }
        // Pixels known to have equal halves, a pair of host pixels at a time.
        const int uniform = std::min(end, in.uniformEnd) & ~1;
        while (x < uniform) {
            const Last last = remember(lineA[x], lineB[x], backdropAt(x));
            const uint32_t lastA = last.a, lastB = last.b, lastC = last.c;
            const uint32_t keyA = last.keyA, keyB = last.keyB, keyC = last.keyC;
            const uint64_t pair = Store::Pair(last.pixel);
            const int from = x;
            Store::WritePair(s, out, x, pair);
            x += 2;
            if constexpr (kExternal) {
                if (keyC != 0) {
                    // Both planes hidden: while they stay so, each pixel shows its own backdrop.
                    shown += 2 * last.shows;
                    while (x < uniform &&
                           (((lineA[x] ^ lastA) & keyA) | ((lineB[x] ^ lastB) & keyB)) == 0) {
                        const uint32_t c = backdrops[x >> 1];
                        Store::WritePair(s, out, x, Store::Pair(Store::Pack(s, c & kColorMask)));
                        shown += 2 * static_cast<int>(c >> 31);
                        x += 2;
                    }
                    continue;
                }
            }
            // The pixels that repeat it, with nothing but locals in the loop, two at a time
            // while two more remain.
            const auto differs = [&](int at) {
                uint32_t differ = ((lineA[at] ^ lastA) & keyA) | ((lineB[at] ^ lastB) & keyB);
                if constexpr (kExternal)
                    differ |= (backdrops[at >> 1] ^ lastC) & keyC;
                return differ;
            };
            if (x < uniform && differs(x) == 0) {
                Store::WritePair(s, out, x, pair);
                x += 2;
                while (x + 2 < uniform && (differs(x) | differs(x + 2)) == 0) {
                    Store::WritePair(s, out, x, pair);
                    Store::WritePair(s, out, x + 2, pair);
                    x += 4;
                }
                while (x < uniform && differs(x) == 0) {
                    Store::WritePair(s, out, x, pair);
                    x += 2;
                }
            }
            if constexpr (kExternal)
                shown += last.shows * (x - from);
        }
        // The rest by pairs whose halves may differ, each half compared with the half before.
        if (x + 1 < end) {
            Last even = remember(lineA[x], lineB[x], backdropAt(x));
            Last odd = remember(lineA[x + 1], lineB[x + 1], backdropAt(x + 1));
            Store::Write(s, out, x, even.pixel);
            Store::Write(s, out, x + 1, odd.pixel);
            shown += even.shows + odd.shows;
            for (x += 2; x + 1 < end; x += 2) {
                if (!even.Repeats(lineA[x], lineB[x], backdropAt(x)))
                    even = remember(lineA[x], lineB[x], backdropAt(x));
                if (!odd.Repeats(lineA[x + 1], lineB[x + 1], backdropAt(x + 1)))
                    odd = remember(lineA[x + 1], lineB[x + 1], backdropAt(x + 1));
                Store::Write(s, out, x, even.pixel);
                Store::Write(s, out, x + 1, odd.pixel);
                shown += even.shows + odd.shows;
            }
        }
        if (x < end) {
            const Last one = remember(lineA[x], lineB[x], backdropAt(x));
            Store::Write(s, out, x, one.pixel);
            shown += one.shows;
        }
    }
    // A field whose host line could not be had keeps its count at -1.
    if (kExternal && *s.visible >= 0)
        *s.visible += shown;
}

// A held plane's line with each sample repeated over the half-pixels it is held for.
template <int kHold> void HoldSamplesBy(const uint32_t* line, int length, uint32_t* held) {
    for (int x = 0; x < length; x += kHold) {
        const uint32_t sample = line[x];
        for (int k = 0; k < kHold; ++k)
            held[x + k] = sample;
    }
}

// `held` has room for kHeldSlack entries past the line: the short holds fill whole samples.
constexpr int kHeldSlack = 4;
void HoldSamples(const uint32_t* line, int hold, int length, uint32_t* held) {
    switch (hold) {
    case 2:
        HoldSamplesBy<2>(line, length, held);
        return;
    case 3:
        HoldSamplesBy<3>(line, length, held);
        return;
    case 4:
        HoldSamplesBy<4>(line, length, held);
        return;
    default:
        break;
    }
    uint32_t sample = 0;
    int left = 0;
    for (int x = 0; x < length; ++x) {
        if (left == 0) {
            sample = line[x];
            left = hold;
        }
        held[x] = sample;
        --left;
    }
}

template <class Store> void CombineWith(CCdiVideo&, const LineSetup& s, uint8_t* out) {
    if (s.record != nullptr || s.segments == 0) {
        CombineGeneral<Store>(s, out);
        return;
    }
    CombineInputs in{s.lineA, s.lineB, nullptr, 0};
    int uniformA = s.uniformA;
    int uniformB = s.uniformB;
    // A plane without a line reads zero entries, held or not. Held samples repeat over pairs
    // of half-pixels only with an even hold.
    uint32_t heldA[kLineEntries + kHeldSlack];
    uint32_t heldB[kLineEntries + kHeldSlack];
    if (s.holdA >= 2 && s.lineA != kZeroLine) {
        HoldSamples(s.lineA, s.holdA, s.length, heldA);
        in.lineA = heldA;
        uniformA = s.holdA % 2 == 0 ? kLineEntries : 0;
    }
    if (s.holdB >= 2 && s.lineB != kZeroLine) {
        HoldSamples(s.lineB, s.holdB, s.length, heldB);
        in.lineB = heldB;
        uniformB = s.holdB % 2 == 0 ? kLineEntries : 0;
    }
    in.uniformEnd = std::min(uniformA, uniformB);
    if (s.extRow == nullptr) {
        CombineSimple<Store, false>(s, in, out);
        return;
    }
    // External video: the backdrop of each source pixel, the border outside the window.
    uint32_t backdrops[kMaxDisplayWidth];
    const int pixels = s.length / 2;
    const int first = std::min(s.extDestX, pixels);
    const int last = first + std::min(s.extWidth, pixels - first);
    std::fill(backdrops, backdrops + first, s.border);
    const uint8_t* ext = s.extRow;
    const uint32_t black = static_cast<uint32_t>(s.black);
    for (int p = first; p < last; ++p, ext += 3)
        backdrops[p] = std::max<uint32_t>(ext[2], black) << 16 |
                       std::max<uint32_t>(ext[1], black) << 8 | std::max<uint32_t>(ext[0], black) |
                       kBackdropExternal;
    std::fill(backdrops + last, backdrops + pixels, s.border);
    in.backdrops = backdrops;
    CombineSimple<Store, true>(s, in, out);
}

// The generic combiner and its cursor pixel: pixels of whole bytes, or of bits.
template <class Visit> void WithGenericStore(const LineSetup& s, Visit visit) {
    switch (s.pixelBytes) {
    case 1:
        return visit(GenericBytes<1>{});
    case 2:
        return visit(GenericBytes<2>{});
    case 3:
        return visit(GenericBytes<3>{});
    case 4:
        return visit(GenericBytes<4>{});
    case 5:
        return visit(GenericBytes<5>{});
    case 6:
        return visit(GenericBytes<6>{});
    case 7:
        return visit(GenericBytes<7>{});
    case 8:
        return visit(GenericBytes<8>{});
    default:
        return visit(GenericBits{});
    }
}

void CombineGeneric(CCdiVideo& video, const LineSetup& s, uint8_t* out) {
    WithGenericStore(s, [&](auto store) { CombineWith<decltype(store)>(video, s, out); });
}

void PutGeneric(const LineSetup& s, uint8_t* out, int x, uint32_t r, uint32_t g, uint32_t b) {
    WithGenericStore(s, [&](auto store) { decltype(store)::Put(s, out, x, r, g, b); });
}

// The old combiner: the same composition computed on the fly, region words walked as the line
// goes and the mixing done by formula; writes 3-byte pixels (blue, green, red).
void CombineOld(const LineSetup& s, uint8_t* out) {
    int weightA = s.weightA;
    int weightB = s.weightB;
    bool flag0 = false;
    bool flag1 = false;
    int pointer[2] = {0, 4};
    bool idle[2] = {false, !s.twoSets};
    const int limit[2] = {s.twoSets ? 3 : 7, 7};
    uint32_t sampleA = 0;
    uint32_t sampleB = 0;
    uint32_t backdrop = s.backdrop;
    int visible = *s.visible;
    const auto mixed = [&](int weight, int value) {
        const int w = weight >= 64 ? 0 : weight;
        const int v = (w * value - 16 * w + 1039) / 63;
        return s.dim ? v >> 1 : v;
    };
    for (int x = 0; x < s.length; ++x) {
        bool edge[2] = {false, false};
        for (int set = 0; set < 2; ++set) {
            if (idle[set])
                continue;
            const uint32_t word = s.rctl[pointer[set]];
            if (static_cast<int>(word & 0x3FF) != x)
                continue;
            const uint32_t op = (word >> 20) & 15;
            if (op & 4) {
                if (op & 2)
                    weightB = static_cast<int>((word >> 10) & 0x3F);
                else
                    weightA = static_cast<int>((word >> 10) & 0x3F);
            }
            if (op & 8) {
                const bool second = s.twoSets ? set == 1 : (word & 0x10000) != 0;
                (second ? flag1 : flag0) = (op & 1) != 0;
            }
            edge[set] = true;
            if (op == 0 || ++pointer[set] > limit[set])
                idle[set] = true;
        }
        if (s.extRow != nullptr && (x & 1) == 0) {
            const int column = x / 2 - s.extDestX;
            backdrop = column < 0 || column >= s.extWidth ? s.border : ExternalColor(s, column);
        }
        const bool newA = s.holdA < 2 || x % s.holdA == 0;
        const bool newB = s.holdB < 2 || x % s.holdB == 0;
        sampleA = newA ? s.lineA[x] | kNewSample : sampleA & ~kNewSample;
        sampleB = newB ? s.lineB[x] | kNewSample : sampleB & ~kNewSample;
        const uint32_t flags = (flag0 ? 1u << 26 : 0) | (flag1 ? 1u << 27 : 0) |
                               (edge[0] ? 1u << 30 : 0) | (edge[1] ? 1u << 31 : 0);
        const uint32_t a = sampleA | flags;
        const uint32_t b = sampleB | flags;
        const int conditionA = (a & kColorKey ? 1 : 0) | (a & kRgbTransparent ? 2 : 0) |
                               (flag0 ? 4 : 0) | (flag1 ? 8 : 0);
        const int conditionB = (b & kColorKey ? 1 : 0) | (b & kRgbTransparent ? 2 : 0) |
                               (flag0 ? 4 : 0) | (flag1 ? 8 : 0);
        const bool transparentA = (s.maskA & (1u << conditionA)) != 0;
        const bool transparentB = (s.maskB & (1u << conditionB)) != 0;
        int red, green, blue;
        uint32_t rowA = 0x40, rowB = 0x40;
        if (transparentA && transparentB) {
            red = static_cast<int>((backdrop >> 16) & 0xFF);
            green = static_cast<int>((backdrop >> 8) & 0xFF);
            blue = static_cast<int>(backdrop & 0xFF);
            if ((backdrop & kBackdropExternal) && visible >= 0)
                ++visible;
        } else {
            const bool bothOpaque = !transparentA && !transparentB;
            rowA = transparentA ? 0x40 : (bothOpaque ? s.factorA & weightA : weightA);
            rowB = transparentB ? 0x40 : (bothOpaque ? s.factorB & weightB : weightB);
            const int floor = s.ccir ? 16 : 0;
            const auto channel = [&](int shift) {
                const int sum =
                    mixed(static_cast<int>(rowA), static_cast<int>((a >> shift) & 0xFF)) +
                    mixed(static_cast<int>(rowB), static_cast<int>((b >> shift) & 0xFF)) - 16;
                return std::clamp(sum, floor, 255);
            };
            red = channel(16);
            green = channel(8);
            blue = channel(0);
        }
        if (s.record != nullptr) {
            uint32_t* rec = s.record + 5 * x;
            rec[0] = backdrop;
            rec[1] = a;
            rec[2] = b;
            rec[3] = rowA;
            rec[4] = rowB;
        }
        out[3 * x] = static_cast<uint8_t>(blue);
        out[3 * x + 1] = static_cast<uint8_t>(green);
        out[3 * x + 2] = static_cast<uint8_t>(red);
    }
    *s.visible = visible;
}

struct CombinerRow {
    PixelFormatWord key;
    CCdiVideo::CombinerFunction combiner;
    // The store's cursor pixel.
    void (*put)(const LineSetup&, uint8_t*, int, uint32_t, uint32_t, uint32_t);
};

template <class Store> constexpr CombinerRow Row(PixelFormatWord key) {
    return {key, &CombineWith<Store>, &Store::Put};
}

constexpr CombinerRow kCombinerTable[] = {
    Row<ByteStore<4, 1, 2, 3>>(0x84073210), Row<ByteStore<4, 2, 1, 0>>(0xC4073210),
    Row<ByteStore<4, 1, 2, 3>>(0x840F3210), Row<ByteStore<4, 2, 1, 0>>(0xC40F3210),
    Row<ByteStore<4, 0, 1, 2>>(0x840F0321), Row<ByteStore<3, 0, 1, 2>>(0x83070210),
    Row<ByteStore<3, 2, 1, 0>>(0xC3070210), Row<WordStore<6, false>>(0x10070B50),
    Row<WordStore<6, true>>(0x50070B50),    Row<WordStore<5, false>>(0x1007FA50),
    Row<WordStore<5, true>>(0x5007FA50),    Row<WordStore<5, false>>(0x1087FA50),
    {0, &CombineGeneric, &PutGeneric}, // the end row: every other key
};

const CombinerRow& FindCombinerRow(PixelFormatWord key) {
    for (const CombinerRow& row : kCombinerTable) {
        if (row.key == key || row.key == 0)
            return row;
    }
    return kCombinerTable[std::size(kCombinerTable) - 1];
}

} // namespace

CCdiVideo::CombinerFunction CCdiVideo::FindCombiner(PixelFormatWord key) {
    return FindCombinerRow(key).combiner;
}

bool CCdiVideo::IsSpecialisedKey(PixelFormatWord key) { return FindCombinerRow(key).key != 0; }

// Control line

const CCdiVideo::ControlEntry& CCdiVideo::ControlLine(bool firstLine) {
    const PlaneState& a = m_planes[1];
    const PlaneState& b = m_planes[2];
    uint32_t key[11];
    key[0] = (a.icm >> 19) & 1;
    key[1] = a.wfac & 0x3F;
    key[2] = b.wfac & 0x3F;
    std::copy(std::begin(a.rctl), std::end(a.rctl), key + 3);
    const int length = 2 * std::clamp(m_mode.displayWidth, 0, kMaxDisplayWidth);
    if (firstLine)
        m_controlSearch = m_controlFirst;
    int oldest = m_controlSearch;
    uint16_t oldestAge = 0;
    bool hit = false;
    for (int i = 0; i < kControlCacheEntries; ++i) {
        const int index = (m_controlSearch + i) % kControlCacheEntries;
        if (!m_controlCacheEnabled) {
            oldest = index;
            break;
        }
        ControlEntry& entry = m_control[index];
        if (entry.line && entry.length == length && std::equal(key, key + 11, entry.key)) {
            m_controlSearch = index;
            hit = true;
            break;
        }
        const uint16_t age = static_cast<uint16_t>(m_controlStamp - entry.stamp);
        if (i == 0 || age > oldestAge) {
            oldestAge = age;
            oldest = index;
        }
    }
    if (!hit) {
        ControlEntry& entry = m_control[oldest];
        std::copy(key, key + 11, entry.key);
        entry.stamp = ++m_controlStamp;
        if (!entry.line || entry.length != length) {
            entry.line.reset(new uint16_t[length > 0 ? length : 1]);
            entry.length = length;
        }
        BuildControlLine(oldest, length);
        ++m_controlBuilds;
    }
    if (firstLine)
        m_controlFirst = m_controlSearch;
    return m_control[hit ? m_controlSearch : oldest];
}

void CCdiVideo::BuildControlLine(int index, int length) {
    ControlEntry& entry = m_control[index];
    const bool twoSets = entry.key[0] != 0;
    const uint32_t* words = entry.key + 3;
    uint32_t weights = entry.key[1] | entry.key[2] << 8; // carried: weights and region flags
    int pointer[2] = {0, 4};
    bool idle[2] = {false, !twoSets};
    const int limit[2] = {twoSets ? 3 : 7, 7};
    for (int x = 0; x < length; ++x) {
        uint32_t edges = 0;
        for (int set = 0; set < 2; ++set) {
            if (idle[set])
                continue;
            const uint32_t word = words[pointer[set]];
            if (static_cast<int>(word & 0x3FF) != x)
                continue;
            if (word & 0x400000) {
                const uint32_t weight = (word >> 10) & 0x3F;
                if (word & 0x200000)
                    weights = (weights & ~0x3F00u) | weight << 8;
                else
                    weights = (weights & ~0x3Fu) | weight;
            }
            if (word & 0x800000) {
                const bool second = twoSets ? set == 1 : (word & 0x10000) != 0;
                const uint32_t bit = second ? 0x4000 : 0x40;
                weights = (word & 0x100000) ? weights | bit : weights & ~bit;
            }
            edges |= set == 0 ? 0x80 : 0x8000;
            if (((word >> 20) & 15) == 0 || ++pointer[set] > limit[set])
                idle[set] = true;
        }
        entry.line[x] = static_cast<uint16_t>(weights | edges);
    }
    // The segments: a new one wherever weights or region flags change.
    entry.segments = 0;
    for (int x = 0; x < length; ++x) {
        if (x > 0 && ((entry.line[x] ^ entry.line[x - 1]) & 0x7F7F) == 0)
            continue;
        if (entry.segments == kMaxControlSegments) {
            entry.segments = 0;
            break;
        }
        entry.segmentStart[entry.segments++] = static_cast<uint16_t>(x);
    }
}

// Combining

void CCdiVideo::CombineLine(int activeLine, uint8_t* out) {
    const CdiVideoTables& tables = GetCdiVideoTables();
    CVideo* host = GetVideo();
    const PlaneState& a = m_planes[1];
    const PlaneState& b = m_planes[2];
    const uint32_t view = host->GetViewFlags();
    const PixelFormatWord key = host->GetPixelFormat().word;
    if (m_combiner == nullptr || key != m_combinerKey) {
        m_combinerKey = key;
        m_combiner = FindCombiner(key);
    }

    LineSetup s{};
    s.activeLine = activeLine;
    s.length = 2 * std::clamp(m_mode.displayWidth, 0, kMaxDisplayWidth);
    s.dim = (view & CVideo::kViewDim) != 0;
    s.ccir = (view & CVideo::kViewCcirLimit) != 0;
    s.level = s.dim ? 127 : 255;
    s.black = s.ccir ? 16 : 0;
    s.mix = s.dim ? tables.dimMix : tables.mix;
    s.clamp = s.ccir ? tables.ccirClamp : tables.clamp;
    s.maskA = tables.transparency[a.tctl & 15];
    s.maskB = tables.transparency[(a.tctl >> 8) & 15];
    if (view & CVideo::kViewPlaneAHidden)
        s.maskA = 0xFFFF;
    if (view & CVideo::kViewPlaneBHidden)
        s.maskB = 0xFFFF;
    s.factorA = 0xFF;
    s.factorB = 0xFF;
    if (a.tctl & 0x800000) {
        if ((a.po & 7) == 0)
            s.factorB = 0;
        else if ((a.po & 7) == 1)
            s.factorA = 0;
    }
    s.lineA = a.linePtr != nullptr ? a.linePtr : kZeroLine;
    s.lineB = b.linePtr != nullptr ? b.linePtr : kZeroLine;
    s.uniformA = a.linePtr != nullptr ? m_uniformEntries[1] : kLineEntries;
    s.uniformB = b.linePtr != nullptr ? m_uniformEntries[2] : kLineEntries;
    s.holdA = a.linePtr == nullptr  ? 0x7FFF
              : (a.phld & 0x800000) ? static_cast<int>(a.phld & 0xFF)
                                    : 1;
    s.holdB = b.linePtr == nullptr  ? 0x7FFF
              : (b.phld & 0x800000) ? static_cast<int>(b.phld & 0xFF)
                                    : 1;
    const auto backdropChannel = [&](uint32_t bit) {
        const uint32_t level = (a.bcol & 8) ? s.level : s.level / 2;
        return (a.bcol & bit) ? level : static_cast<uint32_t>(s.black);
    };
    s.backdrop = backdropChannel(4) << 16 | backdropChannel(2) << 8 | backdropChannel(1);
    if (a.icm & 0x40000) {
        s.backdrop = m_ext.border;
        s.border = m_ext.border;
        if (m_ext.buffer) {
            // The window is clipped to the buffer here, whatever the setters were given.
            ExternalVideo w = {};
            w.bufferWidth = m_ext.bufferWidth;
            w.bufferHeight = m_ext.bufferHeight;
            w.sourceX = std::clamp(m_ext.sourceX, 0, w.bufferWidth);
            w.sourceY = std::clamp(m_ext.sourceY, 0, w.bufferHeight);
            w.width = std::clamp(m_ext.width, 0, w.bufferWidth - w.sourceX);
            w.height = std::clamp(m_ext.height, 0, w.bufferHeight - w.sourceY);
            w.destX = std::max(m_ext.destX, 0);
            w.destY = std::max(m_ext.destY, 0);
            const int row = activeLine - w.destY;
            if (row >= 0 && row < w.height && w.width > 0) {
                s.extRow = m_ext.buffer.get() +
                           (static_cast<size_t>(w.sourceY + row) * w.bufferWidth + w.sourceX) * 3;
                s.extWidth = w.width;
                s.extDestX = w.destX;
            }
        }
    }
    s.visible = &m_visiblePixels;
    s.rctl = a.rctl;
    s.twoSets = (a.icm & 0x80000) != 0;
    s.weightA = static_cast<int>(a.wfac & 0x3F);
    s.weightB = static_cast<int>(b.wfac & 0x3F);
    s.format = &host->GetPixelFormat();
    if (m_combiner == &CombineGeneric) {
        // The descriptor's packing, worked out once a line.
        const PixelChannel rgb[3] = {PixelChannel::R, PixelChannel::G, PixelChannel::B};
        for (int c = 0; c < 3; ++c) {
            const int width = s.format->Width(rgb[c]);
            s.drop[c] = 8 - width;
            s.position[c] =
                width == 0 || s.format->Position(rgb[c]) >= 32 ? 0 : s.format->Position(rgb[c]);
            s.mask[c] = width == 0 ? 0 : s.format->Mask(rgb[c]);
        }
        const int size = s.format->size;
        s.pixelBytes = size % 8 == 0 && size <= 64 ? size / 8 : 0;
        for (int i = 0; i < s.pixelBytes; ++i)
            s.byteShift[i] = 8 * (s.format->lsbFirst ? i : s.pixelBytes - 1 - i);
    }
    s.checkFailures = &m_verifyFailures;
    m_verifyFailures = 0;

    const bool firstLine = activeLine == 0;
    const bool bgr24 = key == 0xC3070210;
    if (bgr24 && (view & CVideo::kViewVerifyCombiners)) {
        if (!m_verifyOld) {
            m_verifyOld.reset(new uint32_t[5 * kLineEntries]);
            m_verifyNew.reset(new uint32_t[5 * kLineEntries]);
        }
        // The old combiner's pixels go into the line, then the table combiner checks them.
        const int before = m_visiblePixels;
        s.record = m_verifyOld.get();
        CombineOld(s, out);
        m_visiblePixels = before;
        s.record = m_verifyNew.get();
        s.control = ControlLine(firstLine).line.get();
        CombineGeneral<CheckStore>(s, out);
        int miscombines = 0;
        for (int x = 0; x < s.length; ++x) {
            const uint32_t* o = m_verifyOld.get() + 5 * x;
            const uint32_t* n = m_verifyNew.get() + 5 * x;
            if (std::equal(o, o + 5, n))
                continue;
            if (miscombines < 5)
                WarningMessage("MISCOMBINE %d:%d %08X %08X %08X %02X %02X != %08X %08X %08X %02X "
                               "%02X [%08X %08X %08X %02X %02X]",
                               activeLine, x, o[0], o[1], o[2], o[3], o[4], n[0], n[1], n[2], n[3],
                               n[4], o[0] ^ n[0], o[1] ^ n[1], o[2] ^ n[2], o[3] ^ n[3],
                               o[4] ^ n[4]);
            ++miscombines;
            out[3 * x] = 0x00;
            out[3 * x + 1] = 0x00;
            out[3 * x + 2] = 0xFF;
        }
        m_verifyFailures += miscombines;
        m_verifyFailureTotal += static_cast<uint64_t>(m_verifyFailures);
    } else if (bgr24 && (view & CVideo::kViewOldCombiner)) {
        CombineOld(s, out);
    } else {
        const ControlEntry& control = ControlLine(firstLine);
        s.control = control.line.get();
        s.segmentStart = control.segmentStart;
        s.segments = control.segments;
        m_combiner(*this, s, out);
    }

    // Cursor, clipped at the line end.
    const uint32_t cctl = a.cctl;
    const int cursorY = static_cast<int>((a.cpos >> 12) & 0x3FF);
    if ((cctl & 0x800000) && activeLine >= cursorY && activeLine <= cursorY + 15) {
        const uint32_t pattern = a.cpat[activeLine - cursorY] & 0xFFFF;
        if (pattern != 0) {
            const uint32_t level = (cctl & 8) ? static_cast<uint32_t>(s.level) : s.level / 2u;
            const uint32_t r = (cctl & 4) ? level : 0;
            const uint32_t g = (cctl & 2) ? level : 0;
            const uint32_t bl = (cctl & 1) ? level : 0;
            const int step = (cctl & 0x8000) ? 1 : 2;
            const auto put = FindCombinerRow(key).put;
            int x = static_cast<int>(a.cpos & 0x3FF);
            for (int bit = 15; bit >= 0; --bit) {
                for (int i = 0; i < step; ++i, ++x) {
                    if (((pattern >> bit) & 1) && x < s.length)
                        put(s, out, x, r, g, bl);
                }
            }
        }
    }
}
