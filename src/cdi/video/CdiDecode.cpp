// Plane decoders: one line of a plane's pixel data turned into line entries. The skip decoders
// only count the bytes a line consumes (the whole cost of a line while no host is shown); the
// full decoders write the entries. Both consume exactly the same bytes.
#include "cdi/video/CdiVideo.h"

#include "cdi/video/CdiVideoTables.h"
#include "foundation/Trace.h"
#include "machine/sinks/Video.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace VideoEntry;

enum class Decoder { Off, Clut8, Clut7, Rgb555, Rl7, Rl3, Clut4, Dyuv, Unimplemented };

struct Choice {
    Decoder decoder;
    int repeat; // pixels per byte (mosaic factor), 1 otherwise
};

Choice ChooseDecoder(int plane, int coding, int fileType, int mosaic) {
    const int repeat = fileType == 3 ? mosaic : 1;
    switch (coding) {
    case 0:
        return {Decoder::Off, 1};
    case 1:
        if (fileType == 2)
            return {Decoder::Rl7, 1};
        return {plane == 1 ? Decoder::Clut8 : Decoder::Rgb555, repeat};
    case 3:
    case 4:
        if (fileType == 2)
            return {Decoder::Rl7, 1};
        return {Decoder::Clut7, repeat};
    case 5:
        return {fileType == 3 ? Decoder::Unimplemented : Decoder::Dyuv, 1};
    case 11:
        if (fileType == 2)
            return {Decoder::Rl3, 1};
        return {Decoder::Clut4, repeat};
    default:
        return {Decoder::Unimplemented, 1};
    }
}

// Reads a plane's bytes in address order. Past the window end (or without one) every byte is
// 0 and the position stays, while the count keeps falling, so those bytes still count as
// fetched.
struct ByteReader {
    const uint16_t* cells = nullptr;
    uint32_t offset = 0; // byte offset of the position in the window
    int32_t count = 0;   // bytes left in the window
    uint32_t position = 0;

    uint8_t Read() {
        if (--count < 0)
            return 0;
        const uint16_t cell = cells[offset >> 1];
        const uint8_t byte = static_cast<uint8_t>((offset & 1) ? cell : cell >> 8);
        ++offset;
        ++position;
        return byte;
    }
    // Consumes n bytes without reading them.
    void Skip(int n) {
        const int moves = std::clamp(count, 0, n);
        offset += static_cast<uint32_t>(moves);
        position += static_cast<uint32_t>(moves);
        count -= n;
    }
};

ByteReader ReaderAt(const PlaneState& p, uint32_t vsr) {
    ByteReader reader;
    reader.position = vsr;
    if (p.memCells != nullptr && vsr >= p.memBase && vsr - p.memBase < p.memSize) {
        reader.cells = p.memCells;
        reader.offset = vsr - p.memBase;
        reader.count = static_cast<int32_t>(p.memSize - reader.offset);
    }
    return reader;
}

// Writes pixels into a line until the decode width is reached.
struct PixelWriter {
    uint32_t* line;
    int width;
    int pixels = 0;

    bool Full() const { return pixels >= width; }
    // A pixel and repeat - 1 copies of it (at least the pixel itself).
    void Put(uint32_t first, uint32_t second, int repeat) {
        if (pixels >= width)
            return;
        uint32_t* p = line + 2 * pixels;
        const int n = std::clamp(repeat, 1, width - pixels);
        p[0] = first | kPixelStart;
        p[1] = second;
        if (first == second) {
            std::fill(p + 2, p + 2 * n, first);
        } else {
            for (int i = 1; i < n; ++i) {
                p[2 * i] = first;
                p[2 * i + 1] = second;
            }
        }
        pixels += n;
    }
};

// A CLUT colour with its colour-key bit: set when the colour equals the transparent colour in
// every bit the mask colour leaves in (the two low bits of each channel never count).
CCdiVideo::KeyedPixel KeyedColor(uint32_t word, uint32_t keyMask, uint32_t keyValue) {
    const uint32_t c = word & kColorMask;
    const uint32_t entry = c | ((c & keyMask) == keyValue ? kColorKey : 0);
    return {entry | kPixelStart, entry};
}

