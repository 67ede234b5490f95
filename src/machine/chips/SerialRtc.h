// A real-time clock chip read bit by bit through three port lines (chip enable, clock, data in)
// and one data-out line. The PAUX input controller and the 68341 system integration module own
// one each and drive its lines from their port registers. It always shows the host's local time
// (HostClock.h); nothing shifted in is stored, so the time cannot be set.
#pragma once

#include <cstdint>

class CM68kEmulator;

class CSerialRtc {
  public:
    static constexpr int kTimeBytes = 6;

    explicit CSerialRtc(CM68kEmulator* machine);

    // Lines low, data out 0, no read in progress; then the time is loaded.
    void Reset();
    // Reads the host's local time into the six BCD time bytes.
    void LoadTime();
    // Applies new line levels: a rising enable starts a read, a rising clock while enabled
    // shifts one bit out and one in.
    void SetLines(bool enable, bool clock, bool dataIn);
    int GetDataOut() const { return m_dataOut; }

    // The time bytes in read order: seconds, minutes, hours, day, month, year since 1960.
    const uint8_t* GetTime() const { return m_time; }
    CM68kEmulator* GetMachine() const { return m_machine; }

    // Binary-coded decimal of 0-99: v + (v / 10) * 6.
    static uint8_t ToBcd(int value);

  private:
    void StopRead();

    CM68kEmulator* m_machine;        // borrowed
    uint8_t m_time[kTimeBytes] = {}; // BCD
    bool m_enable = false;           // line levels of the previous call
    bool m_clock = false;
    int m_dataOut = 0;        // the bit last shifted out
    int16_t m_bitCount = -1;  // bits shifted in the current byte; -1 while disabled
    int16_t m_byteIndex = -1; // time byte in the shift register; -1 before the first
    uint8_t m_shift = 0xFF;
};
