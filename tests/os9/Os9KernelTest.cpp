// The kernel hook around the boot: the capture window, dispatch tables it must not touch, a
// handler's bus fault taken as an emulated bus error, and opcodes offered past a widened range.
#include "os9/Os9Kernel.h"
#include "Os9TestSupport.h"
#include "TempDir.h"
#include "machine/bus/M68kProcessor.h"

#include <gtest/gtest.h>

using namespace os9test;

namespace {

COs9KernelModule* KernelHook(Os9Machine& machine) {
    const ModuleEntry* entry = machine.FindModule("kernel", true);
    return entry != nullptr ? dynamic_cast<COs9KernelModule*>(entry->owner) : nullptr;
}

CM68kModule* Hook(Os9Machine& machine, const char* name) {
    const ModuleEntry* entry = machine.FindModule(name, true);
    return entry != nullptr ? dynamic_cast<CM68kModule*>(entry->owner) : nullptr;
}

} // namespace

TEST(Os9Kernel, CaptureWindowOpensAtTheEntryAndClosesAtTheFirstTrap) {
    HookTraceLevels levels(false);
    Os9Machine machine;
    ASSERT_TRUE(machine.built);
    COs9KernelModule* kernel = KernelHook(machine);
    ASSERT_NE(kernel, nullptr);
    EXPECT_FALSE(kernel->IsCapturing()) << "a TRAP #0 before the entry is an ordinary trap";
    EXPECT_NE(machine.emu.FindProcessorForOpcode(0x4E40), kernel);
    machine.emu.Run(2, 0x7FFFFFFF, true); // the ROM's JMP and the Entry stub
    EXPECT_TRUE(kernel->IsCapturing());
    EXPECT_EQ(machine.emu.FindProcessorForOpcode(0x4E40), kernel);
    ASSERT_TRUE(machine.RunUntilStopped());
    EXPECT_FALSE(kernel->IsCapturing());
    EXPECT_NE(machine.emu.FindProcessorForOpcode(0x4E40), kernel);
    // A reset clears the flag and the boot captures again.
    ASSERT_TRUE(machine.emu.ResetCpu());
    EXPECT_FALSE(kernel->IsCapturing());
    machine.emu.Run(2, 0x7FFFFFFF, true);
    EXPECT_TRUE(kernel->IsCapturing());
}

