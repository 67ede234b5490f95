// The demo player end to end, in the driver as orvane-headless runs it: identified and built from
// its folder, it boots, prints on its serial console, shows its picture and cursor, follows the
// pointer, reports clicks and plays the tune of its disc.
#include "DriverTestSupport.h"
#include "HeadlessHost.h"

#include "foundation/Trace.h"
#include "machine/ports/PointerPort.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Serial terminals of the test write into one file, so that the console text can be read.
FILE* s_serialOutput = nullptr;
CTermSerial* MakeTestTerminal() { return new CStdioTermSerial(s_serialOutput); }

// The colour the demo ROM gives CLUT entry i: red rises with i, green four times as fast, blue
// falls.
uint32_t ClutColour(int i) { return uint32_t(i) << 16 | uint32_t((4 * i) & 0xFF) << 8 | (255 - i); }

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool Empty() const { return right < 0; }
};

class DemoPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!driver_test::PlayerFolder::kHasDemoPlayer)
            GTEST_SKIP() << "this build has no demo player";
    }
    DemoPlayerTest() {
        if (!driver_test::PlayerFolder::kHasDemoPlayer)
            return;
        folder.CopyDemoPlayer();
        s_serialOutput = std::tmpfile();
        SetTerminalFactory(&MakeTestTerminal);
        messages = std::make_unique<CapturedMessages>(2);
        driver = std::make_unique<CHeadlessOrvane>(output, folder.Path("orvane.ini").c_str());
        args = std::make_unique<CArgList>("-nowait -term uart");
        EXPECT_TRUE(driver->ParseCommandLine(args.get()));
        driver->MakeCurrent();
        driver->Initialize(args.get());
        driver->ConnectPeripherals();
        driver->AttachAudio(&audio);
        driver->AttachVideo(&video);
        pointerPort = static_cast<CPointerPort*>(driver->AttachPointer(&pointer));
        video.SetGenerator(driver.get());
        driver->OpenRecentFile(folder.Path("demo.cdi").c_str(), FileKind::Disc);
        driver->Start();
    }
    ~DemoPlayerTest() override {
        if (driver) {
            driver->Shutdown();
            driver.reset();
        }
        SetTerminalFactory(nullptr);
        if (s_serialOutput != nullptr)
            std::fclose(s_serialOutput);
        s_serialOutput = nullptr;
        if (output != nullptr)
            std::fclose(output);
    }

    void RunFrames(uint64_t frames) {
        const uint64_t until = video.GetPresentedFrames() + frames;
        for (int steps = 0; video.GetPresentedFrames() < until && steps < 100000; steps++) {
            CStdioTermSerial::Pump();
            driver->Idle();
        }
    }
    void Point(int x, int y, uint32_t buttons) {
        ASSERT_NE(pointerPort, nullptr);
        if (pointer.SetState(x, y, buttons | CPointer::kHostInput))
            pointerPort->NotifyPointer();
    }
    std::string Serial() const {
        std::fflush(s_serialOutput);
        std::string text;
        std::rewind(s_serialOutput);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, s_serialOutput)) > 0)
            text.append(buffer, n);
        return text;
    }
    // The pixels of exactly this colour in the presented frame.
    Box Find(uint32_t colour) const {
        Box box;
        for (int y = 0; y < video.GetPresentedHeight(); y++)
            for (int x = 0; x < video.GetPresentedWidth(); x++)
                if (video.GetPresentedPixel(x, y) == colour) {
                    box.left = std::min(box.left, x);
                    box.top = std::min(box.top, y);
                    box.right = std::max(box.right, x);
                    box.bottom = std::max(box.bottom, y);
                }
        return box;
    }

    driver_test::PlayerFolder folder;
    FILE* output = std::tmpfile();
    std::unique_ptr<CapturedMessages> messages;
    std::unique_ptr<CHeadlessOrvane> driver;
    std::unique_ptr<CArgList> args;
    CHeadlessVideo video;
    CHeadlessAudio audio;
    CPointer pointer;
    CPointerPort* pointerPort = nullptr;
};

