// The debugger: its commands as rows of a command line and the output expected on a small
// assembled program, expressions, registers of the CPU and of devices, listings in the three
// data types, symbol files, command files and the bounds on nesting.
#include "DebuggerTestSupport.h"

#include "foundation/Str.h"
#include "machine/build/M68kSystemBuilder.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/ModuleEntry.h"
#include "machine/debug/M68kDebuggerTypes.h"
#include "machine/debug/SymbolTable.h"
#include "machine/ports/Port.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs debugger command lines against a small machine built for one test and hands back the text
// they print. The constructor installs two register devices, attaches a debugger to the emulator
// and points both the debugger and the log at one capturing terminal, so command output and log
// messages end up in a single text. Run drives a line through the debugger, keeps its result for
// LastResult and returns that text. Registers, relocations and watches carry over from one Run to
// the next, which is what the setup lines of the command table build on.
class DebuggerMachine {
  public:
    DebuggerMachine() : m_machine("debugger", "68000") {
        for (int i = 0; i < 2; ++i) {
            m_devices[i].SetName(i == 0 ? "dev1" : "dev2");
            // Both devices share one class, so a register name such as data exists on both. That
            // makes ".data" ambiguous and forces the qualified form ".dev1.data"; the table has a
            // row for each.
            m_devices[i].SetClass(&kTestRegisterDeviceClass);
            // Gives the bases 0xF00000 and 0xF00010. The mask 0xFFFFF0 leaves out the low four
            // address bits, so each device has 16 bytes of its own; with a step below 0x10 both
            // bases would be equal under the mask. The DeviceListing row prints the first base as
            // $00f00000.
            m_devices[i].SetBase(0xF00000 + 0x10 * static_cast<uint32_t>(i));
            m_devices[i].SetMask(0xFFFFF0);
            m_machine.emu.InstallDevice(&m_devices[i]);
        }
        m_debugger = std::make_unique<CM68kDebugger>(&m_terminal);
        m_debugger->SetEmulator(&m_machine.emu);
        // The log terminal is global state. It has to be read before the next line replaces it, or
        // the destructor would have nothing to restore.
        m_previousLog = GetLogTerminal();
        SetLogTerminal(&m_terminal);
    }
    // The log goes back first, because m_terminal dies with this object and the global pointer
    // would be left dangling. The debugger goes next, while the emulator and the devices it works
    // on still exist.
    ~DebuggerMachine() {
        SetLogTerminal(m_previousLog);
        m_debugger.reset();
        // Members are destroyed in reverse order of declaration, so m_devices disappears before
        // m_machine. The emulator therefore has to let go of the devices here, while both sides
        // are alive.
        for (auto& device : m_devices)
            m_machine.emu.RemoveDevice(&device);
    }
    bool IsReady() const { return m_machine.IsReady(); }
    // The command runs first and Take then fetches what it wrote. The tests count on Take emptying
    // the terminal: they drop the output of a setup line by ignoring this return value, and
    // compare the text of the next line exactly.
    std::string Run(const std::string& line) {
        m_lastResult = m_debugger->ExecuteCommandLine(line.c_str());
        return m_terminal.Take();
    }
    CM68kEmulator& Emu() { return m_machine.emu; }
    CM68kDebugger& Debugger() { return *m_debugger; }
    CaptureTerminal& Terminal() { return m_terminal; }
    CM68kMemory& Ram() { return m_machine.Ram(); }
    uint32_t Symbol(const char* name) const { return m_machine.Symbol(name); }
    bool LastResult() const { return m_lastResult; }
    // The index must be 0 or 1; 0 is the device named dev1 and 1 is dev2.
    TestRegisterDevice& Device(int i) { return m_devices[i]; }

  private:
    // Stands first so that it is constructed before the machine and destroyed after it. The "et"
    // rows expect a first toggle to print "on", so each test has to start with its traces off.
    QuietTraceLevels m_levels;
    FixtureMachine m_machine;
    // The flag is the only difference in how the two are built. The rows ask dev2 for a register
    // named wide, which the full listing of dev1 does not contain.
    TestRegisterDevice m_devices[2] = {TestRegisterDevice(false), TestRegisterDevice(true)};
    CaptureTerminal m_terminal;
    // Held by pointer so that the constructor can create it after the devices are installed and
    // the destructor can delete it before they are removed. It is declared after m_terminal, whose
    // address it is given.
    std::unique_ptr<CM68kDebugger> m_debugger;
    CSerial* m_previousLog = nullptr;
    // Overwritten by each Run, so after a series of lines it tells only about the last one.
    bool m_lastResult = false;
};

