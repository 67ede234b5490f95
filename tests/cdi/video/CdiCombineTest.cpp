// Line combiners: transparency conditions, weights, overlay, region control, backdrop, cursor
// and external video against the formulas; every pixel-format key gives the same colours; the
// old combiner agrees with the table one (verify mode); the control-line cache changes nothing
// and builds a line only for a new key.
#include "RandomScene.h"
#include "VideoTestSupport.h"

#include "MachineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace video_test;

namespace {

// The bit at index n of a condition's mask says whether a pixel is transparent. The index is built
// from four inputs: colour key match is 1, the rgb555 transparency bit 2, region flag 0 is 4 and
// region flag 1 is 8. Condition 1 (0xAAAA) has the odd bits set, so it is transparent on any key
// match. Condition 0 is always transparent, and condition 8 never is, which is why many tests pass
// 0x08 for a plane that must stay opaque.
constexpr uint16_t kMasks[16] = {0xFFFF, 0xAAAA, 0xCCCC, 0xF0F0, 0xFF00, 0xFAFA, 0xFFAA, 0,
                                 0,      0x5555, 0x3333, 0x0F0F, 0x00FF, 0x5F5F, 0x55FF, 0};

constexpr uint32_t kColorA1 = 0xC08040; // plane A's CLUT entries 1 and 2
constexpr uint32_t kColorA2 = 0x20A0E0;
constexpr uint32_t kColorB = 0x6040C0; // plane B's CLUT entry 128 + 1
constexpr uint32_t kBlueBackdrop = 0x0000FF;

// Packs a region control word without masking its fields, so x must stay below 1024 and weight
// below 64 or they spill into the next field. Region(4, 4, 10) gives 0x402804. In these tests op 9
// sets a region flag, 8 clears it, 4 sets plane A's weight, 6 sets plane B's, and 0 ends the list.
uint32_t Region(uint32_t op, uint32_t x, uint32_t weight = 0, bool flag1 = false) {
    return op << 20 | (flag1 ? 0x10000u : 0) | weight << 10 | x;
}

// Plane A clut8 with bytes 1, 2, 1, 2, ... (entry 1 is the transparent colour), plane B clut7
// (entries 128 on) with colour entry 1 everywhere.
void TwoPlanes(Scene& scene, uint32_t tctl, uint32_t icmExtra = 0) {
    // The low byte of tctl holds plane A's condition and the next byte plane B's. The key equals
    // entry 1, so the even bytes of the line match it. Backdrop 0x09 is the blue bit plus the full
    // intensity bit, which is kBlueBackdrop. Tests call ProgramA again afterwards to override
    // single registers.
    scene.ProgramA({Op(0xC0, 0x000301 | icmExtra), Op(0xC1, tctl), Op(0xC3, 0), Op(0x81, kColorA1),
                    Op(0x82, kColorA2), Op(0xC4, kColorA1), Op(0xC7, 0), Op(0xD8, 0x09)});
    // Plane B's key differs from kColorB, so plane B never matches its colour key whatever
    // condition is chosen.
    scene.ProgramB({Op(0xC3, 0), Op(0x81, kColorB), Op(0xC6, 0x123456), Op(0xC9, 0)});
    for (int i = 0; i < 1024; ++i)
        scene.PokeByte(kLineA + static_cast<uint32_t>(i), static_cast<uint8_t>(1 + (i & 1)));
    scene.Fill(kLineB, 1024, 1);
}

// Here x counts half-pixels, two to each plane byte: x 0 and 1 show entry 1, x 2 and 3 show entry
// 2, and the pattern repeats every four.
uint32_t PlaneAColor(int x) { return (x / 2) % 2 == 0 ? kColorA1 : kColorA2; }

// Renders the scene on each host and answers the frame.
std::vector<uint32_t> Frame(const Scene& scene) {
    // Only reads what the host last presented, so the scene must be rendered first. Pixels go in
    // row by row, an order the random scene test relies on to turn an index back into a position.
    std::vector<uint32_t> pixels;
    for (int y = 0; y < scene.host.GetPresentedHeight(); ++y)
        for (int x = 0; x < scene.host.GetPresentedWidth(); ++x)
            pixels.push_back(scene.Pixel(x, y));
    return pixels;
}

} // namespace