// The byte at a byte offset of a window's cells (even offsets are the high byte of their cell).
inline uint32_t ByteAt(const uint16_t* cells, uint32_t offset) {
    const uint32_t cell = cells[offset >> 1];
    return (offset & 1) ? cell & 0xFF : cell >> 8;
}

int CeilDiv(int a, int b) { return (a + b - 1) / b; }

// A DYUV line: next() gives each pair's two bytes (the first in bits 8-15). The state starts
// from the plane's start value (y bits 16-23, u 8-15, v 0-7); each pair moves it by the deltas
// of its four nibbles, the first pixel taking the mean of the old and new u and v.
template <class NextPair>
void DecodeDyuv(NextPair next, int width, uint32_t start, uint32_t key, uint32_t* line) {
    const CdiVideoTables& t = GetCdiVideoTables();
    const uint8_t* const d = t.dyuvDelta;
    const CdiVideoTables::YuvTerms* const terms = t.yuv;
    // Indexed at y + term: the clamp of y - 16 + term.
    const uint8_t* const clamp = t.clamp + CdiVideoTables::kClampBias - 16;
    const auto color = [&](uint32_t y, uint32_t u, uint32_t v) {
        const uint8_t* c = clamp + y;
        const CdiVideoTables::YuvTerms& tu = terms[u];
        const CdiVideoTables::YuvTerms& tv = terms[v];
        return static_cast<uint32_t>(c[tv.red]) << 16 |
               static_cast<uint32_t>(c[tv.greenV + tu.greenU]) << 8 | c[tu.blue] | key;
    };
    uint32_t y = (start >> 16) & 0xFF;
    uint32_t u = (start >> 8) & 0xFF;
    uint32_t v = start & 0xFF;
    const auto step = [&](uint32_t* entry, bool second) {
        const uint32_t bytes = next();
        const uint32_t u1 = (u + d[bytes >> 12]) & 0xFF;
        const uint32_t y1 = (y + d[(bytes >> 8) & 15]) & 0xFF;
        const uint32_t v1 = (v + d[(bytes >> 4) & 15]) & 0xFF;
        const uint32_t y2 = (y1 + d[bytes & 15]) & 0xFF;
        const uint32_t c1 = color(y1, (u + u1) >> 1, (v + v1) >> 1);
        entry[0] = c1 | kPixelStart;
        entry[1] = c1;
        if (second) {
            const uint32_t c2 = color(y2, u1, v1);
            entry[2] = c2 | kPixelStart;
            entry[3] = c2;
        }
        y = y2;
        u = u1;
        v = v1;
    };
    uint32_t* entry = line;
    for (int pair = 0; pair < width / 2; ++pair, entry += 4)
        step(entry, true);
    if (width & 1) // the last pair's bytes are still read
        step(entry, false);
}

// A CLUT8 or CLUT7 line that lies inside its window, from the byte at `offset` of the cells: one
// byte a pixel, two pixels a cell, each pixel's two entries copied at once.
template <uint32_t kIndexMask>
void DecodeClutCells(const uint16_t* cells, uint32_t offset, int width,
                     const CCdiVideo::KeyedPixel* clut, uint32_t* line) {
    const auto put = [clut](uint32_t* entry, uint32_t b) {
        if constexpr (kIndexMask != 0xFF) // a CLUT8 byte is its index
            b &= kIndexMask;
        std::memcpy(entry, &clut[b], sizeof(CCdiVideo::KeyedPixel));
    };
    const uint16_t* cell = cells + (offset >> 1);
    uint32_t* entry = line;
    int left = width;
    if ((offset & 1) && left > 0) {
        put(entry, *cell++ & 0xFFu);
        entry += 2;
        --left;
    }
    // Two cells at a time while two remain.
    for (const uint32_t* const end = entry + 2 * (left & ~3); entry != end; entry += 8) {
        const uint32_t first = cell[0];
        const uint32_t second = cell[1];
        cell += 2;
        put(entry, first >> 8);
        put(entry + 2, first & 0xFF);
        put(entry + 4, second >> 8);
        put(entry + 6, second & 0xFF);
    }
    if (left & 2) {
        const uint32_t pair = *cell++;
        put(entry, pair >> 8);
        put(entry + 2, pair & 0xFF);
        entry += 4;
    }
    if (left & 1)
        put(entry, static_cast<uint32_t>(*cell >> 8));
}

