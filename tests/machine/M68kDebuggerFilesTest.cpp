// The debugger with files and the machine's tables: symbol files and the names they give,
// command files and their bounds, the trace file, the bus, module, device and port listings,
// the display-program listing, the register display of the 68341, command sets and data types
// of its own, the prompt and the input that stops long commands.
#include "CpuTestSupport.h"
#include "DebuggerTestSupport.h"

#include "foundation/Str.h"
#include "machine/build/M68kSystemBuilder.h"
#include "machine/bus/RegisterFormat.h"
#include "machine/cpu/ModuleEntry.h"
#include "machine/debug/M68kDebuggerTypes.h"
#include "machine/debug/SymbolTable.h"
#include "machine/ports/Port.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The debugger fixture program with a module "testmod" over its code and a folder that the
// file locator searches.
class DebuggerFiles : public ::testing::Test {
  protected:
    DebuggerFiles() : m_machine("debugger", "68000") {}
    // The filer is made current before any command runs, so that file names typed in a test
    // resolve in the test's folder. The log terminal is global: its former value is kept for
    // TearDown, and until then log text and debugger output arrive in the same capture, in order.
    void SetUp() override {
        ASSERT_TRUE(m_machine.IsReady());
        m_machine.emu.AddModule(0x400, 0x200, "testmod", 1, 0x00ABCDEF);
        m_filer.AddSearchPath("*", m_folder.Folder().c_str());
        m_filer.MakeCurrent();
        m_debugger = std::make_unique<CM68kDebugger>(&m_terminal);
        m_debugger->SetEmulator(&m_machine.emu);
        m_previousLog = GetLogTerminal();
        SetLogTerminal(&m_terminal);
    }
    // The log is handed back first, because m_terminal dies with the fixture and must not remain
    // the global log terminal.
    void TearDown() override {
        SetLogTerminal(m_previousLog);
        m_debugger.reset();
    }
    // Take hands over the text collected so far and empties the capture, so a result holds the
    // output of this one line. The command's return value stays in m_result for the tests that
    // look at it.
    std::string Run(const std::string& line) {
        m_result = m_debugger->ExecuteCommandLine(line.c_str());
        return m_terminal.Take();
    }
    // Writes four symbols as name, type and value. Values of type 4 are offsets from the module's
    // base, so "sub" at 0x100 becomes 0x500 with the module at 0x400; those of types 0 and 6 are
    // listed unchanged, as D and A. The crc decides whether the file matches the module, which
    // SetUp registers with 0x00ABCDEF.
    void WriteSymbols(const std::string& name, uint32_t crc) {
        m_folder.Write(name + ".stb", MakeSymbolFile(name, crc,
                                                     {
                                                         {"start",   4, 0x000 },
                                                         {"sub",     4, 0x100 },
                                                         {"counter", 0, 0x010 },
                                                         {"limit",   6, 0x4000}
        }));
    }

    QuietTraceLevels m_levels;
    FixtureMachine m_machine;
    TestFolder m_folder;
    CDirFiler m_filer;
    CaptureTerminal m_terminal;
    std::unique_ptr<CM68kDebugger> m_debugger;
    CSerial* m_previousLog = nullptr;
    bool m_result = false;
};