// The tables are read and rewritten natively; outside writable memory the capture is skipped
// with a message and nothing is touched.
TEST(Os9Kernel, CaptureSkipsTablesOutsideWritableMemory) {
    struct Case {
        uint32_t globals;
        uint32_t system;
        const char* message;
    };
    const Case cases[] = {
        {0xF00000, 0,        "CANNOT CAPTURE DISPATCH: NO SYSTEM GLOBALS AT 00F00000" },
        {kGlobals, 0xF00000, "CANNOT CAPTURE DISPATCH TABLES AT 00F00000 AND 00002400"},
        {kGlobals, kRomBase, "CANNOT CAPTURE DISPATCH TABLES AT 00180000 AND 00002400"},
        {kGlobals, 0x7FF00,  "CANNOT CAPTURE DISPATCH TABLES AT 0007FF00 AND 00002400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        HookTraceLevels levels(false);
        Os9Machine machine;
        ASSERT_TRUE(machine.built);
        COs9KernelModule* kernel = KernelHook(machine);
        ASSERT_NE(kernel, nullptr);
        machine.Poke(kGlobals + 0x3A4, c.system);
        machine.Poke(kGlobals + 0x3A8, kUsrTable);
        machine.Poke(kUsrTable + 4 * 0x53, 0x00123456);
        machine.emu.m_regs[kRegA0 + 6] = c.globals;
        MessageCapture capture;
        kernel->CaptureDispatch();
        EXPECT_NE(capture.Text().find(c.message), std::string::npos) << capture.Text();
        EXPECT_EQ(capture.Text().find("CAPTURE F$"), std::string::npos);
        EXPECT_EQ(machine.Peek(kUsrTable + 4 * 0x53), 0x00123456u);
    }
}

// The IRQ handler reads the caller's a0 through a5: with a5 on no memory the stub takes an
// emulated bus error, the call slot is free again and the stack holds only the fault frame.
TEST(Os9Kernel, HandlerBusFaultIsABusErrorAtTheStub) {
    HookTraceLevels levels(false);
    Os9Machine machine;
    ASSERT_TRUE(machine.built);
    ASSERT_TRUE(machine.RunUntilStopped());
    COs9KernelModule* kernel = KernelHook(machine);
    ASSERT_NE(kernel, nullptr);
    const uint32_t stub = machine.Peek(kSysTable + 4 * 0x2A);
    ASSERT_EQ(machine.Peek(stub, 2), kernel->FindCallRow(0, 0x802A)->opcode);
    machine.emu.m_regs[kRegA0 + 5] = 0xF00000;
    machine.Poke(kBootDone, 0);
    machine.Call(stub);
    EXPECT_EQ(machine.Peek(kBootDone), 0xFA17u) << "the kernel's bus error handler ran";
    for (int i = 0; i < CM68kModule::kCallSlots; ++i)
        EXPECT_LT(kernel->GetCallSlot(i).callNumber, 0) << i;
    EXPECT_EQ(machine.emu.m_regs[kRegA7], kCallStack - 4 - 14) << "return address, fault frame";
    EXPECT_EQ(machine.Peek(kCallStack - 4 - 14 + 10), stub + 2) << "the frame's PC";
}

// The kernel hook's range grows to $4E40 while it captures, and so spans opcodes of hooks
// emitted before it; those still reach their own hook.
TEST(Os9Kernel, OpcodesInsideTheWidenedRangeReachTheirHook) {
    HookTraceLevels levels(false);
    {
        Os9Machine first; // assigns the kit's opcodes, the kernel's last
        ASSERT_TRUE(first.built);
    }
    CTempDir dir;
    const std::string hooks = "$ kernel\n$ nvdrv\n";
    ASSERT_TRUE(WriteWholeFile(dir.File("os9_hooks.bld"), hooks.data(), hooks.size()));
    Os9Machine machine("os9.bld", dir.Path().string());
    ASSERT_TRUE(machine.built);
    COs9KernelModule* kernel = KernelHook(machine);
    CM68kModule* nvdrv = Hook(machine, "nvdrv");
    ASSERT_TRUE(kernel != nullptr && nvdrv != nullptr);
    if (nvdrv->GetLastOpcode() > kernel->GetLastOpcode())
        GTEST_SKIP() << "this process assigned the opcodes in another order";
    machine.emu.Run(2, 0x7FFFFFFF, true);
    ASSERT_TRUE(kernel->IsCapturing());
    ASSERT_EQ(machine.emu.FindProcessorForOpcode(nvdrv->GetFirstOpcode()), kernel)
        << "the kernel comes first and its range holds the driver's opcodes";
    machine.Poke(kDrvMark, 0, 2);
    ASSERT_TRUE(machine.Call(nvdrv->GetStubAddress(nvdrv->FindCallRow(0, 1), 0)));
    EXPECT_EQ(machine.Peek(kDrvMark, 2), 1u) << "the driver's Read ran through its stub";
}

namespace {

// Two processors whose ranges overlap: the first declines everything.
class CDecliner : public CM68kProcessor {
  public:
    bool ExecuteOpcode(uint16_t) override {
        ++offered;
        return false;
    }
    int offered = 0;
};

class COwner : public CM68kProcessor {
  public:
    bool ExecuteOpcode(uint16_t opcode) override {
        if (opcode != 0xA010)
            return false;
        ++executed;
        return true;
    }
    int executed = 0;
};

} // namespace

TEST(Os9Kernel, AnOpcodeIsOfferedToEveryProcessorWhoseRangeHoldsIt) {
    CM68kEmulator emu;
    CDecliner wide;
    COwner narrow;
    wide.AddOpcode(0x4E40);
    wide.AddOpcode(0xA0FF);
    narrow.AddOpcode(0xA010);
    ASSERT_TRUE(emu.InstallProcessor(&wide));
    ASSERT_TRUE(emu.InstallProcessor(&narrow));
    EXPECT_TRUE(emu.OfferOpcode(0xA010));
    EXPECT_EQ(wide.offered, 1);
    EXPECT_EQ(narrow.executed, 1);
    EXPECT_FALSE(emu.OfferOpcode(0xA011)) << "offered to the wide one only, which declines";
    EXPECT_EQ(wide.offered, 2);
    EXPECT_FALSE(emu.OfferOpcode(0xA100)) << "in no range";
    EXPECT_EQ(wide.offered, 2);
    emu.RemoveProcessor(&narrow);
    emu.RemoveProcessor(&wide);
}

namespace {

// A booted player and a caller's frame at $8800 for calls made straight into the stubs.
class Os9KernelCallTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kFrame = 0x8800;
    void SetUp() override {
        ASSERT_TRUE(machine.built);
        ASSERT_TRUE(machine.RunUntilStopped());
        kernel = KernelHook(machine);
        ASSERT_NE(kernel, nullptr);
        for (uint32_t i = 0; i < 0x46; i += 2)
            machine.Poke(kFrame + i, 0, 2);
        machine.Poke(kFrame + 0x40, 0x2000, 2);
        machine.emu.m_regs[kRegA0 + 5] = kFrame;
    }
    // Runs the system-state F$IRQ stub with the routine in the frame's a0.
    std::string RegisterIrq(uint32_t routine) {
        machine.Poke(kFrame + 0x20, routine);
        machine.emu.m_regs[kRegA0] = routine;
        MessageCapture capture;
        EXPECT_TRUE(machine.Call(machine.Peek(kSysTable + 4 * 0x2A)));
        return capture.Text();
    }

    HookTraceLevels levels;
    Os9Machine machine;
    COs9KernelModule* kernel = nullptr;
};

} // namespace

