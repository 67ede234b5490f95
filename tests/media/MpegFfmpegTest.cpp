// orvane-mpeg against ffmpeg on streams that ffmpeg and twolame make here from synthetic
// sources: MPEG-1 video in a matrix of sizes, rates, picture structures, matrices, motion and
// quantisers (same pictures in the same order, every plane at least 55 dB from ffmpeg's
// "simple" IDCT decode, intra-only pictures within 1), and layer II audio through all four
// allocation tables with CRCs (the same samples within 1 LSB of ffmpeg's float decoder).
#include "MpegTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The quotes are part of the command, so a tool path with spaces reaches the shell as one word.
const std::string kTool = std::string("\"") + ORVANE_MPEG_TOOL + "\"";

// One row describes both the stream to encode and what to expect of it: the picture count, the
// rate code and whether the tight intra-only limit applies.
struct VideoCase {
    const char* name;
    int width;
    int height;
    const char* rate; // -r
    int frames;
    // Used as a printf format with the size as its one argument, so it must hold a single %s and
    // no other conversion.
    const char* source; // lavfi graph; %s stands for the size
    const char* options;
    int rateCode; // expected in the sequence header
    bool intraOnly;
};

// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const VideoCase& c, std::ostream* out) { *out << c.name; }

class MpegVideoFfmpegTest : public ::testing::TestWithParam<VideoCase> {};

// Encodes a synthetic clip, closes it with an end code, decodes that same file with the tool and
// with ffmpeg, and compares the raw planes byte by byte. It relies on both outputs having the same
// layout: Y, Cb and Cr at picture size, one picture after another.
TEST_P(MpegVideoFfmpegTest, PicturesMatchFfmpeg) {
    REQUIRE_PROGRAM("ffmpeg");
    const VideoCase& c = GetParam();
    TestFolder folder;
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    char graph[256];
    std::snprintf(graph, sizeof graph, c.source, size.c_str());
    const std::string stream = folder.File("in.m1v");
    std::string output;
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i \"" + std::string(graph) + "\" -r " +
                             c.rate + " -frames:v " + std::to_string(c.frames) +
                             " -c:v mpeg1video " + c.options + " -f mpeg1video \"" + stream + "\"",
                         &output),
              0)
        << output;
    // ffmpeg's elementary streams stop without a sequence end code; complete ones end with it.
    std::vector<uint8_t> bytes = ReadBytes(stream);
    // The fixed part of a sequence header is 12 bytes: the start code 00 00 01 B3, then 24 bits of
    // width and height in bytes 4 to 6. Byte 7 holds the aspect code in its high half and the rate
    // code in its low half, so 25 pictures a second must read as 3.
    ASSERT_GT(bytes.size(), 12u);
    ASSERT_EQ(bytes[3], 0xB3);
    EXPECT_EQ(bytes[7] & 15, c.rateCode) << "ffmpeg's picture rate code";
    bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0xB7});
    ASSERT_TRUE(WriteBytes(stream, bytes));
    const std::string ours = folder.File("ours.yuv");
    const std::string theirs = folder.File("theirs.yuv");
    ASSERT_EQ(RunCommand(kTool + " video \"" + stream + "\" --yuv > \"" + ours + "\"", &output), 0)
        << output;
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the timing, which
    // would break the comparison by index.
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -idct simple -i \"" + stream +
                             "\" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p \"" + theirs +
                             "\"",
                         &output),
              0)
        << output;
    const std::vector<uint8_t> a = ReadBytes(ours);
    const std::vector<uint8_t> b = ReadBytes(theirs);
    // Chroma is halved with rounding up. A 200x120 picture has 24000 luma bytes and two planes of
    // 100 * 60 = 6000, so 36000 in all; the planes have picture size, not the size rounded up to
    // whole macroblocks.
    const size_t chromaWidth = static_cast<size_t>((c.width + 1) / 2);
    const size_t chromaHeight = static_cast<size_t>((c.height + 1) / 2);
    const size_t planes[3] = {static_cast<size_t>(c.width) * c.height, chromaWidth * chromaHeight,
                              chromaWidth * chromaHeight};
    const size_t frameBytes = planes[0] + planes[1] + planes[2];
    // Both sizes are checked before the loop, which indexes the two buffers with the same offset
    // and has no bounds check of its own.
    ASSERT_EQ(b.size(), frameBytes * c.frames) << "ffmpeg's picture count";
    ASSERT_EQ(a.size(), b.size()) << "picture count: " << a.size() / frameBytes;
    // 1000 stands for identical planes, where the PSNR formula would divide by zero.
    double worstPsnr = 1000;
    int worstDifference = 0;
    for (int frame = 0; frame < c.frames; ++frame) {
        size_t at = frameBytes * frame;
        for (int plane = 0; plane < 3; ++plane) {
            double squared = 0;
            // Squares are summed for one plane at a time, so a fault in a small chroma plane isn't
            // averaged away by the luma. The largest single difference is kept over the whole
            // clip.
            for (size_t i = at; i < at + planes[plane]; ++i) {
                const int d = a[i] - b[i];
                squared += d * d;
                worstDifference = std::max(worstDifference, std::abs(d));
            }
            const double psnr =
                squared == 0 ? 1000 : 10 * std::log10(255.0 * 255.0 * planes[plane] / squared);
            // 55 dB is a mean squared error of about 0.2, roughly one sample in five being off by
            // one.
            EXPECT_GE(psnr, 55.0) << "picture " << frame << " plane " << plane;
            worstPsnr = std::min(worstPsnr, psnr);
            at += planes[plane];
        }
    }
    // Only intra pictures get the limit of 1. Predicted pictures build on decoded ones, so small
    // IDCT differences can add up from picture to picture.
    if (c.intraOnly) {
        EXPECT_LE(worstDifference, 1);
    }
    // Goes into the test report, so the margin above 55 dB can be seen even when the test passes.
    RecordProperty("worst_psnr", std::to_string(worstPsnr));
}

