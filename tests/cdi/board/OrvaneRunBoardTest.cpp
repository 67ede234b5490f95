// The headless runner with timed input: an assembled 68070 ROM on a board with the SLAVE and the
// NVR reads the pointer and key packets that "orvane-run --input" plays in, and prints what it
// read on its serial console.
#include "BoardTestSupport.h"
#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

class OrvaneRunBoardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"pointer.rom", "pointer_board.bld", "pointer_input.txt"})
            std::filesystem::copy_file(std::string(ORVANE_BOARD_FIXTURE_DIR) + "/" + name,
                                       m_dir.Path(name));
        m_dir.Write("pointer.nvr", "\xDE\xAD\xC0\xDE");
    }
    RunnerResult Run(const std::string& input, const std::string& more = "") {
        return RunRunner("", "--system pointer_board.bld --dir \"" + m_dir.Path() +
                                 "\" --terminal uart --input \"" + input +
                                 "\" --max-instructions 5000000" + more);
    }
    ScratchDir m_dir;
};

TEST_F(OrvaneRunBoardTest, TheRomReadsThePointerAndKeysOfTheScript) {
    const RunnerResult result = Run(m_dir.Path("pointer_input.txt"));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("board rom\r\n"
                                 "nvram DEADC0DE\r\n"
                                 "pointer 0 0 0\r\n"
                                 "pointer 100 80 0\r\n"
                                 "pointer 300 200 1\r\n"
                                 "key A0 80 62\r\n"
                                 "key A0 82 00\r\n"
                                 "key A2 10\r\n"
                                 "pointer 767 559 0\r\n"
                                 "pointer 767 559 2\r\n"
                                 "done\r\n"),
              std::string::npos)
        << result.output;
    // The last event comes at frame 5: the run's clock went that far and a little more.
    EXPECT_NE(result.output.find("\nclocks: 15"), std::string::npos) << result.output;
}

TEST_F(OrvaneRunBoardTest, ScriptErrorsStopTheRunBeforeItStarts) {
    m_dir.Write("bad.txt", "frame 1 pointer 1 2\nframe 0 pointer 3 4\n");
    const RunnerResult bad = Run(m_dir.Path("bad.txt"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("orvane-run: " + m_dir.Path("bad.txt") + "(2): the time goes back"),
              std::string::npos)
        << bad.output;
    EXPECT_EQ(bad.output.find("board rom"), std::string::npos);
    const RunnerResult missing = Run(m_dir.Path("none.txt"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("orvane-run: cannot read"), std::string::npos) << missing.output;
    const RunnerResult empty = RunRunner("", "--input");
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.output.find("--input needs a value"), std::string::npos) << empty.output;
}

TEST_F(OrvaneRunBoardTest, WithoutTheSecondButtonTheRunEndsOnceNoInputIsLeft) {
    m_dir.Write("short.txt", "frame 1 pointer 5 6 1\n");
    const RunnerResult result = Run(m_dir.Path("short.txt"));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("pointer 0 0 0\r\npointer 5 6 1\r\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("done"), std::string::npos) << result.output;
}

} // namespace
