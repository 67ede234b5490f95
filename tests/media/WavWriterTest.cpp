// The WAVE capture writer: the header computed from the sound format, the sound kept byte for
// byte (Python's wave module reads every file), files that continue in numbered files at their
// size limit, reopened names, and failures reported once.
#include "media/capture/WavWriter.h"

#include "CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace capture_test;

namespace {

// A writer whose sound format the test chooses.
class FormatWavWriter : public CWavWriter {
  public:
    // Writes the inherited fields directly. Channels and bits are narrowed to int8_t, so values
    // above 127 would not arrive intact; the rows below stay at 16 or less.
    void Format(int channels, int rate, int bits) {
        m_channels = static_cast<int8_t>(channels);
        m_sampleRate = rate;
        m_bitsPerSample = static_cast<int8_t>(bits);
    }
};

class WavWriterTest : public ::testing::Test {
  protected:
    // The call is static, so what it clears outlives a single writer and would otherwise carry
    // over from one test to the next.
    void SetUp() override { CFileWriter::ForgetCapturePaths(); }
    // Makes frames of sound, hands them to the writer in pieces of at most piece bytes and
    // remembers them in fed. A frame comes to 4 bytes here, so 1000 frames are 4000 bytes.
    void Feed(CWavWriter& writer, size_t frames, size_t piece) {
        const std::vector<uint8_t> bytes = SoundBytes(MakeSound(frames, m_seed++));
        for (size_t at = 0; at < bytes.size(); at += piece) {
            // The last piece may be shorter: 4000 bytes in pieces of 1332 go out as 1332, 1332,
            // 1332 and 4.
            const size_t n = std::min(piece, bytes.size() - at);
            // Each GetBuffer is paired with a PutBuffer of the same length. The pointer is not
            // checked, so the copy relies on getting n writable bytes even from writers that have
            // failed or have no format.
            void* buffer = writer.GetBuffer(static_cast<int>(n));
            std::memcpy(buffer, bytes.data() + at, n);
            writer.PutBuffer(buffer, static_cast<int>(n));
        }
        // Appends whether or not the writer kept the sound. A test that compares a single file or
        // row has to clear fed before it feeds again.
        fed.insert(fed.end(), bytes.begin(), bytes.end());
    }
    ScratchDir m_dir;
    std::vector<uint8_t> fed;
    int m_seed = 0;
};

TEST_F(WavWriterTest, TheHeaderFollowsTheSoundFormat) {
    const struct {
        const char* name;
        int channels, rate, bits;
        // Rate times block size: 44100 * 4 = 176400 for the host format, 18900 * 2 = 37800 for
        // 8-bit stereo.
        uint32_t bytesPerSecond;
        // Channels times bytes per sample, so 16-bit mono and 8-bit stereo both give 2.
        uint16_t blockAlign;
    } rows[] = {
        {"the host format", 2, 44100, 16, 176400, 4},
        {"mono",            1, 22050, 16, 44100,  2},
        {"8-bit stereo",    2, 18900, 8,  37800,  2},
    };
    for (const auto& row : rows) {
        const std::string path = m_dir.Path(std::string(row.name) + ".wav");
        FormatWavWriter writer;
        writer.SetFileName(path.c_str(), nullptr);
        // The format has to be in place before the first sound arrives, because the header is
        // checked against it.
        writer.Format(row.channels, row.rate, row.bits);
        fed.clear();
        // The same 4000 bytes serve each row, since the writer keeps bytes and does not convert
        // them. Pieces of 1332 bytes are whole sample frames for block sizes of both 4 and 2.
        Feed(writer, 1000, 333 * 4);
        writer.Close();
        const std::vector<uint8_t> bytes = ReadBytes(path);
        // An assertion, because the checks below read at fixed offsets within the 44 header bytes.
        ASSERT_EQ(bytes.size(), 44 + fed.size()) << row.name;
        EXPECT_EQ(Text4(bytes, 0), "RIFF");
        // The RIFF size leaves out its own tag and size field: a file of 4044 bytes says 4036,
        // while the data chunk says 4000.
        EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8) << row.name;
        EXPECT_EQ(Text4(bytes, 8), "WAVE");
        EXPECT_EQ(Text4(bytes, 12), "fmt ");
        EXPECT_EQ(Le32(bytes, 16), 16u);
        // Format tag 1 is uncompressed PCM, which goes with the 16-byte fmt chunk checked above.
        EXPECT_EQ(Le16(bytes, 20), 1);
        EXPECT_EQ(Le16(bytes, 22), row.channels) << row.name;
        EXPECT_EQ(Le32(bytes, 24), static_cast<uint32_t>(row.rate)) << row.name;
        EXPECT_EQ(Le32(bytes, 28), row.bytesPerSecond) << row.name;
        EXPECT_EQ(Le16(bytes, 32), row.blockAlign) << row.name;
        EXPECT_EQ(Le16(bytes, 34), row.bits) << row.name;
        EXPECT_EQ(Text4(bytes, 36), "data");
        EXPECT_EQ(Le32(bytes, 40), fed.size()) << row.name;
        EXPECT_TRUE(std::equal(fed.begin(), fed.end(), bytes.begin() + 44)) << row.name;
        // A second opinion from an independent reader, skipped where Python is not installed.
        if (HasProgram("python3")) {
            const WaveRead read = PythonWave(path, m_dir.Path("frames.raw"));
            EXPECT_EQ(read.channels, row.channels) << row.name;
            EXPECT_EQ(read.width, row.bits / 8) << row.name;
            EXPECT_EQ(read.rate, row.rate) << row.name;
            EXPECT_TRUE(read.frames == fed) << row.name;
        }
    }
}

