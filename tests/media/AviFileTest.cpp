// The AVI library: the error codes, what CreateAviFile refuses, the layout of a movie with sound
// (the lead sound chunk, the frames, the chunks that stay JUNK), frames of odd widths, sound-only
// movies, continuation RIFFs with their standard and super indexes under small limits, and the
// room the super index leaves. The RIFF walker checks every file; ffprobe and ffmpeg, when
// installed, must decode every file and give back the frames and the sound that were fed.
#include "media/capture/AviFile.h"

#include "CaptureTestSupport.h"
#include "RiffWalker.h"
#include "media/image/Bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace capture_test;

namespace {

// Describes a valid 24-bit movie that tests then alter. The rates are fractions of rate over
// scale, so a scale of 1 makes videoRate plain frames a second and soundRate plain samples a
// second. Without sound the sound fields keep their defaults, which yields a file with no sound
// stream.
AviMovieInfo MovieInfo(uint32_t width, uint32_t height, uint32_t fps, bool sound) {
    AviMovieInfo info;
    info.videoRate = fps;
    info.videoScale = 1;
    info.width = width;
    info.height = height;
    info.depth = 24;
    if (sound) {
        info.soundRate = 44100;
        info.soundScale = 1;
        info.channels = 2;
        info.bitsPerSample = 16;
        info.sampleRate = 44100;
    }
    return info;
}

// Clears size, rate, scale and depth together. A description with just one of them at zero still
// counts as video and is refused, as the rows of CreateRefusesDescriptionsItCannotWrite show.
AviMovieInfo SoundOnlyInfo() {
    AviMovieInfo info = MovieInfo(0, 0, 0, true);
    info.videoScale = 0;
    info.depth = 0;
    return info;
}

// Frames and sound fed to a file, kept to compare with what readers give back.
class MovieFeeder {
  public:
    // Keeps the pointer without owning it: the test opens the file before feeding and closes it
    // itself. Width and height may be 0 when only Sound is called.
    MovieFeeder(AviFile* avi, int width, int height)
        : m_avi(avi), m_width(width), m_height(height) {}

    void Frame() {
        // The running number gives MakeFrame a different argument for each frame, so lost or
        // swapped frames can show up in the comparison. The rows are packed at 3 * width bytes
        // without padding.
        std::vector<uint8_t> frame = MakeFrame(m_width, m_height, 3 * m_width, m_frames++);
        // The fourth argument is the row pitch in pixels, not bytes: width here, although a row
        // takes 3 * width bytes.
        Bitmap* bitmap = WrapBitmap(frame.data(), m_width, m_height, m_width, BitmapFormat::kBgr24);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(AppendAviVideoFrame(m_avi, bitmap), AviError::Success);
        FreeBitmap(bitmap);
        fed.insert(fed.end(), frame.begin(), frame.end());
    }
    // Interleaved stereo sound in pieces of at most `piece` sample frames.
    void Sound(size_t frames, size_t piece = 1000) {
        // Holds two values for each sample frame, left and right in turn, so positions counted in
        // sample frames are doubled when they index the vector.
        const std::vector<int16_t> sound = MakeSound(frames, m_pieces++);
        for (size_t at = 0; at < frames; at += piece) {
            // The last piece is cut to what remains: 1764 sample frames in pieces of 700 go out as
            // 700, 700 and 364.
            const uint32_t n = static_cast<uint32_t>(std::min(piece, frames - at));
            // Each channel is appended by its own call. The final argument 1 steps over the other
            // channel's value between two samples, and channel 1 starts one value later in the
            // same interleaved data.
            EXPECT_EQ(AppendAviSound(m_avi, 0, sound.data() + 2 * at, n, 1), AviError::Success);
            EXPECT_EQ(AppendAviSound(m_avi, 1, sound.data() + 2 * at + 1, n, 1), AviError::Success);
        }
        samples.insert(samples.end(), sound.begin(), sound.end());
    }

    std::vector<uint8_t> fed;     // frames, top row first
    std::vector<int16_t> samples; // interleaved

