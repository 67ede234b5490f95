// The run loop on assembled code: instruction and clock limits, polls inside a slice and watches
// on every model, the STOP state across slices, slices ended by exceptions, stack switching, the
// trace bit, double exceptions and the register trace.
#include "MachineTestSupport.h"

#include "machine/bus/M68kHandler.h"
#include "machine/cpu/M68kBus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs labelled pieces of one assembled program, run_loop, and checks what a slice of the run loop
// leaves behind: registers, clock, instruction count and printed text. A test picks a piece with
// StartAt, presets the registers whose change it wants to see, then calls Run with an instruction
// limit, a clock budget and a resume flag. A taken exception ends the slice, so tests that need
// the handler to run call Run again. The base class is a template parameter so that single-model
// tests and those repeated for each model share this set-up.
template <class Base> class RunFixture : public Base {
  protected:
    explicit RunFixture(const char* model) : m_machine("run_loop", model) {}
    void SetUp() override {
        ASSERT_TRUE(m_machine.IsReady()) << "fixture run_loop not built or reset failed";
    }
    CM68kEmulator& Emu() { return m_machine.emu; }
    uint32_t Reg(int reg) { return m_machine.emu.m_regs[reg]; }

    QuietTraceLevels m_levels;
    FixtureMachine m_machine;
};

class RunTest : public RunFixture<testing::Test> {
  protected:
    RunTest() : RunFixture("68000") {}
};

// Polls and watches on every model, the on-chip device groups included.
class RunModelTest : public RunFixture<testing::TestWithParam<const char*>> {
  protected:
    RunModelTest() : RunFixture(GetParam()) {}
};

TEST_F(RunTest, ResetTakesStackAndPcFromTheVectors) {
    EXPECT_EQ(Reg(kRegA7), 0x8000u);
    EXPECT_EQ(Reg(kRegPc), m_machine.Symbol("nops"));
    EXPECT_EQ(Reg(kRegSr), 0x2700u);
    // The stack pointer and the PC are one long each, which makes four word reads of 4 clocks.
    EXPECT_EQ(Emu().m_clock, 16u) << "two long program reads";
}

TEST_F(RunTest, OneInstructionCostsItsFetchAndDecode) {
    m_machine.StartAt("nops");
    const uint32_t clock = Emu().m_clock;
    // Run returns the clocks it used, while the instruction count carries on across slices: 1 here
    // and 4 after the next three.
    EXPECT_EQ(Emu().Run(1, 0x7FFFFFFF, false), 7u);
    EXPECT_EQ(Emu().m_clock - clock, 7u);
    EXPECT_EQ(Reg(kRegPc), m_machine.Symbol("nops") + 2);
    EXPECT_EQ(Emu().GetInstructionCount(), 1u);
    EXPECT_EQ(Emu().Run(3, 0x7FFFFFFF, false), 21u);
    EXPECT_EQ(Emu().GetInstructionCount(), 4u);
}

TEST_F(RunTest, TheClockBudgetEndsTheSlice) {
    m_machine.StartAt("nops");
    // The slice ends once the clock has passed the budget: 7 clocks per NOP.
    EXPECT_EQ(Emu().Run(1000, 14, false), 21u);
    // After two NOPs the clock stands at 14, which equals the budget but has not passed it, so a
    // third one runs.
    EXPECT_EQ(Emu().GetInstructionCount(), 3u);
}

// Records the clock of each poll and optionally raises an interrupt from one of them.
class Ticker : public CM68kHandler {
  public:
    void Poll() override {
        clocks.push_back(GetEmulator()->m_clock);
        // The clock has already been stored, so raiseOnPoll counts from 1 and 0 means never. The
        // request goes to slot 4 with nothing added to the vector base.
        if (raiseOnPoll != 0 && clocks.size() == raiseOnPoll)
            RaiseDeviceInterrupt(4, 0);
    }
    std::vector<uint32_t> clocks;
    size_t raiseOnPoll = 0;
};

