// Plane decoders: every coding and file type against pixels computed from the CLUT and the DYUV
// and RGB555 formulas, the run and window edge cases, and the skip decoders' agreement with the
// full ones on random data.
#include "VideoTestSupport.h"

#include "MachineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace video_test;

namespace {

// Plane A in the given coding over plane B off (always transparent), CLUT entries i = colour
// 0x10 * i + 0x0F0F0F offset so that every entry differs.
uint32_t ClutColor(int i) { return Rgb((i * 17) & 0xFF, (255 - i) & 0xFF, (i * 5 + 40) & 0xFF); }

// Selects the bank first, because the entry opcodes from 0x80 on carry only an index within the
// current bank. Entry i of bank b gets ClutColor(64 * b + i), so in plane A's banks 0 and 1 the
// CLUT index and the argument of ClutColor are the same number: bank 1, entry 5 is index 69 and
// holds ClutColor(69). Keep count at 64 or less, since 0x80 + 64 is 0xC0, the coding register.
void LoadClut(Scene& scene, int bank, int count) {
    scene.ProgramA({Op(0xC3, static_cast<uint32_t>(bank))});
    for (int i = 0; i < count; ++i)
        scene.ProgramA({Op(0x80 + static_cast<uint32_t>(i), ClutColor(bank * 64 + i))});
}

// Plane A coding `icm` with file type and mosaic from dprm; plane B transparent.
void PlaneAOnly(Scene& scene, uint32_t icm, uint32_t dprm) {
    // In 0xC1 the low nibble is plane A's condition and bits 8-11 are plane B's; 8 keeps a plane
    // opaque and 0 makes it transparent. 0x0008 thus shows plane A, and the RGB555 test uses
    // 0x0800 for the reverse. The low two bits of dprm are the file type and the bits above them
    // the mosaic factor: 3 doubles each pixel, 3 | 4 repeats it four times.
    scene.ProgramA({Op(0xC0, icm), Op(0xC1, 0x0008), Op(0x78, 0x400 | dprm)});
    // Banks 0 and 1 hold indices 0 to 127, which is the whole reach of a seven-bit pixel. A clut8
    // byte of 128 or more addresses an entry that is not loaded here.
    LoadClut(scene, 0, 64);
    LoadClut(scene, 1, 64);
}

// A source pixel covers two host pixels, hence 2 * width reads. The two halves differ in clut4 and
// rl3, so both must be compared. k is the active line, counted from 0.
std::vector<uint32_t> HostPixels(const Scene& scene, int k, int width) {
    std::vector<uint32_t> pixels;
    for (int x = 0; x < 2 * width; ++x)
        pixels.push_back(scene.At(x, k));
    return pixels;
}

// Host pixels of a line given per source pixel as (first half, second half).
std::vector<uint32_t> Expand(const std::vector<std::pair<uint32_t, uint32_t>>& pixels) {
    std::vector<uint32_t> host;
    for (const auto& p : pixels) {
        host.push_back(p.first);
        host.push_back(p.second);
    }
    return host;
}

// For codings with one colour a pixel: both halves take the same entry, so eight entries become
// sixteen host pixels.
std::vector<uint32_t> Solid(const std::vector<int>& entries) {
    std::vector<std::pair<uint32_t, uint32_t>> pixels;
    for (int e : entries)
        pixels.emplace_back(ClutColor(e), ClutColor(e));
    return Expand(pixels);
}

} // namespace

