// The host's local calendar time, as the clock chips of the machine read it. Tests (and replays
// that must not depend on the wall clock) can fix the time that every reader sees.
#pragma once

// A broken-down local time.
struct HostLocalTime {
    int year = 1970; // full year, e.g. 2026
    int month = 1;   // 1-12
    int day = 1;     // day of the month, 1-31
    int hour = 0;    // 0-23
    int minute = 0;  // 0-59
    int second = 0;  // 0-60 (a leap second reads 60)
    int weekday = 4; // 0 Sunday to 6 Saturday
    int yearDay = 0; // 0-365, days since 1 January
};

// The fixed time when one is set, else the host's local time now. False (and the fields of a
// default HostLocalTime) only when the host cannot convert its clock.
bool GetHostLocalTime(HostLocalTime* time);

// Every later GetHostLocalTime returns this time (copied; weekday and year day are computed
// from the date). A null time returns to the host clock.
void SetFixedHostTime(const HostLocalTime* time);
bool IsHostTimeFixed();

// Builds a time from its date and time of day, filling in the weekday and the year day.
HostLocalTime MakeHostLocalTime(int year, int month, int day, int hour, int minute, int second);
