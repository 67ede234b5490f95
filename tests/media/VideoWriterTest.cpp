// The picture side of the capture writers: frame pacing by write rate, write scales and their
// limits, PutFrame's closes on a change of format, rate, size or stride, the writer's own
// bottom-up frame buffer, the sound side's buffer and format changes, and the frame bitmaps
// that the AVI and PNG writers store (wrapped, packed or scaled down).
#include "media/capture/VideoWriter.h"
#include "media/capture/AudioWriter.h"
#include "media/capture/FrameBitmap.h"
#include "media/capture/MovieWriter.h"

#include "CaptureTestSupport.h"
#include "media/image/Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace capture_test;

namespace {

// Counts what reaches the writer's own operations.
class RecordingVideoWriter : public CVideoWriter {
  public:
    // The base Close has to run as well, since it resets the frame counter and releases the frame
    // buffer that the tests below look at.
    void Close() override {
        ++closes;
        CVideoWriter::Close();
    }
    void WriteFrame(const uint8_t* pixels) override {
        // The counter still holds this frame's own number here, counted from 0, and it also counts
        // the frames that pacing left out.
        written.push_back(GetFrameCounter());
        // Only the address is kept, for comparison; the pixels may be gone once the call returns.
        lastPixels = pixels;
    }
    std::vector<int> written; // frame counter of each written frame
    const uint8_t* lastPixels = nullptr;
    int closes = 0;
};

TEST(VideoWriterTest, FramesAreKeptAtTheWriteRate) {
    // The lists fit a step of source rate / write rate cut to a whole number and held at 1 or
    // more: 50 / 20 gives 2, 50 / 10 gives 5, and 50 / 60 gives 0, which becomes 1. Without a
    // usable rate on either side the step is also 1.
    const struct {
        const char* name;
        int writeRate;
        int sourceRate;
        std::vector<int> written; // of the first 12 frames
    } rows[] = {
        {"every frame without a write rate", 0,  50, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"every second frame at half rate",  25, 50, {0, 2, 4, 6, 8, 10}                   },
        {"a rate that does not divide",      20, 50, {0, 2, 4, 6, 8, 10}                   },
        {"a fifth",                          10, 50, {0, 5, 10}                            },
        {"a source without a rate",          25, 0,  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"a write rate above the source",    60, 50, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"a negative write rate",            -5, 50, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    CapturedMessages quiet(1);
    std::vector<uint8_t> frame = MakeFrame(4, 2, 12, 0);
    for (const auto& row : rows) {
        RecordingVideoWriter writer;
        writer.SetWriteRate(row.writeRate);
        for (int i = 0; i < 12; ++i)
            writer.PutFrame(CVideo::kFormatBgr24, row.sourceRate, 4, 2, 12, frame.data());
        EXPECT_EQ(writer.written, row.written) << row.name;
        // Frames that were not written count too, otherwise the pacing could not tell which one is
        // due.
        EXPECT_EQ(writer.GetFrameCounter(), 12) << row.name;
        EXPECT_GE(writer.GetFrameStep(), 1) << row.name;
    }
}

TEST(VideoWriterTest, ScalesStayBetweenOneAndEightAndWithinTheFrame) {
    const struct {
        int asked;
        int kept;
        bool warned;
    } rows[] = {
        {1,  1, false},
        {2,  2, false},
        {8,  8, false},
        {0,  1, true },
        {9,  8, true },
        {-3, 1, true },
    };
    for (const auto& row : rows) {
        // A fresh capture for each row keeps one row's warning from passing for the next one's.
        CapturedMessages messages(2);
        RecordingVideoWriter writer;
        writer.SetWriteScale(row.asked);
        EXPECT_EQ(writer.GetWriteScale(), row.kept) << row.asked;
        EXPECT_EQ(messages.Text().find("Write scale") != std::string::npos, row.warned)
            << row.asked;
    }
    // A change of scale finishes the file; the same scale does not.
    RecordingVideoWriter writer;
    // The first call changes a new writer's scale and closes once, even though no frame has been
    // put yet; the second finds the scale already set.
    writer.SetWriteScale(2);
    writer.SetWriteScale(2);
    EXPECT_EQ(writer.closes, 1);
    // A frame smaller than the scale is written at one pixel, never at none.
    writer.SetWriteScale(8);
    std::vector<uint8_t> frame = MakeFrame(3, 10, 9, 0);
    writer.PutFrame(CVideo::kFormatBgr24, 50, 3, 10, 9, frame.data());
    // The smaller side sets the limit: the asked scale of 8 falls to 3 for a frame 3 pixels wide,
    // which leaves 3 / 3 = 1 pixel.
    EXPECT_EQ(writer.GetEffectiveScale(), 3);
}

TEST(VideoWriterTest, AChangeOfFormatRateSizeOrStrideClosesFirst) {
    // The buffer has 32 * 4 = 128 bytes, more than the 24 * 4 = 96 that the largest frame below
    // covers.
    std::vector<uint8_t> frame = MakeFrame(8, 4, 32, 0);
    const struct {
        const char* name;
        int format, rate, width, height, stride;
        bool closes;
    } rows[] = {
        {"the same frame", CVideo::kFormatBgr24, 50, 8, 4, 24,  false},
        {"another rate",   CVideo::kFormatBgr24, 25, 8, 4, 24,  true },
        {"another width",  CVideo::kFormatBgr24, 50, 7, 4, 24,  true },
        {"another height", CVideo::kFormatBgr24, 50, 8, 3, 24,  true },
        {"another stride", CVideo::kFormatBgr24, 50, 8, 4, -24, true },
        {"another format", CVideo::kFormatNone,  50, 8, 4, 24,  true },
    };
    for (const auto& row : rows) {
        RecordingVideoWriter writer;
        writer.PutFrame(CVideo::kFormatBgr24, 50, 8, 4, 24, frame.data());
        // The first frame may itself close, as it sets the format of a new writer, so only closes
        // after it are compared.
        const int before = writer.closes;
        // With a negative stride the pointer names the top row, which lies last in memory, here 3
        // rows of 24 bytes in; the rows below it then stay inside the buffer.
        const uint8_t* pixels = row.stride < 0 ? frame.data() + 3 * 24 : frame.data();
        writer.PutFrame(row.format, row.rate, row.width, row.height, row.stride, pixels);
        EXPECT_EQ(writer.closes > before, row.closes) << row.name;
        // The new values are taken over even when the frame itself is not stored, as with
        // kFormatNone.
        EXPECT_EQ(writer.GetWidth(), row.width) << row.name;
        EXPECT_EQ(writer.GetBytesPerLine(), row.stride) << row.name;
        // Only 24-bit frames are stored.
        EXPECT_EQ(writer.written.size(), row.format == CVideo::kFormatBgr24 ? 2u : 1u) << row.name;
    }
}

TEST(VideoWriterTest, DrawnFramesAreStoredBottomUpAndWrittenAtPresent) {
    RecordingVideoWriter writer;
    writer.SetPixelFormat(CVideo::kFormatBgr24);
    writer.SetFrameSize(5, 3);
    EXPECT_EQ(writer.GetLine(0, 3, 5, 0), nullptr); // past the last row
    uint8_t* row0 = writer.GetLine(0, 0, 5, 0);
    uint8_t* row2 = writer.GetLine(0, 2, 5, 0);
    ASSERT_NE(row0, nullptr);
    EXPECT_EQ(writer.GetBytesPerLine(), -16); // 15 bytes rounded up to 16, rows bottom-up
    // The top row has the highest address, and row 2 lies two rows of 16 bytes below it.
    EXPECT_EQ(row0 - row2, 32);
    // Row 1 is 16 bytes before row 0, and column 2 starts 2 * 3 = 6 bytes into it.
    EXPECT_EQ(writer.GetLine(2, 1, 3, 0), row0 - 16 + 6);
    std::memset(row0, 0x11, 15);
    // Presenting twice without drawing in between writes the same buffer again as a frame of its
    // own.
    writer.Present();
    writer.Present();
    ASSERT_EQ(writer.written, (std::vector<int>{0, 1}));
    // WriteFrame gets the top row, not the start of the buffer, so it must be read together with
    // the negative bytes per line.
    EXPECT_EQ(writer.lastPixels, row0); // the top row
    // Close releases the buffer and restarts the pacing.
    writer.Close();
    EXPECT_EQ(writer.GetFrameCounter(), 0);
    writer.Present(); // nothing drawn since
    EXPECT_EQ(writer.written.size(), 2u);
}

// The sound side: the growing buffer, PutBuffer's empty buffers and format changes.
class RecordingAudioWriter : public CAudioWriter {
  public:
    // Unlike the video recorder this only counts, so the format checks below see what the format
    // change itself did.
    void Close() override { ++closes; }
    void WriteSamples(const void*, int bytes) override { written.push_back(bytes); }
    std::vector<int> written;
    int closes = 0;
};

TEST(AudioWriterTest, BuffersGrowAndFormatChangesCloseFirst) {
    RecordingAudioWriter writer;
    EXPECT_EQ(writer.GetFormatCode(), CAudio::kFormatPcm);
    EXPECT_EQ(writer.GetSampleRate(), 44100);
    void* small = writer.GetBuffer(16);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(writer.GetBuffer(8), small); // a smaller request keeps the buffer
    // Growing may move the buffer, so the pointer from the first request must not be used after
    // this.
    EXPECT_NE(writer.GetBuffer(4096), nullptr);
    // A null pointer and a length of 0 are both dropped before WriteSamples; only the third call
    // gets through, with its 16 bytes.
    writer.PutBuffer(nullptr, 16);
    writer.PutBuffer(writer.GetBuffer(16), 0);
    writer.PutBuffer(writer.GetBuffer(16), 16);
    EXPECT_EQ(writer.written, (std::vector<int>{16}));

    CAudio source;
    source.SetFormat(CAudio::kFormatPcm);
    const int16_t samples[4] = {1, 2, 3, 4};
    // The source has the format the writer starts with, so nothing closes; the 8 bytes are the
    // four 16-bit samples.
    writer.WriteFromAudio(&source, samples, 8);
    EXPECT_EQ(writer.closes, 0);
    source.SetFormat(CAudio::kFormatOther);
    writer.WriteFromAudio(&source, samples, 8);
    EXPECT_EQ(writer.closes, 1);
    EXPECT_EQ(writer.GetFormatCode(), CAudio::kFormatOther);
    EXPECT_EQ(writer.GetSampleRate(), 44100); // another code keeps the rest
    writer.WriteWithFormat(CAudio::kFormatNone, samples, 8);
    EXPECT_EQ(writer.closes, 2);
    EXPECT_EQ(writer.GetChannels(), 0);
    // One write came from PutBuffer, two from WriteFromAudio and one from WriteWithFormat: a
    // change of format closes first but does not drop the samples, not even for kFormatNone.
    EXPECT_EQ(writer.written.size(), 4u);
}

class RecordingMovieWriter : public CMovieWriter {
  public:
    void CloseMovie() override { ++closes; }
    int closes = 0;
};

TEST(MovieWriterTest, BothSidesCloseTheMovieAndThePicturesKeepTheirCount) {
    RecordingMovieWriter movie;
    std::vector<uint8_t> frame = MakeFrame(4, 2, 12, 0);
    movie.PutFrame(CVideo::kFormatBgr24, 50, 4, 2, 12, frame.data());
    movie.PutFrame(CVideo::kFormatBgr24, 50, 4, 2, 12, frame.data());
    // The movie is both a picture and a sound writer, so each side is closed through its own base,
    // and both must end in CloseMovie.
    CVideoWriter& pictures = movie;
    CAudioWriter& sound = movie;
    // Taken after the frames, since the first of them may close the movie when it sets the format.
    const int before = movie.closes;
    pictures.InvokeClose();
    sound.Close();
    EXPECT_EQ(movie.closes, before + 2);
    // Closing a movie leaves the count at 2, whereas CVideoWriter::Close in the test above sets it
    // back to 0.
    EXPECT_EQ(movie.GetFrameCounter(), 2);
    EXPECT_TRUE(movie.GetWriteSound());
    EXPECT_TRUE(movie.GetWriteVideo());
    movie.SetWriteSound(false);
    movie.SetWriteVideo(false);
    EXPECT_FALSE(movie.GetWriteSound());
    EXPECT_FALSE(movie.GetWriteVideo());
}

TEST(FrameBitmapTest, ScaledFramesSampleRowsUpFromTheBottom) {
    const int width = 768;
    const int height = 560;
    const int stride = width * 3;
    std::vector<uint8_t> frame = MakeFrame(width, height, stride, 3);
    CFrameBitmap frames;
    const Bitmap* bitmap = frames.Take(frame.data(), width, height, stride, 2);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width, 384);
    EXPECT_EQ(bitmap->height, 280);
    const auto pixel = [&](int row, int column) {
        const uint8_t* p = frame.data() + static_cast<size_t>(row) * stride + 3 * column;
        return std::vector<uint8_t>(p, p + 3);
    };
    const auto bitmapPixel = [&](int row, int column) {
        const uint8_t* p = BitmapRow(bitmap, row) + 3 * column;
        return std::vector<uint8_t>(p, p + 3);
    };
    // Counted up from the bottom, bitmap row d samples the picture 2d rows up: row 278 is d = 1
    // and gives 559 - 2 = 557, row 1 is d = 278 and gives 559 - 556 = 3. The last one, row 0,
    // takes the picture's edge row 0 instead of 559 - 558 = 1.
    const struct {
        int bitmapRow, pictureRow;
    } rows[] = {
        {0,   0  },
        {279, 559},
        {278, 557},
        {1,   3  }
    };
    for (const auto& row : rows) {
        EXPECT_EQ(bitmapPixel(row.bitmapRow, 0), pixel(row.pictureRow, 0)) << row.bitmapRow;
        // Columns count from the left in the same way, 10 to 20, and the last one, 383, takes the
        // edge column 767 instead of 766.
        EXPECT_EQ(bitmapPixel(row.bitmapRow, 10), pixel(row.pictureRow, 20)) << row.bitmapRow;
        EXPECT_EQ(bitmapPixel(row.bitmapRow, 383), pixel(row.pictureRow, 767)) << row.bitmapRow;
    }
    // Bottom-up frames (a negative stride from the top row) sample the same picture.
    std::vector<uint8_t> flipped(frame.size());
    for (int r = 0; r < height; ++r)
        std::memcpy(flipped.data() + static_cast<size_t>(height - 1 - r) * stride,
                    frame.data() + static_cast<size_t>(r) * stride, stride);
    // A second CFrameBitmap, because another Take on the first could reuse the bitmap that the
    // loop below still compares with.
    CFrameBitmap other;
    const Bitmap* same = other.Take(flipped.data() + static_cast<size_t>(height - 1) * stride,
                                    width, height, -stride, 2);
    ASSERT_NE(same, nullptr);
    // Stops at the first row that differs instead of reporting up to 280 of them; 3 * 384 bytes is
    // one row's pixels without padding.
    for (int r = 0; r < 280; ++r)
        ASSERT_EQ(std::memcmp(BitmapRow(same, r), BitmapRow(bitmap, r), 3 * 384), 0) << r;
}

TEST(FrameBitmapTest, FullSizeFramesAreWrappedOrPacked) {
    // A stride of whole pixels is wrapped in place.
    std::vector<uint8_t> frame = MakeFrame(6, 3, 18, 1);
    CFrameBitmap frames;
    const Bitmap* wrapped = frames.Take(frame.data(), 6, 3, 18, 1);
    ASSERT_NE(wrapped, nullptr);
    // No copy is made, so the bitmap is good only as long as the caller's frame is.
    EXPECT_EQ(wrapped->pixels, frame.data());
    EXPECT_EQ(frames.Take(frame.data(), 6, 3, 18, 1), wrapped); // kept between frames
    // A window's rows padded to 4 bytes (5 pixels, 16 bytes a row) are packed.
    std::vector<uint8_t> padded = MakeFrame(5, 3, 16, 2);
    // 16 bytes are not a whole number of 3-byte pixels, so the stride cannot be given as a width
    // in pixels and the rows are copied.
    const Bitmap* packed = frames.Take(padded.data(), 5, 3, 16, 1);
    ASSERT_NE(packed, nullptr);
    EXPECT_NE(packed->pixels, padded.data());
    // Only the 15 pixel bytes of each row are compared; the 16th is padding.
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(std::memcmp(BitmapRow(packed, r), padded.data() + 16 * r, 15), 0) << r;
    EXPECT_EQ(frames.Take(nullptr, 5, 3, 16, 1), nullptr);
}

} // namespace
