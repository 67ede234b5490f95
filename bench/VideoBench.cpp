// Renderer benchmark: a PAL scene with both planes (CLUT8 under RL7), mixing, two region sets
// with weight changes, pixel-hold-free decoding and the cursor, scanned field after field into a
// memory video sink of each pixel-format key; two more rows add pixel hold to both planes, or
// an external (MPEG) video window under them. Prints nanoseconds per active line ("ns/line"),
// heap allocations per active line ("allocs/line", 0 expected) and control-line builds per field.
// --fields N scans exactly N fields per benchmark (after the first), so that instruction counts
// under callgrind divide by a known number of lines:
//   valgrind --tool=callgrind orvane_video_bench --fields 10 --benchmark_filter=Renderer/RGB565
#include "cdi/video/CdiVideo.h"
#include "foundation/Trace.h"
#include "machine/sinks/MemoryVideo.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

std::atomic<uint64_t> g_allocations{0};

} // namespace

void* operator new(size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr uint32_t kRamBytes = 0x80000;
constexpr uint32_t kLineA = 0x10000;
constexpr uint32_t kLineB = 0x30000;
constexpr uint32_t kLineProgramsA = 0x4000; // 16 bytes a line
constexpr uint32_t kLineProgramsB = 0x2000; // 8 bytes a line
constexpr int kActiveLines = 280;

enum class Extra { None, PixelHold, ExternalVideo };

class BenchScene {
  public:
    // key 0: no host (skip decoders only); otherwise a memory sink of that key.
    BenchScene(PixelFormatWord key, uint32_t viewFlags, Extra extra) : m_cells(kRamBytes / 2, 0) {
        if (key != 0) {
            m_format = FindPixelFormat(key);
            m_host.SetPreferredFormat(&m_format);
            m_host.SetViewFlags(viewFlags);
            m_video.SetVideo(&m_host);
        }
        VideoMode mode{1, 312, 26, kActiveLines, 384, 384};
        m_video.SetMode(mode);
        m_video.SetPlaneMemory(1, 0, kRamBytes, m_cells.data(), 0x400);
        m_video.SetPlaneMemory(2, 0, kRamBytes, m_cells.data(), 0x800);
        m_video.EnablePlane(1);
        m_video.EnablePlane(2);
        std::vector<uint32_t> a = {
            // clut8 and clut7 (run-length below), two region sets, external video or not
            extra == Extra::ExternalVideo ? 0xC00C0301 : 0xC0080301,
            0x78000400,
            extra == Extra::PixelHold ? 0xD9800003 : 0xD9000000, // hold 3 half-pixels or none
            0xDB00003F,
            0xC1000109, // plane A by colour key false, plane B by colour key
            0xC3000000,
            0xD800000B,
            0xC4000000,
            0xC7000000,
            0xD0D080F0, // set 0: set_wf_a 32 at 240
            0xD1C0FDE0, // res_wf_a 63 at 480
            0xD20003FF,
            0xD4E08064, // set 1: res_wf_b 32 at 100
            0xD5F0FF20, // set_wf_b 63 at 800 (past the line: never)
            0xCE80000F,
            0xCD064258,
            0x20000000 | kLineProgramsA,
            0x50000000 | kLineA};
        for (int i = 0; i < 64; ++i)
            a.insert(a.begin() + 6, 0x80000000u | static_cast<uint32_t>(i) << 24 |
                                        static_cast<uint32_t>(i * 0x030507));
        for (int row = 0; row < 16; ++row)
            a.insert(a.end() - 2, 0xCF000000u | static_cast<uint32_t>(row) << 16 | 0x8001);
        Poke(0x400, a);
        Poke(0x800, {0x78000402, extra == Extra::PixelHold ? 0xDA800002 : 0xDA000000, 0xDC000020,
                     0xC3000000, 0x80000000, 0x81E0A020, 0xC6000000, 0xC9000000,
                     0x20000000 | kLineProgramsB, 0x50000000 | kLineB});
        // Line programs: plane A reloads one CLUT entry and its VSR on every line; plane B
        // points every line at the same runs.
        for (int k = 0; k < kActiveLines; ++k) {
            const uint32_t blockA = kLineProgramsA + 16 * static_cast<uint32_t>(k);
            Poke(blockA, {0x87000000u | static_cast<uint32_t>(k), 0x40000000 | kLineA,
                          0x30000000 | (blockA + 16), 0x10000000});
            const uint32_t blockB = kLineProgramsB + 8 * static_cast<uint32_t>(k);
            Poke(blockB, {0x40000000 | kLineB, 0x30000000 | (blockB + 8)});
        }
        static_assert(kLineProgramsB + 8 * kActiveLines <= kLineProgramsA);
        for (uint32_t i = 0; i < 384; ++i)
            PokeByte(kLineA + i, static_cast<uint8_t>(i * 7));
        const uint8_t runs[] = {0x80, 100, 0x81, 60, 0x01, 0x80, 30, 0x81, 90, 0x80, 0};
        for (uint32_t i = 0; i < sizeof runs; ++i)
            PokeByte(kLineB + i, runs[i]);
        if (extra == Extra::ExternalVideo && key != 0) {
            // An MPEG picture of 352 x 288 pixels (a diagonal gradient), its upper 240 lines
            // shown from host pixel 16 of active line 20 on.
            CCdiExtVideoPort& port = m_video.GetExternalPort();
            port.SetFrameSize(352, 288);
            if (uint8_t* picture = port.GetLine(0, 0, 1, 0)) {
                for (int y = 0; y < 288; ++y) {
                    for (int x = 0; x < 352; ++x) {
                        uint8_t* p = picture + 3 * (y * 352 + x);
                        p[0] = static_cast<uint8_t>(x + y);
                        p[1] = static_cast<uint8_t>(x);
                        p[2] = static_cast<uint8_t>(y);
                    }
                }
            }
            m_video.SetExternalSize(352, 240);
            m_video.SetExternalPosition(16, 20);
        }
    }

    void Field() { m_video.ScanFrame(); }
    CCdiVideo& Video() { return m_video; }

  private:
    void PokeByte(uint32_t address, uint8_t byte) {
        uint16_t& cell = m_cells[address >> 1];
        cell = (address & 1) ? static_cast<uint16_t>((cell & 0xFF00) | byte)
                             : static_cast<uint16_t>((cell & 0x00FF) | byte << 8);
    }
    void Poke(uint32_t address, const std::vector<uint32_t>& words) {
        for (uint32_t w : words) {
            m_cells[address >> 1] = static_cast<uint16_t>(w >> 16);
            m_cells[(address >> 1) + 1] = static_cast<uint16_t>(w);
            address += 4;
        }
    }

    std::vector<uint16_t> m_cells;
    CPixelFormat m_format;
    CMemoryVideo m_host;
    CCdiVideo m_video;
};

void ScanFields(benchmark::State& state, PixelFormatWord key, uint32_t viewFlags,
                Extra extra = Extra::None) {
    SetTraceLevel(1);
    for (int category = 1; category <= kTraceCategoryCount; ++category)
        SetTraceCategoryLevel(category, 3);
    BenchScene scene(key, viewFlags, extra);
    scene.Field(); // the sink's buffer and the control lines exist from here on
    uint64_t allocations = 0; // made while scanning, not by the benchmark library
    const uint32_t buildsBefore = scene.Video().GetControlLineBuilds();
    for (auto _ : state) {
        const uint64_t before = g_allocations.load(std::memory_order_relaxed);
        scene.Field();
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    const double lines = static_cast<double>(state.iterations()) * kActiveLines;
    state.counters["ns/line"] =
        benchmark::Counter(lines * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs/line"] = static_cast<double>(allocations) / lines;
    state.counters["builds/field"] =
        static_cast<double>(scene.Video().GetControlLineBuilds() - buildsBefore) /
        static_cast<double>(state.iterations());
    state.SetLabel(key == 0                           ? "host hidden, skip decoders"
                   : CCdiVideo::IsSpecialisedKey(key) ? FormatPixelFormatWord(key) + " specialised"
                                                      : FormatPixelFormatWord(key) + " generic");
}

constexpr PixelFormatWord kKeys[] = {0x84073210, 0xC4073210, 0x840F3210, 0xC40F3210, 0x840F0321,
                                     0x83070210, 0xC3070210, 0x10070B50, 0x50070B50, 0x1007FA50,
                                     0x5007FA50, 0x1087FA50, 0xC40F0321, 0x1007C840};

// fields 0: as many as the library's timing wants.
void RegisterBenchmarks(int64_t fields) {
    std::vector<benchmark::internal::Benchmark*> benchmarks;
    for (PixelFormatWord key : kKeys)
        benchmarks.push_back(
            benchmark::RegisterBenchmark(("Renderer/" + FormatPixelFormatWord(key)).c_str(),
                                         [key](benchmark::State& s) { ScanFields(s, key, 0); }));
    benchmarks.push_back(benchmark::RegisterBenchmark(
        "Renderer/hidden", [](benchmark::State& s) { ScanFields(s, 0, 0); }));
    benchmarks.push_back(
        benchmark::RegisterBenchmark("Renderer/XRGB32-hold", [](benchmark::State& s) {
            ScanFields(s, 0x84073210, 0, Extra::PixelHold);
        }));
    benchmarks.push_back(
        benchmark::RegisterBenchmark("Renderer/XRGB32-video", [](benchmark::State& s) {
            ScanFields(s, 0x84073210, 0, Extra::ExternalVideo);
        }));
    benchmarks.push_back(
        benchmark::RegisterBenchmark("Renderer/BGR24-old", [](benchmark::State& s) {
            ScanFields(s, 0xC3070210, CVideo::kViewOldCombiner);
        }));
    benchmarks.push_back(
        benchmark::RegisterBenchmark("Renderer/BGR24-verify", [](benchmark::State& s) {
            ScanFields(s, 0xC3070210, CVideo::kViewVerifyCombiners);
        }));
    if (fields > 0)
        for (benchmark::internal::Benchmark* b : benchmarks)
            b->Iterations(fields);
}

// Takes "--fields N" (or "--fields=N") out of the arguments; 0 when absent or not a number.
int64_t TakeFieldsOption(int* argc, char** argv) {
    int64_t fields = 0;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* value = nullptr;
        if (std::strcmp(argv[i], "--fields") == 0 && i + 1 < *argc)
            value = argv[++i];
        else if (std::strncmp(argv[i], "--fields=", 9) == 0)
            value = argv[i] + 9;
        if (value != nullptr) {
            fields = std::strtoll(value, nullptr, 10);
            continue;
        }
        argv[kept++] = argv[i];
    }
    *argc = kept;
    return fields;
}

} // namespace

int main(int argc, char** argv) {
    RegisterBenchmarks(TakeFieldsOption(&argc, argv));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
