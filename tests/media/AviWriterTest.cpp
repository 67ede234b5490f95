// The AVI capture writer: movies from whole frames and host sound as the window hands them over,
// the sound balance and the silence that makes up lagging sound, write rates and scales, frames
// whose size changes, sound-only movies, failures reported once, and movies that continue in a
// numbered file when the indexes are full. The RIFF walker and ffmpeg read every movie.
#include "media/capture/AviWriter.h"

#include "CaptureTestSupport.h"
#include "RiffWalker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace capture_test;

namespace {

// Plays the part of the window: Frame and Sound make test data, hand it to the writer and remember
// what a movie should contain.
class AviWriterTest : public ::testing::Test {
  protected:
    // Written paths are remembered for the whole run, and a path met again gets a numbered name.
    // Forgetting them keeps one test from changing the file names of the next.
    void SetUp() override { CFileWriter::ForgetCapturePaths(); }

    // One frame of the source, top row first.
    void Frame(CAviWriter& writer, int width, int height, int rate = 50) {
        std::vector<uint8_t> frame = MakeFrame(width, height, 3 * width, m_frames++);
        // Must be asked before PutFrame, because handing the frame over moves the writer on to the
        // next one. Frames that are not due are still passed in, and the writer has to drop them
        // itself.
        if (writer.IsFrameDue())
            due.insert(due.end(), frame.begin(), frame.end());
        writer.PutFrame(CVideo::kFormatBgr24, rate, width, height, 3 * width, frame.data());
    }
    void Sound(CAviWriter& writer, size_t frames) {
        const std::vector<int16_t> sound = MakeSound(frames, m_sounds++);
        // The length is in bytes: 882 sample frames are 1764 values and 3528 bytes.
        writer.WriteFromAudio(&m_host, sound.data(), static_cast<int>(sound.size() * 2));
        fed.insert(fed.end(), sound.begin(), sound.end());
    }

    ScratchDir m_dir;
    CAudio m_host;
    std::vector<uint8_t> due; // the frames the writer was due to keep
    std::vector<int16_t> fed; // the sound handed over
    int m_frames = 0;
    int m_sounds = 0;

