#include "machine/chips/SerialRtc.h"

#include "machine/sinks/HostClock.h"

namespace {
// What the chip shifts out once the six time bytes have been read.
constexpr uint8_t kFiller = 0xFF;
} // namespace

// The chip starts as after a reset, with the host's time already loaded, so a read before its
// owner's first refresh still gives a valid time.
CSerialRtc::CSerialRtc(CM68kEmulator* machine) : m_machine(machine) { Reset(); }

void CSerialRtc::Reset() {
    m_enable = false;
    m_clock = false;
    m_dataOut = 0;
    StopRead();
    LoadTime();
}

// The year is kept as two digits counted from 1960; from 2060 on it wraps to 00 as a two-digit
// clock would, instead of producing digits above 9.
void CSerialRtc::LoadTime() {
    HostLocalTime time;
    GetHostLocalTime(&time);
    const int year = ((time.year - 1960) % 100 + 100) % 100;
    const int values[kTimeBytes] = {time.second, time.minute, time.hour,
                                    time.day,    time.month,  year};
    for (int i = 0; i < kTimeBytes; ++i)
        m_time[i] = ToBcd(values[i]);
}

void CSerialRtc::SetLines(bool enable, bool clock, bool dataIn) {
    if (enable && !m_enable) {
        m_bitCount = 0;
        m_shift = 0xFF;
        m_byteIndex = -1;
    }
    // Clock edges while the chip is disabled change nothing.
    if (enable && clock && !m_clock) {
        m_dataOut = m_shift & 1;
        m_shift = static_cast<uint8_t>((m_shift >> 1) | (dataIn ? 0x80 : 0));
        if (++m_bitCount == 8) {
            // The eighth bit: the next time byte enters; the byte shifted in is dropped.
            // (The index stops past the last byte so a long read cannot overflow it.)
            if (m_byteIndex < kTimeBytes)
                ++m_byteIndex;
            m_shift = m_byteIndex < kTimeBytes ? m_time[m_byteIndex] : kFiller;
            m_bitCount = 0;
        }
    }
    m_enable = enable;
    m_clock = clock;
    if (!enable)
        StopRead();
}

uint8_t CSerialRtc::ToBcd(int value) {
    const int v = value < 0 ? 0 : value % 100;
    return static_cast<uint8_t>(v + (v / 10) * 6);
}

void CSerialRtc::StopRead() {
    m_bitCount = -1;
    m_byteIndex = -1;
    m_shift = 0xFF;
}
