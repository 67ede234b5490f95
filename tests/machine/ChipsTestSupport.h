// Helpers shared by the tests of the on-chip devices and chips: a fixed host time and byte
// streams that stand in for a terminal.
#pragma once

#include "foundation/Serial.h"
#include "machine/HostClock.h"

#include <deque>
#include <string>

// Fixes the host time for the readers of HostClock while alive.
class FixedHostTime {
  public:
    FixedHostTime(int year, int month, int day, int hour, int minute, int second) {
        const HostLocalTime time = MakeHostLocalTime(year, month, day, hour, minute, second);
        SetFixedHostTime(&time);
    }
    ~FixedHostTime() { SetFixedHostTime(nullptr); }
    FixedHostTime(const FixedHostTime&) = delete;
    FixedHostTime& operator=(const FixedHostTime&) = delete;
    void Set(int year, int month, int day, int hour, int minute, int second) {
        const HostLocalTime time = MakeHostLocalTime(year, month, day, hour, minute, second);
        SetFixedHostTime(&time);
    }
};

// A terminal-like stream: input is queued by the test (with optional breaks), output is
// collected, control lines are remembered. Queuing input notifies the listener, as a terminal
// does when a key arrives.
class ScriptedSerial : public CSerial {
  public:
    static constexpr int kBreak = -4;

    ScriptedSerial() : CSerial(0x03) {}

    void Type(const std::string& text, bool notify = true) {
        for (char c : text)
            m_input.push_back(static_cast<unsigned char>(c));
        if (notify)
            NotifyListener();
    }
    void TypeBreak() {
        m_input.push_back(kBreak);
        NotifyListener();
    }
    const std::string& Output() const { return m_output; }
    int Pending() const { return static_cast<int>(m_input.size()); }
    int ControlLine(int line) const { return line >= 1 && line <= 3 ? m_lines[line] : -1; }
    int ControlLineWrites() const { return m_lineWrites; }

    int ImplReadAvailable() override {
        if (!m_input.empty() && m_input.front() == kBreak)
            return kBreak;
        return static_cast<int>(m_input.size());
    }
    int ImplReadByte() override {
        if (m_input.empty())
            return 0; // a terminal would wait; the devices only read what is available
        const int byte = m_input.front();
        m_input.pop_front();
        return byte;
    }
    int ImplWriteByte(int byte) override {
        m_output.push_back(static_cast<char>(byte));
        return 0;
    }
    int GetControlLine(int line) override { return ControlLine(line); }
    int SetControlLine(int line, int on) override {
        if (line < 1 || line > 3)
            return -3;
        m_lines[line] = on ? 1 : 0;
        ++m_lineWrites;
        return 0;
    }

  private:
    std::deque<int> m_input;
    std::string m_output;
    int m_lines[4] = {0, 0, 0, 0};
    int m_lineWrites = 0;
};
