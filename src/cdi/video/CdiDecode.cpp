// Plane decoders: one line of a plane's pixel data turned into line entries. The skip decoders
// only count the bytes a line consumes (the whole cost of a line while no host is shown); the
// full decoders write the entries. Both consume exactly the same bytes.
#include "cdi/video/CdiVideo.h"

#include "cdi/video/CdiVideoTables.h"
#include "foundation/Trace.h"
#include "machine/sinks/Video.h"

#include <algorithm>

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
    void Put(uint32_t first, uint32_t second, int repeat) {
        if (pixels >= width)
            return;
        line[2 * pixels] = first | kPixelStart;
        line[2 * pixels + 1] = second;
        ++pixels;
        for (int r = 1; r < repeat && pixels < width; ++r, ++pixels) {
            line[2 * pixels] = first;
            line[2 * pixels + 1] = second;
        }
    }
};

struct ColorKey {
    uint32_t transparent;
    uint32_t mask;
    uint32_t operator()(uint32_t color) const {
        return ((color ^ transparent) & ~mask & 0xFCFCFC) == 0 ? kColorKey : 0;
    }
};

int CeilDiv(int a, int b) { return (a + b - 1) / b; }

// Run-length lines consume what their bytes say; both decoders walk them.
template <bool kWrite>
void DecodeRunLength(ByteReader& in, int width, bool threeBit, const uint32_t* clut, int base,
                     ColorKey key, uint32_t* line) {
    PixelWriter out{line, width};
    int pixels = 0;
    while (pixels < width) {
        const uint8_t b = in.Read();
        int run = 1;
        if (b & 0x80) {
            const uint8_t n = in.Read();
            run = n == 0 ? width - pixels : n;
        }
        run = std::min(run, width - pixels);
        if constexpr (kWrite) {
            uint32_t first, second;
            if (threeBit) {
                first = clut[base + ((b >> 4) & 7)] & kColorMask;
                second = clut[base + (b & 7)] & kColorMask;
            } else {
                first = second = clut[base + (b & 0x7F)] & kColorMask;
            }
            out.Put(first | key(first), second | key(second), run);
        }
        pixels += run;
    }
}

} // namespace

void CCdiVideo::TraceBadPlane(int plane, int coding, int fileType, uint32_t skipWords,
                              uint32_t skipEnd, uint32_t words, uint32_t end) {
    TraceVideo("BAD PLANE %c CM=%d FT=%d SKIP=[%d %08X] DEC=[%d %08X]", plane == 2 ? 'B' : 'A',
               coding, fileType, skipWords, skipEnd, words, end);
}