  private:
    AviFile* m_avi;
    int m_width;
    int m_height;
    int m_frames = 0;
    int m_pieces = 0;
};

// Lists the chunks in file order, reserved ones that stayed JUNK included, so a test can compare
// the whole interleaving at once.
std::vector<std::string> ChunkIds(const riff::Walker& walker) {
    std::vector<std::string> ids;
    for (const riff::DataChunk& chunk : walker.MoviChunks())
        ids.push_back(riff::FourCcText(chunk.id));
    return ids;
}

// The readers give back the fed frames and the fed sound followed by zeros up to `soundFrames`
// sample frames.
void ExpectReadersGiveBack(const std::string& path, const ScratchDir& dir,
                           const MovieFeeder& feeder, int frames, size_t soundFrames) {
    // Without ffmpeg the test still stands on the walker's checks, which its caller has already
    // made.
    if (!HasFfmpeg())
        return;
    ExpectFfmpegAccepts(path);
    if (frames > 0) {
        EXPECT_EQ(FfprobeFrameCount(path), frames);
        EXPECT_TRUE(FfmpegExtract(path, true, dir.Path("frames.raw")) == feeder.fed);
    }
    if (soundFrames > 0) {
        std::vector<int16_t> expected = feeder.samples;
        // The lead chunk is written at full size even when the sound does not fill it, so readers
        // return zeros after the fed samples. With 17640 sample frames fed and 33516 expected, the
        // vector grows from 35280 to 67032 values.
        expected.resize(2 * soundFrames, 0);
        EXPECT_TRUE(FfmpegExtract(path, false, dir.Path("sound.raw")) == SoundBytes(expected));
    }
}

TEST(AviErrorTextTest, EveryCodeReadsItsText) {
    // The last two rows lie just outside the known codes 0 to 16, one past the end and one below
    // zero, and must give the fallback text instead of reading beyond the known texts.
    const struct {
        int code;
        const char* text;
    } rows[] = {
        {0,  "success"                         },
        {1,  "hit end of file"                 },
        {2,  "invalid data"                    },
        {3,  "out of memory"                   },
        {4,  "read error"                      },
        {5,  "write error"                     },
        {6,  "stack overflow"                  },
        {7,  "unsupported feature"             },
        {8,  "unable to open file"             },
        {9,  "found incompatible audio streams"},
        {10, "found invalid sample rate"       },
        {11, "invalid stream"                  },
        {12, "invalid frame index"             },
        {13, "invalid bitmap"                  },
        {14, "unsupported video format"        },
        {15, "unsupported audio format"        },
        {16, "sound buffer overflow"           },
        {17, "undocumented error"              },
        {-1, "undocumented error"              },
    };
    for (const auto& row : rows)
        EXPECT_STREQ(AviErrorText(row.code), row.text) << row.code;
}

TEST(AviFileTest, CreateRefusesDescriptionsItCannotWrite) {
    const struct {
        const char* name;
        std::function<void(AviMovieInfo&)> change;
        AviError expected;
    } rows[] = {
        {"compressed video",        [](AviMovieInfo& i) { i.videoCompression = 0x64697678; },
         AviError::UnsupportedVideo                                                                                     },
        {"video rate 0",            [](AviMovieInfo& i) { i.videoRate = 0; },                 AviError::UnsupportedVideo},
        {"video scale 0",           [](AviMovieInfo& i) { i.videoScale = 0; },                AviError::UnsupportedVideo},
        {"width 0",                 [](AviMovieInfo& i) { i.width = 0; },                     AviError::UnsupportedVideo},
        {"height 0",                [](AviMovieInfo& i) { i.height = 0; },                    AviError::UnsupportedVideo},
        {"depth 12",                [](AviMovieInfo& i) { i.depth = 12; },                    AviError::UnsupportedVideo},
        {"a frame of 4 GiB",
         [](AviMovieInfo& i) {
             // A row takes 65536 * 3 = 196608 bytes, and 24576 rows make 4831838208, more than the
             // 4294967295 that a 32-bit chunk size can hold. Computed in 32 bits the product would
             // wrap to 536870912 and look acceptable, so the size check needs wider arithmetic.
             i.width = 0x10000;
             i.height = 0x6000;
         },                                                                                   AviError::UnsupportedVideo},
        {"neither video nor sound", [](AviMovieInfo& i) { i = AviMovieInfo{}; },
         AviError::UnsupportedVideo                                                                                     },
        {"sound format 1",          [](AviMovieInfo& i) { i.soundFormat = 1; },               AviError::UnsupportedAudio},
        {"three channels",          [](AviMovieInfo& i) { i.channels = 3; },                  AviError::UnsupportedAudio},
        {"8-bit sound",             [](AviMovieInfo& i) { i.bitsPerSample = 8; },             AviError::UnsupportedAudio},
        {"sound rate 0",            [](AviMovieInfo& i) { i.soundRate = 0; },                 AviError::UnsupportedAudio},
        {"sound scale 0",           [](AviMovieInfo& i) { i.soundScale = 0; },                AviError::UnsupportedAudio},
        {"sample rate 0",           [](AviMovieInfo& i) { i.sampleRate = 0; },                AviError::UnsupportedAudio},
    };
    ScratchDir dir;
    for (const auto& row : rows) {
        // Each row starts again from a description that is valid with sound and changes one
        // aspect, so the error can be put down to that change.
        AviMovieInfo info = MovieInfo(16, 8, 25, true);
        row.change(info);
        // A non-null starting value makes the check below meaningful: a failing CreateAviFile has
        // to set the pointer to null itself, not merely leave it alone.
        AviFile* avi = reinterpret_cast<AviFile*>(1);
        EXPECT_EQ(CreateAviFile(dir.Path("refused.avi").c_str(), info, &avi), row.expected)
            << row.name;
        EXPECT_EQ(avi, nullptr) << row.name;
        // A refused description must not leave an empty file behind, which means the description
        // is checked before the file is created.
        EXPECT_FALSE(dir.Exists("refused.avi")) << row.name;
    }
    AviFile* avi = nullptr;
    // A directory already holding the name makes the opening itself fail while the description is
    // fine, which separates OpenFailed from the refusals above.
    dir.MakeDir("folder.avi");
    EXPECT_EQ(CreateAviFile(dir.Path("folder.avi").c_str(), MovieInfo(16, 8, 25, true), &avi),
              AviError::OpenFailed);
    EXPECT_EQ(avi, nullptr);
}

TEST(AviFileTest, AppendsRefuseWhatTheStreamsCannotTake) {
    ScratchDir dir;
    AviFile* avi = nullptr;
    ASSERT_EQ(CreateAviFile(dir.Path("m.avi").c_str(), MovieInfo(4, 4, 25, false), &avi),
              AviError::Success);
    std::vector<uint32_t> pixels(16, 0);
    // A valid bitmap of the right size but with 32-bit pixels: the movie was declared with 24
    // bits, and the library refuses the frame instead of converting it.
    Bitmap* rgb32 = WrapBitmap(pixels.data(), 4, 4, 4, BitmapFormat::kXrgb32);
    EXPECT_EQ(AppendAviVideoFrame(avi, rgb32), AviError::InvalidBitmap);
    EXPECT_EQ(AppendAviVideoFrame(avi, nullptr), AviError::InvalidBitmap);
    const int16_t samples[2] = {1, 2};
    EXPECT_EQ(AppendAviSound(avi, 0, samples, 1, 1), AviError::InvalidStream); // no sound stream
    // The bitmap would be refused as well, so the expected InvalidStream shows that the missing
    // file is reported ahead of the bad bitmap.
    EXPECT_EQ(AppendAviVideoFrame(nullptr, rgb32), AviError::InvalidStream);
    FreeBitmap(rgb32);
    EXPECT_EQ(CloseAviFile(avi), AviError::Success);

    ASSERT_EQ(CreateAviFile(dir.Path("s.avi").c_str(), MovieInfo(4, 4, 25, true), &avi),
              AviError::Success);
    // A stereo stream has channels 0 and 1, so 2 is the first number out of range.
    EXPECT_EQ(AppendAviSound(avi, 2, samples, 1, 1), AviError::InvalidStream);
    // Two seconds of sound ahead of every frame: the next sample does not fit and nothing of
    // the request is stored.
    std::vector<int16_t> lots(2 * 88201, 7);
    // The buffer takes 2 x 44100 = 88200 samples here, so this request is one too long. The order
    // of the three calls carries the proof: had the refused one kept any samples, the next with
    // exactly 88200 could not succeed.
    EXPECT_EQ(AppendAviSound(avi, 0, lots.data(), 88201, 1), AviError::SoundOverflow);
    EXPECT_EQ(AppendAviSound(avi, 0, lots.data(), 88200, 1), AviError::Success);
    EXPECT_EQ(AppendAviSound(avi, 0, lots.data(), 1, 1), AviError::SoundOverflow);
    // Closing succeeds although channel 1 never received sound and no frame was added.
    EXPECT_EQ(CloseAviFile(avi), AviError::Success);
}

TEST(AviFileTest, A768x560MovieAt25WithSoundLeadsWithThreeQuartersOfASecond) {
    ScratchDir dir;
    const std::string path = dir.Path("layout.avi");
    AviFile* avi = nullptr;
    ASSERT_EQ(CreateAviFile(path.c_str(), MovieInfo(768, 560, 25, true), &avi), AviError::Success);
    MovieFeeder feeder(avi, 768, 560);
    // At 44100 samples and 25 frames a second, one frame lasts 1764 samples. These three rounds
    // feed 5292 samples, far fewer than the lead chunk holds, so its end is reached only by the
    // sound that follows.
    for (int k = 0; k < 3; ++k) {
        feeder.Sound(1764);
        feeder.Frame();
    }
    // Enough sound for every reserved chunk: 33516 + 2 x 1764 samples.
    feeder.Sound(33516 + 2 * 1764 - 3 * 1764);
    ASSERT_EQ(CloseAviFile(avi), AviError::Success);

    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    const std::vector<riff::DataChunk>& movi = walker.MoviChunks();
    // Three frames give six chunks: the lead sound, the first frame, then a reserved sound chunk
    // before each of the two later frames.
    ASSERT_GE(movi.size(), 6u);
    const uint32_t wb = riff::FourCc("01wb");
    const uint32_t db = riff::FourCc("00db");
    EXPECT_EQ(movi[0].id, wb);
    // Sizes are in bytes, and one sample frame is 2 channels of 2 bytes, hence the factor 4: 33516
    // samples take 134064 bytes.
    EXPECT_EQ(movi[0].size, 33516u * 4); // X(19) = 19 x 1764
    EXPECT_EQ(movi[1].id, db);
    EXPECT_EQ(movi[1].size, 1290240u); // 2304 x 560
    for (size_t i = 2; i < 6; ++i) {
        EXPECT_EQ(movi[i].id, i % 2 == 0 ? wb : db) << i;
        EXPECT_EQ(movi[i].size, i % 2 == 0 ? 1764u * 4 : 1290240u) << i;
    }
    EXPECT_EQ(walker.AvihTotalFrames(), 3u);
    EXPECT_EQ(walker.AvihStreams(), 2u);
    EXPECT_EQ(walker.StreamLength(0), 3u);
    EXPECT_EQ(walker.StreamLength(1), 33516u + 2 * 1764);

    // avih and the stream headers field by field.
    const std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_EQ(Text4(bytes, 0), "RIFF");
    // A RIFF size leaves out its own 8-byte header. The sum matches the file's length only because
    // this short movie fits in a single RIFF.
    EXPECT_EQ(Le32(bytes, 4) + 8, bytes.size());
    // The RIFF header and the header of the first LIST take 12 bytes each, which puts this id at
    // 24 and its data at 32. The offsets up to 68 count from there: the width at 32 + 32.
    EXPECT_EQ(Text4(bytes, 24), "avih");
    EXPECT_EQ(Le32(bytes, 32), 40000u); // microseconds a frame
    EXPECT_EQ(Le32(bytes, 44), 0x110u);
    EXPECT_EQ(Le32(bytes, 64), 768u);
    EXPECT_EQ(Le32(bytes, 68), 560u);
    // LIST strl at 88: strh at 100.
    EXPECT_EQ(Text4(bytes, 108), "vids");
    EXPECT_EQ(Text4(bytes, 112), "DIB ");
    EXPECT_EQ(Le32(bytes, 128), 1u);             // scale
    EXPECT_EQ(Le32(bytes, 132), 25u);            // rate
    // Counted at 4 bytes a pixel, 1720320 in all, so it is larger than the 1290240 bytes of a
    // stored frame.
    EXPECT_EQ(Le32(bytes, 144), 768u * 560 * 4); // suggested buffer
    EXPECT_EQ(Le32(bytes, 148), 10000u);         // quality
    EXPECT_EQ(Le16(bytes, 160), 768);            // frame rectangle right
    EXPECT_EQ(Text4(bytes, 164), "strf");
    EXPECT_EQ(Le32(bytes, 172), 40u);
    EXPECT_EQ(Le32(bytes, 180), 560u); // positive: bottom-up
    EXPECT_EQ(Le16(bytes, 186), 24);
    EXPECT_EQ(Le32(bytes, 192), 1290240u); // image size
    EXPECT_EQ(Text4(bytes, 212), "JUNK");  // the indx stays JUNK in one RIFF
    ExpectReadersGiveBack(path, dir, feeder, 3, 33516 + 2 * 1764);
}

TEST(AviFileTest, TenFramesWithTheirSoundLeaveNineReservedChunksJunk) {
    ScratchDir dir;
    const std::string path = dir.Path("ten.avi");
    AviFile* avi = nullptr;
    ASSERT_EQ(CreateAviFile(path.c_str(), MovieInfo(32, 24, 25, true), &avi), AviError::Success);
    MovieFeeder feeder(avi, 32, 24);
    for (int k = 0; k < 10; ++k) {
        // The 17640 samples of all ten rounds fit in the lead chunk of 33516, so no reserved chunk
        // gets any sound. The piece size of 700 does not divide 1764, which makes the appends end
        // at uneven places.
        feeder.Sound(1764, 700);
        feeder.Frame();
    }
    ASSERT_EQ(CloseAviFile(avi), AviError::Success);

    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    std::vector<std::string> expected = {"01wb", "00db"};
    for (int k = 1; k < 10; ++k) {
        expected.push_back("JUNK");
        expected.push_back("00db");
    }
    EXPECT_EQ(ChunkIds(walker), expected);
    // The lead chunk holds the 17640 samples and zeros; the sound length counts the samples.
    EXPECT_EQ(walker.StreamLength(1), 17640u);
    // The lead sound chunk and ten frames are listed; the nine JUNK chunks are not.
    EXPECT_EQ(walker.Idx1().size(), 11u);
    ExpectReadersGiveBack(path, dir, feeder, 10, 33516);
}

TEST(AviFileTest, RowsArePaddedToFourBytesAndStoredBottomUp) {
    ScratchDir dir;
    const std::string path = dir.Path("narrow.avi");
    AviFile* avi = nullptr;
    ASSERT_EQ(CreateAviFile(path.c_str(), MovieInfo(3, 2, 25, false), &avi), AviError::Success);
    MovieFeeder feeder(avi, 3, 2);
    feeder.Frame();
    ASSERT_EQ(CloseAviFile(avi), AviError::Success);
    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    ASSERT_EQ(walker.MoviChunks().size(), 1u);
    const riff::DataChunk chunk = walker.MoviChunks()[0];
    // Three pixels take 9 bytes, rounded up to 12, and two rows make 24.
    EXPECT_EQ(chunk.size, 24u);
    // A chunk's position is that of its header, so its data starts 8 bytes later.
    const std::vector<uint8_t> data = walker.ReadData(chunk.position + 8, chunk.size);
    // MakeFrame with number 0 rebuilds the frame the feeder made first.
    const std::vector<uint8_t> frame = MakeFrame(3, 2, 9, 0);
    // File row 0 is the picture's bottom row; 9 bytes of pixels and 3 zero bytes a row.
    EXPECT_TRUE(std::equal(frame.begin() + 9, frame.end(), data.begin()));
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 9, data.begin() + 12));
    for (int i : {9, 10, 11, 21, 22, 23})
        EXPECT_EQ(data[i], 0) << i;
    ExpectReadersGiveBack(path, dir, feeder, 1, 0);
}

