// "orvane-disc play" on generated discs: the PCM it writes equals what the generator expects of
// the selected file and channel (the encoder's reconstruction converted to 44100 Hz), CD-DA
// passes the sectors through, and bad options and discs are refused with their exit codes.
// The drive model reads a zlib CHD decompressing each hunk once.
#include "CdTestSupport.h"

#include "storage/ChdFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
// The Microsoft runtime names these with a leading underscore; the macros let RunTool use the
// POSIX names on both platforms.
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

using namespace cdtest;

namespace {

// What one run of the tool left behind. The exit code stays -1 when the pipe cannot be opened, so
// such a run cannot pass for one of the codes 0, 1 or 2 that the tests expect.
struct ToolRun {
    int exitCode = -1;
    std::string out; // standard output, binary
    std::string err;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Runs the tool through the shell, with standard output read from the pipe and standard error sent
// to a file, so that messages never mix with the PCM. The arguments go in as they are, so a caller
// quotes its own paths. Each run in a directory overwrites the same stderr.txt, so two runs there
// must not overlap.
ToolRun RunTool(const CTempDir& dir, const std::string& arguments) {
    const std::string errFile = dir.File("stderr.txt");
    std::string command = Quoted(ORVANE_DISC_TOOL) + " " + arguments + " 2>" + Quoted(errFile);
#ifdef _WIN32
    // cmd.exe drops the first and the last quote of a command that starts with one.
    command = Quoted(command);
    // Binary mode matters here: in text mode the runtime would turn CR LF pairs into LF and take a
    // 0x1A byte as the end, and PCM may hold both.
    FILE* pipe = popen(command.c_str(), "rb");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    ToolRun run;
    if (pipe == nullptr)
        return run;
    char buffer[65536];
    size_t n = 0;
    // The pipe is emptied before it is closed; a tool with more output than the pipe holds would
    // otherwise be cut off. The bytes are appended by count, since PCM is full of zero bytes.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    // Closing waits for the command to end, so the error file is complete when it is read below.
    const int status = pclose(pipe);
#ifdef _WIN32
    run.exitCode = status;
#else
    // POSIX returns a wait status, not the exit code itself, and only a normal exit carries a
    // code; an end by a signal becomes -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    run.err = ReadWholeFile(errFile);
    return run;
}

// Little-endian 16-bit samples of the tool's output.
std::vector<int16_t> Samples(const std::string& bytes) {
    // An odd last byte is dropped here, which is why the play test compares the byte count as
    // well.
    std::vector<int16_t> samples(bytes.size() / 2);
    // The bytes pass through uint8_t because char may be signed: 0x80 as a low byte would
    // otherwise extend its sign over the high byte. The bytes 0x34 0x12 give 0x1234.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return samples;
}

// The disc and its image file are built once and shared by all tests of the suite, which only read
// them.
class OrvaneDiscPlayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_disc = new AdpcmDisc(MakeAdpcmDisc(0x05, 5));
        s_dir = new CTempDir;
        const std::vector<uint8_t> image = MakeLayoutImage(s_disc->disc, 0x187);
        ASSERT_TRUE(WriteWholeFile(s_dir->File("audio.bin"), image.data(), image.size()));
    }
    static void TearDownTestSuite() {
        delete s_disc;
        delete s_dir;
        s_disc = nullptr;
        s_dir = nullptr;
    }
    static std::string Image() { return Quoted(s_dir->File("audio.bin")); }
    // Turns an index into the disc's sectors into the sector number the tool takes: block 0 is
    // sector 150, two seconds of 75 sectors, so block 50 is sector 200.
    static std::string Sector(uint32_t block) { return std::to_string(150 + block); }

    static AdpcmDisc* s_disc;
    static CTempDir* s_dir;
};

AdpcmDisc* OrvaneDiscPlayTest::s_disc = nullptr;
CTempDir* OrvaneDiscPlayTest::s_dir = nullptr;