// The register display at reset (every register of the machine starts at all ones).
const std::string kResetRegisters =
    "dn: FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF\n"
    "an: FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF 00008000\n"
    "pc: 00000400  sr:2700  (--S--7 --------)                  usp:FFFFFFFF   ^ssp^\n"
    "0x400               >7003             moveq #3,d0\n";

// One row of the command table: a line to execute on a fresh machine, what has to happen before
// it, and what it must print and return.
struct CommandCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters and digits, as GoogleTest requires for parameter names.
    const char* name;
    std::vector<std::string> setup; // run first, their output dropped
    // Numbers are hexadecimal unless prefixed, so "v ff", "v $ff" and "v #255" all mean 255.
    // Blanks count as well: "x?" asks for help, while "d ?" is a syntax error.
    std::string line;
    // The complete text, final newline included, with the real time of a run left out. For "g :40"
    // the clock starts at 16 and the instructions take 7, 15 and 19 clocks, as the t3 row shows.
    // After two of them it stands at 38, still below 40, so the third runs too and the row expects
    // 7 + 15 + 19 = 41 clocks.
    std::string expected;
    // The return value of the command line, which does not follow from the wording of the output:
    // "l nosuch" prints "Module not found" and still succeeds, while "ed x" prints nothing and
    // fails.
    bool succeeds = true;
};

// Lets a row leave out the last argument when the command succeeds. The strings are taken by value
// and moved, so a temporary in the table is not copied again.
CommandCase Row(const char* name, std::vector<std::string> setup, std::string line,
                std::string expected, bool succeeds = true) {
    return CommandCase{name, std::move(setup), std::move(line), std::move(expected), succeeds};
}

