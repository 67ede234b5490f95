/*
 * Takes a driver object through its machine states and checks what it reports: state changes,
 * resets, console lines, instructions run, and lookups of memories and ports. The fixture writes a
 * player folder to disk and builds the driver from it on request. The transition table feeds two
 * parameterized tests, one with a debugger and one without; in both, Reach brings a fresh driver
 * to the row's starting state and clears its records, then Apply performs the one operation under
 * test. The remaining tests drive the driver directly, and some rewrite the folder before building
 * it.
 */
#include "DriverTestSupport.h"
#include "driver/Platform.h"
#include "machine/bus/M68kHandler.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/SerialPort.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace driver_test;

namespace {

// The folder is filled in the constructor, but the driver is built only when a test calls Driver.
// A test can therefore replace the ROM or the system file in between, and the driver starts up on
// the changed files.
class OrvaneTest : public ::testing::Test {
  protected:
    // The default machine has one ROM holding a module named "kernel". Tests that expect a system
    // ROM depend on that name: with "sysgo" in its place HasSystemRom is false.
    OrvaneTest() {
        folder.WriteSystem();
        folder.Write("rom/cdi210.rom", Bytes(RomImage({"kernel"})));
    }
    // Builds a driver on the current contents of the folder and brings it up in a fixed order:
    // parse the command line, make the driver current, then initialize it with its args. The
    // fixture keeps ownership, so the returned reference lasts until the test ends or Driver is
    // called again. A command line that fails to parse marks the test as failed but does not stop
    // it.
    TestOrvane& Driver(const char* commandLine = "") {
        driver = std::make_unique<TestOrvane>(folder.Ini());
        EXPECT_TRUE(driver->Parse(commandLine));
        driver->MakeCurrent();
        driver->Initialize(driver->args.get());
        return *driver;
    }
    // Declared before the driver so that it is destroyed after it: the folder object is still
    // there while the driver shuts down.
    PlayerFolder folder;
    std::unique_ptr<TestOrvane> driver;
};

// ---------------------------------------------------------------------------------------------
// The transition table

enum class Op { Start, Pause, Stop, EnterDebugger, Reset, ProcessorReset };

// One row: the operation to apply in a given state and what must be seen afterwards. States are
// the integer values of GetState. Going by the row names, 0 is initial, 1 stopped, 2 halted, 4
// running, 5 paused and 6 the debugger. State 3 occurs only in passing during a reset, so no row
// starts or ends there.
struct TransitionCase {
    const char* name;
    int from;
    Op op;
    // Holds only the changes caused by the row's own operation. Entering the state the machine is
    // already in still counts as a change, so Start while running expects {4}. An empty list means
    // that nothing may be reported, as when a halted machine has its processor reset.
    std::vector<int> states; // the state changes the monitor sees
    int resets;
    int final;
    // With a debugger: its console lines, in order ("R" the processor reset with its register
    // display and the bus reset's trace, "S" "Starting emulation...", "U" "Resuming emulation...",
    // "-" an empty line).
    const char* console;
};

// clang-format off
const TransitionCase kTransitions[] = {
    {"StartFromInitialResets",          0, Op::Start,          {3, 4}, 1, 4, "RS"},
    {"StartFromStoppedResets",          1, Op::Start,          {3, 4}, 1, 4, "RS"},
    {"StartFromHaltedDoesNotReset",     2, Op::Start,          {4},    0, 4, "S"},
    {"StartWhileRunningStaysRunning",   4, Op::Start,          {4},    0, 4, "S"},
    {"StartFromPausedResumes",          5, Op::Start,          {4},    0, 4, "U"},
    {"StartFromDebuggerResumes",        6, Op::Start,          {4},    0, 4, "-U"},
    {"PauseFromInitialResets",          0, Op::Pause,          {3, 5}, 1, 5, "R"},
    {"PauseFromStoppedResets",          1, Op::Pause,          {3, 5}, 1, 5, "R"},
    {"PauseFromHalted",                 2, Op::Pause,          {5},    0, 5, ""},
    {"PauseWhileRunning",               4, Op::Pause,          {5},    0, 5, ""},
    {"PauseWhilePaused",                5, Op::Pause,          {5},    0, 5, ""},
    {"PauseFromDebugger",               6, Op::Pause,          {5},    0, 5, "-"},
    {"StopFromInitial",                 0, Op::Stop,           {1},    0, 1, ""},
    {"StopWhileStopped",                1, Op::Stop,           {1},    0, 1, ""},
    {"StopFromHalted",                  2, Op::Stop,           {1},    0, 1, ""},
    {"StopWhileRunning",                4, Op::Stop,           {1},    0, 1, ""},
    {"StopWhilePaused",                 5, Op::Stop,           {1},    0, 1, ""},
    {"StopFromDebugger",                6, Op::Stop,           {1},    0, 1, "-"},
    {"DebuggerFromInitialResets",       0, Op::EnterDebugger,  {3, 6}, 1, 6, "R"},
    {"DebuggerFromStoppedResets",       1, Op::EnterDebugger,  {3, 6}, 1, 6, "R"},
    {"DebuggerFromHalted",              2, Op::EnterDebugger,  {6},    0, 6, ""},
    {"DebuggerWhileRunning",            4, Op::EnterDebugger,  {6},    0, 6, ""},
    {"DebuggerWhilePaused",             5, Op::EnterDebugger,  {6},    0, 6, ""},
    {"DebuggerInDebugger",              6, Op::EnterDebugger,  {6},    0, 6, "-"},
    {"ResetFromInitialHalts",           0, Op::Reset,          {2},    1, 2, "R"},
    {"ResetFromStoppedHalts",           1, Op::Reset,          {2},    1, 2, "R"},
    {"ResetWhenHaltedHaltsAgain",       2, Op::Reset,          {2},    1, 2, "R"},
    {"ResetWhileRunningRunsOn",         4, Op::Reset,          {3, 4}, 1, 4, "RS"},
    {"ResetWhilePausedHalts",           5, Op::Reset,          {2},    1, 2, "R"},
    {"ResetFromDebuggerHalts",          6, Op::Reset,          {2},    1, 2, "-R"},
    {"OtherResetInInitialComesBack",    0, Op::ProcessorReset, {3, 0}, 1, 0, "R"},
    {"OtherResetWhenStoppedComesBack",  1, Op::ProcessorReset, {3, 1}, 1, 1, "R"},
    {"OtherResetWhenHaltedChangesNothing", 2, Op::ProcessorReset, {}, 1, 2, "R"},
    {"OtherResetWhileRunningComesBack", 4, Op::ProcessorReset, {3, 4}, 1, 4, "R"},
    {"OtherResetWhilePausedComesBack",  5, Op::ProcessorReset, {3, 5}, 1, 5, "R"},
    {"OtherResetInDebuggerComesBack",   6, Op::ProcessorReset, {3, 6}, 1, 6, "R"},
};
// clang-format on

void Apply(TestOrvane& driver, Op op) {
    // Most operations go through the driver's own methods. Only the last one reaches past the
    // driver to the emulator.
    switch (op) {
    case Op::Start:
        driver.Start();
        break;
    case Op::Pause:
        driver.Pause();
        break;
    case Op::Stop:
        driver.Stop();
        break;
    case Op::EnterDebugger:
        driver.EnterDebugger();
        break;
    // The rows expect a running machine to pass through 3 and run on in 4, while from any other
    // starting state in the table the machine ends halted in 2.
    case Op::Reset:
        driver.Reset(false);
        break;
    // Resets the processor without asking the driver for a new state. The rows expect the machine
    // to come back to where it was: from paused it reports 3 and then 5. From halted it reports
    // nothing, although the reset itself is still counted.
    case Op::ProcessorReset:
        driver.GetEmulator()->ResetCpu();
        break;
    }
}

// Brings a newly built driver from the initial state to the wanted one with a single operation,
// then clears the records. For state 5 it applies Pause, which itself causes one reset and the
// changes 3 and 5; without the clearing these would be added to the row's own results.
void Reach(TestOrvane& driver, int state) {
    // Indexed by the state to reach. Entries 0 and 3 are only there to keep the positions right:
    // state 0 is where a new driver already is and is skipped below, and no row starts in 3.
    const Op ops[] = {Op::Stop,  Op::Stop,  Op::Reset,        Op::Stop,
                      Op::Start, Op::Pause, Op::EnterDebugger};
    if (state != 0)
        Apply(driver, ops[state]);
    // A failed assertion leaves only this function, not the calling test, and the records then
    // stay uncleared. The mismatches reported after it are consequences of this one.
    ASSERT_EQ(int(driver.GetState()), state);
    driver.states.clear();
    driver.resets = 0;
}

// Joins the driver fixture with the table rows, so a test body can use both Driver and GetParam.
class TransitionTest : public OrvaneTest, public ::testing::WithParamInterface<TransitionCase> {};

// Compares the whole sequence of changes and the number of resets, not just the end. A machine
// that arrives in the right state by way of a needless reset fails its row.
TEST_P(TransitionTest, CallsMonitorResetsAndEndsInItsState) {
    const TransitionCase& c = GetParam();
    TestOrvane& d = Driver();
    // The table describes a machine that has a kernel to start, so the row stops here if the ROM
    // was not recognized.
    ASSERT_TRUE(d.HasSystemRom());
    Reach(d, c.from);
    Apply(d, c.op);
    EXPECT_EQ(d.states, c.states);
    EXPECT_EQ(d.resets, c.resets);
    EXPECT_EQ(int(d.GetState()), c.final);
}

// The console lines of the debugger in the letters of the table.
std::string ConsoleLetters(const std::string& text) {
    // Goes through the text line by line and adds at most one letter for each. The text
    // "\nprocessor reset\nBUS RESET\nStarting emulation...\n" becomes "RS". With one more newline
    // in front it becomes "-RS", because only the empty line directly before "processor reset"
    // belongs to the reset.
    std::string letters;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline is still read; moving past its end then finishes the loop.
        // A newline at the very end of the text does not produce an extra empty line.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // An empty line can only come from a newline that was found, so the new position is at
        // most the length of the text and compare cannot throw. The 15 is the length of "processor
        // reset".
        if (line.empty()) {
            // The reset's own empty line comes with its "processor reset".
            if (text.compare(at, 15, "processor reset") != 0)
                letters += '-';
        } else if (line == "processor reset") {
            letters += 'R';
        } else if (line == "Starting emulation...") {
            letters += 'S';
        } else if (line == "Resuming emulation...") {
            letters += 'U';
        } else if (line != "BUS RESET" && line.rfind("dn:", 0) != 0 && line.rfind("an:", 0) != 0 &&
                   line.rfind("pc:", 0) != 0 && line.rfind("0x", 0) != 0) {
            // The bus reset's trace and the register display with its next instruction are
            // the reset's own; anything else is a line too many.
            letters += '?';
        }
    }
    return letters;
}

