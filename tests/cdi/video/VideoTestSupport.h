// Small scenes for the renderer tests: one RAM holding both planes' programs and pixel lines, a
// renderer bound to it and a memory video sink, plus the colour formulas the expected pixels are
// computed from.
#pragma once

#include "cdi/video/CdiVideo.h"
#include "machine/sinks/MemoryVideo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace video_test {

// Addresses inside the scene RAM.
inline constexpr uint32_t kRamSize = 0x10000;
inline constexpr uint32_t kProgramA = 0x400; // plane A's field program (default address)
inline constexpr uint32_t kProgramB = 0x800; // plane B's field program
inline constexpr uint32_t kLineA = 0x2000;   // plane A's pixel data
inline constexpr uint32_t kLineB = 0x4000;   // plane B's pixel data
inline constexpr uint32_t kDcaA = 0x6000;    // line programs
inline constexpr uint32_t kDcaB = 0x7000;

constexpr DisplayInstruction Op(uint32_t opcode, uint32_t operand = 0) {
    return MakeDisplayInstruction(opcode, operand);
}

// The reference formulas.
inline int Mix(int weight, int value) {
    const int w = weight >= 64 ? 0 : weight;
    return (w * value - 16 * w + 1039) / 63;
}
inline int Clamp(int value, int low = 0) { return std::clamp(value, low, 255); }
inline uint32_t Rgb(int r, int g, int b) {
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}
inline int Red(uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
inline int Green(uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int Blue(uint32_t c) { return static_cast<int>(c & 0xFF); }
// Both planes opaque and mixed: clamp(mix(wA, a) + mix(wB, b) - 16) per channel.
inline uint32_t MixColors(uint32_t a, int wA, uint32_t b, int wB) {
    const auto channel = [&](int ca, int cb) { return Clamp(Mix(wA, ca) + Mix(wB, cb) - 16); };
    return Rgb(channel(Red(a), Red(b)), channel(Green(a), Green(b)), channel(Blue(a), Blue(b)));
}
// Colour of DYUV (y, u, v).
inline uint32_t YuvColor(int y, int u, int v) {
    const int luma = y - 16;
    const int r = Clamp(luma + (351 * v - 44928) / 256);
    const int g = Clamp(luma + (22912 - 179 * v) / 256 + (11008 - 86 * u) / 256);
    const int b = Clamp(luma + (444 * u - 56832) / 256);
    return Rgb(r, g, b);
}

// A renderer over one RAM with a memory video sink attached. Both planes are enabled and their
// field programs start with the registers every scene needs (no pixel hold, weights 63, both
// planes in normal file type); the test appends its own instructions.
class Scene {
  public:
    explicit Scene(int width = 8, int activeLines = 4, int firstActive = 2)
        : m_cells(kRamSize / 2, 0) {
        video.SetVideo(&host);
        VideoMode mode;
        mode.fieldsPerFrame = 1;
        mode.linesPerField = firstActive + activeLines + 1;
        mode.firstActiveLine = firstActive;
        mode.activeLines = activeLines;
        mode.displayWidth = width;
        mode.decodeWidth = width;
        video.SetMode(mode);
        video.SetPlaneMemory(1, 0, kRamSize, m_cells.data(), kProgramA);
        video.SetPlaneMemory(2, 0, kRamSize, m_cells.data(), kProgramB);
        video.EnablePlane(1);
        video.EnablePlane(2);
        ProgramA({Op(0xD9), Op(0xDB, 63), Op(0x78, 0x400)});
        ProgramB({Op(0xDA), Op(0xDC, 63), Op(0x78, 0x400)});
    }

    // Appends instructions to a plane's field program (ended by Finish).
    void ProgramA(std::initializer_list<DisplayInstruction> words) { Append(m_programA, words); }
    void ProgramB(std::initializer_list<DisplayInstruction> words) { Append(m_programB, words); }
    // Where the field programs leave the planes' VSR (kLineA and kLineB by default).
    void SetPixelStart(int plane, uint32_t address) {
        (plane == 1 ? m_startA : m_startB) = address;
    }
    // Writes the programs, each ended by "vsr_stop" at its pixel data.
    void Finish() {
        std::vector<DisplayInstruction> a = m_programA;
        std::vector<DisplayInstruction> b = m_programB;
        a.push_back(Op(0x50, m_startA));
        b.push_back(Op(0x50, m_startB));
        PokeWords(kProgramA, a);
        PokeWords(kProgramB, b);
    }
    void PokeBytes(uint32_t address, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            PokeByte(address + static_cast<uint32_t>(i), bytes[i]);
    }
    void PokeByte(uint32_t address, uint8_t byte) {
        uint16_t& cell = m_cells[(address >> 1) % m_cells.size()];
        cell = (address & 1) ? static_cast<uint16_t>((cell & 0xFF00) | byte)
                             : static_cast<uint16_t>((cell & 0x00FF) | byte << 8);
    }
    void PokeWords(uint32_t address, const std::vector<DisplayInstruction>& words) {
        for (size_t i = 0; i < words.size(); ++i) {
            const uint32_t at = address + 4 * static_cast<uint32_t>(i);
            m_cells[at >> 1] = static_cast<uint16_t>(words[i] >> 16);
            m_cells[(at >> 1) + 1] = static_cast<uint16_t>(words[i]);
        }
    }
    // Fills a run of plane bytes with one value.
    void Fill(uint32_t address, size_t count, uint8_t byte) {
        for (size_t i = 0; i < count; ++i)
            PokeByte(address + static_cast<uint32_t>(i), byte);
    }

    // Renders one frame and answers the presented host pixel (x, host line y).
    void Render() {
        Finish();
        video.ScanFrame();
    }
    uint32_t Pixel(int x, int y) const { return host.GetPresentedPixel(x, y); }
    // Host pixel x of active line k.
    uint32_t At(int x, int k = 0) const { return Pixel(x, 2 * k); }
    uint16_t* Cells() { return m_cells.data(); }

    CCdiVideo video;
    CMemoryVideo host;

  private:
    static void Append(std::vector<DisplayInstruction>& program,
                       std::initializer_list<DisplayInstruction> words) {
        program.insert(program.end(), words.begin(), words.end());
    }

    std::vector<uint16_t> m_cells;
    std::vector<DisplayInstruction> m_programA;
    std::vector<DisplayInstruction> m_programB;
    uint32_t m_startA = kLineA;
    uint32_t m_startB = kLineB;
};

} // namespace video_test
