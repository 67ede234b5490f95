/*
 * Checks clock arithmetic, the message-pumping waits and the running average. The waits are free
 * functions that act on the current CAppInstance, so their tests install a fake which records
 * pumps and timers and can report a quit. The clock tests use real time and therefore assert
 * bounds, while the conversions and averages are compared with exact values. CRunningAverage keeps
 * its samples in a ring that grows with the window but does not shrink.
 */
#include "foundation/Timing.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "foundation/AppInstance.h"

namespace {

// An application instance that records what the waits ask of it.
class CFakeInstance : public CAppInstance {
  public:
    CFakeInstance(bool hasWindow, int pumpsBeforeQuit)
        : m_hasWindow(hasWindow), m_pumpsBeforeQuit(pumpsBeforeQuit) {
        // Makes the free wait functions use this object. Its destruction clears the current
        // instance again, so a local fake affects only its own test.
        SetCurrent(this);
    }
    void* GetMainWindow() const override { return m_hasWindow ? m_window : nullptr; }
    bool PumpMessages(bool peek) override {
        // Waits must peek, since a blocking pump could outlast the requested time.
        EXPECT_TRUE(peek);
        ++m_pumps;
        // The quit is reported from the given pump onward: with 3, pumps one and two return true
        // and the third returns false. With 0 the very first returns false.
        return m_pumpsBeforeQuit < 0 || m_pumps < m_pumpsBeforeQuit;
    }
    unsigned SetWindowTimer(unsigned id, unsigned periodMs) override {
        m_timersSet.push_back({id, periodMs});
        return id;
    }
    void KillWindowTimer(unsigned id) override { m_timersKilled.push_back(id); }

    struct Timer {
        unsigned id;
        unsigned periodMs;
        // Needed to compare whole vectors of recorded timers.
        bool operator==(const Timer&) const = default;
    };
    int m_pumps = 0;
    std::vector<Timer> m_timersSet;
    std::vector<unsigned> m_timersKilled;

  private:
    bool m_hasWindow;
    int m_pumpsBeforeQuit; // -1: never quits
    // Mutable because the const GetMainWindow hands out its address as a non-const pointer.
    mutable char m_window[1] = {}; // stands for the window handle
};

TEST(TimingTest, CounterConvertsToMillisecondsWithoutOverflow) {
    struct Case {
        int64_t counter;
        int64_t frequency;
        int64_t ms;
    };
    // Fractions of a millisecond are cut off, so 999999 at 1000000000 per second gives 0. The row
    // 15 at 10 covers a rate below 1000: one whole second plus 5/10 makes 1500, which dividing by
    // ticks per millisecond could not give. A frequency of zero yields 0 in place of a division by
    // zero.
    const Case cases[] = {
        {0,                   1000000000, 0              },
        {999999,              1000000000, 0              },
        {1000000,             1000000000, 1              },
        {15,                  10,         1500           },
        {10000001,            10000000,   1000           },
 // A nanosecond count a year after boot: counter x 1000 would not fit 64 bits.
        {31536000123456789LL, 1000000000, 31536000123LL  },
        {INT64_MAX,           1000000000, 9223372036854LL},
        {12345,               0,          0              },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CounterToMs(c.counter, c.frequency), c.ms) << c.counter << "/" << c.frequency;
    }
}

TEST(TimingTest, ClockRunsAtItsRate) {
    EXPECT_EQ(GetMsClockRate(), 1000);
    EXPECT_GT(GetPerformanceFrequency(), 0);
    EXPECT_EQ(GetPerformanceFrequency(), GetPerformanceFrequency());
    int first = GetMsClock();
    int second = GetMsClock();
    // A loose limit, because the thread may be suspended between the two readings.
    EXPECT_LT(DiffMs(first, second), 1000);
    EXPECT_GE(ElapsedMs(first), 0);
    int seconds = GetSecondsClock();
    // A second boundary can fall between the two calls, so 1 is as valid as 0.
    EXPECT_LE(ElapsedSeconds(seconds), 1);
}

TEST(TimingTest, ElapsedTimesWrapModulo2To31) {
    struct Case {
        const char* name;
        int then;
        int now;
        int diff;
    };
    // The difference is taken in 32 bits and its top bit dropped, so it is never negative. From 10
    // back to 5 gives -5, or 0xfffffffb, which becomes 0x7ffffffb: a time slightly in the future
    // looks like a very long wait. INT_MAX - 1 to INT_MIN + 2 is simply four steps across the sign
    // change.
    const Case cases[] = {
        {"plain",                          100,         250,         150       },
        {"across the 32-bit wrap",         -5,          10,          15        },
        {"across the sign change",         INT_MAX - 1, INT_MIN + 2, 4         },
        {"backwards gives the complement", 10,          5,           0x7ffffffb},
        {"same time",                      77,          77,          0         },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DiffMs(c.then, c.now), c.diff) << c.name;
    }
    // Measured from a time just before a wrap of the clock value, the result is still small.
    int now = GetMsClock();
    // Subtracted as unsigned because signed overflow would be undefined if the clock stood near
    // INT_MIN.
    int then = static_cast<int>(static_cast<uint32_t>(now) - 3u);
    int elapsed = ElapsedMs(then);
    EXPECT_GE(elapsed, 3);
    EXPECT_LT(elapsed, 1000);
}