// The order matters: the first lookup runs before the symbols are attached and can name just the
// module and an offset, while the same address afterwards reads start+0x10. Data and absolute
// symbols work in one direction: "counter" gives 0x10, but the address 0x10 is not labelled with
// it.
TEST_F(DebuggerFiles, SymbolFilesNameAddresses) {
    WriteSymbols("testmod", 0x00ABCDEF);
    EXPECT_EQ(Run("v 410"), "0x00000410 (1040) testmod:0x10\n") << "a module without symbols";
    EXPECT_EQ(Run("a testmod"), "Loaded 4 symbols for 'testmod' at $400 (512 bytes, revision 1)\n");
    EXPECT_EQ(Run("v sub"), "0x00000500 (1280) sub\n");
    EXPECT_EQ(Run("v sub+6"), "0x00000506 (1286) sub+0x6\n");
    EXPECT_EQ(Run("v testmod:10"), "0x00000410 (1040) start+0x10\n") << "module base and offset";
    EXPECT_EQ(Run("v testmod:sub"), "0x00000500 (1280) sub\n");
    EXPECT_EQ(Run("v counter"), "0x00000010 (16) 0x10\n") << "data symbols are found by name";
    EXPECT_EQ(Run("v limit"), "0x00004000 (16384) 0x4000\n");
    // The branch at 0x408 counts its displacement from 0x40A: 0x40A + 0xF6 = 0x500, which is
    // "sub".
    EXPECT_EQ(Run("di1 408"), "start+0x8           >610000F6         bsr sub\n");
    EXPECT_EQ(Run("s"), "start                C 00000400   sub                  C 00000500   "
                        "counter              D 00000010   \n"
                        "limit                A 00004000   \n");
    EXPECT_EQ(Run("s testmod:s*"),
              "start                C 00000400   sub                  C 00000500   \n");
    EXPECT_EQ(Run("s other:*"), "");
    // The blank and the x become part of the pattern, which then matches no symbol. With a colon,
    // as in the line after the next, the text after the blank is an extra word and an error.
    EXPECT_EQ(Run("s s* x"), "") << "without a colon the whole text is the symbol pattern";
    EXPECT_EQ(Run("s testmod:s* x"), "Bad syntax\n");
    EXPECT_EQ(Run("."),
              "dn: FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF\n"
              "an: FFFFFFFF FFFFFFFF  FFFFFFFF FFFFFFFF   FFFFFFFF FFFFFFFF  FFFFFFFF 00008000\n"
              "pc: 00000400  sr:2700  (--S--7 --------)                  usp:FFFFFFFF   ^ssp^\n"
              "start               >7003             moveq #3,d0\n");
}

// A wrong crc is reported but does not stop the symbols from loading, whereas a missing or cut
// file gives a message of its own.
TEST_F(DebuggerFiles, AttachReportsTheFilesItCannotUse) {
    WriteSymbols("testmod", 0x1111);
    EXPECT_EQ(Run("a testmod"),
              "Loaded 4 symbols for 'testmod' at $400 (512 bytes, revision 1, bad crc)\n");
    EXPECT_EQ(Run("a nosuch"), "Cannot open symbol file 'nosuch.stb'\n");
    m_folder.Write("short.stb", std::string("short"));
    EXPECT_EQ(Run("a short"), "Loaded -1 symbols for 'short' at $8000 (32768 bytes, revision 0)\n")
        << "a short file is attached without symbols";
    std::vector<uint8_t> cut = MakeSymbolFile("cut", 0,
                                              {
                                                  {"a", 4, 0},
                                                  {"b", 4, 2}
    });
    // The file loses its end, so it is refused as unusable, unlike the five-byte file above, which
    // is still attached.
    cut.resize(70);
    m_folder.Write("cut.stb", cut);
    EXPECT_EQ(Run("a cut"), "Symbol file 'cut.stb' is unusable\n");
    EXPECT_EQ(Run("a"), "");
    EXPECT_EQ(Run("ax"), "Bad syntax\n");
    EXPECT_EQ(Run("a nosuch x"),
              "Cannot open symbol file 'nosuch.stb'\nCannot open symbol file 'x.stb'\n")
        << "every word is a module";
}

// Linking puts the module's base into relocation 7. Once "@7" has selected it, plain numbers are
// taken relative to it: 0x400 + 0x10 = 0x410.
TEST_F(DebuggerFiles, LinkSetsTheSeventhRelocation) {
    EXPECT_EQ(Run("l testmod"), "Found testmod at $400 (512 bytes)\n");
    EXPECT_EQ(m_debugger->GetRelocation(7), 0x400u);
    Run("@7");
    EXPECT_EQ(Run("v 10"), "0x00000410 (1040) testmod:0x10\n");
    EXPECT_EQ(Run("l testmod more"), "Found testmod at $400 (512 bytes)\n")
        << "text after the name is ignored";
}

