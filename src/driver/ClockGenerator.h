// Real-time pacing. The emulated player runs as fast as the host allows; its time is the
// emulator's clock counter at a nominal 15,000,000 clocks a second. Once per presented frame the
// host sink calls CClockSink::PulseClock with the host milliseconds one frame should take: the
// pacer waits when the host is ahead of the frame schedule, restarts the schedule when it drifts
// by ten frames or more, and raises ACCEL when the host falls behind (the sink may then skip
// drawing frames).
#pragma once

#include <cstdint>

class CM68kEmulator;

// A host clock other than the real one, for tests and tools that pace against their own time.
class CHostClockSource {
  public:
    virtual ~CHostClockSource() = default;
    virtual int GetHostTime() = 0;
    virtual void Wait(int milliseconds) = 0;
};

// The machine driver's view of the two clocks.
class CClockGenerator {
  public:
    static constexpr uint32_t kFrequency = 15000000;

    uint32_t GetFrequency() const { return m_clockEmulator ? kFrequency : 0; }
    // Clocks since the last processor reset; 0 without an emulator.
    uint32_t GetTime() const;
    int GetHostRate() const;
    int GetHostTime() const;
    // Waits when the count is at least one host tick and the wait flag is set; a quit request
    // during the wait ends it with CQuitException.
    void Wait(int milliseconds);

    CM68kEmulator* GetClockEmulator() const { return m_clockEmulator; }
    void SetClockEmulator(CM68kEmulator* emulator) { m_clockEmulator = emulator; }
    bool GetWaitFlag() const { return m_waitFlag; }
    void SetWaitFlag(bool on) { m_waitFlag = on; }
    // Null returns to the host's own clock and wait.
    void SetHostClockSource(CHostClockSource* source) { m_hostClock = source; }

  private:
    CM68kEmulator* m_clockEmulator = nullptr; // not owned
    bool m_waitFlag = true;
    CHostClockSource* m_hostClock = nullptr; // not owned
};

// The pacing state of a host video sink.
class CClockSink {
  public:
    // The frame time of a video rate: 1000 / rate milliseconds; a rate of 0 or less (none known
    // yet) presents at 20 ms.
    static int FrameTimeForRate(int framesPerSecond);

    CClockSink() = default;

    // The next pulse starts a new schedule.
    void ClearClock();
    // The host milliseconds since the previous pulse, or -1 when the schedule (re)starts or
    // there is no generator. A frame time of 0 or less counts as 20 ms.
    int PulseClock(int frameTime);

    CClockGenerator* GetGenerator() const { return m_generator; }
    void SetGenerator(CClockGenerator* generator) { m_generator = generator; }
    bool IsAccelerated() const { return m_accel; }
    int GetPulseCount() const { return m_pulseCount; }
    int GetHostElapsed() const { return m_hostElapsed; }
    int GetEmulatedElapsed() const { return m_emulatedElapsed; }

  private:
    CClockGenerator* m_generator = nullptr; // not owned
    int32_t m_pulseCount = -1;              // pulses since the schedule started; -1 not started
    uint32_t m_lastHostTime = 0xFFFFFFFF;
    uint32_t m_idealHostTime = 0xFFFFFFFF;     // when the previous frame was due
    uint32_t m_idealEmulatedTime = 0xFFFFFFFF; // emulated clocks when it was due
    int32_t m_hostElapsed = -1;                // ms from the ideal host time to this pulse
    int32_t m_emulatedElapsed = -1;            // clocks from the ideal emulated time to it
    bool m_accel = false;                      // the host is more than 1.25 frames late
};