// Four columns of four half-pixels cover every mix of the two flags, and each column holds both a
// matching and a non-matching colour, so eight of the sixteen mask bits are checked per condition.
// The other eight need the rgb555 transparency bit, which a CLUT plane lacks.
TEST(CdiCombineTest, SixteenTransparencyConditionsOverColorKeyAndRegionFlags) {
    QuietTraceLevels quiet;
    for (int condition = 0; condition < 16; ++condition) {
        SCOPED_TRACE("condition " + std::to_string(condition));
        Scene scene(8, 1);
        // Plane B's condition is left at 0, always transparent, so wherever plane A drops out the
        // backdrop shows.
        TwoPlanes(scene, static_cast<uint32_t>(condition), 0);
        // Plane B off; four columns of region flags: none, rf0, rf0 + rf1, rf1.
        scene.ProgramA({Op(0xC0, 0x000001), Op(0xD0, Region(9, 4)), Op(0xD1, Region(9, 8, 0, true)),
                        Op(0xD2, Region(8, 12)), Op(0xD3, Region(0, 1023))});
        scene.Render();
        for (int x = 0; x < 16; ++x) {
            const int ck = (x / 2) % 2 == 0 ? 1 : 0;
            const int rf0 = x >= 4 && x < 12 ? 1 : 0;
            const int rf1 = x >= 8 ? 1 : 0;
            // At x 8 the key matches and both flags are set, so the index is 1 + 4 + 8 = 13.
            // Condition 1 has that bit set and expects the backdrop; condition 9 has it clear and
            // expects kColorA1.
            const int index = ck + 4 * rf0 + 8 * rf1;
            const bool transparent = (kMasks[condition] >> index) & 1;
            EXPECT_EQ(scene.At(x), transparent ? kBlueBackdrop : PlaneAColor(x)) << "x " << x;
        }
    }
}

// Covers the mask inputs the colour key test leaves out: the transparency bit alone and together
// with region flag 0. Region flag 1 stays clear throughout.
TEST(CdiCombineTest, Rgb555TransparencyBitUnderEveryCondition) {
    QuietTraceLevels quiet;
    for (int condition = 0; condition < 16; ++condition) {
        SCOPED_TRACE("condition " + std::to_string(condition));
        Scene scene(8, 1);
        // Plane B rgb555 (plane A off and always transparent); region flag 0 from x 8.
        scene.ProgramA({Op(0xC0, 0x000100), Op(0xC1, static_cast<uint32_t>(condition) << 8),
                        Op(0xD8, 0x09), Op(0xD0, Region(9, 8)), Op(0xD1, Region(0, 1023))});
        // An rgb555 pixel takes its high byte from plane A's line and its low byte from plane B's.
        // Even pixels get 0x90, whose top bit is the transparency bit, and odd ones 0x10, so both
        // carry the same colour.
        for (int i = 0; i < 8; ++i) {
            scene.PokeByte(kLineA + i, static_cast<uint8_t>((i & 1) ? 0x10 : 0x90));
            scene.PokeByte(kLineB + i, 0x42);
        }
        scene.Render();
        for (int x = 0; x < 16; ++x) {
            const int rgb = (x / 2) % 2 == 0 ? 1 : 0;
            // With condition 2 (0xCCCC) index 2 at x 0 and index 6 at x 8 are transparent, while
            // index 0 at x 2 and index 4 at x 10 are not.
            const int index = 2 * rgb + (x >= 8 ? 4 : 0);
            const bool transparent = (kMasks[condition] >> index) & 1;
            // The word 0x1042 splits into red 4, green 2 and blue 2, each shifted up by 3 to give
            // 32, 16, 16. The high byte's two low bits, the top of green, are zero here and so are
            // left out of the formula.
            const uint32_t color = Rgb(((0x10 >> 2) & 31) << 3, 0x42 >> 5 << 3, (0x42 & 31) << 3);
            EXPECT_EQ(scene.At(x), transparent ? kBlueBackdrop : color) << "x " << x;
        }
    }
}

TEST(CdiCombineTest, MixingWeightsAndOverlay) {
    QuietTraceLevels quiet;
    const int weights[] = {0, 1, 32, 63};
    for (int wA : weights) {
        for (int wB : weights) {
            for (int mode = 0; mode < 3; ++mode) { // mixing, overlay A in front, B in front
                SCOPED_TRACE(std::to_string(wA) + "/" + std::to_string(wB) + " mode " +
                             std::to_string(mode));
                Scene scene(4, 1);
                // Bit 23 turns mixing off and so selects overlay. Condition 8 for both planes
                // keeps them opaque, so the result depends on the weights and the plane order
                // alone.
                TwoPlanes(scene, (mode == 0 ? 0 : 0x800000) | 0x0808);
                scene.ProgramA({Op(0xDB, static_cast<uint32_t>(wA)), Op(0xC2, mode == 2 ? 1 : 0)});
                scene.ProgramB({Op(0xDC, static_cast<uint32_t>(wB))});
                scene.Render();
                const uint32_t a = kColorA2;
                uint32_t expected = MixColors(a, wA, kColorB, wB);
                // In overlay the front plane hides the rear one, which the formula expresses by
                // giving the rear plane weight 0. The front plane's own weight still applies.
                // Half-pixel 2 is the first that shows plane A's entry 2.
                if (mode == 1)
                    expected = MixColors(a, wA, kColorB, 0);
                if (mode == 2)
                    expected = MixColors(a, 0, kColorB, wB);
                EXPECT_EQ(scene.At(2), expected);
            }
        }
    }
}