TEST(TimingTest, WaitsDoNothingWithoutAWindow) {
    EXPECT_EQ(CAppInstance::GetCurrent(), nullptr);
    EXPECT_EQ(StartWaitTimer(), 0u);
    StopWaitTimer(kWaitTimerId);
    PumpMessagesOrQuit();
    WaitMilliseconds(1);

    // This fake would report a quit on its first pump, so a pump without a window would show up as
    // an exception as well as in the count.
    CFakeInstance windowless(false, 0);
    EXPECT_EQ(StartWaitTimer(), 0u);
    PumpMessagesOrQuit();
    WaitMilliseconds(1);
    StopWaitTimer(kWaitTimerId);
    EXPECT_EQ(windowless.m_pumps, 0);
    EXPECT_TRUE(windowless.m_timersSet.empty());
    EXPECT_TRUE(windowless.m_timersKilled.empty());
}

TEST(TimingTest, WaitPumpsMessagesUnderItsTimer) {
    CFakeInstance app(true, -1);
    WaitMilliseconds(0);
    EXPECT_EQ(app.m_pumps, 0);
    // Even a wait of zero sets and kills its timer once, though it ends before pumping.
    EXPECT_EQ(app.m_timersSet, std::vector<CFakeInstance::Timer>({
                                   {999, 100}
    }));
    EXPECT_EQ(app.m_timersKilled, std::vector<unsigned>({999}));

    WaitMilliseconds(2);
    EXPECT_GE(app.m_pumps, 1);
    EXPECT_EQ(app.m_timersKilled.size(), 2u);

    // Zero is what StartWaitTimer returns when it set no timer, so stopping it must not reach the
    // instance.
    StopWaitTimer(0);
    EXPECT_EQ(app.m_timersKilled.size(), 2u);
}

TEST(TimingTest, QuitDuringAWaitThrowsAndLeavesTheTimer) {
    CFakeInstance app(true, 3);
    // The wait is long enough that the quit on the third pump, and not the elapsed time, ends it.
    // The exception leaves before the timer is stopped.
    EXPECT_THROW(WaitMilliseconds(60000), CQuitException);
    EXPECT_EQ(app.m_pumps, 3);
    EXPECT_EQ(app.m_timersSet.size(), 1u);
    EXPECT_TRUE(app.m_timersKilled.empty());
    // The pump keeps reporting the quit.
    EXPECT_THROW(PumpMessagesOrQuit(), CQuitException);
}

TEST(TimingTest, DestroyingTheCurrentInstanceClearsIt) {
    {
        CFakeInstance app(true, -1);
        EXPECT_EQ(CAppInstance::GetCurrent(), &app);
    }
    EXPECT_EQ(CAppInstance::GetCurrent(), nullptr);
}

TEST(RunningAverageTest, AveragesTheNewestSamples) {
    struct Case {
        const char* name;
        int window;
        std::vector<int> samples;
        int average;
    };
    // With no samples held the result is -1. Division truncates: -3 and -4 sum to -7, and half of
    // that becomes -3. Two INT_MAX samples sum to 4294967294, so the total needs a type wider than
    // int.
    const Case cases[] = {
        {"no samples",                            4, {},                                                 -1     },
        {"fewer samples than the window",         4, {10, 20},                                           15     },
        {"the newest four of five",               4, {10, 20, 30, 40, 50},                               35     },
        {"the newest three of six",               3, {10, 20, 30, 40, 50, 60},                           50     },
        {"the newest three of many",              3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100, 200, 300}, 200    },
        {"negative samples truncate toward zero", 4, {-3, -4},                                           -3     },
        {"window of one",                         1, {5, 6, 7},                                          7      },
        {"window of zero never holds a sample",   0, {5, 6},                                             -1     },
        {"sums beyond 32 bits",                   2, {INT_MAX, INT_MAX},                                 INT_MAX},
    };
    for (const Case& c : cases) {
        CRunningAverage average(c.window);
        EXPECT_EQ(average.GetWindow(), c.window) << c.name;
        for (int sample : c.samples) {
            average.Add(sample);
        }
        EXPECT_EQ(average.GetAverage(), c.average) << c.name;
    }
}

TEST(RunningAverageTest, ResetAndWindowChanges) {
    CRunningAverage average;
    EXPECT_EQ(average.GetWindow(), 0);
    // The ring has one slot more than the window, here 1 for 0 and below 5 for 4, so a window of
    // zero has no room for a sample.
    EXPECT_EQ(average.GetCapacity(), 1);
    average.SetWindow(4);
    EXPECT_EQ(average.GetCapacity(), 5);
    for (int sample : {10, 20, 30, 40, 50}) {
        average.Add(sample);
    }
    EXPECT_EQ(average.GetAverage(), 35);
    average.Reset();
    EXPECT_EQ(average.GetAverage(), -1);
    average.Add(8);
    EXPECT_EQ(average.GetAverage(), 8);

    // A smaller window keeps the ring and averages fewer samples.
    average.Add(4);
    average.Add(6);
    // The ring holds 8, 4 and 6 at this point, and the newest two average to 5.
    average.SetWindow(2);
    EXPECT_EQ(average.GetCapacity(), 5);
    EXPECT_EQ(average.GetAverage(), 5);
}

TEST(RunningAverageTest, RingGrownWhileHoldingSamplesStaysBounded) {
    CRunningAverage average(1);
    average.Add(1);
    average.Add(2);
    // Grows the ring from two slots to six while it is in use. No exact average is promised after
    // that.
    average.SetWindow(5);
    EXPECT_EQ(average.GetCapacity(), 6);
    average.Add(3);
    average.Add(4);
    // Whatever the window, the walk ends within the slots that were written.
    average.SetWindow(-1);
    int result = average.GetAverage();
    // Samples 1 to 4 were added, so an average outside that range would mean the walk had read a
    // slot that was not written.
    EXPECT_GE(result, 1);
    EXPECT_LE(result, 4);
}

} // namespace
