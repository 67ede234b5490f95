// The demo ROM end to end: orvane-run shows three frames and writes a snapshot; an independent
// PNG reader (png_pixels.py, Python's zlib) finds the colours computed from the ROM's own tables
// at sample points, pngcheck accepts the file, and the verify mode finds no miscombine.
#include "RunnerTestSupport.h"
#include "VideoTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace video_test;

namespace {

#if defined(ORVANE_DEMO_DIR) && !defined(_WIN32)
// Runs the runner on the demo ROM and compares its snapshot with colours worked out from that ROM,
// so no reference picture is stored. DemoRom reads the image and its symbol file, Color looks up
// table entries, and the first test puts them beside the text that a Python script prints for the
// same coordinates. HasProgram and Capture reach the shell for this and are compiled only where a
// demo directory is defined and the platform is not Windows. The last two tests need no ROM: they
// check that the runner exits with 2 for refused arguments and with 1 for a snapshot that has no
// frame.
constexpr uint32_t kRomBase = 0x400000;

// A file that cannot be opened does not throw here; it leaves its member empty. The test therefore
// asserts that the image is not empty before it asks for a colour.
struct DemoRom {
    std::vector<uint8_t> image;
    // Addresses as the symbol file gives them, so kRomBase must be subtracted before one is used
    // as an index into the image.
    std::map<std::string, uint32_t> symbols;