// testsrc2 moves; scrolled, it moves fast; smptebars stands still.
constexpr const char* kMoving = "testsrc2=size=%s";
// The scroll speeds are fractions of the picture size per picture. At 176x144 this is about 7
// pixels across and 3.6 down each time, on top of the motion in the pattern itself.
constexpr const char* kFast = "testsrc2=size=%s,scroll=horizontal=0.04:vertical=0.025";
constexpr const char* kStill = "smptebars=size=%s";

// The larger pictures vary structure, matrices, motion and the two ends of the quantiser scale.
// The Rate rows are tiny clips that differ only in -r and together cover rate codes 1 to 8. The
// names become test names, so they must be unique and use only letters, digits and underscores.
const VideoCase kVideoCases[] = {
    {"QcifIPB",              176, 144, "25",         12, kMoving, "-g 6 -bf 2 -q:v 4",               3, false},
    {"NotMacroblockAligned", 200, 120, "25",         10, kMoving, "-g 6 -bf 2 -q:v 5",               3, false},
    {"Cif",                  352, 288, "25",         6,  kMoving, "-g 12 -bf 2 -q:v 6",              3, false},
    {"IntraOnly",            176, 144, "25",         5,  kMoving, "-g 1 -q:v 3",                     3, true },
    {"POnly",                176, 144, "25",         10, kMoving, "-g 12 -bf 0 -q:v 4",              3, false},
    {"CustomMatrices",       176, 144, "25",         8,  kMoving,
     "-g 4 -bf 1 -q:v 4 -intra_matrix "
     "8,12,14,17,20,24,28,32,12,14,17,20,24,28,32,36,14,17,20,24,28,32,36,40,17,20,24,28,32,36,"
     "40,44,20,24,28,32,36,40,44,48,24,28,32,36,40,44,48,52,28,32,36,40,44,48,52,56,32,36,40,44,"
     "48,52,56,60 -inter_matrix "
     "16,18,20,22,24,26,28,30,18,20,22,24,26,28,30,32,20,22,24,26,28,30,32,34,22,24,26,28,30,32,"
     "34,36,24,26,28,30,32,34,36,38,26,28,30,32,34,36,38,40,28,30,32,34,36,38,40,42,30,32,34,36,"
     "38,40,42,44",                                                                                  3, false},
    {"HighMotion",           176, 144, "25",         10, kFast,   "-g 10 -bf 2 -q:v 4 -me_range 60", 3, false},
    {"Static",               176, 144, "25",         8,  kStill,  "-g 8 -bf 2 -q:v 4",               3, false},
    {"LowQuantiser",         176, 144, "25",         4,  kMoving, "-g 4 -bf 1 -q:v 1",               3, false},
    {"HighQuantiser",        176, 144, "25",         8,  kFast,   "-g 8 -bf 2 -q:v 31",              3, false},
    {"Rate1",                64,  48,  "24000/1001", 4,  kMoving, "-g 4 -bf 1",                      1, false},
    {"Rate2",                64,  48,  "24",         4,  kMoving, "-g 4 -bf 1",                      2, false},
    {"Rate3",                64,  48,  "25",         4,  kMoving, "-g 4 -bf 1",                      3, false},
    {"Rate4",                64,  48,  "30000/1001", 4,  kMoving, "-g 4 -bf 1",                      4, false},
    {"Rate5",                64,  48,  "30",         4,  kMoving, "-g 4 -bf 1",                      5, false},
    {"Rate6",                64,  48,  "50",         4,  kMoving, "-g 4 -bf 1",                      6, false},
    {"Rate7",                64,  48,  "60000/1001", 4,  kMoving, "-g 4 -bf 1",                      7, false},
    {"Rate8",                64,  48,  "60",         4,  kMoving, "-g 4 -bf 1",                      8, false},
};

