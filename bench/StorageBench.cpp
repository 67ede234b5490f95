// Sequential sector reads of a generated CD-i disc of 50,000 sectors: from a zlib CHD through
// the CD image layer (each hunk is decompressed once and serves its frames from the hunk
// cache), and through the disc interface as the drive model reads (requests delivering raw
// sectors to a port) from raw images and the zlib CHD. Prints sectors per second; run with
// --benchmark_min_time=2 for steadier figures.
#include "foundation/Trace.h"
#include "machine/ports/DiscPort.h"
#include "storage/CdImage.h"
#include "storage/ChdFile.h"
#include "storage/FileDisc.h"

#include "CdiDiscGenerator.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSectors = 50000;
constexpr uint32_t kFramesPerHunk = 8;

// The images are generated once per run into a temporary directory.
struct BenchImages {
    CTempDir dir;
    std::string zlibChd = dir.File("bench-zlib.chd");
    std::string raw2352 = dir.File("bench-2352.bin");
    std::string scrambled2448 = dir.File("bench-2448-scrambled.bin");

    BenchImages() {
        const SyntheticDisc disc = MakeSyntheticDisc(kSectors);
        CChdWriter writer = MakeCdChd(disc, 4, kFramesPerHunk, 1);
        if (!writer.Write(zlibChd)) {
            std::fprintf(stderr, "cannot write %s\n", zlibChd.c_str());
        }
        for (const auto& [path, layout] : {
                 std::pair{raw2352,       kLayoutRaw         },
                 std::pair{scrambled2448, SectorLayout{0x787}}
        }) {
            const std::vector<uint8_t> image = MakeLayoutImage(disc, layout);
            if (!WriteWholeFile(path, image.data(), image.size())) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
            }
        }
    }
};

const BenchImages& Images() {
    static const BenchImages images;
    return images;
}

const std::string& ZlibChdPath() { return Images().zlibChd; }

// The drive side: counts the sectors it is handed.
class CountingPort : public CDiscPort {
  public:
    void DeliverSector(const uint8_t* sector) override {
        if (sector != nullptr) {
            ++delivered;
            benchmark::DoNotOptimize(sector[100]);
        }
    }
    uint64_t delivered = 0;
};

// Every sector of the image in order, one READ request each.
void ReadThroughTheDiscInterface(benchmark::State& state, const std::string& (*path)()) {
    // Request traces off, as the machine driver sets them.
    SetTraceCategoryLevel(kTraceDis, 3);
    CFileDisc disc;
    if (!disc.OpenImage(path().c_str(), 0)) {
        state.SkipWithError("the image does not open");
        return;
    }
    CountingPort port;
    disc.SetConnectedPort(&port);
    const uint64_t hunksBefore = disc.IsChd() ? disc.GetChdFile()->hunksDecompressed : 0;
    for (auto _ : state) {
        for (int32_t s = disc.GetFirstSector(); s < disc.GetSize(); ++s) {
            disc.Request(DiscRequestType::Read, s);
        }
    }
    const uint64_t passes = std::max<uint64_t>(state.iterations(), 1);
    if (port.delivered != passes * kSectors) {
        state.SkipWithError("a sector read failed");
    }
    state.counters["sectors/s"] =
        benchmark::Counter(static_cast<double>(port.delivered), benchmark::Counter::kIsRate);
    if (disc.IsChd()) {
        state.counters["hunks/pass"] =
            static_cast<double>(disc.GetChdFile()->hunksDecompressed - hunksBefore) /
            static_cast<double>(passes);
    }
}

const std::string& Raw2352Path() { return Images().raw2352; }
const std::string& Scrambled2448Path() { return Images().scrambled2448; }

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
BENCHMARK_CAPTURE(ReadThroughTheDiscInterface, raw_2352, Raw2352Path)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadThroughTheDiscInterface, scrambled_2448, Scrambled2448Path)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadThroughTheDiscInterface, zlib_chd, ZlibChdPath)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
