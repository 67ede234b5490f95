// The headless runner's debugger and traces: --debug on the SCC68070 echo ROM breaks, steps,
// shows registers and disassembles from its console on standard input and output, "q" and the
// end of input end it in order, --run runs a command file, --trace names the categories it
// turns on; and m68k-disasm lists a raw image.
#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Runs the command line programs as child processes and compares their exit status and printed
// text. Each test builds an argument string, with kEcho as the base for the echo system, and
// passes debugger commands as standard input or in a command file. Has then looks for exact pieces
// of the output, so column spacing in the expected strings matters. kEcho ends in a space so that
// further options can be appended directly.
const std::string kEcho =
    std::string("--system k70c_echo.bld --dir \"") + ORVANE_SYSTEM_FIXTURE_DIR + "\" ";

// The quotes keep a path with spaces together as one argument.
std::string Fixture(const char* name) {
    return std::string("\"") + ORVANE_MACHINE_FIXTURE_DIR + "/" + name + "\"";
}

bool Has(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

TEST(OrvaneRunDebugTest, BreaksStepsShowsRegistersAndDisassembles) {
    // The commands run in turn: up to address 40a, a register display, two traced steps, a listing
    // of two instructions from 400, and the end.
    const RunnerResult result = RunRunner("gs 40a\n.\nt2\ndi2 400\nq\n", "--debug " + kEcho);
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string& out = result.output;
    // The register display at the start, then the prompt.
    EXPECT_EQ(out.rfind("dn: ", 0), 0u) << out;
    EXPECT_TRUE(Has(out, "0x400               >46FC2700         move #$2700,sr\norvane: ")) << out;
    // The breakpoint: the run stops in front of the third instruction.
    EXPECT_TRUE(Has(out, "0x404               >42B900100000     clr.l $100000\n")) << out;
    // The move loads 2700 into the status register and the clr then sets the zero flag, bit 2,
    // which gives 2704. The pc is 0x404 plus the 6 bytes of the clr.
    EXPECT_TRUE(Has(out, "pc: 0000040A  sr:2704  (--S--7 -----Z--)")) << out;
    // Two traced instructions with their clocks.
    EXPECT_TRUE(Has(out, "0x40a               >13FC000480002045 move.b #4,$80002045        ["))
        << out;
    EXPECT_TRUE(Has(out, "0x412               >13FC000080002047 move.b #0,$80002047        ["))
        << out;
    // The prompt has no line end, so the first listed line follows it directly; this tells the
    // listing apart from the display at the start.
    EXPECT_TRUE(Has(out, "orvane: 0x400               >46FC2700         move #$2700,sr\n"
                         "0x404               >42B900100000     clr.l $100000\n"))
        << out;
    EXPECT_TRUE(Has(out, "orvane: Quitting emulator\n")) << out;
    EXPECT_FALSE(Has(out, "instructions:")) << "the debugger ends the run, not the runner";
}

// One step moves the pc from 400 past the 4-byte move to 404. No "q" follows, so status 0 comes
// from running out of input.
TEST(OrvaneRunDebugTest, TheEndOfInputEndsTheDebuggerInOrder) {
    const RunnerResult result = RunRunner("t\n", "--debug " + kEcho);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(Has(result.output, "pc: 00000404")) << result.output;
}

TEST(OrvaneRunDebugTest, RunsACommandFile) {
    const std::string path = std::string(ORVANE_TEST_BINARY_DIR) + "/debug-commands.run";
    {
        // The inner block closes the stream, so the commands are on disk before the runner opens
        // the file.
        std::ofstream out(path);
        out << "v 1+2*3\nt\nq\n";
    }
    const RunnerResult result = RunRunner("", kEcho + "--run \"" + path + "\"");
    EXPECT_EQ(result.status, 0) << result.output;
    // The expression is worked out from left to right without precedence: 1+2 is 3, times 3 is 9,
    // not 7.
    EXPECT_TRUE(Has(result.output, "0x00000009 (9) 0x9\n")) << result.output;
    EXPECT_TRUE(Has(result.output, "pc: 00000404")) << result.output;
    EXPECT_TRUE(Has(result.output, "Quitting emulator\n")) << result.output;
    EXPECT_FALSE(Has(result.output, "instructions:"));

    // Without "q" the machine runs on as without a file.
    {
        // Opening the file again empties it, so the earlier "t" and "q" are gone.
        std::ofstream out(path);
        out << "v 5\n";
    }
    // Nothing in the file ends this run, so the instruction limit does, and the runner prints its
    // own count, which is absent when the debugger quits.
    const RunnerResult on = RunRunner("", kEcho + "--max-instructions 10 --run \"" + path + "\"");
    EXPECT_EQ(on.status, 0) << on.output;
    EXPECT_TRUE(Has(on.output, "0x00000005 (5) 0x5\n")) << on.output;
    EXPECT_TRUE(Has(on.output, "instructions: 10\n")) << on.output;
    std::remove(path.c_str());
}

TEST(OrvaneRunDebugTest, TracesOs9CallsByName) {
    // The image is loaded at 0, where the 68000 fetches its reset vectors, and the limit bounds
    // the run.
    const RunnerResult result =
        RunRunner("", "--model 68000 --ram 0:0x10000 --load " + Fixture("os9_calls.bin") +
                          "@0 --max-instructions 400 --trace trp");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(Has(result.output, "TRAP[0] #0 F$Link <= (a0)=\"kernel\" d0.w=0\n"))
        << result.output;
    EXPECT_TRUE(Has(result.output, "TRAP[1] #0 I$Open => cc.c d1.w=000:216\n")) << result.output;
    EXPECT_TRUE(Has(result.output, "TRAP[8] #13 C$fopen\n")) << result.output;
    // Other categories stay off, and without --trace nothing is traced.
    EXPECT_FALSE(Has(result.output, "EXCEPTION"));
    const RunnerResult quiet =
        RunRunner("", "--model 68000 --ram 0:0x10000 --load " + Fixture("os9_calls.bin") +
                          "@0 --max-instructions 400");
    EXPECT_FALSE(Has(quiet.output, "TRAP[")) << quiet.output;
    // A level of 3 keeps a category off.
    const RunnerResult off =
        RunRunner("", "--model 68000 --ram 0:0x10000 --load " + Fixture("os9_calls.bin") +
                          "@0 --max-instructions 400 --trace exp,trp=3");
    // Checking the status first shows that the list with two categories was accepted, so the
    // missing TRAP lines come from the level and not from a refused option.
    EXPECT_EQ(off.status, 0) << off.output;
    EXPECT_FALSE(Has(off.output, "TRAP[")) << off.output;
}

// Status 2 stands for arguments that are refused, status 1 for a well-formed option whose file
// cannot be read. Each row is added to the working kEcho arguments, so the added option is what
// fails. An empty entry after a comma counts as a bad value.
TEST(OrvaneRunDebugTest, BadOptionsAreRefused) {
    const struct {
        const char* arguments;
        int status;
        const char* message;
    } rows[] = {
        {"--trace nosuch",              2, "orvane-run: bad value for --trace: nosuch"    },
        {"--trace trp=x",               2, "orvane-run: bad value for --trace: trp=x"     },
        {"--trace trp,",                2, "orvane-run: bad value for --trace: trp,"      },
        {"--debug --terminal uart",     2,
         "orvane-run: --debug and --terminal both take standard input"                    },
        {"--run /nonexistent/cmds.run", 1, "orvane-run: cannot read /nonexistent/cmds.run"},
    };
    for (const auto& row : rows) {
        const RunnerResult result = RunRunner("", kEcho + row.arguments);
        EXPECT_EQ(result.status, row.status) << row.arguments << "\n" << result.output;
        EXPECT_TRUE(Has(result.output, row.message)) << row.arguments << "\n" << result.output;
    }
}

TEST(DisassemblerToolTest, ListsAnImageWithAddressesAndWords) {
    const RunnerResult result =
        RunOtherTool(M68K_DISASM_PATH, "", "--org 0x10000 " + Fixture("os9_calls.bin"));
    EXPECT_EQ(result.status, 0) << result.output;
    // The image begins with data, the long word 0000F000, and the tool lists it as code. ORI.B
    // uses just the low byte of its second word, so F000 shows as #0.
    EXPECT_TRUE(Has(result.output, "00010000  0000 F000                 ORI.B #0,D0\n"))
        << result.output.substr(0, 200);
    // The origin is added to the offset in the image: 0x406 becomes 0x10406. The word after a trap
    // is taken as the call number and listed on the same line; 4E40 is trap 0 and 4E4D is trap 13.
    EXPECT_TRUE(Has(result.output, "00010406  4E40 0000                 OS9 F$Link\n"));
    EXPECT_TRUE(Has(result.output, "00010462  4E4D 0000                 TCALL CIO$Trap,C$fopen\n"));
    const RunnerResult model =
        RunOtherTool(M68K_DISASM_PATH, "", "--model 68341 " + Fixture("os9_calls.bin"));
    EXPECT_EQ(model.status, 0);
    // In turn: no file, an unknown model, an odd origin, an option without its value, two files,
    // and an unknown option.
    for (const char* arguments :
         {"", "--model 68999 x", "--org 1 x", "--org", "a b", "--bogus x"}) {
        const RunnerResult bad = RunOtherTool(M68K_DISASM_PATH, "", arguments);
        EXPECT_EQ(bad.status, 2) << arguments << "\n" << bad.output;
    }
    // The arguments are well formed here and the file is missing, so the status is 1, the same
    // split as in the runner.
    EXPECT_EQ(RunOtherTool(M68K_DISASM_PATH, "", "/nonexistent/image.bin").status, 1);
}

} // namespace