TEST_F(Os9KernelCallTest, InterruptRoutinesFillTheDriverHooksRows) {
    const uint32_t cd = machine.FindModule("cddrv", true)->address;
    struct Case {
        uint32_t routine;
        const char* message; // null: none
        uint32_t frameA0;    // what the kernel then registers
    };
    const Case cases[] = {
        {cd + 0xB4,        "CAPTURE IRQ ENTRY cddrv:DiscIRQ AT 0010030C",        0x0010030C      }, // again: reused
        {cd + 0xBE,        "CAPTURE IRQ ENTRY cddrv:AuxIRQ AT 0010031C",         0x0010031C      },
        {cd + 0x60,        "COULD NOT CAPTURE IRQ ENTRY INTO cddrv AT 00100060", cd + 0x60       }, // a third
        {0,                nullptr,                                              0               }, // a removal
        {kRomBase + 0x7B4, nullptr,                                              kRomBase + 0x7B4}, // in no hook's copy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        const std::string text = RegisterIrq(c.routine);
        if (c.message != nullptr)
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("IRQ ENTRY"), std::string::npos) << text;
        EXPECT_EQ(machine.Peek(kFrame + 0x20), c.frameA0);
    }
}

// The state suffix: the caller's SR in the frame, and "NoTrap" when no TRAP #0 of the traced
// service is in progress.
TEST_F(Os9KernelCallTest, ServiceTracesCarryTheCallersState) {
    constexpr uint32_t kCaller = 0x9100;
    auto eventLine = [](const std::string& text) {
        const size_t line = text.find("kernel:Event:0");
        return line == std::string::npos ? std::string()
                                         : text.substr(line, text.find('\n', line) - line);
    };
    // In system state: TRAP #0, F$Event, STOP.
    machine.Poke(kCaller, 0x4E400053);
    machine.Poke(kCaller + 4, 0x4E722700);
    {
        MessageCapture capture;
        machine.emu.SetSr(0x2700);
        machine.emu.LeaveStoppedState();
        machine.emu.m_regs[kRegD0 + 1] = 0;
        machine.emu.m_regs[kRegPc] = kCaller;
        ASSERT_TRUE(machine.RunUntilStopped());
        EXPECT_NE(eventLine(capture.Text()).find("[Sys]"), std::string::npos) << capture.Text();
    }
    // In user state: TRAP #0, F$Event, then F$Exit, which stops.
    machine.Poke(kCaller + 4, 0x4E400006);
    {
        MessageCapture capture;
        machine.emu.SetSr(0x2700);
        machine.emu.m_regs[kRegOtherSp] = 0x60000;
        machine.emu.LeaveStoppedState();
        machine.emu.m_regs[kRegPc] = kCaller;
        machine.emu.SetSr(0x0000);
        ASSERT_TRUE(machine.RunUntilStopped());
        EXPECT_NE(eventLine(capture.Text()).find("[Usr]"), std::string::npos) << capture.Text();
    }
    // The stub called without a TRAP of its own.
    {
        machine.Poke(kFrame + 0x40, 0x2000, 2);
        MessageCapture capture;
        ASSERT_TRUE(machine.Call(machine.Peek(kSysTable + 4 * 0x53)));
        EXPECT_NE(eventLine(capture.Text()).find("[NoTrap]"), std::string::npos)
            << capture.Text();
    }
}