INSTANTIATE_TEST_SUITE_P(Streams, MpegVideoFfmpegTest, ::testing::ValuesIn(kVideoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Rate, channels and bitrate go straight to twolame, and between them they decide which allocation
// table the stream uses.
struct AudioCase {
    const char* name;
    int rate;
    int channels;
    int bitrate; // total kbit/s
    char mode;   // twolame's: s stereo, j joint, d dual, m mono
    const char* extra;
};

void PrintTo(const AudioCase& c, std::ostream* out) { *out << c.name; }

class MpegAudioFfmpegTest : public ::testing::TestWithParam<AudioCase> {};

// Makes sine tones with ffmpeg, encodes them with twolame, and decodes the result with the tool
// and with ffmpeg's float decoder. The tool reads the bare layer II stream, while ffmpeg reads the
// same bytes inside a WAVE file.
TEST_P(MpegAudioFfmpegTest, SamplesMatchFfmpeg) {
    REQUIRE_PROGRAM("ffmpeg");
    REQUIRE_PROGRAM("twolame");
    const AudioCase& c = GetParam();
    TestFolder folder;
    const std::string rate = std::to_string(c.rate);
    const std::string pcm = folder.File("in.raw");
    std::string output;
    // In stereo each channel gets its own tone, 440 and 1250 Hz, so swapped or mixed channels
    // would show up in the comparison.
    const std::string source = c.channels == 1
                                   ? "-f lavfi -i sine=frequency=440:sample_rate=" + rate
                                   : "-f lavfi -i sine=frequency=440:sample_rate=" + rate +
                                         " -f lavfi -i sine=frequency=1250:sample_rate=" + rate +
                                         " -filter_complex amerge=inputs=2";
    ASSERT_EQ(
        RunCommand("ffmpeg -v error -y " + source + " -t 0.3 -f s16le \"" + pcm + "\"", &output), 0)
        << output;
    const std::string stream = folder.File("in.mp2");
    // The input is headerless PCM, so the rate and the channel count must be given by hand and
    // match what ffmpeg wrote. -p adds the CRC that is checked for below.
    ASSERT_EQ(RunCommand("twolame --quiet -r -s " + rate + " -N " + std::to_string(c.channels) +
                             " -b " + std::to_string(c.bitrate) + " -m " + c.mode + " -p " +
                             c.extra + " \"" + pcm + "\" \"" + stream + "\"",
                         &output),
              0)
        << output;
    const std::vector<uint8_t> bytes = ReadBytes(stream);
    ASSERT_GT(bytes.size(), 4u);
    // The three low bits are the layer code and the protection bit. Layer II is 10, and a
    // protection bit of 0 means that a CRC follows, which gives 4.
    ASSERT_EQ(bytes[1] & 0x07, 0x04) << "layer II with CRC";
    const std::string wave = folder.File("in.wav");
    ASSERT_TRUE(WriteBytes(wave, WrapMpegAudioInWave(bytes, c.rate, c.channels)));
    const std::string ours = folder.File("ours.raw");
    const std::string theirs = folder.File("theirs.raw");
    ASSERT_EQ(RunCommand(kTool + " audio \"" + stream + "\" > \"" + ours + "\"", &output), 0)
        << output;
    // Names the decoder outright, so the reference doesn't depend on which MPEG audio decoder
    // ffmpeg would pick by itself.
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -c:a mp2float -i \"" + wave + "\" -f s16le \"" +
                             theirs + "\"",
                         &output),
              0)
        << output;
    const std::vector<int16_t> a = Samples(ReadBytes(ours));
    const std::vector<int16_t> b = Samples(ReadBytes(theirs));
    ASSERT_FALSE(b.empty());
    // The tool writes two channels even for a mono stream, where ffmpeg writes one, so its output
    // has twice as many samples.
    ASSERT_EQ(a.size(), b.size() * (c.channels == 1 ? 2 : 1)) << "same length";
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // In mono both samples of a pair are held against the same reference: a[6] and a[7]
        // against b[3].
        const int reference = c.channels == 1 ? b[i / 2] : b[i];
        worst = std::max(worst, std::abs(a[i] - reference));
    }
    EXPECT_LE(worst, 1);
    RecordProperty("worst_difference", std::to_string(worst));
}

// Tables by the bitrate per channel and the sampling frequency: B.2a 27 subbands, B.2b 30,
// B.2c 8, B.2d 12.
const AudioCase kAudioCases[] = {
    {"B2a_48kHzStereo", 48000, 2, 128, 's', ""  },
    {"B2a_44kHzJoint",  44100, 2, 160, 'j', "-d"},
    {"B2b_44kHzStereo", 44100, 2, 192, 's', ""  },
    {"B2b_32kHzDual",   32000, 2, 256, 'd', ""  },
    {"B2c_48kHzStereo", 48000, 2, 96,  's', ""  },
    {"B2c_44kHzMono",   44100, 1, 48,  'm', "-d"},
    {"B2d_32kHzJoint",  32000, 2, 64,  'j', ""  },
    {"B2d_32kHzMono",   32000, 1, 32,  'm', ""  },
};

// Names each test after its row instead of its index, so a failing case can be recognised and
// filtered by name.
INSTANTIATE_TEST_SUITE_P(Streams, MpegAudioFfmpegTest, ::testing::ValuesIn(kAudioCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