TEST_P(TransitionTest, WithADebuggerPrintsItsLines) {
    const TransitionCase& c = GetParam();
    TestOrvane& d = Driver();
    // Created before Reach, so the starting state too is entered with a debugger present.
    d.CreateDebugger();
    ASSERT_NE(d.GetDebugger(), nullptr);
    Reach(d, c.from);
    // Measured after Reach, which leaves out whatever was printed while the debugger was created
    // and the starting state was reached.
    const size_t before = d.ConsoleText().size();
    Apply(d, c.op);
    EXPECT_EQ(ConsoleLetters(d.ConsoleText().substr(before)), c.console)
        << d.ConsoleText().substr(before);
    EXPECT_EQ(d.states, c.states);
    EXPECT_EQ(int(d.GetState()), c.final);
}

// The row's name becomes part of the test name. GoogleTest requires such names to be unique and to
// hold only letters, digits and underscores, and new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Table, TransitionTest, ::testing::ValuesIn(kTransitions),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that resets the processor once, from its poll.
class ResettingDevice : public CM68kHandler {
  public:
    // Later polls do nothing because of the flag. Without it each further poll in the same slice
    // would request another reset, and the test could not expect exactly one.
    void Poll() override {
        if (!done)
            GetEmulator()->RequestReset();
        done = true;
    }
    bool done = false;
};