TEST(AviFileTest, AMovieWithoutSoundHasOneStreamOfFrames) {
    ScratchDir dir;
    const std::string path = dir.Path("silent.avi");
    AviFile* avi = nullptr;
    ASSERT_EQ(CreateAviFile(path.c_str(), MovieInfo(16, 12, 30, false), &avi), AviError::Success);
    MovieFeeder feeder(avi, 16, 12);
    for (int k = 0; k < 4; ++k)
        feeder.Frame();
    ASSERT_EQ(CloseAviFile(avi), AviError::Success);
    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    EXPECT_EQ(walker.AvihStreams(), 1u);
    // With no sound stream there is neither a lead chunk nor a reserved chunk between the frames.
    EXPECT_EQ(ChunkIds(walker), (std::vector<std::string>{"00db", "00db", "00db", "00db"}));
    ExpectReadersGiveBack(path, dir, feeder, 4, 0);
}

TEST(AviFileTest, ASoundOnlyMovieWritesItsSoundAsItArrives) {
    ScratchDir dir;
    const std::string path = dir.Path("sound.avi");
    AviFile* avi = nullptr;
    ASSERT_EQ(CreateAviFile(path.c_str(), SoundOnlyInfo(), &avi), AviError::Success);
    // Frame is never called on this feeder, so it needs no picture size.
    MovieFeeder feeder(avi, 0, 0);
    // Ten seconds, far more than the sound buffer holds: the chunks go out as they fill.
    for (int k = 0; k < 10; ++k)
        feeder.Sound(44100, 2205);
    // A piece shorter than a whole chunk, which has to be written when the file is closed.
    feeder.Sound(1234);
    ASSERT_EQ(CloseAviFile(avi), AviError::Success);
    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    EXPECT_EQ(walker.AvihStreams(), 1u);
    EXPECT_EQ(walker.AvihTotalFrames(), 0u);
    EXPECT_EQ(walker.StreamLength(0), 441000u + 1234);
    // Sound is the sole stream, so it has number 00, where movies with pictures use 01wb.
    const std::vector<riff::DataChunk> chunks = walker.ChunksWithId(riff::FourCc("00wb"));
    EXPECT_EQ(chunks.size(), walker.MoviChunks().size());
    // A tenth of a second is 4410 samples: 441000 / 4410 = 100 full chunks, and the 1234 left over
    // make the last one.
    EXPECT_EQ(chunks.size(), 101u); // 100 chunks of a tenth of a second and the rest
    ExpectReadersGiveBack(path, dir, feeder, 0, 441000 + 1234);
}