TEST_P(RunModelTest, PollsRunBeforeTheInstructionsAtTheirPeriods) {
    Ticker line, sector;
    ASSERT_TRUE(Emu().InstallHandler(&line));
    ASSERT_TRUE(Emu().InstallHandler(&sector));
    // Read before the periods are set, because the due times count from the clock at that moment.
    const uint32_t start = Emu().m_clock;
    line.SetPollPeriod(960);
    sector.SetPollPeriod(5000);
    m_machine.StartAt("nops");
    Emu().Run(100000, 20000, false);
    // 20000 / 960 is 20.8, so 20 polls fit into the budget.
    ASSERT_EQ(line.clocks.size(), 20u);
    ASSERT_EQ(sector.clocks.size(), 3u); // the fourth falls due with the end of the budget
    for (size_t i = 0; i < line.clocks.size(); ++i) {
        const uint32_t due = start + 960 * static_cast<uint32_t>(i + 1);
        EXPECT_GT(line.clocks[i], due) << i;
        // The loop looks for polls between instructions, so a poll can be late by the rest of the
        // running instruction. The 10 clocks leave room for that on all the models.
        EXPECT_LE(line.clocks[i], due + 10) << "polled at the first instruction after " << i;
    }
    EXPECT_GT(sector.clocks[0], start + 5000);
}

TEST_P(RunModelTest, ExecutionWatchStopsBeforeAndResumeRunsIt) {
    const uint32_t target = m_machine.Symbol("nops") + 4;
    // The two NOPs before the target take 2 bytes each, so the count is 2 when the watch stops the
    // loop in front of the third.
    ASSERT_TRUE(Emu().AddWatch(target, 1, AccessFlags::kProgram, nullptr, 0));
    m_machine.StartAt("nops");
    Emu().Run(100, 0x7FFFFFFF, false);
    EXPECT_EQ(Reg(kRegPc), target);
    EXPECT_EQ(Emu().GetInstructionCount(), 2u);
    Emu().Run(100, 0x7FFFFFFF, false);
    EXPECT_EQ(Reg(kRegPc), target) << "without resume the watch holds";
    // With resume set, the instruction at the PC runs although it is watched. That is the way past
    // an execution watch without removing it.
    Emu().Run(1, 0x7FFFFFFF, true);
    EXPECT_EQ(Reg(kRegPc), target + 2);
}