// Run-length lines consume what their bytes say; both decoders walk them, reading each byte
// with next(). The full decoder reads colours from the plane's keyed CLUT.
template <bool kWrite, class NextByte>
void WalkRuns(NextByte next, int width, bool threeBit, const CCdiVideo::KeyedPixel* clut,
              uint32_t* line) {
    PixelWriter out{line, width};
    int pixels = 0;
    while (pixels < width) {
        const uint32_t b = next();
        int run = 1;
        if (b & 0x80) {
            const uint32_t n = next();
            run = n == 0 ? width - pixels : static_cast<int>(n);
        }
        run = std::min(run, width - pixels);
        if constexpr (kWrite) {
            if (threeBit)
                out.Put(clut[(b >> 4) & 7].second, clut[b & 7].second, run);
            else
                out.Put(clut[b & 0x7F].second, clut[b & 0x7F].second, run);
        }
        pixels += run;
    }
}

template <bool kWrite>
void DecodeRunLength(ByteReader& in, int width, bool threeBit, const CCdiVideo::KeyedPixel* clut,
                     uint32_t* line) {
    // A line takes at most two bytes a pixel: when they all lie inside the window, no byte
    // needs the window check.
    if (in.count >= 2 * width) {
        const uint16_t* const cells = in.cells;
        uint32_t offset = in.offset;
        WalkRuns<kWrite>([&] { return ByteAt(cells, offset++); }, width, threeBit, clut, line);
        in.Skip(static_cast<int>(offset - in.offset));
    } else {
        WalkRuns<kWrite>([&]() -> uint32_t { return in.Read(); }, width, threeBit, clut, line);
    }
}

} // namespace

void CCdiVideo::StoreClutEntry(int index, uint32_t word) {
    m_clut[index] = word;
    for (KeyedClutState& keyed : m_keyedClut) {
        if (keyed.valid)
            keyed.entries[index] = KeyedColor(word, keyed.keyMask, keyed.keyValue);
    }
}

const CCdiVideo::KeyedPixel* CCdiVideo::KeyedClut(int plane) {
    const PlaneState& p = m_planes[plane];
    KeyedClutState& keyed = m_keyedClut[plane - 1];
    const uint32_t keyMask = ~p.mcol & 0xFCFCFC;
    const uint32_t keyValue = p.tcol & keyMask;
    if (!keyed.valid || keyed.keyMask != keyMask || keyed.keyValue != keyValue) {
        keyed.valid = true;
        keyed.keyMask = keyMask;
        keyed.keyValue = keyValue;
        for (int i = 0; i < kClutEntries; ++i)
            keyed.entries[i] = KeyedColor(m_clut[i], keyMask, keyValue);
    }
    return keyed.entries;
}

void CCdiVideo::TraceBadPlane(int plane, int coding, int fileType, uint32_t skipWords,
                              uint32_t skipEnd, uint32_t words, uint32_t end) {
    TraceVideo("BAD PLANE %c CM=%d FT=%d SKIP=[%d %08X] DEC=[%d %08X]", plane == 2 ? 'B' : 'A',
               coding, fileType, skipWords, skipEnd, words, end);
}

