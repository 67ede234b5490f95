/*
 * Turns the host's local time into the BCD fields of the player's clock chips.
 */
#include "cdi/board/CdiClock.h"

#include "machine/sinks/HostClock.h"

#include <algorithm>

uint8_t CCdiClock::ToBcd(int value) {
    const int v = std::clamp(value, 0, 99);
    // Each full ten skips six codes: 47 gives 47 + 4 * 6 = 71, which is 0x47.
    return static_cast<uint8_t>(v + (v / 10) * 6);
}

void CCdiClock::LoadClockTime() {
    HostLocalTime time;
    GetHostLocalTime(&time);
    m_seconds = ToBcd(time.second);
    m_minutes = ToBcd(time.minute);
    m_hours = ToBcd(time.hour);
    m_weekday = ToBcd(time.weekday);
    m_day = ToBcd(time.day);
    m_month = ToBcd(time.month);
    m_year = ToBcd(time.year < 2000 ? 0 : (time.year - 2000) % 100);
}
