/*
 * Turns the host's tick counter into a wrapping 32-bit millisecond clock and builds elapsed times,
 * waits and a sample average around it. Readings are plain ints that mean something only as
 * differences taken through DiffMs. A wait starts a window timer, then alternates between testing
 * the clock and pumping messages until the time is up or an exception reports a quit. The running
 * average is independent of the clocks and keeps its samples in a ring.
 */
#include "foundation/Timing.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "foundation/AppInstance.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Queried from the host the first time the clock is read, then kept.
int64_t s_performanceFrequency = 0;

} // namespace

// ---------------------------------------------------------------------------------------------
// Clocks

int64_t GetPerformanceCounter() {
#ifdef _WIN32
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
#else
    return std::chrono::steady_clock::now().time_since_epoch().count();
#endif
}

int64_t GetPerformanceFrequency() {
    // Zero means not asked yet. The host's frequency is fixed while the system runs, so one query
    // is enough.
    if (s_performanceFrequency == 0) {
#ifdef _WIN32
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        s_performanceFrequency = frequency.QuadPart;
#else
        using Period = std::chrono::steady_clock::period;
        // The period is a fraction of a second, so its inverse is the tick rate: 1/1000000000
        // gives 1000000000.
        s_performanceFrequency = Period::den / Period::num;
#endif
    }
    return s_performanceFrequency;
}

// At 10000000 ticks per second, a counter of 25000123 gives 2 * 1000 for the whole seconds plus
// 5000123 * 1000 / 10000000 = 500, so 2500 ms.
int64_t CounterToMs(int64_t counter, int64_t frequency) {
    if (frequency <= 0) {
        return 0;
    }
    // Whole seconds and the rest apart: a nanosecond counter times 1000 overflows 64 bits after
    // about 107 days of uptime.
    return counter / frequency * 1000 + counter % frequency * 1000 / frequency;
}

int GetMsClock() {
    int64_t ms = CounterToMs(GetPerformanceCounter(), GetPerformanceFrequency());
    // Keeps the low 32 bits: the int turns negative after about 25 days and starts over after
    // about 50.
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(ms)));
}

int GetMsClockRate() { return 1000; }

int DiffMs(int then, int now) {
    // Unsigned subtraction survives the wrap: from -16 to 16 gives 32. The mask keeps the result
    // from being negative, so a now that lies 1 before then reads as 2147483647.
    return static_cast<int>((static_cast<uint32_t>(now) - static_cast<uint32_t>(then)) &
                            0x7fffffffu);
}

int ElapsedMs(int then) { return DiffMs(then, GetMsClock()); }

int GetSecondsClock() {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr))));
}

int ElapsedSeconds(int then) { return DiffMs(then, GetSecondsClock()); }

// ---------------------------------------------------------------------------------------------
// Waiting

namespace {

CAppInstance* GetWindowedInstance() {
    CAppInstance* instance = CAppInstance::GetCurrent();
    return instance != nullptr && instance->GetMainWindow() != nullptr ? instance : nullptr;
}

} // namespace

unsigned StartWaitTimer() {
    CAppInstance* instance = GetWindowedInstance();
    if (instance == nullptr) {
        return 0;
    }
    return instance->SetWindowTimer(kWaitTimerId, kWaitTimerPeriodMs);
}

void StopWaitTimer(unsigned id) {
    // Looked up afresh, since the window may have gone while messages were pumped.
    CAppInstance* instance = GetWindowedInstance();
    if (id != 0 && instance != nullptr) {
        instance->KillWindowTimer(id);
    }
}

void PumpMessagesOrQuit() {
    CAppInstance* instance = GetWindowedInstance();
    if (instance == nullptr) {
        return;
    }
    if (!instance->PumpMessages(true)) {
        throw CQuitException();
    }
}

void WaitMilliseconds(int ms) {
    unsigned id = StartWaitTimer();
    int start = GetMsClock();
    // A zero or negative ms pumps nothing. Without a window the pump returns at once and the loop
    // just rereads the clock.
    while (ElapsedMs(start) < ms) {
        PumpMessagesOrQuit();
    }
    StopWaitTimer(id);
}

// ---------------------------------------------------------------------------------------------
// CRunningAverage

CRunningAverage::CRunningAverage(int window) { SetWindow(window); }

CRunningAverage::~CRunningAverage() { delete[] m_samples; }

void CRunningAverage::SetWindow(int n) {
    // The extra slot stays free so that equal indexes can mean empty: a window of 4 needs 5 slots.
    // A window of 0 on a new object gets one slot, which Add fills and drops at once, so the
    // average stays -1.
    if (n >= 0 && n + 1 > m_capacity) {
        int* samples = new int[static_cast<size_t>(n) + 1]();
        // Samples keep their slot numbers, so the indexes remain usable in the larger ring.
        std::copy(m_samples, m_samples + m_capacity, samples);
        delete[] m_samples;
        m_samples = samples;
        m_capacity = n + 1;
    }
    m_window = n;
}

void CRunningAverage::Reset() {
    m_writeIndex = 0;
    m_oldestIndex = 0;
    m_used = 0;
}

void CRunningAverage::Add(int value) {
    // Stops the write when there is no ring at all, as after construction with a negative window.
    if (m_writeIndex >= m_capacity) {
        return;
    }
    m_samples[m_writeIndex++] = value;
    m_used = std::max(m_used, m_writeIndex);
    if (m_writeIndex == m_capacity) {
        m_writeIndex = 0;
    }
    // The write index has caught up with the oldest sample, which is given up to keep one slot
    // free. With 3 slots, adding 10, 20, 30 leaves the write index at 0 and the oldest at 1,
    // holding 20 and 30.
    if (m_writeIndex == m_oldestIndex) {
        if (++m_oldestIndex == m_capacity) {
            m_oldestIndex = 0;
        }
    }
}

int CRunningAverage::GetAverage() const {
    if (m_writeIndex == m_oldestIndex) {
        return -1;
    }
    int64_t sum = 0;
    int count = 0;
    int index = m_writeIndex;
    // Walks back from the newest sample. In that 3-slot ring with a window of 2, it steps from 0
    // to slot 2 (30), then to slot 1 (20), and returns 25.
    for (;;) {
        if (--index < 0) {
            index = m_used - 1;
        }
        sum += m_samples[index];
        ++count;
        // Never more samples than slots were written, whatever the window: a ring grown while
        // holding samples can leave the oldest index outside the written slots.
        if (count >= m_window || index == m_oldestIndex || count >= m_used) {
            break;
        }
    }
    return static_cast<int>(sum / count);
}
