// The headless runner with timed input: assembled 68070 ROMs on boards with the SLAVE and the
// NVR read the pointer and key packets that "orvane-run --input" plays in and print what they
// read on the serial console; on a board with the VDSC too, the ROM draws the hardware cursor
// where the pointer is, and the snapshot (read back by png_pixels.py, Python's zlib) shows it.
#include "BoardTestSupport.h"
#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

class OrvaneRunBoardTest : public ::testing::Test {
  protected:
    // Each test gets a new fixture object with its own scratch directory, so the copies never meet
    // an existing file. This form of copy_file throws when a fixture is missing, which fails the
    // test before the runner starts.
    void SetUp() override {
        for (const char* name : {"pointer.rom", "pointer_board.bld", "pointer_input.txt",
                                 "cursor.rom", "cursor_board.bld", "cursor_input.txt"})
            std::filesystem::copy_file(std::string(ORVANE_BOARD_FIXTURE_DIR) + "/" + name,
                                       m_dir.Path(name));
        // These four bytes are the NVR content that the ROM prints as "nvram DEADC0DE".
        m_dir.Write("pointer.nvr", "\xDE\xAD\xC0\xDE");
    }
    // The text in more is joined directly to the instruction count, so it must begin with a space.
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
    // The block is searched for as one string, so the order of the lines matters and nothing may
    // be printed between them. The first pointer line is the state before any event. The clock
    // check further down compares only leading digits: frame 5 is 5 * 300000 = 1500000.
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

// A script that can't be read or parsed ends with status 1, and a missing option value with status
// 2.
TEST_F(OrvaneRunBoardTest, ScriptErrorsStopTheRunBeforeItStarts) {
    m_dir.Write("bad.txt", "frame 1 pointer 1 2\nframe 0 pointer 3 4\n");
    const RunnerResult bad = Run(m_dir.Path("bad.txt"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("orvane-run: " + m_dir.Path("bad.txt") + "(2): the time goes back"),
              std::string::npos)
        << bad.output;
    // The ROM prints this line first, so its absence shows that the script was checked before the
    // machine ran.
    EXPECT_EQ(bad.output.find("board rom"), std::string::npos);
    const RunnerResult missing = Run(m_dir.Path("none.txt"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("orvane-run: cannot read"), std::string::npos) << missing.output;
    const RunnerResult empty = RunRunner("", "--input");
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.output.find("--input needs a value"), std::string::npos) << empty.output;
}

// In the full script "done" follows the state with button 2. Here the last state has button 1, so
// the ROM never prints it, and the run must still end with status 0.
TEST_F(OrvaneRunBoardTest, WithoutTheSecondButtonTheRunEndsOnceNoInputIsLeft) {
    m_dir.Write("short.txt", "frame 1 pointer 5 6 1\n");
    const RunnerResult result = Run(m_dir.Path("short.txt"));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("pointer 0 0 0\r\npointer 5 6 1\r\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("done"), std::string::npos) << result.output;
}

#if defined(ORVANE_PNG_PIXELS) && !defined(_WIN32)
// Returns what the command writes to its standard output. A command that can't be started, or that
// fails without printing, gives an empty string, which the caller notices when the size line does
// not match.
std::string Capture(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[256];
    size_t n;
    // The buffer is not null-terminated, so the count from fread decides how much is appended.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}
#endif

TEST_F(OrvaneRunBoardTest, TheCursorIsDrawnWhereThePointerIs) {
    const std::string png = m_dir.Path("cursor.png");
    const RunnerResult result =
        RunRunner("", "--system cursor_board.bld --dir \"" + m_dir.Path() +
                          "\" --terminal uart --input \"" + m_dir.Path("cursor_input.txt") +
                          "\" --frames 12 --snapshot \"" + png + "\" --max-instructions 50000000");
    // This is an ASSERT because the checks below need the snapshot of a finished run.
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("cursor rom\r\n"
                                 "pointer 0 0\r\n"
                                 "pointer 100 80\r\n"
                                 "pointer 500 300\r\n"
                                 "done\r\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("frames: 12\n"), std::string::npos) << result.output;
#if !defined(ORVANE_PNG_PIXELS) || defined(_WIN32)
    GTEST_SKIP() << "the PNG reader runs natively only";
#else
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    // The cursor covers 32 host pixels (16 cells of double width) and 32 rows (16 lines of two
    // rows) from the pointer's position; everything else, the earlier places included, shows
    // the background.
    struct Point {
        int x, y;
        bool cursor;
    };
    // The edges are tested from both sides: with the pointer at 500, 300 the cursor spans 500 to
    // 531 and 300 to 331, so 531 is the last column inside and 532 the first one outside. The last
    // three points lie at the pointer's earlier places and must have been restored.
    const Point points[] = {
        {500, 300, true },
        {531, 300, true },
        {500, 331, true },
        {531, 331, true },
        {515, 315, true },
        {499, 315, false},
        {532, 315, false},
        {515, 299, false},
        {515, 332, false},
        {100, 80,  false},
        {110, 90,  false},
        {0,   0,   false},
    };
    std::string command = "python3 \"" + std::string(ORVANE_PNG_PIXELS) + "\" \"" + png + "\"";
    command += " 767,559"; // the background, far from every place of the cursor
    for (const Point& p : points) {
        char point[32];
        // Two ints take at most 11 characters each, so with the space, the comma and the
        // terminator 25 bytes are enough.
        std::snprintf(point, sizeof point, " %d,%d", p.x, p.y);
        command += point;
    }
    std::istringstream lines(Capture(command));
    std::string line;
    std::getline(lines, line);
    // The reader prints the image size first, then one line for each point in the order of the
    // arguments, so the background comes next.
    EXPECT_EQ(line, "768x560");
    std::getline(lines, line);
    const std::string background = line.substr(line.find(' ') + 1);
    // The cursor is expected in FFFFFF; with a background of the same colour the points could not
    // tell the two apart.
    EXPECT_NE(background, "FFFFFF");
    for (const Point& p : points) {
        std::getline(lines, line);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%d,%d %s", p.x, p.y,
                      p.cursor ? "FFFFFF" : background.c_str());
        // The expected line includes the coordinates, so a missing or displaced line fails here
        // instead of being taken for another point's colour.
        EXPECT_EQ(line, expected);
    }
#endif
}

} // namespace
