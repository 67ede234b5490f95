// "orvane-run --capture" on ROM-driven machines: the demo ROM's frames as an AVI movie, PNG
// pictures and CD-i IFF frames, and a capture fixture's sound as a WAVE file and the movie's
// sound, all read back by ffprobe, ffmpeg, Python and pngcheck; "--show-iff" renders a picture;
// bad option values and machines that cannot feed a writer are refused.
#include "CaptureTestSupport.h"
#include "CdiDiscGenerator.h"
#include "RiffWalker.h"
#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace capture_test;

namespace {

#if !defined(_WIN32) && defined(ORVANE_DEMO_DIR)

// A word for the shell that keeps "$seq$" as it is.
std::string Literal(const std::string& text) { return "'" + text + "'"; }

// Every PNG of a numbered pattern decoded by ffmpeg, frames one after the other.
std::vector<uint8_t> DecodePngs(const ScratchDir& dir, const std::string& pattern) {
    const CommandResult run =
        RunCommand("ffmpeg -nostdin -v error -xerror -y -i " + Quoted(dir.Path(pattern)) +
                   " -f rawvideo -pix_fmt bgr24 " + Quoted(dir.Path("pngs.raw")));
    EXPECT_EQ(run.status, 0) << run.output;
    return ReadBytes(dir.Path("pngs.raw"));
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes, size_t from = 0) {
    std::vector<int16_t> samples;
    for (size_t i = from; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
    return samples;
}

std::vector<int16_t> WithoutZeros(std::vector<int16_t> samples) {
    samples.erase(std::remove(samples.begin(), samples.end(), 0), samples.end());
    return samples;
}

TEST(OrvaneRunCaptureTest, TheDemoRomsFramesBecomeAMoviePicturesAndCdiFrames) {
    ScratchDir dir;
    const RunnerResult run = RunRunner(
        "", "--system demo.bld --dir " + Quoted(ORVANE_DEMO_DIR) + " --frames 9 --snapshot " +
                Quoted(dir.Path("snap.png")) + " --capture " +
                Literal("avi=" + dir.Path("demo.avi") + ",png=" + dir.Path("shot$seq$.png") +
                        ",cdi=" + dir.Path("frame$seq$.cdi") + ",rate=25"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("capture avi: " + dir.Path("demo.avi") + "\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("capture png: " + dir.Path("shot0004.png") + "\n"), std::string::npos)
        << run.output;
    // Frames 0, 2, 4, 6 and 8 of the 50 a second were kept; the last is the snapshot's.
    EXPECT_FALSE(dir.Exists("shot0005.png"));
    EXPECT_TRUE(dir.Read("shot0004.png") == dir.Read("snap.png"));
    EXPECT_TRUE(dir.Exists("frame0004.cdi"));
    EXPECT_FALSE(dir.Exists("frame0005.cdi"));
    riff::Walker walker(dir.Path("demo.avi"));
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    EXPECT_EQ(walker.AvihTotalFrames(), 5u);
    EXPECT_EQ(walker.AvihStreams(), 2u); // the movie keeps a sound stream, silent here
    if (HasProgram("pngcheck")) {
        for (int n = 0; n < 5; ++n)
            ExpectPngcheckAccepts(dir.Path("shot000" + std::to_string(n) + ".png"));
    }
    if (HasFfmpeg()) {
        ExpectFfmpegAccepts(dir.Path("demo.avi"));
        EXPECT_EQ(FfprobeFrameCount(dir.Path("demo.avi")), 5);
        const std::vector<uint8_t> movie =
            FfmpegExtract(dir.Path("demo.avi"), true, dir.Path("m.raw"));
        EXPECT_EQ(movie.size(), 5u * 768 * 560 * 3);
        EXPECT_TRUE(movie == DecodePngs(dir, "shot%04d.png"));
    }
    // Each CD-i frame file is one FORM "IMAG" of a captured frame.
    const std::vector<uint8_t> cdi = ReadBytes(dir.Path("frame0000.cdi"));
    ASSERT_GE(cdi.size(), 34u);
    EXPECT_EQ(std::string(cdi.begin(), cdi.begin() + 4), "FORM");
    EXPECT_EQ(static_cast<size_t>(cdi[4] << 24 | cdi[5] << 16 | cdi[6] << 8 | cdi[7]) + 8,
              cdi.size());
    EXPECT_EQ(std::string(cdi.begin() + 8, cdi.begin() + 16), "IMAGIHDR");
    EXPECT_EQ(cdi[26] << 8 | cdi[27], 99); // the capture model
}

TEST(OrvaneRunCaptureTest, TheFixturesSoundGoesToTheWaveFileAndTheMovie) {
    ScratchDir dir;
    const AdpcmDisc disc = MakeAdpcmDisc(0x05, 2);
    for (int k = 0; k < 2; ++k) {
        const RawSector& sector = disc.disc.sectors[disc.firstBlock + 4 * k];
        std::FILE* out = std::fopen(dir.Path("buffer" + std::to_string(k) + ".bin").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(sector.data() + 12, 1, 2340, out);
        std::fclose(out);
    }
    const RunnerResult run =
        RunRunner("", "--system av_capture.bld --dir " + Quoted(ORVANE_CAPTURE_FIXTURE_DIR) +
                          " --pc 0x400000 --ssp 0x7FFF0 --load " +
                          Quoted(dir.Path("buffer0.bin") + "@0x302800") + " --load " +
                          Quoted(dir.Path("buffer1.bin") + "@0x303200") + " --frames 40 --audio " +
                          Quoted(dir.Path("sound.raw")) + " --capture " +
                          Literal("avi=" + dir.Path("av.avi") + ",wav=" + dir.Path("av.wav") +
                                  ",png=" + dir.Path("av$seq$.png") + ",scale=2"));
    ASSERT_EQ(run.status, 0) << run.output;
    // The WAVE file holds what the machine played, as the raw file does; it starts with the two
    // sectors the way a player converts them.
    const std::vector<uint8_t> raw = ReadBytes(dir.Path("sound.raw"));
    ASSERT_GT(raw.size(), 4u * 44100 / 10);
    const std::vector<uint8_t> wave = ReadBytes(dir.Path("av.wav"));
    ASSERT_EQ(wave.size(), 44 + raw.size());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), wave.begin() + 44));
    std::vector<int16_t> expected = PlayerPcm(disc.sound, 0);
    const std::vector<int16_t> second = PlayerPcm(disc.sound, 1);
    expected.insert(expected.end(), second.begin(), second.end());
    const std::vector<int16_t> played = Samples(raw);
    ASSERT_GE(played.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()));
    if (HasProgram("python3")) {
        const WaveRead read = PythonWave(dir.Path("av.wav"), dir.Path("frames.raw"));
        EXPECT_EQ(read.channels, 2);
        EXPECT_EQ(read.width, 2);
        EXPECT_EQ(read.rate, 44100);
        EXPECT_TRUE(read.frames == raw);
    }
    riff::Walker walker(dir.Path("av.avi"));
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    EXPECT_EQ(walker.AvihTotalFrames(), 40u);
    const std::vector<uint8_t> avi = ReadBytes(dir.Path("av.avi"));
    EXPECT_EQ(Le32(avi, 64), 384u); // scaled by 2
    EXPECT_EQ(Le32(avi, 68), 280u);
    if (HasFfmpeg()) {
        ExpectFfmpegAccepts(dir.Path("av.avi"));
        EXPECT_EQ(FfprobeFrameCount(dir.Path("av.avi")), 40);
        // The movie's sound is the played sound from its first frame on, with silence where
        // it lagged behind the pictures and at its end (what played before the first frame,
        // whose size the movie needs, is not in it).
        const std::vector<int16_t> movie =
            Samples(FfmpegExtract(dir.Path("av.avi"), false, dir.Path("s.raw")));
        const std::vector<int16_t> heard = WithoutZeros(movie);
        const std::vector<int16_t> all = WithoutZeros(played);
        ASSERT_LE(heard.size(), all.size());
        EXPECT_GT(heard.size(), all.size() * 3 / 4);
        EXPECT_TRUE(std::equal(heard.begin(), heard.end(),
                               all.end() - static_cast<std::ptrdiff_t>(heard.size())));
        // The pictures are the PNG files' (scaled alike), frame for frame.
        EXPECT_TRUE(FfmpegExtract(dir.Path("av.avi"), true, dir.Path("f.raw")) ==
                    DecodePngs(dir, "av%04d.png"));
    }
}

TEST(OrvaneRunCaptureTest, ShowIffRendersAPictureIntoTheSnapshot) {
    ScratchDir dir;
    // FORM "IMAG": a 2 x 1 CLUT8 picture of entries 0 and 1.
    const std::string file = std::string("FORM\0\0\0\x36", 8) + "IMAG" +
                             std::string("IHDR\0\0\0\x0E\0\x02\0\x02\0\x01\0\x04\0\0\0\0\0\0", 22) +
                             std::string("PLTE\0\0\0\x0A\0\0\0\x02\x10\x20\x30\xF0\xE0\xD0", 18) +
                             std::string("IDAT\0\0\0\x02\x00\x01", 10);
    dir.Write("pic.iff", file);
    const RunnerResult run = RunRunner("", "--show-iff " + Quoted(dir.Path("pic.iff")) +
                                               " --snapshot " + Quoted(dir.Path("pic.png")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("show-iff: 4x2\n"), std::string::npos) << run.output;
    if (HasProgram("python3")) {
        const CommandResult pixels = RunCommand("python3 " + Quoted(ORVANE_PNG_PIXELS) + " " +
                                                Quoted(dir.Path("pic.png")) + " 0,0 2,1");
        EXPECT_EQ(pixels.output, "4x2\n0,0 102030\n2,1 F0E0D0\n");
    }
    dir.Write("bad.iff", file.substr(0, 40));
    const RunnerResult bad = RunRunner("", "--show-iff " + Quoted(dir.Path("bad.iff")));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("orvane-run: cannot show"), std::string::npos) << bad.output;
    const RunnerResult missing = RunRunner("", "--show-iff " + Quoted(dir.Path("none.iff")));
    EXPECT_EQ(missing.status, 1);
}

TEST(OrvaneRunCaptureTest, BadCaptureValuesAndMachinesThatCannotFeedAWriterAreRefused) {
    ScratchDir dir;
    const char* const bad[] = {"avi",
                               "avi=",
                               "=x.avi",
                               "mov=x.mov",
                               "rate=25",
                               "avi=x.avi,",
                               "avi=x.avi,rate=abc",
                               "avi=x.avi,scale=",
                               "avi=x.avi,rate=2x"};
    for (const char* text : bad) {
        const RunnerResult run = RunRunner("", std::string("--capture ") + Quoted(text));
        EXPECT_EQ(run.status, 2) << text << ": " << run.output;
        EXPECT_NE(run.output.find("orvane-run: bad value for --capture"), std::string::npos)
            << text;
    }
    const std::string bare = "--ram 0:0x10000 --pc 0x1000 --ssp 0x8000 --max-instructions 1 ";
    const RunnerResult cdi =
        RunRunner("", bare + "--capture " + Quoted("cdi=" + dir.Path("x.cdi")));
    EXPECT_EQ(cdi.status, 1);
    EXPECT_NE(cdi.output.find("orvane-run: the machine has no CD-i renderer for cdi="),
              std::string::npos)
        << cdi.output;
    const RunnerResult wav =
        RunRunner("", bare + "--capture " + Quoted("wav=" + dir.Path("x.wav")));
    EXPECT_EQ(wav.status, 1);
    EXPECT_NE(wav.output.find("orvane-run: the machine has no audio port for"), std::string::npos)
        << wav.output;
    // A movie that cannot be written fails the run once it ends.
    dir.MakeDir("taken.avi");
    const RunnerResult failed =
        RunRunner("", "--system demo.bld --dir " + Quoted(ORVANE_DEMO_DIR) +
                          " --frames 2 --capture " + Quoted("avi=" + dir.Path("taken.avi")));
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(
        failed.output.find("orvane-run: the avi capture to " + dir.Path("taken.avi") + " failed"),
        std::string::npos)
        << failed.output;
}

#else

TEST(OrvaneRunCaptureTest, RunsNativelyOnly) {
    GTEST_SKIP() << "the demo ROM and the readers run natively only";
}

#endif

} // namespace