// Objects at namespace scope are initialized in order of definition, so kResetRegisters must stay
// above this table, which copies it. Expressions run from left to right: 1+2*3 is (1+2)*3 = 9. For
// -1>1C, 0xFFFFFFFF moves right by 28 bits and leaves F. In 100>28 the count is hexadecimal 28,
// which is 40; the expected 1 is 0x100 moved by 8, that is 40 modulo 32.
const CommandCase kCommandCases[] = {
    // Dispatch and help
    Row("EmptyLineIsUnknown", {}, "", "Unknown cmd\n", false),
    Row("UnknownCommand", {}, "zz", "Unknown cmd\n", false),
    Row("HelpOfThePrefix", {}, "e?",
        "eb [BUSCMD]               - Displays/changes emulator bus\n"
        "ed                        - Displays OS-9 device table\n"
        "em[r] [PATTERN]           - Displays emulator modules\n"
        "et [LEVEL] [DEVICE|MODULE|?] - Toggles emulator trace level\n"
        "ef [FILE]                 - Redirects emulator trace to file\n"
        "ew[rwsp] [ADDR]           - Adds emulator watch address\n"
        "er[g]                     - Resets emulator\n"
        "ep                        - Displays emulator ports\n"),
    Row("HelpWithoutMatchSucceeds", {}, "x?", ""),
    Row("BlankBeforeQuestionMarkIsNoHelp", {}, "d ?", "Bad syntax\n", false),
    // . (registers)
    Row("RegisterDisplay", {}, ".", kResetRegisters),
    Row("RelocationRow", {".r2 400"}, ".r",
        "rn: 00000000 00000000  00000400 00000000   00000000 00000000  00000000 00000000\n"),
    Row("OneRegister", {}, ".a7", "a7: 0x00008000 (32768) 0x8000 (Address Register 7)\n"),
    Row("RegisterNamesIgnoreCase", {}, ". SP",
        "sp: 0x00008000 (32768) 0x8000 (Stack Pointer Register)\n"),
    Row("SetRegister", {}, ".d0 1234", "d0: 0x00001234 (4660) 0x1234 (Data Register 0)\n"),
    Row("SetWordToAddressRegisterIsLong", {}, ".sp -2",
        "sp: 0xFFFFFFFE (-2) 0xfffffffe (Stack Pointer Register)\n"),
    Row("StatusRegisterWord", {}, ".sr 2704", "sr: 0x2704 (9988) 0x2704 (Status Register)\n"),
    Row("ConditionCodesByte", {".sr 2700"}, ".ccr 1f",
        "ccr: 0x1F (31) 0x1f (Condition Code Register)\n"),
    Row("StacksFollowTheSupervisorBit", {}, ".usp",
        "usp: 0xFFFFFFFF (-1) 0xffffffff (User Stack Pointer Register)\n"),
    Row("SystemStackIsA7InSupervisorMode", {}, ".ssp 7000",
        "ssp: 0x00007000 (28672) 0x7000 (System Stack Pointer Register)\n"),
    Row("UnknownRegister", {}, ".xyz", "Unknown device/register\n", false),
    Row("BadValue", {}, ".d0 zz", "Bad syntax\n", false),
    Row("TextAfterTheValue", {}, ".d0 1 2", "Bad syntax\n", false),
    Row("ValueNeedsABlank", {}, ".d0\t", "d0: 0xFFFFFFFF (-1) 0xffffffff (Data Register 0)\n"),
    Row("RelocationZeroStaysZero", {}, ".r0 5", "Cannot set register value\n", false),
    Row("DisplayProgramNeedsARenderer", {}, ".DCPA", "Cannot get register value\n", false),
    Row("DeviceListing", {}, ".dev1",
        "dev1: testdev at $00f00000 (Test device)\n"
        "dev1.ctrl: 0x81 (-127) 0x81 (Control)\n"
        "dev1.data: 0xBEEF (-16657) 0xbeef (Data)\n"
        "dev1.addr: 0x00001000 (4096) 0x1000 (Address)\n"
        "dev1.fault: Cannot read (Faulting)\n"),
    Row("RegisterOfTwoDevicesIsAmbiguous", {}, ".data", "Unknown device/register\n", false),
    Row("QualifiedDeviceRegister", {}, ".dev1.data", "dev1.data: 0xBEEF (-16657) 0xbeef (Data)\n"),
    Row("SetDeviceRegister", {}, ".dev2.data 1", "dev2.data: 0x0001 (1) 0x1 (Data)\n"),
    Row("FaultingDeviceRegister", {}, ".dev1.fault", "Cannot get register value\n", false),
    Row("RegisterWithoutSize", {}, ".dev2.wide", "Bad register size\n", false),
    Row("DeviceNameTakesNoValue", {}, ".dev1 5", "Unknown device/register\n", false),
    // @ (default relocation)
    Row("DefaultRelocation", {}, "@", "Default relocation is .r0 00000000\n"),
    Row("SelectRelocation", {".r3 1000"}, "@3", "Default relocation is .r3 00001000\n"),
    Row("RelocationEightIsRefused", {}, "@8", "Bad reloc number\n", false),
    Row("RelocationDigitFollowsDirectly", {}, "@ 3", "Bad syntax\n", false),
    Row("RelocationTakesOneDigit", {}, "@34", "Bad syntax\n", false),
    // v (values and expressions)
    Row("LoneNumbersAreRelocated", {".r3 1000", "@3"}, "v 10", "0x00001010 (4112) 0x10+r3\n"),
    Row("ExpressionsAreNotRelocated", {".r3 1000", "@3"}, "v 10+0", "0x00000010 (16) 0x10\n"),
    Row("RegistersAreNotRelocated", {".d0 5", ".r3 1000", "@3"}, "v .d0", "0x00000005 (5) 0x5\n"),
    Row("DollarPrefix", {}, "v $ff", "0x000000FF (255) 0xff\n"),
    Row("DecimalPrefix", {}, "v #255", "0x000000FF (255) 0xff\n"),
    Row("CPrefix", {}, "v 0xFF", "0x000000FF (255) 0xff\n"),
    Row("DefaultRadixSixteen", {}, "v ff", "0x000000FF (255) 0xff\n"),
    Row("QuotedCharacter", {}, "v 'A", "0x00000041 (65) 0x41\n"),
    Row("LeftToRightWithoutPrecedence", {}, "v 1+2*3", "0x00000009 (9) 0x9\n"),
    Row("ShiftLeft", {}, "v 1<4", "0x00000010 (16) 0x10\n"),
    Row("ShiftRightIsLogical", {}, "v -1>1C", "0x0000000F (15) 0xf\n"),
    Row("NumbersAfterAnOperatorKeepTheRadix", {}, "v 100>28", "0x00000001 (1) 0x1\n"),
    Row("DivisionTruncatesTowardZero", {}, "v -7/2", "0xFFFFFFFD (-3) 0xfffffffd\n"),
    Row("DivisionByZero", {}, "v 1/0", "Bad syntax\n", false),
    Row("MostNegativeByMinusOne", {}, "v 80000000/-1", "0x80000000 (-2147483648) 0x80000000\n"),
    Row("Complement", {}, "v ~0&F0", "0x000000F0 (240) 0xf0\n"),
    Row("Grouping", {}, "v 2*(3+4)", "0x0000000E (14) 0xe\n"),
    Row("MemoryWordIsSignExtended", {}, "v [1010]w", "0xFFFFC17F (-16001) 0xffffc17f\n"),
    Row("MemoryByte", {}, "v [1000]b+1", "0x00000042 (66) 0x42\n"),
    Row("MemoryLongAtStack", {"t3"}, "v [.a7]", "0x0000040C (1036) 0x40c\n"),
    Row("MemoryThatFaults", {}, "v [100000]", "Cannot read memory at $100000\n", false),
    Row("UnknownName", {}, "v zz", "Bad syntax\n", false),
    Row("ValueNeedsAnArgument", {}, "v", "Bad syntax\n", false),
    Row("DeepNestingIsBounded", {}, "v " + std::string(200, '(') + "1" + std::string(200, ')'),
        "Expression nested too deeply\n", false),
    Row("DeepUnaryIsBounded", {}, "v " + std::string(200, '-') + "1",
        "Expression nested too deeply\n", false),
    // d (memory listing)
    Row("DumpRowFromItsColumn", {}, "d1 1003",
        "0x1003               -       44 45464748 494A4B4C 4D4E4F50     DEFGHIJKLMNOP\n"),
    Row("DumpTextClearsBitSeven", {}, "d1 1010",
        "0x1010               - C17F1F00 12345678 FFFE8001 207E610D  A....4Vx.~.. ~a.\n"),
    Row("DumpLength", {}, "d 1003 5",
        "0x1003               -       44 45464748                       DEFGH        \n"),
    Row("DumpContinues", {"d1 1003"}, "d1",
        "0x1010               - C17F1F00 12345678 FFFE8001 207E610D  A....4Vx.~.. ~a.\n"),
    Row("DumpRowEndsAtTheEndOfMemory", {}, "d1 fff8",
        "0xfff8               -                   FFFFFFFF FFFFFFFF          ........\n"),
    Row("DumpOfUnmappedMemory", {}, "d 10000", "0x10000              - exception\n"),
    Row("InstructionListing", {}, "di4 400",
        "0x400               >7003             moveq #3,d0\n"
        "0x402               >41F900001000     lea $1000,a0\n"
        "0x408               >610000F6         bsr $500\n"
        "0x40c               >5281             addq.l #1,d1\n"),
    Row("InstructionListingMarksTakenBranches", {".d0 2"}, "di1 40e",
        "0x40e               >51C8FFFE         dbra d0,$40e ->\n"),
    Row("BadListingAddress", {}, "d zz", "Bad syntax\n", false),
    // ew (watches)
    Row("NoWatches", {}, "ew", ""),
    Row("AddWatch", {}, "ewrw 4000", "Watch 0x4000\n"),
    Row("ListWatches", {"ewrw 4000", "ew 500"}, "ew", "Watch 0x4000 [rw]\nWatch 0x500 [p]\n"),
    Row("WatchKindLetters", {}, "ewx", "Bad syntax\n", false),
    Row("WatchConflict", {"ew 4000"}, "ew 4000", "Conflict with watch at $4000\n", false),
    // g, t (running and stepping)
    Row("TraceOne", {}, "t",
        "dn: 00000003 FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF\n"
        "an: FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF 00008000\n"
        "pc: 00000402  sr:2700  (--S--7 --------)                  usp:FFFFFFFF   ^ssp^\n"
        "0x402               >41F900001000     lea $1000,a0\n"),
    Row("TraceThree", {}, "t3",
        "0x400               >7003             moveq #3,d0                [7]\n"
        "0x402               >41F900001000     lea $1000,a0               [15]\n"
        "0x408               >610000F6         bsr $500                   [19]\n"
        "dn: 00000003 FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF\n"
        "an: 00001000 FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF 00007FFC\n"
        "pc: 00000500  sr:2700  (--S--7 --------)                  usp:FFFFFFFF   ^ssp^\n"
        "0x500               >243C12345678     move.l #$12345678,d2\n"),
    Row("TraceQuietly", {}, "t3n",
        "dn: 00000003 FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF\n"
        "an: 00001000 FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF 00007FFC\n"
        "pc: 00000500  sr:2700  (--S--7 --------)                  usp:FFFFFFFF   ^ssp^\n"
        "0x500               >243C12345678     move.l #$12345678,d2\n"),
    Row("TraceSyntax", {}, "t3x", "Bad syntax\n", false),
    Row("GoOverTheCall", {"t2"}, "gs",
        "53 clocks\n"
        "0x506               >4E75             rts\n"
        "dn: 00000003 FFFFFFFF  12345678 FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF\n"
        "an: 00001000 FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF 00008000\n"
        "pc: 0000040C  sr:2700  (--S--7 --------)                  usp:FFFFFFFF   ^ssp^\n"
        "0x40c               >5281             addq.l #1,d1\n"),
    Row("GoToABreakpoint", {}, "gs 40e",
        "82 clocks\n"
        "0x40c               >5281             addq.l #1,d1\n"
        "dn: 00000003 00000000  12345678 FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF\n"
        "an: 00001000 FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF 00008000\n"
        "pc: 0000040E  sr:2715  (--S--7 ---X-Z-C)                  usp:FFFFFFFF   ^ssp^\n"
        "0x40e               >51C8FFFE         dbra d0,$40e ->\n"),
    Row("GoFromAnAddressToTheStop", {".d0 2"}, "g 40e",
        "47 clocks\n"
        "0x412               >4E722700         stop #$2700\n"
        "dn: 0000FFFF FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF\n"
        "an: FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF 00008000\n"
        "pc: 00000416  sr:2700  (--S--7 --------)                  usp:FFFFFFFF   ^ssp^\n"
        "0x416               >4E722700         stop #$2700\n"),
    // The reset has read the two vectors: the clock stands at 16.
    Row("GoUntilAClockCount", {}, "g :40",
        "41 clocks\n"
        "0x408               >610000F6         bsr $500\n"
        "dn: 00000003 FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF\n"
        "an: 00001000 FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF 00007FFC\n"
        "pc: 00000500  sr:2700  (--S--7 --------)                  usp:FFFFFFFF   ^ssp^\n"
        "0x500               >243C12345678     move.l #$12345678,d2\n"),
    Row("GoSyntax", {}, "g 400 x", "Bad syntax\n", false),
    Row("GoClocksNeedDigits", {}, "g :x", "Bad syntax\n", false),
    Row("ResetRunsWithG", {"t3"}, "erg",
        "140 clocks\n"
        "0x412               >4E722700         stop #$2700\n"
        "dn: 0000FFFF 00000000  12345678 FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF\n"
        "an: 00001000 FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF 00008000\n"
        "pc: 00000416  sr:2700  (--S--7 --------)                  usp:FFFFFFFF   ^ssp^\n"
        "0x416               >4E722700         stop #$2700\n"),
    Row("ResetSyntax", {}, "erx", "Bad syntax\n", false),
    // et, ef (traces)
    Row("ToggleCategory", {}, "et trp", "Traps tracing is on (trp)\n"),
    Row("ToggleCategoryBack", {"et trp"}, "et trp", "Traps tracing is off (trp)\n"),
    Row("ListDevices", {}, "et dev ?",
        "Device access 68000 tracing is off (dev 68000)\n"
        "Device access dev1 tracing is off (dev dev1)\n"
        "Device access dev2 tracing is off (dev dev2)\n"),
    Row("ToggleDevice", {}, "et fun dev2", "Function dev2 tracing is on (fun dev2)\n"),
    Row("UnknownDevice", {}, "et dev nosuch", "Unknown device or module\n", false),
    Row("UnknownCategory", {}, "et nosuch", "Bad level\n", false),
    Row("CategoryWithoutDevices", {}, "et trp x", "Bad syntax\n", false),
    Row("CategoryNeedsABlank", {}, "ettrp", "Bad syntax\n", false),
    Row("StopTraceFile", {}, "ef", "Trace redirection stopped\n"),
    Row("TraceFileThatCannotBeCreated", {}, "ef /nonexistent-orvane-dir/trace.txt",
        "Cannot create trace file '/nonexistent-orvane-dir/trace.txt'\n"),
    // eb, em, ed, ep (tables)
    Row("BusNeedsABuilder", {}, "eb", "No system builder\n", false),
    Row("ModulesNeedABuilder", {}, "em", "No system builder\n", false),
    Row("DeviceTableTakesNoText", {}, "ed x", "", false),
    Row("NoPorts", {}, "ep", ""),
    Row("PortsTakeNoText", {}, "ep x", "Bad syntax\n", false),
    // l, s (modules and symbols)
    Row("LinkNeedsAName", {}, "l", "Bad syntax\n", false),
    Row("ModuleNotFound", {}, "l nosuch", "Module not found\n"),
    Row("NoSymbolsWithoutTable", {}, "s", ""),
    // q, i, r
    Row("Quit", {}, "q", "Quitting emulator\n"),
    Row("QuitSyntax", {}, "qom", "Bad syntax\n", false),
    Row("Clocks", {"t"}, "i", "23 clocks\n"),
    Row("ClocksSyntax", {}, "ih", "Bad syntax\n", false),
    Row("RunFileNeedsAName", {}, "r", "Bad syntax\n", false),
    Row("RunFileThatCannotBeOpened", {}, "r nosuch", "Cannot open run file 'nosuch.run'\n", false),
};

