// The capture tap: per-line plane bytes and display control words of a field, size changes,
// disabled kinds and the caps on its buffers.
#include "VideoTestSupport.h"

#include "MachineTestSupport.h"
#include "cdi/video/CdiCapture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace video_test;

namespace {

void Attach(Scene& scene, CCdiCapture& capture) {
    capture.SetVideoPort(&scene.video);
    scene.video.SetMonitor(&capture);
}

} // namespace

TEST(CdiCaptureTest, RecordsPlaneBytesAndControlWordsPerLine) {
    QuietTraceLevels quiet;
    Scene scene(4, 3);
    scene.ProgramA({Op(0xC0, 0x000001), Op(0x20, kDcaA)});
    scene.PokeWords(kDcaA, {Op(0xC2, 1), Op(0x30, kDcaA + 8)});
    scene.PokeWords(kDcaA + 8, {Op(0x00)});
    for (int i = 0; i < 12; ++i)
        scene.PokeByte(kLineA + i, static_cast<uint8_t>(0x10 + i));
    CCdiCapture capture;
    capture.EnableCapture(CCdiCapture::kPlaneData | CCdiCapture::kDisplayControl);
    Attach(scene, capture);
    scene.Render();
    EXPECT_EQ(capture.GetWidth(), 4);
    EXPECT_EQ(capture.GetLines(), 3);
    EXPECT_EQ(capture.GetLineCount(), 3);
    EXPECT_EQ(capture.GetLineOffsets(1), (std::vector<uint32_t>{0, 4, 8, 12}));
    const std::vector<uint8_t>& data = capture.GetPlaneData(1);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(data[i], 0x10 + i) << i;
    EXPECT_EQ(capture.GetLineOffsets(2), (std::vector<uint32_t>{0, 0, 0, 0}))
        << "plane B is off: no bytes";
    // Plane A: 6 field program words, then the DCA programs after lines 0 (2 words), 1 (the
    // stop) and 2 (the zero word after it, another stop).
    EXPECT_EQ(capture.GetControlOffsets(1), (std::vector<uint32_t>{0, 6, 8, 9, 10}));
    const std::vector<uint32_t>& words = capture.GetControlWords(1);
    EXPECT_EQ(words[4], Op(0x20, kDcaA));
    EXPECT_EQ(words[5], Op(0x50, kLineA));
    EXPECT_EQ(words[6], Op(0xC2, 1));
    EXPECT_EQ(words[8], Op(0x00));
    EXPECT_FALSE(capture.HasOverflowed(1));
    // Outside a field nothing is captured.
    scene.video.ExecuteDisplayInstruction(1, Op(0xC2, 0), false);
    EXPECT_EQ(scene.video.GetPlane(1).dcpCapture, nullptr);
}

TEST(CdiCaptureTest, SizeChangeReallocatesAndKeepsTheKinds) {
    QuietTraceLevels quiet;
    Scene scene(4, 2);
    scene.ProgramA({Op(0xC0, 0x000001)});
    CCdiCapture capture;
    capture.EnableCapture(CCdiCapture::kPlaneData);
    Attach(scene, capture);
    scene.Render();
    EXPECT_EQ(capture.GetLineOffsets(1).size(), 3u);
    VideoMode wider;
    wider.displayWidth = 6;
    wider.decodeWidth = 6;
    wider.activeLines = 3;
    wider.linesPerField = 6;
    scene.video.SetMode(wider);
    scene.video.ScanFrame();
    EXPECT_EQ(capture.GetWidth(), 6);
    EXPECT_EQ(capture.GetLineOffsets(1), (std::vector<uint32_t>{0, 6, 12, 18}));
    EXPECT_EQ(capture.GetEnabled(), CCdiCapture::kPlaneData);
    capture.DisableCapture(CCdiCapture::kPlaneData);
    EXPECT_TRUE(capture.GetLineOffsets(1).empty());
    EXPECT_EQ(capture.GetWidth(), 0);
}

TEST(CdiCaptureTest, RunLengthLinesGrowTheBufferUpToItsCap) {
    QuietTraceLevels quiet;
    // Every RL7 pixel takes two bytes (a run of 1): twice what the first buffer holds.
    Scene scene(8, 2);
    scene.ProgramA({Op(0xC0, 0x000003), Op(0x78, 0x402)});
    for (int i = 0; i < 32; ++i)
        scene.PokeBytes(kLineA + 2 * i, {0x81, 1});
    CCdiCapture capture;
    capture.EnableCapture(CCdiCapture::kPlaneData);
    Attach(scene, capture);
    scene.Render();
    EXPECT_EQ(capture.GetLineOffsets(1), (std::vector<uint32_t>{0, 16, 32}));
    EXPECT_FALSE(capture.HasOverflowed(1));
}

TEST(CdiCaptureTest, AFieldProgramThatLoopsFillsItsBlankLinesWithinTheCap) {
    QuietTraceLevels quiet;
    Scene scene(4, 1, 40);
    // The field program jumps to itself: 96 words on every one of 40 blank lines, ten times
    // what the first buffer holds.
    scene.ProgramA({Op(0x40, kProgramA)});
    CCdiCapture capture;
    capture.EnableCapture(CCdiCapture::kDisplayControl);
    Attach(scene, capture);
    scene.Render();
    EXPECT_FALSE(capture.HasOverflowed(1));
    EXPECT_EQ(capture.GetControlOffsets(1)[1], 96u * 40);
    EXPECT_LE(capture.GetControlWords(1).size(), 96u * 40 + 16);
    EXPECT_EQ(capture.GetControlWords(1)[96 * 40 - 1], Op(0x40, kProgramA));
}
