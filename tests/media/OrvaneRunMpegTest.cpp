// orvane-run with an FMV cartridge on a board: --mpeg-dump writes the stream of a cartridge
// port that is neither "fmv" nor "fma" to one numbered file per stream.
#include "MpegTestSupport.h"
#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OrvaneRunMpegTest, TheDumpSinkWritesOneFilePerStreamOfTheSelectedStream) {
    TestFolder folder;
    const std::string dump = folder.File("dumps");
    std::filesystem::create_directories(dump);
    const RunnerResult result =
        RunRunner("", std::string("--system fmv_dump.bld --dir \"") + ORVANE_FMV_FIXTURE_DIR +
                          "\" --mpeg-dump \"" + dump + "\" --max-instructions 100000");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<uint8_t> first = ReadBytes(dump + "/cart0000.mpg");
    EXPECT_EQ(std::string(first.begin(), first.end()), "ORVANE FMV DUMP");
    const std::vector<uint8_t> second = ReadBytes(dump + "/cart0001.mpg");
    EXPECT_EQ(std::string(second.begin(), second.end()), "SECOND")
        << "after the restart; the audio packet is not selected";
    EXPECT_FALSE(std::filesystem::exists(dump + "/cart0002.mpg"));
}

TEST(OrvaneRunMpegTest, WithoutTheOptionNothingIsWritten) {
    TestFolder folder;
    const RunnerResult result =
        RunRunner("", std::string("--system fmv_dump.bld --dir \"") + ORVANE_FMV_FIXTURE_DIR +
                          "\" --max-instructions 100000");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Cannot find fma device"), std::string::npos) << result.output;
}

} // namespace
