// The renderer's frame cycle: modes and host geometry, starting and stopping, one frame per
// ScanFrame, host line mapping with line doubling and interlace, hosts that are disabled or
// give no line, and the monitor calls.
#include "VideoTestSupport.h"

#include "MachineTestSupport.h"
#include "cdi/video/CdiVideoMonitor.h"

#include <gtest/gtest.h>

#include <string>

using namespace video_test;

namespace {

// Counts the host operations.
class CountingVideo : public CMemoryVideo {
  public:
    void Close() override {
        ++closes;
        CMemoryVideo::Close();
    }
    // A refused call is counted too, so lines tells how often the renderer asked, not how many
    // lines it got.
    uint8_t* GetLine(int x, int y, int count, int flags) override {
        ++lines;
        lastCount = count;
        return refuse ? nullptr : CMemoryVideo::GetLine(x, y, count, flags);
    }
    void Present() override {
        ++presents;
        CMemoryVideo::Present();
    }
    int closes = 0;
    int lines = 0;
    int presents = 0;
    int lastCount = 0;
    bool refuse = false;
};

// Counts the monitor calls. The overrides don't forward to the base class, so they change nothing
// but the counters.
class CountingMonitor : public CCdiVideoMonitor {
  public:
    void FrameStart() override { ++starts; }
    void Line() override { ++lines; }
    void FrameEnd() override { ++ends; }
    int starts = 0, lines = 0, ends = 0;
};

VideoMode Pal(int fields = 1) {
    VideoMode mode;
    mode.fieldsPerFrame = fields;
    mode.linesPerField = 312;
    mode.firstActiveLine = 26;
    mode.activeLines = 280;
    mode.displayWidth = 384;
    mode.decodeWidth = 384;
    return mode;
}

} // namespace

// SetMode merges: a member of -1 keeps the current value, and the host is reopened only if
// something differs. The host picture is twice the mode in both directions, 768x560 for 384x280,
// and 312 lines a field give 50 Hz, 262 give 60.
TEST(CdiVideoTest, SetModeAppliesTheHostGeometryOnlyWhenAValueChanges) {
    TraceLevelGuard guard;
    TraceLevelGuard::Quiet();
    SetTraceCategoryLevel(kTraceVid, 2);
    MessageCapture capture;
    CCdiVideo video;
    EXPECT_EQ(video.GetMode().activeLines, -1);
    EXPECT_STREQ(video.GetPortType()->name, "CdiVideo");
    EXPECT_TRUE(IsPortTypeOf(video.GetPortType(), &kVideoPortType));
    CountingVideo host;
    video.SetVideo(&host);
    EXPECT_TRUE(video.SetMode(Pal()));
    EXPECT_NE(capture.Text().find("VIDEO SETMODE 384x280 (384) 50Hz /2\n"), std::string::npos)
        << capture.Text();
    EXPECT_EQ(host.GetFormatCode(), CVideo::kFormatBgr24);
    EXPECT_EQ(host.GetPixelFormat().word, 0xC3070210u);
    EXPECT_EQ(host.GetFrameRate(), 50);
    EXPECT_EQ(host.GetWidth(), 768);
    EXPECT_EQ(host.GetHeight(), 560);
    // Both snapshots are taken after the first mode, so the checks below judge just the two calls
    // that change nothing.
    const int closes = host.closes;
    const std::string before = capture.Text();
    EXPECT_FALSE(video.SetMode(Pal()));
    VideoMode keep; // all -1
    EXPECT_FALSE(video.SetMode(keep));
    EXPECT_EQ(host.closes, closes) << "an unchanged mode leaves the host alone";
    EXPECT_EQ(capture.Text(), before);
    // Three members are set and the rest stay -1: 360x240 becomes 720x480 on the host, and the
    // decode width is left alone.
    VideoMode ntsc;
    ntsc.linesPerField = 262;
    ntsc.activeLines = 240;
    ntsc.displayWidth = 360;
    EXPECT_TRUE(video.SetMode(ntsc));
    EXPECT_EQ(host.GetFrameRate(), 60);
    EXPECT_EQ(host.GetWidth(), 720);
    EXPECT_EQ(host.GetHeight(), 480);
    EXPECT_EQ(video.GetMode().decodeWidth, 384) << "kept";
}