TEST_F(WavWriterTest, AFullFileContinuesInANumberedOne) {
    CapturedMessages messages(2);
    const std::string path = m_dir.Path("long.wav");
    CWavWriter writer;
    writer.SetFileName(path.c_str(), nullptr);
    // The limit counts the header too. The 2 bytes beyond 4000 cannot hold a 4-byte frame, so the
    // file closes at 4000 bytes of sound.
    writer.SetMaxFileBytes(44 + 4002); // room for 1000 whole sample frames
    // Pieces of 1234 bytes do not line up with the limit: the fourth covers bytes 3702 to 4936, so
    // the writer has to split it between two files.
    Feed(writer, 2500, 1234);
    writer.Close();
    const std::vector<std::string> names = {"long.wav", "long-1.wav", "long-2.wav"};
    // 2500 frames are 10000 bytes: two full files and the remaining 2000.
    const std::vector<size_t> sizes = {4000, 4000, 2000};
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::vector<uint8_t> bytes = ReadBytes(m_dir.Path(names[i]));
        ASSERT_EQ(bytes.size(), 44 + sizes[i]) << names[i];
        EXPECT_EQ(Le32(bytes, 40), sizes[i]) << names[i];
        // Joining the files without their headers shows that nothing is lost, repeated or
        // reordered at the seams.
        joined.insert(joined.end(), bytes.begin() + 44, bytes.end());
        if (HasProgram("python3")) {
            EXPECT_TRUE(PythonWave(m_dir.Path(names[i]), m_dir.Path("f.raw")).ok) << names[i];
        }
    }
    EXPECT_TRUE(joined == fed);
    EXPECT_FALSE(m_dir.Exists("long-3.wav"));
    EXPECT_NE(messages.Text().find("WAVE file " + path + " is full; the sound continues in " +
                                   m_dir.Path("long-1.wav")),
              std::string::npos)
        << messages.Text();
}

TEST_F(WavWriterTest, AReopenedNameNeverReplacesTheFinishedFile) {
    CapturedMessages messages(2);
    const std::string path = m_dir.Path("take.wav");
    CWavWriter writer;
    writer.SetFileName(path.c_str(), nullptr);
    Feed(writer, 100, 400);
    // Kept aside because fed is cleared for the second take. The takes differ in length, 400 and
    // 200 bytes, so a mix-up of the files would show in their sizes.
    const std::vector<uint8_t> first = fed;
    // Sound of another format finishes the file; the host format again starts a new one.
    CAudio other;
    other.SetFormat(CAudio::kFormatOther);
    // No data and length 0: the call brings nothing but the change of format, and that alone
    // closes the file.
    writer.WriteFromAudio(&other, nullptr, 0);
    EXPECT_FALSE(writer.IsFileOpen());
    CAudio host;
    host.SetFormat(CAudio::kFormatPcm);
    writer.WriteFromAudio(&host, nullptr, 0);
    fed.clear();
    Feed(writer, 50, 400);
    writer.Close();
    EXPECT_EQ(ReadBytes(path).size(), 44 + first.size());
    EXPECT_EQ(ReadBytes(m_dir.Path("take-1.wav")).size(), 44 + fed.size());
    EXPECT_NE(messages.Text().find("writing " + m_dir.Path("take-1.wav")), std::string::npos);
}

TEST_F(WavWriterTest, FailuresAreReportedOnceAndStopTheWriter) {
    CapturedMessages messages(2);
    // A directory already holds the name, so creating the file must fail.
    m_dir.MakeDir("taken.wav");
    CWavWriter writer;
    writer.SetFileName(m_dir.Path("taken.wav").c_str(), nullptr);
    // 400 bytes in pieces of 100 give the writer four chances to repeat its message.
    Feed(writer, 100, 100);
    EXPECT_TRUE(writer.HasFailed());
    const std::string expected = "Cannot create WAVE file " + m_dir.Path("taken.wav");
    const std::string text = messages.Text();
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // First and last occurrence at the same place means the message came exactly once.
    EXPECT_EQ(text.find(expected), text.rfind(expected));
#ifdef __linux__
    // A full disk: the write fails, the writer reports it with the file's name and stops.
    CapturedMessages full(2);
    CWavWriter disk;
    // This Linux device can be opened, but writes to it fail for lack of space, so the error comes
    // from writing and not from creating.
    disk.SetFileName("/dev/full", nullptr);
    Feed(disk, 40000, 40000);
    // More sound after the failure, and then Close, must not bring a second message.
    Feed(disk, 40000, 40000);
    disk.Close();
    EXPECT_TRUE(disk.HasFailed());
    const std::string fullText = full.Text();
    EXPECT_NE(fullText.find("Cannot write WAVE file /dev/full: "), std::string::npos) << fullText;
    EXPECT_EQ(fullText.find("Cannot write"), fullText.rfind("Cannot write")) << fullText;
#endif
}

TEST_F(WavWriterTest, NoNameOrNoFormatWritesNothing) {
    CapturedMessages messages(2);
    CWavWriter unnamed;
    unnamed.SetFileName("", nullptr);
    Feed(unnamed, 100, 400);
    EXPECT_FALSE(unnamed.IsFileOpen());
    EXPECT_FALSE(unnamed.HasFailed());
    CWavWriter formatless;
    formatless.SetFileName(m_dir.Path("none.wav").c_str(), nullptr);
    formatless.SetFormat(CAudio::kFormatNone);
    Feed(formatless, 100, 400);
    // Setting a name does not create the file by itself; without a usable format, even sound
    // leaves the disk untouched.
    EXPECT_FALSE(m_dir.Exists("none.wav"));
    EXPECT_EQ(messages.Text(), "");
}

} // namespace
