// "orvane-run --audio" on a ROM-driven machine: an assembled 68000 ROM plays the CDIC's audio
// buffers, which the run loads with the generator's ADPCM sectors, and the file holds the PCM
// the generator expects; a machine without an audio port and an unwritable file are refused.
#include "CdTestSupport.h"
#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cdtest;

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

TEST(OrvaneRunAudioTest, TheRomPlaysTheCdicAudioBuffersIntoTheFile) {
    CTempDir dir;
    const AdpcmDisc disc = MakeAdpcmDisc(0x05, 2);
    // Each audio buffer holds a sector from its header on.
    for (int k = 0; k < 2; ++k) {
        const RawSector& sector = disc.disc.sectors[disc.firstBlock + 4 * k];
        ASSERT_TRUE(WriteWholeFile(dir.File("buffer" + std::to_string(k) + ".bin"),
                                   sector.data() + 12, 2340));
    }
    const std::string out = dir.File("out.raw");
    const RunnerResult run = RunRunner(
        "", "--system cdic_audio.bld --dir " + Quoted(ORVANE_CD_FIXTURE_DIR) + " --load " +
                Quoted(dir.File("buffer0.bin") + "@0x302800") + " --load " +
                Quoted(dir.File("buffer1.bin") + "@0x303200") + " --audio " + Quoted(out));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("instructions: "), std::string::npos);
    // The first buffer plays at the first sector time and the second eight later, when the ROM
    // sees the first one done and halts.
    std::vector<int16_t> expected = PlayerPcm(disc.sound, 0);
    const std::vector<int16_t> second = PlayerPcm(disc.sound, 1);
    expected.insert(expected.end(), second.begin(), second.end());
    const std::string bytes = ReadWholeFile(out);
    ASSERT_EQ(bytes.size(), expected.size() * 2);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    EXPECT_TRUE(samples == expected);
}

TEST(OrvaneRunAudioTest, AMachineWithoutAnAudioPortOrAnUnwritableFileIsRefused) {
    CTempDir dir;
    const RunnerResult none =
        RunRunner("", "--ram 0:0x10000 --pc 0x1000 --ssp 0x8000 --max-instructions 1 --audio " +
                          Quoted(dir.File("none.raw")));
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.output.find("orvane-run: the machine has no audio port for"), std::string::npos)
        << none.output;
    const RunnerResult unwritable =
        RunRunner("", "--system cdic_audio.bld --dir " + Quoted(ORVANE_CD_FIXTURE_DIR) +
                          " --audio " + Quoted(dir.File("no/such/folder/out.raw")));
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.output.find("orvane-run: cannot write"), std::string::npos)
        << unwritable.output;
    const RunnerResult empty = RunRunner("", "--audio");
    EXPECT_EQ(empty.status, 2);
}

} // namespace