// The real time a run took varies: "N clocks in M msecs = ..." reads as "N clocks".
std::string WithoutRealTime(const std::string& text) {
    // Finds the phrase that only a timed run prints, and the end of the first line. Only that line
    // is shortened, so the listing and registers after it are still compared in full.
    const size_t in = text.find(" clocks in ");
    const size_t end = text.find('\n');
    // Text without the phrase, without a newline, or with the phrase only on a later line comes
    // back unchanged. That allows the test to pass the output of any command through here.
    if (in == std::string::npos || end == std::string::npos || in > end)
        return text;
    // The first part ends before " clocks in ", so the word has to be put back. The rest starts at
    // the newline itself, which keeps the line break: "53 clocks in ..." becomes "53 clocks"
    // followed by the lines below it.
    return text.substr(0, in) + " clocks" + text.substr(end);
}

class DebuggerCommandTest : public ::testing::TestWithParam<CommandCase> {};

// Each row gets its own DebuggerMachine, so a register, relocation or watch set by one row cannot
// reach another, and rows can be added or reordered freely.
TEST_P(DebuggerCommandTest, PrintsItsOutput) {
    const CommandCase& c = GetParam();
    DebuggerMachine m;
    // Stops the test here, because without a working machine each comparison below would fail for
    // a reason unrelated to the command.
    ASSERT_TRUE(m.IsReady());
    CDirFiler filer; // relative names are searched in the working folder
    filer.MakeCurrent();
    // Neither the text nor the result of a setup line is checked, so a mistake in one shows up
    // only as a wrong result of the line under test.
    for (const std::string& line : c.setup)
        m.Run(line);
    EXPECT_EQ(WithoutRealTime(m.Run(c.line)), c.expected);
    // Has to come after the comparison above, since it is the Run inside it that sets the result.
    // Both are EXPECT checks, so a row that goes wrong reports its text and its result together.
    EXPECT_EQ(m.LastResult(), c.succeeds);
}