// Continuations and standard indexes reached with small limits: several RIFFs, several
// standard indexes per stream, every chunk listed once.
TEST(AviFileTest, SmallLimitsGiveContinuationsWithSuperIndexes) {
    ScratchDir dir;
    const std::string path = dir.Path("odml.avi");
    AviLimits limits;
    // Each frame chunk takes 1536 + 8 = 1544 bytes, each reserved sound chunk 7056 + 8 = 7064, and
    // the lead chunk 134072. For 80 frames that adds up to 134072 + 80 * 1544 + 79 * 7064 = 815648
    // bytes, enough to need several RIFFs of this size.
    limits.riffBytes = 200000;
    // The stretch of file that one standard index may cover. A frame and its sound take 8608
    // bytes, so a span is used up after very few chunks.
    limits.indexSpan = 16384;
    AviFile* avi = nullptr;
    ASSERT_EQ(CreateAviFile(path.c_str(), MovieInfo(32, 16, 25, true), &avi, &limits),
              AviError::Success);
    MovieFeeder feeder(avi, 32, 16);
    for (int k = 0; k < 80; ++k) {
        feeder.Sound(1764, 999);
        feeder.Frame();
    }
    ASSERT_EQ(CloseAviFile(avi), AviError::Success);

    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    EXPECT_GE(walker.Riffs().size(), 4u);
    // Every RIFF but the last (which holds the standard indexes) keeps to the limit; a chunk's
    // header may pass it by its 8 bytes.
    for (size_t r = 0; r + 1 < walker.Riffs().size(); ++r)
        EXPECT_LE(walker.Riffs()[r].size + 8u, limits.riffBytes + 8) << r;
    ASSERT_EQ(walker.StreamIndexes().size(), 2u);
    const riff::StreamIndex& video = walker.StreamIndexes()[0];
    const riff::StreamIndex& sound = walker.StreamIndexes()[1];
    EXPECT_EQ(video.entries.size(), 80u);
    EXPECT_GT(video.standardIndexes, 5u);
    EXPECT_GT(sound.standardIndexes, 5u);
    // Summing the durations over all index entries catches a chunk that is listed twice or left
    // out, which a count of indexes would not.
    uint64_t frames = 0;
    for (uint32_t d : video.durations)
        frames += d;
    EXPECT_EQ(frames, 80u);
    uint64_t samples = 0;
    for (uint32_t d : sound.durations)
        samples += d;
    // The sound fills the lead chunk and 61 frames' chunks exactly; the other 18 became JUNK.
    EXPECT_EQ(samples, 80u * 1764);
    // The 79 frames after the first each reserve a sound chunk. The lead chunk takes the sound of
    // 19 frames, the other 61 fill one chunk each, and 79 - 61 = 18 remain.
    EXPECT_EQ(walker.ChunksWithId(riff::FourCc("JUNK")).size(), 18u);
    EXPECT_EQ(walker.AvihTotalFrames(), 80u);
    ExpectReadersGiveBack(path, dir, feeder, 80, 80 * 1764);
}