// Each case decodes one line of eight pixels. In the run-length cases bit 7 of a byte announces a
// run and the next byte is its length, where 0 means the rest of the line: 0x81, 3, 0x02, 0x83, 0
// gives entry 1 three times, entry 2 once and entry 3 for the remaining four pixels, using five
// bytes. In rl3 the byte carries two 3-bit entries, so 0x93 is a run of the pair 1, 3.
TEST(CdiDecodeTest, CodingsAndFileTypes) {
    QuietTraceLevels quiet;
    const struct {
        const char* name;
        uint32_t icm;
        uint32_t dprm; // file type and mosaic bits
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> expected; // 16 host pixels of line 0
        uint32_t bytesConsumed;
    } cases[] = {
        {"clut8 one byte a pixel",
         0x000001,                                                     0,
         {0, 1, 2, 63, 64, 65, 100, 127},
         Solid({0, 1, 2, 63, 64, 65, 100, 127}),
         8                                                                                                                    },
        {"clut7 drops bit 7",
         0x000003,                                                     1,
         {0x80, 0x81, 0xFF, 5, 6, 7, 8, 9},
         Solid({0, 1, 127, 5, 6, 7, 8, 9}),
         8                                                                                                                    },
        {"clut8 mosaic x2",                                  0x000001, 3,     {1, 2, 3, 4}, Solid({1, 1, 2, 2, 3, 3, 4, 4}), 4},
        {"clut8 mosaic x4 (last byte cut)",
         0x000001,                                                     3 | 4,
         {9, 10, 11},
         Solid({9, 9, 9, 9, 10, 10, 10, 10}),
         2                                                                                                                    },
        {"clut4 two half-pixels a byte",
         0x00000B,                                                     0,
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0},
         Expand({{ClutColor(1), ClutColor(2)},
                 {ClutColor(3), ClutColor(4)},
                 {ClutColor(5), ClutColor(6)},
                 {ClutColor(7), ClutColor(8)},
                 {ClutColor(9), ClutColor(10)},
                 {ClutColor(11), ClutColor(12)},
                 {ClutColor(13), ClutColor(14)},
                 {ClutColor(15), ClutColor(0)}}),
         8                                                                                                                    },
        {"clut4 mosaic repeats the pair",
         0x00000B,                                                     3,
         {0x12, 0x34, 0x56, 0x78},
         Expand({{ClutColor(1), ClutColor(2)},
                 {ClutColor(1), ClutColor(2)},
                 {ClutColor(3), ClutColor(4)},
                 {ClutColor(3), ClutColor(4)},
                 {ClutColor(5), ClutColor(6)},
                 {ClutColor(5), ClutColor(6)},
                 {ClutColor(7), ClutColor(8)},
                 {ClutColor(7), ClutColor(8)}}),
         4                                                                                                                    },
        {"rl7 runs and single pixels",
         0x000003,                                                     2,
         {0x81, 3, 0x02, 0x83, 0},
         Solid({1, 1, 1, 2, 3, 3, 3, 3}),
         5                                                                                                                    },
        {"rl7 run byte 0 fills the line",
         0x000001,                                                     2,
         {0x85, 0},
         Solid({5, 5, 5, 5, 5, 5, 5, 5}),
         2                                                                                                                    },
        {"rl7 run past the width ends at it",
         0x000004,                                                     2,
         {0x01, 0x86, 200, 0x07},
         Solid({1, 6, 6, 6, 6, 6, 6, 6}),
         3                                                                                                                    },
        {"rl3 pairs and runs",
         0x00000B,                                                     2,
         {0x93, 2, 0x45, 0xF1, 0},
         Expand({{ClutColor(1), ClutColor(3)},
                 {ClutColor(1), ClutColor(3)},
                 {ClutColor(4), ClutColor(5)},
                 {ClutColor(7), ClutColor(1)},
                 {ClutColor(7), ClutColor(1)},
                 {ClutColor(7), ClutColor(1)},
                 {ClutColor(7), ClutColor(1)},
                 {ClutColor(7), ClutColor(1)}}),
         5                                                                                                                    },
        {"clut77 with the CLUT select reads entries 128 on",
         0x400004,                                                     0,
         {0, 1, 2, 3, 4, 5, 6, 7},
         Solid({64, 65, 66, 67, 68, 69, 70, 71}),
         8                                                                                                                    },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(8, 1);
        PlaneAOnly(scene, c.icm, c.dprm);
        if (c.icm & 0x400000) {
            // Entries 128-255 for clut77 with its select bit: loaded by plane A's bank 2.
            scene.ProgramA({Op(0xC3, 2)});
            for (int i = 0; i < 8; ++i)
                scene.ProgramA({Op(0x80 + static_cast<uint32_t>(i), ClutColor(64 + i))});
        }
        scene.PokeBytes(kLineA, c.bytes);
        scene.Render();
        EXPECT_EQ(HostPixels(scene, 0, 8), c.expected);
        // lineVsr is where the line's data began and endVsr where decoding stopped. Their distance
        // catches a decoder that draws the right pixels but moves too far: with mosaic x4 two
        // bytes fill the eight pixels, so the third byte must not advance the position.
        EXPECT_EQ(scene.video.GetPlane(1).lineVsr, kLineA);
        EXPECT_EQ(scene.video.GetPlane(1).endVsr, kLineA + c.bytesConsumed);
    }
}

