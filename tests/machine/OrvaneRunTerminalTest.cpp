// The headless runner's serial console: "--terminal uart" puts the SCC68070 UART of a machine
// read from its build file on standard input and output, and an assembled console ROM echoes
// what is piped in.
#include "MachineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#endif

namespace {

// The echo machine: its build file and images are in the fixture folder.
const std::string kEchoMachine =
    std::string("--system k70c_echo.bld --dir \"") + ORVANE_SYSTEM_FIXTURE_DIR + "\"";

struct Result {
    std::string output;
    int status;
};

class OrvaneRunTerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_input = std::filesystem::temp_directory_path() /
                  ("orvane-terminal-" + std::to_string(std::random_device{}()) + ".txt");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(m_input, ignored);
    }

    // Runs the tool with the text as its standard input.
    Result Run(const std::string& input, const std::string& arguments) {
        {
            std::ofstream out(m_input, std::ios::binary);
            out << input;
        }
        const std::string command = std::string("\"") + ORVANE_RUN_PATH + "\" " + arguments +
                                    " < \"" + m_input.string() + "\" 2>&1";
        Result result{"", -1};
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return result;
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.output.append(buffer, n);
        const int status = pclose(pipe);
#ifdef _WIN32
        result.status = status;
#else
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
        return result;
    }

    std::filesystem::path m_input;
};

TEST_F(OrvaneRunTerminalTest, EchoesPipedInputUntilTheRomStops) {
    const Result result =
        Run("hello\rq", kEchoMachine + " --terminal uart --max-instructions 50000000");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("68070 echo\r\nhello\r\r\nticks ok\r\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("\ninstructions: "), std::string::npos) << result.output;
}

TEST_F(OrvaneRunTerminalTest, TheRunGoesOnAfterTheInputEnds) {
    // No "q": the ROM echoes and keeps polling until the instruction limit.
    const Result result = Run("abc", kEchoMachine + " --terminal uart --max-instructions 400000");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("68070 echo\r\nabc"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("ticks ok"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("instructions: 400000\n"), std::string::npos) << result.output;
}

TEST_F(OrvaneRunTerminalTest, AnUnknownPortOrNoneIsRefused) {
    const Result result = Run("", kEchoMachine + " --terminal nosuch --max-instructions 10");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("no serial port named nosuch"), std::string::npos)
        << result.output;
    const Result plain = Run("", "--ram 0:0x1000 --terminal uart --max-instructions 10");
    EXPECT_EQ(plain.status, 1) << "a machine without a UART: " << plain.output;
    const Result empty = Run("", kEchoMachine + " --terminal");
    EXPECT_EQ(empty.status, 2) << empty.output;
    EXPECT_NE(empty.output.find("--terminal needs a value"), std::string::npos) << empty.output;
}

} // namespace