TEST(CdiCombineTest, RegionWordsChangeWeightsUntilAnEndWord) {
    QuietTraceLevels quiet;
    Scene scene(8, 1);
    TwoPlanes(scene, 0x0808);
    // wf_a 10 at 4, wf_b 20 at 8, end at 12: the word after the end never acts.
    scene.ProgramA({Op(0xD0, Region(4, 4, 10)), Op(0xD1, Region(6, 8, 20)), Op(0xD2, Region(0, 12)),
                    Op(0xD3, Region(4, 14, 1))});
    scene.Render();
    for (int x = 0; x < 16; ++x) {
        // Both weights start at 63, and each region word holds until another replaces it. The end
        // word does not reset them: x 12 to 15 still use 10 and 20, and the word at 14, which
        // would drop plane A to 1, has no effect.
        const int wA = x < 4 ? 63 : 10;
        const int wB = x < 8 ? 63 : 20;
        EXPECT_EQ(scene.At(x), MixColors(PlaneAColor(x), wA, kColorB, wB)) << "x " << x;
    }
}

TEST(CdiCombineTest, TwoRegionSetsDriveOneFlagEach) {
    QuietTraceLevels quiet;
    Scene scene(8, 1);
    // Plane A transparent where region flag 0 is set, plane B where flag 1 is set.
    TwoPlanes(scene, 0x0403, 0x080000);
    // With two sets, the words from 0xD0 drive flag 0 and those from 0xD4 drive flag 1, so the set
    // and not bit 16 picks the flag. This gives four spans: x 0 to 1 mixed, 2 to 5 plane B alone,
    // 6 to 9 backdrop, and 10 to 15 plane A alone.
    scene.ProgramA({Op(0xD0, Region(9, 2)), Op(0xD1, Region(8, 10)), Op(0xD2, Region(0, 1023)),
                    Op(0xD4, Region(9, 6)), Op(0xD5, Region(0, 1023))});
    scene.Render();
    for (int x = 0; x < 16; ++x) {
        const bool rf0 = x >= 2 && x < 10;
        const bool rf1 = x >= 6;
        uint32_t expected = MixColors(PlaneAColor(x), 63, kColorB, 63);
        if (rf0 && rf1)
            expected = kBlueBackdrop;
        else if (rf0)
            expected = kColorB;
        else if (rf1)
            expected = PlaneAColor(x);
        EXPECT_EQ(scene.At(x), expected) << "x " << x;
    }
}

TEST(CdiCombineTest, BackdropWithDimAndCcir) {
    QuietTraceLevels quiet;
    for (uint32_t view : {0u, 0x04u, 0x10u, 0x14u}) {
        for (uint32_t bcol = 0; bcol < 16; ++bcol) {
            SCOPED_TRACE("view " + std::to_string(view) + " bcol " + std::to_string(bcol));
            Scene scene(2, 1);
            scene.host.SetViewFlags(view);
            // Both planes are off and their conditions are 0, so nothing covers the backdrop.
            scene.ProgramA({Op(0xC0, 0), Op(0xC1, 0x0000), Op(0xD8, bcol)});
            scene.Render();
            // Dimming halves the full level first, and a colour without the intensity bit is
            // halved again: colour 4 under view 0x04 gives red 255 -> 127 -> 63. The CCIR flag
            // only lifts channels that are off, to 16.
            const int level = (view & 4) ? 127 : 255;
            const int black = (view & 0x10) ? 16 : 0;
            const int on = (bcol & 8) ? level : level / 2;
            const auto channel = [&](uint32_t bit) { return (bcol & bit) ? on : black; };
            EXPECT_EQ(scene.At(1), Rgb(channel(4), channel(2), channel(1)));
        }
    }
}