TEST_F(DemoPlayerTest, IsIdentifiedAndBuilt) {
    const std::string text = messages->Text();
    EXPECT_NE(text.find("Found cdidemo.rom (Orvane demo player)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Building system: model=demo...\n"), std::string::npos);
    EXPECT_STREQ(driver->GetValue("title").GetText(), "Orvane demo player");
    EXPECT_STREQ(driver->GetValue("board").GetText(), "demo");
    EXPECT_TRUE(driver->HasSystemRom());
    EXPECT_EQ(driver->CheckKnownRom(), 1);
    EXPECT_STREQ(driver->GetValue("disctitle").GetText(), "ORVANE DEMO DISC");
}

TEST_F(DemoPlayerTest, BootsShowsItsPictureAndPlaysTheTune) {
    RunFrames(30);
    EXPECT_EQ(Serial(), "Orvane demo player\r\nboot 1\r\ndisplay on\r\ntune from the disc\r\n");
    ASSERT_EQ(video.GetPresentedWidth(), 768);
    ASSERT_EQ(video.GetPresentedHeight(), 560);
    // Every second host pixel and line is a picture pixel: entry (x + 2y) / 4 of the CLUT.
    const Box cursor = Find(0xFFFFFF);
    ASSERT_FALSE(cursor.Empty());
    for (int y = 0; y < 560; y += 37)
        for (int x = 0; x < 768; x += 41) {
            if (x >= cursor.left - 2 && x <= cursor.right + 2 && y >= cursor.top - 2 &&
                y <= cursor.bottom + 2)
                continue;
            EXPECT_EQ(video.GetPresentedPixel(x, y), ClutColour(((x / 2 + 2 * (y / 2)) / 4) & 0xFF))
                << x << "," << y;
        }
    // The tune: sound from the disc, not silence.
    EXPECT_GT(audio.GetBytes(), 44100u * 4 / 2);
}

TEST_F(DemoPlayerTest, CursorMovesByItselfThenFollowsThePointer) {
    RunFrames(20);
    const Box first = Find(0xFFFFFF);
    RunFrames(5);
    const Box later = Find(0xFFFFFF);
    ASSERT_FALSE(first.Empty());
    ASSERT_FALSE(later.Empty());
    EXPECT_NE(first.left, later.left);
    EXPECT_EQ(later.right - later.left, 31); // 16 pattern bits, each two host pixels wide
    Point(300, 200, 0);
    RunFrames(5);
    const Box pointed = Find(0xFFFFFF);
    EXPECT_NEAR(pointed.left, 300, 2);
    EXPECT_NEAR(pointed.top, 200, 2);
    EXPECT_NE(Serial().find("pointer\r\n"), std::string::npos);
}

TEST_F(DemoPlayerTest, ClicksAreReportedAndRecolourTheCursor) {
    RunFrames(10);
    Point(100, 100, 0);
    RunFrames(3);
    // Two clicks: the cursor goes from white to blue, then to green, a colour the picture
    // does not have.
    for (int click = 0; click < 2; click++) {
        Point(100, 100, CPointer::kButton1);
        RunFrames(3);
        Point(100, 100, 0);
        RunFrames(3);
    }
    const std::string serial = Serial();
    const size_t first = serial.find("click 99 50\r\n");
    ASSERT_NE(first, std::string::npos) << serial;
    EXPECT_NE(serial.find("click 99 50\r\n", first + 1), std::string::npos) << serial;
    EXPECT_TRUE(Find(0xFFFFFF).Empty());
    const Box green = Find(0x00FF00);
    ASSERT_FALSE(green.Empty());
    EXPECT_NEAR(green.left, 100, 2);
    EXPECT_NEAR(green.top, 100, 2);
}

} // namespace
