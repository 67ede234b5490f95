// orvane-run on an SCC68070 board with the FMV cartridge and a VDSC: an assembled ROM moves a
// VCD system stream that ffmpeg makes here into both cartridge devices by DMA, a sector each
// sector time; the snapshot shows the last picture in the renderer's external video window and
// the machine's sound (--audio) holds the cartridge's MPEG audio.
#include "MpegTestSupport.h"
#include "RunnerTestSupport.h"
#include "VcdTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

TEST(OrvaneRunFmvTest, TheRomPlaysAStreamByDmaThroughTheCartridge) {
    REQUIRE_PROGRAM("ffmpeg");
    TestFolder folder;
    VcdStreams streams;
    std::string output;
    ASSERT_TRUE(MakeVcd(folder, &streams, &output)) << output;
    // The ROM finds the stream's length in front of it.
    std::vector<uint8_t> image;
    const uint32_t length = static_cast<uint32_t>(streams.system.size());
    for (int i = 0; i < 4; ++i)
        image.push_back(static_cast<uint8_t>(length >> (24 - 8 * i)));
    image.insert(image.end(), streams.system.begin(), streams.system.end());
    ASSERT_LE(image.size(), 0x100000u);
    const std::string stream = folder.File("stream.bin");
    ASSERT_TRUE(WriteBytes(stream, image));
    const std::string sound = folder.File("sound.raw");
    const RunnerResult run =
        RunRunner("", "--system fmv_play.bld --dir " + Quoted(ORVANE_FMV_FIXTURE_DIR) + " --load " +
                          Quoted(stream + "@0x100000") + " --audio " + Quoted(sound) +
                          " --max-instructions 6000000");
    ASSERT_EQ(run.status, 0) << run.output;
    // The first frame after the start is silence; every later one is the elementary decode.
    const std::vector<uint8_t> expected = DecodeElementaryAudio(streams.audio);
    const std::vector<uint8_t> heard = ReadBytes(sound);
    ASSERT_GE(heard.size(), 4608u * 30) << "the stream's sound is played";
    ASSERT_LE(heard.size(), expected.size());
    EXPECT_EQ(heard.size() % 4608, 0u);
    EXPECT_EQ(std::vector<uint8_t>(heard.begin(), heard.begin() + 4608),
              std::vector<uint8_t>(4608, 0));
    EXPECT_TRUE(std::equal(heard.begin() + 4608, heard.end(), expected.begin() + 4608));
}

} // namespace