TEST(CdiCombineTest, DimAndCcirApplyToMixedPixels) {
    QuietTraceLevels quiet;
    for (uint32_t view : {0x04u, 0x10u}) {
        Scene scene(4, 1);
        scene.host.SetViewFlags(view);
        TwoPlanes(scene, 0x0808);
        scene.ProgramA({Op(0x82, 0x000000)}); // a black plane A pixel under CCIR stays at 16
        scene.Render();
        // Dimming halves each plane's share before the sum, so each loses its own low bit: shares
        // of 17 and 17 give 8 + 8 = 16, where halving the total would give 17. The 16 is
        // subtracted after that, and the clamp's lower limit rises to 16 under CCIR.
        const auto channel = [&](int a, int b) {
            int sum = Mix(63, a) + Mix(63, b);
            if (view & 4)
                sum = (Mix(63, a) >> 1) + (Mix(63, b) >> 1);
            return Clamp(sum - 16, (view & 0x10) ? 16 : 0);
        };
        EXPECT_EQ(scene.At(2), Rgb(channel(0, Red(kColorB)), channel(0, Green(kColorB)),
                                   channel(0, Blue(kColorB))))
            << view;
    }
}

TEST(CdiCombineTest, CursorWidthsRowsAndTheLineEnd) {
    QuietTraceLevels quiet;
    for (bool single : {false, true}) {
        SCOPED_TRACE(single ? "single width" : "double width");
        Scene scene(32, 4);
        TwoPlanes(scene, 0x0008);
        // Bit 23 enables the cursor, bit 15 selects single width, and the low four bits are a
        // colour coded like the backdrop's, so 5 without the intensity bit gives 127 in red and
        // blue.
        const uint32_t cctl = 0x800005 | (single ? 0x8000 : 0); // red and blue, half intensity
        scene.ProgramA({Op(0xCE, cctl), Op(0xCD, 1 << 12 | 2), Op(0xCF, 0x008001),
                        Op(0xCF, 0x01C000), Op(0xCF, 0x020000)});
        for (int row = 3; row < 16; ++row)
            scene.ProgramA({Op(0xCF, static_cast<uint32_t>(row) << 16)});
        scene.Render();
        const uint32_t cursor = Rgb(127, 0, 127);
        const int step = single ? 1 : 2;
        for (int k = 0; k < 4; ++k) {
            for (int x = 0; x < 64; ++x) {
                bool on = false;
                // In double width a pattern bit covers two half-pixels: x 33 gives 15 - 31 / 2 =
                // 0, the last bit. The range check below is needed because integer division rounds
                // toward zero, so x 1 would otherwise also come out as bit 15.
                const int bit = 15 - (x - 2) / step;
                if (x >= 2 && x < 2 + 16 * step) {
                    if (k == 1)
                        on = bit == 15 || bit == 0;
                    if (k == 2)
                        on = bit == 15 || bit == 14;
                }
                EXPECT_EQ(scene.At(x, k), on ? cursor : PlaneAColor(x)) << "k " << k << " x " << x;
            }
        }
    }
    // Past the end of the line nothing is drawn, and what lies inside still is.
    Scene scene(8, 1);
    TwoPlanes(scene, 0x0008);
    scene.ProgramA({Op(0xCE, 0x80000F), Op(0xCD, 1020), Op(0xCF, 0x00FFFF)});
    scene.Render();
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(scene.At(x), PlaneAColor(x));
    Scene edge(8, 1);
    TwoPlanes(edge, 0x0008);
    // A double-width cursor at 12 would reach half-pixel 43, but the line ends after 15. The last
    // four half-pixels must be white and the one before the cursor untouched.
    edge.ProgramA({Op(0xCE, 0x80000F), Op(0xCD, 12), Op(0xCF, 0x00FFFF)});
    edge.Render();
    EXPECT_EQ(edge.At(11), PlaneAColor(11));
    for (int x = 12; x < 16; ++x)
        EXPECT_EQ(edge.At(x), 0xFFFFFFu) << x;
}