// The first RIFF ends while its last reserved sound chunks wait for sound; the movie then ends
// before sound reaches them, so they become JUNK after idx1 listed them.
TEST(AviFileTest, Idx1ForgetsReservedChunksThatEndedJunk) {
    ScratchDir dir;
    const std::string path = dir.Path("short.avi");
    AviLimits limits;
    // Lead chunk, two frames and one sound chunk come to 134072 + 2 * 1544 + 7064 = 144224 bytes;
    // another 7064 would make 151288 and pass the limit.
    limits.riffBytes = 150000; // the lead chunk, two frames and one frame's sound chunk
    AviFile* avi = nullptr;
    ASSERT_EQ(CreateAviFile(path.c_str(), MovieInfo(32, 16, 25, true), &avi, &limits),
              AviError::Success);
    MovieFeeder feeder(avi, 32, 16);
    for (int k = 0; k < 30; ++k) {
        // Ten rounds give 17640 samples, which the lead chunk absorbs whole, so none of the
        // reserved chunks is ever filled.
        if (k < 10)
            feeder.Sound(1764);
        feeder.Frame();
    }
    ASSERT_EQ(CloseAviFile(avi), AviError::Success);
    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    ASSERT_GE(walker.Riffs().size(), 2u);
    // idx1 shrank and a JUNK chunk fills the rest of its room.
    const std::vector<riff::Chunk>& first = walker.Riffs()[0].children;
    ASSERT_GE(first.size(), 4u);
    // The order matters: the shortened idx1 keeps its place and the filler comes after it, so the
    // first RIFF keeps its size and the next one its position.
    EXPECT_EQ(riff::FourCcText(first[first.size() - 2].id), "idx1");
    EXPECT_EQ(riff::FourCcText(first.back().id), "JUNK");
    ExpectReadersGiveBack(path, dir, feeder, 30, 33516);
}