// A name without an extension gets ".run", and one with an extension is used as it stands. Empty
// and blank lines are skipped. The first failing line ends the file, so "v 2" after "zz" prints
// nothing.
TEST_F(DebuggerFiles, CommandFiles) {
    m_folder.Write("cmds.run", std::string("v 1\n\n   \nv 2\n"));
    EXPECT_EQ(Run("r cmds"), "Running cmds.run...\n0x00000001 (1) 0x1\n0x00000002 (2) 0x2\n");
    m_folder.Write("fail.txt", std::string("v 1\nzz\nv 2\n"));
    EXPECT_EQ(Run("r fail.txt"),
              "Running fail.txt...\n0x00000001 (1) 0x1\nUnknown cmd\nAborted!\n");
    // ExecuteCommandLine returns true even though the command file was aborted.
    EXPECT_TRUE(m_result);
    EXPECT_EQ(Run("r cmds x"), "Bad syntax\n");
}

TEST_F(DebuggerFiles, CommandFilesThatRunThemselvesAreBounded) {
    m_folder.Write("self.run", std::string("r self\n"));
    std::string expected;
    // The bound is inclusive: the outermost file and kMaxCommandFileDepth nested ones announce
    // themselves, and the next level is refused. "Aborted!" appears once, however many levels are
    // left.
    for (int i = 0; i <= CM68kDebugger::kMaxCommandFileDepth; ++i)
        expected += "Running self.run...\n";
    expected += "Run files nested too deeply\nAborted!\n";
    EXPECT_EQ(Run("r self"), expected);
}

// Quitting ends the file without running "v 2". It is a request that the debugger records, not an
// error, so no "Aborted!" follows.
TEST_F(DebuggerFiles, QuitEndsTheCommandFile) {
    m_folder.Write("quit.run", std::string("v 1\nq\nv 2\n"));
    EXPECT_EQ(Run("r quit"), "Running quit.run...\n0x00000001 (1) 0x1\nQuitting emulator\n");
    EXPECT_TRUE(m_debugger->IsQuitRequested());
}

