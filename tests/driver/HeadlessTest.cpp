/*
 * Runs the headless program in a scratch player folder and judges it from outside: by its exit
 * status, its printed output and the files it leaves behind. One fixture has a tiny ROM that only
 * loops, for command line, start-up and shutdown checks; the other has the demo player, for
 * scripts, NVRAM, the debugger and recordings. Runs within one test share the folder, so a later
 * run sees what an earlier one wrote. Most tests go through RunHeadless, but the signal test
 * starts its own child process because it needs the process id.
 */
#include "DriverTestSupport.h"
#include "HeadlessTestSupport.h"
#include "foundation/Archive.h"
#include "foundation/Values.h"
#include "machine/input/M68kInputDevice.h"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace driver_test;

namespace {

// Matches anywhere, even in the middle of a line; HasLine below is for whole lines.
bool Has(const HeadlessResult& result, const std::string& text) {
    return result.output.find(text) != std::string::npos;
}

// A machine with RAM and a ROM whose code is an endless loop. Its runs report "frames 0", so the
// tests end them by a clock limit or a signal and not by a frame count.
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
        // The program's file name: "orvane-headless.exe" on Windows.
        EXPECT_TRUE(Has(result, "Usage: orvane-headless")) << arguments;
        EXPECT_TRUE(Has(result, " OPTION...\n")) << arguments;
        EXPECT_TRUE(Has(result, "   -quitafter N ")) << arguments;
        EXPECT_TRUE(Has(result, "   -disc FILE ")) << arguments;
    }
    EXPECT_TRUE(Has(RunHeadless(folder.Path(), "-quitafter x"), "Invalid -quitafter argument 'x'"));
    folder.Write("bad.txt", "clock 10 pointer 1 2\nclock 5 pointer 1 2\n");
    const HeadlessResult script = RunHeadless(folder.Path(), "-start -inputscript bad.txt");
    EXPECT_EQ(script.status, 2);
    EXPECT_TRUE(Has(script, "bad.txt(2): the time goes back")) << script.output;
    // The command line has -start, so the missing running state shows that the script is refused
    // before the machine runs.
    EXPECT_FALSE(Has(script, "state 4"));
}

TEST_F(HeadlessTest, StartRunsUntilTheClockLimit) {
    const HeadlessResult result = RunHeadless(folder.Path(), "-start -quitclocks 3000000");
    EXPECT_EQ(result.status, 0) << result.output;
    const size_t reset = result.output.find("state 3 reset\n");
    const size_t running = result.output.find("state 4 running\n");
    // These checks must come before the comparison: npos is the largest size_t, so a missing
    // "running" line would otherwise pass as being later than the reset.
    ASSERT_NE(reset, std::string::npos) << result.output;
    ASSERT_NE(running, std::string::npos) << result.output;
    EXPECT_LT(reset, running);
    EXPECT_TRUE(Has(result, "frames 0 clocks ")) << result.output;
    const size_t at = result.output.find("clocks ");
    // The run may stop a little past the limit, so the count is only bounded from below. The 7
    // skips "clocks ", and stoull stops at the first character that is not a digit.
    EXPECT_GE(std::stoull(result.output.substr(at + 7)), 3000000u);
}

TEST_F(HeadlessTest, WithoutStartNothingRuns) {
    const HeadlessResult result = RunHeadless(folder.Path(), "");
    // Not starting is a normal end with status 0, unlike a bad command line (2) or a missing
    // system ROM (1).
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(Has(result, "Emulation not started")) << result.output;
    EXPECT_FALSE(Has(result, "state 4"));
}

TEST_F(HeadlessTest, WithoutSystemRomTheRunFails) {
    // Replaces the fixture's ROM by one of the same layout without a "kernel" module: the file is
    // there, but it does not count as a system ROM.
    folder.Write("rom/cdi210.rom", Bytes(RomImage({"sysgo"})));
    const HeadlessResult result = RunHeadless(folder.Path(), "-start");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Has(result, "No CD-i system ROM")) << result.output;
}

// A line of the output, ended by "\r\n" (a serial console's) or "\n".
bool HasLine(const HeadlessResult& result, const std::string& line) {
    // Both endings are tried because the "\r" stands between the text and the "\n", so a serial
    // line would not match with "\n" alone.
    for (const char* end : {"\r\n", "\n"}) {
        const std::string text = line + end;
        // A match in the middle of a line is passed over and the search goes on. In "orvane:
        // Orvane demo player" the text is preceded by a space, so it is not a line of its own.
        for (size_t at = result.output.find(text); at != std::string::npos;
             at = result.output.find(text, at + 1))
            if (at == 0 || result.output[at - 1] == '\n')
                return true;
    }
    return false;
}