TEST(AviFileTest, TheSuperIndexRoomLimitsTheFile) {
    ScratchDir dir;
    const std::string path = dir.Path("full.avi");
    AviLimits limits;
    limits.riffBytes = 20000;
    limits.indexSpan = 8192;
    limits.superIndexEntries = 3; // 24 KiB of listed chunks
    AviFile* avi = nullptr;
    ASSERT_EQ(CreateAviFile(path.c_str(), MovieInfo(32, 16, 25, false), &avi, &limits),
              AviError::Success);
    MovieFeeder feeder(avi, 32, 16);
    int frames = 0;
    // The cap of 1000 ends the loop if the file never reports itself full. Three spans of 8192
    // bytes are 24576, room for about 15 chunks of 1544 bytes.
    while (AviHasRoomForFrame(avi) && frames < 1000) {
        feeder.Frame();
        ++frames;
    }
    EXPECT_GT(frames, 3);
    EXPECT_LT(frames, 1000);
    // Past the room the library refuses the chunks instead of overrunning the super index.
    std::vector<uint8_t> frame = MakeFrame(32, 16, 96, 99);
    Bitmap* bitmap = WrapBitmap(frame.data(), 32, 16, 32, BitmapFormat::kBgr24);
    AviError error = AviError::Success;
    // AviHasRoomForFrame may say no while a little room is left, so the refusal can come some
    // frames later. The loop stops at the first error and allows ten tries.
    for (int k = 0; k < 10 && error == AviError::Success; ++k)
        error = AppendAviVideoFrame(avi, bitmap);
    FreeBitmap(bitmap);
    EXPECT_EQ(error, AviError::Unsupported);
    // The refusal leaves the file usable: it closes normally and the walker finds no faults in it.
    EXPECT_EQ(CloseAviFile(avi), AviError::Success);
    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    EXPECT_LE(walker.StreamIndexes()[0].standardIndexes, 3u);
}

