// The PNG capture writer: one numbered file per due frame, the pixels as an independent reader
// (pngcheck, and Python's zlib through png_pixels.py) sees them, scaled pictures, a name without
// "$seq$" rewritten every frame, and failures reported once.
#include "media/capture/PngWriter.h"

#include "CaptureTestSupport.h"
#include "foundation/Values.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace capture_test;

namespace {

// The colours at the points, as png_pixels.py prints them: "WxH" then "x,y RRGGBB" lines.
std::string PythonPixels(const std::string& path, const std::vector<std::pair<int, int>>& points) {
    // The exit status is not looked at: a script that fails gives other text than ExpectedPixels,
    // and the comparison shows it.
    std::string command = "python3 " + Quoted(ORVANE_PNG_PIXELS) + " " + Quoted(path);
    for (const auto& [x, y] : points) {
        char point[32];
        std::snprintf(point, sizeof point, " %d,%d", x, y);
        command += point;
    }
    return RunCommand(command).output;
}

// Builds the text PythonPixels should return for the same points, so both must keep the same line
// format. Frames are blue, green, red, hence p[2] first; stride is in bytes and may include
// padding.
std::string ExpectedPixels(int width, int height, const std::vector<uint8_t>& frame, int stride,
                           const std::vector<std::pair<int, int>>& points) {
    std::string text = std::to_string(width) + "x" + std::to_string(height) + "\n";
    for (const auto& [x, y] : points) {
        const uint8_t* p = frame.data() + static_cast<size_t>(y) * stride + 3 * x;
        // Two ints of up to 11 characters, the comma, the space, six hex digits and the newline
        // make 31, so the terminator just fits.
        char line[32];
        std::snprintf(line, sizeof line, "%d,%d %02X%02X%02X\n", x, y, p[2], p[1], p[0]);
        text += line;
    }
    return text;
}

class PngWriterTest : public ::testing::Test {
  protected:
    ScratchDir m_dir;
    // A member, so that it outlives the writers the tests create locally and hand its address to.
    CValues m_values;
};

TEST_F(PngWriterTest, EveryDueFrameIsANumberedFile) {
    CPngWriter writer;
    writer.SetFileName(m_dir.Path("shot$seq$.png").c_str(), &m_values);
    // Half of the 50 frames a second given to PutFrame, so one frame in two is due.
    writer.SetWriteRate(25);
    // The frames are kept because the files are compared with their source pixels after the loop.
    std::vector<std::vector<uint8_t>> frames;
    for (int k = 0; k < 5; ++k) {
        frames.push_back(MakeFrame(40, 30, 120, k));
        writer.PutFrame(CVideo::kFormatBgr24, 50, 40, 30, 120, frames.back().data());
    }
    writer.InvokeClose();
    // Frames 0, 2 and 4 were due.
    EXPECT_TRUE(m_dir.Exists("shot0000.png"));
    EXPECT_TRUE(m_dir.Exists("shot0001.png"));
    EXPECT_TRUE(m_dir.Exists("shot0002.png"));
    // Numbers count written files and not frames put, so three due frames end at 0002.
    EXPECT_FALSE(m_dir.Exists("shot0003.png"));
    EXPECT_EQ(std::string(writer.GetLastPath().GetText()), m_dir.Path("shot0002.png"));
    const std::vector<std::pair<int, int>> points = {
        {0,  0 },
        {39, 0 },
        {13, 17},
        {39, 29}
    };
    for (int n = 0; n < 3; ++n) {
        const std::string path = m_dir.Path("shot000" + std::to_string(n) + ".png");
        if (HasProgram("pngcheck"))
            ExpectPngcheckAccepts(path);
        if (HasProgram("python3")) {
            // File n holds frame 2n: shot0001.png is compared with frame 2.
            EXPECT_EQ(PythonPixels(path, points),
                      ExpectedPixels(40, 30, frames[2 * n], 120, points))
                << path;
        }
    }
}

TEST_F(PngWriterTest, BottomUpFramesAndScalesKeepThePicture) {
    CPngWriter writer;
    writer.SetFileName(m_dir.Path("half.png").c_str(), nullptr);
    // The picture is 41 x 31, and halving rounds down to 20 x 15.
    writer.SetWriteScale(2);
    // A window's frame: rows padded to 4 bytes and stored bottom-up, handed over by its top row.
    const int width = 41;
    const int height = 31;
    // Rounds 3 x 41 = 123 bytes up to the next multiple of 4: 126 & ~3 = 124.
    const int row = (3 * width + 3) & ~3;
    const std::vector<uint8_t> topDown = MakeFrame(width, height, row, 9);
    std::vector<uint8_t> bottomUp(topDown.size());
    for (int r = 0; r < height; ++r)
        std::copy_n(topDown.begin() + r * row, row, bottomUp.begin() + (height - 1 - r) * row);
    // The pointer goes to the last stored row, 30 x 124 = 3720 bytes in, which is the picture's
    // top. The negative stride then steps back through memory as the picture goes down.
    writer.PutFrame(CVideo::kFormatBgr24, 50, width, height, -row,
                    bottomUp.data() + static_cast<size_t>(height - 1) * row);
    if (HasProgram("python3")) {
        // 20 x 15 pixels; rows are sampled up from the bottom (PNG row 14 is picture row 30,
        // row 3 is row 30 - 2 x 11), the last row and column take the picture's last ones.
        const struct {
            // Point x, y in the PNG and the picture pixel expected there. Column 7 is 2 x 7 = 14,
            // but column 19 takes 40 where doubling gives 38. Likewise row 0 takes picture row 0
            // where 30 - 2 x 14 gives 2.
            int x, y, pictureX, pictureY;
        } points[] = {
            {0,  0,  0,  0 },
            {19, 0,  40, 0 },
            {7,  3,  14, 8 },
            {0,  14, 0,  30},
            {19, 14, 40, 30}
        };
        std::vector<std::pair<int, int>> at;
        std::string expected = "20x15\n";
        for (const auto& p : points) {
            at.emplace_back(p.x, p.y);
            // Read from the top-down copy, so pictureY counts from the top although the writer was
            // handed the bottom-up one.
            const uint8_t* pixel =
                topDown.data() + static_cast<size_t>(p.pictureY) * row + 3 * p.pictureX;
            char line[32];
            std::snprintf(line, sizeof line, "%d,%d %02X%02X%02X\n", p.x, p.y, pixel[2], pixel[1],
                          pixel[0]);
            expected += line;
        }
        EXPECT_EQ(PythonPixels(m_dir.Path("half.png"), at), expected);
    }
    if (HasProgram("pngcheck"))
        ExpectPngcheckAccepts(m_dir.Path("half.png"));
}

TEST_F(PngWriterTest, ANameWithoutSeqIsRewrittenEveryFrameAndAFirstFrameIsAlwaysDue) {
    m_values.SetValue("model", "demo", 0);
    CPngWriter writer;
    // The name's $model$ is replaced from m_values, which makes the file demo.png.
    writer.SetFileName(m_dir.Path("$model$.png").c_str(), &m_values);
    writer.SetWriteRate(1);
    std::vector<uint8_t> first = MakeFrame(8, 8, 24, 1);
    writer.PutFrame(CVideo::kFormatBgr24, 50, 8, 8, 24, first.data());
    ASSERT_TRUE(m_dir.Exists("demo.png"));
    const std::string before = m_dir.Read("demo.png");
    std::vector<uint8_t> second = MakeFrame(8, 8, 24, 2);
    // Puts frames 1 to 49. At one file a second from 50 frames a second, the next due frame is 50,
    // put after the loop.
    for (int k = 1; k < 50; ++k)
        writer.PutFrame(CVideo::kFormatBgr24, 50, 8, 8, 24, second.data());
    EXPECT_EQ(m_dir.Read("demo.png"), before); // not due again before frame 50
    writer.PutFrame(CVideo::kFormatBgr24, 50, 8, 8, 24, second.data());
    EXPECT_NE(m_dir.Read("demo.png"), before);
}

TEST_F(PngWriterTest, AFailureIsReportedOnce) {
    // Set up before the writer so that messages from its first failure are caught.
    CapturedMessages messages(2);
    // A directory that already has the file's name makes creating the PNG fail.
    m_dir.MakeDir("taken.png");
    CPngWriter writer;
    writer.SetFileName(m_dir.Path("taken.png").c_str(), nullptr);
    std::vector<uint8_t> frame = MakeFrame(8, 8, 24, 1);
    for (int k = 0; k < 3; ++k)
        writer.PutFrame(CVideo::kFormatBgr24, 50, 8, 8, 24, frame.data());
    EXPECT_TRUE(writer.HasFailed());
    const std::string text = messages.Text();
    const std::string expected =
        "Cannot create PNG file " + m_dir.Path("taken.png") + ": file_error";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // The first and the last occurrence are at the same place, so the message appears exactly once
    // in spite of three frames.
    EXPECT_EQ(text.find(expected), text.rfind(expected)) << text;
}

} // namespace