// The demo player in a folder of the test's, run with its console on standard output.
class HeadlessDemoTest : public ::testing::Test {
  protected:
    // Without a demo player the copy does nothing, so it can run before SetUp skips the test.
    HeadlessDemoTest() { folder.CopyDemoPlayer(); }
    void SetUp() override {
        if (!PlayerFolder::kHasDemoPlayer)
            GTEST_SKIP() << "this build has no demo player";
    }
    // The input text becomes the program's standard input, from which the debugger takes its
    // commands.
    HeadlessResult Run(const std::string& arguments, const std::string& input = "") {
        return RunHeadless(folder.Path(), "-nowait -term uart -disc demo.cdi " + arguments, input);
    }
    PlayerFolder folder;
};

TEST_F(HeadlessDemoTest, ScriptedPointerAndClickReachThePlayer) {
    // Moved and pressed after the pointing device has answered the start of reporting.
    folder.Write("click.txt", "# the demo's cursor follows, a press prints where it is\n"
                              "clock 8000000 pointer 100 100\n"
                              "clock 9000000 pointer 100 100 1\n"
                              "clock 10000000 pointer 100 100\n");
    // The thirty frames have to last beyond clock 9000000, or the press would never be played.
    const HeadlessResult result = Run("-start -quitafter 30 -inputscript click.txt");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(HasLine(result, "Orvane demo player")) << result.output;
    EXPECT_TRUE(HasLine(result, "pointer")) << result.output;
    // The script's 100,100 is printed as 99 50, in the player's coordinates; DemoPlayerTest
    // expects the same for that position.
    EXPECT_TRUE(HasLine(result, "click 99 50")) << result.output;
    EXPECT_TRUE(HasLine(result, "title ORVANE DEMO DISC"));
    EXPECT_TRUE(Has(result, "frames 30 clocks ")) << result.output;
}

TEST_F(HeadlessDemoTest, WithoutAScriptNothingIsClicked) {
    const HeadlessResult result = Run("-start -quitafter 30");
    EXPECT_EQ(result.status, 0) << result.output;
    // This is the last message of the boot, so the missing click below is not just a run that
    // ended too early.
    EXPECT_TRUE(HasLine(result, "tune from the disc")) << result.output;
    EXPECT_FALSE(Has(result, "click")) << result.output;
}

TEST_F(HeadlessDemoTest, NvramKeepsTheBootCountAcrossRuns) {
    const std::string image = folder.Read("nvr/demo.nvr");
    const HeadlessResult first = Run("-start -quitafter 5");
    EXPECT_TRUE(HasLine(first, "boot 1")) << first.output;
    // The first run must have written its NVRAM back to the file, since the second is a new
    // process and can learn the count only from there.
    EXPECT_NE(folder.Read("nvr/demo.nvr"), image);
    const HeadlessResult second = Run("-start -quitafter 5");
    EXPECT_TRUE(HasLine(second, "boot 2")) << second.output;
    EXPECT_EQ(folder.Read("nvr/demo.nvr").size(), image.size());
}

TEST_F(HeadlessDemoTest, DebuggerCommandsComeFromStandardInput) {
    // "g" runs inside the debugger's command; the frame limit still ends the run.
    const HeadlessResult go = Run("-debug -quitafter 10", "t\ng\n");
    EXPECT_EQ(go.status, 0) << go.output;
    EXPECT_TRUE(HasLine(go, "state 6 debugger")) << go.output;
    EXPECT_TRUE(Has(go, "orvane: ")) << go.output;
    // The traced instruction with its code: 41F8 is the lea into a0 with a short address, 0008 the
    // address.
    EXPECT_TRUE(Has(go, ">41F80008         lea $8,a0")) << go.output;
    // The prompt stands in front of the first line that the player prints.
    EXPECT_TRUE(Has(go, "orvane: Orvane demo player")) << go.output;
    EXPECT_TRUE(HasLine(go, "boot 1")) << go.output;
    EXPECT_TRUE(Has(go, "frames 10 clocks ")) << go.output;

    const HeadlessResult quit = Run("-debug -quitafter 10", "t\nq\n");
    EXPECT_EQ(quit.status, 0) << quit.output;
    EXPECT_TRUE(Has(quit, "orvane: Quitting emulator")) << quit.output;
    // One traced instruction does not bring the player as far as its console, and "q" ends the run
    // before any frame.
    EXPECT_FALSE(Has(quit, "boot ")) << quit.output;
    EXPECT_TRUE(Has(quit, "frames 0 ")) << quit.output;

    // The end of the commands in the debugger ends the run.
    const HeadlessResult ended = Run("-debug", "t\n");
    // No frame limit is given here, so nothing but the end of the input stops the run.
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_TRUE(Has(ended, "lea $8,a0")) << ended.output;
    EXPECT_TRUE(Has(ended, "frames 0 ")) << ended.output;
}