TEST(AviFileTest, ARealMoviePast4GiB) {
    // Writing more than 4 GB takes time and disk space, so the test runs on request only.
    if (std::getenv("ORVANE_AVI_LARGE_TEST") == nullptr)
        GTEST_SKIP() << "set ORVANE_AVI_LARGE_TEST=1 to write a movie past 4 GiB";
    ScratchDir dir;
    const std::string path = dir.Path("large.avi");
    AviFile* avi = nullptr;
    ASSERT_EQ(CreateAviFile(path.c_str(), MovieInfo(768, 560, 25, true), &avi), AviError::Success);
    // This test appends directly because MovieFeeder keeps a copy of all it feeds, which would be
    // over 4 GB of memory here.
    std::vector<uint8_t> frame = MakeFrame(768, 560, 2304, 1);
    Bitmap* bitmap = WrapBitmap(frame.data(), 768, 560, 768, BitmapFormat::kBgr24);
    const std::vector<int16_t> sound = MakeSound(1764, 2);
    const int frames = 3400; // 1290248 + 7064 bytes a frame: 4.41 GB
    for (int k = 0; k < frames; ++k) {
        // Varies the first pixel's first byte from frame to frame, repeating after 256 frames.
        frame[0] = static_cast<uint8_t>(k);
        ASSERT_EQ(AppendAviSound(avi, 0, sound.data(), 1764, 1), AviError::Success);
        ASSERT_EQ(AppendAviSound(avi, 1, sound.data() + 1, 1764, 1), AviError::Success);
        ASSERT_EQ(AppendAviVideoFrame(avi, bitmap), AviError::Success);
    }
    FreeBitmap(bitmap);
    ASSERT_EQ(CloseAviFile(avi), AviError::Success);
    EXPECT_GT(std::filesystem::file_size(path), 1ull << 32);
    riff::Walker walker(path);
    ASSERT_TRUE(walker.Faults().empty()) << walker.FaultText();
    EXPECT_GE(walker.Riffs().size(), 3u);
    EXPECT_EQ(walker.StreamIndexes()[0].entries.size(), static_cast<size_t>(frames));
    // The chunks span 3400 * 1297312 = 4410860800 bytes, just past 4294967296, so a second
    // standard index is needed for the last part.
    EXPECT_EQ(walker.StreamIndexes()[0].standardIndexes, 2u); // two 4 GiB spans
    if (HasFfmpeg()) {
        ExpectFfmpegAccepts(path);
        // The decoded pictures are counted but not compared, since the fed frames were not kept.
        EXPECT_EQ(FfprobeFrameCount(path), frames);
    }
}

} // namespace