TEST_F(OrvaneTest, ResetByADeviceWhileRunningIsSeenAsTwoStateChanges) {
    TestOrvane& d = Driver();
    d.Start();
    ResettingDevice device;
    // The device is a local variable while the emulator belongs to the fixture's driver, which
    // outlives it. It therefore has to be removed again before the test returns.
    ASSERT_TRUE(d.GetEmulator()->InstallHandler(&device));
    ASSERT_TRUE(device.SetPollPeriod(1000));
    // Start has just recorded 3, 4 and one reset, the same result that is expected of the device.
    // Unless cleared, the lists would hold both.
    d.states.clear();
    d.resets = 0;
    // One slice has to be long enough for the device to be polled at its period, for the request
    // to be carried out and for the machine to be running again.
    d.Idle();
    EXPECT_TRUE(device.done);
    EXPECT_EQ(d.states, (std::vector<int>{3, 4}));
    EXPECT_EQ(d.resets, 1);
    EXPECT_EQ(d.GetState(), MachineState::Running);
    d.GetEmulator()->RemoveHandler(&device);
}

TEST_F(OrvaneTest, IdleRunsASliceOnlyWhileRunning) {
    TestOrvane& d = Driver();
    CM68kEmulator& emulator = *d.GetEmulator();
    struct Case {
        std::function<void()> enter;
        uint64_t instructions;
    };
    // The cases share one driver and run in order, each starting from the state the previous one
    // left. The last Start thus begins from halted, after Stop and Reset, and shows that a full
    // slice runs again.
    const Case cases[] = {
        {[&] { d.Start(); },      COrvane::kSliceInstructions},
        {[&] { d.Pause(); },      0                          },
        {[&] { d.Stop(); },       0                          },
        {[&] { d.Reset(false); }, 0                          },
        {[&] { d.Start(); },      COrvane::kSliceInstructions},
    };
    for (const Case& c : cases) {
        c.enter();
        // Read after the state is entered, so the difference covers the call to Idle alone.
        const uint64_t before = emulator.GetInstructionCount();
        d.Idle();
        EXPECT_EQ(emulator.GetInstructionCount() - before, c.instructions) << int(d.GetState());
    }
}