TEST(CdiVideoTest, StartStopAndTheStoppedRenderer) {
    TraceLevelGuard guard;
    TraceLevelGuard::Quiet();
    SetTraceCategoryLevel(kTraceVid, 2);
    MessageCapture capture;
    CCdiVideo video;
    video.SetMode(Pal());
    EXPECT_EQ(video.ScanLine(), 0u);
    EXPECT_EQ(video.GetLine(), -1);
    EXPECT_EQ(video.GetField(), -1);
    video.EnablePlane(1);
    video.DisablePlane(2);
    video.Start();
    EXPECT_EQ(video.GetLine(), 0);
    video.ScanLine();
    EXPECT_EQ(video.GetLine(), 1);
    video.Stop();
    EXPECT_EQ(video.GetLine(), -1);
    EXPECT_EQ(capture.Text(), "VIDEO SETMODE 384x280 (384) 50Hz /2\nVIDEO ENABLE PLANE A\n"
                              "VIDEO DISABLE PLANE B\nVIDEO START\nVIDEO STOP\n");
    EXPECT_EQ(video.GetPlane(2).stopped, 1);
}

// ScanFrame needs no Start before it and leaves the renderer stopped. It renders all fields of a
// frame, with one present and 280 line requests for each, so two fields make 560 requests.
TEST(CdiVideoTest, ScanFrameRendersOneFrameAndStaysStopped) {
    QuietTraceLevels quiet;
    for (int fields : {1, 2}) {
        SCOPED_TRACE(fields);
        CCdiVideo video;
        CountingVideo host;
        CountingMonitor monitor;
        video.SetVideo(&host);
        video.SetMonitor(&monitor);
        video.SetMode(Pal(fields));
        video.ScanFrame();
        EXPECT_EQ(host.presents, fields);
        EXPECT_EQ(host.lines, 280 * fields);
        // 1 ^ 3 is 2 and 2 ^ 3 is 1: a progressive line asks for two host lines at once, to double
        // it, an interlaced one for a single line.
        EXPECT_EQ(host.lastCount, fields ^ 3);
        EXPECT_EQ(monitor.starts, fields);
        EXPECT_EQ(monitor.lines, 280 * fields);
        EXPECT_EQ(monitor.ends, fields);
        EXPECT_FALSE(video.IsRunning());
    }
}

TEST(CdiVideoTest, DisabledHostGetsPresentsButNoLines) {
    QuietTraceLevels quiet;
    CCdiVideo video;
    CountingVideo host;
    host.SetDrawingEnabled(false);
    video.SetVideo(&host);
    video.SetMode(Pal());
    video.ScanFrame();
    EXPECT_EQ(host.presents, 1);
    EXPECT_EQ(host.lines, 0);
}

TEST(CdiVideoTest, HostWithoutALineMakesTheVisibleCountNegativeForTheField) {
    QuietTraceLevels quiet;
    CCdiVideo video;
    CountingVideo host;
    host.refuse = true;
    video.SetVideo(&host);
    video.SetMode(Pal());
    int visible = 0;
    // The count is cleared once the present is over, so it has to be picked up inside this
    // callback, which runs during the present.
    host.SetFrameLimit(1, [&] { visible = video.GetVisiblePixels(); });
    video.ScanFrame();
    EXPECT_EQ(visible, -1);
    EXPECT_EQ(video.GetVisiblePixels(), 0) << "cleared after the present";
}

TEST(CdiVideoTest, LinesAreDoubledOrInterlaced) {
    QuietTraceLevels quiet;
    // Progressive: both host lines of an active line show it.
    Scene progressive(4, 3);
    progressive.ProgramA({Op(0xC0, 0x000001), Op(0xC1, 0x0008), Op(0xC3, 0), Op(0x81, 0x112233)});
    progressive.Fill(kLineA, 64, 1);
    progressive.Render();
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(progressive.Pixel(3, y), 0x112233u) << y;

    // Interlaced: field 0 draws the even host lines, field 1 the odd ones. Both fields run
    // their field program from the default address, so field 1 starts again at the line data
    // instead of going on after field 0's last line (whose following bytes show entry 2).
    Scene interlaced(4, 3);
    // Just the field count is set; the members left at -1 keep the scene's 4x3 geometry.
    VideoMode mode;
    mode.fieldsPerFrame = 2;
    interlaced.video.SetMode(mode);
    interlaced.ProgramA({Op(0xC0, 0x000001), Op(0xC1, 0x0008), Op(0xC3, 0), Op(0x81, 0x445566),
                         Op(0x82, 0x778899)});
    // Three lines of four bytes make 12 bytes of entry 1. A field 1 that went on from there would
    // show $778899.
    interlaced.Fill(kLineA, 12, 1);
    interlaced.Fill(kLineA + 12, 64, 2);
    CountingVideo host;
    interlaced.video.SetVideo(&host);
    interlaced.Render();
    EXPECT_EQ(host.presents, 2);
    EXPECT_EQ(host.lastCount, 1);
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(host.GetPresentedPixel(3, y), 0x445566u) << y;
}