TEST_F(HeadlessDemoTest, CommandFileRunsWhenThePlayerIsBuiltThenTheStartFollows) {
    // "-run" without an extension names cmds.run; its commands run before the first reset.
    folder.Write("cmds.run", "t\n");
    const HeadlessResult result = Run("-run cmds -start -quitafter 5");
    EXPECT_EQ(result.status, 0) << result.output;
    const size_t running = result.output.find("Running cmds.run...\n");
    // The traced pc is still FFFFFFFF because the start address has not been loaded from the ROM's
    // reset vectors yet.
    const size_t traced = result.output.find("pc: FFFFFFFF");
    const size_t reset = result.output.find("state 3 reset\n");
    const size_t started = result.output.find("state 4 running\n");
    ASSERT_NE(running, std::string::npos) << result.output;
    ASSERT_NE(traced, std::string::npos) << result.output;
    ASSERT_NE(reset, std::string::npos) << result.output;
    ASSERT_NE(started, std::string::npos) << result.output;
    EXPECT_LT(running, traced);
    EXPECT_LT(traced, reset);
    EXPECT_LT(reset, started);
    EXPECT_FALSE(Has(result, "Aborted!")) << result.output;
    EXPECT_TRUE(Has(result, "frames 5 ")) << result.output;
}

TEST_F(HeadlessDemoTest, RecordingHeaderThatNamesFilesWritesAndRunsNothing) {
    // A recording is an outside file: its header may not start a recording or a command file.
    folder.Write("cmds.run", "q\n");
    {
        // The block destroys the archive before the run below opens the file, and StopRecording
        // comes while the archive still exists.
        CValues values;
        values.SetValue("record", CStr(folder.Path("written.inp").c_str()), 0);
        values.SetValue("run", CStr("cmds.run"), 0);
        values.SetValue("model", CStr("demo"), 0);
        CM68kInputDevice stream;
        CFileArchive archive(folder.Path("crafted.inp").c_str(), "wb");
        stream.WriteRecordHeader(&archive, &values);
        stream.StopRecording();
    }
    const HeadlessResult result = Run("-start -quitafter 5 -playback crafted.inp");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(Has(result, "setting record ignored")) << result.output;
    EXPECT_TRUE(Has(result, "setting run ignored")) << result.output;
    EXPECT_FALSE(Has(result, "Running cmds.run")) << result.output;
    // Had the command file run, its "q" would have ended the program, so this checks the effect as
    // well as the message above.
    EXPECT_FALSE(Has(result, "Quitting emulator")) << result.output;
    EXPECT_FALSE(folder.Exists("written.inp"));
    // The model it gives is taken, and the player still builds and runs.
    EXPECT_TRUE(HasLine(result, "boot 1")) << result.output;
    EXPECT_TRUE(Has(result, "frames 5 ")) << result.output;
}

#ifndef _WIN32
// Runs the program in the folder until the signal; its exit status.
int RunUntilSignal(const std::string& folder, const std::string& arguments, int signal) {
    const pid_t child = fork();
    if (child == 0) {
        // The statuses 100 and 101 tell a failure to enter the folder or to start the shell from
        // the program's own statuses.
        if (chdir(folder.c_str()) != 0)
            _exit(100);
        // Output goes to a file because the parent reads it only after the child has ended;
        // O_TRUNC drops what the previous signal's run left.
        const int out = open("output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        // With "exec" the program replaces the shell and keeps its process id, so that the signal
        // sent to the child reaches the program itself.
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
    // A child killed by the signal did not exit by itself and gives -1, so a program that does not
    // handle the signal fails the test's check for 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HeadlessTest, TermAndInterruptCloseTheRunInOrder) {
    for (int signal : {SIGTERM, SIGINT}) {
        // The arguments set no limit, so the signal is what has to end the run.
        const int status = RunUntilSignal(folder.Path(), "-start -record take.inp", signal);
        EXPECT_EQ(status, 0) << signal << "\n" << folder.Read("output.txt");
        const std::string take = folder.Read("take.inp");
        // An IFF file begins with "FORM", a four-byte size and a four-byte type, 12 bytes in all;
        // the check also keeps the indexing below in range.
        ASSERT_GE(take.size(), 12u) << signal;
        EXPECT_EQ(take.substr(0, 4), "FORM");
        // The recording was closed: its size is filled in.
        const uint32_t size = uint32_t(uint8_t(take[4])) << 24 | uint32_t(uint8_t(take[5])) << 16 |
                              uint32_t(uint8_t(take[6])) << 8 | uint8_t(take[7]);
        // The size leaves out the "FORM" and itself: a file of 12 bytes would hold 4.
        EXPECT_EQ(size + 8, take.size()) << signal;
        EXPECT_NE(folder.Read("output.txt").find("frames 0 clocks"), std::string::npos);
    }
}
#endif

} // namespace