uint32_t CCdiVideo::DecodePlaneLine(int plane) {
    PlaneState& p = m_planes[plane];
    PlaneState& a = m_planes[1];
    const uint32_t vsr = p.vsr & 0xFFFFFF;
    p.lineVsr = vsr;
    const ByteReader start = ReaderAt(p, vsr);
    p.lineHost = start.cells;
    p.lineBytes = start.count;

    const int coding = static_cast<int>(plane == 1 ? a.icm & 15 : (a.icm >> 8) & 15);
    const int fileType = static_cast<int>(p.dprm & 3);
    const int mosaic = 2 << ((p.dprm >> 2) & 3);
    const int pair = coding * 4 + fileType;
    if (pair != p.lastPair) {
        p.lastPair = pair;
        p.badReported = false;
        p.unimplementedReported = false;
    }
    const Choice choice = ChooseDecoder(plane, coding, fileType, mosaic);
    const int width = std::clamp(m_mode.decodeWidth, 0, kMaxDisplayWidth);
    const CVideo* host = GetVideo();
    const bool full = host != nullptr && host->IsDrawingEnabled();

    // RGB555 takes its high bytes from plane A's data, from where plane A's VSR now stands.
    const uint32_t vsrA = a.vsr & 0xFFFFFF;

    // Skip decoder.
    ByteReader skip = start;
    ByteReader skipA = ReaderAt(a, vsrA);
    switch (choice.decoder) {
    case Decoder::Off:
        break;
    case Decoder::Unimplemented:
        if (!p.unimplementedReported) {
            p.unimplementedReported = true;
            TraceVideo("UNIMPLEMENTED CM=%d FT=%d", coding, fileType);
        }
        break;
    case Decoder::Clut8:
    case Decoder::Clut7:
    case Decoder::Clut4:
        skip.Skip(CeilDiv(width, choice.repeat));
        break;
    case Decoder::Rgb555:
        skip.Skip(CeilDiv(width, choice.repeat));
        skipA.Skip(CeilDiv(width, choice.repeat));
        break;
    case Decoder::Dyuv:
        skip.Skip(2 * CeilDiv(width, 2));
        break;
    case Decoder::Rl7:
    case Decoder::Rl3:
        DecodeRunLength<false>(skip, width, choice.decoder == Decoder::Rl3, nullptr, nullptr);
        break;
    }
    uint32_t words = static_cast<uint32_t>(start.count - skip.count) / 2;
    uint32_t end = skip.position;

    if (full) {
        ByteReader in = start;
        ByteReader inA = ReaderAt(a, vsrA);
        const int base = (plane == 1 ? 0 : 128) + (coding == 4 && (a.icm & 0x400000) ? 128 : 0);
        PixelWriter out{p.line, width};
        uint32_t* const line = p.line;
        p.linePtr = line;
        m_uniformEntries[plane] = 2 * width;
        switch (choice.decoder) {
        case Decoder::Off:
        case Decoder::Unimplemented:
            p.linePtr = nullptr;
            m_uniformEntries[plane] = kLineEntries; // read as a line of zero entries
            break;
        case Decoder::Clut8:
        case Decoder::Clut7: {
            const KeyedPixel* const clut = KeyedClut(plane) + base;
            const uint32_t indexMask = choice.decoder == Decoder::Clut8 ? 0xFF : 0x7F;
            if (choice.repeat == 1 && in.count >= width) {
                if (indexMask == 0xFF)
                    DecodeClutCells<0xFF>(in.cells, in.offset, width, clut, line);
                else
                    DecodeClutCells<0x7F>(in.cells, in.offset, width, clut, line);
                in.Skip(width);
                break;
            }
            while (!out.Full()) {
                const uint32_t entry = clut[in.Read() & indexMask].second;
                out.Put(entry, entry, choice.repeat);
            }
            break;
        }
        case Decoder::Clut4: {
            const KeyedPixel* const clut = KeyedClut(plane) + base;
            m_uniformEntries[plane] = 0;
            if (choice.repeat == 1 && in.count >= width) {
                for (int i = 0; i < width; ++i) {
                    const uint32_t b = ByteAt(in.cells, in.offset + static_cast<uint32_t>(i));
                    line[2 * i] = clut[b >> 4].first;
                    line[2 * i + 1] = clut[b & 15].second;
                }
                in.Skip(width);
                break;
            }
            while (!out.Full()) {
                const uint8_t b = in.Read();
                out.Put(clut[b >> 4].second, clut[b & 15].second, choice.repeat);
            }
            break;
        }
        case Decoder::Rgb555: {
            const auto color = [](uint32_t h, uint32_t l) {
                const uint32_t r = ((h >> 2) & 31u) << 3;
                const uint32_t g = (((h & 3u) << 3) | (l >> 5)) << 3;
                const uint32_t b = (l & 31u) << 3;
                return r << 16 | g << 8 | b | ((h & 0x80) ? kRgbTransparent : 0);
            };
            if (choice.repeat == 1 && in.count >= width && inA.count >= width) {
                for (int i = 0; i < width; ++i) {
                    const uint32_t at = static_cast<uint32_t>(i);
                    const uint32_t c =
                        color(ByteAt(inA.cells, inA.offset + at), ByteAt(in.cells, in.offset + at));
                    line[2 * i] = c | kPixelStart;
                    line[2 * i + 1] = c;
                }
                in.Skip(width);
                inA.Skip(width);
            } else {
                while (!out.Full()) {
                    const uint8_t h = inA.Read();
                    const uint32_t c = color(h, in.Read());
                    out.Put(c, c, choice.repeat);
                }
            }
            std::copy(line, line + 2 * width, a.line);
            a.linePtr = a.line;
            m_uniformEntries[1] = 2 * width;
            break;
        }
        case Decoder::Dyuv: {
            const uint32_t lineKey = (p.tcol & ~p.mcol & 0xFCFCFC) == 0 ? kColorKey : 0;
            const int pairs = CeilDiv(width, 2);
            if (in.count >= 2 * pairs) {
                // Inside the window the bytes are read straight from the cells: a cell a pair
                // from an even address.
                const uint16_t* cell = in.cells + (in.offset >> 1);
                if ((in.offset & 1) == 0) {
                    DecodeDyuv([&] { return static_cast<uint32_t>(*cell++); }, width, p.yuv,
                               lineKey, line);
                } else {
                    DecodeDyuv(
                        [&] {
                            const uint32_t pair = (cell[0] & 0xFFu) << 8 | cell[1] >> 8;
                            ++cell;
                            return pair;
                        },
                        width, p.yuv, lineKey, line);
                }
                in.Skip(2 * pairs);
            } else {
                DecodeDyuv(
                    [&] {
                        const uint32_t first = in.Read();
                        return first << 8 | in.Read();
                    },
                    width, p.yuv, lineKey, line);
            }
            break;
        }
        case Decoder::Rl7:
        case Decoder::Rl3:
            if (choice.decoder == Decoder::Rl3)
                m_uniformEntries[plane] = 0;
            DecodeRunLength<true>(in, width, choice.decoder == Decoder::Rl3,
                                  KeyedClut(plane) + base, line);
            break;
        }
        const uint32_t fullWords = static_cast<uint32_t>(start.count - in.count) / 2;
        if ((fullWords != words || in.position != end || inA.position != skipA.position) &&
            !p.badReported) {
            p.badReported = true;
            TraceBadPlane(plane, coding, fileType, words, end, fullWords, in.position);
        }
        words = fullWords;
        end = in.position;
    } else {
        m_uniformEntries[plane] = 0;
        p.linePtr = choice.decoder == Decoder::Off || choice.decoder == Decoder::Unimplemented
                        ? nullptr
                        : p.line;
    }

    p.vsr = end;
    p.endVsr = end;
    if (choice.decoder == Decoder::Rgb555) {
        a.vsr = skipA.position;
        a.endVsr = skipA.position;
        words *= 2;
    }
    p.fetchWords += words;
    return words;
}