TEST(CdiDecodeTest, RunPastTheWidthLeavesTheNextLineAtTheByteAfterTheRunByte) {
    QuietTraceLevels quiet;
    Scene scene(8, 2);
    PlaneAOnly(scene, 0x000003, 2);
    // 0x86, 20 asks for twenty pixels but the line holds eight. The other twelve are dropped, not
    // carried over, and the next line starts at 0x02: one pixel of entry 2, then 0x83, 0 fills the
    // other seven with entry 3.
    scene.PokeBytes(kLineA, {0x86, 20, 0x02, 0x83, 0});
    scene.Render();
    EXPECT_EQ(HostPixels(scene, 0, 8), Solid({6, 6, 6, 6, 6, 6, 6, 6}));
    EXPECT_EQ(HostPixels(scene, 1, 8), Solid({2, 3, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(scene.video.GetPlane(1).lineVsr, kLineA + 2);
}

TEST(CdiDecodeTest, MissingRunByteAtTheWindowEndRunsToTheLineEnd) {
    QuietTraceLevels quiet;
    Scene scene(8, 1);
    PlaneAOnly(scene, 0x000003, 2);
    scene.Finish();
    // The window ends right after the run's colour byte.
    scene.PokeBytes(kLineA, {0x01, 0x84});
    // The base is 0, so the size kLineA + 2 is also the end of the window. 0x84 is the last byte
    // inside it and its length byte lies outside; the decoder then acts as if the length were 0.
    // This call follows Finish so that the shortened window is the one used by ScanFrame.
    scene.video.SetPlaneMemory(1, 0, kLineA + 2, scene.Cells(), kProgramA);
    scene.video.ScanFrame();
    EXPECT_EQ(HostPixels(scene, 0, 8), Solid({1, 4, 4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(scene.video.GetPlane(1).endVsr, kLineA + 2) << "the position stops at the end";
    EXPECT_EQ(scene.video.GetPlaneLineByteCount(1), 2);
}

TEST(CdiDecodeTest, OddVsrReadsTheOddByteOfItsCellFirst) {
    QuietTraceLevels quiet;
    Scene scene(4, 1);
    PlaneAOnly(scene, 0x000001, 0);
    // The 9 sits at the even address before the start and must not show up. Decoding begins with
    // the second byte of the first 16-bit cell and then goes on in address order, so four pixels
    // end at kLineA + 5, an odd address again.
    scene.PokeBytes(kLineA, {9, 1, 2, 3, 4, 5});
    scene.SetPixelStart(1, kLineA + 1);
    scene.Render();
    EXPECT_EQ(HostPixels(scene, 0, 4), Solid({1, 2, 3, 4}));
    EXPECT_EQ(scene.video.GetPlane(1).endVsr, kLineA + 5);
    uint8_t copied[8] = {};
    // The buffer has room for eight bytes, but the copy stops at the four the line used and begins
    // at the odd byte, not at the start of its cell.
    EXPECT_EQ(scene.video.CopyPlaneLineData(1, copied, 8), 4);
    EXPECT_EQ(std::vector<uint8_t>(copied, copied + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(CdiDecodeTest, PlaneWithoutMemoryShowsEntryZeroAndStillCountsItsWords) {
    QuietTraceLevels quiet;
    Scene scene(8, 1);
    PlaneAOnly(scene, 0x000001, 0);
    scene.Render(); // the field program needs the memory; the line then loses it
    // Render has already run the field program, so the coding is set when the memory goes away.
    // With a null pointer no program or pixel byte can be read, and the plane has to work from the
    // registers it kept.
    scene.video.SetPlaneMemory(1, 0, 0, nullptr, kProgramA);
    scene.video.Start();
    uint32_t words = 0;
    for (int line = 0; line < 3; ++line)
        words = scene.video.ScanLine(); // line 2 is the active line
    // The word count comes from the width and not from bytes read: eight clut8 pixels are eight
    // bytes, or four words, although the byte count checked next is 0.
    EXPECT_EQ(words, 4u) << "decode width / 2";
    EXPECT_EQ(scene.video.GetPlaneLineByteCount(1), 0);
    scene.video.Stop();
}

TEST(CdiDecodeTest, Rgb555TakesOneByteFromEachPlane) {
    QuietTraceLevels quiet;
    Scene scene(4, 1);
    // Plane A off, plane B rgb555; plane B's condition keeps it opaque, plane A transparent.
    scene.ProgramA({Op(0xC0, 0x000100), Op(0xC1, 0x0800)});
    // Plane A supplies the high byte and plane B the low byte of each pixel, with red in bits 2-6
    // of the high byte and green split across both. The second pair, 0x83 and 0xE0, gives red 0,
    // green 3 * 8 + 7 = 31 and blue 0; shifted left by three, green becomes 248. Bit 7 of the high
    // byte takes no part in the colour.
    const std::vector<uint8_t> high = {0x7C, 0x83, 0x1F, 0xFF};
    const std::vector<uint8_t> low = {0x00, 0xE0, 0x1F, 0xFF};
    scene.PokeBytes(kLineA, high);
    scene.PokeBytes(kLineB, low);
    scene.Render();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int h = high[i], l = low[i];
        const uint32_t expected =
            Rgb(((h >> 2) & 31) << 3, (((h & 3) << 3) | (l >> 5)) << 3, (l & 31) << 3);
        EXPECT_EQ(scene.At(2 * i), expected);
        EXPECT_EQ(scene.At(2 * i + 1), expected);
    }
    EXPECT_EQ(scene.video.GetPlane(1).endVsr, kLineA + 4) << "plane A's VSR moves by the width";
    EXPECT_EQ(scene.video.GetPlane(2).endVsr, kLineB + 4);
}

// A pair of pixels takes two bytes: the first holds the U and first Y delta, the second the V and
// second Y delta. In the wrapping case Y starts at 240 and U at 240; byte 0x8F adds 128 to U,
// giving 368 & 255 = 112, and 255 to Y, giving 239. The next byte, 0xF8, takes V from 16 to 15 and
// Y on to 111.
TEST(CdiDecodeTest, DyuvFromTheStartValue) {
    QuietTraceLevels quiet;
    const struct {
        const char* name;
        uint32_t start;
        std::vector<uint8_t> bytes;
        int width;
    } cases[] = {
        {"grey ramp",                           0x108080, {0x00, 0x01, 0x00, 0x01},             4},
        {"colour deltas wrap at 8 bits",        0xF0F010, {0x8F, 0xF8, 0x17, 0x71},             4},
        {"odd width takes the last pair whole", 0x405060, {0x21, 0x32, 0x43, 0x54, 0x65, 0x76}, 5},
    };
    // A four-bit code indexes this table. Deltas are added modulo 256, so the upper half acts as
    // negative steps: 255 is -1 and 252 is -4.
    static const int kDelta[16] = {0,   1,   4,   9,   16,  27,  44,  79,
                                   128, 177, 212, 229, 240, 247, 252, 255};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.width, 1);
        scene.ProgramA({Op(0xC0, 0x000005), Op(0xC1, 0x0008), Op(0xCA, c.start)});
        scene.PokeBytes(kLineA, c.bytes);
        scene.Render();
        int y = (c.start >> 16) & 0xFF, u = (c.start >> 8) & 0xFF, v = c.start & 0xFF;
        for (int pair = 0; 2 * pair < c.width; ++pair) {
            const int b1 = c.bytes[2 * pair], b2 = c.bytes[2 * pair + 1];
            const int u1 = (u + kDelta[b1 >> 4]) & 0xFF;
            const int y1 = (y + kDelta[b1 & 15]) & 0xFF;
            const int v1 = (v + kDelta[b2 >> 4]) & 0xFF;
            const int y2 = (y1 + kDelta[b2 & 15]) & 0xFF;
            // The first pixel of a pair uses the mean of the previous and the new chroma, the
            // second the new chroma itself. Since u and v still hold the previous pair's values
            // here, they may be updated only after both checks.
            EXPECT_EQ(scene.At(4 * pair), YuvColor(y1, (u + u1) >> 1, (v + v1) >> 1)) << pair;
            if (2 * pair + 1 < c.width) {
                EXPECT_EQ(scene.At(4 * pair + 2), YuvColor(y2, u1, v1)) << pair;
            }
            y = y2;
            u = u1;
            v = v1;
        }
        // Rounds up, as chroma is shared by a pair and a lone last pixel still costs both bytes:
        // width 5 makes three pairs and six bytes.
        const int pairs = (c.width + 1) / 2;
        EXPECT_EQ(scene.video.GetPlane(1).endVsr, kLineA + 2u * pairs);
    }
}

TEST(CdiDecodeTest, DyuvAtDecodeWidth360ConsumesItsBytes) {
    QuietTraceLevels quiet;
    Scene scene(360, 1);
    scene.ProgramA({Op(0xC0, 0x000005), Op(0xC1, 0x0008)});
    scene.Render();
    EXPECT_EQ(scene.video.GetPlane(1).endVsr - scene.video.GetPlane(1).lineVsr, 360u);
}

TEST(CdiDecodeTest, UnimplementedCodingsShowNothingAndTraceOnce) {
    TraceLevelGuard guard;
    // Silence comes first and the video category is raised afterwards; the other order would lose
    // the message this test looks for.
    TraceLevelGuard::Quiet();
    SetTraceCategoryLevel(kTraceVid, 2);
    MessageCapture capture;
    Scene scene(4, 3);
    scene.ProgramA({Op(0xC0, 0x000007), Op(0xC1, 0x0800), Op(0xD8, 0x0C)});
    scene.Render();
    const std::string text = capture.Text();
    EXPECT_NE(text.find("UNIMPLEMENTED CM=7 FT=0\n"), std::string::npos) << text;
    // The first and the last occurrence are at the same place, so the text appears once although
    // three lines were decoded.
    EXPECT_EQ(text.find("UNIMPLEMENTED CM=7"), text.rfind("UNIMPLEMENTED CM=7")) << text;
    EXPECT_EQ(scene.video.GetPlane(1).endVsr, kLineA) << "no bytes";
}

// The skip decoders (no host) and the full ones (a host) end every line at the same position
// and count the same words, for every coding and file type over random data.
TEST(CdiDecodeTest, SkipAndFullDecodersAgreeOnRandomData) {
    QuietTraceLevels quiet;
    const unsigned seed = std::random_device{}();
    // The seed changes from run to run. It is printed so that a failure can be repeated by putting
    // the number in place of random_device; the order of the draws below must then stay the same.
    std::printf("CdiDecodeTest random seed %u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int codings[] = {0, 1, 3, 4, 5, 11};
    for (int codingA : codings) {
        for (int codingB : codings) {
            for (int fileType = 0; fileType < 4; ++fileType) {
                SCOPED_TRACE(std::to_string(codingA) + "/" + std::to_string(codingB) + " ft " +
                             std::to_string(fileType));
                // Widths run from 5 to 64, odd ones included, so that pairs and mosaic groups are
                // also cut at the line end.
                const int width = 5 + static_cast<int>(random() % 60);
                Scene full(width, 6);
                Scene skip(width, 6);
                for (Scene* scene : {&full, &skip}) {
                    // The 4 selects mosaic x4, which matters for file type 3. Both planes get the
                    // same value, each through its own program because 0x78 is stored in the
                    // executing plane.
                    const uint32_t dprm = 0x400 | static_cast<uint32_t>(fileType) | 4;
                    scene->ProgramA(
                        {Op(0xC0, static_cast<uint32_t>(codingA | codingB << 8)), Op(0x78, dprm)});
                    scene->ProgramB({Op(0x78, dprm)});
                    scene->Finish();
                }
                std::mt19937 bytes(random());
                for (uint32_t a = kLineA; a < kLineB + 0x800; ++a) {
                    // One drawn byte goes to both scenes. Drawing separately for each would give
                    // them different data and make the comparison meaningless. The range spans the
                    // data of both planes.
                    const auto b = static_cast<uint8_t>(bytes());
                    full.PokeByte(a, b);
                    skip.PokeByte(a, b);
                }
                skip.video.SetVideo(nullptr);
                // Plane B's window ends inside its data, so that some lines run past it.
                for (Scene* scene : {&full, &skip})
                    scene->video.SetPlaneMemory(2, 0, kLineB + 90, scene->Cells(), kProgramB);
                full.video.Start();
                skip.video.Start();
                // Two lines precede the first active one, so nine calls cover the six active lines
                // and one beyond them. Comparing after each call shows the first line at which the
                // two drift apart, before later lines inherit the error.
                for (int line = 0; line < 9; ++line) {
                    EXPECT_EQ(full.video.ScanLine(), skip.video.ScanLine()) << line;
                    for (int plane = 1; plane <= 2; ++plane) {
                        EXPECT_EQ(full.video.GetPlane(plane).vsr, skip.video.GetPlane(plane).vsr)
                            << "line " << line << " plane " << plane;
                        EXPECT_EQ(full.video.GetPlane(plane).fetchWords,
                                  skip.video.GetPlane(plane).fetchWords)
                            << "line " << line << " plane " << plane;
                    }
                }
            }
        }
    }
}

namespace {

// Line entries of plane A computed straight from the decoding rules, for wide lines: colour,
// colour-key bit and pixel-start bit of every half-pixel.
std::vector<uint32_t> ReferenceEntries(int coding, int fileType, int mosaic, int width,
                                       const std::vector<uint8_t>& bytes, uint32_t tcol,
                                       uint32_t yuv) {
    // Position in bytes. The reads go through at(), so a reference that needs more data than it
    // was given throws and does not compare garbage.
    size_t at = 0;
    const auto next = [&]() -> uint32_t { return bytes.at(at++); };
    // Bit 24 marks a colour that matches the key. The lowest two bits of each component are left
    // out of the comparison, so 0x40 and 0x43 count as equal while 0x44 does not.
    const auto keyed = [&](uint32_t c) {
        return c | ((((c ^ tcol) & 0xFCFCFC) == 0) ? 1u << 24 : 0u); // mask colour 0
    };
    // PlaneAOnly loads entries 0-127; the others keep their reset colour.
    const auto clut = [&](uint32_t i) {
        return keyed(i < 128 ? ClutColor(static_cast<int>(i)) : 0xFFFFFF);
    };
    std::vector<uint32_t> line;
    // Appends one source pixel as two half-pixel entries, repeated for runs and mosaic and cut at
    // the line width. Bit 28 goes on the first half of the first copy only, so a run of three
    // pixels has one start mark in its six entries.
    const auto put = [&](uint32_t first, uint32_t second, int repeat) {
        for (int r = 0; r < std::max(repeat, 1) && static_cast<int>(line.size()) < 2 * width; ++r) {
            line.push_back(first | (r == 0 ? 1u << 28 : 0u));
            line.push_back(second);
        }
    };
    const int repeat = fileType == 3 ? mosaic : 1;
    while (static_cast<int>(line.size()) < 2 * width) {
        const int left = width - static_cast<int>(line.size()) / 2;
        if (coding == 5) {
            static const int kDelta[16] = {0,   1,   4,   9,   16,  27,  44,  79,
                                           128, 177, 212, 229, 240, 247, 252, 255};
            int y = (yuv >> 16) & 0xFF, u = (yuv >> 8) & 0xFF, v = yuv & 0xFF;
            // DYUV pixels have no CLUT colour, and the rule compares the key with 0 in its place.
            // The bit is therefore the same for the whole line, whatever the pixels look like;
            // with the key ClutColor(5) used below it stays clear.
            const uint32_t key = ((tcol & 0xFCFCFC) == 0) ? 1u << 24 : 0u;
            // This inner loop finishes the line by itself, because y, u and v must carry over from
            // pair to pair and would restart from yuv on another turn of the outer loop. At an odd
            // width the last put adds nothing, though its byte has been read.
            while (static_cast<int>(line.size()) < 2 * width) {
                const uint32_t b1 = next(), b2 = next();
                const int u1 = (u + kDelta[b1 >> 4]) & 0xFF;
                const int y1 = (y + kDelta[b1 & 15]) & 0xFF;
                const int v1 = (v + kDelta[b2 >> 4]) & 0xFF;
                const int y2 = (y1 + kDelta[b2 & 15]) & 0xFF;
                const uint32_t c1 = YuvColor(y1, (u + u1) >> 1, (v + v1) >> 1) | key;
                put(c1, c1, 1);
                const uint32_t c2 = YuvColor(y2, u1, v1) | key;
                put(c2, c2, 1);
                y = y2;
                u = u1;
                v = v1;
            }
        } else if (fileType == 2) {
            const uint32_t b = next();
            int run = 1;
            if (b & 0x80) {
                const uint32_t n = next();
                // left counts whole pixels still to fill, taken before this run is added. At width
                // 8 with one pixel done, a length of 0 becomes 7.
                run = n == 0 ? left : static_cast<int>(n);
            }
            if (coding == 11)
                put(clut((b >> 4) & 7), clut(b & 7), std::min(run, left));
            else
                put(clut(b & 0x7F), clut(b & 0x7F), std::min(run, left));
        } else if (coding == 11) {
            const uint32_t b = next();
            // The pair is repeated as a unit under mosaic: 0x12 gives 1, 2, 1, 2 and not 1, 1, 2,
            // 2.
            put(clut(b >> 4), clut(b & 15), repeat);
        } else {
            const uint32_t b = next();
            put(clut(coding == 1 ? b : b & 0x7F), clut(coding == 1 ? b : b & 0x7F), repeat);
        }
    }
    return line;
}

} // namespace

// Wide lines of every coding from even and odd addresses, entry by entry against the decoding
// rules (the fast paths for lines inside the window meet every width remainder).
TEST(CdiDecodeTest, WideLinesOfEveryCodingGiveTheRulesEntries) {
    QuietTraceLevels quiet;
    const struct {
        const char* name;
        int coding;
        int fileType;
    } codings[] = {
        {"clut8",        1,  0},
        {"clut8 mosaic", 1,  3},
        {"clut7",        3,  1},
        {"clut7 mosaic", 3,  3},
        {"clut4",        11, 0},
        {"clut4 mosaic", 11, 3},
        {"rl7",          3,  2},
        {"rl3",          11, 2},
        {"dyuv",         5,  0},
    };
    const int widths[] = {1, 2, 3, 4, 5, 6, 7, 9, 17, 375, 384};
    // A fixed seed, unlike the test above, so each run decodes the same data.
    std::mt19937 random(7);
    for (const auto& c : codings) {
        for (int width : widths) {
            for (uint32_t odd = 0; odd < 2; ++odd) {
                SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width) +
                             (odd ? " odd" : " even"));
                Scene scene(width, 1);
                PlaneAOnly(scene, static_cast<uint32_t>(c.coding),
                           static_cast<uint32_t>(c.fileType) | 4); // mosaic x4
                const uint32_t tcol = ClutColor(5);
                scene.ProgramA({Op(0xC4, tcol), Op(0xC7, 0), Op(0xCA, 0x4080C0)});
                // Enough for the worst case: 384 run-length pixels that are all runs of one take
                // 768 bytes.
                std::vector<uint8_t> bytes(1024);
                for (uint8_t& b : bytes) {
                    // Runs of a few pixels, entry 5 (the key colour) now and then.
                    const uint32_t r = static_cast<uint32_t>(random());
                    // A quarter of the bytes are 5, a quarter 0x80 to 0x87 and the rest 0 to 127.
                    // For r = 0x0301 the remainder is 1 and the result 0x80 | 3 = 0x83. In clut8
                    // the bytes from 0x80 reach the entries that kept their reset colour.
                    b = static_cast<uint8_t>(r % 4 == 0   ? 5
                                             : r % 4 == 1 ? 0x80 | (r >> 8) % 8
                                                          : (r >> 8) & 0x7F);
                }
                // Data and start move together, so the expected entries do not depend on odd; what
                // changes is the half of a cell at which decoding begins.
                scene.PokeBytes(kLineA + odd, bytes);
                scene.SetPixelStart(1, kLineA + odd);
                scene.Render();
                const std::vector<uint32_t> expected =
                    ReferenceEntries(c.coding, c.fileType, 4, width, bytes, tcol, 0x4080C0);
                // Compares the raw line entries and not host pixels, since the key and pixel-start
                // bits are no part of the displayed colour.
                const uint32_t* line = scene.video.GetPlane(1).line;
                ASSERT_EQ(expected.size(), static_cast<size_t>(2 * width));
                for (int i = 0; i < 2 * width; ++i)
                    ASSERT_EQ(line[i], expected[static_cast<size_t>(i)]) << "entry " << i;
            }
        }
    }
    // RGB555: plane B's low bytes and plane A's high bytes, also copied into plane A's line.
    for (uint32_t fileType : {0u, 3u}) {
        for (int width : widths) {
            for (uint32_t odd = 0; odd < 2; ++odd) {
                SCOPED_TRACE("rgb555 ft " + std::to_string(fileType) + " width " +
                             std::to_string(width) + (odd ? " odd" : " even"));
                Scene scene(width, 1);
                scene.ProgramA({Op(0xC0, 0x000100)});
                // In this coding the file type and mosaic are set through plane B's program, and
                // the repetition is expected in plane A's line as well.
                scene.ProgramB({Op(0x78, 0x400 | fileType | 4)});
                std::vector<uint8_t> high(512), low(512);
                for (size_t i = 0; i < high.size(); ++i) {
                    high[i] = static_cast<uint8_t>(random());
                    low[i] = static_cast<uint8_t>(random());
                }
                scene.PokeBytes(kLineA + odd, high);
                scene.PokeBytes(kLineB + odd, low);
                scene.SetPixelStart(1, kLineA + odd);
                scene.SetPixelStart(2, kLineB + odd);
                scene.Render();
                std::vector<uint32_t> expected;
                for (size_t i = 0; static_cast<int>(expected.size()) < 2 * width; ++i) {
                    const uint32_t h = high[i], l = low[i];
                    // Bit 7 of the high byte is kept as bit 25 of the entry, beside the 24 colour
                    // bits. For 0x83 and 0xE0 the entry is green 248 with bit 25 set.
                    const uint32_t c = Rgb(static_cast<int>((h >> 2) & 31) << 3,
                                           static_cast<int>(((h & 3) << 3) | (l >> 5)) << 3,
                                           static_cast<int>(l & 31) << 3) |
                                       ((h & 0x80) ? 1u << 25 : 0u);
                    // File type 3 repeats a pixel four times, the last group being cut at the
                    // width: five pixels use two byte pairs, the second for a single pixel.
                    for (int r = 0; r < (fileType == 3 ? 4 : 1) &&
                                    static_cast<int>(expected.size()) < 2 * width;
                         ++r) {
                        expected.push_back(c | (r == 0 ? 1u << 28 : 0u));
                        expected.push_back(c);
                    }
                }
                for (int plane = 1; plane <= 2; ++plane) {
                    const uint32_t* line = scene.video.GetPlane(plane).line;
                    for (int i = 0; i < 2 * width; ++i)
                        ASSERT_EQ(line[i], expected[static_cast<size_t>(i)])
                            << "plane " << plane << " entry " << i;
                }
            }
        }
    }
}
