// The headless runner end to end: options, stop conditions and the printed lines.
#include "MachineTestSupport.h"

#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Every test here goes through this wrapper, which starts the runner with nothing on its standard
// input.
RunnerResult RunTool(const std::string& arguments) { return RunRunner("", arguments); }

// The 0x prefix marks the digits as hexadecimal for the runner's number options: 4096 becomes
// "0x1000". The longest result is 0x plus eight digits and the terminator, 11 characters, so the
// buffer has room to spare.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Ties the symbol addresses of the loaded fixture to the image file of the same name on disk. The
// tool reads the file itself, while the tests ask m_fixture where a label lies, so both must come
// from the same assembly.
class OrvaneRunTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no case looks up a symbol in a
    // fixture that did not load.
    void SetUp() override { ASSERT_TRUE(m_fixture.IsLoaded()); }
    std::string Image() const {
        return std::string(ORVANE_MACHINE_FIXTURE_DIR) + "/orvane_run.bin";
    }
    M68kFixture m_fixture{"orvane_run"};
};

TEST_F(OrvaneRunTest, RunsToStopAndReports) {
    struct Case {
        const char* name;
        std::string arguments;
        std::vector<std::string> lines; // each must appear as a whole line
    };
    // RAM is given as base and size, here 0x4000 to 0xBFFF. The image sits at address 0 because a
    // 68000 fetches its initial stack pointer and program counter from there.
    const std::string rom = "--rom " + Image() + "@0 --ram 0x4000:0x8000";
    // The whole data register line has to match. Registers the code leaves alone read as all ones,
    // so D1 must be the sole one written on this path.
    const std::string regs = "D0=FFFFFFFF D1=00000007 D2=FFFFFFFF D3=FFFFFFFF D4=FFFFFFFF "
                             "D5=FFFFFFFF D6=FFFFFFFF D7=FFFFFFFF";
    // RAM replaces the ROM at address 0 and the start values come from the options. Starting at
    // "other" leaves D0 untouched, while a run from the reset vectors ends with D0=0000002A.
    const std::string load = "--ram 0:0x10000 --load " + Image() + "@0 --pc " +
                             Hex(m_fixture.Symbol("other")) + " --ssp 0x7000 --regs";
    const std::string until = rom + " --until-pc " + Hex(m_fixture.Symbol("answer"));
    // The two addresses are neighbouring words with different totals, 3 and 1, so a write credited
    // to the wrong one shows.
    const std::string counts = rom + " --count-writes 0x6000 --count-writes 0x5FFE";
    const Case cases[] = {
        {"from the reset vectors to STOP",
         counts,                                                                     {"instructions: 6", "clocks: 143", "writes 0x6000: 3", "writes 0x5FFE: 1"}},
        {"an instruction limit",                      rom + " --max-instructions 2", {"instructions: 2"}                                                       },
        {"a stop address",                            until,                         {"instructions: 4"}                                                       },
        {"loaded into RAM with its own start values", load,                          {"instructions: 2", regs}                                                 },
        {"another model",                             rom + " --model 68010",        {"instructions: 6"}                                                       },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunnerResult result = RunTool(c.arguments);
        EXPECT_EQ(result.status, 0) << result.output;
        // The added newlines make this a whole-line match that also works on the first line;
        // "instructions: 2" is not found in "instructions: 24".
        for (const std::string& line : c.lines)
            EXPECT_NE(("\n" + result.output).find("\n" + line + "\n"), std::string::npos)
                << line << " missing from:\n"
                << result.output;
        // Only the label is checked, not the figure after it.
        EXPECT_NE(result.output.find("\nmips: "), std::string::npos);
    }
}

TEST_F(OrvaneRunTest, RegistersAfterTheRun) {
    const RunnerResult result = RunTool("--rom " + Image() + "@0 --ram 0x4000:0x8000 --regs");
    EXPECT_NE(result.output.find("D0=0000002A "), std::string::npos) << result.output;
    // SR 2700 is supervisor mode with the interrupt mask at 7. USP still holds its all-ones start
    // value.
    EXPECT_NE(result.output.find("SR=2700 USP=FFFFFFFF SSP=00008000"), std::string::npos)
        << result.output;
}

TEST_F(OrvaneRunTest, AnImageNameOutsideAsciiOpens) {
    // On Windows the name must reach the tool as UTF-16, and the tool must take it so: in the
    // ANSI code page the accented letter changes and the last is lost.
    namespace fs = std::filesystem;
    // The escapes are the UTF-8 bytes of an accented e and a Greek capital omega. A hex escape
    // swallows every hex digit after it, so the characters that follow must not be 0-9 or a-f.
    const std::string name = "r\xC3\xA9sultat \xCE\xA9.bin";
    const fs::path dir = UniqueTestTempPath("orvane-run");
    ASSERT_TRUE(fs::create_directory(dir));
    // A path built from char8_t text is read as UTF-8 on every platform; one built from plain char
    // would use the native narrow encoding.
    const fs::path copy = dir / fs::path(std::u8string(name.begin(), name.end()));
    std::error_code error;
    fs::copy_file(fs::path(Image()), copy, error);
    ASSERT_FALSE(error) << error.message();
    const std::u8string path = copy.u8string();
    // The quotes are needed for the space in the name.
    const RunnerResult result =
        RunTool("--rom \"" + std::string(path.begin(), path.end()) + "\"@0 --ram 0x4000:0x8000");
    // The overload with an error code does not throw, so a failed cleanup cannot hide the result
    // checked below.
    fs::remove_all(dir, error);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.out.find("instructions: 6\n"), std::string::npos) << result.output;
}

TEST_F(OrvaneRunTest, BadInput) {
    struct Case {
        // Status 2 means the command line itself was refused; status 1 means the options were
        // understood but loading or running failed.
        const char* name;
        std::string arguments;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"unknown option",            "--frobnicate",                          2, "unknown option --frobnicate" },
        {"unknown model",             "--model 68030",                         2, "bad value for --model: 68030"},
        {"number with garbage",       "--ram 0x1000:12kb",                     2, "bad value for --ram"         },
        {"missing value",             "--pc",                                  2, "--pc needs a value"          },
        {"image that does not exist", "--rom /nonexistent/image.bin@0",        1, "cannot read"                 },
        {"load outside every memory", "--ram 0:0x10 --load " + Image() + "@0", 1,
         "does not fit into memory"                                                                             },
        {"no reset vectors",          "--ram 0x100000:0x1000",                 1, "DOUBLE EXCEPTION"            },
        {"no arguments",              "",                                      2, "Usage: orvane-run"           },
        {"no memory to run",          "--regs --max-instructions 5",           2, "nothing to run"              },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunnerResult result = RunTool(c.arguments);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
}

} // namespace