TEST(CdiCombineTest, ExternalVideoWindowInsideAndPartlyOutsideTheBuffer) {
    QuietTraceLevels quiet;
    const struct {
        const char* name;
        int sourceX, sourceY, width, height, destX, destY;
        int visible; // half-pixels of external video in the field
    } cases[] = {
        {"inside",                 1,  0,  2,  2,  3,  1,  2 * 2 * 2},
        {"larger than the buffer", 2,  1,  10, 10, 0,  0,  2 * 2 * 2},
        {"source past the buffer", 9,  9,  2,  2,  0,  0,  0        },
        {"negative values",        -3, -1, 1,  1,  -5, -2, 2        },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(8, 4);
        scene.ProgramA({Op(0xC0, 0x040000), Op(0xC1, 0x0000)});
        CCdiExtVideoPort& ext = scene.video.GetExternalPort();
        // The window counts in whole pixels while the field counts in half-pixels, so a 2 by 2
        // window is visible as 2 * 2 * 2 = 8. The buffer holds three bytes per pixel, hence 12 per
        // line for a width of 4.
        ext.SetFrameSize(4, 3);
        ASSERT_NE(ext.GetLine(0, 0, 1, 0), nullptr);
        EXPECT_EQ(ext.GetBytesPerLine(), 12);
        for (int y = 0; y < 3; ++y) {
            uint8_t* row = ext.GetLine(0, y, 1, 0);
            // Every buffer pixel gets its own colour, so a window shifted by one pixel or line
            // fails. Pixel (3, 2) holds blue 32, green 0x83 and red 0xEE.
            for (int x = 0; x < 4; ++x) {
                row[3 * x] = static_cast<uint8_t>(10 * x + y); // blue
                row[3 * x + 1] = static_cast<uint8_t>(0x80 + x);
                row[3 * x + 2] = static_cast<uint8_t>(0xF0 - y);
            }
        }
        EXPECT_EQ(ext.GetLine(4, 0, 1, 0), nullptr) << "outside the buffer";
        scene.video.SetExternalSource(c.sourceX, c.sourceY);
        scene.video.SetExternalSize(c.width, c.height);
        scene.video.SetExternalPosition(c.destX, c.destY);
        scene.video.SetExternalBorder(0x203040);
        // No case expects -2, so the check also fails if the frame callback never runs.
        int visible = -2;
        scene.host.SetFrameLimit(1, [&] { visible = scene.video.GetVisiblePixels(); });
        scene.Render();
        EXPECT_EQ(visible, c.visible);
        // The source origin is clamped first and the size then limited to what is left of the
        // buffer. This order keeps the upper bounds 4 - sx and 3 - sy from going negative, which
        // std::clamp does not allow. Source (2, 1) with size 10 by 10 becomes 2 by 2; source (9,
        // 9) becomes (4, 3) with size 0.
        const int sx = std::clamp(c.sourceX, 0, 4), sy = std::clamp(c.sourceY, 0, 3);
        const int w = std::clamp(c.width, 0, 4 - sx), h = std::clamp(c.height, 0, 3 - sy);
        const int dx = std::max(c.destX, 0), dy = std::max(c.destY, 0);
        for (int k = 0; k < 4; ++k) {
            for (int x = 0; x < 16; ++x) {
                const int col = x / 2 - dx, row = k - dy;
                uint32_t expected = 0x203040;
                if (col >= 0 && col < w && row >= 0 && row < h) {
                    const int px = sx + col, py = sy + row;
                    expected = Rgb(0xF0 - py, 0x80 + px, 10 * px + py);
                }
                EXPECT_EQ(scene.At(x, k), expected) << "k " << k << " x " << x;
            }
        }
    }
}

TEST(CdiCombineTest, ExternalBufferIsBoundedAndFreedByClose) {
    Scene scene(8, 1);
    CCdiExtVideoPort& ext = scene.video.GetExternalPort();
    ext.SetFrameSize(2000, 10);
    EXPECT_EQ(ext.GetLine(0, 0, 1, 0), nullptr) << "wider than 1024 pixels";
    ext.SetFrameSize(16, 16);
    EXPECT_NE(ext.GetLine(0, 0, 1, 0), nullptr);
    // Its present hands the producer's view flags to the renderer until the field ends.
    ext.SetViewFlags(0x1234);
    ext.Present();
    EXPECT_EQ(scene.video.GetExternalViewFlags(), 0x1234u);
    scene.Render();
    EXPECT_EQ(scene.video.GetExternalViewFlags(), 0u);
    ext.Close();
    EXPECT_EQ(scene.video.External().buffer, nullptr);
    // Close has just left the buffer null, so the buffer found afterwards can only come from the
    // GetLine call below, even though that call answers null.
    scene.host.SetDrawingEnabled(false);
    EXPECT_EQ(ext.GetLine(0, 0, 1, 0), nullptr) << "no enabled host";
    EXPECT_NE(scene.video.External().buffer, nullptr) << "the buffer is still made";
}

