#pragma once
// The time fields of the player's clock chips, each one BCD byte, loaded from the host's local
// time (which tests can fix, HostClock.h). The RCLK device reads its digit registers from them.

#include <cstdint>

class CCdiClock {
  public:
    // Binary-coded decimal of 0-99 (v + (v / 10) * 6); values outside are clamped.
    static uint8_t ToBcd(int value);

    // Loads seconds, minutes, hours, weekday (0 Sunday), day of month, month (1-12) and the year
    // counted from 2000. Years before 2000 read 00 rather than a negative number; from 2100 on
    // the two digits wrap, as a two-digit clock's would.
    void LoadClockTime();

    uint8_t m_seconds = 0; // BCD each
    uint8_t m_minutes = 0;
    uint8_t m_hours = 0;
    uint8_t m_weekday = 0;
    uint8_t m_day = 0;
    uint8_t m_month = 0;
    uint8_t m_year = 0;
    uint8_t m_control = 0; // not BCD: the chip's control bits
};
