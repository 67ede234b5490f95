// The serial clock chip and the host clock layer beneath it.
#include "ChipsTestSupport.h"

#include "machine/chips/SerialRtc.h"
#include "machine/sinks/HostClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One bit: clock low, then high (the rising edge shifts); returns the data-out bit.
int ClockBit(CSerialRtc& rtc, bool dataIn = false) {
    // The arguments are enable, clock and data in. Putting the clock low first makes the next call
    // a rising edge whatever level the clock was left at; a clock that is already high would not
    // shift.
    rtc.SetLines(true, false, dataIn);
    rtc.SetLines(true, true, dataIn);
    return rtc.GetDataOut();
}

// A byte of eight clocks, least significant bit first.
int ClockByte(CSerialRtc& rtc, int sendByte = 0) {
    int value = 0;
    // The first bit lands in bit 0: a seconds byte of 0x05 arrives as 1, 0, 1 and then zeros, and
    // adds up to 1 + 4.
    for (int bit = 0; bit < 8; ++bit)
        value |= ClockBit(rtc, ((sendByte >> bit) & 1) != 0) << bit;
    return value;
}

// A whole read: enable, the command byte (answered by eight 1 bits), then `count` bytes.
std::vector<int> ReadBytes(CSerialRtc& rtc, int count, int* commandAnswer = nullptr) {
    // Low enable drops a read left half done, so each call starts again at the command byte.
    // Enable then rises with the clock low, so that step shifts nothing.
    rtc.SetLines(false, false, false);
    rtc.SetLines(true, false, false);
    const int answer = ClockByte(rtc, 0x81);
    if (commandAnswer != nullptr)
        *commandAnswer = answer;
    std::vector<int> bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(ClockByte(rtc));
    rtc.SetLines(false, false, false);
    return bytes;
}