    DemoRom() {
        const std::string dir = ORVANE_DEMO_DIR;
        std::ifstream in(dir + "/demo.rom", std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::ifstream sym(dir + "/demo.sym");
        std::string line;
        while (std::getline(sym, line)) {
            std::istringstream fields(line);
            std::string address, type, name;
            // Lines with fewer than three fields are passed over. The address is read as
            // hexadecimal, a non-numeric one makes stoul throw, and a repeated name keeps its last
            // address.
            if (fields >> address >> type >> name)
                symbols[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
        }
    }
    // The colour of the CLUT load at `label` + 4 * index.
    uint32_t Color(const std::string& label, int index) const {
        // An entry is four bytes long. With a label at 0x400100 and index 2, the offset is 0x100 +
        // 8 = 0x108. An unknown label throws from at() instead of reading a wrong place.
        const uint32_t at = symbols.at(label) - kRomBase + 4 * static_cast<uint32_t>(index);
        // The first byte of the entry is the opcode of the load, so the colour starts one byte
        // later: offsets 0x109, 0x10A and 0x10B in the example, as red, green and blue.
        return static_cast<uint32_t>(image.at(at + 1)) << 16 | image.at(at + 2) << 8 |
               image.at(at + 3);
    }
};

// The shell's own lookup answers through its exit status, so the program is not started. The name
// goes into the command unquoted and must be a plain word.
bool HasProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Collects standard output only. The exit status of the command is dropped, so a failing script
// shows up in the caller as missing or wrong lines.
std::string Capture(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[256];
    size_t n;
    // The buffer has no terminating zero, so the count from fread decides how much is appended. A
    // count of zero means end of output or an error and ends the loop.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}
#endif

} // namespace

TEST(DemoRomTest, SnapshotShowsThePictureTheRomDescribes) {
#if !defined(ORVANE_DEMO_DIR) || defined(_WIN32)
    GTEST_SKIP() << "the demo ROM and the Python reader run natively only";
#else
    if (!HasProgram("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const DemoRom rom;
    ASSERT_FALSE(rom.image.empty());
    std::string name = "orvane-demo-";
    // The process id keeps test processes that run at the same time from writing to one file.
    name += std::to_string(::getpid());
    name += ".png";
    const std::filesystem::path png = std::filesystem::temp_directory_path() / name;
    const RunnerResult run =
        RunRunner("", std::string("--system demo.bld --dir \"") + ORVANE_DEMO_DIR +
                          "\" --frames 3 --snapshot \"" + png.string() + "\"");
    // Without a successful run there is no picture to read, so the test stops here instead of
    // reporting a mismatch at every point.
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("frames: 3\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("snapshot: " + png.string() + "\n"), std::string::npos);

    // This checker is optional: when it is not installed the pixel comparison still runs.
    if (HasProgram("pngcheck")) {
        const std::string check = "pngcheck -q \"" + png.string() + "\"";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }

    // Colours from the ROM's tables: the bars (entries 0-7), bar 7's gradient (red j, green $40,
    // blue 255 - j on line j), plane B's box (entry 129) mixed at weight 32; plane A's weight is
    // 32 between host pixels 240 and 479; the DYUV ramp grows by one every second pixel from 16.
    const auto bar = [&](int i) { return rom.Color("bar_colors", i); };
    const uint32_t box = rom.Color("box_colors", 1);
    struct Point {
        int x, y;
        uint32_t expected;
    };
    // Eight bars share 768 host pixels, 96 each: x = 250 lies in bar 2 and x = 500 in bar 5.
    const auto barAt = [&](int x) { return bar(x / 96); };
    const std::vector<Point> points = {
        {10,                20,                         bar(0)                                    },
        {                                                                                    106,                                                                               20,                                     bar(1)                                        },
        {                                                                    490,                                               20,                             bar(5)                                },
        {                                                                             586, 20,                                 bar(6)                                       },
        {                                                                              682,                                                                                        20,                                Rgb(10,                                              0x40, 245)},
        {                                                                     682,                               258,                         Rgb(129,                                                             0x40, 126)},
        {                                                                                                                     298,                                                                                                                                                                                                      20,      MixColors(bar(3),                         32, 0, 64)},
        {                                                                                                      250,                                                                                                                                                                                    200,                      MixColors(barAt(250),    32, box, 32)},
        {                   500,                                                                              200,                                         MixColors(barAt(500),                                                                   63, box, 32)},
        {                                                                                                                                      600,                                200,           bar(6)                                                 },
        {                                                                                                                                 100,                                                                                                                                                                                                                  500, YuvColor(16 + 25, 128, 128)},
        { 300,                                                                                500,                                        MixColors(YuvColor(16 + 75,                                                                                128, 128), 32, 0, 64)},
        {                                                                                                                                                    101,                           501,                                       YuvColor(16 + 25,                                                                             128, 128)},
    };
    std::string command =
        "python3 \"" + std::string(ORVANE_PNG_PIXELS) + "\" \"" + png.string() + "\"";
    // The points go to the script as arguments in table order, and the loop below relies on
    // getting its answers in the same order.
    for (const Point& p : points) {
        char point[32];
        std::snprintf(point, sizeof point, " %d,%d", p.x, p.y);
        command += point;
    }
    const std::string output = Capture(command);
    std::istringstream lines(output);
    std::string size;
    // The size line must be taken off first, or each later answer would be compared with the wrong
    // point.
    std::getline(lines, size);
    EXPECT_EQ(size, "768x560") << output;
    for (const Point& p : points) {
        // Declared inside the loop so that output that ends early gives an empty string, which
        // fails the comparison, and not the previous answer again.
        std::string line;
        std::getline(lines, line);
        char expected[32];
        // The text must match the script's format exactly: six upper-case hexadecimal digits, with
        // leading zeros.
        std::snprintf(expected, sizeof expected, "%d,%d %06X", p.x, p.y, p.expected);
        EXPECT_EQ(line, expected);
    }
    std::filesystem::remove(png);
#endif
}

TEST(DemoRomTest, VerifyModeFindsNoMiscombine) {
#if !defined(ORVANE_DEMO_DIR)
    GTEST_SKIP() << "the demo ROM is not built";
#else
    const RunnerResult run =
        RunRunner("", std::string("--system demo.bld --dir \"") + ORVANE_DEMO_DIR +
                          "\" --frames 4 --video-flags 0x40");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("frames: 4\n"), std::string::npos) << run.output;
    // The line break belongs to the searched text, so the count has to be exactly zero. This test
    // needs no Python and also runs on Windows.
    EXPECT_NE(run.output.find("miscombines: 0\n"), std::string::npos) << run.output;
#endif
}

TEST(DemoRomTest, BadVideoOptionsAreRefused) {
    // A zero count, a count that is no number, a negative flag word and an option without its
    // value.
    const char* const bad[] = {"--frames 0", "--frames x", "--video-flags -1", "--snapshot"};
    for (const char* arguments : bad) {
        SCOPED_TRACE(arguments);
        const RunnerResult run = RunRunner("", arguments);
        EXPECT_EQ(run.status, 2) << run.output;
    }
}

TEST(DemoRomTest, SnapshotWithoutAPresentedFrameFails) {
    const RunnerResult run = RunRunner("", "--model 68000 --ram 0:0x1000 --pc 0x100 --ssp 0x800 "
                                           "--max-instructions 10 --snapshot never.png");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("orvane-run: no frame was presented, never.png not written"),
              std::string::npos)
        << run.output;
    // The run itself still completes and reports its instruction count; only the missing picture
    // makes the status 1.
    EXPECT_NE(run.output.find("instructions: 10\n"), std::string::npos) << run.output;
}
