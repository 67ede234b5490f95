// Helpers shared by the tests of the on-chip devices and chips: a fixed host time, a byte stream
// that stands in for a terminal, and device scripts of {clock, access, offset, value, expected}.
#pragma once

#include "MachineTestSupport.h"
#include "RunnerTestSupport.h"

#include "foundation/Serial.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/M68kMonitor.h"
#include "machine/sinks/HostClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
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
    // Whether the output holds the text at least `count` times.
    bool OutputHas(const std::string& text, size_t count = 1) const {
        size_t found = 0;
        for (size_t at = m_output.find(text); at != std::string::npos;
             at = m_output.find(text, at + 1))
            ++found;
        return found >= count;
    }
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

// Runs slices of the machine until the condition holds; false when the processor stops first or
// the budget of clocks (a second of emulated time) runs out.
inline bool RunUntil(CM68kEmulator& emu, const std::function<bool()>& done,
                     uint64_t budgetClocks = 15000000) {
    uint64_t used = 0;
    while (!done()) {
        if (emu.IsStopped() || used > budgetClocks)
            return false;
        used += emu.Run(10000, 0x7FFFFFFF, false);
    }
    return true;
}

// Counts the processor resets of a machine.
class ResetCounter : public CM68kMonitor {
  public:
    void ProcessorReset() override { ++resets; }
    int resets = 0;
};

// Keeps the device's own trace lines of a capture, without the bus's access trace lines.
inline std::string DeviceLines(const std::string& text) {
    std::string own;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size() - 1;
        const std::string line = text.substr(start, end - start + 1);
        if (line.rfind("RD.", 0) != 0 && line.rfind("WR.", 0) != 0)
            own += line;
        start = end + 1;
    }
    return own;
}

// ---------------------------------------------------------------------------------------------
// Device scripts: rows of {clock, access, offset, value, expected} run against a device window.
// (In a namespace of their own: other device tests name their own Op.)

namespace script {

enum class Op {
    RB,  // read byte at base + offset, expect `expected` (kFault: a bus error)
    RW,  // read word
    RL,  // read long
    WB,  // write byte `value` (expected kFault: the write must raise a bus error)
    WW,  // write word
    WL,  // write long
    Irq, // slot `offset` holds the request `expected` (see Irq()), or kNoIrq
    Ack, // the processor acknowledges slot `offset`: a request cleared on acknowledge goes
};

inline constexpr uint32_t kFault = 0xFA017FA0;
inline constexpr uint32_t kNoIrq = 0;
// A request of `level` with `vector`, cleared on acknowledge or held.
constexpr uint32_t Irq(uint32_t level, uint32_t vector, bool held = false) {
    return (held ? 0x100000u : 0u) | level << 12 | vector;
}

struct ScriptRow {
    uint32_t clock; // the machine clock of the row; polls due before it run first
    Op op;
    uint32_t offset;
    uint32_t value;
    uint32_t expected;
};

// Moves the machine clock forward to `clock`, running every poll that falls due before it, as
// the run loop does between instructions; a clock already passed runs the polls due before
// it. The clock never goes back.
inline void AdvanceClockTo(CM68kEmulator& emu, uint32_t clock) {
    if (static_cast<int32_t>(clock - emu.m_clock) < 0)
        clock = emu.m_clock;
    for (;;) {
        const uint32_t due = emu.GetNextPollDue();
        if (static_cast<int32_t>(due - clock) >= 0)
            break;
        if (static_cast<int32_t>(due + 1 - emu.m_clock) > 0)
            emu.m_clock = due + 1;
        emu.RunPolls();
    }
    if (static_cast<int32_t>(clock - emu.m_clock) > 0)
        emu.m_clock = clock;
}

inline uint32_t RequestOf(const CM68kEmulator& emu, int slot) {
    const InterruptRequest& request = emu.m_interrupts[slot];
    if (request.level == 0)
        return kNoIrq;
    return (request.clearOnAck ? 0u : 0x100000u) | uint32_t{request.level} << 12 | request.vector;
}

// Runs the rows against the window at `base`; accesses add no clocks, so row clocks are exact.
inline void RunScript(CM68kEmulator& emu, uint32_t base, const ScriptRow* rows, size_t count) {
    constexpr uint32_t kQuiet = AccessFlags::kNoCount;
    for (size_t i = 0; i < count; ++i) {
        const ScriptRow& row = rows[i];
        SCOPED_TRACE(::testing::Message() << "row " << i << " at clock " << row.clock << " offset $"
                                          << std::hex << row.offset);
        AdvanceClockTo(emu, row.clock);
        const uint32_t address = base + row.offset;
        uint32_t got = 0;
        try {
            switch (row.op) {
            case Op::RB:
                got = emu.ReadDataByte(address, kQuiet);
                break;
            case Op::RW:
                got = emu.ReadWord(address, kQuiet);
                break;
            case Op::RL:
                got = emu.ReadLong(address, kQuiet);
                break;
            case Op::WB:
                emu.WriteDataByte(address, row.value, kQuiet);
                got = row.expected == kFault ? 0 : row.expected;
                break;
            case Op::WW:
                emu.WriteWord(address, row.value, kQuiet);
                got = row.expected == kFault ? 0 : row.expected;
                break;
            case Op::WL:
                emu.WriteLong(address, row.value, kQuiet);
                got = row.expected == kFault ? 0 : row.expected;
                break;
            case Op::Irq:
                got = RequestOf(emu, static_cast<int>(row.offset));
                break;
            case Op::Ack: {
                InterruptRequest& request = emu.m_interrupts[row.offset];
                if (request.clearOnAck)
                    request = InterruptRequest{};
                got = row.expected;
                break;
            }
            }
        } catch (const CM68kException& fault) {
            got = fault.vector == 2 ? kFault : 0xDEAD0000 | fault.vector;
        }
        EXPECT_EQ(got, row.expected) << std::hex << "got $" << got << " expected $" << row.expected;
    }
}

template <size_t N> void RunScript(CM68kEmulator& emu, uint32_t base, const ScriptRow (&rows)[N]) {
    RunScript(emu, base, rows, N);
}

} // namespace script