  public:
    // The writer gets sound as a host, a pointer and a byte count, so the host needs its format
    // before the first Sound call.
    AviWriterTest() { m_host.SetFormat(CAudio::kFormatPcm); }
};

// A field of the first stream header, whose data begins at 108.
uint32_t VideoStrhField(const std::vector<uint8_t>& bytes, int at) {
    return Le32(bytes, 108 + static_cast<size_t>(at));
}

TEST_F(AviWriterTest, KeepsEverySecondFrameAndItsSoundAtHalfTheSourceRate) {
    const std::string path = m_dir.Path("movie.avi");
    CAviWriter writer;
    writer.SetFileName(path.c_str(), nullptr);
    writer.SetWriteRate(25);
    // 50 source frames a second, a sound buffer of 882 samples (a fiftieth) with each.
    for (int k = 0; k < 40; ++k) {
        // Sound comes before the frame in each round, so the first buffer arrives while no movie
        // is open yet.
        Sound(writer, 882);
        Frame(writer, 40, 30);
    }
    writer.InvokeClose();
    EXPECT_FALSE(writer.IsMovieOpen());
    EXPECT_FALSE(writer.HasFailed());

    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    EXPECT_EQ(walker.AvihTotalFrames(), 20u);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_EQ(Le32(bytes, 32), 40000u);        // 25 frames a second
    EXPECT_EQ(VideoStrhField(bytes, 20), 2u);  // scale: every second source frame
    EXPECT_EQ(VideoStrhField(bytes, 24), 50u); // rate
    // The sound before the first frame waited for the movie and was dropped; the first frame
    // had none yet and got a frame's time of silence.
    EXPECT_EQ(walker.StreamLength(1), 1764u + 39 * 882);
    if (HasFfmpeg()) {
        ExpectFfmpegAccepts(path);
        EXPECT_EQ(FfprobeFrameCount(path), 20);
        EXPECT_TRUE(FfmpegExtract(path, true, m_dir.Path("f.raw")) == due);
        // Builds the same in interleaved values, hence the factors of 2: silence for one movie
        // frame, then the fed sound without its first buffer.
        std::vector<int16_t> expected(2 * 1764, 0);
        expected.insert(expected.end(), fed.begin() + 2 * 882, fed.end());
        const std::vector<uint8_t> sound = FfmpegExtract(path, false, m_dir.Path("s.raw"));
        const std::vector<uint8_t> expectedBytes = SoundBytes(expected);
        // Readers may return more than was fed, because sound chunks are filled up with zeros. The
        // fed part has to match exactly and whatever follows has to be silent.
        ASSERT_GE(sound.size(), expectedBytes.size());
        EXPECT_TRUE(std::equal(expectedBytes.begin(), expectedBytes.end(), sound.begin()));
        for (size_t i = expectedBytes.size(); i < sound.size(); ++i)
            ASSERT_EQ(sound[i], 0) << i;
    }
}

TEST_F(AviWriterTest, LaggingSoundIsMadeUpWithSilenceAndLeadingSoundKept) {
    CAviWriter writer;
    writer.SetFileName(m_dir.Path("balance.avi").c_str(), nullptr);
    // The balance is the stored sound minus the time of the kept frames, in samples. At 25 frames
    // a second each frame takes 44100 / 25 = 1764 from it.
    Frame(writer, 16, 8, 25); // opens the movie: no sound yet, 1764 samples of silence
    EXPECT_EQ(writer.GetSoundBalance(), 0);
    Sound(writer, 1000);
    EXPECT_EQ(writer.GetSoundBalance(), 1000);
    Frame(writer, 16, 8, 25); // 764 samples of silence first
    EXPECT_EQ(writer.GetSoundBalance(), 0);
    Sound(writer, 5000);
    Frame(writer, 16, 8, 25);
    // Sound that runs ahead is neither cut nor padded: the surplus of 3236 samples carries over to
    // later frames.
    EXPECT_EQ(writer.GetSoundBalance(), 5000 - 1764);
    writer.InvokeClose();
    riff::Walker walker(m_dir.Path("balance.avi"));
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    EXPECT_EQ(walker.StreamLength(1), 1764u + 1000 + 764 + 5000);
    if (HasFfmpeg()) {
        // Follows the order of the calls: 1764 of silence, the first 1000 samples, 764 of silence
        // before the second frame, then the 5000 samples, 8528 in all.
        std::vector<int16_t> expected(2 * 1764, 0);
        expected.insert(expected.end(), fed.begin(), fed.begin() + 2 * 1000);
        expected.insert(expected.end(), 2 * 764, 0);
        expected.insert(expected.end(), fed.begin() + 2 * 1000, fed.end());
        const std::vector<uint8_t> expectedBytes = SoundBytes(expected);
        const std::vector<uint8_t> sound =
            FfmpegExtract(m_dir.Path("balance.avi"), false, m_dir.Path("s.raw"));
        ASSERT_GE(sound.size(), expectedBytes.size());
        EXPECT_TRUE(std::equal(expectedBytes.begin(), expectedBytes.end(), sound.begin()));
    }
}

TEST_F(AviWriterTest, AScaleOfTwoHalvesTheMovie) {
    const std::string path = m_dir.Path("half.avi");
    CAviWriter writer;
    writer.SetFileName(path.c_str(), nullptr);
    writer.SetWriteScale(2);
    std::vector<uint8_t> frame = MakeFrame(768, 560, 2304, 5);
    // The full-size picture is handed over with its own pitch of 2304 bytes; the writer does the
    // scaling.
    writer.PutFrame(CVideo::kFormatBgr24, 25, 768, 560, 2304, frame.data());
    writer.InvokeClose();
    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    const std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_EQ(Le32(bytes, 64), 384u);
    EXPECT_EQ(Le32(bytes, 68), 280u);
    const std::vector<riff::DataChunk> frames = walker.ChunksWithId(riff::FourCc("00db"));
    ASSERT_EQ(frames.size(), 1u);
    // A scaled row is 384 * 3 = 1152 bytes, already a multiple of 4, so no padding enters the
    // size.
    EXPECT_EQ(frames[0].size, 384u * 3 * 280);
    // File rows count from the bottom: file row 0 is movie row 279, which shows picture row 559;
    // file row 279 is movie row 0, picture row 0.
    const std::vector<uint8_t> data = walker.ReadData(frames[0].position + 8, frames[0].size);
    // Reads the first of a pixel's three bytes. The positions show that scaling maps both ends
    // onto the picture's ends: movie column 5 shows 10, but column 383 shows 767, where plain
    // doubling would give 766. In the same way movie row 278 shows row 557.
    const auto picture = [&](int row, int column) { return frame[row * 2304 + 3 * column]; };
    EXPECT_EQ(data[0], picture(559, 0));
    EXPECT_EQ(data[3 * 5], picture(559, 10));
    EXPECT_EQ(data[1152 * 1], picture(557, 0));
    EXPECT_EQ(data[1152 * 279 + 3 * 383], picture(0, 767));
}

TEST_F(AviWriterTest, ANewFrameSizeStartsANumberedMovie) {
    CapturedMessages messages(2);
    const std::string path = m_dir.Path("movie.avi");
    CAviWriter writer;
    writer.SetFileName(path.c_str(), nullptr);
    writer.SetWriteSound(false);
    for (int k = 0; k < 3; ++k)
        Frame(writer, 16, 8);
    // The wider frame cannot go into the open movie, whose header fixes the size. The writer
    // closes it and opens its name again, and since that path was already written the second movie
    // gets -1.
    for (int k = 0; k < 2; ++k)
        Frame(writer, 24, 8);
    writer.InvokeClose();
    riff::Walker first(path);
    riff::Walker second(m_dir.Path("movie-1.avi"));
    ASSERT_TRUE(first.Faults().empty()) << first.FaultText();
    ASSERT_TRUE(second.Faults().empty()) << second.FaultText();
    EXPECT_EQ(first.AvihTotalFrames(), 3u);
    EXPECT_EQ(second.AvihTotalFrames(), 2u);
    EXPECT_EQ(first.AvihStreams(), 1u); // no sound stream
    EXPECT_NE(messages.Text().find("was already written in this run; writing " +
                                   m_dir.Path("movie-1.avi")),
              std::string::npos)
        << messages.Text();
}

TEST_F(AviWriterTest, WithoutPicturesTheMovieHoldsAllItsSound) {
    const std::string path = m_dir.Path("sound.avi");
    CAviWriter writer;
    writer.SetFileName(path.c_str(), nullptr);
    writer.SetWriteVideo(false);
    // 500 buffers of 441 samples are 220500 samples. No frame is needed to open the movie when
    // pictures are off, so even the first buffer has to be in it.
    for (int k = 0; k < 500; ++k) // five seconds, more than the sound buffer
        Sound(writer, 441);
    Frame(writer, 16, 8); // pictures are off: no frame is stored
    writer.InvokeClose();
    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    EXPECT_EQ(walker.AvihStreams(), 1u);
    EXPECT_EQ(walker.StreamLength(0), 500u * 441);
    if (HasFfmpeg()) {
        ExpectFfmpegAccepts(path);
        // An exact comparison, unlike in the tests with pictures: no silence is added at the start
        // or the end.
        EXPECT_TRUE(FfmpegExtract(path, false, m_dir.Path("s.raw")) == SoundBytes(fed));
    }
}

TEST_F(AviWriterTest, SoundBeforeTheFirstFrameWaitsForTheMoviesSize) {
    CapturedMessages messages(2);
    const std::string path = m_dir.Path("late.avi");
    CAviWriter writer;
    writer.SetFileName(path.c_str(), nullptr);
    Sound(writer, 882);
    // The header needs the picture's size, so with pictures on, sound alone neither opens the
    // movie nor creates the file.
    EXPECT_FALSE(writer.IsMovieOpen());
    EXPECT_FALSE(m_dir.Exists("late.avi"));
    Frame(writer, 16, 8, 25);
    EXPECT_TRUE(writer.IsMovieOpen());
    EXPECT_EQ(messages.Text(), "");
}

TEST_F(AviWriterTest, ASourceWithoutARateIsLabelled25FramesASecond) {
    CapturedMessages messages(2);
    const std::string path = m_dir.Path("norate.avi");
    CAviWriter writer;
    writer.SetFileName(path.c_str(), nullptr);
    Frame(writer, 16, 8, 0);
    // One frame's time at the assumed 25 frames a second, so the second frame needs no silence.
    // With the 1764 samples of silence from the first frame the stream has 3528.
    Sound(writer, 1764);
    Frame(writer, 16, 8, 0);
    writer.InvokeClose();
    EXPECT_NE(messages.Text().find("No frame rate for AVI file " + path +
                                   "; it is labelled 25 frames a second"),
              std::string::npos)
        << messages.Text();
    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    EXPECT_EQ(Le32(ReadBytes(path), 32), 40000u);
    EXPECT_EQ(walker.StreamLength(1), 2u * 1764);
}

TEST_F(AviWriterTest, AFailureIsReportedOnceAndStopsTheWriter) {
    CapturedMessages messages(2);
    // A directory under the movie's name makes the creation fail at the first frame.
    m_dir.MakeDir("taken.avi");
    CAviWriter writer;
    writer.SetFileName(m_dir.Path("taken.avi").c_str(), nullptr);
    for (int k = 0; k < 5; ++k) {
        Sound(writer, 882);
        Frame(writer, 16, 8);
    }
    EXPECT_TRUE(writer.HasFailed());
    const std::string text = messages.Text();
    const std::string expected =
        "Cannot create AVI file " + m_dir.Path("taken.avi") + ": unable to open file";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // The first and the last match are at the same place, so the message appears once although
    // four more frames followed the failure.
    EXPECT_EQ(text.find(expected), text.rfind(expected)) << text;
}

TEST_F(AviWriterTest, AnEmptyNameWritesNothingSilently) {
    CapturedMessages messages(2);
    CAviWriter writer;
    writer.SetFileName("", nullptr);
    Sound(writer, 882);
    Frame(writer, 16, 8);
    EXPECT_FALSE(writer.IsMovieOpen());
    EXPECT_FALSE(writer.HasFailed());
    EXPECT_EQ(messages.Text(), "");
}

TEST_F(AviWriterTest, AFullMovieContinuesInANumberedFile) {
    CapturedMessages messages(2);
    const std::string path = m_dir.Path("long.avi");
    AviLimits limits;
    limits.riffBytes = 150000;
    limits.indexSpan = 65536;
    // 8 entries of 65536 bytes list 524288 bytes. The 120 frames with their sound need about 120 *
    // (1544 + 7064) = 1032960, so one file cannot hold them.
    limits.superIndexEntries = 8; // 512 KiB of chunks a file
    CAviWriter writer;
    writer.SetFileName(path.c_str(), nullptr);
    writer.SetLimits(limits);
    for (int k = 0; k < 120; ++k) {
        Sound(writer, 1764);
        Frame(writer, 32, 16, 25);
    }
    writer.InvokeClose();
    EXPECT_FALSE(writer.HasFailed());
    EXPECT_NE(messages.Text().find("AVI file " + path + " is full; the movie continues in " +
                                   m_dir.Path("long-1.avi")),
              std::string::npos)
        << messages.Text();
    uint32_t frames = 0;
    int files = 0;
    std::vector<uint8_t> decoded;
    // Walks through long.avi, long-1.avi, long-2.avi and so on, and stops at the first name that
    // does not exist, which relies on numbers without gaps.
    for (int n = 0;; ++n) {
        const std::string name = n == 0 ? "long.avi" : "long-" + std::to_string(n) + ".avi";
        if (!m_dir.Exists(name))
            break;
        ++files;
        riff::Walker walker(m_dir.Path(name));
        ASSERT_TRUE(walker.Faults().empty()) << name << ": " << walker.FaultText();
        EXPECT_LE(walker.StreamIndexes()[0].standardIndexes, 8u) << name;
        frames += walker.AvihTotalFrames();
        if (HasFfmpeg()) {
            ExpectFfmpegAccepts(m_dir.Path(name));
            const std::vector<uint8_t> part =
                FfmpegExtract(m_dir.Path(name), true, m_dir.Path("f.raw"));
            // Joins the pictures of all files in order, so that one comparison with the due frames
            // shows that none was lost, repeated or moved where one file hands over to the next.
            decoded.insert(decoded.end(), part.begin(), part.end());
        }
    }
    EXPECT_GE(files, 2);
    EXPECT_EQ(frames, 120u);
    if (HasFfmpeg()) {
        EXPECT_TRUE(decoded == due);
    }
}

} // namespace