TEST_P(RunModelTest, WriteWatchStopsAfterTheWritingInstruction) {
    ASSERT_TRUE(Emu().AddWatch(0x6001, 1, AccessFlags::kWrite, nullptr, 0));
    m_machine.StartAt("writer");
    // D1 is the register the instruction after the write changes, so a 0 left in it shows that the
    // loop stopped in time.
    Emu().m_regs[kRegD0 + 1] = 0;
    Emu().Run(100, 0x7FFFFFFF, false);
    EXPECT_EQ(Emu().ReadDataByte(0x6001), 5u) << "the write itself takes place";
    EXPECT_EQ(Reg(kRegD0 + 1), 0u) << "the next instruction has not run";
    EXPECT_EQ(Emu().GetInstructionCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Models, RunModelTest,
                         testing::Values("68000", "68008", "68010", "68020", "68040", "68070",
                                         "68341"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(RunTest, StopHaltsUntilAnInterruptAcrossSlices) {
    Ticker ticker;
    ticker.m_level = 3;
    // Vector 27 is the autovector of level 3, 24 + 3, where the fixture has its level-3 handler.
    ticker.m_vectorBase = 27;
    ticker.raiseOnPoll = 3;
    ASSERT_TRUE(Emu().InstallHandler(&ticker));
    ticker.SetPollPeriod(10000);
    m_machine.StartAt("stopper");
    Emu().m_regs[kRegD0 + 1] = 0;

    Emu().Run(100, 0x7FFFFFFF, false);
    EXPECT_TRUE(Emu().IsStopped());
    // STOP loaded this value into the status register. It lowers the interrupt mask from 7 to 0,
    // without which the level-3 request could not end the stop.
    EXPECT_EQ(Reg(kRegSr), 0x2000u);
    EXPECT_EQ(Emu().m_clock, Emu().GetNextPollDue()) << "the clock skips to the next poll";
    EXPECT_EQ(Reg(kRegD0), 0u);

    Emu().Run(100, 0x7FFFFFFF, false); // two polls pass, the third raises the interrupt
    EXPECT_FALSE(Emu().IsStopped());
    EXPECT_EQ(ticker.clocks.size(), 3u);
    EXPECT_EQ(Reg(kRegD0), 0u) << "the slice ends with the exception";
    Emu().Run(100, 0x7FFFFFFF, false);
    EXPECT_EQ(Reg(kRegD0 + 1), 0x55u) << "the level-3 handler ran";
    EXPECT_EQ(Reg(kRegD0), 1u) << "and returned after the STOP";
}

TEST_F(RunTest, StopWithoutAnyPollStaysStopped) {
    m_machine.StartAt("stopper");
    Emu().Run(100, 0x7FFFFFFF, false);
    ASSERT_TRUE(Emu().IsStopped());
    const uint32_t clock = Emu().m_clock;
    // With no poll armed there is no due time to skip to and nothing that could wake the CPU. The
    // slice therefore returns at once with 0 clocks used.
    EXPECT_EQ(Emu().Run(100, 0x7FFFFFFF, false), 0u);
    EXPECT_TRUE(Emu().IsStopped());
    EXPECT_EQ(Emu().m_clock, clock);
    Emu().ResetCpu();
    EXPECT_FALSE(Emu().IsStopped()) << "a reset ends the STOP";
}

TEST_F(RunTest, EveryTakenExceptionEndsTheSlice) {
    m_machine.StartAt("trapper");
    Emu().Run(100, 0x7FFFFFFF, false);
    // The limit was 100, so it was the exception and not the limit that ended the slice.
    EXPECT_EQ(Emu().GetInstructionCount(), 1u);
    EXPECT_EQ(Reg(kRegPc), m_machine.Symbol("trap0"));
    Emu().Run(2, 0x7FFFFFFF, false); // the handler's MOVEQ and RTE
    // The fixture's handlers put their vector number into D7: 32 for TRAP #0 and 2 for a bus
    // error.
    EXPECT_EQ(Reg(kRegD0 + 7), 32u);
    EXPECT_EQ(Reg(kRegPc), m_machine.Symbol("trapper") + 2);
}

TEST_F(RunTest, UnmappedReadsBecomeBusErrorsOfTheProgram) {
    m_machine.StartAt("unmapped");
    Emu().m_regs[kRegD0 + 2] = 0;
    Emu().Run(100, 0x7FFFFFFF, false);
    // The first slice ended when the exception was taken, so this single instruction is the
    // handler's MOVEQ.
    Emu().Run(1, 0x7FFFFFFF, false);
    EXPECT_EQ(Reg(kRegD0 + 7), 2u);
    EXPECT_EQ(Reg(kRegD0 + 2), 0u);
}

TEST_F(RunTest, DoubleExceptionStopsTheSlice) {
    m_machine.StartAt("unmapped");
    // The failed read needs a stack for its frame. With A7 pointing at unmapped memory, storing
    // the frame fails as well, which makes the second exception.
    Emu().m_regs[kRegA7] = 0x00F00000; // no memory for the exception frame
    MessageCapture capture;
    Emu().Run(100, 0x7FFFFFFF, false);
    EXPECT_TRUE(Emu().IsStopRequested());
    // rfind with position 0 is a test for a prefix; what follows PC= is left open.
    EXPECT_EQ(capture.Text().rfind("DOUBLE EXCEPTION 02 PC=", 0), 0u) << capture.Text();
    EXPECT_EQ(Emu().GetInstructionCount(), 1u);
}

TEST_F(RunTest, LeavingSupervisorModeSwitchesStacks) {
    // This register holds whichever stack pointer is not active: the user one while in supervisor
    // mode, and the supervisor one afterwards. Leaving supervisor mode swaps it with A7, so it
    // ends up with the 0x8000 set by the reset.
    Emu().m_regs[kRegOtherSp] = 0x7000; // USP
    m_machine.StartAt("to_user");
    Emu().Run(2, 0x7FFFFFFF, false);
    EXPECT_EQ(Reg(kRegD0 + 5), 0x7000u) << "the next instruction sees the user stack";
    EXPECT_EQ(Reg(kRegOtherSp), 0x8000u);
}

TEST_F(RunTest, TheTraceBitRaisesTheTraceExceptionAfterEachInstruction) {
    m_machine.StartAt("traced");
    Emu().m_regs[kRegD0 + 6] = 0;
    Emu().m_regs[kRegD0 + 2] = 0;
    // Each exception ends a slice, so several are needed to get through the trace handler and back
    // to the program.
    for (int i = 0; i < 8; ++i)
        Emu().Run(100, 0x7FFFFFFF, false);
    EXPECT_EQ(Reg(kRegD0 + 6), 1u) << "one traced instruction, then the handler cleared T";
    EXPECT_EQ(Reg(kRegD0 + 2), 9u);
}

TEST_F(RunTest, TheDeviceBusOfThe68008IsEightBitsWide) {
    class ByteDevice : public CM68kDevice {
      public:
        // Returns a value that depends on the offset, so the result in the register shows which
        // bytes were read and in what order. Only byte reads are overridden, so a word access
        // leaves the list empty.
        uint8_t ReadByte(uint32_t offset) override {
            offsets.push_back(offset);
            return static_cast<uint8_t>(0xA0 + offset);
        }
        std::vector<uint32_t> offsets;
    };
    for (const char* model : {"68008", "68000"}) {
        SCOPED_TRACE(model);
        FixtureMachine machine("run_loop", model);
        ASSERT_TRUE(machine.IsReady());
        ByteDevice device;
        device.SetBase(0x300000);
        device.SetMask(0xFFFFFF00);
        ASSERT_TRUE(machine.emu.InstallDevice(&device));
        machine.StartAt("device_read");
        machine.emu.Run(1, 0x7FFFFFFF, false);
        if (std::string(model) == "68008") {
            // The word read is split into two byte reads, high byte first, giving 0xA0 and 0xA1.
            // The long read after it starts at offset 4 and arrives as 0xA4A5A6A7.
            EXPECT_EQ(device.offsets, (std::vector<uint32_t>{0, 1}));
            EXPECT_EQ(machine.emu.m_regs[kRegD0 + 3] & 0xFFFF, 0xA0A1u);
            machine.emu.Run(1, 0x7FFFFFFF, false);
            EXPECT_EQ(machine.emu.m_regs[kRegD0 + 4], 0xA4A5A6A7u);
        } else {
            EXPECT_TRUE(device.offsets.empty()) << "a 68000 word access is no byte access";
            EXPECT_EQ(machine.emu.m_regs[kRegD0 + 7], 0xFFFFFFFFu) << "not yet in a handler";
        }
    }
}

TEST_F(RunTest, RegisterTraceShowsUsedAndChangedRegisters) {
    m_machine.StartAt("moveq5");
    // The trace prints the old value next to the new one, so D0 must start from a known value.
    Emu().m_regs[kRegD0] = 0;
    SetTraceCategoryLevel(kTraceReg, 2);
    MessageCapture capture;
    Emu().Run(1, 0x7FFFFFFF, false);
    EXPECT_EQ(capture.Text(), "REGS D0:00000000=00000005 PC+02 SR:2700\n");
    SetTraceCategoryLevel(kTraceReg, 3);
    Emu().Run(1, 0x7FFFFFFF, false);
    // The capture keeps collecting, so unchanged text means that the second instruction added
    // nothing.
    EXPECT_EQ(capture.Text(), "REGS D0:00000000=00000005 PC+02 SR:2700\n") << "trace off";
}

TEST_F(RunTest, InstructionTraceMarksTheFirstOfEachKind) {
    // The table is shared by all emulators. Without clearing it, a NOP run by an earlier test
    // would turn the expected FIRST into INSTR.
    CM68kEmulator::ClearFirstExecutionTable();
    m_machine.StartAt("nops");
    SetTraceCategoryLevel(kTraceIns, 2);
    MessageCapture capture;
    Emu().Run(2, 0x7FFFFFFF, false);
    const uint32_t clock = Emu().m_clock;
    char expected[80];
    // The clock was read after both NOPs of 7 clocks, so the first line shows 7 less than the
    // second.
    std::snprintf(expected, sizeof expected, "FIRST :%u NOP\nINSTR :%u NOP\n", clock - 7, clock);
    EXPECT_EQ(capture.Text(), expected) << "the clock after the decode of each";
}

TEST_F(RunTest, FirstInstructionTraceShowsEachKindOnce) {
    CM68kEmulator::ClearFirstExecutionTable();
    m_machine.StartAt("nops");
    SetTraceCategoryLevel(kTraceFin, 2);
    MessageCapture capture;
    Emu().Run(3, 0x7FFFFFFF, false);
    const std::string text = capture.Text();
    EXPECT_EQ(text.rfind("FIRST :", 0), 0u) << text;
    // Searching from the front and from the back finds the same place only if the text occurs
    // once. Three NOPs have run, and the last two must print nothing.
    EXPECT_EQ(text.find("NOP"), text.rfind("NOP")) << "one NOP line only: " << text;
    EXPECT_NE(text.find("\nREGS"), std::string::npos) << "with its register line: " << text;
}

TEST_F(RunTest, SourcePostincrementOnTheDestinationRegisterIsTracedOnce) {
    CM68kEmulator::ClearFirstExecutionTable();
    m_machine.StartAt("autotrace");
    // The LEA runs before the capture starts, so its own trace lines stay out of the text.
    Emu().Run(1, 0x7FFFFFFF, false); // LEA
    MessageCapture capture;
    Emu().Run(2, 0x7FFFFFFF, false);
    const std::string text = capture.Text();
    EXPECT_EQ(text.rfind("FIRST :", 0), 0u) << text;
    EXPECT_NE(text.find(" MOVE.L (A0)+,(A0)\n"), std::string::npos) << text;
    // A0 goes up by 4 before it serves as the destination, so the first MOVE copies 0x6000 to
    // 0x6004. The status changes by 8, the N flag, because the copied long is negative.
    EXPECT_NE(text.find("\nREGS A0:00006000+04 SR:2700=2708\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("INSTR"), std::string::npos) << "the second one is not traced: " << text;
    EXPECT_EQ(Reg(kRegA0), 0x6008u);
    // The second MOVE reads 0x6004 and writes 0x6008, which is also where A0 ends.
    EXPECT_EQ(Emu().ReadLong(0x6008), Emu().ReadLong(0x6004)) << "the copy itself is done";
}

TEST_F(RunTest, InstructionFetchesKeepTheRightsOfTheMemory) {
    QuietTraceLevels levels;
    // The memory is given supervisor rights but no user rights, so the program loses access to its
    // own code once it leaves supervisor mode.
    FixtureMachine machine("run_loop", "68000", 0x10000,
                           AccessFlags::kRead | AccessFlags::kWrite | AccessFlags::kSupervisor);
    ASSERT_TRUE(machine.IsReady());
    machine.emu.m_regs[kRegOtherSp] = 0x7000;
    machine.StartAt("to_user");
    machine.emu.Run(100, 0x7FFFFFFF, false);
    // The first slice ends with the bus error of that fetch; this one runs the handler, which puts
    // 2 into D7. D5 would hold 0x7000 if the instruction at user level had run.
    machine.emu.Run(100, 0x7FFFFFFF, false);
    EXPECT_EQ(machine.emu.m_regs[kRegD0 + 7], 2u) << "a user-mode fetch from supervisor memory";
    EXPECT_NE(machine.emu.m_regs[kRegD0 + 5], 0x7000u);
}

TEST_F(RunTest, ChangingTheMemoryTableStopsFetchesFromTheOldMemory) {
    m_machine.StartAt("nops");
    Emu().Run(1, 0x7FFFFFFF, false);
    // After the first NOP the loop has fetched from this memory. UpdateMemory must make it look
    // the address up again, or the next fetch would still succeed. The stack at 0x8000 now lies
    // outside the memory too, so the bus error becomes a double exception.
    m_machine.Ram().SetSize(0x400);
    ASSERT_TRUE(Emu().UpdateMemory(&m_machine.Ram()));
    MessageCapture capture;
    Emu().Run(1, 0x7FFFFFFF, false);
    EXPECT_EQ(capture.Text().rfind("DOUBLE EXCEPTION 02", 0), 0u)
        << "the fetch past the shrunk memory is a bus error: " << capture.Text();
}

TEST_F(RunTest, PrefixTraceNamesThePcAndItsModule) {
    const uint32_t nops = m_machine.Symbol("nops");
    // The module starts at the second NOP, so the first line has the PC alone and the second adds
    // the name.
    Emu().AddModule(nops + 2, 0x10, "kernel", 1, 0);
    m_machine.StartAt("nops");
    SetTraceCategoryLevel(kTracePrf, 2);
    SetTraceCategoryLevel(kTraceMem, 2);
    MessageCapture capture;
    Emu().Run(2, 0x7FFFFFFF, false);
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "@%08X RD.W %08X => 4E71 [SI]\n@%08X(kernel) RD.W %08X => 4E71 [SI]\n", nops,
                  nops, nops + 2, nops + 2);
    EXPECT_EQ(capture.Text(), expected);
    // Both categories go back to 3 before the message is printed, so that neither can add to it.
    SetTraceCategoryLevel(kTracePrf, 3);
    SetTraceCategoryLevel(kTraceMem, 3);
    ErrorMessage("after the run");
    EXPECT_NE(capture.Text().find("\nafter the run\n"), std::string::npos)
        << "the prefix is cleared when the slice ends";
}

TEST_F(RunTest, InterruptSlotsOutOfRangeAreRefused) {
    Ticker ticker;
    ASSERT_TRUE(Emu().InstallHandler(&ticker));
    MessageCapture capture;
    ticker.RaiseDeviceInterrupt(15, 0);
    ticker.AssertDeviceInterrupt(-1, 0);
    ticker.ClearDeviceInterrupt(200);
    EXPECT_EQ(capture.Text(), "Interrupt slot 15 out of range (0 to 14)\n"
                              "Interrupt slot -1 out of range (0 to 14)\n"
                              "Interrupt slot 200 out of range (0 to 14)\n");
    ticker.m_level = 5;
    ticker.m_vectorBase = 60;
    // The second argument is added to the vector base, so the slot gets vector 60 + 4 = 64. The
    // handler also remembers the slot it used.
    ticker.AssertDeviceInterrupt(2, 4);
    EXPECT_EQ(Emu().m_interrupts[2].level, 5);
    EXPECT_EQ(Emu().m_interrupts[2].vector, 64u);
    EXPECT_EQ(Emu().m_interrupts[2].clearOnAck, 0);
    EXPECT_EQ(ticker.m_requestSlot, 2);
    ticker.ClearDeviceInterrupt(2);
    EXPECT_EQ(Emu().m_interrupts[2].level, 0);
    // A cleared slot holds 256, one more than the highest vector of the CPU.
    EXPECT_EQ(Emu().m_interrupts[2].vector, 256u);
}

// A level outside 0 to 7, passed or left in the handler's level, requests nothing and is not
// kept as the handler's level.
TEST_F(RunTest, InterruptLevelsOutOfRangeAreRefused) {
    Ticker ticker;
    ASSERT_TRUE(Emu().InstallHandler(&ticker));
    // A valid request comes first, so that the refused one has something to overwrite. The level
    // and vector of both the handler and the slot must survive it.
    ticker.SetInterrupt(3, 5, 64);
    MessageCapture capture;
    ticker.SetInterrupt(3, 8, 65);
    EXPECT_EQ(ticker.m_level, 5);
    EXPECT_EQ(ticker.m_vectorBase, 64);
    EXPECT_EQ(Emu().m_interrupts[3].level, 5);
    EXPECT_EQ(Emu().m_interrupts[3].vector, 64u);
    // Writing the field directly bypasses the check in SetInterrupt, so raising the interrupt has
    // to check the level again.
    ticker.m_level = 200;
    ticker.RaiseDeviceInterrupt(2, 0);
    EXPECT_EQ(Emu().m_interrupts[2].level, 0);
    EXPECT_EQ(capture.Text(), "Interrupt level 8 out of range (0 to 7)\n"
                              "Interrupt level 200 out of range (0 to 7)\n");
}

} // namespace
