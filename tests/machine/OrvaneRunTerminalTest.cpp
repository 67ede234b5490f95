// The headless runner's serial console: "--terminal uart" puts the SCC68070 UART of a machine
// read from its build file on standard input and output, and an assembled console ROM echoes
// what is piped in.
#include "ChipsTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The echo machine: its build file and images are in the fixture folder.
const std::string kEchoMachine =
    std::string("--system k70c_echo.bld --dir \"") + ORVANE_SYSTEM_FIXTURE_DIR + "\"";

class OrvaneRunTerminalTest : public ::testing::Test {};

TEST_F(OrvaneRunTerminalTest, EchoesPipedInputUntilTheRomStops) {
    const RunnerResult result =
        RunRunner("hello\rq", kEchoMachine + " --terminal uart --max-instructions 50000000");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("68070 echo\r\nhello\r\r\nticks ok\r\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("\ninstructions: "), std::string::npos) << result.output;
}

TEST_F(OrvaneRunTerminalTest, EveryByteCrossesUnchanged) {
    // A serial line is no text stream: CR LF stays CR LF, a lone LF stays LF and 0x1A is a byte
    // like any other, both ways (on Windows the standard streams would change all three).
    const std::string input = std::string("a\r\nb\x1A") + "c\n\x1A\x1A\r\rq";
    const RunnerResult result =
        RunRunner(input, kEchoMachine + " --terminal uart --max-instructions 50000000");
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string expected =
        std::string("68070 echo\r\na\r\nb\x1A") + "c\n\x1A\x1A\r\r\r\nticks ok\r\ninstructions: ";
    EXPECT_EQ(result.out.substr(0, expected.size()), expected) << result.output;
}

TEST_F(OrvaneRunTerminalTest, TheRunGoesOnAfterTheInputEnds) {
    // No "q": the ROM echoes and keeps polling until the instruction limit.
    const RunnerResult result =
        RunRunner("abc", kEchoMachine + " --terminal uart --max-instructions 400000");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("68070 echo\r\nabc"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("ticks ok"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("instructions: 400000\n"), std::string::npos) << result.output;
}

TEST_F(OrvaneRunTerminalTest, AnUnknownPortOrNoneIsRefused) {
    const RunnerResult result =
        RunRunner("", kEchoMachine + " --terminal nosuch --max-instructions 10");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("no serial port named nosuch"), std::string::npos)
        << result.output;
    const RunnerResult plain =
        RunRunner("", "--ram 0:0x1000 --terminal uart --max-instructions 10");
    EXPECT_EQ(plain.status, 1) << "a machine without a UART: " << plain.output;
    const RunnerResult empty = RunRunner("", kEchoMachine + " --terminal");
    EXPECT_EQ(empty.status, 2) << empty.output;
    EXPECT_NE(empty.output.find("--terminal needs a value"), std::string::npos) << empty.output;
}

} // namespace
