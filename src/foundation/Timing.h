// Timing: a millisecond clock from the host's high-resolution counter, elapsed times modulo 2^31
// so that the clock may wrap, a wait that keeps the window responsive by pumping its messages,
// and a running average of the newest samples of a stream of integers.
#pragma once

#include <cstdint>

// Thrown by a wait that pumps messages when the quit message arrives.
class CQuitException {};

// Clocks

// Counter x 1000 / frequency, truncated to 32 bits.
int GetMsClock();
// Ticks of GetMsClock per second.
int GetMsClockRate();
// (GetMsClock() - then) and (now - then) masked with 0x7fffffff.
int ElapsedMs(int then);
int DiffMs(int then, int now);
// Calendar time in seconds, and the seconds since then masked with 0x7fffffff.
int GetSecondsClock();
int ElapsedSeconds(int then);

// The host counter behind GetMsClock and its ticks per second (queried once, then kept).
int64_t GetPerformanceCounter();
int64_t GetPerformanceFrequency();
// counter x 1000 / frequency without overflowing 64 bits for large counts.
int64_t CounterToMs(int64_t counter, int64_t frequency);

// Waiting

constexpr unsigned kWaitTimerId = 999;
constexpr unsigned kWaitTimerPeriodMs = 100;

// Sets the wait timer on the application's main window; its id, or 0 without a window.
unsigned StartWaitTimer();
// Kills the wait timer when the id is not 0 and the window exists.
void StopWaitTimer(unsigned id);
// Runs the application's non-blocking message pump once; throws CQuitException when it met the
// quit message. Does nothing without an application instance or main window.
void PumpMessagesOrQuit();
// Pumps messages until ms milliseconds have passed; a quit request leaves it at once with
// CQuitException (the timer is not stopped then).
void WaitMilliseconds(int ms);

// The mean of the newest samples of a stream of integers.
class CRunningAverage {
  public:
    explicit CRunningAverage(int window = 0);
    CRunningAverage(const CRunningAverage&) = delete;
    CRunningAverage& operator=(const CRunningAverage&) = delete;
    ~CRunningAverage();

    // Averages over the newest n samples; the ring grows to n + 1 slots when needed, never shrinks.
    void SetWindow(int n);
    int GetWindow() const { return m_window; }
    int GetCapacity() const { return m_capacity; }
    // Forgets all samples.
    void Reset();
    void Add(int value);
    // The integer mean (truncating toward zero) of at most window newest samples; -1 when empty.
    int GetAverage() const;

  private:
    int m_window = 0;
    int* m_samples = nullptr; // ring of capacity slots, one always free
    int m_capacity = 0;
    int m_writeIndex = 0;
    int m_oldestIndex = 0;
    int m_used = 0; // the highest write index reached so far
};
