#include "DriverTestSupport.h"
#include "HeadlessTestSupport.h"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace driver_test;

namespace {

bool Has(const HeadlessResult& result, const std::string& text) {
    return result.output.find(text) != std::string::npos;
}

class HeadlessTest : public ::testing::Test {
  protected:
    HeadlessTest() {
        folder.WriteSystem();
        folder.Write("rom/cdi210.rom", Bytes(RomImage({"kernel"})));
    }
    PlayerFolder folder;
};

TEST_F(HeadlessTest, BadCommandLinesPrintTheUsageAndExitWithTwo) {
    for (const char* arguments :
         {"-bogus", "-quitafter 0", "-quitafter x", "-quitclocks -1", "-inputscript missing.txt"}) {
        const HeadlessResult result = RunHeadless(folder.Path(), arguments);
        EXPECT_EQ(result.status, 2) << arguments << "\n" << result.output;
        EXPECT_TRUE(Has(result, "Usage: orvane-headless OPTION...")) << arguments;
        EXPECT_TRUE(Has(result, "   -quitafter N ")) << arguments;
        EXPECT_TRUE(Has(result, "   -disc FILE ")) << arguments;
    }
    EXPECT_TRUE(Has(RunHeadless(folder.Path(), "-quitafter x"), "Invalid -quitafter argument 'x'"));
}

TEST_F(HeadlessTest, StartRunsUntilTheClockLimit) {
    const HeadlessResult result = RunHeadless(folder.Path(), "-start -quitclocks 3000000");
    EXPECT_EQ(result.status, 0) << result.output;
    const size_t reset = result.output.find("state 3 reset\n");
    const size_t running = result.output.find("state 4 running\n");
    ASSERT_NE(reset, std::string::npos) << result.output;
    ASSERT_NE(running, std::string::npos) << result.output;
    EXPECT_LT(reset, running);
    EXPECT_TRUE(Has(result, "frames 0 clocks ")) << result.output;
    const size_t at = result.output.find("clocks ");
    EXPECT_GE(std::stoull(result.output.substr(at + 7)), 3000000u);
}

TEST_F(HeadlessTest, WithoutStartNothingRuns) {
    const HeadlessResult result = RunHeadless(folder.Path(), "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(Has(result, "Emulation not started")) << result.output;
    EXPECT_FALSE(Has(result, "state 4"));
}

TEST_F(HeadlessTest, WithoutSystemRomTheRunFails) {
    folder.Write("rom/cdi210.rom", Bytes(RomImage({"sysgo"})));
    const HeadlessResult result = RunHeadless(folder.Path(), "-start");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Has(result, "No CD-i system ROM")) << result.output;
}

#ifndef _WIN32
// Runs the program in the folder until the signal; its exit status.
int RunUntilSignal(const std::string& folder, const std::string& arguments, int signal) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(100);
        const int out = open("output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        const std::string command =
            std::string("exec \"") + ORVANE_HEADLESS_PATH + "\" " + arguments;
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(101);
    }
    // Long enough for the machine to be built and running.
    usleep(500 * 1000);
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HeadlessTest, TermAndInterruptCloseTheRunInOrder) {
    for (int signal : {SIGTERM, SIGINT}) {
        const int status = RunUntilSignal(folder.Path(), "-start -record take.inp", signal);
        EXPECT_EQ(status, 0) << signal << "\n" << folder.Read("output.txt");
        const std::string take = folder.Read("take.inp");
        ASSERT_GE(take.size(), 12u) << signal;
        EXPECT_EQ(take.substr(0, 4), "FORM");
        // The recording was closed: its size is filled in.
        const uint32_t size = uint32_t(uint8_t(take[4])) << 24 | uint32_t(uint8_t(take[5])) << 16 |
                              uint32_t(uint8_t(take[6])) << 8 | uint8_t(take[7]);
        EXPECT_EQ(size + 8, take.size()) << signal;
        EXPECT_NE(folder.Read("output.txt").find("frames 0 clocks"), std::string::npos);
    }
}
#endif

} // namespace