// Calls that never come back fill the 25 slots; the next one dumps and empties the table.
TEST_F(Os9KernelCallTest, FullCallTableIsDumpedAndCleared) {
    const uint32_t stub = machine.Peek(kSysTable + 4 * 0x53);
    MessageCapture capture;
    for (int i = 0; i <= CM68kModule::kCallSlots; ++i) {
        machine.emu.m_regs[kRegPc] = stub;
        machine.emu.LeaveStoppedState();
        machine.emu.Run(1, 0x7FFFFFFF, true); // the stub's entry, never its return
    }
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Out of module call table entries"), std::string::npos) << text;
    size_t dumped = 0;
    for (size_t at = text.find("MODCALLTABLE: @"); at != std::string::npos;
         at = text.find("MODCALLTABLE: @", at + 1))
        ++dumped;
    EXPECT_EQ(dumped, static_cast<size_t>(CM68kModule::kCallSlots));
    EXPECT_NE(text.find(CFormatStr("MODCALLTABLE: @%08X(kernel) MODCALL", stub).GetText()),
              std::string::npos)
        << "each entry names its stub and module";
    int used = 0;
    for (int i = 0; i < CM68kModule::kCallSlots; ++i)
        used += kernel->GetCallSlot(i).callNumber >= 0 ? 1 : 0;
    EXPECT_EQ(used, 1) << "only the call that found the table full";
}

// A second capture over tables that still hold the stubs, or routines other than those the
// stubs already call, changes nothing and says so.
TEST_F(Os9KernelCallTest, StubsKeepTheRoutineTheyWereGiven) {
    const uint32_t systemEvent = machine.Peek(kSysTable + 4 * 0x53);
    machine.Poke(kSysTable + 4 * 0x53, kRomBase + 0x200);
    machine.Poke(kUsrTable + 4 * 0x53, kRomBase + 0x300);
    machine.emu.m_regs[kRegA0 + 6] = kGlobals;
    MessageCapture capture;
    kernel->CaptureDispatch();
    const std::string text = capture.Text();
    EXPECT_NE(text.find("BAD [Sys] ENTRYPOINT kernel:Event"), std::string::npos) << text;
    EXPECT_NE(text.find("BAD [Usr] ENTRYPOINT kernel:Event"), std::string::npos) << text;
    EXPECT_EQ(machine.Peek(kSysTable + 4 * 0x53), kRomBase + 0x200u);
    EXPECT_NE(machine.Peek(systemEvent + 6), kRomBase + 0x200u) << "the stub still calls its own";
}

// After a reset the kernel rebuilds its tables and the boot captures them again, into the same
// stubs.
TEST_F(Os9KernelCallTest, ResetRedoesTheCapture) {
    const uint32_t systemEvent = machine.Peek(kSysTable + 4 * 0x53);
    const uint32_t discIrq = machine.Peek(kIrqTable + 4);
    MessageCapture capture;
    ASSERT_TRUE(machine.emu.ResetCpu());
    ASSERT_TRUE(machine.RunUntilStopped());
    EXPECT_EQ(machine.Peek(kBootDone), 1u);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("CAPTURE F$Event [Sys] 001023E2"), std::string::npos) << text;
    EXPECT_NE(text.find("CAPTURE IRQ ENTRY cddrv:DiscIRQ AT 0010030C"), std::string::npos);
    EXPECT_EQ(text.find("BAD ["), std::string::npos) << text;
    EXPECT_EQ(text.find("DOES NOT MATCH"), std::string::npos) << text;
    EXPECT_EQ(machine.Peek(kSysTable + 4 * 0x53), systemEvent);
    EXPECT_EQ(machine.Peek(kIrqTable + 4), discIrq);
}