TEST(SerialRtc, ReadsTheHostTimeInBcd) {
    struct Case {
        const char* name;
        int year, month, day, hour, minute, second;
        std::vector<int> expected;
    };
    // The bytes come as seconds, minutes, hours, day, month and year. The year byte counts from
    // 1960 modulo 100: 2026 gives 66, 2060 gives 100 and so 0x00, and 1959 gives -1 and so 0x99.
    const Case cases[] = {
        {"an afternoon in 2026",   2026, 12, 17, 10, 47, 5,  {0x05, 0x47, 0x10, 0x17, 0x12, 0x66}},
        {"midnight on new year",   2000, 1,  1,  0,  0,  0,  {0x00, 0x00, 0x00, 0x01, 0x01, 0x40}},
        {"last second of 2059",    2059, 12, 31, 23, 59, 59, {0x59, 0x59, 0x23, 0x31, 0x12, 0x99}},
        {"2060 wraps to year 00",  2060, 3,  9,  8,  7,  6,  {0x06, 0x07, 0x08, 0x09, 0x03, 0x00}},
        {"1960 is year 00",        1960, 6,  15, 12, 30, 45, {0x45, 0x30, 0x12, 0x15, 0x06, 0x00}},
        {"years before 1960 wrap", 1959, 6,  15, 12, 30, 45, {0x45, 0x30, 0x12, 0x15, 0x06, 0x99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedHostTime fixed(c.year, c.month, c.day, c.hour, c.minute, c.second);
        CSerialRtc rtc(nullptr);
        rtc.LoadTime();
        int answer = 0;
        EXPECT_EQ(ReadBytes(rtc, 6, &answer), c.expected);
        EXPECT_EQ(answer, 0xFF) << "the command byte is answered by eight 1 bits";
    }
}

TEST(SerialRtc, ReadProtocolEdges) {
    // The time must be fixed before the chip is built: with no LoadTime call here, the chip serves
    // the time it took on construction.
    FixedHostTime fixed(2026, 12, 17, 10, 47, 5);
    CSerialRtc rtc(nullptr);

    // After the six time bytes the chip shifts out 0xFF.
    EXPECT_EQ(ReadBytes(rtc, 8),
              (std::vector<int>{0x05, 0x47, 0x10, 0x17, 0x12, 0x66, 0xFF, 0xFF}));

    // Lowering enable in the middle of a byte restarts the read with the eight 1 bits.
    rtc.SetLines(true, false, false);
    // These eight clocks use up the command answer, so the two bits after them belong to the
    // seconds. A command byte of 0 does as well as 0x81 here.
    ClockByte(rtc);
    ClockBit(rtc);
    ClockBit(rtc);
    rtc.SetLines(false, false, false);
    int answer = 0;
    EXPECT_EQ(ReadBytes(rtc, 2, &answer), (std::vector<int>{0x05, 0x47}));
    EXPECT_EQ(answer, 0xFF);

    // Clock edges while enable is low change nothing, not even the data-out bit.
    rtc.SetLines(true, false, false);
    ClockByte(rtc);
    for (int bit = 0; bit < 3; ++bit)
        ClockBit(rtc); // seconds 0x05 = 101: the third bit shifted out is 1
    ASSERT_EQ(rtc.GetDataOut(), 1);
    ClockBit(rtc); // fourth bit 0
    ASSERT_EQ(rtc.GetDataOut(), 0);
    rtc.SetLines(false, false, false);
    for (int i = 0; i < 20; ++i) {
        rtc.SetLines(false, true, true);
        rtc.SetLines(false, false, true);
    }
    EXPECT_EQ(rtc.GetDataOut(), 0);

    // Holding the clock high gives one shift, not one per call.
    rtc.SetLines(true, false, false);
    rtc.SetLines(true, true, false);
    rtc.SetLines(true, true, false);
    rtc.SetLines(true, true, false);
    // Starts at 1 because the rise above was bit 0. Had the two repeated calls shifted as well,
    // the byte read next would start at bit 2 of the seconds and take two bits of the minutes:
    // 0xC1, not 0x05.
    for (int bit = 1; bit < 8; ++bit)
        ClockBit(rtc);
    EXPECT_EQ(ClockByte(rtc), 0x05) << "the first time byte follows eight edges exactly";
}

TEST(SerialRtc, LongReadsStayOnTheFiller) {
    FixedHostTime fixed(2026, 12, 17, 10, 47, 5);
    CSerialRtc rtc(nullptr);
    rtc.SetLines(true, false, false);
    for (int i = 0; i < 7; ++i)
        ClockByte(rtc);
    // 40000 bytes are 320000 clocks in one read, enough to show up a bit count that wraps at 65536
    // and gets back to the time bytes.
    for (int i = 0; i < 40000; ++i)
        ASSERT_EQ(ClockByte(rtc), 0xFF) << "byte " << i;
}

TEST(SerialRtc, FollowsTheHostClockOnlyWhenLoaded) {
    FixedHostTime fixed(2026, 12, 17, 10, 47, 5);
    CSerialRtc rtc(nullptr);
    fixed.Set(2027, 1, 2, 3, 4, 5);
    EXPECT_EQ(ReadBytes(rtc, 1), (std::vector<int>{0x05})) << "the time is the one last loaded";
    // Index 5 is the year byte: 2026 - 1960 = 66, still the old year.
    EXPECT_EQ(rtc.GetTime()[5], 0x66);
    rtc.LoadTime();
    EXPECT_EQ(ReadBytes(rtc, 6), (std::vector<int>{0x05, 0x04, 0x03, 0x02, 0x01, 0x67}));
    fixed.Set(2028, 2, 29, 1, 2, 3);
    rtc.Reset();
    EXPECT_EQ(ReadBytes(rtc, 6), (std::vector<int>{0x03, 0x02, 0x01, 0x29, 0x02, 0x68}))
        << "a reset loads the time";
}

TEST(SerialRtc, BcdOfEveryTwoDigitValue) {
    for (int v = 0; v < 100; ++v)
        EXPECT_EQ(CSerialRtc::ToBcd(v), (v / 10) * 16 + v % 10) << v;
}

TEST(HostClock, FixedTimeAndWeekdays) {
    struct Case {
        const char* name;
        int year, month, day;
        int weekday, yearDay;
    };
    // Weekdays count from Sunday as 0 and days of the year from 1 January as 0. 17 December 2026
    // is 334 days of full months plus 16, so 350; 1 March is 31 + 28 = 59 in 1900, and 60 in the
    // leap year 2028.
    const Case cases[] = {
        {"Thursday 17 December 2026",  2026, 12, 17, 4, 350},
        {"Saturday 1 January 2000",    2000, 1,  1,  6, 0  },
        {"leap day 2028 is a Tuesday", 2028, 2,  29, 2, 59 },
        {"after a leap day",           2028, 3,  1,  3, 60 },
        {"1900 is no leap year",       1900, 3,  1,  4, 59 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedHostTime fixed(c.year, c.month, c.day, 1, 2, 3);
        ASSERT_TRUE(IsHostTimeFixed());
        HostLocalTime time;
        ASSERT_TRUE(GetHostLocalTime(&time));
        EXPECT_EQ(time.year, c.year);
        EXPECT_EQ(time.month, c.month);
        EXPECT_EQ(time.day, c.day);
        EXPECT_EQ(time.hour, 1);
        EXPECT_EQ(time.minute, 2);
        EXPECT_EQ(time.second, 3);
        EXPECT_EQ(time.weekday, c.weekday);
        EXPECT_EQ(time.yearDay, c.yearDay);
    }
    // The fixed time lasts as long as its object, and the last one ended with the loop.
    EXPECT_FALSE(IsHostTimeFixed());
}

TEST(HostClock, HostTimeIsPlausible) {
    HostLocalTime time;
    ASSERT_TRUE(GetHostLocalTime(&time));
    EXPECT_GE(time.year, 2000);
    EXPECT_GE(time.month, 1);
    EXPECT_LE(time.month, 12);
    EXPECT_GE(time.day, 1);
    EXPECT_LE(time.day, 31);
    EXPECT_LE(time.hour, 23);
    EXPECT_LE(time.minute, 59);
    // Allows 60 for a leap second.
    EXPECT_LE(time.second, 60);
    EXPECT_FALSE(GetHostLocalTime(nullptr));
}

} // namespace