// Names each test after its row, for example
// Commands/DebuggerCommandTest.PrintsItsOutput/TraceOne, so that one command can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Commands, DebuggerCommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A lone question mark lists the head row and the twenty commands in search order.
TEST(DebuggerHelp, ListsEveryCommand) {
    DebuggerMachine m;
    const std::string text = m.Run("?");
    std::vector<std::string> names;
    size_t start = 0;
    // Takes one row per pass and relies on each row ending in a newline, since start moves on to
    // the character behind it.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // The command name ends at the first blank or opening bracket, whichever comes first. From
        // "ew[rwsp] [ADDR]" this takes "ew", and from "ed" followed by padding it takes "ed".
        names.push_back(text.substr(start, text.find_first_of(" [", start) - start));
        start = end + 1;
    }
    // Comparing whole vectors checks the number and the order of the commands as well as their
    // names. A new command has to be entered here at the place where the help prints it.
    EXPECT_EQ(names, (std::vector<std::string>{"?",  ".",  "@",  "d",  "eb", "ed", "em",
                                               "et", "ef", "ew", "er", "ep", "g",  "l",
                                               "a",  "s",  "q",  "t",  "r",  "v",  "i"}));
    // The loop above looks only at names; this checks one row in full, including the padding in
    // front of the dash.
    EXPECT_EQ(text.substr(0, text.find('\n')), "?                         - Displays command help");
}

} // namespace
