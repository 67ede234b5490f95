/*
 * Serves the host's local calendar time from one of two sources: the C library clock, or a time
 * pinned in static state that all callers share. A pinned time stays until a null is passed, and
 * each read checks for it first. Weekday and year day of pinned and built times are worked out
 * here from the date, while live ones come from the C library.
 */
#include "machine/sinks/HostClock.h"

#include <ctime>

namespace {

bool s_fixed = false;
HostLocalTime s_fixedTime;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1 January of `year` to the given date (month 1-12); months and days out of range
// count on into the next ones, as mktime would.
int DayOfYear(int year, int month, int day) {
    static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int m = month >= 1 && month <= 12 ? month : 1;
    // The leap day counts only once February is over: 1 March 2024 gives 59 + 1 + 0 = 60.
    return kDaysBefore[m - 1] + (m > 2 && IsLeapYear(year) ? 1 : 0) + day - 1;
}

// Sakamoto's method: 0 Sunday to 6 Saturday, for any Gregorian date.
int Weekday(int year, int month, int day) {
    static const int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    const int m = month >= 1 && month <= 12 ? month : 1;
    // January and February count with the year before, so that a leap day falls at the end of the
    // counted year: 1 January 2000 uses 1999, the sum is 2484 and the remainder 6, a Saturday.
    const int y = m < 3 ? year - 1 : year;
    const int w = (y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + day) % 7;
    return w < 0 ? w + 7 : w;
}

bool LocalTimeNow(std::tm* out) {
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1))
        return false;
#ifdef _WIN32
    return localtime_s(out, &now) == 0;
#else
    return localtime_r(&now, out) != nullptr;
#endif
}

} // namespace

bool GetHostLocalTime(HostLocalTime* time) {
    if (time == nullptr)
        return false;
    if (s_fixed) {
        *time = s_fixedTime;
        return true;
    }
    std::tm tm{};
    if (!LocalTimeNow(&tm)) {
        *time = HostLocalTime{};
        return false;
    }
    time->year = tm.tm_year + 1900;
    time->month = tm.tm_mon + 1;
    time->day = tm.tm_mday;
    time->hour = tm.tm_hour;
    time->minute = tm.tm_min;
    time->second = tm.tm_sec;
    time->weekday = tm.tm_wday;
    time->yearDay = tm.tm_yday;
    return true;
}

void SetFixedHostTime(const HostLocalTime* time) {
    s_fixed = time != nullptr;
    if (time != nullptr) {
        s_fixedTime = *time;
        s_fixedTime.weekday = Weekday(time->year, time->month, time->day);
        s_fixedTime.yearDay = DayOfYear(time->year, time->month, time->day);
    }
}

bool IsHostTimeFixed() { return s_fixed; }

HostLocalTime MakeHostLocalTime(int year, int month, int day, int hour, int minute, int second) {
    HostLocalTime time;
    time.year = year;
    time.month = month;
    time.day = day;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    time.weekday = Weekday(year, month, day);
    time.yearDay = DayOfYear(year, month, day);
    return time;
}