// Scenes that exercise every part of the combiners; each also runs through the old combiner.
std::vector<std::pair<const char*, std::function<void(Scene&)>>> SceneSet() {
    // Each entry is a function that builds the scene from fixed values, so a test can build the
    // same picture on as many fresh scenes as it has variants to compare.
    return {
        {"clut8 over clut7, mixed",
         [](Scene& s) {
             // Condition 1 on both planes tests the colour key. Plane A's matching pixels show
             // plane B alone and its other pixels mix with plane B, so one line covers both paths.
             TwoPlanes(s, 0x0101);
             s.ProgramA({Op(0xDB, 40)});
             s.ProgramB({Op(0xDC, 20)});
         }},
        {"overlay, B in front, regions with weights",
         [](Scene& s) {
             TwoPlanes(s, 0x800101);
             s.ProgramA({Op(0xC2, 1), Op(0xD0, Region(13, 3, 7)), Op(0xD1, Region(14, 9, 50)),
                         Op(0xD2, Region(0, 13))});
         }},
        {"two region sets and conditions on them",
         [](Scene& s) {
             // Plane A has condition 5, transparent on region flag 0 or a key match, and plane B
             // condition 13, transparent when flag 0 is clear or the key does not match. Bit 19
             // splits the region words into two sets.
             TwoPlanes(s, 0x0D05, 0x080000);
             s.ProgramA({Op(0xD0, Region(9, 1)), Op(0xD1, Region(15, 5, 33)),
                         Op(0xD4, Region(9, 4)), Op(0xD5, Region(6, 8, 12)),
                         Op(0xD6, Region(8, 12)), Op(0xD7, Region(0, 1023))});
         }},
        {"dyuv under clut4 with pixel hold",
         [](Scene& s) {
             s.ProgramA({Op(0xC0, 0x000B05), Op(0xC1, 0x0901), Op(0xCA, 0x306090),
                         Op(0xD9, 0x800003), Op(0xDA, 0x800002), Op(0xC6, 0), Op(0xC9, 0xFCFCFC)});
             for (int i = 0; i < 32; ++i) {
                 s.PokeByte(kLineA + i, static_cast<uint8_t>(i * 37));
                 s.PokeByte(kLineB + i, static_cast<uint8_t>(i * 11));
             }
         }},
        {"rgb555 with its transparency bit over external video",
         [](Scene& s) {
             // Bit 18 turns on external video, and condition 2 for plane B makes pixels with the
             // transparency bit show it.
             s.ProgramA({Op(0xC0, 0x040100), Op(0xC1, 0x0200)});
             for (int i = 0; i < 32; ++i) {
                 s.PokeByte(kLineA + i, static_cast<uint8_t>(i * 29));
                 s.PokeByte(kLineB + i, static_cast<uint8_t>(i * 7));
             }
             CCdiExtVideoPort& ext = s.video.GetExternalPort();
             ext.SetFrameSize(8, 4);
             uint8_t* p = ext.GetLine(0, 0, 1, 0);
             // Fills all 96 bytes through the pointer to the first line, which needs the lines to
             // lie one after another without gaps, 24 bytes each.
             for (int i = 0; i < 8 * 4 * 3; ++i)
                 p[i] = static_cast<uint8_t>(i * 13);
             s.video.SetExternalSize(3, 2);
             s.video.SetExternalPosition(2, 1);
         }},
        {"rl7 and rl3 with the cursor, dimmed and CCIR-limited",
         [](Scene& s) {
             s.host.SetViewFlags(0x14);
             s.ProgramA({Op(0xC0, 0x000B03), Op(0x78, 0x402), Op(0xC1, 0x0108), Op(0xCE, 0x80800A),
                         Op(0xCD, 0x001003), Op(0xCF, 0x01A5A5)});
             s.ProgramB({Op(0x78, 0x402)});
             // A byte with the top bit set is followed by a run length, and a length of 0 runs to
             // the end of the line. So this line is entry 5 three times, entry 7 once, then entry
             // 1 for the rest.
             s.PokeBytes(kLineA, {0x85, 3, 0x07, 0x81, 0});
             s.PokeBytes(kLineB, {0x93, 2, 0x45, 0xF1, 0});
         }},
        {"planes hidden by the view flags",
         [](Scene& s) {
             s.host.SetViewFlags(0x01);
             TwoPlanes(s, 0x0808);
         }},
    };
}