// ---------------------------------------------------------------------------------------------
// Console and lookups

TEST_F(OrvaneTest, ConsolePrintNeedsAConsole) {
    TestOrvane& d = Driver();
    // Text printed before the console is open is dropped, not held back: it does not turn up in
    // the full text compared below.
    EXPECT_EQ(d.ConsolePrint("lost %d", 1), 0);
    EXPECT_EQ(d.ConsoleText(), "");
    d.OpenConsole();
    EXPECT_EQ(d.consoleOpens, 1);
    // The result counts the newline that ConsolePrint adds: "kept 2" has six characters, which
    // makes seven. A null format prints the newline alone and gives one.
    EXPECT_EQ(d.ConsolePrint("kept %d", 2), 7);
    EXPECT_EQ(d.ConsolePrint(nullptr), 1);
    // The console opens with an empty line and the banner of the option tables (none here).
    EXPECT_EQ(d.ConsoleText(), "\n\nkept 2\n\n");
    EXPECT_EQ(GetLogTerminal(), &d.console);
}

TEST_F(OrvaneTest, TraceLevelsAfterConstruction) {
    // The levels are read through global functions. The driver is built for its effect on them,
    // and the reference itself is not needed.
    TestOrvane& d = Driver();
    (void)d;
    EXPECT_EQ(GetTraceLevel(), 2);
    for (int category :
         {kTraceMisc, kTraceBld, kTraceDev, kTraceFun, kTracePrf, kTraceVid, kTraceMod, kTraceI2c})
        EXPECT_EQ(GetTraceCategoryLevel(category), 2) << category;
    for (int category : {kTraceFtc, kTraceIns, kTraceFin, kTraceReg, kTraceMem, kTraceErr,
                         kTraceExp, kTraceInt, kTraceTrp, kTraceAud, kTraceDcp, kTraceDis,
                         kTraceSec, kTraceMpg, kTraceMpxio, kTraceScsi, kTraceClk})
        EXPECT_EQ(GetTraceCategoryLevel(category), 3) << category;
}

TEST_F(OrvaneTest, SystemRomAndMemories) {
    TestOrvane& d = Driver();
    ASSERT_TRUE(d.HasSystemRom());
    // A null name asks for the system ROM. The machine without a kernel, tested below, gets null
    // from the same call.
    CM68kMemory* rom = d.GetMemory(nullptr);
    ASSERT_NE(rom, nullptr);
    EXPECT_EQ(rom->GetBase(), 0x180000u);
    EXPECT_EQ(d.GetMemory("cdi210"), d.GetMemory("cdi210"));
    EXPECT_EQ(d.GetMemory("nosuch"), nullptr);
    EXPECT_STREQ(GetProgramTitle().GetText(),
                 (std::string("Orvane v") + GetProgramVersionText()).c_str());
    EXPECT_STREQ(d.GetSystem().GetText(), "cdisys.bld");
}

TEST_F(OrvaneTest, MachineWithoutKernelHasNoSystemRom) {
    // Replaces the fixture's ROM before the driver is built. The file has the same name and is
    // still a ROM image, but its only module is not a kernel.
    folder.Write("rom/cdi210.rom", Bytes(RomImage({"sysgo"})));
    TestOrvane& d = Driver();
    EXPECT_FALSE(d.HasSystemRom());
    EXPECT_EQ(d.GetMemory(nullptr), nullptr);
}

TEST_F(OrvaneTest, SerialPortsAreFoundByTypeAndName) {
    // The system file is rewritten with a single serial device. That one device supplies two
    // ports, so indexes 0 and 1 are found and index 2 gives null.
    folder.WriteSystem("cdi210.rom", "$E00000 duart.dev\n");
    TestOrvane& d = Driver();
    CPort* first = d.FindPortByIndex(&kSerialPortType, 0);
    ASSERT_NE(first, nullptr);
    // Searches with the name the port itself reports, so the test does not depend on how ports are
    // named.
    EXPECT_EQ(d.FindPort(&kSerialPortType, first->GetName().GetText()), first);
    EXPECT_NE(d.FindPortByIndex(&kSerialPortType, 1), nullptr);
    EXPECT_EQ(d.FindPortByIndex(&kSerialPortType, 2), nullptr);
    EXPECT_EQ(d.FindPort(&kSerialPortType, "nosuch"), nullptr);
}

} // namespace