TEST_F(DebuggerFiles, TraceFileTakesTheTimingReport) {
    const std::string path = m_folder.Path("trace.txt");
    EXPECT_EQ(Run("ef " + path), "Trace redirected to file '" + path + "'\n");
    EXPECT_EQ(Run("ith 2.30"), "") << "the report goes to the trace file";
    // The redirection is stopped before the file is read, so that the whole report has been
    // written out.
    EXPECT_EQ(Run("ef"), "Trace redirection stopped\n");
    EXPECT_EQ(GetLogFile(), nullptr);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind with position 0 tests for a prefix: it can match at the very start and nowhere else.
    EXPECT_EQ(text.rfind("<DIV><B>Table 2.30</B> Exception processing clock periods</DIV>\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("<TABLE border=1>"), std::string::npos);
    EXPECT_EQ(Run("ef a b"), "Bad syntax\n");
}

// A port to list.
class TestPort : public CPort {
  public:
    // The port type supplies the "Serial" column of the port listing.
    const PortType* GetPortType() const override { return &kSerialPortType; }
};

// The tables are listed before and after something is added, which shows that an entry comes from
// the emulator's own lists. The memory and device rows of "eb" are ordered by address, and the
// processor's row has none.
TEST_F(DebuggerFiles, MachineTables) {
    CM68kSystemBuilder builder(&m_machine.emu, nullptr);
    m_debugger->SetSystemBuilder(&builder);
    TestRegisterDevice device;
    device.SetName("dev1");
    device.SetClass(&kTestRegisterDeviceClass);
    device.SetBase(0xF00000);
    device.SetMask(0xFFFFF0);
    ASSERT_TRUE(m_machine.emu.InstallDevice(&device));
    EXPECT_EQ(Run("eb"), "$00000000  64KB.mem     name=ram rw\n"
                         "$00F00000  testdev.dev  name=dev1 rw\n"
                         "$          68000.dev   \n");
    EXPECT_EQ(Run("eb x"), "Not implemented\n");
    EXPECT_EQ(Run("em"), "") << "no module with an owner";
    // "emr" shows the module that "em" leaves out for want of an owner. Its crc is printed without
    // leading zeros.
    EXPECT_EQ(Run("emr"), "$00000400               name=testmod revs=1 size=512 crc=$abcdef\n");
    EXPECT_EQ(Run("emr other*"), "");
    EXPECT_EQ(Run("emr test* x"), "Not implemented\n");
    EXPECT_EQ(Run("ep"), "");
    TestPort port;
    port.SetName("tty");
    port.SetDescription("Test line");
    ASSERT_TRUE(m_machine.emu.AddDataPort(&port));
    EXPECT_EQ(Run("ep"), "tty     Serial      Test line\n");
    EXPECT_EQ(Run("et dev ?"), "Device access 68000 tracing is off (dev 68000)\n"
                               "Device access dev1 tracing is off (dev dev1)\n");
    // The device and the port are locals while the emulator belongs to the fixture, so both are
    // taken out before they go out of scope.
    m_machine.emu.RemoveDataPort(&port);
    m_machine.emu.RemoveDevice(&device);
}

// A blank without a word after a per-handler category (the dispatcher itself keeps trailing
// blanks; a command line loses them).
TEST_F(DebuggerFiles, CategoryWithABlankAndNoWord) {
    try {
        // DispatchCommand is called directly, so the error arrives as an exception; through Run it
        // would be seen as a line of text. ADD_FAILURE is reached when nothing is thrown.
        m_debugger->DispatchCommand("et dev ");
        ADD_FAILURE() << "no error";
    } catch (const CM68kDebuggerException& error) {
        EXPECT_EQ(error.GetMessageText(), CStr("Bad device or module"));
    }
}

// Errors leave the machine as it was: the command ends before it runs anything.
TEST_F(DebuggerFiles, SyntaxErrorsRunNothing) {
    const uint32_t clock = m_machine.emu.m_clock;
    // The lines run on the same machine one after another, so the state is compared after each. "g
    // 400 x" has a valid address before its bad word; the watch flags show that nothing was set up
    // before the whole line was accepted.
    for (const char* line : {"t3x", "g 400 x", "gs 1/0", "erx"}) {
        EXPECT_EQ(Run(line), "Bad syntax\n") << line;
        EXPECT_EQ(m_machine.emu.m_regs[kRegPc], 0x400u) << line;
        EXPECT_EQ(m_machine.emu.m_clock, clock) << line;
        for (int i = 0; i < kWatchSlots; ++i)
            EXPECT_EQ(m_machine.emu.GetWatch(i)->flags, 0u) << line;
    }
}

// Typed input stops a listing and a run; the abort flag ends a command file.
TEST_F(DebuggerFiles, InputStopsLongCommands) {
    // The terminal claims to have typed input waiting, so the memory listing stops before its
    // first line.
    m_terminal.SetWaiting(1);
    EXPECT_EQ(Run("d 1000"), "");
    const std::string go = Run("g");
    // Compares where "clocks" starts with the first character that is neither a digit nor a blank.
    // They agree when only the numbers of the report stand before the word.
    EXPECT_EQ(go.find("clocks"), go.find_first_not_of("0123456789 "))
        << "one slice, then the report: " << go;
    m_terminal.SetWaiting(0);
}

// A command set of the test's own: found after the core set, listed by help, and able to abort
// the terminal as a driver leaving the debugger does.
class AbortingCmds : public CM68kDebuggerCmds {
  public:
    const CommandRow* GetCommandTable() override {
        // The table is static because the caller receives a pointer to it, and a row of nulls
        // marks its end.
        static const CommandRow kRows[] = {
            {"zz",    "",      &AbortingCmds::Abort, "Aborts the terminal"},
            {nullptr, nullptr, nullptr,              nullptr              },
        };
        return kRows;
    }
    static bool Abort(CM68kDebuggerCmds&, CM68kDebugger& debugger) {
        // Sets the terminal's abort flag and still reports success, so a command file that stops
        // here does so because of the flag and not because of a failed command.
        debugger.GetTerminal()->SetAbort();
        return true;
    }
};

TEST_F(DebuggerFiles, CommandSetsAndDataTypesOfItsOwn) {
    ASSERT_TRUE(m_debugger->InstallCommandSet(std::make_unique<AbortingCmds>()));
    EXPECT_EQ(Run("z?"), "zz                        - Aborts the terminal\n");
    CStringSerial file(CStr("v 1\nzz\nv 2\n"));
    EXPECT_TRUE(m_debugger->RunCommandFile(file));
    // The file stops after "zz" without the "Aborted!" that a failing line would add.
    EXPECT_EQ(m_terminal.Take(), "0x00000001 (1) 0x1\n") << "the abort ends the file";
    // Two slots are already taken, by the core set and by AbortingCmds, so the count starts at 2.
    // When the slots are full, the next set is refused with a message.
    for (int i = 2; i < CM68kDebugger::kCommandSetSlots; ++i)
        EXPECT_TRUE(m_debugger->InstallCommandSet(std::make_unique<CM68kDebuggerCmds>()));
    EXPECT_FALSE(m_debugger->InstallCommandSet(std::make_unique<CM68kDebuggerCmds>()));
    EXPECT_EQ(m_terminal.Take(), "Cannot install debug cmds\n");
    // Three data types are present from the start, hence the count from 3.
    for (int i = 3; i < CM68kDebugger::kDataTypeSlots; ++i)
        EXPECT_TRUE(m_debugger->InstallDataType(std::make_unique<CM68kDebuggerDumpType>()));
    EXPECT_FALSE(m_debugger->InstallDataType(std::make_unique<CM68kDebuggerDumpType>()));
    EXPECT_EQ(m_terminal.Take(), "Cannot install debug data type\n");
}

// One call prints the prompt and consumes one line of input. The third call finds no line, so a
// bare prompt remains.
TEST_F(DebuggerFiles, PromptReadsOneLine) {
    m_terminal.SetInput("v 5\nv 6\n");
    m_debugger->ReadCommandLine();
    EXPECT_EQ(m_terminal.Take(), "orvane: 0x00000005 (5) 0x5\n");
    m_debugger->ReadCommandLine();
    m_debugger->ReadCommandLine();
    EXPECT_EQ(m_terminal.Take(), "orvane: 0x00000006 (6) 0x6\norvane: ") << "no line: nothing runs";
}

// ---------------------------------------------------------------------------------------------
// Display control programs and the 68341

void NameInstruction(CStringFormatter& out, uint32_t instruction) {
    // Prints the top byte of the instruction, for example opC0 for 0xC0101010, which makes it
    // visible that this writer was used.
    out.Printf("op%02X", instruction >> 24);
}

// A machine with a small display program in memory. The debugger is declared after the machine and
// the terminal it refers to, so it is built last and destroyed first.
class DebuggerDcp : public ::testing::Test {
  protected:
    DebuggerDcp() : m_machine(M68kModel::k68000), m_debugger(&m_terminal) {
        m_debugger.SetEmulator(&m_machine.Emu());
        // Plane A's second field control table at $404 and a line control table at $1000.
        m_machine.PokeLong(0x404, 0xC0101010);
        // The program runs from 0x404 to 0x410 in steps of four bytes and then goes on at 0x1000.
        // Its dcr and dcr_stop both carry the address 0x1000 in their low bits.
        m_machine.PokeLong(0x408, 0x20001000); // dcr: the line control table
        m_machine.PokeLong(0x40C, 0x10000000); // nop
        m_machine.PokeLong(0x410, 0x30001000); // dcr_stop: on to the line control table
        m_machine.PokeLong(0x1000, 0xC1000000);
        // The same offset as plane A's program, but at 0x80000; the zero word is listed as a stop.
        m_machine.PokeLong(0x80404, 0x00000000);
    }
    std::string Run(const std::string& line) {
        m_debugger.ExecuteCommandLine(line.c_str());
        return m_terminal.Take();
    }

    CpuMachine m_machine;
    CaptureTerminal m_terminal;
    CM68kDebugger m_debugger;
};

// Following mode leaves the nop at 0x40C out of the listing but still counts it, so the labels go
// from 001 to 003. The dcr does not divert the listing, while the dcr_stop does: entry 004 is the
// word at 0x1000. The 4 in the command limits the lines printed, not the instructions passed.
TEST_F(DebuggerDcp, FollowingWalksTheProgram) {
    EXPECT_EQ(Run("dpf4 404"), "dcpa1:0:000          - C0101010  \n"
                               "dcpa1:0:001          - 20001000  dcr $1000\n"
                               "dcpa1:0:003          - 30001000  dcr_stop $1000\n"
                               "dcpa1:0:004          - C1000000  \n");
}

// A plain listing goes through memory word by word, so here the nop is shown. Just the address
// expected next for the plane gets a label, and the others appear as numbers.
TEST_F(DebuggerDcp, WithoutFollowingOnlyTheExpectedAddressIsLabelled) {
    SetDisplayInstructionWriter(NameInstruction);
    EXPECT_EQ(Run("dp3 404"), "dcpa1:0:000          - C0101010  opC0\n"
                              "0x408                - 20001000  op20\n"
                              "0x40c                - 10000000  op10\n");
    // The writer is not part of the fixture, so it is cleared before other tests list display
    // programs.
    SetDisplayInstructionWriter(nullptr);
}

TEST_F(DebuggerDcp, PlaneBFromItsAddress) {
    EXPECT_EQ(Run("dp1 80404"), "dcpb1:0:000          - 00000000  stop\n");
}

TEST(DebuggerRegisters, Layout68341ShowsTheControlRegisters) {
    CpuMachine machine(M68kModel::k68341);
    machine.Start(0x1000);
    machine.PokeWords(0x1000, {0x4E71});
    machine.Emu().m_regs[kRegVbr] = 0x8000;
    machine.Emu().m_regs[kRegSfc] = 5;
    machine.Emu().m_regs[kRegDfc] = 1;
    // Every data and address register gets its own value, so that a swapped column would show. A7
    // becomes 0x70 here, while the display shows the inactive stack pointer, 0x7000, separately.
    for (int i = 0; i < 8; ++i)
        machine.Emu().m_regs[i] = static_cast<uint32_t>(i), machine.Emu().m_regs[8 + i] = 0x10u * i;
    CaptureTerminal terminal;
    CM68kDebugger debugger(&terminal);
    debugger.SetEmulator(&machine.Emu());
    debugger.ShowRegisters();
    EXPECT_EQ(terminal.Take(),
              "dn: 00000000 00000001  00000002 00000003   00000004 00000005  00000006 00000007\n"
              "an: 00000000 00000010  00000020 00000030   00000040 00000050  00000060 00000070\n"
              "pc: 00001000  sr:2700  (--S--7 --------)                  usp:00007000   ^ssp^\n"
              "vbr:00008000 sfc=5 dfc=1\n"
              "0x1000              >4E71             nop\n");
    // Clears the supervisor bit and sets X (0x10) and Z (0x04). Writing the register array
    // directly does not exchange the stack pointers, so the same 0x7000 now appears under the
    // label ssp.
    machine.Emu().m_regs[kRegSr] = 0x0014;
    debugger.ShowRegisters();
    const std::string user = terminal.Take();
    EXPECT_NE(
        user.find(
            "pc: 00001000  sr:0014  (-----0 ---X-Z--)                  ssp:00007000   ^usp^\n"),
        std::string::npos)
        << user;
}

} // namespace
