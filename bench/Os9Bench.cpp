// The cost of a passed-through OS-9 call with tracing off: the synthetic kernel's player boots
// under every hook, then 68000 code calls the NVRAM driver's Read, once through the hook's stub
// (two native handler calls) and once straight at the copied routine.
#include "foundation/Filer.h"
#include "foundation/Trace.h"
#include "foundation/Values.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/M68kSystemBuilder.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/ModuleEntry.h"
#include "machine/native/M68kModule.h"
#include "os9/Os9Classes.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Compares an OS-9 call that passes through a hook's stub with a jump straight to the copied
// routine. The Player constructor boots the synthetic system, finds the module that hooks the
// NVRAM driver and pokes a short calling loop into emulated RAM. CallRead picks one of the two
// targets and times Calls, which reruns that loop. The ok flag gathers the result of every setup
// step and must be checked before hook is used.
constexpr uint32_t kLoop = 0x9000;
constexpr uint32_t kCalls = 10000;

struct Player {
    Player() {
        // Errors only, as the runner starts: every category above the threshold.
        SetTraceLevel(1);
        for (int category = 1; category <= kTraceCategoryCount; ++category)
            SetTraceCategoryLevel(category, 2);
        RegisterOs9Classes();
        RegisterMachineClasses();
        filer.AddSearchPath("*", ORVANE_OS9_FIXTURE_DIR);
        filer.MakeCurrent();
        builder = std::make_unique<CM68kSystemBuilder>(&emu, &values);
        // Each step runs only if the one before succeeded. The boot counts as successful when the
        // emulated CPU reaches its stopped state.
        ok = builder->ReadSystemFile("os9.bld") && emu.ResetCpu() && Run();
        for (int i = 0; ok && i < emu.GetModuleCount(); ++i) {
            const ModuleEntry* entry = emu.GetModule(i);
            if (entry->size != 0 && entry->name == "nvdrv" && entry->owner != nullptr)
                hook = dynamic_cast<CM68kModule*>(entry->owner);
        }
        ok = ok && hook != nullptr;
        // loop: jsr (a4); subq.l #1,d7; bne.s loop; stop #$2700
        const uint8_t code[] = {0x4E, 0x94, 0x53, 0x87, 0x66, 0xFA, 0x4E, 0x72, 0x27, 0x00};
        CM68kMemory* ram = emu.FindMemoryByAddress(kLoop);
        // A failed boot skips the loop, so ram is not dereferenced then. The branch displacement
        // 0xFA is -6, counted from 0x9006, and leads back to the jsr at 0x9000.
        for (uint32_t i = 0; ok && i < sizeof code; ++i)
            ram->PokeByte(kLoop + i, code[i]);
    }
    // Runs in at most 1000 slices, so code that does not stop cannot hang the benchmark. Only the
    // first slice passes true for the last argument.
    bool Run() {
        bool first = true;
        for (int slice = 0; slice < 1000 && !emu.IsStopped(); ++slice) {
            emu.Run(100000, 0x7FFFFFFF, first);
            first = false;
        }
        return emu.IsStopped();
    }
    // The previous run ended in STOP, so that state is left first. D7 has been counted down to
    // zero and is reloaded, and A7 needs a valid stack for the return addresses.
    void Calls(uint32_t target) {
        emu.LeaveStoppedState();
        emu.m_regs[kRegA0 + 4] = target;
        emu.m_regs[kRegD0 + 7] = kCalls;
        emu.m_regs[kRegA7] = 0x70000;
        emu.m_regs[kRegPc] = kLoop;
        Run();
    }

    CM68kEmulator emu;
    CValues values;
    CDirFiler filer;
    // Declared after emu and values, so it is destroyed before the objects it was given pointers
    // to.
    std::unique_ptr<CM68kSystemBuilder> builder;
    CM68kModule* hook = nullptr;
    bool ok = false;
};

void CallRead(benchmark::State& state, bool throughStub) {
    Player player;
    if (!player.ok) {
        state.SkipWithError("the synthetic player did not boot");
        return;
    }
    const ModCallDesc* read = player.hook->FindCallRow(0, 1);
    const int32_t stub = player.hook->LocateStub(read, 0);
    // The stub is an offset within the module, so the hooked target adds the bus address; the
    // direct target is looked up from the same stub.
    const uint32_t target = throughStub ? player.hook->GetBusAddress() + stub
                                        : player.hook->GetJumpStubTarget(read, stub);
    for (auto _ : state)
        player.Calls(target);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCalls);
}

// Both variants share the loop overhead, so their difference divided by 10000 is the hook's cost
// per call: 3 ms more means 300 ns.
void BM_PassThroughCall(benchmark::State& state) { CallRead(state, true); }
void BM_DirectCall(benchmark::State& state) { CallRead(state, false); }

} // namespace

BENCHMARK(BM_PassThroughCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectCall)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