TEST(CdiCombineTest, EveryCombinerKeyGivesTheSameColours) {
    QuietTraceLevels quiet;
    const PixelFormatWord keys[] = {0x84073210, 0xC4073210, 0x840F3210, 0xC40F3210, 0x840F0321,
                                    0x83070210, 0xC3070210, 0x10070B50, 0x50070B50, 0x1007FA50,
                                    0x5007FA50, 0x1087FA50,
                                    // generic: a named format without its own combiner, 4-bit
                                    // channels and 1-bit channels packed four to a byte
                                    0xC40F0321, 0x1007C840, 0x04073210};
    // Makes sure the first key of the generic group really takes the generic combiner; otherwise
    // that group would test nothing new.
    EXPECT_FALSE(CCdiVideo::IsSpecialisedKey(0xC40F0321));
    for (const auto& [name, build] : SceneSet()) {
        SCOPED_TRACE(name);
        Scene reference(8, 3);
        build(reference);
        reference.Render();
        for (PixelFormatWord key : keys) {
            SCOPED_TRACE(FormatPixelFormatWord(key));
            Scene scene(8, 3);
            const CPixelFormat format = FindPixelFormat(key);
            scene.host.SetPreferredFormat(&format);
            build(scene);
            scene.Render();
            // If the host had settled on another format, the widths used below would not fit the
            // pixels, so the test stops here.
            ASSERT_EQ(scene.host.GetPixelFormat().word, key);
            for (int y = 0; y < 6; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const uint32_t rgb = reference.Pixel(x, y);
                    // Cuts a reference channel down to the bits the format can hold: 0xAB in a
                    // 5-bit channel becomes 0xA8. Wider channels count as 8 bits, and a channel
                    // the format lacks is expected to read 0.
                    const auto top = [&](PixelChannel c, int shift) {
                        const int w = std::min<int>(format.Width(c), 8);
                        const uint32_t v = (rgb >> shift) & 0xFF;
                        return w == 0 ? 0u : (v >> (8 - w)) << (8 - w);
                    };
                    const uint32_t expected = top(PixelChannel::R, 16) << 16 |
                                              top(PixelChannel::G, 8) << 8 |
                                              top(PixelChannel::B, 0);
                    EXPECT_EQ(scene.Pixel(x, y), expected) << "x " << x << " y " << y;
                }
            }
        }
    }
}

TEST(CdiCombineTest, VerifyModeFindsNoMiscombineOverTheSceneSet) {
    for (const auto& [name, build] : SceneSet()) {
        SCOPED_TRACE(name);
        TraceLevelGuard guard;
        TraceLevelGuard::Quiet();
        MessageCapture capture;
        Scene table(8, 3);
        build(table);
        table.Render();
        Scene verify(8, 3);
        build(verify);
        // The flag is added after the build and to the flags already there, because some scenes
        // set view flags themselves and would overwrite one set earlier.
        verify.host.SetViewFlags(verify.host.GetViewFlags() | CVideo::kViewVerifyCombiners);
        verify.Render();
        Scene old(8, 3);
        build(old);
        old.host.SetViewFlags(old.host.GetViewFlags() | CVideo::kViewOldCombiner);
        old.Render();
        EXPECT_EQ(verify.video.GetVerifyFailureTotal(), 0u);
        EXPECT_EQ(capture.Text().find("MISCOMBINE"), std::string::npos) << capture.Text();
        EXPECT_EQ(capture.Text().find("CheckPixelColors"), std::string::npos) << capture.Text();
        EXPECT_EQ(Frame(verify), Frame(table));
        EXPECT_EQ(Frame(old), Frame(table));
    }
}