TEST_F(OrvaneDiscPlayTest, TheSelectedFileAndChannelPlayAsTheGeneratorExpects) {
    const AdpcmDisc& disc = *s_disc;
    // The first and last rows expect the same sound, which pins what the tool does without --mode
    // and --from. The third gives the options in the other order.
    const struct {
        std::string arguments;
        const AdpcmSound* sound;
    } rows[] = {
        {"--file 5 --channel 0",                                              &disc.sound       },
        {"--file 5 --channel 2",                                              &disc.otherChannel},
        {"--channel 0 --file 6",                                              &disc.otherFile   },
        {"--mode cdi --file 5 --channel 0 --from " + Sector(disc.firstBlock), &disc.sound       },
    };
    for (const auto& row : rows) {
        const ToolRun run = RunTool(*s_dir, "play " + Image() + " " + row.arguments);
        ASSERT_EQ(run.exitCode, 0) << row.arguments << ": " << run.err;
        const std::vector<int16_t> expected = PlayerPcm(*row.sound);
        EXPECT_EQ(run.out.size(), expected.size() * 2) << row.arguments;
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole sample vectors.
        EXPECT_TRUE(Samples(run.out) == expected) << row.arguments;
    }
}

TEST_F(OrvaneDiscPlayTest, WithoutFileAndChannelTheFirstAudioSectorChoosesThem) {
    const AdpcmDisc& disc = *s_disc;
    // Channel 0 has a sector at firstBlock + 4, so the sector at + 3 must be the one that picks
    // channel 2. The whole sound of that channel is still expected, as none of it lies earlier.
    const ToolRun fromStart =
        RunTool(*s_dir, "play " + Image() + " --from " + Sector(disc.firstBlock + 3));
    ASSERT_EQ(fromStart.exitCode, 0) << fromStart.err;
    EXPECT_NE(fromStart.err.find("orvane-disc: playing file 5 channel 2"), std::string::npos)
        << fromStart.err;
    EXPECT_TRUE(Samples(fromStart.out) == PlayerPcm(disc.otherChannel));
    // With only the file given, the channel still comes from the first audio sector that belongs
    // to that file.
    const ToolRun ofFile = RunTool(*s_dir, "play " + Image() + " --file 6");
    ASSERT_EQ(ofFile.exitCode, 0) << ofFile.err;
    EXPECT_NE(ofFile.err.find("playing file 6 channel 0"), std::string::npos) << ofFile.err;
    EXPECT_TRUE(Samples(ofFile.out) == PlayerPcm(disc.otherFile));
}

