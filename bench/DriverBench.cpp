// The demo player as orvane-headless runs it, without a window and without waits: every field
// rendered into memory video, the tune decoded into a counted sound sink, the CPU and devices
// polled as the driver's idle steps run them. Reports emulated seconds per host second; run
// with --benchmark_min_time=5 for steadier figures, and under callgrind or perf to see where the
// time goes.
#include "HeadlessHost.h"

#include "driver/Orvane.h"
#include "foundation/Trace.h"
#include "machine/cpu/M68kEmulator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kClocksPerSecond = 15000000;

struct DemoPlayer {
    DemoPlayer() {
        const std::string folder = ORVANE_DEMO_PLAYER_DIR;
        driver = std::make_unique<CHeadlessOrvane>(stdout, (folder + "/orvane.ini").c_str());
        args = std::make_unique<CArgList>("-nowait");
        driver->ParseCommandLine(args.get());
        driver->MakeCurrent();
        SetTraceLevel(1); // errors only: the build's messages are not what is measured
        driver->Initialize(args.get());
        driver->ConnectPeripherals();
        driver->AttachAudio(&audio);
        driver->AttachVideo(&video);
        driver->AttachPointer(&pointer);
        driver->AttachLeds(&leds);
        video.SetGenerator(driver.get());
        driver->OpenRecentFile((folder + "/demo.cdi").c_str(), FileKind::Disc);
        driver->Start();
    }
    ~DemoPlayer() { driver->Shutdown(); }

    // Runs idle steps until one more emulated second has passed.
    void RunSecond() {
        CM68kEmulator& emulator = *driver->GetEmulator();
        uint64_t elapsed = 0;
        uint32_t last = emulator.m_clock;
        while (elapsed < kClocksPerSecond && driver->GetState() == MachineState::Running) {
            driver->Idle();
            const uint32_t now = emulator.m_clock;
            elapsed += now >= last ? now - last : now;
            last = now;
        }
    }

    CHeadlessVideo video;
    CHeadlessAudio audio;
    CPointer pointer;
    CTextLeds leds{stdout};
    std::unique_ptr<CHeadlessOrvane> driver;
    std::unique_ptr<CArgList> args;
};

void BM_DemoPlayer(benchmark::State& state) {
    static DemoPlayer player;
    if (!player.driver->HasSystemRom() || player.driver->GetState() != MachineState::Running) {
        state.SkipWithError("the demo player does not run");
        return;
    }
    const uint64_t framesBefore = player.video.GetPresentedFrames();
    for (auto _ : state)
        player.RunSecond();
    state.counters["emulated_s_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames_per_emulated_s"] = benchmark::Counter(
        double(player.video.GetPresentedFrames() - framesBefore) / double(state.iterations()));
}
BENCHMARK(BM_DemoPlayer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
