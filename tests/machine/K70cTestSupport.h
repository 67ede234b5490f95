// A small SCC68070 machine for the on-chip device tests, and a runner for scripts of bus rows
// {clock, access, offset, value, expected}: the clock moves forward to the row's clock (running
// the polls that fall due), then the access is made at the device's base plus the offset.
#pragma once

#include "ChipsTestSupport.h"

#include "machine/build/ClassRecord.h"
#include "machine/chips/K70cDevice.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace k70c {

inline constexpr uint32_t kBase = 0x80000000;
inline constexpr uint32_t kLic = kBase + 0x1001;
inline constexpr uint32_t kI2c = kBase + 0x2000;
inline constexpr uint32_t kUart = kBase + 0x2010;
inline constexpr uint32_t kTimer = kBase + 0x2020;
inline constexpr uint32_t kPic = kBase + 0x2040;
inline constexpr uint32_t kDma = kBase + 0x4000;

enum class Op {
    RB, // byte, word and long reads and writes
    RW,
    RL,
    WB,
    WW,
    WL,
    Irq,   // request slot `offset` holds level `value` and vector `expected`
    Clear, // withdraws the request of slot `offset`, as the acknowledge would
};

inline constexpr int64_t kBusError = -2; // the access raises a bus error
inline constexpr int64_t kAny = -1;      // the value read is not checked

struct Row {
    uint32_t clock; // the clock is moved forward to it first (never backwards)
    Op op;
    uint32_t offset;
    uint32_t value;
    int64_t expected;
};

class Machine {
  public:
    // An SCC68070 container at kBase, finalised and bus-reset, in supervisor mode.
    explicit Machine(bool reset = true) {
        m_container.reset(static_cast<CK70cDevice*>(CreateDevice(&CK70cDevice::s_classRecord, "")));
        m_container->SetBase(kBase);
        m_emulator.m_regs[kRegSr] = 0x2700; // supervisor: the on-chip range is reachable
        m_emulator.m_stackMode = 1;         // A7 is the supervisor stack pointer
        m_installed = m_emulator.InstallDevice(m_container.get());
        m_finalized = m_installed && m_container->Finalize();
        if (reset)
            m_emulator.BusReset();
    }
    ~Machine() {
        if (m_container->GetEmulator() != nullptr)
            m_emulator.RemoveDevice(m_container.get());
    }

    CM68kEmulator& Emulator() { return m_emulator; }
    CK70cDevice& Container() { return *m_container; }
    bool IsBuilt() const { return m_installed && m_finalized; }

    template <class T> T* Find() {
        return static_cast<T*>(m_emulator.FindDeviceByClass(&T::s_classRecord, 0));
    }

    // Moves the clock forward and runs the polls that fall due on the way, each at the clock
    // just after its due time.
    void AdvanceTo(uint32_t clock) { script::AdvanceClockTo(m_emulator, clock); }

    // One access; the value read, or kBusError.
    int64_t Access(Op op, uint32_t address, uint32_t value) {
        try {
            switch (op) {
            case Op::RB:
                return m_emulator.ReadDataByte(address);
            case Op::RW:
                return m_emulator.ReadWord(address);
            case Op::RL:
                return m_emulator.ReadLong(address);
            case Op::WB:
                m_emulator.WriteDataByte(address, value);
                return 0;
            case Op::WW:
                m_emulator.WriteWord(address, value);
                return 0;
            case Op::WL:
                m_emulator.WriteLong(address, value);
                return 0;
            default:
                return 0;
            }
        } catch (const CM68kException& fault) {
            return fault.vector == M68kVector::kBusError ? kBusError : -100 - int64_t(fault.vector);
        }
    }

    // Runs the rows against the device at `base`; each failure names its row.
    void Run(uint32_t base, const std::vector<Row>& rows, const char* script = "") {
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(std::string(script) + " row " + std::to_string(i));
            AdvanceTo(row.clock);
            if (row.op == Op::Irq) {
                const InterruptRequest& request = m_emulator.m_interrupts[row.offset];
                EXPECT_EQ(request.level, row.value);
                EXPECT_EQ(int64_t(request.vector), row.expected);
                continue;
            }
            if (row.op == Op::Clear) {
                m_emulator.m_interrupts[row.offset] = InterruptRequest{};
                continue;
            }
            const int64_t got = Access(row.op, base + row.offset, row.value);
            const bool isRead = row.op == Op::RB || row.op == Op::RW || row.op == Op::RL;
            if (row.expected == kBusError || (isRead && row.expected != kAny))
                EXPECT_EQ(got, row.expected);
            else
                EXPECT_NE(got, kBusError);
        }
    }

    // The poll entry of a handler, or null.
    const PollEntry* PollOf(const CM68kHandler* handler) const {
        for (int i = 0; i < kPollSlots; ++i) {
            const PollEntry* entry = m_emulator.GetPoll(i);
            if (entry != nullptr && entry->handler == handler)
                return entry;
        }
        return nullptr;
    }

    bool NoRequests() const {
        for (const InterruptRequest& request : m_emulator.m_interrupts) {
            if (request.level != 0)
                return false;
        }
        return true;
    }

  private:
    // The emulator outlives the devices: the container takes its devices out of it when it dies.
    CM68kEmulator m_emulator;
    std::unique_ptr<CK70cDevice> m_container;
    bool m_installed = false;
    bool m_finalized = false;
};

} // namespace k70c
