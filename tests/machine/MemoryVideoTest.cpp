// The memory video sink: frames in any pixel format, line requests kept inside the frame, the
// presented copy and the frame limit.
#include "machine/sinks/MemoryVideo.h"

#include <gtest/gtest.h>

#include <cstring>

// Drives the video sink directly, without a machine. A test sets the pixel format and frame size,
// asks for a line pointer, and checks its address, its stride or the pixels behind it. GetLine
// gives null until a size is set, so the setup calls come first. Present copies the drawn frame,
// and the presented getters read that copy while GetPixel reads the frame being drawn.
TEST(MemoryVideoTest, LinesStayInsideTheFrame) {
    CMemoryVideo video;
    EXPECT_EQ(video.GetLine(0, 0, 1, 0), nullptr) << "no size yet";
    video.SetPixelFormat(CVideo::kFormatBgr24);
    video.SetFrameSize(4, 3);
    uint8_t* line = video.GetLine(0, 0, 1, 0);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(video.GetBytesPerLine(), 12);
    EXPECT_EQ(video.GetLine(0, 2, 1, 0), line + 24);
    EXPECT_EQ(video.GetLine(0, 2, 2, 0), nullptr) << "two lines from the last one";
    EXPECT_EQ(video.GetLine(4, 0, 1, 0), nullptr);
    EXPECT_EQ(video.GetLine(-1, 0, 1, 0), nullptr);
    video.SetDrawingEnabled(false);
    EXPECT_EQ(video.GetLine(0, 0, 1, 0), nullptr);
}

TEST(MemoryVideoTest, PresentKeepsACopyAndCountsFrames) {
    CMemoryVideo video;
    video.SetPixelFormat(CVideo::kFormatBgr24);
    video.SetFrameSize(2, 1);
    int reached = 0;
    video.SetFrameLimit(2, [&] { ++reached; });
    uint8_t* line = video.GetLine(0, 0, 1, 0);
    // Bytes lie in the order blue, green, red, so 30 20 10 reads back as 0x102030.
    const uint8_t pixels[6] = {0x30, 0x20, 0x10, 0x03, 0x02, 0x01};
    std::memcpy(line, pixels, 6);
    EXPECT_FALSE(video.HasFrame());
    video.Present();
    EXPECT_EQ(video.GetPresentedPixel(0, 0), 0x102030u);
    line[0] = 0xFF; // drawing the next frame leaves the presented one
    EXPECT_EQ(video.GetPresentedPixel(0, 0), 0x102030u);
    EXPECT_EQ(video.GetPixel(0, 0), 0x1020FFu);
    EXPECT_EQ(reached, 0);
    // The second call meets the limit of 2, and the copy now takes in the changed first byte. A
    // third call still counts as a frame but must not run the callback again.
    video.Present();
    EXPECT_EQ(reached, 1) << "the limit is reached";
    EXPECT_EQ(video.GetPresentedBgr24(), (std::vector<uint8_t>{0xFF, 0x20, 0x10, 3, 2, 1}));
    video.Present();
    EXPECT_EQ(reached, 1) << "called once";
    EXPECT_EQ(video.GetPresentCount(), 3u);
    EXPECT_EQ(video.GetPresentedPixel(2, 0), 0u) << "outside";
}

TEST(MemoryVideoTest, PreferredFormatsOfEverySize) {
    const struct {
        PixelFormatWord key;
        int bytesPerLine; // for 3 pixels
    } rows[] = {
        {0x84073210, 12},
        {0x83070210, 9 },
        {0x10070B50, 6 },
        {0x04073210, 2 }, // 4-bit pixels: three take two bytes
    };
    // Lines are packed to whole bytes without further padding: three 4-bit pixels are 12 bits,
    // rounded up to 2 bytes.
    for (const auto& row : rows) {
        SCOPED_TRACE(FormatPixelFormatWord(row.key));
        CMemoryVideo video;
        const CPixelFormat format = FindPixelFormat(row.key);
        // The preferred format wins over the BGR24 requested after it, as the format word read
        // back below shows.
        video.SetPreferredFormat(&format);
        video.SetPixelFormat(CVideo::kFormatBgr24);
        video.SetFrameSize(3, 2);
        ASSERT_NE(video.GetLine(0, 0, 1, 0), nullptr);
        EXPECT_EQ(video.GetPixelFormat().word, row.key);
        EXPECT_EQ(video.GetBytesPerLine(), row.bytesPerLine);
    }
}
