// Sequential sector reads of a generated CD-i disc of 50,000 sectors: from a zlib CHD through
// the CD image layer (each hunk is decompressed once and serves its frames from the hunk
// cache), and through the disc interface as the drive model reads (requests delivering raw
// sectors to a port) from raw images and the zlib CHD. Also the path-table tap on a disc with a
// path table of the largest size, thousands of directories and files: sectors passed through
// the tap per second. Prints sectors per second; run with --benchmark_min_time=2 for steadier
// figures.
#include "foundation/Trace.h"
#include "machine/ports/DiscPort.h"
#include "storage/CdImage.h"
#include "storage/ChdFile.h"
#include "storage/DiscLabel.h"
#include "storage/DiscTreeInfo.h"
#include "storage/FileDisc.h"

#include "CdiDiscGenerator.h"
#include "TempDir.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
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

// A disc made up as its sectors are asked for: a label naming a path table of 1 MiB (65,536
// records below the root, one directory each), directory sectors of 60 files each (every fourth
// file interleaved with its neighbour) and the files' data sectors. Only the mode byte and the user
// data matter to the tap.
class LargeTreeDisc : public CDisc {
  public:
    static constexpr uint32_t kPathTableBlock = 18;
    static constexpr uint32_t kPathTableBytes = 1 << 20;
    static constexpr uint32_t kRecordBytes = 16; // 8 fixed bytes and an 8-character name
    static constexpr uint32_t kRecords = kPathTableBytes / kRecordBytes;
    static constexpr uint32_t kDirectoryBlock = 1000; // of record k: kDirectoryBlock + k - 1
    static constexpr uint32_t kFilesPerDirectory = 60;
    static constexpr uint32_t kFileBlock = 100000; // of file n: kFileBlock + n, one block each

    bool ServeRequest() override {
        const int32_t sector = GetRequestSector();
        std::memset(m_sector, 0, sizeof m_sector);
        m_sector[15] = 2;
        uint8_t* data = m_sector + 24;
        const int64_t block = int64_t{sector} - kDiscDataSector;
        if (sector == kDiscLabelSector) {
            Label(data);
        } else if (sector == kDiscLabelSector + 1) {
            data[0] = 255;
            std::memcpy(data + 1, "CD-I ", 5);
            data[6] = 1;
        } else if (block >= kPathTableBlock && block < kPathTableBlock + kPathTableBytes / 2048) {
            for (uint32_t at = 0; at < 2048; at += kRecordBytes) {
                const uint32_t k =
                    static_cast<uint32_t>(block - kPathTableBlock) * 128 + at / 16 + 1;
                uint8_t* r = data + at;
                r[0] = 8;
                Big32(r + 2, kDirectoryBlock + k - 1);
                r[6] = 0;
                r[7] = 1;
                std::snprintf(reinterpret_cast<char*>(r + 8), 9, "D%07u", k);
                if (k == 1)
                    r[8] = 0; // the root's name starts with a NUL
            }
        } else if (block >= kDirectoryBlock && block < kDirectoryBlock + kRecords) {
            Directory(data, static_cast<uint32_t>(block - kDirectoryBlock));
        } else if (block < kFileBlock) {
            return false;
        }
        SendSector(m_sector);
        return true;
    }

  private:
    static void Big32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    static void Label(uint8_t* data) {
        data[0] = 1;
        std::memcpy(data + 1, "CD-I ", 5);
        data[6] = 1;
        Big32(data + 136, kPathTableBytes);
        Big32(data + 148, kPathTableBlock);
    }
    // Entries of 34 bytes: "." and ".." of one block, then the directory's files.
    static void Directory(uint8_t* data, uint32_t index) {
        auto entry = [&](uint32_t at, uint32_t first, uint8_t unit, uint8_t gap, const char* name,
                         uint8_t length) {
            uint8_t* e = data + at;
            e[0] = 34;
            Big32(e + 6, first);
            Big32(e + 14, 2048 * (unit != 0 ? 2 : 1));
            e[26] = unit;
            e[27] = gap;
            e[32] = length;
            std::memcpy(e + 33, name, length);
        };
        entry(0, kDirectoryBlock + index, 0, 0, "\0", 1);
        entry(34, kDirectoryBlock, 0, 0, "\1", 1);
        for (uint32_t f = 0; f < kFilesPerDirectory - 2; ++f) {
            const uint32_t n = index * kFilesPerDirectory + f;
            const bool interleaved = f % 4 == 0;
            entry(68 + 34 * f, kFileBlock + n, interleaved ? 1 : 0, interleaved ? 1 : 0, "F", 1);
        }
    }

    uint8_t m_sector[2352] = {};
};

// The label, the path table, 2,000 directories and the first 20,000 file sectors pass through
// a fresh tap, as the drive model reads them.
void PathTableTapOnALargeDisc(benchmark::State& state) {
    SetTraceCategoryLevel(kTraceDis, 3);
    constexpr int32_t kDirectories = 2000;
    constexpr int32_t kFileSectors = 20000;
    LargeTreeDisc disc;
    uint64_t sectors = 0;
    for (auto _ : state) {
        CDiscTreeInfo tap;
        tap.SetDisc(&disc);
        disc.SetConnectedPort(&tap);
        auto pass = [&](int64_t block) {
            disc.Request(DiscRequestType::Read, static_cast<int32_t>(block + kDiscDataSector));
            ++sectors;
        };
        pass(kDiscLabelSector - kDiscDataSector);
        pass(kDiscLabelSector + 1 - kDiscDataSector);
        for (uint32_t b = 0; b < LargeTreeDisc::kPathTableBytes / 2048; ++b)
            pass(LargeTreeDisc::kPathTableBlock + b);
        for (int32_t d = 0; d < kDirectories; ++d)
            pass(LargeTreeDisc::kDirectoryBlock + d);
        for (int32_t f = 0; f < kFileSectors; ++f)
            pass(LargeTreeDisc::kFileBlock + f);
        if (tap.GetPathRecordCount() != static_cast<int32_t>(LargeTreeDisc::kRecords) ||
            tap.GetCurrentFile() == nullptr) {
            state.SkipWithError("the tap did not see the tree");
        }
        disc.SetConnectedPort(nullptr);
        tap.SetDisc(nullptr);
    }
    state.counters["sectors/s"] =
        benchmark::Counter(static_cast<double>(sectors), benchmark::Counter::kIsRate);
}

BENCHMARK(ReadZlibChdSequentially)->Unit(benchmark::kMillisecond);
BENCHMARK(PathTableTapOnALargeDisc)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadThroughTheDiscInterface, raw_2352, Raw2352Path)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadThroughTheDiscInterface, scrambled_2448, Scrambled2448Path)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadThroughTheDiscInterface, zlib_chd, ZlibChdPath)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
