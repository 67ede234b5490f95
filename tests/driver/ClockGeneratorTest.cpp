#include "driver/ClockGenerator.h"

#include "machine/cpu/M68kEmulator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Host time that moves only when the test or a wait moves it.
class FakeHostClock : public CHostClockSource {
  public:
    int GetHostTime() override { return now; }
    void Wait(int milliseconds) override {
        waits.push_back(milliseconds);
        now += milliseconds;
    }
    int now = 1000;
    std::vector<int> waits;
};

class ClockSinkTest : public ::testing::Test {
  protected:
    ClockSinkTest() {
        generator.SetClockEmulator(&emulator);
        generator.SetHostClockSource(&host);
        sink.SetGenerator(&generator);
    }
    // One frame: the host moves on by hostMs, the machine by the clocks of frameMs.
    int Pulse(int hostMs, int frameMs = 20, int emulatedMs = -1) {
        host.now += hostMs;
        emulator.m_clock += uint32_t(15000 * (emulatedMs < 0 ? frameMs : emulatedMs));
        return sink.PulseClock(frameMs);
    }
    CM68kEmulator emulator;
    FakeHostClock host;
    CClockGenerator generator;
    CClockSink sink;
};

TEST_F(ClockSinkTest, FirstPulseStartsTheScheduleWithoutWaiting) {
    EXPECT_EQ(Pulse(0), -1);
    EXPECT_TRUE(host.waits.empty());
    EXPECT_EQ(sink.GetPulseCount(), 0);
}

TEST_F(ClockSinkTest, FastHostWaitsUntilEachFrameIsDue) {
    Pulse(0);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(Pulse(5), i == 0 ? 5 : 20) << i; // the host time since the previous pulse
        EXPECT_FALSE(sink.IsAccelerated());
    }
    EXPECT_EQ(host.waits, (std::vector<int>{15, 15, 15, 15, 15}));
}

TEST_F(ClockSinkTest, WithoutWaitFlagNothingWaitsButTheScheduleRuns) {
    generator.SetWaitFlag(false);
    Pulse(0);
    Pulse(5);
    Pulse(5);
    EXPECT_TRUE(host.waits.empty());
    // The second frame was due 40 ms after the start; 10 ms have passed.
    EXPECT_EQ(sink.GetHostElapsed(), -10 & 0x7FFFFFFF);
    Pulse(60);
    EXPECT_TRUE(sink.IsAccelerated());
}

TEST_F(ClockSinkTest, LongHostDelayRestartsTheScheduleAndSetsAccel) {
    Pulse(0);
    Pulse(250);
    EXPECT_TRUE(sink.IsAccelerated());
    EXPECT_TRUE(host.waits.empty());
    // Restarted at that pulse: the next frame is due 20 ms later, so an early one waits.
    Pulse(5);
    EXPECT_EQ(host.waits, (std::vector<int>{15}));
}

TEST_F(ClockSinkTest, LongEmulatedRunRestartsTheSchedule) {
    Pulse(0);
    Pulse(20, 20, 200); // ten frames' worth of clocks without a frame
    Pulse(5);
    EXPECT_EQ(host.waits, (std::vector<int>{15}));
}

TEST_F(ClockSinkTest, AccelThreshold) {
    struct Case {
        int lateMs;
        bool accel;
    };
    for (const Case& c : {
             Case{30, true },
             Case{24, false},
             Case{25, true },
             Case{0,  false}
    }) {
        CClockSink fresh;
        fresh.SetGenerator(&generator);
        fresh.PulseClock(20);
        host.now += c.lateMs;
        fresh.PulseClock(20);
        EXPECT_EQ(fresh.IsAccelerated(), c.accel) << c.lateMs;
    }
}

TEST_F(ClockSinkTest, WithoutEmulatorEveryPulseRestarts) {
    generator.SetClockEmulator(nullptr);
    EXPECT_EQ(generator.GetFrequency(), 0u);
    EXPECT_EQ(generator.GetTime(), 0u);
    Pulse(0);
    Pulse(5); // due 20 ms after the start; restarts the schedule at this pulse
    Pulse(2); // due 20 ms after the previous pulse, whose wait took 15 of them
    EXPECT_EQ(host.waits, (std::vector<int>{15, 3}));
}

TEST_F(ClockSinkTest, FrameTimesPastThirtyTwoBitsOfClocksKeepTheSchedule) {
    // 200 ms of 15 MHz clocks is 3,000,000 per frame, but 15,000,000 x 200 does not fit 32 bits.
    Pulse(0, 200);
    Pulse(150, 200);
    Pulse(150, 200);
    EXPECT_EQ(host.waits, (std::vector<int>{50, 50}));
}

TEST_F(ClockSinkTest, FrameTimeOfZeroIsTwentyMilliseconds) {
    EXPECT_EQ(CClockSink::FrameTimeForRate(0), 20);
    EXPECT_EQ(CClockSink::FrameTimeForRate(-5), 20);
    EXPECT_EQ(CClockSink::FrameTimeForRate(50), 20);
    EXPECT_EQ(CClockSink::FrameTimeForRate(60), 16);
    sink.PulseClock(0);
    host.now += 5;
    sink.PulseClock(0);
    EXPECT_EQ(host.waits, (std::vector<int>{15}));
}

TEST_F(ClockSinkTest, ClearClockStartsANewSchedule) {
    Pulse(0);
    Pulse(5);
    sink.ClearClock();
    EXPECT_EQ(sink.GetPulseCount(), -1);
    EXPECT_FALSE(sink.IsAccelerated());
    EXPECT_EQ(Pulse(3), -1);
}

TEST(ClockGenerator, ClocksAndHostRate) {
    CM68kEmulator emulator;
    CClockGenerator generator;
    EXPECT_TRUE(generator.GetWaitFlag());
    generator.SetClockEmulator(&emulator);
    emulator.m_clock = 12345;
    EXPECT_EQ(generator.GetFrequency(), 15000000u);
    EXPECT_EQ(generator.GetTime(), 12345u);
    EXPECT_EQ(generator.GetHostRate(), 1000);
    CClockSink sink;
    EXPECT_EQ(sink.PulseClock(20), -1); // no generator
}

TEST(ClockGenerator, ShortWaitsAreNotMade) {
    FakeHostClock host;
    CClockGenerator generator;
    generator.SetHostClockSource(&host);
    generator.Wait(0);
    generator.Wait(-3);
    generator.Wait(1);
    EXPECT_EQ(host.waits, (std::vector<int>{1}));
}

} // namespace
