// Line combiners: both decoded planes, region control and weights, pixel hold, transparency,
// plane order or mixing, backdrop and external video, and the cursor, stored into one host line.
// One loop computes the colours; the combiners differ only in how they store a pixel. The old
// combiner is an independent routine kept to verify the table combiners against.
#include "cdi/video/CdiVideo.h"

#include "cdi/video/CdiVideoTables.h"
#include "foundation/Trace.h"
#include "machine/sinks/Video.h"

#include <algorithm>
#include <cstring>

using namespace VideoEntry;

struct CCdiVideo::LineSetup {
    const uint32_t* lineA;
    const uint32_t* lineB;
    const uint16_t* control; // null for the old combiner, which walks the region words itself
    int length;              // host pixels (half-pixels)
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

// Stores of the specialised combiners: byte offsets of red, green and blue in a pixel of N bytes
// (other bytes written 0).
template <int N, int R, int G, int B> struct ByteStore {
    static void Put(const LineSetup&, uint8_t* out, int x, uint32_t r, uint32_t g, uint32_t b) {
        uint8_t* p = out + N * x;
        if constexpr (N == 4)
            std::memset(p, 0, 4);
        p[R] = static_cast<uint8_t>(r);
        p[G] = static_cast<uint8_t>(g);
        p[B] = static_cast<uint8_t>(b);
    }
};

// 16-bit pixels; G bits of green, the high byte first unless LsbFirst.
template <int GreenBits, bool LsbFirst> struct WordStore {
    static void Put(const LineSetup&, uint8_t* out, int x, uint32_t r, uint32_t g, uint32_t b) {
        const uint32_t v = (r >> 3) << (5 + GreenBits) | (g >> (8 - GreenBits)) << 5 | b >> 3;
        uint8_t* p = out + 2 * x;
        p[LsbFirst ? 1 : 0] = static_cast<uint8_t>(v >> 8);
        p[LsbFirst ? 0 : 1] = static_cast<uint8_t>(v);
    }
};

// Any other format: each channel's top bits at the channel's position.
struct GenericStore {
    static void Put(const LineSetup& s, uint8_t* out, int x, uint32_t r, uint32_t g, uint32_t b) {
        const auto part = [&](int c, uint32_t value) {
            const uint32_t bits = s.drop[c] >= 0 ? value >> s.drop[c] : value << -s.drop[c];
            return (bits << s.position[c]) & s.mask[c];
        };
        const uint64_t v = part(0, r) | part(1, g) | part(2, b);
        if (s.pixelBytes != 0) {
            uint8_t* p = out + static_cast<size_t>(s.pixelBytes) * x;
            for (int i = 0; i < s.pixelBytes; ++i)
                p[i] = static_cast<uint8_t>(v >> s.byteShift[i]);
            return;
        }
        const CPixelFormat& f = *s.format;
        const int size = f.size;
        // Pixels narrower than a byte (or of odd sizes) are inserted bit by bit at their offset,
        // most significant bit first unless the format says otherwise.
        const size_t start = static_cast<size_t>(size) * x;
        for (int i = 0; i < size; ++i) {
            const size_t bit = start + i;
            const int valueBit = f.lsbFirst ? i : size - 1 - i;
            const int shift =
                f.lsbFirst ? static_cast<int>(bit & 7) : 7 - static_cast<int>(bit & 7);
            uint8_t& byte = out[bit >> 3];
            if (valueBit < 32 && ((v >> valueBit) & 1))
                byte = static_cast<uint8_t>(byte | 1 << shift);
            else
                byte = static_cast<uint8_t>(byte & ~(1 << shift));
        }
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

// The common case: no pixel hold, no external video, no record. The line is taken in
// segments of one control entry (region flags and weights change only at region edges), whose
// transparency masks and mixing rows are looked up once; two half-pixels of one source pixel
// get one colour, and a solid run of pairs gets it at once.
template <class Store> void CombineSimple(const LineSetup& s, uint8_t* out) {
    const uint32_t* const lineA = s.lineA;
    const uint32_t* const lineB = s.lineB;
    const uint16_t* const control = s.control;
    const uint8_t* const clamp = s.clamp + CdiVideoTables::kClampBias - 16;
    const uint8_t(*const mix)[256] = s.mix;
    const uint32_t backdrop = s.backdrop & kColorMask;
    const int length = s.length;
    const bool plain = !s.dim && !s.ccir;        // mix row 63 and the clamp are the identity
    constexpr uint32_t kSampleBits = 0x03FFFFFF; // colour, colour key and RGB555 bit
    constexpr uint32_t kControlBits = 0x7F7F;    // weights and region flags, not the edges

    // What one control entry fixes for its segment.
    struct Segment {
        uint32_t maskA, maskB; // transparency masks shifted by the region flags
        const uint8_t* bothA;  // rows when both planes are opaque
        const uint8_t* bothB;
        const uint8_t* aloneA; // rows when the other plane is transparent
        const uint8_t* aloneB;
        bool identityA, identityB;
    };
    const auto segmentOf = [&](uint32_t c) {
        Segment g;
        const uint32_t region = ((c >> 4) & 4) | ((c >> 11) & 8);
        const uint32_t wA = c & 0x3F;
        const uint32_t wB = (c >> 8) & 0x3F;
        g.maskA = static_cast<uint32_t>(s.maskA) >> region;
        g.maskB = static_cast<uint32_t>(s.maskB) >> region;
        g.bothA = mix[s.factorA & wA];
        g.bothB = mix[s.factorB & wB];
        g.aloneA = mix[wA];
        g.aloneB = mix[wB];
        g.identityA = plain && wA == 63;
        g.identityB = plain && wB == 63;
        return g;
    };
    const uint8_t* const none = mix[0x40];
    const auto color = [&](const Segment& g, uint32_t a, uint32_t b) -> uint32_t {
        const bool transparentA = (g.maskA >> ((a >> 24) & 3)) & 1;
        const bool transparentB = (g.maskB >> ((b >> 24) & 3)) & 1;
        const uint8_t* ra;
        const uint8_t* rb;
        if (transparentB) {
            if (transparentA)
                return backdrop;
            if (g.identityA)
                return a & kColorMask;
            ra = g.aloneA;
            rb = none;
        } else if (transparentA) {
            if (g.identityB)
                return b & kColorMask;
            ra = none;
            rb = g.aloneB;
        } else {
            ra = g.bothA;
            rb = g.bothB;
        }
        return static_cast<uint32_t>(clamp[ra[(a >> 16) & 0xFF] + rb[(b >> 16) & 0xFF]]) << 16 |
               static_cast<uint32_t>(clamp[ra[(a >> 8) & 0xFF] + rb[(b >> 8) & 0xFF]]) << 8 |
               clamp[ra[a & 0xFF] + rb[b & 0xFF]];
    };
    const auto put = [&](int x, uint32_t rgb) {
        Store::Put(s, out, x, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
    };

    int x = 0;
    while (x + 1 < length) {
        const uint32_t c = control[x] & kControlBits;
        const Segment g = segmentOf(c);
        if ((control[x + 1] & kControlBits) != c) {
            // An edge between the two halves of a pixel: each half on its own.
            put(x, color(g, lineA[x], lineB[x]));
            put(x + 1, color(segmentOf(control[x + 1] & kControlBits), lineA[x + 1], lineB[x + 1]));
            x += 2;
            continue;
        }
        for (; x + 1 < length; x += 2) {
            if (((control[x] ^ c) | (control[x + 1] ^ c)) & kControlBits)
                break;
            const uint32_t a0 = lineA[x], a1 = lineA[x + 1];
            const uint32_t b0 = lineB[x], b1 = lineB[x + 1];
            const uint32_t rgb0 = color(g, a0, b0);
            put(x, rgb0);
            if ((((a0 ^ a1) | (b0 ^ b1)) & kSampleBits) != 0) {
                put(x + 1, color(g, a1, b1));
                continue;
            }
            put(x + 1, rgb0);
            // A solid run: the pairs after it with the same samples and control.
            while (x + 3 < length) {
                const uint32_t samples = (lineA[x + 2] ^ a0) | (lineA[x + 3] ^ a0) |
                                         (lineB[x + 2] ^ b0) | (lineB[x + 3] ^ b0);
                const uint32_t controls = (control[x + 2] ^ c) | (control[x + 3] ^ c);
                if ((samples & kSampleBits) != 0 || (controls & kControlBits) != 0)
                    break;
                x += 2;
                put(x, rgb0);
                put(x + 1, rgb0);
            }
        }
    }
}

template <class Store> void CombineWith(CCdiVideo&, const LineSetup& s, uint8_t* out) {
    // A plane without a line reads zero entries, held or not.
    const bool heldA = s.holdA >= 2 && s.lineA != kZeroLine;
    const bool heldB = s.holdB >= 2 && s.lineB != kZeroLine;
    if (!heldA && !heldB && s.extRow == nullptr && s.record == nullptr && s.length % 2 == 0)
        CombineSimple<Store>(s, out);
    else
        CombineGeneral<Store>(s, out);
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
    Row<ByteStore<4, 1, 2, 3>>(0x84073210),
    Row<ByteStore<4, 2, 1, 0>>(0xC4073210),
    Row<ByteStore<4, 1, 2, 3>>(0x840F3210),
    Row<ByteStore<4, 2, 1, 0>>(0xC40F3210),
    Row<ByteStore<4, 0, 1, 2>>(0x840F0321),
    Row<ByteStore<3, 0, 1, 2>>(0x83070210),
    Row<ByteStore<3, 2, 1, 0>>(0xC3070210),
    Row<WordStore<6, false>>(0x10070B50),
    Row<WordStore<6, true>>(0x50070B50),
    Row<WordStore<5, false>>(0x1007FA50),
    Row<WordStore<5, true>>(0x5007FA50),
    Row<WordStore<5, false>>(0x1087FA50),
    Row<GenericStore>(0), // the end row: every other key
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

const uint16_t* CCdiVideo::ControlLine(bool firstLine) {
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
    return m_control[hit ? m_controlSearch : oldest].line.get();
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
        s.control = ControlLine(firstLine);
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
        s.control = ControlLine(firstLine);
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