uint32_t CCdiVideo::DecodePlaneLine(int plane) {
    PlaneState& p = m_planes[plane];
    PlaneState& a = m_planes[1];
    const CdiVideoTables& tables = GetCdiVideoTables();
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
        DecodeRunLength<false>(skip, width, choice.decoder == Decoder::Rl3, m_clut, 0, {}, nullptr);
        break;
    }
    uint32_t words = static_cast<uint32_t>(start.count - skip.count) / 2;
    uint32_t end = skip.position;

    if (full) {
        ByteReader in = start;
        ByteReader inA = ReaderAt(a, vsrA);
        const int base = (plane == 1 ? 0 : 128) + (coding == 4 && (a.icm & 0x400000) ? 128 : 0);
        const ColorKey key{p.tcol, p.mcol};
        PixelWriter out{p.line, width};
        p.linePtr = p.line;
        switch (choice.decoder) {
        case Decoder::Off:
        case Decoder::Unimplemented:
            p.linePtr = nullptr;
            break;
        case Decoder::Clut8:
        case Decoder::Clut7: {
            const int indexMask = choice.decoder == Decoder::Clut8 ? 0xFF : 0x7F;
            if (choice.repeat == 1 && in.count >= width) {
                // The whole line lies inside the window: one byte a pixel, no checks.
                const uint32_t keyMask = ~p.mcol & 0xFCFCFC;
                const uint32_t keyValue = p.tcol & keyMask;
                const uint16_t* cells = in.cells;
                uint32_t offset = in.offset;
                uint32_t* line = p.line;
                const uint32_t* clut = m_clut + base;
                const auto put = [&](int i, uint32_t b) {
                    const uint32_t c = clut[b & static_cast<uint32_t>(indexMask)] & kColorMask;
                    const uint32_t entry = c | ((c & keyMask) == keyValue ? kColorKey : 0);
                    line[2 * i] = entry | kPixelStart;
                    line[2 * i + 1] = entry;
                };
                int i = 0;
                if ((offset & 1) && width > 0)
                    put(i++, cells[offset++ >> 1] & 0xFFu);
                // Two pixels a cell.
                for (; i + 1 < width; i += 2, offset += 2) {
                    const uint32_t cell = cells[offset >> 1];
                    put(i, cell >> 8);
                    put(i + 1, cell & 0xFF);
                }
                if (i < width)
                    put(i, static_cast<uint32_t>(cells[offset >> 1] >> 8));
                in.Skip(width);
                break;
            }
            while (!out.Full()) {
                const uint32_t c = m_clut[base + (in.Read() & indexMask)] & kColorMask;
                out.Put(c | key(c), c | key(c), choice.repeat);
            }
            break;
        }
        case Decoder::Clut4:
            while (!out.Full()) {
                const uint8_t b = in.Read();
                const uint32_t hi = m_clut[base + (b >> 4)] & kColorMask;
                const uint32_t lo = m_clut[base + (b & 15)] & kColorMask;
                out.Put(hi | key(hi), lo | key(lo), choice.repeat);
            }
            break;
        case Decoder::Rgb555:
            while (!out.Full()) {
                const uint8_t h = inA.Read();
                const uint8_t l = in.Read();
                const uint32_t r = ((h >> 2) & 31u) << 3;
                const uint32_t g = (((h & 3u) << 3) | (l >> 5)) << 3;
                const uint32_t b = (l & 31u) << 3;
                const uint32_t c = r << 16 | g << 8 | b | ((h & 0x80) ? kRgbTransparent : 0);
                out.Put(c, c, choice.repeat);
            }
            std::copy(p.line, p.line + 2 * width, a.line);
            a.linePtr = a.line;
            break;
        case Decoder::Dyuv: {
            const uint8_t* d = tables.dyuvDelta;
            uint8_t y = static_cast<uint8_t>(p.yuv >> 16);
            uint8_t u = static_cast<uint8_t>(p.yuv >> 8);
            uint8_t v = static_cast<uint8_t>(p.yuv);
            const uint32_t lineKey = (p.tcol & ~p.mcol & 0xFCFCFC) == 0 ? kColorKey : 0;
            const auto color = [&](int yy, int uu, int vv) {
                const int luma = yy - 16;
                const int red = std::clamp(luma + tables.yuvR[vv], 0, 255);
                const int green = std::clamp(luma + tables.yuvGv[vv] + tables.yuvGu[uu], 0, 255);
                const int blue = std::clamp(luma + tables.yuvB[uu], 0, 255);
                return static_cast<uint32_t>(red << 16 | green << 8 | blue) | lineKey;
            };
            for (int pairIndex = 0; pairIndex < CeilDiv(width, 2); ++pairIndex) {
                const uint8_t b1 = in.Read();
                const uint8_t b2 = in.Read();
                const uint8_t u1 = static_cast<uint8_t>(u + d[b1 >> 4]);
                const uint8_t y1 = static_cast<uint8_t>(y + d[b1 & 15]);
                const uint8_t v1 = static_cast<uint8_t>(v + d[b2 >> 4]);
                const uint8_t y2 = static_cast<uint8_t>(y1 + d[b2 & 15]);
                const uint32_t c1 = color(y1, (u + u1) >> 1, (v + v1) >> 1);
                const uint32_t c2 = color(y2, u1, v1);
                out.Put(c1, c1, 1);
                out.Put(c2, c2, 1);
                y = y2;
                u = u1;
                v = v1;
            }
            break;
        }
        case Decoder::Rl7:
        case Decoder::Rl3:
            DecodeRunLength<true>(in, width, choice.decoder == Decoder::Rl3, m_clut, base, key,
                                  p.line);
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
