// The player's disc path: sectors pulled through the drive model one tick at a time (data mode
// from a raw image and from a zlib CHD, whose hunks are each decompressed once, and CD-i play
// with file selection and audio), and the ADPCM decoder with mixing and the conversion to
// 44100 Hz, per sector of each level. Prints sectors per second and the time per sector; run
// with --benchmark_min_time=2 for steadier figures.
#include "cdi/cd/CdiAudio.h"
#include "cdi/cd/CdiDisc.h"
#include "cdi/cd/CdiDiscLink.h"
#include "foundation/Trace.h"
#include "machine/sinks/Audio.h"
#include "storage/ChdFile.h"
#include "storage/FileDisc.h"

#include "CdiDiscGenerator.h"
#include "TempDir.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSectors = 20000;
constexpr uint32_t kFramesPerHunk = 8;

struct BenchImages {
    CTempDir dir;
    std::string raw = dir.File("cd-bench-2352.bin");
    std::string chd = dir.File("cd-bench-zlib.chd");
    std::string audio = dir.File("cd-bench-audio.bin");

    BenchImages() {
        const SyntheticDisc disc = MakeSyntheticDisc(kSectors);
        const std::vector<uint8_t> image = MakeLayoutImage(disc, kLayoutRaw);
        if (!WriteWholeFile(raw, image.data(), image.size()))
            std::fprintf(stderr, "cannot write %s\n", raw.c_str());
        if (!MakeCdChd(disc, 4, kFramesPerHunk, 1).Write(chd))
            std::fprintf(stderr, "cannot write %s\n", chd.c_str());
        const AdpcmDisc sound = MakeAdpcmDisc(0x05, 500);
        const std::vector<uint8_t> audioImage = MakeLayoutImage(sound.disc, kLayoutRaw);
        if (!WriteWholeFile(audio, audioImage.data(), audioImage.size()))
            std::fprintf(stderr, "cannot write %s\n", audio.c_str());
    }
};

const BenchImages& Images() {
    static const BenchImages images;
    return images;
}

const std::string& RawPath() { return Images().raw; }
const std::string& ChdPath() { return Images().chd; }

// The controller side: counts the sectors the drive offers.
class CountingLink : public CCdiDiscLink {
  public:
    void ReceiveSector(const uint8_t* sector, const uint8_t* subcode) override {
        if (sector != nullptr) {
            ++delivered;
            benchmark::DoNotOptimize(sector[100]);
            benchmark::DoNotOptimize(subcode[22]);
        }
    }
    uint64_t delivered = 0;
};

// A host sink that takes every buffer and keeps nothing.
class DiscardingAudio : public CAudio {
  public:
    DiscardingAudio() { SetFormat(kFormatPcm); }
    void* GetBuffer(int bytes) override {
        if (m_buffer.size() < static_cast<size_t>(bytes))
            m_buffer.resize(static_cast<size_t>(bytes));
        return m_buffer.data();
    }
    void PutBuffer(void* buffer, int bytes) override {
        benchmark::DoNotOptimize(buffer);
        this->bytes += static_cast<uint64_t>(bytes);
    }
    uint64_t bytes = 0;

  private:
    std::vector<uint8_t> m_buffer;
};

void Quiet() {
    SetTraceLevel(2);
    for (int category = 1; category <= kTraceCategoryCount; ++category)
        SetTraceCategoryLevel(category, 3);
}

// Every sector of the image in data mode, one drive tick each.
void ReadThroughTheDrive(benchmark::State& state, const std::string& (*path)()) {
    Quiet();
    CFileDisc image;
    if (!image.OpenImage(path().c_str(), 0)) {
        state.SkipWithError("the image does not open");
        return;
    }
    CCdiDisc drive;
    CountingLink link;
    link.AttachDisc(&drive);
    link.RequestDiscStatus(DiscStatusBits::kSectorDelivery, -1);
    drive.SetDisc(&image);
    const uint64_t hunksBefore = image.IsChd() ? image.GetChdFile()->hunksDecompressed : 0;
    for (auto _ : state) {
        drive.StartTransfer(CCdiDisc::kModeData, image.GetFirstSector());
        while (drive.GetAddress() < image.GetSize())
            drive.Tick();
        drive.StopTransfer();
    }
    const uint64_t passes = std::max<uint64_t>(state.iterations(), 1);
    if (link.delivered != passes * kSectors)
        state.SkipWithError("a sector was not delivered");
    state.counters["sectors/s"] =
        benchmark::Counter(static_cast<double>(link.delivered), benchmark::Counter::kIsRate);
    if (image.IsChd()) {
        state.counters["hunks/pass"] =
            static_cast<double>(image.GetChdFile()->hunksDecompressed - hunksBefore) /
            static_cast<double>(passes);
    }
    drive.SetDisc(nullptr);
}

// CD-i play of the interleaved audio file with file, channel and audio selection: the drive
// skips three sectors of four and plays the fourth through the decoder.
void PlayThroughTheDriveAndDecoder(benchmark::State& state) {
    Quiet();
    CFileDisc image;
    if (!image.OpenImage(Images().audio.c_str(), 0)) {
        state.SkipWithError("the image does not open");
        return;
    }
    DiscardingAudio sink;
    CCdiAudio audio;
    audio.SetAudio(&sink);
    CCdiDisc drive;
    drive.SetAudio(&audio);
    drive.SetDisc(&image);
    drive.SetFile(kAdpcmDiscFile);
    drive.SetChannelMask(1);
    drive.SetAudioChannelMask(1);
    drive.SetFileSelect(true);
    drive.SetAudioSelect(true);
    uint64_t sectors = 0;
    for (auto _ : state) {
        drive.StartTransfer(CCdiDisc::kModeCdi, 150 + 64);
        while (drive.GetMode() != CCdiDisc::kModeStopped) {
            drive.Tick();
            ++sectors;
        }
    }
    state.counters["sectors/s"] =
        benchmark::Counter(static_cast<double>(sectors), benchmark::Counter::kIsRate);
    drive.SetDisc(nullptr);
}

// One 2304-byte sector of a level through the decoder, with mixing (a non-trivial attenuation)
// and the conversion to 44100 Hz.
void DecodeAdpcmSector(benchmark::State& state) {
    Quiet();
    const auto coding = static_cast<uint8_t>(state.range(0));
    const size_t samples = AdpcmSectorSamples(coding) * 8;
    const int rate = AdpcmSampleRate(coding);
    const AdpcmSound sound = EncodeAdpcm(coding, MakeChirp(samples, rate, 100, 5000, 12000),
                                         MakeChirp(samples, rate, 4000, 300, 9000));
    DiscardingAudio sink;
    CCdiAudio audio;
    audio.SetAudio(&sink);
    audio.SetAttenuation(0x10203040);
    size_t next = 0;
    for (auto _ : state) {
        audio.PlayAudioSector(coding, sound.sectors[next].data(), 2304);
        next = (next + 1) % sound.sectors.size();
    }
    // The time column is the time per sector.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK_CAPTURE(ReadThroughTheDrive, raw_2352, RawPath)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadThroughTheDrive, zlib_chd, ChdPath)->Unit(benchmark::kMillisecond);
BENCHMARK(PlayThroughTheDriveAndDecoder)->Unit(benchmark::kMillisecond);
// Levels B and C mono and stereo, A mono and stereo.
BENCHMARK(DecodeAdpcmSector)
    ->Arg(0x00)
    ->Arg(0x01)
    ->Arg(0x04)
    ->Arg(0x05)
    ->Arg(0x10)
    ->Arg(0x11)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