// Full-width random scenes (every coding, pixel hold, regions, external video, the cursor and
// the view flags; see RandomScene.h): the old combiner's frame is the reference, every key's
// frame shows its colours to the key's channel widths and counts the same external-video pixels,
// and the verify mode finds no miscombine.
TEST(CdiCombineTest, RandomScenesGiveTheOldCombinersColoursThroughEveryKey) {
    const PixelFormatWord keys[] = {0x84073210, 0xC4073210, 0x840F3210, 0xC40F3210, 0x840F0321,
                                    0x83070210, 0xC3070210, 0x10070B50, 0x50070B50, 0x1007FA50,
                                    0x5007FA50, 0x1087FA50, 0xC40F0321, 0x1007C840};
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TraceLevelGuard guard;
        TraceLevelGuard::Quiet();
        MessageCapture capture;
        const RandomSceneShape shape = RandomShape(seed);
        // Returns the external-video pixel count of the last present.
        const auto render = [&](Scene& scene, const CPixelFormat* format, uint32_t extraView) {
            if (format != nullptr)
                scene.host.SetPreferredFormat(format);
            // The seed alone decides the content, so the reference, the verify run and every key
            // render the same scene.
            BuildRandomScene(scene, seed);
            scene.host.SetViewFlags(scene.host.GetViewFlags() | extraView);
            int visible = -2;
            // The limit is two frames because the lambda draws two: Render gives the first and
            // ScanFrame the second.
            scene.host.SetFrameLimit(2, [&] { visible = scene.video.GetVisiblePixels(); });
            scene.Render();
            scene.video.ScanFrame(); // the second frame meets the cached control lines
            return visible;
        };
        Scene reference(shape.width, shape.activeLines, shape.firstActive);
        const int visible = render(reference, nullptr, CVideo::kViewOldCombiner);
        const std::vector<uint32_t> expected = Frame(reference);
        // Two empty frames would compare equal, so an empty reference must stop the test.
        ASSERT_FALSE(expected.empty());

        Scene verify(shape.width, shape.activeLines, shape.firstActive);
        EXPECT_EQ(render(verify, nullptr, CVideo::kViewVerifyCombiners), visible);
        EXPECT_EQ(verify.video.GetVerifyFailureTotal(), 0u) << capture.Text();
        EXPECT_EQ(Frame(verify), expected);

        for (PixelFormatWord key : keys) {
            SCOPED_TRACE(FormatPixelFormatWord(key));
            const CPixelFormat format = FindPixelFormat(key);
            Scene scene(shape.width, shape.activeLines, shape.firstActive);
            EXPECT_EQ(render(scene, &format, 0), visible) << "external video pixels";
            ASSERT_EQ(scene.host.GetPixelFormat().word, key);
            const std::vector<uint32_t> frame = Frame(scene);
            ASSERT_EQ(frame.size(), expected.size());
            const auto top = [&](PixelChannel c, uint32_t value) {
                const int w = std::min<int>(format.Width(c), 8);
                return w == 0 ? 0u : (value >> (8 - w)) << (8 - w);
            };
            int misses = 0;
            // Stops after five wrong pixels per key, so that one broken combiner does not flood
            // the log with a message for each pixel.
            for (size_t i = 0; i < frame.size() && misses < 5; ++i) {
                const uint32_t rgb = expected[i];
                const uint32_t want = top(PixelChannel::R, (rgb >> 16) & 0xFF) << 16 |
                                      top(PixelChannel::G, (rgb >> 8) & 0xFF) << 8 |
                                      top(PixelChannel::B, rgb & 0xFF);
                if (frame[i] != want) {
                    ++misses;
                    ADD_FAILURE() << "pixel " << i % (2 * shape.width) << " line "
                                  << i / (2 * shape.width) << ": " << std::hex << frame[i]
                                  << " != " << want;
                }
            }
        }
    }
}

// Line programs that set region word 0 on every line to one of `settings` values in turn.
void RegionPerLine(Scene& scene, int lines, int settings) {
    TwoPlanes(scene, 0x0808);
    scene.ProgramA({Op(0x20, kDcaA), Op(0xD0, Region(4, 1, 3))});
    for (int k = 0; k < lines; ++k) {
        const uint32_t block = kDcaA + 8 * static_cast<uint32_t>(k);
        const uint32_t x = static_cast<uint32_t>(1 + (k + 1) % settings);
        scene.PokeWords(block, {Op(0xD0, Region(4, x, x * 3)), Op(0x30, block + 8)});
    }
}

TEST(CdiCombineTest, ControlLineCacheGivesIdenticalFramesAndBuildsOnlyNewKeys) {
    QuietTraceLevels quiet;
    const struct {
        const char* name;
        int settings;
        uint32_t firstFrameBuilds;
        uint32_t secondFrameBuilds;
    } cases[] = {
        {"one setting",                        1,  1,  0 },
        {"three settings in turn",             3,  3,  0 },
 // Entries go in the order they were built: the second frame finds only the last two.
        {"ten settings in turn evict entries", 10, 12, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene cached(8, 12);
        Scene uncached(8, 12);
        RegionPerLine(cached, 12, c.settings);
        RegionPerLine(uncached, 12, c.settings);
        // Without the cache every line builds its own control line, so the count below equals the
        // 12 lines whatever the number of settings.
        uncached.video.SetControlCacheEnabled(false);
        cached.Render();
        uncached.Render();
        EXPECT_EQ(Frame(cached), Frame(uncached));
        EXPECT_EQ(cached.video.GetControlLineBuilds(), c.firstFrameBuilds);
        EXPECT_EQ(uncached.video.GetControlLineBuilds(), 12u);
        cached.video.ScanFrame();
        // The build counter runs on across frames, so the second frame is checked as a sum: 12 +
        // 10 = 22 for ten settings.
        EXPECT_EQ(cached.video.GetControlLineBuilds(), c.firstFrameBuilds + c.secondFrameBuilds);
    }
}
