// A random scene for the combiner comparisons: full-width lines of every coding and file type
// with random registers (transparency, order, weights, region words, pixel hold, backdrop,
// cursor, external video, view flags) and line programs that change one register on each line,
// so that the fast paths of the combiners meet edges, runs, held pixels and cache misses.
#pragma once

#include "VideoTestSupport.h"

#include <iterator>
#include <random>
#include <vector>

namespace video_test {

// Turns a seed into a scene whose content looks arbitrary but can be built again. The caller makes
// the Scene from RandomShape, and BuildRandomScene calls RandomShape again with the same seed to
// learn its size. It then draws the registers, colours and pixel bytes from one generator,
// collects the field programs in two vectors and writes them to RAM together with a short program
// per active line. The jumps to the field programs are only queued in the scene, so Render or
// Finish has to follow before they take effect.
struct RandomSceneShape {
    int width;
    int activeLines;
    int firstActive;
};

// Must depend on the seed alone, because the scene's maker and BuildRandomScene both rely on
// getting the same answer. Seed 5 gives 5 % 4 = 1 and so width 360; 375 and 17 are odd widths that
// leave a remainder for code working in groups of pixels.
inline RandomSceneShape RandomShape(uint32_t seed) {
    const int widths[] = {384, 360, 375, 17};
    return {widths[seed % 4], 8, 8};
}

// Fills a scene made with RandomShape(seed); the same seed gives the same scene.
inline void BuildRandomScene(Scene& scene, uint32_t seed) {
    // One generator serves the whole scene, so adding, removing or moving a draw changes what
    // comes after it for the same seed.
    std::mt19937 random(seed);
    // The field programs are longer than the scene leaves room for: they jump to their own
    // places and end there.
    constexpr uint32_t kFieldA = 0x8000;
    // Plane A's program can reach 299 words, or 1196 bytes. From kProgramA it would run to 0x8AC,
    // over plane B's program at 0x800; from 0x8000 it ends at 0x84AC, below this address.
    constexpr uint32_t kFieldB = 0x9000;
    std::vector<DisplayInstruction> programA;
    std::vector<DisplayInstruction> programB;
    const auto addA = [&](std::initializer_list<DisplayInstruction> words) {
        programA.insert(programA.end(), words);
    };
    const auto addB = [&](std::initializer_list<DisplayInstruction> words) {
        programB.insert(programB.end(), words);
    };
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    const auto chance = [&](int percent) { return pick(100) < static_cast<uint32_t>(percent); };
    const RandomSceneShape shape = RandomShape(seed);

    VideoMode mode;
    mode.fieldsPerFrame = chance(25) ? 2 : 1;
    mode.decodeWidth = chance(30) ? shape.width - static_cast<int>(pick(3)) : shape.width;
    scene.video.SetMode(mode);
    // Repeated entries act as weights: four of the nine are zero.
    const uint32_t views[] = {0, 0, 0, 0, 1, 2, 4, 0x10, 0x14};
    scene.host.SetViewFlags(views[pick(std::size(views))]);

    // Colours: a few repeat, so that runs and colour keys meet equal colours.
    uint32_t colors[256];
    // The multiples of 0x102030 up to three do not carry from one channel into the next.
    for (uint32_t& c : colors)
        c = chance(30) ? 0x102030u * pick(4) : pick(0x1000000);
    const auto load = [&](bool planeB, int bank) {
        std::vector<DisplayInstruction>& program = planeB ? programB : programA;
        // The bank has to be selected before the loads, since opcodes 0x80 to 0xBF only name one
        // of 64 entries inside it. Entry 5 of bank 2 takes colors[133].
        program.push_back(Op(0xC3, static_cast<uint32_t>(bank)));
        for (uint32_t i = 0; i < 64; ++i)
            program.push_back(Op(0x80 + i, colors[(bank * 64 + i) & 255]));
    };
    if (chance(50))
        addA({Op(0x80 + pick(64), pick(0x1000000))}); // a spare entry
    // Bank 3 is selected last and plane A's later words do not select another, so its line
    // programs change entries there.
    for (int bank = 0; bank < 4; ++bank)
        load(false, bank);
    if (chance(50))
        load(true, 2 + static_cast<int>(pick(2)));

    // The same code can differ between planes: the formatter prints 1 as clut8 for plane A and
    // rgb555 for plane B.
    const uint32_t codingsA[] = {1, 1, 3, 4, 5, 11, 0, 2};
    const uint32_t codingsB[] = {1, 1, 3, 4, 5, 11, 0};
    uint32_t icm = codingsA[pick(std::size(codingsA))] | codingsB[pick(std::size(codingsB))] << 8 |
                   (chance(40) ? 0x80000u : 0) | (chance(30) ? 0x400000u : 0);
    // Drawn once and used again at the end, so that the register bit and the filled external frame
    // go together.
    const bool external = chance(30);
    if (external)
        icm |= 0x40000;
    const auto dprm = [&]() { return 0x400u | pick(4) | pick(4) << 2; };
    // The top bit enables the hold; with it set, the count runs from 0 to 9 and so includes zero.
    const auto hold = [&]() { return chance(60) ? 0u : 0x800000u | pick(10); };
    // A free 24-bit colour would hardly ever equal a pixel, so most keys come from the first eight
    // table colours.
    const auto keyColor = [&]() { return chance(70) ? colors[pick(8)] : pick(0x1000000); };
    const auto maskColor = [&]() {
        const uint32_t masks[] = {0, 0, 0x030303, 0x0F0F0F, 0xFCFCFC};
        return chance(80) ? masks[pick(std::size(masks))] : pick(0x1000000);
    };
    // Weight 63 leaves a value unchanged in the reference formula: (63v + 31) / 63 = v.
    const auto weight = [&]() { return chance(40) ? 63u : pick(64); };
    // Packs the operation from bit 20, the flag at bit 16, the weight from bit 10 and x in the low
    // ten bits. For width 384 the usual limit is 776, so x stays at or below 775, fits its field
    // and can pass twice the line width.
    const auto regionWord = [&]() {
        const uint32_t x =
            chance(80) ? pick(2 * static_cast<uint32_t>(shape.width) + 8) : pick(1024);
        return pick(16) << 20 | (chance(50) ? 0x10000u : 0) | weight() << 10 | x;
    };
    addA({Op(0xC0, icm), Op(0x78, dprm()),
          Op(0xC1, pick(16) | pick(16) << 8 | (chance(50) ? 0x800000u : 0)), Op(0xC2, pick(3)),
          Op(0xC4, keyColor()), Op(0xC7, maskColor()), Op(0xCA, pick(0x1000000)),
          Op(0xD8, pick(16)), Op(0xD9, hold()), Op(0xDB, weight())});
    for (uint32_t i = 0; i < 8; ++i)
        addA({Op(0xD0 + i, regionWord())});
    if (chance(60)) {
        addA({Op(0xCE, 0x800000u | (chance(50) ? 0x8000u : 0) | pick(16)),
              Op(0xCD, pick(chance(80) ? 768 : 1024) | pick(16) << 12)});
        for (uint32_t row = 0; row < 16; ++row)
            addA({Op(0xCF, row << 16 | (chance(70) ? pick(0x10000) : 0))});
    }
    addB({Op(0x78, dprm()), Op(0xC6, keyColor()), Op(0xC9, maskColor()), Op(0xCB, pick(0x1000000)),
          Op(0xDA, hold()), Op(0xDC, weight())});

    // Pixel bytes: half of them from a few values, so that solid runs and keys appear.
    const uint8_t common[4] = {static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)),
                               static_cast<uint8_t>(pick(8)), 0x80};
    // 0x2000 bytes fill both pixel areas exactly: plane A's ends where plane B's begins, and plane
    // B's ends at kDcaA. A larger count would run into the line programs.
    for (uint32_t i = 0; i < 0x2000; ++i) {
        const auto byte = [&]() {
            return chance(50) ? common[pick(4)] : static_cast<uint8_t>(pick(256));
        };
        scene.PokeByte(kLineA + i, byte());
        scene.PokeByte(kLineB + i, byte());
    }

    // Line programs: one register changed after each line.
    addA({Op(0x20, kDcaA), Op(0x50, kLineA)});
    // The line program address comes first because 0x50 sets the pixel address and also ends the
    // program.
    addB({Op(0x20, kDcaB), Op(0x50, kLineB)});
    scene.PokeWords(kFieldA, programA);
    scene.PokeWords(kFieldB, programB);
    // The jump follows the registers set by the Scene constructor. The stop that Finish appends
    // behind it is not reached, as the program at the new place ends itself.
    scene.ProgramA({Op(0x40, kFieldA)});
    scene.ProgramB({Op(0x40, kFieldB)});
    for (int k = 0; k < shape.activeLines; ++k) {
        // A block is two words: the change, then a 0x30 that stops and points to the next block.
        // For k = 2 that is 0x6010 and 0x6018. The last block points to 0x6040, where untouched
        // RAM reads as stop.
        const uint32_t blockA = kDcaA + 8 * static_cast<uint32_t>(k);
        const uint32_t blockB = kDcaB + 8 * static_cast<uint32_t>(k);
        // A no-operation stays in place when the draw is 10, so some lines change nothing.
        DisplayInstruction changeA = Op(0x10);
        switch (pick(11)) {
        case 0:
        case 1:
            changeA = Op(0xD0 + pick(8), regionWord());
            break;
        case 2:
            changeA = Op(0xDB, weight());
            break;
        case 3:
            changeA = Op(0xC1, pick(16) | pick(16) << 8 | (chance(50) ? 0x800000u : 0));
            break;
        case 4:
            changeA = Op(0x80 + pick(64), pick(0x1000000));
            break;
        case 5:
            changeA = Op(0xD9, hold());
            break;
        case 6:
            changeA = Op(0xD8, pick(16));
            break;
        case 7:
            changeA = chance(50) ? Op(0xC4, keyColor()) : Op(0xC7, maskColor());
            break;
        case 8:
            changeA = Op(0xCA, pick(0x1000000));
            break;
        case 9:
            // Clearing 0xF0F removes both coding fields and keeps the other bits, so the external
            // video choice survives the change.
            changeA = Op(0xC0, (icm & ~0xF0Fu) | codingsA[pick(std::size(codingsA))] |
                                   codingsB[pick(std::size(codingsB))] << 8);
            break;
        default:
            break;
        }
        DisplayInstruction changeB = Op(0x10);
        switch (pick(4)) {
        case 0:
            changeB = Op(0xDC, weight());
            break;
        case 1:
            changeB = Op(0xDA, hold());
            break;
        case 2:
            changeB = chance(50) ? Op(0xC6, keyColor()) : Op(0xC9, maskColor());
            break;
        default:
            changeB = Op(0x80 + pick(64), pick(0x1000000)); // entries of plane B's bank
            break;
        }
        scene.PokeWords(blockA, {changeA, Op(0x30, blockA + 8)});
        scene.PokeWords(blockB, {changeB, Op(0x30, blockB + 8)});
    }

    if (external) {
        CCdiExtVideoPort& port = scene.video.GetExternalPort();
        const int w = 1 + static_cast<int>(pick(400));
        const int h = 1 + static_cast<int>(pick(16));
        port.SetFrameSize(w, h);
        // The loop fills the frame as one run of w * h * 3 bytes from its first line. Without a
        // buffer it is skipped.
        uint8_t* p = port.GetLine(0, 0, 1, 0);
        if (p != nullptr)
            for (int i = 0; i < w * h * 3; ++i)
                p[i] = static_cast<uint8_t>(pick(256));
        // Gives -4 to n - 5. With w = 10, any(w + 8) covers -4 to 13, so sources, sizes and
        // positions also fall slightly outside the frame, and sizes can be zero or negative.
        const auto any = [&](int n) {
            return static_cast<int>(pick(static_cast<uint32_t>(n))) - 4;
        };
        scene.video.SetExternalSource(any(w + 8), any(h + 8));
        scene.video.SetExternalSize(any(w + 8), any(h + 8));
        scene.video.SetExternalPosition(any(shape.width + 8), any(shape.activeLines + 8));
        scene.video.SetExternalBorder(pick(0x1000000));
    }
}

} // namespace video_test
