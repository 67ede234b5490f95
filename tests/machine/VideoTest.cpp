/*
 * Exercises the state that CVideo, CAudio and CLeds keep about their format and size.
 * CountingVideo and CountingLeds override the virtual hooks Close and Prepare to count calls, so a
 * test can tell a setter that changed something from one that found nothing to do. The table tests
 * push one object through all their rows, and the expected counts are running totals. Adding,
 * removing or moving a row therefore changes the numbers expected after it.
 */
#include "machine/sinks/Video.h"
#include "machine/sinks/Audio.h"
#include "machine/sinks/Leds.h"

#include <gtest/gtest.h>

namespace {

struct CountingVideo : CVideo {
    int closes = 0;
    void Close() override { ++closes; }
};

TEST(Video, StartsAsAnUnsizedSinkWithoutFormat) {
    CountingVideo video;
    EXPECT_EQ(video.GetFormatCode(), 0);
    EXPECT_EQ(video.GetPixelFormat().word, 0u);
    EXPECT_EQ(video.GetWidth(), -1);
    EXPECT_EQ(video.GetHeight(), -1);
    EXPECT_EQ(video.GetFrameRate(), 0);
    EXPECT_EQ(video.GetBytesPerLine(), 0);
    EXPECT_TRUE(video.IsDrawingEnabled());
    EXPECT_EQ(video.GetViewFlags(), 0u);
    EXPECT_EQ(video.GetStatus(), 0u);
    EXPECT_EQ(video.GetLine(0, 0, 0, 0), nullptr) << "the base takes no pixels";
}

TEST(Video, FrameSizeClosesOnlyOnChange) {
    const struct {
        const char* why;
        int width, height;
        int closes; // total after the step
    } steps[] = {
        {"first size",              384, 280, 1},
        {"same size again",         384, 280, 1},
        {"only the height changes", 384, 240, 2},
        {"only the width changes",  768, 240, 3},
    };
    CountingVideo video;
    for (const auto& step : steps) {
        video.SetFrameSize(step.width, step.height);
        EXPECT_EQ(video.closes, step.closes) << step.why;
        EXPECT_EQ(video.GetWidth(), step.width);
        EXPECT_EQ(video.GetHeight(), step.height);
    }
}

TEST(Video, PixelFormatCodes) {
    const struct {
        const char* why;
        int code;
        int closes; // total after the step
        PixelFormatWord word;
    } steps[] = {
        {"code 2 on a fresh sink closes and keeps the empty format",      2, 1, 0x00000000},
        {"code 1 takes BGR24: closed for the code, again for the format", 1, 3, 0xC3070210},
        {"code 1 again changes nothing",                                  1, 3, 0xC3070210},
        {"code 0 drops to the normalised empty format",                   0, 5, 0x80000000},
    };
    // The rows share this sink, so each starts from the code and format the row before it left.
    // Going from code 1 to code 0 raises the total from 3 to 5 because code and format both
    // change; code 2 on the fresh sink changes the code alone and adds 1.
    CountingVideo video;
    for (const auto& step : steps) {
        video.SetPixelFormat(step.code);
        EXPECT_EQ(video.closes, step.closes) << step.why;
        EXPECT_EQ(video.GetFormatCode(), step.code) << step.why;
        EXPECT_EQ(video.GetPixelFormat().word, step.word) << step.why;
    }
}

TEST(Video, ChangePixelFormatCopiesOnlyADifferentFormat) {
    CountingVideo video;
    const CPixelFormat* rgb = FindNamedPixelFormat("RGB565");
    video.ChangePixelFormat(rgb);
    EXPECT_EQ(video.closes, 1);
    EXPECT_EQ(video.GetPixelFormat().word, rgb->word);
    // The comparison gives 0 for equal formats and -1 for different ones, so its result must not
    // be read as a yes or no.
    EXPECT_EQ(video.ComparePixelFormat(rgb), 0);
    video.ChangePixelFormat(rgb);
    EXPECT_EQ(video.closes, 1) << "the same format is no change";
    EXPECT_EQ(video.ComparePixelFormat(FindNamedPixelFormat("BGR565")), -1);
}

TEST(Audio, FormatCodes) {
    const struct {
        int code;
        int rate, bits, channels;
    } steps[] = {
        {1, 44100, 16, 2},
        {2, 44100, 16, 2}, // another code keeps the parameters
        {0, 0,     0,  0},
        {2, 0,     0,  0},
    };
    // Code 2 appears twice to show that it sets no parameters itself: after code 1 it leaves
    // 44100/16/2 in place, after code 0 it leaves the zeros.
    CAudio audio;
    EXPECT_TRUE(audio.IsEnabled());
    EXPECT_EQ(audio.GetBuffer(16), nullptr);
    for (const auto& step : steps) {
        audio.SetFormat(step.code);
        EXPECT_EQ(audio.GetFormatCode(), step.code);
        EXPECT_EQ(audio.GetSampleRate(), step.rate) << step.code;
        EXPECT_EQ(audio.GetBitsPerSample(), step.bits) << step.code;
        EXPECT_EQ(audio.GetChannels(), step.channels) << step.code;
    }
}

struct CountingLeds : CLeds {
    int prepares = 0;
    void Prepare() override {
        ++prepares;
        // Rounds the width up to a multiple of 4 and negates it: 37 gives (37 + 3) & ~3 = 40,
        // stored as -40.
        m_bytesPerLine = -((m_width + 3) & ~3);
    }
    void Show(const uint8_t*) override {}
};

TEST(Leds, ResizePreparesOnlyOnChange) {
    CountingLeds leds;
    EXPECT_EQ(leds.GetWidth(), -1);
    EXPECT_TRUE(leds.IsEnabled());
    leds.Resize(37, 9);
    leds.Resize(37, 9);
    EXPECT_EQ(leds.prepares, 1);
    EXPECT_EQ(leds.GetBytesPerLine(), -40);
    leds.Resize(37, 10);
    EXPECT_EQ(leds.prepares, 2);
    EXPECT_EQ(leds.GetHeight(), 10);
}

} // namespace
