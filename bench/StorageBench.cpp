// Sequential sector reads of a generated CD-i disc of 50,000 sectors stored in a zlib CHD:
// each hunk is decompressed once and serves its frames from the hunk cache. Prints sectors
// per second; run with --benchmark_min_time=2 for steadier figures.
#include "storage/CdImage.h"
#include "storage/ChdFile.h"

#include "CdiDiscGenerator.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

constexpr uint32_t kSectors = 50000;
constexpr uint32_t kFramesPerHunk = 8;

// The CHD is generated once per run into a temporary directory.
const std::string& ZlibChdPath() {
    static CTempDir dir;
    static const std::string path = [] {
        const std::string file = dir.File("bench-zlib.chd");
        CChdWriter writer = MakeCdChd(MakeSyntheticDisc(kSectors), 4, kFramesPerHunk, 1);
        if (!writer.Write(file)) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
        }
        return file;
    }();
    return path;
}

void ReadZlibChdSequentially(benchmark::State& state) {
    const std::string& path = ZlibChdPath();
    uint8_t sector[2352];
    uint64_t sectors = 0;
    uint64_t hunks = 0;
    for (auto _ : state) {
        ChdFile* chd = nullptr;
        if (OpenChdFile(path.c_str(), kChdOpenRead, nullptr, &chd) != ChdError::None) {
            state.SkipWithError("the CHD does not open");
            return;
        }
        CdImage* cd = OpenCdImage(chd);
        for (uint32_t f = 0; f < kSectors; ++f) {
            if (!ReadCdSector(cd, f, sector, CdTrackType::Mode2Raw)) {
                state.SkipWithError("a sector read failed");
                break;
            }
            benchmark::DoNotOptimize(sector[100]);
        }
        sectors += kSectors;
        hunks += chd->hunksDecompressed;
        CloseCdImage(cd);
        CloseChdFile(chd);
    }
    state.counters["sectors/s"] =
        benchmark::Counter(static_cast<double>(sectors), benchmark::Counter::kIsRate);
    state.counters["hunks/pass"] =
        static_cast<double>(hunks) / static_cast<double>(std::max<uint64_t>(state.iterations(), 1));
}

BENCHMARK(ReadZlibChdSequentially)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
