// Capture benchmark: what the writers cost per captured frame and per second of sound, on
// 768 x 560 host frames (the CD-i picture at twice its size): AVI movies with sound at scale 1
// and 2, PNG pictures, CD-i IFF frames from a rendered scene, and WAVE sound. Files go to the
// system's temporary folder and are removed.
#include "cdi/video/CdiCapture.h"
#include "cdi/video/CdiVideo.h"
#include "foundation/Trace.h"
#include "machine/sinks/MemoryVideo.h"
#include "media/capture/AviWriter.h"
#include "media/capture/CdiWriter.h"
#include "media/capture/PngWriter.h"
#include "media/capture/WavWriter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each benchmark hands synthetic frames or samples to one writer and reports a rate through a
// counter, with the input data prepared outside the timed loop. The movie and sound benchmarks
// build a new writer every round, so naming and closing the file are part of the measured time.
// The picture benchmarks keep one writer for the whole loop and time PutFrame alone. The CD-i
// benchmark first renders a scene through the video model, with a capture object attached, and
// then writes that one captured frame repeatedly.
constexpr int kWidth = 768;
constexpr int kHeight = 560;

std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

std::vector<uint8_t> Frame(int seed) {
    // Rows are packed with no padding, 768 * 3 * 560 = 1,290,240 bytes, which matches the 3 *
    // kWidth pitch given to PutFrame.
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * 3 * kHeight);
    // Bytes follow i * 7 / 3 + seed in integer arithmetic, modulo 256; with seed 1 the first four
    // are 1, 3, 5 and 8. The same seed gives the same picture in each run.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7 / 3 + static_cast<size_t>(seed));
    return frame;
}

std::vector<int16_t> Sound(size_t frames) {
    std::vector<int16_t> sound(2 * frames);
    // Keeps bits 16 to 31 of the product, a repeatable noise-like signal: i = 1 gives 0x9E37,
    // stored as -25033.
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] = static_cast<int16_t>((i * 2654435761u) >> 16);
    return sound;
}

// Frames at 25 a second with their sound; a new movie every 100 frames keeps the file small.
void BM_AviMovie(benchmark::State& state) {
    SetTraceLevel(1);
    const int scale = static_cast<int>(state.range(0));
    const std::vector<uint8_t> frame = Frame(1);
    // 1764 sample frames go with one picture, as 25 * 1764 = 44100 a second.
    std::vector<int16_t> sound = Sound(1764);
    CAudio host;
    host.SetFormat(CAudio::kFormatPcm);
    const std::string path = TempPath("orvane-bench.avi");
    int64_t frames = 0;
    while (state.KeepRunning()) {
        CFileWriter::ForgetCapturePaths();
        CAviWriter writer;
        writer.SetFileName(path.c_str(), nullptr);
        writer.SetWriteScale(scale);
        for (int k = 0; k < 100; ++k) {
            // The length is in bytes: 2 * 1764 samples of two bytes each are 7056.
            writer.WriteFromAudio(&host, sound.data(), static_cast<int>(sound.size() * 2));
            writer.PutFrame(CVideo::kFormatBgr24, 25, kWidth, kHeight, 3 * kWidth, frame.data());
        }
        writer.InvokeClose();
        // One iteration is a whole movie, so the counter adds 100 frames while the time column
        // shows milliseconds per movie.
        frames += 100;
    }
    std::filesystem::remove(path);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AviMovie)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PngPicture(benchmark::State& state) {
    SetTraceLevel(1);
    const std::vector<uint8_t> frame = Frame(2);
    CPngWriter writer;
    const std::string path = TempPath("orvane-bench.png");
    writer.SetFileName(path.c_str(), nullptr);
    for (auto _ : state)
        writer.PutFrame(CVideo::kFormatBgr24, 50, kWidth, kHeight, 3 * kWidth, frame.data());
    std::filesystem::remove(path);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PngPicture)->Unit(benchmark::kMillisecond);

// A CLUT8 picture on plane A with a two-word line program on every line, captured and written.
void BM_CdiFrame(benchmark::State& state) {
    SetTraceLevel(1);
    for (int c = 1; c <= kTraceCategoryCount; ++c)
        SetTraceCategoryLevel(c, 3);
    std::vector<uint16_t> cells(0x80000 / 2, 0);
    // Stores a 32-bit value at an even byte address, high word first: 0xC0000001 at 0x400 becomes
    // cells[0x200] = 0xC000 and cells[0x201] = 0x0001.
    const auto poke = [&](uint32_t at, uint32_t word) {
        cells[at / 2] = static_cast<uint16_t>(word >> 16);
        cells[at / 2 + 1] = static_cast<uint16_t>(word);
    };
    const uint32_t field[] = {0xC0000001, 0x78000400, 0xDB00003F,
                              0xD9000000, 0x20002000, 0x50010000};
    for (uint32_t i = 0; i < 6; ++i)
        poke(0x400 + 4 * i, field[i]);
    for (uint32_t line = 0; line < 280; ++line) {
        poke(0x2000 + 8 * line, 0x80000000 | line);
        poke(0x2000 + 8 * line + 4, 0x30000000 | (0x2000 + 8 * (line + 1)));
    }
    CMemoryVideo host;
    CCdiVideo video;
    video.SetVideo(&host);
    video.SetMode(VideoMode{1, 312, 26, 280, 384, 384});
    video.SetPlaneMemory(1, 0, 0x80000, cells.data(), 0x400);
    video.EnablePlane(1);
    CCdiCapture capture;
    capture.SetVideoPort(&video);
    video.SetMonitor(&capture);
    capture.EnableCapture(CCdiCapture::kPlaneData | CCdiCapture::kDisplayControl);
    CCdiWriter writer;
    writer.SetCapture(&capture);
    const std::string path = TempPath("orvane-bench.cdi");
    writer.SetFileName(path.c_str(), nullptr);
    // The scan must follow the memory, plane and monitor setup above, and it runs once, so
    // rendering stays out of the timed loop.
    video.ScanFrame();
    const std::vector<uint8_t> pixels = host.GetPresentedBgr24();
    for (auto _ : state)
        writer.PutFrame(CVideo::kFormatBgr24, 50, kWidth, kHeight, 3 * kWidth, pixels.data());
    std::filesystem::remove(path);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CdiFrame)->Unit(benchmark::kMicrosecond);

// One second of host sound a round, in buffers of 2352 sample frames.
void BM_WavSound(benchmark::State& state) {
    SetTraceLevel(1);
    const std::vector<int16_t> sound = Sound(2352);
    const std::string path = TempPath("orvane-bench.wav");
    int64_t seconds = 0;
    while (state.KeepRunning()) {
        CFileWriter::ForgetCapturePaths();
        CWavWriter writer;
        writer.SetFileName(path.c_str(), nullptr);
        // 19 buffers make 44688 sample frames, the smallest whole number of buffers that reaches
        // 44100.
        for (int k = 0; k < 19; ++k)
            writer.PutBuffer(const_cast<int16_t*>(sound.data()),
                             static_cast<int>(sound.size() * 2));
        writer.Close();
        ++seconds;
    }
    std::filesystem::remove(path);
    state.counters["sound s/s"] =
        benchmark::Counter(static_cast<double>(seconds), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WavSound)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
