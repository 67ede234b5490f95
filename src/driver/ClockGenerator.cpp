/*
 * Paces emulation against the host clock and reports when it falls behind. PulseClock is meant to
 * be called once a frame: it compares the host time passed with the frame time, waits out what is
 * left and sets the acceleration flag when the frame is late. Ideal times for the host and the
 * emulated clock carry small errors from one pulse to the next.
 */
#include "driver/ClockGenerator.h"

#include "driver/Platform.h"
#include "foundation/Timing.h"
#include "foundation/Trace.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

constexpr int kDefaultFrameTime = 20;

// Differences of times taken modulo 2^31, so a counter that wraps still gives small ones.
int32_t Elapsed(uint32_t earlier, uint32_t later) {
    // A counter going from 0xFFFFFFF0 to 0x10 gives 32. The result is never negative: a small step
    // back shows as a huge difference.
    return int32_t((later - earlier) & 0x7FFFFFFFu);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CClockGenerator

uint32_t CClockGenerator::GetTime() const { return m_clockEmulator ? m_clockEmulator->m_clock : 0; }

int CClockGenerator::GetHostRate() const { return GetMsClockRate(); }

int CClockGenerator::GetHostTime() const {
    return m_hostClock ? m_hostClock->GetHostTime() : GetMsClock();
}

void CClockGenerator::Wait(int milliseconds) {
    if (int64_t(milliseconds) < int64_t(GetHostRate()) / 1000 || milliseconds <= 0 || !m_waitFlag)
        return;
    if (m_hostClock)
        m_hostClock->Wait(milliseconds);
    else
        WaitHostMilliseconds(milliseconds);
}

// ---------------------------------------------------------------------------------------------
// CClockSink

int CClockSink::FrameTimeForRate(int framesPerSecond) {
    // Whole milliseconds: 60 frames a second give 16.
    return framesPerSecond > 0 ? 1000 / framesPerSecond : kDefaultFrameTime;
}

void CClockSink::ClearClock() {
    // A negative count makes the next PulseClock call start afresh from the current times.
    m_pulseCount = -1;
    m_hostElapsed = -1;
    m_emulatedElapsed = -1;
    m_accel = false;
    TraceClock("CLEARCLOCK @%d", m_generator ? m_generator->GetHostTime() : GetMsClock());
}

int CClockSink::PulseClock(int frameTime) {
    if (m_generator == nullptr)
        return -1;
    const int64_t t = frameTime > 0 ? frameTime : kDefaultFrameTime;
    // The emulated clocks of one frame, in 64 bits: 300000 for 20 ms.
    const int64_t f =
        int64_t(m_generator->GetFrequency()) * t / int64_t(m_generator->GetHostRate());
    const uint32_t now = uint32_t(m_generator->GetHostTime());
    const uint32_t e = m_generator->GetTime();
    // The first pulse just sets the reference times; there is no interval to report yet.
    if (m_pulseCount < 0) {
        m_pulseCount = 0;
        m_lastHostTime = now;
        m_idealHostTime = now;
        m_idealEmulatedTime = e;
        TraceClock("PULSECLOCK %d @%d #%d", int(t), int(now), 0);
        return -1;
    }
    if (m_pulseCount < 0x7FFFFFFF)
        m_pulseCount++;
    const int32_t since = Elapsed(m_lastHostTime, now);
    m_lastHostTime = now;
    m_hostElapsed = Elapsed(m_idealHostTime, now);
    m_emulatedElapsed = Elapsed(m_idealEmulatedTime, e);
    // Within ten frames the ideal times advance by exactly one frame, so a late frame shortens the
    // following wait. Beyond that, 200 ms for 20 ms frames, the backlog is dropped and counting
    // restarts from now.
    if (m_hostElapsed < 10 * t && m_emulatedElapsed < 10 * f) {
        m_idealHostTime += uint32_t(t);
        m_idealEmulatedTime += uint32_t(f);
    } else {
        m_idealHostTime = now;
        m_idealEmulatedTime = e;
    }
    const int64_t early = t - m_hostElapsed;
    if (m_hostElapsed < t)
        m_generator->Wait(int(early));
    // Late means at least a quarter over the frame time: 25 ms or more for a 20 ms frame.
    m_accel = 4 * int64_t(m_hostElapsed) >= 5 * t;
    TraceClock("PULSECLOCK %d @%d #%d [%d] (%d) -> %d %s", int(t), int(now), m_pulseCount,
               m_hostElapsed, since, int(early), m_accel ? "ACCEL" : "");
    // The time since the previous pulse, taken before the wait and apart from the carried error.
    return since;
}