TEST_F(OrvaneDiscPlayTest, CountIsTheNumberOfSectorsTheDriveReads) {
    const AdpcmDisc& disc = *s_disc;
    // Nine sectors from the interleave's start hold three of the sound's sectors.
    const ToolRun run = RunTool(*s_dir, "play " + Image() + " --file 5 --channel 0 --from " +
                                            Sector(disc.firstBlock) + " --count 9");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<int16_t> expected;
    // The three sectors lie at offsets 0, 4 and 8 of the nine read, so a count of matching sectors
    // instead of read ones would give nine parts here.
    for (size_t s = 0; s < 3; ++s) {
        const std::vector<int16_t> part = PlayerPcm(disc.sound, s);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(Samples(run.out) == expected);
    // A count of zero is valid and plays nothing, while --count without a value is a usage error
    // in the table further down.
    const ToolRun none = RunTool(*s_dir, "play " + Image() + " --file 5 --channel 0 --count 0");
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(none.out.empty());
}

TEST_F(OrvaneDiscPlayTest, CdDaPlaysTheSectorsAsTheyAre) {
    const ToolRun run = RunTool(*s_dir, "play " + Image() + " --mode cdda --from 200 --count 3");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string expected;
    for (uint32_t block = 50; block < 53; ++block) {
        const RawSector& sector = s_disc->disc.sectors[block];
        expected.append(reinterpret_cast<const char*>(sector.data()), sector.size());
    }
    EXPECT_TRUE(run.out == expected) << "the sector bytes are the little-endian samples";
}

TEST_F(OrvaneDiscPlayTest, BadOptionsAndDiscsAreRefused) {
    // The last block is size - 1, so this is the first sector number beyond the disc.
    const std::string end = std::to_string(150 + s_disc->disc.sectors.size());
    // Exit code 2 stands for a command line that is refused with the usage text, 1 for a valid one
    // that this disc cannot satisfy. 256 and 32 are the first values above a one-byte file number
    // and the channels 0 to 31.
    const struct {
        std::string arguments;
        int exitCode;
        const char* message;
    } rows[] = {
        {"--mode mpeg",          2, "Usage: orvane-disc"              },
        {"--file 256",           2, "Usage: orvane-disc"              },
        {"--channel 32",         2, "Usage: orvane-disc"              },
        {"--mode cdda --file 5", 2, "Usage: orvane-disc"              },
        {"--from -1",            2, "Usage: orvane-disc"              },
        {"--count",              2, "Usage: orvane-disc"              },
        {"--loud 1",             2, "Usage: orvane-disc"              },
        {"--from " + end,        1, "is past the end of the disc"     },
        {"--file 9",             1, "no CD-i audio sector from sector"},
    };
    for (const auto& row : rows) {
        const ToolRun run = RunTool(*s_dir, "play " + Image() + " " + row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.arguments;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << row.arguments << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << row.arguments;
    }
    const ToolRun missing = RunTool(*s_dir, "play " + Quoted(s_dir->File("none.bin")));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("does not open as a disc image"), std::string::npos);
}

// The drive model on a zlib CHD: every sector of the interleave through the player's path, each
// hunk of the CHD decompressed once, the same sound as from the raw image.
TEST_F(OrvaneDiscPlayTest, AZlibChdIsReadWithEachHunkDecompressedOnce) {
    QuietTraceLevels levels;
    CChdWriter writer = MakeCdChd(s_disc->disc, 4, 4, 1);
    const std::string path = s_dir->File("audio.chd");
    ASSERT_TRUE(writer.Write(path));
    CFileDisc image;
    ASSERT_TRUE(image.OpenImage(path.c_str(), 0));
    ASSERT_TRUE(image.IsChd());
    CRateAudio sink;
    CCdiAudio audio;
    audio.SetAudio(&sink);
    CCdiDisc drive;
    drive.SetAudio(&audio);
    drive.SetDisc(&image);
    drive.SetFile(kAdpcmDiscFile);
    // Mask 1 is bit 0, channel 0, whose sound the sink is compared with at the end.
    drive.SetChannelMask(1);
    drive.SetAudioChannelMask(1);
    drive.SetFileSelect(true);
    drive.SetAudioSelect(true);
    // Taken after the image is opened, so that hunks decompressed by the opening do not count.
    const uint64_t before = image.GetChdFile()->hunksDecompressed;
    const uint32_t first = s_disc->firstBlock;
    drive.StartTransfer(CCdiDisc::kModeCdi, static_cast<int32_t>(150 + first));
    int ticks = 0;
    // The limit of 1000 ticks ends the loop for a drive that never stops, and the checks below
    // then decide.
    while (drive.GetMode() != CCdiDisc::kModeStopped && ticks++ < 1000)
        drive.Tick();
    const uint32_t blocks = s_disc->endBlock + 1 - first;
    EXPECT_EQ(drive.GetAddress(), -1) << "stopped at the end of the file";
    // The hunks of four frames that the blocks from `first` to the end of the file touch.
    const uint64_t hunks = (s_disc->endBlock / 4) - (first / 4) + 1;
    // An exact count: a hunk decompressed again for each of its frames would exceed it. For blocks
    // 10 to 21 the hunks are 2 to 5, so 21 / 4 - 10 / 4 + 1 = 4.
    EXPECT_EQ(image.GetChdFile()->hunksDecompressed - before, hunks) << blocks << " blocks";
    EXPECT_TRUE(sink.GetSamples() == PlayerPcm(s_disc->sound));
    drive.SetDisc(nullptr);
}

} // namespace
